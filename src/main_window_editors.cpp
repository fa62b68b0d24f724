// The editors the window opens, filled where the window is assembled so that the shared
// layer needs none of the dialogs above it.

#include "main_window.h"

#include "dialogs/diagram.h"
#include "dialogs/line_station.h"
#include "dialogs/operation.h"
#include "dialogs/route.h"
#include "dialogs/train_type.h"
#include "previews/operation_detail.h"

namespace tovrax {

// Fills each hook with a lambda that captures nothing, so the returned set can be copied and kept
// freely; parent, project and ids arrive with each call.
MasterDataEditors standard_master_data_editors() {
    MasterDataEditors e;
    // The report goes in by address here, while the train type, route and diagram hooks merge
    // theirs after exec.
    e.lines_stations = [](QWidget* parent, TovraxProject& project, EditorReport& report) {
        run_line_station_editor(parent, project, {}, {}, &report);
    };
    e.train_types = [](QWidget* parent, TovraxProject& project, EditorReport& report) {
        TrainTypeEditorDialog dialog(parent, project);
        dialog.exec();
        // The dialog is a local, so its report has to be merged before the lambda returns. The
        // result of exec is not looked at: the report is merged whether the dialog was accepted or
        // rejected.
        report.merge(dialog.report);
    };
    e.routes = [](QWidget* parent, TovraxProject& project, const QString& initial_route_id, EditorReport& report) {
        RouteEditorDialog dialog(parent, project, initial_route_id);
        dialog.exec();
        report.merge(dialog.report);
    };
    e.diagrams = [](QWidget* parent, TovraxProject& project, const QString& initial_diagram_id,
                    EditorReport& report) {
        DiagramEditorDialog dialog(parent, project, initial_diagram_id);
        dialog.exec();
        report.merge(dialog.report);
    };
    // No report here: the main window refreshes its operation page itself once this hook returns.
    e.operations = [](QWidget* parent, TovraxProject& project, const QString& diagram_id, const QString& group_id,
                      const QString& operation_id) {
        run_vehicle_operation_editor(parent, project, diagram_id, group_id, operation_id);
    };
    e.operation_preview = [](QWidget* parent, TovraxProject& project, const QString& diagram_id,
                             const QString& operation_id) {
        run_operation_preview(parent, project, diagram_id, operation_id);
    };
    return e;
}

}  // namespace tovrax
