// tovrax_bench timeline: the vehicle-operation page offscreen at 1600 x 1000 on the diagram
// with the most operations: the tab switch onto its largest group (with nothing changed and
// after an edit elsewhere), the undo of a grid step that touches nothing on the chart, a
// rebuild of a group of all its operations, a drag step, a one-bar move and its undo.

#include "bench.h"

#include "core/events.h"
#include "core/history_manager.h"
#include "core/keys.h"
#include "core/project.h"
#include "core/record.h"
#include "main_window.h"
#include "timeline/scene.h"
#include "timeline/view.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QSet>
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

// An odd count makes the median one of the measured times; the undo series has 2 * kRuns samples
// and averages its middle two.
constexpr int kRuns = 11;

// Takes the samples by value, so sorting leaves the caller's vector in measured order. An empty
// series gives 0, which the move series reaches if no bar is found on its first run.
double median_ms(std::vector<double> seconds) {
    if (seconds.empty())
        return 0.0;
    std::sort(seconds.begin(), seconds.end());
    const std::size_t n = seconds.size();
    // Sorted times of 1, 2 and 4 ms give the middle one, 2 ms; with 10 ms added the middle pair 2
    // and 4 averages to 3 ms.
    const double mid = n % 2 ? seconds[n / 2] : (seconds[n / 2 - 1] + seconds[n / 2]) / 2.0;
    return mid * 1000.0;
}

// Questions answered Yes: a move that overlaps swaps, as a user who wants it would.
AppPrompts yes_prompts() {
    AppPrompts p;
    // Answering at once also keeps a modal box from stopping the run, since nobody is there to
    // close it.
    p.message = [](QWidget*, QMessageBox::Icon, const QString&, const QString&, QMessageBox::StandardButtons buttons,
                   QMessageBox::StandardButton def) { return buttons & QMessageBox::Yes ? QMessageBox::Yes : def; };
    // An empty path is what Qt's file dialogs return on cancel, so both file prompts behave as
    // cancelled.
    p.open_file = [](QWidget*, const QString&, const QString&) { return QString(); };
    p.save_file = [](QWidget*, const QString&, const QString&, QString*) { return QString(); };
    p.start_instance = [](const QStringList&) { return false; };
    return p;
}

// Handles the queued events first, so work put off to the event loop is done before the paint.
// repaint() draws at once, where update() would only queue it, so a stopwatch around this call
// includes the drawing.
void settle_and_paint(MainWindow& window) {
    QCoreApplication::processEvents();
    window.repaint();
}

// `button` is the one that changed and `buttons` those held afterwards: a drag move passes
// NoButton with LeftButton held, a release the reverse. sendEvent delivers before it returns, so
// the event can live on the stack and its handling falls inside the caller's timing.
void send_mouse(QWidget* target, QEvent::Type type, const QPoint& pos, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent e(type, QPointF(pos), QPointF(target->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &e);
}

// The chart of the shown group at every width, 20 rows a picture, as PNG files in `dir`:
// two builds that draw alike write the same files.
void write_pictures(MainWindow& window, const QString& dir) {
    QDir().mkpath(dir);
    TimelineScene* scene = window.timeline_view->scene;
    // The chosen width is put back at the end, so the timings that follow run at the same width
    // with or without pictures.
    const int keep = window.timeline_width_combo->currentIndex();
    int written = 0;
    for (int k = 0; k < window.timeline_width_combo->count(); ++k) {
        window.timeline_width_combo->setCurrentIndex(k);
        QCoreApplication::processEvents();
        const QRectF all = scene->sceneRect();
        constexpr int kRowsPerPicture = 20;
        const qreal chunk = kRowsPerPicture * TimelineScene::ROW_HEIGHT;
        for (qreal top = 0; top < all.height(); top += chunk) {
            // The last picture takes what is left: 45 rows give pictures of 20, 20 and 5 rows.
            const QRectF source(0, top, all.width(), std::min(chunk, all.height() - top));
            QImage image(source.size().toSize(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::white);
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            scene->render(&painter, QRectF(QPointF(0, 0), source.size()), source);
            painter.end();
            // The name carries the width's index and the first row, padded to four digits so that
            // files sort by row: the second picture at index 2 is width2_rows0020.png.
            image.save(QStringLiteral("%1/width%2_rows%3.png")
                           .arg(dir)
                           .arg(k)
                           .arg(static_cast<int>(top / TimelineScene::ROW_HEIGHT), 4, 10, QLatin1Char('0')));
            ++written;
        }
    }
    window.timeline_width_combo->setCurrentIndex(keep);
    QCoreApplication::processEvents();
    print_figure("tl_pictures", static_cast<std::int64_t>(written));
}

}  // namespace

int run_timeline(const Args& args) {
    if (args.size() != 1 && args.size() != 2)
        throw UsageError("expected IN [PICTURES]");
    // Must be set before QApplication is constructed, which picks its platform plugin then. A
    // platform already named in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication keeps references to argc and argv for its whole life, so they are static. It
    // sees just the program name, not the benchmark's own arguments.
    static int argc = 1;
    static char name[] = "tovrax_bench";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    // Points user settings at a temporary directory, so that saved preferences do not sway the
    // figures. setPath affects only QSettings objects made later, hence its place before the main
    // window.
    QTemporaryDir settings_dir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_dir.path());

    const QString path = QString::fromStdString(args[0]);
    TovraxProject loaded = load_project(path);

    // The diagram with the most operations, and its largest group.
    int diagram_row = -1;
    // Starting at -1 lets even a diagram without operations be picked, and the strict comparison
    // keeps the first of equals. Afterwards -1 means no diagrams and 0 means none with operations;
    // both end the run below.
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
    // Counts over all operations of the diagram, not just those of the largest group.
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
    // Added to the record directly, before the window exists and outside its edit history, so no
    // undo below can remove it. It is shown later by passing its id to update_timeline, not
    // through the group combo.
    ensure_object(diagram, keys::operation_groups)
        ->set(all_group, make_object({{keys::operation_group_id, all_group}, {keys::operations, all_ops}}));

    // `diagram` came from `loaded` and is read again further down, which relies on the reference
    // staying valid across this move.
    MainWindow window(std::move(loaded), path, yes_prompts());
    window.resize(1600, 1000);
    window.show();
    // The row is a position in diagrams_order, so this relies on the list widget showing the
    // diagrams in that order.
    window.diagram_list_widget->setCurrentRow(diagram_row);
    settle_and_paint(window);
    // The first build and paint of the chart happen here, outside any timing, so their one-time
    // costs stay out of the medians.
    window.main_tab_bar->setCurrentIndex(3);
    window.op_group_combo->setCurrentIndex(window.op_group_combo->findData(largest_group));
    settle_and_paint(window);
    // Kept for the rest of the run, which relies on the view filling this same scene anew on each
    // rebuild.
    TimelineScene* scene = window.timeline_view->scene;
    print_figure("tl_operations", static_cast<std::int64_t>(most));
    print_figure("tl_largest_group_operations", static_cast<std::int64_t>(largest));
    print_figure("tl_stablings", static_cast<std::int64_t>(stablings));
    print_figure("tl_group_items", static_cast<std::int64_t>(scene->items().size()));
    if (args.size() == 2)
        write_pictures(window, QString::fromStdString(args[1]));

    // A train of the diagram with no link to the shown group: its renames are grid steps
    // that touch nothing on the chart.
    const QStringList rows =
        tovrax::items(object_or_null(object_or_null(diagram, keys::operation_groups), largest_group), keys::operations)
            .to_string_list();
    const QSet<QString> shown_ops(rows.begin(), rows.end());
    QString unshown_route;
    QString unshown_direction;
    QString unshown_train;
    for (const auto& [route_id, route] : *window.project.routes) {
        const ObjectRef table = object_or_null(object_or_null(route.as_object(), keys::trains_by_diagram), diagram_id);
        for (const QString& direction : {QStringLiteral("outbound"), QStringLiteral("inbound")}) {
            for (const auto& [train_id, d_train] : members(table, direction + QStringLiteral("_trains"))) {
                bool shown = false;
                for (const Value& link : tovrax::items(d_train.as_object(), keys::operations))
                    shown = shown || shown_ops.contains(operation_id_of(link));
                // The first match is kept and later ones are passed over. The train must also have
                // a master record, because that is where the rename writes.
                if (!shown && unshown_train.isEmpty() &&
                    window.project.master_train(route_id, direction, train_id)) {
                    unshown_route = route_id;
                    unshown_direction = direction;
                    unshown_train = train_id;
                }
            }
        }
    }
    if (unshown_train.isEmpty())
        throw std::runtime_error("every train of the diagram has a bar in the largest group");
    // Counting up gives each rename a new number (bench1, bench2 and so on), so each step is a
    // real change.
    int renames = 0;
    // Reads the old number before overwriting it, then pushes the step for a change already made
    // in the record; undo needs that old value.
    auto rename_unshown = [&] {
        const ObjectRef master = window.project.master_train(unshown_route, unshown_direction, unshown_train);
        const Value old_number = master->get(keys::train_number);
        const QString number = QStringLiteral("bench%1").arg(++renames);
        master->set(keys::train_number, number);
        EventStep step;
        step.push_back(std::make_unique<ChangeTrainNumberEvent>(unshown_route, unshown_direction, unshown_train,
                                                                old_number, Value(number)));
        window.history_manager->push_events(std::move(step));
    };

    std::vector<double> tab_switch;
    std::vector<double> tab_switch_first;
    // Each run times both cases. The second half ends with the page built after its rename, so the
    // first half of the next run again finds nothing changed.
    for (int i = 0; i < kRuns; ++i) {
        // Leaving the page and painting the other tab are finished before the watch starts, so
        // just the way back is timed.
        window.main_tab_bar->setCurrentIndex(0);
        settle_and_paint(window);
        Stopwatch watch;
        window.main_tab_bar->setCurrentIndex(3);
        settle_and_paint(window);
        tab_switch.push_back(watch.seconds());
        // The same after an edit elsewhere: the page is built anew.
        window.main_tab_bar->setCurrentIndex(0);
        settle_and_paint(window);
        rename_unshown();
        Stopwatch first_watch;
        window.main_tab_bar->setCurrentIndex(3);
        settle_and_paint(window);
        tab_switch_first.push_back(first_watch.seconds());
    }
    print_figure("tl_tab_switch_median_ms", median_ms(tab_switch));
    print_figure("tl_tab_switch_first_median_ms", median_ms(tab_switch_first));

    // Undo and redo of that grid step on the operations tab.
    rename_unshown();
    std::vector<double> undo_unshown;
    // Even turns undo and odd turns redo the same step, so the history is back where it started
    // after each pair.
    for (int i = 0; i < 2 * kRuns; ++i) {
        Stopwatch watch;
        if (i % 2 == 0)
            window._on_undo();
        else
            window._on_redo();
        QCoreApplication::processEvents();
        undo_unshown.push_back(watch.seconds());
    }
    // The last of the 22 turns is a redo, so the train must carry the latest number: 11 renames in
    // the loop above and one after it make bench12.
    if (text(window.project.master_train(unshown_route, unshown_direction, unshown_train), keys::train_number) !=
        QStringLiteral("bench%1").arg(renames))
        throw std::runtime_error("the grid step was not undone and redone");
    print_figure("tl_undo_unshown_median_ms", median_ms(undo_unshown));

    std::vector<double> rebuild_all;
    for (int i = 0; i < kRuns; ++i) {
        // The scene indexes the previous build's items on the next turn of the event loop,
        // as it would before painting them: that belongs to the previous build.
        QCoreApplication::processEvents();
        Stopwatch watch;
        // Called directly, without a paint, so the figure covers the rebuild alone.
        window.timeline_view->update_timeline(&window.project, diagram_id, all_group);
        rebuild_all.push_back(watch.seconds());
    }
    // Read while the group of all operations is still on the chart; the largest group comes back
    // just below, since `rows` lists its operations.
    print_figure("tl_all_items", static_cast<std::int64_t>(scene->items().size()));
    print_figure("tl_update_all_median_ms", median_ms(rebuild_all));
    window.timeline_view->update_timeline(&window.project, diagram_id, largest_group);
    settle_and_paint(window);

    // A bar of the first row that has one, in view.
    auto first_bar = [&]() -> std::pair<TimelineRectItem*, int> {
        // Stops before the last row, so that the bar found has a row below it to move to: with 5
        // rows, r runs from 0 to 3.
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
    // Worked out after centerOn, because the mapping to viewport coordinates depends on the scroll
    // position.
    const QPoint at = window.timeline_view->mapFromScene(bar->sceneBoundingRect().center());
    send_mouse(viewport, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    std::vector<double> drag;
    // Each move goes one pixel further down from the press point, ending 30 pixels below it, and
    // the forced repaint puts the drawing into the step's time.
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
        // The bar is looked up afresh each run, since a move or an undo may have replaced the
        // items.
        auto [b, r] = first_bar();
        if (!b)
            break;
        // Drops whatever the drag or the previous run left selected, so that one bar moves. The
        // bar's flag and the scene's list are separate state, and both are set by hand here.
        scene->clear_timeline_selection();
        b->set_timeline_selected(true);
        scene->selected_items.push_back(b);
        Stopwatch watch;
        scene->move_selected_items(1);
        move.push_back(watch.seconds());
        Stopwatch undo_watch;
        // Besides being timed, the undo restores the arrangement, so that each run starts from the
        // same chart.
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
