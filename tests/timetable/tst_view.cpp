#include "tst_view_fixture.h"

#include <QHeaderView>
#include <QImage>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

using namespace tovrax;
using fixture::Grid;

class TestView : public QObject {
    Q_OBJECT

private:
    static QLineEdit* open_editor(TimetableView& view) {
        // Qt lists the open editor of a cell as its index widget.
        return qobject_cast<QLineEdit*>(view.indexWidget(view.currentIndex()));
    }

    static void select(TimetableView& view, int row, int column) {
        QAbstractItemModel* m = view.model();
        view.selectionModel()->select(m->index(row, column), QItemSelectionModel::Select);
    }

private slots:
    void row_heights_follow_every_layout() {
        Grid grid;
        grid.show(QStringLiteral("short"));
        const int short_note = grid.model.note_row();
        QCOMPARE(short_note, 7 + 3 + 1);
        QCOMPARE(grid.view.rowHeight(0), 24);
        QCOMPARE(grid.view.rowHeight(6), 48);
        QCOMPARE(grid.view.rowHeight(grid.model.subsequent_row()), 72);
        QCOMPARE(grid.view.rowHeight(short_note), 96);

        // A route with more stations: the former note row is now a station row.
        grid.show(QStringLiteral("long"));
        QCOMPARE(grid.model.station_row_count(), 14);
        QCOMPARE(grid.view.rowHeight(6), 48);
        QCOMPARE(grid.view.rowHeight(short_note), 24);
        QCOMPARE(grid.view.rowHeight(grid.model.subsequent_row()), 72);
        QCOMPARE(grid.view.rowHeight(grid.model.note_row()), 96);

        // And back to fewer rows.
        grid.show(QStringLiteral("short"));
        QCOMPARE(grid.view.rowHeight(grid.model.subsequent_row()), 72);
        QCOMPARE(grid.view.rowHeight(short_note), 96);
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
        QCOMPARE(grid.view.currentIndex(), m.index(grid.row_of(1), 1));
        QLineEdit* editor = open_editor(grid.view);
        QVERIFY(editor);
        QCOMPARE(editor->text(), QStringLiteral("09:05:00"));

        // Typing a time and Enter stores it and opens the editor of the next row.
        editor->selectAll();
        QTest::keyClicks(editor, QStringLiteral("910"));
        QTest::keyClick(editor, Qt::Key_Return);
        QTRY_COMPARE(m.data(m.index(grid.row_of(1), 1)).toString(), QStringLiteral("09:10"));
        QTRY_COMPARE(grid.view.currentIndex(), m.index(grid.row_of(2), 1));
        QTRY_VERIFY(open_editor(grid.view));
        QCOMPARE(grid.history.undo_steps().size(), std::size_t(1));

        // In a blank column the edit turns columns into trains and the grid is rebuilt
        // first; the next editor opens at the same place in the new grid.
        QTest::keyClick(open_editor(grid.view), Qt::Key_Escape);
        QTRY_VERIFY(!open_editor(grid.view));
        const int blank = 5;
        grid.view.setCurrentIndex(m.index(grid.row_of(0), blank));
        QTest::keyClick(&grid.view, Qt::Key_A);  // any key starts the editor
        editor = open_editor(grid.view);
        QVERIFY(editor);
        editor->clear();
        QTest::keyClicks(editor, QStringLiteral("800"));
        QTest::keyClick(editor, Qt::Key_Return);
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
        grid.delegate->pickers.diagram = [&](QWidget*, TovraxProject&, const QStringList& ids, const QString&,
                                             const QString&, const QString&, const QPoint&) {
            picked = ids;
            return false;
        };
        grid.view.setCurrentIndex(m.index(TimetableModel::RUNNING_DAYS_ROW, 0));
        QTest::keyClick(&grid.view, Qt::Key_Return);
        QCOMPARE(picked, QStringList{QStringLiteral("T1")});
        QCOMPARE(grid.view.currentIndex().row(), int(TimetableModel::RUNNING_DAYS_ROW));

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
        const QString before_t1 = fixture::snapshot(grid.master("T1"));
        const QString before_t2 = fixture::snapshot(grid.master("T2"));
        const QString before_d1 = fixture::snapshot(grid.d_train("T1"));
        const QString before_d2 = fixture::snapshot(grid.d_train("T2"));
        const QStringList before_lookup = fixture::lookup_entries(grid.project);
        QVERIFY(before_lookup.size() == 3);

        // Rows 0 to 6, the one-row station at position 1 and both footers in two columns.
        QList<int> rows = {0, 1, 2, 3, 4, 5, 6, grid.row_of(1), m.subsequent_row(), m.note_row()};
        for (int column : {0, 1})
            for (int row : rows)
                select(grid.view, row, column);
        QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
        QTest::keyClick(&grid.view, Qt::Key_Delete);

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

        QVERIFY(grid.history.undo(grid.project));
        QCOMPARE(fixture::snapshot(grid.master("T1")), before_t1);
        QCOMPARE(fixture::snapshot(grid.master("T2")), before_t2);
        QCOMPARE(fixture::snapshot(grid.d_train("T1")), before_d1);
        QCOMPARE(fixture::snapshot(grid.d_train("T2")), before_d2);
        QCOMPARE(fixture::lookup_entries(grid.project), before_lookup);
        QCOMPARE(m.data(m.index(0, 0)).toString(), QStringLiteral("101"));
        QCOMPARE(m.data(m.index(grid.row_of(1), 1)).toString(), QStringLiteral("09:05"));
    }

    void delete_with_nothing_to_clear_pushes_nothing_data() {
        QTest::addColumn<QList<int>>("rows");
        QTest::addColumn<QList<int>>("columns");
        QTest::newRow("running days only") << QList<int>{1} << QList<int>{0, 1};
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
        const int blank_before = grid.model.columnCount();
        QVERIFY(!grid.view.clear_selected_cells());
        QVERIFY(grid.history.undo_steps().empty());
        QCOMPARE(grid.model.columnCount(), blank_before);
    }

    void column_drag_reorders_once_with_a_fresh_header() {
        Grid grid;
        grid.show();
        TimetableModel& m = grid.model;
        QSignalSpy reordered(&m, &TimetableModel::trainsReordered);

        // Onto its own place: nothing.
        QPointer<QHeaderView> header = grid.view.horizontalHeader();
        header->moveSection(1, 1);
        QTest::qWait(0);
        QVERIFY(header);
        QCOMPARE(reordered.count(), 0);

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
        QCOMPARE(event->converted_train_ids.size(), 1);
        QCOMPARE((*m.train_ids)[0].as_string(), QStringLiteral("T2"));
        QCOMPARE((*m.train_ids)[2].as_string(), QStringLiteral("T1"));

        QHeaderView* fresh = grid.view.horizontalHeader();
        QVERIFY(qobject_cast<TimetableHorizontalHeader*>(fresh));
        for (int i = 0; i < m.columnCount(); ++i)
            QCOMPARE(fresh->visualIndex(i), i);
        QCOMPARE(m.data(m.index(0, 2)).toString(), QStringLiteral("101"));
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
            QCOMPARE(window, grid.view.window());
            calls << QStringList{station, diagram, route, direction}.join('/');
        };
        QHeaderView* header = grid.view.verticalHeader();
        auto click = [&](int row) {
            const QPoint pos(header->width() / 2, header->sectionViewportPosition(row) + header->sectionSize(row) / 2);
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, pos);
        };
        click(grid.row_of(2));
        QCOMPARE(calls, QStringList{QStringLiteral("st02/weekday/long/outbound")});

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
            image.fill(Qt::white);
            grid.view.viewport()->render(&image);
            return image.copy(grid.view.visualRect(cell).adjusted(2, 2, -2, -2));
        };
        const QImage east = render(QStringLiteral("東京"));
        const QImage west = render(QStringLiteral("西京"));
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

QTEST_MAIN(TestView)
#include "tst_view.moc"
