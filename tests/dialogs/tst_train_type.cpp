// The train type editor: list rows, the form written at every change, adding, copying,
// deleting with its cascade over the master trains, and the add form's checks.

#include "common/spy_window.h"
#include "common/widgets.h"
#include "core/keys.h"
#include "core/project.h"
#include "core/train_type_edit.h"
#include "dialogs/train_type.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace tovrax;
using tovrax::test::SpyWindow;

namespace {

// The nickname defaults to null, which makes the list row show the name alone. The short name is
// the first QChar of the name, so "特急" gives "特".
ObjectRef train_type(const QString& id, const QString& name, const Value& nickname = Value()) {
    return make_object({{keys::train_type_id, id},
                        {keys::train_type_name, name},
                        {keys::train_type_short_name, name.left(1)},
                        {keys::train_name, nickname},
                        {keys::is_in_service, true},
                        {keys::main_color, "#333333"},
                        {keys::background_color, "#ffffff"},
                        {keys::line_weight, "normal"},
                        {keys::line_style, "solid"}});
}

// The type id is a Value and not a string so that a train without a type can be built too, as
// train "c" of the fixture is.
ObjectRef master(const Value& type_id) {
    return make_object({{keys::train_number, "1"}, {keys::train_type_id, type_id}});
}

// Two types and two routes whose trains use them in both directions.
TovraxProject fixture() {
    TovraxProject p;
    p.train_types->set("ltd", train_type("ltd", "特急"));
    p.train_types->set("loc", train_type("loc", "普通"));
    *p.train_types_order = {"ltd", "loc"};
    for (const QString& route_id : {QStringLiteral("r1"), QStringLiteral("r2")}) {
        ObjectRef route = make_object({{keys::route_id, route_id}});
        // Each route gets train records of its own, so a null found later in r2 cannot come from a
        // record shared with r1. Train "c" has no type from the start.
        route->set(keys::inbound_trains, make_object({{"a", master("ltd")}, {"b", master("loc")}, {"c", master(Value())}}));
        route->set(keys::outbound_trains, make_object({{"d", master("ltd")}, {"e", master("loc")}}));
        p.routes->set(route_id, route);
        p.routes_order->push_back(route_id);
    }
    return p;
}

// Null becomes a marker text, so it can be told from an empty id and as_string() is not called on
// it. Route, direction and train must exist, since none of the steps is checked.
QString type_of(const TovraxProject& p, const QString& route, const QString& dir, const QString& train) {
    const Value v = object_or_null(p.routes->get(route).as_object(), dir)->get(train).as_object()->get(keys::train_type_id);
    return v.is_null() ? QStringLiteral("<null>") : v.as_string();
}

// Answers the next modal dialog from the event loop.
template <typename F>
void when_modal(F&& answer) {
    // Call this before the code that opens the dialog: that code blocks in the dialog's own event
    // loop, and it is this loop that fires the timer. The lambda is mutable so that an answer with
    // a non-const call operator works as well.
    QTimer::singleShot(0, [answer = std::forward<F>(answer)]() mutable {
        QWidget* w = QApplication::activeModalWidget();
        // QVERIFY returns from the lambda only. Without a modal dialog the test is marked as
        // failed, but its body carries on.
        QVERIFY(w);
        answer(w);
    });
}

}  // namespace

// Each test builds its own project, SpyWindow and dialog and calls the dialog's slots directly,
// without showing it. The random index generator is the one thing set outside a test's own
// objects, and cleanup() resets it.
class TestTrainType : public QObject {
    Q_OBJECT
    QTemporaryDir settings_dir;

private slots:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        // Has to run before the first QSettings object is made, because existing objects keep the
        // path they started with. The directory is a member so that it outlasts the tests.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_dir.path());
    }
    // Runs after each test. The generator set by new_ids_are_drawn_again_while_taken() refers to a
    // local counter, which is gone once that test returns.
    void cleanup() { set_random_index_generator({}); }

    void delete_nulls_exactly_that_type() {
        TovraxProject p = fixture();
        SpyWindow window;
        window.answers = {QMessageBox::Yes};
        TrainTypeEditorDialog dialog(&window, p);
        // The dialog selects the first row by itself, and deleting acts on the current row, so the
        // next call is about "ltd".
        QCOMPARE(dialog.train_type_list_widget->currentRow(), 0);
        dialog._on_delete_train_type();
        QCOMPARE(window.asked.size(), 1);
        // An entry of asked reads "title: message". The check stops after the opening words,
        // leaving the rest of the message free to change.
        QVERIFY(window.asked[0].startsWith(QStringLiteral("列車種別の削除: この列車種別を削除すると")));
        QVERIFY(!p.train_types->contains("ltd"));
        QCOMPARE(p.train_types_order->to_string_list(), QStringList{"loc"});
        // "a" and "d" had the deleted type and lose it, "b" and "e" keep "loc", and "c" stays null
        // as it was. The trains themselves must survive, or type_of() would have nothing to read.
        for (const QString& r : {QStringLiteral("r1"), QStringLiteral("r2")}) {
            QCOMPARE(type_of(p, r, keys::inbound_trains, "a"), QStringLiteral("<null>"));
            QCOMPARE(type_of(p, r, keys::outbound_trains, "d"), QStringLiteral("<null>"));
            QCOMPARE(type_of(p, r, keys::inbound_trains, "b"), QStringLiteral("loc"));
            QCOMPARE(type_of(p, r, keys::outbound_trains, "e"), QStringLiteral("loc"));
            QCOMPARE(type_of(p, r, keys::inbound_trains, "c"), QStringLiteral("<null>"));
        }
        QCOMPARE(dialog.train_type_list_widget->count(), 1);
        QCOMPARE(dialog.train_type_list_widget->currentRow(), 0);
        // Four trains in two routes were changed, yet the whole cascade counts as one
        // modification.
        QCOMPARE(window.modified_count, 1);

        // No keeps everything; deleting the last one leaves the placeholder.
        window.answers = {QMessageBox::No};
        dialog._on_delete_train_type();
        QCOMPARE(p.train_types->size(), 1);
        window.answers = {QMessageBox::Yes};
        dialog._on_delete_train_type();
        QCOMPARE(dialog.train_type_list_widget->count(), 0);
        // With no row left there is no record for the form to show, so the right side switches to
        // the placeholder page and deleting is disabled.
        QCOMPARE(dialog.tt_right_stack->currentWidget(), dialog.tt_placeholder_page);
        QVERIFY(!dialog.delete_tt_button->isEnabled());
    }

    void new_ids_are_drawn_again_while_taken() {
        TovraxProject p;
        p.train_types->set("aaaaaaaaaaaa", train_type("aaaaaaaaaaaa", "x"));
        p.train_types_order->push_back("aaaaaaaaaaaa");
        // First 12 draws give the taken id, the next 12 "bbbbbbbbbbbb".
        int calls = 0;
        // Index 0 gives an "a" and index 1 a "b". Calls 0 to 11 build the taken id and call 12
        // starts the second one. The counts depend on an id taking exactly 12 draws.
        set_random_index_generator([&](int) { return calls++ < 12 ? 0 : 1; });
        // The arguments are name, nickname and short name. All three are trimmed, and a nickname
        // that is blank after trimming is stored as null.
        QCOMPARE(add_train_type(p, "  急行 ", " ", " 急 "), QStringLiteral("bbbbbbbbbbbb"));
        const ObjectRef added = p.train_types->get("bbbbbbbbbbbb").as_object();
        // Comparing the lists checks the order of the keys as well as their presence.
        QCOMPARE(added->keys(), (QStringList{"train_type_id", "train_type_name", "train_type_short_name", "train_name",
                                             "is_in_service", "main_color", "background_color", "line_weight",
                                             "line_style"}));
        QCOMPARE(text(added, keys::train_type_name), QStringLiteral("急行"));
        QCOMPARE(text(added, keys::train_type_short_name), QStringLiteral("急"));
        QVERIFY(added->get(keys::train_name).is_null());
        QCOMPARE(p.train_types_order->to_string_list(), (QStringList{"aaaaaaaaaaaa", "bbbbbbbbbbbb"}));
    }

    void copy_of_a_copy() {
        TovraxProject p = fixture();
        // A key the form does not know shows that the copy takes over the whole record and not
        // just the edited fields.
        p.train_types->get("ltd").as_object()->set("extra", "kept");
        SpyWindow window;
        TrainTypeEditorDialog dialog(&window, p);
        dialog._on_duplicate_train_type();
        // The copy goes to the end and becomes the current row. That is why the second call copies
        // the copy and the prefix appears twice.
        QCOMPARE(dialog.train_type_list_widget->currentRow(), 2);
        dialog._on_duplicate_train_type();
        const QString last = p.train_types_order->back().as_string();
        const ObjectRef copy = p.train_types->get(last).as_object();
        QCOMPARE(text(copy, keys::train_type_name), QStringLiteral("(コピー) (コピー) 特急"));
        // The id is held both as the map key and inside the record, so a copy has to get the new
        // one in both places.
        QCOMPARE(text(copy, keys::train_type_id), last);
        QCOMPARE(text(copy, "extra"), QStringLiteral("kept"));
        QCOMPARE(p.train_types->size(), 4);
        QCOMPARE(window.modified_count, 2);
    }

    void form_writes_at_every_change() {
        TovraxProject p = fixture();
        const ObjectRef ltd = p.train_types->get("ltd").as_object();
        // The combo has no entry for this value. It shows 標準 instead, and the record keeps "heavy"
        // until the first edit.
        ltd->set(keys::line_weight, "heavy");
        SpyWindow window;
        TrainTypeEditorDialog dialog(&window, p);
        // Selecting loads without writing.
        dialog.train_type_list_widget->setCurrentRow(1);
        dialog.train_type_list_widget->setCurrentRow(0);
        QCOMPARE(window.modified_count, 0);
        QCOMPARE(dialog.tt_weight_combo->currentText(), QStringLiteral("標準"));
        QCOMPARE(text(ltd, keys::line_weight), QStringLiteral("heavy"));

        // U+3000 is the ideographic space, which trimming removes too, so the nickname becomes
        // null. One edit writes the other fields along with it, and so "heavy" turns into the
        // "normal" the combo was showing.
        dialog.tt_nickname_edit->setText(QStringLiteral("\u3000 "));
        QVERIFY(ltd->get(keys::train_name).is_null());
        QCOMPARE(text(ltd, keys::line_weight), QStringLiteral("normal"));
        QCOMPARE(window.modified_count, 1);
        // Without a nickname the row ends right after the name, with no separating space left
        // over.
        QCOMPARE(dialog.train_type_list_widget->item(0)->text(), QStringLiteral("<font color='#333333'>特急</font>"));

        // The record keeps the trimmed text as typed. Only the row escapes it, because the row
        // text is itself markup.
        dialog.tt_nickname_edit->setText(QStringLiteral(" <b>はやて</b> "));
        QCOMPARE(text(ltd, keys::train_name), QStringLiteral("<b>はやて</b>"));
        QCOMPARE(dialog.train_type_list_widget->item(0)->text(),
                 QStringLiteral("<font color='#333333'>特急 &lt;b&gt;はやて&lt;/b&gt;</font>"));

        // Here the name keeps its outer spaces, unlike the nickname above and unlike a name passed
        // to add_train_type().
        dialog.tt_name_edit->setText(QStringLiteral(" 特急 "));
        QCOMPARE(text(ltd, keys::train_type_name), QStringLiteral(" 特急 "));
        dialog.tt_in_service_check->setChecked(false);
        QCOMPARE(ltd->get(keys::is_in_service), Value(false));
        dialog.tt_style_combo->setCurrentIndex(2);
        QCOMPARE(text(ltd, keys::line_style), QStringLiteral("dotted"));

        // Calling the slots directly avoids opening a colour chooser. The main colour ends up in
        // the row's font tag, the background colour in the item's brush.
        dialog._on_tt_main_color_changed(QStringLiteral("#ff0000"));
        QCOMPARE(text(ltd, keys::main_color), QStringLiteral("#ff0000"));
        QVERIFY(dialog.train_type_list_widget->item(0)->text().startsWith(QStringLiteral("<font color='#ff0000'>")));
        dialog._on_tt_bg_color_changed(QStringLiteral("#00ff00"));
        QCOMPARE(dialog.train_type_list_widget->item(0)->background().color(), QColor("#00ff00"));
    }

    void unreadable_colours_draw_with_defaults() {
        TovraxProject p = fixture();
        const ObjectRef ltd = p.train_types->get("ltd").as_object();
        // Neither text can be read as a colour. Pasted into the row, the first would end the
        // quoted attribute, so the default is drawn instead. Drawing leaves the record alone, as
        // the last check shows.
        ltd->set(keys::main_color, "'><script>");
        ltd->set(keys::background_color, "nonsense");
        SpyWindow window;
        TrainTypeEditorDialog dialog(&window, p);
        QCOMPARE(dialog.train_type_list_widget->item(0)->text(), QStringLiteral("<font color='#333333'>特急</font>"));
        QCOMPARE(dialog.train_type_list_widget->item(0)->background().color(), QColor("#ffffff"));
        QCOMPARE(text(ltd, keys::main_color), QStringLiteral("'><script>"));
    }

    void reorder_rewrites_only_the_order() {
        TovraxProject p = fixture();
        SpyWindow window;
        TrainTypeEditorDialog dialog(&window, p);
        // The move goes through the widget's model with no call into the dialog, so the new order
        // can reach the project only if the dialog listens to the model.
        QVERIFY(dialog.train_type_list_widget->model()->moveRow(QModelIndex(), 1, QModelIndex(), 0));
        QCOMPARE(p.train_types_order->to_string_list(), (QStringList{"loc", "ltd"}));
        QCOMPARE(window.modified_count, 1);
    }

    void add_form_checks_name_then_short_name() {
        TovraxProject p = fixture();
        SpyWindow window;
        TrainTypeEditorDialog dialog(&window, p);
        // Queued before the form opens. The first click fails on the blank name, the second on the
        // missing short name, and the third is accepted and closes the form. The two errors go to
        // the SpyWindow, so no message box blocks the sequence.
        when_modal([&](QWidget* w) {
            auto* form = qobject_cast<AddTrainTypeDialog*>(w);
            QVERIFY(form);
            form->name_edit->setText(QStringLiteral("  "));
            form->_on_add_clicked();
            form->name_edit->setText(QStringLiteral(" 快速 "));
            form->_on_add_clicked();
            form->short_name_edit->setText(QStringLiteral("快"));
            form->nickname_edit->setText(QStringLiteral(" ライナー "));
            form->_on_add_clicked();
            QVERIFY(!form->isVisible());
        });
        dialog._on_add_train_type();
        QCOMPARE(window.asked, (QStringList{QStringLiteral("エラー: 列車種別名を入力してください。"),
                                            QStringLiteral("エラー: 短縮表記を入力してください。")}));
        const QString id = p.train_types_order->back().as_string();
        QCOMPARE(id.size(), 12);
        // Rows carry the type id in Qt::UserRole, and the new type becomes the current row.
        QCOMPARE(dialog.train_type_list_widget->currentItem()->data(Qt::UserRole).toString(), id);
        QCOMPARE(text(p.train_types->get(id).as_object(), keys::train_name), QStringLiteral("ライナー"));
        // The two refused clicks changed nothing and do not count.
        QCOMPARE(window.modified_count, 1);
    }
};

// The moc output is included below because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_MAIN(TestTrainType)
#include "tst_train_type.moc"
