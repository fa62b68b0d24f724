// tovrax_bench columns: the grid's column commands on the largest table of a project, in
// the main window offscreen: adding twenty columns, deleting a hundred trains and every
// train, splitting a train, duplicating one train 100 times and the largest repetition
// allowed. Every run is undone through the Edit menu before the next; the undo of the two
// largest is measured too.

#include "bench.h"
#include "bench_util.h"

#include "core/keys.h"
#include "core/project.h"
#include "core/record.h"
#include "main_window.h"
#include "timetable/dialogs/duplication.h"
#include "timetable/model.h"
#include "timetable/view.h"

#include <QAction>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

namespace tovrax::bench {

namespace {

constexpr int kRuns = 9;
constexpr int kLargeRuns = 3;

struct Figures {
    std::vector<double> own;    // until the grid's layout starts
    std::vector<double> total;  // until the grid is repainted
    std::vector<double> undo;   // the Edit menu's undo of it, with the rebuild
};

}  // namespace

int run_columns(const Args& args) {
    if (args.size() != 1)
        throw UsageError("expected IN");
    BenchApplication app;
    const std::unique_ptr<MainWindow> shown = show_largest_table(QString::fromStdString(args[0]), yes_prompts());
    MainWindow& window = *shown;
    TimetableModel* model = window.timetable_model();
    TimetableView* view = window.timetable_view;
    const TimetableViewCommands& commands = view->commands;

    // The command's own work ends where the grid's layout begins.
    std::optional<Stopwatch> watch;
    double own = 0.0;
    QObject::connect(model, &QAbstractItemModel::modelAboutToBeReset, [&] {
        if (watch && own == 0.0)
            own = watch->seconds();
    });
    auto measure = [&](Figures& f, const std::function<void()>& command) {
        own = 0.0;
        watch.emplace();
        command();
        QCoreApplication::processEvents();
        view->viewport()->repaint();
        f.total.push_back(watch->seconds());
        f.own.push_back(own);
        watch.reset();
        const Stopwatch undo;
        window.undo_action->trigger();
        QCoreApplication::processEvents();
        f.undo.push_back(undo.seconds());
    };

    // The real trains of the shown table, in column order.
    auto real_columns = [&] {
        QList<int> columns;
        const ObjectRef trains = model->shown_diagram_trains();
        for (int c = 0; c < static_cast<int>(model->train_ids->size()); ++c)
            if (boolean(object_or_null(trains, (*model->train_ids)[static_cast<std::size_t>(c)].as_string()),
                        keys::to_be_saved, true))
                columns.append(c);
        return columns;
    };
    const QList<int> trains = real_columns();
    if (trains.size() < 100)
        throw std::runtime_error("the largest table has fewer than 100 trains");
    print_figure("columns_table_trains", static_cast<std::int64_t>(trains.size()));

    Figures add, remove, remove_all, split, repeat100, repeat_max;
    const QList<int> twenty = trains.mid(0, 20);
    QList<int> hundred;
    for (int i = 0; i < 100; ++i)
        hundred.append(trains[static_cast<qsizetype>(i) * trains.size() / 100]);

    // A train to split: its middle timed station row.
    int split_column = -1, split_row = -1;
    for (int c : trains) {
        const ObjectRef master =
            model->shown_master_trains()->get((*model->train_ids)[static_cast<std::size_t>(c)].as_string()).as_object();
        std::vector<int> timed_rows;
        for (int r = 0; r < model->station_row_count(); ++r) {
            const StationRow& row = model->station_rows[static_cast<std::size_t>(r)];
            const ObjectRef stop = TimetableModel::stop_at(master, row.stop_idx);
            const Value time = stop ? stop->get(row.is_arrival() ? keys::arrival_time : keys::departure_time) : Value();
            if (time.is_string() && !time.as_string().isEmpty())
                timed_rows.push_back(TimetableModel::HEADER_ROW_COUNT + r);
        }
        if (timed_rows.size() >= 5) {
            split_column = c;
            split_row = timed_rows[timed_rows.size() / 2];
            break;
        }
    }
    // A train with a time for the repetitions.
    int repeat_column = -1;
    std::int64_t earliest = 0;
    for (int c : trains) {
        const auto e = _earliest_time_seconds(model->shown_master_trains()
                                                  ->get((*model->train_ids)[static_cast<std::size_t>(c)].as_string())
                                                  .as_object());
        if (e) {
            repeat_column = c;
            earliest = *e;
            break;
        }
    }
    if (split_column < 0 || repeat_column < 0)
        throw std::runtime_error("no train to split or to repeat");

    for (int i = 0; i < kRuns; ++i) {
        measure(add, [&] { commands.add_empty_trains(view, model, twenty, QStringLiteral("right")); });
        measure(remove, [&] { commands.delete_trains(view, model, hundred); });
        measure(split, [&] { commands.split_train_at_cell(view, model, model->index(split_row, split_column)); });
        measure(repeat100, [&] { duplicate_trains(model, {repeat_column}, 1, false, 1, 0, earliest + 100 * 60); });
    }
    for (int i = 0; i < kLargeRuns; ++i) {
        measure(remove_all, [&] { commands.delete_trains(view, model, real_columns()); });
        measure(repeat_max, [&] {
            if (duplicate_trains(model, {repeat_column}, 1, false, 1, 0, earliest + MAX_REPEATED_CLONES * 60))
                throw std::runtime_error("the largest repetition was refused");
        });
    }
    print_figure("columns_add20_own_ms", median_ms(add.own));
    print_figure("columns_add20_median_ms", median_ms(add.total));
    print_figure("columns_delete100_own_ms", median_ms(remove.own));
    print_figure("columns_delete100_median_ms", median_ms(remove.total));
    print_figure("columns_split_own_ms", median_ms(split.own));
    print_figure("columns_split_median_ms", median_ms(split.total));
    print_figure("columns_delete_all_median_ms", median_ms(remove_all.total));
    print_figure("columns_repeat100_median_ms", median_ms(repeat100.total));
    print_figure("columns_repeat5000_median_ms", median_ms(repeat_max.total));
    print_figure("columns_delete_all_undo_median_ms", median_ms(remove_all.undo));
    print_figure("columns_repeat5000_undo_median_ms", median_ms(repeat_max.undo));
    return 0;
}

}  // namespace tovrax::bench
