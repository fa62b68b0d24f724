/*
 * Builds a timetable project as a tree of nested records and arrays, then puts a working grid on
 * top of it. The small helpers make the repeated records, build_file_form joins them into one
 * tree, and build_file_form_two_diagrams extends a fresh copy of that tree. Grid owns the project,
 * history, model and view and wires them together in its constructor, but the constructor loads no
 * route: show() must run before row_of() has station rows to search. The two functions at the end
 * turn records and the operation look-up into text that can be compared directly.
 */
#pragma once
// A small project for the grid tests, built in code.
//
// Line "L" has thirteen stations st00..st12 (entries e00..e12). Route "long" runs three
// segments over it: e00-e05 (positions 0-5), e06-e07 (6-7) and e08-e12 (8-12); route
// "short" runs e00-e02. st10 shows arrival times (two rows) and st04 shows track names.
// Outbound trains on "long" in diagram "weekday":
//   T1 "101": type TT1, named 5, note, times at positions 3 and 9, operations OP1 and OP2,
//             car count 4, destination, subsequent train T2.
//   T2 "103": times at positions 0 and 1, a stop at position 4 with only a track,
//             operation OP2, subsequent train T1.

#include "core/history_manager.h"
#include "core/project.h"
#include "core/record.h"
#include "timetable/delegate.h"
#include "timetable/model.h"
#include "timetable/view.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <memory>

namespace fixture {

using namespace tovrax;

// Pads to two digits, so 3 gives "e03" and 12 gives "e12", and the ids sort as text in the same
// order as their numbers.
inline QString entry_id(int i) { return QStringLiteral("e%1").arg(i, 2, 10, QLatin1Char('0')); }
inline QString station_id(int i) { return QStringLiteral("st%1").arg(i, 2, 10, QLatin1Char('0')); }

// The index is that of the station entry on the line, not one counted from the start of the
// segment: stop("C", 9, ...) refers to e09, the second station of segment C. Nothing here checks
// that the entry lies within the segment. A call without a track stores a null track_id.
inline ObjectRef stop(const QString& segment, int i, const Value& arrival, const Value& departure,
                      const Value& track = Value()) {
    return make_object({{"segment_id", segment},
                        {"station_entry_id", entry_id(i)},
                        {"track_id", track},
                        {"arrival_time", arrival},
                        {"departure_time", departure},
                        {"stop_type", 1}});
}

// Route and direction are fixed, so a link can only name an outbound train of "long".
inline ObjectRef link(const QString& train) {
    return make_object({{"route_id", "long"}, {"direction", "outbound"}, {"train_id", train}});
}

// Makes a separate record per call, so T1 and T2 can both refer to OP2 without sharing one link.
inline ObjectRef operation_link(const QString& op) {
    return make_object({{"operation_id", op}, {"formation_is_reversed", false}});
}

// A train is stored in two places joined by its id. The route's outbound_trains holds what is the
// same in each diagram (number, type, note, stops), while trains_by_diagram holds what belongs to
// one diagram (operations, car count, destination, subsequent trains).
inline ObjectRef build_file_form() {
    // The loop below reads one name per station by index, so this array and the loop bound of 13
    // have to change together.
    static const char* names[] = {"東駅", "北駅", "中央", "南駅", "港町", "川口", "山田",
                                  "森林", "海岸", "新町", "本町", "旧町", "西駅"};
    ArrayRef station_list = make_array();
    ObjectRef stations = make_object();
    for (int i = 0; i < 13; ++i) {
        station_list->push_back(make_object({{"station_entry_id", entry_id(i)},
                                             {"station_id", station_id(i)},
                                             {"station_number", Value()},
                                             {"inbound_main_track", "2"},
                                             {"outbound_main_track", "1"},
                                             {"absolute_standard_running_time", Value()}}));
        // The flags single out stations by index, so tests that rely on a special row depend on
        // these numbers. Only st00 is a major station.
        ObjectRef st = make_object({{"station_id", station_id(i)},
                                    {"station_name", QString::fromUtf8(names[i])},
                                    {"is_major_station", i == 0},
                                    {"is_signal_station", false},
                                    {"show_arrival_time", i == 10},
                                    {"show_track_name", i == 4}});
        // The track ids match the main tracks given in the station list above and the track "2"
        // that T2 uses at e04.
        st->set("tracks", make_array({make_object({{"track_id", "1"}, {"track_name", "1番"}, {"track_short_name", "1"}}),
                                      make_object({{"track_id", "2"}, {"track_name", "2番"}, {"track_short_name", "2"}})}));
        stations->set(station_id(i), st);
    }
    ObjectRef line = make_object({{"line_id", "L"},
                                  {"line_name", "本線"},
                                  {"line_color", "#3366cc"},
                                  {"line_symbol", Value()},
                                  {"inbound_direction_is_forward_direction", true},
                                  {"station_list", station_list}});

    // Both ends are inclusive: segment("A", 0, 5) covers six stations. The segments of "long"
    // follow each other without a gap or overlap, so a position on that route equals the entry
    // index, and position 9 is e09.
    auto segment = [](const char* id, int a, int b) {
        return make_object(
            {{"segment_id", id}, {"line_id", "L"}, {"start_station_entry", entry_id(a)}, {"end_station_entry", entry_id(b)}});
    };

    // Stops are sparse: a position without a record simply has no entry in the list. T1 has none
    // in segment B, so its stops jump from A to C.
    ObjectRef t1 = make_object({{"train_number", "101"},
                                {"train_type_id", "TT1"},
                                {"named_train_number", 5},
                                {"note", "メモ"},
                                {"stops", make_array({stop("A", 3, "08:00:00", "08:01:00"),
                                                      stop("C", 9, "08:30:00", "08:31:00")})}});
    // Null and empty text are both present on purpose of contrast with T1: type and named number
    // are null, while the note is an empty string. The first stop has only a departure, and at e01
    // arrival and departure are equal.
    ObjectRef t2 = make_object({{"train_number", "103"},
                                {"train_type_id", Value()},
                                {"named_train_number", Value()},
                                {"note", ""},
                                {"stops", make_array({stop("A", 0, Value(), "09:00:00"),
                                                      stop("A", 1, "09:05:00", "09:05:00"),
                                                      stop("A", 4, Value(), Value(), "2")})}});
    // The key is the train's id; the records themselves do not carry it.
    ObjectRef outbound = make_object({{"T1", t1}, {"T2", t2}});
    // Unlike the map above, this is an array, so the trains have an order within the diagram. T1
    // and T2 name each other as subsequent train, which makes a cycle: code that follows these
    // links needs its own way to stop. The car counts are set independently of those of the
    // operations.
    ArrayRef weekday_trains = make_array(
        {make_object({{"train_id", "T1"},
                      {"operations", make_array({operation_link("OP1"), operation_link("OP2")})},
                      {"car_count", 4},
                      {"destination", "終点"},
                      {"subsequent_trains", make_array({link("T2")})}}),
         make_object({{"train_id", "T2"},
                      {"operations", make_array({operation_link("OP2")})},
                      {"car_count", 6},
                      {"destination", Value()},
                      {"subsequent_trains", make_array({link("T1")})}})});
    ObjectRef long_route = make_object(
        {{"route_id", "long"},
         {"route_name", "長距離"},
         {"line_segments", make_array({segment("A", 0, 5), segment("B", 6, 7), segment("C", 8, 12)})},
         {"inbound_trains", make_object()},
         {"outbound_trains", outbound},
         {"trains_by_diagram",
          make_object({{"weekday", make_object({{"inbound_trains", make_array()}, {"outbound_trains", weekday_trains}})}})}});
    // Has no trains, but still carries a "weekday" table with two empty lists, so a look-up by
    // diagram finds a table here too.
    ObjectRef short_route = make_object(
        {{"route_id", "short"},
         {"route_name", "短距離"},
         {"line_segments", make_array({segment("S", 0, 2)})},
         {"inbound_trains", make_object()},
         {"outbound_trains", make_object()},
         {"trains_by_diagram",
          make_object({{"weekday", make_object({{"inbound_trains", make_array()}, {"outbound_trains", make_array()}})}})}});

    // The record does not contain its own id. The keys OP1 and OP2 in the diagram's map are what
    // operation_link refers to.
    auto operation = [](const char* number, int cars) {
        return make_object({{"operation_number", number}, {"car_count", cars}, {"temporary_stabling_events", make_array()}});
    };
    ObjectRef weekday = make_object({{"diagram_id", "weekday"},
                                     {"diagram_name", "平日"},
                                     {"diagram_initial", "平"},
                                     {"background_color", "#cccccc"},
                                     {"operations", make_object({{"OP1", operation("1運用", 4)}, {"OP2", operation("2運用", 2)}})},
                                     {"operation_groups", make_array()}});
    ObjectRef type = make_object({{"train_type_id", "TT1"},
                                  {"train_type_name", "普通"},
                                  {"train_type_short_name", "普"},
                                  {"main_color", "#cc3333"},
                                  {"background_color", "#ffffff"}});
    // Leaves out the short name and the background colour that TT1 has, and neither train uses it.
    ObjectRef type2 = make_object({{"train_type_id", "TT2"}, {"train_type_name", "快速"}, {"main_color", "#3333cc"}});

    // Stations and date exceptions are maps keyed by id or date, while the other collections are
    // arrays whose order counts.
    ObjectRef entities = make_object({{"lines", make_array({line})},
                                      {"stations", stations},
                                      {"routes", make_array({long_route, short_route})},
                                      {"train_types", make_array({type, type2})},
                                      {"diagrams", make_array({weekday})},
                                      {"calendar_periods", make_array()},
                                      {"date_exceptions", make_object()}});
    return make_object({{"metadata", make_object({{"railroad_name", "試験鉄道"}, {"project_schema_version", PROJECT_SCHEMA_VERSION}})},
                        {"entities", entities}});
}

// The same project with a second diagram "holiday" (after "weekday") that runs T1 again,
// with operation OP3 and no subsequent train. Every route has a table for it.
inline ObjectRef build_file_form_two_diagrams() {
    // The tree is changed in place and returned without storing the parts back, which relies on
    // as_object and as_array handing out references to the stored records rather than copies.
    ObjectRef form = build_file_form();
    ObjectRef entities = form->get("entities").as_object();
    ArrayRef diagrams = entities->get("diagrams").as_array();
    diagrams->push_back(make_object({{"diagram_id", "holiday"},
                                     {"diagram_name", "休日"},
                                     {"diagram_initial", "休"},
                                     {"background_color", "#ffcccc"},
                                     {"operations", make_object({{"OP3", make_object({{"operation_number", "3運用"},
                                                                                      {"car_count", 4},
                                                                                      {"temporary_stabling_events", make_array()}})}})},
                                     {"operation_groups", make_array()}}));
    for (const Value& rv : items(entities, "routes")) {
        ObjectRef route = rv.as_object();
        // Created inside the loop so that each route gets its own list; "short" keeps an empty
        // one.
        ArrayRef outbound = make_array();
        if (route->get("route_id").as_string() == QLatin1String("long"))
            outbound->push_back(make_object({{"train_id", "T1"},
                                             {"operations", make_array({operation_link("OP3")})},
                                             {"car_count", 8},
                                             {"destination", Value()},
                                             {"subsequent_trains", make_array()}}));
        route->get("trains_by_diagram").as_object()->set(
            "holiday", make_object({{"inbound_trains", make_array()}, {"outbound_trains", outbound}}));
    }
    return form;
}

// The grid put together as the main window does: model, view, then the row header and
// the delegate installed after setModel.
struct Grid {
    // Declaration order matters. The model takes the project and the history, so both must be
    // constructed before it, and the view comes after the model so that it is destroyed first,
    // while the model still exists.
    TovraxProject project{build_file_form()};
    HistoryManager history;
    TimetableModel model{project, &history};
    TimetableView view;
    // Grid never deletes this; the delegate is created with the view as its constructor argument.
    TimetableDelegate* delegate = nullptr;

    Grid() { assemble(); }
    // Giving project here replaces its default initialiser, so build_file_form is not run for this
    // constructor.
    explicit Grid(ObjectRef form) : project(std::move(form)) { assemble(); }

    // Runs once from either constructor. The fixed size gives layout-dependent checks the same
    // geometry each time.
    void assemble() {
        view.setModel(&model);
        view.setVerticalHeader(new TimetableVerticalHeader(&view));
        delegate = new TimetableDelegate(&view);
        view.setItemDelegate(delegate);
        view.resize(900, 700);
    }

    // Loads data into the model and does not make the widget visible. The diagram is fixed to
    // "weekday", so showing "holiday" takes a direct call to model.update_data.
    void show(const QString& route = QStringLiteral("long")) {
        model.update_data(route, QStringLiteral("weekday"), QStringLiteral("outbound"));
    }
    // The grid row of a stop position (its departure row when it has two).
    int row_of(int position) const {
        // Stays -1 when no row has this position. The loop does not stop at the first match, so
        // the last one wins: if entries 5 and 6 both have the position, the result is
        // HEADER_ROW_COUNT + 6.
        int found = -1;
        for (int i = 0; i < static_cast<int>(model.station_rows.size()); ++i)
            if (model.station_rows[static_cast<std::size_t>(i)].stop_idx == position)
                found = TimetableModel::HEADER_ROW_COUNT + i;
        return found;
    }
    // This record is shared by the diagrams, so an edit seen here affects T1 in "holiday" as well;
    // d_train returns the part that belongs to "weekday" alone.
    ObjectRef master(const QString& id) const { return project.master_train("long", "outbound", id); }
    ObjectRef d_train(const QString& id) const { return project.diagram_train("long", "weekday", "outbound", id); }
};

// A record as text, without the runtime stop map that layouts rebuild.
inline QString snapshot(const ObjectRef& record) {
    // The erase must work on a copy, otherwise taking a snapshot would remove the stop map from
    // the live record.
    ObjectRef copy = deep_copy(record);
    copy->erase(QStringLiteral("_stop_map"));
    return QString::fromStdString(to_json(Value(copy), false));
}

// The operation look-up as sorted "diagram/operation/route/direction/train" texts.
inline QStringList lookup_entries(const TovraxProject& project) {
    // Walks three levels: diagram, operation, then the list of train links. Duplicate links are
    // kept, so a train registered twice appears as two equal texts.
    QStringList out;
    for (const auto& [diagram, ops] : *project.operation_train_lookup) {
        const ObjectRef by_operation = ops.as_object();
        for (const auto& [op, links] : *by_operation) {
            const ArrayRef list = links.as_array();
            for (const Value& l : *list) {
                ObjectRef o = l.as_object();
                // A link to T1 under OP1 reads "weekday/OP1/long/outbound/T1".
                out << QStringList{diagram, op, text(o, "route_id"), text(o, "direction"), text(o, "train_id")}.join('/');
            }
        }
    }
    // Makes the result independent of the order in which links were added.
    out.sort();
    return out;
}

}  // namespace fixture
