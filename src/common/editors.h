#pragma once
// The editors the window's buttons, menus and popups open. Each runs modally with the
// given parent, changes the project in place and marks it modified itself. A control whose
// editor is not set stays disabled. The master-data editors note in the report what they
// removed or rewrote; the window then decides whether its edit history still fits.

#include "core/editor_report.h"
#include "core/project.h"

#include <QString>

#include <functional>

class QWidget;

namespace tovrax {

struct MasterDataEditors {
    std::function<void(QWidget* parent, TovraxProject& project, EditorReport& report)> lines_stations;
    std::function<void(QWidget* parent, TovraxProject& project, EditorReport& report)> train_types;
    // The third argument: the id of the route (diagram) to start on, empty for none.
    std::function<void(QWidget* parent, TovraxProject& project, const QString& initial_route_id,
                       EditorReport& report)>
        routes;
    std::function<void(QWidget* parent, TovraxProject& project, const QString& initial_diagram_id,
                       EditorReport& report)>
        diagrams;
    // The vehicle operation editor of one diagram, opened on a group and an operation
    // (empty texts for none). The parent is the main window. It hands its own report to
    // the window when it closes, whoever opened it.
    std::function<void(QWidget* parent, TovraxProject& project, const QString& diagram_id, const QString& group_id,
                       const QString& operation_id)>
        operations;
    // The detail preview of one operation; the parent is the main window.
    std::function<void(QWidget* parent, TovraxProject& project, const QString& diagram_id,
                       const QString& operation_id)>
        operation_preview;
};

}  // namespace tovrax
