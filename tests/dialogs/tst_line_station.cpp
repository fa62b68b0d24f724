// The line and station editor as a user drives it: opening, selecting, typing into the
// forms, the add forms and their checks, the questions of the removals, tracks, the
// running-time button and the drag reorders.

#include "common/modal.h"
#include "common/spy_window.h"
#include "common/widgets.h"
#include "core/keys.h"
#include "core/project.h"
#include "dialogs/line_station.h"
#include "dialogs/line_station_forms.h"
#include "dialogs/line_station_logic.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace tovrax;
using tovrax::test::SpyWindow;
using tovrax::test::answer_modal;

namespace {

// Each track is stored twice: as a record under its id in the tracks map, and as a bare id in the
// order list. Its display name is the id plus 番線, so track "1" reads "1番線", the text the track
// combos and the track list are compared with. The initial starts as null and the kana as an empty
// string.
ObjectRef station_record(const QString& id, const QString& name, const QStringList& tracks_ids) {
    ObjectRef tracks = make_object();
    ArrayRef order = make_array();
    for (const QString& t : tracks_ids) {
        tracks->set(t, make_object({{keys::track_id, t}, {keys::track_name, t + QStringLiteral("番線")},
                                    {keys::track_short_name, t}}));
        // The order list gets the same ids in the same sequence as the map, so a station never
        // starts with a track that is in one and missing from the other.
        order->push_back(t);
    }
    return make_object({{keys::station_id, id}, {keys::station_name, name}, {keys::station_name_kana, QString()},
                        {keys::station_initial, nullptr}, {keys::is_major_station, false},
                        {keys::is_signal_station, false}, {keys::show_arrival_time, false},
                        {keys::show_track_name, false}, {keys::tracks, tracks}, {keys::tracks_order, order}});
}

// One track id serves as the main track in both directions. The number and the running time start
// as null, which is the unset state: the spin box shows it as 未設定.
ObjectRef entry_record(const QString& id, const QString& station, const QString& track) {
    return make_object({{keys::station_entry_id, id}, {keys::station_id, station}, {keys::station_number, nullptr},
                        {keys::inbound_main_track, track}, {keys::outbound_main_track, track},
                        {keys::absolute_standard_running_time, nullptr}});
}

// Lines "east" (e1 A, e2 B, e3 C) and "west" (w1 C, w2 D); route r over east from e1 to e2
// with one train stopping at e1, e2 and e3.
TovraxProject editor_fixture() {
    TovraxProject p;
    // Only C has three tracks and only C is put on both lines below, which makes it the station
    // for the tests of shared stations, track removal and track order.
    p.stations->set("A", station_record("A", QStringLiteral("青山"), {"1", "2"}));
    p.stations->set("B", station_record("B", QStringLiteral("番町"), {"1", "2"}));
    p.stations->set("C", station_record("C", QStringLiteral("中央"), {"1", "2", "3"}));
    p.stations->set("D", station_record("D", QStringLiteral("大手"), {"1"}));
    // Adds a line with its entries and fills the entry-to-station index in the same pass. The
    // index and the station list describe the same entries, so a new fixture entry has to go into
    // both.
    auto line = [&](const QString& id, const QString& name, const QList<std::pair<QString, QString>>& entries) {
        ArrayRef list = make_array();
        for (const auto& [e, s] : entries) {
            // All entries use track 1, so deleting track 1 of C has to clear the main tracks of e3
            // on one line and of w1 on the other.
            list->push_back(entry_record(e, s, "1"));
            p.station_entry_to_station_id->set(e, s);
        }
        p.lines->set(id, make_object({{keys::line_id, id}, {keys::line_name, name},
                                      {keys::line_color, QStringLiteral("#3366cc")},
                                      {keys::line_symbol, QStringLiteral("E")}, {keys::station_list, list}}));
        p.lines_order->push_back(id);
    };
    line("east", QStringLiteral("東線"), {{"e1", "A"}, {"e2", "B"}, {"e3", "C"}});
    line("west", QStringLiteral("西線"), {{"w1", "C"}, {"w2", "D"}});
    ArrayRef stops = make_array();
    // The train also stops at e3, beyond the end of the route's segment at e2. That makes e3
    // removable while a stop still refers to it, whereas e1 and e2 are segment ends.
    for (const QString& e : {QStringLiteral("e1"), QStringLiteral("e2"), QStringLiteral("e3")})
        stops->push_back(make_object({{keys::segment_id, QStringLiteral("s")}, {keys::station_entry_id, e},
                                      {keys::track_id, QStringLiteral("1")}, {keys::stop_type, 1}}));
    ObjectRef train = make_object({{keys::stops, stops}});
    p.routes->set("r", make_object({{keys::route_id, QStringLiteral("r")},
                                    {keys::line_segments,
                                     make_array({Value(make_object({{keys::segment_id, QStringLiteral("s")},
                                                                    {keys::line_id, QStringLiteral("east")},
                                                                    {keys::start_station_entry, QStringLiteral("e1")},
                                                                    {keys::end_station_entry, QStringLiteral("e2")}}))})},
                                    {keys::outbound_trains, make_object({{QStringLiteral("t"), train}})}}));
    p.routes_order->push_back("r");
    return p;
}

// Reads what the user sees, including any markup in the item text. Compare with the project
// separately to prove that something was stored.
QStringList row_texts(const QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

// The record id of a row is kept under Qt::UserRole, apart from its text, so the order of rows can
// be compared with the order in the project.
QStringList row_ids(const QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->data(Qt::UserRole).toString();
    return out;
}

// Gives -1 when no row has the id. Passed to setCurrentRow, that would leave no row current
// instead of failing at once, so the id must exist in the list.
int row_of(const QListWidget* list, const QString& id) { return row_ids(list).indexOf(id); }

// Reads the stored order from the project, not from the widget. An entry without an id yields an
// empty string here, so entries of that kind cannot be told apart by this helper.
QStringList entries_of(const TovraxProject& p, const QString& line) {
    QStringList out;
    for (const Value& v : items(p.lines->get(line).as_object(), keys::station_list))
        out << text(v.as_object(), keys::station_entry_id);
    return out;
}

}  // namespace

// Each test builds its own project and its own dialog; what they share is the settings folder and
// the window that init() renews. The window records questions in asked, takes the replies from
// answers and counts changes in modified_count, so a test sets answers before the click that asks.
class TestLineStationEditor : public QObject {
    Q_OBJECT

    QTemporaryDir settings_dir;
    // Parent of the dialogs under test. Those are locals of the test functions, so they are gone
    // before cleanup() destroys the window, also when a failed check returns early.
    std::unique_ptr<SpyWindow> window;

private slots:
    // Runs once before the first test. QSettings::setPath does not affect QSettings objects that
    // already exist, so the redirection has to come before a dialog is created.
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(settings_dir.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_dir.path());
    }
    // A new window per test starts the change counter at zero and leaves no questions or replies
    // from the test before.
    void init() { window = std::make_unique<SpyWindow>(); }
    void cleanup() { window.reset(); }

    void opens_on_the_first_line_and_entry() {
        TovraxProject p = editor_fixture();
        LineStationEditorDialog d(window.get(), p);
        QCOMPARE(d.windowTitle(), QStringLiteral("路線・駅情報"));
        QCOMPARE(d.size(), QSize(960, 640));
        // QCOMPARE wants both sides to have the same type, hence the cast from the tab widget to
        // the QWidget pointer that currentWidget() returns.
        QCOMPARE(d.right_stack->currentWidget(), static_cast<QWidget*>(d.right_panel_tabs));
        QCOMPARE(d.right_panel_tabs->currentIndex(), 0);
        QCOMPARE(d.current_selected_line_id, QStringLiteral("east"));
        QCOMPARE(d.current_selected_line_data, p.lines->get("east").as_object());
        // Line rows hold rich text: the symbol in the line's colour, then the name in a fixed dark
        // grey. A change to that markup has to be repeated in the expected strings here and in the
        // markup test.
        QCOMPARE(row_texts(d.line_list_widget),
                 (QStringList{"<font color='#3366cc'><b>[E]</b></font><font color='#333333'> 東線</font>",
                              "<font color='#3366cc'><b>[E]</b></font><font color='#333333'> 西線</font>"}));
        QCOMPARE(row_texts(d.station_list_widget), (QStringList{"青山", "番町", "中央"}));
        QCOMPARE(d.station_list_widget->currentRow(), 0);
        QCOMPARE(d.station_id_edit->text(), QStringLiteral("A"));
        QCOMPARE(d.line_station_group->title(), QStringLiteral("東線に関連する駅情報"));
        QCOMPARE(d.station_list_label->text(), QStringLiteral("<b>東線の駅</b>"));
        QCOMPARE(d.inbound_track_combo->currentText(), QStringLiteral("1番線"));
        QCOMPARE(d.running_time_spin->text(), QStringLiteral("未設定"));
        QVERIFY(d.station_editor_form_widget->isEnabled());
        // Filling the forms on opening changes the widgets, and none of that may be taken for an
        // edit by the user.
        QCOMPARE(window->modified_count, 0);
    }

    void empty_project_then_a_new_line() {
        TovraxProject p;
        LineStationEditorDialog d(window.get(), p);
        QCOMPARE(d.right_stack->currentWidget(), d.placeholder_widget);
        // The handler is set up before the click because the click opens the form and comes back
        // only when it is closed; the checks below rely on the line being there already.
        answer_modal<AddLineDialog>([](AddLineDialog* add) {
            add->id_edit->setText(QStringLiteral("  loop_1 "));
            // The trailing character is the ideographic space U+3000. It is trimmed like the ASCII
            // blanks, so the stored name is exactly 環状線.
            add->name_edit->setText(QStringLiteral(" 環状線\u3000"));
            QTest::keyClick(add->name_edit, Qt::Key_Return);  // Enter confirms the form
        });
        d.add_line_button->click();
        QCOMPARE(p.lines_order->to_string_list(), QStringList{"loop_1"});
        QCOMPARE(text(p.lines->get("loop_1").as_object(), keys::line_name), QStringLiteral("環状線"));
        QCOMPARE(d.right_stack->currentWidget(), static_cast<QWidget*>(d.right_panel_tabs));
        QCOMPARE(d.current_selected_line_id, QStringLiteral("loop_1"));
        // The new line is selected at once but has no entries, so the station side shows its
        // placeholder and the station form stays disabled.
        QCOMPARE(d.station_right_stack->currentWidget(), d.station_empty_placeholder);
        QVERIFY(!d.station_editor_form_widget->isEnabled());
        QCOMPARE(window->modified_count, 1);
    }

    void add_line_checks_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("warning");  // empty: accepted
        // Two blanks count as no id: the text is trimmed before the check, so the message asks for
        // an id rather than complaining about its characters.
        QTest::newRow("empty") << "  " << "IDを指定してください";
        QTest::newRow("hyphen") << "a-b" << "IDには半角英数字とアンダーバーのみが使用可能です";
        QTest::newRow("inner blank") << "a b" << "IDには半角英数字とアンダーバーのみが使用可能です";
        QTest::newRow("japanese") << "東" << "IDには半角英数字とアンダーバーのみが使用可能です";
        // The break stands between the two letters, where trimming cannot remove it, so the
        // character check has to catch it.
        QTest::newRow("trailing line break inside") << "a\nb" << "IDには半角英数字とアンダーバーのみが使用可能です";
        QTest::newRow("in use") << "east" << "既に使用されているIDです";
        // Ids are compared with case, so "East" is free although "east" is taken.
        QTest::newRow("other case") << "East" << "";
        // Line ids and station ids are checked separately: station A does not block a line called
        // A.
        QTest::newRow("a station's id") << "A" << "";
    }
    void add_line_checks() {
        QFETCH(QString, id);
        QFETCH(QString, warning);
        TovraxProject p = editor_fixture();
        AddLineDialog add(window.get(), p);
        add.id_edit->setText(id);
        add.add_button->click();
        QCOMPARE(add.warning_label->text(), warning);
        // Rejected is also the result of a QDialog that has not been closed, so for the refused
        // rows this says that the form did not accept.
        QCOMPARE(add.result(), warning.isEmpty() ? int(QDialog::Accepted) : int(QDialog::Rejected));
        QCOMPARE(add.id_edit->styleSheet(), warning.isEmpty() ? QString() : QStringLiteral("background-color: #ffeeee;"));
        if (!warning.isEmpty()) {
            // An edit clears the message and the colour without checking again: "a-b" becomes
            // "a-bx", which is still not allowed, yet the warning is gone until the next click on
            // the add button.
            add.id_edit->setText(id + "x");
            QVERIFY(add.warning_label->text().isEmpty());
            QVERIFY(add.id_edit->styleSheet().isEmpty());
        }
    }

    // Selecting lines and entries writes nothing; one keystroke writes and marks modified.
    void selecting_writes_nothing_typing_writes_at_once() {
        TovraxProject p = editor_fixture();
        // The snapshot has to be a deep copy. If it shared records with the project, an unwanted
        // write would change both sides and the comparison would still pass.
        const ObjectRef before = deep_copy(p.to_dict());
        LineStationEditorDialog d(window.get(), p);
        d.show();
        d.station_list_widget->setCurrentRow(2);
        d.line_list_widget->setCurrentRow(1);
        d.station_list_widget->setCurrentRow(1);
        // Returning to the first line puts its first entry in the form again, although row 1 was
        // current a moment ago. The keystroke below therefore lands in station A and not in B.
        d.line_list_widget->setCurrentRow(0);
        QVERIFY(deep_equal(p.to_dict(), before));
        QCOMPARE(window->modified_count, 0);
        // One key event gives one write and one mark: 青山 becomes 青山x in the record and in the row
        // without leaving the field.
        QTest::keyClick(d.station_name_edit, Qt::Key_X);
        QCOMPARE(text(p.station("A"), keys::station_name), QStringLiteral("青山x"));
        QCOMPARE(d.station_list_widget->item(0)->text(), QStringLiteral("青山x"));
        QCOMPARE(window->modified_count, 1);
    }

    // Record texts with markup show as typed wherever they appear.
    void names_with_markup_show_as_typed() {
        TovraxProject p = editor_fixture();
        LineStationEditorDialog d(window.get(), p);
        // The name holds both characters that matter: the angle bracket is special in rich text,
        // the ampersand in rich text and in widget titles.
        d.line_name_edit->setText(QStringLiteral("<b>&x"));
        d.station_name_edit->setText(QStringLiteral("<i>駅"));
        QCOMPARE(text(p.lines->get("east").as_object(), keys::line_name), QStringLiteral("<b>&x"));
        // This label shows rich text, so the name is escaped before it is placed between the bold
        // tags: "<" turns into "&lt;" and "&" into "&amp;".
        QCOMPARE(d.station_list_label->text(), QStringLiteral("<b>&lt;b&gt;&amp;xの駅</b>"));
        // A group box title is plain text in which a single ampersand marks a shortcut letter. It
        // is doubled here, and the angle brackets stay as they are; HTML escaping would show up
        // literally.
        QCOMPARE(d.line_station_group->title(), QStringLiteral("<b>&&xに関連する駅情報"));
        QVERIFY(QKeySequence::mnemonic(d.line_station_group->title()).isEmpty());
        QCOMPARE(d.line_list_widget->item(0)->text(),
                 QStringLiteral("<font color='#3366cc'><b>[E]</b></font><font color='#333333'> &lt;b&gt;&amp;x</font>"));
        // Station rows are plain text, unlike the line rows, so the name goes in unescaped.
        QCOMPARE(d.station_list_widget->item(0)->text(), QStringLiteral("<i>駅"));
        // A colour QColor cannot read is drawn as the default, the record unchanged.
        p.lines->get("west").as_object()->set(keys::line_color, QStringLiteral("x' onclick='y"));
        d.line_list_widget->setCurrentRow(1);
        QCOMPARE(d.color_picker->get_color(), QStringLiteral("#333333"));
        // An emptied symbol is stored as null, and the row falls back to the bare name with no
        // markup. This edit writes the line record too, which is why the odd colour is compared
        // once more afterwards.
        d.line_symbol_edit->setText(QString());
        QVERIFY(p.lines->get("west").as_object()->get(keys::line_symbol).is_null());
        QCOMPARE(d.line_list_widget->item(1)->text(), QStringLiteral("西線"));
        QCOMPARE(text(p.lines->get("west").as_object(), keys::line_color), QStringLiteral("x' onclick='y"));
    }

    void entry_form_writes() {
        TovraxProject p = editor_fixture();
        LineStationEditorDialog d(window.get(), p);
        // This refers to the entry inside the project and is not a copy, so what the form writes
        // can be read from it directly.
        const ObjectRef e1 = line_station::find_entry(p.lines->get("east").as_object(), "e1");
        d.station_number_edit->setText(QStringLiteral("  E01 "));
        QCOMPARE(text(e1, keys::station_number), QStringLiteral("E01"));
        QCOMPARE(d.station_list_widget->item(0)->text(), QStringLiteral("[E01] 青山"));
        // A number of blanks alone is stored as null, not as an empty string, and the row loses
        // its bracket prefix.
        d.station_number_edit->setText(QStringLiteral("   "));
        QVERIFY(e1->get(keys::station_number).is_null());
        QCOMPARE(d.station_list_widget->item(0)->text(), QStringLiteral("青山"));
        d.running_time_spin->stepUp();
        // The step goes from unset to 0, so 0 is a real value distinct from unset. The fallback of
        // -5 keeps a null that was never overwritten from passing as 0.
        QCOMPARE(e1->get(keys::absolute_standard_running_time).as_int(-5), 0);
        // The step below 0 is the unset state and is stored as null, never as a negative number.
        d.running_time_spin->stepDown();
        QVERIFY(e1->get(keys::absolute_standard_running_time).is_null());
        d.outbound_track_combo->setCurrentIndex(0);
        QVERIFY(e1->get(keys::outbound_main_track).is_null());
        // Row 0 of the combo is the unset choice, so index 2 is the second track, whose id is "2".
        d.inbound_track_combo->setCurrentIndex(2);
        QCOMPARE(e1->get(keys::inbound_main_track).as_string(), QStringLiteral("2"));
    }

    // A stored running time the spin box cannot show survives edits of the other fields
    // until the spin box itself changes.
    void out_of_range_running_time_survives_other_edits() {
        TovraxProject p = editor_fixture();
        const ObjectRef e1 = line_station::find_entry(p.lines->get("east").as_object(), "e1");
        // Stored before the dialog opens, so the form has to load a value above the spin box's
        // upper end of 86400.
        e1->set(keys::absolute_standard_running_time, 100000);
        LineStationEditorDialog d(window.get(), p);
        QCOMPARE(d.running_time_spin->value(), 86400);
        // Writing the number must not carry the displayed 86400 into the record along with it; the
        // running time stays at 100000.
        d.station_number_edit->setText(QStringLiteral("1"));
        QCOMPARE(e1->get(keys::absolute_standard_running_time).as_int(), 100000);
        // The step starts from what is shown, not from what is stored: 86400 - 1 = 86399 replaces
        // the 100000.
        d.running_time_spin->stepDown();
        QCOMPARE(e1->get(keys::absolute_standard_running_time).as_int(), 86399);
    }

    void station_form_writes_and_initial_cut() {
        TovraxProject p = editor_fixture();
        LineStationEditorDialog d(window.get(), p);
        const ObjectRef a = p.station("A");
        // While typing goes on, the full text is stored. The cut to one character waits for the
        // end of editing, since cutting on each change would get in the way of text still being
        // composed.
        d.station_initial_edit->setText(QStringLiteral("青山"));
        QCOMPARE(text(a, keys::station_initial), QStringLiteral("青山"));
        // Emitted by hand because setText does not trigger editingFinished.
        emit d.station_initial_edit->editingFinished();
        QCOMPARE(d.station_initial_edit->text(), QStringLiteral("青"));
        QCOMPARE(text(a, keys::station_initial), QStringLiteral("青"));
        // The cut comes before the trimming: " 青" is cut to its first character, the blank, which
        // then trims to nothing. The field keeps the blank and the record gets null.
        d.station_initial_edit->setText(QStringLiteral(" 青"));
        emit d.station_initial_edit->editingFinished();
        QCOMPARE(d.station_initial_edit->text(), QStringLiteral(" "));
        QVERIFY(a->get(keys::station_initial).is_null());
        d.is_major_station_checkbox->setChecked(true);
        QVERIFY(d.station_list_widget->item(0)->font().bold());
        // The signal mark wins over the major mark in the look of the row, which turns grey and
        // loses its bold font, while both flags stay set in the record.
        d.is_signal_station_checkbox->setChecked(true);
        QVERIFY(!d.station_list_widget->item(0)->font().bold());
        QCOMPARE(d.station_list_widget->item(0)->foreground().color(), QColor(Qt::gray));
        QVERIFY(boolean(a, keys::is_major_station) && boolean(a, keys::is_signal_station));
        // The station is shared: the other line shows the name typed under this one.
        d.station_list_widget->setCurrentRow(2);
        d.station_name_edit->setText(QStringLiteral("中央駅"));
        d.line_list_widget->setCurrentRow(1);
        QCOMPARE(d.station_list_widget->item(0)->text(), QStringLiteral("中央駅"));
    }

    void add_station_new_and_existing() {
        TovraxProject p = editor_fixture();
        LineStationEditorDialog d(window.get(), p);
        d.show();
        // Qt fires a shortcut only in an active window, so the test waits for activation before it
        // sends the key.
        QVERIFY(QTest::qWaitForWindowActive(&d));
        answer_modal<AddStationDialog>([](AddStationDialog* add) {
            // The id follows the kana as it changes. The syllabic ん becomes "m" before "b", which
            // gives "shimbashi" and not "shinbashi".
            add->station_name_kana_edit->setText(QStringLiteral("しんばし"));
            QCOMPARE(add->station_id_edit->text(), QStringLiteral("shimbashi"));
            add->station_name_edit->setText(QStringLiteral(" 新橋 "));
            add->add_button->click();
        });
        QTest::keyClick(&d, Qt::Key_I, Qt::ControlModifier);  // the shortcut, on the station tab
        const ObjectRef st = p.station("shimbashi");
        QVERIFY(st);
        QCOMPARE(text(st, keys::station_name), QStringLiteral("新橋"));
        // A new station comes with tracks 1 and 2. The new entry uses 1 as its outbound and 2 as
        // its inbound main track, as the combos show below.
        QCOMPARE(items(st, keys::tracks_order).to_string_list(), (QStringList{"1", "2"}));
        QCOMPARE(entries_of(p, "east").size(), 4);
        QCOMPARE(d.station_list_widget->currentRow(), 3);
        QCOMPARE(d.station_id_edit->text(), QStringLiteral("shimbashi"));
        QCOMPARE(d.outbound_track_combo->currentData().toString(), QStringLiteral("1"));
        QCOMPARE(d.inbound_track_combo->currentData().toString(), QStringLiteral("2"));

        answer_modal<AddStationDialog>([](AddStationDialog* add) {
            add->existing_station_radio->setChecked(true);
            QCOMPARE(add->input_stack->currentIndex(), 1);
            // Index 1 is the western line with the entries for C and D, so index 1 of the station
            // combo picks D.
            add->line_combo->setCurrentIndex(1);
            QCOMPARE(add->station_combo->count(), 2);
            add->station_combo->setCurrentIndex(1);
            add->add_button->click();
        });
        d.line_list_widget->setCurrentRow(0);
        d.add_station_button->click();
        // The existing station is reused under its own id: the line gains an entry, and the form
        // shows D.
        QCOMPARE(entries_of(p, "east").size(), 5);
        QCOMPARE(d.station_id_edit->text(), QStringLiteral("D"));
        QCOMPARE(window->modified_count, 2);
    }

    void add_station_checks_data() {
        QTest::addColumn<QString>("kana");
        QTest::addColumn<QString>("typed");  // a typed id with automatic ids off; empty: generated
        QTest::addColumn<QString>("warning");
        // The kana here is katakana, from which no id is generated, while the hiragana おおさか
        // further down gives one. The id stays empty, so the message asks for it.
        QTest::newRow("nothing convertible") << "オオサカ" << "" << "駅IDを入力してください。";
        QTest::newRow("bad typed id") << "" << "a-b" << "IDには半角英数字とアンダーバーのみ使用可能です。";
        QTest::newRow("in use") << "" << "A" << "この駅IDは既に使用されています。";
    }
    void add_station_checks() {
        QFETCH(QString, kana);
        QFETCH(QString, typed);
        QFETCH(QString, warning);
        TovraxProject p = editor_fixture();
        AddStationDialog add(window.get(), p);
        add.station_name_kana_edit->setText(kana);
        if (!typed.isEmpty()) {
            // Automatic ids are switched off first, which is what unlocks the field for typing.
            add.auto_id_checkbox->setChecked(false);
            QVERIFY(add.station_id_edit->isEnabled());
            add.station_id_edit->setText(typed);
        }
        add.add_button->click();
        QCOMPARE(add.warning_label->text(), warning);
        QCOMPARE(add.station_id_edit->styleSheet(), QStringLiteral("background-color: #ffeeee;"));
        QCOMPARE(add.result(), int(QDialog::Rejected));
        // Turning automatic ids on again replaces the typed id.
        add.station_name_kana_edit->setText(QStringLiteral("おおさか"));
        add.auto_id_checkbox->setChecked(true);
        QCOMPARE(add.station_id_edit->text(), QStringLiteral("osaka"));
        QVERIFY(add.warning_label->text().isEmpty());
    }

    void add_existing_station_from_a_line_without_entries() {
        TovraxProject p = editor_fixture();
        // The line is added at the end of the order, so it is index 2 in the combo, after the two
        // lines of the fixture.
        line_station::add_line(p, "empty", QStringLiteral("空線"));
        AddStationDialog add(window.get(), p);
        add.existing_station_radio->setChecked(true);
        add.line_combo->setCurrentIndex(2);
        QCOMPARE(add.station_combo->count(), 0);
        add.add_button->click();
        // This refusal comes as a message box and not in the warning label. The window records it
        // as the title, a colon and the text.
        QCOMPARE(window->asked, QStringList{"エラー: 追加する駅を選択してください。"});
        QCOMPARE(add.result(), int(QDialog::Rejected));
    }

    void remove_entry_questions_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QList<QMessageBox::StandardButton>>("answers");
        QTest::addColumn<int>("questions");
        QTest::addColumn<bool>("removed");
        QTest::addColumn<bool>("station_stays");
        using B = QMessageBox::StandardButton;
        // The refusal is itself recorded in asked, which is why one question is expected with no
        // answer prepared.
        QTest::newRow("segment end is refused") << "east" << "e1" << QList<B>{} << 1 << false << true;
        // C is still on the western line through w1, so its record has to outlive the removal of
        // e3, and no second question is asked.
        QTest::newRow("shared station: one question") << "east" << "e3" << QList<B>{B::Yes} << 1 << true << true;
        // D is on no other line. The second question announces that the station itself goes too,
        // and Yes to both removes the entry and the station.
        QTest::newRow("only entry: two questions") << "west" << "w2" << QList<B>{B::Yes, B::Yes} << 2 << true << false;
        // No at the second question calls off the whole removal: the entry stays as well, not just
        // the station.
        QTest::newRow("No at the second") << "west" << "w2" << QList<B>{B::Yes, B::No} << 2 << false << true;
        QTest::newRow("No at the first") << "east" << "e3" << QList<B>{B::No} << 1 << false << true;
    }
    void remove_entry_questions() {
        QFETCH(QString, line);
        QFETCH(QString, entry);
        QFETCH(QList<QMessageBox::StandardButton>, answers);
        QFETCH(int, questions);
        QFETCH(bool, removed);
        QFETCH(bool, station_stays);
        TovraxProject p = editor_fixture();
        // Looked up while the entry still exists; after a removal the entry id can no longer be
        // relied on to lead to its station.
        const QString station = p.station_id_for_entry(entry);
        const ObjectRef before = deep_copy(p.to_dict());
        LineStationEditorDialog d(window.get(), p);
        d.line_list_widget->setCurrentRow(row_of(d.line_list_widget, line));
        d.station_list_widget->setCurrentRow(row_of(d.station_list_widget, entry));
        window->answers = answers;
        d.delete_station_button->click();
        QCOMPARE(window->asked.size(), questions);
        if (entry == "e1")
            QCOMPARE(window->asked.first(),
                     QStringLiteral("エラー: この駅は運行系統で部分区間の始点または終点として設定されているため削除できません"));
        else
            QCOMPARE(window->asked.first(), QStringLiteral("駅の削除: 「%1」からこの駅を削除しますか？\n"
                                                           "駅を削除すると、時刻表の列車に設定されているこの駅の発着時刻も削除されます。")
                                                .arg(text(p.lines->get(line).as_object(), keys::line_name)));
        if (questions == 2)
            QVERIFY(window->asked[1].startsWith(QStringLiteral("確認: この駅は「西線」以外の路線には登録されていません。")));
        QCOMPARE(entries_of(p, line).contains(entry), !removed);
        QCOMPARE(p.stations->contains(station), station_stays);
        if (!removed) {
            // A refused or cancelled removal must leave the whole project equal to the snapshot,
            // so nothing may be written before the last answer is in.
            QVERIFY(deep_equal(p.to_dict(), before));
            QCOMPARE(window->modified_count, 0);
        } else {
            QCOMPARE(window->modified_count, 1);
            QCOMPARE(row_ids(d.station_list_widget), entries_of(p, line));
        }
    }

    void add_track_copies_the_id_until_edited() {
        TovraxProject p = editor_fixture();
        AddTrackDialog add(window.get(), p.station("A"));
        add.id_edit->setText(QStringLiteral("12A"));
        QCOMPARE(add.number_edit->text(), QStringLiteral("12A"));
        // The full number takes the id as it is, while the short one takes its first two
        // characters: "12A" gives "12".
        QCOMPARE(add.short_number_edit->text(), QStringLiteral("12"));
        // Sent as a key event, as a user would type it, and not through setText. From then on this
        // field stops following the id, while the untouched short number goes on doing so and
        // becomes "7".
        QTest::keyClick(add.number_edit, Qt::Key_X);
        add.id_edit->setText(QStringLiteral("7"));
        QCOMPARE(add.number_edit->text(), QStringLiteral("12Ax"));
        QCOMPARE(add.short_number_edit->text(), QStringLiteral("7"));
        add.id_edit->setText(QStringLiteral("1"));
        add.add_button->click();
        QCOMPARE(add.warning_label->text(), QStringLiteral("発着番線IDが既に現在の駅で使用されています"));
        add.id_edit->setText(QStringLiteral("9"));
        // Set in code, the long text is accepted for the moment; the click on the add button cuts
        // it to two characters, 9番, and the form is accepted.
        add.short_number_edit->setText(QStringLiteral("9番線"));
        add.add_button->click();
        QCOMPARE(add.short_number_edit->text(), QStringLiteral("9番"));
        QCOMPARE(add.result(), int(QDialog::Accepted));
    }

    void track_buttons() {
        TovraxProject p = editor_fixture();
        LineStationEditorDialog d(window.get(), p);
        d.station_list_widget->setCurrentRow(2);  // C, whose entries on both lines use track 1
        answer_modal<AddTrackDialog>([](AddTrackDialog* add) {
            add->id_edit->setText(QStringLiteral("4"));
            add->add_button->click();
        });
        d.add_track_button->click();
        QCOMPARE(items(p.station("C"), keys::tracks_order).to_string_list(), (QStringList{"1", "2", "3", "4"}));
        // Four tracks plus the unset row at the top make five; the combo picks up the new track
        // without the station being selected again.
        QCOMPARE(d.inbound_track_combo->count(), 5);

        d.track_list_widget->setCurrentRow(3);
        answer_modal<EditTrackDialog>([](EditTrackDialog* edit) {
            QVERIFY(edit->id_edit->isReadOnly());
            edit->number_edit->setText(QStringLiteral(" 4番のりば "));
            edit->ok_button->click();
        });
        // Emitting the signal stands in for the double click that opens the edit form. The handler
        // above has to be in place by then.
        emit d.track_list_widget->itemDoubleClicked(d.track_list_widget->item(3));
        QCOMPARE(text(object_or_null(object_or_null(p.station("C"), keys::tracks), "4"), keys::track_name),
                 QStringLiteral("4番のりば"));
        // The renamed track is still the current row, so the user can go on working with it.
        QCOMPARE(d.track_list_widget->currentRow(), 3);

        d.track_list_widget->setCurrentRow(0);
        window->answers = {QMessageBox::Yes};
        // Row 0 is track 1, the main track of C on both lines. The combos show the effect on the
        // selected entry, and w1 shows that the other line is cleaned up too.
        d.delete_track_button->click();
        QCOMPARE(items(p.station("C"), keys::tracks_order).to_string_list(), (QStringList{"2", "3", "4"}));
        QCOMPARE(d.inbound_track_combo->currentText(), QStringLiteral("未設定"));
        QCOMPARE(d.outbound_track_combo->currentText(), QStringLiteral("未設定"));
        QVERIFY(line_station::find_entry(p.lines->get("west").as_object(), "w1")->get(keys::inbound_main_track).is_null());
        // The stop at C loses the track, the stop at A keeps the same id.
        const Array& stops = items(p.master_train("r", "outbound", "t"), keys::stops);
        QVERIFY(stops[2].as_object()->get(keys::track_id).is_null());
        QCOMPARE(stops[0].as_object()->get(keys::track_id).as_string(), QStringLiteral("1"));
        // Adding, editing and deleting count once each, although the deletion alone touches the
        // station, two entries and a stop.
        QCOMPARE(window->modified_count, 3);
    }

    void edit_track_refuses_empty_names() {
        // The form gets plain texts instead of the station record. Blanks alone count as an empty
        // short name, and the refusal is a message box that leaves the form unaccepted.
        EditTrackDialog edit(window.get(), "1", "1番", "1");
        edit.short_number_edit->setText(QStringLiteral("  "));
        edit.ok_button->click();
        QCOMPARE(window->asked, QStringList{"エラー: 発着番線名の省略表記を入力してください。"});
        QCOMPARE(edit.result(), int(QDialog::Rejected));
    }

    void running_time_button() {
        TovraxProject p = editor_fixture();
        ObjectRef train = p.master_train("r", "outbound", "t");
        const Array& stops = items(train, keys::stops);
        // These times give the first pair, e1 to e2, three minutes, so a result for it would be
        // available.
        stops[0].as_object()->set(keys::departure_time, QStringLiteral("08:00:00"));
        stops[1].as_object()->set(keys::arrival_time, QStringLiteral("08:03:00"));
        LineStationEditorDialog d(window.get(), p);
        const ObjectRef e1 = line_station::find_entry(p.lines->get("east").as_object(), "e1");
        // 42 differs from the 180 seconds of the first pair. Were the calculation to store pairs
        // as it goes, the error at the second pair would come too late and this value would have
        // changed.
        e1->set(keys::absolute_standard_running_time, 42);
        // The stop at e3 has no times: the last pair has none.
        window->answers = {QMessageBox::Ok};
        d.calc_running_time_button->click();
        QCOMPARE(window->asked.last(),
                 QStringLiteral("エラー: 基準運転時分の算出に必要な時刻が入力されていない区間が存在します"));
        QCOMPARE(e1->get(keys::absolute_standard_running_time).as_int(), 42);
        QCOMPARE(window->modified_count, 0);

        // Cancel changes nothing; Ok on a line of one entry writes 0.
        d.line_list_widget->setCurrentRow(1);
        // Row 1 is w2. Its station D is on no other line, so removing it takes two answers and
        // leaves the line with w1 alone.
        d.station_list_widget->setCurrentRow(1);
        window->answers = {QMessageBox::Yes, QMessageBox::Yes};
        d.delete_station_button->click();
        QCOMPARE(entries_of(p, "west"), QStringList{"w1"});
        // Cleared so that the questions of the removal do not mix with those of the calculation.
        window->asked.clear();
        window->answers = {QMessageBox::Cancel};
        d.calc_running_time_button->click();
        QVERIFY(line_station::find_entry(p.lines->get("west").as_object(), "w1")
                    ->get(keys::absolute_standard_running_time)
                    .is_null());
        window->answers = {QMessageBox::Ok};
        // With a single entry there is no pair whose times could be missing, so the calculation
        // succeeds and the entry gets 0, which is different from the null it had after Cancel.
        d.calc_running_time_button->click();
        QCOMPARE(window->asked.last(), QStringLiteral("情報: 基準運転時分の計算が完了しました。"));
        QCOMPARE(d.running_time_spin->value(), 0);
    }

    void delete_line_from_the_form() {
        TovraxProject p = editor_fixture();
        LineStationEditorDialog d(window.get(), p);
        window->answers = {QMessageBox::No};
        d.delete_line_button->click();
        QVERIFY(p.lines->contains("east"));
        window->answers = {QMessageBox::Yes};
        d.delete_line_button->click();
        QVERIFY(!p.lines->contains("east"));
        QCOMPARE(row_ids(d.line_list_widget), QStringList{"west"});
        // The remaining line is not selected automatically. The selection is empty and the forms
        // are disabled, yet the tabs stay, because the project still has a line.
        QVERIFY(d.current_selected_line_id.isEmpty());
        QVERIFY(d.line_list_widget->selectedItems().isEmpty());
        QVERIFY(!d.line_name_edit->isEnabled());
        QCOMPARE(d.station_list_widget->count(), 0);
        QVERIFY(!d.station_editor_form_widget->isEnabled());
        QCOMPARE(d.right_stack->currentWidget(), static_cast<QWidget*>(d.right_panel_tabs));
        // After the first deletion no line is selected, so the next one has to be picked before
        // the button can act on it.
        d.line_list_widget->setCurrentRow(0);
        window->answers = {QMessageBox::Yes};
        d.delete_line_button->click();
        // Once the last line is gone, the placeholder takes the place of the tabs, as in an empty
        // project.
        QCOMPARE(d.right_stack->currentWidget(), d.placeholder_widget);
        QCOMPARE(window->modified_count, 2);
    }

    // Dragging rows rewrites the order and nothing else.
    void reorders() {
        TovraxProject p = editor_fixture();
        LineStationEditorDialog d(window.get(), p);
        // Moving the row through the model takes the place of a mouse drag. The last argument is
        // the row to insert before, counted as the rows stood before the move.
        QVERIFY(d.line_list_widget->model()->moveRow(QModelIndex(), 1, QModelIndex(), 0));
        QCOMPARE(p.lines_order->to_string_list(), (QStringList{"west", "east"}));
        d.line_list_widget->setCurrentRow(1);
        QVERIFY(d.station_list_widget->model()->moveRow(QModelIndex(), 2, QModelIndex(), 0));
        QCOMPARE(entries_of(p, "east"), (QStringList{"e3", "e1", "e2"}));
        d.station_list_widget->setCurrentRow(0);
        // Target 3 lies past the last row, so the first track goes to the end: 1, 2, 3 becomes 2,
        // 3, 1.
        QVERIFY(d.track_list_widget->model()->moveRow(QModelIndex(), 0, QModelIndex(), 3));
        QCOMPARE(items(p.station("C"), keys::tracks_order).to_string_list(), (QStringList{"2", "3", "1"}));
        // QTRY_COMPARE lets the event loop run until the texts match, so the check also holds if
        // the list is refreshed after the move has returned.
        QTRY_COMPARE(row_texts(d.track_list_widget), (QStringList{"2番線", "3番線", "1番線"}));
        // Track 1 has moved to the end of the list and is still the chosen one: the choice goes by
        // the track's id and not by its position.
        QCOMPARE(d.inbound_track_combo->currentData().toString(), QStringLiteral("1"));
        QCOMPARE(window->modified_count, 3);
    }

    // Entries without an id (no key, or an empty one) are moved and removed by their row's
    // place: a drag keeps them all, and removing one takes that entry alone and no stop.
    void entries_without_ids_go_by_their_place() {
        TovraxProject p = editor_fixture();
        p.stations->set("E", station_record("E", QStringLiteral("江戸"), {"1"}));
        p.stations->set("F", station_record("F", QStringLiteral("府中"), {"1"}));
        ArrayRef west = array_or_null(p.lines->get("west").as_object(), keys::station_list);
        ObjectRef no_key = entry_record("", "E", "1");
        // Produces the variant in which the key is absent; the entry added after it has the key
        // with an empty value. Both have to behave alike.
        no_key->erase(keys::station_entry_id);
        west->push_back(no_key);
        west->push_back(entry_record("", "F", "1"));
        ObjectRef train = p.master_train("r", "outbound", "t");
        // This stop names station E but has no entry id. Matching stops by an empty entry id would
        // take it away together with the entry, which the count of four stops below rules out.
        ensure_array(train, keys::stops)->push_back(make_object({{keys::segment_id, QStringLiteral("s")},
                                                                 {keys::station_id, QStringLiteral("E")}}));
        // Two of the entries have no id to compare, so the order is read by station id.
        auto stations_of = [&p] {
            QStringList out;
            for (const Value& v : items(p.lines->get("west").as_object(), keys::station_list))
                out << text(v.as_object(), keys::station_id);
            return out;
        };
        LineStationEditorDialog d(window.get(), p);
        d.line_list_widget->setCurrentRow(row_of(d.line_list_widget, "west"));
        QCOMPARE(d.station_list_widget->count(), 4);
        // The rows start as C, D, E, F. Moving row 3 to the top gives F, C, D, E, and the second
        // move takes E from row 3 to row 1.
        QVERIFY(d.station_list_widget->model()->moveRow(QModelIndex(), 3, QModelIndex(), 0));
        QCOMPARE(stations_of(), (QStringList{"F", "C", "D", "E"}));
        QVERIFY(d.station_list_widget->model()->moveRow(QModelIndex(), 3, QModelIndex(), 1));
        QCOMPARE(stations_of(), (QStringList{"F", "E", "C", "D"}));

        d.station_list_widget->setCurrentRow(1);
        QCOMPARE(d.station_id_edit->text(), QStringLiteral("E"));
        // E is on this line alone, so two questions come, as for an entry with an id.
        window->answers = {QMessageBox::Yes, QMessageBox::Yes};
        d.delete_station_button->click();
        QCOMPARE(window->asked.size(), 2);
        QCOMPARE(stations_of(), (QStringList{"F", "C", "D"}));
        QVERIFY(!p.stations->contains("E"));
        // F's entry has no id either. Its survival shows that the removal went by the row and not
        // by an empty id that both entries share.
        QVERIFY(p.stations->contains("F"));
        QCOMPARE(items(train, keys::stops).size(), std::size_t(4));
        QCOMPARE(row_texts(d.station_list_widget), (QStringList{"府中", "中央", "大手"}));
    }

    void opener_makes_the_rows_current() {
        TovraxProject p = editor_fixture();
        QString shown;
        // The handler runs while the opener below is still blocked. It stores what the dialog
        // shows and then rejects it; without that the call would not return.
        answer_modal<LineStationEditorDialog>([&](LineStationEditorDialog* d) {
            shown = d->current_selected_line_id + "/" + d->station_id_edit->text();
            d->reject();
        });
        run_line_station_editor(window.get(), p, "west", "w2");
        // The dialog by itself opens on the first line and its first entry, so west and D can come
        // only from the ids passed in. Had no dialog opened, the text would still be empty.
        QCOMPARE(shown, QStringLiteral("west/D"));
    }
};

// Builds a main function that creates the application object and runs the private slots. The moc
// output is included below because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_MAIN(TestLineStationEditor)
#include "tst_line_station.moc"
