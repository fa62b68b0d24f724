/*
 * Gives the widget measurements an application to run in, answers the program's prompts without a
 * user, finds the fullest timetable and opens a main window on it. show_largest_table() joins
 * these steps: it loads the project, lets largest_table() pick a table by list rows, then selects
 * those rows in the window and paints. It creates widgets, so a BenchApplication has to exist
 * before it is called.
 */
#include "bench_util.h"

#include "core/project.h"
#include "core/record.h"
#include "main_window.h"

#include <QListWidget>
#include <QSettings>
#include <QTabBar>

#include <algorithm>
#include <stdexcept>

namespace tovrax::bench {

namespace {

// QApplication takes argc by reference and keeps using argv, so both have static storage that
// outlives app_.
int app_argc = 1;
char app_name[] = "tovrax_bench";
char* app_argv[] = {app_name, nullptr};

}  // namespace

// Takes a copy, so sorting leaves the caller's order alone. An even count averages the middle two:
// 0.001, 0.002, 0.003 and 0.010 s give 2.5 ms.
double median_ms(std::vector<double> seconds) {
    if (seconds.empty())
        return 0.0;
    std::sort(seconds.begin(), seconds.end());
    const std::size_t n = seconds.size();
    return (n % 2 ? seconds[n / 2] : (seconds[n / 2 - 1] + seconds[n / 2]) / 2.0) * 1000.0;
}

// platform_ is declared before app_, so this runs before QApplication reads the variable. An empty
// value counts as unset.
BenchApplication::OffscreenByDefault::OffscreenByDefault() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

BenchApplication::BenchApplication() : app_(app_argc, app_argv) {
    // The body runs after settings_dir_ is built, so its path is ready. QSettings objects created
    // earlier would keep their old location.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_dir_.path());
}

AppPrompts quiet_prompts() {
    AppPrompts p;
    p.message = [](QWidget*, QMessageBox::Icon, const QString&, const QString&, QMessageBox::StandardButtons,
                   QMessageBox::StandardButton def) { return def; };
    p.open_file = [](QWidget*, const QString&, const QString&) { return QString(); };
    p.save_file = [](QWidget*, const QString&, const QString&, QString*) { return QString(); };
    p.start_instance = [](const QStringList&) { return false; };
    return p;
}

AppPrompts yes_prompts() {
    AppPrompts p = quiet_prompts();
    p.message = [](QWidget*, QMessageBox::Icon, const QString&, const QString&, QMessageBox::StandardButtons buttons,
                   QMessageBox::StandardButton def) {
        // Yes is tried before Ok, and a button the box does not offer is never returned.
        for (QMessageBox::StandardButton b : {QMessageBox::Yes, QMessageBox::Ok})
            if (buttons.testFlag(b))
                return b;
        return def;
    };
    return p;
}

LargestTable largest_table(const TovraxProject& project) {
    LargestTable best;
    const QStringList routes = project.routes_order->to_string_list();
    const QStringList diagrams = project.diagrams_order->to_string_list();
    for (int r = 0; r < routes.size(); ++r) {
        for (int d = 0; d < diagrams.size(); ++d) {
            const ObjectRef table = project.diagram_timetable(routes[r], diagrams[d]);
            for (bool inbound : {false, true}) {
                const QString direction = inbound ? QStringLiteral("inbound") : QStringLiteral("outbound");
                const ObjectRef trains = object_or_null(table, direction_key(direction));
                const qsizetype count = trains ? trains->size() : 0;
                // The strict comparison keeps the first of equals. Since best starts at -1, an
                // empty table is still recorded with 0 trains, so callers test for <= 0.
                if (count > best.trains)
                    best = {r, d, inbound, routes[r], diagrams[d], direction, count};
            }
        }
    }
    return best;
}

void settle_and_paint(QWidget& widget) {
    QCoreApplication::processEvents();
    widget.repaint();
}

std::unique_ptr<MainWindow> show_largest_table(const QString& path, const AppPrompts& prompts, LargestTable* shown) {
    TovraxProject project = load_project(path);
    // Chosen before the project is moved into the window below.
    const LargestTable table = largest_table(project);
    if (table.trains <= 0)
        throw std::runtime_error("the project has no timetable with trains");
    auto window = std::make_unique<MainWindow>(std::move(project), path, prompts);
    window->resize(1600, 1000);
    window->show();
    QCoreApplication::processEvents();
    window->diagram_list_widget->setCurrentRow(table.diagram_row);
    window->route_list_widget->setCurrentRow(table.route_row);
    window->main_tab_bar->setCurrentIndex(table.inbound ? 1 : 0);
    settle_and_paint(*window);
    if (shown)
        *shown = table;
    return window;
}

}  // namespace tovrax::bench
