// The chart's item menus and double clicks, the dialogs they open and the glue back to the
// window: questions and notices, the end of an edit, and each action's records and step.

#include "timeline/scene.h"

#include "common/prompts.h"
#include "common/window_access.h"
#include "core/history_manager.h"
#include "core/keys.h"
#include "core/project.h"
#include "previews/train_detail.h"
#include "timeline/dialogs.h"
#include "timeline/scene_detail.h"
#include "timetable/model.h"

#include <QGraphicsSceneContextMenuEvent>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsView>
#include <QMenu>
#include <QMessageBox>

#include <algorithm>

namespace tovrax {

using timeline_detail::direction_of_key;
using timeline_detail::unlink_train;

// Qt sends a double click in place of the second press, so the handler does a press's work itself
// before it opens the dialog. Everything the dialog needs is copied out of the bar first, so
// nothing after that point reads the item.
void TrainTimelineItem::mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event) {
    TimelineScene* scene = timeline_scene;
    const QString route = route_id;
    const QString direction = direction_of_key(direction_key);
    const QString train = train_id;
    // Only the left button goes through the press handling, which works on the chart's selection
    // and drag state.
    if (event->button() == Qt::LeftButton)
        scene->handle_item_mouse_press(this, event);
    event->accept();
    scene->open_train_detail(route, direction, train);
    // The modal dialog received the button release, so without this call the bar would go on
    // holding the mouse.
    scene->release_mouse_after_modal();
}

// The menu runs its own event loop and an action may end in a rebuild that destroys this bar. The
// scene pointer and the ids are therefore taken as values before the menu opens, and no member is
// read afterwards.
void TrainTimelineItem::contextMenuEvent(QGraphicsSceneContextMenuEvent* event) {
    TimelineScene* scene = timeline_scene;
    const QString route = route_id;
    const QString dkey = direction_key;
    const QString train = train_id;
    const QString op = operation_id;
    event->accept();
    QMenu menu(scene->parent_window());
    QAction* detail = menu.addAction(QStringLiteral("列車の詳細"));
    QAction* exclude = menu.addAction(QStringLiteral("この列車を除外"));
    // exec returns null when the menu is dismissed; that equals neither action, so nothing
    // happens.
    QAction* chosen = menu.exec(event->screenPos());
    if (chosen == detail)
        scene->open_train_detail(route, direction_of_key(dkey), train);
    else if (chosen == exclude)
        scene->exclude_train(route, dkey, train, op);
}

void TemporaryStablingItem::open_stabling_dialog() {
    timeline_scene->edit_stabling(event_data, operation, operation_id);
}

// Opens the settings on a left double click; with another button the event is handled as an
// ordinary press and no dialog appears.
void TemporaryStablingItem::mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        mousePressEvent(event);
        return;
    }
    event->accept();
    // Taken before the edit, because an accepted dialog ends in a rebuild and this item may no
    // longer exist when the mouse has to be released.
    TimelineScene* scene = timeline_scene;
    scene->edit_stabling(event_data, operation, operation_id);
    scene->release_mouse_after_modal();
}

// Holds its own references to the stabling and operation records, so both stay alive even if the
// item goes away while the menu is open.
void TemporaryStablingItem::contextMenuEvent(QGraphicsSceneContextMenuEvent* event) {
    TimelineScene* scene = timeline_scene;
    const ObjectRef record = event_data;
    const ObjectRef op_record = operation;
    const QString op = operation_id;
    event->accept();
    QMenu menu(scene->parent_window());
    QAction* edit = menu.addAction(QStringLiteral("一時入庫の設定を変更"));
    QAction* remove = menu.addAction(QStringLiteral("この一時入庫を削除"));
    QAction* chosen = menu.exec(event->screenPos());
    if (chosen == edit)
        scene->edit_stabling(record, op_record, op);
    else if (chosen == remove)
        scene->delete_stabling(record, op_record, op);
}

// Looks through both directions of every route for trains linked to this operation in the shown
// diagram, and keeps the one that ends last without passing the gap's start. With a gap from 600
// and trains ending at 540, 590 and 640, the one ending at 590 supplies the station.
QString BlankSpaceItem::_get_prev_last_station_id() const {
    TovraxProject* project = timeline_scene->project;
    if (!project || !project->routes)
        return QString();
    const QString* directions[] = {&keys::inbound_trains, &keys::outbound_trains};
    std::optional<double> best_end;
    QString best_station;
    for (const auto& [route_id, route_value] : *project->routes) {
        (void)route_id;
        const ObjectRef route = route_value.as_object();
        // A train is split over two places: its operation links are in the route's table for the
        // diagram, its stops in the route's own collection under the same direction key and train
        // id.
        const ObjectRef table =
            object_or_null(object_or_null(route, keys::trains_by_diagram), timeline_scene->diagram_id);
        if (!table)
            continue;
        for (const QString* dkey : directions) {
            const ObjectRef collection = object_or_null(table, *dkey);
            const ObjectRef masters = object_or_null(route, *dkey);
            if (!collection)
                continue;
            for (const auto& [train_id, d_value] : *collection) {
                bool linked = false;
                // One matching link is enough; a train linked several times to the operation is
                // still weighed once.
                for (const Value& link : tovrax::items(d_value.as_object(), keys::operations)) {
                    if (operation_id_of(link) == operation_id) {
                        linked = true;
                        break;
                    }
                }
                if (!linked)
                    continue;
                const ObjectRef master = object_or_null(masters, train_id);
                if (!master)
                    continue;
                const Array& stops = tovrax::items(master, keys::stops);
                std::optional<double> end;
                for (const Value& sv : stops) {
                    const ObjectRef stop = sv.as_object();
                    // Either time of a stop may be missing or unreadable, so both are tried and
                    // the latest minute over all stops becomes the train's end. A last stop with
                    // arrival 590 and departure 592 gives 592.
                    for (const QString* k : {&keys::arrival_time, &keys::departure_time}) {
                        if (const auto m = timeline_time_to_minutes(text(stop, *k)))
                            end = end ? std::max(*end, *m) : *m;
                    }
                }
                // A train without any readable time cannot be placed and is skipped. One that ends
                // exactly at the gap's start still counts, since the operation stands at its last
                // station then.
                if (!end || *end > start_m)
                    continue;
                // On equal ends the train met later in the iteration wins.
                if (!best_end || *end >= *best_end) {
                    best_end = end;
                    const ObjectRef last = stops.empty() ? ObjectRef() : stops.back().as_object();
                    // The stop's station entry is resolved through the project first; the station
                    // id stored on the stop itself serves only when that yields nothing.
                    QString station = project->station_id_for_entry(text(last, keys::station_entry_id));
                    if (station.isEmpty())
                        station = text(last, keys::station_id);
                    best_station = station;
                }
            }
        }
    }
    return best_station;
}

// The previous station is worked out before the menu opens, while the gap's own members can still
// be read. Only registering a train uses it; the other two actions take the gap's start and end.
void BlankSpaceItem::contextMenuEvent(QGraphicsSceneContextMenuEvent* event) {
    TimelineScene* scene = timeline_scene;
    const QString op = operation_id;
    const double start = start_m;
    const double end = end_m;
    const QString prev_station = _get_prev_last_station_id();
    event->accept();
    QMenu menu(scene->parent_window());
    QAction* register_train = menu.addAction(QStringLiteral("ここへ列車を登録"));
    QAction* deadhead = menu.addAction(QStringLiteral("ここへ時刻表にない回送を追加"));
    QAction* stabling = menu.addAction(QStringLiteral("ここへ一時入庫を追加"));
    QAction* chosen = menu.exec(event->screenPos());
    if (chosen == register_train)
        scene->register_train(op, start, prev_station);
    else if (chosen == deadhead)
        scene->add_deadhead(op, start, end);
    else if (chosen == stabling)
        scene->add_stabling(op, start, end);
}

// ---- the window, questions and the end of an edit ---------------------------------

QWidget* TimelineScene::parent_window() const {
    // A scene without a view gives null, and the dialogs and menus then open without a parent.
    const QList<QGraphicsView*> all = views();
    return all.isEmpty() ? nullptr : all.first()->window();
}

// Anything but an explicit Yes counts as a refusal. The window's prompts are used when the window
// offers them, otherwise a message box with the same buttons and default.
bool TimelineScene::ask(const QString& text) const {
    QWidget* parent = parent_window();
    if (WindowAccess* access = find_window_access(parent)) {
        return access->app_prompts().message(parent, QMessageBox::Question, QStringLiteral("確認"), text,
                                             QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
    }
    QMessageBox box(QMessageBox::Question, QStringLiteral("確認"), text, QMessageBox::Yes | QMessageBox::No, parent);
    // The text may contain record values such as a location; as plain text, markup characters in
    // them are shown literally.
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void TimelineScene::inform(const QString& title, const QString& text) const {
    QWidget* parent = parent_window();
    if (WindowAccess* access = find_window_access(parent)) {
        access->app_prompts().message(parent, QMessageBox::Information, title, text, QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// The drag is forgotten twice: at once, so that no pointer to a bar of the old chart is kept, and
// again in the queued call after the handler has returned. The scene is the context object of that
// call, so it is dropped if the scene is destroyed first.
void TimelineScene::release_mouse_after_modal() {
    // The item took the press (or double click) and holds the mouse once the handler
    // returns; its release went to the modal window. Let go on the next turn, and only of
    // what the scene still knows as its grabber (never a destroyed item).
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (QGraphicsItem* grabber = mouseGrabberItem())
                grabber->ungrabMouse();
            drag_controller.reset();
        },
        Qt::QueuedConnection);
    drag_controller.reset();
}

// The read cache must go before anything is drawn, or the rebuild could show the records as they
// were before the edit.
void TimelineScene::finish_edit(bool trains_changed, const std::optional<QStringList>& rows) {
    QWidget* window = parent_window();
    _drop_read_cache();
    // Single rows are redrawn only while a project, diagram and group are set; in any other case
    // the full refresh decides what is shown.
    if (rows && _shows_something())
        _redraw_rows(*rows);
    else
        refresh();
    WindowAccess* access = find_window_access(window);
    if (!access)
        return;
    if (trains_changed) {
        // Passing the model its own current route, diagram and direction reloads the same grid
        // from the changed records.
        if (TimetableModel* model = access->timetable_model())
            model->update_data(model->route_id, model->diagram_id, model->direction);
    }
    access->set_modified(true);
}

// The records are already changed when a step arrives here. An empty step is not pushed, so it
// leaves no undo entry without effect; without a history manager the edit stands but is not
// recorded.
void TimelineScene::_push(EventStep step) {
    if (history_manager && !step.empty())
        history_manager->push_events(std::move(step));
}

// ---- item actions -------------------------------------------------------------------

void TimelineScene::open_train_detail(const QString& route_id, const QString& direction, const QString& train_id) {
    if (!project)
        return;
    TrainDetailPreviewDialog dialog(parent_window(), *project, route_id, direction, train_id);
    dialog.exec();
}

// Unlinking changes the train's records and fills the step with one event per link removed. When
// the question is declined or the train is gone, the method leaves before the rebuild and the
// project is not marked modified.
void TimelineScene::exclude_train(const QString& route_id, const QString& direction_key, const QString& train_id,
                                  const QString& operation_id) {
    if (!project)
        return;
    if (!ask(QStringLiteral("この列車を運用から除外しますか？\nこの操作で列車そのものが削除されることはありません。")))
        return;
    EventStep step;
    if (!unlink_train(*project, diagram_id, route_id, direction_of_key(direction_key), train_id, operation_id, step))
        return;
    _push(std::move(step));
    finish_edit(true);
}

// Writes the dialog's values into the existing record instead of replacing it, so the object keeps
// its identity and can be found again after sorting.
void TimelineScene::edit_stabling(const ObjectRef& record, const ObjectRef& operation, const QString& operation_id) {
    // Taken before the dialog runs its event loop, so the event names the diagram in which the
    // edit began.
    const QString diagram = diagram_id;
    TemporaryStablingDialog dialog(parent_window(), record, QString(), QString());
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The old values must be copied before the loop below overwrites them in place. Keys that the
    // dialog does not return keep their values.
    const ObjectRef old_values = deep_copy(record);
    const ObjectRef data = dialog.get_data();
    for (const auto& [key, value] : *data)
        record->set(key, value);
    const ArrayRef list = array_or_null(operation, keys::temporary_stabling_events);
    qsizetype pos = -1;
    qsizetype old_pos = -1;
    if (list) {
        // The position is read before and after sorting, because new times can move the record. If
        // sorting carries it from index 0 to index 1, the event gets 1 as its position and 0 as
        // the old one.
        old_pos = index_by_identity(list, record);
        sort_temporary_stablings(list);
        pos = index_by_identity(list, record);
        if (old_pos < 0)
            old_pos = pos;
    }
    if (pos >= 0) {
        EventStep step;
        step.push_back(std::make_unique<ChangeTemporaryStablingEvent>(
            diagram, operation_id, static_cast<int>(pos), static_cast<int>(old_pos), old_values, record));
        _push(std::move(step));
    }
    finish_edit(false);
}

void TimelineScene::delete_stabling(const ObjectRef& record, const ObjectRef& operation, const QString& operation_id) {
    if (!ask(QStringLiteral("この一時入庫(") + text(record, keys::stabled_location) + QStringLiteral(")を削除しますか？")))
        return;
    const ArrayRef list = array_or_null(operation, keys::temporary_stabling_events);
    // Searching by identity picks this very record even when another stabling holds equal values.
    const qsizetype pos = list ? index_by_identity(list, record) : -1;
    if (pos >= 0) {
        // The event receives a copy and the index held before the erase: removing B from A, B, C
        // records position 1.
        const ObjectRef copy = deep_copy(record);
        list->erase(list->begin() + pos);
        EventStep step;
        step.push_back(std::make_unique<RemoveTemporaryStablingEvent>(diagram_id, operation_id, static_cast<int>(pos), copy));
        _push(std::move(step));
    }
    finish_edit(false);
}

// The dialog is given the history manager, and no step is pushed here; after acceptance only the
// closing steps remain, with the grid reloaded.
void TimelineScene::register_train(const QString& operation_id, double start_m, const QString& prev_station_id) {
    if (!project)
        return;
    // A gap's minutes come from the file's times: one past an int's range is no minute.
    AddTrainToOperationDialog dialog(parent_window(), project, diagram_id, operation_id,
                                     int_number_of(start_m).value_or(0), prev_station_id, history_manager);
    if (dialog.exec() == QDialog::Accepted)
        finish_edit(true);
}

void TimelineScene::add_deadhead(const QString& operation_id, double start_m, double end_m) {
    if (!project)
        return;
    // Both ends of the gap are converted like the start in register_train, each falling back to 0
    // on its own.
    AddDeadheadDialog dialog(parent_window(), project, diagram_id, operation_id, int_number_of(start_m).value_or(0),
                             int_number_of(end_m).value_or(0), history_manager);
    if (dialog.exec() == QDialog::Accepted)
        finish_edit(true);
}

void TimelineScene::add_stabling(const QString& operation_id, double start_m, double end_m) {
    // A stabling needs the operation's record to stand in; without one it would be lost.
    const ObjectRef operation = _operation_record(operation_id);
    if (!operation)
        return;
    // An absent list is fine, as one is supplied after the dialog. A value of another kind under
    // this key stops the action before any dialog opens and stays as it is.
    const Value* existing = operation->find(keys::temporary_stabling_events);
    if (existing && !existing->is_array())
        return;
    const QString diagram = diagram_id;
    // A gap starting at 1510 offers 25:10:00, as hours run past 24; a minute that does not fit an
    // int leaves the field's default empty.
    auto default_time = [](double m) {
        const std::optional<int> minutes = int_number_of(m);
        return minutes ? timeline_minutes_to_time(*minutes) : QString();
    };
    TemporaryStablingDialog dialog(parent_window(), nullptr, default_time(start_m), default_time(end_m));
    if (dialog.exec() != QDialog::Accepted)
        return;
    const ObjectRef record = dialog.get_data();
    // The list is created only after the dialog is accepted, so cancelling leaves the operation's
    // record untouched.
    const ArrayRef list = ensure_array(operation, keys::temporary_stabling_events);
    list->push_back(record);
    sort_temporary_stablings(list);
    // The index is looked up after sorting, since the record appended at the end may have moved
    // forward; the event must carry its final place.
    const qsizetype pos = index_by_identity(list, record);
    EventStep step;
    step.push_back(std::make_unique<AddTemporaryStablingEvent>(diagram, operation_id, static_cast<int>(pos), record));
    _push(std::move(step));
    finish_edit(false);
}

}  // namespace tovrax
