/*
 * Edits the list of trains a passenger can stay aboard into after one train ends, using a working
 * copy in which half-filled entries may exist. The constructor copies the record's list into
 * _entries and builds one group box per entry. The click handlers hand their edits to
 * _record_change, which compares the entries naming a train with those in the record and, only on
 * a difference, writes the record, updates the project's links, pushes an undo event and tells the
 * model. Boxes and entries are matched by index, so both must stay in step. Edits take effect at
 * once, and closing only tidies the record.
 */
#include "timetable/dialogs/subsequent_train_dialog.h"

#include "common/gui_utils.h"
#include "core/events.h"
#include "core/history_manager.h"
#include "core/keys.h"
#include "timetable/dialogs/pickers.h"
#include "timetable/model.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

namespace tovrax {

namespace {

// These texts are stored in the entries and compared with them, so they are data, unlike the
// labels shown in the combo.
const QString kOutbound = QStringLiteral("outbound");
const QString kInbound = QStringLiteral("inbound");

// A non-empty text under the key, else nothing.
std::optional<QString> id_text(const ObjectRef& o, const QString& key) {
    std::optional<QString> value = opt_text(o, key);
    if (value && value->isEmpty())
        return std::nullopt;
    return value;
}

// A combo without a current item, such as the route combo of a project with no routes, gives a
// null value and not an empty text.
Value combo_value(const QComboBox* combo) {
    const QVariant data = combo->currentData();
    return data.isValid() ? Value(data.toString()) : Value();
}

// An element that is no object does not count as lacking a train, so the filters built on this
// keep it.
bool names_no_train(const Value& element) {
    const ObjectRef e = element.as_object();
    return e && is_null_or_missing(e, keys::train_id);
}

// Copies of the entries that name a train, in order: what the record holds and a step records.
ArrayRef named_entries(const ArrayRef& entries) {
    // Deep copies keep later edits of the working entries from reaching a list that was already
    // written to the record or put in an undo event.
    ArrayRef out = make_array();
    for (const Value& v : *entries)
        if (!names_no_train(v))
            out->push_back(deep_copy(v));
    return out;
}

}  // namespace

// The entries are deep-copied so that an added entry without a train, or one just moved to another
// route, stays out of the record until _record_change finds a difference that counts.
SubsequentTrainDialog::SubsequentTrainDialog(QWidget* parent, TovraxProject& project, const ObjectRef& d_train,
                                             const ObjectRef& master, const QString& diagram_id,
                                             const QString& route_id, const QString& direction)
    : QDialog(parent),
      _project(project),
      _record(d_train),
      _entries(deep_copy(array_or_empty(d_train, keys::subsequent_trains))),
      _master(master),
      _diagram_id(diagram_id),
      _route_id(route_id),
      _direction(direction) {
    setWindowTitle(QStringLiteral("連続する列車"));
    setFixedSize(WIDTH, HEIGHT);

    auto* layout = new QVBoxLayout(this);
    QString number = text(master, keys::train_number);
    if (number.isEmpty())
        number = QStringLiteral("(番号なし)");
    // The number is record text: never markup.
    info_label = new QLabel(QStringLiteral("列車 %1 から直接連続乗車可能な列車を選択してください。\n"
                                           "編成が別々の列車に分割される場合は複数の列車を設定することもできます。")
                                .arg(number),
                            this);
    info_label->setTextFormat(Qt::PlainText);
    info_label->setWordWrap(true);
    layout->addWidget(info_label);

    scroll_area = new QScrollArea(this);
    scroll_area->setFrameShape(QFrame::NoFrame);
    scroll_area->setWidgetResizable(true);
    _entries_widget = new QWidget(scroll_area);
    _entries_layout = new QVBoxLayout(_entries_widget);
    _entries_layout->setAlignment(Qt::AlignTop);
    // The stretch stays last, because boxes are inserted at their entry index, which always lies
    // before it.
    _entries_layout->addStretch(1);
    scroll_area->setWidget(_entries_widget);
    layout->addWidget(scroll_area, 1);

    add_button = new QPushButton(QStringLiteral("連続する列車を追加"), this);
    add_button->setFixedHeight(ADD_BUTTON_HEIGHT);
    layout->addWidget(add_button);
    set_accept_button(this, nullptr);
    connect(add_button, &QPushButton::clicked, this, &SubsequentTrainDialog::_on_add);

    _rebuild_entry_boxes();
}

// ---- reading -------------------------------------------------------------------------

QString SubsequentTrainDialog::entry_display_text(const Value& entry) const {
    // The result goes into a rich text label, hence the markup. The tests run from the outside in:
    // an entry lacking any of the three ids gets the grey prompt, a complete one whose route is
    // gone is reported as an unknown route, and only then is the train itself looked up.
    const ObjectRef e = entry.as_object();
    const std::optional<QString> route_id = id_text(e, keys::route_id);
    const std::optional<QString> direction = id_text(e, keys::direction);
    const std::optional<QString> train_id = id_text(e, keys::train_id);
    if (!route_id || !direction || !train_id)
        return QStringLiteral("<span style=\"color:#888888\">列車を選択してください</span>");
    if (!_project.route(*route_id))
        return QStringLiteral("不明な運行系統");
    const ObjectRef target = _project.master_train(*route_id, *direction, *train_id);
    if (!target)
        return QStringLiteral("不明な列車");
    return train_picker_row_text(_project, target);
}

// Collects the trains the chooser must not offer: this train itself and those picked in the other
// entries. The entry's own train is left in so that it can still be shown as the current one. For
// train T1 with entries T2 and T3, index 0 gives T1 and T3.
QSet<QString> SubsequentTrainDialog::excluded_train_ids(int entry_index) const {
    QSet<QString> excluded;
    if (const std::optional<QString> own = id_text(_record, keys::train_id))
        excluded.insert(*own);
    const ArrayRef list = _list();
    if (!list)
        return excluded;
    for (int i = 0; i < static_cast<int>(list->size()); ++i) {
        if (i == entry_index)
            continue;
        if (const std::optional<QString> id = id_text((*list)[static_cast<std::size_t>(i)].as_object(), keys::train_id))
            excluded.insert(*id);
    }
    return excluded;
}

// The loop runs through all stops and the last one with a time wins. With a departure at 08:00:00,
// then a stop with arrival 08:20:00 and departure 08:25:00, the result is 08:20:00. Without any
// time there is no result, and the chooser applies no limit.
std::optional<QString> SubsequentTrainDialog::earliest_departure() const {
    // Where this train ends: the last stop with a time, its arrival before its departure.
    std::optional<QString> last;
    for (const Value& v : items(_master, keys::stops)) {
        const ObjectRef stop = v.as_object();
        const std::optional<QString> arrival = id_text(stop, keys::arrival_time);
        const std::optional<QString> departure = id_text(stop, keys::departure_time);
        if (arrival)
            last = arrival;
        else if (departure)
            last = departure;
    }
    return last;
}

// The model is found through the parent, which must be an item view showing a TimetableModel. With
// any other parent this is null, and changes still reach the record but without an undo event or a
// notification.
TimetableModel* SubsequentTrainDialog::_model() const {
    auto* view = qobject_cast<QAbstractItemView*>(parentWidget());
    return view ? qobject_cast<TimetableModel*>(view->model()) : nullptr;
}

// ---- the entry boxes -----------------------------------------------------------------

SubsequentTrainDialog::EntryBox SubsequentTrainDialog::_make_entry_box(int entry_index, const Value& entry) {
    const ObjectRef e = entry.as_object();
    EntryBox eb;
    eb.box = new QGroupBox(QStringLiteral("連続する列車%1").arg(entry_index + 1), _entries_widget);
    auto* box_layout = new QVBoxLayout(eb.box);

    auto* combos = new QHBoxLayout();
    eb.route_combo = new QComboBox(eb.box);
    eb.direction_combo = new QComboBox(eb.box);
    eb.direction_combo->setFixedWidth(DIRECTION_COMBO_WIDTH);
    {
        // Building a box changes nothing.
        const QSignalBlocker route_blocker(eb.route_combo);
        const QSignalBlocker direction_blocker(eb.direction_combo);
        const Value entry_route = e ? e->get(keys::route_id) : Value();
        // Stays -1 when the entry's route is not in routes_order. The combo then shows its first
        // item, while the entry keeps its own id until the user chooses. If an id is listed twice,
        // the first match is shown.
        int shown = -1;
        for (const Value& v : *_project.routes_order) {
            const QString id = v.as_string();
            // A route without a name is listed by its id.
            const QString name = opt_text(_project.route(id), keys::route_name).value_or(id);
            eb.route_combo->addItem(name, id);
            if (shown < 0 && entry_route == Value(id))
                shown = eb.route_combo->count() - 1;
        }
        if (shown >= 0)
            eb.route_combo->setCurrentIndex(shown);
        eb.direction_combo->addItem(QStringLiteral("下り"), kOutbound);
        eb.direction_combo->addItem(QStringLiteral("上り"), kInbound);
        // Only an exact inbound value selects the second item; a missing or unknown direction is
        // shown as the first one, and the entry is left as it is.
        const Value entry_direction = e ? e->get(keys::direction) : Value();
        if (entry_direction == Value(kInbound))
            eb.direction_combo->setCurrentIndex(1);
    }
    combos->addWidget(eb.route_combo, 1);
    combos->addWidget(eb.direction_combo);
    box_layout->addLayout(combos);

    eb.train_button = new QPushButton(eb.box);
    auto* button_layout = new QHBoxLayout(eb.train_button);
    button_layout->setContentsMargins(5, 2, 5, 2);
    // A push button draws plain text only, so the coloured train text sits in a label laid out
    // inside it.
    eb.train_label = new QLabel(eb.train_button);
    eb.train_label->setTextFormat(Qt::RichText);
    eb.train_label->setAlignment(Qt::AlignCenter);
    // Without this the label would take the clicks meant for the button beneath it.
    eb.train_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    eb.train_label->setText(entry_display_text(entry));
    button_layout->addWidget(eb.train_label);
    box_layout->addWidget(eb.train_button);

    eb.delete_button = new QPushButton(QStringLiteral("この連続設定を削除"), eb.box);
    eb.delete_button->setProperty("class", "borderless_button");
    eb.delete_button->setCursor(Qt::PointingHandCursor);
    box_layout->addWidget(eb.delete_button, 0, Qt::AlignRight);

    // The user's choice, compared with the entry: a combo that shows the first route for a
    // deleted one must take that very route when it is chosen.
    connect(eb.route_combo, &QComboBox::activated, this,
            [this, entry_index](int index) { _on_route_activated(entry_index, index); });
    connect(eb.direction_combo, &QComboBox::activated, this,
            [this, entry_index](int index) { _on_direction_activated(entry_index, index); });
    // The captured index stays right because a change that can move entries rebuilds the boxes,
    // and with them these connections.
    connect(eb.train_button, &QPushButton::clicked, this, [this, entry_index] { _on_choose_train(entry_index); });
    connect(eb.delete_button, &QPushButton::clicked, this, [this, entry_index] { _on_delete(entry_index); });
    return eb;
}

void SubsequentTrainDialog::_rebuild_entry_boxes() {
    // Boxes may be rebuilt from their own combo or button: they go once that has returned.
    for (const EntryBox& eb : entry_boxes) {
        // A box awaiting deletion still exists until control is back in the event loop. Hidden and
        // out of the layout, it neither shows beside its replacement nor shifts the insert
        // positions used below.
        eb.box->hide();
        _entries_layout->removeWidget(eb.box);
        eb.box->deleteLater();
    }
    entry_boxes.clear();
    const ArrayRef list = _list();
    if (!list)
        return;
    for (int i = 0; i < static_cast<int>(list->size()); ++i) {
        EntryBox eb = _make_entry_box(i, (*list)[static_cast<std::size_t>(i)]);
        _entries_layout->insertWidget(i, eb.box);
        entry_boxes.push_back(eb);
    }
}

// Returns the entry as an object that can be edited in place. An element that is no object is
// first replaced by one built from what its combos show, with no train. The index must be valid
// for both the list and the boxes, which the callers check, and the boxes must not have been
// rebuilt yet.
ObjectRef SubsequentTrainDialog::_entry_record(int entry_index) {
    const ArrayRef list = _list();
    Value& element = (*list)[static_cast<std::size_t>(entry_index)];
    if (ObjectRef e = element.as_object())
        return e;
    const EntryBox& eb = entry_boxes[static_cast<std::size_t>(entry_index)];
    ObjectRef e = make_object({{keys::route_id, combo_value(eb.route_combo)},
                               {keys::direction, combo_value(eb.direction_combo)},
                               {keys::train_id, Value()}});
    element = Value(e);
    return e;
}

// ---- changes -------------------------------------------------------------------------

void SubsequentTrainDialog::_record_change(const std::function<void()>& change, std::optional<int> picked_entry) {
    const QString train_id = text(_record, keys::train_id);
    // The old state comes from the record, not from the working copy, and is taken before the edit
    // runs.
    const ArrayRef old_list = named_entries(array_or_empty(_record, keys::subsequent_trains));
    change();
    const ArrayRef current = named_entries(_entries);
    // An entry added, moved to another route or direction, or deleted before it named a
    // train changes only the editor.
    const bool written = *current != *old_list;
    // With T2 in the record, adding an empty entry still gives T2 alone, so nothing is written.
    // Picking T3 there gives T2, T3 and one undo event. Moving that entry to another route clears
    // its train, which gives T2 again and is recorded as a removal.
    if (written) {
        _record->set(keys::subsequent_trains, current);
        _project.update_train_subsequent_links(_route_id, _direction, train_id, old_list, current);
        TimetableModel* model = _model();
        if (model && model->history_manager) {
            EventStep step;
            step.push_back(std::make_unique<ChangeSubsequentTrainEvent>(_route_id, _direction, train_id, _diagram_id,
                                                                        old_list, current));
            model->history_manager->push_events(std::move(step));
        }
    }
    // A picked train alters only the text of one button, so its label is updated and the boxes
    // survive. Other edits may change the number, order or combos of the entries and need a full
    // rebuild.
    if (picked_entry && *picked_entry < static_cast<int>(entry_boxes.size()) &&
        *picked_entry < static_cast<int>(_entries->size()))
        entry_boxes[static_cast<std::size_t>(*picked_entry)].train_label->setText(
            entry_display_text((*_entries)[static_cast<std::size_t>(*picked_entry)]));
    else
        _rebuild_entry_boxes();
    if (written)
        _notify();
}

void SubsequentTrainDialog::_notify() {
    if (TimetableModel* model = _model()) {
        // The cache must be emptied before the signal, since views may read the model again while
        // it is being emitted.
        model->clear_destination_cache();
        emit model->dataChanged(QModelIndex(), QModelIndex(), {});
    }
}

void SubsequentTrainDialog::_on_add() {
    _record_change([this] {
        // A new entry starts on this train's own route and direction. As it names no train, the
        // record is not touched yet.
        _entries->push_back(
            make_object({{keys::route_id, _route_id}, {keys::direction, _direction}, {keys::train_id, Value()}}));
    });
    // The new box is the last one; show it once the layout has placed it.
    if (!entry_boxes.empty()) {
        // Another edit may replace the boxes before the timer fires, so the pointer is guarded.
        // With the dialog as context, the call is dropped if the dialog is gone.
        QPointer<QGroupBox> added = entry_boxes.back().box;
        QTimer::singleShot(0, this, [this, added] {
            if (added)
                scroll_area->ensureWidgetVisible(added);
        });
    }
}

void SubsequentTrainDialog::_on_route_activated(int entry_index, int combo_index) {
    const ArrayRef list = _list();
    if (!list || entry_index < 0 || entry_index >= static_cast<int>(list->size()) ||
        entry_index >= static_cast<int>(entry_boxes.size()))
        return;
    const QVariant chosen = entry_boxes[static_cast<std::size_t>(entry_index)].route_combo->itemData(combo_index);
    if (!chosen.isValid())
        return;
    const Value route_id(chosen.toString());
    const ObjectRef e = (*list)[static_cast<std::size_t>(entry_index)].as_object();
    // The combo also reports a choice of the item already shown. Going on here would clear the
    // entry's train for nothing.
    if (e && e->get(keys::route_id) == route_id)
        return;
    _record_change([&] {
        const ObjectRef entry = _entry_record(entry_index);
        entry->set(keys::route_id, route_id);
        // A train is looked up by route, direction and id together, so the old id means nothing on
        // the new route. If the entry named a train, clearing it is what gets recorded.
        entry->set(keys::train_id, Value());
    });
}

void SubsequentTrainDialog::_on_direction_activated(int entry_index, int combo_index) {
    const ArrayRef list = _list();
    if (!list || entry_index < 0 || entry_index >= static_cast<int>(list->size()) ||
        entry_index >= static_cast<int>(entry_boxes.size()))
        return;
    const QVariant chosen = entry_boxes[static_cast<std::size_t>(entry_index)].direction_combo->itemData(combo_index);
    if (!chosen.isValid())
        return;
    const Value direction(chosen.toString());
    const ObjectRef e = (*list)[static_cast<std::size_t>(entry_index)].as_object();
    // An entry without a direction shows the first item but does not equal it, so choosing that
    // item still passes this test and stores the direction.
    if (e && e->get(keys::direction) == direction)
        return;
    _record_change([&] {
        const ObjectRef entry = _entry_record(entry_index);
        entry->set(keys::direction, direction);
        entry->set(keys::train_id, Value());
    });
}

void SubsequentTrainDialog::_on_choose_train(int entry_index) {
    const ArrayRef list = _list();
    if (!list || entry_index < 0 || entry_index >= static_cast<int>(list->size()) ||
        entry_index >= static_cast<int>(entry_boxes.size()))
        return;
    const ObjectRef e = (*list)[static_cast<std::size_t>(entry_index)].as_object();
    QPushButton* button = entry_boxes[static_cast<std::size_t>(entry_index)].train_button;
    // The chooser is a child of the button, and exec() runs an event loop in which the button's
    // box, or the whole dialog, may be destroyed. The guarded pointer then turns null, and the
    // method must return without touching any member.
    QPointer<TrainPicker> picker =
        new TrainPicker(button, _project, _diagram_id, text(e, keys::route_id), text(e, keys::direction),
                        excluded_train_ids(entry_index), id_text(e, keys::train_id), earliest_departure());
    move_onto_screen(picker, button->mapToGlobal(button->rect().bottomLeft()));
    const int result = picker->exec();
    if (!picker)
        return;
    // The choice is copied out before the chooser is deleted. Closing it without a click leaves
    // nothing chosen and the entry as it was.
    const std::optional<QString> chosen = result == QDialog::Accepted ? picker->selected_train_id : std::nullopt;
    delete picker.data();
    if (!chosen)
        return;
    // The list may have changed while the chooser was open.
    const ArrayRef now = _list();
    // The choice is applied only if the same position still holds the entry the chooser was opened
    // for; otherwise it could land on another entry.
    if (!e || !now || entry_index >= static_cast<int>(now->size()) ||
        (*now)[static_cast<std::size_t>(entry_index)].as_object() != e)
        return;
    _set_train(entry_index, *chosen);
}

void SubsequentTrainDialog::_set_train(int entry_index, const QString& train_id) {
    const ArrayRef list = _list();
    if (!list || entry_index < 0 || entry_index >= static_cast<int>(list->size()) ||
        entry_index >= static_cast<int>(entry_boxes.size()))
        return;
    // Passing the index asks for a label update in place of a rebuild. Picking the train already
    // set leaves the lists equal, so no undo event is pushed.
    _record_change([&] { _entry_record(entry_index)->set(keys::train_id, train_id); }, entry_index);
}

void SubsequentTrainDialog::_on_delete(int entry_index) {
    const ArrayRef list = _list();
    if (!list || entry_index < 0 || entry_index >= static_cast<int>(list->size()))
        return;
    // Later entries move up by one, and the rebuild that follows gives their boxes new numbers and
    // handlers. Deleting the first of two makes the second number 1, with index 0.
    _record_change([&] { list->erase(list->begin() + entry_index); });
}

// ---- closing -------------------------------------------------------------------------

void SubsequentTrainDialog::done(int) {
    // Entries without a train that came with the record hold no reverse link; no step
    // recorded them.
    if (const ArrayRef list = array_or_null(_record, keys::subsequent_trains)) {
        // This filters the record's own list, not the working copy, because _record_change ignores
        // entries without a train when it compares and so may have left them there.
        Array kept;
        for (const Value& v : *list)
            if (!names_no_train(v))
                kept.push_back(v);
        // Equal sizes mean nothing was dropped, so a plain close neither changes the record nor
        // makes the views refresh.
        if (kept.size() != list->size()) {
            *list = std::move(kept);
            _notify();
        }
    }
    // The close button and Escape end here too. The result is fixed because there is nothing left
    // to accept: each edit was applied when it was made.
    QDialog::done(QDialog::Rejected);
}

// Runs the editor until it is closed; without a train record it does nothing. The view becomes the
// dialog's parent, which is how the dialog reaches the model and its history. If the view is
// destroyed meanwhile it takes the dialog with it, and the guarded pointer makes the final delete
// harmless.
void run_subsequent_train_dialog(QWidget* view, TovraxProject& project, const ObjectRef& d_train,
                                 const ObjectRef& master, const QString& diagram_id, const QString& route_id,
                                 const QString& direction) {
    if (!d_train)
        return;
    QPointer<SubsequentTrainDialog> dialog =
        new SubsequentTrainDialog(view, project, d_train, master, diagram_id, route_id, direction);
    dialog->exec();
    delete dialog.data();
}

}  // namespace tovrax
