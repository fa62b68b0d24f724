/*
 * Adds, deletes and splits trains in the route, diagram and direction that the timetable model
 * shows, and binds these operations to the grid's command hooks. The data lies in shared project
 * records: a route-wide master for each train, a record of the train in each diagram's table, and
 * an order list of ids beside those records. An operation edits these in place, gathers its undo
 * events in one EventStep, hands the step to push and then calls rebuild_and_report. Columns and
 * cells must be turned into ids before that rebuild, since it lays the columns out anew. After a
 * question to the user the project is read again, because other code may have run meanwhile.
 */
#include "timetable/dialogs/column_commands.h"

#include "core/events.h"
#include "core/history_manager.h"
#include "core/keys.h"
#include "core/project.h"
#include "timetable/dialogs/duplication.h"
#include "timetable/model.h"
#include "timetable/view.h"

#include <QHash>
#include <QPointer>
#include <QSet>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace tovrax {

namespace {

const QString kTitleError = QStringLiteral("エラー");

// An empty prompt is replaced by the application's standard one, so the commands can ask without
// testing the argument first.
MessagePrompt prompt_or_standard(const MessagePrompt& message) {
    return message ? message : AppPrompts::standard().message;
}

// Lays the grid out again and reports the change to the main window.
void rebuild_and_report(TimetableModel* model) {
    model->update_data(model->route_id, model->diagram_id, model->direction);
    // Emitted after update_data, so that receivers of the signal find the new layout and not the
    // old one.
    emit model->dataChanged(QModelIndex(), QModelIndex(), {});
}

// The records are already changed when this runs: without a history manager the edit stands but
// leaves no undo step. An empty step is dropped, as it would otherwise become an undo that changes
// nothing.
void push(TimetableModel* model, EventStep step) {
    if (model->history_manager && !step.empty())
        model->history_manager->push_events(std::move(step));
}

// Gives -1 both for a missing list and for an id that is not in it. Callers must test or clamp the
// result before they use it as an index.
qsizetype position_in(const ArrayRef& order, const QString& id) { return order ? order->index_of(Value(id)) : -1; }

void remove_from(const ArrayRef& order, const QString& id) {
    const qsizetype i = position_in(order, id);
    if (i >= 0)
        order->erase(order->begin() + i);
}

// Only a non-empty string counts as a time. A missing key, a null and an empty string all mean
// that no time is entered; the text itself is not parsed here.
bool has_time(const ObjectRef& stop, const QString& key) {
    const Value v = stop ? stop->get(key) : Value();
    return v.is_string() && !v.string_ptr()->isEmpty();
}

bool is_timed(const ObjectRef& stop) {
    return has_time(stop, keys::arrival_time) || has_time(stop, keys::departure_time);
}

// No result is different from position 0: split_train_at_cell leaves a stop without a position in
// the first half and writes no stop event for it.
std::optional<int> stop_position(const ObjectRef& stop) {
    const Value* idx = stop ? stop->find(keys::stop_idx) : nullptr;
    return idx ? int_number_of(*idx) : std::nullopt;
}

// Erasing a key from a large collection moves every later entry and its place in the
// look-up index: a deletion of many trains erases each collection's keys together at the end.
class DeferredErase {
public:
    void add(const ObjectRef& collection, const QString& key) {
        if (!collection)
            return;
        // One pending entry stands for each collection, found by a linear search, which is cheap
        // for the few tables a deletion touches. The keys form a set, so adding the same key twice
        // does no harm.
        auto it = std::find_if(pending_.begin(), pending_.end(), [&](const auto& p) { return p.first == collection; });
        if (it == pending_.end())
            pending_.push_back({collection, {key}});
        else
            it->second.insert(key);
    }
    // Rebuilds each collection once from the entries that stay, in their old order. With a, b, c,
    // d in the collection and b and d pending, a and c are kept and put back in that order,
    // however many keys are to go.
    void run() {
        for (auto& [collection, keys] : pending_) {
            std::vector<Object::Entry> kept;
            kept.reserve(static_cast<std::size_t>(collection->size()));
            for (const Object::Entry& entry : *collection)
                if (!keys.contains(entry.first))
                    kept.push_back(entry);
            // The same object is emptied and refilled, not replaced, so that others holding a
            // reference to the collection see the result.
            collection->clear();
            collection->reserve(static_cast<qsizetype>(kept.size()));
            // The kept keys come from one collection and are therefore already distinct, so they
            // can go back without a look-up for duplicates.
            for (Object::Entry& entry : kept)
                collection->append_unchecked(std::move(entry.first), std::move(entry.second));
        }
        pending_.clear();
    }

private:
    std::vector<std::pair<ObjectRef, QSet<QString>>> pending_;
};

// The diagrams of diagrams_order whose table of the route holds a record of the train.
QStringList diagrams_holding(const TovraxProject& project, const ObjectRef& route, const QString& train_key,
                             const QString& train_id) {
    QStringList held;
    const ObjectRef by_diagram = object_or_null(route, keys::trains_by_diagram);
    // The result follows diagrams_order, and a table whose diagram is not listed there is passed
    // over. delete_trains uses the size to decide what to ask and the list itself to find the
    // tables it must change.
    for (const Value& dv : *project.diagrams_order) {
        const QString diagram_id = dv.as_string();
        const ObjectRef records = object_or_null(object_or_null(by_diagram, diagram_id), train_key);
        if (records && records->contains(train_id))
            held.append(diagram_id);
    }
    return held;
}

}  // namespace

// ---- adding ------------------------------------------------------------------------

void add_empty_trains(TimetableModel* model, const QList<int>& columns, const QString& side) {
    // The test for an empty selection also protects the dereference of the minimum and maximum
    // further down.
    if (!model || !model->project || model->route_id.isEmpty() || model->diagram_id.isEmpty() || columns.isEmpty())
        return;
    TovraxProject& project = *model->project;
    const ObjectRef route = project.route(model->route_id);
    if (!route)
        return;
    const QString train_key = direction_key(model->direction);
    // The tables are created where they are missing, so that the first train of a diagram or
    // direction can be added as well.
    const ObjectRef table = ensure_object(ensure_object(route, keys::trains_by_diagram), model->diagram_id);
    const ObjectRef records = ensure_object(table, train_key);
    const ArrayRef order = ensure_array(table, direction_order_key(model->direction));
    const ObjectRef masters = ensure_object(route, train_key);

    const auto [lowest, highest] = std::minmax_element(columns.begin(), columns.end());
    // The new trains form one block beside the whole selection: for columns 2 and 5, "left" gives
    // 2 and any other side gives 5 + 1 = 6.
    const qsizetype at = side == QLatin1String("left") ? *lowest : qsizetype(*highest) + 1;
    // The order list can be shorter than the columns suggest. With four ids in it, a wanted place
    // of 6 becomes 4, which is the end of the list.
    const qsizetype insertion = std::clamp<qsizetype>(at, 0, static_cast<qsizetype>(order->size()));

    // Ids are gathered from the masters and from this diagram's records, so that a new id cannot
    // overwrite an entry that stands in just one of the two.
    QSet<QString> used;
    used.reserve(masters->size() + records->size() + columns.size());
    for (const auto& entry : *masters)
        used.insert(entry.first);
    for (const auto& entry : *records)
        used.insert(entry.first);

    EventStep step;
    for (qsizetype i = 0; i < columns.size(); ++i) {
        const QString id = _generate_unique_train_id(used);
        // Keeps the next draw of this loop from returning the id just given out.
        used.insert(id);
        // The record holds what belongs to the train in this one diagram. Its to_be_saved flag is
        // true, which sets a real train apart from the blank placeholder columns that
        // delete_trains skips.
        ObjectRef record = make_object({{keys::train_id, id},
                                        {keys::operations, make_array()},
                                        {keys::car_count, Value()},
                                        {keys::destination, Value()},
                                        {keys::subsequent_trains, make_array()},
                                        {keys::to_be_saved, true}});
        // The master holds what the train's diagrams share: numbers, type, note and stops. It
        // starts without stops and names the shown diagram as its sole one.
        ObjectRef master = make_object({{keys::train_number, QString()},
                                        {keys::train_type_id, Value()},
                                        {keys::named_train_number, Value()},
                                        {keys::note, QString()},
                                        {keys::stops, make_array()},
                                        {keys::_diagram_ids, make_array({model->diagram_id})}});
        // Each train goes in just right of the one before: from insertion 3, three trains take 3,
        // 4 and 5. The list has grown by i at that point, so the place is never past its end, and
        // replaying the events in the same order meets the same indexes.
        const qsizetype position = insertion + i;
        records->set(id, record);
        masters->set(id, master);
        order->insert(order->begin() + position, Value(id));
        step.push_back(std::make_unique<AddTrainEvent>(model->route_id, model->direction, id, model->diagram_id,
                                                       static_cast<int>(position), record, master));
    }
    // The whole block is one step, so a single undo takes back all the trains added by the call.
    push(model, std::move(step));
    rebuild_and_report(model);
}

void add_empty_train(TimetableModel* model, int column, const QString& side) {
    add_empty_trains(model, {column}, side);
}

// ---- deleting ----------------------------------------------------------------------

void delete_trains(QWidget* view, TimetableModel* model, const QList<int>& columns, const MessagePrompt& message) {
    if (!model || !model->project || model->route_id.isEmpty() || model->diagram_id.isEmpty() || columns.isEmpty())
        return;
    TovraxProject& project = *model->project;
    // These are copies, because the model may move to another route, diagram or direction while a
    // question is open; the deletion stays with what was shown when it was asked for.
    const QString route_id = model->route_id;
    const QString diagram_id = model->diagram_id;
    const QString direction = model->direction;
    const ObjectRef route = project.route(route_id);
    if (!route)
        return;
    const QString train_key = direction_key(direction);
    ObjectRef shown_table = project.diagram_timetable(route_id, diagram_id);
    ObjectRef shown_records = object_or_null(shown_table, train_key);
    ObjectRef masters = object_or_null(route, train_key);

    // Read the ids first: the grid is rebuilt before anything else looks at it.
    QStringList ids;
    const int column_count = static_cast<int>(model->train_ids->size());
    for (int c : columns) {
        // Columns outside the current grid are ignored, while the rest of the selection still
        // counts.
        if (c < 0 || c >= column_count)
            continue;
        const QString id = (*model->train_ids)[static_cast<std::size_t>(c)].as_string();
        ObjectRef record = object_or_null(shown_records, id);
        if (!record)  // a table the project lacks: its blanks stand in the model alone
            record = object_or_null(model->shown_diagram_trains(), id);
        // Blank placeholder columns are never deleted.
        const Value* saved = record ? record->find(keys::to_be_saved) : nullptr;
        // An explicit boolean false marks a placeholder. A record without the flag, or with a
        // value of another type, is treated as a real train.
        if (saved && saved->is_bool() && !saved->as_bool())
            continue;
        ids.append(id);
    }
    if (ids.isEmpty())
        return;

    // Nothing has been changed up to the last question, so every return until then leaves the
    // project as it was.
    const MessagePrompt ask = prompt_or_standard(message);
    QString question;
    if (ids.size() == 1) {
        // A single train is named by its number, with a fixed text when it has none; for several
        // trains the question gives their count.
        QString number = text(object_or_null(masters, ids.front()), keys::train_number);
        if (number.isEmpty())
            number = QStringLiteral("(番号なし)");
        question = QStringLiteral("列車 %1 を削除しますか？").arg(number);
    } else {
        question = QStringLiteral("選択中の %1 件の列車を削除しますか？").arg(ids.size());
    }
    // No is the default button, and any answer other than Yes ends the command.
    if (ask(view, QMessageBox::Question, QStringLiteral("列車の削除"), question, QMessageBox::Yes | QMessageBox::No,
            QMessageBox::No) != QMessageBox::Yes)
        return;

    // The second question makes sense only if some selected train also runs in another diagram, so
    // the search stops at the first such train.
    bool any_in_several = false;
    for (const QString& id : ids)
        if (diagrams_holding(project, route, train_key, id).size() > 1) {
            any_in_several = true;
            break;
        }
    bool from_all = false;
    // One answer serves the whole selection. Yes removes each train from all the listed diagrams
    // that hold it; otherwise a train found in several diagrams leaves just the shown one.
    if (any_in_several)
        from_all = ask(view, QMessageBox::Question, QStringLiteral("他の運転ダイヤからの削除"),
                       QStringLiteral("他の運転ダイヤからも列車を削除しますか？"), QMessageBox::Yes | QMessageBox::No,
                       QMessageBox::No) == QMessageBox::Yes;

    // The questions ran event loops: take the records afresh.
    if (project.route(route_id) != route)
        return;
    shown_table = project.diagram_timetable(route_id, diagram_id);
    shown_records = object_or_null(shown_table, train_key);
    masters = object_or_null(route, train_key);
    const ArrayRef shown_order = array_or_null(shown_table, direction_order_key(direction));
    const ObjectRef by_diagram = object_or_null(route, keys::trains_by_diagram);
    // Records and masters of trains deleted whole leave their collections at the end;
    // until then nothing here reads a deleted train's records again.
    DeferredErase erase;
    // Collects one event per deleted train, so that one undo brings the whole selection back.
    EventStep step;
    for (qsizetype n = 0; n < ids.size(); ++n) {
        const QString& id = ids[n];
        const ObjectRef master = object_or_null(masters, id);
        const ObjectRef record = object_or_null(shown_records, id);
        // Skips a train that disappeared while a question was open, and one that exists in the
        // model but not in the project's tables.
        if (!master || !record)
            continue;
        const QStringList diagrams = diagrams_holding(project, route, train_key, id);
        // A train held by no other diagram is deleted whole even without from_all, since its
        // master would otherwise remain with no record. With diagrams A and B holding the train
        // and A shown, Yes removes both records and the master, while No takes this train to the
        // other branch, which removes the record in A.
        if (from_all || diagrams.size() <= 1) {
            const QStringList touched = from_all ? diagrams : QStringList{diagram_id};
            // The event is made before anything changes: it keeps the master with the
            // trains that precede it, and each record as it stood.
            DiagramTrainMap entries;
            // Runs parallel to entries and keeps the raw position, -1 included. The event's index
            // is clamped to 0 instead, so it cannot tell a train in first place from one missing
            // in the order list.
            std::vector<std::pair<ArrayRef, qsizetype>> positions;  // where the id stands in each order list
            for (const QString& d : touched) {
                const ObjectRef table = object_or_null(by_diagram, d);
                const ObjectRef d_record = object_or_null(object_or_null(table, train_key), id);
                if (!d_record)
                    continue;
                const ArrayRef order = array_or_null(table, direction_order_key(direction));
                const qsizetype position = position_in(order, id);
                entries.push_back({d, {static_cast<int>(std::max<qsizetype>(position, 0)), d_record}});
                // Pushed together with the entry, after the skip above, so that the same index i
                // fits both lists in the loop below.
                positions.push_back({order, position});
            }
            step.push_back(std::make_unique<RemoveTrainEvent>(route_id, direction, id, entries, master));

            // Has to follow the making of the event, which needs the master while its preceding
            // trains are still listed.
            project.remove_all_train_links(route_id, direction, id);
            for (std::size_t i = 0; i < entries.size(); ++i) {
                const auto& [d, entry] = entries[i];
                // The stored position still holds: each diagram has its own order list, and this
                // train's id is the first thing taken from it since the position was read.
                if (const auto& [order, position] = positions[i]; position >= 0)
                    order->erase(order->begin() + position);
                erase.add(object_or_null(object_or_null(by_diagram, d), train_key), id);
                const ArrayRef ops = array_or_null(entry.d_train, keys::operations);
                // The train's old operations are passed with an empty new list, which takes it out
                // of the operation look-up for this diagram.
                if (ops && !ops->empty())
                    project.update_operation_train_lookup(d, route_id, direction, id, ops, make_array());
            }
            erase.add(masters, id);
        } else {
            // Read before the id is removed from the order list, so that the event knows the
            // column to which the train returns.
            const qsizetype position = std::max<qsizetype>(position_in(shown_order, id), 0);
            step.push_back(std::make_unique<RemoveTrainDiagramEvent>(route_id, direction, id, diagram_id,
                                                                     static_cast<int>(position), record));
            remove_from(shown_order, id);
            // Erased at once and not through DeferredErase, because the handling of links just
            // below depends on the record being gone. The master stays for the other diagrams.
            shown_records->erase(id);
            // The master's own list of diagrams has to follow, or it would still name the one the
            // train has left.
            remove_from(array_or_null(master, keys::_diagram_ids), diagram_id);
            // After the record is gone, so that a link another diagram still names stays.
            const Array followers = items(record, keys::subsequent_trains);
            for (const Value& entry : followers)
                project.remove_subsequent_link(route_id, direction, id, entry.as_object());
            const ArrayRef ops = array_or_null(record, keys::operations);
            if (ops && !ops->empty())
                project.update_operation_train_lookup(diagram_id, route_id, direction, id, ops, make_array());
        }
    }
    // Must come before the rebuild: until now the tables still hold the records of the trains
    // deleted whole, and the layout would read them.
    erase.run();
    push(model, std::move(step));
    rebuild_and_report(model);
}

void delete_train(QWidget* view, TimetableModel* model, int column, const MessagePrompt& message) {
    delete_trains(view, model, {column}, message);
}

// ---- splitting ----------------------------------------------------------------------

void split_train_at_cell(QWidget* view, TimetableModel* model, const QModelIndex& cell, const MessagePrompt& message) {
    if (!model || !model->project || !cell.isValid() || model->route_id.isEmpty() || model->diagram_id.isEmpty())
        return;
    // Everything the cell stands for is read now: the grid is laid out again at the end.
    const int row = cell.row();
    const int column = cell.column();
    const StationRow* station_row = model->station_row_at(row);
    // Rows that belong to no station have no StationRow, and a cell there cannot name a place to
    // split at.
    if (!station_row || column < 0 || column >= static_cast<int>(model->train_ids->size()))
        return;
    // Position of the stop in the full stop list. It is compared with the stops' stop_idx below,
    // so it decides which half a stop goes to.
    const int p = station_row->stop_idx;
    const bool arrival_row = station_row->is_arrival();
    if (p < 0 || p >= static_cast<int>(model->full_stop_configs.size()))
        return;
    // Taken by value, since the model may lay itself out again while the question is open.
    const StopConfig config = model->full_stop_configs[static_cast<std::size_t>(p)];

    TovraxProject& project = *model->project;
    const QString route_id = model->route_id;
    const QString diagram_id = model->diagram_id;
    const QString direction = model->direction;
    const QString train_key = direction_key(direction);
    const QString order_key = direction_order_key(direction);
    const ObjectRef route = project.route(route_id);
    if (!route)
        return;
    const QString train_id = (*model->train_ids)[static_cast<std::size_t>(column)].as_string();
    const ObjectRef masters = object_or_null(route, train_key);
    const ObjectRef master = object_or_null(masters, train_id);
    // The train needs both a master and a record in the shown diagram; a column that lacks either
    // has nothing to split.
    if (!master || !project.diagram_train(route_id, diagram_id, direction, train_id))
        return;

    const MessagePrompt ask = prompt_or_standard(message);
    const ObjectRef stop_p = TimetableModel::stop_at(master, p);
    // The time tested is the one of the clicked row: an arrival row needs an arrival time, any
    // other a departure time. The stop's other time does not make up for it.
    if (!has_time(stop_p, arrival_row ? keys::arrival_time : keys::departure_time)) {
        ask(view, QMessageBox::Warning, kTitleError,
            QStringLiteral("発着時刻が未入力の駅で列車を分割することはできません"), QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    // The ends of the run are the first and last stops with a time, in list order. Stops without
    // times around them do not count.
    ObjectRef first_timed, last_timed;
    for (const Value& sv : items(master, keys::stops)) {
        const ObjectRef stop = sv.as_object();
        if (!is_timed(stop))
            continue;
        if (!first_timed)
            first_timed = stop;
        last_timed = stop;
    }
    // A split at either end would leave one half without a journey. With times at A, C and E, only
    // C can be chosen; the comparison goes by station entry, not by station.
    if ((first_timed && first_timed->get(keys::station_entry_id) == config.station_entry_id) ||
        (last_timed && last_timed->get(keys::station_entry_id) == config.station_entry_id)) {
        ask(view, QMessageBox::Warning, kTitleError, QStringLiteral("列車は途中の停車駅でのみ分割可能です"),
            QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    const ObjectRef station = project.station(config.station_id);
    QString station_name = text(station, keys::station_name);
    if (station_name.isEmpty())
        station_name = config.station_id;
    if (ask(view, QMessageBox::Question, QStringLiteral("確認"),
            station_name + QStringLiteral("でこの列車を分割しますか？"), QMessageBox::Yes | QMessageBox::No,
            QMessageBox::No) != QMessageBox::Yes)
        return;
    // The question ran an event loop: take the records afresh.
    const ObjectRef live_route = project.route(route_id);
    const ObjectRef live_masters = object_or_null(live_route, train_key);
    // Goes on only if the id still leads to the very same master object. Otherwise the position
    // and times checked above would belong to another train.
    if (!live_route || !live_masters || live_masters->get(train_id).as_object() != master)
        return;

    // Step 4: the stops as they were, for the stop events.
    const ArrayRef old_stops = deep_copy(array_or_empty(master, keys::stops));
    QSet<QString> used;
    used.reserve(live_masters->size() + 1);
    for (const auto& entry : *live_masters)
        used.insert(entry.first);
    const QString new_id = _generate_unique_train_id(used);

    // Finds the station through the stop's entry and falls back on the station id in the stop
    // itself. The answer decides whether the first half ends with an arrival alone.
    auto shows_arrival = [&project](const ObjectRef& stop) {
        QString station_id = project.station_id_for_entry(text(stop, keys::station_entry_id));
        if (station_id.isEmpty())
            station_id = text(stop, keys::station_id);
        return boolean(project.station(station_id), keys::show_arrival_time);
    };

    // The two halves. A stop outside a half's run loses both times and goes; the stop at
    // the split keeps what the half needs of it and goes when that leaves no time. Stops
    // the layout keeps without a position stay with the first half as they are.
    ArrayRef first_stops = make_array();
    ArrayRef second_stops = make_array();
    for (const Value& sv : *old_stops) {
        const ObjectRef stop = sv.as_object();
        const std::optional<int> idx = stop_position(stop);
        // Without a position there is no telling which side of the split the stop is on.
        if (!idx) {
            first_stops->push_back(deep_copy(sv));
            continue;
        }
        // The two tests overlap at p on purpose, so the split stop goes to both halves. With p =
        // 3, arrival 10:00 and departure 10:02 at a station that shows arrivals, stops 0 to 2 and
        // the 10:00 go to the first half, the 10:02 and stops from 4 on to the second.
        if (*idx <= p) {
            ObjectRef mine = deep_copy(stop);
            // The first half ends here, so its departure is dropped where the station shows
            // arrivals. Elsewhere the departure stays, because it may be the only time the stop
            // has.
            if (*idx == p && shows_arrival(mine))
                mine->set(keys::departure_time, Value());
            if (*idx < p || is_timed(mine))
                first_stops->push_back(Value(mine));
        }
        if (*idx >= p) {
            ObjectRef theirs = deep_copy(stop);
            // The second half starts here and so has no arrival. A split stop with nothing but an
            // arrival therefore drops out of the second half.
            if (*idx == p)
                theirs->set(keys::arrival_time, Value());
            if (*idx > p || is_timed(theirs))
                second_stops->push_back(Value(theirs));
        }
    }

    ObjectRef new_master = deep_copy(master);
    new_master->set(keys::stops, second_stops);
    new_master->set(keys::_diagram_ids, deep_copy(array_or_empty(master, keys::_diagram_ids)));
    // Emptied, since the copied entries are trains that run before the first half. The second
    // half's own predecessor is linked further down.
    new_master->set(keys::_preceding_trains, make_array());
    // The first half keeps the old master object and id, so links from earlier trains still lead
    // to it.
    master->set(keys::stops, first_stops);
    live_masters->set(new_id, new_master);

    // Step 7, per diagram of the train: the second half goes in right after the first,
    // which names it as its only subsequent train.
    struct Added {
        // Holds what an AddTrainEvent needs later. The events wait until the loop is done, because
        // the new master still changes while links are made.
        QString diagram_id;
        int index;
        ObjectRef record;
    };
    std::vector<std::unique_ptr<ChangeSubsequentTrainEvent>> changes;
    std::vector<Added> added;
    const ObjectRef by_diagram = object_or_null(live_route, keys::trains_by_diagram);
    for (const Value& dv : *project.diagrams_order) {
        const QString d = dv.as_string();
        const ObjectRef table = object_or_null(by_diagram, d);
        const ObjectRef records = object_or_null(table, train_key);
        const ObjectRef record = object_or_null(records, train_id);
        // Diagrams without the train, and those where it is just a blank placeholder, get no
        // second half.
        if (!record || !boolean(record, keys::to_be_saved, true))
            continue;
        const ArrayRef old_list = deep_copy(array_or_empty(record, keys::subsequent_trains));
        // Copied before the first half's followers are replaced, so the second half inherits them
        // and the operations: a train followed by C becomes first half, second half, C.
        ObjectRef new_record = deep_copy(record);
        new_record->set(keys::train_id, new_id);
        new_record->set(keys::to_be_saved, true);
        const ArrayRef new_list = make_array({Value(make_train_link(route_id, direction, new_id))});
        record->set(keys::subsequent_trains, new_list);
        changes.push_back(
            std::make_unique<ChangeSubsequentTrainEvent>(route_id, direction, train_id, d, old_list, new_list));

        const ArrayRef order = ensure_array(table, order_key);
        const qsizetype at = position_in(order, train_id);
        // Directly right of the first half: from place 4 the new id goes to 5. If the order list
        // lacks the train, the new id goes to the end.
        const qsizetype position = at >= 0 ? at + 1 : static_cast<qsizetype>(order->size());
        order->insert(order->begin() + position, Value(new_id));
        records->set(new_id, new_record);
        added.push_back({d, static_cast<int>(position), new_record});

        const ArrayRef ops = array_or_null(new_record, keys::operations);
        // The copy brought operations with it, so the new id is entered in the look-up; its old
        // list is empty because the train was unknown until now.
        if (ops && !ops->empty())
            project.update_operation_train_lookup(d, route_id, direction, new_id, make_array(), ops);
        // The link data has two changes to follow: the first half swaps its old followers for the
        // new train, and the new train then takes over those old followers.
        project.update_train_subsequent_links(route_id, direction, train_id, old_list, new_list);
        const Array followers = items(new_record, keys::subsequent_trains);
        for (const Value& entry : followers)
            project.add_subsequent_link(route_id, direction, new_id, entry.as_object());
    }

    // The added trains' events copy the second half as step 7 left it for every diagram:
    // its preceding train included.
    EventStep step;
    // Both lists got one element per handled diagram, so they pair up by index. For each diagram
    // the changed follower list comes before the added train.
    for (std::size_t i = 0; i < changes.size(); ++i) {
        step.push_back(std::move(changes[i]));
        step.push_back(std::make_unique<AddTrainEvent>(route_id, direction, new_id, added[i].diagram_id, added[i].index,
                                                       added[i].record, new_master));
    }

    // Step 8: the first half's stop changes, matched by position.
    QHash<int, ObjectRef> now;
    // If two stops share a position, the first one counts.
    for (const Value& sv : *first_stops)
        if (const std::optional<int> idx = stop_position(sv.as_object()); idx && !now.contains(*idx))
            now.insert(*idx, sv.as_object());
    // Three cases by position: gone gives a removal, altered gives a change, equal gives nothing.
    // In the example with p = 3, stops from 4 on are removed, stop 3 is changed because its
    // departure was cleared, and 0 to 2 need no event.
    for (const Value& sv : *old_stops) {
        const ObjectRef old_stop = sv.as_object();
        const std::optional<int> idx = stop_position(old_stop);
        if (!idx)
            continue;  // replay addresses stops by position; these were left alone
        const ObjectRef current = now.value(*idx);
        if (!current)
            step.push_back(std::make_unique<RemoveTrainStopEvent>(route_id, direction, train_id, *idx, old_stop));
        else if (!deep_equal(current, old_stop))
            step.push_back(
                std::make_unique<ChangeTrainStopEvent>(route_id, direction, train_id, *idx, old_stop, current));
    }

    // Comes after the comparison, so that what normalizing does to the lists is not taken for a
    // change made by the split.
    model->_normalize_train_stops(master);
    model->_normalize_train_stops(new_master);
    push(model, std::move(step));
    rebuild_and_report(model);
}

// ---- the grid's menu ----------------------------------------------------------------

void install_column_commands(TimetableViewCommands& commands, const AppPrompts& prompts) {
    const AppPrompts* source = &prompts;
    // This wrapper is never empty, so on this path prompt_or_standard always takes it and the
    // application's standard prompt is not consulted.
    auto message = [source](QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                            QMessageBox::StandardButtons buttons, QMessageBox::StandardButton default_button) {
        return source->message(parent, icon, title, text, buttons, default_button);
    };
    // An empty refusal covers both a finished duplication and one that had nothing to do; neither
    // shows a message.
    auto show_refusal = [message](QWidget* parent, const std::optional<QString>& refusal) {
        if (refusal)
            message(parent, QMessageBox::Critical, kTitleError, *refusal, QMessageBox::Ok, QMessageBox::Ok);
    };

    commands.add_empty_trains = [](TimetableView*, TimetableModel* model, const QList<int>& columns,
                                   const QString& side) { add_empty_trains(model, columns, side); };
    commands.duplicate_trains = [show_refusal](TimetableView* view, TimetableModel* model, const QList<int>& columns) {
        show_refusal(view, duplicate_trains(model, columns));
    };
    commands.duplicate_trains_with_conditions = [message, show_refusal](TimetableView* view, TimetableModel* model,
                                                                        const QList<int>& columns) {
        // exec runs an event loop in which the model can be destroyed. The QPointer then turns
        // null, and the test after the dialog stops the command.
        const QPointer<TimetableModel> guard(model);
        DuplicateTrainWithConditionsDialog dialog(view, message);
        if (dialog.exec() != QDialog::Accepted || !guard)
            return;
        // No value means one set of clones; a value asks for repetition up to that time of day, in
        // seconds.
        const std::optional<std::int64_t> limit =
            dialog.is_repeat_until_enabled() ? std::optional<std::int64_t>(dialog.get_repeat_until_time_seconds())
                                             : std::nullopt;
        // The dialog is closed but still alive on the stack, so its widgets can be read here.
        show_refusal(view,
                     duplicate_trains(model, columns, dialog.get_offset_minutes(), dialog.should_duplicate_subsequent(),
                                      dialog.get_train_num_increment(), dialog.get_named_num_increment(), limit));
    };
    commands.delete_trains = [message](TimetableView* view, TimetableModel* model, const QList<int>& columns) {
        delete_trains(view, model, columns, message);
    };
    commands.split_train_at_cell = [message](TimetableView* view, TimetableModel* model, const QModelIndex& cell) {
        split_train_at_cell(view, model, cell, message);
    };
}

}  // namespace tovrax
