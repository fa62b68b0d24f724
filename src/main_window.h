#pragma once
// The main window: the one open project, its file lifecycle (new, open, recent files, save,
// save as, the close question), the autobackup timer, the title, the menu bar with undo
// and redo, and the frame: the sidebar with the route and diagram lists, the tab bar over
// the timetable grid, the train graph and the vehicle operations, and the placeholder page
// shown while the project lacks routes or diagrams.

#include "common/editors.h"
#include "common/prompts.h"
#include "common/window_access.h"
#include "core/events.h"
#include "core/project.h"
#include "core/settings.h"

#include <QList>
#include <QMainWindow>
#include <QMessageBox>
#include <QModelIndex>
#include <QString>
#include <QStringList>

#include <functional>

class QAction;
class QApplication;
class QComboBox;
class QCloseEvent;
class QComboBox;
class QResizeEvent;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QStackedWidget;
class QTabBar;
class QTimer;
class QWidget;

namespace tovrax {

class DiagramHeaderView;
class DiagramStationView;
class DiagramView;
class HistoryManager;
class TimetableDelegate;
class TimetableView;
class TimelineHeaderView;
class TimelineView;
class OperationPageList;

inline const QString PROJECT_OPEN_FILTER = QStringLiteral("Tovraxプロジェクトファイル (*.tovrax *.tovr)");
inline const QString COMPRESSED_SAVE_FILTER = QStringLiteral("Tovraxプロジェクトファイル (*.tovr)");
inline const QString UNCOMPRESSED_SAVE_FILTER = QStringLiteral("非圧縮Tovraxプロジェクトファイル (*.tovrax)");

// A path that ends in neither project extension gets the one of the chosen filter; a path
// that already has one keeps it whatever was chosen (the extension decides the layout).
QString with_project_extension(const QString& path, const QString& selected_filter);

// The restore question for an autobackup; true for Ok.
bool ask_restore_backup(const AppPrompts& prompts, QWidget* parent);
// The box for a project file of a newer schema (no parent).
void show_newer_schema_message(const AppPrompts& prompts);

// What the application starts with, from its command line (the program name first).
struct StartupProject {
    TovraxProject project;
    QString filepath;  // empty: no file
    bool restored = false;
};
StartupProject load_startup_project(const QStringList& arguments, const AppPrompts& prompts);

// The editors the program has (main_window_editors.cpp); the window takes these before it
// builds the sidebar.
MasterDataEditors standard_master_data_editors();

// Japanese whatever the system locale: Qt's own buttons and dialogs from Qt's Japanese
// translation, and Japanese (Japan) as the default locale, so that calendars and date
// fields name months and weekdays in Japanese too.
void set_application_language(QApplication& app);

class MainWindow : public QMainWindow, public WindowAccess {
    Q_OBJECT

public:
    explicit MainWindow(TovraxProject project, const QString& filepath = {},
                        AppPrompts prompts = AppPrompts::standard(), QWidget* parent = nullptr);
    ~MainWindow() override;

    // The one way editing components report a change. Every call makes an autobackup due.
    void set_modified(bool modified) override;
    // Rebuilds the vehicle-operation page; the page's contents hook in here.
    void _update_op_group_combo() override;
    // The model of the timetable grid, made once with the window and never replaced. Its
    // route, diagram and direction are those of the last refresh of the shown page.
    TimetableModel* timetable_model() override;
    MasterDataEditors& editors() override;
    const AppPrompts& app_prompts() override;
    bool is_timetable_on_screen() override;
    QString current_route_text() override;
    QString current_diagram_text() override;
    void clear_history_if_named(const EditorReport& report) override;
    // Redraws the train graph; with reset it scrolls to 04:00. The scene is kept when
    // nothing it draws from has changed since its last build.
    void _update_diagram_view(bool reset = false);
    // After a successful undo or redo of `step`: a graph that was current before it and
    // draws none of its trains stays current.
    void _diagram_after_history_step(std::uint64_t revision_before, const EventStep& step);
    // The chosen scales: the operation chart's px per minute (standard while its chooser
    // is not built), the graph's px per minute and px per second.
    double _get_timeline_scale_x() const;
    double _get_diagram_scale_x() const;
    double _get_diagram_scale_y() const;
    // Rebuild the graph's target and type choosers, keeping the chosen entry while it
    // exists; signals stay blocked, the caller redraws.
    void _update_diagram_line_combo();
    void _update_diagram_type_combo();

    // The one project object of this window: loads move new content into it, so every
    // holder of a reference stays valid.
    TovraxProject project;
    QString filepath;  // empty while the project has no file
    bool is_modified = false;
    bool has_modified_since_last_autobackup = false;
    AppSettings app_settings;
    HistoryManager* history_manager = nullptr;
    QTimer* autobackup_timer = nullptr;
    AppPrompts prompts;

    // The editors behind the sidebar buttons, the grid's menus and the pages; read through
    // editors().
    MasterDataEditors _editors;

    // Frame. right_stack: 0 the timetable page, 1 the placeholder page.
    // timetable_content_stack: 0 the grid with its search bar, 1 the train graph, 2 the
    // vehicle operations. The timetable is on screen exactly when both show page 0.
    QWidget* sidebar = nullptr;
    QPushButton* btn_lines = nullptr;
    QPushButton* btn_types = nullptr;
    QPushButton* btn_edit_routes = nullptr;
    QPushButton* btn_edit_diagrams = nullptr;
    // Rows in routes_order (diagrams_order); user-role data the id; the current row is the
    // shown route (diagram).
    QListWidget* route_list_widget = nullptr;
    QListWidget* diagram_list_widget = nullptr;
    QStackedWidget* right_stack = nullptr;
    QWidget* timetable_page = nullptr;
    QWidget* placeholder_page = nullptr;
    QTabBar* main_tab_bar = nullptr;
    QStackedWidget* timetable_content_stack = nullptr;
    QWidget* timetable_search_bar = nullptr;
    QPushButton* btn_undo = nullptr;
    QPushButton* btn_redo = nullptr;
    // The train-number search at the right of the search bar.
    QLineEdit* train_search_edit = nullptr;
    QLabel* train_search_label = nullptr;
    QPushButton* btn_search_prev = nullptr;
    QPushButton* btn_search_next = nullptr;
    TimetableView* timetable_view = nullptr;
    TimetableDelegate* timetable_delegate = nullptr;
    QWidget* diagram_area_widget = nullptr;
    // The train-graph page (content page 1).
    QWidget* diagram_header_widget = nullptr;
    QComboBox* diagram_line_combo = nullptr;
    QComboBox* diagram_type_combo = nullptr;
    QComboBox* diagram_width_combo = nullptr;
    QComboBox* diagram_height_combo = nullptr;
    DiagramHeaderView* diagram_header_view = nullptr;
    DiagramStationView* diagram_station_view = nullptr;
    DiagramView* diagram_view = nullptr;
    // The operation chart's width chooser, on the vehicle-operation page.
    QComboBox* timeline_width_combo = nullptr;
    QWidget* operation_area_widget = nullptr;

    // The vehicle-operation page: the group chooser, the operation list beside the chart,
    // the hour header above it (main_window_operations.cpp).
    QWidget* op_control_bar = nullptr;
    QComboBox* op_group_combo = nullptr;
    QPushButton* btn_edit_operations = nullptr;
    OperationPageList* op_list_widget = nullptr;
    TimelineHeaderView* timeline_header_view = nullptr;
    TimelineView* timeline_view = nullptr;

    // Menus.
    QMenu* file_menu = nullptr;
    QMenu* edit_menu = nullptr;
    QMenu* settings_menu = nullptr;
    QMenu* help_menu = nullptr;
    QMenu* recent_files_menu = nullptr;
    QAction* new_action = nullptr;
    QAction* open_action = nullptr;
    QAction* save_action = nullptr;
    QAction* save_as_action = nullptr;
    QAction* import_csv_action = nullptr;
    QAction* export_csv_action = nullptr;
    QAction* project_properties_action = nullptr;
    QAction* exit_action = nullptr;
    QAction* undo_action = nullptr;
    QAction* redo_action = nullptr;
    QAction* auto_fill_action = nullptr;
    QAction* adjust_later_action = nullptr;
    QAction* preferences_action = nullptr;
    QAction* about_action = nullptr;

    QString _get_autobackup_path(const QString& path = {}) const;
    void _delete_autobackup_file(const QString& path);
    void _update_window_title();
    void _update_autobackup_timer();
    void _update_recent_files_menu();
    bool _save_project_to_path(const QString& path);
    void _load_project_in_current_window(const QString& path);

    // After construction and after a load into the window: both sidebar lists rebuilt,
    // their first rows made current, then the shown page refreshed with reset.
    void _refresh_project_views();
    // The refresh of the shown page, from the current tab, route row and diagram row. The
    // reset flag matters only on the train-graph tab (scroll to 04:00).
    void _on_timetable_settings_changed(bool reset = true);
    void _on_diagram_selected_in_main_window();
    // Rebuild a sidebar list from the project; no row is selected or current afterwards.
    void _populate_route_list();
    void _populate_diagram_list();

    void _on_operation_group_changed(int index);
    void _update_op_list_widget();
    void _sync_op_list_viewport_margin();
    // The vehicle operation editor on a diagram (group and operation empty for none), then
    // the page rebuilt.
    void _open_operation_editor(const QString& diagram_id, const QString& group_id, const QString& operation_id);
    void _on_edit_operations_clicked();
    void _on_timeline_width_changed(int index);

    // Train-number search. Nothing is kept between calls: every handler reads the field
    // and row 0 of every column anew.
    // Ascending columns whose train number contains the trimmed query (case-sensitive).
    QList<int> _get_matching_train_columns(const QString& query) const;
    // Makes row 0 of the column current and centres it.
    void _select_train_column(int column);

public slots:
    void _on_new_project();
    void _on_open_project();
    void _open_recent_file();
    void _on_save_project();
    void _on_save_as_project();
    void _on_autobackup_timer();

    void _on_undo();
    void _on_redo();
    void _update_undo_redo_actions();
    void _on_auto_fill_triggered(bool checked);
    void _on_adjust_later_triggered(bool checked);

    // Adopt the order of a sidebar list after a drag (the arguments of rowsMoved are
    // not needed).
    void _on_routes_reordered();
    void _on_diagrams_reordered();

    void _on_edit_lines_stations();
    void _on_edit_train_types();
    void _on_edit_routes();
    void _on_edit_diagrams();
    // Runs a master-data editor with a fresh report. Before the caller refreshes, the
    // history is cleared when one of its steps names a record the editor removed or
    // rewrote; any other change keeps it.
    void _run_master_data_editor(const std::function<void(EditorReport&)>& run);

    void _on_diagram_width_changed(int index);
    void _on_diagram_height_changed(int index);
    void _on_diagram_line_combo_changed(int index);
    void _on_diagram_type_combo_changed(int index);

    // The CSV transfer of the shown timetable.
    void _on_import_csv();
    void _on_export_csv();
    void _on_project_properties();
    void _on_preferences();
    void _on_about();

    // The label and the chevrons' state; with select_first, also jumps to the first match.
    void _update_train_search_state(bool select_first = false);
    void _on_train_search_text_changed(const QString& text);
    void _on_timetable_cell_current_changed(const QModelIndex& current, const QModelIndex& previous);
    void _on_search_next_clicked();
    void _on_search_prev_clicked();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void _init_history();
    void _init_menu_bar();
    void _init_frame();
    QWidget* _build_sidebar(QWidget* parent);
    QWidget* _build_timetable_page(QWidget* parent);
    QWidget* _build_grid_page(QWidget* parent);
    void _build_operation_page(QWidget* page);
    // A press on an operation's number cell, on the next turn of the event loop.
    void _open_operation_preview(const QString& operation_id);
    // Adds the search field, its label and the chevrons to the search bar's layout.
    void _build_train_search(QHBoxLayout* bar);
    void _build_diagram_page();
    // The graph's target: "route", or a line id.
    QString _diagram_target() const;
    void _on_replay_failed();
    // After the route or diagram editor: the list rebuilt, its first row current.
    void _after_list_editor(QListWidget* list);
    // Starts another instance with these arguments; tells the user when that fails.
    void _start_another_instance(const QStringList& arguments);
    void _store_close_state();
    void _commit_open_cell_editor();

    TimetableModel* _timetable_model = nullptr;
    bool _diagram_drawn = false;
    // The chart opens once at the start of the day; afterwards it keeps where the user put it.
    bool _timeline_placed = false;
};

}  // namespace tovrax
