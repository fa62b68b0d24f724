// The operation popup and the subsequent-train editor opened as a user opens them in the
// main window - a click (release) or Enter on row 2 and on the subsequent-trains row -
// with their changes on the grid at once and undone and redone from the Edit menu, the
// buttons and the keys; and the popup's editor button with the window's hook.

#include "app/window_fixture.h"
#include "timetable/popups_fixture.h"

#include "dialogs/operation.h"
#include "timetable/dialogs/operation_picker.h"
#include "timetable/dialogs/pickers.h"
#include "timetable/dialogs/subsequent_train_dialog.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace tovrax;
using fixture::answer_modal;

namespace {

const QString LONG = QStringLiteral("long");
const QString OUT = QStringLiteral("outbound");

// The operations of a record as JSON text, so that one comparison covers their order and all of
// their fields.
QString ops_of(const ObjectRef& record) { return QString::fromStdString(to_json(record->get("operations"), false)); }

}  // namespace

class TestPopupEntryPoints : public QObject, fixture::GridEntryPoints {
    Q_OBJECT

    ObjectRef record(const QString& id) { return w->project.diagram_train(LONG, "weekday", OUT, id); }
    // Finds the column through the model's own train order, so the tests can name trains by id.
    int column(const QString& id) { return static_cast<int>(model()->train_ids->index_of(Value(id))); }
    // Reads the text the model gives the grid, so values worked out from the record, such as the
    // car count, are checked as the user sees them.
    QString cell(int row, const QString& id) { return model()->data(model()->index(row, column(id))).toString(); }
    // The window's key presses reach it again after a popup on the offscreen platform.
    void activate() { QApplication::setActiveWindow(w.get()); }

private slots:
    void init() {
        fixture::isolate_settings();
        w = std::make_unique<MainWindow>(fixture::popups_project(), QString(), fixture::silent_prompts());
        w->resize(1200, 800);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QCOMPARE(model()->route_id, LONG);
    }
    void cleanup() { w.reset(); }

    void release_on_operations_then_undo_from_the_menu() {
        answer<OperationPickerDialog>([](OperationPickerDialog* p) {
            QVERIFY(p->editor_button->isEnabled());  // the window's vehicle operation editor
            // T3 has no operations yet, so the two cards added here are numbers 0 and 1.
            p->add_button->click();
            p->add_button->click();
            // The entry is chosen by its shown text. findText gives -1 for an unknown one, which
            // would leave the card empty and fail the checks below.
            p->card_at(0)->operation_combo->setCurrentIndex(p->card_at(0)->operation_combo->findText("1運用"));
            p->card_at(1)->operation_combo->setCurrentIndex(p->card_at(1)->operation_combo->findText("3運用"));
            // Each choice took effect when it was made, so Escape only closes the popup and drops
            // nothing.
            QTest::keyClick(p, Qt::Key_Escape);
        });
        release_on(TimetableModel::OPERATION_ROW, column("T3"));
        QCOMPARE(opened, QStringLiteral("tovrax::OperationPickerDialog"));
        QCOMPARE(cell(TimetableModel::OPERATION_ROW, "T3"), QStringLiteral("1運用+3運用"));
        // The sum over both operations: 4 cars from the first and 3 from the second.
        QCOMPARE(cell(TimetableModel::CAR_COUNT_ROW, "T3"), QStringLiteral("7両"));
        QVERIFY(w->is_modified);
        // One step per operation chosen; the empty cards were the popup's alone.
        QCOMPARE(w->history_manager->undo_steps().size(), std::size_t(2));
        QVERIFY(w->timetable_view->findChildren<OperationPickerDialog*>().isEmpty());

        // The last choice goes first: without the second operation the count falls from 7 back to
        // 4. The next undo leaves the cell empty.
        w->undo_action->trigger();
        QCOMPARE(cell(TimetableModel::OPERATION_ROW, "T3"), QStringLiteral("1運用"));
        QCOMPARE(cell(TimetableModel::CAR_COUNT_ROW, "T3"), QStringLiteral("4両"));
        w->undo_action->trigger();
        QCOMPARE(cell(TimetableModel::OPERATION_ROW, "T3"), QString());
        QCOMPARE(fixture::derived_mismatch(w->project), QString());
    }

    void enter_on_operations_then_keys_and_buttons() {
        answer<OperationPickerDialog>([](OperationPickerDialog* p) {
            QCOMPARE(p->list_widget->count(), 2);
            // Only the second of the two cards is reversed, so the flag must stand in the last
            // entry of the JSON.
            p->card_at(1)->reversed_check->click();
            p->close();
        });
        enter_on(TimetableModel::OPERATION_ROW, column("T1"));
        QCOMPARE(opened, QStringLiteral("tovrax::OperationPickerDialog"));
        // Kept as the state that both ways of redoing must bring back exactly.
        const QString reversed = ops_of(record("T1"));
        QVERIFY(reversed.endsWith(QStringLiteral("\"formation_is_reversed\":true}]")));
        activate();
        QTest::keySequence(w->timetable_view, QKeySequence(QStringLiteral("Ctrl+Z")));
        // No entry may hold true any more, so the undo is shown to have cleared the flag.
        QVERIFY(!ops_of(record("T1")).contains(QStringLiteral("true")));
        QTest::keySequence(w->timetable_view, QKeySequence(QStringLiteral("Ctrl+Y")));
        QCOMPARE(ops_of(record("T1")), reversed);
        // The buttons work on the same history as the keys: this undoes the step that Ctrl+Y has
        // just redone.
        w->btn_undo->click();
        QVERIFY(!ops_of(record("T1")).contains(QStringLiteral("true")));
        w->btn_redo->click();
        QCOMPARE(ops_of(record("T1")), reversed);
    }

    void release_on_subsequent_trains_then_undo_button() {
        const int row = model()->subsequent_row();
        // Read beforehand, because the destination cell shows (連続) in its place once a subsequent
        // train is set.
        const QString terminal = cell(TimetableModel::DESTINATION_ROW, "T3");
        answer<SubsequentTrainDialog>([](SubsequentTrainDialog* d) {
            d->add_button->click();
            // The train button opens a second modal chooser from within the first, so its answer
            // has to be set up before that button is clicked.
            answer_modal([](QWidget* modal) {
                auto* picker = qobject_cast<TrainPicker*>(modal);
                QVERIFY(picker);
                QCOMPARE(picker->list_widget->count(), 2);  // T5 and T6 from 10:15 on
                QTest::mouseClick(picker->list_widget->viewport(), Qt::LeftButton, {},
                                  picker->list_widget->visualItemRect(picker->list_widget->item(0)).center());
            });
            // T3 had no subsequent trains, so the box just added is the first one.
            d->entry_boxes[0].train_button->click();
            d->close();
        });
        release_on(row, column("T3"));
        QCOMPARE(opened, QStringLiteral("tovrax::SubsequentTrainDialog"));
        QCOMPARE(cell(TimetableModel::DESTINATION_ROW, "T3"), QStringLiteral("(連続)"));
        // What this cell shows is put together by the delegate, so the test asks it directly
        // instead of reading the model's text.
        const auto lines = w->timetable_delegate->_subsequent_lines(model()->index(row, column("T3")), model());
        QCOMPARE(lines.size(), std::size_t(1));
        QCOMPARE(lines[0].text, QStringLiteral("<i>205</i>"));
        QVERIFY(w->is_modified);
        // Adding the empty box was no step of its own, so one undo takes the whole change back.
        QCOMPARE(w->history_manager->undo_steps().size(), std::size_t(1));  // the pick

        w->btn_undo->click();
        QCOMPARE(cell(TimetableModel::DESTINATION_ROW, "T3"), terminal);
        QVERIFY(w->timetable_delegate->_subsequent_lines(model()->index(row, column("T3")), model()).empty());
        QCOMPARE(fixture::derived_mismatch(w->project), QString());
    }

    void enter_on_subsequent_trains_and_escape() {
        answer<SubsequentTrainDialog>([](SubsequentTrainDialog* d) {
            // T1 already has one subsequent train; the box added next stays empty.
            QCOMPARE(d->entry_boxes.size(), std::size_t(1));
            d->add_button->click();
            QTest::keyClick(d, Qt::Key_Escape);
        });
        enter_on(model()->subsequent_row(), column("T1"));
        QCOMPARE(opened, QStringLiteral("tovrax::SubsequentTrainDialog"));
        // The empty box never reaches the record: there is still one entry, and nothing was
        // recorded to undo.
        QCOMPARE(items(record("T1"), "subsequent_trains").size(), std::size_t(1));
        QVERIFY(w->history_manager->undo_steps().empty());
        QVERIFY(w->timetable_view->findChildren<SubsequentTrainDialog*>().isEmpty());
    }

    void the_editor_button_runs_the_hook_after_the_clean_up() {
        QWidget* parent = nullptr;
        // The ids start as "unset", so finding them empty later proves that the hook was called
        // with empty strings.
        QString diagram, group = "unset", operation = "unset", operations_then;
        bool popup_gone = false;
        int calls = 0;
        w->editors().operations = [&](QWidget* p, TovraxProject& project, const QString& d, const QString& g,
                                      const QString& o) {
            ++calls;
            parent = p;
            diagram = d;
            group = g;
            operation = o;
            // Taken while the hook runs, since only the state at that moment shows whether the
            // clean-up came before it.
            operations_then = ops_of(project.diagram_train(LONG, "weekday", OUT, "T3"));
            // The popup counts as gone when no modal widget is active and the view has no such
            // dialog as a child.
            popup_gone = !QApplication::activeModalWidget() &&
                         w->timetable_view->findChildren<OperationPickerDialog*>().isEmpty();
        };
        answer<OperationPickerDialog>([](OperationPickerDialog* p) {
            QVERIFY(p->editor_button->isEnabled());
            // Leaves an empty card open, which the clean-up has to remove before the hook sees the
            // record.
            p->add_button->click();
            // The popup is not closed by the test; the button itself has to end it and then run
            // the hook.
            p->editor_button->click();
        });
        release_on(TimetableModel::OPERATION_ROW, column("T3"));
        QCOMPARE(calls, 1);
        QCOMPARE(parent, static_cast<QWidget*>(w.get()));
        QCOMPARE(diagram, QStringLiteral("weekday"));
        // The popup knows only its diagram, so the hook gets no group and no operation.
        QVERIFY(group.isEmpty() && operation.isEmpty());
        QCOMPARE(operations_then, QStringLiteral("[]"));
        QVERIFY(popup_gone);
        QVERIFY(w->history_manager->undo_steps().empty());  // an empty card is no step
    }

    // The window's own hook: the vehicle operation editor on the popup's diagram, with the
    // main window as parent, once the popup has gone.
    void the_editor_button_opens_the_vehicle_operation_editor() {
        QWidget* parent = nullptr;
        QString title;
        // The editor opens only after the popup has closed and is modal itself, so a timer looks
        // for it every 5 ms and answers it from inside its event loop.
        auto* timer = new QTimer();
        timer->setInterval(5);
        QObject::connect(timer, &QTimer::timeout, timer, [&, timer] {
            auto* editor = qobject_cast<VehicleOperationEditorDialog*>(QApplication::activeModalWidget());
            // While the popup is still the modal widget, or none is, the cast gives null and the
            // timer goes on waiting.
            if (!editor)
                return;
            timer->stop();
            // This code runs in the timer's own signal, so the timer is deleted later and not at
            // once, which would destroy the running lambda.
            timer->deleteLater();
            parent = editor->parentWidget();
            title = editor->windowTitle();
            // Parent and title were read first; closing the editor lets the release below return.
            editor->reject();
        });
        answer<OperationPickerDialog>([timer](OperationPickerDialog* p) {
            // The search starts only once the popup is there, just before the click that leads to
            // the editor.
            timer->start();
            p->editor_button->click();
        });
        release_on(TimetableModel::OPERATION_ROW, column("T3"));
        QCOMPARE(parent, static_cast<QWidget*>(w.get()));
        const QString name = text(w->project.diagram("weekday"), "diagram_name");
        // The title is the diagram's name followed by の車両運用情報, or 車両運用情報 alone when the diagram
        // has no name.
        QCOMPARE(title, name.isEmpty() ? QStringLiteral("車両運用情報") : name + QStringLiteral("の車両運用情報"));
        QVERIFY(w->timetable_view->findChildren<OperationPickerDialog*>().isEmpty());
    }
};

int main(int argc, char** argv) {
    // The application object has to exist before the test opens its first window.
    QApplication app(argc, argv);
    TestPopupEntryPoints t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_popup_entry_points.moc"
