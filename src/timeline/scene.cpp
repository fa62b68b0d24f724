// The chart's rows and their drawing: the time reader, the index of one rebuild, the items'
// look and tooltips, the full rebuild, the redraw of one row (also after undo and redo),
// and the hour header.

#include "timeline/scene.h"

#include "core/history_manager.h"
#include "core/keys.h"
#include "core/project.h"
#include "timeline/scene_detail.h"

#include <QBrush>
#include <QColor>
#include <QCoreApplication>
#include <QFont>
#include <QFontMetricsF>
#include <QGraphicsLineItem>
#include <QGraphicsSceneHoverEvent>
#include <QPainter>
#include <QPen>
#include <QSet>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <unordered_map>

namespace tovrax {

using timeline_detail::direction_of_key;

namespace {

// Fallback that record_color uses in _draw_operation_trains when a train's type has no main colour
// or one that QColor cannot read.
const QString kDefaultTrainColor = QStringLiteral("#333333");

QFont pixel_font(int px) {
    QFont f;
    f.setPixelSize(px);
    return f;
}

// The three fonts are built at their first use and not at program load, because a QFont needs the
// application object to exist. Later calls return the same object, so the labels share one font
// instead of building it per bar.
const QFont& bar_font() {
    static const QFont f = pixel_font(12);
    return f;
}
const QFont& station_font() {
    static const QFont f = pixel_font(14);
    return f;
}
const QFont& marker_font() {
    static const QFont f = pixel_font(16);
    return f;
}

// "05:30:00" -> "05:30"; a text without ':' stays whole.
QString first_two_fields(const QString& t) {
    // "05:30:00" has its colons at 2 and 5, so the first five characters stay. With a single
    // colon, as in "05:30", the second search gives -1 and the text comes back whole.
    const qsizetype first = t.indexOf(QLatin1Char(':'));
    if (first < 0)
        return t;
    const qsizetype second = t.indexOf(QLatin1Char(':'), first + 1);
    return second < 0 ? t : t.left(second);
}

// Joins a missing value and an empty one into the empty string, so that the caller needs only
// isEmpty() to decide whether to try the other time of a stop.
QString nonempty_text(const ObjectRef& o, const QString& key) {
    const std::optional<QString> t = opt_text(o, key);
    return t ? *t : QString();
}

// A colour from a record: what QColor reads, else the fallback.
QColor record_color(const QString& text, const QString& fallback) {
    // An empty text also gives an invalid QColor, so a record without a colour takes the fallback
    // in the same way as one with an unreadable colour.
    QColor c(text);
    return c.isValid() ? c : QColor(fallback);
}

QString first_character(const QString& s) {
    if (s.isEmpty())
        return QString();
    // A character beyond the 16-bit range takes two units in a QString. Cutting after the first
    // would leave half a character that cannot be drawn, so the pair is kept together.
    if (s.size() >= 2 && s.at(0).isHighSurrogate() && s.at(1).isLowSurrogate())
        return s.left(2);
    return s.left(1);
}

}  // namespace

namespace {

// A whole number between `pos` and the next ':' (or the end): blanks around it and a sign
// allowed. Leaves `pos` on the ':' or the end.
bool read_field(const QChar* data, qsizetype size, qsizetype& pos, int& value) {
    while (pos < size && data[pos].isSpace())
        ++pos;
    bool negative = false;
    if (pos < size && (data[pos] == QLatin1Char('+') || data[pos] == QLatin1Char('-'))) {
        negative = data[pos] == QLatin1Char('-');
        ++pos;
    }
    qsizetype digits = 0;
    qint64 v = 0;
    while (pos < size && data[pos] >= QLatin1Char('0') && data[pos] <= QLatin1Char('9')) {
        v = v * 10 + (data[pos].unicode() - '0');
        // Checked after every digit, so v is at most 1000000000 before the next step. Ten times
        // that plus 9 fits a qint64, and an accepted value fits an int with either sign. Longer
        // numbers make the field unreadable instead of wrapping round.
        if (v > 1000000000)
            return false;
        ++pos;
        ++digits;
    }
    while (pos < size && data[pos].isSpace())
        ++pos;
    // A field needs at least one digit and nothing but blanks before the ':' or the end. " 5 :30"
    // reads as 5, while "5x:30" and ":30" fail. On failure value is left untouched.
    if (digits == 0 || (pos < size && data[pos] != QLatin1Char(':')))
        return false;
    value = static_cast<int>(negative ? -v : v);
    return true;
}

}  // namespace

// Gives minutes from 00:00, with no upper limit on the hour: "25:10" becomes 60 * 25 + 10 = 1510,
// which places a time after midnight to the right of the day before. Seconds are ignored. An empty
// text, one without ':' or one with an unreadable hour or minute gives nullopt, which callers take
// as no time at all.
std::optional<double> timeline_time_to_minutes(const QString& text) {
    // Read in place: the chart reads every stop time of every shown train.
    const qsizetype size = text.size();
    if (size == 0)
        return std::nullopt;
    const QChar* data = text.constData();
    // The stored form, "HH:MM" or "HH:MM:..": read at once.
    auto digit = [data](qsizetype i) { return data[i] >= QLatin1Char('0') && data[i] <= QLatin1Char('9'); };
    // The length test must stay first, as it guards the reads of positions 0 to 4, and position 5
    // is read only when the text is longer than five. A text such as "05:300" fails here and goes
    // on to the general reader, which takes 300 as the minutes and gives 600.
    if (size >= 5 && data[2] == QLatin1Char(':') && digit(0) && digit(1) && digit(3) && digit(4) &&
        (size == 5 || data[5] == QLatin1Char(':'))) {
        auto at = [data](qsizetype i) { return data[i].unicode() - '0'; };
        return 60.0 * (at(0) * 10 + at(1)) + at(3) * 10 + at(4);
    }
    qsizetype pos = 0;
    int h = 0;
    int m = 0;
    // read_field leaves pos on the ':' or at the end. At the end there is no minute field, so
    // "530" is refused here instead of being taken as hours.
    if (!read_field(data, size, pos, h) || pos >= size)
        return std::nullopt;
    ++pos;
    if (!read_field(data, size, pos, m))
        return std::nullopt;
    // Whatever follows a second ':' is not looked at, so "5:30:xx" gives 330 just as "5:30" does.
    return 60.0 * h + m;
}

// The way back from minutes to the stored form, with seconds of 00 and hours that run on past 24:
// 1510 gives h = 25 and m = 10, so "25:10:00". Meant for minutes of zero or more, since both / and
// % keep the sign of a negative number.
QString timeline_minutes_to_time(int minutes) {
    const int h = minutes / 60;
    const int m = minutes % 60;
    return QStringLiteral("%1:%2:00").arg(h, 2, 10, QLatin1Char('0')).arg(m, 2, 10, QLatin1Char('0'));
}

// ---- the index of one rebuild ---------------------------------------------------

// One diagram train linked to a shown row, with what its bars need. Read once, however
// many rows show it, and kept for later rebuilds of the same revision.
struct TimelineScene::TrainInfo {
    QString route_id;
    QString direction_key;
    QString train_id;
    const Object* masters = nullptr;  // the route's trains of the direction; held by the project
    const Object* d_train = nullptr;
    // computed means that the master record has been looked at, whatever came of it; drawable is
    // set only when a readable time was found. A train that is computed but not drawable is
    // skipped without reading its stops again. The fields below are filled only for drawable
    // trains.
    bool computed = false;
    bool drawable = false;
    double first_m = 0;
    double last_m = 0;
    QString first_station;
    QString last_station;
    QString first_text;
    QString last_text;
    QColor color;
    QString number;
    QString short_name;
    // The operations of all the train's links in the order of its record, including those whose
    // rows are not shown, because the tooltip lists them all.
    QStringList link_ops;
    // The tooltip of its bar in a row, by the row's operation id.
    std::vector<std::pair<QString, QString>> tooltips;
};

// What rebuilds read from the records, kept while the project's revision stays the same:
// every change of the records moves it, and the scene's own edits drop it (their records
// change before their step moves the revision).
struct TimelineScene::ReadCache {
    // The project and the revision together say what the cache was read from. _build_row_index
    // compares both and starts a new cache when either differs.
    const TovraxProject* project = nullptr;
    std::uint64_t revision = 0;
    // By the diagram's train record; node-based, as the index of a rebuild points into it.
    std::unordered_map<const Object*, TrainInfo> trains;
    QHash<QString, QString> op_numbers;
    // A type's colour and short name, a station's initial.
    QHash<QString, std::pair<QColor, QString>> types;
    QHash<QString, QString> initials;
    // A train's stop times, kept to spare an allocation per train.
    std::vector<const QString*> time_texts;
};

// Lives only while rows are being drawn. Its pointers lead into the read cache or into unkept, a
// deque because emplace_back leaves references to its elements valid. by_op holds positions in
// trains, so a train linked to two shown rows has one entry there that both rows use.
struct TimelineScene::RowIndex {
    std::vector<TrainInfo*> trains;
    // Trains whose record is reached along more than one path: read for this rebuild only.
    std::deque<TrainInfo> unkept;
    // operation id -> trains in finding order
    QHash<QString, std::vector<int>> by_op;
};

// Entries of _index->trains point into this cache, so it must not be dropped between building an
// index and drawing the rows from it.
void TimelineScene::_drop_read_cache() {
    delete _cache;
    _cache = nullptr;
}

// Walks every route's table for the shown diagram once and files each train under the wanted
// operations it is linked to, so that drawing a row is a lookup and not another walk. It always
// leaves a new _index behind, empty when there is no project; the caller deletes it after drawing.
void TimelineScene::_build_row_index(const QStringList& operation_ids) {
    delete _index;
    _index = new RowIndex;
    if (!project)
        return;
    // The old index was deleted above, so nothing points into the cache when it is dropped here.
    if (_cache && (_cache->project != project || _cache->revision != project->revision()))
        _drop_read_cache();
    if (!_cache) {
        _cache = new ReadCache;
        _cache->project = project;
        _cache->revision = project->revision();
    }
    QSet<QString> wanted(operation_ids.begin(), operation_ids.end());
    const QString* directions[] = {&keys::inbound_trains, &keys::outbound_trains};
    QStringList train_ops;
    // Routes, tables and trains in the order the collections hold them.
    if (!project->routes)
        return;
    for (const auto& [route_id, route_value] : *project->routes) {
        const ObjectRef route = route_value.as_object();
        const ObjectRef table = object_or_null(object_or_null(route, keys::trains_by_diagram), diagram_id);
        if (!table)
            continue;
        for (const QString* dkey : directions) {
            const ObjectRef collection = object_or_null(table, *dkey);
            if (!collection)
                continue;
            const Object* masters = object_or_null(route, *dkey).get();
            for (const auto& [train_id, d_value] : *collection) {
                const Object* d_train = d_value.object_ptr();
                const Value* links_value = d_train ? d_train->find(keys::operations) : nullptr;
                const Array* links = links_value && links_value->is_array() ? links_value->as_array().get() : nullptr;
                if (!links || links->empty())
                    continue;
                // Stays -1 until a link names a wanted operation, so trains on none of the shown
                // rows get no entry. Further wanted links of the same train reuse the position.
                int info_index = -1;
                train_ops.clear();
                for (const Value& link : *links) {
                    const QString op = operation_id_of(link);
                    // A train may list one operation more than once; train_ops lets it into that
                    // row a single time, otherwise two bars would lie on top of each other.
                    if (op.isEmpty() || !wanted.contains(op) || train_ops.contains(op))
                        continue;
                    train_ops << op;
                    if (info_index < 0) {
                        // The cache is keyed by the address of the diagram's train record. On a
                        // later rebuild the same record found along the same path returns its
                        // entry with times, colour and tooltips already worked out.
                        auto [it, inserted] = _cache->trains.try_emplace(d_train);
                        TrainInfo* info = &it->second;
                        if (!inserted && (info->masters != masters || info->train_id != train_id ||
                                          info->route_id != route_id || info->direction_key != *dkey)) {
                            // The same record was reached under another route, direction, train id
                            // or master collection. The kept entry belongs to the first path and
                            // must not be overwritten, so this one is read into unkept; setting
                            // inserted makes the block below fill it like a new entry.
                            info = &_index->unkept.emplace_back();
                            inserted = true;
                        }
                        if (inserted) {
                            info->route_id = route_id;
                            info->direction_key = *dkey;
                            info->train_id = train_id;
                            info->masters = masters;
                            info->d_train = d_train;
                        }
                        _index->trains.push_back(info);
                        info_index = static_cast<int>(_index->trains.size()) - 1;
                    }
                    _index->by_op[op].push_back(info_index);
                }
            }
        }
    }
}

// Looks through all diagrams, not only the shown one, and falls back to the id itself when none
// holds the operation. The reference points into op_numbers and a later insert may move it, so
// copy the text before the next call. Needs _cache, which _build_row_index creates.
const QString& TimelineScene::_operation_number_for(const QString& operation_id) {
    auto it = _cache->op_numbers.constFind(operation_id);
    if (it != _cache->op_numbers.constEnd())
        return it.value();
    QString number = operation_id;
    if (project && project->diagrams) {
        // Where two diagrams hold one id, the later one's record counts.
        const std::vector<Object::Entry>& diagrams = project->diagrams->entries();
        for (auto d = diagrams.rbegin(); d != diagrams.rend(); ++d) {
            const ObjectRef ops = object_or_null(d->second.as_object(), keys::operations);
            if (const Value* op = ops ? ops->find(operation_id) : nullptr) {
                number = text(op->as_object(), keys::operation_number, operation_id);
                break;
            }
        }
    }
    return _cache->op_numbers.insert(operation_id, number).value();
}

// ---- labels -------------------------------------------------------------------------

TimelineText::TimelineText(QString text, const QFont& font) : _text(std::move(text)), _font(font) {}

TimelineText::~TimelineText() = default;

void TimelineText::_lay_out() const {
    // As a plain text item does it, so that the picture stays the same, but once.
    QString shown = _text;
    // QTextLayout starts a new line at a line separator, not at '\n'. "A\nB" therefore gives two
    // lines, which the loop below stacks by their heights while width keeps the widest of them.
    shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
    _layout = std::make_unique<QTextLayout>(shown, _font);
    _layout->setCacheEnabled(true);
    _layout->beginLayout();
    while (_layout->createLine().isValid()) {
    }
    _layout->endLayout();
    qreal width = 0;
    qreal y = 0;
    for (int i = 0; i < _layout->lineCount(); ++i) {
        QTextLine line = _layout->lineAt(i);
        width = std::max(width, line.naturalTextWidth());
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    // An empty text can still yield a line with a height, so its rectangle is set empty by hand.
    _rect = _text.isEmpty() ? QRectF() : QRectF(0, 0, width, y);
}

// The layout is made at the first request for a size or a drawing and kept from then on, so a text
// shared by many bars is laid out once.
QRectF TimelineText::rect() const {
    if (!_layout)
        _lay_out();
    return _rect;
}

// Leaves its font and pen set on the painter, since the layout takes its colour from the pen. A
// caller that draws more afterwards has to save and restore the painter, as paint_label does.
void TimelineText::draw(QPainter* painter, const QPointF& top_left, const QColor& color) const {
    if (_text.isEmpty())
        return;
    if (!_layout)
        _lay_out();
    painter->setFont(_font);
    painter->setPen(QPen(QBrush(color), 0));
    _layout->draw(painter, top_left);
}

TimelineLabelItem::TimelineLabelItem(TimelineTextRef text, const QColor& color, qreal z)
    : _text(std::move(text)), _color(color) {
    setZValue(z);
}

void TimelineLabelItem::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) {
    _text->draw(painter, QPointF(0, 0), _color);
}

// The cache is keyed by the text alone, so each cache must be used with one font: _marker_texts
// goes with marker_font and _station_texts with station_font. With a second font in the same
// cache, the font of whichever came first would be used for both.
TimelineTextRef TimelineScene::_shared_text(QHash<QString, TimelineTextRef>& cache, const QString& text,
                                            const QFont& font) {
    auto it = cache.constFind(text);
    if (it == cache.constEnd())
        it = cache.insert(text, std::make_shared<const TimelineText>(text, font));
    return it.value();
}

// ---- items ----------------------------------------------------------------------

TimelineRectItem::TimelineRectItem(qreal x, qreal y, qreal w, qreal h, QString operation_id, TimelineScene* scene)
    : QGraphicsRectItem(x, y, w, h), operation_id(std::move(operation_id)), timeline_scene(scene) {
    // This cuts child items only. The labels are painted by the bar itself and get their clip in
    // paint_label.
    setFlag(QGraphicsItem::ItemClipsChildrenToShape);
}

// Changes only the look of this bar. The scene's selected_items is a separate list that whoever
// calls this has to keep in step.
void TimelineRectItem::set_timeline_selected(bool selected) {
    if (_selected == selected)
        return;
    _selected = selected;
    update();
}

// Called after the bar's own fill and before its label. The pattern brush leaves the space between
// its lines clear, so the bar's colour shows through and the label stays on top.
void TimelineRectItem::paint_selection_pattern(QPainter* painter) {
    if (!_selected)
        return;
    painter->fillRect(rect(), QBrush(QColor(QStringLiteral("#eeeeee")), Qt::DiagCrossPattern));
}

// Two units in from the left edge and centred in height: a label 16 high in a bar 30 high starts
// (30 - 16) / 2 = 7 below the bar's top. A label higher than the bar gets a negative offset and is
// cut evenly at top and bottom by the clip.
QRectF TimelineRectItem::label_rect(const TimelineText& label) const {
    const QRectF bar = rect();
    const QRectF r = label.rect();
    return r.translated(bar.x() + 2, bar.y() + (bar.height() - r.height()) / 2);
}

void TimelineRectItem::paint_label(QPainter* painter, const TimelineText& label, const QColor& color) {
    if (label.text().isEmpty())
        return;
    painter->save();
    // Intersecting keeps the clip already on the painter and adds the bar's shape, so a long text
    // ends at the edge of a short bar. The restore below undoes the clip together with the font
    // and pen that draw() sets.
    painter->setClipPath(shape(), Qt::IntersectClip);
    label.draw(painter, label_rect(label).topLeft(), color);
    painter->restore();
}

// The rectangle is in scaled scene units, while first_dep_m and last_arr_m keep the plain minutes,
// which do not depend on the scale or on the one-unit minimum width. The z value of 1 puts the bar
// under the start and end marks, which have 2.
TrainTimelineItem::TrainTimelineItem(qreal x, qreal y, qreal w, qreal h, const QColor& color,
                                     const QString& train_number, QString route_id, QString direction_key,
                                     QString train_id, const QString& operation_id, TimelineScene* scene,
                                     double first_dep_m, double last_arr_m)
    : TimelineRectItem(x, y, w, h, operation_id, scene),
      route_id(std::move(route_id)),
      direction_key(std::move(direction_key)),
      train_id(std::move(train_id)),
      first_dep_m(first_dep_m),
      last_arr_m(last_arr_m),
      tn_text(train_number, bar_font()) {
    setBrush(color);
    setPen(Qt::NoPen);
    setZValue(1);
}

void TrainTimelineItem::set_station_label(TimelineTextRef text, const QColor& color) {
    // The bounding rectangle depends on station_text, so the scene must be told before the text
    // changes. Otherwise it would go on using the old area to find and repaint the item.
    prepareGeometryChange();
    station_text = std::move(text);
    station_color = color;
}

// Centred on the bar's left edge, with its top at the bar's bottom: for a bar starting at x = 300
// and a label 14 wide, the label runs from 293 to 307.
QRectF TrainTimelineItem::station_label_rect() const {
    if (!station_text)
        return QRectF();
    const QRectF r = station_text->rect();
    return r.translated(rect().left() - r.width() / 2, rect().bottom());
}

// The station label hangs below and to the left of the bar. Without it in the bounding rectangle,
// the view could skip or cut the label when only that part needs painting.
QRectF TrainTimelineItem::boundingRect() const {
    const QRectF bar = QGraphicsRectItem::boundingRect();
    return station_text ? bar.united(station_label_rect()) : bar;
}

// Painted from back to front: the fill, the selection pattern, the train number, then the station
// label. The last is drawn without paint_label because it lies outside the bar's shape and would
// be clipped away.
void TrainTimelineItem::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) {
    QGraphicsRectItem::paint(painter, option, widget);
    paint_selection_pattern(painter);
    static const QColor white(QStringLiteral("#ffffff"));
    paint_label(painter, tn_text, white);
    if (station_text)
        station_text->draw(painter, station_label_rect().topLeft(), station_color);
}

namespace {

// Record text into rich text: escaped as toHtmlEscaped does, without a copy when there is
// nothing to escape (train numbers, times and initials mostly).
void append_escaped(QString& out, const QString& text) {
    // The first character that needs escaping sends the whole text through toHtmlEscaped, so the
    // return is needed to keep the text from being added a second time.
    for (const QChar c : text) {
        if (c == QLatin1Char('<') || c == QLatin1Char('>') || c == QLatin1Char('&') || c == QLatin1Char('"')) {
            out += text.toHtmlEscaped();
            return;
        }
    }
    out += text;
}

}  // namespace

// own runs parallel to operation_numbers and must be at least as long, since at() throws past its
// end. A train on operations 12 and 34, hovered in the row of 34, gives "Exp
// 101<br>12+<b>34</b><br>A 05:30 → 07:10 B". Only the record texts are escaped; the tags are added
// around them.
QString TrainTimelineItem::_build_tooltip(const QString& short_name, const QString& train_number,
                                          const QString& first_initial, const QString& first_dep,
                                          const QString& last_arr, const QString& last_initial,
                                          const QStringList& operation_numbers, const std::vector<bool>& own) {
    QString tip;
    tip.reserve(96);
    append_escaped(tip, short_name);
    tip += QLatin1Char(' ');
    append_escaped(tip, train_number);
    tip += QStringLiteral("<br>");
    for (qsizetype i = 0; i < operation_numbers.size(); ++i) {
        if (i > 0)
            tip += QLatin1Char('+');
        const bool bold = own.at(static_cast<std::size_t>(i));
        if (bold)
            tip += QStringLiteral("<b>");
        append_escaped(tip, operation_numbers.at(i));
        if (bold)
            tip += QStringLiteral("</b>");
    }
    tip += QStringLiteral("<br>");
    append_escaped(tip, first_initial);
    tip += QLatin1Char(' ');
    append_escaped(tip, first_dep);
    tip += QStringLiteral(" → ");
    append_escaped(tip, last_arr);
    tip += QLatin1Char(' ');
    append_escaped(tip, last_initial);
    return tip;
}

// text_item and text_color read this->event_data because the parameter of that name has already
// been moved from. Members are initialised in the order of their declaration, so event_data has to
// stay declared before those two.
TemporaryStablingItem::TemporaryStablingItem(qreal x, qreal y, qreal w, qreal h, ObjectRef event_data,
                                             ObjectRef operation, const QString& operation_id, TimelineScene* scene,
                                             double start_m, double end_m)
    : TimelineRectItem(x, y, w, h, operation_id, scene),
      event_data(std::move(event_data)),
      operation(std::move(operation)),
      start_m(start_m),
      end_m(end_m),
      text_item(text(this->event_data, keys::stabled_location), bar_font()),
      text_color(boolean(this->event_data, keys::formations_can_changed) ? QStringLiteral("#ff0000")
                                                                          : QStringLiteral("#000000")) {
    setBrush(Qt::NoBrush);
    setPen(QPen(QColor(QStringLiteral("#888888")), 1));
    setZValue(1);
}

void TemporaryStablingItem::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) {
    QGraphicsRectItem::paint(painter, option, widget);
    paint_selection_pattern(painter);
    paint_label(painter, text_item, text_color);
}

// Returns plain text with real line breaks, unlike the tooltip of a train, so
// _draw_operation_stabling converts it before handing it to setToolTip. The note's line appears
// only when there is a note.
QString TemporaryStablingItem::_build_tooltip(const ObjectRef& record) {
    QStringList lines;
    lines << text(record, keys::stabled_location);
    lines << first_two_fields(text(record, keys::start_time)) + QStringLiteral(" - ") +
                 first_two_fields(text(record, keys::end_time));
    const QString note = text(record, keys::note);
    if (!note.isEmpty())
        lines << note;
    return lines.join(QLatin1Char('\n'));
}

// Covers the minutes between two bars as an item of its own and keeps them unscaled beside the
// rectangle. With scale_x at 2, a gap from 60 to 90 starts at x = 120 and is 60 wide. A very short
// gap is still one unit wide, so it can be hit.
BlankSpaceItem::BlankSpaceItem(double start_m, double end_m, qreal row_top, qreal bar_top_offset, qreal bar_height,
                               ObjectRef operation, QString operation_id, TimelineScene* scene, double scale_x)
    : QGraphicsRectItem(start_m * scale_x, row_top + bar_top_offset, std::max(1.0, (end_m - start_m) * scale_x),
                        bar_height),
      start_m(start_m),
      end_m(end_m),
      operation(std::move(operation)),
      operation_id(std::move(operation_id)),
      timeline_scene(scene),
      scale_x(scale_x) {
    setBrush(QColor(0, 0, 0, 0));
    setPen(Qt::NoPen);
    setZValue(1);
    // Without this the item gets no hover events, and the gap, which is fully transparent at rest,
    // would never show its pattern.
    setAcceptHoverEvents(true);
}

void BlankSpaceItem::hoverEnterEvent(QGraphicsSceneHoverEvent* event) {
    setBrush(QBrush(QColor(QStringLiteral("#cccccc")), Qt::BDiagPattern));
    QGraphicsRectItem::hoverEnterEvent(event);
}

void BlankSpaceItem::hoverLeaveEvent(QGraphicsSceneHoverEvent* event) {
    setBrush(QColor(0, 0, 0, 0));
    QGraphicsRectItem::hoverLeaveEvent(event);
}

// ---- scene ----------------------------------------------------------------------

TimelineScene::TimelineScene(QObject* parent, HistoryManager* history_manager, double scale_x)
    : QGraphicsScene(parent), history_manager(history_manager), scale_x(scale_x) {
    setSceneRect(0, 0, timeline_width(), 0);
}

TimelineScene::~TimelineScene() {
    delete _index;
    delete _cache;
    // The items go with the scene; nothing may still point at them.
    selected_items.clear();
    drag_controller.reset();
}

void TimelineScene::set_scale_x(double scale) {
    if (scale != scale_x) {
        scale_x = scale;
        refresh();
        // refresh() does nothing while no chart is shown, so the width of the empty scene has to
        // follow the new scale here.
        if (!_shows_something())
            setSceneRect(0, 0, timeline_width(), 0);
    }
    if (history_manager) {
        connect(history_manager, &HistoryManager::undone, this, &TimelineScene::_on_history_changed,
                Qt::UniqueConnection);
        connect(history_manager, &HistoryManager::redone, this, &TimelineScene::_on_history_changed,
                Qt::UniqueConnection);
        connect(history_manager, &HistoryManager::replayFailed, this, &TimelineScene::_on_replay_failed,
                Qt::UniqueConnection);
    }
}

void TimelineScene::set_history_manager(HistoryManager* manager) {
    // The null signal and null slot cut every connection from the old manager to this scene, so
    // its undo steps no longer redraw this chart. The old manager must still exist at this point.
    if (history_manager)
        disconnect(history_manager, nullptr, this, nullptr);
    history_manager = manager;
    if (history_manager) {
        // A unique connection is not made a second time for the same signal and slot, so one undo
        // leads to one redraw even if the same manager is set again.
        connect(history_manager, &HistoryManager::undone, this, &TimelineScene::_on_history_changed,
                Qt::UniqueConnection);
        connect(history_manager, &HistoryManager::redone, this, &TimelineScene::_on_history_changed,
                Qt::UniqueConnection);
        connect(history_manager, &HistoryManager::replayFailed, this, &TimelineScene::_on_replay_failed,
                Qt::UniqueConnection);
    }
}

// Searches every route, every diagram and both directions, because the id alone does not say where
// the train is. The result follows the records as they are now, can name an operation more than
// once and is not limited to the shown diagram; _rows_named_by filters it.
std::vector<TimelineScene::OpLink> TimelineScene::_find_op_ids_for_train(const QString& train_id) const {
    std::vector<OpLink> result;
    if (!project || !project->routes)
        return result;
    for (const auto& [route_id, route_value] : *project->routes) {
        (void)route_id;
        const ObjectRef tables = object_or_null(route_value.as_object(), keys::trains_by_diagram);
        if (!tables)
            continue;
        for (const auto& [did, table_value] : *tables) {
            for (const QString* dkey : {&keys::inbound_trains, &keys::outbound_trains}) {
                const ObjectRef d_train = object_or_null(object_or_null(table_value.as_object(), *dkey), train_id);
                for (const Value& link : tovrax::items(d_train, keys::operations)) {
                    const QString op = operation_id_of(link);
                    if (!op.isEmpty())
                        result.push_back({did, train_id, op});
                }
            }
        }
    }
    return result;
}

// Passes the scene's own members by reference into update_timeline, which assigns them to
// themselves before using them. That changes nothing, but the members must not be cleared at the
// start of update_timeline.
void TimelineScene::refresh() {
    if (_shows_something())
        update_timeline(project, diagram_id, operation_group_id);
}

// Returns the train and stabling bars of a row without its marks and gaps, ordered by start and
// then by end. Bars with the same span keep their drawing order, trains before stablings. An
// unknown operation gives an empty list.
std::vector<TimelineRectItem*> TimelineScene::get_row_rect_items(const QString& operation_id) const {
    std::vector<TimelineRectItem*> bars;
    const auto it = row_items.constFind(operation_id);
    if (it == row_items.constEnd())
        return bars;
    for (QGraphicsItem* item : it.value()) {
        // The type test is what makes the static_cast valid: both of these item types derive from
        // TimelineRectItem, while marks and gaps do not.
        if (item->type() == TrainTimelineItem::Type || item->type() == TemporaryStablingItem::Type)
            bars.push_back(static_cast<TimelineRectItem*>(item));
    }
    std::stable_sort(bars.begin(), bars.end(), [](const TimelineRectItem* a, const TimelineRectItem* b) {
        return std::make_pair(a->span_start(), a->span_end()) < std::make_pair(b->span_start(), b->span_end());
    });
    return bars;
}

ArrayRef TimelineScene::_group_operations() const {
    if (!project)
        return nullptr;
    const ObjectRef diagram = project->diagram(diagram_id);
    const ObjectRef group = object_or_null(object_or_null(diagram, keys::operation_groups), operation_group_id);
    return array_or_null(group, keys::operations);
}

ObjectRef TimelineScene::_operation_record(const QString& operation_id) const {
    if (!project)
        return nullptr;
    return object_or_null(object_or_null(project->diagram(diagram_id), keys::operations), operation_id);
}

void TimelineScene::_after_items_destroyed() {
    drag_controller.reset();
}

// Stores what to show and builds every row anew. References to items are given up first, then the
// items are destroyed, then the rows are drawn. It returns early when nothing is to be shown or
// the group has no rows, leaving an empty scene.
void TimelineScene::update_timeline(TovraxProject* project_, const QString& diagram_id_,
                                    const QString& operation_group_id_) {
    project = project_;
    diagram_id = diagram_id_;
    operation_group_id = operation_group_id_;
    selected_items.clear();
    drag_controller.reset();
    // Pending index and repaint work of the previous items would otherwise run on the
    // clear, item by item.
    QCoreApplication::sendPostedEvents(this, 0);
    // Zero turns the grid off in drawBackground until the new rows are known, so both early
    // returns below leave no lines behind.
    _grid_rows = 0;
    // Every item of the chart goes and comes: the views repaint all of it, and the items
    // need not be marked for repainting one by one on their way out and in.
    update();
    // clear() deletes the items, so the pointers in row_items dangle until the next statement
    // empties it. selected_items had to be emptied before this for the same reason.
    clear();
    row_items.clear();
    if (!_shows_something()) {
        setSceneRect(0, 0, timeline_width(), 0);
        return;
    }
    const ArrayRef ops = _group_operations();
    const QStringList rows = ops ? ops->to_string_list() : QStringList();
    const qreal height = static_cast<qreal>(rows.size()) * ROW_HEIGHT;
    setSceneRect(0, 0, timeline_width(), height);
    if (rows.isEmpty())
        return;

    _grid_rows = static_cast<int>(rows.size());
    // The grid keeps the scale its rows were built with, so its lines match the bars even if
    // scale_x is changed before the next rebuild.
    _grid_scale_x = scale_x;

    _build_row_index(rows);
    for (qsizetype i = 0; i < rows.size(); ++i)
        _draw_operation_row(rows.at(i), static_cast<int>(i));
    // _index must be null outside a rebuild, because _redraw_operation_row takes a non-null one as
    // built by its caller. The read cache is kept for the next rebuild.
    delete _index;
    _index = nullptr;
}

void TimelineScene::drawBackground(QPainter* painter, const QRectF& rect) {
    QGraphicsScene::drawBackground(painter, rect);
    if (_grid_rows <= 0)
        return;
    // Drawn as line items at the bottom would draw them, in their order: the hour lines,
    // then the row lines; a row line more than two pixels clear of the painted area is
    // left out.
    static const QPen dashed(QColor(QStringLiteral("#cccccc")), 1, Qt::DashLine);
    static const QPen solid(QColor(QStringLiteral("#cccccc")), 1, Qt::SolidLine);
    const qreal height = static_cast<qreal>(_grid_rows) * ROW_HEIGHT;
    const qreal width = BASE_TIMELINE_MINUTES * _grid_scale_x;
    painter->save();
    painter->setPen(dashed);
    for (int hour = 0; hour <= 36; ++hour) {
        const qreal x = hour * 60 * _grid_scale_x;
        painter->drawLine(QLineF(x, 0, x, height));
    }
    painter->setPen(solid);
    const QTransform& to_device = painter->worldTransform();
    // With moving and scaling only, a row line stays level on the device and one y value tells
    // whether it can be seen. Under rotation or shear that no longer holds, so all the row lines
    // are drawn.
    const bool cull = to_device.type() <= QTransform::TxScale;
    const QRectF area = to_device.mapRect(rect).adjusted(-2, -2, 2, 2);
    // Starts at 1 and stops before _grid_rows, so lines are drawn only between rows: three rows
    // give two lines.
    for (int i = 1; i < _grid_rows; ++i) {
        const qreal y = static_cast<qreal>(i) * ROW_HEIGHT;
        if (cull) {
            const qreal device_y = to_device.map(QPointF(0, y)).y();
            if (device_y < area.top() || device_y > area.bottom())
                continue;
        }
        painter->drawLine(QLineF(0, y, width, y));
    }
    painter->restore();
}

// Replaces the items of one row and leaves the others alone. An operation outside the shown group
// is ignored. The row's position is looked up anew, as it sets the height at which the items are
// drawn.
void TimelineScene::_redraw_operation_row(const QString& operation_id) {
    if (!_shows_something())
        return;
    const ArrayRef ops = _group_operations();
    const QStringList rows = ops ? ops->to_string_list() : QStringList();
    const qsizetype row = rows.indexOf(operation_id);
    if (row < 0)
        return;
    auto it = row_items.find(operation_id);
    if (it == row_items.end()) {
        drag_controller.cancel({});
    } else {
        // The row's entry leaves row_items, and its bars leave selected_items, before the items
        // are deleted in a loop of their own. Neither container ever holds a pointer to a deleted
        // item.
        const std::vector<QGraphicsItem*> doomed = std::move(it.value());
        row_items.erase(it);
        drag_controller.cancel(doomed);
        for (QGraphicsItem* item : doomed) {
            if (item->type() == TrainTimelineItem::Type || item->type() == TemporaryStablingItem::Type) {
                const auto sel = std::find(selected_items.begin(), selected_items.end(), item);
                if (sel != selected_items.end())
                    selected_items.erase(sel);
            }
        }
        for (QGraphicsItem* item : doomed)
            delete item;
    }
    // A single redraw builds and deletes its own index. When _redraw_rows has already built one
    // for several rows, it is used as it is and left for _redraw_rows to delete.
    const bool own_index = !_index;
    if (own_index)
        _build_row_index({operation_id});
    _draw_operation_row(operation_id, static_cast<int>(row));
    if (own_index) {
        delete _index;
        _index = nullptr;
    }
}

// The station's own initial comes first, then the first character of its name. An empty result is
// allowed, and the train's bar then gets no station label.
QString TimelineScene::_get_station_initial(const QString& station_id) const {
    if (station_id.isEmpty() || !project)
        return QString();
    const ObjectRef station = project->station(station_id);
    const QString initial = text(station, keys::station_initial);
    if (!initial.isEmpty())
        return initial;
    return first_character(text(station, keys::station_name));
}

void TimelineScene::_draw_operation_row(const QString& operation_id, int row_index) {
    const qreal y0 = static_cast<qreal>(row_index) * ROW_HEIGHT;
    ObjectRef operation = _operation_record(operation_id);
    // An id in the group without an operation record still gets a row. An empty record stands in
    // for it: no marks are drawn, and the gaps reach from 0 to the end of the chart around any
    // trains.
    if (!operation)
        operation = make_object();
    std::vector<QGraphicsItem*> out;
    _draw_operation_start_end(operation, y0, out);
    const double s0 = timeline_time_to_minutes(text(operation, keys::start_time)).value_or(0.0);
    const double e0 = timeline_time_to_minutes(text(operation, keys::end_time)).value_or(BASE_TIMELINE_MINUTES);
    std::vector<std::pair<double, double>> marks;
    // The operation's start and end go in as spans of no length, so marks is never empty and the
    // gaps before the first bar and after the last are found by the same loop as the rest.
    marks.emplace_back(s0, s0);
    _draw_operation_trains(operation_id, y0, out, marks);
    _draw_operation_stabling(operation_id, operation, y0, out, marks);
    marks.emplace_back(e0, e0);

    std::sort(marks.begin(), marks.end());
    // m is the latest end so far, and a gap opens where the next span starts after it. With a
    // start of 300, bars 360-420 and 400-480 and an end of 1380, the gaps are 300-360 and
    // 480-1380. A bar that begins before the operation's start sorts first, so counting begins
    // with that bar.
    double m = marks.front().second;
    for (std::size_t i = 1; i < marks.size(); ++i) {
        const auto [s, e] = marks[i];
        if (s > m) {
            auto* gap = new BlankSpaceItem(m, s, y0, BAR_TOP_OFFSET, BAR_HEIGHT, operation, operation_id, this, scale_x);
            addItem(gap);
            out.push_back(gap);
        }
        // Taking the larger value keeps a short bar inside a longer one from pulling m back: after
        // 360-480, a bar 380-400 leaves m at 480, so no gap is put over the long bar.
        m = std::max(m, e);
    }
    row_items.insert(operation_id, std::move(out));
}

// The circle ends at the start time and the triangle begins at the end time, so both stand outside
// the operation's span. A start of 300 at scale 2 is x = 600, and a circle 16 wide sits at 584. An
// unreadable time leaves out its mark, though the row still uses its default limit for the gaps.
void TimelineScene::_draw_operation_start_end(const ObjectRef& operation, qreal y0, std::vector<QGraphicsItem*>& out) {
    if (const auto start = timeline_time_to_minutes(text(operation, keys::start_time))) {
        auto* mark = new TimelineLabelItem(_shared_text(_marker_texts, QStringLiteral("○"), marker_font()),
                                           Qt::black, 2);
        mark->setPos(*start * scale_x - mark->boundingRect().width(), y0 + LABEL_TOP_OFFSET);
        addItem(mark);
        out.push_back(mark);
    }
    if (const auto end = timeline_time_to_minutes(text(operation, keys::end_time))) {
        auto* mark = new TimelineLabelItem(_shared_text(_marker_texts, QStringLiteral("△"), marker_font()),
                                           Qt::black, 2);
        mark->setPos(*end * scale_x, y0 + LABEL_TOP_OFFSET);
        addItem(mark);
        out.push_back(mark);
    }
}

void TimelineScene::_draw_operation_stabling(const QString& operation_id, const ObjectRef& operation, qreal y0,
                                             std::vector<QGraphicsItem*>& out,
                                             std::vector<std::pair<double, double>>& marks) {
    for (const Value& value : tovrax::items(operation, keys::temporary_stabling_events)) {
        const ObjectRef record = value.as_object();
        const auto start = timeline_time_to_minutes(text(record, keys::start_time));
        const auto end = timeline_time_to_minutes(text(record, keys::end_time));
        // An event lacking a readable start or end gets neither a bar nor a span in marks, so the
        // gap runs on through its place.
        if (!start || !end)
            continue;
        auto* bar = new TemporaryStablingItem(*start * scale_x, y0 + BAR_TOP_OFFSET,
                                              std::max(1.0, (*end - *start) * scale_x), BAR_HEIGHT, record, operation,
                                              operation_id, this, *start, *end);
        bar->setToolTip(Qt::convertFromPlainText(TemporaryStablingItem::_build_tooltip(record)));
        addItem(bar);
        out.push_back(bar);
        marks.emplace_back(*start, *end);
    }
}

// Draws a row's trains in three steps: complete the TrainInfo of each train not yet read, sort the
// drawable ones by start, then make the bars, comparing each with the one before. Also adds every
// bar's span to marks for the gap search.
void TimelineScene::_draw_operation_trains(const QString& operation_id, qreal y0, std::vector<QGraphicsItem*>& out,
                                           std::vector<std::pair<double, double>>& marks) {
    const auto found = _index->by_op.constFind(operation_id);
    if (found == _index->by_op.constEnd())
        return;
    std::vector<TrainInfo*> trains;
    for (int i : found.value()) {
        TrainInfo& t = *_index->trains[static_cast<std::size_t>(i)];
        if (!t.computed) {
            // Set before anything can fail, so a train without a master record or without readable
            // times is not read again for the next row or a later rebuild.
            t.computed = true;
            const Value* master_value = t.masters ? t.masters->find(t.train_id) : nullptr;
            const ObjectRef master = master_value ? master_value->as_object() : nullptr;
            if (!master)
                continue;
            const Array& stops = tovrax::items(master, keys::stops);
            std::optional<double> lo;
            std::optional<double> hi;
            // This reads every time of every shown train, and their texts lie scattered on
            // the heap: gather a train's times first and ask for all of their texts, so that
            // the waits for memory overlap instead of coming one after another.
            std::vector<const QString*>& times = _cache->time_texts;
            times.clear();
            for (const Value& sv : stops) {
                const Object* stop = sv.object_ptr();
                if (!stop)
                    continue;
                for (const auto& [key, value] : *stop) {
                    if (!same_key(key, keys::arrival_time) && !same_key(key, keys::departure_time))
                        continue;
                    if (const QString* s = value.string_ptr(); s && !s->isEmpty()) {
                        __builtin_prefetch(s->constData());
                        times.push_back(s);
                    }
                }
            }
            for (const QString* s : times) {
                if (const auto mv = timeline_time_to_minutes(*s)) {
                    // The span is the smallest and the largest of all arrival and departure times,
                    // not simply the first and last stop's. Times of 05:30, 05:45 and 06:10 give
                    // 330 and 370. lo and hi are set together, so the test of lo below covers
                    // both.
                    lo = lo ? std::min(*lo, *mv) : *mv;
                    hi = hi ? std::max(*hi, *mv) : *mv;
                }
            }
            if (!lo)
                continue;
            t.drawable = true;
            t.first_m = *lo;
            t.last_m = *hi;
            // lo is set only if some stop held a time, so the list has at least one stop here and
            // front() and back() are valid.
            const ObjectRef first = stops.front().as_object();
            const ObjectRef last = stops.back().as_object();
            auto station_of = [this](const ObjectRef& stop) {
                // The station found through the stop's entry id takes precedence; the station id
                // stored in the stop is used only when the entry leads to none.
                const QString s = project->station_id_for_entry(text(stop, keys::station_entry_id));
                return s.isEmpty() ? text(stop, keys::station_id) : s;
            };
            t.first_station = station_of(first);
            t.last_station = station_of(last);
            // The first stop shows its departure and the last its arrival, each falling back to
            // the stop's other time when the preferred one is missing or empty.
            QString dep = nonempty_text(first, keys::departure_time);
            if (dep.isEmpty())
                dep = nonempty_text(first, keys::arrival_time);
            QString arr = nonempty_text(last, keys::arrival_time);
            if (arr.isEmpty())
                arr = nonempty_text(last, keys::departure_time);
            t.first_text = first_two_fields(dep);
            t.last_text = first_two_fields(arr);
            t.number = text(master, keys::train_number);
            const QString type_id = text(master, keys::train_type_id);
            // Colour and short name are read once per type. Trains without a type share the entry
            // under the empty id, which carries the default colour.
            auto type_it = _cache->types.constFind(type_id);
            if (type_it == _cache->types.constEnd()) {
                ObjectRef type;
                if (!type_id.isEmpty())
                    type = object_or_null(project->train_types, type_id);
                type_it = _cache->types.insert(type_id, {record_color(text(type, keys::main_color), kDefaultTrainColor),
                                                         text(type, keys::train_type_short_name)});
            }
            t.color = type_it->first;
            t.short_name = type_it->second;
            if (const Value* links = t.d_train->find(keys::operations); links && links->is_array())
                for (const Value& link : *links->as_array())
                    t.link_ops << operation_id_of(link);
        }
        if (t.drawable)
            trains.push_back(&t);
    }
    // Equal starts keep the order in which the index found the trains, so repeated redraws stack
    // their bars alike. The order also decides which train counts as the previous one for the
    // station check below.
    std::stable_sort(trains.begin(), trains.end(),
                     [](const TrainInfo* a, const TrainInfo* b) { return a->first_m < b->first_m; });

    bool have_previous = false;
    QString previous_last;
    const qreal bar_y = y0 + BAR_TOP_OFFSET;
    for (TrainInfo* t : trains) {
        auto* bar = new TrainTimelineItem(t->first_m * scale_x, bar_y, std::max(1.0, (t->last_m - t->first_m) * scale_x),
                                          BAR_HEIGHT, t->color, t->number, t->route_id, t->direction_key, t->train_id,
                                          operation_id, this, t->first_m, t->last_m);
        auto initial = [this](const QString& station) {
            auto it = _cache->initials.constFind(station);
            if (it == _cache->initials.constEnd())
                it = _cache->initials.insert(station, _get_station_initial(station));
            return it.value();
        };
        const QString first_initial = initial(t->first_station);
        // The tooltip is kept per row because the row's own operation is the bold one: the same
        // train on 12 and 34 needs one text for each of the two rows.
        auto tip = std::find_if(t->tooltips.begin(), t->tooltips.end(),
                                [&operation_id](const auto& entry) { return entry.first == operation_id; });
        if (tip == t->tooltips.end()) {
            QStringList numbers;
            std::vector<bool> own;
            for (const QString& op : t->link_ops) {
                numbers << _operation_number_for(op);
                own.push_back(op == operation_id);
            }
            t->tooltips.emplace_back(operation_id,
                                     TrainTimelineItem::_build_tooltip(t->short_name, t->number, first_initial,
                                                                       t->first_text, t->last_text,
                                                                       initial(t->last_station), numbers, own));
            // emplace_back may move the vector's contents, which makes the iterator from find_if
            // useless, so it is taken anew from the end.
            tip = t->tooltips.end() - 1;
        }
        bar->setToolTip(tip->second);
        if (!first_initial.isEmpty()) {
            // The label turns red when the train starts at a station other than the one where the
            // previous train of the row ended, that is, where the vehicle's path is broken. The
            // row's first train has nothing to compare with and stays black, as does one whose
            // predecessor's last station is unknown.
            const bool red = have_previous && !previous_last.isEmpty() && t->first_station != previous_last;
            bar->set_station_label(_shared_text(_station_texts, first_initial, station_font()),
                                   red ? QColor(Qt::red) : QColor(Qt::black));
        }
        addItem(bar);
        out.push_back(bar);
        marks.emplace_back(t->first_m, t->last_m);
        have_previous = true;
        previous_last = t->last_station;
    }
}

// ---- partial redraw ---------------------------------------------------------------

std::optional<QStringList> TimelineScene::_rows_named_by(const EventStep& step) const {
    const ArrayRef ops = _group_operations();
    const QStringList rows = ops ? ops->to_string_list() : QStringList();
    const QSet<QString> candidates(rows.begin(), rows.end());
    if (candidates.size() != rows.size()) {
        // row_items keeps one row per id: a row listed twice can only be drawn anew whole.
        return std::nullopt;
    }
    QStringList found;
    auto add = [&](const QString& op) {
        if (candidates.contains(op) && !found.contains(op))
            found << op;
    };
    auto add_links = [&](const ArrayRef& links) {
        if (links)
            for (const Value& link : *links)
                add(operation_id_of(link));
    };
    auto add_train = [&](const QString& train_id) {
        // Reads the links as they stand after the step. Rows that a train has already left can no
        // longer be found this way, so the branches below also take the operations stored in the
        // events.
        for (const OpLink& link : _find_op_ids_for_train(train_id)) {
            if (link.diagram_id == diagram_id)
                add(link.operation_id);
        }
    };
    bool trains_only = true;
    for (const auto& event : step) {
        if (const BaseTemporaryStablingEvent* s = event->as_stabling_event()) {
            trains_only = false;
            add(s->operation_id);
        } else if (const auto* change = event_as<ChangeTrainOperationEvent>(*event)) {
            // Both lists are needed, because the same event serves undo and redo: in either
            // direction one list names the rows that lose the bar and the other the rows that gain
            // it.
            add_links(change->old_operations);
            add_links(change->new_operations);
        } else if (const BaseEvent* train_event = event->as_train_event()) {
            if (const auto* a = event_as<AddTrainOperationEvent>(*event))
                add(operation_id_of(a->operation));
            else if (const auto* r = event_as<RemoveTrainOperationEvent>(*event))
                add(operation_id_of(r->operation));
            else if (const auto* t = event_as<AddTrainEvent>(*event); t && t->diagram_id == diagram_id)
                add_links(array_or_null(t->d_train, keys::operations));
            else if (const auto* rt = event_as<RemoveTrainEvent>(*event)) {
                // A train that is gone from the records cannot be found by add_train, so the rows
                // it was on come from the copy of its links in the event. Only the copy for the
                // shown diagram matters.
                for (const auto& [did, entry] : rt->d_trains_by_diagram)
                    if (did == diagram_id)
                        add_links(array_or_null(entry.d_train, keys::operations));
            } else if (const auto* ad = event_as<AddTrainDiagramEvent>(*event); ad && ad->diagram_id == diagram_id)
                add_links(array_or_null(ad->d_train, keys::operations));
            else if (const auto* rd = event_as<RemoveTrainDiagramEvent>(*event); rd && rd->diagram_id == diagram_id)
                add_links(array_or_null(rd->d_train, keys::operations));
            add_train(train_event->train_id);
        } else {
            // Any other kind of event may change something that this function does not follow, so
            // a step that names no row can then not be passed over as having changed nothing.
            trains_only = false;
        }
    }
    // Train events name every row that shows their trains, before and after: when they
    // name none, nothing drawn here changed.
    if (found.isEmpty() && !trains_only)
        return std::nullopt;
    return found;
}

// One index serves all the rows, so the routes are walked once however many rows are redrawn. It
// holds pointers to records and not to items, so it stays valid while the old items are deleted
// row by row.
void TimelineScene::_redraw_rows(const QStringList& rows) {
    if (rows.isEmpty())
        return;
    _build_row_index(rows);
    for (const QString& op : rows)
        _redraw_operation_row(op);
    delete _index;
    _index = nullptr;
}

void TimelineScene::_on_history_changed(EventStepPtr step) {
    if (!_shows_something() || !step)
        return;
    // This tests the optional and not the list: an empty list also enters this branch, where
    // _redraw_rows returns without drawing. Only nullopt leads to the full rebuild.
    if (const std::optional<QStringList> rows = _rows_named_by(*step))
        _redraw_rows(*rows);
    else
        refresh();
}

void TimelineScene::_on_replay_failed() {
    // Events of the failed step may have changed what the rows show: all read and drawn
    // anew.
    drag_controller.reset();
    // Dropped outright instead of relying on the comparison of revisions in _build_row_index, so
    // that refresh() below reads every train from its record again.
    _drop_read_cache();
    refresh();
}

// ---- header ---------------------------------------------------------------------------

TimelineHeaderScene::TimelineHeaderScene(QObject* parent, double scale_x) : QGraphicsScene(parent), scale_x(scale_x) {
    update_header(0);
}

// Keeps the right margin of the last update_header call, so a change of scale does not alter it.
void TimelineHeaderScene::set_scale_x(double scale) {
    if (scale == scale_x)
        return;
    scale_x = scale;
    update_header(right_margin);
}

// Rebuilds the whole header. The margin is extra width in scene units to the right of the chart
// and is not scaled; the hour lines stay where they are and only the scene and the bottom line
// become wider.
void TimelineHeaderScene::update_header(int margin) {
    right_margin = margin;
    clear();
    const qreal w = timeline_width() + margin;
    setSceneRect(0, 0, w, HEADER_HEIGHT);
    const QPen pen(QColor(QStringLiteral("#cccccc")), 1);
    for (int hour = 0; hour <= 36; ++hour) {
        // The same formula as for the hour lines in drawBackground, so header and chart line up
        // while both have the same scale: hour 5 at scale 2 lies at 5 * 60 * 2 = 600.
        const qreal x = hour * 60 * scale_x;
        addLine(x, 0, x, HEADER_HEIGHT, pen)->setZValue(0);
        // There are 37 lines for 36 hours. The last line only closes the final hour, so it gets no
        // number.
        if (hour < 36) {
            auto* label = addSimpleText(QString::number(hour), pixel_font(14));
            label->setBrush(QColor(QStringLiteral("#333333")));
            label->setPos(x + 4, 10);
            label->setZValue(1);
        }
    }
    addLine(0, 39, w, 39, pen)->setZValue(2);
}

}  // namespace tovrax
