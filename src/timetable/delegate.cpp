/*
 * Paints, sizes and edits the cells of a timetable grid with one train per column, and opens the
 * choosers of the cells that are not typed into. Painting reads per-column, per-row and layout
 * caches that are filled on first use; _watch ties them to one model and empties them on its
 * change signals, so a cache is read only after it has run. Single lines of text go through
 * _draw_line, which keeps their layout. A mouse release passes through editorEvent to a function
 * in pickers, and several choosers write the answer back to the model. Enter in a line editor
 * commits, closes and then asks the view for the next cell.
 */
#include "timetable/delegate.h"

#include "core/keys.h"
#include "timetable/model.h"
#include "timetable/view.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QSet>
#include <QStaticText>
#include <QStyle>
#include <QTimer>

#include <algorithm>

namespace tovrax {

namespace {

const QColor kGridLine(0xdd, 0xdd, 0xdd);
const QColor kStrongLine(0x99, 0x99, 0x99);
const QColor kSelectionFrame(0x55, 0xaa, 0xff);
const QColor kTrackBox(0xf7, 0xf7, 0xf7);
const QColor kDefaultTrainColor(0x33, 0x33, 0x33);
// Kept free on the left and right of ordinary cell text. Placeholders and track names are centred
// without it.
constexpr int kTextMargin = 3;

// The three signs _get_placeholder_symbol chooses from for a station cell without a time: outside
// the train's timed stops, inside a segment where it has a timed stop, and inside a segment where
// it has none.
const QString kOutsideRun = QStringLiteral("\u30fb\u30fb");
const QString kRunsThrough = QStringLiteral("\uff9a");
const QString kNotRunning = QStringLiteral("| |");

// A missing key, a null and an empty string count as no time. Any other value counts as one,
// without a check that it reads as a time.
bool has_time(const ObjectRef& stop, const QString& key) {
    const Value* v = stop->find(key);
    if (!v || v->is_null())
        return false;
    return !(v->is_string() && v->string_ptr()->isEmpty());
}

// Gives null for a missing row and for a stop_idx outside the list, so callers need no range check
// of their own. The pointer leads into the model's vector and must not be kept across a change of
// it.
const StopConfig* config_of(const TimetableModel* model, const StationRow* row) {
    if (!row || row->stop_idx < 0 || row->stop_idx >= static_cast<int>(model->full_stop_configs.size()))
        return nullptr;
    return &model->full_stop_configs[static_cast<std::size_t>(row->stop_idx)];
}

// Null when the row has no configuration or the model has no project.
ObjectRef station_of_row(const TimetableModel* model, const StationRow* row) {
    const StopConfig* config = config_of(model, row);
    if (!config || !model->project)
        return nullptr;
    return station_of_config(*model->project, *config);
}

// An empty string stands for a column outside the list, so callers test for one case only.
QString train_id_at(const TimetableModel* model, int column) {
    if (column < 0 || column >= static_cast<int>(model->train_ids->size()))
        return QString();
    return (*model->train_ids)[static_cast<std::size_t>(column)].as_string();
}

// The train's record for the route and direction shown. Null when there is no project, route or
// train id to look it up with.
ObjectRef master_at(const TimetableModel* model, int column) {
    if (!model->project || model->route_id.isEmpty())
        return nullptr;
    const QString id = train_id_at(model, column);
    if (id.isEmpty())
        return nullptr;
    return model->project->master_train(model->route_id, model->direction, id);
}

// The model may answer a colour role with a colour, a brush or a plain number. An invalid colour
// and a brush without a style count as no answer, and so does any other type.
QColor color_or(const QVariant& value, const QColor& fallback) {
    if (value.typeId() == QMetaType::QColor) {
        const QColor c = value.value<QColor>();
        return c.isValid() ? c : fallback;
    }
    if (value.typeId() == QMetaType::QBrush) {
        const QBrush b = value.value<QBrush>();
        return b.style() != Qt::NoBrush ? b.color() : fallback;
    }
    if (value.typeId() == QMetaType::Int)  // a Qt::GlobalColor
        return QColor(Qt::GlobalColor(value.toInt()));
    return fallback;
}

// What the style's item panel paints for a table cell: the highlight of a selected cell,
// else the cell's background. Done here directly, since going through the style (and an
// application style sheet) for every cell is the largest part of a repaint.
void fill_item_background(QPainter* painter, const QRect& rect, const QStyleOptionViewItem& option,
                          const QBrush& background) {
    // The highlight replaces the cell's own background and is not laid over it. Its shade depends
    // on the view: disabled first, then inactive when the window lacks the focus, otherwise
    // normal.
    if (option.state & QStyle::State_Selected) {
        QPalette::ColorGroup group = (option.state & QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
        if (group == QPalette::Normal && !(option.state & QStyle::State_Active))
            group = QPalette::Inactive;
        painter->fillRect(rect, option.palette.brush(group, QPalette::Highlight));
    } else if (background.style() != Qt::NoBrush) {
        painter->fillRect(rect, background);
    }
}

// Anything but a string or an integer, null included, becomes an invalid variant.
QVariant to_variant(const Value& value) {
    if (value.is_string())
        return value.as_string();
    if (value.is_int())
        return QVariant::fromValue<qlonglong>(value.as_int());
    return QVariant();
}

}  // namespace

TimetableDelegate::TimetableDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

// ---- caches --------------------------------------------------------------------------

void TimetableDelegate::_watch(const TimetableModel* model) const {
    // Runs on each cache lookup, so the usual case of an unchanged model must cost no more than
    // this comparison.
    if (_watched == model)
        return;
    // Without this, signals of the former model would go on emptying the caches of the new one.
    for (const auto& c : _connections)
        QObject::disconnect(c);
    _connections.clear();
    _forget_layout();
    _watched = const_cast<TimetableModel*>(model);
    if (!model)
        return;
    auto forget_layout = [this] { _forget_layout(); };
    auto forget_trains = [this] { _forget_trains(); };
    // A reset or a new layout can change the rows as well as the trains, so it drops everything.
    // Moved columns leave the stations as they are, so only the train entries go.
    _connections.push_back(connect(model, &QAbstractItemModel::modelReset, this, forget_layout));
    _connections.push_back(connect(model, &QAbstractItemModel::layoutChanged, this, forget_layout));
    _connections.push_back(connect(model, &QAbstractItemModel::columnsMoved, this, forget_trains));
    // Any edit may have changed stops; a change notice without cells may have changed more.
    _connections.push_back(connect(model, &QAbstractItemModel::dataChanged, this,
                                   [this](const QModelIndex& top_left) {
                                       if (top_left.isValid())
                                           _forget_trains();
                                       else
                                           _forget_layout();
                                   }));
}

// The text caches need no such call, since they depend on text and font and not on the model.
void TimetableDelegate::_forget_trains() const { _columns.clear(); }

void TimetableDelegate::_forget_layout() const {
    _columns.clear();
    _rows.clear();
    _layout_cache.reset();
}

// The entry of a train column, with its record looked up on first use. A column out of range gets
// a shared entry whose known is false, which callers test. The reference holds until the column
// cache is next emptied or resized.
const TimetableDelegate::ColumnInfo& TimetableDelegate::_column(const TimetableModel* model, int column) const {
    static const ColumnInfo none;
    _watch(model);
    if (column < 0 || column >= static_cast<int>(model->train_ids->size()))
        return none;
    // A changed number of trains makes the old entries useless, because they are found by column
    // number.
    if (_columns.size() != model->train_ids->size())
        _columns.assign(model->train_ids->size(), ColumnInfo());
    ColumnInfo& info = _columns[static_cast<std::size_t>(column)];
    if (!info.known) {
        // Set even when no record is found, so that a missing train is not looked up again for
        // each of its cells.
        info.known = true;
        info.master = master_at(model, column);
    }
    return info;
}

// The sorted positions of the stops at which the train has an arrival or a departure time. With a
// departure at 4, an arrival at 2 and neither at 3, the result is 2, 4.
const std::vector<int>& TimetableDelegate::_timed(const TimetableModel* model, int column) const {
    static const std::vector<int> none;
    const ColumnInfo& found = _column(model, column);
    // Tested before the cast below, which must not be used to write to the shared constant entry.
    if (!found.known)
        return none;
    auto& info = const_cast<ColumnInfo&>(found);
    if (!info.marks_known) {
        info.marks_known = true;
        for (const Value& v : items(info.master, keys::stops)) {
            ObjectRef stop = v.as_object();
            if (!stop)
                continue;
            const Value* idx = stop->find(keys::stop_idx);
            // A stop whose position is missing or not a number cannot be placed in the grid and is
            // skipped.
            const std::optional<int> position = idx ? int_number_of(*idx) : std::nullopt;
            if (!position)
                continue;
            if (has_time(stop, keys::arrival_time) || has_time(stop, keys::departure_time))
                info.timed.push_back(*position);
        }
        // The placeholder lookup takes the first and last entries as the ends of the run and
        // searches between them, so the order matters. Repeated positions do no harm there.
        std::sort(info.timed.begin(), info.timed.end());
    }
    return info.timed;
}

// The entry of a station row, or null for other rows. Callers use that null to tell station cells
// from the rest.
const TimetableDelegate::RowInfo* TimetableDelegate::_row(const TimetableModel* model, int row) const {
    _watch(model);
    const StationRow* station_row = model->station_row_at(row);
    if (!station_row)
        return nullptr;
    if (_rows.size() != model->station_rows.size())
        _rows.assign(model->station_rows.size(), RowInfo());
    // The cache counts station rows alone, so the third row below the header has entry 2. The null
    // test above keeps the subtraction in range.
    RowInfo& info = _rows[static_cast<std::size_t>(row - TimetableModel::HEADER_ROW_COUNT)];
    if (!info.known) {
        info.known = true;
        info.station = station_of_row(model, station_row);
        info.show_track_name = info.station && boolean(info.station, keys::show_track_name);
    }
    return &info;
}

// Works out the facts shared by the whole grid once and keeps them until _forget_layout drops
// them, which also ends the returned reference.
const TimetableDelegate::LayoutInfo& TimetableDelegate::_layout(const TimetableModel* model) const {
    _watch(model);
    if (_layout_cache)
        return *_layout_cache;
    LayoutInfo layout;
    layout.route_exists = model->project && !model->route_id.isEmpty() && model->project->route(model->route_id);
    const auto& configs = model->full_stop_configs;
    const int n = static_cast<int>(configs.size());
    layout.segment_start.resize(static_cast<std::size_t>(n));
    layout.segment_end.resize(static_cast<std::size_t>(n));
    // Each stop gets the nearest segment start at or before it, with 0 when none is marked. The
    // loop below finds the nearest end at or after it in the same way, walking backwards. For five
    // stops with starts at 0 and 3 and ends at 2 and 4, the starts become 0, 0, 0, 3, 3 and the
    // ends 2, 2, 2, 4, 4.
    int start = 0;
    for (int p = 0; p < n; ++p) {
        if (configs[static_cast<std::size_t>(p)].is_segment_start)
            start = p;
        layout.segment_start[static_cast<std::size_t>(p)] = start;
    }
    int end = n - 1;
    for (int p = n - 1; p >= 0; --p) {
        if (configs[static_cast<std::size_t>(p)].is_segment_end)
            end = p;
        layout.segment_end[static_cast<std::size_t>(p)] = end;
    }
    _layout_cache = std::move(layout);
    return *_layout_cache;
}

// Asks the model once per column, from whichever cell is painted first, and uses the answer for
// the others. A background that differed from row to row would therefore not show.
QBrush TimetableDelegate::_background(const TimetableModel* model, const QModelIndex& index) const {
    const ColumnInfo& found = _column(model, index.column());
    if (!found.known)
        return QBrush();
    auto& info = const_cast<ColumnInfo&>(found);
    if (!info.background_known) {
        info.background_known = true;
        // A value that is neither a colour nor a brush leaves the default brush, with which
        // nothing is filled.
        const QVariant value = index.data(Qt::BackgroundRole);
        if (value.typeId() == QMetaType::QColor)
            info.background = QBrush(value.value<QColor>());
        else if (value.typeId() == QMetaType::QBrush)
            info.background = value.value<QBrush>();
    }
    return info.background;
}

// ---- queries ---------------------------------------------------------------------------

bool TimetableDelegate::_is_track_editable(const QModelIndex& index, const TimetableModel* model) const {
    if (!model)
        return false;
    // Rows outside the stations have no entry here and thus no track to edit.
    const RowInfo* row = _row(model, index.row());
    return row && row->show_track_name;
}

// Chooses the sign for a station cell without a time from the train's timed stops and the segment
// the row lies in. An empty string means no sign, as when the route or the train is not found.
QString TimetableDelegate::_get_placeholder_symbol(const QModelIndex& index, const TimetableModel* model) const {
    if (!model)
        return QString();
    const StationRow* row = model->station_row_at(index.row());
    if (!row || !_layout(model).route_exists)
        return QString();
    if (!_column(model, index.column()).master)
        return QString();
    const std::vector<int>& timed = _timed(model, index.column());
    const int p = row->stop_idx;
    // The ends count as outside: with timed stops 2 and 6, a blank row of stop 2 or stop 6 gets
    // this sign, and the segment is looked at for stops 3 to 5 alone.
    if (timed.empty() || p <= timed.front() || p >= timed.back())
        return kOutsideRun;
    const LayoutInfo& layout = _layout(model);
    if (p < 0 || p >= static_cast<int>(layout.segment_start.size()))
        return kOutsideRun;
    // The first timed stop at or after the segment's start decides. Take the segment 3 to 5 and a
    // blank row at 4: timed stops 1, 3, 7 find 3, so the train runs through; timed stops 1, 7 find
    // 7, which lies past 5, so it does not run there.
    const int first = layout.segment_start[static_cast<std::size_t>(p)];
    const int last = layout.segment_end[static_cast<std::size_t>(p)];
    auto it = std::lower_bound(timed.begin(), timed.end(), first);
    return (it != timed.end() && *it <= last) ? kRunsThrough : kNotRunning;
}

// ---- painting ------------------------------------------------------------------------

void TimetableDelegate::_draw_line(QPainter* painter, const QRect& area, Qt::Alignment alignment, const QString& text,
                                   const QFont& font, TextCache& cache) {
    if (text.isEmpty())
        return;
    // A cache serves one font at a time, so another font empties it. That is why track names,
    // drawn in a smaller font, have a cache of their own: sharing one would empty it again and
    // again within a repaint. The size limit keeps it from growing without end.
    if (cache.font != font || cache.texts.size() > 20000) {
        cache.font = font;
        cache.texts.clear();
    }
    auto it = cache.texts.find(text);
    if (it == cache.texts.end()) {
        // Plain text keeps characters such as < from being read as markup. Preparing with the font
        // lays the text out now, so the size read below is the one that will be drawn.
        QStaticText laid_out(text);
        laid_out.setTextFormat(Qt::PlainText);
        laid_out.prepare(QTransform(), font);
        it = cache.texts.insert(text, laid_out);
    }
    const QSizeF size = it->size();
    // Left and top apply when no other alignment is set. In an area from 10 with width 100, a text
    // 40 wide starts at 70 when right-aligned and at 40 when centred. Left plus width is used
    // because QRect::right() is one less than that.
    qreal x = area.left();
    if (alignment & Qt::AlignRight)
        x = area.left() + area.width() - size.width();
    else if (alignment & Qt::AlignHCenter)
        x = area.left() + (area.width() - size.width()) / 2;
    qreal y = area.top();
    if (alignment & Qt::AlignBottom)
        y = area.top() + area.height() - size.height();
    else if (alignment & Qt::AlignVCenter)
        y = area.top() + (area.height() - size.height()) / 2;
    painter->setFont(font);
    // Clipping needs a save and a restore of the painter, so it is limited to text that would run
    // into the neighbouring cells.
    const bool overflows = size.width() > area.width() || size.height() > area.height();
    if (overflows) {
        painter->save();
        painter->setClipRect(area, Qt::IntersectClip);
    }
    painter->drawStaticText(QPointF(x, y), *it);
    if (overflows)
        painter->restore();
}

// Paints a cell from back to front: track box, background, text, stop mark, grid lines, selection
// frame. Later layers lie over earlier ones, so the order matters.
void TimetableDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* model = qobject_cast<const TimetableModel*>(index.model());
    // The caches and row numbers below mean something for a TimetableModel alone; another model
    // gets the standard painting.
    if (!model) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // The option of the view already carries state, palette, font and rectangle. Only the
    // roles painted here are asked of the model; the background is one per column.
    const QStyleOptionViewItem& opt = option;
    const QRect rect = opt.rect;
    const int row = index.row();
    const bool selected = opt.state & QStyle::State_Selected;
    const bool focused = opt.state & QStyle::State_HasFocus;
    const QBrush background = _background(model, index);

    // Painting leaves the painter as it found it; these are all it changes (a full save
    // and restore per cell costs more than the cell).
    const QPen old_pen = painter->pen();
    const QBrush old_brush = painter->brush();
    const QFont old_font = painter->font();
    // Must run on each way out from here on. A clip is not covered, so code that sets one has to
    // undo it itself, as _draw_line does.
    const auto restore = [&] {
        painter->setPen(old_pen);
        painter->setBrush(old_brush);
        painter->setFont(old_font);
    };

    // This row has its own painter for background, lines of text and grid, so none of the steps
    // below apply to it.
    if (row == model->subsequent_row()) {
        _paint_subsequent(painter, opt, background, index, model);
        restore();
        return;
    }

    const QString display = index.data(Qt::DisplayRole).toString();
    const RowInfo* station_row = _row(model, row);
    QString placeholder;
    // A cell that is selected or has the focus shows no sign, so that it looks as empty as it is.
    if (station_row && display.isEmpty() && !focused && !selected)
        placeholder = _get_placeholder_symbol(index, model);

    QRect cell = rect;
    if (station_row && station_row->show_track_name) {
        // The box is filled on its own and cut off the cell afterwards, so neither the highlight
        // nor the train's background covers it.
        const QRect box(rect.left(), rect.top(), TRACK_BOX_WIDTH, rect.height());
        painter->fillRect(box, kTrackBox);
        QString short_name;
        const StationRow* sr = model->station_row_at(row);
        // The stop gives a track id, and the station's tracks give the short name for it. Where a
        // link of that chain is missing, the box stays blank.
        if (ObjectRef stop = TimetableModel::stop_at(_column(model, index.column()).master, sr->stop_idx)) {
            const QString track_id = text(stop, keys::track_id);
            if (!track_id.isEmpty()) {
                ObjectRef tracks = object_or_null(station_row->station, keys::tracks);
                if (ObjectRef track = object_or_null(tracks, track_id))
                    short_name = text(track, keys::track_short_name);
            }
        }
        if (!short_name.isEmpty()) {
            // The small font is derived again only when the view's font changes or the size is not
            // set yet. Comparing with the base font is needed because the derived one differs from
            // it by design.
            if (_track_font_base != opt.font || _track_font.pointSize() != TRACK_FONT_POINTS) {
                _track_font_base = opt.font;
                _track_font = opt.font;
                _track_font.setPointSize(TRACK_FONT_POINTS);
            }
            painter->setPen(kDefaultTrainColor);
            _draw_line(painter, box, Qt::AlignCenter, short_name, _track_font, _track_text_cache);
        }
        cell.setLeft(rect.left() + TRACK_BOX_WIDTH);
    }

    fill_item_background(painter, cell, opt, background);

    const int note_row = model->note_row();
    const bool header_row = row < TimetableModel::HEADER_ROW_COUNT;
    if (!display.isEmpty() || !placeholder.isEmpty()) {
        const QRect text_area = cell.adjusted(kTextMargin, 0, -kTextMargin, 0);
        const QVariant align_value = index.data(Qt::TextAlignmentRole);
        // The model's alignment wins. Without one, header cells are centred and the others stand
        // at the right.
        const Qt::Alignment fallback = header_row ? Qt::Alignment(Qt::AlignCenter) : (Qt::AlignRight | Qt::AlignVCenter);
        const Qt::Alignment alignment = align_value.isValid() ? Qt::Alignment(align_value.toInt()) : fallback;
        if (!placeholder.isEmpty()) {
            painter->setPen(QColor(Qt::gray));
            // Centred over the whole rectangle, track box included, so the signs of a column line
            // up whether or not a station shows its track.
            _draw_line(painter, rect, Qt::AlignCenter, placeholder, opt.font, _text_cache);
        } else if (header_row || station_row || row == note_row) {
            painter->setPen(color_or(index.data(Qt::ForegroundRole), opt.palette.color(QPalette::Text)));
            // These two rows can hold text of several lines, which needs word wrap; _draw_line
            // does not break lines.
            if (row == TimetableModel::DESTINATION_ROW || row == note_row) {
                painter->setFont(opt.font);
                painter->drawText(text_area, int(alignment) | Qt::TextWordWrap, display);
            } else {
                _draw_line(painter, text_area, alignment, display, opt.font, _text_cache);
            }
        }
    }

    // Type 0 gets a solid bar and -1 a dotted line; other types get no mark. The focused cell goes
    // without.
    if (station_row && !focused) {
        const QVariant stop_type = index.data(StopTypeRole);
        if (stop_type.isValid()) {
            const int type = stop_type.toInt();
            if (type == 0) {
                painter->fillRect(QRect(rect.left() + PASS_BAR_X, rect.top(), 2, rect.height()), QColor(Qt::gray));
            } else if (type == -1) {
                painter->setPen(QPen(QColor(Qt::gray), 2, Qt::DotLine));
                const int x = rect.left() + OPERATIONAL_STOP_X;
                painter->drawLine(x, rect.top(), x, rect.bottom());
            }
        }
    }

    // Grid lines: the right edge of every cell, then the line under it.
    painter->setPen(QPen(kGridLine, 1));
    painter->drawLine(rect.topRight(), rect.bottomRight());
    // With 5 header rows and 10 station rows this would be 14. Without stations it falls on a
    // header row, which the station_row test below keeps out.
    const int last_station_row = TimetableModel::HEADER_ROW_COUNT + model->station_row_count() - 1;
    // Strong lines close the three blocks of the grid: the header, the stations and the note.
    if (row == TimetableModel::DESTINATION_ROW || row == note_row || (station_row && row == last_station_row)) {
        painter->setPen(QPen(kStrongLine, 1));
        painter->drawLine(rect.bottomLeft(), rect.bottomRight());
    } else if (row < TimetableModel::DESTINATION_ROW) {
        painter->drawLine(rect.bottomLeft(), rect.bottomRight());
    } else if (station_row) {
        const StationRow* here = model->station_row_at(row);
        const StationRow* below = model->station_row_at(row + 1);
        // Two rows of one stop are parted by a dashed line. Rows of different stops get a solid
        // line where the segment changes and none inside a segment, so a line between stations
        // shows a segment border.
        if (below && below->stop_idx == here->stop_idx) {
            painter->setPen(QPen(kGridLine, 1, Qt::DashLine));
            painter->drawLine(rect.bottomLeft(), rect.bottomRight());
        } else if (below) {
            const StopConfig* a = config_of(model, here);
            const StopConfig* b = config_of(model, below);
            if (a && b && a->segment_id != b->segment_id)
                painter->drawLine(rect.bottomLeft(), rect.bottomRight());
        }
    }

    if (selected) {
        painter->setPen(QPen(kSelectionFrame, 1));
        painter->setBrush(Qt::NoBrush);
        // The half pixel keeps the one-pixel frame inside the cell. For a cell at (10, 20) of 50
        // by 20, the frame runs from (10.5, 20.5) with size 49 by 19 and covers the pixel columns
        // 10 to 59.
        painter->drawRect(QRectF(rect.x() + 0.5, rect.y() + 0.5, rect.width() - 1, rect.height() - 1));
    }
    restore();
}

// Builds the number and colour of each train linked after the column's train. The result is empty
// when the column has no train or the model has no project or route.
std::vector<TimetableDelegate::SubsequentLine> TimetableDelegate::_subsequent_lines(const QModelIndex& index,
                                                                                 const TimetableModel* model) const {
    std::vector<SubsequentLine> lines;
    const QString train_id = train_id_at(model, index.column());
    if (train_id.isEmpty() || !model->project || model->route_id.isEmpty())
        return lines;
    TovraxProject& project = *model->project;
    ObjectRef d_train = project.diagram_train(model->route_id, model->diagram_id, model->direction, train_id);
    const Array& entries = items(d_train, keys::subsequent_trains);
    // Entries that no longer resolve leave a gap; later entries do not move up.
    const std::size_t count = std::min<std::size_t>(entries.size(), MAX_SUBSEQUENT_SHOWN);
    for (std::size_t i = 0; i < count; ++i) {
        ObjectRef entry = entries[i].as_object();
        const QString linked_id = text(entry, keys::train_id);
        if (linked_id.isEmpty())
            continue;
        // The link names its own route and direction, so it can lead to a train outside the grid
        // on show.
        ObjectRef linked = project.master_train(text(entry, keys::route_id),
                                                text(entry, keys::direction), linked_id);
        if (!linked)
            continue;
        QString number = text(linked, keys::train_number);
        if (number.isEmpty())
            number = QStringLiteral("(番号なし)");
        QColor color = kDefaultTrainColor;
        const QString type_id = text(linked, keys::train_type_id);
        // A train without a type, a type not in the project and a colour that cannot be read all
        // end in the default colour.
        if (ObjectRef type = type_id.isEmpty() ? nullptr : object_or_null(project.train_types, type_id)) {
            const QColor main(text(type, keys::main_color));
            if (main.isValid())
                color = main;
        }
        lines.push_back({number, color});
    }
    return lines;
}

// Draws the whole cell except the selection frame, because paint returns right after this call.
// paint also restores the pen and font changed here.
void TimetableDelegate::_paint_subsequent(QPainter* painter, const QStyleOptionViewItem& option,
                                          const QBrush& background, const QModelIndex& index,
                                          const TimetableModel* model) const {
    fill_item_background(painter, option.rect, option, background);

    const std::vector<SubsequentLine> lines = _subsequent_lines(index, model);
    const QRect rect = option.rect;
    if (!lines.empty()) {
        const int line_height = QFontMetrics(option.font).height();
        const int block = line_height * static_cast<int>(lines.size());
        // Centres the lines as one block: in a row 60 high, two lines of 15 start 15 below the
        // top. A block taller than the row gets a negative offset and runs over at the top and the
        // bottom.
        int y = rect.top() + (rect.height() - block) / 2;
        for (const SubsequentLine& line : lines) {
            painter->setPen(line.color);
            _draw_line(painter, QRect(rect.left(), y, rect.width(), line_height), Qt::AlignCenter, line.text,
                       option.font, _text_cache);
            y += line_height;
        }
    }
    painter->setPen(QPen(kGridLine, 1));
    painter->drawLine(rect.topRight(), rect.bottomRight());
    painter->drawLine(rect.bottomLeft(), rect.bottomRight());
}

// Takes the width from the base class and changes the height of the rows that need more room. With
// a font 16 high, line is 24, which gives 32 for the car count, 48 for the destination, 72 for the
// subsequent trains and 96 for the note.
QSize TimetableDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    const auto* model = qobject_cast<const TimetableModel*>(index.model());
    if (!model)
        return size;
    const int line = QFontMetrics(option.font).height() + 8;
    const int row = index.row();
    if (row == TimetableModel::CAR_COUNT_ROW)
        size.setHeight(std::max(line, 32));
    else if (row == TimetableModel::DESTINATION_ROW)
        size.setHeight(2 * line);
    else if (row == model->subsequent_row())
        size.setHeight(3 * line);
    else if (row == model->note_row())
        size.setHeight(4 * line);
    return size;
}

// ---- editing -----------------------------------------------------------------------

QWidget* TimetableDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                         const QModelIndex& index) const {
    // These rows are edited through their pickers only.
    if (index.row() == TimetableModel::RUNNING_DAYS_ROW || index.row() == TimetableModel::OPERATION_ROW ||
        index.row() == TimetableModel::TRAIN_TYPE_ROW)
        return nullptr;
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    // Editors of another kind are returned as the base class made them, without the Enter handling
    // below.
    if (auto* line_edit = qobject_cast<QLineEdit*>(editor)) {
        // The same alignment as in the painted cell, so the text does not jump when editing
        // begins.
        const QVariant align_value = index.data(Qt::TextAlignmentRole);
        if (align_value.isValid())
            line_edit->setAlignment(Qt::Alignment(align_value.toInt()));
        // Brings the editor's key presses to eventFilter. The cast is needed because Qt declares
        // createEditor const.
        line_edit->installEventFilter(const_cast<TimetableDelegate*>(this));
        const auto* model = qobject_cast<const TimetableModel*>(index.model());
        if (model && model->station_row_at(index.row()) && _is_track_editable(index, model)) {
            // Keeps the typed text clear of the track box at the left of the cell.
            line_edit->setTextMargins(TRACK_BOX_WIDTH, 0, 0, 0);
            // Qt's table editor widens itself to its text from a minimum worked out
            // before this margin existed; without it a full time is scrolled half out.
            line_edit->setMinimumWidth(line_edit->minimumWidth() + TRACK_BOX_WIDTH);
        }
    }
    return editor;
}

void TimetableDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    QStyledItemDelegate::setEditorData(editor, index);
    if (auto* line_edit = qobject_cast<QLineEdit*>(editor)) {
        // The editor that Enter opens on the next cell has its whole text selected: the
        // usual next keys are a new time, which must replace the one shown, not follow it.
        auto* view = qobject_cast<TimetableView*>(parent());
        // When the delegate is not a child of the view, the view is reached from the editor: its
        // parent is the viewport, and the viewport's parent is the view.
        if (!view && editor->parentWidget())
            view = qobject_cast<TimetableView*>(editor->parentWidget()->parentWidget());
        if (view && view->is_opening_next_editor()) {
            line_edit->selectAll();
            return;
        }
        // Run twice, now and on the next turn of the event loop. The timer has the line editor as
        // its context, so it is dropped if the editor has been destroyed by then.
        auto to_end = [line_edit] {
            line_edit->deselect();
            line_edit->setCursorPosition(static_cast<int>(line_edit->text().size()));
        };
        to_end();
        // Qt selects a new editor's whole text right after this call; undo that once it
        // has. A key that opened the editor has been typed by then and is kept.
        QTimer::singleShot(0, line_edit, to_end);
    }
}

void TimetableDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
    QStyledItemDelegate::setModelData(editor, model, index);
}

// Takes Enter out of the standard handling so that the next cell can be opened after the commit.
// Other keys and events go to the base class.
bool TimetableDelegate::eventFilter(QObject* object, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key_event = static_cast<QKeyEvent*>(event);
        auto* editor = qobject_cast<QLineEdit*>(object);
        if (editor && (key_event->key() == Qt::Key_Return || key_event->key() == Qt::Key_Enter)) {
            // Noted first: the commit may rebuild the grid.
            auto* view = qobject_cast<TimetableView*>(parent());
            const QModelIndex current = view ? view->currentIndex() : QModelIndex();
            // Kept as plain numbers, because a model index does not survive a rebuild of the grid.
            const int row = current.row();
            const int column = current.column();
            // The commit comes first, since it reads the text from the editor that the next signal
            // closes.
            emit commitData(editor);
            emit closeEditor(editor, QAbstractItemDelegate::SubmitModelCache);
            if (view && current.isValid()) {
                // After a rebuild that the commit may have scheduled first.
                QTimer::singleShot(0, view, [view, row, column] { view->move_to_next_cell_and_edit(row, column); });
            }
            // Tells Qt that the key is dealt with; passing it on would make the base class commit
            // and close a second time.
            return true;
        }
    }
    return QStyledItemDelegate::eventFilter(object, event);
}

// Sends a mouse release to the chooser of the cell it falls on. Returning true marks it as
// handled; other events, and cells without a chooser, go to the base class.
bool TimetableDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) {
    auto* tm = qobject_cast<TimetableModel*>(model);
    if (!tm || event->type() != QEvent::MouseButtonRelease)
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    // Null when the option names no item view; the choosers test for that before they use it.
    auto* view = qobject_cast<QAbstractItemView*>(const_cast<QWidget*>(option.widget));
    const int row = index.row();
    const auto* mouse = static_cast<QMouseEvent*>(event);
    // Only the strip of the track box opens the menu. The rest of a station cell behaves as an
    // ordinary editable cell.
    if (tm->station_row_at(row) && mouse->position().x() < option.rect.left() + TRACK_BOX_WIDTH &&
        _is_track_editable(index, tm)) {
        _show_track_menu(index, tm, view);
        return true;
    }
    if (row == TimetableModel::RUNNING_DAYS_ROW) {
        _show_diagram_picker_menu(index, tm, view);
        return true;
    }
    if (row == TimetableModel::OPERATION_ROW) {
        _show_operation_picker_menu(index, tm, view);
        return true;
    }
    if (row == TimetableModel::TRAIN_TYPE_ROW) {
        _show_train_type_menu(index, tm, view);
        return true;
    }
    if (row == tm->subsequent_row()) {
        _show_subsequent_train_dialog(index, tm, view);
        return true;
    }
    if (row == tm->note_row()) {
        _show_note_popup(index, tm, view);
        return true;
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

// ---- choosers -------------------------------------------------------------------------

QList<int> TimetableDelegate::_target_columns(const QModelIndex& index, QAbstractItemView* view) {
    // The columns a choice applies to: those selected in the pressed row, provided that the
    // pressed cell is one of them. With 2, 3 and 5 selected, a press on 3 gives 2, 3, 5, and a
    // press on 7 gives 7 alone.
    QList<int> columns;
    if (view && view->selectionModel()) {
        QSet<int> seen;
        for (const QModelIndex& selected : view->selectionModel()->selectedIndexes()) {
            if (selected.row() == index.row() && !seen.contains(selected.column())) {
                seen.insert(selected.column());
                columns.append(selected.column());
            }
        }
    }
    if (!columns.contains(index.column()))
        return {index.column()};
    // The selection model returns its indexes unsorted; sorting makes the edits run from left to
    // right.
    std::sort(columns.begin(), columns.end());
    return columns;
}

// The cell rectangle is in viewport coordinates, so the viewport and not the view must map it to
// the screen.
QPoint TimetableDelegate::_below_cell(const QModelIndex& index, QAbstractItemView* view) {
    const QRect r = view->visualRect(index);
    return view->viewport()->mapToGlobal(r.bottomLeft());
}

// A picker that has not been set leaves the press without effect; the other choosers follow the
// same rule.
void TimetableDelegate::_show_track_menu(const QModelIndex& index, TimetableModel* model, QAbstractItemView* view) {
    if (!model || !view || !pickers.track)
        return;
    ObjectRef station = station_of_row(model, model->station_row_at(index.row()));
    if (!station)
        return;
    const StationRow* row = model->station_row_at(index.row());
    // Stays null when the train has no stop here, so the picker starts without a current track.
    Value track_id;
    if (ObjectRef stop = TimetableModel::stop_at(master_at(model, index.column()), row->stop_idx))
        track_id = stop->get(keys::track_id);
    // A picker can run its own event loop, and the model may be destroyed meanwhile; the guard
    // then reads as null and nothing is written.
    QPointer<TimetableModel> guard(model);
    const std::optional<Value> chosen = pickers.track(view, station, track_id, _below_cell(index, view));
    // No value means the choice was abandoned. A chosen null is still a choice and goes to the
    // model as an invalid variant.
    if (chosen && guard)
        model->setData(index, to_variant(*chosen), TrackIdRole);
}

void TimetableDelegate::_show_diagram_picker_menu(const QModelIndex& index, TimetableModel* model,
                                                  QAbstractItemView* view) {
    if (!model || !view || !model->project || !pickers.diagram)
        return;
    // Selected columns without a train are left out, and with none remaining the picker does not
    // open.
    QStringList train_ids;
    for (int column : _target_columns(index, view)) {
        const QString id = train_id_at(model, column);
        if (!id.isEmpty())
            train_ids.append(id);
    }
    if (train_ids.isEmpty())
        return;
    // Copies, because they are needed after the picker has closed. update_data thus reloads the
    // grid that was shown when it opened and is not handed references to the model's own fields.
    const QString route_id = model->route_id;
    const QString diagram_id = model->diagram_id;
    const QString direction = model->direction;
    QPointer<TimetableModel> guard(model);
    // The picker works on the project directly, so the model reloads when it returns true.
    if (pickers.diagram(view, *model->project, train_ids, diagram_id, route_id, direction, _below_cell(index, view)) &&
        guard)
        model->update_data(route_id, diagram_id, direction);
}

// Works on the pressed column alone, whatever else is selected. Nothing is written here: the
// picker gets the project and the ids that name the train.
void TimetableDelegate::_show_operation_picker_menu(const QModelIndex& index, TimetableModel* model,
                                                    QAbstractItemView* view) {
    if (!model || !view || !model->project || !pickers.operation)
        return;
    const QString train_id = train_id_at(model, index.column());
    if (train_id.isEmpty())
        return;
    pickers.operation(view, *model->project, model->diagram_id, model->route_id, model->direction, train_id,
                      _below_cell(index, view));
}

void TimetableDelegate::_show_train_type_menu(const QModelIndex& index, TimetableModel* model,
                                              QAbstractItemView* view) {
    if (!model || !view || !model->project || !pickers.train_type)
        return;
    // The pressed column supplies the type shown as current, even when the choice will apply to
    // several columns.
    ObjectRef master = master_at(model, index.column());
    const Value current = master ? master->get(keys::train_type_id) : Value();
    // Fixed before the picker opens, so a selection that changes while it is open does not alter
    // which trains are edited.
    const QList<int> targets = _target_columns(index, view);
    QPointer<TimetableModel> guard(model);
    const std::optional<Value> chosen = pickers.train_type(view, *model->project, current, _below_cell(index, view));
    if (!chosen || !guard)
        return;
    // One step per column whose type changes.
    for (int column : targets)
        model->setData(model->index(TimetableModel::TRAIN_TYPE_ROW, column), to_variant(*chosen), Qt::EditRole);
}

// Needs a full context of project, route, diagram and train, since the links belong to the train's
// entry in one diagram. Like the operation chooser, it leaves the changes to the picker.
void TimetableDelegate::_show_subsequent_train_dialog(const QModelIndex& index, TimetableModel* model,
                                                      QAbstractItemView* view) {
    if (!model || !view || !model->project || !pickers.subsequent)
        return;
    if (model->route_id.isEmpty() || model->diagram_id.isEmpty())
        return;
    const QString train_id = train_id_at(model, index.column());
    if (train_id.isEmpty())
        return;
    TovraxProject& project = *model->project;
    // The train of this diagram holds the links, so without it there is nothing to edit. The
    // master record is passed along beside it.
    ObjectRef d_train = project.diagram_train(model->route_id, model->diagram_id, model->direction, train_id);
    if (!d_train)
        return;
    ObjectRef master = project.master_train(model->route_id, model->direction, train_id);
    pickers.subsequent(view, project, d_train, master, model->diagram_id, model->route_id, model->direction);
}

// Opens the note of the pressed train above the top left corner of its cell, raised by
// NOTE_POPUP_RAISE. A train without a record starts with an empty note.
void TimetableDelegate::_show_note_popup(const QModelIndex& index, TimetableModel* model, QAbstractItemView* view) {
    if (!model || !view || !pickers.note)
        return;
    ObjectRef master = master_at(model, index.column());
    const QString note = master ? text(master, keys::note) : QString();
    const QRect r = view->visualRect(index);
    const QPoint pos = view->viewport()->mapToGlobal(r.topLeft()) - QPoint(0, NOTE_POPUP_RAISE);
    QPointer<TimetableModel> guard(model);
    // No value means the note is left alone, while an empty string is an edit like any other and
    // is written.
    const std::optional<QString> edited = pickers.note(view, note, pos);
    if (edited && guard)
        model->setData(index, *edited, Qt::EditRole);
}

}  // namespace tovrax
