/*
 * Edits one diagram's operation groups and operations directly in the project's records, so there
 * is no Ok step that applies them. Selecting a group row fills the operation list, and selecting
 * an operation row in turn drives the form. Handlers find their record anew from the selected
 * row's id, and refills block the lists' signals so that one final row change, or a direct call,
 * runs the handler. Drags either reorder rows inside a list or carry an operation id onto a group
 * row. Deletions also unlink trains and collect in a report, which the run function hands to the
 * window once the dialog has closed.
 */
#include "dialogs/operation.h"

#include "common/gui_utils.h"
#include "common/prompts.h"
#include "common/widgets.h"
#include "common/window_access.h"
#include "core/keys.h"

#include <QDataStream>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVBoxLayout>

namespace tovrax {

namespace {

const QString kNewGroupName = QStringLiteral("新しい運用グループ");
const QString kNewOperationNumber = QStringLiteral("新しい運用");
const QString kWhite = QStringLiteral("#ffffff");
const QString kItemModelMime = QStringLiteral("application/x-qabstractitemmodeldatalist");

// Plain text format keeps QLabel from reading characters such as < in the text as markup. The bold
// headings use QLabel directly because they need the rich text detection.
QLabel* plain_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The prompts of the window the widget belongs to, else the real ones.
const AppPrompts& prompts_for(QWidget* widget) {
    // The walk starts at the widget itself and goes outward, so the nearest window with access
    // wins.
    for (QWidget* w = widget; w; w = w->parentWidget())
        if (WindowAccess* access = find_window_access(w))
            return access->app_prompts();
    // Built once, on the first call that finds no window, and kept until the program ends, so the
    // returned reference stays valid.
    static const AppPrompts standard = AppPrompts::standard();
    return standard;
}

// Ids of a list's rows from top to bottom.
ArrayRef row_ids(const QListWidget* list) {
    // Builds a new array on each call, so a caller can store it in a record without sharing it
    // with a later call.
    auto ids = make_array();
    for (int i = 0; i < list->count(); ++i)
        ids->push_back(list->item(i)->data(Qt::UserRole).toString());
    return ids;
}

// Removes the first element that is this text; true when one went.
bool remove_first_text(const ArrayRef& list, const QString& id) {
    // A missing list counts as nothing removed, so callers can pass the result of array_or_null
    // unchecked.
    if (!list)
        return false;
    // Stops at the first match, both because a later duplicate is meant to stay and because
    // erasing makes the iterator unusable. With [a, b, a] and the id a, the list becomes [b, a].
    // Elements that are not strings are passed over.
    for (auto it = list->begin(); it != list->end(); ++it) {
        if (it->is_string() && it->as_string() == id) {
            list->erase(it);
            return true;
        }
    }
    return false;
}

// White is given as the fallback at both steps: for a value that is not a text, and again to
// html_color for the text itself.
QColor row_color(const Value& color) {
    return QColor(html_color(color.as_string(kWhite), kWhite));
}

}  // namespace

// ---- plain rewrites -------------------------------------------------------------

void strip_operation_links(TovraxProject& project, const QString& diagram_id, const QSet<QString>& operation_ids,
                           EditorReport* report) {
    // With no ids there is nothing to match, so the walk over all routes and trains is spared.
    if (operation_ids.isEmpty() || !project.routes)
        return;
    for (const auto& [route_id, route_value] : *project.routes) {
        // A route need not have a timetable for this diagram; such a route is passed over.
        ObjectRef table = project.diagram_timetable(route_id, diagram_id);
        if (!table)
            continue;
        for (const QString& key : {keys::inbound_trains, keys::outbound_trains}) {
            ObjectRef trains = object_or_null(table, key);
            if (!trains)
                continue;
            // The report takes the plain direction word, not the record key that the trains are
            // stored under.
            const QString direction = key == keys::inbound_trains ? QStringLiteral("inbound") : QStringLiteral("outbound");
            // The loop changes fields of a train's own record and adds or removes no train, so
            // iterating over the map stays valid.
            for (const auto& [train_id, train_value] : *trains) {
                ObjectRef train = train_value.as_object();
                ArrayRef links = array_or_null(train, keys::operations);
                if (!links)
                    continue;
                // A first pass only looks for a match. A train without one keeps its very same
                // list and stays out of the report, which matters because the window's edit
                // history is judged by the trains named there.
                bool hit = false;
                for (const Value& link : *links) {
                    if (operation_ids.contains(operation_id_of(link))) {
                        hit = true;
                        break;
                    }
                }
                if (!hit)
                    continue;
                // Links that stay keep their order and their form. With links [A, B, C] and the id
                // B the train gets [A, C]; when all of them match, it gets an empty list and the
                // key remains.
                auto kept = make_array();
                for (const Value& link : *links)
                    if (!operation_ids.contains(operation_id_of(link)))
                        kept->push_back(link);
                // A new list, so that anything holding the old one keeps what it held.
                train->set(keys::operations, kept);
                // Reported once per train and direction, however many of its links went.
                if (report)
                    report->rewrite_train(route_id, direction, train_id);
            }
        }
    }
}

// Works in a fixed order: records, report, train links, then the look-up. The rebuild comes last
// so that it runs on trains that no longer name the deleted operations, and one call with many ids
// costs one walk and one rebuild.
void delete_operations_data(TovraxProject& project, const QString& diagram_id, const QStringList& operation_ids,
                            EditorReport* report) {
    // Returns before the rebuild too, so a call without ids leaves the look-up as it was.
    if (operation_ids.isEmpty())
        return;
    // A diagram without an operations map skips just this step; links in the trains are still
    // removed below.
    if (ObjectRef ops = object_or_null(project.diagram(diagram_id), keys::operations))
        for (const QString& id : operation_ids)
            ops->erase(id);
    // Each id passed in is reported, whether or not a record was stored under it.
    if (report)
        for (const QString& id : operation_ids)
            report->remove_operation(diagram_id, id);
    // The list becomes a set because every link of every train in the diagram is tested against
    // it.
    strip_operation_links(project, diagram_id, QSet<QString>(operation_ids.begin(), operation_ids.end()), report);
    project._build_operation_train_lookup();
}

// ---- the two lists --------------------------------------------------------------

OperationGroupListWidget::OperationGroupListWidget(VehicleOperationEditorDialog* editor, QWidget* parent)
    : QListWidget(parent), dialog(editor) {}

// Comparing the source with this dialog's own list shuts out drags from another editor and from
// other programs, whose source is not that widget. The format is present just when
// OperationListWidget::mimeData found an id to write.
bool OperationGroupListWidget::_is_operation_drag(const QDropEvent* event) const {
    return dialog && event->source() == dialog->op_list && event->mimeData()->hasFormat(OPERATION_ID_MIME_TYPE);
}

void OperationGroupListWidget::dragEnterEvent(QDragEnterEvent* event) {
    // Accepting here is what makes Qt go on sending move events for this drag; the base handler is
    // not asked.
    if (_is_operation_drag(event)) {
        event->accept();
        return;
    }
    // What is left must be one of this list's own rows, or it is refused.
    if (event->source() != this) {
        event->ignore();
        return;
    }
    // A group dragged inside the list only moves, whatever key is held.
    event->setDropAction(Qt::MoveAction);
    QListWidget::dragEnterEvent(event);
    // Set again after the base handler, so that its result cannot leave another action in force.
    event->setDropAction(Qt::MoveAction);
}

void OperationGroupListWidget::dragMoveEvent(QDragMoveEvent* event) {
    if (_is_operation_drag(event)) {
        // The same action as in dropEvent, so the cursor shows during the drag what the drop will
        // do. The base handler, which works out a place between rows, is skipped because an
        // operation goes onto a group row.
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }
    if (event->source() != this) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::MoveAction);
    QListWidget::dragMoveEvent(event);
    // The action is forced again only where the base handler agreed to the position; a refused
    // position stays refused.
    if (event->isAccepted())
        event->setDropAction(Qt::MoveAction);
}

// Handles two different drops. An operation is read from the drag data and passed to the dialog,
// which changes the records; a group row is left to the base class, whose row move reaches
// _on_groups_reordered through the model's rowsMoved signal.
void OperationGroupListWidget::dropEvent(QDropEvent* event) {
    if (_is_operation_drag(event)) {
        QByteArray bytes = event->mimeData()->data(OPERATION_ID_MIME_TYPE);
        // Must read just what OperationListWidget::mimeData writes: a single QString through a
        // QDataStream.
        QDataStream stream(&bytes, QIODevice::ReadOnly);
        QString operation_id;
        stream >> operation_id;
        // Null when the drop lands below the last row; the drop is then still accepted but moves
        // nothing.
        QListWidgetItem* target = itemAt(event->position().toPoint());
        // A copy action, so that the operation list removes nothing: it is refilled from
        // the records instead.
        event->setDropAction(Qt::CopyAction);
        event->accept();
        // The stream status catches data that ends too early, so a half-read id never reaches the
        // records.
        if (stream.status() == QDataStream::Ok && target && !operation_id.isEmpty())
            dialog->_move_operation_to_group(operation_id, target->data(Qt::UserRole).toString());
        // Leaves before the base handler, which would otherwise try to insert the dragged
        // operation as a row among the groups.
        return;
    }
    if (event->source() != this) {
        event->ignore();
        return;
    }
    // The base class moves the existing row for a move action. A copy would add a second row with
    // the same id and would not emit rowsMoved.
    event->setDropAction(Qt::MoveAction);
    QListWidget::dropEvent(event);
}

OperationListWidget::OperationListWidget(QWidget* parent) : QListWidget(parent) {}

// Keeps the base class's data, which reordering inside the list relies on, and adds the operation
// id in the format the group list looks for. One drag therefore works for both targets.
QMimeData* OperationListWidget::mimeData(const QList<QListWidgetItem*>& items) const {
    QMimeData* data = QListWidget::mimeData(items);
    if (data && !items.isEmpty()) {
        // One id is written, that of the first item. With an empty id the extra format is left
        // out, and the group list then refuses the drag.
        const QString id = items.first()->data(Qt::UserRole).toString();
        if (!id.isEmpty()) {
            QByteArray bytes;
            QDataStream stream(&bytes, QIODevice::WriteOnly);
            stream << id;
            data->setData(OPERATION_ID_MIME_TYPE, bytes);
        }
    }
    return data;
}

void OperationListWidget::dragEnterEvent(QDragEnterEvent* event) {
    if (event->source() != this) {
        event->ignore();
        return;
    }
    // Set before the base handler, so it judges the drag as a move, and again after it in case it
    // chose otherwise.
    event->setDropAction(Qt::MoveAction);
    QListWidget::dragEnterEvent(event);
    event->setDropAction(Qt::MoveAction);
}

void OperationListWidget::dragMoveEvent(QDragMoveEvent* event) {
    if (event->source() != this) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::MoveAction);
    QListWidget::dragMoveEvent(event);
    if (event->isAccepted())
        event->setDropAction(Qt::MoveAction);
}

void OperationListWidget::dropEvent(QDropEvent* event) {
    if (event->source() != this) {
        event->ignore();
        return;
    }
    // As a move, the drop ends in the model's rowsMoved signal, and _on_ops_reordered then stores
    // the new order.
    event->setDropAction(Qt::MoveAction);
    QListWidget::dropEvent(event);
}

// ---- the window -----------------------------------------------------------------

VehicleOperationEditorDialog::VehicleOperationEditorDialog(QWidget* parent, TovraxProject& project_,
                                                           const QString& diagram_id_,
                                                           const QString& initial_group_id,
                                                           const QString& initial_operation_id)
    : QDialog(parent), project(project_), diagram_id(diagram_id_) {
    const QString name = text(_diagram(), keys::diagram_name);
    setWindowTitle(name.isEmpty() ? QStringLiteral("車両運用情報") : name + QStringLiteral("の車両運用情報"));
    resize(960, 640);

    // The build order matters: both tabs take tab_widget as their parent, so it comes first, and
    // _select_initial comes last because selecting a row runs handlers that touch the widgets of
    // the sidebar and of both tabs.
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_build_sidebar(), 1);

    stacked_widget = new QStackedWidget(this);
    tab_widget = new QTabWidget(stacked_widget);
    tab_operation = _build_operation_tab();
    tab_group = _build_group_tab();
    tab_widget->addTab(tab_operation, QStringLiteral("運用情報"));
    tab_widget->addTab(tab_group, QStringLiteral("運用グループ情報"));
    // Added first, so the tabs are page 0 and the placeholder is page 1; the calls to
    // setCurrentIndex rely on these numbers.
    stacked_widget->addWidget(tab_widget);

    placeholder_page = new QWidget(stacked_widget);
    auto* placeholder_box = new QVBoxLayout(placeholder_page);
    auto* placeholder = plain_label(QStringLiteral("運用グループを追加してください"), placeholder_page);
    placeholder->setAlignment(Qt::AlignCenter);
    placeholder->setProperty("class", "placeholder_label");
    placeholder_box->addWidget(placeholder);
    stacked_widget->addWidget(placeholder_page);
    layout->addWidget(stacked_widget, 3);

    shortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+I")), this);
    // Goes to the same handler as the add button, so the shortcut also works while another widget
    // of the dialog has the focus.
    connect(shortcut, &QShortcut::activated, this, &VehicleOperationEditorDialog::_on_add_operation);

    _connect_form();
    _select_initial(initial_group_id, initial_operation_id);
}

QWidget* VehicleOperationEditorDialog::_build_sidebar() {
    auto* sidebar = new QWidget(this);
    sidebar->setProperty("class", "dialog_sidebar");
    // A plain QWidget does not paint a style sheet background without this attribute.
    sidebar->setAttribute(Qt::WA_StyledBackground, true);
    sidebar->setFixedWidth(240);
    auto* box = new QVBoxLayout(sidebar);
    box->setContentsMargins(10, 10, 10, 10);
    box->setSpacing(5);
    box->addWidget(new QLabel(QStringLiteral("<b>運用グループ</b>"), sidebar));

    group_list = new OperationGroupListWidget(this, sidebar);
    // DragDrop instead of InternalMove, because this list must also take operations from the other
    // list. The list's own event handlers narrow down what is accepted.
    group_list->setDragDropMode(QAbstractItemView::DragDrop);
    group_list->setDefaultDropAction(Qt::MoveAction);
    group_list->setAcceptDrops(true);
    group_list->setStyleSheet(QStringLiteral("QListWidget::item { height: 32px; }"));
    box->addWidget(group_list, 1);
    // Listens to the model, since the view has no signal for moved rows. Adding or taking a row
    // does not emit this signal, so those paths update the stored order themselves.
    connect(group_list->model(), &QAbstractItemModel::rowsMoved, this,
            &VehicleOperationEditorDialog::_on_groups_reordered);
    // Follows the selection, not the current row, so the handler also runs when the selection
    // becomes empty.
    connect(group_list, &QListWidget::itemSelectionChanged, this, &VehicleOperationEditorDialog::_on_group_selected);

    add_group_button = new QPushButton(QStringLiteral("運用グループの追加"), sidebar);
    connect(add_group_button, &QPushButton::clicked, this, &VehicleOperationEditorDialog::_on_add_operation_group);
    box->addWidget(add_group_button);
    // The editor writes at once: Enter in its fields presses no button.
    set_accept_button(this, nullptr);
    box->addSpacing(10);
    auto* hint = plain_label(QStringLiteral("ドラッグ操作により運用の並び替えや別の運用グループへの移動が可能です"), sidebar);
    hint->setWordWrap(true);
    hint->setProperty("class", "informational_text");
    box->addWidget(hint);
    return sidebar;
}

QWidget* VehicleOperationEditorDialog::_build_operation_tab() {
    auto* tab = new QWidget(tab_widget);
    auto* row = new QHBoxLayout(tab);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(10);

    auto* column = new QWidget(tab);
    column->setFixedWidth(160);
    auto* column_box = new QVBoxLayout(column);
    column_box->setContentsMargins(0, 0, 0, 0);
    column_box->setSpacing(5);
    column_box->addWidget(new QLabel(QStringLiteral("<b>運用</b>"), column));
    op_list = new OperationListWidget(column);
    op_list->setDragEnabled(true);
    // Rows must be able to leave this list for the group list, which InternalMove would not allow
    // for.
    op_list->setDragDropMode(QAbstractItemView::DragDrop);
    op_list->setDefaultDropAction(Qt::MoveAction);
    column_box->addWidget(op_list, 1);
    connect(op_list->model(), &QAbstractItemModel::rowsMoved, this, &VehicleOperationEditorDialog::_on_ops_reordered);
    connect(op_list, &QListWidget::itemSelectionChanged, this, &VehicleOperationEditorDialog::_on_operation_selected);
    add_op_button = new QPushButton(QStringLiteral("運用の追加 (Ctrl+I)"), column);
    connect(add_op_button, &QPushButton::clicked, this, &VehicleOperationEditorDialog::_on_add_operation);
    column_box->addWidget(add_op_button);
    row->addWidget(column);

    auto* scroll = new QScrollArea(tab);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // Created without a parent because setWidget below hands it to the scroll area, which then
    // owns it.
    op_detail_container = new QWidget();
    op_detail_container->setProperty("class", "scroll_content");
    auto* detail_box = new QVBoxLayout(op_detail_container);
    detail_box->setContentsMargins(10, 0, 10, 0);
    detail_box->setSpacing(10);
    _build_form(op_detail_container);
    detail_box->addStretch(1);
    auto* delete_row = new QHBoxLayout();
    delete_row->addStretch(1);
    delete_op_button = new QPushButton(QStringLiteral("この運用を削除"), op_detail_container);
    delete_op_button->setProperty("class", "delete_button");
    connect(delete_op_button, &QPushButton::clicked, this, &VehicleOperationEditorDialog::_on_delete_operation);
    delete_row->addWidget(delete_op_button);
    detail_box->addLayout(delete_row);
    scroll->setWidget(op_detail_container);
    row->addWidget(scroll, 1);
    return tab;
}

QWidget* VehicleOperationEditorDialog::_build_group_tab() {
    auto* tab = new QWidget(tab_widget);
    auto* box = new QVBoxLayout(tab);
    box->setContentsMargins(20, 20, 20, 20);
    box->setSpacing(10);
    box->addWidget(plain_label(QStringLiteral("運用グループ名:"), tab));
    group_name_edit = new QLineEdit(tab);
    // textChanged also fires for text set by code, so _on_group_selected blocks this field's
    // signals while it loads a name.
    connect(group_name_edit, &QLineEdit::textChanged, this, &VehicleOperationEditorDialog::_on_group_name_changed);
    box->addWidget(group_name_edit);
    box->addSpacing(10);
    box->addWidget(plain_label(QStringLiteral("運用グループの表示色:"), tab));
    group_color_picker = new ColorPickerWidget(kWhite, tab);
    connect(group_color_picker, &ColorPickerWidget::colorChanged, this,
            &VehicleOperationEditorDialog::_on_group_color_changed);
    box->addWidget(group_color_picker);
    box->addStretch(1);
    auto* delete_row = new QHBoxLayout();
    delete_row->addStretch(1);
    delete_group_button = new QPushButton(QStringLiteral("この運用グループを削除"), tab);
    delete_group_button->setProperty("class", "delete_button");
    connect(delete_group_button, &QPushButton::clicked, this,
            &VehicleOperationEditorDialog::_on_delete_operation_group);
    delete_row->addWidget(delete_group_button);
    box->addLayout(delete_row);
    return tab;
}

// Picks the starting rows. A given group id wins; without one, the group is looked up from the
// operation id. An id that matches no row falls back to the first row.
void VehicleOperationEditorDialog::_select_initial(const QString& initial_group_id,
                                                   const QString& initial_operation_id) {
    ObjectRef diagram = _diagram();
    ObjectRef groups = object_or_null(diagram, keys::operation_groups);
    QString group_id = initial_group_id;
    if (group_id.isEmpty() && !initial_operation_id.isEmpty() && groups) {
        // The stored order of the groups, not the display order.
        for (const auto& [id, group] : *groups) {
            if (items(group.as_object(), keys::operations).contains(Value(initial_operation_id))) {
                group_id = id;
                break;
            }
        }
    }

    // Row 0 stands unless a match is found.
    int initial_row = 0;
    {
        // Held until the rows are in, so the selection handler runs for the chosen row and not for
        // a half-filled list.
        const QSignalBlocker blocker(group_list);
        for (const Value& v : items(diagram, keys::operation_groups_order)) {
            const QString id = v.as_string();
            ObjectRef group = object_or_null(groups, id);
            // An id whose record is missing still gets a row. The rows thus match the stored order
            // one for one, and a reorder writes that id back as well.
            auto* item = new QListWidgetItem(text(group, keys::operation_group_name), group_list);
            item->setData(Qt::UserRole, id);
            item->setBackground(row_color(group ? group->get(keys::main_color) : Value()));
            // The item joined the list when it was constructed, so its row is the count less one:
            // a match on the third id gives row 2.
            if (!group_id.isEmpty() && id == group_id)
                initial_row = group_list->count() - 1;
        }
    }
    // With no row to select no selection signal will come, so the handler is called directly to
    // empty the fields behind the placeholder.
    if (group_list->count() == 0) {
        stacked_widget->setCurrentIndex(1);
        _on_group_selected();
        return;
    }
    stacked_widget->setCurrentIndex(0);
    // Must come before the search below: selecting the row runs _on_group_selected, which fills
    // op_list with that group's operations and selects the first. If the wanted operation is not
    // among them, that first row stays selected.
    group_list->setCurrentRow(initial_row);
    if (!initial_operation_id.isEmpty()) {
        for (int i = 0; i < op_list->count(); ++i) {
            if (op_list->item(i)->data(Qt::UserRole).toString() == initial_operation_id) {
                op_list->setCurrentRow(i);
                break;
            }
        }
    }
}

// Looked up by id on each call and not kept, so handlers work on the record the project holds at
// that moment.
ObjectRef VehicleOperationEditorDialog::_diagram() const { return project.diagram(diagram_id); }

// Goes by the selection and not by the current item, because clearSelection can leave a current
// item behind. The id can be filled while the record is null, so callers test the record.
std::pair<QString, ObjectRef> VehicleOperationEditorDialog::_get_current_group() const {
    const QList<QListWidgetItem*> selected = group_list->selectedItems();
    if (selected.isEmpty())
        return {};
    const QString id = selected.first()->data(Qt::UserRole).toString();
    return {id, object_or_null(object_or_null(_diagram(), keys::operation_groups), id)};
}

std::pair<QString, ObjectRef> VehicleOperationEditorDialog::_get_current_op() const {
    const QList<QListWidgetItem*> selected = op_list->selectedItems();
    if (selected.isEmpty())
        return {};
    const QString id = selected.first()->data(Qt::UserRole).toString();
    return {id, object_or_null(object_or_null(_diagram(), keys::operations), id)};
}

// The search starts at the parent, since the access belongs to the window that opened the editor.
// Where none is found, the change stays in the project and no window is marked.
void VehicleOperationEditorDialog::_set_modified() {
    if (WindowAccess* access = find_window_access(parentWidget()))
        access->set_modified(true);
}

// ---- groups ---------------------------------------------------------------------

void VehicleOperationEditorDialog::_on_group_selected() {
    if (group_list->selectedItems().isEmpty()) {
        {
            const QSignalBlocker blocker(group_name_edit);
            group_name_edit->clear();
        }
        group_color_picker->set_color(kWhite);
        {
            const QSignalBlocker blocker(op_list);
            op_list->clear();
        }
        // The list was cleared with its signals blocked, so the form has to be told directly that
        // no operation is selected.
        _on_operation_selected();
        return;
    }
    auto [id, group] = _get_current_group();
    if (!group)
        return;
    {
        // Without the blocker, loading the name would run _on_group_name_changed, which would
        // write it back and mark the window modified for a mere selection.
        const QSignalBlocker blocker(group_name_edit);
        group_name_edit->setText(text(group, keys::operation_group_name));
    }
    group_color_picker->set_color(text(group, keys::main_color, kWhite));
    // Comes last: it selects an operation and so sets off the update of the form.
    _fill_operation_list(group);
}

void VehicleOperationEditorDialog::_fill_operation_list(const ObjectRef& group) {
    ObjectRef ops = object_or_null(_diagram(), keys::operations);
    {
        const QSignalBlocker blocker(op_list);
        op_list->clear();
        for (const Value& v : items(group, keys::operations)) {
            const QString id = v.as_string();
            ObjectRef op = object_or_null(ops, id);
            // An id without an operation record gets no row, as there would be nothing for the
            // form to show.
            if (!v.is_string() || !op)
                continue;
            auto* item = new QListWidgetItem(text(op, keys::operation_number), op_list);
            item->setData(Qt::UserRole, id);
        }
    }
    if (op_list->count() > 0) {
        // The blocker's scope has ended, so this emits the selection signal and the form loads the
        // first operation. An empty list emits nothing, hence the direct call in the other branch.
        op_list->setCurrentRow(0);
    } else {
        op_list->clearSelection();
        _on_operation_selected();
    }
}

void VehicleOperationEditorDialog::_on_add_operation_group() {
    ObjectRef diagram = _diagram();
    ObjectRef groups = object_or_null(diagram, keys::operation_groups);
    ArrayRef order = array_or_null(diagram, keys::operation_groups_order);
    // Both the map and the order list are needed; writing to just one would leave a group without
    // a place in the list or a place without a group.
    if (!groups || !order)
        return;
    // Drawn again until no group of this diagram uses it, so set cannot overwrite an existing
    // record.
    QString id;
    do
        id = generate_random_id(12);
    while (groups->contains(id));
    groups->set(id, make_object({{keys::operation_group_id, id},
                                 {keys::operation_group_name, kNewGroupName},
                                 {keys::main_color, kWhite},
                                 {keys::operations, make_array()}}));
    order->push_back(id);

    auto* item = new QListWidgetItem(kNewGroupName);
    item->setData(Qt::UserRole, id);
    item->setBackground(QColor(kWhite));
    {
        // The row is added silently; the handler runs from setCurrentRow below, when the record,
        // the order entry and the row all exist.
        const QSignalBlocker blocker(group_list);
        group_list->addItem(item);
    }
    // Counted after the insertion, so 1 means the diagram had no group before and the placeholder
    // must give way to the tabs.
    if (groups->size() == 1) {
        stacked_widget->setCurrentIndex(0);
        group_list->setCurrentRow(0);
    } else {
        group_list->setCurrentRow(group_list->count() - 1);
    }
    _set_modified();
}

void VehicleOperationEditorDialog::_on_group_name_changed(const QString& name) {
    const QList<QListWidgetItem*> selected = group_list->selectedItems();
    auto [id, group] = _get_current_group();
    if (!group || selected.isEmpty())
        return;
    // Runs for each change of the text, so the record and the row follow the typing and nothing is
    // left to save on closing.
    group->set(keys::operation_group_name, name);
    selected.first()->setText(name);
    _set_modified();
}

void VehicleOperationEditorDialog::_on_group_color_changed(const QString& color) {
    const QList<QListWidgetItem*> selected = group_list->selectedItems();
    auto [id, group] = _get_current_group();
    if (!group || selected.isEmpty())
        return;
    // The record keeps the text as the picker gave it, while the row's background goes through
    // row_color.
    group->set(keys::main_color, color);
    selected.first()->setBackground(row_color(color));
    _set_modified();
}

void VehicleOperationEditorDialog::_on_groups_reordered() {
    // The stored order is replaced as a whole by what the rows show: after dragging c to the top
    // of a, b, c it reads [c, a, b].
    if (ObjectRef diagram = _diagram())
        diagram->set(keys::operation_groups_order, row_ids(group_list));
    _set_modified();
}

void VehicleOperationEditorDialog::_on_delete_operation_group() {
    auto [id, group] = _get_current_group();
    if (!group)
        return;
    // Taken as a separate list before anything is deleted, since the group's record is gone by the
    // end.
    const QStringList operation_ids = items(group, keys::operations).to_string_list();
    const QString question =
        QStringLiteral("運用グループ %1 を削除しますか？\nグループを削除すると、そこに含まれる運用も同時に削除されます。")
            .arg(text(group, keys::operation_group_name));
    // Cancel is the default button, and any answer but Ok leaves the project untouched.
    if (prompts_for(this).message(this, QMessageBox::Question, QStringLiteral("運用グループの削除"), question,
                                  QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel) != QMessageBox::Ok)
        return;
    // One pass over the trains and one rebuild of the look-up for all the group's
    // operations: nothing reads the look-up in between.
    if (!operation_ids.isEmpty()) {
        delete_operations_data(project, diagram_id, operation_ids, &report);
    }
    // The group goes after its operations, from the map and from the order list alike; an id left
    // in the order would get a row again the next time the editor opens.
    ObjectRef diagram = _diagram();
    if (ObjectRef groups = object_or_null(diagram, keys::operation_groups))
        groups->erase(id);
    remove_first_text(array_or_null(diagram, keys::operation_groups_order), id);

    // Read while the row is still selected; it also decides which neighbour is selected
    // afterwards.
    const int row = group_list->row(group_list->selectedItems().first());
    {
        const QSignalBlocker blocker(group_list);
        // takeItem hands the item over to the caller, so it has to be deleted here. Signals are
        // blocked because Qt may move on to another row by itself in the meantime.
        delete group_list->takeItem(row);
        group_list->clearSelection();
    }
    if (group_list->count() > 0) {
        stacked_widget->setCurrentIndex(0);
        // Selects the row above the deleted one: after row 2 goes, row 1. After row 0 goes, it is
        // row 0 again, which now holds the next group.
        group_list->setCurrentRow(row > 0 ? row - 1 : 0);
    } else {
        stacked_widget->setCurrentIndex(1);
    }
    // The selection signal may not fire when the new row was already current.
    _on_group_selected();
    _set_modified();
}

// ---- operations -----------------------------------------------------------------

void VehicleOperationEditorDialog::_on_add_operation() {
    // The shortcut can arrive while the placeholder is shown and no group is selected; nothing is
    // created then.
    auto [group_id, group] = _get_current_group();
    ObjectRef ops = object_or_null(_diagram(), keys::operations);
    if (!group || !ops)
        return;
    QString id;
    // Checked against all operations of the diagram, not just this group's, because they share one
    // map.
    do
        id = generate_random_id();
    while (ops->contains(id));
    // Tracks and times start as null, meaning unset, while locations and the note start as empty
    // texts.
    ops->set(id, make_object({{keys::operation_number, kNewOperationNumber},
                              {keys::car_count, 0},
                              {keys::min_car_count, 0},
                              {keys::max_car_count, 0},
                              {keys::main_color, kWhite},
                              {keys::start_location, QString()},
                              {keys::start_track, nullptr},
                              {keys::start_time, nullptr},
                              {keys::end_location, QString()},
                              {keys::end_track, nullptr},
                              {keys::end_time, nullptr},
                              {keys::note, QString()},
                              {keys::temporary_stabling_events, make_array()}}));
    // The group's list is created if it is missing, so the new record always ends up in a group.
    ensure_array(group, keys::operations)->push_back(id);

    auto* item = new QListWidgetItem(kNewOperationNumber);
    item->setData(Qt::UserRole, id);
    {
        const QSignalBlocker blocker(op_list);
        op_list->addItem(item);
    }
    // Selecting the new row loads its record into the form through _on_operation_selected.
    op_list->setCurrentRow(op_list->count() - 1);
    _set_modified();
}

void VehicleOperationEditorDialog::_on_ops_reordered() {
    auto [group_id, group] = _get_current_group();
    if (!group)
        return;
    // The list becomes exactly the rows in their new order; an id that _fill_operation_list gave
    // no row is not written back.
    group->set(keys::operations, row_ids(op_list));
    _set_modified();
}

// Moves membership alone: the operation's record and the trains' links to it stay as they are.
// Dropping b from [a, b, c] onto a group with [d] gives [a, c] and [d, b].
void VehicleOperationEditorDialog::_move_operation_to_group(const QString& operation_id,
                                                            const QString& target_group_id) {
    // The selected group is the source, because op_list, where the drag began, shows that group's
    // operations.
    auto [source_id, source] = _get_current_group();
    ObjectRef target = object_or_null(object_or_null(_diagram(), keys::operation_groups), target_group_id);
    // A drop onto the operation's own group changes nothing; going on would shift it to the end of
    // its list.
    if (!source || !target || source_id == target_group_id)
        return;
    remove_first_text(array_or_null(source, keys::operations), operation_id);
    ArrayRef target_ops = ensure_array(target, keys::operations);
    // Keeps the id from appearing twice where the target already names it.
    if (!target_ops->contains(Value(operation_id)))
        target_ops->push_back(operation_id);
    _set_modified();
    // The drop was a copy, so the old row is still in op_list. This refills the list from the
    // changed records and selects its first row.
    _on_group_selected();
}

void VehicleOperationEditorDialog::_on_delete_operation() {
    auto [id, op] = _get_current_op();
    if (!op)
        return;
    const QString question = QStringLiteral("%1 運用を削除しますか？").arg(text(op, keys::operation_number));
    if (prompts_for(this).message(this, QMessageBox::Question, QStringLiteral("運用の削除"), question,
                                  QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel) != QMessageBox::Ok)
        return;
    // Every group is searched, not just the selected one, because delete_operations_data leaves
    // the group lists to its caller.
    if (ObjectRef groups = object_or_null(_diagram(), keys::operation_groups))
        for (const auto& [group_id, group] : *groups)
            remove_first_text(array_or_null(group.as_object(), keys::operations), id);
    _delete_operation_data(id);

    const int row = op_list->row(op_list->selectedItems().first());
    {
        // Keeps the form from loading whichever row Qt makes current while the old one is being
        // removed.
        const QSignalBlocker blocker(op_list);
        delete op_list->takeItem(row);
        op_list->clearSelection();
    }
    if (op_list->count() > 0)
        op_list->setCurrentRow(row > 0 ? row - 1 : 0);
    // The selection signal may not fire when the new row was already current.
    _on_operation_selected();
    _set_modified();
}

// Passes the dialog's own report, so single deletions and whole groups add up in one report for
// the window.
void VehicleOperationEditorDialog::_delete_operation_data(const QString& operation_id) {
    delete_operations_data(project, diagram_id, {operation_id}, &report);
}

// ---- running it -----------------------------------------------------------------

void run_vehicle_operation_editor(QWidget* parent, TovraxProject& project, const QString& diagram_id,
                                  const QString& group_id, const QString& operation_id) {
    // The editor needs the diagram's record and never makes one.
    if (!project.diagram(diagram_id))
        return;
    // Declared outside the block so that it outlives the dialog: the copy is taken before the
    // dialog is destroyed, and the window is updated after that.
    EditorReport report;
    {
        VehicleOperationEditorDialog dialog(parent, project, diagram_id, group_id, operation_id);
        // The result is not looked at, because each change was written when it was made and
        // closing the dialog takes none back.
        dialog.exec();
        report = dialog.report;
    }
    // The pages keep what they built while the revision stands; after an editor that
    // writes in place they lay out anew, whatever it marked.
    project.bump_revision();
    WindowAccess* access = find_window_access(parent);
    if (!access)
        return;
    // Called after each run, even when nothing was deleted; the report then names nothing.
    access->clear_history_if_named(report);
    access->_update_op_group_combo();
}

}  // namespace tovrax
