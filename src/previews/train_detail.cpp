/*
 * Builds the detail page of one train and the trains linked to it, and the dialog that shows it.
 * collect_related_trains follows the links forward and backward from the start train and sorts
 * what it finds by time; train_detail_html then hands each train to DetailWriter, which appends
 * one table per train to a shared string. The tables and the links between them meet through
 * train_detail_anchor: a link carries that name encoded once more, and the click handler decodes
 * it once before it looks for the table. The dialog keeps no page state of its own, so a toggled
 * check box collects and renders everything again.
 */
#include "previews/train_detail.h"

#include "common/gui_utils.h"
#include "core/keys.h"
#include "core/text_scan.h"
#include "previews/links.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHash>
#include <QSet>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdint>
#include <deque>

namespace tovrax {

namespace {

const QString kDefaultColor = QStringLiteral("#333333");
// Keeps the joined parts of a key apart: "a" + "bc" and "ab" + "c" give different keys, provided
// that no id holds this control character itself.
const QChar kKeySeparator(0x1f);

// Identifies a train by the three ids that are needed together to look it up. key() is its form
// for the sets that detect repeats.
struct Triple {
    QString route_id;
    QString direction;
    QString train_id;
    QString key() const { return route_id + kKeySeparator + direction + kKeySeparator + train_id; }
};

// The links of a list, each once, in order; links missing a part are skipped.
void append_links(const Array& links, std::vector<Triple>& out, QSet<QString>& seen) {
    for (const Value& element : links) {
        const ObjectRef link = element.as_object();
        Triple t{text(link, keys::route_id), text(link, keys::direction), text(link, keys::train_id)};
        if (t.route_id.isEmpty() || t.direction.isEmpty() || t.train_id.isEmpty())
            continue;
        // Taken before the move below, which may leave the strings of `t` empty. `seen` belongs to
        // the caller, so a repeat is caught across several lists as well as within one.
        const QString key = t.key();
        if (seen.contains(key))
            continue;
        seen.insert(key);
        out.push_back(std::move(t));
    }
}

// Merges the links of every diagram in diagram order. A train that continues as B in two diagrams
// and as C in a third yields B and C, each once, and the order fixes how the links are listed on
// the page.
std::vector<Triple> subsequent_of(const TovraxProject& project, const Triple& t) {
    std::vector<Triple> out;
    QSet<QString> seen;
    for (const QString& diagram_id : project.diagrams_order->to_string_list()) {
        const ObjectRef d_train = project.diagram_train(t.route_id, diagram_id, t.direction, t.train_id);
        if (d_train)
            append_links(items(d_train, keys::subsequent_trains), out, seen);
    }
    return out;
}

// Unlike the following trains, the preceding ones are read from the master train and not from the
// diagrams. This function takes the list as it stands; it does not derive it from the subsequent
// links.
std::vector<Triple> preceding_of(const TovraxProject& project, const Triple& t) {
    std::vector<Triple> out;
    QSet<QString> seen;
    const ObjectRef master = project.master_train(t.route_id, t.direction, t.train_id);
    if (master)
        append_links(items(master, keys::_preceding_trains), out, seen);
    return out;
}

// Breadth first, so every train is expanded once, at its smallest depth: the same set as
// following every path up to the depth, without the cost of dense links.
template <typename Next>
void walk(const Triple& start, int max_depth, Next next, std::vector<Triple>& collected, QSet<QString>& in_set) {
    // Separate from `in_set`, which outlives this call and is shared by both walks. The start
    // train is already in `in_set` when the second walk begins and must still be expanded, so that
    // set cannot decide what to follow. `reached` also ends the walk when links form a cycle.
    QSet<QString> reached{start.key()};
    std::deque<std::pair<Triple, int>> queue{{start, 0}};
    while (!queue.empty()) {
        // Moved out by value, since a reference into the queue would dangle after pop_front().
        auto [train, depth] = std::move(queue.front());
        queue.pop_front();
        const QString key = train.key();
        if (!in_set.contains(key)) {
            in_set.insert(key);
            collected.push_back(train);
        }
        // A train at the limit is collected but not expanded. With a limit of 0 only the start
        // train is collected.
        if (depth >= max_depth)
            continue;
        for (Triple& following : next(train)) {
            const QString following_key = following.key();
            if (reached.contains(following_key))
                continue;
            reached.insert(following_key);
            queue.emplace_back(std::move(following), depth + 1);
        }
    }
}

// Exactly two or three whole numbers; nothing otherwise.
std::optional<std::int64_t> first_time_seconds(const QString& time) {
    const std::optional<ColonNumbers> numbers = scan_colon_numbers(time);
    if (!numbers || (numbers->count != 2 && numbers->count != 3))
        return std::nullopt;
    // The seconds default to 0, so "08:30" is passed on as 8, 30 and 0.
    return checked_seconds(numbers->parts[0], numbers->parts[1], numbers->count == 3 ? numbers->parts[2] : 0);
}

// Takes the first stop, in stop order, whose time can be read; it is not the smallest time of the
// train. The arrival stands in only for an empty departure: a departure that has text but cannot
// be read sends the search on to the next stop.
std::optional<std::int64_t> train_first_time(const ObjectRef& master) {
    for (const Value& element : items(master, keys::stops)) {
        const ObjectRef stop = element.as_object();
        if (!stop)
            continue;
        QString time = text(stop, keys::departure_time);
        if (time.isEmpty())
            time = text(stop, keys::arrival_time);
        if (std::optional<std::int64_t> seconds = first_time_seconds(time))
            return seconds;
    }
    return std::nullopt;
}

// A plain value as text: texts as they are, numbers in digits.
QString value_text(const Value& v) {
    if (const QString* s = v.string_ptr())
        return *s;
    // Unsigned values are printed through their own accessor, so one above the signed 64-bit range
    // keeps its digits. Null and other kinds of value fall through to an empty text.
    if (v.is_int())
        return v.type() == Value::Type::UInt ? QString::number(v.as_uint_raw()) : QString::number(v.as_int());
    if (v.is_double())
        return QString::fromStdString(format_double(v.as_double()));
    return {};
}

// Two is a minimum width: 5 gives "05", 100 stays "100".
QString two_digits(std::int64_t n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); }

// The link to an anchor. A URL reads "%5F" back as "_", which would make the encoded
// parts of two names equal: the "%" of the name is encoded once more and decoded on click.
QString anchor_href(const QString& anchor) { return QString::fromLatin1(QUrl::toPercentEncoding(anchor)); }

// What the number cell of a stop needs. An unset line_id means that the stop was matched to no
// segment, which is not the same as a segment whose line id is empty; _write_stations compares the
// two sides of a stop by this field.
struct LineInfo {
    std::optional<QString> line_id;
    QString color = kDefaultColor;  // "#rrggbb"
    QString number;
};

// Appends tables to a string owned by the caller. It keeps references to the project and the
// options, so both must outlive it; it changes neither and can write any number of trains.
class DetailWriter {
public:
    DetailWriter(const TovraxProject& project, const TrainDetailOptions& options)
        : _project(project), _options(options) {}

    void write_table(const RelatedTrain& train, const RelatedTrain* next_train, QString& html) const;

private:
    LineInfo _segment_station_info(const ObjectRef& route, const ObjectRef& stop) const;
    QString _station_of(const ObjectRef& stop) const;
    void _write_header(const RelatedTrain& train, QString& html) const;
    void _write_stations(const RelatedTrain& train, const ObjectRef& route, const ObjectRef& master,
                         QString& html) const;

    const TovraxProject& _project;
    const TrainDetailOptions& _options;
};

// The station reached through the entry id takes precedence; the stop's own station id counts only
// when that lookup yields nothing.
QString DetailWriter::_station_of(const ObjectRef& stop) const {
    const QString via_entry = _project.station_id_for_entry(text(stop, keys::station_entry_id));
    return via_entry.isEmpty() ? text(stop, keys::station_id) : via_entry;
}

// Goes from the stop's segment id to the route's segment, from there to the line, and then finds
// the stop's entry in the line's station list for its number. A step that fails leaves the
// remaining fields at their defaults, so the cell is still drawn, in the default colour and
// without a number.
LineInfo DetailWriter::_segment_station_info(const ObjectRef& route, const ObjectRef& stop) const {
    LineInfo info;
    const QString entry_id = text(stop, keys::station_entry_id);
    if (entry_id.isEmpty())
        return info;
    const QString segment_id = text(stop, keys::segment_id);
    ObjectRef segment;
    for (const Value& element : items(route, keys::line_segments)) {
        const ObjectRef candidate = element.as_object();
        if (candidate && text(candidate, keys::segment_id) == segment_id) {
            segment = candidate;
            break;
        }
    }
    if (!segment)
        return info;
    const QString line_id = text(segment, keys::line_id);
    // Set before the line is looked up, so two stops on the same line still compare as equal when
    // the project has no such line.
    info.line_id = line_id;
    const ObjectRef line = object_or_null(_project.lines, line_id);
    info.color = record_color_name(text(line, keys::line_color), kDefaultColor);
    for (const Value& element : items(line, keys::station_list)) {
        const ObjectRef entry = element.as_object();
        if (entry && text(entry, keys::station_entry_id) == entry_id) {
            info.number = value_text(entry->get(keys::station_number));
            break;
        }
    }
    return info;
}

void DetailWriter::_write_header(const RelatedTrain& train, QString& html) const {
    QString color = kDefaultColor;
    // Stands only for a train without a type id. A type whose short name is empty adds nothing to
    // the title instead.
    QString short_name = QStringLiteral("種別未設定");
    if (!train.train_type_id.isEmpty()) {
        const ObjectRef type = object_or_null(_project.train_types, train.train_type_id);
        color = record_color_name(text(type, keys::main_color), kDefaultColor);
        short_name = text(type, keys::train_type_short_name).toHtmlEscaped();
    }
    QStringList title;
    if (!short_name.isEmpty())
        title << short_name;
    // A named number of 0 counts as none. With the short name "特急", the named number 5 and the
    // train number "1005M" the title reads "特急 5号 1005M列車".
    if (train.named_train_number && *train.named_train_number != 0)
        title << QString::number(*train.named_train_number) + QStringLiteral("号");
    title << train.train_number.toHtmlEscaped() + QStringLiteral("列車");

    // Operations and car count from the first diagram that runs the train.
    QStringList operations;
    std::optional<QString> car_count;
    for (const QString& diagram_id : _project.diagrams_order->to_string_list()) {
        const ObjectRef d_train = _project.diagram_train(train.route_id, diagram_id, train.direction, train.train_id);
        if (!d_train)
            continue;
        const ObjectRef diagram_operations = object_or_null(_project.diagram(diagram_id), keys::operations);
        std::int64_t sum = 0;
        for (const Value& element : items(d_train, keys::operations)) {
            const QString id = operation_id_of(element);
            if (id.isEmpty())
                continue;
            const ObjectRef operation = object_or_null(diagram_operations, id);
            // An operation that the diagram does not list is shown by its id and adds no cars. For
            // listed operations numbered 3 and 4 with 10 and 5 cars the header reads "3+4 (15両)",
            // unless the train has a car count of its own, which replaces the sum.
            if (!operation) {
                operations << id;
                continue;
            }
            const Value number = operation->get(keys::operation_number);
            operations << (number.is_null() ? id : value_text(number));
            add_saturating(sum, whole_count(operation, keys::car_count));
        }
        // A count that is no whole number within 64 bits counts as none, as in the grid.
        if (const std::optional<std::int64_t> own = whole_number_of(d_train->get(keys::car_count)))
            car_count = QString::number(*own);
        else if (sum > 0)
            car_count = QString::number(sum);
        break;
    }

    // Both values go into one arg() call, which fills the places in a single pass. With chained
    // calls a "%2" inside a title would be taken for a place to fill. The title's parts were
    // escaped when they were added; the operations are escaped below, after joining.
    html += QStringLiteral("<tr><th colspan=\"4\"><span style=\"color: %1;\">%2</span>").arg(color, title.join(QLatin1Char(' ')));
    if (!operations.isEmpty())
        html += QStringLiteral(" <span style=\"color: #666666; font-size: 14px;\">%1</span>")
                    .arg(operations.join(QLatin1Char('+')).toHtmlEscaped());
    if (car_count)
        html += QStringLiteral(" <span style=\"color: #666666; font-size: 14px;\">(%1両)</span>")
                    .arg(car_count->toHtmlEscaped());
    html += QStringLiteral("</th></tr>");
}

// Writes one table entry per station, in four columns: a blank, the line's number cell, the time
// and the name. The header's and the link row's colspan of 4 depends on that count.
void DetailWriter::_write_stations(const RelatedTrain& train, const ObjectRef& route, const ObjectRef& master,
                                   QString& html) const {
    Q_UNUSED(train);
    const Array& stops = items(master, keys::stops);
    int shown = 0;
    for (std::size_t i = 0; i < stops.size(); ++i) {
        const ObjectRef stop1 = stops[i].as_object();
        if (!stop1)
            continue;
        // Two neighbouring stops at the same station become one entry, with the arrival from stop1
        // and the departure from stop2. For a single stop both names refer to the same record.
        ObjectRef stop2 = stop1;
        const QString station_id = _station_of(stop1);
        // An empty station id never pairs, otherwise two neighbouring stops without a known
        // station would merge. The extra ++i skips the partner; at most two stops are joined, so a
        // third one at the same station starts a new entry.
        if (!station_id.isEmpty() && i + 1 < stops.size()) {
            const ObjectRef following = stops[i + 1].as_object();
            if (following && _station_of(following) == station_id) {
                stop2 = following;
                ++i;
            }
        }
        const ObjectRef station = _project.station(station_id);
        const QString station_name = opt_text(station, keys::station_name).value_or(station_id);
        const std::optional<int> type2 = int_number_of(stop2->get(keys::stop_type));
        // The later stop of a pair decides the type, and the earlier one is asked only when the
        // later has no usable number. Type 1 is shown regardless of the options; other types
        // appear, greyed, only with show_pass.
        const int stop_type = type2 ? *type2 : stop_type_of(stop1);
        if (!_options.show_pass && stop_type != 1)
            continue;

        // Striped by the entries written and not by the stop index, so the colours still alternate
        // when stops are skipped. Both rows of a two-row entry share one colour.
        const QString background = shown % 2 == 0 ? QStringLiteral("#ffffff") : QStringLiteral("#f7f7f7");
        ++shown;
        QString row_style = QStringLiteral("background-color: %1;").arg(background);
        if (stop_type != 1)
            row_style += QStringLiteral(" color: #888888;");
        const QString arrival = format_detail_time(stop1->get(keys::arrival_time), _options.show_seconds);
        const QString departure = format_detail_time(stop2->get(keys::departure_time), _options.show_seconds);
        const LineInfo line1 = _segment_station_info(route, stop1);
        // The lookup is repeated only when the pair lies on different segments. Within one segment
        // the number of stop1 serves for both.
        const LineInfo line2 = text(stop2, keys::segment_id) != text(stop1, keys::segment_id)
                                   ? _segment_station_info(route, stop2)
                                   : line1;
        const bool passing = stop_type == 0;
        // Compares the times as formatted, so the layout can depend on the seconds option:
        // 08:10:05 and 08:10:40 share one "08:10" without seconds but take two rows with them.
        const bool one_time = arrival == departure || arrival.isEmpty() || departure.isEmpty();
        // A passing train shows its departure in brackets, or nothing when there is none, even if
        // an arrival exists. Otherwise the departure is preferred and the arrival fills in for it.
        const QString single_time = passing ? (departure.isEmpty() ? QString() : QStringLiteral("(%1)").arg(departure))
                                            : (departure.isEmpty() ? arrival : departure);
        const QString name = station_name.toHtmlEscaped();
        auto number_cell = [](const LineInfo& info, bool two_rows, bool bare) {
            return QStringLiteral("<td class=\"num\" width=\"40\" align=\"center\"%1 style=\"background-color: %2;%3\">%4</td>")
                .arg(two_rows ? QStringLiteral(" rowspan=\"2\"") : QString(), info.color,
                     bare ? QStringLiteral(" padding: 0px;") : QString(), info.number.toHtmlEscaped());
        };
        // The time goes in unescaped because format_detail_time has already escaped whatever it
        // passes through as text.
        auto time_cell = [](const QString& time, bool two_rows, bool padded) {
            return QStringLiteral("<td width=\"70\" align=\"center\"%1%2>%3</td>")
                .arg(two_rows ? QStringLiteral(" rowspan=\"2\"") : QString(),
                     padded ? QStringLiteral(" style=\"padding: 0px 5px;\"") : QString(),
                     time.isEmpty() ? time : QStringLiteral("<nobr>%1</nobr>").arg(time));
        };
        const QString tr = QStringLiteral("<tr style=\"%1\">").arg(row_style);
        const QString blank = QStringLiteral("<td width=\"30\"></td>");
        const QString blank2 = QStringLiteral("<td width=\"30\" rowspan=\"2\"></td>");
        // The name takes what the viewport leaves (330 px without a scroll bar).
        const QString name1 = QStringLiteral("<td>%1</td>").arg(name);
        const QString name2 = QStringLiteral("<td rowspan=\"2\">%1</td>").arg(name);
        const QString end = QStringLiteral("</tr>");

        // Two unset line ids compare as equal, so stops without a segment take the single-line
        // layouts. One row is enough only for one line and one time. In the two-row forms the
        // cells shared by both rows carry a rowspan, and the second row must leave them out, or
        // its remaining cells would shift to the right.
        if (line1.line_id == line2.line_id) {
            if (passing || one_time) {
                html += tr + blank + number_cell(line1, false, false) + time_cell(single_time, false, false) + name1 + end;
            } else {
                html += tr + blank2 + number_cell(line1, true, false) + time_cell(arrival, false, true) + name2 + end;
                html += tr + time_cell(departure, false, true) + end;
            }
        } else if (passing || one_time) {
            html += tr + blank2 + number_cell(line1, false, true) + time_cell(single_time, true, false) + name2 + end;
            html += tr + number_cell(line2, false, true) + end;
        } else {
            html += tr + blank2 + number_cell(line1, false, false) + time_cell(arrival, false, true) + name2 + end;
            html += tr + number_cell(line2, false, false) + time_cell(departure, false, true) + end;
        }
    }
}

void DetailWriter::write_table(const RelatedTrain& train, const RelatedTrain* next_train, QString& html) const {
    const ObjectRef route = _project.route(train.route_id);
    const ObjectRef master = _project.master_train(train.route_id, train.direction, train.train_id);
    const QString anchor = train_detail_anchor(train.route_id, train.direction, train.train_id);
    // Laid out to the viewport's width: fixed to the columns' sum, the tables overflowed
    // by a few pixels once the vertical scroll bar showed.
    html += QStringLiteral("<a name=\"%1\"></a><table id=\"%1\" width=\"100%\" cellpadding=\"0\" cellspacing=\"0\">")
                .arg(anchor);
    _write_header(train, html);
    _write_stations(train, route, master, html);

    const std::vector<Triple> following = subsequent_of(_project, {train.route_id, train.direction, train.train_id});
    // The link row is left out when the only follower is the very table that comes next. With two
    // followers both are linked, even if one of them is next, so the reader sees that the train
    // continues in more than one way.
    const bool next_is_only_follower = following.size() == 1 && next_train &&
                                       next_train->route_id == following.front().route_id &&
                                       next_train->direction == following.front().direction &&
                                       next_train->train_id == following.front().train_id;
    if (!following.empty() && !next_is_only_follower) {
        QStringList links;
        for (const Triple& t : following) {
            const ObjectRef other = _project.master_train(t.route_id, t.direction, t.train_id);
            // A follower may lack a number, or a table on this page if it lies beyond the depth
            // limit. It is listed all the same; a click on a link without a table does nothing.
            QString number = text(other, keys::train_number);
            if (number.isEmpty())
                number = QStringLiteral("(番号なし)");
            links << QStringLiteral("<a href=\"#%1\">%2</a>")
                         .arg(anchor_href(train_detail_anchor(t.route_id, t.direction, t.train_id)),
                              number.toHtmlEscaped());
        }
        html += QStringLiteral("<tr><td colspan=\"4\" class=\"cont\">連続する列車: %1</td></tr>")
                    .arg(links.join(QLatin1Char(' ')));
    }
    html += QStringLiteral("</table>");
}

// The classes "num" and "cont" are the ones that the cells in DetailWriter are written with, so a
// name changed here has to change there too.
const QString kPageStyle = QStringLiteral(
    "body { margin: 0px; padding: 0px; font-family: sans-serif; line-height: 0; }"
    "table { border-collapse: collapse; margin: 0px; border: none; font-size: 14px; line-height: 20px; }"
    "th { border: 2px solid #efefef; border-bottom: 4px solid #efefef; padding: 10px 8px; font-size: 16px; "
    "font-weight: normal; text-align: left; }"
    "td { border: none; padding: 10px 5px; }"
    "td.num { color: #ffffff; font-size: 10px; text-align: center; padding: 10px 0px; }"
    "td.cont { padding-left: 20px; }"
    "a { color: #666666; text-decoration: underline; }");

// Whether the document holds an anchor of that name, as scrollToAnchor looks for it.
bool has_anchor(const QTextDocument* document, const QString& name) {
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.isAnchor() && format.anchorNames().contains(name))
                return true;
        }
    return false;
}

}  // namespace

// The parts are encoded before they are joined, so an underscore inside an id is not mistaken for
// a joint. Tables and links must both take their names from here, or clicks would not find their
// target.
QString train_detail_anchor(const QString& route_id, const QString& direction, const QString& train_id) {
    return QStringLiteral("train_") + encode_link_part(route_id) + QLatin1Char('_') + encode_link_part(direction) +
           QLatin1Char('_') + encode_link_part(train_id);
}

// The depth limit applies to each direction on its own. The forward walk follows only subsequent
// links and the backward walk only preceding ones, so another train that leads into the same
// follower is not picked up by way of that follower. The result is empty when the start train has
// no master record.
std::vector<RelatedTrain> collect_related_trains(const TovraxProject& project, const QString& route_id,
                                                 const QString& direction, const QString& train_id, int max_depth) {
    std::vector<RelatedTrain> out;
    if (!project.master_train(route_id, direction, train_id))
        return out;
    const Triple start{route_id, direction, train_id};
    std::vector<Triple> collected;
    QSet<QString> in_set;
    walk(start, max_depth, [&project](const Triple& t) { return subsequent_of(project, t); }, collected, in_set);
    // Shares `collected` and `in_set` with the forward walk, so the start train, and a train that
    // can be reached both ways, gets a single table.
    walk(start, max_depth, [&project](const Triple& t) { return preceding_of(project, t); }, collected, in_set);

    for (const Triple& t : collected) {
        const ObjectRef master = project.master_train(t.route_id, t.direction, t.train_id);
        // Links can name a train that has no master record. It was still followed during the walk,
        // but there is nothing to show for it.
        if (!master)
            continue;
        RelatedTrain train;
        train.route_id = t.route_id;
        train.direction = t.direction;
        train.train_id = t.train_id;
        train.first_time = train_first_time(master);
        train.train_number = text(master, keys::train_number);
        train.train_type_id = text(master, keys::train_type_id);
        train.named_train_number = whole_number_of(master->get(keys::named_train_number));
        out.push_back(std::move(train));
    }
    // No time sorts after every time; equal keys keep the order of collection.
    std::stable_sort(out.begin(), out.end(), [](const RelatedTrain& a, const RelatedTrain& b) {
        if (a.first_time.has_value() != b.first_time.has_value())
            return a.first_time.has_value();
        if (a.first_time && *a.first_time != *b.first_time)
            return *a.first_time < *b.first_time;
        // Compares as text, so "10" comes before "9". Trains that tie here too keep the walk's
        // order, forward ones first.
        return a.train_number < b.train_number;
    });
    return out;
}

// Returns text that is ready for HTML. "8:5" becomes "08:05", or "08:05:00" with seconds;
// "8:05:30" without seconds is cut to "08:05", not rounded. Text that cannot be read as a time is
// shown escaped, as it stands, and a value that is not text gives an empty result.
QString format_detail_time(const Value& time, bool show_seconds) {
    const QString* s = time.string_ptr();
    if (!s || s->isEmpty())
        return {};
    const std::optional<ColonNumbers> numbers = scan_colon_numbers(*s);
    if (!numbers || numbers->count < 2)
        return s->toHtmlEscaped();
    const QString hours_minutes = two_digits(numbers->parts[0]) + QLatin1Char(':') + two_digits(numbers->parts[1]);
    if (!show_seconds)
        return hours_minutes;
    if (numbers->count == 3)
        return hours_minutes + QLatin1Char(':') + two_digits(numbers->parts[2]);
    if (numbers->count == 2)
        return hours_minutes + QStringLiteral(":00");
    return s->toHtmlEscaped();
}

QString train_detail_html(const TovraxProject& project, const std::vector<RelatedTrain>& trains,
                          const TrainDetailOptions& options) {
    if (trains.empty())
        return {};
    QString html;
    // An estimate per train that saves repeated growth of the string; a longer page still fits, at
    // the cost of reallocating.
    html.reserve(4096 * static_cast<qsizetype>(trains.size()));
    html += QStringLiteral("<html><head><meta charset=\"utf-8\"><style>") + kPageStyle +
            QStringLiteral("</style></head><body>");
    const DetailWriter writer(project, options);
    // Each train is told which table follows it, so that it can leave out a needless link. The
    // pointer refers into `trains`, which stays unchanged throughout the loop.
    for (std::size_t i = 0; i < trains.size(); ++i)
        writer.write_table(trains[i], i + 1 < trains.size() ? &trains[i + 1] : nullptr, html);
    html += QStringLiteral("</body></html>");
    return html;
}

// ---- the dialog ----------------------------------------------------------------------------

TrainDetailPreviewDialog::TrainDetailPreviewDialog(QWidget* parent, TovraxProject& project_, const QString& route_id_,
                                                   const QString& direction_, const QString& train_id_)
    : QDialog(parent), project(project_), route_id(route_id_), direction(direction_), train_id(train_id_) {
    const ObjectRef master = project.master_train(route_id, direction, train_id);
    setWindowTitle(QStringLiteral("列車 ") + text(master, keys::train_number) + QStringLiteral(" の詳細"));
    setFixedSize(480, 640);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* top = new QWidget(this);
    top->setFixedHeight(40);
    auto* bar = new QHBoxLayout(top);
    bar->setContentsMargins(10, 0, 10, 0);
    bar->setSpacing(15);
    chk_show_seconds = new QCheckBox(QStringLiteral("秒まで表示"), top);
    chk_show_pass = new QCheckBox(QStringLiteral("通過時刻も表示"), top);
    bar->addWidget(chk_show_seconds);
    bar->addWidget(chk_show_pass);
    bar->addStretch(1);
    layout->addWidget(top);

    text_browser = new QTextBrowser(this);
    // A followed link would replace the document.
    text_browser->setOpenLinks(false);
    text_browser->setOpenExternalLinks(false);
    // The page has no margin of its own; the browser's document would add one.
    text_browser->document()->setDocumentMargin(0);
    // Breaking anywhere would split a time with seconds, wider than its cell, over two
    // lines; breaking at words only lets the cell widen instead.
    text_browser->setWordWrapMode(QTextOption::WordWrap);
    layout->addWidget(text_browser, 1);

    connect(chk_show_seconds, &QCheckBox::toggled, this, [this] { _update_content(); });
    connect(chk_show_pass, &QCheckBox::toggled, this, [this] { _update_content(); });
    connect(text_browser, &QTextBrowser::anchorClicked, this, &TrainDetailPreviewDialog::_on_anchor_clicked);
    // Creating the check boxes emits no toggled signal, so the first page has to be requested
    // here. It must come after the boxes and the browser exist, since _update_content uses all
    // three.
    _update_content();
}

std::vector<RelatedTrain> TrainDetailPreviewDialog::_collect_related_trains() const {
    return collect_related_trains(project, route_id, direction, train_id);
}

// Collects the trains anew each time, so a toggle also picks up changes made to the project since
// the last page. When the train no longer has a master record the browser is emptied.
void TrainDetailPreviewDialog::_update_content() {
    const TrainDetailOptions options{chk_show_seconds->isChecked(), chk_show_pass->isChecked()};
    const std::vector<RelatedTrain> trains = _collect_related_trains();
    if (trains.empty()) {
        text_browser->clear();
        return;
    }
    text_browser->setHtml(train_detail_html(project, trains, options));
}

void TrainDetailPreviewDialog::_on_anchor_clicked(const QUrl& url) {
    // Kept fully encoded so that the name is decoded exactly once, below. An underscore in an id
    // is "%5F" in the table's name and "%255F" in the link; decoding once gives "%5F" again, while
    // decoding twice would give "_" and match no table.
    QString name = url.fragment(QUrl::FullyEncoded);
    if (name.isEmpty()) {
        // For a URL without a fragment the whole text is tried as the name, less any leading "#".
        name = url.toString(QUrl::FullyEncoded);
        while (name.startsWith(QLatin1Char('#')))
            name.remove(0, 1);
    }
    name = QUrl::fromPercentEncoding(name.toLatin1());
    // Qt scrolls to the top for a name it cannot find; a train without a table stays put.
    if (!name.isEmpty() && has_anchor(text_browser->document(), name))
        text_browser->scrollToAnchor(name);
}

}  // namespace tovrax
