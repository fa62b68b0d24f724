// The route editor opened from the main window's sidebar: it starts on the sidebar's
// route, the window rebuilds its route list and lays the grid out after it closes, the
// history goes only after a change a step names, and the window still paints while the
// editor has deleted the route the grid shows.

#include "app/scripted_prompts.h"

#include "common/modal.h"
#include "core/history_manager.h"
#include "core/project.h"
#include "dialogs/route.h"
#include "timetable/model.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace tovrax;
using tovrax::test::answer_modal;

namespace {

// The small project with two more routes over the same line: "branch" and "loop".
TovraxProject three_routes() {
    TovraxProject p = load_project(fixture(QStringLiteral("small_project.tovrax")));
    for (const QString id : {"branch", "loop"}) {
        ObjectRef copy = deep_copy(p.route("main"));
        copy->set("route_id", id);
        copy->set("route_name", id == QLatin1String("loop") ? QStringLiteral("環状線") : QStringLiteral("支線"));
        p.routes->set(id, copy);
        p.routes_order->push_back(id);
    }
    return p;
}

QStringList texts(const QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

QPushButton* row_button(RouteEditorDialog* editor, int row, const QString& label) {
    QWidget* widget = editor->segment_list_widget->itemWidget(editor->segment_list_widget->item(row));
    for (QPushButton* b : widget->findChildren<QPushButton*>())
        if (b->text() == label)
            return b;
    return nullptr;
}

}  // namespace

class TestRouteEditorWindow : public QObject {
    Q_OBJECT

    ScriptedPrompts script;

    std::unique_ptr<MainWindow> make_window() {
        auto w = std::make_unique<MainWindow>(three_routes(), QString(), script.prompts());
        // One undo step to lose or keep.
        TimetableModel* m = w->timetable_model();
        if (!m->setData(m->index(TimetableModel::TRAIN_NUMBER_ROW, 0), QStringLiteral("999M"), Qt::EditRole))
            return nullptr;
        return w;
    }

private slots:
    void initTestCase() { isolate_settings_store(); }
    void init() {
        clear_settings_store();
        script = ScriptedPrompts();
    }

    void opens_on_the_sidebar_route_and_keeps_the_history_without_a_change() {
        auto w = make_window();
        QVERIFY(w);
        QVERIFY(w->btn_edit_routes->isEnabled());
        w->route_list_widget->setCurrentRow(2);
        QString shown;
        QWidget* parent = nullptr;
        answer_modal<RouteEditorDialog>([&](RouteEditorDialog* editor) {
            shown = editor->route_id_edit->text();
            parent = editor->parentWidget();
            editor->reject();
        });
        w->btn_edit_routes->click();
        QCOMPARE(shown, QStringLiteral("loop"));
        QCOMPARE(parent, static_cast<QWidget*>(w.get()));
        QVERIFY(w->history_manager->can_undo());
        QVERIFY(w->undo_action->isEnabled());
        // The rebuilt list has no selection: the first route is shown.
        QCOMPARE(w->route_list_widget->currentRow(), 0);
    }

    // The editor deletes the route the grid shows; the window paints behind it, then
    // rebuilds its list with the first row selected. The step (on "main") stays unless its
    // own route went.
    void deleting_the_shown_route_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("deleted");
        QTest::addColumn<QStringList>("remaining");
        QTest::addColumn<bool>("kept");
        QTest::newRow("another route than the step's") << 1 << "branch" << QStringList{"本線", "環状線"} << true;
        QTest::newRow("the step's route") << 0 << "main" << QStringList{"支線", "環状線"} << false;
    }
    void deleting_the_shown_route() {
        QFETCH(int, row);
        QFETCH(QString, deleted);
        QFETCH(QStringList, remaining);
        QFETCH(bool, kept);
        auto w = make_window();
        QVERIFY(w);
        w->show();
        w->route_list_widget->setCurrentRow(row);
        QCOMPARE(w->timetable_model()->route_id, deleted);
        script.answers << QMessageBox::Yes;
        bool painted = false;
        answer_modal<RouteEditorDialog>([&](RouteEditorDialog* editor) {
            editor->delete_route_button->click();
            painted = !w->grab().isNull();
            editor->reject();
        });
        w->btn_edit_routes->click();
        QVERIFY(painted);
        QCOMPARE(script.titles(), QStringList{"運行系統の削除"});
        QVERIFY(!w->project.routes->contains(deleted));
        QCOMPARE(texts(w->route_list_widget), remaining);
        QCOMPARE(w->route_list_widget->currentRow(), 0);
        QCOMPARE(w->timetable_model()->route_id, w->project.routes_order->to_string_list().first());
        QCOMPARE(w->history_manager->can_undo(), kept);
        QCOMPARE(w->undo_action->isEnabled(), kept);
        QCOMPARE(w->btn_undo->isEnabled(), kept);
        QVERIFY(w->windowTitle().contains('*'));
    }

    // A split in the editor: after it closes the grid lays the route out with every stop
    // of the train in place, the split station once as an end and once as a start.
    void split_shows_every_stop_in_the_grid() {
        auto w = make_window();
        QVERIFY(w);
        answer_modal<RouteEditorDialog>([&](RouteEditorDialog* editor) {
            answer_modal<SplitSegmentDialog>([](SplitSegmentDialog* form) {
                QCOMPARE(form->station_combo->currentText(), QStringLiteral("中駅"));
                form->ok_button->click();
            });
            row_button(editor, 0, QStringLiteral("分割"))->click();
            QCOMPARE(editor->segment_list_widget->count(), 2);
            editor->reject();
        });
        w->btn_edit_routes->click();
        TimetableModel* m = w->timetable_model();
        QCOMPARE(m->route_id, QStringLiteral("main"));
        QCOMPARE(m->station_row_count(), 4);
        ObjectRef master = w->project.master_train("main", "outbound", "T000000000000001");
        QStringList placed;
        for (const Value& v : items(master, "stops"))
            placed << text(v.as_object(), "station_entry_id").right(1) + "@" +
                          QString::number(integer(v.as_object(), "stop_idx", -1));
        QCOMPARE(placed, (QStringList{"1@0", "2@1", "2@2", "3@3"}));
        const int column = static_cast<int>(m->train_ids->index_of(Value(QStringLiteral("T000000000000001"))));
        for (int row = 0; row < 4; ++row)
            QVERIFY(!m->data(m->index(TimetableModel::HEADER_ROW_COUNT + row, column)).toString().isEmpty());
        QVERIFY(!w->history_manager->can_undo());
    }
};

QTEST_MAIN(TestRouteEditorWindow)
#include "tst_route_editor_window.moc"
