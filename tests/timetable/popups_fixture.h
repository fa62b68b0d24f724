#pragma once
// The grid fixture for the operation popup and the subsequent-train editor: a second
// diagram "holiday", trains around 10:15 on route "long", a train "S1" on route "short",
// and in "weekday" a third operation with two groups:
//   G1 "<本線>運用": OP1, then "GONE" (no such operation); G2 "支線運用": OP3; OP2 in no group.
// Trains added here (outbound on "long", in "weekday"):
//   T3 "201": departs 中央 (position 2) 10:00:00, ends at position 3 at 10:15:00
//   T4 "203": first departs 10:14:00;  T5 "<i>205</i>": first departs 10:15:00, type TT1
//   T6 "207": no times at all

#include "timetable/pickers_fixture.h"

#include <QStringList>

namespace fixture {

inline TovraxProject popups_project() {
    Builder b;
    b.diagram("holiday", "休日");
    ObjectRef weekday = items(b.entities(), "diagrams")[0].as_object();
    weekday->get("operations").as_object()->set(
        "OP3",
        make_object({{"operation_number", "3運用"}, {"car_count", 3}, {"temporary_stabling_events", make_array()}}));
    weekday->set("operation_groups",
                 make_array({make_object({{"operation_group_id", "G1"},
                                          {"operation_group_name", "<本線>運用"},
                                          {"operations", make_array({"OP1", "GONE"})}}),
                             make_object({{"operation_group_id", "G2"},
                                          {"operation_group_name", "支線運用"},
                                          {"operations", make_array({"OP3"})}})}));
    b.train("T3", "201", make_array({stop("A", 2, Value(), "10:00:00"), stop("A", 3, "10:15:00", Value())}))
        .train("T4", "203", make_array({stop("A", 4, Value(), "10:14:00")}))
        .train("T5", "<i>205</i>", make_array({stop("A", 4, Value(), "10:15:00")}), "TT1")
        .train("T6", "207", make_array());

    ObjectRef short_route = items(b.entities(), "routes")[1].as_object();
    short_route->get("outbound_trains").as_object()->set(
        "S1", make_object({{"train_number", "S01"},
                           {"train_type_id", Value()},
                           {"named_train_number", Value()},
                           {"note", ""},
                           {"stops", make_array({stop("S", 0, Value(), "11:00:00")})}}));
    ObjectRef short_weekday = short_route->get("trains_by_diagram").as_object()->get("weekday").as_object();
    short_weekday->get("outbound_trains").as_array()->push_back(
        make_object({{"train_id", "S1"},
                     {"operations", make_array()},
                     {"car_count", Value()},
                     {"destination", Value()},
                     {"subsequent_trains", make_array()}}));
    return b.build();
}

inline ObjectRef sub_link(const QString& route, const QString& direction, const Value& train) {
    return make_object({{"route_id", route}, {"direction", direction}, {"train_id", train}});
}

// Every master's preceding trains as sorted "target<-source" texts.
inline QStringList preceding_entries(const TovraxProject& project) {
    QStringList out;
    for (const Value& r : *project.routes_order) {
        const QString route_id = r.as_string();
        for (const char* direction : {"inbound", "outbound"})
            for (const auto& [train_id, master] : members(project.route(route_id), direction_key(direction)))
                for (const Value& l : items(master.as_object(), "_preceding_trains")) {
                    const ObjectRef o = l.as_object();
                    out << QStringList{route_id, direction, train_id}.join('/') + "<-" +
                               QStringList{text(o, "route_id"), text(o, "direction"), text(o, "train_id")}.join('/');
                }
    }
    out.sort();
    return out;
}

// Empty when the operation look-up and the reverse links are what a full rebuild gives;
// else what differs. The rebuild replaces both, so a later check starts from it.
inline QString derived_mismatch(TovraxProject& project) {
    const QStringList lookup = lookup_entries(project);
    const QStringList preceding = preceding_entries(project);
    project._build_operation_train_lookup();
    project.update_subsequent_reverse_lookup();
    QString out;
    if (lookup != lookup_entries(project))
        out += "look-up " + lookup.join(',') + " != " + lookup_entries(project).join(',') + "; ";
    if (preceding != preceding_entries(project))
        out += "preceding " + preceding.join(',') + " != " + preceding_entries(project).join(',');
    return out;
}

}  // namespace fixture
