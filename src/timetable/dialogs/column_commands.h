#pragma once
// Commands of the timetable grid that change which trains exist: adding empty trains
// beside the selected columns, deleting the selected trains and splitting a train at a
// station. Each changes the records first, pushes one undo step and lays the grid out
// again; the model's dataChanged (two invalid indexes) then marks the project modified.

#include "common/prompts.h"

#include <QList>
#include <QModelIndex>
#include <QString>

class QWidget;

namespace tovrax {

class TimetableModel;
struct TimetableViewCommands;

// The window's message box (AppPrompts::message): questions and warnings go through it so
// that tests and benchmarks answer them.
using MessagePrompt = decltype(AppPrompts::message);

// side: "left" or "right".
void add_empty_trains(TimetableModel* model, const QList<int>& columns, const QString& side);
void add_empty_train(TimetableModel* model, int column, const QString& side);
void delete_trains(QWidget* view, TimetableModel* model, const QList<int>& columns, const MessagePrompt& message);
void delete_train(QWidget* view, TimetableModel* model, int column, const MessagePrompt& message);
void split_train_at_cell(QWidget* view, TimetableModel* model, const QModelIndex& cell, const MessagePrompt& message);

// Fills the grid's adding, duplicating, deleting and splitting commands. `prompts` must
// outlive the view; its message box is read at each call.
void install_column_commands(TimetableViewCommands& commands, const AppPrompts& prompts);

}  // namespace tovrax
