#pragma once
// What the line and station editor does to the project, without widgets: the cascades of
// deleting a line, adding and removing a station entry and deleting a track, the station id
// made from a kana reading, and the standard running-time calculation. The editor's
// handlers ask their questions first and then call these; every check a cascade needs runs
// before its first write.

#include "core/editor_report.h"
#include "core/project.h"
#include "core/record.h"
#include "core/text_scan.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace tovrax::line_station {

// ---- texts ---------------------------------------------------------------------------

// A record's colour as QColor reads it ("#rrggbb"), else the fallback.
QString safe_color(const Value& color, const QString& fallback = QStringLiteral("#333333"));

// The rich text of a line's row in the line list: "[symbol] name" with the symbol bold in
// the line's colour, or the name alone. Record texts are escaped.
QString line_item_html(const ObjectRef& line);
// The caption over the station list, rich text with the name escaped.
QString station_list_caption(const QString& line_name);
// "[number] name" of an entry's row; the station id when the station has no name key.
QString station_item_text(const ObjectRef& entry, const ObjectRef& station);

// ---- kana ----------------------------------------------------------------------------

// Lower-case Hepburn of a hiragana reading, letters a to z only; characters without a kana
// key are dropped.
QString hiragana_to_hepburn(const QString& reading);

// ---- lines ---------------------------------------------------------------------------

// A new line record under the id (trimmed id and name are the caller's), appended to
// lines_order. Returns the record.
ObjectRef add_line(TovraxProject& project, const QString& line_id, const QString& line_name);

// Removes the line, its segments from every route, every master train's stops that are on
// no remaining segment of their route, its entries' look-up keys and the stations that no
// other line lists. Does nothing when the line does not exist. The report (when given)
// gets the entries, stations and segments that went and the trains that lost stops.
void delete_line(TovraxProject& project, const QString& line_id, EditorReport* report = nullptr);

// ---- entries -------------------------------------------------------------------------

struct TrackRange {
    int start = 1;
    int end = 2;
    QString suffix = QStringLiteral("番");
};

// A new station record (not stored): the name and reading as given, tracks start..end
// when a range is given and start <= end.
ObjectRef make_station(const QString& station_id, const QString& name, const QString& kana,
                       const std::optional<TrackRange>& tracks);

// Appends a new entry of the station to the line (main tracks from the station's
// tracks_order) and adds it to the entry look-up. Returns the entry.
ObjectRef add_station_entry(TovraxProject& project, const ObjectRef& line, const QString& station_id);

// The entry with this id on the line, or null (always for an empty id: a missing or empty
// id never equals another, so such an entry is reached by its place).
ObjectRef find_entry(const ObjectRef& line, const QString& station_entry_id);
// The entry at this place of the line's station_list, or null.
ObjectRef entry_at(const ObjectRef& line, qsizetype place);

// True when a segment of this line, in any route, starts or ends at the entry.
bool entry_ends_a_segment(const TovraxProject& project, const QString& line_id, const QString& station_entry_id);

// True when another entry of any line lists the entry's station. An entry with the entry's
// own (non-empty) id does not count: it goes with it.
bool station_used_elsewhere(const TovraxProject& project, const ObjectRef& entry);

// Takes the entry off the line, drops every master train's stops at it, removes its look-up
// key, and deletes the station when no other entry lists it. The report (when given) gets
// the entry, the station when it went, and the trains that lost stops.
void remove_station_entry(TovraxProject& project, const ObjectRef& line, const QString& station_entry_id,
                          EditorReport* report = nullptr);
// The same for the entry at this place of the line's station_list. An entry with an id
// goes with every entry of its id and the stops naming it; one without an id goes alone
// and no stop is taken for it.
void remove_station_entry_at(TovraxProject& project, const ObjectRef& line, qsizetype place,
                             EditorReport* report = nullptr);

// ---- tracks --------------------------------------------------------------------------

// Removes the track from the station; every stop at an entry of the station (on any line,
// or an older stop naming the station) loses it, and every main track naming it on those
// entries becomes null. The report (when given) gets the track and the trains whose stops
// lost it.
void delete_track(TovraxProject& project, const QString& station_id, const QString& track_id,
                  EditorReport* report = nullptr);

// ---- standard running times ----------------------------------------------------------

// Seconds of "H:M:S" (hours past 23 allowed); nothing for null, empty or unreadable text.
std::optional<std::int64_t> parse_time(const Value& time);

// Half of value rounded to the nearest whole number, an exact half to the even one.
std::int64_t half_to_even(std::int64_t value);

enum class RunningTimeError { None, NoEntries, MissingTimes };

struct RunningTimeResult {
    RunningTimeError error = RunningTimeError::None;
    // The cumulative seconds of every entry, in station_list order (empty on an error).
    std::vector<std::int64_t> cumulative;
};

// Computes the running times of the line from the master trains of every route; writes
// nothing.
RunningTimeResult calculate_running_times(const TovraxProject& project, const QString& line_id);

// Writes the result into the line's entries (absolute_standard_running_time).
void apply_running_times(const ObjectRef& line, const std::vector<std::int64_t>& cumulative);

}  // namespace tovrax::line_station
