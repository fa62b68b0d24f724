// tovrax_bench editors: the train type and diagram editors offscreen on a project: opening
// each (build, show, first paint; the calendar tab included), the calendar's month repaint
// and page turn (also with 100 periods and 2,000 date exceptions), a drag-selection step
// with its details, deleting a train type, copying and deleting a diagram.

#include "bench.h"
#include "bench_util.h"

#include "core/calendar.h"
#include "core/diagram_edit.h"
#include "core/keys.h"
#include "core/project.h"
#include "core/train_type_edit.h"
#include "dialogs/diagram.h"
#include "dialogs/diagram_calendar.h"
#include "dialogs/train_type.h"

#include <QListWidget>
#include <QMouseEvent>
#include <QTabWidget>
#include <QTableView>

#include <algorithm>
#include <vector>

namespace tovrax::bench {

namespace {

constexpr int kOpenRuns = 7;
constexpr int kPaintRuns = 30;
constexpr int kDragSteps = 40;
constexpr int kEditRuns = 5;

// Refreshes the cells, then draws them at once: repaint() runs the paint event before it returns,
// while update() would only queue it and leave the drawing outside the stopwatch.
void paint_calendar(DiagramEditorDialog& d) {
    d.calendar_widget->updateCells();
    d.calendar_widget->table_view->viewport()->repaint();
}

// Sends a made-up mouse event to the centre of a cell. visualRect() answers in viewport
// coordinates, and the viewport is also the widget that receives a table view's mouse events.
// sendEvent() delivers the event before it returns, so the event can live on the stack and the
// handlers' work falls into the caller's timing.
void move_to(DiagramCalendarWidget* cal, QEvent::Type type, int row, int column) {
    QTableView* view = cal->table_view;
    const QPoint pos = view->visualRect(view->model()->index(row, column)).center();
    // Qt tells the button that caused an event from the buttons held: a move has no cause but the
    // left button held, a press has both, a release has the left button as cause and none held.
    QMouseEvent event(type, pos, view->viewport()->mapToGlobal(pos), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view->viewport(), &event);
}

// Month repaint and page turn of the calendar tab, in ms.
void measure_calendar(TovraxProject& project, QuietWindow& window, const char* suffix) {
    DiagramEditorDialog dialog(&window, project);
    // The calendar tab is selected, shown and painted before the first stopwatch starts, so the
    // figures hold repeated work only, not the first layout.
    dialog.tab_widget->setCurrentIndex(1);
    dialog.show();
    settle_and_paint(dialog);
    std::vector<double> repaint, turn, drag;
    for (int i = 0; i < kPaintRuns; ++i) {
        Stopwatch watch;
        paint_calendar(dialog);
        repaint.push_back(watch.seconds());
    }
    // Even runs turn forward and odd ones back, so the turns swing between two neighbouring months
    // instead of wandering off, and an even kPaintRuns takes as many steps back as forward.
    for (int i = 0; i < kPaintRuns; ++i) {
        Stopwatch watch;
        if (i % 2)
            dialog.calendar_widget->showPreviousMonth();
        else
            dialog.calendar_widget->showNextMonth();
        dialog.calendar_widget->table_view->viewport()->repaint();
        turn.push_back(watch.seconds());
    }
    // A drag from the first row that grows and shrinks over the month.
    move_to(dialog.calendar_widget, QEvent::MouseButtonPress, 2, 2);
    // Rows alternate between 3 and 5 while the column runs from 0 to 6: (3,0), (5,1), (3,2). No
    // step lands on the cell of the one before, so each move has a new end cell to handle.
    for (int i = 0; i < kDragSteps; ++i) {
        Stopwatch watch;
        move_to(dialog.calendar_widget, QEvent::MouseMove, i % 2 ? 5 : 3, i % 7);
        dialog.calendar_widget->table_view->viewport()->repaint();
        drag.push_back(watch.seconds());
    }
    move_to(dialog.calendar_widget, QEvent::MouseButtonRelease, 2, 2);
    print_figure(std::string("editors_month_repaint") + suffix + "_median_ms", median_ms(repaint));
    print_figure(std::string("editors_page_turn") + suffix + "_median_ms", median_ms(turn));
    print_figure(std::string("editors_drag_step") + suffix + "_median_ms", median_ms(drag));
}

}  // namespace

// The project is loaded once and edited in memory by the later steps, so the order counts: the
// opening and plain calendar figures come before the edits, and the filled calendar comes last
// because its periods and exceptions stay in the project. Nothing here saves the project.
int run_editors(const Args& args) {
    if (args.size() != 1)
        throw UsageError("expected IN");
    BenchApplication app;

    TovraxProject project = load_project(QString::fromStdString(args[0]));
    // front() below needs a diagram, so an empty project is refused before any figure is printed.
    if (project.diagrams_order->empty() || project.train_types_order->empty())
        throw std::runtime_error("the project needs diagrams and train types");
    QuietWindow window;
    const QString first_diagram = project.diagrams_order->front().as_string();

    // Opening each editor.
    std::vector<double> open_types, open_diagrams;
    for (int i = 0; i < kOpenRuns; ++i) {
        Stopwatch watch;
        {
            TrainTypeEditorDialog dialog(&window, project);
            dialog.show();
            settle_and_paint(dialog);
            // The time is read inside the block, so tearing down the dialog does not count; the
            // second stopwatch starts only after the first dialog is gone.
            open_types.push_back(watch.seconds());
        }
        Stopwatch watch2;
        {
            DiagramEditorDialog dialog(&window, project, first_diagram);
            dialog.show();
            settle_and_paint(dialog);
            // The switch to the calendar tab is part of this figure: it covers the first paint of
            // both tabs.
            dialog.tab_widget->setCurrentIndex(1);
            settle_and_paint(dialog);
            open_diagrams.push_back(watch2.seconds());
        }
    }
    print_figure("editors_open_train_types_median_ms", median_ms(open_types));
    print_figure("editors_open_diagrams_median_ms", median_ms(open_diagrams));

    measure_calendar(project, window, "");

    // Deleting a train type that a third of the trains use.
    std::int64_t typed_trains = 0;
    std::vector<double> delete_type;
    {
        TrainTypeEditorDialog dialog(&window, project);
        for (int run = 0; run < kEditRuns; ++run) {
            // Each run adds a fresh type and hands it to trains 0, 3, 6 and so on, counted through
            // all routes and both directions; ten trains give four. All this happens before the
            // stopwatch starts. The former types of these trains are overwritten and not put back.
            const QString id = add_train_type(project, QStringLiteral("bench"), {}, QStringLiteral("b"));
            typed_trains = 0;
            std::int64_t n = 0;
            for (qsizetype r = 0; r < project.routes->size(); ++r)
                for (const QString& dir : {keys::inbound_trains, keys::outbound_trains}) {
                    const ObjectRef trains = object_or_null(project.routes->value_at(r).as_object(), dir);
                    for (qsizetype t = 0; trains && t < trains->size(); ++t)
                        if (n++ % 3 == 0) {
                            trains->value_at(t).as_object()->set(keys::train_type_id, id);
                            ++typed_trains;
                        }
                }
            dialog._populate_train_type_list();
            // The type was added behind the dialog's back, so the list is filled again first; the
            // last row is then taken to be the new type.
            dialog.train_type_list_widget->setCurrentRow(dialog.train_type_list_widget->count() - 1);
            Stopwatch watch;
            dialog._on_delete_train_type();
            delete_type.push_back(watch.seconds());
        }
    }
    print_figure("editors_typed_trains", typed_trains);
    print_figure("editors_delete_train_type_median_ms", median_ms(delete_type));

    // Copying the first diagram and deleting the copy again.
    std::vector<double> duplicate, remove;
    {
        DiagramEditorDialog dialog(&window, project, first_diagram);
        for (int run = 0; run < kEditRuns; ++run) {
            // The id holds the run number, so the copies of different runs never share one.
            const QString id = QStringLiteral("bench_copy_%1").arg(run);
            // The copy is made on the project directly, so the dialog's list and calendar are
            // refreshed by hand, and that refresh is part of the figure. Selecting the row falls
            // between the two stopwatches.
            Stopwatch watch;
            duplicate_diagram(project, first_diagram, id, id, QStringLiteral("B"));
            dialog._populate_diagram_list();
            dialog._refresh_calendar_tab();
            duplicate.push_back(watch.seconds());
            dialog.diagram_list_widget->setCurrentRow(dialog.diagram_list_widget->count() - 1);
            Stopwatch watch2;
            dialog._on_delete_diagram();
            remove.push_back(watch2.seconds());
        }
    }
    print_figure("editors_duplicate_diagram_median_ms", median_ms(duplicate));
    print_figure("editors_delete_diagram_median_ms", median_ms(remove));

    // The calendar again with 100 periods and 2,000 date exceptions.
    const QDate start(2020, 1, 1);
    // Periods start 30 days apart but end 40 days after their start, so neighbours overlap: the
    // first runs from day 0 to day 40, the second starts on day 30. Period i uses diagram i modulo
    // the number of diagrams, so with two diagrams they alternate.
    for (int i = 0; i < 100; ++i) {
        ObjectRef period = make_calendar_period(start.addDays(30 * i).toString("yyyy-MM-dd"));
        period->set(keys::end_date, start.addDays(30 * i + 40).toString("yyyy-MM-dd"));
        for (const auto& day : DAYS_OF_WEEK)
            period->set(day.second, project.diagrams_order->at(static_cast<std::size_t>(i) % project.diagrams_order->size()));
        project.calendar_periods->push_back(period);
    }
    // Every second day gets an exception, which makes 2,000 different dates up to day 3,998,
    // beyond the last period's end on day 3,010.
    for (int i = 0; i < 2000; ++i)
        project.date_exceptions->set(start.addDays(i * 2).toString("yyyy-MM-dd"), first_diagram);
    measure_calendar(project, window, "_large");
    return 0;
}

}  // namespace tovrax::bench
