#pragma once
// What the diagram editor does to the project beyond the diagram record itself: every route
// gets a table for a new diagram, a copy takes the source's trains (placeholders left out)
// and operations, and a deletion takes the diagram off its routes and master trains.

#include "core/editor_report.h"
#include "core/project.h"

#include <QString>

namespace tovrax {

// The messages of the id check of the add and copy forms, empty when the id may be used.
QString check_new_diagram_id(const TovraxProject& project, const QString& stripped_id);

// A new empty diagram under the id, appended to the order, with an empty table in every
// route.
void add_diagram(TovraxProject& project, const QString& id, const QString& name, const QString& initial);
// A deep copy of the source under the new id (trains, operations, groups), appended to the
// order; the master trains the source holds list the copy too; the operation look-up is
// rebuilt. Nothing happens without a source record.
void duplicate_diagram(TovraxProject& project, const QString& source_id, const QString& id, const QString& name,
                       const QString& initial);
// Removes the diagram, its tables, and its id from every master train's _diagram_ids;
// rebuilds the operation look-up. The calendar keeps naming it. The report (when given)
// gets the diagram and the master trains that listed it.
void delete_diagram(TovraxProject& project, const QString& id, EditorReport* report = nullptr);

// A new empty diagram timetable.
ObjectRef make_diagram_timetable();

}  // namespace tovrax
