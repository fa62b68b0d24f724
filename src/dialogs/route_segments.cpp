/*
 * Turns a route's segments into the line entries they cover and keeps the trains' stops in step
 * when a segment is edited, split or deleted. Stretches are strung together into one sequence per
 * direction; segment_range finds a segment's share of it and match_stops ties stops to its
 * positions. Each rewrite works out the stretches from the old segment list, goes through the
 * inbound and then the outbound trains, and changes the list last, because ranges and sequences
 * describe the list as it was. Stops and segments are changed in place, and nothing is kept
 * between calls.
 */
#include "dialogs/route_segments.h"

#include "core/keys.h"

#include <QSet>

#include <algorithm>

namespace tovrax::segments {

namespace {

const QString kInbound = QStringLiteral("inbound");
const QString kOutbound = QStringLiteral("outbound");

// A missing value and one that is not text both read as empty, so callers have a single case to
// test.
QString text_value(const Value* v) {
    if (!v)
        return {};
    const QString* s = v->string_ptr();
    return s ? *s : QString();
}

// The older key stands in only where the newer one is missing.
QString end_value(const ObjectRef& segment, const QString& key, const QString& older_key) {
    if (!segment)
        return {};
    // Presence decides, not content: a newer key that holds an empty text gives an empty end and
    // does not fall back to the older key.
    if (const Value* v = segment->find(key))
        return text_value(v);
    return text_value(segment->find(older_key));
}

// Expects a stop that is not null. A value that is neither null nor text, such as a number, counts
// as a time.
bool has_time(const ObjectRef& stop, const QString& key) {
    const Value* v = stop->find(key);
    if (!v || v->is_null())
        return false;
    const QString* s = v->string_ptr();
    return !s || !s->isEmpty();  // an empty text counts as none
}

// Sets a time to null; a missing key already reads as null and is not added.
void clear_time(const ObjectRef& stop, const QString& key) {
    if (Value* v = stop->find(key); v && !v->is_null())
        *v = Value();
}

// Whatever is not inbound is handled as outbound, here and in the functions that branch on this.
bool is_inbound(const QString& direction) { return direction == kInbound; }

// The segment's first and last entry in the direction's travel, as the stretch resolves
// them (an end stored as a station id resolves to that station's entry).
std::pair<QString, QString> travel_ends(const SegmentStretch& stretch, const QString& direction) {
    if (stretch.empty())
        return {};
    // Inbound trains run through the route backwards. For entries A, B, C the travel ends are C
    // and A inbound, A and C outbound. A reverse segment needs no extra case, as its entries are
    // already stored from its own start to its own end.
    if (is_inbound(direction))
        return {stretch.entries.back(), stretch.entries.front()};
    return {stretch.entries.front(), stretch.entries.back()};
}

// The route's masters of one direction (an empty shared object when it has none).
const Object& masters_of(const ObjectRef& route, const QString& direction) {
    return members(route, direction_key(direction));
}

// A rewrite notes its segment, and each train that had a stop in it.
void report_segment(EditorReport* report, const ObjectRef& segment) {
    // Without a report the rewrite still does its work and just goes unrecorded. A segment that
    // has no id is noted under an empty one.
    if (report && segment)
        report->change_segment(opt_text(segment, keys::segment_id).value_or(QString()));
}
void report_train(EditorReport* report, const ObjectRef& route, const QString& direction, const QString& train_id) {
    if (report)
        report->rewrite_train(opt_text(route, keys::route_id).value_or(QString()), direction, train_id);
}

// Replaces the list's contents by the kept elements, in order, when any was dropped.
void keep_only(Array& stops, const std::vector<char>& drop) {
    // Expects one flag per stop. With nothing to drop, the array is left untouched.
    if (std::find(drop.begin(), drop.end(), 1) == drop.end())
        return;
    Array kept;
    kept.reserve(stops.size());
    for (std::size_t i = 0; i < stops.size(); ++i)
        if (!drop[i])
            kept.push_back(std::move(stops[i]));
    // The contents are exchanged inside the same array object, so the train's reference to its
    // stops remains valid.
    stops.swap(kept);
}

ArrayRef segments_array(const ObjectRef& route) { return array_or_null(route, keys::line_segments); }

}  // namespace

// The result may be an entry id or, in older data, a station id. Resolve it with position_on_line
// or station_of before comparing it with other ends.
QString segment_start_value(const ObjectRef& segment) {
    return end_value(segment, keys::start_station_entry, keys::start_station);
}

QString segment_end_value(const ObjectRef& segment) {
    return end_value(segment, keys::end_station_entry, keys::end_station);
}

// The station id stands in when the entry id's key is absent. A key that is present but empty
// gives an empty result, unlike entry_choice_id below, which falls back in that case as well.
QString entry_key(const ObjectRef& entry) {
    if (!entry)
        return {};
    if (const Value* v = entry->find(keys::station_entry_id))
        return text_value(v);
    return text(entry, keys::station_id);
}

QString entry_choice_id(const ObjectRef& entry) {
    const QString id = text(entry, keys::station_entry_id);
    return id.isEmpty() ? text(entry, keys::station_id) : id;
}

// A value that is not in the map comes back unchanged, so this takes an entry id as well as
// something that is already a station id.
QString station_of(const TovraxProject& project, const QString& value) {
    if (project.station_entry_to_station_id)
        if (const Value* v = project.station_entry_to_station_id->find(value))
            return text_value(v);
    return value;
}

// Falls back to the id when the station is unknown or its name is not text. An empty name is
// returned as it is.
QString station_display_name(const TovraxProject& project, const QString& station_id) {
    ObjectRef station = project.station(station_id);
    if (station)
        if (const Value* name = station->find(keys::station_name); name && name->is_string())
            return name->as_string();
    return station_id;
}

QStringList SegmentStretch::intermediate_stations(const TovraxProject& project) const {
    QStringList out;
    // Written as i + 1 < size so that an empty stretch needs no separate test. A, B, C, D gives B
    // and C; two entries or fewer give nothing.
    for (qsizetype i = 1; i + 1 < entries.size(); ++i)
        out << station_of(project, entries.at(i));
    return out;
}

// Searches the whole line for the entry first and for the station afterwards. In a single pass, an
// earlier entry that matches by station could win over a later one that matches exactly. The
// result is -1 when nothing matches.
qsizetype position_on_line(const ObjectRef& line, const QString& value) {
    if (!line || value.isEmpty())
        return -1;
    const Array& list = items(line, keys::station_list);
    for (std::size_t i = 0; i < list.size(); ++i)
        if (ObjectRef entry = list[i].as_object(); entry && entry_key(entry) == value)
            return static_cast<qsizetype>(i);
    // Reached by ends stored as a station id. If the station occurs twice on the line, the first
    // occurrence is taken.
    for (std::size_t i = 0; i < list.size(); ++i)
        if (ObjectRef entry = list[i].as_object(); entry && text(entry, keys::station_id) == value)
            return static_cast<qsizetype>(i);
    return -1;
}

SegmentStretch segment_stretch(const TovraxProject& project, const QString& line_id, const QString& start,
                               const QString& end) {
    SegmentStretch s;
    s.line = object_or_null(project.lines, line_id);
    if (!s.line)
        return s;
    const qsizetype from = position_on_line(s.line, start);
    const qsizetype to = position_on_line(s.line, end);
    // An end that is not found gives a stretch without entries, though its line is already set, so
    // callers have to test the entries and not the line.
    if (from < 0 || to < 0)
        return s;
    const Array& list = items(s.line, keys::station_list);
    // Equal ends count as forward and give a stretch of one entry.
    const bool forward = from <= to;
    s.direction = forward ? SegmentDirection::Forward : SegmentDirection::Reverse;
    const qsizetype step = forward ? 1 : -1;
    // The end test sits inside the loop so that the last entry is included: from 5 to 3 records 5,
    // 4, 3.
    for (qsizetype i = from;; i += step) {
        // An element that is not an object adds an empty key instead of being skipped, which keeps
        // entries and positions parallel.
        s.entries << entry_key(list[static_cast<std::size_t>(i)].as_object());
        s.positions.push_back(i);
        if (i == to)
            break;
    }
    return s;
}

SegmentStretch segment_stretch(const TovraxProject& project, const ObjectRef& segment) {
    if (!segment)
        return {};
    return segment_stretch(project, text(segment, keys::line_id), segment_start_value(segment),
                           segment_end_value(segment));
}

// Pairs each entry with the next in the segment's own order, so n entries give n - 1 edges. The
// reverse stretch gives different pairs: A-B against B-A.
std::vector<StretchEdge> stretch_edges(const SegmentStretch& stretch) {
    std::vector<StretchEdge> edges;
    for (qsizetype i = 0; i + 1 < stretch.entries.size(); ++i)
        edges.emplace_back(stretch.entries.at(i), stretch.entries.at(i + 1));
    return edges;
}

// Ends are turned into station ids so that segments of different lines can be compared where they
// meet. Stations may repeat in the result, and a skip of -1 leaves nothing out.
QStringList route_end_stations(const TovraxProject& project, const Array& segments, qsizetype skip) {
    QStringList out;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (static_cast<qsizetype>(i) == skip)
            continue;
        ObjectRef segment = segments[i].as_object();
        if (!segment)
            continue;
        for (const QString& value : {segment_start_value(segment), segment_end_value(segment)})
            if (!value.isEmpty())
                out << station_of(project, value);
    }
    return out;
}

const Array& route_segments(const ObjectRef& route) { return items(route, keys::line_segments); }

// A segment that cannot be resolved still gets an empty stretch, so index k means the same segment
// in both lists.
std::vector<SegmentStretch> stretches_of(const TovraxProject& project, const Array& segments) {
    std::vector<SegmentStretch> out;
    out.reserve(segments.size());
    for (const Value& v : segments)
        out.push_back(segment_stretch(project, v.as_object()));
    return out;
}

// Joins the stretches in travel order. A, B, C followed by C, D gives A B C C D outbound and D C C
// B A inbound. The shared entry stays in twice, once per segment, which lets a stop be assigned to
// one side of the join.
RouteSequence route_sequence(const Array& segments, const std::vector<SegmentStretch>& stretches,
                             const QString& direction) {
    RouteSequence seq;
    auto add = [&](std::size_t k, qsizetype i) {
        const int pos = static_cast<int>(seq.entries.size());
        seq.entries << stretches[k].entries.at(i);
        seq.lines << text(segments[k].as_object(), keys::line_id);
        // Positions are added in rising order, and the binary search in match_stops depends on
        // each list being sorted.
        seq.positions[stretches[k].entries.at(i)].push_back(pos);
    };
    const std::size_t n = std::min(segments.size(), stretches.size());
    if (is_inbound(direction)) {
        for (std::size_t k = n; k-- > 0;)
            for (qsizetype i = stretches[k].size(); i-- > 0;)
                add(k, i);
    } else {
        for (std::size_t k = 0; k < n; ++k)
            for (qsizetype i = 0; i < stretches[k].size(); ++i)
                add(k, i);
    }
    return seq;
}

// Has to count in the same order as route_sequence, so inbound the segments after k come first.
// With sizes 3, 2, 4 and k = 1, the range is 3 to 4 outbound and 4 to 5 inbound.
SequenceRange segment_range(const std::vector<SegmentStretch>& stretches, qsizetype k, const QString& direction) {
    SequenceRange range;
    const auto n = static_cast<qsizetype>(stretches.size());
    if (k < 0 || k >= n)
        return range;
    int first = 0;
    if (is_inbound(direction)) {
        for (qsizetype i = k + 1; i < n; ++i)
            first += static_cast<int>(stretches[static_cast<std::size_t>(i)].size());
    } else {
        for (qsizetype i = 0; i < k; ++i)
            first += static_cast<int>(stretches[static_cast<std::size_t>(i)].size());
    }
    range.first = first;
    // An empty stretch puts last one below first, so the range holds no position.
    range.last = first + static_cast<int>(stretches[static_cast<std::size_t>(k)].size()) - 1;
    return range;
}

// Follows the same fallback rule as entry_key, so that a stop and a line entry yield comparable
// keys.
QString stop_entry_key(const Value& stop) {
    ObjectRef o = stop.as_object();
    if (!o)
        return {};
    if (const Value* v = o->find(keys::station_entry_id))
        return text_value(v);
    return text(o, keys::station_id);
}

// Matches greedily in travel order: each stop takes the first position of its entry at or after p.
// On A B C C D, the stops A, C, C, D get 0, 2, 3, 4, while a single stop at C gets 2, the side of
// the earlier segment. A stop that does not fit keeps -1 and leaves p alone.
void match_stops(const RouteSequence& sequence, const Array& stops, std::vector<int>& out) {
    out.assign(stops.size(), -1);
    int p = 0;
    for (std::size_t i = 0; i < stops.size(); ++i) {
        const QString key = stop_entry_key(stops[i]);
        if (key.isEmpty())
            continue;
        auto it = sequence.positions.constFind(key);
        if (it == sequence.positions.cend())
            continue;
        auto q = std::lower_bound(it->begin(), it->end(), p);
        if (q == it->end())
            continue;
        out[i] = *q;
        // Moving past the position just used keeps two stops from sharing one and makes the
        // matched positions strictly rise.
        p = *q + 1;
    }
}

// ---- rewrites ---------------------------------------------------------------------------

void rewrite_for_segment_edit(const TovraxProject& project, const ObjectRef& route, qsizetype k,
                              const ObjectRef& replacement, EditorReport* report) {
    ArrayRef segments = segments_array(route);
    // An unusable argument ends the call before a stop, the segment list or the report has been
    // changed.
    if (!segments || k < 0 || k >= static_cast<qsizetype>(segments->size()) || !replacement)
        return;
    const std::vector<SegmentStretch> stretches = stretches_of(project, *segments);
    const ObjectRef old_segment = (*segments)[static_cast<std::size_t>(k)].as_object();
    const SegmentStretch& old_stretch = stretches[static_cast<std::size_t>(k)];
    const SegmentStretch new_stretch = segment_stretch(project, replacement);
    const bool same_line = text(old_segment, keys::line_id) == text(replacement, keys::line_id);
    const QSet<QString> new_entries(new_stretch.entries.begin(), new_stretch.entries.end());

    std::vector<int> matched;
    std::vector<char> drop;
    for (const QString& direction : {kInbound, kOutbound}) {
        const SequenceRange range = segment_range(stretches, k, direction);
        // A segment that did not resolve covers no positions, so no stop can belong to it. The
        // replacement is still stored at the end.
        if (range.empty())
            continue;
        const RouteSequence seq = route_sequence(*segments, stretches, direction);
        const auto [old_s, old_e] = travel_ends(old_stretch, direction);
        const auto [new_s, new_e] = travel_ends(new_stretch, direction);
        for (const auto& [train_id, train_value] : masters_of(route, direction)) {
            ArrayRef stops = array_or_null(train_value.as_object(), keys::stops);
            if (!stops || stops->empty())
                continue;
            match_stops(seq, *stops, matched);
            drop.assign(stops->size(), 0);
            // Noted before the dropping starts, and for a train with a stop in the range even if
            // that stop turns out to need no change.
            if (std::any_of(matched.begin(), matched.end(), [&](int pos) { return range.contains(pos); }))
                report_train(report, route, direction, train_id);
            for (std::size_t i = 0; i < stops->size(); ++i) {
                if (!range.contains(matched[i]))
                    continue;
                // Not null here: a position is matched through a non-empty key, and stop_entry_key
                // gives one for objects alone.
                ObjectRef stop = (*stops)[i].as_object();
                // Matching prefers the earlier side of a join, so in A-B-C, C-D an outbound train
                // that starts at C has its stop matched to the first segment. Its departure time
                // shows that it leaves into the next one, and the test below keeps it.
                const QString key = stop_entry_key((*stops)[i]);
                // A neighbour's stop met at this segment's end: the train arrives from or
                // leaves towards the other segment there.
                if ((key == old_s && has_time(stop, keys::arrival_time)) ||
                    (key == old_e && has_time(stop, keys::departure_time)))
                    continue;
                // A stop survives when the line is the same and the new stretch still holds its
                // entry. Changing A-D to B-D drops the stop at A and keeps those from B to D.
                if (!same_line || !new_entries.contains(key)) {
                    drop[i] = 1;
                    continue;
                }
                // A segment's first stop has no arrival and its last has no departure. After the
                // change from A-D to B-D, an outbound stop at B loses its arrival time; inbound B
                // is the last entry, so the departure goes instead. A stretch of one entry passes
                // both tests.
                if (key == new_s)
                    clear_time(stop, keys::arrival_time);
                if (key == new_e)
                    clear_time(stop, keys::departure_time);
            }
            // Removal waits until the loop is done, because matched and drop are indexed by the
            // stops as they were.
            keep_only(*stops, drop);
        }
    }
    report_segment(report, old_segment);
    (*segments)[static_cast<std::size_t>(k)] = Value(replacement);
}

// Replaces segment k by id1, from its start to x, and id2, from x to its end, and parts a train's
// stop at x into an arriving and a leaving one. Returns false with nothing changed when k or x
// does not fit.
bool rewrite_for_segment_split(const TovraxProject& project, const ObjectRef& route, qsizetype k, const QString& x,
                               const QString& id1, const QString& id2, EditorReport* report) {
    ArrayRef segments = segments_array(route);
    if (!segments || k < 0 || k >= static_cast<qsizetype>(segments->size()))
        return false;
    const std::vector<SegmentStretch> stretches = stretches_of(project, *segments);
    const SegmentStretch& stretch = stretches[static_cast<std::size_t>(k)];
    const ObjectRef old_segment = (*segments)[static_cast<std::size_t>(k)].as_object();
    const qsizetype r = stretch.entries.indexOf(x);
    const qsizetype length = stretch.size();
    // x has to lie strictly inside: in a stretch of five entries r may be 1, 2 or 3. At either end
    // one of the halves would have no track.
    if (!old_segment || r <= 0 || r >= length - 1)
        return false;
    const QString old_id = text(old_segment, keys::segment_id);

    // Where a stop falls in the stretch, for trains that have no stop matched at the
    // split: by its entry, or for an older stop by the first entry of its station.
    auto index_in_stretch = [&](const ObjectRef& stop) -> qsizetype {
        const QString key = stop_entry_key(Value(stop));
        if (key.isEmpty())
            return -1;
        const qsizetype at = stretch.entries.indexOf(key);
        // A stop that carries an entry id is decided by that id, even when it is not in the
        // stretch. The station search below is for stops without one.
        if (at >= 0 || stop->contains(keys::station_entry_id))
            return at;
        const Array& list = items(stretch.line, keys::station_list);
        for (qsizetype i = 0; i < length; ++i) {
            ObjectRef entry =
                list[static_cast<std::size_t>(stretch.positions[static_cast<std::size_t>(i)])].as_object();
            if (text(entry, keys::station_id) == key)
                return i;
        }
        return -1;
    };

    std::vector<int> matched;
    for (const QString& direction : {kInbound, kOutbound}) {
        const bool inbound = is_inbound(direction);
        const SequenceRange range = segment_range(stretches, k, direction);
        const RouteSequence seq = route_sequence(*segments, stretches, direction);
        // Turns x's place in the stretch into a position in the whole sequence. With five entries
        // and r = 1 the offset is 1 outbound and 3 inbound, where the stretch is travelled from
        // its far end.
        const int t = range.first + static_cast<int>(inbound ? length - 1 - r : r);
        // Inbound trains meet the second half first, so the ids change places.
        const QString& earlier = inbound ? id2 : id1;
        const QString& later = inbound ? id1 : id2;
        for (const auto& [train_id, train_value] : masters_of(route, direction)) {
            ArrayRef stops = array_or_null(train_value.as_object(), keys::stops);
            if (!stops || stops->empty())
                continue;
            match_stops(seq, *stops, matched);
            const auto hit = std::find(matched.begin(), matched.end(), t);
            qsizetype j = hit == matched.end() ? -1 : hit - matched.begin();
            // Without a matched stop at x and without an old id there is nothing that ties this
            // train's stops to the segment.
            if (j < 0 && old_id.isEmpty())
                continue;
            bool touched = j >= 0;
            for (std::size_t i = 0; i < stops->size(); ++i) {
                ObjectRef stop = (*stops)[i].as_object();
                // Stop j is left out because it is replaced by two halves below. Stops that name
                // another segment keep their id.
                if (!stop || old_id.isEmpty() || static_cast<qsizetype>(i) == j ||
                    text(stop, keys::segment_id) != old_id)
                    continue;
                touched = true;
                // Tests hit and not j, since j may be set further down in this same loop, and the
                // stops after it still have to be placed by their entry.
                if (hit != matched.end()) {
                    stop->set(keys::segment_id, static_cast<qsizetype>(i) < j ? earlier : later);
                    continue;
                }
                // No stop at the split: the part of the stretch that holds the stop's
                // entry names it; the first stop at x itself becomes the two halves.
                const qsizetype at = index_in_stretch(stop);
                // A stop whose entry lies outside the stretch cannot be given to either half and
                // keeps its id.
                if (at < 0)
                    continue;
                // id1 and id2 follow the stretch's own order, so this holds in both directions.
                // The travel order in earlier and later matters just for stops at x itself.
                if (at < r)
                    stop->set(keys::segment_id, id1);
                else if (at > r)
                    stop->set(keys::segment_id, id2);
                else if (j < 0)
                    j = static_cast<qsizetype>(i);
                else
                    stop->set(keys::segment_id, later);
            }
            if (touched)
                report_train(report, route, direction, train_id);
            // The train has no stop at x, so there is nothing to part; new segment ids were all it
            // needed.
            if (j < 0)
                continue;
            ObjectRef split = (*stops)[static_cast<std::size_t>(j)].as_object();
            // Two separate copies, so that clearing a time in one half leaves the other intact. A
            // stop with arrival 10:00 and departure 10:02 becomes one with 10:00 and no departure
            // and one with 10:02 and no arrival.
            ObjectRef arriving = deep_copy(split);
            clear_time(arriving, keys::departure_time);
            arriving->set(keys::segment_id, earlier);
            ObjectRef leaving = deep_copy(split);
            clear_time(leaving, keys::arrival_time);
            leaving->set(keys::segment_id, later);
            (*stops)[static_cast<std::size_t>(j)] = Value(arriving);
            // The leaving half goes directly after the arriving one, which keeps the stops in
            // travel order. This shifts the later indexes, so matched must not be used for this
            // train afterwards.
            stops->insert(stops->begin() + j + 1, Value(leaving));
        }
    }

    report_segment(report, old_segment);
    const QString line_id = text(old_segment, keys::line_id);
    // The halves keep the old start and end in their order, so both run in the old segment's
    // direction. Ends are written under the newer keys, even if the old segment used the older
    // ones.
    ObjectRef first = make_object({{keys::segment_id, id1},
                                   {keys::line_id, line_id},
                                   {keys::start_station_entry, segment_start_value(old_segment)},
                                   {keys::end_station_entry, x}});
    ObjectRef second = make_object({{keys::segment_id, id2},
                                    {keys::line_id, line_id},
                                    {keys::start_station_entry, x},
                                    {keys::end_station_entry, segment_end_value(old_segment)}});
    (*segments)[static_cast<std::size_t>(k)] = Value(first);
    // Segments after k move up by one, so the stretches worked out above no longer fit the list
    // from here on.
    segments->insert(segments->begin() + k + 1, Value(second));
    return true;
}

// Removes the segment and the stops matched to it, apart from those that a neighbouring segment
// still needs. The remaining segments and their ids are not touched.
void rewrite_for_segment_delete(const TovraxProject& project, const ObjectRef& route, qsizetype k,
                                EditorReport* report) {
    ArrayRef segments = segments_array(route);
    if (!segments || k < 0 || k >= static_cast<qsizetype>(segments->size()))
        return;
    const std::vector<SegmentStretch> stretches = stretches_of(project, *segments);
    const SegmentStretch& stretch = stretches[static_cast<std::size_t>(k)];

    std::vector<int> matched;
    std::vector<char> drop;
    for (const QString& direction : {kInbound, kOutbound}) {
        const SequenceRange range = segment_range(stretches, k, direction);
        // An unresolved segment has no stops to remove and is just taken out of the list.
        if (range.empty())
            continue;
        const RouteSequence seq = route_sequence(*segments, stretches, direction);
        const auto [s, e] = travel_ends(stretch, direction);
        for (const auto& [train_id, train_value] : masters_of(route, direction)) {
            ArrayRef stops = array_or_null(train_value.as_object(), keys::stops);
            if (!stops || stops->empty())
                continue;
            match_stops(seq, *stops, matched);
            drop.assign(stops->size(), 0);
            if (std::any_of(matched.begin(), matched.end(), [&](int pos) { return range.contains(pos); }))
                report_train(report, route, direction, train_id);
            for (std::size_t i = 0; i < stops->size(); ++i) {
                if (!range.contains(matched[i]))
                    continue;
                ObjectRef stop = (*stops)[i].as_object();
                // The ends need care because a join is matched to its earlier side. When A-C is
                // deleted from A-C, C-E, an outbound stop at C with a departure time belongs to
                // the journey towards E and stays, with its times unchanged.
                const QString key = stop_entry_key((*stops)[i]);
                if ((key == s && has_time(stop, keys::arrival_time)) ||
                    (key == e && has_time(stop, keys::departure_time)))
                    continue;
                drop[i] = 1;
            }
            keep_only(*stops, drop);
        }
    }
    // Has to come before the erase, after which index k is the following segment or past the end.
    report_segment(report, (*segments)[static_cast<std::size_t>(k)].as_object());
    segments->erase(segments->begin() + k);
}

}  // namespace tovrax::segments
