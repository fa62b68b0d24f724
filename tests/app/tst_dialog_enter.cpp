// Enter in the fields of every dialog, editor and popup of the program: it presses the
// dialog's accept button (whose checks then run) or nothing, never another button, and it
// changes no record, pushes no step and opens no other window.

#include "app/window_fixture.h"
#include "timetable/popups_fixture.h"

#include "core/keys.h"
#include "dialogs/about.h"
#include "dialogs/diagram.h"
#include "dialogs/export_csv.h"
#include "dialogs/import_csv.h"
#include "dialogs/line_station.h"
#include "dialogs/line_station_forms.h"
#include "dialogs/operation.h"
#include "dialogs/preferences.h"
#include "dialogs/project_meta.h"
#include "dialogs/route.h"
#include "dialogs/train_type.h"
#include "previews/operation_detail.h"
#include "previews/station_timetable.h"
#include "previews/train_detail.h"
#include "timeline/dialogs.h"
#include "timetable/dialogs/duplication.h"
#include "timetable/dialogs/operation_picker.h"
#include "timetable/dialogs/pickers.h"
#include "timetable/dialogs/subsequent_train_dialog.h"

#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <functional>

using namespace tovrax;

namespace {

// What a factory needs to build a dialog. The project is the window's own, so a change a dialog
// makes is the one that is saved and compared at the end of run().
struct Env {
    std::unique_ptr<MainWindow> w;

    TovraxProject& project() { return w->project; }
    QWidget* view() { return w->timetable_view; }
};

using Factory = std::function<QDialog*(Env&)>;

// The editors that open the forms: a form stands inside its editor's window tree.
QWidget* line_editor(Env& e) { return new LineStationEditorDialog(e.w.get(), e.project()); }
// The editors are only parents for the forms and are not shown by the test. run() shows and
// deletes just the dialog that the factory returns.
QWidget* route_editor(Env& e) { return new RouteEditorDialog(e.w.get(), e.project()); }
QWidget* diagram_editor(Env& e) { return new DiagramEditorDialog(e.w.get(), e.project()); }

// A button counts as the accept button either by its "class" property or by its role in the
// nearest button box around it. The cast is needed because buttonRole() takes a pointer to a
// non-const button.
bool is_accept_button(const QPushButton* button) {
    if (button->property("class").toString() == QLatin1String("ok_button"))
        return true;
    for (QWidget* p = button->parentWidget(); p; p = p->parentWidget())
        if (auto* box = qobject_cast<QDialogButtonBox*>(p))
            return box->buttonRole(const_cast<QPushButton*>(button)) == QDialogButtonBox::AcceptRole;
    return false;
}

// A read-only editor is not counted, since it does not take Enter as a line break. It is treated
// as an ordinary field.
bool is_text_editor(const QWidget* w) {
    if (auto* editor = qobject_cast<const QPlainTextEdit*>(w))
        return !editor->isReadOnly();
    if (auto* editor = qobject_cast<const QTextEdit*>(w))
        return !editor->isReadOnly();
    return false;
}

// The widgets a user reaches with Tab, push buttons aside, in focus order. A text editor
// of several lines takes Enter as a line break, so it counts only when there is no other.
QList<QWidget*> fields_of(QDialog* dialog) {
    QList<QWidget*> fields;
    QList<QWidget*> editors;
    // The focus chain is a ring through the whole window, so the walk ends on coming back to the
    // dialog.
    for (QWidget* w = dialog->nextInFocusChain(); w && w != dialog; w = w->nextInFocusChain()) {
        // Push buttons are left out because a focused button may rightly be pressed by Enter.
        if (!dialog->isAncestorOf(w) || qobject_cast<QPushButton*>(w))
            continue;
        // The policy is a set of bits. StrongFocus is 3 and contains TabFocus, 1; ClickFocus is 2
        // and does not, so such a widget is passed over. Widgets on a hidden tab page are not
        // visible, which is why run() asks again for each page.
        if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))
            (is_text_editor(w) ? editors : fields) << w;
    }
    return fields.isEmpty() ? editors : fields;
}

// The saved file, with the random ids of new trains made alike.
QString saved_text(const TovraxProject& project, const QString& path) {
    // Saving is used to compare whole projects: any record that a dialog touched shows in the
    // text. Each run writes over the file of the one before.
    project.save_project(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // New trains get ids of 16 letters and digits that differ from run to run. Left in, they would
    // make two equal outcomes look different.
    static const QRegularExpression random_id(QStringLiteral("\"[A-Za-z0-9]{16}\""));
    return QString::fromUtf8(file.readAll()).replace(random_id, QStringLiteral("\"<id>\""));
}

// The class name and the title together tell, in a failed comparison, which window came up.
QString name_of(const QWidget* w) {
    QString name = QString::fromLatin1(w->metaObject()->className());
    if (!w->windowTitle().isEmpty())
        name += QStringLiteral(" \"") + w->windowTitle() + QLatin1Char('"');
    return name;
}

}  // namespace

// Lets the test table store a Factory in a column and QFETCH read it back. The macro has to stand
// outside any namespace.
Q_DECLARE_METATYPE(Factory)

class TestDialogEnter : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    // Enter is the case under test. Focus and Accept give the outcome that it is compared with.
    enum class Mode { Focus, Enter, Accept };

    // What one run leaves behind. The undo steps and the saved text are taken after the dialog is
    // gone, so they include what closing it wrote.
    struct Outcome {
        QStringList pressed;  // buttons other than the accept button
        QStringList opened;   // other windows
        bool accepted = false;  // Enter in the first field pressed the accept button
        std::size_t steps = 0;
        QString file;
    };

    // Opens the dialog and takes the focus through its fields in turn: Focus only moves
    // it, Enter presses Enter in each field (until the dialog closes), Accept moves it to
    // the first field and clicks the accept button. Then the dialog is closed.
    Outcome run(const Factory& make, Mode mode) {
        Outcome out;
        // Each run gets a window and a project of its own, so nothing that one run changed can be
        // seen by the next.
        std::unique_ptr<Env> env = make_env();
        // Held weakly because a dialog may be deleted while a key press or a wait is handled. It
        // is opened with show(), as exec() would not return until it closed.
        QPointer<QDialog> dialog(make(*env));
        dialog->show();
        if (!QTest::qWaitForWindowExposed(dialog))
            out.opened << QStringLiteral("(not exposed)");
        // Taken after the dialog is shown, so the main window, the dialog and whatever came up
        // with them are not reported as newly opened.
        const QList<QWidget*> windows_before = QApplication::topLevelWidgets();

        QPushButton* accept = nullptr;
        // The first accept button found is the one Accept clicks, but a press on any accept button
        // counts as accepted. Buttons that a dialog creates later are not watched.
        for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
            const bool is_accept = is_accept_button(button);
            if (is_accept && !accept)
                accept = button;
            // The label is copied now and captured by value, so the slot does not have to read it
            // from the button.
            const QString label = button->text();
            connect(button, &QPushButton::clicked, this, [&out, is_accept, label] {
                if (is_accept)
                    out.accepted = true;
                else
                    out.pressed << label;
            });
        }

        // Any other window that opens is noted and closed, so that a modal one cannot hold
        // the test.
        QTimer guard;
        guard.setInterval(5);
        connect(&guard, &QTimer::timeout, this, [&] {
            // A modal window or a popup runs an event loop of its own inside the key press. The
            // timer keeps firing there, which is the only way to get control back. The dialog
            // under test may be modal itself and is left open.
            for (QWidget* w : {QApplication::activeModalWidget(), QApplication::activePopupWidget()})
                if (w && w != dialog) {
                    out.opened << name_of(w);
                    w->close();
                }
        });
        guard.start();

        // Every page of every tab widget in turn, each field once. Held weakly: a dialog
        // may rebuild its rows under a press.
        QList<std::pair<QPointer<QTabWidget>, int>> pages{{nullptr, -1}};
        // The list starts with an entry without a tab widget, which takes the dialog as it opened.
        // A dialog without tabs is thus walked once, and one with a single tab widget of three
        // pages four times, with fields already seen left out.
        for (QTabWidget* tabs : dialog->findChildren<QTabWidget*>())
            for (int i = 0; i < tabs->count(); ++i)
                pages.push_back({tabs, i});
        // Fields outside the tab pages turn up again for every page. The pointers are only
        // compared here, so it does no harm if a widget has been deleted since.
        QSet<QWidget*> visited;
        bool first = true;
        bool done = false;
        for (const auto& [tabs, index] : pages) {
            // Enter may have closed or deleted the dialog on the page before.
            if (done || !dialog || !dialog->isVisible())
                break;
            if (tabs)
                tabs->setCurrentIndex(index);
            QList<QPointer<QWidget>> fields;
            // The fields are collected before the first press and held weakly, since a press can
            // rebuild the rows they stand in. A field that has gone is skipped below.
            for (QWidget* field : fields_of(dialog))
                if (!visited.contains(field))
                    fields << field;
            for (const QPointer<QWidget>& field : fields) {
                if (!dialog || !dialog->isVisible())
                    break;
                if (!field)
                    continue;
                visited.insert(field);
                // Moving the focus makes the field before it finish its editing, which can write a
                // record. This is why a Focus run serves as the measure for dialogs that Enter
                // does not accept.
                field->setFocus();
                if (mode == Mode::Enter)
                    QTest::keyClick(field, Qt::Key_Return);
                // Long enough for the 5 ms guard to fire and for queued work to run before the
                // dialog is looked at again.
                QTest::qWait(20);
                if (mode == Mode::Accept) {
                    // The click goes through the same signal as a press by key, so it is recorded
                    // in the same way.
                    if (accept)
                        accept->click();
                    QTest::qWait(20);
                }
                // Once the accept button was pressed, its checks have spoken.
                done = first && mode != Mode::Focus && out.accepted;
                if (done)
                    break;
                // Only a press from the first field ends the walk. A later one still sets
                // accepted, so a dialog listed as not accepting must not accept from any of its
                // fields.
                first = false;
            }
        }
        // A dialog in which nothing was tried would pass every check. The note makes the
        // comparison of opened windows fail.
        if (visited.isEmpty())
            out.opened << QStringLiteral("(no field)");
        // The guard sees only modal windows and popups. A window without modality is found here,
        // by comparing with the list taken at the start.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w != dialog && !windows_before.contains(w))
                out.opened << name_of(w);
        guard.stop();
        if (dialog)
            dialog->close();
        // Deleting a null pointer does nothing, so a dialog that is already gone is no special
        // case. It has to go before the environment, whose window and project it was built on.
        delete dialog.data();
        out.steps = env->w->history_manager->undo_steps().size();
        out.file = saved_text(env->project(), dir.filePath(QStringLiteral("p.tovrax")));
        return out;
    }

    // A window whose message boxes answer their default at once (a check's warning is no
    // window here).
    std::unique_ptr<Env> make_env() {
        // Comes before the window is built, so that neither the window nor a dialog works on the
        // user's own settings.
        fixture::isolate_settings();
        auto env = std::make_unique<Env>();
        TovraxProject project = fixture::popups_project();
        // Accepted unchanged, the properties write back what they show.
        project.metadata->set(QStringLiteral("description"), QStringLiteral("説明"));
        project.metadata->set(QStringLiteral("license_text"), QString());
        env->w = std::make_unique<MainWindow>(std::move(project), QString(), fixture::silent_prompts());
        env->w->show();
        return env;
    }

private slots:
    // A row holds a factory and not a dialog, because each dialog is built twice, each time on a
    // new project.
    void enter_presses_only_the_accept_button_data() {
        QTest::addColumn<Factory>("make");
        QTest::addColumn<bool>("accepts");  // Enter in the first field presses an accept button

        // The factories capture these by value. They are called after this function has returned,
        // when references to its locals would no longer be valid.
        const QString long_route = QStringLiteral("long");
        const QString weekday = QStringLiteral("weekday");
        const QString outbound = QStringLiteral("outbound");

        // The grid's pickers and popups, over the grid view.
        QTest::newRow("TrainPicker") << Factory([=](Env& e) -> QDialog* {
            return new TrainPicker(e.view(), e.project(), weekday, long_route, outbound, {}, std::nullopt,
                                   std::nullopt);
        }) << false;
        QTest::newRow("DiagramPicker") << Factory([=](Env& e) -> QDialog* {
            return new DiagramPicker(e.view(), e.project(), QStringLiteral("T1"), weekday, long_route, outbound);
        }) << true;
        QTest::newRow("TrainTypePicker") << Factory([](Env& e) -> QDialog* {
            return new TrainTypePicker(e.view(), e.project(), QStringLiteral("TT1"));
        }) << false;
        QTest::newRow("TrackPicker") << Factory([](Env& e) -> QDialog* {
            return new TrackPicker(e.view(), e.project().station(QStringLiteral("st04")), QStringLiteral("1"));
        }) << false;
        // The note's editor takes Enter as a line break.
        QTest::newRow("NotePopup") << Factory([](Env& e) -> QDialog* {
            return new NotePopup(e.view(), QStringLiteral("メモ"));
        }) << false;
        QTest::newRow("OperationPickerDialog") << Factory([=](Env& e) -> QDialog* {
            return new OperationPickerDialog(e.view(), e.project(), weekday, long_route, outbound,
                                             QStringLiteral("T1"));
        }) << false;
        QTest::newRow("SubsequentTrainDialog") << Factory([=](Env& e) -> QDialog* {
            const TovraxProject& p = e.project();
            return new SubsequentTrainDialog(
                e.view(), e.project(), p.diagram_train(long_route, weekday, outbound, QStringLiteral("T1")),
                p.master_train(long_route, outbound, QStringLiteral("T1")), weekday, long_route, outbound);
        }) << false;
        // The dialog gets the window's own message prompt, so a warning from its checks is
        // answered at once and does not open a box.
        QTest::newRow("DuplicateTrainWithConditionsDialog") << Factory([](Env& e) -> QDialog* {
            return new DuplicateTrainWithConditionsDialog(e.view(), e.w->app_prompts().message);
        }) << true;

        // The main window's own dialogs and the CSV settings.
        QTest::newRow("AboutDialog") << Factory([](Env& e) -> QDialog* { return new AboutDialog(e.w.get()); }) << true;
        QTest::newRow("PreferencesDialog")
            << Factory([](Env& e) -> QDialog* { return new PreferencesDialog(e.w.get()); }) << true;
        QTest::newRow("ProjectPropertiesDialog")
            << Factory([](Env& e) -> QDialog* { return new ProjectPropertiesDialog(e.w.get(), e.project()); }) << true;
        QTest::newRow("ExportCsvSettingsDialog")
            << Factory([](Env& e) -> QDialog* { return new ExportCsvSettingsDialog(e.w.get()); }) << true;
        QTest::newRow("ImportCsvSettingsDialog") << Factory([](Env& e) -> QDialog* {
            return new ImportCsvSettingsDialog(QStringLiteral("長距離"), QStringLiteral("平日"), QStringLiteral("下り"),
                                               e.w.get());
        }) << true;

        // The master-data editors and their forms.
        QTest::newRow("LineStationEditorDialog")
            << Factory([](Env& e) -> QDialog* { return new LineStationEditorDialog(e.w.get(), e.project()); }) << false;
        QTest::newRow("AddLineDialog") << Factory([](Env& e) -> QDialog* {
            return new AddLineDialog(line_editor(e), e.project());
        }) << true;
        QTest::newRow("AddStationDialog")
            << Factory([](Env& e) -> QDialog* { return new AddStationDialog(line_editor(e), e.project()); }) << true;
        QTest::newRow("AddTrackDialog") << Factory([](Env& e) -> QDialog* {
            return new AddTrackDialog(line_editor(e), e.project().station(QStringLiteral("st04")));
        }) << true;
        // A form with nothing to look up: the id, the name and the third text are handed over as
        // they would stand in the editor's row.
        QTest::newRow("EditTrackDialog") << Factory([](Env& e) -> QDialog* {
            return new EditTrackDialog(line_editor(e), QStringLiteral("1"), QStringLiteral("1番"), QStringLiteral("1"));
        }) << true;
        QTest::newRow("TrainTypeEditorDialog")
            << Factory([](Env& e) -> QDialog* { return new TrainTypeEditorDialog(e.w.get(), e.project()); }) << false;
        QTest::newRow("AddTrainTypeDialog") << Factory([](Env& e) -> QDialog* {
            return new AddTrainTypeDialog(new TrainTypeEditorDialog(e.w.get(), e.project()));
        }) << true;
        QTest::newRow("RouteEditorDialog")
            << Factory([](Env& e) -> QDialog* { return new RouteEditorDialog(e.w.get(), e.project()); }) << false;
        // Each call makes a new editor for the form to stand in, so the form is not shown without
        // the window it belongs to.
        QTest::newRow("AddRouteDialog") << Factory([](Env& e) -> QDialog* {
            return new AddRouteDialog(route_editor(e), e.project());
        }) << true;
        QTest::newRow("SelectSegmentDialog")
            << Factory([](Env& e) -> QDialog* { return new SelectSegmentDialog(route_editor(e), e.project()); })
            << true;
        QTest::newRow("SplitSegmentDialog") << Factory([](Env& e) -> QDialog* {
            return new SplitSegmentDialog(route_editor(e), e.project(), QStringLiteral("L"), fixture::entry_id(0),
                                          fixture::entry_id(5));
        }) << true;
        QTest::newRow("DiagramEditorDialog")
            << Factory([](Env& e) -> QDialog* { return new DiagramEditorDialog(e.w.get(), e.project()); }) << false;
        QTest::newRow("AddDiagramDialog")
            << Factory([](Env& e) -> QDialog* { return new AddDiagramDialog(diagram_editor(e), e.project()); }) << true;
        QTest::newRow("DuplicateDiagramDialog") << Factory([=](Env& e) -> QDialog* {
            return new DuplicateDiagramDialog(diagram_editor(e), e.project(), weekday);
        }) << true;
        QTest::newRow("VehicleOperationEditorDialog") << Factory([=](Env& e) -> QDialog* {
            return new VehicleOperationEditorDialog(e.w.get(), e.project(), weekday, QStringLiteral("G1"),
                                                    QStringLiteral("OP1"));
        }) << false;

        // The vehicle-operation chart's dialogs.
        QTest::newRow("TemporaryStablingDialog") << Factory([](Env& e) -> QDialog* {
            return new TemporaryStablingDialog(e.w.get(), nullptr, QStringLiteral("10:00:00"),
                                               QStringLiteral("11:00:00"));
        }) << true;
        // The record is looked up inside the factory, since it belongs to the project of the
        // current run. One fetched earlier would come from another project.
        QTest::newRow("SelectCouplingPositionDialog") << Factory([=](Env& e) -> QDialog* {
            const ObjectRef record = e.project().diagram_train(long_route, weekday, outbound, QStringLiteral("T1"));
            return new SelectCouplingPositionDialog(e.w.get(), e.project(), weekday,
                                                    array_or_null(record, keys::operations));
        }) << false;
        // The dialog gets the window's history manager, the one whose undo steps run() counts at
        // the end.
        QTest::newRow("AddTrainToOperationDialog") << Factory([=](Env& e) -> QDialog* {
            return new AddTrainToOperationDialog(e.w.get(), &e.project(), weekday, QStringLiteral("OP3"), 0, QString(),
                                                 e.w->history_manager);
        }) << true;
        QTest::newRow("AddDeadheadDialog") << Factory([=](Env& e) -> QDialog* {
            return new AddDeadheadDialog(e.w.get(), &e.project(), weekday, QStringLiteral("OP3"), 600, 660,
                                         e.w->history_manager);
        }) << true;

        // The previews.
        QTest::newRow("StationTimetablePreviewDialog") << Factory([=](Env& e) -> QDialog* {
            return new StationTimetablePreviewDialog(e.w.get(), e.project(), fixture::station_id(3), weekday,
                                                     long_route);
        }) << false;
        QTest::newRow("TrainDetailPreviewDialog") << Factory([=](Env& e) -> QDialog* {
            return new TrainDetailPreviewDialog(e.w.get(), e.project(), long_route, outbound, QStringLiteral("T1"));
        }) << false;
        // The operation is passed both as a record and by id. The record is fetched from the
        // diagram in two steps, each of which can yield null.
        QTest::newRow("OperationDetailPreviewDialog") << Factory([=](Env& e) -> QDialog* {
            const ObjectRef op =
                object_or_null(object_or_null(e.project().diagram(weekday), keys::operations), QStringLiteral("OP1"));
            return new OperationDetailPreviewDialog(e.w.get(), e.project(), weekday, op, QStringLiteral("OP1"),
                                                    QStringLiteral("G1"));
        }) << false;
    }

    void enter_presses_only_the_accept_button() {
        QFETCH(Factory, make);
        QFETCH(bool, accepts);
        const Outcome entered = run(make, Mode::Enter);
        // Nothing but the accept button may be pressed, and no other window may open. The labels
        // and names in the lists show in the failure message what did.
        QCOMPARE(entered.pressed, QStringList());
        QCOMPARE(entered.opened, QStringList());
        QCOMPARE(entered.accepted, accepts);
        // Enter does what the accept button does, or what moving through the fields does.
        const Outcome expected = run(make, accepts ? Mode::Accept : Mode::Focus);
        // The count finds a step pushed without any effect on the records, and the text finds a
        // change made without a step. Neither check covers the other.
        QCOMPARE(entered.steps, expected.steps);
        QCOMPARE(entered.file, expected.file);
    }
};

QTEST_MAIN(TestDialogEnter)
#include "tst_dialog_enter.moc"
