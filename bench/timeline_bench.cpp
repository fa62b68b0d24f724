// tovrax_bench timeline: the vehicle-operation page offscreen at 1600 x 1000 on the diagram
// with the most operations: the tab switch onto its largest group, a rebuild of a group of
// all its operations, a drag step, a one-bar move and its undo.

#include "bench.h"

#include "core/history_manager.h"
#include "core/keys.h"
#include "core/project.h"
#include "core/record.h"
#include "main_window.h"
#include "timeline/scene.h"
#include "timeline/view.h"

#include <QApplication>
#include <QComboBox>
#include <QGraphicsSceneMouseEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <QSettings>
#include <QTabBar>
#include <QTemporaryDir>

#include <algorithm>
#include <vector>

namespace tovrax::bench {

namespace {

constexpr int kRuns = 11;

double median_ms(std::vector<double> seconds) {
    if (seconds.empty())
        return 0.0;
    std::sort(seconds.begin(), seconds.end());
    const std::size_t n = seconds.size();
    const double mid = n % 2 ? seconds[n / 2] : (seconds[n / 2 - 1] + seconds[n / 2]) / 2.0;
    return mid * 1000.0;
}

// Questions answered Yes: a move that overlaps swaps, as a user who wants it would.
AppPrompts yes_prompts() {
    AppPrompts p;
    p.message = [](QWidget*, QMessageBox::Icon, const QString&, const QString&, QMessageBox::StandardButtons buttons,
                   QMessageBox::StandardButton def) { return buttons & QMessageBox::Yes ? QMessageBox::Yes : def; };
    p.open_file = [](QWidget*, const QString&, const QString&) { return QString(); };
    p.save_file = [](QWidget*, const QString&, const QString&, QString*) { return QString(); };
    p.start_instance = [](const QStringList&) { return false; };
    return p;
}

void settle_and_paint(MainWindow& window) {
    QCoreApplication::processEvents();
    window.repaint();
}

void send_mouse(QWidget* target, QEvent::Type type, const QPoint& pos, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent e(type, QPointF(pos), QPointF(target->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &e);
}

}  // namespace

int run_timeline(const Args& args) {
    if (args.size() != 1)
        throw UsageError("expected IN");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "tovrax_bench";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QTemporaryDir settings_dir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_dir.path());

    const QString path = QString::fromStdString(args[0]);
    TovraxProject loaded = load_project(path);

    // The diagram with the most operations, and its largest group.
    int diagram_row = -1;
    qsizetype most = -1;
    const QStringList diagrams = loaded.diagrams_order->to_string_list();
    for (int d = 0; d < diagrams.size(); ++d) {
        const qsizetype n = members(loaded.diagram(diagrams[d]), keys::operations).size();
        if (n > most) {
            most = n;
            diagram_row = d;
        }
    }
    if (most <= 0)
        throw std::runtime_error("the project has no vehicle operations");
    const QString diagram_id = diagrams[diagram_row];
    const ObjectRef diagram = loaded.diagram(diagram_id);
    QString largest_group;
    qsizetype largest = -1;
    qsizetype stablings = 0;
    for (const QString& gid : tovrax::items(diagram, keys::operation_groups_order).to_string_list()) {
        const qsizetype n =
            tovrax::items(object_or_null(object_or_null(diagram, keys::operation_groups), gid), keys::operations).size();
        if (n > largest) {
            largest = n;
            largest_group = gid;
        }
    }
    for (const auto& [op_id, op] : members(diagram, keys::operations)) {
        (void)op_id;
        stablings += tovrax::items(op.as_object(), keys::temporary_stabling_events).size();
    }
    // A group of every operation of the diagram, beside the others (not in the order).
    const QString all_group = QStringLiteral("__all_operations__");
    auto all_ops = make_array();
    for (const auto& [op_id, op] : members(diagram, keys::operations)) {
        (void)op;
        all_ops->push_back(op_id);
    }
    ensure_object(diagram, keys::operation_groups)
        ->set(all_group, make_object({{keys::operation_group_id, all_group}, {keys::operations, all_ops}}));

    MainWindow window(std::move(loaded), path, yes_prompts());
    window.resize(1600, 1000);
    window.show();
    window.diagram_list_widget->setCurrentRow(diagram_row);
    settle_and_paint(window);
    window.main_tab_bar->setCurrentIndex(3);
    window.op_group_combo->setCurrentIndex(window.op_group_combo->findData(largest_group));
    settle_and_paint(window);
    TimelineScene* scene = window.timeline_view->scene;
    print_figure("tl_operations", static_cast<std::int64_t>(most));
    print_figure("tl_largest_group_operations", static_cast<std::int64_t>(largest));
    print_figure("tl_stablings", static_cast<std::int64_t>(stablings));
    print_figure("tl_group_items", static_cast<std::int64_t>(scene->items().size()));

    std::vector<double> tab_switch;
    for (int i = 0; i < kRuns; ++i) {
        window.main_tab_bar->setCurrentIndex(0);
        settle_and_paint(window);
        Stopwatch watch;
        window.main_tab_bar->setCurrentIndex(3);
        settle_and_paint(window);
        tab_switch.push_back(watch.seconds());
    }
    print_figure("tl_tab_switch_median_ms", median_ms(tab_switch));

    std::vector<double> rebuild_all;
    for (int i = 0; i < kRuns; ++i) {
        // The scene indexes the previous build's items on the next turn of the event loop,
        // as it would before painting them: that belongs to the previous build.
        QCoreApplication::processEvents();
        Stopwatch watch;
        window.timeline_view->update_timeline(&window.project, diagram_id, all_group);
        rebuild_all.push_back(watch.seconds());
    }
    print_figure("tl_all_items", static_cast<std::int64_t>(scene->items().size()));
    print_figure("tl_update_all_median_ms", median_ms(rebuild_all));
    window.timeline_view->update_timeline(&window.project, diagram_id, largest_group);
    settle_and_paint(window);

    // A bar of the first row that has one, in view.
    const QStringList rows =
        tovrax::items(object_or_null(object_or_null(diagram, keys::operation_groups), largest_group), keys::operations)
            .to_string_list();
    auto first_bar = [&]() -> std::pair<TimelineRectItem*, int> {
        for (int r = 0; r + 1 < rows.size(); ++r) {
            const auto bars = scene->get_row_rect_items(rows[r]);
            if (!bars.empty())
                return {bars.front(), r};
        }
        return {nullptr, -1};
    };
    auto [bar, row] = first_bar();
    if (!bar)
        throw std::runtime_error("the largest group shows no bar");
    window.timeline_view->centerOn(bar);
    settle_and_paint(window);
    QWidget* viewport = window.timeline_view->viewport();
    const QPoint at = window.timeline_view->mapFromScene(bar->sceneBoundingRect().center());
    send_mouse(viewport, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    std::vector<double> drag;
    for (int i = 1; i <= 30; ++i) {
        Stopwatch watch;
        send_mouse(viewport, QEvent::MouseMove, at + QPoint(0, i), Qt::NoButton, Qt::LeftButton);
        viewport->repaint();
        drag.push_back(watch.seconds());
    }
    // Back to the start before letting go: the release moves nothing.
    send_mouse(viewport, QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
    send_mouse(viewport, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    print_figure("tl_drag_step_median_ms", median_ms(drag));

    std::vector<double> move;
    std::vector<double> undo;
    for (int i = 0; i < kRuns; ++i) {
        auto [b, r] = first_bar();
        if (!b)
            break;
        scene->clear_timeline_selection();
        b->set_timeline_selected(true);
        scene->selected_items.push_back(b);
        Stopwatch watch;
        scene->move_selected_items(1);
        move.push_back(watch.seconds());
        Stopwatch undo_watch;
        window._on_undo();
        undo.push_back(undo_watch.seconds());
        (void)r;
    }
    print_figure("tl_move_median_ms", median_ms(move));
    print_figure("tl_undo_median_ms", median_ms(undo));
    (void)row;
    return 0;
}

}  // namespace tovrax::bench
