/*
 * Clones trains of a timetable with shifted times and numbers, once or repeatedly up to a time
 * limit, and provides the dialog that asks for these conditions. duplicate_trains turns columns
 * into source ids, works out how many passes fit, and lets a DuplicationRun clone the sources in
 * each pass, with their following trains if wanted. The run keeps the ids in use and the finished
 * clones across passes, while the visited trains are forgotten between passes. Undo events are
 * made after the last pass, when all links are in place, and then the model is laid out again.
 * Small helpers parse and write times and add to numbers in text.
 */
#include "timetable/dialogs/duplication.h"

#include "common/gui_utils.h"
#include "core/events.h"
#include "core/history_manager.h"
#include "core/keys.h"
#include "core/project.h"
#include "timetable/model.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace tovrax {

namespace {

// Marks a clone whose train number was not counted up, so that it differs from its source.
const QString kCopySuffix = QStringLiteral("のコピー");

// A whole number of at most 32 bits: an optional sign and ASCII digits.
std::optional<std::int64_t> whole_number(QStringView part) {
    if (part.isEmpty())
        return std::nullopt;
    bool ok = false;
    // toInt also fails on values outside the range of int, so an overlong digit string is refused
    // and not cut down.
    const int value = part.toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    // toInt also takes surrounding blanks; a time part does not.
    if (part.front().isSpace() || part.back().isSpace())
        return std::nullopt;
    return value;
}

// Two or three colon-separated whole numbers as seconds.
std::optional<std::int64_t> parts_to_seconds(const QString& time) {
    const QList<QStringView> parts = QStringView(time).split(QLatin1Char(':'));
    // Other counts are no time at all. Two parts are hours and minutes, since the factors are
    // taken from the left: "9:30" gives 9 * 3600 + 30 * 60 = 34200, and "9:30:15" gives 34215.
    if (parts.size() != 2 && parts.size() != 3)
        return std::nullopt;
    std::int64_t factors[] = {3600, 60, 1};
    std::int64_t total = 0;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const std::optional<std::int64_t> n = whole_number(parts[i]);
        if (!n)
            return std::nullopt;
        // Parts are not held to 0 to 59: "9:75" counts as 32400 + 4500 = 36900 seconds, which
        // seconds_text writes as 10:15:00. Each part fits in 32 bits, so the 64-bit sum cannot
        // overflow.
        total += *n * factors[i];
    }
    return total;
}

// Times before midnight become 00:00:00, but nothing wraps at 24 hours: 90000 seconds are written
// as 25:00:00, so a train past midnight keeps counting on.
QString seconds_text(std::int64_t seconds) {
    if (seconds < 0)
        seconds = 0;
    const std::int64_t h = seconds / 3600;
    const std::int64_t m = seconds % 3600 / 60;
    const std::int64_t s = seconds % 60;
    return QStringLiteral("%1:%2:%3")
        .arg(h, 2, 10, QLatin1Char('0'))
        .arg(m, 2, 10, QLatin1Char('0'))
        .arg(s, 2, 10, QLatin1Char('0'));
}

// Adds a non-negative amount to a decimal text of ASCII digits; the result is never
// shorter than the text, so its leading zeros stay.
std::string add_decimal(const std::string& digits, std::uint64_t amount) {
    const std::string addend = std::to_string(amount);
    std::string out;
    out.reserve(std::max(digits.size(), addend.size()) + 1);
    std::size_t i = digits.size(), j = addend.size();
    int carry = 0;
    // Adds digit by digit from the right, so the length of the number has no limit. For "099" plus
    // 1: 9 + 1 writes 0 and carries 1, 9 + 1 again writes 0 and carries 1, 0 + 1 writes 1, and the
    // reversal gives "100". A carry left at the end makes one more digit: "99" plus 1 is "100".
    while (i > 0 || j > 0 || carry) {
        int d = carry;
        if (i > 0)
            d += digits[--i] - '0';
        if (j > 0)
            d += addend[--j] - '0';
        out.push_back(static_cast<char>('0' + d % 10));
        carry = d / 10;
    }
    std::reverse(out.begin(), out.end());
    return out;
}

// The separator keeps different triples apart: without it, "a" with "bc" and "ab" with "c" would
// give the same key.
QString triple_key(const QString& route_id, const QString& direction, const QString& train_id) {
    return route_id + QChar(0x1f) + direction + QChar(0x1f) + train_id;
}

// Holds what the AddTrainEvent of one clone needs. The two references name the objects that stand
// in the project's tables, so links added later in the run are seen through them.
struct PendingClone {
    QString route_id;
    QString direction;
    QString train_id;
    int index = 0;
    ObjectRef d_train;
    ObjectRef m_train;
};

// One call of duplicate_trains: what the passes share.
class DuplicationRun {
public:
    DuplicationRun(TovraxProject& project, const QString& route_id, const QString& diagram_id, const QString& direction,
                   bool chains)
        : project_(project),
          shown_route_(route_id),
          diagram_id_(diagram_id),
          shown_direction_(direction),
          chains_(chains) {}

    // Clones all sources once. Amounts are counted from the sources, not from the previous pass.
    // Clearing visited_ lets the same trains be cloned again, while within a pass a selected train
    // that was already cloned as another's follower is left out.
    void pass(const QStringList& sources, int base, std::int64_t offset, std::int64_t num_inc, std::int64_t named_inc) {
        visited_.clear();
        offset_ = offset;
        num_inc_ = num_inc;
        named_inc_ = named_inc;
        // Source i aims at base + i, so the clones of the selection stay side by side and clones
        // of followers move right. With base 5, A followed by F, and B, all in the shown table:
        // A's clone takes 5, F's takes 6, then B's takes 6 and pushes F's to 7.
        for (int i = 0; i < sources.size(); ++i)
            _duplicate_chain(shown_route_, shown_direction_, sources[i], base + i, QString());
    }

    // Clones the chain starting at one train without making anything; the same for every
    // pass, since clones never join the sources' chains.
    std::int64_t count_pass(const QStringList& sources) {
        visited_.clear();
        std::int64_t count = 0;
        for (const QString& id : sources)
            count += _count_chain(shown_route_, shown_direction_, id);
        return count;
    }

    // duplicate_trains adds this to the base of the next pass, so that each pass starts right of
    // the clones made before. Clones in other tables do not count.
    int clones_in_shown_table() const { return clones_in_shown_; }
    std::vector<PendingClone>& clones() { return clones_; }

private:
    struct Tables {
        ObjectRef route, records, masters;
        ArrayRef order;
    };

    // The route's table of the shown diagram in a direction; empty containers are made.
    Tables _tables(const QString& route_id, const QString& direction) {
        Tables t;
        t.route = project_.route(route_id);
        // Without a route the members all stay null, so callers must test t.route before they use
        // the others.
        if (!t.route)
            return t;
        const QString key = direction_key(direction);
        ObjectRef table = ensure_object(ensure_object(t.route, keys::trains_by_diagram), diagram_id_);
        t.records = ensure_object(table, key);
        // The table of a follower on another route may lack its containers; they are made here so
        // that a clone could go in.
        t.order = ensure_array(table, key + QStringLiteral("_order"));
        t.masters = ensure_object(t.route, key);
        return t;
    }

    // The ids in use of a route and direction, built once and extended with every id drawn.
    QSet<QString>& _used(const QString& route_id, const QString& direction, const Tables& t) {
        const QString key = route_id + QChar(0x1f) + direction;
        // Scanning both collections for every clone would be slow over many passes, so the set is
        // built on first use and then kept up to date by the caller.
        auto it = used_.find(key);
        if (it == used_.end()) {
            QSet<QString> ids;
            ids.reserve(t.masters->size() + t.records->size());
            for (const auto& entry : *t.masters)
                ids.insert(entry.first);
            for (const auto& entry : *t.records)
                ids.insert(entry.first);
            it = used_.insert(key, std::move(ids));
        }
        return *it;
    }

    // Makes one clone and puts it into the records, the masters and the order list, still without
    // followers. An empty result means that the route, the record or the master is missing and no
    // clone was made.
    QString _clone_single_train(const QString& route_id, const QString& direction, const QString& train_id,
                                std::optional<int> root_position, const QString& follow_clone) {
        const Tables t = _tables(route_id, direction);
        if (!t.route)
            return QString();
        const ObjectRef source_record = object_or_null(t.records, train_id);
        const ObjectRef source_master = object_or_null(t.masters, train_id);
        if (!source_record || !source_master)
            return QString();

        // The reference points into a hash that grows with each new route and direction. It is
        // used up here, before the chain goes on and may add an entry that moves it.
        QSet<QString>& used = _used(route_id, direction, t);
        const QString id = _generate_unique_train_id(used);
        used.insert(id);

        // A deep copy, because the stops' times are changed in place below and the source must
        // keep its own.
        ObjectRef master = deep_copy(source_master);
        master->set(keys::train_number,
                    _format_shifted_train_number(text(source_master, keys::train_number), num_inc_));
        // With no increment the clone gets no named number at all, so it does not share one with
        // its source.
        master->set(
            keys::named_train_number,
            named_inc_ != 0 ? _shift_named_number(source_master->get(keys::named_train_number), named_inc_) : Value());
        master->set(keys::_diagram_ids, make_array({diagram_id_}));
        // The copied predecessors lead to the source, not to the clone. _duplicate_chain makes the
        // clone's own links.
        master->set(keys::_preceding_trains, make_array());
        // With an offset of 0 the texts stay untouched; shifting by nothing would still rewrite
        // "9:30" as "09:30:00".
        if (offset_ != 0) {
            for (const Value& sv : items(master, keys::stops)) {
                ObjectRef stop = sv.as_object();
                if (!stop)
                    continue;
                for (const QString& key : {keys::arrival_time, keys::departure_time})
                    if (Value* time = stop->find(key); time && !time->is_null())
                        *time = _shift_time_str(*time, offset_);
            }
        }
        // The copy drops the source's operations, and its followers too, which _duplicate_chain
        // fills in when chains are wanted.
        ObjectRef record = deep_copy(source_record);
        record->set(keys::train_id, id);
        record->set(keys::operations, make_array());
        record->set(keys::to_be_saved, true);
        record->set(keys::subsequent_trains, make_array());

        const qsizetype length = static_cast<qsizetype>(t.order->size());
        // The end of the list is the fallback when neither neighbour below is found.
        qsizetype position = length;
        if (root_position) {
            position = *root_position;
        } else {
            // A follower goes right of the clone before it, or right of its own source if that
            // clone stands in another table. From the order A, F with A's clone at 1, F's clone
            // goes to 2: A, A's clone, F's clone, F.
            qsizetype after = follow_clone.isEmpty() ? -1 : t.order->index_of(Value(follow_clone));
            if (after < 0)
                after = t.order->index_of(Value(train_id));
            if (after >= 0)
                position = after + 1;
        }
        // A chosen root place may lie past the end of the order list and is then drawn back to it.
        position = std::clamp<qsizetype>(position, 0, length);

        t.records->set(id, record);
        t.masters->set(id, master);
        t.order->insert(t.order->begin() + position, Value(id));
        // Directions are compared by their table key, so two texts that lead to the same table
        // count as the shown one.
        if (route_id == shown_route_ && direction_key(direction) == direction_key(shown_direction_))
            ++clones_in_shown_;
        // The index is the place at the time of insertion. Later clones may push this one on, so
        // the events must be kept in this order.
        clones_.push_back({route_id, direction, id, static_cast<int>(position), record, master});
        return id;
    }

    // Clones a train and then, depth first, the trains that follow it. An empty result tells the
    // caller to set no link: the train was already visited in this pass or could not be cloned.
    QString _duplicate_chain(const QString& route_id, const QString& direction, const QString& train_id,
                             std::optional<int> root_position, const QString& follow_clone) {
        const QString key = triple_key(route_id, direction, train_id);
        if (visited_.contains(key))
            return QString();
        // Marked before the followers are walked, which ends circular chains: for A followed by B
        // followed by A, one clone of each is made, and B's clone gets no link back.
        visited_.insert(key);
        const QString clone = _clone_single_train(route_id, direction, train_id, root_position, follow_clone);
        if (clone.isEmpty() || !chains_)
            return clone;

        // The followers are read from the source; the clone's own list was emptied when it was
        // made.
        const ObjectRef source_record = project_.diagram_train(route_id, diagram_id_, direction, train_id);
        // A copy of the list: the walk inserts records while it runs.
        const Array followers = items(source_record, keys::subsequent_trains);
        ArrayRef links = make_array();
        QString previous = clone;
        for (const Value& entry : followers) {
            const ObjectRef e = entry.as_object();
            const QString r = text(e, keys::route_id);
            const QString d = text(e, keys::direction);
            const QString t = text(e, keys::train_id);
            // A link needs all three parts to name a train; an incomplete one is left out of the
            // clone's list.
            if (r.isEmpty() || d.isEmpty() || t.isEmpty())
                continue;
            // Passing the latest clone along puts the clones of several followers next to each
            // other in the order of the links, as far as they share a table.
            const QString follower = _duplicate_chain(r, d, t, std::nullopt, previous);
            if (follower.isEmpty())
                continue;
            // Keeps the follower's own route and direction but names its clone, so cloned trains
            // are linked to each other and not to the sources.
            ObjectRef link = make_train_link(r, d, follower);
            links->push_back(Value(link));
            project_.add_subsequent_link(route_id, direction, clone, link);
            previous = follower;
        }
        // The list is set after the loop, once the ids of the cloned followers are known.
        if (ObjectRef record = project_.diagram_train(route_id, diagram_id_, direction, clone))
            record->set(keys::subsequent_trains, links);
        return clone;
    }

    // Walks like _duplicate_chain but changes nothing. Its conditions for skipping a train have to
    // match those of the cloning, or the limit in duplicate_trains would be checked against a
    // wrong number.
    std::int64_t _count_chain(const QString& route_id, const QString& direction, const QString& train_id) {
        const QString key = triple_key(route_id, direction, train_id);
        if (visited_.contains(key))
            return 0;
        visited_.insert(key);
        const ObjectRef record = project_.diagram_train(route_id, diagram_id_, direction, train_id);
        // A train that cannot be cloned also ends the walk here, since _duplicate_chain does not
        // go on to its followers either.
        if (!record || !project_.master_train(route_id, direction, train_id))
            return 0;
        std::int64_t count = 1;
        if (!chains_)
            return count;
        for (const Value& entry : items(record, keys::subsequent_trains)) {
            const ObjectRef e = entry.as_object();
            const QString r = text(e, keys::route_id);
            const QString d = text(e, keys::direction);
            const QString t = text(e, keys::train_id);
            if (!r.isEmpty() && !d.isEmpty() && !t.isEmpty())
                count += _count_chain(r, d, t);
        }
        return count;
    }

    TovraxProject& project_;
    const QString shown_route_;
    // Followers on other routes are looked up and cloned in this same diagram.
    const QString diagram_id_;
    const QString shown_direction_;
    const bool chains_;
    // Minutes for the current pass, already multiplied by its number; the two increments below are
    // handled the same way.
    std::int64_t offset_ = 0;
    std::int64_t num_inc_ = 0;
    std::int64_t named_inc_ = 0;
    // Trains already met in the current pass; cleared by pass and count_pass.
    QSet<QString> visited_;
    // Keyed by route and direction, and kept across passes so that later clones cannot take an id
    // drawn earlier.
    QHash<QString, QSet<QString>> used_;
    std::vector<PendingClone> clones_;
    int clones_in_shown_ = 0;
};

}  // namespace

// Draws until an unused id turns up. The id is not entered into the set here, so a caller that
// needs several ids has to insert each one before the next call.
QString _generate_unique_train_id(const QSet<QString>& used) {
    QString id;
    do {
        id = generate_random_id(16);
    } while (used.contains(id));
    return id;
}

// Counts up the first run of digits and leaves the rest: "1234M" plus 2 is "1236M", and "A09-5"
// plus 1 is "A10-5". An empty number, one without digits, or an increment of 0 or less gives the
// copy suffix instead.
QString _format_shifted_train_number(const QString& number, std::int64_t increment) {
    if (increment <= 0 || number.isEmpty())
        return number + kCopySuffix;
    // The first run of decimal digits (category Nd, any script), in code points.
    qsizetype start = -1, end = -1;
    std::string digits;
    for (qsizetype i = 0; i < number.size();) {
        char32_t cp = number.at(i).unicode();
        qsizetype width = 1;
        // Some scripts have their digits outside the basic plane, where a character takes two code
        // units. Both are read and stepped over together, so start and end never cut a pair.
        if (number.at(i).isHighSurrogate() && i + 1 < number.size() && number.at(i + 1).isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(number.at(i), number.at(i + 1));
            width = 2;
        }
        const bool digit = QChar::isDigit(cp);
        if (digit) {
            if (start < 0)
                start = i;
            // The digit's value is stored as an ASCII digit for add_decimal, so a number in
            // full-width digits comes back in ASCII ones.
            digits.push_back(static_cast<char>('0' + QChar::digitValue(cp)));
        } else if (start >= 0) {
            end = i;
            break;
        }
        i += width;
    }
    if (start < 0)
        return number + kCopySuffix;
    // The run reached the end of the text, so nothing follows the sum.
    if (end < 0)
        end = number.size();
    const std::string sum = add_decimal(digits, static_cast<std::uint64_t>(increment));
    return number.left(start) + QString::fromLatin1(sum.data(), static_cast<qsizetype>(sum.size())) + number.mid(end);
}

// Null and empty texts become null, while a value that is no string or cannot be read as a time
// comes back unchanged. Otherwise "23:50" plus 20 minutes is 85800 + 1200 = 87000 seconds, written
// as "24:10:00", and "00:05" minus 10 stops at "00:00:00".
Value _shift_time_str(const Value& time, std::int64_t offset_minutes) {
    if (time.is_null())
        return Value();
    const QString* s = time.string_ptr();
    if (!s)
        return time;
    if (s->isEmpty())
        return Value();
    const std::optional<std::int64_t> seconds = parts_to_seconds(*s);
    if (!seconds)
        return time;
    return Value(seconds_text(*seconds + offset_minutes * 60));
}

// Null means that no number could be given: the increment is 0, the source has no whole number, or
// the sum does not fit its type.
Value _shift_named_number(const Value& named_number, std::int64_t increment) {
    if (increment == 0 || !named_number.is_int())
        return Value();
    if (named_number.type() == Value::Type::UInt) {
        const std::uint64_t base = named_number.as_uint_raw();
        if (increment < 0) {
            // Negated in two steps because the smallest 64-bit value has no positive counterpart:
            // for -5 this is -(-4) = 4, plus 1 = 5.
            const std::uint64_t down = static_cast<std::uint64_t>(-(increment + 1)) + 1;
            return Value(static_cast<unsigned long long>(base - down));  // base is above the int64 range
        }
        std::uint64_t sum = 0;
        if (__builtin_add_overflow(base, static_cast<std::uint64_t>(increment), &sum))
            return Value();
        return Value(static_cast<unsigned long long>(sum));
    }
    std::int64_t sum = 0;
    if (__builtin_add_overflow(named_number.as_int(), increment, &sum))
        return Value();
    return Value(static_cast<long long>(sum));
}

std::optional<std::int64_t> _time_text_seconds(const QString& time) { return parts_to_seconds(time); }

// Takes the smallest time of all stops and does not rely on their order. A stop counts with its
// departure, or with its arrival if the departure is null. No result means that no time could be
// read.
std::optional<std::int64_t> _earliest_time_seconds(const ObjectRef& master) {
    std::optional<std::int64_t> earliest;
    for (const Value& sv : items(master, keys::stops)) {
        const ObjectRef stop = sv.as_object();
        if (!stop)
            continue;
        Value chosen = stop->get(keys::departure_time);
        if (chosen.is_null())
            chosen = stop->get(keys::arrival_time);
        const QString* s = chosen.string_ptr();
        if (!s)
            continue;
        const std::optional<std::int64_t> seconds = parts_to_seconds(*s);
        if (seconds && (!earliest || *seconds < *earliest))
            earliest = seconds;
    }
    return earliest;
}

// A returned text is a refusal to show to the user, and nothing has been changed then. No value
// covers both a finished run and a call with nothing to duplicate.
std::optional<QString> duplicate_trains(TimetableModel* model, const QList<int>& columns, int offset_minutes,
                                        bool duplicate_subsequent, std::int64_t train_num_inc,
                                        std::int64_t named_num_inc, std::optional<std::int64_t> repeat_until_seconds) {
    if (!model || !model->project || model->route_id.isEmpty() || model->diagram_id.isEmpty() || columns.isEmpty())
        return std::nullopt;
    TovraxProject& project = *model->project;
    const QString route_id = model->route_id;
    const QString diagram_id = model->diagram_id;
    const QString direction = model->direction;
    const ObjectRef route = project.route(route_id);
    if (!route)
        return std::nullopt;

    const int column_count = static_cast<int>(model->train_ids->size());
    QList<int> kept;
    // Drops repeated and outlying columns, and the sort below makes the clones follow the grid's
    // order, not that of the selection: 5, 2, 5, -1 becomes 2, 5, and base is 6.
    for (int c : columns)
        if (c >= 0 && c < column_count && !kept.contains(c))
            kept.append(c);
    if (kept.isEmpty())
        return std::nullopt;
    std::sort(kept.begin(), kept.end());
    // The trains standing there now; every pass clones these, whatever went in since.
    QStringList sources;
    for (int c : kept)
        sources.append((*model->train_ids)[static_cast<std::size_t>(c)].as_string());
    // The clones go right of the rightmost selected column.
    const int base = kept.back() + 1;

    DuplicationRun run(project, route_id, diagram_id, direction, duplicate_subsequent);
    // Repetition needs times that move forward. With an offset of 0 or less the limit is ignored
    // and one pass is made.
    const bool repeat = repeat_until_seconds.has_value() && offset_minutes > 0;
    std::int64_t passes = 1;
    if (repeat) {
        // Count before changing anything: a run that would not end, or that would make
        // more trains than anyone can use, is refused with nothing changed.
        std::optional<std::int64_t> allowed;
        const std::int64_t step = static_cast<std::int64_t>(offset_minutes) * 60;
        for (const QString& id : sources) {
            const std::optional<std::int64_t> earliest =
                _earliest_time_seconds(project.master_train(route_id, direction, id));
            if (!earliest)
                continue;
            const std::int64_t room = *repeat_until_seconds - *earliest;
            // Counts the whole steps up to the limit, which itself is still allowed: from 22:00
            // (79200) to 24:00 (86400) with 30 minutes, 7200 / 1800 = 4 passes. A train that
            // already starts after the limit allows none.
            const std::int64_t k = room < 0 ? 0 : room / step;
            // The smallest count decides, so that no selected train with a time goes past the
            // limit. Trains without times have no say.
            allowed = allowed ? std::min(*allowed, k) : k;
        }
        if (!allowed)
            return QStringLiteral("選択された列車に時刻が入力されていないため、反復して複製することはできません");
        // Includes followers when they are to be cloned, so the limit on new trains applies to
        // everything the run would make.
        const std::int64_t per_pass = run.count_pass(sources);
        // Passes that would make nothing are not run at all.
        passes = per_pass > 0 ? *allowed : 0;
        const std::int64_t total = passes * per_pass;
        if (total > MAX_REPEATED_CLONES)
            return QStringLiteral(
                       "作成される列車が多すぎるため（%1本）、反復して複製することはできません。"
                       "一度に作成できるのは%2本までです")
                .arg(total)
                .arg(MAX_REPEATED_CLONES);
    }

    // Containers of the shown table, made only where missing (the order list may be the
    // model's own column list).
    {
        const QString key = direction_key(direction);
        ObjectRef table = ensure_object(ensure_object(route, keys::trains_by_diagram), diagram_id);
        ensure_object(table, key);
        ensure_array(table, key + QStringLiteral("_order"));
        ensure_object(route, key);
    }

    if (!repeat) {
        run.pass(sources, base, offset_minutes, train_num_inc, named_num_inc);
    } else {
        // Pass k shifts the sources by k times each amount: with 10 minutes the passes give 10,
        // 20, 30. The base moves along with the clones already in the shown table: from 4, with
        // two per pass, it is 4, 6, 8.
        for (std::int64_t k = 1; k <= passes; ++k)
            run.pass(sources, base + run.clones_in_shown_table(), k * offset_minutes, k * train_num_inc,
                     k * named_num_inc);
    }

    // The events are made now, with each clone's records as the whole run left them.
    std::vector<PendingClone>& clones = run.clones();
    if (!clones.empty() && model->history_manager) {
        // All passes together form one step, so a single undo removes every clone of the call.
        EventStep step;
        step.reserve(clones.size());
        for (const PendingClone& c : clones)
            step.push_back(std::make_unique<AddTrainEvent>(c.route_id, c.direction, c.train_id, diagram_id, c.index,
                                                           c.d_train, c.m_train));
        model->history_manager->push_events(std::move(step));
    }
    // Also reached when no clone was made; the grid is then just laid out again.
    model->update_data(route_id, diagram_id, direction);
    emit model->dataChanged(QModelIndex(), QModelIndex(), {});
    return std::nullopt;
}

void duplicate_train(TimetableModel* model, int column, int offset_minutes, bool duplicate_subsequent) {
    duplicate_trains(model, {column}, offset_minutes, duplicate_subsequent);
}

// ---- the conditions dialog ----------------------------------------------------------

DuplicateTrainWithConditionsDialog::DuplicateTrainWithConditionsDialog(QWidget* parent,
                                                                       decltype(AppPrompts::message) message)
    : QDialog(parent), message_(std::move(message)) {
    setWindowTitle(QStringLiteral("条件を指定して列車を複製"));
    setModal(true);
    setFixedSize(540, 480);

    auto* outer = new QVBoxLayout(this);
    auto* columns = new QHBoxLayout();
    columns->setContentsMargins(10, 10, 10, 0);
    outer->addLayout(columns);

    auto* left = new QVBoxLayout();
    left->setContentsMargins(0, 0, 10, 0);
    left->addWidget(new QLabel(QStringLiteral("指定時間後の列車として複製する"), this));
    // Each button's id is its offset in minutes, so get_offset_minutes can read the checked id
    // directly.
    offset_group = new QButtonGroup(this);
    offset_group->setExclusive(true);
    const std::pair<const char*, int> presets[] = {{"0分", 0},    {"10分", 10},   {"12分", 12},
                                                   {"15分", 15},  {"20分", 20},   {"30分", 30},
                                                   {"1時間", 60}, {"2時間", 120}, {"3時間", 180}};
    for (const auto& [label, minutes] : presets) {
        auto* radio = new QRadioButton(QString::fromUtf8(label), this);
        offset_group->addButton(radio, minutes);
        left->addWidget(radio);
        if (minutes == 0)
            radio->setChecked(true);
    }
    left->addSpacing(10);
    custom_radio = new QRadioButton(QStringLiteral("カスタム"), this);
    // The negative id cannot be mistaken for an offset in minutes. It also differs from -1, which
    // QButtonGroup uses for an automatic id and for no checked button.
    offset_group->addButton(custom_radio, -1000);
    left->addWidget(custom_radio);
    custom_spin = new QSpinBox(this);
    // A negative offset makes earlier trains. It works for a single duplication, while _on_ok
    // refuses it together with repetition.
    custom_spin->setRange(-360, 360);
    custom_spin->setValue(0);
    custom_spin->setSuffix(QStringLiteral(" 分"));
    // Matches the unchecked custom button at the start; from then on the toggled signal keeps the
    // two in step.
    custom_spin->setEnabled(false);
    left->addWidget(custom_spin);
    left->addStretch(1);
    connect(custom_radio, &QRadioButton::toggled, custom_spin, &QSpinBox::setEnabled);
    columns->addLayout(left, 1);

    auto* right = new QVBoxLayout();
    right->setContentsMargins(10, 0, 0, 0);
    subsequent_check = new QCheckBox(QStringLiteral("連続する列車も複製"), this);
    right->addWidget(subsequent_check);
    right->addSpacing(30);
    right->addWidget(new QLabel(QStringLiteral("列車番号の増加量:"), this));
    train_num_spin = new QSpinBox(this);
    // An increment of 0 leaves the number uncounted, and the clone then gets the copy suffix.
    train_num_spin->setRange(0, 99999);
    right->addWidget(train_num_spin);
    right->addSpacing(10);
    right->addWidget(new QLabel(QStringLiteral("号数の増加量:"), this));
    named_num_spin = new QSpinBox(this);
    // With 0 the clones get no named number.
    named_num_spin->setRange(0, 999);
    right->addWidget(named_num_spin);
    right->addSpacing(30);
    repeat_check = new QCheckBox(QStringLiteral("指定時刻まで反復して複製"), this);
    right->addWidget(repeat_check);
    auto* repeat_row = new QHBoxLayout();
    repeat_hour_spin = new QSpinBox(this);
    // Hours go past 24 because times after midnight keep counting up, as in 25:00.
    repeat_hour_spin->setRange(0, 99);
    repeat_hour_spin->setValue(24);
    repeat_hour_spin->setSuffix(QStringLiteral(" 時"));
    repeat_minute_spin = new QSpinBox(this);
    // One step wider than the minutes 0 to 59 at both ends, so that the arrows can reach -1 and
    // 60, which _on_minute_changed turns into a change of the hour.
    repeat_minute_spin->setRange(-1, 60);
    repeat_minute_spin->setValue(0);
    repeat_minute_spin->setSuffix(QStringLiteral(" 分"));
    auto* until_label = new QLabel(QStringLiteral("始発まで"), this);
    repeat_row->addWidget(repeat_hour_spin);
    repeat_row->addWidget(repeat_minute_spin);
    repeat_row->addWidget(until_label);
    right->addLayout(repeat_row);
    right->addStretch(1);
    for (QWidget* w : {static_cast<QWidget*>(repeat_hour_spin), static_cast<QWidget*>(repeat_minute_spin),
                       static_cast<QWidget*>(until_label)}) {
        // The limit can be edited only while repetition is checked, which it is not at the start.
        w->setEnabled(false);
        connect(repeat_check, &QCheckBox::toggled, w, &QWidget::setEnabled);
    }
    connect(repeat_minute_spin, &QSpinBox::valueChanged, this, &DuplicateTrainWithConditionsDialog::_on_minute_changed);
    columns->addLayout(right, 1);

    outer->addSpacing(10);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setProperty("class", "ok_button");
    auto* cancel = new QPushButton(QStringLiteral("キャンセル"), this);
    set_accept_button(this, ok);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    outer->addLayout(buttons);
    // Goes to _on_ok and not straight to accept, so that the conditions are checked before the
    // dialog closes.
    connect(ok, &QPushButton::clicked, this, &DuplicateTrainWithConditionsDialog::_on_ok);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

int DuplicateTrainWithConditionsDialog::get_offset_minutes() const {
    if (custom_radio->isChecked())
        return custom_spin->value();
    const int id = offset_group->checkedId();
    // Without a checked button the group reports -1, which is read as no offset.
    return id >= 0 ? id : 0;
}

bool DuplicateTrainWithConditionsDialog::should_duplicate_subsequent() const { return subsequent_check->isChecked(); }
int DuplicateTrainWithConditionsDialog::get_train_num_increment() const { return train_num_spin->value(); }
int DuplicateTrainWithConditionsDialog::get_named_num_increment() const { return named_num_spin->value(); }
bool DuplicateTrainWithConditionsDialog::is_repeat_until_enabled() const { return repeat_check->isChecked(); }

// Counted from midnight and not limited to one day: 24 hours and 0 minutes give 86400.
int DuplicateTrainWithConditionsDialog::get_repeat_until_time_seconds() const {
    return repeat_hour_spin->value() * 3600 + repeat_minute_spin->value() * 60;
}

void DuplicateTrainWithConditionsDialog::_on_ok() {
    // Checked here, not in done(): the refusal keeps the dialog open.
    if (is_repeat_until_enabled() && get_offset_minutes() <= 0) {
        const QString title = QStringLiteral("エラー");
        const QString text =
            QStringLiteral("時刻の増加量が0以下に設定されているときに列車を反復して複製することはできません");
        // Without a prompt from the caller the dialog opens its own box, set to plain text so that
        // the message is shown literally.
        if (message_) {
            message_(this, QMessageBox::Critical, title, text, QMessageBox::Ok, QMessageBox::Ok);
        } else {
            QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, this);
            box.setTextFormat(Qt::PlainText);
            box.exec();
        }
        return;
    }
    accept();
}

// Carries the minutes over into the hour: one step down from 10:00 reaches -1 and gives 9:59, one
// step up from 9:59 reaches 60 and gives 10:00. The hour stays within 0 to 99, and at those ends
// just the minutes wrap.
void DuplicateTrainWithConditionsDialog::_on_minute_changed(int value) {
    // The spin box is written from inside its own signal: block it while wrapping.
    if (value == -1) {
        {
            const QSignalBlocker block(repeat_minute_spin);
            repeat_minute_spin->setValue(59);
        }
        if (repeat_hour_spin->value() > 0)
            repeat_hour_spin->setValue(repeat_hour_spin->value() - 1);
    } else if (value == 60) {
        {
            const QSignalBlocker block(repeat_minute_spin);
            repeat_minute_spin->setValue(0);
        }
        if (repeat_hour_spin->value() < 99)
            repeat_hour_spin->setValue(repeat_hour_spin->value() + 1);
    }
}

}  // namespace tovrax
