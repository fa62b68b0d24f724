#include "diagram/view.h"

#include <QScrollBar>
#include <QWheelEvent>

namespace tovrax {

namespace {

// The graph holds thousands of items that never move: the view neither saves the painter
// state per item nor widens exposed areas for antialiasing.
void set_up(QGraphicsView* view, Qt::ScrollBarPolicy policy) {
    view->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    view->setHorizontalScrollBarPolicy(policy);
    view->setVerticalScrollBarPolicy(policy);
    view->setRenderHint(QPainter::Antialiasing);
    view->setOptimizationFlags(QGraphicsView::DontSavePainterState | QGraphicsView::DontAdjustForAntialiasing);
}

}  // namespace

DiagramView::DiagramView(QWidget* parent) : QGraphicsView(parent), _scene(new DiagramScene(this)) {
    setScene(_scene);
    set_up(this, Qt::ScrollBarAsNeeded);
}

std::optional<std::vector<DiagramStationPosition>> DiagramView::update_diagram(
    TovraxProject* project, const QString& selected_target, const QString& route_id, const QString& diagram_id,
    const std::optional<QString>& filter_train_type_id) {
    return _scene->update_diagram(project, selected_target, route_id, diagram_id, filter_train_type_id);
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
