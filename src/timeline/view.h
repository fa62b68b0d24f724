#pragma once
// The two views of the vehicle-operation chart: the chart itself (rubber band, Shift with
// the wheel, Delete) and the hour header above it.

#include <QGraphicsView>
#include <QPoint>
#include <QRect>
#include <QString>

#include <optional>

namespace tovrax {

class TimelineHeaderScene;
class TimelineScene;
class TovraxProject;

class TimelineView : public QGraphicsView {
    Q_OBJECT

public:
    explicit TimelineView(QWidget* parent = nullptr);

    void update_timeline(TovraxProject* project, const QString& diagram_id, const QString& operation_group_id);
    // The band of a press and a release point, both corners included.
    static QRect band_rect(const QPoint& a, const QPoint& b);

    TimelineScene* scene;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool _rubber_band = false;
    std::optional<QPoint> _band_origin;
};

class TimelineHeaderView : public QGraphicsView {
    Q_OBJECT

public:
    explicit TimelineHeaderView(QWidget* parent = nullptr);
    void update_header(int right_margin = 0);

    TimelineHeaderScene* scene;
};

}  // namespace tovrax
