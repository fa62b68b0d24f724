// Edit events: the root, the train-level base with its validations, the structural train
// events, the field, operation-link, stop and subsequent-train events, and the temporary
// stabling events.

#include "core/events.h"

#include "core/keys.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace tovrax {

// ---- shared helpers ---------------------------------------------------------

namespace {

// Clamps the index instead of failing, so a replay still works when the list has become shorter.
// In a list of three, index 5 appends and index -2 inserts at the front.
void insert_at_index(Array& list, int index, Value value) {
    if (index >= static_cast<int>(list.size()))
        list.push_back(std::move(value));
    else
        list.insert(list.begin() + std::max(index, 0), std::move(value));
}

// Unlike the insertion this does not clamp: an index outside the list removes nothing and returns
// false, since clamping would take out a neighbouring element.
bool remove_at_index(Array& list, int index) {
    if (index < 0 || index >= static_cast<int>(list.size()))
        return false;
    list.erase(list.begin() + index);
    return true;
}

// Looks the element up by value, so it works after the list has shifted. When the value occurs
// twice, the later one stays.
bool remove_first(Array& list, const Value& value) {
    const qsizetype i = list.index_of(value);
    if (i < 0)
        return false;
    list.erase(list.begin() + i);
    return true;
}

// Turns an empty record into null, so callers need a single test for both "missing" and "empty".
ObjectRef present(ObjectRef record) {
    return record && !record->empty() ? record : nullptr;
}

// Events and the project must not share records, or a later edit would change what undo writes
// back. A null record becomes an empty object, so the copy can be used without a null test.
ObjectRef copy_record(const ObjectRef& record) {
    ObjectRef copy = deep_copy(record);
    return copy ? copy : make_object();
}

// The result is never null; name_train_event() dereferences the stored lists without a test and
// relies on this.
ArrayRef copy_list(const ArrayRef& list) {
    ArrayRef copy = deep_copy(list);
    return copy ? copy : make_array();
}

// A stop without the key and a stop with a null position both give no value, so comparing two
// results treats them as equal.
std::optional<Value> stop_idx_of(const ObjectRef& stop) {
    if (!stop)
        return std::nullopt;
    const Value* v = stop->find(keys::stop_idx);
    if (!v || v->is_null())
        return std::nullopt;
    return *v;
}

// Integer and floating positions must reach the same key: the integer 3 gives "3", and so does a
// double that whole_number_of() resolves to 3. Text positions are used as they are.
QString stop_map_key(const Value& stop_idx) {
    if (const QString* s = stop_idx.string_ptr())
        return *s;
    if (stop_idx.is_double()) {
        // A position past 64 bits keys as its own text: it matches no position.
        const std::optional<std::int64_t> whole = whole_number_of(stop_idx);
        return whole ? QString::number(*whole) : QString::fromStdString(format_double(stop_idx.as_double()));
    }
    return QString::number(stop_idx.as_int());
}

// Maps each position to the very stop object in the master's list, not to a copy, so a change made
// through the map shows in the list. Stops without a position are left out.
ObjectRef build_stop_map(const ObjectRef& master) {
    auto map = make_object();
    for (const Value& v : items(master, keys::stops)) {
        ObjectRef stop = v.as_object();
        const std::optional<Value> idx = stop_idx_of(stop);
        if (!idx)
            continue;
        // Of two stops at one position the later one, as the timetable's layout keeps it.
        map->set(stop_map_key(*idx), Value(stop));
    }
    return map;
}

// Every master stored in an event or written back by one goes through here, so the event's master
// and the project's master never share stops. A null master gives an empty object.
ObjectRef copy_master(const ObjectRef& master) {
    ObjectRef copy = copy_record(master);
    // deep_copy leaves the stop map out (it points into the original's stops); a copied
    // master gets one that points into its own stops, in the same place.
    if (master) {
        // The place is read from the original, because the copy has no such key yet. The map is
        // rebuilt only when the original had one as an object; otherwise the copy goes without.
        const qsizetype pos = master->index_of(keys::_stop_map);
        if (pos >= 0 && master->get(keys::_stop_map).is_object())
            copy->insert_at(pos, keys::_stop_map, Value(build_stop_map(copy)));
    }
    return copy;
}

}  // namespace

// ---- errors and messages -------------------------------------------------------

HistoryExecutionError::HistoryExecutionError(const QString& message)
    : std::runtime_error(message.toStdString()), message_(message) {}

// Joins a subject with an ending for the direction. Route with for_undo set gives "運行系統" followed
// by "情報が変更されたためこれ以上操作を元に戻すことができません".
QString history_refusal_message(HistorySubject subject, bool for_undo) {
    QString what;
    switch (subject) {
    case HistorySubject::Route:
        what = QStringLiteral("運行系統");
        break;
    case HistorySubject::Diagram:
        what = QStringLiteral("運転ダイヤ");
        break;
    case HistorySubject::Train:
        what = QStringLiteral("列車");
        break;
    case HistorySubject::Station:
        what = QStringLiteral("駅");
        break;
    case HistorySubject::Operation:
        what = QStringLiteral("車両運用");
        break;
    }
    return what + (for_undo ? QStringLiteral("情報が変更されたためこれ以上操作を元に戻すことができません")
                            : QStringLiteral("情報が変更されたためこれ以上操作をやり直すことができません"));
}

// ---- root ------------------------------------------------------------------------

EditEvent::~EditEvent() = default;

// An event that does not override these is replayed without any check. A refusal is expressed by
// throwing, so returning normally means the step may go ahead.
void EditEvent::validate_undo(TovraxProject&) const {}
void EditEvent::validate_redo(TovraxProject&) const {}

// The cast is unchecked and trusts family(): a class that reports the Train family must derive
// from BaseEvent, otherwise the pointer is invalid.
const BaseEvent* EditEvent::as_train_event() const {
    return family() == EventFamily::Train ? static_cast<const BaseEvent*>(this) : nullptr;
}

// The same rule holds here for the TemporaryStabling family and its base class.
const BaseTemporaryStablingEvent* EditEvent::as_stabling_event() const {
    return family() == EventFamily::TemporaryStabling ? static_cast<const BaseTemporaryStablingEvent*>(this)
                                                      : nullptr;
}

// ---- BaseEvent ---------------------------------------------------------------------

BaseEvent::BaseEvent(QString route_id_, QString direction_, QString train_id_)
    : route_id(std::move(route_id_)), direction(std::move(direction_)), train_id(std::move(train_id_)) {}

// The same key is used at two levels: in the route it leads to the master trains of the direction,
// in a diagram's table to the train records.
QString BaseEvent::train_key() const {
    return direction_key(direction);
}

// Leads to the list of train ids in a diagram's table, which gives the order of the columns. It
// must be kept in step with the records under train_key().
QString BaseEvent::order_key() const {
    return direction_order_key(direction);
}

// Throws HistoryExecutionError when the route is gone; for_undo only picks the wording.
void BaseEvent::_validate_route(TovraxProject& project, bool for_undo) const {
    if (!project.routes || !project.routes->contains(route_id))
        throw HistoryExecutionError(history_refusal_message(HistorySubject::Route, for_undo));
}

// Looks into the project's diagrams, not into the route's tables, so it tells whether the diagram
// exists and not whether this train runs in it.
void BaseEvent::_validate_diagram(TovraxProject& project, const QString& diagram_id, bool for_undo) const {
    if (!project.diagrams || !project.diagrams->contains(diagram_id))
        throw HistoryExecutionError(history_refusal_message(HistorySubject::Diagram, for_undo));
}

// Tests for the master train on the route. A train that has left one diagram but is still in the
// route passes.
void BaseEvent::_validate_train(TovraxProject& project, bool for_undo) const {
    ObjectRef masters = object_or_null(project.route(route_id), train_key());
    if (!masters || !masters->contains(train_id))
        throw HistoryExecutionError(history_refusal_message(HistorySubject::Train, for_undo));
}

ObjectRef BaseEvent::_route(TovraxProject& project) const {
    return project.route(route_id);
}

ObjectRef BaseEvent::_timetable(TovraxProject& project, const QString& diagram_id) const {
    return project.diagram_timetable(route_id, diagram_id);
}

ObjectRef BaseEvent::_master(TovraxProject& project) const {
    // An empty master counts as missing, so callers of the result need just a null test.
    return present(project.master_train(route_id, direction, train_id));
}

ObjectRef BaseEvent::_diagram_record(TovraxProject& project, const QString& diagram_id) const {
    return present(project.diagram_train(route_id, diagram_id, direction, train_id));
}

namespace {

// Registers the event's train as the source of each link in the given record. The record handed in
// is the event's stored one, so the links match what is being put back.
void add_links_of(TovraxProject& project, const BaseEvent& e, const ObjectRef& d_train) {
    for (const Value& v : items(d_train, keys::subsequent_trains))
        project.add_subsequent_link(e.route_id, e.direction, e.train_id, v.as_object());
}

// Counterpart of add_links_of(), again driven by the stored record, which still lists the links
// after the project's record has been erased.
void remove_links_of(TovraxProject& project, const BaseEvent& e, const ObjectRef& d_train) {
    for (const Value& v : items(d_train, keys::subsequent_trains))
        project.remove_subsequent_link(e.route_id, e.direction, e.train_id, v.as_object());
}

// The record's non-empty operations list, or null.
ArrayRef operations_of(const ObjectRef& d_train) {
    // Returning null for an empty list spares the callers a look-up update from nothing to
    // nothing.
    ArrayRef ops = array_or_null(d_train, keys::operations);
    return ops && !ops->empty() ? ops : nullptr;
}

// Whether a table of the route other than `except_diagram` holds a record of the train.
bool held_by_other_table(const ObjectRef& route, const QString& train_key, const QString& train_id,
                         const QString& except_diagram) {
    // Used to decide whether a master train may go: it has to stay while some other diagram still
    // refers to it.
    ObjectRef tables = object_or_null(route, keys::trains_by_diagram);
    if (!tables)
        return false;
    for (const auto& [diagram_id, table] : *tables) {
        // The excepted diagram is the one being undone; its own record would otherwise keep the
        // master alive.
        if (diagram_id == except_diagram)
            continue;
        ObjectRef records = object_or_null(table.as_object(), train_key);
        if (records && records->contains(train_id))
            return true;
    }
    return false;
}

}  // namespace

// ---- AddTrainEvent ---------------------------------------------------------------------

AddTrainEvent::AddTrainEvent(QString route_id_, QString direction_, QString train_id_, QString diagram_id_,
                             int index_, const ObjectRef& d_train_, const ObjectRef& m_train_)
    : BaseEvent(std::move(route_id_), std::move(direction_), std::move(train_id_)),
      diagram_id(std::move(diagram_id_)),
      index(index_),
      d_train(copy_record(d_train_)),
      m_train(copy_master(m_train_)) {}

// Undo takes the train out of one diagram, so route, diagram and master must all still be there.
void AddTrainEvent::validate_undo(TovraxProject& project) const {
    _validate_route(project, true);
    _validate_diagram(project, diagram_id, true);
    _validate_train(project, true);
}

void AddTrainEvent::validate_redo(TovraxProject& project) const {
    // The train does not exist before the redo.
    _validate_route(project, false);
    _validate_diagram(project, diagram_id, false);
}

// Puts the record, the master and the column in place, then brings the two derived indexes up to
// date: the subsequent-train links and the operation look-up. It quietly does nothing when the
// route or the diagram's table is missing.
void AddTrainEvent::redo(TovraxProject& project) const {
    ObjectRef route = _route(project);
    ObjectRef table = _timetable(project, diagram_id);
    if (!route || !table)
        return;
    // Missing containers are created, because the first train of a direction may find neither
    // records nor an order list.
    ObjectRef records = ensure_object(table, train_key());
    ArrayRef order = ensure_array(table, order_key());
    ObjectRef masters = ensure_object(route, train_key());
    // The project gets fresh copies. If the stored objects went in directly, edits made after the
    // redo would alter the event, and the next redo would restore the wrong state.
    records->set(train_id, Value(copy_record(d_train)));
    masters->set(train_id, Value(copy_master(m_train)));
    insert_at_index(*order, index, Value(train_id));
    add_links_of(project, *this, d_train);
    // The look-up is told the change from an empty list to the record's operations; undo reports
    // the same pair the other way round.
    if (ArrayRef ops = operations_of(d_train))
        project.update_operation_train_lookup(diagram_id, route_id, direction, train_id, make_array(), ops);
}

// Example with one train added to diagrams A and B by two events. Undoing B's event finds the
// record in A, so the master stays and just loses B from its diagram ids. Undoing A's event then
// finds no other record, so all links and the master go too.
void AddTrainEvent::undo(TovraxProject& project) const {
    ObjectRef route = _route(project);
    ObjectRef table = _timetable(project, diagram_id);
    ObjectRef records = object_or_null(table, train_key());
    ArrayRef order = array_or_null(table, order_key());
    ObjectRef masters = object_or_null(route, train_key());

    // One new train put into several diagrams in one action gives one event per diagram.
    // The master goes only with the train's last record; removing it earlier would make
    // the other events of the step refuse (their train is gone) and lose the history.
    const bool keep_master = held_by_other_table(route, train_key(), train_id, diagram_id);
    if (!keep_master)
        project.remove_all_train_links(route_id, direction, train_id);  // while the records can be followed
    // Removed by value rather than at the stored index, since other columns may have moved since.
    if (order)
        remove_first(*order, Value(train_id));
    if (records)
        records->erase(train_id);
    if (keep_master) {
        // Only this record's links go, and only those no other diagram still names.
        remove_links_of(project, *this, d_train);
        // The diagram ids of the surviving master must agree with the tables that still hold the
        // train.
        if (ObjectRef master = _master(project))
            if (ArrayRef ids = array_or_null(master, keys::_diagram_ids))
                remove_first(*ids, Value(diagram_id));
    } else if (masters) {
        masters->erase(train_id);
    }
    if (ArrayRef ops = operations_of(d_train))
        project.update_operation_train_lookup(diagram_id, route_id, direction, train_id, ops, make_array());
}

// ---- RemoveTrainEvent --------------------------------------------------------------------

namespace {

// Copies each record so the event shares none with the caller. The index is kept per diagram,
// because each diagram has its own column order.
DiagramTrainMap copy_map(const DiagramTrainMap& map) {
    DiagramTrainMap out;
    out.reserve(map.size());
    for (const auto& [diagram_id, entry] : map)
        out.emplace_back(diagram_id, DiagramTrainEntry{entry.index, copy_record(entry.d_train)});
    return out;
}

}  // namespace

RemoveTrainEvent::RemoveTrainEvent(QString route_id_, QString direction_, QString train_id_,
                                   const DiagramTrainMap& d_trains_by_diagram_, const ObjectRef& m_train_)
    : BaseEvent(std::move(route_id_), std::move(direction_), std::move(train_id_)),
      d_trains_by_diagram(copy_map(d_trains_by_diagram_)),
      m_train(copy_master(m_train_)) {}

void RemoveTrainEvent::validate_undo(TovraxProject& project) const {
    // Undo puts the train back into every diagram it left, also one deleted since.
    _validate_route(project, true);
}

// Neither the train nor its diagrams are checked here; redo passes over order lists and record
// tables it does not find.
void RemoveTrainEvent::validate_redo(TovraxProject& project) const {
    _validate_route(project, false);
}

void RemoveTrainEvent::redo(TovraxProject& project) const {
    // The links go first, because following them needs the train's records, which the loop below
    // erases.
    project.remove_all_train_links(route_id, direction, train_id);
    for (const auto& [diagram_id, entry] : d_trains_by_diagram) {
        ObjectRef table = _timetable(project, diagram_id);
        if (ArrayRef order = array_or_null(table, order_key()))
            remove_first(*order, Value(train_id));
        if (ObjectRef records = object_or_null(table, train_key()))
            records->erase(train_id);
        // The operations come from the stored record, as the project's own record is already
        // erased at this point.
        if (ArrayRef ops = operations_of(entry.d_train))
            project.update_operation_train_lookup(diagram_id, route_id, direction, train_id, ops, make_array());
    }
    // The master goes last, after the train has left the tables listed in the event.
    if (ObjectRef masters = object_or_null(_route(project), train_key()))
        masters->erase(train_id);
}

// Restores the master, then for each stored diagram the record, the column, the links and the
// operation look-up. The route is the one thing that has to exist already.
void RemoveTrainEvent::undo(TovraxProject& project) const {
    ObjectRef route = _route(project);
    if (!route)
        return;
    ensure_object(route, train_key())->set(train_id, Value(copy_master(m_train)));
    for (const auto& [diagram_id, entry] : d_trains_by_diagram) {
        // Creates the list of tables and the diagram's own table when they are missing; otherwise
        // the train's record there would be lost.
        ObjectRef table = ensure_object(ensure_object(route, keys::trains_by_diagram), diagram_id);
        ObjectRef records = ensure_object(table, train_key());
        ArrayRef order = ensure_array(table, order_key());
        records->set(train_id, Value(copy_record(entry.d_train)));
        // A train id may stand only once in the order. If it is already listed it keeps its
        // present place; otherwise it returns to its stored index, or to the end when the list is
        // now shorter.
        if (!order->contains(Value(train_id)))
            insert_at_index(*order, entry.index, Value(train_id));
        add_links_of(project, *this, entry.d_train);
        if (ArrayRef ops = operations_of(entry.d_train))
            project.update_operation_train_lookup(diagram_id, route_id, direction, train_id, make_array(), ops);
    }
}

// ---- ReorderTrainsEvent -------------------------------------------------------------------

ReorderTrainsEvent::ReorderTrainsEvent(QString route_id_, QString direction_, QString train_id_, QString diagram_id_,
                                       int old_index_, int new_index_, QStringList converted_train_ids_)
    : BaseEvent(std::move(route_id_), std::move(direction_), std::move(train_id_)),
      diagram_id(std::move(diagram_id_)),
      old_index(old_index_),
      new_index(new_index_),
      converted_train_ids(std::move(converted_train_ids_)) {}

// The order list belongs to one diagram, so the diagram is checked along with the route and the
// train.
void ReorderTrainsEvent::validate_undo(TovraxProject& project) const {
    _validate_route(project, true);
    _validate_diagram(project, diagram_id, true);
    _validate_train(project, true);
}

void ReorderTrainsEvent::validate_redo(TovraxProject& project) const {
    _validate_route(project, false);
    _validate_diagram(project, diagram_id, false);
    _validate_train(project, false);
}

namespace {

// The target index counts in the list after the removal. Moving a in [a,b,c,d] from 0 to 2 first
// gives [b,c,d], then [b,c,a,d]. Undo moves it from 2 to 0 and gets [a,b,c,d] again, so the
// swapped indexes restore the order exactly.
void move_column(const ObjectRef& table, const QString& order_key, const QString& train_id, int from, int to) {
    ArrayRef order = array_or_null(table, order_key);
    if (!order || from < 0 || from >= static_cast<int>(order->size()))
        return;
    // If another train now stands at the recorded index, nothing is moved; otherwise the wrong
    // column would be erased and this train listed twice.
    if ((*order)[static_cast<std::size_t>(from)].as_string() != train_id)
        return;
    order->erase(order->begin() + from);
    insert_at_index(*order, to, Value(train_id));
}

// Marks the records of the given trains in one diagram; ids without a record there are skipped.
void set_to_be_saved(const ObjectRef& table, const QString& train_key, const QStringList& ids, bool value) {
    ObjectRef records = object_or_null(table, train_key);
    for (const QString& id : ids)
        if (ObjectRef record = object_or_null(records, id))
            record->set(keys::to_be_saved, Value(value));
}

}  // namespace

void ReorderTrainsEvent::redo(TovraxProject& project) const {
    ObjectRef table = _timetable(project, diagram_id);
    move_column(table, order_key(), train_id, old_index, new_index);
    // The converted columns now count as trains, so their records are marked for saving.
    set_to_be_saved(table, train_key(), converted_train_ids, true);
}

void ReorderTrainsEvent::undo(TovraxProject& project) const {
    ObjectRef table = _timetable(project, diagram_id);
    move_column(table, order_key(), train_id, new_index, old_index);
    // The columns the move turned into trains are blank again.
    set_to_be_saved(table, train_key(), converted_train_ids, false);
}

// ---- a train's record in one diagram ----------------------------------------------------

namespace {

// Shared by the redo of an added diagram and the undo of a removed one. The master must already
// exist; here it just gets the diagram id added, it is not created.
void put_record_in(TovraxProject& project, const BaseEvent& e, const QString& diagram_id, int index,
                   const ObjectRef& d_train) {
    ObjectRef table = project.diagram_timetable(e.route_id, diagram_id);
    if (!table)
        return;
    ObjectRef records = ensure_object(table, e.train_key());
    ArrayRef order = ensure_array(table, e.order_key());
    records->set(e.train_id, Value(copy_record(d_train)));
    insert_at_index(*order, index, Value(e.train_id));
    if (ObjectRef master = present(project.master_train(e.route_id, e.direction, e.train_id))) {
        ArrayRef ids = array_or_null(master, keys::_diagram_ids);
        // The id is added once. As it is appended at the end, the list is sorted again afterwards
        // to get back the order the project uses for diagram ids.
        if (ids && !ids->contains(Value(diagram_id))) {
            ids->push_back(Value(diagram_id));
            project.sort_diagram_ids(ids);
        }
    }
    // Derived data comes after the record itself, and is taken from the event's stored copy.
    add_links_of(project, e, d_train);
    if (ArrayRef ops = operations_of(d_train))
        project.update_operation_train_lookup(diagram_id, e.route_id, e.direction, e.train_id, make_array(), ops);
}

// Reverses put_record_in(). The master remains on the route even when this was the train's last
// diagram, so a later undo can find it and add the diagram id again.
void take_record_out(TovraxProject& project, const BaseEvent& e, const QString& diagram_id,
                     const ObjectRef& d_train) {
    ObjectRef table = project.diagram_timetable(e.route_id, diagram_id);
    if (ArrayRef order = array_or_null(table, e.order_key()))
        remove_first(*order, Value(e.train_id));
    if (ObjectRef records = object_or_null(table, e.train_key()))
        records->erase(e.train_id);
    if (ObjectRef master = present(project.master_train(e.route_id, e.direction, e.train_id)))
        if (ArrayRef ids = array_or_null(master, keys::_diagram_ids))
            remove_first(*ids, Value(diagram_id));
    // After the record is gone, so a reverse link stays exactly while another diagram's
    // record of the train still names the same target.
    remove_links_of(project, e, d_train);
    // Reports the change from the stored operations to none, so the look-up drops this train for
    // the diagram.
    if (ArrayRef ops = operations_of(d_train))
        project.update_operation_train_lookup(diagram_id, e.route_id, e.direction, e.train_id, ops, make_array());
}

}  // namespace

AddTrainDiagramEvent::AddTrainDiagramEvent(QString route_id_, QString direction_, QString train_id_,
                                           QString diagram_id_, int index_, const ObjectRef& d_train_)
    : BaseEvent(std::move(route_id_), std::move(direction_), std::move(train_id_)),
      diagram_id(std::move(diagram_id_)),
      index(index_),
      d_train(copy_record(d_train_)) {}

// The train is checked through its master, which both directions of this event leave in place.
void AddTrainDiagramEvent::validate_undo(TovraxProject& project) const {
    _validate_route(project, true);
    _validate_diagram(project, diagram_id, true);
    _validate_train(project, true);
}

void AddTrainDiagramEvent::validate_redo(TovraxProject& project) const {
    _validate_route(project, false);
    _validate_diagram(project, diagram_id, false);
    _validate_train(project, false);
}

// Redo and undo are exact opposites built from the same stored record and diagram.
void AddTrainDiagramEvent::redo(TovraxProject& project) const {
    put_record_in(project, *this, diagram_id, index, d_train);
}

void AddTrainDiagramEvent::undo(TovraxProject& project) const {
    take_record_out(project, *this, diagram_id, d_train);
}

RemoveTrainDiagramEvent::RemoveTrainDiagramEvent(QString route_id_, QString direction_, QString train_id_,
                                                 QString diagram_id_, int index_, const ObjectRef& d_train_)
    : BaseEvent(std::move(route_id_), std::move(direction_), std::move(train_id_)),
      diagram_id(std::move(diagram_id_)),
      index(index_),
      d_train(copy_record(d_train_)) {}

// The undo of a removal also needs the master, because put_record_in() adds the diagram back to
// the train's list.
void RemoveTrainDiagramEvent::validate_undo(TovraxProject& project) const {
    _validate_route(project, true);
    _validate_diagram(project, diagram_id, true);
    _validate_train(project, true);
}

void RemoveTrainDiagramEvent::validate_redo(TovraxProject& project) const {
    _validate_route(project, false);
    _validate_diagram(project, diagram_id, false);
    _validate_train(project, false);
}

void RemoveTrainDiagramEvent::redo(TovraxProject& project) const {
    take_record_out(project, *this, diagram_id, d_train);
}

// The column returns to its stored index; an index beyond the present list puts it at the end.
void RemoveTrainDiagramEvent::undo(TovraxProject& project) const {
    put_record_in(project, *this, diagram_id, index, d_train);
}

// ---- field events -------------------------------------------------------------------

namespace {

// For values that belong to the train as a whole, whatever the diagram. The value is copied, so
// editing the project later cannot reach the one kept in the event.
void write_master_field(TovraxProject& project, const BaseEvent& e, const QString& key, const Value& value) {
    if (ObjectRef master = present(project.master_train(e.route_id, e.direction, e.train_id)))
        master->set(key, deep_copy(value));
}

// For values that may differ from diagram to diagram. Nothing is written when the train has no
// record, or an empty one, in that diagram.
void write_record_field(TovraxProject& project, const BaseEvent& e, const QString& diagram_id, const QString& key,
                        const Value& value) {
    if (ObjectRef record = present(project.diagram_train(e.route_id, diagram_id, e.direction, e.train_id)))
        record->set(key, deep_copy(value));
}

}  // namespace

// Generates constructor, checks, undo and redo for an event that changes one field of the master
// train. No diagram is checked, since the master belongs to the route. The class needs the members
// old_value and new_value, and the key is the single thing that differs between these events.
#define TOVRAX_DEFINE_MASTER_FIELD_EVENT(Class, key)                                                              \
    Class::Class(QString route_id_, QString direction_, QString train_id_, Value old_value_, Value new_value_)    \
        : BaseEvent(std::move(route_id_), std::move(direction_), std::move(train_id_)),                           \
          old_value(deep_copy(old_value_)),                                                                        \
          new_value(deep_copy(new_value_)) {}                                                                      \
    void Class::validate_undo(TovraxProject& project) const {                                                     \
        _validate_route(project, true);                                                                            \
        _validate_train(project, true);                                                                            \
    }                                                                                                              \
    void Class::validate_redo(TovraxProject& project) const {                                                     \
        _validate_route(project, false);                                                                           \
        _validate_train(project, false);                                                                           \
    }                                                                                                              \
    void Class::undo(TovraxProject& project) const {                                                              \
        write_master_field(project, *this, key, old_value);                                                        \
    }                                                                                                              \
    void Class::redo(TovraxProject& project) const {                                                              \
        write_master_field(project, *this, key, new_value);                                                        \
    }

// The same pattern for a field of the train's record in one diagram, so it also stores a diagram
// id and checks that the diagram still exists.
#define TOVRAX_DEFINE_RECORD_FIELD_EVENT(Class, key)                                                              \
    Class::Class(QString route_id_, QString direction_, QString train_id_, QString diagram_id_, Value old_value_, \
                 Value new_value_)                                                                                 \
        : BaseEvent(std::move(route_id_), std::move(direction_), std::move(train_id_)),                           \
          diagram_id(std::move(diagram_id_)),                                                                      \
          old_value(deep_copy(old_value_)),                                                                        \
          new_value(deep_copy(new_value_)) {}                                                                      \
    void Class::validate_undo(TovraxProject& project) const {                                                     \
        _validate_route(project, true);                                                                            \
        _validate_diagram(project, diagram_id, true);                                                              \
        _validate_train(project, true);                                                                            \
    }                                                                                                              \
    void Class::validate_redo(TovraxProject& project) const {                                                     \
        _validate_route(project, false);                                                                           \
        _validate_diagram(project, diagram_id, false);                                                             \
        _validate_train(project, false);                                                                           \
    }                                                                                                              \
    void Class::undo(TovraxProject& project) const {                                                              \
        write_record_field(project, *this, diagram_id, key, old_value);                                            \
    }                                                                                                              \
    void Class::redo(TovraxProject& project) const {                                                              \
        write_record_field(project, *this, diagram_id, key, new_value);                                            \
    }

// The first four fields lie on the master and change for the train in all diagrams at once; car
// count and destination lie on the record of a single diagram. ChangeTrainNumberEvent, for
// instance, writes new_value under keys::train_number on redo and old_value on undo.
TOVRAX_DEFINE_MASTER_FIELD_EVENT(ChangeTrainNumberEvent, keys::train_number)
TOVRAX_DEFINE_MASTER_FIELD_EVENT(ChangeTrainTypeEvent, keys::train_type_id)
TOVRAX_DEFINE_MASTER_FIELD_EVENT(ChangeTrainNamedNumberEvent, keys::named_train_number)
TOVRAX_DEFINE_MASTER_FIELD_EVENT(ChangeTrainNoteEvent, keys::note)
TOVRAX_DEFINE_RECORD_FIELD_EVENT(ChangeTrainCarCountEvent, keys::car_count)
TOVRAX_DEFINE_RECORD_FIELD_EVENT(ChangeTrainDestinationEvent, keys::destination)

#undef TOVRAX_DEFINE_MASTER_FIELD_EVENT
#undef TOVRAX_DEFINE_RECORD_FIELD_EVENT

// ---- operation links -----------------------------------------------------------------

namespace {

// Puts one operation link into the train's record and tells the look-up. Without a record neither
// is touched, so both stay in step.
void insert_link(TovraxProject& project, const BaseEvent& e, const QString& diagram_id, int index,
                 const Value& link) {
    ObjectRef record = present(project.diagram_train(e.route_id, diagram_id, e.direction, e.train_id));
    if (!record)
        return;
    ArrayRef ops = ensure_array(record, keys::operations);
    // The list is changed in place, so its earlier state has to be saved first; the look-up needs
    // both states to see the difference. Copying the list itself is enough, as the links in it are
    // not modified.
    auto before = std::make_shared<Array>(*ops);
    insert_at_index(*ops, index, deep_copy(link));
    project.update_operation_train_lookup(diagram_id, e.route_id, e.direction, e.train_id, before, ops);
}

void remove_link(TovraxProject& project, const BaseEvent& e, const QString& diagram_id, int index,
                 const Value& link) {
    ObjectRef record = present(project.diagram_train(e.route_id, diagram_id, e.direction, e.train_id));
    ArrayRef ops = array_or_null(record, keys::operations);
    if (!ops)
        return;
    // The vehicle operation editor changes links outside the history, so the link at the
    // recorded position may be another one: take the recorded operation's link instead.
    const QString operation_id = operation_id_of(link);
    int pos = -1;
    // The recorded position is tried first, so when two links name the same operation the right
    // one goes. Example for the fallback: operation B was recorded at index 1 and the list is now
    // [B, A]. Index 1 holds A, so the search takes B at index 0.
    if (index >= 0 && index < static_cast<int>(ops->size()) &&
        operation_id_of((*ops)[static_cast<std::size_t>(index)]) == operation_id) {
        pos = index;
    } else {
        for (int i = 0; i < static_cast<int>(ops->size()); ++i)
            if (operation_id_of((*ops)[static_cast<std::size_t>(i)]) == operation_id) {
                pos = i;
                break;
            }
    }
    // The operation is no longer linked, so there is nothing to undo and the look-up stays as it
    // is.
    if (pos < 0)
        return;
    auto before = std::make_shared<Array>(*ops);
    ops->erase(ops->begin() + pos);
    project.update_operation_train_lookup(diagram_id, e.route_id, e.direction, e.train_id, before, ops);
}

// Writes the whole list at once. The look-up is given the event's own two lists, so the record is
// expected to hold `from` when this runs.
void replace_links(TovraxProject& project, const BaseEvent& e, const QString& diagram_id, const ArrayRef& from,
                   const ArrayRef& to) {
    ObjectRef record = present(project.diagram_train(e.route_id, diagram_id, e.direction, e.train_id));
    if (!record)
        return;
    // The record gets its own copy, because single-link events later change that list in place.
    record->set(keys::operations, Value(copy_list(to)));
    project.update_operation_train_lookup(diagram_id, e.route_id, e.direction, e.train_id, from, to);
}

}  // namespace

// Generates the checks for events that touch a train's record in one diagram. The order matters
// for the message: with the route gone the train would be missing as well, and the user should be
// told about the route.
#define TOVRAX_VALIDATE_RDT(Class)                                                                                \
    void Class::validate_undo(TovraxProject& project) const {                                                     \
        _validate_route(project, true);                                                                            \
        _validate_diagram(project, diagram_id, true);                                                              \
        _validate_train(project, true);                                                                            \
    }                                                                                                              \
    void Class::validate_redo(TovraxProject& project) const {                                                     \
        _validate_route(project, false);                                                                           \
        _validate_diagram(project, diagram_id, false);                                                             \
        _validate_train(project, false);                                                                           \
    }

// The link is copied with everything in it; remove_link() later reads its operation id and the
// index to find it again.
AddTrainOperationEvent::AddTrainOperationEvent(QString route_id_, QString direction_, QString train_id_,
                                               QString diagram_id_, int index_, const Value& operation_)
    : BaseEvent(std::move(route_id_), std::move(direction_), std::move(train_id_)),
      diagram_id(std::move(diagram_id_)),
      index(index_),
      operation(deep_copy(operation_)) {}

TOVRAX_VALIDATE_RDT(AddTrainOperationEvent)

void AddTrainOperationEvent::redo(TovraxProject& project) const {
    // Goes in at the stored index, or at the end if the list has become shorter.
    insert_link(project, *this, diagram_id, index, operation);
}

void AddTrainOperationEvent::undo(TovraxProject& project) const {
    remove_link(project, *this, diagram_id, index, operation);
}

RemoveTrainOperationEvent::RemoveTrainOperationEvent(QString route_id_, QString direction_, QString train_id_,
                                                     QString diagram_id_, int index_, const Value& operation_)
    : BaseEvent(std::move(route_id_), std::move(direction_), std::move(train_id_)),
      diagram_id(std::move(diagram_id_)),
      index(index_),
      operation(deep_copy(operation_)) {}

TOVRAX_VALIDATE_RDT(RemoveTrainOperationEvent)

void RemoveTrainOperationEvent::redo(TovraxProject& project) const {
    // A removal is replayed with the same helpers as an addition, with redo and undo exchanged.
    remove_link(project, *this, diagram_id, index, operation);
}

void RemoveTrainOperationEvent::undo(TovraxProject& project) const {
    insert_link(project, *this, diagram_id, index, operation);
}

// Keeps the complete lists before and after the change, so several links can change in one step. A
// null list is stored as an empty one.
ChangeTrainOperationEvent::ChangeTrainOperationEvent(QString route_id_, QString direction_, QString train_id_,
                                                     QString diagram_id_, const ArrayRef& old_operations_,
                                                     const ArrayRef& new_operations_)
    : BaseEvent(std::move(route_id_), std::move(direction_), std::move(train_id_)),
      diagram_id(std::move(diagram_id_)),
      old_operations(copy_list(old_operations_)),
      new_operations(copy_list(new_operations_)) {}

TOVRAX_VALIDATE_RDT(ChangeTrainOperationEvent)

void ChangeTrainOperationEvent::redo(TovraxProject& project) const {
    replace_links(project, *this, diagram_id, old_operations, new_operations);
}

void ChangeTrainOperationEvent::undo(TovraxProject& project) const {
    // The lists swap roles: the look-up sees the change from the new links back to the old ones.
    replace_links(project, *this, diagram_id, new_operations, old_operations);
}

// ---- subsequent trains ---------------------------------------------------------------

namespace {

// Two places describe a subsequent train: the entry in the record and the project's reverse link.
// Both are updated here, the record first.
void insert_subsequent(TovraxProject& project, const BaseEvent& e, const QString& diagram_id, int index,
                       const ObjectRef& entry) {
    if (ObjectRef record = present(project.diagram_train(e.route_id, diagram_id, e.direction, e.train_id)))
        insert_at_index(*ensure_array(record, keys::subsequent_trains), index, Value(copy_record(entry)));
    project.add_subsequent_link(e.route_id, e.direction, e.train_id, entry);
}

// The entry is found by its position alone; an index outside the list removes nothing from it.
void remove_subsequent(TovraxProject& project, const BaseEvent& e, const QString& diagram_id, int index,
                       const ObjectRef& entry) {
    ObjectRef record = present(project.diagram_train(e.route_id, diagram_id, e.direction, e.train_id));
    if (ArrayRef list = array_or_null(record, keys::subsequent_trains))
        remove_at_index(*list, index);
    // Called after the entry has left the record, in the same order as in take_record_out(), so
    // the removed entry is not seen as still naming the target.
    project.remove_subsequent_link(e.route_id, e.direction, e.train_id, entry);
}

// Replaces the whole list in the record and lets the project work out from the two lists which
// reverse links to drop and which to add.
void replace_subsequent(TovraxProject& project, const BaseEvent& e, const QString& diagram_id,
                        const ArrayRef& from, const ArrayRef& to) {
    if (ObjectRef record = present(project.diagram_train(e.route_id, diagram_id, e.direction, e.train_id)))
        record->set(keys::subsequent_trains, Value(copy_list(to)));
    project.update_train_subsequent_links(e.route_id, e.direction, e.train_id, from, to);
}

}  // namespace

// A null entry is stored as an empty object, so the redo has a record to insert in any case.
AddSubsequentTrainEvent::AddSubsequentTrainEvent(QString route_id_, QString direction_, QString train_id_,
                                                 QString diagram_id_, int index_, const ObjectRef& subsequent_train_)
    : BaseEvent(std::move(route_id_), std::move(direction_), std::move(train_id_)),
      diagram_id(std::move(diagram_id_)),
      index(index_),
      subsequent_train(copy_record(subsequent_train_)) {}

TOVRAX_VALIDATE_RDT(AddSubsequentTrainEvent)

void AddSubsequentTrainEvent::redo(TovraxProject& project) const {
    insert_subsequent(project, *this, diagram_id, index, subsequent_train);
}

void AddSubsequentTrainEvent::undo(TovraxProject& project) const {
    remove_subsequent(project, *this, diagram_id, index, subsequent_train);
}

RemoveSubsequentTrainEvent::RemoveSubsequentTrainEvent(QString route_id_, QString direction_, QString train_id_,
                                                       QString diagram_id_, int index_,
                                                       const ObjectRef& subsequent_train_)
    : BaseEvent(std::move(route_id_), std::move(direction_), std::move(train_id_)),
      diagram_id(std::move(diagram_id_)),
      index(index_),
      subsequent_train(copy_record(subsequent_train_)) {}

TOVRAX_VALIDATE_RDT(RemoveSubsequentTrainEvent)

void RemoveSubsequentTrainEvent::redo(TovraxProject& project) const {
    // Mirror image of the add event: redo takes the entry out at its index, undo puts it back
    // there.
    remove_subsequent(project, *this, diagram_id, index, subsequent_train);
}

void RemoveSubsequentTrainEvent::undo(TovraxProject& project) const {
    insert_subsequent(project, *this, diagram_id, index, subsequent_train);
}

// Both lists are copied, so they keep the state at the time of the edit whatever happens to the
// record afterwards.
ChangeSubsequentTrainEvent::ChangeSubsequentTrainEvent(QString route_id_, QString direction_, QString train_id_,
                                                       QString diagram_id_, const ArrayRef& old_subsequent_trains_,
                                                       const ArrayRef& new_subsequent_trains_)
    : BaseEvent(std::move(route_id_), std::move(direction_), std::move(train_id_)),
      diagram_id(std::move(diagram_id_)),
      old_subsequent_trains(copy_list(old_subsequent_trains_)),
      new_subsequent_trains(copy_list(new_subsequent_trains_)) {}

TOVRAX_VALIDATE_RDT(ChangeSubsequentTrainEvent)

void ChangeSubsequentTrainEvent::redo(TovraxProject& project) const {
    replace_subsequent(project, *this, diagram_id, old_subsequent_trains, new_subsequent_trains);
}

// Undo writes the old list and reports the change from new to old, so links added by the redo are
// dropped again.
void ChangeSubsequentTrainEvent::undo(TovraxProject& project) const {
    replace_subsequent(project, *this, diagram_id, new_subsequent_trains, old_subsequent_trains);
}

#undef TOVRAX_VALIDATE_RDT

// ---- stops -----------------------------------------------------------------------------

namespace {

// The station of a stop: its own station_id, else the station of its entry. Refuses only
// when a station was named and it is gone.
void validate_station(TovraxProject& project, const ObjectRef& stop, bool for_undo) {
    QString station_id = text(stop, keys::station_id);
    // A stop's own station id wins; the entry is asked only when there is none. If both lead to no
    // station the stop passes the check.
    if (station_id.isEmpty())
        station_id = project.station_id_for_entry(text(stop, keys::station_entry_id));
    if (!station_id.isEmpty() && (!project.stations || !project.stations->contains(station_id)))
        throw HistoryExecutionError(history_refusal_message(HistorySubject::Station, for_undo));
}

// stop_idx is a position in the last layout; after a route or station list edit the same
// position may belong to another station, and replaying there would overwrite or remove
// that station's stop. Refuse when a stop at the position is not the recorded one's.
void validate_stop_position(TovraxProject& project, const BaseEvent& e, const std::optional<Value>& stop_idx,
                            const ObjectRef& recorded, bool for_undo) {
    ObjectRef master = present(project.master_train(e.route_id, e.direction, e.train_id));
    // Without a master there is no stop to compare, so this check does not refuse.
    if (!master)
        return;
    // With no recorded stop both values are null, so only a stop that also lacks segment and entry
    // would match.
    const Value segment = recorded ? recorded->get(keys::segment_id) : Value();
    const Value entry = recorded ? recorded->get(keys::station_entry_id) : Value();
    for (const Value& v : items(master, keys::stops)) {
        ObjectRef stop = v.as_object();
        // Positions are compared as optionals: two stops without a position count as being at the
        // same one.
        if (!stop || stop_idx_of(stop) != stop_idx)
            continue;
        // Suppose the stop was recorded at position 3 with entry E1. If position 3 now holds a
        // stop of entry E2, the step is refused. If position 3 is empty, the loop finds nothing
        // and the step goes ahead.
        if (stop->get(keys::segment_id) != segment || stop->get(keys::station_entry_id) != entry)
            throw HistoryExecutionError(history_refusal_message(HistorySubject::Station, for_undo));
    }
}

// Stops without a numeric position sort as 0, so they come to the front of the list.
double stop_sort_key(const Value& v) {
    const std::optional<Value> idx = stop_idx_of(v.as_object());
    return idx ? idx->as_double(0.0) : 0.0;
}

// Builds a new list without the stops at the stored position and adds the stored one, so the
// position holds exactly one stop afterwards. An existing stop there is replaced, not doubled.
void put_stop_in(TovraxProject& project, const BaseEvent& e, const ObjectRef& stored) {
    ObjectRef master = present(project.master_train(e.route_id, e.direction, e.train_id));
    if (!master)
        return;
    const std::optional<Value> idx = stop_idx_of(stored);
    ArrayRef old_stops = ensure_array(master, keys::stops);
    auto stops = make_array();
    for (const Value& v : *old_stops)
        if (stop_idx_of(v.as_object()) != idx)
            stops->push_back(v);
    ObjectRef fresh = copy_record(stored);
    stops->push_back(Value(fresh));
    // The new stop was appended at the end, so the list has to be sorted again: positions 0, 1, 4
    // plus a new 2 become 0, 1, 2, 4. The stable sort keeps stops with equal keys in their earlier
    // order.
    std::stable_sort(stops->begin(), stops->end(),
                     [](const Value& a, const Value& b) { return stop_sort_key(a) < stop_sort_key(b); });
    master->set(keys::stops, Value(stops));
    // The map has to point at the same object as the list, or an edit through one would not show
    // in the other. A master without a map does not get one here.
    if (ObjectRef map = object_or_null(master, keys::_stop_map); map && idx)
        map->set(stop_map_key(*idx), Value(fresh));
}

// Removes by position, not by list index, because the list index shifts when other stops come or
// go. The remaining stops keep their order and stay the same objects.
void take_stop_out(TovraxProject& project, const BaseEvent& e, const ObjectRef& stored) {
    ObjectRef master = present(project.master_train(e.route_id, e.direction, e.train_id));
    ArrayRef old_stops = array_or_null(master, keys::stops);
    if (!old_stops)
        return;
    const std::optional<Value> idx = stop_idx_of(stored);
    auto stops = make_array();
    for (const Value& v : *old_stops)
        if (stop_idx_of(v.as_object()) != idx)
            stops->push_back(v);
    master->set(keys::stops, Value(stops));
    // The map entry must go with the stop, otherwise the map would still offer a stop the list no
    // longer has. Without a position there is no key to erase.
    if (ObjectRef map = object_or_null(master, keys::_stop_map); map && idx)
        map->erase(stop_map_key(*idx));
}

// `put_in_when_missing`: a time typed at a position without a stop is recorded as the
// change of an empty stop that no event made; when the train itself came back by a redo
// (a copy from before the edit), that stop is missing and the change puts it in.
void change_stop(TovraxProject& project, const BaseEvent& e, const Value& stop_idx, const ObjectRef& stored,
                 bool put_in_when_missing) {
    ObjectRef master = present(project.master_train(e.route_id, e.direction, e.train_id));
    ArrayRef stops = array_or_null(master, keys::stops);
    if (!stops && !put_in_when_missing)
        return;
    // Brings a null position into the same form as stop_idx_of(), so the comparisons below treat
    // null and missing alike.
    const std::optional<Value> idx = stop_idx.is_null() ? std::nullopt : std::optional<Value>(stop_idx);
    if (stops)
        for (Value& v : *stops) {
            if (stop_idx_of(v.as_object()) != idx)
                continue;
            ObjectRef fresh = copy_record(stored);
            // The stop is exchanged in place, so the list needs no sorting. The map entry is
            // pointed at the same new object.
            v = Value(fresh);
            if (ObjectRef map = object_or_null(master, keys::_stop_map); map && idx)
                map->set(stop_map_key(*idx), Value(fresh));
            // At most one stop is replaced, and a replaced stop must not also be put in below.
            return;
        }
    // The stop is put in only when the stored record carries the very position of the change;
    // otherwise it would land somewhere else in the list.
    if (put_in_when_missing && idx && stop_idx_of(stored) == idx)
        put_stop_in(project, e, stored);
}

}  // namespace

// The event keeps its own copy of the stop; its position is read from that copy whenever the event
// is checked or replayed.
AddTrainStopEvent::AddTrainStopEvent(QString route_id_, QString direction_, QString train_id_, int index_,
                                     const ObjectRef& stop_)
    : BaseEvent(std::move(route_id_), std::move(direction_), std::move(train_id_)),
      index(index_),
      stop(copy_record(stop_)) {}

// Taking a stop out needs no station, so only the route and the stop at the position are checked.
void AddTrainStopEvent::validate_undo(TovraxProject& project) const {
    _validate_route(project, true);
    validate_stop_position(project, *this, stop_idx_of(stop), stop, true);
}

// Redo puts the stop back into the timetable, so its station must still exist. The position is
// checked too, because put_stop_in() replaces whatever stands there.
void AddTrainStopEvent::validate_redo(TovraxProject& project) const {
    _validate_route(project, false);
    validate_station(project, stop, false);
    validate_stop_position(project, *this, stop_idx_of(stop), stop, false);
}

void AddTrainStopEvent::redo(TovraxProject& project) const {
    put_stop_in(project, *this, stop);
}

void AddTrainStopEvent::undo(TovraxProject& project) const {
    // Removes whatever stands at the stop's position, which is why validate_undo() first makes
    // sure it has the same segment and entry.
    take_stop_out(project, *this, stop);
}

RemoveTrainStopEvent::RemoveTrainStopEvent(QString route_id_, QString direction_, QString train_id_, int index_,
                                           const ObjectRef& stop_)
    : BaseEvent(std::move(route_id_), std::move(direction_), std::move(train_id_)),
      index(index_),
      stop(copy_record(stop_)) {}

// For a removal it is the undo that brings the stop back, so the station check belongs here and
// not in the redo.
void RemoveTrainStopEvent::validate_undo(TovraxProject& project) const {
    _validate_route(project, true);
    validate_station(project, stop, true);
    validate_stop_position(project, *this, stop_idx_of(stop), stop, true);
}

// Redo deletes the stop again; the position check keeps it from deleting the stop of another
// entry.
void RemoveTrainStopEvent::validate_redo(TovraxProject& project) const {
    _validate_route(project, false);
    validate_stop_position(project, *this, stop_idx_of(stop), stop, false);
}

void RemoveTrainStopEvent::redo(TovraxProject& project) const {
    take_stop_out(project, *this, stop);
}

void RemoveTrainStopEvent::undo(TovraxProject& project) const {
    put_stop_in(project, *this, stop);
}

// The position is stored apart from the two stops, because either of them may be an empty record
// without one.
ChangeTrainStopEvent::ChangeTrainStopEvent(QString route_id_, QString direction_, QString train_id_,
                                           const Value& stop_idx_, const ObjectRef& old_stop_,
                                           const ObjectRef& new_stop_)
    : BaseEvent(std::move(route_id_), std::move(direction_), std::move(train_id_)),
      stop_idx(deep_copy(stop_idx_)),
      old_stop(copy_record(old_stop_)),
      new_stop(copy_record(new_stop_)) {}

void ChangeTrainStopEvent::validate_undo(TovraxProject& project) const {
    _validate_route(project, true);
    // Undo writes the old stop, so it is the old stop's station that has to exist.
    validate_station(project, old_stop, true);
    const std::optional<Value> idx = stop_idx.is_null() ? std::nullopt : std::optional<Value>(stop_idx);
    // The stop now in place is compared with old_stop by segment and entry; times and other fields
    // may differ, as they are what such a change is about.
    validate_stop_position(project, *this, idx, old_stop, true);
}

void ChangeTrainStopEvent::validate_redo(TovraxProject& project) const {
    _validate_route(project, false);
    // The redo checks look at new_stop, the record that will be written.
    validate_station(project, new_stop, false);
    const std::optional<Value> idx = stop_idx.is_null() ? std::nullopt : std::optional<Value>(stop_idx);
    validate_stop_position(project, *this, idx, new_stop, false);
}

void ChangeTrainStopEvent::redo(TovraxProject& project) const {
    // Redo may put the stop in when it is missing, so that the typed time is not lost.
    change_stop(project, *this, stop_idx, new_stop, true);
}

void ChangeTrainStopEvent::undo(TovraxProject& project) const {
    // Undo just replaces a stop that is there. With none at the position it leaves the master
    // alone, rather than inserting the old record.
    change_stop(project, *this, stop_idx, old_stop, false);
}

// ---- temporary stablings -----------------------------------------------------------------

BaseTemporaryStablingEvent::BaseTemporaryStablingEvent(QString diagram_id_, QString operation_id_)
    : diagram_id(std::move(diagram_id_)), operation_id(std::move(operation_id_)) {}

// Stabling events do not derive from BaseEvent, so they have their own diagram check, with the
// same message.
void BaseTemporaryStablingEvent::_validate_diagram(TovraxProject& project, bool for_undo) const {
    if (!project.diagrams || !project.diagrams->contains(diagram_id))
        throw HistoryExecutionError(history_refusal_message(HistorySubject::Diagram, for_undo));
}

// Operations are stored inside their diagram, so the id is looked up there; the same id in another
// diagram does not count.
void BaseTemporaryStablingEvent::_validate_operation(TovraxProject& project, bool for_undo) const {
    ObjectRef operations = object_or_null(project.diagram(diagram_id), keys::operations);
    if (!operations || !operations->contains(operation_id))
        throw HistoryExecutionError(history_refusal_message(HistorySubject::Operation, for_undo));
}

// The diagram comes first: when it is gone its operations are gone too, and the message should
// name the diagram.
void BaseTemporaryStablingEvent::validate_undo(TovraxProject& project) const {
    _validate_diagram(project, true);
    _validate_operation(project, true);
}

void BaseTemporaryStablingEvent::validate_redo(TovraxProject& project) const {
    _validate_diagram(project, false);
    _validate_operation(project, false);
}

// Null when the operation is missing or empty, which the helpers below take as "do nothing".
ObjectRef BaseTemporaryStablingEvent::_operation(TovraxProject& project) const {
    return present(object_or_null(object_or_null(project.diagram(diagram_id), keys::operations), operation_id));
}

namespace {

// Creates the list when the operation has none yet; the index is clamped, so a position past the
// end appends.
void insert_stabling(const ObjectRef& operation, int index, const ObjectRef& stored) {
    if (operation)
        insert_at_index(*ensure_array(operation, keys::temporary_stabling_events), index,
                        Value(copy_record(stored)));
}

// Goes by position alone; an index outside the list leaves it unchanged.
void remove_stabling(const ObjectRef& operation, int index) {
    if (ArrayRef list = array_or_null(operation, keys::temporary_stabling_events))
        remove_at_index(*list, index);
}

// Overwrites the entry in place, so the number and order of stablings stay the same. An index
// outside the list is ignored and not turned into an insertion.
void replace_stabling(const ObjectRef& operation, int index, const ObjectRef& stored) {
    ArrayRef list = array_or_null(operation, keys::temporary_stabling_events);
    if (list && index >= 0 && index < static_cast<int>(list->size()))
        (*list)[static_cast<std::size_t>(index)] = Value(copy_record(stored));
}

}  // namespace

// Holds a private copy of the stabling. The checks for undo and redo are inherited from the base
// class.
AddTemporaryStablingEvent::AddTemporaryStablingEvent(QString diagram_id_, QString operation_id_, int index_,
                                                     const ObjectRef& stabling_event_)
    : BaseTemporaryStablingEvent(std::move(diagram_id_), std::move(operation_id_)),
      index(index_),
      stabling_event(copy_record(stabling_event_)) {}

void AddTemporaryStablingEvent::redo(TovraxProject& project) const {
    insert_stabling(_operation(project), index, stabling_event);
}

void AddTemporaryStablingEvent::undo(TovraxProject& project) const {
    // Only the index is needed here. It is right as long as steps are undone in reverse order,
    // since each undo restores the list the previous one expects.
    remove_stabling(_operation(project), index);
}

RemoveTemporaryStablingEvent::RemoveTemporaryStablingEvent(QString diagram_id_, QString operation_id_, int index_,
                                                           const ObjectRef& stabling_event_)
    : BaseTemporaryStablingEvent(std::move(diagram_id_), std::move(operation_id_)),
      index(index_),
      stabling_event(copy_record(stabling_event_)) {}

void RemoveTemporaryStablingEvent::redo(TovraxProject& project) const {
    // The stored copy is not needed to take the stabling out; it is kept for the undo.
    remove_stabling(_operation(project), index);
}

void RemoveTemporaryStablingEvent::undo(TovraxProject& project) const {
    insert_stabling(_operation(project), index, stabling_event);
}

// For a change that leaves the stabling where it is: both indexes are set to the same value, and
// redo and undo then replace the entry in place.
ChangeTemporaryStablingEvent::ChangeTemporaryStablingEvent(QString diagram_id_, QString operation_id_, int index_,
                                                           const ObjectRef& old_stabling_event_,
                                                           const ObjectRef& new_stabling_event_)
    : ChangeTemporaryStablingEvent(std::move(diagram_id_), std::move(operation_id_), index_, index_,
                                   old_stabling_event_, new_stabling_event_) {}

// Here `index` is the place after the change and `old_index` the place before it, so a change that
// reorders the list can be replayed both ways.
ChangeTemporaryStablingEvent::ChangeTemporaryStablingEvent(QString diagram_id_, QString operation_id_, int index_,
                                                           int old_index_, const ObjectRef& old_stabling_event_,
                                                           const ObjectRef& new_stabling_event_)
    : BaseTemporaryStablingEvent(std::move(diagram_id_), std::move(operation_id_)),
      index(index_),
      old_index(old_index_),
      old_stabling_event(copy_record(old_stabling_event_)),
      new_stabling_event(copy_record(new_stabling_event_)) {}

namespace {

// The stabling at `from` leaves the list and `stored` goes in at `to`; nothing when `from`
// is not in the list.
void move_stabling(const ObjectRef& operation, int from, int to, const ObjectRef& stored) {
    ArrayRef list = array_or_null(operation, keys::temporary_stabling_events);
    // The removal comes first and decides whether anything is inserted; `to` therefore counts in
    // the shortened list. In [a,b,c], changing c to d with a move from 2 to 0 gives [a,b] and then
    // [d,a,b]. Undo, from 0 to 2 with c stored, gives [a,b] and then [a,b,c].
    if (!list || !remove_at_index(*list, from))
        return;
    insert_at_index(*list, to, Value(copy_record(stored)));
}

}  // namespace

// With equal indexes the entry is overwritten; otherwise it leaves its old place and the new
// version goes in at the new one.
void ChangeTemporaryStablingEvent::redo(TovraxProject& project) const {
    if (old_index == index)
        replace_stabling(_operation(project), index, new_stabling_event);
    else
        move_stabling(_operation(project), old_index, index, new_stabling_event);
}

// The indexes swap roles and the old version is written, which brings back both the content and
// the place.
void ChangeTemporaryStablingEvent::undo(TovraxProject& project) const {
    if (old_index == index)
        replace_stabling(_operation(project), index, old_stabling_event);
    else
        move_stabling(_operation(project), index, old_index, old_stabling_event);
}

}  // namespace tovrax
