#pragma once
// A stand-in for the main window, for dialogs and pages tested alone: it counts what they
// ask of the window and answers message boxes from a script.

#include "common/editors.h"
#include "common/prompts.h"
#include "common/window_access.h"
#include "core/editor_report.h"

#include <QWidget>

namespace tovrax::test {

class SpyWindow : public QWidget, public WindowAccess {
public:
    explicit SpyWindow(QWidget* parent = nullptr) : QWidget(parent) {
        prompts.message = [this](QWidget*, QMessageBox::Icon, const QString& title, const QString& text,
                                 QMessageBox::StandardButtons, QMessageBox::StandardButton default_button) {
            asked << title + QStringLiteral(": ") + text;
            if (answers.isEmpty())
                return default_button;
            return answers.takeFirst();
        };
    }

    void set_modified(bool modified) override {
        if (modified)
            ++modified_count;
    }
    void _update_op_group_combo() override { ++op_group_updates; }
    TimetableModel* timetable_model() override { return model; }
    MasterDataEditors& editors() override { return editor_hooks; }
    const AppPrompts& app_prompts() override { return prompts; }
    bool is_timetable_on_screen() override { return on_screen; }
    QString current_route_text() override { return route_text; }
    QString current_diagram_text() override { return diagram_text; }
    void clear_history_if_named(const EditorReport& report) override {
        ++history_checks;
        last_report = report;
    }

    int modified_count = 0;
    int op_group_updates = 0;
    // Editor reports handed over, and the last one.
    int history_checks = 0;
    EditorReport last_report;
    TimetableModel* model = nullptr;
    MasterDataEditors editor_hooks;
    AppPrompts prompts;
    // Message boxes: what was asked ("title: text"), and the buttons to answer in turn
    // (the default button once they run out).
    QStringList asked;
    QList<QMessageBox::StandardButton> answers;
    bool on_screen = true;
    QString route_text;
    QString diagram_text;
};

}  // namespace tovrax::test
