// The vehicle-operation page of the main window: the group chooser, the operation list and
// the chart with its hour header, scrolling together.

#include "main_window.h"

#include "core/history_manager.h"
#include "core/keys.h"
#include "common/gui_utils.h"
#include "common/view_scales.h"
#include "main_window_operations.h"
#include "timeline/scene.h"
#include "timeline/view.h"

#include <QAbstractTextDocumentLayout>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tovrax {

namespace {

// The two cells add up to 240 pixels. The header labels, the list's fixed width and each item's
// size hint repeat these numbers as literals, so a change here has to be made there too, or the
// headings and rows no longer line up.
constexpr int kNumberWidth = 100;
constexpr int kPlaceWidth = 140;

// "05:03" of a stored time; "--:--" for none or an unreadable one.
QString list_time(const QString& time) {
    if (time.isEmpty())
        return QStringLiteral("--:--");
    const QStringList parts = time.split(QLatin1Char(':'));
    // Hours and minutes are enough; a seconds part is ignored, so "5:3:20" gives "05:03". Text
    // without a colon counts as unreadable.
    if (parts.size() < 2)
        return QStringLiteral("--:--");
    bool ok_h = false;
    bool ok_m = false;
    const int h = parts.at(0).toInt(&ok_h);
    const int m = parts.at(1).toInt(&ok_m);
    if (!ok_h || !ok_m)
        return QStringLiteral("--:--");
    return QStringLiteral("%1:%2").arg(h, 2, 10, QLatin1Char('0')).arg(m, 2, 10, QLatin1Char('0'));
}

// Builds an HTML fragment, so location and track are both escaped before they are joined to the
// markup. A missing location shows as a full-width question mark, and a missing track drops the
// brackets as well.
QString place_text(const ObjectRef& op, const QString& location_key, const QString& track_key) {
    QString location = text(op, location_key);
    QString result = location.isEmpty() ? QStringLiteral("？") : location.toHtmlEscaped();
    const QString track = text(op, track_key);
    if (!track.isEmpty())
        result += QStringLiteral("<span style='font-size: 10px; color: gray;'>(") + track.toHtmlEscaped() +
                  QStringLiteral(")</span>");
    return result.trimmed();
}

// Lays the HTML out at the width of the cell and draws it centred both ways. The width has to be
// set before the height is read, because wrapping decides the height: a text 34 pixels high in a
// row of 70 starts 18 pixels down.
void paint_html(QPainter* painter, const QRect& rect, const QString& html, const QFont& font) {
    QTextDocument doc;
    doc.setDefaultFont(font);
    doc.setDocumentMargin(0);
    QTextOption option;
    option.setAlignment(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WordWrap);
    doc.setDefaultTextOption(option);
    doc.setHtml(html);
    doc.setTextWidth(rect.width());
    // The shifted origin and the clip must not reach the next cell, which is painted with the same
    // painter.
    painter->save();
    painter->translate(rect.left(), rect.top() + (rect.height() - doc.size().height()) / 2);
    painter->setClipRect(QRectF(0, -rect.top(), rect.width(), rect.height() + rect.top()));
    doc.drawContents(painter);
    painter->restore();
}

}  // namespace

// ---- the operation list ---------------------------------------------------------------

void OperationPageDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    // The base class's paint is not called, so a selected or hovered row looks like any other. The
    // number cell covers the first 100 pixels of the row and the place cell the next 140.
    const QRect r = option.rect;
    const QRect number(r.left(), r.top(), kNumberWidth, r.height());
    const QRect place(r.left() + kNumberWidth, r.top(), kPlaceWidth, r.height());
    painter->fillRect(number, index.data(OperationPageList::ColorRole).value<QColor>());
    painter->fillRect(place, QColor(QStringLiteral("#f7f7f7")));
    paint_html(painter, number, index.data(OperationPageList::NumberRole).toString(), option.font);
    paint_html(painter, place, index.data(OperationPageList::PlaceRole).toString(), option.font);
}

// Hands back the size stored in the item when the list was filled, so the height of a row is
// decided in MainWindow::_update_op_list_widget and not here.
QSize OperationPageDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    return index.data(Qt::SizeHintRole).toSize();
}

OperationPageList::OperationPageList(QWidget* parent) : QListWidget(parent) {
    setItemDelegate(new OperationPageDelegate(this));
    // Without tracking, move events come only while a button is held, and the pointing hand would
    // not appear on a plain hover. The viewport is the widget under the mouse, so it needs the
    // setting too.
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
}

// Setting margins lays the viewport out again, and this is called on each resize and each change
// of the chart's scroll ranges; equal margins are therefore left alone.
void OperationPageList::set_viewport_margins(int top, int bottom) {
    if (viewportMargins() != QMargins(0, top, 0, bottom))
        setViewportMargins(0, top, 0, bottom);
}

// The point is in viewport coordinates. The cell is half open: x = 99 still belongs to the number,
// x = 100 is already the place cell. Below the last row itemAt finds nothing and the result is
// empty.
QString OperationPageList::operation_at_number(const QPoint& pos) const {
    if (pos.x() < 0 || pos.x() >= kNumberWidth)
        return QString();
    const QListWidgetItem* item = itemAt(pos);
    return item ? item->data(Qt::UserRole).toString() : QString();
}

void OperationPageList::mouseMoveEvent(QMouseEvent* event) {
    if (operation_at_number(event->position().toPoint()).isEmpty() &&
        !itemAt(event->position().toPoint()))
        viewport()->unsetCursor();
    else if (!operation_at_number(event->position().toPoint()).isEmpty())
        viewport()->setCursor(Qt::PointingHandCursor);
    else
        viewport()->unsetCursor();
    QListWidget::mouseMoveEvent(event);
}

void OperationPageList::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        const QString op = operation_at_number(event->position().toPoint());
        if (!op.isEmpty() && number_pressed) {
            // Queued: the preview's editor may rebuild this list when it closes, and no
            // frame of this press may be on the stack then.
            QTimer::singleShot(0, this, [this, op] {
                // The callback is tested again because it may have been replaced or cleared in the
                // meantime. The id is captured by value, and the list as context object cancels
                // the call if the list is destroyed first.
                if (number_pressed)
                    number_pressed(op);
            });
        }
    }
    // The base class still gets the press, so the row also becomes current in the usual way.
    QListWidget::mousePressEvent(event);
}

// ---- the page ---------------------------------------------------------------------------

void MainWindow::_build_operation_page(QWidget* page) {
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    op_control_bar = new QWidget(page);
    op_control_bar->setFixedHeight(40);
    op_control_bar->setProperty("class", "header_bar");
    auto* bar = new QHBoxLayout(op_control_bar);
    bar->setContentsMargins(10, 0, 10, 0);
    bar->setSpacing(10);
    op_group_combo = new QComboBox(op_control_bar);
    op_group_combo->setFixedSize(280, 32);
    bar->addWidget(op_group_combo);
    btn_edit_operations = new QPushButton(QStringLiteral("編集"), op_control_bar);
    btn_edit_operations->setFixedWidth(60);
    btn_edit_operations->setProperty("class", "text_button");
    // Stays disabled until _update_op_group_combo finds that an operation editor is installed.
    btn_edit_operations->setEnabled(false);
    bar->addWidget(btn_edit_operations);
    bar->addStretch(1);
    bar->addWidget(new QLabel(QStringLiteral("表示幅:"), op_control_bar));
    timeline_width_combo = new QComboBox(op_control_bar);
    timeline_width_combo->setFixedWidth(80);
    bar->addWidget(timeline_width_combo);
    layout->addWidget(op_control_bar);

    auto* header = new QWidget(page);
    header->setFixedHeight(40);
    header->setProperty("class", "header_bar");
    auto* header_row = new QHBoxLayout(header);
    header_row->setContentsMargins(0, 0, 0, 0);
    header_row->setSpacing(0);
    auto* number_head = new QLabel(QStringLiteral("運用番号"), header);
    number_head->setFixedWidth(100);
    number_head->setAlignment(Qt::AlignCenter);
    number_head->setStyleSheet(QStringLiteral("font-size: 14px; font-weight: bold;"));
    header_row->addWidget(number_head);
    auto* place_head = new QLabel(QStringLiteral("出入庫"), header);
    place_head->setFixedWidth(140);
    place_head->setAlignment(Qt::AlignCenter);
    place_head->setStyleSheet(QStringLiteral("font-size: 14px; font-weight: bold; border-right: 1px solid #dddddd;"));
    header_row->addWidget(place_head);
    timeline_header_view = new TimelineHeaderView();
    timeline_header_view->setParent(header);
    header_row->addWidget(timeline_header_view, 1);
    layout->addWidget(header);

    auto* body = new QWidget(page);
    auto* body_row = new QHBoxLayout(body);
    body_row->setContentsMargins(0, 0, 0, 0);
    body_row->setSpacing(0);
    op_list_widget = new OperationPageList(body);
    op_list_widget->setObjectName(QStringLiteral("operation_list"));
    op_list_widget->setFixedWidth(240);
    op_list_widget->setFrameShape(QFrame::NoFrame);
    // The list's scroll value is copied to and from the chart's, so it has to count pixels.
    // Scrolling by item would count rows: three rows of 70 pixels would read 3 instead of 210.
    op_list_widget->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    op_list_widget->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The hidden bar still holds the scroll position, and the chart's bar drives it through the
    // connections below.
    op_list_widget->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets Qt measure one row and take the rest as equal; this holds as long as each item gets the
    // same size hint.
    op_list_widget->setUniformItemSizes(true);
    op_list_widget->number_pressed = [this](const QString& op) { _open_operation_preview(op); };
    body_row->addWidget(op_list_widget);
    timeline_view = new TimelineView();
    timeline_view->setParent(body);
    body_row->addWidget(timeline_view, 1);
    layout->addWidget(body, 1);

    build_scale_combo(timeline_width_combo, app_settings.load_timeline_width_scale(), this,
                      [this](int index) { _on_timeline_width_changed(index); });
    // Header and chart take the same scale, since their horizontal scroll values are exchanged
    // unchanged and would otherwise point at different times.
    const double scale = _get_timeline_scale_x();
    timeline_header_view->scene->set_scale_x(scale);
    timeline_view->scene->set_scale_x(scale);
    timeline_view->scene->set_history_manager(history_manager);

    connect(op_group_combo, &QComboBox::currentIndexChanged, this, &MainWindow::_on_operation_group_changed);
    connect(btn_edit_operations, &QPushButton::clicked, this, &MainWindow::_on_edit_operations_clicked);

    QScrollBar* list_v = op_list_widget->verticalScrollBar();
    QScrollBar* chart_v = timeline_view->verticalScrollBar();
    QScrollBar* chart_h = timeline_view->horizontalScrollBar();
    QScrollBar* header_h = timeline_header_view->horizontalScrollBar();
    // The links run both ways without looping, because a scroll bar emits valueChanged only on a
    // real change. The ranges must agree, though: with a list maximum of 300 and a chart maximum
    // of 310, moving the chart from 0 to 310 sets the list to 300 and pulls the chart back to 300.
    // _sync_op_list_viewport_margin keeps the two viewports equally high for this reason.
    connect(list_v, &QScrollBar::valueChanged, chart_v, &QScrollBar::setValue);
    connect(chart_v, &QScrollBar::valueChanged, list_v, &QScrollBar::setValue);
    connect(chart_h, &QScrollBar::valueChanged, header_h, &QScrollBar::setValue);
    connect(header_h, &QScrollBar::valueChanged, chart_h, &QScrollBar::setValue);
    // A new range can mean that a scroll bar came or went, which changes the chart's viewport and
    // with it the margins of list and header.
    connect(chart_v, &QScrollBar::rangeChanged, this, [this] { _sync_op_list_viewport_margin(); });
    connect(chart_h, &QScrollBar::rangeChanged, this, [this] { _sync_op_list_viewport_margin(); });
    // Qt centres a scene wider than its view; a planner reads the day from its start. Once
    // the chart first has a range, on the next turn (after Qt's own centring), it goes to
    // 0:00; afterwards it keeps where the user put it.
    connect(chart_h, &QScrollBar::rangeChanged, this, [this](int, int max) {
        if (_timeline_placed || max <= 0)
            return;
        // Set before the timer is started, so that further range changes in the same turn do not
        // queue a second jump.
        _timeline_placed = true;
        QTimer::singleShot(0, this, [this] {
            QScrollBar* bar = timeline_view->horizontalScrollBar();
            bar->setValue(bar->minimum());
        });
    });
}

void MainWindow::_on_timeline_width_changed(int) {
    const QString key = timeline_width_combo->currentData().toString();
    if (!key.isEmpty())
        app_settings.save_timeline_width_scale(key);
    // The time at the left edge stays there.
    QScrollBar* across = timeline_view->horizontalScrollBar();
    // The old scale has to be read before set_scale_x overwrites it. A scroll value of 600 at
    // scale 2 stands for 300; at scale 3 that place is found again at 900.
    const double old_scale = timeline_view->scene->scale_x;
    const double minute = old_scale > 0 ? across->value() / old_scale : 0.0;
    const double scale = _get_timeline_scale_x();
    timeline_view->scene->set_scale_x(scale);
    timeline_header_view->scene->set_scale_x(scale);
    // The scale is part of the list's build key, so a changed scale makes this rebuild list and
    // chart.
    _update_op_list_widget();
    _sync_op_list_viewport_margin();
    // Comes last: before the chart is rebuilt, its scroll bar has the range of the old scale and
    // would cut a larger value short.
    across->setValue(static_cast<int>(std::lround(minute * scale)));
}

// Refills the group chooser for the current diagram and then refreshes list and chart. The chosen
// group is kept if the diagram still has it, otherwise the first one is taken.
void MainWindow::_update_op_group_combo() {
    if (btn_edit_operations)
        btn_edit_operations->setEnabled(static_cast<bool>(editors().operations));
    const QListWidgetItem* current = diagram_list_widget ? diagram_list_widget->currentItem() : nullptr;
    const QString diagram_id = current ? current->data(Qt::UserRole).toString() : QString();
    const ObjectRef diagram = diagram_id.isEmpty() ? ObjectRef() : project.diagram(diagram_id);
    // Read before clear, which drops the current entry and its data.
    const QString remembered = op_group_combo->currentData().toString();
    {
        // Clearing and filling would emit currentIndexChanged and refresh the page with
        // half-filled data. The signals are held back, and one refresh follows after the block.
        const QSignalBlocker block(op_group_combo);
        op_group_combo->clear();
        // The order array decides which groups appear and in what sequence; the groups object only
        // supplies their names. Without an order the chooser stays empty and disabled, and the
        // list below is then built with an empty group id.
        const QStringList order = tovrax::items(diagram, keys::operation_groups_order).to_string_list();
        if (order.isEmpty()) {
            op_group_combo->setEnabled(false);
        } else {
            op_group_combo->setEnabled(true);
            const ObjectRef groups = object_or_null(diagram, keys::operation_groups);
            for (const QString& id : order)
                op_group_combo->addItem(text(object_or_null(groups, id), keys::operation_group_name), id);
            const int found = remembered.isEmpty() ? -1 : op_group_combo->findData(remembered);
            op_group_combo->setCurrentIndex(found >= 0 ? found : 0);
        }
    }
    _update_op_list_widget();
}

void MainWindow::_on_operation_group_changed(int) { _update_op_list_widget(); }

// Rebuilds the operation list and the chart from the current diagram and group, or keeps both if
// nothing they depend on has changed. It can therefore be called after any event that might
// matter.
void MainWindow::_update_op_list_widget() {
    const QListWidgetItem* current = diagram_list_widget ? diagram_list_widget->currentItem() : nullptr;
    const QString diagram_id = current ? current->data(Qt::UserRole).toString() : QString();
    const QString group_id = op_group_combo->count() > 0 ? op_group_combo->currentData().toString() : QString();
    // Every change of the records moves the revision (edits, undo and redo, editors,
    // loads): with it, the shown ids and the scale unchanged, list and chart stay.
    const OperationPageList::Build build{&project, project.revision(), diagram_id, group_id,
                                         timeline_view->scene->scale_x};
    // An unset key equals no build, so the first call goes through. The scene's own project and
    // ids are compared as well, because the key describes only what this method last asked for,
    // not what the chart shows now.
    if (op_list_widget->built == build && timeline_view->scene->project == &project &&
        timeline_view->scene->diagram_id == diagram_id && timeline_view->scene->operation_group_id == group_id) {
        // The contents stay, but the geometry may have changed since the last call.
        _sync_op_list_viewport_margin();
        return;
    }
    op_list_widget->built = build;
    op_list_widget->clear();
    const ObjectRef diagram = diagram_id.isEmpty() ? ObjectRef() : project.diagram(diagram_id);
    const ObjectRef group = object_or_null(object_or_null(diagram, keys::operation_groups), group_id);
    // Without a diagram or group the list stays empty; the chart is still updated below, so that
    // it does not go on showing the previous group.
    if (!diagram_id.isEmpty() && group) {
        const ObjectRef operations = object_or_null(diagram, keys::operations);
        // Rows follow the order of the ids in the group. An id is not dropped when its record
        // cannot be found; it still takes a row.
        for (const QString& op_id : tovrax::items(group, keys::operations).to_string_list()) {
            const ObjectRef op = object_or_null(operations, op_id);
            // A fraction lists its whole cars; a count the reader refuses lists as 0.
            const std::int64_t car_count = whole_count(op, keys::car_count);
            auto* item = new QListWidgetItem(op_list_widget);
            item->setSizeHint(QSize(240, 70));
            // operation_at_number reads this id back, and it is what the number_pressed callback
            // receives.
            item->setData(Qt::UserRole, op_id);
            // The texts are turned into HTML once, here, and the delegate only draws them. The
            // operation number comes from the records and is escaped, so a "<" in it cannot break
            // the markup.
            item->setData(OperationPageList::NumberRole,
                          QStringLiteral("<b style='font-size: 14px; text-decoration: underline;'>") +
                              text(op, keys::operation_number).toHtmlEscaped() +
                              QStringLiteral("</b><br/><span style='font-size: 12px; color: gray;'>(") +
                              QString::number(car_count) + QStringLiteral("両)</span>"));
            item->setData(OperationPageList::PlaceRole,
                          QStringLiteral("○") + place_text(op, keys::start_location, keys::start_track) +
                              QStringLiteral("<br/>△") + place_text(op, keys::end_location, keys::end_track) +
                              QStringLiteral("<br/>") + list_time(text(op, keys::start_time)) + QStringLiteral(" - ") +
                              list_time(text(op, keys::end_time)));
            item->setData(OperationPageList::ColorRole,
                          QColor(html_color(text(op, keys::main_color, QStringLiteral("#ffffff")), QStringLiteral("#ffffff"))));
        }
    }
    timeline_view->update_timeline(&project, diagram_id, group_id);
    // Has to follow the chart's update, since the height of the new scene decides whether a
    // vertical scroll bar is needed.
    _sync_op_list_viewport_margin();
}

void MainWindow::_sync_op_list_viewport_margin() {
    // resizeEvent also leads here, and it may arrive before the page has been built.
    if (!timeline_view || !op_list_widget || !timeline_header_view)
        return;
    // The list has no frame and the chart has one: the list's viewport takes the chart's
    // viewport's top and height, so that rows line up and both scroll to the same end.
    QScrollBar* h = timeline_view->horizontalScrollBar();
    // A bar that is always on counts even while the window is hidden. Its real height is not
    // settled until it is shown, so the size hint stands in.
    const bool h_shown = timeline_view->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOn || h->isVisible();
    const int h_height = h->isVisible() ? h->height() : h->sizeHint().height();
    // While the chart is hidden its geometry cannot be relied on, so the margins are estimated
    // from frame and scroll bar. Once it is visible, measured values replace them.
    int top = timeline_view->frameWidth();
    int bottom = timeline_view->frameWidth() + (h_shown ? h_height : 0);
    if (timeline_view->isVisible()) {
        const QRect chart = timeline_view->viewport()->geometry();
        // Both widgets are measured against the window, so the result holds even if they do not
        // start at the same height.
        const int offset = timeline_view->mapTo(timeline_view->window(), QPoint(0, 0)).y() -
                           op_list_widget->mapTo(op_list_widget->window(), QPoint(0, 0)).y();
        top = offset + chart.top();
        // QRect::bottom is the last row inside, hence the + 1. With a list 600 high, no offset and
        // a chart viewport from 1 to 582, the bottom margin is 600 - 583 = 17, and 1 + 582 + 17
        // fills the list again.
        bottom = op_list_widget->height() - (offset + chart.bottom() + 1);
    }
    op_list_widget->set_viewport_margins(std::max(0, top), std::max(0, bottom));

    QScrollBar* v = timeline_view->verticalScrollBar();
    const Qt::ScrollBarPolicy policy = timeline_view->verticalScrollBarPolicy();
    const int viewport_height = timeline_view->viewport()->height();
    // Works out whether a vertical bar takes width from the chart, even when it is not visible
    // yet. The header gets the same amount as right margin, so that its hours end where the
    // chart's do.
    const bool needed = policy == Qt::ScrollBarAlwaysOn ||
                        (policy != Qt::ScrollBarAlwaysOff && viewport_height > 0 &&
                         timeline_view->scene->sceneRect().height() > viewport_height);
    const int margin = needed ? (v->isVisible() ? v->width() : v->sizeHint().width()) : 0;
    if (margin != timeline_header_view->scene->right_margin)
        timeline_header_view->update_header(margin);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    // The base class goes first, so the margins are worked out after its own handling of the new
    // size.
    QMainWindow::resizeEvent(event);
    _sync_op_list_viewport_margin();
}

void MainWindow::_on_edit_operations_clicked() {
    const QListWidgetItem* current = diagram_list_widget->currentItem();
    if (!current)
        return;
    const QString group_id = op_group_combo->count() > 0 ? op_group_combo->currentData().toString() : QString();
    // The empty operation id means that no particular operation is asked for. The group id is
    // empty too when the chooser holds no group.
    _open_operation_editor(current->data(Qt::UserRole).toString(), group_id, QString());
}

void MainWindow::_open_operation_editor(const QString& diagram_id, const QString& group_id,
                                        const QString& operation_id) {
    // The hook is copied, so the running call does not depend on the stored one. An unset hook
    // makes this do nothing.
    const auto hook = editors().operations;
    if (!hook)
        return;
    hook(this, project, diagram_id, group_id, operation_id);
    // The editor may have added, renamed or removed groups, so the chooser is refilled first, and
    // it refreshes the list in turn. If the revision has not moved and the same ids are shown,
    // list and chart are kept.
    _update_op_group_combo();
}

void MainWindow::_open_operation_preview(const QString& operation_id) {
    const auto hook = editors().operation_preview;
    const QListWidgetItem* current = diagram_list_widget->currentItem();
    if (!hook || !current)
        return;
    // The window passes itself as parent, and the preview hands that parent on to the operation
    // editor if it is opened from there.
    hook(this, project, current->data(Qt::UserRole).toString(), operation_id);
}

}  // namespace tovrax
