// The line and station editor's work on the project without widgets: station ids from
// kana, the standard running-time calculation, and the cascades of deleting a line,
// removing an entry and deleting a track.

#include "core/keys.h"
#include "core/project.h"
#include "dialogs/line_station_logic.h"

#include <QTest>

using namespace tovrax;
namespace ls = tovrax::line_station;

namespace {

// Builds a station whose tracks object and tracks_order array come from the same list, so both
// hold the same ids in the same order. Names are the id plus a suffix: track "1" is named "1番",
// station "A" is "A駅". An empty track_ids gives a station with no tracks, which is how the
// running-time fixture uses it.
ObjectRef station_record(const QString& id, const QStringList& track_ids) {
    ObjectRef tracks = make_object();
    ArrayRef order = make_array();
    for (const QString& t : track_ids) {
        tracks->set(t, make_object({{keys::track_id, t}, {keys::track_name, t + QStringLiteral("番")},
                                    {keys::track_short_name, t}}));
        order->push_back(t);
    }
    return make_object({{keys::station_id, id}, {keys::station_name, id + QStringLiteral("駅")},
                        {keys::tracks, tracks}, {keys::tracks_order, order}});
}

// One main_track value fills both directions, so a test that needs them to differ must set a key
// afterwards. Left out, it is a null Value and the entry has no main track.
ObjectRef entry_record(const QString& entry_id, const QString& station_id, const Value& main_track = Value()) {
    return make_object({{keys::station_entry_id, entry_id},
                        {keys::station_id, station_id},
                        {keys::station_number, nullptr},
                        {keys::inbound_main_track, main_track},
                        {keys::outbound_main_track, main_track},
                        {keys::absolute_standard_running_time, nullptr}});
}

// Writes the three places a line touches: the lines object, lines_order and the lookup from entry
// to station. The station records have to be added separately, since this helper only refers to
// them by id.
void add_line_record(TovraxProject& p, const QString& id, const QList<std::pair<QString, QString>>& entries,
                     const Value& main_track = Value()) {
    ArrayRef list = make_array();
    for (const auto& [entry_id, station_id] : entries) {
        list->push_back(entry_record(entry_id, station_id, main_track));
        // The lookup has to match the entry's own station_id. The cascade tests read it through
        // station_id_for_entry and check that deletions clear it.
        p.station_entry_to_station_id->set(entry_id, station_id);
    }
    p.lines->set(id, make_object({{keys::line_id, id}, {keys::line_name, id}, {keys::station_list, list}}));
    p.lines_order->push_back(id);
}

ObjectRef segment(const QString& id, const QString& line, const QString& start, const QString& end) {
    return make_object({{keys::segment_id, id}, {keys::line_id, line}, {keys::start_station_entry, start},
                        {keys::end_station_entry, end}});
}

// The departure is the same for each stop made here, because the cascade tests look at which stops
// and tracks remain and not at times. With track left out the stop has a null track_id.
ObjectRef stop(const QString& segment_id, const QString& entry_id, const Value& track = Value()) {
    return make_object({{keys::segment_id, segment_id},
                        {keys::station_entry_id, entry_id},
                        {keys::track_id, track},
                        {keys::arrival_time, nullptr},
                        {keys::departure_time, QStringLiteral("08:00:00")},
                        {keys::stop_type, 1}});
}

// Puts the trains in the outbound direction and leaves the inbound one as an empty object. The
// segments and trains are given in full by the caller; nothing checks that a stop names a segment
// of this route.
void add_route(TovraxProject& p, const QString& id, const QList<ObjectRef>& segments,
               const QList<QList<ObjectRef>>& trains) {
    ArrayRef segs = make_array();
    for (const ObjectRef& s : segments)
        segs->push_back(s);
    ObjectRef outbound = make_object();
    int n = 0;
    for (const QList<ObjectRef>& stops : trains) {
        ArrayRef list = make_array();
        for (const ObjectRef& s : stops)
            list->push_back(s);
        // Train ids are the route id followed by a counter from 0, so route r1 gets r10 and r11
        // and route r2 gets r20. Read r10 as "train 0 of r1", not as route ten.
        outbound->set(id + QString::number(n++), make_object({{keys::train_number, QStringLiteral("1M")},
                                                              {keys::stops, list}}));
    }
    p.routes->set(id, make_object({{keys::route_id, id}, {keys::line_segments, segs},
                                   {keys::inbound_trains, make_object()}, {keys::outbound_trains, outbound}}));
    p.routes_order->push_back(id);
}

// Two lines sharing station C; line l1 lists B twice and E outside every segment; route r1
// runs over both lines, route r2 only over l2.
//   l1: e1 A, e2 B, e3 C, e4 B, e5 E      segment s1 on l1 from e1 to e4
//   l2: f1 C, f2 D                        segments s2 (r1) and s3 (r2) on l2 from f1 to f2
TovraxProject cascade_fixture() {
    TovraxProject p;
    // Each station has tracks "1" and "2", so a track id means something only together with its
    // station. Deleting "1" at one station must leave "1" at the others alone.
    for (const char* id : {"A", "B", "C", "D", "E"})
        p.stations->set(id, station_record(id, {"1", "2"}));
    add_line_record(p, "l1", {{"e1", "A"}, {"e2", "B"}, {"e3", "C"}, {"e4", "B"}, {"e5", "E"}}, QStringLiteral("1"));
    add_line_record(p, "l2", {{"f1", "C"}, {"f2", "D"}}, QStringLiteral("1"));
    // Train r10 has seven stops: four on s1, two on s2 and one naming segment "gone", which the
    // route does not have. Train r11 runs on s1 only and its two stops have null tracks. Several
    // expected counts below rest on these numbers.
    add_route(p, "r1", {segment("s1", "l1", "e1", "e4"), segment("s2", "l2", "f1", "f2")},
              {{stop("s1", "e1", "1"), stop("s1", "e2", "1"), stop("s1", "e3", "1"), stop("s1", "e4", "2"),
                stop("s2", "f1", "1"), stop("s2", "f2", "1"), stop("gone", "x", "1")},
               {stop("s1", "e1"), stop("s1", "e2")}});
    add_route(p, "r2", {segment("s3", "l2", "f1", "f2")}, {{stop("s3", "f1", "1"), stop("s3", "f2", "2")}});
    return p;
}

// Returns the entry ids in stop order, so a comparison checks the order as well as the members. A
// train with no stops gives an empty list.
QStringList stop_entries(const TovraxProject& p, const QString& route, const QString& train) {
    QStringList out;
    for (const Value& v : items(p.master_train(route, "outbound", train), keys::stops))
        out << text(v.as_object(), keys::station_entry_id);
    return out;
}

// A null track is written as the word "null" so that it stays visible in the compared list and
// keeps its position.
QStringList stop_tracks(const TovraxProject& p, const QString& route, const QString& train) {
    QStringList out;
    for (const Value& v : items(p.master_train(route, "outbound", train), keys::stops)) {
        const Value t = v.as_object()->get(keys::track_id);
        out << (t.is_null() ? QStringLiteral("null") : t.as_string());
    }
    return out;
}

// An entry without an id appears as an empty string instead of being skipped, so the size of the
// result is still the number of entries.
QStringList entry_ids(const TovraxProject& p, const QString& line) {
    QStringList out;
    for (const Value& v : items(p.lines->get(line).as_object(), keys::station_list))
        out << text(v.as_object(), keys::station_entry_id);
    return out;
}

// ---- running-time fixture ---------------------------------------------------------------
// Stations are letters; a line "L" lists them in order (entry ids "L<i>"), line "M" lists
// each station once (entry ids "M<station>") for stops on another line. A train is a list
// of stops "[!]station type arrival departure", "-" for null, type "?" for none; "!" puts
// the stop on line M.
TovraxProject running_fixture(const QStringList& sequence, const QStringList& trains) {
    TovraxProject p;
    ArrayRef l_list = make_array();
    // Holds the first entry of each station. Stops of a repeated station point at that one: for X,
    // Y, Y, Z a stop at Y refers to L1, and no stop refers to L2. The calculation therefore has to
    // match by station to find times for the pair that starts at L2.
    QHash<QString, QString> first_entry;
    for (int i = 0; i < sequence.size(); ++i) {
        const QString entry_id = QStringLiteral("L%1").arg(i);
        l_list->push_back(entry_record(entry_id, sequence[i]));
        p.station_entry_to_station_id->set(entry_id, sequence[i]);
        if (!first_entry.contains(sequence[i]))
            first_entry.insert(sequence[i], entry_id);
        p.stations->set(sequence[i], station_record(sequence[i], {}));
    }
    ArrayRef m_list = make_array();
    // QHash gives its keys in no fixed order, so the order of line M's entries can change between
    // runs. No expected value may depend on it; the tests calculate line L only.
    for (const QString& s : first_entry.keys()) {
        m_list->push_back(entry_record("M" + s, s));
        p.station_entry_to_station_id->set("M" + s, s);
    }
    p.lines->set("L", make_object({{keys::line_id, QStringLiteral("L")}, {keys::station_list, l_list}}));
    p.lines->set("M", make_object({{keys::line_id, QStringLiteral("M")}, {keys::station_list, m_list}}));
    ObjectRef outbound = make_object();
    for (int t = 0; t < trains.size(); ++t) {
        ArrayRef stops = make_array();
        for (const QString& token : trains[t].split(';', Qt::SkipEmptyParts)) {
            // A token must have four fields separated by single blanks, since f[1] to f[3] are
            // read without a check. A double blank would yield an empty field and shift the rest.
            QStringList f = token.trimmed().split(' ');
            const bool other = f[0].startsWith('!');
            const QString st = other ? f[0].mid(1) : f[0];
            // The segment and the entry are chosen together, so a stop marked "!" is on line M by
            // both. A station letter missing from the sequence would get an empty entry id on line
            // L.
            ObjectRef s = make_object({{keys::segment_id, other ? QStringLiteral("SM") : QStringLiteral("SL")},
                                       {keys::station_entry_id, other ? "M" + st : first_entry.value(st)}});
            // For "?" the key is left out altogether, which is a different case from a null or a 0
            // stop type.
            if (f[1] != "?")
                s->set(keys::stop_type, f[1].toInt());
            s->set(keys::arrival_time, f[2] == "-" ? Value() : Value(f[2]));
            s->set(keys::departure_time, f[3] == "-" ? Value() : Value(f[3]));
            stops->push_back(s);
        }
        outbound->set(QStringLiteral("t%1").arg(t), make_object({{keys::stops, stops}}));
    }
    // Segment SL spans the whole of line L. With four stations it ends at L3; with one it starts
    // and ends at L0.
    const QString last = QStringLiteral("L%1").arg(sequence.size() - 1);
    ArrayRef segs = make_array({Value(segment("SL", "L", "L0", last)), Value(segment("SM", "M", "", ""))});
    // The route has no inbound_trains key, and trains running from B to A are stored as outbound
    // too. Their direction along the line can be told only from the order of their stops.
    p.routes->set("R", make_object({{keys::line_segments, segs}, {keys::outbound_trains, outbound}}));
    p.routes_order->push_back("R");
    return p;
}

}  // namespace

// A slot ending in _data supplies rows to the slot of the same name, which Qt Test runs once per
// row. The class has no fields, and each test that needs a project builds its own, so the tests
// can run in any order and may change their project freely.
class TestLineStationLogic : public QObject {
    Q_OBJECT

private slots:
    void kana_to_id_data() {
        QTest::addColumn<QString>("reading");
        QTest::addColumn<QString>("id");
        // Pairs of reading and expected id. Long vowels shorten (おお and おう to o, いい to i) but えい
        // stays ei. ん becomes m before b, m and p. っ doubles the next consonant once, even when
        // written twice, and vanishes with nothing after it. In とうおう each おう shortens by itself,
        // giving "too" and not "to". Blanks, kanji and katakana are dropped, so an all-katakana
        // reading gives an empty id.
        const char* rows[][2] = {
            {"おおさか", "osaka"},       {"とうきょう", "tokyo"},     {"きゅうしゅう", "kyushu"},
            {"ほっかいどう", "hokkaido"}, {"にいがた", "nigata"},      {"いいづか", "izuka"},
            {"めいじ", "meiji"},         {"あおい", "aoi"},          {"しんばし", "shimbashi"},
            {"なんば", "namba"},         {"ぐんま", "gumma"},        {"せんだい", "sendai"},
            {"かんない", "kannai"},      {"しんおおさか", "shinosaka"}, {"さっぽろ", "sapporo"},
            {"いっしき", "isshiki"},     {"まっちゃ", "maccha"},     {"っうぃ", "wwi"},
            {"っ", ""},                  {"あっ", "a"},              {"っっか", "kka"},
            {"ぼうおん", "boon"},        {"とうおう", "too"},        {"こうえんまえ", "koemmae"},
            {"おうう", "o"},             {"てぃー", "te"},           {"お おさか", "osaka"},
            {"おおさか駅", "osaka"},     {"オオサカ", ""},           {"", ""},
            // combinations without a key of their own convert as their first kana
            {"ぢゃ", "ji"},              {"しぇ", "shi"},            {"ちぇ", "chi"},
            {"じぇ", "ji"},              {"でぃ", "de"},             {"ふゅ", "fu"},
            {"ゔぁ", "vu"},              {"を", "o"},                {"ゐゑ", "ie"},
            {"じゃじゅじょ", "jajujo"},  {"ふぁふぃふぇふぉ", "fafifefo"}, {"うぇ", "we"},
        };
        // The first byte tells whether the reading is empty; such a row gets a visible name so
        // that a failure can be traced to it. The literals are UTF-8 bytes and are converted
        // explicitly.
        for (const auto& row : rows)
            QTest::newRow(row[0][0] ? row[0] : "(empty)") << QString::fromUtf8(row[0]) << QString::fromUtf8(row[1]);
    }
    void kana_to_id() {
        QFETCH(QString, reading);
        QFETCH(QString, id);
        QCOMPARE(ls::hiragana_to_hepburn(reading), id);
    }

    void parse_time_data() {
        QTest::addColumn<QVariant>("text");
        QTest::addColumn<qint64>("seconds");  // -1: no value
        // Two minutes and five seconds are 125, so 08:02:05 is 28800 + 125 = 28925 seconds.
        QTest::newRow("plain") << QVariant("08:02:05") << qint64(8 * 3600 + 125);
        // Hours of 24 and more are kept and not wrapped: 24:05:00 is 86400 + 300 = 86700, which
        // keeps a train that runs past midnight in increasing order.
        QTest::newRow("after midnight") << QVariant("24:05:00") << qint64(24 * 3600 + 300);
        QTest::newRow("single digits") << QVariant("8:0:5") << qint64(8 * 3600 + 5);
        QTest::newRow("empty") << QVariant("") << qint64(-1);
        QTest::newRow("null") << QVariant() << qint64(-1);
        QTest::newRow("two parts") << QVariant("08:00") << qint64(-1);
        QTest::newRow("four parts") << QVariant("08:00:00:00") << qint64(-1);
        QTest::newRow("empty part") << QVariant("08::00") << qint64(-1);
        QTest::newRow("sign") << QVariant("+8:00:00") << qint64(-1);
        // QString's own number conversion ignores surrounding blanks, so passing a part straight
        // to it would accept this text. The parser has to look at the characters first.
        QTest::newRow("blank") << QVariant(" 8:00:00") << qint64(-1);
        QTest::newRow("full-width digit") << QVariant(QString::fromUtf8("８:00:00")) << qint64(-1);
        // The number is about 10^20, beyond the signed 64-bit limit of about 9.2 * 10^18, so
        // converting the part itself fails.
        QTest::newRow("part beyond 64 bits") << QVariant("99999999999999999999:00:00") << qint64(-1);
        // This hour is the largest signed 64-bit value, so the part converts; it is the
        // multiplication by 3600 that would overflow. The parser must detect that and give no
        // value.
        QTest::newRow("hours overflow seconds") << QVariant("9223372036854775807:00:00") << qint64(-1);
    }
    void parse_time() {
        QFETCH(QVariant, text);
        QFETCH(qint64, seconds);
        // An invalid QVariant stands for a null Value, while the "empty" row passes a real empty
        // string. Both are expected to give no value, but they reach the parser as different kinds
        // of input.
        const Value v = text.isValid() ? Value(text.toString()) : Value();
        const std::optional<std::int64_t> got = ls::parse_time(v);
        // A missing result is mapped to -1 so that one column can hold both outcomes. No row
        // expects -1 as an actual time.
        QCOMPARE(got ? qint64(*got) : qint64(-1), seconds);
    }

    void running_times_data() {
        QTest::addColumn<QStringList>("sequence");
        QTest::addColumn<QStringList>("trains");
        QTest::addColumn<QList<qint64>>("expected");  // empty: the calculation fails
        // The fastest run from A to B takes 90 s and from B to A 91 s. Their sum is 181, half of
        // that is 90.5, and the tie goes to the even 90.
        QTest::newRow("minima 90 and 91 give 90")
            << QStringList{"A", "B"}
            << QStringList{"A 1 - 08:00:00; B 1 08:01:30 -", "B 1 - 09:00:00; A 1 09:01:31 -"}
            << QList<qint64>{0, 90};
        // Here the sum is 183 and half is 91.5, so the even neighbour is the upper one, 92.
        // Together with the row before, this tells rounding to even from rounding always up or
        // always down.
        QTest::newRow("minima 91 and 92 give 92")
            << QStringList{"A", "B"}
            << QStringList{"A 1 - 08:00:00; B 1 08:01:31 -", "B 1 - 09:00:00; A 1 09:01:32 -"}
            << QList<qint64>{0, 92};
        // Stops of type 0 or without a type must not supply times. The first train would give 60 s
        // and the third 30 s; the second, with type -1 at both ends, counts and gives 120.
        QTest::newRow("passing, operational and untyped stops")
            << QStringList{"A", "B"}
            << QStringList{"A 0 - 08:00:00; B 1 08:01:00 -", "A -1 - 08:00:00; B -1 08:02:00 -",
                           "A ? - 08:00:00; B 1 08:00:30 -"}
            << QList<qint64>{0, 120};
        // A has only an arrival and B only a departure. Each stands in for the missing time, so
        // the run is 08:00:00 to 08:03:00, or 180 s.
        QTest::newRow("departure from the arrival, arrival from the departure")
            << QStringList{"A", "B"} << QStringList{"A 1 08:00:00 -; B 1 - 08:03:00"} << QList<qint64>{0, 180};
        // The first train gives 24:03:00 - 23:58:00 = 300 s. The second would give a large
        // negative difference, which must be left out and not win as the minimum.
        QTest::newRow("hours past 23 count, a wrap to 00 is ignored")
            << QStringList{"A", "B"}
            << QStringList{"A 1 - 23:58:00; B 1 24:03:00 -", "A 1 - 23:58:00; B 1 00:03:00 -"}
            << QList<qint64>{0, 300};
        // The stops on line M would give 60 s, less than the 300 s on L, so the minimum would
        // change if they were counted.
        QTest::newRow("stops on other lines are ignored")
            << QStringList{"A", "B"}
            << QStringList{"A 1 - 08:00:00; B 1 08:05:00 -", "!A 1 - 08:00:00; !B 1 08:01:00 -"}
            << QList<qint64>{0, 300};
        // The pair Y, Y adds 0, so the second Y repeats 120. From Y to Z the train takes 150 s,
        // which gives 270.
        QTest::newRow("two consecutive entries of one station")
            << QStringList{"X", "Y", "Y", "Z"}
            << QStringList{"X 1 - 08:00:00; Y 1 08:02:00 08:02:00; Z 1 08:04:30 -"}
            << QList<qint64>{0, 120, 120, 270};
        // B has no times, so only A to C is known: 600 s. Half of it, 300, goes to A-B and the
        // same to B-C, giving 300 and 600.
        QTest::newRow("rule 4 on the first pair also sets pair 1")
            << QStringList{"A", "B", "C"} << QStringList{"A 1 - 08:00:00; B 0 - -; C 1 08:10:00 -"}
            << QList<qint64>{0, 300, 600};
        // A-B is known as 300 s, but no train reaches C. The whole calculation must fail instead
        // of returning the part it has.
        QTest::newRow("a failure on the last pair")
            << QStringList{"A", "B", "C"} << QStringList{"A 1 - 08:00:00; B 1 08:05:00 -"} << QList<qint64>{};
        // W->A and W->B are equally fast, so are A->D and B->D: rules 1 and 2 give 0 for
        // two different stations and rule 3 halves W<->B.
        QTest::newRow("a difference of 0 falls through to rule 3")
            << QStringList{"W", "A", "B", "D"}
            << QStringList{"W 1 - 08:00:00; A 1 08:05:00 -", "W 1 - 09:00:00; A 0 - -; B 1 09:05:00 -",
                           "A 1 - 10:00:00; D 1 10:04:00 -", "B 1 - 11:00:00; D 1 11:04:00 -"}
            << QList<qint64>{0, 300, 450, 690};
        // W->B is faster than W->A: rule 1 would give a negative time; rule 2 gives 60.
        QTest::newRow("a negative difference falls through to the next rule")
            << QStringList{"W", "A", "B", "D"}
            << QStringList{"W 1 - 08:00:00; A 1 08:05:00 -", "W 1 - 09:00:00; B 1 09:04:00 -",
                           "A 1 - 10:00:00; D 1 10:05:00 -", "B 1 - 11:00:00; D 1 11:04:00 -"}
            << QList<qint64>{0, 300, 360, 600};
        // With no pair to measure, the result is the starting 0 and no error, even without a
        // train. An empty expected list could not be used here, because it stands for failure.
        QTest::newRow("a single entry") << QStringList{"A"} << QStringList{} << QList<qint64>{0};
    }
    void running_times() {
        QFETCH(QStringList, sequence);
        QFETCH(QStringList, trains);
        QFETCH(QList<qint64>, expected);
        const TovraxProject p = running_fixture(sequence, trains);
        const ls::RunningTimeResult r = ls::calculate_running_times(p, "L");
        // A failure has to show in both fields: the error is set and no partial times are left in
        // cumulative.
        if (expected.isEmpty()) {
            QCOMPARE(r.error, ls::RunningTimeError::MissingTimes);
            QVERIFY(r.cumulative.empty());
            return;
        }
        QCOMPARE(r.error, ls::RunningTimeError::None);
        QList<qint64> got;
        // std::int64_t and qint64 can be different C++ types of the same width, so the values are
        // copied into the list type that the expected column uses.
        for (std::int64_t v : r.cumulative)
            got << qint64(v);
        QCOMPARE(got, expected);
    }

    void half_to_even() {
        // The argument is the sum to be halved, not the half. 1 gives 0.5 and goes down to 0, 121
        // gives 60.5 and goes to 60, 123 gives 61.5 and goes to 62; 600 has no tie.
        QCOMPARE(ls::half_to_even(1), 0);
        QCOMPARE(ls::half_to_even(121), 60);
        QCOMPARE(ls::half_to_even(123), 62);
        QCOMPARE(ls::half_to_even(600), 300);
    }

    void delete_line_cascade() {
        TovraxProject p = cascade_fixture();
        // ObjectRef is a shared handle, so keeping p.route("r2") itself would compare the route
        // with itself after the deletion. A deep copy keeps the earlier state.
        const ObjectRef r2_before = deep_copy(p.route("r2"));
        EditorReport report;
        ls::delete_line(p, "l1", &report);
        // What went and which trains lost stops; r2 ran on the other line only.
        QCOMPARE(report.segments, QSet<QString>{"s1"});
        // r10 loses its four stops on s1 and the one on "gone"; r11 loses both of its stops. r20
        // ran only on l2 and must not be reported.
        QCOMPARE(report.trains, (QSet<QString>{EditorReport::train_key("r1", "outbound", "r10"), EditorReport::train_key("r1", "outbound", "r11")}));
        // The set mixes entry ids with ids of deleted station records. C is absent although l1
        // listed it, because f1 on l2 still uses it and its record stays.
        QCOMPARE(report.stations, (QSet<QString>{"e1", "e2", "e3", "e4", "e5", "A", "B", "E"}));
        QVERIFY(!p.lines->contains("l1"));
        QCOMPARE(p.lines_order->to_string_list(), QStringList{"l2"});
        QCOMPARE(items(p.route("r1"), keys::line_segments).size(), std::size_t(1));
        QCOMPARE(text(items(p.route("r1"), keys::line_segments)[0].as_object(), keys::segment_id), QString("s2"));
        // The stops on the deleted line and the one on no segment of its route go.
        QCOMPARE(stop_entries(p, "r1", "r10"), (QStringList{"f1", "f2"}));
        // A train that ran only on the line stays, without stops.
        QVERIFY(p.master_train("r1", "outbound", "r11"));
        // The train itself must survive with an empty stop list; the check before this one makes
        // sure that it was not simply missing.
        QCOMPARE(stop_entries(p, "r1", "r11"), QStringList{});
        QVERIFY(deep_equal(p.route("r2"), r2_before));
        for (const char* e : {"e1", "e2", "e3", "e4", "e5"})
            QVERIFY(!p.station_entry_to_station_id->contains(e));
        QVERIFY(p.station_entry_to_station_id->contains("f1"));
        // Stations only l1 listed go (B was listed twice); C stays with its tracks.
        QCOMPARE(p.stations->keys(), (QStringList{"C", "D"}));
        QCOMPARE(items(p.station("C"), keys::tracks_order).size(), std::size_t(2));
    }

    // A segment without an id holds no stop: deleting another line drops the stops that
    // name no segment, even while such a segment remains.
    void stops_without_a_segment_id_go_with_a_line() {
        TovraxProject p = cascade_fixture();
        ObjectRef no_id = segment("", "l2", "f1", "f2");
        // The helper writes the id key in any case, so it is erased to get a segment that lacks
        // it. An empty string would be another case.
        no_id->erase(keys::segment_id);
        array_or_null(p.route("r1"), keys::line_segments)->push_back(no_id);
        ObjectRef bare = stop("", "f1");
        bare->erase(keys::segment_id);
        ArrayRef stops = array_or_null(p.master_train("r1", "outbound", "r10"), keys::stops);
        stops->push_back(bare);
        // This stop has an empty segment id, while the one before has no such key. Both are
        // expected to be treated alike.
        stops->push_back(stop("", "f2"));
        ls::delete_line(p, "l1");
        // The two entries left are r10's own stops on s2. Had the added stops been kept, the list
        // would read f1, f2, f1, f2.
        QCOMPARE(stop_entries(p, "r1", "r10"), (QStringList{"f1", "f2"}));
        // Segment s1 goes with l1; s2 and the segment without an id are on l2 and stay.
        QCOMPARE(items(p.route("r1"), keys::line_segments).size(), std::size_t(2));
    }

    // An entry without an id never counts as the same entry as another without one.
    void entries_without_ids() {
        TovraxProject p = cascade_fixture();
        ObjectRef l1 = p.lines->get("l1").as_object();
        ObjectRef first = entry_record("", "C");
        first->erase(keys::station_entry_id);
        ObjectRef second = entry_record("", "D");
        array_or_null(l1, keys::station_list)->push_back(first);
        array_or_null(l1, keys::station_list)->push_back(second);
        // Looking up an empty id must find nothing, although an entry whose id reads as empty is
        // in the list.
        QVERIFY(!ls::find_entry(l1, ""));
        QVERIFY(!ls::entry_ends_a_segment(p, "l1", ""));
        QVERIFY(ls::station_used_elsewhere(p, second));  // D is on l2 as well
        // Taken before the removal so that the check afterwards shows that no stop was lost with
        // an entry that has no id.
        const std::size_t stops_before = items(p.master_train("r1", "outbound", "r10"), keys::stops).size();
        EditorReport report;
        // Positions start at 0: e1 to e5 are 0 to 4 and the first added entry is 5. Its position
        // is the one way to tell it from the second, which moves up to 5 once it is gone.
        ls::remove_station_entry_at(p, l1, 5, &report);
        QCOMPARE(entry_ids(p, "l1"), (QStringList{"e1", "e2", "e3", "e4", "e5", ""}));
        QCOMPARE(text(ls::entry_at(l1, 5), keys::station_id), QStringLiteral("D"));
        QCOMPARE(items(p.master_train("r1", "outbound", "r10"), keys::stops).size(), stops_before);
        // C keeps its record because e3 and f1 still refer to it.
        QVERIFY(p.stations->contains("C"));
        QVERIFY(report.trains.isEmpty());
        // By id an empty text removes nothing.
        ls::remove_station_entry(p, l1, "");
        QCOMPARE(entry_ids(p, "l1").size(), 6);
    }

    void delete_line_that_does_not_exist_changes_nothing() {
        TovraxProject p = cascade_fixture();
        // Compares the whole project with a deep copy, so a change anywhere would show, not only
        // in the lines.
        const ObjectRef before = deep_copy(p.to_dict());
        ls::delete_line(p, "nope");
        QVERIFY(deep_equal(p.to_dict(), before));
    }

    void entry_refusal_and_use_elsewhere() {
        const TovraxProject p = cascade_fixture();
        QVERIFY(ls::entry_ends_a_segment(p, "l1", "e1"));
        QVERIFY(ls::entry_ends_a_segment(p, "l1", "e4"));
        QVERIFY(!ls::entry_ends_a_segment(p, "l1", "e2"));  // inside the segment
        QVERIFY(!ls::entry_ends_a_segment(p, "l2", "e1"));  // only this line's segments count
        QVERIFY(ls::entry_ends_a_segment(p, "l2", "f1"));
        const ObjectRef l1 = p.lines->get("l1").as_object();
        // "Elsewhere" means any other entry, on the same line as well: B is at e2 and e4 of l1.
        QVERIFY(ls::station_used_elsewhere(p, ls::find_entry(l1, "e2")));  // listed twice on one line
        QVERIFY(ls::station_used_elsewhere(p, ls::find_entry(l1, "e3")));  // on the other line
        QVERIFY(!ls::station_used_elsewhere(p, ls::find_entry(l1, "e5")));
    }

    void segment_ends_from_older_keys() {
        TovraxProject p = cascade_fixture();
        // The handle refers to the segment inside the project, so the edits below change what the
        // lookup reads.
        ObjectRef s = items(p.route("r1"), keys::line_segments)[0].as_object();
        s->erase(keys::start_station_entry);
        // The older key holds an entry id here, not a station id, despite its name. It is read
        // when the newer key is absent; a newer key that is present but null counts as the answer.
        s->set(keys::start_station, QStringLiteral("e2"));
        QVERIFY(ls::entry_ends_a_segment(p, "l1", "e2"));
        // A null newer key does not fall back.
        s->set(keys::start_station_entry, Value());
        QVERIFY(!ls::entry_ends_a_segment(p, "l1", "e2"));
    }

    void remove_entry_cascade_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("station_stays");
        // B is also at e4, so removing e2 leaves the record in use. E is listed only at e5, so its
        // record goes with that entry.
        QTest::newRow("station listed twice keeps its record") << "e2" << true;
        QTest::newRow("only entry of its station deletes it") << "e5" << false;
    }
    void remove_entry_cascade() {
        QFETCH(QString, entry);
        QFETCH(bool, station_stays);
        TovraxProject p = cascade_fixture();
        // Must be read before the removal, which also deletes the entry from this lookup.
        const QString station = p.station_id_for_entry(entry);
        EditorReport report;
        ls::remove_station_entry(p, p.lines->get("l1").as_object(), entry, &report);
        QVERIFY(report.stations.contains(entry));
        // The entry id is reported in both rows, the station id only when its record was deleted.
        QCOMPARE(report.stations.contains(station), !station_stays);
        // Only trains that stopped there (none stop at e5).
        QCOMPARE(report.trains.contains(EditorReport::train_key("r1", "outbound", "r10")), entry == "e2");
        QCOMPARE(report.trains.contains(EditorReport::train_key("r1", "outbound", "r11")), entry == "e2");
        QVERIFY(!entry_ids(p, "l1").contains(entry));
        QCOMPARE(entry_ids(p, "l1").size(), 4);
        QVERIFY(!p.station_entry_to_station_id->contains(entry));
        QVERIFY(!stop_entries(p, "r1", "r10").contains(entry));
        // Only the stop at e2 goes, so seven become six. The stop on segment "gone" stays here,
        // unlike after deleting a line, which also clears stops that match no segment.
        QCOMPARE(stop_entries(p, "r1", "r10").size(), entry == "e2" ? 6 : 7);
        QCOMPARE(p.stations->contains(station), station_stays);
    }

    void delete_track_cascade() {
        TovraxProject p = cascade_fixture();
        EditorReport report;
        ls::delete_track(p, "C", "1", &report);
        // Pairs hold the station with the track and also each of its entries with the track: e3 on
        // l1 and f1 on l2.
        QCOMPARE(report.tracks, (QSet<std::pair<QString, QString>>{{"C", "1"}, {"e3", "1"}, {"f1", "1"}}));
        // r11 is not reported: it has no stop at C and its tracks were null from the start.
        QCOMPARE(report.trains, (QSet<QString>{EditorReport::train_key("r1", "outbound", "r10"), EditorReport::train_key("r2", "outbound", "r20")}));
        QCOMPARE(items(p.station("C"), keys::tracks_order).size(), std::size_t(1));
        QVERIFY(!object_or_null(p.station("C"), keys::tracks)->contains("1"));
        // Stops at C on both lines and in both routes lose it; a stop at A with "1" keeps it.
        QCOMPARE(stop_tracks(p, "r1", "r10"), (QStringList{"1", "1", "null", "2", "null", "1", "1"}));
        // The stop at f1 had track "1" of C and loses it; the stop at f2 is at D and keeps "2".
        QCOMPARE(stop_tracks(p, "r2", "r20"), (QStringList{"null", "2"}));
        // The main tracks of C's entries become null; others keep theirs.
        const ObjectRef e3 = ls::find_entry(p.lines->get("l1").as_object(), "e3");
        const ObjectRef f1 = ls::find_entry(p.lines->get("l2").as_object(), "f1");
        const ObjectRef e1 = ls::find_entry(p.lines->get("l1").as_object(), "e1");
        // Both directions were set to "1" by the fixture, so both must be cleared. Leaving either
        // would point at a track that no longer exists.
        QVERIFY(e3->get(keys::inbound_main_track).is_null() && e3->get(keys::outbound_main_track).is_null());
        QVERIFY(f1->get(keys::inbound_main_track).is_null() && f1->get(keys::outbound_main_track).is_null());
        QCOMPARE(e1->get(keys::inbound_main_track).as_string(), QString("1"));
        // The stops themselves stay, with their times.
        QCOMPARE(stop_entries(p, "r1", "r10").size(), 7);
    }

    void delete_track_of_an_older_stop() {
        TovraxProject p = cascade_fixture();
        // This stop names its station directly and has no entry id or segment id, so the deletion
        // must also match by station_id and not just through the entry lookup.
        ObjectRef older = make_object({{keys::station_id, QStringLiteral("D")}, {keys::track_id, QStringLiteral("2")}});
        ensure_array(p.master_train("r2", "outbound", "r20"), keys::stops)->push_back(older);
        ls::delete_track(p, "D", "2");
        // The pushed object and this handle are the same record, so the change made inside the
        // project can be read here.
        QVERIFY(older->get(keys::track_id).is_null());
        // The added stop is third in the list, and mid(0, 2) leaves it out. f1 is at C and keeps
        // "1".
        QCOMPARE(stop_tracks(p, "r2", "r20").mid(0, 2), (QStringList{"1", "null"}));  // f2 is D
    }

    void new_station_tracks_data() {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("outbound");
        QTest::addColumn<QString>("inbound");
        // The range includes both ends. The first track becomes the outbound main track and the
        // last the inbound one, so 1 to 2 gives "1" and "2".
        QTest::newRow("defaults") << 1 << 2 << "番" << QStringList{"1", "2"} << QStringList{"1番", "2番"} << "1" << "2";
        // A start beyond the end is accepted as a range with no tracks, and both main tracks are
        // then null. A range of one track uses it for both directions.
        QTest::newRow("start after end") << 3 << 1 << "番" << QStringList{} << QStringList{} << "null" << "null";
        QTest::newRow("one track") << 5 << 5 << "番" << QStringList{"5"} << QStringList{"5番"} << "5" << "5";
        // Zero is a valid track number, and the blank at the start of the suffix must be kept: the
        // names are "0 線路" and "1 線路", not trimmed.
        QTest::newRow("zero and a blank suffix")
            << 0 << 1 << " 線路" << QStringList{"0", "1"} << QStringList{"0 線路", "1 線路"} << "0" << "1";
    }
    void new_station_tracks() {
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(QString, suffix);
        QFETCH(QStringList, ids);
        QFETCH(QStringList, names);
        QFETCH(QString, outbound);
        QFETCH(QString, inbound);
        TovraxProject p;
        ObjectRef line = ls::add_line(p, "l", "線");
        // List comparison depends on order, so this fixes the order of the keys as well as their
        // presence. A new key in the record has to be added here in its place.
        QCOMPARE(line->keys(), (QStringList{"line_id", "line_name", "line_color", "line_symbol",
                                            "inbound_direction_is_forward_direction", "station_list"}));
        ObjectRef st = ls::make_station("s", "駅", "えき", ls::TrackRange{start, end, suffix});
        QCOMPARE(st->keys(), (QStringList{"station_id", "station_name", "station_name_kana", "station_initial",
                                          "is_major_station", "is_signal_station", "show_arrival_time",
                                          "show_track_name", "tracks", "tracks_order"}));
        QCOMPARE(items(st, keys::tracks_order).to_string_list(), ids);
        QStringList got_names;
        for (const QString& id : ids) {
            const ObjectRef t = object_or_null(object_or_null(st, keys::tracks), id);
            QCOMPARE(t->keys(), (QStringList{"track_id", "track_name", "track_short_name"}));
            // The short name is the bare number, without the suffix that the full name carries.
            QCOMPARE(text(t, keys::track_short_name), id);
            got_names << text(t, keys::track_name);
        }
        QCOMPARE(got_names, names);
        // The station must be in the project first: add_station_entry gets only its id and needs
        // the record to choose the main tracks.
        p.stations->set("s", st);
        const ObjectRef entry = ls::add_station_entry(p, line, "s");
        QCOMPARE(entry->keys(), (QStringList{"station_entry_id", "station_id", "station_number", "inbound_main_track",
                                             "outbound_main_track", "absolute_standard_running_time"}));
        // The entry id is generated, so only its length of 12 can be checked, not its text.
        QCOMPARE(text(entry, keys::station_entry_id).size(), 12);
        auto shown = [](const Value& v) { return v.is_null() ? QStringLiteral("null") : v.as_string(); };
        QCOMPARE(shown(entry->get(keys::outbound_main_track)), outbound);
        QCOMPARE(shown(entry->get(keys::inbound_main_track)), inbound);
        // Adding the entry must also register it in the lookup from entry to station, not just in
        // the line's list.
        QCOMPARE(p.station_id_for_entry(text(entry, keys::station_entry_id)), QString("s"));
    }

    void line_item_and_caption_texts() {
        // The name and symbol contain markup that has to come out escaped. The color is not a
        // color at all, and the fallback #333333 is expected so that its text never reaches the
        // attribute.
        ObjectRef line = make_object({{keys::line_name, QStringLiteral("<b>&x")},
                                      {keys::line_symbol, QStringLiteral("<i>")},
                                      {keys::line_color, QStringLiteral("red'><script>")}});
        QCOMPARE(ls::line_item_html(line),
                 QStringLiteral("<font color='#333333'><b>[&lt;i&gt;]</b></font><font color='#333333'> &lt;b&gt;&amp;x</font>"));
        // A valid color is written in lower case, so #00FF00 appears as #00ff00.
        line->set(keys::line_color, QStringLiteral("#00FF00"));
        QVERIFY(ls::line_item_html(line).startsWith("<font color='#00ff00'>"));
        // Without a symbol the result is just the escaped name, with no font tag, although a valid
        // color is still set.
        line->set(keys::line_symbol, Value());
        QCOMPARE(ls::line_item_html(line), QStringLiteral("&lt;b&gt;&amp;x"));
        QCOMPARE(ls::station_list_caption(""), QStringLiteral("<b>駅</b>"));
        // Eight characters still fit whole. With nine the caption keeps the first eight and adds
        // "..", so the limit lies between these two rows.
        QCOMPARE(ls::station_list_caption("12345678"), QStringLiteral("<b>12345678の駅</b>"));
        QCOMPARE(ls::station_list_caption("123456789"), QStringLiteral("<b>12345678..の駅</b>"));
        // Code points, not UTF-16 units: eight characters outside the BMP stay whole.
        const QString wide = QString::fromUtf8("𠀋𠀋𠀋𠀋𠀋𠀋𠀋𠀋");
        // These eight characters take 16 UTF-16 units. Counting units would cut the name after
        // four characters and add "..".
        QCOMPARE(ls::station_list_caption(wide), "<b>" + wide + "の駅</b>");
    }

    void trimming_removes_the_ideographic_space() {
        // Pins Qt behavior: trimmed() treats U+3000, the full-width blank common in Japanese
        // input, as white space, along with ordinary blanks and tabs.
        QCOMPARE(QString::fromUtf8("\u3000 大阪\t\u3000").trimmed(), QString::fromUtf8("大阪"));
    }
};

// This main creates no application object, so a test added here cannot rely on an event loop or on
// widgets. The .moc include below is needed because a class with Q_OBJECT is defined in a source
// file.
QTEST_APPLESS_MAIN(TestLineStationLogic)
#include "tst_line_station_logic.moc"
