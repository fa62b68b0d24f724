#pragma once
// The views of the train graph: the graph, its hour header and its station axis. The
// train-graph page couples their scroll bars; the views couple nothing themselves.

#include "diagram/scene.h"

#include <QGraphicsView>

namespace tovrax {

class DiagramView : public QGraphicsView {
    Q_OBJECT

public:
    explicit DiagramView(QWidget* parent = nullptr);

    DiagramScene* scene() const { return _scene; }

    std::optional<std::vector<DiagramStationPosition>> update_diagram(
        TovraxProject* project, const QString& selected_target, const QString& route_id, const QString& diagram_id,
        const std::optional<QString>& filter_train_type_id = std::nullopt);

protected:
    void wheelEvent(QWheelEvent* event) override;

private:
    DiagramScene* _scene;
};

class DiagramHeaderView : public QGraphicsView {
    Q_OBJECT

public:
    explicit DiagramHeaderView(QWidget* parent = nullptr);

    DiagramHeaderScene* scene() const { return _scene; }
    void update_header();

private:
    DiagramHeaderScene* _scene;
};

class DiagramStationView : public QGraphicsView {
    Q_OBJECT

public:
    explicit DiagramStationView(QWidget* parent = nullptr);

    DiagramStationScene* scene() const { return _scene; }
    void update_stations(TovraxProject* project, const std::optional<std::vector<DiagramStationPosition>>& stations);

private:
    DiagramStationScene* _scene;
};

}  // namespace tovrax
