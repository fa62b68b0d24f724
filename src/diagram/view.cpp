#include "diagram/view.h"

#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionGraphicsItem>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tovrax {

namespace {

constexpr double kIndexColumnWidth = 128.0;

// The graph holds thousands of items that never move: the view neither saves the painter
// state per item nor widens exposed areas for antialiasing.
void set_up(QGraphicsView* view, Qt::ScrollBarPolicy policy) {
    view->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    view->setHorizontalScrollBarPolicy(policy);
    view->setVerticalScrollBarPolicy(policy);
    view->setRenderHint(QPainter::Antialiasing);
    view->setOptimizationFlags(QGraphicsView::DontSavePainterState | QGraphicsView::DontAdjustForAntialiasing);
}

// Moves the pixels inside `area` of the image by `delta`; what moves in from outside the
// area is left as it was.
void shift_pixels(QImage& image, const QRect& area, const QPoint& delta) {
    const int dx = delta.x();
    const int dy = delta.y();
    if (std::abs(dx) >= area.width() || std::abs(dy) >= area.height())
        return;
    const int depth = image.depth() / 8;
    const qsizetype line = image.bytesPerLine();
    uchar* const bits = image.bits();
    const std::size_t bytes = static_cast<std::size_t>(area.width() - std::abs(dx)) * static_cast<std::size_t>(depth);
    const int to_x = (area.left() + std::max(dx, 0)) * depth;
    const int from_x = (area.left() + std::max(-dx, 0)) * depth;
    auto move_row = [&](int y) { std::memmove(bits + y * line + to_x, bits + (y - dy) * line + from_x, bytes); };
    if (dy > 0) {
        for (int y = area.bottom(); y >= area.top() + dy; --y)
            move_row(y);
    } else {
        for (int y = area.top(); y <= area.bottom() + dy; ++y)
            move_row(y);
    }
}

}  // namespace

DiagramView::DiagramView(QWidget* parent) : QGraphicsView(parent), _scene(new DiagramScene(this)) {
    setScene(_scene);
    set_up(this, Qt::ScrollBarAsNeeded);
    // The graph's items change only when it is drawn anew; the other signals catch any
    // other change of the scene.
    connect(_scene, &DiagramScene::content_replaced, this, &DiagramView::drop_painted_picture);
    connect(_scene, &QGraphicsScene::sceneRectChanged, this, &DiagramView::drop_painted_picture);
    connect(_scene, &QGraphicsScene::changed, this, &DiagramView::drop_painted_picture);
}

void DiagramView::drop_painted_picture() {
    _painted = QRegion();
    _index_valid = false;
}

void DiagramView::_build_index() {
    // A tree index of the scene would be rebuilt after every draw at the cost of a full
    // paint, and without one every lookup runs through all items. The graph's items never
    // move: columns of the scene list them once, in stacking order (taken from a lookup by
    // rectangle, as the graphics view's own; the scene's list of all items is not sorted so).
    _index_order = _scene->items(_scene->itemsBoundingRect().adjusted(-1, -1, 1, 1), Qt::IntersectsItemBoundingRect,
                                 Qt::AscendingOrder);
    _index_bounds.clear();
    _index_bounds.reserve(static_cast<std::size_t>(_index_order.size()));
    const QRectF scene_rect = _scene->sceneRect();
    _index_left = scene_rect.left();
    const int columns = std::clamp(static_cast<int>(scene_rect.width() / kIndexColumnWidth) + 1, 1, 4096);
    _index_columns.assign(static_cast<std::size_t>(columns), {});
    auto column_of = [&](double x) {
        return std::clamp(static_cast<int>(std::floor((x - _index_left) / kIndexColumnWidth)), 0, columns - 1);
    };
    for (qsizetype i = 0; i < _index_order.size(); ++i) {
        const QRectF bounds = _index_order[i]->sceneBoundingRect();
        _index_bounds.push_back(bounds);
        for (int c = column_of(bounds.left()); c <= column_of(bounds.right()); ++c)
            _index_columns[static_cast<std::size_t>(c)].push_back(static_cast<int>(i));
    }
    _index_valid = true;
}

QList<QGraphicsItem*> DiagramView::_items_in(const QRectF& rect) {
    if (!_index_valid || _index_order.size() != static_cast<qsizetype>(_scene->items().size()))
        _build_index();
    const int columns = static_cast<int>(_index_columns.size());
    auto column_of = [&](double x) {
        return std::clamp(static_cast<int>(std::floor((x - _index_left) / kIndexColumnWidth)), 0, columns - 1);
    };
    std::vector<int> found;
    for (int c = column_of(rect.left()); c <= column_of(rect.right()); ++c)
        for (int i : _index_columns[static_cast<std::size_t>(c)])
            if (_index_bounds[static_cast<std::size_t>(i)].intersects(rect))
                found.push_back(i);
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    QList<QGraphicsItem*> out;
    out.reserve(static_cast<qsizetype>(found.size()));
    for (int i : found)
        out.push_back(_index_order[i]);
    return out;
}

void DiagramView::_align_picture() {
    const qreal ratio = viewport()->devicePixelRatioF();
    // The picture is the device the window paints on, the viewport where it lies in the
    // window: a dotted line's dots and a one-pixel line's steps depend on where they fall
    // in the device. Hidden, the view is painted only into images of the viewport.
    const bool shown = viewport()->isVisible();
    const QPoint origin = shown ? viewport()->mapTo(viewport()->window(), QPoint(0, 0)) : QPoint();
    const QSize size = (shown ? viewport()->window()->size() : viewport()->size()) * ratio;
    const QTransform transform = viewportTransform();
    if (_picture.size() != size || _picture.devicePixelRatioF() != ratio || origin != _origin) {
        _picture = QImage(size, QImage::Format_ARGB32_Premultiplied);
        _picture.setDevicePixelRatio(ratio);
        _origin = origin;
        _painted = QRegion();
    }
    const bool same_scale = transform.m11() == _picture_transform.m11() && transform.m12() == _picture_transform.m12() &&
                            transform.m21() == _picture_transform.m21() && transform.m22() == _picture_transform.m22() &&
                            transform.m13() == 0 && transform.m23() == 0 && _picture_transform.m13() == 0 &&
                            _picture_transform.m23() == 0;
    const QPointF moved(transform.dx() - _picture_transform.dx(), transform.dy() - _picture_transform.dy());
    const QPoint pixels = moved.toPoint();
    if (!same_scale || QPointF(pixels) != moved || renderHints() != _picture_hints)
        _painted = QRegion();
    if (!_painted.isEmpty() && !pixels.isNull()) {
        // Scrolled by whole pixels: what stays in view is kept (at a device pixel ratio
        // other than 1 it is painted anew).
        if (ratio == 1.0) {
            shift_pixels(_picture, QRect(_origin, viewport()->size()), pixels);
            _painted = _painted.translated(pixels).intersected(QRect(QPoint(0, 0), viewport()->size()));
        } else {
            _painted = QRegion();
        }
    }
    _picture_transform = transform;
    _picture_hints = renderHints();
}

void DiagramView::_paint_picture(const QRegion& region) {
    // As the graphics view paints its viewport (with its painter state left to the items
    // and exposed areas not widened), into the picture, with the train lines queued.
    QPainter painter(&_picture);
    const QRegion device_region = region.translated(_origin);
    painter.setClipRegion(device_region);
    painter.setRenderHints(renderHints());
    for (const QRect& rect : device_region)
        painter.fillRect(rect, viewport()->palette().brush(viewport()->backgroundRole()));
    const QRectF exposed_scene = mapToScene(region.boundingRect()).boundingRect();
    const bool transformed = isTransformed();
    const QTransform view_transform = viewportTransform();
    const QTransform to_device = QTransform::fromTranslate(_origin.x(), _origin.y());
    painter.setWorldTransform(transformed ? view_transform * to_device : to_device);
    drawBackground(&painter, exposed_scene);

    // The batch strokes into the picture's own pixels, more than one a point on a screen
    // with a device pixel ratio above 1.
    const qreal ratio = _picture.devicePixelRatioF();
    DiagramPaintBatch batch(&_picture, QTransform::fromScale(ratio, ratio).map(device_region));
    _scene->paint_batch = &batch;
    QRectF search = region.boundingRect().adjusted(-1, -1, 1, 1);
    if (transformed)
        search = view_transform.inverted().mapRect(search);
    const QList<QGraphicsItem*> found = _items_in(search);
    QStyleOptionGraphicsItem option;
    for (QGraphicsItem* item : found) {
        if (!item->isVisible() || item->parentItem())  // the graph's items have no children
            continue;
        const QTransform transform = transformed ? item->sceneTransform() * view_transform : item->sceneTransform();
        const QRectF bounds = item->boundingRect();
        const QRect view_bounds = transform.mapRect(bounds).toAlignedRect().adjusted(-1, -1, 1, 1);
        if (!region.intersects(view_bounds))
            continue;
        option.state = item->isEnabled() ? QStyle::State_Enabled : QStyle::State_None;
        option.rect = bounds.toRect();
        option.exposedRect = transform.inverted().mapRect(QRectF(region.boundingRect())).intersected(bounds);
        painter.setWorldTransform(transform * to_device);
        painter.setOpacity(1.0);
        // Train lines queue their strokes; whatever lies above them waits for those.
        if (!dynamic_cast<DiagramTrainPathItem*>(item))
            batch.flush();
        item->paint(&painter, &option, viewport());
    }
    batch.flush();
    _scene->paint_batch = nullptr;
    painter.setWorldTransform(transformed ? view_transform * to_device : to_device);
    drawForeground(&painter, exposed_scene);
}

void DiagramView::paintEvent(QPaintEvent* event) {
    _align_picture();
    // A region that is not wholly in the picture is painted whole, as the plain view would
    // paint it: where a clip cuts a dotted line sets its dots.
    if (!event->region().subtracted(_painted).isEmpty()) {
        _paint_picture(event->region());
        _painted += event->region();
    }
    QPainter painter(viewport());
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    const qreal ratio = _picture.devicePixelRatioF();
    for (const QRect& rect : event->region())
        painter.drawImage(rect.topLeft(), _picture, QRectF((rect.topLeft() + _origin) * ratio, rect.size() * ratio));
}

std::optional<std::vector<DiagramStationPosition>> DiagramView::update_diagram(
    TovraxProject* project, const QString& selected_target, const QString& route_id, const QString& diagram_id,
    const std::optional<QString>& filter_train_type_id) {
    return _scene->update_diagram(project, selected_target, route_id, diagram_id, filter_train_type_id);
}

bool DiagramView::is_current(const DiagramBuild& build) const {
    if (!_last_build || !(*_last_build == build))
        return false;
    return !_message_size || *_message_size == viewport()->size();
}

void DiagramView::remember_build(const DiagramBuild& build, bool message_drawn) {
    _last_build = build;
    _message_size = message_drawn ? std::optional<QSize>(viewport()->size()) : std::nullopt;
}

void DiagramView::carry_over_step(std::uint64_t before, std::uint64_t after, const EventStep& step) {
    if (_last_build && _last_build->revision == before && !_scene->step_touches_drawn_trains(step))
        _last_build->revision = after;
}

void DiagramView::wheelEvent(QWheelEvent* event) {
    if (event->modifiers() == Qt::ShiftModifier) {
        // Some platforms hand a Shift-held wheel over as a horizontal turn.
        const QPoint delta = event->angleDelta();
        const int step = delta.y() != 0 ? delta.y() : delta.x();
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - step);
        event->accept();
        return;
    }
    QGraphicsView::wheelEvent(event);
}

DiagramHeaderView::DiagramHeaderView(QWidget* parent) : QGraphicsView(parent), _scene(new DiagramHeaderScene(this)) {
    setScene(_scene);
    set_up(this, Qt::ScrollBarAlwaysOff);
    setFixedHeight(DiagramHeaderScene::HEADER_HEIGHT);
}

void DiagramHeaderView::update_header() { _scene->update_header(); }

DiagramStationView::DiagramStationView(QWidget* parent) : QGraphicsView(parent), _scene(new DiagramStationScene(this)) {
    setScene(_scene);
    set_up(this, Qt::ScrollBarAlwaysOff);
    setFixedWidth(DiagramStationScene::STATION_WIDTH);
}

void DiagramStationView::update_stations(TovraxProject* project,
                                         const std::optional<std::vector<DiagramStationPosition>>& stations) {
    _scene->update_stations(project, stations);
}

}  // namespace tovrax
