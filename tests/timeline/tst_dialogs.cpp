// The chart's dialogs: temporary stablings (with the minute carry and their edit step),
// registering a train with its coupling position, and the deadhead train.

#include "timeline/dialogs.h"
#include "timeline_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QtTest>

#include <functional>

using namespace tl;

namespace {

// Runs `answer` on the next modal dialog once it is open.
void when_modal(std::function<void(QWidget*)> answer) {
    // Must be called before the action that opens the dialog, since that action blocks until the
    // dialog closes. The timer then fires inside the dialog's own event loop. If no modal dialog
    // is up yet, it queues itself again for the next round.
    QTimer::singleShot(0, [answer] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) {
            when_modal(answer);
            return;
        }
        // The blocked caller is still on the stack here, so answers may write to its local
        // variables by reference.
        answer(modal);
    });
}

// Reads the start times in list order, which shows both the values and the position of each
// stabling.
QStringList list_starts(const ArrayRef& list) {
    QStringList r;
    for (const Value& v : *list)
        r << text(v.as_object(), keys::start_time);
    return r;
}

}  // namespace

// QtTest runs the private slots in this order and calls a slot ending in _data to supply the rows
// of the test named before it. Tests that need a project build their own, so no state passes from
// one to the next.
class TestTimelineDialogs : public QObject {
    Q_OBJECT

private slots:
    void minute_carry_data();
    void minute_carry();
    void stabling_dialog_reads_and_writes_times();
    void stabling_edit_is_undone_and_redone();
    void stabling_added_then_moved_undoes_to_the_start();
    void stabling_double_click_edits_and_rebuilds();
    void stabling_added_in_a_gap_to_the_end();
    void registration_order_and_cut();
    void registration_filters();
    void registration_coupling_positions_data();
    void registration_coupling_positions();
    void coupling_car_counts_data();
    void coupling_car_counts();
    void deadhead_station_lists();
    void deadhead_warnings_and_insertion();
};

// Stepping past the end of the hour carries into the hour field, which is held between 0 and 99.
// At either limit the minute still wraps: 00:00 down gives 00:59, and 99:59 up gives 99:00.
void TestTimelineDialogs::minute_carry_data() {
    QTest::addColumn<int>("hour");
    QTest::addColumn<int>("minute");
    QTest::addColumn<int>("step");
    QTest::addColumn<QString>("shown");
    QTest::newRow("23:59 up") << 23 << 59 << 1 << QStringLiteral("24:00:00");
    QTest::newRow("00:00 down") << 0 << 0 << -1 << QStringLiteral("00:59:00");
    QTest::newRow("99:59 up") << 99 << 59 << 1 << QStringLiteral("99:00:00");
    QTest::newRow("10:00 down") << 10 << 0 << -1 << QStringLiteral("09:59:00");
}

void TestTimelineDialogs::minute_carry() {
    QFETCH(int, hour);
    QFETCH(int, minute);
    QFETCH(int, step);
    QFETCH(QString, shown);
    // The time goes in without leading zeros, as "0:0:00" for the second row, so the dialog has to
    // read short forms too. get_data() pads them again.
    TemporaryStablingDialog dialog(nullptr, nullptr, QStringLiteral("%1:%2:00").arg(hour).arg(minute), QString());
    // stepBy() is what the arrows of the spin box call; setValue() would not go through the carry.
    dialog.start_minute->stepBy(step);
    QCOMPARE(text(dialog.get_data(), keys::start_time), shown);
}

// Covers what happens to odd input: "7:5:00" is padded to "07:05:00", an unreadable time becomes
// midnight, and spaces around the location are kept.
void TestTimelineDialogs::stabling_dialog_reads_and_writes_times() {
    const ObjectRef record = make_object({{keys::stabled_location, QStringLiteral(" 車庫 ")},
                                          {keys::start_time, QStringLiteral("7:5:00")},
                                          {keys::end_time, QStringLiteral("bad")},
                                          {keys::formations_can_changed, true}});
    TemporaryStablingDialog dialog(nullptr, record, QString(), QString());
    const ObjectRef data = dialog.get_data();
    // The key order is compared as well. The note is missing from the input record but is present
    // in the output.
    QCOMPARE(data->keys(), (QStringList{keys::stabled_location, keys::start_time, keys::end_time,
                                        keys::formations_can_changed, keys::note}));
    QCOMPARE(text(data, keys::stabled_location), QStringLiteral(" 車庫 "));
    QCOMPARE(text(data, keys::start_time), QStringLiteral("07:05:00"));
    QCOMPARE(text(data, keys::end_time), QStringLiteral("00:00:00"));
    QVERIFY(boolean(data, keys::formations_can_changed));
}

// Moving A from 08:00 to 10:00 takes it past B at 09:00, so the edit changes both its values and
// its place in the list. Undo and redo have to restore both together.
void TestTimelineDialogs::stabling_edit_is_undone_and_redone() {
    Project p;
    p.op(QStringLiteral("o1"));
    const ObjectRef a =
        p.stabling(QStringLiteral("o1"), QStringLiteral("A"), QStringLiteral("08:00:00"), QStringLiteral("08:30:00"));
    const ObjectRef b =
        p.stabling(QStringLiteral("o1"), QStringLiteral("B"), QStringLiteral("09:00:00"), QStringLiteral("09:30:00"));
    Chart c;
    c.show(p);
    // Only the hour is changed, so the minutes stay at 00 and the new start is 10:00.
    when_modal([](QWidget* w) {
        auto* dialog = qobject_cast<TemporaryStablingDialog*>(w);
        dialog->start_hour->setValue(10);
        dialog->ok_button->click();
    });
    c.scene->edit_stabling(a, object_or_null(object_or_null(p.diagram, keys::operations), QStringLiteral("o1")),
                           QStringLiteral("o1"));
    // The same list is read after the edit, the undo and the redo, so each of them must change the
    // array in place; a replaced array would leave this reference stale.
    const ArrayRef list = p.stablings(QStringLiteral("o1"));
    QCOMPARE(list_starts(list), (QStringList{QStringLiteral("09:00:00"), QStringLiteral("10:00:00")}));
    // The event stores the place after the move: with A taken out, B is at 0 and A goes in at 1.
    QCOMPARE(event_as<ChangeTemporaryStablingEvent>(*c.history.undo_steps().back()->front())->index, 1);
    QVERIFY(c.history.undo(p.project));
    // Undo puts A's old values back where A stood before the edit.
    QCOMPARE(list_starts(list), (QStringList{QStringLiteral("08:00:00"), QStringLiteral("09:00:00")}));
    // Start times alone could not show that A's old values had been written over B, so B's
    // location is checked in its old place too.
    QCOMPARE(text((*list)[1].as_object(), keys::stabled_location), QStringLiteral("B"));
    QCOMPARE(c.stablings(QStringLiteral("o1")).size(), std::size_t(2));
    QVERIFY(c.history.redo(p.project));
    QCOMPARE(list_starts(list), (QStringList{QStringLiteral("09:00:00"), QStringLiteral("10:00:00")}));
    // The window must have been told of the change at least once; the exact number of calls is
    // left open.
    QVERIFY(c.window.modified_count >= 1);
}

void TestTimelineDialogs::stabling_added_then_moved_undoes_to_the_start() {
    // S is added before B, then edited to start after it: undoing both steps must leave
    // B alone, and redoing both must give S its later values again.
    Project p;
    p.op(QStringLiteral("o1"));
    // B alone is in the list at first, so the add puts S at 0 and the later edit moves it to 1.
    p.stabling(QStringLiteral("o1"), QStringLiteral("B"), QStringLiteral("09:00:00"), QStringLiteral("09:30:00"));
    Chart c;
    c.show(p);
    when_modal([](QWidget* w) {
        auto* dialog = qobject_cast<TemporaryStablingDialog*>(w);
        dialog->location_edit->setText(QStringLiteral("S"));
        dialog->start_hour->setValue(8);
        dialog->start_minute->setValue(0);
        dialog->ok_button->click();
    });
    // The gap given is the whole chart, from minute 0 to minute 2160, which is 36:00. The answer
    // above then sets the start to 08:00.
    c.scene->add_stabling(QStringLiteral("o1"), 0, 2160);
    const ArrayRef list = p.stablings(QStringLiteral("o1"));
    // Holds the stored record itself, because edit_stabling() has to find it in the operation's
    // list.
    const ObjectRef s = (*list)[0].as_object();
    QCOMPARE(text(s, keys::stabled_location), QStringLiteral("S"));
    when_modal([](QWidget* w) {
        auto* dialog = qobject_cast<TemporaryStablingDialog*>(w);
        dialog->start_hour->setValue(10);
        dialog->ok_button->click();
    });
    c.scene->edit_stabling(s, object_or_null(object_or_null(p.diagram, keys::operations), QStringLiteral("o1")),
                           QStringLiteral("o1"));
    // Pairs location with start time, so a value written into the wrong record shows up even when
    // the times are in the right order.
    auto locations = [&list] {
        QStringList r;
        for (const Value& v : *list)
            r << text(v.as_object(), keys::stabled_location) + QLatin1Char('@') + text(v.as_object(), keys::start_time);
        return r;
    };
    QCOMPARE(locations(), (QStringList{QStringLiteral("B@09:00:00"), QStringLiteral("S@10:00:00")}));
    QVERIFY(c.history.undo(p.project));
    // The first undo takes back only the edit, so S is at 08:00 and stands before B again.
    QCOMPARE(locations(), (QStringList{QStringLiteral("S@08:00:00"), QStringLiteral("B@09:00:00")}));
    QVERIFY(c.history.undo(p.project));
    // The second undo removes S. It must take out the record at the place where the add put it,
    // not at the later place 1.
    QCOMPARE(locations(), (QStringList{QStringLiteral("B@09:00:00")}));
    QVERIFY(c.history.redo(p.project));
    QVERIFY(c.history.redo(p.project));
    // The redone edit must find S by its place in the list after the redone add, and not change B
    // instead.
    QCOMPARE(locations(), (QStringList{QStringLiteral("B@09:00:00"), QStringLiteral("S@10:00:00")}));
}

void TestTimelineDialogs::stabling_double_click_edits_and_rebuilds() {
    Project p;
    p.op(QStringLiteral("o1"));
    p.stabling(QStringLiteral("o1"), QStringLiteral("A"), QStringLiteral("08:00:00"), QStringLiteral("08:30:00"));
    p.stabling(QStringLiteral("o1"), QStringLiteral("B"), QStringLiteral("10:00:00"), QStringLiteral("10:30:00"));
    Chart c;
    c.show(p);
    // Both points are taken before the edit, since the rebuild replaces the bars. The edit changes
    // only a location, so the bars stay where they were.
    const QPoint first = c.at(c.stablings(QStringLiteral("o1"))[0]);
    const QPoint second = c.at(c.stablings(QStringLiteral("o1"))[1]);
    when_modal([](QWidget* w) {
        auto* dialog = qobject_cast<TemporaryStablingDialog*>(w);
        dialog->location_edit->setText(QStringLiteral("C"));
        dialog->ok_button->click();
    });
    // A real double click begins with a full press and release; the double click event follows it.
    c.click(first);
    // The edit rebuilds the chart while the bar's double click is being handled.
    c.send(QEvent::MouseButtonDblClick, first, Qt::LeftButton, Qt::LeftButton);
    QCOMPARE(text((*p.stablings(QStringLiteral("o1")))[0].as_object(), keys::stabled_location), QStringLiteral("C"));
    // One step only: the click that comes before the double click must not record anything.
    QCOMPARE(c.history.undo_steps().size(), std::size_t(1));
    // Lets deferred work from the rebuild run before the scene is examined.
    QCoreApplication::processEvents();
    // No release was sent after the double click, and the pressed bar is gone, so the scene must
    // hold no mouse grab. Otherwise the next click could go to the wrong item.
    QCOMPARE(c.scene->mouseGrabberItem(), nullptr);
    c.click(second);
    QCOMPARE(c.scene->selected_items.size(), std::size_t(1));
    // Minute 600 is 10:00, the start of B, so the click reached the second bar of the rebuilt
    // chart.
    QCOMPARE(static_cast<TemporaryStablingItem*>(c.scene->selected_items[0])->start_m, 600.0);
}

// A gap that runs to the right edge of the chart ends at 36:00, beyond midnight, and the dialog
// must offer and store that value without wrapping it to 12:00.
void TestTimelineDialogs::stabling_added_in_a_gap_to_the_end() {
    Project p;
    p.op(QStringLiteral("o1"));
    p.stabling(QStringLiteral("o1"), QStringLiteral("A"), QStringLiteral("20:00:00"), QStringLiteral("21:00:00"));
    Chart c;
    c.show(p);
    QString shown_end;
    when_modal([&shown_end](QWidget* w) {
        auto* dialog = qobject_cast<TemporaryStablingDialog*>(w);
        // Read before anything is changed, so this is the end the dialog filled in from the gap.
        shown_end = text(dialog->get_data(), keys::end_time);
        dialog->start_hour->setValue(20);
        dialog->start_minute->setValue(0);
        dialog->ok_button->click();
    });
    // The gap runs from 1260, which is 21:00 and the end of A, to 2160, which is 36:00.
    c.scene->add_stabling(QStringLiteral("o1"), 1260, 2160);
    QCOMPARE(shown_end, QStringLiteral("36:00:00"));
    // Same start as A: it goes after A, and the step records that position.
    QCOMPARE(event_as<AddTemporaryStablingEvent>(*c.history.undo_steps().back()->front())->index, 1);
    QCOMPARE(text((*p.stablings(QStringLiteral("o1")))[1].as_object(), keys::end_time), QStringLiteral("36:00:00"));
}

// Candidates that leave from the wanted station come first, the rest follow by departure, and the
// list is cut at 50 only after that sorting.
void TestTimelineDialogs::registration_order_and_cut() {
    Project p;
    p.op(QStringLiteral("o1"));
    // 60 trains from 10:00 on, one a minute; one of them leaves from C, much later.
    for (int i = 0; i < 60; ++i) {
        // For i from 0 to 59 the hour stays 10 and the minute is i, so t0 leaves at 10:00 and t59
        // at 10:59.
        const QString t = QStringLiteral("%1:%2:00").arg(10 + i / 60, 2, 10, QLatin1Char('0')).arg(i % 60, 2, 10, QLatin1Char('0'));
        p.train(QStringLiteral("t%1").arg(i), QStringLiteral("N%1").arg(i), {{"A", "", t}, {"B", "23:00:00", ""}}, {});
    }
    // By time alone this train would be last of 61 and would fall to the cut.
    p.train(QStringLiteral("late"), QStringLiteral("L"), {{"C", "", "20:00:00"}, {"A", "21:00:00", ""}}, {});
    const auto with_station =
        collect_candidate_trains(p.project, QStringLiteral("d1"), QStringLiteral("o1"), 600, QStringLiteral("C"), {}, false);
    // "late" takes the first of the 50 places, which leaves 49 for the others: t0 to t48.
    QCOMPARE(with_station.size(), std::size_t(50));
    QCOMPARE(with_station[0].train_id, QStringLiteral("late"));
    QCOMPARE(with_station[1].train_id, QStringLiteral("t0"));
    QCOMPARE(with_station[49].train_id, QStringLiteral("t48"));
    const auto by_time =
        collect_candidate_trains(p.project, QStringLiteral("d1"), QStringLiteral("o1"), 600, QString(), {}, false);
    // With no station given, only the time counts, and the train at 10:00 leads.
    QCOMPARE(by_time[0].train_id, QStringLiteral("t0"));
    // A train leaving a minute before the gap is not offered; at the gap's start it is.
    const auto later =
        collect_candidate_trains(p.project, QStringLiteral("d1"), QStringLiteral("o1"), 601, QString(), {}, false);
    // The gap now starts at 601, or 10:01, so t0 at minute 600 drops out and t1 becomes the first.
    QCOMPARE(later[0].train_id, QStringLiteral("t1"));
}

// Each train differs from "a" in the one property that a filter looks at, so a wrong result names
// the filter that failed.
void TestTimelineDialogs::registration_filters() {
    Project p;
    p.op(QStringLiteral("o1"));
    p.op(QStringLiteral("o2"));
    p.train(QStringLiteral("a"), QStringLiteral("123"), {{"A", "", "10:00:00"}, {"B", "11:00:00", ""}}, {});
    // Linked to another operation, so it is offered only when assigned trains are asked for.
    p.train(QStringLiteral("b"), QStringLiteral("12A"), {{"A", "", "10:00:00"}, {"B", "11:00:00", ""}},
            {QStringLiteral("o2")});
    p.train(QStringLiteral("c"), QStringLiteral("M12"), {{"A", "", "10:00:00"}, {"B", "11:00:00", ""}}, {});
    // Already linked to o1 itself, so it stays out even when assigned trains are shown.
    p.train(QStringLiteral("d"), QStringLiteral("124"), {{"A", "", "10:00:00"}, {"B", "11:00:00", ""}},
            {QStringLiteral("o1")});
    // Without times a train cannot be placed against the gap, so it is not offered although its
    // number matches.
    p.train(QStringLiteral("e"), QStringLiteral("125"), {{"A", "", ""}, {"B", "", ""}}, {});
    // Changes the diagram's record, which train() returns; a train not marked to be saved is left
    // out.
    p.train(QStringLiteral("f"), QStringLiteral("126"), {{"A", "", "10:00:00"}, {"B", "11:00:00", ""}}, {})
        ->set(keys::to_be_saved, false);
    auto ids = [&](const QString& search, bool assigned) {
        QStringList r;
        for (const TrainCandidate& c :
             collect_candidate_trains(p.project, QStringLiteral("d1"), QStringLiteral("o1"), 0, {}, search, assigned))
            r << c.train_id;
        return r;
    };
    // The search matches the start of the number: "12" finds "123" but not "M12".
    QCOMPARE(ids(QStringLiteral("12"), false), QStringList{QStringLiteral("a")});
    QCOMPARE(ids(QStringLiteral("12"), true), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    // A search of only blanks, the full-width space included, counts as empty, so "c" appears as
    // well. "b" is still held back by its link to o2.
    QCOMPARE(ids(QStringLiteral(" \u3000"), false), (QStringList{QStringLiteral("a"), QStringLiteral("c")}));
    // The list row shows a number literally.
    p.train(QStringLiteral("g"), QStringLiteral("<b>1"), {{"A", "", "10:00:00"}, {"B", "11:00:00", ""}}, {});
    AddTrainToOperationDialog dialog(nullptr, &p.project, QStringLiteral("d1"), QStringLiteral("o1"), 0, QString(),
                                     nullptr);
    dialog.search_edit->setText(QStringLiteral("<b"));
    QCOMPARE(dialog.train_list->count(), 1);
    // The row text is markup, so the number has to be escaped there, while the search still works
    // on the plain "<b>1".
    QVERIFY(dialog.train_list->item(0)->text().contains(QStringLiteral("&lt;b&gt;1")));
}

// With two links there are three places, and button i puts the new link in front of link i: button
// 0 gives o1, o2, o3 and button 2 gives o2, o3, o1.
void TestTimelineDialogs::registration_coupling_positions_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<QStringList>("links");
    QTest::newRow("front") << 0 << QStringList{QStringLiteral("o1"), QStringLiteral("o2"), QStringLiteral("o3")};
    QTest::newRow("rear") << 2 << QStringList{QStringLiteral("o2"), QStringLiteral("o3"), QStringLiteral("o1")};
}

void TestTimelineDialogs::registration_coupling_positions() {
    QFETCH(int, button);
    QFETCH(QStringList, links);
    Project p;
    p.op(QStringLiteral("o1"));
    p.op(QStringLiteral("o2"));
    p.op(QStringLiteral("o3"));
    // One link is a record and the other a bare id, so the insertion has to cope with both forms
    // in the same list.
    p.train(QStringLiteral("t"), QStringLiteral("1"), {{"A", "", "10:00:00"}, {"B", "11:00:00", ""}},
            {QStringLiteral("o2"), QStringLiteral("=o3")});
    p.train(QStringLiteral("u"), QStringLiteral("2"), {{"A", "", "10:00:00"}, {"B", "11:00:00", ""}}, {});
    HistoryManager history;
    AddTrainToOperationDialog dialog(nullptr, &p.project, QStringLiteral("d1"), QStringLiteral("o1"), 0, QString(),
                                     &history);
    // Train t already has links, so it is listed only once assigned trains are shown; u is there
    // either way.
    dialog.show_assigned_check->setChecked(true);
    QCOMPARE(dialog.train_list->count(), 2);
    dialog.train_list->setCurrentRow(0);
    QStringList labels;
    // Set up before the OK click below, which opens the coupling dialog and waits for it.
    when_modal([button, &labels](QWidget* w) {
        auto* coupling = qobject_cast<SelectCouplingPositionDialog*>(w);
        // Labels are collected before the button is pressed, while the dialog still exists. "O2
        // (4両)" is made from the operation's number and car count.
        for (QLabel* l : coupling->findChildren<QLabel*>())
            labels << l->text();
        coupling->position_buttons.at(button)->click();
    });
    dialog.ok_button->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(labels.contains(QStringLiteral("O2 (4両)")));
    QCOMPARE(p.link_ids(QStringLiteral("t")), links);
    // The button number and the recorded index are the same, as both count the links in front of
    // the new one.
    QCOMPARE(event_as<AddTrainOperationEvent>(*history.undo_steps().back()->front())->index, button);
    // Accepting must also bring the lookup from operation to trains up to date, not only the
    // train's own link list.
    QCOMPARE(text(p.project.operation_train_lookup->get(QStringLiteral("d1")).as_object()
                      ->get(QStringLiteral("o1")).as_array()->front().as_object(),
                  keys::train_id),
             QStringLiteral("t"));
    // A train without links is appended at 0, with no coupling question.
    AddTrainToOperationDialog second(nullptr, &p.project, QStringLiteral("d1"), QStringLiteral("o3"), 0, QString(),
                                     &history);
    // This dialog leaves assigned trains hidden, and t now has three links, so only u remains.
    QCOMPARE(second.train_list->count(), 1);
    // No answer is queued and no row is chosen: the first row must be selected already, and a
    // coupling dialog opened here would keep the test waiting.
    second.ok_button->click();
    QCOMPARE(p.link_ids(QStringLiteral("u")), QStringList{QStringLiteral("o3")});
    QCOMPARE(event_as<AddTrainOperationEvent>(*history.undo_steps().back()->front())->index, 0);
}

// Zero is a real count and is shown as 0, a fraction is cut down and not rounded, and a value that
// does not fit an integer or is null is shown as a question mark.
void TestTimelineDialogs::coupling_car_counts_data() {
    QTest::addColumn<QByteArray>("cars");
    QTest::addColumn<QString>("label");
    QTest::newRow("whole") << QByteArray("0") << QStringLiteral("O1 (0両)");
    QTest::newRow("fraction") << QByteArray("6.5") << QStringLiteral("O1 (6両)");
    QTest::newRow("past 64 bits") << QByteArray("1e300") << QStringLiteral("O1 (?両)");
    QTest::newRow("null") << QByteArray("null") << QStringLiteral("O1 (?両)");
}

void TestTimelineDialogs::coupling_car_counts() {
    QFETCH(QByteArray, cars);
    QFETCH(QString, label);
    Project p;
    // Going through the JSON parser gives the count the same number type as a loaded project,
    // which matters for "6.5" and "1e300".
    p.op(QStringLiteral("o1"))->set(keys::car_count, parse_json(cars.toStdString()));
    SelectCouplingPositionDialog dialog(nullptr, p.project, QStringLiteral("d1"),
                                        make_array({QStringLiteral("o1")}));
    QStringList labels;
    // The dialog is never opened; its labels must be complete once it has been constructed.
    for (QLabel* l : dialog.findChildren<QLabel*>())
        labels << l->text();
    QVERIFY2(labels.contains(label), qPrintable(labels.join(QLatin1Char('|'))));
}

namespace {

// Line L1 A-B-C and line L2 C-D-E; a route of L1 A..C then L2 C..E.
void two_line_route(Project& p) {
    auto entry = [](const QString& id, const QString& station) {
        return make_object({{keys::station_entry_id, id},
                            {keys::station_id, station},
                            {keys::outbound_main_track, QStringLiteral("out")},
                            {keys::inbound_main_track, QStringLiteral("in")}});
    };
    // A, B and C come from the fixture, with names ending in 駅; D and E are named by their bare
    // letters. Only E shows arrival times, which decides how a last stop there is stored.
    for (const char* s : {"D", "E"})
        p.project.stations->set(QString::fromLatin1(s),
                                make_object({{keys::station_id, QString::fromLatin1(s)},
                                             {keys::station_name, QString::fromLatin1(s)},
                                             {keys::show_arrival_time, QString::fromLatin1(s) == QStringLiteral("E")}}));
    p.project.lines->set(QStringLiteral("L1"), make_object({{keys::line_id, QStringLiteral("L1")},
                                                            {keys::line_name, QStringLiteral("一号線")},
                                                            {keys::station_list, make_array({entry("1a", "A"), entry("1b", "B"),
                                                                                             entry("1c", "C")})}}));
    p.project.lines->set(QStringLiteral("L2"), make_object({{keys::line_id, QStringLiteral("L2")},
                                                            {keys::station_list, make_array({entry("2c", "C"), entry("2d", "D"),
                                                                                             entry("2e", "E")})}}));
    // Replaces the route's empty segment list. The first segment names its ends by entry id and
    // the second by station id, so both ways of finding the ends are used.
    p.project.route(QStringLiteral("r1"))
        ->set(keys::line_segments,
              make_array({make_object({{keys::segment_id, QStringLiteral("s1")},
                                       {keys::line_id, QStringLiteral("L1")},
                                       {keys::start_station_entry, QStringLiteral("1a")},
                                       {keys::end_station_entry, QStringLiteral("1c")}}),
                          // an older segment, by station ids, run against its line
                          make_object({{keys::segment_id, QStringLiteral("s2")},
                                       {keys::line_id, QStringLiteral("L2")},
                                       {keys::start_station, QStringLiteral("C")},
                                       {keys::end_station, QStringLiteral("E")}})}));
}

// Puts name, position and track into one string, so "B駅(一号線)/1/out" checks all three at once.
QStringList names(const std::vector<DeadheadStation>& list) {
    QStringList r;
    for (const DeadheadStation& s : list)
        r << s.display_name + QLatin1Char('/') + QString::number(s.seq_idx) + QLatin1Char('/') + s.track_id.as_string();
    return r;
}

}  // namespace

void TestTimelineDialogs::deadhead_station_lists() {
    Project p;
    two_line_route(p);
    // Positions run on across the segment border: C is 2 at the end of the first line and 3 at the
    // start of the second.
    QCOMPARE(names(deadhead_stations(p.project, QStringLiteral("r1"), QStringLiteral("outbound"))),
             (QStringList{QStringLiteral("A駅(一号線)/0/out"), QStringLiteral("B駅(一号線)/1/out"),
                          QStringLiteral("C駅(一号線)/2/out"), QStringLiteral("C駅(L2)/3/out"), QStringLiteral("D(L2)/4/out"),
                          QStringLiteral("E(L2)/5/out")}));
    // The inbound list is the outbound one turned round, with positions counted from 0 again and
    // the inbound main track in place of the outbound one.
    QCOMPARE(names(deadhead_stations(p.project, QStringLiteral("r1"), QStringLiteral("inbound"))),
             (QStringList{QStringLiteral("E(L2)/0/in"), QStringLiteral("D(L2)/1/in"), QStringLiteral("C駅(L2)/2/in"),
                          QStringLiteral("C駅(一号線)/3/in"), QStringLiteral("B駅(一号線)/4/in"),
                          QStringLiteral("A駅(一号線)/5/in")}));
}

// Takes one dialog through two refused attempts and then a valid one, so it also shows that a
// refusal writes nothing and leaves the dialog usable.
void TestTimelineDialogs::deadhead_warnings_and_insertion() {
    Project p;
    two_line_route(p);
    p.op(QStringLiteral("o1"));
    // Two types share the name 回送. The dialog starts on k3, the later of the two in the type
    // order.
    p.project.train_types->set(QStringLiteral("k1"), make_object({{keys::train_type_name, QStringLiteral("回送")}}));
    p.project.train_types->set(QStringLiteral("k2"), make_object({{keys::train_type_name, QStringLiteral("普通")}}));
    p.project.train_types->set(QStringLiteral("k3"), make_object({{keys::train_type_name, QStringLiteral("回送")}}));
    for (const char* k : {"k1", "k2", "k3"})
        p.project.train_types_order->push_back(QString::fromLatin1(k));
    p.train(QStringLiteral("x"), QStringLiteral("X"), {{"A", "", "05:00:00"}, {"B", "06:00:00", ""}}, {});
    p.train(QStringLiteral("y"), QStringLiteral("Y"), {{"A", "", "05:00:00"}, {"B", "06:00:00", ""}}, {});
    // An unnumbered, stopless train that is not to be saved stands at the end of the order; the
    // new train must go in before it.
    p.train(QStringLiteral("blank"), QString(), {}, {})->set(keys::to_be_saved, false);

    Chart c;
    c.show(p);
    HistoryManager history;
    // The gap is 510 to 555 minutes, so the fields start at 8:30 and 9:15. The history is separate
    // from the chart's, so only the dialog's own steps are in it.
    AddDeadheadDialog dialog(&c.window, &p.project, QStringLiteral("d1"), QStringLiteral("o1"), 510, 555, &history);
    QCOMPARE(dialog.type_combo->currentData().toString(), QStringLiteral("k3"));
    QCOMPARE(dialog.start_hour->value(), 8);
    QCOMPARE(dialog.start_minute->value(), 30);
    QCOMPARE(dialog.end_hour->value(), 9);
    QCOMPARE(dialog.end_minute->value(), 15);
    // The end defaults to the last of the six route positions, 0 to 5, which is E for outbound.
    QCOMPARE(dialog.end_station_combo->currentIndex(), 5);

    dialog.inbound_radio->setChecked(true);
    // Position 0 is the first inbound station, so no start can lie before it and the order check
    // must refuse.
    dialog.end_station_combo->setCurrentIndex(0);
    dialog.ok_button->click();
    QCOMPARE(c.window.asked.size(), 1);
    QCOMPARE(c.window.asked.last(), QStringLiteral("エラー: 始発駅と終着駅の位置関係が上りの並び順に一致しません"));
    dialog.outbound_radio->setChecked(true);
    // 8:29 is one minute before the start of 8:30. The stations pass this time, since the end is
    // again the last one after the change of direction.
    dialog.end_hour->setValue(8);
    dialog.end_minute->setValue(29);
    dialog.ok_button->click();
    QCOMPARE(c.window.asked.last(), QStringLiteral("エラー: 始発時刻と終着時刻が矛盾しています"));
    QVERIFY(history.undo_steps().empty());
    // Still the three trains added above: x, y and blank. Both refusals happen before anything is
    // written.
    QCOMPARE(p.project.route(QStringLiteral("r1"))->get(keys::outbound_trains).as_object()->size(), 3);

    dialog.end_minute->setValue(30);  // equal times pass
    dialog.number_edit->setText(QStringLiteral("回9"));
    dialog.ok_button->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    const QString id = dialog.created_train_id;
    const ObjectRef table = p.project.diagram_timetable(QStringLiteral("r1"), QStringLiteral("d1"));
    QCOMPARE(array_or_null(table, keys::outbound_trains_order)->to_string_list(),
             (QStringList{QStringLiteral("x"), QStringLiteral("y"), id, QStringLiteral("blank")}));
    // The recorded index is the place in the order list, after x at 0 and y at 1 and before blank.
    QCOMPARE(event_as<AddTrainEvent>(*history.undo_steps().back()->front())->index, 2);
    const ObjectRef master = p.project.master_train(QStringLiteral("r1"), QStringLiteral("outbound"), id);
    // The route's record is found by its key in the map, and does not repeat the id inside itself.
    QVERIFY(!master->contains(keys::train_id));
    QCOMPARE(text(master, keys::train_type_id), QStringLiteral("k3"));
    const Array& stops = tovrax::items(master, keys::stops);
    // E shows arrival times: no departure at the last stop.
    QVERIFY(stops.back().as_object()->get(keys::departure_time).is_null());
    QCOMPARE(text(stops.back().as_object(), keys::arrival_time), QStringLiteral("08:30:00"));
    // Every stop refers to the segment it lies on, so a train over both lines starts on s1 and
    // ends on s2.
    QCOMPARE(text(stops.front().as_object(), keys::segment_id), QStringLiteral("s1"));
    QCOMPARE(text(stops.back().as_object(), keys::segment_id), QStringLiteral("s2"));
    QCOMPARE(p.link_ids(id), QStringList{QStringLiteral("o1")});
    // A single undo removes the train, so adding it and linking it to o1 belong to one step.
    QVERIFY(history.undo(p.project));
    QVERIFY(!p.project.master_train(QStringLiteral("r1"), QStringLiteral("outbound"), id));
}

// Supplies main() with a QApplication, which widgets need. The include after it is needed because
// the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_MAIN(TestTimelineDialogs)
#include "tst_dialogs.moc"
