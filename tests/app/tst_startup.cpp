// Start-up: which project the application opens from its command line, the restore
// question for an autobackup and the messages of a failed load.

#include "app/scripted_prompts.h"

#include "core/project.h"

#include <QCalendarWidget>
#include <QDateEdit>
#include <QLocale>
#include <QTest>

using namespace tovrax;

// Runs load_startup_project on made-up command lines and checks the project, the path and the
// restored flag it returns. Each test prepares its files in a temporary folder of its own.
// ScriptedPrompts stands in for the message boxes: it records what would be shown and hands back
// queued answers, so the wording and order of messages can be compared. A failed load shows as an
// error message together with an empty project and an empty path. The last tests cover the
// extension given to a saved file and the Japanese locale.
class TestStartup : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    // Needs the folder made by init(), so it can't be used before a test has started.
    QString path_in_dir(const QString& name) const { return dir->filePath(name); }

    // A project file of a newer schema.
    QByteArray newer_project() const {
        // Works on the text of the uncompressed fixture. If the fixture's version string changes,
        // replace() finds nothing and the result is an ordinary current project, so the two must
        // be kept in step.
        QByteArray bytes = read_file(fixture(QStringLiteral("small_project.tovrax")));
        bytes.replace("\"2026.09.002\"", "\"2027.01.001\"");
        return bytes;
    }

private slots:
    void init() {
        // Runs before every test and every data row. Assigning the new folder destroys the old one
        // and removes its files, so no backup or project is left over for the next run.
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
    }

    void without_a_path_the_project_is_empty() {
        // The first entry is the program's name. A missing second argument and an empty one must
        // both count as no path.
        for (const QStringList& args : {QStringList{QStringLiteral("tovrax")},
                                         QStringList{QStringLiteral("tovrax"), QString()}}) {
            ScriptedPrompts script;
            StartupProject start = load_startup_project(args, script.prompts());
            QVERIFY(start.filepath.isEmpty());
            QVERIFY(!start.restored);
            QVERIFY(start.project.routes->empty());
            QVERIFY(script.messages.isEmpty());
        }
    }

    void a_project_file_loads_and_extra_arguments_are_ignored() {
        const QString path = path_in_dir(QStringLiteral("p.tovrax"));
        // copy() refuses to overwrite, which the new folder rules out. The copy has no autobackup
        // beside it, so no question is expected.
        QVERIFY(QFile::copy(fixture(QStringLiteral("small_project.tovrax")), path));
        ScriptedPrompts script;
        StartupProject start =
            load_startup_project({QStringLiteral("tovrax"), path, QStringLiteral("--other")}, script.prompts());
        QCOMPARE(start.filepath, path);
        QVERIFY(!start.restored);
        QCOMPARE(text(start.project.metadata, QStringLiteral("railroad_name")), QStringLiteral("東西鉄道"));
        QVERIFY(script.messages.isEmpty());
    }

    // A path relative to the working directory is kept as the same file's absolute path.
    void a_relative_path_becomes_absolute() {
        const QString path = path_in_dir(QStringLiteral("rel.tovrax"));
        QVERIFY(QFile::copy(fixture(QStringLiteral("small_project.tovrax")), path));
        const QString old_cwd = QDir::currentPath();
        QDir::setCurrent(dir->path());
        ScriptedPrompts script;
        StartupProject start = load_startup_project({QStringLiteral("tovrax"), QStringLiteral("rel.tovrax")},
                                                    script.prompts());
        // The working directory belongs to the whole process. It is put back before the checks,
        // because a failing check returns at once and would leave later tests in a folder that
        // gets deleted.
        QDir::setCurrent(old_cwd);
        QCOMPARE(QFileInfo(start.filepath).isAbsolute(), true);
        // The temporary folder may be reached through a symbolic link, so the two paths can differ
        // as text. The canonical form compares the files they lead to.
        QCOMPARE(QFileInfo(start.filepath).canonicalFilePath(), QFileInfo(path).canonicalFilePath());
    }

    // The backup of a missing project file is offered; Ok opens it under the missing
    // file's path, Cancel tries the missing file and ends empty.
    void restore_question_with_the_project_file_missing_data() {
        QTest::addColumn<QMessageBox::StandardButton>("answer");
        QTest::addColumn<bool>("restored");
        QTest::newRow("ok") << QMessageBox::Ok << true;
        QTest::newRow("cancel") << QMessageBox::Cancel << false;
    }
    void restore_question_with_the_project_file_missing() {
        QFETCH(QMessageBox::StandardButton, answer);
        QFETCH(bool, restored);
        const QString path = path_in_dir(QStringLiteral("gone.tovr"));
        // The backup lies in the project's folder under the same file name with ".autobackup__" in
        // front.
        const QString backup = path_in_dir(QStringLiteral(".autobackup__gone.tovr"));
        QVERIFY(QFile::copy(fixture(QStringLiteral("small_project.tovr")), backup));

        ScriptedPrompts script;
        // Only the restore question has an answer queued; the error message after Cancel has none.
        script.answers = {answer};
        StartupProject start = load_startup_project({QStringLiteral("tovrax"), path}, script.prompts());

        // Checked first because first() must not be called on an empty list.
        QVERIFY(script.messages.size() >= 1);
        const ScriptedPrompts::Message& q = script.messages.first();
        QCOMPARE(q.title, QStringLiteral("バックアップの復元確認"));
        QCOMPARE(q.text, QStringLiteral("このプロジェクトファイルの自動バックアップが見つかりました。\n"
                                        "バックアップされたデータを復元しますか？"));
        QCOMPARE(q.buttons, QMessageBox::Ok | QMessageBox::Cancel);
        QCOMPARE(q.default_button, QMessageBox::Ok);
        // The question comes before any window exists, so it has no parent.
        QCOMPARE(q.parent, nullptr);

        QCOMPARE(start.restored, restored);
        if (restored) {
            QCOMPARE(start.filepath, path);
            QCOMPARE(text(start.project.metadata, QStringLiteral("railroad_name")), QStringLiteral("東西鉄道"));
            QCOMPARE(script.messages.size(), 1);
        } else {
            QVERIFY(start.filepath.isEmpty());
            QCOMPARE(script.titles(), (QStringList{QStringLiteral("バックアップの復元確認"), QStringLiteral("エラー")}));
            QCOMPARE(script.messages.last().text, QStringLiteral("このファイルは破損しています"));
            QCOMPARE(script.messages.last().icon, QMessageBox::Critical);
            QVERIFY(QFile::exists(backup));  // offered again next time
        }

        // The window built from it is marked modified only when restored.
        MainWindow window(std::move(start.project), start.filepath, script.prompts());
        // Loading only reports that a backup was used. Marking the window is left to the caller,
        // and it must reach both the star in the title and the flag for the next autobackup.
        if (start.restored)
            window.set_modified(true);
        QCOMPARE(window.windowTitle().contains(QLatin1Char('*')), restored);
        QCOMPARE(window.has_modified_since_last_autobackup, restored);
    }

    // The file and backup columns hold kinds, not contents: the test turns "good" into the fixture
    // and "newer" into the raised schema, and any other word into broken JSON.
    void failed_loads_give_an_empty_project_without_a_path_data() {
        QTest::addColumn<QString>("file");      // written into the project path, empty: none
        QTest::addColumn<QString>("backup");    // written into the backup path, empty: none
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<QString>("last_text");
        const QString restore = QStringLiteral("バックアップの復元確認");
        const QString error = QStringLiteral("エラー");
        const QString corrupt = QStringLiteral("このファイルは破損しています");
        QTest::newRow("missing, no backup") << "" << "" << QStringList{error} << corrupt;
        QTest::newRow("not a project") << "garbage" << "" << QStringList{error} << corrupt;
        // The project file itself is good here, yet a restore that fails doesn't fall back to it:
        // the result is still an empty project.
        QTest::newRow("corrupt backup restored") << "good" << "garbage" << QStringList{restore, error} << corrupt;
        QTest::newRow("newer schema") << "newer" << "" << QStringList{error} << NEWER_SCHEMA_MESSAGE;
        QTest::newRow("newer backup restored") << "good" << "newer" << QStringList{restore, error}
                                               << NEWER_SCHEMA_MESSAGE;
    }
    void failed_loads_give_an_empty_project_without_a_path() {
        QFETCH(QString, file);
        QFETCH(QString, backup);
        QFETCH(QStringList, titles);
        QFETCH(QString, last_text);
        // Gives the same bytes for the same kind each time, so the last check can call it again to
        // see that the project file is unchanged.
        auto content = [this](const QString& kind) {
            if (kind == QLatin1String("good"))
                return read_file(fixture(QStringLiteral("small_project.tovrax")));
            if (kind == QLatin1String("newer"))
                return newer_project();
            return QByteArray("{ not json");
        };
        const QString path = path_in_dir(QStringLiteral("p.tovrax"));
        if (!file.isEmpty())
            write_file(path, content(file));
        if (!backup.isEmpty())
            write_file(path_in_dir(QStringLiteral(".autobackup__p.tovrax")), content(backup));

        // No answer is queued, yet the restore rows expect the backup to be opened, so they rely
        // on the answer ScriptedPrompts gives by itself.
        ScriptedPrompts script;
        StartupProject start = load_startup_project({QStringLiteral("tovrax"), path}, script.prompts());
        QVERIFY(start.filepath.isEmpty());
        QVERIFY(!start.restored);
        QVERIFY(start.project.routes->empty());
        // An empty name shows that nothing of the rejected file reached the project.
        QCOMPARE(text(start.project.metadata, QStringLiteral("railroad_name")), QString());
        QCOMPARE(script.titles(), titles);
        QCOMPARE(script.messages.last().text, last_text);
        QCOMPARE(script.messages.last().icon, QMessageBox::Critical);
        QCOMPARE(script.messages.last().parent, nullptr);
        if (!file.isEmpty())
            QCOMPARE(read_file(path), content(file));  // never touched
    }

    // A name that already ends in .tovr or .tovrax is kept, whatever filter is chosen and, as
    // A.TOVRAX shows, without regard to case. Otherwise the filter's extension is added and never
    // replaces another: a.json becomes a.json.tovrax.
    void save_as_extension_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("expected");
        QTest::newRow("bare, compressed") << "a" << COMPRESSED_SAVE_FILTER << "a.tovr";
        QTest::newRow("bare, uncompressed") << "a" << UNCOMPRESSED_SAVE_FILTER << "a.tovrax";
        QTest::newRow("other extension") << "a.json" << UNCOMPRESSED_SAVE_FILTER << "a.json.tovrax";
        QTest::newRow("capital tovrax, compressed chosen") << "A.TOVRAX" << COMPRESSED_SAVE_FILTER << "A.TOVRAX";
        QTest::newRow("tovr, uncompressed chosen") << "b.tovr" << UNCOMPRESSED_SAVE_FILTER << "b.tovr";
        // A filter that isn't recognised falls back to the compressed extension.
        QTest::newRow("unknown filter") << "c" << "" << "c.tovr";
    }
    void save_as_extension() {
        QFETCH(QString, typed);
        QFETCH(QString, filter);
        QFETCH(QString, expected);
        // The folder in front shows that only the end of the path changes.
        QCOMPARE(with_project_extension(QStringLiteral("/d/") + typed, filter), QStringLiteral("/d/") + expected);
    }

    // Under a C system locale, calendars and date fields still name months and weekdays
    // in Japanese.
    void month_and_weekday_names_are_japanese() {
        // Starting from the C locale makes the result independent of the machine. The default
        // locale is shared by the process, so it is reset at the end.
        QLocale::setDefault(QLocale::c());
        set_application_language(*qApp);
        QCOMPARE(QLocale().language(), QLocale::Japanese);
        QCOMPARE(QLocale().territory(), QLocale::Japan);

        // Created after the language is set, because a widget takes up the default locale when it
        // is constructed.
        QCalendarWidget calendar;
        QCOMPARE(calendar.locale().monthName(12), QStringLiteral("12月"));
        // Qt counts weekdays from Monday as 1. The date used below is a Monday too, so both checks
        // expect the same short name.
        QCOMPARE(calendar.locale().dayName(1, QLocale::ShortFormat), QStringLiteral("月"));
        QDateEdit date(QDate(2025, 12, 1));
        date.setDisplayFormat(QStringLiteral("MMMM ddd"));
        QCOMPARE(date.text(), QStringLiteral("12月 月"));
        QLocale::setDefault(QLocale::c());
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Done before the first test, as one of them builds a MainWindow.
    isolate_settings_store();
    TestStartup t;
    // qExec returns the number of failed tests, so the process ends with zero only when all pass.
    return QTest::qExec(&t, argc, argv);
}
#include "tst_startup.moc"
