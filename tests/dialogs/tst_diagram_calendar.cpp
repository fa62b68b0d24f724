// The diagram editor's calendar tab: cell dates and the mouse selection, cell colours, the
// date exception chooser with its details, and the period sections.

#include "common/spy_window.h"
#include "core/calendar.h"
#include "core/keys.h"
#include "core/project.h"
#include "dialogs/diagram.h"
#include "dialogs/diagram_calendar.h"

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

using namespace tovrax;
using tovrax::test::SpyWindow;

namespace {

// Exposes the cell painting.
class ProbeCalendar : public DiagramCalendarWidget {
public:
    using DiagramCalendarWidget::DiagramCalendarWidget;
    using DiagramCalendarWidget::paintCell;
};

// Four diagrams whose order the tests rely on: light, dark, grey, bad. In the chooser they follow
// the entry for no choice, so light has index 1 and dark index 2. The colour of "bad" can't be
// parsed.
TovraxProject project_with_diagrams() {
    TovraxProject p;
    for (const auto& [id, color] : {std::pair{"light", "#cccccc"}, std::pair{"dark", "#333333"},
                                    std::pair{"grey", "#808080"}, std::pair{"bad", "notacolour"}}) {
        // The name is the id in capitals, so a label reading "LIGHT" shows a diagram's name, while
        // "gone" can just be a bare id.
        p.diagrams->set(id, make_object({{keys::diagram_id, id}, {keys::diagram_name, QString(id).toUpper()},
                                         {keys::background_color, color}}));
        p.diagrams_order->push_back(id);
    }
    return p;
}

// A period without a start. A null bound means open, and it differs from a missing key or an empty
// string, which other tests cover.
ObjectRef open_period() {
    ObjectRef p = make_calendar_period(QString());
    p->set(keys::start_date, nullptr);
    return p;
}

// Presses (or moves over) the cell of row r, column c of the calendar's table.
void mouse(DiagramCalendarWidget* cal, QEvent::Type type, int row, int column,
           Qt::KeyboardModifiers mods = Qt::NoModifier, QPoint offset = {}) {
    QTableView* view = cal->table_view;
    // Takes the centre of the cell, shifted by the offset, which lets a test move the pointer
    // without leaving the cell. The view must have been laid out, or the rectangle is empty.
    const QPoint pos = view->visualRect(view->model()->index(row, column)).center() + offset;
    // Follows Qt's convention: a move has no causing button but reports the left one as held,
    // while a release names the left button and reports none held.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, pos, view->viewport()->mapToGlobal(pos), button, buttons, mods);
    // Item views receive mouse input through their viewport, so the event goes there. sendEvent
    // handles it before returning, which is why an event on the stack is enough.
    QApplication::sendEvent(view->viewport(), &event);
}

// Includes both ends and is empty when from is after to. 7 to 10 June gives four dates.
QSet<QDate> range(QDate from, QDate to) {
    QSet<QDate> out;
    for (QDate d = from; d <= to; d = d.addDays(1))
        out.insert(d);
    return out;
}

}  // namespace

// Two paths are tested. Mouse events change the calendar's selected_dates, from which the labels
// and the chooser are filled; period sections write straight into their records and set off the
// overlap and order checks. Where a test assigns selected_dates itself, nothing is notified, so it
// must call _update_calendar_details afterwards.
class TestDiagramCalendar : public QObject {
    Q_OBJECT
    QTemporaryDir settings_dir;

private slots:
    // Keeps the dialogs' settings in a temporary directory that disappears with the test object.
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_dir.path());
    }

    void cells_and_mouse_selection() {
        TovraxProject p = project_with_diagrams();
        SpyWindow window;
        DiagramEditorDialog dialog(&window, p);
        // The calendar is on the second tab. It must be the current one before the dialog is
        // shown, or its cells have no geometry to click on.
        dialog.tab_widget->setCurrentIndex(1);
        dialog.show();
        DiagramCalendarWidget* cal = dialog.calendar_widget;
        // A new calendar starts with today as its one selected date, so the selection isn't empty
        // even before the first click.
        QCOMPARE(cal->selected_dates, QSet<QDate>{QDate::currentDate()});
        // The default first day depends on the locale, and the rows and columns used below are
        // right for Sunday alone.
        cal->setFirstDayOfWeek(Qt::Sunday);
        cal->setCurrentPage(2025, 6);
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // 1 June 2025 is a Sunday: row 1 is the last week of May.
        QCOMPARE(cal->date_at(1, 0), QDate(2025, 5, 25));
        QCOMPARE(cal->date_at(2, 0), QDate(2025, 6, 1));
        // Six weeks of seven days are shown: 25 May plus 41 days is 5 July.
        QCOMPARE(cal->date_at(6, 6), QDate(2025, 7, 5));

        // Row 2: 1 to 7 June.
        mouse(cal, QEvent::MouseButtonPress, 2, 3);
        mouse(cal, QEvent::MouseButtonRelease, 2, 3);
        QCOMPARE(cal->selected_dates, QSet<QDate>{QDate(2025, 6, 4)});
        QCOMPARE(dialog.cal_selection_label->text(), QStringLiteral("2025-06-04のダイヤ:"));
        // Ctrl on the only date keeps it; on another adds it; on a selected one among
        // several removes it.
        mouse(cal, QEvent::MouseButtonPress, 2, 3, Qt::ControlModifier);
        mouse(cal, QEvent::MouseButtonRelease, 2, 3);
        // Ctrl can't take away the last date, so the rest of the tab has at least one date to
        // describe.
        QCOMPARE(cal->selected_dates.size(), 1);
        mouse(cal, QEvent::MouseButtonPress, 2, 5, Qt::ControlModifier);
        mouse(cal, QEvent::MouseButtonRelease, 2, 5);
        // Row 3 starts on 8 June, so the collection is now 4, 6 and 8 June. Ctrl keeps dates apart
        // and doesn't fill the gaps.
        mouse(cal, QEvent::MouseButtonPress, 3, 0, Qt::ControlModifier);
        mouse(cal, QEvent::MouseButtonRelease, 3, 0);
        QCOMPARE(cal->selected_dates, (QSet<QDate>{QDate(2025, 6, 4), QDate(2025, 6, 6), QDate(2025, 6, 8)}));
        QCOMPARE(dialog.cal_selection_label->text(), QStringLiteral("3件の日付に対応するダイヤ"));
        mouse(cal, QEvent::MouseButtonPress, 2, 5, Qt::ControlModifier);
        mouse(cal, QEvent::MouseButtonRelease, 2, 5);
        QCOMPARE(cal->selected_dates, (QSet<QDate>{QDate(2025, 6, 4), QDate(2025, 6, 8)}));

        // Dragging after a Ctrl press replaces the collection by the range from its date.
        mouse(cal, QEvent::MouseButtonPress, 3, 2, Qt::ControlModifier);  // 10 June, the anchor
        mouse(cal, QEvent::MouseMove, 4, 1);                               // 16 June
        QCOMPARE(cal->selected_dates, range(QDate(2025, 6, 10), QDate(2025, 6, 16)));
        // The range is rebuilt from the anchor at each move. Going back to 7 June therefore drops
        // 11 to 16 June and leaves 7 to 10 June, with the anchor as the end.
        mouse(cal, QEvent::MouseMove, 2, 6);  // back past the anchor: 7 June
        QCOMPARE(cal->selected_dates, range(QDate(2025, 6, 7), QDate(2025, 6, 10)));
        mouse(cal, QEvent::MouseButtonRelease, 2, 6);
        // Moves without a held press change nothing.
        mouse(cal, QEvent::MouseMove, 5, 5);
        QCOMPARE(cal->selected_dates.size(), 4);

        // Shift reaches two months on from the anchor, both ends included.
        cal->setCurrentPage(2025, 8);
        // On the August page row 1 starts on 27 July, so row 3 starts on 10 August. The range
        // spans 62 days, most of them on pages that aren't shown.
        mouse(cal, QEvent::MouseButtonPress, 3, 0, Qt::ShiftModifier);  // 10 August
        mouse(cal, QEvent::MouseButtonRelease, 3, 0);
        QCOMPARE(cal->selected_dates, range(QDate(2025, 6, 10), QDate(2025, 8, 10)));

        // A press on the previous month's cell selects it and turns the page.
        cal->setCurrentPage(2025, 6);
        mouse(cal, QEvent::MouseButtonPress, 1, 0);
        mouse(cal, QEvent::MouseButtonRelease, 1, 0);
        QCOMPARE(cal->selected_dates, QSet<QDate>{QDate(2025, 5, 25)});
        QCOMPARE(cal->monthShown(), 5);
        // Selecting dates and turning pages isn't an edit of the project.
        QCOMPARE(window.modified_count, 0);
    }

    // A drag never turns the page: moves inside a cell of the next month keep that one
    // date, and a drag into the next month's days selects from the pressed date to the
    // one under the pointer. A click without a drag still turns the page on release.
    void drag_keeps_the_page() {
        TovraxProject p = project_with_diagrams();
        SpyWindow window;
        DiagramEditorDialog dialog(&window, p);
        dialog.tab_widget->setCurrentIndex(1);
        dialog.show();
        DiagramCalendarWidget* cal = dialog.calendar_widget;
        cal->setFirstDayOfWeek(Qt::Sunday);
        cal->setCurrentPage(2025, 6);
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(cal->date_at(6, 6), QDate(2025, 7, 5));

        // The last cell is 5 July on the June page. If the page turned at the press, the same
        // pointer position would suddenly lie over another date.
        mouse(cal, QEvent::MouseButtonPress, 6, 6);
        // Small moves around the centre: x shifts by -1, 0 or 1 and y by 0 or 1, like a hand that
        // trembles during a click.
        for (int i = 1; i <= 5; ++i)
            mouse(cal, QEvent::MouseMove, 6, 6, Qt::NoModifier, QPoint(i % 3 - 1, i % 2));
        QCOMPARE(cal->selected_dates, QSet<QDate>{QDate(2025, 7, 5)});
        // Checked while the button is still held. The turn to July must wait for the release.
        QCOMPARE(cal->monthShown(), 6);
        mouse(cal, QEvent::MouseButtonRelease, 6, 6);
        QCOMPARE(cal->monthShown(), 7);

        cal->setCurrentPage(2025, 6);
        // Row 5 starts on 22 June, so its last column is 28 June.
        mouse(cal, QEvent::MouseButtonPress, 5, 6);  // 28 June
        // The pointer stays on one July cell for several moves. The repeats would expose a page
        // that turns during the drag, since the date under the pointer would jump on.
        for (int i = 0; i < 5; ++i)
            mouse(cal, QEvent::MouseMove, 6, 2, Qt::NoModifier, QPoint(i, 0));  // 1 July
        QCOMPARE(cal->selected_dates, range(QDate(2025, 6, 28), QDate(2025, 7, 1)));
        // The release is also over a July cell, but a drag came before it, so the page stays. The
        // selection is 28, 29 and 30 June and 1 July.
        mouse(cal, QEvent::MouseButtonRelease, 6, 2);
        QCOMPARE(cal->monthShown(), 6);
        QCOMPARE(cal->selected_dates.size(), 4);
        QCOMPARE(dialog.cal_selection_label->text(), QStringLiteral("4件の日付に対応するダイヤ"));
    }

    // The rows for cell_colours: the diagram named by a date exception, the date painted, the
    // background expected and whether the text on it must be white.
    void cell_colours_data() {
        QTest::addColumn<QString>("exception");
        QTest::addColumn<QDate>("date");
        QTest::addColumn<QColor>("fill");
        QTest::addColumn<bool>("white_text");
        QTest::newRow("light gives black") << "light" << QDate(2025, 6, 10) << QColor("#cccccc") << false;
        QTest::newRow("dark gives white") << "dark" << QDate(2025, 6, 10) << QColor("#333333") << true;
        QTest::newRow("exactly 128 gives white") << "grey" << QDate(2025, 6, 10) << QColor("#808080") << true;
        // A colour that can't be read and a diagram that no longer exists are handled alike: the
        // cell is drawn plain, with dark text, as if no diagram coloured it.
        QTest::newRow("unreadable colour") << "bad" << QDate(2025, 6, 10) << QColor(Qt::white) << false;
        QTest::newRow("deleted diagram") << "gone" << QDate(2025, 6, 10) << QColor(Qt::white) << false;
        // 2 July is outside the June page, so the plain background is the slightly grey one for
        // neighbouring months.
        QTest::newRow("deleted, other month") << "gone" << QDate(2025, 7, 2) << QColor("#f7f7f7") << false;
    }
    void cell_colours() {
        QFETCH(QString, exception);
        QFETCH(QDate, date);
        QFETCH(QColor, fill);
        QFETCH(bool, white_text);
        TovraxProject p = project_with_diagrams();
        // Exceptions are keyed by date in the form yyyy-MM-dd, so 10 June is "2025-06-10". An
        // exception decides the diagram without any period.
        p.date_exceptions->set(date.toString("yyyy-MM-dd"), exception);
        // Declared before the calendar, which is given its address, so it is destroyed after it.
        HolidayCache cache;
        ProbeCalendar cal(p, nullptr, &cache);
        cal.setCurrentPage(2025, 6);
        // The calendar starts with today selected. Clearing that keeps a selection mark out of the
        // picture, whatever day the test runs on.
        cal.selected_dates.clear();
        QImage image(40, 30, QImage::Format_RGB32);
        // Red is none of the expected fills, so a cell that isn't painted over fails the corner
        // check.
        image.fill(Qt::red);
        {
            // The painter lives in its own block because it must finish before the image's pixels
            // are read.
            QPainter painter(&image);
            cal.paintCell(&painter, image.rect(), date);
        }
        // One pixel in from the corner is background, away from the text and the outermost edge.
        QCOMPARE(QColor(image.pixel(1, 1)), fill);
        int lighter = 0, darker = 0;
        const int base = qGray(fill.rgb());
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const int g = qGray(image.pixel(x, y));
                // A distance of 40 separates text from background. On #808080 white text gives
                // pixels above 168, and none may be below 88.
                lighter += g > base + 40;
                darker += g < base - 40;
            }
        if (white_text) {
            QVERIFY(lighter > 0);
            QCOMPARE(darker, 0);
        } else {
            QVERIFY(darker > 0);
            QCOMPARE(lighter, 0);
        }
    }

    void exceptions_chooser_and_details() {
        TovraxProject p = project_with_diagrams();
        p.calendar_periods->push_back(make_calendar_period("2025-01-01"));
        for (const QString& day : {keys::sunday, keys::monday, keys::tuesday, keys::wednesday, keys::thursday,
                                   keys::friday, keys::saturday})
            p.calendar_periods->front().as_object()->set(day, "light");
        // Friday's default names a diagram that doesn't exist, while the other six days give
        // "light".
        p.calendar_periods->front().as_object()->set(keys::friday, "gone");
        SpyWindow window;
        DiagramEditorDialog dialog(&window, p);
        DiagramCalendarWidget* cal = dialog.calendar_widget;
        // One entry for no exception and four diagrams.
        QCOMPARE(dialog.cal_diag_combo->count(), 5);
        QCOMPARE(dialog.cal_diag_combo->itemText(0), QStringLiteral("指定しない"));

        // 1 June 2025 is a Sunday, so these are a Monday, a Tuesday and a Friday.
        const QDate mon(2025, 6, 2), tue(2025, 6, 3), fri(2025, 6, 6);
        cal->selected_dates = {mon, tue};
        dialog._update_calendar_details();
        QCOMPARE(dialog.cal_diag_combo->currentIndex(), 0);
        // Both dates get the same default, so its name can be shown for the two together.
        QCOMPARE(dialog.cal_default_diag_label->text(), QStringLiteral("LIGHT"));
        cal->selected_dates = {fri};
        dialog._update_calendar_details();
        // A deleted diagram has no name left, so its id is shown.
        QCOMPARE(dialog.cal_default_diag_label->text(), QStringLiteral("gone"));
        cal->selected_dates = {mon, tue, fri};
        dialog._update_calendar_details();
        // Monday and Tuesday give "light" and Friday gives "gone". Different defaults get one
        // general text, not a list.
        QCOMPARE(dialog.cal_default_diag_label->text(), QStringLiteral("複数種類のダイヤ"));

        // Assign "dark" to all three: keys in date order.
        dialog._on_cal_diag_activated(2);
        // selected_dates is a QSet, which has no fixed order. The dates have to be sorted before
        // they are written for the keys to come out this way.
        QCOMPARE(p.date_exceptions->keys(), (QStringList{"2025-06-02", "2025-06-03", "2025-06-06"}));
        QCOMPARE(dialog.cal_diag_combo->currentIndex(), 2);
        // One action is one mark, even when it writes three dates.
        QCOMPARE(window.modified_count, 1);
        // Mixed exceptions show no entry; "指定しない" then removes them all.
        p.date_exceptions->set("2025-06-03", "grey");
        dialog._update_calendar_details();
        // Index -1 leaves the chooser blank. Index 0 would wrongly say that none of the dates has
        // an exception.
        QCOMPARE(dialog.cal_diag_combo->currentIndex(), -1);
        dialog._on_cal_diag_activated(0);
        QVERIFY(p.date_exceptions->empty());
        QCOMPARE(dialog.cal_diag_combo->currentIndex(), 0);
        // An exception naming a deleted diagram shows "指定しない".
        p.date_exceptions->set("2025-06-03", "gone");
        cal->selected_dates = {tue};
        dialog._update_calendar_details();
        QCOMPARE(dialog.cal_diag_combo->currentIndex(), 0);
    }

    void adding_and_deleting_periods() {
        TovraxProject p = project_with_diagrams();
        ObjectRef first = make_calendar_period("2025-04-01");
        first->set(keys::end_date, "2026-03-31");
        p.calendar_periods->push_back(first);
        SpyWindow window;
        DiagramEditorDialog dialog(&window, p);
        // There is nothing to sort with a single period.
        QVERIFY(!dialog.sort_periods_button->isEnabled());
        // The dialog is never shown in this test, and isVisible would be false for any label.
        // isHidden tells whether the label itself was hidden.
        QVERIFY(dialog.period_empty_label->isHidden());
        dialog._on_add_period();
        const ObjectRef second = p.calendar_periods->back().as_object();
        // A new period starts on the day after the end of the last one: 2026-03-31 gives
        // 2026-04-01. It leaves its own end open.
        QCOMPARE(text(second, keys::start_date), QStringLiteral("2026-04-01"));
        QVERIFY(second->get(keys::end_date).is_null());
        QCOMPARE(dialog.period_widgets.size(), 2);
        QCOMPARE(dialog.period_widgets[1]->title(), QStringLiteral("2026-04-01 〜 未定義"));
        // The periods touch without sharing a day, which isn't an overlap.
        QVERIFY(dialog.period_widgets[1]->warning_label->text().isEmpty());
        QVERIFY(dialog.sort_periods_button->isEnabled());
        // After an open end the next one starts today; the two open ones are equal.
        dialog._on_add_period();
        dialog._on_add_period();
        const QString today = QDate::currentDate().toString("yyyy-MM-dd");
        const ObjectRef third = p.calendar_periods->at(2).as_object();
        const ObjectRef fourth = p.calendar_periods->at(3).as_object();
        QCOMPARE(text(third, keys::start_date), today);
        // Equal contents in two separate records. This prepares the deletion below, where a search
        // by value would find the first of them.
        QVERIFY(deep_equal(third, fourth));
        QCOMPARE(dialog.period_widgets[3]->warning_label->text(), QStringLiteral("指定された期間が他の期間と重複しています"));
        QCOMPARE(window.modified_count, 3);

        // Deleting the second of the two equal ones removes that very record.
        window.answers = {QMessageBox::Yes};
        // The third and fourth records can't be told apart by value, so the section must find its
        // period by identity. What remains at index 2 has to be the very record third.
        dialog.period_widgets[3]->_on_delete();
        QCOMPARE(window.asked.back(), QStringLiteral("運行区分の削除: この運行区分を削除しますか？"));
        QCOMPARE(p.calendar_periods->size(), std::size_t(3));
        QCOMPARE(p.calendar_periods->at(2).as_object(), third);
        QCOMPARE(dialog.period_widgets.size(), 3);
        // The remaining section must still be tied to its own record; the edit below shows that it
        // writes there.
        QCOMPARE(dialog.period_widgets[2]->period, third);
        dialog.period_widgets[2]->combo_boxes.value(keys::monday)->setCurrentIndex(1);
        // setCurrentIndex doesn't emit activated, which Qt keeps for choices by the user, so the
        // signal is sent by hand. Index 1 is "light", after the entry for no choice.
        emit dialog.period_widgets[2]->combo_boxes.value(keys::monday)->activated(1);
        QCOMPARE(text(third, keys::monday), QStringLiteral("light"));
    }

    // The question about sorting depends on the starts alone. The test changes an end first, then
    // a start, and counts the questions.
    void start_change_asks_to_sort() {
        TovraxProject p = project_with_diagrams();
        ObjectRef early = make_calendar_period("2025-04-01");
        early->set(keys::end_date, "2026-03-31");
        ObjectRef late = make_calendar_period("2026-04-01");
        late->erase(keys::end_date);  // as read from a file without the key
        p.calendar_periods->push_back(early);
        p.calendar_periods->push_back(late);
        SpyWindow window;
        DiagramEditorDialog dialog(&window, p);
        // The missing end became null without marking anything.
        QVERIFY(late->contains(keys::end_date));
        QVERIFY(late->get(keys::end_date).is_null());
        QCOMPARE(window.modified_count, 0);

        // Clearing an end never asks.
        dialog.period_widgets[0]->_on_clear_end();
        QVERIFY(window.asked.isEmpty());
        QVERIFY(early->get(keys::end_date).is_null());
        QCOMPARE(dialog.period_widgets[0]->title(), QStringLiteral("2025-04-01 〜 未定義"));
        // The change was made in the first section, but the warning is expected in the second, so
        // an edit must recheck the other sections too. With its end open, the earlier period runs
        // on into 2026-04-01.
        QCOMPARE(dialog.period_widgets[1]->warning_label->text(), QStringLiteral("指定された期間が他の期間と重複しています"));

        // Clearing the later start puts it out of order; Yes sorts and collapses all.
        dialog.period_widgets[0]->set_expanded(true);
        // Kept to show that sorting builds new sections. After the sort the pointer is just
        // compared and not followed.
        CalendarPeriodAccordion* old_section = dialog.period_widgets[1];
        old_section->_on_clear_start();
        // No answer is queued here. The test counts on the spy's reply meaning Yes.
        QCOMPARE(window.asked.size(), 1);
        QVERIFY(window.asked[0].startsWith(QStringLiteral("確認: 期間別運行区分の並び順が時系列順になっていません。")));
        // An open start sorts before any date, so late moves to the front. The records themselves
        // are moved, not copied.
        QCOMPARE(p.calendar_periods->at(0).as_object(), late);
        QCOMPARE(p.calendar_periods->at(1).as_object(), early);
        QVERIFY(late->get(keys::start_date).is_null());
        QCOMPARE(dialog.period_widgets.size(), 2);
        QVERIFY(!dialog.period_widgets.contains(old_section));
        QCOMPARE(dialog.period_widgets[0]->period, late);
        QVERIFY(!dialog.period_widgets[0]->is_expanded() && !dialog.period_widgets[1]->is_expanded());
        QCOMPARE(dialog.period_widgets[0]->title(), QStringLiteral("未定義 〜 未定義"));

        // Typing a date reports each accepted date; in order now, so no question.
        dialog.period_widgets[1]->end_date_edit->setDate(QDate(2027, 1, 31));
        QCOMPARE(text(early, keys::end_date), QStringLiteral("2027-01-31"));
        // Still the one earlier question: changing an end leaves the order of the starts as it is.
        QCOMPARE(window.asked.size(), 1);
    }

    // "クリア" on an open bound writes nothing; a digit typed into "未定義" starts a date;
    // an expanded section makes the tab scroll while the month grid keeps its height.
    void period_fields() {
        TovraxProject p = project_with_diagrams();
        ObjectRef period = open_period();
        p.calendar_periods->push_back(period);
        p.calendar_periods->push_back(make_calendar_period("2030-01-01"));
        SpyWindow window;
        DiagramEditorDialog dialog(&window, p);
        dialog.tab_widget->setCurrentIndex(1);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        CalendarPeriodAccordion* section = dialog.period_widgets[0];
        // The grid's height is taken with the sections collapsed, to compare it once they need
        // more room.
        const int grid_height = dialog.calendar_widget->height();
        QVERIFY(!dialog.calendar_scroll_area->verticalScrollBar()->isVisible());

        section->start_clear_button->click();
        section->end_clear_button->click();
        // Both bounds are already null, so clearing them must neither mark the project nor set off
        // the order check.
        QCOMPARE(window.modified_count, 0);
        QVERIFY(period->get(keys::start_date).is_null());
        QVERIFY(window.asked.isEmpty());

        section->set_expanded(true);
        dialog.period_widgets[1]->set_expanded(true);
        // The layout is updated in the event loop, so the scroll bar is awaited and not checked at
        // once.
        QTRY_VERIFY(dialog.calendar_scroll_area->verticalScrollBar()->isVisible());
        // The extra height must come from scrolling. If the grid gave way, its day cells would
        // shrink.
        QCOMPARE(dialog.calendar_widget->height(), grid_height);

        section->end_date_edit->setFocus();
        // Typing starts from the text for an open bound, not from a date. The eight digits fill
        // year, month and day, and the dashes are added by the field.
        QTest::keyClicks(section->end_date_edit, QStringLiteral("20250401"));
        QCOMPARE(section->end_date_edit->text(), QStringLiteral("2025-04-01"));
        QCOMPARE(text(period, keys::end_date), QStringLiteral("2025-04-01"));
        QCOMPARE(section->title(), QStringLiteral("未定義 〜 2025-04-01"));
        // The field may report several valid dates while the digits are typed, so the exact number
        // of marks is left open.
        QVERIFY(window.modified_count > 0);
    }

    void unset_field_opens_on_this_month() {
        PeriodDateEdit edit;
        // 1901-01-01 is the field's minimum, which it shows as the text for an open bound. A date
        // field would normally open its popup on that month, more than a century back.
        edit.setDate(QDate(1901, 1, 1));
        QCOMPARE(edit.text(), QStringLiteral("未定義"));
        edit.show();
        QVERIFY(QTest::qWaitForWindowExposed(&edit));
        // Four pixels in from the right edge lies on the drop-down arrow. A click further left
        // would just place the cursor in the text.
        QTest::mouseClick(&edit, Qt::LeftButton, {}, QPoint(edit.width() - 4, edit.height() / 2));  // the arrow
        QCalendarWidget* popup = edit.calendarWidget();
        QTRY_VERIFY(popup->isVisible());
        const QDate today = QDate::currentDate();
        QCOMPARE(popup->yearShown(), today.year());
        QCOMPARE(popup->monthShown(), today.month());
        // Handles events still waiting and checks again, because a delayed update could turn the
        // popup back to 1901 after it appears.
        QCoreApplication::processEvents();
        QCOMPARE(popup->yearShown(), today.year());
        // A set field opens on its own month.
        popup->window()->hide();
        edit.setDate(QDate(2030, 5, 17));
        QTest::mouseClick(&edit, Qt::LeftButton, {}, QPoint(edit.width() - 4, edit.height() / 2));  // the arrow
        QTRY_VERIFY(popup->isVisible());
        QCOMPARE(popup->yearShown(), 2030);
        QCOMPARE(popup->monthShown(), 5);
    }

    // Two kinds of bad bound are treated differently on opening: an unreadable text stays in the
    // record, while an empty string becomes null. Both show as open.
    void bad_bounds_show_no_date_and_stay() {
        TovraxProject p = project_with_diagrams();
        ObjectRef period = open_period();
        period->set(keys::start_date, "someday");
        period->set(keys::end_date, "");
        p.calendar_periods->push_back(period);
        SpyWindow window;
        DiagramEditorDialog dialog(&window, p);
        CalendarPeriodAccordion* section = dialog.period_widgets[0];
        QCOMPARE(section->start_date_edit->text(), QStringLiteral("未定義"));
        // The stored text must survive, or opening the dialog would silently lose what the file
        // held.
        QCOMPARE(text(period, keys::start_date), QStringLiteral("someday"));
        QVERIFY(period->get(keys::end_date).is_null());
        // "クリア" on a field already at its minimum still writes null.
        section->_on_clear_start();
        QVERIFY(period->get(keys::start_date).is_null());
        // Just the clear is counted; turning the empty end into null on opening left no mark.
        QCOMPARE(window.modified_count, 1);
    }
};

// The tests show real windows and wait for them to be exposed, so the platform plugin in use must
// support that.
QTEST_MAIN(TestDiagramCalendar)
#include "tst_diagram_calendar.moc"
