/*
 * Holds a railway project as records keyed by id with separate order lists, and converts it from
 * and to the JSON file form, plain or gzip. Loading streams the file into a parser, refuses a
 * newer schema and gives the tree to the constructor, which migrates older data, splits arrays and
 * builds runtime lists. Those lists repeat what the records say, so code that changes a record
 * must call the matching update method. Saving folds the order lists back into arrays and writes
 * through a temporary file where the folder permits one. to_dict() and write_file_form() are two
 * routes to the same form and must change together.
 */
#include "core/project.h"
#include "core/keys.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>

#include <zlib.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <random>
#include <QSet>

namespace tovrax {

namespace {

// The direction values that train links carry. The records themselves sit under
// keys::inbound_trains and keys::outbound_trains, and direction_key() leads from one to the other.
const QString kInbound = QStringLiteral("inbound");
const QString kOutbound = QStringLiteral("outbound");

// Marked noreturn so that the walkable_ helpers can end with a call to it and need no return value
// on that path.
[[noreturn]] void malformed(const QString& what) {
    throw ProjectIoError(("Malformed project file: " + what).toStdString());
}

// A collection the constructor walks: missing reads as empty, any other type is an error.
ArrayRef walkable_array(const ObjectRef& o, const QString& key) {
    const Value* v = o ? o->find(key) : nullptr;
    // The fresh array is not stored in the owner. A caller that wants later changes to reach the
    // record has to set it there itself, or keep the reference, as the constructor does with
    // calendar_periods.
    if (!v)
        return make_array();
    if (ArrayRef a = v->as_array())
        return a;
    malformed(key + " is not an array");
}

// The object counterpart of walkable_array(), with the same limit: a fresh object hangs on nothing
// but the returned reference. The constructor therefore sets a diagram's operations back into the
// diagram after asking for them.
ObjectRef walkable_object(const ObjectRef& o, const QString& key) {
    const Value* v = o ? o->find(key) : nullptr;
    if (!v)
        return make_object();
    if (ObjectRef r = v->as_object())
        return r;
    malformed(key + " is not an object");
}

ObjectRef object_value_or_malformed(const Value& v, const QString& what) {
    ObjectRef o = v.as_object();
    if (!o)
        malformed(what + " is not an object");
    return o;
}

// Two links are the same when route, direction and train id all match as texts. Other keys of the
// link object play no part, so a link with extra members still equals a plain one from
// make_train_link().
bool link_equals(const ObjectRef& link, const QString& route_id, const QString& direction,
                 const QString& train_id) {
    return text(link, keys::route_id) == route_id && text(link, keys::direction) == direction &&
           text(link, keys::train_id) == train_id;
}

bool array_has_link(const ArrayRef& list, const QString& route_id, const QString& direction,
                    const QString& train_id) {
    for (const Value& v : *list)
        if (link_equals(v.as_object(), route_id, direction, train_id))
            return true;
    return false;
}

// Keeps a link list free of duplicates by a linear search before the append. A link that is
// already there keeps its position.
void append_link_once(const ArrayRef& list, const QString& route_id, const QString& direction,
                      const QString& train_id) {
    if (!array_has_link(list, route_id, direction, train_id))
        list->push_back(Value(make_train_link(route_id, direction, train_id)));
}

// The three values of a link element, when all are non-empty texts.
struct LinkTarget {
    QString route_id, direction, train_id;
};
// The link functions use this as their gate: a link with an empty or missing part cannot name a
// train, so the callers leave it out instead of raising an error.
std::optional<LinkTarget> complete_target(const ObjectRef& link) {
    LinkTarget t{text(link, keys::route_id), text(link, keys::direction), text(link, keys::train_id)};
    if (t.route_id.isEmpty() || t.direction.isEmpty() || t.train_id.isEmpty())
        return std::nullopt;
    return t;
}

// Takes out all matching links and keeps the order of the rest. The list stays in place even when
// it ends up empty; update_operation_train_lookup() removes such an entry itself.
void remove_links(const ArrayRef& list, const QString& route_id, const QString& direction, const QString& train_id) {
    list->erase(std::remove_if(list->begin(), list->end(),
                               [&](const Value& v) { return link_equals(v.as_object(), route_id, direction, train_id); }),
                list->end());
}

// Text of a value for the version comparison, as the file's writer would print it.
QString version_text(const Value& v) {
    if (const QString* s = v.string_ptr())
        return *s;
    if (v.is_int())
        return QString::number(v.as_int());
    if (v.is_double())
        return QString::fromStdString(format_double(v.as_double()));
    if (v.is_null())
        return QString();
    // Booleans, arrays and objects end here. The question mark is no digit, so parse_version()
    // reports the version as unreadable instead of comparing something made up.
    return QStringLiteral("?");
}

// Each piece as (negative, digits without leading zeros); nullopt when unreadable.
std::optional<std::vector<std::pair<bool, QString>>> parse_version(const Value& v) {
    // For example "2026.09.002" becomes (false, "2026"), (false, "9"), (false, "2"). An empty text
    // splits into one empty piece and is therefore unreadable, which is how a missing version ends
    // up as nullopt.
    const QString s = version_text(v);
    std::vector<std::pair<bool, QString>> out;
    for (const QString& raw : s.split(QLatin1Char('.'))) {
        QString piece = raw.trimmed();
        bool negative = false;
        if (piece.startsWith(QLatin1Char('+')) || piece.startsWith(QLatin1Char('-'))) {
            negative = piece.startsWith(QLatin1Char('-'));
            piece = piece.mid(1);
        }
        if (piece.isEmpty())
            return std::nullopt;
        for (QChar c : piece)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
        // The scan stops before the last digit, so "000" becomes "0" and not an empty piece.
        // compare_piece() depends on the zeros being gone, because it ranks by the number of
        // digits first.
        qsizetype nz = 0;
        while (nz < piece.size() - 1 && piece[nz] == QLatin1Char('0'))
            ++nz;
        piece = piece.mid(nz);
        // Minus zero is made equal to zero; otherwise the sign test in compare_piece() would rank
        // "-0" below "0".
        if (piece == QLatin1String("0"))
            negative = false;
        out.emplace_back(negative, piece);
    }
    return out;
}

// Works on the digit texts, so a piece of any length compares without overflowing a number type.
// More digits means a larger magnitude: "10" against "9" gives 1 by length alone, and texts of
// equal length compare character by character. For two negative pieces the result is turned round,
// so -10 ranks below -9.
int compare_piece(const std::pair<bool, QString>& a, const std::pair<bool, QString>& b) {
    if (a.first != b.first)
        return a.first ? -1 : 1;
    int mag;
    if (a.second.size() != b.second.size())
        mag = a.second.size() < b.second.size() ? -1 : 1;
    else
        mag = a.second.compare(b.second) < 0 ? -1 : (a.second == b.second ? 0 : 1);
    return a.first ? -mag : mag;
}

// <0, 0, >0; nullopt when either cannot be read.
std::optional<int> compare_versions(const Value& a, const Value& b) {
    auto pa = parse_version(a);
    auto pb = parse_version(b);
    if (!pa || !pb)
        return std::nullopt;
    // The first differing piece decides. When the shared pieces are equal the longer version is
    // the higher one: "2026.09" against "2026.09.002" gives -1, and a trailing ".0" also counts as
    // higher.
    const std::size_t n = std::min(pa->size(), pb->size());
    for (std::size_t i = 0; i < n; ++i)
        if (int c = compare_piece((*pa)[i], (*pb)[i]))
            return c;
    if (pa->size() == pb->size())
        return 0;
    return pa->size() < pb->size() ? -1 : 1;
}

std::mt19937& default_engine() {
    static std::mt19937 engine{std::random_device{}()};
    return engine;
}

// One counter serves all projects of the process, so a number drawn for one project is not drawn
// again for another. The increment comes before the return, which makes 1 the first number handed
// out.
std::uint64_t next_revision() {
    static std::atomic<std::uint64_t> counter{0};
    return ++counter;
}

// Holds the replaceable index source. It starts empty, and generate_random_id() reads empty as the
// sign to use default_engine().
RandomIndexGenerator& random_generator() {
    static RandomIndexGenerator gen;
    return gen;
}

}  // namespace

// ---- small helpers ----------------------------------------------------------

QString direction_key(const QString& direction) {
    // Any text other than the inbound value, an empty one included, leads to the outbound trains.
    // A caller that has to tell a bad direction from a good one must test it beforehand.
    return direction == kInbound ? keys::inbound_trains : keys::outbound_trains;
}

// An operation in a train's list may be a bare id text or an object that carries the id. Both the
// full build of the lookup and its update go through here, so the two forms count as the same
// operation. Anything else gives an empty id, which those callers skip.
QString operation_id_of(const Value& element) {
    if (const QString* s = element.string_ptr())
        return *s;
    if (ObjectRef o = element.as_object())
        return text(o, keys::operation_id);
    return QString();
}

// A stop without a type, or with one that int_number_of() cannot turn into a number, counts as
// type 1.
int stop_type_of(const ObjectRef& stop) {
    const Value* v = stop ? stop->find(keys::stop_type) : nullptr;
    return v ? int_number_of(*v).value_or(1) : 1;
}

ObjectRef make_train_link(const QString& route_id, const QString& direction, const QString& train_id) {
    return make_object({{keys::route_id, route_id}, {keys::direction, direction}, {keys::train_id, train_id}});
}

// The backup sits in the folder of the project file: "/data/a.tovr" gives
// "/data/.autobackup__a.tovr". save_project() removes the file of this name after a successful
// save, so whoever writes the backup has to form its path here too.
QString autobackup_path_for(const QString& path) {
    QFileInfo info(path);
    return QDir(info.path()).filePath(QStringLiteral(".autobackup__") + info.fileName());
}

// The name alone decides, regardless of letter case. load_project() and save_project() both ask
// here, so a file is read back in the form it was written in as long as it keeps its suffix.
bool is_compressed_path(const QString& path) {
    return path.toLower().endsWith(QStringLiteral(".tovr"));
}

QString generate_random_id(int length) {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString out;
    out.reserve(length);
    for (int i = 0; i < length; ++i) {
        int index;
        // A generator that was set receives the number of choices, 62, and is expected to return
        // an index from 0 to 61. The distribution in the other branch takes inclusive bounds,
        // hence 61 there.
        if (random_generator()) {
            index = random_generator()(62);
        } else {
            std::uniform_int_distribution<int> dist(0, 61);
            index = dist(default_engine());
        }
        // The clamp keeps a generator that returns a number outside the range from reading past
        // the alphabet: -5 gives the first character, 'a', and 70 the last, '9'.
        out.append(QLatin1Char(alphabet[std::clamp(index, 0, 61)]));
    }
    return out;
}

// Passing an empty generator brings back the default engine, since generate_random_id() tests for
// emptiness on each character.
void set_random_index_generator(RandomIndexGenerator gen) {
    random_generator() = std::move(gen);
}

// ---- schema version ---------------------------------------------------------

bool is_newer_schema_version(const Value& file_version, const QString& current) {
    // An unreadable version does not count as newer, so load_project() lets such a file through.
    // is_older_schema_version() then treats the same version as older, and the constructor
    // migrates it.
    auto c = compare_versions(file_version, Value(current));
    return c && *c > 0;
}

bool is_older_schema_version(const Value& file_version, const QString& target) {
    auto c = compare_versions(file_version, Value(target));
    return !c || *c < 0;
}

// Changes the given tree in place and returns the same object. Stops and segments used to name a
// station directly and now name a station entry of a line. Ids and new keys that are already
// present are kept, so data that is partly in the new form can pass through. The line walk has to
// come first, because it fills the two tables from which segments and stops are resolved.
ObjectRef migrate_to_2026_09_002(const ObjectRef& data) {
    ObjectRef entities = object_or_null(data, keys::entities);
    
    // line id -> station id -> entry id; station id -> entry ids over all lines
    QHash<QString, QHash<QString, QString>> entry_on_line;
    QHash<QString, QStringList> entries_of_station;
    for (const Value& lv : items(entities, keys::lines)) {
        ObjectRef line = lv.as_object();
        if (!line)
            continue;
        const QString line_id = text(line, keys::line_id);
        for (const Value& ev : items(line, keys::station_list)) {
            ObjectRef entry = ev.as_object();
            if (!entry)
                continue;
            // Entries need an id before they are entered in the tables below, since those ids are
            // what segments and stops will refer to.
            if (text(entry, keys::station_entry_id).isEmpty())
                entry->set(keys::station_entry_id, generate_random_id(12));
            const QString station_id = text(entry, keys::station_id);
            if (!station_id.isEmpty()) {
                const QString entry_id = text(entry, keys::station_entry_id);
                // A station that appears twice on one line leaves its last entry in the table of
                // the line, while the list over all lines keeps both in file order, and its users
                // take the first.
                entry_on_line[line_id][station_id] = entry_id;
                entries_of_station[station_id].append(entry_id);
            }
        }
    }

    // Prefers the entry on the segment's own line, then the first entry of the station on any
    // line. Without either the result is null: the segment end gets a null entry, unlike a stop,
    // which is given a fresh id further down.
    auto entry_for = [&](const QString& line_id, const QString& station_id) -> Value {
        auto line_it = entry_on_line.constFind(line_id);
        if (line_it != entry_on_line.cend()) {
            auto it = line_it->constFind(station_id);
            if (it != line_it->cend())
                return Value(*it);
        }
        auto all = entries_of_station.constFind(station_id);
        if (all != entries_of_station.cend() && !all->isEmpty())
            return Value(all->first());
        return Value();
    };

    for (const Value& rv : items(entities, keys::routes)) {
        ObjectRef route = rv.as_object();
        if (!route)
            continue;
        // A stop knows its segment but not its line. This table, filled while the segments of the
        // route are converted, gives the line on which the stop's station is looked up first.
        QHash<QString, QString> segment_line;
        for (const Value& sv : items(route, keys::line_segments)) {
            ObjectRef seg = sv.as_object();
            if (!seg)
                continue;
            const QString seg_id = text(seg, keys::segment_id);
            const QString line_id = text(seg, keys::line_id);
            if (!seg_id.isEmpty() && !line_id.isEmpty())
                segment_line.insert(seg_id, line_id);
            for (const auto& [old_key, new_key] :
                 {std::pair{keys::start_station, keys::start_station_entry},
                  std::pair{keys::end_station, keys::end_station_entry}}) {
                // A new key that is already there wins over the old one. The old key is removed in
                // both cases, so no segment leaves with both.
                if (seg->contains(old_key) && !seg->contains(new_key))
                    seg->set(new_key, entry_for(line_id, text(seg, old_key)));
                seg->erase(old_key);
            }
        }
        for (const QString& dir_key : {keys::inbound_trains, keys::outbound_trains}) {
            const Value* trains = route->find(dir_key);
            if (!trains)
                continue;
            // The trains of a direction may be keyed by id or stand in a list. Collecting
            // references to them first lets one loop handle both forms, and its changes still
            // reach the original records.
            std::vector<ObjectRef> masters;
            if (ObjectRef obj = trains->as_object()) {
                for (const auto& [id, t] : *obj)
                    masters.push_back(t.as_object());
            } else if (ArrayRef arr = trains->as_array()) {
                for (const Value& t : *arr)
                    masters.push_back(t.as_object());
            }
            for (const ObjectRef& train : masters) {
                if (!train)
                    continue;
                for (const Value& stv : items(train, keys::stops)) {
                    ObjectRef stop = stv.as_object();
                    if (!stop)
                        continue;
                    // A stop that has an entry id keeps it. The others are resolved as segment
                    // ends are: by the line of their segment first, then by the first entry of the
                    // station on any line. When neither exists the stop gets a random id of its
                    // own. No station entry carries that id, so the stop stays in the train but
                    // leads to no station.
                    if (text(stop, keys::station_entry_id).isEmpty()) {
                        const QString station_id = text(stop, keys::station_id);
                        const QString line_id = segment_line.value(text(stop, keys::segment_id));
                        Value found;
                        auto line_it = entry_on_line.constFind(line_id);
                        if (!line_id.isEmpty() && line_it != entry_on_line.cend() && line_it->contains(station_id))
                            found = Value(line_it->value(station_id));
                        else if (!station_id.isEmpty() && !entries_of_station.value(station_id).isEmpty())
                            found = Value(entries_of_station.value(station_id).first());
                        else
                            found = Value(generate_random_id(12));
                        stop->set(keys::station_entry_id, found);
                    }
                    stop->erase(keys::station_id);
                }
            }
        }
    }

    // When the data has no metadata object there is nothing to mark here; the constructor then
    // creates the metadata and enters the current version itself.
    if (ObjectRef metadata = object_or_null(data, keys::metadata))
        metadata->set(keys::project_schema_version, PROJECT_SCHEMA_VERSION);
    return data;
}

// ---- construction -----------------------------------------------------------

std::pair<ObjectRef, ArrayRef> TovraxProject::_split_collection(const Value& array, const QString& id_key) {
    auto dict = make_object();
    auto order = make_array();
    // Null reads as an empty collection, so a station whose tracks are null gets an empty
    // dictionary and an empty order list.
    if (array.is_null())
        return {dict, order};
    ArrayRef items = array.as_array();
    if (!items)
        malformed(id_key + " collection is not an array");
    dict->reserve(static_cast<qsizetype>(items->size()));
    order->reserve(items->size());
    for (const Value& v : *items) {
        ObjectRef record = object_value_or_malformed(v, QStringLiteral("an element of a collection"));
        const QString id = text(record, id_key);
        // A record without an id cannot be keyed and is left out of both results, so the next save
        // no longer contains it.
        if (id.isEmpty())
            continue;
        // A repeated id keeps its first position; the later record replaces the earlier.
        if (Value* existing = dict->find(id)) {
            *existing = Value(record);
            continue;
        }
        // The search just above has shown that the id is new, which is what permits the append
        // without a check. Dictionary and order list grow together here, so each holds the same
        // ids once.
        dict->append_unchecked(id, Value(record));
        order->push_back(Value(id));
    }
    return {dict, order};
}

// Draws a fresh number from the shared counter instead of adding one to its own, so two projects
// that have both been changed do not arrive at the same revision.
void TovraxProject::bump_revision() { _revision = next_revision(); }

// Takes the given tree apart in place: the members refer to the very records of data, so the
// caller should not go on using the tree as a file form. The order matters. Migration comes before
// any collection is read, the entry table and the stations before the last-stop rule, the empty
// runtime lists before the links that fill them, and the operation lookup last. A collection or
// record of the wrong type raises ProjectIoError.
TovraxProject::TovraxProject(ObjectRef data) : _revision(next_revision()) {
    if (!data)
        data = make_object();

    // The type is tested before the version is read, because the next step dereferences the
    // metadata as an object.
    const Value* meta_value = data->find(keys::metadata);
    if (meta_value && !meta_value->is_object())
        malformed(QStringLiteral("metadata is not an object"));
    Value version = meta_value ? meta_value->as_object()->get(keys::project_schema_version) : Value();
    // A missing version becomes an empty text. That cannot be parsed, so it counts as older and
    // the migration runs.
    if (version.is_null())
        version = Value(QString());
    if (is_older_schema_version(version))
        migrate_to_2026_09_002(data);

    metadata = walkable_object(data, keys::metadata);
    if (!metadata->contains(keys::railroad_name))
        metadata->set(keys::railroad_name, QString());
    if (!metadata->contains(keys::description))
        metadata->set(keys::description, QString());
    if (!metadata->contains(keys::license_text))
        metadata->set(keys::license_text, QString());
    if (!metadata->contains(keys::project_schema_version))
        metadata->set(keys::project_schema_version, PROJECT_SCHEMA_VERSION);

    ObjectRef entities = walkable_object(data, keys::entities);

    std::tie(lines, lines_order) = _split_collection(Value(walkable_array(entities, keys::lines)), keys::line_id);

    // Maps each entry id to its station over all lines. When an id occurs twice the later entry
    // replaces the earlier one. saved_arrival_row_entries() predicts this mapping for the next
    // load and has to follow the same rule.
    station_entry_to_station_id = make_object();
    for (const auto& [line_id, lv] : *lines) {
        ObjectRef line = lv.as_object();
        // Named: the array may be a fresh one that only this reference keeps alive.
        const ArrayRef station_list = walkable_array(line, keys::station_list);
        for (const Value& ev : *station_list) {
            ObjectRef entry = object_value_or_malformed(ev, QStringLiteral("a station entry"));
            const QString entry_id = text(entry, keys::station_entry_id);
            const QString station_id = text(entry, keys::station_id);
            if (!entry_id.isEmpty() && !station_id.isEmpty())
                station_entry_to_station_id->set(entry_id, station_id);
        }
    }

    stations = walkable_object(entities, keys::stations);
    for (qsizetype i = 0; i < stations->size(); ++i) {
        ObjectRef station = object_value_or_malformed(stations->value_at(i), QStringLiteral("a station"));
        // A station without tracks gets neither the dictionary nor the order list. The writers
        // test for both before they fold them into an array, so such a station is written as it
        // is.
        if (const Value* tracks = station->find(keys::tracks)) {
            auto [dict, order] = _split_collection(*tracks, keys::track_id);
            station->set(keys::tracks, dict);
            station->set(keys::tracks_order, order);
        }
    }

    std::tie(routes, routes_order) = _split_collection(Value(walkable_array(entities, keys::routes)), keys::route_id);
    for (const auto& [route_id, rv] : *routes) {
        ObjectRef route = rv.as_object();
        // After this loop each route has both directions as objects. The later loops of the
        // constructor rely on it and use route->get(key).as_object() without a test.
        for (const QString& key : {keys::inbound_trains, keys::outbound_trains}) {
            if (!route->contains(key))
                route->set(key, make_object());
            else if (!route->get(key).is_object())
                malformed(key + " of a route is not an object");
        }
        if (const Value* tbd = route->find(keys::trains_by_diagram)) {
            ObjectRef tables = object_value_or_malformed(*tbd, keys::trains_by_diagram);
            for (qsizetype i = 0; i < tables->size(); ++i) {
                ObjectRef table = object_value_or_malformed(tables->value_at(i), QStringLiteral("a diagram timetable"));
                for (const QString& key : {keys::inbound_trains, keys::outbound_trains}) {
                    const Value* arr = table->find(key);
                    if (!arr)
                        continue;
                    auto [dict, order] = _split_collection(*arr, keys::train_id);
                    // Whatever stands in a diagram timetable of the file was saved before and has
                    // to be saved again. The file does not carry the flag, since the writers strip
                    // it, so without this line the next save would drop these records and the
                    // master trains that depend on them.
                    for (qsizetype j = 0; j < dict->size(); ++j)
                        dict->value_at(j).as_object()->set(keys::to_be_saved, true);
                    table->set(key, dict);
                    // The table now holds the dictionary under the direction's key and the order
                    // list under the same key with "_order" added. The writers rebuild the second
                    // name in the same way to find the list again.
                    table->set(key + QStringLiteral("_order"), order);
                }
            }
        }
    }

    std::tie(train_types, train_types_order) =
        _split_collection(Value(walkable_array(entities, keys::train_types)), keys::train_type_id);

    std::tie(diagrams, diagrams_order) =
        _split_collection(Value(walkable_array(entities, keys::diagrams)), keys::diagram_id);
    for (const auto& [diagram_id, dv] : *diagrams) {
        ObjectRef diagram = dv.as_object();
        diagram->set(keys::operations, walkable_object(diagram, keys::operations));
        auto [groups, groups_order] =
            _split_collection(Value(walkable_array(diagram, keys::operation_groups)),
                              keys::operation_group_id);
        diagram->set(keys::operation_groups, groups);
        diagram->set(keys::operation_groups_order, groups_order);
    }

    calendar_periods = walkable_array(entities, keys::calendar_periods);
    date_exceptions = walkable_object(entities, keys::date_exceptions);

    // Runtime lists of master trains.
    for (const auto& [route_id, rv] : *routes) {
        ObjectRef route = rv.as_object();
        for (const QString& key : {keys::inbound_trains, keys::outbound_trains}) {
            ObjectRef masters = route->get(key).as_object();
            for (qsizetype i = 0; i < masters->size(); ++i) {
                ObjectRef master = object_value_or_malformed(masters->value_at(i), QStringLiteral("a master train"));
                // All routes are reset before the next loop starts, because a link from one route
                // can append to a master train of another. Resetting route by route inside that
                // loop would wipe links already entered. Runtime lists that came with the data are
                // replaced too.
                master->set(keys::_diagram_ids, make_array());
                master->set(keys::_preceding_trains, make_array());
            }
        }
    }
    // Walking the order lists instead of the dictionaries puts each train's _diagram_ids in
    // diagram order and enters the preceding links in route order, then diagram order.
    for (const Value& rid : *routes_order) {
        const QString route_id = rid.as_string();
        ObjectRef route = this->route(route_id);
        ObjectRef tables = object_or_null(route, keys::trains_by_diagram);
        if (!tables)
            continue;
        for (const Value& did : *diagrams_order) {
            const QString diagram_id = did.as_string();
            ObjectRef table = object_or_null(tables, diagram_id);
            if (!table)
                continue;
            for (const QString& direction : {kInbound, kOutbound}) {
                ObjectRef records = object_or_null(table, direction_key(direction));
                if (!records)
                    continue;
                ObjectRef masters = object_or_null(route, direction_key(direction));
                for (const auto& [train_id, recv] : *records) {
                    ObjectRef record = recv.as_object();
                    // A record without a master train adds no diagram id, yet its subsequent links
                    // are still followed below.
                    if (ObjectRef master = object_or_null(masters, train_id)) {
                        ArrayRef ids = ensure_array(master, keys::_diagram_ids);
                        if (!ids->contains(Value(diagram_id)))
                            ids->push_back(Value(diagram_id));
                    }
                    const ArrayRef subs = array_or_null(record, keys::subsequent_trains);
                    if (!subs)
                        continue;
                    for (const Value& sv : *subs)
                        add_subsequent_link(route_id, direction, train_id, sv.as_object());
                }
            }
        }
    }

    // Last-stop rule: a stop without departure carries its arrival as departure unless its
    // station shows arrivals in a row of their own.
    for (const auto& [route_id, rv] : *routes) {
        ObjectRef route = rv.as_object();
        for (const QString& key : {keys::inbound_trains, keys::outbound_trains}) {
            ObjectRef masters = route->get(key).as_object();
            for (const auto& [train_id, mv] : *masters) {
                ArrayRef stops = array_or_null(mv.as_object(), keys::stops);
                if (!stops || stops->empty())
                    continue;
                // Only the very last stop of the list is looked at. For example, a last stop with
                // arrival 9:30 and no departure gets departure 9:30. If its entry leads to no
                // station, the copy is made as well. plan_end_times() repeats this rule when
                // saving, so a change to one needs the same change in the other.
                ObjectRef last = object_value_or_malformed(stops->back(), QStringLiteral("a stop"));
                if (!is_null_or_missing(last, keys::departure_time))
                    continue;
                ObjectRef st = station(station_id_for_entry(text(last, keys::station_entry_id)));
                if (st && st->get(keys::show_arrival_time).truthy())
                    continue;
                last->set(keys::departure_time, last->get(keys::arrival_time));
            }
        }
    }

    _build_operation_train_lookup();
}

// ---- look-ups ---------------------------------------------------------------

ObjectRef TovraxProject::route(const QString& route_id) const {
    return object_or_null(routes, route_id);
}

ObjectRef TovraxProject::diagram(const QString& diagram_id) const {
    return object_or_null(diagrams, diagram_id);
}

ObjectRef TovraxProject::station(const QString& station_id) const {
    // An entry that is not mapped gives an empty station id. Returning early keeps that from being
    // looked up as if it were a key.
    if (station_id.isEmpty())
        return nullptr;
    return object_or_null(stations, station_id);
}

// Finds the master record of a train, which is shared by all diagrams and holds the stops and the
// runtime lists. diagram_train() finds the record of the same id within one diagram, which holds
// the operations and the subsequent trains.
ObjectRef TovraxProject::master_train(const QString& route_id, const QString& direction, const QString& train_id) const {
    return object_or_null(object_or_null(route(route_id), direction_key(direction)), train_id);
}

ObjectRef TovraxProject::diagram_timetable(const QString& route_id, const QString& diagram_id) const {
    return object_or_null(object_or_null(route(route_id), keys::trains_by_diagram), diagram_id);
}

ObjectRef TovraxProject::diagram_train(const QString& route_id, const QString& diagram_id, const QString& direction,
                                       const QString& train_id) const {
    return object_or_null(object_or_null(diagram_timetable(route_id, diagram_id), direction_key(direction)), train_id);
}

QString TovraxProject::station_id_for_entry(const QString& station_entry_id) const {
    return text(station_entry_to_station_id, station_entry_id);
}

// Sorts the given list in place by the position of each id in diagrams_order. Ids that are not in
// the project all share the rank one past the end, so they go last, and the stable sort keeps them
// in their former order. With the order a, b, c the list x, c, a becomes a, c, x.
void TovraxProject::sort_diagram_ids(const ArrayRef& diagram_ids) const {
    if (!diagram_ids)
        return;
    QHash<QString, qsizetype> rank;
    for (qsizetype i = 0; i < static_cast<qsizetype>(diagrams_order->size()); ++i)
        rank.insert((*diagrams_order)[static_cast<std::size_t>(i)].as_string(), i);
    const qsizetype unknown = static_cast<qsizetype>(diagrams_order->size());
    std::stable_sort(diagram_ids->begin(), diagram_ids->end(), [&](const Value& a, const Value& b) {
        return rank.value(a.as_string(), unknown) < rank.value(b.as_string(), unknown);
    });
}

// Builds diagram id -> operation id -> list of train links from scratch. Each diagram in the order
// list gets an entry, an empty one when no train has an operation there. Timetables of a diagram
// that is not in that list are not visited. The result is assigned at the end and replaces the
// former lookup as a whole.
void TovraxProject::_build_operation_train_lookup() {
    auto lookup = make_object();
    for (const Value& did : *diagrams_order) {
        const QString diagram_id = did.as_string();
        auto ops = make_object();
        for (const Value& rid : *routes_order) {
            const QString route_id = rid.as_string();
            ObjectRef table = diagram_timetable(route_id, diagram_id);
            if (!table)
                continue;
            for (const QString& direction : {kInbound, kOutbound}) {
                ObjectRef records = object_or_null(table, direction_key(direction));
                if (!records)
                    continue;
                for (const auto& [train_id, recv] : *records) {
                    ArrayRef operations = array_or_null(recv.as_object(), keys::operations);
                    if (!operations)
                        continue;
                    for (const Value& el : *operations) {
                        const QString op_id = operation_id_of(el);
                        if (op_id.isEmpty())
                            continue;
                        // Each train is met once and its operations one after the other, so
                        // a link of this train can only be the list's last one.
                        ArrayRef list = ensure_array(ops, op_id);
                        if (list->empty() || !link_equals(list->back().as_object(), route_id, direction, train_id))
                            list->push_back(Value(make_train_link(route_id, direction, train_id)));
                    }
                }
            }
        }
        lookup->set(diagram_id, ops);
    }
    operation_train_lookup = lookup;
}

// Brings the lookup up to date for one train in one diagram without a full build. Only the
// difference counts: with old operations a, b and new ones b, c the train leaves a, joins c, and b
// is not touched. A new link goes to the end of its list, so the order can differ from what
// _build_operation_train_lookup() would give.
void TovraxProject::update_operation_train_lookup(const QString& diagram_id, const QString& route_id,
                                                  const QString& direction, const QString& train_id,
                                                  const ArrayRef& old_operations, const ArrayRef& new_operations) {
    if (!operation_train_lookup)
        operation_train_lookup = make_object();
    ObjectRef ops = ensure_object(operation_train_lookup, diagram_id);
    // Reduces a list to its distinct, non-empty ids. An operation that is listed twice and loses
    // one of the two is thus still present in both sets, and the link stays.
    auto ids_of = [](const ArrayRef& list) {
        QStringList ids;
        if (list)
            for (const Value& el : *list) {
                const QString id = operation_id_of(el);
                if (!id.isEmpty() && !ids.contains(id))
                    ids.append(id);
            }
        return ids;
    };
    const QStringList old_ids = ids_of(old_operations);
    const QStringList new_ids = ids_of(new_operations);
    for (const QString& id : old_ids) {
        if (new_ids.contains(id))
            continue;
        ArrayRef list = array_or_null(ops, id);
        if (!list)
            continue;
        remove_links(list, route_id, direction, train_id);
        // An operation that no train uses has no entry in a full build either, so the empty list
        // goes away.
        if (list->empty())
            ops->erase(id);
    }
    for (const QString& id : new_ids) {
        if (old_ids.contains(id))
            continue;
        append_link_once(ensure_array(ops, id), route_id, direction, train_id);
    }
}

// Enters the reverse side of a link: the target's master train remembers who runs before it. The
// forward side, subsequent_trains in the diagram record, is left to the caller. A link to a train
// without a master record is skipped.
void TovraxProject::add_subsequent_link(const QString& from_route_id, const QString& from_direction,
                                        const QString& from_train_id, const ObjectRef& target) {
    const auto t = complete_target(target);
    if (!t)
        return;
    if (ObjectRef master = master_train(t->route_id, t->direction, t->train_id))
        append_link_once(ensure_array(master, keys::_preceding_trains), from_route_id, from_direction, from_train_id);
}

// A train can name the same successor in several diagrams, but the successor keeps a single
// reverse link for all of them. The link is removed only when no diagram record of the source
// train names the target any more. The caller must therefore change the forward list in the record
// first; otherwise the old link is still found there and the reverse link stays.
void TovraxProject::remove_subsequent_link(const QString& from_route_id, const QString& from_direction,
                                           const QString& from_train_id, const ObjectRef& target) {
    const auto t = complete_target(target);
    if (!t)
        return;
    for (const Value& did : *diagrams_order) {
        ObjectRef record = diagram_train(from_route_id, did.as_string(), from_direction, from_train_id);
        ArrayRef subs = array_or_null(record, keys::subsequent_trains);
        if (subs && array_has_link(subs, t->route_id, t->direction, t->train_id))
            return;
    }
    ObjectRef master = master_train(t->route_id, t->direction, t->train_id);
    ArrayRef preceding = array_or_null(master, keys::_preceding_trains);
    if (preceding)
        remove_links(preceding, from_route_id, from_direction, from_train_id);
}

// Carries a changed forward list over to the reverse links. Call it after the new list is in the
// diagram record, because remove_subsequent_link() searches the records. With old links A, B and
// new ones B, C, the link to A is taken back if no diagram still has it, and the one to C is
// added.
void TovraxProject::update_train_subsequent_links(const QString& from_route_id, const QString& from_direction,
                                                  const QString& from_train_id, const ArrayRef& old_list,
                                                  const ArrayRef& new_list) {
    using Triple = std::tuple<QString, QString, QString>;
    auto triples = [](const ArrayRef& list) {
        std::vector<Triple> out;
        if (!list)
            return out;
        for (const Value& v : *list) {
            ObjectRef el = v.as_object();
            const QString train = text(el, keys::train_id);
            // Only the train id is tested here. A link that lacks its route or direction gets
            // through and is then ignored by complete_target() in the add and remove functions.
            if (train.isEmpty())
                continue;
            Triple t{text(el, keys::route_id), text(el, keys::direction), train};
            if (std::find(out.begin(), out.end(), t) == out.end())
                out.push_back(t);
        }
        return out;
    };
    const auto old_set = triples(old_list);
    const auto new_set = triples(new_list);
    for (const Triple& t : old_set)
        if (std::find(new_set.begin(), new_set.end(), t) == new_set.end())
            remove_subsequent_link(from_route_id, from_direction, from_train_id,
                                   make_train_link(std::get<0>(t), std::get<1>(t), std::get<2>(t)));
    for (const Triple& t : new_set)
        if (std::find(old_set.begin(), old_set.end(), t) == old_set.end())
            add_subsequent_link(from_route_id, from_direction, from_train_id,
                                make_train_link(std::get<0>(t), std::get<1>(t), std::get<2>(t)));
}

// Removes the runtime links around one train. Call it while the train's diagram records still
// exist, since the successors are found through their subsequent_trains. Those forward lists are
// not changed, neither the train's own nor those of other trains that name it. A later
// update_subsequent_reverse_lookup() would bring the links back from them.
void TovraxProject::remove_all_train_links(const QString& route_id, const QString& direction, const QString& train_id) {
    ObjectRef master = master_train(route_id, direction, train_id);
    if (ArrayRef preceding = array_or_null(master, keys::_preceding_trains))
        preceding->clear();
    for (const Value& did : *diagrams_order) {
        ObjectRef record = diagram_train(route_id, did.as_string(), direction, train_id);
        ArrayRef subs = array_or_null(record, keys::subsequent_trains);
        if (!subs)
            continue;
        for (const Value& sv : *subs) {
            const auto t = complete_target(sv.as_object());
            if (!t)
                continue;
            if (ArrayRef preceding = array_or_null(master_train(t->route_id, t->direction, t->train_id), keys::_preceding_trains))
                remove_links(preceding, route_id, direction, train_id);
        }
    }
}

// Rebuilds all reverse links from the forward lists of the records. Two passes are needed because
// links cross routes: emptying the lists while links are being added would lose some of them. The
// walk follows the same order as the constructor, so the lists come out as they would after a
// load.
void TovraxProject::update_subsequent_reverse_lookup() {
    for (const Value& rid : *routes_order) {
        ObjectRef route = this->route(rid.as_string());
        for (const QString& key : {keys::inbound_trains, keys::outbound_trains}) {
            ObjectRef masters = object_or_null(route, key);
            if (!masters)
                continue;
            for (qsizetype i = 0; i < masters->size(); ++i)
                if (ObjectRef m = masters->value_at(i).as_object())
                    m->set(keys::_preceding_trains, make_array());
        }
    }
    for (const Value& rid : *routes_order) {
        const QString route_id = rid.as_string();
        for (const Value& did : *diagrams_order) {
            ObjectRef table = diagram_timetable(route_id, did.as_string());
            if (!table)
                continue;
            for (const QString& direction : {kInbound, kOutbound}) {
                ObjectRef records = object_or_null(table, direction_key(direction));
                if (!records)
                    continue;
                for (const auto& [train_id, recv] : *records) {
                    ArrayRef subs = array_or_null(recv.as_object(), keys::subsequent_trains);
                    if (!subs)
                        continue;
                    for (const Value& sv : *subs)
                        add_subsequent_link(route_id, direction, train_id, sv.as_object());
                }
            }
        }
    }
}

// ---- file form ----------------------------------------------------------------

namespace {

// One stop as the file holds it: the stop's own keys, with the departure of the stop
// merged into it and the end times taken away.
struct SavedStop {
    std::size_t index;  // in the train's stop list
    // Borrowed from the stop list, as is the departure pointer below. A plan is therefore valid
    // only while that list and its stops stay alive and unchanged.
    const Object* stop;
    // The departure written in place of the stop's own: the next stop's when the two
    // merge, or the arrival that a load gives a last stop without departure.
    const Value* new_departure = nullptr;
    // The two null flags make the writers put null in place of the time. They take precedence over
    // new_departure, which can be set on the same stop.
    bool null_arrival = false;
    bool null_departure = false;

    // Gives the planned departure before the end times are taken away; null_departure is not
    // considered. plan_end_times() needs this value to decide whether that flag is to be set.
    const Value* departure() const { return new_departure ? new_departure : stop->find(keys::departure_time); }
};

// A named object and not a temporary, because value_or_null() returns a reference to it and
// plan_end_times() may keep its address in new_departure.
const Value kNull;

const Value& value_or_null(const Object* o, const QString& key) {
    const Value* v = o->find(key);
    return v ? *v : kNull;
}

// A key with a null value counts as no time, the same as a missing key.
bool has_any_time(const Object* stop) {
    const Value* a = stop->find(keys::arrival_time);
    const Value* d = stop->find(keys::departure_time);
    return (a && !a->is_null()) || (d && !d->is_null());
}

// The stops of a train as saved: stops without times dropped, an arrival-only and a
// departure-only stop at one station of one segment merged.
void plan_saved_stops(const Array& stops, std::vector<SavedStop>& out) {
    // The vector is emptied and refilled, so one vector can serve many trains without allocating
    // anew for each.
    out.clear();
    const std::size_t n = stops.size();
    std::size_t i = 0;
    // Returns the index of the next stop with a time, or n at the end. Elements that are not
    // objects are passed over as well.
    auto next_kept = [&](std::size_t from) {
        while (from < n) {
            const Object* o = stops[from].as_object().get();
            if (o && has_any_time(o))
                return from;
            ++from;
        }
        return n;
    };
    i = next_kept(0);
    while (i < n) {
        const Object* cur = stops[i].as_object().get();
        const std::size_t j = next_kept(i + 1);
        if (j < n) {
            const Object* next = stops[j].as_object().get();
            // For example, one stop with arrival 10:00 only, followed by one with departure 10:02
            // only, becomes a single stop 10:00 to 10:02 when entry and segment agree. Since
            // next_kept() chose the second, stops without times between the two do not prevent the
            // merge. The merged stop keeps the other keys of the first; of the second only the
            // departure survives.
            if (value_or_null(cur, keys::station_entry_id) == value_or_null(next, keys::station_entry_id) &&
                value_or_null(cur, keys::segment_id) == value_or_null(next, keys::segment_id) &&
                value_or_null(cur, keys::arrival_time).truthy() && !value_or_null(cur, keys::departure_time).truthy() &&
                !value_or_null(next, keys::arrival_time).truthy() && value_or_null(next, keys::departure_time).truthy()) {
                out.push_back(SavedStop{i, cur, next->find(keys::departure_time)});
                // Continues behind the pair, so a third stop at the same place is planned on its
                // own and not merged into the first two.
                i = next_kept(j + 1);
                continue;
            }
        }
        out.push_back(SavedStop{i, cur});
        i = j;
    }
}

// The end times of the planned stops. The stop that is now last first gets what the next
// load gives it (its arrival as departure unless its station shows arrivals in a row of
// their own), so that a stop without times dropped from the end changes nothing after the
// first save. Then the first arrival and the last departure go, each only where the stop
// keeps its other time: a stop that holds a time is never emptied (it would then be
// dropped by the next save).
void plan_end_times(std::vector<SavedStop>& plan, const QSet<QString>& arrival_row_entries) {
    if (plan.empty())
        return;
    // In a plan with one stop, last and first refer to the same element. What is set through one
    // is visible through the other, and the tests further down count on that.
    SavedStop& last = plan.back();
    const Value* own_departure = last.departure();
    if (!own_departure || own_departure->is_null()) {
        // An entry id that is missing, not a text or unknown counts as a station without an
        // arrival row, which is how the constructor decides when it finds no station.
        const Value* entry = last.stop->find(keys::station_entry_id);
        const QString* entry_id = entry ? entry->string_ptr() : nullptr;
        if (!entry_id || !arrival_row_entries.contains(*entry_id))
            last.new_departure = &value_or_null(last.stop, keys::arrival_time);
    }
    SavedStop& first = plan.front();
    const Value& first_arrival = value_or_null(first.stop, keys::arrival_time);
    const Value* first_departure = first.departure();
    const bool first_departs = first_departure && first_departure->truthy();
    if (plan.size() == 1 && first_departs && first_arrival.truthy() && first_arrival == *first_departure) {
        // One stop with one time at both ends: the arrival stays, since the departure is
        // what a load copies from it and a stop at the end of a segment keeps only its
        // arrival in the grid.
        first.null_departure = true;
        return;
    }
    // A first stop with arrival 8:00 and departure 8:01 loses the arrival. One without a departure
    // keeps its arrival, since it would have no time left otherwise.
    if (first_departs && !first_arrival.is_null())
        first.null_arrival = true;
    // The flag is tested because of plans with one stop. With arrival 8:00 and departure 8:05 the
    // arrival has just been taken away, so the departure has to stay. In a longer plan, a last
    // stop with arrival 9:30 and no departure was given 9:30 above and now loses it again. It is
    // written with a null departure, and the next load restores 9:30.
    const bool last_has_arrival = !last.null_arrival && value_or_null(last.stop, keys::arrival_time).truthy();
    const Value* last_departure = last.departure();
    if (last_has_arrival && last_departure && last_departure->truthy())
        last.null_departure = true;
}

}  // namespace

// Applies the dropping and merging of a save but leaves the end times alone, as plan_end_times()
// is not called. Stops that need no change are the same objects as in the input; a merged stop is
// a copy, so the input list and its stops stay as they are.
ArrayRef TovraxProject::_normalize_train_stops_for_save(const ArrayRef& stops) {
    auto out = make_array();
    if (!stops || stops->empty())
        return out;
    std::vector<SavedStop> plan;
    plan_saved_stops(*stops, plan);
    out->reserve(plan.size());
    for (const SavedStop& saved : plan) {
        if (!saved.new_departure) {
            out->push_back((*stops)[saved.index]);
            continue;
        }
        auto merged = std::make_shared<Object>(*saved.stop);
        merged->set(keys::departure_time, *saved.new_departure);
        out->push_back(Value(merged));
    }
    return out;
}

// Gives the file form of a master train as a new object without the runtime keys.
// write_master_train() streams the same result, so a key that is added to or removed from the
// skipped ones has to be changed in is_master_runtime_key() too.
ObjectRef TovraxProject::_clean_train_for_export(const ObjectRef& train, const QSet<QString>& arrival_row_entries) {
    auto out = make_object();
    out->reserve(train->size());
    for (const auto& [key, value] : *train) {
        if (key == keys::to_be_saved || key == keys::_diagram_ids || key == keys::_stop_map || key == keys::_preceding_trains)
            continue;
        out->append_unchecked(key, value);
    }
    if (const Value* sv = train->find(keys::stops)) {
        if (ArrayRef stops = sv->as_array()) {
            std::vector<SavedStop> plan;
            plan_saved_stops(*stops, plan);
            plan_end_times(plan, arrival_row_entries);
            auto cleaned = make_array();
            cleaned->reserve(plan.size());
            for (const SavedStop& saved : plan) {
                auto copy = make_object();
                copy->reserve(saved.stop->size());
                for (const auto& [key, value] : *saved.stop) {
                    if (key == keys::stop_idx)
                        continue;
                    if (key == keys::arrival_time && saved.null_arrival)
                        copy->append_unchecked(key, Value());
                    else if (key == keys::departure_time && saved.null_departure)
                        copy->append_unchecked(key, Value());
                    else if (key == keys::departure_time && saved.new_departure)
                        copy->append_unchecked(key, *saved.new_departure);
                    else
                        copy->append_unchecked(key, value);
                }
                // The loop above replaces a departure only where the key exists. A stop without
                // that key gets it appended here, as null when the last departure is being taken
                // away.
                if (saved.new_departure && !saved.stop->contains(keys::departure_time))
                    copy->append_unchecked(keys::departure_time, saved.null_departure ? Value() : *saved.new_departure);
                cleaned->push_back(Value(copy));
            }
            out->set(keys::stops, cleaned);
        }
    }
    return out;
}

namespace {

// The records of a dictionary in the order of its order list; ids without a record are
// skipped so that one stale id cannot make every later save fail.
ArrayRef ordered_records(const ObjectRef& dict, const ArrayRef& order,
                         const std::function<Value(const ObjectRef&)>& convert = {}) {
    // The way back from _split_collection(). The order list rules: a record that is in the
    // dictionary but not in the list is not part of the result. Without a converter the result
    // shares the records with the project.
    auto out = make_array();
    if (!dict || !order)
        return out;
    out->reserve(order->size());
    for (const Value& idv : *order) {
        const Value* rec = dict->find(idv.as_string());
        if (!rec || !idv.is_string())
            continue;
        out->push_back(convert ? convert(rec->as_object()) : *rec);
    }
    return out;
}

}  // namespace

// Gives the ids of the entries whose station shows arrivals in a row of its own. plan_end_times()
// needs them to foresee which last stops the next load will complete with a departure.
QSet<QString> TovraxProject::saved_arrival_row_entries() const {
    // As the next load maps entries to stations: from the lines the save writes, each id
    // once at its first place with its last record, a later entry replacing an earlier.
    ObjectRef saved_lines = make_object();
    if (lines && lines_order) {
        for (const Value& idv : *lines_order) {
            const Value* rec = idv.is_string() ? lines->find(idv.as_string()) : nullptr;
            ObjectRef line = rec ? rec->as_object() : nullptr;
            const QString id = text(line, keys::line_id);
            if (id.isEmpty())
                continue;
            // Replacing the value leaves the id at its first position, as _split_collection()
            // does. The position matters below, where a later line overrides an earlier one.
            if (Value* existing = saved_lines->find(id))
                *existing = Value(line);
            else
                saved_lines->append_unchecked(id, Value(line));
        }
    }
    // The map is completed before any station is tested. If an entry id occurs twice, first at a
    // station with an arrival row and then at one without, the later one has to win, and testing
    // during the walk would leave the id in the set.
    QHash<QString, QString> station_of_entry;
    for (const auto& [line_id, lv] : *saved_lines) {
        const ArrayRef station_list = array_or_null(lv.as_object(), keys::station_list);
        if (!station_list)
            continue;
        for (const Value& ev : *station_list) {
            const ObjectRef entry = ev.as_object();
            const QString entry_id = text(entry, keys::station_entry_id);
            const QString station_id = text(entry, keys::station_id);
            if (!entry_id.isEmpty() && !station_id.isEmpty())
                station_of_entry.insert(entry_id, station_id);
        }
    }
    QSet<QString> out;
    for (auto it = station_of_entry.cbegin(); it != station_of_entry.cend(); ++it) {
        const ObjectRef st = station(it.value());
        if (st && st->get(keys::show_arrival_time).truthy())
            out.insert(it.key());
    }
    return out;
}

// Builds the file form as a tree without changing the project. Containers that differ from memory
// are shallow copies, while metadata, lines, train types and other unchanged values are shared, so
// editing the result can reach the project. Dictionaries with an order list become arrays again,
// and trains that are not marked to be saved are left out.
ObjectRef TovraxProject::to_dict() const {

    auto stations_out = make_object();
    stations_out->reserve(stations->size());
    for (const auto& [station_id, sv] : *stations) {
        ObjectRef station = sv.as_object();
        if (!station) {
            stations_out->append_unchecked(station_id, sv);
            continue;
        }
        // A shallow copy, so that setting and erasing keys here leaves the station in memory as it
        // is.
        auto copy = std::make_shared<Object>(*station);
        ObjectRef tracks = object_or_null(station, keys::tracks);
        ArrayRef tracks_order = array_or_null(station, keys::tracks_order);
        if (tracks && tracks_order) {
            copy->set(keys::tracks, ordered_records(tracks, tracks_order));
            copy->erase(keys::tracks_order);
        }
        stations_out->append_unchecked(station_id, Value(copy));
    }

    const QSet<QString> arrival_row_entries = saved_arrival_row_entries();
    auto routes_out = make_array();
    for (const Value& rid : *routes_order) {
        ObjectRef route = this->route(rid.as_string());
        if (!route)
            continue;
        auto copy = std::make_shared<Object>(*route);
        // Collects the ids of trains with at least one record marked to be saved, over all
        // diagrams of the route and both directions. Master trains whose id is not in this set are
        // not written.
        QSet<QString> saved_ids;
        ObjectRef tables = object_or_null(route, keys::trains_by_diagram);
        if (tables) {
            for (const auto& [diagram_id, tv] : *tables) {
                ObjectRef table = tv.as_object();
                for (const QString& key : {keys::inbound_trains, keys::outbound_trains}) {
                    ObjectRef records = object_or_null(table, key);
                    if (!records)
                        continue;
                    for (const auto& [train_id, recv] : *records)
                        if (boolean(recv.as_object(), keys::to_be_saved))
                            saved_ids.insert(train_id);
                }
            }
        }
        for (const QString& key : {keys::inbound_trains, keys::outbound_trains}) {
            ObjectRef masters = object_or_null(route, key);
            if (!masters)
                continue;
            auto masters_out = make_object();
            for (const auto& [train_id, mv] : *masters) {
                if (!saved_ids.contains(train_id))
                    continue;
                ObjectRef master = mv.as_object();
                masters_out->append_unchecked(
                    train_id, master ? Value(_clean_train_for_export(master, arrival_row_entries)) : mv);
            }
            copy->set(key, masters_out);
        }
        if (tables) {
            auto tables_out = make_object();
            for (const auto& [diagram_id, tv] : *tables) {
                ObjectRef table = tv.as_object();
                if (!table) {
                    tables_out->append_unchecked(diagram_id, tv);
                    continue;
                }
                auto table_copy = std::make_shared<Object>(*table);
                for (const QString& key : {keys::inbound_trains, keys::outbound_trains}) {
                    const QString order_key = key + QStringLiteral("_order");
                    ObjectRef records = object_or_null(table, key);
                    ArrayRef order = array_or_null(table, order_key);
                    // Both parts are needed to form the array. If one is missing, the table keeps
                    // whatever stands under the two keys.
                    if (!records || !order)
                        continue;
                    auto list = make_array();
                    list->reserve(order->size());
                    for (const Value& idv : *order) {
                        ObjectRef record = object_or_null(records, idv.as_string());
                        if (!record)
                            continue;
                        // The flag must be present and be the boolean true; a missing flag or a
                        // value of another type leaves the record out.
                        const Value* tbs = record->find(keys::to_be_saved);
                        if (!tbs || !tbs->is_bool() || !tbs->as_bool())
                            continue;
                        auto rec_copy = make_object();
                        rec_copy->reserve(record->size());
                        for (const auto& [k, v] : *record)
                            if (k != keys::to_be_saved)
                                rec_copy->append_unchecked(k, v);
                        list->push_back(Value(rec_copy));
                    }
                    table_copy->set(key, list);
                    // The array now carries the order itself, so the list goes. The next load
                    // derives it again.
                    table_copy->erase(order_key);
                }
                tables_out->append_unchecked(diagram_id, Value(table_copy));
            }
            copy->set(keys::trains_by_diagram, tables_out);
        }
        routes_out->push_back(Value(copy));
    }

    ArrayRef diagrams_out = ordered_records(diagrams, diagrams_order, [](const ObjectRef& diagram) -> Value {
        auto copy = std::make_shared<Object>(*diagram);
        ObjectRef groups = object_or_null(diagram, keys::operation_groups);
        ArrayRef groups_order = array_or_null(diagram, keys::operation_groups_order);
        if (groups && groups_order) {
            copy->set(keys::operation_groups, ordered_records(groups, groups_order));
            copy->erase(keys::operation_groups_order);
        }
        return Value(copy);
    });

    auto entities = make_object({
        {keys::lines, ordered_records(lines, lines_order)},
        {keys::stations, stations_out},
        {keys::routes, routes_out},
        {keys::train_types, ordered_records(train_types, train_types_order)},
        {keys::diagrams, diagrams_out},
        {keys::calendar_periods, calendar_periods ? Value(calendar_periods) : Value(make_array())},
        {keys::date_exceptions, date_exceptions ? Value(date_exceptions) : Value(make_object())},
    });
    return make_object({{keys::metadata, metadata}, {keys::entities, entities}});
}

// ---- file form, streamed ---------------------------------------------------------

namespace {


// Must name the same keys that _clean_train_for_export() skips, or the streamed file and to_dict()
// would differ.
bool is_master_runtime_key(const QString& key) {
    return key == keys::to_be_saved || key == keys::_diagram_ids || key == keys::_stop_map || key == keys::_preceding_trains;
}

// Writes what ordered_records() would give: the records of a dictionary in the order of
// its order list, ids without a record skipped.
template <typename WriteRecord>
void write_ordered(JsonWriter& w, const ObjectRef& dict, const ArrayRef& order, WriteRecord&& write_record) {
    w.begin_array();
    if (dict && order) {
        for (const Value& idv : *order) {
            const Value* rec = dict->find(idv.as_string());
            if (!rec || !idv.is_string())
                continue;
            write_record(*rec);
        }
    }
    w.end_array();
}

// An object whose members are written as they are, except those `special` writes itself
// (it returns true for them) or skips (it writes nothing and returns true).
template <typename Special>
void write_object_with(JsonWriter& w, const Object& o, Special&& special) {
    w.begin_object();
    for (const auto& [key, value] : o) {
        if (special(key, value))
            continue;
        w.key(key);
        w.value(value);
    }
    w.end_object();
}

void write_saved_stop(JsonWriter& w, const SavedStop& saved) {
    static const Value null_value;
    w.begin_object();
    for (const auto& [key, value] : *saved.stop) {
        if (key == keys::stop_idx)
            continue;
        w.key(key);
        // The null flags are tested first on purpose. The last stop can have both a new departure
        // and null_departure, and testing new_departure first would write the time that
        // plan_end_times() took away.
        if (key == keys::arrival_time && saved.null_arrival)
            w.value(null_value);
        else if (key == keys::departure_time && saved.null_departure)
            w.value(null_value);
        else if (key == keys::departure_time && saved.new_departure)
            w.value(*saved.new_departure);
        else
            w.value(value);
    }
    if (saved.new_departure && !saved.stop->contains(keys::departure_time)) {
        w.key(keys::departure_time);
        w.value(saved.null_departure ? null_value : *saved.new_departure);
    }
    w.end_object();
}

// The plan is a scratch vector owned by the caller and reused from train to train; its contents
// mean nothing before or after the call.
void write_master_train(JsonWriter& w, const Object& train, std::vector<SavedStop>& plan,
                        const QSet<QString>& arrival_row_entries) {
    w.begin_object();
    for (const auto& [key, value] : train) {
        if (is_master_runtime_key(key))
            continue;
        w.key(key);
        // Stops that are not an array are written as they stand, and the train's other members go
        // through the same branch.
        const ArrayRef stops = key == keys::stops ? value.as_array() : nullptr;
        if (!stops) {
            w.value(value);
            continue;
        }
        plan_saved_stops(*stops, plan);
        plan_end_times(plan, arrival_row_entries);
        w.begin_array();
        for (const SavedStop& saved : plan)
            write_saved_stop(w, saved);
        w.end_array();
    }
    w.end_object();
}

}  // namespace

// Streams the file form that to_dict() builds, without copying records. The project is not
// changed, so the form can be written twice in a row; save_project() does that when it first
// checks whether everything can be written. Keys and values go out in the order of the calls, and
// each begin needs its matching end.
void TovraxProject::write_file_form(JsonWriter& w) const {
    auto plain = [&w](const Value& v) { w.value(v); };

    w.begin_object();
    w.key(keys::metadata);
    w.value(Value(metadata));
    w.key(keys::entities);
    w.begin_object();

    w.key(keys::lines);
    write_ordered(w, lines, lines_order, plain);

    w.key(keys::stations);
    w.begin_object();
    for (const auto& [station_id, sv] : *stations) {
        w.key(station_id);
        const ObjectRef station = sv.as_object();
        const ObjectRef tracks = object_or_null(station, keys::tracks);
        const ArrayRef tracks_order = array_or_null(station, keys::tracks_order);
        if (!tracks || !tracks_order) {
            w.value(sv);
            continue;
        }
        // The array is written where the tracks member stands and the order list is passed over,
        // so the other members of the station keep their places.
        write_object_with(w, *station, [&](const QString& key, const Value&) {
            if (key == keys::tracks_order)
                return true;
            if (key != keys::tracks)
                return false;
            w.key(key);
            write_ordered(w, tracks, tracks_order, plain);
            return true;
        });
    }
    w.end_object();

    w.key(keys::routes);
    w.begin_array();
    const QSet<QString> arrival_row_entries = saved_arrival_row_entries();
    std::vector<SavedStop> plan;
    QSet<QString> saved_ids;
    for (const Value& rid : *routes_order) {
        const ObjectRef route = this->route(rid.as_string());
        if (!route)
            continue;
        saved_ids.clear();
        const ObjectRef tables = object_or_null(route, keys::trains_by_diagram);
        if (tables) {
            for (const auto& [diagram_id, tv] : *tables) {
                const ObjectRef table = tv.as_object();
                for (const QString& key : {keys::inbound_trains, keys::outbound_trains}) {
                    const ObjectRef records = object_or_null(table, key);
                    if (!records)
                        continue;
                    for (const auto& [train_id, recv] : *records)
                        if (boolean(recv.as_object(), keys::to_be_saved))
                            saved_ids.insert(train_id);
                }
            }
        }
        // saved_ids had to be completed before this call. The members come in the order in which
        // the route holds them, and the master trains may stand before the timetables that decide
        // which of them are kept.
        write_object_with(w, *route, [&](const QString& key, const Value& value) {
            if (key == keys::inbound_trains || key == keys::outbound_trains) {
                const ObjectRef masters = value.as_object();
                if (!masters)
                    return false;
                w.key(key);
                w.begin_object();
                for (const auto& [train_id, mv] : *masters) {
                    if (!saved_ids.contains(train_id))
                        continue;
                    w.key(train_id);
                    if (const ObjectRef master = mv.as_object())
                        write_master_train(w, *master, plan, arrival_row_entries);
                    else
                        w.value(mv);
                }
                w.end_object();
                return true;
            }
            if (key != keys::trains_by_diagram || !tables)
                return false;
            w.key(key);
            w.begin_object();
            for (const auto& [diagram_id, tv] : *tables) {
                w.key(diagram_id);
                const ObjectRef table = tv.as_object();
                if (!table) {
                    w.value(tv);
                    continue;
                }
                write_object_with(w, *table, [&](const QString& tkey, const Value&) {
                    // Each member of the table is compared with the two keys of both directions.
                    // If the dictionary or the order list is missing, false lets the member be
                    // written unchanged. If both exist, the order list is passed over and the
                    // dictionary is written as an array in that order.
                    for (const QString& direction_key : {keys::inbound_trains, keys::outbound_trains}) {
                        const QString order_key = direction_key + QStringLiteral("_order");
                        if (tkey != direction_key && tkey != order_key)
                            continue;
                        const ObjectRef records = object_or_null(table, direction_key);
                        const ArrayRef order = array_or_null(table, order_key);
                        if (!records || !order)
                            return false;
                        if (tkey == order_key)
                            return true;
                        w.key(tkey);
                        w.begin_array();
                        for (const Value& idv : *order) {
                            const ObjectRef record = object_or_null(records, idv.as_string());
                            if (!record)
                                continue;
                            const Value* tbs = record->find(keys::to_be_saved);
                            // The same strict test as in to_dict(): anything but the boolean true
                            // leaves the record out.
                            if (!tbs || !tbs->is_bool() || !tbs->as_bool())
                                continue;
                            write_object_with(w, *record, [](const QString& rkey, const Value&) {
                                return rkey == keys::to_be_saved;
                            });
                        }
                        w.end_array();
                        return true;
                    }
                    return false;
                });
            }
            w.end_object();
            return true;
        });
    }
    w.end_array();

    w.key(keys::train_types);
    write_ordered(w, train_types, train_types_order, plain);

    w.key(keys::diagrams);
    // Operation groups are folded into an array in the same way as the tracks of a station. A
    // diagram that lacks the groups or their order goes out unchanged.
    write_ordered(w, diagrams, diagrams_order, [&](const Value& dv) {
        const ObjectRef diagram = dv.as_object();
        const ObjectRef groups = object_or_null(diagram, keys::operation_groups);
        const ArrayRef groups_order = array_or_null(diagram, keys::operation_groups_order);
        if (!groups || !groups_order) {
            w.value(dv);
            return;
        }
        write_object_with(w, *diagram, [&](const QString& key, const Value&) {
            if (key == keys::operation_groups_order)
                return true;
            if (key != keys::operation_groups)
                return false;
            w.key(key);
            write_ordered(w, groups, groups_order, plain);
            return true;
        });
    });

    w.key(keys::calendar_periods);
    w.value(calendar_periods ? Value(calendar_periods) : Value(make_array()));
    w.key(keys::date_exceptions);
    w.value(date_exceptions ? Value(date_exceptions) : Value(make_object()));
    w.end_object();
    w.end_object();
}

// ---- reading and writing files --------------------------------------------------

namespace {

constexpr qint64 kReadChunk = 1 << 20;

void read_plain(QFile& file, JsonParser& parser) {
    // The buffer is used again for each piece, so the file is never held as a whole here. A result
    // of 0 is the end of the file; an empty file feeds nothing, and it is left to parser.finish()
    // to judge that.
    QByteArray buf(kReadChunk, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(buf.data(), kReadChunk);
        if (n < 0)
            throw ProjectIoError(("Cannot read project file: " + file.errorString()).toStdString());
        if (n == 0)
            break;
        parser.feed(std::string_view(buf.constData(), static_cast<std::size_t>(n)));
    }
}

// Concatenated gzip members are read one after the other; a truncated stream, a bad
// check value or bytes after the last member are errors.
void read_gzip(QFile& file, JsonParser& parser) {
    z_stream zs{};
    // 15 selects the largest window, and adding 16 makes zlib accept the gzip wrapper only, with
    // its header and check value.
    if (inflateInit2(&zs, 15 + 16) != Z_OK)
        throw ProjectIoError("Cannot initialise gzip decompression");
    // Created after the initialisation has succeeded, so that the decoder state is released on
    // each way out, also when the parser throws in the middle of a piece.
    struct Guard {
        z_stream* z;
        ~Guard() { inflateEnd(z); }
    } guard{&zs};

    QByteArray in(kReadChunk, Qt::Uninitialized);
    QByteArray out(4 * kReadChunk, Qt::Uninitialized);
    bool member_open = false;  // inside a member that has not ended yet
    bool any_member = false;
    for (;;) {
        const qint64 n = file.read(in.data(), kReadChunk);
        if (n < 0)
            throw ProjectIoError(("Cannot read project file: " + file.errorString()).toStdString());
        if (n == 0)
            break;
        zs.next_in = reinterpret_cast<Bytef*>(in.data());
        zs.avail_in = static_cast<uInt>(n);
        // One piece of input can give many buffers of output and can also hold the end of one
        // member and the start of the next, so the loop runs until the input is used up.
        while (zs.avail_in > 0) {
            if (!member_open) {
                // Zero padding between members is tolerated; anything else must start a
                // new member with the gzip magic bytes.
                if (any_member) {
                    // A run of zeros may go past the end of the piece. member_open is still false
                    // then, so the next piece continues the skipping. Zeros before the first
                    // member are not padding and lead to the error below.
                    while (zs.avail_in > 0 && zs.next_in[0] == 0) {
                        ++zs.next_in;
                        --zs.avail_in;
                    }
                    if (zs.avail_in == 0)
                        break;
                }
                // Only the first magic byte is tested here, since the second may lie in the next
                // piece. inflate() checks the rest of the header and reports a mismatch as corrupt
                // data.
                if (zs.next_in[0] != 0x1f)
                    throw ProjectIoError("Not a gzipped file (trailing or invalid data)");
                member_open = true;
                any_member = true;
            }
            zs.next_out = reinterpret_cast<Bytef*>(out.data());
            zs.avail_out = static_cast<uInt>(out.size());
            const int rc = inflate(&zs, Z_NO_FLUSH);
            const std::size_t produced = static_cast<std::size_t>(out.size()) - zs.avail_out;
            if (produced)
                parser.feed(std::string_view(out.constData(), produced));
            if (rc == Z_STREAM_END) {
                member_open = false;
                // The reset prepares the decoder for another member and leaves next_in and
                // avail_in alone, so the rest of this piece is read on from where the member
                // ended.
                inflateReset(&zs);
                continue;
            }
            // Z_BUF_ERROR means that no progress was possible, not that the data is bad. With the
            // input used up, the next piece is simply fetched.
            if (rc == Z_BUF_ERROR && produced == 0 && zs.avail_in == 0)
                break;
            if (rc != Z_OK)
                throw ProjectIoError(std::string("Corrupt gzip data: ") + (zs.msg ? zs.msg : "inflate failed"));
        }
    }
    if (!any_member)
        throw ProjectIoError("Empty gzip file");
    if (member_open) {
        // Flush what the decoder may still hold, then insist on the end of the member.
        for (;;) {
            zs.next_in = nullptr;
            zs.avail_in = 0;
            zs.next_out = reinterpret_cast<Bytef*>(out.data());
            zs.avail_out = static_cast<uInt>(out.size());
            const int rc = inflate(&zs, Z_FINISH);
            const std::size_t produced = static_cast<std::size_t>(out.size()) - zs.avail_out;
            if (produced)
                parser.feed(std::string_view(out.constData(), produced));
            if (rc == Z_STREAM_END)
                break;
            // The decoder has nothing more to give and has not seen the end of the member, so the
            // file was cut short.
            if (produced == 0)
                throw ProjectIoError("Compressed file ended before the end-of-stream marker was reached");
        }
    }
}

// gzip at level 9, without a time stamp, streamed: compressed pieces go to `out` as
// they are made.
class GzipSink {
public:
    explicit GzipSink(std::function<void(const char*, std::size_t)> out) : out_(std::move(out)), buffer_(1 << 20) {
        if (deflateInit2(&zs_, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw ProjectIoError("Cannot initialise gzip compression");
        // zlib keeps a pointer to the header until it has written it.
        header_.time = 0;
        // The header of a gzip stream has a byte for the operating system. Setting it, like the
        // time above, keeps the header from depending on where and when the file is saved.
        header_.os = 255;
        deflateSetHeader(&zs_, &header_);
    }
    ~GzipSink() { deflateEnd(&zs_); }
    // Not copyable: zlib holds pointers to the stream and to the header inside this object, and
    // two copies would both end the same stream.
    GzipSink(const GzipSink&) = delete;
    GzipSink& operator=(const GzipSink&) = delete;

    void write(std::string_view piece) { pump(piece.data(), piece.size(), Z_NO_FLUSH); }
    // Writes out what zlib still holds and the gzip trailer. It has to be called once, after the
    // last write(); without it the file ends in the middle of a member and read_gzip() rejects it.
    void finish() { pump(nullptr, 0, Z_FINISH); }

private:
    // Repeats while the output buffer comes back full, because zlib may then hold more. Space left
    // over means that the input has been taken and, when finishing, that the stream has ended. If
    // the output filled the buffer exactly, one more call makes nothing and may return
    // Z_BUF_ERROR, which is harmless, so only Z_STREAM_ERROR counts as a failure.
    void pump(const char* data, std::size_t size, int flush) {
        zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        zs_.avail_in = static_cast<uInt>(size);
        do {
            zs_.next_out = buffer_.data();
            zs_.avail_out = static_cast<uInt>(buffer_.size());
            if (deflate(&zs_, flush) == Z_STREAM_ERROR)
                throw ProjectIoError("gzip compression failed");
            const std::size_t produced = buffer_.size() - zs_.avail_out;
            if (produced)
                out_(reinterpret_cast<const char*>(buffer_.data()), produced);
        } while (zs_.avail_out == 0);
    }

    // Zeroed before the initialisation, which tells zlib to use its own memory functions.
    z_stream zs_{};
    gz_header header_{};
    std::function<void(const char*, std::size_t)> out_;
    std::vector<unsigned char> buffer_;
};

}  // namespace

// Reads the file in pieces straight into the parser, so the text is not held in memory as a whole.
// A missing file has an exception of its own, a newer schema raises SchemaVersionError, and JSON
// errors are turned into ProjectIoError, the type that reading problems also have. The constructor
// can still throw ProjectIoError for a tree of the wrong shape.
TovraxProject load_project(const QString& path) {
    QFileInfo info(path);
    if (!info.exists())
        throw ProjectFileNotFound(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ProjectIoError(("Cannot open project file: " + file.errorString()).toStdString());
    Value root;
    try {
        JsonParser parser;
        if (is_compressed_path(path))
            read_gzip(file, parser);
        else
            read_plain(file, parser);
        root = parser.finish();
    } catch (const JsonError& e) {
        throw ProjectIoError(e.what());
    }
    ObjectRef data = root.as_object();
    if (!data)
        throw ProjectIoError("Malformed project file: the top level is not an object");
    ObjectRef metadata = object_or_null(data, keys::metadata);
    // The version is examined before the project is constructed, so a file of a newer schema is
    // refused before anything interprets its contents.
    Value version = metadata ? metadata->get(keys::project_schema_version) : Value(QString());
    // The message box belongs to the caller (this library has no widgets): the start-up
    // and the main window show NEWER_SCHEMA_MESSAGE when this error arrives.
    if (is_newer_schema_version(version.is_null() ? Value(QString()) : version))
        throw SchemaVersionError();
    return TovraxProject(data);
}

// Writes to a temporary file and puts it in place of the target on commit, so an error before that
// leaves the old file untouched. If no temporary file can be made, the target is written directly
// and its former contents are put back on failure. Problems with the JSON form and with writing
// come out as ProjectIoError.
void TovraxProject::save_project(const QString& path) const {
    // The file form is written straight from the records (nothing is copied, nothing in
    // memory changes) into a temporary file that replaces the target when complete.
    const bool compressed = is_compressed_path(path);
    const auto mode = QIODevice::WriteOnly | QIODevice::Unbuffered;
    // Unbuffered: a buffered QFileDevice reports a short write at flush time as success
    // (a full disk would then commit a truncated file); unbuffered writes return the count.
    auto file = std::make_unique<QSaveFile>(path);
    // Filled only when the target is written in place. It stays empty on the usual way through a
    // temporary file, and put_back_previous() then does nothing.
    std::optional<QByteArray> previous;
    if (!file->open(mode)) {
        // The folder refuses a temporary file beside the target (a shared project: the
        // file writable, its folder another user's): the file is written in place. The
        // text is made once first, so that an error it meets (a number without a JSON
        // form) comes before the file is touched.
        try {
            JsonWriter check(false, [](std::string_view) {});
            write_file_form(check);
            check.finish();
        } catch (const JsonError& e) {
            throw ProjectIoError(e.what());
        }
        // Written in place, a write that fails half-way would leave a broken file: its
        // text is kept to be put back.
        QFile current(path);
        // If the target cannot be read, for example because it does not exist yet, there is
        // nothing to keep and nothing is put back later.
        if (current.open(QIODevice::ReadOnly))
            previous = current.readAll();
        file = std::make_unique<QSaveFile>(path);
        // The fallback has to be set before open(), which is where the choice between a temporary
        // file and the target is made.
        file->setDirectWriteFallback(true);
        if (!file->open(mode))
            throw ProjectIoError(("Cannot write " + path + ": " + file->errorString()).toStdString());
    }
    auto put_back_previous = [&] {
        if (!previous)
            return;
        file.reset();  // closes the file written in place
        QFile back(path);
        if (back.open(QIODevice::WriteOnly | QIODevice::Truncate))
            back.write(*previous);  // the save's own error is what the user is told
    };
    // The commit waits until the file is on the disk; handing the written part to the
    // disk as it grows lets that happen while the rest is still being made.
    qint64 written = 0;
    qint64 handed_over = 0;
    auto hand_over = [&] {
#ifdef __linux__
        constexpr qint64 kWritebackBytes = 8 << 20;
        if (written - handed_over < kWritebackBytes)
            return;
        // Starts the transfer of the new part to the disk without waiting for it. The step is 8 <<
        // 20 bytes, that is 8388608, so small writes do not each cause a call. The result is
        // ignored because this is only a head start; commit() does the real waiting and reports
        // errors. On other systems the function does nothing.
        sync_file_range(file->handle(), handed_over, written - handed_over, SYNC_FILE_RANGE_WRITE);
        handed_over = written;
#endif
    };
    // Writes the whole piece even when the system takes it in parts. A result of 0 is handled like
    // an error, since repeating it might go on without end.
    auto write_all = [&](const char* data, qint64 size) {
        while (size > 0) {
            // Cleared first, so that a value found after the call comes from this write and not
            // from an earlier one.
            errno = 0;
            const qint64 n = file->write(data, size);
            if (n > 0) {
                // A short write: the next one reports the system's cause (a full disk).
                data += n;
                size -= n;
                written += n;
                hand_over();
                continue;
            }
            // Saved at once, because the calls that follow may change errno. The file's own
            // message is preferred; if it has none or an unspecific one, the system's text for
            // this cause is used, and EIO stands in when no cause was left.
            const int cause = errno;
            QString reason = file->error() != QFileDevice::NoError ? file->errorString() : QString();
            if (reason.isEmpty() || reason == QLatin1String("Unknown error"))
                reason = qt_error_string(cause ? cause : EIO);
            throw ProjectIoError(("Cannot write " + path + ": " + reason).toStdString());
        }
    };
    try {
        if (compressed) {
            // The pieces pass from the writer through the compressor to write_all(). The writer
            // has to finish before the compressor, since its last piece must still be compressed.
            // Both live inside the try block, so they are gone before the file is cancelled.
            GzipSink gzip([&](const char* data, std::size_t size) { write_all(data, static_cast<qint64>(size)); });
            JsonWriter writer(false, [&gzip](std::string_view piece) { gzip.write(piece); });
            write_file_form(writer);
            writer.finish();
            gzip.finish();
        } else {
            JsonWriter writer(true, [&](std::string_view piece) {
                write_all(piece.data(), static_cast<qint64>(piece.size()));
            });
            write_file_form(writer);
            writer.finish();
        }
    } catch (const JsonError& e) {
        // cancelWriting() makes sure that the unfinished file does not replace the target. Only
        // then is the former text put back, as that step closes and destroys the file object.
        file->cancelWriting();
        put_back_previous();
        throw ProjectIoError(e.what());
    } catch (...) {
        // Takes in the errors of write_all() and of the compressor as well as anything unexpected,
        // restores the state and passes the same exception on.
        file->cancelWriting();
        put_back_previous();
        throw;
    }
    if (!file->commit()) {
        // The message is taken first, because put_back_previous() destroys the file object that
        // holds it.
        const std::string reason = ("Cannot write " + path + ": " + file->errorString()).toStdString();
        put_back_previous();
        throw ProjectIoError(reason);
    }

    // Reached only after a successful commit. A save that fails has thrown before this, so the
    // automatic backup remains as long as the project file does not hold the newer state.
    const QString backup = autobackup_path_for(path);
    if (QFileInfo::exists(backup))
        QFile::remove(backup);
}

void save_project(const TovraxProject& project, const QString& path) {
    project.save_project(path);
}

}  // namespace tovrax
