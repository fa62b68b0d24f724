// The main window's file lifecycle: title, open and recent-file decisions, save and save
// as, the close question, the autobackup timer and tick, loads into the window.

#include "app/scripted_prompts.h"

#include "common/window_access.h"
#include "core/events.h"
#include "core/history_manager.h"
#include "core/project.h"
#include "core/settings.h"
#include "timetable/model.h"
#include "timetable/view.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

using namespace tovrax;

namespace {

// An event that renames the project on replay, or refuses its undo. A train event of no
// route, so the grid's refresh after a step accepts it.
class RenameEvent final : public BaseEvent {
public:
    // The base receives three empty arguments. In the initializer the outer name is the member and
    // the inner one the parameter, so the moved string ends up in the member.
    RenameEvent(QString name, bool refuse) : BaseEvent({}, {}, {}), name(std::move(name)), refuse(refuse) {}
    EventKind kind() const override { return EventKind::AddTrain; }
    // Throws instead of changing anything, so a refusing event leaves the project as the events
    // undone before it left it. refused_undo_warns_and_marks_modified relies on that.
    void validate_undo(TovraxProject&) const override {
        if (refuse)
            throw HistoryExecutionError(QStringLiteral("列車情報が変更されたためこれ以上操作を元に戻すことができません"));
    }
    // Undo and redo write the same name. The name found afterwards shows which event was replayed,
    // but not in which direction, so the tests use the enabled state of the two actions to tell
    // the directions apart.
    void undo(TovraxProject& p) const override { p.metadata->set(QStringLiteral("railroad_name"), name); }
    void redo(TovraxProject& p) const override { p.metadata->set(QStringLiteral("railroad_name"), name); }

private:
    QString name;
    bool refuse;
};

// Ends every expected title in these tests, so it must match the window's own suffix character for
// character. The modified mark goes in front of it, as in "B*" followed by this text.
const QString SUFFIX = QStringLiteral(" - Tovrax v26.09-3");

// The project has a name and no routes. With an empty name it stands for an unnamed project, which
// lets a test reach the file name or the fallback text in the title.
TovraxProject named_project(const QString& name) {
    TovraxProject p;
    p.metadata->set(QStringLiteral("railroad_name"), name);
    return p;
}

// Looks at the two bytes that open a gzip stream and no further, so it tells a compressed file
// from a plain one but does not prove that the content unpacks.
bool is_gzip(const QByteArray& bytes) { return bytes.startsWith("\x1f\x8b"); }

// The file menu opened as a user opens it, then its recent-files submenu; false when a
// menu did not show.
bool open_recent_menu(MainWindow& w) {
    // popup() returns at once, where exec() would block the test until the menu closed. It takes
    // screen coordinates, hence mapToGlobal.
    w.file_menu->popup(w.mapToGlobal(QPoint(10, 10)));
    if (!QTest::qWaitForWindowExposed(w.file_menu))
        return false;
    // actionGeometry answers in the menu's own coordinates, which is also what QTest's mouse calls
    // expect. The move makes the submenu's entry current, and the Right key then opens it without
    // waiting for the hover delay.
    const QPoint sub = w.file_menu->actionGeometry(w.recent_files_menu->menuAction()).center();
    QTest::mouseMove(w.file_menu, sub);
    QTest::keyClick(w.file_menu, Qt::Key_Right);
    return QTest::qWaitForWindowExposed(w.recent_files_menu);
}

// The move comes before the click so that the entry is the menu's current action when the button
// goes down. Unlike trigger(), this sends the choice through the menu's own mouse handling, which
// is what the tests of an open submenu need.
void click_menu_entry(QMenu* menu, QAction* entry) {
    const QPoint at = menu->actionGeometry(entry).center();
    QTest::mouseMove(menu, at);
    QTest::mouseClick(menu, Qt::LeftButton, {}, at);
}

}  // namespace

// Qt Test runs each private slot as a test, once per row where a slot with the same name plus
// "_data" supplies rows. A test fills the script, builds a window on it, calls an action or slot
// directly, and then compares the window, the files in the test folder, the stored settings and
// what the script recorded.
class TestMainWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    // Holds the answers a test has prepared and records the messages, file dialogs and started
    // instances. Tests go on filling it after the window is built and the window sees that, so it
    // has to outlive each window; as a member it does, since windows are locals of the tests.
    ScriptedPrompts script;

    // Joins the name to the test folder and creates nothing, so a test can also use it for a file
    // that must not exist.
    QString in_dir(const QString& name) const { return dir->filePath(name); }
    // A copy of the small project under the given name in the test folder.
    QString small_project(const QString& name = QStringLiteral("small.tovrax")) {
        // QFile::copy refuses to overwrite, so an earlier copy of the same name has to go first. A
        // failed copy ends the whole run through qFatal, because QVERIFY returns without a value
        // and cannot be used in a function that returns a string.
        const QString path = in_dir(name);
        QFile::remove(path);
        if (!QFile::copy(fixture(QStringLiteral("small_project.tovrax")), path))
            qFatal("fixture missing");
        return path;
    }
    // Takes the project by value and moves it in, so the window owns its copy. An empty path means
    // a project not saved yet. The path is not loaded here: a test that wants the file's content
    // passes load_project(path) as well.
    std::unique_ptr<MainWindow> make_window(TovraxProject project = TovraxProject(), const QString& path = {}) {
        return std::make_unique<MainWindow>(std::move(project), path, script.prompts());
    }
    // Returns the texts as the menu holds them, with "&" marks included. An empty recent list
    // still gives one entry, the disabled notice.
    static QStringList recent_entries(MainWindow& w) {
        QStringList out;
        for (QAction* a : w.recent_files_menu->actions())
            out << a->text();
        return out;
    }

private slots:
    // Runs before each test and before each data row. Recent files, the backup interval, the
    // window geometry and the edit toggles are kept in the settings store, so without clearing it
    // one row would decide the start state of the next. Replacing the folder object deletes the
    // previous folder with its files.
    void init() {
        clear_settings_store();
        script = ScriptedPrompts();
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
    }

    // The rows fix the order of choice: railroad name, then file name without its folder, then the
    // fallback text. The paths need not exist, since the title is made from the string alone. For
    // "/x/y/路線.tovrax" with changes the title starts "路線.tovrax*".
    void title_rule_data() {
        QTest::addColumn<QString>("railroad_name");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("modified");
        QTest::addColumn<QString>("title");
        QTest::newRow("name") << "東西鉄道" << "" << false << "東西鉄道" + SUFFIX;
        QTest::newRow("name wins over file") << "東西鉄道" << "/x/a.tovr" << true << "東西鉄道*" + SUFFIX;
        QTest::newRow("file name") << "" << "/x/y/路線.tovrax" << false << "路線.tovrax" + SUFFIX;
        QTest::newRow("file name modified") << "" << "/x/y/路線.tovrax" << true << "路線.tovrax*" + SUFFIX;
        QTest::newRow("nothing") << "" << "" << false << "路線系統名未設定" + SUFFIX;
        QTest::newRow("nothing modified") << "" << "" << true << "路線系統名未設定*" + SUFFIX;
    }
    void title_rule() {
        QFETCH(QString, railroad_name);
        QFETCH(QString, path);
        QFETCH(bool, modified);
        QFETCH(QString, title);
        auto w = make_window(named_project(railroad_name), path);
        // Called only for modified rows, so the other rows check the title the constructor set and
        // not one rewritten by set_modified.
        if (modified)
            w->set_modified(true);
        QCOMPARE(w->windowTitle(), title);
    }

    void set_modified_always_makes_a_backup_due_and_rewrites_the_title_only_on_change() {
        auto w = make_window(named_project(QStringLiteral("A")));
        QVERIFY(!w->is_modified);
        QVERIFY(!w->has_modified_since_last_autobackup);
        // The flag is already false, so this call changes nothing about the modified state, yet it
        // still makes a backup due. Code that wants a backup can therefore rely on the call itself
        // and not on a change of the flag.
        w->set_modified(false);
        QVERIFY(w->has_modified_since_last_autobackup);
        QCOMPARE(w->windowTitle(), "A" + SUFFIX);

        // A rename alone does not show until the flag changes.
        w->project.metadata->set(QStringLiteral("railroad_name"), QStringLiteral("B"));
        w->set_modified(false);
        QCOMPARE(w->windowTitle(), "A" + SUFFIX);
        // The flag goes from false to true, so the title is built anew. It picks up the earlier
        // rename and the mark together: "A" becomes "B*".
        w->set_modified(true);
        QCOMPARE(w->windowTitle(), "B*" + SUFFIX);
    }

    // Compares whole menus in order, with "-" for a separator, so adding, moving or renaming an
    // entry has to be matched here. The letter after "&" is the entry's mnemonic and part of the
    // compared text.
    void menus_and_shortcuts() {
        auto w = make_window();
        QCOMPARE(w->new_action->shortcut(), QKeySequence(QStringLiteral("Ctrl+N")));
        QCOMPARE(w->open_action->shortcut(), QKeySequence(QStringLiteral("Ctrl+O")));
        QCOMPARE(w->save_action->shortcut(), QKeySequence(QStringLiteral("Ctrl+S")));
        QCOMPARE(w->save_as_action->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+S")));
        QCOMPARE(w->exit_action->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
        QStringList file_entries;
        for (QAction* a : w->file_menu->actions())
            file_entries << (a->isSeparator() ? QStringLiteral("-") : a->text());
        QCOMPARE(file_entries,
                 (QStringList{"新規プロジェクト(&N)", "プロジェクトを開く(&O)", "-", "上書き保存(&S)",
                              "名前を付けて保存(&A)", "時刻表をCSVからインポート", "時刻表をCSVにエクスポート", "-",
                              "プロジェクトのプロパティ", "-", "最近開いたプロジェクト(&R)", "-", "終了(&Q)"}));
        QStringList bar;
        for (QAction* a : w->menuBar()->actions())
            bar << a->text();
        QCOMPARE(bar, (QStringList{"ファイル(&F)", "編集(&E)", "設定(&S)", "ヘルプ(&H)"}));
        QStringList edit_entries;
        for (QAction* a : w->edit_menu->actions())
            edit_entries << (a->isSeparator() ? QStringLiteral("-") : a->text());
        QCOMPARE(edit_entries, (QStringList{"元に戻す(&U)", "やり直し(&R)", "-", "同じ種別の列車から時刻を補完", "-",
                                            "発着時刻の変更時に後の駅の発着時刻も増減"}));
        QCOMPARE(w->undo_action->shortcut(), QKeySequence(QStringLiteral("Ctrl+Z")));
        QCOMPARE(w->redo_action->shortcut(), QKeySequence(QStringLiteral("Ctrl+Y")));
        QVERIFY(w->auto_fill_action->isCheckable());
        QVERIFY(w->adjust_later_action->isCheckable());
        QCOMPARE(w->settings_menu->actions().size(), 1);
        QCOMPARE(w->settings_menu->actions().first()->text(), QStringLiteral("環境設定"));
        QCOMPARE(w->help_menu->actions().size(), 1);
        QCOMPARE(w->help_menu->actions().first()->text(), QStringLiteral("Tovraxについて(&A)"));
        // A new window has an empty history, so there is nothing to undo or redo yet.
        QVERIFY(!w->undo_action->isEnabled());
        QVERIFY(!w->redo_action->isEnabled());
    }

    // Open loads here only into a fresh window without changes; a recent entry loads here
    // whenever the window has no unsaved changes. Otherwise another instance opens it.
    void open_and_recent_decision_data() {
        // The two ways of opening differ in one case, a window that has a file and no changes:
        // Open starts another instance, a recent entry replaces the project here. With unsaved
        // changes neither loads here.
        QTest::addColumn<bool>("has_path");
        QTest::addColumn<bool>("modified");
        QTest::addColumn<bool>("via_recent");
        QTest::addColumn<bool>("loads_here");
        QTest::newRow("open: fresh") << false << false << false << true;
        QTest::newRow("open: fresh, modified") << false << true << false << false;
        QTest::newRow("open: file") << true << false << false << false;
        QTest::newRow("open: file, modified") << true << true << false << false;
        QTest::newRow("recent: fresh") << false << false << true << true;
        QTest::newRow("recent: fresh, modified") << false << true << true << false;
        QTest::newRow("recent: file") << true << false << true << true;
        QTest::newRow("recent: file, modified") << true << true << true << false;
    }
    void open_and_recent_decision() {
        QFETCH(bool, has_path);
        QFETCH(bool, modified);
        QFETCH(bool, via_recent);
        QFETCH(bool, loads_here);
        const QString target = small_project();
        const QString current = in_dir(QStringLiteral("current.tovrax"));
        TovraxProject().save_project(current);
        // Has to come before the window is built. The submenu is filled in the constructor, and
        // the test triggers its first entry without an update in between.
        AppSettings().add_recent_file(target);

        // The window's project has no name, so the name in the title after a load can only come
        // from the loaded file.
        auto w = make_window(named_project(QString()), has_path ? current : QString());
        if (modified)
            w->set_modified(true);
        if (via_recent) {
            w->recent_files_menu->actions().first()->trigger();
        } else {
            script.open_answers = {target};
            w->_on_open_project();
            QCOMPARE(script.open_filter, QStringLiteral("Tovraxプロジェクトファイル (*.tovrax *.tovr)"));
        }
        if (loads_here) {
            QVERIFY(script.started.isEmpty());
            QCOMPARE(w->filepath, target);
            QCOMPARE(w->windowTitle(), "東西鉄道" + SUFFIX);
        } else {
            // started holds one argument list per instance, so this expects exactly one start with
            // the target as its single argument. The two checks after it make sure that the window
            // kept its own file and flag.
            QCOMPARE(script.started, (QList<QStringList>{{target}}));
            QCOMPARE(w->filepath, has_path ? current : QString());
            QCOMPARE(w->is_modified, modified);
        }
        QVERIFY(script.messages.isEmpty());
    }

    void cancelled_open_does_nothing_and_new_always_starts_an_instance() {
        auto w = make_window();
        // No answer has been scripted, which the script treats as a cancelled dialog. The call
        // count shows that the dialog was still asked for.
        w->_on_open_project();
        QCOMPARE(script.open_calls, 1);
        QVERIFY(script.started.isEmpty());
        w->new_action->trigger();
        // One start with an empty argument list. The window is fresh and could have been reused,
        // but New starts an instance all the same.
        QCOMPARE(script.started, (QList<QStringList>{QStringList{}}));
    }

    void another_instance_that_cannot_start_is_reported() {
        // Makes the scripted start report failure. The window has to turn that into a critical
        // message with itself as parent, or the user would see nothing happen.
        script.start_succeeds = false;
        auto w = make_window();
        w->_on_new_project();
        QCOMPARE(script.titles(), QStringList{QStringLiteral("エラー")});
        QCOMPARE(script.messages.first().icon, QMessageBox::Critical);
        QCOMPARE(script.messages.first().parent, w.get());
    }

    void open_passes_an_absolute_path() {
        const QString target = small_project();
        const QString old_cwd = QDir::currentPath();
        QDir::setCurrent(dir->path());
        // The window already has a path, so Open hands the file to another instance and its
        // argument can be checked. The scripted answer is a bare file name, which resolves only
        // because the current folder is the test folder.
        auto w = make_window(TovraxProject(), in_dir(QStringLiteral("x.tovrax")));
        script.open_answers = {QStringLiteral("small.tovrax")};
        w->_on_open_project();
        // Restored before the comparison, because a failing QCOMPARE returns at once and would
        // leave the later tests running in a folder that is about to be deleted.
        QDir::setCurrent(old_cwd);
        QCOMPARE(script.started, (QList<QStringList>{{target}}));
    }

    void recent_files_menu() {
        auto w = make_window();
        QCOMPARE(recent_entries(*w), QStringList{QStringLiteral("最近開いたプロジェクトはありません")});
        QVERIFY(!w->recent_files_menu->actions().first()->isEnabled());

        QStringList paths;
        // One more than the menu shows. The newest entry comes first, so p10 gets number 1, p1
        // gets number 10, and p0, the oldest, is left out.
        for (int i = 0; i < 11; ++i)
            paths << in_dir(QStringLiteral("p%1.tovr").arg(i));
        for (const QString& p : paths)
            w->app_settings.add_recent_file(p);
        // Writing to the settings does not touch the menu, so it has to be rebuilt by hand before
        // its entries are read.
        w->_update_recent_files_menu();
        const QList<QAction*> actions = w->recent_files_menu->actions();
        QCOMPARE(actions.size(), 10);
        QCOMPARE(actions.first()->text(), QStringLiteral("&1 p10.tovr"));
        QCOMPARE(actions.last()->text(), QStringLiteral("&10 p1.tovr"));
        QCOMPARE(actions.first()->toolTip(), paths.last());
        QCOMPARE(actions.first()->data().toString(), paths.last());

        // An "&" in a file name is shown, not taken as a second mnemonic.
        const QString ampersand = in_dir(QStringLiteral("A&B.tovrax"));
        w->app_settings.add_recent_file(ampersand);
        w->_update_recent_files_menu();
        QAction* first = w->recent_files_menu->actions().first();
        QCOMPARE(first->text(), QStringLiteral("&1 A&&B.tovrax"));
        // The "&" is doubled in the text only. The entry's data keeps the real path, and a load
        // must use that, since the text would name a different file.
        QCOMPARE(first->data().toString(), ampersand);
    }

    // Clicked in the open submenu: the load rebuilds the submenu while the entry's own
    // click is still being handled.
    void recent_entry_clicked_in_the_menu() {
        const QString target = small_project();
        AppSettings().add_recent_file(target);
        // Added last, so it takes position 0 and pushes the target to position 1. That makes the
        // move of the target to the front visible after the load. This file does not exist and is
        // only listed.
        AppSettings().add_recent_file(in_dir(QStringLiteral("other.tovrax")));
        auto w = make_window();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QVERIFY(open_recent_menu(*w));
        QAction* entry = w->recent_files_menu->actions().at(1);
        QCOMPARE(entry->data().toString(), target);
        click_menu_entry(w->recent_files_menu, entry);
        QCOMPARE(w->filepath, target);
        // Carries out deletions that were put off with deleteLater during the rebuild, which would
        // otherwise wait for the event loop. The check after it therefore reads the menu as it
        // stands once old entries are gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(w->recent_files_menu->actions().first()->data().toString(), target);
    }

    // A recent entry chosen while a cell is still being typed in: the typed value is a
    // change, so the other project opens in another instance and this one keeps it.
    void recent_entry_while_a_cell_is_being_typed_in() {
        const QString current = small_project();
        const QString other = small_project(QStringLiteral("other.tovrax"));
        AppSettings().add_recent_file(other);
        auto w = make_window(load_project(current), current);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        w->activateWindow();
        const QModelIndex number = w->timetable_model()->index(TimetableModel::TRAIN_NUMBER_ROW, 0);
        w->timetable_view->setCurrentIndex(number);
        w->timetable_view->edit(number);
        // The view returns the in-place editor as the index's widget while it is open. A null
        // result means that editing did not start, and the test stops there.
        auto* editor = qobject_cast<QLineEdit*>(w->timetable_view->indexWidget(number));
        QVERIFY(editor);
        QTest::keyClicks(editor, QStringLiteral("9"));
        // Read back from the editor and not assumed, since the result depends on whether the key
        // replaced the old number or was added to it.
        const QString typed = editor->text();

        QVERIFY(open_recent_menu(*w));
        QAction* entry = w->recent_files_menu->actions().first();
        QCOMPARE(entry->data().toString(), other);
        click_menu_entry(w->recent_files_menu, entry);

        QCOMPARE(script.started, QList<QStringList>{QStringList{other}});
        QCOMPARE(w->filepath, current);
        // The typed value must have reached the model before the entry decides where to load. If
        // it were committed later, the window would still count as unchanged, load the other
        // project here and lose the value.
        QVERIFY(w->is_modified);
        QCOMPARE(w->timetable_model()->data(number).toString(), typed);
    }

    void recent_entry_whose_file_has_gone_reports_and_stays_listed() {
        // No file is created under this name, so the load fails on opening it. The check leaves
        // the reason in the middle of the message open and fixes only its start, the path and its
        // end.
        const QString gone = in_dir(QStringLiteral("gone.tovrax"));
        AppSettings().add_recent_file(gone);
        auto w = make_window(named_project(QStringLiteral("keep")));
        w->recent_files_menu->actions().first()->trigger();
        QCOMPARE(script.titles(), QStringList{QStringLiteral("エラー")});
        const QString text = script.messages.first().text;
        QVERIFY(text.startsWith(QStringLiteral("プロジェクトファイルの読み込み中にエラーが発生しました:\n")));
        QVERIFY(text.contains(gone));
        QVERIFY(text.endsWith(QStringLiteral("\nファイルが破損している可能性があります。")));
        QCOMPARE(script.messages.first().parent, w.get());
        QCOMPARE(w->windowTitle(), "keep" + SUFFIX);
        QCOMPARE(AppSettings().load_recent_files(), QStringList{gone});
    }

    void load_into_the_window_keeps_one_project_and_refreshes() {
        const QString path = small_project();
        auto w = make_window();
        // The load has to assign into the existing project object. Its address must stay the same,
        // because pointers and references held to it would dangle if the window put a new object
        // in its place.
        const TovraxProject* before = &w->project;
        QCOMPARE(w->right_stack->currentIndex(), 1);  // empty project: placeholder
        // Setting and clearing the flag leaves is_modified false but a backup due. Only so does
        // the later check prove that the load clears the due flag and did not just find it false.
        w->set_modified(true);
        w->set_modified(false);
        // Created after the setup, so the single signal counted below belongs to the load.
        QSignalSpy history_changed(w->history_manager, &HistoryManager::historyChanged);

        w->_load_project_in_current_window(path);
        QCOMPARE(&w->project, before);
        QCOMPARE(text(w->project.metadata, QStringLiteral("railroad_name")), QStringLiteral("東西鉄道"));
        QVERIFY(!w->project.routes->empty());
        QCOMPARE(w->right_stack->currentIndex(), 0);
        QCOMPARE(history_changed.count(), 1);
        QVERIFY(!w->is_modified);
        QVERIFY(!w->has_modified_since_last_autobackup);
        QCOMPARE(w->filepath, path);
        QCOMPARE(AppSettings().load_recent_files(), QStringList{path});
        QCOMPARE(recent_entries(*w), QStringList{QStringLiteral("&1 small.tovrax")});
    }

    void load_into_the_window_with_a_backup_data() {
        QTest::addColumn<QMessageBox::StandardButton>("answer");
        QTest::newRow("restore") << QMessageBox::Ok;
        QTest::newRow("keep file") << QMessageBox::Cancel;
    }
    // A restored backup keeps the project's own path, so the next save goes to p.tovrax and not to
    // the backup file. It also counts as modified with a backup due, because its content differs
    // from the file on disk. Cancel loads the file itself and leaves both flags clear.
    void load_into_the_window_with_a_backup() {
        QFETCH(QMessageBox::StandardButton, answer);
        const bool restored = answer == QMessageBox::Ok;
        const QString path = small_project(QStringLiteral("p.tovrax"));
        TovraxProject backup = named_project(QStringLiteral("バックアップ"));
        // The backup lies next to the project and is named ".autobackup__" plus the full file
        // name. That name alone connects the two, so here it makes the load ask.
        backup.save_project(in_dir(QStringLiteral(".autobackup__p.tovrax")));

        auto w = make_window();
        script.answers = {answer};
        w->_load_project_in_current_window(path);
        QCOMPARE(script.titles(), QStringList{QStringLiteral("バックアップの復元確認")});
        QCOMPARE(script.messages.first().parent, w.get());
        QCOMPARE(w->filepath, path);
        QCOMPARE(w->is_modified, restored);
        QCOMPARE(w->has_modified_since_last_autobackup, restored);
        QCOMPARE(w->windowTitle(), restored ? "バックアップ*" + SUFFIX : "東西鉄道" + SUFFIX);
    }

    void failed_load_into_the_window_keeps_everything() {
        const QString newer = in_dir(QStringLiteral("newer.tovrax"));
        QByteArray bytes = read_file(fixture(QStringLiteral("small_project.tovrax")));
        // Turns a copy of the fixture into a file that reads well but carries a later schema
        // version. It depends on the fixture containing exactly this version string; if that
        // changes, nothing is replaced and the load succeeds, so the test fails.
        bytes.replace("\"2026.09.002\"", "\"2030.01\"");
        write_file(newer, bytes);
        const QString broken = in_dir(QStringLiteral("broken.tovrax"));
        // Cut off in the middle of a JSON array, so this one fails while it is parsed, which is a
        // different failure from the refused version.
        write_file(broken, "[1, 2");
        const QString current = in_dir(QStringLiteral("cur.tovrax"));
        named_project(QStringLiteral("今")).save_project(current);

        auto w = make_window(named_project(QStringLiteral("今")), current);
        w->set_modified(true);
        QSignalSpy history_changed(w->history_manager, &HistoryManager::historyChanged);
        w->_load_project_in_current_window(newer);
        QCOMPARE(script.messages.size(), 1);
        QCOMPARE(script.messages.first().text, NEWER_SCHEMA_MESSAGE);
        QCOMPARE(script.messages.first().title, QStringLiteral("エラー"));
        QCOMPARE(script.messages.first().parent, nullptr);
        w->_load_project_in_current_window(broken);
        QCOMPARE(script.messages.size(), 2);
        QCOMPARE(script.messages.last().icon, QMessageBox::Critical);

        // After both failures nothing may be half done: path, modified flag, name, history and
        // recent list are as before. A load must therefore finish reading before it changes the
        // window.
        QCOMPARE(w->filepath, current);
        QVERIFY(w->is_modified);
        QCOMPARE(text(w->project.metadata, QStringLiteral("railroad_name")), QStringLiteral("今"));
        QCOMPARE(history_changed.count(), 0);
        QVERIFY(AppSettings().load_recent_files().isEmpty());
    }

    void save_writes_and_clears_the_flags() {
        const QString path = in_dir(QStringLiteral("s.tovr"));
        auto w = make_window(named_project(QStringLiteral("保存")), path);
        // Stands in for a backup from an earlier tick. A successful save makes it outdated, and if
        // it stayed, the next load would offer to restore it over newer data.
        write_file(in_dir(QStringLiteral(".autobackup__s.tovr")), "old backup");
        w->set_modified(true);
        w->save_action->trigger();
        QVERIFY(script.messages.isEmpty());
        QVERIFY(is_gzip(read_file(path)));
        QVERIFY(!w->is_modified);
        QVERIFY(!w->has_modified_since_last_autobackup);
        QCOMPARE(w->windowTitle(), "保存" + SUFFIX);
        QVERIFY(!QFile::exists(in_dir(QStringLiteral(".autobackup__s.tovr"))));
        QCOMPARE(AppSettings().load_recent_files(), QStringList{path});
        // Save does not rebuild the submenu.
        QCOMPARE(recent_entries(*w), QStringList{QStringLiteral("最近開いたプロジェクトはありません")});
    }

    void save_as_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("written");
        QTest::addColumn<bool>("gzip");
        // The extension decides the format, and the filter matters only when the typed name has
        // none: "plain" becomes "plain.tovrax", and "packed" with no filter becomes "packed.tovr".
        // "BIG.TOVRAX" is recognized despite its capitals, so it is written uncompressed although
        // the compressed filter was chosen.
        QTest::newRow("uncompressed chosen") << "plain" << UNCOMPRESSED_SAVE_FILTER << "plain.tovrax" << false;
        QTest::newRow("compressed chosen") << "packed" << QString() << "packed.tovr" << true;
        QTest::newRow("capital extension keeps name") << "BIG.TOVRAX" << COMPRESSED_SAVE_FILTER << "BIG.TOVRAX"
                                                      << false;
    }
    void save_as() {
        QFETCH(QString, typed);
        QFETCH(QString, filter);
        QFETCH(QString, written);
        QFETCH(bool, gzip);
        auto w = make_window();
        w->set_modified(true);
        // A save answer is the chosen path together with the chosen filter, as a file dialog
        // returns them.
        script.save_answers = {{in_dir(typed), filter}};
        w->save_action->trigger();  // no path yet: Save runs Save As
        QCOMPARE(script.save_calls, 1);
        QCOMPARE(script.save_caption, QStringLiteral("名前を付けて保存"));
        QCOMPARE(script.save_filters, QStringLiteral("Tovraxプロジェクトファイル (*.tovr);;"
                                                     "非圧縮Tovraxプロジェクトファイル (*.tovrax)"));
        QCOMPARE(script.save_preselected, COMPRESSED_SAVE_FILTER);
        const QString path = in_dir(written);
        QVERIFY(QFile::exists(path));
        QCOMPARE(is_gzip(read_file(path)), gzip);
        QCOMPARE(w->filepath, path);
        QVERIFY(!w->is_modified);
        QCOMPARE(w->windowTitle(), written + SUFFIX);
        // Save As rebuilds the submenu, unlike a plain Save, so the new file shows up in it at
        // once.
        QCOMPARE(recent_entries(*w), QStringList{"&1 " + written});
    }

    void save_as_asks_before_replacing_the_completed_name_data() {
        QTest::addColumn<int>("answer");
        QTest::newRow("no keeps the file") << int(QMessageBox::No);
        QTest::newRow("yes replaces it") << int(QMessageBox::Yes);
    }
    void save_as_asks_before_replacing_the_completed_name() {
        QFETCH(int, answer);
        const QString existing = in_dir(QStringLiteral("keep.tovr"));
        write_file(existing, "the other project");
        auto w = make_window(named_project(QStringLiteral("新")));
        w->set_modified(true);
        // The typed name "keep" matches no file; only the completed "keep.tovr" does. The question
        // must therefore come after the extension is added, and it has to name the completed file.
        script.save_answers = {{in_dir(QStringLiteral("keep")), QString()}};
        script.answers = {QMessageBox::StandardButton(answer)};
        w->_on_save_as_project();
        QCOMPARE(script.messages.size(), 1);
        const auto& asked = script.messages.front();
        QCOMPARE(asked.icon, QMessageBox::Warning);
        QCOMPARE(asked.title, QStringLiteral("名前を付けて保存"));
        // Uses Qt's own translation entry for the file dialog, so the expected text follows
        // whichever language is loaded and reads like the dialog's own question.
        QCOMPARE(asked.text, QCoreApplication::translate("QFileDialog", "%1 already exists.\nDo you want to replace it?")
                                 .arg(QStringLiteral("keep.tovr")));
        QCOMPARE(asked.buttons, QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(asked.default_button, QMessageBox::No);
        if (answer == QMessageBox::No) {
            QCOMPARE(read_file(existing), QByteArray("the other project"));
            QVERIFY(w->filepath.isEmpty());
            // Declining counts as a cancelled Save As: the file keeps its bytes, the window takes
            // no path and the changes stay marked as unsaved.
            QVERIFY(w->is_modified);
        } else {
            QVERIFY(is_gzip(read_file(existing)));
            QCOMPARE(w->filepath, existing);
            QVERIFY(!w->is_modified);
        }
        // A completed name that does not exist yet is not asked about.
        script.messages.clear();
        script.save_answers = {{in_dir(QStringLiteral("fresh")), QString()}};
        w->_on_save_as_project();
        QVERIFY(script.messages.isEmpty());
        QVERIFY(QFile::exists(in_dir(QStringLiteral("fresh.tovr"))));
    }

    void save_as_cancelled_changes_nothing() {
        auto w = make_window(TovraxProject(), in_dir(QStringLiteral("keep.tovr")));
        w->set_modified(true);
        // With no scripted answer the dialog counts as cancelled. The window must not fall back to
        // saving under its present path, which the missing file shows.
        w->_on_save_as_project();
        QCOMPARE(w->filepath, in_dir(QStringLiteral("keep.tovr")));
        QVERIFY(w->is_modified);
        QVERIFY(!QFile::exists(in_dir(QStringLiteral("keep.tovr"))));
    }

    // A failed save keeps "*"; the close question's Save then keeps the window open.
    void failed_save_keeps_the_mark_and_the_window_open() {
        // The folders do not exist and saving does not create them, so each write to this path
        // fails.
        const QString unwritable = in_dir(QStringLiteral("no/such/folder/p.tovrax"));
        auto w = make_window(named_project(QStringLiteral("X")), unwritable);
        w->show();
        w->set_modified(true);
        w->_on_save_project();
        QCOMPARE(script.titles(), QStringList{QStringLiteral("保存エラー")});
        QVERIFY(script.messages.first().text.startsWith(QStringLiteral("プロジェクトの保存中にエラーが発生しました:\n")));
        QCOMPARE(script.messages.first().parent, w.get());
        QCOMPARE(w->windowTitle(), "X*" + SUFFIX);
        QVERIFY(w->has_modified_since_last_autobackup);
        QVERIFY(AppSettings().load_recent_files().isEmpty());

        script.messages.clear();
        script.answers = {QMessageBox::Save};
        // close() returns false when the window refuses to close. Save was chosen but failed, so
        // closing now would lose the changes. The two titles below show the question first and
        // then the save error.
        QVERIFY(!w->close());
        QVERIFY(w->isVisible());
        QCOMPARE(script.titles(), (QStringList{QStringLiteral("プロジェクトを保存しますか？"), QStringLiteral("保存エラー")}));
        const ScriptedPrompts::Message& q = script.messages.first();
        QCOMPARE(q.text, QStringLiteral("Tovraxを閉じる前に現在のプロジェクトへの変更を保存しますか？"));
        QCOMPARE(q.buttons, QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
        QCOMPARE(q.default_button, QMessageBox::Save);

        // Save As cancelled from the close question keeps it open too.
        w->filepath.clear();
        script.answers = {QMessageBox::Save};
        QVERIFY(!w->close());
        QVERIFY(w->isVisible());
    }

    void close_question_data() {
        QTest::addColumn<bool>("modified");
        QTest::addColumn<QMessageBox::StandardButton>("answer");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<bool>("backup_deleted");
        // The first row is asked nothing, so its answer is not used. An accepted close removes the
        // backup whether or not the project was saved; a refused one keeps it. Closing the box
        // with Escape counts as Cancel.
        QTest::newRow("unchanged") << false << QMessageBox::NoButton << true << true;
        QTest::newRow("save") << true << QMessageBox::Save << true << true;
        QTest::newRow("discard") << true << QMessageBox::Discard << true << true;
        QTest::newRow("cancel") << true << QMessageBox::Cancel << false << false;
        QTest::newRow("box closed") << true << QMessageBox::Escape << false << false;
    }
    void close_question() {
        QFETCH(bool, modified);
        QFETCH(QMessageBox::StandardButton, answer);
        QFETCH(bool, closes);
        QFETCH(bool, backup_deleted);
        const QString path = in_dir(QStringLiteral("c.tovrax"));
        const QString backup = in_dir(QStringLiteral(".autobackup__c.tovrax"));
        auto w = make_window(named_project(QStringLiteral("C")), path);
        w->show();
        w->resize(900, 500);
        write_file(backup, "backup");
        if (modified)
            w->set_modified(true);
        script.answers = {answer};
        QCOMPARE(w->close(), closes);
        QCOMPARE(script.messages.size(), modified ? 1 : 0);
        QCOMPARE(QFile::exists(backup), !backup_deleted);
        // The project file did not exist beforehand, so its presence shows that Save wrote it and
        // that Discard and Cancel did not.
        QCOMPARE(QFile::exists(path), answer == QMessageBox::Save);

        // Geometry is stored only on an accepted close and wins over the default size.
        auto next = make_window();
        QCOMPARE(next->size(), closes ? QSize(900, 500) : QSize(1200, 700));
    }

    // A cell still being typed in when the window closes is a change like any other: the
    // close asks about it, and Save writes it.
    void close_asks_about_a_cell_still_being_typed_in() {
        const QString path = small_project();
        auto w = make_window(load_project(path), path);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        w->activateWindow();
        TimetableModel* model = w->timetable_model();
        const QModelIndex number = model->index(TimetableModel::TRAIN_NUMBER_ROW, 0);
        // If the fixture already had this number, committing it would change nothing and the close
        // would ask nothing.
        QVERIFY(model->data(number).toString() != QStringLiteral("999M"));
        w->timetable_view->setCurrentIndex(number);
        w->timetable_view->edit(number);
        auto* editor = qobject_cast<QLineEdit*>(w->timetable_view->indexWidget(number));
        QVERIFY(editor);
        // Changes the editor's text only; the model and the modified flag stay as they were, which
        // the next check confirms. The close has to commit the editor before it looks at the flag.
        editor->setText(QStringLiteral("999M"));
        QVERIFY(!w->is_modified);

        script.answers = {QMessageBox::Save};
        QVERIFY(w->close());
        QCOMPARE(script.titles(), QStringList{QStringLiteral("プロジェクトを保存しますか？")});
        QVERIFY(!w->is_modified);
        // A .tovrax file is written uncompressed, so the number can be looked for in the raw
        // bytes.
        QVERIFY(read_file(path).contains("\"999M\""));

        // An editor opened and left as it was changes nothing, and nothing is asked.
        script.messages.clear();
        auto again = make_window(load_project(path), path);
        again->show();
        const QModelIndex same = again->timetable_model()->index(TimetableModel::TRAIN_NUMBER_ROW, 0);
        again->timetable_view->setCurrentIndex(same);
        again->timetable_view->edit(same);
        // Confirms that an editor is really open, since otherwise the silent close below would
        // prove nothing.
        QVERIFY(again->timetable_view->indexWidget(same));
        QVERIFY(again->close());
        QVERIFY(script.messages.isEmpty());
    }

    void autobackup_timer_follows_the_interval_data() {
        QTest::addColumn<int>("minutes");  // -1: off
        QTest::addColumn<bool>("active");
        QTest::newRow("off") << -1 << false;
        QTest::newRow("zero") << 0 << false;
        QTest::newRow("five") << 5 << true;
        // 100,000,000 minutes are 6,000,000,000,000 milliseconds, far above the 2,147,483,647 an
        // int can hold. The interval has to be limited and not wrapped, so the test asks only for
        // a positive value.
        QTest::newRow("huge") << 100000000 << true;
    }
    void autobackup_timer_follows_the_interval() {
        QFETCH(int, minutes);
        QFETCH(bool, active);
        // No value means that the backup is switched off, and -1 stands for that in the rows. Zero
        // is stored as a real interval and must stop the timer as well.
        AppSettings().save_autobackup_interval(minutes < 0 ? std::nullopt : std::optional<int>(minutes));
        auto w = make_window();
        QCOMPARE(w->autobackup_timer->isActive(), active);
        QVERIFY(!w->autobackup_timer->isSingleShot());
        if (minutes == 5)
            QCOMPARE(w->autobackup_timer->interval(), 300000);
        if (minutes > 5)
            QVERIFY(w->autobackup_timer->interval() > 0);
        // Switching it on later restarts the countdown.
        w->app_settings.save_autobackup_interval(2);
        w->_update_autobackup_timer();
        QVERIFY(w->autobackup_timer->isActive());
        // 2 minutes of 60,000 milliseconds each. This runs after each row, so it covers both
        // starting a stopped timer and replacing a running interval.
        QCOMPARE(w->autobackup_timer->interval(), 120000);
    }

    void autobackup_tick_data() {
        QTest::addColumn<int>("minutes");  // -1: off
        QTest::addColumn<bool>("has_path");
        QTest::addColumn<bool>("due");
        QTest::addColumn<bool>("written");
        // A tick writes only when three things hold: the interval is above zero, the project has a
        // path to put the backup beside, and something has changed since the last backup. Each row
        // but the last breaks one of them.
        QTest::newRow("off") << -1 << true << true << false;
        QTest::newRow("zero") << 0 << true << true << false;
        QTest::newRow("no path") << 5 << false << true << false;
        QTest::newRow("not due") << 5 << true << false << false;
        QTest::newRow("due") << 5 << true << true << true;
    }
    void autobackup_tick() {
        QFETCH(int, minutes);
        QFETCH(bool, has_path);
        QFETCH(bool, due);
        QFETCH(bool, written);
        AppSettings().save_autobackup_interval(minutes < 0 ? std::nullopt : std::optional<int>(minutes));
        const QString path = in_dir(QStringLiteral("b.tovr"));
        const QString backup = in_dir(QStringLiteral(".autobackup__b.tovr"));
        auto w = make_window(named_project(QStringLiteral("B")), has_path ? path : QString());
        if (due)
            w->set_modified(true);
        // Called directly, so the test does not wait minutes for the timer, and the tick itself
        // has to check the interval again.
        w->_on_autobackup_timer();
        QCOMPARE(QFile::exists(backup), written);
        // Only a written backup clears the flag. When a tick is skipped the changes stay due, so a
        // later tick can still pick them up.
        QCOMPARE(w->has_modified_since_last_autobackup, due && !written);
        QCOMPARE(w->is_modified, due);  // a backup never touches the modified flag
        QVERIFY(!QFile::exists(path));
        if (written) {
            QVERIFY(is_gzip(read_file(backup)));
            QCOMPARE(text(load_project(backup).metadata, QStringLiteral("railroad_name")), QStringLiteral("B"));
            QVERIFY(w->windowTitle().contains(QLatin1Char('*')));
        }
        QVERIFY(script.messages.isEmpty());
    }

    void autobackup_write_failure_retries_next_tick() {
        AppSettings().save_autobackup_interval(1);
        const QString folder = in_dir(QStringLiteral("later"));
        const QString path = folder + QStringLiteral("/r.tovrax");
        auto w = make_window(named_project(QStringLiteral("R")), path);
        w->set_modified(true);
        // The folder does not exist yet, so this write fails. It must fail without a message, or
        // the user would be interrupted at each tick, and it must leave the backup due so that the
        // second call tries again.
        w->_on_autobackup_timer();
        QVERIFY(script.messages.isEmpty());
        QVERIFY(w->has_modified_since_last_autobackup);
        QVERIFY(QDir().mkpath(folder));
        w->_on_autobackup_timer();
        QVERIFY(QFile::exists(folder + QStringLiteral("/.autobackup__r.tovrax")));
        QVERIFY(!w->has_modified_since_last_autobackup);
        QVERIFY(w->is_modified);
    }

    void edit_toggles_persist() {
        {
            // The block destroys the first window before the second is built, so the second can
            // learn the state only from the settings. One trigger leaves auto-fill on; two leave
            // the other toggle off again.
            auto w = make_window();
            QVERIFY(!w->auto_fill_action->isChecked());
            QVERIFY(!w->adjust_later_action->isChecked());
            w->auto_fill_action->trigger();
            w->adjust_later_action->trigger();
            w->adjust_later_action->trigger();
        }
        auto w = make_window();
        QVERIFY(w->auto_fill_action->isChecked());
        QVERIFY(!w->adjust_later_action->isChecked());
        QCOMPARE(AppSettings().load_auto_fill_enabled(), true);
    }

    void dialogs_reach_the_window_through_their_parent() {
        auto w = make_window(named_project(QStringLiteral("D")));
        // Declared after the window and so destroyed before it. It leaves the parent's child list
        // on the way out, and the window does not try to delete an object on the stack.
        QWidget child(w.get());
        WindowAccess* access = find_window_access(&child);
        // Compared as WindowAccess pointers, because a base part of an object may have a different
        // address from the whole.
        QCOMPARE(access, static_cast<WindowAccess*>(w.get()));
        access->set_modified(true);
        QCOMPARE(w->windowTitle(), "D*" + SUFFIX);
    }

    void undo_and_redo_through_the_history() {
        auto w = make_window(named_project(QStringLiteral("U")));
        EventStep step;
        step.push_back(std::make_unique<RenameEvent>(QStringLiteral("元"), false));
        // The step is moved into the manager, which owns its events from here on. "元" appears in
        // the project only once the step is undone.
        w->history_manager->push_events(std::move(step));
        QVERIFY(w->undo_action->isEnabled());
        QVERIFY(!w->redo_action->isEnabled());
        w->undo_action->trigger();
        QCOMPARE(text(w->project.metadata, QStringLiteral("railroad_name")), QStringLiteral("元"));
        QVERIFY(w->is_modified);
        QVERIFY(!w->undo_action->isEnabled());
        QVERIFY(w->redo_action->isEnabled());
        w->redo_action->trigger();
        QVERIFY(w->undo_action->isEnabled());

        // Loading another project empties the history.
        w->_load_project_in_current_window(small_project());
        QVERIFY(!w->undo_action->isEnabled());
        QVERIFY(!w->redo_action->isEnabled());
    }

    // Every path that changes records reaches set_modified(true) or the history; a save
    // and set_modified(false) change nothing in the records.
    void every_change_moves_the_revision() {
        auto w = make_window(named_project(QStringLiteral("R")));
        std::uint64_t last = w->project.revision();
        // Compares with the last revision seen and then remembers the present one, so each check
        // covers just the step before it. It has to be called after every step, also where no
        // change is expected.
        auto moved = [&] {
            const bool changed = w->project.revision() != last;
            last = w->project.revision();
            return changed;
        };
        w->set_modified(true);
        QVERIFY(moved());
        w->set_modified(false);
        QVERIFY(!moved());
        EventStep step;
        step.push_back(std::make_unique<RenameEvent>(QStringLiteral("元"), false));
        w->history_manager->push_events(std::move(step));
        QVERIFY(moved());
        w->undo_action->trigger();
        QVERIFY(moved());
        w->redo_action->trigger();
        QVERIFY(moved());
        find_window_access(w.get())->set_modified(true);  // editors, imports, the chart
        QVERIFY(moved());
        const QString path = small_project();
        // Set by hand so that Save has a target and does not turn into Save As. The file is the
        // copy in the test folder, not the fixture.
        w->filepath = path;
        w->_on_save_project();
        QVERIFY(!moved());
        w->_load_project_in_current_window(path);
        QVERIFY(moved());
    }

    // The second event is taken back, the first refuses: the warning belongs to the window,
    // and the half-replayed project is refreshed and marked modified.
    void refused_undo_warns_and_marks_modified() {
        auto w = make_window(named_project(QStringLiteral("W")));
        w->show();
        EventStep step;
        // A step is undone from its last event to its first. The second event writes "半分", then
        // this one refuses, so the name stays "半分" and "x" is never written.
        step.push_back(std::make_unique<RenameEvent>(QStringLiteral("x"), true));
        step.push_back(std::make_unique<RenameEvent>(QStringLiteral("半分"), false));
        w->history_manager->push_events(std::move(step));
        w->_on_undo();
        QCOMPARE(script.messages.size(), 1);
        const ScriptedPrompts::Message& m = script.messages.first();
        QCOMPARE(m.icon, QMessageBox::Warning);
        QCOMPARE(m.title, QStringLiteral("エラー"));
        QCOMPARE(m.text, QStringLiteral("列車情報が変更されたためこれ以上操作を元に戻すことができません"));
        QCOMPARE(m.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(m.parent, w.get());
        QCOMPARE(text(w->project.metadata, QStringLiteral("railroad_name")), QStringLiteral("半分"));
        QVERIFY(w->is_modified);
        // After a refused undo the project matches neither end of the step, so neither direction
        // may be offered again.
        QVERIFY(!w->undo_action->isEnabled());
        QVERIFY(!w->redo_action->isEnabled());
    }

    void failed_replay_refreshes_and_marks_modified() {
        auto w = make_window(named_project(QStringLiteral("F")));
        // Replaces the records without telling the views, so the placeholder page is still showing
        // although the project now has routes.
        w->project = load_project(small_project());  // changed under the views
        QCOMPARE(w->right_stack->currentIndex(), 1);
        // Emitted by hand in place of a real failure. The window must answer with a refresh, which
        // brings up the timetable page, and by marking the project modified.
        emit w->history_manager->replayFailed();
        QCOMPARE(w->right_stack->currentIndex(), 0);
        QVERIFY(w->is_modified);
        QVERIFY(w->has_modified_since_last_autobackup);
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Comes before the first test, because init clears the settings store and each window reads
    // from it. The call has to sit between creating the application and running the tests, so main
    // is written out by hand.
    isolate_settings_store();
    TestMainWindow t;
    // Returns the number of failed tests, so the process exits with zero only when all passed.
    return QTest::qExec(&t, argc, argv);
}
#include "tst_main_window.moc"
