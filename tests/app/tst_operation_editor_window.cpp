// The vehicle operation editor opened through the window's hook: after it deleted an
// operation the edit history is gone (an older link step would put back a link to the
// deleted operation), while edits that delete nothing keep it.

#include "app/scripted_prompts.h"

#include "core/events.h"
#include "core/history_manager.h"
#include "core/project.h"
#include "dialogs/operation.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace tovrax;

namespace {

// The example project with a group holding both operations of "wd", and train tr1 linked
// to op1 by a recorded step.
std::unique_ptr<MainWindow> make_window(ScriptedPrompts& script) {
    TovraxProject p = load_project(fixture(QStringLiteral("timetable_example.tovrax")));
    ObjectRef diagram = p.diagram("wd");
    object_or_null(diagram, "operation_groups")
        ->set("G1", make_object({{"operation_group_id", "G1"},
                                 {"operation_group_name", "本線"},
                                 {"main_color", "#ffffff"},
                                 {"operations", make_array({"op1", "op2"})}}));
    array_or_null(diagram, "operation_groups_order")->push_back("G1");
    auto w = std::make_unique<MainWindow>(std::move(p), QString(), script.prompts());
    ObjectRef train = w->project.diagram_train("R", "wd", "outbound", "tr1");
    ObjectRef link = make_object({{"operation_id", "op1"}, {"formation_is_reversed", false}});
    ensure_array(train, "operations")->push_back(link);
    w->project._build_operation_train_lookup();
    EventStep step;
    step.push_back(std::make_unique<AddTrainOperationEvent>("R", "outbound", "tr1", "wd", 0, Value(link)));
    w->history_manager->push_events(std::move(step));
    return w;
}

void when_editor_opens(std::function<void(VehicleOperationEditorDialog*)> act) {
    auto* timer = new QTimer();
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act] {
        auto* editor = qobject_cast<VehicleOperationEditorDialog*>(QApplication::activeModalWidget());
        if (!editor)
            return;
        timer->stop();
        timer->deleteLater();
        act(editor);
        editor->reject();
    });
    timer->start();
}

}  // namespace

class TestOperationEditorWindow : public QObject {
    Q_OBJECT

    ScriptedPrompts script;

private slots:
    void initTestCase() { isolate_settings_store(); }
    void init() {
        clear_settings_store();
        script = ScriptedPrompts();
    }

    void a_deletion_clears_the_history() {
        auto w = make_window(script);
        QVERIFY(w->undo_action->isEnabled());
        script.answers = {QMessageBox::Ok};
        QWidget* parent = nullptr;
        when_editor_opens([&](VehicleOperationEditorDialog* e) {
            parent = e->parentWidget();
            e->delete_op_button->click();
        });
        w->editors().operations(w.get(), w->project, "wd", {}, "op1");
        QCOMPARE(parent, static_cast<QWidget*>(w.get()));
        QCOMPARE(script.messages.size(), 1);
        QCOMPARE(script.messages[0].text, QStringLiteral("A01 運用を削除しますか？"));
        QVERIFY(!w->history_manager->can_undo());
        QVERIFY(!w->undo_action->isEnabled());
        QVERIFY(w->is_modified);
        QVERIFY(items(w->project.diagram_train("R", "wd", "outbound", "tr1"), "operations").empty());
        // Nothing else was asked or told.
        QCOMPARE(script.messages.size(), 1);
    }

    void edits_without_a_deletion_keep_the_history() {
        auto w = make_window(script);
        // From a widget inside the window, as the grid's popup opens it.
        QWidget* inside = w->centralWidget();
        when_editor_opens([](VehicleOperationEditorDialog* e) { e->op_number_edit->setText("B01"); });
        w->editors().operations(inside, w->project, "wd", {}, {});
        QVERIFY(w->is_modified);
        QVERIFY(w->history_manager->can_undo());
        QVERIFY(w->undo_action->isEnabled());
        QCOMPARE(text(object_or_null(object_or_null(w->project.diagram("wd"), "operations"), "op1"),
                      "operation_number"),
                 QStringLiteral("B01"));
    }
};

QTEST_MAIN(TestOperationEditorWindow)
#include "tst_operation_editor_window.moc"
