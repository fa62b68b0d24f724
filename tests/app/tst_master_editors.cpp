// The train type and diagram editors opened from the main window's sidebar: the buttons open
// them, the window shows what they changed, and the history is cleared only when an editor
// removed or rewrote a record one of its steps names.

#include "app/scripted_prompts.h"

#include "common/modal.h"
#include "core/diagram_edit.h"
#include "core/events.h"
#include "core/history_manager.h"
#include "core/keys.h"
#include "dialogs/diagram.h"
#include "dialogs/train_type.h"
#include "timetable/model.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace tovrax;
using tovrax::test::answer_modal;

namespace {

const QString T1 = QStringLiteral("T000000000000001");  // outbound, in both diagrams

// A step that set the note of T1 (set in the project too, so that undo takes it back).
void push_step(MainWindow& w) {
    ObjectRef master = w.project.master_train("main", "outbound", T1);
    const Value old = master->get("note");
    master->set("note", QStringLiteral("メモ"));
    EventStep step;
    step.push_back(std::make_unique<ChangeTrainNoteEvent>("main", "outbound", T1, old, Value(QStringLiteral("メモ"))));
    w.history_manager->push_events(std::move(step));
}

// Runs `answer` on the first modal dialog of type T, then closes it.
template <typename T>
void answer_editor(std::function<void(T*)> answer, bool* ran) {
    answer_modal<T>([answer, ran](T* dialog) {
        answer(dialog);
        *ran = true;
        dialog->reject();
    });
}

QString running_days(MainWindow& w, const QString& train_id) {
    TimetableModel* m = w.timetable_model();
    for (int c = 0; c < m->columnCount(); ++c)
        if (m->index(TimetableModel::TRAIN_NUMBER_ROW, c).data().toString() ==
            text(w.project.master_train("main", "outbound", train_id), keys::train_number))
            return m->index(TimetableModel::RUNNING_DAYS_ROW, c).data().toString();
    return QStringLiteral("<no column>");
}

}  // namespace

class TestMasterEditors : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> dir;
    ScriptedPrompts script;

    std::unique_ptr<MainWindow> make_window(TovraxProject project) {
        auto w = std::make_unique<MainWindow>(std::move(project), QString(), script.prompts());
        w->show();
        return w;
    }

private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        dir = std::make_unique<QTemporaryDir>();
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir->path());
    }
    void init() { script = ScriptedPrompts(); }

    // A rename and the deletion of a type no train of the step has keep the history, and
    // undo then takes the step back; deleting the type of the step's train clears it.
    void train_type_editor_clears_the_history_only_for_the_steps_type() {
        auto w = make_window(load_project(fixture(QStringLiteral("small_project.tovrax"))));
        QVERIFY(w->btn_types->isEnabled());
        const Value note_before = w->project.master_train("main", "outbound", T1)->get("note");
        push_step(*w);
        bool ran = false;
        answer_editor<TrainTypeEditorDialog>([](TrainTypeEditorDialog*) {}, &ran);
        w->btn_types->click();
        QVERIFY(ran);
        QVERIFY(w->history_manager->can_undo());
        QVERIFY(!w->is_modified);

        ran = false;
        script.answers = {QMessageBox::Yes};
        answer_editor<TrainTypeEditorDialog>(
            [](TrainTypeEditorDialog* d) {
                QCOMPARE(d->train_type_list_widget->count(), 2);
                d->tt_short_name_edit->setText(QStringLiteral("特"));
                d->train_type_list_widget->setCurrentRow(1);  // 回送, which T1 has not
                d->delete_tt_button->click();
                QVERIFY(!d->project.train_types->contains("TT0000000002"));
            },
            &ran);
        w->btn_types->click();
        QVERIFY(ran);
        QVERIFY(w->is_modified);
        QVERIFY(w->history_manager->can_undo());
        QVERIFY(w->undo_action->isEnabled());
        w->_on_undo();
        QCOMPARE(w->project.master_train("main", "outbound", T1)->get("note"), note_before);
        QVERIFY(w->history_manager->can_redo());

        ran = false;
        script.answers = {QMessageBox::Yes};
        answer_editor<TrainTypeEditorDialog>(
            [](TrainTypeEditorDialog* d) {
                d->train_type_list_widget->setCurrentRow(0);  // 快速, T1's type
                d->delete_tt_button->click();
            },
            &ran);
        w->btn_types->click();
        QVERIFY(ran);
        QVERIFY(!w->history_manager->can_undo());
        QVERIFY(!w->history_manager->can_redo());
        QVERIFY(!w->undo_action->isEnabled());
        QVERIFY(!w->btn_undo->isEnabled());
    }

    void diagram_editor_deletion_shows_in_the_grid() {
        TovraxProject p = load_project(fixture(QStringLiteral("small_project.tovrax")));
        add_diagram(p, "extra", "臨時", "臨");
        auto w = make_window(std::move(p));
        QCOMPARE(w->timetable_model()->diagram_id, QStringLiteral("weekday"));
        QCOMPARE(running_days(*w, T1), QStringLiteral("平休"));
        push_step(*w);

        // Closed without a change: the history stays.
        bool ran = false;
        answer_editor<DiagramEditorDialog>(
            [](DiagramEditorDialog* d) {
                QCOMPARE(d->diagram_list_widget->currentItem()->data(Qt::UserRole).toString(),
                         QStringLiteral("weekday"));
            },
            &ran);
        w->btn_edit_diagrams->click();
        QVERIFY(ran);
        QVERIFY(w->history_manager->can_undo());

        // Copy "holiday" (the train's copy runs too), delete "extra": the train runs every
        // day again.
        script.answers = {QMessageBox::Yes, QMessageBox::Yes};
        ran = false;
        answer_editor<DiagramEditorDialog>(
            [&w](DiagramEditorDialog* d) {
                duplicate_diagram(d->project, "holiday", "holiday_copy", "休日2", "二");
                d->_populate_diagram_list();
                QCOMPARE(d->diagram_list_widget->count(), 4);
                d->diagram_list_widget->setCurrentRow(2);  // "extra"
                d->_on_delete_diagram();
                QVERIFY(!d->project.diagram("extra"));
                // No step names that diagram or rewrote trains.
                QVERIFY(!d->report.names(*w->history_manager->undo_steps().back()));
                // Back on the opening diagram.
                QCOMPARE(d->diagram_list_widget->currentItem()->data(Qt::UserRole).toString(),
                         QStringLiteral("weekday"));
                // Delete the diagram the window shows while the editor is open; the window
                // still paints.
                d->_on_delete_diagram();
                QVERIFY(!d->project.diagram("weekday"));
                QVERIFY(!w->grab().isNull());
            },
            &ran);
        w->btn_edit_diagrams->click();
        QVERIFY(ran);
        QVERIFY(!w->history_manager->can_undo());
        QCOMPARE(w->project.diagrams_order->to_string_list(), (QStringList{"holiday", "holiday_copy"}));
        QCOMPARE(w->timetable_model()->diagram_id, QStringLiteral("holiday"));
        QCOMPARE(running_days(*w, T1), QStringLiteral("(毎日)"));
        QVERIFY(!w->grab().isNull());
    }
};

QTEST_MAIN(TestMasterEditors)
#include "tst_master_editors.moc"
