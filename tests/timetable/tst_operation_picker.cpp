// The operation assignment popup on the grid fixture: its cards, what each card action
// writes, records and keeps in the look-up, a drop's reordering, the clean-up however it
// closes, and the editor button's hook.

#include "timetable/popups_fixture.h"

#include "common/editors.h"
#include "timetable/dialogs/operation_picker.h"
#include "timetable/dialogs/pickers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace tovrax;
using fixture::answer_modal;
using fixture::derived_mismatch;
using fixture::Grid;

namespace {

// Diagram, route and direction of the table every popup here is opened on. With an operation and a
// train they also make up a look-up entry, in the order diagram/operation/route/direction/train:
// weekday/OP1/long/outbound/T1.
const QString W = QStringLiteral("weekday");
const QString LONG = QStringLiteral("long");
const QString OUT = QStringLiteral("outbound");

// The comparison is between JSON texts, so the order of the elements and their flags count as much
// as the ids.
QString ops_of(const ObjectRef& record) { return QString::fromStdString(to_json(record->get("operations"), false)); }

// The expected text goes through the same to_json as ops_of, so spacing and key order cannot cause
// a mismatch on their own.
QString link_json(const Value& id, bool reversed = false) {
    return QString::fromStdString(
        to_json(Value(make_object({{"operation_id", id}, {"formation_is_reversed", reversed}})), false));
}

// Joins with a bare comma, which is how to_json writes a list here; a blank after the comma would
// fail every comparison with ops_of.
QString list_json(std::initializer_list<QString> links) { return "[" + QStringList(links).join(',') + "]"; }

// Index 0 is the prompt text, so the first real entry is at index 1. That is why the tests pick
// the first operation or group with setCurrentIndex(1).
QStringList combo_texts(const QComboBox* combo) {
    QStringList out;
    for (int i = 0; i < combo->count(); ++i)
        out << combo->itemText(i);
    return out;
}

// Sends the press straight to the popup at a point 20 pixels left of and above its own corner. A
// Qt popup receives presses made outside it in just this way, with local coordinates beyond its
// rectangle, and closes on them.
void press_outside(QWidget* popup) {
    const QPoint local(-20, -20);
    QMouseEvent press(QEvent::MouseButtonPress, local, popup->mapToGlobal(local), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(popup, &press);
}

// The grid is declared before the popup, so the popup is destroyed first, while the view and the
// project it was given still exist.
struct Popup {
    Grid grid;
    std::unique_ptr<OperationPickerDialog> popup;

    explicit Popup(const QString& train = QStringLiteral("T1")) {
        // The project has to be in place before grid.show(), which adds the placeholder columns to
        // it; the popup is opened last, on the finished table.
        grid.project = fixture::popups_project();
        grid.show();
        open(train);
    }
    // Replaces the popup by a fresh one that reads the record again. Card pointers taken from the
    // earlier popup are dead after this call.
    void open(const QString& train) {
        popup = std::make_unique<OperationPickerDialog>(&grid.view, grid.project, W, LONG, OUT, train);
    }
    OperationPickerDialog& p() { return *popup; }
    // Looks the card up anew on each call, because deleting and dropping change which card stands
    // at a row.
    OperationItemWidget* card(int row) { return p().card_at(row); }
    // Counts the steps that can be undone at this moment. check_replay ends with a redo and so
    // leaves the count as it found it.
    std::size_t steps() const { return grid.history.undo_steps().size(); }
    int column(const QString& train) const { return static_cast<int>(grid.model.train_ids->index_of(Value(train))); }
    QString cell(int row, const QString& train) {
        return grid.model.data(grid.model.index(row, column(train))).toString();
    }
    // The operations a step recorded as its new list.
    QString recorded_new() const {
        // Reads the first event of the newest step, so there must be at least one step. A step
        // that starts with another kind of event gives a null string, which matches no expected
        // list.
        const EventStep& step = *grid.history.undo_steps().back();
        const auto* event = dynamic_cast<const ChangeTrainOperationEvent*>(step.front().get());
        return event ? QString::fromStdString(to_json(Value(event->new_operations), false)) : QString();
    }
    // After every step, its undo and its redo, the derived data match a full rebuild.
    void check_replay() {
        // Checks the state as it is, then after undoing the newest step, then after redoing it. It
        // ends in the state it began with, so a test can call it midway and carry on with its
        // cards and counts.
        QCOMPARE(derived_mismatch(grid.project), QString());
        QVERIFY(grid.history.undo(grid.project));
        QCOMPARE(derived_mismatch(grid.project), QString());
        QVERIFY(grid.history.redo(grid.project));
        QCOMPARE(derived_mismatch(grid.project), QString());
    }
};

}  // namespace

// Each test builds its own project, grid and history, so step counts start at zero and no test
// depends on what another one wrote.
class TestOperationPicker : public QObject {
    Q_OBJECT

private slots:
    void look_and_cards_at_opening() {
        Popup e;
        // The window type matters for more than looks: it is what makes a press outside close the
        // dialog, which the closing tests use.
        QCOMPARE(e.p().windowType(), Qt::Popup);
        QCOMPARE(e.p().windowTitle(), QStringLiteral("担当運用選択"));
        QCOMPARE(e.p().size(), QSize(300, 360));
        QCOMPARE(e.p().title_label->text(), QStringLiteral("列車の担当運用(編成の前位側から)"));
        QCOMPARE(e.p().add_button->text(), QStringLiteral("担当運用の追加"));
        QCOMPARE(e.p().editor_button->text(), QStringLiteral("運用の追加・編集"));
        QVERIFY(!e.p().editor_button->isEnabled());  // no window, no editor
        QCOMPARE(e.p().list_widget->count(), 2);
        QCOMPARE(e.card(0)->group_box->title(), QStringLiteral("1つ目の運用"));
        QCOMPARE(e.card(1)->group_box->title(), QStringLiteral("2つ目の運用"));
        QCOMPARE(e.p().list_widget->item(0)->sizeHint(), QSize(280, 120));

        // OP1 in G1: the group's operations that exist; the plain names as they stand.
        OperationItemWidget* first = e.card(0);
        QCOMPARE(combo_texts(first->group_combo), (QStringList{"運用グループを選択", "<本線>運用", "支線運用"}));
        QCOMPARE(first->group_combo->currentIndex(), 1);
        QCOMPARE(combo_texts(first->operation_combo), (QStringList{"運用を選択", "1運用"}));
        QCOMPARE(first->operation_combo->currentText(), QStringLiteral("1運用"));
        // OP2 is in no group: every operation of the diagram.
        OperationItemWidget* second = e.card(1);
        QCOMPARE(second->group_combo->currentIndex(), 0);
        QCOMPARE(combo_texts(second->operation_combo), (QStringList{"運用を選択", "1運用", "2運用", "3運用"}));
        QCOMPARE(second->operation_combo->currentText(), QStringLiteral("2運用"));
        QVERIFY(!second->reversed_check->isChecked());
        QCOMPARE(second->delete_button->text(), QStringLiteral("削除"));
        // Filling the combo boxes at opening also changes their current index; that must not pass
        // for a choice by the user, so no step may exist yet.
        QVERIFY(e.steps() == 0);
    }

    void adding_a_card_changes_only_the_popup() {
        Popup e("T3");
        QCOMPARE(e.p().list_widget->count(), 0);
        // The spy is created after the popup has opened, so it counts only what the card actions
        // themselves set off.
        QSignalSpy changed(&e.grid.model, &QAbstractItemModel::dataChanged);
        e.p().add_button->click();
        QCOMPARE(e.p().list_widget->count(), 1);
        QCOMPARE(e.card(0)->group_box->title(), QStringLiteral("1つ目の運用"));
        QCOMPARE(e.card(0)->group_combo->currentText(), QStringLiteral("運用グループを選択"));
        QCOMPARE(e.card(0)->operation_combo->currentText(), QStringLiteral("運用を選択"));
        QCOMPARE(e.steps(), std::size_t(0));
        QCOMPARE(ops_of(e.grid.d_train("T3")), QStringLiteral("[]"));
        QCOMPARE(e.cell(TimetableModel::OPERATION_ROW, "T3"), QString());
        QCOMPARE(changed.size(), 0);

        // Its operation is the step, which holds that element alone.
        e.card(0)->operation_combo->setCurrentIndex(1);
        // The new card has no group and therefore lists the whole diagram, which makes index 1
        // OP1. The earlier click on the add button left no trace, so this is the first step.
        QCOMPARE(e.steps(), std::size_t(1));
        QCOMPARE(e.recorded_new(), list_json({link_json("OP1")}));
        QCOMPARE(changed.size(), 1);
        // Argument 0 of dataChanged is the top left index. An invalid one names no cell, so the
        // signal is not about the operation cell alone; the car count and other trains' cells may
        // depend on the change too.
        QVERIFY(!changed.front().at(0).toModelIndex().isValid());
        e.check_replay();
    }

    // Cards added and left without an operation, with an operation chosen between them:
    // after the popup closed, undo and redo in any order and the saved file hold no
    // element without its operation.
    void empty_cards_never_reach_a_step_or_the_file_data() {
        // The test makes two steps. One undo leaves a step on each stack, "uurr" goes back to the
        // start and forward again, so both stacks and both ends are covered.
        QTest::addColumn<QString>("replay");  // u: undo, r: redo
        QTest::newRow("undo") << "u";
        QTest::newRow("undo, redo") << "ur";
        QTest::newRow("undo twice, redo twice") << "uurr";
    }
    void empty_cards_never_reach_a_step_or_the_file() {
        QFETCH(QString, replay);
        Popup e("T2");  // 2運用
        e.grid.view.show();
        // Set up before exec(), because exec() returns only once the popup has closed; the actions
        // run while it is open.
        answer_modal([&](QWidget* modal) {
            e.p().add_button->click();
            // Row 1 gets OP3 while row 0 holds OP2, and two more cards are then left empty. The
            // toggle on card 0 stores the list while those empty cards are still there, which is
            // where a null id could slip in.
            e.card(1)->operation_combo->setCurrentIndex(e.card(1)->operation_combo->findText("3運用"));
            e.p().add_button->click();
            e.p().add_button->click();
            e.card(0)->reversed_check->click();
            QTest::keyClick(modal, Qt::Key_Escape);
        });
        e.p().exec();
        // One step for choosing OP3 and one for the toggle. The three added cards and the clean-up
        // at closing make none.
        QCOMPARE(e.steps(), std::size_t(2));
        QCOMPARE(ops_of(e.grid.d_train("T2")), list_json({link_json("OP2", true), link_json("OP3")}));
        for (const QChar c : replay)
            QVERIFY(c == QLatin1Char('u') ? e.grid.history.undo(e.grid.project) : e.grid.history.redo(e.grid.project));
        // Every step, done or undone, holds only elements with an operation.
        for (const auto* stack : {&e.grid.history.undo_steps(), &e.grid.history.redo_steps()})
            for (const auto& step : *stack)
                for (const auto& event : *step)
                    if (const auto* change = dynamic_cast<const ChangeTrainOperationEvent*>(event.get()))
                        for (const ArrayRef& list : {change->old_operations, change->new_operations})
                            for (const Value& element : *list)
                                QVERIFY(!operation_id_of(element).isEmpty());
        QCOMPARE(derived_mismatch(e.grid.project), QString());

        // The directory and the file in it are deleted when the test ends.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("p.tovrax"));
        e.grid.project.save_project(path);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString saved = QString::fromUtf8(file.readAll());
        // Shows first that the file really holds data; the search for null ids below would also
        // succeed on an empty file.
        QVERIFY(saved.contains(QStringLiteral("\"OP2\"")));
        // The pattern allows blanks after the colon, so it finds a null id however the file is
        // laid out.
        QVERIFY(!saved.contains(QRegularExpression(QStringLiteral("\"operation_id\":\\s*null"))));
    }

    void choosing_an_operation_then_another_group() {
        Popup e("T3");
        e.p().add_button->click();
        OperationItemWidget* card = e.card(0);
        card->operation_combo->setCurrentIndex(card->operation_combo->findText("3運用"));
        // The card follows its operation: OP3 was picked from the full list with no group chosen,
        // and the group combo moves to the group that has it.
        QCOMPARE(card->group_combo->currentText(), QStringLiteral("支線運用"));
        QCOMPARE(card->operation_combo->count(), 4);  // not refilled by the switch
        QCOMPARE(ops_of(e.grid.d_train("T3")), list_json({link_json("OP3")}));
        QCOMPARE(e.cell(TimetableModel::OPERATION_ROW, "T3"), QStringLiteral("3運用"));
        QCOMPARE(e.cell(TimetableModel::CAR_COUNT_ROW, "T3"), QStringLiteral("3両"));
        QCOMPARE(e.steps(), std::size_t(1));
        e.check_replay();

        // The card's operation goes: the step takes it out of the list.
        card->group_combo->setCurrentIndex(1);
        QVERIFY(!card->operation_id);
        QCOMPARE(combo_texts(card->operation_combo), (QStringList{"運用を選択", "1運用"}));
        QCOMPARE(ops_of(e.grid.d_train("T3")), QStringLiteral("[]"));
        QCOMPARE(e.cell(TimetableModel::OPERATION_ROW, "T3"), QString());
        QCOMPARE(e.steps(), std::size_t(2));
        e.check_replay();

        // Two cards: the car count is their sum.
        card->operation_combo->setCurrentIndex(1);
        e.p().add_button->click();
        e.card(1)->operation_combo->setCurrentIndex(e.card(1)->operation_combo->findText("3運用"));
        // 3運用 alone gave 3両 above, so 1運用 accounts for the other 4 of the 7.
        QCOMPARE(e.cell(TimetableModel::CAR_COUNT_ROW, "T3"), QStringLiteral("7両"));
        QCOMPARE(e.cell(TimetableModel::OPERATION_ROW, "T3"), QStringLiteral("1運用+3運用"));
        e.check_replay();
    }

    void a_placeholder_turns_real() {
        Popup e;
        // Both columns are placeholders next to each other. The popup is opened on column 7;
        // column 6 is the control that must stay blank.
        const QString left = e.grid.model.train_ids->at(6).as_string();
        const QString blank = e.grid.model.train_ids->at(7).as_string();
        e.open(blank);
        e.p().add_button->click();
        // An empty card is not enough to turn the placeholder into a train that is saved; choosing
        // an operation is.
        QVERIFY(!boolean(e.grid.d_train(blank), "to_be_saved"));
        e.card(0)->operation_combo->setCurrentIndex(1);
        QVERIFY(boolean(e.grid.d_train(blank), "to_be_saved"));
        QVERIFY(!boolean(e.grid.d_train(left), "to_be_saved"));
        QVERIFY(fixture::lookup_entries(e.grid.project).contains("weekday/OP1/long/outbound/" + blank));
        e.check_replay();
    }

    void a_drop_reorders_in_one_step() {
        Popup e;
        OperationItemWidget* second = e.card(1);
        // What a drop does: the cards stored, the list's own move, the follow-up.
        e.p().sync_operations_to_project();
        // moveRow takes the row before which the moved one is put, so 1 to 0 makes the second card
        // the first. It returns false if the model refuses the move, and everything after it would
        // then prove nothing.
        QVERIFY(e.p().list_widget->model()->moveRow(QModelIndex(), 1, QModelIndex(), 0));
        e.p()._after_row_moved();
        // Compares pointers: the same widget stands in row 0, so the card moved along with its
        // row.
        QCOMPARE(e.card(0), second);
        QCOMPARE(e.card(0)->group_box->title(), QStringLiteral("1つ目の運用"));
        QCOMPARE(e.card(1)->group_box->title(), QStringLiteral("2つ目の運用"));
        QCOMPARE(e.steps(), std::size_t(1));
        QCOMPARE(ops_of(e.grid.d_train("T1")), list_json({link_json("OP2"), link_json("OP1")}));
        QCOMPARE(e.cell(TimetableModel::OPERATION_ROW, "T1"), QStringLiteral("2運用+1運用"));
        e.check_replay();
    }

    void a_row_without_a_card_gets_one_from_its_values() {
        Popup e;
        e.card(1)->reversed_check->setChecked(true);
        QListWidgetItem* item = e.p().list_widget->item(1);
        // Takes only the card away; the item stays in the list and is all that
        // rebuild_item_widgets has to restore the operation and the flag from.
        e.p().list_widget->removeItemWidget(item);
        e.p().rebuild_item_widgets();
        // 110 high instead of the 120 a row gets at opening, which shows that this row went
        // through the rebuild.
        QCOMPARE(item->sizeHint(), QSize(280, 110));
        QCOMPARE(e.card(1)->operation_id, std::optional<QString>("OP2"));
        QVERIFY(e.card(1)->reversed_check->isChecked());
        QCOMPARE(e.card(1)->group_box->title(), QStringLiteral("2つ目の運用"));
    }

    void each_toggle_is_a_step_and_deleting_the_last_card_empties() {
        Popup e("T2");
        QCheckBox* check = e.card(0)->reversed_check;
        QCOMPARE(check->text(), QStringLiteral("方反"));
        check->click();
        QCOMPARE(ops_of(e.grid.d_train("T2")), list_json({link_json("OP2", true)}));
        check->click();
        QCOMPARE(ops_of(e.grid.d_train("T2")), list_json({link_json("OP2", false)}));
        // The second click restores the first value, yet both count: toggles that cancel out are
        // not merged into one step or dropped.
        QCOMPARE(e.steps(), std::size_t(2));
        e.check_replay();
        e.card(0)->delete_button->click();
        QCOMPARE(e.p().list_widget->count(), 0);
        QCOMPARE(ops_of(e.grid.d_train("T2")), QStringLiteral("[]"));
        QCOMPARE(e.steps(), std::size_t(3));
        // The look-up must lose the train together with the link, or the operation would still be
        // listed as run by T2.
        QVERIFY(!fixture::lookup_entries(e.grid.project).contains("weekday/OP2/long/outbound/T2"));
        e.check_replay();
    }

    void deleting_a_card_renumbers_the_others() {
        Popup e;
        // The rows are now OP1, OP2 and an empty card. Deleting row 0 leaves OP2 and the empty
        // one, so two cards remain although only OP2 is stored.
        e.p().add_button->click();
        e.card(0)->delete_button->click();
        QCOMPARE(e.p().list_widget->count(), 2);
        QCOMPARE(e.card(0)->operation_id, std::optional<QString>("OP2"));
        QCOMPARE(e.card(0)->group_box->title(), QStringLiteral("1つ目の運用"));
        QCOMPARE(e.card(1)->group_box->title(), QStringLiteral("2つ目の運用"));
        QCOMPARE(ops_of(e.grid.d_train("T1")), list_json({link_json("OP2")}));
        QCOMPARE(e.steps(), std::size_t(1));
        e.check_replay();
    }

    // Both ways out of the popup must run the same clean-up, so each is a row of its own.
    void closing_drops_empty_cards_without_a_step_data() {
        QTest::addColumn<bool>("escape");
        QTest::newRow("Escape") << true;
        QTest::newRow("press outside") << false;
    }
    void closing_drops_empty_cards_without_a_step() {
        QFETCH(bool, escape);
        Popup e;
        e.grid.view.show();
        QSignalSpy changed(&e.grid.model, &QAbstractItemModel::dataChanged);
        answer_modal([&](QWidget* modal) {
            // Makes sure the actions below reach this popup and not some other modal window.
            QCOMPARE(modal, static_cast<QWidget*>(e.popup.get()));
            e.p().add_button->click();
            if (escape)
                QTest::keyClick(modal, Qt::Key_Escape);
            else
                press_outside(modal);
        });
        e.p().exec();
        // T1 had two operations and the added third card stayed empty. Dropping it leaves the
        // stored list equal to the old one, so there is nothing to write, record or redraw.
        QCOMPARE(ops_of(e.grid.d_train("T1")), list_json({link_json("OP1"), link_json("OP2")}));
        QCOMPARE(e.steps(), std::size_t(0));
        QCOMPARE(changed.size(), 0);
        QCOMPARE(derived_mismatch(e.grid.project), QString());
        QVERIFY(!QApplication::activeModalWidget());
    }

    void elements_from_files_read_leniently() {
        Popup e;
        // A bare id, a non-text id, a non-boolean flag, an id no operation has any more.
        e.grid.d_train("T1")->set(
            "operations", make_array({Value("OP3"), make_object({{"operation_id", 5}, {"formation_is_reversed", true}}),
                                      make_object({{"operation_id", "OP2"}, {"formation_is_reversed", "yes"}}),
                                      make_object({{"operation_id", "GONE"}, {"formation_is_reversed", false}})}));
        // The list was set on the record directly, past the popup and the history. The look-up has
        // to be rebuilt by hand, or the later comparison with a full rebuild would fail from the
        // start.
        e.grid.project._build_operation_train_lookup();
        // The popup reads the record when it is built, so it has to be opened again to see the new
        // list.
        e.open("T1");
        QCOMPARE(e.card(0)->operation_id, std::optional<QString>("OP3"));
        QVERIFY(!e.card(0)->formation_is_reversed);
        // The number 5 is not taken as an id, but the flag of the same element is readable and is
        // kept; the two are judged separately.
        QVERIFY(!e.card(1)->operation_id);
        QVERIFY(e.card(1)->formation_is_reversed);
        // "yes" is text, not a boolean, and counts as not reversed.
        QVERIFY(!e.card(2)->reversed_check->isChecked());
        // Its group still lists it: the group shows, the operation reads "運用を選択".
        QCOMPARE(e.card(3)->group_combo->currentText(), QStringLiteral("<本線>運用"));
        QCOMPARE(e.card(3)->operation_combo->currentText(), QStringLiteral("運用を選択"));
        QCOMPARE(e.steps(), std::size_t(0));

        // The next change writes every element with an operation as a record, the lost id
        // kept; the one without a readable id is left out.
        e.card(0)->reversed_check->click();
        QCOMPARE(ops_of(e.grid.d_train("T1")),
                 list_json({link_json("OP3", true), link_json("OP2"), link_json("GONE")}));
        e.check_replay();
        // Closes the popup without exec(); the clean-up must leave the list of three as the toggle
        // wrote it.
        e.p().done(QDialog::Rejected);
        QCOMPARE(ops_of(e.grid.d_train("T1")),
                 list_json({link_json("OP3", true), link_json("OP2"), link_json("GONE")}));
    }

    void without_a_record_or_a_history() {
        Popup e("nobody");
        // The whole project is compared as text, so a record created for the unknown train, or a
        // change anywhere else in the saved data, would show.
        const QString before = QString::fromStdString(to_json(Value(e.grid.project.to_dict()), false));
        e.p().add_button->click();
        e.card(0)->operation_combo->setCurrentIndex(1);
        e.p().done(QDialog::Rejected);
        QCOMPARE(QString::fromStdString(to_json(Value(e.grid.project.to_dict()), false)), before);
        QVERIFY(e.steps() == 0);

        // Without a history manager the change is still written to the record; only the step is
        // missing.
        e.grid.model.set_history_manager(nullptr);
        e.open("T2");
        e.card(0)->reversed_check->click();
        QCOMPARE(ops_of(e.grid.d_train("T2")), list_json({link_json("OP2", true)}));
        QVERIFY(e.steps() == 0);
    }

    void the_delegate_hook_opens_it_below_the_cell() {
        // Uses a bare Grid, because here the delegate's hook has to create the popup itself, from
        // the pickers installed on the delegate.
        Grid grid;
        grid.project = fixture::popups_project();
        grid.delegate->pickers = standard_timetable_pickers();
        grid.show();
        grid.view.show();
        const QModelIndex cell = grid.model.index(TimetableModel::OPERATION_ROW, 1);
        QPoint at, below;
        answer_modal([&](QWidget* modal) {
            auto* popup = qobject_cast<OperationPickerDialog*>(modal);
            QVERIFY(popup);
            QCOMPARE(popup->parentWidget(), static_cast<QWidget*>(&grid.view));
            // Position and target are copied out while the popup is open, because it no longer
            // exists when the hook returns.
            at = popup->pos();
            below = grid.view.viewport()->mapToGlobal(grid.view.visualRect(cell).bottomLeft());
            // The empty card is dropped by Escape, so T2 still has OP2 alone at the end.
            popup->add_button->click();
            QTest::keyClick(popup, Qt::Key_Escape);
        });
        grid.delegate->_show_operation_picker_menu(cell, &grid.model, &grid.view);
        // The offscreen platform gives a window not yet shown a 2-pixel frame of its own.
        QVERIFY2((at - below).manhattanLength() <= 4,
                 qPrintable(QStringLiteral("%1,%2 vs %3,%4").arg(at.x()).arg(at.y()).arg(below.x()).arg(below.y())));
        QCOMPARE(ops_of(grid.d_train("T2")), list_json({link_json("OP2")}));
        // The popup is a child of the view and would otherwise live as long as the view does; each
        // opening has to leave none behind.
        QVERIFY(grid.view.findChildren<OperationPickerDialog*>().isEmpty());
    }
};

// The Q_OBJECT class is defined in a .cpp file, so its moc output has to be included after it.
// QTEST_MAIN supplies main() with a QApplication, which the widgets need.
QTEST_MAIN(TestOperationPicker)
#include "tst_operation_picker.moc"
