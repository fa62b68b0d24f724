// What each event names: its own identity and the ids inside the records it stores, so
// that an edit made outside the history can tell whether a step still fits the project.

#include "core/events.h"
#include "core/keys.h"

namespace tovrax {

namespace {

// Collects ids into an EventNames that the caller owns, so it must not outlive that object. Empty
// ids and null records are dropped on the way in, while an id met twice is listed twice, which
// does no harm because the lists are tested for membership.
class Namer {
public:
    explicit Namer(EventNames& out) : out_(out) {}

    void text(QStringList& list, const QString& id) {
        if (!id.isEmpty())
            list << id;
    }
    // An id that is not a string, such as a null, names nothing.
    void text(QStringList& list, const Value& id) {
        if (const QString* s = id.string_ptr())
            text(list, *s);
    }
    // The route is named next to the train, so removing the route matches the event even when the
    // train itself was not reported.
    void train(const QString& route_id, const QString& direction, const QString& train_id) {
        if (!train_id.isEmpty())
            out_.trains.push_back({route_id, direction, train_id});
        text(out_.routes, route_id);
    }
    // The diagram is named even when the link carries no operation id.
    void operation(const QString& diagram_id, const QString& operation_id) {
        text(out_.diagrams, diagram_id);
        if (!operation_id.isEmpty())
            out_.operations.emplace_back(diagram_id, operation_id);
    }
    void links(const QString& diagram_id, const Array& links) {
        for (const Value& link : links)
            operation(diagram_id, operation_id_of(link));
    }
    // The target of the link counts as a named train: an event that stores the link would bring it
    // back even after that train was rewritten or went.
    void subsequent(const ObjectRef& link) {
        if (link)
            train(tovrax::text(link, keys::route_id), tovrax::text(link, keys::direction),
                  opt_text(link, keys::train_id).value_or(QString()));
    }
    void subsequents(const Array& list) {
        for (const Value& v : list)
            subsequent(v.as_object());
    }
    void stop(const ObjectRef& stop) {
        if (!stop)
            return;
        // A stop names its entry; an older stop without the entry key names its station.
        const QString at = stop->contains(keys::station_entry_id)
                               ? opt_text(stop, keys::station_entry_id).value_or(QString())
                               : opt_text(stop, keys::station_id).value_or(QString());
        text(out_.stations, at);
        text(out_.segments, opt_text(stop, keys::segment_id).value_or(QString()));
        // The track is paired with whatever id the stop gave above, entry or station.
        // EditorReport::remove_track() records both forms, so either one matches.
        const QString track = opt_text(stop, keys::track_id).value_or(QString());
        if (!at.isEmpty() && !track.isEmpty())
            out_.tracks.emplace_back(at, track);
    }
    void master(const ObjectRef& master) {
        if (!master)
            return;
        // The master's ids are raw values, so they go through the overload that ignores anything
        // but strings.
        text(out_.train_types, master->get(keys::train_type_id));
        for (const Value& v : items(master, keys::stops))
            stop(v.as_object());
        for (const Value& v : items(master, keys::_diagram_ids))
            text(out_.diagrams, v);
    }
    // Names the diagram, then the operations and subsequent trains held in the train's record
    // there. The diagram counts even without a record.
    void record(const QString& diagram_id, const ObjectRef& record) {
        text(out_.diagrams, diagram_id);
        if (!record)
            return;
        links(diagram_id, items(record, keys::operations));
        subsequents(items(record, keys::subsequent_trains));
    }

private:
    EventNames& out_;
};

// Names the event's own train first, then what the concrete event type stores. For change events
// both the old and the new side are named, since undo writes one and redo the other: a type change
// from A to B is affected by the removal of A as well as of B.
void name_train_event(const BaseEvent& e, Namer& n, EventNames& out) {
    n.train(e.route_id, e.direction, e.train_id);
    if (const auto* a = event_as<AddTrainEvent>(e)) {
        n.record(a->diagram_id, a->d_train);
        n.master(a->m_train);
    } else if (const auto* r = event_as<RemoveTrainEvent>(e)) {
        for (const auto& [diagram_id, entry] : r->d_trains_by_diagram)
            n.record(diagram_id, entry.d_train);
        n.master(r->m_train);
    } else if (const auto* o = event_as<ReorderTrainsEvent>(e)) {
        // The converted trains are named too, because undo and redo write a flag into their
        // records.
        n.text(out.diagrams, o->diagram_id);
        for (const QString& id : o->converted_train_ids)
            n.train(e.route_id, e.direction, id);
    } else if (const auto* ad = event_as<AddTrainDiagramEvent>(e)) {
        n.record(ad->diagram_id, ad->d_train);
    } else if (const auto* rd = event_as<RemoveTrainDiagramEvent>(e)) {
        n.record(rd->diagram_id, rd->d_train);
    } else if (const auto* t = event_as<ChangeTrainTypeEvent>(e)) {
        n.text(out.train_types, t->old_value);
        n.text(out.train_types, t->new_value);
    } else if (const auto* c = event_as<ChangeTrainCarCountEvent>(e)) {
        n.text(out.diagrams, c->diagram_id);
    } else if (const auto* d = event_as<ChangeTrainDestinationEvent>(e)) {
        n.text(out.diagrams, d->diagram_id);
    } else if (const auto* al = event_as<AddTrainOperationEvent>(e)) {
        n.text(out.diagrams, al->diagram_id);
        n.operation(al->diagram_id, operation_id_of(al->operation));
    } else if (const auto* rl = event_as<RemoveTrainOperationEvent>(e)) {
        n.text(out.diagrams, rl->diagram_id);
        n.operation(rl->diagram_id, operation_id_of(rl->operation));
    } else if (const auto* cl = event_as<ChangeTrainOperationEvent>(e)) {
        // The diagram is named on its own because two empty link lists would contribute nothing.
        n.text(out.diagrams, cl->diagram_id);
        n.links(cl->diagram_id, *cl->old_operations);
        n.links(cl->diagram_id, *cl->new_operations);
    } else if (const auto* as = event_as<AddTrainStopEvent>(e)) {
        n.stop(as->stop);
    } else if (const auto* rs = event_as<RemoveTrainStopEvent>(e)) {
        n.stop(rs->stop);
    } else if (const auto* cs = event_as<ChangeTrainStopEvent>(e)) {
        n.stop(cs->old_stop);
        n.stop(cs->new_stop);
    } else if (const auto* an = event_as<AddSubsequentTrainEvent>(e)) {
        n.text(out.diagrams, an->diagram_id);
        n.subsequent(an->subsequent_train);
    } else if (const auto* rn = event_as<RemoveSubsequentTrainEvent>(e)) {
        n.text(out.diagrams, rn->diagram_id);
        n.subsequent(rn->subsequent_train);
    } else if (const auto* cn = event_as<ChangeSubsequentTrainEvent>(e)) {
        n.text(out.diagrams, cn->diagram_id);
        n.subsequents(*cn->old_subsequent_trains);
        n.subsequents(*cn->new_subsequent_trains);
    }
    // The other field events name nothing beyond their train.
}

}  // namespace

// Sorts by event family: a train event goes through name_train_event(), a stabling event names its
// diagram and operation, and an event of another family gives an empty result, which no report
// matches.
EventNames event_names(const EditEvent& event) {
    EventNames out;
    Namer n(out);
    if (const BaseEvent* train = event.as_train_event())
        name_train_event(*train, n, out);
    else if (const BaseTemporaryStablingEvent* stabling = event.as_stabling_event())
        n.operation(stabling->diagram_id, stabling->operation_id);
    return out;
}

}  // namespace tovrax
