// The train-number search of the main window over one table: what matches, the label,
// the chevrons with wrap-around, the label following cell changes and layouts.

#include "app/window_fixture.h"

#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabBar>
#include <QTest>

using namespace tovrax;

namespace {

// Columns 0 and 1 are the fixture's 101 and 103; then 2..16 as listed. "X9" is in
// columns 3, 8 and 15; column 5 has it in lower case. Diagram "holiday" runs the trains
// of columns 8 and 15 only, in that order.
TovraxProject search_project() {
    fixture::Builder b;
    // Added before the trains that name it.
    b.diagram("holiday", "休日");
    // Entry i lands in column i + 2, after the fixture's two trains: entry 1, "X9a", is column 3,
    // entry 6 is column 8 and entry 13 is column 15. Inserting or removing an entry shifts the
    // column numbers the tests expect.
    const QStringList numbers = {"120M", "X9a", "312", "x9", "A", "B", "X9b", "C", "C", "C", "C", "C", "C", "X9c", "D"};
    for (int i = 0; i < numbers.size(); ++i) {
        const QString id = QStringLiteral("N%1").arg(i + 2);
        const bool on_holiday = numbers[i] == "X9b" || numbers[i] == "X9c";
        // "weekday" is listed as well, so these two trains also keep their places, 8 and 15, in
        // the weekday table.
        if (on_holiday)
            b.train(id, numbers[i], make_array(), Value(), {"weekday", "holiday"});
        else
            b.train(id, numbers[i], make_array());
    }
    return b.build();
}

}  // namespace

// Every test works on a new, visible window. The helpers act through the widgets a user would
// touch and read the result straight away, without waiting, so the search has to update the label
// and the current cell within the same call.
class TestTrainSearch : public QObject {
    Q_OBJECT

    std::unique_ptr<MainWindow> w;

    // setText() emits textChanged but not textEdited, so the search must listen to the former for
    // these tests to work.
    void type(const QString& text) { w->train_search_edit->setText(text); }
    QString label() const { return w->train_search_label->text(); }
    // Gives -1 when there is no current cell.
    int current_column() const { return w->timetable_view->currentIndex().column(); }
    // Not the opposite of buttons_disabled(): if just one chevron is enabled both return false, so
    // a test of either catches chevrons that disagree.
    bool buttons_enabled() const { return w->btn_search_next->isEnabled() && w->btn_search_prev->isEnabled(); }
    bool buttons_disabled() const { return !w->btn_search_next->isEnabled() && !w->btn_search_prev->isEnabled(); }
    void click_cell(int row, int column) {
        const QModelIndex index = w->timetable_model()->index(row, column);
        // A cell scrolled out of view has its rectangle outside the viewport, and the click would
        // miss it.
        w->timetable_view->scrollTo(index);
        QTest::mouseClick(w->timetable_view->viewport(), Qt::LeftButton, {},
                          w->timetable_view->visualRect(index).center());
    }

private slots:
    void init() {
        // Comes before the window is built, so that the window never sees the user's own settings.
        fixture::isolate_settings();
        w = std::make_unique<MainWindow>(search_project(), QString(), fixture::silent_prompts());
        w->resize(1200, 800);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    }
    // Runs after a failed test too, so no window outlives its test.
    void cleanup() { w.reset(); }

    void bar_layout() {
        QCOMPARE(w->train_search_edit->placeholderText(), QStringLiteral("列車番号を検索"));
        QCOMPARE(w->train_search_edit->size(), QSize(160, 30));
        QCOMPARE(w->train_search_label->width(), 50);
        QCOMPARE(w->btn_search_next->size(), QSize(30, 30));
        QCOMPARE(w->btn_search_prev->property("class").toString(), QStringLiteral("borderless_button"));
        QVERIFY(w->timetable_search_bar->isAncestorOf(w->train_search_edit));
        // The x positions fix the order from left to right: redo button, field, label, previous,
        // next.
        QVERIFY(w->btn_redo->x() < w->train_search_edit->x());
        QVERIFY(w->train_search_label->x() < w->btn_search_prev->x());
        QVERIFY(w->btn_search_prev->x() < w->btn_search_next->x());
        // The first refresh, with an empty field, left the label empty and the buttons off.
        QCOMPARE(label(), QString());
        QVERIFY(buttons_disabled());
    }

    void trimmed_substring_and_white_space_only() {
        // Trimmed to "12", which is found at the start of 120M in column 2 and at the end of 312
        // in column 4. Typing moves to the first of them, in row 0.
        type(QStringLiteral(" 12 "));
        QCOMPARE(label(), QStringLiteral("1/2"));  // 120M and 312
        QCOMPARE(current_column(), 2);
        QCOMPARE(w->timetable_view->currentIndex().row(), 0);
        QVERIFY(buttons_enabled());
        QVERIFY(w->train_search_label->styleSheet().contains(QStringLiteral("#333333")));

        // The ideographic space and the tab are trimmed like ordinary spaces. What remains is an
        // empty query, which clears the label, unlike a query without matches, which reports that
        // nothing was found.
        type(QStringLiteral(" \u3000\t"));
        QCOMPARE(label(), QString());
        QVERIFY(buttons_disabled());
        QCOMPARE(current_column(), 2);  // nothing else changes

        type(QStringLiteral("zz"));
        QCOMPARE(label(), QStringLiteral("該当無し"));
        QVERIFY(w->train_search_label->styleSheet().contains(QStringLiteral("#cc3333")));
        QVERIFY(buttons_disabled());

        // Case-sensitive: "x" finds only the lower-case x9.
        type(QStringLiteral("x"));
        QCOMPARE(label(), QStringLiteral("1/1"));
        QCOMPARE(current_column(), 5);
        // Markup or pattern syntax is plain text.
        type(QStringLiteral(".*"));
        QCOMPARE(label(), QStringLiteral("該当無し"));
    }

    void chevrons_wrap_around() {
        type(QStringLiteral("X9"));
        QCOMPARE(label(), QStringLiteral("1/3"));
        QCOMPARE(current_column(), 3);
        // The rank depends on the column alone, so a click in row 3 of column 8 makes it the
        // second of three.
        click_cell(3, 8);
        QCOMPARE(label(), QStringLiteral("2/3"));
        // The chevrons start from the current cell, here the clicked one, and not from the match
        // they last visited.
        w->btn_search_next->click();
        QCOMPARE(current_column(), 15);
        QCOMPARE(label(), QStringLiteral("3/3"));
        w->btn_search_next->click();
        QCOMPARE(current_column(), 3);
        QCOMPARE(label(), QStringLiteral("1/3"));
        w->btn_search_prev->click();
        QCOMPARE(current_column(), 15);
        // A chevron always selects the train-number row, whichever row was current before.
        QCOMPARE(w->timetable_view->currentIndex().row(), 0);

        // Between matches and without a current cell.
        w->timetable_view->setCurrentIndex(w->timetable_model()->index(2, 10));
        // Column 10 lies between the matches in 8 and 15, so previous takes the nearest one to the
        // left.
        w->btn_search_prev->click();
        QCOMPARE(current_column(), 8);
        w->timetable_view->setCurrentIndex(QModelIndex());
        // Without a current cell next takes the first match, 3, and previous below takes the last,
        // 15.
        w->btn_search_next->click();
        QCOMPARE(current_column(), 3);
        w->timetable_view->setCurrentIndex(QModelIndex());
        w->btn_search_prev->click();
        QCOMPARE(current_column(), 15);
    }

    void label_follows_cell_clicks() {
        type(QStringLiteral("X9"));
        // A colour the search doesn't use itself, so any rewrite of the style would show in the
        // last check.
        w->train_search_label->setStyleSheet(QStringLiteral("color: #010203;"));
        // Column 6 holds "A", which doesn't match: the total stays and a dash takes the place of
        // the rank.
        click_cell(0, 6);
        QCOMPARE(label(), QStringLiteral("-/3"));
        click_cell(7, 15);
        QCOMPARE(label(), QStringLiteral("3/3"));
        // The colour is left alone on a cell change.
        QCOMPARE(w->train_search_label->styleSheet(), QStringLiteral("color: #010203;"));
    }

    void long_ranks_show_in_full() {
        // Large tables give ranks like 1000/1000, wider than the label's usual 50 pixels.
        fixture::Builder b;
        // The fixture's own trains, 101 and 103, contain no "L", so exactly these 1000 match.
        for (int i = 0; i < 1000; ++i)
            b.train(QStringLiteral("L%1").arg(i), QStringLiteral("L%1").arg(i), make_array());
        w = std::make_unique<MainWindow>(b.build(), QString(), fixture::silent_prompts());
        w->resize(1200, 800);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        type(QStringLiteral("L"));
        QCOMPARE(w->train_search_label->width(), 50);
        // Typing stopped at the first match, so one step back wraps to the last and gives the
        // longest rank.
        w->btn_search_prev->click();
        QCOMPARE(label(), QStringLiteral("1000/1000"));
        // Lays the bar out now; otherwise the label's new width would only arrive with a later
        // event.
        w->timetable_search_bar->layout()->activate();
        QLabel* shown = w->train_search_label;
        // contentsRect() leaves out frame and margins, so this is the room the text really has.
        QVERIFY(shown->contentsRect().width() >= shown->fontMetrics().horizontalAdvance(shown->text()));
        QVERIFY(shown->geometry().right() < w->btn_search_prev->x());
    }

    void layouts_recompute_without_jumping() {
        type(QStringLiteral("X9"));
        QCOMPARE(current_column(), 3);
        w->diagram_list_widget->setCurrentRow(1);  // holiday: X9b, X9c and blanks
        QCOMPARE(w->timetable_model()->diagram_id, QStringLiteral("holiday"));
        // Where the current cell ends up after a change of table isn't fixed here, so it is read
        // and the label is checked against it.
        const QModelIndex after_reset = w->timetable_view->currentIndex();
        // On holidays the two matches are columns 0 and 1, so the rank is the column plus one:
        // column 0 gives 1/2. Elsewhere, or without a current cell, it is -/2.
        QCOMPARE(label(), after_reset.isValid() && after_reset.column() < 2
                              ? QStringLiteral("%1/2").arg(after_reset.column() + 1)
                              : QStringLiteral("-/2"));
        QCOMPARE(w->timetable_view->currentIndex(), after_reset);  // no jump

        w->main_tab_bar->setCurrentIndex(1);  // inbound: nothing
        QCOMPARE(label(), QStringLiteral("該当無し"));
        w->main_tab_bar->setCurrentIndex(0);
        // The matches are counted again, but unlike typing, a change of table doesn't move to the
        // first one, so there is no rank.
        QCOMPARE(label(), QStringLiteral("-/2"));
        w->diagram_list_widget->setCurrentRow(0);
        QCOMPARE(label(), QStringLiteral("-/3"));
        QCOMPARE(w->train_search_edit->text(), QStringLiteral("X9"));  // the query survives
    }
};

// Settings need no care here, since init() isolates them before each window is built.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    TestTrainSearch t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_train_search.moc"
