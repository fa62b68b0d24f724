#pragma once
// The dialogs of the vehicle-operation chart: a temporary stabling, registering a train on
// an operation (with the coupling position), and adding a deadhead train. The logic that
// needs no widget stands beside them as plain functions.

#include "core/record.h"

#include <QDialog>
#include <QSpinBox>
#include <QString>

#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

namespace tovrax {

class HistoryManager;
class TovraxProject;

// Sorts stablings by their start time as text, stably (a missing time sorts first).
void sort_temporary_stablings(const ArrayRef& list);
// Position of the very record in the list (pointer identity), or -1.
qsizetype index_by_identity(const ArrayRef& list, const ObjectRef& record);

// Minutes 0 to 59 with two digits; -1 shows as 59 and 60 as 00, for the carry to the hour.
class RolloverMinuteSpinBox : public QSpinBox {
    Q_OBJECT
public:
    explicit RolloverMinuteSpinBox(QWidget* parent = nullptr);
    QString textFromValue(int value) const override;
};

// The carry between a minute box and its hour box: 60 becomes 0 with the hour raised
// (never past 99), -1 becomes 59 with the hour lowered (never below 0).
void carry_minute(QSpinBox* minute_box, QSpinBox* hour_box, int value);

class TemporaryStablingDialog : public QDialog {
    Q_OBJECT
public:
    // With a record its values; without one the default times.
    TemporaryStablingDialog(QWidget* parent, const ObjectRef& event_data, const QString& default_start_time,
                            const QString& default_end_time);
    // A new record of the dialog's values.
    ObjectRef get_data() const;
    void _on_minute_changed(QSpinBox* minute_box, QSpinBox* hour_box, int value) {
        carry_minute(minute_box, hour_box, value);
    }

    QLineEdit* location_edit = nullptr;
    QSpinBox* start_hour = nullptr;
    RolloverMinuteSpinBox* start_minute = nullptr;
    QSpinBox* end_hour = nullptr;
    RolloverMinuteSpinBox* end_minute = nullptr;
    QCheckBox* formations_check = nullptr;
    QPlainTextEdit* note_edit = nullptr;
    QPushButton* ok_button = nullptr;
    QPushButton* cancel_button = nullptr;
};

// A train that could be registered on an operation.
struct TrainCandidate {
    QString route_id;
    QString direction;  // "inbound_trains" or "outbound_trains"
    QString train_id;
    ObjectRef m_train;
    ObjectRef d_train;
    QString train_number;
    QString train_type_id;
    QString first_station_id;
    QString last_station_id;
    double first_dep = 0;
    double last_arr = 0;
    QString first_time_hhmm;
    QString last_time_hhmm;
};

// The candidates for registering on target_op_id in a gap from start_m: those leaving
// from prev_last_station_id first, then by earliest time; at most 50.
std::vector<TrainCandidate> collect_candidate_trains(const TovraxProject& project, const QString& diagram_id,
                                                     const QString& target_op_id, int start_m,
                                                     const QString& prev_last_station_id, const QString& search_text,
                                                     bool include_assigned);
// "HH:MM" of a time text; "--:--" for none; the first five characters of an unreadable one.
QString format_time_hhmm(const QString& time);
QString station_initial(const TovraxProject& project, const QString& station_id);

class SelectCouplingPositionDialog : public QDialog {
    Q_OBJECT
public:
    SelectCouplingPositionDialog(QWidget* parent, const TovraxProject& project, const QString& diagram_id,
                                 const ArrayRef& operations_list);
    std::optional<int> get_selected_index() const { return _selected; }

    // Position k's button (0 before the first link).
    QList<QPushButton*> position_buttons;

private:
    std::optional<int> _selected;
};

class AddTrainToOperationDialog : public QDialog {
    Q_OBJECT
public:
    AddTrainToOperationDialog(QWidget* parent, TovraxProject* project, const QString& diagram_id,
                              const QString& target_op_id, int start_m, const QString& prev_last_station_id,
                              HistoryManager* history_manager);

    void _refresh_train_list();
    void _on_ok_clicked();

    QLineEdit* search_edit = nullptr;
    QListWidget* train_list = nullptr;
    QCheckBox* show_assigned_check = nullptr;
    QCheckBox* reversed_check = nullptr;
    QPushButton* ok_button = nullptr;
    QPushButton* cancel_button = nullptr;

private:
    TovraxProject* _project;
    QString _diagram_id;
    QString _target_op_id;
    int _start_m;
    QString _prev_last_station_id;
    HistoryManager* _history_manager;
    std::vector<TrainCandidate> _candidates;
};

// One station of a route in a direction of travel, for the deadhead's two lists.
struct DeadheadStation {
    QString station_entry_id;
    QString station_id;
    QString station_name;
    QString line_name;
    QString segment_id;
    Value track_id;
    int seq_idx = 0;
    QString display_name;
};
std::vector<DeadheadStation> deadhead_stations(const TovraxProject& project, const QString& route_id,
                                               const QString& direction);

class AddDeadheadDialog : public QDialog {
    Q_OBJECT
public:
    AddDeadheadDialog(QWidget* parent, TovraxProject* project, const QString& diagram_id, const QString& operation_id,
                      int default_start_m, int default_end_m, HistoryManager* history_manager);

    void _on_route_or_dir_changed();
    void _on_ok_clicked();

    QLineEdit* number_edit = nullptr;
    QComboBox* type_combo = nullptr;
    QComboBox* route_combo = nullptr;
    QRadioButton* outbound_radio = nullptr;
    QRadioButton* inbound_radio = nullptr;
    QComboBox* start_station_combo = nullptr;
    QSpinBox* start_hour = nullptr;
    RolloverMinuteSpinBox* start_minute = nullptr;
    QComboBox* end_station_combo = nullptr;
    QSpinBox* end_hour = nullptr;
    RolloverMinuteSpinBox* end_minute = nullptr;
    QCheckBox* reversed_check = nullptr;
    QPushButton* ok_button = nullptr;
    QPushButton* cancel_button = nullptr;

    // The train made by OK (empty until then).
    QString created_train_id;

private:
    void _init_data(int default_start_m, int default_end_m);

    TovraxProject* _project;
    QString _diagram_id;
    QString _operation_id;
    HistoryManager* _history_manager;
    std::vector<DeadheadStation> _stations;
};

}  // namespace tovrax
