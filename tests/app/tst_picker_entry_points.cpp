// The grid's choosers opened as a user opens them in the main window - a click (release)
// or Enter on a cell - answered from a timer, and their changes undone from the Edit
// menu, the undo button and Ctrl+Z.

#include "app/window_fixture.h"

#include "timetable/dialogs/pickers.h"

#include <QAction>
#include <QCheckBox>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

using namespace tovrax;
using fixture::answer_modal;

namespace {

const QString LONG = QStringLiteral("long");
const QString OUT = QStringLiteral("outbound");

// The click goes to the viewport, because that is the widget in which an item view receives the
// mouse; visualItemRect gives viewport coordinates.
void click_row(QListWidget* list, int row) {
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
}

}  // namespace

// QObject has to be the first base for moc. The fixture base supplies the window, the model, the
// name of the last chooser opened and the helpers that press on a cell and answer what opens.
class TestPickerEntryPoints : public QObject, fixture::GridEntryPoints {
    Q_OBJECT

    ObjectRef master(const QString& id) { return w->project.master_train(LONG, OUT, id); }
    // Searches the rows between the header rows and the subsequent-trains row for the one that
    // belongs to a stop position. Gives the first match, or -1 when no row has that stop.
    int station_row(int position) {
        for (int row = TimetableModel::HEADER_ROW_COUNT; row < model()->subsequent_row(); ++row)
            if (model()->station_row_at(row)->stop_idx == position)
                return row;
        return -1;
    }
private slots:
    // Runs before each test, so every test starts with a new project, a new window and an empty
    // undo history.
    void init() {
        fixture::isolate_settings();
        fixture::Builder b;
        b.diagram("holiday", "休日");
        w = std::make_unique<MainWindow>(b.build(), QString(), fixture::silent_prompts());
        w->resize(1200, 800);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        // The tests look trains up under this route, so it must be the one on the grid.
        QCOMPARE(model()->route_id, LONG);
    }
    void cleanup() { w.reset(); }

    void release_on_running_days_then_undo_from_the_menu() {
        // The answer is set up before the release, because a modal chooser holds up the code that
        // opened it until it is closed.
        answer<DiagramPicker>([](DiagramPicker* p) {
            for (auto& [id, box] : p->check_boxes)
                if (id == "holiday")
                    box->setChecked(true);
            p->ok_button->click();
        });
        release_on(TimetableModel::RUNNING_DAYS_ROW, 0);
        QCOMPARE(opened, QStringLiteral("tovrax::DiagramPicker"));
        // Ticking the diagram creates a record for T1 there; the undo below must take it away
        // again.
        QVERIFY(w->project.diagram_train(LONG, "holiday", OUT, "T1"));
        QVERIFY(w->is_modified);
        // The closed chooser must not stay behind as a child of the view.
        QVERIFY(w->timetable_view->findChildren<DiagramPicker*>().isEmpty());
        w->undo_action->trigger();
        QVERIFY(!w->project.diagram_train(LONG, "holiday", OUT, "T1"));
    }

    void release_on_train_type_then_undo_button() {
        // Row 2 is TT2. Row 0 stands for no type, as the test with Enter shows.
        answer<TrainTypePicker>([](TrainTypePicker* p) { click_row(p->list_widget, 2); });
        release_on(TimetableModel::TRAIN_TYPE_ROW, 0);
        QCOMPARE(opened, QStringLiteral("tovrax::TrainTypePicker"));
        QCOMPARE(text(master("T1"), "train_type_id"), QStringLiteral("TT2"));
        QVERIFY(w->btn_undo->isEnabled());
        w->btn_undo->click();
        QCOMPARE(text(master("T1"), "train_type_id"), QStringLiteral("TT1"));
    }

    void release_on_track_box_then_ctrl_z() {
        // Column 1 (T2) stops at position 4, whose station shows track names, on track 2.
        const int row = station_row(4);
        QVERIFY(row > 0);
        // Reads the stop afresh at each call, so the same check serves before the pick, after it
        // and after the undo.
        auto track = [&] { return text(TimetableModel::stop_at(master("T2"), 4), "track_id"); };
        QCOMPARE(track(), QStringLiteral("2"));
        answer<TrackPicker>([](TrackPicker* p) {
            // The chooser opens on the present track: row 2 for track 2. Clicking row 1 then gives
            // track 1.
            QCOMPARE(p->list_widget->currentRow(), 2);
            click_row(p->list_widget, 1);
        });
        release_on(row, 1, 5);
        QCOMPARE(opened, QStringLiteral("tovrax::TrackPicker"));
        QCOMPARE(track(), QStringLiteral("1"));
        // Away from the box a cell opens nothing.
        opened.clear();
        release_on(row, 0);
        // A chooser might open a little after the release, so it is given time to appear before
        // the check.
        QTest::qWait(20);
        QVERIFY(opened.isEmpty());
        // The offscreen platform hands no window its activation back after a popup.
        QApplication::setActiveWindow(w.get());
        // A shortcut works only in the active window, which is why the activation has to come
        // first.
        QTest::keySequence(w->timetable_view, QKeySequence(QStringLiteral("Ctrl+Z")));
        QCOMPARE(track(), QStringLiteral("2"));
    }

    void release_on_note() {
        answer<NotePopup>([](NotePopup* p) {
            QCOMPARE(p->get_text(), QStringLiteral("メモ"));
            // Two lines, to see that the line break is stored as it was typed.
            p->text_edit->setPlainText(QStringLiteral("一\n二"));
            p->ok_button->click();
        });
        release_on(model()->note_row(), 0);
        QCOMPARE(opened, QStringLiteral("tovrax::NotePopup"));
        QCOMPARE(text(master("T1"), "note"), QStringLiteral("一\n二"));
        w->undo_action->trigger();
        QCOMPARE(text(master("T1"), "note"), QStringLiteral("メモ"));
    }

    void enter_opens_the_same_choosers() {
        // Cancelling must leave the project as it was and add no undo step.
        answer<DiagramPicker>([](DiagramPicker* p) { p->cancel_button->click(); });
        enter_on(TimetableModel::RUNNING_DAYS_ROW, 0);
        QCOMPARE(opened, QStringLiteral("tovrax::DiagramPicker"));
        QVERIFY(!w->project.diagram_train(LONG, "holiday", OUT, "T1"));

        answer<TrainTypePicker>([](TrainTypePicker* p) { click_row(p->list_widget, 0); });
        enter_on(TimetableModel::TRAIN_TYPE_ROW, 0);
        QCOMPARE(opened, QStringLiteral("tovrax::TrainTypePicker"));
        // A missing key and a null value both count as no type.
        QVERIFY(is_null_or_missing(master("T1"), "train_type_id"));

        answer<NotePopup>([](NotePopup* p) {
            p->text_edit->setPlainText(QStringLiteral("変更"));
            // Escape throws the typed text away, so the note stays as it was.
            QTest::keyClick(p, Qt::Key_Escape);
        });
        enter_on(model()->note_row(), 0);
        QCOMPARE(opened, QStringLiteral("tovrax::NotePopup"));
        QCOMPARE(text(master("T1"), "note"), QStringLiteral("メモ"));
        // Three choosers were opened, but the cancelled one and the one left with Escape recorded
        // nothing.
        QCOMPARE(w->history_manager->undo_steps().size(), std::size_t(1));  // the type only
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    TestPickerEntryPoints t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_picker_entry_points.moc"
