#pragma once
// The timetable grid widget: trains as columns, header rows, station rows and footer
// rows, with its own row header (station names, station menu) and column header (drag
// handles that reorder trains). Cell painting and cell editing belong to the delegate.

#include "core/events.h"
#include "core/project.h"

#include <QHeaderView>
#include <QIcon>
#include <QList>
#include <QMetaObject>
#include <QModelIndex>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QTableView>

#include <functional>
#include <optional>

class QMenu;

namespace tovrax {

class TimetableModel;
class TimetableView;
struct StopConfig;

// The station a stop configuration stands for: its station id, else the station of its
// station entry. Null when the project has no such station.
ObjectRef station_of_config(const TovraxProject& project, const StopConfig& config);

// Commands the grid's menus start but that live elsewhere (column commands, duplication,
// the station editor and the station timetable). A menu entry whose command is not set
// is shown disabled.
struct TimetableViewCommands {
    // (view, model, target columns in ascending order, "left" or "right")
    std::function<void(TimetableView*, TimetableModel*, const QList<int>&, const QString&)> add_empty_trains;
    // (view, model, target columns): "この列車を複製" with no offset and no subsequent trains
    std::function<void(TimetableView*, TimetableModel*, const QList<int>&)> duplicate_trains;
    // (view, model, target columns): runs the conditions dialog and duplicates when accepted
    std::function<void(TimetableView*, TimetableModel*, const QList<int>&)> duplicate_trains_with_conditions;
    // (view, model, target columns)
    std::function<void(TimetableView*, TimetableModel*, const QList<int>&)> delete_trains;
    // (view, model, clicked cell)
    std::function<void(TimetableView*, TimetableModel*, const QModelIndex&)> split_train_at_cell;
    // Runs the station timetable preview modally: (window holding the grid, project,
    // station id, diagram id, initial route id, initial direction).
    std::function<void(QWidget*, TovraxProject&, const QString&, const QString&, const QString&, const QString&)>
        show_station_timetable;
    // Runs the line and station editor modally: (window holding the grid, project, line id
    // to make current or empty, station entry id - or station id - to make current or
    // empty). The grid is laid out again afterwards, whatever the editor returned.
    std::function<void(QWidget*, TovraxProject&, const QString&, const QString&)> edit_station_info;
};

class TimetableVerticalHeader : public QHeaderView {
    Q_OBJECT

public:
    explicit TimetableVerticalHeader(QWidget* parent = nullptr);

    void setModel(QAbstractItemModel* model) override;
    void reset() override;

    // Selects the whole row in the parent view.
    void select_table_row(int section);

signals:
    void section_mouse_pressed(int section, Qt::MouseButton button);

public slots:
    void _on_section_clicked(int section, Qt::MouseButton button);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintSection(QPainter* painter, const QRect& rect, int logical_index) const override;
    QSize sectionSizeFromContents(int logical_index) const override;

private:
    TimetableView* _view() const;
    TimetableModel* _model() const;
    ObjectRef _station_of_row(int section) const;
    void _show_station_timetable(int section);
    void _edit_station_info(int section);

    QMetaObject::Connection _reset_connection;
    QMetaObject::Connection _layout_connection;
};

class TimetableHorizontalHeader : public QHeaderView {
    Q_OBJECT

public:
    explicit TimetableHorizontalHeader(QWidget* parent = nullptr);

    QIcon draggable_icon;

public slots:
    void _on_section_clicked(int section);

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logical_index) const override;

private:
    QPixmap _handle;
};

class TimetableView : public QTableView {
    Q_OBJECT

public:
    explicit TimetableView(QWidget* parent = nullptr);

    void setModel(QAbstractItemModel* model) override;
    using QTableView::edit;

    // The value in an open cell editor goes into the model (as Enter would), and the editor
    // closes: a close or a load that decides on the modified state counts it.
    void commit_open_editor();
    void init_palette();
    void update_row_heights();
    void setup_horizontal_header();
    // Without arguments: the cell below the current one. With a row and a column: the
    // cell at row + 1 of that column. It becomes current and, on a station or footer row,
    // its editor opens. False when there is no such cell.
    bool move_to_next_cell_and_edit(std::optional<int> row = std::nullopt, std::optional<int> column = std::nullopt);
    // Clears the selected cells as one undo step; true when anything changed.
    bool clear_selected_cells();

    TimetableModel* timetable_model() const;
    // True while move_to_next_cell_and_edit opens the next cell's editor: that editor's
    // text is selected whole, so that typing replaces it.
    bool is_opening_next_editor() const { return _opening_next_editor; }

    // Filled by the components that provide the commands.
    TimetableViewCommands commands;

public slots:
    void _on_section_moved(int logical_index, int old_visual_index, int new_visual_index);
    void _perform_reorder(int old_visual_index, int new_visual_index);

protected:
    void dataChanged(const QModelIndex& top_left, const QModelIndex& bottom_right,
                     const QList<int>& roles = QList<int>()) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    // The train type row never gets a text editor: the keys that open one elsewhere (F2,
    // a typed key) open the train type picker there, as a click does.
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;

private:
    // The train columns holding a selected cell (ascending) when the clicked cell is
    // selected, else the clicked column alone.
    QList<int> _target_columns(const QModelIndex& clicked) const;
    bool _clear_column(int column, const QList<int>& rows, EventStep& events);

    QPointer<QAbstractItemModel> _connected_model;
    bool _opening_next_editor = false;
};

}  // namespace tovrax
