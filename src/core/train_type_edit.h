#pragma once
// What the train type editor does to the project beyond the one record it edits: new and
// copied types under fresh ids, and the deletion that takes the type off its trains.

#include "core/editor_report.h"
#include "core/project.h"

#include <QString>

namespace tovrax {

// A 12-character id that no train type has, drawn again while taken.
QString draw_train_type_id(const TovraxProject& project);
// The display name of a list row: the name, then a blank and the nickname when there is one.
QString train_type_display_name(const ObjectRef& train_type);
// Stores a new type (texts trimmed, a blank nickname as null), appends it to the order;
// returns its id.
QString add_train_type(TovraxProject& project, const QString& name, const QString& nickname,
                       const QString& short_name);
// Stores a copy of the type under a new id with "(コピー) " before its name, appends it to
// the order; returns the id, empty when the source has no record.
QString duplicate_train_type(TovraxProject& project, const QString& source_id);
// Removes the type and its place in the order, and nulls `train_type_id` on every master
// train of that type in every route and both directions. The report (when given) gets the
// type and those trains.
void delete_train_type(TovraxProject& project, const QString& train_type_id, EditorReport* report = nullptr);

}  // namespace tovrax
