/*
 * Builds the departure board of one station and the dialog that shows it. A query names a station,
 * a diagram, a direction and either a route or a line; the collector walks the matching train
 * tables, keeps the stops at that station that have a departure time, and hands back a list sorted
 * by time. That sorted order is what the height estimate and the table filling rely on, since both
 * walk the list once, hour by hour. Each departure carries a link with its route, direction and
 * train, which the dialog takes apart again on a click to open the train's detail preview. A
 * change of mode, target, direction or type filter collects and draws the board anew.
 */
#include "previews/station_timetable.h"

#include "common/gui_utils.h"
#include "core/keys.h"
#include "core/text_scan.h"
#include "previews/links.h"
#include "previews/train_detail.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <optional>

namespace tovrax {

namespace {

const QString kInbound = QStringLiteral("inbound");
const QString kOutbound = QStringLiteral("outbound");
// Stands in twice: for a train without a usable type, and as the fallback passed along when a
// type's own colour is read.
const QString kDefaultTrainColor = QStringLiteral("#333333");

// Whatever is not "inbound" counts as outbound here, so an empty or unknown text turns into
// "inbound".
QString other_direction(const QString& direction) { return direction == kInbound ? kOutbound : kInbound; }

// The station a stop stands at: through its station entry, else its own station id.
QString stop_station(const TovraxProject& project, const ObjectRef& stop) {
    // An entry id that leads to no station is treated like a missing one, so the stop's own
    // station id still gets its chance.
    const QString via_entry = project.station_id_for_entry(text(stop, keys::station_entry_id));
    return via_entry.isEmpty() ? text(stop, keys::station_id) : via_entry;
}

// An entry counts as a placeholder when its flag is the boolean false. A missing entry, a missing
// flag or a flag of another kind makes it an ordinary train, which is then listed.
bool is_placeholder(const ObjectRef& d_train) {
    const Value* v = d_train ? d_train->find(keys::to_be_saved) : nullptr;
    return v && v->is_bool() && !v->as_bool();
}

// The stop must not be null; callers test it first. An unset value, a value that is not a text and
// an empty text all count as no time.
bool has_time(const ObjectRef& stop, const QString& key) {
    const Value* v = stop->find(key);
    const QString* s = v ? v->string_ptr() : nullptr;
    return s && !s->isEmpty();
}

// Which entries of a line a segment covers: places lo to hi of its station list, and
// whether it runs along the list. Nothing when its ends are not on the line.
struct Coverage {
    // Both ends are inclusive places in the line's station list, with lo <= hi whichever way the
    // segment runs; the way itself is kept in forward.
    qsizetype lo = 0;
    qsizetype hi = 0;
    bool forward = true;
};

// Finds the places of the segment's two ends in the line's list and orders them. A segment from
// place 5 to place 2 gives lo 2, hi 5 and forward false; one that starts and ends at the same
// place counts as forward.
std::optional<Coverage> segment_coverage(const TovraxProject& project, const ObjectRef& segment) {
    const ObjectRef line = object_or_null(project.lines, text(segment, keys::line_id));
    if (!line)
        return std::nullopt;
    const Array& list = items(line, keys::station_list);
    const QString start = text(segment, keys::start_station_entry);
    const QString end = text(segment, keys::end_station_entry);
    // Gives the first match, so an id that occurs twice in the list stands for its earlier place;
    // -1 means not found.
    auto find = [&list](const QString& key, const QString& id) -> qsizetype {
        for (qsizetype i = 0; i < static_cast<qsizetype>(list.size()); ++i)
            if (text(list[static_cast<std::size_t>(i)].as_object(), key) == id)
                return i;
        return -1;
    };
    qsizetype a = find(keys::station_entry_id, start);
    qsizetype b = find(keys::station_entry_id, end);
    // The ends may hold station ids instead of entry ids. If one of them is not found as an entry,
    // both are looked up again as stations, so the two places come from the same kind of id.
    if (a < 0 || b < 0) {
        a = find(keys::station_id, start);
        b = find(keys::station_id, end);
    }
    if (a < 0 || b < 0)
        return std::nullopt;
    return Coverage{std::min(a, b), std::max(a, b), a <= b};
}

// Expects the coverage computed from this same segment. The station is compared by station id, so
// each entry of it within lo to hi counts, both end places included.
bool covers_station(const TovraxProject& project, const ObjectRef& segment, const Coverage& coverage,
                    const QString& station_id) {
    const ObjectRef line = object_or_null(project.lines, text(segment, keys::line_id));
    const Array& list = items(line, keys::station_list);
    // The bound on the list size keeps the index valid even if the coverage does not fit the list.
    for (qsizetype i = coverage.lo; i <= coverage.hi && i < static_cast<qsizetype>(list.size()); ++i)
        if (text(list[static_cast<std::size_t>(i)].as_object(), keys::station_id) == station_id)
            return true;
    return false;
}

// What a board needs of a train's type; a train without a type, or of a type that does
// not exist, is not in service and has the default colour.
struct TypeLook {
    bool in_service = false;
    QString color = kDefaultTrainColor;
};

// Leaves the defaults of the struct in place for a missing type, so callers need no case of their
// own for it.
TypeLook type_look(const TovraxProject& project, const QString& type_id) {
    TypeLook look;
    const ObjectRef type = type_id.isEmpty() ? nullptr : object_or_null(project.train_types, type_id);
    if (!type)
        return look;
    const Value* v = type->find(keys::is_in_service);
    // Only the boolean true puts a type in service; a missing flag or one of another kind leaves
    // its trains off the board unless all types are shown.
    look.in_service = v && v->is_bool() && v->as_bool();
    look.color = record_color_name(text(type, keys::main_color), kDefaultTrainColor);
    return look;
}

// Hours, minutes and seconds of a departure; nothing when unreadable or past the last
// hour anyone lists.
std::optional<std::array<std::int64_t, 3>> departure_parts(const QString& time) {
    // At least hours and minutes are needed. A time with two numbers gets 0 seconds, so 7:05
    // becomes 7, 5, 0 and sorts level with 7:05:00.
    const std::optional<ColonNumbers> numbers = scan_colon_numbers(time);
    if (!numbers || numbers->count < 2 || numbers->parts[0] > MAX_TIME_HOUR)
        return std::nullopt;
    return std::array<std::int64_t, 3>{numbers->parts[0], numbers->parts[1], numbers->count > 2 ? numbers->parts[2] : 0};
}

}  // namespace

// Declared ahead of its definition because the collector below calls it, while the walk it rests
// on comes further down.
QString cached_destination_char(const TovraxProject& project, const QString& route_id, const QString& direction,
                                const QString& train_id, const QString& diagram_id, QHash<QString, QString>& cache);

namespace {

// Gathers the departures for one query. One collector serves all tables of a board, so its caches
// and its set of listed departures carry over from one add_table call to the next. It holds the
// project and the query by reference: both must outlive it, and the project must not change while
// it works, or the cached answers go stale.
class Collector {
public:
    Collector(const TovraxProject& project, const StationBoardQuery& query) : _project(project), _query(query) {
        // Turns the project's entry-to-station map round once for the shown station, so that
        // testing an entry id later is a set lookup.
        for (const auto& [entry_id, station] : *project.station_entry_to_station_id)
            if (station.as_string() == query.station_id)
                _entries_here.insert(entry_id);
    }

    // The trains of a route and direction in the diagram; only stops of the segment
    // (or without one) when a segment is given.
    void add_table(const QString& route_id, const ObjectRef& route, const QString& direction,
                   const QString* segment_id) {
        // Both tables are needed: the diagram's table says which trains run, while the route's own
        // table holds their stops, number and type under the same train ids. A train found in just
        // one of them is not listed.
        const ObjectRef table = object_or_null(object_or_null(route, keys::trains_by_diagram), _query.diagram_id);
        const ObjectRef d_trains = object_or_null(table, direction_key(direction));
        const ObjectRef masters = object_or_null(route, direction_key(direction));
        if (!d_trains || !masters)
            return;
        for (const auto& [train_id, value] : *d_trains) {
            if (is_placeholder(value.as_object()))
                continue;
            const ObjectRef master = masters->get(train_id).as_object();
            if (!master)
                continue;
            // The type is checked before the stops, so a train that is filtered out costs no walk
            // over its stops.
            const TypeLook type = _type(master);
            if (!_query.show_all_types && !type.in_service)
                continue;
            for (const Value& element : items(master, keys::stops)) {
                const ObjectRef stop = element.as_object();
                if (!stop)
                    continue;
                // A stop without a segment id passes for whichever segment is asked for. It can
                // therefore turn up again when the route has a second segment on the line; the set
                // of listed departures below catches that.
                if (segment_id) {
                    const QString stop_segment = text(stop, keys::segment_id);
                    if (!stop_segment.isEmpty() && stop_segment != *segment_id)
                        continue;
                }
                if (!_is_here(stop))
                    continue;
                // A stop with no departure time, such as one where the train ends, is no departure
                // and gets no place on the board.
                const QString departure = text(stop, keys::departure_time).trimmed();
                if (departure.isEmpty())
                    continue;
                // The time is part of the key: a train that leaves the station at 8:10 and again
                // at 9:40 is listed twice, while the same 8:10 met through a second segment is
                // dropped.
                const QString key = train_link_key(route_id, direction, train_id) + QChar(0x1f) + departure;
                if (_seen.contains(key))
                    continue;
                // Marked as seen before the time is parsed, so an unreadable time met again is
                // skipped without another parse.
                _seen.insert(key);
                const auto parts = departure_parts(departure);
                if (!parts)
                    continue;
                StationDeparture d;
                d.hour = (*parts)[0];
                d.minute = (*parts)[1];
                d.second = (*parts)[2];
                d.route_id = route_id;
                d.direction = direction;
                d.train_id = train_id;
                d.train_number = text(master, keys::train_number);
                d.color = type.color;
                d.mark = _mark(route_id, direction, train_id);
                out.push_back(std::move(d));
            }
        }
    }

    // In the order the tables were walked; sorting is left to the caller, which moves the list out
    // when all tables are added.
    std::vector<StationDeparture> out;

private:
    // stop_station(stop) == the shown station. Entry ids are shared texts, so the answer
    // for an entry is kept by the text's buffer: one pointer hash per stop.
    bool _is_here(const ObjectRef& stop) {
        const Value* entry = stop->find(keys::station_entry_id);
        const QString* entry_id = entry ? entry->string_ptr() : nullptr;
        if (entry_id && !entry_id->isEmpty()) {
            // The buffer address works as a key as long as the project holds the text unchanged.
            // Equal ids in separate buffers do no harm: each buffer gets an entry of its own with
            // the same answer.
            const void* buffer = entry_id->constData();
            auto it = _entry_answers.constFind(buffer);
            if (it == _entry_answers.constEnd()) {
                // Three answers are kept apart because an entry that leads to no station must not
                // count as elsewhere: such a stop is then judged by its own station id, as in
                // stop_station.
                const Answer answer = _entries_here.contains(*entry_id) ? Answer::Here
                                      : _project.station_id_for_entry(*entry_id).isEmpty() ? Answer::Unknown
                                                                                            : Answer::Elsewhere;
                it = _entry_answers.insert(buffer, answer);
            }
            if (*it != Answer::Unknown)
                return *it == Answer::Here;
        }
        return text(stop, keys::station_id) == _query.station_id;
    }

    // Once per type: a busy station lists a thousand trains of a handful of types.
    TypeLook _type(const ObjectRef& master) {
        // An empty type id is cached like any other, with the default look as its value.
        const QString type_id = text(master, keys::train_type_id);
        auto it = _types.constFind(type_id);
        if (it == _types.constEnd())
            it = _types.insert(type_id, type_look(_project, type_id));
        return *it;
    }

    // Once per train: a train listed at several times, or on several segments, has one
    // destination, and trains sharing a chain of subsequent trains share its end.
    QString _mark(const QString& route_id, const QString& direction, const QString& train_id) {
        // Passes the collector's cache, which fits because one collector works on one project and
        // one diagram.
        return cached_destination_char(_project, route_id, direction, train_id, _query.diagram_id, _marks);
    }

    const TovraxProject& _project;
    const StationBoardQuery& _query;
    enum class Answer : char { Here, Elsewhere, Unknown };
    // Station entry ids that stand for the shown station, filled by the constructor and not
    // changed afterwards.
    QSet<QString> _entries_here;
    QHash<const void*, Answer> _entry_answers;
    // Train key plus departure text of what was met so far, across all tables added.
    QSet<QString> _seen;
    // Destination marks by train key, filled also with trains that a walk merely passed through.
    QHash<QString, QString> _marks;
    QHash<QString, TypeLook> _types;
};

}  // namespace

// The same key identifies a train in the list of seen departures, in the followed trains and in
// the mark cache. The control character between the parts keeps ids apart that would run together:
// "a" and "bc" differ from "ab" and "c".
QString train_link_key(const QString& route_id, const QString& direction, const QString& train_id) {
    return route_id + QChar(0x1f) + direction + QChar(0x1f) + train_id;
}

// Goes by the line segments, not by the trains' stops, so a station the route passes counts even
// if no train stops there. A segment whose ends are not found on its line is passed over.
bool is_station_in_route(const TovraxProject& project, const QString& route_id, const QString& station_id) {
    const ObjectRef route = project.route(route_id);
    if (!route)
        return false;
    for (const Value& element : items(route, keys::line_segments)) {
        const ObjectRef segment = element.as_object();
        if (!segment)
            continue;
        const std::optional<Coverage> coverage = segment_coverage(project, segment);
        if (coverage && covers_station(project, segment, *coverage, station_id))
            return true;
    }
    return false;
}

// Looks through the line's whole station list, whether or not a route uses that part of the line.
bool is_station_in_line(const TovraxProject& project, const QString& line_id, const QString& station_id) {
    const ObjectRef line = object_or_null(project.lines, line_id);
    if (!line)
        return false;
    for (const Value& element : items(line, keys::station_list))
        if (text(element.as_object(), keys::station_id) == station_id)
            return true;
    return false;
}

namespace {

// The mark of a train. A result reached without meeting a train already followed does
// not depend on where the walk came from, so the cache keeps it for every later train
// whose walk passes this one; `hit` tells the caller whether the walk met a followed train.
QString destination_mark(const TovraxProject& project, const QString& route_id, const QString& direction,
                         const QString& train_id, const QString& diagram_id, QSet<QString>& visited,
                         QHash<QString, QString>* cache, bool& hit) {
    // Tries in turn the destination text of the diagram's entry, the mark of the first subsequent
    // train, and the station of the train's own last timed stop. The subsequent train is followed
    // by recursion, so a chain of trains ends in the mark of its last one unless one on the way
    // has a destination text.
    const QString key = train_link_key(route_id, direction, train_id);
    // A cached mark returns without setting hit: what is in the cache does not depend on the walk,
    // so the caller may cache its own result too.
    if (cache) {
        auto it = cache->constFind(key);
        if (it != cache->constEnd())
            return *it;
    }
    // Ends the walk when trains lead back to one another. Say A continues as B and B as A, neither
    // with a destination text: starting from A, B meets A again, gets an empty mark and falls back
    // to its own last stop, which becomes A's mark. Starting from B, it is A's last stop instead.
    if (visited.contains(key)) {
        hit = true;
        return {};
    }
    visited.insert(key);
    bool met = false;
    // Each return from here on has to go through this. It stores the mark if no followed train was
    // met below, and otherwise passes that on to the caller, so that no train further up the chain
    // caches a mark that depends on where the walk began.
    auto done = [&](const QString& mark) {
        if (cache && !met)
            cache->insert(key, mark);
        hit = hit || met;
        return mark;
    };
    const ObjectRef route = project.route(route_id);
    if (!route)
        return done({});
    const ObjectRef table = object_or_null(object_or_null(route, keys::trains_by_diagram), diagram_id);
    const ObjectRef d_train = object_or_null(object_or_null(table, direction_key(direction)), train_id);
    const ObjectRef master = object_or_null(object_or_null(route, direction_key(direction)), train_id);

    const QString destination = text(d_train, keys::destination);
    if (!destination.isEmpty())
        return done(first_code_point(destination));
    // Only the first subsequent train is followed; any further ones have no say in the mark.
    const Array& subsequent = items(d_train, keys::subsequent_trains);
    if (!subsequent.empty()) {
        const ObjectRef next = subsequent.front().as_object();
        const QString next_route = text(next, keys::route_id);
        const QString next_direction = text(next, keys::direction);
        const QString next_train = text(next, keys::train_id);
        // A link that lacks one of its three ids cannot name a train and is treated as if there
        // were none.
        if (!next_route.isEmpty() && !next_direction.isEmpty() && !next_train.isEmpty()) {
            // The next train is looked up in the same diagram. Its hit goes into met, which done
            // reads before it caches.
            const QString mark =
                destination_mark(project, next_route, next_direction, next_train, diagram_id, visited, cache, met);
            // An empty mark from the next train, be it unknown or already followed, leaves the
            // decision to this train's own stops.
            if (!mark.isEmpty())
                return done(mark);
        }
    }

    const Array& stops = items(master, keys::stops);
    if (stops.empty())
        return done({});
    ObjectRef terminal;
    // Walks from the end, because stops after the last one with a time are not served by the
    // train. With times at stops 1 to 6 of 9, the sixth is the terminal.
    for (auto it = stops.rbegin(); it != stops.rend(); ++it) {
        const ObjectRef stop = it->as_object();
        if (stop && (has_time(stop, keys::arrival_time) || has_time(stop, keys::departure_time))) {
            terminal = stop;
            break;
        }
    }
    // With no time at any stop, the last of the list has to do.
    if (!terminal)
        terminal = stops.back().as_object();
    if (!terminal)
        return done({});
    // The station's initial goes before its name, and of either just the first code point is
    // shown, so a mark stays one code point long.
    const ObjectRef station = project.station(stop_station(project, terminal));
    const QString initial = text(station, keys::station_initial);
    if (!initial.isEmpty())
        return done(first_code_point(initial));
    return done(first_code_point(text(station, keys::station_name)));
}

}  // namespace

// Works without a cache. A caller may hand in its own set of followed trains: those in it are not
// followed again, and the trains walked here are added to it. If the train asked for is already in
// the set, the mark is empty.
QString get_train_destination_char(const TovraxProject& project, const QString& route_id, const QString& direction,
                                   const QString& train_id, const QString& diagram_id, QSet<QString>* visited) {
    QSet<QString> own;
    bool hit = false;
    return destination_mark(project, route_id, direction, train_id, diagram_id, visited ? *visited : own, nullptr, hit);
}

// Starts with a fresh set of followed trains on each call while the cache lives on. The cache keys
// hold no diagram id, so one cache may serve one project and one diagram only, and must be dropped
// once the trains change.
QString cached_destination_char(const TovraxProject& project, const QString& route_id, const QString& direction,
                                const QString& train_id, const QString& diagram_id, QHash<QString, QString>& cache) {
    QSet<QString> visited;
    bool hit = false;
    return destination_mark(project, route_id, direction, train_id, diagram_id, visited, &cache, hit);
}

// An empty target or diagram gives an empty board, which is what the dialog gets when no route or
// line has the station.
std::vector<StationDeparture> collect_station_departures(const TovraxProject& project, const StationBoardQuery& query) {
    if (query.target_id.isEmpty() || query.diagram_id.isEmpty())
        return {};
    Collector collector(project, query);
    // In route mode the direction is taken as asked and no segment is given, so the stops of all
    // segments count.
    if (!query.line_mode) {
        if (const ObjectRef route = project.route(query.target_id))
            collector.add_table(query.target_id, route, query.direction, nullptr);
    } else {
        // In line mode the routes are searched for segments on the wanted line that reach the
        // station. A route with two such segments has its table walked once for each, since the
        // two may run opposite ways along the line. If one runs against the list, an outbound
        // query takes the inbound trains for it.
        for (const auto& [route_id, value] : *project.routes) {
            const ObjectRef route = value.as_object();
            if (!route)
                continue;
            for (const Value& element : items(route, keys::line_segments)) {
                const ObjectRef segment = element.as_object();
                if (!segment || text(segment, keys::line_id) != query.target_id)
                    continue;
                const std::optional<Coverage> coverage = segment_coverage(project, segment);
                if (!coverage || !covers_station(project, segment, *coverage, query.station_id))
                    continue;
                // "下り" lists the trains running in the line's station order.
                const QString direction = coverage->forward ? query.direction : other_direction(query.direction);
                // Limits the table to stops of this segment, so a departure at the same station on
                // another segment, perhaps of another line, is left out.
                const QString segment_id = text(segment, keys::segment_id);
                collector.add_table(route_id, route, direction, &segment_id);
            }
        }
    }
    std::vector<StationDeparture> out = std::move(collector.out);
    // Hours compare as numbers, so 25:04 comes after 23:50 and not near 1:00. Train numbers
    // compare as text, putting "10" before "9"; the stable sort leaves full ties in the order they
    // were collected.
    std::stable_sort(out.begin(), out.end(), [](const StationDeparture& a, const StationDeparture& b) {
        if (a.hour != b.hour)
            return a.hour < b.hour;
        if (a.minute != b.minute)
            return a.minute < b.minute;
        if (a.second != b.second)
            return a.second < b.second;
        return a.train_number < b.train_number;
    });
    return out;
}

namespace {

// Used for the board's text and for measuring it in the height estimate; the two have to agree for
// the estimate to hold.
constexpr int kBoardPixelSize = 18;
constexpr int kMarkPixelSize = 12;
constexpr int kHourWidth = 40;
constexpr qreal kCellPadding = 4;      // above and below every cell
constexpr qreal kDeparturesIndent = 8;  // left and right of the departures

QTextCharFormat board_text_format() {
    QTextCharFormat format;
    format.setFontFamilies({QStringLiteral("sans-serif")});
    // The character format has no setter of its own for pixel sizes, so the property is set
    // directly.
    format.setProperty(QTextFormat::FontPixelSize, kBoardPixelSize);
    return format;
}

// The click handler splits this at the slashes and expects exactly three parts in this order; a
// change here needs the same change there.
QString departure_target(const StationDeparture& d) {
    return encode_link_part(d.route_id) + QLatin1Char('/') + encode_link_part(d.direction) + QLatin1Char('/') +
           encode_link_part(d.train_id);
}

// Less than the board's height at a width: every hour row holds a line at least, and a
// line holds no more departures than fit at two of the narrowest digits each.
qreal board_height_at_least(const std::vector<StationDeparture>& departures, QFont font, qreal width) {
    // Leaves out what can only make the board taller: the hour column, the side padding, the
    // separators and the marks. So it may fall short of the real height but should not exceed it.
    if (departures.empty())
        return 0;
    font.setFamilies({QStringLiteral("sans-serif")});
    font.setPixelSize(kBoardPixelSize);
    const QFontMetricsF metrics(font);
    qreal digit = metrics.horizontalAdvance(QLatin1Char('0'));
    for (char c = '1'; c <= '9'; ++c)
        digit = std::min(digit, metrics.horizontalAdvance(QLatin1Char(c)));
    // With a width of 720 and a narrowest digit of 10, 36 departures fit a line. The inner bound
    // avoids a division by zero, the outer one keeps per_line usable as a divisor below.
    const qsizetype per_line = std::max<qsizetype>(1, static_cast<qsizetype>(width / std::max<qreal>(1, 2 * digit)));
    const qreal line = std::floor(metrics.height());
    qreal height = 0;
    std::size_t next = 0;
    // Walks the hours like the table does, including those without a departure, as each of them
    // gets a row too.
    for (std::int64_t hour = departures.front().hour; hour <= departures.back().hour; ++hour) {
        qsizetype in_hour = 0;
        for (; next < departures.size() && departures[next].hour == hour; ++next)
            ++in_hour;
        // Rounds the number of lines up: 40 departures at 36 a line give (40 + 35) / 36 = 2 lines.
        // An empty hour still takes one for its number.
        height += 2 * kCellPadding + line * static_cast<qreal>(std::max<qsizetype>(1, (in_hour + per_line - 1) / per_line));
    }
    return height;
}

}  // namespace

// Needs the departures sorted by time. The first and last give the range of hours, and a single
// index then runs through the list, each row taking the departures of its hour.
void fill_station_timetable(QTextDocument& document, const std::vector<StationDeparture>& departures,
                            const QString& even_hour_color) {
    if (!document.isEmpty())
        document.clear();
    // Nothing to undo in a board; the undo stack would only keep every board shown.
    document.setUndoRedoEnabled(false);
    QTextCursor cursor(&document);
    // Groups all insertions into one change of the document, so it is not laid out again for each
    // piece of text. Both ways out of the function have to end the block.
    cursor.beginEditBlock();
    const QTextCharFormat text = board_text_format();
    if (departures.empty()) {
        QTextBlockFormat block;
        block.setAlignment(Qt::AlignHCenter | Qt::AlignAbsolute);
        block.setLineHeight(250, QTextBlockFormat::MinimumHeight);
        QTextCharFormat note = text;
        note.setForeground(QColor(0x88, 0x88, 0x88));
        cursor.setBlockFormat(block);
        cursor.setBlockCharFormat(note);
        cursor.insertText(QStringLiteral("該当する列車はありません"), note);
        cursor.endEditBlock();
        return;
    }

    const std::int64_t first = departures.front().hour;
    const std::int64_t last = departures.back().hour;
    QTextTableFormat table_format;
    table_format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
    // The hour column keeps its fixed width and the departures take whatever is left.
    table_format.setColumnWidthConstraints(
        {QTextLength(QTextLength::FixedLength, kHourWidth), QTextLength(QTextLength::VariableLength, 0)});
    table_format.setBorder(0);
    table_format.setBorderCollapse(true);
    table_format.setCellSpacing(0);
    table_format.setCellPadding(0);
    table_format.setMargin(0);
    // One row per hour from first to last, both included: hours 5 to 24 make 20 rows, even if no
    // train leaves at 13.
    QTextTable* table = cursor.insertTable(static_cast<int>(last - first + 1), 2, table_format);

    QTextCharFormat hour_text = text;
    hour_text.setBackground(QColor(0x88, 0x88, 0x88));
    hour_text.setForeground(QColor(Qt::white));
    hour_text.setFontWeight(QFont::Bold);
    hour_text.setVerticalAlignment(QTextCharFormat::AlignTop);
    QTextTableCellFormat hour_cell;
    // The cell takes over the text's format, so that the grey fills the whole cell with its
    // padding and not just the space behind the digits.
    hour_cell.merge(hour_text);
    hour_cell.setTopPadding(kCellPadding);
    hour_cell.setBottomPadding(kCellPadding);
    QTextBlockFormat hour_block;
    hour_block.setAlignment(Qt::AlignHCenter);

    QTextCharFormat departures_text = text;
    departures_text.setVerticalAlignment(QTextCharFormat::AlignMiddle);
    QTextBlockFormat departures_block;
    departures_block.setAlignment(Qt::AlignLeft);
    const QColor odd_background(Qt::white);
    const QColor even_background(even_hour_color);
    // The separator is no part of either link; a word joiner keeps a minute and its mark
    // on one line, as the line may break only at the blank.
    const QString separator = QStringLiteral("\u00a0 ");
    // One format serves all departures; the loop below changes its colour, target and size for
    // each and leaves the rest as set here.
    QTextCharFormat link = departures_text;
    link.setFontUnderline(false);
    link.setFontOverline(false);
    link.setFontStrikeOut(false);
    link.setUnderlineStyle(QTextCharFormat::NoUnderline);
    link.setAnchor(true);

    // Not reset between rows: each row goes on where the one before it stopped.
    std::size_t next = 0;
    for (std::int64_t hour = first; hour <= last; ++hour) {
        const int row = static_cast<int>(hour - first);
        QTextTableCell cell = table->cellAt(row, 0);
        cell.setFormat(hour_cell);
        QTextCursor at = cell.firstCursorPosition();
        at.setBlockFormat(hour_block);
        at.insertText(QString::number(hour), hour_text);

        QTextCharFormat background = departures_text;
        // Rows alternate by the hour itself, not by the row number, so an hour has the same
        // background whichever hour the board starts with.
        background.setBackground(hour % 2 ? odd_background : even_background);
        QTextTableCellFormat departures_cell;
        departures_cell.merge(background);
        // Sets all four sides, so the wider left and right padding has to come after it.
        departures_cell.setPadding(kCellPadding);
        departures_cell.setLeftPadding(kDeparturesIndent);
        departures_cell.setRightPadding(kDeparturesIndent);
        cell = table->cellAt(row, 1);
        cell.setFormat(departures_cell);
        at = cell.firstCursorPosition();
        at.setBlockFormat(departures_block);
        for (bool first_in_row = true; next < departures.size() && departures[next].hour == hour; ++next) {
            const StationDeparture& d = departures[next];
            if (!first_in_row)
                at.insertText(separator, departures_text);
            first_in_row = false;
            link.setForeground(QColor(d.color));
            link.setAnchorHref(departure_target(d));
            // The mark of the departure before has left the smaller size in the shared format.
            link.setProperty(QTextFormat::FontPixelSize, kBoardPixelSize);
            // Padded to two digits, so minute 5 reads 05.
            QString minute = QStringLiteral("%1").arg(d.minute, 2, 10, QLatin1Char('0'));
            if (d.mark.isEmpty()) {
                at.insertText(minute, link);
                continue;
            }
            minute += QChar(0x2060);
            at.insertText(minute, link);
            link.setProperty(QTextFormat::FontPixelSize, kMarkPixelSize);
            // Carries the same target as the minute, so a click on either opens the train.
            at.insertText(d.mark, link);
        }
    }
    cursor.endEditBlock();
}

// ---- the dialog ----------------------------------------------------------------------------

StationTimetablePreviewDialog::StationTimetablePreviewDialog(QWidget* parent, TovraxProject& project_,
                                                             const QString& station_id_, const QString& diagram_id_,
                                                             const QString& initial_route_id,
                                                             const QString& initial_direction)
    : QDialog(parent), project(project_), station_id(station_id_), diagram_id(diagram_id_),
      _initial_route_id(initial_route_id) {
    // Without a diagram the first one in the project's order is taken. If the project has none,
    // the id stays empty and so does the board.
    if (diagram_id.isEmpty())
        diagram_id = project.diagrams_order->empty() ? QString() : project.diagrams_order->front().as_string();

    const ObjectRef station = project.station(station_id);
    const QString name = opt_text(station, keys::station_name).value_or(station_id);
    setWindowTitle(name + QStringLiteral("の時刻表"));
    setFixedSize(720, 720);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(5);
    // Record texts: never read as markup.
    label_kana = new QLabel(text(station, keys::station_name_kana), this);
    label_kana->setTextFormat(Qt::PlainText);
    label_kana->setAlignment(Qt::AlignCenter);
    label_kana->setStyleSheet(QStringLiteral("font-size: 14px; color: #555555;"));
    label_name = new QLabel(name, this);
    label_name->setTextFormat(Qt::PlainText);
    label_name->setAlignment(Qt::AlignCenter);
    label_name->setStyleSheet(QStringLiteral("font-size: 24px; font-weight: bold;"));
    layout->addWidget(label_kana);
    layout->addWidget(label_name);

    auto* mode_row = new QHBoxLayout();
    radio_route = new QRadioButton(QStringLiteral("運行系統"), this);
    radio_line = new QRadioButton(QStringLiteral("路線"), this);
    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    group->addButton(radio_route);
    group->addButton(radio_line);
    mode_row->addStretch(1);
    mode_row->addWidget(radio_route);
    mode_row->addSpacing(20);
    mode_row->addWidget(radio_line);
    mode_row->addStretch(1);
    layout->addLayout(mode_row);

    combo_target = new QComboBox(this);
    layout->addWidget(combo_target);
    layout->addSpacing(5);
    check_show_all = new QCheckBox(QStringLiteral("営業列車以外も表示"), this);
    layout->addWidget(check_show_all);
    layout->addStretch(1);

    tab_direction = new QTabBar(this);
    tab_direction->addTab(QStringLiteral("下り"));
    tab_direction->addTab(QStringLiteral("上り"));
    // Tab 0 stands for outbound and tab 1 for inbound, and _query reads the index back the same
    // way. Any initial direction other than inbound opens the outbound tab.
    tab_direction->setCurrentIndex(initial_direction == kInbound ? 1 : 0);
    layout->addWidget(tab_direction);

    text_browser = new QTextBrowser(this);
    text_browser->setFixedHeight(500);
    // A followed link would replace the board.
    text_browser->setOpenLinks(false);
    text_browser->setOpenExternalLinks(false);
    layout->addWidget(text_browser);

    // Mode and target.
    bool line_mode = false;
    // The initial route counts only if the station lies on it; otherwise it is dropped and a mode
    // is looked for. Line mode is chosen when no route has the station but some line does. If
    // neither has it, route mode stays with an empty target list.
    if (!(initial_route_id.isEmpty() ? false : is_station_in_route(project, initial_route_id, station_id))) {
        _initial_route_id.clear();
        bool on_route = false;
        for (const QString& id : project.routes_order->to_string_list())
            if (is_station_in_route(project, id, station_id)) {
                on_route = true;
                break;
            }
        if (!on_route)
            for (const QString& id : project.lines_order->to_string_list())
                if (is_station_in_line(project, id, station_id)) {
                    line_mode = true;
                    break;
                }
    }
    (line_mode ? radio_line : radio_route)->setChecked(true);
    // Has to follow the choice of the radio button, which it reads, and comes before the signals
    // are connected, so that opening the dialog draws the board once, at the end.
    _fill_targets();
    // Used for the first filling only; on a later return to route mode the first route of the list
    // is selected.
    _initial_route_id.clear();

    // One of the pair always flips, so one of them is enough to hear a change of mode.
    connect(radio_route, &QRadioButton::toggled, this, [this] {
        // The targets come first, as the query reads the selected one. Filling keeps the combo box
        // quiet, so the board is drawn once here and not a second time through its signal.
        _fill_targets();
        _update_preview();
    });
    connect(combo_target, &QComboBox::currentIndexChanged, this, [this] { _update_preview(); });
    connect(check_show_all, &QCheckBox::toggled, this, [this] { _update_preview(); });
    connect(tab_direction, &QTabBar::currentChanged, this, [this] { _update_preview(); });
    connect(text_browser, &QTextBrowser::anchorClicked, this, &StationTimetablePreviewDialog::_on_anchor_clicked);

    _update_preview();
}

void StationTimetablePreviewDialog::_fill_targets() {
    // Clearing, adding and selecting would each report a changed index and draw a board for a
    // half-filled list.
    const QSignalBlocker blocker(combo_target);
    combo_target->clear();
    const bool line_mode = radio_line->isChecked();
    if (line_mode) {
        for (const QString& id : project.lines_order->to_string_list()) {
            if (!is_station_in_line(project, id, station_id))
                continue;
            const ObjectRef line = object_or_null(project.lines, id);
            // The id goes along as item data, which is what the query reads; the shown name falls
            // back to the id when the line has none.
            combo_target->addItem(opt_text(line, keys::line_name).value_or(id), id);
        }
    } else {
        for (const QString& id : project.routes_order->to_string_list()) {
            if (!is_station_in_route(project, id, station_id))
                continue;
            combo_target->addItem(opt_text(project.route(id), keys::route_name).value_or(id), id);
        }
    }
    // With no targets the index is -1. The current data is then invalid and turns into an empty
    // target id, for which no departures are collected.
    int index = combo_target->count() > 0 ? 0 : -1;
    if (!line_mode && !_initial_route_id.isEmpty()) {
        // Searches by id, not by the shown name, since two routes may share a name.
        const int found = combo_target->findData(_initial_route_id);
        if (found >= 0)
            index = found;
    }
    combo_target->setCurrentIndex(index);
}

// Reads the whole state of the controls afresh, so there is no second copy of it to keep in step
// with them.
StationBoardQuery StationTimetablePreviewDialog::_query() const {
    StationBoardQuery query;
    query.station_id = station_id;
    query.diagram_id = diagram_id;
    query.line_mode = radio_line->isChecked();
    query.target_id = combo_target->currentData().toString();
    query.direction = tab_direction->currentIndex() == 1 ? kInbound : kOutbound;
    query.show_all_types = check_show_all->isChecked();
    return query;
}

std::vector<StationDeparture> StationTimetablePreviewDialog::_collect_trains() const {
    return collect_station_departures(project, _query());
}

// Collects, decides on the scroll bar and then draws, in that order: the bar takes width from the
// board, so its policy has to be settled before the text is laid out.
void StationTimetablePreviewDialog::_update_preview() {
    const ObjectRef diagram = project.diagram(diagram_id);
    const QString even = record_color_name(text(diagram, keys::background_color), QStringLiteral("#cccccc"));
    const std::vector<StationDeparture> departures = _collect_trains();
    // A board sure to be taller than the browser has its scroll bar from the start: else
    // it is laid out at the whole width first and once more when the bar appears. The
    // browser is never wider than the dialog (before the first show it has no width yet).
    const bool overflows =
        board_height_at_least(departures, text_browser->document()->defaultFont(), width()) > text_browser->height();
    // The estimate is a lower bound, so a board judged to fit may still overflow; the bar then
    // appears as needed.
    text_browser->setVerticalScrollBarPolicy(overflows ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
    {
        // One new board is one change of the browser's text, not an emptying and a filling.
        const QSignalBlocker quiet(text_browser);
        text_browser->clear();
    }
    // The block above has ended by now, so this change of the text is signalled again.
    fill_station_timetable(*text_browser->document(), departures, even);
    // The cursor stays at the top, where the board shows from.
    text_browser->moveCursor(QTextCursor::Start);
}

void StationTimetablePreviewDialog::_on_anchor_clicked(const QUrl& url) {
    // Split while still encoded and decoded part by part afterwards, so that a character escaped
    // inside an id is not taken for a separator.
    const QStringList parts = url.toString(QUrl::FullyEncoded).split(QLatin1Char('/'));
    // A link that does not have the three parts written by departure_target names no train and is
    // ignored.
    if (parts.size() != 3)
        return;
    TrainDetailPreviewDialog dialog(this, project, decode_link_part(parts[0]), decode_link_part(parts[1]),
                                    decode_link_part(parts[2]));
    dialog.exec();
}

}  // namespace tovrax
