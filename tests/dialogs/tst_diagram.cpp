// The diagram editor's diagram tab and its two forms: the list and form, adding, copying
// (placeholders left out, trains shared, operations copied deeply) and deleting (tables and
// running-day ids cleaned, the calendar left alone).

#include "common/spy_window.h"
#include "core/diagram_edit.h"
#include "core/keys.h"
#include "core/project.h"
#include "dialogs/diagram.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace tovrax;
using tovrax::test::SpyWindow;

namespace {

// Ids that the fixture project holds. MAIN is the route whose timetables the tests read, and OP1
// is an operation of the weekday diagram, so a change to the fixture must keep these ids.
const QString MAIN = QStringLiteral("main");
const QString T1 = QStringLiteral("T000000000000001");  // outbound, both diagrams
const QString T2 = QStringLiteral("T000000000000002");  // inbound, weekday
const QString OP1 = QStringLiteral("OP00000000000001");

// TOVRAX_TEST_DATA has to be a macro that expands to a string literal, because it is joined to "/"
// at compile time inside QStringLiteral.
QString fixture(const QString& name) { return QStringLiteral(TOVRAX_TEST_DATA "/") + name; }

// The small project ("weekday" 平日, "holiday" 休日) with a placeholder column between the
// weekday's two outbound trains.
TovraxProject project_with_placeholder() {
    TovraxProject p = load_project(fixture(QStringLiteral("small_project.tovrax")));
    const ObjectRef table = p.diagram_timetable(MAIN, QStringLiteral("weekday"));
    // The refs point into p, so what is set through them changes the project that is returned, not
    // a copy.
    const ObjectRef outbound = object_or_null(table, keys::outbound_trains);
    outbound->set(QStringLiteral("PLACEHOLDER00000"),
                  make_object({{keys::train_id, "PLACEHOLDER00000"}, {keys::to_be_saved, false}}));
    const ArrayRef order = array_or_null(table, keys::outbound_trains_order);
    // The placeholder goes into both the train map and the order list. At position 1 the outbound
    // order reads T1, placeholder, T000000000000003, so a copy that leaves it out must close a gap
    // in the middle.
    order->insert(order->begin() + 1, Value("PLACEHOLDER00000"));
    return p;
}

// Reads from the shared master train the ids of the diagrams that it runs in. Adding or removing a
// diagram has to keep this list in step with the timetables.
QStringList ids_of(const TovraxProject& p, const QString& direction, const QString& train) {
    return items(p.master_train(MAIN, direction, train), keys::_diagram_ids).to_string_list();
}

// Call this before the code that opens the modal form, because that call blocks until the form
// closes. The zero timer then fires inside the form's own event loop. The answer must close the
// form, or the test hangs.
void when_modal(std::function<void(QWidget*)> answer) {
    QTimer::singleShot(0, [answer] {
        QWidget* w = QApplication::activeModalWidget();
        // A failed QVERIFY leaves just this lambda. The form would then stay open with nobody to
        // answer it.
        QVERIFY(w);
        answer(w);
    });
}

}  // namespace

// Each test builds its own project in memory and mostly drives the dialogs by calling their slots
// directly. SpyWindow stands in for the main window: it counts the modification marks, records the
// questions asked and replies from a list of answers. The checks then compare the project's
// records with what the widgets show.
class TestDiagram : public QObject {
    Q_OBJECT
    QTemporaryDir settings_dir;

private slots:
    // Qt Test runs this once before the first test. It sends settings to a temporary directory, so
    // earlier window states or the user's own settings can't influence a run.
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_dir.path());
    }

    // The rows for form_checks. An empty message means that the form must accept, and
    // initial_tinted tells which of the two fields is marked when it doesn't.
    void form_checks_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("initial");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("initial_tinted");
        // The id is a plain space and a full-width space (U+3000). Both count as blank, so the
        // form reports a missing id and not a bad character.
        QTest::newRow("empty id") << " \u3000" << "平" << "IDを指定してください" << false;
        QTest::newRow("bad character") << "week-day" << "平" << "IDには半角英数字とアンダーバーのみが使用可能です" << false;
        QTest::newRow("taken") << "weekday" << "平" << "既に使用されているIDです" << false;
        // "Weekday" differs from the fixture's "weekday" in case alone. It passes the id checks,
        // so the failure reported is the empty initial.
        QTest::newRow("taken is case-sensitive") << "Weekday" << "" << "1文字表記を指定してください" << true;
        QTest::newRow("blank initial") << "sat" << " " << "1文字表記を指定してください" << true;
        // Spaces around the id are dropped before it is checked; otherwise they would fail as bad
        // characters.
        QTest::newRow("passes") << " sat " << "土" << "" << false;
    }
    void form_checks() {
        QFETCH(QString, id);
        QFETCH(QString, initial);
        QFETCH(QString, message);
        QFETCH(bool, initial_tinted);
        TovraxProject p = load_project(fixture(QStringLiteral("small_project.tovrax")));
        AddDiagramDialog form(nullptr, p);
        form.id_edit->setText(id);
        form.initial_edit->setText(initial);
        // The slot runs without exec(). A dialog's result starts as Rejected, so it becomes
        // Accepted just when the checks pass.
        form._on_accept_clicked();
        QCOMPARE(form.warning_label->text(), message);
        QCOMPARE(form.result() == QDialog::Accepted, message.isEmpty());
        QCOMPARE(form.initial_edit->styleSheet().contains("#ffeeee"), initial_tinted);
        // The id field is tinted when there is a message and the initial isn't the cause, so one
        // failure never marks both fields.
        QCOMPARE(form.id_edit->styleSheet().contains("#ffeeee"), !message.isEmpty() && !initial_tinted);
        // Typing in the id field clears the failure.
        form.id_edit->setText(id + "x");
        QVERIFY(form.warning_label->text().isEmpty());
        QVERIFY(form.id_edit->styleSheet().isEmpty());
    }

    // The initial is filled from the first character of the name until the user edits it. setText
    // on the name drives the coupling, while real key presses stand for the user's edit.
    void add_form_initial_follows_the_name() {
        TovraxProject p;
        AddDiagramDialog form(nullptr, p);
        form.name_edit->setText(QStringLiteral("平日ダイヤ"));
        QCOMPARE(form.initial_edit->text(), QStringLiteral("平"));
        form.name_edit->setText(QString());
        QCOMPARE(form.initial_edit->text(), QString());
        // U+1F683 lies outside the basic plane and takes two UTF-16 units. Taking the first QChar
        // would leave half a surrogate pair, so the form must cut by code point.
        form.name_edit->setText(QStringLiteral("\U0001F683特別"));
        QCOMPARE(form.initial_edit->text(), QStringLiteral("\U0001F683"));
        // A user edit ends the coupling, even one that empties the field.
        QTest::keyClick(form.initial_edit, Qt::Key_Backspace);
        // Two presses empty the field whether the character is removed whole or one unit at a
        // time.
        QTest::keyClick(form.initial_edit, Qt::Key_Backspace);
        QCOMPARE(form.initial_edit->text(), QString());
        form.name_edit->setText(QStringLiteral("休日"));
        QCOMPARE(form.initial_edit->text(), QString());
        // Finishing the edit cuts to the first code point.
        form.initial_edit->setText(QStringLiteral("\U0001F683休"));
        // setText doesn't emit editingFinished, which normally follows Return or a loss of focus,
        // so the test emits it by hand.
        emit form.initial_edit->editingFinished();
        QCOMPARE(form.initial_edit->text(), QStringLiteral("\U0001F683"));

        // The copy form suggests an id and a name made from the source's, but leaves the initial
        // empty, so the user has to choose one before OK can succeed.
        DuplicateDiagramDialog copy(nullptr, load_project(fixture(QStringLiteral("small_project.tovrax"))), "weekday");
        QCOMPARE(copy.id_edit->text(), QStringLiteral("weekday_copy"));
        QCOMPARE(copy.name_edit->text(), QStringLiteral("平日のコピー"));
        QVERIFY(copy.initial_edit->text().isEmpty());
    }

    // Calls the core function without a dialog, so the whole result can be checked in the project
    // itself.
    void duplicate_copies_trains_without_placeholders() {
        TovraxProject p = project_with_placeholder();
        duplicate_diagram(p, "weekday", "wk2", "平日2", "二");
        const ObjectRef copy = p.diagram("wk2");
        // Key order matters here, not just presence. The new name and initial must sit in the
        // first four places of the record, as in a diagram made from scratch.
        QCOMPARE(copy->keys().mid(0, 4), (QStringList{"diagram_id", "diagram_name", "diagram_initial", "background_color"}));
        QCOMPARE(text(copy, keys::diagram_name), QStringLiteral("平日2"));
        QCOMPARE(p.diagrams_order->to_string_list(), (QStringList{"weekday", "holiday", "wk2"}));
        const ObjectRef table = p.diagram_timetable(MAIN, "wk2");
        // The source order T1, placeholder, T000000000000003 becomes T1, T000000000000003. The
        // train map is checked as well, since an entry left in either place would make the two
        // disagree.
        QCOMPARE(items(table, keys::outbound_trains_order).to_string_list(),
                 (QStringList{T1, QStringLiteral("T000000000000003")}));
        QCOMPARE(object_or_null(table, keys::outbound_trains)->keys(), (QStringList{T1, QStringLiteral("T000000000000003")}));
        QCOMPARE(items(table, keys::inbound_trains_order).to_string_list(), QStringList{T2});
        // The masters the source holds list the copy last.
        QCOMPARE(ids_of(p, "outbound", T1), (QStringList{"weekday", "holiday", "wk2"}));
        QCOMPARE(ids_of(p, "inbound", T2), (QStringList{"weekday", "wk2"}));
        // The look-up knows the copy's operations, with the source's trains.
        const ObjectRef lookup = object_or_null(p.operation_train_lookup, "wk2");
        QVERIFY(lookup);
        QCOMPARE(items(lookup, OP1).size(), items(object_or_null(p.operation_train_lookup, "weekday"), OP1).size());
        // The fixed number 2 is needed besides the comparison with the source, which would also
        // hold if both lists were empty.
        QCOMPARE(items(lookup, OP1).size(), std::size_t(2));
        // Deep: the copy's stabling and diagram trains are its own.
        const ObjectRef op_copy = object_or_null(object_or_null(copy, keys::operations), OP1);
        // Objects are held by reference, so a shallow copy would share this event, and the note
        // written here would appear in the source too.
        items(op_copy, keys::temporary_stabling_events)[0].as_object()->set(keys::note, "changed");
        const ObjectRef op_source = object_or_null(object_or_null(p.diagram("weekday"), keys::operations), OP1);
        QCOMPARE(text(items(op_source, keys::temporary_stabling_events)[0].as_object(), keys::note), QString());
        // The two trains belong to one master but must be separate records, or editing a time in
        // the copy would change the source.
        QVERIFY(p.diagram_train(MAIN, "wk2", "outbound", T1) != p.diagram_train(MAIN, "weekday", "outbound", T1));
    }

    // Runs the same copy twice with the suggested id. The first must succeed and the second must
    // be refused without any change to the project.
    void duplicate_through_the_editor_and_twice() {
        TovraxProject p = project_with_placeholder();
        SpyWindow window;
        DiagramEditorDialog dialog(&window, p, "weekday");
        QCOMPARE(dialog.diagram_list_widget->currentRow(), 0);
        // Serves both runs. A form that is still visible after OK was refused, so the lambda
        // checks the warning and then rejects, which lets the blocked slot return.
        auto accept_default = [](QWidget* w) {
            auto* form = qobject_cast<DuplicateDiagramDialog*>(w);
            QVERIFY(form);
            // The copy form opens with an empty initial, which would itself be refused. Filling it
            // leaves the taken id as the sole reason for the second refusal.
            form->initial_edit->setText(QStringLiteral("複"));
            form->ok_button->click();
            if (form->isVisible()) {
                QCOMPARE(form->warning_label->text(), QStringLiteral("既に使用されているIDです"));
                form->reject();
            }
        };
        when_modal(accept_default);
        dialog._on_duplicate_diagram();
        QVERIFY(p.diagram("weekday_copy"));
        QCOMPARE(dialog.diagram_list_widget->currentItem()->data(Qt::UserRole).toString(), QStringLiteral("weekday_copy"));
        QCOMPARE(window.modified_count, 1);
        // A second copy of the same source under the default id is refused.
        dialog.diagram_list_widget->setCurrentRow(0);
        when_modal(accept_default);
        dialog._on_duplicate_diagram();
        // Three diagrams: weekday, holiday and the one copy.
        QCOMPARE(p.diagrams_order->size(), std::size_t(3));
        QCOMPARE(window.modified_count, 1);
    }

    void delete_cleans_tables_and_running_days() {
        TovraxProject p = project_with_placeholder();
        // A deep copy is needed because p.calendar_periods is a reference; without it the
        // comparison below would compare the list with itself.
        const Value periods_before = deep_copy(Value(p.calendar_periods));
        SpyWindow window;
        DiagramEditorDialog dialog(&window, p, "holiday");
        QCOMPARE(dialog.diagram_list_widget->currentRow(), 1);
        // Deleting another diagram selects the opening one again.
        dialog.diagram_list_widget->setCurrentRow(0);
        // The answers are used in order: No for the first call, which must leave everything as it
        // was, then Yes for the second.
        window.answers = {QMessageBox::No, QMessageBox::Yes};
        dialog._on_delete_diagram();
        QVERIFY(p.diagram("weekday"));
        QCOMPARE(window.asked.size(), 1);
        QCOMPARE(window.asked[0], QStringLiteral("運転ダイヤの削除: 「平日」を削除しますか？\n"
                                                 "このダイヤを削除すると、このダイヤのみに登録されている列車も全て削除されます。\n"
                                                 "本当にダイヤを削除しますか？"));
        dialog._on_delete_diagram();
        QVERIFY(!p.diagram("weekday"));
        QCOMPARE(p.diagrams_order->to_string_list(), QStringList{"holiday"});
        QVERIFY(!p.diagram_timetable(MAIN, "weekday"));
        // T1 also runs in holiday and keeps that id. T2 ran in weekday alone, so no running-day id
        // is left for it.
        QCOMPARE(ids_of(p, "outbound", T1), QStringList{"holiday"});
        QCOMPARE(ids_of(p, "inbound", T2), QStringList{});
        QVERIFY(!p.operation_train_lookup->contains("weekday"));
        // Periods and date exceptions may go on naming a deleted diagram. The calendar tab copes
        // with such ids when it shows them.
        QCOMPARE(Value(p.calendar_periods), periods_before);
        QCOMPARE(text(p.date_exceptions, "2026-12-31"), QStringLiteral("holiday"));
        QCOMPARE(dialog.diagram_list_widget->currentItem()->data(Qt::UserRole).toString(), QStringLiteral("holiday"));
        // One mark for two calls: the refused deletion counts for nothing.
        QCOMPARE(window.modified_count, 1);

        // The last one leaves the placeholder with the form disabled.
        window.answers = {QMessageBox::Yes};
        dialog._on_delete_diagram();
        QCOMPARE(dialog.diagram_list_widget->count(), 0);
        QCOMPARE(dialog.right_stack->currentWidget(), dialog.placeholder_page);
        QVERIFY(!dialog.delete_diagram_button->isEnabled());
    }

    // Edits in the right-hand form go straight into the selected diagram's record, with no save
    // step, and the list row follows them.
    void form_edits_write_the_record() {
        TovraxProject p = load_project(fixture(QStringLiteral("small_project.tovrax")));
        SpyWindow window;
        // An unknown opening id isn't an error; the dialog falls back to the first row.
        DiagramEditorDialog dialog(&window, p, "nonexistent");
        QCOMPARE(dialog.diagram_list_widget->currentRow(), 0);
        dialog.diagram_list_widget->setCurrentRow(1);
        // Selecting a row fills the form's fields by program. Those changes must not be taken for
        // user edits, or merely browsing would mark the project as modified.
        QCOMPARE(window.modified_count, 0);
        QCOMPARE(dialog.diagram_id_display->text(), QStringLiteral("holiday"));
        // No colour key: the default, on the picker and the row.
        QCOMPARE(dialog.diagram_list_widget->item(1)->background().color(), QColor("#cccccc"));
        dialog.diagram_name_edit->setText(QString());
        // An emptied name is stored as an empty string. The key is neither removed nor set to
        // null.
        QCOMPARE(p.diagram("holiday")->get(keys::diagram_name), Value(QString()));
        QCOMPARE(dialog.diagram_list_widget->item(1)->text(), QString());
        dialog.diagram_initial_edit->setText(QStringLiteral("休日"));
        emit dialog.diagram_initial_edit->editingFinished();
        QCOMPARE(text(p.diagram("holiday"), keys::diagram_initial), QStringLiteral("休"));
        // Calling the slot with a colour replaces a choice in the colour picker.
        dialog._on_background_color_changed(QStringLiteral("#123456"));
        QCOMPARE(text(p.diagram("holiday"), keys::background_color), QStringLiteral("#123456"));
        QCOMPARE(dialog.diagram_list_widget->item(1)->background().color(), QColor("#123456"));
        // Three edits give at least four marks, so one of them marks more than once. The bound
        // leaves the exact number open.
        QVERIFY(window.modified_count >= 4);

        // A drag rewrites only the order.
        QVERIFY(dialog.diagram_list_widget->model()->moveRow(QModelIndex(), 1, QModelIndex(), 0));
        QCOMPARE(p.diagrams_order->to_string_list(), (QStringList{"holiday", "weekday"}));
    }

    // A row's name is drawn in black or white by its background's brightness, also after
    // the colour changes; drawn with the application's style sheet as in use.
    void row_text_reads_on_its_background_data() {
        QTest::addColumn<QString>("color");
        QTest::addColumn<bool>("through_picker");
        QTest::addColumn<bool>("white_text");
        QTest::newRow("dark") << "#333333" << false << true;
        QTest::newRow("light") << "#cccccc" << false << false;
        // #808080 has a brightness of exactly 128. It fixes the edge of the rule: 128 still gets
        // white text, and just brighter backgrounds get black.
        QTest::newRow("exactly 128") << "#808080" << false << true;
        QTest::newRow("dark from the picker") << "#222222" << true << true;
    }
    void row_text_reads_on_its_background() {
        QFETCH(QString, color);
        QFETCH(bool, through_picker);
        QFETCH(bool, white_text);
        // The style sheet comes from the compiled-in resources, because a style sheet can override
        // an item's own colours and the result has to be judged with it applied.
        QFile sheet(QStringLiteral(":/assets/style.css"));
        QVERIFY(sheet.open(QIODevice::ReadOnly));
        // Fusion draws alike on all platforms, so the pixel counts don't depend on the desktop's
        // native style.
        qApp->setStyle(QStringLiteral("Fusion"));
        qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
        TovraxProject p;
        for (const QString& id : {QStringLiteral("first"), QStringLiteral("probe")}) {
            p.diagrams->set(id, make_object({{keys::diagram_id, id},
                                             {keys::diagram_name, QStringLiteral("名前名前名前")},
                                             {keys::background_color, "#cccccc"}}));
            p.diagrams_order->push_back(id);
        }
        int probe_row = 1;
        SpyWindow window;
        DiagramEditorDialog dialog(&window, p);
        // A selected row is drawn with the selection's colours, so the row that is measured must
        // be the unselected one in both branches.
        if (through_picker) {
            // Row 0 is selected: recolour it, then select the other row.
            dialog._on_background_color_changed(color);
            dialog.diagram_list_widget->setCurrentRow(1);
            probe_row = 0;
        } else {
            p.diagram("probe")->set(keys::background_color, color);
            // The record was changed behind the dialog's back, so the list has to be filled again
            // to pick up the colour.
            dialog._populate_diagram_list();
        }
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QListWidget* list = dialog.diagram_list_widget;
        // visualItemRect is in viewport coordinates, so the viewport is grabbed and not the list
        // with its frame.
        const QImage image = list->viewport()->grab().toImage();
        const QRect rect = list->visualItemRect(list->item(probe_row));
        // The style sheet is application-wide. It is removed before the pixel checks, since a
        // failing check returns at once and would leave it on for later tests.
        qApp->setStyleSheet(QString());
        const int base = qGray(QColor(color).rgb());
        int lighter = 0, darker = 0;
        // The rectangle is inset by about two pixels, so that borders and neighbouring rows aren't
        // counted as text.
        for (int y = rect.top() + 2; y < rect.bottom() - 1; ++y)
            for (int x = rect.left() + 2; x < rect.right() - 1; ++x) {
                const int g = qGray(image.pixel(x, y));
                // A pixel counts as text when it is more than 60 away from the background. For
                // #808080 that means above 188 or below 68; the soft edges of letters in between
                // count as neither.
                lighter += g > base + 60;
                darker += g < base - 60;
            }
        if (white_text) {
            QVERIFY2(lighter > 20, qPrintable(QString::number(lighter)));
            QCOMPARE(darker, 0);
        } else {
            QVERIFY2(darker > 20, qPrintable(QString::number(darker)));
            QCOMPARE(lighter, 0);
        }
    }

    void add_through_the_editor() {
        TovraxProject p;
        // The project needs a route, because the new diagram must get an empty timetable on it.
        p.routes->set("r", make_object({{keys::route_id, "r"}}));
        p.routes_order->push_back("r");
        SpyWindow window;
        DiagramEditorDialog dialog(&window, p);
        QCOMPARE(dialog.right_stack->currentWidget(), dialog.placeholder_page);
        when_modal([](QWidget* w) {
            auto* form = qobject_cast<AddDiagramDialog*>(w);
            QVERIFY(form);
            form->id_edit->setText(QStringLiteral(" weekday "));
            form->name_edit->setText(QStringLiteral("平日 "));
            // No initial is typed. It comes from the name through the coupling, so 平日 gives 平, and
            // the form passes its check.
            form->add_button->click();
        });
        dialog._on_add_diagram();
        const ObjectRef d = p.diagram("weekday");
        QVERIFY(d);
        // Pins the full key order of a new diagram, with its empty operation containers already in
        // place, so later code can rely on them.
        QCOMPARE(d->keys(), (QStringList{"diagram_id", "diagram_name", "diagram_initial", "background_color",
                                         "operations", "operation_groups", "operation_groups_order"}));
        QCOMPARE(text(d, keys::diagram_name), QStringLiteral("平日"));
        QCOMPARE(text(d, keys::diagram_initial), QStringLiteral("平"));
        // The route gets both directions, each with a train map and an order list, although no
        // train exists yet.
        QCOMPARE(p.diagram_timetable("r", "weekday")->keys(),
                 (QStringList{"inbound_trains", "inbound_trains_order", "outbound_trains", "outbound_trains_order"}));
        QCOMPARE(dialog.right_stack->currentWidget(), dialog.edit_form_page);
        QCOMPARE(dialog.diagram_id_display->text(), QStringLiteral("weekday"));
    }
};

// QTEST_MAIN creates the QApplication that the widgets need. The moc include has to follow the
// class, because a Q_OBJECT class declared in a source file has no header for moc.
QTEST_MAIN(TestDiagram)
#include "tst_diagram.moc"
