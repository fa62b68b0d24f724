#pragma once
// The vehicle-operation chart: one 70-pixel row per operation of one group, with a bar for
// every linked train and every temporary stabling, exit and entry markers, and invisible
// gap items that light up under the pointer. The scene keeps a selection of its own and
// moves, swaps and deletes bars; every edit is one step of the window's history.

#include "core/events.h"
#include "core/record.h"

#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QHash>
#include <QPointF>
#include <QString>
#include <QStringList>

#include <QFont>
#include <QRectF>

#include <memory>
#include <optional>
#include <vector>

class QTextLayout;
class QGraphicsSceneMouseEvent;
class QGraphicsSceneContextMenuEvent;
class QGraphicsSceneHoverEvent;
class QWidget;

namespace tovrax {

class HistoryManager;
class TovraxProject;
class TimelineScene;

// Minutes of a time text: hours x 60 + minutes, seconds ignored; nothing for an empty or
// unreadable text. 25:10:00 gives 1510.
std::optional<double> timeline_time_to_minutes(const QString& text);
// "HH:MM:00" of a whole minute count (hours with two digits, 0 to 99).
QString timeline_minutes_to_time(int minutes);

// A label's text laid out once, exactly as a plain text item lays it out and paints it,
// and then painted from that layout: the chart shows thousands of them.
class TimelineText {
public:
    TimelineText(QString text, const QFont& font);
    ~TimelineText();
    TimelineText(const TimelineText&) = delete;
    TimelineText& operator=(const TimelineText&) = delete;

    const QString& text() const { return _text; }
    // (0, 0, width, height) of the laid-out text; lays it out on first use.
    QRectF rect() const;
    void draw(QPainter* painter, const QPointF& top_left, const QColor& color) const;

private:
    void _lay_out() const;

    QString _text;
    QFont _font;
    mutable std::unique_ptr<QTextLayout> _layout;
    mutable QRectF _rect;
};
using TimelineTextRef = std::shared_ptr<const TimelineText>;

// A label on its own in the scene (markers, first stations), painted from a shared text.
class TimelineLabelItem : public QGraphicsItem {
public:
    enum { Type = UserType + 14 };
    TimelineLabelItem(TimelineTextRef text, const QColor& color, qreal z);
    int type() const override { return Type; }
    QRectF boundingRect() const override { return _text->rect(); }
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;
    const QString& text() const { return _text->text(); }
    const QColor& color() const { return _color; }

private:
    TimelineTextRef _text;
    QColor _color;
};

// A bar that takes part in the chart's own selection.
class TimelineRectItem : public QGraphicsRectItem {
public:
    TimelineRectItem(qreal x, qreal y, qreal w, qreal h, QString operation_id, TimelineScene* scene);

    QString operation_id;
    TimelineScene* timeline_scene;

    bool is_timeline_selected() const { return _selected; }
    void set_timeline_selected(bool selected);
    // The bar's first and last minute.
    virtual double span_start() const = 0;
    virtual double span_end() const = 0;

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;
    void paint_selection_pattern(QPainter* painter);
    // The bar's own label at x + 2, centred in the bar's height, cut at the bar's edges.
    void paint_label(QPainter* painter, const TimelineText& label, const QColor& color);
    QRectF label_rect(const TimelineText& label) const;

private:
    bool _selected = false;
};

class TrainTimelineItem : public TimelineRectItem {
public:
    enum { Type = UserType + 11 };
    TrainTimelineItem(qreal x, qreal y, qreal w, qreal h, const QColor& color, const QString& train_number,
                      QString route_id, QString direction_key, QString train_id, const QString& operation_id,
                      TimelineScene* scene, double first_dep_m, double last_arr_m);
    int type() const override { return Type; }
    double span_start() const override { return first_dep_m; }
    double span_end() const override { return last_arr_m; }
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    QString route_id;
    QString direction_key;  // "inbound_trains" or "outbound_trains"
    QString train_id;
    double first_dep_m;
    double last_arr_m;
    TimelineText tn_text;  // the number, painted by the bar
    // The first station's initial under the bar's left edge, also painted by the bar (so
    // that it moves with it); none when the station has no initial.
    TimelineTextRef station_text;
    QColor station_color;
    // Set before the bar enters the scene.
    void set_station_label(TimelineTextRef text, const QColor& color);
    // The places of the number and of the first station's initial, in scene coordinates.
    QRectF tn_scene_rect() const { return mapRectToScene(label_rect(tn_text)); }
    QRectF station_label_rect() const;
    QRectF boundingRect() const override;

    // Rich text; record texts escaped.
    static QString _build_tooltip(const QString& short_name, const QString& train_number, const QString& first_initial,
                                  const QString& first_dep, const QString& last_arr, const QString& last_initial,
                                  const QStringList& operation_numbers, const std::vector<bool>& own);

protected:
    void mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event) override;
    void contextMenuEvent(QGraphicsSceneContextMenuEvent* event) override;
};

class TemporaryStablingItem : public TimelineRectItem {
public:
    enum { Type = UserType + 12 };
    TemporaryStablingItem(qreal x, qreal y, qreal w, qreal h, ObjectRef event_data, ObjectRef operation,
                          const QString& operation_id, TimelineScene* scene, double start_m, double end_m);
    int type() const override { return Type; }
    double span_start() const override { return start_m; }
    double span_end() const override { return end_m; }
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

    ObjectRef event_data;  // the very record in the operation's list
    ObjectRef operation;
    double start_m;
    double end_m;
    TimelineText text_item;  // the location, painted by the bar
    QColor text_color;

    // Plain text, one field a line.
    static QString _build_tooltip(const ObjectRef& record);
    void open_stabling_dialog();

protected:
    void mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event) override;
    void contextMenuEvent(QGraphicsSceneContextMenuEvent* event) override;
};

// A free stretch of a row; never selected.
class BlankSpaceItem : public QGraphicsRectItem {
public:
    enum { Type = UserType + 13 };
    BlankSpaceItem(double start_m, double end_m, qreal row_top, qreal bar_top_offset, qreal bar_height,
                   ObjectRef operation, QString operation_id, TimelineScene* scene, double scale_x = 2.0);
    int type() const override { return Type; }

    double start_m;
    double end_m;
    ObjectRef operation;
    QString operation_id;
    TimelineScene* timeline_scene;
    double scale_x;

    // The station where the operation stands at the gap's start, or empty.
    QString _get_prev_last_station_id() const;

protected:
    void hoverEnterEvent(QGraphicsSceneHoverEvent* event) override;
    void hoverLeaveEvent(QGraphicsSceneHoverEvent* event) override;
    void contextMenuEvent(QGraphicsSceneContextMenuEvent* event) override;
};

// The vertical dragging of the selected bars.
class TimelineDragController {
public:
    explicit TimelineDragController(TimelineScene* scene) : scene(scene) {}

    void handle_mouse_press(TimelineRectItem* item, QGraphicsSceneMouseEvent* event);
    void handle_mouse_move(QGraphicsSceneMouseEvent* event);
    void handle_mouse_release(QGraphicsSceneMouseEvent* event);
    // Forgets the press and any drag without touching the items (they may be gone).
    void reset();
    // Ends a drag without a move: every dragged bar that stays on the chart goes back to its
    // row; the items in `doomed` are about to be destroyed and are not touched.
    void cancel(const std::vector<QGraphicsItem*>& doomed);
    // Rows moved for a vertical distance: to the nearest whole row, halves to even.
    static int row_difference(double dy);

    TimelineScene* scene;
    bool is_dragging = false;
    std::optional<QPointF> mouse_press_pos;
    std::vector<TimelineRectItem*> dragged_items;
    QHash<QGraphicsItem*, QPointF> initial_positions;
    double current_dy = 0.0;
};

class TimelineScene : public QGraphicsScene {
    Q_OBJECT

public:
    static constexpr int ROW_HEIGHT = 70;
    static constexpr int BAR_HEIGHT = 24;
    static constexpr int BAR_TOP_OFFSET = 16;
    static constexpr int LABEL_TOP_OFFSET = 16;
    static constexpr int BASE_TIMELINE_MINUTES = 2160;

    explicit TimelineScene(QObject* parent = nullptr, HistoryManager* history_manager = nullptr, double scale_x = 2.0);
    ~TimelineScene() override;

    double timeline_width() const { return BASE_TIMELINE_MINUTES * scale_x; }
    void set_scale_x(double scale);
    void set_history_manager(HistoryManager* manager);

    // Every link of a train id, in every route and diagram: (diagram id, train id, operation id).
    struct OpLink {
        QString diagram_id;
        QString train_id;
        QString operation_id;
    };
    std::vector<OpLink> _find_op_ids_for_train(const QString& train_id) const;

    void refresh();
    void clear_timeline_selection();
    // The row's bars by (first minute, last minute), ties in drawing order.
    std::vector<TimelineRectItem*> get_row_rect_items(const QString& operation_id) const;
    void handle_item_mouse_press(TimelineRectItem* item, QGraphicsSceneMouseEvent* event);
    void handle_rubber_band_selection(const QList<QGraphicsItem*>& items);
    void delete_selected_items();
    void move_selected_items(int row_diff);
    void update_timeline(TovraxProject* project, const QString& diagram_id, const QString& operation_group_id);
    void _redraw_operation_row(const QString& operation_id);
    // The hour lines (dashed) and the lines between the rows.
    void drawBackground(QPainter* painter, const QRectF& rect) override;
    static std::optional<double> _time_to_minutes(const QString& text) { return timeline_time_to_minutes(text); }
    QString _get_station_initial(const QString& station_id) const;

    // The top-level window of the first view (the main window), or null.
    QWidget* parent_window() const;
    // The closing steps of an edit: rebuild, the grid reloaded when trains changed, the
    // project marked modified. The window is taken before the rebuild. With `rows`, the
    // rows that the edit's step names are drawn anew in place of the whole chart, which
    // shows the same.
    void finish_edit(bool trains_changed, const std::optional<QStringList>& rows = std::nullopt);
    // A question (Yes/No, default No) and a notice, through the window's prompts.
    bool ask(const QString& text) const;
    void inform(const QString& title, const QString& text) const;
    // After a modal window opened from a press or double click, which swallowed the
    // release: whatever still holds the mouse lets it go, and the drag is forgotten.
    void release_mouse_after_modal();
    // Ends a drag without a move before a question or a menu takes the release: the bars
    // go back to their rows and the bar that took the press lets the mouse go.
    void cancel_drag();

    // The actions of the item menus and double clicks; each takes what it needs as values,
    // since the items are gone after the rebuild that ends it.
    void open_train_detail(const QString& route_id, const QString& direction, const QString& train_id);
    void exclude_train(const QString& route_id, const QString& direction_key, const QString& train_id,
                       const QString& operation_id);
    void edit_stabling(const ObjectRef& record, const ObjectRef& operation, const QString& operation_id);
    void delete_stabling(const ObjectRef& record, const ObjectRef& operation, const QString& operation_id);
    void register_train(const QString& operation_id, double start_m, const QString& prev_station_id);
    void add_deadhead(const QString& operation_id, double start_m, double end_m);
    void add_stabling(const QString& operation_id, double start_m, double end_m);

    TovraxProject* project = nullptr;
    QString diagram_id;
    QString operation_group_id;
    HistoryManager* history_manager = nullptr;
    double scale_x = 2.0;
    QHash<QString, std::vector<QGraphicsItem*>> row_items;
    std::vector<TimelineRectItem*> selected_items;
    TimelineDragController drag_controller{this};

public slots:
    void _on_history_changed(tovrax::EventStepPtr step);
    void _on_replay_failed();

private:
    struct TrainInfo;
    struct RowIndex;
    struct ReadCache;

    // The rows that a step's events name (the partial redraw after undo and redo), or
    // nothing when only a rebuild shows its result.
    std::optional<QStringList> _rows_named_by(const EventStep& step) const;
    void _redraw_rows(const QStringList& rows);
    bool _shows_something() const { return project && !diagram_id.isEmpty() && !operation_group_id.isEmpty(); }
    ArrayRef _group_operations() const;
    ObjectRef _operation_record(const QString& operation_id) const;
    void _build_row_index(const QStringList& operation_ids);
    void _draw_operation_row(const QString& operation_id, int row_index);
    void _draw_operation_start_end(const ObjectRef& operation, qreal y0, std::vector<QGraphicsItem*>& out);
    void _draw_operation_stabling(const QString& operation_id, const ObjectRef& operation, qreal y0,
                                  std::vector<QGraphicsItem*>& out, std::vector<std::pair<double, double>>& marks);
    void _draw_operation_trains(const QString& operation_id, qreal y0, std::vector<QGraphicsItem*>& out,
                                std::vector<std::pair<double, double>>& marks);
    const QString& _operation_number_for(const QString& operation_id);
    void _push(EventStep step);
    void _after_items_destroyed();
    // The laid-out text of a label that many items share (station initials, markers).
    TimelineTextRef _shared_text(QHash<QString, TimelineTextRef>& cache, const QString& text, const QFont& font);

    QHash<QString, TimelineTextRef> _station_texts;
    QHash<QString, TimelineTextRef> _marker_texts;

    // Forgets what rebuilds read from the records: after the scene's own edits, whose
    // records change before their step moves the project's revision.
    void _drop_read_cache();

    RowIndex* _index = nullptr;
    ReadCache* _cache = nullptr;
    // The hour and row lines of the last build, drawn under the items.
    int _grid_rows = 0;
    double _grid_scale_x = 2.0;
};

class TimelineHeaderScene : public QGraphicsScene {
    Q_OBJECT

public:
    static constexpr int BASE_TIMELINE_MINUTES = 2160;
    static constexpr int HEADER_HEIGHT = 40;

    explicit TimelineHeaderScene(QObject* parent = nullptr, double scale_x = 2.0);
    double timeline_width() const { return BASE_TIMELINE_MINUTES * scale_x; }
    void set_scale_x(double scale);
    void update_header(int right_margin = 0);

    double scale_x = 2.0;
    int right_margin = 0;
};

}  // namespace tovrax
