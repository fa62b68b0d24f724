// The operation detail preview: the day's rows between the exit and the entry line (the
// sort, the merging of neighbouring trains, the initials, entries without a train), the
// escaping of record texts, the train rows that open the train's detail, and the content
// after the editor opened from it renamed, recoloured or deleted the operation.

#include "common/spy_window.h"
#include "common/widgets.h"
#include "dialogs/operation.h"
#include "dialogs/operation_fixture.h"
#include "previews/operation_detail.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include <functional>

using namespace tovrax;
using namespace tovrax::operation_detail;
using tovrax::test::SpyWindow;

namespace {

// Returns the record held by the project, so a test that sets a field on it changes what a dialog
// built afterwards shows.
ObjectRef op(TovraxProject& p, const QString& id) {
    return object_or_null(object_or_null(p.diagram("D"), "operations"), id);
}

// Gives the texts as a reader sees them. Rich text goes through a QTextDocument, which drops real
// tags and turns escaped ones back into characters; other labels are taken as they are. The tests
// rely on the order: 0 is the header, 1 the car counts, 2 the exit line, and the arrows and rows
// follow.
QStringList label_texts(const OperationDetailPreviewDialog& d) {
    QStringList out;
    for (QLabel* label : d.content->findChildren<QLabel*>()) {
        if (label->textFormat() == Qt::RichText) {
            QTextDocument doc;
            doc.setHtml(label->text());
            out << doc.toPlainText();
        } else {
            out << label->text();
        }
    }
    return out;
}

// A master train of route R with two stops, added to the look-up of D under "opM".
void add_train(TovraxProject& p, const QString& id, const Value& type, const QString& number, const Value& dep,
               const Value& arr, const QString& from = "E1", const QString& to = "E3") {
    // The first stop has just a departure and the last just an arrival, which are the two times a
    // row shows. Either may be null.
    ObjectRef master = make_object({{"train_number", number},
                                    {"train_type_id", type},
                                    {"stops", make_array({make_object({{"station_entry_id", from}, {"departure_time", dep}}),
                                                          make_object({{"station_entry_id", to}, {"arrival_time", arr}})})}});
    object_or_null(p.route("R"), "outbound_trains")->set(id, master);
    // A row needs both parts: the master train in the route's map and this link to it under the
    // operation's id. The tests make the "opM" record themselves.
    ensure_array(ensure_object(p.operation_train_lookup, "D"), "opM")
        ->push_back(make_train_link("R", "outbound", id));
}

// The location contains markup on purpose, so a row that shows it also shows whether it was
// escaped.
ObjectRef stabling(const QString& start, const QString& end, bool can_change = false) {
    return make_object({{"stabled_location", "<s>側線</s>"},
                        {"start_time", start},
                        {"end_time", end},
                        {"formations_can_changed", can_change},
                        {"note", ""}});
}

template <typename T>
void answer_modal(std::function<void(T*)> answer) {
    auto* timer = new QTimer();
    timer->setInterval(5);
    // Waits until the active modal dialog is a T. The cast gives null both for no dialog and for
    // one of another class, and polling goes on.
    QObject::connect(timer, &QTimer::timeout, timer, [timer, answer] {
        auto* modal = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!modal)
            return;
        // Stopping first keeps the answer from being called again while it runs an event loop of
        // its own.
        timer->stop();
        timer->deleteLater();
        answer(modal);
    });
    timer->start();
}

}  // namespace

// The dialogs are built but not shown. The tests read the labels below d.content, or call
// _collect_assigned_trains() where the rows matter more than their look.
class TestOperationDetail : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // Static, so that the directory outlives this function. A plain local would be removed on
        // return while the settings still point to it.
        static QTemporaryDir settings_dir;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_dir.path());
    }

    void an_operation_without_trains_shows_exit_arrow_entry() {
        TovraxProject p = opfixture::make_project();
        // A null window is allowed for a preview that does not open the editor.
        OperationDetailPreviewDialog d(nullptr, p, "D", op(p, "opC"), "opC");
        QCOMPARE(d.windowTitle(), QStringLiteral("A03 運用の詳細情報"));
        QCOMPARE(d.size(), QSize(480, 640));
        // No rows still leaves one arrow between exit and entry, and times that are not set show
        // as --:--.
        QCOMPARE(label_texts(d), (QStringList{"A03 運用", "6両 (最小4 〜 最大8両)", "○ 出庫 --:--", "▼", "△ 入庫 --:--"}));
    }

    // Counts as the file holds them (null, "4", 4.5, 1e300) read as the operations page reads them.
    void counts_from_a_file() {
        TovraxProject p = opfixture::make_project();
        ObjectRef b = op(p, "opB");
        // Parsed from JSON to get the number as a file would hold it. It is far beyond the range
        // of an int and is read as 0.
        b->set("car_count", parse_json("1e300"));
        OperationDetailPreviewDialog d(nullptr, p, "D", b, "opB");
        QCOMPARE(label_texts(d).value(1), QStringLiteral("0両 (最小0 〜 最大4両)"));
    }

    void rows_come_with_one_arrow_each() {
        TovraxProject p = opfixture::make_project();
        ObjectRef a = op(p, "opA");
        a->set("start_location", "車庫");
        // An empty track leaves out the brackets, while track "2" below gives 車庫(2).
        a->set("start_track", "");
        a->set("start_time", "05:50:00");
        a->set("end_location", "車庫");
        a->set("end_track", "2");
        // Hours run on past 24 for times after midnight, and 25:04 is shown like that.
        a->set("end_time", "25:04:00");
        // The flag for changing formations is set here, and the row's #cc3333 checked below goes
        // with it.
        ensure_array(a, "temporary_stabling_events")->push_back(stabling("07:55:00", "08:05:00", true));
        OperationDetailPreviewDialog d(nullptr, p, "D", a, "opA");
        const QStringList texts = label_texts(d);
        // 101 at 06:05, 102 at 07:10, the stabling at 07:55, and 103, whose first stop has
        // no time, at 86401 s.
        QCOMPARE(texts.mid(2), (QStringList{"○ 車庫出庫 05:50", "▼", "普 101  甲 06:05 → 07:00 丙", "▼",
                                            "普 102  丙 07:10 → 07:50 甲", "▼", "<s>側線</s>待機  07:55 〜 08:05", "▼",
                                            "普 103  甲 --:-- → 08:50 丙", "▼", "△ 車庫(2)入庫 25:04"}));
        // One arrow follows the exit line and one follows each of the four rows, which makes five.
        QCOMPARE(texts.count("▼"), 5);
        const QList<OperationPreviewRow> rows = d._collect_assigned_trains();
        QCOMPARE(rows.size(), 4);
        QVERIFY(rows[2].is_stabling);
        QVERIFY(rows[2].html_text.contains("#cc3333"));
        QCOMPARE(rows[0].train_id, QStringLiteral("t1"));
        QVERIFY(rows[0].html_text.contains("color: #3366cc"));
    }

    // A merged row keeps the id of its first train, so two trains in one row appear as a single id
    // in the last column.
    void rows_merge_and_sort_data() {
        QTest::addColumn<QStringList>("trains");  // id|type|number|dep|arr, empty fields null
        QTest::addColumn<QStringList>("stablings");  // start|end
        QTest::addColumn<QStringList>("rows");  // the first train id of each row, "S" for a stabling
        // Equal type and number are enough once the two are next to each other after sorting. The
        // ten minutes from 06:30 to 06:40 do not keep them apart.
        QTest::newRow("neighbours merge")
            << QStringList{"a|T1|201|06:00:00|06:30:00", "b|T1|201|06:40:00|07:10:00"} << QStringList{}
            << QStringList{"a"};
        // The stabling starts at 06:35 and sorts between 06:00 and 06:40, so the two trains are no
        // longer neighbours.
        QTest::newRow("a stabling between")
            << QStringList{"a|T1|201|06:00:00|06:30:00", "b|T1|201|06:40:00|07:10:00"}
            << QStringList{"06:35:00|06:38:00"} << QStringList{"a", "S", "b"};
        QTest::newRow("another train between")
            << QStringList{"a|T1|201|06:00:00|06:30:00", "c|T1|300|06:35:00|06:38:00", "b|T1|201|06:40:00|07:10:00"}
            << QStringList{} << QStringList{"a", "c", "b"};
        // Two null types count as equal.
        QTest::newRow("no type on either merges")
            << QStringList{"a||201|06:00:00|06:30:00", "b||201|06:40:00|07:10:00"} << QStringList{}
            << QStringList{"a"};
        QTest::newRow("two types do not")
            << QStringList{"a|T1|201|06:00:00|06:30:00", "b|T2|201|06:40:00|07:10:00"} << QStringList{}
            << QStringList{"a", "b"};
        // Both start at 21600 s, so the time cannot decide. The stabling comes before number "201"
        // but, as the next case shows, after an empty number.
        QTest::newRow("a stabling in the same second first")
            << QStringList{"a|T1|201|06:00:00|06:30:00"} << QStringList{"06:00:00|06:10:00"}
            << QStringList{"S", "a"};
        QTest::newRow("unless the train has no number")
            << QStringList{"a|T1||06:00:00|06:30:00"} << QStringList{"06:00:00|06:10:00"} << QStringList{"a", "S"};
        // A missing departure counts as 86401 s. It falls between 24:00:00, which is 86400 s, and
        // 24:00:02, which is 86402 s.
        QTest::newRow("no leading time sorts just after 24:00:00")
            << QStringList{"late|T1|3|24:00:02|24:30:00", "none|T1|2||24:30:00", "mid|T1|1|24:00:00|24:10:00"}
            << QStringList{} << QStringList{"mid", "none", "late"};
        // U+1F600 is above U+FF5E as a code point, but in UTF-16 it starts with the surrogate
        // D83D, which is below FF5E. A plain QString comparison would put "a" first.
        QTest::newRow("numbers by code point")
            << QStringList{QStringLiteral("a|T1|\U0001F600|06:00:00|06:30:00"),
                           QStringLiteral("b|T1|\uFF5E|06:00:00|06:30:00")}
            << QStringList{} << QStringList{"b", "a"};
    }
    void rows_merge_and_sort() {
        QFETCH(QStringList, trains);
        QFETCH(QStringList, stablings);
        TovraxProject p = opfixture::make_project();
        p.train_types->set("T2", make_object({{"train_type_id", "T2"}, {"train_type_short_name", "快"}}));
        // An empty type or time becomes null, while the number is passed on as an empty string.
        auto null_or = [](const QString& s) { return s.isEmpty() ? Value() : Value(s); };
        for (const QString& t : trains) {
            // split() keeps empty parts, so the fields stay in their places when one in the middle
            // is empty.
            const QStringList f = t.split('|');
            add_train(p, f[0], null_or(f[1]), f[2], null_or(f[3]), null_or(f[4]));
        }
        ObjectRef m = make_object({{"operation_number", "M1"}, {"temporary_stabling_events", make_array()}});
        for (const QString& s : stablings) {
            const QStringList f = s.split('|');
            ensure_array(m, "temporary_stabling_events")->push_back(stabling(f[0], f[1]));
        }
        // The id must be the "opM" that add_train() files its links under, otherwise the dialog
        // would find no trains.
        object_or_null(p.diagram("D"), "operations")->set("opM", m);
        OperationDetailPreviewDialog d(nullptr, p, "D", m, "opM");
        QStringList got;
        for (const OperationPreviewRow& row : d._collect_assigned_trains())
            got << (row.is_stabling ? QStringLiteral("S") : row.train_id);
        QTEST(got, "rows");
    }

    // The row takes the departure of the first train, 06:00 at 甲, and the arrival of the last,
    // 07:10 at 丙. The change at E2 does not appear.
    void a_merged_row_runs_from_the_first_to_the_last() {
        TovraxProject p = opfixture::make_project();
        add_train(p, "a", "T1", "201", "06:00:00", "06:30:00", "E1", "E2");
        add_train(p, "b", "T1", "201", "06:40:00", "07:10:00", "E2", "E3");
        // Found by the very record when no id is held.
        ObjectRef m = make_object({{"operation_number", "M1"}});
        object_or_null(p.diagram("D"), "operations")->set("opM", m);
        OperationDetailPreviewDialog d(nullptr, p, "D", m);
        QCOMPARE(label_texts(d).at(4), QStringLiteral("普 201  甲 06:00 → 07:10 丙"));
        // An equal record that is another object finds nothing.
        OperationDetailPreviewDialog other(nullptr, p, "D", deep_copy(m));
        QCOMPARE(other._collect_assigned_trains().size(), 0);
    }

    // The entry decides the station where it is known, otherwise the station id does. From the
    // station the first character of the initial is taken, then that of the name, and ？ if there
    // is neither.
    void initials_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("station");
        QTest::addColumn<QString>("initial");
        QTest::newRow("initial") << "E1" << "" << "甲";
        QTest::newRow("name") << "E2" << "" << "乙";
        QTest::newRow("own station id") << "nowhere" << "s3" << "丙";
        QTest::newRow("two characters") << "" << "s4" << "北";
        // The first character takes two QChars here, and both must come back. Half a pair would
        // not be a character.
        QTest::newRow("a pair of surrogates") << "" << "s5" << QStringLiteral("\U00020BB7");
        QTest::newRow("neither initial nor name") << "" << "s6" << "？";
        QTest::newRow("no station") << "nowhere" << "" << "？";
        QTest::newRow("unknown station") << "" << "zz" << "？";
    }
    void initials() {
        QFETCH(QString, entry);
        QFETCH(QString, station);
        TovraxProject p = opfixture::make_project();
        p.stations->set("s4", make_object({{"station_id", "s4"}, {"station_initial", "北南"}}));
        p.stations->set("s5", make_object({{"station_id", "s5"}, {"station_name", QStringLiteral("\U00020BB7野家")}}));
        // An empty initial counts like a missing one, so the name is tried next, and that is null.
        p.stations->set("s6", make_object({{"station_id", "s6"}, {"station_initial", ""}, {"station_name", nullptr}}));
        OperationDetailPreviewDialog d(nullptr, p, "D", op(p, "opC"), "opC");
        QTEST(d._get_station_initial_or_first_char(entry, station), "initial");
    }

    // Four links fail in different ways: a train without stops, an id missing from the map, an
    // unknown route and the wrong direction. Each is passed over without disturbing the row of
    // "a".
    void entries_without_a_train_give_no_row() {
        TovraxProject p = opfixture::make_project();
        add_train(p, "a", "T1", "201", "06:00:00", "06:30:00");
        object_or_null(p.route("R"), "outbound_trains")->set("empty", make_object({{"train_number", "9"}}));
        ensure_array(ensure_object(p.operation_train_lookup, "D"), "opM")->push_back(make_train_link("R", "outbound", "empty"));
        ensure_array(ensure_object(p.operation_train_lookup, "D"), "opM")->push_back(make_train_link("R", "outbound", "gone"));
        ensure_array(ensure_object(p.operation_train_lookup, "D"), "opM")->push_back(make_train_link("Q", "outbound", "a"));
        // The entry names a train of the other direction's map.
        ensure_array(ensure_object(p.operation_train_lookup, "D"), "opM")->push_back(make_train_link("R", "inbound", "a"));
        // The record is not stored in the diagram. With the id given, the look-up by "opM" is
        // enough.
        ObjectRef m = make_object({{"operation_number", "M1"}});
        OperationDetailPreviewDialog d(nullptr, p, "D", m, "opM");
        QCOMPARE(d._collect_assigned_trains().size(), 1);
    }

    // Plain labels and the window title show markup as it is, while rich rows must escape it.
    // label_texts() tells the difference: an unescaped tag would be missing from its result.
    void record_texts_show_literally() {
        TovraxProject p = opfixture::make_project();
        ObjectRef a = op(p, "opA");
        a->set("operation_number", "<b>12</b>");
        a->set("main_color", "red; background-image: url(x)");
        a->set("start_location", "<i>庫</i>");
        a->set("start_track", "<u>1</u>");
        object_or_null(object_or_null(p.route("R"), "outbound_trains"), "t1")->set("train_number", "<i>101</i>");
        p.train_types->set("T1", make_object({{"train_type_short_name", "<s>普</s>"}, {"main_color", "blue\"; x"}}));
        OperationDetailPreviewDialog d(nullptr, p, "D", a, "opA");
        QCOMPARE(d.windowTitle(), QStringLiteral("<b>12</b> 運用の詳細情報"));
        // The format has to be set explicitly, since a QLabel left on automatic would take a text
        // starting with <b> for rich text.
        QCOMPARE(d.header_label->textFormat(), Qt::PlainText);
        QCOMPARE(d.header_label->text(), QStringLiteral("<b>12</b> 運用"));
        // A colour QColor cannot read takes the default.
        QCOMPARE(d.header_label->styleSheet(),
                 QStringLiteral("background-color: #ffffff; font-size: 20px; font-weight: bold;"));
        const QStringList texts = label_texts(d);
        QCOMPARE(texts[2], QStringLiteral("○ <i>庫</i>(<u>1</u>)出庫 --:--"));
        QVERIFY(texts.contains(QStringLiteral("<s>普</s> <i>101</i>  甲 06:05 → 07:00 丙")));
        const QList<OperationPreviewRow> rows = d._collect_assigned_trains();
        // The type's colour cannot be read either and falls back to #333333, so the text does not
        // reach the row's style.
        QVERIFY(rows[0].html_text.contains("color: #333333"));
    }

    void a_train_row_opens_the_train_detail() {
        TovraxProject p = opfixture::make_project();
        OperationDetailPreviewDialog d(nullptr, p, "D", op(p, "opA"), "opA");
        QLabel* row = nullptr;
        for (QLabel* label : d.content->findChildren<QLabel*>())
            if (label->text().contains("101"))
                row = label;
        QVERIFY(row);
        QCOMPARE(row->cursor().shape(), Qt::PointingHandCursor);
        // Only the left button opens the detail, so no dialog may be active after this press.
        QTest::mousePress(row, Qt::RightButton);
        QVERIFY(!QApplication::activeModalWidget());
        QString title;
        QWidget* parent = nullptr;
        // Set up before the left press, which returns only after the detail has closed. Title and
        // parent are noted here because the dialog may be gone by then.
        answer_modal<QDialog>([&](QDialog* detail) {
            title = detail->windowTitle();
            parent = detail->parentWidget();
            detail->reject();
        });
        QTest::mousePress(row, Qt::LeftButton);
        QCOMPARE(title, QStringLiteral("列車 101 の詳細"));
        // The detail belongs to the preview, whereas the editor tested below belongs to the main
        // window.
        QCOMPARE(parent, static_cast<QWidget*>(&d));
    }

    void the_content_follows_the_editor_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("rename") << "rename";
        QTest::newRow("recolour") << "recolour";
        QTest::newRow("delete") << "delete";
    }
    void the_content_follows_the_editor() {
        QFETCH(QString, change);
        TovraxProject p = opfixture::make_project();
        SpyWindow w;
        // Prepared for the question that deleting asks.
        w.answers = {QMessageBox::Ok};
        OperationDetailPreviewDialog d(&w, p, "D", op(p, "opA"), "opA", "G1");
        QWidget* editor_parent = nullptr;
        QString editor_op;
        // Runs inside the editor's event loop, which starts during the click on edit_button
        // further down. The recolour case emits the picker's signal by hand, so no colour dialog
        // opens.
        answer_modal<VehicleOperationEditorDialog>([&](VehicleOperationEditorDialog* e) {
            editor_parent = e->parentWidget();
            editor_op = e->op_number_edit->text();
            if (change == "rename")
                e->op_number_edit->setText("Z01");
            else if (change == "recolour")
                emit e->op_color_picker->colorChanged("#123456");
            else
                e->delete_op_button->click();
            // Changes are written as they are made, so rejecting just closes the editor and takes
            // nothing back.
            e->reject();
        });
        d.edit_button->click();
        QCOMPARE(editor_parent, static_cast<QWidget*>(&w));
        QCOMPARE(editor_op, QStringLiteral("A01"));
        // The window is told once per visit to the editor, whichever of the three changes was
        // made.
        QCOMPARE(w.op_group_updates, 1);
        // Lets queued work finish before the labels are read.
        QCoreApplication::processEvents();
        const QStringList texts = label_texts(d);
        if (change == "rename") {
            QCOMPARE(d.windowTitle(), QStringLiteral("Z01 運用の詳細情報"));
            QCOMPARE(texts[0], QStringLiteral("Z01 運用"));
            QVERIFY(w.last_report.empty());
        } else if (change == "recolour") {
            QVERIFY(d.header_label->styleSheet().startsWith("background-color: #123456;"));
        } else {
            // The held record still shows, without trains.
            QCOMPARE(texts[0], QStringLiteral("A01 運用"));
            // The single arrow is the one between exit and entry, left over once the trains are no
            // longer found.
            QCOMPARE(texts.count("▼"), 1);
            QCOMPARE(w.history_checks, 1);
            QVERIFY(w.last_report.operations.size() == 1);
        }
    }

    // The text and the seconds follow different rules. The text needs just two readable pieces and
    // pads them, so "1:2:3:4" shows 01:02, and "10" is returned unchanged, yet neither gives
    // seconds.
    void time_texts_data() {
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("seconds");  // -1: none
        // 6 * 3600 + 5 * 60 + 30 = 21930. In the next case the missing seconds count as 0, which
        // gives 21900.
        QTest::newRow("full") << "06:05:30" << "06:05" << 21930;
        QTest::newRow("short pieces") << "6:5" << "06:05" << 21900;
        // 25 * 3600 + 4 * 60 = 90240, with no wrap at 24 hours.
        QTest::newRow("past midnight") << "25:04:00" << "25:04" << 90240;
        QTest::newRow("hours only") << "10" << "10" << -1;
        QTest::newRow("not numbers") << "ab:00" << "--:--" << -1;
        QTest::newRow("four pieces") << "1:2:3:4" << "01:02" << -1;
        QTest::newRow("empty") << "" << "--:--" << -1;
    }
    void time_texts() {
        QFETCH(QString, time);
        QTEST(_format_time_hhmm(Value(time)), "shown");
        // The result is optional, and -1 marks an empty one because none of the valid times in the
        // table is negative.
        QTEST(_time_to_seconds(Value(time)).value_or(-1), "seconds");
        // A null time reads like an empty text.
        QCOMPARE(_format_time_hhmm(Value()), QStringLiteral("--:--"));
    }
};

QTEST_MAIN(TestOperationDetail)
#include "tst_operation_detail.moc"
