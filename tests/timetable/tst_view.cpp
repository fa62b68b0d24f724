/*
 * Drives a timetable view with synthetic key, mouse, wheel and context-menu events, then checks
 * what reached the view, the model, the stored train objects and the undo history. A test starts
 * from a fresh Grid, fills it with show(), and only then looks up rows, because row numbers depend
 * on the route shown. Tests that type into editors or read painted output also show the window and
 * wait until it is exposed. Results that arrive through the event loop are awaited with the QTRY
 * macros or qWait. Dialogs and commands are replaced by lambdas that record their arguments, so no
 * test waits for a user.
 */
#include "tst_view_fixture.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QTimer>
#include <QImage>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPaintEvent>
#include <QPointer>
#include <QRegion>
#include <QScrollBar>
#include <QWheelEvent>
#include <QSignalSpy>
#include <QTest>

using namespace tovrax;
using fixture::Grid;

// Qt Test runs the private slots in the order they are declared, except that a slot ending in
// _data feeds rows to the slot of the same name. The helpers sit in the plain private section so
// that they are not taken for tests.
class TestView : public QObject {
    Q_OBJECT

private:
    // Looks only at the current cell, so after Enter has moved the current index it finds the
    // editor of the new cell. The result is null when no editor is open there or when the widget
    // is not a line edit.
    static QLineEdit* open_editor(TimetableView& view) {
        // Qt lists the open editor of a cell as its index widget.
        return qobject_cast<QLineEdit*>(view.indexWidget(view.currentIndex()));
    }

    // Adds one cell to the selection and leaves the cells already selected alone. The current
    // index does not move.
    static void select(TimetableView& view, int row, int column) {
        QAbstractItemModel* m = view.model();
        view.selectionModel()->select(m->index(row, column), QItemSelectionModel::Select);
    }

    // Answers the next popup menu by choosing the entry with the given text (inside a
    // submenu when `submenu` is given); records the entries' states first.
    static void choose_in_menu(const QString& entry, QStringList* states, const QString& submenu = QString()) {
        // Must be armed before the menu opens: the timer fires inside the menu's own event loop
        // while the caller is still held in the event that opened it. The lambda copies the
        // pointer to `states`, so that list has to live until the menu has closed.
        QTimer::singleShot(0, [=] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            // Without a popup nothing is recorded or chosen, so the caller's comparison fails
            // instead of the helper crashing.
            if (!menu)
                return;
            QMenu* target = menu;
            for (QAction* action : menu->actions()) {
                // Entries without text, such as plain separators, are left out of the record.
                if (!action->text().isEmpty())
                    *states << action->text() + (action->isEnabled() ? QString() : QStringLiteral(" (off)"));
                if (!submenu.isEmpty() && action->text() == submenu)
                    target = action->menu();
            }
            // The submenu's entries follow the top-level ones in the same list. Here the mark is "
            // *" for a checked entry; whether a submenu entry is enabled is not recorded.
            if (target != menu)
                for (QAction* action : target->actions())
                    *states << action->text() + (action->isChecked() ? QStringLiteral(" *") : QString());
            // Highlights the entry whose text matches exactly, then presses Return so that it is
            // triggered the way a user would do it.
            auto activate = [](QMenu* in, const QString& text) {
                for (QAction* action : in->actions())
                    if (action->text() == text)
                        in->setActiveAction(action);
                QTest::keyClick(in, Qt::Key_Return);
            };
            if (target == menu) {
                activate(menu, entry);
                return;
            }
            // Open the submenu from the keyboard, then choose in it.
            for (QAction* action : menu->actions())
                if (action->menu() == target)
                    menu->setActiveAction(action);
            // Right opens the submenu of the highlighted entry.
            QTest::keyClick(menu, Qt::Key_Right);
            // A second timer lets the submenu become the active popup before it is looked up;
            // asking at once could still return the parent menu.
            QTimer::singleShot(0, [=] {
                if (auto* sub = qobject_cast<QMenu*>(QApplication::activePopupWidget()))
                    activate(sub, entry);
            });
        });
    }

    static void context_menu_at(TimetableView& view, const QModelIndex& index) {
        // visualRect() is in viewport coordinates, so the event goes to the viewport and carries
        // the same point mapped to the screen for placing the menu.
        const QPoint pos = view.visualRect(index).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, pos, view.viewport()->mapToGlobal(pos));
        QApplication::sendEvent(view.viewport(), &event);
    }

private slots:
    // Row heights belong to row numbers, but the meaning of a row number changes with the route.
    // Switching short, long, short shows whether heights left over from the previous layout are
    // replaced.
    void row_heights_follow_every_layout() {
        Grid grid;
        grid.show(QStringLiteral("short"));
        const int short_note = grid.model.note_row();
        // Seven rows come before the stations, then three station rows and the subsequent row,
        // which puts the note row at index 11.
        QCOMPARE(short_note, 7 + 3 + 1);
        QCOMPARE(grid.view.rowHeight(0), 24);
        QCOMPARE(grid.view.rowHeight(6), 48);
        QCOMPARE(grid.view.rowHeight(grid.model.subsequent_row()), 72);
        QCOMPARE(grid.view.rowHeight(short_note), 96);

        // A route with more stations: the former note row is now a station row.
        grid.show(QStringLiteral("long"));
        // With 14 station rows, rows 7 to 20 are stations, the subsequent row is 21 and the note
        // row 22. Row 11 therefore has to shrink from 96 to 24.
        QCOMPARE(grid.model.station_row_count(), 14);
        QCOMPARE(grid.view.rowHeight(6), 48);
        QCOMPARE(grid.view.rowHeight(short_note), 24);
        QCOMPARE(grid.view.rowHeight(grid.model.subsequent_row()), 72);
        QCOMPARE(grid.view.rowHeight(grid.model.note_row()), 96);

        // And back to fewer rows.
        grid.show(QStringLiteral("short"));
        QCOMPARE(grid.view.rowHeight(grid.model.subsequent_row()), 72);
        QCOMPARE(grid.view.rowHeight(short_note), 96);
        // Row 9 is the last of the three station rows in the short route.
        QCOMPARE(grid.view.rowHeight(short_note - 2), 24);
    }

    void enter_moves_down_and_opens_the_next_editor() {
        Grid grid;
        grid.show();
        grid.view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid.view));
        TimetableModel& m = grid.model;

        // Not editing: Enter moves one row down and opens that cell's editor.
        grid.view.setCurrentIndex(m.index(grid.row_of(0), 1));
        QTest::keyClick(&grid.view, Qt::Key_Return);
        // A plain comparison is enough here because the move happens while the key event is
        // handled. Committing from inside an editor, further down, is awaited instead.
        QCOMPARE(grid.view.currentIndex(), m.index(grid.row_of(1), 1));
        QLineEdit* editor = open_editor(grid.view);
        QVERIFY(editor);
        // The editor shows seconds although the cell itself displays 09:05.
        QCOMPARE(editor->text(), QStringLiteral("09:05:00"));

        // Typing a time and Enter stores it and opens the editor of the next row.
        editor->selectAll();
        // Digits without a colon are accepted: 910 is stored as 09:10.
        QTest::keyClicks(editor, QStringLiteral("910"));
        QTest::keyClick(editor, Qt::Key_Return);
        QTRY_COMPARE(m.data(m.index(grid.row_of(1), 1)).toString(), QStringLiteral("09:10"));
        QTRY_COMPARE(grid.view.currentIndex(), m.index(grid.row_of(2), 1));
        QTRY_VERIFY(open_editor(grid.view));
        // Only the typed time counts as an undo step; moving down and opening editors push
        // nothing.
        QCOMPARE(grid.history.undo_steps().size(), std::size_t(1));

        // In a blank column the edit turns columns into trains and the grid is rebuilt
        // first; the next editor opens at the same place in the new grid.
        QTest::keyClick(open_editor(grid.view), Qt::Key_Escape);
        // Closing an editor finishes in the event loop, so its disappearance is awaited before the
        // current cell is changed.
        QTRY_VERIFY(!open_editor(grid.view));
        const int blank = 5;
        grid.view.setCurrentIndex(m.index(grid.row_of(0), blank));
        QTest::keyClick(&grid.view, Qt::Key_A);  // any key starts the editor
        editor = open_editor(grid.view);
        QVERIFY(editor);
        // Drops whatever the opening key left in the editor, so that only the digits typed next
        // are committed.
        editor->clear();
        QTest::keyClicks(editor, QStringLiteral("800"));
        QTest::keyClick(editor, Qt::Key_Return);
        // The route has two trains, in columns 0 and 1. Editing column 5 turns columns 2 to 5 into
        // trains, which makes 2 + 4, and a full set of blank columns follows them again.
        QTRY_COMPARE(m.columnCount(), 2 + 4 + TimetableModel::BLANK_TRAIN_COUNT);
        QCOMPARE(m.data(m.index(grid.row_of(0), blank)).toString(), QStringLiteral("08:00"));
        QTRY_COMPARE(grid.view.currentIndex(), m.index(grid.row_of(1), blank));
        QTRY_VERIFY(open_editor(grid.view));
    }

    void enter_on_picker_rows_and_the_last_station_row() {
        Grid grid;
        grid.show();
        grid.view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid.view));
        TimetableModel& m = grid.model;
        QStringList picked;
        // Takes the place of the picker dialog: it records the train ids it is given and returns
        // at once, so the key press does not block.
        grid.delegate->pickers.diagram = [&](QWidget*, TovraxProject&, const QStringList& ids, const QString&,
                                             const QString&, const QString&, const QPoint&) {
            picked = ids;
            return false;
        };
        grid.view.setCurrentIndex(m.index(TimetableModel::RUNNING_DAYS_ROW, 0));
        QTest::keyClick(&grid.view, Qt::Key_Return);
        QCOMPARE(picked, QStringList{QStringLiteral("T1")});
        // Unlike on a time cell, Enter stays on this row after the picker has run.
        QCOMPARE(grid.view.currentIndex().row(), int(TimetableModel::RUNNING_DAYS_ROW));

        // The row directly above the subsequent row is the last station row. Enter moves from it
        // onto the subsequent row but opens no line edit there.
        const int last_station = m.subsequent_row() - 1;
        grid.view.setCurrentIndex(m.index(last_station, 0));
        QTest::keyClick(&grid.view, Qt::Key_Return);
        QCOMPARE(grid.view.currentIndex().row(), m.subsequent_row());
        QVERIFY(!open_editor(grid.view));
    }

    void delete_clears_a_selection_as_one_step_that_undo_restores() {
        Grid grid;
        grid.show();
        TimetableModel& m = grid.model;
        // Both objects of both trains are captured before the delete, so that undo can be compared
        // with the complete earlier state and not just with the visible cells.
        const QString before_t1 = fixture::snapshot(grid.master("T1"));
        const QString before_t2 = fixture::snapshot(grid.master("T2"));
        const QString before_d1 = fixture::snapshot(grid.d_train("T1"));
        const QString before_d2 = fixture::snapshot(grid.d_train("T2"));
        const QStringList before_lookup = fixture::lookup_entries(grid.project);
        // The lookup has to hold entries at the start, or finding it empty after the delete would
        // prove nothing.
        QVERIFY(before_lookup.size() == 3);

        // Rows 0 to 6, the one-row station at position 1 and both footers in two columns.
        QList<int> rows = {0, 1, 2, 3, 4, 5, 6, grid.row_of(1), m.subsequent_row(), m.note_row()};
        for (int column : {0, 1})
            for (int row : rows)
                select(grid.view, row, column);
        QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
        QTest::keyClick(&grid.view, Qt::Key_Delete);

        // Ten rows in two columns make 20 selected cells, yet they must form a single step so that
        // one undo brings all of them back.
        QCOMPARE(grid.history.undo_steps().size(), std::size_t(1));
        QVERIFY(changed.count() >= 2);
        ObjectRef t1 = grid.master("T1");
        ObjectRef t2 = grid.master("T2");
        QCOMPARE(text(t1, "train_number"), QString());
        QVERIFY(is_null_or_missing(t1, "train_type_id"));
        QVERIFY(is_null_or_missing(t1, "named_train_number"));
        QCOMPARE(text(t1, "note"), QString());
        QVERIFY(items(grid.d_train("T1"), "operations").empty());
        QVERIFY(items(grid.d_train("T1"), "subsequent_trains").empty());
        QVERIFY(is_null_or_missing(grid.d_train("T1"), "car_count"));
        QVERIFY(is_null_or_missing(grid.d_train("T1"), "destination"));
        // T2: the one-row station lost both times and its stop; the stop that held only a
        // track went with it; the first stop stays.
        QCOMPARE(items(t2, "stops").size(), std::size_t(1));
        QCOMPARE(text(items(t2, "stops")[0].as_object(), "departure_time"), QStringLiteral("09:00:00"));
        QVERIFY(fixture::lookup_entries(grid.project).isEmpty());
        QVERIFY(items(t1, "_preceding_trains").empty());
        QVERIFY(items(t2, "_preceding_trains").empty());
        QCOMPARE(m.data(m.index(0, 0)).toString(), QString());

        // Operations and subsequent entries go from the last index down; the stops left
        // without times go with their own events.
        QStringList kinds;
        // The newest step is a list of events. event_as gives null for an event of another type,
        // so events that are neither operation nor stop removals are passed over.
        for (const auto& event : *grid.history.undo_steps().back()) {
            if (const auto* op = event_as<RemoveTrainOperationEvent>(event.get()))
                kinds << QStringLiteral("op %1 %2").arg(op->train_id).arg(op->index);
            else if (const auto* stop = event_as<RemoveTrainStopEvent>(event.get()))
                kinds << QStringLiteral("stop %1 %2").arg(stop->train_id).arg(stop->index);
        }
        // T1 has two operations. Removing index 0 first would shift the other one down to 0, so
        // index 1 goes first and the second index stays valid.
        QCOMPARE(kinds, (QStringList{QStringLiteral("op T1 1"), QStringLiteral("op T1 0"), QStringLiteral("op T2 0"),
                                     QStringLiteral("stop T2 1"), QStringLiteral("stop T2 2")}));

        QVERIFY(grid.history.undo(grid.project));
        QCOMPARE(fixture::snapshot(grid.master("T1")), before_t1);
        QCOMPARE(fixture::snapshot(grid.master("T2")), before_t2);
        QCOMPARE(fixture::snapshot(grid.d_train("T1")), before_d1);
        QCOMPARE(fixture::snapshot(grid.d_train("T2")), before_d2);
        QCOMPARE(fixture::lookup_entries(grid.project), before_lookup);
        // Undo was run on the history and the project, not through the model, so these reads also
        // check that the grid follows.
        QCOMPARE(m.data(m.index(0, 0)).toString(), QStringLiteral("101"));
        QCOMPARE(m.data(m.index(grid.row_of(1), 1)).toString(), QStringLiteral("09:05"));
    }

    void delete_of_a_two_row_departure_keeps_the_arrival() {
        Grid grid;
        grid.show();
        TimetableModel& m = grid.model;
        // At a station with two rows, row_of() gives the departure row and the arrival row lies
        // directly above it.
        const int departure_row = grid.row_of(10);
        const int arrival_row = departure_row - 1;
        // Makes sure that the row above belongs to the same station and not to the one before it.
        QCOMPARE(m.station_row_at(arrival_row)->stop_idx, 10);
        // Entering an arrival of 840 also fills the empty departure with 08:40, which gives the
        // delete something to remove in the departure row alone.
        QVERIFY(m.setData(m.index(arrival_row, 0), QStringLiteral("840")));
        QCOMPARE(m.data(m.index(departure_row, 0)).toString(), QStringLiteral("08:40"));
        select(grid.view, departure_row, 0);
        QVERIFY(grid.view.clear_selected_cells());
        QCOMPARE(m.data(m.index(arrival_row, 0)).toString(), QStringLiteral("08:40"));
        QCOMPARE(m.data(m.index(departure_row, 0)).toString(), QString());
    }

    void delete_with_nothing_to_clear_pushes_nothing_data() {
        QTest::addColumn<QList<int>>("rows");
        QTest::addColumn<QList<int>>("columns");
        // Columns 0 and 1 hold real trains, so this case shows that Delete leaves the running days
        // alone even where there is a train.
        QTest::newRow("running days only") << QList<int>{1} << QList<int>{0, 1};
        // In the long route, rows 21 and 22 are the subsequent and note rows, since 7 + 14 = 21.
        // Columns 3 and 4 lie beyond the two trains.
        QTest::newRow("blank columns") << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 21, 22} << QList<int>{3, 4};
    }
    void delete_with_nothing_to_clear_pushes_nothing() {
        QFETCH(QList<int>, rows);
        QFETCH(QList<int>, columns);
        Grid grid;
        grid.show();
        for (int column : columns)
            for (int row : rows)
                select(grid.view, row, column);
        // Typing into a blank column turns blank columns into trains. Delete must not do so, and
        // an unchanged column count confirms it.
        const int blank_before = grid.model.columnCount();
        QVERIFY(!grid.view.clear_selected_cells());
        QVERIFY(grid.history.undo_steps().empty());
        QCOMPARE(grid.model.columnCount(), blank_before);
    }

    void enter_opened_editor_has_its_text_selected() {
        Grid grid;
        grid.show();
        grid.view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid.view));
        TimetableModel& m = grid.model;

        // Enter on a cell that is not being edited: the next editor's text is selected,
        // and Home or End still edit in place.
        grid.view.setCurrentIndex(m.index(grid.row_of(0), 1));
        QTest::keyClick(&grid.view, Qt::Key_Return);
        QLineEdit* editor = open_editor(grid.view);
        QVERIFY(editor);
        // Runs the pending events once, so that a selection made or dropped just after the editor
        // opens is counted.
        QTest::qWait(0);
        QCOMPARE(editor->selectedText(), QStringLiteral("09:05:00"));
        // Home must reach the line edit, drop the selection and put the cursor at 0, with the text
        // unchanged.
        QTest::keyClick(editor, Qt::Key_Home);
        QVERIFY(!editor->hasSelectedText());
        QCOMPARE(editor->cursorPosition(), 0);
        QCOMPARE(editor->text(), QStringLiteral("09:05:00"));
        QTest::keyClick(editor, Qt::Key_Escape);
        QTRY_VERIFY(!open_editor(grid.view));

        // A double-clicked editor keeps its text with the cursor at the end.
        const QModelIndex first = m.index(grid.row_of(0), 1);
        grid.view.setCurrentIndex(first);
        const QPoint centre = grid.view.visualRect(first).center();
        // QAbstractItemView accepts a double click only on the cell that was pressed before, so a
        // single click comes first.
        QTest::mouseClick(grid.view.viewport(), Qt::LeftButton, {}, centre);
        QTest::mouseDClick(grid.view.viewport(), Qt::LeftButton, {}, centre);
        editor = open_editor(grid.view);
        QVERIFY(editor);
        QTest::qWait(0);
        QCOMPARE(editor->text(), QStringLiteral("09:00:00"));
        QVERIFY(!editor->hasSelectedText());
        // 09:00:00 has eight characters, so position 8 is the end and the next digit is appended,
        // not inserted or typed over the text.
        QCOMPARE(editor->cursorPosition(), 8);
        QTest::keyClicks(editor, QStringLiteral("1"));
        QCOMPARE(editor->text(), QStringLiteral("09:00:001"));

        // Enter after typing: the next editor opens on the next cell's time, selected, and
        // the time typed there replaces it.
        editor->clear();
        QTest::keyClicks(editor, QStringLiteral("858"));
        QTest::keyClick(editor, Qt::Key_Return);
        QTRY_COMPARE(grid.view.currentIndex(), m.index(grid.row_of(1), 1));
        QTRY_VERIFY(open_editor(grid.view));
        editor = open_editor(grid.view);
        QTest::qWait(0);
        QCOMPARE(editor->selectedText(), QStringLiteral("09:05:00"));
        QTest::keyClicks(editor, QStringLiteral("906"));
        // The text is exactly 906 because the first digit replaced the selected 09:05:00.
        QCOMPARE(editor->text(), QStringLiteral("906"));
        QTest::keyClick(editor, Qt::Key_Return);
        QTRY_COMPARE(m.data(m.index(grid.row_of(1), 1)).toString(), QStringLiteral("09:06"));
        QCOMPARE(m.data(m.index(grid.row_of(0), 1)).toString(), QStringLiteral("08:58"));
    }

    void column_drag_while_scrolled_keeps_the_shown_columns() {
        Grid grid;
        // The narrow window leaves columns outside the viewport, so that there is a range to
        // scroll through.
        grid.view.resize(300, 400);
        grid.show();
        grid.view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid.view));
        QScrollBar* bar = grid.view.horizontalScrollBar();
        QVERIFY2(bar->maximum() >= 150, qPrintable(QString::number(bar->maximum())));
        bar->setValue(150);
        // Takes the column found 5 pixels from the left edge. It must not be column 0, or a jump
        // back to the start of the grid could go unnoticed.
        const int shown = grid.view.columnAt(5);
        QVERIFY(shown > 0);
        const int shown_x = grid.view.columnViewportPosition(shown);

        // The view replaces its header after a drag. The QPointer turns null once the old header
        // has been deleted, which marks the end of that work.
        QPointer<QHeaderView> header = grid.view.horizontalHeader();
        header->moveSection(0, 1);
        QTRY_VERIFY(header.isNull());
        QCOMPARE(bar->value(), 150);
        // A new header starts at offset 0, so the scroll bar alone is not enough: the header has
        // to take over the offset of 150 to stay in line with the cells.
        QCOMPARE(grid.view.horizontalHeader()->offset(), 150);
        QCOMPARE(grid.view.columnAt(5), shown);
        QCOMPARE(grid.view.columnViewportPosition(shown), shown_x);
    }

    void column_drag_reorders_once_with_a_fresh_header() {
        Grid grid;
        grid.show();
        TimetableModel& m = grid.model;
        QSignalSpy reordered(&m, &TimetableModel::trainsReordered);

        // Onto its own place: nothing.
        QPointer<QHeaderView> header = grid.view.horizontalHeader();
        header->moveSection(1, 1);
        // qWait() also carries out deferred deletions, so a header already scheduled for
        // replacement would be gone by the next check.
        QTest::qWait(0);
        QVERIFY(header);
        QCOMPARE(reordered.count(), 0);

        // Moving a section from code emits the same signal as a mouse drag. Column 2 is blank, as
        // the route has only two trains, so the drop also has to turn that column into a train.
        header->moveSection(0, 2);
        QTRY_VERIFY(header.isNull());
        QCOMPARE(reordered.count(), 1);
        QCOMPARE(grid.history.undo_steps().size(), std::size_t(1));
        const EventStep& step = *grid.history.undo_steps().back();
        QCOMPARE(step.size(), std::size_t(1));
        const auto* event = event_as<ReorderTrainsEvent>(step.front().get());
        QVERIFY(event);
        QCOMPARE(event->train_id, QStringLiteral("T1"));
        QCOMPARE(event->old_index, 0);
        QCOMPARE(event->new_index, 2);
        // One blank column was converted, which gives the order T2, the new train, T1.
        QCOMPARE(event->converted_train_ids.size(), 1);
        QCOMPARE((*m.train_ids)[0].as_string(), QStringLiteral("T2"));
        QCOMPARE((*m.train_ids)[2].as_string(), QStringLiteral("T1"));

        QHeaderView* fresh = grid.view.horizontalHeader();
        QVERIFY(qobject_cast<TimetableHorizontalHeader*>(fresh));
        // The train list itself now carries the new order. A header that kept its moved section
        // would shift the columns a second time, so logical and visual positions have to agree.
        for (int i = 0; i < m.columnCount(); ++i)
            QCOMPARE(fresh->visualIndex(i), i);
        QCOMPARE(m.data(m.index(0, 2)).toString(), QStringLiteral("101"));
    }

    void cell_menu_targets_and_stop_types() {
        Grid grid;
        grid.show();
        grid.view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid.view));
        TimetableModel& m = grid.model;
        QList<int> deleted;
        grid.view.commands.delete_trains = [&](TimetableView*, TimetableModel*, const QList<int>& columns) {
            deleted = columns;
        };

        // A selected cell with three columns selected: all three.
        for (int column : {3, 0, 1})
            select(grid.view, 0, column);
        QStringList states;
        choose_in_menu(QStringLiteral("この列車を削除"), &states);
        context_menu_at(grid.view, m.index(0, 1));
        QCOMPARE(deleted, (QList<int>{0, 1, 3}));
        // Commands that other parts provide stay off until they are set; header rows have
        // no station entries.
        QCOMPARE(states, (QStringList{QStringLiteral("左に列車を追加 (off)"), QStringLiteral("右に列車を追加 (off)"),
                                      QStringLiteral("この列車を複製 (off)"), QStringLiteral("条件を指定して列車を複製 (off)"),
                                      QStringLiteral("この列車を削除")}));

        // An unselected cell: its column alone.
        states.clear();
        choose_in_menu(QStringLiteral("この列車を削除"), &states);
        // Column 5 lies outside the cells selected above, so the command gets only the clicked
        // column and not the selection.
        context_menu_at(grid.view, m.index(2, 5));
        QCOMPARE(deleted, QList<int>{5});

        // Stop types: a cell without a stop shows 停車 checked; choosing writes one step.
        grid.view.selectionModel()->clearSelection();
        states.clear();
        const QModelIndex cell = m.index(grid.row_of(6), 0);
        choose_in_menu(QStringLiteral("通過"), &states, QStringLiteral("客扱い情報"));
        context_menu_at(grid.view, cell);
        // The states are recorded before the choice is made, so the check mark shows the stop type
        // the cell had before the change.
        QVERIFY(states.contains(QStringLiteral("停車 *")));
        QVERIFY(states.contains(QStringLiteral("この駅で列車を分割 (off)")));
        QCOMPARE(m.data(cell, StopTypeRole).toInt(), 0);
        // The two delete commands above only filled a list, so the single step comes from the stop
        // type.
        QCOMPARE(grid.history.undo_steps().size(), std::size_t(1));
    }

    void an_edit_repaints_its_column_and_the_subsequent_row() {
        Grid grid;
        grid.show();
        grid.view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid.view));
        TimetableModel& m = grid.model;
        // Adds up every region painted in the viewport. The filter returns false, so the view
        // still receives its paint events.
        struct Spy : QObject {
            QRegion painted;
            bool eventFilter(QObject*, QEvent* event) override {
                if (event->type() == QEvent::Paint)
                    painted += static_cast<QPaintEvent*>(event)->region();
                return false;
            }
        } spy;
        // Lets the first full paint finish before the filter is installed. Otherwise that paint
        // would cover the whole viewport and the last check would fail.
        QTest::qWait(20);
        grid.view.viewport()->installEventFilter(&spy);
        // T1's subsequent cell shows T2's number.
        QVERIFY(m.setData(m.index(0, 1), QStringLiteral("105")));
        QTRY_VERIFY(!spy.painted.isEmpty());
        // QRegion::contains() with a rectangle is already true on a partial overlap. The checks
        // that expect it need only some of the cell to be painted, while the one for column 3
        // demands that none of it is.
        QVERIFY(spy.painted.contains(grid.view.visualRect(m.index(m.note_row(), 1))));
        QVERIFY(spy.painted.contains(grid.view.visualRect(m.index(m.subsequent_row(), 0))));
        QVERIFY(!spy.painted.contains(grid.view.visualRect(m.index(0, 3))));
    }

    void shift_wheel_scrolls_sideways() {
        Grid grid;
        grid.show();
        grid.view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid.view));
        QScrollBar* horizontal = grid.view.horizontalScrollBar();
        QScrollBar* vertical = grid.view.verticalScrollBar();
        horizontal->setValue(300);
        const QPointF pos = grid.view.viewport()->rect().center();
        // One wheel notch towards the user: an angle delta of -120 on the vertical axis, with
        // Shift held and no pixel delta.
        QWheelEvent shifted(pos, grid.view.viewport()->mapToGlobal(pos), QPoint(), QPoint(0, -120), Qt::NoButton,
                            Qt::ShiftModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(grid.view.viewport(), &shifted);
        // The notch moves the horizontal bar by its full angle delta, 300 + 120 = 420, and the
        // vertical bar stays at 0. The bar's range must reach 420, as Qt would clamp the value
        // otherwise.
        QCOMPARE(horizontal->value(), 420);
        QCOMPARE(vertical->value(), 0);
    }

    void row_header_clicks() {
        Grid grid;
        grid.show();
        grid.view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid.view));
        QStringList calls;
        grid.view.commands.show_station_timetable = [&](QWidget* window, TovraxProject&, const QString& station,
                                                        const QString& diagram, const QString& route,
                                                        const QString& direction) {
            // A failed QCOMPARE leaves only this lambda. The call is then not recorded, so the
            // comparison after the click fails too.
            QCOMPARE(window, grid.view.window());
            calls << QStringList{station, diagram, route, direction}.join('/');
        };
        QHeaderView* header = grid.view.verticalHeader();
        auto click = [&](int row) {
            // Aims at the middle of the row's section, in the coordinates of the header's
            // viewport.
            const QPoint pos(header->width() / 2, header->sectionViewportPosition(row) + header->sectionSize(row) / 2);
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, pos);
        };
        click(grid.row_of(2));
        QCOMPARE(calls, QStringList{QStringLiteral("st02/weekday/long/outbound")});

        // Right button: the station menu; the editor gets the row's line and entry, and
        // the grid shows its changes afterwards.
        QStringList states;
        QStringList edited;
        grid.view.commands.edit_station_info = [&](QWidget*, TovraxProject& project, const QString& line,
                                                   const QString& entry) {
            edited << line << entry;
            // Changes the station directly in the project, past the model, so the new header text
            // checked below can appear only if the grid rereads its data after the command.
            project.station(QStringLiteral("st02"))->set("station_name", QStringLiteral("新中央"));
        };
        // Armed before the right click, which opens the menu and returns only after an entry has
        // been chosen.
        choose_in_menu(QStringLiteral("駅情報を編集"), &states);
        const int row = grid.row_of(2);
        QTest::mouseClick(header->viewport(), Qt::RightButton, {},
                          QPoint(header->width() / 2, header->sectionViewportPosition(row) + 4));
        // No entry carries " (off)", because both station commands have been set by now.
        QCOMPARE(states, (QStringList{QStringLiteral("駅情報を編集"), QStringLiteral("この駅の時刻表を表示"),
                                      QStringLiteral("この行を選択")}));
        QCOMPARE(edited, (QStringList{QStringLiteral("L"), QStringLiteral("e02")}));
        QCOMPARE(grid.model.headerData(row, Qt::Vertical).toString(), QStringLiteral("新中央"));

        // Row 0 is not a station row, so a click on its header selects the whole row, blank
        // columns included, and the number of timetable calls stays at one.
        click(0);
        QCOMPARE(calls.size(), 1);
        const QModelIndexList selected = grid.view.selectionModel()->selectedIndexes();
        QCOMPARE(selected.size(), grid.model.columnCount());
        for (const QModelIndex& index : selected)
            QCOMPARE(index.row(), 0);
    }

    void grid_renders_japanese_text() {
        Grid grid;
        grid.show();
        grid.view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid.view));
        TimetableModel& m = grid.model;
        const QModelIndex cell = m.index(0, 0);
        auto render = [&](const QString& number) {
            m.setData(cell, number);
            QImage image(grid.view.viewport()->size(), QImage::Format_ARGB32);
            // A new QImage has undefined content, so it is filled before the viewport is drawn
            // into it.
            image.fill(Qt::white);
            grid.view.viewport()->render(&image);
            // Cuts out the cell and trims two pixels on each side, which keeps grid lines and
            // borders out of the comparison.
            return image.copy(grid.view.visualRect(cell).adjusted(2, 2, -2, -2));
        };
        // Both texts end in the same character, so only the first one can make the images differ.
        const QImage east = render(QStringLiteral("東京"));
        const QImage west = render(QStringLiteral("西京"));
        // The corner pixel of the trimmed cell serves as the background colour; every pixel that
        // differs from it counts as ink.
        const QRgb background = east.pixel(0, 0);
        int inked = 0;
        for (int y = 0; y < east.height(); ++y)
            for (int x = 0; x < east.width(); ++x)
                inked += east.pixel(x, y) != background;
        QVERIFY2(inked > 20, qPrintable(QStringLiteral("%1 inked pixels").arg(inked)));
        // Missing glyphs would draw the same box for both first characters.
        QVERIFY(east != west);
    }
};

// Provides main() with a QApplication, which widgets need, and runs the slots. The moc file is
// included below because the Q_OBJECT class is declared in a source file.
QTEST_MAIN(TestView)
#include "tst_view.moc"
