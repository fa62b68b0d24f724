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
