/*
 * Gathers the ids that an edit made outside the history removed or rewrote, and tells whether a
 * history event or step mentions one of them. The recording methods fill the sets, merge() joins
 * the findings of several runs, and the names() overloads compare the sets with what event_names()
 * reads out of an event. Both sides must form their keys alike: trains through train_key(),
 * operations and tracks as pairs of ids.
 */
#include "core/editor_report.h"

namespace tovrax {

namespace {
void add_id(QSet<QString>& set, const QString& id) {
    if (!id.isEmpty())
        set.insert(id);
}
}  // namespace

// The control character U+001F keeps the parts apart. Without it route "a" with direction "bc" and
// route "ab" with direction "c" would give the same key.
QString EditorReport::train_key(const QString& route_id, const QString& direction, const QString& train_id) {
    return route_id + QChar(0x1f) + direction + QChar(0x1f) + train_id;
}

void EditorReport::remove_route(const QString& id) { add_id(routes, id); }
void EditorReport::remove_diagram(const QString& id) { add_id(diagrams, id); }
void EditorReport::remove_train_type(const QString& id) { add_id(train_types, id); }
void EditorReport::remove_station(const QString& id) { add_id(stations, id); }
void EditorReport::change_segment(const QString& id) { add_id(segments, id); }

void EditorReport::remove_track(const QString& station_id, const QStringList& entry_ids, const QString& track_id) {
    if (track_id.isEmpty())
        return;
    // With station S, entries E1 and E2 and track T this records (S,T), (E1,T) and (E2,T), because
    // a stop may name either its entry or its station.
    if (!station_id.isEmpty())
        tracks.insert({station_id, track_id});
    for (const QString& entry_id : entry_ids)
        if (!entry_id.isEmpty())
            tracks.insert({entry_id, track_id});
}

void EditorReport::remove_operation(const QString& diagram_id, const QString& operation_id) {
    if (!operation_id.isEmpty())
        operations.insert({diagram_id, operation_id});
}

void EditorReport::rewrite_train(const QString& route_id, const QString& direction, const QString& train_id) {
    if (!train_id.isEmpty())
        trains.insert(train_key(route_id, direction, train_id));
}

void EditorReport::merge(const EditorReport& other) {
    routes.unite(other.routes);
    diagrams.unite(other.diagrams);
    train_types.unite(other.train_types);
    stations.unite(other.stations);
    segments.unite(other.segments);
    tracks.unite(other.tracks);
    operations.unite(other.operations);
    trains.unite(other.trains);
}

bool EditorReport::empty() const {
    return routes.isEmpty() && diagrams.isEmpty() && train_types.isEmpty() && stations.isEmpty() &&
           segments.isEmpty() && tracks.isEmpty() && operations.isEmpty() && trains.isEmpty();
}

bool EditorReport::names(const EditEvent& event) const {
    const EventNames n = event_names(event);
    // True as soon as one of the event's ids is in the set; an empty list or an empty set gives
    // false.
    auto any = [](const QSet<QString>& set, const QStringList& ids) {
        for (const QString& id : ids)
            if (set.contains(id))
                return true;
        return false;
    };
    if (any(routes, n.routes) || any(diagrams, n.diagrams) || any(train_types, n.train_types) ||
        any(stations, n.stations) || any(segments, n.segments))
        return true;
    for (const TrainName& t : n.trains)
        if (trains.contains(train_key(t.route_id, t.direction, t.train_id)))
            return true;
    for (const auto& op : n.operations)
        if (operations.contains(op))
            return true;
    for (const auto& track : n.tracks)
        if (tracks.contains(track))
            return true;
    return false;
}

bool EditorReport::names(const EventStep& step) const {
    // A run that recorded nothing skips collecting the names of the whole step.
    if (empty())
        return false;
    // One matching event is enough to name the step; null events in it are passed over.
    for (const auto& event : step)
        if (event && names(*event))
            return true;
    return false;
}

}  // namespace tovrax
