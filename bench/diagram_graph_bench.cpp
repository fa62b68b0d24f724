// tovrax_bench diagram: the train graph and the station timetable on the route with the
// most trains of a project (both directions of its larger diagram), offscreen at
// 1600 x 1000 with the standard scales: switching onto the graph tab with nothing changed,
// drawing the graph with header and axis, panning it by 120 pixels, repainting it whole,
// opening the busiest station's board, and comparing the picture at every scale with what
// plain Qt items of the same lines and texts paint.

#include "bench.h"
#include "bench_util.h"

#include "core/project.h"
#include "core/record.h"
#include "diagram/plain_items.h"
#include "diagram/view.h"
#include "main_window.h"
#include "previews/station_timetable.h"

#include <QComboBox>
#include <QEvent>
#include <QListWidget>
#include <QScrollBar>
#include <QTabBar>
#include <QTextBrowser>
#include <QTextDocument>

#include <algorithm>
#include <vector>

#include <time.h>

namespace tovrax::bench {

namespace {

constexpr int kDrawRuns = 9;
constexpr int kPans = 40;
constexpr int kRepaintRuns = 5;
constexpr int kBoardRuns = 7;
constexpr int kSwitchRuns = 9;

// The process's CPU time (all threads), as a tab switch is felt on a loaded machine.
double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Counts the paints of a widget, to tell a pan that has been painted.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

qsizetype table_size(const TovraxProject& project, const QString& route, const QString& diagram) {
    const ObjectRef table = project.diagram_timetable(route, diagram);
    qsizetype n = 0;
    for (const char* d : {"inbound", "outbound"})
        if (const ObjectRef trains = object_or_null(table, direction_key(d)))
            n += trains->size();
    return n;
}

// Median time of `pans` pans of 120 pixels on a bar, each until the viewport was painted;
// the direction turns at the ends of the range.
double pan_median(QScrollBar* bar, QWidget* viewport, PaintCounter& counter) {
    std::vector<double> times;
    int step = 120;
    for (int i = 0; i < kPans; ++i) {
        if (bar->value() + step > bar->maximum() || bar->value() + step < bar->minimum())
            step = -step;
        const int before = counter.paints;
        Stopwatch watch;
        bar->setValue(bar->value() + step);
        while (counter.paints == before)
            QCoreApplication::processEvents();
        times.push_back(watch.seconds());
    }
    Q_UNUSED(viewport);
    return median_ms(times);
}

// The graph's viewport as the view paints it and as a plain view paints plain Qt items of
// the same lines and texts: how many pixels differ, and by how much at most in a channel.
struct PixelCheck {
    std::int64_t pixels = 0;
    int largest = 0;
};

PixelCheck compare_with_plain_items(DiagramView& view) {
    QGraphicsScene plain;
    if (!diagram_test::copy_as_plain_items(*view.scene(), plain))
        throw std::runtime_error("the graph holds an item of an unknown kind");
    QGraphicsView reference(&plain);
    reference.resize(view.size());
    reference.setAlignment(view.alignment());
    reference.setRenderHints(view.renderHints());
    reference.setOptimizationFlags(view.optimizationFlags());
    reference.setHorizontalScrollBarPolicy(view.horizontalScrollBarPolicy());
    reference.setVerticalScrollBarPolicy(view.verticalScrollBarPolicy());
    reference.horizontalScrollBar()->setValue(view.horizontalScrollBar()->value());
    reference.verticalScrollBar()->setValue(view.verticalScrollBar()->value());
    // Painted where the graph's viewport lies in its window, as the window paints it: a
    // thin or dashed line's steps depend on where it falls in the device.
    QWidget* viewport = view.viewport();
    const QPoint at = viewport->mapTo(viewport->window(), QPoint(0, 0));
    QImage window_image(viewport->window()->size(), QImage::Format_ARGB32_Premultiplied);
    window_image.fill(Qt::transparent);
    reference.viewport()->render(&window_image, at);
    const QImage expected = window_image.copy(QRect(at, viewport->size())).convertToFormat(QImage::Format_ARGB32);
    const QImage got = view.viewport()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    if (got.size() != expected.size())
        throw std::runtime_error("the graph and its plain copy differ in size");
    PixelCheck check;
    for (int y = 0; y < got.height(); ++y) {
        const QRgb* a = reinterpret_cast<const QRgb*>(got.constScanLine(y));
        const QRgb* b = reinterpret_cast<const QRgb*>(expected.constScanLine(y));
        for (int x = 0; x < got.width(); ++x) {
            if (a[x] == b[x])
                continue;
            ++check.pixels;
            for (int shift : {0, 8, 16, 24})
                check.largest = std::max(check.largest, std::abs(int((a[x] >> shift) & 0xff) - int((b[x] >> shift) & 0xff)));
        }
    }
    return check;
}

}  // namespace

int run_diagram(const Args& args) {
    if (args.size() != 1)
        throw UsageError("expected IN");
    BenchApplication app;

    const QString path = QString::fromStdString(args[0]);
    TovraxProject loaded = load_project(path);
    const QStringList routes = loaded.routes_order->to_string_list();
    const QStringList diagrams = loaded.diagrams_order->to_string_list();
    int best_route = -1;
    int best_diagram = -1;
    qsizetype best = -1;
    for (int r = 0; r < routes.size(); ++r)
        for (int d = 0; d < diagrams.size(); ++d)
            if (const qsizetype n = table_size(loaded, routes[r], diagrams[d]); n > best) {
                best = n;
                best_route = r;
                best_diagram = d;
            }
    if (best <= 0)
        throw std::runtime_error("the project has no timetable with trains");

    MainWindow window(std::move(loaded), path, quiet_prompts());
    window.resize(1600, 1000);
    window.show();
    window.route_list_widget->setCurrentRow(best_route);
    window.diagram_list_widget->setCurrentRow(best_diagram);
    window.main_tab_bar->setCurrentIndex(2);
    QCoreApplication::processEvents();
    window.repaint();
    print_figure("diagram_trains", static_cast<std::int64_t>(best));
    int path_items = 0;
    for (QGraphicsItem* item : window.diagram_view->scene()->items())
        path_items += dynamic_cast<DiagramTrainPathItem*>(item) ? 1 : 0;
    print_figure("diagram_items", static_cast<std::int64_t>(window.diagram_view->scene()->items().size()));
    print_figure("diagram_train_paths", static_cast<std::int64_t>(path_items));

    // Switching from the outbound grid onto the graph with nothing changed in between,
    // painted: CPU time of the whole process.
    std::vector<double> switches;
    for (int i = 0; i < kSwitchRuns; ++i) {
        window.main_tab_bar->setCurrentIndex(0);
        QCoreApplication::processEvents();
        window.repaint();
        const double start = cpu_seconds();
        window.main_tab_bar->setCurrentIndex(2);
        QCoreApplication::processEvents();
        window.repaint();
        switches.push_back(cpu_seconds() - start);
    }
    print_figure("diagram_tab_switch_cpu_median_ms", median_ms(switches));

    // Drawing: the scene, the header and the axis, without a paint.
    std::vector<double> draws;
    for (int i = 0; i < kDrawRuns; ++i) {
        window.diagram_view->forget_build();  // a refresh with nothing changed keeps the scene
        Stopwatch watch;
        window._update_diagram_view(false);
        draws.push_back(watch.seconds());
    }
    print_figure("diagram_update_median_ms", median_ms(draws));

    // A full repaint right after a rebuild (which also builds the scene's index).
    QWidget* viewport = window.diagram_view->viewport();
    std::vector<double> repaints;
    for (int i = 0; i < kRepaintRuns; ++i) {
        window.diagram_view->forget_build();
        window._update_diagram_view(false);
        Stopwatch watch;
        viewport->repaint();
        repaints.push_back(watch.seconds());
    }
    print_figure("diagram_full_repaint_median_ms", median_ms(repaints));
    std::vector<double> scale_repaints;
    for (int i = 0; i < kRepaintRuns; ++i) {
        window.diagram_height_combo->setCurrentIndex(i % 2 ? 1 : 2);
        Stopwatch watch;
        viewport->repaint();
        scale_repaints.push_back(watch.seconds());
    }
    window.diagram_height_combo->setCurrentIndex(1);
    print_figure("diagram_scale_repaint_median_ms", median_ms(scale_repaints));

    // Pans at the standard and the narrow width: across from 04:00 into the day, then down
    // from the top at 04:00.
    PaintCounter counter;
    viewport->installEventFilter(&counter);
    for (int width : {1, 0}) {
        window.diagram_width_combo->setCurrentIndex(width);
        window.diagram_view->verticalScrollBar()->setValue(0);
        QCoreApplication::processEvents();
        viewport->repaint();
        const char* across = width == 1 ? "diagram_pan_across_median_ms" : "diagram_narrow_pan_across_median_ms";
        const char* down = width == 1 ? "diagram_pan_down_median_ms" : "diagram_narrow_pan_down_median_ms";
        print_figure(across, pan_median(window.diagram_view->horizontalScrollBar(), viewport, counter));
        // Down at 04:00 again, where the morning's trains stand in view.
        window.diagram_view->horizontalScrollBar()->setValue(static_cast<int>(240 * window._get_diagram_scale_x()));
        QCoreApplication::processEvents();
        print_figure(down, pan_median(window.diagram_view->verticalScrollBar(), viewport, counter));
    }
    viewport->removeEventFilter(&counter);

    // The picture at every scale, at 04:00 in the middle of the route, against plain items.
    PixelCheck pixels;
    for (int width = 0; width < window.diagram_width_combo->count(); ++width) {
        for (int height = 0; height < window.diagram_height_combo->count(); ++height) {
            window.diagram_width_combo->setCurrentIndex(width);
            window.diagram_height_combo->setCurrentIndex(height);
            QCoreApplication::processEvents();
            window.diagram_view->horizontalScrollBar()->setValue(static_cast<int>(240 * window._get_diagram_scale_x()));
            QScrollBar* down = window.diagram_view->verticalScrollBar();
            down->setValue((down->minimum() + down->maximum()) / 2);
            const PixelCheck check = compare_with_plain_items(*window.diagram_view);
            pixels.pixels += check.pixels;
            pixels.largest = std::max(pixels.largest, check.largest);
        }
    }
    window.diagram_width_combo->setCurrentIndex(1);
    window.diagram_height_combo->setCurrentIndex(1);
    print_figure("diagram_pixels_unlike_plain_items", pixels.pixels);
    print_figure("diagram_largest_pixel_difference", static_cast<std::int64_t>(pixels.largest));

    // The busiest station's board on the shown route and diagram.
    TovraxProject& project = window.project;
    const QString route_id = routes[best_route];
    const QString diagram_id = diagrams[best_diagram];
    QString busiest;
    QString busiest_direction;
    std::size_t most = 0;
    QSet<QString> stations;
    for (const Value& element : items(project.route(route_id), QStringLiteral("line_segments"))) {
        const ObjectRef line = object_or_null(project.lines, text(element.as_object(), QStringLiteral("line_id")));
        for (const Value& entry : items(line, QStringLiteral("station_list")))
            stations.insert(text(entry.as_object(), QStringLiteral("station_id")));
    }
    for (const QString& station : stations) {
        for (const char* direction : {"outbound", "inbound"}) {
            StationBoardQuery query;
            query.station_id = station;
            query.diagram_id = diagram_id;
            query.target_id = route_id;
            query.direction = direction;
            const std::size_t n = collect_station_departures(project, query).size();
            if (n > most) {
                most = n;
                busiest = station;
                busiest_direction = direction;
            }
        }
    }
    print_figure("board_departures", static_cast<std::int64_t>(most));
    std::vector<double> boards;
    std::vector<double> collects;
    std::vector<double> fills;
    std::vector<double> layouts;
    for (int i = 0; i < kBoardRuns; ++i) {
        Stopwatch watch;
        StationTimetablePreviewDialog board(&window, project, busiest, diagram_id, route_id, busiest_direction);
        board.show();
        board.repaint();
        boards.push_back(watch.seconds());

        // The parts on their own: the departures, the document, and one layout of it at
        // the browser's width.
        StationBoardQuery query;
        query.station_id = busiest;
        query.diagram_id = diagram_id;
        query.target_id = route_id;
        query.direction = busiest_direction;
        Stopwatch collect;
        const auto departures = collect_station_departures(project, query);
        collects.push_back(collect.seconds());
        QTextDocument document;
        document.setDefaultFont(board.text_browser->document()->defaultFont());
        Stopwatch fill;
        fill_station_timetable(document, departures, QStringLiteral("#cccccc"));
        fills.push_back(fill.seconds());
        Stopwatch layout;
        document.setTextWidth(board.text_browser->viewport()->width());
        document.size();
        layouts.push_back(layout.seconds());
    }
    print_figure("board_open_median_ms", median_ms(boards));
    print_figure("board_collect_median_ms", median_ms(collects));
    print_figure("board_fill_median_ms", median_ms(fills));
    print_figure("board_layout_median_ms", median_ms(layouts));
    return 0;
}

}  // namespace tovrax::bench
