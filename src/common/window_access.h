#pragma once
// What dialogs, views and scenes may ask of the main window. They find it on their parent
// or on its top-level window, so none of them needs the main window's header.

#include <QWidget>

namespace tovrax {

class TimetableModel;
struct AppPrompts;
struct MasterDataEditors;
struct EditorReport;

class WindowAccess {
public:
    virtual ~WindowAccess() = default;

    // Marks the project changed (title mark, autobackup due).
    virtual void set_modified(bool modified) = 0;
    // Rebuilds the vehicle-operation page: group chooser, operation list and chart.
    virtual void _update_op_group_combo() = 0;
    // The model of the timetable grid; null while the window has none.
    virtual TimetableModel* timetable_model() = 0;
    // The window's editors; read a hook at the moment it is needed (tests set hooks after
    // the window is built).
    virtual MasterDataEditors& editors() = 0;
    // The window's message boxes and file dialogs, which tests answer.
    virtual const AppPrompts& app_prompts() = 0;
    // True while the timetable grid is the page shown (not the graph, the vehicle
    // operations or the placeholder page).
    virtual bool is_timetable_on_screen() = 0;
    // The texts of the sidebar's current route and diagram rows (empty for none).
    virtual QString current_route_text() = 0;
    virtual QString current_diagram_text() = 0;
    // After an editor that works outside the history: drops every undo and redo step when
    // one of them names a record the run removed or rewrote. A window without a history
    // has nothing to drop.
    virtual void clear_history_if_named(const EditorReport& report) { (void)report; }
};

// The window behind a widget: the widget itself, else its top-level window. Null when
// neither offers the interface (a dialog opened in a test, for example).
inline WindowAccess* find_window_access(QWidget* widget) {
    if (!widget)
        return nullptr;
    if (auto* access = dynamic_cast<WindowAccess*>(widget))
        return access;
    return dynamic_cast<WindowAccess*>(widget->window());
}

}  // namespace tovrax
