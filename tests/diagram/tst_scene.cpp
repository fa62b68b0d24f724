// The train graph: station positions, the message and the returns, train pieces across
// junctions, labels, the station axis, time reading and the chunked stroke of train lines.
//
// The example project: route R runs SEG1 over line L1 (A 0 s, B 120, C 240, D 360) and SEG2
// over line L2 (D 0, E 120, F 240). Train tr1 (type T1, "#0000ff") runs A 09:00 to F 09:25,
// arriving at D on SEG1 at 09:15 and leaving on SEG2 at 09:16.

#include "core/keys.h"
#include "core/project.h"
#include "diagram/plain_items.h"
#include "diagram/view.h"

#include <QGraphicsSimpleTextItem>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QStyleOptionGraphicsItem>
#include <QTest>
#include <QWheelEvent>

#include <algorithm>

using namespace tovrax;

namespace {

// Lays out small timetable projects as train graphs and checks the station positions returned, the
// items left in the scene and the pixels painted. A test usually takes a fresh project from
// example(), changes its shared JSON-like objects in place, calls update_diagram and reads the
// scene through the helpers below. A change to the project or the scales counts only from the next
// update_diagram, so that call comes last. The painting tests compare images: the view against
// plain Qt copies, against a view that never painted before, and a strip against the full picture.
// Expected coordinates assume 6 pixels a minute and a third of a pixel a second unless a test sets
// other scales.
const QString ROUTE = QStringLiteral("R");
const QString SEG1 = QStringLiteral("SEG100000000");
const QString SEG2 = QStringLiteral("SEG200000000");

// Loads the file anew on each call, so a test may change its project freely without touching the
// next one. The path is joined to the TOVRAX_TEST_DATA literal at compile time.
TovraxProject example() { return load_project(QStringLiteral(TOVRAX_TEST_DATA "/timetable_example.tovrax")); }

// A null Value means that the stop has no such time, which is not the same as an empty text: the
// graph passes over the one and breaks its line at the other.
ObjectRef stop(const QString& segment, const QString& entry, const Value& arrival, const Value& departure) {
    return make_object({{"segment_id", segment},
                        {"station_entry_id", entry},
                        {"arrival_time", arrival},
                        {"departure_time", departure},
                        {"stop_type", 1}});
}

// Adds a train to route R in diagram wd.
void add_train(TovraxProject& p, const QString& direction, const QString& id, const QString& number,
               const Value& type, ArrayRef stops, const Value& to_be_saved = Value()) {
    // A train is stored in two places under one id: its number, type and stops in the route's
    // direction object, and an entry in the table of diagram wd that makes it run there. Route R
    // must already hold that table, since it is looked up and not created.
    ObjectRef route = p.route(ROUTE);
    ensure_object(route, direction_key(direction))
        ->set(id, make_object({{"train_number", number}, {"train_type_id", type}, {"stops", stops}}));
    ObjectRef table = object_or_null(object_or_null(route, keys::trains_by_diagram), QStringLiteral("wd"));
    ObjectRef d_train = make_object({{"train_id", id}, {"subsequent_trains", make_array()}});
    // Left out when null, so that a test can tell a missing key from an explicit false.
    if (!to_be_saved.is_null())
        d_train->set(keys::to_be_saved, to_be_saved);
    ensure_object(table, direction_key(direction))->set(id, d_train);
}

// Ascending order is the stacking order, in which items of equal z value come as they were added.
// The tests rely on this when they index the result: tr1 is first, then the trains added later.
std::vector<DiagramTrainPathItem*> paths(QGraphicsScene* scene) {
    std::vector<DiagramTrainPathItem*> out;
    for (QGraphicsItem* item : scene->items(Qt::AscendingOrder))
        if (auto* path = dynamic_cast<DiagramTrainPathItem*>(item))
            out.push_back(path);
    return out;
}

QStringList texts(QGraphicsScene* scene) {
    QStringList out;
    for (QGraphicsItem* item : scene->items(Qt::AscendingOrder))
        if (auto* t = dynamic_cast<QGraphicsSimpleTextItem*>(item))
            out << t->text();
    return out;
}

// Searches from the topmost item down and returns the first exact match, or null. The scene owns
// the item, so the pointer must be fetched again after a new layout.
QGraphicsSimpleTextItem* text_item(QGraphicsScene* scene, const QString& text) {
    for (QGraphicsItem* item : scene->items())
        if (auto* t = dynamic_cast<QGraphicsSimpleTextItem*>(item); t && t->text() == text)
            return t;
    return nullptr;
}

// points() is called once for the begin and once for the end, so it has to return the same
// container both times. The copy makes the points comparable with a QList.
QList<QPointF> points(const DiagramTrainPathItem* item) { return QList<QPointF>(item->points().begin(), item->points().end()); }

// Minutes since midnight times 6: 09:05 is minute 545 and lies at x 3270. Hours above 24 simply
// lie further right.
double x_at(int h, int m, int s = 0) { return (h * 3600 + m * 60 + s) / 60.0 * 6.0; }

}  // namespace

class TestDiagramScene : public QObject {
    Q_OBJECT

private slots:
    void standard_scale_points() {
        TovraxProject p = example();
        DiagramView view;
        const auto positions = view.update_diagram(&p, "route", ROUTE, "wd");
        QVERIFY(positions);
        QStringList names;
        QList<double> ys;
        for (const DiagramStationPosition& pos : *positions) {
            names << pos.station_name;
            ys << pos.y;
        }
        QCOMPARE(names, QStringList({"A", "B", "C", "D", "D", "E", "F"}));
        // 40 + seconds / 3: the junction D twice at one y.
        QCOMPARE(ys, QList<double>({40, 80, 120, 160, 160, 200, 240}));
        // The junction appears once for each segment. Index 3 is D as the end of SEG1, index 4 is
        // D as the start of SEG2.
        QCOMPARE((*positions)[4].segment_id, std::optional<QString>(SEG2));
        // Running time adds up over the segments: 360 seconds of SEG1 plus 120 to E on L2. At a
        // third of a pixel a second that is y 40 + 160 = 200.
        QCOMPARE((*positions)[5].rel_time, 480.0);
        // The width is 36 hours of 60 minutes. The height leaves 40 pixels under the last station
        // at 240, as much as above the first.
        QCOMPARE(view.scene()->sceneRect(), QRectF(0, 0, 2160 * 6, 280));

        const auto items = paths(view.scene());
        QCOMPARE(items.size(), std::size_t(1));
        // One line through the junction with a level stretch from 09:15 to 09:16.
        const QList<QPointF> pts = points(items[0]);
        // B has two equal times: one point; C two.
        QCOMPARE(pts.size(), 8);
        QCOMPARE(pts.first(), QPointF(x_at(9, 0), 40));
        QCOMPARE(pts[1], QPointF(x_at(9, 5), 80));
        QCOMPARE(pts[3], QPointF(x_at(9, 11), 120));
        QCOMPARE(pts[4], QPointF(x_at(9, 15), 160));
        QCOMPARE(pts[5], QPointF(x_at(9, 16), 160));
        QCOMPARE(pts.last(), QPointF(x_at(9, 25), 240));
        QCOMPARE(items[0]->pen().color(), QColor("#0000ff"));
        QCOMPARE(items[0]->pen().width(), 2);
        QCOMPARE(items[0]->zValue(), 2.0);
        // Checks the helper itself, because every expected x in this class is worked out with it.
        QCOMPARE(x_at(1, 0), 360.0);

        // Grid: 37 hour lines, 36 x 11 minute lines, one line per position.
        int lines = 0;
        for (QGraphicsItem* item : view.scene()->items())
            lines += dynamic_cast<QGraphicsLineItem*>(item) ? 1 : 0;
        // Hours 0 to 36 inclusive make 37 lines, and the seven positions count the junction twice:
        // 37 + 396 + 7 = 440.
        QCOMPARE(lines, 37 + 36 * 11 + 7);
        QVERIFY(text_item(view.scene(), "101"));
    }

    void reversed_segment() {
        TovraxProject p = example();
        ObjectRef seg2 = p.route(ROUTE)->get("line_segments").as_array()->at(1).as_object();
        // Swapping the two ends makes the route walk L2 from F up to D, against the order of its
        // station list.
        seg2->set("start_station_entry", "L2F000000000");
        seg2->set("end_station_entry", "L2D000000000");
        DiagramScene scene;
        const auto positions = scene.update_diagram(&p, "route", ROUTE, "wd");
        QVERIFY(positions);
        QStringList names;
        QList<double> ys;
        for (const DiagramStationPosition& pos : *positions) {
            names << pos.station_name;
            ys << pos.y;
        }
        QCOMPARE(names, QStringList({"A", "B", "C", "D", "F", "E", "D"}));
        // Times count from the segment's start whichever way it runs: F has 240, E 120 and D 0, so
        // E is 120 seconds from F and D is 240. Added to the 360 of SEG1, they give y 160, 200 and
        // 240.
        QCOMPARE(ys, QList<double>({40, 80, 120, 160, 160, 200, 240}));
    }

    void returns_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("diagram");
        QTest::addColumn<int>("result");  // -1 nothing, else the number of positions
        QTest::addColumn<bool>("message");
        // Three outcomes are kept apart: nothing at all, an empty list, and a list of positions. A
        // missing project gives nothing but shows no message, unlike a missing running time.
        QTest::newRow("no project") << "no project" << "route" << ROUTE << "wd" << -1 << false;
        QTest::newRow("no route id") << "" << "route" << "" << "wd" << 0 << false;
        QTest::newRow("unknown route") << "" << "route" << "X" << "wd" << 0 << false;
        QTest::newRow("no segments") << "no segments" << "route" << ROUTE << "wd" << 0 << false;
        // Only the segment with the bad end is dropped, and the four stations of SEG1 are still
        // laid out.
        QTest::newRow("segment end off its line") << "end off line" << "route" << ROUTE << "wd" << 4 << false;
        QTest::newRow("missing time, laid out") << "missing B" << "route" << ROUTE << "wd" << -1 << true;
        QTest::newRow("missing time, no diagram") << "missing B" << "route" << ROUTE << "" << -1 << true;
        // With L2 gone, its segment is skipped, so the missing time of E is not met and no message
        // appears.
        QTest::newRow("missing time, line gone") << "missing E, no L2" << "route" << ROUTE << "wd" << 4 << false;
        QTest::newRow("line mode") << "" << "L2" << ROUTE << "wd" << 3 << false;
        QTest::newRow("line mode, missing time") << "missing E" << "L2" << ROUTE << "wd" << -1 << true;
        QTest::newRow("unknown line") << "" << "L9" << ROUTE << "wd" << 0 << false;
        QTest::newRow("line without stations") << "empty L2" << "L2" << ROUTE << "wd" << 0 << false;
    }

    void returns() {
        QFETCH(QString, change);
        QFETCH(QString, target);
        QFETCH(QString, route);
        QFETCH(QString, diagram);
        QFETCH(int, result);
        QFETCH(bool, message);
        TovraxProject p = example();
        ObjectRef l1 = object_or_null(p.lines, "L1");
        ObjectRef l2 = object_or_null(p.lines, "L2");
        // The object returned is shared with the project, so setting or erasing a key in it
        // changes what the view will lay out.
        auto entry = [](const ObjectRef& line, int i) {
            return line->get("station_list").as_array()->at(static_cast<std::size_t>(i)).as_object();
        };
        if (change == "no segments")
            p.route(ROUTE)->set("line_segments", make_array());
        if (change == "end off line")
            p.route(ROUTE)->get("line_segments").as_array()->at(1).as_object()->set("end_station_entry", "nowhere");
        // The time of B is set to null while that of E is erased below, which covers both ways a
        // running time can be missing.
        if (change.startsWith("missing B"))
            entry(l1, 1)->set(keys::absolute_standard_running_time, Value());
        if (change.startsWith("missing E"))
            entry(l2, 1)->erase(keys::absolute_standard_running_time);
        // Comes after the change to E because one row asks for both. l2 still holds the object
        // once the project has let go of it.
        if (change.endsWith("no L2"))
            p.lines->erase("L2");
        if (change == "empty L2")
            l2->set("station_list", make_array());

        DiagramView view;
        // A fixed size is needed, since the message scene is as large as the viewport.
        view.resize(500, 400);
        const auto positions =
            view.update_diagram(change == "no project" ? nullptr : &p, target, route, diagram);
        QCOMPARE(positions ? int(positions->size()) : -1, result);
        const QStringList shown = texts(view.scene());
        // The condition holds only if the message is the sole text in the scene, so a message
        // drawn over a graph would fail as well.
        QCOMPARE(shown.size() == 1 && shown.first().startsWith("表示対象の路線に基準運転時分の設定されていない駅が含まれます。\n"
                                                               "ダイヤグラムを表示するには"),
                 message);
        if (message)
            QCOMPARE(view.scene()->sceneRect().size(), QSizeF(view.viewport()->size()));
        else if (result <= 0)
            QCOMPARE(view.scene()->sceneRect(), QRectF(0, 0, 100, 100));
    }

    void junction_pieces_both_directions() {
        TovraxProject p = example();
        // Inbound: F to D on SEG2, then D to A on SEG1 - the segments walked backwards.
        add_train(p, "inbound", "in1", "102", "T2",
                  make_array({stop(SEG2, "L2F000000000", Value(), "10:00:00"),
                              stop(SEG2, "L2D000000000", "10:10:00", Value()),
                              stop(SEG1, "L1D000000000", Value(), "10:12:00"),
                              stop(SEG1, "L1A000000000", "10:30:00", Value())}));
        DiagramScene scene;
        scene.update_diagram(&p, "route", ROUTE, "wd");
        const auto items = paths(&scene);
        QCOMPARE(items.size(), std::size_t(2));
        // F, D on arrival, D on departure and A: the two minutes at the junction are a level
        // stretch at y 160. The segments join although the train leaves SEG2 for SEG1, the reverse
        // of the route's order.
        QCOMPARE(items[1]->points().size(), 4);
        QCOMPARE(points(items[1])[1], QPointF(x_at(10, 10), 160));
        QCOMPARE(points(items[1])[2], QPointF(x_at(10, 12), 160));
        // Outbound trains before inbound ones.
        QCOMPARE(items[0]->pen().color(), QColor("#0000ff"));
        QCOMPARE(items[1]->pen().color(), QColor("#ff00ff"));
    }

    void non_neighbours_and_breaks() {
        TovraxProject p = example();
        // A third segment over L1 again: SEG1 and SEG3 are not neighbours.
        p.route(ROUTE)->get("line_segments").as_array()->push_back(make_object(
            {{"segment_id", "SEG3"}, {"line_id", "L1"}, {"start_station_entry", "L1A000000000"}, {"end_station_entry", "L1B000000000"}}));
        add_train(p, "outbound", "t2", "103", Value(),
                  make_array({stop(SEG1, "L1A000000000", Value(), "11:00:00"), stop(SEG1, "L1B000000000", "11:02:00", Value()),
                              stop("SEG3", "L1A000000000", Value(), "11:10:00"), stop("SEG3", "L1B000000000", "11:12:00", Value()),
                              // no time: breaks; then an unknown station: breaks
                              stop("SEG3", "L1A000000000", Value(), "bad"), stop("SEG3", "L1A000000000", Value(), "12:00:00"),
                              stop("SEG3", "L1B000000000", Value(), "12:05:00"), stop("SEG3", "nowhere", Value(), "12:06:00"),
                              stop("SEG3", "L1A000000000", Value(), "12:10:00")}));
        DiagramScene scene;
        scene.update_diagram(&p, "route", ROUTE, "wd");
        auto items = paths(&scene);
        // The pieces of t2 are 11:00 to 11:02, 11:10 to 11:12 and 12:00 to 12:05. The first break
        // is the jump from SEG1 to SEG3, the second the unreadable time, the third the unknown
        // station. The last stop at 12:10 is left alone, and one point draws no line.
        QCOMPARE(items.size(), std::size_t(4));  // tr1, then three pieces of t2
        QCOMPARE(items[1]->points().size(), 2);
        QCOMPARE(items[2]->points().size(), 2);
        QCOMPARE(items[3]->points().size(), 2);
        // SEG3 starts after 360 seconds of SEG1 and 240 of SEG2, which puts its A at y 240, while
        // the A of SEG1 stays at 40. The segment id decides which of the two a stop belongs to.
        QCOMPARE(points(items[2])[0], QPointF(x_at(11, 10), 40 + 600 / 3.0));
        // A train without a type: "#333333", width 2, solid.
        QCOMPARE(items[1]->pen(), QPen(QColor("#333333"), 2, Qt::SolidLine));
        // One label per train, on its first piece.
        QCOMPARE(texts(&scene).count("103"), 1);
    }

    // A stop without any time is what the save drops: the line runs on over it as the
    // saved file will draw it. A time text that cannot be read still breaks the line.
    void untimed_stops_are_passed_over_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<ArrayRef>("stops");
        QTest::addColumn<QList<int>>("pieces");  // points per piece
        const Value none;
        // Lacks the arrival and departure keys altogether, which must count the same as null
        // values.
        const ObjectRef bare = make_object({{"segment_id", SEG1}, {"station_entry_id", "L1B000000000"}});
        QTest::newRow("between two stops")
            << "route"
            << make_array({stop(SEG1, "L1A000000000", none, "11:00:00"), stop(SEG1, "L1B000000000", none, none),
                           stop(SEG1, "L1C000000000", "11:04:00", none)})
            << QList<int>{2};
        QTest::newRow("without the time keys")
            << "route"
            << make_array({stop(SEG1, "L1A000000000", none, "11:00:00"), bare, stop(SEG1, "L1C000000000", "11:04:00", none)})
            << QList<int>{2};
        // SEG1 and SEG3 are no neighbours: the segment before the untimed stop still counts.
        QTest::newRow("keeps the previous segment")
            << "route"
            << make_array({stop(SEG1, "L1A000000000", none, "11:00:00"), stop(SEG1, "L1B000000000", "11:02:00", none),
                           stop(SEG1, "L1C000000000", none, none), stop("SEG3", "L1A000000000", none, "11:10:00"),
                           stop("SEG3", "L1B000000000", "11:12:00", none)})
            << QList<int>{2, 2};
        // An empty text is a time that cannot be read, not a missing one. The break leaves one
        // point on each side, so no piece is drawn at all.
        QTest::newRow("empty text breaks")
            << "route"
            << make_array({stop(SEG1, "L1A000000000", none, "11:00:00"), stop(SEG1, "L1B000000000", "", none),
                           stop(SEG1, "L1C000000000", "11:04:00", none)})
            << QList<int>{};
        QTest::newRow("line mode")
            << "L1"
            << make_array({stop(SEG1, "L1A000000000", none, "11:00:00"), stop(SEG1, "L1B000000000", none, none),
                           stop(SEG1, "L1C000000000", "11:04:00", none)})
            << QList<int>{2};
        // The stop without a time names a station that L1 does not have, yet A and C are still
        // joined: it is passed over whatever station it names.
        QTest::newRow("line mode, untimed stop off the line")
            << "L1"
            << make_array({stop(SEG1, "L1A000000000", none, "11:00:00"), stop(SEG2, "L2E000000000", none, none),
                           stop(SEG1, "L1C000000000", "11:04:00", none)})
            << QList<int>{2};
    }

    void untimed_stops_are_passed_over() {
        QFETCH(QString, target);
        QFETCH(ArrayRef, stops);
        QFETCH(QList<int>, pieces);
        TovraxProject p = example();
        p.route(ROUTE)->get("line_segments").as_array()->push_back(make_object(
            {{"segment_id", "SEG3"}, {"line_id", "L1"}, {"start_station_entry", "L1A000000000"}, {"end_station_entry", "L1B000000000"}}));
        // Removes tr1 so that the pieces counted below belong to train u alone. Its entry in
        // diagram wd stays behind and draws nothing.
        p.route(ROUTE)->get("outbound_trains").as_object()->clear();
        add_train(p, "outbound", "u", "500", "T1", stops);
        DiagramScene scene;
        scene.update_diagram(&p, target, ROUTE, "wd");
        QList<int> drawn;
        for (const DiagramTrainPathItem* item : paths(&scene))
            drawn << int(item->points().size());
        QCOMPARE(drawn, pieces);
        // The label hangs on the first piece, so a train without any piece must not leave its
        // number on the graph.
        QCOMPARE(text_item(&scene, "500") != nullptr, !pieces.isEmpty());
    }

    void single_stops_data() {
        QTest::addColumn<Value>("arrival");
        QTest::addColumn<Value>("departure");
        QTest::addColumn<int>("pieces");
        QTest::newRow("one time") << Value() << Value("12:00:00") << 0;
        QTest::newRow("two equal times") << Value("12:00:00") << Value("12:00:00") << 0;
        QTest::newRow("two times") << Value("12:00:00") << Value("12:01:30") << 1;
    }

    void single_stops() {
        QFETCH(Value, arrival);
        QFETCH(Value, departure);
        QFETCH(int, pieces);
        TovraxProject p = example();
        p.route(ROUTE)->get("outbound_trains").as_object()->clear();
        add_train(p, "outbound", "s", "900", "T1", make_array({stop(SEG1, "L1B000000000", arrival, departure)}));
        DiagramScene scene;
        scene.update_diagram(&p, "route", ROUTE, "wd");
        QCOMPARE(int(paths(&scene).size()), pieces);
        QGraphicsSimpleTextItem* label = text_item(&scene, "900");
        QCOMPARE(label != nullptr, pieces == 1);
        if (label) {
            // Level: no rotation, 4 + 15 pixels right of the start, 4 above the line.
            QCOMPARE(label->rotation(), 0.0);
            // Twelve o'clock lies at x 4320, so the label stands at 4339 and 76.
            QCOMPARE(label->pos(), QPointF(x_at(12, 0) + 4 + 15, 80 - 4));
        }
    }

    void which_trains_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("filter");  // "-": none
        QTest::addColumn<QStringList>("numbers");
        // The train "blank" has to_be_saved set to false and is left out in every row. "untyped"
        // has no such key and is shown, so a missing key counts as true.
        QTest::newRow("all") << "route" << "-" << QStringList({"101", "saved", "untyped"});
        // A type filter also drops trains that have no type.
        QTest::newRow("type filter") << "route" << "T1" << QStringList({"101", "saved"});
        QTest::newRow("route even with a line named route") << "route" << "T2" << QStringList();
        QTest::newRow("line L2") << "L2" << "-" << QStringList({"101", "saved", "untyped"});
    }

    void which_trains() {
        QFETCH(QString, target);
        QFETCH(QString, filter);
        QFETCH(QStringList, numbers);
        TovraxProject p = example();
        // A line whose id is "route" must not make the route mode a line.
        ObjectRef fake = deep_copy(object_or_null(p.lines, "L2"));
        // The copy is deep so that L2 itself keeps its own id.
        fake->set("line_id", "route");
        p.lines->set("route", fake);
        auto run = [](int hour) {
            // All the added trains run from D to E on SEG2, so they are visible on the route and
            // on line L2 alike.
            return make_array({stop(SEG2, "L2D000000000", Value(), QStringLiteral("%1:00:00").arg(hour)),
                               stop(SEG2, "L2E000000000", QStringLiteral("%1:05:00").arg(hour), Value())});
        };
        add_train(p, "outbound", "blank", "blank", "T1", run(12), false);
        add_train(p, "outbound", "saved", "saved", "T1", run(13), true);
        add_train(p, "outbound", "untyped", "untyped", Value(), run(14));
        DiagramScene scene;
        scene.update_diagram(&p, target, ROUTE, "wd",
                             filter == "-" ? std::nullopt : std::optional<QString>(filter));
        QStringList shown = texts(&scene);
        // The labels come in stacking order, and sorting makes them comparable with the table's
        // lists.
        shown.sort();
        QCOMPARE(shown, numbers);
        if (target == "L2") {
            // Line mode lays out the line alone: D at the top.
            QCOMPARE(paths(&scene).front()->points().first().y(), 40 + 0.0);
        }
    }

    void descending_and_ascending_labels() {
        TovraxProject p = example();
        add_train(p, "inbound", "up", "UP", "T1",
                  make_array({stop(SEG1, "L1D000000000", Value(), "10:00:00"), stop(SEG1, "L1A000000000", "10:06:00", Value())}));
        DiagramScene scene;
        scene.update_diagram(&p, "route", ROUTE, "wd");
        // Descending tr1: 09:00 A to 09:05 B, dx 30, dy 40.
        QGraphicsSimpleTextItem* down = text_item(&scene, "101");
        QVERIFY(down);
        // The slope is taken from the first two points, 30 across and 40 down, which turns the
        // text by about 53.1 degrees clockwise.
        QCOMPARE(down->rotation(), std::atan2(40.0, 30.0) * 180 / M_PI);
        const QPointF u(0.6, 0.8);
        // From the start the label moves 4 pixels along the line, 4 across it to the upper right
        // and 15 to the right. From (3240, 40) that leads to (3260.6, 40.8).
        QPointF expected = QPointF(x_at(9, 0), 40) + 4 * u + 4 * QPointF(u.y(), -u.x()) + QPointF(15, 0);
        QCOMPARE(down->pos(), expected);
        QCOMPARE(down->zValue(), 3.0);
        QCOMPARE(down->brush().color(), QColor("#0000ff"));
        // Ascending: dx 36, dy -120.
        QGraphicsSimpleTextItem* up = text_item(&scene, "UP");
        QVERIFY(up);
        const double len = std::hypot(36.0, 120.0);
        const QPointF v(36 / len, -120 / len);
        // A rising line has its normal on the other side, pointing right and down, and the label
        // then moves 25 pixels to the left. Keeping the normal of a falling line would put the
        // number on the wrong side.
        expected = QPointF(x_at(10, 0), 160) + 4 * v + 4 * QPointF(-v.y(), v.x()) - QPointF(25, 0);
        QCOMPARE(up->pos(), expected);
    }

    void station_axis() {
        TovraxProject p = example();
        DiagramStationScene axis;
        DiagramScene scene;
        auto positions = scene.update_diagram(&p, "route", ROUTE, "wd");
        // The axis has no layout of its own: it takes the positions that the graph returned, so
        // both must come from the same update_diagram call.
        axis.update_stations(&p, positions);
        // The junction D once, unshifted.
        QCOMPARE(texts(&axis), QStringList({"A", "B", "C", "D", "E", "F"}));
        QGraphicsSimpleTextItem* d = text_item(&axis, "D");
        // The name is centred on the station's line by its bounding rectangle, and ends at x 115,
        // 5 pixels short of the axis's right edge. Neither check depends on the font's size.
        QCOMPARE(d->pos().y() + d->boundingRect().height() / 2, 160.0);
        QCOMPARE(d->pos().x() + d->boundingRect().width(), 115.0);
        QCOMPARE(axis.sceneRect(), QRectF(0, 0, 120, 300));

        // Two segments meeting at two stations: the names move apart.
        ObjectRef seg2 = p.route(ROUTE)->get("line_segments").as_array()->at(1).as_object();
        // SEG2 now starts at E while SEG1 still ends at D, so two different names fall on y 160.
        // Each moves 10 pixels, the ending station up and the starting one down.
        seg2->set("start_station_entry", "L2E000000000");
        positions = scene.update_diagram(&p, "route", ROUTE, "wd");
        axis.update_stations(&p, positions);
        QGraphicsSimpleTextItem* end = text_item(&axis, "D");
        QGraphicsSimpleTextItem* start = text_item(&axis, "E");
        QCOMPARE(end->pos().y() + end->boundingRect().height() / 2, 160.0 - 10);
        QCOMPARE(start->pos().y() + start->boundingRect().height() / 2, 160.0 + 10);

        // Without positions the old names must go too, or they would stand beside an empty graph.
        axis.update_stations(&p, std::nullopt);
        QVERIFY(axis.items().isEmpty());
        QCOMPARE(axis.sceneRect(), QRectF(0, 0, 120, 100));
    }

    void header() {
        DiagramHeaderScene header(nullptr, 3.0);
        QCOMPARE(header.sceneRect(), QRectF(0, 0, 2160 * 3 + 20, 20));
        QCOMPARE(texts(&header).size(), 36);
        QCOMPARE(text_item(&header, "35")->pos().x(), 35 * 60 * 3.0);
        // The labels follow the new scale with no further call: hour 1 is minute 60, at x 1800.
        // The item is looked up again, as the old one may have been replaced.
        header.set_scale_x(30.0);
        QCOMPARE(text_item(&header, "1")->pos().x(), 1800.0);
    }

    void time_to_seconds_data() {
        QTest::addColumn<Value>("time");
        QTest::addColumn<qint64>("seconds");  // -1: no time
        QTest::newRow("hh:mm:ss") << Value("25:30:00") << qint64(91800);
        // Two parts are enough here and the seconds count as zero: 7 * 3600 + 5 * 60 = 25500.
        QTest::newRow("hh:mm") << Value("7:05") << qint64(25500);
        QTest::newRow("hour 999") << Value("999:59:59") << qint64(999 * 3600 + 3599);
        QTest::newRow("hour 1000") << Value("1000:00:00") << qint64(-1);
        // The hour alone is within range, but the sum is 9596340 seconds and the largest time
        // allowed is 3599999. The bound therefore holds for the whole time, not just for the hour.
        QTest::newRow("minutes past the bound") << Value("999:99999:00") << qint64(-1);
        QTest::newRow("overflow") << Value("0:99999999999999999999") << qint64(-1);
        QTest::newRow("one part") << Value("12") << qint64(-1);
        QTest::newRow("letters") << Value("1a:00") << qint64(-1);
        QTest::newRow("empty part") << Value("12::00") << qint64(-1);
        QTest::newRow("empty") << Value("") << qint64(-1);
        QTest::newRow("null") << Value() << qint64(-1);
        // A bare number is refused even though it could be meant as seconds: only text is read as
        // a time.
        QTest::newRow("number") << Value(3600) << qint64(-1);
    }

    void time_to_seconds() {
        QFETCH(Value, time);
        QFETCH(qint64, seconds);
        const auto got = DiagramScene::_time_to_seconds(time);
        QCOMPARE(got ? qint64(*got) : qint64(-1), seconds);
    }

    void late_and_bad_times() {
        TovraxProject p = example();
        p.route(ROUTE)->get("outbound_trains").as_object()->clear();
        // The second stop lies beyond the 36 hours of the graph, and the third has an hour that is
        // refused. That one breaks the line and leaves no piece of its own.
        add_train(p, "outbound", "late", "L", "T1",
                  make_array({stop(SEG1, "L1A000000000", Value(), "25:30:00"), stop(SEG1, "L1B000000000", "36:30:00", Value()),
                              stop(SEG1, "L1C000000000", "99999999:00", Value())}));
        DiagramScene scene;
        scene.update_diagram(&p, "route", ROUTE, "wd");
        const auto items = paths(&scene);
        QCOMPARE(items.size(), std::size_t(1));
        QCOMPARE(points(items[0]), QList<QPointF>({QPointF(1530 * 6, 40), QPointF(2190 * 6, 80)}));
        // 36:30 lies at x 13140, past the scene's edge at 12960. The line keeps its true end and
        // the scene rectangle does not grow to take it in.
        QVERIFY(!scene.sceneRect().contains(items[0]->points().last()));
    }

    void pens_data() {
        QTest::addColumn<QString>("weight");
        QTest::addColumn<QString>("style");
        QTest::addColumn<QString>("color");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("pen_style");
        QTest::addColumn<QString>("shown");
        QTest::newRow("thin dashed") << "thin" << "dashed" << "#123456" << 1 << int(Qt::DashLine) << "#123456";
        QTest::newRow("bold dotted") << "bold" << "dotted" << "#abc" << 3 << int(Qt::DotLine) << "#aabbcc";
        // Unknown weights and styles fall back to width 2 and a solid line. "red" is a name QColor
        // would accept, but only the # form is taken, so it becomes #333333 like other unusable
        // colours.
        QTest::newRow("other") << "huge" << "wavy" << "red" << 2 << int(Qt::SolidLine) << "#333333";
        QTest::newRow("markup colour") << "normal" << "solid" << "#fff;x" << 2 << int(Qt::SolidLine) << "#333333";
    }

    void pens() {
        QFETCH(QString, weight);
        QFETCH(QString, style);
        QFETCH(QString, color);
        QFETCH(int, width);
        QFETCH(int, pen_style);
        QFETCH(QString, shown);
        TovraxProject p = example();
        ObjectRef type = object_or_null(p.train_types, "T1");
        type->set("line_weight", weight);
        type->set("line_style", style);
        type->set("main_color", color);
        DiagramScene scene;
        scene.update_diagram(&p, "route", ROUTE, "wd");
        const QPen pen = paths(&scene).front()->pen();
        QCOMPARE(pen.width(), width);
        QCOMPARE(int(pen.style()), pen_style);
        QCOMPARE(pen.color().name(), shown);
        // The number takes the colour after the fallback, so it always matches its line in these
        // rows.
        QCOMPARE(text_item(&scene, "101")->brush().color().name(), shown);
    }

    void shift_wheel_pans() {
        TovraxProject p = example();
        DiagramView view;
        view.resize(600, 300);
        view.update_diagram(&p, "route", ROUTE, "wd");
        // Starts away from the left end, so that the bar can move both ways without being stopped
        // at its limit.
        view.horizontalScrollBar()->setValue(1000);
        auto wheel = [&view](QPoint delta, Qt::KeyboardModifiers modifiers) {
            // The turn is passed as the angle delta with an empty pixel delta, as a plain mouse
            // wheel reports it. It goes to the viewport, because that is where a scroll area
            // receives its wheel events.
            QWheelEvent event(QPointF(10, 10), view.mapToGlobal(QPoint(10, 10)), QPoint(), delta, Qt::NoButton,
                              modifiers, Qt::NoScrollPhase, false);
            QApplication::sendEvent(view.viewport(), &event);
        };
        wheel(QPoint(0, 120), Qt::ShiftModifier);
        // One notch of 120 moves the graph by 120 pixels, and turning away from the user moves it
        // to the left: 1000 becomes 880.
        QCOMPARE(view.horizontalScrollBar()->value(), 880);
        wheel(QPoint(0, -120), Qt::ShiftModifier);
        QCOMPARE(view.horizontalScrollBar()->value(), 1000);
        // Delivered as a horizontal turn.
        wheel(QPoint(120, 0), Qt::ShiftModifier);
        // Some platforms swap the axes while a modifier is held. The same turn must then pan just
        // as far as when it arrives as a vertical one.
        QCOMPARE(view.horizontalScrollBar()->value(), 880);
    }

    // The graph paints what plain Qt items of the same paths, lines and texts paint, at
    // every scale: its train lines' own bounds and strokes and its cached text layouts
    // change nothing on screen.
    void painted_as_plain_items_data() {
        QTest::addColumn<double>("scale_x");
        QTest::addColumn<double>("scale_y");
        // Four scales each way make 16 rows, since rounding and line joins can differ at any of
        // them.
        for (double sx : {3.0, 6.0, 15.0, 30.0})
            for (double sy : {1.0 / 6.0, 1.0 / 3.0, 0.5, 1.0})
                QTest::addRow("%g px/min, %g px/s", sx, sy) << sx << sy;
    }

    void painted_as_plain_items() {
        QFETCH(double, scale_x);
        QFETCH(double, scale_y);
        TovraxProject p = example();
        add_train(p, "inbound", "in1", "102", "T2",
                  make_array({stop(SEG2, "L2F000000000", Value(), "09:02:00"),
                              stop(SEG2, "L2D000000000", "09:10:00", Value()),
                              stop(SEG1, "L1D000000000", Value(), "09:12:00"),
                              stop(SEG1, "L1A000000000", "09:30:00", Value())}));
        // Goes from C on SEG1 straight to F on SEG2 without a stop at the junction. Having no
        // type, it is a solid line of width 2, next to the thin and the dashed ones.
        add_train(p, "outbound", "t3", "3", Value(),
                  make_array({stop(SEG1, "L1A000000000", Value(), "09:04:00"), stop(SEG1, "L1C000000000", "09:09:30", "09:10:00"),
                              stop(SEG2, "L2F000000000", "09:20:00", Value())}));
        object_or_null(p.train_types, "T2")->set("line_style", "dashed");
        // A one-pixel line takes another stroke than the wider ones.
        object_or_null(p.train_types, "T1")->set("line_weight", "thin");
        p.station("C")->set("is_major_station", true);

        DiagramView view;
        view.resize(700, 420);
        // Set before the layout, because the items are placed for the scales in force at
        // update_diagram.
        view.scene()->set_scales(scale_x, scale_y);
        view.update_diagram(&p, "route", ROUTE, "wd");

        QGraphicsScene plain;
        // Copies the items as they are now, so it has to follow update_diagram. It returns false
        // for an unknown kind of item, which would otherwise be missing from the reference without
        // notice.
        QVERIFY(diagram_test::copy_as_plain_items(*view.scene(), plain));
        QGraphicsView reference(&plain);
        reference.resize(view.size());
        // Both views get the same alignment, hints, flags and scroll position, so a difference in
        // the pictures can only come from how the items are painted.
        for (QGraphicsView* v : {static_cast<QGraphicsView*>(&view), &reference}) {
            v->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            v->setRenderHint(QPainter::Antialiasing);
            v->setOptimizationFlags(QGraphicsView::DontSavePainterState | QGraphicsView::DontAdjustForAntialiasing);
            // 08:50 at the left edge, so the trains of 09:00 stand in view.
            v->horizontalScrollBar()->setValue(int(530 * scale_x));
        }
        const QImage expected = reference.viewport()->grab().toImage();
        QCOMPARE(view.viewport()->grab().toImage(), expected);
        // Painted again from what the first paint laid out and painted.
        QCOMPARE(view.viewport()->grab().toImage(), expected);

        // Shown and panned: the kept picture moves and only the strips that come into view
        // are painted, as the plain view scrolls what it showed and paints those strips.
        // (A dotted line's dots are set from where the strip cuts it, so the screen is
        // compared, not a fresh paint.)
        view.show();
        reference.show();
        // Reading the screen needs windows that are really shown. Without this wait the first
        // comparison could catch them before they have painted.
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QVERIFY(QTest::qWaitForWindowExposed(&reference));
        // Reads the pixels on the screen and does not ask for a new paint, so errors left behind
        // by scrolling stay visible. The viewport's offset is needed because grabWindow counts
        // from the window's corner.
        auto on_screen = [](QGraphicsView& v) {
            const QPoint at = v.viewport()->mapTo(&v, QPoint(0, 0));
            return v.screen()->grabWindow(v.winId(), at.x(), at.y(), v.viewport()->width(), v.viewport()->height()).toImage();
        };
        QCOMPARE(on_screen(view), on_screen(reference));
        // The steps go right, down, diagonally back, far right and up, so strips come into view at
        // each edge, once at two edges together.
        for (const QPoint step : {QPoint(120, 0), QPoint(0, 90), QPoint(-37, -45), QPoint(500, 0), QPoint(0, -300)}) {
            for (QGraphicsView* v : {static_cast<QGraphicsView*>(&view), &reference}) {
                v->horizontalScrollBar()->setValue(v->horizontalScrollBar()->value() + step.x());
                v->verticalScrollBar()->setValue(v->verticalScrollBar()->value() + step.y());
            }
            // The scroll bars only request the repaint. The events must run before the screen is
            // read, or the picture would still be the old one.
            QCoreApplication::processEvents();
            QCOMPARE(on_screen(view), on_screen(reference));
            QCOMPARE(view.viewport()->grab().toImage().size(), reference.viewport()->grab().toImage().size());
        }
    }

    // The kept picture goes with every change of what is shown: a new draw, another scale,
    // an item added to the scene, another size.
    void kept_picture_follows_changes() {
        TovraxProject p = example();
        DiagramView view;
        view.resize(600, 400);
        view.update_diagram(&p, "route", ROUTE, "wd");
        view.horizontalScrollBar()->setValue(int(530 * 6.0));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto shown = [&view] {
            QCoreApplication::processEvents();
            return view.viewport()->grab().toImage();
        };
        // What a view that never painted before shows of the same scene.
        auto fresh = [&view, &p] {
            // Repeats the size, scales, project and scroll position in a new view with nothing
            // kept. The scales go in before the layout and the scroll values after it, since the
            // bars get their range from the laid-out scene. Items added to the scene by hand are
            // not repeated.
            DiagramView other;
            other.resize(view.size());
            other.scene()->set_scales(view.scene()->scale_x, view.scene()->scale_y);
            other.update_diagram(&p, "route", ROUTE, "wd");
            other.horizontalScrollBar()->setValue(view.horizontalScrollBar()->value());
            other.verticalScrollBar()->setValue(view.verticalScrollBar()->value());
            return other.viewport()->grab().toImage();
        };
        const QImage before = shown();
        QCOMPARE(before, fresh());

        // A later departure from the first station, drawn anew.
        items(p.route(ROUTE)->get("outbound_trains").as_object()->get("tr1").as_object(), "stops")
            .front()
            .as_object()
            ->set("departure_time", "08:55:00");
        view.update_diagram(&p, "route", ROUTE, "wd");
        const QImage redrawn = shown();
        // Makes sure the change shows at all: 08:55 lies 30 pixels from the left edge at 08:50. If
        // it were out of view, the next comparison would pass even with a stale picture.
        QVERIFY(redrawn != before);
        QCOMPARE(redrawn, fresh());

        view.scene()->set_scales(6.0, 0.5);
        view.update_diagram(&p, "route", ROUTE, "wd");
        QCOMPARE(shown(), fresh());

        // Added straight to the scene, with no update_diagram, so the view has to notice the
        // change by itself. It lies 20 pixels inside the left edge.
        auto* mark = view.scene()->addRect(QRectF(530 * 6.0 + 20, 60, 30, 30), QPen(Qt::red));
        const QImage marked = shown();
        // fresh() lays out the project alone and has no such rectangle, so equal pictures would
        // mean that the old one was shown again.
        QVERIFY(marked != fresh());
        // Deleting the item takes it out of its scene, and its place must then be painted over.
        delete mark;
        QCOMPARE(shown(), fresh());

        // fresh() reads the size from the view, so the new picture is compared at 640 by 300 too.
        view.resize(640, 300);
        QCOMPARE(shown(), fresh());
    }

    // A strip exposed by a pan paints what a full paint paints there.
    void chunked_paint_data() {
        QTest::addColumn<int>("pen_style");
        QTest::addColumn<int>("width");
        QTest::newRow("solid") << int(Qt::SolidLine) << 2;
        QTest::newRow("solid thin") << int(Qt::SolidLine) << 1;
        QTest::newRow("dashed") << int(Qt::DashLine) << 2;
        QTest::newRow("dotted") << int(Qt::DotLine) << 3;
    }

    void chunked_paint() {
        QFETCH(int, pen_style);
        QFETCH(int, width);
        QPolygonF points;
        // A zigzag from x 10 to 818.3 and y 20 to 212.8, inside the image. It goes up and down
        // every seven points and so crosses the flat strip below many times.
        for (int i = 0; i < 60; ++i)
            points << QPointF(10 + i * 13.7, 20 + (i % 7) * 31.3 + (i % 2 ? 0 : 5));
        DiagramTrainPathItem item(points, QPen(QColor("#cc3366"), width, Qt::PenStyle(pen_style)));
        const QRect full(0, 0, 860, 260);
        auto render = [&](const QRect& exposed) {
            QImage image(full.size(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::white);
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            // Both the clip and the exposed rectangle are set, as a view does. The item may use
            // the rectangle to choose what to stroke, and the clip cuts off what reaches beyond
            // it.
            painter.setClipRect(exposed);
            QStyleOptionGraphicsItem option;
            option.exposedRect = exposed;
            item.paint(&painter, &option, nullptr);
            painter.end();
            return image;
        };
        const QImage whole = render(full);
        // The upright strip cuts the line in the middle, and the flat one meets it again and
        // again. The last starts at x 843, past the line's end, so nothing may appear there.
        for (const QRect strip : {QRect(400, 0, 120, 260), QRect(0, 100, 860, 40), QRect(843, 0, 17, 260)}) {
            const QImage part = render(strip);
            // Only the strip itself is compared, since the rest of the partial image stays white.
            // For dashed and dotted pens this also means that the pattern may not start afresh at
            // the strip's edge.
            QCOMPARE(part.copy(strip), whole.copy(strip));
        }
        // Something was drawn at all.
        QVERIFY(whole != render(QRect()));
    }
};

// Needs a full QApplication, because the tests create views and grab them.
QTEST_MAIN(TestDiagramScene)
#include "tst_scene.moc"
