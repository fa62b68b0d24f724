#include "timeline/view.h"

#include "timeline/scene.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>

namespace tovrax {

namespace {

bool is_bar(const QGraphicsItem* item) {
    return item && (item->type() == TrainTimelineItem::Type || item->type() == TemporaryStablingItem::Type);
}

}  // namespace

TimelineView::TimelineView(QWidget* parent) : QGraphicsView(parent) {
    scene = new TimelineScene(this);
    setScene(scene);
    setRenderHint(QPainter::Antialiasing);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setDragMode(QGraphicsView::RubberBandDrag);
}

void TimelineView::update_timeline(TovraxProject* project, const QString& diagram_id,
                                   const QString& operation_group_id) {
    scene->update_timeline(project, diagram_id, operation_group_id);
}

QRect TimelineView::band_rect(const QPoint& a, const QPoint& b) {
    // QRect::normalized() loses a pixel on each axis of a band drawn backwards.
    return QRect(QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                 QPoint(std::max(a.x(), b.x()), std::max(a.y(), b.y())));
}

void TimelineView::mousePressEvent(QMouseEvent* event) {
    // Another button while bars are dragged: the menu it opens takes the left release.
    if (event->button() != Qt::LeftButton)
        scene->cancel_drag();
    // A press on a bar's label, or on a marker over a bar, belongs to the bar.
    const QPoint pos = event->position().toPoint();
    const QList<QGraphicsItem*> under = items(pos);
    const bool on_bar = std::any_of(under.begin(), under.end(), is_bar);
    if (!on_bar) {
        if (!(event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier)))
            scene->clear_timeline_selection();
        _rubber_band = true;
        _band_origin = pos;
        setDragMode(QGraphicsView::RubberBandDrag);
    } else {
        _rubber_band = false;
        _band_origin.reset();
        // Qt keeps a band whose release went elsewhere (a menu opened from a press off the
        // bars) and would draw it through a bar drag, a wheel turn included: a bar press
        // drops it, and no band exists until the release.
        setDragMode(QGraphicsView::NoDrag);
    }
    QGraphicsView::mousePressEvent(event);
}

void TimelineView::mouseReleaseEvent(QMouseEvent* event) {
    setDragMode(QGraphicsView::RubberBandDrag);
    QGraphicsView::mouseReleaseEvent(event);
    if (!_rubber_band || !_band_origin)
        return;
    const QPoint origin = *_band_origin;
    _rubber_band = false;
    _band_origin.reset();
    const QRect band = band_rect(origin, event->position().toPoint());
    if (band.width() <= 3 || band.height() <= 3)
        return;
    const QRectF area = mapToScene(band).boundingRect();
    scene->handle_rubber_band_selection(scene->items(area));
}

void TimelineView::wheelEvent(QWheelEvent* event) {
    if (event->modifiers() == Qt::ShiftModifier) {
        QScrollBar* bar = horizontalScrollBar();
        bar->setValue(bar->value() - event->angleDelta().y());
        event->accept();
        return;
    }
    QGraphicsView::wheelEvent(event);
}

void TimelineView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Delete) {
        scene->delete_selected_items();
        event->accept();
        return;
    }
    QGraphicsView::keyPressEvent(event);
}

TimelineHeaderView::TimelineHeaderView(QWidget* parent) : QGraphicsView(parent) {
    scene = new TimelineHeaderScene(this);
    setScene(scene);
    setRenderHint(QPainter::Antialiasing);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void TimelineHeaderView::update_header(int right_margin) { scene->update_header(right_margin); }

}  // namespace tovrax
