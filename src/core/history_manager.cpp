/*
 * Keeps two bounded stacks of steps and moves a step between them as it is replayed against the
 * project. A new step goes on the undo stack and empties the redo stack. Undo and redo share one
 * replay routine, which pops a step, validates and runs its events, then puts it on the opposite
 * stack. A failed replay discards both stacks and reports a message. Pushing only records a step,
 * so the caller must already have changed the project.
 */
#include "core/history_manager.h"

#include "core/editor_report.h"

#include <QtDebug>

#include <utility>

namespace tovrax {

namespace {

const QString kErrorTitle = QStringLiteral("エラー");
const QString kUndoFailed = QStringLiteral("プロジェクトデータが変更されたためこれ以上操作を元に戻すことができません");
const QString kRedoFailed = QStringLiteral("プロジェクトデータが変更されたためこれ以上操作をやり直すことができません");

}  // namespace

HistoryManager::HistoryManager(QObject* parent) : QObject(parent) {
    // Queued signal connections can carry the step pointer only once its type is registered.
    qRegisterMetaType<EventStepPtr>();
}

HistoryManager::~HistoryManager() = default;

void HistoryManager::set_error_presenter(HistoryErrorPresenter presenter) {
    presenter_ = std::move(presenter);
}

void HistoryManager::_push_bounded(std::deque<EventStepPtr>& stack, EventStepPtr step) {
    // Drops the oldest steps first; making room before the push keeps the size within MAX_STEPS.
    while (static_cast<int>(stack.size()) >= MAX_STEPS)
        stack.pop_front();
    stack.push_back(std::move(step));
}

void HistoryManager::push_events(EventStep events) {
    if (events.empty())
        return;
    _push_bounded(undo_stack, std::make_shared<const EventStep>(std::move(events)));
    redo_stack.clear();
    emit historyChanged();
}

bool HistoryManager::undo(TovraxProject& project) {
    return _replay(project, true);
}

bool HistoryManager::redo(TovraxProject& project) {
    return _replay(project, false);
}

void HistoryManager::clear() {
    undo_stack.clear();
    redo_stack.clear();
    emit historyChanged();
}

bool HistoryManager::clear_if_named(const EditorReport& report) {
    if (report.empty())
        return false;
    // One hit in either stack drops both, since a step expects the project as its neighbours left
    // it.
    for (const auto* stack : {&undo_stack, &redo_stack})
        for (const EventStepPtr& step : *stack)
            if (step && report.names(*step)) {
                clear();
                return true;
            }
    return false;
}

bool HistoryManager::_replay(TovraxProject& project, bool is_undo) {
    std::deque<EventStepPtr>& source = is_undo ? undo_stack : redo_stack;
    if (source.empty())
        return false;
    // Held here so the step outlives the clear of a failed replay.
    EventStepPtr step = std::move(source.back());
    source.pop_back();

    // Whether any event's replay has begun: from then on the project differs from what
    // the views show.
    bool touched = false;
    QString failure;
    bool failed = false;
    try {
        const auto count = static_cast<qsizetype>(step->size());
        for (qsizetype n = 0; n < count; ++n) {
            // With three events, undo visits indexes 2, 1, 0 and redo 0, 1, 2. Each is validated
            // only after the previous one has run, against the state that one left.
            const EditEvent& event = *(*step)[static_cast<std::size_t>(is_undo ? count - 1 - n : n)];
            if (is_undo) {
                event.validate_undo(project);
                // Set before the call, so an event that throws halfway still counts as a change.
                touched = true;
                event.undo(project);
            } else {
                event.validate_redo(project);
                touched = true;
                event.redo(project);
            }
        }
    } catch (const HistoryExecutionError& e) {
        failed = true;
        failure = e.message();
    } catch (...) {
        failed = true;
        failure = is_undo ? kUndoFailed : kRedoFailed;
    }

    // Before any receiver runs: they compare the revision with that of their last build.
    if (touched)
        project.bump_revision();

    if (failed) {
        clear();
        _show_error_dialog(failure);
        if (touched)
            emit replayFailed();
        return false;
    }

    // Copies the pointer, so the step stays alive for the signal below even if a receiver clears
    // the history.
    _push_bounded(is_undo ? redo_stack : undo_stack, step);
    if (is_undo)
        emit undone(step);
    else
        emit redone(step);
    emit historyChanged();
    return true;
}

void HistoryManager::_show_error_dialog(const QString& message) {
    if (!presenter_) {
        qWarning().noquote() << message;
        return;
    }
    // The presenter belongs to the application; whatever it throws must not leave undo.
    try {
        presenter_(kErrorTitle, message);
    } catch (...) {
        qWarning().noquote() << message;
    }
}

}  // namespace tovrax
