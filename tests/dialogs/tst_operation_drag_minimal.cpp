// Real drags in the vehicle operation editor, on the minimal platform (offscreen ends every
// drag without a drop): a Ctrl-drag still moves, an operation dropped on another group
// moves there, and drops that mean nothing change nothing.

#include "common/spy_window.h"
#include "dialogs/operation.h"
#include "dialogs/operation_fixture.h"

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

using namespace tovrax;
using tovrax::test::SpyWindow;

namespace {

QStringList row_ids(const QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->data(Qt::UserRole).toString();
    return out;
}

QString selected_id(const QListWidget* list) {
    const QList<QListWidgetItem*> selected = list->selectedItems();
    return selected.isEmpty() ? QString() : selected.first()->data(Qt::UserRole).toString();
}

QStringList group_ops(TovraxProject& p, const QString& id) {
    return items(object_or_null(object_or_null(p.diagram("D"), "operation_groups"), id), "operations").to_string_list();
}

QPoint row_point(const QListWidget* list, int row, int dy = 0) {
    return list->visualItemRect(list->item(row)).center() + QPoint(0, dy);
}

// Presses on a row (which selects it), moves past the drag distance (which starts QDrag::exec and returns
// when the drag ends) and lets timers move over the target and release there. The drag
// watches the window's own events, so those go to the window.
void drag(QListWidget* from, QPoint start, QListWidget* to, QPoint end, Qt::KeyboardModifiers mods = {}) {
    QWidget* source = from->viewport();
    QWidget* target = to->viewport();
    QWindow* window = target->window()->windowHandle();
    const QPoint at = target->mapTo(target->window(), end);
    bool released = false;
    QTimer::singleShot(40, [&] {
        QTest::mouseEvent(QTest::MouseMove, window, Qt::NoButton, mods, at - QPoint(0, 1));
        QTimer::singleShot(40, [&] {
            QTest::mouseEvent(QTest::MouseMove, window, Qt::NoButton, mods, at);
            QTimer::singleShot(40, [&] {
                QTest::mouseRelease(window, Qt::LeftButton, mods, at);
                released = true;
            });
        });
    });
    QTest::mousePress(source, Qt::LeftButton, mods, start);
    // The first move enters the dragging state, the next one past the distance starts.
    QTest::mouseEvent(QTest::MouseMove, source, Qt::NoButton, mods, start + QPoint(1, 0));
    QTest::mouseEvent(QTest::MouseMove, source, Qt::NoButton, mods,
                      start + QPoint(QApplication::startDragDistance() + 4, 0));
    QTRY_VERIFY(released);
    QCoreApplication::processEvents();
}

}  // namespace

class TestOperationDrag : public QObject {
    Q_OBJECT

    std::unique_ptr<SpyWindow> window;
    std::unique_ptr<VehicleOperationEditorDialog> editor;
    std::unique_ptr<TovraxProject> project;

private slots:
    void initTestCase() {
        static QTemporaryDir settings_dir;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_dir.path());
    }

    void init() {
        project = std::make_unique<TovraxProject>(opfixture::make_project());
        window = std::make_unique<SpyWindow>();
        editor = std::make_unique<VehicleOperationEditorDialog>(window.get(), *project, "D");
        editor->move(0, 0);
        editor->show();
        QVERIFY(QTest::qWaitForWindowExposed(editor.get()));
    }

    void cleanup() {
        editor.reset();
        window.reset();
        project.reset();
    }

    void a_ctrl_drag_moves_rows() {
        VehicleOperationEditorDialog& e = *editor;
        // A01 dropped on the lower half of A02: after it.
        drag(e.op_list, row_point(e.op_list, 0), e.op_list,
             row_point(e.op_list, 1, e.op_list->visualItemRect(e.op_list->item(1)).height() / 2 - 2),
             Qt::ControlModifier);
        QCOMPARE(row_ids(e.op_list), (QStringList{"opB", "opA", "opC"}));
        QCOMPARE(group_ops(*project, "G1"), (QStringList{"opB", "opA", "opC"}));

        drag(e.group_list, row_point(e.group_list, 0), e.group_list,
             row_point(e.group_list, 1, e.group_list->visualItemRect(e.group_list->item(1)).height() / 2 - 2),
             Qt::ControlModifier);
        QCOMPARE(row_ids(e.group_list), (QStringList{"G2", "G1"}));
        QCOMPARE(items(project->diagram("D"), "operation_groups_order").to_string_list(), (QStringList{"G2", "G1"}));
    }

    void an_operation_dropped_on_another_group_moves_there() {
        VehicleOperationEditorDialog& e = *editor;
        e.op_list->setCurrentRow(1);
        drag(e.op_list, row_point(e.op_list, 1), e.group_list, row_point(e.group_list, 1));
        QCOMPARE(row_ids(e.op_list), (QStringList{"opA", "opC"}));
        QCOMPARE(selected_id(e.op_list), QStringLiteral("opA"));
        QCOMPARE(selected_id(e.group_list), QStringLiteral("G1"));
        QCOMPARE(group_ops(*project, "G1"), (QStringList{"opA", "opC", "ghost"}));
        QCOMPARE(group_ops(*project, "G2"), (QStringList{"opX", "opB"}));
        QCOMPARE(row_ids(e.group_list), (QStringList{"G1", "G2"}));
        e.group_list->setCurrentRow(1);
        QCOMPARE(row_ids(e.op_list), (QStringList{"opX", "opB"}));
    }

    void drops_that_mean_nothing_change_nothing() {
        VehicleOperationEditorDialog& e = *editor;
        const std::string before = to_json(project->to_dict(), false);
        // On its own group, below the last group row, and a group row onto the operations.
        drag(e.op_list, row_point(e.op_list, 0), e.group_list, row_point(e.group_list, 0));
        const QRect last = e.group_list->visualItemRect(e.group_list->item(1));
        drag(e.op_list, row_point(e.op_list, 0), e.group_list, QPoint(last.center().x(), last.bottom() + 30));
        drag(e.group_list, row_point(e.group_list, 0), e.op_list, row_point(e.op_list, 1));
        QCOMPARE(to_json(project->to_dict(), false), before);
        QCOMPARE(row_ids(e.op_list), (QStringList{"opA", "opB", "opC"}));
        QCOMPARE(row_ids(e.group_list), (QStringList{"G1", "G2"}));
        QCOMPARE(window->modified_count, 0);
    }

    // Another editor's operation carries the same data type: refused, nothing moves.
    void a_drop_from_another_window_is_refused() {
        TovraxProject other_project = opfixture::make_project();
        VehicleOperationEditorDialog other(window.get(), other_project, "D");
        other.move(0, 700);
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        const std::string before = to_json(project->to_dict(), false);
        VehicleOperationEditorDialog& e = *editor;
        // A01 of the other window onto this window's second group.
        drag(other.op_list, row_point(other.op_list, 0), e.group_list, row_point(e.group_list, 1));
        QCOMPARE(to_json(project->to_dict(), false), before);
        QCOMPARE(row_ids(other.op_list), (QStringList{"opA", "opB", "opC"}));
        QCOMPARE(group_ops(other_project, "G1"), (QStringList{"opA", "opB", "opC", "ghost"}));
        QCOMPARE(window->modified_count, 0);
    }
};

QTEST_MAIN(TestOperationDrag)
#include "tst_operation_drag_minimal.moc"
