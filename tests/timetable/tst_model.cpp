// Timetable model: layout of the grid, the stop normalisation and the display of cells.

#include "core/project.h"
#include "core/record.h"
#include "timetable/model.h"

#include <QAbstractItemModelTester>
#include <QColor>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>

using namespace tovrax;

namespace {

// TOVRAX_TEST_DATA has to expand to a string literal, because it is joined with the file name at
// compile time. Each test loads its own project from this path, so what one test changes in its
// records does not reach the next.
const QString kFixture = QStringLiteral(TOVRAX_TEST_DATA "/timetable_example.tovrax");

// Builds a stop as it stands before a layout: there is no stop_idx, which normalisation works out
// from the segment and the station entry. Times are passed as Value so that a caller can give a
// text, an empty text or null, three cases that the tests tell apart. The default type 1 is shown
// without grey, while 0 is a pass.
ObjectRef stop_record(const QString& segment, const QString& entry, const Value& arr, const Value& dep, int type = 1) {
    return make_object({{"segment_id", segment},
                        {"station_entry_id", entry},
                        {"track_id", Value()},
                        {"arrival_time", arr},
                        {"departure_time", dep},
                        {"stop_type", type}});
}

// Adds a saved train to the outbound table of a diagram, at the end of its columns but
// before the blanks when the table was laid out already.
ObjectRef add_train(TovraxProject& p, const QString& id, const QString& diagram, ArrayRef stops = make_array(),
                    const Value& type = Value()) {
    // A train is two records under one id: the master in the route, which holds number, type and
    // stops, and the record in the diagram's table, which holds operations, cars and destination.
    // Both have to be set, and the id also has to enter the order list, or the train gets no
    // column.
    ObjectRef route = p.route("R");
    ObjectRef master = make_object({{"train_number", id},
                                    {"train_type_id", type},
                                    {"named_train_number", Value()},
                                    {"note", QString()},
                                    {"stops", stops},
                                    {"_diagram_ids", make_array({diagram})}});
    route->get("outbound_trains").as_object()->set(id, master);
    ObjectRef table = p.diagram_timetable("R", diagram);
    table->get("outbound_trains")
        .as_object()
        ->set(id, make_object({{"train_id", id},
                               {"operations", make_array()},
                               {"car_count", Value()},
                               {"destination", Value()},
                               {"subsequent_trains", make_array()},
                               {"to_be_saved", true}}));
    // The order array is shared with the table, so the insert below changes the project itself.
    // The scan stops at the first record whose to_be_saved is exactly false. With an order of one
    // saved train and 20 blanks it stops at 1 and the new id becomes the second column; with no
    // blanks it runs to the end and appends.
    ArrayRef order = table->get("outbound_trains_order").as_array();
    qsizetype at = 0;
    while (at < static_cast<qsizetype>(order->size())) {
        ObjectRef d = object_or_null(table->get("outbound_trains").as_object(), (*order)[at].as_string());
        if (d && d->get("to_be_saved") == Value(false))
            break;
        ++at;
    }
    order->insert(order->begin() + at, Value(id));
    return master;
}

// A train's column is the place of its id in train_ids, which a layout fills. Ask after
// update_data, and ask again after another layout, since a different table gives a different list.
int column_of(const TimetableModel& m, const QString& id) {
    return static_cast<int>(m.train_ids->index_of(Value(id)));
}

// Counts along the order list, so a record that is missing from the order does not count. The flag
// is looked up with find rather than get, so that a missing to_be_saved stays distinct from a
// stored false; just a boolean false makes a blank.
int blank_count(const TovraxProject& p, const QString& diagram, const QString& dir) {
    ObjectRef table = p.diagram_timetable("R", diagram);
    ObjectRef trains = object_or_null(table, direction_key(dir));
    int n = 0;
    for (const Value& id : items(table, direction_order_key(dir))) {
        ObjectRef d = object_or_null(trains, id.as_string());
        const Value* tbs = d ? d->find("to_be_saved") : nullptr;
        if (tbs && tbs->is_bool() && !tbs->as_bool())
            ++n;
    }
    return n;
}

}  // namespace

// Qt Test runs each private slot as a test, and a slot whose name ends in _data supplies the rows
// for the test of the same name. In each test the project is declared before the model, so it is
// destroyed after it; the model holds a pointer to the project and reads the records through it.
class TestTimetableModel : public QObject {
    Q_OBJECT

private slots:
    void nothing_shown();
    void worked_example_data();
    void worked_example();
    void unknown_route_gives_empty_grid();
    void segment_ends_by_station_and_single_entry();
    void blank_top_up_data();
    void blank_top_up();
    void other_tables_order_survives_layout();
    void normalisation();
    void stops_of_unresolvable_segment_are_kept();
    void display_data();
    void display();
    void red_and_grey_times();
    void numbers_from_a_file_data();
    void numbers_from_a_file();
    void destination_cache_and_cut();
    void passes_model_tester();
    void refresh_keeps_an_unchanged_layout_data();
    void refresh_keeps_an_unchanged_layout();
};

void TestTimetableModel::nothing_shown() {
    TovraxProject p = load_project(kFixture);
    TimetableModel m(p);
    // Nine rows remain without any station: seven fixed rows above the place of the stations and
    // two below it. The other tests count on this split, so their first station row is row 7.
    QCOMPARE(m.rowCount(), 9);
    QCOMPARE(m.columnCount(), 0);
    QStringList headers;
    for (int r = 0; r < m.rowCount(); ++r)
        headers << m.headerData(r, Qt::Vertical).toString();
    QCOMPARE(headers, QStringList({"列車番号", "運転日", "運用番号", "両数", "種別・愛称", "号数", "行き先",
                                   "連続する列車", "備考"}));
    QVERIFY(!m.data(m.index(0, 0)).isValid());
    QVERIFY(!m._get_next_editable_index(m.index(8, 0)).isValid());

    // A route but no diagram shows nothing as well.
    m.update_data("R", QString(), "outbound");
    QCOMPARE(m.rowCount(), 9);
    QCOMPARE(m.columnCount(), 0);
}

// Seven positions come from six stations, because D ends one segment and starts the next and so
// has a position in each. Eight rows come from the seven positions, because C shows arrival and
// departure as two rows of a single position. D also has two rows, but each belongs to a position
// of its own.
void TestTimetableModel::worked_example_data() {
    QTest::addColumn<QString>("direction");
    QTest::addColumn<QStringList>("positions");  // station id and segment per position
    QTest::addColumn<QStringList>("rows");       // name (position)
    QTest::addRow("outbound") << "outbound"
                              << QStringList{"A/SEG1", "B/SEG1", "C/SEG1", "D/SEG1", "D/SEG2", "E/SEG2", "F/SEG2"}
                              << QStringList{"A [発] (0)", "B (1)",      "C [着] (2)", "C [発] (2)",
                                             "D [着] (3)", "D [発] (4)", "E (5)",      "F [着] (6)"};
    QTest::addRow("inbound") << "inbound"
                             << QStringList{"F/SEG2", "E/SEG2", "D/SEG2", "D/SEG1", "C/SEG1", "B/SEG1", "A/SEG1"}
                             << QStringList{"F [発] (0)", "E (1)",      "D [着] (2)", "D [発] (3)",
                                            "C [着] (4)", "C [発] (4)", "B (5)",      "A [着] (6)"};
}

void TestTimetableModel::worked_example() {
    QFETCH(QString, direction);
    QFETCH(QStringList, positions);
    QFETCH(QStringList, rows);
    TovraxProject p = load_project(kFixture);
    TimetableModel m(p);
    // The spy has to be connected before the layout runs. A count of exactly one also catches a
    // layout that resets twice, which would make views rebuild twice.
    QSignalSpy resets(&m, &QAbstractItemModel::modelReset);
    m.update_data("R", "wd", direction);
    QCOMPARE(resets.count(), 1);

    QStringList got_positions;
    // The first four characters are enough to tell the segments apart: SEG100000000 becomes SEG1,
    // which is the form used in the data rows.
    for (const StopConfig& c : m.full_stop_configs)
        got_positions << c.station_id + "/" + c.segment_id.left(4);
    QCOMPARE(got_positions, positions);
    QCOMPARE(m.full_stop_sequence.size(), positions.size());

    QStringList got_rows;
    // Station rows start at grid row 7, so row r belongs to station_rows[r - 7]. The name is taken
    // from the header and the position from station_rows, which checks that the two agree on that
    // offset.
    for (int r = 7; r < 7 + m.station_row_count(); ++r)
        got_rows
            << QString("%1 (%2)").arg(m.headerData(r, Qt::Vertical).toString()).arg(m.station_rows[r - 7].stop_idx);
    QCOMPARE(got_rows, rows);
    // Seven fixed rows, eight station rows and two closing rows make 17. The closing rows move
    // with the number of stations, here to 15 and 16, while the seven on top stay where they are.
    QCOMPARE(m.rowCount(), 17);
    QCOMPARE(m.headerData(15, Qt::Vertical).toString(), QString("連続する列車"));
    QCOMPARE(m.headerData(16, Qt::Vertical).toString(), QString("備考"));

    // Junction: the arrival row and the departure row of D stand on different positions
    // and different segments; the line colours follow the segments.
    auto row_named = [&](const QString& name) {
        // The result of find_if is dereferenced without a check for the end. That holds because
        // the row list was compared above and a failed QCOMPARE leaves the test, so both names of
        // D are known to exist here.
        return *std::find_if(m.station_rows.begin(), m.station_rows.end(),
                             [&](const StationRow& r) { return r.name == name; });
    };
    const StationRow d_arr = row_named("D [着]");
    const StationRow d_dep = row_named("D [発]");
    QCOMPARE(d_arr.type, QString("arr"));
    QCOMPARE(d_dep.type, QString("dep"));
    QVERIFY(d_arr.stop_idx != d_dep.stop_idx);
    // These are references into the model's own list, so no further layout may run while they are
    // in use.
    const StopConfig& first = m.full_stop_configs.front();
    const StopConfig& last = m.full_stop_configs.back();
    QVERIFY(first.is_segment_start && !first.is_segment_end);
    QVERIFY(last.is_segment_end && !last.is_segment_start);
    const bool inbound = direction == "inbound";
    // Inbound travels against both lines' order and takes the inbound main tracks.
    QCOMPARE(first.direction, direction);
    QCOMPARE(first.track_id, Value(inbound ? "2" : "1"));
    // Outbound starts on segment 1 and ends on segment 2, inbound the other way round, so the two
    // expected colours simply change places with the direction.
    QCOMPARE(m.station_rows.front().line_color, QString(inbound ? "#00aa00" : "#aa0000"));
    QCOMPARE(m.station_rows.back().line_color, QString(inbound ? "#aa0000" : "#00aa00"));
    QCOMPARE(m.headerData(7, Qt::Vertical, Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight | Qt::AlignVCenter));
    QCOMPARE(m.headerData(0, Qt::Vertical, Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
    QCOMPARE(m.headerData(16, Qt::Vertical, Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
    QVERIFY(!m.headerData(0, Qt::Horizontal).isValid());
}

void TestTimetableModel::unknown_route_gives_empty_grid() {
    TovraxProject p = load_project(kFixture);
    TimetableModel m(p);
    m.update_data("R", "wd", "outbound");
    // The grid must have columns first; otherwise the empty result below would also pass if the
    // model ignored the unknown route and left everything as it was.
    QVERIFY(m.columnCount() > 0);
    m.update_data("nope", "wd", "outbound");
    QCOMPARE(m.rowCount(), 9);
    QCOMPARE(m.columnCount(), 0);
    // The requested id is kept even though no such route was found, so the model reports what it
    // was asked to show and not what it last managed to show.
    QCOMPARE(m.route_id, QString("nope"));

    // A route removed after the layout shows nothing, without a new layout.
    m.update_data("R", "wd", "outbound");
    // The route is taken out behind the model's back, with no signal. The column count still comes
    // from the old layout, so a view may go on asking for cells, and data has to look the route up
    // again and cope with its absence.
    p.routes->erase("R");
    QVERIFY(!m.data(m.index(0, 0)).isValid());
}

// Segment ends stored as station ids are found among the entries' stations; a segment of
// one entry gives one departure row that is both start and end; a segment on a missing
// line gives no rows.
void TestTimetableModel::segment_ends_by_station_and_single_entry() {
    TovraxProject p = load_project(kFixture);
    ArrayRef segments = p.route("R")->get("line_segments").as_array();
    ObjectRef seg2 = (*segments)[1].as_object();
    // D and F are station ids, where the fixture's entries have ids such as L2D000000000. The
    // layout has to search the line's entries for the station; further down, position 4 is checked
    // to carry the entry id and not the station id.
    seg2->set("start_station_entry", "D");
    seg2->set("end_station_entry", "F");
    segments->push_back(Value(make_object({{"segment_id", "SEG300000000"},
                                           {"line_id", "L2"},
                                           {"start_station_entry", "L2F000000000"},
                                           {"end_station_entry", "L2F000000000"}})));
    segments->push_back(Value(make_object({{"segment_id", "SEG400000000"},
                                           {"line_id", "NOLINE"},
                                           {"start_station_entry", "L2F000000000"},
                                           {"end_station_entry", "L2F000000000"}})));
    ObjectRef tr1 = p.master_train("R", "outbound", "tr1");
    // Both times are given here on purpose, so that the checks at the end can show them being
    // cleared: a segment start has no arrival and a segment end no departure, and this stop is
    // both.
    tr1->get("stops").as_array()->push_back(
        Value(stop_record("SEG300000000", "L2F000000000", "09:40:00", "09:41:00")));

    TimetableModel m(p);
    m.update_data("R", "wd", "outbound");
    // The one-entry segment adds one position to the seven and one row to the eight. The segment
    // on the missing line adds nothing to either, and does not keep the segments before it from
    // being laid out.
    QCOMPARE(static_cast<int>(m.full_stop_configs.size()), 8);
    QCOMPARE(m.station_row_count(), 9);
    // F now has two rows from two positions: the arrival at the end of segment 2 is position 6 and
    // the departure of the one-entry segment is position 7. They look like the two rows of C but
    // do not share a stop.
    QCOMPARE(m.headerData(14, Qt::Vertical).toString(), QString("F [着]"));
    QCOMPARE(m.headerData(15, Qt::Vertical).toString(), QString("F [発]"));
    QCOMPARE(m.station_rows.back().stop_idx, 7);
    QCOMPARE(m.station_rows.back().type, QString("dep"));
    const StopConfig& single = m.full_stop_configs.back();
    QVERIFY(single.is_segment_start && single.is_segment_end);
    QCOMPARE(m.full_stop_configs[4].segment_id, QString("SEG200000000"));
    QCOMPARE(m.full_stop_configs[4].station_entry_id, Value("L2D000000000"));
    // The stop of the one-entry segment loses both times, as a start and as an end.
    ObjectRef stop = TimetableModel::stop_at(tr1, 7);
    QVERIFY(stop);
    QVERIFY(stop->get("arrival_time").is_null());
    QVERIFY(stop->get("departure_time").is_null());
}

// The leading 1 in each sum is the fixture's own saved train. Blanks are filled up to 20 and a
// surplus is left alone. In the last row 19 blanks and one unflagged record still need one more
// blank, which gives 1 + 1 + 20 = 22 columns.
void TestTimetableModel::blank_top_up_data() {
    QTest::addColumn<int>("existing_blanks");
    QTest::addColumn<bool>("mark_missing");  // one more record without to_be_saved
    QTest::addColumn<int>("expected_columns");
    QTest::addRow("new table") << 0 << false << 1 + 20;
    QTest::addRow("19 blanks get one") << 19 << false << 1 + 20;
    QTest::addRow("25 blanks stay") << 25 << false << 1 + 25;
    QTest::addRow("missing flag is no blank") << 19 << true << 1 + 1 + 20;
}

void TestTimetableModel::blank_top_up() {
    QFETCH(int, existing_blanks);
    QFETCH(bool, mark_missing);
    QFETCH(int, expected_columns);
    TovraxProject p = load_project(kFixture);
    ObjectRef table = p.diagram_timetable("R", "wd");
    ObjectRef trains = table->get("outbound_trains").as_object();
    ArrayRef order = table->get("outbound_trains_order").as_array();
    for (int i = 0; i < existing_blanks; ++i) {
        const QString id = QString("blank%1").arg(i);
        // These blanks have just two keys and no master record in the route, so the layout also
        // has to get through a train of which only half is there.
        trains->set(id, make_object({{"train_id", id}, {"to_be_saved", false}}));
        order->push_back(Value(id));
    }
    if (mark_missing) {
        trains->set("nomark", make_object({{"train_id", QString("nomark")}}));
        order->push_back(Value("nomark"));
    }
    // This is a copy of the array, not another reference to it. The layout appends to the same
    // list that order points at, so without the copy the comparison below would test the list
    // against itself.
    const Array before = *order;

    TimetableModel m(p);
    m.update_data("R", "wd", "outbound");
    QCOMPARE(m.columnCount(), expected_columns);
    QVERIFY(m.train_ids == order);  // the table's own list
    // What stood there stays, in its order; new blanks go at the end.
    QVERIFY(std::equal(before.begin(), before.end(), order->begin()));
    QCOMPARE(blank_count(p, "wd", "outbound"), std::max(20, existing_blanks));

    // Each new blank is a pair of fresh records under one new id.
    QSet<const Object*> seen;
    ObjectRef masters = p.route("R")->get("outbound_trains").as_object();
    for (qsizetype i = before.size(); i < static_cast<qsizetype>(order->size()); ++i) {
        const QString id = (*order)[i].as_string();
        QCOMPARE(id.size(), 16);
        ObjectRef d = trains->get(id).as_object();
        ObjectRef master = masters->get(id).as_object();
        QVERIFY(d && master);
        // The keys are compared as a list, so their order counts as well as their presence. A key
        // added to new blanks has to be added here at the same place.
        QCOMPARE(d->keys(), QStringList({"train_id", "operations", "car_count", "destination", "subsequent_trains",
                                         "to_be_saved"}));
        QCOMPARE(d->get("train_id"), Value(id));
        QCOMPARE(master->get("_diagram_ids"), Value(make_array({"wd"})));
        QCOMPARE(text(master, "train_number"), QString());
        QVERIFY(!seen.contains(d.get()) && !seen.contains(master.get()));
        seen << d.get() << master.get();
    }
}

void TestTimetableModel::other_tables_order_survives_layout() {
    TovraxProject p = load_project(kFixture);
    TimetableModel m(p);
    m.update_data("R", "wd", "outbound");
    // After the layout the model's column list and this array are one and the same object. If the
    // model emptied its list in place when switching tables, the saved order in the project would
    // be lost, which is what the rest of this test guards against.
    ArrayRef outbound = p.diagram_timetable("R", "wd")->get("outbound_trains_order").as_array();
    const Array kept = *outbound;
    QCOMPARE(kept.size(), std::size_t(21));

    // A route without a table for the diagram: blanks outside the project.
    p.route("R")->get("trains_by_diagram").as_object()->erase("hd");
    m.update_data("R", "hd", "outbound");
    // All 20 columns are blanks that the model made for itself; the check below shows that no
    // table was added to the project just by looking at the diagram.
    QCOMPARE(m.columnCount(), 20);
    QVERIFY(p.diagram_timetable("R", "hd") == nullptr);
    m.update_data("R", "wd", "inbound");
    m.update_data(QString(), QString(), "outbound");
    // The first comparison is about content, against the copy taken earlier. The next one is about
    // identity: the table must still hold the same array, because other holders of the reference
    // would otherwise go on working with a detached list.
    QCOMPARE(*outbound, kept);
    QCOMPARE(p.diagram_timetable("R", "wd")->get("outbound_trains_order").as_array(), outbound);
    QCOMPARE(m.columnCount(), 0);
}

void TestTimetableModel::normalisation() {
    // The fixture's train has one stop for each of the seven outbound positions. Once reversed,
    // index 0 is F and index 6 is A, so a place in this list says nothing about the position until
    // the layout has sorted it.
    TovraxProject p = load_project(kFixture);
    ObjectRef tr1 = p.master_train("R", "outbound", "tr1");
    ArrayRef stops = tr1->get("stops").as_array();
    // Out of order, with empty times, a segment start with an arrival, a segment end with
    // a departure, and a stop of a segment the route no longer has.
    std::reverse(stops->begin(), stops->end());
    (*stops)[0].as_object()->set("departure_time", "09:26:00");  // F, end of segment 2
    (*stops)[6].as_object()->set("arrival_time", "08:59:00");    // A, start of segment 1
    (*stops)[1].as_object()->set("departure_time", QString());   // E
    stops->push_back(Value(stop_record("GONE00000000", "L1B000000000", "10:00:00", "10:00:00")));
    // A train of the other diagram only: its stops are normalised too.
    ObjectRef other =
        add_train(p, "hdonly", "hd",
                  make_array({Value(stop_record("SEG200000000", "L2E000000000", QString(), "10:00:00")),
                              Value(stop_record("SEG100000000", "L1B000000000", "09:50:00", "09:50:00"))}));
    p.diagram_timetable("R", "wd")
        ->get("outbound_trains")
        .as_object()
        ->get("tr1")
        .as_object()
        ->set("destination", QString());

    TimetableModel m(p);
    // The revision is read after the records were spoiled and before the layout, so that a
    // difference can come only from the layout itself.
    const std::uint64_t before = p.revision();
    m.update_data("R", "wd", "outbound");
    // Rewritten records are a new revision, so that views that keep what they built
    // while it stands draw them; laying out records already in shape is none.
    QVERIFY(p.revision() != before);
    const std::uint64_t normalised = p.revision();
    m.update_data("R", "wd", "outbound");
    QCOMPARE(p.revision(), normalised);

    // Eight stops went in and seven come out: the one on the segment that the route no longer has
    // is removed, not merely hidden.
    QCOMPARE(static_cast<int>(stops->size()), 7);
    QList<int> positions;
    for (const Value& sv : *stops)
        positions << static_cast<int>(integer(sv.as_object(), "stop_idx", -1));
    QCOMPARE(positions, QList<int>({0, 1, 2, 3, 4, 5, 6}));
    QVERIFY(is_null_or_missing((*stops)[0].as_object(), "arrival_time"));
    QVERIFY(is_null_or_missing((*stops)[6].as_object(), "departure_time"));
    QVERIFY((*stops)[5].as_object()->get("departure_time").is_null());
    // The two junction stops keep their times on both sides.
    QCOMPARE((*stops)[3].as_object()->get("arrival_time"), Value("09:15:00"));
    QCOMPARE((*stops)[4].as_object()->get("departure_time"), Value("09:16:00"));
    // The stop map points at the very stop records.
    ObjectRef map = tr1->get("_stop_map").as_object();
    // The map is keyed by the position written as text, so "2" finds the stop with stop_idx 2. Its
    // values have to be the records themselves, since with copies an edit through the map would
    // not reach the list that belongs to the train.
    QCOMPARE(map->size(), 7);
    QVERIFY(map->get("2").as_object() == (*stops)[2].as_object());
    QVERIFY(TimetableModel::stop_at(tr1, 5) == (*stops)[5].as_object());
    QVERIFY(p.diagram_train("R", "wd", "outbound", "tr1")->get("destination").is_null());

    ArrayRef other_stops = other->get("stops").as_array();
    // The two stops were given as E and then B. B is position 1 and E is position 5 of the
    // outbound layout, so they change places, and E's empty arrival text becomes null.
    QCOMPARE(integer((*other_stops)[0].as_object(), "stop_idx"), 1);
    QCOMPARE(integer((*other_stops)[1].as_object(), "stop_idx"), 5);
    QVERIFY((*other_stops)[1].as_object()->get("arrival_time").is_null());

    // A stop record put in the place of another is what the map points at after the next
    // layout, though the positions stay as they were.
    ObjectRef replacement = deep_copy((*stops)[2].as_object());
    (*stops)[2] = Value(replacement);
    // The record was replaced directly, which the model cannot notice. refresh_data keeps its
    // layout while the revision stands, so without this bump the map would not be rebuilt.
    p.bump_revision();
    m.refresh_data("R", "wd", "outbound");
    QVERIFY(tr1->get("_stop_map").as_object()->get("2").as_object() == replacement);
    QVERIFY(TimetableModel::stop_at(tr1, 2) == replacement);

    // An emptied stop list leaves no stale map behind.
    stops->clear();
    // Normalisation is called directly here, without a layout. The cell of row 7 has to turn empty
    // although the train had a stop there a moment ago.
    m._normalize_train_stops(tr1);
    QVERIFY(!m.data(m.index(7, column_of(m, "tr1"))).isValid());
}

void TestTimetableModel::stops_of_unresolvable_segment_are_kept() {
    TovraxProject p = load_project(kFixture);
    ObjectRef tr1 = p.master_train("R", "outbound", "tr1");
    // Segment 2's end entry is gone from its line (edited elsewhere): the segment stays in
    // the route but cannot be laid out now.
    ArrayRef list = p.lines->get("L2").as_object()->get("station_list").as_array();
    // The list is shared with the line, so this changes the project; the entry is put back at the
    // end of the test. F was the last entry, and segment 2 cannot be resolved without it.
    list->pop_back();
    // And a stop whose entry no longer lies on its (still laid out) segment.
    ArrayRef stops = tr1->get("stops").as_array();
    stops->insert(stops->begin() + 1, Value(stop_record("SEG100000000", "L1X000000000", "09:02:00", "09:02:00")));
    TimetableModel m(p);
    m.update_data("R", "wd", "outbound");
    // Just the four positions of segment 1 are left: A, B, C and D.
    QCOMPARE(static_cast<int>(m.full_stop_configs.size()), 4);

    // Seven stops and the inserted one make eight, so nothing was dropped. A stop is removed when
    // its segment has left the route, but kept without a position when the segment is still listed
    // and cannot place it for now.
    QCOMPARE(static_cast<int>(stops->size()), 8);
    ObjectRef off = stops->front().as_object();
    QCOMPARE(text(off, "station_entry_id"), QString("L1X000000000"));
    QVERIFY(!off->contains("stop_idx"));
    // The unplaced stop has moved from index 1 to the front. Taking it out puts the stops of
    // segment 1 back at 0 to 3 and those of segment 2 at 4 to 6, which the loop relies on.
    stops->erase(stops->begin());
    for (int i = 4; i < 7; ++i) {
        ObjectRef s = (*stops)[i].as_object();
        QCOMPARE(text(s, "segment_id"), QString("SEG200000000"));
        QVERIFY(!s->contains("stop_idx"));
    }
    // Stops without a position are left out of the map, so it holds the four of segment 1 although
    // the train still has seven.
    QCOMPARE(tr1->get("_stop_map").as_object()->size(), 4);
    QCOMPARE((*stops)[6].as_object()->get("arrival_time"), Value("09:25:00"));

    // Back in the line, the next layout shows them again.
    list->push_back(Value(make_object({{"station_entry_id", "L2F000000000"}, {"station_id", "F"}})));
    m.update_data("R", "wd", "outbound");
    // note_row is the last row and the row of subsequent trains lies above it, so two less is the
    // last station row, the arrival at F. The row is worked out after the new layout because the
    // three returning positions push the closing rows down.
    QCOMPARE(m.data(m.index(m.note_row() - 2, column_of(m, "tr1"))).toString(), QString("09:25"));
}

void TestTimetableModel::display_data() {
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QColor>("foreground");  // invalid: none

    const QColor none;
    QTest::addRow("number") << "" << 0 << "101"
                            << "101" << QColor("#0000ff");
    // The fixture has two diagrams and the train runs in one of them. Adding the other covers them
    // all, and the single word replaces the list of initials.
    QTest::addRow("every diagram") << "all_diagrams" << 1 << "(毎日)"
                                   << "(毎日)" << none;
    QTest::addRow("one diagram") << "" << 1 << "平"
                                 << "平" << none;
    // Four initials still fit and are shown whole; with five, the first three are kept and ".."
    // follows. Six diagrams have to exist, because with just five this train would run in all of
    // them and get the text for every day.
    QTest::addRow("5 of 6 diagrams") << "six_diagrams_5" << 1 << "平休月.."
                                     << "平休月.." << none;
    QTest::addRow("4 of 6 diagrams") << "six_diagrams_4" << 1 << "平休月火"
                                     << "平休月火" << none;
    QTest::addRow("missing diagram skipped") << "missing_diagram" << 1 << "平"
                                             << "平" << none;
    // The setup mixes an operation given as an object, an id with no name of its own, an empty
    // text and a plain id. The unnamed one is shown as its id, and the empty one leaves no stray
    // plus sign.
    QTest::addRow("operations") << "operations" << 2 << "A01+zz+A02"
                                << "A01+zz+A02" << none;
    // The sum of the operations, 4 + 6, is dark grey to set it apart from a count stored with the
    // train. That stored count wins in the next row: 8 is shown in place of 10, without the grey.
    // The unit belongs to the display and is not part of the edit text.
    QTest::addRow("car sum") << "operations" << 3 << "10両"
                             << "10" << QColor(Qt::darkGray);
    QTest::addRow("own cars") << "own_cars" << 3 << "8両"
                              << "8" << none;
    QTest::addRow("no cars") << "" << 3 << ""
                             << "" << QColor(Qt::darkGray);
    QTest::addRow("type short") << "" << 4 << "普"
                                << "普" << QColor("#0000ff");
    QTest::addRow("type long") << "type2" << 4 << "快速"
                               << "快速" << QColor("#ff00ff");
    QTest::addRow("type missing") << "type_missing" << 4 << ""
                                  << "" << none;
    QTest::addRow("named") << "named" << 5 << "3号"
                           << "3" << none;
    // With no destination of its own the train shows its terminal station in grey, and with
    // subsequent trains it shows a mark in grey instead. A destination that was typed in has no
    // colour.
    QTest::addRow("terminal") << "" << 6 << "F"
                              << "F" << QColor(Qt::gray);
    QTest::addRow("subsequent") << "subsequent" << 6 << "(連続)"
                                << "(連続)" << QColor(Qt::gray);
    QTest::addRow("dest 8") << "dest8" << 6 << "12345678"
                            << "12345678" << none;
    QTest::addRow("dest 10") << "dest10" << 6 << "12345678.."
                             << "1234567890" << none;
    // The text has nine characters but ten UTF-16 units, since 𠮷 takes two. The cut keeps eight
    // characters, which are nine units. Cutting after eight units would split the pair and leave
    // half a character in front of the dots.
    QTest::addRow("dest surrogate") << "dest_surrogate" << 6 << "一二三四五六七𠮷.."
                                    << "一二三四五六七𠮷九" << none;
    QTest::addRow("time") << "" << 8 << "09:05"
                          << "09:05:00" << none;
    // Seconds are cut off and not rounded, so 07:05:30 reads 07:05. The edit text keeps them, or
    // opening and closing the editor would lose half a minute.
    QTest::addRow("seconds") << "seconds" << 8 << "07:05"
                             << "07:05:30" << none;
    QTest::addRow("odd time") << "odd_time" << 8 << "100:00:00"
                              << "100:00:00" << none;
    QTest::addRow("note") << "" << 16 << "備考1"
                          << "備考1" << none;
    QTest::addRow("subsequent row") << "" << 15 << ""
                                    << "" << none;
}

void TestTimetableModel::display() {
    QFETCH(QString, setup);
    QFETCH(int, row);
    QFETCH(QString, display);
    QFETCH(QString, edit);
    QFETCH(QColor, foreground);
    TovraxProject p = load_project(kFixture);
    // Both records and their arrays are shared with the project, so the setups below change what
    // the model is about to read. They run before update_data because the layout normalises stops
    // and destinations.
    ObjectRef master = p.master_train("R", "outbound", "tr1");
    ObjectRef d = p.diagram_train("R", "wd", "outbound", "tr1");
    ArrayRef ids = master->get("_diagram_ids").as_array();
    if (setup == "all_diagrams") {
        ids->push_back(Value("hd"));
    } else if (setup.startsWith("six_diagrams")) {
        const QList<QPair<QString, QString>> more = {{"mo", "月"}, {"tu", "火"}, {"we", "水"}, {"th", "木"}};
        for (const auto& [id, initial] : more) {
            p.diagrams->set(id, make_object({{"diagram_id", id}, {"diagram_initial", initial}}));
            p.diagrams_order->push_back(Value(id));
        }
        // Together with the diagram the train already has, these make four ids, and the fifth
        // comes just for the setup that ends in 5. The count is checked in the other branch, so a
        // fixture that starts with more diagrams is noticed here.
        ids->push_back(Value("hd"));
        ids->push_back(Value("mo"));
        ids->push_back(Value("tu"));
        if (setup.endsWith("5"))
            ids->push_back(Value("we"));
        else
            QCOMPARE(ids->size(), std::size_t(4));
    } else if (setup == "missing_diagram") {
        ids->push_back(Value("gone"));
    } else if (setup == "operations" || setup == "own_cars") {
        d->set("operations",
               make_array({Value(make_object({{"operation_id", "op1"}, {"formation_is_reversed", false}})), Value("zz"),
                           Value(QString()), Value("op2")}));
        if (setup == "own_cars")
            d->set("car_count", 8);
    } else if (setup == "type2") {
        master->set("train_type_id", "T2");
    } else if (setup == "type_missing") {
        master->set("train_type_id", "T9");
    } else if (setup == "named") {
        master->set("named_train_number", 3);
    } else if (setup == "subsequent") {
        d->set("subsequent_trains",
               make_array({Value(make_object({{"route_id", "R"}, {"direction", "outbound"}, {"train_id", "x"}}))}));
    } else if (setup == "dest8") {
        d->set("destination", "12345678");
    } else if (setup == "dest10") {
        d->set("destination", "1234567890");
    } else if (setup == "dest_surrogate") {
        d->set("destination", QString::fromUtf8("一二三四五六七𠮷九"));
    } else if (setup == "seconds") {
        // The first stop is moved to 07:00 as well. Otherwise 07:05:30 would come before the
        // fixture's departure from A and the cell would turn red, while this row expects no
        // colour.
        master->get("stops").as_array()->at(0).as_object()->set("departure_time", "07:00:00");
        master->get("stops").as_array()->at(1).as_object()->set("departure_time", "07:05:30");
    } else if (setup == "odd_time") {
        master->get("stops").as_array()->at(1).as_object()->set("departure_time", "100:00:00");
    }

    TimetableModel m(p);
    m.update_data("R", "wd", "outbound");
    const QModelIndex index = m.index(row, column_of(m, "tr1"));
    QCOMPARE(m.data(index).toString(), display);
    QCOMPARE(m.data(index, Qt::EditRole).toString(), edit);
    const QVariant fg = m.data(index, Qt::ForegroundRole);
    if (foreground.isValid())
        QCOMPARE(fg.value<QColor>(), foreground);
    else
        QVERIFY2(!fg.isValid(), qPrintable(fg.value<QColor>().name()));
    // The background follows the train type. A type that cannot be found gives no colour, and an
    // empty QVariant converts to a default QColor, which is what the comparison expects then.
    QCOMPARE(m.data(index, Qt::BackgroundRole).value<QColor>(),
             setup == "type_missing" ? QColor() : QColor(setup == "type2" ? "#ffffff" : "#eeeeee"));
}

void TestTimetableModel::red_and_grey_times() {
    TovraxProject p = load_project(kFixture);
    ObjectRef master = p.master_train("R", "outbound", "tr1");
    ArrayRef stops = master->get("stops").as_array();
    // B 09:05 (row 8); C arrival missing, C departure 09:04 earlier than B -> red, skipping
    // the empty arrival row; D arrival equal to the time above -> not red; E earlier but a
    // pass -> grey.
    (*stops)[2].as_object()->set("arrival_time", Value());
    (*stops)[2].as_object()->set("departure_time", "09:04:00");
    (*stops)[3].as_object()->set("arrival_time", "09:04:00");
    (*stops)[5].as_object()->set("arrival_time", "08:00:00");
    (*stops)[5].as_object()->set("departure_time", "08:00:00");
    (*stops)[5].as_object()->set("stop_type", 0);
    TimetableModel m(p);
    m.update_data("R", "wd", "outbound");
    const int c = column_of(m, "tr1");
    // An empty QVariant becomes an invalid QColor, so comparing with QColor() below means that the
    // cell has no colour of its own.
    auto fg = [&](int row) { return m.data(m.index(row, c), Qt::ForegroundRole).value<QColor>(); };
    QCOMPARE(fg(7), QColor());
    QCOMPARE(fg(8), QColor());
    QCOMPARE(fg(10), QColor(Qt::red));
    QCOMPARE(fg(11), QColor());
    // E's 08:00 is earlier than the times above it, yet the cell is grey: for a pass, grey takes
    // the place of red.
    QCOMPARE(fg(13), QColor(Qt::gray));
    QCOMPARE(m.data(m.index(13, c), StopTypeRole).toInt(), 0);
    QCOMPARE(m.data(m.index(8, c), StopTypeRole).toInt(), 1);
    QVERIFY(!m.data(m.index(3, c), StopTypeRole).isValid());
    // Blanks stand at the end of the columns, so the last column is one of them. It has no stops,
    // and the role must give nothing there rather than 0, which would read as a pass.
    const int blank = m.columnCount() - 1;
    QVERIFY(!m.data(m.index(8, blank), StopTypeRole).isValid());
    // F (row 14) 09:25 is after E's 08:00 pass: not red.
    QCOMPARE(fg(14), QColor());

    // A change notice refreshes what the paint path worked out.
    (*stops)[2].as_object()->set("departure_time", "09:06:00");
    // The signal is sent by hand because the record was changed directly. Two invalid indexes name
    // no cell in particular, so the model has to drop what it remembered for the whole grid. C's
    // departure at 09:06 then follows B's 09:05 and loses its red.
    emit m.dataChanged(QModelIndex(), QModelIndex(), {});
    QCOMPARE(fg(10), QColor());
    QCOMPARE(m.data(m.index(7, c), Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight | Qt::AlignVCenter));
    QCOMPARE(m.data(m.index(16, c), Qt::TextAlignmentRole).toInt(), int(Qt::AlignLeft | Qt::AlignTop));
    QCOMPARE(m.data(m.index(2, c), Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
    QCOMPARE(m.flags(m.index(2, c)), Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    QCOMPARE(m.flags(m.index(16, c)), Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    QCOMPARE(m.flags(m.index(15, c)), Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    QCOMPARE(m.flags(m.index(1, c)), Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable);
    // Row 9 is C's arrival, whose time was set to null above. An empty time has to stay editable,
    // or it could not be filled in again.
    QCOMPARE(m.flags(m.index(9, c)), Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable);
    QCOMPARE(m.flags(QModelIndex()), Qt::NoItemFlags);
}

// Counts and stop types as a file may hold them: each read as the whole number it gives,
// one past its field's range as none.
void TestTimetableModel::numbers_from_a_file_data() {
    QTest::addColumn<QString>("field");  // "own" or "operation" car count, or "stop_type"
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("shown");  // the car count cell, or the stop type
    QTest::addColumn<bool>("dimmed");

    // 6.0 is a whole number in another spelling and reads as 6. A car count may pass 32 bits, so
    // 4294967296 is shown as it stands, while the narrower stop type treats the same number as
    // absent and falls back to 1. 1e300 fits neither field.
    QTest::newRow("own 6.0") << "own" << QByteArray("6.0") << "6両" << false;
    QTest::newRow("own past 32 bits") << "own" << QByteArray("4294967296") << "4294967296両" << false;
    QTest::newRow("own 1e300: the sum") << "own" << QByteArray("1e300") << "10両" << true;
    QTest::newRow("own text: the sum") << "own" << QByteArray("\"8\"") << "10両" << true;
    QTest::newRow("operation 6.0") << "operation" << QByteArray("6.0") << "10両" << true;
    // An operation whose count cannot be used adds nothing, but the other one still does, so the
    // cell shows 4 and not an empty text.
    QTest::newRow("operation 1e300 adds 0") << "operation" << QByteArray("1e300") << "4両" << true;
    QTest::newRow("type 0.0 passes") << "stop_type" << QByteArray("0.0") << "0" << true;
    QTest::newRow("type -1") << "stop_type" << QByteArray("-1") << "-1" << true;
    QTest::newRow("type 2^32 stops") << "stop_type" << QByteArray("4294967296") << "1" << false;
    QTest::newRow("type 1e300 stops") << "stop_type" << QByteArray("1e300") << "1" << false;
}

void TestTimetableModel::numbers_from_a_file() {
    QFETCH(QString, field);
    QFETCH(QByteArray, json);
    QFETCH(QString, shown);
    QFETCH(bool, dimmed);
    // The number goes through the JSON parser instead of being built as a Value in C++, so it has
    // the type that a loaded file would give it.
    const Value number = parse_json(json.toStdString());
    TovraxProject p = load_project(kFixture);
    ObjectRef d = p.diagram_train("R", "wd", "outbound", "tr1");
    d->set("operations", make_array({Value("op1"), Value("op2")}));  // 4 and 6 cars
    if (field == "own")
        d->set("car_count", number);
    else if (field == "operation")
        object_or_null(object_or_null(p.diagram("wd"), "operations"), "op2")->set("car_count", number);
    else
        p.master_train("R", "outbound", "tr1")->get("stops").as_array()->at(1).as_object()->set("stop_type", number);

    TimetableModel m(p);
    m.update_data("R", "wd", "outbound");
    // Row 8 is the single row of B. The stop changed above is index 1 of the list, which is B as
    // well, since the fixture's stops are in travel order.
    const int row = field == "stop_type" ? 8 : TimetableModel::CAR_COUNT_ROW;
    const QModelIndex index = m.index(row, column_of(m, "tr1"));
    if (field == "stop_type")
        QCOMPARE(QString::number(m.data(index, StopTypeRole).toInt()), shown);
    else
        QCOMPARE(m.data(index).toString(), shown);
    // Just the presence of a colour is checked: dark grey for a summed car count, grey for a pass.
    // B's time is in order, so no red can get in the way.
    QCOMPARE(m.data(index, Qt::ForegroundRole).isValid(), dimmed);
}

void TestTimetableModel::destination_cache_and_cut() {
    TovraxProject p = load_project(kFixture);
    TimetableModel m(p);
    m.update_data("R", "wd", "outbound");
    const QModelIndex index = m.index(6, column_of(m, "tr1"));
    // This first read is what fills the cache. The destination is then changed directly in the
    // record, without any signal that could empty it.
    QCOMPARE(m.data(index).toString(), QString("F"));
    ObjectRef d = p.diagram_train("R", "wd", "outbound", "tr1");
    d->set("destination", "新しい行き先");
    // Served from the cache until it is emptied; the edit text is never cached.
    QCOMPARE(m.data(index).toString(), QString("F"));
    QCOMPARE(m.data(index, Qt::EditRole).toString(), QString("新しい行き先"));
    m.clear_destination_cache();
    QCOMPARE(m.data(index).toString(), QString("新しい行き先"));
}

void TestTimetableModel::passes_model_tester() {
    TovraxProject p = load_project(kFixture);
    TimetableModel m(p);
    // Any complaint of the tester is a warning; none is expected.
    QTest::failOnWarning(QRegularExpression(".*"));
    // The tester watches the model's signals from here on, so it has to exist before the first
    // layout. The warning filter is set before it, so that complaints made while the tester is
    // being constructed also fail the test.
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::Warning);
    m.update_data("R", "wd", "outbound");
    m.update_data("R", "wd", "inbound");
    m.update_data("R", "hd", "outbound");
    m.update_data("R", "wd", "outbound");
    // Edits of a saved train notify per column; the deferred rebuild's notice with two
    // invalid indexes is a convention the tester does not know, so it is left out here.
    QVERIFY(m.setData(m.index(0, 0), "新番号"));
    QVERIFY(m.setData(m.index(8, 0), "0907"));
    m.move_train(0, 3);
    m.update_data(QString(), QString(), "outbound");
}

void TestTimetableModel::refresh_keeps_an_unchanged_layout_data() {
    QTest::addColumn<QString>("change");
    QTest::newRow("nothing") << "";
    QTest::newRow("records") << "records";
    QTest::newRow("route") << "route";
    QTest::newRow("diagram") << "diagram";
    QTest::newRow("direction") << "direction";
    QTest::newRow("project") << "project";
}

// A refresh from what the last layout was made from keeps it and still signals a reset, so
// that views drop their selection as after a rebuild; anything else lays the grid out anew.
void TestTimetableModel::refresh_keeps_an_unchanged_layout() {
    QFETCH(QString, change);
    TovraxProject p = load_project(kFixture);
    // The copy differs from R in its id alone and gives a grid of the same size. A model that
    // compared rows or columns instead of the route id would wrongly keep the old layout.
    ObjectRef copy = deep_copy(p.route("R"));
    copy->set("route_id", "R2");
    p.routes->set("R2", copy);
    // A second project from the same file, so that just the project itself differs. It is declared
    // before the model, which is made to point at it in one of the cases and must not outlive it.
    TovraxProject other = load_project(kFixture);
    TimetableModel m(p);
    m.update_data("R", "wd", "outbound");
    const int rows = m.rowCount();
    const int columns = m.columnCount();
    const QString first_row = m.station_rows.front().name;
    // A mark in the layout that only a rebuild overwrites.
    m.station_rows.front().name = QStringLiteral("mark");

    QString route = "R";
    QString diagram = "wd";
    QString direction = "outbound";
    // No record is touched here: a new revision alone has to be enough for the grid to be laid out
    // again.
    if (change == "records")
        p.bump_revision();
    else if (change == "route")
        route = "R2";
    else if (change == "diagram")
        diagram = "hd";
    else if (change == "direction")
        direction = "inbound";
    else if (change == "project")
        m.project = &other;
    // The spy is connected after the first layout, so it counts the reset of the refresh alone.
    // One reset is expected whether the layout is kept or rebuilt.
    QSignalSpy resets(&m, &QAbstractItemModel::modelReset);
    m.refresh_data(route, diagram, direction);
    QCOMPARE(resets.count(), 1);
    QCOMPARE(m.station_rows.front().name == QStringLiteral("mark"), change.isEmpty());
    // The other diagram and the inbound table have trains of their own, so their column counts may
    // differ from the first grid and are left unchecked.
    if (change.isEmpty() || change == "records" || change == "project" || change == "route") {
        QCOMPARE(m.rowCount(), rows);
        QCOMPARE(m.columnCount(), columns);
    }
    if (!change.isEmpty())
        return;
    // Kept: what a rebuild would show, and a second refresh keeps it as well.
    m.station_rows.front().name = first_row;
    // The cells of the kept grid are read before update_data lays it out anew, then compared one
    // by one in the same order. The first row's name is restored beforehand, so the mark is gone
    // from the kept layout.
    QList<QVariant> kept;
    for (int r = 0; r < m.rowCount(); ++r)
        for (int c = 0; c < m.columnCount(); ++c)
            kept << m.data(m.index(r, c));
    m.update_data(route, diagram, direction);
    QList<QVariant> rebuilt;
    for (int r = 0; r < m.rowCount(); ++r)
        for (int c = 0; c < m.columnCount(); ++c)
            rebuilt << m.data(m.index(r, c));
    QCOMPARE(kept, rebuilt);
}

// The class with Q_OBJECT is defined in a .cpp file, so the generated moc code has to be included
// here, after the class definition; without it the program would not link.
QTEST_MAIN(TestTimetableModel)
#include "tst_model.moc"
