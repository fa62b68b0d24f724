/*
 * Supplies a ready project in which trains, operations and groups are already linked, so a test
 * can start from a filled timetable without adding anything. Trains point to operations by id from
 * the diagram tables, and groups list the same ids, so one operation is reached from both sides.
 * Regular data is mixed with odd values on purpose of the data itself: missing fields, wrong types
 * and an id that leads nowhere. Everything is in one JSON text, which the single function parses
 * into a new project.
 */
#pragma once
// A project for the vehicle operation editor and the operation preview. Diagram D: group
// G1 "本線運用" lists A01, A02, A03 and an id without a record, group G2 "<b>12</b>" lists
// X01; the operations map holds them in another order (X01, A03, A01, A02). Route R runs
// stations 甲野 (initial 甲), 乙 and 丙; its trains in D: outbound 101 (a record link to
// A01, 06:05:30 to 07:00), 103 (a bare-id link to A01, first stop without times, 08:10 to
// 08:50), 105 (A02), inbound 102 (A01 and X01). Diagram D2 is a copy of D's operations and
// links 101 to A01 too.

#include "core/project.h"
#include "core/record.h"

namespace opfixture {

// Operation opA covers three trains in D, by time 101 (06:05:30 to 07:00), 102 (07:10 to 07:50)
// and 103 (08:10 to 08:50), so its work alternates outbound, inbound, outbound, while the tables
// list trains by direction. opB holds the irregular values: a null car count, a minimum given as
// text, a maximum of 4.5, and times that are not a plain clock time, such as 25:04:00. opC has no
// colour, and the colour of G2 does not parse as one. Train 105 has no stop entry for 乙, and
// diagram E has neither operations nor groups.
inline const char* kProject = R"json({
  "metadata": {"project_schema_version": "2026.09.002"},
  "entities": {
    "lines": [{"line_id": "L1", "line_name": "本線", "station_list": [
        {"station_entry_id": "E1", "station_id": "s1"},
        {"station_entry_id": "E2", "station_id": "s2"},
        {"station_entry_id": "E3", "station_id": "s3"}]}],
    "stations": {
      "s1": {"station_id": "s1", "station_name": "甲野", "station_initial": "甲"},
      "s2": {"station_id": "s2", "station_name": "乙"},
      "s3": {"station_id": "s3", "station_name": "丙"}
    },
    "train_types": [{"train_type_id": "T1", "train_type_name": "普通", "train_type_short_name": "普",
                     "main_color": "#3366cc"}],
    "routes": [{"route_id": "R", "route_name": "本線", "line_segments": [
        {"segment_id": "S1", "line_id": "L1", "start_station_entry": "E1", "end_station_entry": "E3"}],
      "outbound_trains": {
        "t1": {"train_number": "101", "train_type_id": "T1", "stops": [
          {"segment_id": "S1", "station_entry_id": "E1", "departure_time": "06:05:30", "stop_type": 1},
          {"segment_id": "S1", "station_entry_id": "E2", "arrival_time": "06:30:00", "departure_time": "06:31:00", "stop_type": 1},
          {"segment_id": "S1", "station_entry_id": "E3", "arrival_time": "07:00:00", "stop_type": 1}]},
        "t2": {"train_number": "103", "train_type_id": "T1", "stops": [
          {"segment_id": "S1", "station_entry_id": "E1", "stop_type": 1},
          {"segment_id": "S1", "station_entry_id": "E2", "departure_time": "08:10:00", "stop_type": 1},
          {"segment_id": "S1", "station_entry_id": "E3", "arrival_time": "08:50:00", "stop_type": 1}]},
        "t3": {"train_number": "105", "train_type_id": "T1", "stops": [
          {"segment_id": "S1", "station_entry_id": "E1", "departure_time": "09:00:00", "stop_type": 1},
          {"segment_id": "S1", "station_entry_id": "E3", "arrival_time": "09:40:00", "stop_type": 1}]}
      },
      "inbound_trains": {
        "t4": {"train_number": "102", "train_type_id": "T1", "stops": [
          {"segment_id": "S1", "station_entry_id": "E3", "departure_time": "07:10:00", "stop_type": 1},
          {"segment_id": "S1", "station_entry_id": "E1", "arrival_time": "07:50:00", "stop_type": 1}]}
      },
      "trains_by_diagram": {
        "D": {
          "outbound_trains": [
            {"train_id": "t1", "operations": [{"operation_id": "opA", "formation_is_reversed": false}],
             "car_count": null, "destination": null, "subsequent_trains": []},
            {"train_id": "t2", "operations": ["opA"], "car_count": null, "destination": null, "subsequent_trains": []},
            {"train_id": "t3", "operations": [{"operation_id": "opB", "formation_is_reversed": true}],
             "car_count": 4, "destination": null, "subsequent_trains": []}],
          "inbound_trains": [
            {"train_id": "t4", "operations": [{"operation_id": "opA", "formation_is_reversed": false}, "opX"],
             "car_count": null, "destination": null, "subsequent_trains": []}]},
        "D2": {
          "outbound_trains": [
            {"train_id": "t1", "operations": [{"operation_id": "opA", "formation_is_reversed": false}],
             "car_count": null, "destination": null, "subsequent_trains": []}],
          "inbound_trains": []}
      }}],
    "diagrams": [
      {"diagram_id": "D", "diagram_name": "平日", "operations": {
         "opX": {"operation_number": "X01", "car_count": 2, "min_car_count": 2, "max_car_count": 2, "main_color": "#ffcc00"},
         "opC": {"operation_number": "A03", "car_count": 6, "min_car_count": 4, "max_car_count": 8},
         "opA": {"operation_number": "A01", "car_count": 6, "min_car_count": 0, "max_car_count": 0,
                 "main_color": "#ffffff", "start_location": "", "start_track": null, "start_time": null,
                 "end_location": "", "end_track": null, "end_time": null, "note": "",
                 "temporary_stabling_events": []},
         "opB": {"operation_number": "A02", "car_count": null, "min_car_count": "4", "max_car_count": 4.5,
                 "start_time": "ab:cd", "end_time": "25:04:00", "start_track": "1", "note": "メモ"}},
       "operation_groups": [
         {"operation_group_id": "G1", "operation_group_name": "本線運用", "main_color": "#ccffcc",
          "operations": ["opA", "opB", "opC", "ghost"]},
         {"operation_group_id": "G2", "operation_group_name": "<b>12</b>", "main_color": "not a colour",
          "operations": ["opX"]}]},
      {"diagram_id": "D2", "diagram_name": "休日", "operations": {
         "opA": {"operation_number": "A01"}},
       "operation_groups": [{"operation_group_id": "H1", "operation_group_name": "休日運用", "operations": ["opA"]}]},
      {"diagram_id": "E", "diagram_name": ""}
    ]
  }
})json";

// Returns the project by value and parses again on each call, so edits made by one test do not
// carry over to the next. The root of the text has to stay a JSON object, because it is taken as
// one here. The compiler sees only a string, so a slip in the JSON, such as a lost comma, shows up
// when a test runs and not at build time. Ids are plain text too: renaming opA means changing the
// operations map, the groups and the train links of both D and D2.
inline tovrax::TovraxProject make_project() {
    return tovrax::TovraxProject(tovrax::parse_json(kProject).as_object());
}

}  // namespace opfixture
