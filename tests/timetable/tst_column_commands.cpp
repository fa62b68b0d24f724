/*
 * Runs the commands that add, delete, split and duplicate timetable columns against a small
 * fixture project, and checks the tables, the links between trains and the undo history they
 * leave. A typical test prepares the project, calls show() on the grid, takes a snapshot text,
 * runs one command and compares ids, times and event kinds; undo must then give back the first
 * snapshot and redo the second. Questions and warnings go to a scripted prompt that stores each
 * message and hands out prepared answers in order, so the answers have to be set before the
 * command runs. Menu entries and modal dialogs are driven by timers that must likewise be armed
 * before the menu or dialog opens.
 */
#include "tst_view_fixture.h"

#include "core/keys.h"
#include "main_window.h"
#include "timetable/dialogs/column_commands.h"
#include "timetable/dialogs/duplication.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <functional>

using namespace tovrax;
using fixture::Grid;

namespace {

// Records the questions and warnings and answers them in order (the default button when
// the answers run out). The other prompts never open anything.
struct ScriptedPrompts {
    // One recorded call. The parent widget and the set of offered buttons are dropped, so a test
    // can check the default button but not which others were shown.
    struct Message {
        QMessageBox::Icon icon;
        QString title;
        QString text;
        QMessageBox::StandardButton default_button;
    };
    // Grows in call order over a whole test, so messages[1] is the second prompt since init(),
    // even when two separate commands raised them.
    QList<Message> messages;
    // Consumed from the front. With {Yes, No} the first question gets Yes, the second No, and a
    // third gets its own default button.
    QList<QMessageBox::StandardButton> answers;

    // The message callback captures this object's address, so it works only while the object lives
    // at that place. Assigning a fresh ScriptedPrompts in init() keeps the address, so the
    // callbacks refer to the emptied lists rather than to a dead object.
    AppPrompts prompts() {
        AppPrompts p;
        p.message = [this](QWidget*, QMessageBox::Icon icon, const QString& title, const QString& text,
                           QMessageBox::StandardButtons, QMessageBox::StandardButton def) {
            // Stored before the answer is chosen, so a prompt that falls back to its default
            // button is recorded too.
            messages.append({icon, title, text, def});
            return answers.isEmpty() ? def : answers.takeFirst();
        };
        // An empty path is what a file dialog gives on cancel, so code reaching this prompt takes
        // its cancelled branch instead of blocking the test.
        p.open_file = [](QWidget*, const QString&, const QString&) { return QString(); };
        p.save_file = [](QWidget*, const QString&, const QString&, QString*) { return QString(); };
        p.start_instance = [](const QStringList&) { return false; };
        return p;
    }
    QStringList titles() const {
        QStringList t;
        for (const Message& m : messages)
            t << m.title;
        return t;
    }
};

const QString kLong = QStringLiteral("long");
const QString kOut = QStringLiteral("outbound");
const QString kWeekday = QStringLiteral("weekday");
const QString kHoliday = QStringLiteral("holiday");

// A value as JSON with every object's keys sorted and without runtime stop maps: equal for
// equal contents, whatever order dictionaries were filled in. Lists keep their order.
Value canonical(const Value& v) {
    // as_object() and as_array() serve as type tests here: a null result means another kind of
    // value, and anything that is neither object nor array is returned as it is.
    if (ObjectRef o = v.as_object()) {
        QStringList keys = o->keys();
        // The recursion passes through each nested object, so the key is dropped at every depth,
        // including inside the masters.
        keys.removeAll(QStringLiteral("_stop_map"));
        keys.sort();
        // A new object filled in sorted order is what fixes the text: {"b":1,"a":2} and
        // {"a":2,"b":1} both come out with "a" first.
        ObjectRef out = make_object();
        for (const QString& k : keys)
            out->set(k, canonical(o->get(k)));
        return out;
    }
    if (ArrayRef a = v.as_array()) {
        ArrayRef out = make_array();
        // The elements are made canonical but not sorted, because list order carries meaning: it
        // is the column order in outbound_trains_order and the order of followers in
        // subsequent_trains.
        for (const Value& e : *a)
            out->push_back(canonical(e));
        return out;
    }
    return v;
}

// Everything the commands touch: the routes with their tables, masters and runtime links,
// and the operation look-up.
QString snapshot(const TovraxProject& project) {
    // With the look-up in the text, a command that restores the tables but leaves a stale
    // operation entry behind still fails the comparison after undo.
    return QString::fromStdString(to_json(canonical(Value(project.routes)), false)) + QLatin1Char('\n') +
           fixture::lookup_entries(project).join(QLatin1Char(' '));
}

QStringList order_of(const TovraxProject& project, const QString& diagram = QStringLiteral("weekday"),
                     const QString& route = QStringLiteral("long")) {
    // A missing order list gives an empty result, so a caller cannot tell it from a list that is
    // present but empty.
    ArrayRef order = array_or_null(project.diagram_timetable(route, diagram), QStringLiteral("outbound_trains_order"));
    return order ? order->to_string_list() : QStringList();
}

// The ids of the shown table's real trains (not the blank placeholders), in column order.
QStringList real_trains(const Grid& grid, const QString& diagram = QStringLiteral("weekday")) {
    QStringList out;
    for (const QString& id : order_of(grid.project, diagram)) {
        ObjectRef record = grid.project.diagram_train(kLong, diagram, kOut, id);
        // The default of true means that a record without the flag counts as a real train; only an
        // explicit false marks a placeholder column.
        if (boolean(record, keys::to_be_saved, true))
            out << id;
    }
    return out;
}

// Keeps only the train ids. Route and direction are lost, so tests that care about them must look
// at the links themselves, and a null list gives the same empty result as a list without links.
QStringList link_ids(const ArrayRef& links) {
    QStringList out;
    if (links)
        for (const Value& l : *links)
            out << text(l.as_object(), keys::train_id);
    return out;
}

// Turns an undo step into names, so that one comparison checks both which events it holds and
// their order. The step is dereferenced without a test; callers pass the last undo step, which
// needs a history that is not empty.
QStringList kinds(const EventStepPtr& step) {
    QStringList out;
    for (const auto& e : *step) {
        switch (e->kind()) {
            case EventKind::AddTrain:
                out << "AddTrain";
                break;
            case EventKind::RemoveTrain:
                out << "RemoveTrain";
                break;
            case EventKind::RemoveTrainDiagram:
                out << "RemoveTrainDiagram";
                break;
            case EventKind::ChangeSubsequentTrain:
                out << "ChangeSubsequent";
                break;
            case EventKind::RemoveTrainStop:
                out << "RemoveStop";
                break;
            case EventKind::ChangeTrainStop:
                out << "ChangeStop";
                break;
            default:
                // A kind not listed above still takes a place in the result, so an unexpected
                // extra event changes the length and the comparison fails.
                out << "other";
                break;
        }
    }
    return out;
}

// A master and its weekday record on "long" outbound, appended to the order list. Times
// from `start` ("HH:MM:SS" or empty for none): departure at position 0, arrival at 2.
void add_train(TovraxProject& project, const QString& route, const QString& id, const QString& number,
               const QString& start, const QString& segment = QStringLiteral("A")) {
    ArrayRef stops = make_array();
    if (!start.isEmpty()) {
        // The optional is dereferenced directly, so a start that is not empty must be a readable
        // time.
        const std::int64_t s = *TimetableModel::time_to_seconds(start);
        // Writes whole minutes and drops odd seconds; hours are not wrapped at 24. For a start of
        // "06:20:00", s is 22800, which gives "06:20:00", and s + 600 gives "06:30:00" for the
        // arrival.
        auto time = [](std::int64_t x) {
            return QStringLiteral("%1:%2:00")
                .arg(x / 3600, 2, 10, QLatin1Char('0'))
                .arg(x % 3600 / 60, 2, 10, QLatin1Char('0'));
        };
        stops->push_back(fixture::stop(segment, 0, Value(), time(s)));
        stops->push_back(fixture::stop(segment, 2, time(s + 600), Value()));
    }
    ObjectRef r = project.route(route);
    // The project is already loaded at this point, so the runtime key _diagram_ids is written by
    // hand. The named number 7 and the OP1 link, car count and destination on the record below are
    // there so that the duplication tests can see which values a clone keeps.
    r->get("outbound_trains")
        .as_object()
        ->set(id, make_object({{"train_number", number},
                               {"train_type_id", Value()},
                               {"named_train_number", 7},
                               {"note", ""},
                               {"stops", stops},
                               {"_diagram_ids", make_array({"weekday"})}}));
    ObjectRef table = project.diagram_timetable(route, QStringLiteral("weekday"));
    table->get("outbound_trains")
        .as_object()
        ->set(id, make_object({{"train_id", id},
                               {"operations", make_array({fixture::operation_link("OP1")})},
                               {"car_count", 4},
                               {"destination", "港"},
                               {"subsequent_trains", make_array()},
                               {"to_be_saved", true}}));
    // The column order comes from this list, not from the record dictionary, so the order of the
    // add_train calls is the column order in a table emptied beforehand.
    ensure_array(table, QStringLiteral("outbound_trains_order"))->push_back(id);
}

// Replaces the followers of a weekday outbound train on "long", whose record must already exist.
// The followers may be on another route, but their direction is fixed to outbound.
void set_followers(TovraxProject& project, const QString& id, const QList<QPair<QString, QString>>& followers) {
    ArrayRef list = make_array();
    for (const auto& [route, train] : followers)
        list->push_back(make_train_link(route, QStringLiteral("outbound"), train));
    project.diagram_train(QStringLiteral("long"), QStringLiteral("weekday"), QStringLiteral("outbound"), id)
        ->set(keys::subsequent_trains, list);
    // The masters' _preceding_trains lists are derived from the followers just written. Without
    // this rebuild the first snapshot of a test would hold stale reverse links and could not equal
    // the state after undo.
    project.update_subsequent_reverse_lookup();
}

// Empties the weekday table of "long" (the fixture's T1 and T2 go), for tables of our own.
void clear_long_table(TovraxProject& project) {
    // The table is emptied for weekday alone while the masters go for the whole route, so a
    // project with the same trains in another diagram would keep records there without a master.
    ObjectRef table = project.diagram_timetable(QStringLiteral("long"), QStringLiteral("weekday"));
    table->get("outbound_trains").as_object()->clear();
    table->get("outbound_trains_order").as_array()->clear();
    project.route(QStringLiteral("long"))->get("outbound_trains").as_object()->clear();
    // Both rebuilds come after the clearing because they work from what is left in the tables; the
    // other way round the derived data would still name T1 and T2.
    project._build_operation_train_lookup();
    project.update_subsequent_reverse_lookup();
}

// Three outcomes can be told apart: a time, an empty text for a stop without departure, and "-"
// when there is no stop at the position.
QString departure(const ObjectRef& master, int position) {
    // The default of -1 keeps a stop without an index from matching a real position, as those
    // start at 0.
    for (const Value& s : items(master, keys::stops))
        if (integer(s.as_object(), keys::stop_idx, -1) == position)
            return text(s.as_object(), keys::departure_time);
    return QStringLiteral("-");
}

}  // namespace

// Qt Test runs each private slot as a test. A slot ending in _data supplies the rows for the slot
// of the same name without the suffix, and init() runs again before each row, so no row sees the
// messages or answers of another.
class TestColumnCommands : public QObject {
    Q_OBJECT

private:
    ScriptedPrompts script;

    // The AppPrompts made here is a temporary, but the callback copied out of it stays usable
    // because it captured the address of script, a member of this test object.
    MessagePrompt message() { return script.prompts().message; }

    // sendEvent delivers at once, so a menu that runs its own event loop holds this call until it
    // closes. Whatever is to operate the menu has to be scheduled beforehand.
    static void context_menu_at(TimetableView& view, const QModelIndex& index) {
        // visualRect gives viewport coordinates, which is why the event is sent to the viewport
        // and its global position is mapped from there.
        const QPoint pos = view.visualRect(index).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, pos, view.viewport()->mapToGlobal(pos));
        QApplication::sendEvent(view.viewport(), &event);
    }

    // Chooses a menu entry once the next context menu is open; records whether it was enabled.
    static void choose(const QString& entry, bool* enabled) {
        // A zero timer fires at the next turn of an event loop, which here is the one the open
        // menu runs. Captures are copies, so `enabled` has to point to a variable that lives until
        // the menu closes.
        QTimer::singleShot(0, [=] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            // Without an open menu the flag is left untouched; run_menu() starts it at false and
            // so reports a failure.
            if (!menu)
                return;
            for (QAction* action : menu->actions())
                if (action->text() == entry) {
                    *enabled = action->isEnabled();
                    // Highlighting the entry first makes the Return key below trigger this entry
                    // and not whichever one happened to be current. The menu therefore goes
                    // through its normal keyboard path instead of a direct call to trigger().
                    menu->setActiveAction(action);
                }
            QTest::keyClick(menu, Qt::Key_Return);
        });
    }

    // Runs `answer` on the next modal dialog of type T as soon as it is open.
    template <typename T>
    static void when_open(std::function<void(T*)> answer) {
        // The timer has to outlive this function, so it is on the heap and deletes itself in both
        // branches that end the polling. Repeated polling, unlike a single shot, also works when a
        // context menu has to open and close before the dialog appears.
        auto* poll = new QTimer;
        // A by-value capture in a non-mutable lambda cannot be changed, so the count lives behind
        // a shared pointer.
        auto tries = std::make_shared<int>(0);
        QObject::connect(poll, &QTimer::timeout, [=] {
            if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
                // Stopped before the answer runs: the answer may let events through, and a second
                // tick would then act on the same dialog again.
                poll->stop();
                poll->deleteLater();
                answer(dialog);
            } else if (++*tries > 500) {
                // With a 5 ms interval the wait ends after 501 misses, about 2.5 seconds. Nothing
                // is reported here, so the test's own checks have to reveal that the answer did
                // not run.
                poll->stop();
                poll->deleteLater();
            }
        });
        poll->start(5);
    }

    // Opens the context menu on a cell and picks an entry by its exact text. The choice is armed
    // first because context_menu_at() does not return before the menu is done. The flag stays
    // false for an unknown entry as well as a disabled one. A failed check leaves only this
    // helper, and the calling test goes on.
    void run_menu(TimetableView& view, const QModelIndex& cell, const QString& entry) {
        bool enabled = false;
        choose(entry, &enabled);
        context_menu_at(view, cell);
        QVERIFY2(enabled, qPrintable(entry));
    }

private slots:
    // Runs before each test and each data row. Assigning a new script drops old messages and
    // unused answers, and the empty argument to the index generator setter keeps a generator set
    // elsewhere from carrying over.
    void init() {
        script = ScriptedPrompts();
        set_random_index_generator({});
    }

    // ---- adding ------------------------------------------------------------------

    void add_beside_the_selection_as_one_step_data() {
        // The selection is columns 2 and 5, yet the two new columns stand together. To the right
        // they follow the highest selected column, at 6 and 7; to the left they go in front of the
        // lowest, at 2 and 3.
        QTest::addColumn<QString>("side");
        QTest::addColumn<QList<int>>("positions");
        QTest::newRow("right") << "right" << QList<int>{6, 7};
        QTest::newRow("left") << "left" << QList<int>{2, 3};
    }
    void add_beside_the_selection_as_one_step() {
        QFETCH(QString, side);
        QFETCH(QList<int>, positions);
        Grid grid;
        grid.show();
        const QStringList before = order_of(grid.project);
        const QString before_snapshot = snapshot(grid.project);
        // Created after show(), so the signals of the first fill are not counted.
        QSignalSpy changed(&grid.model, &QAbstractItemModel::dataChanged);

        add_empty_trains(&grid.model, {2, 5}, side);

        const QStringList after = order_of(grid.project);
        QCOMPARE(after.size(), before.size() + 2);
        for (int p : positions) {
            const QString id = after[p];
            QVERIFY(!before.contains(id));
            QCOMPARE(id.size(), 16);
            ObjectRef record = grid.d_train(id);
            // Compares the exact text, so the order of the keys and the nulls for car count and
            // destination are fixed along with the values.
            QCOMPARE(
                fixture::snapshot(record),
                QStringLiteral(
                    R"({"train_id":"%1","operations":[],"car_count":null,"destination":null,"subsequent_trains":[],"to_be_saved":true})")
                    .arg(id));
            QCOMPARE(text(grid.master(id), keys::train_number), QString());
            QCOMPARE(array_or_null(grid.master(id), keys::_diagram_ids)->to_string_list(), QStringList{kWeekday});
        }
        // Two added columns make one undo step with two events, so a single undo below has to
        // remove both.
        QCOMPARE(grid.history.undo_steps().size(), std::size_t(1));
        QCOMPARE(kinds(grid.history.undo_steps().back()), (QStringList{"AddTrain", "AddTrain"}));
        QCOMPARE(grid.model.train_ids->to_string_list(), after);  // the grid shows them
        QCOMPARE(changed.size(), 1);
        // The changed range starts at an invalid index: the signal names no particular cell.
        QVERIFY(!changed.front().at(0).toModelIndex().isValid());

        QVERIFY(grid.history.undo(grid.project));
        QCOMPARE(order_of(grid.project), before);
        QCOMPARE(snapshot(grid.project), before_snapshot);
    }

    void add_right_of_the_last_blank_appends() {
        Grid grid;
        grid.show();
        // last is an index, so there are last + 1 columns before the call. One more makes last +
        // 2, and the new train sits at index last + 1.
        const int last = static_cast<int>(grid.model.train_ids->size()) - 1;
        add_empty_trains(&grid.model, {last}, QStringLiteral("right"));
        const QStringList order = order_of(grid.project);
        QCOMPARE(order.size(), last + 2);  // appended; the twenty blanks before it stay blank
        QVERIFY(boolean(grid.d_train(order[last + 1]), keys::to_be_saved));
        int blanks = 0;
        for (const QString& id : order)
            blanks += boolean(grid.d_train(id), keys::to_be_saved) ? 0 : 1;
        QCOMPARE(blanks, 20);
    }

    // A time typed into a new train comes back when both steps are undone and redone.
    void a_time_typed_into_an_added_train_survives_redo() {
        Grid grid;
        grid.show();
        add_empty_trains(&grid.model, {0}, QStringLiteral("right"));
        // The new train was added to the right of column 0, so its id is at position 1 and the
        // time below is typed into column 1.
        const QString id = order_of(grid.project)[1];
        QVERIFY(grid.model.setData(grid.model.index(grid.row_of(3), 1), QStringLiteral("930"), Qt::EditRole));
        QCOMPARE(departure(grid.master(id), 3), QStringLiteral("09:30:00"));
        const QString typed = snapshot(grid.project);
        QVERIFY(grid.history.undo(grid.project));
        QVERIFY(grid.history.undo(grid.project));
        // The first undo takes back the time and the second the train itself, which leaves no
        // master under this id.
        QVERIFY(!grid.master(id));
        QVERIFY(grid.history.redo(grid.project));
        // The second redo writes the time into the train that the first one brought back. That
        // works only if the train returns under the same id, as the check on the next line shows.
        QVERIFY(grid.history.redo(grid.project));
        QCOMPARE(departure(grid.master(id), 3), QStringLiteral("09:30:00"));
        QCOMPARE(snapshot(grid.project), typed);
    }

    // ---- deleting ----------------------------------------------------------------

    void deleting_blanks_only_asks_nothing() {
        Grid grid;
        grid.show();
        const QString before = snapshot(grid.project);
        // T1 and T2 fill columns 0 and 1, so columns 3 and 4 hold placeholders.
        delete_trains(&grid.view, &grid.model, {3, 4}, message());
        QVERIFY(script.messages.isEmpty());
        QCOMPARE(snapshot(grid.project), before);
        QVERIFY(!grid.history.can_undo());
    }

    void a_table_the_project_lacks() {
        Grid grid;
        // Taken out before show(), so the model meets a route without a weekday table and still
        // has to offer its twenty blank columns.
        grid.project.route("short")->get("trains_by_diagram").as_object()->erase(kWeekday);
        grid.show(QStringLiteral("short"));
        QCOMPARE(grid.model.columnCount(), 20);
        delete_trains(&grid.view, &grid.model, {0}, message());
        QVERIFY(script.messages.isEmpty());
        // Adding makes the table, with the new train first.
        add_empty_trains(&grid.model, {0}, QStringLiteral("left"));
        const QStringList order = order_of(grid.project, kWeekday, QStringLiteral("short"));
        // Twenty blanks plus the new train, which is first because it was added to the left of
        // column 0.
        QCOMPARE(order.size(), 21);
        QVERIFY(boolean(grid.project.diagram_train("short", kWeekday, kOut, order[0]), keys::to_be_saved));
    }

    void one_train_question_names_the_number() {
        Grid grid;
        grid.master("T2")->set(keys::train_number, QString());
        // Markup in a train number must reach the prompt unchanged, as the second message below
        // shows.
        grid.master("T1")->set(keys::train_number, QStringLiteral("<b>1</b>"));
        grid.show();
        // Both answers are No, so the same project serves for two questions and must come out
        // without an undo step.
        script.answers = {QMessageBox::No, QMessageBox::No};
        delete_trains(&grid.view, &grid.model, {1}, message());
        delete_trains(&grid.view, &grid.model, {0}, message());
        QCOMPARE(script.messages.size(), 2);
        QCOMPARE(script.messages[0].title, QStringLiteral("列車の削除"));
        QCOMPARE(script.messages[0].text, QStringLiteral("列車 (番号なし) を削除しますか？"));
        QCOMPARE(script.messages[0].default_button, QMessageBox::No);
        QCOMPARE(script.messages[1].text, QStringLiteral("列車 <b>1</b> を削除しますか？"));
        QVERIFY(!grid.history.can_undo());
        QVERIFY(grid.master("T1") && grid.master("T2"));
    }

    void delete_two_trains_from_the_shown_diagram_only() {
        Grid grid(fixture::build_file_form_two_diagrams());
        grid.show();
        // The first answer confirms the deletion, the second keeps the trains in other diagrams.
        script.answers = {QMessageBox::Yes, QMessageBox::No};
        delete_trains(&grid.view, &grid.model, {0, 1, 2}, message());  // column 2 is a blank

        QCOMPARE(script.titles(), (QStringList{"列車の削除", "他の運転ダイヤからの削除"}));
        // The count is 2 although three columns were selected, because the blank is not counted.
        QCOMPARE(script.messages[0].text, QStringLiteral("選択中の 2 件の列車を削除しますか？"));
        QCOMPARE(script.messages[1].text, QStringLiteral("他の運転ダイヤからも列車を削除しますか？"));
        // T1 also runs in the holiday diagram, so only its weekday record is removed and the
        // master remains. T2 has no other diagram, so the same command removes it as a whole.
        QCOMPARE(kinds(grid.history.undo_steps().back()), (QStringList{"RemoveTrainDiagram", "RemoveTrain"}));
        // T1 stays in the holiday diagram; T2 is gone entirely.
        QVERIFY(!grid.d_train("T1") && grid.master("T1"));
        QCOMPARE(array_or_null(grid.master("T1"), keys::_diagram_ids)->to_string_list(), QStringList{kHoliday});
        QVERIFY(grid.project.diagram_train(kLong, kHoliday, kOut, "T1"));
        QVERIFY(!grid.master("T2"));
        QVERIFY(!real_trains(grid).contains("T1"));
        QCOMPARE(fixture::lookup_entries(grid.project), QStringList{"holiday/OP3/long/outbound/T1"});
    }

    void delete_from_all_diagrams_and_back() {
        Grid grid(fixture::build_file_form_two_diagrams());
        grid.show();
        const QString before = snapshot(grid.project);
        script.answers = {QMessageBox::Yes, QMessageBox::Yes};
        delete_trains(&grid.view, &grid.model, {0}, message());
        // Taken before the undo, as the state that redo has to reproduce.
        const QString after = snapshot(grid.project);

        QVERIFY(!grid.master("T1"));
        QVERIFY(!grid.project.diagram_train(kLong, kHoliday, kOut, "T1"));
        QVERIFY(!order_of(grid.project, kHoliday).contains("T1"));
        // No preceding-train list and no look-up entry names it; T2's own entry stays.
        QCOMPARE(link_ids(array_or_null(grid.master("T2"), keys::_preceding_trains)), QStringList());
        // T2's stored follower list still names T1 after T1 is gone, while the derived preceding
        // lists and the look-up no longer do. Code that reads subsequent_trains must therefore
        // expect an id without a train.
        QCOMPARE(link_ids(array_or_null(grid.d_train("T2"), keys::subsequent_trains)), QStringList{"T1"});
        QVERIFY(!fixture::lookup_entries(grid.project).join(' ').contains("/T1"));
        // One event covers both diagrams, unlike the pair of kinds seen when other diagrams are
        // kept.
        QCOMPARE(kinds(grid.history.undo_steps().back()), QStringList{"RemoveTrain"});

        QVERIFY(grid.history.undo(grid.project));
        QCOMPARE(snapshot(grid.project), before);
        QCOMPARE(grid.model.train_ids->to_string_list().mid(0, 2), (QStringList{"T1", "T2"}));
        QVERIFY(grid.history.redo(grid.project));
        QCOMPARE(snapshot(grid.project), after);
    }

    void delete_linked_trains_together_and_back() {
        // T1 and T2 follow each other; both go from every diagram in one step.
        Grid grid(fixture::build_file_form_two_diagrams());
        grid.show();
        const QString before = snapshot(grid.project);
        const QStringList blanks = order_of(grid.project).mid(2);
        script.answers = {QMessageBox::Yes, QMessageBox::Yes};
        delete_trains(&grid.view, &grid.model, {0, 1}, message());
        QCOMPARE(kinds(grid.history.undo_steps().back()), (QStringList{"RemoveTrain", "RemoveTrain"}));
        QVERIFY(!grid.master("T1") && !grid.master("T2") && !grid.d_train("T1") && !grid.d_train("T2"));
        QVERIFY(!grid.project.diagram_train(kLong, kHoliday, kOut, "T1"));
        QCOMPARE(order_of(grid.project), blanks);
        // The holiday order had no placeholder columns, so it ends up empty rather than holding
        // blanks as the weekday one does.
        QCOMPARE(order_of(grid.project, kHoliday), QStringList());
        QCOMPARE(fixture::lookup_entries(grid.project), QStringList());
        const QString after = snapshot(grid.project);

        QVERIFY(grid.history.undo(grid.project));
        QCOMPARE(snapshot(grid.project), before);
        // Each train is in the other's preceding list, so bringing back one of them is not enough;
        // both reverse links must be whole once the last event is undone.
        QCOMPARE(link_ids(array_or_null(grid.master("T1"), keys::_preceding_trains)), QStringList{"T2"});
        QCOMPARE(link_ids(array_or_null(grid.master("T2"), keys::_preceding_trains)), QStringList{"T1"});
        QVERIFY(grid.history.redo(grid.project));
        QCOMPARE(snapshot(grid.project), after);
    }

    // ---- splitting ---------------------------------------------------------------

    void split_warnings_change_nothing_data() {
        // Columns are the layout position to split at and the warning expected there. With the
        // stops of set_split_stops(), position 2 is passed without a time, while 1 and 12 are the
        // first and last stops with times, where one half would have nothing to run.
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("warning");
        QTest::newRow("no time") << 2 << "発着時刻が未入力の駅で列車を分割することはできません";
        QTest::newRow("first timed stop") << 1 << "列車は途中の停車駅でのみ分割可能です";
        QTest::newRow("last timed stop") << 12 << "列車は途中の停車駅でのみ分割可能です";
    }
    void split_warnings_change_nothing() {
        QFETCH(int, position);
        QFETCH(QString, warning);
        Grid grid(fixture::build_file_form_two_diagrams());
        // The stop without a position is left out, which makes position 12 the last timed stop in
        // the list as well.
        set_split_stops(grid, false);
        grid.show();
        const QString before = snapshot(grid.project);
        split_train_at_cell(&grid.view, &grid.model, grid.model.index(grid.row_of(position), 0), message());
        QCOMPARE(script.messages.size(), 1);
        QCOMPARE(script.messages[0].icon, QMessageBox::Warning);
        QCOMPARE(script.messages[0].title, QStringLiteral("エラー"));
        QCOMPARE(script.messages[0].text, warning);
        QCOMPARE(snapshot(grid.project), before);
        QVERIFY(!grid.history.can_undo());
    }

    void split_in_two_diagrams() {
        Grid grid(fixture::build_file_form_two_diagrams());
        set_split_stops(grid);
        grid.show();
        const QString before = snapshot(grid.project);
        // The refusal comes first: with No the project must be unchanged, so `before` also serves
        // as the starting state of the real split below.
        script.answers = {QMessageBox::No};
        const QModelIndex cell = grid.model.index(grid.row_of(10), 0);  // departure row of 本町
        split_train_at_cell(&grid.view, &grid.model, cell, message());
        QCOMPARE(script.messages[0].title, QStringLiteral("確認"));
        QCOMPARE(script.messages[0].text, QStringLiteral("本町でこの列車を分割しますか？"));
        QCOMPARE(snapshot(grid.project), before);

        script.answers = {QMessageBox::Yes};
        split_train_at_cell(&grid.view, &grid.model, grid.model.index(grid.row_of(10), 0), message());
        const QString after = snapshot(grid.project);
        const QStringList order = order_of(grid.project);
        QCOMPARE(order[0], QStringLiteral("T1"));
        const QString second = order[1];
        QCOMPARE(order_of(grid.project, kHoliday), (QStringList{"T1", second}));
        // There is one pair of ChangeSubsequent and AddTrain for each of the two diagrams. The
        // rest trims T1's master: ChangeStop takes the departure from position 10, and two
        // RemoveStop events drop positions 11 and 12.
        QCOMPARE(
            kinds(grid.history.undo_steps().back()),
            (QStringList{"ChangeSubsequent", "AddTrain", "ChangeSubsequent", "AddTrain", "ChangeStop", "RemoveStop",
                              "RemoveStop"}));

        // Times: the first half ends with the arrival at the split, the second starts there.
        ObjectRef first = grid.master("T1");
        ObjectRef next = grid.master(second);
        QCOMPARE(text(next, keys::train_number), QStringLiteral("101"));
        // Each stop becomes "position arrival departure", where a missing time leaves nothing
        // between the spaces, so "10 08:40:00 " is an arrival only. The stop on segment D shows as
        // -1: the position 0 it was given is not kept, as the layout has no place for it.
        QStringList first_stops, next_stops;
        for (const Value& s : items(first, keys::stops))
            first_stops << QStringLiteral("%1 %2 %3")
                               .arg(integer(s.as_object(), keys::stop_idx, -1))
                               .arg(text(s.as_object(), keys::arrival_time), text(s.as_object(), keys::departure_time));
        for (const Value& s : items(next, keys::stops))
            next_stops << QStringLiteral("%1 %2 %3")
                              .arg(integer(s.as_object(), keys::stop_idx, -1))
                              .arg(text(s.as_object(), keys::arrival_time), text(s.as_object(), keys::departure_time));
        // A passing stop stays with the half that runs there.
        QCOMPARE(first_stops, (QStringList{"1  08:00:00", "2  ", "3 08:10:00 08:11:00", "10 08:40:00 ",
                                           "-1 07:00:00 07:01:00"}));
        // The stop at the split appears in both halves: its arrival 08:40:00 stays with T1 and its
        // departure 08:41:00 starts the new train.
        QCOMPARE(next_stops, (QStringList{"10  08:41:00", "11  ", "12 08:50:00 "}));

        // Links: the second half follows the first in both diagrams, takes over its
        // former subsequent train and its operations.
        QCOMPARE(link_ids(array_or_null(grid.d_train("T1"), keys::subsequent_trains)), QStringList{second});
        QCOMPARE(
            link_ids(array_or_null(grid.project.diagram_train(kLong, kHoliday, kOut, "T1"), keys::subsequent_trains)),
            QStringList{second});
        // The chain before the split was T1 to T2; it is now T1, the new train, T2. The checks
        // that follow confirm the same chain from the other side through the preceding lists.
        QCOMPARE(link_ids(array_or_null(grid.d_train(second), keys::subsequent_trains)), QStringList{"T2"});
        QCOMPARE(link_ids(array_or_null(next, keys::_preceding_trains)), QStringList{"T1"});
        QCOMPARE(link_ids(array_or_null(first, keys::_preceding_trains)), QStringList{"T2"});
        QCOMPARE(link_ids(array_or_null(grid.master("T2"), keys::_preceding_trains)), QStringList{second});
        // The operation differs by diagram, OP3 on holiday and OP1 on weekday, so the new train
        // has to take the operations of the T1 record in the same diagram.
        QVERIFY(fixture::lookup_entries(grid.project).contains("holiday/OP3/long/outbound/" + second));
        QVERIFY(fixture::lookup_entries(grid.project).contains("weekday/OP1/long/outbound/" + second));

        QVERIFY(grid.history.undo(grid.project));
        QCOMPARE(snapshot(grid.project), before);
        QVERIFY(grid.history.redo(grid.project));
        QCOMPARE(snapshot(grid.project), after);
    }

    // ---- duplicating: numbers and times -------------------------------------------

    void numbering_data() {
        // The first run of decimal digits is raised by the increment and padded with zeros to its
        // old width: "0098" plus 3 gives "0101", and "999" plus 1 grows to "1000". Without a digit
        // run, or with an increment of 0, the number gets the copy suffix instead.
        QTest::addColumn<QString>("number");
        QTest::addColumn<qint64>("increment");
        QTest::addColumn<QString>("result");
        QTest::newRow("empty") << "" << qint64(3) << "のコピー";
        QTest::newRow("no increment") << "1234M" << qint64(0) << "1234Mのコピー";
        QTest::newRow("1234M") << "1234M" << qint64(2) << "1236M";
        QTest::newRow("carry keeps width") << "0998" << qint64(5) << "1003";
        QTest::newRow("leading zeros") << "0098" << qint64(3) << "0101";
        QTest::newRow("grows") << "999" << qint64(1) << "1000";
        QTest::newRow("first run only") << "A12B34" << qint64(3) << "A15B34";
        QTest::newRow("no digits") << "回送" << qint64(1) << "回送のコピー";
        // Decimal digits of other scripts count as digits, but the result is written in ASCII
        // digits.
        QTest::newRow("full-width") << "１２３" << qint64(1) << "124";
        // A circled number has a numeric value but is not a decimal digit, so this text has no run
        // to raise.
        QTest::newRow("circled is no digit") << "快速①" << qint64(1) << "快速①のコピー";
        QTest::newRow("superscript and subscript") << "²₁" << qint64(1) << "²₁のコピー";
        // Thirty digits do not fit in 64 bits, so a conversion to a built-in integer would break
        // this row.
        QTest::newRow("30 digits") << "X999999999999999999999999999999Y" << qint64(1)
                                   << "X1000000000000000000000000000000Y";
        QTest::newRow("mathematical digits") << QString::fromUcs4(U"快𝟗𝟗号") << qint64(2) << "快101号";
        // Each of these digits takes two UTF-16 units. The run is three code points wide, so the
        // result is padded to three characters and not to six.
        QTest::newRow("non-BMP run padded in code points") << QString::fromUcs4(U"𝟎𝟎𝟏") << qint64(1) << "002";
        QTest::newRow("arabic-indic") << QString::fromUcs4(U"٤٢") << qint64(1) << "43";
    }
    void numbering() {
        QFETCH(QString, number);
        QFETCH(qint64, increment);
        QFETCH(QString, result);
        QCOMPARE(_format_shifted_train_number(number, increment), result);
    }

    void time_shift_data() {
        QTest::addColumn<QString>("time");  // "null" for a null value
        // In minutes. Results are held at zero from below (00:10 minus 30 gives 00:00:00) but are
        // not wrapped at midnight, so 23:50 plus 30 gives 24:20:00. An empty time becomes null,
        // and text that is not two or three whole numbers comes back as it was.
        QTest::addColumn<int>("offset");
        QTest::addColumn<QString>("result");
        QTest::newRow("below zero") << "00:10:00" << -30 << "00:00:00";
        QTest::newRow("past midnight") << "23:50:00" << 30 << "24:20:00";
        QTest::newRow("no seconds") << "07:05" << 10 << "07:15:00";
        QTest::newRow("hundred hours") << "99:50:00" << 20 << "100:10:00";
        QTest::newRow("null") << "null" << 10 << "null";
        QTest::newRow("empty") << "" << 10 << "null";
        QTest::newRow("one part") << "0705" << 10 << "0705";
        QTest::newRow("not whole") << "07:0.5:00" << 10 << "07:0.5:00";
        // 4294967296 is 2 to the power 32, which would turn into hour 0 if it were cut to 32 bits.
        QTest::newRow("beyond 32 bits") << "4294967296:00" << 10 << "4294967296:00";
        QTest::newRow("four parts") << "1:2:3:4" << 10 << "1:2:3:4";
    }
    void time_shift() {
        QFETCH(QString, time);
        QFETCH(int, offset);
        QFETCH(QString, result);
        // The data column holds a QString and has no way to carry a null value, so the word "null"
        // stands for one on the way in and on the way out.
        const Value in = time == QLatin1String("null") ? Value() : Value(time);
        const Value out = _shift_time_str(in, offset);
        QCOMPARE(out.is_null() ? QStringLiteral("null") : out.as_string(), result);
    }

    void named_number_shift() {
        QCOMPARE(_shift_named_number(Value(5), 3), Value(8));
        // An increment of 0 gives null and not the old number, so a plain duplicate loses its
        // named number. Text and fractions give null too.
        QVERIFY(_shift_named_number(Value(5), 0).is_null());
        QVERIFY(_shift_named_number(Value(), 3).is_null());
        QVERIFY(_shift_named_number(Value(2.5), 3).is_null());
        QVERIFY(_shift_named_number(Value("5"), 3).is_null());
        // The limit is that of the stored type. A signed value at INT64_MAX cannot be raised even
        // though the sum would fit an unsigned one, while the unsigned value in the last check may
        // go up to UINT64_MAX.
        QVERIFY(_shift_named_number(Value(static_cast<long long>(INT64_MAX)), 1).is_null());
        QVERIFY(_shift_named_number(Value(static_cast<unsigned long long>(UINT64_MAX)), 1).is_null());
        QCOMPARE(_shift_named_number(Value(static_cast<unsigned long long>(UINT64_MAX - 1)), 1),
                 Value(static_cast<unsigned long long>(UINT64_MAX)));
    }

    void earliest_time_skips_unreadable_stops() {
        // The expected 23400 seconds are 06:30, the arrival at the second stop. The first stop's
        // "x:00" cannot be read, and the 05:00:00 arrival at the third stop, which also has a
        // departure at 07:00:00, is not taken although it is lower.
        ObjectRef master = make_object(
            {{"stops", make_array({fixture::stop("A", 0, Value(), "x:00"), fixture::stop("A", 1, "06:30", Value()),
                                   fixture::stop("A", 2, "05:00:00", "07:00:00")})}});
        QCOMPARE(_earliest_time_seconds(master), std::optional<std::int64_t>(6 * 3600 + 1800));
        QCOMPARE(_earliest_time_seconds(make_object()), std::optional<std::int64_t>());
    }

    // ---- duplicating: positions, passes and chains -------------------------------

    void plain_duplicate() {
        Grid grid;
        // The table is rebuilt before show(), so the model reads the trains of the test and puts
        // its blank columns after them.
        clear_long_table(grid.project);
        for (int i = 0; i < 5; ++i)
            add_train(grid.project, kLong, QStringLiteral("t%1").arg(i), QStringLiteral("10%1").arg(i), "06:00:00");
        grid.show();
        const QString before = snapshot(grid.project);
        QSignalSpy changed(&grid.model, &QAbstractItemModel::dataChanged);
        // The columns are passed out of order on purpose. An empty optional means that the command
        // did not refuse.
        QCOMPARE(duplicate_trains(&grid.model, {3, 1}), std::optional<QString>());

        const QStringList order = real_trains(grid);
        QCOMPARE(order.size(), 7);
        // The clones go behind the rightmost selected column, 3, and stand in column order
        // whatever the order of the selection: the copy of t1 at 4 and that of t3 at 5.
        QCOMPARE(order.mid(0, 4), (QStringList{"t0", "t1", "t2", "t3"}));
        QCOMPARE(order[6], QStringLiteral("t4"));
        for (const auto& [column, source] : {std::pair{4, 1}, std::pair{5, 3}}) {
            ObjectRef master = grid.master(order[column]);
            ObjectRef record = grid.d_train(order[column]);
            QCOMPARE(text(master, keys::train_number), QStringLiteral("10%1のコピー").arg(source));
            // The source has 7 here; without an increment the copy gets none.
            QVERIFY(master->get(keys::named_train_number).is_null());
            QCOMPARE(departure(master, 0), QStringLiteral("06:00:00"));
            // Car count and destination are copied, but the source's link to OP1 is not, so a copy
            // starts without operations.
            QCOMPARE(array_or_null(record, keys::operations)->size(), std::size_t(0));
            QCOMPARE(array_or_null(record, keys::subsequent_trains)->size(), std::size_t(0));
            QCOMPARE(integer(record, keys::car_count), std::int64_t(4));
            QCOMPARE(text(record, keys::destination), QStringLiteral("港"));
        }
        QCOMPARE(kinds(grid.history.undo_steps().back()), (QStringList{"AddTrain", "AddTrain"}));
        QCOMPARE(changed.size(), 1);
        QVERIFY(grid.history.undo(grid.project));
        QCOMPARE(snapshot(grid.project), before);
    }

    void repeated_passes_stand_side_by_side() {
        Grid grid;
        clear_long_table(grid.project);
        for (int i = 0; i < 6; ++i)
            add_train(grid.project, kLong, QStringLiteral("t%1").arg(i), QStringLiteral("10%1").arg(i), "06:00:00");
        grid.show();
        // Offset 30 minutes up to 07:00: the second pass starts exactly at the limit.
        duplicate_trains(&grid.model, {1, 3}, 30, false, 0, 0, 7 * 3600);
        // The arguments after the columns are the offset in minutes, whether followers are cloned,
        // the two number increments and the limit in seconds. Passes start at 06:30 and 07:00, so
        // 07:00 is still allowed, and two sources in two passes turn 6 trains into 10.
        const QStringList order = real_trains(grid);
        QCOMPARE(order.size(), 10);
        QCOMPARE(order.mid(0, 4), (QStringList{"t0", "t1", "t2", "t3"}));
        QCOMPARE(order.mid(8), (QStringList{"t4", "t5"}));
        QCOMPARE(text(grid.master(order[4]), keys::train_number), QStringLiteral("101のコピー"));
        QCOMPARE(text(grid.master(order[5]), keys::train_number), QStringLiteral("103のコピー"));
        QCOMPARE(departure(grid.master(order[4]), 0), QStringLiteral("06:30:00"));
        QCOMPARE(departure(grid.master(order[6]), 0), QStringLiteral("07:00:00"));
        // Without an increment the second pass carries the same number as the first, since both
        // are numbered from the source and not from the previous copy.
        QCOMPARE(text(grid.master(order[6]), keys::train_number), QStringLiteral("101のコピー"));
        QCOMPARE(grid.history.undo_steps().size(), std::size_t(1));
    }

    void repetition_stops_at_the_first_train_past_the_limit() {
        Grid grid;
        clear_long_table(grid.project);
        add_train(grid.project, kLong, "A", "101", "06:00:00");
        add_train(grid.project, kLong, "B", "201", "06:20:00");
        add_train(grid.project, kLong, "N", "301", "");  // no time: cloned, not tested
        grid.show();
        duplicate_trains(&grid.model, {0, 1, 2}, 30, false, 2, 1, 8 * 3600);
        const QStringList order = real_trains(grid);
        // Three full passes are made. In a fourth, A would start at 08:00, which is within the
        // limit, but B at 08:20 would not, so the whole pass is left out, including A and the
        // untimed N.
        QCOMPARE(order.size(), 3 + 9);
        QStringList numbers, starts;
        QList<std::int64_t> named;
        for (const QString& id : order.mid(3)) {
            numbers << text(grid.master(id), keys::train_number);
            starts << departure(grid.master(id), 0);
            named << integer(grid.master(id), keys::named_train_number, -1);
        }
        // The increment is multiplied by the pass: 101 becomes 103, 105 and 107. The named number
        // follows the same way with its own increment of 1, from 7 to 8, 9 and 10.
        QCOMPARE(numbers, (QStringList{"103", "203", "303", "105", "205", "305", "107", "207", "307"}));
        QCOMPARE(starts,
                 (QStringList{"06:30:00", "06:50:00", "-", "07:00:00", "07:20:00", "-", "07:30:00", "07:50:00", "-"}));
        QCOMPARE(named, (QList<std::int64_t>{8, 8, 8, 9, 9, 9, 10, 10, 10}));
    }

    void a_limit_below_the_first_pass_makes_nothing_yet_reports() {
        Grid grid;
        clear_long_table(grid.project);
        add_train(grid.project, kLong, "A", "101", "06:00:00");
        grid.show();
        QSignalSpy changed(&grid.model, &QAbstractItemModel::dataChanged);
        // The first pass would start at 06:30 and the limit is 06:29. This is not a refusal: no
        // text is returned and the view is told to refresh, but no empty step enters the history.
        QCOMPARE(duplicate_trains(&grid.model, {0}, 30, false, 0, 0, 6 * 3600 + 29 * 60), std::optional<QString>());
        QCOMPARE(real_trains(grid), QStringList{"A"});
        QVERIFY(!grid.history.can_undo());
        QCOMPARE(changed.size(), 1);
    }

    void chains_data() {
        // Trains named with an apostrophe are clones. A follower's clone normally stands behind
        // the clones of the selected trains, as C' does, away from C itself. In the row with a
        // follower on another route, C' is expected beside C instead. The cycle row shows that a
        // chain leading back to its start ends after one round.
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QList<int>>("columns");
        QTest::addColumn<QStringList>("expected");  // the shown table after one pass, clones primed
        QTest::newRow("follower in the table")
            << "AC" << QList<int>{1} << QStringList{"t0", "A", "A'", "C'", "t2", "t3", "C"};
        QTest::newRow("second root between")
            << "ABC" << QList<int>{1, 3} << QStringList{"t0", "A", "t2", "B", "A'", "B'", "C'", "C"};
        QTest::newRow("follower in another route first")
            << "XC" << QList<int>{3} << QStringList{"C", "C'", "t1", "t2", "A", "A'"};
        QTest::newRow("cycle") << "cycle" << QList<int>{1} << QStringList{"t0", "A", "A'", "B'", "B"};
    }
    void chains() {
        QFETCH(QString, scenario);
        QFETCH(QList<int>, columns);
        QFETCH(QStringList, expected);
        Grid grid;
        clear_long_table(grid.project);
        TovraxProject& p = grid.project;
        const QString kShort = QStringLiteral("short");
        // Only this scenario uses a number increment, so its clones carry no copy suffix and are
        // named by position further down.
        if (scenario == "AC") {
            for (const char* id : {"t0", "A", "t2", "t3", "C"})
                add_train(p, kLong, id,
                          id == QLatin1String("A")   ? "101"
                          : id == QLatin1String("C") ? "102"
                                                     : "9",
                          "06:00:00");
            set_followers(p, "A", {{kLong, "C"}});
        } else if (scenario == "ABC") {
            for (const char* id : {"t0", "A", "t2", "B", "C"})
                add_train(p, kLong, id, id, "06:00:00");
            set_followers(p, "A", {{kLong, "C"}});
        } else if (scenario == "XC") {
            for (const char* id : {"C", "t1", "t2", "A"})
                add_train(p, kLong, id, id, "06:00:00");
            add_train(p, kShort, "X0", "X0", "06:00:00", "S");
            add_train(p, kShort, "X", "X", "06:00:00", "S");
            add_train(p, kShort, "X2", "X2", "06:00:00", "S");
            set_followers(p, "A", {{kShort, "X"}, {kLong, "C"}});
        } else {
            for (const char* id : {"t0", "A", "B"})
                add_train(p, kLong, id, id, "06:00:00");
            // Each call rebuilds the reverse links from all the tables, so after the second one
            // both directions of the cycle are in place.
            set_followers(p, "A", {{kLong, "B"}});
            set_followers(p, "B", {{kLong, "A"}});
        }
        grid.show();
        const QString before = snapshot(p);
        duplicate_trains(&grid.model, columns, 0, true, scenario == "AC" ? 2 : 0);

        // Name each clone after its source.
        QHash<QString, QString> names;
        for (const QString& route : {kLong, kShort})
            for (const auto& [id, master] : members(p.route(route), "outbound_trains")) {
                // In the scenarios without an increment a train's number is its own id, so "Aのコピー"
                // with its last four characters, the suffix, removed leads back to source A and
                // gives the name "A'".
                const QString number = text(master.as_object(), keys::train_number);
                if (number.endsWith(QStringLiteral("のコピー")))
                    names.insert(id, number.chopped(4) + QLatin1Char('\''));
            }
        // An id without an entry stands for itself, so originals keep their names in the result.
        auto named = [&](const QStringList& ids) {
            QStringList out;
            for (const QString& id : ids)
                out << names.value(id, id);
            return out;
        };
        if (scenario == "AC") {
            // Numbered with the increment: 101 -> 103 and its follower 102 -> 104.
            const QStringList order = real_trains(grid);
            QCOMPARE(text(grid.master(order[2]), keys::train_number), QStringLiteral("103"));
            QCOMPARE(text(grid.master(order[3]), keys::train_number), QStringLiteral("104"));
            names.insert(order[2], "A'");
            names.insert(order[3], "C'");
        }
        QCOMPARE(named(real_trains(grid)), expected);

        const QStringList order = real_trains(grid);
        // The place of A' in the expected list can be used as an index into the real one because
        // the comparison just above has shown that both have the same order.
        const QString a_clone = order[expected.indexOf(QStringLiteral("A'"))];
        const QStringList links = named(link_ids(array_or_null(grid.d_train(a_clone), keys::subsequent_trains)));
        if (scenario == "XC") {
            QCOMPARE(links, (QStringList{"X'", "C'"}));
            // X' goes directly behind X in its own table, so a chain that crosses routes also
            // changes a table that is not shown.
            QStringList short_order;
            for (const QString& id : order_of(p, kWeekday, kShort))
                if (boolean(p.diagram_train(kShort, kWeekday, kOut, id), keys::to_be_saved, true))
                    short_order << names.value(id, id);
            QCOMPARE(short_order, (QStringList{"X0", "X", "X'", "X2"}));
        } else if (scenario == "cycle") {
            QCOMPARE(links, QStringList{"B'"});
            const QString b_clone = order[expected.indexOf(QStringLiteral("B'"))];
            // B is followed by A in the source, but the clone of B gets no follower: the link that
            // would close the cycle is left out.
            QCOMPARE(link_ids(array_or_null(grid.d_train(b_clone), keys::subsequent_trains)), QStringList());
        } else {
            QCOMPARE(links, QStringList{"C'"});
        }
        // The follower's clone lists the head's clone as its preceding train.
        const QString c_clone =
            order[std::max(expected.indexOf(QStringLiteral("C'")), expected.indexOf(QStringLiteral("B'")))];
        // The larger index used above selects C' where there is one, as indexOf gives -1 for a
        // missing name. In the scenario with a second root C' at 6 wins over B' at 5; in the cycle
        // only B' exists.
        QCOMPARE(link_ids(array_or_null(grid.master(c_clone), keys::_preceding_trains)), QStringList{a_clone});

        // The clones of all chain members, those on the other route included, form one step.
        QCOMPARE(grid.history.undo_steps().size(), std::size_t(1));
        const QString after = snapshot(p);
        QVERIFY(grid.history.undo(grid.project));
        QCOMPARE(snapshot(p), before);
        QVERIFY(grid.history.redo(grid.project));
        QCOMPARE(snapshot(p), after);
    }

    void refusals_change_nothing_data() {
        // The second row starts at 00:00 and repeats each minute up to 99:59, which is 5999 passes
        // of one train. The expected text names that total, so the count has to be worked out
        // before anything is built.
        QTest::addColumn<QString>("start");
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("no time") << "" << 10 << 10 * 3600
                                 << "選択された列車に時刻が入力されていないため、反復して複製することはできません";
        QTest::newRow("too many") << "00:00:00" << 1 << (99 * 3600 + 59 * 60)
                                  << "作成される列車が多すぎるため（5999本）、反復して複製することはできません。"
                                     "一度に作成できるのは5000本までです";
    }
    void refusals_change_nothing() {
        QFETCH(QString, start);
        QFETCH(int, offset);
        QFETCH(int, limit);
        QFETCH(QString, refusal);
        Grid grid;
        clear_long_table(grid.project);
        add_train(grid.project, kLong, "A", "101", start);
        grid.show();
        const QString before = snapshot(grid.project);
        QSignalSpy changed(&grid.model, &QAbstractItemModel::dataChanged);
        // The command returns the refusal as text and opens no prompt; showing it is left to the
        // caller.
        QCOMPARE(duplicate_trains(&grid.model, {0}, offset, false, 1, 0, limit), std::optional<QString>(refusal));
        QCOMPARE(snapshot(grid.project), before);
        QVERIFY(!grid.history.can_undo());
        // A refusal sends no refresh signal, unlike a limit that merely leaves no room for a pass.
        QCOMPARE(changed.size(), 0);
    }

    void the_bound_counts_the_chains() {
        Grid grid;
        clear_long_table(grid.project);
        add_train(grid.project, kLong, "A", "101", "00:00:00");
        add_train(grid.project, kLong, "C", "102", "00:00:00");
        set_followers(grid.project, "A", {{kLong, "C"}});
        grid.show();
        // 2,500 passes of one train are allowed; with its follower they make 5,000; one more pass is refused.
        QCOMPARE(duplicate_trains(&grid.model, {0}, 1, true, 0, 0, 2501 * 60),
                 std::optional<QString>(
                     QStringLiteral("作成される列車が多すぎるため（5002本）、反復して複製することはできません。"
                                    "一度に作成できるのは5000本までです")));
        QCOMPARE(duplicate_trains(&grid.model, {0}, 1, true, 0, 0, 2500 * 60), std::optional<QString>());
        // The two sources plus 2,500 passes of two trains, which is exactly the allowed 5,000
        // clones.
        QCOMPARE(real_trains(grid).size(), 5002);
    }

    // ---- the conditions dialog -----------------------------------------------------

    void dialog_minute_wrap() {
        DuplicateTrainWithConditionsDialog dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("条件を指定して列車を複製"));
        QCOMPARE(dialog.size(), QSize(540, 480));
        QVERIFY(!dialog.repeat_hour_spin->isEnabled());
        dialog.repeat_check->setChecked(true);
        QVERIFY(dialog.repeat_hour_spin->isEnabled() && dialog.repeat_minute_spin->isEnabled());
        // The default limit is 24:00, so the hour field accepts values beyond a day; the last
        // steps of this test go up to 99.
        QCOMPARE(dialog.get_repeat_until_time_seconds(), 24 * 3600);

        dialog.repeat_hour_spin->setValue(0);
        // Stepping down from minute 0 wraps to 59 and borrows from the hour, but at hour 0 there
        // is nothing to borrow and the hour stays.
        dialog.repeat_minute_spin->stepDown();
        QCOMPARE(dialog.repeat_minute_spin->value(), 59);
        QCOMPARE(dialog.repeat_hour_spin->value(), 0);
        dialog.repeat_hour_spin->setValue(5);
        dialog.repeat_minute_spin->setValue(0);
        dialog.repeat_minute_spin->stepDown();
        // At 05:00 the same step does borrow and gives 04:59; stepping up again carries back to
        // 05:00.
        QCOMPARE(dialog.get_repeat_until_time_seconds(), 4 * 3600 + 59 * 60);
        dialog.repeat_minute_spin->stepUp();
        QCOMPARE(dialog.get_repeat_until_time_seconds(), 5 * 3600);
        dialog.repeat_hour_spin->setValue(99);
        dialog.repeat_minute_spin->setValue(59);
        // At the upper end the minute wraps without a carry, so 99:59 becomes 99:00.
        dialog.repeat_minute_spin->stepUp();
        QCOMPARE(dialog.repeat_minute_spin->value(), 0);
        QCOMPARE(dialog.repeat_hour_spin->value(), 99);
    }

    void dialog_ok_refuses_repetition_without_offset() {
        DuplicateTrainWithConditionsDialog dialog(nullptr, message());
        dialog.show();
        auto* ok = dialog.findChild<QPushButton*>();
        // Buttons are searched by caption because the dialog has more than one; the first one
        // found merely gives the pointer a starting value.
        for (QPushButton* b : dialog.findChildren<QPushButton*>())
            if (b->text() == QLatin1String("OK"))
                ok = b;
        QCOMPARE(ok->property("class").toString(), QStringLiteral("ok_button"));
        dialog.repeat_check->setChecked(true);
        // Repetition is on while the offset still has its initial value, which is not above zero,
        // so the click must raise the error and leave the dialog open with result 0.
        QTest::mouseClick(ok, Qt::LeftButton);
        QCOMPARE(script.messages.size(), 1);
        QCOMPARE(script.messages[0].icon, QMessageBox::Critical);
        QCOMPARE(script.messages[0].title, QStringLiteral("エラー"));
        QCOMPARE(script.messages[0].text,
                 QStringLiteral("時刻の増加量が0以下に設定されているときに列車を反復して複製することはできません"));
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.result(), 0);

        // A custom offset above 0 passes.
        dialog.custom_radio->setChecked(true);
        QVERIFY(dialog.custom_spin->isEnabled());
        // The value must be above zero, not just different from it: -5 brings a second error.
        dialog.custom_spin->setValue(-5);
        QTest::mouseClick(ok, Qt::LeftButton);
        QCOMPARE(script.messages.size(), 2);
        dialog.custom_spin->setValue(45);
        QCOMPARE(dialog.get_offset_minutes(), 45);
        QTest::mouseClick(ok, Qt::LeftButton);
        // Still two messages, so the offset of 45 was accepted without another prompt.
        QCOMPARE(script.messages.size(), 2);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    // ---- the cell menu -----------------------------------------------------------

    void every_menu_entry_through_the_context_menu() {
        Grid grid(fixture::build_file_form_two_diagrams());
        set_split_stops(grid);
        AppPrompts prompts = script.prompts();
        install_column_commands(grid.view.commands, prompts);
        grid.show();
        grid.view.show();
        // The menu is opened at a cell's position on screen, so the window has to be really shown
        // before the first entry is run.
        QVERIFY(QTest::qWaitForWindowExposed(&grid.view));
        TimetableModel& m = grid.model;
        auto steps = [&] { return grid.history.undo_steps().size(); };

        // Column 1 is T2, so the new train goes between T1 and T2. That moves T2 to column 2,
        // which is the column the next call uses.
        run_menu(grid.view, m.index(0, 1), QStringLiteral("左に列車を追加"));
        QCOMPARE(real_trains(grid).size(), 3);
        QCOMPARE(real_trains(grid)[0], QStringLiteral("T1"));
        QCOMPARE(real_trains(grid)[2], QStringLiteral("T2"));
        run_menu(grid.view, m.index(0, 2), QStringLiteral("右に列車を追加"));
        QCOMPARE(real_trains(grid).size(), 4);
        QCOMPARE(real_trains(grid)[2], QStringLiteral("T2"));
        QCOMPARE(steps(), std::size_t(2));

        run_menu(grid.view, m.index(0, 0), QStringLiteral("この列車を複製"));
        QCOMPARE(text(grid.master(real_trains(grid)[1]), keys::train_number), QStringLiteral("101のコピー"));

        // The conditions dialog: 10 minutes later, train numbers up by 2.
        when_open<DuplicateTrainWithConditionsDialog>([](DuplicateTrainWithConditionsDialog* dialog) {
            // The radio button is found by its label, so this breaks if the preset for ten minutes
            // is renamed or dropped.
            for (QAbstractButton* b : dialog->offset_group->buttons())
                if (b->text() == QStringLiteral("10分"))
                    b->setChecked(true);
            dialog->train_num_spin->setValue(2);
            dialog->accept();
        });
        run_menu(grid.view, m.index(0, 0), QStringLiteral("条件を指定して列車を複製"));
        // The new copy goes directly behind T1 and pushes the earlier copy one column on. Its
        // departure at position 3 is 08:11:00 plus ten minutes, and 101 raised by 2 gives 103.
        const QString shifted = real_trains(grid)[1];
        QCOMPARE(text(grid.master(shifted), keys::train_number), QStringLiteral("103"));
        QCOMPARE(departure(grid.master(shifted), 3), QStringLiteral("08:21:00"));
        QCOMPARE(steps(), std::size_t(4));

        // One answer is enough: this copy exists only in the shown diagram, so no question about
        // other diagrams follows and the deletion question is the last message.
        script.answers = {QMessageBox::Yes};
        run_menu(grid.view, m.index(0, 1), QStringLiteral("この列車を削除"));
        QVERIFY(!grid.master(shifted));
        QCOMPARE(script.messages.back().text, QStringLiteral("列車 103 を削除しますか？"));

        script.answers = {QMessageBox::Yes};
        run_menu(grid.view, m.index(grid.row_of(10), 0), QStringLiteral("この駅で列車を分割"));
        QCOMPARE(script.messages.back().title, QStringLiteral("確認"));
        QCOMPARE(link_ids(array_or_null(grid.d_train("T1"), keys::subsequent_trains)),
                 QStringList{real_trains(grid)[1]});
        // Two additions, two duplications, one deletion and one split, each of them a single step.
        QCOMPARE(steps(), std::size_t(6));
    }

    void repetition_refusal_through_the_menu_command() {
        Grid grid;
        clear_long_table(grid.project);
        add_train(grid.project, kLong, "A", "101", "");
        AppPrompts prompts = script.prompts();
        install_column_commands(grid.view.commands, prompts);
        grid.show();
        const QString before = snapshot(grid.project);
        // An offset of 15 passes the dialog's own check, so the error that follows comes from the
        // duplication, which finds no time in the selected train.
        when_open<DuplicateTrainWithConditionsDialog>([](DuplicateTrainWithConditionsDialog* dialog) {
            dialog->custom_radio->setChecked(true);
            dialog->custom_spin->setValue(15);
            dialog->repeat_check->setChecked(true);
            dialog->accept();
        });
        // Calls the installed command directly instead of going through a context menu. It returns
        // after the dialog has closed, which is why the dialog's answer is set up before it.
        grid.view.commands.duplicate_trains_with_conditions(&grid.view, &grid.model, {0});
        QCOMPARE(script.messages.size(), 1);
        QCOMPARE(script.messages[0].icon, QMessageBox::Critical);
        QCOMPARE(script.messages[0].title, QStringLiteral("エラー"));
        QCOMPARE(script.messages[0].text,
                 QStringLiteral("選択された列車に時刻が入力されていないため、反復して複製することはできません"));
        QCOMPARE(snapshot(grid.project), before);
        QVERIFY(!grid.history.can_undo());
    }

    void the_main_window_wires_the_commands() {
        QTemporaryDir settings;
        // Set before the window is built, so that it reads and writes its settings in the
        // temporary directory and not in the user's own. The directory is declared first and is
        // therefore removed after the window is gone.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
        MainWindow window(TovraxProject(fixture::build_file_form()), QString(), script.prompts());
        window.resize(1200, 800);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        TimetableView* view = window.timetable_view;
        TimetableModel* model = window.timetable_model();
        QCOMPARE(model->route_id, kLong);
        QVERIFY(!window.is_modified);
        run_menu(*view, model->index(0, 0), QStringLiteral("右に列車を追加"));
        QVERIFY(window.is_modified);
        QVERIFY(window.windowTitle().contains(QLatin1Char('*')));
        // A sixteen-character id in column 1 is the new train; after the undo T2 is back in that
        // place.
        QCOMPARE((*model->train_ids)[1].as_string().size(), 16);
        QVERIFY(window.undo_action->isEnabled());
        window.undo_action->trigger();
        QCOMPARE((*model->train_ids)[1].as_string(), QStringLiteral("T2"));
        QVERIFY(window.redo_action->isEnabled());
        QVERIFY(view->commands.duplicate_trains && view->commands.duplicate_trains_with_conditions &&
                view->commands.delete_trains && view->commands.split_train_at_cell);
    }

private:
    // T1 runs 東駅... from position 1 to 12 with a stop at 本町 (position 10, two rows) and
    // a stop on a segment the layout cannot place (no position).
    static void set_split_stops(Grid& grid, bool with_unplaced = true) {
        // Adds a segment on a line that does not exist, so a stop on it cannot be given a
        // position. The stops are set on the master, which both diagrams share, and the callers do
        // this before show().
        ObjectRef route = grid.project.route(kLong);
        route->get("line_segments")
            .as_array()
            ->push_back(make_object({{"segment_id", "D"},
                                     {"line_id", "gone"},
                                     {"start_station_entry", "e00"},
                                     {"end_station_entry", "e01"}}));
        grid.master("T1")->set(
            keys::stops,
            make_array({fixture::stop("A", 1, Value(), "08:00:00"), fixture::stop("A", 2, Value(), Value()),
                        fixture::stop("A", 3, "08:10:00", "08:11:00"), fixture::stop("C", 10, "08:40:00", "08:41:00"),
                        fixture::stop("C", 11, Value(), Value()), fixture::stop("C", 12, "08:50:00", Value()),
                        fixture::stop("D", 0, "07:00:00", "07:01:00")}));
        // Passing stops without times at positions 2 and 11.
        for (const Value& s : items(grid.master("T1"), keys::stops))
            if (!s.as_object()->get(keys::arrival_time).truthy() && !s.as_object()->get(keys::departure_time).truthy())
                s.as_object()->set(keys::stop_type, 0);
        // Relies on the stop of segment D being the last element of the list above; a stop added
        // behind it would be removed in its place.
        if (!with_unplaced)
            grid.master("T1")->get(keys::stops).as_array()->pop_back();
    }
};

// Supplies main() with a QApplication, which the widgets in these tests need. The moc output is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestColumnCommands)
#include "tst_column_commands.moc"
