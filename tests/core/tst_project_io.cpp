/*
 * Exercises loading, saving and the in-memory form of a project through Qt Test. Many cases follow
 * one path: a fixture or an inline JSON text goes through load_project into a TovraxProject,
 * save_project writes it to a temporary folder, and the bytes or picked values are compared. The
 * helpers at the top build small projects and stops, and pack or unpack gzip with zlib directly,
 * so the compressed layout is checked without the code under test. The cases that lower the file
 * size limit or switch the file-system user id change state outside the test object, and put it
 * back before their checks can return early.
 */
#include "core/project.h"

#include <QtTest>

#include <zlib.h>

#include <csignal>
#include <limits>
#include <random>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace tovrax;

namespace {

// A file that cannot be opened reads as empty bytes, the same as an empty file, so a comparison
// with known content is what reveals a missing one.
QByteArray read_file(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// WriteOnly truncates, so earlier content is replaced as a whole; the generated trains rely on
// this when they rewrite in.tovrax each round. The file is closed on return, so the caller can
// load it at once. A failed QVERIFY leaves this helper but not the test that called it.
void write_file(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Decodes one gzip member. The loop runs while inflate reports Z_OK and stops at Z_STREAM_END or
// at an error code; either way the bytes decoded up to then are returned, so damaged input gives a
// shorter result and not an error.
QByteArray gunzip(const QByteArray& in) {
    z_stream zs{};
    // 15 is the largest window, and adding 16 makes zlib expect the gzip header and trailer in
    // place of its own wrapper.
    inflateInit2(&zs, 15 + 16);
    QByteArray out;
    char buf[65536];
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
    zs.avail_in = static_cast<uInt>(in.size());
    int rc;
    do {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        // avail_out is the unused rest of the buffer: with 65000 bytes left over, 65536 - 65000 =
        // 536 bytes are appended.
        out.append(buf, static_cast<qsizetype>(sizeof buf - zs.avail_out));
    } while (rc == Z_OK);
    inflateEnd(&zs);
    return out;
}

// Packs the bytes as one complete gzip member, so that two results can be joined to make a file of
// several members.
QByteArray gzip_bytes(const QByteArray& plain) {
    z_stream zs{};
    deflateInit2(&zs, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // deflateBound needs the initialised stream, because the bound depends on its settings. A
    // buffer of that size lets the single deflate call with Z_FINISH complete, with no loop for
    // more output.
    QByteArray out(static_cast<qsizetype>(deflateBound(&zs, static_cast<uLong>(plain.size()))), 0);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.constData()));
    zs.avail_in = static_cast<uInt>(plain.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    // The buffer was sized for the worst case; total_out is the length really produced, and the
    // unused tail must not end up in the file.
    out.resize(static_cast<qsizetype>(zs.total_out));
    deflateEnd(&zs);
    return out;
}

// TOVRAX_TEST_DATA has to expand to a string literal, since QStringLiteral accepts nothing else.
// The name is appended after one slash.
QString data_path(const QString& name) {
    return QStringLiteral(TOVRAX_TEST_DATA) + QLatin1Char('/') + name;
}

// The keys are set in the order in which the expected JSON texts list them; changing the order
// here would break the text comparisons.
ObjectRef stop(const char* entry, const Value& arr, const Value& dep, const char* segment = "S1") {
    return make_object({{"segment_id", segment}, {"station_entry_id", entry}, {"arrival_time", arr}, {"departure_time", dep}});
}

// A project in memory with one route, one diagram, and the given master and records.
TovraxProject project_with_train(const ObjectRef& master, bool saved) {
    TovraxProject p;
    // With to_be_saved false the record is a placeholder, and a save leaves out both the record
    // and the master that nothing else refers to.
    auto record = make_object({{"train_id", "T1"}, {"operations", make_array()}, {"to_be_saved", saved}});
    // The memory form keeps a collection as an object keyed by id plus a separate list with the
    // order. The file form has one array in place of the two.
    auto table = make_object({{"inbound_trains", make_object()},
                              {"inbound_trains_order", make_array()},
                              {"outbound_trains", make_object({{"T1", record}})},
                              {"outbound_trains_order", make_array({"T1"})}});
    // The master sits in the route, while the diagram's table holds only a record for it; the
    // shared id T1 joins the two.
    auto route = make_object({{"route_id", "r"},
                              {"route_name", "R"},
                              {"line_segments", make_array()},
                              {"inbound_trains", make_object()},
                              {"outbound_trains", make_object({{"T1", master}})},
                              {"trains_by_diagram", make_object({{"d", table}})}});
    // Each collection needs both parts, the entry by id and the id in its order list.
    p.routes->set("r", route);
    p.routes_order->push_back("r");
    p.diagrams->set("d", make_object({{"diagram_id", "d"},
                                      {"operations", make_object()},
                                      {"operation_groups", make_object()},
                                      {"operation_groups_order", make_array()}}));
    p.diagrams_order->push_back("d");
    return p;
}

// A project file with stations A (arrivals shown in their own row), B and C on one line,
// one route and one diagram whose outbound table runs one train with these stops.
QByteArray project_with_stops(const QByteArray& stops) {
    // The schema version has to be one that load_project accepts; the later 2026.10.001 used
    // further down makes it throw SchemaVersionError. Only station A has show_arrival_time, so at
    // B and C the load copies the arrival of a last stop into its departure.
    return R"({"metadata":{"project_schema_version":"2026.09.002"},"entities":{)"
           R"("lines":[{"line_id":"L","station_list":[{"station_entry_id":"EA","station_id":"A"},)"
           R"({"station_entry_id":"EB","station_id":"B"},{"station_entry_id":"EC","station_id":"C"}]}],)"
           R"("stations":{"A":{"station_id":"A","show_arrival_time":true},"B":{"station_id":"B"},"C":{"station_id":"C"}},)"
           R"("routes":[{"route_id":"r","outbound_trains":{"T1":{"train_number":"1","stops":)" +
           stops +
           R"(}},"trains_by_diagram":{"d":{"outbound_trains":[{"train_id":"T1"}]}}}],)"
           R"("diagrams":[{"diagram_id":"d"}]}})";
}

// Load, save, load and save again: the two saves must be the same bytes.
void check_stable(const QString& source, const QByteArray& context) {
    QTemporaryDir dir;
    // Both saves use the layout of the source, so a gzip source also tests that two compressed
    // saves of one project agree byte for byte.
    const QString suffix = is_compressed_path(source) ? QStringLiteral(".tovr") : QStringLiteral(".tovrax");
    const QString first = dir.filePath("first" + suffix);
    const QString second = dir.filePath("second" + suffix);
    // The second load reads the first save and not the source. The first save may tidy the source,
    // for example by dropping stops without times, but tidying its own output must change nothing
    // more.
    load_project(source).save_project(first);
    load_project(first).save_project(second);
    const QByteArray a = read_file(first);
    const QByteArray b = read_file(second);
    // Compressed saves are unpacked for the message, so that a failure shows readable text.
    QVERIFY2(a == b, (context + "\nfirst save:\n" + (is_compressed_path(source) ? gunzip(a) : a) + "\nsecond save:\n" +
                      (is_compressed_path(source) ? gunzip(b) : b)).constData());
}

// Saves the project in the plain layout, parses that file and returns the stops of T1 as compact
// JSON, so the expected texts need no indentation. It takes the first route and its outbound train
// T1, which fits the files made by project_with_stops.
QByteArray saved_stops_of(const QString& path) {
    TovraxProject p = load_project(path);
    QTemporaryDir dir;
    const QString out = dir.filePath("s.tovrax");
    p.save_project(out);
    const ObjectRef file = parse_json(read_file(out).toStdString()).as_object();
    const ObjectRef route = items(object_or_null(file, "entities"), "routes").front().as_object();
    return QByteArray::fromStdString(to_json(object_or_null(object_or_null(route, "outbound_trains"), "T1")->get("stops"), false));
}

}  // namespace

namespace {

// Saves under a file size limit (standing in for a disk that fills up during the save);
// the error the save reported, empty when it reported none.
QString save_with_size_limit(const TovraxProject& p, const QString& path, rlim_t limit) {
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write fail with EFBIG, which the save can report.
    signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    // Only the soft limit is lowered. The hard limit stays as it was, so the old soft limit can be
    // set again without special rights.
    rlimit small = saved;
    small.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &small);
    QString message;
    // The error is turned into text here, so that the limit is raised again before the caller
    // compares anything or writes further files.
    try {
        p.save_project(path);
    } catch (const ProjectIoError& e) {
        message = QString::fromUtf8(e.what());
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    return message;
}

}  // namespace

// Qt Test finds the cases through the private slots and runs them in the order declared. A slot
// whose name ends in _data is not a case itself: it runs first and fills the rows that the slot of
// the same name fetches one by one.
class TestProjectIo : public QObject {
    Q_OBJECT

private slots:
    void golden_round_trip_data();
    void golden_round_trip();
    void compressed_layout_is_chosen_by_extension_in_any_case();
    void memory_form_and_runtime_keys();
    void last_stop_rule();
    void stop_cleaning_data();
    void stop_cleaning();
    void saved_train_loses_first_arrival_and_last_departure();
    void save_load_save_gives_the_first_bytes_data();
    void save_load_save_gives_the_first_bytes();
    void save_load_save_of_generated_trains();
    void placeholders_and_unreferenced_masters_are_not_saved();
    void stale_order_id_is_skipped();
    void repeated_id_is_kept_once();
    void record_without_id_is_dropped();
    void line_without_station_list_loads();
    void corrupt_input_raises_data();
    void corrupt_input_raises();
    void concatenated_gzip_members_are_read();
    void numbers_of_unknown_keys_survive_load_and_save_data();
    void numbers_of_unknown_keys_survive_load_and_save();
    void missing_file_and_newer_schema();
    void failed_save_keeps_old_file_and_backup();
    void save_removes_autobackup_and_keeps_memory();
    void writable_file_in_a_folder_that_is_not_writable_is_saved();
    void failed_write_in_place_puts_the_previous_file_back_data();
    void failed_write_in_place_puts_the_previous_file_back();
    void streamed_file_form_is_the_file_form_data();
    void streamed_file_form_is_the_file_form();
    void number_without_json_form_fails_before_writing();
    void random_ids();
    void revision_is_new_for_every_load_and_bump();
};

// The name serves as the fixture and as the name of the saved copy, so its extension selects the
// layout on both sides.
void TestProjectIo::golden_round_trip_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("empty, indented") << "empty_project.tovrax";
    QTest::newRow("empty, gzip") << "empty_project.tovr";
    QTest::newRow("small, indented") << "small_project.tovrax";
    QTest::newRow("small, gzip") << "small_project.tovr";
}

// A plain project must come back byte for byte. For gzip the unpacked texts are compared, because
// another zlib build may pack the same text into other bytes; the header fields that matter are
// then checked one by one.
void TestProjectIo::golden_round_trip() {
    QFETCH(QString, name);
    QTemporaryDir dir;
    const QString out = dir.filePath(name);
    TovraxProject p = load_project(data_path(name));
    p.save_project(out);
    const QByteArray golden = read_file(data_path(name));
    const QByteArray saved = read_file(out);
    if (is_compressed_path(name)) {
        QCOMPARE(gunzip(saved), gunzip(golden));
        // 0x1f 0x8b is the mark that opens a gzip file.
        QCOMPARE(static_cast<unsigned char>(saved[0]), 0x1f);
        QCOMPARE(static_cast<unsigned char>(saved[1]), 0x8b);
        QCOMPARE(saved.mid(4, 4), QByteArray(4, '\0'));  // no time stamp
        QCOMPARE(static_cast<unsigned char>(saved[8]), 2);  // best compression
    } else {
        QCOMPARE(saved, golden);
    }
}

// The extension alone decides: .TOVR in capitals is compressed like .tovr, while an extension such
// as .json gets the indented text.
void TestProjectIo::compressed_layout_is_chosen_by_extension_in_any_case() {
    QTemporaryDir dir;
    TovraxProject p = load_project(data_path("small_project.tovrax"));
    const QString upper = dir.filePath("X.TOVR");
    p.save_project(upper);
    // One byte is enough to tell the layouts apart, as the plain form starts with a brace.
    QCOMPARE(static_cast<unsigned char>(read_file(upper)[0]), 0x1f);
    TovraxProject back = load_project(upper);
    QCOMPARE(text(back.metadata, "railroad_name"), QStringLiteral("東西鉄道"));
    const QString other = dir.filePath("X.json");
    p.save_project(other);
    QVERIFY(read_file(other).startsWith("{\n    \"metadata\": {"));
}

// Checks what a load makes of the file: collections split into an object and an order list, plus
// lookups and keys that exist in memory and are left out of a save.
void TestProjectIo::memory_form_and_runtime_keys() {
    TovraxProject p = load_project(data_path("small_project.tovrax"));
    QCOMPARE(p.lines_order->to_string_list(), QStringList({"tozai"}));
    QCOMPARE(p.station_id_for_entry("E00000000002"), QStringLiteral("naka"));
    ObjectRef higashi = p.station("higashi");
    QCOMPARE(object_or_null(higashi, "tracks")->keys(), QStringList({"1", "2"}));
    QCOMPARE(array_or_null(higashi, "tracks_order")->to_string_list(), QStringList({"1", "2"}));
    QVERIFY(!p.station("naka")->contains("tracks_order"));  // no tracks key, nothing split

    ObjectRef table = p.diagram_timetable("main", "weekday");
    QCOMPARE(array_or_null(table, "outbound_trains_order")->to_string_list(),
             QStringList({"T000000000000001", "T000000000000003"}));
    // A record read from a file has to carry this mark, or the next save would take it for a
    // placeholder and drop it.
    QVERIFY(boolean(p.diagram_train("main", "weekday", "outbound", "T000000000000003"), "to_be_saved"));
    QVERIFY(!p.diagram_timetable("main", "holiday")->contains("inbound_trains_order"));

    ObjectRef m1 = p.master_train("main", "outbound", "T000000000000001");
    // The diagrams that run this train are noted on the master itself, in a key with a leading
    // underscore that is not written to the file.
    QCOMPARE(array_or_null(m1, "_diagram_ids")->to_string_list(), QStringList({"weekday", "holiday"}));
    ObjectRef m2 = p.master_train("main", "inbound", "T000000000000002");
    ArrayRef preceding = array_or_null(m2, "_preceding_trains");
    QCOMPARE(preceding->size(), std::size_t(1));
    // The link is compared by content with a newly made one, since two separate objects would not
    // be the same reference.
    QVERIFY(deep_equal(preceding->front().as_object(), make_train_link("main", "outbound", "T000000000000001")));

    // The lookup goes from diagram id to operation id to a list of train links. Two trains work
    // this operation, the inbound one listed first.
    ArrayRef op1 = array_or_null(object_or_null(p.operation_train_lookup, "weekday"), "OP00000000000001");
    QCOMPARE(op1->size(), std::size_t(2));
    QCOMPARE(text(op1->at(0).as_object(), "direction"), QStringLiteral("inbound"));
    // A bare operation id text counts as a link.
    QVERIFY(array_or_null(object_or_null(p.operation_train_lookup, "holiday"), "OP00000000000009"));

    ObjectRef weekday = p.diagram("weekday");
    QCOMPARE(array_or_null(weekday, "operation_groups_order")->to_string_list(), QStringList({"G00000000001"}));
}

// Covers what a load does to the final stop of a train; the save undoes it by clearing the last
// departure, so the copied time does not reach the file.
void TestProjectIo::last_stop_rule() {
    TovraxProject p = load_project(data_path("small_project.tovrax"));
    // Last stop at a station without its own arrival row: departure takes the arrival.
    ObjectRef m2 = p.master_train("main", "inbound", "T000000000000002");
    QCOMPARE(text(array_or_null(m2, "stops")->back().as_object(), "departure_time"), QStringLiteral("09:07:00"));
    // At a station that shows arrivals, the departure stays empty.
    ObjectRef m1 = p.master_train("main", "outbound", "T000000000000001");
    QVERIFY(is_null_or_missing(array_or_null(m1, "stops")->back().as_object(), "departure_time"));
}

void TestProjectIo::stop_cleaning_data() {
    QTest::addColumn<QString>("stops");
    QTest::addColumn<QString>("expected");
    // The three places differ in one part each: a and b in the station entry, a and a2 in the
    // segment. That shows which part decides whether two stops may merge.
    const QString a = R"("segment_id":"S1","station_entry_id":"A")";
    const QString b = R"("segment_id":"S1","station_entry_id":"B")";
    const QString a2 = R"("segment_id":"S2","station_entry_id":"A")";
    QTest::newRow("empty") << "[]" << "[]";
    // A null time and a missing key count alike as no time, so the stop at A goes and the stop at
    // B stays.
    QTest::newRow("no times dropped")
        << QString("[{%1,\"arrival_time\":null},{%2,\"departure_time\":\"10:00:00\"}]").arg(a, b)
        << QString("[{%1,\"departure_time\":\"10:00:00\"}]").arg(b);
    // An empty text is not null. The stop therefore holds a time and is kept with both values
    // unchanged.
    QTest::newRow("empty text counts as present")
        << QString("[{%1,\"arrival_time\":\"\",\"departure_time\":null}]").arg(a)
        << QString("[{%1,\"arrival_time\":\"\",\"departure_time\":null}]").arg(a);
    // An arrival without departure, followed by a departure without arrival at the same segment
    // and entry, becomes one stop: 10:00:00 and 10:02:00 end up in a single object.
    QTest::newRow("arrival and departure halves merge")
        << QString("[{%1,\"arrival_time\":\"10:00:00\",\"departure_time\":null},"
                   "{%1,\"arrival_time\":null,\"departure_time\":\"10:02:00\"}]").arg(a)
        << QString("[{%1,\"arrival_time\":\"10:00:00\",\"departure_time\":\"10:02:00\"}]").arg(a);
    // Same station entry but another segment, so these are two stops and stay apart.
    QTest::newRow("halves on two segments stay two")
        << QString("[{%1,\"arrival_time\":\"10:00:00\",\"departure_time\":null},"
                   "{%2,\"arrival_time\":null,\"departure_time\":\"10:02:00\"}]").arg(a, a2)
        << QString("[{%1,\"arrival_time\":\"10:00:00\",\"departure_time\":null},"
                   "{%2,\"arrival_time\":null,\"departure_time\":\"10:02:00\"}]").arg(a, a2);
    // The first stop takes the departure 2 and is then complete, so the departure 3 finds no open
    // arrival before it and stays a stop of its own.
    QTest::newRow("merging pairs left to right without overlap")
        << QString("[{%1,\"arrival_time\":\"1\"},{%1,\"departure_time\":\"2\"},{%1,\"departure_time\":\"3\"}]").arg(a)
        << QString("[{%1,\"arrival_time\":\"1\",\"departure_time\":\"2\"},{%1,\"departure_time\":\"3\"}]").arg(a);
}

// Tests the cleaning step by itself. It drops and merges stops but leaves the times at the two
// ends alone; clearing those is the work of _clean_train_for_export.
void TestProjectIo::stop_cleaning() {
    QFETCH(QString, stops);
    QFETCH(QString, expected);
    ArrayRef in = parse_json(stops.toStdString()).as_array();
    // The array is handed over by reference, so its text is taken beforehand to show afterwards
    // that the cleaning worked on its own copy.
    const std::string before = to_json(Value(in), false);
    ArrayRef out = TovraxProject::_normalize_train_stops_for_save(in);
    QCOMPARE(QString::fromStdString(to_json(Value(out), false)), expected);
    QCOMPARE(to_json(Value(in), false), before);  // the memory form is untouched
}

// The train starts at its first stop and ends at its last, so the export sets the arrival 09:58:00
// at A and the departure 10:05:00 at B to null. The runtime keys of the train and of the stop are
// left out as well.
void TestProjectIo::saved_train_loses_first_arrival_and_last_departure() {
    auto master = make_object({{"train_number", "1"},
                               {"stops", make_array({Value(stop("A", "09:58:00", "10:00:00")),
                                                     Value(stop("B", "10:05:00", "10:05:00"))})},
                               {"_diagram_ids", make_array({"d"})},
                               {"_preceding_trains", make_array()}});
    // stop_idx is a runtime key on a stop; it must be absent from the saved stop compared below.
    array_or_null(master, "stops")->front().as_object()->set("stop_idx", 0);
    TovraxProject p = project_with_train(master, true);
    ObjectRef file = p.to_dict();
    ObjectRef saved = object_or_null(object_or_null(items(object_or_null(file, "entities"), "routes").front().as_object(),
                                                    "outbound_trains"),
                                     "T1");
    // The exact list of keys also proves that _diagram_ids and _preceding_trains are gone.
    QCOMPARE(saved->keys(), QStringList({"train_number", "stops"}));
    QCOMPARE(QString::fromStdString(to_json(saved->get("stops"), false)),
             QStringLiteral(R"([{"segment_id":"S1","station_entry_id":"A","arrival_time":null,"departure_time":"10:00:00"},)"
                            R"({"segment_id":"S1","station_entry_id":"B","arrival_time":"10:05:00","departure_time":null}])"));
    // A single stop keeps the time it has: its departure when it has two, its arrival when
    // both are one time (a load copies the arrival of a last stop into its departure) or
    // it has no departure.
    auto stops_of = [](const ObjectRef& s) {
        // Wraps the single stop in a train that has nothing else, so the export can be called
        // without a project around it.
        return QString::fromStdString(to_json(
            TovraxProject::_clean_train_for_export(make_object({{"stops", make_array({Value(s)})}}))->get("stops"), false));
    };
    QCOMPARE(stops_of(stop("A", "09:58:00", "10:00:00")),
             QStringLiteral(R"([{"segment_id":"S1","station_entry_id":"A","arrival_time":null,"departure_time":"10:00:00"}])"));
    QCOMPARE(stops_of(stop("A", "10:00:00", "10:00:00")),
             QStringLiteral(R"([{"segment_id":"S1","station_entry_id":"A","arrival_time":"10:00:00","departure_time":null}])"));
    QCOMPARE(stops_of(stop("A", "10:00:00", Value())),
             QStringLiteral(R"([{"segment_id":"S1","station_entry_id":"A","arrival_time":"10:00:00","departure_time":null}])"));
    // Memory keeps its times and runtime keys.
    QCOMPARE(text(array_or_null(master, "stops")->front().as_object(), "arrival_time"), QStringLiteral("09:58:00"));
    QVERIFY(master->contains("_diagram_ids"));
}

// Rows with a fixture test only that two saves agree. Rows without one carry the stops of a train
// and also the stops that the first save must produce.
void TestProjectIo::save_load_save_gives_the_first_bytes_data() {
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QByteArray>("stops");
    QTest::addColumn<QByteArray>("saved");  // the first save's stops, when checked
    for (const char* name : {"empty_project.tovrax", "empty_project.tovr", "small_project.tovrax", "small_project.tovr",
                             "timetable_example.tovrax"})
        QTest::newRow(name) << QString::fromLatin1(name) << QByteArray() << QByteArray();
    auto s = [](const char* entry, const char* arr, const char* dep, const char* segment = "S1") {
        // A null pointer becomes the JSON word null and any other time a quoted text, so a row can
        // hold an empty half with its key present.
        auto t = [](const char* v) { return v ? "\"" + QByteArray(v) + "\"" : QByteArray("null"); };
        return QByteArray(R"({"segment_id":")") + segment + R"(","station_entry_id":")" + entry +
               R"(","arrival_time":)" + t(arr) + R"(,"departure_time":)" + t(dep) + "}";
    };
    auto list = [](std::initializer_list<QByteArray> stops) {
        QByteArrayList l(stops);
        return "[" + l.join(',') + "]";
    };
    // The first stop keeps its arrival because it has no departure to keep instead. The last one
    // gets 10:10:00 as departure on load and loses it again on save, so the text comes out as it
    // went in.
    QTest::newRow("arrivals only")
        << QString() << list({s("EB", "10:00:00", nullptr), s("EC", "10:05:00", nullptr), s("EB", "10:10:00", nullptr)})
        << list({s("EB", "10:00:00", nullptr), s("EC", "10:05:00", nullptr), s("EB", "10:10:00", nullptr)});
    // The mirror case: the last stop keeps its departure because it has no arrival.
    QTest::newRow("departures only")
        << QString() << list({s("EB", nullptr, "10:00:00"), s("EC", nullptr, "10:05:00"), s("EB", nullptr, "10:10:00")})
        << list({s("EB", nullptr, "10:00:00"), s("EC", nullptr, "10:05:00"), s("EB", nullptr, "10:10:00")});
    QTest::newRow("one stop typed into a blank column")
        << QString() << list({s("EB", nullptr, "09:30:00")}) << list({s("EB", nullptr, "09:30:00")});
    // This stop is first and last at once. The times differ, so the departure 09:30:00 stays and
    // the arrival 09:28:00 goes.
    QTest::newRow("one stop with both times")
        << QString() << list({s("EB", "09:28:00", "09:30:00")}) << list({s("EB", nullptr, "09:30:00")});
    // Equal times are what a load makes of a lone arrival at B. Keeping the arrival here gives
    // null as departure, the next load copies 09:30:00 into it, and the next save is the same
    // again.
    QTest::newRow("one stop typed at a station shown in one row")
        << QString() << list({s("EB", "09:30:00", "09:30:00")}) << list({s("EB", "09:30:00", nullptr)});
    // Station A shows arrivals in their own row, so the load copies nothing and the arrival stays
    // alone.
    QTest::newRow("one stop with an arrival, arrivals shown")
        << QString() << list({s("EA", "09:28:00", nullptr)}) << list({s("EA", "09:28:00", nullptr)});
    // The two halves at EA become one stop in the middle of the train, where neither time is
    // cleared: four stops in, three out.
    QTest::newRow("arrival and departure halves merge")
        << QString() << list({s("EB", nullptr, "09:50:00"), s("EA", "10:00:00", nullptr), s("EA", nullptr, "10:02:00"),
                              s("EC", "10:10:00", nullptr)})
        << list({s("EB", nullptr, "09:50:00"), s("EA", "10:00:00", "10:02:00"), s("EC", "10:10:00", nullptr)});
    // The segments differ, so no merge takes place. Each half is also at one end of the train, and
    // keeps its time because it has no other.
    QTest::newRow("halves on two segments")
        << QString() << list({s("EA", "10:00:00", nullptr), s("EA", nullptr, "10:02:00", "S2")})
        << list({s("EA", "10:00:00", nullptr), s("EA", nullptr, "10:02:00", "S2")});
    QTest::newRow("last stop at a station with arrivals shown")
        << QString() << list({s("EB", nullptr, "10:00:00"), s("EA", "10:05:00", nullptr)})
        << list({s("EB", nullptr, "10:00:00"), s("EA", "10:05:00", nullptr)});
    // Stops without times at the ends: the stop that ends up last is saved as the next load
    // leaves it (its arrival also as departure), then loses its end time.
    const QByteArray b = R"("station_entry_id":"EB")";
    const QByteArray c = R"("station_entry_id":"EC")";
    const QByteArray a = R"("station_entry_id":"EA")";
    // The empty stop is dropped, which makes the first one the last. It has no station entry and
    // is treated like a station without an arrival row: the departure is filled from the arrival
    // and then cleared, hence a departure_time key the source did not have.
    QTest::newRow("arrival only, then a stop without times")
        << QString() << QByteArray(R"([{"arrival_time":"10:00:00"},{}])")
        << QByteArray(R"([{"arrival_time":"10:00:00","departure_time":null}])");
    // Only the stop that ends up last gains the departure_time key; the one before it is written
    // without the key, as in the source.
    QTest::newRow("arrivals without departure keys, then a stop without times")
        << QString() << "[{" + b + R"(,"arrival_time":"10:00:00"},{)" + c + R"(,"arrival_time":"10:05:00"},{)" + b + "}]"
        << "[{" + b + R"(,"arrival_time":"10:00:00"},{)" + c + R"(,"arrival_time":"10:05:00","departure_time":null}])";
    // Dropping the empty stop in front leaves a single stop, which keeps its arrival.
    QTest::newRow("a stop without times first, then an arrival")
        << QString() << "[{" + b + "},{" + c + R"(,"arrival_time":"10:05:00","departure_time":null}])"
        << "[{" + c + R"(,"arrival_time":"10:05:00","departure_time":null}])";
    // Both outer stops go. What counts as first and last is therefore decided after the stops
    // without times have been removed.
    QTest::newRow("stops without times at both ends")
        << QString()
        << "[{" + b + "},{" + b + R"(,"departure_time":"10:00:00"},{)" + c + R"(,"arrival_time":"10:05:00"},{)" + c + "}]"
        << "[{" + b + R"(,"departure_time":"10:00:00"},{)" + c + R"(,"arrival_time":"10:05:00","departure_time":null}])";
    // The remaining stop has no arrival that could be copied, so no key is added to it.
    QTest::newRow("departure only, then a stop without times")
        << QString() << "[{" + b + R"(,"departure_time":"10:00:00"},{)" + c + R"(,"arrival_time":null}])"
        << "[{" + b + R"(,"departure_time":"10:00:00"}])";
    // Unlike the rows at B and C, no departure_time key appears, because at a station that shows
    // arrivals nothing is copied.
    QTest::newRow("arrival at a station with arrivals shown, then a stop without times")
        << QString() << "[{" + a + R"(,"arrival_time":"10:00:00"},{}])" << "[{" + a + R"(,"arrival_time":"10:00:00"}])";
    // The empty arrival text counts as present and is copied as an empty departure, which stays an
    // empty text in the save instead of turning into null.
    QTest::newRow("an empty arrival text, then a stop without times")
        << QString()
        << "[{" + b + R"(,"departure_time":"10:00:00"},{)" + c + R"(,"arrival_time":"","departure_time":null},{}])"
        << "[{" + b + R"(,"departure_time":"10:00:00"},{)" + c + R"(,"arrival_time":"","departure_time":""}])";
    // The stops without times go first, which brings the two halves at EA together as 10:00:00 and
    // 10:02:00. With EC gone as well this is the last stop, so it loses its departure 10:02:00 and
    // only the arrival is saved.
    QTest::newRow("halves merged across a stop without times, then one more")
        << QString()
        << list({s("EB", nullptr, "09:50:00"), s("EA", "10:00:00", nullptr), s("EA", nullptr, nullptr),
                 s("EA", nullptr, "10:02:00"), s("EC", nullptr, nullptr)})
        << list({s("EB", nullptr, "09:50:00"), s("EA", "10:00:00", nullptr)});
}

void TestProjectIo::save_load_save_gives_the_first_bytes() {
    QFETCH(QString, fixture);
    QFETCH(QByteArray, stops);
    QFETCH(QByteArray, saved);
    if (!fixture.isEmpty()) {
        check_stable(data_path(fixture), fixture.toUtf8());
        return;
    }
    QTemporaryDir dir;
    const QString path = dir.filePath("in.tovrax");
    write_file(path, project_with_stops(stops));
    // Agreement of two saves is not enough: a save that dropped all stops would agree with itself
    // too. The first save is therefore compared with a written-out result.
    QCOMPARE(saved_stops_of(path), saved);
    check_stable(path, stops);
}

void TestProjectIo::save_load_save_of_generated_trains() {
    // Trains of 1-6 stops whose stops each hold an arrival, a departure, both or neither
    // (some without the keys), at stations with and without their own arrival row, some
    // pairs on one station.
    std::mt19937 random(77);
    // These are the entries of stations A, B and C in project_with_stops, of which only A has its
    // own arrival row.
    const char* entries[] = {"EA", "EB", "EC"};
    QTemporaryDir dir;
    for (int round = 0; round < 300; ++round) {
        // The remainder is 0 to 5, so a train has 1 to 6 stops and the single stop, first and last
        // at once, comes up too.
        const int count = 1 + static_cast<int>(random() % 6);
        QByteArrayList stops;
        // The minute runs on through the whole train, so its times are all different. Six stops
        // with two times each reach 12 at most, which stays a valid minute.
        int minute = 0;
        for (int i = 0; i < count; ++i) {
            // 0 arrival, 1 departure, 2 both, 3 neither, 4 neither key, 5 an arrival without
            // a departure key
            const int kind = static_cast<int>(random() % 6);
            // Each call moves the clock on by one: the first gives 10:01:00, the second 10:02:00.
            auto time = [&minute] {
                ++minute;
                return QByteArray("\"10:") + QByteArray::number(minute).rightJustified(2, '0') + ":00\"";
            };
            // With two segments and three entries, neighbours often share a station, sometimes on
            // one segment, where halves can merge, and sometimes on two, where they must not.
            const QByteArray place = QByteArray(R"({"segment_id":"S)") + QByteArray::number(random() % 2) +
                                     R"(","station_entry_id":")" + entries[random() % 3] + "\"";
            if (kind == 4) {
                stops << place + "}";
                continue;
            }
            if (kind == 5) {
                stops << place + R"(,"arrival_time":)" + time() + "}";
                continue;
            }
            // The arrival is made in a statement of its own before the departure, so a stop with
            // both times arrives before it leaves.
            const QByteArray arr = kind == 0 || kind == 2 ? time() : QByteArray("null");
            const QByteArray dep = kind == 1 || kind == 2 ? time() : QByteArray("null");
            stops << place + R"(,"arrival_time":)" + arr + R"(,"departure_time":)" + dep + "}";
        }
        const QByteArray list = "[" + stops.join(',') + "]";
        const QString path = dir.filePath("in.tovrax");
        write_file(path, project_with_stops(list));
        check_stable(path, list);
        // A failed check inside write_file or check_stable returns from that helper only. Without
        // this test the loop would go on through the remaining rounds.
        if (QTest::currentTestFailed())
            return;
        // Every stop that holds a time is saved (merged pairs count once).
        const QByteArray saved = saved_stops_of(path);
        // The search relies on the compact form and its key order, in which a stop saved with
        // neither time would read exactly like this.
        QVERIFY2(!saved.contains(R"("arrival_time":null,"departure_time":null)"), saved.constData());
    }
}

// Two reasons keep a master out of the file: T1 has only a record that is not to be saved, and T9
// is in no diagram table at all.
void TestProjectIo::placeholders_and_unreferenced_masters_are_not_saved() {
    auto master = make_object({{"train_number", ""}, {"stops", make_array()}});
    TovraxProject p = project_with_train(master, false);
    auto orphan = make_object({{"train_number", "9"}});
    object_or_null(p.route("r"), "inbound_trains")->set("T9", orphan);
    ObjectRef route = items(object_or_null(p.to_dict(), "entities"), "routes").front().as_object();
    // The object itself is still written, without entries.
    QVERIFY(object_or_null(route, "outbound_trains")->empty());
    QVERIFY(object_or_null(route, "inbound_trains")->empty());
    ObjectRef table = object_or_null(object_or_null(route, "trains_by_diagram"), "d");
    QVERIFY(array_or_null(table, "outbound_trains")->empty());
    // The order list belongs to the memory form; in the file the array carries the order itself.
    QVERIFY(!table->contains("outbound_trains_order"));
    // Still in memory.
    QVERIFY(p.master_train("r", "inbound", "T9"));
}

// An id may remain in an order list after its record is gone. The save has to pass over it and
// leave no trace, so the result must equal the fixture byte for byte.
void TestProjectIo::stale_order_id_is_skipped() {
    TovraxProject p = load_project(data_path("small_project.tovrax"));
    p.lines_order->push_back("ghost");
    p.diagrams_order->push_back("ghost");
    array_or_null(p.diagram_timetable("main", "weekday"), "outbound_trains_order")->push_back("ghost");
    QTemporaryDir dir;
    const QString out = dir.filePath("p.tovrax");
    p.save_project(out);
    QCOMPARE(read_file(out), read_file(data_path("small_project.tovrax")));
}

// For a repeated id the last record wins, here v = 2, while its place in the order stays that of
// the first, giving a, b.
void TestProjectIo::repeated_id_is_kept_once() {
    const Value arr = parse_json(R"([{"id":"a","v":1},{"id":"b"},{"id":"a","v":2}])");
    auto [dict, order] = TovraxProject::_split_collection(arr, "id");
    QCOMPARE(order->to_string_list(), QStringList({"a", "b"}));
    QCOMPARE(integer(object_or_null(dict, "a"), "v"), 2);
    // Removing the record and its order entry leaves nothing dangling.
    dict->erase("a");
    // Erasing one entry is enough only because the id was entered once; a second entry would now
    // point to no record.
    order->erase(order->begin() + order->index_of("a"));
    QVERIFY(!order->contains("a"));
}

// An empty id and a missing id are treated alike: neither can serve as a key, so of the three
// lines only L stays.
void TestProjectIo::record_without_id_is_dropped() {
    const Value arr = parse_json(R"([{"line_id":""},{"line_name":"x"},{"line_id":"L"}])");
    auto [dict, order] = TovraxProject::_split_collection(arr, "line_id");
    QCOMPARE(order->to_string_list(), QStringList({"L"}));
    QCOMPARE(dict->size(), 1);
}

// Covers a list that is missing and one that is empty; the file has no metadata either. Both lines
// must load, and the map from station entry to station gets nothing.
void TestProjectIo::line_without_station_list_loads() {
    QTemporaryDir dir;
    const QString path = dir.filePath("p.tovrax");
    write_file(path, R"({"entities":{"lines":[{"line_id":"L"},{"line_id":"M","station_list":[]}]}})");
    TovraxProject p = load_project(path);
    QCOMPARE(p.lines_order->to_string_list(), QStringList({"L", "M"}));
    QVERIFY(p.station_entry_to_station_id->empty());
}

void TestProjectIo::corrupt_input_raises_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    const QByteArray good = read_file(data_path("small_project.tovr"));
    QByteArray bad_crc = good;
    // The last 8 bytes of a gzip file are the checksum and then the length, 4 bytes each. Position
    // size - 6 thus lies in the checksum, and the exclusive or with a value other than zero is
    // sure to change it.
    bad_crc[bad_crc.size() - 6] = static_cast<char>(bad_crc[bad_crc.size() - 6] ^ 0x55);
    QTest::newRow("truncated gzip") << "p.tovr" << good.left(good.size() / 2);
    // Cutting 4 bytes removes the length field but leaves the checksum, so all of the packed data
    // can still be decoded.
    QTest::newRow("gzip without its trailer") << "p.tovr" << good.left(good.size() - 4);
    QTest::newRow("bad crc") << "p.tovr" << bad_crc;
    QTest::newRow("trailing garbage after gzip") << "p.tovr" << good + QByteArray("garbage");
    QTest::newRow("plain text named .tovr") << "p.tovr" << QByteArray("{}");
    // The byte 0xff does not occur in valid UTF-8; the JSON around it is well formed.
    QTest::newRow("invalid utf-8") << "p.tovrax" << QByteArray("{\"metadata\":{\"railroad_name\":\"\xff\"}}");
    QTest::newRow("not json") << "p.tovrax" << QByteArray("not json at all");
    QTest::newRow("top level array") << "p.tovrax" << QByteArray("[]");
    QTest::newRow("entity array holding a text") << "p.tovrax" << QByteArray(R"({"entities":{"lines":["tozai"]}})");
    QTest::newRow("routes not an array") << "p.tovrax" << QByteArray(R"({"entities":{"routes":{"a":1}}})");
    QTest::newRow("byte-order mark") << "p.tovrax" << QByteArray("\xEF\xBB\xBF{}");
    // A second text after the project must not open as the project.
    const QByteArray plain = read_file(data_path("small_project.tovrax"));
    QTest::newRow("stray object after the project") << "p.tovrax" << plain + QByteArray("\n{}");
    QTest::newRow("second project after the project") << "p.tovrax" << plain + plain;
    // Unpacked one after the other, the members give the project followed by a second JSON text,
    // the same case as the stray object above.
    QTest::newRow("two gzip members each a whole project")
        << "p.tovr" << gzip_bytes(plain) + gzip_bytes(QByteArray("{}"));
}

// The name matters as much as the bytes: its extension decides whether they are unpacked before
// parsing.
void TestProjectIo::corrupt_input_raises() {
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    write_file(path, bytes);
    QVERIFY_THROWS_EXCEPTION(ProjectIoError, load_project(path));
}

// A gzip file may consist of several members whose contents belong together. Neither half is a
// JSON text by itself, so the load succeeds only if the parts are joined before parsing.
void TestProjectIo::concatenated_gzip_members_are_read() {
    const QByteArray plain = read_file(data_path("small_project.tovrax"));
    // The cut is made by bytes and may fall inside a character of several bytes, so UTF-8 can be
    // judged only on the joined text.
    const qsizetype half = plain.size() / 2;
    QTemporaryDir dir;
    const QString path = dir.filePath("two.tovr");
    write_file(path, gzip_bytes(plain.left(half)) + gzip_bytes(plain.mid(half)));
    TovraxProject p = load_project(path);
    QCOMPARE(text(p.metadata, "railroad_name"), QStringLiteral("東西鉄道"));
}

void TestProjectIo::numbers_of_unknown_keys_survive_load_and_save_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("indented") << "p.tovrax";
    QTest::newRow("gzip") << "p.tovr";
}

void TestProjectIo::numbers_of_unknown_keys_survive_load_and_save() {
    QFETCH(QString, name);
    // A whole number of 400 digits, 9 followed by 399 ones, which no double can hold.
    const QByteArray digits400 = QByteArray("9") + QByteArray(399, '1');
    const QByteArray numbers = "[1e400,-1e400,1.7976931348623158e308,1e-400," + digits400 +
                               ",990.1841843726787,10928588.983213553]";
    // Numbers outside the range of a double come back as written. 1.7976931348623158e308 still
    // rounds to the largest double, so it is saved by value, in that double's own spelling with
    // e+308.
    const QByteArray saved_numbers = "[1e400,-1e400,1.7976931348623157e+308,1e-400," + digits400 +
                                     ",990.1841843726787,10928588.983213553]";
    QTemporaryDir dir;
    const QString in = dir.filePath("in.tovrax");
    write_file(in, R"({"metadata":{"x_numbers":)" + numbers + "}}");
    const QString out = dir.filePath(name);
    load_project(in).save_project(out);
    QByteArray bytes = read_file(out);
    if (is_compressed_path(name))
        bytes = gunzip(bytes);
    // The indented layout spreads the array over several lines, so only its start is looked for
    // there. The values are compared for both layouts at the end, from the project loaded again.
    QVERIFY2(bytes.contains(is_compressed_path(name) ? R"("x_numbers":)" + saved_numbers
                                                     : QByteArray(R"("x_numbers": [)")),
             bytes.constData());
    QVERIFY(!bytes.contains("Infinity"));
    // The saved file opens again and gives the same bytes once more.
    TovraxProject again = load_project(out);
    // The name is put behind a prefix so that the extension, and with it the layout, stays the
    // same for the second save.
    const QString out2 = dir.filePath("again_" + name);
    again.save_project(out2);
    QCOMPARE(read_file(out2), read_file(out));
    QCOMPARE(to_json(again.metadata->get("x_numbers"), false), std::string(saved_numbers.constData()));
}

void TestProjectIo::missing_file_and_newer_schema() {
    QTemporaryDir dir;
    const QString missing = dir.filePath("none.tovrax");
    // A try block is used because the message is checked as well as the type. QFAIL is reached
    // only when the load throws nothing.
    try {
        load_project(missing);
        QFAIL("no error");
    } catch (const ProjectFileNotFound& e) {
        QCOMPARE(QString::fromUtf8(e.what()), "Project file not found: " + missing);
    }
    const QString newer = dir.filePath("newer.tovrax");
    write_file(newer, R"({"metadata":{"project_schema_version":"2026.10.001"}})");
    try {
        load_project(newer);
        QFAIL("no error");
    } catch (const SchemaVersionError& e) {
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Incompatible project schema version"));
    }
}

// A save that fails must leave the previous file as it was, and must also keep the automatic
// backup, which is removed only after a save that worked.
void TestProjectIo::failed_save_keeps_old_file_and_backup() {
    QTemporaryDir dir;
    const QString path = dir.filePath("p.tovrax");
    const QByteArray old_bytes("previous contents");
    write_file(path, old_bytes);
    const QString backup = autobackup_path_for(path);
    write_file(backup, "backup");
    TovraxProject p = load_project(data_path("small_project.tovrax"));
    // A write that fails half-way (the file size limit stands in for a full disk).
    {
        // The limit of 2048 bytes has to be smaller than the saved project, or the save would
        // succeed and the message would be empty.
        const QString message = save_with_size_limit(p, path, 2048);
        // The system's cause, not Qt's "Unknown error" of a short write.
        QCOMPARE(message, "Cannot write " + path + ": " + qt_error_string(EFBIG));
    }
    QCOMPARE(read_file(path), old_bytes);
    QVERIFY(QFileInfo::exists(backup));
    // A path inside a missing folder.
    QVERIFY_THROWS_EXCEPTION(ProjectIoError, p.save_project(dir.filePath("no/such/folder/p.tovrax")));
    QCOMPARE(read_file(path), old_bytes);
}

namespace {
// True when a new file cannot be made in the folder (so a save there must write in place).
bool folder_is_refused(const QString& folder) {
    // The answer holds for the user id in force at the time of the call, so callers switch the id
    // first and ask afterwards.
    QFile probe(QDir(folder).filePath(QStringLiteral("probe")));
    if (!probe.open(QIODevice::WriteOnly))
        return true;
    probe.close();
    // When the probe could be made it is removed again, so the folder is left as it was found.
    probe.remove();
    return false;
}
}  // namespace

void TestProjectIo::writable_file_in_a_folder_that_is_not_writable_is_saved() {
    // A shared project: the folder belongs to someone else (or is read-only), the file
    // may be written by anyone.
    QTemporaryDir dir;
    const QString path = dir.filePath("shared.tovrax");
    // The file has to exist before the folder is closed, since afterwards no new file can be made
    // in it.
    write_file(path, "old");
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup |
                                            QFile::ReadOther | QFile::WriteOther));
    const QFile::Permissions open_folder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    // Root passes permission checks that would stop an ordinary user, so removing the write
    // permission alone would prove nothing.
    const bool root = geteuid() == 0;
    // As root, permissions are checked as an ordinary user through the file-system id.
    QVERIFY(QFile::setPermissions(dir.path(), root ? open_folder | QFile::ReadGroup | QFile::ExeGroup |
                                                         QFile::ReadOther | QFile::ExeOther
                                                   : QFile::ReadOwner | QFile::ExeOwner));
    // Loaded before the id is switched, so the other user needs no access to the test data.
    TovraxProject p = load_project(data_path("small_project.tovrax"));
    if (root)
        setfsuid(65534);
    // setfsuid does not report failure, and the folder may accept files for other reasons, so the
    // outcome is tested by trying.
    if (!folder_is_refused(dir.path())) {
        // A sandbox without the capability to change the file-system id.
        if (root)
            setfsuid(0);
        QFile::setPermissions(dir.path(), open_folder);
        QSKIP("the folder cannot be made unwritable here");
    }
    QString error;
    try {
        p.save_project(path);
    } catch (const ProjectIoError& e) {
        error = QString::fromUtf8(e.what());
    }
    // Asked again after the save and still under the other id: the file must have been written
    // while the folder refused new files.
    const bool folder_refused = !QFile(dir.filePath("probe")).open(QIODevice::WriteOnly);
    if (root)
        setfsuid(0);
    // Write permission is needed again for QTemporaryDir to delete its content, and it is restored
    // before the checks, since a failing one returns at once.
    QFile::setPermissions(dir.path(), open_folder);
    QVERIFY(folder_refused);
    QCOMPARE(error, QString());
    QCOMPARE(read_file(path), read_file(data_path("small_project.tovrax")));
}

void TestProjectIo::failed_write_in_place_puts_the_previous_file_back_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << QStringLiteral("shared.tovrax");
    QTest::newRow("gzip") << QStringLiteral("shared.tovr");
}

void TestProjectIo::failed_write_in_place_puts_the_previous_file_back() {
    // A shared project whose folder the user cannot write, on a disk that fills up during
    // the save: the file is written in place, so the previous text must be put back.
    QFETCH(QString, name);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    const QByteArray old_bytes("the project as it was saved before");
    write_file(path, old_bytes);
    // Qt's permission value has one hex digit each for owner, current user, group and others, with
    // 4 for read, 2 for write and 1 for execute. 0x6666 thus lets anyone read and write the file.
    QVERIFY(QFile::setPermissions(path, QFile::Permissions(0x6666)));
    const bool root = geteuid() == 0;
    // 0x7555 leaves writing to the owner, root, while the switched id may read and enter. An
    // ordinary user owns the folder and so must lose the write permission: 0x5500.
    QVERIFY(QFile::setPermissions(dir.path(), root ? QFile::Permissions(0x7555) : QFile::Permissions(0x5500)));
    TovraxProject p = load_project(data_path("small_project.tovrax"));
    if (root)
        setfsuid(65534);
    if (!folder_is_refused(dir.path())) {
        if (root)
            setfsuid(0);
        QFile::setPermissions(dir.path(), QFile::Permissions(0x7700));
        QSKIP("the folder cannot be made unwritable here");
    }
    // The old text is 34 bytes long, so it fits under the same limit of 512 when it is put back
    // while the limit still holds.
    const QString message = save_with_size_limit(p, path, 512);  // the file form of either layout is larger
    if (root)
        setfsuid(0);
    QFile::setPermissions(dir.path(), QFile::Permissions(0x7700));
    QCOMPARE(message, "Cannot write " + path + ": " + qt_error_string(EFBIG));
    QCOMPARE(read_file(path), old_bytes);
}

void TestProjectIo::streamed_file_form_is_the_file_form_data() {
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<bool>("odd");  // with stale ids, unsaved records and half-split collections
    for (const char* name : {"empty_project.tovrax", "small_project.tovrax", "timetable_example.tovrax"}) {
        QTest::newRow(name) << QString::fromLatin1(name) << false;
        QTest::newRow((QByteArray(name) + ", odd").constData()) << QString::fromLatin1(name) << true;
    }
}

// The file form is produced in two ways, written piece by piece by write_file_form and built as
// one object by to_dict. Both must give the same text, so a change to one has to be made in the
// other as well.
void TestProjectIo::streamed_file_form_is_the_file_form() {
    QFETCH(QString, fixture);
    QFETCH(bool, odd);
    TovraxProject p = load_project(data_path(fixture));
    if (odd) {
        p.lines_order->push_back("ghost");
        p.diagrams_order->push_back("ghost");
        p.routes_order->push_back("ghost");
        // A collection with only its order half: tracks_order is there but tracks is not.
        p.stations->set("lonely", make_object({{"station_id", "lonely"}, {"tracks_order", make_array({"1"})}}));
        // The ghost added above is in this list too, so the route must be tested for null before
        // use.
        for (const Value& rid : *p.routes_order) {
            ObjectRef route = p.route(rid.as_string());
            if (!route)
                continue;
            object_or_null(route, "inbound_trains")->set("unsaved", make_object({{"train_number", "9"}}));
            ObjectRef tables = ensure_object(route, "trains_by_diagram");
            // An order list without its records, next to a key the program does not know, which
            // must come out the same from both.
            tables->set("half", make_object({{"outbound_trains_order", make_array({"x"})}, {"x_note", 1.5}}));
            for (qsizetype i = 0; i < tables->size(); ++i) {
                ObjectRef table = tables->value_at(i).as_object();
                // The half table made just above is included, as it has an order list of its own.
                if (ArrayRef order = array_or_null(table, "outbound_trains_order"))
                    order->push_back("ghost");
            }
            for (const auto& [id, mv] : members(route, "outbound_trains")) {
                ObjectRef master = mv.as_object();
                master->set("_stop_map", make_object());
                ArrayRef stops = ensure_array(master, "stops");
                // Adds two halves at one entry, a runtime key and a stop without times, so
                // dropping, merging and clearing of stops have work to do in every master of the
                // table.
                stops->push_back(make_object({{"station_entry_id", "E"}, {"stop_idx", 7}, {"arrival_time", "23:00:00"}}));
                stops->push_back(make_object({{"station_entry_id", "E"}, {"departure_time", "23:05:00"}}));
                stops->push_back(make_object({{"station_entry_id", "E"}}));
            }
        }
    }
    // true gives the indented layout and false the compact one; the same project is written in
    // both.
    for (bool indent : {true, false}) {
        std::string streamed;
        // The writer hands its output on in pieces of its own choosing. They are joined here, and
        // the text is compared only after finish.
        JsonWriter writer(indent, [&streamed](std::string_view piece) { streamed.append(piece); });
        p.write_file_form(writer);
        writer.finish();
        QCOMPARE(streamed, to_json(Value(p.to_dict()), indent));
    }
}

// An infinite double has no JSON spelling, unlike 1e400 read from a file, which keeps its text.
// The save must notice this before it touches the target, so the previous content survives in both
// layouts.
void TestProjectIo::number_without_json_form_fails_before_writing() {
    TovraxProject p = load_project(data_path("small_project.tovrax"));
    p.metadata->set("x_ratio", std::numeric_limits<double>::infinity());
    QTemporaryDir dir;
    for (const char* name : {"p.tovrax", "p.tovr"}) {
        const QString path = dir.filePath(name);
        write_file(path, "previous");
        QVERIFY_THROWS_EXCEPTION(ProjectIoError, p.save_project(path));
        QCOMPARE(read_file(path), QByteArray("previous"));
    }
    // Also where the file is written in place (a folder the user cannot write).
    const QString path = dir.filePath("p.tovrax");
    // The file still holds the text written in the loop above and is used again as the target, now
    // in a folder that takes no new files.
    QFile::setPermissions(path, QFile::Permissions(0x6666));
    const bool root = geteuid() == 0;
    QFile::setPermissions(dir.path(), root ? QFile::Permissions(0x7555) : QFile::Permissions(0x5500));
    if (root)
        setfsuid(65534);
    if (!folder_is_refused(dir.path())) {
        if (root)
            setfsuid(0);
        QFile::setPermissions(dir.path(), QFile::Permissions(0x7700));
        QSKIP("the folder cannot be made unwritable here");
    }
    // A flag is set instead of using the checking macro, because a failing macro would return
    // before the user id and the permissions are put back.
    bool threw = false;
    try {
        p.save_project(path);
    } catch (const ProjectIoError&) {
        threw = true;
    }
    if (root)
        setfsuid(0);
    QFile::setPermissions(dir.path(), QFile::Permissions(0x7700));
    QVERIFY(threw);
    QCOMPARE(read_file(path), QByteArray("previous"));
}

// A save that worked removes the backup next to the file, and it must not strip the project in
// memory: the work goes on with the same objects afterwards.
void TestProjectIo::save_removes_autobackup_and_keeps_memory() {
    QTemporaryDir dir;
    const QString path = dir.filePath("p.tovrax");
    const QString backup = autobackup_path_for(path);
    QCOMPARE(QFileInfo(backup).fileName(), QStringLiteral(".autobackup__p.tovrax"));
    write_file(backup, "backup");
    TovraxProject p = load_project(data_path("small_project.tovrax"));
    const std::string before = to_json(Value(p.to_dict()), false);
    // The master is taken before the save, so the checks at the end look at the very object the
    // save had in hand.
    ObjectRef m2 = p.master_train("main", "inbound", "T000000000000002");
    p.save_project(path);
    QVERIFY(!QFileInfo::exists(backup));
    QCOMPARE(to_json(Value(p.to_dict()), false), before);
    QVERIFY(m2->contains("_preceding_trains"));
    QCOMPARE(text(array_or_null(m2, "stops")->back().as_object(), "departure_time"), QStringLiteral("09:07:00"));
}

void TestProjectIo::random_ids() {
    const QString id = generate_random_id();
    QCOMPARE(id.size(), 16);
    QCOMPARE(generate_random_id(12).size(), 12);
    QVERIFY(QRegularExpression("^[A-Za-z0-9]+$").match(id).hasMatch());
    int calls = 0;
    // The generator is given a bound and must return an index below it. bound - 1 picks the last
    // character, a 9, so three calls make 999.
    set_random_index_generator([&calls](int bound) {
        ++calls;
        return bound - 1;
    });
    QCOMPARE(generate_random_id(3), QStringLiteral("999"));
    QCOMPARE(calls, 3);
    // An empty function brings back the normal source. This must happen before the slot ends,
    // because the lambda refers to its local counter.
    set_random_index_generator({});
    // With the fixed generator still in place the result would be exactly eight nines.
    QVERIFY(generate_random_id(8) != QStringLiteral("99999999"));
}

// A view compares revisions for equality only: what matters is that a bump and a load
// into the same object never give a number the object had before.
void TestProjectIo::revision_is_new_for_every_load_and_bump() {
    QTemporaryDir dir;
    const QString path = dir.filePath("p.tovrax");
    write_file(path, R"({"entities":{}})");
    TovraxProject shown;
    QSet<std::uint64_t> seen{shown.revision()};
    // Numbers are not repeated between objects either, so one that is assigned from another
    // project cannot bring back a number already seen.
    const TovraxProject other;
    QVERIFY(!seen.contains(other.revision()));
    seen.insert(other.revision());
    // Each round adds two numbers, one from the bump and one from the load, so eight different
    // ones have been seen at the end.
    for (int i = 0; i < 3; ++i) {
        shown.bump_revision();
        QVERIFY(!seen.contains(shown.revision()));
        seen.insert(shown.revision());
        // The window's load: same object, new content.
        shown = load_project(path);
        QVERIFY(!seen.contains(shown.revision()));
        seen.insert(shown.revision());
    }
    // Nothing but a bump or a load moves it: a save does not.
    const std::uint64_t before = shown.revision();
    // A save writes the content without changing it, so a view has no reason to refresh.
    shown.save_project(path);
    QCOMPARE(shown.revision(), before);
}

// Runs the slots with a core application and no GUI, so no display is needed. The moc output is
// included below because the class with Q_OBJECT is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(TestProjectIo)
#include "tst_project_io.moc"
