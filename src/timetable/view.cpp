/*
 * Shows a train timetable as a grid with one train per column and turns mouse and key input into
 * project edits. The row header paints station names and opens station commands, while the column
 * header is a strip of drag handles whose moves reorder the trains. The view sets row heights,
 * opens editors, pickers and menus, and clears cells. Model resets and layout changes lead back to
 * update_row_heights, because Qt rebuilds header sections at those moments. Clearing writes
 * straight into the project objects, gathers the history events of all columns in one step, and
 * announces the change through the model afterwards.
 */
#include "timetable/view.h"

#include "core/events.h"
#include "core/history_manager.h"
#include "core/keys.h"
#include "timetable/delegate.h"
#include "timetable/model.h"

#include <QAction>
#include <QActionGroup>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QCursor>
#include <QHash>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QSet>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>

namespace tovrax {

namespace {

// The 8 and 4 pixel side paddings appear again as plain numbers in paintSection and
// sectionSizeFromContents of the row header, so all three places have to change together.
const QString kRowHeaderStyle = QStringLiteral("QHeaderView::section { padding: 0px 4px 0px 8px; margin: 0px; }");
const QString kViewStyle = QStringLiteral("QTableView, QHeaderView { font-size: 12px; }");
// update_row_heights finds the destination row by looking for exactly this text among the model's
// row headers. If the two texts differ, the row simply keeps the normal height.
const QString kDestinationHeader = QStringLiteral("行き先");

// The taller rows are whole multiples of this height: 48, 72 and 96 pixels are two, three and four
// times 24.
constexpr int kRowHeight = 24;
constexpr int kDestinationRowHeight = 48;
constexpr int kSubsequentRowHeight = 72;
constexpr int kNoteRowHeight = 96;
constexpr int kStationStripWidth = 6;
constexpr int kHandleWidth = 10;
constexpr int kHandleHeight = 8;

const QString kArrivalSuffix = QStringLiteral("[着]");
const QString kDepartureSuffix = QStringLiteral("[発]");

// A missing key, a null and an empty string all count as no time, while any other value counts as
// one. The stop itself must not be null, since it is dereferenced at once.
bool has_time(const ObjectRef& stop, const QString& key) {
    const Value* v = stop->find(key);
    if (!v || v->is_null())
        return false;
    return !(v->is_string() && v->string_ptr()->isEmpty());
}

// Splits "name [発]" into the name and the suffix; the suffix is empty when there is none.
std::pair<QString, QString> split_suffix(const QString& text) {
    // Only a marker at the very end is split off. trimmed() also drops the space in front of it,
    // so code that draws the two parts has to add its own gap.
    for (const QString& suffix : {kDepartureSuffix, kArrivalSuffix}) {
        if (text.endsWith(suffix))
            return {text.left(text.size() - suffix.size()).trimmed(), suffix};
    }
    return {text, QString()};
}

}  // namespace

// The config's own station id wins, and the entry id is looked up only when that is empty. If
// neither gives an id the result is null, so callers test it before they read any station flag.
ObjectRef station_of_config(const TovraxProject& project, const StopConfig& config) {
    QString station_id = config.station_id;
    if (station_id.isEmpty() && config.station_entry_id.is_string())
        station_id = project.station_id_for_entry(config.station_entry_id.as_string());
    if (station_id.isEmpty())
        return nullptr;
    return project.station(station_id);
}

// ---- TimetableVerticalHeader -------------------------------------------------------

TimetableVerticalHeader::TimetableVerticalHeader(QWidget* parent) : QHeaderView(Qt::Vertical, parent) {
    // Normal rows get their height from these defaults, which leaves update_row_heights with only
    // the few taller rows to resize.
    setMinimumSectionSize(kRowHeight);
    setDefaultSectionSize(kRowHeight);
    setDefaultAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setSectionsClickable(true);
    // Rows are sized by the view only.
    setSectionResizeMode(QHeaderView::Fixed);
    setStyleSheet(kRowHeaderStyle);
    // mousePressEvent does not call the base class, so a press does not raise Qt's own section
    // signals. This signal takes their place and also carries the button, which the handler needs
    // to tell a left click from a right one.
    connect(this, &TimetableVerticalHeader::section_mouse_pressed, this, &TimetableVerticalHeader::_on_section_clicked);
}

// The header is a child of its table view once installed there. With any other parent, or none,
// the cast gives null, and callers have to allow for that.
TimetableView* TimetableVerticalHeader::_view() const { return qobject_cast<TimetableView*>(parentWidget()); }

TimetableModel* TimetableVerticalHeader::_model() const { return qobject_cast<TimetableModel*>(model()); }

void TimetableVerticalHeader::setModel(QAbstractItemModel* new_model) {
    // Both handles are kept so that a change of model drops exactly these two connections;
    // otherwise the former model would go on resizing rows here. On the first call the handles are
    // empty and disconnecting them does nothing.
    QObject::disconnect(_reset_connection);
    QObject::disconnect(_layout_connection);
    QHeaderView::setModel(new_model);
    // The header re-initialises its sections on these signals; connected after the
    // header's own handlers, the view's row heights are applied last.
    if (new_model) {
        // The view is looked up when the signal arrives rather than captured now, so the model may
        // be set before the header has a view as its parent.
        auto apply = [this] {
            if (TimetableView* view = _view())
                view->update_row_heights();
        };
        _reset_connection = connect(new_model, &QAbstractItemModel::modelReset, this, apply);
        _layout_connection = connect(new_model, &QAbstractItemModel::layoutChanged, this, apply);
    }
}

void TimetableVerticalHeader::reset() {
    QHeaderView::reset();
    // update_row_heights resizes whatever verticalHeader() returns. While this header is not yet
    // the installed one, the call would work on a different header, hence the comparison.
    if (TimetableView* view = _view(); view && view->verticalHeader() == this)
        view->update_row_heights();
}

void TimetableVerticalHeader::select_table_row(int section) {
    TimetableView* view = _view();
    if (!view || !view->model())
        return;
    view->selectRow(section);
}

void TimetableVerticalHeader::mousePressEvent(QMouseEvent* event) {
    // Below the last row logicalIndexAt returns -1. The check further down keeps that value out of
    // the signal, so the handler gets only real sections.
    const int section = logicalIndexAt(event->position().toPoint());
    const Qt::MouseButton button = event->button();
    event->accept();
    if (section >= 0 && (button == Qt::LeftButton || button == Qt::RightButton))
        emit section_mouse_pressed(section, button);
}

void TimetableVerticalHeader::mouseDoubleClickEvent(QMouseEvent* event) {
    // Qt would size the row to its contents here.
    event->accept();
}

ObjectRef TimetableVerticalHeader::_station_of_row(int section) const {
    TimetableModel* m = _model();
    if (!m || !m->project)
        return nullptr;
    const StationRow* sr = m->station_row_at(section);
    // stop_idx picks the stop config that names the station. It is tested for below zero before
    // the cast, because -1 as a size_t would turn into a huge index.
    if (!sr || sr->stop_idx < 0 || sr->stop_idx >= static_cast<int>(m->full_stop_configs.size()))
        return nullptr;
    return station_of_config(*m->project, m->full_stop_configs[static_cast<std::size_t>(sr->stop_idx)]);
}

void TimetableVerticalHeader::_on_section_clicked(int section, Qt::MouseButton button) {
    TimetableModel* m = _model();
    if (!m)
        return;
    const StationRow* sr = m->station_row_at(section);
    const bool known_position =
        sr && sr->stop_idx >= 0 && sr->stop_idx < static_cast<int>(m->full_stop_configs.size());
    // Rows that lead to no stop config are just selected, with either button. On station rows the
    // left button is taken by the station timetable, which is why the right-click menu offers
    // selecting the row as a separate entry.
    if (!known_position) {
        select_table_row(section);
        return;
    }
    if (button == Qt::LeftButton) {
        _show_station_timetable(section);
        return;
    }

    TimetableView* view = _view();
    QMenu menu(this);
    QAction* edit_action = menu.addAction(QStringLiteral("駅情報を編集"));
    QAction* timetable_action = menu.addAction(QStringLiteral("この駅の時刻表を表示"));
    QAction* select_action = menu.addAction(QStringLiteral("この行を選択"));
    edit_action->setEnabled(view && bool(view->commands.edit_station_info));
    timetable_action->setEnabled(view && bool(view->commands.show_station_timetable));
    // A dismissed menu returns null, which matches none of the actions, so nothing happens. The
    // helpers look up the model and the row again by section, because exec() runs an event loop in
    // which the grid may change.
    QAction* chosen = menu.exec(QCursor::pos());
    if (chosen == edit_action)
        _edit_station_info(section);
    else if (chosen == timetable_action)
        _show_station_timetable(section);
    else if (chosen == select_action)
        select_table_row(section);
}

void TimetableVerticalHeader::_show_station_timetable(int section) {
    TimetableView* view = _view();
    TimetableModel* m = _model();
    // A left click comes here directly, without the menu's enabled check, so an unset command has
    // to be caught at this point.
    if (!view || !m || !m->project || !view->commands.show_station_timetable)
        return;
    const StationRow* sr = m->station_row_at(section);
    if (!sr || sr->stop_idx < 0 || sr->stop_idx >= static_cast<int>(m->full_stop_configs.size()))
        return;
    // The board opens for a station id even without its record: its title shows the id.
    const StopConfig& config = m->full_stop_configs[static_cast<std::size_t>(sr->stop_idx)];
    QString station_id = config.station_id;
    if (station_id.isEmpty() && config.station_entry_id.is_string())
        station_id = m->project->station_id_for_entry(config.station_entry_id.as_string());
    if (station_id.isEmpty())
        return;
    // Copies: the preview may lay the grid out again.
    const QString diagram_id = m->diagram_id;
    const QString route_id = m->route_id;
    const QString direction = m->direction;
    view->commands.show_station_timetable(view->window(), *m->project, station_id, diagram_id, route_id, direction);
}

void TimetableVerticalHeader::_edit_station_info(int section) {
    TimetableView* view = _view();
    TimetableModel* m = _model();
    if (!view || !m || !m->project || !view->commands.edit_station_info)
        return;
    const StationRow* sr = m->station_row_at(section);
    if (!sr || sr->stop_idx < 0 || sr->stop_idx >= static_cast<int>(m->full_stop_configs.size()))
        return;
    const StopConfig config = m->full_stop_configs[static_cast<std::size_t>(sr->stop_idx)];
    QString line_id;
    // The line id is passed on only if the project holds that line; in all other cases the command
    // receives an empty string.
    if (!config.line_id.isEmpty() && m->project->lines->contains(config.line_id))
        line_id = config.line_id;
    // The entry id from the config comes first. When it is empty, the id stored in the station
    // record is used instead, and if no station is found either, the command is called with an
    // empty id.
    QString entry_id = config.station_entry_id.as_string();
    if (entry_id.isEmpty()) {
        if (ObjectRef station = station_of_config(*m->project, config))
            entry_id = text(station, keys::station_id);
    }
    // The command can run for a long time with its own event loop, and the model may be destroyed
    // meanwhile. The QPointer then becomes null and the refresh is skipped.
    QPointer<TimetableModel> guard(m);
    view->commands.edit_station_info(view->window(), *m->project, line_id, entry_id);
    // The editor may have renamed, added, removed or reordered stations and tracks.
    if (guard) {
        // update_data gets local copies, so its arguments stay intact even if it assigns to the
        // model's own route, diagram and direction while it runs.
        const QString route_id = m->route_id;
        const QString diagram_id = m->diagram_id;
        const QString direction = m->direction;
        m->update_data(route_id, diagram_id, direction);
    }
}

void TimetableVerticalHeader::paintSection(QPainter* painter, const QRect& rect, int logical_index) const {
    TimetableModel* m = _model();
    if (!m) {
        QHeaderView::paintSection(painter, rect, logical_index);
        return;
    }
    // The same painter goes on to other sections, so the pen and font changed below must be undone
    // by the restore() at the end. Every path after this line reaches it.
    painter->save();
    TimetableView* view = _view();
    const bool current_row = view && view->currentIndex().isValid() && view->currentIndex().row() == logical_index;
    painter->fillRect(rect, current_row ? QColor(QStringLiteral("#dddddd")) : palette().button().color());
    painter->setPen(QColor(QStringLiteral("#dddddd")));
    painter->drawLine(rect.topRight(), rect.bottomRight());

    const StationRow* sr = m->station_row_at(logical_index);
    if (sr) {
        // An empty colour and a text that QColor cannot parse both end in the same dark grey, so a
        // station row has a visible strip either way.
        QColor strip(sr->line_color.isEmpty() ? QStringLiteral("#333333") : sr->line_color);
        if (!strip.isValid())
            strip = QColor(QStringLiteral("#333333"));
        painter->fillRect(QRect(rect.left(), rect.top(), kStationStripWidth, rect.height()), strip);
    }

    const QString label = m->headerData(logical_index, Qt::Vertical, Qt::DisplayRole).toString().trimmed();
    // The model's alignment is used only in the plain branch below. A major station is laid out by
    // hand from the right edge.
    const QVariant align_value = m->headerData(logical_index, Qt::Vertical, Qt::TextAlignmentRole);
    const Qt::Alignment alignment =
        align_value.isValid() ? Qt::Alignment(align_value.toInt()) : (Qt::AlignRight | Qt::AlignVCenter);

    const QFont normal_font = font();
    const QFontMetrics fm(normal_font);
    const int blank = fm.horizontalAdvance(QLatin1Char(' '));
    // On the left, 8 pixels clear the 6 pixel strip and leave 2 of air. On the right, 4 pixels
    // plus one space stay free. With a section 100 wide and a space of 3, the text area starts at
    // 8 and is 100 - 8 - 7 = 85 wide.
    const QRect area = rect.adjusted(8, 0, -(4 + blank), 0);

    ObjectRef station = sr ? _station_of_row(logical_index) : nullptr;
    painter->setPen(palette().buttonText().color());
    if (station && boolean(station, keys::is_signal_station))
        painter->setPen(QColor(Qt::gray));

    if (station && boolean(station, keys::is_major_station)) {
        auto [name, suffix] = split_suffix(label);
        QFont bold_font = normal_font;
        bold_font.setBold(true);
        const QFontMetrics bold_fm(bold_font);
        const int name_width = bold_fm.horizontalAdvance(name);
        // The gap is added only when both parts exist. A name without a marker therefore ends at
        // the same right edge as the plain labels.
        const int gap = (!name.isEmpty() && !suffix.isEmpty()) ? blank : 0;
        const int suffix_width = fm.horizontalAdvance(suffix);
        // QRect::right() is the last pixel inside the rectangle, so 1 is added to get the edge.
        // With an area from 8 that is 85 wide, the edge is 93; a name of 60, a gap of 3 and a
        // marker of 20 put the name at 10 and the marker at 73, ending exactly at 93.
        int x = area.right() + 1 - (name_width + gap + suffix_width);
        painter->setFont(bold_font);
        painter->drawText(QRect(x, area.top(), name_width, area.height()), Qt::AlignLeft | Qt::AlignVCenter, name);
        x += name_width + gap;
        painter->setFont(normal_font);
        painter->drawText(QRect(x, area.top(), suffix_width, area.height()), Qt::AlignLeft | Qt::AlignVCenter, suffix);
    } else {
        painter->setFont(normal_font);
        painter->drawText(area, int(alignment), label);
    }
    painter->restore();
}

QSize TimetableVerticalHeader::sectionSizeFromContents(int logical_index) const {
    QSize size = QHeaderView::sectionSizeFromContents(logical_index);
    // Bold station names are wider than Qt's measure of the plain label.
    ObjectRef station = _station_of_row(logical_index);
    if (station && boolean(station, keys::is_major_station)) {
        // m needs no null check, because _station_of_row returns a station only after it has found
        // a model.
        TimetableModel* m = _model();
        const QString label = m->headerData(logical_index, Qt::Vertical, Qt::DisplayRole).toString().trimmed();
        auto [name, suffix] = split_suffix(label);
        QFont bold_font = font();
        bold_font.setBold(true);
        const QFontMetrics fm(font());
        const int blank = fm.horizontalAdvance(QLatin1Char(' '));
        // This sum mirrors the layout in paintSection: 8 on the left, the bold name, a space, the
        // marker, then 4 and a space on the right. A name of 60, a space of 3 and a marker of 20
        // need 8 + 60 + 3 + 20 + 4 + 3 = 98. Without a marker the width comes out one space larger
        // than the drawing uses.
        const int needed = 8 + QFontMetrics(bold_font).horizontalAdvance(name) + blank +
                           fm.horizontalAdvance(suffix) + 4 + blank;
        size.setWidth(std::max(size.width(), needed));
    }
    return size;
}

// ---- TimetableHorizontalHeader ---------------------------------------------------------

TimetableHorizontalHeader::TimetableHorizontalHeader(QWidget* parent)
    : QHeaderView(Qt::Horizontal, parent), draggable_icon(QStringLiteral(":/assets/draggable.png")) {
    // Twelve pixels hold the 8 pixel handle with 2 above and 2 below. The columns carry no text
    // here, so the height does not depend on a font.
    setFixedHeight(12);
    setDefaultSectionSize(60);
    setSectionResizeMode(QHeaderView::Fixed);
    // Dragging a section only changes the header's own visual order. The view listens for
    // sectionMoved and carries the move over to the trains.
    setSectionsMovable(true);
    setSectionsClickable(true);
    _handle = draggable_icon.pixmap(QSize(kHandleWidth, kHandleHeight));
    connect(this, &QHeaderView::sectionClicked, this, &TimetableHorizontalHeader::_on_section_clicked);
}

void TimetableHorizontalHeader::_on_section_clicked(int section) {
    if (auto* view = qobject_cast<QTableView*>(parentWidget()); view && view->model())
        view->selectColumn(section);
}

// The section index stays unnamed because every column looks the same: a background, a right
// border and the handle.
void TimetableHorizontalHeader::paintSection(QPainter* painter, const QRect& rect, int) const {
    painter->save();
    painter->fillRect(rect, QColor(QStringLiteral("#f7f7f7")));
    painter->setPen(QColor(QStringLiteral("#dddddd")));
    painter->drawLine(rect.topRight(), rect.bottomRight());
    if (!_handle.isNull()) {
        // Centres the handle; in a 60 pixel column it starts (60 - 10) / 2 = 25 pixels from the
        // left edge. drawPixmap gets the full target rectangle, so the handle is drawn at this
        // size whatever the pixmap's own size is.
        const int left = rect.left() + (rect.width() - kHandleWidth) / 2;
        const int top = rect.top() + (rect.height() - kHandleHeight) / 2;
        painter->drawPixmap(QRect(left, top, kHandleWidth, kHandleHeight), _handle);
    }
    painter->restore();
}

// ---- TimetableView -------------------------------------------------------------------

TimetableView::TimetableView(QWidget* parent) : QTableView(parent) {
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Pixel mode makes the scroll bar's value a distance in pixels. setup_horizontal_header hands
    // that value to the header as an offset and wheelEvent subtracts wheel deltas from it; with
    // scrolling by item, both would be wrong.
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    init_palette();
}

void TimetableView::commit_open_editor() {
    const QModelIndex index = currentIndex();
    // Qt returns an open cell editor as the index widget of its cell, so the editor is found
    // without the view keeping a pointer. It is held in a QPointer because committing may delete
    // it.
    const QPointer<QWidget> editor = indexWidget(index);
    if (!editor)
        return;
    commitData(editor);
    // The commit may have laid the grid out anew, which closes the editor itself.
    if (editor && indexWidget(index) == editor)
        closeEditor(editor, QAbstractItemDelegate::NoHint);
}

void TimetableView::init_palette() {
    QPalette pal = palette();
    const QColor highlight(QStringLiteral("#99ccff"));
    // Active and inactive selections get the same colour. The focus handlers below rely on this
    // when they repaint just the current cell; with two colours, the other selected cells would
    // keep the old one after a focus change.
    pal.setColor(QPalette::Active, QPalette::Highlight, highlight);
    pal.setColor(QPalette::Inactive, QPalette::Highlight, highlight);
    setPalette(pal);
}

TimetableModel* TimetableView::timetable_model() const { return qobject_cast<TimetableModel*>(model()); }

void TimetableView::setModel(QAbstractItemModel* new_model) {
    // Without this, a model that was replaced but is still alive would keep triggering row height
    // updates for a view that no longer shows it.
    if (_connected_model) {
        disconnect(_connected_model, &QAbstractItemModel::modelReset, this, &TimetableView::update_row_heights);
        disconnect(_connected_model, &QAbstractItemModel::layoutChanged, this, &TimetableView::update_row_heights);
    }
    // The base class has to run first. It connects Qt's own handlers and creates the selection
    // model that is used further down, and the connections made after it run after Qt's.
    QTableView::setModel(new_model);
    _connected_model = new_model;
    if (new_model) {
        connect(new_model, &QAbstractItemModel::modelReset, this, &TimetableView::update_row_heights);
        connect(new_model, &QAbstractItemModel::layoutChanged, this, &TimetableView::update_row_heights);
    }
    setStyleSheet(kViewStyle);
    setShowGrid(false);
    // Each new model brings a new selection model, so this connection has to be made here and not
    // once in the constructor.
    if (QItemSelectionModel* sel = selectionModel()) {
        // The row header highlights the current row.
        connect(sel, &QItemSelectionModel::currentChanged, this, [this] { verticalHeader()->viewport()->update(); });
    }
    setup_horizontal_header();
    // The model may already be filled, with no reset to follow, so the heights are applied once
    // directly.
    update_row_heights();
}

void TimetableView::update_row_heights() {
    TimetableModel* m = timetable_model();
    // Without row headers there is no layout yet to measure against. The model's later reset or
    // layout change calls this again.
    if (!m || m->row_headers.isEmpty())
        return;
    QHeaderView* header = verticalHeader();
    const int rows = m->rowCount();
    // indexOf gives -1 when the text is absent, and the loop starts at 0, so no row is then taken
    // for the destination row.
    const int destination_row = static_cast<int>(m->row_headers.indexOf(kDestinationHeader));
    const int subsequent_row = m->subsequent_row();
    const int note_row = m->note_row();
    for (int row = 0; row < rows; ++row) {
        int height = kRowHeight;
        if (row == destination_row)
            height = kDestinationRowHeight;
        else if (row == subsequent_row)
            height = kSubsequentRowHeight;
        else if (row == note_row)
            height = kNoteRowHeight;
        // The header and the view both call this on the same signals, so it often runs twice in a
        // row. Skipping rows that already have the right height makes the second run cheap and
        // avoids needless relayouts.
        if (header->sectionSize(row) != height)
            header->resizeSection(row, height);
    }
}

void TimetableView::setup_horizontal_header() {
    // The header is replaced rather than reused because a new one starts with its visual order
    // equal to the model's column order. That is how the mapping left by a drag is dropped.
    auto* header = new TimetableHorizontalHeader(this);
    connect(header, &QHeaderView::sectionMoved, this, &TimetableView::_on_section_moved);
    // Qt releases the previous header here.
    setHorizontalHeader(header);
    // A child widget added to a parent that is already visible stays hidden until it is shown
    // explicitly.
    header->show();
    // A new header starts at offset 0 while the scroll bar keeps its value; without this
    // the grid would paint the first columns until the next scroll.
    header->setOffset(horizontalScrollBar()->value());
}

void TimetableView::_on_section_moved(int, int old_visual_index, int new_visual_index) {
    // A section dropped back in its old place needs no reorder. Otherwise both positions are
    // captured by value, and the timer has the view as its context, so the call is dropped if the
    // view is destroyed first.
    if (old_visual_index == new_visual_index)
        return;
    // The header that emitted this is replaced by the reorder: leave its handler first.
    QTimer::singleShot(0, this, [this, old_visual_index, new_visual_index] {
        _perform_reorder(old_visual_index, new_visual_index);
    });
}

void TimetableView::_perform_reorder(int old_visual_index, int new_visual_index) {
    TimetableModel* m = timetable_model();
    if (!m)
        return;
    // Visual positions can be used as column numbers because the header started out in model
    // order. The header must then be replaced: after dragging C to the front of A, B, C the model
    // holds C, A, B, and the old header's mapping on top of that would show B, C, A.
    m->move_train(old_visual_index, new_visual_index);
    setup_horizontal_header();
}

// With both a row and a column, the target is the cell directly below that position. If either is
// missing, the start is the current cell and the timetable model chooses the next editable one;
// other models just go one row down.
bool TimetableView::move_to_next_cell_and_edit(std::optional<int> row, std::optional<int> column) {
    QAbstractItemModel* m = model();
    if (!m)
        return false;
    QModelIndex next;
    if (row && column) {
        next = m->index(*row + 1, *column);
    } else {
        const QModelIndex current = currentIndex();
        if (!current.isValid())
            return false;
        if (TimetableModel* tm = timetable_model())
            next = tm->_get_next_editable_index(current);
        else
            next = m->index(current.row() + 1, current.column());
    }
    if (!next.isValid())
        return false;
    setCurrentIndex(next);
    // The footers have no editor; asking Qt for one would only log a warning.
    if (next.row() >= TimetableModel::HEADER_ROW_COUNT && (next.flags() & Qt::ItemIsEditable)) {
        // The flag is true only while edit() runs and then returns to its earlier value, however
        // the block is left.
        const QScopedValueRollback<bool> opening(_opening_next_editor, true);
        edit(next);
    }
    // True means that the current cell moved, whether or not an editor opened. keyPressEvent
    // accepts the Enter key on that basis.
    return true;
}

void TimetableView::dataChanged(const QModelIndex& top_left, const QModelIndex& bottom_right,
                                const QList<int>& roles) {
    // Qt repaints the whole viewport for any range of cells; an edit changes one column,
    // and a full repaint of a large table would slow every Enter down.
    if (!top_left.isValid() || !bottom_right.isValid() || top_left.column() != bottom_right.column() ||
        top_left == bottom_right) {
        // Qt already repaints just the one cell for a single-cell change. Ranges over several
        // columns and invalid indexes are left to it as well; only a range inside one column takes
        // the shorter way below.
        QTableView::dataChanged(top_left, bottom_right, roles);
        return;
    }
    const QModelIndex current = currentIndex();
    if (current.isValid() && current.column() == top_left.column() && current.row() >= top_left.row() &&
        current.row() <= bottom_right.row() && indexWidget(current)) {
        // Lets Qt refresh the open editor of that cell as well.
        QTableView::dataChanged(current, current, roles);
    }
    // The strip runs over the full viewport height whichever rows changed. A column at x 120 with
    // a width of 60 repaints only 120 to 180.
    const QRect column_rect(columnViewportPosition(top_left.column()), 0, columnWidth(top_left.column()),
                            viewport()->height());
    viewport()->update(column_rect);
    // Other trains' subsequent-trains cells show this train's number and colour.
    if (TimetableModel* m = timetable_model()) {
        const int row = m->subsequent_row();
        viewport()->update(QRect(0, rowViewportPosition(row), viewport()->width(), rowHeight(row)));
    }
}

// Qt repaints the whole grid whenever the view gains or loses the focus, which happens
// twice for every cell editor. Selected cells look the same either way here; only the
// current cell changes, so only it is repainted.
void TimetableView::focusInEvent(QFocusEvent* event) {
    const QModelIndex current = currentIndex();
    // Without a current cell there is nothing to repaint selectively, and Qt's handler may choose
    // a first current cell, so the event goes to it.
    if (!current.isValid()) {
        QTableView::focusInEvent(event);
        return;
    }
    // The base handler is skipped on this path, and setting this attribute is part of its work.
    // Without it, text composed with an input method, as Japanese is, could not start on an
    // editable cell.
    setAttribute(Qt::WA_InputMethodEnabled, bool(current.flags() & Qt::ItemIsEditable));
    viewport()->update(visualRect(current));
}

void TimetableView::focusOutEvent(QFocusEvent* event) {
    const QModelIndex current = currentIndex();
    if (!current.isValid()) {
        QTableView::focusOutEvent(event);
        return;
    }
    viewport()->update(visualRect(current));
}

void TimetableView::wheelEvent(QWheelEvent* event) {
    // The comparison is exact: Shift together with another modifier goes to the base class.
    if (event->modifiers() == Qt::ShiftModifier) {
        // Some platforms already turn a shifted wheel into a horizontal one.
        const int delta = event->angleDelta().y() != 0 ? event->angleDelta().y() : event->angleDelta().x();
        QScrollBar* bar = horizontalScrollBar();
        // A positive delta scrolls left and a negative one right: from 300, a delta of -120 leads
        // to 420. The scroll bar limits the value to its own range, so no check is needed at the
        // ends.
        bar->setValue(bar->value() - delta);
        event->accept();
        return;
    }
    QTableView::wheelEvent(event);
}

void TimetableView::keyPressEvent(QKeyEvent* event) {
    TimetableModel* m = timetable_model();
    if (!m) {
        QTableView::keyPressEvent(event);
        return;
    }
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        const QModelIndex current = currentIndex();
        auto* delegate = qobject_cast<TimetableDelegate*>(itemDelegate());
        // On these rows Enter opens a picker, dialog or popup instead of moving on. They belong to
        // TimetableDelegate, so with any other delegate Enter falls through to the move below.
        if (current.isValid() && delegate) {
            const int row = current.row();
            bool handled = true;
            if (row == TimetableModel::RUNNING_DAYS_ROW)
                delegate->_show_diagram_picker_menu(current, m, this);
            else if (row == TimetableModel::OPERATION_ROW)
                delegate->_show_operation_picker_menu(current, m, this);
            else if (row == TimetableModel::TRAIN_TYPE_ROW)
                delegate->_show_train_type_menu(current, m, this);
            else if (row == m->subsequent_row())
                delegate->_show_subsequent_train_dialog(current, m, this);
            else if (row == m->note_row())
                delegate->_show_note_popup(current, m, this);
            else
                handled = false;
            if (handled) {
                event->accept();
                return;
            }
        }
        // On the last editable cell there may be nowhere to go; the key then gets Qt's normal
        // handling.
        if (move_to_next_cell_and_edit()) {
            event->accept();
            return;
        }
        QTableView::keyPressEvent(event);
        return;
    }
    if (key == Qt::Key_Delete) {
        // When nothing was cleared, because the selection was empty or its cells had no content,
        // the key goes on to the base class.
        if (clear_selected_cells()) {
            event->accept();
            return;
        }
    }
    QTableView::keyPressEvent(event);
}

bool TimetableView::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    TimetableModel* m = timetable_model();
    if (!m || !index.isValid() || index.row() != TimetableModel::TRAIN_TYPE_ROW)
        return QTableView::edit(index, trigger, event);
    // Mouse events pass through here to the delegate, whose click opens the picker; the
    // delegate makes no editor for the row.
    auto* delegate = qobject_cast<TimetableDelegate*>(itemDelegate());
    // Only the edit key and plain typing count as keys here. Clicks must still reach the base
    // class, which passes the event to the delegate.
    const bool by_key = trigger == EditKeyPressed || trigger == AnyKeyPressed;
    if (!by_key || !delegate)
        return QTableView::edit(index, trigger, event);
    // The picker bypasses Qt's edit(), so two of its conditions are repeated here: the trigger
    // must be enabled for this view, and no other editor may be open.
    if (!(editTriggers() & trigger) || state() == EditingState)
        return false;
    delegate->_show_train_type_menu(index, m, this);
    return true;
}

// Clears the given rows for one train, changing the project objects in place and appending the
// matching events. The column must lie within train_ids and the model must have a project, as
// clear_selected_cells ensures. A false result means that nothing was changed and no event was
// added.
bool TimetableView::_clear_column(int column, const QList<int>& rows, EventStep& events) {
    TimetableModel* m = timetable_model();
    TovraxProject& project = *m->project;
    const QString train_id = m->train_ids->at(static_cast<std::size_t>(column)).as_string();
    // Operations, car count, destination and subsequent trains are kept per diagram in d_train.
    // Number, type, named number, note and stops sit in master, which is found without a diagram
    // id, so clearing those is not limited to the diagram on screen.
    ObjectRef d_train = project.diagram_train(m->route_id, m->diagram_id, m->direction, train_id);
    ObjectRef master = project.master_train(m->route_id, m->direction, train_id);
    if (!d_train || !master)
        return false;
    const QString& route_id = m->route_id;
    const QString& direction = m->direction;
    const QString& diagram_id = m->diagram_id;

    // Copies of the stops as they were, by identity, with their former list positions.
    struct Before {
        int index;
        ObjectRef copy;
    };
    // The stops are edited in place, so their addresses remain valid keys while the list holds
    // them. The copies have to be deep, or they would change along with the stops and the
    // comparison at the end would find no difference.
    QHash<const Object*, Before> before;
    ArrayRef stops = array_or_null(master, keys::stops);
    if (stops) {
        for (std::size_t i = 0; i < stops->size(); ++i) {
            ObjectRef stop = (*stops)[i].as_object();
            if (stop && stop->contains(keys::stop_idx))
                before.insert(stop.get(), Before{static_cast<int>(i), deep_copy(stop)});
        }
    }

    bool changed = false;
    const int subsequent = m->subsequent_row();
    const int note = m->note_row();
    for (int row : rows) {
        if (row == TimetableModel::TRAIN_NUMBER_ROW) {
            const QString old = text(master, keys::train_number);
            if (!old.isEmpty()) {
                // Number and note are cleared to an empty string, the other single values to null.
                // Cells that are already empty are skipped, so they add no event.
                master->set(keys::train_number, QString());
                events.push_back(std::make_unique<ChangeTrainNumberEvent>(route_id, direction, train_id, old, QString()));
                changed = true;
            }
        } else if (row == TimetableModel::OPERATION_ROW) {
            ArrayRef ops = array_or_null(d_train, keys::operations);
            if (ops && !ops->empty()) {
                ArrayRef old_ops = std::make_shared<Array>(*ops);
                ArrayRef new_ops = make_array();
                d_train->set(keys::operations, new_ops);
                // The project keeps a separate lookup from operations to trains, which a plain
                // set() on the train does not touch. It gets the old and the new list so that it
                // can follow the change.
                project.update_operation_train_lookup(diagram_id, route_id, direction, train_id, old_ops, new_ops);
                // Going from the end keeps each index valid when the removals are replayed one by
                // one. Three operations give the indices 2, 1 and 0; counting upwards, index 2
                // would no longer exist after two removals.
                for (int i = static_cast<int>(old_ops->size()) - 1; i >= 0; --i) {
                    events.push_back(std::make_unique<RemoveTrainOperationEvent>(
                        route_id, direction, train_id, diagram_id, i, (*old_ops)[static_cast<std::size_t>(i)]));
                }
                changed = true;
            }
        } else if (row == TimetableModel::CAR_COUNT_ROW || row == TimetableModel::DESTINATION_ROW) {
            const QString key =
                row == TimetableModel::CAR_COUNT_ROW ? keys::car_count : keys::destination;
            if (!is_null_or_missing(d_train, key)) {
                const Value old = d_train->get(key);
                d_train->set(key, Value());
                if (row == TimetableModel::CAR_COUNT_ROW)
                    events.push_back(std::make_unique<ChangeTrainCarCountEvent>(route_id, direction, train_id,
                                                                                diagram_id, old, Value()));
                else
                    events.push_back(std::make_unique<ChangeTrainDestinationEvent>(route_id, direction, train_id,
                                                                                   diagram_id, old, Value()));
                changed = true;
            }
        } else if (row == TimetableModel::TRAIN_TYPE_ROW || row == TimetableModel::NAMED_NUMBER_ROW) {
            const QString key = row == TimetableModel::TRAIN_TYPE_ROW ? keys::train_type_id
                                                                      : keys::named_train_number;
            if (!is_null_or_missing(master, key)) {
                const Value old = master->get(key);
                master->set(key, Value());
                if (row == TimetableModel::TRAIN_TYPE_ROW)
                    events.push_back(
                        std::make_unique<ChangeTrainTypeEvent>(route_id, direction, train_id, old, Value()));
                else
                    events.push_back(
                        std::make_unique<ChangeTrainNamedNumberEvent>(route_id, direction, train_id, old, Value()));
                changed = true;
            }
        } else if (const StationRow* sr = m->station_row_at(row)) {
            // A train need not have an entry for every station row. Without one there is nothing
            // to clear.
            ObjectRef stop = TimetableModel::stop_at(master, sr->stop_idx);
            if (!stop)
                continue;
            const QString arr = keys::arrival_time;
            const QString dep = keys::departure_time;
            // Times are cleared without recording an event here. The arrival and the departure row
            // can both touch the same stop, and the comparison with the earlier copies at the end
            // gives a single event for both.
            if (sr->is_arrival()) {
                if (has_time(stop, arr)) {
                    stop->set(arr, Value());
                    changed = true;
                }
            } else if (has_time(stop, dep)) {
                stop->set(dep, Value());
                changed = true;
                // A station shown in one row edits both of its times through that row.
                if (sr->stop_idx >= 0 && sr->stop_idx < static_cast<int>(m->full_stop_configs.size())) {
                    const StopConfig& config = m->full_stop_configs[static_cast<std::size_t>(sr->stop_idx)];
                    ObjectRef station = station_of_config(project, config);
                    const bool shows_arrival = station && boolean(station, keys::show_arrival_time);
                    // For an intermediate station without a shown arrival, the arrival goes
                    // together with the departure. With 10:04 and 10:05 in the stop, both are
                    // cleared and the stop drops out below. If the arrival is shown, 10:04 stays
                    // and so does the stop.
                    if (!config.is_segment_start && !config.is_segment_end && !shows_arrival)
                        stop->set(arr, Value());
                }
            }
        } else if (row == subsequent) {
            ArrayRef subs = array_or_null(d_train, keys::subsequent_trains);
            if (subs && !subs->empty()) {
                ArrayRef old_subs = std::make_shared<Array>(*subs);
                ArrayRef new_subs = make_array();
                d_train->set(keys::subsequent_trains, new_subs);
                project.update_train_subsequent_links(route_id, direction, train_id, old_subs, new_subs);
                for (int i = static_cast<int>(old_subs->size()) - 1; i >= 0; --i) {
                    // An entry that is not an object is recorded as an empty one, so there is
                    // still one event per list position.
                    ObjectRef entry = (*old_subs)[static_cast<std::size_t>(i)].as_object();
                    events.push_back(std::make_unique<RemoveSubsequentTrainEvent>(
                        route_id, direction, train_id, diagram_id, i, entry ? entry : make_object()));
                }
                changed = true;
            }
        } else if (row == note) {
            const QString old = text(master, keys::note);
            if (!old.isEmpty()) {
                master->set(keys::note, QString());
                events.push_back(std::make_unique<ChangeTrainNoteEvent>(route_id, direction, train_id, old, QString()));
                changed = true;
            }
        }
    }

    if (changed && stops) {
        // Stops left without any time leave the train, also those whose cells were not
        // selected; the others are recorded when they differ from before.
        Array kept;
        // Surviving stops are collected first and compared after this loop, so the removals come
        // before the changes in the event list. The kept values then replace the contents of the
        // same array, and the train goes on referring to it.
        std::vector<ObjectRef> changed_stops;
        for (const Value& v : *stops) {
            ObjectRef stop = v.as_object();
            if (stop && !has_time(stop, keys::arrival_time) &&
                !has_time(stop, keys::departure_time)) {
                auto it = before.constFind(stop.get());
                if (it != before.constEnd())
                    events.push_back(
                        std::make_unique<RemoveTrainStopEvent>(route_id, direction, train_id, it->index, it->copy));
                continue;
            }
            kept.push_back(v);
            if (stop)
                changed_stops.push_back(stop);
        }
        for (const ObjectRef& stop : changed_stops) {
            auto it = before.constFind(stop.get());
            // Most stops are untouched by a clear; the deep comparison with the earlier copy
            // leaves those out of the history.
            if (it != before.constEnd() && !deep_equal(it->copy, stop))
                events.push_back(std::make_unique<ChangeTrainStopEvent>(
                    route_id, direction, train_id, stop->get(keys::stop_idx), it->copy, stop));
        }
        *stops = std::move(kept);
    }
    return changed;
}

// Returns true only if at least one cell really lost its content. With no route, diagram or
// selection it returns false before touching anything.
bool TimetableView::clear_selected_cells() {
    TimetableModel* m = timetable_model();
    if (!m || !m->project || m->route_id.isEmpty() || m->diagram_id.isEmpty() || !selectionModel())
        return false;
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    if (selected.isEmpty())
        return false;

    // Columns in the order they first occur among the selected cells; rows ascending.
    QList<int> column_order;
    QHash<int, QList<int>> rows_by_column;
    for (const QModelIndex& index : selected) {
        auto it = rows_by_column.find(index.column());
        if (it == rows_by_column.end()) {
            column_order.append(index.column());
            it = rows_by_column.insert(index.column(), {});
        }
        it->append(index.row());
    }

    EventStep events;
    QList<int> changed_columns;
    // Columns from this number on have no train id behind them and are skipped; _clear_column
    // would otherwise read past the end of the list.
    const int train_columns = static_cast<int>(m->train_ids->size());
    for (int column : column_order) {
        if (column < 0 || column >= train_columns)
            continue;
        QList<int> rows = rows_by_column.value(column);
        std::sort(rows.begin(), rows.end());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
        if (_clear_column(column, rows, events))
            changed_columns.append(column);
    }
    if (changed_columns.isEmpty())
        return false;

    // The events of all columns are pushed together, so clearing a block of cells is one step in
    // the history. events has been moved from after this and must not be read again.
    if (m->history_manager)
        m->history_manager->push_events(std::move(events));
    // The values were written directly into the objects and not through setData, so cached
    // destinations have to be dropped by hand before the cells are drawn again.
    m->clear_destination_cache();
    const QList<int> roles = {Qt::DisplayRole, Qt::EditRole, Qt::ForegroundRole, Qt::BackgroundRole, StopTypeRole};
    const int last_row = m->rowCount() - 1;
    // For the same reason the model has announced nothing yet. One signal per column covers all
    // its rows, since dropping a stop can affect cells outside the selection, and a range within
    // one column takes the quick repaint path in dataChanged.
    for (int column : changed_columns) {
        const QString train_id = m->train_ids->at(static_cast<std::size_t>(column)).as_string();
        if (ObjectRef master = m->project->master_train(m->route_id, m->direction, train_id))
            m->_normalize_train_stops(master);
        emit m->dataChanged(m->index(0, column), m->index(last_row, column), roles);
    }
    return true;
}

// A click inside the selection acts on all selected trains, once each and from left to right; a
// click outside acts on the clicked train alone. With cells selected in columns 5, 2 and 2,
// clicking one of them gives 2 and 5, while clicking in an unselected column 7 gives just 7.
QList<int> TimetableView::_target_columns(const QModelIndex& clicked) const {
    TimetableModel* m = timetable_model();
    const int train_columns = m ? static_cast<int>(m->train_ids->size()) : 0;
    QList<int> columns;
    if (selectionModel() && selectionModel()->isSelected(clicked)) {
        QSet<int> seen;
        for (const QModelIndex& index : selectionModel()->selectedIndexes()) {
            if (index.column() < train_columns && !seen.contains(index.column())) {
                seen.insert(index.column());
                columns.append(index.column());
            }
        }
        std::sort(columns.begin(), columns.end());
    }
    if (columns.isEmpty())
        columns.append(clicked.column());
    return columns;
}

void TimetableView::contextMenuEvent(QContextMenuEvent* event) {
    TimetableModel* m = timetable_model();
    const QModelIndex clicked = indexAt(event->pos());
    if (!clicked.isValid() || !m || m->train_ids->empty() || m->route_id.isEmpty() || m->diagram_id.isEmpty() ||
        clicked.column() >= static_cast<int>(m->train_ids->size())) {
        QTableView::contextMenuEvent(event);
        return;
    }
    // The targets are fixed before the menu opens, so a selection change while it is open does not
    // alter what the chosen command works on.
    const QList<int> targets = _target_columns(clicked);
    const bool station_row = m->station_row_at(clicked.row()) != nullptr;

    QMenu menu(this);
    QAction* add_left = menu.addAction(QStringLiteral("左に列車を追加"));
    QAction* add_right = menu.addAction(QStringLiteral("右に列車を追加"));
    QAction* duplicate = menu.addAction(QStringLiteral("この列車を複製"));
    QAction* duplicate_conditions = menu.addAction(QStringLiteral("条件を指定して列車を複製"));
    QAction* remove = menu.addAction(QStringLiteral("この列車を削除"));
    // A disabled entry cannot be chosen, so the branches after exec() can call the commands
    // without testing them again.
    add_left->setEnabled(bool(commands.add_empty_trains));
    add_right->setEnabled(bool(commands.add_empty_trains));
    duplicate->setEnabled(bool(commands.duplicate_trains));
    duplicate_conditions->setEnabled(bool(commands.duplicate_trains_with_conditions));
    remove->setEnabled(bool(commands.delete_trains));

    // Both pointers stay null when the clicked row is not a station row, and the branches below
    // test them before use.
    QActionGroup* stop_types = nullptr;
    QAction* split = nullptr;
    if (station_row) {
        menu.addSeparator();
        QMenu* stop_menu = menu.addMenu(QStringLiteral("客扱い情報"));
        stop_types = new QActionGroup(stop_menu);
        stop_types->setExclusive(true);
        const QVariant current_type = m->data(clicked, StopTypeRole);
        // A cell without a stop type counts as 1, so 停車 is ticked. The three values are 1 for 停車,
        // 0 for 通過 and -1 for 運転停車.
        const int checked = current_type.isValid() ? current_type.toInt() : 1;
        const std::pair<QString, int> entries[] = {
            {QStringLiteral("停車"), 1}, {QStringLiteral("通過"), 0}, {QStringLiteral("運転停車"), -1}};
        for (const auto& [label, value] : entries) {
            QAction* action = stop_menu->addAction(label);
            action->setCheckable(true);
            action->setData(value);
            action->setChecked(value == checked);
            stop_types->addAction(action);
        }
        split = menu.addAction(QStringLiteral("この駅で列車を分割"));
        split->setEnabled(bool(commands.split_train_at_cell));
    }

    QAction* chosen = menu.exec(event->globalPos());
    event->accept();
    if (!chosen)
        return;
    if (chosen == add_left)
        commands.add_empty_trains(this, m, targets, QStringLiteral("left"));
    else if (chosen == add_right)
        commands.add_empty_trains(this, m, targets, QStringLiteral("right"));
    else if (chosen == duplicate)
        commands.duplicate_trains(this, m, targets);
    else if (chosen == duplicate_conditions)
        commands.duplicate_trains_with_conditions(this, m, targets);
    else if (chosen == remove)
        commands.delete_trains(this, m, targets);
    else if (split && chosen == split)
        commands.split_train_at_cell(this, m, clicked);
    else if (stop_types && stop_types->actions().contains(chosen)) {
        const int value = chosen->data().toInt();
        // Every selected station cell when the clicked cell is among them, else the
        // clicked cell; one step per cell.
        QList<QPair<int, int>> cells;
        // Rows and columns are gathered as plain numbers before the first write, since setData may
        // change the grid or the selection while the loop is still running. Selected cells outside
        // the station rows are left out.
        if (selectionModel()->isSelected(clicked)) {
            for (const QModelIndex& index : selectionModel()->selectedIndexes()) {
                if (m->station_row_at(index.row()))
                    cells.append({index.row(), index.column()});
            }
        }
        if (cells.isEmpty())
            cells.append({clicked.row(), clicked.column()});
        // The index is built anew for each cell, because one from before an earlier setData might
        // no longer be valid.
        for (const auto& [row, column] : cells)
            m->setData(m->index(row, column), value, StopTypeRole);
    }
}

}  // namespace tovrax
