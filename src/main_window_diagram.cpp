// The train-graph page of the main window: its target and type choosers, the width and
// height scales, and the three coupled views.

#include "main_window.h"

#include "common/view_scales.h"
#include "core/keys.h"
#include "diagram/view.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <cmath>

namespace tovrax {

namespace {

// Data of the first entry in the target chooser, where the other entries carry a line id. It is
// also what _diagram_target falls back to, so fill, fallback and comparison have to use this one
// constant.
const QString kRouteTarget = QStringLiteral("route");

// Gives the id stored in the current row, or an empty string when the list has no current row, so
// callers need no null check of their own.
QString current_row_id(const QListWidget* list) {
    const QListWidgetItem* item = list->currentItem();
    return item ? item->data(Qt::UserRole).toString() : QString();
}

// Empties the chooser and fills it with `fill`, then chooses the entry holding the data
// chosen before (entry 0 when it is gone or there was none). Signals stay blocked.
template <typename Fill>
void rebuild_keeping_choice(QComboBox* combo, Fill fill) {
    const QVariant chosen = combo->currentData();
    // Clearing, adding the first entry and setting the index can each change the current index.
    // Unblocked, the connected handlers would redraw the graph from a half-filled chooser.
    const QSignalBlocker blocker(combo);
    combo->clear();
    fill();
    int index = 0;
    // The choice is followed by its data, not by its position. With entries route, L1, L2 and L2
    // chosen, removing L1 moves the index from 2 to 1, while removing L2 gives -1 and so entry 0.
    // An entry without data, such as the one for all types, also leads to 0.
    if (chosen.isValid()) {
        const int found = combo->findData(chosen);
        index = found >= 0 ? found : 0;
    }
    combo->setCurrentIndex(index);
}

// Links two bars both ways without an endless loop, because setValue emits valueChanged only when
// the value really changes. Moving a to 300 sets b to 300, b then sets a to 300 again, and nothing
// further is emitted.
void couple(QScrollBar* a, QScrollBar* b) {
    QObject::connect(a, &QScrollBar::valueChanged, b, &QScrollBar::setValue);
    QObject::connect(b, &QScrollBar::valueChanged, a, &QScrollBar::setValue);
}

}  // namespace

// Fills diagram_area_widget, which has to exist already. The three views are created before their
// scroll bars are coupled, and the target and type choosers are filled before their handlers are
// connected.
void MainWindow::_build_diagram_page() {
    auto* layout = new QVBoxLayout(diagram_area_widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    diagram_header_widget = new QWidget(diagram_area_widget);
    diagram_header_widget->setFixedHeight(40);
    diagram_header_widget->setProperty("class", "header_bar");
    // The choosers' fixed widths would otherwise set the whole window's minimum width.
    diagram_header_widget->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    auto* bar = new QHBoxLayout(diagram_header_widget);
    bar->setContentsMargins(10, 0, 10, 0);
    bar->setSpacing(10);
    diagram_line_combo = new QComboBox(diagram_header_widget);
    diagram_line_combo->setFixedWidth(280);
    diagram_type_combo = new QComboBox(diagram_header_widget);
    diagram_type_combo->setFixedWidth(120);
    diagram_width_combo = new QComboBox(diagram_header_widget);
    diagram_width_combo->setFixedWidth(80);
    diagram_height_combo = new QComboBox(diagram_header_widget);
    diagram_height_combo->setFixedWidth(80);
    bar->addWidget(diagram_line_combo);
    bar->addWidget(diagram_type_combo);
    bar->addStretch(1);
    bar->addWidget(new QLabel(QStringLiteral("表示幅:"), diagram_header_widget));
    bar->addWidget(diagram_width_combo);
    bar->addWidget(new QLabel(QStringLiteral("表示高さ:"), diagram_header_widget));
    bar->addWidget(diagram_height_combo);
    layout->addWidget(diagram_header_widget);

    auto* graph = new QWidget(diagram_area_widget);
    auto* grid = new QGridLayout(graph);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    diagram_header_view = new DiagramHeaderView(graph);
    diagram_station_view = new DiagramStationView(graph);
    diagram_view = new DiagramView(graph);
    grid->addWidget(diagram_header_view, 0, 1);
    grid->addWidget(diagram_station_view, 1, 0);
    grid->addWidget(diagram_view, 1, 1);
    // Only the graph's cell takes up extra space. The time header above it and the station axis to
    // its left keep to their own sizes, and the corner cell (0, 0) stays empty.
    grid->setRowStretch(0, 0);
    grid->setRowStretch(1, 1);
    grid->setColumnStretch(0, 0);
    grid->setColumnStretch(1, 1);
    layout->addWidget(graph, 1);

    // The header's and the axis' scenes are 20 pixels longer than the graph's, which is
    // at least the graph's scroll bar: neither range clamps the other's value.
    couple(diagram_view->horizontalScrollBar(), diagram_header_view->horizontalScrollBar());
    couple(diagram_view->verticalScrollBar(), diagram_station_view->verticalScrollBar());

    // Both choosers start at their first entries; the refresh of the tab fills them.
    _update_diagram_line_combo();
    _update_diagram_type_combo();
    connect(diagram_line_combo, &QComboBox::currentIndexChanged, this, &MainWindow::_on_diagram_line_combo_changed);
    connect(diagram_type_combo, &QComboBox::currentIndexChanged, this, &MainWindow::_on_diagram_type_combo_changed);
    build_scale_combo(diagram_width_combo, app_settings.load_diagram_width_scale(), this,
                      [this](int index) { _on_diagram_width_changed(index); });
    build_scale_combo(diagram_height_combo, app_settings.load_diagram_height_scale(), this,
                      [this](int index) { _on_diagram_height_changed(index); });
}

// One scale entry carries separate numbers for the chart and the graph. The graph's width counts
// pixels per minute but its height pixels per second, so the two values can't be swapped or
// compared directly.
double MainWindow::_get_timeline_scale_x() const { return chosen_scale(timeline_width_combo).chart_px_per_minute; }
double MainWindow::_get_diagram_scale_x() const { return chosen_scale(diagram_width_combo).graph_px_per_minute; }
double MainWindow::_get_diagram_scale_y() const { return chosen_scale(diagram_height_combo).graph_px_per_second; }

QString MainWindow::_diagram_target() const {
    const QVariant data = diagram_line_combo ? diagram_line_combo->currentData() : QVariant();
    return data.isValid() ? data.toString() : kRouteTarget;
}

void MainWindow::_update_diagram_line_combo() {
    rebuild_keeping_choice(diagram_line_combo, [this] {
        diagram_line_combo->addItem(QStringLiteral("選択中の運行系統"), kRouteTarget);
        for (const QString& id : project.lines_order->to_string_list()) {
            // An id in the order list without a record, or a record without a name, is shown by
            // its id, so the entry stays visible and can still be chosen.
            const ObjectRef line = object_or_null(project.lines, id);
            const std::optional<QString> name = line ? opt_text(line, keys::line_name) : std::nullopt;
            diagram_line_combo->addItem(name.value_or(id), id);
        }
    });
}

void MainWindow::_update_diagram_type_combo() {
    rebuild_keeping_choice(diagram_type_combo, [this] {
        // Added without data on purpose: an invalid currentData is what _update_diagram_view reads
        // as no type filter.
        diagram_type_combo->addItem(QStringLiteral("全ての種別"));
        for (const QString& id : project.train_types_order->to_string_list()) {
            const ObjectRef type = object_or_null(project.train_types, id);
            const std::optional<QString> name = type ? opt_text(type, keys::train_type_name) : std::nullopt;
            diagram_type_combo->addItem(name.value_or(id), id);
        }
    });
}

void MainWindow::_on_diagram_width_changed(int) {
    const QString key = diagram_width_combo->currentData().toString();
    if (!key.isEmpty())
        app_settings.save_diagram_width_scale(key);
    // Resets because a pixel offset means another time at another width: 480 is 04:00 at 2 px per
    // minute but 02:00 at 4. A height change leaves the time axis alone and so passes false.
    _update_diagram_view(true);
}

void MainWindow::_on_diagram_height_changed(int) {
    const QString key = diagram_height_combo->currentData().toString();
    if (!key.isEmpty())
        app_settings.save_diagram_height_scale(key);
    _update_diagram_view(false);
}

void MainWindow::_on_diagram_line_combo_changed(int) {
    // The route row matters to the graph only while the target is the selected route. For a line
    // the list is disabled but keeps its current row.
    route_list_widget->setEnabled(_diagram_target() == kRouteTarget);
    _update_diagram_view(false);
}

void MainWindow::_on_diagram_type_combo_changed(int) { _update_diagram_view(false); }

void MainWindow::_update_diagram_view(bool reset) {
    // The graph may be asked to redraw before its page has been built; there is nothing to update
    // then.
    if (!diagram_view)
        return;
    const QString target = _diagram_target();
    const QString route_id = current_row_id(route_list_widget);
    const QString diagram_id = current_row_id(diagram_list_widget);
    const QVariant type_data = diagram_type_combo->currentData();
    const std::optional<QString> type_filter =
        type_data.isValid() ? std::optional<QString>(type_data.toString()) : std::nullopt;

    const double scale_x = _get_diagram_scale_x();
    const double scale_y = _get_diagram_scale_y();
    // Gathers the project revision and each choice the drawing depends on. A new input to the
    // graph has to be added here too, or a change in it would not lead to a rebuild.
    const DiagramBuild build{&project, project.revision(), target, route_id, diagram_id, type_filter, scale_x, scale_y};
    // Nothing the graph, its header or its axis draw from has changed: only the scrolling
    // below is left to do.
    if (!diagram_view->is_current(build)) {
        // Graph and header get the same horizontal scale before either is redrawn, since their
        // coupled bars share pixel values and the times line up only at equal scales.
        diagram_view->scene()->set_scales(scale_x, scale_y);
        diagram_header_view->scene()->set_scale_x(scale_x);
        const std::optional<std::vector<DiagramStationPosition>> positions =
            diagram_view->update_diagram(&project, target, route_id, diagram_id, type_filter);
        diagram_header_view->update_header();
        diagram_station_view->update_stations(&project, positions);
        // Remembered only after all three views are redrawn, so a later call with the same inputs
        // can skip the whole block. The flag records that update_diagram returned no station
        // positions.
        diagram_view->remember_build(build, !positions.has_value());
    }

    // A scene taller than its view would first show its middle.
    if (!_diagram_drawn) {
        // Done on the first draw only and regardless of reset; later calls don't send the graph
        // back to the top.
        diagram_view->verticalScrollBar()->setValue(0);
        _diagram_drawn = true;
    }
    if (reset) {
        // 240 is the minutes from 00:00 to 04:00. At 2.5 px per minute this gives 600, and the
        // scroll bar limits the value to its range.
        const int x = static_cast<int>(std::floor(240.0 * scale_x));
        diagram_view->horizontalScrollBar()->setValue(x);
        diagram_header_view->horizontalScrollBar()->setValue(x);
    }
    // A new scene leaves the header and the axis where their own ranges put them.
    diagram_header_view->horizontalScrollBar()->setValue(diagram_view->horizontalScrollBar()->value());
    // The coupling alone would not do this: it acts only when the graph's bar changes value, so an
    // axis moved by its own new range would stay out of step with a graph that kept its position.
    diagram_station_view->verticalScrollBar()->setValue(diagram_view->verticalScrollBar()->value());
}

void MainWindow::_diagram_after_history_step(std::uint64_t revision_before, const EventStep& step) {
    // The revision after the step is read here, so this has to run once the step has been applied,
    // with the caller having noted the earlier revision beforehand.
    if (diagram_view)
        diagram_view->carry_over_step(revision_before, project.revision(), step);
}

}  // namespace tovrax
