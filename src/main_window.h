#pragma once
// The main window: the one open project, its file lifecycle (new, open, recent files, save,
// save as, the close question), the autobackup timer, the title and the menu bar. The
// pages inside the window are built in their own steps of the constructor.

#include "common/window_access.h"
#include "core/project.h"
#include "core/settings.h"

#include <QMainWindow>
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <functional>

class QAction;
class QCloseEvent;
class QMenu;
class QStackedWidget;
class QTimer;
class QWidget;

namespace tovrax {

class HistoryManager;

// Everything that asks the user something or starts a process goes through these, so that
// tests can answer for the user and never start a real program.
struct AppPrompts {
    // A message box; returns the button chosen (the Escape button when closed otherwise).
    std::function<QMessageBox::StandardButton(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                              const QString& text, QMessageBox::StandardButtons buttons,
                                              QMessageBox::StandardButton default_button)>
        message;
    // The open dialog; an empty text when cancelled.
    std::function<QString(QWidget* parent, const QString& caption, const QString& filter)> open_file;
    // The save dialog; `selected_filter` holds the preselected filter on entry and the
    // chosen one on return. An empty text when cancelled.
    std::function<QString(QWidget* parent, const QString& caption, const QString& filters,
                          QString* selected_filter)>
        save_file;
    // Starts another instance of this program, detached, with these arguments; false when
    // it could not be started.
    std::function<bool(const QStringList& arguments)> start_instance;

    // Real dialogs and QProcess::startDetached of our own executable (never a shell).
    static AppPrompts standard();
};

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

class MainWindow : public QMainWindow, public WindowAccess {
    Q_OBJECT

public:
    explicit MainWindow(TovraxProject project, const QString& filepath = {},
                        AppPrompts prompts = AppPrompts::standard(), QWidget* parent = nullptr);
    ~MainWindow() override;

    // The one way editing components report a change. Every call makes an autobackup due.
    void set_modified(bool modified) override;
    // Filled in with the vehicle-operation page and the timetable grid.
    void _update_op_group_combo() override;
    TimetableModel* timetable_model() override;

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

    // Frame of the pages; filled by the page builders.
    QWidget* sidebar = nullptr;
    QStackedWidget* right_stack = nullptr;
    QWidget* timetable_page = nullptr;
    QWidget* placeholder_page = nullptr;
    QStackedWidget* timetable_content_stack = nullptr;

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

    // Rebuilds everything that shows the project: after construction, after a load into
    // the window and after a replay that failed half-way. Page builders hook in here.
    void _refresh_project_views();
    // The refresh of the shown page.
    void _on_timetable_settings_changed(bool reset = true);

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

    // Dialog launchers and the CSV transfer, wired where those are built.
    void _on_import_csv();
    void _on_export_csv();
    void _on_project_properties();
    void _on_preferences();
    void _on_about();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void _init_history();
    void _init_menu_bar();
    void _init_frame();
    void _on_replay_failed();
    // Starts another instance with these arguments; tells the user when that fails.
    void _start_another_instance(const QStringList& arguments);
    void _store_close_state();
};

}  // namespace tovrax
