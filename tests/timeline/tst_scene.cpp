// The operation chart: geometry and gaps, finding order, selection by mouse and band,
// drags, moves and swaps, Delete, and the redraw after undo and redo.

#include "timeline_fixture.h"

#include <QContextMenuEvent>
#include <QSignalSpy>
#include <QTextDocument>
#include <QTimer>
#include <QPainter>
#include <QWheelEvent>
#include <QtTest>

using namespace tl;

// Each test builds a small set of records in a Project, shows it in a Chart, sends mouse, key or
// wheel events or calls the scene directly, and then compares three things: the records, the undo
// steps and the items drawn. Nothing is shared between tests, since each makes its own Project and
// Chart. Within a test the order counts: records first, then show(), then the events, because an
// undo or a rebuild may replace the items that a pointer was taken from. Geometry in the tests
// rests on 2 pixels per minute and rows 70 pixels high.
class TestTimelineScene : public QObject {
    Q_OBJECT

private slots:
    // Qt Test takes a slot ending in _data as the table for the slot of the same name without the
    // ending, and runs that slot once per row. The two names must be changed together.
    void time_to_minutes_data();
    void time_to_minutes();
    void geometry_and_gaps();
    void gaps_without_exit_and_entry();
    void finding_order_follows_the_route_collection();
    void tooltip_escapes_record_texts();
    void history_reaches_the_chart_once();
    void row_rounding_data();
    void row_rounding();
    void band_corners_data();
    void band_corners();
    void shift_wheel_scrolls_across();
    void drag_threshold();
    void drag_moves_one_row_and_undo_redraws_two_rows();
    void swap_after_the_question();
    void train_linked_to_both_rows_stays();
    void delete_pushes_one_event_per_link();
    void stabling_move_events();
    void stale_stabling_bar_makes_nothing();
    void stablings_into_an_operation_without_record_stay();
    void press_on_a_label_keeps_the_selection();
    void click_on_another_bar_after_a_refused_press();
    void click_on_another_bar_after_a_train_double_click();
    void band_over_two_rows_refuses();
    void shift_click_selects_a_range();
    void undo_during_a_drag();
    void undo_of_another_row_during_a_drag();
    void delete_refused_during_a_drag();
    void menu_opened_during_a_drag();
    void no_band_during_a_bar_drag();
    void bare_id_links_redraw_both_rows();
    void row_listed_twice_refreshes_everything();
    void train_step_of_unshown_trains_redraws_nothing();
    void train_leaving_the_diagram_leaves_its_row();
    void failed_replay_draws_everything_anew();
    void move_draws_the_rows_it_names_as_a_rebuild();
    void edits_of_a_new_revision_reach_the_next_rebuild_data();
    void edits_of_a_new_revision_reach_the_next_rebuild();
    void labels_paint_as_plain_text_items_data();
    void labels_paint_as_plain_text_items();
    void a_strip_painted_alone_shows_what_the_whole_view_shows();
};

// The rows pin down what counts as readable: at least an hour and a minute field, blanks and a
// plus sign allowed around the numbers, the seconds ignored whatever they hold. The hour may pass
// 24, so 25:10:00 is 25 * 60 + 10 = 1510.
void TestTimelineScene::time_to_minutes_data() {
    QTest::addColumn<QString>("time");
    // A readable time in this table is zero or more, so -1 cannot be mistaken for a result.
    QTest::addColumn<double>("minutes");  // -1: no value
    QTest::newRow("after midnight") << QStringLiteral("25:10:00") << 1510.0;
    QTest::newRow("no seconds") << QStringLiteral("7:05") << 425.0;
    QTest::newRow("blanks and sign") << QStringLiteral(" 6 : +7 :xx") << 367.0;
    QTest::newRow("empty") << QString() << -1.0;
    QTest::newRow("one field") << QStringLiteral("0600") << -1.0;
    QTest::newRow("not a number") << QStringLiteral("6:aa:00") << -1.0;
    QTest::newRow("empty minute") << QStringLiteral("6::00") << -1.0;
    QTest::newRow("stored form") << QStringLiteral("23:59:00") << 1439.0;
    QTest::newRow("stored form, seconds unread") << QStringLiteral("06:05:xx") << 365.0;
    QTest::newRow("stored form without seconds") << QStringLiteral("06:05") << 365.0;
    QTest::newRow("letter in the minute") << QStringLiteral("06:0x:00") << -1.0;
    // The minute field may have more than two digits: 050 reads as 50, which gives 6 * 60 + 50 =
    // 410. A reader that takes a short way for the stored form must not cut this text after its
    // fifth character, which would give 365.
    QTest::newRow("three-digit minute") << QStringLiteral("06:050") << 410.0;
}

void TestTimelineScene::time_to_minutes() {
    QFETCH(QString, time);
    QFETCH(double, minutes);
    const std::optional<double> m = timeline_time_to_minutes(time);
    // value_or folds the missing value into the -1 of the table, so that one comparison serves
    // good and bad times alike.
    QCOMPARE(m.value_or(-1.0), minutes);
}

// Follows one row from times to pixels. The width is 36 hours, 2160 minutes at 2 pixels each, or
// 4320. The train from 06:00 to 07:00 starts at 360 * 2 = 720 and is 60 * 2 = 120 wide.
void TestTimelineScene::geometry_and_gaps() {
    Project p;
    p.op(QStringLiteral("o1"), QStringLiteral("05:00:00"), QStringLiteral("23:00:00"));
    p.train(QStringLiteral("t1"), QStringLiteral("101"), {{"A", "", "06:00:00"}, {"B", "07:00:00", ""}},
            {QStringLiteral("o1")});
    Chart c;
    c.show(p);
    QCOMPARE(c.scene->sceneRect(), QRectF(0, 0, 4320, 70));
    const auto bars = c.trains(QStringLiteral("o1"));
    QCOMPARE(bars.size(), std::size_t(1));
    QCOMPARE(bars[0]->rect(), QRectF(720, 16, 120, 24));
    using Gaps = std::vector<std::pair<double, double>>;
    // Gaps are given in minutes, not pixels: from the operation's start at 05:00 (300) to the
    // train at 360, and from the train's end at 420 to the operation's end at 23:00 (1380).
    QCOMPARE(c.gaps(QStringLiteral("o1")), (Gaps{{300, 360}, {420, 1380}}));
    // The markers: "○" ends at 600, "△" begins at 2760.
    QList<qreal> marker_edges;
    // The texts are told apart by their content, since both markers are label items of the same
    // row. The first is measured at its right edge and the second at its left, because they stand
    // outside the span they mark: 300 * 2 = 600 and 1380 * 2 = 2760.
    for (QGraphicsItem* i : c.scene->row_items.value(QStringLiteral("o1"))) {
        if (auto* t = dynamic_cast<TimelineLabelItem*>(i); t && t->text() == QStringLiteral("○"))
            marker_edges << t->pos().x() + t->boundingRect().width();
        if (auto* t = dynamic_cast<TimelineLabelItem*>(i); t && t->text() == QStringLiteral("△"))
            marker_edges << t->pos().x();
    }
    QCOMPARE(marker_edges, (QList<qreal>{600, 2760}));
    // Nothing shown: an empty rectangle as wide as the chart.
    c.view->update_timeline(&p.project, QStringLiteral("d1"), QString());
    // An empty group id still leaves the full width, so the chart keeps its horizontal extent
    // while no row is shown; only the height falls to 0 and the items go.
    QCOMPARE(c.scene->sceneRect(), QRectF(0, 0, 4320, 0));
    QVERIFY(c.scene->items().isEmpty());
}

// Without times of its own an operation spans the whole chart, so its gaps reach from minute 0 to
// minute 2160. The train takes out 360 to 420 in between.
void TestTimelineScene::gaps_without_exit_and_entry() {
    Project p;
    p.op(QStringLiteral("o1"));
    p.train(QStringLiteral("t1"), QStringLiteral("101"), {{"A", "", "06:00:00"}, {"B", "07:00:00", ""}},
            {QStringLiteral("o1")});
    // No readable time: no bar, and its time stays a gap.
    p.train(QStringLiteral("t2"), QStringLiteral("102"), {{"A", "", "x"}, {"B", "", ""}}, {QStringLiteral("o1")});
    Chart c;
    c.show(p);
    using Gaps = std::vector<std::pair<double, double>>;
    QCOMPARE(c.gaps(QStringLiteral("o1")), (Gaps{{0, 360}, {420, 2160}}));
    QCOMPARE(c.trains(QStringLiteral("o1")).size(), std::size_t(1));
}

// The order of bars that start at the same minute depends on where the trains are found. Both
// trains start at 06:00, so the start time cannot decide between them.
void TestTimelineScene::finding_order_follows_the_route_collection() {
    Project p;
    p.add_route(QStringLiteral("r2"), false);
    // routes_order puts r2 first; the collection holds r1 first.
    p.project.routes_order->clear();
    // The order list is turned against the collection on purpose. The train of r2 is also created
    // first, so t1 can come out in front only if the route collection decides.
    p.project.routes_order->push_back(QStringLiteral("r2"));
    p.project.routes_order->push_back(QStringLiteral("r1"));
    p.op(QStringLiteral("o1"));
    p.train(QStringLiteral("t2"), QStringLiteral("R2"), {{"A", "", "06:00:00"}, {"B", "06:30:00", ""}},
            {QStringLiteral("o1")}, QStringLiteral("r2"));
    p.train(QStringLiteral("t1"), QStringLiteral("R1"), {{"A", "", "06:00:00"}, {"B", "06:20:00", ""}},
            {QStringLiteral("o1")});
    Chart c;
    c.show(p);
    const auto bars = c.trains(QStringLiteral("o1"));
    QCOMPARE(bars.size(), std::size_t(2));
    QCOMPARE(bars[0]->train_id, QStringLiteral("t1"));
    QCOMPARE(bars[1]->train_id, QStringLiteral("t2"));
}

// Train tooltips are rich text, so a record's own angle brackets must be escaped or they would act
// as markup. Here the operation number and the train number both carry a tag.
void TestTimelineScene::tooltip_escapes_record_texts() {
    Project p;
    p.op(QStringLiteral("o1"));
    object_or_null(object_or_null(p.diagram, keys::operations), QStringLiteral("o1"))
        ->set(keys::operation_number, QStringLiteral("<b>1"));
    p.train(QStringLiteral("t1"), QStringLiteral("<i>x"), {{"A", "", "06:00:00"}, {"B", "07:00:00", ""}},
            {QStringLiteral("o1")});
    p.stabling(QStringLiteral("o1"), QStringLiteral("<b>yard"), QStringLiteral("08:00:00"), QStringLiteral("09:00:00"));
    Chart c;
    c.show(p);
    const QString tip = c.trains(QStringLiteral("o1"))[0]->toolTip();
    QVERIFY(tip.contains(QStringLiteral("&lt;i&gt;x")));
    // The outer bold tags are the chart's own, marking the operation of the row; the inner ones
    // come from the record and appear escaped.
    QVERIFY(tip.contains(QStringLiteral("<b>&lt;b&gt;1</b>")));
    // The stabling's tooltip is plain text: it shows the location literally.
    QTextDocument doc;
    // The tooltip is read back through an HTML document, much as a rich text tooltip would be
    // displayed, so the check is on what a user sees and not on how it was escaped. No-break
    // spaces are turned into plain ones before comparing.
    doc.setHtml(c.stablings(QStringLiteral("o1"))[0]->toolTip());
    QCOMPARE(doc.toPlainText().replace(QChar(0xa0), QLatin1Char(' ')), QStringLiteral("<b>yard\n08:00 - 09:00"));
}

namespace {
// QObject::receivers is protected, so counting connections takes a subclass. It adds no signals or
// slots and therefore needs no Q_OBJECT. The signatures are matched as text: the namespace in the
// argument type has to be written as the signal declares it, or the count would be 0.
struct CountingHistory : HistoryManager {
    int undone_receivers() const { return receivers(SIGNAL(undone(tovrax::EventStepPtr))); }
    int redone_receivers() const { return receivers(SIGNAL(redone(tovrax::EventStepPtr))); }
};
}  // namespace

// A connection made twice would run the redraw twice for each undo. receivers() counts
// connections, not distinct objects, so a second connection of the same scene would show as 2.
void TestTimelineScene::history_reaches_the_chart_once() {
    CountingHistory history;
    TimelineScene scene(nullptr, &history);
    scene.set_scale_x(1.0);
    scene.set_scale_x(3.0);
    // The same scale is set again, and the earlier calls changed it; neither case may connect the
    // scene to the history anew.
    scene.set_scale_x(3.0);
    QCOMPARE(history.undone_receivers(), 1);
    QCOMPARE(history.redone_receivers(), 1);
    // Setting the manager that is already set must leave one connection, and setting null must
    // take it away. The history is declared before the scene and so is destroyed after it.
    scene.set_history_manager(&history);
    QCOMPARE(history.undone_receivers(), 1);
    scene.set_history_manager(nullptr);
    QCOMPARE(history.undone_receivers(), 0);
    QCOMPARE(scene.sceneRect().width(), 2160 * 3.0);
}

void TestTimelineScene::row_rounding_data() {
    QTest::addColumn<double>("dy");
    QTest::addColumn<int>("rows");
    QTest::newRow("34") << 34.0 << 0;
    QTest::newRow("35") << 35.0 << 0;
    QTest::newRow("36") << 36.0 << 1;
    QTest::newRow("105") << 105.0 << 2;
    QTest::newRow("175") << 175.0 << 2;
    QTest::newRow("-36") << -36.0 << -1;
    // Upward drags mirror the downward ones: -105 / 70 is -1.5, which goes to the even -2.
    QTest::newRow("-105") << -105.0 << -2;
}

void TestTimelineScene::row_rounding() {
    QFETCH(double, dy);
    QFETCH(int, rows);
    QCOMPARE(TimelineDragController::row_difference(dy), rows);
}

// Both corner pixels belong to the band, so 10 to 13 is 4 pixels and not 3. The size must be the
// same whichever corner the drag began at, and also when one axis runs forward and the other
// backward: 20 to 10 is 11 wide, 10 to 30 is 21 high.
void TestTimelineScene::band_corners_data() {
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("to");
    QTest::addColumn<QSize>("size");
    QTest::newRow("forward 4x4") << QPoint(10, 10) << QPoint(13, 13) << QSize(4, 4);
    QTest::newRow("backward 4x4") << QPoint(13, 13) << QPoint(10, 10) << QSize(4, 4);
    QTest::newRow("forward 3x3") << QPoint(10, 10) << QPoint(12, 12) << QSize(3, 3);
    QTest::newRow("mixed") << QPoint(20, 10) << QPoint(10, 30) << QSize(11, 21);
}

void TestTimelineScene::band_corners() {
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);
    QFETCH(QSize, size);
    QCOMPARE(TimelineView::band_rect(from, to).size(), size);
}

// Shift turns the vertical wheel into a sideways scroll, with one pixel for each unit of the
// wheel's angle: one notch of 120 takes the bar from 1000 to 880.
void TestTimelineScene::shift_wheel_scrolls_across() {
    Project p;
    p.op(QStringLiteral("o1"));
    Chart c;
    c.show(p);
    QScrollBar* bar = c.view->horizontalScrollBar();
    bar->setValue(1000);
    auto wheel = [&](Qt::KeyboardModifiers mods) {
        const QPointF pos(100, 30);
        // The pixel delta is left empty and only the angle delta is set, as a plain notched wheel
        // reports it. The event goes to the viewport, because that widget receives the wheel in a
        // scroll area.
        QWheelEvent e(pos, c.view->viewport()->mapToGlobal(pos), QPoint(), QPoint(0, 120), Qt::NoButton, mods,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(c.view->viewport(), &e);
    };
    wheel(Qt::ShiftModifier);
    QCOMPARE(bar->value(), 880);
    // With Ctrl held as well the sideways scroll does not happen, so the value stays where the
    // first event left it.
    wheel(Qt::ShiftModifier | Qt::ControlModifier);
    QCOMPARE(bar->value(), 880);
}

// A press becomes a drag only after some distance, so that a slightly shaky click does not move
// anything.
void TestTimelineScene::drag_threshold() {
    Project p;
    p.op(QStringLiteral("o1"));
    p.train(QStringLiteral("t1"), QStringLiteral("101"), {{"A", "", "06:00:00"}, {"B", "07:00:00", ""}},
            {QStringLiteral("o1")});
    Chart c;
    c.show(p);
    TrainTimelineItem* bar = c.trains(QStringLiteral("o1"))[0];
    const QPoint at = c.at(bar);
    c.press(at);
    // Four pixels on both axes do not start a drag, although they add up to 8 and their diagonal
    // is more than 5. Five pixels straight down do.
    c.move(at + QPoint(4, 4));
    QVERIFY(!c.scene->drag_controller.is_dragging);
    c.move(at + QPoint(0, 5));
    QVERIFY(c.scene->drag_controller.is_dragging);
    // Once the drag runs, the bar follows the pointer and is raised to z 10, above the resting
    // bars at z 1. Both values must go back on release, also when the bar stays in its row: 5
    // pixels are far less than half a row.
    QCOMPARE(bar->pos().y(), 5.0);
    QCOMPARE(bar->zValue(), 10.0);
    c.release(at + QPoint(0, 5));
    QCOMPARE(bar->pos().y(), 0.0);
    QCOMPARE(bar->zValue(), 1.0);
}

// Takes a move through the whole round: drag, changed link, one undo step, undo, redraw. The third
// operation is there to show that rows without a part in the step are left alone.
void TestTimelineScene::drag_moves_one_row_and_undo_redraws_two_rows() {
    Project p;
    p.op(QStringLiteral("o1"));
    p.op(QStringLiteral("o2"));
    p.op(QStringLiteral("o3"));
    p.train(QStringLiteral("t1"), QStringLiteral("101"), {{"A", "", "06:00:00"}, {"B", "07:00:00", ""}},
            {QStringLiteral("o1")});
    p.train(QStringLiteral("t3"), QStringLiteral("301"), {{"A", "", "06:00:00"}, {"B", "07:00:00", ""}},
            {QStringLiteral("o3")});
    Chart c;
    c.show(p);
    const QPoint at = c.at(c.trains(QStringLiteral("o1"))[0]);
    // 35 pixels are half a row and round to 0, so this drag leaves the link as it was. The next
    // one, a single pixel longer, moves the train one row down.
    c.drag(at, 35);
    QCOMPARE(p.link_ids(QStringLiteral("t1")), QStringList{QStringLiteral("o1")});
    c.drag(at, 36);
    QCOMPARE(p.link_ids(QStringLiteral("t1")), QStringList{QStringLiteral("o2")});
    // One step after two drags: the drag that changed nothing left no step behind, and the window
    // was marked as modified once.
    QCOMPARE(c.history.undo_steps().size(), std::size_t(1));
    QCOMPARE(c.window.modified_count, 1);
    QCOMPARE(c.trains(QStringLiteral("o2")).size(), std::size_t(1));

    // The items of the third row are noted before the undo. Finding the same pointers afterwards
    // shows that only the first two rows were drawn again.
    const std::vector<QGraphicsItem*> untouched = c.scene->row_items.value(QStringLiteral("o3"));
    QVERIFY(c.history.undo(p.project));
    QCOMPARE(p.link_ids(QStringLiteral("t1")), QStringList{QStringLiteral("o1")});
    QCOMPARE(c.trains(QStringLiteral("o1")).size(), std::size_t(1));
    QCOMPARE(c.trains(QStringLiteral("o2")).size(), std::size_t(0));
    QCOMPARE(c.scene->row_items.value(QStringLiteral("o3")), untouched);
    // A drag from the last row downwards changes nothing.
    c.drag(c.at(c.trains(QStringLiteral("o3"))[0]), 70);
    QCOMPARE(p.link_ids(QStringLiteral("t3")), QStringList{QStringLiteral("o3")});
}

// The two trains overlap between 06:30 and 07:00, so one cannot simply join the other in its row.
// The chart asks, and with Yes the trains change places.
void TestTimelineScene::swap_after_the_question() {
    Project p;
    p.op(QStringLiteral("o1"));
    p.op(QStringLiteral("o2"));
    p.train(QStringLiteral("t1"), QStringLiteral("101"), {{"A", "", "06:00:00"}, {"B", "07:00:00", ""}},
            {QStringLiteral("o1")});
    p.train(QStringLiteral("t2"), QStringLiteral("201"), {{"A", "", "06:30:00"}, {"B", "07:30:00", ""}},
            {QStringLiteral("o2")});
    Chart c;
    c.show(p);
    const QPoint at = c.at(c.trains(QStringLiteral("o1"))[0]);
    // Answers are queued before the action that asks, because the question comes up inside the
    // drag's release.
    c.window.answers << QMessageBox::No;
    c.drag(at, 70);
    QCOMPARE(c.window.asked.size(), 1);
    QCOMPARE(p.link_ids(QStringLiteral("t1")), QStringList{QStringLiteral("o1")});
    // After No the links stay and the bar is still selected, so the user can try another place. It
    // also stands in its old row again, which lets the second drag start from the same point.
    QCOMPARE(c.scene->selected_items.size(), std::size_t(1));
    c.window.answers << QMessageBox::Yes;
    c.drag(at, 70);
    QCOMPARE(p.link_ids(QStringLiteral("t1")), QStringList{QStringLiteral("o2")});
    QCOMPARE(p.link_ids(QStringLiteral("t2")), QStringList{QStringLiteral("o1")});
    // The swap is one step with an event for each train, so a single undo brings both back. Were
    // they two steps, one undo would leave both trains in the same row.
    QCOMPARE(c.history.undo_steps().back()->size(), std::size_t(2));
    QVERIFY(c.history.undo(p.project));
    QCOMPARE(p.link_ids(QStringLiteral("t1")), QStringList{QStringLiteral("o1")});
    QCOMPARE(p.link_ids(QStringLiteral("t2")), QStringList{QStringLiteral("o2")});
    QCOMPARE(c.trains(QStringLiteral("o1"))[0]->train_id, QStringLiteral("t1"));
    QCOMPARE(c.trains(QStringLiteral("o2"))[0]->train_id, QStringLiteral("t2"));
}

// The train already has a link to the target row. Moving it there would link it twice to one
// operation, so the drag is dropped without a question and without an undo step.
void TestTimelineScene::train_linked_to_both_rows_stays() {
    Project p;
    p.op(QStringLiteral("o1"));
    p.op(QStringLiteral("o2"));
    p.train(QStringLiteral("t1"), QStringLiteral("101"), {{"A", "", "06:00:00"}, {"B", "07:00:00", ""}},
            {QStringLiteral("o1"), QStringLiteral("o2")});
    Chart c;
    c.show(p);
    c.drag(c.at(c.trains(QStringLiteral("o1"))[0]), 70);
    QCOMPARE(p.link_ids(QStringLiteral("t1")), (QStringList{QStringLiteral("o1"), QStringLiteral("o2")}));
    QVERIFY(c.window.asked.isEmpty());
    QVERIFY(c.history.undo_steps().empty());
}

// A train can hold several links to the same operation, in two forms: a record, or the bare id as
// a string, which the equals sign asks for here. Deleting the bar must take out both and leave the
// link to the other operation.
void TestTimelineScene::delete_pushes_one_event_per_link() {
    Project p;
    p.op(QStringLiteral("o1"));
    p.train(QStringLiteral("t1"), QStringLiteral("101"), {{"A", "", "06:00:00"}, {"B", "07:00:00", ""}},
            {QStringLiteral("o1"), QStringLiteral("ox"), QStringLiteral("=o1")});
    p.stabling(QStringLiteral("o1"), QStringLiteral("Y"), QStringLiteral("08:00:00"), QStringLiteral("09:00:00"));
    Chart c;
    c.show(p);
    // With nothing selected, Delete asks nothing. Checking this first also makes the later count
    // of one question meaningful.
    QTest::keyClick(c.view, Qt::Key_Delete);
    QVERIFY(c.window.asked.isEmpty());
    c.click(c.at(c.trains(QStringLiteral("o1"))[0]));
    c.click(c.at(c.stablings(QStringLiteral("o1"))[0]), Qt::ControlModifier);
    c.window.answers << QMessageBox::Yes;
    QTest::keyClick(c.view, Qt::Key_Delete);
    QCOMPARE(c.window.asked.size(), 1);
    // The text counts the selected bars, which are 2, and not the links behind them, of which the
    // train alone has two.
    QVERIFY(c.window.asked.first().contains(QStringLiteral("選択されている 2 件")));
    QCOMPARE(p.link_ids(QStringLiteral("t1")), QStringList{QStringLiteral("ox")});
    QCOMPARE(p.stablings(QStringLiteral("o1"))->size(), std::size_t(0));
    const auto& step = *c.history.undo_steps().back();
    // Three events: two for the train's links and one for the stabling.
    QCOMPARE(step.size(), std::size_t(3));
    // The higher index goes first, so that taking out link 2 does not shift link 0. Undo runs the
    // step from its back: starting with ox alone, it puts a link back at 0 and then one at 2,
    // which gives o1, ox, o1 again.
    QCOMPARE(event_as<RemoveTrainOperationEvent>(*step[0])->index, 2);
    QCOMPARE(event_as<RemoveTrainOperationEvent>(*step[1])->index, 0);
    QVERIFY(c.history.undo(p.project));
    QCOMPARE(p.link_ids(QStringLiteral("t1")), (QStringList{QStringLiteral("o1"), QStringLiteral("ox"), QStringLiteral("o1")}));
    // The link that was a bare string comes back as a string and not as a record, so undo restores
    // the data in its original form.
    QVERIFY((*p.links(QStringLiteral("t1")))[2].is_string());
    QCOMPARE(p.stablings(QStringLiteral("o1"))->size(), std::size_t(1));
}

// Moves two stablings into a row that already has one, whose list is kept by start time. Each one
// is a removal followed by an addition, and the indexes must hold at the moment each event is
// applied.
void TestTimelineScene::stabling_move_events() {
    Project p;
    p.op(QStringLiteral("o1"));
    p.op(QStringLiteral("o2"));
    p.stabling(QStringLiteral("o1"), QStringLiteral("a"), QStringLiteral("09:00:00"), QStringLiteral("09:30:00"));
    p.stabling(QStringLiteral("o1"), QStringLiteral("b"), QStringLiteral("12:00:00"), QStringLiteral("12:30:00"));
    p.stabling(QStringLiteral("o2"), QStringLiteral("c"), QStringLiteral("10:00:00"), QStringLiteral("11:00:00"));
    Chart c;
    c.show(p);
    const auto bars = c.stablings(QStringLiteral("o1"));
    c.click(c.at(bars[0]));
    c.click(c.at(bars[1]), Qt::ControlModifier);
    c.scene->move_selected_items(1);
    QVERIFY(c.window.asked.isEmpty());
    const auto& step = *c.history.undo_steps().back();
    QCOMPARE(step.size(), std::size_t(4));
    // Both removals are at index 0: once a has gone, b is the first in its list. The additions are
    // at 0 and 2, as 09:00 goes before 10:00, and 12:00 goes after 09:00 and 10:00.
    QCOMPARE(event_as<RemoveTemporaryStablingEvent>(*step[0])->index, 0);
    QCOMPARE(event_as<AddTemporaryStablingEvent>(*step[1])->index, 0);
    QCOMPARE(event_as<RemoveTemporaryStablingEvent>(*step[2])->index, 0);
    QCOMPARE(event_as<AddTemporaryStablingEvent>(*step[3])->index, 2);
    QStringList starts;
    for (const Value& v : *p.stablings(QStringLiteral("o2")))
        starts << text(v.as_object(), keys::start_time);
    QCOMPARE(starts, (QStringList{QStringLiteral("09:00:00"), QStringLiteral("10:00:00"), QStringLiteral("12:00:00")}));
    // The undo has to run the four events backwards for these indexes to fit; afterwards both
    // lists have their old lengths, and the first row shows its two bars again.
    QVERIFY(c.history.undo(p.project));
    QCOMPARE(p.stablings(QStringLiteral("o1"))->size(), std::size_t(2));
    QCOMPARE(p.stablings(QStringLiteral("o2"))->size(), std::size_t(1));
    QCOMPARE(c.stablings(QStringLiteral("o1")).size(), std::size_t(2));
}

// A bar may outlast its record when the data changes without the chart being told. Moving such a
// bar must not create a stabling in the target row or leave an empty undo step.
void TestTimelineScene::stale_stabling_bar_makes_nothing() {
    Project p;
    p.op(QStringLiteral("o1"));
    p.op(QStringLiteral("o2"));
    p.stabling(QStringLiteral("o1"), QStringLiteral("a"), QStringLiteral("09:00:00"), QStringLiteral("09:30:00"));
    Chart c;
    c.show(p);
    c.click(c.at(c.stablings(QStringLiteral("o1"))[0]));
    p.stablings(QStringLiteral("o1"))->clear();  // gone behind the chart's back
    c.scene->move_selected_items(1);
    QCOMPARE(p.stablings(QStringLiteral("o2"))->size(), std::size_t(0));
    QVERIFY(c.history.undo_steps().empty());
}

// The group lists an operation that has no record in the diagram. There is no list of stablings to
// move into, so the move must stop before the removal, or the stabling would be lost.
void TestTimelineScene::stablings_into_an_operation_without_record_stay() {
    Project p;
    p.op(QStringLiteral("o1"));
    // Only the id goes into the group's list; no operation record is made for it. The row one
    // below o1 is therefore this one.
    array_or_null(p.group, keys::operations)->push_back(QStringLiteral("ghost"));
    p.stabling(QStringLiteral("o1"), QStringLiteral("a"), QStringLiteral("09:00:00"), QStringLiteral("09:30:00"));
    Chart c;
    c.show(p);
    c.click(c.at(c.stablings(QStringLiteral("o1"))[0]));
    c.scene->move_selected_items(1);
    QCOMPARE(p.stablings(QStringLiteral("o1"))->size(), std::size_t(1));
    QVERIFY(c.history.undo_steps().empty());
}

// A press on a bar that is already selected keeps the other selected bars, so that all of them can
// be dragged together. The number label lies over the bar and must count as part of it.
void TestTimelineScene::press_on_a_label_keeps_the_selection() {
    Project p;
    p.op(QStringLiteral("o1"));
    p.op(QStringLiteral("o2"));
    p.train(QStringLiteral("t1"), QStringLiteral("101"), {{"A", "", "06:00:00"}, {"B", "07:00:00", ""}},
            {QStringLiteral("o1")});
    p.train(QStringLiteral("t2"), QStringLiteral("102"), {{"B", "", "08:00:00"}, {"A", "09:00:00", ""}},
            {QStringLiteral("o1")});
    Chart c;
    c.show(p);
    const auto bars = c.trains(QStringLiteral("o1"));
    c.click(c.at(bars[0]));
    c.click(c.at(bars[1]), Qt::ControlModifier);
    QCOMPARE(c.scene->selected_items.size(), std::size_t(2));
    // On the number label of the first bar: the bar takes it, the selection stays whole.
    const QPoint label = c.at(bars[0]->tn_scene_rect().center());
    c.press(label);
    QCOMPARE(c.scene->selected_items.size(), std::size_t(2));
    // Dragged over both rows by the label, no band pops a notice afterwards.
    c.move(label + QPoint(0, 10));
    c.release(label + QPoint(0, 10));
    QVERIFY(c.window.asked.isEmpty());
}

// A selection stays within one operation. Adding a bar of another one with Ctrl brings up a notice
// and clears the selection.
void TestTimelineScene::click_on_another_bar_after_a_refused_press() {
    Project p;
    p.op(QStringLiteral("o1"));
    p.op(QStringLiteral("o2"));
    p.train(QStringLiteral("t1"), QStringLiteral("101"), {{"A", "", "06:00:00"}, {"B", "07:00:00", ""}},
            {QStringLiteral("o1")});
    p.train(QStringLiteral("t2"), QStringLiteral("201"), {{"A", "", "06:00:00"}, {"B", "07:00:00", ""}},
            {QStringLiteral("o2")});
    p.train(QStringLiteral("t3"), QStringLiteral("202"), {{"A", "", "09:00:00"}, {"B", "10:00:00", ""}},
            {QStringLiteral("o2")});
    Chart c;
    c.show(p);
    c.click(c.at(c.trains(QStringLiteral("o1"))[0]));
    // Ctrl on another operation: the notice, then nothing selected; the release went to
    // the notice as a modal box would take it.
    c.press(c.at(c.trains(QStringLiteral("o2"))[0]), Qt::ControlModifier);
    QCOMPARE(c.window.asked.size(), 1);
    QVERIFY(c.window.asked.first().startsWith(QStringLiteral("情報: ")));
    QVERIFY(c.scene->selected_items.empty());
    // In Qt the item that took a press grabs the mouse until the release. The release never
    // reaches it here, so the grab has to be given up otherwise; the event loop is run once to let
    // that happen. With the grab left in place, the next press would go to the old bar instead of
    // the one under the pointer.
    QCoreApplication::processEvents();
    QCOMPARE(c.scene->mouseGrabberItem(), nullptr);
    c.click(c.at(c.trains(QStringLiteral("o2"))[1]));
    QCOMPARE(c.scene->selected_items.size(), std::size_t(1));
    QCOMPARE(static_cast<TrainTimelineItem*>(c.scene->selected_items[0])->train_id, QStringLiteral("t3"));
}

// A double click on a train opens a modal preview, which swallows the release just as a notice
// does. The next click must still reach the bar under it.
void TestTimelineScene::click_on_another_bar_after_a_train_double_click() {
    Project p;
    p.op(QStringLiteral("o1"));
    p.train(QStringLiteral("t1"), QStringLiteral("101"), {{"A", "", "06:00:00"}, {"B", "07:00:00", ""}},
            {QStringLiteral("o1")});
    p.train(QStringLiteral("t2"), QStringLiteral("102"), {{"A", "", "09:00:00"}, {"B", "10:00:00", ""}},
            {QStringLiteral("o1")});
    Chart c;
    c.show(p);
    const QPoint first = c.at(c.trains(QStringLiteral("o1"))[0]);
    QString title;
    // The preview runs its own event loop, so the double click does not return before it is
    // closed. The timer is set up beforehand, fires inside that loop, notes the title and closes
    // the window; without it the test would wait for ever.
    QTimer::singleShot(0, [&title] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            title = modal->windowTitle();
            modal->close();
        }
    });
    c.press(first);
    c.release(first);
    // The preview takes the double click's release with it.
    c.send(QEvent::MouseButtonDblClick, first, Qt::LeftButton, Qt::LeftButton);
    // An empty title would mean that no modal window was found when the timer fired.
    QCOMPARE(title, QStringLiteral("列車 101 の詳細"));
    QCoreApplication::processEvents();
    QCOMPARE(c.scene->mouseGrabberItem(), nullptr);
    c.click(c.at(c.trains(QStringLiteral("o1"))[1]));
    QCOMPARE(c.scene->selected_items.size(), std::size_t(1));
    QCOMPARE(static_cast<TrainTimelineItem*>(c.scene->selected_items[0])->train_id, QStringLiteral("t2"));
}

// Bars lie at x 720 to 840, with y 16 to 40 in the first row and 86 to 110 in the second. The
// first band spans y 10 to 130 and so meets both rows, which brings up the notice and selects
// nothing.
void TestTimelineScene::band_over_two_rows_refuses() {
    Project p;
    p.op(QStringLiteral("o1"));
    p.op(QStringLiteral("o2"));
    p.train(QStringLiteral("t1"), QStringLiteral("101"), {{"A", "", "06:00:00"}, {"B", "07:00:00", ""}},
            {QStringLiteral("o1")});
    p.train(QStringLiteral("t2"), QStringLiteral("201"), {{"A", "", "06:00:00"}, {"B", "07:00:00", ""}},
            {QStringLiteral("o2")});
    Chart c;
    c.show(p);
    // From empty space right of the bars back up to the left: a backward band.
    const QPoint from = c.at(QPointF(900, 130));
    const QPoint to = c.at(QPointF(700, 10));
    c.press(from);
    c.move(to);
    c.release(to);
    QCOMPARE(c.window.asked.size(), 1);
    QVERIFY(c.scene->selected_items.empty());
    // A band over one row selects its bar.
    c.press(c.at(QPointF(900, 50)));
    c.release(c.at(QPointF(700, 10)));
    QCOMPARE(c.scene->selected_items.size(), std::size_t(1));
    // A press on empty space clears it, except with Ctrl held.
    c.click(c.at(QPointF(2000, 5)), Qt::ControlModifier);
    QCOMPARE(c.scene->selected_items.size(), std::size_t(1));
    c.click(c.at(QPointF(2000, 5)));
    QVERIFY(c.scene->selected_items.empty());
}

// Shift selects from the bars already chosen to the one clicked, in the order of the row.
void TestTimelineScene::shift_click_selects_a_range() {
    Project p;
    p.op(QStringLiteral("o1"));
    for (int i = 0; i < 4; ++i) {
        // The hour is padded to two digits, so the trains run at 06, 08, 10 and 12 for half an
        // hour each and do not overlap.
        const QString h = QStringLiteral("%1").arg(6 + 2 * i, 2, 10, QLatin1Char('0'));
        p.train(QStringLiteral("t%1").arg(i), QString::number(i), {{"A", "", h + ":00:00"}, {"B", h + ":30:00", ""}},
                {QStringLiteral("o1")});
    }
    Chart c;
    c.show(p);
    const auto bars = c.trains(QStringLiteral("o1"));
    c.click(c.at(bars[1]));
    c.click(c.at(bars[3]), Qt::ShiftModifier);
    // From bar 1 to bar 3 makes 3. Shift on bar 0 then widens the range to 0 to 3, so nothing
    // chosen before is dropped and the count is 4.
    QCOMPARE(c.scene->selected_items.size(), std::size_t(3));
    c.click(c.at(bars[0]), Qt::ShiftModifier);
    QCOMPARE(c.scene->selected_items.size(), std::size_t(4));
    // A plain click on a bar that is already selected keeps the whole selection, which is what
    // makes it possible to drag several bars at once.
    c.click(c.at(bars[2]));
    QCOMPARE(c.scene->selected_items.size(), std::size_t(4));
}

// An undo can redraw the row whose bar is being held. The drag has to end then, because its item
// no longer exists; any later move or release would work on a deleted object.
void TestTimelineScene::undo_during_a_drag() {
    Project p;
    p.op(QStringLiteral("o1"));
    p.op(QStringLiteral("o2"));
    p.train(QStringLiteral("t1"), QStringLiteral("101"), {{"A", "", "06:00:00"}, {"B", "07:00:00", ""}},
            {QStringLiteral("o1")});
    p.stabling(QStringLiteral("o1"), QStringLiteral("a"), QStringLiteral("09:00:00"), QStringLiteral("09:30:00"));
    Chart c;
    c.show(p);
    // A step to undo that touches the dragged row.
    c.click(c.at(c.stablings(QStringLiteral("o1"))[0]));
    // The stabling is moved from row 1 to row 2, so undoing this step draws both rows again, the
    // dragged train's among them.
    c.scene->move_selected_items(1);
    const QPoint at = c.at(c.trains(QStringLiteral("o1"))[0]);
    c.press(at);
    c.move(at + QPoint(0, 40));
    QVERIFY(c.scene->drag_controller.is_dragging);
    QVERIFY(c.history.undo(p.project));  // destroys the dragged bar
    QVERIFY(!c.scene->drag_controller.is_dragging);
    // The rest of the mouse gesture still arrives. 70 pixels would be one row, yet the link stays,
    // as there is no drag left to finish.
    c.move(at + QPoint(0, 70));
    c.release(at + QPoint(0, 70));
    QCOMPARE(p.link_ids(QStringLiteral("t1")), QStringList{QStringLiteral("o1")});
}

// The counterpart to an undo in the dragged row: here the held bar survives, as its row is not
// part of the step. The drag still ends, and the bar has to be put back by hand, since no redraw
// does it.
void TestTimelineScene::undo_of_another_row_during_a_drag() {
    Project p;
    p.op(QStringLiteral("o1"));
    p.op(QStringLiteral("o2"));
    p.op(QStringLiteral("o3"));
    p.train(QStringLiteral("t1"), QStringLiteral("101"), {{"A", "", "06:00:00"}, {"B", "07:00:00", ""}},
            {QStringLiteral("o1")});
    p.stabling(QStringLiteral("o2"), QStringLiteral("a"), QStringLiteral("09:00:00"), QStringLiteral("09:30:00"));
    Chart c;
    c.show(p);
    // A step that names rows 2 and 3 only.
    c.click(c.at(c.stablings(QStringLiteral("o2"))[0]));
    c.scene->move_selected_items(1);
    TrainTimelineItem* bar = c.trains(QStringLiteral("o1"))[0];
    // The bar must have a station label for the rectangle below to mean anything. It is taken in
    // scene coordinates before the drag, so that it can be compared once the bar is home.
    QVERIFY(bar->station_text);
    const QRectF label = bar->mapRectToScene(bar->station_label_rect());
    const QPoint at = c.at(bar);
    c.press(at);
    c.move(at + QPoint(0, 50));
    QCOMPARE(bar->pos().y(), 50.0);
    QVERIFY(c.history.undo(p.project));
    QVERIFY(!c.scene->drag_controller.is_dragging);
    QCOMPARE(c.trains(QStringLiteral("o1"))[0], bar);  // its row stayed
    QCOMPARE(bar->pos(), QPointF(0, 0));
    QCOMPARE(bar->zValue(), 1.0);
    // The initial below the bar has to come back along with it and not stay where the drag had
    // taken it.
    QCOMPARE(bar->mapRectToScene(bar->station_label_rect()), label);
    c.move(at + QPoint(0, 70));
    // The button is still down, but a move no longer shifts the bar. Releasing at 70 pixels, a
    // full row, changes no link either.
    QCOMPARE(bar->pos(), QPointF(0, 0));
    c.release(at + QPoint(0, 70));
    QCOMPARE(p.link_ids(QStringLiteral("t1")), QStringList{QStringLiteral("o1")});
}

// Two operations with a train each; the first train's bar dragged 40 pixels down, not let go.
// Where the drag was pressed.
QPoint start_drag_across_two_rows(Project& p, Chart& c) {
    // The trains run at different times, so moving one into the other's row would bring no
    // question about a swap. Tests built on this see only the questions they cause themselves.
    p.op(QStringLiteral("o1"));
    p.op(QStringLiteral("o2"));
    p.train(QStringLiteral("t1"), QStringLiteral("101"), {{"A", "", "06:00:00"}, {"B", "07:00:00", ""}},
            {QStringLiteral("o1")});
    p.train(QStringLiteral("t2"), QStringLiteral("201"), {{"A", "", "09:00:00"}, {"B", "10:00:00", ""}},
            {QStringLiteral("o2")});
    c.show(p);
    const QPoint at = c.at(c.trains(QStringLiteral("o1"))[0]);
    c.press(at);
    // The first move starts the drag and the second carries it on. At 40 pixels a release would
    // count as one row, since 40 / 70 is more than half, so an unfinished drag that was let
    // through would show in the links.
    c.move(at + QPoint(0, 20));
    c.move(at + QPoint(0, 40));
    return at;
}

// A click on the second train's bar selects that bar alone.
void expect_click_selects_second_train(Chart& c) {
    c.click(c.at(c.trains(QStringLiteral("o2"))[0]));
    // On a mismatch QCOMPARE records the failure and returns from this helper only; the calling
    // test goes on with its next line. The size is checked before front() is read.
    QCOMPARE(c.scene->selected_items.size(), std::size_t(1));
    QCOMPARE(static_cast<TrainTimelineItem*>(c.scene->selected_items.front())->train_id, QStringLiteral("t2"));
}

// Delete pressed while bars are dragged and the question refused: the question took the
// release, and the bars stand in their rows again, the next click selecting what it hits.
void TestTimelineScene::delete_refused_during_a_drag() {
    Project p;
    Chart c;
    start_drag_across_two_rows(p, c);
    // The pointer is taken while the bar is being dragged and used until the end. It stays valid
    // because a refused Delete changes no record and the row is not drawn anew.
    TrainTimelineItem* bar = c.trains(QStringLiteral("o1"))[0];
    QVERIFY(c.scene->drag_controller.is_dragging);
    c.window.answers << QMessageBox::No;
    QTest::keyClick(c.view, Qt::Key_Delete);
    QCOMPARE(c.window.asked.size(), 1);
    // Position, z value and drag state are checked before the next click, so that the click itself
    // cannot be what put them right.
    QCOMPARE(bar->pos(), QPointF(0, 0));
    QCOMPARE(bar->zValue(), 1.0);
    QVERIFY(!c.scene->drag_controller.is_dragging);
    expect_click_selects_second_train(c);
    // Looked at once more after the click: had the old drag still been alive, the mouse going to
    // the other bar would have carried this one along.
    QCOMPARE(bar->pos(), QPointF(0, 0));
    QCOMPARE(p.link_ids(QStringLiteral("t1")), QStringList{QStringLiteral("o1")});
    QVERIFY(c.history.undo_steps().empty());
}

// A right press on a gap while bars are dragged: its menu takes the left release, and the
// bars stand in their rows again, the next click selecting what it hits.
void TestTimelineScene::menu_opened_during_a_drag() {
    Project p;
    Chart c;
    const QPoint at = start_drag_across_two_rows(p, c);
    TrainTimelineItem* bar = c.trains(QStringLiteral("o1"))[0];
    QVERIFY(c.scene->drag_controller.is_dragging);
    bool menu = false;
    // The menu has its own event loop, so the timer set up before it closes it from inside. The
    // flag records that a menu really came up; without that the checks below would prove nothing
    // about it.
    QTimer::singleShot(0, [&menu] {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            menu = true;
            popup->close();
        }
    });
    // The bar is 120 pixels wide, so 300 to the right of a point on it is past its end, in the
    // free time of the same row.
    const QPoint gap = at + QPoint(300, 0);
    // The left button is still held, so it is listed among the pressed buttons beside the right
    // one. The context menu event is sent separately, as a press sent by hand does not bring one
    // along.
    c.send(QEvent::MouseButtonPress, gap, Qt::RightButton, Qt::LeftButton | Qt::RightButton);
    QContextMenuEvent context(QContextMenuEvent::Mouse, gap, c.view->viewport()->mapToGlobal(gap));
    QApplication::sendEvent(c.view->viewport(), &context);
    QVERIFY(menu);
    QCOMPARE(bar->pos(), QPointF(0, 0));
    QCOMPARE(bar->zValue(), 1.0);
    expect_click_selects_second_train(c);
    QCOMPARE(p.link_ids(QStringLiteral("t1")), QStringList{QStringLiteral("o1")});
}

// The view's rubber band and the dragging of bars both live on a held mouse button. While a bar is
// held no band may appear, neither from an unfinished earlier press nor when the chart scrolls
// under the pointer.
void TestTimelineScene::no_band_during_a_bar_drag() {
    Project p;
    p.op(QStringLiteral("o1"));
    p.op(QStringLiteral("o2"));
    // Eleven rows of 70 pixels make 770, more than the window's height of 300, so there is
    // something to scroll vertically.
    for (int i = 3; i < 12; ++i)
        p.op(QStringLiteral("o%1").arg(i));
    p.train(QStringLiteral("t1"), QStringLiteral("101"), {{"A", "", "06:00:00"}, {"B", "07:00:00", ""}},
            {QStringLiteral("o2")});
    Chart c;
    c.window.resize(1200, 300);
    c.show(p);
    QCoreApplication::processEvents();
    // A right press off the bars whose release never comes back (a menu took it).
    c.send(QEvent::MouseButtonPress, c.at(QPointF(2000, 30)), Qt::RightButton, Qt::RightButton);
    const QPoint at = c.at(c.trains(QStringLiteral("o2"))[0]);
    c.press(at);
    c.move(at + QPoint(0, 20));
    c.move(at + QPoint(0, 40));
    QVERIFY(c.scene->drag_controller.is_dragging);
    QCOMPARE(c.view->rubberBandRect(), QRect());
    // The wheel scrolls the chart under the held bar.
    const QPointF pos = at + QPoint(0, 40);
    QWheelEvent wheel(pos, c.view->viewport()->mapToGlobal(pos), QPoint(), QPoint(0, -120), Qt::LeftButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(c.view->viewport(), &wheel);
    // First make sure the wheel did scroll; only then does the missing band say anything.
    QVERIFY(c.view->verticalScrollBar()->value() > 0);
    QCOMPARE(c.view->rubberBandRect(), QRect());
    c.release(at + QPoint(0, 40));
    // After the release the view is in rubber band mode, so the next press on empty space can draw
    // a band.
    QCOMPARE(c.view->dragMode(), QGraphicsView::RubberBandDrag);
}

// Links stored as a bare id name their operation differently from link records. The redraw after
// undo and redo must find the rows in both forms, or a bar would stay in the row it left.
void TestTimelineScene::bare_id_links_redraw_both_rows() {
    Project p;
    p.op(QStringLiteral("o1"));
    p.op(QStringLiteral("o2"));
    p.train(QStringLiteral("t1"), QStringLiteral("101"), {{"A", "", "06:00:00"}, {"B", "07:00:00", ""}},
            {QStringLiteral("=o1")});
    Chart c;
    c.show(p);
    c.click(c.at(c.trains(QStringLiteral("o1"))[0]));
    c.scene->move_selected_items(1);
    // The move keeps the form of the link: a bare id is replaced by another bare id.
    QVERIFY((*p.links(QStringLiteral("t1")))[0].is_string());
    QVERIFY(c.history.undo(p.project));
    QCOMPARE(c.trains(QStringLiteral("o1")).size(), std::size_t(1));
    QCOMPARE(c.trains(QStringLiteral("o2")).size(), std::size_t(0));
    QVERIFY(c.history.redo(p.project));
    QCOMPARE(c.trains(QStringLiteral("o1")).size(), std::size_t(0));
    QCOMPARE(c.trains(QStringLiteral("o2")).size(), std::size_t(1));
    // The row that lost a train through a link event no longer shows it.
    c.click(c.at(c.trains(QStringLiteral("o2"))[0]));
    // The same is checked for a deletion, where the step names one row and has no row to move to.
    c.window.answers << QMessageBox::Yes;
    c.scene->delete_selected_items();
    QVERIFY(c.history.undo(p.project));
    QCOMPARE(c.trains(QStringLiteral("o2")).size(), std::size_t(1));
    QVERIFY(c.history.redo(p.project));
    QCOMPARE(c.trains(QStringLiteral("o2")).size(), std::size_t(0));
}

// The group names o1 twice, so one operation id stands for two rows, and the row at a given place
// can no longer be found from the id alone.
void TestTimelineScene::row_listed_twice_refreshes_everything() {
    Project p;
    p.op(QStringLiteral("o1"));
    p.op(QStringLiteral("o2"));
    array_or_null(p.group, keys::operations)->push_back(QStringLiteral("o1"));
    p.stabling(QStringLiteral("o2"), QStringLiteral("a"), QStringLiteral("09:00:00"), QStringLiteral("09:30:00"));
    Chart c;
    c.show(p);
    // Three rows of 70 pixels: the repeated id gets a row of its own.
    QCOMPARE(c.scene->sceneRect().height(), 210.0);
    c.click(c.at(c.stablings(QStringLiteral("o2"))[0]));
    // One row up from o2 is the first o1, so the stabling goes into that operation's record.
    c.scene->move_selected_items(-1);
    QCOMPARE(p.stablings(QStringLiteral("o1"))->size(), std::size_t(1));
    // The row still has items after its stabling has left, so front() has something to return. The
    // undo must put new ones in their place and bring the bar back.
    const QGraphicsItem* o2_first = c.scene->row_items.value(QStringLiteral("o2")).front();
    QVERIFY(c.history.undo(p.project));
    QVERIFY(c.scene->row_items.value(QStringLiteral("o2")).front() != o2_first);
    QCOMPARE(c.stablings(QStringLiteral("o2")).size(), std::size_t(1));
}

namespace {

// Every item of every row, to tell a redraw from none (as addresses: a redraw frees them).
// Tags every row item, so that a later look tells the items still standing from new ones
// (a new item may take the address of one deleted before it).
constexpr int kOldItem = 4711;
// The tag is kept in the item's own data and goes when the item is deleted, so an item without it
// must have been made after this call. Gaps, labels and bars are tagged alike, as far as the row
// lists hold them.
void tag_row_items(const TimelineScene* scene) {
    for (const QString& op : scene->row_items.keys())
        for (QGraphicsItem* i : scene->row_items.value(op))
            i->setData(kOldItem, true);
}

// The row items of `op` (of every row when empty) as (tagged, new) counts.
std::pair<int, int> row_item_ages(const TimelineScene* scene, const QString& op = {}) {
    // An item without the tag yields an invalid variant, which reads as false, and so is counted
    // as new.
    std::pair<int, int> ages{0, 0};
    for (const QString& row : scene->row_items.keys())
        if (op.isEmpty() || row == op)
            for (QGraphicsItem* i : scene->row_items.value(row))
                ++(i->data(kOldItem).toBool() ? ages.first : ages.second);
    return ages;
}

}  // namespace

// A step may concern trains that have no bar in the chart: t8 is linked only to an operation
// outside the group and t9 to none. Undoing or redoing it must leave every item in place.
void TestTimelineScene::train_step_of_unshown_trains_redraws_nothing() {
    Project p;
    p.op(QStringLiteral("o1"));
    p.op(QStringLiteral("ox"), {}, {}, false);  // in the diagram, not in the group
    p.train(QStringLiteral("t1"), QStringLiteral("101"), {{"A", "", "06:00:00"}, {"B", "07:00:00", ""}},
            {QStringLiteral("o1")});
    p.train(QStringLiteral("t8"), QStringLiteral("801"), {{"A", "", "08:00:00"}, {"B", "09:00:00", ""}},
            {QStringLiteral("ox")});
    p.train(QStringLiteral("t9"), QStringLiteral("901"), {{"A", "", "08:00:00"}, {"B", "09:00:00", ""}}, {});
    Chart c;
    c.show(p);
    // The history records steps and does not carry them out when they are pushed. The event
    // therefore takes the old number from the record first, and then the record is changed here.
    auto rename = [&](const QString& train, const QString& number) {
        const ObjectRef master = p.project.master_train(QStringLiteral("r1"), QStringLiteral("outbound"), train);
        EventStep step;
        step.push_back(std::make_unique<ChangeTrainNumberEvent>(QStringLiteral("r1"), QStringLiteral("outbound"), train,
                                                                master->get(keys::train_number), Value(number)));
        master->set(keys::train_number, number);
        c.history.push_events(std::move(step));
    };
    rename(QStringLiteral("t9"), QStringLiteral("902"));
    rename(QStringLiteral("t8"), QStringLiteral("802"));
    tag_row_items(c.scene);
    // Taken right after the tagging, so the second count is 0. Comparing with it later shows both
    // that no item was lost and that none was added.
    const std::pair<int, int> all_old = row_item_ages(c.scene);
    QVERIFY(all_old.first > 0);
    // Two undos and one redo cover both trains and both directions.
    QVERIFY(c.history.undo(p.project));
    QVERIFY(c.history.undo(p.project));
    QVERIFY(c.history.redo(p.project));
    QCOMPARE(row_item_ages(c.scene), all_old);
    // A shown train's step redraws its row, with the new number.
    rename(QStringLiteral("t1"), QStringLiteral("102"));
    QVERIFY(c.history.undo(p.project));
    QCOMPARE(c.trains(QStringLiteral("o1"))[0]->tn_text.text(), QStringLiteral("101"));
    // The number alone would not prove a redraw, since the bar was first drawn with 101. That no
    // tagged item is left in the row does.
    QCOMPARE(row_item_ages(c.scene, QStringLiteral("o1")).first, 0);
}

// Taking a train out of the diagram touches no link event, yet the row it was linked to has to
// lose its bar. The row must be found through the links in the train's own record.
void TestTimelineScene::train_leaving_the_diagram_leaves_its_row() {
    Project p;
    p.op(QStringLiteral("o1"));
    p.op(QStringLiteral("o2"));
    const ObjectRef d_train = p.train(QStringLiteral("t1"), QStringLiteral("101"),
                                      {{"A", "", "06:00:00"}, {"B", "07:00:00", ""}}, {QStringLiteral("o1")});
    Chart c;
    c.show(p);
    const std::vector<QGraphicsItem*> o2 = c.scene->row_items.value(QStringLiteral("o2"));
    // The train taken out of the shown diagram, as the grid does it.
    const ObjectRef table = p.project.diagram_timetable(QStringLiteral("r1"), QStringLiteral("d1"));
    // The record leaves both the collection and the order list, and the event keeps it along with
    // its place, 0, so that undo can put it back. The reference d_train holds it in the meantime.
    object_or_null(table, keys::outbound_trains)->erase(QStringLiteral("t1"));
    array_or_null(table, keys::outbound_trains_order)->clear();
    EventStep step;
    step.push_back(std::make_unique<RemoveTrainDiagramEvent>(QStringLiteral("r1"), QStringLiteral("outbound"),
                                                             QStringLiteral("t1"), QStringLiteral("d1"), 0, d_train));
    c.history.push_events(std::move(step));
    QVERIFY(c.history.undo(p.project));
    QCOMPARE(c.trains(QStringLiteral("o1")).size(), std::size_t(1));
    QVERIFY(c.history.redo(p.project));
    QCOMPARE(c.trains(QStringLiteral("o1")).size(), std::size_t(0));
    // The same pointers as at the start: o2 had no part in the step and was not redrawn by the
    // undo or the redo.
    QCOMPARE(c.scene->row_items.value(QStringLiteral("o2")), o2);
}

// When a replay stops halfway, some records have changed and others have not, so the chart cannot
// rely on the rows the step names. It draws everything again from the records as they stand.
void TestTimelineScene::failed_replay_draws_everything_anew() {
    Project p;
    p.op(QStringLiteral("o1"));
    p.train(QStringLiteral("t1"), QStringLiteral("101"), {{"A", "", "06:00:00"}, {"B", "07:00:00", ""}},
            {QStringLiteral("o1")});
    Chart c;
    c.show(p);
    // Undone from the back: the rename of t1 goes through, then the missing train fails.
    EventStep step;
    step.push_back(std::make_unique<ChangeTrainNumberEvent>(QStringLiteral("r1"), QStringLiteral("outbound"),
                                                            QStringLiteral("gone"), Value(QStringLiteral("1")),
                                                            Value(QStringLiteral("2"))));
    step.push_back(std::make_unique<ChangeTrainNumberEvent>(QStringLiteral("r1"), QStringLiteral("outbound"),
                                                            QStringLiteral("t1"), Value(QStringLiteral("100")),
                                                            Value(QStringLiteral("101"))));
    c.history.push_events(std::move(step));
    tag_row_items(c.scene);
    // The spy has to be connected before the undo, as it sees only signals sent after its
    // creation.
    QSignalSpy failed(&c.history, &HistoryManager::replayFailed);
    QVERIFY(!c.history.undo(p.project));
    QCOMPARE(failed.size(), 1);
    QCOMPARE(row_item_ages(c.scene).first, 0);
    // The chart shows 100, the number set by the event that went through before the failure, and
    // not the 101 the bar was drawn with.
    QCOMPARE(c.trains(QStringLiteral("o1"))[0]->tn_text.text(), QStringLiteral("100"));
}

namespace {

// What the chart shows: its picture, and each row's bars with their tooltips.
QImage chart_picture(TimelineScene& scene);
// Each tooltip is prefixed with its row, so that one train shown in two rows gives two different
// entries, and a bar in the wrong row is noticed even if its text is right.
QStringList chart_tooltips(const Chart& c, const QStringList& rows) {
    QStringList r;
    for (const QString& op : rows) {
        for (TimelineRectItem* bar : c.scene->get_row_rect_items(op))
            r << op + QLatin1Char(':') + bar->toolTip();
    }
    return r;
}

}  // namespace

// Drawing only the rows a move touches must give the same chart as drawing everything. The train
// is linked to o1 and o3, so moving its bar from o1 to o2 also changes the text in o3, where
// nothing was dragged.
void TestTimelineScene::move_draws_the_rows_it_names_as_a_rebuild() {
    Project p;
    for (const char* op : {"o1", "o2", "o3", "o4"})
        p.op(QString::fromLatin1(op));
    p.train(QStringLiteral("t1"), QStringLiteral("101"), {{"A", "", "06:00:00"}, {"B", "07:00:00", ""}},
            {QStringLiteral("o1"), QStringLiteral("o3")});
    p.train(QStringLiteral("t2"), QStringLiteral("201"), {{"B", "", "06:30:00"}, {"C", "07:30:00", ""}},
            {QStringLiteral("o2")});
    p.train(QStringLiteral("t4"), QStringLiteral("401"), {{"C", "", "09:00:00"}, {"A", "10:00:00", ""}},
            {QStringLiteral("o4")});
    Chart c;
    c.show(p);
    auto addresses = [&c](const QString& op) {
        // Addresses are kept as numbers, so that they can be compared later without touching items
        // that may have been deleted.
        QList<quintptr> r;
        for (QGraphicsItem* i : c.scene->row_items.value(op))
            r << reinterpret_cast<quintptr>(i);
        return r;
    };
    const QList<quintptr> untouched = addresses(QStringLiteral("o4"));
    c.window.answers << QMessageBox::Yes;
    c.drag(c.at(c.trains(QStringLiteral("o1"))[0]), 70);  // swapped with t2
    // The new link takes the place of the old one in the list, so o2 comes before o3. The tooltip
    // lists the operations in this order.
    QCOMPARE(p.link_ids(QStringLiteral("t1")), (QStringList{QStringLiteral("o2"), QStringLiteral("o3")}));
    QCOMPARE(addresses(QStringLiteral("o4")), untouched);
    const QStringList rows{QStringLiteral("o1"), QStringLiteral("o2"), QStringLiteral("o3"), QStringLiteral("o4")};
    const QStringList tips = chart_tooltips(c, rows);
    QVERIFY(tips.contains(QStringLiteral("o3:") + c.trains(QStringLiteral("o3"))[0]->toolTip()));
    // The tooltip names all operations of the train with the row's own in bold, so the bar in o3
    // must already read O2 instead of O1.
    QVERIFY(c.trains(QStringLiteral("o3"))[0]->toolTip().contains(QStringLiteral("O2+<b>O3</b>")));
    const QImage shown = chart_picture(*c.scene);
    // Tooltips and picture were taken before the full rebuild and are compared with it afterwards.
    // The tooltips catch differences in text that the picture does not show.
    c.scene->refresh();
    QCOMPARE(chart_tooltips(c, rows), tips);
    QVERIFY(chart_picture(*c.scene) == shown);
}

// Each row names a different kind of record that goes into a bar. The names are compared as text
// in the test, where a name that matches none of the others is treated as the link case.
void TestTimelineScene::edits_of_a_new_revision_reach_the_next_rebuild_data() {
    QTest::addColumn<QString>("edit");
    for (const char* edit : {"stop time", "train number", "type colour", "operation number", "station initial", "link"})
        QTest::newRow(edit) << QString::fromLatin1(edit);
}

void TestTimelineScene::edits_of_a_new_revision_reach_the_next_rebuild() {
    // Records edited in place, then the revision moved as every change moves it: the next
    // rebuild, of the same group or after another, shows the edit.
    QFETCH(QString, edit);
    Project p;
    p.op(QStringLiteral("o1"));
    p.op(QStringLiteral("o2"));
    const ObjectRef type = make_object({{keys::main_color, QStringLiteral("#112233")},
                                        {keys::train_type_short_name, QStringLiteral("普通")}});
    p.project.train_types->set(QStringLiteral("ty"), type);
    p.train(QStringLiteral("t1"), QStringLiteral("101"), {{"A", "", "06:00:00"}, {"B", "07:00:00", ""}},
            {QStringLiteral("o1"), QStringLiteral("o2")});
    const ObjectRef master = p.project.master_train(QStringLiteral("r1"), QStringLiteral("outbound"), QStringLiteral("t1"));
    master->set(keys::train_type_id, QStringLiteral("ty"));
    // The second group holds only o2, so a train linked to both operations is drawn in either
    // group.
    const ObjectRef other_group = make_object({{keys::operation_group_id, QStringLiteral("g2")},
                                               {keys::operations, make_array({QStringLiteral("o2")})}});
    object_or_null(p.diagram, keys::operation_groups)->set(QStringLiteral("g2"), other_group);
    Chart c;
    c.show(p);
    // The chart goes to the other group and back before the edit. Whatever it keeps from one
    // rebuild to the next is then filled for both groups.
    c.view->update_timeline(&p.project, QStringLiteral("d1"), QStringLiteral("g2"));
    c.show(p);
    const TrainTimelineItem* before = c.trains(QStringLiteral("o1")).at(0);
    // The starting state is pinned down first, so that each check below is known to see a change
    // and not a value that was there before.
    QCOMPARE(before->rect(), QRectF(720, 16, 120, 24));
    QCOMPARE(before->toolTip(), QStringLiteral("普通 101<br><b>O1</b>+O2<br>A 06:00 → 07:00 B"));

    if (edit == QLatin1String("stop time"))
        tovrax::items(master, keys::stops).back().as_object()->set(keys::arrival_time, QStringLiteral("08:00:00"));
    else if (edit == QLatin1String("train number"))
        master->set(keys::train_number, QStringLiteral("999"));
    else if (edit == QLatin1String("type colour"))
        type->set(keys::main_color, QStringLiteral("#445566"));
    else if (edit == QLatin1String("operation number"))
        object_or_null(object_or_null(p.diagram, keys::operations), QStringLiteral("o2"))
            ->set(keys::operation_number, QStringLiteral("X2"));
    else if (edit == QLatin1String("station initial"))
        p.project.station(QStringLiteral("A"))->set(keys::station_initial, QStringLiteral("Q"));
    else
        p.links(QStringLiteral("t1"))->pop_back();
    // The records were edited without any event, so the revision is the only sign of the change.
    // It must be moved after the edit and before the rebuild.
    p.project.bump_revision();
    c.show(p);
    const TrainTimelineItem* bar = c.trains(QStringLiteral("o1")).at(0);
    const QString tip = bar->toolTip();
    if (edit == QLatin1String("stop time")) {
        // The arrival moves from 07:00 to 08:00, so the bar covers 120 minutes and is 240 pixels
        // wide; its left edge stays at 720.
        QCOMPARE(bar->rect(), QRectF(720, 16, 240, 24));
        QVERIFY(tip.endsWith(QStringLiteral("08:00 B")));
    } else if (edit == QLatin1String("train number")) {
        QCOMPARE(bar->tn_text.text(), QStringLiteral("999"));
        QVERIFY(tip.startsWith(QStringLiteral("普通 999<br>")));
    } else if (edit == QLatin1String("type colour")) {
        QCOMPARE(bar->brush().color(), QColor(QStringLiteral("#445566")));
    } else if (edit == QLatin1String("operation number")) {
        QVERIFY(tip.contains(QStringLiteral("<b>O1</b>+X2<br>")));
    } else if (edit == QLatin1String("station initial")) {
        QCOMPARE(bar->station_text->text(), QStringLiteral("Q"));
        QVERIFY(tip.contains(QStringLiteral("<br>Q 06:00")));
    } else {
        // With the second link gone, the line of operations holds the row's own and no plus sign.
        QVERIFY(tip.contains(QStringLiteral("<br><b>O1</b><br>")));
    }
}

namespace {

// The chart's look built from Qt's plain items, as the rows were first drawn: a rectangle
// per bar with its number as a child text cut at the bar, the first station's initial and
// the markers as texts of their own.
class PlainBar : public QGraphicsRectItem {
public:
    // Children are clipped to the bar's shape, so a number longer than the bar is cut at its edge
    // instead of running into the next one.
    PlainBar(const QRectF& r, bool selected) : QGraphicsRectItem(r), _selected(selected) {
        setFlag(QGraphicsItem::ItemClipsChildrenToShape);
    }
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override {
        // The hatching for a selected bar goes over its fill but under its number, because Qt
        // paints child items after their parent.
        QGraphicsRectItem::paint(painter, option, widget);
        if (_selected)
            painter->fillRect(rect(), QBrush(QColor(QStringLiteral("#eeeeee")), Qt::DiagCrossPattern));
    }

private:
    bool _selected;
};

QFont px_font(int px) {
    QFont f;
    // The size is given in pixels and not in points, so it does not depend on the screen's
    // resolution.
    f.setPixelSize(px);
    return f;
}

// Without a parent the caller owns the item until it is added to a scene. The z value of 2 puts
// free texts above the bars, which are at 1; for a child it counts only among the children of its
// bar.
QGraphicsSimpleTextItem* plain_text(const QString& s, int px, const QColor& color, QGraphicsItem* parent = nullptr) {
    auto* t = new QGraphicsSimpleTextItem(parent);
    t->setFont(px_font(px));
    t->setText(s);
    t->setBrush(color);
    t->setZValue(2);
    return t;
}

void plain_bar_label(QGraphicsRectItem* bar, const QString& s, const QColor& color) {
    QGraphicsSimpleTextItem* t = plain_text(s, 12, color, bar);
    const QRectF r = bar->rect();
    // The number starts 2 pixels inside the bar's left edge and is centred in its height by its
    // bounding rectangle, so the result depends on the font's height and not on the letters.
    t->setPos(r.x() + 2, r.y() + (r.height() - t->boundingRect().height()) / 2);
}

// The image has the size of the scene, so one scene unit is one pixel and nothing is scaled. Both
// scenes go through this one function, with the same background and render hints, or a comparison
// pixel by pixel would fail for reasons outside the items.
QImage picture(QGraphicsScene& scene) {
    QImage image(scene.sceneRect().size().toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    scene.render(&painter, QRectF(QPointF(0, 0), scene.sceneRect().size()), scene.sceneRect());
    return image;
}

QImage chart_picture(TimelineScene& scene) { return picture(scene); }

}  // namespace

// The scale changes how much room a label has. The seven-minute train below is 7, 14, 21 and 28
// pixels wide at the four scales, so its number is cut at a different point each time.
void TestTimelineScene::labels_paint_as_plain_text_items_data() {
    QTest::addColumn<double>("scale");
    QTest::newRow("narrow") << 1.0;
    QTest::newRow("standard") << 2.0;
    QTest::newRow("slightly wide") << 3.0;
    QTest::newRow("wide") << 4.0;
}

// Builds the same chart a second time from Qt's own items and compares the two pictures pixel by
// pixel. The chart's labels may be painted in another way, but the result must not differ.
void TestTimelineScene::labels_paint_as_plain_text_items() {
    QFETCH(double, scale);
    Project p;
    // This station has a name but no initial of its own, so its label falls back to the first
    // character of the name.
    p.project.stations->set(QStringLiteral("J"), make_object({{keys::station_id, QStringLiteral("J")},
                                                              {keys::station_name, QStringLiteral("東京")}}));
    p.project.station_entry_to_station_id->set(QStringLiteral("eJ"), QStringLiteral("J"));
    p.op(QStringLiteral("o1"), QStringLiteral("05:00:00"), QStringLiteral("23:00:00"));
    p.op(QStringLiteral("o2"), QStringLiteral("06:10:00"));
    p.train(QStringLiteral("t1"), QStringLiteral("1234M"), {{"A", "", "06:00:00"}, {"B", "07:00:00", ""}},
            {QStringLiteral("o1")});
    // Starts elsewhere than t1 ended: a red initial; a long number in a short bar.
    p.train(QStringLiteral("t2"), QStringLiteral("回9999Mのコピー"), {{"C", "", "07:05:00"}, {"J", "07:12:00", ""}},
            {QStringLiteral("o1")});
    // Departure and arrival are the same minute, so this bar has no width. It starts where the
    // previous train ended.
    p.train(QStringLiteral("t3"), QStringLiteral("3"), {{"J", "", "08:00:00"}, {"A", "08:00:00", ""}},
            {QStringLiteral("o1")});
    p.train(QStringLiteral("t4"), QStringLiteral("401"), {{"J", "", "06:02:00"}, {"C", "09:00:00", ""}},
            {QStringLiteral("o2")});
    // A long name in a bar of 30 minutes, drawn in red because its formations may change; the
    // other stabling has a short name in black.
    p.stabling(QStringLiteral("o2"), QStringLiteral("車両基地の留置線"), QStringLiteral("09:10:00"),
               QStringLiteral("09:40:00"))
        ->set(keys::formations_can_changed, true);
    p.stabling(QStringLiteral("o1"), QStringLiteral("Y"), QStringLiteral("10:00:00"), QStringLiteral("11:00:00"));
    Chart c;
    // The scale is set before the first show, so the rows are laid out with it from the start.
    c.scene->set_scale_x(scale);
    c.show(p);
    // One bar is selected so that the hatching is compared as well.
    c.click(c.at(c.trains(QStringLiteral("o1"))[0]));
    QCOMPARE(c.scene->selected_items.size(), std::size_t(1));

    QGraphicsScene plain;
    plain.setSceneRect(c.scene->sceneRect());
    const qreal height = c.scene->sceneRect().height();
    const qreal width = 2160 * scale;
    // 37 lines for 36 hours, as both edges of the chart have one. The solid line at 70 divides the
    // two rows.
    for (int hour = 0; hour <= 36; ++hour)
        plain.addLine(hour * 60 * scale, 0, hour * 60 * scale, height, QPen(QColor(0xcccccc), 1, Qt::DashLine));
    plain.addLine(0, 70, width, 70, QPen(QColor(0xcccccc), 1));
    // Markers sit 16 pixels below the top of their row, the same height as the bars. The plain
    // scene owns the item once it is added.
    auto marker = [&](const QString& s, qreal x, qreal y0, bool right_edge) {
        QGraphicsSimpleTextItem* t = plain_text(s, 16, Qt::black);
        t->setPos(right_edge ? x - t->boundingRect().width() : x, y0 + 16);
        plain.addItem(t);
    };
    marker(QStringLiteral("○"), 300 * scale, 0, true);
    marker(QStringLiteral("△"), 1380 * scale, 0, false);
    // The second operation begins at 06:10, which is minute 370, and has no end time, so it gets
    // only the one marker.
    marker(QStringLiteral("○"), 370 * scale, 70, true);
    for (const QString& op : {QStringLiteral("o1"), QStringLiteral("o2")}) {
        for (TrainTimelineItem* bar : c.trains(op)) {
            // Rectangles, colours and texts are read from the chart's own bars. What is compared
            // is therefore how they are painted; whether the values are right is a matter for the
            // other tests.
            auto* r = new PlainBar(bar->rect(), bar->is_timeline_selected());
            r->setBrush(bar->brush());
            r->setPen(Qt::NoPen);
            r->setZValue(1);
            plain_bar_label(r, bar->tn_text.text(), Qt::white);
            plain.addItem(r);
            // A bar may have no station label. Where there is one, it is centred on the bar's left
            // edge and hangs from its lower edge, outside the bar, so it is a separate item that
            // the bar does not clip.
            if (bar->station_text) {
                QGraphicsSimpleTextItem* t = plain_text(bar->station_text->text(), 14, bar->station_color);
                t->setPos(bar->rect().left() - t->boundingRect().width() / 2, bar->rect().bottom());
                plain.addItem(t);
            }
        }
        for (TemporaryStablingItem* bar : c.stablings(op)) {
            auto* r = new PlainBar(bar->rect(), false);
            r->setBrush(Qt::NoBrush);
            r->setPen(QPen(QColor(0x888888), 1));
            r->setZValue(1);
            plain_bar_label(r, text(bar->event_data, keys::stabled_location),
                            boolean(bar->event_data, keys::formations_can_changed) ? Qt::red : Qt::black);
            plain.addItem(r);
        }
    }
    // What the plain items show is what the chart shows.
    QCOMPARE(c.trains(QStringLiteral("o1"))[1]->station_color, QColor(Qt::red));
    QCOMPARE(c.trains(QStringLiteral("o1"))[2]->station_text->text(), QStringLiteral("東"));
    QVERIFY(picture(*c.scene) == picture(plain));
}

// An item that paints outside its bounding rectangle, or skips something because of the exposed
// area, leaves traces only when a part of the view is painted by itself. A row line is a likely
// place, as it is thin and lies between two rows.
void TestTimelineScene::a_strip_painted_alone_shows_what_the_whole_view_shows() {
    // The view paints only what it exposes: strips across a row line, painted on their
    // own, show the pixels of a paint of the whole view.
    Project p;
    for (const char* op : {"o1", "o2", "o3"})
        p.op(QString::fromLatin1(op), QStringLiteral("05:00:00"), QStringLiteral("23:00:00"));
    p.train(QStringLiteral("t1"), QStringLiteral("101"), {{"A", "", "06:00:00"}, {"B", "07:00:00", ""}},
            {QStringLiteral("o2")});
    Chart c;
    c.show(p);
    QWidget* viewport = c.view->viewport();
    const QImage whole = viewport->grab().toImage();
    const int line = c.view->mapFromScene(QPointF(0, TimelineScene::ROW_HEIGHT)).y();
    // Nine strips of 2 pixels, each one pixel lower than the last, so the line falls into the
    // upper half, the lower half or outside of a strip.
    for (int top = line - 5; top <= line + 3; ++top) {
        const QRect strip(0, top, viewport->width(), 2);
        QImage alone(whole.size(), whole.format());
        alone.fill(Qt::transparent);
        // The offset puts the strip at its own place in the image, so the same rectangle can be
        // cut from both pictures.
        viewport->render(&alone, strip.topLeft(), QRegion(strip));
        QCOMPARE(alone.copy(QRect(QPoint(0, top), strip.size())), whole.copy(strip));
    }
}

// Supplies main() with a QApplication, which the widgets need, and runs the private slots in the
// order of their declaration. The moc output is included below because a class with Q_OBJECT is
// defined in this source file and not in a header.
QTEST_MAIN(TestTimelineScene)
#include "tst_scene.moc"
