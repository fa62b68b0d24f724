// The vehicle operation editor: its start (placeholder, initial group and operation), the
// groups and operations it adds, reorders, renames and deletes, the unlinking of deleted
// operations, the history hook after a deletion, and the operation form (times, car
// counts, loading, tracks, the fill buttons).

#include "common/spy_window.h"
#include "common/widgets.h"
#include "dialogs/operation.h"
#include "dialogs/operation_fixture.h"

#include "core/keys.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace tovrax;
using tovrax::test::SpyWindow;

namespace {

QStringList row_texts(const QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

// Goes by the selection rather than the current row, and gives an empty string when nothing is
// selected. The rows carry the record id under Qt::UserRole, so two rows with the same text stay
// distinct.
QString selected_id(const QListWidget* list) {
    const QList<QListWidgetItem*> selected = list->selectedItems();
    return selected.isEmpty() ? QString() : selected.first()->data(Qt::UserRole).toString();
}

// The reference is to the live record: setting a key through it changes the project, and one kept
// from before an edit shows the new values afterwards. An id without a record gives a null
// reference, which the deletion tests check for.
ObjectRef op(TovraxProject& p, const QString& diagram, const QString& id) {
    return object_or_null(object_or_null(p.diagram(diagram), "operations"), id);
}

ObjectRef group(TovraxProject& p, const QString& diagram, const QString& id) {
    return object_or_null(object_or_null(p.diagram(diagram), "operation_groups"), id);
}

// Looks at trains of line "R" only. A link may be a bare id or a fuller entry, so each one goes
// through operation_id_of before it is compared.
QStringList link_ids(TovraxProject& p, const QString& diagram, const QString& direction, const QString& train) {
    QStringList out;
    const ObjectRef record = p.diagram_train("R", diagram, direction, train);
    for (const Value& v : items(record, "operations"))
        out << operation_id_of(v);
    return out;
}

// The operation-to-train look-up is appended to the saved form, so comparing two dumps also
// catches a look-up that changed while the records stayed the same.
std::string dump(const TovraxProject& p) { return to_json(p.to_dict(), false) + to_json(p.operation_train_lookup, false); }

// Moves the current row, which makes the dialog load that operation into its form as a click on
// the row would. An id without a row leaves the selection as it was.
void select_op(VehicleOperationEditorDialog& e, const QString& id) {
    for (int i = 0; i < e.op_list->count(); ++i)
        if (e.op_list->item(i)->data(Qt::UserRole).toString() == id)
            e.op_list->setCurrentRow(i);
}

// Runs `answer` once a modal dialog of type T is the active one.
template <typename T>
void answer_modal(std::function<void(T*)> answer) {
    // The timer lives on the heap because this function returns before the dialog exists. Call it
    // before the code that opens the dialog: that code blocks in the dialog's own event loop, and
    // only a timer already running can act in there.
    auto* timer = new QTimer();
    timer->setInterval(5);
    // Both captures are copies, since the parameters are gone by the first tick. Passing the timer
    // as context ties the connection to its lifetime.
    QObject::connect(timer, &QTimer::timeout, timer, [timer, answer] {
        auto* modal = qobject_cast<T*>(QApplication::activeModalWidget());
        // No modal dialog yet, or one of another type: the timer keeps running and looks again 5
        // ms later.
        if (!modal)
            return;
        // Stopped before the answer runs, because the answer may itself spin an event loop and a
        // further tick would answer twice. The deletion is deferred since the timer is still
        // delivering its own signal here, and the lambda it owns has to outlive this call.
        timer->stop();
        timer->deleteLater();
        answer(modal);
    });
    timer->start();
}

}  // namespace

// Each test builds its own project, then the window, then the dialog, all on the stack. The order
// matters: locals are destroyed in reverse, so the dialog goes before the window that is its Qt
// parent (a parent still holding it would try to delete a stack object), and both go before the
// project they refer to.
class TestOperationEditor : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // Static, so the directory stays until the program ends and outlives every dialog the
        // tests open. The redirection has to come before the first of them, which is why it sits
        // in initTestCase, run once ahead of all tests.
        static QTemporaryDir settings_dir;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_dir.path());
    }

    // ---- the window ------------------------------------------------------------

    void a_diagram_without_groups_opens_on_the_placeholder_then_shows_the_first_group() {
        TovraxProject p = opfixture::make_project();
        SpyWindow w;
        VehicleOperationEditorDialog e(&w, p, "E");
        QCOMPARE(e.windowTitle(), QStringLiteral("車両運用情報"));
        // Page 1 of the stack is the placeholder and page 0 the editor proper. Diagram "E" has no
        // groups, so the dialog starts on page 1, and adding the first group has to flip it.
        QCOMPARE(e.stacked_widget->currentIndex(), 1);
        QCOMPARE(e.placeholder_page->findChild<QLabel*>()->text(), QStringLiteral("運用グループを追加してください"));
        e.add_group_button->click();
        QCOMPARE(e.stacked_widget->currentIndex(), 0);
        QCOMPARE(e.tab_widget->currentIndex(), 0);
        QCOMPARE(row_texts(e.group_list), QStringList{"新しい運用グループ"});
        const QString id = selected_id(e.group_list);
        // Generated ids differ in length by kind: 12 characters for a group, 16 for an operation
        // further down.
        QCOMPARE(id.size(), 12);
        QCOMPARE(items(p.diagram("E"), "operation_groups_order").to_string_list(), QStringList{id});
        // The lists are compared in order, so this fixes both which keys a new group gets and the
        // sequence in which they are written.
        QCOMPARE(group(p, "E", id)->keys(),
                 (QStringList{"operation_group_id", "operation_group_name", "main_color", "operations"}));
        QCOMPARE(e.op_list->count(), 0);
        // With no operation in the group there is no record for the form to write to, so it stays
        // disabled until one is added.
        QVERIFY(!e.op_detail_container->isEnabled());
        QCOMPARE(e.group_name_edit->text(), QStringLiteral("新しい運用グループ"));
        QCOMPARE(w.modified_count, 1);

        // Ctrl+I adds to the selected group without switching tabs.
        e.tab_widget->setCurrentIndex(1);
        // Up to here the dialog was never shown. The shortcut needs a visible window to be
        // matched, so the key press waits for the exposure.
        e.show();
        QVERIFY(QTest::qWaitForWindowExposed(&e));
        QTest::keyClick(&e, Qt::Key_I, Qt::ControlModifier);
        QCOMPARE(e.tab_widget->currentIndex(), 1);
        QCOMPARE(row_texts(e.op_list), QStringList{"新しい運用"});
        const QString op_id = selected_id(e.op_list);
        QCOMPARE(op_id.size(), 16);
        QCOMPARE(op(p, "E", op_id)->keys(),
                 (QStringList{"operation_number", "car_count", "min_car_count", "max_car_count", "main_color",
                              "start_location", "start_track", "start_time", "end_location", "end_track", "end_time",
                              "note", "temporary_stabling_events"}));
        QVERIFY(e.op_detail_container->isEnabled());
        QCOMPARE(e.op_number_edit->text(), QStringLiteral("新しい運用"));
    }

    void starts_on_the_requested_group_and_operation_data() {
        QTest::addColumn<QString>("group_id");
        QTest::addColumn<QString>("operation_id");
        QTest::addColumn<QString>("group_shown");
        QTest::addColumn<QString>("operation_shown");
        // The display order is G2, G1 in these cases.
        QTest::newRow("operation only") << "" << "opB" << "G1" << "opB";
        // "opZ" belongs to no group, so the request cannot pick one and the dialog falls back to
        // the first group in display order, G2, and its first operation, opX. In the row above,
        // opB pulls up G1 although G2 is displayed first.
        QTest::newRow("operation in no group") << "" << "opZ" << "G2" << "opX";
        QTest::newRow("unknown group") << "G9" << "" << "G2" << "opX";
        QTest::newRow("group and operation") << "G1" << "opC" << "G1" << "opC";
        QTest::newRow("nothing") << "" << "" << "G2" << "opX";
    }
    void starts_on_the_requested_group_and_operation() {
        QFETCH(QString, group_id);
        QFETCH(QString, operation_id);
        TovraxProject p = opfixture::make_project();
        // The map keeps the loading order G1, G2; the order list says otherwise.
        *array_or_null(p.diagram("D"), "operation_groups_order") = Array{"G2", "G1"};
        SpyWindow w;
        VehicleOperationEditorDialog e(&w, p, "D", group_id, operation_id);
        // A diagram with a name puts it in front of the title; the placeholder test above shows
        // the bare title for diagram "E".
        QCOMPARE(e.windowTitle(), QStringLiteral("平日の車両運用情報"));
        QCOMPARE(row_texts(e.group_list), (QStringList{"<b>12</b>", "本線運用"}));
        QTEST(selected_id(e.group_list), "group_shown");
        QTEST(selected_id(e.op_list), "operation_shown");
        // Selecting the initial rows fills the form through the same widgets a user edits, and
        // none of that may count as a change to the project.
        QCOMPARE(w.modified_count, 0);
    }

    void rows_show_their_records() {
        TovraxProject p = opfixture::make_project();
        SpyWindow w;
        VehicleOperationEditorDialog e(&w, p, "D");
        // An id without a record has no row; an unreadable colour shows white.
        QCOMPARE(row_texts(e.op_list), (QStringList{"A01", "A02", "A03"}));
        QCOMPARE(e.group_list->item(0)->background().color(), QColor("#ccffcc"));
        QCOMPARE(e.group_list->item(1)->background().color(), QColor("#ffffff"));
        // A reorder writes the rows, which drops the id without a record.
        e.op_list->model()->moveRow(QModelIndex(), 2, QModelIndex(), 0);
        // Row 2 went in front of row 0, so A, B, C became C, A, B. Moving rows through the model
        // takes the path of a drop inside the list without needing a real drag.
        QCOMPARE(items(group(p, "D", "G1"), "operations").to_string_list(), (QStringList{"opC", "opA", "opB"}));
        e.group_list->model()->moveRow(QModelIndex(), 1, QModelIndex(), 0);
        QCOMPARE(items(p.diagram("D"), "operation_groups_order").to_string_list(), (QStringList{"G2", "G1"}));
        // One mark for each of the two moves, however many rows shifted.
        QCOMPARE(w.modified_count, 2);
    }

    void group_edits_are_written_on_every_change() {
        TovraxProject p = opfixture::make_project();
        SpyWindow w;
        VehicleOperationEditorDialog e(&w, p, "D");
        e.tab_widget->setCurrentIndex(1);
        e.group_name_edit->setFocus();
        // With the old name selected, the first key replaces it, so the four keys give four text
        // changes and four marks: one per keystroke, not one at the end of editing.
        e.group_name_edit->selectAll();
        QTest::keyClicks(e.group_name_edit, " ab ");
        QCOMPARE(text(group(p, "D", "G1"), "operation_group_name"), QStringLiteral(" ab "));
        QCOMPARE(e.group_list->item(0)->text(), QStringLiteral(" ab "));
        QCOMPARE(w.modified_count, 4);
        e.group_name_edit->clear();
        // The fallback "x" tells an empty name from a missing one: getting an empty string back
        // means the key is still there and holds "".
        QCOMPARE(text(group(p, "D", "G1"), "operation_group_name", "x"), QString());
        QCOMPARE(e.group_list->item(0)->text(), QString());
        // Emits the picker's signal directly, which runs the dialog's handler without opening a
        // colour chooser.
        e.group_color_picker->colorChanged("#123456");
        QCOMPARE(text(group(p, "D", "G1"), "main_color"), QStringLiteral("#123456"));
        QCOMPARE(e.group_list->item(0)->background().color(), QColor("#123456"));
    }

    // ---- moving and deleting ---------------------------------------------------

    void moving_an_operation_keeps_its_links() {
        TovraxProject p = opfixture::make_project();
        SpyWindow w;
        VehicleOperationEditorDialog e(&w, p, "D");
        e._move_operation_to_group("opB", "G2");
        // A move edits the stored list and not the visible rows, so "ghost", which has no row,
        // keeps its place in G1. This differs from a reorder, which rewrites the list from the
        // rows.
        QCOMPARE(items(group(p, "D", "G1"), "operations").to_string_list(), (QStringList{"opA", "opC", "ghost"}));
        QCOMPARE(items(group(p, "D", "G2"), "operations").to_string_list(), (QStringList{"opX", "opB"}));
        QCOMPARE(row_texts(e.op_list), (QStringList{"A01", "A03"}));
        QCOMPARE(selected_id(e.op_list), QStringLiteral("opA"));
        // The view stays on the group the operation left, with a remaining operation selected, so
        // several operations can be moved one after the other.
        QCOMPARE(selected_id(e.group_list), QStringLiteral("G1"));
        QCOMPARE(link_ids(p, "D", "outbound", "t3"), QStringList{"opB"});
        // Onto its own group: nothing.
        const std::string before = dump(p);
        // The target already holds the operation, so nothing may be written: taking it out and
        // appending it again would change its position and mark the project. The mark count below
        // stays at the 1 of the first move.
        e._move_operation_to_group("opA", "G1");
        QCOMPARE(dump(p), before);
        QCOMPARE(w.modified_count, 1);
    }

    void deleting_an_operation_unlinks_it_in_this_diagram_only() {
        TovraxProject p = opfixture::make_project();
        // A placeholder column of the grid links it too.
        ObjectRef blank = make_object({{"train_id", "blank"},
                                       {"operations", make_array({"opA"})},
                                       {"to_be_saved", false}});
        object_or_null(p.diagram_timetable("R", "D"), "outbound_trains")->set("blank", blank);
        SpyWindow w;
        // The answer has to be in place before the button is clicked, because the window replies
        // to the question from this list while the click is still being handled.
        w.answers = {QMessageBox::Ok};
        VehicleOperationEditorDialog e(&w, p, "D");
        QCOMPARE(selected_id(e.op_list), QStringLiteral("opA"));
        e.delete_op_button->click();
        QCOMPARE(w.asked, QStringList{"運用の削除: A01 運用を削除しますか？"});
        // The report names the operation and the trains that lost links to it, nothing else.
        QCOMPARE(e.report.operations, (QSet<std::pair<QString, QString>>{{"D", "opA"}}));
        QVERIFY(e.report.trains.contains(EditorReport::train_key("R", "outbound", "t1")));
        QVERIFY(e.report.trains.contains(EditorReport::train_key("R", "inbound", "t4")));
        // Train t3 links opB only, so it lost nothing and must stay out of the report.
        QVERIFY(!e.report.trains.contains(EditorReport::train_key("R", "outbound", "t3")));
        QVERIFY(!op(p, "D", "opA"));
        QCOMPARE(items(group(p, "D", "G1"), "operations").to_string_list(), (QStringList{"opB", "opC", "ghost"}));
        QCOMPARE(link_ids(p, "D", "outbound", "t1"), QStringList());
        QCOMPARE(link_ids(p, "D", "outbound", "t2"), QStringList());
        // This train linked both opA and opX. Only the deleted id leaves its list.
        QCOMPARE(link_ids(p, "D", "inbound", "t4"), QStringList{"opX"});
        QCOMPARE(items(blank, "operations").size(), std::size_t(0));
        QCOMPARE(blank->get("to_be_saved"), Value(false));
        QCOMPARE(link_ids(p, "D2", "outbound", "t1"), QStringList{"opA"});
        QVERIFY(op(p, "D2", "opA"));
        // The train's own car count does not follow its operations; removing links leaves the
        // other train fields alone.
        QCOMPARE(integer(p.diagram_train("R", "D", "outbound", "t3"), "car_count"), 4);
        // The look-up is what a fresh build gives.
        const std::string lookup = to_json(p.operation_train_lookup, false);
        p._build_operation_train_lookup();
        QCOMPARE(to_json(p.operation_train_lookup, false), lookup);
        QVERIFY(!object_or_null(p.operation_train_lookup, "D")->contains("opA"));
        QCOMPARE(items(object_or_null(p.operation_train_lookup, "D2"), "opA").size(), std::size_t(1));
        QCOMPARE(w.modified_count, 1);
    }

    void the_selection_after_a_deletion_data() {
        QTest::addColumn<QString>("deleted");
        QTest::addColumn<QString>("selected_after");
        // The row above the deleted one is selected next, and for the first row the new first row.
        // With A, B, C: deleting B (row 1) selects A (row 0), deleting C (row 2) selects B (row
        // 1), and deleting A selects B, now row 0.
        QTest::newRow("middle") << "opB" << "opA";
        QTest::newRow("first") << "opA" << "opB";
        QTest::newRow("last") << "opC" << "opB";
    }
    void the_selection_after_a_deletion() {
        QFETCH(QString, deleted);
        TovraxProject p = opfixture::make_project();
        SpyWindow w;
        w.answers = {QMessageBox::Ok};
        VehicleOperationEditorDialog e(&w, p, "D");
        select_op(e, deleted);
        e.delete_op_button->click();
        QTEST(selected_id(e.op_list), "selected_after");
        QCOMPARE(e.op_list->count(), 2);
        QVERIFY(e.op_detail_container->isEnabled());
        // The form has to load the newly selected record. If it kept the deleted one's values, the
        // next edit would carry them on.
        QCOMPARE(e.op_number_edit->text(), text(op(p, "D", selected_id(e.op_list)), "operation_number"));
    }

    void deleting_the_only_operation_clears_the_form() {
        TovraxProject p = opfixture::make_project();
        SpyWindow w;
        w.answers = {QMessageBox::Ok};
        // G2 holds a single operation, opX, so the deletion leaves its list empty while the group
        // itself stays.
        VehicleOperationEditorDialog e(&w, p, "D", "G2");
        e.delete_op_button->click();
        QCOMPARE(e.op_list->count(), 0);
        QVERIFY(!e.op_detail_container->isEnabled());
        QCOMPARE(e.op_number_edit->text(), QString());
        // -1 is the unset value of the time boxes, so the cleared form reads as having no time
        // rather than midnight.
        QCOMPARE(e.start_hour_spin->value(), -1);
    }

    void cancel_changes_and_marks_nothing() {
        TovraxProject p = opfixture::make_project();
        const std::string before = dump(p);
        SpyWindow w;
        // One answer for each of the two questions, taken by the operation button and then the
        // group button.
        w.answers = {QMessageBox::Cancel, QMessageBox::Cancel};
        VehicleOperationEditorDialog e(&w, p, "D");
        e.delete_op_button->click();
        e.delete_group_button->click();
        QCOMPARE(w.asked.size(), 2);
        QCOMPARE(w.asked[1], QStringLiteral("運用グループの削除: 運用グループ 本線運用 を削除しますか？\n"
                                            "グループを削除すると、そこに含まれる運用も同時に削除されます。"));
        QCOMPARE(dump(p), before);
        QCOMPARE(w.modified_count, 0);
        // An empty report matters as well as unchanged data, since the report is what the window
        // is handed about deletions once the editor has run.
        QVERIFY(e.report.empty());
        QCOMPARE(e.op_list->count(), 3);
    }

    // One pass for the whole group gives what deleting each operation in turn gives.
    void deleting_a_group_equals_the_per_operation_loop() {
        TovraxProject p = opfixture::make_project();
        // Two projects from the same fixture start out equal: p goes through the dialog, q through
        // the data function, and their dumps must meet at the end.
        TovraxProject q = opfixture::make_project();
        SpyWindow w;
        w.answers = {QMessageBox::Ok};
        VehicleOperationEditorDialog e(&w, p, "D");
        e.delete_group_button->click();
        QVERIFY(!e.report.operations.isEmpty());
        QCOMPARE(row_texts(e.group_list), QStringList{"<b>12</b>"});
        QCOMPARE(selected_id(e.group_list), QStringLiteral("G2"));
        QCOMPARE(row_texts(e.op_list), QStringList{"X01"});

        // The ids are taken out as a list of strings first, so the loop does not walk the stored
        // list while each call shortens it. They include "ghost", which has no record; deleting
        // such an id must work as well.
        for (const QString& id : items(group(q, "D", "G1"), "operations").to_string_list())
            delete_operations_data(q, "D", {id});
        // delete_operations_data handles operations only, so the group's record and its entry in
        // the order list are removed by hand here. G1 is the first entry, hence begin().
        object_or_null(q.diagram("D"), "operation_groups")->erase("G1");
        array_or_null(q.diagram("D"), "operation_groups_order")->erase(
            array_or_null(q.diagram("D"), "operation_groups_order")->begin());
        QCOMPARE(dump(p), dump(q));
        QCOMPARE(link_ids(p, "D", "inbound", "t4"), QStringList{"opX"});

        // The last group goes: the placeholder.
        w.answers = {QMessageBox::Ok};
        e.delete_group_button->click();
        QCOMPARE(e.stacked_widget->currentIndex(), 1);
        QCOMPARE(e.group_list->count(), 0);
        QCOMPARE(w.modified_count, 2);
    }

    // Opened from a widget inside the window (the grid's view), edits still mark it.
    void a_child_widget_as_parent_marks_its_window() {
        TovraxProject p = opfixture::make_project();
        SpyWindow w;
        // The window owns the child through Qt's parent link, so it is not deleted here.
        auto* child = new QWidget(&w);
        VehicleOperationEditorDialog e(child, p, "D");
        // setText emits the change signal just as typing does, so the record and the row follow at
        // once. The mark then has to reach the window above the child that was given as parent.
        e.op_number_edit->setText("B01");
        QCOMPARE(text(op(p, "D", "opA"), "operation_number"), QStringLiteral("B01"));
        QCOMPARE(e.op_list->item(0)->text(), QStringLiteral("B01"));
        QCOMPARE(w.modified_count, 1);
    }

    // Without a window the real question box asks, and shows the name as typed.
    void the_questions_show_record_texts_as_plain_text() {
        TovraxProject p = opfixture::make_project();
        VehicleOperationEditorDialog e(nullptr, p, "D", "G2");
        Qt::TextFormat format = Qt::RichText;
        QString asked;
        // Armed before the click, which does not return until the box is closed. That is also why
        // the lambda can capture the local variables by reference.
        answer_modal<QMessageBox>([&](QMessageBox* box) {
            format = box->textFormat();
            asked = box->text();
            box->button(QMessageBox::Cancel)->click();
        });
        e.delete_group_button->click();
        // In rich or automatic format the group name "<b>12</b>" would be rendered as bold text,
        // and the question would no longer show the name the user typed.
        QCOMPARE(format, Qt::PlainText);
        QVERIFY(asked.startsWith(QStringLiteral("運用グループ <b>12</b> を削除しますか？")));
        QVERIFY(group(p, "D", "G2"));
    }

    // The editor's runner hands the window what the run deleted (nothing for a rename),
    // then rebuilds the page.
    void the_runner_reports_deletions_to_the_window() {
        TovraxProject p = opfixture::make_project();
        SpyWindow w;
        answer_modal<VehicleOperationEditorDialog>([](VehicleOperationEditorDialog* e) {
            e->op_number_edit->setText("B01");
            // Rejecting the dialog ends its event loop, so the runner can return and go on to its
            // follow-up work. The rename is already in the project by then, since edits are
            // written as they happen.
            e->reject();
        });
        run_vehicle_operation_editor(&w, p, "D", {}, {});
        // The window is called after a run without deletions too, with an empty report, so it has
        // to cope with one that names nothing.
        QCOMPARE(w.history_checks, 1);
        QVERIFY(w.last_report.empty());
        QCOMPARE(w.op_group_updates, 1);

        w.answers = {QMessageBox::Ok};
        answer_modal<VehicleOperationEditorDialog>([](VehicleOperationEditorDialog* e) {
            e->delete_op_button->click();
            e->reject();
        });
        // The second run starts with a new report: it names only opA. The counters of the window
        // add up over both runs.
        run_vehicle_operation_editor(&w, p, "D", {}, {});
        QCOMPARE(w.history_checks, 2);
        QCOMPARE(w.last_report.operations, (QSet<std::pair<QString, QString>>{{"D", "opA"}}));
        QCOMPARE(w.op_group_updates, 2);

        // An unknown diagram opens nothing.
        run_vehicle_operation_editor(&w, p, "nope", {}, {});
        // Still 2 from the runs before: with an unknown diagram the runner leaves before it opens
        // a dialog, so there is no modal to answer and no page to rebuild.
        QCOMPARE(w.op_group_updates, 2);
    }

    // ---- the form --------------------------------------------------------------

    void the_spin_boxes_show_and_read_the_unset_state() {
        OperationHourSpinBox hour;
        OperationMinuteSpinBox minute;
        hour.setValue(-1);
        minute.setValue(-1);
        QCOMPARE(hour.text(), QStringLiteral("--時"));
        QCOMPARE(minute.text(), QStringLiteral("--分"));
        // The minute box accepts 60 so that stepping past 59 can be seen and carried into the hour
        // by the dialog. On its own the box does not carry and shows 60 as 00.
        minute.setValue(60);
        QCOMPARE(minute.text(), QStringLiteral("00分"));
        minute.setValue(5);
        hour.setValue(7);
        QCOMPARE(minute.text(), QStringLiteral("05分"));
        QCOMPARE(hour.text(), QStringLiteral("7時"));
        // Writes into the inner line edit and lets the box parse it, as happens with typed text.
        // The dashes must read back as -1, otherwise leaving an unset box would change it; blanks
        // around the digits are accepted.
        hour.findChild<QLineEdit*>()->setText(QStringLiteral("--時"));
        hour.interpretText();
        QCOMPARE(hour.value(), -1);
        minute.findChild<QLineEdit*>()->setText(QStringLiteral(" 42分"));
        minute.interpretText();
        QCOMPARE(minute.value(), 42);
    }

    void loading_writes_nothing() {
        TovraxProject p = opfixture::make_project();
        const std::string before = dump(p);
        SpyWindow w;
        VehicleOperationEditorDialog e(&w, p, "D");
        QCOMPARE(e.start_hour_spin->text(), QStringLiteral("--時"));
        QCOMPARE(e.start_min_spin->text(), QStringLiteral("--分"));
        select_op(e, "opB");
        // Counts that are null or text show 0, a fraction its whole part; an unreadable
        // time is unset.
        QCOMPARE(e.op_car_count_spin->value(), 0);
        QCOMPARE(e.op_min_car_count_spin->value(), 0);
        QCOMPARE(e.op_max_car_count_spin->value(), 4);
        QCOMPARE(e.start_hour_spin->value(), -1);
        QCOMPARE(e.start_min_spin->value(), -1);
        // Hours run on past midnight: 25 is one o'clock on the following day and must not be
        // wrapped to 1.
        QCOMPARE(e.end_hour_spin->value(), 25);
        QCOMPARE(e.end_min_spin->text(), QStringLiteral("04分"));
        QCOMPARE(e.start_track_edit->text(), QStringLiteral("1"));
        QCOMPARE(e.op_note_edit->toPlainText(), QStringLiteral("メモ"));
        QCOMPARE(e.op_color_picker->get_color(), QStringLiteral("#ffffff"));
        select_op(e, "opC");
        QCOMPARE(e.op_min_car_count_spin->value(), 4);
        // Loading goes through boxes whose changes are normally written back. Without a guard,
        // null, text and fractional counts would be replaced by the numbers shown for them.
        QCOMPARE(dump(p), before);
        QCOMPARE(w.modified_count, 0);
    }

    // Each count field shows what the operations page reads from the same number, clamped
    // to the box; showing it writes nothing.
    void counts_show_the_whole_number_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("stored");  // the number as the file holds it
        QTest::addColumn<int>("shown");
        // Limits of the box are 0 and 999, so -3 shows 0 and 5000 shows 999. A number as large as
        // 1e10 is still clamped to 999, while 1e300 and 1e400 give 0, the same as a value that is
        // no number at all.
        const QList<std::pair<const char*, int>> cases = {
            {"6.0", 6},     {"4.5", 4},      {"-0.5", 0},   {"7", 7},     {"-3", 0},     {"5000", 999},
            {"1e10", 999},  {"1e300", 0},    {"1e400", 0},  {"\"6\"", 0}, {"true", 0},   {"null", 0},
        };
        // Each of the three count fields takes every case, 36 rows in all, so a field that reads
        // its number differently stands out by its row name.
        for (const QString& key : {keys::car_count, keys::min_car_count, keys::max_car_count})
            for (const auto& [stored, shown] : cases)
                QTest::addRow("%s %s", qPrintable(key), stored) << key << QString::fromUtf8(stored) << shown;
    }
    void counts_show_the_whole_number() {
        QFETCH(QString, key);
        QFETCH(QString, stored);
        QFETCH(int, shown);
        TovraxProject p = opfixture::make_project();
        // The text goes through the JSON parser, so 6.0 arrives as it would from a project file
        // and not as a C++ integer. It has to be set before the dialog is built.
        op(p, "D", "opB")->set(key, parse_json(stored.toStdString()));
        const std::string before = dump(p);
        SpyWindow w;
        VehicleOperationEditorDialog e(&w, p, "D");
        select_op(e, "opB");
        QSpinBox* spin = key == keys::car_count       ? e.op_car_count_spin
                         : key == keys::min_car_count ? e.op_min_car_count_spin
                                                      : e.op_max_car_count_spin;
        QCOMPARE(spin->value(), shown);
        QCOMPARE(dump(p), before);
        QCOMPARE(w.modified_count, 0);
    }

    void the_time_rules_data() {
        QTest::addColumn<bool>("entry");
        QTest::addColumn<QString>("before");  // stored time, empty for null
        QTest::addColumn<QString>("action");  // "hour+", "hour-", "min+", "min-" or "min=N"
        QTest::addColumn<int>("hour");
        QTest::addColumn<int>("minute");
        QTest::addColumn<QString>("stored");  // empty for null
        QTest::newRow("unset, hour up") << false << "" << "hour+" << 0 << 0 << "00:00:00";
        QTest::newRow("unset, minute up") << false << "" << "min+" << 0 << 0 << "00:00:00";
        // An unset hour counts as 0 when minutes are entered, and 60 minutes carry one hour: 0 + 1
        // gives 01:00.
        QTest::newRow("unset, minute 60 typed") << false << "" << "min=60" << 1 << 0 << "01:00:00";
        QTest::newRow("07:59, minute up") << false << "07:59:00" << "min+" << 8 << 0 << "08:00:00";
        QTest::newRow("08:00, minute down") << false << "08:00:00" << "min-" << 7 << 59 << "07:59:00";
        // Below midnight there is no earlier time, so the step leaves both boxes unset and stores
        // null. Taking the hour below 0 does the same, even with 30 minutes showing.
        QTest::newRow("00:00, minute down") << false << "00:00:00" << "min-" << -1 << -1 << "";
        QTest::newRow("00:30, hour down") << false << "00:30:00" << "hour-" << -1 << -1 << "";
        // 99 is the highest hour. The minutes still wrap to 0 but the carry is lost, so stepping
        // up from 99:59 gives 99:00.
        QTest::newRow("99:59, minute up") << false << "99:59:00" << "min+" << 99 << 0 << "99:00:00";
        QTest::newRow("entry 23:59, minute up") << true << "23:59:00" << "min+" << 24 << 0 << "24:00:00";
        QTest::newRow("entry 12:10, minute typed") << true << "12:10:00" << "min=35" << 12 << 35 << "12:35:00";
        QTest::newRow("entry unset, hour up") << true << "" << "hour+" << 0 << 0 << "00:00:00";
    }
    void the_time_rules() {
        QFETCH(bool, entry);
        QFETCH(QString, before);
        QFETCH(QString, action);
        const QString key = entry ? "end_time" : "start_time";
        TovraxProject p = opfixture::make_project();
        op(p, "D", "opA")->set(key, before.isEmpty() ? Value() : Value(before));
        SpyWindow w;
        VehicleOperationEditorDialog e(&w, p, "D");
        QSpinBox* hour = entry ? static_cast<QSpinBox*>(e.end_hour_spin) : e.start_hour_spin;
        QSpinBox* minute = entry ? static_cast<QSpinBox*>(e.end_min_spin) : e.start_min_spin;
        // The steps act like the arrow buttons. Everything else falls to the last branch, where
        // the text after the four characters "min=" is the value: "min=35" sets 35.
        if (action == "hour+")
            hour->stepUp();
        else if (action == "hour-")
            hour->stepDown();
        else if (action == "min+")
            minute->stepUp();
        else if (action == "min-")
            minute->stepDown();
        else
            minute->setValue(action.mid(4).toInt());
        QTEST(hour->value(), "hour");
        QTEST(minute->value(), "minute");
        QFETCH(QString, stored);
        QCOMPARE(op(p, "D", "opA")->get(key), stored.isEmpty() ? Value() : Value(stored));
        // A carry changes both boxes, yet the project is marked once: the second box is adjusted
        // without setting off a write of its own.
        QCOMPARE(w.modified_count, 1);
    }

    void the_counts_follow_the_car_count() {
        TovraxProject p = opfixture::make_project();
        SpyWindow w;
        VehicleOperationEditorDialog e(&w, p, "D");
        e._on_add_operation();
        const QString id = selected_id(e.op_list);
        // Taken once and read after each change; the dialog writes into this same record.
        ObjectRef rec = op(p, "D", id);
        // In a newly added operation the minimum and maximum follow the car count, and go on doing
        // so for the next value: 6 sets both to 6, then 8 sets both to 8.
        e.op_car_count_spin->setValue(6);
        QCOMPARE(integer(rec, "min_car_count"), 6);
        QCOMPARE(integer(rec, "max_car_count"), 6);
        e.op_car_count_spin->setValue(8);
        QCOMPARE(e.op_min_car_count_spin->value(), 8);
        QCOMPARE(integer(rec, "max_car_count"), 8);
        // Setting the maximum by hand ends its following. With the count then at 4 the minimum
        // still goes to 4, but the maximum stays at 10.
        e.op_max_car_count_spin->setValue(10);
        e.op_car_count_spin->setValue(4);
        QCOMPARE(integer(rec, "car_count"), 4);
        QCOMPARE(integer(rec, "min_car_count"), 4);
        QCOMPARE(integer(rec, "max_car_count"), 10);
        QCOMPARE(e.op_max_car_count_spin->value(), 10);

        // Another operation and back: a non-zero count no longer follows, a zero does.
        e.op_max_car_count_spin->setValue(0);
        select_op(e, "opA");
        select_op(e, id);
        // Reloading the record decides afresh which fields follow. The minimum holds 4, so it now
        // counts as chosen and stays; the maximum holds 0, so it follows to 5.
        e.op_car_count_spin->setValue(5);
        QCOMPARE(integer(rec, "min_car_count"), 4);
        QCOMPARE(integer(rec, "max_car_count"), 5);
        // The flag is up only while the dialog itself changes the other two boxes. Left set, it
        // would make later edits by the user look like part of that update.
        QVERIFY(!e._is_syncing_car_counts);
    }

    void tracks_store_null_when_emptied() {
        TovraxProject p = opfixture::make_project();
        SpyWindow w;
        VehicleOperationEditorDialog e(&w, p, "D");
        select_op(e, "opB");
        e.start_track_edit->clear();
        // The key must still be there with a null value; find is used so that an erased key is not
        // taken for an emptied one. Only an empty text becomes null: the two blanks entered next
        // are stored as typed.
        QVERIFY(op(p, "D", "opB")->find("start_track")->is_null());
        e.end_track_edit->setText("  ");
        QCOMPARE(op(p, "D", "opB")->get("end_track"), Value("  "));
        e.start_location_edit->setText("<i>車庫</i>");
        QCOMPARE(text(op(p, "D", "opB"), "start_location"), QStringLiteral("<i>車庫</i>"));
        e.op_note_edit->setPlainText("a\nb");
        QCOMPARE(text(op(p, "D", "opB"), "note"), QStringLiteral("a\nb"));
    }

    void the_fill_buttons_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("first");
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("location");
        // A01 runs 101 (06:05:30 from 甲野), 103 (a bare id; first stop without times,
        // 08:10 to 08:50) and inbound 102 (07:10 to 07:50 at 甲野).
        QTest::addColumn<bool>("only_bare_link");
        // The times in the form have no seconds, so 06:05:30 is cut to 06:05:00 and not rounded.
        QTest::newRow("first train, seconds dropped") << "opA" << true << "06:05:00" << "甲野" << false;
        QTest::newRow("last train") << "opA" << false << "08:50:00" << "丙" << false;
        QTest::newRow("first stop without times, bare id") << "opA" << true << "08:10:00" << "甲野" << true;
        // Nothing links opC, so the button has no time to offer and must leave the record, the
        // look-up and the mark count alone.
        QTest::newRow("no train") << "opC" << true << "" << "" << false;
    }
    void the_fill_buttons() {
        QFETCH(QString, operation);
        QFETCH(bool, first);
        QFETCH(bool, only_bare_link);
        TovraxProject p = opfixture::make_project();
        if (only_bare_link) {
            // Only 103 is left, linked by a bare id.
            p.diagram_train("R", "D", "outbound", "t1")->set("operations", make_array());
            p.diagram_train("R", "D", "inbound", "t4")->set("operations", make_array());
        }
        SpyWindow w;
        VehicleOperationEditorDialog e(&w, p, "D");
        select_op(e, operation);
        ObjectRef rec = op(p, "D", operation);
        const std::string before = dump(p);
        (first ? e.btn_use_first_train : e.btn_use_last_train)->click();
        QFETCH(QString, time);
        QFETCH(QString, location);
        if (time.isEmpty()) {
            // Returns here because the checks below expect a time to have been written.
            QCOMPARE(dump(p), before);
            QCOMPARE(w.modified_count, 0);
            return;
        }
        QCOMPARE(rec->get(first ? "start_time" : "end_time"), Value(time));
        QCOMPARE(text(rec, first ? "start_location" : "end_location"), location);
        // The button also replaces the track, with null, so a track entered for an earlier place
        // does not stay behind with the new one.
        QVERIFY(rec->get(first ? "start_track" : "end_track").is_null());
        // The boxes have to show the filled time as well, or the next edit in them would start
        // from the old one. The values 6 and 05 belong to train 101, so the other rows skip this.
        if (first && !only_bare_link) {
            QCOMPARE(e.start_hour_spin->text(), QStringLiteral("6時"));
            QCOMPARE(e.start_min_spin->text(), QStringLiteral("05分"));
        }
        // Again: the same time is written once more and marks the project.
        const int marks = w.modified_count;
        (first ? e.btn_use_first_train : e.btn_use_last_train)->click();
        QVERIFY(w.modified_count > marks);
    }

    void the_trains_of_an_operation() {
        TovraxProject p = opfixture::make_project();
        // 103's first stop carries no times: its time comes from further on, its place
        // from the first stop. A stop station unknown to the look-up gives no place.
        QList<OperationTrainInfo> trains = operation_trains_info(p, "D", "opA");
        QCOMPARE(trains.size(), 3);
        // The list is not in order of time: t4 leaves at 07:10 and stands before t1, which leaves
        // at 06:05:30. Code that wants the first or last train has to compare the times instead of
        // taking an end of the list.
        QCOMPARE(trains[0].train_id, QStringLiteral("t4"));
        QCOMPARE(trains[1].train_id, QStringLiteral("t1"));
        QCOMPARE(trains[2].first_dep_str, QStringLiteral("08:10:00"));
        QCOMPARE(trains[2].first_station_id, QStringLiteral("s1"));
        // The seconds are kept here, 21600 + 300 + 30 = 21930, and are dropped only when a fill
        // button writes the time.
        QCOMPARE(*trains[1].first_dep_sec, 6 * 3600 + 5 * 60 + 30);
        // Removes the station behind the stop entry "E1", which leaves train t1 with a time but no
        // place. The fill button still writes the time, and the location becomes empty.
        p.station_entry_to_station_id->erase("E1");
        trains = operation_trains_info(p, "D", "opA");
        QCOMPARE(trains[1].first_station_id, QString());
        SpyWindow w;
        VehicleOperationEditorDialog e(&w, p, "D");
        e.btn_use_first_train->click();
        QCOMPARE(op(p, "D", "opA")->get("start_time"), Value("06:05:00"));
        QCOMPARE(text(op(p, "D", "opA"), "start_location"), QString());
        QVERIFY(operation_trains_info(p, "D", "opC").isEmpty());
    }

    void time_texts_data() {
        QTest::addColumn<QString>("time");
        QTest::addColumn<int>("seconds");  // -1: none
        QTest::addColumn<int>("hour");
        QTest::addColumn<int>("minute");
        QTest::newRow("full") << "06:05:30" << 21930 << 6 << 5;
        QTest::newRow("past midnight") << "25:04:00" << 90240 << 25 << 4;
        // The two readers differ here: as seconds, "10" is ten full hours, 36000, while for the
        // form the hour is 10 and the minute stays unset. With a minute part that is no number,
        // both refuse the whole text.
        QTest::newRow("hours only") << "10" << 36000 << 10 << -1;
        QTest::newRow("no minutes") << "10:xx" << -1 << -1 << -1;
        QTest::newRow("empty") << "" << -1 << -1 << -1;
    }
    void time_texts() {
        QFETCH(QString, time);
        QFETCH(int, seconds);
        // The function gives no value for an unreadable text; -1 stands in for that in the table,
        // as no valid time is negative.
        QCOMPARE(operation_time_to_seconds(time).value_or(-1), seconds);
        const auto [h, m] = parse_operation_time(Value(time));
        QTEST(h, "hour");
        QTEST(m, "minute");
        // Only text counts as a time. A plain number stored in its place reads as unset, not as 12
        // o'clock.
        QCOMPARE(parse_operation_time(Value(12)), std::make_pair(-1, -1));
    }
};

QTEST_MAIN(TestOperationEditor)
#include "tst_operation_editor.moc"
