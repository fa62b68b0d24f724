// tovrax_bench operation-editor: the vehicle operation editor offscreen on the weekday
// diagram (the first of diagrams_order) of a project: deleting its largest operation group
// with all its operations, and deleting single operations of that group, each through the
// editor's buttons with the question answered; also the look-up rebuild on its own.

#include "bench.h"

#include "common/editors.h"
#include "common/prompts.h"
#include "common/window_access.h"
#include "core/project.h"
#include "core/record.h"
#include "dialogs/operation.h"

#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <vector>

namespace tovrax::bench {

namespace {

// Three costs are measured on one project: the look-up rebuild, deletions of single operations and
// deletions of a whole group. The target group is chosen once and kept as ids, so it can be found
// again after the project is reloaded from the same path. Single deletions share one editor and
// shrink the group step by step, while each group deletion starts from a fresh load. A parent
// window that answers questions by itself lets the button clicks run unattended, and the timings
// are reduced to medians.
constexpr int kGroupRuns = 5;
constexpr int kOperationRuns = 11;
constexpr int kLookupRuns = 5;

// The vector is taken by value because sorting reorders it. An odd count gives the middle value
// and an even count the mean of the two middle ones: 4, 1, 2 and 3 ms sort to 1, 2, 3, 4 and give
// 2.5. Input is in seconds, the result in milliseconds, and no samples give 0.
double median_ms(std::vector<double> seconds) {
    if (seconds.empty())
        return 0.0;
    std::sort(seconds.begin(), seconds.end());
    const std::size_t n = seconds.size();
    return (n % 2 ? seconds[n / 2] : (seconds[n / 2 - 1] + seconds[n / 2]) / 2.0) * 1000.0;
}

// The editor's parent: answers every question Ok.
class BenchWindow : public QWidget, public WindowAccess {
public:
    BenchWindow() {
        // The arguments are ignored, so the answer is Ok whatever buttons a question offers, and
        // no dialog has to be closed by a user.
        prompts.message = [](QWidget*, QMessageBox::Icon, const QString&, const QString&, QMessageBox::StandardButtons,
                             QMessageBox::StandardButton) { return QMessageBox::Ok; };
    }
    void set_modified(bool) override {}
    void _update_op_group_combo() override {}
    // There is no grid behind this window, so no grid work can enter the figures.
    TimetableModel* timetable_model() override { return nullptr; }
    MasterDataEditors& editors() override { return hooks; }
    const AppPrompts& app_prompts() override { return prompts; }
    bool is_timetable_on_screen() override { return false; }
    QString current_route_text() override { return {}; }
    QString current_diagram_text() override { return {}; }

    // Both members are handed out by reference, so the window has to outlive the editors that are
    // given it.
    MasterDataEditors hooks;
    AppPrompts prompts;
};

// Ids are held rather than record references, because a reload replaces the records these would
// point to.
struct Target {
    QString diagram_id;
    QString group_id;
    int group_row = 0;
    qsizetype operations = 0;
};

// The comparison is strict and starts from zero, so the first of equally large groups wins and an
// empty group is never chosen. Sizes 0, 4, 7, 7 give row 2 with 7 operations. The row advances for
// empty groups too, which keeps it a position in the full order.
Target largest_group(const TovraxProject& project) {
    Target t;
    if (project.diagrams_order->empty())
        throw std::runtime_error("the project has no diagram");
    t.diagram_id = project.diagrams_order->front().as_string();
    ObjectRef diagram = project.diagram(t.diagram_id);
    ObjectRef groups = object_or_null(diagram, "operation_groups");
    int row = 0;
    for (const Value& v : items(diagram, "operation_groups_order")) {
        const qsizetype n = static_cast<qsizetype>(items(object_or_null(groups, v.as_string()), "operations").size());
        if (n > t.operations) {
            t.operations = n;
            t.group_id = v.as_string();
            t.group_row = row;
        }
        ++row;
    }
    if (t.group_id.isEmpty())
        throw std::runtime_error("the first diagram has no operations in a group");
    return t;
}

// Links of the diagram's trains to operations of the group.
std::int64_t group_links(const TovraxProject& project, const Target& t) {
    const QStringList ids = items(object_or_null(object_or_null(project.diagram(t.diagram_id), "operation_groups"),
                                                 t.group_id),
                                  "operations")
                                .to_string_list();
    // Membership is tested for each link of each train, so the ids go into a hash set instead of
    // being searched as a list.
    const QSet<QString> set(ids.begin(), ids.end());
    std::int64_t n = 0;
    // All routes are walked, since the diagram has a separate timetable on each. A train linked to
    // two operations of the group counts twice.
    for (const Value& rid : *project.routes_order) {
        const ObjectRef table = project.diagram_timetable(rid.as_string(), t.diagram_id);
        for (const char* key : {"inbound_trains", "outbound_trains"}) {
            for (const auto& [id, value] : members(table, QString::fromLatin1(key))) {
                const ObjectRef train = value.as_object();
                for (const Value& link : items(train, "operations"))
                    n += set.contains(operation_id_of(link)) ? 1 : 0;
            }
        }
    }
    return n;
}

}  // namespace

int run_operation_editor(const Args& args) {
    if (args.size() != 1)
        throw UsageError("expected IN");
    // Qt picks its platform when the application object is constructed, so this must come first. A
    // platform already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication keeps referring to argc and argv for as long as it lives, hence the static
    // storage.
    static int argc = 1;
    static char name[] = "tovrax_bench";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    // User settings are redirected to a temporary directory before an editor exists, and the
    // directory is removed when the function returns.
    QTemporaryDir settings_dir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_dir.path());
    const QString path = QString::fromStdString(args[0]);

    TovraxProject project = load_project(path);
    const Target target = largest_group(project);
    print_figure("op_group_operations", static_cast<std::int64_t>(target.operations));
    print_figure("op_group_links", group_links(project, target));

    std::vector<double> lookup;
    for (int i = 0; i < kLookupRuns; ++i) {
        Stopwatch watch;
        project._build_operation_train_lookup();
        lookup.push_back(watch.seconds());
    }
    print_figure("op_lookup_build_median_ms", median_ms(lookup));

    BenchWindow window;
    // Single operations: the selected one of the group, again and again.
    {
        // The enclosing block destroys this editor before the project object it works on is
        // assigned anew below.
        VehicleOperationEditorDialog editor(&window, project, target.diagram_id, target.group_id);
        std::vector<double> runs;
        // A group with fewer operations than kOperationRuns empties the list early, and the median
        // is then taken over fewer samples.
        for (int i = 0; i < kOperationRuns && editor.op_list->count() > 0; ++i) {
            // The middle row is valid for any non-empty list: 7 entries give row 3, a single one
            // row 0. Selecting comes before the stopwatch, so only the click is timed.
            editor.op_list->setCurrentRow(editor.op_list->count() / 2);
            Stopwatch watch;
            editor.delete_op_button->click();
            runs.push_back(watch.seconds());
        }
        print_figure("op_delete_operation_median_ms", median_ms(runs));
    }

    // The whole group, on the project as loaded each time.
    std::vector<double> runs;
    for (int i = 0; i < kGroupRuns; ++i) {
        // The previous run deleted the group, so it has to be loaded again; loading and opening
        // the editor stay outside the timing.
        project = load_project(path);
        VehicleOperationEditorDialog editor(&window, project, target.diagram_id, target.group_id);
        Stopwatch watch;
        editor.delete_group_button->click();
        runs.push_back(watch.seconds());
        // A click that deleted nothing would yield a misleadingly short time, so the result is
        // checked in the project, after the time is taken.
        if (object_or_null(object_or_null(project.diagram(target.diagram_id), "operation_groups"), target.group_id))
            throw std::runtime_error("the group was not deleted");
    }
    print_figure("op_delete_group_median_ms", median_ms(runs));
    return 0;
}

}  // namespace tovrax::bench
