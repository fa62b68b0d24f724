// The train-graph page of the main window: the scale choosers and their settings, the
// target and type choosers, scrolling and its coupling, what resets the position, undo on
// the page; and the grid's two ways to the station timetable.

#include "app/scripted_prompts.h"

#include "common/modal.h"
#include "common/view_scales.h"
#include "core/events.h"
#include "core/history_manager.h"
#include "core/keys.h"
#include "core/project.h"
#include "diagram/view.h"
#include "previews/station_timetable.h"
#include "timetable/model.h"
#include "timetable/view.h"

#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <QMenu>
#include <QScrollBar>
#include <QTabBar>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace tovrax;
using tovrax::test::answer_modal;

namespace {

// The example project with a second route "R2" (a copy of R) and a third train type.
TovraxProject page_project() {
    TovraxProject p = load_project(fixture(QStringLiteral("timetable_example.tovrax")));
    // A deep copy, because the new id and name would otherwise be written into route R as well.
    // The route goes into both the records and the order list, which puts it second in the route
    // list, at row 1.
    ObjectRef copy = deep_copy(p.route("R"));
    copy->set(keys::route_id, "R2");
    copy->set(keys::route_name, "支線");
    p.routes->set("R2", copy);
    p.routes_order->push_back(QStringLiteral("R2"));
    // The name now differs from the id "B", so the station board test can tell which of the two a
    // title was made from.
    p.station("B")->set(keys::station_name, "ビー");
    return p;
}

// A main window with its scripted prompts. The prompts capture the address of the scripted member,
// so that member is declared first, which destroys it after the window, and a Window must stay
// where it was built: a moved one would leave the window calling into the old object.
struct Window {
    ScriptedPrompts scripted;
    std::unique_ptr<MainWindow> window;

    // Opens on tab 2, the train graph, at a fixed size. The size comes first because the ranges of
    // the scroll bars, and so the positions the tests can reach, depend on it.
    explicit Window(TovraxProject p = page_project()) {
        window = std::make_unique<MainWindow>(std::move(p), QString(), scripted.prompts());
        window->resize(1200, 700);
        window->show();
        window->main_tab_bar->setCurrentIndex(2);
    }
    MainWindow* operator->() const { return window.get(); }
    int graph_x() const { return window->diagram_view->horizontalScrollBar()->value(); }
    int header_x() const { return window->diagram_header_view->horizontalScrollBar()->value(); }
    int graph_y() const { return window->diagram_view->verticalScrollBar()->value(); }
    int axis_y() const { return window->diagram_station_view->verticalScrollBar()->value(); }
    // The scene holds other items besides the trains, so each item is tried with a cast and counts
    // only when it is a train path.
    int train_paths() const {
        int n = 0;
        for (QGraphicsItem* item : window->diagram_view->scene()->items())
            n += dynamic_cast<DiagramTrainPathItem*>(item) ? 1 : 0;
        return n;
    }
};

// Marks an item of the shown scene; a rebuild makes every item anew.
void mark_scene(Window& w) { w->diagram_view->scene()->items().first()->setData(0, QStringLiteral("kept")); }

// Searches all items for the mark. Finding it means the scene was not built again since
// mark_scene().
bool scene_kept(Window& w) {
    for (QGraphicsItem* item : w->diagram_view->scene()->items())
        if (item->data(0).toString() == QStringLiteral("kept"))
            return true;
    return false;
}

// The graph, the header and the station axis as painted.
QList<QImage> shots(Window& w) {
    // Pending layout and paint events run first; otherwise the pictures could show the state
    // before the last change.
    QApplication::processEvents();
    return {w->diagram_view->viewport()->grab().toImage(), w->diagram_header_view->viewport()->grab().toImage(),
            w->diagram_station_view->viewport()->grab().toImage()};
}

}  // namespace

class TestDiagramPage : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { isolate_settings_store(); }
    void init() { clear_settings_store(); }

    // An empty key stands for nothing stored. The texts and scales are those expected after the
    // window has read the stored keys.
    void stored_scale_data() {
        QTest::addColumn<QString>("width_key");
        QTest::addColumn<QString>("height_key");
        QTest::addColumn<QString>("width_text");
        QTest::addColumn<double>("scale_x");
        QTest::addColumn<double>("scale_y");
        QTest::newRow("none stored") << "" << "" << "標準" << 6.0 << 1.0 / 3.0;
        QTest::newRow("narrow, wide") << "narrow" << "wide" << "狭め" << 3.0 << 1.0;
        // A width key that is not in the table falls back to the standard 6.0, while the height
        // beside it is still read as stored: 0.5 for slightly_wide.
        QTest::newRow("unknown") << "huge" << "slightly_wide" << "標準" << 6.0 << 0.5;
    }

    void stored_scale() {
        QFETCH(QString, width_key);
        QFETCH(QString, height_key);
        QFETCH(QString, width_text);
        QFETCH(double, scale_x);
        QFETCH(double, scale_y);
        // The keys are stored before the window is built, since the window takes its scales from
        // the settings then. Empty keys are not written, so the first row starts from a cleared
        // store.
        AppSettings settings;
        if (!width_key.isEmpty())
            settings.save_diagram_width_scale(width_key);
        if (!height_key.isEmpty())
            settings.save_diagram_height_scale(height_key);
        Window w;
        QCOMPARE(w->diagram_width_combo->count(), 4);
        QCOMPARE(w->diagram_width_combo->currentText(), width_text);
        QCOMPARE(w->_get_diagram_scale_x(), scale_x);
        QCOMPARE(w->_get_diagram_scale_y(), scale_y);
        // The scene must have been built with the scale that the chooser shows. In the unknown row
        // the check after this one also expects "huge" to be left in the store, not replaced by
        // the fallback.
        QCOMPARE(w->diagram_view->scene()->scale_x, scale_x);
        // Building the choosers stored nothing.
        QCOMPARE(settings.load_diagram_width_scale(), width_key.isEmpty() ? QStringLiteral("standard") : width_key);
        // The chart's chooser is not built here: standard.
        QCOMPARE(w->_get_timeline_scale_x(), 2.0);
        // Coming to the tab shows 04:00 at the left, the first station at the top.
        QCOMPARE(w.graph_x(), int(240 * scale_x));
        // The header scrolls with the graph. 04:00 is minute 240, so both stand at 1440 for 6.0
        // pixels a minute and at 720 for 3.0.
        QCOMPARE(w.header_x(), w.graph_x());
        QCOMPARE(w.graph_y(), 0);
    }

    // The order matters as much as the values: the tests below pick scales by chooser index, 1
    // being standard, 2 slightly wide and 3 wide.
    void scale_table() {
        QStringList keys;
        QStringList texts;
        for (const ViewScale& s : view_scales()) {
            keys << s.key;
            texts << s.text;
        }
        QCOMPARE(keys, QStringList({"narrow", "standard", "slightly_wide", "wide"}));
        QCOMPARE(texts, QStringList({"狭め", "標準", "やや広め", "広め"}));
        QCOMPARE(view_scale("wide").chart_px_per_minute, 4.0);
        // An unknown key gives the standard scale, not an error. The "unknown" row of
        // stored_scale() relies on this.
        QCOMPARE(view_scale("nonsense").graph_px_per_minute, 6.0);
    }

    void width_wide_scrolls_to_four() {
        Window w;
        // Moves away from 04:00 first, so that the position checked below can only come from the
        // change of width.
        w->diagram_view->horizontalScrollBar()->setValue(100);
        w->diagram_width_combo->setCurrentIndex(3);
        QCOMPARE(AppSettings().load_diagram_width_scale(), QStringLiteral("wide"));
        QCOMPARE(w->diagram_view->scene()->scale_x, 30.0);
        QCOMPARE(w->diagram_header_view->scene()->scale_x, 30.0);
        // The graph is 2160 minutes wide, which is 36 hours: 64800 pixels at 30 a minute. 04:00
        // then lies at 240 * 30 = 7200.
        QCOMPARE(w->diagram_view->scene()->sceneRect().width(), 2160 * 30.0);
        QCOMPARE(w.graph_x(), 7200);
        QCOMPARE(w.header_x(), 7200);
    }

    void height_keeps_position() {
        Window w;
        // 2000 is not the 04:00 position, which is 1440 at the standard width, so a reset would be
        // noticed. A change of height leaves the time axis alone and must leave the position alone
        // too.
        w->diagram_view->horizontalScrollBar()->setValue(2000);
        w->diagram_height_combo->setCurrentIndex(3);
        QCOMPARE(AppSettings().load_diagram_height_scale(), QStringLiteral("wide"));
        QCOMPARE(w->diagram_view->scene()->scale_y, 1.0);
        QCOMPARE(w.graph_x(), 2000);
        QCOMPARE(w.header_x(), 2000);
    }

    void coupled_bars_both_ends() {
        Window w;
        w->diagram_height_combo->setCurrentIndex(3);  // taller than the view
        QScrollBar* graph_h = w->diagram_view->horizontalScrollBar();
        QScrollBar* graph_v = w->diagram_view->verticalScrollBar();
        // If the graph fitted the view, its vertical bar could only stand at 0 and the vertical
        // checks below would prove nothing.
        QVERIFY(graph_v->maximum() > 0);
        graph_h->setValue(graph_h->maximum());
        graph_v->setValue(graph_v->maximum());
        // The header and the axis must be able to scroll as far as the graph. With a shorter range
        // their bars would stop early and, being coupled both ways, could pull the graph back from
        // its end, which the two checks on the graph's own bars would show.
        QCOMPARE(w.header_x(), graph_h->maximum());
        QCOMPARE(w.axis_y(), graph_v->maximum());
        QCOMPARE(graph_h->value(), graph_h->maximum());
        QCOMPARE(graph_v->value(), graph_v->maximum());
        // And back from the header and the axis.
        w->diagram_header_view->horizontalScrollBar()->setValue(0);
        w->diagram_station_view->verticalScrollBar()->setValue(0);
        QCOMPARE(w.graph_x(), 0);
        QCOMPARE(w.graph_y(), 0);
    }

    void line_target_disables_route_list() {
        Window w;
        // The first entry follows the route list and the other two are lines, so index 2 selects
        // L2.
        QCOMPARE(w->diagram_line_combo->count(), 3);
        QCOMPARE(w->diagram_line_combo->itemText(0), QStringLiteral("選択中の運行系統"));
        QCOMPARE(w->diagram_line_combo->itemText(1), QStringLiteral("一号線"));
        QVERIFY(w->route_list_widget->isEnabled());
        w->diagram_line_combo->setCurrentIndex(2);
        // While a line is the target the route list does not decide what is drawn, so it is
        // disabled until the first entry is chosen again.
        QVERIFY(!w->route_list_widget->isEnabled());
        QCOMPARE(w->diagram_view->scene()->selected_target, QStringLiteral("L2"));
        // A refresh keeps the line and the disabled list.
        w->_on_timetable_settings_changed(false);
        QCOMPARE(w->diagram_line_combo->currentIndex(), 2);
        QVERIFY(!w->route_list_widget->isEnabled());
        w->diagram_line_combo->setCurrentIndex(0);
        QVERIFY(w->route_list_widget->isEnabled());
        // The first entry is known to the scene as "route", not by the id of a route; the route
        // itself is kept apart in route_id.
        QCOMPARE(w->diagram_view->scene()->selected_target, QStringLiteral("route"));
        // The timetable tabs enable it whatever the graph's target.
        w->diagram_line_combo->setCurrentIndex(1);
        w->main_tab_bar->setCurrentIndex(0);
        QVERIFY(w->route_list_widget->isEnabled());
    }

    void route_keeps_diagram_resets() {
        Window w;
        w->diagram_view->horizontalScrollBar()->setValue(3000);
        // Row 1 is R2, the copy made by page_project(). Another route keeps the time position,
        // while another diagram, chosen below, goes back to 04:00 at 1440.
        w->route_list_widget->setCurrentRow(1);
        QCOMPARE(w->diagram_view->scene()->route_id, QStringLiteral("R2"));
        QCOMPARE(w.graph_x(), 3000);
        w->diagram_list_widget->setCurrentRow(1);
        QCOMPARE(w->diagram_view->scene()->diagram_id, QStringLiteral("hd"));
        QCOMPARE(w.graph_x(), 1440);
        QCOMPARE(w.header_x(), 1440);
        // Coming back to the tab also returns to 04:00.
        w->diagram_view->horizontalScrollBar()->setValue(3000);
        // Leaving for a timetable tab and returning is what resets the position here; 3000 was set
        // just before so that the reset can be seen.
        w->main_tab_bar->setCurrentIndex(0);
        w->main_tab_bar->setCurrentIndex(2);
        QCOMPARE(w.graph_x(), 1440);
    }

    void type_filter_kept() {
        Window w;
        QCOMPARE(w->diagram_type_combo->itemText(0), QStringLiteral("全ての種別"));
        // The example draws one train, tr1, so the count is 1 when it is let through and 0 when it
        // is filtered out.
        QCOMPARE(w.train_paths(), 1);
        w->diagram_type_combo->setCurrentIndex(2);  // 快速: tr1 is 普通
        QCOMPARE(w->diagram_view->scene()->filter_train_type_id, std::optional<QString>("T2"));
        QCOMPARE(w.train_paths(), 0);
        // Types edited elsewhere: a new one first, the chosen one renamed.
        object_or_null(w->project.train_types, "T2")->set(keys::train_type_name, "急行");
        w->project.train_types->set("T0", make_object({{"train_type_id", "T0"}}));
        // The new type moves T2 from index 2 to 3. A page that restored the index would now select
        // another type, so this checks that the choice is kept by id.
        w->project.train_types_order->insert(w->project.train_types_order->begin(), QStringLiteral("T0"));
        // The records were edited directly, without telling the window. Leaving the page and
        // coming back makes it read the types again.
        w->main_tab_bar->setCurrentIndex(0);
        w->main_tab_bar->setCurrentIndex(2);
        QCOMPARE(w->diagram_type_combo->currentText(), QStringLiteral("急行"));
        // T0 was made with an id only, so the chooser shows the id in place of a name.
        QCOMPARE(w->diagram_type_combo->itemText(1), QStringLiteral("T0"));
        QCOMPARE(w.train_paths(), 0);
        // Once the type is gone, all types again.
        w->project.train_types->erase("T2");
        // The record and the entry in the order list go together, so that the order names no type
        // without a record.
        w->project.train_types_order->erase(w->project.train_types_order->end() - 1);
        w->_on_timetable_settings_changed(false);
        QCOMPARE(w->diagram_type_combo->currentIndex(), 0);
        QCOMPARE(w.train_paths(), 1);
    }

    void undo_redraws_in_place() {
        Window w;
        w->main_tab_bar->setCurrentIndex(0);
        TimetableModel* model = w->timetable_model();
        // The first station's departure: 09:00 -> 10:00, one undo step.
        int row = -1;
        // There is no break, so the last row whose header starts with "A" is taken. For the first
        // station that is its departure.
        for (int r = 0; r < model->rowCount(); ++r)
            if (model->headerData(r, Qt::Vertical).toString().startsWith(QStringLiteral("A")))
                row = r;
        QVERIFY(row >= 0);
        // Four digits are read as a time: "1000" is 10:00. The edit goes through the model, which
        // makes it an undo step.
        QVERIFY(model->setData(model->index(row, 0), QStringLiteral("1000")));
        w->main_tab_bar->setCurrentIndex(2);
        // The first point of a train path is its earliest drawn time. With a single train on the
        // graph the first path found is the right one; -1 means that none is drawn.
        auto first_x = [&w] {
            for (QGraphicsItem* item : w->diagram_view->scene()->items())
                if (auto* path = dynamic_cast<DiagramTrainPathItem*>(item))
                    return path->points().first().x();
            return -1.0;
        };
        // 10:00 is minute 600, so 3600 pixels at 6 a minute. After the undo the departure is
        // 09:00, minute 540, at 3240.
        QCOMPARE(first_x(), 600 * 6.0);
        // Set after coming to the tab, because that scrolls to 04:00. Undo and redo must both
        // leave the graph at this place.
        w->diagram_view->horizontalScrollBar()->setValue(2500);
        w->_on_undo();
        QCOMPARE(first_x(), 540 * 6.0);
        QCOMPARE(w.graph_x(), 2500);
        w->_on_redo();
        QCOMPARE(first_x(), 600 * 6.0);
        QCOMPARE(w.graph_x(), 2500);
    }

    // With nothing changed since the last build, coming back to the tab keeps the scene and
    // only scrolls as a refresh does; what shows is what a rebuild shows.
    void unchanged_refresh_keeps_the_scene() {
        Window w;
        // Lets the first layout and painting finish before the scene is marked and scrolled.
        QApplication::processEvents();
        mark_scene(w);
        w->diagram_view->horizontalScrollBar()->setValue(3000);
        w->diagram_view->verticalScrollBar()->setValue(20);
        // Changing tabs to and fro calls for a refresh although no record, choice or scale has
        // changed.
        w->main_tab_bar->setCurrentIndex(0);
        w->main_tab_bar->setCurrentIndex(2);
        QVERIFY(scene_kept(w));
        QCOMPARE(w.graph_x(), 1440);
        QCOMPARE(w.header_x(), 1440);
        // Compared with each other, not with a number, since how far the graph can scroll down
        // depends on the height of the view.
        QCOMPARE(w.axis_y(), w.graph_y());
        const QList<QImage> kept = shots(w);

        // Drops the memory of what the scene was built from, so the refresh after it has to build
        // everything again even with the same input.
        w->diagram_view->forget_build();
        w->_on_timetable_settings_changed(true);
        QVERIFY(!scene_kept(w));
        QCOMPARE(w.graph_x(), 1440);
        // The pictures of the kept scene and of the new one must be the same, pixel for pixel, in
        // all three views.
        QCOMPARE(shots(w), kept);
    }

    // Going to the graph and back with nothing changed keeps the grid's layout; the grid
    // shows what a rebuild shows, its selection dropped as a rebuild drops it. A change in
    // between lays it out anew.
    void unchanged_refresh_keeps_the_grid_layout_data() {
        QTest::addColumn<bool>("changed");
        QTest::newRow("nothing changed") << false;
        QTest::newRow("records changed") << true;
    }

    void unchanged_refresh_keeps_the_grid_layout() {
        QFETCH(bool, changed);
        Window w;
        w->main_tab_bar->setCurrentIndex(0);
        TimetableModel* model = w->timetable_model();
        TimetableView* view = w->timetable_view;
        // The name in the first station row is overwritten in the model's own layout, not in the
        // project. Laying the grid out again would write the real name back, so a surviving "mark"
        // shows that the layout was kept.
        const QString first_row = model->station_rows.front().name;
        model->station_rows.front().name = QStringLiteral("mark");
        // The header rows come first, so this is the first station row. The selection is made only
        // to see that the return to the tab drops it.
        view->setCurrentIndex(model->index(TimetableModel::HEADER_ROW_COUNT, 0));
        QVERIFY(view->selectionModel()->hasSelection());
        w->main_tab_bar->setCurrentIndex(2);
        // Marks the project as modified without touching a record: the mark alone must be enough
        // to have the grid laid out again.
        if (changed)
            w->set_modified(true);
        w->main_tab_bar->setCurrentIndex(0);
        QCOMPARE(model->station_rows.front().name == QStringLiteral("mark"), !changed);
        QVERIFY(!view->selectionModel()->hasSelection());
        QVERIFY(!view->currentIndex().isValid());
        // The comparison of pictures below is about a kept layout. In the changed case the grid
        // has already been laid out anew.
        if (changed)
            return;
        // Puts the real name back before the grab, or the kept picture would differ from the
        // rebuilt one by the mark.
        model->station_rows.front().name = first_row;
        QApplication::processEvents();
        const QImage kept = view->grab().toImage();
        // Called with the route, diagram and direction already shown, this lays the grid out
        // directly, without the check for changes that a refresh makes.
        model->update_data(model->route_id, model->diagram_id, model->direction);
        QApplication::processEvents();
        QCOMPARE(view->grab().toImage(), kept);
    }

    // Each thing a build draws from makes the next refresh build anew.
    void every_input_of_a_build_rebuilds_data() {
        QTest::addColumn<int>("change");
        QTest::newRow("records changed") << 0;
        QTest::newRow("route") << 1;
        QTest::newRow("diagram") << 2;
        QTest::newRow("target") << 3;
        QTest::newRow("type filter") << 4;
        QTest::newRow("width") << 5;
        QTest::newRow("height") << 6;
    }

    void every_input_of_a_build_rebuilds() {
        QFETCH(int, change);
        Window w;
        mark_scene(w);
        // Setting the modified mark draws nothing by itself, so case 0 asks for the refresh. The
        // other cases use the lists and choosers, whose change signals lead to it. The indices
        // must differ from the current ones, as no signal comes otherwise: the scales start at 1,
        // standard, and go to 2.
        switch (change) {
        case 0:
            w->set_modified(true);
            w->_on_timetable_settings_changed(false);
            break;
        case 1: w->route_list_widget->setCurrentRow(1); break;
        case 2: w->diagram_list_widget->setCurrentRow(1); break;
        case 3: w->diagram_line_combo->setCurrentIndex(1); break;
        case 4: w->diagram_type_combo->setCurrentIndex(1); break;
        case 5: w->diagram_width_combo->setCurrentIndex(2); break;
        default: w->diagram_height_combo->setCurrentIndex(2); break;
        }
        QVERIFY(!scene_kept(w));
    }

    // An undo or redo whose trains the graph neither drew nor would draw now keeps it.
    void history_step_rebuilds_only_for_drawn_trains_data() {
        QTest::addColumn<QString>("route");
        QTest::addColumn<bool>("filter_t2");
        QTest::addColumn<bool>("type_event");
        QTest::addColumn<bool>("rebuilt");
        // The graph shows route R, so a step on the train of R2 changes nothing drawn.
        QTest::newRow("another route's train") << "R2" << false << true << false;
        QTest::newRow("a drawn train") << "R" << false << true << true;
        // The filter is T2 and the step changes only the number of tr1, which is of type T1 before
        // and after it. The train is never drawn, so the scene is kept.
        QTest::newRow("filtered out before and after") << "R" << true << false << false;
        // Undo turns tr1 into a T2 train, which the filter lets through, so it has to appear. Redo
        // turns it back into T1, so it has to go. Looking at the state on one side of the step
        // only would miss one of the two.
        QTest::newRow("passes the filter after the step") << "R" << true << true << true;
    }

    void history_step_rebuilds_only_for_drawn_trains() {
        QFETCH(QString, route);
        QFETCH(bool, filter_t2);
        QFETCH(bool, type_event);
        QFETCH(bool, rebuilt);
        Window w;
        if (filter_t2)
            w->diagram_type_combo->setCurrentIndex(2);
        // The step made tr1 (of type T1, number 101) what it is now.
        EventStep step;
        // The old value comes first and the new one second. The records already hold the new
        // value, so undo is what first changes them. The events are held by unique pointers, which
        // is why the step is moved into the history below.
        if (type_event)
            step.push_back(std::make_unique<ChangeTrainTypeEvent>(route, "outbound", "tr1", Value("T2"), Value("T1")));
        else
            step.push_back(std::make_unique<ChangeTrainNumberEvent>(route, "outbound", "tr1", Value("9"), Value("101")));
        w->history_manager->push_events(std::move(step));
        // A push is a change of its own: the graph draws anew once.
        w->_on_timetable_settings_changed(false);
        mark_scene(w);
        w->_on_undo();
        QCOMPARE(!scene_kept(w), rebuilt);
        // Marked again because a rebuild after the undo would have thrown the first mark away.
        mark_scene(w);
        w->_on_redo();
        QCOMPARE(!scene_kept(w), rebuilt);
        // A kept scene stays current for the next refresh too.
        mark_scene(w);
        w->_on_timetable_settings_changed(false);
        QVERIFY(scene_kept(w));
    }

    // The row header's left click and its menu entry both open the board, for the shown
    // route, diagram and direction; a station without its record opens under its id.
    void grid_opens_station_board_data() {
        QTest::addColumn<bool>("by_menu");
        QTest::addColumn<bool>("drop_record");
        QTest::newRow("left click") << false << false;
        QTest::newRow("menu") << true << false;
        QTest::newRow("station without a record") << false << true;
    }

    void grid_opens_station_board() {
        QFETCH(bool, by_menu);
        QFETCH(bool, drop_record);
        TovraxProject p = page_project();
        // The route still stops at B, only the station record is gone. Its id is then all there is
        // to show.
        if (drop_record)
            p.stations->erase("B");
        Window w(std::move(p));
        // Tab 1 is the timetable of the other direction, which the board is expected to open on:
        // 上り.
        w->main_tab_bar->setCurrentIndex(1);
        TimetableView* view = w->timetable_view;
        TimetableModel* model = w->timetable_model();
        int row = -1;
        // The station is found by its header text, its id when it has no record. The last matching
        // row is used; any row of the station will do.
        for (int r = 0; r < model->rowCount(); ++r)
            if (model->headerData(r, Qt::Vertical).toString().startsWith(drop_record ? "B" : "ビー"))
                row = r;
        QVERIFY(row >= 0);
        QString title;
        QString tab;
        QString target;
        // Takes any modal window, not just the board, and closes it, so that an unexpected one
        // ends in a failed check on the empty title and does not hold up the test. Must be set
        // before the click that opens it.
        answer_modal([&](QWidget* modal) {
            auto* board = qobject_cast<StationTimetablePreviewDialog*>(modal);
            if (board) {
                title = board->windowTitle();
                tab = board->tab_direction->tabText(board->tab_direction->currentIndex());
                target = board->combo_target->currentData().toString();
            }
            modal->close();
        });
        QHeaderView* header = view->verticalHeader();
        // Five pixels inside the section of the row, in viewport coordinates, so it holds for a
        // scrolled grid as well.
        const QPoint at(5, header->sectionViewportPosition(row) + 5);
        if (by_menu) {
            // Queued before the right click, because the menu runs its own event loop and the
            // click may not return until the menu is closed.
            QTimer::singleShot(0, [] {
                auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                if (!menu)
                    return;
                for (QAction* action : menu->actions())
                    if (action->text() == QStringLiteral("この駅の時刻表を表示")) {
                        QVERIFY(action->isEnabled());
                        // Return triggers the active entry, so the wanted one is made active
                        // first.
                        menu->setActiveAction(action);
                    }
                QTest::keyClick(menu, Qt::Key_Return);
            });
            QTest::mouseClick(header->viewport(), Qt::RightButton, Qt::NoModifier, at);
        } else {
            QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        }
        // The board may come up only after the click has been handled, so the check waits while
        // events run.
        QTRY_VERIFY(!title.isEmpty());
        QCOMPARE(title, drop_record ? QStringLiteral("Bの時刻表") : QStringLiteral("ビーの時刻表"));
        QCOMPARE(tab, QStringLiteral("上り"));
        // The board's target chooser carries the route id as its data: the route shown in the grid
        // is preselected.
        QCOMPARE(target, QStringLiteral("R"));
    }
};

QTEST_MAIN(TestDiagramPage)
#include "tst_diagram_page.moc"
