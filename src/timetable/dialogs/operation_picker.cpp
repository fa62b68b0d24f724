/*
 * Pops up the operations linked to one train as a list of cards, in order, and writes edits
 * straight into the train's record. A card holds an operation id and a reversed flag; its row's
 * data mirrors them, so a row left without a card can be built again. Choosing, toggling, adding,
 * deleting and dragging end in sync_operations_to_project, which compares the rows with the record
 * and, on a difference, replaces the list, records a history step and updates the project's
 * look-up. Closing goes through done, which cleans the record; run_operation_picker then opens the
 * operation editor if it was asked for.
 */
#include "timetable/dialogs/operation_picker.h"

#include "common/editors.h"
#include "common/gui_utils.h"
#include "common/window_access.h"
#include "core/events.h"
#include "core/history_manager.h"
#include "core/keys.h"
#include "timetable/model.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDropEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace tovrax {

namespace {

const QString kCardStyle = QStringLiteral(
    "QGroupBox { border: 1px solid #aaa; border-radius: 4px; margin-top: 8px; background-color: #f7f7f7;"
    " padding-top: 2px; }"
    "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; padding: 0px 5px;"
    " background-color: #f7f7f7; }"
    "QComboBox { border: 1px solid #aaa; border-radius: 3px; padding: 2px; min-height: 24px; }");

// Positions count from 1, so callers pass row + 1: row 0 becomes "1つ目の運用".
QString card_title(int position) { return QStringLiteral("%1つ目の運用").arg(position); }

// Fills a combo in one go: a first row without an id, then (id, text) rows. A model built
// aside spares the combo a notice per row, which counts with hundreds of operations.
void fill_combo(QComboBox* combo, const QString& none, const std::vector<std::pair<QString, QString>>& rows) {
    auto* model = new QStandardItemModel(combo);
    QList<QStandardItem*> column;
    column.reserve(static_cast<qsizetype>(rows.size()) + 1);
    // This row gets no UserRole data, which is how combo_id tells it from a row with an id.
    column.append(new QStandardItem(none));
    for (const auto& [id, label] : rows) {
        auto* item = new QStandardItem(label);
        item->setData(id, Qt::UserRole);
        column.append(item);
    }
    model->appendColumn(column);
    combo->setModel(model);  // the previous model, owned by the combo, goes
    combo->setCurrentIndex(0);
}

// The id stored in a combo row. The first row, and an index of -1, yield an invalid QVariant and
// so nullopt, meaning no operation is chosen.
std::optional<QString> combo_id(const QComboBox* combo, int index) {
    const QVariant id = combo->itemData(index);
    if (!id.isValid())
        return std::nullopt;
    return id.toString();
}

// Turns an empty id into nullopt, so that the cards know one single form of "no operation".
std::optional<QString> nonempty(const QString& id) {
    if (id.isEmpty())
        return std::nullopt;
    return id;
}

}  // namespace

// ---- DragDropListWidget --------------------------------------------------------------

DragDropListWidget::DragDropListWidget(OperationPickerDialog* popup) : QListWidget(popup), _popup(popup) {
    // Rows may only be reordered inside this list. The order matters: sync_operations_to_project
    // writes the links in row order.
    setDragDropMode(QAbstractItemView::InternalMove);
    setDefaultDropAction(Qt::MoveAction);
    setFrameShape(QFrame::NoFrame);
    // Cards are as wide as the list; a vertical scroll bar must not bring a horizontal one.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void DragDropListWidget::dropEvent(QDropEvent* event) {
    // The cards' values into their rows first, then the list's own move, then the order.
    _popup->sync_operations_to_project();
    // The base class moves the row with its item data. A row that comes out of the move without
    // its card is rebuilt from that data, which is why it had to be brought up to date beforehand.
    QListWidget::dropEvent(event);
    _popup->_after_row_moved();
}

// ---- OperationItemWidget -------------------------------------------------------------

OperationItemWidget::OperationItemWidget(OperationPickerDialog* popup, int position,
                                         const std::optional<QString>& operation_id_, bool formation_is_reversed_)
    : QWidget(popup), operation_id(operation_id_), formation_is_reversed(formation_is_reversed_), _popup(popup) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 2, 0, 2);
    group_box = new QGroupBox(card_title(position), this);
    outer->addWidget(group_box);
    auto* layout = new QVBoxLayout(group_box);
    layout->setContentsMargins(5, 10, 5, 0);

    group_combo = new QComboBox(group_box);
    operation_combo = new QComboBox(group_box);
    // The card sets the combos' width; measuring hundreds of operation numbers for a size
    // hint nobody uses would slow every new card down.
    for (QComboBox* combo : {group_combo, operation_combo})
        combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    reversed_check = new QCheckBox(QStringLiteral("方反"), group_box);
    delete_button = new QPushButton(QStringLiteral("削除"), group_box);
    delete_button->setProperty("class", "delete_button");
    delete_button->setCursor(Qt::PointingHandCursor);
    layout->addWidget(group_combo);
    layout->addWidget(operation_combo);
    auto* row = new QHBoxLayout();
    row->addWidget(reversed_check);
    row->addStretch(1);
    row->addWidget(delete_button);
    layout->addLayout(row);

    {
        // Building a card changes nothing.
        const QSignalBlocker group_blocker(group_combo);
        const QSignalBlocker operation_blocker(operation_combo);
        const QSignalBlocker check_blocker(reversed_check);
        std::vector<std::pair<QString, QString>> groups;
        groups.reserve(popup->groups().size());
        for (const OperationPickerDialog::Group& g : popup->groups())
            groups.emplace_back(g.id, g.name);
        fill_combo(group_combo, QStringLiteral("運用グループを選択"), groups);
        // Group indexes count from 0 and -1 means no group, while combo row 0 is the prompt. Hence
        // the + 1 below: group 2 is row 3, and -1 selects the prompt.
        const int group_index = operation_id ? popup->group_index_of(*operation_id) : -1;
        group_combo->setCurrentIndex(group_index + 1);
        _fill_operations(group_index);
        if (operation_id) {
            // findData gives -1 for an operation the combo does not list. The prompt then stays
            // visible, but operation_id keeps the stored id, so a later sync writes the link back
            // instead of losing it.
            const int shown = operation_combo->findData(*operation_id, Qt::UserRole);
            if (shown > 0)
                operation_combo->setCurrentIndex(shown);
        }
        reversed_check->setChecked(formation_is_reversed);
    }

    // Connected after the initial values are in, so these slots answer to changes made from here
    // on.
    connect(group_combo, &QComboBox::currentIndexChanged, this, &OperationItemWidget::_on_group_changed);
    connect(operation_combo, &QComboBox::currentIndexChanged, this, &OperationItemWidget::_on_operation_changed);
    connect(reversed_check, &QCheckBox::toggled, this, &OperationItemWidget::_on_reversed_toggled);
    connect(delete_button, &QPushButton::clicked, this, &OperationItemWidget::_on_delete);
}

void OperationItemWidget::set_position(int position) { group_box->setTitle(card_title(position)); }

// Offers the operations of one group, or all of the diagram's when the index is -1 or out of
// range. Signals are blocked because replacing the model moves the current index, which would
// otherwise count as the user's choice and trigger a sync.
void OperationItemWidget::_fill_operations(int group_index) {
    const QSignalBlocker blocker(operation_combo);
    const auto& groups = _popup->groups();
    fill_combo(operation_combo, QStringLiteral("運用を選択"),
               group_index >= 0 && group_index < static_cast<int>(groups.size())
                   ? groups[static_cast<std::size_t>(group_index)].operations
                   : _popup->all_operations());
}

// Combo row 0 becomes -1 and so lists all operations again. The refill is silent, so the id has to
// be reset here; the sync then takes this card's link out of the record until an operation is
// picked.
void OperationItemWidget::_on_group_changed(int index) {
    _fill_operations(index - 1);
    operation_id.reset();
    _popup->sync_operations_to_project();
}

// Takes over the chosen operation; the prompt row clears it. An operation picked from the full
// list also brings the group combo to its group.
void OperationItemWidget::_on_operation_changed(int index) {
    operation_id = combo_id(operation_combo, index);
    if (operation_id) {
        const int group_index = _popup->group_index_of(*operation_id);
        if (group_index >= 0 && group_combo->currentIndex() != group_index + 1) {
            // Without the blocker, moving the group combo would run _on_group_changed, which
            // refills the operations and clears the id just chosen.
            const QSignalBlocker blocker(group_combo);
            group_combo->setCurrentIndex(group_index + 1);
        }
    }
    _popup->sync_operations_to_project();
}

void OperationItemWidget::_on_reversed_toggled(bool checked) {
    formation_is_reversed = checked;
    _popup->sync_operations_to_project();
}

void OperationItemWidget::_on_delete() { _popup->delete_item_widget(this); }

// ---- OperationPickerDialog -----------------------------------------------------------

OperationPickerDialog::OperationPickerDialog(QWidget* parent, TovraxProject& project, const QString& diagram_id,
                                             const QString& route_id, const QString& direction,
                                             const QString& train_id)
    : QDialog(parent),
      _project(project),
      _diagram_id(diagram_id),
      _route_id(route_id),
      _direction(direction),
      _train_id(train_id),
      _record(project.diagram_train(route_id, diagram_id, direction, train_id)) {
    // A popup window closes when the user clicks outside it. Edits are written as they are made,
    // so no confirming button is needed.
    setWindowFlags(Qt::Popup);
    setWindowTitle(QStringLiteral("担当運用選択"));
    setFixedSize(WIDTH, HEIGHT);
    // The cards' look, set once here: only the cards have group boxes and combos.
    setStyleSheet(kCardStyle);

    // What the cards list. Names are shown as plain text by the combos.
    const ObjectRef diagram = project.diagram(diagram_id);
    const ObjectRef operations = object_or_null(diagram, keys::operations);
    // An operation without a number is shown by its id, so that its row still has a text.
    auto number_of = [&](const QString& id) {
        return opt_text(object_or_null(operations, id), keys::operation_number).value_or(id);
    };
    if (operations) {
        _all_operations.reserve(static_cast<std::size_t>(operations->size()));
        for (const auto& [id, op] : *operations)
            _all_operations.emplace_back(id, number_of(id));
    }
    const ObjectRef groups = object_or_null(diagram, keys::operation_groups);
    for (const Value& v : items(diagram, keys::operation_groups_order)) {
        const QString id = v.as_string();
        const ObjectRef group = object_or_null(groups, id);
        Group g{id, opt_text(group, keys::operation_group_name).value_or(id), {}};
        // Taken before the push_back below, so it is the group's place in _groups. The group combo
        // is filled in the same order, one row further down because of the prompt.
        const int index = static_cast<int>(_groups.size());
        for (const Value& op : items(group, keys::operations)) {
            const QString op_id = op.as_string();
            if (op_id.isEmpty())
                continue;
            // An operation listed in several groups belongs to the first in display order.
            if (!_group_of.contains(op_id))
                _group_of.insert(op_id, index);
            // An id the diagram has no operation for is not offered in the list, though its group
            // is still remembered.
            if (operations && operations->contains(op_id))
                g.operations.emplace_back(op_id, number_of(op_id));
        }
        _groups.push_back(std::move(g));
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    layout->setSpacing(4);
    title_label = new QLabel(QStringLiteral("列車の担当運用(編成の前位側から)"), this);
    layout->addWidget(title_label);
    list_widget = new DragDropListWidget(this);
    layout->addWidget(list_widget, 1);
    add_button = new QPushButton(QStringLiteral("担当運用の追加"), this);
    layout->addWidget(add_button);
    editor_button = new QPushButton(QStringLiteral("運用の追加・編集"), this);
    editor_button->setProperty("class", "borderless_button");
    layout->addWidget(editor_button);
    set_accept_button(this, nullptr);
    // The hook is read now: the vehicle operation editor may be set after the window was built.
    WindowAccess* access = find_window_access(parent);
    // Without an editor hook the button is disabled. run_operation_picker looks the hook up again
    // before calling it.
    editor_button->setEnabled(access && static_cast<bool>(access->editors().operations));

    // Builds one card per stored link, in order. add_item does not sync, so opening the popup
    // leaves the record as it is. An element with an empty id gets a card showing the prompt.
    for (const Value& element : items(_record, keys::operations)) {
        const ObjectRef link = element.as_object();
        add_item(nonempty(operation_id_of(element)), boolean(link, keys::formation_is_reversed));
    }

    connect(add_button, &QPushButton::clicked, this, &OperationPickerDialog::_on_add);
    connect(editor_button, &QPushButton::clicked, this, &OperationPickerDialog::_on_editor);
}

// The grid's model, reached through the parent view. Null when the parent is no item view or shows
// another model; edits then still reach the record, but without a history step or a notice.
TimetableModel* OperationPickerDialog::_model() const {
    auto* view = qobject_cast<QAbstractItemView*>(parentWidget());
    return view ? qobject_cast<TimetableModel*>(view->model()) : nullptr;
}

// The invalid indexes name no cell: the notice says that something changed without giving a range.
void OperationPickerDialog::_notify() {
    if (TimetableModel* model = _model())
        emit model->dataChanged(QModelIndex(), QModelIndex(), {});
}

// Null for a row that has no card, which callers take as the sign to use the row's data instead.
OperationItemWidget* OperationPickerDialog::card_at(int row) const {
    return qobject_cast<OperationItemWidget*>(list_widget->itemWidget(list_widget->item(row)));
}

void OperationPickerDialog::add_item(const std::optional<QString>& operation_id, bool formation_is_reversed) {
    // Constructing the item with the list as parent appends it at once. count() below therefore
    // includes it and is already the card's position: with two cards present, the third gets 3.
    auto* item = new QListWidgetItem(list_widget);
    item->setSizeHint(QSize(ROW_WIDTH, ROW_HEIGHT));
    // An invalid QVariant stands for "no operation", the same convention as in the combos.
    item->setData(OperationIdRole, operation_id ? QVariant(*operation_id) : QVariant());
    item->setData(ReversedRole, formation_is_reversed);
    auto* card = new OperationItemWidget(this, list_widget->count(), operation_id, formation_is_reversed);
    list_widget->setItemWidget(item, card);
}

void OperationPickerDialog::delete_item_widget(OperationItemWidget* card) {
    for (int row = 0; row < list_widget->count(); ++row) {
        QListWidgetItem* item = list_widget->item(row);
        if (list_widget->itemWidget(item) != card)
            continue;
        // Called from the card's own button: the view lets the card go later.
        card->hide();
        // The card is detached before its row goes. takeItem hands ownership of the item to the
        // caller, hence the delete, and the loop ends there because later rows have moved up.
        list_widget->removeItemWidget(item);
        delete list_widget->takeItem(row);
        break;
    }
    // The remaining cards are renumbered first; the sync then finds the row gone and drops its
    // link.
    rebuild_item_widgets();
    sync_operations_to_project();
}

// Gives every row a card with the right number. Existing cards are kept and only retitled; a row
// without one gets a new card from its stored id and flag.
void OperationPickerDialog::rebuild_item_widgets() {
    for (int row = 0; row < list_widget->count(); ++row) {
        if (OperationItemWidget* card = card_at(row)) {
            card->set_position(row + 1);
            continue;
        }
        QListWidgetItem* item = list_widget->item(row);
        item->setSizeHint(QSize(ROW_WIDTH, REBUILT_ROW_HEIGHT));
        const QVariant id = item->data(OperationIdRole);
        list_widget->setItemWidget(item, new OperationItemWidget(this, row + 1,
                                                                 id.isValid() ? nonempty(id.toString()) : std::nullopt,
                                                                 item->data(ReversedRole).toBool()));
    }
}

// Makes the record match the rows and can be called after any edit: when nothing differs, it
// pushes no step and sends no notice. Without a train record it does nothing.
void OperationPickerDialog::sync_operations_to_project() {
    if (!_record)
        return;
    // A card not yet given an operation lives only in the popup: it is never written or
    // recorded, so a step holds what the popup leaves when it closes. (Elements without
    // an operation that came with the record are dropped by that clean-up.)
    const ArrayRef old_list = make_array();
    ArrayRef old_form = make_array();  // the old elements as the rows write them
    for (const Value& element : items(_record, keys::operations)) {
        const QString id = operation_id_of(element);
        if (id.isEmpty())
            continue;
        // A deep copy keeps the previous links as they were, including a bare id, for the history
        // step and the look-up. old_form serves the comparison alone.
        old_list->push_back(deep_copy(element));
        old_form->push_back(
            make_object({{keys::operation_id, id},
                         {keys::formation_is_reversed, boolean(element.as_object(), keys::formation_is_reversed)}}));
    }
    ArrayRef new_list = make_array();
    bool assigned = false;
    for (int row = 0; row < list_widget->count(); ++row) {
        QListWidgetItem* item = list_widget->item(row);
        std::optional<QString> id;
        bool reversed = false;
        if (const OperationItemWidget* card = card_at(row)) {
            id = card->operation_id;
            reversed = card->formation_is_reversed;
            // The card is the authority while it exists. Copying its values into the row keeps the
            // row fit for rebuilding the card after a move.
            item->setData(OperationIdRole, id ? QVariant(*id) : QVariant());
            item->setData(ReversedRole, reversed);
        } else {
            const QVariant stored = item->data(OperationIdRole);
            if (stored.isValid())
                id = nonempty(stored.toString());
            reversed = item->data(ReversedRole).toBool();
        }
        if (!id)
            continue;
        assigned = true;
        new_list->push_back(make_object({{keys::operation_id, *id}, {keys::formation_is_reversed, reversed}}));
    }
    bool changed = false;
    // A train with at least one assigned operation is marked for saving, even when the links
    // themselves are unchanged. Removing the last link does not take the mark away.
    if (assigned && !boolean(_record, keys::to_be_saved)) {
        _record->set(keys::to_be_saved, true);
        changed = true;
    }
    // A bare id in the file stays as it is until the links really change.
    if (*old_form != *new_list) {
        changed = true;
        _record->set(keys::operations, new_list);
        TimetableModel* model = _model();
        if (model && model->history_manager) {
            EventStep step;
            step.push_back(std::make_unique<ChangeTrainOperationEvent>(_route_id, _direction, _train_id, _diagram_id,
                                                                       old_list, new_list));
            model->history_manager->push_events(std::move(step));
        }
        // The look-up is given both lists, as it has to follow the links that went as well as
        // those that came.
        _project.update_operation_train_lookup(_diagram_id, _route_id, _direction, _train_id, old_list, new_list);
    }
    if (changed)
        _notify();
}

void OperationPickerDialog::_after_row_moved() {
    rebuild_item_widgets();
    sync_operations_to_project();
}

// The new card has no operation, so this sync adds no link; the record follows once one is chosen.
// Scrolling brings the card into view, since the popup's height is fixed.
void OperationPickerDialog::_on_add() {
    add_item(std::nullopt);
    list_widget->scrollToItem(list_widget->item(list_widget->count() - 1));
    sync_operations_to_project();
}

void OperationPickerDialog::_on_editor() {
    // Closed first, so that the clean-up runs before the editor opens.
    editor_requested = true;
    // Ends the exec() in run_operation_picker, which then reads editor_requested.
    reject();
}

void OperationPickerDialog::done(int result) {
    // Cards never given an operation leave no element behind; they are in no look-up.
    if (const ArrayRef list = array_or_null(_record, keys::operations)) {
        Array kept;
        for (const Value& element : *list)
            if (!operation_id_of(element).isEmpty())
                kept.push_back(element);
        // Equal sizes mean no element was dropped, so the array is left alone and no notice is
        // sent. Lists written by the sync hold no empty ids; what goes here came with the record.
        // This clean-up makes no history step.
        if (kept.size() != list->size()) {
            *list = std::move(kept);
            _notify();
        }
    }
    QDialog::done(result);
}

// ---- running it ------------------------------------------------------------------------

void run_operation_picker(QWidget* view, TovraxProject& project, const QString& diagram_id, const QString& route_id,
                          const QString& direction, const QString& train_id, const QPoint& pos) {
    // The view owns the popup and could be destroyed while exec() runs its event loop, taking the
    // popup along. The QPointer then turns null and nothing more is touched.
    QPointer<OperationPickerDialog> popup =
        new OperationPickerDialog(view, project, diagram_id, route_id, direction, train_id);
    move_onto_screen(popup, pos);
    popup->exec();
    if (!popup)
        return;
    // Read before the popup is deleted. The delete is needed because the view would otherwise keep
    // each closed popup as a child until its own end.
    const bool open_editor = popup->editor_requested;
    delete popup.data();
    if (!open_editor || !view)
        return;
    // The editor's parent is the main window, the grid view's top-level window.
    WindowAccess* access = find_window_access(view);
    if (!access || !access->editors().operations)
        return;
    // A copy of the hook, so the call does not depend on the stored one staying unchanged while
    // the editor runs.
    const auto editor = access->editors().operations;
    editor(view->window(), project, diagram_id, QString(), QString());
}

}  // namespace tovrax
