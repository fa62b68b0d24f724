// The route editor window: the route list, the selected route's id, name and segment
// rows, and the preview of its stations in outbound order.

#include "dialogs/route.h"

#include "common/gui_utils.h"
#include "common/prompts.h"
#include "common/window_access.h"
#include "core/keys.h"
#include "dialogs/line_station_logic.h"
#include "dialogs/route_segments.h"

#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdlib>

namespace tovrax {

using namespace segments;

namespace {

// Warning colour for a station where the route has a segment end while another segment runs
// through it. The segment rows and the preview share it.
const QString kOrange = QStringLiteral("#cc6600");

QPushButton* plain_button(const QString& label, QWidget* parent) {
    auto* button = new QPushButton(label, parent);
    // Enter in the name field must not press a button of the window.
    button->setAutoDefault(false);
    return button;
}

QLabel* plain_label(const QString& label, QWidget* parent) {
    auto* l = new QLabel(label, parent);
    // QLabel guesses the format by default, so a name such as "<b>A</b>" would lose its tags and
    // turn bold. Plain text shows it as typed.
    l->setTextFormat(Qt::PlainText);
    return l;
}

QLabel* bold_label(const QString& label, QWidget* parent) {
    QLabel* l = plain_label(label, parent);
    QFont font = l->font();
    font.setBold(true);
    l->setFont(font);
    return l;
}

// The colour comes as QColor::name(): record text never enters the style sheet.
QFrame* color_bar(const QString& color, int width, QWidget* parent) {
    auto* bar = new QFrame(parent);
    bar->setFixedWidth(width);
    bar->setStyleSheet(QStringLiteral("background-color: %1;").arg(color));
    return bar;
}

// An unresolved line is passed on as a default Value, so the choice of a fallback colour is left
// to safe_color and callers may hand in null.
QString line_color_of(const ObjectRef& line) {
    return line_station::safe_color(line ? line->get(keys::line_color) : Value());
}

// The name of the station a segment end names.
QString end_name(const TovraxProject& project, const QString& value) {
    return station_display_name(project, station_of(project, value));
}

// The number shown before a station in the preview: from the first entry of the line that
// is this entry or lies at this station.
QString station_number_for(const ObjectRef& line, const QString& entry_id, const QString& station_id) {
    for (const Value& v : items(line, keys::station_list)) {
        ObjectRef entry = v.as_object();
        if (!entry)
            continue;
        // Either match ends the search, even if that entry's number is empty. With entries e1 at
        // station s1, e2 at s2 and e3 at s1 again, asking for e3 stops at e1, because the station
        // already matches there, and gives the number of e1.
        if (text(entry, keys::station_entry_id) == entry_id || text(entry, keys::station_id) == station_id)
            return text(entry, keys::station_number);
    }
    return {};
}

}  // namespace

// The order of the steps matters. The edit page takes page_stack as its parent, so the stack must
// exist first, and filling the route list touches widgets of both the sidebar and the edit page,
// so it comes last. The pages are switched by index: 0 is the placeholder, 1 the edit page.
RouteEditorDialog::RouteEditorDialog(QWidget* parent, TovraxProject& project_, const QString& initial_route_id_)
    : QDialog(parent), project(project_), initial_route_id(initial_route_id_) {
    setWindowTitle(QStringLiteral("運行系統情報"));
    setFixedSize(960, 640);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(_build_sidebar());

    page_stack = new QStackedWidget(this);
    auto* placeholder = new QLabel(QStringLiteral("運行系統を追加してください"), page_stack);
    placeholder->setAlignment(Qt::AlignCenter);
    placeholder->setProperty("class", "placeholder_label");
    page_stack->addWidget(placeholder);
    page_stack->addWidget(_build_edit_page());
    layout->addWidget(page_stack, 1);

    _populate_route_list();
}

QWidget* RouteEditorDialog::_build_sidebar() {
    auto* sidebar = new QWidget(this);
    sidebar->setProperty("class", "dialog_sidebar");
    sidebar->setAttribute(Qt::WA_StyledBackground, true);
    sidebar->setFixedWidth(200);
    auto* box = new QVBoxLayout(sidebar);
    box->setContentsMargins(10, 10, 10, 10);
    box->setSpacing(5);
    box->addWidget(bold_label(QStringLiteral("運行系統一覧"), sidebar));

    route_list_widget = new QListWidget(sidebar);
    route_list_widget->setStyleSheet(QStringLiteral("font-size: 14px;"));
    // A drag moves the row inside the list itself. The model then reports rowsMoved, and
    // _on_routes_reordered copies the new row order into the project.
    route_list_widget->setDragDropMode(QAbstractItemView::InternalMove);
    box->addWidget(route_list_widget, 1);

    add_route_button = plain_button(QStringLiteral("運行系統の追加"), sidebar);
    box->addWidget(add_route_button);
    set_accept_button(this, nullptr);
    box->addSpacing(10);
    auto* hint = plain_label(QStringLiteral("運行系統や路線の区間はドラッグ操作で並び替え可能です"), sidebar);
    hint->setProperty("class", "informational_text");
    hint->setWordWrap(true);
    box->addWidget(hint);

    connect(route_list_widget, &QListWidget::itemSelectionChanged, this, &RouteEditorDialog::_on_route_selected);
    connect(route_list_widget->model(), &QAbstractItemModel::rowsMoved, this, &RouteEditorDialog::_on_routes_reordered);
    connect(add_route_button, &QPushButton::clicked, this, &RouteEditorDialog::_on_add_route);
    return sidebar;
}

QWidget* RouteEditorDialog::_build_edit_page() {
    // Builds the form on the left and the preview on the right once. Selecting another route only
    // refills these widgets, so the pointers kept here stay valid as long as the window does.
    auto* page = new QWidget(page_stack);
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto* form_area = new QWidget(page);
    auto* box = new QVBoxLayout(form_area);
    box->setContentsMargins(20, 20, 20, 20);
    box->setSpacing(10);
    auto* form = new QFormLayout();
    route_id_edit = new QLineEdit(form_area);
    route_id_edit->setReadOnly(true);
    route_name_edit = new QLineEdit(form_area);
    form->addRow(QStringLiteral("運行系統ID(変更不可):"), route_id_edit);
    form->addRow(QStringLiteral("運行系統名:"), route_name_edit);
    box->addLayout(form);
    box->addSpacing(10);
    box->addWidget(bold_label(QStringLiteral("含まれる路線とその区間"), form_area));

    auto* header = new QHBoxLayout();
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(0);
    // The header has to line up with the rows of _build_segment_row: 10 for the colour bar, 140
    // for the line name, and 154 for three buttons of 50 with two gaps of 2 (3 * 50 + 2 * 2).
    // Change both places together.
    header->addSpacing(10);
    auto head = [form_area](const QString& label, int width) {
        QLabel* l = plain_label(label, form_area);
        l->setAlignment(Qt::AlignCenter);
        // Width 0 means not fixed: that heading takes the remaining space through its stretch, as
        // the section label in the rows does.
        if (width > 0)
            l->setFixedWidth(width);
        return l;
    };
    header->addWidget(head(QStringLiteral("路線名"), 140));
    header->addWidget(head(QStringLiteral("区間"), 0), 1);
    header->addWidget(head(QStringLiteral("操作"), 154));
    box->addLayout(header);
    auto* rule = new QFrame(form_area);
    rule->setFixedHeight(1);
    rule->setStyleSheet(QStringLiteral("background-color: #cccccc;"));
    box->addWidget(rule);

    segment_list_widget = new QListWidget(form_area);
    segment_list_widget->setFocusPolicy(Qt::NoFocus);
    segment_list_widget->setDragDropMode(QAbstractItemView::InternalMove);
    // The selection in this list has no use, since a row is worked on through its own buttons, so
    // a selected row is drawn like the others.
    segment_list_widget->setStyleSheet(
        QStringLiteral("QListWidget { border: none; background: transparent; }"
                       "QListWidget::item:selected { background: transparent; }"
                       "QListWidget::item:hover { background: #dddddd; }"));
    box->addWidget(segment_list_widget, 1);
    add_segment_button = plain_button(QStringLiteral("路線の区間を追加"), form_area);
    box->addWidget(add_segment_button);
    delete_route_button = plain_button(QStringLiteral("この運行系統を削除"), form_area);
    delete_route_button->setProperty("class", "delete_button");
    delete_route_button->setFixedSize(120, 30);
    box->addWidget(delete_route_button, 0, Qt::AlignRight);
    row->addWidget(form_area, 1);

    auto* scroll = new QScrollArea(page);
    scroll->setFixedWidth(220);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { border: none; border-left: 1px solid #dddddd; }"));
    preview_content = new QWidget(scroll);
    preview_content->setProperty("class", "scroll_content");
    preview_content->setAttribute(Qt::WA_StyledBackground, true);
    auto* content = new QVBoxLayout(preview_content);
    content->setContentsMargins(10, 10, 10, 10);
    content->setSpacing(0);
    auto* title = plain_label(QStringLiteral("駅順序プレビュー"), preview_content);
    title->setStyleSheet(QStringLiteral("font-size: 14px;"));
    content->addWidget(title);
    content->addSpacing(10);
    direction_label = plain_label(QStringLiteral("下り列車の経由順で表示中"), preview_content);
    direction_label->setProperty("class", "informational_text");
    content->addWidget(direction_label);
    content->addSpacing(20);
    // A layout of its own for the station rows: _populate_station_preview empties it completely,
    // and the title, the direction label and the stretch below must survive that.
    preview_layout = new QVBoxLayout();
    preview_layout->setContentsMargins(0, 0, 0, 0);
    preview_layout->setSpacing(0);
    content->addLayout(preview_layout);
    content->addStretch(1);
    scroll->setWidget(preview_content);
    row->addWidget(scroll);

    // textChanged also fires when code sets the text, not just when the user types. Code that
    // fills this field has to block its signals, as _on_route_selected does.
    connect(route_name_edit, &QLineEdit::textChanged, this, &RouteEditorDialog::_on_route_name_changed);
    connect(segment_list_widget->model(), &QAbstractItemModel::rowsMoved, this,
            &RouteEditorDialog::_on_segments_reordered);
    connect(add_segment_button, &QPushButton::clicked, this, &RouteEditorDialog::_on_add_segment);
    connect(delete_route_button, &QPushButton::clicked, this, &RouteEditorDialog::_on_delete_route);
    return page;
}

// ---- routes -------------------------------------------------------------------------------

void RouteEditorDialog::_populate_route_list() {
    // Rebuilds the list from routes_order and selects the initial route, or the first row if that
    // route is unset or no longer listed. A caller that wants another row selected has to do so
    // afterwards.
    int current = 0;
    {
        // Clearing and refilling would otherwise report selection changes while the list is half
        // built. The block ends with this scope.
        const QSignalBlocker blocker(route_list_widget);
        route_list_widget->clear();
        const QStringList ids = project.routes_order ? project.routes_order->to_string_list() : QStringList();
        for (const QString& id : ids) {
            ObjectRef route = project.route(id);
            const Value* name = route ? route->find(keys::route_name) : nullptr;
            // An id without a route record, or a route without a name, still gets a row, labelled
            // with the id. That keeps rows and ids in step, so the index found below can serve as
            // the row number.
            auto* item = new QListWidgetItem(name ? name->as_string() : id);
            item->setData(Qt::UserRole, id);
            route_list_widget->addItem(item);
        }
        const qsizetype at = initial_route_id.isEmpty() ? -1 : ids.indexOf(initial_route_id);
        current = at < 0 ? 0 : static_cast<int>(at);
    }
    page_stack->setCurrentIndex(route_list_widget->count() > 0 ? 1 : 0);
    if (route_list_widget->count() > 0) {
        // Quietly, then shown once: the rebuilt list may come back to the row selected before.
        const QSignalBlocker blocker(route_list_widget);
        route_list_widget->setCurrentRow(current);
    }
    // Called directly because the signals were blocked above. It is needed for an empty list too,
    // where it clears the fields of a route that has just been deleted.
    _on_route_selected();
}

// Looks the route up in the project on each call and keeps no copy. Null means that nothing is
// selected or that the selected id has no record, so callers test the result, and they ask again
// after a dialog has run.
ObjectRef RouteEditorDialog::_selected_route() const {
    const QList<QListWidgetItem*> selected = route_list_widget->selectedItems();
    if (selected.isEmpty())
        return nullptr;
    return project.route(selected.first()->data(Qt::UserRole).toString());
}

void RouteEditorDialog::_on_route_selected() {
    const QList<QListWidgetItem*> selected = route_list_widget->selectedItems();
    if (selected.isEmpty()) {
        const QSignalBlocker blocker(route_name_edit);
        route_id_edit->clear();
        route_name_edit->clear();
        segment_list_widget->clear();
        // The keys are pointers to the items that clear() has just deleted, so the map must be
        // emptied along with the list.
        segment_records.clear();
        return;
    }
    ObjectRef route = project.route(selected.first()->data(Qt::UserRole).toString());
    if (!route)
        return;
    {
        // Without the block, setText would run _on_route_name_changed. The id field already holds
        // the new route's id by then, so merely selecting a route would write its name back and
        // mark the project modified.
        const QSignalBlocker blocker(route_name_edit);
        route_id_edit->setText(selected.first()->data(Qt::UserRole).toString());
        route_name_edit->setText(text(route, keys::route_name));
    }
    _rebuild_segments_and_preview();
}

void RouteEditorDialog::_on_route_name_changed(const QString& name) {
    // Runs on each change of the text and writes straight to the record; there is no OK step. The
    // route is taken from the id field, so the name goes to the route shown on the page. An empty
    // id means that no route is shown.
    const QString id = route_id_edit->text();
    ObjectRef route = id.isEmpty() ? nullptr : project.route(id);
    if (!route)
        return;
    route->set(keys::route_name, name);
    const QList<QListWidgetItem*> selected = route_list_widget->selectedItems();
    // The list row is renamed only if it belongs to the same route, so a differing selection
    // cannot get the wrong title.
    if (!selected.isEmpty() && selected.first()->data(Qt::UserRole).toString() == id)
        selected.first()->setText(name);
    _mark_modified();
}

void RouteEditorDialog::_on_routes_reordered() {
    Array ids;
    for (int i = 0; i < route_list_widget->count(); ++i)
        ids.push_back(route_list_widget->item(i)->data(Qt::UserRole).toString());
    if (!project.routes_order)
        project.routes_order = make_array();
    // The rows are now the authority on the order. Swapping the contents keeps the array object
    // itself and replaces only what it holds.
    project.routes_order->swap(ids);
    _mark_modified();
}

void RouteEditorDialog::_on_add_route() {
    AddRouteDialog dialog(this, project);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString id = dialog.id_edit->text().trimmed();
    const QString name = dialog.name_edit->text().trimmed();
    // One empty set of train tables for each diagram the project lists now. With diagrams d1 and
    // d2 the new route gets two keys, each with trains and their order for both directions;
    // without diagrams the object stays empty.
    ObjectRef tables = make_object();
    for (const QString& diagram_id : project.diagrams_order ? project.diagrams_order->to_string_list() : QStringList())
        tables->set(diagram_id, make_object({{keys::inbound_trains, make_object()},
                                             {keys::inbound_trains_order, make_array()},
                                             {keys::outbound_trains, make_object()},
                                             {keys::outbound_trains_order, make_array()}}));
    ObjectRef route = make_object({{keys::route_id, id},
                                   {keys::route_name, name},
                                   {keys::line_segments, make_array()},
                                   {keys::inbound_trains, make_object()},
                                   {keys::outbound_trains, make_object()},
                                   {keys::trains_by_diagram, tables}});
    if (!project.routes)
        project.routes = make_object();
    if (!project.routes_order)
        project.routes_order = make_array();
    // The record goes in before the list is rebuilt, since _populate_route_list reads the row's
    // name from it.
    project.routes->set(id, route);
    project.routes_order->push_back(id);
    _populate_route_list();
    // The rebuild has selected the initial route or the first row, so the new route is looked up
    // and made current. The selection signal then fills the page. If it is the only route, it is
    // current already, no signal comes, and the rebuild has filled the page itself.
    for (int i = 0; i < route_list_widget->count(); ++i) {
        if (route_list_widget->item(i)->data(Qt::UserRole).toString() == id) {
            route_list_widget->setCurrentRow(i);
            break;
        }
    }
    _mark_modified();
}

void RouteEditorDialog::_on_delete_route() {
    const QList<QListWidgetItem*> selected = route_list_widget->selectedItems();
    if (selected.isEmpty())
        return;
    // Copied out before anything is removed: the list item that carries the id is deleted by the
    // rebuild below, and the name is gone with the record.
    const QString id = selected.first()->data(Qt::UserRole).toString();
    ObjectRef route = project.route(id);
    const Value* name = route ? route->find(keys::route_name) : nullptr;
    const QString shown = name ? name->as_string() : id;
    const QMessageBox::StandardButton answer = prompts_for(this).message(
        this, QMessageBox::Question, QStringLiteral("運行系統の削除"),
        QStringLiteral(
            "「%1」を削除しますか？\nこの運行系統を削除すると、この運行系統に登録されている列車も全て削除されます。\n"
            "本当に運行系統を削除しますか？")
            .arg(shown),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    if (project.routes)
        project.routes->erase(id);
    report.remove_route(id);
    if (project.routes_order) {
        Array kept;
        // Drops each string equal to the id, so a duplicate goes as well: removing a from [a, b,
        // a] leaves [b]. Elements that are not strings stay, whatever as_string() makes of them.
        for (const Value& v : *project.routes_order)
            if (v.as_string() != id || !v.is_string())
                kept.push_back(v);
        project.routes_order->swap(kept);
    }
    // Follows the removal, so the deleted route cannot come back as a row. The initial route is
    // selected again if it still exists, otherwise the first; with none left the placeholder page
    // appears.
    _populate_route_list();
    _mark_modified();
}

// ---- segment rows and preview -------------------------------------------------------------

Value RouteEditorDialog::segment_of(QListWidgetItem* item) const { return segment_records.value(item); }

qsizetype RouteEditorDialog::_position_of(QListWidgetItem* item) const {
    // The map is asked first because a button may still hold an item that a rebuild has deleted,
    // and row() must not be given such a pointer. The result is the row at this moment: after a
    // drag from row 0 to row 2 the same button gets 2, which matches the array that
    // _on_segments_reordered has stored.
    if (!segment_records.contains(item))
        return -1;
    return segment_list_widget->row(item);
}

// Both panes are derived from the stored segments. Handlers change the route first and call this
// afterwards, otherwise the old state would be drawn again.
void RouteEditorDialog::_rebuild_segments_and_preview() {
    _populate_segment_list();
    _populate_station_preview();
}

void RouteEditorDialog::_populate_segment_list() {
    // The rows' widgets go with deleteLater: a row button may have started this.
    segment_list_widget->clear();
    segment_records.clear();
    ObjectRef route = _selected_route();
    if (!route)
        return;
    const Array& segments = route_segments(route);
    // Worked out once from the whole route, because a row's warning depends on the ends of the
    // other segments too.
    const QStringList end_stations = route_end_stations(project, segments);
    // Each element gets a row, even one that is not an object. Skipping one would shift the rows
    // against the array, and the buttons pass their row number as an array index.
    for (const Value& element : segments) {
        auto* item = new QListWidgetItem(segment_list_widget);
        // Keeps the element as stored, so that a reorder can write it back unchanged.
        segment_records.insert(item, element);
        QWidget* row = _build_segment_row(element, end_stations, item);
        // A list item does not take its size from the widget set on it, so the row's hint is
        // copied over.
        item->setSizeHint(row->sizeHint());
        segment_list_widget->setItemWidget(item, row);
    }
}

QWidget* RouteEditorDialog::_build_segment_row(const Value& element, const QStringList& end_stations,
                                               QListWidgetItem* item) {
    ObjectRef segment = element.as_object();
    const QString line_id = text(segment, keys::line_id);
    ObjectRef line = object_or_null(project.lines, line_id);

    auto* row = new QWidget();
    auto* box = new QHBoxLayout(row);
    box->setContentsMargins(0, 10, 0, 10);
    box->setSpacing(0);
    box->addWidget(color_bar(line_color_of(line), 10, row));

    // If the line or its name is missing, the stored line id is shown, so the row can still be
    // told apart and worked on.
    const Value* line_name = line ? line->find(keys::line_name) : nullptr;
    QLabel* name = plain_label(line_name ? line_name->as_string() : line_id, row);
    name->setFixedWidth(140);
    name->setAlignment(Qt::AlignCenter);
    box->addWidget(name);

    QLabel* section = plain_label(QString(), row);
    section->setAlignment(Qt::AlignCenter);
    if (segment) {
        const SegmentStretch stretch = segment_stretch(project, segment);
        const QSet<QString> ends(end_stations.begin(), end_stations.end());
        // Collects the stations inside this segment that are also ends within the route. With
        // segments A to C by way of B, and B to D, the row for A to C warns and its tooltip names
        // B. The names are escaped because the tooltip joins them with <br> and is read as rich
        // text.
        QStringList branches;
        for (const QString& station : stretch.intermediate_stations(project))
            if (ends.contains(station))
                branches << station_display_name(project, station).toHtmlEscaped();
        if (!branches.isEmpty()) {
            section->setText(QStringLiteral("【!】分岐駅を途中に含む"));
            section->setStyleSheet(QStringLiteral("color: %1;").arg(kOrange));
            section->setToolTip(QStringLiteral("途中に含まれる他区間の末端駅:<br>") +
                                branches.join(QStringLiteral("<br>")));
        } else {
            section->setText(end_name(project, segment_start_value(segment)) + QStringLiteral(" - ") +
                             end_name(project, segment_end_value(segment)));
        }
    }
    box->addWidget(section, 1);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(2);
    // The outer lambda is used only while the row is built and may capture by reference. The click
    // handler runs long after this function has returned, so it holds this, the item and the
    // handler by value.
    auto add_button = [&](const QString& label, void (RouteEditorDialog::*handler)(qsizetype)) {
        QPushButton* button = plain_button(label, row);
        button->setFixedSize(50, 30);
        connect(button, &QPushButton::clicked, this, [this, item, handler] {
            // Asked at the click and not when the row is built, since drags change positions.
            const qsizetype k = _position_of(item);
            if (k < 0)
                return;
            // A rebuild left pending by a drag waits: run inside this button's form, it
            // would release the row (and this button) while the click is on the stack.
            ++row_operations;
            (this->*handler)(k);
            --row_operations;
            // If the timer of _on_segments_reordered fired while the handler had a dialog open, it
            // left the rebuild undone and the flag set, and the work is done here. If the timer is
            // still waiting, it finds the flag cleared and does nothing.
            if (rebuild_pending && row_operations == 0) {
                rebuild_pending = false;
                _rebuild_segments_and_preview();
            }
        });
        buttons->addWidget(button);
        return button;
    };
    add_button(QStringLiteral("編集"), &RouteEditorDialog::_on_edit_segment);
    add_button(QStringLiteral("分割"), &RouteEditorDialog::_on_split_segment);
    add_button(QStringLiteral("削除"), &RouteEditorDialog::_on_delete_segment)
        ->setStyleSheet(QStringLiteral("color: #cc3333;"));
    box->addLayout(buttons);
    return row;
}

void RouteEditorDialog::_populate_station_preview() {
    // Labels only: nothing in the preview can be on the call stack.
    while (QLayoutItem* old = preview_layout->takeAt(0)) {
        // takeAt() hands over the layout item only. Its widget still belongs to preview_content
        // and would stay on screen, so both are deleted.
        delete old->widget();
        delete old;
    }
    ObjectRef route = _selected_route();
    const Array& segments = route_segments(route);
    const QStringList end_list = route_end_stations(project, segments);
    const QSet<QString> ends(end_list.begin(), end_list.end());
    for (const Value& element : segments) {
        ObjectRef segment = element.as_object();
        if (!segment)
            continue;
        const SegmentStretch stretch = segment_stretch(project, segment);
        // The ends as the stretch resolved them: an end stored as a station id (older
        // files) is its station's entry.
        const QString start = stretch.empty() ? QString() : stretch.entries.front();
        const QString end = stretch.empty() ? QString() : stretch.entries.back();
        const QString color = line_color_of(stretch.line);
        // The stretch's positions index this list and run parallel to its entries: entry i of the
        // stretch lies at positions[i] here. The preview follows the order of the stretch, not
        // that of the list.
        const Array& list = items(stretch.line, keys::station_list);
        for (qsizetype i = 0; i < stretch.size(); ++i) {
            const QString& entry_id = stretch.entries.at(i);
            ObjectRef entry =
                list[static_cast<std::size_t>(stretch.positions[static_cast<std::size_t>(i)])].as_object();
            const QString station_id = text(entry, keys::station_id);
            ObjectRef station = project.station(station_id);

            // The label is rich text because of the small marks added below, so the name and the
            // number are escaped before they are joined with markup.
            QString label = station_display_name(project, station_id).toHtmlEscaped();
            const QString number = station_number_for(stretch.line, entry_id, station_id);
            if (!number.isEmpty())
                label = QStringLiteral("[") + number.toHtmlEscaped() + QStringLiteral("] ") + label;
            const QString mark =
                QStringLiteral(" <span style='font-size: 12px; color: gray; font-weight: normal;'>%1</span>");
            // The first test wins, so a stretch of a single entry is marked as departure only.
            if (i == 0 && entry_id == start)
                label += mark.arg(QStringLiteral("(発)"));
            else if (i == stretch.size() - 1 && entry_id == end)
                label += mark.arg(QStringLiteral("(着)"));

            auto* row = new QWidget(preview_content);
            // Equal heights without margins or spacing between the rows make the colour bars meet
            // in one unbroken line.
            row->setFixedHeight(40);
            auto* box = new QHBoxLayout(row);
            box->setContentsMargins(0, 0, 0, 0);
            box->setSpacing(5);
            box->addWidget(color_bar(color, 5, row));
            auto* name = new QLabel(label, row);
            name->setTextFormat(Qt::RichText);
            // The first match decides: orange goes before the grey of a signal station and the
            // bold of a major one. The segment's own two ends are left out by entry id, or they
            // would be orange in each segment. Other entries are compared by station id, so a
            // station that ends a segment elsewhere in the route is found even under another
            // entry.
            if (ends.contains(station_id) && entry_id != start && entry_id != end)
                name->setStyleSheet(QStringLiteral("color: %1;").arg(kOrange));
            else if (boolean(station, keys::is_signal_station))
                name->setStyleSheet(QStringLiteral("color: #666666;"));
            else if (boolean(station, keys::is_major_station))
                name->setStyleSheet(QStringLiteral("font-weight: bold;"));
            box->addWidget(name);
            box->addStretch(1);
            preview_layout->addWidget(row);
        }
    }
    direction_label->setText(segments.empty() ? QStringLiteral("表示する駅がありません\n路線の区間を追加してください")
                                              : QStringLiteral("下り列車の経由順で表示中"));
}

void RouteEditorDialog::_on_segments_reordered() {
    ObjectRef route = _selected_route();
    if (!route)
        return;
    // The records are keyed by item, and a drag moves the item itself, so reading them row by row
    // gives the segments in their new order.
    Array order;
    for (int i = 0; i < segment_list_widget->count(); ++i)
        order.push_back(segment_records.value(segment_list_widget->item(i)));
    ensure_array(route, keys::line_segments)->swap(order);
    _mark_modified();
    // The drop that moved the row is still on the stack: rebuild on the next turn.
    if (rebuild_pending)
        return;
    // The new order is stored at once and only the redraw waits. The flag lets several moves
    // before the next turn share one rebuild.
    rebuild_pending = true;
    QTimer::singleShot(0, this, [this] {
        // Two reasons to do nothing: a row button has already done the rebuild, or one is still at
        // work and will do it when its handler returns.
        if (!rebuild_pending || row_operations > 0)
            return;
        rebuild_pending = false;
        _rebuild_segments_and_preview();
    });
}

// ---- segment operations -------------------------------------------------------------------

void RouteEditorDialog::_on_add_segment() {
    bool any_line = false;
    // A segment needs two ends, so only a line with at least two stations counts, and only if
    // lines_order lists it.
    for (const QString& id : project.lines_order ? project.lines_order->to_string_list() : QStringList())
        if (ObjectRef line = object_or_null(project.lines, id); line && items(line, keys::station_list).size() >= 2)
            any_line = true;
    if (!any_line) {
        prompts_for(this).message(this, QMessageBox::Warning, QStringLiteral("情報"),
                                  QStringLiteral("追加可能な路線がありません"), QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    ObjectRef route = _selected_route();
    if (!route)
        return;
    // A copy, not a reference: the dialog keeps a pointer to it while it is open, and the route's
    // own array may change in that time.
    const Array existing = route_segments(route);
    SelectSegmentDialog dialog(this, project, true, {}, {}, {}, &existing);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The dialog ran its own event loop, so the route found before it may no longer be the
    // selected one. It is looked up again before anything is written.
    route = _selected_route();
    if (!route)
        return;
    ensure_array(route, keys::line_segments)->push_back(dialog.get_data());
    _rebuild_segments_and_preview();
    _mark_modified();
}

void RouteEditorDialog::_on_edit_segment(qsizetype k) {
    ObjectRef route = _selected_route();
    if (!route)
        return;
    const Array existing = route_segments(route);
    if (k < 0 || k >= static_cast<qsizetype>(existing.size()))
        return;
    ObjectRef segment = existing[static_cast<std::size_t>(k)].as_object();
    // The dialog starts from the stored line and ends, and gets k along with the list so that it
    // can tell the edited segment from the others.
    SelectSegmentDialog dialog(this, project, false, text(segment, keys::line_id), segment_start_value(segment),
                               segment_end_value(segment), &existing, k);
    if (dialog.exec() != QDialog::Accepted)
        return;
    route = _selected_route();
    // k was checked against the segments before the dialog opened, so it is checked again against
    // the ones there now.
    if (!route || k >= static_cast<qsizetype>(route_segments(route).size()))
        return;
    rewrite_for_segment_edit(project, route, k, dialog.get_data(), &report);
    _rebuild_segments_and_preview();
    _mark_modified();
}

void RouteEditorDialog::_on_split_segment(qsizetype k) {
    ObjectRef route = _selected_route();
    if (!route || k < 0 || k >= static_cast<qsizetype>(route_segments(route).size()))
        return;
    ObjectRef segment = route_segments(route)[static_cast<std::size_t>(k)].as_object();
    if (!segment)
        return;
    const QString line_id = text(segment, keys::line_id);
    const QString start = segment_start_value(segment);
    const QString end = segment_end_value(segment);
    ObjectRef line = object_or_null(project.lines, line_id);
    // Both ends must be found on the line. A negative position means that one is not, and then
    // there is no distance to judge.
    const qsizetype from = position_on_line(line, start);
    const qsizetype to = position_on_line(line, end);
    if (from < 0 || to < 0)
        return;
    // The start may lie after the end on the line, hence the absolute value. Positions 3 and 4
    // differ by 1 and have no station between them to split at; 3 and 5 leave the one at 4.
    if (std::abs(from - to) < 2) {
        prompts_for(this).message(this, QMessageBox::Information, QStringLiteral("情報"),
                                  QStringLiteral("この区間はこれ以上分割できません"), QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    SplitSegmentDialog dialog(this, project, line_id, start, end);
    if (dialog.exec() != QDialog::Accepted)
        return;
    route = _selected_route();
    if (!route || k >= static_cast<qsizetype>(route_segments(route).size()))
        return;
    const QString x = dialog.get_selected_station_entry_id();
    // Two separate ids are drawn for the rewrite. If it returns false, the handler stops without a
    // redraw and without marking the project modified.
    if (!rewrite_for_segment_split(project, route, k, x, generate_random_id(12), generate_random_id(12), &report))
        return;
    _rebuild_segments_and_preview();
    _mark_modified();
}

void RouteEditorDialog::_on_delete_segment(qsizetype k) {
    ObjectRef route = _selected_route();
    if (!route || k < 0 || k >= static_cast<qsizetype>(route_segments(route).size()))
        return;
    ObjectRef segment = route_segments(route)[static_cast<std::size_t>(k)].as_object();
    // Both names go in with one arg() call. In chained calls a "%2" inside the first name would be
    // taken for the second placeholder.
    const QString question =
        QStringLiteral("%1から%2までの部分区間を削除しますか？")
            .arg(end_name(project, segment_start_value(segment)), end_name(project, segment_end_value(segment)));
    if (prompts_for(this).message(this, QMessageBox::Question, QStringLiteral("部分区間の削除"), question,
                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    // The message may run an event loop as well, so the route and k are checked once more before
    // the deletion.
    route = _selected_route();
    if (!route || k >= static_cast<qsizetype>(route_segments(route).size()))
        return;
    rewrite_for_segment_delete(project, route, k, &report);
    _rebuild_segments_and_preview();
    _mark_modified();
}

// The window changes the project directly, so handlers call this after they have stored something.
// The search starts at the parent; if no window access is found from there, the change stands but
// nothing is flagged.
void RouteEditorDialog::_mark_modified() {
    if (WindowAccess* access = find_window_access(parentWidget()))
        access->set_modified(true);
}

}  // namespace tovrax
