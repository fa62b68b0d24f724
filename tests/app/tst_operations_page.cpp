// The vehicle-operation page in the real window: the group chooser and the list, the
// editor and preview hooks, the width chooser, the scroll coupling and margins, and the
// chart's edits through the window's undo.

#include "app/scripted_prompts.h"
#include "timeline/timeline_fixture.h"

#include "main_window_operations.h"

#include <QAction>
#include <QComboBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QtTest>

using namespace tovrax;

namespace {

// Builds a shown main window from a fixture project and leaves it on the operation page. The
// window is declared after prompts, so it is destroyed first, while the object that supplied its
// prompts still exists.
struct Page {
    ScriptedPrompts prompts;
    std::unique_ptr<MainWindow> window;

    explicit Page(tl::Project& p, int operations = 0) {
        // Adds x0, x1 and so on. A row is 70 pixels high, so 30 operations make 2100 pixels of
        // rows, far more than the 700-pixel window shows, and both views have to scroll.
        for (int i = 0; i < operations; ++i)
            p.op(QStringLiteral("x%1").arg(i));
        // The project is moved out of the fixture, so it must be complete before this line.
        // Afterwards the data is reached through window->project, not through p.project.
        window = std::make_unique<MainWindow>(std::move(p.project), QString(), prompts.prompts());
        window->resize(1200, 700);
        window->show();
        // Index 3 is the operation page; later tests switch to 0 and back to 3 to leave it and
        // enter it again.
        window->main_tab_bar->setCurrentIndex(3);
    }
    TimelineScene* scene() const { return window->timeline_view->scene; }
    ObjectRef diagram() const { return window->project.diagram(QStringLiteral("d1")); }
};

}  // namespace

class TestOperationsPage : public QObject {
    Q_OBJECT

private slots:
    // Runs once for the whole class, not before each test, so a setting stored by one test is
    // still there for the next. The isolation has to come first, since the clearing must act on
    // the isolated store.
    void initTestCase() {
        isolate_settings_store();
        clear_settings_store();
    }
    // Qt Test runs these slots in the order of declaration, and car_count_as_listed_data only
    // feeds rows to the test whose name it extends.
    void list_rows_and_group_chooser();
    void car_count_as_listed_data();
    void car_count_as_listed();
    void diagram_without_groups();
    void editor_hook_and_button();
    void number_press_opens_the_preview_later();
    void width_chooser_is_stored();
    void scrolling_and_margins();
    void list_and_chart_viewports_line_up();
    void width_change_keeps_the_time_at_the_left_edge();
    void unchanged_tab_switch_keeps_the_page();
    void chart_opens_at_the_start_of_the_day();
    void chart_edit_undone_from_the_menu();
};

void TestOperationsPage::list_rows_and_group_chooser() {
    tl::Project p;
    // The start time lacks its leading zeros and the end time is no time at all: the row must show
    // 05:03 and --:-- for them.
    const ObjectRef o1 = p.op(QStringLiteral("o1"), QStringLiteral("5:3:00"), QStringLiteral("x"));
    // Markup in a number typed by the user, to see that the rich text of the list shows it as
    // characters.
    o1->set(keys::operation_number, QStringLiteral("<b>1"));
    o1->set(keys::start_location, QStringLiteral("A"));
    o1->set(keys::start_track, QStringLiteral("2"));
    o1->set(keys::main_color, QStringLiteral("not a colour"));
    p.op(QStringLiteral("o2"));
    Page page(p);
    QCOMPARE(page.window->op_group_combo->count(), 1);
    QCOMPARE(page.window->op_group_combo->currentText(), QStringLiteral("G"));
    OperationPageList* list = page.window->op_list_widget;
    QCOMPARE(list->count(), 2);
    // The chart must use the same row height as the list: two rows of 70 make the scene height of
    // 140 checked at the end.
    QCOMPARE(list->item(0)->sizeHint(), QSize(240, 70));
    const QString number = list->item(0)->data(OperationPageList::NumberRole).toString();
    // The angle brackets arrive escaped, so the cell reads <b>1 and the rest of it does not turn
    // bold.
    QVERIFY(number.contains(QStringLiteral("&lt;b&gt;1")));
    QVERIFY(number.contains(QStringLiteral("(4両)")));
    // The start has place A and track 2, so the track follows in small grey type. No end place is
    // set, which gives the question mark and no track.
    QCOMPARE(list->item(0)->data(OperationPageList::PlaceRole).toString(),
             QStringLiteral("○A<span style='font-size: 10px; color: gray;'>(2)</span><br/>△？<br/>05:03 - --:--"));
    // The text in main_color names no colour, so the row falls back to white.
    QCOMPARE(list->item(0)->data(OperationPageList::ColorRole).value<QColor>(), QColor(QStringLiteral("#ffffff")));
    QCOMPARE(page.scene()->sceneRect().height(), 140.0);
}

void TestOperationsPage::car_count_as_listed_data() {
    // The count as the file holds it.
    QTest::addColumn<QByteArray>("cars");
    // The cars column holds JSON source, and this one the part of the number cell expected for it.
    QTest::addColumn<QString>("shown");
    QTest::newRow("whole") << QByteArray("6") << QStringLiteral("(6両)");
    // The fraction is cut off, not rounded: 2.9 gives 2.
    QTest::newRow("fraction") << QByteArray("2.9") << QStringLiteral("(2両)");
    // Converting a double that does not fit the integer type is undefined in C++, so such a count
    // has to be caught before the conversion; it is listed as 0.
    QTest::newRow("past 64 bits") << QByteArray("1e300") << QStringLiteral("(0両)");
    QTest::newRow("below 64 bits") << QByteArray("-1e300") << QStringLiteral("(0両)");
    // The quotes belong to the JSON, so this is a string; it counts as 0 even though it reads as a
    // number.
    QTest::newRow("text") << QByteArray("\"6\"") << QStringLiteral("(0両)");
}

void TestOperationsPage::car_count_as_listed() {
    QFETCH(QByteArray, cars);
    QFETCH(QString, shown);
    tl::Project p;
    // Parsing the JSON gives the value the type it would have in a file, so numbers and the string
    // take the same path.
    p.op(QStringLiteral("o1"))->set(keys::car_count, parse_json(cars.toStdString()));
    Page page(p);
    QVERIFY(page.window->op_list_widget->item(0)->data(OperationPageList::NumberRole).toString().contains(shown));
}

void TestOperationsPage::diagram_without_groups() {
    tl::Project p;
    p.op(QStringLiteral("o1"));
    // Only the order of the groups is emptied, and the operation added above stays in the project.
    // The chooser, the list and the chart must all come out empty from that.
    p.diagram->set(keys::operation_groups_order, make_array());
    Page page(p);
    QVERIFY(!page.window->op_group_combo->isEnabled());
    QCOMPARE(page.window->op_list_widget->count(), 0);
    QCOMPARE(page.scene()->sceneRect().height(), 0.0);
}

void TestOperationsPage::editor_hook_and_button() {
    tl::Project p;
    p.op(QStringLiteral("o1"));
    Page page(p);
    // Without an editor the button stays disabled.
    page.window->editors().operations = nullptr;
    // The button's state is brought up to date together with the group chooser, so the test calls
    // this after each change of the hook.
    page.window->_update_op_group_combo();
    QVERIFY(!page.window->btn_edit_operations->isEnabled());
    QStringList calls;
    page.window->editors().operations = [&](QWidget* parent, TovraxProject& project, const QString& diagram_id,
                                            const QString& group_id, const QString& operation_id) {
        // Joins the three ids into one string, so that a single comparison covers the arguments
        // and the number of calls.
        calls << diagram_id + QLatin1Char('/') + group_id + QLatin1Char('/') + operation_id;
        QCOMPARE(parent, page.window.get());
        // The editor renames the group in place.
        object_or_null(object_or_null(project.diagram(diagram_id), keys::operation_groups), group_id)
            ->set(keys::operation_group_name, QStringLiteral("新"));
    };
    page.window->_update_op_group_combo();
    QVERIFY(page.window->btn_edit_operations->isEnabled());
    page.window->btn_edit_operations->click();
    // Nothing follows the last slash: the button passes the chosen group and an empty operation
    // id.
    QCOMPARE(calls, QStringList{QStringLiteral("d1/g1/")});
    // The test does not refresh the chooser after the click, so the new name shows that the page
    // does so itself once the editor returns. The selection is still the same group id.
    QCOMPARE(page.window->op_group_combo->currentText(), QStringLiteral("新"));
    QCOMPARE(page.window->op_group_combo->currentData().toString(), QStringLiteral("g1"));
}

void TestOperationsPage::number_press_opens_the_preview_later() {
    tl::Project p;
    p.op(QStringLiteral("o1"));
    p.op(QStringLiteral("o2"));
    Page page(p);
    QStringList opened;
    page.window->editors().operation_preview = [&](QWidget*, TovraxProject&, const QString& diagram_id,
                                                   const QString& operation_id) {
        opened << diagram_id + QLatin1Char('/') + operation_id;
        // Closing the preview's editor rebuilds the list under the press.
        page.window->_update_op_group_combo();
    };
    OperationPageList* list = page.window->op_list_widget;
    // Rows are 240 by 70, so this point lies at half the height of the second row, inside the
    // number cell. Adding 100 to x moves it into the place cell.
    const QPoint number = list->visualItemRect(list->item(1)).topLeft() + QPoint(50, 35);
    // Neither the right button nor a press on the place cell may open the preview; only the third
    // press counts.
    QTest::mousePress(list->viewport(), Qt::RightButton, {}, number);
    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, number + QPoint(100, 0));  // the place cell
    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, number);
    // The press itself opens nothing. The preview has to wait until the list has finished with the
    // press, because the hook rebuilds the list and so replaces the items the press was aimed at.
    QVERIFY(opened.isEmpty());
    // Runs the event loop until the hook has been called. Exactly one entry also proves that the
    // first two presses had no effect.
    QTRY_COMPARE(opened, QStringList{QStringLiteral("d1/o2")});
    QCOMPARE(list->count(), 2);
}

void TestOperationsPage::width_chooser_is_stored() {
    tl::Project p;
    p.op(QStringLiteral("o1"));
    Page page(p);
    QCOMPARE(page.window->timeline_width_combo->currentData().toString(), QStringLiteral("standard"));
    // The entry is found by its stored key, so the test depends neither on the label nor on the
    // position.
    page.window->timeline_width_combo->setCurrentIndex(page.window->timeline_width_combo->findData(QStringLiteral("wide")));
    QCOMPARE(page.window->app_settings.load_timeline_width_scale(), QStringLiteral("wide"));
    // The chart spans 36 hours: 36 * 60 minutes at 4 pixels each make 8640.
    QCOMPARE(page.scene()->sceneRect().width(), 8640.0);
    // The header is as wide as the chart plus its own right margin, so both widths have to change
    // together.
    QCOMPARE(page.window->timeline_header_view->scene->sceneRect().width(),
             8640.0 + page.window->timeline_header_view->scene->right_margin);
    // A new window starts at the stored width.
    tl::Project q;
    q.op(QStringLiteral("o1"));
    Page again(q);
    // The scale is in pixels per minute; 4 is the wide setting, read from the store because
    // nothing was chosen in this window.
    QCOMPARE(again.scene()->scale_x, 4.0);
    // The stored width outlives this test, so it is changed back from wide: later tests count on 2
    // pixels per minute.
    page.window->timeline_width_combo->setCurrentIndex(1);
}

void TestOperationsPage::scrolling_and_margins() {
    tl::Project p;
    p.op(QStringLiteral("o1"));
    Page few(p);
    // One row fits the window, so the chart needs no vertical scroll bar and the header no margin
    // to make up for it.
    QCOMPARE(few.window->timeline_header_view->scene->right_margin, 0);
    tl::Project q;
    Page page(q, 30);
    // Lets the layout settle first, because the scroll ranges depend on the final size of the
    // viewports.
    QCoreApplication::processEvents();
    QScrollBar* chart_v = page.window->timeline_view->verticalScrollBar();
    // Makes sure that 35 is within the range; a clamped value would make the next comparison
    // meaningless.
    QVERIFY(chart_v->maximum() > 35);
    chart_v->setValue(35);
    // 35 is half a row, so the list has to scroll by pixels and not by whole rows to follow the
    // chart.
    QCOMPARE(page.window->op_list_widget->verticalScrollBar()->value(), 35);
    // The coupling works in the other direction too. It comes to rest because a scroll bar signals
    // only when its value really changes.
    page.window->op_list_widget->verticalScrollBar()->setValue(70);
    QCOMPARE(chart_v->value(), 70);
    // With 30 rows the chart's vertical scroll bar takes width from its viewport. The margin lets
    // the header scroll as far to the right as the chart.
    QVERIFY(page.window->timeline_header_view->scene->right_margin > 0);
    page.window->timeline_view->horizontalScrollBar()->setValue(300);
    QCOMPARE(page.window->timeline_header_view->horizontalScrollBar()->value(), 300);
}

void TestOperationsPage::list_and_chart_viewports_line_up() {
    tl::Project p;
    Page page(p, 30);
    QCoreApplication::processEvents();
    QWidget* list = page.window->op_list_widget->viewport();
    QWidget* chart = page.window->timeline_view->viewport();
    // The two viewports have different parents, so both are mapped to window coordinates before
    // they are compared.
    const QRect list_rect(list->mapTo(page.window.get(), QPoint(0, 0)), list->size());
    const QRect chart_rect(chart->mapTo(page.window.get(), QPoint(0, 0)), chart->size());
    QCOMPARE(list_rect.top(), chart_rect.top());
    // Equal heights matter as much as equal tops: with the same rows, a taller viewport would have
    // a smaller scroll maximum, and the rows would part at the end.
    QCOMPARE(list_rect.height(), chart_rect.height());
    // Both reach the end of the rows.
    QScrollBar* chart_v = page.window->timeline_view->verticalScrollBar();
    // At the very end a smaller range on either side would clamp the value and show up as a
    // difference.
    chart_v->setValue(chart_v->maximum());
    QCOMPARE(chart_v->value(), chart_v->maximum());
    QCOMPARE(page.window->op_list_widget->verticalScrollBar()->value(), chart_v->maximum());
}

void TestOperationsPage::width_change_keeps_the_time_at_the_left_edge() {
    tl::Project p;
    p.op(QStringLiteral("o1"));
    Page page(p);
    QCoreApplication::processEvents();
    QComboBox* width = page.window->timeline_width_combo;
    QScrollBar* chart_h = page.window->timeline_view->horizontalScrollBar();
    // 7 * 60 * 2 is 840 pixels. The same minute lies at 1680 when wide and at 420 when narrow, so
    // the scroll value has to be scaled along with the chart.
    chart_h->setValue(7 * 60 * 2);  // 7:00 at standard
    width->setCurrentIndex(width->findData(QStringLiteral("wide")));
    QCOMPARE(chart_h->value(), 7 * 60 * 4);
    QCOMPARE(page.window->timeline_header_view->horizontalScrollBar()->value(), 7 * 60 * 4);
    width->setCurrentIndex(width->findData(QStringLiteral("narrow")));
    // The narrow chart is 36 * 60 = 2160 pixels wide, so in a 1200-pixel window 420 is still
    // within the scroll range.
    QCOMPARE(chart_h->value(), 7 * 60);
    // Puts the stored width back for the tests that follow.
    width->setCurrentIndex(width->findData(QStringLiteral("standard")));
}

void TestOperationsPage::unchanged_tab_switch_keeps_the_page() {
    tl::Project p;
    for (const char* op : {"o1", "o2", "o3"})
        p.op(QString::fromLatin1(op), QStringLiteral("05:00:00"), QStringLiteral("23:00:00"));
    p.add_route(QStringLiteral("r2"));
    p.train(QStringLiteral("t1"), QStringLiteral("101"), {{"A", "", "06:00:00"}, {"B", "07:00:00", ""}},
            {QStringLiteral("o2")}, QStringLiteral("r2"));
    Page page(p);
    QCoreApplication::processEvents();
    TimelineScene* scene = page.scene();
    // Lists the chart's items by address: the same addresses after a switch mean that the items
    // were kept and not built again.
    auto addresses = [scene] {
        QList<quintptr> r;
        for (QGraphicsItem* i : scene->items())
            r << reinterpret_cast<quintptr>(i);
        // Sorted so that only the set of items counts, not the order in which the scene returns
        // them.
        std::sort(r.begin(), r.end());
        return r;
    };
    auto pictures = [&page] {
        return QList<QImage>{page.window->timeline_view->viewport()->grab().toImage(),
                             page.window->op_list_widget->viewport()->grab().toImage()};
    };
    // The events are processed before returning, so that work queued by the switch is done when
    // the page is compared.
    auto switch_away_and_back = [&page] {
        page.window->main_tab_bar->setCurrentIndex(0);
        page.window->main_tab_bar->setCurrentIndex(3);
        QCoreApplication::processEvents();
    };
    const QList<quintptr> items = addresses();
    const quintptr first_row = reinterpret_cast<quintptr>(page.window->op_list_widget->item(0));
    const QList<QImage> shown = pictures();
    switch_away_and_back();
    QCOMPARE(addresses(), items);
    QCOMPARE(reinterpret_cast<quintptr>(page.window->op_list_widget->item(0)), first_row);
    QVERIFY(pictures() == shown);
    // After a change the page is built anew, and a rebuild shows the same.
    page.window->set_modified(true);
    switch_away_and_back();
    QVERIFY(addresses() != items);
    QVERIFY(pictures() == shown);
}

// Qt would centre the 36-hour chart; it opens at 0:00 once, then keeps the user's place.
void TestOperationsPage::chart_opens_at_the_start_of_the_day() {
    tl::Project p;
    p.op(QStringLiteral("o1"));
    Page page(p);
    QScrollBar* chart_h = page.window->timeline_view->horizontalScrollBar();
    QCoreApplication::processEvents();
    // A chart that could not scroll would be at its minimum anyway, so there must be a range for
    // the next check to mean anything.
    QVERIFY(chart_h->maximum() > 0);
    QCOMPARE(chart_h->value(), chart_h->minimum());
    QCOMPARE(page.window->timeline_header_view->horizontalScrollBar()->value(), chart_h->value());
    chart_h->setValue(500);
    page.window->main_tab_bar->setCurrentIndex(0);
    page.window->main_tab_bar->setCurrentIndex(3);
    QCoreApplication::processEvents();
    // Leaves room for small shifts from 500, but not for a return to 0 or a jump far to the left.
    QVERIFY(chart_h->value() > 400);  // not sent back to the start
}

void TestOperationsPage::chart_edit_undone_from_the_menu() {
    tl::Project p;
    p.op(QStringLiteral("o1"));
    p.op(QStringLiteral("o2"));
    // On a route the sidebar does not show: laying out the shown route's grid drops stops
    // that have no place on it, and this route has no segments.
    p.add_route(QStringLiteral("r2"));
    p.train(QStringLiteral("t1"), QStringLiteral("101"), {{"A", "", "06:00:00"}, {"B", "07:00:00", ""}},
            {QStringLiteral("o1")}, QStringLiteral("r2"));
    Page page(p);
    TimelineScene* scene = page.scene();
    // The chart's view sits in the main window. The move below is made on the scene alone, yet it
    // must reach this window's modified flag and undo.
    QCOMPARE(scene->views().first()->window(), page.window.get());
    // Gives the first bar in the row of an operation, or null when the row is empty. It is looked
    // up again for each check, so no pointer to a bar is kept across an edit.
    auto bar_of = [scene](const QString& op) -> TimelineRectItem* {
        for (TimelineRectItem* bar : scene->get_row_rect_items(op))
            return bar;
        return nullptr;
    };
    QVERIFY(bar_of(QStringLiteral("o1")));
    // Fills the selection directly, in place of a mouse click on the bar.
    scene->selected_items.push_back(bar_of(QStringLiteral("o1")));
    // Moves the selection down by one row, which takes the train from o1 to o2.
    scene->move_selected_items(1);
    QVERIFY(page.window->is_modified);
    QVERIFY(bar_of(QStringLiteral("o2")));
    page.window->undo_action->trigger();
    QVERIFY(bar_of(QStringLiteral("o1")));
    // Both rows are checked: the bar must be back on o1 and also gone from o2, not just copied.
    QVERIFY(!bar_of(QStringLiteral("o2")));
    page.window->redo_action->trigger();
    QVERIFY(bar_of(QStringLiteral("o2")));
}

// Supplies main() with a QApplication, which has to exist before any widget is made.
QTEST_MAIN(TestOperationsPage)
#include "tst_operations_page.moc"
