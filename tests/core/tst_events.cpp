// The edit events against a small project built in memory: each change is made the way
// the editing components make it, pushed, taken back and made again, and the project is
// compared with deep snapshots of before and after. The derived look-ups must equal a
// full rebuild after every replay.

#include "core/events.h"
#include "core/history_manager.h"

#include <QTest>

#include <algorithm>
#include <functional>

using namespace tovrax;

namespace {

// The helpers and changes below work on this one route and direction; the fixture's inbound tables
// exist but are empty.
const QString R = QStringLiteral("R1");
const QString OUT = QStringLiteral("outbound");

// Memory form: tables and operations as dictionaries with order lists.
const char* const kFixture = R"JSON({
 "stations": {
  "s1": {"station_id": "s1", "station_name": "甲"},
  "s2": {"station_id": "s2", "station_name": "乙"},
  "s3": {"station_id": "s3", "station_name": "丙"}
 },
 "station_entry_to_station_id": {"e1": "s1", "e2": "s2", "e3": "s3"},
 "diagrams_order": ["D1", "D2"],
 "diagrams": {
  "D1": {"diagram_id": "D1", "diagram_name": "平日", "operations": {
    "op1": {"operation_number": "1", "temporary_stabling_events": [
      {"stabled_location": "X", "start_time": "08:00:00", "end_time": "09:00:00", "formations_can_changed": false, "note": ""},
      {"stabled_location": "X", "start_time": "10:00:00", "end_time": "11:00:00", "formations_can_changed": false, "note": ""},
      {"stabled_location": "Y", "start_time": "12:00:00", "end_time": "13:00:00", "formations_can_changed": true, "note": ""},
      {"stabled_location": "Y", "start_time": "14:00:00", "end_time": "15:00:00", "formations_can_changed": false, "note": ""}]},
    "op2": {"operation_number": "2", "temporary_stabling_events": []},
    "op4": {"operation_number": "4", "temporary_stabling_events": []}},
   "operation_groups": {}, "operation_groups_order": []},
  "D2": {"diagram_id": "D2", "diagram_name": "休日", "operations": {"op3": {"operation_number": "3"}},
   "operation_groups": {}, "operation_groups_order": []}
 },
 "routes_order": ["R1"],
 "routes": {"R1": {"route_id": "R1", "route_name": "本線",
  "line_segments": [{"segment_id": "g1", "line_id": "L1", "start_station_entry": "e1", "end_station_entry": "e3"}],
  "inbound_trains": {},
  "outbound_trains": {
   "T1": {"train_number": "101", "train_type_id": null, "named_train_number": null, "note": "", "stops": [
     {"segment_id": "g1", "station_entry_id": "e1", "track_id": null, "arrival_time": null, "departure_time": "06:00:00", "stop_type": 1, "stop_idx": 0},
     {"segment_id": "g1", "station_entry_id": "e2", "track_id": null, "arrival_time": "06:10:00", "departure_time": "06:11:00", "stop_type": 1, "stop_idx": 1},
     {"segment_id": "g1", "station_entry_id": "e3", "track_id": null, "arrival_time": "06:20:00", "departure_time": null, "stop_type": 1, "stop_idx": 2}],
    "_diagram_ids": ["D1", "D2"]},
   "T2": {"train_number": "103", "train_type_id": null, "named_train_number": null, "note": "", "stops": [
     {"segment_id": "g1", "station_entry_id": "e1", "track_id": null, "arrival_time": null, "departure_time": "07:00:00", "stop_type": 1, "stop_idx": 0},
     {"segment_id": "g1", "station_entry_id": "e3", "track_id": null, "arrival_time": "07:20:00", "departure_time": null, "stop_type": 1, "stop_idx": 2}],
    "_diagram_ids": ["D1"]},
   "T3": {"train_number": "105", "train_type_id": null, "named_train_number": null, "note": "", "stops": [
     {"segment_id": "g1", "station_entry_id": "e2", "track_id": null, "arrival_time": null, "departure_time": "08:00:00", "stop_type": 1, "stop_idx": 1}],
    "_diagram_ids": ["D1"]},
   "B1": {"train_number": "", "train_type_id": null, "named_train_number": null, "note": "", "stops": [], "_diagram_ids": ["D1"]}
  },
  "trains_by_diagram": {
   "D1": {"inbound_trains": {}, "inbound_trains_order": [],
    "outbound_trains": {
     "T1": {"train_id": "T1", "operations": [{"operation_id": "op1", "formation_is_reversed": false}, {"operation_id": "op2", "formation_is_reversed": false}, "op4"],
            "car_count": null, "destination": null, "subsequent_trains": [{"route_id": "R1", "direction": "outbound", "train_id": "T2"}], "to_be_saved": true},
     "T2": {"train_id": "T2", "operations": [{"operation_id": "op2", "formation_is_reversed": false}],
            "car_count": 6, "destination": null, "subsequent_trains": [], "to_be_saved": true},
     "T3": {"train_id": "T3", "operations": [], "car_count": null, "destination": "丙",
            "subsequent_trains": [{"route_id": "R1", "direction": "outbound", "train_id": "T1"}, {"route_id": "R1", "direction": "outbound", "train_id": "T2"}], "to_be_saved": true},
     "B1": {"train_id": "B1", "operations": [], "car_count": null, "destination": null, "subsequent_trains": [], "to_be_saved": false}},
    "outbound_trains_order": ["T1", "T2", "T3", "B1"]},
   "D2": {"inbound_trains": {}, "inbound_trains_order": [],
    "outbound_trains": {
     "T1": {"train_id": "T1", "operations": [{"operation_id": "op3", "formation_is_reversed": false}],
            "car_count": null, "destination": null, "subsequent_trains": [{"route_id": "R1", "direction": "outbound", "train_id": "T2"}], "to_be_saved": true}},
    "outbound_trains_order": ["T1"]}
  }}}
})JSON";

// The keys are the stops' stop_idx as decimal text, not their places in the list: T2 has stops 0
// and 2, so its map has keys "0" and "2" and a gap at 1. The values are the list's own stop
// objects, which lets an edit made through the map show in the list. If two stops shared a
// stop_idx, the later one would take the key.
ObjectRef build_stop_map(const ObjectRef& master) {
    auto map = make_object();
    for (const Value& v : items(master, "stops"))
        map->set(QString::number(integer(v.as_object(), "stop_idx")), v);
    return map;
}

// The tables have to be assigned before the two look-ups are built, since both are derived from
// them. The stop maps come last and are added to the masters by hand, because the JSON text holds
// none.
void make_fixture(TovraxProject& p) {
    ObjectRef f = parse_json(kFixture).as_object();
    p.stations = object_or_null(f, "stations");
    p.station_entry_to_station_id = object_or_null(f, "station_entry_to_station_id");
    p.diagrams = object_or_null(f, "diagrams");
    p.diagrams_order = array_or_null(f, "diagrams_order");
    p.routes = object_or_null(f, "routes");
    p.routes_order = array_or_null(f, "routes_order");
    p._build_operation_train_lookup();
    p.update_subsequent_reverse_lookup();
    // As the timetable's layout leaves them.
    for (const auto& [id, m] : members(p.route(R), "outbound_trains"))
        m.as_object()->set("_stop_map", Value(build_stop_map(m.as_object())));
}

// A train has one master per route, with its number, type, note and stops, and one record per
// diagram, with its operations, car count, destination and subsequent trains. This returns the
// master, which is null once the train is erased.
ObjectRef master(const TovraxProject& p, const QString& id) {
    return p.master_train(R, OUT, id);
}
ObjectRef record(const TovraxProject& p, const QString& diagram, const QString& id) {
    return p.diagram_train(R, diagram, OUT, id);
}
ObjectRef table(const TovraxProject& p, const QString& diagram) {
    return p.diagram_timetable(R, diagram);
}
// Returns the project's own list, not a copy. The changes below insert into it and erase from it
// directly.
ArrayRef order(const TovraxProject& p, const QString& diagram) {
    return array_or_null(table(p, diagram), "outbound_trains_order");
}
ObjectRef operation(const TovraxProject& p, const QString& diagram, const QString& op) {
    return object_or_null(object_or_null(p.diagram(diagram), "operations"), op);
}
// Looks in D1 only, so just op1, op2 and op4 can be asked for; op3 belongs to D2 and has no
// stabling list in the fixture.
ArrayRef stablings(const TovraxProject& p, const QString& op) {
    return array_or_null(operation(p, "D1", op), "temporary_stabling_events");
}
ObjectRef link(const QString& train) {
    return make_train_link(R, OUT, train);
}
// The dictionary form of an operation link. The fixture also holds op4 as a bare string, so that
// both forms go through the events.
ObjectRef op_link(const QString& op, bool reversed = false) {
    return make_object({{"operation_id", op}, {"formation_is_reversed", reversed}});
}
// Gives the compact form, without spaces or line breaks, which is how the expected texts in the
// tests are written.
QString json(const Value& v) {
    return QString::fromStdString(to_json(v, false));
}

// Serves as sort key and as readable text for a link, for example "R1/outbound/T2".
QString link_text(const Value& v) {
    ObjectRef l = v.as_object();
    return text(l, "route_id") + "/" + text(l, "direction") + "/" + text(l, "train_id");
}

// Sorts a new array, so the list passed in keeps its order; a null list gives an empty one. The
// elements are still shared with the source, which does no harm as they are only read for
// comparison.
ArrayRef sorted_links(const ArrayRef& links) {
    auto out = make_array();
    if (links)
        *out = *links;
    std::sort(out->begin(), out->end(), [](const Value& a, const Value& b) { return link_text(a) < link_text(b); });
    return out;
}

// Returns a new dictionary with the same values in key order. Null gives an empty dictionary, so a
// missing table and an empty one look the same to the callers.
ObjectRef sorted_keys(const ObjectRef& o) {
    auto out = make_object();
    if (!o)
        return out;
    QStringList keys = o->keys();
    keys.sort();
    for (const QString& k : keys)
        out->set(k, o->get(k));
    return out;
}

// A dictionary's key order and the order of appended links carry no meaning (files are
// written by the order lists); everything else is compared as it stands.
QString snapshot(const TovraxProject& p) {
    // The deep copy comes first because the steps below rewrite tables and link lists in place.
    // Without it, taking a snapshot would reorder the project under test, and a snapshot would
    // change along with later edits.
    auto all = deep_copy(make_object({{"stations", p.stations},
                                      {"station_entry_to_station_id", p.station_entry_to_station_id},
                                      {"diagrams", p.diagrams},
                                      {"diagrams_order", p.diagrams_order},
                                      {"routes", p.routes},
                                      {"routes_order", p.routes_order},
                                      {"operation_train_lookup", p.operation_train_lookup}}));
    ObjectRef routes = object_or_null(all, "routes");
    for (qsizetype i = 0; i < routes->size(); ++i) {
        ObjectRef route = routes->value_at(i).as_object();
        for (const QString key : {"inbound_trains", "outbound_trains"}) {
            ObjectRef masters = sorted_keys(object_or_null(route, key));
            // Only a list that exists is sorted. A master without the key stays without it, so a
            // missing list and an empty one remain different in the comparison.
            for (qsizetype j = 0; j < masters->size(); ++j)
                if (ObjectRef m = masters->value_at(j).as_object(); m && m->contains("_preceding_trains"))
                    m->set("_preceding_trains", Value(sorted_links(array_or_null(m, "_preceding_trains"))));
            route->set(key, Value(masters));
            ObjectRef tables = object_or_null(route, "trains_by_diagram");
            // Guards both a route without diagram tables and a table that lacks one direction;
            // neither gets a key added by the comparison.
            for (qsizetype j = 0; tables && j < tables->size(); ++j)
                if (ObjectRef t = tables->value_at(j).as_object(); t && t->contains(key))
                    t->set(key, Value(sorted_keys(object_or_null(t, key))));
        }
    }
    // The look-up nests diagram, operation and list of trains, so it is sorted on all three
    // levels. Operations with an empty list are kept here, whereas lookup_text leaves them out.
    ObjectRef lookup = sorted_keys(object_or_null(all, "operation_train_lookup"));
    for (qsizetype i = 0; i < lookup->size(); ++i) {
        ObjectRef ops = sorted_keys(lookup->value_at(i).as_object());
        for (qsizetype j = 0; j < ops->size(); ++j)
            ops->value_at(j) = Value(sorted_links(ops->value_at(j).as_array()));
        lookup->value_at(i) = Value(ops);
    }
    all->set("operation_train_lookup", Value(lookup));
    return QString::fromStdString(to_json(Value(all), true));
}

// Flattens the look-up to one sorted line, such as "D1:op2=R1/outbound/T1,R1/outbound/T2;
// D2:op3=R1/outbound/T1". It walks diagrams_order, so entries of a diagram that is not in that
// list do not show.
QString lookup_text(const TovraxProject& p) {
    QStringList out;
    for (const Value& d : *p.diagrams_order)
        for (const auto& [op, links] : members(p.operation_train_lookup, d.as_string())) {
            QStringList names;
            const ArrayRef sorted = sorted_links(links.as_array());
            for (const Value& l : *sorted)
                names << link_text(l);
            // An operation without trains counts as absent. An update step by step may leave an
            // empty list where a full build makes no key, and the two mean the same.
            if (!names.isEmpty())
                out << d.as_string() + ":" + op + "=" + names.join(",");
        }
    out.sort();
    return out.join("; ");
}

// Lists each master with the trains that continue as it, for example
// "R1/outbound_trains/T1<-R1/outbound/T3", since T3 names T1 as a subsequent train. Unlike
// lookup_text it keeps masters with nothing before them, so a master missing on one side shows as
// a difference.
QString preceding_text(const TovraxProject& p) {
    QStringList out;
    for (const Value& r : *p.routes_order)
        for (const QString key : {"inbound_trains", "outbound_trains"})
            for (const auto& [id, m] : members(p.route(r.as_string()), key)) {
                QStringList names;
                const ArrayRef sorted = sorted_links(array_or_null(m.as_object(), "_preceding_trains"));
                for (const Value& l : *sorted)
                    names << link_text(l);
                out << r.as_string() + "/" + key + "/" + id + "<-" + names.join(",");
            }
    out.sort();
    return out.join("; ");
}

// The derived data equal what a full build makes from the records as they now stand.
void verify_derived(const TovraxProject& p) {
    // The second project gets deep copies because the reverse links are stored inside the masters.
    // Rebuilding on shared masters would overwrite the very data to be checked, and the comparison
    // could then not fail.
    TovraxProject rebuilt(nullptr);
    rebuilt.routes = deep_copy(p.routes);
    rebuilt.routes_order = deep_copy(p.routes_order);
    rebuilt.diagrams = deep_copy(p.diagrams);
    rebuilt.diagrams_order = deep_copy(p.diagrams_order);
    rebuilt._build_operation_train_lookup();
    rebuilt.update_subsequent_reverse_lookup();
    QCOMPARE(lookup_text(p), lookup_text(rebuilt));
    QCOMPARE(preceding_text(p), preceding_text(rebuilt));
}

// Every master's stop map designates exactly its own stops.
void verify_stop_maps(const TovraxProject& p) {
    // Two checks together make the match exact. The equal size rules out stale keys left by a
    // removed stop, and the comparison of references demands the list's own object, not merely a
    // stop with equal contents. A map pointing at a copy would let later edits miss the list.
    for (const auto& [id, mv] : members(p.route(R), "outbound_trains")) {
        ObjectRef m = mv.as_object();
        ObjectRef map = object_or_null(m, "_stop_map");
        QVERIFY2(map, qPrintable(id));
        QCOMPARE(map->size(), static_cast<qsizetype>(items(m, "stops").size()));
        for (const Value& s : items(m, "stops"))
            QVERIFY2(map->get(QString::number(integer(s.as_object(), "stop_idx"))).as_object() == s.as_object(),
                     qPrintable(id));
    }
}

// A failing QVERIFY or QCOMPARE returns only from the function it stands in, so the caller would
// carry on. This macro makes the caller return too. It fits only functions returning void, and
// inside a lambda it would leave just the lambda. The do-while makes it one statement, so it can
// follow an if without braces.
#define CHECKED(call)                       \
    do {                                    \
        call;                               \
        if (QTest::currentTestFailed())     \
            return;                         \
    } while (0)

// Builds an event in place and appends it to the step. The order of the calls is the order in
// which the step's events were done, which the recorded indexes depend on.
template <typename T, typename... Args>
void add(EventStep& step, Args&&... args) {
    step.push_back(std::make_unique<T>(std::forward<Args>(args)...));
}

// ---- changes as the editing components make them ---------------------------------

// A new train with its master in one diagram, placed before the blank column.
ObjectRef new_train(TovraxProject& p, const QString& diagram, int index, const ObjectRef& m) {
    // Does the whole change on the project and hands back the record, so that the caller can build
    // the event from the same data. When called for a second diagram it sets the same master
    // again, which leaves one master shared by both records.
    ensure_object(p.route(R), "outbound_trains")->set("N1", Value(m));
    auto rec = make_object({{"train_id", "N1"},
                            {"operations", Value(make_array({Value(op_link(diagram == "D1" ? "op4" : "op3"))}))},
                            {"car_count", Value()},
                            {"destination", Value()},
                            {"subsequent_trains", Value(make_array({Value(link("T3"))}))},
                            {"to_be_saved", true}});
    object_or_null(table(p, diagram), "outbound_trains")->set("N1", Value(rec));
    // The index must not exceed the size of the list, as it is used as an iterator offset. In D1,
    // index 3 lies before the blank column B1; in D2, which lists only T1, index 1 appends.
    order(p, diagram)->insert(order(p, diagram)->begin() + index, Value("N1"));
    p.add_subsequent_link(R, OUT, "N1", link("T3"));
    // The empty list stands for the operations before the change: the train is new to this
    // diagram, so its links are all additions.
    p.update_operation_train_lookup(diagram, R, OUT, "N1", make_array(), array_or_null(rec, "operations"));
    return rec;
}

// The master lists all its diagrams from the start, as in the two-diagram case, and has an empty
// stop map to match its empty list of stops.
ObjectRef new_master(const QStringList& diagrams) {
    auto m = make_object({{"train_number", "107"},
                          {"train_type_id", Value()},
                          {"named_train_number", Value()},
                          {"note", ""},
                          {"stops", Value(make_array())},
                          {"_diagram_ids", Value(make_string_array(diagrams))}});
    m->set("_stop_map", Value(make_object()));
    return m;
}

EventStep add_train(TovraxProject& p) {
    ObjectRef m = new_master({"D1"});
    ObjectRef rec = new_train(p, "D1", 3, m);
    EventStep step;
    add<AddTrainEvent>(step, R, OUT, "N1", "D1", 3, rec, m);
    return step;
}

// Two events share one new master that already names D1 and D2. Undo must therefore remove both
// records and, in the end, the master, and redo must bring back one master for the two records.
EventStep add_train_to_two_diagrams(TovraxProject& p) {
    ObjectRef m = new_master({"D1", "D2"});
    ObjectRef rec1 = new_train(p, "D1", 3, m);
    ObjectRef rec2 = new_train(p, "D2", 1, m);
    EventStep step;
    add<AddTrainEvent>(step, R, OUT, "N1", "D1", 3, rec1, m);
    add<AddTrainEvent>(step, R, OUT, "N1", "D2", 1, rec2, m);
    return step;
}

EventStep remove_train(TovraxProject& p) {
    ObjectRef m = deep_copy(master(p, "T1"));  // as it stood, before its links are cleared
    DiagramTrainMap removed;
    p.remove_all_train_links(R, OUT, "T1");
    for (const QString d : {"D1", "D2"}) {
        ObjectRef rec = record(p, d, "T1");
        // The position has to be read before the id is erased in the next line. T1 stands at 0 in
        // both diagrams, and the entry keeps that position together with the record, which also
        // keeps the record alive once it leaves the table.
        removed.emplace_back(d, DiagramTrainEntry{static_cast<int>(order(p, d)->index_of(Value("T1"))), rec});
        order(p, d)->erase(order(p, d)->begin() + order(p, d)->index_of(Value("T1")));
        object_or_null(table(p, d), "outbound_trains")->erase("T1");
        p.update_operation_train_lookup(d, R, OUT, "T1", array_or_null(rec, "operations"), make_array());
    }
    p.route(R)->get("outbound_trains").as_object()->erase("T1");
    EventStep step;
    add<RemoveTrainEvent>(step, R, OUT, "T1", removed, m);
    return step;
}

EventStep move_column_over_blank(TovraxProject& p) {
    // T2 moved behind the blank column, which becomes a train.
    ArrayRef o = order(p, "D1");
    // The target index counts places after the train was taken out: T1, T2, T3, B1 becomes T1, T3,
    // B1 and then T1, T3, B1, T2, so T2 goes from 1 to 3. B1 is named in the event because undo
    // has to make it blank again.
    o->erase(o->begin() + 1);
    o->push_back(Value("T2"));
    record(p, "D1", "B1")->set("to_be_saved", true);
    EventStep step;
    add<ReorderTrainsEvent>(step, R, OUT, "T2", "D1", 1, 3, QStringList{"B1"});
    return step;
}

// T2 runs only in D1 at first. The record added here has a different operation and subsequent
// train from the one in D1, so both look-ups have to change along with the order list and the
// master's diagram ids.
EventStep add_train_to_diagram(TovraxProject& p) {
    auto rec = make_object({{"train_id", "T2"},
                            {"operations", Value(make_array({Value(op_link("op3"))}))},
                            {"car_count", Value()},
                            {"destination", Value()},
                            {"subsequent_trains", Value(make_array({Value(link("T3"))}))},
                            {"to_be_saved", true}});
    object_or_null(table(p, "D2"), "outbound_trains")->set("T2", Value(rec));
    order(p, "D2")->push_back(Value("T2"));
    array_or_null(master(p, "T2"), "_diagram_ids")->push_back(Value("D2"));
    p.add_subsequent_link(R, OUT, "T2", link("T3"));
    p.update_operation_train_lookup("D2", R, OUT, "T2", make_array(), array_or_null(rec, "operations"));
    EventStep step;
    add<AddTrainDiagramEvent>(step, R, OUT, "T2", "D2", 1, rec);
    return step;
}

EventStep remove_train_from_diagram(TovraxProject& p) {
    // The record is held by this reference before the table lets go of it; the look-up updates and
    // the event below still need its links.
    ObjectRef rec = record(p, "D2", "T1");
    order(p, "D2")->clear();
    object_or_null(table(p, "D2"), "outbound_trains")->erase("T1");
    array_or_null(master(p, "T1"), "_diagram_ids")->erase(array_or_null(master(p, "T1"), "_diagram_ids")->begin() + 1);
    // T1 continues as T2 in D1 as well, so the reverse link on T2 has to survive this removal. The
    // record has already left the table at this point, and verify_derived compares the outcome
    // with what D1's record alone gives.
    for (const Value& s : items(rec, "subsequent_trains"))
        p.remove_subsequent_link(R, OUT, "T1", s.as_object());
    p.update_operation_train_lookup("D2", R, OUT, "T1", array_or_null(rec, "operations"), make_array());
    EventStep step;
    add<RemoveTrainDiagramEvent>(step, R, OUT, "T1", "D2", 0, rec);
    return step;
}

// Four events in one step, covering null to text, null to a number, and text to text. Undo has to
// bring back null itself, not an empty string, for the snapshots to agree.
EventStep change_master_fields(TovraxProject& p) {
    ObjectRef m = master(p, "T1");
    m->set("train_number", "101M");
    m->set("train_type_id", "tt1");
    m->set("named_train_number", 3);
    m->set("note", "臨時");
    EventStep step;
    add<ChangeTrainNumberEvent>(step, R, OUT, "T1", Value("101"), Value("101M"));
    add<ChangeTrainTypeEvent>(step, R, OUT, "T1", Value(), Value("tt1"));
    add<ChangeTrainNamedNumberEvent>(step, R, OUT, "T1", Value(), Value(3));
    add<ChangeTrainNoteEvent>(step, R, OUT, "T1", Value(""), Value("臨時"));
    return step;
}

// The opposite of filling a field: a number and a text are cleared to null. The two events concern
// different trains, so the step also spans two records.
EventStep clear_record_fields(TovraxProject& p) {
    record(p, "D1", "T2")->set("car_count", Value());
    record(p, "D1", "T3")->set("destination", Value());
    EventStep step;
    add<ChangeTrainCarCountEvent>(step, R, OUT, "T2", "D1", Value(6), Value());
    add<ChangeTrainDestinationEvent>(step, R, OUT, "T3", "D1", Value("丙"), Value());
    return step;
}

EventStep register_train_to_operation(TovraxProject& p) {
    ArrayRef ops = array_or_null(record(p, "D1", "T2"), "operations");
    // The look-up update compares the list before and after, and ops is the live list, so its old
    // contents must be copied before the insertion. Copying the elements' references is enough, as
    // no link is altered.
    auto before = make_array();
    *before = *ops;
    ops->insert(ops->begin(), Value(op_link("op1", true)));
    p.update_operation_train_lookup("D1", R, OUT, "T2", before, ops);
    EventStep step;
    add<AddTrainOperationEvent>(step, R, OUT, "T2", "D1", 0, Value(op_link("op1", true)));
    return step;
}

// Links are deleted from the back, so each recorded index is right at its moment: op4 at 2, op2 at
// 1, op1 at 0. Undo must run from the last event to the first, giving op1, then op1, op2, then all
// three. Played in recorded order, the insertions would end as op1, op4, op2.
EventStep delete_three_links(TovraxProject& p) {
    ArrayRef ops = array_or_null(record(p, "D1", "T1"), "operations");
    EventStep step;
    for (int i = 2; i >= 0; --i) {
        auto before = make_array();
        *before = *ops;
        const Value removed = (*ops)[static_cast<std::size_t>(i)];
        ops->erase(ops->begin() + i);
        p.update_operation_train_lookup("D1", R, OUT, "T1", before, ops);
        add<RemoveTrainOperationEvent>(step, R, OUT, "T1", "D1", i, removed);
    }
    return step;
}

// The list is replaced as a whole: op1, op2, op4 becomes op2, op1, with op1 now reversed. In the
// look-up T1 leaves op4 alone, while the new order and the reversed flag show only in the record.
EventStep reassign_operations(TovraxProject& p) {
    ObjectRef rec = record(p, "D1", "T1");
    ArrayRef before = deep_copy(array_or_null(rec, "operations"));
    rec->set("operations", Value(make_array({Value(op_link("op2")), Value(op_link("op1", true))})));
    p.update_operation_train_lookup("D1", R, OUT, "T1", before, array_or_null(rec, "operations"));
    EventStep step;
    add<ChangeTrainOperationEvent>(step, R, OUT, "T1", "D1", before, array_or_null(rec, "operations"));
    return step;
}

// The same stop object goes into the list and into the stop map, as verify_stop_maps requires. T2
// had stops 0 and 2, so the new stop with stop_idx 1 also lands at list place 1.
EventStep enter_stop(TovraxProject& p) {
    ObjectRef m = master(p, "T2");
    auto stop = make_object({{"segment_id", "g1"},
                             {"station_entry_id", "e2"},
                             {"track_id", Value()},
                             {"arrival_time", Value()},
                             {"departure_time", "07:10:00"},
                             {"stop_type", 1},
                             {"stop_idx", 1}});
    ArrayRef stops = array_or_null(m, "stops");
    stops->insert(stops->begin() + 1, Value(stop));
    object_or_null(m, "_stop_map")->set("1", Value(stop));
    EventStep step;
    add<AddTrainStopEvent>(step, R, OUT, "T2", 1, stop);
    return step;
}

EventStep delete_stop(TovraxProject& p) {
    ObjectRef m = master(p, "T1");
    ArrayRef stops = array_or_null(m, "stops");
    // This reference keeps the stop alive after both the list and the map have dropped it, so the
    // event can still be built from it.
    ObjectRef stop = (*stops)[1].as_object();
    stops->erase(stops->begin() + 1);
    object_or_null(m, "_stop_map")->erase("1");
    EventStep step;
    add<RemoveTrainStopEvent>(step, R, OUT, "T1", 1, stop);
    return step;
}

// The stop is fetched through the stop map and changed in place, which reaches the list because
// both hold one object. The old state must be copied before the change; a plain reference would
// show the new time on both sides of the event.
EventStep edit_stop_time(TovraxProject& p, int stop_idx) {
    ObjectRef stop = object_or_null(object_or_null(master(p, "T1"), "_stop_map"), QString::number(stop_idx));
    ObjectRef old_stop = deep_copy(stop);
    stop->set("arrival_time", "06:25:00");
    EventStep step;
    add<ChangeTrainStopEvent>(step, R, OUT, "T1", Value(stop_idx), old_stop, stop);
    return step;
}

EventStep delete_subsequent_link(TovraxProject& p) {
    // T1 continues as T2 in both diagrams; deleting it in one keeps the reverse link.
    ArrayRef subs = array_or_null(record(p, "D1", "T1"), "subsequent_trains");
    // The entry is taken before the list is cleared, and the list is cleared before the reverse
    // link is removed, so that D1's record no longer names T2 when the project is asked to drop
    // the link. D2's record still does.
    ObjectRef entry = subs->front().as_object();
    subs->clear();
    p.remove_subsequent_link(R, OUT, "T1", entry);
    EventStep step;
    add<RemoveSubsequentTrainEvent>(step, R, OUT, "T1", "D1", 0, entry);
    return step;
}

// T3's list goes from T1, T2 to T1 alone. The copy of the old list is needed both for the link
// update and for the event, because pop_back works on the live list.
EventStep shorten_subsequent_list(TovraxProject& p) {
    ObjectRef rec = record(p, "D1", "T3");
    ArrayRef before = deep_copy(array_or_null(rec, "subsequent_trains"));
    array_or_null(rec, "subsequent_trains")->pop_back();
    p.update_train_subsequent_links(R, OUT, "T3", before, array_or_null(rec, "subsequent_trains"));
    EventStep step;
    add<ChangeSubsequentTrainEvent>(step, R, OUT, "T3", "D1", before, array_or_null(rec, "subsequent_trains"));
    return step;
}

// T2 has no subsequent train in D1, so the new link gets index 0. T3 already names T2, so the two
// trains then point at each other, and the reverse links must hold both.
EventStep add_subsequent_link(TovraxProject& p) {
    array_or_null(record(p, "D1", "T2"), "subsequent_trains")->push_back(Value(link("T3")));
    p.add_subsequent_link(R, OUT, "T2", link("T3"));
    EventStep step;
    add<AddSubsequentTrainEvent>(step, R, OUT, "T2", "D1", 0, link("T3"));
    return step;
}

ObjectRef stabling(const QString& start, const QString& end, const QString& where = "Z") {
    return make_object({{"stabled_location", where},
                        {"start_time", start},
                        {"end_time", end},
                        {"formations_can_changed", false},
                        {"note", ""}});
}

// Times are written with two digits for each part, so comparing them as text gives time order. The
// stable sort keeps stablings with equal start times in the order they had.
void sort_stablings(const ArrayRef& list) {
    std::stable_sort(list->begin(), list->end(), [](const Value& a, const Value& b) {
        return text(a.as_object(), "start_time") < text(b.as_object(), "start_time");
    });
}

EventStep add_stabling(TovraxProject& p) {
    ObjectRef s = stabling("11:00:00", "11:30:00");
    stablings(p, "op1")->push_back(Value(s));
    sort_stablings(stablings(p, "op1"));
    EventStep step;
    // The index is the place after sorting. The starts were 08:00, 10:00, 12:00 and 14:00, so
    // 11:00, appended at 4, ends up at 2.
    add<AddTemporaryStablingEvent>(step, "D1", "op1", 2, s);
    return step;
}

EventStep delete_two_stablings(TovraxProject& p) {
    ArrayRef list = stablings(p, "op1");
    EventStep step;
    // Both records are picked out before anything is erased, as erasing shifts the places. After
    // the one at 1 is gone, the fourth stands at 2, not 3, and 2 is what its event records. Undo
    // has to put it back at 2 first and then the other at 1.
    const ObjectRef second = (*list)[1].as_object();
    const ObjectRef fourth = (*list)[3].as_object();
    list->erase(list->begin() + 1);
    add<RemoveTemporaryStablingEvent>(step, "D1", "op1", 1, second);
    list->erase(list->begin() + 2);
    add<RemoveTemporaryStablingEvent>(step, "D1", "op1", 2, fourth);
    return step;
}

// Changes two fields of the third stabling in place, the note and the flag that was true in the
// fixture. Its times stay, so its place in the list stays 2 as well.
EventStep edit_stabling_note(TovraxProject& p) {
    ObjectRef s = (*stablings(p, "op1"))[2].as_object();
    ObjectRef old_s = deep_copy(s);
    s->set("note", "留置");
    s->set("formations_can_changed", false);
    EventStep step;
    add<ChangeTemporaryStablingEvent>(step, "D1", "op1", 2, old_s, s);
    return step;
}

EventStep move_stabling_with_train(TovraxProject& p) {
    // The timeline moves a stabling and a train from op1's row to op2's.
    ArrayRef from = stablings(p, "op1");
    ObjectRef moved = (*from)[1].as_object();
    from->erase(from->begin() + 1);
    stablings(p, "op2")->push_back(Value(moved));
    ObjectRef rec = record(p, "D1", "T1");
    // A deep copy is needed because the next line alters a link object in place. A copy of the
    // list alone would share that object and show op2 in the old state too. Afterwards T1's list
    // is op2, op2, op4, so the look-up must also cope with one train naming an operation twice.
    ArrayRef before = deep_copy(array_or_null(rec, "operations"));
    (*array_or_null(rec, "operations"))[0].as_object()->set("operation_id", "op2");
    p.update_operation_train_lookup("D1", R, OUT, "T1", before, array_or_null(rec, "operations"));
    EventStep step;
    add<ChangeTrainOperationEvent>(step, R, OUT, "T1", "D1", before, array_or_null(rec, "operations"));
    add<RemoveTemporaryStablingEvent>(step, "D1", "op1", 1, moved);
    add<AddTemporaryStablingEvent>(step, "D1", "op2", 0, moved);
    return step;
}

// Wraps a change as a copyable cell of the test table. It is an aggregate, so a row can write
// Change{add_train} with a function or a lambda. The change itself is made only when the row runs.
struct Change {
    std::function<EventStep(TovraxProject&)> make;
};

// The counterpart for the refusal tests: what happens to the project outside the history between
// the push and the replay.
struct Breakage {
    std::function<void(TovraxProject&)> apply;
};

}  // namespace

Q_DECLARE_METATYPE(Change)
Q_DECLARE_METATYPE(Breakage)

class TestEvents : public QObject {
    Q_OBJECT

    TovraxProject project{nullptr};
    // Replaced by init, so that no row sees steps left by another. The events do not hold the
    // project; it is passed to each undo and redo.
    std::unique_ptr<HistoryManager> history;
    QStringList shown;  // texts of the warning box

    // The caller's data row supplies the change; QFETCH works here because it reads the row now
    // running. The change is made first and pushed afterwards, as the history records finished
    // edits and does not carry them out.
    void round_trip() {
        QFETCH(Change, change);
        const QString before = snapshot(project);
        history->push_events(change.make(project));
        const QString after = snapshot(project);
        // Guards against an empty test: a change that altered nothing would pass all comparisons
        // below.
        QVERIFY(before != after);
        CHECKED(verify_derived(project));
        // The second pass starts from data that the events themselves restored. It would fail if a
        // replay had put an event's stored record into the project and later steps had altered it
        // there.
        for (int pass = 0; pass < 2; ++pass) {  // replays can be repeated
            QVERIFY(history->undo(project));
            QCOMPARE(snapshot(project), before);
            CHECKED(verify_derived(project));
            QVERIFY(history->redo(project));
            QCOMPARE(snapshot(project), after);
            CHECKED(verify_derived(project));
        }
        QCOMPARE(shown, QStringList{});
    }

    // The columns are shared by two tables of rows, and each row must stream its values in this
    // order: change, direction, breakage, message.
    void refusal_rows() {
        QTest::addColumn<Change>("change");
        QTest::addColumn<bool>("is_undo");
        QTest::addColumn<Breakage>("breakage");
        QTest::addColumn<QString>("message");
    }

private slots:
    // Qt Test calls this before each test function and before each data row. The project, the
    // history and the collected texts are all made anew, so the rows do not depend on their order.
    void init() {
        project = TovraxProject(nullptr);
        make_fixture(project);
        shown.clear();
        history = std::make_unique<HistoryManager>();
        // Messages are collected in a list instead of being shown in a box, which would stop an
        // unattended run. Only the second argument, the text, is kept for comparison.
        history->set_error_presenter([this](const QString&, const QString& text) { shown << text; });
    }

    // The other tests compare against a full rebuild, so the starting data must already agree with
    // one. A mistake in the fixture shows here rather than in each row.
    void fixture_is_consistent() {
        CHECKED(verify_derived(project));
        CHECKED(verify_stop_maps(project));
    }

    void structural_events_data() {
        QTest::addColumn<Change>("change");
        QTest::newRow("add a train") << Change{add_train};
        QTest::newRow("add a train to two diagrams") << Change{add_train_to_two_diagrams};
        QTest::newRow("remove a train from every diagram") << Change{remove_train};
        QTest::newRow("move a column over a blank") << Change{move_column_over_blank};
        QTest::newRow("add a train to a diagram") << Change{add_train_to_diagram};
        QTest::newRow("remove a train from a diagram") << Change{remove_train_from_diagram};
    }
    void structural_events() { round_trip(); }

    void train_change_events_data() {
        QTest::addColumn<Change>("change");
        QTest::newRow("master fields") << Change{change_master_fields};
        QTest::newRow("record fields cleared") << Change{clear_record_fields};
        QTest::newRow("register to an operation") << Change{register_train_to_operation};
        QTest::newRow("delete three operation links") << Change{delete_three_links};
        QTest::newRow("reassign operations") << Change{reassign_operations};
        QTest::newRow("enter a stop") << Change{enter_stop};
        QTest::newRow("delete a stop") << Change{delete_stop};
        QTest::newRow("edit a stop") << Change{[](TovraxProject& p) { return edit_stop_time(p, 2); }};
        QTest::newRow("delete a subsequent link") << Change{delete_subsequent_link};
        QTest::newRow("shorten a subsequent list") << Change{shorten_subsequent_list};
        QTest::newRow("add a subsequent link") << Change{add_subsequent_link};
    }
    void train_change_events() {
        round_trip();
        // A failure inside round_trip ends only that function, so it has to be asked for here
        // before the stop maps are checked. The project is then in the state left by the last
        // redo.
        if (!QTest::currentTestFailed())
            CHECKED(verify_stop_maps(project));
    }

    void stabling_events_data() {
        QTest::addColumn<Change>("change");
        QTest::newRow("add a stabling") << Change{add_stabling};
        QTest::newRow("delete two stablings") << Change{delete_two_stablings};
        QTest::newRow("edit a stabling") << Change{edit_stabling_note};
        QTest::newRow("move a stabling with a train") << Change{move_stabling_with_train};
    }
    void stabling_events() { round_trip(); }

    void refusals_data() {
        refusal_rows();
        // Takes a function that finds the table, not the table itself: init rebuilds the project
        // for each row, so an object captured here would belong to an earlier one. The QVERIFY
        // inside fails the row when the key was not there to erase, so a mistyped id cannot pass
        // as a breakage.
        auto erase = [](std::function<ObjectRef(TovraxProject&)> of, QString key) {
            return Breakage{[of, key](TovraxProject& p) { QVERIFY(of(p)->erase(key)); }};
        };
        auto routes = [](TovraxProject& p) { return p.routes; };
        auto diagrams = [](TovraxProject& p) { return p.diagrams; };
        auto masters = [](TovraxProject& p) { return object_or_null(p.route(R), "outbound_trains"); };
        auto stations = [](TovraxProject& p) { return p.stations; };
        auto operations = [](TovraxProject& p) { return object_or_null(p.diagram("D1"), "operations"); };
        // A message is the name of the missing thing followed by one of two endings, which tell
        // undo from redo.
        const QString undo_tail = "情報が変更されたためこれ以上操作を元に戻すことができません";
        const QString redo_tail = "情報が変更されたためこれ以上操作をやり直すことができません";

        QTest::newRow("route before undo") << Change{add_train} << true << erase(routes, R) << "運行系統" + undo_tail;
        QTest::newRow("route before redo") << Change{delete_stop} << false << erase(routes, R) << "運行系統" + redo_tail;
        QTest::newRow("diagram before undo")
            << Change{clear_record_fields} << true << erase(diagrams, "D1") << "運転ダイヤ" + undo_tail;
        QTest::newRow("diagram before redo of a new train")
            << Change{add_train} << false << erase(diagrams, "D1") << "運転ダイヤ" + redo_tail;
        QTest::newRow("stabling diagram before undo")
            << Change{add_stabling} << true << erase(diagrams, "D1") << "運転ダイヤ" + undo_tail;
        // N1 exists only through the change itself, so the breakage depends on being applied after
        // the push, while the train is still in the project.
        QTest::newRow("train before undo of a new train")
            << Change{add_train} << true << erase(masters, "N1") << "列車" + undo_tail;
        QTest::newRow("train before undo")
            << Change{change_master_fields} << true << erase(masters, "T1") << "列車" + undo_tail;
        QTest::newRow("train before redo")
            << Change{add_train_to_diagram} << false << erase(masters, "T2") << "列車" + redo_tail;
        // Route, diagram, train in that order: with both gone the diagram is named.
        auto both = [](Breakage a, Breakage b) {
            return Breakage{[a, b](TovraxProject& p) {
                a.apply(p);
                b.apply(p);
            }};
        };
        // The event on T3 needs both D1 and T3's master. With both erased, the single message
        // expected is the diagram's, which fixes the order of the checks.
        QTest::newRow("diagram checked before train")
            << Change{clear_record_fields} << true << both(erase(diagrams, "D1"), erase(masters, "T3"))
            << "運転ダイヤ" + undo_tail;
        // The deleted stop stands at entry e2, which belongs to station s2. Undo would put the
        // stop back, so it is refused when that station is gone, although the entry itself is
        // still mapped.
        QTest::newRow("station before undo of a deleted stop")
            << Change{delete_stop} << true << erase(stations, "s2") << "駅" + undo_tail;
        QTest::newRow("station before redo of an entered stop")
            << Change{enter_stop} << false << erase(stations, "s2") << "駅" + redo_tail;
        QTest::newRow("operation before undo")
            << Change{add_stabling} << true << erase(operations, "op1") << "車両運用" + undo_tail;
        QTest::newRow("operation before redo")
            << Change{edit_stabling_note} << false << erase(operations, "op1") << "車両運用" + redo_tail;
    }

    // A redo row first undoes its step, so that the breakage falls between undo and redo. The
    // snapshot is taken after the breakage: the refused replay must leave exactly that state, show
    // one message and empty both stacks.
    void refusals() {
        QFETCH(Change, change);
        QFETCH(bool, is_undo);
        QFETCH(Breakage, breakage);
        QFETCH(QString, message);
        history->push_events(change.make(project));
        if (!is_undo)
            QVERIFY(history->undo(project));
        CHECKED(breakage.apply(project));
        const QString broken = snapshot(project);
        QVERIFY(!(is_undo ? history->undo(project) : history->redo(project)));
        QCOMPARE(shown, QStringList{message});
        // A refused event changes nothing.
        QCOMPARE(snapshot(project), broken);
        QVERIFY(!history->can_undo() && !history->can_redo());
    }

    void receivers_tell_events_apart() {
        // The step holds three events: the train's change of operation, the removal of a stabling
        // from op1 and its addition to op2. The first two are of different families, which is what
        // the accessors have to tell apart; asking for the wrong family or type gives null.
        EventStep step = move_stabling_with_train(project);
        const EditEvent& train_event = *step[0];
        const EditEvent& stabling_event = *step[1];
        QCOMPARE(train_event.family(), EventFamily::Train);
        QCOMPARE(train_event.kind(), EventKind::ChangeTrainOperation);
        QCOMPARE(train_event.as_train_event()->train_id, QStringLiteral("T1"));
        QVERIFY(!train_event.as_stabling_event());
        QVERIFY(event_as<ChangeTrainOperationEvent>(train_event));
        QVERIFY(!event_as<AddTrainEvent>(train_event));
        QCOMPARE(stabling_event.family(), EventFamily::TemporaryStabling);
        QVERIFY(!stabling_event.as_train_event());
        QCOMPARE(stabling_event.as_stabling_event()->operation_id, QStringLiteral("op1"));
        QCOMPARE(event_as<RemoveTemporaryStablingEvent>(stabling_event)->index, 1);
    }

    // ---- the copies events keep --------------------------------------------------

    void events_keep_their_own_copies() {
        EventStep step = enter_stop(project);
        // This pointer stays good when the step is moved into the history below, because the step
        // owns its events through std::unique_ptr and moving it does not move the events
        // themselves.
        const auto* e = event_as<AddTrainStopEvent>(step.front().get());
        ObjectRef in_project = object_or_null(object_or_null(master(project, "T2"), "_stop_map"), "1");
        QVERIFY(e->stop != in_project);
        in_project->set("departure_time", "23:59:00");  // later edits do not reach the event
        QCOMPARE(text(e->stop, "departure_time"), QStringLiteral("07:10:00"));
        history->push_events(std::move(step));
        QVERIFY(history->undo(project));
        QVERIFY(history->redo(project));
        // Read from the list by place: after the redo the entered stop is again the second of
        // three.
        ObjectRef restored = (*array_or_null(master(project, "T2"), "stops"))[1].as_object();
        QVERIFY(restored != e->stop);  // a fresh copy, never the stored one
        // The stop map designates the stop now in the list.
        QVERIFY(object_or_null(object_or_null(master(project, "T2"), "_stop_map"), "1") == restored);
        restored->set("departure_time", "00:00:00");
        QCOMPARE(text(e->stop, "departure_time"), QStringLiteral("07:10:00"));
    }

    void restored_master_has_its_own_stop_map() {
        // Given a master that has a stop map, the event's copy gets one into its own stops.
        const QStringList keys = master(project, "T1")->keys();
        // The empty map means that no diagram record is involved: redo takes out the master alone
        // and undo puts it back, which confines the test to how the master is copied.
        RemoveTrainEvent removed(R, OUT, "T1", {}, master(project, "T1"));
        removed.redo(project);
        QVERIFY(!master(project, "T1"));
        removed.undo(project);
        CHECKED(verify_stop_maps(project));
        QVERIFY(master(project, "T1") != removed.m_train);
        QCOMPARE(master(project, "T1")->keys(), keys);  // the stop map in its old place
    }

    void copied_stop_map_keys_positions_past_64_bits_apart() {
        // Positions read from a file as doubles: a whole one keys as its number, one past
        // 64 bits as its own text, matching no position of the layout.
        ArrayRef stops = array_or_null(master(project, "T1"), "stops");
        QVERIFY(stops);
        (*stops)[1].as_object()->set("stop_idx", 1.0);
        (*stops)[2].as_object()->set("stop_idx", 1e300);
        // The constructor copies the master and builds the copy's own stop map from its stops.
        // Only the stops were altered above, so the keys "1" and "1e+300" must come from the new
        // values and not from the map that the project's master still has.
        RemoveTrainEvent removed(R, OUT, "T1", {}, master(project, "T1"));
        ObjectRef map = object_or_null(removed.m_train, "_stop_map");
        QVERIFY(map);
        QCOMPARE(map->keys(), (QStringList{"0", "1", "1e+300"}));
        QVERIFY(map->get("1").as_object() == items(removed.m_train, "stops")[1].as_object());
    }

    // ---- the mended faults ---------------------------------------------------------

    // One new train put into two diagrams: taking back the first record must not take the
    // master that the second event still needs.
    void undo_of_a_train_added_to_several_diagrams() {
        const QString before = snapshot(project);
        history->push_events(add_train_to_two_diagrams(project));
        QVERIFY(history->undo(project));
        QCOMPARE(shown, QStringList{});
        QVERIFY(!master(project, "N1"));
        QVERIFY(!record(project, "D1", "N1") && !record(project, "D2", "N1"));
        QCOMPARE(snapshot(project), before);
        // Redo has to recreate the master once and give it both records. The ids must come out as
        // D1, D2 with neither missing nor doubled.
        QVERIFY(history->redo(project));
        QVERIFY(record(project, "D1", "N1") && record(project, "D2", "N1"));
        QCOMPARE(json(master(project, "N1")->get("_diagram_ids")), QStringLiteral("[\"D1\",\"D2\"]"));
        CHECKED(verify_derived(project));
    }

    void add_train_undo_keeps_a_master_another_diagram_holds() {
        // The train was put into D2 as well, by hand, outside the step.
        history->push_events(add_train(project));
        // This record makes N1 belong to D2 without any event knowing of it. It names T3, just as
        // the D1 record does, so undoing the D1 addition must leave T3's reverse link in place.
        auto rec = make_object({{"train_id", "N1"}, {"operations", Value(make_array())},
                                {"subsequent_trains", Value(make_array({Value(link("T3"))}))}, {"to_be_saved", true}});
        object_or_null(table(project, "D2"), "outbound_trains")->set("N1", Value(rec));
        order(project, "D2")->push_back(Value("N1"));
        array_or_null(master(project, "N1"), "_diagram_ids")->push_back(Value("D2"));
        QVERIFY(history->undo(project));
        QVERIFY(master(project, "N1"));
        QVERIFY(!record(project, "D1", "N1"));
        QCOMPARE(json(master(project, "N1")->get("_diagram_ids")), QStringLiteral("[\"D2\"]"));
        // T3 is still named by the D2 record.
        CHECKED(verify_derived(project));
    }

    // After a route or station list edit, stop positions shift: the position of the
    // recorded stop now belongs to another station, whose stop must not be touched.
    void stop_positions_that_moved_are_refused_data() {
        refusal_rows();
        // The line editor deletes entry e2; the next layout renumbers the rest.
        auto drop_e2 = [](const QString& train) {
            // Removes the stop at e2 and numbers the others afresh. T1's stops e1, e2, e3 at 0, 1,
            // 2 become e1, e3 at 0, 1, so position 1, which the event recorded for e2, now belongs
            // to e3. Replaying by position alone would overwrite or remove that stop.
            return Breakage{[train](TovraxProject& p) {
                ObjectRef m = master(p, train);
                auto stops = make_array();
                for (const Value& s : items(m, "stops"))
                    if (text(s.as_object(), "station_entry_id") != "e2")
                        stops->push_back(s);
                for (int i = 0; i < static_cast<int>(stops->size()); ++i)
                    (*stops)[static_cast<std::size_t>(i)].as_object()->set("stop_idx", i);
                m->set("stops", Value(stops));
                // The map must be rebuilt from the new numbers; the old one would still lead from
                // "1" to the dropped stop and hide the shift.
                m->set("_stop_map", Value(build_stop_map(m)));
            }};
        };
        const QString undo_text = "駅情報が変更されたためこれ以上操作を元に戻すことができません";
        const QString redo_text = "駅情報が変更されたためこれ以上操作をやり直すことができません";
        QTest::newRow("undo of a stop edit")
            << Change{[](TovraxProject& p) { return edit_stop_time(p, 1); }} << true << drop_e2("T1") << undo_text;
        QTest::newRow("undo of an entered stop") << Change{enter_stop} << true << drop_e2("T2") << undo_text;
        QTest::newRow("redo of a deleted stop") << Change{delete_stop} << false << drop_e2("T1") << redo_text;
        // The station itself is still there: without the position check these would replay.
    }
    // Reuses the body of the refusal test. It works because both data functions declare the same
    // columns through refusal_rows.
    void stop_positions_that_moved_are_refused() { refusals(); }

    void stop_at_an_unchanged_position_replays() {
        // The same station at the same position (re-entered by hand): replay proceeds.
        history->push_events(edit_stop_time(project, 1));
        // Only the list gets an equal copy of the stop; the stop map still points at the object
        // before it. The result is therefore read from the list, where the undo must have restored
        // 06:10:00.
        ObjectRef m = master(project, "T1");
        (*array_or_null(m, "stops"))[1] = Value(deep_copy((*array_or_null(m, "stops"))[1]));
        QVERIFY(history->undo(project));
        QCOMPARE(text((*array_or_null(m, "stops"))[1].as_object(), "arrival_time"), QStringLiteral("06:10:00"));
    }

    // The vehicle operation editor deletes links outside the history; a replay must take
    // out the recorded operation's link, not whatever now stands at the recorded index.
    void operation_link_removal_follows_the_operation_data() {
        // The second column picks the replay to test: true undoes first and then tests redo on T1,
        // false tests undo on T2.
        QTest::addColumn<Change>("change");
        QTest::addColumn<bool>("undo_first");
        QTest::addColumn<QString>("deleted_outside");
        QTest::addColumn<QString>("expected");
        // Removal of op2 at index 1; the editor then deletes op1: op2 stands at 0.
        QTest::newRow("redo of a removal, link moved")
            << Change{[](TovraxProject& p) {
                   // T1 has op1, op2, op4 again after the undo. Deleting op1 outside leaves op2,
                   // op4, so index 1 now holds op4. The redo must take out op2, found by its id at
                   // 0, and leave op4.
                   ArrayRef ops = array_or_null(record(p, "D1", "T1"), "operations");
                   auto before = std::make_shared<Array>(*ops);
                   const Value removed = (*ops)[1];
                   ops->erase(ops->begin() + 1);
                   p.update_operation_train_lookup("D1", R, OUT, "T1", before, ops);
                   EventStep step;
                   add<RemoveTrainOperationEvent>(step, R, OUT, "T1", "D1", 1, removed);
                   return step;
               }}
            << true << "op1" << "[\"op4\"]";
        // The editor deleted op2 itself: nothing of this event is left to remove.
        QTest::newRow("redo of a removal, operation gone")
            << Change{[](TovraxProject& p) {
                   // Here op2 is already gone, leaving op1, op4. Index 1 holds op4, which the redo
                   // must not take in its place, so the list stays as it is.
                   ArrayRef ops = array_or_null(record(p, "D1", "T1"), "operations");
                   auto before = std::make_shared<Array>(*ops);
                   const Value removed = (*ops)[1];
                   ops->erase(ops->begin() + 1);
                   p.update_operation_train_lookup("D1", R, OUT, "T1", before, ops);
                   EventStep step;
                   add<RemoveTrainOperationEvent>(step, R, OUT, "T1", "D1", 1, removed);
                   return step;
               }}
            << true << "op2" << "[{\"operation_id\":\"op1\",\"formation_is_reversed\":false},\"op4\"]";
        // op1 registered behind op2; the editor deletes op2, so op1's index is past the end.
        QTest::newRow("undo of a registration, link moved")
            << Change{[](TovraxProject& p) {
                   // T2's list becomes op2, op1 with op1 recorded at 1. After op2 is deleted
                   // outside, op1 stands alone at 0, and the undo must still find it and leave an
                   // empty list.
                   ArrayRef ops = array_or_null(record(p, "D1", "T2"), "operations");
                   auto before = std::make_shared<Array>(*ops);
                   ops->push_back(Value(op_link("op1")));
                   p.update_operation_train_lookup("D1", R, OUT, "T2", before, ops);
                   EventStep step;
                   add<AddTrainOperationEvent>(step, R, OUT, "T2", "D1", 1, Value(op_link("op1")));
                   return step;
               }}
            << false << "op2" << "[]";
    }
    void operation_link_removal_follows_the_operation() {
        QFETCH(Change, change);
        QFETCH(bool, undo_first);
        QFETCH(QString, deleted_outside);
        QFETCH(QString, expected);
        history->push_events(change.make(project));
        if (undo_first)
            QVERIFY(history->undo(project));
        // As the vehicle operation editor deletes an operation.
        object_or_null(project.diagram("D1"), "operations")->erase(deleted_outside);
        // The deleted operation is taken out of each outbound record of D1, not just the tested
        // train's. Some links are dictionaries and op4 is a bare string, so the id is read through
        // operation_id_of.
        for (const auto& [id, rv] : members(table(project, "D1"), "outbound_trains")) {
            ArrayRef ops = array_or_null(rv.as_object(), "operations");
            ops->erase(std::remove_if(ops->begin(), ops->end(),
                                      [&](const Value& v) { return operation_id_of(v) == deleted_outside; }),
                       ops->end());
        }
        // These deletions went past the step by step updates, so the look-up is built anew.
        // Otherwise verify_derived would report this preparation instead of the replay.
        project._build_operation_train_lookup();
        const QString train = undo_first ? "T1" : "T2";
        QVERIFY(undo_first ? history->redo(project) : history->undo(project));
        QCOMPARE(json(record(project, "D1", train)->get("operations")), expected);
        CHECKED(verify_derived(project));
    }

    // ---- edge cases of single events -------------------------------------------------

    void stop_events_skip_a_deleted_train() {
        // The stop events check no train: with the master gone they replay as no-ops.
        history->push_events(delete_stop(project));
        // Erases the master only; T1's records in both diagrams remain. The replay has no stop
        // list to work on, and must still count as done and show no message.
        object_or_null(project.route(R), "outbound_trains")->erase("T1");
        const QString broken = snapshot(project);
        QVERIFY(history->undo(project));
        QVERIFY(history->redo(project));
        QCOMPARE(shown, QStringList{});
        QCOMPARE(snapshot(project), broken);
        QVERIFY(!master(project, "T1"));
    }

    void stop_replay_edges() {
        ObjectRef m = master(project, "T2");
        // Redo on a master that already has a stop at that position replaces it.
        EventStep step = enter_stop(project);
        // The step is not pushed in this test. Its event is called directly, so that redo can run
        // on a state the history would not produce, with the stop already present.
        const auto* e = event_as<AddTrainStopEvent>(step.front().get());
        ObjectRef other = deep_copy(e->stop);
        other->set("departure_time", "07:12:00");
        array_or_null(m, "stops")->push_back(Value(other));  // a second stop of stop_idx 1, out of order
        // The list holds positions 0, 1, 2 and then 1 again. Redo must drop both stops at 1 and
        // put in its own, leaving three stops in order and no trace of 07:12:00.
        e->redo(project);
        QCOMPARE(items(m, "stops").size(), std::size_t(3));
        QCOMPARE(json(m->get("stops")).count("07:12:00"), 0);
        QStringList idx;
        for (const Value& s : items(m, "stops"))
            idx << QString::number(integer(s.as_object(), "stop_idx"));
        QCOMPARE(idx, (QStringList{"0", "1", "2"}));  // sorted by stop_idx
        e->undo(project);
        QCOMPARE(items(m, "stops").size(), std::size_t(2));
        QVERIFY(!object_or_null(m, "_stop_map")->contains("1"));

        // A change whose position no longer holds a stop: its undo does nothing and raises
        // nothing; its redo puts the stop in (the empty stop a typed time was recorded
        // against is missing once the train came back from a copy made before it).
        ChangeTrainStopEvent change(R, OUT, "T2", Value(1), e->stop, other);
        const QString before = snapshot(project);
        // A refusal would be raised here and end the test, so the bare call already checks that a
        // missing stop is accepted.
        change.validate_undo(project);
        change.undo(project);
        QCOMPARE(snapshot(project), before);
        change.validate_redo(project);
        change.redo(project);
        QCOMPARE(items(m, "stops").size(), std::size_t(3));
        QCOMPARE(json(m->get("stops")).count("07:12:00"), 1);
        QCOMPARE(object_or_null(m, "_stop_map")->get("1").as_object(), items(m, "stops")[1].as_object());
        // Now position 1 does hold a stop, so this undo writes back the old one with 07:10:00
        // instead of doing nothing. One stop too many is left, which the event's own undo then
        // removes to return to the earlier snapshot.
        change.undo(project);
        QCOMPARE(json(m->get("stops")).count("07:12:00"), 0);
        e->undo(project);
        QCOMPARE(snapshot(project), before);

        // A stop whose entry no line knows any more passes the station check.
        project.station_entry_to_station_id->erase("e2");
        // The station goes as well, so the check must pass because e2 leads to no station at all.
        // In the refusal rows only the station was erased, and there the replay was refused.
        project.stations->erase("s2");
        e->validate_redo(project);
    }

    void operation_link_edges() {
        ObjectRef rec = record(project, "D1", "T2");
        // Kept to compare the list object itself at the end: a change that only reorders
        // operations must leave the look-up's list in place, not replace it with an equal one.
        ArrayRef lookup_op2 = array_or_null(object_or_null(project.operation_train_lookup, "D1"), "op2");
        // Inserting past the end appends.
        AddTrainOperationEvent add(R, OUT, "T2", "D1", 9, Value("op4"));
        add.redo(project);
        QCOMPARE(json(rec->get("operations")),
                 QStringLiteral("[{\"operation_id\":\"op2\",\"formation_is_reversed\":false},\"op4\"]"));
        // Removing a link no element names changes nothing, the look-up included.
        const QString before = snapshot(project);
        RemoveTrainOperationEvent remove(R, OUT, "T2", "D1", 7, Value(op_link("op1")));
        remove.redo(project);
        QCOMPARE(snapshot(project), before);
        // Same operations in another order: the list changes, the look-up does not.
        ArrayRef old_ops = deep_copy(array_or_null(rec, "operations"));
        // Both lists name op2 and op4; only their order and op2's reversed flag differ. The trains
        // per operation are thus the same, while the record must take over the new list exactly.
        auto new_ops = make_array({Value("op4"), Value(op_link("op2", true))});
        ChangeTrainOperationEvent change(R, OUT, "T2", "D1", old_ops, new_ops);
        const QString lookup_before = lookup_text(project);
        change.redo(project);
        QCOMPARE(json(rec->get("operations")), json(Value(new_ops)));
        QCOMPARE(lookup_text(project), lookup_before);
        QVERIFY(array_or_null(object_or_null(project.operation_train_lookup, "D1"), "op2") == lookup_op2);
        CHECKED(verify_derived(project));
    }

    void structural_edges() {
        // An index past the end of the order list appends.
        ObjectRef m = new_master({"D1"});
        // Index 4 is the end of D1's list of four, so N1 goes behind the blank column. The event
        // made next records 99 instead, far outside the list.
        ObjectRef rec = new_train(project, "D1", 4, m);
        AddTrainEvent added(R, OUT, "N1", "D1", 99, rec, m);
        added.undo(project);
        added.redo(project);
        QCOMPARE(order(project, "D1")->back().as_string(), QStringLiteral("N1"));

        // Undo of a removal whose id is still listed does not list it twice.
        EventStep step = remove_train(project);
        // Puts T1 back into the order list while its record and master are still gone. The undo
        // must restore those and notice that the id is already listed.
        order(project, "D1")->push_back(Value("T1"));
        step.front()->undo(project);
        QCOMPARE(std::count(order(project, "D1")->begin(), order(project, "D1")->end(), Value("T1")), 1);

        // A train that is no longer where the move left it stays, but the converted
        // columns still become trains (and blank again on undo).
        ReorderTrainsEvent reorder(R, OUT, "T3", "D1", 0, 2, {"B1"});
        const QString order_before = json(Value(order(project, "D1")));
        reorder.redo(project);
        QCOMPARE(json(Value(order(project, "D1"))), order_before);
        QCOMPARE(boolean(record(project, "D1", "B1"), "to_be_saved"), true);
        reorder.undo(project);
        QCOMPARE(boolean(record(project, "D1", "B1"), "to_be_saved"), false);
        // No converted trains: every to_be_saved stays.
        record(project, "D1", "B1")->set("to_be_saved", true);
        // The list of converted columns is left out, so B1, which is a train by now, must not be
        // turned blank by this undo.
        ReorderTrainsEvent(R, OUT, "T2", "D1", 1, 0).undo(project);
        QCOMPARE(boolean(record(project, "D1", "B1"), "to_be_saved"), true);
    }

    void diagram_ids_after_putting_a_record_back() {
        // Ids follow diagrams_order; ids it lacks go last, in their own order.
        array_or_null(master(project, "T1"), "_diagram_ids")->push_back(Value("gone"));
        // The ids go from D1, D2, gone to D1, gone. Undo must place D2 by diagrams_order, between
        // the two; simply appending it would give D1, gone, D2.
        EventStep step = remove_train_from_diagram(project);
        QCOMPARE(json(master(project, "T1")->get("_diagram_ids")), QStringLiteral("[\"D1\",\"gone\"]"));
        step.front()->undo(project);
        QCOMPARE(json(master(project, "T1")->get("_diagram_ids")), QStringLiteral("[\"D1\",\"D2\",\"gone\"]"));
        // A master without the key is left as it is.
        step.front()->redo(project);
        // With the key missing, undo still has to bring back the record, but must not create a
        // list of ids on the master.
        master(project, "T1")->erase("_diagram_ids");
        const QString master_before = json(Value(deep_copy(master(project, "T1"))));
        step.front()->undo(project);
        QVERIFY(record(project, "D2", "T1"));
        QCOMPARE(json(Value(deep_copy(master(project, "T1")))), master_before);
    }

    void stabling_edges() {
        // A change that moved a stabling later: undo writes the old record where the
        // changed one stands after the sort, and the events never re-sort.
        ArrayRef list = stablings(project, "op1");
        ObjectRef first = (*list)[0].as_object();
        ObjectRef old_s = deep_copy(first);
        first->set("start_time", "13:00:00");
        first->set("end_time", "13:30:00");
        sort_stablings(list);
        // The starts were 08:00, 10:00, 12:00, 14:00; with the first moved to 13:00 the sorted
        // list is 10:00, 12:00, 13:00, 14:00, so the event records index 2. Undo replaces that
        // entry with the 08:00 record, which leaves the list out of time order.
        ChangeTemporaryStablingEvent change("D1", "op1", 2, old_s, first);
        change.undo(project);
        QStringList starts;
        for (const Value& s : *list)
            starts << text(s.as_object(), "start_time");
        QCOMPARE(starts, (QStringList{"10:00:00", "12:00:00", "08:00:00", "14:00:00"}));
        // Past the end: removing and replacing change nothing.
        const QString before = snapshot(project);
        // The list has four entries, at 0 to 3. Index 4 is the first one past the end and -1 lies
        // before the start, and both must be ignored rather than reach an iterator.
        RemoveTemporaryStablingEvent("D1", "op1", 4, old_s).redo(project);
        ChangeTemporaryStablingEvent("D1", "op1", 4, old_s, old_s).redo(project);
        ChangeTemporaryStablingEvent("D1", "op1", -1, old_s, old_s).redo(project);
        QCOMPARE(snapshot(project), before);
        // Inserting past the end appends.
        AddTemporaryStablingEvent("D1", "op1", 10, stabling("20:00:00", "21:00:00")).redo(project);
        QCOMPARE(text(list->back().as_object(), "start_time"), QStringLiteral("20:00:00"));
    }
};

// Runs the tests with a QCoreApplication, as nothing here opens a window. The moc output is
// included below because the Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestEvents)
#include "tst_events.moc"
