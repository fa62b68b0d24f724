// tovrax_bench gui: the main window on the largest table of a project, offscreen at
// 1600 x 1000: switching tab and route, repainting the grid, typing a time with Enter.

#include "bench.h"
#include "bench_util.h"

#include "core/project.h"
#include "main_window.h"
#include "timetable/model.h"
#include "timetable/view.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QTabBar>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

namespace tovrax::bench {

namespace {

// Measures how long the main window takes to react on a project's largest table, one figure per
// kind of action. The window is opened once, and every step then works on that same window, so
// each step starts from the tab, route and cell that the one before left. The switch loops leave
// the table and return to it, which keeps it on display for the repaint and typing steps. Samples
// are collected in seconds and printed as medians in milliseconds, and a step that cannot go on
// throws.
constexpr int kSwitchRuns = 15;
constexpr int kRepaintRuns = 30;
constexpr int kTypedCells = 20;

// sendEvent delivers synchronously, so the events can live on the stack and the widget has handled
// both when this returns. The text matters for digits, because a line edit inserts the event's
// text and not its key code.
void send_key(QWidget* target, int key, const QString& text = {}) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(target, &release);
}

}  // namespace

int run_gui(const Args& args) {
    if (args.size() != 1)
        throw UsageError("expected IN");
    // Declared before the window so that it is destroyed after it.
    BenchApplication app;
    LargestTable table;
    const std::unique_ptr<MainWindow> shown =
        show_largest_table(QString::fromStdString(args[0]), quiet_prompts(), &table);
    MainWindow& window = *shown;
    TimetableModel* model = window.timetable_model();
    TimetableView* view = window.timetable_view;

    const int tab = table.inbound ? 1 : 0;
    print_figure("gui_table_trains", static_cast<std::int64_t>(table.trains));
    print_figure("gui_table_columns", static_cast<std::int64_t>(model->columnCount()));
    print_figure("gui_table_rows", static_cast<std::int64_t>(model->rowCount()));

    // Tab switch: from the other direction's tab onto the table's own.
    std::vector<double> tab_switch;
    for (int i = 0; i < kSwitchRuns; ++i) {
        // Leaving the tab and letting it settle stays outside the stopwatch, so only the way back
        // onto the large table is timed.
        window.main_tab_bar->setCurrentIndex(1 - tab);
        settle_and_paint(window);
        Stopwatch watch;
        window.main_tab_bar->setCurrentIndex(tab);
        settle_and_paint(window);
        tab_switch.push_back(watch.seconds());
    }
    print_figure("gui_tab_switch_median_ms", median_ms(tab_switch));

    // Route switch: from another route onto the table's route (when there is one).
    if (window.route_list_widget->count() > 1) {
        // Any row but the table's own will do: row 0 takes row 1, which the count check
        // guarantees, and every other row takes row 0.
        const int other = table.route_row == 0 ? 1 : 0;
        std::vector<double> route_switch;
        for (int i = 0; i < kSwitchRuns; ++i) {
            window.route_list_widget->setCurrentRow(other);
            settle_and_paint(window);
            Stopwatch watch;
            window.route_list_widget->setCurrentRow(table.route_row);
            settle_and_paint(window);
            route_switch.push_back(watch.seconds());
        }
        print_figure("gui_route_switch_median_ms", median_ms(route_switch));
    }

    std::vector<double> repaint;
    for (int i = 0; i < kRepaintRuns; ++i) {
        Stopwatch watch;
        // repaint() paints before it returns, whereas update() would only queue the work and leave
        // the stopwatch nothing to measure.
        view->viewport()->repaint();
        repaint.push_back(watch.seconds());
    }
    print_figure("gui_grid_repaint_median_ms", median_ms(repaint));

    // Typing down the first column's station rows: each time, then Enter, until the
    // editor of the row below is open.
    const int first_station = TimetableModel::HEADER_ROW_COUNT;
    const int last_station = first_station + model->station_row_count() - 1;
    // Each Enter needs a station row below to move to, so the last row is never typed in. With 12
    // station rows this gives 11 cells; with 21 or more it gives 20.
    const int cells = std::min(kTypedCells, last_station - first_station);
    if (cells <= 0)
        throw std::runtime_error("the table has too few station rows");
    view->setCurrentIndex(model->index(first_station, 0));
    view->edit(view->currentIndex());
    std::vector<double> typing;
    for (int i = 0; i < cells; ++i) {
        const QModelIndex cell = view->currentIndex();
        auto* editor = qobject_cast<QLineEdit*>(view->indexWidget(cell));
        if (!editor)
            throw std::runtime_error("no editor open in the typed cell");
        editor->clear();
        // Minutes are padded to two digits, so the cells get 500, 501 and so on up to 519 for the
        // twentieth.
        const QString time = QStringLiteral("%1%2").arg(5 + i / 60).arg(i % 60, 2, 10, QLatin1Char('0'));
        Stopwatch watch;
        for (const QChar c : time)
            send_key(editor, Qt::Key_0 + (c.unicode() - '0'), QString(c));
        send_key(editor, Qt::Key_Return);
        // The opening of the next editor may depend on queued events, so the loop pumps them until
        // the current cell is one row down in the same column with a widget in it. The deadline
        // turns an endless wait into an error.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            QCoreApplication::processEvents();
            const QModelIndex now = view->currentIndex();
            if (now.row() == cell.row() + 1 && now.column() == cell.column() && view->indexWidget(now))
                break;
            if (std::chrono::steady_clock::now() > give_up)
                throw std::runtime_error("the next cell's editor did not open");
        }
        typing.push_back(watch.seconds());
    }
    print_figure("gui_type_enter_median_ms", median_ms(typing));
    // max_element needs at least one sample to dereference, which the check on cells ensures.
    print_figure("gui_type_enter_max_ms", *std::max_element(typing.begin(), typing.end()) * 1000.0);
    return 0;
}

}  // namespace tovrax::bench
