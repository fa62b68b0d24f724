/*
 * Draws a train graph from a project's records as graphics items: time runs along x, standard
 * running time down y, and each train is a set of polylines with its number beside the first. A
 * call to update_diagram empties the scene, works out the station positions for a route or a line,
 * draws the grid and then the trains, and returns the positions, which DiagramStationScene takes
 * to place the station names. The choices and the set of drawn trains kept from that call let
 * step_touches_drawn_trains tell whether an edit concerns the picture. Train items paint
 * themselves directly, or queue in a DiagramPaintBatch when the scene has one, and flush then
 * strokes them tile by tile. The header scene labels the hours on the same time scale and must be
 * given that scale separately.
 */
#include "diagram/scene.h"

#include "common/gui_utils.h"
#include "core/keys.h"
#include "core/text_scan.h"

#include <QCoreApplication>
#include <QGraphicsLineItem>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsView>
#include <QPainter>
#include <QPair>
#include <QSet>
#include <QStyleOptionGraphicsItem>

#include <algorithm>
#include <cmath>

namespace tovrax {

namespace {

const QColor kBackground(0xff, 0xff, 0xff);
const QColor kHourLine(0xaa, 0xaa, 0xaa);
const QColor kMinuteLine(0xdd, 0xdd, 0xdd);
const QColor kDefaultTrain(0x33, 0x33, 0x33);
const QColor kMessage(0x88, 0x88, 0x88);
const QColor kLabel(0x66, 0x66, 0x66);

// The target value that shows a whole route; update_diagram reads any other target as a line id.
const QString kRoute = QStringLiteral("route");
const QString kOutbound = QStringLiteral("outbound");
const QString kInbound = QStringLiteral("inbound");

// The last second drawn: anything later is no time (see MAX_TIME_HOUR).
constexpr std::int64_t kLastSecond = MAX_TIME_HOUR * 3600 + 3599;

// Sized in pixels rather than points, so the text does not change with the screen's logical
// resolution.
QFont pixel_font(int pixels, bool bold = false) {
    QFont font;
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

// A standard running time in seconds, nothing when missing, null or not a number.
std::optional<double> running_time(const ObjectRef& entry) {
    const Value* v = entry ? entry->find(keys::absolute_standard_running_time) : nullptr;
    if (!v || !v->is_number())
        return std::nullopt;
    return v->as_double();
}

// The segment end's entry id: the newer key, else the older one.
QString segment_end(const ObjectRef& segment, const QString& key, const QString& old_key) {
    // The newer key wins as soon as it is present, whatever it holds; the older one is read only
    // when it is absent.
    if (segment->find(key))
        return text(segment, key);
    return text(segment, old_key);
}

// Falls back to the id itself when the station has no record or no name, so a label still tells
// the rows apart.
QString station_name_of(const TovraxProject& project, const QString& station_id) {
    const ObjectRef station = project.station(station_id);
    if (const std::optional<QString> name = station ? opt_text(station, keys::station_name) : std::nullopt)
        return *name;
    return station_id;
}

// A station without a record counts as a minor one.
bool is_major(const TovraxProject& project, const QString& station_id) {
    const ObjectRef station = project.station(station_id);
    return station && boolean(station, keys::is_major_station);
}

// A stop that holds no time at all: the save drops it, so the graph passes over it as if
// it were not there. A time text that cannot be read is kept by the save and breaks the
// line.
bool is_untimed(const ObjectRef& stop) {
    // Only a missing or null value counts as no time. An empty string is a time text here, and
    // since _time_to_seconds gives nothing for it, such a stop breaks the line instead of being
    // passed over.
    const Value* a = stop->find(keys::arrival_time);
    const Value* d = stop->find(keys::departure_time);
    return (!a || a->is_null()) && (!d || d->is_null());
}

// True only for an explicit false: a train without the flag, or with a value that is not a
// boolean, counts as a real train.
bool is_placeholder(const ObjectRef& d_train) {
    const Value* v = d_train ? d_train->find(keys::to_be_saved) : nullptr;
    return v && v->is_bool() && !v->as_bool();
}

// A grid line whose line and pen are set once: the plain item strokes its line to find
// its bounds at every call, and the view asks for them at every paint.
class DiagramGridLine : public QGraphicsLineItem {
public:
    DiagramGridLine(double x1, double y1, double x2, double y2, const QPen& pen) : QGraphicsLineItem(x1, y1, x2, y2) {
        setPen(pen);
        // The base version is named outright because the override below would return _bounds,
        // which is still empty here. A later change of line or pen would leave the stored bounds
        // stale.
        _bounds = QGraphicsLineItem::boundingRect();
    }
    QRectF boundingRect() const override { return _bounds; }

private:
    QRectF _bounds;
};

using PositionKey = QPair<QString, QString>;  // segment id, station entry id

// Cuts a train's points into pieces; a piece of fewer than two points is dropped.
class PieceBuilder {
public:
    void add(const QPointF& p) { _current.append(p); }
    // Harmless when nothing has been collected, so the drawing loops call it at each break and
    // once more after the last stop.
    void close() {
        if (_current.size() >= 2)
            pieces.push_back(_current);
        _current.clear();
    }
    std::vector<QPolygonF> pieces;

private:
    QPolygonF _current;
};

// The arrival and departure points of a stop at y; false when it has no time.
bool add_stop_points(PieceBuilder& builder, const ObjectRef& stop, double y, double scale_x) {
    // Reads each time on its own, so a stop with one readable time still gives a point. The points
    // go in as arrival, then departure, which draws the stay as a horizontal stretch.
    const std::optional<std::int64_t> arrival = DiagramScene::_time_to_seconds(stop->get(keys::arrival_time));
    const std::optional<std::int64_t> departure = DiagramScene::_time_to_seconds(stop->get(keys::departure_time));
    if (!arrival && !departure)
        return false;
    // Seconds to minutes to scene units: 06:30 is 23400 s or 390 minutes, and at a scale_x of 2
    // lands at x = 780.
    auto x_of = [scale_x](std::int64_t seconds) { return static_cast<double>(seconds) / 60.0 * scale_x; };
    if (arrival && departure) {
        const double ax = x_of(*arrival);
        const double dx = x_of(*departure);
        builder.add(QPointF(ax, y));
        // Equal times give a single point; a second one on the same spot would make a piece of no
        // length pass the two-point test in close().
        if (dx != ax)
            builder.add(QPointF(dx, y));
    } else {
        builder.add(QPointF(x_of(arrival ? *arrival : *departure), y));
    }
    return true;
}

}  // namespace

// ---- DiagramTrainPathItem ----------------------------------------------------------------

DiagramTrainPathItem::DiagramTrainPathItem(const QPolygonF& points, const QPen& pen, QGraphicsItem* parent)
    : QGraphicsPathItem(parent), _points(points) {
    // Grown by the stroke's reach (half the width, the square cap) and the antialiased
    // fringe, so a segment that does not meet the exposed rectangle paints nothing in it.
    _margin = std::max(1.0, pen.widthF()) + 2.0;
    // A pen of width 2 has a margin of 2 + 2 = 4 on each side. The growth also gives height to a
    // purely horizontal piece, whose own rectangle has none.
    _bounds = points.boundingRect().adjusted(-_margin, -_margin, _margin, _margin);
    QPainterPath path;
    path.addPolygon(points);
    setPath(path);
    setPen(pen);
    // Without this flag Qt passes the whole bounding rectangle as exposedRect, and the culling in
    // paint_stroke would leave nothing out.
    setFlag(QGraphicsItem::ItemUsesExtendedStyleOption);
    // Solid lines wider than one unit may be stroked in separate runs; with the pens of
    // _create_train_pen these are the widths 2 and 3. A dash pattern would start afresh at each
    // run.
    _chunked = pen.style() == Qt::SolidLine && pen.widthF() > 1.0;
}

// While the scene has a paint batch, the item only records itself and the painter's state; its
// pixels appear at flush(). The batch keeps a bare pointer, so the item must live until then.
void DiagramTrainPathItem::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) {
    if (auto* diagram = qobject_cast<DiagramScene*>(scene()); diagram && diagram->paint_batch) {
        diagram->paint_batch->add(this, painter->deviceTransform(), option->exposedRect, painter->renderHints());
        return;
    }
    if (!_chunked) {
        QGraphicsPathItem::paint(painter, option, widget);
        return;
    }
    paint_stroke(painter, option->exposedRect);
}

// Strokes the line through the painter's current transform, with the exposed rectangle in item
// coordinates. The batch calls it once for each tile the item reaches, so it leaves the item
// unchanged.
void DiagramTrainPathItem::paint_stroke(QPainter* painter, const QRectF& exposed) const {
    painter->setPen(pen());
    painter->setBrush(Qt::NoBrush);
    if (!_chunked) {
        // The whole line, so that the dashes stay in step; the points rather than the
        // path, whose drawing fills a cache inside the shared path.
        painter->drawPolyline(_points);
        return;
    }
    // Runs of segments whose grown bounds meet the exposed rectangle. A run starts and
    // ends where the neighbouring segment lies wholly outside it, so its caps fall where
    // the whole line's joins would, outside the exposed rectangle.
    if (exposed.isEmpty())
        return;
    // Growing the exposed rectangle once gives the same test as growing each segment's box.
    const QRectF area = exposed.adjusted(-_margin, -_margin, _margin, _margin);
    auto meets = [&](qsizetype i) {
        const QPointF& a = _points[i];
        const QPointF& b = _points[i + 1];
        // The comparisons include equality, so horizontal and vertical segments, whose boxes have
        // no height or width, are still found.
        return std::max(a.x(), b.x()) >= area.left() && std::min(a.x(), b.x()) <= area.right() &&
               std::max(a.y(), b.y()) >= area.top() && std::min(a.y(), b.y()) <= area.bottom();
    };
    const qsizetype segments = _points.size() - 1;
    qsizetype i = 0;
    while (i < segments) {
        if (!meets(i)) {
            ++i;
            continue;
        }
        // Extends the run over the following segments as long as they meet the area, so that the
        // joins between them are drawn as joins and not as two caps.
        qsizetype j = i;
        while (j + 1 < segments && meets(j + 1))
            ++j;
        // Segments i to j need the points i to j + 1, which is j - i + 2 of them: segments 3 to 5
        // use the four points 3, 4, 5 and 6.
        painter->drawPolyline(_points.constData() + i, static_cast<int>(j - i + 2));
        i = j + 1;
    }
}

// ---- DiagramPaintBatch -----------------------------------------------------------------------

void DiagramPaintBatch::add(const DiagramTrainPathItem* item, const QTransform& transform, const QRectF& exposed,
                            QPainter::RenderHints hints) {
    // One set of hints serves the whole batch, and the last item added decides it.
    _hints = hints;
    // The device pixels the visible part can touch, rounded outwards with one pixel to spare.
    // _paint_tile uses this box to pass over items before it does any mapping.
    const QRect pixels = transform.mapRect(item->boundingRect().intersected(exposed)).toAlignedRect().adjusted(-1, -1, 1, 1);
    // Entries stay in the order the view painted them, which is what keeps higher items on top.
    // The inverse is worked out once here because each tile needs it.
    _entries.push_back({item, transform, transform.inverted(), exposed, pixels});
}

void DiagramPaintBatch::_paint_tile(uchar* bits, const QRect& tile) const {
    // Solid lines wider than a pixel are stroked into an image of the tile's own pixels:
    // the rasteriser works over the whole device whatever the clip, and a small device
    // keeps its work to the tile. The others are stroked on the whole picture, clipped to
    // the tile: the one-pixel stroke and the dashes are laid out over the device.
    const int depth = _target->depth() / 8;
    // The image wraps the picture's own memory, starting at the tile's first pixel and keeping the
    // whole picture's row length. With 4 bytes a pixel and 4000 bytes a row, a tile at (256, 512)
    // starts at 512 * 4000 + 256 * 4 = byte 2049024.
    QImage tile_image(bits + static_cast<qsizetype>(tile.y()) * _target->bytesPerLine() + tile.x() * depth,
                      tile.width(), tile.height(), _target->bytesPerLine(), _target->format());
    QImage whole_image(bits, _target->width(), _target->height(), _target->bytesPerLine(), _target->format());
    const QTransform to_tile = QTransform::fromTranslate(-tile.x(), -tile.y());
    const QRegion clip = _clip.intersected(tile);
    // The painters start only when an entry needs them, so a tile with one kind of line sets up
    // one painter. They are declared after the images and so end before the images they paint on
    // are destroyed.
    QPainter in_tile;
    QPainter in_whole;
    for (const Entry& entry : _entries) {
        if (!entry.pixels.intersects(tile))
            continue;
        // The tile in the item's own coordinates, cut to what the view asked to have painted.
        // paint_stroke picks its segments by this rectangle; the exact limit on pixels is the
        // painter's clip.
        const QRectF in_item = entry.inverse.mapRect(QRectF(tile)).intersected(entry.exposed);
        if (in_item.isEmpty())
            continue;
        if (entry.item->is_chunked()) {
            if (!in_tile.isActive()) {
                in_tile.begin(&tile_image);
                in_tile.setRenderHints(_hints);
                // Set while the painter still has no world transform, so the region counts in
                // device pixels. It is moved by the tile's corner because that corner is the
                // origin of the tile image.
                in_tile.setClipRegion(clip.translated(-tile.topLeft()));
            }
            // The left factor applies first: item to picture, then picture to tile.
            in_tile.setWorldTransform(entry.transform * to_tile);
            entry.item->paint_stroke(&in_tile, in_item);
            continue;
        }
        if (!in_whole.isActive()) {
            in_whole.begin(&whole_image);
            in_whole.setRenderHints(_hints);
            // This painter works on the whole picture, so the clip stays in picture pixels.
            in_whole.setClipRegion(clip);
        }
        in_whole.setWorldTransform(entry.transform);
        entry.item->paint_stroke(&in_whole, in_item);
    }
}

// Paints what was queued, one tile at a time, and empties the queue so that the batch can be
// filled again.
void DiagramPaintBatch::flush() {
    if (_entries.empty())
        return;
    const QRect bounds = _clip.boundingRect();
    uchar* const bits = _target->bits();  // taken once: bits() may detach the image
    for (int y = bounds.top(); y <= bounds.bottom(); y += TILE)
        for (int x = bounds.left(); x <= bounds.right(); x += TILE) {
            // Tiles are counted from the corner of the clip's bounds, and those at the right and
            // bottom are cut to fit. They do not overlap, so no antialiased edge is blended twice.
            const QRect tile = QRect(x, y, TILE, TILE).intersected(bounds);
            if (_clip.intersects(tile))
                _paint_tile(bits, tile);
        }
    // The entries point at scene items, so they must not stay behind after the paint.
    _entries.clear();
}

// ---- DiagramTextItem -----------------------------------------------------------------------

void DiagramTextItem::paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) {
    // The kept layout covers only plain text in a solid colour. Outlines, pattern brushes and the
    // selected or focused look go to the plain item.
    if (pen().style() != Qt::NoPen || brush().style() != Qt::SolidPattern ||
        (option->state & (QStyle::State_Selected | QStyle::State_HasFocus))) {
        QGraphicsSimpleTextItem::paint(painter, option, widget);
        return;
    }
    // The layout is built at the first paint and again only when the text or the font has changed;
    // a new brush needs no new layout.
    if (!_layout || _laid_text != text() || _laid_font != font()) {
        // As the plain item lays out: line breaks as line separators, one line per
        // paragraph line, stacked from the top.
        QString shown = text();
        shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
        _layout = std::make_unique<QTextLayout>(shown, font());
        // Without this the layout drops most of its shaping results after endLayout(), and each
        // draw would have to work them out again.
        _layout->setCacheEnabled(true);
        _layout->beginLayout();
        // The empty body is deliberate: each call takes up one line of text, and an invalid line
        // marks the end.
        while (_layout->createLine().isValid()) {
        }
        _layout->endLayout();
        qreal y = 0;
        for (int i = 0; i < _layout->lineCount(); ++i) {
            QTextLine line = _layout->lineAt(i);
            line.setPosition(QPointF(0, y));
            y += line.height();
        }
        _laid_text = text();
        _laid_font = font();
    }
    painter->setFont(font());
    // A text layout is drawn in the colour of the pen, so the item's brush becomes the pen's
    // brush.
    QPen text_pen;
    text_pen.setBrush(brush());
    painter->setPen(text_pen);
    painter->setBrush(Qt::NoBrush);
    _layout->draw(painter, QPointF(0, 0));
}

// ---- DiagramScene ----------------------------------------------------------------------

DiagramScene::DiagramScene(QObject* parent, double scale_x_, double scale_y_)
    : QGraphicsScene(parent), scale_x(scale_x_), scale_y(scale_y_), _number_font(pixel_font(12)) {
    // An index would have to be kept up as items come and go; this scene is cleared and refilled
    // as a whole at each update.
    setItemIndexMethod(QGraphicsScene::NoIndex);
    setBackgroundBrush(kBackground);
    setSceneRect(0, 0, 100, 100);
}

// Stores the scales only. The items keep their old places until update_diagram runs again.
void DiagramScene::set_scales(double new_x, double new_y) {
    if (new_x != scale_x || new_y != scale_y) {
        scale_x = new_x;
        scale_y = new_y;
    }
}

// Needs at least hours and minutes; missing seconds count as 0. "06:30" gives 6 * 3600 + 30 * 60 =
// 23400, while a value that is no string, an empty text or a single number gives nothing.
std::optional<std::int64_t> DiagramScene::_time_to_seconds(const Value& time) {
    const QString* s = time.string_ptr();
    if (!s || s->isEmpty())
        return std::nullopt;
    const std::optional<ColonNumbers> numbers = scan_colon_numbers(*s);
    if (!numbers || numbers->count < 2)
        return std::nullopt;
    const std::int64_t seconds = numbers->count > 2 ? numbers->parts[2] : 0;
    // The hour is tested before the total is formed, and the total again below, so that minutes
    // and seconds cannot carry a time past kLastSecond.
    if (numbers->parts[0] > MAX_TIME_HOUR)
        return std::nullopt;
    const std::optional<std::int64_t> total = checked_seconds(numbers->parts[0], numbers->parts[1], seconds);
    if (!total || *total > kLastSecond)
        return std::nullopt;
    return total;
}

// Looks the style up by type id, so trains with the same type, and likewise those with none, share
// one pen. The reference points into the cache: use it before the next call, which may insert and
// move the entries. update_diagram clears the cache, and an edited colour shows only after that.
const DiagramScene::TrainStyle& DiagramScene::_train_style(const ObjectRef& master) {
    const QString type_id = text(master, keys::train_type_id);
    auto it = _styles.constFind(type_id);
    if (it != _styles.constEnd())
        return *it;
    TrainStyle style{_create_train_pen(master), kDefaultTrain};
    const ObjectRef type = (!type_id.isEmpty() && project) ? object_or_null(project->train_types, type_id) : nullptr;
    if (type)
        style.text_color = record_color(text(type, keys::main_color), kDefaultTrain);
    return *_styles.insert(type_id, style);
}

// A train with no type, or whose type has no record, gets a solid line of width 2 in the default
// colour.
QPen DiagramScene::_create_train_pen(const ObjectRef& master) const {
    const QString type_id = text(master, keys::train_type_id);
    const ObjectRef type = (!type_id.isEmpty() && project) ? object_or_null(project->train_types, type_id) : nullptr;
    if (!type)
        return QPen(kDefaultTrain, 2, Qt::SolidLine);
    const QColor color = record_color(text(type, keys::main_color), kDefaultTrain);
    const QString weight = text(type, keys::line_weight);
    // A weight other than "thin" or "bold", a missing one included, gives 2. The line style below
    // likewise falls back to solid.
    const int width = weight == QLatin1String("thin") ? 1 : weight == QLatin1String("bold") ? 3 : 2;
    const QString style = text(type, keys::line_style);
    const Qt::PenStyle pen_style = style == QLatin1String("dashed")   ? Qt::DashLine
                                   : style == QLatin1String("dotted") ? Qt::DotLine
                                                                      : Qt::SolidLine;
    return QPen(color, width, pen_style);
}

// Returns nothing when there is no project or a running time is missing, an empty list when the
// target yields no stations, and otherwise the positions from top to bottom. The arguments are
// stored because later calls of step_touches_drawn_trains judge edits by them.
std::optional<std::vector<DiagramStationPosition>> DiagramScene::update_diagram(
    TovraxProject* project_, const QString& target, const QString& route_id_, const QString& diagram_id_,
    const std::optional<QString>& filter) {
    project = project_;
    selected_target = target;
    route_id = route_id_;
    diagram_id = diagram_id_;
    filter_train_type_id = filter;
    // The scene polishes added items on the next turn of the event loop and, until then,
    // looks each removed item up among them: drawn twice in a row, clearing would cost
    // the square of the items. Its queued work is done now instead.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    clear();
    // Sent after clear() has deleted the old items and before new ones exist, so a listener can
    // drop the pointers it held.
    emit content_replaced();
    _styles.clear();
    _drawn.clear();
    // Stays false on the early returns below, which makes step_touches_drawn_trains answer false
    // while no trains are shown.
    _trains_layer = false;

    if (!project) {
        setSceneRect(0, 0, 100, 100);
        return std::nullopt;
    }

    std::vector<DiagramStationPosition> positions;
    ObjectRef route;
    ObjectRef line;
    bool complete = true;
    if (target == kRoute) {
        // An unknown route leaves the positions empty, which ends in the empty list below and not
        // in the missing-time message.
        route = route_id.isEmpty() ? nullptr : project->route(route_id);
        if (route)
            complete = _route_positions(route, positions);
    } else {
        line = object_or_null(project->lines, target);
        if (line)
            complete = _line_positions(line, positions);
    }
    if (!complete) {
        _draw_missing_time_message();
        return std::nullopt;
    }
    if (positions.empty()) {
        setSceneRect(0, 0, 100, 100);
        return positions;
    }

    const double width = TIME_AXIS_MINUTES * scale_x;
    // The last position is taken as the lowest. A last y of 300 gives a height of 340, while a y
    // of 100 is raised from 140 to the minimum of 200.
    const double height = std::max(positions.back().y + 40.0, 200.0);
    setSceneRect(0, 0, width, height);
    _draw_grid(positions, width, height);
    // Without a diagram id the picture is the grid alone.
    if (!diagram_id.isEmpty()) {
        _trains_layer = true;
        if (route)
            _draw_route_trains(route, positions);
        else
            _draw_line_trains(line, positions);
    }
    return positions;
}

// Lays the route's segments end to end. A segment whose line or end stations cannot be found is
// left out, but a missing running time between its ends makes the whole call fail; the output may
// then hold earlier segments, which the caller does not use.
bool DiagramScene::_route_positions(const ObjectRef& route, std::vector<DiagramStationPosition>& out) const {
    double accumulated = 0.0;
    for (const Value& element : tovrax::items(route, keys::line_segments)) {
        const ObjectRef segment = element.as_object();
        if (!segment)
            continue;
        const ObjectRef line = object_or_null(project->lines, text(segment, keys::line_id));
        if (!line)
            continue;
        const QString start = segment_end(segment, keys::start_station_entry, keys::start_station);
        const QString end = segment_end(segment, keys::end_station_entry, keys::end_station);
        const Array& list = tovrax::items(line, keys::station_list);
        qsizetype start_index = -1;
        qsizetype end_index = -1;
        for (qsizetype i = 0; i < static_cast<qsizetype>(list.size()); ++i) {
            const QString id = text(list[static_cast<std::size_t>(i)].as_object(), keys::station_entry_id);
            // The first match counts for each end, and one entry may serve as both.
            if (start_index < 0 && id == start)
                start_index = i;
            if (end_index < 0 && id == end)
                end_index = i;
        }
        if (start_index < 0 || end_index < 0)
            continue;
        // A segment may run against the order of its line's list; the entries are then gathered
        // backwards. The loop leaves after adding the end entry, so equal ends give exactly one.
        const qsizetype step = start_index <= end_index ? 1 : -1;
        std::vector<ObjectRef> entries;
        for (qsizetype i = start_index;; i += step) {
            entries.push_back(list[static_cast<std::size_t>(i)].as_object());
            if (i == end_index)
                break;
        }
        // Checked for the whole segment before the values are dereferenced below. Entries of the
        // line outside the segment may lack a time without harm.
        for (const ObjectRef& entry : entries)
            if (!running_time(entry))
                return false;
        const double start_time = *running_time(entries.front());
        const double end_time = *running_time(entries.back());
        const QString segment_id = text(segment, keys::segment_id);
        for (const ObjectRef& entry : entries) {
            DiagramStationPosition p;
            p.station_entry_id = text(entry, keys::station_entry_id);
            p.station_id = text(entry, keys::station_id);
            p.station_name = station_name_of(*project, p.station_id);
            // The absolute difference makes a backward segment run down the picture too: times
            // 600, 300 and 0 become 0, 300 and 600 after the start.
            p.rel_time = accumulated + std::abs(*running_time(entry) - start_time);
            p.y = TOP_OFFSET + p.rel_time * scale_y;
            p.segment_id = segment_id;
            out.push_back(std::move(p));
        }
        // The next segment starts at the height where this one ends, so a station shared by both
        // has the same y in each.
        accumulated += std::abs(end_time - start_time);
    }
    return true;
}

// Uses the whole list with its running times as they stand, so a time of 0 lies at TOP_OFFSET. An
// element that is not an object fails like one without a time. The segment id stays unset, by
// which the station scene knows a line from a route.
bool DiagramScene::_line_positions(const ObjectRef& line, std::vector<DiagramStationPosition>& out) const {
    for (const Value& element : tovrax::items(line, keys::station_list)) {
        const ObjectRef entry = element.as_object();
        const std::optional<double> time = running_time(entry);
        if (!time)
            return false;
        DiagramStationPosition p;
        p.station_entry_id = text(entry, keys::station_entry_id);
        p.station_id = text(entry, keys::station_id);
        p.station_name = station_name_of(*project, p.station_id);
        p.abs_time = *time;
        p.y = TOP_OFFSET + *time * scale_y;
        out.push_back(std::move(p));
    }
    return true;
}

void DiagramScene::_draw_missing_time_message() {
    QSizeF size(300, 200);
    const QList<QGraphicsView*> shown_in = views();
    if (!shown_in.isEmpty())
        size = shown_in.first()->viewport()->size();
    // The scene takes the size of the first view's viewport, or 300 by 200 without a view, so that
    // centring in the scene centres the message on the screen.
    setSceneRect(0, 0, size.width(), size.height());
    auto* message = new DiagramTextItem(
        QStringLiteral("表示対象の路線に基準運転時分の設定されていない駅が含まれます。\n"
                       "ダイヤグラムを表示するには基準運転時分の設定を完了してください。"));
    message->setFont(pixel_font(18));
    message->setBrush(kMessage);
    const QRectF bounds = message->boundingRect();
    message->setPos((size.width() - bounds.width()) / 2.0, (size.height() - bounds.height()) / 2.0);
    addItem(message);
}

// Hour lines span the full height of the scene, the five-minute lines only the space between
// TOP_OFFSET and the last station. The positions must not be empty.
void DiagramScene::_draw_grid(const std::vector<DiagramStationPosition>& positions, double width, double height) {
    const double top = TOP_OFFSET;
    const double bottom = positions.back().y;
    const QPen hour_pen(kHourLine, 2, Qt::SolidLine);
    const QPen ten_pen(kMinuteLine, 1, Qt::SolidLine);
    const QPen five_pen(kMinuteLine, 1, Qt::DotLine);
    const double minute = scale_x;
    for (int hour = 0; hour <= 36; ++hour) {
        const double x = hour * 60 * minute;
        addItem(new DiagramGridLine(x, 0, x, height, hour_pen));
        // Hour 36 only closes the axis on the right; no minute lines follow it.
        if (hour == 36)
            break;
        for (int m = 5; m < 60; m += 5) {
            const double mx = (hour * 60 + m) * minute;
            // Minutes 10, 20 up to 50 get a solid line, and 5, 15 up to 55 a dotted one.
            addItem(new DiagramGridLine(mx, top, mx, bottom, m % 10 == 0 ? ten_pen : five_pen));
        }
    }
    const QPen station_pen(kMinuteLine, 1, Qt::SolidLine);
    const QPen major_pen(kHourLine, 2, Qt::SolidLine);
    for (const DiagramStationPosition& p : positions)
        addItem(new DiagramGridLine(0, p.y, width, p.y, is_major(*project, p.station_id) ? major_pen : station_pen));
}

namespace {

// The separator keeps the joined parts apart: without it the ids "a" and "bc" would give the same
// key as "ab" and "c" for one direction. _drawn_masters and step_touches_drawn_trains must build
// their keys the same way.
QString drawn_key(const QString& route_id, const QString& direction, const QString& train_id) {
    return route_id + QChar(0x1f) + direction + QChar(0x1f) + train_id;
}

}  // namespace

// Collects the master trains that the chosen diagram runs in one direction, in the order of the
// diagram's table, leaving out placeholders, ids without a master and types the filter excludes.
// It also notes each one in _drawn.
std::vector<ObjectRef> DiagramScene::_drawn_masters(const ObjectRef& route, const QString& shown_route_id,
                                                    const QString& direction) {
    std::vector<ObjectRef> out;
    const ObjectRef table = object_or_null(object_or_null(route, keys::trains_by_diagram), diagram_id);
    const ObjectRef d_trains = object_or_null(table, direction_key(direction));
    const ObjectRef masters = object_or_null(route, direction_key(direction));
    if (!d_trains || !masters)
        return out;
    out.reserve(static_cast<std::size_t>(d_trains->size()));
    for (const auto& [train_id, value] : *d_trains) {
        if (is_placeholder(value.as_object()))
            continue;
        const ObjectRef master = masters->get(train_id).as_object();
        if (!master)
            continue;
        if (filter_train_type_id && text(master, keys::train_type_id) != *filter_train_type_id)
            continue;
        // Noted before its stops are looked at, so a train that yields no line yet still counts
        // when an edit gives it times.
        _drawn.insert(drawn_key(shown_route_id, direction, train_id));
        out.push_back(master);
    }
    return out;
}

// Applies the tests of _drawn_masters to a single train against the project as it is now. The two
// must agree, or edits would leave the picture stale. The project must be set.
bool DiagramScene::_would_draw(const QString& route_id_, const QString& direction, const QString& train_id) const {
    const ObjectRef route = project->route(route_id_);
    if (!route)
        return false;
    if (selected_target == kRoute) {
        if (route_id_ != route_id)
            return false;
    } else {
        bool on_line = false;
        for (const Value& element : tovrax::items(route, keys::line_segments)) {
            const ObjectRef segment = element.as_object();
            on_line = on_line || (segment && text(segment, keys::line_id) == selected_target);
        }
        // A line's picture goes through routes_order, so a route absent from it is not drawn even
        // if it uses the line.
        if (!on_line || !project->routes_order->contains(Value(route_id_)))
            return false;
    }
    const ObjectRef table = object_or_null(object_or_null(route, keys::trains_by_diagram), diagram_id);
    const ObjectRef d_train = object_or_null(object_or_null(table, direction_key(direction)), train_id);
    if (!d_train || is_placeholder(d_train))
        return false;
    const ObjectRef master = object_or_null(object_or_null(route, direction_key(direction)), train_id);
    if (!master)
        return false;
    return !filter_train_type_id || text(master, keys::train_type_id) == *filter_train_type_id;
}

// Tells whether a step calls for a redraw. It asks both what was drawn last, which finds trains
// the step has removed or filtered out, and what would be drawn now, which finds those it has
// added.
bool DiagramScene::step_touches_drawn_trains(const EventStep& step) const {
    if (!_trains_layer || !project)
        return false;
    auto touches = [this](const BaseEvent& event, const QString& train_id) {
        // The direction as the tables read it: anything but "inbound" is outbound.
        const QString direction = event.direction == kInbound ? kInbound : kOutbound;
        return _drawn.contains(drawn_key(event.route_id, direction, train_id)) ||
               _would_draw(event.route_id, direction, train_id);
    };
    for (const std::unique_ptr<EditEvent>& event : step) {
        if (!event || event->family() == EventFamily::TemporaryStabling)
            continue;
        // An event that belongs to no single train is taken to touch the picture, since its reach
        // cannot be told from a train id.
        const BaseEvent* train_event = event->as_train_event();
        if (!train_event)
            return true;
        if (touches(*train_event, train_event->train_id))
            return true;
        // A move in the grid may turn blank columns into trains.
        if (const auto* reorder = event_as<ReorderTrainsEvent>(*event))
            for (const QString& id : reorder->converted_train_ids)
                if (touches(*train_event, id))
                    return true;
    }
    return false;
}

// Heights are looked up by segment and station entry together, because one entry may occur in two
// segments at different heights.
void DiagramScene::_draw_route_trains(const ObjectRef& route, const std::vector<DiagramStationPosition>& positions) {
    QHash<PositionKey, double> y_of;
    y_of.reserve(static_cast<qsizetype>(positions.size()));
    for (const DiagramStationPosition& p : positions) {
        const PositionKey key(p.segment_id.value_or(QString()), p.station_entry_id);
        if (!y_of.contains(key))
            y_of.insert(key, p.y);
    }
    QHash<QString, qsizetype> place;  // segment id -> first place in the route
    const Array& segments = tovrax::items(route, keys::line_segments);
    for (qsizetype i = 0; i < static_cast<qsizetype>(segments.size()); ++i) {
        const QString id = text(segments[static_cast<std::size_t>(i)].as_object(), keys::segment_id);
        if (!place.contains(id))
            place.insert(id, i);
    }

    for (const QString& direction : {kOutbound, kInbound}) {
        for (const ObjectRef& master : _drawn_masters(route, route_id, direction)) {
            PieceBuilder builder;
            // The segment of the last stop placed. It is empty after a break, and the next stop
            // then starts a new piece without the neighbour test.
            std::optional<QString> previous;
            for (const Value& element : tovrax::items(master, keys::stops)) {
                const ObjectRef stop = element.as_object();
                if (!stop || is_untimed(stop))
                    continue;
                const QString segment_id = text(stop, keys::segment_id);
                if (!_time_to_seconds(stop->get(keys::arrival_time)) &&
                    !_time_to_seconds(stop->get(keys::departure_time))) {
                    builder.close();
                    previous.reset();
                    continue;
                }
                // A line carries on into an adjoining segment and breaks over a gap: from place 1
                // to 0 or 2 it goes on, from 1 to 3 it is cut. Places count in the route's own
                // list, including segments that got no positions.
                if (previous && segment_id != *previous) {
                    const auto a = place.constFind(*previous);
                    const auto b = place.constFind(segment_id);
                    // Inbound trains walk the segments backwards: a neighbour either way.
                    if (a == place.constEnd() || b == place.constEnd() || std::abs(*a - *b) != 1)
                        builder.close();
                }
                const auto y = y_of.constFind(PositionKey(segment_id, text(stop, keys::station_entry_id)));
                // The stop lies on a segment or entry that _route_positions left out, so there is
                // no height to draw it at.
                if (y == y_of.constEnd()) {
                    builder.close();
                    previous.reset();
                    continue;
                }
                // The result can be ignored: a stop without a readable time has already been dealt
                // with above.
                add_stop_points(builder, stop, *y, scale_x);
                previous = segment_id;
            }
            builder.close();
            _draw_train(master, builder.pieces);
        }
    }
}

// Draws the trains of the routes in routes_order that use the shown line. Heights go by station
// entry alone, and the same entry reached through different routes has the same y.
void DiagramScene::_draw_line_trains(const ObjectRef& line, const std::vector<DiagramStationPosition>& positions) {
    QHash<QString, double> y_of;
    for (const DiagramStationPosition& p : positions)
        if (!y_of.contains(p.station_entry_id))
            y_of.insert(p.station_entry_id, p.y);
    Q_UNUSED(line);
    for (const QString& id : project->routes_order->to_string_list()) {
        const ObjectRef route = project->route(id);
        if (!route)
            continue;
        // The segments of this route that lie on the shown line. Stops are matched by segment id,
        // as a stop does not name its line here.
        QSet<QString> on_line;
        for (const Value& element : tovrax::items(route, keys::line_segments)) {
            const ObjectRef segment = element.as_object();
            if (segment && text(segment, keys::line_id) == selected_target)
                on_line.insert(text(segment, keys::segment_id));
        }
        if (on_line.isEmpty())
            continue;
        for (const QString& direction : {kOutbound, kInbound}) {
            for (const ObjectRef& master : _drawn_masters(route, id, direction)) {
                PieceBuilder builder;
                for (const Value& element : tovrax::items(master, keys::stops)) {
                    const ObjectRef stop = element.as_object();
                    // Tested before the segment, so an untimed stop does not cut the line even
                    // when it belongs to another line's segment.
                    if (stop && is_untimed(stop))
                        continue;
                    // A timed stop elsewhere means the train has left this line. Cutting here
                    // keeps a later return from being joined straight across the absence.
                    if (!stop || !on_line.contains(text(stop, keys::segment_id))) {
                        builder.close();
                        continue;
                    }
                    const auto y = y_of.constFind(text(stop, keys::station_entry_id));
                    if (y == y_of.constEnd()) {
                        builder.close();
                        continue;
                    }
                    if (!add_stop_points(builder, stop, *y, scale_x))
                        builder.close();
                }
                builder.close();
                _draw_train(master, builder.pieces);
            }
        }
    }
}

// A train may have several pieces but gets one number, at its first. Without a piece there is
// nothing to label.
void DiagramScene::_draw_train(const ObjectRef& master, const std::vector<QPolygonF>& pieces) {
    if (pieces.empty())
        return;
    const TrainStyle& style = _train_style(master);
    for (const QPolygonF& piece : pieces) {
        auto* item = new DiagramTrainPathItem(piece, style.pen);
        // Grid lines keep the default height of 0, trains lie above them at 2 and the number
        // labels at 3.
        item->setZValue(2);
        addItem(item);
    }
    const QString number = text(master, keys::train_number);
    if (!number.isEmpty())
        _render_train_number_label(number, pieces, style.text_color);
}

// Relies on PieceBuilder having dropped pieces of fewer than two points, since the first two are
// read unchecked.
void DiagramScene::_render_train_number_label(const QString& number, const std::vector<QPolygonF>& pieces,
                                              const QColor& color) {
    const QPolygonF& first = pieces.front();
    const QPointF p0 = first.at(0);
    QPointF p1 = first.at(1);
    // Looks for the first point at another height, so that a stay at the first station does not
    // lay the label flat. For (100, 50), (104, 50), (130, 90) it takes the third; if all lie at
    // one height, the second point stands.
    for (qsizetype i = 1; i < first.size(); ++i) {
        if (first.at(i).y() != p0.y()) {
            p1 = first.at(i);
            break;
        }
    }
    const double dx = p1.x() - p0.x();
    const double dy = p1.y() - p0.y();
    // Two points on one spot give no direction, and the division by the length below would be by
    // zero.
    if (dx == 0 && dy == 0)
        return;
    const double length = std::hypot(dx, dy);
    const QPointF u(dx / length, dy / length);
    QPointF pos;
    if (dy >= 0) {
        // The normal on the upper right of a descending line. From (100, 50) to (130, 90), u is
        // (0.6, 0.8) and n is (0.8, -0.6), so the label starts at (100 + 2.4 + 3.2 + 15, 50 + 3.2
        // - 2.4) = (120.6, 50.8).
        const QPointF n(u.y(), -u.x());
        pos = p0 + 4 * u + 4 * n + QPointF(15, 0);
    } else {
        // For a rising line the normal points to the lower right: u = (0.6, -0.8) gives n = (0.8,
        // 0.6). The two offsets add up to (5.6, -0.8), and the label then moves 25 to the left.
        const QPointF n(-u.y(), u.x());
        pos = p0 + 4 * u + 4 * n - QPointF(25, 0);
    }
    auto* label = new DiagramTextItem(number);
    label->setFont(_number_font);
    label->setBrush(color);
    label->setPos(pos);
    // Turns the text about its own origin to run along the train. With y pointing down, a positive
    // angle tilts it downwards, as a descending train needs.
    label->setRotation(std::atan2(dy, dx) * 180.0 / M_PI);
    label->setZValue(3);
    addItem(label);
}

// ---- DiagramHeaderScene -------------------------------------------------------------------

DiagramHeaderScene::DiagramHeaderScene(QObject* parent, double scale_x_) : QGraphicsScene(parent), scale_x(scale_x_) {
    setBackgroundBrush(kBackground);
    update_header();
}

// Rebuilds the labels at once, unlike DiagramScene::set_scales, which waits for the next update.
void DiagramHeaderScene::set_scale_x(double new_x) {
    if (new_x == scale_x)
        return;
    scale_x = new_x;
    update_header();
}

void DiagramHeaderScene::update_header() {
    clear();
    setSceneRect(0, 0, DiagramScene::TIME_AXIS_MINUTES * scale_x + 20, HEADER_HEIGHT);
    const QFont font = pixel_font(14);
    // Labels run from 0 to 35; the closing line at 36 has none.
    for (int hour = 0; hour < 36; ++hour) {
        auto* label = new DiagramTextItem(QString::number(hour));
        label->setFont(font);
        label->setBrush(kLabel);
        // The label's left edge stands on its hour: hour 6 at a scale of 2 is at 6 * 60 * 2 = 720.
        label->setPos(hour * 60 * scale_x, (HEADER_HEIGHT - label->boundingRect().height()) / 2.0);
        addItem(label);
    }
}

// ---- DiagramStationScene -----------------------------------------------------------------

DiagramStationScene::DiagramStationScene(QObject* parent) : QGraphicsScene(parent) {
    setBackgroundBrush(kBackground);
    setSceneRect(0, 0, STATION_WIDTH, 100);
}

// Takes the result of update_diagram; a missing or empty list leaves the column blank. The project
// serves only to find major stations, and without one all names are in normal weight.
void DiagramStationScene::update_stations(TovraxProject* project,
                                          const std::optional<std::vector<DiagramStationPosition>>& stations) {
    clear();
    if (!stations || stations->empty()) {
        setSceneRect(0, 0, STATION_WIDTH, 100);
        return;
    }
    const std::vector<DiagramStationPosition>& list = *stations;
    setSceneRect(0, 0, STATION_WIDTH, std::max(list.back().y + 60.0, 200.0));
    const QFont normal = pixel_font(12);
    const QFont bold = pixel_font(12, true);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const DiagramStationPosition& p = list[i];
        double shift = 0.0;
        // Only positions from a route carry a segment id. On a line each entry gets its name at
        // its own height.
        if (p.segment_id) {
            const DiagramStationPosition* before = i > 0 ? &list[i - 1] : nullptr;
            const DiagramStationPosition* after = i + 1 < list.size() ? &list[i + 1] : nullptr;
            // Where two segments meet at the same station it appears twice in a row, and the
            // second name is left out.
            if (before && before->station_id == p.station_id)
                continue;
            // When the next segment starts at a different station, both names fall on the same y.
            // At y = 200 the earlier one moves up to 190 and the later one down to 210; a lone
            // entry between two such changes stays in place.
            if (before && before->segment_id != p.segment_id)
                shift += 10.0;
            if (after && after->segment_id != p.segment_id && after->station_id != p.station_id)
                shift -= 10.0;
        }
        auto* label = new DiagramTextItem(p.station_name);
        label->setFont(project && is_major(*project, p.station_id) ? bold : normal);
        label->setBrush(kLabel);
        const QRectF bounds = label->boundingRect();
        // Right-aligned, 5 short of the column's edge, and centred on the station's line.
        label->setPos(STATION_WIDTH - 5 - bounds.width(), p.y + shift - bounds.height() / 2.0);
        addItem(label);
    }
}

}  // namespace tovrax
