// generate OUT: a deterministic large project that looks like a real railway's file.
//
// Each route runs along its own line from a hub station shared by all lines; the line is
// split into two segments at a turn-back station. Trains of five types run the whole
// route or turn back there, and every diagram's trains are chained into vehicle
// operations (with coupled extra formations in the morning) and subsequent-train links.
// The same options always give the same bytes.

#include "bench.h"

#include "core/project.h"
#include "core/record.h"

#include <QFileInfo>
#include <QSet>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <map>
#include <queue>
#include <string>

namespace tovrax::bench {

namespace {

// QStringLiteral lays the string data out at compile time, so the many keys need no conversion at
// run time. It takes string literals only.
#define KEY(s) QStringLiteral(s)

// Trains count per route and direction, so the defaults make 4 x 2 x 1500 = 12,000 master trains.
// The ranges are checked while run_generate reads the arguments, not here; the generator counts on
// at least one diagram and a time step above zero.
struct Options {
    int routes = 4;
    int trains = 1500;  // per route and direction
    int stations = 40;  // per route, hub included
    int diagrams = 2;
    // Working timetables count in steps of 15 seconds; 1 gives every second (the worst
    // case for sharing equal time texts).
    int time_step = 15;
};

// splitmix64: tiny, fast and the same on every platform and standard library.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    // Unsigned arithmetic wraps by definition, so the overflows are part of the result and equal
    // everywhere. Each call moves the state on, so adding, dropping or reordering a single draw
    // anywhere changes every later id and time of the generated file.
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // Gives 0 to bound - 1. The bound must be positive: zero would divide by zero, and a negative
    // one would turn into a huge unsigned number.
    int below(int bound) { return static_cast<int>(next() % static_cast<std::uint64_t>(bound)); }
    // Both ends are included: between(90, 210) is 90 plus a draw below 121.
    int between(int lo, int hi) { return lo + below(hi - lo + 1); }
    bool percent(int p) { return below(100) < p; }

private:
    std::uint64_t state_;
};

// Takes one draw per character from 26 + 26 + 10 = 62 characters. It does not look for duplicates;
// callers that need unique ids in a table draw again themselves.
QString random_id(Rng& rng, int length) {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString id(length, Qt::Uninitialized);
    for (int i = 0; i < length; ++i)
        id[i] = QLatin1Char(kChars[rng.below(62)]);
    return id;
}

// Times as the files hold them; cached so that equal times share one text buffer.
const QString& time_text(int seconds) {
    // One slot per second up to 99:59:59, with a null string for a time not made yet. The vector
    // never changes its size, so the references handed out stay valid.
    static std::vector<QString> cache(100 * 3600);
    // Keeps the index inside the cache and the hours at two digits: negative times become
    // 00:00:00, and times from 100 hours on become 99:59:59. Hours run on past midnight, so 91,800
    // seconds give 25:30:00.
    seconds = std::clamp(seconds, 0, 100 * 3600 - 1);
    QString& t = cache[static_cast<std::size_t>(seconds)];
    if (t.isNull()) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
        t = QString::fromLatin1(buf);
    }
    return t;
}

// Cuts down to the full minute: 3,659 gives 01:00:00. Callers that want to round up add 59 first,
// so 3,601 + 59 = 3,660 gives 01:01:00.
QString minute_time(int seconds) { return time_text(seconds / 60 * 60); }

// One part of a station name in three spellings. A first and a second part are joined in each
// spelling to make the name, the reading and the id, so the three must belong together. The tables
// hold 24 x 20 = 480 pairs.
struct NamePart {
    const char* kanji;
    const char* kana;
    const char* romaji;
};

constexpr NamePart kFirstParts[] = {
    {"東", "ひがし", "higashi"}, {"西", "にし", "nishi"},   {"南", "みなみ", "minami"}, {"北", "きた", "kita"},
    {"新", "しん", "shin"},      {"上", "かみ", "kami"},    {"下", "しも", "shimo"},    {"中", "なか", "naka"},
    {"大", "おお", "oo"},        {"小", "こ", "ko"},        {"本", "もと", "moto"},     {"若", "わか", "waka"},
    {"桜", "さくら", "sakura"},  {"青", "あお", "ao"},      {"白", "しら", "shira"},    {"黒", "くろ", "kuro"},
    {"高", "たか", "taka"},      {"長", "なが", "naga"},    {"松", "まつ", "matsu"},    {"梅", "うめ", "ume"},
    {"竹", "たけ", "take"},      {"石", "いし", "ishi"},    {"金", "かな", "kana"},     {"森", "もり", "mori"},
};

constexpr NamePart kSecondParts[] = {
    {"川", "かわ", "kawa"}, {"田", "た", "ta"},       {"山", "やま", "yama"},    {"野", "の", "no"},
    {"原", "はら", "hara"}, {"沢", "さわ", "sawa"},   {"浜", "はま", "hama"},    {"岡", "おか", "oka"},
    {"宮", "みや", "miya"}, {"崎", "さき", "saki"},   {"橋", "はし", "hashi"},   {"谷", "や", "ya"},
    {"台", "だい", "dai"},  {"町", "まち", "machi"},  {"島", "しま", "shima"},   {"井", "い", "i"},
    {"坂", "さか", "saka"}, {"見", "み", "mi"},       {"園", "えん", "en"},      {"口", "ぐち", "guchi"},
};

// Indexed modulo the table size by line and by operation group, so the eleventh line takes the
// first colour again.
constexpr const char* kLineColors[] = {"#e60012", "#0079c2", "#00a040", "#f39700", "#9b7cb6", "#00a7db",
                                       "#d7c447", "#e85298", "#6cbb5a", "#b6007a"};

// Tracks are numbered from 1 to track_count; outbound trains use track 1 and inbound trains the
// highest. A station is never both major and a signal station, and a signal station gets no
// station number.
struct Station {
    QString id;
    QString name;
    QString kana;
    bool major = false;
    bool signal = false;
    int track_count = 2;
};

struct Entry {
    QString entry_id;
    int station = 0;  // index into the station table
    // Seconds from the hub, added up along the line. The time between two stations is the
    // difference of their values, so these must not fall from one entry to the next.
    int running_time = 0;
};

// The source of both a line record and the route record that runs along it. Position 0 is the hub.
// Segment 0 covers the positions up to turn_back and segment 1 those from turn_back on, and
// turn_back is never an end of the line, so each segment has at least two stations.
struct Line {
    QString id;
    QString name;
    QString symbol;
    std::vector<Entry> entries;
    int turn_back = 0;  // position of the turn-back station; the segments meet there
    QString segment_ids[2];
    QString route_id;
    QString route_name;
};

// The values index kTrainTypes and train_type_ids_, so a new type needs its table row at the same
// place. TypeCount is the size of those arrays, not a type.
enum TrainType { Local, Rapid, Express, Limited, Deadhead, TypeCount };

struct TrainTypeInfo {
    const char* name;
    const char* short_name;
    const char* nickname;  // nullptr: none
    bool in_service;
    const char* main_color;
    const char* background_color;
    const char* line_weight;
    const char* line_style;
    int speed_percent;  // running time relative to the standard running time
};

constexpr TrainTypeInfo kTrainTypes[TypeCount] = {
    {"普通", "普通", nullptr, true, "#222222", "#ffffff", "normal", "solid", 100},
    {"快速", "快速", nullptr, true, "#e05a00", "#fff4e8", "normal", "solid", 92},
    {"急行", "急行", nullptr, true, "#d0002a", "#ffecee", "bold", "solid", 88},
    {"特急", "特急", "あおば", true, "#0044cc", "#eaf0ff", "bold", "solid", 85},
    {"回送", "回送", nullptr, false, "#777777", "#f2f2f2", "thin", "dashed", 95},
};

// Out of 20 trains, 2 are Limited, 2 Express, 4 Rapid, 1 Deadhead and 11 Local. Only the index
// decides, so every route and direction has the same mix. Limited falls on multiples of ten, which
// the numbering of named trains in master_train relies on.
TrainType type_for_index(int i) {
    switch (i % 20) {
    case 0:
    case 10:
        return Limited;
    case 5:
    case 15:
        return Express;
    case 2:
    case 7:
    case 12:
    case 17:
        return Rapid;
    case 19:
        return Deadhead;
    default:
        return Local;
    }
}

// Working data of a train beside its file record. route_record sets the id, index, type, ends and
// departure; master_train then adds the arrival and the two tracks, which the vehicle and
// operation steps read. The index counts per direction, so an outbound and an inbound train share
// each one.
struct Train {
    QString id;
    bool outbound = true;
    int index = 0;
    TrainType type = Local;
    int origin = 0;       // route position of the first stop
    int destination = 0;  // route position of the last stop
    int departure = 0;    // seconds
    int arrival = 0;
    QString first_track;
    QString last_track;
};

// A formation's day: the trains it runs in order.
struct Vehicle {
    std::vector<int> trains;  // indices into the route's train table
};

// Builds the whole project as records. build() fills the members in a fixed order and later steps
// read them: stations and lines first, then the ids of types and diagrams, then the routes, which
// also add to the operations of the diagrams. All steps draw from the one rng_, so their order
// shapes the output. The tables are appended to and never cleared, so one object serves for one
// build().
class Generator {
public:
    explicit Generator(const Options& options) : opt_(options), rng_(0x7f4a7c15u + 2026) {}

    ObjectRef build();

private:
    void make_stations_and_lines();
    ObjectRef line_record(const Line& line) const;
    ObjectRef station_record(const Station& station);
    ObjectRef train_type_record(int type);
    ObjectRef route_record(int r);
    ObjectRef stop_record(const Line& line, int pos, int segment, const QString& track, const QString& arrival,
                          const QString& departure, int stop_type) const;
    ObjectRef master_train(const Line& line, Train& train);
    bool runs_in_diagram(int diagram, int index) const;
    std::vector<Vehicle> assign_vehicles(int r, int diagram) const;
    QString track_for(const Line& line, int pos, bool outbound) const;
    // Seconds rounded to the time step, at least one step.
    int step_of(int seconds) const {
        // Rounds to the nearest step for inputs from zero up. With a step of 15, 100 becomes 107 /
        // 15 * 15 = 105, while 3 would become 0 and is lifted to 15, so a run or a dwell always
        // takes some time.
        const int step = opt_.time_step;
        return std::max(step, (seconds + step / 2) / step * step);
    }

    Options opt_;
    Rng rng_;
    // Shared by all lines. Entries keep an index into it instead of a pointer, because the vector
    // grows while the lines are made.
    std::vector<Station> stations_;
    std::vector<Line> lines_;
    // The position in a route's table is the number by which vehicles, operations and follow-on
    // links name a train, so the tables must keep their order once filled.
    std::vector<std::vector<Train>> trains_;  // per route, outbound then inbound
    QString train_type_ids_[TypeCount];
    QStringList diagram_ids_;
    // All routes write to the same map of a diagram, so operation ids have to be unique across
    // routes.
    std::vector<ObjectRef> diagram_operations_;        // per diagram: operation id -> record
    std::vector<ArrayRef> diagram_operation_groups_;  // per diagram
};

void Generator::make_stations_and_lines() {
    QSet<QString> used_ids;
    // Stores a station and returns its index. The id is noted before the move, which may leave s
    // empty.
    auto add_station = [&](Station s) {
        used_ids.insert(s.id);
        stations_.push_back(std::move(s));
        return static_cast<int>(stations_.size()) - 1;
    };
    Station hub;
    hub.id = KEY("chuou");
    hub.name = QString::fromUtf8("中央");
    hub.kana = QString::fromUtf8("ちゅうおう");
    hub.major = true;
    hub.track_count = 6;
    // The hub is added once, and position 0 of every line points to this one station.
    const int hub_index = add_station(hub);

    constexpr int kFirst = static_cast<int>(std::size(kFirstParts));
    constexpr int kSecond = static_cast<int>(std::size(kSecondParts));
    auto new_station_name = [&](Station& s) {
        // Draws pairs until an id is free. Attempts 0 to 40 use the bare pair; from attempt 41 a
        // number is added, starting at 2, as in higashikawa_2. The number grows with each attempt,
        // so the loop ends even when all 480 pairs are used up.
        for (int attempt = 0;; ++attempt) {
            const NamePart& a = kFirstParts[rng_.below(kFirst)];
            const NamePart& b = kSecondParts[rng_.below(kSecond)];
            QString id = QString::fromLatin1(a.romaji) + QString::fromLatin1(b.romaji);
            QString name = QString::fromUtf8(a.kanji) + QString::fromUtf8(b.kanji);
            QString kana = QString::fromUtf8(a.kana) + QString::fromUtf8(b.kana);
            if (attempt > 40) {
                // Every pair is taken: number the name as real railways do (第二...).
                const int n = attempt - 39;
                id += QStringLiteral("_%1").arg(n);
                name += QString::number(n);
            }
            if (!used_ids.contains(id)) {
                s.id = id;
                s.name = name;
                s.kana = kana;
                return;
            }
        }
    };

    // With fewer than three stations there would be no place for a turn-back station between the
    // ends, and the clamp below would get an upper limit under its lower one.
    const int per_line = std::max(opt_.stations, 3);
    for (int r = 0; r < opt_.routes; ++r) {
        Line line;
        // The first 26 lines get A to Z, then Z26, Z27 and so on, so symbols stay unique, and with
        // them the route ids made from their lower-case form.
        line.symbol = r < 26 ? QString(QLatin1Char(static_cast<char>('A' + r))) : QStringLiteral("Z%1").arg(r);
        // Three fifths of the way out, but never an end of the line: 40 stations give position 24,
        // and 3 stations give position 1.
        line.turn_back = std::clamp(per_line * 3 / 5, 1, per_line - 2);
        int running = 0;
        for (int pos = 0; pos < per_line; ++pos) {
            Entry e;
            e.entry_id = random_id(rng_, 12);
            if (pos == 0) {
                e.station = hub_index;
            } else {
                Station s;
                new_station_name(s);
                // With 40 stations, positions 8, 16, 24, 32 and 39 are major. Positions 6, 19 and
                // 32 match the signal station pattern, but 32 is major already and stays so. The
                // turn-back station is always major, so master_train has an arrival time to write
                // there.
                s.major = pos % 8 == 0 || pos == line.turn_back || pos == per_line - 1;
                s.signal = !s.major && pos % 13 == 6;
                s.track_count = s.major ? 4 : 2;
                e.station = add_station(std::move(s));
                running += rng_.between(90, 210);
            }
            e.running_time = running;
            line.entries.push_back(e);
        }
        // The reference holds because no station is added before the next round of the loop.
        // Station ids are unique, so the line id made from the terminal's id is too.
        const Station& terminal = stations_[static_cast<std::size_t>(line.entries.back().station)];
        line.id = terminal.id + KEY("_line");
        line.name = terminal.name + QString::fromUtf8("線");
        line.route_id = QStringLiteral("route_%1").arg(line.symbol.toLower());
        line.route_name = QString::fromUtf8("中央・") + terminal.name + QString::fromUtf8("方面");
        line.segment_ids[0] = random_id(rng_, 12);
        line.segment_ids[1] = random_id(rng_, 12);
        lines_.push_back(std::move(line));
    }
}

ObjectRef Generator::line_record(const Line& line) const {
    ArrayRef entries = make_array();
    for (std::size_t pos = 0; pos < line.entries.size(); ++pos) {
        const Entry& e = line.entries[pos];
        const Station& s = stations_[static_cast<std::size_t>(e.station)];
        // Numbers follow the position, padded to two digits: the hub of line A is A01 and position
        // 9 is A10. A signal station gets null but still uses up its place, so position 6 leaves
        // A07 out.
        Value number = s.signal ? Value() : Value(line.symbol + QStringLiteral("%1").arg(pos + 1, 2, 10, QLatin1Char('0')));
        entries->push_back(make_object({
            {KEY("station_entry_id"), e.entry_id},
            {KEY("station_id"), s.id},
            {KEY("station_number"), number},
            {KEY("inbound_main_track"), QString::number(s.track_count)},
            {KEY("outbound_main_track"), KEY("1")},
            {KEY("absolute_standard_running_time"), e.running_time},
        }));
    }
    // The index comes from the address, so line must be an element of lines_ itself; a copy would
    // give a meaningless index.
    const std::size_t idx = static_cast<std::size_t>(&line - lines_.data());
    return make_object({
        {KEY("line_id"), line.id},
        {KEY("line_name"), line.name},
        {KEY("line_color"), kLineColors[idx % std::size(kLineColors)]},
        {KEY("line_symbol"), line.symbol},
        {KEY("inbound_direction_is_forward_direction"), idx % 2 == 0},
        {KEY("station_list"), entries},
    });
}

// Track ids are the plain numbers 1 to track_count, the same texts that track_for and the stops
// use. One random draw per station decides on the initial, so the order of the stations counts
// here too.
ObjectRef Generator::station_record(const Station& s) {
    ArrayRef tracks = make_array();
    for (int t = 1; t <= s.track_count; ++t) {
        const QString n = QString::number(t);
        tracks->push_back(make_object({
            {KEY("track_id"), n},
            {KEY("track_name"), n + QString::fromUtf8("番線")},
            {KEY("track_short_name"), n},
        }));
    }
    // Most users leave the initial to the name's first character; some type one.
    Value initial = rng_.percent(30) ? Value(s.name.left(1)) : Value();
    return make_object({
        {KEY("station_id"), s.id},
        {KEY("station_name"), s.name},
        {KEY("station_name_kana"), s.kana},
        {KEY("station_initial"), initial},
        {KEY("is_major_station"), s.major},
        {KEY("is_signal_station"), s.signal},
        {KEY("show_arrival_time"), s.major},
        {KEY("show_track_name"), s.major},
        {KEY("tracks"), tracks},
    });
}

ObjectRef Generator::train_type_record(int type) {
    const TrainTypeInfo& t = kTrainTypes[type];
    // The id is kept as well as written, because every master train refers to its type by it; all
    // types must therefore be made before the first route.
    train_type_ids_[type] = random_id(rng_, 12);
    return make_object({
        {KEY("train_type_id"), train_type_ids_[type]},
        {KEY("train_type_name"), QString::fromUtf8(t.name)},
        {KEY("train_type_short_name"), QString::fromUtf8(t.short_name)},
        {KEY("train_name"), t.nickname ? Value(QString::fromUtf8(t.nickname)) : Value()},
        {KEY("is_in_service"), t.in_service},
        {KEY("main_color"), t.main_color},
        {KEY("background_color"), t.background_color},
        {KEY("line_weight"), t.line_weight},
        {KEY("line_style"), t.line_style},
    });
}

// Outbound trains use track 1 and inbound trains the highest, which are also the main tracks that
// line_record writes for the station.
QString Generator::track_for(const Line& line, int pos, bool outbound) const {
    const Station& s = stations_[static_cast<std::size_t>(line.entries[static_cast<std::size_t>(pos)].station)];
    return outbound ? KEY("1") : QString::number(s.track_count);
}

// A null string, which callers pass as {}, is written as a null value, meaning there is no such
// time at this stop. The segment is 0 or 1 and picks the segment id of the line.
ObjectRef Generator::stop_record(const Line& line, int pos, int segment, const QString& track, const QString& arrival,
                                 const QString& departure, int stop_type) const {
    const Entry& e = line.entries[static_cast<std::size_t>(pos)];
    return make_object({
        {KEY("segment_id"), line.segment_ids[segment]},
        {KEY("station_entry_id"), e.entry_id},
        {KEY("track_id"), track},
        {KEY("arrival_time"), arrival.isNull() ? Value() : Value(arrival)},
        {KEY("departure_time"), departure.isNull() ? Value() : Value(departure)},
        {KEY("stop_type"), stop_type},
    });
}

// Walks the route from origin to destination, upwards for outbound and downwards for inbound
// trains, with t as the running clock, and writes a record for every position, passed stations
// included. Besides returning the record it fills in the train's arrival and its first and last
// track, so it has to run before vehicles are assigned.
ObjectRef Generator::master_train(const Line& line, Train& train) {
    const TrainTypeInfo& info = kTrainTypes[train.type];
    ArrayRef stops = make_array();
    const int step = train.outbound ? 1 : -1;
    int t = train.departure;
    int prev = train.origin;
    for (int pos = train.origin;; pos += step) {
        const Entry& e = line.entries[static_cast<std::size_t>(pos)];
        const Station& s = stations_[static_cast<std::size_t>(e.station)];
        if (pos != prev) {
            // The running times fall on the way inbound, hence abs(). Example: 150 seconds for a
            // Rapid train at 92 percent are 138, which a step of 15 rounds to 135.
            const int run = std::abs(e.running_time - line.entries[static_cast<std::size_t>(prev)].running_time) *
                            info.speed_percent / 100;
            t += step_of(run);
        }
        prev = pos;
        const bool first = pos == train.origin;
        const bool last = pos == train.destination;
        bool stops_here = first || last;
        // Signal stations are left out here, so trains do not call at them as at other stations. A
        // Deadhead train matches no case and stops only at its two ends.
        if (!stops_here && !s.signal) {
            switch (train.type) {
            case Local:
                stops_here = true;
                break;
            case Rapid:
                stops_here = s.major || pos % 3 == 0;
                break;
            case Express:
                stops_here = s.major || pos % 5 == 0;
                break;
            case Limited:
                stops_here = s.major;
                break;
            default:
                break;
            }
        }
        // Starts with the direction's main track. Locals with an odd index that stop at a major
        // station move one track inwards: at four tracks that is 2 outbound and 3 inbound.
        QString track = track_for(line, pos, train.outbound);
        // Locals wait on the side track at major stations for the faster trains.
        if (stops_here && s.major && s.track_count > 2 && train.type == Local && train.index % 2 == 1)
            track = QString::number(train.outbound ? 2 : s.track_count - 1);
        // The turn-back station ends the segment a train arrives by and starts the one it
        // leaves by; the grid keeps only the arrival at an end and the departure at a start,
        // so a stop there is written on the segment whose row holds its time.
        const int segment_in = pos < line.turn_back ? 0 : pos > line.turn_back ? 1 : (train.outbound ? 0 : 1);
        // Away from the turn-back station both values are equal. At it, an outbound train arrives
        // on segment 0 and leaves on segment 1, and an inbound train the other way round.
        const int segment_out = pos < line.turn_back ? 0 : pos > line.turn_back ? 1 : (train.outbound ? 1 : 0);
        // A first stop has only a departure and a last stop only an arrival. Origin and
        // destination always differ, so the two cases never meet in one stop, and the last one
        // ends the loop.
        if (first) {
            train.first_track = track;
            stops->push_back(stop_record(line, pos, segment_out, track, {}, time_text(t), 1));
        } else if (last) {
            train.last_track = track;
            stops->push_back(stop_record(line, pos, segment_in, track, time_text(t), {}, 1));
            break;
        } else if (stops_here) {
            // With a step of 15 the dwell is 60 seconds at major stations and 15 elsewhere, as 20
            // is rounded. Only major stations get an arrival time; other stops hold the departure
            // alone.
            const int dwell = step_of(s.major ? 60 : 20);
            const QString arrival = s.major ? time_text(t) : QString();
            // A train running through the turn-back station gets two stops for it: the arrival on
            // the segment it finishes and the departure on the one it begins. Arriving at
            // 08:00:00, it has 08:00:00 on the first and 08:01:00 on the second.
            if (segment_in != segment_out && !arrival.isNull()) {
                stops->push_back(stop_record(line, pos, segment_in, track, arrival, {}, 1));
                stops->push_back(stop_record(line, pos, segment_out, track, {}, time_text(t + dwell), 1));
            } else {
                stops->push_back(stop_record(line, pos, segment_out, track, arrival, time_text(t + dwell), 1));
            }
            t += dwell;
        } else {
            // Operational stops at signal stations now and then: passing loops.
            const int stop_type = s.signal && train.type == Local && train.index % 4 == 0 ? -1 : 0;
            // The passing time is written as the departure, and the clock does not move on,
            // neither for 0 nor for -1.
            stops->push_back(stop_record(line, pos, segment_out, track, {}, time_text(t), stop_type));
        }
    }
    train.arrival = t;

    // Outbound trains get odd numbers and inbound trains even ones: index 0 gives 1 and 2, index 1
    // gives 3 and 4. No number repeats within a route.
    const int number = 2 * train.index + (train.outbound ? 1 : 2);
    QString train_number = QString::number(number) + (train.type == Limited ? KEY("D") : KEY("M"));
    if (train.type == Deadhead)
        train_number.prepend(QString::fromUtf8("回"));
    // Limited trains have the indices 0, 10, 20, so they are numbered 1, 2, 3 in each direction.
    Value named = train.type == Limited ? Value(train.index / 10 + 1) : Value();
    QString note;
    if (train.type == Local && train.index % 37 == 3)
        note = QString::fromUtf8("途中駅で特急の待ち合わせ");
    else if (train.index % 53 == 7)
        note = QString::fromUtf8("ワンマン運転");
    return make_object({
        {KEY("train_number"), train_number},
        {KEY("train_type_id"), train_type_ids_[train.type]},
        {KEY("named_train_number"), named},
        {KEY("note"), note},
        {KEY("stops"), stops},
    });
}

bool Generator::runs_in_diagram(int diagram, int index) const {
    // With several diagrams, every train runs in at least one: diagram 0 leaves out the indices
    // ending in 9, and each other diagram has all of those. In diagram 1, index 2 runs, index 1
    // does not, and index 19 does although 19 % 3 is 1, because it ends in 9.
    if (opt_.diagrams == 1)
        return true;
    if (diagram == 0)
        return index % 10 != 9;
    return index % 10 == 9 || index % 3 != diagram % 3;
}

// Greedy turn-round: each train takes the formation that became free at its first
// station earliest, after at least eight minutes; a new formation leaves the depot
// when none is free.
std::vector<Vehicle> Generator::assign_vehicles(int r, int diagram) const {
    const std::vector<Train>& trains = trains_[static_cast<std::size_t>(r)];
    std::vector<int> order;
    for (int i = 0; i < static_cast<int>(trains.size()); ++i)
        if (runs_in_diagram(diagram, trains[static_cast<std::size_t>(i)].index))
            order.push_back(i);
    // The greedy choice below needs the trains in order of departure. The stable sort keeps equal
    // departures in table order, so the result does not depend on the library's sort.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return trains[static_cast<std::size_t>(a)].departure < trains[static_cast<std::size_t>(b)].departure;
    });
    using Ready = std::pair<int, int>;  // ready time, vehicle
    // One queue per route position of the formations waiting there. std::greater puts the earliest
    // ready time on top, and the lower vehicle number among equals.
    std::map<int, std::priority_queue<Ready, std::vector<Ready>, std::greater<Ready>>> free_at;
    std::vector<Vehicle> vehicles;
    for (int i : order) {
        const Train& t = trains[static_cast<std::size_t>(i)];
        auto& pool = free_at[t.origin];
        int v;
        // Only the top needs a look: if the earliest formation is not ready, none is. A formation
        // that arrived at 08:00 is ready at 08:08, so a train leaving at 08:07 opens a new one.
        if (!pool.empty() && pool.top().first <= t.departure) {
            v = pool.top().second;
            pool.pop();
        } else {
            v = static_cast<int>(vehicles.size());
            vehicles.emplace_back();
        }
        vehicles[static_cast<std::size_t>(v)].trains.push_back(i);
        // A formation is taken out when it gets a train and put back at that train's destination,
        // so it waits in one queue at most and its trains form an unbroken chain.
        free_at[t.destination].push({t.arrival + 8 * 60, v});
    }
    return vehicles;
}

// Makes the master trains of a route, then for each diagram its operations and its two train
// tables. Beyond the record it returns, it adds to trains_, to the operations of each diagram and
// to their operation groups, so it must run once per route.
ObjectRef Generator::route_record(int r) {
    const Line& line = lines_[static_cast<std::size_t>(r)];
    const int last = static_cast<int>(line.entries.size()) - 1;
    std::vector<Train>& trains = trains_[static_cast<std::size_t>(r)];

    // Master trains: outbound first, then inbound, spread over 04:30 to 25:30.
    ObjectRef masters[2] = {make_object(), make_object()};  // outbound, inbound
    // Shared by both directions, so a train id is unique within the whole route.
    QSet<QString> used;
    const int span = 21 * 3600;
    for (int dir = 0; dir < 2; ++dir) {
        for (int i = 0; i < opt_.trains; ++i) {
            Train t;
            do
                t.id = random_id(rng_, 16);
            while (used.contains(t.id));
            used.insert(t.id);
            t.outbound = dir == 0;
            t.index = i;
            t.type = type_for_index(i);
            // Three in ten turn back at the middle station; the limited express runs through.
            const int pattern = t.type == Limited ? 0 : i % 10;
            // Patterns 3 and 8 run between the hub and the turn-back station, pattern 6 between
            // there and the outer terminal. from and to are given as seen outbound and swapped for
            // inbound trains just below.
            int from = 0, to = last;
            if (pattern == 3 || pattern == 8)
                to = line.turn_back;
            else if (pattern == 6)
                from = line.turn_back;
            t.origin = t.outbound ? from : to;
            t.destination = t.outbound ? to : from;
            const int slot = span / std::max(opt_.trains, 1);
            // With 1,500 trains a slot is 75,600 / 1,500 = 50 seconds and each train is moved by 0
            // to 24 seconds. Outbound index 10 starts from 04:38:20 and leaves between 04:38:15
            // and 04:38:45 after rounding. Inbound trains are ten minutes later. The max() keeps
            // the bound of the draw above zero when slots shrink to a second or none.
            t.departure = step_of(4 * 3600 + 30 * 60 + (dir == 0 ? 0 : 600) + i * slot + rng_.below(std::max(slot / 2, 1)));
            // Runs before t is moved into the table, since it completes t as well as making the
            // record.
            ObjectRef master = master_train(line, t);
            masters[dir]->append_unchecked(t.id, master);
            trains.push_back(std::move(t));
        }
    }

    ObjectRef tables = make_object();
    const Value null_value;
    for (int d = 0; d < opt_.diagrams; ++d) {
        const std::vector<Vehicle> vehicles = assign_vehicles(r, d);
        // Per train: its operations and the next train of its formation.
        std::vector<ArrayRef> ops(trains.size());
        // Position of the next train of the same formation in the route's table; -1 means the
        // formation ends its day there.
        std::vector<int> next(trains.size(), -1);
        ObjectRef& operations = diagram_operations_[static_cast<std::size_t>(d)];
        ArrayRef group_ops = make_array();
        // Writes an operation in three places: the diagram's map, the route's operation group and
        // the list of each train in the run. The run must not be empty, as its first and last
        // train give the start and end. extra marks the coupled sets.
        auto add_operation = [&](const std::vector<int>& run, const QString& number, int cars, bool extra) {
            QString op_id;
            do
                op_id = random_id(rng_, 16);
            while (operations->contains(op_id));
            ArrayRef stablings = make_array();
            // Written as k + 1 < size because the size is unsigned; a run of one train has no gap
            // and gets no stabling.
            for (std::size_t k = 0; k + 1 < run.size(); ++k) {
                const Train& a = trains[static_cast<std::size_t>(run[k])];
                const Train& b = trains[static_cast<std::size_t>(run[k + 1])];
                // Turnarounds run 8 to 16 minutes: the longest put the formation away.
                if (b.departure - a.arrival < 15 * 60)
                    continue;
                const Station& s = stations_[static_cast<std::size_t>(line.entries[static_cast<std::size_t>(a.destination)].station)];
                // The start is rounded up to the minute and the end down, so the stabling stays
                // inside the gap: an arrival at 08:00:15 gives a start of 08:01.
                stablings->push_back(make_object({
                    {KEY("stabled_location"), s.name},
                    {KEY("start_time"), minute_time(a.arrival + 59)},
                    {KEY("end_time"), minute_time(b.departure)},
                    {KEY("formations_can_changed"), s.major},
                    {KEY("note"), QString()},
                }));
            }
            const Train& first = trains[static_cast<std::size_t>(run.front())];
            const Train& final = trains[static_cast<std::size_t>(run.back())];
            auto station_name = [&](int pos) {
                return stations_[static_cast<std::size_t>(line.entries[static_cast<std::size_t>(pos)].station)].name;
            };
            QString note;
            if (!extra && group_ops->size() % 29 == 11)
                note = QString::fromUtf8("月検査入場");
            // The operation starts 15 minutes before the first departure, rounded down, and ends
            // 15 minutes after the last arrival, rounded up: a departure at 05:00:30 gives 04:45
            // and an arrival at 23:10:15 gives 23:26.
            operations->append_unchecked(op_id, make_object({
                {KEY("operation_number"), number},
                {KEY("car_count"), cars},
                {KEY("min_car_count"), extra ? 2 : 4},
                {KEY("max_car_count"), 10},
                {KEY("main_color"), extra ? "#ffe08a" : "#ffffff"},
                {KEY("start_location"), station_name(first.origin)},
                {KEY("start_track"), first.first_track},
                {KEY("start_time"), minute_time(first.departure - 15 * 60)},
                {KEY("end_location"), station_name(final.destination)},
                {KEY("end_track"), final.last_track},
                {KEY("end_time"), minute_time(final.arrival + 15 * 60 + 59)},
                {KEY("note"), note},
                {KEY("temporary_stabling_events"), stablings},
            }));
            group_ops->push_back(op_id);
            for (int i : run) {
                ArrayRef& list = ops[static_cast<std::size_t>(i)];
                if (!list)
                    list = make_array();
                const bool reversed = extra && !trains[static_cast<std::size_t>(i)].outbound;
                list->push_back(make_object({{KEY("operation_id"), op_id}, {KEY("formation_is_reversed"), reversed}}));
            }
        };
        int op_number = 1;
        // Ordinary operations all come before the extras, so a coupled train lists its main
        // formation first. Links to the next train are set here only, since an extra rides along
        // with the same formation.
        for (std::size_t v = 0; v < vehicles.size(); ++v) {
            const std::vector<int>& run = vehicles[v].trains;
            for (std::size_t k = 0; k + 1 < run.size(); ++k)
                next[static_cast<std::size_t>(run[k])] = run[k + 1];
            add_operation(run, line.symbol + QString::number(100 + op_number++), 6, false);
        }
        // Morning extras: a four-car set coupled to every twelfth formation for its rush-hour trips.
        for (std::size_t v = 5; v < vehicles.size(); v += 12) {
            // Takes in departures from 06:30 up to but not including 09:30, in running order. The
            // set is coupled to formations 5, 17, 29 and so on, and one without a train in that
            // time gets no extra. Numbers go on from the same counter: after A101 to A130 the
            // first extra is A531, so the two ranges never clash.
            std::vector<int> rush;
            for (int i : vehicles[v].trains) {
                const int dep = trains[static_cast<std::size_t>(i)].departure;
                if (dep >= 6 * 3600 + 30 * 60 && dep < 9 * 3600 + 30 * 60)
                    rush.push_back(i);
            }
            if (!rush.empty())
                add_operation(rush, line.symbol + QString::number(500 + op_number++), 4, true);
        }

        // The order is the reverse of masters above, where index 0 is outbound.
        ArrayRef columns[2] = {make_array(), make_array()};  // inbound, outbound as the table holds them
        for (std::size_t i = 0; i < trains.size(); ++i) {
            const Train& t = trains[i];
            // The same test as in assign_vehicles, so each train listed here has an operation and
            // no operation names an unlisted train.
            if (!runs_in_diagram(d, t.index))
                continue;
            ArrayRef subsequent = make_array();
            if (next[i] >= 0) {
                const Train& n = trains[static_cast<std::size_t>(next[i])];
                subsequent->push_back(make_object({
                    {KEY("route_id"), line.route_id},
                    {KEY("direction"), n.outbound ? KEY("outbound") : KEY("inbound")},
                    {KEY("train_id"), n.id},
                }));
            }
            const ArrayRef& train_ops = ops[i];
            // Two operations mean a coupled train of 6 + 4 = 10 cars, and this case goes first. Of
            // the others, those with an index of 1, 9, 17 and so on state their 6 cars, and the
            // rest stay null.
            Value car_count = train_ops && train_ops->size() > 1 ? Value(10) : t.index % 8 == 1 ? Value(6) : null_value;
            // Only trains with an even index that end at the turn-back station name their
            // destination: outbound index 8 does, index 3 does not.
            Value destination;
            if (t.destination == line.turn_back && t.index % 2 == 0)
                destination = stations_[static_cast<std::size_t>(line.entries[static_cast<std::size_t>(t.destination)].station)].name;
            columns[t.outbound ? 1 : 0]->push_back(make_object({
                {KEY("train_id"), t.id},
                {KEY("operations"), train_ops ? train_ops : make_array()},
                {KEY("car_count"), car_count},
                {KEY("destination"), destination},
                {KEY("subsequent_trains"), subsequent},
            }));
        }
        tables->append_unchecked(diagram_ids_[d], make_object({
            {KEY("inbound_trains"), columns[0]},
            {KEY("outbound_trains"), columns[1]},
        }));
        diagram_operation_groups_[static_cast<std::size_t>(d)]->push_back(make_object({
            {KEY("operation_group_id"), random_id(rng_, 12)},
            {KEY("operation_group_name"), line.name + QString::fromUtf8("運用")},
            {KEY("main_color"), kLineColors[static_cast<std::size_t>(r) % std::size(kLineColors)]},
            {KEY("operations"), group_ops},
        }));
    }

    ArrayRef segments = make_array();
    // Both segments name the turn-back station, as the end of one and the start of the other.
    const int ends[2][2] = {{0, line.turn_back}, {line.turn_back, last}};
    for (int s = 0; s < 2; ++s)
        segments->push_back(make_object({
            {KEY("segment_id"), line.segment_ids[s]},
            {KEY("line_id"), line.id},
            {KEY("start_station_entry"), line.entries[static_cast<std::size_t>(ends[s][0])].entry_id},
            {KEY("end_station_entry"), line.entries[static_cast<std::size_t>(ends[s][1])].entry_id},
        }));
    return make_object({
        {KEY("route_id"), line.route_id},
        {KEY("route_name"), line.route_name},
        {KEY("line_segments"), segments},
        {KEY("inbound_trains"), masters[1]},
        {KEY("outbound_trains"), masters[0]},
        {KEY("trains_by_diagram"), tables},
    });
}

ObjectRef Generator::build() {
    make_stations_and_lines();

    ArrayRef train_types = make_array();
    for (int t = 0; t < TypeCount; ++t)
        train_types->push_back(train_type_record(t));

    for (int d = 0; d < opt_.diagrams; ++d) {
        // The third diagram, d = 2, becomes special_3. These ids key the train tables of each
        // route, so they must exist before the routes are made.
        diagram_ids_ << (d == 0 ? KEY("weekday") : d == 1 ? KEY("holiday") : QStringLiteral("special_%1").arg(d + 1));
        diagram_operations_.push_back(make_object());
        diagram_operation_groups_.push_back(make_array());
    }

    ArrayRef lines = make_array();
    for (const Line& line : lines_)
        lines->push_back(line_record(line));
    ObjectRef stations = make_object();
    for (const Station& s : stations_)
        stations->append_unchecked(s.id, station_record(s));

    // Sized once before the loop, as route_record holds a reference to its own entry while it
    // fills it.
    trains_.resize(lines_.size());
    ArrayRef routes = make_array();
    for (int r = 0; r < opt_.routes; ++r)
        routes->push_back(route_record(r));

    ArrayRef diagrams = make_array();
    for (int d = 0; d < opt_.diagrams; ++d) {
        const QString name = d == 0   ? QString::fromUtf8("平日ダイヤ")
                             : d == 1 ? QString::fromUtf8("土休日ダイヤ")
                                      : QString::fromUtf8("臨時ダイヤ") + QString::number(d - 1);
        const QString initial = d == 0 ? QString::fromUtf8("平") : d == 1 ? QString::fromUtf8("休") : QString::fromUtf8("臨");
        diagrams->push_back(make_object({
            {KEY("diagram_id"), diagram_ids_[d]},
            {KEY("diagram_name"), name},
            {KEY("diagram_initial"), initial},
            {KEY("background_color"), d == 0 ? "#cccccc" : d == 1 ? "#f4c7c3" : "#c9e4f5"},
            {KEY("operations"), diagram_operations_[static_cast<std::size_t>(d)]},
            {KEY("operation_groups"), diagram_operation_groups_[static_cast<std::size_t>(d)]},
        }));
    }

    const QString weekday = diagram_ids_[0];
    // With a single diagram there is no entry 1, and the weekday diagram serves weekends and
    // exceptions too.
    const QString holiday = diagram_ids_.value(1, weekday);
    auto period = [&](Value start, Value end, const QString& work, const QString& rest) {
        return make_object({
            {KEY("start_date"), start},
            {KEY("end_date"), end},
            {KEY("sunday"), rest},
            {KEY("monday"), work},
            {KEY("tuesday"), work},
            {KEY("wednesday"), work},
            {KEY("thursday"), work},
            {KEY("friday"), work},
            {KEY("saturday"), rest},
        });
    };
    ArrayRef calendar = make_array({
        period(KEY("2026-04-01"), KEY("2027-03-31"), weekday, holiday),
        period(Value(), Value(), weekday, holiday),
    });
    ObjectRef exceptions = make_object({
        {KEY("2026-12-30"), holiday},
        {KEY("2026-12-31"), holiday},
        {KEY("2027-01-02"), holiday},
        {KEY("2027-01-03"), holiday},
    });

    ObjectRef metadata = make_object({
        {KEY("railroad_name"), QString::fromUtf8("東西急行電鉄")},
        {KEY("description"), QString::fromUtf8("性能測定用に生成した大規模なプロジェクトです。\n") +
                                 QStringLiteral("%1 routes x 2 directions x %2 trains x %3 stations, %4 diagrams, "
                                                "times in steps of %5 s")
                                     .arg(opt_.routes)
                                     .arg(opt_.trains)
                                     .arg(opt_.stations)
                                     .arg(opt_.diagrams)
                                     .arg(opt_.time_step)},
        {KEY("license_text"), QString::fromUtf8("自由に複製・改変して構いません。")},
        {KEY("project_schema_version"), PROJECT_SCHEMA_VERSION},
    });
    ObjectRef entities = make_object({
        {KEY("lines"), lines},
        {KEY("stations"), stations},
        {KEY("routes"), routes},
        {KEY("train_types"), train_types},
        {KEY("diagrams"), diagrams},
        {KEY("calendar_periods"), calendar},
        {KEY("date_exceptions"), exceptions},
    });
    return make_object({{KEY("metadata"), metadata}, {KEY("entities"), entities}});
}

// Called with i on the option's name; it moves i to the number, so the caller's loop goes on with
// the argument after it.
int option_value(const Args& args, std::size_t& i, int lo, int hi) {
    if (i + 1 >= args.size())
        throw UsageError(args[i] + " needs a number");
    const std::string& text = args[++i];
    std::size_t used = 0;
    int value = 0;
    try {
        value = std::stoi(text, &used);
    } catch (const std::exception&) {
        // stoi throws for text without a number and for one too large for int. With used at 0 the
        // length test below refuses such text. An empty argument passes that test, but its value 0
        // lies below the lower limit, which is at least 1 in every call.
        used = 0;
    }
    // The length test refuses trailing characters: for 12x stoi reads 2 of 3 characters.
    if (used != text.size() || value < lo || value > hi)
        throw UsageError(args[i - 1] + " takes a whole number from " + std::to_string(lo) + " to " +
                         std::to_string(hi) + ", not '" + text + "'");
    return value;
}

}  // namespace

// Options and the one OUT path may come in any order, and a repeated option takes its last value.
// A lone - counts as a path, since an option needs more than one character. Wrong arguments throw
// UsageError before anything is built or written.
int run_generate(const Args& args) {
    Options opt;
    std::string out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--routes")
            opt.routes = option_value(args, i, 1, 100);
        else if (a == "--trains")
            opt.trains = option_value(args, i, 1, 20000);
        else if (a == "--stations")
            opt.stations = option_value(args, i, 3, 500);
        else if (a == "--diagrams")
            opt.diagrams = option_value(args, i, 1, 20);
        else if (a == "--time-step")
            opt.time_step = option_value(args, i, 1, 60);
        else if (a.size() > 1 && a[0] == '-')
            throw UsageError("unknown option " + a);
        else if (out.empty())
            out = a;
        else
            throw UsageError("expects one OUT path");
    }
    if (out.empty())
        throw UsageError("expects an OUT path");

    // Starts after the arguments are read, so generate_s covers building the records, making the
    // project and saving it. The file size can be read only after the save.
    Stopwatch clock;
    TovraxProject project(Generator(opt).build());
    const QString path = QString::fromStdString(out);
    project.save_project(path);
    print_figure("file", std::string_view(out));
    print_figure("file_bytes", static_cast<std::int64_t>(QFileInfo(path).size()));
    print_figure("generate_s", clock.seconds());
    return 0;
}

}  // namespace tovrax::bench
