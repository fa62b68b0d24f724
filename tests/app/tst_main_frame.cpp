// The main window's frame: the sidebar lists and their drag reordering, the tab bar and
// its pages, the placeholder page, the grid's route, diagram and direction following the
// sidebar and the tabs, the modified mark through edits and undo, the Edit menu's buttons
// and rules, the editors' after-close refresh and the dialogs of the menus.

#include "app/scripted_prompts.h"

#include "common/modal.h"
#include "core/history_manager.h"
#include "core/project.h"
#include "core/settings.h"
#include "dialogs/about.h"
#include "dialogs/preferences.h"
#include "dialogs/project_meta.h"
#include "timetable/delegate.h"
#include "timetable/model.h"
#include "timetable/view.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabBar>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace tovrax;
using tovrax::test::answer_modal;

namespace {

// Drives a real MainWindow and compares what it shows with the project, model and settings
// underneath. Each test builds its own window through make_window, usually over frame_project,
// then acts on the public widgets, actions and handlers and reads the outcome from the timetable
// model, the window title and the modified mark. init runs before each test and each data row, so
// settings, scripted prompts and the temporary directory do not leak between them. Modal dialogs
// block their caller, so the answer is scheduled before the action that opens them. Master-data
// editors are callables on the window, which the tests replace to change the project without a
// dialog.
const QString SUFFIX = QStringLiteral(" - Tovrax v26.09-3");
const QString MAIN = QStringLiteral("main");

// The small project with two more routes over the same line: "branch" with an empty name
// and "loop" without a name key. Diagrams: "weekday" (平日), "holiday" (休日).
TovraxProject frame_project() {
    // The fixture supplies the route "main" and the diagrams. The two added routes are deep copies
    // because set and erase below change the record in place, and a shared one would rename "main"
    // as well.
    TovraxProject p = load_project(fixture(QStringLiteral("small_project.tovrax")));
    ObjectRef branch = deep_copy(p.route(MAIN));
    branch->set(QStringLiteral("route_id"), QStringLiteral("branch"));
    branch->set(QStringLiteral("route_name"), QString());
    ObjectRef loop = deep_copy(p.route(MAIN));
    loop->set(QStringLiteral("route_id"), QStringLiteral("loop"));
    loop->erase(QStringLiteral("route_name"));
    // A route has to be entered twice: the record in routes under its id and the id in
    // routes_order. The order array decides the sidebar rows, here main, branch, loop.
    p.routes->set(QStringLiteral("branch"), branch);
    p.routes->set(QStringLiteral("loop"), loop);
    p.routes_order->push_back(QStringLiteral("branch"));
    p.routes_order->push_back(QStringLiteral("loop"));
    return p;
}

// Reads the visible labels from the top row down, so a comparison checks both the wording and the
// order.
QStringList texts(const QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

QStringList order(const ArrayRef& array) { return array->to_string_list(); }

}  // namespace

// The private slots are the tests. A slot whose name ends in _data is not a test of its own: it
// fills the table for the slot of the same name, which then runs once for each row and reads its
// values with QFETCH.
class TestMainFrame : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    // The prompts handed to a window come from this member, which outlives it because the window
    // is local to a test. Tests also read the messages recorded here.
    ScriptedPrompts script;

    // The default argument is evaluated at each call, so no two windows share a project. The
    // project is moved in, and tests reach it afterwards through w->project. The window is not
    // shown here; tests that need painting or keyboard focus call show themselves.
    std::unique_ptr<MainWindow> make_window(TovraxProject project = frame_project(), const QString& path = {}) {
        return std::make_unique<MainWindow>(std::move(project), path, script.prompts());
    }

private slots:
    // The store is cleared before a window exists because the window reads the edit rules from the
    // settings when it is constructed. Assigning dir destroys the directory of the previous run,
    // which removes its files, so paths must not be kept across tests.
    void init() {
        clear_settings_store();
        script = ScriptedPrompts();
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
    }

    // Fixes the page numbers the other tests rely on: in right_stack 0 is the timetable page and 1
    // the placeholder, while in the content stack 0 holds the grid, 1 the diagram and 2 the
    // operations.
    void frame_layout() {
        auto w = make_window();
        QCOMPARE(w->main_tab_bar->objectName(), QStringLiteral("main_tab_bar"));
        QStringList tabs;
        for (int i = 0; i < w->main_tab_bar->count(); ++i) {
            tabs << w->main_tab_bar->tabText(i);
            QVERIFY(!w->main_tab_bar->tabIcon(i).isNull());
        }
        QCOMPARE(tabs, (QStringList{"下り時刻表", "上り時刻表", "ダイヤグラム", "車両運用表"}));
        QCOMPARE(w->main_tab_bar->currentIndex(), 0);
        // Four tabs share three pages, because both timetable tabs show page 0 and differ only in
        // the model's direction.
        QCOMPARE(w->timetable_content_stack->count(), 3);
        QCOMPARE(w->timetable_content_stack->widget(1), w->diagram_area_widget);
        QCOMPARE(w->timetable_content_stack->widget(2), w->operation_area_widget);
        QCOMPARE(w->right_stack->widget(0), w->timetable_page);
        QCOMPARE(w->right_stack->widget(1), w->placeholder_page);
        // The view is nested somewhere inside page 0 and is not the page itself, hence the
        // ancestor test instead of a pointer comparison.
        QVERIFY(w->timetable_content_stack->widget(0)->isAncestorOf(w->timetable_view));
        QCOMPARE(w->timetable_view->model(), w->timetable_model());
        QVERIFY(qobject_cast<TimetableVerticalHeader*>(w->timetable_view->verticalHeader()));
        // QCOMPARE needs both sides to have the same type, so the delegate is cast up to what
        // itemDelegate returns.
        QCOMPARE(w->timetable_view->itemDelegate(), static_cast<QAbstractItemDelegate*>(w->timetable_delegate));
        QCOMPARE(w->sidebar->width(), 240);

        // An editor's button is enabled exactly when the editor exists.
        const MasterDataEditors& editors = w->editors();
        // The editors are compared as present or absent, not expected to be present, so the check
        // holds whichever of them are installed.
        QCOMPARE(w->btn_lines->isEnabled(), bool(editors.lines_stations));
        QCOMPARE(w->btn_types->isEnabled(), bool(editors.train_types));
        QCOMPARE(w->btn_edit_routes->isEnabled(), bool(editors.routes));
        QCOMPARE(w->btn_edit_diagrams->isEnabled(), bool(editors.diagrams));
        QVERIFY(w->import_csv_action->isEnabled());
        QVERIFY(w->export_csv_action->isEnabled());
        QVERIFY(w->project_properties_action->isEnabled());
        QVERIFY(w->preferences_action->isEnabled());
        QVERIFY(w->about_action->isEnabled());

        QCOMPARE(w->btn_undo->toolTip(), QStringLiteral("元に戻す"));
        QCOMPARE(w->btn_redo->toolTip(), QStringLiteral("やり直し"));
        QCOMPARE(w->btn_undo->size(), QSize(30, 30));
        // A new window has no history, so both directions start disabled.
        QVERIFY(!w->btn_undo->isEnabled());
        QVERIFY(!w->btn_redo->isEnabled());
        QCOMPARE(w->undo_action->shortcut(), QKeySequence(QStringLiteral("Ctrl+Z")));
        QCOMPARE(w->redo_action->shortcut(), QKeySequence(QStringLiteral("Ctrl+Y")));
    }

    // The whole window on screen, every tab painted, under the sanitizers.
    void window_paints_every_tab() {
        auto w = make_window();
        w->resize(1600, 1000);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        // Tab 0 is current at the start, so beginning with 1 makes each step a real page change.
        // Ending on 0 brings the grid back for the visibility check below. grab renders at once,
        // without waiting for a paint event.
        for (int tab : {1, 2, 3, 0}) {
            w->main_tab_bar->setCurrentIndex(tab);
            QVERIFY(!w->grab().isNull());
        }
        QVERIFY(w->timetable_view->isVisible());
        // Of the 1600 pixels the sidebar takes 240, which leaves 1360 for the right side. A
        // viewport above 1000 shows that the grid fills that space and did not stay at a default
        // size.
        QVERIFY(w->timetable_view->viewport()->width() > 1000);
    }

    void sidebar_lists() {
        auto w = make_window();
        // An empty name shows an empty row; a record without the key shows its id.
        QCOMPARE(texts(w->route_list_widget), (QStringList{"本線", "", "loop"}));
        QCOMPARE(texts(w->diagram_list_widget), (QStringList{"平日", "休日"}));
        // The id is stored in the row under Qt::UserRole, apart from the label. The label cannot
        // identify a route, since it may be empty, as it is for "branch".
        QCOMPARE(w->route_list_widget->item(2)->data(Qt::UserRole).toString(), QStringLiteral("loop"));
        QCOMPARE(w->diagram_list_widget->item(1)->data(Qt::UserRole).toString(), QStringLiteral("holiday"));
        QVERIFY(!w->route_list_widget->item(0)->icon().isNull());
        QCOMPARE(w->route_list_widget->dragDropMode(), QAbstractItemView::InternalMove);
        QCOMPARE(w->route_list_widget->currentRow(), 0);
        QCOMPARE(w->diagram_list_widget->currentRow(), 0);
        QCOMPARE(w->timetable_model()->route_id, MAIN);
        QCOMPARE(w->timetable_model()->diagram_id, QStringLiteral("weekday"));
        QVERIFY(!w->is_modified);  // laying the grid out is not an edit

        // Picks row 2, then diagram row 1, so both ids differ from the initial ones and must have
        // followed the selection. Browsing like this must leave the project unmodified.
        w->route_list_widget->setCurrentRow(2);
        QCOMPARE(w->timetable_model()->route_id, QStringLiteral("loop"));
        w->diagram_list_widget->setCurrentRow(1);
        QCOMPARE(w->timetable_model()->diagram_id, QStringLiteral("holiday"));
        QVERIFY(!w->is_modified);
    }

    // The placeholder stands while the project lacks routes or diagrams; lines do not count.
    void placeholder_page_data() {
        QTest::addColumn<bool>("routes");
        QTest::addColumn<bool>("diagrams");
        QTest::addColumn<int>("page");
        QTest::newRow("neither") << false << false << 1;
        QTest::newRow("routes only") << true << false << 1;
        QTest::newRow("diagrams only") << false << true << 1;
        QTest::newRow("both") << true << true << 0;
    }
    void placeholder_page() {
        QFETCH(bool, routes);
        QFETCH(bool, diagrams);
        QFETCH(int, page);
        TovraxProject p = frame_project();
        // The records and their order are cleared together, so that no id is left in the order
        // without a record.
        if (!routes) {
            p.routes->clear();
            p.routes_order->clear();
        }
        if (!diagrams) {
            p.diagrams->clear();
            p.diagrams_order->clear();
        }
        auto w = make_window(std::move(p));
        QCOMPARE(w->right_stack->currentIndex(), page);
        // The lists fill independently of the page: with routes only, three route rows stand in
        // the sidebar although the placeholder is shown.
        QCOMPARE(w->route_list_widget->count(), routes ? 3 : 0);
        QCOMPARE(w->diagram_list_widget->count(), diagrams ? 2 : 0);
        // Without both a route and a diagram the grid is empty: nine rows, no columns.
        if (!routes || !diagrams) {
            QCOMPARE(w->timetable_model()->rowCount(), 9);
            QCOMPARE(w->timetable_model()->columnCount(), 0);
        }
        // Tab switches change the inner content stack only. A switch that also touched right_stack
        // would bring up the timetable page in a project that cannot fill it.
        for (int tab = 0; tab < 4; ++tab) {
            w->main_tab_bar->setCurrentIndex(tab);
            QCOMPARE(w->right_stack->currentIndex(), page);
        }
    }

    void empty_project_shows_the_placeholder_and_empty_lists() {
        // A default-constructed project is the boundary case: the window must come up with no row
        // to select and leave the model's route id empty.
        auto w = make_window(TovraxProject());
        QCOMPARE(w->right_stack->currentIndex(), 1);
        QCOMPARE(w->route_list_widget->count(), 0);
        QCOMPARE(w->diagram_list_widget->count(), 0);
        QVERIFY(w->timetable_model()->route_id.isEmpty());
    }

    void tab_to_direction_data() {
        QTest::addColumn<int>("tab");
        QTest::addColumn<int>("content_page");
        QTest::addColumn<bool>("route_list_enabled");
        QTest::addColumn<QString>("direction");
        QTest::newRow("下り時刻表") << 0 << 0 << true << "outbound";
        QTest::newRow("上り時刻表") << 1 << 0 << true << "inbound";
        QTest::newRow("ダイヤグラム") << 2 << 1 << true << "outbound";
        // The operations tab alone disables the route list. The selected route still stays in the
        // model, which the test checks with "loop".
        QTest::newRow("車両運用表") << 3 << 2 << false << "outbound";
    }
    void tab_to_direction() {
        QFETCH(int, tab);
        QFETCH(int, content_page);
        QFETCH(bool, route_list_enabled);
        QFETCH(QString, direction);
        auto w = make_window();
        // Neither row is the first, so a refresh that fell back to the first route or diagram
        // would show up in the ids compared below.
        w->route_list_widget->setCurrentRow(2);
        w->diagram_list_widget->setCurrentRow(1);
        // Arrive from another tab, so that the switch itself runs the refresh.
        w->main_tab_bar->setCurrentIndex(tab == 1 ? 0 : 1);
        // For tabs 0, 2 and 3 the stop before was tab 1, which left the grid inbound. The expected
        // "outbound" can therefore only come from this switch.
        w->main_tab_bar->setCurrentIndex(tab);
        QCOMPARE(w->timetable_content_stack->currentIndex(), content_page);
        QCOMPARE(w->route_list_widget->isEnabled(), route_list_enabled);
        TimetableModel* m = w->timetable_model();
        QCOMPARE(m->direction, direction);
        QCOMPARE(m->route_id, QStringLiteral("loop"));
        QCOMPARE(m->diagram_id, QStringLiteral("holiday"));
        // The grid is laid out in that direction on every tab.
        const QString first_station = m->headerData(TimetableModel::HEADER_ROW_COUNT, Qt::Vertical).toString();
        // The first station row follows the nine or so header rows counted by HEADER_ROW_COUNT.
        // Outbound starts at 東駅 and inbound at 西駅, so this label proves that the rows were laid
        // out again and not just the direction field set.
        QCOMPARE(first_station, direction == "inbound" ? QStringLiteral("西駅 [発]") : QStringLiteral("東駅 [発]"));
        QVERIFY(!w->is_modified);

        // Back on a timetable tab the route list is enabled again.
        w->main_tab_bar->setCurrentIndex(tab == 0 ? 1 : 0);
        QVERIFY(w->route_list_widget->isEnabled());
        QCOMPARE(w->timetable_content_stack->currentIndex(), 0);
    }

    // A drag rewrites the order at once and marks the project modified; it is no undo step.
    void sidebar_drag_reorders_data() {
        QTest::addColumn<bool>("routes");
        QTest::newRow("routes") << true;
        QTest::newRow("diagrams") << false;
    }
    void sidebar_drag_reorders() {
        QFETCH(bool, routes);
        auto w = make_window();
        QListWidget* list = routes ? w->route_list_widget : w->diagram_list_widget;
        // stored refers to the project's own member, while before holds a second handle to the
        // array it had at the start. Comparing the two pointers later tells an array rewritten in
        // place from one that was replaced, which other holders of the handle would miss.
        const ArrayRef& stored = routes ? w->project.routes_order : w->project.diagrams_order;
        const ArrayRef before = stored;
        // What an internal-move drop does: the first row moved to the end.
        QVERIFY(list->model()->moveRow(QModelIndex(), 0, QModelIndex(), list->count()));
        const QStringList expected =
            routes ? QStringList{"branch", "loop", "main"} : QStringList{"holiday", "weekday"};
        QCOMPARE(order(stored), expected);
        QCOMPARE(stored.get(), before.get());  // the same list, rewritten
        QVERIFY(w->is_modified);
        QCOMPARE(w->windowTitle(), "東西鉄道*" + SUFFIX);
        QVERIFY(!w->history_manager->can_undo());
        QVERIFY(!w->undo_action->isEnabled());
        // The moved row stays the shown one.
        QCOMPARE(routes ? w->timetable_model()->route_id : w->timetable_model()->diagram_id,
                 routes ? MAIN : QStringLiteral("weekday"));
        // Saved in the new order.
        const QString path = dir->filePath(QStringLiteral("r.tovrax"));
        // Reading the file back shows that the new order is part of the saved data and not only of
        // the list widget.
        w->project.save_project(path);
        TovraxProject reread = load_project(path);
        QCOMPARE(order(routes ? reread.routes_order : reread.diagrams_order), expected);
    }

    void title_and_mark_through_an_edit_and_undo() {
        const QString path = dir->filePath(QStringLiteral("edit.tovrax"));
        // Saving and loading first gives the window a path to a file that exists, for the save
        // calls below.
        frame_project().save_project(path);
        auto w = make_window(load_project(path), path);
        TimetableModel* m = w->timetable_model();
        QCOMPARE(w->windowTitle(), "東西鉄道" + SUFFIX);
        const QModelIndex number = m->index(TimetableModel::TRAIN_NUMBER_ROW, 0);
        QCOMPARE(number.data().toString(), QStringLiteral("101M"));

        QVERIFY(m->setData(number, QStringLiteral("201M")));
        QVERIFY(w->is_modified);
        QCOMPARE(w->windowTitle(), "東西鉄道*" + SUFFIX);
        QVERIFY(w->undo_action->isEnabled());
        QVERIFY(w->btn_undo->isEnabled());
        QVERIFY(!w->btn_redo->isEnabled());

        w->_on_save_project();
        QCOMPARE(w->windowTitle(), "東西鉄道" + SUFFIX);
        QVERIFY(w->btn_undo->isEnabled());  // saving keeps the history

        QTest::mouseClick(w->btn_undo, Qt::LeftButton);
        // The index is fetched again instead of reusing number, because a QModelIndex is not meant
        // to be kept across changes of the model.
        QCOMPARE(m->index(TimetableModel::TRAIN_NUMBER_ROW, 0).data().toString(), QStringLiteral("101M"));
        // The project was saved with 201M, so going back to 101M makes it differ from the file and
        // the mark must return.
        QVERIFY(w->is_modified);
        QCOMPARE(w->windowTitle(), "東西鉄道*" + SUFFIX);
        QVERIFY(!w->btn_undo->isEnabled());
        QVERIFY(w->btn_redo->isEnabled());
        QVERIFY(w->redo_action->isEnabled());

        // This save clears the mark, so the star in the title after the redo can only come from
        // the redo itself.
        w->_on_save_project();
        w->redo_action->trigger();
        QCOMPARE(m->index(TimetableModel::TRAIN_NUMBER_ROW, 0).data().toString(), QStringLiteral("201M"));
        QCOMPARE(w->windowTitle(), "東西鉄道*" + SUFFIX);

        // A new edit after an undo empties the redo side.
        w->_on_undo();
        // The undo just before moved the 201M step to the redo side. Writing 301M starts another
        // course, so that step must no longer be reachable.
        QVERIFY(m->setData(m->index(TimetableModel::TRAIN_NUMBER_ROW, 0), QStringLiteral("301M")));
        QVERIFY(!w->btn_redo->isEnabled());
        QVERIFY(!w->redo_action->isEnabled());
    }

    // The shortcuts work from the grid, where the user types.
    void undo_and_redo_shortcuts_from_the_grid() {
        auto w = make_window();
        w->show();
        // Shortcuts are matched only in the active window, so the test activates it and waits
        // before it sends keys.
        QApplication::setActiveWindow(w.get());
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        TimetableModel* m = w->timetable_model();
        QVERIFY(m->setData(m->index(TimetableModel::TRAIN_NUMBER_ROW, 0), QStringLiteral("201M")));
        w->timetable_view->setFocus();
        // The keys go to the view and not to the window, which shows that the focused grid does
        // not swallow them before the actions see them.
        QTest::keySequence(w->timetable_view, QKeySequence(QStringLiteral("Ctrl+Z")));
        QCOMPARE(m->index(TimetableModel::TRAIN_NUMBER_ROW, 0).data().toString(), QStringLiteral("101M"));
        QTest::keySequence(w->timetable_view, QKeySequence(QStringLiteral("Ctrl+Y")));
        QCOMPARE(m->index(TimetableModel::TRAIN_NUMBER_ROW, 0).data().toString(), QStringLiteral("201M"));
    }

    void undo_with_an_empty_history_does_nothing() {
        auto w = make_window();
        w->_on_undo();
        w->_on_redo();
        QVERIFY(!w->is_modified);
        // Besides changing nothing, an undo or redo without a step must not bother the user with a
        // message.
        QVERIFY(script.messages.isEmpty());
    }

    // Every kind of change notice of the grid marks the project modified.
    void grid_change_notices_mark_modified_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("column move") << 0;
        QTest::newRow("notice without indexes") << 1;
        QTest::newRow("edit that turns a blank column into a train") << 2;
    }
    // The third kind writes into the last column, which is the blank one, so the model has to
    // create a train and not just change a cell.
    void grid_change_notices_mark_modified() {
        QFETCH(int, kind);
        auto w = make_window();
        TimetableModel* m = w->timetable_model();
        if (kind == 0)
            m->move_train(0, 1);
        else if (kind == 1)
            emit m->dataChanged(QModelIndex(), QModelIndex(), {});
        else
            QVERIFY(m->setData(m->index(TimetableModel::TRAIN_NUMBER_ROW, m->columnCount() - 1), QStringLiteral("9")));
        // Polls while the event loop runs, so a mark that is set only after control returns to the
        // loop also counts.
        QTRY_VERIFY(w->is_modified);
        QCOMPARE(w->windowTitle(), "東西鉄道*" + SUFFIX);
    }

    // The toggles' states reach the model at construction and at every change.
    void edit_rules_reach_the_grid() {
        // Written before the window is built, since the point is that construction reads it. Auto
        // fill is left unset and must come up off, so the two rules start in different states.
        AppSettings().save_adjust_later_enabled(true);
        auto w = make_window();
        TimetableModel* m = w->timetable_model();
        QVERIFY(!m->auto_fill_enabled);
        QVERIFY(m->adjust_later_enabled);
        w->auto_fill_action->trigger();
        QVERIFY(m->auto_fill_enabled);
        // A fresh AppSettings reads the store again, so this checks that the toggle was saved and
        // not only passed to the model.
        QCOMPARE(AppSettings().load_auto_fill_enabled(), true);
        w->adjust_later_action->trigger();
        QVERIFY(!m->adjust_later_enabled);
        QCOMPARE(AppSettings().load_adjust_later_enabled(), false);
    }

    // A replay that fails half-way lays the shown page out again where the user was.
    void failed_replay_lays_out_the_shown_page_again() {
        auto w = make_window();
        w->route_list_widget->setCurrentRow(1);
        w->main_tab_bar->setCurrentIndex(1);
        TimetableModel* m = w->timetable_model();
        // The entry is planted as a tracer. Route and direction would look right even if nothing
        // had run, but the entry disappears only when the layout is rebuilt.
        m->_dest_cache.insert(QStringLiteral("stale"), QStringLiteral("x"));
        // The signal is emitted directly, so only the window's reaction is tested and the history
        // itself stays untouched.
        emit w->history_manager->replayFailed();
        QVERIFY(!m->_dest_cache.contains(QStringLiteral("stale")));
        QCOMPARE(m->route_id, QStringLiteral("branch"));
        QCOMPARE(m->direction, QStringLiteral("inbound"));
        QVERIFY(w->is_modified);
    }

    // After the route editor the first route is shown, whichever was before.
    void route_editor_close_shows_the_first_route() {
        auto w = make_window();
        QString initial;
        w->editors().routes = [&](QWidget* parent, TovraxProject& project, const QString& initial_route_id,
                                  EditorReport&) {
            // The comparisons check that the editor gets the window as parent and the window's own
            // project, not a copy. A failing QCOMPARE in a lambda leaves only the lambda, and the
            // test goes on.
            QCOMPARE(parent, static_cast<QWidget*>(w.get()));
            QCOMPARE(&project, &w->project);
            initial = initial_route_id;
            // The editor renames and drops routes in place.
            project.route(QStringLiteral("loop"))->set(QStringLiteral("route_name"), QStringLiteral("環状線"));
            project.routes->erase(MAIN);
            // "main" is first in the order, so erasing begin removes the same route as the line
            // above. Left are "branch" with its empty name and the renamed "loop".
            project.routes_order->erase(project.routes_order->begin());
        };
        w->route_list_widget->setCurrentRow(2);
        w->_on_edit_routes();
        QCOMPARE(initial, QStringLiteral("loop"));
        QCOMPARE(texts(w->route_list_widget), (QStringList{"", "環状線"}));
        QCOMPARE(w->route_list_widget->currentRow(), 0);
        QCOMPARE(w->timetable_model()->route_id, QStringLiteral("branch"));
    }

    void diagram_editor_close_shows_the_first_diagram() {
        // The value "unset" tells an editor that was never called from one that was called with an
        // empty id.
        auto w = make_window();
        QString initial = QStringLiteral("unset");
        w->editors().diagrams = [&](QWidget*, TovraxProject& project, const QString& initial_diagram_id,
                                    EditorReport&) {
            initial = initial_diagram_id;
            project.diagrams->clear();
            project.diagrams_order->clear();
        };
        // clearSelection leaves the current row in place, so this also shows that the initial id
        // follows the selection and not the current row.
        w->diagram_list_widget->clearSelection();
        w->_on_edit_diagrams();
        QCOMPARE(initial, QString());  // nothing selected: no initial diagram
        QCOMPARE(w->diagram_list_widget->count(), 0);
        QVERIFY(w->timetable_model()->diagram_id.isEmpty());
        QCOMPARE(w->right_stack->currentIndex(), 1);
    }

    void lines_and_types_editors_refresh_the_shown_page() {
        // The new station name is written straight into the record, which the grid cannot notice
        // by itself. The changed row label proves that the window refreshed it after the editor
        // returned.
        auto w = make_window();
        int runs = 0;
        w->editors().lines_stations = [&](QWidget*, TovraxProject& project, EditorReport&) {
            ++runs;
            project.station(QStringLiteral("higashi"))->set(QStringLiteral("station_name"), QStringLiteral("東京"));
        };
        w->editors().train_types = [&](QWidget*, TovraxProject&, EditorReport&) { ++runs; };
        w->_on_edit_lines_stations();
        QCOMPARE(w->timetable_model()->headerData(TimetableModel::HEADER_ROW_COUNT, Qt::Vertical).toString(),
                 QStringLiteral("東京 [発]"));
        w->_on_edit_train_types();
        QCOMPARE(runs, 2);
    }

    // A master-data editor clears the history only when its report names a record a step
    // names; any other write keeps it.
    void master_data_editor_clears_the_history_for_a_named_record_data() {
        QTest::addColumn<QString>("reported");
        QTest::addColumn<bool>("cleared");
        // In this row the editor still marks the project modified but reports no record, so
        // modification alone must not cost the user the history.
        QTest::newRow("a write that names nothing") << "" << false;
        QTest::newRow("the step's train rewritten") << "own" << true;
        QTest::newRow("another train rewritten") << "other" << false;
        QTest::newRow("the step's route removed") << "route" << true;
    }
    // Makes one edit, learns from the history which route, direction and train that step names,
    // then lets the editor report one of them, another train or nothing.
    void master_data_editor_clears_the_history_for_a_named_record() {
        QFETCH(QString, reported);
        QFETCH(bool, cleared);
        auto w = make_window();
        TimetableModel* m = w->timetable_model();
        QVERIFY(m->setData(m->index(TimetableModel::TRAIN_NUMBER_ROW, 0), QStringLiteral("999M"), Qt::EditRole));
        QVERIFY(w->history_manager->can_undo());
        // back is the latest undo step and front its first event. as_train_event may give null for
        // another kind of event, hence the check before the fields are read.
        const BaseEvent* step = w->history_manager->undo_steps().back()->front()->as_train_event();
        QVERIFY(step);
        // The names are copied into strings because step points into the history, which may be
        // cleared before the test ends.
        const QString route = step->route_id, direction = step->direction, train = step->train_id;
        w->editors().train_types = [&](QWidget* parent, TovraxProject&, EditorReport& report) {
            // The mark is set through the window access found from the parent widget, as an editor
            // that wrote something would do.
            find_window_access(parent)->set_modified(true);
            if (reported == "own")
                report.rewrite_train(route, direction, train);
            else if (reported == "other")
                report.rewrite_train(route, direction, QStringLiteral("T999999999999999"));
            else if (reported == "route")
                report.remove_route(route);
        };
        w->_on_edit_train_types();
        QCOMPARE(w->history_manager->can_undo(), !cleared);
        QCOMPARE(w->undo_action->isEnabled(), !cleared);
        QCOMPARE(w->btn_undo->isEnabled(), !cleared);
    }

    void project_properties_from_the_menu_data() {
        QTest::addColumn<bool>("accept");
        QTest::newRow("accepted") << true;
        QTest::newRow("cancelled") << false;
    }
    void project_properties_from_the_menu() {
        QFETCH(bool, accept);
        auto w = make_window();
        QString title;
        // Scheduled before the trigger, because trigger does not return until the dialog closes;
        // an answer set up after it would never run.
        answer_modal([&](QWidget* modal) {
            auto* dialog = qobject_cast<ProjectPropertiesDialog*>(modal);
            QVERIFY(dialog);
            title = dialog->windowTitle();
            QCOMPARE(dialog->parentWidget(), static_cast<QWidget*>(w.get()));
            dialog->findChild<QLineEdit*>()->setText(QStringLiteral("南北鉄道"));
            auto* box = dialog->findChild<QDialogButtonBox*>();
            // The new name is typed in both rows, so the cancelled row shows that typed text is
            // dropped: the title stays 東西鉄道 without a star.
            box->button(accept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
        });
        w->project_properties_action->trigger();
        QCOMPARE(title, QStringLiteral("プロジェクトのプロパティ"));
        QCOMPARE(w->is_modified, accept);
        QCOMPARE(w->windowTitle(), accept ? "南北鉄道*" + SUFFIX : "東西鉄道" + SUFFIX);
    }

    // The timer is idle under the cleared settings, and accepting the dialog must start it at
    // once, without a new window.
    void preferences_from_the_menu_restart_the_timer() {
        auto w = make_window();
        QVERIFY(!w->autobackup_timer->isActive());
        answer_modal([&](QWidget* modal) {
            auto* dialog = qobject_cast<PreferencesDialog*>(modal);
            QVERIFY(dialog);
            dialog->findChild<QCheckBox*>()->setChecked(true);
            dialog->findChild<QSpinBox*>()->setValue(7);
            for (QPushButton* b : dialog->findChildren<QPushButton*>())
                if (b->text() == QStringLiteral("OK"))
                    b->click();
        });
        w->preferences_action->trigger();
        QVERIFY(w->autobackup_timer->isActive());
        // The spin box counts minutes and QTimer takes milliseconds, so 7 becomes 420000.
        QCOMPARE(w->autobackup_timer->interval(), 7 * 60000);
        // Preferences belong to the application and not to the project, so changing them leaves
        // the project unmodified.
        QVERIFY(!w->is_modified);
    }

    void about_from_the_menu() {
        auto w = make_window();
        QString title;
        answer_modal([&](QWidget* modal) {
            QVERIFY(qobject_cast<AboutDialog*>(modal));
            title = modal->windowTitle();
            QCOMPARE(modal->parentWidget(), static_cast<QWidget*>(w.get()));
            // Closing the dialog here is what lets the trigger below return.
            static_cast<QDialog*>(modal)->reject();
        });
        w->about_action->trigger();
        QCOMPARE(title, QStringLiteral("Tovrax について"));
        QVERIFY(!w->is_modified);
    }

    // A load into the window rebuilds both lists and shows their first rows.
    void load_into_the_window_rebuilds_the_lists() {
        auto w = make_window(TovraxProject());
        const QString path = dir->filePath(QStringLiteral("l.tovrax"));
        frame_project().save_project(path);
        // The second tab is chosen before the load. Afterwards both lists are back on row 0, but
        // the direction is still inbound, so a load keeps the tab while it resets the selection.
        w->main_tab_bar->setCurrentIndex(1);
        w->_load_project_in_current_window(path);
        QCOMPARE(texts(w->route_list_widget), (QStringList{"本線", "", "loop"}));
        QCOMPARE(w->route_list_widget->currentRow(), 0);
        QCOMPARE(w->diagram_list_widget->currentRow(), 0);
        // The window began on the placeholder because its project was empty, so the load must also
        // switch the page.
        QCOMPARE(w->right_stack->currentIndex(), 0);
        QCOMPARE(w->timetable_model()->route_id, MAIN);
        QCOMPARE(w->timetable_model()->direction, QStringLiteral("inbound"));
        QVERIFY(w->timetable_model()->columnCount() > 0);
        QVERIFY(!w->is_modified);
    }
};

// Written out so that isolate_settings_store runs after the application object exists and before
// the first init clears the store. The result of qExec, the number of failed tests, becomes the
// exit code.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    isolate_settings_store();
    TestMainFrame t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_main_frame.moc"
