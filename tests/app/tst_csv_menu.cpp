// The File menu's CSV entries in the main window: they warn off the timetable tabs, and an
// export followed by an import with deletion keeps the trains' numbers and times.

#include "app/scripted_prompts.h"

#include "common/modal.h"
#include "core/project.h"
#include "dialogs/export_csv.h"
#include "dialogs/import_csv.h"
#include "timetable/model.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QProgressDialog>
#include <QTabBar>
#include <QTest>
#include <QTimer>

using namespace tovrax;
using tovrax::test::answer_modal;

namespace {

// Blank cells are skipped, so two results compare equal when the same texts stand in the same
// order, wherever empty columns lie.
QStringList column_texts(TimetableModel* m, int row) {
    QStringList out;
    for (int c = 0; c < m->columnCount(); ++c) {
        const QString t = m->data(m->index(row, c)).toString();
        if (!t.isEmpty())
            out << t;
    }
    return out;
}

}  // namespace

class TestCsvMenu : public QObject {
    Q_OBJECT

    ScriptedPrompts script;

private slots:
    void initTestCase() { isolate_settings_store(); }
    // The script is a member shared by the test functions, so left-over messages or answers would
    // reach the next one.
    void init() {
        clear_settings_store();
        script = ScriptedPrompts();
    }

    void entries_warn_off_the_timetable() {
        MainWindow w(load_project(fixture(QStringLiteral("timetable_example.tovrax"))), QString(), script.prompts());
        QVERIFY(w.import_csv_action->isEnabled());
        QVERIFY(w.export_csv_action->isEnabled());
        // Neither tab shows a timetable. Each adds an export and an import warning, and the empty
        // project below adds a third pair: six texts in all.
        for (int tab : {2, 3}) {
            w.main_tab_bar->setCurrentIndex(tab);
            w.export_csv_action->trigger();
            w.import_csv_action->trigger();
        }
        MainWindow empty(TovraxProject(), QString(), script.prompts());
        empty.export_csv_action->trigger();
        empty.import_csv_action->trigger();
        QStringList texts;
        for (const ScriptedPrompts::Message& m : script.messages)
            texts << m.title + ": " + m.text;
        const QString ex = QStringLiteral("警告: エクスポート対象の時刻表が表示されていません");
        const QString im = QStringLiteral("警告: インポート先の時刻表が表示されていません");
        QCOMPARE(texts, QStringList({ex, im, ex, im, ex, im}));
        // Both counters only go up, so a sum of zero means that no file chooser was asked for
        // either way.
        QCOMPARE(script.save_calls + script.open_calls, 0);
    }

    void export_then_import_with_deletion() {
        QTemporaryDir dir;
        const QString path = dir.filePath("table.csv");
        MainWindow w(load_project(fixture(QStringLiteral("timetable_example.tovrax"))), QString(), script.prompts());
        TimetableModel* model = w.timetable_model();
        const QStringList numbers = column_texts(model, 0);
        QVERIFY(!numbers.isEmpty());
        QStringList first_times;
        for (int r = TimetableModel::HEADER_ROW_COUNT; r < model->subsequent_row(); ++r)
            first_times << model->data(model->index(r, 0), Qt::EditRole).toString();

        // The path and the dialog's answer must be in place before the trigger, which runs the
        // whole export before it returns. The empty filter keeps the preselected one.
        script.save_answers.append({path, QString()});
        answer_modal<ExportCsvSettingsDialog>([](ExportCsvSettingsDialog* d) {
            d->chk_show_seconds->setChecked(true);
            d->accept();
        });
        w.export_csv_action->trigger();
        QCOMPARE(script.messages.size(), 1);
        QCOMPARE(script.messages.last().text, QStringLiteral("CSVエクスポートが完了しました。"));
        // The title carries "* - " only while there are unsaved changes. An export must not set
        // it, and the import below must.
        QVERIFY(!w.windowTitle().contains(QStringLiteral("* - ")));

        script.open_answers.append(path);
        answer_modal<ImportCsvSettingsDialog>([](ImportCsvSettingsDialog* d) {
            // Without deletion the old trains would stay in the table and the comparison with the
            // numbers taken before would not hold.
            d->chk_delete_existing->setChecked(true);
            d->accept();
        });
        w.import_csv_action->trigger();
        QCOMPARE(script.messages.size(), 2);
        QCOMPARE(script.messages.last().text, QStringLiteral("CSVインポートが完了しました。"));
        QVERIFY(w.windowTitle().contains(QStringLiteral("* - ")));
        // A progress dialog left behind as a child of the window would be found here.
        QVERIFY(w.findChildren<QProgressDialog*>().isEmpty());
        QCOMPARE(column_texts(model, 0), numbers);
        QStringList times;
        // The row range is read again from the same model, so a lost or added station row also
        // shows as a difference.
        for (int r = TimetableModel::HEADER_ROW_COUNT; r < model->subsequent_row(); ++r)
            times << model->data(model->index(r, 0), Qt::EditRole).toString();
        QCOMPARE(times, first_times);
    }
};

QTEST_MAIN(TestCsvMenu)
#include "tst_csv_menu.moc"
