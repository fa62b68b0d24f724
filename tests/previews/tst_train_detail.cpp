// The train detail: which trains it collects and in which order, the rows of each table,
// the header's operations and car count, the continuation row and its links, the markup.

#include "preview_fixture.h"

#include "previews/train_detail.h"

#include <QAbstractTextDocumentLayout>
#include <QCheckBox>
#include <QRegularExpression>
#include <QScrollBar>

using namespace tovrax;
using namespace preview_fixture;

namespace {

// Each end holds one time: a1 a departure, b1 an arrival, the other left null. Callers often pass
// only a departure, so with "06:00:00" the arrival stays at 05:02:00, before it; that does no harm
// where only the first time decides the order.
ArrayRef run_a_to_b(const QString& departure = "05:00:00", const QString& arrival = "05:02:00") {
    return make_array({stop("S1", "a1", Value(), departure), stop("S1", "b1", arrival, Value())});
}

// Train numbers in the order collected, so one comparison with a list checks membership and order
// together.
QStringList numbers(const std::vector<RelatedTrain>& trains) {
    QStringList out;
    for (const RelatedTrain& t : trains)
        out << t.train_number;
    return out;
}

// A chain c0 -> c1 -> ... of R1 outbound trains, c_i leaving A at 05:i0.
void chain(TovraxProject& p, int length) {
    for (int i = 0; i < length; ++i) {
        // The index becomes the departure minute, padded to two digits: c7 leaves at 05:07:00.
        // Every train therefore has its own departure, and the order by time equals the order of
        // the links.
        ObjectRef d = add_train(p, "R1", "outbound", QStringLiteral("c%1").arg(i), QStringLiteral("C%1").arg(i), "SV",
                                run_a_to_b(QStringLiteral("05:%1:00").arg(i, 2, 10, QLatin1Char('0'))));
        // The last train gets no link, so the chain never names a train that was not added.
        if (i + 1 < length)
            d->set(keys::subsequent_trains, make_array({link("R1", "outbound", QStringLiteral("c%1").arg(i + 1))}));
    }
    // Must follow the last change of links: the collection also walks backwards, from c1 to c0 for
    // instance, and the links themselves are stored only on the earlier train.
    p.update_subsequent_reverse_lookup();
}

// Runs the collection and the rendering together, as one table per collected train. The start is
// always looked up as outbound; trains in the other direction appear only when linked.
QString html_of(const TovraxProject& p, const QString& train, bool seconds = false, bool pass = false,
                const QString& route = "R1") {
    return train_detail_html(p, collect_related_trains(p, route, "outbound", train), {seconds, pass});
}

// Returning int lets the result be compared with plain int literals in QCOMPARE, whichever integer
// type QString::count has.
int count(const QString& html, const QString& needle) { return html.count(needle); }

}  // namespace

// Qt Test runs each private slot as a test and feeds it the rows of the slot with the same name
// plus "_data", if there is one. Tests that need a project call build() themselves and change what
// they get, so none relies on another having run before it.
class TestTrainDetail : public QObject {
    Q_OBJECT

private slots:
    void single_train() {
        TovraxProject p = build();
        add_train(p, "R1", "outbound", "t", "101", "SV", run_a_to_b());
        TrainDetailPreviewDialog dialog(nullptr, p, "R1", "outbound", "t");
        QCOMPARE(dialog.windowTitle(), QStringLiteral("列車 101 の詳細"));
        QCOMPARE(dialog.size(), QSize(480, 640));
        QVERIFY(!dialog.chk_show_seconds->isChecked());
        QVERIFY(!dialog.chk_show_pass->isChecked());
        QVERIFY(!dialog.text_browser->openLinks());
        const QString html = html_of(p, "t");
        QCOMPARE(count(html, "<table"), 1);
        // With no links on the train there is nothing to continue into, so the row is left out
        // entirely rather than shown empty.
        QVERIFY(!html.contains(QStringLiteral("連続する列車")));
        // A train without a master: nothing shown, no number in the title.
        TrainDetailPreviewDialog none(nullptr, p, "R1", "outbound", "missing");
        // Both spaces around the missing number stay, as the title is a fixed text with the number
        // put in.
        QCOMPARE(none.windowTitle(), QStringLiteral("列車  の詳細"));
        QVERIFY(none.text_browser->toPlainText().isEmpty());
    }

    void cycle_and_chain() {
        TovraxProject p = build();
        ObjectRef a = add_train(p, "R1", "outbound", "A", "A", "SV", run_a_to_b("06:00:00"));
        ObjectRef b = add_train(p, "R1", "inbound", "B", "B", "SV", run_a_to_b("05:00:00"));
        a->set(keys::subsequent_trains, make_array({link("R1", "inbound", "B")}));
        b->set(keys::subsequent_trains, make_array({link("R1", "outbound", "A")}));
        p.update_subsequent_reverse_lookup();
        // The two trains link to each other, so the walk has to remember what it has seen: each
        // appears once. B comes first because it leaves at 05:00, although the walk started from
        // A, which leaves at 06:00.
        QCOMPARE(numbers(collect_related_trains(p, "R1", "outbound", "A")), QStringList({"B", "A"}));

        TovraxProject q = build();
        // Nine trains, c0 to c8, so that from c1 two of them (c7 and c8) lie beyond the reach of
        // five links forward.
        chain(q, 9);
        // From c1: the one before it and the next five.
        QCOMPARE(numbers(collect_related_trains(q, "R1", "outbound", "c1")),
                 QStringList({"C0", "C1", "C2", "C3", "C4", "C5", "C6"}));
        // The fifth's row links to the sixth, which has no table.
        const QString html = html_of(q, "c1");
        // One table each for C0 to C6.
        QCOMPARE(count(html, "<table"), 7);
        // C0 to C5 each have a single follower whose table comes next, so only C6 shows the row.
        QCOMPARE(count(html, QStringLiteral("連続する列車")), 1);
        QVERIFY(html.contains(QStringLiteral("連続する列車: <a href=\"#train_R1_outbound_c7\">C7</a>")));
    }

    void continuation_rule() {
        TovraxProject p = build();
        ObjectRef first = add_train(p, "R1", "outbound", "f", "F1", "SV", run_a_to_b("05:00:00"));
        add_train(p, "R1", "outbound", "n", "N1", "SV", run_a_to_b("06:00:00"));
        add_train(p, "R1", "outbound", "m", "", "SV", run_a_to_b("07:00:00"));
        // One follower, next in the list: no row.
        first->set(keys::subsequent_trains, make_array({link("R1", "outbound", "n")}));
        p.update_subsequent_reverse_lookup();
        // Only n is linked, so m gets no table even though it is in the project; N1 directly
        // follows F1 and the row would tell nothing new.
        QCOMPARE(count(html_of(p, "f"), QStringLiteral("連続する列車")), 0);
        // Two followers (one without a number, one without a master): a row.
        first->set(keys::subsequent_trains,
                   make_array({link("R1", "outbound", "n"), link("R1", "outbound", "m"), link("R1", "outbound", "gone"),
                               link("R1", "", "bad"), link("R1", "outbound", "n")}));
        // The lookup is rebuilt after every change of links in this test, since the next rendering
        // collects the trains anew.
        p.update_subsequent_reverse_lookup();
        // Five links give three anchors: the one with an empty direction is dropped and so is the
        // second n. A train without a master keeps its link, under the same text as a train
        // without a number. The closing cell tag in the expected text proves that nothing comes
        // after the third.
        const QString html = html_of(p, "f");
        QVERIFY(html.contains(QStringLiteral("連続する列車: <a href=\"#train_R1_outbound_n\">N1</a> "
                                             "<a href=\"#train_R1_outbound_m\">(番号なし)</a> "
                                             "<a href=\"#train_R1_outbound_gone\">(番号なし)</a></td>")));
        // One follower whose table is not next: a row.
        first->set(keys::subsequent_trains, make_array({link("R1", "outbound", "m")}));
        // A train before f, listed between f and m.
        add_train(p, "R1", "outbound", "between", "B", "SV", run_a_to_b("06:30:00"))
            ->set(keys::subsequent_trains, make_array({link("R1", "outbound", "f")}));
        p.update_subsequent_reverse_lookup();
        // "between" is reached backwards, as it links to f, and its 06:30 puts it between 05:00
        // and 07:00. The unnumbered m shows as an empty string.
        QCOMPARE(numbers(collect_related_trains(p, "R1", "outbound", "f")), QStringList({"F1", "B", ""}));
        // F1 continues into m, but B's table comes next; B continues into f, but m's table comes
        // next. Both need the row, while m has no follower and no row.
        QCOMPARE(count(html_of(p, "f"), QStringLiteral("連続する列車")), 2);
    }

    void junction_groups() {
        TovraxProject p = build();
        // One line: two segments of L1 meeting at B.
        p.route("R1")->set("line_segments", make_array({segment("S1", "L1", "a1", "b1"), segment("S1b", "L1", "b1", "d1"),
                                                        segment("S2", "L2", "d2", "f2")}));
        // B is named by two stops, the end of S1 and the start of S1b, and D likewise by d1 and
        // d2. Each such pair has to become one station in the table, with the arrival of the first
        // stop and the departure of the second.
        add_train(p, "R1", "outbound", "j", "J", "SV",
                  make_array({stop("S1", "a1", Value(), "05:00:00"), stop("S1", "b1", "05:02:00", Value()),
                              stop("S1b", "b1", Value(), "05:03:00"), stop("S1b", "d1", "05:06:00", Value()),
                              stop("S2", "d2", Value(), "05:07:30"), stop("S2", "e2", "05:09:00", "05:09:00")}));
        const QString html = html_of(p, "j");
        // B: one name, one number spanning both times.
        QCOMPARE(count(html, QStringLiteral(">坂下</td>")), 1);
        QCOMPARE(count(html, QStringLiteral(">A2</td>")), 1);
        // The number cell spans the arrival row and the departure row, 05:02 and 05:03. Both stops
        // are on L1, so a second cell would only repeat A2.
        QVERIFY(html.contains(QStringLiteral("rowspan=\"2\" style=\"background-color: #cc0000;\">A2</td>")));
        QVERIFY(html.contains(QStringLiteral("<nobr>05:02</nobr>")));
        QVERIFY(html.contains(QStringLiteral("<nobr>05:03</nobr>")));
        // D: two lines, their numbers one above the other in their colours.
        QVERIFY(html.contains(QStringLiteral("style=\"background-color: #cc0000;\">A4</td><td width=\"70\" align=\"center\" style=\"padding: 0px 5px;\"><nobr>05:06</nobr>")));
        // d2 leaves at 05:07:30 and shows as 05:07: without seconds the time is cut, not rounded.
        QVERIFY(html.contains(QStringLiteral("style=\"background-color: #00aa00;\">B1</td><td width=\"70\" align=\"center\" style=\"padding: 0px 5px;\"><nobr>05:07</nobr>")));
        // Passing there: one time cell beside both numbers, which have no padding.
        p.master_train("R1", "outbound", "j")->get("stops").as_array()->at(4).as_object()->set(keys::stop_type, 0);
        // Only d2, the fifth stop, was set to 0; d1 keeps its type and its arrival of 05:06. The
        // pair still shows as one passing, with d2's 05:07 in brackets. Passes must be switched on
        // here or the station would not be listed.
        const QString passing = html_of(p, "j", false, true);
        QVERIFY(passing.contains(QStringLiteral("style=\"background-color: #cc0000; padding: 0px;\">A4</td><td width=\"70\" align=\"center\" rowspan=\"2\"><nobr>(05:07)</nobr>")));
        QVERIFY(passing.contains(QStringLiteral("style=\"background-color: #00aa00; padding: 0px;\">B1</td></tr>")));
        // Read from the first rendering, where the train stops at D: two numbers and two times,
        // yet the name appears once.
        QCOMPARE(count(html, QStringLiteral(">大町</td>")), 1);
        // E: equal times, one row.
        QVERIFY(html.contains(QStringLiteral(">B2</td><td width=\"70\" align=\"center\"><nobr>05:09</nobr></td>")));
    }

    // The last argument of stop() gives the stop type: b1 has 0 and c1 has -1. Both are hidden
    // unless passes are shown, even c1 with its differing arrival and departure.
    void passing_and_zebra() {
        TovraxProject p = build();
        add_train(p, "R1", "outbound", "z", "Z", "SV",
                  make_array({stop("S1", "a1", Value(), "05:00:00"), stop("S1", "b1", Value(), "05:01:00", 0),
                              stop("S1", "c1", "05:02:00", "05:02:30", -1), stop("S1", "d1", "05:04:00", Value())}));
        const QString hidden = html_of(p, "z");
        QVERIFY(!hidden.contains(QStringLiteral("坂下")));
        QVERIFY(!hidden.contains(QStringLiteral("千歳")));
        // Picks the background of each table row in document order, so the list also gives the
        // number of rows.
        static const QRegularExpression rows(QStringLiteral("<tr style=\"background-color: (#\\w+);"));
        auto colours = [](const QString& html) {
            QStringList out;
            for (auto it = rows.globalMatch(html); it.hasNext();)
                out << it.next().captured(1);
            return out;
        };
        // The shading alternates over the stations actually listed: with b1 and c1 hidden, d1 is
        // the second and takes the darker colour.
        QCOMPARE(colours(hidden), QStringList({"#ffffff", "#f7f7f7"}));
        const QString shown = html_of(p, "z", true, true);
        // Five rows for four stations. c1 has an arrival row and a departure row, which share one
        // colour, so the shading changes by station and not by row.
        QCOMPARE(colours(shown), QStringList({"#ffffff", "#f7f7f7", "#ffffff", "#ffffff", "#f7f7f7"}));
        QVERIFY(shown.contains(QStringLiteral("<nobr>(05:01:00)</nobr>")));
        // b1 sits on the darker background, so the grey text on white belongs to c1, the third
        // station. Type -1 is greyed like a pass, but its times carry no brackets.
        QVERIFY(shown.contains(QStringLiteral("background-color: #ffffff; color: #888888;\">")));
        // Without seconds, 10:00:00 and 10:00:30 are one time.
        QVERIFY(html_of(p, "z", false, true).contains(QStringLiteral("<nobr>05:02</nobr></td><td>千歳")));
        QVERIFY(shown.contains(QStringLiteral("<nobr>05:02:30</nobr>")));
    }

    // A stop type read as a whole number that fits an int; any other counts as none: stops.
    void stop_type_from_a_file_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("listed");  // with passes hidden
        QTest::newRow("0") << QByteArray("0") << false;
        QTest::newRow("0.0") << QByteArray("0.0") << false;
        // This number has 32 zero bits at its low end, so narrowing it to a 32-bit int would give
        // 0 and hide the station. The range has to be checked before the conversion.
        QTest::newRow("2^32") << QByteArray("4294967296") << true;
        QTest::newRow("1e300") << QByteArray("1e300") << true;
        // A digit in quotes is text, not a number, and is not converted.
        QTest::newRow("text") << QByteArray("\"0\"") << true;
    }

    void stop_type_from_a_file() {
        QFETCH(QByteArray, json);
        QFETCH(bool, listed);
        TovraxProject p = build();
        add_train(p, "R1", "outbound", "z", "Z", "SV",
                  make_array({stop("S1", "a1", Value(), "05:00:00"), stop("S1", "b1", Value(), "05:01:00"),
                              stop("S1", "c1", "05:02:00", Value())}));
        // The value goes through the JSON parser so that it has the type a loaded file would give
        // it: "0.0" arrives as written there, not as an int literal from C++. It replaces the type
        // of b1, the station whose name is searched for below.
        p.master_train("R1", "outbound", "z")->get("stops").as_array()->at(1).as_object()->set(
            keys::stop_type, parse_json(json.toStdString()));
        QCOMPARE(html_of(p, "z").contains(QStringLiteral("坂下")), listed);
    }

    void header_data() {
        QTest::addColumn<Value>("car_count");
        QTest::addColumn<QStringList>("operations");
        QTest::addColumn<QString>("ops_text");   // empty: none
        QTest::addColumn<QString>("cars_text");  // empty: none
        QTest::addColumn<QByteArray>("op4_cars");  // as the file holds it
        // A count stored on the train wins over the operations' sum of 10, even when it is 0.
        QTest::newRow("explicit 0") << Value(0) << QStringList({"op4", "op6"}) << "4号+6号" << "(0両)" << QByteArray("4");
        QTest::newRow("sum 10") << Value() << QStringList({"op4", "op6"}) << "4号+6号" << "(10両)" << QByteArray("4");
        // op0 has no car count, so the sum is 0 and nothing is shown. Compare the first row, where
        // a 0 stored on the train itself is shown.
        QTest::newRow("sum 0: none") << Value() << QStringList({"op0"}) << "0号" << "" << QByteArray("4");
        // An id without an operation record stands for itself in the text and adds nothing to the
        // sum: 0 + 4 = 4.
        QTest::newRow("unknown operation id") << Value() << QStringList({"zz", "op4"}) << "zz+4号" << "(4両)"
                                              << QByteArray("4");
        QTest::newRow("no operations") << Value(8) << QStringList() << "" << "(8両)" << QByteArray("4");
        // Counts read as whole numbers; one past 64 bits counts as none.
        QTest::newRow("own 1e300: the sum") << parse_json("1e300") << QStringList({"op4", "op6"}) << "4号+6号"
                                            << "(10両)" << QByteArray("4");
        // The fraction is dropped, 6.5 to 6, rather than the value being refused.
        QTest::newRow("own 6.5") << parse_json("6.5") << QStringList() << "" << "(6両)" << QByteArray("4");
        // Only the unreadable count drops out; the other operation still adds its 6.
        QTest::newRow("operation 1e300 adds 0") << Value() << QStringList({"op4", "op6"}) << "4号+6号" << "(6両)"
                                                << QByteArray("1e300");
        // 4.5 is cut to 4 before adding, so the sum is 4 + 6 = 10 and not 10.5.
        QTest::newRow("operation 4.5") << Value() << QStringList({"op4", "op6"}) << "4号+6号" << "(10両)"
                                       << QByteArray("4.5");
    }

    void header() {
        QFETCH(Value, car_count);
        QFETCH(QStringList, operations);
        QFETCH(QString, ops_text);
        QFETCH(QString, cars_text);
        QFETCH(QByteArray, op4_cars);
        TovraxProject p = build();
        ObjectRef ops = object_or_null(p.diagram("wd"), keys::operations);
        ops->set("op4", make_object({{"operation_number", "4号"}, {"car_count", parse_json(op4_cars.toStdString())}}));
        ops->set("op6", make_object({{"operation_number", "6号"}, {"car_count", 6}}));
        ops->set("op0", make_object({{"operation_number", "0号"}}));
        ObjectRef d = add_train(p, "R1", "outbound", "h", "H", "SV", run_a_to_b());
        // The named number is stored on the master train, while the car count and the operations
        // go on the record that add_train returns.
        p.master_train("R1", "outbound", "h")->set(keys::named_train_number, 3);
        // Rows with a null count leave the key out altogether instead of storing null.
        if (!car_count.is_null())
            d->set(keys::car_count, car_count);
        ArrayRef list = make_array();
        // An entry in the list may be a bare id or an object holding the id. op6 is written the
        // first way and the others the second, so the rows with op4 and op6 cover a mix of both.
        for (const QString& op : operations)
            list->push_back(op == "op6" ? Value(op) : Value(make_object({{"operation_id", op}})));
        d->set(keys::operations, list);
        const QString html = html_of(p, "h");
        QVERIFY(html.contains(QStringLiteral("<th colspan=\"4\"><span style=\"color: #0000ff;\">普 3号 H列車</span>")));
        // With an empty text this searches for an empty span, which must not be there: without
        // operations the element itself is left out.
        QCOMPARE(html.contains(">" + ops_text + "</span>"), !ops_text.isEmpty());
        QCOMPARE(html.contains(QStringLiteral("両)")), !cars_text.isEmpty());
        // Without this guard an empty expected text would demand an empty span, the opposite of
        // what the line before checks.
        if (!cars_text.isEmpty())
            QVERIFY(html.contains(">" + cars_text + "</span>"));
    }

    // The named number reads as a whole number, as every number from a file; 0 and what
    // reads as none show no "号".
    void named_number_reads_the_whole_number_data() {
        QTest::addColumn<QString>("stored");  // the value as the file holds it
        QTest::addColumn<QString>("title");
        QTest::newRow("integer") << "5" << "普 5号 H列車";
        QTest::newRow("whole double") << "5.0" << "普 5号 H列車";
        // Cut towards zero, 4.5 to 4, as with the car counts.
        QTest::newRow("fraction") << "4.5" << "普 4号 H列車";
        // Only 0 suppresses the number; a negative one is shown as it stands.
        QTest::newRow("negative") << "-2" << "普 -2号 H列車";
        QTest::newRow("zero") << "0" << "普 H列車";
        // 0.5 is cut to 0 first and then treated as 0, so the test for zero has to come after the
        // conversion.
        QTest::newRow("fraction below one") << "0.5" << "普 H列車";
        QTest::newRow("past 64 bits") << "1e300" << "普 H列車";
        QTest::newRow("text") << "\"5\"" << "普 H列車";
        QTest::newRow("null") << "null" << "普 H列車";
    }
    void named_number_reads_the_whole_number() {
        QFETCH(QString, stored);
        QFETCH(QString, title);
        TovraxProject p = build();
        add_train(p, "R1", "outbound", "h", "H", "SV", run_a_to_b());
        p.master_train("R1", "outbound", "h")->set(keys::named_train_number, parse_json(stored.toStdString()));
        const QString html = html_of(p, "h");
        // The title has to fill the span exactly. This also catches a stray second space where the
        // number is left out, as in "普 H列車".
        QVERIFY2(html.contains("<span style=\"color: #0000ff;\">" + title + "</span>"), qPrintable(html));
    }

    void named_zero_and_no_type() {
        TovraxProject p = build();
        // The null type id gives the text for an unset type and the default colour. That differs
        // from an id that names no type, checked further down.
        add_train(p, "R1", "outbound", "n0", "N", Value(), run_a_to_b());
        p.master_train("R1", "outbound", "n0")->set(keys::named_train_number, 0);
        QVERIFY(html_of(p, "n0").contains(QStringLiteral("<span style=\"color: #333333;\">種別未設定 N列車</span>")));
        // A type id naming no type: its colour and short name from an empty record.
        p.master_train("R1", "outbound", "n0")->set(keys::train_type_id, "XX");
        // No short name also means no space before the train number.
        QVERIFY(html_of(p, "n0").contains(QStringLiteral("<span style=\"color: #333333;\">N列車</span>")));
    }

    void no_time_sorts_last() {
        TovraxProject p = build();
        // Hours may run past 24: this is 90001 seconds and sorts after every time of the day
        // before, rather than as one in the morning.
        ObjectRef a = add_train(p, "R1", "outbound", "late", "late", "SV", run_a_to_b("25:00:01"));
        // Neither text can be read as a time, so the train has no first time at all.
        add_train(p, "R1", "outbound", "none", "none", "SV",
                  make_array({stop("S1", "a1", Value(), "bad"), stop("S1", "b1", "1:2:3:4", Value())}));
        add_train(p, "R1", "outbound", "early", "early", "SV", make_array({stop("S1", "a1", "04:00", Value())}));
        // The links name "none" before "early", so the expected order cannot come from the order
        // of the links.
        a->set(keys::subsequent_trains, make_array({link("R1", "outbound", "none"), link("R1", "outbound", "early")}));
        p.update_subsequent_reverse_lookup();
        const auto trains = collect_related_trains(p, "R1", "outbound", "late");
        QCOMPARE(numbers(trains), QStringList({"early", "late", "none"}));
        // "04:00" has no seconds part and still reads as a full time, 14400 seconds.
        QCOMPARE(trains[0].first_time, std::optional<std::int64_t>(4 * 3600));
        QVERIFY(!trains[2].first_time);
    }

    // Every train links to every other: the walk ends at once with all of them.
    void dense_links_complete() {
        TovraxProject p = build();
        std::vector<ObjectRef> records;
        for (int i = 0; i < 60; ++i)
            records.push_back(add_train(p, "R1", "outbound", QStringLiteral("k%1").arg(i), QStringLiteral("K%1").arg(i, 2, 10, QLatin1Char('0')),
                                        "SV", run_a_to_b(QStringLiteral("06:%1:00").arg(i, 2, 10, QLatin1Char('0')))));
        // Each of the 60 trains gets 59 links, 3540 in all. A walk that followed every path
        // instead of every train once would not finish in reasonable time.
        for (int i = 0; i < 60; ++i) {
            ArrayRef links = make_array();
            for (int j = 0; j < 60; ++j)
                if (j != i)
                    links->push_back(link("R1", "outbound", QStringLiteral("k%1").arg(j)));
            records[static_cast<std::size_t>(i)]->set(keys::subsequent_trains, links);
        }
        p.update_subsequent_reverse_lookup();
        const auto trains = collect_related_trains(p, "R1", "outbound", "k30");
        // All 60 are collected, although a chain stops after five followers: the limit counts
        // links from the start, and here every train is one link away.
        QCOMPARE(trains.size(), std::size_t(60));
        // The walk starts from k30, but K00 leaves first, at 06:00.
        QCOMPARE(trains.front().train_number, QStringLiteral("K00"));
    }

    void markup_is_text() {
        TovraxProject p = build();
        ObjectRef ops = object_or_null(p.diagram("wd"), keys::operations);
        ops->set("op", make_object({{"operation_number", "<op>"}, {"car_count", 2}}));
        ObjectRef d = add_train(p, "R1", "outbound", "x", "<b>1</b>", "SV", run_a_to_b());
        // An operation named by its bare id; its number comes from the record above and needs
        // escaping like any other text.
        d->set(keys::operations, make_array({"op"}));
        d->set(keys::car_count, "<3>");
        object_or_null(p.train_types, "SV")->set(keys::train_type_short_name, "<i>");
        // A colour is not escaped but checked: what is no usable colour gives way to #333333, here
        // for the type and below for the line.
        object_or_null(p.train_types, "SV")->set(keys::main_color, "blue\"><script>");
        p.station("A")->set(keys::station_name, "<u>A</u>");
        ObjectRef l1 = object_or_null(p.lines, "L1");
        l1->get("station_list").as_array()->at(0).as_object()->set(keys::station_number, "<n>");
        l1->set(keys::line_color, "#12;");
        const QString html = html_of(p, "x");
        for (const char* raw : {"<b>1", "<op>", "<3>", "<i>", "<u>", "<n>", "<script>", "#12;"})
            QVERIFY2(!html.contains(QString::fromUtf8(raw)), raw);
        // A car count in text is no count: the operations' sum shows.
        for (const char* escaped : {"&lt;b&gt;1&lt;/b&gt;列車", "&lt;op&gt;", "(2両)", "&lt;u&gt;A&lt;/u&gt;", "\">&lt;n&gt;</td>"})
            QVERIFY2(html.contains(QString::fromUtf8(escaped)), escaped);
        QVERIFY(html.contains(QStringLiteral("<span style=\"color: #333333;\">&lt;i&gt; ")));
        // The line colour "#12;" is replaced as well, while the station number in the same cell is
        // kept and escaped.
        QVERIFY(html.contains(QStringLiteral("background-color: #333333;\">&lt;n&gt;")));
    }

    void options_and_links_scroll() {
        TovraxProject p = build();
        const QString odd = QStringLiteral("a_b/c#d");
        chain(p, 6);
        // The last of the chain continues into a train whose id needs encoding, and into
        // a look-alike whose name would equal it with "_" unencoded.
        add_train(p, "R1", "outbound", odd, "ODD", "SV", run_a_to_b("05:00:20"));
        add_train(p, "R1", "outbound", "a%5Fb/c#d", "TWIN", "SV", run_a_to_b("05:00:40"));
        // Replaces c0's single link by three. The two added trains leave at 05:00:20 and 05:00:40,
        // so their tables stand between those of c0 and c1.
        p.diagram_train("R1", "wd", "outbound", "c0")
            ->set(keys::subsequent_trains,
                  make_array({link("R1", "outbound", "c1"), link("R1", "outbound", odd), link("R1", "outbound", "a%5Fb/c#d")}));
        p.update_subsequent_reverse_lookup();
        TrainDetailPreviewDialog dialog(nullptr, p, "R1", "outbound", "c0");
        dialog.show();
        // The scroll range and the positions of links depend on the laid out window, so nothing
        // below can be measured before it is exposed.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QString before = dialog.text_browser->toHtml();
        QVERIFY(!before.contains(QStringLiteral("05:00:00")));
        // No other call is needed between the change and the check: the check box renders the text
        // again by itself.
        dialog.chk_show_seconds->setChecked(true);
        QVERIFY(dialog.text_browser->toPlainText().contains(QStringLiteral("05:00:00")));
        dialog.chk_show_pass->setChecked(true);
        dialog.chk_show_seconds->setChecked(false);
        QVERIFY(!dialog.text_browser->toPlainText().contains(QStringLiteral("05:00:00")));

        QScrollBar* bar = dialog.text_browser->verticalScrollBar();
        // If everything fitted the view, following a link could not move it and the checks below
        // would mean nothing.
        QVERIFY(bar->maximum() > 0);
        for (const QString& number : {QStringLiteral("TWIN"), QStringLiteral("ODD")}) {
            // Back to the top before each link, so that a position above 0 can only come from this
            // round.
            bar->setValue(0);
            const QString anchor = train_detail_anchor("R1", "outbound", number == "ODD" ? odd : QStringLiteral("a%5Fb/c#d"));
            // The href is percent-encoded, so it is decoded once before being compared with the
            // anchor. Comparing whole anchors keeps the two look-alike trains apart.
            QVERIFY(click_link(dialog.text_browser, [&](const QString& href) {
                return QUrl::fromPercentEncoding(href.toLatin1()) == "#" + anchor;
            }));
            QTRY_VERIFY(bar->value() > 0);
            // The table named by the link is at the top of the view now.
            QTextCursor cursor = dialog.text_browser->cursorForPosition(QPoint(10, 30));
            QTextBlock block = cursor.block();
            QString seen;
            // Each table cell is a text block of its own, so a few blocks are read on from the
            // cursor to reach the header with the train number.
            for (int i = 0; i < 8 && block.isValid(); ++i, block = block.next())
                seen += block.text() + " ";
            QVERIFY2(seen.contains(number + "列車"), qPrintable(seen));
        }
        QVERIFY(dialog.text_browser->toPlainText().contains(QStringLiteral("ODD列車")));
    }

    // The last table's link to a train without a table leaves the view where it is; the
    // tables fit the viewport once the vertical scroll bar shows, so no horizontal one.
    void missing_table_link_and_width() {
        TovraxProject p = build();
        // From c0 there is nothing before and five follow, so the tables run from c0 to c5. The
        // last of them continues into c6, which gets a link but no table.
        chain(p, 8);
        TrainDetailPreviewDialog dialog(nullptr, p, "R1", "outbound", "c0");
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTextBrowser* browser = dialog.text_browser;
        QScrollBar* bar = browser->verticalScrollBar();
        // The width only matters with the vertical bar showing, as that bar narrows the viewport.
        QVERIFY(bar->isVisible());
        QCOMPARE(browser->horizontalScrollBar()->maximum(), 0);
        QVERIFY(browser->document()->size().width() <= browser->viewport()->width());

        const QString missing = train_detail_anchor("R1", "outbound", "c6");
        QVERIFY(click_link(browser, [&](const QString& href) {
            return QUrl::fromPercentEncoding(href.toLatin1()) == "#" + missing;
        }));
        // The link is in the last table, so the view has already moved down to reach it. Only from
        // such a position can a jump back to the top be noticed.
        QVERIFY(bar->value() > 0);
        const int at = bar->value();
        // Gives a scroll that is carried out later, from the event loop, time to happen before the
        // position is compared.
        QTest::qWait(20);
        QCOMPARE(bar->value(), at);
    }

    // A time with seconds is wider than its cell; the cell widens rather than breaking
    // the time over two lines, in the one-line and the two-line rows alike.
    void times_stay_on_one_line() {
        TovraxProject p = build();
        // b1 arrives and leaves at different times and so takes two lines; a1 and c1 have one time
        // each and take one.
        add_train(p, "R1", "outbound", "t", "101", "SV",
                  make_array({stop("S1", "a1", Value(), "05:00:15"), stop("S1", "b1", "05:01:45", "05:02:15"),
                              stop("S1", "c1", "05:04:45", Value())}));
        TrainDetailPreviewDialog dialog(nullptr, p, "R1", "outbound", "t");
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        dialog.chk_show_seconds->setChecked(true);
        QTextDocument* document = dialog.text_browser->document();
        // Asking for the size makes the document finish its layout; the line counts below are read
        // from that layout.
        document->documentLayout()->documentSize();
        static const QRegularExpression time(QStringLiteral("\\d\\d:\\d\\d:\\d\\d"));
        QStringList times;
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
            if (!time.match(block.text()).hasMatch())
                continue;
            times << block.text();
            // A time broken over two lines would still be one block with the same text, so only
            // the line count shows the break.
            QVERIFY2(block.layout()->lineCount() == 1, qPrintable(block.text()));
        }
        // Also proves that the loop met all four times; with no match at all it would have checked
        // nothing.
        QCOMPARE(times, QStringList({"05:00:15", "05:01:45", "05:02:15", "05:04:45"}));
    }

    void time_format_data() {
        QTest::addColumn<Value>("time");
        QTest::addColumn<bool>("seconds");
        QTest::addColumn<QString>("shown");
        QTest::newRow("hh:mm:ss") << Value("5:3:7") << true << "05:03:07";
        // Missing seconds are filled with 00, and hours past 24 are kept and not wrapped round to
        // 01.
        QTest::newRow("hh:mm with seconds") << Value("25:05") << true << "25:05:00";
        QTest::newRow("no seconds") << Value("25:05:30") << false << "25:05";
        QTest::newRow("four parts") << Value("1:2:3:4") << true << "1:2:3:4";
        // Without seconds only the first two parts are used and padded, so the same text that is
        // passed through unchanged above becomes 01:02.
        QTest::newRow("four parts without seconds") << Value("1:2:3:4") << false << "01:02";
        // The result goes into the markup as it is, so text that is no time comes back already
        // escaped.
        QTest::newRow("text") << Value("<x>") << false << "&lt;x&gt;";
        QTest::newRow("empty") << Value("") << true << "";
        QTest::newRow("null") << Value() << true << "";
    }

    void time_format() {
        QFETCH(Value, time);
        QFETCH(bool, seconds);
        QFETCH(QString, shown);
        QCOMPARE(format_detail_time(time, seconds), shown);
    }
};

QTEST_MAIN(TestTrainDetail)
#include "tst_train_detail.moc"
