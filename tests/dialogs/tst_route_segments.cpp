// The route editor's plain functions: a segment's stretch, a route's station sequence and
// a segment's range in it, and the rewrites of the trains' stops when a segment is edited,
// split or deleted; after each rewrite the grid lays the route out and must find every
// stop the rewrite matched and kept.

#include "core/project.h"
#include "core/record.h"
#include "dialogs/route_segments.h"
#include "timetable/model.h"

#include <QtTest>

using namespace tovrax;
using namespace tovrax::segments;

namespace {

// Line L1: E1..E5 at stations s1..s5 (A..E). Line L2: F1 at s3 (C's station), F2 at s6,
// F3 at s7. One route R with a table of diagram D.
const char* kProject = R"({
  "metadata": {"project_schema_version": "2026.09.002"},
  "entities": {
    "lines": [
      {"line_id": "L1", "line_name": "本線", "line_color": "#3366cc", "station_list": [
        {"station_entry_id": "E1", "station_id": "s1", "station_number": "H01"},
        {"station_entry_id": "E2", "station_id": "s2"},
        {"station_entry_id": "E3", "station_id": "s3"},
        {"station_entry_id": "E4", "station_id": "s4"},
        {"station_entry_id": "E5", "station_id": "s5"}]},
      {"line_id": "L2", "line_name": "支線", "line_color": "#cc3366", "station_list": [
        {"station_entry_id": "F1", "station_id": "s3"},
        {"station_entry_id": "F2", "station_id": "s6"},
        {"station_entry_id": "F3", "station_id": "s7"}]}
    ],
    "stations": {
      "s1": {"station_id": "s1", "station_name": "A"}, "s2": {"station_id": "s2", "station_name": "B"},
      "s3": {"station_id": "s3", "station_name": "C"}, "s4": {"station_id": "s4", "station_name": "D"},
      "s5": {"station_id": "s5", "station_name": "E"}, "s6": {"station_id": "s6", "station_name": "X"},
      "s7": {"station_id": "s7", "station_name": "Y"}
    },
    "routes": [{"route_id": "R", "route_name": "系統", "line_segments": [],
                "inbound_trains": {}, "outbound_trains": {},
                "trains_by_diagram": {"D": {"inbound_trains": [], "outbound_trains": []}}}],
    "diagrams": [{"diagram_id": "D", "diagram_name": "平日"}]
  }
})";

// Parses the text anew on each call, so a test can rewrite its route and trains without the next
// test seeing the change.
TovraxProject make_project() { return TovraxProject(parse_json(kProject).as_object()); }

// "id line start end"; "-" for a missing id; "#" for an element that is not a record.
Value segment_from(const QString& desc) {
    // A number has no object behind it, which lets the tests put an element in line_segments that
    // the segment functions must step over.
    if (desc == QLatin1String("#"))
        return Value(7);
    // The parts are taken by position without a length check, so a description needs all four
    // words, parted by single spaces; a missing id still needs its "-".
    const QStringList f = desc.split(' ');
    ObjectRef s = make_object();
    // For "-" the key is left out altogether rather than set to null or to an empty text.
    if (f[0] != QLatin1String("-"))
        s->set("segment_id", f[0]);
    s->set("line_id", f[1]);
    s->set("start_station_entry", f[2]);
    s->set("end_station_entry", f[3]);
    return Value(s);
}

// The reverse of segment_from: a missing id comes back as "-" and a non-record as "#", so the
// expected segments can be written in the same notation as the input.
QString segment_text(const Value& v) {
    ObjectRef s = v.as_object();
    if (!s)
        return QStringLiteral("#");
    return QStringList{text(s, "segment_id", "-"), text(s, "line_id"), text(s, "start_station_entry"),
                       text(s, "end_station_entry")}
        .join(' ');
}

// "entry segment arrival departure", times as HHMM or "-"; "#" for an element that is not
// a record.
Value stop_from(const QString& desc) {
    if (desc == QLatin1String("#"))
        return Value(QStringLiteral("not a stop"));
    const QStringList f = desc.split(' ');
    // "0605" becomes "06:05:00"; "-" becomes a null value, so the time key is still present in the
    // record.
    auto time = [](const QString& t) {
        return t == QLatin1String("-") ? Value() : Value(t.left(2) + ":" + t.mid(2) + ":00");
    };
    // The text names the entry first and the segment second, hence f[1] before f[0] here. The
    // track and the stop type are the same for all stops, as no expected text shows them.
    return Value(make_object({{"segment_id", f[1]},
                              {"station_entry_id", f[0]},
                              {"track_id", Value()},
                              {"arrival_time", time(f[2])},
                              {"departure_time", time(f[3])},
                              {"stop_type", 1}}));
}

// The reverse of stop_from, used both for comparing the rewritten stops and as the message when a
// check on a single stop fails.
QString stop_text(const Value& v) {
    ObjectRef s = v.as_object();
    if (!s)
        return QStringLiteral("#");
    // Cuts "06:05:00" back to "0605" by skipping the colon at index 2. Seconds are lost, and an
    // empty time reads "-", so a comparison cannot tell a null time from a missing key.
    auto time = [&](const char* key) {
        const QString t = text(s, key);
        return t.isEmpty() ? QStringLiteral("-") : t.left(2) + t.mid(3, 2);
    };
    return QStringList{text(s, "station_entry_id"), text(s, "segment_id"), time("arrival_time"), time("departure_time")}
        .join(' ');
}

// Files the train under its id in route R's object for that direction. That object must already
// exist, because the lookup is used unchecked; kProject supplies one for each direction. The
// caller keeps its own reference to the stops and reads the result of a rewrite through it.
ObjectRef add_master(TovraxProject& p, const QString& direction, const QString& id, const ArrayRef& stops) {
    ObjectRef master = make_object({{"train_number", id}, {"train_type_id", Value()}, {"note", QString()}});
    // A null list leaves the "stops" key out, which is how rewrites() makes its trains without
    // stops.
    if (stops)
        master->set("stops", stops);
    object_or_null(p.route("R"), direction_key(direction))->set(id, master);
    return master;
}

// Turns an array into one text per element, in order, so that a failed comparison points at the
// element that differs instead of at two opaque arrays.
QStringList texts_of(const Array& a, QString (*f)(const Value&)) {
    QStringList out;
    for (const Value& v : a)
        out << f(v);
    return out;
}

}  // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data only fills the
// table of rows for the slot of the same name, which then runs once per row. As the class is
// declared in a .cpp file, the moc output has to be included at the end of it.
class TestRouteSegments : public QObject {
    Q_OBJECT

private slots:
    // The direction column holds 1 for forward, -1 for reverse and 0 for neither; the rows with 0
    // are those whose stretch is empty.
    void stretch_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<int>("direction");
        QTest::newRow("forward") << "L1"
                                 << "E1"
                                 << "E3" << QStringList{"E1", "E2", "E3"} << 1;
        // The entries run from the start to the end of the segment, not in line order, so E4 to E2
        // lists E4 first.
        QTest::newRow("reverse") << "L1"
                                 << "E4"
                                 << "E2" << QStringList{"E4", "E3", "E2"} << -1;
        // It is the start that is given as a station here: s2 is resolved on L1 to its entry E2,
        // and the stretch lists entry ids only.
        QTest::newRow("end given as a station id") << "L1"
                                                   << "s2"
                                                   << "E4" << QStringList{"E2", "E3", "E4"} << 1;
        QTest::newRow("missing line") << "L9"
                                      << "E1"
                                      << "E3" << QStringList{} << 0;
        // With start and end on the same entry there is no order to read a direction from; the
        // stretch still holds that entry and counts as forward.
        QTest::newRow("one entry") << "L1"
                                   << "E2"
                                   << "E2" << QStringList{"E2"} << 1;
        QTest::newRow("end naming no entry") << "L1"
                                             << "E1"
                                             << "nowhere" << QStringList{} << 0;
        QTest::newRow("empty end") << "L1"
                                   << ""
                                   << "E3" << QStringList{} << 0;
    }
    void stretch() {
        QFETCH(QString, line);
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(QStringList, entries);
        QFETCH(int, direction);
        TovraxProject p = make_project();
        const SegmentStretch s = segment_stretch(p, line, start, end);
        QCOMPARE(s.entries, entries);
        // The enum is turned into a plain number so that a row can hold it and a failure can print
        // it.
        const int got = s.direction == SegmentDirection::Forward   ? 1
                        : s.direction == SegmentDirection::Reverse ? -1
                                                                   : 0;
        QCOMPARE(got, direction);
    }

    // The older keys stand in only where the newer key is missing, not where it holds null.
    void older_end_keys() {
        TovraxProject p = make_project();
        // Both ends are station ids under the older keys; on L1 they resolve to E1 and E3.
        ObjectRef old = make_object({{"line_id", "L1"}, {"start_station", "s1"}, {"end_station", "s3"}});
        QCOMPARE(segment_stretch(p, old).entries, (QStringList{"E1", "E2", "E3"}));
        // From here the newer start key exists but holds null. The older start_station still says
        // s1, yet it must not be used, so the stretch becomes empty.
        old->set("start_station_entry", Value());
        QVERIFY(segment_stretch(p, old).empty());
        QVERIFY(segment_stretch(p, ObjectRef()).empty());
    }

    // A range is written as QPoint(first, last) with both ends included, counted in the sequence
    // of that direction; k is the index of the segment in the list.
    void sequence_and_range_data() {
        QTest::addColumn<QStringList>("segments");
        QTest::addColumn<int>("k");
        QTest::addColumn<QStringList>("outbound");
        QTest::addColumn<QStringList>("inbound");
        QTest::addColumn<QPoint>("outbound_range");
        QTest::addColumn<QPoint>("inbound_range");
        QTest::newRow("A to D") << QStringList{"S1 L1 E1 E4"} << 0 << QStringList{"E1", "E2", "E3", "E4"}
                                << QStringList{"E4", "E3", "E2", "E1"} << QPoint(0, 3) << QPoint(0, 3);
        // C appears twice, as E3 and as F1, because each segment adds its own entries. Outbound,
        // the second segment takes positions 3 to 5; inbound, the segments come last first and
        // each is reversed, so it takes 0 to 2.
        QTest::newRow("A to C, then C' to Y")
            << QStringList{"S1 L1 E1 E3", "S2 L2 F1 F3"} << 1 << QStringList{"E1", "E2", "E3", "F1", "F2", "F3"}
            << QStringList{"F3", "F2", "F1", "E3", "E2", "E1"} << QPoint(3, 5) << QPoint(0, 2);
        // S9 has an empty stretch but still takes up index 1, so k = 2 is the E2 to E3 segment:
        // after two entries outbound, and at the front inbound.
        QTest::newRow("a segment on a missing line adds nothing")
            << QStringList{"S1 L1 E1 E2", "S9 L9 E1 E2", "S2 L1 E2 E3"} << 2 << QStringList{"E1", "E2", "E2", "E3"}
            << QStringList{"E3", "E2", "E2", "E1"} << QPoint(2, 3) << QPoint(0, 1);
        // An empty range has its last position one before its first. Outbound nothing precedes the
        // element, giving 0 and -1; inbound the two entries of S1 do, giving 2 and 1.
        QTest::newRow("an element that is no record adds nothing")
            << QStringList{"#", "S1 L1 E1 E2"} << 0 << QStringList{"E1", "E2"} << QStringList{"E2", "E1"}
            << QPoint(0, -1) << QPoint(2, 1);
    }
    void sequence_and_range() {
        QFETCH(QStringList, segments);
        QFETCH(int, k);
        QFETCH(QStringList, outbound);
        QFETCH(QStringList, inbound);
        QFETCH(QPoint, outbound_range);
        QFETCH(QPoint, inbound_range);
        TovraxProject p = make_project();
        Array list;
        for (const QString& s : segments)
            list.push_back(segment_from(s));
        // There is one stretch per list element, empty ones included, so k can index the list and
        // the stretches alike.
        const std::vector<SegmentStretch> stretches = stretches_of(p, list);
        QCOMPARE(route_sequence(list, stretches, "outbound").entries, outbound);
        QCOMPARE(route_sequence(list, stretches, "inbound").entries, inbound);
        const SequenceRange out = segment_range(stretches, k, "outbound");
        const SequenceRange in = segment_range(stretches, k, "inbound");
        // QPoint serves only as a pair that a data column can hold and that compares both ends in
        // one check.
        QCOMPARE(QPoint(out.first, out.last), outbound_range);
        QCOMPARE(QPoint(in.first, in.last), inbound_range);
    }

    // A stop matches only after the stop matched before it; one that matches nowhere
    // holds up none after it; where two segments of one line meet, the first stop there
    // takes the earlier position.
    void matching_walk() {
        TovraxProject p = make_project();
        // The outbound sequence is E1, E2, E2, E3, E4 at positions 0 to 4, with E2 at 1 as the end
        // of S1 and at 2 as the start of S2.
        Array list{segment_from("S1 L1 E1 E2"), segment_from("S2 L1 E2 E4")};
        const RouteSequence seq = route_sequence(list, stretches_of(p, list), "outbound");
        // E3 takes position 3 at once, so E1 and both E2 stops, whose positions lie before it,
        // find nothing. The unknown entry and the non-record match nothing either, and E4 still
        // reaches position 4.
        Array stops{stop_from("E3 S2 - 0600"), stop_from("E1 S1 - 0600"), stop_from("ZZ S1 - -"), stop_from("#"),
                    stop_from("E2 S2 - -"),    stop_from("E2 S2 - -"),    stop_from("E4 S2 - -")};
        std::vector<int> matched;
        match_stops(seq, stops, matched);
        QCOMPARE(matched, (std::vector<int>{3, -1, -1, -1, -1, -1, 4}));
        // In running order the two stops at E2 take positions 1 and 2 in turn.
        Array from_start{stop_from("E1 S1 - -"), stop_from("E2 S1 - -"), stop_from("E2 S2 - -"),
                         stop_from("E3 S2 - -")};
        // The vector still holds the seven results of the first walk; match_stops must replace
        // them, not add to them.
        match_stops(seq, from_start, matched);
        QCOMPARE(matched, (std::vector<int>{0, 1, 2, 3}));
        // The value is an entry id under the station_id key, since the walk compares it with entry
        // ids; "s2" would not match here.
        ObjectRef older = make_object({{"station_id", "E2"}});
        Array by_station{Value(older)};
        match_stops(seq, by_station, matched);
        QCOMPARE(matched, (std::vector<int>{1}));  // a stop without an entry key is matched by its station_id
    }

    // An operation is "edit k line start end", "split k entry" or "delete k", with k the index of
    // the segment. Stops are listed in the train's running order, so inbound rows begin at the far
    // end.
    void rewrites_data() {
        QTest::addColumn<QStringList>("segments");
        QTest::addColumn<QString>("direction");
        QTest::addColumn<QStringList>("stops");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QStringList>("expected_stops");
        QTest::addColumn<QStringList>("expected_segments");

        const QStringList ad{"S1 L1 E1 E4"};
        const QStringList ac_cy{"S1 L1 E1 E3", "S2 L2 F1 F3"};
        const QStringList out_abd{"E1 S1 - 0600", "E2 S1 0605 0606", "E4 S1 0620 -"};
        const QStringList in_dba{"E4 S1 - 0700", "E2 S1 0710 0711", "E1 S1 0720 -"};

        // E4 falls outside the new stretch and its stop goes. E3 is now the train's last stop, so
        // it keeps its arrival 0610 and loses its departure 0611.
        QTest::newRow("edit A-D into A-C, outbound")
            << ad << "outbound" << QStringList{"E1 S1 - 0600", "E3 S1 0610 0611", "E4 S1 0620 -"} << "edit 0 L1 E1 E3"
            << QStringList{"E1 S1 - 0600", "E3 S1 0610 -"} << QStringList{"S1 L1 E1 E3"};
        // Inbound, the dropped E4 was the first stop. E3 now starts the train and loses its
        // arrival 0710 instead, keeping the departure 0711.
        QTest::newRow("edit A-D into A-C, inbound")
            << ad << "inbound" << QStringList{"E4 S1 - 0700", "E3 S1 0710 0711", "E1 S1 0720 -"} << "edit 0 L1 E1 E3"
            << QStringList{"E3 S1 - 0711", "E1 S1 0720 -"} << QStringList{"S1 L1 E1 E3"};
        // None of the old entries is on L2, so the matched stops E1, E2 and E4 go. ZZ was never
        // matched to the segment, so it stays with its id and times as they were.
        QTest::newRow("edit onto another line drops the range, keeps the unmatched")
            << ad << "outbound" << QStringList{"E1 S1 - 0600", "E2 S1 0605 0606", "ZZ S1 0607 0608", "E4 S1 0620 -"}
            << "edit 0 L2 F1 F3" << QStringList{"ZZ S1 0607 0608"} << QStringList{"S1 L2 F1 F3"};
        QTest::newRow("edit accepted unchanged") << ad << "inbound" << in_dba << "edit 0 L1 E1 E4" << in_dba << ad;
        // E2 ends S1 and also starts S2, and a plain walk gives this stop the earlier position,
        // inside the edited segment. It belongs to S2 and must survive the edit.
        QTest::newRow("edit of the first segment keeps a train starting at B")
            << QStringList{"S1 L1 E1 E2", "S2 L1 E2 E4"} << "outbound" << QStringList{"E2 S2 - 0600", "E4 S2 0610 -"}
            << "edit 0 L1 E1 E2" << QStringList{"E2 S2 - 0600", "E4 S2 0610 -"}
            << QStringList{"S1 L1 E1 E2", "S2 L1 E2 E4"};
        // Harder than the row before: after the edit S1 no longer holds E2 at all, so the stop can
        // only be found at the start of S2.
        QTest::newRow("edit of the first segment onto another line keeps a train starting at B")
            << QStringList{"S1 L1 E1 E2", "S2 L1 E2 E4"} << "outbound" << QStringList{"E2 S2 - 0600", "E4 S2 0610 -"}
            << "edit 0 L2 F1 F2" << QStringList{"E2 S2 - 0600", "E4 S2 0610 -"}
            << QStringList{"S1 L2 F1 F2", "S2 L1 E2 E4"};
        // E3 takes position 2, so E1 at position 0 can no longer match. Only the matched E3 is
        // dropped with the old range.
        QTest::newRow("edit: a stop out of order is unmatched and stays")
            << ad << "outbound" << QStringList{"E3 S1 0600 0601", "E1 S1 0610 -"} << "edit 0 L2 F1 F3"
            << QStringList{"E1 S1 0610 -"} << QStringList{"S1 L2 F1 F3"};

        // The stop at the split entry becomes two: one closes N1 with the arrival 0605, the other
        // opens N2 with the departure 0606.
        QTest::newRow("split A-D at B, outbound")
            << ad << "outbound" << out_abd << "split 0 E2"
            << QStringList{"E1 N1 - 0600", "E2 N1 0605 -", "E2 N2 - 0606", "E4 N2 0620 -"}
            << QStringList{"N1 L1 E1 E2", "N2 L1 E2 E4"};
        // Inbound the train runs through N2 first, so the arrival half goes to N2 and the
        // departure half to N1, while the segments themselves keep their order in the list.
        QTest::newRow("split A-D at B, inbound")
            << ad << "inbound" << in_dba << "split 0 E2"
            << QStringList{"E4 N2 - 0700", "E2 N2 0710 -", "E2 N1 - 0711", "E1 N1 0720 -"}
            << QStringList{"N1 L1 E1 E2", "N2 L1 E2 E4"};
        // No stop is made up at the split entry; the existing ones are only renumbered by the part
        // that holds their entry.
        QTest::newRow("split: no stop at B, outbound stops at C and D take id2")
            << ad << "outbound" << QStringList{"E3 S1 - 0600", "E4 S1 0610 -"} << "split 0 E2"
            << QStringList{"E3 N2 - 0600", "E4 N2 0610 -"} << QStringList{"N1 L1 E1 E2", "N2 L1 E2 E4"};
        QTest::newRow("split: no stop at B, inbound stops by stretch")
            << ad << "inbound" << QStringList{"E3 S1 - 0700", "E1 S1 0710 -"} << "split 0 E2"
            << QStringList{"E3 N2 - 0700", "E1 N1 0710 -"} << QStringList{"N1 L1 E1 E2", "N2 L1 E2 E4"};
        // E3 has already taken position 2, so E2 is unmatched, yet its segment id S1 and its entry
        // are enough to split it. The last stop is on X, not S1, and keeps its id.
        QTest::newRow("split: a stop at B out of order becomes the two halves")
            << ad << "outbound" << QStringList{"E3 S1 - 0600", "E2 S1 0605 0606", "E4 S1 0610 -", "E1 X - 0611"}
            << "split 0 E2"
            << QStringList{"E3 N2 - 0600", "E2 N1 0605 -", "E2 N2 - 0606", "E4 N2 0610 -", "E1 X - 0611"}
            << QStringList{"N1 L1 E1 E2", "N2 L1 E2 E4"};
        // Without an id there is nothing to compare the stops' ids with, so E1 keeps X. The stop
        // at E2 is still found by its position and is split into N1 and N2.
        QTest::newRow("split of a segment without id renumbers nothing")
            << QStringList{"- L1 E1 E4"} << "outbound" << QStringList{"E1 X - 0600", "E2 X 0605 0606"} << "split 0 E2"
            << QStringList{"E1 X - 0600", "E2 N1 0605 -", "E2 N2 - 0606"} << QStringList{"N1 L1 E1 E2", "N2 L1 E2 E4"};
        // S0 runs against the order of its line, from F3 to F1, and its stops stay as they are.
        // Only S1's stops at E3, E4 and E5 are renumbered or split.
        QTest::newRow("split keeps other segments' stops")
            << QStringList{"S0 L2 F3 F1", "S1 L1 E3 E5"} << "outbound"
            << QStringList{"F3 S0 - 0600", "F1 S0 0610 -", "E3 S1 - 0611", "E4 S1 0615 0616", "E5 S1 0620 -"}
            << "split 1 E4" << QStringList{"F3 S0 - 0600", "F1 S0 0610 -", "E3 N1 - 0611",
                                           "E4 N1 0615 -", "E4 N2 - 0616", "E5 N2 0620 -"}
            << QStringList{"S0 L2 F3 F1", "N1 L1 E3 E4", "N2 L1 E4 E5"};

        // All three stops of S2 go: F1 has no arrival and F3 no departure, so neither carries a
        // time beyond the deleted segment.
        QTest::newRow("delete the second segment, outbound")
            << ac_cy << "outbound"
            << QStringList{"E1 S1 - 0600", "E3 S1 0610 -", "F1 S2 - 0611", "F2 S2 0615 0616", "F3 S2 0620 -"}
            << "delete 1" << QStringList{"E1 S1 - 0600", "E3 S1 0610 -"} << QStringList{"S1 L1 E1 E3"};
        // At the ends of the deleted range a time that points outwards saves the stop: the arrival
        // 0610 at F1 and the departure 0621 at F3. F2 lies inside and goes. The kept stops still
        // carry the id S2.
        QTest::newRow("delete keeps a stop at C' with arrival and at Y with departure")
            << ac_cy << "outbound"
            << QStringList{"E1 S1 - 0600", "F1 S2 0610 0611", "F2 S2 0615 0616", "F3 S2 0620 0621"} << "delete 1"
            << QStringList{"E1 S1 - 0600", "F1 S2 0610 0611", "F3 S2 0620 0621"} << QStringList{"S1 L1 E1 E3"};
        // Inbound the range begins at F3 and ends at F1. F3 has no arrival and F1 no departure, so
        // both go.
        QTest::newRow("delete the second segment, inbound")
            << ac_cy << "inbound" << QStringList{"F3 S2 - 0700", "F1 S2 0710 -", "E3 S1 - 0711", "E1 S1 0720 -"}
            << "delete 1" << QStringList{"E3 S1 - 0711", "E1 S1 0720 -"} << QStringList{"S1 L1 E1 E3"};
        // Ends stored as station ids are the entries they resolve to: B still starts the
        // train's own segment.
        QTest::newRow("delete a segment whose ends name stations keeps a train starting at B")
            << QStringList{"S1 L1 s1 s2", "S2 L1 E2 E4"} << "outbound" << QStringList{"E2 S2 - 0600", "E4 S2 0610 -"}
            << "delete 0" << QStringList{"E2 S2 - 0600", "E4 S2 0610 -"} << QStringList{"S2 L1 E2 E4"};
        // ZZ matches nothing and stays, and the walk goes on past it to E3, which lies in the
        // deleted S2 and is dropped.
        QTest::newRow("delete: an unmatched stop holds up nothing")
            << QStringList{"S1 L1 E1 E2", "S2 L1 E2 E4"} << "outbound"
            << QStringList{"E1 S1 - 0600", "ZZ S1 0601 0602", "E3 S2 0605 0606"} << "delete 1"
            << QStringList{"E1 S1 - 0600", "ZZ S1 0601 0602"} << QStringList{"S1 L1 E1 E2"};
        // The index counts the non-record too, so "delete 1" means S1. The "#" elements stay in
        // both lists.
        QTest::newRow("delete keeps elements that are no records")
            << QStringList{"#", "S1 L1 E1 E4"} << "outbound" << QStringList{"#", "E2 S1 0600 0601"} << "delete 1"
            << QStringList{"#"} << QStringList{"#"};
    }
    void rewrites() {
        QFETCH(QStringList, segments);
        QFETCH(QString, direction);
        QFETCH(QStringList, stops);
        QFETCH(QString, operation);
        QFETCH(QStringList, expected_stops);
        QFETCH(QStringList, expected_segments);

        TovraxProject p = make_project();
        ObjectRef route = p.route("R");
        // This is the route's own array, not a copy: filling it sets up the route, and the check
        // further down reads the rewritten segments from it.
        ArrayRef list = route->get("line_segments").as_array();
        for (const QString& s : segments)
            list->push_back(segment_from(s));
        ArrayRef stop_list = make_array();
        for (const QString& s : stops)
            stop_list->push_back(stop_from(s));
        add_master(p, direction, "T1", stop_list);
        // Trains without stops get none, in either direction.
        ObjectRef bare_in = add_master(p, "inbound", "T2", nullptr);
        // T2 and T3 run in opposite directions, so whichever direction a row uses, both passes of
        // the rewrite meet a train without stops.
        ObjectRef bare_out = add_master(p, "outbound", "T3", nullptr);

        const QStringList op = operation.split(' ');
        const qsizetype k = op[1].toInt();
        // The replacement segment always gets the id S1, which is the id of the edited segment in
        // each edit row; "edit 0 L1 E1 E3" gives "S1 L1 E1 E3".
        if (op[0] == "edit")
            rewrite_for_segment_edit(p, route, k,
                                     segment_from(QStringLiteral("S1 ") + op.mid(2).join(' ')).as_object());
        else if (op[0] == "split")
            QVERIFY(rewrite_for_segment_split(p, route, k, op[2], "N1", "N2"));
        else
            rewrite_for_segment_delete(p, route, k);

        QCOMPARE(texts_of(*stop_list, stop_text), expected_stops);
        QCOMPARE(texts_of(*list, segment_text), expected_segments);
        // The key must still be absent; an empty list added by the rewrite would fail here.
        QVERIFY(!bare_in->contains("stops"));
        QVERIFY(!bare_out->contains("stops"));

        // The grid lays the route out and finds every stop the rewrite matched and kept
        // (stops on "X", a segment the route never had, are the grid's to drop).
        const std::vector<SegmentStretch> stretches = stretches_of(p, *list);
        // The sequence is built from the segments as they are after the rewrite, so the walk shows
        // which of the remaining stops have a place in the new route.
        const RouteSequence seq = route_sequence(*list, stretches, direction);
        std::vector<int> matched;
        match_stops(seq, *stop_list, matched);
        std::vector<ObjectRef> kept;
        // These references are collected before the model runs. A stop that the grid then takes
        // out of the list stays held here, and the checks below can report it.
        for (std::size_t i = 0; i < stop_list->size(); ++i)
            if (matched[i] >= 0 && text((*stop_list)[i].as_object(), "segment_id") != QLatin1String("X"))
                kept.push_back((*stop_list)[i].as_object());
        TimetableModel model(p);
        model.update_data("R", "D", direction);
        // For each such stop two things must hold after the layout: it is still in the train's
        // list, and the grid has given it a stop_idx.
        for (const ObjectRef& stop : kept) {
            QVERIFY2(stop_list->contains(Value(stop)), qPrintable(stop_text(Value(stop))));
            QVERIFY2(stop->contains("stop_idx"), qPrintable(stop_text(Value(stop))));
        }
    }

    // A split at an end of the stretch, or at an entry it does not hold, changes nothing.
    void split_refuses_an_end() {
        TovraxProject p = make_project();
        ObjectRef route = p.route("R");
        route->get("line_segments").as_array()->push_back(segment_from("S1 L1 E1 E4"));
        ArrayRef stops = make_array({stop_from("E1 S1 - 0600")});
        add_master(p, "outbound", "T1", stops);
        // E1 and E4 are the ends of the stretch, and E5 is on the line but beyond it. All calls
        // work on the same project, so the two comparisons after the loop cover every refusal
        // together.
        for (const QString x : {"E1", "E4", "E5", ""})
            QVERIFY(!rewrite_for_segment_split(p, route, 0, x, "N1", "N2"));
        QCOMPARE(texts_of(*stops, stop_text), QStringList{"E1 S1 - 0600"});
        QCOMPARE(texts_of(*route->get("line_segments").as_array(), segment_text), QStringList{"S1 L1 E1 E4"});
    }

    // An older stop (station id only) falls in the part of the stretch that holds the
    // first entry of its station.
    void split_places_an_older_stop_by_station() {
        TovraxProject p = make_project();
        ObjectRef route = p.route("R");
        route->get("line_segments").as_array()->push_back(segment_from("S1 L1 E1 E4"));
        // Matched nowhere (the walk reads the station id as the entry id), so no split stop.
        ObjectRef older = make_object({{"segment_id", "S1"}, {"station_id", "s4"}});
        ArrayRef stops = make_array({Value(older)});
        add_master(p, "outbound", "T1", stops);
        QVERIFY(rewrite_for_segment_split(p, route, 0, "E2", "N1", "N2"));
        // Station s4 has its entry E4 in the part from E2 to E4, so the stop takes the second id.
        QCOMPARE(text(older, "segment_id"), QStringLiteral("N2"));
    }
};

// The guiless main sets up a core application only, so the tests, the timetable model included,
// run without a display.
QTEST_GUILESS_MAIN(TestRouteSegments)
#include "tst_route_segments.moc"
