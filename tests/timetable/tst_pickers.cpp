// The grid's choosers on their own and through the delegate's hooks: what they list,
// what they hand back, what the diagram chooser writes and records, and that Escape or a
// press outside changes nothing.

#include "timetable/pickers_fixture.h"

#include "common/gui_utils.h"
#include "timetable/dialogs/pickers.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>

using namespace tovrax;
using fixture::answer_modal;
using fixture::Builder;
using fixture::Grid;
using fixture::stop;

namespace {

// The table most pickers here are opened on. W is also the diagram shown in the grid, whose box
// the diagram chooser keeps checked.
const QString W = QStringLiteral("weekday");
const QString LONG = QStringLiteral("long");
const QString OUT = QStringLiteral("outbound");

// T3 "1234M" (快速 TT1) first departs 中央 at 10:00, T4 "<b>x</b>" (TT2, whose colour is
// unreadable) 北駅 at 09:59, T5 only arrives. T1 departs 08:01, T2 09:00.
TovraxProject picker_project() {
    // T1 and T2 come with the Builder. The trains added here sit around the 10:00:00 limit: one
    // exactly on it, one a minute before, one without a departure.
    Builder b;
    // Index 1 is TT2, the type of T4. The value is no colour, and the row text test expects the
    // fallback colour in its place.
    items(b.entities(), "train_types")[1].as_object()->set("main_color", "expression(alert(1))");
    // The last two arguments of stop are arrival and departure. T4's first stop has no times at
    // all, so its departure has to be found at the second stop, not simply read from the first.
    b.train("T3", "1234M", make_array({stop("A", 2, Value(), "10:00:00")}), "TT1")
        .train("T4", "<b>x</b>", make_array({stop("A", 0, Value(), Value()), stop("A", 1, "09:58:00", "09:59:00")}),
               "TT2")
        .train("T5", "arr", make_array({stop("A", 3, "11:00:00", Value())}));
    return b.build();
}

// The search hides rows instead of removing them, so the list keeps its length and order;
// visible_only leaves the hidden ones out. The train id is kept under Qt::UserRole, apart from the
// HTML that is shown.
QStringList ids(const QListWidget* list, bool visible_only = false) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        if (!visible_only || !list->item(i)->isHidden())
            out << list->item(i)->data(Qt::UserRole).toString();
    return out;
}

// Renders the HTML as a label would and gives back the visible characters. An escaped tag comes
// out as text, while one that was not escaped would vanish, so comparing the result shows whether
// a value was escaped.
QString plain(const QString& html) {
    QTextDocument doc;
    doc.setHtml(html);
    return doc.toPlainText();
}

// visualItemRect is in viewport coordinates, so the click has to go to the viewport and not to the
// list. The row must be scrolled into view.
void click_row(QListWidget* list, int row) {
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
}

// Gives nullptr for a diagram without a box. The tests use the result at once, so they may only
// ask for diagrams that the chooser lists.
QCheckBox* box_of(DiagramPicker& picker, const QString& diagram) {
    for (const auto& [id, box] : picker.check_boxes)
        if (id == diagram)
            return box;
    return nullptr;
}

// The train's own list of diagrams, kept on its master record. The chooser has to keep it in step
// with the tables that order_of reads.
QStringList diagram_ids(const TovraxProject& p, const QString& train) {
    return items(p.master_train(LONG, OUT, train), "_diagram_ids").to_string_list();
}

QStringList order_of(const TovraxProject& p, const QString& diagram) {
    return items(p.diagram_timetable(LONG, diagram), "outbound_trains_order").to_string_list();
}

// The whole project as text: the file form, the runtime keys of the route and the look-up.
QString project_state(const TovraxProject& p) {
    // Runtime keys and look-up are included because they are not in the file form: a stale
    // _preceding_trains entry or look-up entry would otherwise go unnoticed by a before and after
    // comparison.
    return QString::fromStdString(to_json(Value(p.to_dict()), false)) + fixture::snapshot(p.route(LONG)) +
           fixture::lookup_entries(p).join(',');
}

// A press on a popup outside its rectangle, as Qt delivers a click elsewhere.
void press_outside(QWidget* popup) {
    // Left of and above the popup's corner, so outside whatever size it has. The function takes
    // just the widget, which lets answer_modal use it directly.
    const QPoint local(-20, -20);
    QMouseEvent press(QEvent::MouseButtonPress, local, popup->mapToGlobal(local), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(popup, &press);
}

}  // namespace

// The choosers are first driven directly, by clicks and typed text, and then through the
// delegate's hooks. Each test has its own project, so a picker that writes to it affects no other
// test.
class TestPickers : public QObject {
    Q_OBJECT

private slots:
    // ---- TrainPicker ------------------------------------------------------------------

    void train_picker_lists_saved_trains_from_the_limit_on() {
        Grid grid;
        grid.project = picker_project();
        grid.show();  // adds placeholder columns, which are never listed
        // After the direction come the ids to leave out, the current train and the time limit.
        // Here T2 is left out and nothing is current, so no row is selected.
        TrainPicker all(nullptr, grid.project, W, LONG, OUT, {"T2"}, std::nullopt, std::nullopt);
        QCOMPARE(ids(all.list_widget), (QStringList{"T1", "T3", "T4", "T5"}));
        QCOMPARE(all.size(), QSize(300, 220));
        QVERIFY(!all.info_label);
        QVERIFY(!all.list_widget->currentItem());

        // 10:00:00 is listed, 09:59:00 is not, a train that only arrives is.
        TrainPicker limited(nullptr, grid.project, W, LONG, OUT, {}, QStringLiteral("T3"), QStringLiteral("10:00:00"));
        QCOMPARE(ids(limited.list_widget), (QStringList{"T3", "T5"}));
        // 20 pixels more than without a limit, which makes room for the line of explanation.
        QCOMPARE(limited.height(), 240);
        QCOMPARE(limited.info_label->text(), QStringLiteral("始発時刻がもとの列車の終着時刻より早い列車は表示されません"));
        QCOMPARE(limited.list_widget->currentItem()->data(Qt::UserRole).toString(), QStringLiteral("T3"));

        // Another table, an unknown route or diagram: nothing to list.
        TrainPicker empty(nullptr, grid.project, QStringLiteral("nope"), LONG, OUT, {}, std::nullopt, std::nullopt);
        QCOMPARE(empty.list_widget->count(), 0);
    }

    void train_picker_rows_show_record_texts_literally() {
        TovraxProject p = picker_project();
        const QString t3 = train_picker_row_text(p, p.master_train(LONG, OUT, "T3"));
        // The time is shown without its seconds: 10:00:00 becomes 10:00.
        QCOMPARE(plain(t3), QStringLiteral("1234M 普 (中央 10:00発)"));
        QVERIFY(t3.contains(QStringLiteral("color:#cc3333")));
        // Markup in a number stays text; a colour QColor cannot read falls back.
        const QString t4 = train_picker_row_text(p, p.master_train(LONG, OUT, "T4"));
        QCOMPARE(plain(t4), QStringLiteral("<b>x</b> 快速 (北駅 09:59発)"));
        QVERIFY(t4.contains(QStringLiteral("color:#333333")));
        QVERIFY(!t4.contains(QStringLiteral("expression")));
        // No departure, no type, no number.
        ObjectRef bare = make_object({{"train_number", ""}, {"train_type_id", "missing"}, {"stops", make_array()}});
        QCOMPARE(plain(train_picker_row_text(p, bare)), QStringLiteral("(番号なし) "));
    }

    void train_picker_search_filters_rows() {
        TovraxProject p = picker_project();
        TrainPicker picker(nullptr, p, W, LONG, OUT, {}, std::nullopt, std::nullopt);
        // The typed letter is lower case and the number is 1234M, so the search ignores case.
        picker.search_edit->setText(QStringLiteral("m"));
        QCOMPARE(ids(picker.list_widget, true), (QStringList{"T3"}));
        picker.search_edit->setText(QStringLiteral("中央"));                  // where T3 starts
        QCOMPARE(ids(picker.list_widget, true), (QStringList{"T3"}));
        // Matches the number as the user sees it. The rows are HTML underneath, and a search in
        // that would also hit markup or miss the escaped character.
        picker.search_edit->setText(QStringLiteral("<b"));
        QCOMPARE(ids(picker.list_widget, true), (QStringList{"T4"}));
        // An empty field hides nothing: the visible rows are all rows again, in the same order.
        picker.search_edit->clear();
        QCOMPARE(ids(picker.list_widget, true), ids(picker.list_widget));
    }

    // With the list scrolled down (as it opens at a current train far down), the filter
    // brings its first match into view, also when that stands above the old position.
    void train_picker_filter_shows_its_first_match() {
        Builder b;
        // Numbers run from 500 (N0) to 539 (N39), except for N3 with 276M and N37 with 1276M.
        // "276" therefore has one match near the top and one near the bottom.
        for (int i = 0; i < 40; ++i) {
            const QString number = i == 3 ? QStringLiteral("276M") : i == 37 ? QStringLiteral("1276M") : QString::number(500 + i);
            b.train(QStringLiteral("N%1").arg(i), number, make_array({stop("A", 0, Value(), "06:00:00")}));
        }
        TovraxProject p = b.build();
        // N39 is the last row, so the list opens scrolled down.
        TrainPicker picker(nullptr, p, W, LONG, OUT, {}, QStringLiteral("N39"), std::nullopt);
        picker.show();
        // Row positions and scrolling are only meaningful once the window has been laid out, so
        // the test waits until it is on the screen.
        QVERIFY(QTest::qWaitForWindowExposed(&picker));
        QListWidget* list = picker.list_widget;
        QVERIFY(list->viewport()->rect().intersects(list->visualItemRect(list->currentItem())));

        // Typed text and the first train it shows.
        const QList<std::pair<QString, QString>> cases{{"5", "N0"}, {"276", "N3"}, {"2", "N2"}, {"3", "T2"}};
        for (const auto& [typed, first_id] : cases) {
            picker.search_edit->clear();
            // Scrolls down again before each case. If the list were already at the top, the first
            // match would be in view without any help from the filter.
            list->scrollToBottom();
            picker.search_edit->setText(typed);
            QCOMPARE(ids(list, true).front(), first_id);
            QListWidgetItem* first = nullptr;
            for (int i = 0; i < list->count() && !first; ++i)
                if (!list->item(i)->isHidden())
                    first = list->item(i);
            const QRect shown = list->visualItemRect(first);
            // The whole row has to be inside the viewport; one cut off at either edge does not
            // count as shown.
            QVERIFY2(shown.top() >= 0 && shown.bottom() < list->viewport()->height(), qPrintable(typed));
        }
    }

    void train_picker_click_chooses_and_focus_starts_in_the_field() {
        TovraxProject p = picker_project();
        // The parent is the button that opens the picker. The picker takes its width, 260, in
        // place of the 300 it has without a parent.
        QWidget button;
        button.resize(260, 30);
        TrainPicker picker(&button, p, W, LONG, OUT, {}, std::nullopt, std::nullopt);
        QCOMPARE(picker.width(), 260);
        QVERIFY(!picker.selected_train_id);
        bool focused = false;
        answer_modal([&](QWidget*) {
            // Focus can only be read while the picker is open, so it is noted here and checked
            // after exec() has returned.
            focused = QApplication::focusWidget() == picker.search_edit;
            // Rows 0 and 1 are T1 and T2, so row 2 is T3. The single click both chooses the train
            // and closes the picker.
            click_row(picker.list_widget, 2);
        });
        QCOMPARE(picker.exec(), int(QDialog::Accepted));
        QVERIFY(focused);
        QCOMPARE(picker.selected_train_id, std::optional<QString>(QStringLiteral("T3")));
    }

    // ---- DiagramPicker ----------------------------------------------------------------

    void diagram_picker_gives_every_train_the_checked_set() {
        Builder b;
        // Each diagram tests one thing: an ampersand in the name, a missing name with an
        // unreadable colour, and a table that lacks the direction.
        b.diagram("holiday", "休&日", "#ffeeee").diagram("sunday", Value(), "bogus").diagram("special", "特", Value(), false);
        b.table("special")->set("inbound_trains", make_array());  // a table without the direction
        // The three trains start with different sets: T3 has holiday, T4 only weekday, T5 sunday.
        // After OK all of them must have the same set.
        b.train("T3", "3", make_array(), Value(), {W, "holiday"})
            .train("T4", "4", make_array(), Value(), {W})
            .train("T5", "5", make_array(), Value(), {W, "sunday"});
        Grid grid;
        grid.project = b.build();
        grid.show();
        // Taken before the chooser opens, to show later that checking the box of this diagram
        // wrote nothing into its table.
        const QString special_before = fixture::snapshot(grid.project.diagram_timetable(LONG, "special"));

        DiagramPicker picker(&grid.view, grid.project, QStringList{"T3", "T4", "T5"}, W, LONG, OUT);
        QCOMPARE(picker.windowTitle(), QStringLiteral("運転ダイヤの選択"));
        QCOMPARE(picker.size(), QSize(320, 480));
        QCOMPARE(picker.check_boxes.size(), std::size_t(4));
        // The diagram being edited is checked and locked, so a train cannot be taken out of the
        // table it is shown in.
        QVERIFY(box_of(picker, W)->isChecked() && !box_of(picker, W)->isEnabled());
        QVERIFY(box_of(picker, "holiday")->isChecked());  // the first train's states
        // T5 runs on sunday, but the first train, T3, does not, and its state counts. OK will
        // therefore take T5 out of sunday.
        QVERIFY(!box_of(picker, "sunday")->isChecked());
        // A single & in the text of a check box marks a shortcut key and is not drawn, so the one
        // in the name has to be doubled.
        QCOMPARE(box_of(picker, "holiday")->text(), QStringLiteral("休&&日"));
        // Without a name the id is shown.
        QCOMPARE(box_of(picker, "sunday")->text(), QStringLiteral("sunday"));
        QVERIFY(box_of(picker, "holiday")->styleSheet().contains(QStringLiteral("#ffeeee")));
        QVERIFY(box_of(picker, "sunday")->styleSheet().contains(QStringLiteral("#ffffff")));
        QVERIFY(!box_of(picker, "sunday")->styleSheet().contains(QStringLiteral("bogus")));
        // The box can be checked, but its table has no outbound list to put a train in. The checks
        // below expect the diagram to be skipped, in the table and in the trains' own lists.
        box_of(picker, "special")->setChecked(true);

        QSignalSpy changed(&grid.model, &QAbstractItemModel::dataChanged);
        picker.ok_button->click();
        QCOMPARE(picker.result(), int(QDialog::Accepted));
        for (const QString train : {"T3", "T4", "T5"})
            QCOMPARE(diagram_ids(grid.project, train), (QStringList{W, "holiday"}));
        // T3 was there before; T4 and T5 follow in the order in which they were handed to the
        // picker.
        QCOMPARE(order_of(grid.project, "holiday"), (QStringList{"T3", "T4", "T5"}));
        QCOMPARE(order_of(grid.project, "sunday"), QStringList());
        QCOMPARE(fixture::snapshot(grid.project.diagram_timetable(LONG, "special")), special_before);
        QCOMPARE(grid.history.undo_steps().size(), std::size_t(1));
        // All changes go into one step, so one undo takes back the whole OK. T3 already had the
        // wanted set and adds no event.
        QCOMPARE(grid.history.undo_steps().back()->size(), std::size_t(3));  // T4 and T5 added, T5 removed
        // One refresh for the three changes, and its invalid index ties it to no single cell.
        QCOMPARE(changed.size(), 1);
        QVERIFY(!changed.front().at(0).toModelIndex().isValid());

        // "全て選択" checks what can change; "キャンセル" changes nothing.
        DiagramPicker again(&grid.view, grid.project, QStringLiteral("T4"), W, LONG, OUT);
        again.select_all_button->click();
        for (const auto& [id, box] : again.check_boxes)
            QVERIFY(box->isChecked());
        again.cancel_button->click();
        QCOMPARE(again.result(), int(QDialog::Rejected));
        QCOMPARE(diagram_ids(grid.project, "T4"), (QStringList{W, "holiday"}));
    }

    void diagram_picker_unchanged_and_placeholders() {
        Grid grid;
        grid.show();
        QSignalSpy changed(&grid.model, &QAbstractItemModel::dataChanged);
        // OK on an unchanged selection closes the picker normally, but writes nothing, records
        // nothing and does not redraw.
        DiagramPicker real(&grid.view, grid.project, QStringLiteral("T1"), W, LONG, OUT);
        real.ok_button->click();
        QCOMPARE(real.result(), int(QDialog::Accepted));
        QCOMPARE(changed.size(), 0);
        QVERIFY(grid.history.undo_steps().empty());

        // Columns 2 and 3 are blank: OK on column 3 saves it, column 2 stays blank.
        const QString left = grid.model.train_ids->at(2).as_string();
        const QString blank = grid.model.train_ids->at(3).as_string();
        DiagramPicker placeholder(&grid.view, grid.project, blank, W, LONG, OUT);
        // Nothing was checked or unchecked, so there is no step. OK alone still turns the blank
        // into a train to be saved, and the grid is told once.
        placeholder.ok_button->click();
        QVERIFY(boolean(grid.d_train(blank), "to_be_saved"));
        QVERIFY(!boolean(grid.d_train(left), "to_be_saved"));
        QVERIFY(grid.history.undo_steps().empty());
        QCOMPARE(changed.size(), 1);
    }

    void diagram_picker_inserts_before_the_first_placeholder() {
        Builder b;
        b.diagram("holiday", "休日").diagram("sunday", "日曜");
        b.train("T3", "3", make_array(), Value(), {W, "holiday"}).train("T5", "5", make_array(), Value(), {W, "sunday"});
        Grid grid;
        grid.project = b.build();
        // The blanks are added when a table is loaded into the model, so holiday has to be loaded
        // once before it has a first placeholder to insert in front of.
        grid.model.update_data(LONG, "holiday", OUT);  // holiday: T3, then twenty blanks
        grid.show();
        const QStringList holiday_before = order_of(grid.project, "holiday");
        // T1 and T2 are in neither diagram, so OK has to add both trains to both.
        DiagramPicker picker(&grid.view, grid.project, QStringList{"T1", "T2"}, W, LONG, OUT);
        box_of(picker, "holiday")->setChecked(true);
        box_of(picker, "sunday")->setChecked(true);
        picker.ok_button->click();
        QStringList holiday = order_of(grid.project, "holiday");
        QCOMPARE(holiday.mid(0, 3), (QStringList{"T3", "T1", "T2"}));
        // Leaving out the three real trains now and the one before gives the same rest: the blanks
        // were pushed back as a block, none used up or reordered.
        QCOMPARE(holiday.mid(3), holiday_before.mid(1));
        QCOMPARE(order_of(grid.project, "sunday"), (QStringList{"T5", "T1", "T2"}));  // no blanks: at the end
        const ObjectRef added = grid.project.diagram_train(LONG, "holiday", OUT, "T1");
        // A train added to a diagram starts with an empty record there. Operations, car count,
        // destination and following trains belong to the diagram and are not taken over from
        // weekday; to_be_saved is true, so it is no placeholder.
        QCOMPARE(fixture::snapshot(added),
                 QStringLiteral("{\"train_id\":\"T1\",\"operations\":[],\"car_count\":null,\"destination\":null,"
                                "\"subsequent_trains\":[],\"to_be_saved\":true}"));
        QCOMPARE(diagram_ids(grid.project, "T1"), (QStringList{W, "holiday", "sunday"}));

        // The recorded positions give the same orders back after undo and redo.
        QVERIFY(grid.history.undo(grid.project));
        // Undo has to put the blanks back where they were as well, so the full order is compared
        // and not just its first entries.
        QCOMPARE(order_of(grid.project, "holiday"), holiday_before);
        QVERIFY(grid.history.redo(grid.project));
        QCOMPARE(order_of(grid.project, "holiday"), holiday);
    }

    void diagram_picker_unchecking_removes_record_links_and_lookup() {
        // T3 runs weekday and holiday; its holiday record has operation OPH and follows on
        // into T5 and T4, its weekday record into T5 only.
        Builder b;
        b.diagram("holiday", "休日");
        // Index 1 is holiday, added after the Builder's weekday. Only this diagram gets OPH, so
        // the look-up entry exists only as long as T3 runs on holiday.
        items(b.entities(), "diagrams")[1].as_object()->set(
            "operations", make_object({{"OPH", make_object({{"operation_number", "H1"}, {"temporary_stabling_events", make_array()}})}}));
        b.train("T3", "3", make_array(), Value(), {W, "holiday"}).train("T4", "4", make_array()).train("T5", "5", make_array());
        // Finds T3's record in the table of the given diagram. What it returns is the record
        // itself, so the set calls below change the Builder's data. They come before build(), so
        // that the project already starts out with the links.
        auto record = [&](const QString& diagram) {
            for (const Value& v : items(b.table(diagram), "outbound_trains"))
                if (text(v.as_object(), "train_id") == "T3")
                    return v.as_object();
            return ObjectRef();
        };
        record("holiday")->set("operations", make_array({fixture::operation_link("OPH")}));
        record("holiday")->set("subsequent_trains", make_array({fixture::link("T5"), fixture::link("T4")}));
        record(W)->set("subsequent_trains", make_array({fixture::link("T5")}));
        Grid grid;
        grid.project = b.build();
        grid.show();
        // _preceding_trains is the reverse of subsequent_trains, kept on the master record of the
        // train that follows.
        auto preceded_by_t3 = [&](const QString& train) {
            for (const Value& v : items(grid.master(train), "_preceding_trains"))
                if (text(v.as_object(), "train_id") == "T3")
                    return true;
            return false;
        };
        // Confirms the starting point. Without the links and the look-up entry being there first,
        // finding them gone later would prove nothing.
        QVERIFY(preceded_by_t3("T4") && preceded_by_t3("T5"));
        QVERIFY(fixture::lookup_entries(grid.project).contains("holiday/OPH/long/outbound/T3"));
        const QString before = project_state(grid.project);

        DiagramPicker picker(&grid.view, grid.project, QStringLiteral("T3"), W, LONG, OUT);
        QVERIFY(box_of(picker, "holiday")->isChecked());
        box_of(picker, "holiday")->setChecked(false);
        picker.ok_button->click();
        QVERIFY(!grid.project.diagram_train(LONG, "holiday", OUT, "T3"));
        QVERIFY(!order_of(grid.project, "holiday").contains("T3"));
        QCOMPARE(diagram_ids(grid.project, "T3"), QStringList{W});
        QVERIFY(!fixture::lookup_entries(grid.project).contains("holiday/OPH/long/outbound/T3"));
        // T4 was named only by the holiday record, so its back link goes with that record. T5 was
        // named by both and may lose only one of the two reasons.
        QVERIFY(!preceded_by_t3("T4"));
        QVERIFY(preceded_by_t3("T5"));  // the weekday record still names it
        const QString after = project_state(grid.project);

        // Undo gives the project back as it was, as often as it is asked to.
        QVERIFY(grid.history.undo(grid.project));
        QCOMPARE(project_state(grid.project), before);
        // Changes the record that undo has put back, to see whether the history shares it with the
        // project. If it did, the 9 would turn up again after the next redo and undo, and the
        // comparison with the first state would fail.
        grid.project.diagram_train(LONG, "holiday", OUT, "T3")->set("car_count", 9);
        QVERIFY(grid.history.redo(grid.project));
        QCOMPARE(project_state(grid.project), after);
        QVERIFY(grid.history.undo(grid.project));
        QCOMPARE(project_state(grid.project), before);
    }

    void diagram_picker_skips_what_is_missing() {
        Grid grid;
        grid.show();
        const QString before = project_state(grid.project);
        DiagramPicker unknown(&grid.view, grid.project, QStringList{"nobody"}, W, LONG, OUT);
        // The id belongs to no train, so OK finds nothing to change. The route is missing in the
        // second picker; it must still open, close as accepted and leave the project as it was.
        unknown.ok_button->click();
        DiagramPicker no_route(&grid.view, grid.project, QStringList{"T1"}, W, QStringLiteral("gone"), OUT);
        no_route.ok_button->click();
        QCOMPARE(no_route.result(), int(QDialog::Accepted));
        QCOMPARE(project_state(grid.project), before);
        QVERIFY(grid.history.undo_steps().empty());
    }

    // ---- TrainTypePicker, TrackPicker, NotePopup ----------------------------------------

    void train_type_picker_rows_and_height_data() {
        QTest::addColumn<int>("types");
        QTest::addColumn<int>("height");
        QTest::newRow("none") << 0 << 34;
        QTest::newRow("three") << 3 << 130;
        QTest::newRow("twelve, capped") << 12 << 400;
    }
    void train_type_picker_rows_and_height() {
        QFETCH(int, types);
        QFETCH(int, height);
        TovraxProject p;
        for (int i = 0; i < types; ++i) {
            const QString id = QStringLiteral("TT%1").arg(i);
            p.train_types->set(id, make_object({{"train_type_id", id}, {"train_type_name", id}}));
            // The picker goes by the order list, so each type has to be entered there as well as
            // in the table of records.
            p.train_types_order->push_back(id);
        }
        TrainTypePicker picker(nullptr, p, std::nullopt);
        QCOMPARE(picker.list_widget->count(), types + 1);
        QCOMPARE(picker.size(), QSize(200, height));
        // With no current type the first row, "設定しない", is the current one.
        QCOMPARE(picker.list_widget->currentRow(), 0);
        // Shown so that the row is laid out; the heights above hold only if a row really takes up
        // 32 pixels.
        picker.show();
        QCOMPARE(picker.list_widget->visualItemRect(picker.list_widget->item(0)).height(), 32);
        picker.close();
    }

    void train_type_picker_texts_colours_and_current() {
        TovraxProject p;
        p.train_types->set("A", make_object({{"train_type_name", "<img src=x>"},
                                             {"train_name", "a&b"},
                                             {"main_color", "#00ff00"},
                                             {"background_color", "#102030"}}));
        // Both colours are unreadable here. The main colour starts with a valid name but goes on
        // with more style text, so it has to be judged as a whole and dropped as a whole.
        p.train_types->set("B", make_object({{"train_type_name", "回送"},
                                             {"train_name", ""},
                                             {"main_color", "red;background:url(x)"},
                                             {"background_color", "nope"}}));
        p.train_types_order->push_back("A");
        p.train_types_order->push_back("B");
        p.train_types_order->push_back("C");  // no record
        TrainTypePicker picker(nullptr, p, QStringLiteral("B"));
        QListWidget* list = picker.list_widget;
        QCOMPARE(plain(list->item(0)->text()), QStringLiteral("設定しない"));
        QVERIFY(list->item(0)->text().contains(QStringLiteral("#888888")));
        // The row for no type carries no value at all, which sets it apart from every row that
        // carries an id.
        QVERIFY(!list->item(0)->data(Qt::UserRole).isValid());
        QCOMPARE(plain(list->item(1)->text()), QStringLiteral("<img src=x> a&b"));
        QVERIFY(list->item(1)->text().contains(QStringLiteral("#00ff00")));
        QCOMPARE(list->item(1)->background().color(), QColor("#102030"));
        // The empty train name adds nothing, not even the blank that stands between the two names
        // in the row above.
        QCOMPARE(plain(list->item(2)->text()), QStringLiteral("回送"));
        QVERIFY(list->item(2)->text().contains(QStringLiteral("#333333")));
        QVERIFY(!list->item(2)->text().contains(QStringLiteral("url")));
        QCOMPARE(list->item(2)->background().color(), QColor("#ffffff"));
        // A type without a record keeps its row, with empty text, so the rows still match the
        // order list.
        QCOMPARE(plain(list->item(3)->text()), QString());
        QCOMPARE(list->currentRow(), 2);
        // An id that is not listed selects nothing. Row 0 would be wrong, as it would present the
        // train as having no type.
        QCOMPARE(TrainTypePicker(nullptr, p, QStringLiteral("Z")).list_widget->currentRow(), -1);
    }

    void track_picker_rows() {
        // A station without tracks or an order still offers "設定しない": one row of 28 plus 2 makes
        // the height of 30.
        ObjectRef bare = make_object({{"station_id", "s"}});
        TrackPicker none(nullptr, bare, std::nullopt);
        QCOMPARE(none.list_widget->count(), 1);
        QCOMPARE(none.list_widget->item(0)->text(), QStringLiteral("設定しない"));
        QCOMPARE(none.size(), QSize(150, 30));

        // Three kinds of track: one with a name, one whose record has no name, and one that is
        // only in the order list. The last two are shown by their id.
        ObjectRef station = make_object({{"tracks", make_object({{"1", make_object({{"track_name", "1番"}})},
                                                                 {"2", make_object({{"track_id", "2"}})}})},
                                         {"tracks_order", make_array({"1", "2", "9"})}});
        TrackPicker picker(nullptr, station, QStringLiteral("2"));
        QStringList texts;
        for (int i = 0; i < picker.list_widget->count(); ++i)
            texts << picker.list_widget->item(i)->text();
        QCOMPARE(texts, (QStringList{"設定しない", "1番", "2", "9"}));
        QCOMPARE(picker.height(), 4 * 28 + 2);
        QCOMPARE(picker.list_widget->currentRow(), 2);
        QCOMPARE(TrackPicker(nullptr, station, std::nullopt).list_widget->currentRow(), 0);
        // Row 3 is the track without a record. It can be chosen like the others and hands back the
        // id from the order list.
        answer_modal([&](QWidget*) { click_row(picker.list_widget, 3); });
        QCOMPARE(picker.exec(), int(QDialog::Accepted));
        QCOMPARE(picker.selected_id, std::optional<QString>(QStringLiteral("9")));
    }

    void note_popup_keeps_the_text_as_typed_data() {
        QTest::addColumn<QString>("typed");
        // Contains an empty line, leading blanks and a trailing one, so trimming or joining lines
        // would be noticed.
        QTest::newRow("lines") << QStringLiteral("一行目\n\n  三行目 ");
        // Clearing a note and pressing OK is a valid answer. The popup is accepted and returns the
        // empty text, not the old one.
        QTest::newRow("emptied") << QString();
    }
    void note_popup_keeps_the_text_as_typed() {
        QFETCH(QString, typed);
        NotePopup popup(nullptr, QStringLiteral("元"));
        QCOMPARE(popup.size(), QSize(200, 200));
        QCOMPARE(popup.get_text(), QStringLiteral("元"));
        answer_modal([&](QWidget*) {
            popup.text_edit->setPlainText(typed);
            popup.ok_button->click();
        });
        QCOMPARE(popup.exec(), int(QDialog::Accepted));
        QCOMPARE(popup.get_text(), typed);
    }

    // ---- through the delegate's hooks --------------------------------------------------

    void train_type_hook_writes_every_target_column() {
        Grid grid;
        grid.delegate->pickers = standard_timetable_pickers();
        grid.show();
        // T2 gets a type other than T1's, so that the picker has to take its current row from the
        // clicked column.
        grid.master("T2")->set("train_type_id", "TT2");
        const QModelIndex clicked = grid.model.index(TimetableModel::TRAIN_TYPE_ROW, 0);
        // Both columns are selected, while the hook is called for the first one only. The choice
        // has to reach the second through the selection.
        grid.view.selectionModel()->select(clicked, QItemSelectionModel::Select);
        grid.view.selectionModel()->select(grid.model.index(TimetableModel::TRAIN_TYPE_ROW, 1), QItemSelectionModel::Select);
        answer_modal([](QWidget* modal) {
            auto* picker = qobject_cast<TrainTypePicker*>(modal);
            QVERIFY(picker);
            QCOMPARE(picker->list_widget->currentRow(), 1);  // T1's type
            click_row(picker->list_widget, 0);               // "設定しない"
        });
        grid.delegate->_show_train_type_menu(clicked, &grid.model, &grid.view);
        QVERIFY(is_null_or_missing(grid.master("T1"), "train_type_id"));
        QVERIFY(is_null_or_missing(grid.master("T2"), "train_type_id"));
        // One step for each column written, unlike the diagram chooser, which puts all its trains
        // into one.
        QCOMPARE(grid.history.undo_steps().size(), std::size_t(2));
    }

    void escape_and_a_press_outside_change_nothing() {
        Grid grid;
        grid.delegate->pickers = standard_timetable_pickers();
        grid.show();
        grid.view.show();
        const QString before = project_state(grid.project);
        auto escape = [](QWidget* modal) { QTest::keyClick(modal, Qt::Key_Escape); };

        // Each answer is set up just before the hook it belongs to, because the hook returns only
        // when its popup has closed.
        answer_modal(escape);
        grid.delegate->_show_train_type_menu(grid.model.index(TimetableModel::TRAIN_TYPE_ROW, 0), &grid.model, &grid.view);
        answer_modal(press_outside);
        grid.delegate->_show_train_type_menu(grid.model.index(TimetableModel::TRAIN_TYPE_ROW, 0), &grid.model, &grid.view);
        answer_modal(escape);
        grid.delegate->_show_note_popup(grid.model.index(grid.model.note_row(), 0), &grid.model, &grid.view);
        answer_modal(press_outside);
        grid.delegate->_show_note_popup(grid.model.index(grid.model.note_row(), 0), &grid.model, &grid.view);
        answer_modal(press_outside);
        grid.delegate->_show_track_menu(grid.model.index(grid.row_of(4), 1), &grid.model, &grid.view);
        answer_modal([](QWidget* modal) {
            auto* picker = qobject_cast<DiagramPicker*>(modal);
            QVERIFY(picker);
            // All boxes are checked before Escape, so the chooser has changes waiting that it must
            // throw away.
            picker->select_all_button->click();
            QTest::keyClick(modal, Qt::Key_Escape);
        });
        grid.delegate->_show_diagram_picker_menu(grid.model.index(TimetableModel::RUNNING_DAYS_ROW, 0), &grid.model,
                                                 &grid.view);
        // Compared once after all six openings; a change made by any of them would still be
        // visible here.
        QCOMPARE(project_state(grid.project), before);
        QVERIFY(grid.history.undo_steps().empty());
        QVERIFY(!QApplication::activeModalWidget());
    }

    void pickers_opened_low_stay_on_the_screen() {
        TovraxProject p = picker_project();
        QWidget view;
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        // 50 pixels from the right edge and 10 from the bottom: too little room for the diagram
        // chooser, 320 by 480, or the type list, 200 wide. Both have to be shifted left and up.
        const QPoint low(screen.right() - 50, screen.bottom() - 10);
        QRect diagram_rect, type_rect;
        TimetablePickers pickers = standard_timetable_pickers();
        answer_modal([&](QWidget* modal) {
            // The frame is measured while the picker is open and includes the window's border,
            // which has to fit on the screen too.
            diagram_rect = modal->frameGeometry();
            qobject_cast<QDialog*>(modal)->reject();
        });
        // A rejected picker must come back as no choice, which the caller can tell from a changed
        // selection.
        QVERIFY(!pickers.diagram(&view, p, {"T1"}, W, LONG, OUT, low));
        answer_modal([&](QWidget* modal) {
            type_rect = modal->frameGeometry();
            qobject_cast<QDialog*>(modal)->reject();
        });
        QVERIFY(!pickers.train_type(&view, p, Value(), low));
        QVERIFY(screen.contains(diagram_rect));
        QVERIFY(screen.contains(type_rect));
        // Shifted just enough: flush with the bottom edge.
        QCOMPARE(diagram_rect.bottom(), screen.bottom());

        // A point inside with room to spare is kept as it is.
        QWidget window;
        window.resize(100, 100);
        // Tests the helper alone with a small window: it may shift one that would stick out, but
        // must not move one that fits.
        move_onto_screen(&window, screen.topLeft() + QPoint(10, 10));
        QCOMPARE(window.pos(), screen.topLeft() + QPoint(10, 10));
    }
};

// A test program of its own, with its own main() and QApplication; the moc output is included
// below because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestPickers)
#include "tst_pickers.moc"
