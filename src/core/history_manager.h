#pragma once
// The undo and redo history of one main window. Components change the project first and
// then push the events that describe the change as one step; pushing applies nothing.
// Undo replays the newest step backwards, redo forwards, each event validated against the
// project just before it runs. A failed replay ends the whole history.
//
//     EventStep step;
//     step.push_back(std::make_unique<ChangeTrainNoteEvent>(route_id, direction, train_id, old_note, new_note));
//     history->push_events(std::move(step));

#include "core/events.h"

#include <QMetaType>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>

namespace tovrax {

struct EditorReport;

// Shows the warning of a failed replay and returns when the user has closed it. Core has
// no widgets: the application sets a modal QMessageBox warning (parent: the top-level
// window of the history's parent when that is a widget, else the active window).
using HistoryErrorPresenter = std::function<void(const QString& title, const QString& text)>;

class HistoryManager : public QObject {
    Q_OBJECT

public:
    static constexpr int MAX_STEPS = 100;

    explicit HistoryManager(QObject* parent = nullptr);
    ~HistoryManager() override;

    bool can_undo() const { return !undo_stack.empty(); }
    bool can_redo() const { return !redo_stack.empty(); }

    // Records one step; an empty list is ignored entirely. The history owns the step from
    // here on and hands this very object to the receivers of undone and redone.
    void push_events(EventStep events);

    // True when a step was replayed; false when there was none or the replay failed. No
    // exception leaves these.
    bool undo(TovraxProject& project);
    bool redo(TovraxProject& project);

    // Empties both stacks and emits historyChanged, also when both were empty.
    void clear();
    // Clears the history when a step of either stack names a record the report lists (an
    // editor outside the history removed or rewrote it); true when it did.
    bool clear_if_named(const EditorReport& report);

    void set_error_presenter(HistoryErrorPresenter presenter);

    // Newest step last.
    const std::deque<EventStepPtr>& undo_steps() const { return undo_stack; }
    const std::deque<EventStepPtr>& redo_steps() const { return redo_stack; }

signals:
    void historyChanged();
    void undone(tovrax::EventStepPtr step);
    void redone(tovrax::EventStepPtr step);
    // After the warning of a failed replay, when events of the failed step had already
    // changed the project: the views no longer match it and it must be marked modified.
    void replayFailed();

protected:
    void _show_error_dialog(const QString& message);

private:
    bool _replay(TovraxProject& project, bool is_undo);
    static void _push_bounded(std::deque<EventStepPtr>& stack, EventStepPtr step);

    std::deque<EventStepPtr> undo_stack;
    std::deque<EventStepPtr> redo_stack;
    HistoryErrorPresenter presenter_;
};

}  // namespace tovrax

Q_DECLARE_METATYPE(tovrax::EventStepPtr)
