#pragma once
// Pieces the offscreen measurements share: the application they run in, the stand-in
// window and prompts, the table they look at and the median they report.

#include "common/editors.h"
#include "common/prompts.h"
#include "common/window_access.h"

#include <QApplication>
#include <QString>
#include <QTemporaryDir>
#include <QWidget>

#include <memory>
#include <vector>

namespace tovrax {
class MainWindow;
class TovraxProject;
}  // namespace tovrax

namespace tovrax::bench {

// Median of a set of durations in seconds, in ms (0 for none).
double median_ms(std::vector<double> seconds);

// The application of a widget measurement: offscreen unless QT_QPA_PLATFORM says
// otherwise, with the user's settings store kept out of it.
class BenchApplication {
public:
    BenchApplication();

private:
    struct OffscreenByDefault {
        OffscreenByDefault();
    };
    OffscreenByDefault platform_;
    QApplication app_;
    QTemporaryDir settings_dir_;
};

// Prompts with nothing to ask and nothing to start: every message box gives its default.
AppPrompts quiet_prompts();
// The same, but every question is answered with Yes (or Ok where there is no Yes).
AppPrompts yes_prompts();

// The parent of a dialog measured on its own: counts nothing, answers with yes_prompts().
class QuietWindow : public QWidget, public WindowAccess {
public:
    void set_modified(bool) override {}
    void _update_op_group_combo() override {}
    TimetableModel* timetable_model() override { return nullptr; }
    MasterDataEditors& editors() override { return hooks; }
    const AppPrompts& app_prompts() override { return prompts; }
    bool is_timetable_on_screen() override { return false; }
    QString current_route_text() override { return {}; }
    QString current_diagram_text() override { return {}; }

    MasterDataEditors hooks;
    AppPrompts prompts = yes_prompts();
};

// The table with the most trains, over every route, diagram and direction (the first of
// equals); trains is 0 or less when no table has a train.
struct LargestTable {
    int route_row = -1;
    int diagram_row = -1;
    bool inbound = false;
    QString route_id;
    QString diagram_id;
    QString direction;
    qsizetype trains = -1;
};
LargestTable largest_table(const TovraxProject& project);

// Lays out and paints what is pending, as the next frame would.
void settle_and_paint(QWidget& widget);

// The main window at 1600 x 1000 showing the largest table of the project at path, laid
// out and painted; throws when no table has a train.
std::unique_ptr<MainWindow> show_largest_table(const QString& path, const AppPrompts& prompts,
                                               LargestTable* shown = nullptr);

}  // namespace tovrax::bench
