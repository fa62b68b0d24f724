/*
 * Does the work behind the line and station editor on the project's shared records: display texts,
 * romanised ids, adding and deleting lines, entries and tracks, and standard running times.
 * Deletions cascade: they also clean the routes' segments, the stops of the master trains, the
 * look-up from entry to station, and stations that no line lists any longer. What was touched goes
 * to an optional EditorReport, and a null report just leaves that out. Running times are computed
 * in two steps: calculate_running_times reads the project and returns cumulative values or an
 * error, and apply_running_times writes such values into the line's entries. Records of an
 * unexpected type are mostly skipped, not treated as errors.
 */
#include "dialogs/line_station_logic.h"

#include "core/keys.h"

#include <QColor>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace tovrax::line_station {

namespace {

// The master trains of both directions of every route, with their route id, direction and
// train id.
template <typename F>
void for_each_master_train(const TovraxProject& project, F&& visit) {
    // The visitor gets the train by reference and may change its fields, but must not add or
    // remove routes or trains, because these tables are being iterated.
    for (const auto& [route_id, route_value] : *project.routes) {
        const ObjectRef route = route_value.as_object();
        if (!route)
            continue;
        for (const QString* key : {&keys::inbound_trains, &keys::outbound_trains}) {
            const ObjectRef trains = object_or_null(route, *key);
            if (!trains)
                continue;
            // Compares the address of the key and not its text, which works because the loop takes
            // the addresses of these same two constants.
            const QString direction = key == &keys::inbound_trains ? QStringLiteral("inbound") : QStringLiteral("outbound");
            for (const auto& [train_id, train_value] : *trains) {
                if (ObjectRef train = train_value.as_object())
                    visit(route_id, direction, train_id, train);
            }
        }
    }
}

// A segment's start or end entry; the older station key where the newer one is missing.
QString segment_end(const ObjectRef& segment, const QString& entry_key, const QString& older_key) {
    // The older key is consulted only when the newer one is absent. A newer key that is present
    // but holds no text still wins.
    if (const Value* v = segment->find(entry_key))
        return v->as_string();
    return text(segment, older_key);
}

// A text value, empty for anything else.
QString text_of(const Value* v) { return v ? v->as_string() : QString(); }

}  // namespace

// ---- texts ---------------------------------------------------------------------------

QString safe_color(const Value& color, const QString& fallback) {
    // The stored text is handed to QColor and its own #rrggbb form is returned, so "red" comes out
    // as "#ff0000" and stray quotes or tags in the project can't end up in the markup. Values that
    // aren't text, or that QColor can't read, give the fallback.
    const QString* s = color.string_ptr();
    if (!s)
        return fallback;
    const QColor c(*s);
    return c.isValid() ? c.name() : fallback;
}

QString line_item_html(const ObjectRef& line) {
    const QString symbol = opt_text(line, keys::line_symbol).value_or(QString());
    const QString name = text(line, keys::line_name);
    if (symbol.isEmpty())
        return name.toHtmlEscaped();
    const Value* color = line->find(keys::line_color);
    const QString c = color ? safe_color(*color) : QStringLiteral("#333333");
    // All three values are filled in by one arg call, so a "%2" that happens to be part of a
    // symbol or name is not replaced in turn. Symbol and name are escaped because the result is
    // rich text.
    return QStringLiteral("<font color='%1'><b>[%2]</b></font><font color='#333333'> %3</font>")
        .arg(c, symbol.toHtmlEscaped(), name.toHtmlEscaped());
}

QString station_list_caption(const QString& line_name) {
    if (line_name.isEmpty())
        return QStringLiteral("<b>駅</b>");
    // The name is shortened before it is escaped; the other way round, the cut could split an
    // entity such as &amp;. Eight code points are shown in full, while nine or more become the
    // first eight and "..".
    QString shown = line_name;
    if (code_point_count(line_name) >= 9)
        shown = left_code_points(line_name, 8) + QStringLiteral("..");
    return QStringLiteral("<b>%1の駅</b>").arg(shown.toHtmlEscaped());
}

// Returns plain text, unlike line_item_html, so nothing is escaped here. A numbered entry reads
// like "[O11] 大阪"; without a number the name stands alone, and a station without a name key shows
// its id.
QString station_item_text(const ObjectRef& entry, const ObjectRef& station) {
    const QString name = station->contains(keys::station_name) ? text(station, keys::station_name)
                                                                 : text(station, keys::station_id);
    const QString number = opt_text(entry, keys::station_number).value_or(QString());
    if (number.isEmpty())
        return name;
    return QStringLiteral("[%1] %2").arg(number, name);
}

// ---- kana ----------------------------------------------------------------------------

namespace {

// Built on first use and shared by later calls. Keys are one or two kana long, which is why the
// conversion never looks further than two characters. The small っ and the small vowels and ゃゅょ
// have no entries of their own. Several kana share a spelling, such as じ and ぢ, so the conversion
// can't be reversed.
const QHash<QString, QString>& kana_table() {
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> t;
        const char16_t* pairs[][2] = {
            // contracted sounds
            {u"きゃ", u"kya"}, {u"きゅ", u"kyu"}, {u"きょ", u"kyo"},
            {u"しゃ", u"sha"}, {u"しゅ", u"shu"}, {u"しょ", u"sho"},
            {u"ちゃ", u"cha"}, {u"ちゅ", u"chu"}, {u"ちょ", u"cho"},
            {u"にゃ", u"nya"}, {u"にゅ", u"nyu"}, {u"にょ", u"nyo"},
            {u"ひゃ", u"hya"}, {u"ひゅ", u"hyu"}, {u"ひょ", u"hyo"},
            {u"みゃ", u"mya"}, {u"みゅ", u"myu"}, {u"みょ", u"myo"},
            {u"りゃ", u"rya"}, {u"りゅ", u"ryu"}, {u"りょ", u"ryo"},
            {u"ぎゃ", u"gya"}, {u"ぎゅ", u"gyu"}, {u"ぎょ", u"gyo"},
            {u"じゃ", u"ja"},  {u"じゅ", u"ju"},  {u"じょ", u"jo"},
            {u"びゃ", u"bya"}, {u"びゅ", u"byu"}, {u"びょ", u"byo"},
            {u"ぴゃ", u"pya"}, {u"ぴゅ", u"pyu"}, {u"ぴょ", u"pyo"},
            {u"うぃ", u"wi"},  {u"うぇ", u"we"},  {u"うぉ", u"wo"},
            {u"ふぁ", u"fa"},  {u"ふぃ", u"fi"},  {u"ふぇ", u"fe"},  {u"ふぉ", u"fo"},
            // plain syllables
            {u"あ", u"a"}, {u"い", u"i"}, {u"う", u"u"}, {u"え", u"e"}, {u"お", u"o"},
            {u"か", u"ka"}, {u"き", u"ki"}, {u"く", u"ku"}, {u"け", u"ke"}, {u"こ", u"ko"},
            {u"さ", u"sa"}, {u"し", u"shi"}, {u"す", u"su"}, {u"せ", u"se"}, {u"そ", u"so"},
            {u"た", u"ta"}, {u"ち", u"chi"}, {u"つ", u"tsu"}, {u"て", u"te"}, {u"と", u"to"},
            {u"な", u"na"}, {u"に", u"ni"}, {u"ぬ", u"nu"}, {u"ね", u"ne"}, {u"の", u"no"},
            {u"は", u"ha"}, {u"ひ", u"hi"}, {u"ふ", u"fu"}, {u"へ", u"he"}, {u"ほ", u"ho"},
            {u"ま", u"ma"}, {u"み", u"mi"}, {u"む", u"mu"}, {u"め", u"me"}, {u"も", u"mo"},
            {u"や", u"ya"}, {u"ゆ", u"yu"}, {u"よ", u"yo"},
            {u"ら", u"ra"}, {u"り", u"ri"}, {u"る", u"ru"}, {u"れ", u"re"}, {u"ろ", u"ro"},
            {u"わ", u"wa"}, {u"ゐ", u"i"}, {u"ゑ", u"e"}, {u"を", u"o"},
            {u"ん", u"n"},
            // voiced and half-voiced
            {u"が", u"ga"}, {u"ぎ", u"gi"}, {u"ぐ", u"gu"}, {u"げ", u"ge"}, {u"ご", u"go"},
            {u"ざ", u"za"}, {u"じ", u"ji"}, {u"ず", u"zu"}, {u"ぜ", u"ze"}, {u"ぞ", u"zo"},
            {u"だ", u"da"}, {u"ぢ", u"ji"}, {u"づ", u"zu"}, {u"で", u"de"}, {u"ど", u"do"},
            {u"ば", u"ba"}, {u"び", u"bi"}, {u"ぶ", u"bu"}, {u"べ", u"be"}, {u"ぼ", u"bo"},
            {u"ぱ", u"pa"}, {u"ぴ", u"pi"}, {u"ぷ", u"pu"}, {u"ぺ", u"pe"}, {u"ぽ", u"po"},
            {u"ゔ", u"vu"},
        };
        for (const auto& pair : pairs)
            t.insert(QString::fromUtf16(pair[0]), QString::fromUtf16(pair[1]));
        return t;
    }();
    return table;
}

// Lower case is enough, since the table yields nothing else.
bool is_vowel(QChar c) {
    return c == u'a' || c == u'i' || c == u'u' || c == u'e' || c == u'o';
}

}  // namespace

// First turns kana into letters, then tidies the letters in three passes whose order matters.
// "とうきょう" becomes "toukyou" and then "tokyo"; "おおさか" becomes "oosaka" and then "osaka". The result
// holds only the letters a to z, so it fits the id rule of the forms unless it is empty.
QString hiragana_to_hepburn(const QString& reading) {
    const QHash<QString, QString>& table = kana_table();
    const QChar small_tsu(u'っ');
    QString joined;
    const qsizetype n = reading.size();
    qsizetype i = 0;
    while (i < n) {
        // A small っ doubles the first letter of the syllable after it: "さっぽろ" gives sa, p, po, ro.
        // The syllable is looked up as two kana first and then as one. At the end of the text, or
        // before a character the table lacks, the っ adds nothing.
        if (reading[i] == small_tsu) {
            QString value;
            if (i + 2 < n)
                value = table.value(reading.mid(i + 1, 2));
            if (value.isEmpty() && i + 1 < n)
                value = table.value(reading.mid(i + 1, 1));
            if (!value.isEmpty())
                joined += value[0];
            // Steps over the っ alone; the syllable that was looked up is converted in the next
            // round.
            ++i;
            continue;
        }
        // Two kana are tried before one. Otherwise "きょ" would be read as き followed by an unknown
        // ょ and come out as "ki" instead of "kyo".
        if (i + 1 < n) {
            const auto it = table.constFind(reading.mid(i, 2));
            if (it != table.constEnd()) {
                joined += *it;
                i += 2;
                continue;
            }
        }
        // A character the table lacks is dropped without notice, which covers katakana, kanji,
        // digits, Latin letters and the long-vowel mark.
        const auto it = table.constFind(reading.mid(i, 1));
        if (it != table.constEnd())
            joined += *it;
        ++i;
    }

    // Runs of one vowel collapse.
    QString collapsed;
    collapsed.reserve(joined.size());
    for (qsizetype k = 0; k < joined.size(); ++k) {
        // Compares with the unshortened text, so a run of three equal vowels also shrinks to one.
        // Syllable borders don't matter: "にいがた" gives "niigata" and then "nigata".
        if (k > 0 && is_vowel(joined[k]) && joined[k] == joined[k - 1])
            continue;
        collapsed += joined[k];
    }
    // "ou" becomes "o", left to right without overlaps.
    QString no_ou;
    no_ou.reserve(collapsed.size());
    for (qsizetype k = 0; k < collapsed.size(); ++k) {
        no_ou += collapsed[k];
        // Works on the text with runs already collapsed, so "oou" arrives as "ou" and ends as "o".
        // Vowels that meet only because of this step are not collapsed again: "そうおん" goes from
        // "souon" to "soon".
        if (collapsed[k] == u'o' && k + 1 < collapsed.size() && collapsed[k + 1] == u'u')
            ++k;
    }
    // n before b, m and p becomes m.
    for (qsizetype k = 0; k + 1 < no_ou.size(); ++k) {
        const QChar next = no_ou[k + 1];
        // Turns "shinbashi" into "shimbashi". The loop stops one letter short of the end, so a
        // final n has no successor to test and stays.
        if (no_ou[k] == u'n' && (next == u'b' || next == u'm' || next == u'p'))
            no_ou[k] = u'm';
    }
    return no_ou;
}

// ---- lines ---------------------------------------------------------------------------

ObjectRef add_line(TovraxProject& project, const QString& line_id, const QString& line_name) {
    // Expects an id the project doesn't use yet: the append to lines_order checks nothing, so a
    // repeated id would be listed twice. AddLineDialog refuses such ids beforehand.
    ObjectRef line = make_object({
        {keys::line_id, line_id},
        {keys::line_name, line_name},
        {keys::line_color, QStringLiteral("#333333")},
        {keys::line_symbol, nullptr},
        {keys::inbound_direction_is_forward_direction, true},
        {keys::station_list, make_array()},
    });
    // A line has to be in both places: the table finds it by id, and lines_order gives its
    // position and is what the station form walks through.
    project.lines->set(line_id, line);
    project.lines_order->push_back(line_id);
    return line;
}

// Removes a line together with its traces in routes and trains, then the stations left without a
// line. An unknown id changes nothing.
void delete_line(TovraxProject& project, const QString& line_id, EditorReport* report) {
    const ObjectRef line = object_or_null(project.lines, line_id);
    if (!line)
        return;

    // Noted before the line is erased, since the clean-up at the end starts from these ids. An
    // entry without an id has no look-up key to remove, but its station is still a candidate for
    // deletion.
    QStringList noted_stations;
    QStringList entry_ids;
    for (const Value& v : items(line, keys::station_list)) {
        if (ObjectRef entry = v.as_object()) {
            noted_stations << text(entry, keys::station_id);
            const QString id = text_of(entry->find(keys::station_entry_id));
            if (!id.isEmpty())
                entry_ids << id;
        }
    }

    for (const auto& [route_id, route_value] : *project.routes) {
        const ObjectRef route = route_value.as_object();
        if (!route)
            continue;
        // Holds the ids of the segments that stay in this route; the stops of its trains are
        // measured against it below.
        QSet<QString> remaining;
        if (ArrayRef segments = array_or_null(route, keys::line_segments)) {
            ArrayRef kept = make_array();
            kept->reserve(segments->size());
            for (const Value& v : *segments) {
                const ObjectRef segment = v.as_object();
                // Segments of the deleted line are reported and left out, while the others,
                // including values that aren't objects, are carried over in their old order.
                if (segment && text_of(segment->find(keys::line_id)) == line_id) {
                    if (report)
                        report->change_segment(text_of(segment->find(keys::segment_id)));
                    continue;
                }
                kept->push_back(v);
                // A segment without an id holds no stop: an empty id matches nothing.
                if (const QString id = segment ? text_of(segment->find(keys::segment_id)) : QString(); !id.isEmpty())
                    remaining.insert(id);
            }
            // The route gets the new list only if a segment was dropped, so untouched routes keep
            // their array.
            if (kept->size() != segments->size())
                route->set(keys::line_segments, kept);
        }
        for (const QString* key : {&keys::inbound_trains, &keys::outbound_trains}) {
            const ObjectRef trains = object_or_null(route, *key);
            if (!trains)
                continue;
            for (qsizetype t = 0; t < trains->size(); ++t) {
                const ObjectRef train = trains->value_at(t).as_object();
                const ArrayRef stops = train ? array_or_null(train, keys::stops) : nullptr;
                if (!stops)
                    continue;
                ArrayRef kept = make_array();
                kept->reserve(stops->size());
                for (const Value& v : *stops) {
                    const ObjectRef stop = v.as_object();
                    // A stop stays only if it names a remaining segment. Stops without a segment
                    // id, or with one that the route doesn't have, therefore go as well, even in
                    // routes that never used the deleted line.
                    if (stop && remaining.contains(text_of(stop->find(keys::segment_id))))
                        kept->push_back(v);
                }
                // A new list: the grid may still hold the old one until it lays out again.
                if (kept->size() != stops->size()) {
                    train->set(keys::stops, kept);
                    if (report)
                        report->rewrite_train(route_id, *key == keys::inbound_trains ? QStringLiteral("inbound")
                                                                                      : QStringLiteral("outbound"),
                                              trains->key_at(t));
                }
            }
        }
    }

    project.lines->erase(line_id);
    // Drops each occurrence of the id and keeps the rest in order. The result is moved into the
    // existing array, so code that holds lines_order keeps looking at the live list.
    ArrayRef order = make_array();
    for (const Value& v : *project.lines_order) {
        if (!(v.is_string() && v.as_string() == line_id))
            order->push_back(v);
    }
    *project.lines_order = std::move(*order);

    // Entry ids and station ids are reported through the same call; the entries come first here
    // and the stations at the end.
    for (const QString& entry_id : entry_ids) {
        project.station_entry_to_station_id->erase(entry_id);
        if (report)
            report->remove_station(entry_id);
    }

    // Built after the line was erased, so its own entries no longer count. A station on lines A
    // and B survives the deletion of A, while one that was on A alone is erased below.
    QSet<QString> listed;
    for (const auto& [id, line_value] : *project.lines) {
        const ObjectRef other = line_value.as_object();
        if (!other)
            continue;
        for (const Value& v : items(other, keys::station_list)) {
            if (ObjectRef entry = v.as_object())
                listed.insert(text(entry, keys::station_id));
        }
    }
    for (const QString& station_id : noted_stations) {
        if (!listed.contains(station_id)) {
            project.stations->erase(station_id);
            if (report)
                report->remove_station(station_id);
        }
    }
}

// ---- entries -------------------------------------------------------------------------

ObjectRef make_station(const QString& station_id, const QString& name, const QString& kana,
                       const std::optional<TrackRange>& range) {
    // Without a range, or with a start above the end, the station gets an empty track table and an
    // empty order. A range of 1 to 2 with the suffix "番" gives the tracks "1" and "2", named "1番"
    // and "2番", in that order.
    ObjectRef tracks = make_object();
    ArrayRef order = make_array();
    if (range && range->start <= range->end) {
        // Both ends belong to the range, so equal start and end make one track. Each id goes into
        // the table and into the order, which have to name the same tracks.
        for (int i = range->start; i <= range->end; ++i) {
            const QString id = QString::number(i);
            tracks->set(id, make_object({
                                {keys::track_id, id},
                                {keys::track_name, id + range->suffix},
                                {keys::track_short_name, left_code_points(id, 2)},
                            }));
            order->push_back(id);
        }
    }
    // Just the record is returned; it isn't entered in project.stations here.
    return make_object({
        {keys::station_id, station_id},
        {keys::station_name, name},
        {keys::station_name_kana, kana},
        {keys::station_initial, nullptr},
        {keys::is_major_station, false},
        {keys::is_signal_station, false},
        {keys::show_arrival_time, false},
        {keys::show_track_name, false},
        {keys::tracks, tracks},
        {keys::tracks_order, order},
    });
}

ObjectRef add_station_entry(TovraxProject& project, const ObjectRef& line, const QString& station_id) {
    // The first track in the station's order becomes the outbound main track and the last one the
    // inbound: 1 and 2 for a station with the tracks 1, 2. A single track serves both directions.
    // Both stay null if the station is unknown or has no tracks.
    Value outbound, inbound;
    if (ObjectRef station = object_or_null(project.stations, station_id)) {
        const Array& order = items(station, keys::tracks_order);
        if (!order.empty()) {
            outbound = order.front();
            inbound = order.back();
        }
    }
    // The entry has an id apart from the station's, so one station can be listed on several lines,
    // or twice on a loop, and stops can still tell the entries apart.
    const QString entry_id = generate_random_id(12);
    ObjectRef entry = make_object({
        {keys::station_entry_id, entry_id},
        {keys::station_id, station_id},
        {keys::station_number, nullptr},
        {keys::inbound_main_track, inbound},
        {keys::outbound_main_track, outbound},
        {keys::absolute_standard_running_time, nullptr},
    });
    ensure_array(line, keys::station_list)->push_back(entry);
    // This look-up has to follow the entry list, as it is how the running-time calculation gets
    // from a stop's entry id to its station.
    project.station_entry_to_station_id->set(entry_id, station_id);
    return entry;
}

ObjectRef find_entry(const ObjectRef& line, const QString& station_entry_id) {
    // An empty id must not be searched for: entries without an id also read as empty, and the
    // first of them would be returned.
    if (!line || station_entry_id.isEmpty())
        return nullptr;
    for (const Value& v : items(line, keys::station_list)) {
        ObjectRef entry = v.as_object();
        if (entry && text_of(entry->find(keys::station_entry_id)) == station_entry_id)
            return entry;
    }
    return nullptr;
}

// Null for a place outside the list, negative ones included, and for an element that isn't an
// object, so callers need just one test.
ObjectRef entry_at(const ObjectRef& line, qsizetype place) {
    const Array& list = items(line, keys::station_list);
    if (place < 0 || place >= static_cast<qsizetype>(list.size()))
        return nullptr;
    return list[static_cast<std::size_t>(place)].as_object();
}

bool entry_ends_a_segment(const TovraxProject& project, const QString& line_id, const QString& station_entry_id) {
    // Segments with no end recorded read as empty too, so without this test an empty id would
    // match them.
    if (station_entry_id.isEmpty())
        return false;
    for (const auto& [route_id, route_value] : *project.routes) {
        const ObjectRef route = route_value.as_object();
        if (!route)
            continue;
        for (const Value& v : items(route, keys::line_segments)) {
            const ObjectRef segment = v.as_object();
            if (!segment || text_of(segment->find(keys::line_id)) != line_id)
                continue;
            // Matching at either end is enough. A segment that merely runs past the entry doesn't
            // count.
            if (segment_end(segment, keys::start_station_entry, keys::start_station) == station_entry_id ||
                segment_end(segment, keys::end_station_entry, keys::end_station) == station_entry_id)
                return true;
        }
    }
    return false;
}

// Tells whether another entry, on this line or any other, lists the same station.
// remove_station_entry_at uses the answer to decide if the station record itself may go.
bool station_used_elsewhere(const TovraxProject& project, const ObjectRef& entry) {
    if (!entry)
        return false;
    const QString station_id = text_of(entry->find(keys::station_id));
    const QString entry_id = text_of(entry->find(keys::station_entry_id));
    for (const auto& [id, line_value] : *project.lines) {
        const ObjectRef line = line_value.as_object();
        if (!line)
            continue;
        for (const Value& v : items(line, keys::station_list)) {
            const ObjectRef other = v.as_object();
            // Skips the entry asked about by object identity, so the test works while that entry
            // is still in its list.
            if (!other || other == entry || text_of(other->find(keys::station_id)) != station_id)
                continue;
            // A second record with the same entry id counts as the same entry and not as another
            // use. If the entry has no id, any other record of the station counts.
            if (entry_id.isEmpty() || text_of(other->find(keys::station_entry_id)) != entry_id)
                return true;
        }
    }
    return false;
}

void remove_station_entry(TovraxProject& project, const ObjectRef& line, const QString& station_entry_id,
                          EditorReport* report) {
    if (station_entry_id.isEmpty())
        return;
    const Array& list = items(line, keys::station_list);
    for (std::size_t i = 0; i < list.size(); ++i) {
        // Finds the first place that holds the id and leaves the whole removal to the version that
        // works by place.
        const ObjectRef e = list[i].as_object();
        if (e && text_of(e->find(keys::station_entry_id)) == station_entry_id) {
            remove_station_entry_at(project, line, static_cast<qsizetype>(i), report);
            // The loop must not go on: the call gave the line a new array, so the reference to the
            // old list may no longer be valid.
            return;
        }
    }
}

void remove_station_entry_at(TovraxProject& project, const ObjectRef& line, qsizetype place,
                             EditorReport* report) {
    const ObjectRef entry = entry_at(line, place);
    if (!entry)
        return;
    // Ids and the keep decision are taken while the entry is still in place, before the line gets
    // its new list.
    const QString station_id = text(entry, keys::station_id);
    const QString station_entry_id = text_of(entry->find(keys::station_entry_id));
    const bool keep_station = station_used_elsewhere(project, entry);

    ArrayRef kept = make_array();
    const Array& list = items(line, keys::station_list);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const ObjectRef e = list[i].as_object();
        // Besides the given place, other entries on the line with the same id go too, because the
        // look-up and the stops can't tell them apart. The id comparison is skipped for an empty
        // id, or all entries without one would vanish together.
        if (static_cast<qsizetype>(i) == place ||
            (e && !station_entry_id.isEmpty() && text_of(e->find(keys::station_entry_id)) == station_entry_id))
            continue;
        kept->push_back(list[i]);
    }
    line->set(keys::station_list, kept);

    // Without an id the entry has no look-up key and no stop names it.
    if (!station_entry_id.isEmpty()) {
        project.station_entry_to_station_id->erase(station_entry_id);
        if (report)
            report->remove_station(station_entry_id);

        // Stops name the entry by id, so trains of all routes are searched, in both directions.
        // The other stops keep their order.
        for_each_master_train(project, [&](const QString& route_id, const QString& direction,
                                           const QString& train_id, const ObjectRef& train) {
            const ArrayRef stops = array_or_null(train, keys::stops);
            if (!stops)
                return;
            ArrayRef left = make_array();
            left->reserve(stops->size());
            for (const Value& v : *stops) {
                const ObjectRef stop = v.as_object();
                if (stop && text_of(stop->find(keys::station_entry_id)) == station_entry_id)
                    continue;
                left->push_back(v);
            }
            // Equal sizes mean that the train had no such stop. It then keeps its list and isn't
            // reported as rewritten.
            if (left->size() != stops->size()) {
                train->set(keys::stops, left);
                if (report)
                    report->rewrite_train(route_id, direction, train_id);
            }
        });
    }

    // The station record goes once its last entry is gone. An entry without an id gets here as
    // well, since it too may have been the last to list the station.
    if (!keep_station) {
        project.stations->erase(station_id);
        if (report)
            report->remove_station(station_id);
    }
}

// ---- tracks --------------------------------------------------------------------------

void delete_track(TovraxProject& project, const QString& station_id, const QString& track_id,
                  EditorReport* report) {
    // Removes the track from its station and then clears the references to it: main tracks in the
    // line entries and the track of stops. Entries and stops themselves stay.
    const ObjectRef station = object_or_null(project.stations, station_id);
    if (!station)
        return;
    if (ObjectRef tracks = object_or_null(station, keys::tracks))
        tracks->erase(track_id);
    if (ArrayRef order = array_or_null(station, keys::tracks_order)) {
        // A negative index means that the order doesn't list the track, and there is nothing to
        // take out.
        const qsizetype at = order->index_of(Value(track_id));
        if (at >= 0)
            order->erase(order->begin() + at);
    }

    // Gathers the ids of all entries that list this station, on whichever line. The report and the
    // search through the stops below both need them.
    QSet<QString> entry_ids;
    for (const auto& [id, line_value] : *project.lines) {
        const ObjectRef line = line_value.as_object();
        if (!line)
            continue;
        for (const Value& v : items(line, keys::station_list)) {
            const ObjectRef entry = v.as_object();
            if (!entry || text_of(entry->find(keys::station_id)) != station_id)
                continue;
            if (const QString id = text_of(entry->find(keys::station_entry_id)); !id.isEmpty())
                entry_ids.insert(id);
            // A main track that names no track would reach new stops through the grid.
            for (const QString* key : {&keys::inbound_main_track, &keys::outbound_main_track}) {
                if (Value* main = entry->find(*key); main && main->is_string() && main->as_string() == track_id)
                    *main = Value();
            }
        }
    }

    // Sent once even if no stop used the track, whereas trains are reported one by one where a
    // stop changes.
    if (report)
        report->remove_track(station_id, QStringList(entry_ids.begin(), entry_ids.end()), track_id);

    for_each_master_train(project, [&](const QString& route_id, const QString& direction, const QString& train_id,
                                       const ObjectRef& train) {
        // Stops are altered in place here, unlike in the deletions above, which give the train a
        // new list, because the number of stops stays the same.
        for (const Value& v : items(train, keys::stops)) {
            const ObjectRef stop = v.as_object();
            if (!stop)
                continue;
            Value* track = stop->find(keys::track_id);
            if (!track || !track->is_string() || track->as_string() != track_id)
                continue;
            const Value* entry_id = stop->find(keys::station_entry_id);
            const Value* older = stop->find(keys::station_id);
            // Track ids are unique within a station only, and many stations have a track "1". A
            // stop must therefore also belong to this station, either through its entry id or
            // through the older station key.
            if ((entry_id && entry_ids.contains(entry_id->as_string())) ||
                (older && older->is_string() && older->as_string() == station_id)) {
                *track = Value();
                if (report)
                    report->rewrite_train(route_id, direction, train_id);
            }
        }
    });
}

// ---- standard running times ----------------------------------------------------------

std::optional<std::int64_t> parse_time(const Value& time) {
    // Reads hours, minutes and seconds, separated by colons, into seconds: "05:30:15" gives 18000
    // + 1800 + 15 = 19815. Parts have no upper limit, so "25:00:00" is 90000 and can express a
    // time past midnight. Signs, blanks and fractions give no value.
    const QString* s = time.string_ptr();
    if (!s || s->isEmpty())
        return std::nullopt;
    std::int64_t parts[3] = {0, 0, 0};
    int part = 0;
    bool has_digit = false;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    for (const QChar c : *s) {
        if (c == u':') {
            // A colon needs a digit before it, and a third colon is one too many.
            if (!has_digit || part == 2)
                return std::nullopt;
            ++part;
            has_digit = false;
            continue;
        }
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c.unicode() - u'0';
        // Tests before multiplying whether part * 10 + digit still fits, because signed overflow
        // would be undefined behaviour.
        if (parts[part] > (kMax - digit) / 10)
            return std::nullopt;
        parts[part] = parts[part] * 10 + digit;
        has_digit = true;
    }
    // Refuses texts with too few parts, such as "5:30", and those that end in a colon, such as
    // "5:30:".
    if (part != 2 || !has_digit)
        return std::nullopt;
    std::int64_t h = 0, m = 0, total = 0;
    // Each part fits by now, but its product with 3600 or 60, or the sum, may still not; such a
    // time gives no value.
    if (__builtin_mul_overflow(parts[0], std::int64_t{3600}, &h) ||
        __builtin_mul_overflow(parts[1], std::int64_t{60}, &m) || __builtin_add_overflow(h, m, &total) ||
        __builtin_add_overflow(total, parts[2], &total))
        return std::nullopt;
    return total;
}

// Returns half of the value, with an exact half going to the even neighbour: 5 gives 2, 7 gives 4.
std::int64_t half_to_even(std::int64_t value) {
    // Integer division truncates towards zero, so negative values need their own form to round
    // down: for -3 it yields -(4 / 2) = -2.
    const std::int64_t floor_half = value >= 0 ? value / 2 : -((-value + 1) / 2);
    if (value % 2 == 0)
        return floor_half;
    // An exact half: take the even one of floor_half and floor_half + 1.
    return floor_half % 2 == 0 ? floor_half : floor_half + 1;
}

namespace {

// One stop of a train on the line, read once per run.
struct RunStop {
    int station;  // index into the run's station table, -1 for a station not on the line
    bool stops;
    std::optional<std::int64_t> departure;  // departure, else arrival
    std::optional<std::int64_t> arrival;    // arrival, else departure
};

// Condenses the project once into small integers and stop times, and then answers time queries
// between pairs of stations. The constructor has to finish station numbering before it reads the
// trains, and station_count must not change afterwards, because the memo keys depend on it.
class RunningTimeRun {
public:
    RunningTimeRun(const TovraxProject& project, const ObjectRef& line) {
        const QString line_id = text(line, keys::line_id);
        QSet<QString> segments;
        for (const auto& [route_id, route_value] : *project.routes) {
            const ObjectRef route = route_value.as_object();
            if (!route)
                continue;
            for (const Value& v : items(route, keys::line_segments)) {
                const ObjectRef segment = v.as_object();
                if (!segment || text_of(segment->find(keys::line_id)) != line_id)
                    continue;
                const QString id = text_of(segment->find(keys::segment_id));
                // An empty segment id is left out; otherwise stops without one would seem to
                // belong to this line.
                if (!id.isEmpty())
                    segments.insert(id);
            }
        }

        QHash<QString, int> station_index;
        for (const Value& v : items(line, keys::station_list)) {
            const ObjectRef entry = v.as_object();
            if (!entry)
                continue;
            const QString station_id = text(entry, keys::station_id);
            auto it = station_index.find(station_id);
            // Numbers the stations in order of first appearance, and a repeated station gets its
            // old number back. A loop A, B, C, A gives the sequence 0, 1, 2, 0 and a count of 3.
            if (it == station_index.end())
                it = station_index.insert(station_id, static_cast<int>(station_index.size()));
            sequence.push_back(*it);
        }
        station_count = static_cast<int>(station_index.size());

        // Without segments no train runs on the line. The sequence is already filled at this
        // point, so the caller can tell a line without entries from one without times.
        if (segments.isEmpty())
            return;
        for_each_master_train(project, [&](const QString&, const QString&, const QString&, const ObjectRef& train) {
            std::vector<RunStop> run;
            for (const Value& v : items(train, keys::stops)) {
                const ObjectRef stop = v.as_object();
                if (!stop || !segments.contains(text_of(stop->find(keys::segment_id))))
                    continue;
                RunStop rs;
                const QString station_id =
                    project.station_id_for_entry(text_of(stop->find(keys::station_entry_id)));
                rs.station = station_index.value(station_id, -1);
                // No type (or none that reads) counts as passing here.
                rs.stops = int_number_of(stop->get(keys::stop_type)).value_or(0) != 0;
                // Dropping passing stops means that an express from A to C contributes to the pair
                // A and C, but not to a station B it runs through.
                if (rs.station < 0 || !rs.stops) {
                    // Other stations and passing stops never take part; keep nothing.
                    continue;
                }
                const std::optional<std::int64_t> arr = parse_time(stop->get(keys::arrival_time));
                const std::optional<std::int64_t> dep = parse_time(stop->get(keys::departure_time));
                // One known time serves as both arrival and departure. With neither, the stop is
                // kept but can't yield a difference.
                rs.departure = dep ? dep : arr;
                rs.arrival = arr ? arr : dep;
                run.push_back(rs);
            }
            // A single stop can't form a pair.
            if (run.size() >= 2)
                trains.push_back(std::move(run));
        });
    }

    // The smallest forward time from a to b over every train, memoised.
    std::optional<std::int64_t> min_fwd(int a, int b) {
        // Unique for each ordered pair because b is below station_count: with 3 stations, the pair
        // 2, 1 gets 7 and the pair 1, 2 gets 5.
        const std::int64_t key = static_cast<std::int64_t>(a) * station_count + b;
        // Pairs without a result are remembered as well, so a fruitless search through the trains
        // isn't repeated.
        if (auto it = memo.find(key); it != memo.end())
            return it->second;
        std::optional<std::int64_t> best;
        for (const std::vector<RunStop>& run : trains) {
            const RunStop* pending = nullptr;
            for (const RunStop& s : run) {
                if (s.station == a) {
                    // A later stop at a replaces an earlier one, so the time counts from the last
                    // departure before b. Stops in between are ignored, and their dwell time is
                    // part of the result. If a and b are the same station, this branch catches
                    // both and no time is found.
                    pending = &s;
                } else if (s.station == b && pending) {
                    if (pending->departure && s.arrival) {
                        const std::int64_t diff = *s.arrival - *pending->departure;
                        // Zero and negative differences are left out. A departure at 36000 and an
                        // arrival at 36120 give 120.
                        if (diff > 0 && (!best || diff < *best))
                            best = diff;
                    }
                    // Reset even when a time was missing, so that a later visit to b isn't
                    // measured from this old departure.
                    pending = nullptr;
                }
            }
        }
        memo.emplace(key, best);
        return best;
    }

    // The shorter of the two directions, or the one that exists; empty if neither has a time.
    std::optional<std::int64_t> min_either(int a, int b) {
        const auto x = min_fwd(a, b);
        const auto y = min_fwd(b, a);
        if (x && y)
            return std::min(*x, *y);
        return x ? x : y;
    }

    // Needs a following entry, so i + 1 has to lie within the sequence. Both directions are
    // averaged if both are known; otherwise the known one is taken.
    std::optional<std::int64_t> direct_pair_time(std::size_t i) {
        const int a = sequence[i], b = sequence[i + 1];
        const auto x = min_fwd(a, b);
        const auto y = min_fwd(b, a);
        if (x && y) {
            // The mean, an exact half going to the even neighbour; both are positive.
            std::int64_t mean = *x / 2 + *y / 2 + (*x % 2 & *y % 2);
            if (*x % 2 != *y % 2 && mean % 2 != 0)
                ++mean;
            return mean;
        }
        return x ? x : y;
    }

    std::vector<int> sequence;
    int station_count = 0;

private:
    std::vector<std::vector<RunStop>> trains;
    std::unordered_map<std::int64_t, std::optional<std::int64_t>> memo;
};

}  // namespace

RunningTimeResult calculate_running_times(const TovraxProject& project, const QString& line_id) {
    RunningTimeResult result;
    const ObjectRef line = object_or_null(project.lines, line_id);
    if (!line)
        return result;
    RunningTimeRun run(project, line);
    const std::size_t n = run.sequence.size();
    // Has to come before the table of gaps is sized, because n is unsigned and n - 1 would wrap
    // around for 0.
    if (n == 0) {
        result.error = RunningTimeError::NoEntries;
        return result;
    }

    // Element i is the time from entry i to entry i + 1. One entry makes no gaps, and the result
    // is then a single 0.
    std::vector<std::optional<std::int64_t>> t(n - 1);
    // Direct times are filled in for all gaps first, so the estimates below can see whether the
    // next gap already has one.
    for (std::size_t i = 0; i + 1 < n; ++i)
        t[i] = run.direct_pair_time(i);

    for (std::size_t i = 0; i + 1 < n; ++i) {
        if (t[i])
            continue;
        // The gap lies between a and b; c is the entry before a and d the one after b, where they
        // exist. Four estimates are tried in turn, differences before halves, and the first that
        // works is taken.
        const int a = run.sequence[i], b = run.sequence[i + 1];
        const bool has_c = i > 0;
        const bool has_d = i + 2 < n;
        const int c = has_c ? run.sequence[i - 1] : -1;
        const int d = has_d ? run.sequence[i + 2] : -1;
        // A difference of the fastest trains over two stretches is no running time when it
        // is negative, or 0 between two different stations; the next rule is tried then.
        const auto usable = [a, b](std::int64_t diff) { return diff > 0 || (diff == 0 && a == b); };
        if (has_c) {
            // The time from c to b less the time from c to a leaves a to b: 300 - 180 = 120.
            const auto cb = run.min_fwd(c, b);
            const auto ca = run.min_fwd(c, a);
            if (cb && ca && usable(*cb - *ca)) {
                t[i] = *cb - *ca;
                continue;
            }
        }
        if (has_d) {
            // The same from the other side: a to d less b to d.
            const auto ad = run.min_fwd(a, d);
            const auto bd = run.min_fwd(b, d);
            if (ad && bd && usable(*ad - *bd)) {
                t[i] = *ad - *bd;
                continue;
            }
        }
        if (has_c) {
            // With no usable difference, half of the stretch from c to b is taken, in whichever
            // direction is faster. The gap before this one keeps its own value.
            if (const auto cb = run.min_either(c, b)) {
                t[i] = half_to_even(*cb);
                continue;
            }
        }
        if (has_d) {
            if (const auto ad = run.min_either(a, d)) {
                const std::int64_t h = half_to_even(*ad);
                t[i] = h;
                // The stretch from a to d covers this gap and the next, so the next one gets the
                // same half if it has no direct time, and the loop then passes over it. A stretch
                // of 240 gives 120 to both.
                if (!t[i + 1])
                    t[i + 1] = h;
                continue;
            }
        }
        // One gap that can't be estimated ends the whole calculation, and cumulative is still
        // empty at this point.
        result.error = RunningTimeError::MissingTimes;
        return result;
    }

    // Each gap has a value by now. The list gets one number per entry, beginning with 0: gaps of
    // 120 and 90 give 0, 120, 210.
    result.cumulative.reserve(n);
    std::int64_t sum = 0;
    result.cumulative.push_back(0);
    for (std::size_t k = 0; k + 1 < n; ++k) {
        // On overflow the sum stays at the largest value instead of wrapping to a negative one.
        if (__builtin_add_overflow(sum, *t[k], &sum))
            sum = std::numeric_limits<std::int64_t>::max();
        result.cumulative.push_back(sum);
    }
    return result;
}

void apply_running_times(const ObjectRef& line, const std::vector<std::int64_t>& cumulative) {
    // Counts object entries only, in step with how the run built its sequence, so value k belongs
    // to the same entry as long as the station list hasn't changed in between.
    std::size_t k = 0;
    for (const Value& v : items(line, keys::station_list)) {
        const ObjectRef entry = v.as_object();
        if (!entry)
            continue;
        // Entries beyond the supplied values keep what they had; an empty list, as after an error,
        // therefore changes nothing.
        if (k >= cumulative.size())
            break;
        entry->set(keys::absolute_standard_running_time, static_cast<long long>(cumulative[k++]));
    }
}

}  // namespace tovrax::line_station
