// The subsequent-train editor on the grid fixture: what each change writes, records and
// links, what the train chooser offers, how entries are shown, and that an entry without
// a train stays in the editor, never in the record, a step or the file.

#include "timetable/popups_fixture.h"

#include "timetable/dialogs/pickers.h"
#include "timetable/dialogs/subsequent_train_dialog.h"

#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

#include <memory>

using namespace tovrax;
using fixture::answer_modal;
using fixture::derived_mismatch;
using fixture::Grid;
using fixture::sub_link;

namespace {

// Ids of the diagram, route and direction that each dialog in this file is opened with. They are
// also the keys used to look up records and to build the expected JSON, so they must match the ids
// in the fixture project.
const QString W = QStringLiteral("weekday");
const QString LONG = QStringLiteral("long");
const QString OUT = QStringLiteral("outbound");
// What an entry's label reads while it has no train. The malformed elements further down show the
// same text, so this label alone does not tell a new entry from a broken one.
const QString kChoose = QStringLiteral("列車を選択してください");

// Train labels hold HTML, so the tests compare them as rendered text. A number that contains
// markup comes back with its tags visible only if the label escaped it; unescaped tags would
// vanish here.
QString plain(const QString& html) {
    QTextDocument doc;
    doc.setHtml(html);
    return doc.toPlainText();
}

// Serialises the whole list, so one string comparison covers the order of the entries, their keys
// and the JSON type of each value.
QString list_of(const ObjectRef& record) {
    return QString::fromStdString(to_json(record->get("subsequent_trains"), false));
}

// Reads the reverse links kept on the master train, the derived counterpart of subsequent_trains.
// The direction is fixed to outbound, so inbound trains cannot be queried with it.
QStringList preceding_of(const TovraxProject& p, const QString& route, const QString& train) {
    QStringList out;
    for (const Value& l : items(p.master_train(route, OUT, train), "_preceding_trains"))
        out << text(l.as_object(), "train_id");
    return out;
}

QStringList titles(const SubsequentTrainDialog& d) {
    QStringList out;
    for (const auto& eb : d.entry_boxes)
        out << eb.box->title();
    return out;
}

QStringList labels(const SubsequentTrainDialog& d) {
    QStringList out;
    for (const auto& eb : d.entry_boxes)
        out << plain(eb.train_label->text());
    return out;
}

// The grid is declared before the dialog because members are destroyed in reverse order: the
// dialog holds a pointer to the view and must go first.
struct Editor {
    Grid grid;
    std::unique_ptr<SubsequentTrainDialog> dialog;

    explicit Editor(const QString& train = QStringLiteral("T1")) {
        grid.project = fixture::popups_project();
        grid.show();
        open(train);
    }
    // Replaces the dialog, so references taken from d() or entry_boxes before this call dangle
    // afterwards. Tests that edit a record directly call it again to get an editor built from the
    // new data.
    void open(const QString& train) {
        dialog = std::make_unique<SubsequentTrainDialog>(&grid.view, grid.project, grid.d_train(train),
                                                         grid.master(train), W, LONG, OUT);
    }
    SubsequentTrainDialog& d() { return *dialog; }
    std::size_t steps() const { return grid.history.undo_steps().size(); }
    // Picks a train in an entry's chooser by id; false when the chooser does not offer it.
    bool pick(int entry, const QString& train_id) {
        bool offered = false;
        // The answer is set up before the click further down, because the click opens the chooser
        // modally and comes back only once it is closed. That blocking also makes it sound to
        // capture locals by reference. A failing QVERIFY leaves just the lambda, so offered stays
        // false.
        answer_modal([&](QWidget* modal) {
            auto* picker = qobject_cast<TrainPicker*>(modal);
            QVERIFY(picker);
            for (int i = 0; i < picker->list_widget->count(); ++i) {
                QListWidgetItem* item = picker->list_widget->item(i);
                if (item->data(Qt::UserRole).toString() == train_id) {
                    offered = true;
                    // visualItemRect is in viewport coordinates, so the click goes to the viewport
                    // and not to the list widget. Nothing else closes the chooser on this path:
                    // the click on the item must accept it.
                    QTest::mouseClick(picker->list_widget->viewport(), Qt::LeftButton, {},
                                      picker->list_widget->visualItemRect(item).center());
                    return;
                }
            }
            // Reached when no row carries the id. Rejecting closes the chooser without a choice,
            // and the caller gets false.
            picker->reject();
        });
        // entry is a zero-based index into entry_boxes, while the titles count from one: entry 1
        // is the box titled 連続する列車2.
        d().entry_boxes[static_cast<std::size_t>(entry)].train_button->click();
        return offered;
    }
    // The ids an entry's chooser lists.
    QStringList offered(int entry) {
        QStringList ids;
        // Collects the ids in list order and then rejects, so looking at the offer leaves the
        // entry and the undo history as they were.
        answer_modal([&](QWidget* modal) {
            auto* picker = qobject_cast<TrainPicker*>(modal);
            QVERIFY(picker);
            for (int i = 0; i < picker->list_widget->count(); ++i)
                ids << picker->list_widget->item(i)->data(Qt::UserRole).toString();
            picker->reject();
        });
        d().entry_boxes[static_cast<std::size_t>(entry)].train_button->click();
        return ids;
    }
};

}  // namespace

// Qt Test runs the private slots one by one and feeds a slot from the slot of the same name ending
// in _data. Each test builds its own grid and project, so no test depends on what another one
// changed.
class TestSubsequentTrainDialog : public QObject {
    Q_OBJECT

private slots:
    void look_and_entries() {
        Editor e;
        QCOMPARE(e.d().windowTitle(), QStringLiteral("連続する列車"));
        QCOMPARE(e.d().size(), QSize(480, 720));
        QCOMPARE(e.d().info_label->text(),
                 QStringLiteral("列車 101 から直接連続乗車可能な列車を選択してください。\n"
                                "編成が別々の列車に分割される場合は複数の列車を設定することもできます。"));
        QCOMPARE(titles(e.d()), QStringList{"連続する列車1"});
        QCOMPARE(labels(e.d()), QStringList{"103 (東駅 09:00発)"});
        const auto& eb = e.d().entry_boxes[0];
        QCOMPARE(eb.route_combo->currentText(), QStringLiteral("長距離"));
        QCOMPARE(eb.direction_combo->currentText(), QStringLiteral("下り"));
        QCOMPARE(eb.direction_combo->itemText(1), QStringLiteral("上り"));
        QCOMPARE(eb.delete_button->text(), QStringLiteral("この連続設定を削除"));
        QCOMPARE(e.d().add_button->text(), QStringLiteral("連続する列車を追加"));
        QCOMPARE(e.d().add_button->height(), 40);
        // Building the editor from an existing list must not count as an edit.
        QVERIFY(e.steps() == 0);

        // A number with markup is the number; an empty one reads "(番号なし)".
        e.grid.master("T5")->set("train_number", "<b>5</b>");
        e.open("T5");
        // text() returns the raw string whatever the format, so the comparison on the next line
        // would also pass for a rich text label. The format check is what proves that the tags are
        // shown literally.
        QCOMPARE(e.d().info_label->textFormat(), Qt::PlainText);
        QVERIFY(e.d().info_label->text().startsWith(QStringLiteral("列車 <b>5</b> から")));
        e.grid.master("T5")->set("train_number", "");
        e.open("T5");
        QVERIFY(e.d().info_label->text().startsWith(QStringLiteral("列車 (番号なし) から")));
    }

    void adding_and_closing_without_a_pick_data() {
        QTest::addColumn<bool>("escape");
        QTest::newRow("close button") << false;
        QTest::newRow("Escape") << true;
    }
    void adding_and_closing_without_a_pick() {
        QFETCH(bool, escape);
        Editor e;
        const ObjectRef record = e.grid.d_train("T1");
        const QString before = list_of(record);
        // The spy is connected before the entry is added, so a repaint caused by the blank entry
        // would be counted as well.
        QSignalSpy changed(&e.grid.model, &QAbstractItemModel::dataChanged);
        // exec() further down blocks until the dialog closes, so everything done to the open
        // editor has to be queued here first.
        answer_modal([&](QWidget* modal) {
            QCOMPARE(modal, static_cast<QWidget*>(e.dialog.get()));
            e.d().add_button->click();
            QCOMPARE(titles(e.d()), (QStringList{"連続する列車1", "連続する列車2"}));
            QCOMPARE(labels(e.d()).at(1), kChoose);
            QCOMPARE(e.d().entry_boxes[1].route_combo->currentText(), QStringLiteral("長距離"));
            if (escape)
                QTest::keyClick(modal, Qt::Key_Escape);
            else
                modal->close();
        });
        // Both ways of closing end in reject(), so the result is the same for both rows. It does
        // not mean that edits were rolled back: picks are written when they are made.
        QCOMPARE(e.d().exec(), int(QDialog::Rejected));
        QCOMPARE(list_of(record), before);
        QCOMPARE(changed.size(), 0);
        QCOMPARE(e.steps(), std::size_t(0));
        // derived_mismatch compares the stored derived data with what the project implies; an
        // empty string means they agree.
        QCOMPARE(derived_mismatch(e.grid.project), QString());
    }

    // Entries added and left without a train, around a pick and a route change: after
    // the editor closed, undo and redo in any order and the saved file hold no entry
    // without its train.
    void entries_without_a_train_never_reach_a_step_or_the_file_data() {
        // Each letter is one call on the history, applied left to right. With two steps recorded,
        // "u" leaves T5 alone in the record, while "ur" and "uurr" end with both trains back.
        QTest::addColumn<QString>("replay");  // u: undo, r: redo
        QTest::newRow("undo") << "u";
        QTest::newRow("undo, redo") << "ur";
        QTest::newRow("undo twice, redo twice") << "uurr";
    }
    void entries_without_a_train_never_reach_a_step_or_the_file() {
        QFETCH(QString, replay);
        Editor e("T3");
        // Four entries are added: 0 stays blank, 1 gets T5, 2 stays blank but changes its route,
        // and 3 gets T6. The blank ones before and between the picks make box index and record
        // index differ: T5 sits in box 1 but is written at position 0.
        answer_modal([&](QWidget* modal) {
            e.d().add_button->click();
            e.d().add_button->click();
            QVERIFY(e.pick(1, "T5"));
            e.d().add_button->click();
            // Emitting activated stands in for a user's choice. The signal does not move the
            // combo's own index, so the editor has to act on the argument.
            emit e.d().entry_boxes[2].route_combo->activated(1);
            e.d().add_button->click();
            QVERIFY(e.pick(3, "T6"));
            QTest::keyClick(modal, Qt::Key_Escape);
        });
        e.d().exec();
        // Two picks, two steps. The four additions and the route change of a blank entry record
        // nothing.
        QCOMPARE(e.steps(), std::size_t(2));
        QCOMPARE(list_of(e.grid.d_train("T3")),
                 QStringLiteral("[{\"route_id\":\"long\",\"direction\":\"outbound\",\"train_id\":\"T5\"},"
                                "{\"route_id\":\"long\",\"direction\":\"outbound\",\"train_id\":\"T6\"}]"));
        // Every replayed call must report success, so a missing step fails here instead of quietly
        // weakening the checks that follow.
        for (const QChar c : replay)
            QVERIFY(c == QLatin1Char('u') ? e.grid.history.undo(e.grid.project) : e.grid.history.redo(e.grid.project));
        // Every step, done or undone, holds only entries with a train.
        for (const auto* stack : {&e.grid.history.undo_steps(), &e.grid.history.redo_steps()})
            for (const auto& step : *stack)
                for (const auto& event : *step)
                    if (const auto* change = dynamic_cast<const ChangeSubsequentTrainEvent*>(event.get()))
                        for (const ArrayRef& list : {change->old_subsequent_trains, change->new_subsequent_trains})
                            for (const Value& entry : *list)
                                QVERIFY(!is_null_or_missing(entry.as_object(), "train_id"));
        QCOMPARE(derived_mismatch(e.grid.project), QString());

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("p.tovrax"));
        e.grid.project.save_project(path);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString saved = QString::fromUtf8(file.readAll());
        // Without this check the negative match below would also pass on a file that had lost the
        // lists altogether.
        QVERIFY(saved.contains(QStringLiteral("\"subsequent_trains\"")));
        // The pattern allows whitespace after the colon, so it holds for compact and for indented
        // JSON.
        QVERIFY(!saved.contains(QRegularExpression(QStringLiteral("\"train_id\":\\s*null"))));
    }

    void picking_links_and_renews_only_the_label() {
        Editor e("T3");
        QSignalSpy changed(&e.grid.model, &QAbstractItemModel::dataChanged);
        const int row6 = TimetableModel::DESTINATION_ROW;
        // The column is looked up by train id, so the test does not depend on where T3 stands in
        // the grid.
        const int column = static_cast<int>(e.grid.model.train_ids->index_of(Value("T3")));
        // The cell is read before any edit: a train without a link shows its terminal, here 南駅,
        // and a linked one shows (連続) in the same cell.
        const QString terminal = e.grid.model.data(e.grid.model.index(row6, column)).toString();
        QCOMPARE(terminal, QStringLiteral("南駅"));
        // An entry without a train is no link yet.
        e.d().add_button->click();
        QCOMPARE(e.grid.model.data(e.grid.model.index(row6, column)).toString(), terminal);
        // Kept to compare pointers after the pick: the entry must keep its box, with just the
        // label text renewed.
        QGroupBox* box = e.d().entry_boxes[0].box;
        QVERIFY(e.pick(0, "T5"));
        QCOMPARE(e.d().entry_boxes[0].box, box);
        QCOMPARE(e.grid.model.data(e.grid.model.index(row6, column)).toString(), QStringLiteral("(連続)"));
        // The train number itself contains tags. They survive plain(), which shows that the label
        // escapes the number while still using HTML for its own colouring.
        QCOMPARE(labels(e.d()), QStringList{"<i>205</i> 普 (港町 10:15発)"});
        // The colour exists only in the raw HTML, since plain() drops it.
        QVERIFY(e.d().entry_boxes[0].train_label->text().contains("color:#cc3333"));
        QCOMPARE(list_of(e.grid.d_train("T3")),
                 QStringLiteral("[{\"route_id\":\"long\",\"direction\":\"outbound\",\"train_id\":\"T5\"}]"));
        QCOMPARE(preceding_of(e.grid.project, LONG, "T5"), QStringList{"T3"});
        QCOMPARE(e.steps(), std::size_t(1));
        // The spy has been listening since before the entry was added, so the one signal belongs
        // to the pick and the blank entry sent none.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(derived_mismatch(e.grid.project), QString());
        e.d().done(QDialog::Rejected);
        // The dialog was closed with Rejected, yet the link stays, because the pick wrote it to
        // the record at once.
        QCOMPARE(e.grid.d_train("T3")->get("subsequent_trains").as_array()->size(), std::size_t(1));

        // Undo and redo of the pick keep the reverse link in step.
        QVERIFY(e.grid.history.undo(e.grid.project));
        QCOMPARE(preceding_of(e.grid.project, LONG, "T5"), QStringList());
        QCOMPARE(derived_mismatch(e.grid.project), QString());
        QVERIFY(e.grid.history.redo(e.grid.project));
        QCOMPARE(preceding_of(e.grid.project, LONG, "T5"), QStringList{"T3"});
        QCOMPARE(derived_mismatch(e.grid.project), QString());
    }

    // Reverse links sit on the master train, which the diagrams share. T1 may leave T2's list only
    // when no diagram links them any more, so the second row expects it to stay.
    void a_route_change_clears_the_train_and_its_link_data() {
        QTest::addColumn<bool>("named_elsewhere");
        QTest::addColumn<QStringList>("preceding_after");
        QTest::newRow("only this diagram") << false << QStringList();
        QTest::newRow("holiday still names it") << true << QStringList{"T1"};
    }
    void a_route_change_clears_the_train_and_its_link() {
        QFETCH(bool, named_elsewhere);
        QFETCH(QStringList, preceding_after);
        Editor e;
        if (named_elsewhere) {
            ObjectRef holiday = make_object({{"train_id", "T1"},
                                             {"operations", make_array()},
                                             {"subsequent_trains", make_array({sub_link(LONG, OUT, "T2")})},
                                             {"to_be_saved", true}});
            ObjectRef table = e.grid.project.diagram_timetable(LONG, "holiday");
            table->get("outbound_trains").as_object()->set("T1", holiday);
            // The table keeps its trains by id and their order separately, so the new record has
            // to be entered in both.
            table->get("outbound_trains_order").as_array()->push_back("T1");
        }
        // The weekday record already names T2, so both rows start from the same list and part only
        // after the route change.
        QCOMPARE(preceding_of(e.grid.project, LONG, "T2"), QStringList{"T1"});
        // This reference serves for the one emission below. Later lines index entry_boxes again,
        // because a change may renew what it refers to.
        auto& eb = e.d().entry_boxes[0];
        emit eb.route_combo->activated(1);  // 短距離
        // The entry, now without a train, stays in the editor only.
        QCOMPARE(list_of(e.grid.d_train("T1")), QStringLiteral("[]"));
        QCOMPARE(labels(e.d()), QStringList{kChoose});
        QCOMPARE(e.d().entry_boxes[0].route_combo->currentText(), QStringLiteral("短距離"));
        QCOMPARE(preceding_of(e.grid.project, LONG, "T2"), preceding_after);
        // The record went from one entry to none, which is a real change and therefore one step,
        // even though the entry is still visible.
        QCOMPARE(e.steps(), std::size_t(1));
        QCOMPARE(derived_mismatch(e.grid.project), QString());

        // Choosing what the entry has changes nothing; the new route's trains are offered.
        emit e.d().entry_boxes[0].route_combo->activated(1);
        emit e.d().entry_boxes[0].direction_combo->activated(0);
        // Qt emits activated also when the current item is chosen again, so the editor must
        // compare with what the entry holds. Otherwise this would add empty steps and clear a
        // picked train.
        QCOMPARE(e.steps(), std::size_t(1));
        QVERIFY(e.pick(0, "S1"));
        QCOMPARE(list_of(e.grid.d_train("T1")),
                 QStringLiteral("[{\"route_id\":\"short\",\"direction\":\"outbound\",\"train_id\":\"S1\"}]"));
        QCOMPARE(preceding_of(e.grid.project, "short", "S1"), QStringList{"T1"});
        // A direction change clears the train too.
        emit e.d().entry_boxes[0].direction_combo->activated(1);
        QCOMPARE(list_of(e.grid.d_train("T1")), QStringLiteral("[]"));
        QCOMPARE(e.d().entry_boxes[0].direction_combo->currentText(), QStringLiteral("上り"));
        QCOMPARE(preceding_of(e.grid.project, "short", "S1"), QStringList());
        // The route change, the pick of S1 and the direction change make one step each.
        QCOMPARE(e.steps(), std::size_t(3));
        QCOMPARE(derived_mismatch(e.grid.project), QString());
        // Checking after each undo catches a step that restores the list but not the reverse
        // links, even if a later undo would hide it.
        for (int i = 0; i < 3; ++i) {
            QVERIFY(e.grid.history.undo(e.grid.project));
            QCOMPARE(derived_mismatch(e.grid.project), QString());
        }
        // In the holiday row both diagrams name T2 again, yet T1 is listed once: the reverse list
        // holds no duplicates.
        QCOMPARE(preceding_of(e.grid.project, LONG, "T2"), QStringList{"T1"});
    }

    void the_chooser_offers_later_trains_but_not_these() {
        // T3 ends at 10:15:00: T4 (10:14) is not offered, T5 (10:15) and T6 (no times)
        // are; T3 itself and a train another entry holds are not.
        Editor e("T3");
        // T3 starts without entries, so one has to be added before there is a chooser to open.
        e.d().add_button->click();
        QCOMPARE(e.offered(0), (QStringList{"T5", "T6"}));
        QVERIFY(e.pick(0, "T6"));
        e.d().add_button->click();
        // T6 is now held by entry 0, which leaves T5 for entry 1.
        QCOMPARE(e.offered(1), QStringList{"T5"});
        // The limit is T3's own end time and is inclusive: a departure at 10:15 passes, one at
        // 10:14 does not.
        QCOMPARE(e.d().earliest_departure(), std::optional<QString>(QStringLiteral("10:15:00")));

        // No times, no limit: everything saved but itself and the other entries' trains.
        e.open("T6");
        e.d().add_button->click();
        QVERIFY(!e.d().earliest_departure());
        QCOMPARE(e.offered(0), (QStringList{"T1", "T2", "T3", "T4", "T5"}));
        // The one entry is still blank and contributes nothing, so the set holds just the edited
        // train.
        QCOMPARE(e.d().excluded_train_ids(0), QSet<QString>{"T6"});
    }

    void deleting_entry_two_of_three_renumbers() {
        Editor e;
        e.grid.d_train("T1")->set("subsequent_trains", make_array({sub_link(LONG, OUT, "T2"), sub_link(LONG, OUT, "T3"),
                                                                   sub_link(LONG, OUT, "T4")}));
        // Setting the list directly bypasses the editor and its events, so the reverse links are
        // rebuilt by hand. Without this T3 would have no link for the deletion to remove.
        e.grid.project.update_subsequent_reverse_lookup();
        e.open("T1");
        QCOMPARE(labels(e.d()).size(), 3);
        e.d().entry_boxes[1].delete_button->click();
        QCOMPARE(titles(e.d()), (QStringList{"連続する列車1", "連続する列車2"}));
        // T2 and T4 remain. The titles follow the position, so the former third entry is now
        // number 2.
        QCOMPARE(labels(e.d()), (QStringList{"103 (東駅 09:00発)", "203 (港町 10:14発)"}));
        QCOMPARE(preceding_of(e.grid.project, LONG, "T3"), QStringList());
        QCOMPARE(e.steps(), std::size_t(1));
        QCOMPARE(derived_mismatch(e.grid.project), QString());
        QVERIFY(e.grid.history.undo(e.grid.project));
        QCOMPARE(preceding_of(e.grid.project, LONG, "T3"), QStringList{"T1"});
        QCOMPARE(derived_mismatch(e.grid.project), QString());
    }

    void entries_naming_what_is_gone_or_malformed() {
        Editor e;
        ObjectRef record = e.grid.d_train("T1");
        // Five kinds of damage in order: an unknown route, an unknown train, an element that is no
        // object, an object without a train, and a train id that is a number. Each still gets its
        // own entry box.
        record->set("subsequent_trains", make_array({sub_link("gone", OUT, "T2"), sub_link(LONG, OUT, "T99"),
                                                     Value("junk"), make_object({{"route_id", "long"}}),
                                                     sub_link(LONG, OUT, 7)}));
        e.grid.project.update_subsequent_reverse_lookup();
        e.open("T1");
        QCOMPARE(labels(e.d()), (QStringList{"不明な運行系統", "不明な列車", kChoose, kChoose, kChoose}));
        // A deleted route shows the first route; choosing that very route takes it.
        QCOMPARE(e.d().entry_boxes[0].route_combo->currentIndex(), 0);
        // The combo shows the first route, but the entry still names the missing one, and that is
        // what the chooser goes by: nothing is offered.
        QCOMPARE(e.offered(0), QStringList());
        // The entry's train goes with the route: the record keeps the entries that still
        // name a train (the file's entry without one goes with that first write).
        emit e.d().entry_boxes[0].route_combo->activated(0);
        QCOMPARE(e.d().entry_boxes[0].route_combo->currentText(), QStringLiteral("長距離"));
        // Of five elements three are left: entry 0 lost its train and the object without a
        // train_id is dropped. The string and the numeric id stay as they were, since neither is
        // an entry with an empty train.
        QCOMPARE(list_of(record),
                 QStringLiteral("[{\"route_id\":\"long\",\"direction\":\"outbound\",\"train_id\":\"T99\"},\"junk\","
                                "{\"route_id\":\"long\",\"direction\":\"outbound\",\"train_id\":7}]"));
        QCOMPARE(e.steps(), std::size_t(1));
        // A malformed element becomes an entry from what its combos show.
        emit e.d().entry_boxes[2].direction_combo->activated(1);
        // Entry 2 was the bare string. With the new direction it is an ordinary entry without a
        // train, so it no longer belongs in the record, as the list after closing shows.
        QCOMPARE(e.d().entry_boxes[2].direction_combo->currentText(), QStringLiteral("上り"));
        QCOMPARE(labels(e.d()).at(2), kChoose);
        QCOMPARE(derived_mismatch(e.grid.project), QString());

        // Closing leaves the entries that name a train.
        e.d().done(QDialog::Rejected);
        QCOMPARE(list_of(record),
                 QStringLiteral("[{\"route_id\":\"long\",\"direction\":\"outbound\",\"train_id\":\"T99\"},"
                                "{\"route_id\":\"long\",\"direction\":\"outbound\",\"train_id\":7}]"));
    }

    void a_placeholder_column_stays_a_placeholder() {
        Editor e;
        // The id is taken from the model by column, and the flag checked below confirms that this
        // column is not marked for saving.
        const QString blank = e.grid.model.train_ids->at(7).as_string();
        e.open(blank);
        e.d().add_button->click();
        QVERIFY(e.pick(0, "T2"));
        // Linking from a placeholder must not turn it into a train that is saved.
        QVERIFY(!boolean(e.grid.d_train(blank), "to_be_saved"));
        // contains is used because T1 precedes T2 in the fixture too, so the placeholder is not
        // alone in the list.
        QVERIFY(preceding_of(e.grid.project, LONG, "T2").contains(blank));
        QCOMPARE(e.steps(), std::size_t(1));
        QCOMPARE(derived_mismatch(e.grid.project), QString());
    }

    void without_a_history_nothing_is_pushed() {
        Grid grid;
        grid.project = fixture::popups_project();
        grid.show();
        // The history is detached before the dialog is built. The grid still owns its history
        // object, which is why its undo list can be checked for staying empty.
        grid.model.set_history_manager(nullptr);
        SubsequentTrainDialog d(&grid.view, grid.project, grid.d_train("T1"), grid.master("T1"), W, LONG, OUT);
        d.entry_boxes[0].delete_button->click();
        QVERIFY(items(grid.d_train("T1"), "subsequent_trains").empty());
        QVERIFY(grid.history.undo_steps().empty());
        // And without a grid view at all.
        SubsequentTrainDialog alone(nullptr, grid.project, grid.d_train("T2"), grid.master("T2"), W, LONG, OUT);
        alone.entry_boxes[0].delete_button->click();
        QVERIFY(items(grid.d_train("T2"), "subsequent_trains").empty());
        QCOMPARE(derived_mismatch(grid.project), QString());
    }
};

// Provides main() with an application object, which the widgets need. The moc file is included
// below because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestSubsequentTrainDialog)
#include "tst_subsequent_train_dialog.moc"
