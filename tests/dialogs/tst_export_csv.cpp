// Export of the shown timetable as CSV: the file's bytes for each option, the destination
// through subsequent trains, the subsequent-trains row, and the flow with its boxes.

#include "dialogs/csv_fixture.h"

#include "common/modal.h"
#include "common/spy_window.h"
#include "core/timetable_csv.h"
#include "dialogs/export_csv.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <sys/resource.h>

using namespace tovrax;
using namespace csv_fixture;
using tovrax::test::answer_modal;

namespace {

// Expected file: a UTF-8 byte order mark, then each line ended by CRLF, the last one included.
// Quoting is not added here, so expected lines must already contain it.
QByteArray file_of(const QStringList& lines) {
    QByteArray out("\xEF\xBB\xBF");
    for (const QString& line : lines)
        out += line.toUtf8() + "\r\n";
    return out;
}

// 101 runs every day: 甲 05:30, passes 乙 05:41:30, 丙 05:50/05:51, 丁 05:55.
// 102 (not in service) runs on 平日 only: 甲 25:10:30, 乙 25:20; six cars, 3号, to 丙.
void add_two_trains(TovraxProject& p) {
    // The third and fourth arguments of stop are arrival and departure, with an empty Value where
    // the train has none. The trailing 0 for 乙 is the stop type that marks a pass.
    ObjectRef a = add_train(p, "tr1", "101", {"D1", "D2", "D3"},
                            make_array({stop("G1", "E1", Value(), "05:30:00"),
                                        stop("G1", "E2", "05:41:30", "05:41:30", 0),
                                        stop("G1", "E3", "05:50:00", "05:51:00"),
                                        stop("G1", "E4", "05:55:00", Value())}));
    // The line break has to come out as a space, giving "二行 目", so that the note stays on one CSV
    // line.
    a->set("note", QStringLiteral("二行\n目"));
    ObjectRef b = add_train(p, "tr2", "102", {"D1"},
                            make_array({stop("G1", "E1", Value(), "25:10:30"), stop("G1", "E2", "25:20:00", "25:20:00")}),
                            "T2");
    b->set("named_train_number", 3);
    // A comma and quotes force quoting: the field is written as "a,""b""" with its inner quotes
    // doubled.
    b->set("note", QStringLiteral("a,\"b\""));
    // Cars, destination and operations belong to the train's record for one diagram, here D1, not
    // to the master train that holds number, note and stops.
    ObjectRef r = record(p, "D1", "tr2");
    r->set("car_count", 6);
    r->set("destination", QStringLiteral("丙"));
    r->set("operations", make_array({make_object({{"operation_id", "op1"}, {"formation_is_reversed", false}})}));
}

// Goes back through the program's own decoder and CSV reader. Tests using it check cell contents;
// byte order mark, line endings and quoting are pinned by golden.
QList<QStringList> rows_of(const QByteArray& bytes) {
    return read_csv(decode_csv_bytes(bytes, CsvEncoding::Utf8));
}

// Gives the first row whose first cell equals the label. When there is none the list is empty, and
// value(n) on it yields an empty string instead of reading out of range.
QStringList row_labelled(const QByteArray& bytes, const QString& label) {
    for (const QStringList& row : rows_of(bytes))
        if (row.value(0) == label)
            return row;
    return {};
}

// Clears the fifteen flags one by one, matching the dialog's fifteen check boxes. An option added
// to ExportOptions keeps its default here until it is cleared too.
ExportOptions all_off() {
    ExportOptions o;
    o.include_not_in_service = o.split_station = o.train_number = o.operation_day = o.operation_number = false;
    o.car_count = o.train_type = o.named_number = o.destination = o.resolve_destination = false;
    o.subsequent = o.note = o.include_pass = o.show_seconds = o.over24 = false;
    return o;
}

ObjectRef link_to(const QString& id) {
    return make_train_link("R", "outbound", id);
}

}  // namespace

// Each test except the one for the dialog's defaults builds its own project, fills it, and only
// then calls update_data for route R, diagram D1, outbound. The export works from the model, so
// the order matters: project first, model second, export last.
class TestExportCsv : public QObject {
    Q_OBJECT

private slots:
    void golden_data() {
        QTest::addColumn<int>("variant");
        QTest::addColumn<QStringList>("lines");
        // Seconds are dropped, not rounded: 05:41:30 gives 05:41, with a bar in front for the
        // pass. 101 has no destination of its own and shows its last stop 丁, while 102 shows 丙
        // from its record although its stops end at 乙. Running on all three diagrams reads (毎日),
        // on D1 alone 平.
        QTest::newRow("defaults") << 0
                                  << QStringList{"列車番号,101,102",
                                                 "運転日,(毎日),平",
                                                 "運用番号,,A01",
                                                 "両数,,6両",
                                                 "種別・愛称,普,回送",
                                                 "号数,,3号",
                                                 "行き先,丁,丙",
                                                 "甲 [発],05:30,25:10",
                                                 "乙,|05:41,25:20",
                                                 "丙 [着],05:50,",
                                                 "丙 [発],05:51,",
                                                 "丁 [着],05:55,",
                                                 "丁 [発],,",
                                                 "戊 [着],,",
                                                 "連続する列車,,",
                                                 "備考,二行 目,\"a,\"\"b\"\"\""};
        // 102 disappears because its type is not in service, and the rows with an option of their
        // own go too. Station rows have no such option; 乙 stays with an empty cell, since pass
        // times are off.
        QTest::newRow("all off") << 1
                                 << QStringList{"甲 [発],05:30", "乙,", "丙 [着],05:50", "丙 [発],05:51",
                                                "丁 [着],05:55", "丁 [発],", "戊 [着],"};
        // Station name and 着 or 発 take separate columns, so every other row gets an empty second
        // cell and trains start at the third column.
        QTest::newRow("split") << 2
                               << QStringList{"列車番号,,101,102",
                                              "運転日,,(毎日),平",
                                              "運用番号,,,A01",
                                              "両数,,,6両",
                                              "種別・愛称,,普,回送",
                                              "号数,,,3号",
                                              "行き先,,丁,丙",
                                              "甲,発,05:30,25:10",
                                              "乙,,|05:41,25:20",
                                              "丙,着,05:50,",
                                              "丙,発,05:51,",
                                              "丁,着,05:55,",
                                              "丁,発,,",
                                              "戊,着,,",
                                              "連続する列車,,,",
                                              "備考,,二行 目,\"a,\"\"b\"\"\""};
    }
    void golden() {
        // 0 keeps the default options, 1 turns everything off, 2 only splits the station column.
        QFETCH(int, variant);
        QFETCH(QStringList, lines);
        auto p = make_project();
        add_two_trains(*p);
        TimetableModel model(*p);
        model.update_data("R", "D1", "outbound");
        ExportOptions options;
        if (variant == 1)
            options = all_off();
        if (variant == 2)
            options.split_station = true;
        // The whole project as JSON, taken before and compared after, so an export that fills in a
        // missing record or changes a value is caught.
        const QByteArray before = QByteArray::fromStdString(to_json(Value(p->to_dict()), false));
        // Compares raw bytes, which is what covers the byte order mark, line endings and quoting.
        QCOMPARE(build_export(model, options), file_of(lines));
        QCOMPARE(QByteArray::fromStdString(to_json(Value(p->to_dict()), false)), before);
    }

    void times_data() {
        QTest::addColumn<bool>("seconds");
        QTest::addColumn<bool>("over24");
        QTest::addColumn<bool>("pass");
        QTest::addColumn<QStringList>("cells");  // 甲 of 102, then 乙 of 101
        QTest::newRow("default") << false << true << true << QStringList{"25:10", "|05:41"};
        // Without the notation past 24 hours the time wraps: 25:10:30 less 24 hours is 01:10:30,
        // shown as 01:10.
        QTest::newRow("modulo") << false << false << true << QStringList{"01:10", "|05:41"};
        QTest::newRow("modulo, seconds") << true << false << true << QStringList{"01:10:30", "|05:41:30"};
        // The bar goes together with the time; the cell is left empty, not marked.
        QTest::newRow("no pass times") << false << true << false << QStringList{"25:10", ""};
    }
    void times() {
        QFETCH(bool, seconds);
        QFETCH(bool, over24);
        QFETCH(bool, pass);
        QFETCH(QStringList, cells);
        auto p = make_project();
        add_two_trains(*p);
        TimetableModel model(*p);
        model.update_data("R", "D1", "outbound");
        ExportOptions options;
        options.show_seconds = seconds;
        options.over24 = over24;
        options.include_pass = pass;
        const QByteArray bytes = build_export(model, options);
        // Column 0 holds the label, 1 is train 101 and 2 is 102, in the order they were added.
        QCOMPARE(row_labelled(bytes, "甲 [発]").value(2), cells.at(0));
        QCOMPARE(row_labelled(bytes, "乙").value(1), cells.at(1));
        // Stopping times of the passing train are written as usual.
        QCOMPARE(row_labelled(bytes, "丙 [着]").value(1), seconds ? QStringLiteral("05:50:00") : QStringLiteral("05:50"));
    }

    // The pass mark follows the stop type as read: a whole number that fits an int, else 1.
    void stop_type_from_a_file_data() {
        // Holds JSON text instead of a number, so that each value gets the type the parser would
        // give it when read from a project file.
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("cell");  // 乙 of 101
        // Written as a fraction but whole, so it reads as 0 and passes.
        QTest::newRow("0.0 passes") << QByteArray("0.0") << "|05:41";
        // The pass mark is not tied to zero alone; a negative type gets it too.
        QTest::newRow("-1") << QByteArray("-1") << "|05:41";
        // Too large for an int, so it counts as 1 and stops. Cutting it down to its low 32 bits
        // would give 0 and wrongly mark a pass.
        QTest::newRow("2^32 stops") << QByteArray("4294967296") << "05:41";
        QTest::newRow("1e300 stops") << QByteArray("1e300") << "05:41";
    }
    void stop_type_from_a_file() {
        QFETCH(QByteArray, json);
        QFETCH(QString, cell);
        auto p = make_project();
        add_two_trains(*p);
        // Replaces the stop type of the second stop, 乙, before the model is loaded. The fixture's
        // value there is 0, so the two rows without a bar show that the new value was read.
        p->master_train("R", "outbound", "tr1")->get("stops").as_array()->at(1).as_object()->set(
            "stop_type", parse_json(json.toStdString()));
        TimetableModel model(*p);
        model.update_data("R", "D1", "outbound");
        QCOMPARE(row_labelled(build_export(model, ExportOptions()), "乙").value(1), cell);
    }

    void in_service_only_leaves_out_other_types() {
        auto p = make_project();
        add_two_trains(*p);
        // These two have no usable type. They are exported by default but do not count as in
        // service, so switching the option off leaves 101 alone.
        add_train(*p, "tr3", "103", {"D1"}, make_array(), Value());   // no type
        add_train(*p, "tr4", "104", {"D1"}, make_array(), "T9");      // unknown type
        TimetableModel model(*p);
        model.update_data("R", "D1", "outbound");
        ExportOptions options;
        QCOMPARE(row_labelled(build_export(model, options), "列車番号"),
                 QStringList({"列車番号", "101", "102", "103", "104"}));
        options.include_not_in_service = false;
        QCOMPARE(row_labelled(build_export(model, options), "列車番号"), QStringList({"列車番号", "101"}));
    }

    void destinations_through_subsequent_trains() {
        auto p = make_project();
        // The x trains' own stops, ending at 乙. Each train gets a deep copy, so they do not share
        // one array.
        const ArrayRef to_b = make_array({stop("G1", "E1", Value(), "06:00:00"), stop("G1", "E2", "06:05:00", Value())});
        add_train(*p, "y1", "Y1", {"D1"});
        add_train(*p, "y2", "Y2", {"D1"});
        // z1 and z2 run on D2 only and so are absent from the diagram being exported, D1.
        add_train(*p, "z1", "Z1", {"D2"});
        add_train(*p, "z2", "Z2", {"D2"});
        record(*p, "D1", "y1")->set("destination", QStringLiteral("丙"));
        record(*p, "D1", "y2")->set("destination", QStringLiteral("丁"));
        // Covers one link, two links with different destinations, two links to trains that do not
        // run on D1, and one such link.
        const QList<QPair<QString, QStringList>> trains = {
            {"x1", {"y1"}}, {"x2", {"y1", "y2"}}, {"x3", {"z1", "z2"}}, {"x4", {"z1"}}};
        for (const auto& [id, links] : trains) {
            add_train(*p, id, id.toUpper(), {"D1"}, deep_copy(to_b));
            ArrayRef subs = make_array();
            for (const QString& l : links)
                subs->push_back(link_to(l));
            record(*p, "D1", id)->set("subsequent_trains", subs);
        }
        TimetableModel model(*p);
        model.update_data("R", "D1", "outbound");
        ExportOptions options;
        options.train_number = true;
        const QByteArray resolved = build_export(model, options);
        // Columns are y1, y2, then x1 to x4. x1 takes 丙 from y1, x2 joins both as 丙/丁, x3 stays
        // empty because neither of its two trains runs, and x4, with a single such link, falls
        // back to its own last stop 乙.
        QCOMPARE(row_labelled(resolved, "行き先"), QStringList({"行き先", "丙", "丁", "丙", "丙/丁", "", "乙"}));
        options.resolve_destination = false;
        // With resolving off, each train that has links shows (連続), while a destination set on the
        // record, as for y1 and y2, is still written.
        QCOMPARE(row_labelled(build_export(model, options), "行き先"),
                 QStringList({"行き先", "丙", "丁", "(連続)", "(連続)", "(連続)", "(連続)"}));
    }

    void a_cycle_of_links_ends() {
        auto p = make_project();
        // The two trains end at different stations, 乙 for a and 丙 for b, so the result tells at
        // which one the walk stopped.
        add_train(*p, "a", "A", {"D1"}, make_array({stop("G1", "E1", Value(), "06:00:00"), stop("G1", "E2", "06:05:00", Value())}));
        add_train(*p, "b", "B", {"D1"}, make_array({stop("G1", "E2", Value(), "06:10:00"), stop("G1", "E3", "06:15:00", Value())}));
        record(*p, "D1", "a")->set("subsequent_trains", make_array({link_to("b")}));
        record(*p, "D1", "b")->set("subsequent_trains", make_array({link_to("a")}));
        TimetableModel model(*p);
        model.update_data("R", "D1", "outbound");
        // Counting a as the first, the walk goes a, b, a, b, a, b and gives b's last stop. A limit
        // one step longer or shorter would end on a and give 乙.
        QCOMPARE(_resolve_destination_for_export(record(*p, "D1", "a"), p->master_train("R", "outbound", "a"), *p, "D1"),
                 QStringLiteral("丙"));  // the sixth train followed is b again
    }

    void subsequent_row_and_running_days() {
        auto p = make_project();
        // Three more diagrams beside the fixture's three, so a train can run on many days without
        // running on all of them, which would read (毎日).
        for (const QString& d : QStringList{"D4", "D5", "D6"}) {
            p->diagrams->set(d, make_object({{"diagram_id", d},
                                             {"diagram_name", d},
                                             {"diagram_initial", d.right(1)},
                                             {"operations", make_object()},
                                             {"operation_groups", make_object()},
                                             {"operation_groups_order", make_array()}}));
            p->diagrams_order->push_back(d);
            // The route keeps its trains per diagram, so each new diagram needs its own lists
            // there as well.
            ensure_object(p->route("R"), "trains_by_diagram")
                ->set(d, make_object({{"outbound_trains", make_object()}, {"outbound_trains_order", make_array()}}));
        }
        add_train(*p, "w", "W", {"D1", "D2", "D4", "D5", "D6"});
        // An empty number is shown as (番号なし). This train runs on D2 only and is still listed, so
        // the row does not depend on the diagram shown.
        add_train(*p, "n", "", {"D2"});
        add_train(*p, "y", "Y1", {"D1"});
        // Of five links only the first and last are shown. An unknown id, an empty id and a link
        // naming route Q are skipped without leaving a gap, although a train y exists on R.
        ArrayRef subs = make_array({link_to("n"), link_to("gone"), make_train_link("R", "outbound", QString()),
                                    make_train_link("Q", "outbound", "y"), link_to("y")});
        record(*p, "D1", "w")->set("subsequent_trains", subs);
        TimetableModel model(*p);
        model.update_data("R", "D1", "outbound");
        const QByteArray bytes = build_export(model, ExportOptions());
        QCOMPARE(row_labelled(bytes, "連続する列車").value(1), QStringLiteral("(番号なし) Y1"));
        // W runs on D1, D2, D4, D5 and D6. The first three initials are written and the remaining
        // two become "..".
        QCOMPARE(row_labelled(bytes, "運転日").value(1), QStringLiteral("平休4.."));
    }

    void running_days_follow_the_diagram_order() {
        auto p = make_project();
        add_train(*p, "w", "W", {"D1", "D2"});
        // The sidebar's drag reorders the project's diagrams, not the trains' lists.
        p->diagrams_order->clear();
        // The train's own list says D1 then D2, but here D2 comes before D1, so the expected text
        // is 休平 and not 平休.
        for (const char* d : {"D2", "D3", "D1"})
            p->diagrams_order->push_back(d);
        TimetableModel model(*p);
        model.update_data("R", "D1", "outbound");
        // The table on screen and the exported file have to agree on the order, so both are
        // checked.
        QCOMPARE(model.data(model.index(TimetableModel::RUNNING_DAYS_ROW, 0)).toString(), QStringLiteral("休平"));
        QCOMPARE(row_labelled(build_export(model, ExportOptions()), "運転日").value(1), QStringLiteral("休平"));
    }

    void no_saved_train_gives_labels_alone() {
        auto p = make_project();
        TimetableModel model(*p);
        model.update_data("R", "D1", "outbound");
        ExportOptions options;
        const QList<QStringList> rows = rows_of(build_export(model, options));
        // Seven rows above the stations, seven station rows, then subsequent trains and notes.
        QCOMPARE(rows.size(), 16);
        for (const QStringList& row : rows)
            QCOMPARE(row.size(), 1);
        options.split_station = true;
        const QList<QStringList> split = rows_of(build_export(model, options));
        // Index 7 is the first station row, right after the seven header rows.
        QCOMPARE(split.value(7), QStringList({"甲", "発"}));
        for (const QStringList& row : split)
            QCOMPARE(row.size(), 2);
    }

    void dialog_defaults_and_order() {
        ExportCsvSettingsDialog dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("エクスポートオプション"));
        QStringList texts;
        QList<bool> states;
        // findChildren follows the order in which the boxes were added to their parent, so this
        // pins their sequence as well as their texts.
        for (QCheckBox* box : dialog.findChildren<QCheckBox*>()) {
            texts << box->text();
            states << box->isChecked();
        }
        QCOMPARE(texts.size(), 15);
        QCOMPARE(texts.first(), QStringLiteral("営業列車以外も出力する"));
        QCOMPARE(texts.last(), QStringLiteral("24時以降の時刻表記を使用する"));
        // The two unchecked boxes, second and second to last, are the split station column and the
        // seconds.
        QCOMPARE(states, QList<bool>({true, false, true, true, true, true, true, true, true, true, true, true, true,
                                      false, true}));
        // One box is turned on and one off, while a third stays untouched, so options() must
        // follow the boxes in both directions and keep the other defaults.
        dialog.chk_split_station->setChecked(true);
        dialog.chk_over24->setChecked(false);
        const ExportOptions o = dialog.options();
        QVERIFY(o.split_station && !o.over24 && o.include_not_in_service);
    }

    void flow_refuses_off_screen() {
        auto p = make_project();
        TimetableModel model(*p);
        model.update_data("R", "D1", "outbound");
        test::SpyWindow window;
        window.model = &model;
        window.on_screen = false;
        int saves = 0;
        // Stands in for the file dialog and counts its calls, since the refusal has to come before
        // a path is asked for. No answer for the options dialog is queued either, so opening it
        // here would leave the test waiting.
        window.prompts.save_file = [&](QWidget*, const QString&, const QString&, QString*) {
            ++saves;
            return QString();
        };
        export_timetable_to_csv(&window);
        QCOMPARE(window.asked, QStringList({"警告: エクスポート対象の時刻表が表示されていません"}));
        QCOMPARE(saves, 0);
        // Shown, but without a diagram: the same warning.
        window.on_screen = true;
        // A null diagram id leaves the model with no timetable to export even though the window
        // counts as shown.
        model.update_data("R", QString(), "outbound");
        export_timetable_to_csv(&window);
        // Messages pile up in the spy window, so two means exactly one more warning.
        QCOMPARE(window.asked.size(), 2);
    }

    void flow_writes_and_reports() {
        QTemporaryDir dir;
        const QString path = dir.filePath("out.csv");
        auto p = make_project();
        add_two_trains(*p);
        TimetableModel model(*p);
        model.update_data("R", "D1", "outbound");
        test::SpyWindow window;
        window.model = &model;
        QString caption, filter;
        // Returns a fixed path in place of the user's choice and keeps the caption and filter for
        // checking.
        window.prompts.save_file = [&](QWidget*, const QString& c, const QString& f, QString*) {
            caption = c;
            filter = f;
            return path;
        };
        // Queued before the export starts, because the export blocks while the options dialog is
        // open.
        answer_modal<ExportCsvSettingsDialog>([](ExportCsvSettingsDialog* d) {
            d->chk_show_seconds->setChecked(true);
            d->accept();
        });
        export_timetable_to_csv(&window);
        QCOMPARE(caption, QStringLiteral("時刻表をCSVにエクスポート"));
        QCOMPARE(filter, QStringLiteral("CSVファイル (*.csv)"));
        QCOMPARE(window.asked, QStringList({"情報: CSVエクスポートが完了しました。"}));
        // Defaults plus the one change made in the dialog, so the file matches only if the chosen
        // options reach the export.
        ExportOptions expected;
        expected.show_seconds = true;
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), build_export(model, expected));

        // Cancelling the options writes nothing and says nothing.
        QFile::remove(path);
        answer_modal<ExportCsvSettingsDialog>([](ExportCsvSettingsDialog* d) { d->reject(); });
        export_timetable_to_csv(&window);
        QVERIFY(!QFile::exists(path));
        // Still the single message from the successful export above.
        QCOMPARE(window.asked.size(), 1);
    }

    void flow_keeps_old_file_when_the_write_fails() {
        QTemporaryDir dir;
        const QString path = dir.filePath("out.csv");
        {
            // The inner scope closes the file, so "old" is on disk before the export touches the
            // path.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("old");
        }
        auto p = make_project();
        add_two_trains(*p);
        TimetableModel model(*p);
        model.update_data("R", "D1", "outbound");
        test::SpyWindow window;
        window.model = &model;
        window.prompts.save_file = [&](QWidget*, const QString&, const QString&, QString*) { return path; };
        answer_modal<ExportCsvSettingsDialog>([](ExportCsvSettingsDialog* d) { d->accept(); });

        // A file size limit stands for a full disk: the write comes up short.
        struct rlimit old_limit {};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
        // Going over the limit raises SIGXFSZ, whose default action ends the process. Ignored, it
        // lets the write fail with an error that the export can report.
        auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = old_limit;
        // Only the soft limit is lowered, so the process may raise it again afterwards. The two
        // trains give a CSV well over 64 bytes, so the write cannot complete.
        small.rlim_cur = 64;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        export_timetable_to_csv(&window);
        // Restored before any check: a failing QCOMPARE returns from the function at once and
        // would leave the limit in force for the rest of the run.
        setrlimit(RLIMIT_FSIZE, &old_limit);
        std::signal(SIGXFSZ, old_handler);

        QCOMPARE(window.asked.size(), 1);
        // Only the fixed beginning is compared; the detail after the line break is left open.
        QVERIFY2(window.asked.first().startsWith("エラー: CSVエクスポート中にエラーが発生しました:\n"),
                 qPrintable(window.asked.first()));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // A failed export must leave the earlier file whole, so the destination may not be
        // truncated or replaced before the new content has been written completely.
        QCOMPARE(f.readAll(), QByteArray("old"));
    }
};

QTEST_MAIN(TestExportCsv)
#include "tst_export_csv.moc"
