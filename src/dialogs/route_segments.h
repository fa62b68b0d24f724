#pragma once
// The widget-free half of the route editor: how a line segment becomes its stretch of
// station entries, the station sequence a route gives each direction, the walk that
// matches a train's stops against it, and the three rewrites of the stops of every master
// train when a segment is edited, split or deleted. The forms, the rows, the preview and
// the rewrites all read segments through segment_stretch().

#include "core/editor_report.h"
#include "core/project.h"
#include "core/record.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace tovrax::segments {

// A segment's start and end as stored: the entry keys, or the older station keys where
// the entry key is missing (a key holding null does not fall back). Non-text values read
// as empty.
QString segment_start_value(const ObjectRef& segment);
QString segment_end_value(const ObjectRef& segment);

// An entry's id in a stretch: its station_entry_id, or its station_id when it has no
// station_entry_id key.
QString entry_key(const ObjectRef& entry);
// The id a form's station combo gives an entry: its station_entry_id when non-empty,
// else its station_id.
QString entry_choice_id(const ObjectRef& entry);

// The station a value names: the entry's station through station_entry_to_station_id, or
// the value itself.
QString station_of(const TovraxProject& project, const QString& value);
// A station's shown name: its station_name, or the id when the record or name is missing.
QString station_display_name(const TovraxProject& project, const QString& station_id);

enum class SegmentDirection { None, Forward, Reverse };

struct SegmentStretch {
    QStringList entries;               // entry ids in travel order, from start to end
    std::vector<qsizetype> positions;  // the same entries' positions in the line's station_list
    SegmentDirection direction = SegmentDirection::None;
    ObjectRef line;  // null when the line is missing

    bool empty() const { return entries.isEmpty(); }
    qsizetype size() const { return entries.size(); }
    // Stations of all entries but the first and the last, in travel order.
    QStringList intermediate_stations(const TovraxProject& project) const;
};

// Position of a value on a line's station list: the first entry whose id is the value,
// else the first entry of the station the value names; -1 when neither (an empty value
// names nothing).
qsizetype position_on_line(const ObjectRef& line, const QString& value);

SegmentStretch segment_stretch(const TovraxProject& project, const QString& line_id, const QString& start,
                               const QString& end);
SegmentStretch segment_stretch(const TovraxProject& project, const ObjectRef& segment);

using StretchEdge = std::pair<QString, QString>;
std::vector<StretchEdge> stretch_edges(const SegmentStretch& stretch);

// The stations at which the segments begin or end (empty values left out). `skip` leaves
// out the element at that position (-1: none).
QStringList route_end_stations(const TovraxProject& project, const Array& segments, qsizetype skip = -1);

// The segment list of a route: its line_segments array, or a shared empty one when the
// key is missing, null or not an array.
const Array& route_segments(const ObjectRef& route);

// ---- sequences and the matching walk -------------------------------------------------

struct RouteSequence {
    QStringList entries;  // entry id of each position
    QStringList lines;    // line id of each position
    // Positions of each entry id, ascending: the walk's index.
    QHash<QString, std::vector<int>> positions;
};

// The positions a train of the direction passes; the segments' stretches are given in
// list order (as segment_stretch computes them), so each is computed once.
RouteSequence route_sequence(const Array& segments, const std::vector<SegmentStretch>& stretches,
                             const QString& direction);
std::vector<SegmentStretch> stretches_of(const TovraxProject& project, const Array& segments);

struct SequenceRange {
    int first = 0;
    int last = -1;  // first - 1 for an empty stretch
    bool contains(int pos) const { return pos >= first && pos <= last; }
    bool empty() const { return last < first; }
};
SequenceRange segment_range(const std::vector<SegmentStretch>& stretches, qsizetype k, const QString& direction);

// A stop's entry id: station_entry_id, or station_id where that key is missing. Empty for
// anything else.
QString stop_entry_key(const Value& stop);

// Matches each stop to the first position at or after the one following the last match;
// -1 for a stop that matches nowhere (it does not hold up the stops after it). `out` is
// reused between trains.
void match_stops(const RouteSequence& sequence, const Array& stops, std::vector<int>& out);

// ---- rewrites -------------------------------------------------------------------------
// Each changes the stops of every master train of the route, inbound first, then
// outbound, and then the route's line_segments; none can fail half way. k must name an
// element of line_segments. The report (when given) gets the segment that was edited,
// split or deleted and every train with a stop in it.

// Replaces segment k by `replacement` (which keeps the segment's id when it is edited).
void rewrite_for_segment_edit(const TovraxProject& project, const ObjectRef& route, qsizetype k,
                              const ObjectRef& replacement, EditorReport* report = nullptr);
// Splits segment k at the entry x of its stretch into id1 (start to x) and id2 (x to
// end). False when x is not an inner entry of the stretch (nothing changed).
bool rewrite_for_segment_split(const TovraxProject& project, const ObjectRef& route, qsizetype k, const QString& x,
                               const QString& id1, const QString& id2, EditorReport* report = nullptr);
void rewrite_for_segment_delete(const TovraxProject& project, const ObjectRef& route, qsizetype k,
                                EditorReport* report = nullptr);

}  // namespace tovrax::segments
