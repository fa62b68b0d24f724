/*
 * Tests how the schema version of a project file is judged and what loading does with a file that
 * is older, current or without a version. There is no separate migration call: constructing the
 * project from the parsed JSON does the work, so the tests build one and look at the result. The
 * comparison rows spell out versions around the current one and have to be adapted when it
 * changes.
 */
#include "core/project.h"

#include <QtTest>

using namespace tovrax;

class TestMigration : public QObject {
    Q_OBJECT

private slots:
    void version_comparison_data();
    void version_comparison();
    void current_version_is_neither_refused_nor_migrated();
    void older_file_is_migrated();
    void file_without_metadata_gets_the_current_version();
};

// A version that is neither newer nor older counts as equal. Pieces compare as numbers from left
// to right, so 2026.10 beats 2026.09.002 at the second piece. Text that cannot be read this way
// counts as older and never as newer.
void TestMigration::version_comparison_data() {
    QTest::addColumn<QString>("json");  // the version as it stands in a file
    QTest::addColumn<bool>("newer");
    QTest::addColumn<bool>("older");
    QTest::newRow("current") << R"("2026.09.002")" << false << false;
    QTest::newRow("leading zeros carry no meaning") << R"("2026.9.2")" << false << false;
    QTest::newRow("year ahead") << R"("2027")" << true << false;
    QTest::newRow("month ahead") << R"("2026.10")" << true << false;
    // All shared pieces are equal, so the extra one decides. The next row is the reverse case.
    QTest::newRow("longer is newer") << R"("2026.09.002.1")" << true << false;
    QTest::newRow("prefix is older") << R"("2026.09")" << false << true;
    QTest::newRow("year behind") << R"("2025.12.999")" << false << true;
    QTest::newRow("a letter") << R"("2026.x.1")" << false << true;
    QTest::newRow("an empty piece") << R"("2026..1")" << false << true;
    QTest::newRow("empty text") << R"("")" << false << true;
    QTest::newRow("missing (null)") << "null" << false << true;
    // Versions written without quotes are judged too: 2027 is ahead by its year, while 2026.1 has
    // 1 where the current version has 9.
    QTest::newRow("a number") << "2027" << true << false;
    QTest::newRow("a decimal number") << "2026.1" << false << true;
}

void TestMigration::version_comparison() {
    QFETCH(QString, json);
    QFETCH(bool, newer);
    QFETCH(bool, older);
    // The brackets let one parse call handle text, numbers and null alike; the value is then taken
    // out of the array.
    const Value v = parse_json(("[" + json + "]").toStdString()).as_array()->front();
    QCOMPARE(is_newer_schema_version(v), newer);
    QCOMPARE(is_older_schema_version(v), older);
}

void TestMigration::current_version_is_neither_refused_nor_migrated() {
    // A current file keeps an old-style key untouched: no migration ran.
    auto data = parse_json(R"({"metadata":{"project_schema_version":"2026.09.002"},
        "entities":{"lines":[{"line_id":"L","station_list":[{"station_id":"a"}]}]}})")
                    .as_object();
    TovraxProject p(data);
    ArrayRef list = array_or_null(object_or_null(p.lines, "L"), "station_list");
    // Migration would have given this station an entry id, as the next test shows, so its absence
    // proves that none ran.
    QVERIFY(!list->front().as_object()->contains("station_entry_id"));
}

// The station "shared" lies on both lines, the segments are not in line order, and some ids are
// already present or name nothing. Each of these takes a different path through the migration.
void TestMigration::older_file_is_migrated() {
    auto data = parse_json(R"({
        "metadata": {"railroad_name": "R", "project_schema_version": "2026.08.001"},
        "entities": {
            "lines": [
                {"line_id": "L1", "station_list": [{"station_id": "a"}, {"station_id": "shared"}]},
                {"line_id": "L2", "station_list": [{"station_id": "shared"}, {"station_id": "b", "station_entry_id": "KEEP00000001"}]}
            ],
            "stations": {},
            "routes": [{
                "route_id": "r",
                "line_segments": [
                    {"segment_id": "s2", "line_id": "L2", "start_station": "shared", "end_station": "b"},
                    {"segment_id": "s1", "line_id": "L1", "start_station": "a", "end_station": "nowhere"}
                ],
                "outbound_trains": {"t": {"stops": [
                    {"segment_id": "s2", "station_id": "shared", "departure_time": "10:00:00"},
                    {"segment_id": "s1", "station_id": "unknown", "arrival_time": "10:05:00"},
                    {"segment_id": "s1", "station_id": "a", "station_entry_id": "OWN000000001", "arrival_time": "10:09:00"}
                ]}}
            }]
        }})")
                    .as_object();
    TovraxProject p(data);
    QCOMPARE(text(p.metadata, "project_schema_version"), PROJECT_SCHEMA_VERSION);
    ArrayRef l1 = array_or_null(object_or_null(p.lines, "L1"), "station_list");
    ArrayRef l2 = array_or_null(object_or_null(p.lines, "L2"), "station_list");
    // Both are the station "shared", once per line. An entry id stands for a place on a line, so
    // the two must differ. New ids are not predictable, so only their length and their difference
    // are checked.
    const QString l1_shared = text(l1->at(1).as_object(), "station_entry_id");
    const QString l2_shared = text(l2->at(0).as_object(), "station_entry_id");
    QCOMPARE(l1_shared.size(), 12);
    QVERIFY(l1_shared != l2_shared);
    QCOMPARE(text(l2->at(1).as_object(), "station_entry_id"), QStringLiteral("KEEP00000001"));
    // The way back from an entry to its station must work for ids made during migration.
    QCOMPARE(p.station_id_for_entry(l2_shared), QStringLiteral("shared"));

    ArrayRef segments = array_or_null(p.route("r"), "line_segments");
    ObjectRef s2 = segments->at(0).as_object();
    // The station on two lines takes the entry of the segment's own line.
    QCOMPARE(text(s2, "start_station_entry"), l2_shared);
    QCOMPARE(text(s2, "end_station_entry"), QStringLiteral("KEEP00000001"));
    QVERIFY(!s2->contains("start_station") && !s2->contains("end_station"));
    ObjectRef s1 = segments->at(1).as_object();
    // The station "nowhere" is not on line L1. The new key is still written, but with null, unlike
    // a stop, which gets a fresh id in that case.
    QVERIFY(s1->contains("end_station_entry") && s1->get("end_station_entry").is_null());

    ArrayRef stops = array_or_null(p.master_train("r", "outbound", "t"), "stops");
    // The stop names segment s2, which runs on L2, so it takes the L2 entry although L1 has the
    // same station.
    QCOMPARE(text(stops->at(0).as_object(), "station_entry_id"), l2_shared);
    // An unknown station gets a fresh id that names no entry; its times stay.
    const QString unknown = text(stops->at(1).as_object(), "station_entry_id");
    QCOMPARE(unknown.size(), 12);
    QVERIFY(p.station_id_for_entry(unknown).isEmpty());
    QCOMPARE(text(stops->at(1).as_object(), "arrival_time"), QStringLiteral("10:05:00"));
    // A stop with both ids keeps its entry and loses the station id.
    QCOMPARE(text(stops->at(2).as_object(), "station_entry_id"), QStringLiteral("OWN000000001"));
    // The old key must be gone from every stop, including the unknown one and the one that already
    // had its entry.
    for (const Value& s : *stops)
        QVERIFY(!s.as_object()->contains("station_id"));
}

// The file has no metadata at all, so the whole block is created. The key list is compared in
// order, so a changed order fails here just like a missing key.
void TestMigration::file_without_metadata_gets_the_current_version() {
    TovraxProject p(parse_json(R"({"entities":{}})").as_object());
    QCOMPARE(text(p.metadata, "project_schema_version"), PROJECT_SCHEMA_VERSION);
    QCOMPARE(p.metadata->keys(),
             QStringList({"railroad_name", "description", "license_text", "project_schema_version"}));
}

QTEST_GUILESS_MAIN(TestMigration)
#include "tst_migration.moc"
