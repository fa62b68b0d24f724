/*
 * Checks how a table delegate behaves on a timetable grid: which marks it gives to untimed station
 * cells, what it paints, which chooser a click or key opens, and how its text editors open and
 * commit. Each test builds its own Grid and compares its model, records, view or undo history
 * after an action, so no state passes between tests. grid.show() comes before model rows are used;
 * tests that paint, send input or open an editor also show the view and wait for its window.
 * Choosers are replaced through the delegate's pickers, callbacks that log the call and give a
 * canned answer.
 */
#include "tst_view_fixture.h"

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QTest>

using namespace tovrax;
using fixture::Grid;

namespace {

// Expected before a train's first time, after its last, and all down a column that holds no train.
const QString kOutside = QStringLiteral("\u30fb\u30fb");
// Expected at an untimed position between two of the train's times, when its segment holds at
// least one time.
const QString kThrough = QStringLiteral("\uff9a");
// Expected between two times when the segment itself holds none. With times at 3 and 9, that is
// segment 6-7.
const QString kNotRunning = QStringLiteral("| |");

}  // namespace

class TestDelegate : public QObject {
    Q_OBJECT

private slots:
    void placeholder_marks_follow_the_segments() {
        // Segments 0-5, 6-7 and 8-12; T1 is timed at positions 3 and 9.
        Grid grid;
        grid.show();
        TimetableModel& m = grid.model;
        // Positions 3 and 9 are absent because they show a time instead of a mark. Position 8 runs
        // through although its own segment is first timed at 9, since the train was already timed
        // at 3.
        const QHash<int, QString> expected = {
            {0, kOutside},  {1, kOutside},    {2, kOutside},    {4, kThrough}, {5, kThrough},
            {6, kNotRunning}, {7, kNotRunning}, {8, kThrough}, {10, kOutside}, {11, kOutside},
            {12, kOutside}};
        int checked = 0;
        for (int row = TimetableModel::HEADER_ROW_COUNT; row < m.subsequent_row(); ++row) {
            // A position can own more than one row, so the lookup goes by stop_idx and not by
            // counting rows from the header.
            const int position = m.station_row_at(row)->stop_idx;
            if (!expected.contains(position))
                continue;
            QCOMPARE(grid.delegate->_get_placeholder_symbol(m.index(row, 0), &m), expected.value(position));
            ++checked;
        }
        // The table has eleven positions, and the doubled one adds a twelfth check. Without this
        // count the loop would also pass if it skipped every row.
        QCOMPARE(checked, 12);  // position 10 has an arrival and a departure row

        // A blank column shows the outside mark everywhere; rows off the stations none.
        for (int row = TimetableModel::HEADER_ROW_COUNT; row < m.subsequent_row(); ++row)
            QCOMPARE(grid.delegate->_get_placeholder_symbol(m.index(row, 4), &m), kOutside);
        QCOMPARE(grid.delegate->_get_placeholder_symbol(m.index(0, 0), &m), QString());
        QCOMPARE(grid.delegate->_get_placeholder_symbol(m.index(m.note_row(), 0), &m), QString());

        // The marks follow an edit: a time at position 6 makes that segment run through.
        QVERIFY(m.setData(m.index(grid.row_of(6), 0), QStringLiteral("820")));
        // Position 7 still has no time of its own. Its mark was kNotRunning in the table above and
        // changes because a neighbour in the same segment is now timed.
        QCOMPARE(grid.delegate->_get_placeholder_symbol(m.index(grid.row_of(7), 0), &m), kThrough);
    }

    // Paints the same cell twice, unselected and then selected, and compares the pixels that stand
    // out from its fill.
    void marks_disappear_on_selected_cells() {
        Grid grid;
        grid.show();
        grid.view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid.view));
        // Position 6 of T1 lies in the segment without times, so this cell carries the kNotRunning
        // mark.
        const QModelIndex cell = grid.model.index(grid.row_of(6), 0);
        auto render = [&] {
            QImage image(grid.view.viewport()->size(), QImage::Format_ARGB32);
            grid.view.viewport()->render(&image);
            // Trimming 2 px from each side keeps the cell's borders out of the image, where they
            // would count as ink.
            return image.copy(grid.view.visualRect(cell).adjusted(2, 2, -2, -2));
        };
        // Column 3 is the first one after the three trains. Making a cell there current keeps the
        // highlight off the cell under test for the first rendering.
        grid.view.setCurrentIndex(grid.model.index(0, 3));
        // Pixels unlike the centre of the top edge (the cell's fill).
        auto ink = [](const QImage& image) {
            const QRgb fill = image.pixel(image.width() / 2, 0);
            int count = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    count += image.pixel(x, y) != fill;
            return count;
        };
        // This must hold first: if the mark were never painted, the zero count below would prove
        // nothing.
        QVERIFY(ink(render()) > 0);
        grid.view.selectionModel()->select(cell, QItemSelectionModel::ClearAndSelect);
        const QImage selected = render();
        QCOMPARE(ink(selected), 0);
        // A count of zero says only that the image is one flat colour; this pins that colour to
        // the selection fill.
        QCOMPARE(QColor(selected.pixel(0, 0)), QColor(QStringLiteral("#99ccff")));
    }

    void subsequent_cell_shows_the_first_three_links() {
        Grid grid;
        grid.show();
        TimetableModel& m = grid.model;
        // Links to T2, a deleted train, T1 (number emptied) and T2 again.
        ObjectRef ghost = fixture::link(QStringLiteral("GONE"));
        // The order matters. The first three links are T2, the deleted train and T1; the deleted
        // one yields no line, leaving two. If missing trains were dropped before the cut to three,
        // the second T2 would move up and there would be three lines.
        ArrayRef links = make_array({fixture::link("T2"), ghost, fixture::link("T1"), fixture::link("T2")});
        grid.d_train("T1")->set("subsequent_trains", links);
        grid.master("T1")->set("train_number", QString());
        const auto lines = grid.delegate->_subsequent_lines(m.index(m.subsequent_row(), 0), &m);
        QCOMPARE(lines.size(), std::size_t(2));
        QCOMPARE(lines[0].text, QStringLiteral("103"));
        QCOMPARE(lines[0].color, QColor(QStringLiteral("#333333")));  // no train type
        QCOMPARE(lines[1].text, QStringLiteral("(番号なし)"));
        QCOMPARE(lines[1].color, QColor(QStringLiteral("#cc3333")));
        // Column 5 is blank, so there is no train whose links could be listed.
        QVERIFY(grid.delegate->_subsequent_lines(m.index(m.subsequent_row(), 5), &m).empty());
    }

    void train_type_choice_applies_to_the_selected_columns() {
        Grid grid;
        grid.show();
        TimetableModel& m = grid.model;
        int opened = 0;
        // Stands in for the menu, so the test needs no user input. The counter shows that one
        // choice serves the whole selection and the menu does not open once per column.
        grid.delegate->pickers.train_type = [&](QWidget*, TovraxProject&, const Value& current,
                                                const QPoint&) -> std::optional<Value> {
            ++opened;
            if (opened == 1)
                [&] { QCOMPARE(current.as_string(), QStringLiteral("TT1")); }();
            return Value(QStringLiteral("TT2"));
        };
        const int row = TimetableModel::TRAIN_TYPE_ROW;
        for (int column : {0, 1, 2})
            grid.view.selectionModel()->select(m.index(row, column), QItemSelectionModel::Select);
        grid.delegate->_show_train_type_menu(m.index(row, 0), &m, &grid.view);
        QCOMPARE(opened, 1);
        // One undo step per selected train: three columns, three steps.
        QCOMPARE(grid.history.undo_steps().size(), std::size_t(3));
        QCOMPARE(text(grid.master("T1"), "train_type_id"), QStringLiteral("TT2"));
        QCOMPARE(text(grid.master("T2"), "train_type_id"), QStringLiteral("TT2"));

        // Clicked outside the selection: that column alone.
        QTRY_COMPARE(m.columnCount(), 3 + TimetableModel::BLANK_TRAIN_COUNT);
        // Columns 0 and 1 are selected again, while the menu below is opened for column 5, a blank
        // column outside that selection.
        grid.view.selectionModel()->select(m.index(row, 0), QItemSelectionModel::ClearAndSelect);
        grid.view.selectionModel()->select(m.index(row, 1), QItemSelectionModel::Select);
        // Written straight to the record, so it adds no undo step. With T1's type now null, a
        // choice wrongly applied to the selection would show up as TT2.
        grid.master("T1")->set("train_type_id", Value());
        grid.delegate->_show_train_type_menu(m.index(row, 5), &m, &grid.view);
        // Three earlier steps plus one for column 5. Applying the choice to the selection too
        // would have raised the count further.
        QCOMPARE(grid.history.undo_steps().size(), std::size_t(4));
        QVERIFY(is_null_or_missing(grid.master("T1"), "train_type_id"));
    }

    // Each picker logs its name and what it was given, so the list shows both which chooser opened
    // and for which train or station.
    void clicks_route_to_choosers() {
        Grid grid;
        grid.show();
        grid.view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid.view));
        TimetableModel& m = grid.model;
        QStringList opened;
        grid.delegate->pickers.track = [&](QWidget*, const ObjectRef& station, const Value& track,
                                           const QPoint&) -> std::optional<Value> {
            opened << QStringLiteral("track:") + text(station, "station_id") + QLatin1Char(':') + track.as_string();
            return Value(QStringLiteral("2"));
        };
        // This picker returns nothing, so the log entry is the test's whole evidence that it ran
        // for the right train.
        grid.delegate->pickers.subsequent = [&](QWidget*, TovraxProject&, const ObjectRef& d_train, const ObjectRef&,
                                                const QString&, const QString&, const QString&) {
            opened << QStringLiteral("subsequent:") + text(d_train, "train_id");
        };
        grid.delegate->pickers.note = [&](QWidget*, const QString& note, const QPoint&) -> std::optional<QString> {
            opened << QStringLiteral("note:") + note;
            return QStringLiteral("新しい備考");
        };
        auto click = [&](int row, int column, int x) {
            // The rectangle is looked up at each click because an earlier click may have changed
            // the data. visualRect and mouseClick both use viewport coordinates, so x is simply an
            // offset from the cell's left edge.
            const QRect r = grid.view.visualRect(m.index(row, column));
            QTest::mouseClick(grid.view.viewport(), Qt::LeftButton, {}, QPoint(r.left() + x, r.center().y()));
        };

        // The left 15 px of a station that shows track names: the track chooser.
        click(grid.row_of(4), 0, 5);
        // The part after the last colon is the current track, empty here because the stop has none
        // yet. The picker's answer \"2\" must then land in that stop's track_id.
        QCOMPARE(opened, QStringList{QStringLiteral("track:st04:")});
        QCOMPARE(text(TimetableModel::stop_at(grid.master("T1"), 4), "track_id"), QStringLiteral("2"));
        // Further right, or at a station without track names: no chooser.
        click(grid.row_of(4), 0, 30);
        click(grid.row_of(5), 0, 5);
        QCOMPARE(opened.size(), 1);
        // The footers open their dialogs wherever they are clicked.
        click(m.subsequent_row(), 1, 5);
        click(m.note_row(), 0, 5);
        // mid(1) skips the track entry from the first click. Column 1 gives T2, and column 0 hands
        // over T1's present note, which the answer then replaces.
        QCOMPARE(opened.mid(1), (QStringList{QStringLiteral("subsequent:T2"), QStringLiteral("note:メモ")}));
        QCOMPARE(text(grid.master("T1"), "note"), QStringLiteral("新しい備考"));
    }

    void text_editors_data() {
        QTest::addColumn<int>("row");
        // Whether a text editor is expected to open in that row.
        QTest::addColumn<bool>("editor");
        QTest::newRow("train number") << 0 << true;
        QTest::newRow("running days") << 1 << false;
        QTest::newRow("operations") << 2 << false;
        QTest::newRow("car count") << 3 << true;
        QTest::newRow("train type") << 4 << false;
        QTest::newRow("station") << 7 << true;
    }
    void text_editors() {
        QFETCH(int, row);
        QFETCH(bool, editor);
        Grid grid;
        grid.show();
        grid.view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid.view));
        const QModelIndex cell = grid.model.index(row, 0);
        grid.view.setCurrentIndex(cell);
        // The view logs this warning when edit() fails to open an editor. An expected message that
        // never arrives fails the test, so it is announced for this row alone, although the
        // running days and train type rows get no text editor either.
        if (row == TimetableModel::OPERATION_ROW)
            QTest::ignoreMessage(QtWarningMsg, "edit: editing failed");
        grid.view.edit(cell);
        auto* line_edit = qobject_cast<QLineEdit*>(grid.view.indexWidget(cell));
        QCOMPARE(line_edit != nullptr, editor);
        if (line_edit) {
            QCOMPARE(line_edit->text(), grid.model.data(cell, Qt::EditRole).toString());
            // Polls because the selection may be cleared only after edit() has returned. The
            // cursor must end up behind the text, so that typing adds to it and does not replace
            // it.
            QTRY_VERIFY(!line_edit->hasSelectedText());
            QCOMPARE(line_edit->cursorPosition(), int(line_edit->text().size()));
        }
    }

    // An editor committed with the text it opened with changes nothing, also where that
    // text is worked out rather than the train's own.
    void committing_the_shown_text_is_no_change_data() {
        QTest::addColumn<QString>("train");
        // Data rows are set up before any Grid exists, so the station row cannot be looked up
        // here; the test swaps -1 for the real row.
        QTest::addColumn<int>("row");  // -1: the departure row of position 3
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("by_mouse");  // double click, then a click on another cell
        // The casts matter because a value streamed into a test row must have exactly the type its
        // column was declared with.
        QTest::newRow("destination from the stops") << "T1" << int(TimetableModel::DESTINATION_ROW)
                                                    << QStringLiteral("新町") << false;
        QTest::newRow("destination from a link") << "T2" << int(TimetableModel::DESTINATION_ROW)
                                                 << QStringLiteral("(連続)") << false;
        QTest::newRow("destination from a link, by mouse") << "T2" << int(TimetableModel::DESTINATION_ROW)
                                                           << QStringLiteral("(連続)") << true;
        QTest::newRow("car count from the operations") << "T2" << int(TimetableModel::CAR_COUNT_ROW)
                                                       << QStringLiteral("2") << false;
        QTest::newRow("own car count") << "T1" << int(TimetableModel::CAR_COUNT_ROW) << QStringLiteral("4") << false;
        QTest::newRow("train number") << "T1" << int(TimetableModel::TRAIN_NUMBER_ROW) << QStringLiteral("101") << false;
        QTest::newRow("named number") << "T1" << int(TimetableModel::NAMED_NUMBER_ROW) << QStringLiteral("5") << false;
        QTest::newRow("station time") << "T1" << -1 << QStringLiteral("08:01:00") << false;
    }
    // Opens an editor, commits it untouched, and requires an empty undo history and identical
    // snapshots of both of the train's records.
    void committing_the_shown_text_is_no_change() {
        QFETCH(QString, train);
        QFETCH(int, row);
        QFETCH(QString, shown);
        QFETCH(bool, by_mouse);
        Grid grid;
        // T1 without a destination or link of its own; T2 without its own car count.
        grid.project.diagram_train("long", "weekday", "outbound", "T1")->set("destination", Value());
        grid.project.diagram_train("long", "weekday", "outbound", "T1")->set("subsequent_trains", make_array());
        grid.project.diagram_train("long", "weekday", "outbound", "T2")->set("car_count", Value());
        grid.show();
        grid.view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid.view));
        TimetableModel& m = grid.model;
        if (row < 0)
            row = grid.row_of(3);
        const QModelIndex cell = m.index(row, train == QLatin1String("T1") ? 0 : 1);
        // Both records are captured because a stray write could go to either one, and one made
        // without an undo step would escape the history check.
        const QString master_before = fixture::snapshot(grid.master(train));
        const QString record_before = fixture::snapshot(grid.d_train(train));
        grid.view.setCurrentIndex(cell);
        if (by_mouse) {
            const QPoint centre = grid.view.visualRect(cell).center();
            QTest::mouseClick(grid.view.viewport(), Qt::LeftButton, {}, centre);
            QTest::mouseDClick(grid.view.viewport(), Qt::LeftButton, {}, centre);
        } else
            QTest::keyClick(&grid.view, Qt::Key_F2);
        auto* editor = qobject_cast<QLineEdit*>(grid.view.indexWidget(cell));
        QVERIFY(editor);
        QCOMPARE(editor->text(), shown);
        if (by_mouse)
            QTest::mouseClick(grid.view.viewport(), Qt::LeftButton, {},
                              grid.view.visualRect(m.index(TimetableModel::TRAIN_NUMBER_ROW, 5)).center());
        else
            QTest::keyClick(editor, Qt::Key_Return);
        // Closing may need the event loop. Without this wait the checks below could run before the
        // commit and pass whatever it did.
        QTRY_VERIFY(!grid.view.indexWidget(cell));
        QVERIFY(grid.history.undo_steps().empty());
        QCOMPARE(fixture::snapshot(grid.master(train)), master_before);
        QCOMPARE(fixture::snapshot(grid.d_train(train)), record_before);
        // The worked-out text still follows the train: without the link, the stops.
        if (shown == QStringLiteral("(連続)")) {
            // If the commit had stored (連続) as T2's own destination, that text would remain after
            // the link is gone. The record is changed directly here, so the model's cached
            // destination has to be cleared by hand before reading it again.
            grid.d_train(train)->set("subsequent_trains", make_array());
            m.clear_destination_cache();
            QCOMPARE(m.data(cell, Qt::DisplayRole).toString(), QStringLiteral("北駅"));
        }
    }

    // The train type row is edited through its picker only: the keys that open a text
    // editor elsewhere open the picker there.
    void train_type_row_keys_open_the_picker_data() {
        QTest::addColumn<int>("key");
        // The text a key press carries, empty for the keys that type nothing in a cell.
        QTest::addColumn<QString>("text");
        QTest::newRow("F2") << int(Qt::Key_F2) << QString();
        QTest::newRow("Enter") << int(Qt::Key_Return) << QString();
        QTest::newRow("typed letter") << int(Qt::Key_K) << QStringLiteral("k");
        QTest::newRow("typed digit") << int(Qt::Key_1) << QStringLiteral("1");
    }
    void train_type_row_keys_open_the_picker() {
        QFETCH(int, key);
        QFETCH(QString, text);
        Grid grid;
        grid.show();
        grid.view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid.view));
        TimetableModel& m = grid.model;
        QStringList opened;
        grid.delegate->pickers.train_type = [&](QWidget*, TovraxProject&, const Value& current,
                                                const QPoint&) -> std::optional<Value> {
            opened << current.as_string();
            // An empty answer must leave the type and the undo history as they were, which the
            // checks below confirm.
            return std::nullopt;  // dismissed
        };
        const QModelIndex cell = m.index(TimetableModel::TRAIN_TYPE_ROW, 0);
        grid.view.setCurrentIndex(cell);
        // The event is built by hand so that key and text come from the data row. sendEvent
        // delivers it before returning, so the log can be read at once.
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(&grid.view, &press);
        QCOMPARE(opened, QStringList{QStringLiteral("TT1")});
        QVERIFY(!grid.view.indexWidget(cell));
        // The check above covers this cell; this one searches all the view's children for an
        // editor opened elsewhere.
        QVERIFY(!grid.view.findChild<QLineEdit*>());
        // Qualified because the local variable text, fetched from the data row, hides the function
        // of that name.
        QCOMPARE(tovrax::text(grid.master("T1"), "train_type_id"), QStringLiteral("TT1"));
        QVERIFY(grid.history.undo_steps().empty());
        QCOMPARE(grid.view.currentIndex(), cell);  // no keyboard search moved it
    }

    // The text shares its cell with the track box, so this checks that all eight characters fit in
    // the space that remains.
    void track_station_editor_shows_the_whole_time() {
        Grid grid;
        grid.show();
        grid.view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid.view));
        TimetableModel& m = grid.model;
        const QModelIndex cell = m.index(grid.row_of(4), 1);  // st04 shows track names
        QVERIFY(m.setData(cell, QStringLiteral("100530")));
        grid.view.setCurrentIndex(cell);
        grid.view.edit(cell);
        auto* editor = qobject_cast<QLineEdit*>(grid.view.indexWidget(cell));
        QVERIFY(editor);
        QCOMPARE(editor->text(), QStringLiteral("10:05:30"));
        // The left margin is what keeps the text from starting underneath the track box.
        QCOMPARE(editor->textMargins().left(), int(TimetableDelegate::TRACK_BOX_WIDTH));
        // The cursor belongs after the last character: 10:05:30 is eight characters long.
        QTRY_COMPARE(editor->cursorPosition(), 8);
        // Neither end of the text is scrolled out: it starts right of the track box and
        // the cursor after it is inside the editor.
        auto cursor_x = [editor] { return editor->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x(); };
        // Measured while the cursor is still at position 8, before it is moved to the start for
        // the other reading.
        const int end = cursor_x();
        editor->setCursorPosition(0);
        QVERIFY2(cursor_x() >= TimetableDelegate::TRACK_BOX_WIDTH, qPrintable(QString::number(cursor_x())));
        QVERIFY(end <= editor->width());
    }
};

// The class is declared in a .cpp file with Q_OBJECT, so its generated moc code has to be included
// here, after the declaration.
QTEST_MAIN(TestDelegate)
#include "tst_delegate.moc"
