// The chart's own selection and the dragging of bars between rows: presses on bars, the
// band, the drag controller, and the moves, swaps and deletions they end in.

#include "timeline/scene.h"

#include "core/keys.h"
#include "core/project.h"
#include "timeline/dialogs.h"
#include "timeline/scene_detail.h"

#include <QGraphicsSceneMouseEvent>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace tovrax {

using timeline_detail::direction_of_key;

// A left press is not passed to the base class: the scene decides what it selects. Accepting the
// event keeps this bar as the mouse grabber, so the moves and the release that follow arrive at
// the two handlers below.
void TimelineRectItem::mousePressEvent(QGraphicsSceneMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        timeline_scene->handle_item_mouse_press(this, event);
        event->accept();
        return;
    }
    QGraphicsRectItem::mousePressEvent(event);
}

// Called while the bar holds the mouse. The controller ignores the move unless a press position is
// on record, so a refused or cancelled press cannot start a drag here.
void TimelineRectItem::mouseMoveEvent(QGraphicsSceneMouseEvent* event) {
    timeline_scene->drag_controller.handle_mouse_move(event);
    event->accept();
}

// The release of another button goes to the base class and leaves a running drag as it is.
void TimelineRectItem::mouseReleaseEvent(QGraphicsSceneMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        event->accept();
        // May rebuild the chart, this bar included: nothing of it is touched afterwards.
        timeline_scene->drag_controller.handle_mouse_release(event);
        return;
    }
    QGraphicsRectItem::mouseReleaseEvent(event);
}

// ---- dragging -------------------------------------------------------------------

int TimelineDragController::row_difference(double dy) {
    // Halves go to the even neighbour (FE_TONEAREST), which qRound would not do.
    return static_cast<int>(std::nearbyint(dy / TimelineScene::ROW_HEIGHT));
}

// Arms a drag without starting it. The bars are gathered in handle_mouse_move, once the pointer
// has gone far enough, so a plain click moves nothing.
void TimelineDragController::handle_mouse_press(TimelineRectItem*, QGraphicsSceneMouseEvent* event) {
    mouse_press_pos = event->scenePos();
    is_dragging = false;
    dragged_items.clear();
    initial_positions.clear();
    current_dy = 0.0;
}

// Forgets the drag without putting bars back; cancel does that first. Clearing mouse_press_pos is
// what makes later moves return at once.
void TimelineDragController::reset() {
    mouse_press_pos.reset();
    is_dragging = false;
    dragged_items.clear();
    initial_positions.clear();
    current_dy = 0.0;
}

// Ends a drag without moving anything between rows. Bars in doomed are compared by address and not
// touched, so the list may name bars that are about to go or are gone; the other dragged bars
// return to their old place and depth.
void TimelineDragController::cancel(const std::vector<QGraphicsItem*>& doomed) {
    if (is_dragging) {
        const QSet<const QGraphicsItem*> gone(doomed.begin(), doomed.end());
        for (auto it = initial_positions.constBegin(); it != initial_positions.constEnd(); ++it) {
            QGraphicsItem* item = it.key();
            if (gone.contains(item))
                continue;
            item->setPos(it.value());
            item->setZValue(1);
        }
    }
    reset();
}

// Turns a recorded press into a drag once the pointer leaves a small square around it, then keeps
// the dragged bars level with the pointer.
void TimelineDragController::handle_mouse_move(QGraphicsSceneMouseEvent* event) {
    if (!mouse_press_pos)
        return;
    // Measured from the press and not from the previous move, so the shifts of many small moves do
    // not add up in the positions.
    const double dy = event->scenePos().y() - mouse_press_pos->y();
    const double dx = event->scenePos().x() - mouse_press_pos->x();
    if (!is_dragging) {
        // Both distances must stay under 5 for the press to count as a click. From a press at
        // (100, 50), a move to (103, 54) does nothing, while one to (105, 50) starts a drag
        // although dy is still 0.
        if (std::abs(dy) < 5 && std::abs(dx) < 5)
            return;
        is_dragging = true;
        // The selection is copied here and the positions are noted before the first shift; they
        // are the base of later shifts and the place to return to. The higher z value lifts the
        // dragged bars over those they pass.
        dragged_items = scene->selected_items;
        initial_positions.clear();
        for (TimelineRectItem* item : dragged_items) {
            initial_positions.insert(item, item->pos());
            item->setZValue(10);
        }
    }
    // Kept for the release, which derives the row from it. Bars follow the pointer vertically
    // while x stays put, since x is not something a drag may change.
    current_dy = dy;
    for (auto it = initial_positions.constBegin(); it != initial_positions.constEnd(); ++it)
        it.key()->setPos(it.value().x(), it.value().y() + dy);
}

// Puts the bars back where they were and then asks the scene for a move by whole rows. The drag
// state is emptied before that call, because the move can open a question and change the chart the
// pointers refer to.
void TimelineDragController::handle_mouse_release(QGraphicsSceneMouseEvent*) {
    if (!is_dragging) {
        mouse_press_pos.reset();
        return;
    }
    is_dragging = false;
    mouse_press_pos.reset();
    for (TimelineRectItem* item : dragged_items) {
        item->setPos(initial_positions.value(item));
        item->setZValue(1);
    }
    dragged_items.clear();
    initial_positions.clear();
    // Read before current_dy is zeroed. A shift of 1.4 row heights gives 1 and one of -0.7 gives
    // -1; at 0.4 the result is 0 and the bars stay in their row.
    const int diff = row_difference(current_dy);
    current_dy = 0.0;
    if (diff != 0)
        scene->move_selected_items(diff);
}

// Covers a press that has not become a drag yet as well as a running one. The empty list means
// that no bar is going away, so each dragged bar returns to its place; giving up the grab keeps
// later moves and the release from reaching the bar.
void TimelineScene::cancel_drag() {
    if (!drag_controller.mouse_press_pos)
        return;
    drag_controller.cancel({});
    if (QGraphicsItem* grabber = mouseGrabberItem())
        grabber->ungrabMouse();
}

// Being selected is held twice, as a flag on the bar and as an entry in selected_items. Both must
// change together, since other methods here test one and then act on the other.
void TimelineScene::clear_timeline_selection() {
    for (TimelineRectItem* item : selected_items)
        item->set_timeline_selected(false);
    selected_items.clear();
}

// Applies the press to the selection and then arms the drag. The selection stays within one
// operation, so the operation of its first bar stands for all of it. A plain press on a bar
// already selected changes nothing, which lets a group be dragged by one of its bars.
void TimelineScene::handle_item_mouse_press(TimelineRectItem* item, QGraphicsSceneMouseEvent* event) {
    const Qt::KeyboardModifiers mods = event->modifiers();
    // Does not look for duplicates: it may be called only for a bar that is not selected yet.
    auto mark = [this](TimelineRectItem* bar) {
        bar->set_timeline_selected(true);
        selected_items.push_back(bar);
    };
    // Drops the whole selection and not just the pressed bar. Its callers return straight
    // afterwards, before the drag controller hears of the press. The message box takes the mouse
    // release, hence the explicit release of the mouse.
    auto refuse = [this] {
        inform(QStringLiteral("情報"), QStringLiteral("複数の車両運用に跨って選択することはできません"));
        clear_timeline_selection();
        release_mouse_after_modal();
    };
    if (mods & Qt::ControlModifier) {
        // Ctrl toggles the bar. The erase relies on the flag and the list agreeing, since the
        // search must find the bar.
        if (item->is_timeline_selected()) {
            item->set_timeline_selected(false);
            selected_items.erase(std::find(selected_items.begin(), selected_items.end(), item));
        } else if (!selected_items.empty() && item->operation_id != selected_items.front()->operation_id) {
            refuse();
            return;
        } else {
            mark(item);
        }
    } else if (mods & Qt::ShiftModifier) {
        if (selected_items.empty()) {
            mark(item);
        } else if (item->operation_id != selected_items.front()->operation_id) {
            refuse();
            return;
        } else {
            // Shift extends the selection to an unbroken run in the order of this list. With bars
            // 1 and 2 selected and bar 4 pressed, lo is 1 and hi is 4, so 3 and 4 are added. With
            // 0 and 3 selected and 1 pressed, the gap is filled. Nothing is deselected.
            const std::vector<TimelineRectItem*> row = get_row_rect_items(selected_items.front()->operation_id);
            int lo = -1;
            int hi = -1;
            for (int i = 0; i < static_cast<int>(row.size()); ++i) {
                if (row[static_cast<std::size_t>(i)]->is_timeline_selected()) {
                    lo = lo < 0 ? i : std::min(lo, i);
                    hi = std::max(hi, i);
                }
            }
            const auto pressed = std::find(row.begin(), row.end(), item);
            // Without a selected bar in the list, or without the pressed one, there is no range to
            // span, so just the pressed bar is added.
            if (lo < 0 || pressed == row.end()) {
                if (!item->is_timeline_selected())
                    mark(item);
            } else {
                const int p = static_cast<int>(pressed - row.begin());
                lo = std::min(lo, p);
                hi = std::max(hi, p);
                for (int i = lo; i <= hi; ++i) {
                    TimelineRectItem* bar = row[static_cast<std::size_t>(i)];
                    if (!bar->is_timeline_selected())
                        mark(bar);
                }
            }
        }
    } else if (!item->is_timeline_selected()) {
        clear_timeline_selection();
        mark(item);
    }
    // Comes last so that a refused press arms no drag, and so that the drag starts from the
    // selection this press has left.
    drag_controller.handle_mouse_press(item, event);
}

// Replaces the earlier selection by the bars in the band, even when the band holds none.
void TimelineScene::handle_rubber_band_selection(const QList<QGraphicsItem*>& items) {
    std::vector<TimelineRectItem*> bars;
    for (QGraphicsItem* item : items) {
        // Keeps labels, markers and other items out, and makes the cast below valid.
        if (item->type() != TrainTimelineItem::Type && item->type() != TemporaryStablingItem::Type)
            continue;
        auto* bar = static_cast<TimelineRectItem*>(item);
        if (std::find(bars.begin(), bars.end(), bar) == bars.end())
            bars.push_back(bar);
    }
    clear_timeline_selection();
    if (bars.empty())
        return;
    // One bar of another operation refuses the whole band. The old selection is gone by now and
    // nothing new is marked, so the chart is left without a selection.
    for (const TimelineRectItem* bar : bars) {
        if (bar->operation_id != bars.front()->operation_id) {
            inform(QStringLiteral("情報"), QStringLiteral("複数の車両運用に跨って選択することはできません"));
            return;
        }
    }
    for (TimelineRectItem* bar : bars) {
        bar->set_timeline_selected(true);
        selected_items.push_back(bar);
    }
}

namespace {

// What an edit needs of a bar, copied out before any question or change.
struct BarData {
    // Tells which fields are filled: route, direction and train id for a train, record for a
    // stabling. The two times are set for both.
    bool is_train = false;
    QString route_id;
    QString direction;  // "inbound" or "outbound"
    QString train_id;
    ObjectRef record;  // the stabling record
    double start = 0;
    double end = 0;
};

BarData bar_data(const TimelineRectItem* bar) {
    BarData d;
    d.start = bar->span_start();
    d.end = bar->span_end();
    // Whatever is not a train is read as a stabling, so a bar of a third type must not be passed
    // in.
    if (bar->type() == TrainTimelineItem::Type) {
        const auto* t = static_cast<const TrainTimelineItem*>(bar);
        d.is_train = true;
        d.route_id = t->route_id;
        d.direction = direction_of_key(t->direction_key);
        d.train_id = t->train_id;
    } else {
        d.record = static_cast<const TemporaryStablingItem*>(bar)->event_data;
    }
    return d;
}

// Asks the project and not the chart, so it also sees a link whose bar is not among those at hand.
bool train_links_to(const TovraxProject& project, const QString& diagram_id, const BarData& d, const QString& op) {
    const ObjectRef d_train = project.diagram_train(d.route_id, diagram_id, d.direction, d.train_id);
    for (const Value& link : tovrax::items(d_train, keys::operations)) {
        if (operation_id_of(link) == op)
            return true;
    }
    return false;
}

}  // namespace

namespace timeline_detail {

// Takes every link to an operation off a train: one event per link, highest position
// first, so that replaying them in turn and back restores the list exactly. False when the
// train or its link list is gone.
bool unlink_train(TovraxProject& project, const QString& diagram_id, const QString& route_id,
                  const QString& direction, const QString& train_id, const QString& op, EventStep& step) {
    const ObjectRef d_train = project.diagram_train(route_id, diagram_id, direction, train_id);
    const ArrayRef links = array_or_null(d_train, keys::operations);
    // False means there was no list to work on. True does not promise an event: when no link
    // matches, step stays as it was.
    if (!links)
        return false;
    // Copied before the change, because the events and the lookup need the links as they were.
    const ArrayRef old_links = deep_copy(links);
    std::vector<int> removed;
    auto kept = make_array();
    for (int i = 0; i < static_cast<int>(links->size()); ++i) {
        const Value& link = (*links)[static_cast<std::size_t>(i)];
        if (operation_id_of(link) == op)
            removed.push_back(i);
        else
            kept->push_back(link);
    }
    d_train->set(keys::operations, kept);
    d_train->set(keys::to_be_saved, true);
    // For links A, B, A and operation A, removed is 0, 2 and the events carry 2, then 0. Taking
    // out 2 first leaves position 0 valid; undoing inserts at 0, then at 2, and gives A, B, A
    // again.
    for (auto it = removed.rbegin(); it != removed.rend(); ++it) {
        step.push_back(std::make_unique<RemoveTrainOperationEvent>(
            route_id, direction, train_id, diagram_id, *it, (*old_links)[static_cast<std::size_t>(*it)]));
    }
    // The lookup gets both lists, since it must drop the old links as well as hold the remaining
    // ones.
    project.update_operation_train_lookup(diagram_id, route_id, direction, train_id, old_links, kept);
    return true;
}

}  // namespace timeline_detail

using timeline_detail::unlink_train;

// Copies what it needs from the bars, asks, edits the project, and hands the changes on as one
// step.
void TimelineScene::delete_selected_items() {
    if (selected_items.empty() || !project || diagram_id.isEmpty())
        return;
    std::vector<std::pair<BarData, QString>> bars;
    for (const TimelineRectItem* bar : selected_items)
        bars.emplace_back(bar_data(bar), bar->operation_id);
    // Delete pressed while bars are dragged: the question takes the release.
    cancel_drag();
    // A refusal leaves the selection and the project as they are.
    if (!ask(QStringLiteral("選択されている %1 件の列車・一時入庫を運用表から除外しますか？").arg(bars.size())))
        return;
    EventStep step;
    for (const auto& [d, op] : bars) {
        if (d.is_train) {
            unlink_train(*project, diagram_id, d.route_id, d.direction, d.train_id, op, step);
            continue;
        }
        const ArrayRef list = array_or_null(_operation_record(op), keys::temporary_stabling_events);
        if (!list)
            continue;
        // Searched afresh for each bar, since earlier removals shift the list. Deleting the first
        // and third of three stablings records positions 0 and 1, which are right when the events
        // run in that order.
        const qsizetype pos = list->index_of(Value(d.record));
        if (pos < 0)
            continue;
        // Taken before the erase, so that the event has its own snapshot of the record.
        const ObjectRef copy = deep_copy((*list)[static_cast<std::size_t>(pos)].as_object());
        list->erase(list->begin() + pos);
        step.push_back(std::make_unique<RemoveTemporaryStablingEvent>(diagram_id, op, static_cast<int>(pos), copy));
    }
    // The rows the step names show the edit as a rebuild would; without a step, a rebuild.
    const std::optional<QStringList> named = step.empty() ? std::nullopt : _rows_named_by(step);
    // Moving the step away leaves nothing to read from it, which is why the named rows are worked
    // out first.
    _push(std::move(step));
    clear_timeline_selection();
    finish_edit(true, named);
}

// Moves the selection by row_diff rows, positive being down, and swaps it with what it would
// cover. A target outside the group's rows ends the move without a change: in three rows, row 1
// can move by 1 to row 2, but a move by 2 does nothing.
void TimelineScene::move_selected_items(int row_diff) {
    if (selected_items.empty() || !_shows_something())
        return;
    const QStringList rows = _group_operations() ? _group_operations()->to_string_list() : QStringList();
    const QString src = selected_items.front()->operation_id;
    const qsizetype src_row = rows.indexOf(src);
    if (src_row < 0)
        return;
    const qsizetype tgt_row = src_row + row_diff;
    if (tgt_row < 0 || tgt_row >= rows.size() || tgt_row == src_row)
        return;
    const QString tgt = rows.at(tgt_row);
    if (tgt == src)
        return;

    // A train linked to both rows stays out of the move on either side: relinking it would
    // leave it twice in one of them.
    std::vector<BarData> moving;
    for (const TimelineRectItem* bar : selected_items) {
        BarData d = bar_data(bar);
        if (d.is_train && train_links_to(*project, diagram_id, d, tgt))
            continue;
        moving.push_back(std::move(d));
    }
    std::vector<BarData> targets;
    for (const TimelineRectItem* bar : get_row_rect_items(tgt)) {
        BarData d = bar_data(bar);
        if (d.is_train && train_links_to(*project, diagram_id, d, src))
            continue;
        targets.push_back(std::move(d));
    }
    // Points into targets, which must therefore not grow from here on.
    std::vector<const BarData*> overlapping;
    for (const BarData& m : moving) {
        for (const BarData& t : targets) {
            // Spans that merely touch do not overlap: for 10 to 20 and 20 to 30 the test is 20 <
            // 20. With 10 to 21 it is 20 < 21 and they do. A target met by several moving bars is
            // listed once, so it is swapped once.
            if (std::max(m.start, t.start) < std::min(m.end, t.end) &&
                std::find(overlapping.begin(), overlapping.end(), &t) == overlapping.end())
                overlapping.push_back(&t);
        }
    }
    if (!overlapping.empty() &&
        !ask(QStringLiteral("移動先の運用には同じ時間に別の列車・一時入庫が登録されています。\n"
                            "移動元の運用と列車・一時入庫を入れ替えますか？")))
        return;

    const ObjectRef src_record = _operation_record(src);
    const ObjectRef tgt_record = _operation_record(tgt);
    EventStep step;
    // Serves both directions of a swap by exchanging from and to. Each change is made in the
    // project and noted in step at the same time.
    auto move_one = [&](const BarData& d, const QString& from, const QString& to, const ObjectRef& from_record,
                        const ObjectRef& to_record) {
        if (d.is_train) {
            const ObjectRef d_train = project->diagram_train(d.route_id, diagram_id, d.direction, d.train_id);
            const ArrayRef links = array_or_null(d_train, keys::operations);
            if (!links)
                return;
            const ArrayRef old_links = deep_copy(links);
            auto new_links = make_array();
            for (const Value& link : *links) {
                // Links to other operations keep their place, and matching ones are redirected
                // where they stand: a, b moved from a to c becomes c, b. A link that is a record
                // keeps its other fields; a bare id is simply replaced.
                if (operation_id_of(link) != from) {
                    new_links->push_back(deep_copy(link));
                } else if (const ObjectRef rec = link.as_object()) {
                    const ObjectRef copy = deep_copy(rec);
                    copy->set(keys::operation_id, to);
                    new_links->push_back(copy);
                } else {
                    new_links->push_back(to);
                }
            }
            d_train->set(keys::operations, new_links);
            d_train->set(keys::to_be_saved, true);
            step.push_back(std::make_unique<ChangeTrainOperationEvent>(d.route_id, d.direction, d.train_id,
                                                                       diagram_id, old_links, new_links));
            project->update_operation_train_lookup(diagram_id, d.route_id, d.direction, d.train_id, old_links,
                                                   new_links);
            return;
        }
        // Stablings move only between operations that have records, and only while the
        // bar's record still stands in its list.
        if (!from_record || !to_record)
            return;
        const ArrayRef from_list = array_or_null(from_record, keys::temporary_stabling_events);
        if (!from_list)
            return;
        // Checked before anything is taken from the source list. Found later, a field that is not
        // a list would leave the stabling removed from one operation and added to none.
        const Value* to_value = to_record->find(keys::temporary_stabling_events);
        if (to_value && !to_value->is_array())
            return;
        const qsizetype pos = from_list->index_of(Value(d.record));
        if (pos < 0)
            return;
        const ObjectRef removed = deep_copy((*from_list)[static_cast<std::size_t>(pos)].as_object());
        from_list->erase(from_list->begin() + pos);
        step.push_back(std::make_unique<RemoveTemporaryStablingEvent>(diagram_id, from, static_cast<int>(pos), removed));
        const ArrayRef to_list = ensure_array(to_record, keys::temporary_stabling_events);
        const ObjectRef added = deep_copy(removed);
        // The sort may put the record anywhere in the list, so its position is looked up
        // afterwards. The lookup goes by identity, because an equal record may already stand
        // there.
        to_list->push_back(added);
        sort_temporary_stablings(to_list);
        step.push_back(std::make_unique<AddTemporaryStablingEvent>(
            diagram_id, to, static_cast<int>(index_by_identity(to_list, added)), added));
    };
    // The bars to swap back were chosen before this loop, so a bar that has just arrived in the
    // target row is not sent back with them.
    for (const BarData& d : moving)
        move_one(d, src, tgt, src_record, tgt_record);
    for (const BarData* d : overlapping)
        move_one(*d, tgt, src, tgt_record, src_record);
    // The rows the step names show the edit as a rebuild would; without a step, a rebuild.
    const std::optional<QStringList> named = step.empty() ? std::nullopt : _rows_named_by(step);
    _push(std::move(step));
    clear_timeline_selection();
    finish_edit(true, named);
}

}  // namespace tovrax
