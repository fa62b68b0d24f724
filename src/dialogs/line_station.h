#pragma once
// The line and station editor: the lines at the left, and for the selected line its station
// entries with their stations and tracks, and the line's own attributes. Every change is
// written into the project at once; closing keeps them all.

#include "core/editor_report.h"
#include "core/project.h"
#include "core/record.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QModelIndex;
class QPushButton;
class QShortcut;
class QSpinBox;
class QStackedWidget;
class QTabWidget;
class QVBoxLayout;

namespace tovrax {

class ColorPickerWidget;
class HtmlDelegate;

class LineStationEditorDialog : public QDialog {
    Q_OBJECT
public:
    LineStationEditorDialog(QWidget* parent, TovraxProject& project);

    TovraxProject& project;
    // What this run removed or rewrote, for the window's edit history.
    EditorReport report;
    QString current_selected_line_id;
    ObjectRef current_selected_line_data;

    // Left panel and pages
    QListWidget* line_list_widget = nullptr;
    QPushButton* add_line_button = nullptr;
    HtmlDelegate* html_delegate = nullptr;
    QStackedWidget* right_stack = nullptr;
    QWidget* placeholder_widget = nullptr;
    QTabWidget* right_panel_tabs = nullptr;
    QWidget* station_info_tab = nullptr;
    QWidget* line_info_tab = nullptr;

    // Station pane
    QLabel* station_list_label = nullptr;
    QListWidget* station_list_widget = nullptr;
    QPushButton* add_station_button = nullptr;
    QStackedWidget* station_right_stack = nullptr;
    QWidget* station_editor_form_widget = nullptr;
    QWidget* station_empty_placeholder = nullptr;
    QGroupBox* base_info_group = nullptr;
    QLineEdit* station_id_edit = nullptr;
    QLineEdit* station_name_edit = nullptr;
    QLineEdit* station_kana_edit = nullptr;
    QLineEdit* station_initial_edit = nullptr;
    QCheckBox* is_major_station_checkbox = nullptr;
    QCheckBox* is_signal_station_checkbox = nullptr;
    QCheckBox* show_arrival_time_checkbox = nullptr;
    QCheckBox* show_track_name_checkbox = nullptr;
    QListWidget* track_list_widget = nullptr;
    QPushButton* edit_track_button = nullptr;
    QPushButton* add_track_button = nullptr;
    QPushButton* delete_track_button = nullptr;
    QGroupBox* line_station_group = nullptr;
    QLineEdit* station_number_edit = nullptr;
    QSpinBox* running_time_spin = nullptr;
    QComboBox* inbound_track_combo = nullptr;
    QComboBox* outbound_track_combo = nullptr;
    QPushButton* delete_station_button = nullptr;

    // Line form
    QVBoxLayout* line_info_layout = nullptr;
    QLineEdit* line_id_display = nullptr;
    QLineEdit* line_name_edit = nullptr;
    ColorPickerWidget* color_picker = nullptr;
    QLineEdit* line_symbol_edit = nullptr;
    QCheckBox* inbound_direction_checkbox = nullptr;
    QPushButton* calc_running_time_button = nullptr;
    QPushButton* delete_line_button = nullptr;

    QShortcut* shortcut = nullptr;

    // Lines
    void _populate_line_list();
    void _set_line_editing_enabled(bool enabled);
    void _on_line_selected();
    void _on_lines_reordered(const QModelIndex& parent, int start, int end, const QModelIndex& destination, int row);
    void _on_line_name_changed(const QString& text);
    void _on_line_symbol_changed(const QString& text);
    void _on_inbound_direction_changed(int state);
    void _on_line_color_changed(const QString& new_color_hex);
    void _on_add_line();
    void _on_delete_line();

    // Stations and entries
    void _populate_station_list(const ObjectRef& line_data);
    void _update_station_list_item_display(QListWidgetItem* item, const QString& station_entry_id);
    void _update_station_list_label(const QString& line_name);
    void _on_station_selected();
    void _on_stations_reordered(const QModelIndex& parent, int start, int end, const QModelIndex& destination,
                                int row);
    void _on_station_base_info_changed();
    void _on_station_initial_editing_finished();
    void _on_line_station_info_changed();
    void _populate_track_list(const ObjectRef& station_data);
    void _set_station_editing_enabled(bool enabled);
    void _on_add_station();
    void _on_delete_station();

    // Tracks
    void _on_add_track();
    void _on_edit_track();
    void _on_delete_track();
    void _on_tracks_reordered();

    // Running times
    void _on_calc_running_time();

private:
    QWidget* _build_left_panel();
    QWidget* _build_station_tab();
    QWidget* _build_station_form();
    QWidget* _build_line_tab();
    void _mark_modified();
    QListWidgetItem* _current_line_item() const;
    QListWidgetItem* _selected_station_item() const;
    // The selected entry of the selected line, or null.
    ObjectRef _selected_entry() const;
    // The entry a station row stands for: by its place in the line's station_list, which
    // also reaches an entry without an id.
    ObjectRef _entry_of(const QListWidgetItem* item) const;
    // The station the form shows (by its id field), or null.
    ObjectRef _shown_station() const;
    void _refresh_line_item();
    void _fill_track_combo(QComboBox* combo, const ObjectRef& station, const Value& selected);

    // Whether the running-time spin box was changed since the entry was loaded: a stored
    // value it cannot show survives edits of the entry's other fields until then.
    bool _running_time_edited = false;
};

// Runs the editor modally on the parent; makes the line's row and then the entry's row
// current first when their ids are given (an id without a row is passed over). What the
// run removed or rewrote goes into the report when one is given.
void run_line_station_editor(QWidget* parent, TovraxProject& project, const QString& line_id = {},
                             const QString& station_entry_id = {}, EditorReport* report = nullptr);

}  // namespace tovrax
