/*
 * Turns a fixed JSON text into a project whose timetables start empty, then lets a test fill them
 * with trains one call at a time. A train is kept in two places: a master on the route with its
 * number, type and stops, and one record per diagram with operations, car count and destination.
 * Column order is a third piece, an array of ids beside the records of each diagram. The adding
 * helper writes all three together, and the readers then fetch one record or list the saved ids.
 * The helpers have the route id R written in, so it has to stay the same in the JSON.
 */
#pragma once
// A small railway for the CSV tests: line 一 甲-乙-丙-丁 (丙 shows arrivals) and line 二
// 丁-戊, route R over both (a junction at 丁), diagrams D1 平日 (平), D2 休日 (休) and
// D3 特別 (no initial), types T1 普通 and T2 回送 (not in service).

#include "core/project.h"
#include "core/record.h"
#include "timetable/model.h"

#include <QString>

#include <memory>

namespace csv_fixture {

using namespace tovrax;

// The lines meet because E4 on L1 and F4 on L2 name the same station S4, so a stop at 丁 can be
// given as G1 with E4 or as G2 with F4. The raw string has no delimiter of its own, so a closing
// parenthesis directly before a double quote ends it: a name ending in a parenthesis would cut the
// JSON short. Only D1 has an operation to link to, op1.
inline const char* kProjectJson = R"({
 "metadata": {"railroad_name": "試験鉄道", "description": "", "license_text": "",
              "project_schema_version": "2026.09.002"},
 "entities": {
  "lines": [
   {"line_id": "L1", "line_name": "一", "line_color": "#aa0000", "line_symbol": null,
    "inbound_direction_is_forward_direction": true, "station_list": [
     {"station_entry_id": "E1", "station_id": "S1", "station_number": null, "inbound_main_track": "2", "outbound_main_track": "1", "absolute_standard_running_time": null},
     {"station_entry_id": "E2", "station_id": "S2", "station_number": null, "inbound_main_track": "2", "outbound_main_track": "1", "absolute_standard_running_time": null},
     {"station_entry_id": "E3", "station_id": "S3", "station_number": null, "inbound_main_track": "2", "outbound_main_track": "1", "absolute_standard_running_time": null},
     {"station_entry_id": "E4", "station_id": "S4", "station_number": null, "inbound_main_track": "2", "outbound_main_track": "1", "absolute_standard_running_time": null}]},
   {"line_id": "L2", "line_name": "二", "line_color": "#00aa00", "line_symbol": null,
    "inbound_direction_is_forward_direction": true, "station_list": [
     {"station_entry_id": "F4", "station_id": "S4", "station_number": null, "inbound_main_track": "4", "outbound_main_track": "3", "absolute_standard_running_time": null},
     {"station_entry_id": "F5", "station_id": "S5", "station_number": null, "inbound_main_track": "2", "outbound_main_track": "1", "absolute_standard_running_time": null}]}],
  "stations": {
   "S1": {"station_id": "S1", "station_name": "甲", "show_arrival_time": false},
   "S2": {"station_id": "S2", "station_name": "乙", "show_arrival_time": false},
   "S3": {"station_id": "S3", "station_name": "丙", "show_arrival_time": true},
   "S4": {"station_id": "S4", "station_name": "丁", "show_arrival_time": false},
   "S5": {"station_id": "S5", "station_name": "戊", "show_arrival_time": false}},
  "routes": [
   {"route_id": "R", "route_name": "本線", "line_segments": [
     {"segment_id": "G1", "line_id": "L1", "start_station_entry": "E1", "end_station_entry": "E4"},
     {"segment_id": "G2", "line_id": "L2", "start_station_entry": "F4", "end_station_entry": "F5"}],
    "inbound_trains": {}, "outbound_trains": {},
    "trains_by_diagram": {
     "D1": {"inbound_trains": [], "outbound_trains": []},
     "D2": {"inbound_trains": [], "outbound_trains": []},
     "D3": {"inbound_trains": [], "outbound_trains": []}}}],
  "train_types": [
   {"train_type_id": "T1", "train_type_name": "普通", "train_type_short_name": "普", "train_name": null, "is_in_service": true, "main_color": "#0000ff", "background_color": "#ffffff", "line_weight": "normal", "line_style": "solid"},
   {"train_type_id": "T2", "train_type_name": "回送", "train_type_short_name": "", "train_name": null, "is_in_service": false, "main_color": "#888888", "background_color": "#ffffff", "line_weight": "normal", "line_style": "solid"}],
  "diagrams": [
   {"diagram_id": "D1", "diagram_name": "平日", "diagram_initial": "平", "background_color": "#cccccc",
    "operations": {"op1": {"operation_number": "A01", "car_count": 4, "min_car_count": 0, "max_car_count": 0, "main_color": "#ffffff", "start_location": "", "start_track": null, "start_time": null, "end_location": "", "end_track": null, "end_time": null, "note": "", "temporary_stabling_events": []}},
    "operation_groups": []},
   {"diagram_id": "D2", "diagram_name": "休日", "diagram_initial": "休", "background_color": "#cccccc", "operations": {}, "operation_groups": []},
   {"diagram_id": "D3", "diagram_name": "特別", "diagram_initial": "", "background_color": "#cccccc", "operations": {}, "operation_groups": []}],
  "calendar_periods": [], "date_exceptions": {}}
})";

// Parses the text anew on each call, so trains added in one test do not turn up in the project of
// another. The caller owns the result.
inline std::unique_ptr<TovraxProject> make_project() {
    return std::make_unique<TovraxProject>(parse_json(kProjectJson).as_object());
}

// A stop at an entry of a segment; times may be null.
inline ObjectRef stop(const QString& segment, const QString& entry, const Value& arr, const Value& dep, int type = 1) {
    // Segment and entry are stored as given, without a check that they match: E1 to E4 belong to
    // G1, F4 and F5 to G2. A null arrival with a departure of 06:00:00 makes a starting stop.
    return make_object({{"segment_id", segment},
                        {"station_entry_id", entry},
                        {"track_id", Value()},
                        {"arrival_time", arr},
                        {"departure_time", dep},
                        {"stop_type", type}});
}

// Adds a saved train (outbound unless told) to the given diagrams of route R, before their
// blank columns.
inline ObjectRef add_train(TovraxProject& p, const QString& id, const QString& number, const QStringList& diagrams,
                           ArrayRef stops = make_array(), const Value& type = Value("T1"),
                           const QString& dir = QStringLiteral("outbound")) {
    // The default for stops is evaluated at each call, so two trains added without stops do not
    // share one array.
    ObjectRef route = p.route("R");
    ArrayRef ids = make_array();
    for (const QString& d : diagrams)
        ids->push_back(d);
    // The master names its diagrams in _diagram_ids, and the same list drives the loop below, so
    // both sides agree. With an empty list the train is on the route but in no column.
    ObjectRef master = make_object({{"train_number", number},
                                    {"train_type_id", type},
                                    {"named_train_number", Value()},
                                    {"note", QString()},
                                    {"stops", stops},
                                    {"_diagram_ids", ids}});
    ensure_object(route, direction_key(dir))->set(id, master);
    for (const QString& d : diagrams) {
        ObjectRef table = p.diagram_timetable("R", d);
        ObjectRef records = ensure_object(table, direction_key(dir));
        // Records are keyed by id and so carry no column position; that comes from the order
        // array. Use a new id for each train, since the insertion below does not look for one
        // already in the order.
        records->set(id, make_object({{"train_id", id},
                                      {"operations", make_array()},
                                      {"car_count", Value()},
                                      {"destination", Value()},
                                      {"subsequent_trains", make_array()},
                                      {"to_be_saved", true}}));
        ArrayRef order = ensure_array(table, direction_order_key(dir));
        qsizetype at = 0;
        // Stops at the first column whose record has to_be_saved false. With the order [a, blank],
        // at ends as 1 and the result is [a, id, blank]. An id without a record is stepped over.
        while (at < static_cast<qsizetype>(order->size())) {
            ObjectRef d_train = object_or_null(records, (*order)[static_cast<std::size_t>(at)].as_string());
            if (d_train && d_train->get("to_be_saved") == Value(false))
                break;
            ++at;
        }
        // With no blank column, or an empty order, at equals the size and the id goes to the end.
        order->insert(order->begin() + at, Value(id));
    }
    return master;
}

// Looks among outbound trains only; a train added with another direction has to be fetched in a
// different way.
inline ObjectRef record(TovraxProject& p, const QString& diagram, const QString& id) {
    return p.diagram_train("R", diagram, "outbound", id);
}

// Saved train ids of a table in column order.
inline QStringList saved_ids(const TovraxProject& p, const QString& diagram, const QString& dir = "outbound") {
    QStringList out;
    ObjectRef table = p.diagram_timetable("R", diagram);
    ObjectRef records = object_or_null(table, direction_key(dir));
    for (const Value& v : items(table, direction_order_key(dir))) {
        ObjectRef r = object_or_null(records, v.as_string());
        // Asks for exactly true, while add_train halts only at exactly false, so a column with
        // neither value is passed over there and left out here.
        if (r && r->get("to_be_saved") == Value(true))
            out << v.as_string();
    }
    return out;
}

}  // namespace csv_fixture
