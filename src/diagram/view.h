#pragma once
// The views of the train graph: the graph, its hour header and its station axis. The
// train-graph page couples their scroll bars; the views couple nothing themselves.

#include "diagram/scene.h"

#include <QGraphicsView>
#include <QImage>
#include <QRegion>
#include <QSize>
#include <QTransform>

#include <cstdint>
#include <vector>

namespace tovrax {

// What one build of the graph page drew from. A refresh that would build from the same
// keeps the scene: the records are those of the revision, the rest are the page's choices.
struct DiagramBuild {
    const TovraxProject* project = nullptr;
    std::uint64_t revision = 0;
    QString target;
    QString route_id;
    QString diagram_id;
    std::optional<QString> filter_train_type_id;
    double scale_x = 0.0;
    double scale_y = 0.0;

    bool operator==(const DiagramBuild&) const = default;
};

class DiagramView : public QGraphicsView {
    Q_OBJECT

public:
    explicit DiagramView(QWidget* parent = nullptr);

    DiagramScene* scene() const { return _scene; }

    std::optional<std::vector<DiagramStationPosition>> update_diagram(
        TovraxProject* project, const QString& selected_target, const QString& route_id, const QString& diagram_id,
        const std::optional<QString>& filter_train_type_id = std::nullopt);

    // Whether the scene is what a build from `build` would draw now. The message about
    // missing running times is centred in the viewport: it stays only at the same size.
    bool is_current(const DiagramBuild& build) const;
    // Called by the page after its build, telling whether the message was drawn.
    void remember_build(const DiagramBuild& build, bool message_drawn);
    // After an undo or redo that moved the revision from `before` to `after`: when the
    // scene was current before and the step touched no train it draws, it still is.
    void carry_over_step(std::uint64_t before, std::uint64_t after, const EventStep& step);
    void forget_build() { _last_build.reset(); }

    // Drops the painted picture kept for the next paints.
    void drop_painted_picture();

protected:
    void wheelEvent(QWheelEvent* event) override;
    // Paints from a picture of the viewport that is kept between paints: a pan scrolls it
    // and paints only the strip it exposes, a paint with nothing changed copies it. What it
    // lacks is painted into it as the graphics view paints, its train lines tile by tile.
    void paintEvent(QPaintEvent* event) override;

private:
    // Brings the picture to the viewport's size and scroll position; drops it when the
    // view's transform or its painting settings changed.
    void _align_picture();
    void _paint_picture(const QRegion& region);
    void _build_index();
    // The scene's items whose scene bounds meet `rect`, in stacking order.
    QList<QGraphicsItem*> _items_in(const QRectF& rect);

    DiagramScene* _scene;
    QImage _picture;
    QList<QGraphicsItem*> _index_order;
    std::vector<QRectF> _index_bounds;
    std::vector<std::vector<int>> _index_columns;
    double _index_left = 0.0;
    bool _index_valid = false;
    QPoint _origin;    // where the viewport's top left lies in _picture
    QRegion _painted;  // viewport pixels of _picture that hold the current picture
    QTransform _picture_transform;
    QPainter::RenderHints _picture_hints;

    std::optional<DiagramBuild> _last_build;
    std::optional<QSize> _message_size;  // the viewport's size when the message was drawn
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
