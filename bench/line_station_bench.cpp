// tovrax_bench line-station: the line and station editor offscreen on a large project:
// opening it, the standard running-time calculation of one line, and deleting a track,
// removing an entry and deleting a line through the editor's own buttons.

#include "bench.h"
#include "bench_util.h"

#include "core/keys.h"
#include "core/project.h"
#include "dialogs/line_station.h"
#include "dialogs/line_station_logic.h"

#include <QListWidget>
#include <QPushButton>

#include <algorithm>
#include <vector>

namespace tovrax::bench {

namespace {

constexpr int kOpenRuns = 7;
constexpr int kCalcRuns = 5;

std::size_t count_stops(const TovraxProject& p) {
    std::size_t n = 0;
    for (const auto& [id, route] : *p.routes)
        for (const QString* key : {&keys::inbound_trains, &keys::outbound_trains})
            for (const auto& [tid, train] : members(route.as_object(), *key))
                n += items(train.as_object(), keys::stops).size();
    return n;
}

}  // namespace

int run_line_station(const Args& args) {
    if (args.size() != 1)
        throw UsageError("expected IN");
    BenchApplication app;

    TovraxProject project = load_project(QString::fromStdString(args[0]));
    if (project.lines_order->empty())
        throw std::runtime_error("the project has no line");
    const QString line_id = project.lines_order->front().as_string();
    const ObjectRef line = project.lines->get(line_id).as_object();
    print_figure("ls_line_entries", static_cast<std::int64_t>(items(line, keys::station_list).size()));
    print_figure("ls_stops", static_cast<std::int64_t>(count_stops(project)));

    QuietWindow window;

    std::vector<double> open;
    for (int i = 0; i < kOpenRuns; ++i) {
        Stopwatch watch;
        LineStationEditorDialog dialog(&window, project);
        dialog.show();
        settle_and_paint(dialog);
        open.push_back(watch.seconds());
    }
    print_figure("ls_open_median_ms", median_ms(open));

    std::vector<double> calc;
    for (int i = 0; i < kCalcRuns; ++i) {
        Stopwatch watch;
        const line_station::RunningTimeResult r = line_station::calculate_running_times(project, line_id);
        calc.push_back(watch.seconds());
        if (r.error != line_station::RunningTimeError::None)
            throw std::runtime_error("the running-time calculation found no times");
    }
    print_figure("ls_calc_median_ms", median_ms(calc));

    // The destructive steps, each once, through the editor's buttons: the first entry's
    // station (the hub every line lists) loses a track, the line loses its second entry,
    // then the line goes.
    LineStationEditorDialog dialog(&window, project);
    dialog.show();
    settle_and_paint(dialog);

    dialog.station_list_widget->setCurrentRow(0);
    dialog.track_list_widget->setCurrentRow(0);
    {
        Stopwatch watch;
        dialog.delete_track_button->click();
        print_figure("ls_delete_track_ms", watch.seconds() * 1000.0);
    }
    dialog.station_list_widget->setCurrentRow(1);
    {
        const qsizetype before = dialog.station_list_widget->count();
        Stopwatch watch;
        dialog.delete_station_button->click();
        print_figure("ls_remove_entry_ms", watch.seconds() * 1000.0);
        if (dialog.station_list_widget->count() != before - 1)
            throw std::runtime_error("the entry was not removed");
    }
    {
        Stopwatch watch;
        dialog.delete_line_button->click();
        print_figure("ls_delete_line_ms", watch.seconds() * 1000.0);
        if (project.lines->contains(line_id))
            throw std::runtime_error("the line was not deleted");
    }
    return 0;
}

}  // namespace tovrax::bench
