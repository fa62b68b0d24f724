#pragma once
// The train graph: time across (36 hours from 00:00), stations down at distances of their
// standard running times. Three scenes share the coordinates: the graph itself, the hour
// labels above it and the station names beside it. The scenes only read the records.

#include "core/events.h"
#include "core/project.h"

#include <QFont>
#include <QGraphicsPathItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QRegion>
#include <QPolygonF>
#include <QPen>
#include <QSet>
#include <QString>
#include <QTextLayout>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tovrax {

class DiagramPaintBatch;

// One entry of the station axis, top to bottom. In route mode a station where two
// segments meet is listed twice in a row with one y.
struct DiagramStationPosition {
    QString station_entry_id;
    QString station_id;
    QString station_name;
    double y = 0.0;
    std::optional<QString> segment_id;  // route mode only
    double rel_time = 0.0;              // route mode: seconds from the route's first station
    double abs_time = 0.0;              // line mode: the entry's absolute_standard_running_time
};

class DiagramScene : public QGraphicsScene {
    Q_OBJECT

public:
    static constexpr double TOP_OFFSET = 40.0;
    static constexpr int TIME_AXIS_MINUTES = 2160;

    explicit DiagramScene(QObject* parent = nullptr, double scale_x = 6.0, double scale_y = 1.0 / 3.0);

    // Stored for the next update_diagram; draws nothing.
    void set_scales(double scale_x, double scale_y);
    // Clears the scene and draws it anew. Nothing: no project, or the message about
    // missing running times was drawn. Empty: nothing to lay out. The positions otherwise.
    std::optional<std::vector<DiagramStationPosition>> update_diagram(
        TovraxProject* project, const QString& selected_target, const QString& route_id, const QString& diagram_id,
        const std::optional<QString>& filter_train_type_id = std::nullopt);

    // A time text in seconds: at least two colon-separated whole numbers (hours, minutes,
    // seconds when there is a third part). Nothing for an empty or unreadable text and for
    // hours above MAX_TIME_HOUR.
    static std::optional<std::int64_t> _time_to_seconds(const Value& time);
    QPen _create_train_pen(const ObjectRef& master) const;

    // Whether replaying the step may change the picture of the last update_diagram (run
    // after the replay, on the project as it now is): it names a train that was drawn or
    // would be drawn now. Temporary stablings are never drawn.
    bool step_touches_drawn_trains(const EventStep& step) const;

    // While set, train lines queue their strokes here instead of painting (the view's
    // cached paint strokes them tile by tile).
    DiagramPaintBatch* paint_batch = nullptr;

    TovraxProject* project = nullptr;
    QString selected_target = QStringLiteral("route");
    QString route_id;
    QString diagram_id;
    std::optional<QString> filter_train_type_id;
    double scale_x;
    double scale_y;

signals:
    // Emitted by update_diagram as soon as the old items are gone, before it draws anew.
    void content_replaced();

private:
    struct TrainStyle {
        QPen pen;
        QColor text_color;
    };

    bool _route_positions(const ObjectRef& route, std::vector<DiagramStationPosition>& out) const;
    bool _line_positions(const ObjectRef& line, std::vector<DiagramStationPosition>& out) const;
    void _draw_missing_time_message();
    void _draw_grid(const std::vector<DiagramStationPosition>& positions, double width, double height);
    void _draw_route_trains(const ObjectRef& route, const std::vector<DiagramStationPosition>& positions);
    void _draw_line_trains(const ObjectRef& line, const std::vector<DiagramStationPosition>& positions);
    void _draw_train(const ObjectRef& master, const std::vector<QPolygonF>& pieces);
    const TrainStyle& _train_style(const ObjectRef& master);
    void _render_train_number_label(const QString& number, const std::vector<QPolygonF>& pieces,
                                    const QColor& color);
    // The trains of one table to draw, in its dictionary's order, with their masters;
    // each one is remembered in _drawn.
    std::vector<ObjectRef> _drawn_masters(const ObjectRef& route, const QString& route_id, const QString& direction);
    bool _would_draw(const QString& route_id, const QString& direction, const QString& train_id) const;

    QHash<QString, TrainStyle> _styles;  // per train type id, for one draw
    QFont _number_font;
    // The trains the last draw looked at the stops of (route, direction, train id), and
    // whether it drew trains at all (not with the message, no stations or no diagram).
    QSet<QString> _drawn;
    bool _trains_layer = false;
};

class DiagramHeaderScene : public QGraphicsScene {
    Q_OBJECT

public:
    static constexpr int HEADER_HEIGHT = 20;

    explicit DiagramHeaderScene(QObject* parent = nullptr, double scale_x = 6.0);

    void set_scale_x(double scale_x);
    void update_header();

    double scale_x;
};

class DiagramStationScene : public QGraphicsScene {
    Q_OBJECT

public:
    static constexpr int STATION_WIDTH = 120;

    explicit DiagramStationScene(QObject* parent = nullptr);

    void update_stations(TovraxProject* project, const std::optional<std::vector<DiagramStationPosition>>& stations);
};

// A train's line: one piece of it, as a path item whose path() is the whole piece. A solid
// pen wider than a pixel strokes only the runs of segments that meet the exposed
// rectangle: a pan paints a narrow strip, and stroking every crossing train's whole path
// for it costs more than a frame. Dashed and dotted pens stroke the whole path, so their
// dashes stay in step, and so does a one-pixel pen, whose steps start where a run would.
// The bounding rectangle is the points' grown by the stroke's reach: the path item's own
// strokes the whole path to find it, which costs as much as painting it.
class DiagramTrainPathItem : public QGraphicsPathItem {
public:
    DiagramTrainPathItem(const QPolygonF& points, const QPen& pen, QGraphicsItem* parent = nullptr);

    QRectF boundingRect() const override { return _bounds; }
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;
    // Strokes what meets `exposed` (item coordinates); it leaves the item and its shared
    // data as they are, so it can run for several painters in turn.
    void paint_stroke(QPainter* painter, const QRectF& exposed) const;

    const QPolygonF& points() const { return _points; }
    // Whether only the segments that meet the exposed rectangle are stroked.
    bool is_chunked() const { return _chunked; }

private:
    QPolygonF _points;
    QRectF _bounds;
    double _margin = 0.0;  // how far the stroke reaches beyond its points
    bool _chunked = false;
};

// Train strokes queued during one paint of the graph into an image, then stroked tile by
// tile into that image. Every pixel sees the same strokes in the same order as in a plain
// paint, each clipped to its tile: the picture is the same.
class DiagramPaintBatch {
public:
    static constexpr int TILE = 192;

    // `clip` is in the target's pixels.
    DiagramPaintBatch(QImage* target, const QRegion& clip) : _target(target), _clip(clip) {}

    // `transform` maps the item to the target's pixels; `exposed` is in item coordinates.
    void add(const DiagramTrainPathItem* item, const QTransform& transform, const QRectF& exposed,
             QPainter::RenderHints hints);
    // Strokes everything queued and empties the queue.
    void flush();

private:
    struct Entry {
        const DiagramTrainPathItem* item;
        QTransform transform;
        QTransform inverse;
        QRectF exposed;
        QRect pixels;  // the target pixels the entry may touch
    };
    void _paint_tile(uchar* bits, const QRect& tile) const;

    QImage* _target;
    QRegion _clip;
    QPainter::RenderHints _hints;
    std::vector<Entry> _entries;
};

// A text item that lays its text out once: the plain one lays it out again at every
// paint. It paints what QGraphicsSimpleTextItem paints for a solid brush and no outline
// (the only kind the graph makes; any other falls back to the plain paint).
class DiagramTextItem : public QGraphicsSimpleTextItem {
public:
    using QGraphicsSimpleTextItem::QGraphicsSimpleTextItem;

    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

private:
    std::unique_ptr<QTextLayout> _layout;
    QString _laid_text;
    QFont _laid_font;
};

}  // namespace tovrax
