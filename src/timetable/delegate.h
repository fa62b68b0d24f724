#pragma once
// Paints every cell of the timetable grid and decides how a cell is edited: which rows
// get a text editor, which rows open a chooser on a click, and what Enter does inside an
// editor.

#include "core/project.h"
#include "core/record.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QHash>
#include <QMetaObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStaticText>
#include <QStringList>
#include <QStyledItemDelegate>

#include <functional>
#include <optional>
#include <vector>

class QAbstractItemView;

namespace tovrax {

class TimetableModel;

// The choosers and popups a cell opens. Each runs modally at the given global position
// (the subsequent-train editor at its own place) and reports what the user chose; an
// unset chooser makes its cell do nothing.
struct TimetablePickers {
    // (view, station record, the stop's track id or null, position) -> chosen track id
    // (may be null) when accepted
    std::function<std::optional<Value>(QWidget*, const ObjectRef&, const Value&, const QPoint&)> track;
    // (view, project, target train ids, diagram id, route id, direction, position) ->
    // accepted; the picker changes the trains' diagram records itself
    std::function<bool(QWidget*, TovraxProject&, const QStringList&, const QString&, const QString&, const QString&,
                       const QPoint&)>
        diagram;
    // (view, project, diagram id, route id, direction, train id, position); writes, pushes
    // and refreshes by itself
    std::function<void(QWidget*, TovraxProject&, const QString&, const QString&, const QString&, const QString&,
                       const QPoint&)>
        operation;
    // (view, project, current train type id or null, position) -> chosen type id (null
    // for "設定しない") when accepted
    std::function<std::optional<Value>(QWidget*, TovraxProject&, const Value&, const QPoint&)> train_type;
    // (view, project, diagram record, master record, diagram id, route id, direction);
    // writes, pushes and refreshes by itself
    std::function<void(QWidget*, TovraxProject&, const ObjectRef&, const ObjectRef&, const QString&, const QString&,
                       const QString&)>
        subsequent;
    // (view, note text, position) -> the edited text when accepted
    std::function<std::optional<QString>(QWidget*, const QString&, const QPoint&)> note;
};

class TimetableDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    static constexpr int TRACK_BOX_WIDTH = 15;
    static constexpr int TRACK_FONT_POINTS = 10;
    static constexpr int PASS_BAR_X = 18;
    static constexpr int OPERATIONAL_STOP_X = 19;
    static constexpr int MAX_SUBSEQUENT_SHOWN = 3;
    static constexpr int NOTE_POPUP_RAISE = 200;

    explicit TimetableDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

    void _show_subsequent_train_dialog(const QModelIndex& index, TimetableModel* model, QAbstractItemView* view);
    void _show_train_type_menu(const QModelIndex& index, TimetableModel* model, QAbstractItemView* view);
    void _show_operation_picker_menu(const QModelIndex& index, TimetableModel* model, QAbstractItemView* view);
    void _show_diagram_picker_menu(const QModelIndex& index, TimetableModel* model, QAbstractItemView* view);
    void _show_note_popup(const QModelIndex& index, TimetableModel* model, QAbstractItemView* view);
    void _show_track_menu(const QModelIndex& index, TimetableModel* model, QAbstractItemView* view);
    bool _is_track_editable(const QModelIndex& index, const TimetableModel* model) const;
    // The lines of a subsequent-trains cell: number and colour of each linked train among
    // the first three entries that still resolve.
    struct SubsequentLine {
        QString text;
        QColor color;
    };
    std::vector<SubsequentLine> _subsequent_lines(const QModelIndex& index, const TimetableModel* model) const;
    // "・・", "ﾚ", "| |", or empty for no mark.
    QString _get_placeholder_symbol(const QModelIndex& index, const TimetableModel* model) const;

    // Filled by the components that provide the choosers.
    TimetablePickers pickers;

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    // What painting needs, worked out on first use and kept until the model changes, so
    // that no cell scans its column or the route.
    struct ColumnInfo {
        bool known = false;
        ObjectRef master;
        bool background_known = false;
        QBrush background;  // the same in every row of a column
        bool marks_known = false;
        std::vector<int> timed;  // ascending stop positions with an arrival or a departure
    };
    struct RowInfo {
        bool known = false;
        ObjectRef station;
        bool show_track_name = false;
    };
    struct LayoutInfo {
        bool route_exists = false;
        // For every stop position the first and last position of its segment.
        std::vector<int> segment_start;
        std::vector<int> segment_end;
    };

    void _watch(const TimetableModel* model) const;
    void _forget_trains() const;
    void _forget_layout() const;
    const ColumnInfo& _column(const TimetableModel* model, int column) const;
    const std::vector<int>& _timed(const TimetableModel* model, int column) const;
    // Null off the station rows.
    const RowInfo* _row(const TimetableModel* model, int row) const;
    const LayoutInfo& _layout(const TimetableModel* model) const;
    // Target columns of a chooser acting on several columns: the selected cells' columns
    // in the clicked row, or the clicked column alone when it is not among them.
    static QList<int> _target_columns(const QModelIndex& index, QAbstractItemView* view);
    static QPoint _below_cell(const QModelIndex& index, QAbstractItemView* view);

    QBrush _background(const TimetableModel* model, const QModelIndex& index) const;
    void _paint_subsequent(QPainter* painter, const QStyleOptionViewItem& option, const QBrush& background,
                           const QModelIndex& index, const TimetableModel* model) const;
    // Laid-out single-line texts of one font.
    struct TextCache {
        QFont font;
        QHash<QString, QStaticText> texts;
    };
    // One line of text aligned in a rectangle, laid out once per text and font.
    static void _draw_line(QPainter* painter, const QRect& area, Qt::Alignment alignment, const QString& text,
                           const QFont& font, TextCache& cache);

    mutable QPointer<TimetableModel> _watched;
    mutable std::vector<QMetaObject::Connection> _connections;
    mutable std::vector<ColumnInfo> _columns;
    mutable std::vector<RowInfo> _rows;
    mutable std::optional<LayoutInfo> _layout_cache;
    mutable TextCache _text_cache;
    mutable TextCache _track_text_cache;
    mutable QFont _track_font_base;
    mutable QFont _track_font;
};

}  // namespace tovrax
