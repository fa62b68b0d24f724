// Layout and display of the timetable grid.

#include "timetable/model.h"

#include "core/history_manager.h"
#include "core/keys.h"
#include "core/text_scan.h"
#include "core/timetable_csv.h"

#include <QColor>

#include <algorithm>

namespace tovrax {

namespace {

const QString kDefaultLineColor = QStringLiteral("#333333");

// These tags go into each station row and decide which of a stop's two times its cells show.
const QString kArr = QStringLiteral("arr");
const QString kDep = QStringLiteral("dep");

// Read-only stand-in for a missing record; never written to.
const ObjectRef& empty_record() {
    // Built on the first call and shared by all later ones, so data() can hand out a non-null
    // record without creating one for each cell.
    static const ObjectRef empty = make_object();
    return empty;
}

// Only an explicit false counts: a train without the key, or with something other than a boolean
// there, is a real one. update_data counts blank columns with this test.
bool is_blank_train(const ObjectRef& d_train) {
    if (!d_train)
        return false;
    const Value* v = d_train->find(keys::to_be_saved);
    return v && v->is_bool() && !v->as_bool();
}

// Text for a plain value shown in a cell.
QString value_text(const Value& v) {
    if (const QString* s = v.string_ptr())
        return *s;
    // is_int() also covers the unsigned type, whose values can lie above the signed 64-bit range,
    // so those are printed through their own accessor.
    if (v.is_int())
        return v.type() == Value::Type::UInt ? QString::number(v.as_uint_raw()) : QString::number(v.as_int());
    if (v.is_double())
        return QString::fromStdString(format_double(v.as_double()));
    if (const std::string* number = v.number_text())
        return QString::fromStdString(*number);
    if (v.is_bool())
        return v.as_bool() ? QStringLiteral("true") : QStringLiteral("false");
    // Null, arrays and objects end up here and show as an empty cell.
    return QString();
}

// A diagram train's own car count; one that is no whole number within 64 bits counts as
// none, and the grid shows its operations' sum instead.
std::optional<std::int64_t> own_car_count(const ObjectRef& d_train) {
    return d_train ? whole_number_of(d_train->get(keys::car_count)) : std::nullopt;
}

// Goes to the view as a plain int, which a QVariant holds directly.
int alignment(Qt::Alignment a) {
    return static_cast<int>(a);
}

}  // namespace

// ---- construction ---------------------------------------------------------------------

TimetableModel::TimetableModel(TovraxProject& project_, HistoryManager* history_manager_, QObject* parent)
    : QAbstractTableModel(parent),
      project(&project_),
      history_manager(history_manager_),
      direction(QStringLiteral("outbound")),
      row_headers({QStringLiteral("列車番号"), QStringLiteral("運転日"), QStringLiteral("運用番号"),
                   QStringLiteral("両数"), QStringLiteral("種別・愛称"), QStringLiteral("号数"),
                   QStringLiteral("行き先")}),
      train_ids(make_array()) {
    // train_ids is an empty array by now, not null: columnCount and the column look-ups
    // dereference it without a test, even before the first layout. A null history manager is fine
    // and leaves the model unconnected.
    _connect_history();
    // Every change notice, the grid's own and the one other components emit with two
    // invalid indexes, drops what the paint path worked out for the touched columns.
    connect(this, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& tl, const QModelIndex& br) { _invalidate_columns(tl, br); });
    // A reset sends no dataChanged, so it needs its own connection. refresh_data relies on this
    // one to drop the red-time results when it resets without laying out again.
    connect(this, &QAbstractItemModel::modelReset, this, [this] { _invalidate_all_columns(); });
}

TimetableModel::~TimetableModel() = default;

// The disconnect has to come first: _connect_history overwrites the note of which manager is
// connected, and the old one's undo and redo signals would keep arriving here.
void TimetableModel::set_history_manager(HistoryManager* manager) {
    _disconnect_history();
    history_manager = manager;
    _connect_history();
}

void TimetableModel::_connect_history() {
    if (!history_manager)
        return;
    connect(history_manager, &HistoryManager::undone, this, &TimetableModel::_on_history_changed);
    connect(history_manager, &HistoryManager::redone, this, &TimetableModel::_on_history_changed);
    // Kept apart from history_manager so that a later disconnect addresses the object that was
    // really connected, whatever history_manager points to by then.
    _connected_history = history_manager;
}

void TimetableModel::_disconnect_history() {
    if (_connected_history) {
        disconnect(_connected_history, &HistoryManager::undone, this, &TimetableModel::_on_history_changed);
        disconnect(_connected_history, &HistoryManager::redone, this, &TimetableModel::_on_history_changed);
    }
    _connected_history = nullptr;
}

// The destination texts are kept by train id, and a dataChanged notice does not drop them. A
// change to a destination, to the subsequent trains or to the last timed stop therefore needs this
// call, or a refresh, before the cell shows it.
void TimetableModel::clear_destination_cache() {
    _dest_cache.clear();
}

// Any text other than "inbound" is laid out in the route's own order.
bool TimetableModel::_is_inbound() const {
    return direction == QLatin1String("inbound");
}

// The route must exist in the project, but of the diagram only a non-empty id is asked; a table it
// lacks is replaced by empty collections in update_data.
bool TimetableModel::_is_shown() const {
    return !route_id.isEmpty() && !diagram_id.isEmpty() && project->route(route_id);
}

// ---- layout ---------------------------------------------------------------------------

void TimetableModel::update_data(const QString& route_id_arg, const QString& diagram_id_arg,
                                 const QString& direction_arg) {
    // The arguments may be this model's own members.
    const QString new_route = route_id_arg;
    const QString new_diagram = diagram_id_arg;
    const QString new_direction = direction_arg;

    // The whole layout, including the rewriting of the trains, lies between begin and end of the
    // reset, so a view does not read rows and columns that do not fit together.
    beginResetModel();
    route_id = new_route;
    diagram_id = new_diagram;
    direction = new_direction;
    // A fresh list: the previous one is another table's column order and must stay intact.
    train_ids = make_array();
    // All that was derived from the former layout goes before the route is looked up. A route that
    // cannot be shown thus leaves an empty grid, not the rows of the previous one.
    station_rows.clear();
    full_stop_sequence.clear();
    full_stop_configs.clear();
    _dest_cache.clear();
    _column_cache.clear();
    _stop_lookup.clear();
    _trains.reset();
    _masters.reset();
    _pos_keys.clear();
    _pos_rows.clear();
    _pos_one_row.clear();
    _segment_sort_key.clear();
    _route_segments.clear();

    ObjectRef route = (route_id.isEmpty() || diagram_id.isEmpty()) ? nullptr : project->route(route_id);
    if (route) {
        const bool inbound = _is_inbound();
        // A working copy of the segment's ends, so that swapping and reversing them for the
        // inbound grid leaves the route's own records as they are.
        struct WorkSegment {
            QString segment_id, line_id;
            Value start, end;
        };
        std::vector<WorkSegment> segments;
        for (const Value& sv : items(route, keys::line_segments)) {
            ObjectRef seg = sv.as_object();
            if (!seg)
                continue;
            WorkSegment w;
            w.segment_id = text(seg, keys::segment_id);
            w.line_id = text(seg, keys::line_id);
            // Files of an older schema name the ends by station under the older keys.
            w.start = seg->contains(keys::start_station_entry)
                          ? seg->get(keys::start_station_entry)
                          : seg->get(keys::start_station);
            w.end = seg->contains(keys::end_station_entry) ? seg->get(keys::end_station_entry)
                                                                       : seg->get(keys::end_station);
            // Inbound travels the route backwards: the ends are swapped here and the order of
            // segments is reversed after the loop. Segments A to B and B to C become C to B and B
            // to A.
            if (inbound)
                std::swap(w.start, w.end);
            segments.push_back(std::move(w));
        }
        if (inbound)
            std::reverse(segments.begin(), segments.end());

        for (const WorkSegment& seg : segments) {
            // Noted even when the segment cannot be laid out below, because _normalize_train_stops
            // keeps the stops of every segment in this set and drops the others.
            _route_segments.insert(seg.segment_id);
            ObjectRef line = object_or_null(project->lines, seg.line_id);
            const QString line_color =
                line ? text(line, keys::line_color, kDefaultLineColor) : kDefaultLineColor;
            const Array& list = line ? items(line, keys::station_list) : items(nullptr, QString());
            // Gives the index of the first list entry with the wanted value, or -1. Null is
            // refused up front, since an end that is not set would otherwise match an entry whose
            // own value is null.
            auto find_by = [&](const QString& key, const Value& wanted) -> qsizetype {
                if (wanted.is_null())
                    return -1;
                for (qsizetype i = 0; i < static_cast<qsizetype>(list.size()); ++i) {
                    ObjectRef entry = list[static_cast<std::size_t>(i)].as_object();
                    if (entry && entry->get(key) == wanted)
                        return i;
                }
                return -1;
            };
            qsizetype start = find_by(keys::station_entry_id, seg.start);
            qsizetype end = find_by(keys::station_entry_id, seg.end);
            // If either end is not found by entry id, both are looked up again by station id, so
            // the two indexes always come from the same key. With a station listed twice, the
            // first one is taken.
            if (start < 0 || end < 0) {
                start = find_by(keys::station_id, seg.start);
                end = find_by(keys::station_id, seg.end);
            }
            // Where stops of a segment that cannot be laid out sort: just before the
            // positions that follow it.
            _segment_sort_key.insert(seg.segment_id, static_cast<int>(full_stop_configs.size()) * 2 - 1);
            if (start < 0 || end < 0)
                continue;
            const bool along = start <= end;
            // This is the direction of travel along the line's station list, which need not be the
            // grid's direction: an outbound route can run down a line against its list. The main
            // track is chosen by the same test.
            const QString travel = along ? QStringLiteral("outbound") : QStringLiteral("inbound");
            // Both ends count: from index 5 to index 2 gives n = 4 and visits 5, 4, 3, 2. Equal
            // indexes give a single position.
            const qsizetype n = (along ? end - start : start - end) + 1;
            for (qsizetype i = 0; i < n; ++i) {
                ObjectRef entry = list[static_cast<std::size_t>(along ? start + i : start - i)].as_object();
                const QString station_id = text(entry, keys::station_id);
                StopConfig config;
                config.segment_id = seg.segment_id;
                config.station_entry_id = entry->get(keys::station_entry_id);
                config.station_id = station_id;
                config.line_id = seg.line_id;
                config.direction = travel;
                config.track_id =
                    entry->get(along ? keys::outbound_main_track : keys::inbound_main_track);
                config.is_segment_start = i == 0;
                config.is_segment_end = i == n - 1;
                // The position is the index into full_stop_configs and is what stops store as
                // stop_idx. It counts passages, not stations: where two segments meet, the same
                // station has one position as the end of the first and another as the start of the
                // second.
                const int pos = static_cast<int>(full_stop_configs.size());
                full_stop_sequence.append(station_id);
                full_stop_configs.push_back(std::move(config));
                // The position as text is the key of the stop map. Made once here, it spares
                // number formatting for every painted cell and every stop of every train.
                _pos_keys.append(QString::number(pos));

                ObjectRef station = project->station(station_id);
                const Value* name_value = station ? station->find(keys::station_name) : nullptr;
                const QString name = (name_value && name_value->is_string()) ? name_value->as_string() : station_id;
                // Read before the rows are pushed: with three station rows so far, the next one is
                // HEADER_ROW_COUNT + 3 in the grid.
                const int first_row = HEADER_ROW_COUNT + static_cast<int>(station_rows.size());
                // Arrival row, then departure row, both as grid rows; -1 means the position has no
                // such row, and _column_times skips it.
                std::pair<int, int> rows{-1, -1};
                bool one_row = false;
                // A segment's first stop gets no arrival row and its last no departure row, in
                // step with _normalize_train_stops, which empties those times. This test comes
                // first, so a segment of one station gets a departure row.
                if (i == 0) {
                    station_rows.push_back({name + QStringLiteral(" [発]"), pos, kDep, line_color});
                    rows.second = first_row;
                } else if (i == n - 1) {
                    station_rows.push_back({name + QStringLiteral(" [着]"), pos, kArr, line_color});
                    rows.first = first_row;
                } else if (boolean(station, keys::show_arrival_time)) {
                    station_rows.push_back({name + QStringLiteral(" [着]"), pos, kArr, line_color});
                    station_rows.push_back({name + QStringLiteral(" [発]"), pos, kDep, line_color});
                    rows = {first_row, first_row + 1};
                } else {
                    station_rows.push_back({name, pos, kDep, line_color});
                    rows.second = first_row;
                    one_row = true;
                }
                _pos_rows.push_back(rows);
                _pos_one_row.push_back(one_row ? 1 : 0);
            }
        }

        // Positions are appended in ascending order, so the front of each list is the earliest. A
        // list holds more than one when the route contains the same segment id more than once.
        for (int pos = 0; pos < static_cast<int>(full_stop_configs.size()); ++pos) {
            const StopConfig& c = full_stop_configs[static_cast<std::size_t>(pos)];
            _stop_lookup[qMakePair(c.station_entry_id.as_string(), c.segment_id)].append(pos);
        }

        // The shown table; what the project lacks is stood in for by empty collections
        // that do not become part of it.
        const QString train_key = direction_key(direction);
        ObjectRef table = project->diagram_timetable(route_id, diagram_id);
        _trains = object_or_null(table, train_key);
        if (!_trains)
            _trains = make_object();
        ArrayRef order = array_or_null(table, train_key + QStringLiteral("_order"));
        if (!order)
            order = make_array();
        // The masters belong to the route and the diagram trains to the table of one diagram; the
        // same train id leads to both.
        _masters = object_or_null(route, train_key);
        if (!_masters)
            _masters = make_object();

        // Blank trains already in the column order are counted first, so laying out the same table
        // again tops them up to BLANK_TRAIN_COUNT and does not add a new set each time.
        int blanks = 0;
        for (const Value& idv : *order)
            if (is_blank_train(object_or_null(_trains, idv.as_string())))
                ++blanks;
        for (; blanks < BLANK_TRAIN_COUNT; ++blanks) {
            QString id;
            // The id becomes a key in both maps, so it must be free in both, or a train of another
            // diagram on this route could lose its master.
            do {
                id = generate_random_id(16);
            } while (_trains->contains(id) || _masters->contains(id));
            // The explicit false under to_be_saved is what makes is_blank_train recognise this
            // column at the next layout. These records are added directly, without an undo step.
            _trains->set(id, make_object({{keys::train_id, id},
                                          {keys::operations, make_array()},
                                          {keys::car_count, Value()},
                                          {keys::destination, Value()},
                                          {keys::subsequent_trains, make_array()},
                                          {keys::to_be_saved, false}}));
            _masters->set(id, make_object({{keys::train_number, QString()},
                                           {keys::train_type_id, Value()},
                                           {keys::named_train_number, Value()},
                                           {keys::note, QString()},
                                           {keys::stops, make_array()},
                                           {keys::_diagram_ids, make_array({diagram_id})}}));
            // The id goes into the order last, after both of its records exist.
            order->push_back(id);
        }
        // The table's own list is shared here, not copied: a column added or moved through
        // train_ids changes the order in the project.
        train_ids = order;
    }

    // Needs the stop look-up, the segment sort keys and both train maps, so it comes after all of
    // them.
    _normalize_all_trains();
    // Taken after the normalizing, which may raise the project's revision. Noted earlier, the
    // revision would already be out of date and the next refresh_data would lay out everything
    // again.
    _laid_out = LayoutInputs{project, project->revision(), route_id, diagram_id, direction};
    endResetModel();
}

void TimetableModel::refresh_data(const QString& route_id_arg, const QString& diagram_id_arg,
                                  const QString& direction_arg) {
    // A full layout is made only if the project, its revision, the route, the diagram or the
    // direction differs from the last one, or a rebuild is pending.
    const LayoutInputs wanted{project, project->revision(), route_id_arg, diagram_id_arg, direction_arg};
    if (_rebuild_pending || !_laid_out || !(*_laid_out == wanted)) {
        update_data(route_id_arg, diagram_id_arg, direction_arg);
        return;
    }
    // Rows and columns still stand, so it is enough to drop the destination texts and have the
    // views read all cells again. The end of the reset also clears the red-time results through
    // modelReset.
    beginResetModel();
    _dest_cache.clear();
    endResetModel();
}

void TimetableModel::_normalize_all_trains() {
    // Both loops below walk the whole maps, not just the shown columns, so masters of this route
    // and direction that have no column here are normalized too.
    if (!_is_shown() || !_trains || !_masters)
        return;
    bool changed = false;
    for (qsizetype i = 0; i < _trains->size(); ++i) {
        ObjectRef d_train = _trains->value_at(i).as_object();
        if (!d_train)
            continue;
        Value* dest = d_train->find(keys::destination);
        // An empty text and null both mean that the train has no destination of its own; only null
        // is kept.
        if (dest && dest->is_string() && dest->string_ptr()->isEmpty()) {
            *dest = Value();
            changed = true;
        }
    }
    // The call stands to the left of || on purpose: with changed first, every master after the
    // first changed one would be skipped.
    for (qsizetype i = 0; i < _masters->size(); ++i)
        if (ObjectRef master = _masters->value_at(i).as_object())
            changed = _normalize_train_stops(master) || changed;
    // The other views keep what they built while the revision stands: records rewritten
    // here (after a route lost a segment, say) must reach them.
    if (changed)
        project->bump_revision();
}

// Brings one master's stops in line with the layout: positions assigned, stops of removed segments
// dropped, the list sorted, and the map from position to stop renewed. It returns true if times
// were emptied or the list changed. A new stop_idx or map alone is not reported, so it does not
// raise the revision.
bool TimetableModel::_normalize_train_stops(const ObjectRef& master) {
    // Without a layout every stop would count as lying on no position and be dropped.
    if (!master || !_is_shown())
        return false;
    ArrayRef stops = array_or_null(master, keys::stops);
    if (!stops || stops->empty()) {
        // Keep the map in step with an emptied list, or cells would show removed stops.
        if (Value* map = master->find(keys::_stop_map); map && map->is_object() && !map->as_object()->empty())
            master->set(keys::_stop_map, make_object());
        return false;
    }
    bool changed = false;

    struct Item {
        ObjectRef stop;
        int key;  // sort key: 2 x position, or just before the positions of the next segment
        int pos;  // -1: kept without a position
    };
    std::vector<Item> kept;
    kept.reserve(stops->size());
    bool dropped = false;
    for (Value& sv : *stops) {
        ObjectRef stop = sv.as_object();
        if (!stop) {
            dropped = true;
            continue;
        }
        // One pass over the stop's few keys for all that the layout reads of it: this runs
        // for every stop of the shown direction at each layout.
        Value* times[2] = {nullptr, nullptr};  // arrival, departure
        // These pointers lead into the stop's own entries, so they may be used only until the
        // erase or set further down, which can move the entries.
        Value* idx = nullptr;
        const QString* segment_text = nullptr;
        const QString* entry_text = nullptr;
        const std::vector<Object::Entry>& fields = stop->entries();
        for (qsizetype f = 0; f < stop->size(); ++f) {
            const QString& key = fields[static_cast<std::size_t>(f)].first;
            if (same_key(key, keys::arrival_time))
                times[0] = &stop->value_at(f);
            else if (same_key(key, keys::departure_time))
                times[1] = &stop->value_at(f);
            else if (same_key(key, keys::stop_idx))
                idx = &stop->value_at(f);
            else if (same_key(key, keys::segment_id))
                segment_text = stop->value_at(f).string_ptr();
            else if (same_key(key, keys::station_entry_id))
                entry_text = stop->value_at(f).string_ptr();
        }
        // Done before the position is chosen, so that the test for arrival and departure below
        // sees null for every empty time.
        for (Value* t : times)
            if (t && t->is_string() && t->string_ptr()->isEmpty()) {
                *t = Value();
                changed = true;
            }

        const QString segment = segment_text ? *segment_text : QString();
        auto it = _stop_lookup.constFind(qMakePair(entry_text ? *entry_text : QString(), segment));
        if (it == _stop_lookup.cend() || it->isEmpty()) {
            // A stop on a segment that is still part of the route but has no position now
            // (a line edited elsewhere) is kept as it is; only stops of segments the route
            // no longer has go.
            if (_route_segments.contains(segment)) {
                // Without a position the old stop_idx must go, or the list search in stop_at would
                // return this stop for a position that now belongs to another.
                stop->erase(keys::stop_idx);
                kept.push_back({stop, _segment_sort_key.value(segment, -1), -1});
            } else {
                dropped = true;
            }
            continue;
        }
        int pos = it->front();
        // With several positions for the same entry, the first one whose rows can hold the stop's
        // times is taken. Say 0 is a segment start and 6 a segment end: a stop with only an
        // arrival cannot be at 0 and gets 6. If no candidate fits, the earliest position stays.
        if (it->size() > 1) {
            const bool has_arr = times[0] && !times[0]->is_null();
            const bool has_dep = times[1] && !times[1]->is_null();
            for (int candidate : *it) {
                const StopConfig& c = full_stop_configs[static_cast<std::size_t>(candidate)];
                if ((c.is_segment_start && has_arr) || (c.is_segment_end && has_dep))
                    continue;
                pos = candidate;
                break;
            }
        }
        if (!idx || !idx->is_int() || idx->as_int() != pos)
            stop->set(keys::stop_idx, pos);
        // Doubling leaves the odd numbers free for stops without a position. With five positions
        // laid out before a segment that failed, its stops get 5 * 2 - 1 = 9, between position 4
        // (8) and position 5 (10).
        kept.push_back({stop, pos * 2, pos});
    }

    const bool sorted =
        std::is_sorted(kept.begin(), kept.end(), [](const Item& a, const Item& b) { return a.key < b.key; });
    // The sort must be stable: stops with equal keys keep their list order, and that order decides
    // which of two stops at one position reaches the map.
    if (!sorted)
        std::stable_sort(kept.begin(), kept.end(), [](const Item& a, const Item& b) { return a.key < b.key; });
    if (dropped || !sorted) {
        changed = true;
        // The items in kept hold references of their own, so the stop records outlive the clearing
        // of the list.
        stops->clear();
        stops->reserve(kept.size());
        for (const Item& item : kept)
            stops->push_back(Value(item.stop));
    }

    // The stop map: position -> stop, of two stops at one position the later.
    std::vector<std::pair<int, const Item*>> entries;
    // kept is sorted by now, so stops at one position are neighbours and a comparison with the
    // last entry is enough. The entries point into kept, which must not change from here on. The
    // stop that loses its place in the map stays in the list.
    entries.reserve(kept.size());
    for (const Item& item : kept) {
        if (item.pos < 0)
            continue;
        if (!entries.empty() && entries.back().first == item.pos)
            entries.back().second = &item;
        else
            entries.emplace_back(item.pos, &item);
        // No row shows an arrival at a segment's start or a departure at its end. A time left
        // there would be invisible but would still count when _get_terminal_station_name looks for
        // the last timed stop.
        const StopConfig& c = full_stop_configs[static_cast<std::size_t>(item.pos)];
        if (c.is_segment_start)
            if (Value* a = item.stop->find(keys::arrival_time); a && !a->is_null()) {
                *a = Value();
                changed = true;
            }
        if (c.is_segment_end)
            if (Value* d = item.stop->find(keys::departure_time); d && !d->is_null()) {
                *d = Value();
                changed = true;
            }
    }
    // A map that already says the same is kept: laying out every train anew after each
    // change would otherwise rebuild thousands of them.
    const Value* old_value = master->find(keys::_stop_map);
    const Object* old_map = old_value ? old_value->object_ptr() : nullptr;
    // The size is compared first, which keeps the index into the old map in range. After that the
    // old map must hold the very same stop objects under the same keys in the same order; equal
    // contents in another object do not count.
    bool same = old_map && old_map->size() == static_cast<qsizetype>(entries.size());
    for (std::size_t k = 0; same && k < entries.size(); ++k) {
        const Object::Entry& old_entry = old_map->entries()[k];
        same = old_entry.second.object_ptr() == entries[k].second->stop.get() &&
               old_entry.first == _pos_keys.at(entries[k].first);
    }
    if (same)
        return changed;
    auto map = make_object();
    // Each position occurs once in entries, so the keys are distinct, as appending without a check
    // needs. The map refers to the same stop records as the list, so an edited time is seen
    // through both.
    map->reserve(static_cast<qsizetype>(entries.size()));
    for (const auto& [pos, item] : entries)
        map->append_unchecked(_pos_keys.at(pos), Value(item->stop));
    master->set(keys::_stop_map, Value(map));
    return changed;
}

// ---- look-ups -------------------------------------------------------------------------

ObjectRef TimetableModel::stop_at(const ObjectRef& master, int stop_idx) {
    return stop_at(master, stop_idx, QString::number(stop_idx));
}

// The key must be stop_idx written as a decimal number. It is passed in so that a caller with the
// text at hand, as _stop_at has from the layout, does not format it for each cell.
ObjectRef TimetableModel::stop_at(const ObjectRef& master, int stop_idx, const QString& key) {
    if (!master)
        return nullptr;
    if (const Value* mv = master->find(keys::_stop_map)) {
        if (ObjectRef map = mv->as_object()) {
            const Value* sv = map->find(key);
            // A position missing from the map counts as no stop, and the list is not searched.
            // Code that adds a stop must therefore enter it in the map as well, or the cell stays
            // empty until the next normalizing.
            if (!sv)
                return nullptr;
            ObjectRef stop = sv->as_object();
            const Value* idx = stop ? stop->find(keys::stop_idx) : nullptr;
            if (idx && idx->is_int() && idx->as_int() == stop_idx)
                return stop;
            // A stale entry: fall through to the list.
        }
    }
    // Reached when the master has no map, or when the map's stop no longer carries the position it
    // is filed under.
    for (const Value& sv : items(master, keys::stops)) {
        ObjectRef stop = sv.as_object();
        if (!stop)
            continue;
        const Value* idx = stop->find(keys::stop_idx);
        if (idx && idx->is_int() && idx->as_int() == stop_idx)
            return stop;
    }
    return nullptr;
}

ObjectRef TimetableModel::_stop_at(const ObjectRef& master, int stop_idx) const {
    // Positions outside the current layout have no prepared key; their text is formatted on the
    // spot.
    if (stop_idx >= 0 && stop_idx < _pos_keys.size())
        return stop_at(master, stop_idx, _pos_keys.at(stop_idx));
    return stop_at(master, stop_idx);
}

// Null for the header rows and for the two rows below the stations, so callers also use it to test
// whether a row belongs to a station.
const StationRow* TimetableModel::station_row_at(int row) const {
    const int i = row - HEADER_ROW_COUNT;
    if (i < 0 || i >= station_row_count())
        return nullptr;
    return &station_rows[static_cast<std::size_t>(i)];
}

// Null for a column out of range, before a layout, and for an id in the order that has no record.
ObjectRef TimetableModel::_d_train_at(int column) const {
    if (!_trains || column < 0 || column >= static_cast<int>(train_ids->size()))
        return nullptr;
    return object_or_null(_trains, (*train_ids)[static_cast<std::size_t>(column)].as_string());
}

ObjectRef TimetableModel::_master_at(int column) const {
    if (!_masters || column < 0 || column >= static_cast<int>(train_ids->size()))
        return nullptr;
    return object_or_null(_masters, (*train_ids)[static_cast<std::size_t>(column)].as_string());
}

// Gives the cell directly below without looking at its flags, and an invalid index from the last
// row.
QModelIndex TimetableModel::_get_next_editable_index(const QModelIndex& index) const {
    if (!index.isValid() || index.row() + 1 >= rowCount())
        return QModelIndex();
    return this->index(index.row() + 1, index.column());
}

QStringList TimetableModel::_get_stations_in_segment(const QString& line_id, const QString& start_station_id,
                                                     const QString& end_station_id) const {
    ObjectRef line = object_or_null(project->lines, line_id);
    if (!line)
        return {};
    QStringList ids;
    for (const Value& ev : items(line, keys::station_list))
        ids.append(text(ev.as_object(), keys::station_id));
    // The result includes both ends and follows the travel: in a line A, B, C, D, from D to B
    // gives D, C, B. A station that is not on the line gives an empty list.
    const qsizetype start = ids.indexOf(start_station_id);
    const qsizetype end = ids.indexOf(end_station_id);
    if (start < 0 || end < 0)
        return {};
    QStringList out;
    if (start <= end)
        for (qsizetype i = start; i <= end; ++i)
            out.append(ids.at(i));
    else
        for (qsizetype i = start; i >= end; --i)
            out.append(ids.at(i));
    return out;
}

std::pair<ObjectRef, ObjectRef> TimetableModel::_get_train_pair_from_sub_info(const ObjectRef& sub_info,
                                                                              const QString& diagram_id_arg) const {
    const QString r = text(sub_info, keys::route_id);
    const QString d = text(sub_info, keys::direction);
    const QString t = text(sub_info, keys::train_id);
    // All three ids are needed. With them present, either half of the pair can still be null on
    // its own, since the two records are looked up separately.
    if (r.isEmpty() || d.isEmpty() || t.isEmpty())
        return {nullptr, nullptr};
    return {project->diagram_train(r, diagram_id_arg, d, t), project->master_train(r, d, t)};
}

// ---- destination ----------------------------------------------------------------------

QString TimetableModel::_get_terminal_station_name(const ObjectRef& master) const {
    // Read from the back, so it depends on the order that _normalize_train_stops keeps: the last
    // stop with an arrival or departure time is the terminal, and untimed stops after it are
    // ignored.
    const Array& stops = items(master, keys::stops);
    for (auto it = stops.rbegin(); it != stops.rend(); ++it) {
        ObjectRef stop = it->as_object();
        if (!stop || !(stop->get(keys::arrival_time).truthy() || stop->get(keys::departure_time).truthy()))
            continue;
        // The station entry is asked first and the stop's own station id only if that gives
        // nothing. A station without a name is shown by its id.
        QString station_id = project->station_id_for_entry(text(stop, keys::station_entry_id));
        if (station_id.isEmpty())
            station_id = text(stop, keys::station_id);
        ObjectRef station = project->station(station_id);
        const Value* name = station ? station->find(keys::station_name) : nullptr;
        if (name && name->is_string())
            return name->as_string();
        return station_id;
    }
    return QString();
}

QString TimetableModel::_resolve_destination(const ObjectRef& d_train, const ObjectRef& master,
                                             const QString& /*diagram_id*/) const {
    // The train's own text wins. Without one, a train with subsequent trains shows the mark for
    // running on, and any other the station of its last timed stop.
    const Value dest = d_train ? d_train->get(keys::destination) : Value();
    if (dest.is_string() && !dest.string_ptr()->isEmpty())
        return dest.as_string();
    if (!items(d_train, keys::subsequent_trains).empty())
        return QStringLiteral("(連続)");
    return _get_terminal_station_name(master);
}

// ---- counts, flags, headers -------------------------------------------------------------

int TimetableModel::rowCount(const QModelIndex& parent) const {
    // A table: items have no children.
    if (parent.isValid())
        return 0;
    // The two extra rows, below the stations, are the subsequent trains and the note.
    return HEADER_ROW_COUNT + station_row_count() + 2;
}

int TimetableModel::columnCount(const QModelIndex& parent) const {
    if (parent.isValid())
        return 0;
    return static_cast<int>(train_ids->size());
}

Qt::ItemFlags TimetableModel::flags(const QModelIndex& index) const {
    // Qt's item-model contract wants no flags (or only drops) for the root.
    if (!index.isValid())
        return Qt::NoItemFlags;
    const int row = index.row();
    // These three rows can be selected but not edited in place.
    if (row == OPERATION_ROW || row == subsequent_row() || row == note_row())
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}

QVariant TimetableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Vertical || section < 0 || section >= rowCount())
        return {};
    if (role == Qt::DisplayRole) {
        // row_headers must have a text for each of the HEADER_ROW_COUNT rows, as it is indexed by
        // row here. What is neither a header nor a station row can then only be one of the last
        // two.
        if (section < HEADER_ROW_COUNT)
            return row_headers.at(section);
        if (const StationRow* sr = station_row_at(section))
            return sr->name;
        return section == subsequent_row() ? QStringLiteral("連続する列車") : QStringLiteral("備考");
    }
    if (role == Qt::TextAlignmentRole)
        return station_row_at(section) ? alignment(Qt::AlignRight | Qt::AlignVCenter) : alignment(Qt::AlignCenter);
    return {};
}

// ---- cells --------------------------------------------------------------------------------

QVariant TimetableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || !_is_shown())
        return {};
    const int column = index.column();
    const int row = index.row();
    if (column < 0 || column >= static_cast<int>(train_ids->size()) || row < 0 || row >= rowCount())
        return {};
    const QString train_id = (*train_ids)[static_cast<std::size_t>(column)].as_string();
    ObjectRef d_train = object_or_null(_trains, train_id);
    // With the empty record in place of a missing one, the code below needs no null test for
    // either half of the train.
    if (!d_train)
        d_train = empty_record();
    ObjectRef master = object_or_null(_masters, train_id);
    if (!master)
        master = empty_record();

    switch (role) {
    case Qt::DisplayRole:
        return _display_text(row, d_train, master, train_id, false);
    // The same function serves both roles; the last argument asks for the text without added units
    // or shortening.
    case Qt::EditRole:
        return _display_text(row, d_train, master, train_id, true);
    case Qt::ForegroundRole:
        return _foreground(row, column, d_train, master);
    case Qt::BackgroundRole: {
        // The colour depends only on the train's type, so it fills the whole column. Without a
        // known type the cell keeps the view's own background.
        ObjectRef type = object_or_null(project->train_types, text(master, keys::train_type_id));
        if (!type)
            return {};
        return QColor(text(type, keys::background_color, QStringLiteral("#ffffff")));
    }
    case Qt::TextAlignmentRole:
        if (station_row_at(row))
            return alignment(Qt::AlignRight | Qt::AlignVCenter);
        if (row == note_row())
            return alignment(Qt::AlignLeft | Qt::AlignTop);
        return alignment(Qt::AlignCenter);
    case StopTypeRole: {
        const StationRow* sr = station_row_at(row);
        if (!sr)
            return {};
        ObjectRef stop = _stop_at(master, sr->stop_idx);
        if (!stop)
            return {};
        return stop_type_of(stop);
    }
    default:
        return {};
    }
}

// A train's own count comes first, even if it is 0. Otherwise the cars of its operations are added
// up: two operations with 4 and 6 cars give 10, shown in gray by _foreground. A sum of 0 gives
// nothing, and the cell stays empty.
std::optional<std::int64_t> TimetableModel::_car_count_shown(const ObjectRef& d_train) const {
    if (std::optional<std::int64_t> own = own_car_count(d_train))
        return own;
    ObjectRef operations = object_or_null(project->diagram(diagram_id), keys::operations);
    std::int64_t sum = 0;
    for (const Value& element : items(d_train, keys::operations)) {
        const QString op_id = operation_id_of(element);
        if (op_id.isEmpty())
            continue;
        const ObjectRef operation = object_or_null(operations, op_id);
        add_saturating(sum, whole_count(operation, keys::car_count));
    }
    if (sum == 0)
        return std::nullopt;
    return sum;
}

QVariant TimetableModel::_display_text(int row, const ObjectRef& d_train, const ObjectRef& master,
                                       const QString& train_id, bool edit) const {
    switch (row) {
    case TRAIN_NUMBER_ROW:
        return text(master, keys::train_number);
    case RUNNING_DAYS_ROW: {
        const Array& ids = items(master, keys::_diagram_ids);
        const Array& order = *project->diagrams_order;
        // Equal lengths and every diagram of the order found in the train's list mean that it runs
        // on all of them. The length is tested first to spare the nested search in most other
        // cases.
        if (ids.size() == order.size()) {
            bool all = true;
            for (const Value& id : order)
                if (!ids.contains(id)) {
                    all = false;
                    break;
                }
            if (all)
                return QStringLiteral("(毎日)");
        }
        // In the project's diagram order, which a drag in the sidebar changes without
        // touching the trains' own lists; diagrams the order lacks come last.
        QStringList initials;
        auto add_initial = [&](const Value& id) {
            if (ObjectRef diagram = project->diagram(id.as_string()))
                initials.append(text(diagram, keys::diagram_initial));
        };
        for (const Value& id : order)
            if (ids.contains(id))
                add_initial(id);
        for (const Value& id : ids)
            if (!order.contains(id))
                add_initial(id);
        // Up to four initials are shown in full; from five on, the first three and two dots: A, B,
        // C, D, E becomes "ABC..".
        if (initials.size() > 4)
            return initials.mid(0, 3).join(QString()) + QStringLiteral("..");
        return initials.join(QString());
    }
    case OPERATION_ROW: {
        ObjectRef operations = object_or_null(project->diagram(diagram_id), keys::operations);
        QStringList parts;
        for (const Value& element : items(d_train, keys::operations)) {
            const QString op_id = operation_id_of(element);
            if (op_id.isEmpty())
                continue;
            ObjectRef op = object_or_null(operations, op_id);
            // An operation the diagram does not have is shown by its id, so the assignment stays
            // visible.
            parts.append(op ? text(op, keys::operation_number) : op_id);
        }
        return parts.join(QLatin1Char('+'));
    }
    case CAR_COUNT_ROW: {
        const std::optional<std::int64_t> count = _car_count_shown(d_train);
        if (!count)
            return QString();
        return edit ? QString::number(*count) : QString::number(*count) + QStringLiteral("両");
    }
    case TRAIN_TYPE_ROW: {
        ObjectRef type = object_or_null(project->train_types, text(master, keys::train_type_id));
        if (!type)
            return QString();
        const QString short_name = text(type, keys::train_type_short_name);
        return short_name.isEmpty() ? text(type, keys::train_type_name) : short_name;
    }
    case NAMED_NUMBER_ROW: {
        const Value v = master->get(keys::named_train_number);
        if (v.is_null())
            return QString();
        return edit ? value_text(v) : value_text(v) + QStringLiteral("号");
    }
    case DESTINATION_ROW: {
        // The editor gets the full text, neither shortened nor cached. For a train without its own
        // destination this is the derived one.
        if (edit)
            return _resolve_destination(d_train, master, diagram_id);
        auto it = _dest_cache.constFind(train_id);
        if (it != _dest_cache.cend())
            return *it;
        QString shown = _resolve_destination(d_train, master, diagram_id);
        // Nine characters become the first eight and two dots, while eight stay as they are.
        // Counting code points keeps a character that takes two QChars in one piece.
        if (code_point_count(shown) > 8)
            shown = left_code_points(shown, 8) + QStringLiteral("..");
        _dest_cache.insert(train_id, shown);
        return shown;
    }
    default:
        break;
    }
    if (const StationRow* sr = station_row_at(row)) {
        ObjectRef stop = _stop_at(master, sr->stop_idx);
        if (!stop)
            return {};
        const Value t = stop->get(sr->is_arrival() ? keys::arrival_time : keys::departure_time);
        if (t.is_null())
            return {};
        QString s = value_text(t);
        // A time of eight characters such as "08:15:30" is shown as "08:15"; texts of other
        // lengths are shown unchanged. The editor keeps the seconds.
        if (!edit && code_point_count(s) == 8)
            s = left_code_points(s, 5);
        return s;
    }
    if (row == note_row())
        return text(master, keys::note);
    return {};
}

QVariant TimetableModel::_foreground(int row, int column, const ObjectRef& d_train, const ObjectRef& master) const {
    if (row == TRAIN_NUMBER_ROW || row == TRAIN_TYPE_ROW) {
        ObjectRef type = object_or_null(project->train_types, text(master, keys::train_type_id));
        if (!type)
            return {};
        return QColor(text(type, keys::main_color, QStringLiteral("#333333")));
    }
    // Gray tells the user that the number is the sum from the operations, or that there is none,
    // and not a count set on the train itself.
    if (row == CAR_COUNT_ROW)
        return own_car_count(d_train) ? QVariant() : QVariant(QColor(Qt::darkGray));
    if (row == DESTINATION_ROW) {
        // The same idea for the destination: gray marks a text that _resolve_destination derived.
        const Value dest = d_train->get(keys::destination);
        const bool own = dest.is_string() && !dest.string_ptr()->isEmpty();
        return own ? QVariant() : QVariant(QColor(Qt::gray));
    }
    if (const StationRow* sr = station_row_at(row)) {
        ObjectRef stop = _stop_at(master, sr->stop_idx);
        if (stop) {
            const int type = stop_type_of(stop);
            // Tested before the red rule, so stops of these types stay gray even when their time
            // lies before the one above.
            if (type == 0 || type == -1)
                return QColor(Qt::gray);
        }
        if (_column_times(column, master).red[static_cast<std::size_t>(row - HEADER_ROW_COUNT)])
            return QColor(Qt::red);
    }
    return {};
}

// The red-time rule reads upwards to the nearest timed row; working it out once per column
// keeps painting a tall table from rescanning the column for every cell.
const TimetableModel::ColumnTimes& TimetableModel::_column_times(int column, const ObjectRef& master) const {
    // Clearing the cache leaves it with no slots, so it grows here on demand to one per column.
    // The returned reference holds only until the next resize or invalidation and should be used
    // at once.
    if (static_cast<std::size_t>(column) >= _column_cache.size())
        _column_cache.resize(train_ids->size() > static_cast<std::size_t>(column)
                                 ? train_ids->size()
                                 : static_cast<std::size_t>(column) + 1);
    std::optional<ColumnTimes>& slot = _column_cache[static_cast<std::size_t>(column)];
    if (slot)
        return *slot;

    const std::size_t s = station_rows.size();
    // One slot per station row; -1 stands for no time or one that cannot be read, and such rows
    // take no part in the comparison.
    std::vector<std::int64_t> secs(s, -1);
    for (const Value& sv : items(master, keys::stops)) {
        ObjectRef listed = sv.as_object();
        const Value* idx = listed ? listed->find(keys::stop_idx) : nullptr;
        // A listed stop may have no position, or one from beyond this layout; both are skipped
        // before the index is used.
        if (!idx || !idx->is_int() || idx->as_int() < 0 || idx->as_int() >= static_cast<std::int64_t>(_pos_rows.size()))
            continue;
        const int pos = static_cast<int>(idx->as_int());
        ObjectRef stop = _stop_at(master, pos);  // the stop the cells show
        if (!stop)
            continue;
        const auto [arr_row, dep_row] = _pos_rows[static_cast<std::size_t>(pos)];
        if (arr_row >= 0)
            secs[static_cast<std::size_t>(arr_row - HEADER_ROW_COUNT)] =
                time_to_seconds(stop->get(keys::arrival_time)).value_or(-1);
        if (dep_row >= 0)
            secs[static_cast<std::size_t>(dep_row - HEADER_ROW_COUNT)] =
                time_to_seconds(stop->get(keys::departure_time)).value_or(-1);
    }
    ColumnTimes times;
    times.red.assign(s, 0);
    std::int64_t above = -1;
    for (std::size_t i = 0; i < s; ++i) {
        if (secs[i] < 0)
            continue;
        // Each time is compared with the nearest timed row above, red or not. With 08:10, an empty
        // row, 08:05 and 08:07, only 08:05 turns red, since 08:07 is then measured against 08:05.
        // Equal times are not red.
        if (above >= 0 && secs[i] < above)
            times.red[i] = 1;
        above = secs[i];
    }
    slot = std::move(times);
    return *slot;
}

void TimetableModel::_invalidate_columns(const QModelIndex& top_left, const QModelIndex& bottom_right) {
    if (!top_left.isValid() || !bottom_right.isValid()) {
        _invalidate_all_columns();
        return;
    }
    // The touched rows do not matter: one changed time can alter the colour of a row further down,
    // so the whole column is worked out again. The cache may have fewer slots than the grid has
    // columns, hence the bounds test.
    for (int c = top_left.column(); c <= bottom_right.column(); ++c)
        if (c >= 0 && static_cast<std::size_t>(c) < _column_cache.size())
            _column_cache[static_cast<std::size_t>(c)].reset();
}

void TimetableModel::_invalidate_all_columns() {
    _column_cache.clear();
}

// ---- reading times -------------------------------------------------------------------------

std::optional<std::int64_t> TimetableModel::time_to_seconds(const Value& time) {
    if (const QString* s = time.string_ptr())
        return time_to_seconds(*s);
    // A value that is not a string counts as no time, even if it is a number.
    return std::nullopt;
}

std::optional<std::int64_t> TimetableModel::time_to_seconds(const QString& time) {
    // The namespace must be written out: a plain call would find this member function itself and
    // recurse without end.
    return tovrax::time_to_seconds(time);
}

}  // namespace tovrax
