#pragma once
// The vehicle operation editor of one diagram: its operation groups (name, colour, order)
// and the operations in them (order, group, adding and deleting), with the form of the
// selected operation. Every change is written into the project at once, without edit
// events, and marks the window modified. The rewrites that need no widget (unlinking
// deleted operations, the operation's trains, the time texts) are plain functions below.

#include "core/editor_report.h"
#include "core/project.h"
#include "core/record.h"

#include <QDialog>
#include <QListWidget>
#include <QSet>
#include <QSpinBox>
#include <QString>

#include <optional>
#include <utility>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QShortcut;
class QStackedWidget;
class QTabWidget;

namespace tovrax {

class ColorPickerWidget;
class VehicleOperationEditorDialog;

// The drag data type of one operation id (one QString written by a QDataStream).
inline const QString OPERATION_ID_MIME_TYPE = QStringLiteral("application/x-tovrax-op-id");

// ---- plain rewrites -------------------------------------------------------------

// Drops every link to one of the ids from the diagram trains of that diagram in every
// route (records and bare ids, placeholder columns too); a train that lost links gets a
// new list of the rest. Other diagrams are not touched. The look-up is not rebuilt here.
// The report (when given) gets the trains that lost links.
void strip_operation_links(TovraxProject& project, const QString& diagram_id, const QSet<QString>& operation_ids,
                           EditorReport* report = nullptr);
// Deletes the operation records, unlinks them from the diagram's trains and rebuilds the
// look-up once. Group lists are left to the caller. The report (when given) gets the
// operations and the trains that lost links.
void delete_operations_data(TovraxProject& project, const QString& diagram_id, const QStringList& operation_ids,
                            EditorReport* report = nullptr);

// A stored "HH:MM[:SS]" as (hour, minute), -1 for unset; an unreadable text is unset.
std::pair<int, int> parse_operation_time(const Value& time);
// The form's seconds of a time text: missing pieces count 0 ("10" is 36,000); nothing when
// a piece is not a whole number or the text is empty.
std::optional<int> operation_time_to_seconds(const QString& time);
// Null when either is unset, else "HH:MM:00".
Value operation_time_value(int hour, int minute);

// One train of an operation, for the fill buttons.
struct OperationTrainInfo {
    QString train_id;
    std::optional<int> first_dep_sec;
    QString first_dep_str;
    std::optional<int> last_arr_sec;
    QString last_arr_str;
    QString first_station_id;
    QString last_station_id;
};
// The diagram's trains that name the operation: routes in stored order, inbound before
// outbound, trains in stored order; trains without master, stops or any time are left out.
QList<OperationTrainInfo> operation_trains_info(const TovraxProject& project, const QString& diagram_id,
                                                const QString& operation_id);

// ---- widgets --------------------------------------------------------------------

class OperationGroupListWidget : public QListWidget {
    Q_OBJECT
public:
    explicit OperationGroupListWidget(VehicleOperationEditorDialog* editor, QWidget* parent = nullptr);

    VehicleOperationEditorDialog* dialog;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // True for an operation dragged from this editor's own operation list.
    bool _is_operation_drag(const QDropEvent* event) const;
};

class OperationListWidget : public QListWidget {
    Q_OBJECT
public:
    explicit OperationListWidget(QWidget* parent = nullptr);

protected:
    QMimeData* mimeData(const QList<QListWidgetItem*>& items) const override;
    // Only the list's own rows are taken, and a drop always moves (a Ctrl-drag would copy).
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

// Hours -1 (unset, "--") to 99.
class OperationHourSpinBox : public QSpinBox {
    Q_OBJECT
public:
    explicit OperationHourSpinBox(QWidget* parent = nullptr);

protected:
    QString textFromValue(int value) const override;
    int valueFromText(const QString& text) const override;
    QValidator::State validate(QString& input, int& pos) const override;
};

// Minutes -1 (unset, "--") to 60, which the form carries into the next hour at once.
class OperationMinuteSpinBox : public QSpinBox {
    Q_OBJECT
public:
    explicit OperationMinuteSpinBox(QWidget* parent = nullptr);

protected:
    QString textFromValue(int value) const override;
    int valueFromText(const QString& text) const override;
    QValidator::State validate(QString& input, int& pos) const override;
};

// ---- the editor -----------------------------------------------------------------

class VehicleOperationEditorDialog : public QDialog {
    Q_OBJECT
public:
    VehicleOperationEditorDialog(QWidget* parent, TovraxProject& project, const QString& diagram_id,
                                 const QString& initial_group_id = {}, const QString& initial_operation_id = {});

    // The operations this run deleted and the trains that lost links to them: recorded
    // steps that name them no longer fit.
    EditorReport report;

    TovraxProject& project;
    const QString diagram_id;

    OperationGroupListWidget* group_list = nullptr;
    OperationListWidget* op_list = nullptr;
    QStackedWidget* stacked_widget = nullptr;  // 0 the tabs, 1 the placeholder
    QTabWidget* tab_widget = nullptr;
    QWidget* tab_operation = nullptr;
    QWidget* tab_group = nullptr;
    QWidget* placeholder_page = nullptr;
    QWidget* op_detail_container = nullptr;
    QLineEdit* group_name_edit = nullptr;
    ColorPickerWidget* group_color_picker = nullptr;
    QPushButton* add_group_button = nullptr;
    QPushButton* add_op_button = nullptr;
    QPushButton* delete_op_button = nullptr;
    QPushButton* delete_group_button = nullptr;
    QShortcut* shortcut = nullptr;

    // The form.
    QLineEdit* op_number_edit = nullptr;
    QSpinBox* op_car_count_spin = nullptr;
    QSpinBox* op_min_car_count_spin = nullptr;
    QSpinBox* op_max_car_count_spin = nullptr;
    ColorPickerWidget* op_color_picker = nullptr;
    QLineEdit* start_location_edit = nullptr;
    QLineEdit* start_track_edit = nullptr;
    OperationHourSpinBox* start_hour_spin = nullptr;
    OperationMinuteSpinBox* start_min_spin = nullptr;
    QPushButton* btn_use_first_train = nullptr;
    QLineEdit* end_location_edit = nullptr;
    QLineEdit* end_track_edit = nullptr;
    OperationHourSpinBox* end_hour_spin = nullptr;
    OperationMinuteSpinBox* end_min_spin = nullptr;
    QPushButton* btn_use_last_train = nullptr;
    QPlainTextEdit* op_note_edit = nullptr;

    bool _min_car_count_auto = false;
    bool _max_car_count_auto = false;
    bool _is_syncing_car_counts = false;
    bool _is_updating_time = false;

    // The diagram's record, or null once it is gone.
    ObjectRef _diagram() const;
    // The selected group row's id and record (null when no row or no record).
    std::pair<QString, ObjectRef> _get_current_group() const;
    // The selected operation row's id and record (null when no row or no record).
    std::pair<QString, ObjectRef> _get_current_op() const;

    void _on_group_selected();
    void _on_operation_selected();
    void _on_add_operation_group();
    void _on_group_name_changed(const QString& name);
    void _on_group_color_changed(const QString& color);
    void _on_add_operation();
    void _on_groups_reordered();
    void _on_ops_reordered();
    void _move_operation_to_group(const QString& operation_id, const QString& target_group_id);
    void _on_delete_operation();
    void _delete_operation_data(const QString& operation_id);
    void _on_delete_operation_group();
    void _set_modified();

    // The form (operation_form.cpp).
    void _clear_op_details();
    void _block_op_signals(bool block);
    void _on_op_number_changed(const QString& text);
    void _on_op_car_count_changed(int value);
    void _on_op_min_car_count_changed(int value);
    void _on_op_max_car_count_changed(int value);
    void _on_op_color_changed(const QString& color);
    void _on_start_location_changed(const QString& text);
    void _on_start_track_changed(const QString& text);
    void _on_start_hour_changed(int value);
    void _on_start_min_changed(int value);
    void _on_end_location_changed(const QString& text);
    void _on_end_track_changed(const QString& text);
    void _on_end_hour_changed(int value);
    void _on_end_min_changed(int value);
    void _on_op_note_changed();
    void _on_start_time_changed();
    void _on_end_time_changed();
    void _on_use_first_train_info();
    void _on_use_last_train_info();

private:
    QWidget* _build_sidebar();
    QWidget* _build_operation_tab();
    QWidget* _build_group_tab();
    void _build_form(QWidget* container);
    void _connect_form();
    // Refills the operation list from the group, silently, and selects its first row.
    void _fill_operation_list(const ObjectRef& group);
    void _select_initial(const QString& initial_group_id, const QString& initial_operation_id);
    // The time rules of one pair of boxes; `write` stores the pair's key.
    void _hour_changed(QSpinBox* hour, QSpinBox* minute, int value);
    void _minute_changed(QSpinBox* hour, QSpinBox* minute, int value);
    void _write_time(const QString& key, const QSpinBox* hour, const QSpinBox* minute);
    void _fill_from_train(bool first);
};

// Runs the editor modally with the parent (the main window or a widget inside it); after
// it closed, hands the window its report (the window clears its edit history when a step
// names a deleted operation or a train that lost links: link steps do not check that an
// operation still exists), then rebuilds the window's vehicle-operation page.
void run_vehicle_operation_editor(QWidget* parent, TovraxProject& project, const QString& diagram_id,
                                  const QString& group_id, const QString& operation_id);

}  // namespace tovrax
