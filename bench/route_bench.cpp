// tovrax_bench route: the route editor offscreen on the route with the most trains:
// opening it (route list, segment rows, preview, first paint), and editing, splitting and
// deleting one of its segments through the row buttons, each with the rows and the
// preview rebuilt and painted.

#include "bench.h"
#include "bench_util.h"

#include "core/project.h"
#include "core/record.h"
#include "dialogs/route.h"

#include <QComboBox>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace tovrax::bench {

namespace {

// Opening is timed first, then three operations on the second segment, each with a new editor on a
// fresh copy of the route. One untouched deep copy serves as the source for all these runs and is
// put back at the end. Editing and splitting open a modal form that blocks the click, so its
// answer is scheduled beforehand and delivered from inside the form's event loop. The stop count
// printed after each operation shows what it did to the data.
constexpr int kOpenRuns = 10;
constexpr int kOperationRuns = 3;

// Trains of both directions are added up, and the first of equally large routes wins. Starting
// from -1 lets a route without trains be chosen; the result is empty only when the project has no
// routes.
QString largest_route(const TovraxProject& project) {
    QString best;
    qsizetype most = -1;
    for (const QString& id : project.routes_order->to_string_list()) {
        ObjectRef route = project.route(id);
        const qsizetype n = members(route, "inbound_trains").size() + members(route, "outbound_trains").size();
        if (n > most) {
            most = n;
            best = id;
        }
    }
    return best;
}

qsizetype stop_count(const ObjectRef& route) {
    qsizetype n = 0;
    for (const char* key : {"inbound_trains", "outbound_trains"})
        for (const auto& [id, train] : members(route, key))
            n += static_cast<qsizetype>(items(train.as_object(), "stops").size());
    return n;
}

// Answers the next modal form as soon as it is up.
void answer_next_form(std::function<void(QWidget*)> answer) {
    // With an interval of zero the timer fires on each pass of the event loop, including the
    // nested one a modal form runs. It has no parent and disposes of itself once it has found a
    // form.
    auto* timer = new QTimer();
    timer->setInterval(0);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, answer] {
        QWidget* modal = QApplication::activeModalWidget();
        // No form is up yet, so the timer keeps running and looks again on the next pass.
        if (!modal)
            return;
        // The timer is stopped before answering, so the events handled during the answer cannot
        // trigger it again. Its deletion is deferred because this lambda belongs to its connection
        // and is still executing.
        timer->stop();
        timer->deleteLater();
        answer(modal);
    });
    timer->start();
}

// The button is found by its exact visible text, so the label must match the editor's wording. A
// missing row widget or button throws, which lets callers click the result without a check.
QPushButton* row_button(RouteEditorDialog& editor, int row, const QString& label) {
    QWidget* widget = editor.segment_list_widget->itemWidget(editor.segment_list_widget->item(row));
    if (widget)
        for (QPushButton* b : widget->findChildren<QPushButton*>())
            if (b->text() == label)
                return b;
    throw std::runtime_error("no row button " + label.toStdString());
}

}  // namespace

int run_route(const Args& args) {
    if (args.size() != 1)
        throw UsageError("expected IN");
    BenchApplication app;

    TovraxProject project = load_project(QString::fromStdString(args[0]));
    const QString route_id = largest_route(project);
    ObjectRef route = project.route(route_id);
    // All three operations press buttons in row 1, so a second segment has to exist.
    if (!route || items(route, "line_segments").size() < 2)
        throw std::runtime_error("the largest route has fewer than two segments");
    // This copy is taken before any editor is opened and is not itself edited; runs work on copies
    // of it.
    const ObjectRef pristine = deep_copy(route);
    print_figure("route_trains_per_direction", static_cast<std::int64_t>(members(route, "outbound_trains").size()));
    print_figure("route_stops", static_cast<std::int64_t>(stop_count(route)));

    QuietWindow window;
    std::vector<double> open;
    for (int i = 0; i < kOpenRuns; ++i) {
        Stopwatch watch;
        {
            RouteEditorDialog editor(&window, project, route_id);
            editor.show();
            settle_and_paint(editor);
            // The time is taken before the block ends, so destroying the editor is not part of
            // opening it.
            open.push_back(watch.seconds());
        }
        QCoreApplication::processEvents();
    }
    print_figure("route_open_median_ms", median_ms(open));

    // Each operation on the route as loaded: the records are put back between runs.
    auto measure = [&](const std::string& figure, const std::function<void(RouteEditorDialog&)>& operate) {
        std::vector<double> runs;
        for (int i = 0; i < kOperationRuns; ++i) {
            // A new copy is needed for each run, because handing over the pristine record itself
            // would let one run's edit carry into the next.
            project.routes->set(route_id, deep_copy(pristine));
            RouteEditorDialog editor(&window, project, route_id);
            editor.show();
            // The editor's first layout and paint are finished before the stopwatch starts; the
            // second call below times only the redraw that the operation causes.
            settle_and_paint(editor);
            Stopwatch watch;
            operate(editor);
            settle_and_paint(editor);
            runs.push_back(watch.seconds());
        }
        print_figure(figure + "_median_ms", median_ms(runs));
        // The route is fetched from the project again, since the reference obtained at the start
        // points to a record that has been replaced. The count is the state after the last run.
        print_figure(figure + "_stops_after", static_cast<std::int64_t>(stop_count(project.route(route_id))));
    };
    // The second segment ends one station short of the terminal.
    measure("route_edit", [](RouteEditorDialog& editor) {
        // The answer must be scheduled before the click, which does not return until the form has
        // closed.
        answer_next_form([](QWidget* modal) {
            auto* form = qobject_cast<SelectSegmentDialog*>(modal);
            if (!form)
                return;
            form->end_combo->setCurrentIndex(form->end_combo->currentIndex() - 1);
            form->ok_button->click();
        });
        row_button(editor, 1, QStringLiteral("編集"))->click();
    });
    // The second segment split at its middle station.
    measure("route_split", [](RouteEditorDialog& editor) {
        answer_next_form([](QWidget* modal) {
            auto* form = qobject_cast<SplitSegmentDialog*>(modal);
            if (!form)
                return;
            // Half the entry count picks the middle of the list: index 2 of 5 stations, or index 2
            // of 4.
            form->station_combo->setCurrentIndex(form->station_combo->count() / 2);
            form->ok_button->click();
        });
        row_button(editor, 1, QStringLiteral("分割"))->click();
    });
    // No form is expected here, so the click needs no scheduled answer.
    measure("route_delete", [](RouteEditorDialog& editor) { row_button(editor, 1, QStringLiteral("削除"))->click(); });
    // No editor runs after this, so the pristine record itself can go back without another copy.
    project.routes->set(route_id, pristine);
    return 0;
}

}  // namespace tovrax::bench
