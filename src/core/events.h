#pragma once
// Undoable edit events. A component changes the project first and then describes the
// change with events; the history replays them backwards (undo) and forwards (redo),
// validating each one against the project just before it runs.
//
// Two families share the root EditEvent: train-level events (BaseEvent, one train of one
// route and direction) and temporary-stabling events (BaseTemporaryStablingEvent, one
// vehicle operation of one diagram). Receivers tell them apart with family() and kind(),
// and reach the concrete class with event_as<T>() - no RTTI needed.
//
// Events are immutable after construction: every record handed to a constructor is
// deep-copied there, and whatever a replay writes into the project is a fresh deep copy
// of the stored one, so a step can be taken back and made again any number of times.
// Receivers of the history's signals read the stored records and never change them.

#include "core/project.h"
#include "core/record.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tovrax {

// Raised by a validation that finds the project no longer holds what the event refers
// to. The text is meant for the user.
class HistoryExecutionError : public std::runtime_error {
public:
    explicit HistoryExecutionError(const QString& message);
    const QString& message() const { return message_; }

private:
    QString message_;
};

// The subjects of the refusal texts.
enum class HistorySubject { Route, Diagram, Train, Station, Operation };
// "<subject>情報が変更されたためこれ以上操作を元に戻すことができません" (undo) or
// "...やり直すことができません" (redo).
QString history_refusal_message(HistorySubject subject, bool for_undo);

enum class EventFamily { Train, TemporaryStabling };

enum class EventKind {
    // structural train events
    AddTrain,
    RemoveTrain,
    ReorderTrains,
    AddTrainDiagram,
    RemoveTrainDiagram,
    // field events
    ChangeTrainNumber,
    ChangeTrainType,
    ChangeTrainNamedNumber,
    ChangeTrainNote,
    ChangeTrainCarCount,
    ChangeTrainDestination,
    // operation links
    AddTrainOperation,
    RemoveTrainOperation,
    ChangeTrainOperation,
    // stops
    AddTrainStop,
    RemoveTrainStop,
    ChangeTrainStop,
    // subsequent trains
    AddSubsequentTrain,
    RemoveSubsequentTrain,
    ChangeSubsequentTrain,
    // temporary stablings
    AddTemporaryStabling,
    RemoveTemporaryStabling,
    ChangeTemporaryStabling,
};

class BaseEvent;
class BaseTemporaryStablingEvent;

// Common root of both families; what the history replays.
class EditEvent {
public:
    virtual ~EditEvent();
    EditEvent(const EditEvent&) = delete;
    EditEvent& operator=(const EditEvent&) = delete;

    virtual EventFamily family() const = 0;
    virtual EventKind kind() const = 0;

    // Raise HistoryExecutionError when the project no longer holds what the replay needs;
    // they change nothing. Default: no check.
    virtual void validate_undo(TovraxProject& project) const;
    virtual void validate_redo(TovraxProject& project) const;
    virtual void undo(TovraxProject& project) const = 0;
    virtual void redo(TovraxProject& project) const = 0;

    // The event as one of the two family bases, or null when it belongs to the other.
    const BaseEvent* as_train_event() const;
    const BaseTemporaryStablingEvent* as_stabling_event() const;

protected:
    EditEvent() = default;
};

// The concrete event when `event` is a T, else null. Every concrete class names its kind
// in `static_kind`.
template <typename T>
const T* event_as(const EditEvent& event) {
    return event.kind() == T::static_kind ? static_cast<const T*>(&event) : nullptr;
}
template <typename T>
const T* event_as(const EditEvent* event) {
    return event ? event_as<T>(*event) : nullptr;
}

// One user action: the events in the order the changes were made.
using EventStep = std::vector<std::unique_ptr<EditEvent>>;
// The step as the history holds it and hands it to the receivers of undone/redone.
using EventStepPtr = std::shared_ptr<const EventStep>;

// ---- what an event names ------------------------------------------------------
// The records a step refers to, for telling whether an edit made outside the history
// (the master-data editors, the vehicle operation editor) can make it misapply. Empty
// ids name nothing.

struct TrainName {
    QString route_id;
    QString direction;
    QString train_id;
};

struct EventNames {
    QStringList routes;
    std::vector<TrainName> trains;  // its own train first, then linked or converted ones
    QStringList diagrams;
    std::vector<std::pair<QString, QString>> operations;  // (diagram id, operation id)
    QStringList train_types;
    // Where stored stops stand: their station_entry_id, or the station_id of an older stop.
    QStringList stations;
    QStringList segments;
    std::vector<std::pair<QString, QString>> tracks;  // (the stop's entry or station, track id)
};

// Everything the event's identity and its stored records (trains, stops, links) name.
EventNames event_names(const EditEvent& event);

// ---- train-level events ----------------------------------------------------

class BaseEvent : public EditEvent {
public:
    EventFamily family() const final { return EventFamily::Train; }

    const QString route_id;
    const QString direction;  // "inbound" or "outbound"
    const QString train_id;

    // "inbound_trains" for "inbound", otherwise "outbound_trains".
    QString train_key() const;
    // train_key() + "_order".
    QString order_key() const;

protected:
    BaseEvent(QString route_id, QString direction, QString train_id);

    // Each raises HistoryExecutionError with its subject's text when it fails.
    void _validate_route(TovraxProject& project, bool for_undo) const;
    void _validate_diagram(TovraxProject& project, const QString& diagram_id, bool for_undo) const;
    void _validate_train(TovraxProject& project, bool for_undo) const;

    // Look-ups that create nothing; null when missing or empty.
    ObjectRef _route(TovraxProject& project) const;
    ObjectRef _timetable(TovraxProject& project, const QString& diagram_id) const;
    ObjectRef _master(TovraxProject& project) const;
    ObjectRef _diagram_record(TovraxProject& project, const QString& diagram_id) const;
};

// A diagram's former position and record of a train taken out of it.
struct DiagramTrainEntry {
    int index = 0;
    ObjectRef d_train;
};
// diagram_id -> (position, record), in the order the caller gives.
using DiagramTrainMap = std::vector<std::pair<QString, DiagramTrainEntry>>;

// A new train put into one diagram, with its master.
class AddTrainEvent final : public BaseEvent {
public:
    static constexpr EventKind static_kind = EventKind::AddTrain;
    AddTrainEvent(QString route_id, QString direction, QString train_id, QString diagram_id, int index,
                  const ObjectRef& d_train, const ObjectRef& m_train);
    EventKind kind() const override { return static_kind; }
    void validate_undo(TovraxProject& project) const override;
    void validate_redo(TovraxProject& project) const override;
    void undo(TovraxProject& project) const override;
    void redo(TovraxProject& project) const override;

    const QString diagram_id;
    const int index;
    const ObjectRef d_train;
    const ObjectRef m_train;
};

// A train deleted from every diagram that held it and from the masters.
class RemoveTrainEvent final : public BaseEvent {
public:
    static constexpr EventKind static_kind = EventKind::RemoveTrain;
    RemoveTrainEvent(QString route_id, QString direction, QString train_id, const DiagramTrainMap& d_trains_by_diagram,
                     const ObjectRef& m_train);
    EventKind kind() const override { return static_kind; }
    void validate_undo(TovraxProject& project) const override;
    void validate_redo(TovraxProject& project) const override;
    void undo(TovraxProject& project) const override;
    void redo(TovraxProject& project) const override;

    const DiagramTrainMap d_trains_by_diagram;
    const ObjectRef m_train;
};

// One column moved within a diagram's order list.
class ReorderTrainsEvent final : public BaseEvent {
public:
    static constexpr EventKind static_kind = EventKind::ReorderTrains;
    ReorderTrainsEvent(QString route_id, QString direction, QString train_id, QString diagram_id, int old_index,
                       int new_index, QStringList converted_train_ids = {});
    EventKind kind() const override { return static_kind; }
    void validate_undo(TovraxProject& project) const override;
    void validate_redo(TovraxProject& project) const override;
    void undo(TovraxProject& project) const override;
    void redo(TovraxProject& project) const override;

    const QString diagram_id;
    const int old_index;
    const int new_index;
    const QStringList converted_train_ids;
};

// An existing train's record added to one more diagram.
class AddTrainDiagramEvent final : public BaseEvent {
public:
    static constexpr EventKind static_kind = EventKind::AddTrainDiagram;
    AddTrainDiagramEvent(QString route_id, QString direction, QString train_id, QString diagram_id, int index,
                         const ObjectRef& d_train);
    EventKind kind() const override { return static_kind; }
    void validate_undo(TovraxProject& project) const override;
    void validate_redo(TovraxProject& project) const override;
    void undo(TovraxProject& project) const override;
    void redo(TovraxProject& project) const override;

    const QString diagram_id;
    const int index;
    const ObjectRef d_train;
};

// A train's record taken out of one diagram while the train stays in others.
class RemoveTrainDiagramEvent final : public BaseEvent {
public:
    static constexpr EventKind static_kind = EventKind::RemoveTrainDiagram;
    RemoveTrainDiagramEvent(QString route_id, QString direction, QString train_id, QString diagram_id, int index,
                            const ObjectRef& d_train);
    EventKind kind() const override { return static_kind; }
    void validate_undo(TovraxProject& project) const override;
    void validate_redo(TovraxProject& project) const override;
    void undo(TovraxProject& project) const override;
    void redo(TovraxProject& project) const override;

    const QString diagram_id;
    const int index;
    const ObjectRef d_train;
};

// ---- field events (values are stored as given: text, integer or null) ------

#define TOVRAX_MASTER_FIELD_EVENT(Class, Kind)                                                                  \
    class Class final : public BaseEvent {                                                                      \
    public:                                                                                                     \
        static constexpr EventKind static_kind = EventKind::Kind;                                              \
        Class(QString route_id, QString direction, QString train_id, Value old_value, Value new_value);         \
        EventKind kind() const override { return static_kind; }                                                 \
        void validate_undo(TovraxProject& project) const override;                                              \
        void validate_redo(TovraxProject& project) const override;                                              \
        void undo(TovraxProject& project) const override;                                                       \
        void redo(TovraxProject& project) const override;                                                       \
                                                                                                                \
        const Value old_value;                                                                                  \
        const Value new_value;                                                                                  \
    };

#define TOVRAX_RECORD_FIELD_EVENT(Class, Kind)                                                                  \
    class Class final : public BaseEvent {                                                                      \
    public:                                                                                                     \
        static constexpr EventKind static_kind = EventKind::Kind;                                              \
        Class(QString route_id, QString direction, QString train_id, QString diagram_id, Value old_value,       \
              Value new_value);                                                                                 \
        EventKind kind() const override { return static_kind; }                                                 \
        void validate_undo(TovraxProject& project) const override;                                              \
        void validate_redo(TovraxProject& project) const override;                                              \
        void undo(TovraxProject& project) const override;                                                       \
        void redo(TovraxProject& project) const override;                                                       \
                                                                                                                \
        const QString diagram_id;                                                                               \
        const Value old_value;                                                                                  \
        const Value new_value;                                                                                  \
    };

// Master train fields: train_number, train_type_id, named_train_number, note.
TOVRAX_MASTER_FIELD_EVENT(ChangeTrainNumberEvent, ChangeTrainNumber)
TOVRAX_MASTER_FIELD_EVENT(ChangeTrainTypeEvent, ChangeTrainType)
TOVRAX_MASTER_FIELD_EVENT(ChangeTrainNamedNumberEvent, ChangeTrainNamedNumber)
TOVRAX_MASTER_FIELD_EVENT(ChangeTrainNoteEvent, ChangeTrainNote)
// Diagram record fields: car_count, destination.
TOVRAX_RECORD_FIELD_EVENT(ChangeTrainCarCountEvent, ChangeTrainCarCount)
TOVRAX_RECORD_FIELD_EVENT(ChangeTrainDestinationEvent, ChangeTrainDestination)

#undef TOVRAX_MASTER_FIELD_EVENT
#undef TOVRAX_RECORD_FIELD_EVENT

// ---- operation links (elements: tovrax_train_operation records or bare id texts) ---

class AddTrainOperationEvent final : public BaseEvent {
public:
    static constexpr EventKind static_kind = EventKind::AddTrainOperation;
    AddTrainOperationEvent(QString route_id, QString direction, QString train_id, QString diagram_id, int index,
                           const Value& operation);
    EventKind kind() const override { return static_kind; }
    void validate_undo(TovraxProject& project) const override;
    void validate_redo(TovraxProject& project) const override;
    void undo(TovraxProject& project) const override;
    void redo(TovraxProject& project) const override;

    const QString diagram_id;
    const int index;
    const Value operation;
};

class RemoveTrainOperationEvent final : public BaseEvent {
public:
    static constexpr EventKind static_kind = EventKind::RemoveTrainOperation;
    RemoveTrainOperationEvent(QString route_id, QString direction, QString train_id, QString diagram_id, int index,
                              const Value& operation);
    EventKind kind() const override { return static_kind; }
    void validate_undo(TovraxProject& project) const override;
    void validate_redo(TovraxProject& project) const override;
    void undo(TovraxProject& project) const override;
    void redo(TovraxProject& project) const override;

    const QString diagram_id;
    const int index;
    const Value operation;
};

class ChangeTrainOperationEvent final : public BaseEvent {
public:
    static constexpr EventKind static_kind = EventKind::ChangeTrainOperation;
    ChangeTrainOperationEvent(QString route_id, QString direction, QString train_id, QString diagram_id,
                              const ArrayRef& old_operations, const ArrayRef& new_operations);
    EventKind kind() const override { return static_kind; }
    void validate_undo(TovraxProject& project) const override;
    void validate_redo(TovraxProject& project) const override;
    void undo(TovraxProject& project) const override;
    void redo(TovraxProject& project) const override;

    const QString diagram_id;
    const ArrayRef old_operations;  // never null (an empty list for null)
    const ArrayRef new_operations;  // never null
};

// ---- stops of the master train, matched by stop_idx -------------------------

class AddTrainStopEvent final : public BaseEvent {
public:
    static constexpr EventKind static_kind = EventKind::AddTrainStop;
    AddTrainStopEvent(QString route_id, QString direction, QString train_id, int index, const ObjectRef& stop);
    EventKind kind() const override { return static_kind; }
    void validate_undo(TovraxProject& project) const override;
    void validate_redo(TovraxProject& project) const override;
    void undo(TovraxProject& project) const override;
    void redo(TovraxProject& project) const override;

    const int index;  // kept for receivers; replay goes by the stop's stop_idx
    const ObjectRef stop;
};

class RemoveTrainStopEvent final : public BaseEvent {
public:
    static constexpr EventKind static_kind = EventKind::RemoveTrainStop;
    RemoveTrainStopEvent(QString route_id, QString direction, QString train_id, int index, const ObjectRef& stop);
    EventKind kind() const override { return static_kind; }
    void validate_undo(TovraxProject& project) const override;
    void validate_redo(TovraxProject& project) const override;
    void undo(TovraxProject& project) const override;
    void redo(TovraxProject& project) const override;

    const int index;  // kept for receivers; replay goes by the stop's stop_idx
    const ObjectRef stop;
};

class ChangeTrainStopEvent final : public BaseEvent {
public:
    static constexpr EventKind static_kind = EventKind::ChangeTrainStop;
    ChangeTrainStopEvent(QString route_id, QString direction, QString train_id, const Value& stop_idx,
                         const ObjectRef& old_stop, const ObjectRef& new_stop);
    EventKind kind() const override { return static_kind; }
    void validate_undo(TovraxProject& project) const override;
    void validate_redo(TovraxProject& project) const override;
    void undo(TovraxProject& project) const override;
    void redo(TovraxProject& project) const override;

    const Value stop_idx;  // an integer
    const ObjectRef old_stop;
    const ObjectRef new_stop;
};

// ---- subsequent trains of a diagram record ------------------------------------

class AddSubsequentTrainEvent final : public BaseEvent {
public:
    static constexpr EventKind static_kind = EventKind::AddSubsequentTrain;
    AddSubsequentTrainEvent(QString route_id, QString direction, QString train_id, QString diagram_id, int index,
                            const ObjectRef& subsequent_train);
    EventKind kind() const override { return static_kind; }
    void validate_undo(TovraxProject& project) const override;
    void validate_redo(TovraxProject& project) const override;
    void undo(TovraxProject& project) const override;
    void redo(TovraxProject& project) const override;

    const QString diagram_id;
    const int index;
    const ObjectRef subsequent_train;
};

class RemoveSubsequentTrainEvent final : public BaseEvent {
public:
    static constexpr EventKind static_kind = EventKind::RemoveSubsequentTrain;
    RemoveSubsequentTrainEvent(QString route_id, QString direction, QString train_id, QString diagram_id, int index,
                               const ObjectRef& subsequent_train);
    EventKind kind() const override { return static_kind; }
    void validate_undo(TovraxProject& project) const override;
    void validate_redo(TovraxProject& project) const override;
    void undo(TovraxProject& project) const override;
    void redo(TovraxProject& project) const override;

    const QString diagram_id;
    const int index;
    const ObjectRef subsequent_train;
};

class ChangeSubsequentTrainEvent final : public BaseEvent {
public:
    static constexpr EventKind static_kind = EventKind::ChangeSubsequentTrain;
    ChangeSubsequentTrainEvent(QString route_id, QString direction, QString train_id, QString diagram_id,
                               const ArrayRef& old_subsequent_trains, const ArrayRef& new_subsequent_trains);
    EventKind kind() const override { return static_kind; }
    void validate_undo(TovraxProject& project) const override;
    void validate_redo(TovraxProject& project) const override;
    void undo(TovraxProject& project) const override;
    void redo(TovraxProject& project) const override;

    const QString diagram_id;
    const ArrayRef old_subsequent_trains;  // never null
    const ArrayRef new_subsequent_trains;  // never null
};

// ---- temporary stablings of a vehicle operation -------------------------------

class BaseTemporaryStablingEvent : public EditEvent {
public:
    EventFamily family() const final { return EventFamily::TemporaryStabling; }

    // All three validate the diagram, then the operation, before undo and redo alike.
    void validate_undo(TovraxProject& project) const override;
    void validate_redo(TovraxProject& project) const override;

    const QString diagram_id;
    const QString operation_id;

protected:
    BaseTemporaryStablingEvent(QString diagram_id, QString operation_id);

    void _validate_diagram(TovraxProject& project, bool for_undo) const;
    void _validate_operation(TovraxProject& project, bool for_undo) const;
    // The operation record, or null when missing or empty.
    ObjectRef _operation(TovraxProject& project) const;
};

class AddTemporaryStablingEvent final : public BaseTemporaryStablingEvent {
public:
    static constexpr EventKind static_kind = EventKind::AddTemporaryStabling;
    AddTemporaryStablingEvent(QString diagram_id, QString operation_id, int index, const ObjectRef& stabling_event);
    EventKind kind() const override { return static_kind; }
    void undo(TovraxProject& project) const override;
    void redo(TovraxProject& project) const override;

    const int index;
    const ObjectRef stabling_event;
};

class RemoveTemporaryStablingEvent final : public BaseTemporaryStablingEvent {
public:
    static constexpr EventKind static_kind = EventKind::RemoveTemporaryStabling;
    RemoveTemporaryStablingEvent(QString diagram_id, QString operation_id, int index,
                                 const ObjectRef& stabling_event);
    EventKind kind() const override { return static_kind; }
    void undo(TovraxProject& project) const override;
    void redo(TovraxProject& project) const override;

    const int index;
    const ObjectRef stabling_event;
};

class ChangeTemporaryStablingEvent final : public BaseTemporaryStablingEvent {
public:
    static constexpr EventKind static_kind = EventKind::ChangeTemporaryStabling;
    ChangeTemporaryStablingEvent(QString diagram_id, QString operation_id, int index,
                                 const ObjectRef& old_stabling_event, const ObjectRef& new_stabling_event);
    // An edit that the re-sort moved from `old_index` to `index`: undo puts the old record
    // back where it stood, so that the steps before it find the list as they left it.
    ChangeTemporaryStablingEvent(QString diagram_id, QString operation_id, int index, int old_index,
                                 const ObjectRef& old_stabling_event, const ObjectRef& new_stabling_event);
    EventKind kind() const override { return static_kind; }
    void undo(TovraxProject& project) const override;
    void redo(TovraxProject& project) const override;

    const int index;
    const int old_index;
    const ObjectRef old_stabling_event;
    const ObjectRef new_stabling_event;
};

}  // namespace tovrax
