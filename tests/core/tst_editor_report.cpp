// Which steps an editor's report reaches: through the event's own train, route and diagram,
// and through the records it stores (stops, masters, links), empty ids never matching; and
// the history cleared only for a step the report names, on either stack.

#include "core/editor_report.h"
#include "core/history_manager.h"

#include <QSignalSpy>
#include <QTest>

#include <functional>

using namespace tovrax;

namespace {

// The track is a Value rather than a string so that a row can store either an id or null; the row
// about empty ids needs the null.
ObjectRef stop(const QString& entry, const QString& segment, const Value& track) {
    return make_object({{"station_entry_id", entry}, {"segment_id", segment}, {"track_id", track}, {"stop_idx", 0}});
}

// Gives a stored master one findable id of each kind: its train type, the entry and segment of its
// single stop, and diagram D. The removed train's rows match through these.
ObjectRef master_with(const QString& type, const ObjectRef& at) {
    return make_object({{"train_number", "101"}, {"train_type_id", type}, {"stops", make_array({Value(at)})},
                        {"_diagram_ids", make_array({Value("D")})}});
}

using MakeEvent = std::function<std::unique_ptr<EditEvent>()>;
using FillReport = std::function<void(EditorReport&)>;

// This event stores two numbers and no record, so a report can name it only through its own route,
// direction and train. The rows that must not match therefore differ in exactly one of these.
std::unique_ptr<EditEvent> number_change() {
    return std::make_unique<ChangeTrainNumberEvent>("R", "outbound", "T1", Value("1"), Value("2"));
}

// A train deleted before the editor ran: only its stored master can name what went.
std::unique_ptr<EditEvent> removed_train() {
    DiagramTrainMap map;
    // Each link can be told apart: op1 counts only together with diagram D, and T9 runs inbound on
    // R2, unlike the removed train itself, which is outbound on R.
    map.push_back({"D", {0, make_object({{"train_id", "T1"},
                                          {"operations", make_array({Value(make_object({{"operation_id", "op1"}}))})},
                                          {"subsequent_trains",
                                           make_array({Value(make_train_link("R2", "inbound", "T9"))})}})}});
    return std::make_unique<RemoveTrainEvent>("R", "outbound", "T1", map, master_with("TY", stop("E1", "S1", "1")));
}

// The given track is put in the old stop alone and the new one gets null, so a match on a track id
// has to come from the old side of the change.
std::unique_ptr<EditEvent> stop_change(const Value& track) {
    return std::make_unique<ChangeTrainStopEvent>("R", "outbound", "T1", Value(0), stop("E1", "S1", track),
                                                  stop("E1", "S1", Value()));
}

}  // namespace

// The test table keeps its cells as meta types, so both function types must be declared here, at
// global scope, before addColumn and QFETCH use them.
Q_DECLARE_METATYPE(MakeEvent)
Q_DECLARE_METATYPE(FillReport)

class TestEditorReport : public QObject {
    Q_OBJECT

private slots:
    // A row holds a function that makes the event, because a std::unique_ptr cannot be copied into
    // the table. The report is likewise filled when the row runs.
    void names_data() {
        QTest::addColumn<MakeEvent>("event");
        QTest::addColumn<FillReport>("fill");
        QTest::addColumn<bool>("named");
        auto row = [](const char* name, MakeEvent e, FillReport f, bool named) {
            QTest::newRow(name) << e << f << named;
        };
        row("nothing reported", number_change, [](EditorReport&) {}, false);
        row("its train rewritten", number_change, [](EditorReport& r) { r.rewrite_train("R", "outbound", "T1"); },
            true);
        row("the same id in the other direction", number_change,
            [](EditorReport& r) { r.rewrite_train("R", "inbound", "T1"); }, false);
        row("its route removed", number_change, [](EditorReport& r) { r.remove_route("R"); }, true);
        row("another route removed", number_change, [](EditorReport& r) { r.remove_route("R2"); }, false);
        row("a stored stop's entry removed", removed_train, [](EditorReport& r) { r.remove_station("E1"); }, true);
        row("a stored stop's segment edited", removed_train, [](EditorReport& r) { r.change_segment("S1"); }, true);
        row("another segment edited", removed_train, [](EditorReport& r) { r.change_segment("S2"); }, false);
        row("the stored master's type removed", removed_train, [](EditorReport& r) { r.remove_train_type("TY"); },
            true);
        row("a stored link's operation removed", removed_train,
            [](EditorReport& r) { r.remove_operation("D", "op1"); }, true);
        row("an operation of that id in another diagram", removed_train,
            [](EditorReport& r) { r.remove_operation("D2", "op1"); }, false);
        row("a linked train rewritten", removed_train, [](EditorReport& r) { r.rewrite_train("R2", "inbound", "T9"); },
            true);
        row("a diagram it was in removed", removed_train, [](EditorReport& r) { r.remove_diagram("D"); }, true);
        // A track is reported with the entries of its station. E1 is among them and the old stop
        // there uses track 1, so one matching entry is enough and E7 may go unmatched.
        row("the stop's track at its station removed", [] { return stop_change(Value("1")); },
            [](EditorReport& r) { r.remove_track("ST", {"E1", "E7"}, "1"); }, true);
        // Track ids repeat between stations: the stop does use track 1, but its entry E1 is not in
        // the reported list.
        row("a track of that id at another station", [] { return stop_change(Value("1")); },
            [](EditorReport& r) { r.remove_track("ST2", {"E2"}, "1"); }, false);
        row("an empty id never matches", [] { return stop_change(Value()); },
            [](EditorReport& r) {
                r.remove_station("");
                r.change_segment("");
                r.remove_track("", {""}, "");
            },
            false);
        row("a stabling's operation removed",
            [] {
                return std::make_unique<AddTemporaryStablingEvent>("D", "op1", 0, make_object({{"note", ""}}));
            },
            [](EditorReport& r) { r.remove_operation("D", "op1"); }, true);
    }
    void names() {
        QFETCH(MakeEvent, event);
        QFETCH(FillReport, fill);
        EditorReport report;
        fill(report);
        const std::unique_ptr<EditEvent> e = event();
        QTEST(report.names(*e), "named");
    }

    // A report that names no step keeps the whole history; one that names a step clears it.
    void the_history_is_cleared_only_for_a_named_step() {
        HistoryManager history;
        // Two separate steps are pushed, so that a report naming T1 alone can show that T2's step
        // goes with it.
        for (const QString& train : {QStringLiteral("T1"), QStringLiteral("T2")}) {
            EventStep step;
            step.push_back(std::make_unique<ChangeTrainNoteEvent>("R", "outbound", train, Value(""), Value("x")));
            history.push_events(std::move(step));
        }
        // The spy is attached after the pushes, so it counts only signals raised by
        // clear_if_named: none for the two refusals, one for the clearing.
        QSignalSpy changed(&history, &HistoryManager::historyChanged);
        EditorReport other;
        other.rewrite_train("R", "outbound", "T3");
        QVERIFY(!history.clear_if_named(other));
        QVERIFY(!history.clear_if_named(EditorReport()));
        QVERIFY(history.can_undo());
        QCOMPARE(changed.count(), 0);

        EditorReport own;
        own.rewrite_train("R", "outbound", "T1");
        QVERIFY(history.clear_if_named(own));
        QVERIFY(!history.can_undo());
        QCOMPARE(history.undo_steps().size(), std::size_t(0));
        QCOMPARE(changed.count(), 1);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestEditorReport)
#include "tst_editor_report.moc"
