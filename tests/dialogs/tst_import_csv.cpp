// Import of a CSV file into the shown timetable: what the columns become, the after-midnight
// and stop rules, types, diagrams, operations and links, the deletion and the duplicate
// check, bad input that must change nothing, and the flow with its boxes.

#include "dialogs/csv_fixture.h"

#include "common/modal.h"
#include "common/spy_window.h"
#include "core/events.h"
#include "core/history_manager.h"
#include "core/timetable_csv.h"
#include "dialogs/export_csv.h"
#include "dialogs/import_csv.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QProgressDialog>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace tovrax;
using namespace csv_fixture;

namespace {

using Outcome = ImportPlanResult::Outcome;
using tovrax::test::answer_modal;

// Pairs a project with a model of its shown table and runs an import the way most tests here need
// it: plan first, apply when a plan came out, then compare the ids before and after. The model is
// built on *p, and members are destroyed in reverse order, so p has to stay declared before model.
struct Fixture {
    std::unique_ptr<TovraxProject> p = make_project();
    std::unique_ptr<TimetableModel> model;
    QStringList before_ids;

    // Builds a fresh model of route R, diagram D1, outbound. Trains that a test writes straight
    // into the project bypass the model, so tests that need them in the shown table call show()
    // after adding them.
    void show() {
        model = std::make_unique<TimetableModel>(*p);
        model->update_data("R", "D1", "outbound");
        before_ids = saved_ids(*p, "D1");
    }
    // Plans and, on success, applies in one go. A test that needs a prepared table must call
    // show() itself beforehand; otherwise the model is built here from the project as it stands.
    ImportPlanResult run(const QByteArray& bytes, ImportOptions options = {}) {
        if (!model)
            show();
        // Taken again although show() has set it, since trains may have been added or imported
        // since then. Without this, added() after a second run would also list the trains of the
        // first.
        before_ids = saved_ids(*p, "D1");
        ImportPlanResult r = plan_import(bytes, options, *p, *model);
        // An outcome other than Planned carries nothing to apply. The result is returned either
        // way, so a test can look at the outcome and the message.
        if (r.outcome == Outcome::Planned)
            apply_import(r.plan, *p, *model);
        return r;
    }
    ImportPlanResult run(const QString& csv, ImportOptions options = {}) { return run(csv.toUtf8(), options); }
    // The trains the last import added to the shown table, in column order.
    QStringList added() const {
        // The difference between the table now and before_ids: with a before and a, x, y now, the
        // result is x, y. After an import with deletion it should equal the whole table, because
        // the new trains get new ids.
        QStringList out;
        for (const QString& id : saved_ids(*p, "D1"))
            if (!before_ids.contains(id))
                out << id;
        return out;
    }
    // Looks in the outbound trains of R alone. Tests with inbound trains fetch those from the
    // project with the direction spelled out.
    ObjectRef master(const QString& id) const { return p->master_train("R", "outbound", id); }
    QString number(const QString& id) const { return text(master(id), "train_number"); }
    // The whole project as JSON, so that one comparison of two snapshots shows whether an import
    // left any trace in what would be saved.
    QByteArray bytes() const { return QByteArray::fromStdString(to_json(Value(p->to_dict()), false)); }
};

// Shows a null time as "-", which keeps a missing time apart from an empty string in the expected
// lists.
QString time_text(const ObjectRef& stop, const QString& key) {
    const Value v = stop->get(key);
    return v.is_null() ? QStringLiteral("-") : v.as_string();
}

// "entry arrival/departure type" per stop.
QStringList stops_of(const ObjectRef& master) {
    QStringList out;
    for (const Value& sv : items(master, "stops")) {
        ObjectRef s = sv.as_object();
        // A stop without a stop_type is read as type 1. "E1 -/06:00:00 1" is thus a stop at entry
        // E1 with no arrival, a departure at six and type 1.
        out << QStringLiteral("%1 %2/%3 %4")
                   .arg(text(s, "station_entry_id"), time_text(s, "arrival_time"), time_text(s, "departure_time"))
                   .arg(integer(s, "stop_type", 1));
    }
    return out;
}

// The diagrams a train runs in, as kept on its master train. The records in the diagrams
// themselves are a second place that has to agree with this list.
QStringList diagrams_of(const ObjectRef& master) {
    return items(master, "_diagram_ids").to_string_list();
}

}  // namespace

// Qt Test runs each private slot as a test, once per row where a slot of the same name ending in
// _data supplies rows. Tests that need a project build their own Fixture, so nothing an import
// changes reaches the next test.
class TestImportCsv : public QObject {
    Q_OBJECT

private slots:
    // Qt calls this after each test function, also when a failed check has left it early.
    // new_ids_are_free() installs a generator that holds a reference to a local variable, so it
    // must not stay installed once that test has returned.
    void cleanup() { set_random_index_generator({}); }

    void columns_become_trains() {
        Fixture f;
        // The first cell of a row is its label and each further cell belongs to one train. The
        // first row has five cells and so gives four trains; the shorter rows below simply have
        // nothing for the columns on the right.
        const auto r = f.run(QStringLiteral("列車番号,A,=1+1,,\r\n"
                                            "両数,６両,6.5両,両\r\n"
                                            "号数,３号,abc号\r\n"
                                            "行き先,丙,,\r\n"
                                            "備考,x\u0001y\r\n"
                                            "甲,600\r\n乙,605?\r\n丙,610\r\n丁,615\r\n戊,620\r\n"));
        QCOMPARE(r.outcome, Outcome::Planned);
        const QStringList ids = f.added();
        QCOMPARE(ids.size(), 4);  // the trailing empty cells give empty trains
        // Text that looks like a formula is kept letter by letter, and so is the control character
        // in the note further down.
        QCOMPARE(f.number(ids[0]), QStringLiteral("A"));
        QCOMPARE(f.number(ids[1]), QStringLiteral("=1+1"));
        QCOMPARE(f.number(ids[2]), QString());
        ObjectRef a = record(*f.p, "D1", ids[0]);
        // The number is taken from the front of its unit, full-width digits included: ６両 gives 6
        // and ３号 gives 3. What is not a whole number, such as 6.5両 or abc号, becomes null and not a
        // rounded or partial value. The car count and destination sit on the record in the
        // diagram, the named number and note on the master train.
        QCOMPARE(a->get("car_count"), Value(6));
        QCOMPARE(f.master(ids[0])->get("named_train_number"), Value(3));
        QCOMPARE(a->get("destination"), Value("丙"));
        QCOMPARE(text(f.master(ids[0]), "note"), QStringLiteral("x\u0001y"));
        QCOMPARE(record(*f.p, "D1", ids[1])->get("car_count"), Value());
        QCOMPARE(f.master(ids[1])->get("named_train_number"), Value());
        QCOMPARE(record(*f.p, "D1", ids[1])->get("destination"), Value());
        // 605? keeps its time but gives stop type 0. 丁 is where segment G1 ends and G2 begins, so
        // its single 615 is split into the arrival at E4 and the departure at F4. The first stop
        // has no arrival and the last no departure.
        QCOMPARE(stops_of(f.master(ids[0])), QStringList({"E1 -/06:00:00 1", "E2 06:05:00/06:05:00 0",
                                                          "E3 06:10:00/06:10:00 1", "E4 06:15:00/- 1",
                                                          "F4 -/06:15:00 1", "F5 06:20:00/- 1"}));
        // A column without anything is a train of the default type without stops.
        QVERIFY(stops_of(f.master(ids[3])).isEmpty());
        QCOMPARE(text(f.master(ids[3]), "train_type_id"), QStringLiteral("T1"));
        QCOMPARE(diagrams_of(f.master(ids[3])), QStringList({"D1"}));
        // The grid was laid out again with the new columns in front of the blanks.
        QCOMPARE(f.model->train_ids->to_string_list().mid(0, 4), ids);
    }

    // Which stops a train gets when it does not run the whole route. 丁 stands in both segments, as
    // E4 and as F4, and the one row of the file has to be given to the right one or to both.
    void stops_on_segments() {
        Fixture f;
        f.run(QStringLiteral("列車番号,B,C,E\r\n甲,700,,1000\r\n乙,705,,1010\r\n丁,,800,1020\r\n戊,,810,\r\n"));
        const QStringList ids = f.added();
        // B ends at 乙 with the single time 705, which fills both the arrival and the departure
        // there, although it is the last stop.
        QCOMPARE(stops_of(f.master(ids[0])), QStringList({"E1 -/07:00:00 1", "E2 07:05:00/07:05:00 1"}));
        // Starting at the junction keeps only the stop of the segment it runs on.
        QCOMPARE(stops_of(f.master(ids[1])), QStringList({"F4 -/08:00:00 1", "F5 08:10:00/- 1"}));
        // The junction's copy, alone on the next segment, is dropped.
        QCOMPARE(stops_of(f.master(ids[2])),
                 QStringList({"E1 -/10:00:00 1", "E2 10:10:00/10:10:00 1", "E4 10:20:00/- 1"}));
    }

    void repeated_station_rows() {
        Fixture f;
        // Of two rows for one station without marks, the first is the arrival and the second the
        // departure: P has 710 and then 712 at 丙, which gives 07:10:00/07:12:00 in a single stop.
        f.run(QStringLiteral("列車番号,P,Q\r\n甲,700,800\r\n丙,710,810\r\n丙,712,810\r\n丁,720,820\r\n"));
        QStringList ids = f.added();
        QCOMPARE(stops_of(f.master(ids[0])),
                 QStringList({"E1 -/07:00:00 1", "E3 07:10:00/07:12:00 1", "E4 07:20:00/- 1"}));
        // The second row repeats the first: it is the arrival again.
        QCOMPARE(stops_of(f.master(ids[1])),
                 QStringList({"E1 -/08:00:00 1", "E3 08:10:00/08:10:00 1", "E4 08:20:00/- 1"}));
        // Three rows of one station give it no time.
        f.run(QStringLiteral("列車番号,P\r\n甲,700\r\n丙,710\r\n丙,712\r\n丙,714\r\n丁,720\r\n"));
        // run() has taken a new snapshot, so added() now answers for the second file alone and the
        // earlier ids have to be replaced.
        ids = f.added();
        QCOMPARE(stops_of(f.master(ids[0])), QStringList({"E1 -/07:00:00 1", "E4 07:20:00/- 1"}));
    }

    // Times without a day are put in order twice: along the stops of one train, and from one
    // column to the next.
    void after_midnight() {
        Fixture f;
        // The last two digits are minutes, so 5 is 00:05 and 10 is 00:10. M2 goes from 23:50 to
        // 00:05, which becomes 24:05. M3 starts at 00:10 right of a train from 23:50 and is moved
        // as a whole to 24:10. M4 starts at 12:00, earlier than M3's 24:10, and still keeps its
        // day.
        f.run(QStringLiteral("列車番号,M1,M2,M3,M4\r\n甲,500,2350,10,1200\r\n乙,510,5,20,1210\r\n"));
        const QStringList ids = f.added();
        QCOMPARE(stops_of(f.master(ids[0])), QStringList({"E1 -/05:00:00 1", "E2 05:10:00/05:10:00 1"}));
        QCOMPARE(stops_of(f.master(ids[1])), QStringList({"E1 -/23:50:00 1", "E2 24:05:00/24:05:00 1"}));
        QCOMPARE(stops_of(f.master(ids[2])), QStringList({"E1 -/24:10:00 1", "E2 24:20:00/24:20:00 1"}));
        QCOMPARE(stops_of(f.master(ids[3])), QStringList({"E1 -/12:00:00 1", "E2 12:10:00/12:10:00 1"}));
    }

    // The export writes times past midnight as 24:00 and later: a file that does so marks
    // its own late trains, and a morning train right of an evening one is not moved a day.
    void times_past_midnight_written_as_such() {
        Fixture f;
        const Value none;
        // The late train is added first and so takes the left column. The early one then stands
        // right of a 23:50 departure, which is the layout where a file without hours of 24 and
        // more can have its next train moved a day.
        add_train(*f.p, "late", "201", {"D1"}, make_array({stop("G1", "E1", none, "23:50:00"),
                                                         stop("G1", "E2", "24:05:00", "24:05:00")}));
        add_train(*f.p, "early", "1", {"D1"}, make_array({stop("G1", "E1", none, "05:00:00"),
                                                        stop("G1", "E2", "05:05:00", "05:05:00")}));
        f.show();
        ImportOptions in;
        // With the old trains deleted, the table holds just what came out of the file, so the ids
        // can be read by position.
        in.delete_existing = true;
        QCOMPARE(f.run(build_export(*f.model, ExportOptions()), in).outcome, Outcome::Planned);
        const QStringList ids = saved_ids(*f.p, "D1");
        QCOMPARE(ids.size(), 2);
        QCOMPARE(stops_of(f.master(ids[0])), QStringList({"E1 -/23:50:00 1", "E2 24:05:00/24:05:00 1"}));
        QCOMPARE(stops_of(f.master(ids[1])), QStringList({"E1 -/05:00:00 1", "E2 05:05:00/05:05:00 1"}));
    }

    void arrival_departure_column() {
        Fixture f;
        // The second column has a blank header and holds 発 or 着, so it says which time a row gives
        // and is not a train: one train comes out. At 丙 the marks give 05:40 as arrival and 05:42
        // as departure, and the 0600 row with the unknown mark x changes neither.
        f.run(QStringLiteral("列車番号,,101\r\n甲,発,0530\r\n丙,着,0540\r\n丙,発,0542\r\n丙,x,0600\r\n丁,着,0550\r\n"));
        QStringList ids = f.added();
        QCOMPARE(ids.size(), 1);
        QCOMPARE(stops_of(f.master(ids[0])),
                 QStringList({"E1 -/05:30:00 1", "E3 05:40:00/05:42:00 1", "E4 05:50:00/- 1"}));
        // Without header rows the second column is the first train's.
        f.run(QStringLiteral("甲,発,0530\r\n乙,,0540\r\n"));
        ids = f.added();
        QCOMPARE(ids.size(), 2);
        QVERIFY(stops_of(f.master(ids[0])).isEmpty());
        QCOMPARE(stops_of(f.master(ids[1])), QStringList({"E1 -/05:30:00 1", "E2 05:40:00/05:40:00 1"}));
    }

    // Exported without the column, with the first train blank in every header row: its
    // times in the second cell are the first train's, not marks.
    void first_train_blank_in_every_header_row() {
        Fixture f;
        add_train(*f.p, "a", "", {"D1"}, make_array({stop("G1", "E1", Value(), "05:00:00"),
                                                    stop("G1", "E2", "05:05:00", "05:05:00")}));
        add_train(*f.p, "b", "102", {"D1"}, make_array({stop("G1", "E1", Value(), "06:00:00"),
                                                      stop("G1", "E2", "06:05:00", "06:05:00")}));
        f.show();
        ExportOptions out;
        // With these rows switched off, the train number is the one header row left. The first
        // train has no number, so the second cell is blank in all headers, just as it would be
        // above a column of marks.
        out.operation_day = out.operation_number = out.car_count = out.train_type = out.named_number = false;
        out.destination = out.subsequent = out.note = false;
        const QByteArray bytes = build_export(*f.model, out);
        // Makes sure that the export really has the doubtful form before it is imported. If the
        // export wrote something else, the rest of the test would pass without testing the case.
        QVERIFY(bytes.contains("列車番号,,102\r\n甲 [発],05:00,06:00\r\n"));
        ImportOptions in;
        in.delete_existing = true;
        QCOMPARE(f.run(bytes, in).outcome, Outcome::Planned);
        const QStringList ids = saved_ids(*f.p, "D1");
        QCOMPARE(ids.size(), 2);
        // Had the second cell been taken for marks, the train from 05:00 would be missing and 102
        // would be the only one.
        QCOMPARE(stops_of(f.master(ids[0])), QStringList({"E1 -/05:00:00 1", "E2 05:05:00/05:05:00 1"}));
        QCOMPARE(f.number(ids[1]), QStringLiteral("102"));
        QCOMPARE(stops_of(f.master(ids[1])), QStringList({"E1 -/06:00:00 1", "E2 06:05:00/06:05:00 1"}));
    }

    // A blank typed after a station's name is written into the label, and every cell is
    // trimmed: the name is compared trimmed too.
    void station_name_with_trailing_blank() {
        Fixture f;
        // U+3000 is the full-width space, so trimming the plain ASCII blank alone is not enough.
        // If the row did not match its station, the stop at E2 would be missing from the result
        // below.
        f.p->station("S2")->set("station_name", QStringLiteral("乙\u3000"));
        add_train(*f.p, "a", "101", {"D1"}, make_array({stop("G1", "E1", Value(), "05:00:00"),
                                                      stop("G1", "E2", "05:05:00", "05:05:00"),
                                                      stop("G1", "E4", "05:10:00", Value())}));
        f.show();
        ImportOptions in;
        in.delete_existing = true;
        QCOMPARE(f.run(build_export(*f.model, ExportOptions()), in).outcome, Outcome::Planned);
        const QStringList ids = saved_ids(*f.p, "D1");
        QCOMPARE(ids.size(), 1);
        QCOMPARE(stops_of(f.master(ids[0])),
                 QStringList({"E1 -/05:00:00 1", "E2 05:05:00/05:05:00 1", "E4 05:10:00/- 1"}));
    }

    // Numbers, type names and operation numbers typed with a blank after them come back
    // trimmed from the file; they are compared trimmed, so a re-import finds them again.
    void names_with_trailing_blanks_found_again() {
        // One pass over the names that are looked up in the project: train type, operation number,
        // train number in another diagram, number of a linked train, and number of a duplicate.
        // The trailing blanks are a mix of plain and full-width ones.
        Fixture f;
        object_or_null(f.p->train_types, "T1")->set("train_type_short_name", QStringLiteral("普 "));
        object_or_null(object_or_null(f.p->diagram("D1"), "operations"), "op1")
            ->set("operation_number", QStringLiteral("A01\u3000"));
        // Runs in D1 and D2. The import with deletion takes it out of D1 only, so the saved number
        // in D2 keeps its blank and has to match the trimmed 101 from the file.
        add_train(*f.p, "a", QStringLiteral("101\u3000"), {"D1", "D2"},
                  make_array({stop("G1", "E1", Value(), "05:00:00"), stop("G1", "E2", "05:05:00", "05:05:00")}));
        add_train(*f.p, "b", QStringLiteral("102 "), {"D1"},
                  make_array({stop("G1", "E1", Value(), "06:00:00"), stop("G1", "E2", "06:05:00", "06:05:00")}));
        record(*f.p, "D1", "a")->set("operations", make_array({make_object({{"operation_id", "op1"},
                                                                            {"formation_is_reversed", false}})}));
        // An inbound train is outside the shown table, so it survives the deletion with its id.
        // The link read from the file must find it by the number 201.
        add_train(*f.p, "back", QStringLiteral("201 "), {"D1"}, make_array({stop("G1", "E2", Value(), "07:00:00"),
                                                                          stop("G1", "E1", "07:05:00", Value())}),
                  "T1", "inbound");
        record(*f.p, "D1", "a")->set("subsequent_trains", make_array({make_train_link("R", "inbound", "back")}));
        // The links and operations above were written straight into the records, so the look-ups
        // derived from them are rebuilt by hand before the model and the import use the project.
        f.p->update_subsequent_reverse_lookup();
        f.p->_build_operation_train_lookup();
        f.show();
        const QByteArray bytes = build_export(*f.model, ExportOptions());
        ImportOptions in;
        in.delete_existing = true;
        QCOMPARE(f.run(bytes, in).outcome, Outcome::Planned);
        // 休日 still holds its 101: the train is not put there a second time.
        QCOMPARE(saved_ids(*f.p, "D2"), QStringList({"a"}));
        const QStringList ids = saved_ids(*f.p, "D1");
        QCOMPARE(ids.size(), 2);
        QCOMPARE(text(f.master(ids[0]), "train_type_id"), QStringLiteral("T1"));
        // Still two types and, below, one operation: a failed match would show up as a newly made
        // entry next to the old one.
        QCOMPARE(f.p->train_types->size(), 2);
        QCOMPARE(operation_id_of(items(record(*f.p, "D1", ids[0]), "operations")[0]), QStringLiteral("op1"));
        QCOMPARE(object_or_null(f.p->diagram("D1"), "operations")->size(), 1);
        const Array& links = items(record(*f.p, "D1", ids[0]), "subsequent_trains");
        QCOMPARE(links.size(), 1u);
        QCOMPARE(text(links[0].as_object(), "train_id"), QStringLiteral("back"));
        // A column numbered like a saved train is left out.
        ImportOptions skip;
        skip.skip_duplicate_number = true;
        add_train(*f.p, "c", QStringLiteral("103 "), {"D1"});
        // Train c went into the project behind the model's back, so the table is built anew before
        // the next import.
        f.show();
        // A file with nothing but the number row is enough for a plan: its columns become trains
        // without stops. 103 matches the saved number with its blank and is left out.
        QCOMPARE(f.run(QStringLiteral("列車番号,103,104\r\n"), skip).outcome, Outcome::Planned);
        QCOMPARE(f.added().size(), 1);
        QCOMPARE(f.number(f.added()[0]), QStringLiteral("104"));
    }

    void labels_and_keywords() {
        Fixture f;
        // A station whose name begins with a keyword is still read as that header row.
        f.p->station("S2")->set("station_name", QStringLiteral("両数駅"));
        // Text in brackets after a name is ignored, full-width or not, while [着] at the end marks
        // an arrival, hence E3 with no departure. 両数駅,8 sets the car count to 8 and gives no stop
        // at E2, and 新宿, which is no station of this route, is passed over.
        f.run(QStringLiteral("列車番号,K\r\n甲（始発）,700\r\n両数駅,8\r\n新宿,705\r\n丙 (仮) [着],710\r\n"));
        const QStringList ids = f.added();
        QCOMPARE(record(*f.p, "D1", ids[0])->get("car_count"), Value(8));
        QCOMPARE(stops_of(f.master(ids[0])), QStringList({"E1 -/07:00:00 1", "E3 07:10:00/- 1"}));
    }

    void train_types() {
        Fixture f;
        // A blank type gives the default T1, and 普 finds T1 by its short name. 快速 is unknown and
        // has to be made.
        f.run(QStringLiteral("列車番号,1,2,3,4\r\n種別・愛称,,快速,普,快速\r\n"));
        const QStringList ids = f.added();
        QCOMPARE(text(f.master(ids[0]), "train_type_id"), QStringLiteral("T1"));
        QCOMPARE(text(f.master(ids[2]), "train_type_id"), QStringLiteral("T1"));
        const QString made = text(f.master(ids[1]), "train_type_id");
        QCOMPARE(text(f.master(ids[3]), "train_type_id"), made);  // created once, found by the later column
        ObjectRef type = object_or_null(f.p->train_types, made);
        // The new type gets a generated id of 12 characters. The keys are compared as a list, so
        // their order counts as well as their names.
        QCOMPARE(made.size(), 12);
        QCOMPARE(type->keys(), QStringList({"train_type_id", "train_type_name", "train_type_short_name", "train_name",
                                            "is_in_service", "main_color", "background_color", "line_weight",
                                            "line_style"}));
        QCOMPARE(text(type, "train_type_name"), QStringLiteral("快速"));
        // A type made by the import goes to the end of the order and leaves the existing ones in
        // place.
        QCOMPARE(f.p->train_types_order->to_string_list(), QStringList({"T1", "T2", made}));
    }

    void default_type_data() {
        QTest::addColumn<int>("variant");
        QTest::newRow("各停 stands in") << 0;
        QTest::newRow("none: 普通 made once") << 1;
    }
    // How the type is found for a column that names none: a type that matches by one of its names
    // is used, and without any type in the project one is made.
    void default_type() {
        QFETCH(int, variant);
        Fixture f;
        if (variant == 0) {
            ObjectRef t1 = object_or_null(f.p->train_types, "T1");
            // 各停 is left in train_name alone, so the match has to look at that field too and not
            // just at the type's name and short name.
            t1->set("train_type_name", QStringLiteral("各駅"));
            t1->set("train_type_short_name", QString());
            t1->set("train_name", QStringLiteral("各停"));
        } else {
            // The types and their order are two containers that describe the same set, so they are
            // emptied together.
            f.p->train_types->clear();
            f.p->train_types_order->clear();
        }
        f.run(QStringLiteral("列車番号,1,2\r\n"));
        const QStringList ids = f.added();
        const QString type = text(f.master(ids[0]), "train_type_id");
        // Both trains share the type. In the second variant the first column makes it and the next
        // one has to find it again, which the count of one confirms.
        QCOMPARE(text(f.master(ids[1]), "train_type_id"), type);
        if (variant == 0) {
            QCOMPARE(type, QStringLiteral("T1"));
        } else {
            QCOMPARE(f.p->train_types->size(), 1);
            QCOMPARE(text(object_or_null(f.p->train_types, type), "train_type_name"), QStringLiteral("普通"));
        }
    }

    // Into which diagrams a column goes. The shown D1 is always among them, the letters of the 運転日
    // row add others, and a diagram that already holds the train's number is left out.
    void running_days() {
        Fixture f;
        add_train(*f.p, "old900", "900", {"D2"});
        add_train(*f.p, "old904", "904", {"D1"});
        // 休 stands for D2 and 特 for D3, 平 for the shown D1, and 毎日 in brackets for all three. X
        // says nothing, so that train stays in D1 alone. The last column has a running day but no
        // number.
        f.run(QStringLiteral("列車番号,900,901,902,903,950,904,950,\r\n"
                             "運転日,休特,休特,X,(毎日),休,平休,休,休\r\n"));
        const QStringList ids = f.added();
        QCOMPARE(ids.size(), 8);
        QCOMPARE(diagrams_of(f.master(ids[0])), QStringList({"D1", "D3"}));  // 休日 holds a 900
        QCOMPARE(diagrams_of(f.master(ids[1])), QStringList({"D1", "D2", "D3"}));
        QCOMPARE(diagrams_of(f.master(ids[2])), QStringList({"D1"}));
        QCOMPARE(diagrams_of(f.master(ids[3])), QStringList({"D1", "D2", "D3"}));
        QCOMPARE(diagrams_of(f.master(ids[4])), QStringList({"D1", "D2"}));
        // The shown diagram is never left out for the number.
        QCOMPARE(diagrams_of(f.master(ids[5])), QStringList({"D1", "D2"}));
        // The number planned three columns before keeps this one out of 休日.
        QCOMPARE(diagrams_of(f.master(ids[6])), QStringList({"D1"}));
        // A train without a number is never checked.
        QCOMPARE(diagrams_of(f.master(ids[7])), QStringList({"D1", "D2"}));
        // The list on the master train and the records have to agree: 901 has a record in D2, and
        // 900, which was kept out, has none.
        QVERIFY(record(*f.p, "D2", ids[1]));
        QVERIFY(!record(*f.p, "D2", ids[0]));
        QVERIFY(saved_ids(*f.p, "D2").contains(ids[4]));
    }

    void operations() {
        Fixture f;
        // A cell can name several operations joined by +, with blanks around each of them ignored.
        // A01 exists in D1 as op1, while 12 and 13 are made on first use and found again by the
        // later columns, which gives three in all.
        f.run(QStringLiteral("列車番号,1,2,3\r\n運転日,,,休\r\n運用番号,12+13, 13 ,A01 + 12\r\n"));
        const QStringList ids = f.added();
        ObjectRef d1 = f.p->diagram("D1");
        ObjectRef ops = object_or_null(d1, "operations");
        QCOMPARE(ops->size(), 3);
        // Operation ids belong to one diagram, so each link is resolved in the operations of the
        // diagram its record was read from.
        auto numbers_of = [&](const QString& diagram, const QString& id) {
            QStringList out;
            ObjectRef dops = object_or_null(f.p->diagram(diagram), "operations");
            for (const Value& l : items(record(*f.p, diagram, id), "operations"))
                out << text(object_or_null(dops, operation_id_of(l)), "operation_number");
            return out;
        };
        QCOMPARE(numbers_of("D1", ids[0]), QStringList({"12", "13"}));
        QCOMPARE(numbers_of("D1", ids[1]), QStringList({"13"}));
        QCOMPARE(numbers_of("D1", ids[2]), QStringList({"A01", "12"}));
        QCOMPARE(numbers_of("D2", ids[2]), QStringList({"A01", "12"}));
        QCOMPARE(operation_id_of(items(record(*f.p, "D1", ids[2]), "operations")[0]), QStringLiteral("op1"));
        const QStringList groups = items(d1, "operation_groups_order").to_string_list();
        QCOMPARE(groups.size(), 1);
        ObjectRef group = object_or_null(object_or_null(d1, "operation_groups"), groups[0]);
        QCOMPARE(text(group, "operation_group_name"), QStringLiteral("インポートされた運用"));
        // Only the newly made 12 and 13 are put into the group for imported operations. A01 was
        // there before and is not moved into it.
        QCOMPARE(items(group, "operations").size(), 2u);
        // 休日 has no A01: it gets its own, in its own group.
        QCOMPARE(object_or_null(f.p->diagram("D2"), "operations")->size(), 2);
        // The look-up knows the new links.
        QCOMPARE(items(object_or_null(f.p->operation_train_lookup, "D1"), operation_id_of(
                     items(record(*f.p, "D1", ids[1]), "operations")[0])).size(), 2u);
        // A second import finds the group and the operations.
        f.run(QStringLiteral("列車番号,4\r\n運用,13+14\r\n"));
        // Of 13+14 only 14 is new, so the counts go from three to four and from two to three. ops
        // and group were fetched before this run, so the import has to extend these same objects
        // and not replace them.
        QCOMPARE(ops->size(), 4);
        QCOMPARE(items(d1, "operation_groups_order").size(), 1u);
        QCOMPARE(items(group, "operations").size(), 3u);
    }

    // Links are given by train number, and several trains may carry the same one. The right one is
    // chosen by time.
    void subsequent_trains() {
        Fixture f;
        // S reaches 乙 at 7:10. Of the three trains numbered N, the one from 6:50 has already left,
        // and 7:20 comes before 7:30, so the second N is taken. ZZ matches no train and is dropped
        // without stopping the rest of the cell.
        f.run(QStringLiteral("列車番号,S,N,N,N,T\r\n"
                             "甲,700,650,720,730,\r\n乙,710,655,725,735,\r\n"
                             "連続する列車,N ZZ N,,,,N\r\n"));
        const QStringList ids = f.added();
        ArrayRef links = record(*f.p, "D1", ids[0])->get("subsequent_trains").as_array();
        QCOMPARE(links->size(), 2u);
        QCOMPARE(text((*links)[0].as_object(), "train_id"), ids[2]);
        QCOMPARE(text((*links)[1].as_object(), "train_id"), ids[2]);
        QCOMPARE(text((*links)[0].as_object(), "route_id"), QStringLiteral("R"));
        // Naming N twice gives two links on S but a single entry for S on the other side, as the
        // reverse look-up lists each preceding train once.
        QCOMPARE(items(f.master(ids[2]), "_preceding_trains").size(), 1u);
        // A train without a timed stop links nothing.
        QVERIFY(items(record(*f.p, "D1", ids[4]), "subsequent_trains").empty());
    }

    // Deleting works on the shown table and not on the route: a train that also runs elsewhere
    // loses D1 alone, and a train with no other diagram is removed altogether, together with what
    // others know of it.
    void deletion() {
        Fixture f;
        add_train(*f.p, "both", "B1", {"D1", "D2"});
        add_train(*f.p, "only", "O1", {"D1"});
        add_train(*f.p, "next", "X1", {"D2"});
        record(*f.p, "D1", "only")->set("subsequent_trains", make_array({make_train_link("R", "outbound", "next")}));
        f.p->update_subsequent_reverse_lookup();
        f.show();
        // Confirms that the reverse link is there beforehand; otherwise the check that it is gone
        // afterwards would prove nothing.
        QCOMPARE(items(f.master("next"), "_preceding_trains").size(), 1u);
        // The table shows two trains, both and only, and the rest of its columns are blanks. After
        // the import one train stands in front of the same number of blanks.
        const qsizetype blanks = f.model->train_ids->size() - 2;
        ImportOptions options;
        options.delete_existing = true;
        f.run(QStringLiteral("列車番号,N1\r\n"), options);
        QCOMPARE(saved_ids(*f.p, "D1"), f.added());
        QCOMPARE(f.added().size(), 1);
        QVERIFY(f.master("both"));
        QCOMPARE(diagrams_of(f.master("both")), QStringList({"D2"}));
        QVERIFY(record(*f.p, "D2", "both"));
        QVERIFY(!f.master("only"));
        QVERIFY(items(f.master("next"), "_preceding_trains").empty());
        QCOMPARE(f.model->train_ids->size(), blanks + 1);
    }

    // The duplicate check compares with the trains already saved in the table and not with other
    // columns of the file: 101 is left out, while 102 comes in twice.
    void duplicate_numbers_skipped() {
        Fixture f;
        add_train(*f.p, "old", "101", {"D1"});
        ImportOptions options;
        options.skip_duplicate_number = true;
        f.run(QStringLiteral("列車番号,101,102,102\r\n"), options);
        const QStringList ids = f.added();
        QCOMPARE(ids.size(), 2);
        QCOMPARE(f.number(ids[0]), QStringLiteral("102"));
        QCOMPARE(f.number(ids[1]), QStringLiteral("102"));
    }

    void new_ids_are_free() {
        Fixture f;
        f.show();
        // An id of 16 equal letters, which the generator below produces on its first try. The
        // train runs in D2 alone, so a check against the shown table D1 would miss the clash.
        const QString taken(16, QLatin1Char('a'));
        add_train(*f.p, taken, "Z", {"D2"});
        int calls = 0;
        // The first id drawn is taken in the route; the second is free.
        set_random_index_generator([&](int bound) {
            // Draws 0 to 15 return index 0 and spell the taken id, draws 16 to 31 return index 1
            // and spell 16 times b. From then on the modulo keeps the index below the bound for
            // whatever else is drawn.
            const int i = calls++;
            return i < 16 ? 0 : i < 32 ? 1 : i % bound;
        });
        f.run(QStringLiteral("列車番号,1\r\n"));
        QCOMPARE(f.added(), QStringList({QString(16, QLatin1Char('b'))}));
        // The train that held the id first is still the one with number Z and has not been
        // overwritten.
        QCOMPARE(f.number(taken), QStringLiteral("Z"));
    }

    void export_then_import_with_deletion() {
        Fixture f;
        // Calls at all parts of the route. The stop at E2 has type 0, a pass, and its time is the
        // one thing this round trip is meant to lose.
        add_train(*f.p, "tr1", "101", {"D1"},
                  make_array({stop("G1", "E1", Value(), "05:30:00"), stop("G1", "E2", "05:41:30", "05:41:30", 0),
                              stop("G1", "E3", "05:50:00", "05:51:30"), stop("G1", "E4", "05:55:00", Value()),
                              stop("G2", "F4", Value(), "05:56:00"), stop("G2", "F5", "06:01:00", Value())}));
        // Starts at 25:10:30, so the hours past 24 and the seconds both have to survive the file.
        add_train(*f.p, "tr2", "102", {"D1"},
                  make_array({stop("G1", "E1", Value(), "25:10:30"), stop("G1", "E2", "25:20:00", "25:20:00")}), "T2");
        f.master("tr2")->set("named_train_number", 7);
        record(*f.p, "D1", "tr1")->set("subsequent_trains", make_array({make_train_link("R", "outbound", "tr2")}));
        f.show();
        ExportOptions out;
        out.show_seconds = true;
        out.split_station = true;
        const QByteArray bytes = build_export(*f.model, out);
        ImportOptions in;
        in.delete_existing = true;
        QCOMPARE(f.run(bytes, in).outcome, Outcome::Planned);
        const QStringList ids = saved_ids(*f.p, "D1");
        QCOMPARE(ids.size(), 2);
        // The trains are new objects with new ids, even though they carry the old numbers. The
        // link checked further down must therefore lead to the new id of 102.
        QVERIFY(!ids.contains("tr1") && !ids.contains("tr2"));
        QCOMPARE(f.number(ids[0]), QStringLiteral("101"));
        QCOMPARE(f.number(ids[1]), QStringLiteral("102"));
        // The pass time is lost, with the stop that held only it.
        QCOMPARE(stops_of(f.master(ids[0])), QStringList({"E1 -/05:30:00 1", "E3 05:50:00/05:51:30 1",
                                                          "E4 05:55:00/- 1", "F4 -/05:56:00 1", "F5 06:01:00/- 1"}));
        QCOMPARE(stops_of(f.master(ids[1])), QStringList({"E1 -/25:10:30 1", "E2 25:20:00/25:20:00 1"}));
        QCOMPARE(text(f.master(ids[1]), "train_type_id"), QStringLiteral("T2"));
        QCOMPARE(f.master(ids[1])->get("named_train_number"), Value(7));
        // The destination that comes back is 乙, the station of the last stop of tr2.
        QCOMPARE(text(record(*f.p, "D1", ids[1]), "destination"), QStringLiteral("乙"));
        ArrayRef links = record(*f.p, "D1", ids[0])->get("subsequent_trains").as_array();
        QCOMPARE(links->size(), 1u);
        QCOMPARE(text((*links)[0].as_object(), "train_id"), ids[1]);
        // Exported again, the file differs only in the lost pass time.
        QList<QStringList> again = read_csv(decode_csv_bytes(build_export(*f.model, out), CsvEncoding::Utf8));
        QList<QStringList> first = read_csv(decode_csv_bytes(bytes, CsvEncoding::Utf8));
        // Column 0 is the label, column 1 the arrival and departure marks, column 2 train 101. The
        // pass time stands there behind a bar, which the import does not read as a time. value()
        // gives an empty row if the file is shorter, so this check fails before the line below
        // touches the row.
        QCOMPARE(first.value(8), QStringList({"乙", "", "|05:41:30", "25:20:00"}));
        first[8][2].clear();
        QCOMPARE(again, first);
    }

    void round_trip_keeps_every_time_data() {
        QTest::addColumn<bool>("split_station");
        QTest::addColumn<bool>("junction_shows_arrivals");
        QTest::newRow("plain") << false << false;
        QTest::newRow("arrival/departure column") << true << false;
        QTest::newRow("junction shows arrivals") << false << true;
    }
    // Every train of a table comes back with every time it had, pass and operational-stop
    // times aside: through trains, trains ending or starting at the junction 丁, after
    // midnight, and deadheads timed only at stations of their own in each segment.
    void round_trip_keeps_every_time() {
        // Two settings change how the same times are laid out in the file: marks in a column of
        // their own, and a separate arrival at the junction. The same trains have to come back
        // from each layout.
        QFETCH(bool, split_station);
        QFETCH(bool, junction_shows_arrivals);
        Fixture f;
        f.p->station("S4")->set("show_arrival_time", junction_shows_arrivals);
        const Value none;
        auto out = [&](const QString& id, const QString& number, ArrayRef stops, const char* type = "T1") {
            add_train(*f.p, id, number, {"D1"}, stops, Value(type));
        };
        auto in = [&](const QString& id, const QString& number, ArrayRef stops, const char* type = "T1") {
            add_train(*f.p, id, number, {"D1"}, stops, Value(type), QStringLiteral("inbound"));
        };
        // Has one stop of type 1 in each segment, E1 in the first and F5 in the second, with
        // passes in between. Rules that drop a lone junction copy must not drop these lone stops.
        out("o1", "回1", make_array({stop("G1", "E1", none, "04:31:00"), stop("G1", "E2", none, "04:35:00", 0),
                                     stop("G1", "E3", none, "04:40:00", 0), stop("G2", "F4", none, "04:45:00", 0),
                                     stop("G2", "F5", "04:50:15", none)}), "T2");
        out("o2", "1", make_array({stop("G1", "E1", none, "05:00:00"), stop("G1", "E2", none, "05:05:30"),
                                   stop("G1", "E3", "05:10:00", "05:11:00"), stop("G1", "E4", "05:15:00", none),
                                   stop("G2", "F4", none, "05:16:00"), stop("G2", "F5", "05:20:45", none)}));
        out("o3", "3", make_array({stop("G1", "E1", none, "06:00:00"), stop("G1", "E3", "06:10:00", "06:11:00"),
                                   stop("G1", "E4", "06:15:00", none)}));
        out("o4", "5", make_array({stop("G2", "F4", none, "07:00:00"), stop("G2", "F5", "07:05:00", none)}));
        // Type -1 is the operational stop, whose time is not expected back any more than that of a
        // pass. The times around it still have to return.
        out("o5", "7", make_array({stop("G1", "E1", none, "08:00:00"), stop("G1", "E2", none, "08:03:00", -1),
                                   stop("G1", "E3", none, "08:06:00", 0), stop("G1", "E4", "08:10:00", none),
                                   stop("G2", "F4", none, "08:11:00"), stop("G2", "F5", "08:15:00", none)}));
        out("o6", "回9", make_array({stop("G1", "E2", none, "09:00:00"), stop("G1", "E3", none, "09:10:00", 0),
                                     stop("G2", "F4", none, "09:20:00", 0), stop("G2", "F5", "09:30:00", none)}), "T2");
        // Passes midnight before the junction and is written with hours from 24 on. Its last time,
        // 25:20, is more than an hour after the departure before it.
        out("o7", "11", make_array({stop("G1", "E1", none, "23:55:00"), stop("G1", "E2", none, "24:02:15"),
                                    stop("G1", "E4", "24:10:00", none), stop("G2", "F4", none, "24:11:00"),
                                    stop("G2", "F5", "25:20:00", none)}));
        in("i1", "2", make_array({stop("G2", "F5", none, "10:00:00"), stop("G2", "F4", "10:05:00", none),
                                  stop("G1", "E4", none, "10:06:00"), stop("G1", "E3", "10:10:00", "10:11:00"),
                                  stop("G1", "E2", none, "10:15:00"), stop("G1", "E1", "10:20:00", none)}));
        in("i2", "回4", make_array({stop("G2", "F5", none, "11:00:00"), stop("G1", "E4", none, "11:05:00", 0),
                                    stop("G1", "E2", none, "11:10:00", 0), stop("G1", "E1", "11:15:00", none)}), "T2");
        in("i3", "6", make_array({stop("G2", "F5", none, "12:00:00"), stop("G2", "F4", "12:05:00", none)}));
        in("i4", "8", make_array({stop("G1", "E4", none, "13:00:00"), stop("G1", "E1", "13:20:00", none)}));

        // "segment entry arrival departure" of the stops whose times a file carries.
        auto timed = [](const ObjectRef& master) {
            QMap<QString, std::pair<Value, Value>> out;
            for (const Value& sv : items(master, "stops")) {
                ObjectRef s = sv.as_object();
                // Leaves out passes and operational stops as well as stops without any time, on
                // the old and the new train alike. The result is a map by segment and entry, so a
                // stop that comes back in the wrong segment counts as missing.
                if (integer(s, "stop_type", 1) == 1 &&
                    (s->get("arrival_time").truthy() || s->get("departure_time").truthy()))
                    out.insert(text(s, "segment_id") + QLatin1Char(' ') + text(s, "station_entry_id"),
                               {s->get("arrival_time"), s->get("departure_time")});
            }
            return out;
        };
        // The table is built and imported once per direction in the same project, so the inbound
        // round also runs after the outbound trains have been replaced.
        for (const QString& dir : {QStringLiteral("outbound"), QStringLiteral("inbound")}) {
            f.model = std::make_unique<TimetableModel>(*f.p);
            f.model->update_data("R", "D1", dir);
            const QStringList before = saved_ids(*f.p, "D1", dir);
            ExportOptions options;
            options.show_seconds = true;
            options.split_station = split_station;
            const QByteArray bytes = build_export(*f.model, options);
            // References to the old master trains, taken before the import. The deletion removes
            // them from the project, so they could not be looked up by id for the comparison
            // afterwards.
            std::vector<ObjectRef> masters;
            for (const QString& id : before)
                masters.push_back(f.p->master_train("R", dir, id));
            ImportOptions import;
            import.delete_existing = true;
            const ImportPlanResult r = plan_import(bytes, import, *f.p, *f.model);
            QCOMPARE(r.outcome, Outcome::Planned);
            apply_import(r.plan, *f.p, *f.model);
            const QStringList after = saved_ids(*f.p, "D1", dir);
            QCOMPARE(after.size(), before.size());
            // Old and new trains are paired by position, which also requires the import to keep
            // the column order.
            for (qsizetype i = 0; i < after.size(); ++i) {
                const ObjectRef was = masters[static_cast<std::size_t>(i)];
                const ObjectRef now = f.p->master_train("R", dir, after[i]);
                const QString number = text(was, "train_number");
                QCOMPARE(text(now, "train_number"), number);
                QCOMPARE(text(now, "train_type_id"), text(was, "train_type_id"));
                const auto want = timed(was);
                const auto got = timed(now);
                // Compared before the times, so that got.value() in the loop always finds its key
                // and never returns an empty pair. The message names the train and the stops that
                // did come back.
                QVERIFY2(got.keys() == want.keys(), qPrintable(number + QStringLiteral(": ") + got.keys().join(", ")));
                for (auto it = want.cbegin(); it != want.cend(); ++it) {
                    // value() returns a copy, and binding it to a const reference keeps that copy
                    // alive for the body of the loop.
                    const auto& [arr, dep] = got.value(it.key());
                    // A missing arrival may come back as a copy of the departure.
                    if (!it->first.is_null())
                        QCOMPARE(arr, it->first);
                    // The departure has to match exactly, a missing one included. Train 1 at E2,
                    // for example, has no arrival and leaves at 05:05:30; it may come back with
                    // 05:05:30 as its arrival, but the departure must not move.
                    QCOMPARE(dep, it->second);
                }
            }
        }
    }

    // The file names the other running days too, while the deletion touches D1 alone. Train 101
    // stays in D2 and D3 under its old id, so the new 101 goes into D1 only and no table gains or
    // loses a number.
    void round_trip_keeps_every_table() {
        Fixture f;
        add_train(*f.p, "a", "101", {"D1", "D2", "D3"});
        add_train(*f.p, "b", "102", {"D1", "D2"});
        add_train(*f.p, "c", "103", {"D1"});
        add_train(*f.p, "d", "104", {"D2"});
        add_train(*f.p, "e", "105", {"D1", "D3"});
        // Sorted, as the trains may change places within a table; what counts is which numbers it
        // holds and how often.
        auto numbers = [&](const QString& diagram) {
            QStringList out;
            for (const QString& id : saved_ids(*f.p, diagram))
                out << f.number(id);
            out.sort();
            return out;
        };
        const QStringList before[] = {numbers("D1"), numbers("D2"), numbers("D3")};
        f.show();
        ImportOptions in;
        in.delete_existing = true;
        QCOMPARE(f.run(build_export(*f.model, ExportOptions()), in).outcome, Outcome::Planned);
        QCOMPARE(numbers("D1"), before[0]);
        QCOMPARE(numbers("D2"), before[1]);
        QCOMPARE(numbers("D3"), before[2]);
    }

    // Which cells count as lost times. The expected text names the first one in file order by its
    // row label, its column in the file and its content.
    void unreadable_times_counted_data() {
        QTest::addColumn<QString>("csv");
        QTest::addColumn<bool>("skip_duplicates");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("first");  // label, column, text
        // A full-width blank is an empty cell and 0610? is a time with a mark, so neither is
        // counted.
        QTest::newRow("blank and readable") << "列車番号,1,2\r\n甲,0600,\u3000\r\n乙,0610?,\r\n" << false << 0 << "";
        // Counted are レ, 04:31:00 AM, ? and 12:60, whose minutes are out of range. The first is in
        // the third column, as the label column is number 1.
        QTest::newRow("a spreadsheet's times and marks")
            << "列車番号,1,2\r\n甲,0600,レ\r\n乙,04:31:00 AM,0610\r\n丙 [着],?,12:60\r\n" << false << 4
            << "甲 3 レ";
        QTest::newRow("the export's pass mark") << "列車番号,1\r\n甲,0600\r\n乙,|06:05\r\n" << false << 1
                                                << "乙 2 |06:05";
        // With a column of marks the first train stands in column 3. The position is that in the
        // file and not the number of the train.
        QTest::newRow("arrival/departure column") << "列車番号,,1\r\n甲,発,x\r\n" << false << 1 << "甲 3 x";
        // A row whose label is no station of the table has no times to lose, whatever its cells
        // hold.
        QTest::newRow("rows of no station") << "列車番号,1\r\n外,レ\r\n甲,0600\r\n" << false << 0 << "";
        // 101 is already in the table and is left out, so its unreadable cell is of no concern.
        QTest::newRow("a skipped column") << "列車番号,101,102\r\n甲,レ,0600\r\n" << true << 0 << "";
    }
    void unreadable_times_counted() {
        QFETCH(QString, csv);
        QFETCH(bool, skip_duplicates);
        QFETCH(int, count);
        QFETCH(QString, first);
        Fixture f;
        add_train(*f.p, "old", "101", {"D1"});
        f.show();
        ImportOptions options;
        options.skip_duplicate_number = skip_duplicates;
        // Plans without applying: the count has to be known from the plan, while there is still a
        // chance to turn back.
        const ImportPlanResult r = plan_import(csv.toUtf8(), options, *f.p, *f.model);
        QCOMPARE(r.outcome, Outcome::Planned);
        const ImportPlan::UnreadableTimes& u = r.plan.unreadable;
        QCOMPARE(u.count, qsizetype(count));
        // The label, column and cell describe the first unreadable time, so they are compared only
        // if there is one.
        if (count > 0)
            QCOMPARE(QStringLiteral("%1 %2 %3").arg(u.label).arg(u.column).arg(u.cell), first);
    }

    void bad_input_changes_nothing_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("encoding");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("message");
        const int utf8 = int(CsvEncoding::Utf8), sjis = int(CsvEncoding::ShiftJis);
        const QByteArray good = QStringLiteral("列車番号,101\r\n甲,0530\r\n乙,0540\r\n").toUtf8();
        QTest::newRow("empty") << QByteArray() << utf8 << int(Outcome::Empty) << QString();
        // The three bytes of the mark are not content, so such a file is empty. Blank lines, in
        // the next row, do have content and end as a file without trains.
        QTest::newRow("only a bom") << QByteArray("\xEF\xBB\xBF") << utf8 << int(Outcome::Empty) << QString();
        QTest::newRow("blank lines") << QByteArray("\r\n\r\n") << utf8 << int(Outcome::NoTrains) << QString();
        QTest::newRow("unknown stations") << QByteArray("x,1\r\n") << utf8 << int(Outcome::NoTrains) << QString();
        // These bytes happen to be Shift_JIS too; the labels then match nothing.
        QTest::newRow("utf-8 read as shift-jis") << QStringLiteral("列車番号,101\r\n甲,0530\r\n").toUtf8() << sjis << int(Outcome::NoTrains) << QString();
        QTest::newRow("shift-jis read as utf-8")
            << QByteArray("\x97\xF1\x8E\xD4\x94\xD4\x8D\x86,101\r\n") << utf8 << int(Outcome::Failed)
            << QStringLiteral("文字コード「UTF-8」として読み込めないバイト列があります");
        // E6 opens a three-byte character in UTF-8 and the file ends after two of them. The
        // complete rows before it must not be imported on their own.
        QTest::newRow("cut-off last character") << good + "\xE6\x9D" << utf8 << int(Outcome::Failed)
                                                << QStringLiteral("文字コード「UTF-8」として読み込めないバイト列があります");
        QTest::newRow("utf-8 bom as shift-jis") << QByteArray("\xEF\xBB\xBF") + "a,1\r\n" << sjis << int(Outcome::Failed)
                                                << QStringLiteral("文字コード「Shift-JIS」として読み込めないバイト列があります");
        // The valid part has three rows, so the quote opens in the fourth. The message names that
        // row and not the one after it, where the file ends.
        QTest::newRow("unterminated quote") << good + "備考,\"open\r\nnext" << utf8 << int(Outcome::Failed)
                                            << QStringLiteral("4行目");
        // 2,000,000 commas after the label make 2,000,001 cells in one row, in a file of about 2
        // MB that is well below the size limit.
        QTest::newRow("too many cells") << QByteArray("列車番号") + QByteArray(2'000'000, ',') << utf8
                                        << int(Outcome::Failed) << QStringLiteral("セルが多すぎます");
        // Refused at the cap, before the rest of the file is split.
        QTest::newRow("too many cells, broken further on")
            << QByteArray("列車番号") + QByteArray(2'000'000, ',') + "\r\n\"open" << utf8 << int(Outcome::Failed)
            << QStringLiteral("セルが多すぎます");
        // One byte more than 16 MiB.
        QTest::newRow("too large") << QByteArray(16 * 1024 * 1024 + 1, 'a') << utf8 << int(Outcome::Failed)
                                   << QStringLiteral("ファイルが大きすぎます");
    }
    void bad_input_changes_nothing() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, encoding);
        QFETCH(int, outcome);
        QFETCH(QString, message);
        Fixture f;
        add_train(*f.p, "tr1", "101", {"D1"});
        f.show();
        // Taken after the table has been built, so that the comparison covers the import and
        // nothing the model may have done before.
        const QByteArray before = f.bytes();
        ImportOptions options;
        options.encoding = CsvEncoding(encoding);
        // With deletion switched on, an import that removed the old trains before it had read the
        // file through would leave the project without 101.
        options.delete_existing = true;
        const ImportPlanResult r = f.run(bytes, options);
        QCOMPARE(int(r.outcome), outcome);
        QVERIFY2(r.message.contains(message), qPrintable(r.message));
        QCOMPARE(f.bytes(), before);
    }

    void dialog() {
        // The route name holds markup on purpose: names come from the user and have to be shown as
        // typed, which is why the label is checked for plain text.
        ImportCsvSettingsDialog dialog(QStringLiteral("<b>本線</b>"), QStringLiteral("平日"), QStringLiteral("下り"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("インポートオプション"));
        // The loop checks the format only on a label with the right text. Without this flag the
        // test would pass if there were no such label.
        bool target_shown = false;
        for (QLabel* label : dialog.findChildren<QLabel*>())
            if (label->text() == QStringLiteral("<b>本線</b> / 平日 下り")) {
                QCOMPARE(label->textFormat(), Qt::PlainText);
                target_shown = true;
            }
        QVERIFY(target_shown);
        QCOMPARE(dialog.combo_encoding->count(), 2);
        QCOMPARE(dialog.encoding(), CsvEncoding::Utf8);
        dialog.combo_encoding->setCurrentIndex(1);
        QCOMPARE(dialog.encoding(), CsvEncoding::ShiftJis);
        QVERIFY(!dialog.chk_delete_existing->isChecked());
        QVERIFY(dialog.chk_skip_duplicate_number->isEnabled());
        // Ticking the deletion disables the duplicate check, and clearing it brings the check
        // back. Both directions are tested, since a one-way connection would leave the box dead.
        dialog.chk_delete_existing->setChecked(true);
        QVERIFY(!dialog.chk_skip_duplicate_number->isEnabled());
        dialog.chk_delete_existing->setChecked(false);
        QVERIFY(dialog.chk_skip_duplicate_number->isEnabled());
    }

    // The refusal has to come before the file is asked for. The window notes each message as title
    // and text, and the counter shows that the file prompt was never reached.
    void flow_refuses_off_screen() {
        Fixture f;
        f.show();
        test::SpyWindow window;
        window.model = f.model.get();
        window.on_screen = false;
        int opens = 0;
        window.prompts.open_file = [&](QWidget*, const QString&, const QString&) {
            ++opens;
            return QString();
        };
        import_timetable_from_csv(&window);
        QCOMPARE(window.asked, QStringList({"警告: インポート先の時刻表が表示されていません"}));
        QCOMPARE(opens, 0);
    }

    void flow_imports_and_marks_modified() {
        QTemporaryDir dir;
        const QString path = dir.filePath("in.csv");
        {
            // The inner block closes the file, which writes out what is still buffered before the
            // import opens it by path.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QStringLiteral("列車番号,501\r\n甲,0530\r\n乙,0540\r\n").toUtf8());
        }
        Fixture f;
        f.show();
        HistoryManager history;
        f.model->set_history_manager(&history);
        // An edit in the first cell gives the history something to undo, which must still be there
        // after the import. It also puts a train in the first column, so the imported one lands in
        // the second.
        QVERIFY(f.model->setData(f.model->index(0, 0), QStringLiteral("1")));
        QVERIFY(history.can_undo());
        QCoreApplication::processEvents();  // the rebuild after the edit
        // Counted after the rebuild, so that the difference below comes from the import alone.
        const int columns = f.model->columnCount();
        test::SpyWindow window;
        window.model = f.model.get();
        window.route_text = QStringLiteral("本線");
        window.diagram_text = QStringLiteral("平日");
        QString caption, filter;
        window.prompts.open_file = [&](QWidget*, const QString& c, const QString& fl) {
            caption = c;
            filter = fl;
            return path;
        };
        QString target;
        // Has to be set up before the call below, because the settings dialog is modal and the
        // call does not return until it has been answered.
        answer_modal<ImportCsvSettingsDialog>([&](ImportCsvSettingsDialog* d) {
            for (QLabel* label : d->findChildren<QLabel*>())
                if (label->text().contains(QStringLiteral(" / ")))
                    target = label->text();
            d->accept();
        });
        const int modified_before = window.modified_count;
        import_timetable_from_csv(&window);
        QCOMPARE(caption, QStringLiteral("時刻表をCSVからインポート"));
        QCOMPARE(filter, QStringLiteral("CSVファイル (*.csv)"));
        QCOMPARE(target, QStringLiteral("本線 / 平日 下り"));
        QCOMPARE(window.asked, QStringList({"情報: CSVインポートが完了しました。"}));
        // One import counts as one modification, however many trains it brings.
        QCOMPARE(window.modified_count, modified_before + 1);
        QCOMPARE(f.model->columnCount(), columns + 1);
        QCOMPARE(f.model->data(f.model->index(0, 1)).toString(), QStringLiteral("501"));
        // The busy indicator is a child of the window and has to be gone once the flow has
        // returned.
        QVERIFY(window.findChildren<QProgressDialog*>().isEmpty());
        QVERIFY(history.can_undo());
    }

    // Only Yes goes on. No and closing the box are separate rows, as a test for No alone would let
    // a closed box start the import.
    void flow_asks_before_times_are_lost_data() {
        QTest::addColumn<int>("answer");
        QTest::newRow("no") << int(QMessageBox::No);
        QTest::newRow("closed") << int(QMessageBox::Escape);
        QTest::newRow("yes") << int(QMessageBox::Yes);
    }
    void flow_asks_before_times_are_lost() {
        QFETCH(int, answer);
        QTemporaryDir dir;
        const QString path = dir.filePath("in.csv");
        {
            // Times as a spreadsheet writes them back.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Three cells cannot be read: both times of 101 and the レ of 102. The first of them is
            // in row 甲, column 2, which the question has to name.
            file.write(QStringLiteral("列車番号,101,102\r\n甲,04:31:00 AM,0600\r\n乙,04:40:00 AM,レ\r\n丙,,0610\r\n").toUtf8());
        }
        Fixture f;
        add_train(*f.p, "tr1", "101", {"D1"}, make_array({stop("G1", "E1", Value(), "04:31:00"),
                                                           stop("G1", "E2", "04:40:00", "04:40:00")}));
        f.show();
        const QByteArray before = f.bytes();
        test::SpyWindow window;
        window.model = f.model.get();
        window.prompts.open_file = [&](QWidget*, const QString&, const QString&) { return path; };
        QStringList asked;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton default_button = QMessageBox::NoButton;
        // Replaces the recording of the window, because the answer must differ by box: the first
        // gets the answer of the row, later ones their own default. If the busy indicator is still
        // up, the answer is Cancel, and the Yes row then fails for want of the closing message.
        window.prompts.message = [&](QWidget*, QMessageBox::Icon, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons b, QMessageBox::StandardButton d) {
            asked << title + QStringLiteral(": ") + text;
            if (asked.size() > 1)
                return d;
            buttons = b;
            default_button = d;
            // No box stands over the busy indicator.
            if (!window.findChildren<QProgressDialog*>().isEmpty())
                return QMessageBox::Cancel;
            return QMessageBox::StandardButton(answer);
        };
        answer_modal<ImportCsvSettingsDialog>([](ImportCsvSettingsDialog* d) {
            d->chk_delete_existing->setChecked(true);
            d->accept();
        });
        import_timetable_from_csv(&window);
        QCOMPARE(asked.value(0), QStringLiteral("警告: 時刻として読み取れないセルが 3 個あります（最初のセル: 「甲」の 2 列目"
                                                "「04:31:00 AM」）。これらのセルを時刻なしとしてインポートを続けますか？"));
        QCOMPARE(buttons, QMessageBox::Yes | QMessageBox::No);
        // The default is No, so pressing Enter without reading does not throw times away.
        QCOMPARE(default_button, QMessageBox::No);
        QVERIFY(window.findChildren<QProgressDialog*>().isEmpty());
        // The deletion was ticked in the dialog, so the unchanged project shows that nothing is
        // deleted before the question has been answered.
        if (answer != QMessageBox::Yes) {
            QCOMPARE(asked.size(), 1);
            QCOMPARE(f.bytes(), before);
            QCOMPARE(window.modified_count, 0);
            return;
        }
        QCOMPARE(asked.value(1), QStringLiteral("情報: CSVインポートが完了しました。"));
        const QStringList ids = saved_ids(*f.p, "D1");
        QCOMPARE(ids.size(), 2);
        // After a Yes the unreadable cells are simply no times: 101 remains as a train without
        // stops in place of the old one, and 102 keeps its stops at E1 and E3 and has none at 乙.
        QVERIFY(stops_of(f.master(ids[0])).isEmpty());
        QCOMPARE(stops_of(f.master(ids[1])), QStringList({"E1 -/06:00:00 1", "E3 06:10:00/- 1"}));
        QCOMPARE(window.modified_count, 1);
    }

    // Each row gives the content of the file and the start of the one box expected for it. Without
    // content no file is written at all, so an empty file is represented by one that holds just a
    // byte order mark.
    void flow_errors_change_nothing_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("box");
        QTest::newRow("missing file") << QByteArray() << QStringLiteral("エラー: CSVインポート中にエラーが発生しました:\n");
        QTest::newRow("empty") << QByteArray("\xEF\xBB\xBF") << QStringLiteral("警告: CSVファイルが空です。");
        QTest::newRow("no trains") << QByteArray("x,1\r\n")
                                   << QStringLiteral("情報: インポートする列車データが見つかりませんでした。");
        // So many commas would also exceed the number of cells. The message about the size shows
        // that the size is checked first.
        QTest::newRow("too large") << QByteArray(16 * 1024 * 1024 + 1, ',')
                                   << QStringLiteral("エラー: CSVインポート中にエラーが発生しました:\nファイルが大きすぎます");
        QTest::newRow("undecodable") << QByteArray("\xFF,1\r\n")
                                     << QStringLiteral("エラー: CSVインポート中にエラーが発生しました:\n"
                                                       "文字コード「UTF-8」として読み込めないバイト列があります");
    }
    void flow_errors_change_nothing() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, box);
        QTemporaryDir dir;
        const QString path = dir.filePath("in.csv");
        if (!bytes.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        Fixture f;
        add_train(*f.p, "tr1", "101", {"D1"});
        f.show();
        HistoryManager history;
        f.model->set_history_manager(&history);
        // Changes the number of the saved train and so fills the history. The rebuild that follows
        // runs before the snapshot is taken, so it cannot be mistaken for a change by the import.
        QVERIFY(f.model->setData(f.model->index(0, 0), QStringLiteral("100")));
        QCoreApplication::processEvents();
        const QByteArray before = f.bytes();
        test::SpyWindow window;
        window.model = f.model.get();
        window.prompts.open_file = [&](QWidget*, const QString&, const QString&) { return path; };
        answer_modal<ImportCsvSettingsDialog>([](ImportCsvSettingsDialog* d) {
            d->chk_delete_existing->setChecked(true);
            d->accept();
        });
        import_timetable_from_csv(&window);
        QCOMPARE(window.asked.size(), 1);
        // Compared by its start, because the text for a missing file goes on with a reason that
        // depends on the system.
        QVERIFY2(window.asked.first().startsWith(box), qPrintable(window.asked.first()));
        QCOMPARE(window.modified_count, 0);
        QCOMPARE(f.bytes(), before);
        // A failed import leaves the history as it was, so the edit made before it can still be
        // undone.
        QVERIFY(history.can_undo());
        QVERIFY(window.findChildren<QProgressDialog*>().isEmpty());
    }
};

// Widgets are used here, so the generated main() creates a QApplication before it runs the slots.
// The moc file is included at the end because the class with Q_OBJECT is defined in this source
// file and not in a header.
QTEST_MAIN(TestImportCsv)
#include "tst_import_csv.moc"
