// Editing in the timetable grid: cell input, the time parser, auto-fill and adjust-later,
// blank columns turned into trains, column moves and the refresh after undo and redo.

#include "timetable/model.h"

#include "core/history_manager.h"
#include "core/keys.h"
#include "core/timetable_csv.h"

#include <QTimer>

#include <algorithm>

namespace tovrax {

namespace {


// Takes a null stop as well as one without a readable stop_idx and answers nothing for both, so
// callers can pass the result of as_object() straight in.
std::optional<int> stop_position(const ObjectRef& stop) {
    const Value* idx = stop ? stop->find(keys::stop_idx) : nullptr;
    return idx ? int_number_of(*idx) : std::nullopt;
}

// Dereferences the stop unchecked, so callers test it for null first. The key being present is not
// enough; its value must also be truthy.
bool has_time(const ObjectRef& stop, const QString& key) {
    const Value* v = stop->find(key);
    return v && v->truthy();
}

// Stable sort of a train's stops by position; a stop without one sorts as 0.
void sort_stops(const ArrayRef& stops) {
    // Stability matters when two stops share a position: they keep their list order, and
    // stops_by_position picks the later of them. Stops without a position end up among those of
    // position 0.
    std::stable_sort(stops->begin(), stops->end(), [](const Value& a, const Value& b) {
        return stop_position(a.as_object()).value_or(0) < stop_position(b.as_object()).value_or(0);
    });
}

// position -> stop as the cells see it (of two at one position, the later).
QHash<int, ObjectRef> stops_by_position(const ArrayRef& stops) {
    QHash<int, ObjectRef> out;
    for (const Value& sv : *stops) {
        ObjectRef stop = sv.as_object();
        // Entries that are no object or have no position are left out, so a lookup here cannot
        // find them. Inserting again at a position replaces the earlier stop.
        if (std::optional<int> p = stop_position(stop))
            out.insert(*p, stop);
    }
    return out;
}

// The result is used as the list index in history events and to reach the stops next to this one,
// so it has to be asked for after any sorting. It is -1 when the stop is not in the list.
qsizetype index_in(const ArrayRef& list, const ObjectRef& stop) {
    for (qsizetype i = 0; i < static_cast<qsizetype>(list->size()); ++i)
        if ((*list)[static_cast<std::size_t>(i)].as_object() == stop)
            return i;
    return -1;
}

// An emptied text is stored as null, so a cleared field and one that was never set compare as
// equal.
Value text_or_null(const QString& s) {
    return s.isEmpty() ? Value() : Value(s);
}

Value time_value(const std::optional<QString>& t) {
    return t ? Value(*t) : Value();
}

// A whole number typed for a car count or a named number (the reader the CSV import uses
// too). Nothing for an empty entry; refused (false) for anything else, numbers too large
// to store included.
bool parse_whole_number(const QVariant& value, Value& out) {
    // True with a null out means that the field is to be cleared. On a refusal out is left as it
    // was and the caller must drop the edit.
    if (value.isNull() || !value.isValid()) {
        out = Value();
        return true;
    }
    const QString s = value.toString();
    if (s.trimmed().isEmpty()) {
        out = Value();
        return true;
    }
    const std::optional<std::int64_t> n = read_whole_number(s);
    if (!n)
        return false;
    out = Value(static_cast<long long>(*n));
    return true;
}

}  // namespace

// ---- time input ----------------------------------------------------------------------------

std::optional<QString> TimetableModel::_format_time(const QString& input) {
    // Nothing is returned both for an empty text and for an unreadable one, and _set_time treats
    // the two alike.
    if (input.isEmpty())
        return std::nullopt;
    // Only the full-width digits and colon are folded; everything else stays as typed
    // (and is refused below).
    QString s;
    s.reserve(input.size());
    for (QChar ch : input) {
        const char16_t c = ch.unicode();
        if (c >= u'０' && c <= u'９')
            s.append(QChar(u'0' + (c - u'０')));
        else if (c == u'：')
            s.append(QLatin1Char(':'));
        else
            s.append(ch);
    }
    // Spaces, signs and letters are refused here. After this loop the text holds ASCII digits and
    // colons alone, which lets the reader below subtract '0' without checking.
    for (QChar ch : s)
        if (!(ch == QLatin1Char(':') || (ch >= QLatin1Char('0') && ch <= QLatin1Char('9'))))
            return std::nullopt;

    // Reads a run of ASCII digits; anything past 99 is out of range anyway, so large
    // numbers are capped rather than overflowing.
    auto number = [](QStringView part) -> std::optional<int> {
        // An empty part is refused rather than read as 0, so "5:" and ":30" give nothing.
        if (part.isEmpty())
            return std::nullopt;
        int n = 0;
        for (QChar ch : part) {
            n = n * 10 + (ch.unicode() - '0');
            // With the cap the largest intermediate value is 1000 * 10 + 9, and a capped number
            // still fails the range check at the end.
            if (n > 1000)
                n = 1000;
        }
        return n;
    };

    int h = 0, m = 0, sec = 0;
    const QStringList parts = s.split(QLatin1Char(':'));
    // Without a colon, up to four digits are read as hours and minutes, and five or six as
    // including seconds. "530" becomes "53000", then "053000", so 05:30:00; "53015" becomes
    // 05:30:15; a lone "5" becomes "000500", so 00:05:00.
    if (parts.size() == 1) {
        QString digits = s;
        if (digits.size() <= 4)
            digits += QStringLiteral("00");
        if (digits.size() > 6)
            return std::nullopt;
        digits = digits.rightJustified(6, QLatin1Char('0'));
        // The padding to six digits guarantees two digits in each slice, so these results can be
        // dereferenced without a test.
        h = *number(QStringView(digits).mid(0, 2));
        m = *number(QStringView(digits).mid(2, 2));
        sec = *number(QStringView(digits).mid(4, 2));
    } else if (parts.size() == 2 || parts.size() == 3) {
        std::optional<int> ph = number(parts.at(0));
        std::optional<int> pm = number(parts.at(1));
        // A missing seconds part counts as 0, so "7:5" gives 07:05:00, but an empty one as in
        // "7:5:" is refused.
        std::optional<int> ps = parts.size() == 3 ? number(parts.at(2)) : std::optional<int>(0);
        if (!ph || !pm || !ps)
            return std::nullopt;
        h = *ph;
        m = *pm;
        sec = *ps;
    } else {
        return std::nullopt;
    }
    // Hours run to 99 rather than 23, so a time past midnight can be written as 25:10:00. Minutes
    // and seconds of 60 or more are refused, not carried over.
    if (h < 0 || h > 99 || m < 0 || m > 59 || sec < 0 || sec > 59)
        return std::nullopt;
    return QStringLiteral("%1:%2:%3")
        .arg(h, 2, 10, QLatin1Char('0'))
        .arg(m, 2, 10, QLatin1Char('0'))
        .arg(sec, 2, 10, QLatin1Char('0'));
}

std::optional<QString> TimetableModel::_seconds_to_time(std::optional<std::int64_t> seconds) {
    if (!seconds)
        return std::nullopt;
    // Shifting a time back past midnight stops at 00:00:00. There is no upper limit: 360000
    // seconds give "100:00:00", which _format_time would refuse when typed.
    const std::int64_t s = std::max<std::int64_t>(0, *seconds);
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600, 2, 10, QLatin1Char('0'))
        .arg((s % 3600) / 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

// ---- edit rules ----------------------------------------------------------------------------

void TimetableModel::set_auto_fill_enabled(bool enabled) {
    // Just a switch for later edits: _set_time reads it when a time is entered into a train that
    // had none, and existing times are not touched here.
    auto_fill_enabled = enabled;
}

void TimetableModel::set_adjust_later_enabled(bool enabled) {
    // Also read in _set_time, where auto-fill goes first: when both switches are on and the train
    // was untimed, the later stops are filled from another train instead of shifted.
    adjust_later_enabled = enabled;
}

// ---- setData ---------------------------------------------------------------------------------

void TimetableModel::_push(EventStep step) {
    // The records have already been changed when this is called. Without a history manager the
    // edit stands but cannot be undone, and an empty step is dropped so that undo has no step that
    // does nothing.
    if (history_manager && !step.empty())
        history_manager->push_events(std::move(step));
}

// The position must be a valid index into full_stop_configs, as it is not checked here. The stop
// is returned loose and without times; the caller adds it to the train's list.
ObjectRef TimetableModel::_new_stop(int stop_idx, const Value& track_id, int stop_type) const {
    const StopConfig& c = full_stop_configs[static_cast<std::size_t>(stop_idx)];
    return make_object({{keys::segment_id, c.segment_id},
                        {keys::station_entry_id, c.station_entry_id},
                        {keys::track_id, track_id},
                        {keys::arrival_time, Value()},
                        {keys::departure_time, Value()},
                        {keys::stop_type, stop_type},
                        {keys::stop_idx, stop_idx}});
}

// Checks the cell, finds the train's two records, lets the branch for the role or row write them
// and push the history step, and then has _trigger_update refresh the grid. True means that
// something changed; refused input and unchanged values return false and leave the grid alone.
bool TimetableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || (role != Qt::EditRole && role != TrackIdRole && role != StopTypeRole))
        return false;
    if (route_id.isEmpty() || diagram_id.isEmpty())
        return false;
    const int column = index.column();
    const int row = index.row();
    if (column < 0 || column >= static_cast<int>(train_ids->size()) || row < 0 || row >= rowCount())
        return false;
    const QString train_id = (*train_ids)[static_cast<std::size_t>(column)].as_string();
    // Looked up in the project itself: blank columns standing in a table the project
    // lacks take no edits.
    ObjectRef d_trains = object_or_null(project->diagram_timetable(route_id, diagram_id), direction_key(direction));
    ObjectRef d_train = object_or_null(d_trains, train_id);
    ObjectRef master = project->master_train(route_id, direction, train_id);
    // Both records are needed because the fields are split between them. Car count and destination
    // belong to the diagram's train; number, type, named number, note and stops belong to the
    // master, which is looked up without a diagram.
    if (!d_train || !master)
        return false;

    bool changed = false;
    // The two special roles are tested before the row, so the ordinary rows below are reached with
    // EditRole alone.
    if (role == StopTypeRole) {
        changed = _set_stop_type(row, value, train_id, master);
    } else if (role == TrackIdRole) {
        changed = _set_track(row, value, train_id, master);
    } else if (station_row_at(row)) {
        changed = _set_time(row, column, value, train_id, master);
    } else {
        // Committing the text the cell already shows is no change: an editor opened on a
        // worked-out value (a destination from the stops or "(連続)", a car count summed
        // from the operations) hands that text back, which is not the train's own. The
        // train type row takes ids from its picker, never a shown text.
        if (row != TRAIN_TYPE_ROW && value.isValid() && value.toString() == data(index, Qt::EditRole).toString())
            return false;
        EventStep step;
        // Writes the record only when the value differs, and its result decides whether an event
        // is made. The old value has to be read before this call, since the record is overwritten
        // here.
        auto field = [&](const ObjectRef& record, const QString& key, const Value& old_value, const Value& new_value) {
            if (old_value == new_value)
                return false;
            record->set(key, new_value);
            return true;
        };
        switch (row) {
        case TRAIN_NUMBER_ROW: {
            const Value old_value = text(master, keys::train_number);
            const Value new_value = value.toString();
            if ((changed = field(master, keys::train_number, old_value, new_value)))
                step.push_back(
                    std::make_unique<ChangeTrainNumberEvent>(route_id, direction, train_id, old_value, new_value));
            break;
        }
        case CAR_COUNT_ROW: {
            // An empty entry leaves this null and clears the count, while text that is no whole
            // number ends the edit with the record untouched.
            Value new_value;
            if (!parse_whole_number(value, new_value))
                return false;
            const Value old_value = d_train->get(keys::car_count);
            if ((changed = field(d_train, keys::car_count, old_value, new_value)))
                step.push_back(std::make_unique<ChangeTrainCarCountEvent>(route_id, direction, train_id, diagram_id,
                                                                          old_value, new_value));
            break;
        }
        case TRAIN_TYPE_ROW: {
            // An invalid or null variant removes the type; any other value is stored as the id's
            // text.
            const Value new_value = (value.isNull() || !value.isValid()) ? Value() : Value(value.toString());
            const Value old_value = master->get(keys::train_type_id);
            if ((changed = field(master, keys::train_type_id, old_value, new_value)))
                step.push_back(
                    std::make_unique<ChangeTrainTypeEvent>(route_id, direction, train_id, old_value, new_value));
            break;
        }
        case NAMED_NUMBER_ROW: {
            Value new_value;
            if (!parse_whole_number(value, new_value))
                return false;
            const Value old_value = master->get(keys::named_train_number);
            if ((changed = field(master, keys::named_train_number, old_value, new_value)))
                step.push_back(
                    std::make_unique<ChangeTrainNamedNumberEvent>(route_id, direction, train_id, old_value, new_value));
            break;
        }
        case DESTINATION_ROW: {
            const Value new_value = (value.isNull() || !value.isValid()) ? Value() : text_or_null(value.toString());
            const Value old_value = d_train->get(keys::destination);
            if ((changed = field(d_train, keys::destination, old_value, new_value)))
                step.push_back(std::make_unique<ChangeTrainDestinationEvent>(route_id, direction, train_id, diagram_id,
                                                                             old_value, new_value));
            break;
        }
        default:
            // The note row moves with the number of station rows, so it cannot be a case label and
            // is tested here.
            if (row == note_row()) {
                const Value old_value = text(master, keys::note);
                const Value new_value = value.toString();
                if ((changed = field(master, keys::note, old_value, new_value)))
                    step.push_back(
                        std::make_unique<ChangeTrainNoteEvent>(route_id, direction, train_id, old_value, new_value));
            }
            // Rows 1 and 2 are edited through their pickers; the subsequent-train row's
            // editor does its own work and calls here with nothing.
            break;
        }
        // Rows that made no event leave the step empty, and _push then drops it.
        _push(std::move(step));
    }
    if (!changed)
        return false;
    _trigger_update(column, d_trains, index);
    return true;
}

// Sets the type on the stop at the row's position, creating the stop when the train has none
// there, and carries the type over to a neighbouring stop of the same station entry. All the
// changes go into one history step, so they are undone together.
bool TimetableModel::_set_stop_type(int row, const QVariant& value, const QString& train_id, const ObjectRef& master) {
    const StationRow* sr = station_row_at(row);
    if (!sr)
        return false;
    bool ok = false;
    const int new_type = value.toInt(&ok);
    if (!ok)
        return false;
    const int p = sr->stop_idx;
    ArrayRef stops = ensure_array(master, keys::stops);
    ObjectRef stop = stops_by_position(stops).value(p);

    EventStep step;
    if (!stop) {
        // Choosing a type is enough to create a stop: it gets the position's main track and no
        // times.
        stop = _new_stop(p, full_stop_configs[static_cast<std::size_t>(p)].track_id, new_type);
        stops->push_back(Value(stop));
        // Sorted before the event is built, because the event records the index the stop has in
        // the sorted list.
        sort_stops(stops);
        step.push_back(std::make_unique<AddTrainStopEvent>(route_id, direction, train_id,
                                                           static_cast<int>(index_in(stops, stop)), stop));
    } else if (stop_type_of(stop) != new_type) {
        // The copy has to be taken before the write; the event would otherwise hold the new type
        // as its old state.
        ObjectRef before = deep_copy(stop);
        stop->set(keys::stop_type, new_type);
        // The search for the other half looks at list neighbours, so the list has to be in
        // position order here too.
        sort_stops(stops);
        step.push_back(std::make_unique<ChangeTrainStopEvent>(route_id, direction, train_id, Value(p), before, stop));
    } else {
        return false;
    }

    // The other half of a junction between two segments of one line takes the same type.
    const qsizetype at = index_in(stops, stop);
    const Value entry = stop->get(keys::station_entry_id);
    // For example, if positions 4 and 5 carry the same station entry, setting the type at 4 also
    // sets it at 5, and the other way round.
    for (qsizetype neighbour : {at - 1, at + 1}) {
        if (neighbour < 0 || neighbour >= static_cast<qsizetype>(stops->size()))
            continue;
        ObjectRef other = (*stops)[static_cast<std::size_t>(neighbour)].as_object();
        const std::optional<int> other_pos = stop_position(other);
        // The entry must be a non-empty text. Two adjacent stops that both lack an entry would
        // otherwise match and be taken for one station.
        if (!other || !other_pos || !entry.is_string() || entry.string_ptr()->isEmpty() ||
            other->get(keys::station_entry_id) != entry)
            continue;
        ObjectRef before = deep_copy(other);
        other->set(keys::stop_type, new_type);
        step.push_back(
            std::make_unique<ChangeTrainStopEvent>(route_id, direction, train_id, Value(*other_pos), before, other));
    }
    _push(std::move(step));
    return true;
}

// Sets the track on the stop at the row's position. It is the same stop for an arrival and a
// departure row of one station, so either row changes both.
bool TimetableModel::_set_track(int row, const QVariant& value, const QString& train_id, const ObjectRef& master) {
    const StationRow* sr = station_row_at(row);
    if (!sr)
        return false;
    // An invalid or null variant clears the track to null instead of restoring the main one.
    const Value track = (value.isNull() || !value.isValid()) ? Value() : Value(value.toString());
    const int p = sr->stop_idx;
    ArrayRef stops = ensure_array(master, keys::stops);
    ObjectRef stop = stops_by_position(stops).value(p);

    EventStep step;
    if (!stop) {
        stop = _new_stop(p, track, 1);
        stops->push_back(Value(stop));
        // The stop was appended without sorting, so its index is that of the last element.
        step.push_back(std::make_unique<AddTrainStopEvent>(route_id, direction, train_id,
                                                           static_cast<int>(stops->size()) - 1, stop));
    } else if (stop->get(keys::track_id) != track) {
        ObjectRef before = deep_copy(stop);
        stop->set(keys::track_id, track);
        step.push_back(std::make_unique<ChangeTrainStopEvent>(route_id, direction, train_id, Value(p), before, stop));
    } else {
        return false;
    }
    _push(std::move(step));
    return true;
}

// Writes one typed time and what follows from it: the stop's other time, its track and, if
// switched on, the times at later positions. The whole train is then compared with the copies
// taken before the write, so that one history step covers all of it.
bool TimetableModel::_set_time(int row, int column, const QVariant& value, const QString& train_id,
                               const ObjectRef& master) {
    // Dereferenced without a test because setData comes here only for rows where station_row_at
    // found a record.
    const StationRow& sr = *station_row_at(row);
    const int p = sr.stop_idx;
    const StopConfig& config = full_stop_configs[static_cast<std::size_t>(p)];
    ArrayRef stops = ensure_array(master, keys::stops);
    const QString typed = value.isNull() ? QString() : value.toString();
    const std::optional<QString> t = _format_time(typed);

    // Taken before the edit, so the time being typed does not count. Auto-fill needs a train that
    // had no times at all, and adjust-later one with at least two timed positions.
    bool untimed = true;
    QSet<int> timed_positions;
    for (const Value& sv : *stops) {
        ObjectRef s = sv.as_object();
        if (!s || !(has_time(s, keys::arrival_time) || has_time(s, keys::departure_time)))
            continue;
        untimed = false;
        if (std::optional<int> sp = stop_position(s))
            timed_positions.insert(*sp);
    }

    const QString& key = sr.is_arrival() ? keys::arrival_time : keys::departure_time;
    const QString& other_key = sr.is_arrival() ? keys::departure_time : keys::arrival_time;

    ObjectRef stop = stops_by_position(stops).value(p);
    if (stop) {
        // Committing the text the cell already holds is no change, also when it is a
        // time the parser cannot read back (hours past 99 after a shift).
        const Value held = stop->get(key);
        if (held.is_string() && !typed.isEmpty() && *held.string_ptr() == typed)
            return false;
    } else {
        // With no stop there is nothing to clear, so empty or unreadable input must not create
        // one.
        if (!t)
            return false;
        stop = _new_stop(p, config.track_id, 1);
        stops->push_back(Value(stop));
        // Both the index and the look at the neighbours below rely on position order.
        sort_stops(stops);
        const qsizetype at = index_in(stops, stop);
        const Value entry = stop->get(keys::station_entry_id);
        // Gives the stop at a list index if it has the new stop's station entry. An index off
        // either end and a null entry give null.
        auto same_entry = [&](qsizetype i) -> ObjectRef {
            if (i < 0 || i >= static_cast<qsizetype>(stops->size()) || entry.is_null())
                return nullptr;
            ObjectRef other = (*stops)[static_cast<std::size_t>(i)].as_object();
            return (other && other->get(keys::station_entry_id) == entry) ? other : nullptr;
        };
        // A new stop starts with type 1 but takes over the type of the other half of its junction.
        // If both neighbours match, the one after it wins.
        if (ObjectRef before = same_entry(at - 1))
            stop->set(keys::stop_type, stop_type_of(before));
        if (ObjectRef after = same_entry(at + 1))
            stop->set(keys::stop_type, stop_type_of(after));
    }

    const Value old_value = stop->get(key);
    QHash<int, ObjectRef> snapshot;
    for (const Value& sv : *stops) {
        ObjectRef s = sv.as_object();
        if (std::optional<int> sp = stop_position(s); sp && !snapshot.contains(*sp))
            snapshot.insert(*sp, deep_copy(s));
    }

    const Value new_value = time_value(t);
    // This covers clearing a cell that is already empty. A stop created above does not leave here,
    // since its time is still null and the new one is not.
    if (old_value == new_value)
        return false;

    stop->set(key, new_value);
    if (sr.is_arrival()) {
        // An arrival also fills an empty departure: typing 530 sets both to 05:30:00. A departure
        // already present stays, clearing the arrival leaves the departure alone, and at a segment
        // end no departure is added.
        if (t && is_null_or_missing(stop, keys::departure_time) && !config.is_segment_end)
            stop->set(keys::departure_time, new_value);
    } else if (_pos_one_row[static_cast<std::size_t>(p)]) {
        // A position shown in one row has no second cell for the other time, so both times are
        // kept equal, also when the time is cleared.
        stop->set(other_key, new_value);
    }
    // A new time puts the stop back on the position's main track.
    stop->set(keys::track_id, config.track_id);

    // At most one of the two rules runs per edit. With auto-fill on, a train that already has
    // times can still be adjusted.
    if (auto_fill_enabled && untimed && t)
        _auto_fill(column, p, sr, *t, master);
    else if (adjust_later_enabled && timed_positions.size() >= 2)
        _adjust_later(p, sr, old_value, t.value_or(QString()), stop, master);

    EventStep step;
    QSet<int> recorded;
    for (qsizetype i = 0; i < static_cast<qsizetype>(stops->size()); ++i) {
        ObjectRef s = (*stops)[static_cast<std::size_t>(i)].as_object();
        const std::optional<int> sp = stop_position(s);
        // Events address a stop by its position, so one event per position is made; further stops
        // at the same position are passed over.
        if (!sp || recorded.contains(*sp))
            continue;
        recorded.insert(*sp);
        auto it = snapshot.constFind(*sp);
        // Stops that auto-fill created at later positions have no copy and are recorded as
        // additions, with their index in the sorted list. Stops whose content equals their copy
        // produce no event.
        if (it == snapshot.cend())
            step.push_back(std::make_unique<AddTrainStopEvent>(route_id, direction, train_id, static_cast<int>(i), s));
        else if (!deep_equal(*it, s))
            step.push_back(std::make_unique<ChangeTrainStopEvent>(route_id, direction, train_id, Value(*sp), *it, s));
    }
    _push(std::move(step));
    return true;
}

// Fills the positions after p from a reference train, moved by the difference between the typed
// time and the reference's time at p. It pushes nothing itself; _set_time finds the changes by
// comparing the stops.
void TimetableModel::_auto_fill(int column, int p, const StationRow& row, const QString& time,
                                const ObjectRef& master) {
    const Value type = master->get(keys::train_type_id);
    const QString& key = row.is_arrival() ? keys::arrival_time : keys::departure_time;
    const QString& other_key = row.is_arrival() ? keys::departure_time : keys::arrival_time;

    ObjectRef reference;
    ObjectRef reference_stop;
    // Searches leftwards from the edited column, so the nearest train of the same type with a time
    // at this position is taken. Trains further right are not considered.
    for (int c = column - 1; c >= 0 && !reference; --c) {
        ObjectRef candidate =
            project->master_train(route_id, direction, (*train_ids)[static_cast<std::size_t>(c)].as_string());
        if (!candidate || candidate->get(keys::train_type_id) != type)
            continue;
        ObjectRef s = stop_at(candidate, p);
        if (s && (has_time(s, keys::arrival_time) || has_time(s, keys::departure_time))) {
            reference = candidate;
            reference_stop = s;
        }
    }
    if (!reference)
        return;

    Value ref_time = reference_stop->get(key);
    // A reference may have only the other of its two times here, for example a departure but no
    // arrival at its first stop; that one then serves for the comparison.
    if (ref_time.is_null())
        ref_time = reference_stop->get(other_key);
    const std::optional<std::int64_t> ref_secs = time_to_seconds(ref_time);
    const std::optional<std::int64_t> new_secs = time_to_seconds(time);
    if (!ref_secs || !new_secs)
        return;
    // If the reference has 08:00:00 here and 08:30:00 was typed, d is 1800, and a later reference
    // arrival of 08:10:00 is filled in as 08:40:00. A negative d is possible as well.
    const std::int64_t d = *new_secs - *ref_secs;

    ArrayRef stops = ensure_array(master, keys::stops);
    QHash<int, ObjectRef> own = stops_by_position(stops);
    for (const Value& rv : items(reference, keys::stops)) {
        ObjectRef ref = rv.as_object();
        const std::optional<int> q = stop_position(ref);
        // Positions up to p keep what they have. The upper bound is needed because the position is
        // used below as an index into full_stop_configs.
        if (!q || *q <= p || *q >= static_cast<int>(full_stop_configs.size()))
            continue;
        // A stop the train already has there is reused and keeps its own track and type; it gets
        // just the times.
        ObjectRef target = own.value(*q);
        if (!target) {
            const StopConfig& c = full_stop_configs[static_cast<std::size_t>(*q)];
            // For a new stop, entry and track come from the reference when it has them, else from
            // the layout. The segment is taken from the layout in either case.
            const Value entry =
                is_null_or_missing(ref, keys::station_entry_id) ? c.station_entry_id : ref->get(keys::station_entry_id);
            const Value track = is_null_or_missing(ref, keys::track_id) ? c.track_id : ref->get(keys::track_id);
            const Value* ref_type = ref->find(keys::stop_type);
            target = make_object({{keys::segment_id, c.segment_id},
                                  {keys::station_entry_id, entry},
                                  {keys::track_id, track},
                                  {keys::arrival_time, Value()},
                                  {keys::departure_time, Value()},
                                  {keys::stop_type, (ref_type && !ref_type->is_null()) ? *ref_type : Value(1)},
                                  {keys::stop_idx, *q}});
            stops->push_back(Value(target));
            // A second reference stop at this position then finds the same target instead of
            // adding another stop.
            own.insert(*q, target);
        }
        // A reference time that is missing or unreadable leaves the target's time as it is.
        if (std::optional<std::int64_t> a = time_to_seconds(ref->get(keys::arrival_time)))
            target->set(keys::arrival_time, time_value(_seconds_to_time(*a + d)));
        if (std::optional<std::int64_t> dep = time_to_seconds(ref->get(keys::departure_time)))
            target->set(keys::departure_time, time_value(_seconds_to_time(*dep + d)));
    }
    // New stops were appended at the end, so order is restored once after the loop; _set_time
    // reads list indexes from the result.
    sort_stops(stops);
}

// Moves the times after the edited one by the same amount. The stop already holds the new time at
// this point, which is why the old one is passed in.
void TimetableModel::_adjust_later(int p, const StationRow& row, const Value& old_value, const QString& time,
                                   const ObjectRef& stop, const ObjectRef& master) {
    // Clearing a time, or entering one where none was, gives no difference to shift by, so the
    // later stops stay as they are.
    if (time.isEmpty() || !old_value.is_string() || old_value.as_string() == time)
        return;
    const std::optional<std::int64_t> old_secs = time_to_seconds(old_value);
    const std::optional<std::int64_t> new_secs = time_to_seconds(time);
    if (!old_secs || !new_secs)
        return;
    // Changing 08:00:00 to 08:05:00 gives 300, so a later 08:20:00 becomes 08:25:00. For an
    // earlier time d is negative, and shifted times stop at 00:00:00.
    const std::int64_t d = *new_secs - *old_secs;
    auto shift = [d](const ObjectRef& s, const QString& key) {
        const Value* v = s->find(key);
        if (!v || v->is_null())
            return;
        // A text that cannot be read as a time is left unchanged instead of being lost.
        if (std::optional<std::int64_t> secs = time_to_seconds(*v))
            s->set(key, time_value(_seconds_to_time(*secs + d)));
    };
    // The departure follows the arrival at the same stop, so a stop held as 08:00:00 and 08:01:00
    // whose arrival becomes 08:05:00 departs at 08:06:00. After a departure edit the stop's own
    // arrival stays put.
    if (row.is_arrival())
        shift(stop, keys::departure_time);
    for (const Value& sv : items(master, keys::stops)) {
        ObjectRef s = sv.as_object();
        const std::optional<int> q = stop_position(s);
        // Later stops are found by position, not by place in the list, so this loop does not
        // depend on sorting.
        if (!q || *q <= p)
            continue;
        shift(s, keys::arrival_time);
        shift(s, keys::departure_time);
    }
}

// ---- after an edit ---------------------------------------------------------------------------

void TimetableModel::_trigger_update(int column, const ObjectRef& d_trains, const QModelIndex& index) {
    clear_destination_cache();
    int converted = 0;
    // Covers the columns left of the edited one too, so no unsaved blank is left in front of it:
    // with columns 3 to 5 blank, an edit in column 5 marks all three. This marking pushes no event
    // of its own.
    for (int c = 0; c <= column && c < static_cast<int>(train_ids->size()); ++c) {
        ObjectRef d_train = object_or_null(d_trains, (*train_ids)[static_cast<std::size_t>(c)].as_string());
        if (!d_train)
            continue;
        const Value* tbs = d_train->find(keys::to_be_saved);
        // Just a boolean true counts as saved; a missing flag or a value of another type is
        // replaced by true.
        if (!(tbs && tbs->is_bool() && tbs->as_bool())) {
            d_train->set(keys::to_be_saved, true);
            ++converted;
        }
    }
    // The paint path's per-column work is stale also while a rebuild is pending.
    _invalidate_columns(this->index(0, column), this->index(0, column));
    // Runs after the edit's event was pushed, and before the views are told to read the column
    // again.
    if (column >= 0 && column < static_cast<int>(train_ids->size()))
        _normalize_train_stops(
            project->master_train(route_id, direction, (*train_ids)[static_cast<std::size_t>(column)].as_string()));

    if (converted > 0) {
        // Rebuilt on the next turn of the event loop, so that the blank columns are topped
        // up again; until then the grid shows the previous layout.
        if (!_rebuild_pending) {
            // Stays set until _deferred_rebuild runs, so several edits in one turn of the event
            // loop share one rebuild.
            _rebuild_pending = true;
            // Passing the model as the timer's context means that the call is dropped if the model
            // is destroyed first.
            QTimer::singleShot(0, this, [this] { _deferred_rebuild(); });
        }
        // No dataChanged here: _deferred_rebuild lays the table out again and signals afterwards.
        return;
    }
    // The whole column is announced, as one edit can also change other stops' times, the
    // destination and the colours of times out of order.
    emit dataChanged(this->index(0, index.column()), this->index(rowCount() - 1, index.column()),
                     {Qt::DisplayRole, Qt::ForegroundRole});
}

void TimetableModel::_deferred_rebuild() {
    // Reset before the layout, so that an edit arriving during it can schedule another rebuild.
    _rebuild_pending = false;
    update_data(route_id, diagram_id, direction);
    emit dataChanged(QModelIndex(), QModelIndex(), {});
}

// ---- column move ------------------------------------------------------------------------------

void TimetableModel::move_train(int from_column, int to_column) {
    if (from_column == to_column)
        return;
    const int count = static_cast<int>(train_ids->size());
    // A source outside the table is refused, whereas a target outside it is clamped below.
    if (from_column < 0 || from_column >= count)
        return;
    const Value moved = (*train_ids)[static_cast<std::size_t>(from_column)];
    train_ids->erase(train_ids->begin() + from_column);
    // The target counts columns after the removal. With A B C D, moving 0 to 2 gives B C A D, and
    // moving 0 to 9 is clamped to 3, the end.
    const int target = std::clamp(to_column, 0, static_cast<int>(train_ids->size()));
    train_ids->insert(train_ids->begin() + target, moved);

    QStringList converted;
    const bool shown = _is_shown();
    if (shown) {
        ObjectRef table = project->diagram_timetable(route_id, diagram_id);
        ObjectRef d_trains = object_or_null(table, direction_key(direction));
        // Trains are converted only if train_ids is the project's own order list for this table.
        // When it is a detached list, the move changes nothing but that list.
        if (array_or_null(table, direction_order_key(direction)) == train_ids && d_trains) {
            // The rightmost saved column after the move. Blank columns in front of it have to
            // become trains, as in _trigger_update: moving a saved train from 0 to 2 past two
            // blanks converts both. If none is saved it stays -1 and the loop below does not run.
            int last_saved = -1;
            for (int c = static_cast<int>(train_ids->size()) - 1; c >= 0 && last_saved < 0; --c) {
                ObjectRef d = object_or_null(d_trains, (*train_ids)[static_cast<std::size_t>(c)].as_string());
                const Value* tbs = d ? d->find(keys::to_be_saved) : nullptr;
                if (tbs && tbs->is_bool() && tbs->as_bool())
                    last_saved = c;
            }
            for (int c = 0; c < last_saved; ++c) {
                const QString id = (*train_ids)[static_cast<std::size_t>(c)].as_string();
                ObjectRef d = object_or_null(d_trains, id);
                if (!d)
                    continue;
                const Value* tbs = d->find(keys::to_be_saved);
                if (!(tbs && tbs->is_bool() && tbs->as_bool())) {
                    d->set(keys::to_be_saved, true);
                    // Collected for the reorder event, so that the move and the conversions it
                    // caused make up one history step.
                    converted.append(id);
                }
            }
        }
    }
    if (history_manager && !route_id.isEmpty() && !diagram_id.isEmpty()) {
        EventStep step;
        // Records the clamped target, not the column asked for, so the event tells where the train
        // really went.
        step.push_back(std::make_unique<ReorderTrainsEvent>(route_id, direction, moved.as_string(), diagram_id,
                                                            from_column, target, converted));
        history_manager->push_events(std::move(step));
    }
    // Converted blanks call for a full layout. Otherwise the order list has already been changed
    // in place, and a reset is enough to make the views read the columns again.
    if (!converted.isEmpty()) {
        update_data(route_id, diagram_id, direction);
    } else {
        beginResetModel();
        endResetModel();
    }
    // Sent after the reset, so that receivers see the new column order.
    emit trainsReordered();
}

// ---- undo and redo ----------------------------------------------------------------------------

void TimetableModel::_on_history_changed(tovrax::EventStepPtr events) {
    // Done even when no events are passed, so destinations are worked out again in any case.
    clear_destination_cache();
    if (!events)
        return;
    QStringList ids;
    // Keeps each train once in ids, and serves again at the end to find the columns to repaint.
    QSet<QString> seen;
    bool structural = false;
    for (const std::unique_ptr<EditEvent>& event : *events) {
        if (!event)
            continue;
        // Only train-level events name a train; temporary stablings change nothing here.
        const BaseEvent* train_event = event->as_train_event();
        if (!train_event)
            continue;
        // These kinds can change which columns exist or in what order, which a repaint of single
        // columns cannot show. They lead to a full layout whichever route they name.
        switch (event->kind()) {
        case EventKind::AddTrain:
        case EventKind::RemoveTrain:
        case EventKind::ReorderTrains:
        case EventKind::AddTrainDiagram:
        case EventKind::RemoveTrainDiagram:
            structural = true;
            break;
        default:
            break;
        }
        // Trains of other routes or directions are not on screen.
        if (train_event->route_id == route_id && direction_key(train_event->direction) == direction_key(direction) &&
            !seen.contains(train_event->train_id)) {
            seen.insert(train_event->train_id);
            ids.append(train_event->train_id);
        }
    }
    // The full layout makes the work on single trains below unnecessary.
    if (structural) {
        update_data(route_id, diagram_id, direction);
        return;
    }
    if (ids.isEmpty() || !_is_shown())
        return;
    // Undo and redo may have changed the stops, so they are normalised before the views are told
    // to read them.
    for (const QString& id : ids)
        _normalize_train_stops(project->master_train(route_id, direction, id));
    const int last_row = rowCount() - 1;
    for (int c = 0; c < static_cast<int>(train_ids->size()); ++c) {
        if (!seen.contains((*train_ids)[static_cast<std::size_t>(c)].as_string()))
            continue;
        // Signalled column by column because the affected trains need not stand next to each
        // other. The range runs from the number row to the note row.
        emit dataChanged(index(0, c), index(last_row, c),
                         {Qt::DisplayRole, Qt::EditRole, Qt::ForegroundRole, Qt::BackgroundRole, StopTypeRole});
    }
}

}  // namespace tovrax
