#pragma once
// The table model behind the timetable grid: one route, one diagram and one direction of
// the project at a time. Trains are columns, stations are rows. The model keeps no copy of
// the trains: every cell reads the project's records, and laying a table out writes into
// the project (blank trains, stop normalisation) outside the edit history.

#include "core/events.h"
#include "core/project.h"
#include "core/record.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace tovrax {

class HistoryManager;

// Sets a stop's track_id through setData.
inline constexpr int TrackIdRole = Qt::UserRole + 100;
// A station cell's stop_type, read through data and set through setData.
inline constexpr int StopTypeRole = Qt::UserRole + 101;

// One stop position of the shown route in the shown direction.
struct StopConfig {
    QString segment_id;
    Value station_entry_id;  // text, or null when the entry has none
    QString station_id;
    QString line_id;
    QString direction;  // "outbound": along the line's station_list; "inbound": against it
    Value track_id;     // the entry's main track for that travel (text or null)
    bool is_segment_start = false;
    bool is_segment_end = false;
};

// One station row of the grid.
struct StationRow {
    QString name;      // row header text
    int stop_idx = 0;  // the stop position; an arrival and a departure row of one station share it
    QString type;      // "arr" (arrival_time) or "dep" (departure_time)
    QString line_color;

    bool is_arrival() const { return type == QLatin1String("arr"); }
};

class TimetableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    // Fixed rows above the station rows.
    static constexpr int HEADER_ROW_COUNT = 7;
    static constexpr int TRAIN_NUMBER_ROW = 0;
    static constexpr int RUNNING_DAYS_ROW = 1;
    static constexpr int OPERATION_ROW = 2;
    static constexpr int CAR_COUNT_ROW = 3;
    static constexpr int TRAIN_TYPE_ROW = 4;
    static constexpr int NAMED_NUMBER_ROW = 5;
    static constexpr int DESTINATION_ROW = 6;
    static constexpr int BLANK_TRAIN_COUNT = 20;

    explicit TimetableModel(TovraxProject& project, HistoryManager* history_manager = nullptr,
                            QObject* parent = nullptr);
    ~TimetableModel() override;

    // ---- members the other timetable components read --------------------------------
    // The main window may point this at another project; that takes effect at the next
    // update_data.
    TovraxProject* project;
    QPointer<HistoryManager> history_manager;
    QString route_id;    // empty: nothing shown
    QString diagram_id;  // empty: nothing shown
    QString direction;   // "inbound" or "outbound"; anything else counts as outbound
    const QStringList row_headers;
    // The shown table's column order list itself (not a copy): moving or inserting a
    // column through it reorders the project. Never null.
    ArrayRef train_ids;
    std::vector<StationRow> station_rows;
    std::vector<StopConfig> full_stop_configs;
    QStringList full_stop_sequence;
    // (station_entry_id, segment_id) -> ascending stop positions with that pair.
    QHash<QPair<QString, QString>, QList<int>> _stop_lookup;
    // train id -> display text of its destination cell.
    mutable QHash<QString, QString> _dest_cache;
    bool auto_fill_enabled = false;
    bool adjust_later_enabled = false;

    // ---- layout and display ----------------------------------------------------------
    void update_data(const QString& route_id, const QString& diagram_id, const QString& direction);
    // As update_data, but when the project's revision and the three arguments are those of
    // the last layout, the layout stands and only the reset is signalled again: the views
    // drop their selection and editors as after a rebuild, and the stops are not walked.
    void refresh_data(const QString& route_id, const QString& diagram_id, const QString& direction);
    void set_history_manager(HistoryManager* history_manager);
    void clear_destination_cache();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    void _normalize_all_trains();
    // Whether it changed what the records say (the stop positions and the stop map are
    // the layout's own).
    bool _normalize_train_stops(const ObjectRef& master);
    QModelIndex _get_next_editable_index(const QModelIndex& index) const;
    QString _get_terminal_station_name(const ObjectRef& master) const;
    QString _resolve_destination(const ObjectRef& d_train, const ObjectRef& master, const QString& diagram_id) const;
    QStringList _get_stations_in_segment(const QString& line_id, const QString& start_station_id,
                                         const QString& end_station_id) const;
    std::pair<ObjectRef, ObjectRef> _get_train_pair_from_sub_info(const ObjectRef& sub_info,
                                                                  const QString& diagram_id) const;

    // ---- editing -----------------------------------------------------------------------
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    void set_auto_fill_enabled(bool enabled);
    void set_adjust_later_enabled(bool enabled);
    void move_train(int from_column, int to_column);
    void _trigger_update(int column, const ObjectRef& d_trains, const QModelIndex& index);

    // Time input: "HH:MM:SS", or nothing when the text cannot be read.
    static std::optional<QString> _format_time(const QString& text);
    // Seconds (below 0 counts as 0) written with at least two hour digits.
    static std::optional<QString> _seconds_to_time(std::optional<std::int64_t> seconds);
    // A text of exactly three colon-separated whole numbers H:M:S as seconds.
    static std::optional<std::int64_t> time_to_seconds(const Value& time);
    static std::optional<std::int64_t> time_to_seconds(const QString& time);

    // ---- helpers shared with the grid's other components --------------------------------
    // Number of station rows (S).
    int station_row_count() const { return static_cast<int>(station_rows.size()); }
    // Row of "連続する列車" and of "備考".
    int subsequent_row() const { return HEADER_ROW_COUNT + station_row_count(); }
    int note_row() const { return HEADER_ROW_COUNT + station_row_count() + 1; }
    // The station row record of a grid row, or null outside the station rows.
    const StationRow* station_row_at(int row) const;
    // The master's stop at a stop position: through its _stop_map when it has one, else
    // the first stop whose stop_idx is the position. Null when there is none.
    static ObjectRef stop_at(const ObjectRef& master, int stop_idx);
    // The shown table's diagram trains and the shown route's masters of the direction, as
    // the last layout found them (detached empty collections when the project lacks them).
    ObjectRef shown_diagram_trains() const { return _trains; }
    ObjectRef shown_master_trains() const { return _masters; }

public slots:
    void _on_history_changed(tovrax::EventStepPtr events);

signals:
    void trainsReordered();

private:
    // Per column, worked out on first use after a change: whether each station row's time
    // is earlier than the nearest timed row above it.
    struct ColumnTimes {
        std::vector<std::uint8_t> red;  // one per station row
    };

    static ObjectRef stop_at(const ObjectRef& master, int stop_idx, const QString& key);
    ObjectRef _stop_at(const ObjectRef& master, int stop_idx) const;
    bool _is_shown() const;
    bool _is_inbound() const;
    ObjectRef _d_train_at(int column) const;
    ObjectRef _master_at(int column) const;
    const ColumnTimes& _column_times(int column, const ObjectRef& master) const;
    void _invalidate_columns(const QModelIndex& top_left, const QModelIndex& bottom_right);
    void _invalidate_all_columns();
    void _connect_history();
    void _disconnect_history();

    QVariant _display_text(int row, const ObjectRef& d_train, const ObjectRef& master, const QString& train_id,
                           bool edit) const;
    QVariant _foreground(int row, int column, const ObjectRef& d_train, const ObjectRef& master) const;
    std::optional<std::int64_t> _car_count_shown(const ObjectRef& d_train) const;

    // Editing branches; each returns true when it changed the project (and pushed).
    bool _set_stop_type(int row, const QVariant& value, const QString& train_id, const ObjectRef& master);
    bool _set_track(int row, const QVariant& value, const QString& train_id, const ObjectRef& master);
    bool _set_time(int row, int column, const QVariant& value, const QString& train_id, const ObjectRef& master);
    void _auto_fill(int column, int stop_idx, const StationRow& row, const QString& time, const ObjectRef& master);
    void _adjust_later(int stop_idx, const StationRow& row, const Value& old_value, const QString& time,
                       const ObjectRef& stop, const ObjectRef& master);
    ObjectRef _new_stop(int stop_idx, const Value& track_id, int stop_type) const;
    void _push(EventStep step);
    void _deferred_rebuild();

    // Per layout.
    ObjectRef _trains;                           // the shown table's diagram trains
    ObjectRef _masters;                          // the shown route's master trains of the direction
    QStringList _pos_keys;                       // decimal text of each position (_stop_map keys)
    std::vector<std::pair<int, int>> _pos_rows;  // per position: arrival row, departure row (-1: none)
    std::vector<std::uint8_t> _pos_one_row;      // per position: a one-row station position
    QSet<QString> _route_segments;               // the route's segment ids
    QHash<QString, int> _segment_sort_key;       // where a segment's stops without a position sort

    mutable std::vector<std::optional<ColumnTimes>> _column_cache;
    bool _rebuild_pending = false;

    // What the last layout was made from.
    struct LayoutInputs {
        const TovraxProject* project = nullptr;
        std::uint64_t revision = 0;
        QString route_id;
        QString diagram_id;
        QString direction;

        bool operator==(const LayoutInputs&) const = default;
    };
    std::optional<LayoutInputs> _laid_out;
    QPointer<HistoryManager> _connected_history;
};

}  // namespace tovrax
