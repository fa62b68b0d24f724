// The line and station editor in the main window: opened from the sidebar button and from
// the row header's menu on the right rows, the edit history after it, and the window
// painting behind it while records go.

#include "app/scripted_prompts.h"

#include "common/modal.h"
#include "core/history_manager.h"
#include "core/keys.h"
#include "dialogs/line_station.h"
#include "timetable/model.h"
#include "timetable/view.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace tovrax;
using tovrax::test::answer_modal;

namespace {

// Chooses an entry of the next popup menu.
void choose_in_menu(const QString& entry) {
    QTimer::singleShot(0, [entry] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction* action : menu->actions())
            if (action->text() == entry)
                menu->setActiveAction(action);
        QTest::keyClick(menu, Qt::Key_Return);
    });
}

}  // namespace

class TestLineStationWindow : public QObject {
    Q_OBJECT

    ScriptedPrompts script;

    std::unique_ptr<MainWindow> make_window() {
        auto w = std::make_unique<MainWindow>(load_project(fixture(QStringLiteral("small_project.tovrax"))), QString(),
                                              script.prompts());
        w->resize(1200, 800);
        w->show();
        if (!QTest::qWaitForWindowExposed(w.get()))
            return nullptr;
        return w;
    }

    // One undoable edit in the grid.
    static void edit_a_train(MainWindow* w) {
        TimetableModel* m = w->timetable_model();
        QVERIFY(m->setData(m->index(TimetableModel::TRAIN_NUMBER_ROW, 0), QStringLiteral("999M"), Qt::EditRole));
        QVERIFY(w->history_manager->can_undo());
    }

    int header_row_of(MainWindow* w, const QString& prefix) {
        TimetableModel* m = w->timetable_model();
        for (int r = 0; r < m->rowCount(); ++r)
            if (m->headerData(r, Qt::Vertical).toString().startsWith(prefix))
                return r;
        return -1;
    }

private slots:
    void init() {
        clear_settings_store();
        script = ScriptedPrompts();
    }

    void sidebar_button_opens_the_first_line_and_keeps_the_history_without_a_change() {
        auto w = make_window();
        QVERIFY(w);
        QVERIFY(w->btn_lines->isEnabled());
        edit_a_train(w.get());
        QString shown;
        answer_modal<LineStationEditorDialog>([&](LineStationEditorDialog* d) {
            shown = d->current_selected_line_id + "/" + d->station_id_edit->text();
            QCOMPARE(d->parentWidget(), static_cast<QWidget*>(w.get()));
            d->reject();
        });
        w->btn_lines->click();
        QCOMPARE(shown, QStringLiteral("tozai/higashi"));
        QVERIFY(w->history_manager->can_undo());
        QVERIFY(w->undo_action->isEnabled());
    }

    // A rename through the row header keeps the history, and undo then takes the step
    // back; removing an entry at which the step's train stops clears it.
    void header_menu_opens_the_row_and_only_a_removal_the_step_names_clears_the_history() {
        auto w = make_window();
        QVERIFY(w);
        TimetableModel* m = w->timetable_model();
        const QString number_before = m->index(TimetableModel::TRAIN_NUMBER_ROW, 0).data().toString();
        edit_a_train(w.get());
        const int row = header_row_of(w.get(), QStringLiteral("中駅"));
        QVERIFY(row >= 0);
        QString shown;
        answer_modal<LineStationEditorDialog>([&](LineStationEditorDialog* d) {
            shown = d->current_selected_line_id + "/" + d->station_id_edit->text() + "/" +
                    d->station_list_widget->currentItem()->data(Qt::UserRole).toString();
            d->station_name_edit->setText(QStringLiteral("中央"));
            d->reject();
        });
        choose_in_menu(QStringLiteral("駅情報を編集"));
        QHeaderView* header = w->timetable_view->verticalHeader();
        QTest::mouseClick(header->viewport(), Qt::RightButton, {},
                          QPoint(header->width() / 2, header->sectionViewportPosition(row) + 4));
        QCOMPARE(shown, QStringLiteral("tozai/naka/E00000000002"));
        QVERIFY(w->is_modified);
        QVERIFY(w->timetable_model()->headerData(row, Qt::Vertical).toString().startsWith(QStringLiteral("中央")));
        QVERIFY(w->history_manager->can_undo());
        QVERIFY(w->undo_action->isEnabled());
        w->_on_undo();
        QCOMPARE(m->index(TimetableModel::TRAIN_NUMBER_ROW, 0).data().toString(), number_before);

        // The step now waits on the redo side; the entry's removal rewrites its train.
        answer_modal<LineStationEditorDialog>([&](LineStationEditorDialog* d) {
            d->station_list_widget->setCurrentRow(1);
            script.answers = {QMessageBox::Yes, QMessageBox::Yes};
            d->delete_station_button->click();
            d->reject();
        });
        w->btn_lines->click();
        QVERIFY(!w->history_manager->can_redo());
        QVERIFY(!w->redo_action->isEnabled());
    }

    // The window repaints behind the editor while the shown line's records go: an entry
    // with its stops, a track the stops use, then the line.
    void window_paints_after_the_shown_line_was_deleted() {
        auto w = make_window();
        QVERIFY(w);
        bool painted = false;
        answer_modal<LineStationEditorDialog>([&](LineStationEditorDialog* d) {
            d->station_list_widget->setCurrentRow(1);
            script.answers = {QMessageBox::Yes, QMessageBox::Yes};
            d->delete_station_button->click();
            QVERIFY(!w->project.station(QStringLiteral("naka")));
            QVERIFY(!w->grab().isNull());
            d->track_list_widget->setCurrentRow(0);
            script.answers = {QMessageBox::Yes};
            d->delete_track_button->click();
            QCOMPARE(d->track_list_widget->count(), 1);
            QVERIFY(!w->grab().isNull());
            script.answers = {QMessageBox::Yes};
            d->right_panel_tabs->setCurrentIndex(1);
            d->delete_line_button->click();
            QVERIFY(w->project.lines->empty());
            QVERIFY(!w->grab().isNull());
            painted = true;
            d->reject();
        });
        w->btn_lines->click();
        QVERIFY(painted);
        QVERIFY(!w->grab().isNull());
        // The grid was laid out again: the line's stations are gone from it.
        QCOMPARE(header_row_of(w.get(), QStringLiteral("中駅")), -1);
    }
};

QTEST_MAIN(TestLineStationWindow)
#include "tst_line_station_window.moc"
