// The station timetable: how it opens, which departures it lists and in which order, the
// hour rows, the destination marks, the markup it writes and its links.

#include "preview_fixture.h"

#include "previews/station_timetable.h"
#include "previews/train_detail.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QTextTable>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabBar>

using namespace tovrax;
using namespace preview_fixture;

namespace {

// Renders departures as "number h:mm" so a test can compare content and order in one step. The
// hour is left unpadded and the minute gets two digits, so hour 7 and minute 5 read "7:05", and
// hour 24 stays 24.
QStringList listed(const std::vector<StationDeparture>& departures) {
    QStringList out;
    for (const StationDeparture& d : departures)
        out << QStringLiteral("%1 %2:%3").arg(d.train_number).arg(d.hour).arg(d.minute, 2, 10, QLatin1Char('0'));
    return out;
}

// line_mode and show_all_types keep the defaults of StationBoardQuery. Tests that need line mode
// or the hidden train types set these members on the returned query.
StationBoardQuery route_query(const QString& station, const QString& route, const QString& direction = "outbound") {
    StationBoardQuery q;
    q.station_id = station;
    q.diagram_id = "wd";
    q.target_id = route;
    q.direction = direction;
    return q;
}

// Departures at B on R1 outbound through S1.
ObjectRef at_b(TovraxProject& p, const QString& id, const QString& number, const Value& type, const Value& departure,
               int stop_type = 1) {
    // Only the middle stop varies. The 04:00 at a1 and the 09:00 arrival at c1 stay put even when
    // a test passes a departure of 24:05, so callers rely on the order of the stops, not on a
    // plausible clock. c1 has an arrival but no departure, which makes it the terminal that the
    // destination marks fall back to.
    return add_train(p, "R1", "outbound", id, number, type,
                     make_array({stop("S1", "a1", Value(), "04:00:00"), stop("S1", "b1", Value(), departure, stop_type),
                                 stop("S1", "c1", "09:00:00", Value())}));
}

// The board is expected as the first frame below the root. An empty board has no table, so the
// result may be null and callers must check it or know that there are departures.
QTextTable* board_table(QTextDocument& document) {
    const QList<QTextFrame*> frames = document.rootFrame()->childFrames();
    return frames.isEmpty() ? nullptr : qobject_cast<QTextTable*>(frames.front());
}

// Selects from the first to the last cursor position of the cell. In an empty cell both positions
// coincide and the result is an empty string, which the empty hour 6 is checked against.
QString cell_text(QTextTable* table, int row, int column) {
    const QTextTableCell cell = table->cellAt(row, column);
    QTextCursor cursor = cell.firstCursorPosition();
    cursor.setPosition(cell.lastCursorPosition().position(), QTextCursor::KeepAnchor);
    return cursor.selectedText();
}

// Column 0 holds the hour labels, so this is the list of hours the board shows, top to bottom. A
// document without a table gives an empty list.
QStringList hour_rows(QTextDocument& document) {
    QStringList out;
    if (QTextTable* table = board_table(document))
        for (int row = 0; row < table->rows(); ++row)
            out << cell_text(table, row, 0);
    return out;
}

// The fragments of the board, in order.
QList<QTextFragment> fragments(const QTextDocument& document) {
    // A fragment is a run of text with one character format. The mark is smaller than its minute,
    // so it comes out as a fragment of its own and its format can be examined alone.
    QList<QTextFragment> out;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            out << it.fragment();
    return out;
}

// The board as markup, the way its look is written down: one table, the hour cells
// and the departures styled inline.
QString reference_markup(const std::vector<StationDeparture>& departures, const QString& even_hour_color) {
    if (departures.empty())
        return QStringLiteral(
            "<div style=\"text-align: center; color: #888888; font-size: 18px; font-family: sans-serif; "
            "line-height: 250px;\">該当する列車はありません</div>");
    QString html = QStringLiteral(
        "<table width=\"100%\" cellspacing=\"0\" cellpadding=\"0\" "
        "style=\"border-collapse: collapse; font-size: 18px; font-family: sans-serif; margin: 0px;\">");
    // next runs through the departures once, across all hours, which works only because they are
    // sorted by time. With departures at 5:10 and 7:00 the outer loop visits 5, 6 and 7. At 6 the
    // inner loop ends at once because the next departure has hour 7, and the row is written with
    // an empty cell.
    std::size_t next = 0;
    for (std::int64_t hour = departures.front().hour; hour <= departures.back().hour; ++hour) {
        html += QStringLiteral(
                    "<tr><td width=\"40\" align=\"center\" valign=\"top\" style=\"background-color: #888888; "
                    "color: #ffffff; font-weight: bold; padding-top: 4px; padding-bottom: 4px;\">%1</td>"
                    "<td valign=\"middle\" style=\"padding: 4px 8px; background-color: %2;\">")
                    .arg(QString::number(hour), hour % 2 ? QStringLiteral("#ffffff") : even_hour_color);
        for (bool first = true; next < departures.size() && departures[next].hour == hour; ++next, first = false) {
            const StationDeparture& d = departures[next];
            // The no-break space keeps a visible gap and the ordinary space after it is where the
            // line may wrap, so breaks fall between departures.
            if (!first)
                html += QStringLiteral("&nbsp; ");
            QString minute = QStringLiteral("%1").arg(d.minute, 2, 10, QLatin1Char('0'));
            // U+2060, the word joiner, takes no width and forbids a line break between the minute
            // and its mark. Without a mark there is nothing to join, so it is left out.
            if (!d.mark.isEmpty())
                minute += QChar(0x2060);
            // The arg() overload with several strings fills all places in one pass, so a "%1"
            // inside an id or a mark is not taken for a place marker. The mark is escaped because
            // it comes from record text.
            html += QStringLiteral(
                        "<nobr><a href=\"%1\" style=\"color: %2; text-decoration: none;\">%3<span "
                        "style=\"font-size: 12px;\">%4</span></a></nobr>")
                        .arg(d.route_id + "/" + d.direction + "/" + d.train_id, d.color, minute, d.mark.toHtmlEscaped());
        }
        html += QStringLiteral("</td></tr>");
    }
    return html + QStringLiteral("</table>");
}

// The width has to be set before the height is read, since wrapping decides how tall the document
// is. The image starts with undefined pixels, so it is filled with white before painting;
// otherwise two equal documents could compare as different. The document keeps the new width
// afterwards.
QImage painted(QTextDocument& document, qreal width) {
    document.setTextWidth(width);
    QImage image(QSizeF(width, document.size().height()).toSize(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    document.drawContents(&painter);
    return image;
}

}  // namespace

// Qt Test runs each private slot as a test, and a slot named like another with "_data" appended
// supplies the rows for it. The class holds no members and each test builds its own project, so
// trains added in one test do not reach another.
class TestStationTimetable : public QObject {
    Q_OBJECT

private slots:
    void membership() {
        const TovraxProject p = build();
        QVERIFY(is_station_in_route(p, "R1", "E"));
        QVERIFY(is_station_in_route(p, "R2", "B"));  // against the line
        QVERIFY(!is_station_in_route(p, "R0", "C"));
        QVERIFY(!is_station_in_route(p, "nowhere", "A"));
        // X belongs to L3, and the opening() row for X relies on this: with no route to offer
        // there, the dialog starts in line mode with L3 as its target.
        QVERIFY(is_station_in_line(p, "L3", "X"));
        QVERIFY(!is_station_in_line(p, "L3", "A"));
        QVERIFY(!is_station_in_line(p, "L9", "A"));
    }

    // The first three columns are what the dialog is given, the others what it must show: the
    // mode, the ids offered in order, the id selected and the direction tab, 0 for outbound and 1
    // for inbound.
    void opening_data() {
        QTest::addColumn<QString>("station");
        QTest::addColumn<QString>("initial_route");
        QTest::addColumn<QString>("direction");
        QTest::addColumn<bool>("line_mode");
        QTest::addColumn<QStringList>("targets");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<int>("tab");
        QTest::newRow("initial route holds it, inbound") << "B" << "R2" << "inbound" << false
                                                        << QStringList({"R0", "R1", "R2"}) << "R2" << 1;
        // R0 does not hold E, so it is neither offered nor selected, and the choice moves to R1,
        // the one route that is.
        QTest::newRow("initial route does not") << "E" << "R0" << "outbound" << false << QStringList({"R1"}) << "R1" << 0;
        // An empty initial route selects the first one offered, and a direction that is neither
        // outbound nor inbound falls back to tab 0.
        QTest::newRow("no initial route") << "B" << "" << "other" << false << QStringList({"R0", "R1", "R2"}) << "R0" << 0;
        QTest::newRow("only on an unused line") << "X" << "R1" << "outbound" << true << QStringList({"L3"}) << "L3" << 0;
        // With nothing to offer, the dialog stays in route mode with an empty combo box, whose
        // current data reads as an empty string. The direction asked for is still honoured.
        QTest::newRow("on nothing") << "Y" << "R1" << "inbound" << false << QStringList() << "" << 1;
    }

    void opening() {
        QFETCH(QString, station);
        QFETCH(QString, initial_route);
        QFETCH(QString, direction);
        QFETCH(bool, line_mode);
        QFETCH(QStringList, targets);
        QFETCH(QString, chosen);
        QFETCH(int, tab);
        TovraxProject p = build();
        StationTimetablePreviewDialog dialog(nullptr, p, station, QString(), initial_route, direction);
        QCOMPARE(dialog.diagram_id, QStringLiteral("wd"));  // the first diagram when none is given
        QCOMPARE(dialog.radio_line->isChecked(), line_mode);
        QCOMPARE(dialog.radio_route->isChecked(), !line_mode);
        QStringList ids;
        for (int i = 0; i < dialog.combo_target->count(); ++i)
            ids << dialog.combo_target->itemData(i).toString();
        QCOMPARE(ids, targets);
        QCOMPARE(dialog.combo_target->currentData().toString(), chosen);
        QCOMPARE(dialog.tab_direction->currentIndex(), tab);
        QCOMPARE(dialog.size(), QSize(720, 720));
        // The test adds no train to the project, so the board must show its note instead of a
        // table.
        QVERIFY(dialog.text_browser->toPlainText().contains(QStringLiteral("該当する列車はありません")));
    }

    void titles_and_labels() {
        TovraxProject p = build();
        // The names carry tags on purpose. A QLabel left on its automatic text format would render
        // them as rich text, so the labels must be set to plain text and show the tags as typed.
        p.station("B")->set(keys::station_name, "<b>坂</b>");
        p.station("B")->set(keys::station_name_kana, "<i>さか</i>");
        StationTimetablePreviewDialog dialog(nullptr, p, "B", "wd", "R1");
        QCOMPARE(dialog.windowTitle(), QStringLiteral("<b>坂</b>の時刻表"));
        QCOMPARE(dialog.label_name->textFormat(), Qt::PlainText);
        QCOMPARE(dialog.label_kana->textFormat(), Qt::PlainText);
        QCOMPARE(dialog.label_kana->text(), QStringLiteral("<i>さか</i>"));
        // A station without its record opens under its id.
        StationTimetablePreviewDialog unknown(nullptr, p, "ZZ", "wd", "R1");
        QCOMPARE(unknown.windowTitle(), QStringLiteral("ZZの時刻表"));
    }

    void which_departures() {
        TovraxProject p = build();
        // "9" is added before "10" with the same time, so the expected order cannot come from the
        // order of insertion.
        at_b(p, "t9", "9", "SV", "07:00:00");
        at_b(p, "t10", "10", "SV", "07:00:00");
        // Stop type 0 does not keep a departure off the board: "pass" is expected at 5:10. What
        // does keep one off is having no time, either a null value or only blanks, as in the next
        // two trains.
        at_b(p, "pass", "pass", "SV", "05:10:00", 0);
        at_b(p, "term", "term", "SV", Value());
        at_b(p, "blank_dep", "blank", "SV", "   ");
        // The time has blanks around it and no seconds, and must still read as 6:00. The train
        // types of this train and of the next two, a null and one named "XX", are hidden until
        // show_all_types is set.
        at_b(p, "ns", "ns", "NS", " 06:00 ");
        at_b(p, "nt", "nt", Value(), "06:30:00");
        at_b(p, "gone", "gone", "XX", "06:45:00");
        ObjectRef placeholder = at_b(p, "ph", "ph", "SV", "06:40:00");
        // A train marked as not to be saved stays off the board even with show_all_types, which is
        // why "ph" is in neither list below.
        placeholder->set(keys::to_be_saved, false);
        // In another diagram and another direction: never here.
        add_train(p, "R1", "outbound", "other_diagram", "hd", "SV", make_array({stop("S1", "b1", Value(), "06:50:00")}), "hd");
        add_train(p, "R1", "inbound", "up", "up", "SV", make_array({stop("S1", "b1", Value(), "06:55:00")}));

        StationBoardQuery q = route_query("B", "R1");
        // "10" before "9" at the same second: numbers as text.
        QCOMPARE(listed(collect_station_departures(p, q)), QStringList({"pass 5:10", "10 7:00", "9 7:00"}));
        q.show_all_types = true;
        QCOMPARE(listed(collect_station_departures(p, q)),
                 QStringList({"pass 5:10", "ns 6:00", "nt 6:30", "gone 6:45", "10 7:00", "9 7:00"}));
        // The same query is used again, so show_all_types is still set here and only the direction
        // changes.
        q.direction = "inbound";
        QCOMPARE(listed(collect_station_departures(p, q)), QStringList({"up 6:55"}));
        // An empty diagram id finds nothing. Falling back to the first diagram is the dialog's
        // work, checked in opening(), and not that of the collecting function.
        q.diagram_id.clear();
        QVERIFY(collect_station_departures(p, q).empty());
    }

    void junction_listed_once() {
        TovraxProject p = build();
        // Arrival on S1, departure on S2: one departure at D.
        add_train(p, "R1", "outbound", "j1", "j1", "SV",
                  make_array({stop("S1", "c1", Value(), "08:00:00"), stop("S1", "d1", "08:05:00", Value()),
                              stop("S2", "d2", Value(), "08:06:00"), stop("S2", "e2", "08:10:00", Value())}));
        // The same departure entered on both stops.
        add_train(p, "R1", "outbound", "j2", "j2", "SV",
                  make_array({stop("S1", "d1", "09:05:00", "09:06:00"), stop("S2", "d2", Value(), "09:06:00")}));
        // D is reached as d1 on S1 and as d2 on S2. For j1 only d2 has a departure; for j2 both
        // stops give 9:06, and listing each stop would show the train twice.
        QCOMPARE(listed(collect_station_departures(p, route_query("D", "R1"))), QStringList({"j1 8:06", "j2 9:06"}));
    }

    void line_mode_follows_the_line() {
        TovraxProject p = build();
        at_b(p, "r1out", "r1out", "SV", "07:00:00");
        add_train(p, "R2", "inbound", "r2in", "r2in", "SV", make_array({stop("T1", "b1", Value(), "08:00:00")}));
        add_train(p, "R2", "outbound", "r2out", "r2out", "SV", make_array({stop("T1", "b1", Value(), "08:30:00")}));
        // A stop on another segment is not this line's; one without a segment is.
        add_train(p, "R0", "outbound", "r0", "r0", "SV",
                  make_array({stop("U1", "b1", Value(), "09:00:00"), stop("", "b1", Value(), "09:10:00"),
                              stop("S1", "b1", Value(), "09:20:00")}));
        StationBoardQuery q = route_query("B", "L1");
        q.line_mode = true;
        // 下り: trains running in the line's order, R2's inbound ones included.
        QCOMPARE(listed(collect_station_departures(p, q)), QStringList({"r1out 7:00", "r2in 8:00", "r0 9:00", "r0 9:10"}));
        q.direction = "inbound";
        // The direction is measured against the line, not the route: r2out is outbound on R2 but
        // runs against L1, so it belongs to the inbound board.
        QCOMPARE(listed(collect_station_departures(p, q)), QStringList({"r2out 8:30"}));
        q.target_id = "L2";
        QVERIFY(collect_station_departures(p, q).empty());
    }

    void hour_rows_and_bound_data() {
        QTest::addColumn<QStringList>("times");
        QTest::addColumn<QStringList>("rows");
        // Hours after midnight go on counting from 24, so 24:05 follows 23:58 in a row of its own
        // and does not wrap to 0 at the top.
        QTest::newRow("23 and 24") << QStringList({"23:58:00", "24:05:00"}) << QStringList({"23", "24"});
        QTest::newRow("empty 6") << QStringList({"05:10:00", "07:00:00"}) << QStringList({"5", "6", "7"});
        QTest::newRow("three-digit hours stay") << QStringList({"100:00", "101:59:59"}) << QStringList({"100", "101"});
        // The board has a row for every hour between the first and the last, so one absurd time
        // would ask for millions of rows; the bound prevents that. Hour 999 is the last one kept.
        // The twenty-digit hour does not fit in 64 bits and must be dropped, not wrapped to a
        // small number.
        QTest::newRow("past hour 999 dropped")
            << QStringList({"998:00", "999:30", "1000:00", "99999999:00", "99999999999999999999:00"})
            << QStringList({"998", "999"});
        // ":30" must not be read as hour 0, since the board would then begin at 0 and show the
        // rows 0 to 7 instead of the single 7.
        QTest::newRow("unreadable dropped") << QStringList({"7", "7:xx", "07:00:00:00", ":30"}) << QStringList({"7"});
    }

    void hour_rows_and_bound() {
        QFETCH(QStringList, times);
        QFETCH(QStringList, rows);
        TovraxProject p = build();
        for (int i = 0; i < times.size(); ++i)
            at_b(p, QStringLiteral("t%1").arg(i), QString::number(i), "SV", times[i]);
        const auto departures = collect_station_departures(p, route_query("B", "R1"));
        QTextDocument document;
        fill_station_timetable(document, departures, "#ddeeff");
        QCOMPARE(hour_rows(document), rows);
        // Odd hours white, even hours the diagram's colour; an hour without departures stays.
        if (rows == QStringList({"5", "6", "7"})) {
            // Rows count from zero, so row 0 is hour 5 and row 1 is the empty hour 6, which is
            // even and so carries the diagram's colour.
            QTextTable* table = board_table(document);
            QCOMPARE(table->cellAt(0, 1).format().background().color().name(), QStringLiteral("#ffffff"));
            QCOMPARE(table->cellAt(1, 1).format().background().color().name(), QStringLiteral("#ddeeff"));
            QCOMPARE(cell_text(table, 1, 1), QString());
            QCOMPARE(table->cellAt(1, 0).format().background().color().name(), QStringLiteral("#888888"));
        }
    }

    // The board looks as its markup would: the same pixels, busy hours, an empty hour,
    // marks and none, and the note of an empty board.
    void painted_as_the_markup() {
        // Trains 0 to 29 leave in hour 5 at the even minutes 0 to 58, and trains 30 to 39 in hour
        // 7 at 0 to 18, which leaves hour 6 empty. Every third train, starting with the first, has
        // type SV2.
        TovraxProject p = build();
        for (int i = 0; i < 40; ++i)
            at_b(p, QStringLiteral("t%1").arg(i), QString::number(i), i % 3 ? "SV" : "SV2",
                 QStringLiteral("%1:%2:00").arg(i < 30 ? 5 : 7).arg(i * 2 % 60, 2, 10, QLatin1Char('0')));
        // SV2 is registered after the trains that name it, which works because they hold only its
        // id. It must be in service, or its trains would be hidden and the count of 41 would fail.
        ObjectRef type = make_object({{keys::train_type_id, "SV2"}, {keys::main_color, "#c00000"}, {keys::is_in_service, true}});
        p.train_types->set("SV2", type);
        at_b(p, "dest", "dest", "SV", "05:59:00")->set(keys::destination, "");
        std::vector<StationDeparture> departures = collect_station_departures(p, route_query("B", "R1"));
        // One mark is cleared by hand so that the form without the word joiner and the mark text
        // is painted too.
        departures[3].mark.clear();
        QVERIFY(departures.size() == 41);
        for (const auto& board : {departures, std::vector<StationDeparture>()}) {
            // The narrow width makes the busy hour wrap into many more lines, so the places where
            // lines break are compared as well as the look.
            for (const qreal width : {700.0, 260.0}) {
                QTextDocument built;
                fill_station_timetable(built, board, "#ddeeff");
                QTextDocument reference;
                reference.setHtml(reference_markup(board, "#ddeeff"));
                const QImage image = painted(built, width);
                // The sizes are compared first, so a difference in layout shows up as two sizes
                // and not just as unequal images.
                QCOMPARE(image.size(), painted(reference, width).size());
                QVERIFY(image == painted(reference, width));
            }
        }
    }

    // The scroll bar shows exactly when the board is taller than the browser, whether it
    // is known from the start or found by the layout.
    void scroll_bar_when_taller_data() {
        QTest::addColumn<int>("hours");
        QTest::addColumn<int>("per_hour");
        QTest::newRow("a few") << 3 << 2;
        QTest::newRow("just fitting") << 15 << 1;
        QTest::newRow("a day") << 20 << 1;
        // Six rows alone would be short; it is the wrapping of sixty trains an hour that makes
        // them tall. The number of rows is therefore not enough to decide on the scroll bar.
        QTest::newRow("few hours, many trains") << 6 << 60;
    }

    void scroll_bar_when_taller() {
        QFETCH(int, hours);
        QFETCH(int, per_hour);
        TovraxProject p = build();
        for (int h = 0; h < hours; ++h)
            for (int m = 0; m < per_hour; ++m)
                at_b(p, QStringLiteral("t%1_%2").arg(h).arg(m), QString::number(m), "SV",
                     QStringLiteral("%1:%2:00").arg(5 + h).arg(m, 2, 10, QLatin1Char('0')));
        StationTimetablePreviewDialog dialog(nullptr, p, "B", "wd", "R1");
        dialog.show();
        // isVisible() is true only inside a window that is shown, so without this wait the scroll
        // bar would read as hidden whatever the board's height.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTextBrowser* browser = dialog.text_browser;
        // Asking for the document's size makes the layout finish. The events are then processed so
        // the browser can act on the final height before its scroll bar is read. The expected
        // value comes from the measured heights, so it holds for whatever font is in use.
        const qreal height = browser->document()->size().height();
        QCoreApplication::processEvents();
        QCOMPARE(browser->verticalScrollBar()->isVisible(), height > browser->viewport()->height());
    }

    void destination_marks() {
        TovraxProject p = build();
        // Explicit destination: its first character, also outside the BMP.
        ObjectRef d1 = at_b(p, "dest", "dest", "SV", "07:00:00");
        // The first character takes four bytes in UTF-8 and two QChar units in a QString. Cutting
        // after one unit would leave half a surrogate pair, so the mark has to be taken by code
        // point.
        d1->set(keys::destination, QString::fromUtf8("\xf0\xa0\xae\xb7野行き"));
        // Terminal by initial; by name when the station has no initial.
        at_b(p, "to_c", "to_c", "SV", "07:10:00");
        // f2 comes last but has no times at all, so it is not the terminal: the mark is 江, from
        // the arrival at e2.
        add_train(p, "R1", "outbound", "to_e", "to_e", "SV",
                  make_array({stop("S1", "b1", Value(), "07:20:00"), stop("S2", "e2", "07:40:00", Value()),
                              stop("S2", "f2", Value(), Value())}));
        // A cycle of subsequent trains without destinations: A's mark is B's terminal.
        ObjectRef a = add_train(p, "R1", "outbound", "cycA", "cycA", "SV",
                                make_array({stop("S1", "b1", Value(), "07:30:00"), stop("S1", "c1", "07:35:00", Value())}));
        ObjectRef b = add_train(p, "R1", "outbound", "cycB", "cycB", "SV",
                                make_array({stop("S1", "b1", Value(), "07:50:00"), stop("S1", "d1", "07:55:00", Value())}));
        // The two trains point at each other, so following the links must stop at a train already
        // visited. From cycA the walk ends at cycB and gives 大; from cycB it ends at cycA and
        // gives 千. A mark kept for cycB from the walk that began at cycA would be wrong for cycB's
        // own departure.
        a->set(keys::subsequent_trains, make_array({link("R1", "outbound", "cycB")}));
        b->set(keys::subsequent_trains, make_array({link("R1", "outbound", "cycA")}));
        // Following the first subsequent train's destination; a link missing a part is not followed.
        ObjectRef via = at_b(p, "via", "via", "SV", "07:45:00");
        via->set(keys::subsequent_trains, make_array({link("R1", "outbound", "dest")}));
        // Through a train whose mark was worked out before.
        at_b(p, "via2", "via2", "SV", "07:47:00")->set(keys::subsequent_trains, make_array({link("R1", "outbound", "via")}));
        ObjectRef broken = at_b(p, "broken", "broken", "SV", "07:46:00");
        // The link has no route id, so it is ignored and the mark comes from this train's own
        // terminal, 千.
        broken->set(keys::subsequent_trains, make_array({link("", "outbound", "dest")}));

        QStringList marks;
        for (const StationDeparture& d : collect_station_departures(p, route_query("B", "R1")))
            marks << d.train_number + "=" + d.mark;
        // The marks follow the departure times, which is why "broken" at 7:46 stands between "via"
        // at 7:45 and "via2" at 7:47.
        QCOMPARE(marks, QStringList({"dest=" + QString::fromUtf8("\xf0\xa0\xae\xb7"), "to_c=千", "to_e=江", "cycA=大",
                                     "via=" + QString::fromUtf8("\xf0\xa0\xae\xb7"), "broken=千",
                                     "via2=" + QString::fromUtf8("\xf0\xa0\xae\xb7"), "cycB=千"}));
        QCOMPARE(get_train_destination_char(p, "nowhere", "outbound", "x", "wd"), QString());
    }

    // A busy hour wraps between departures, never between a minute and its mark.
    void departures_stay_whole() {
        TovraxProject p = build();
        for (int i = 0; i < 60; ++i)
            at_b(p, QStringLiteral("t%1").arg(i), QString::number(i), "SV",
                 QStringLiteral("07:%1:00").arg(i, 2, 10, QLatin1Char('0')));
        StationTimetablePreviewDialog dialog(nullptr, p, "B", "wd", "R1");
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTextDocument* document = dialog.text_browser->document();
        // Reading the size makes the layout finish. Before that the blocks might not have their
        // lines yet, and the loop would have little or nothing to check.
        document->documentLayout()->documentSize();
        int lines = 0;
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
            QTextLayout* layout = block.layout();
            for (int i = 0; i < layout->lineCount(); ++i) {
                // trimmed() also removes the no-break space of the separator, so a line that wraps
                // between two departures ends with the mark itself.
                const QString line = block.text().mid(layout->lineAt(i).textStart(), layout->lineAt(i).textLength()).trimmed();
                // The block with the hour label contains no mark and would fail the check below,
                // so it is passed over.
                if (line.isEmpty() || !block.text().contains(QStringLiteral("千")))
                    continue;
                ++lines;
                QVERIFY2(line.endsWith(QStringLiteral("千")), qPrintable(line));
            }
        }
        // Guards against an empty success: if nothing wrapped or no line was examined, the loop
        // would have proved nothing.
        QVERIFY(lines > 1);
    }

    void markup_is_text_and_links_open_the_train() {
        TovraxProject p = build();
        // The id contains characters with a meaning in links: "/", ":", "#", "?", "%" and a quote.
        // The slash matters most, because the link joins route, direction and train id with
        // slashes and must still split into exactly three parts.
        const QString odd_id = QStringLiteral("a/b:c#d?e\"f_g%h");
        ObjectRef d = add_train(p, "R1", "outbound", odd_id, "<b>9</b>", "SV",
                                make_array({stop("S1", "b1", Value(), "07:00:00")}));
        d->set(keys::destination, "<終点>");
        // A look-alike whose id would equal the first one with "_" unencoded.
        add_train(p, "R1", "outbound", "a/b:c#d?e\"f%5Fg%h", "twin", "SV", make_array({stop("S1", "b1", Value(), "07:05:00")}));
        // The value would end a quoted attribute and add another if it were pasted into markup. It
        // does not parse as a colour, so the departure must take the default #333333.
        object_or_null(p.train_types, "SV")->set(keys::main_color, "#00f\" onclick=\"x");
        StationTimetablePreviewDialog dialog(nullptr, p, "B", "wd", "R1");
        dialog.show();
        // Record text stays text: the mark at its small size, an unreadable colour the default.
        const QList<QTextFragment> parts = fragments(*dialog.text_browser->document());
        const auto mark = std::find_if(parts.begin(), parts.end(), [](const QTextFragment& f) { return f.text() == "<"; });
        QVERIFY(mark != parts.end());
        QCOMPARE(mark->charFormat().property(QTextFormat::FontPixelSize).toInt(), 12);
        QCOMPARE(mark->charFormat().foreground().color().name(), QStringLiteral("#333333"));
        QCOMPARE(mark->charFormat().anchorHref().split('/').size(), 3);

        for (const QString& wanted : {odd_id, QStringLiteral("a/b:c#d?e\"f%5Fg%h")}) {
            QString opened;
            // The answer is set up before the click because the click opens a modal dialog. The
            // callback closes whatever dialog appears, even one of an unexpected type, so a
            // failure ends in the checks below instead of a dialog left open.
            answer_modal(&dialog, [&opened](QWidget* modal) {
                if (auto* detail = qobject_cast<TrainDetailPreviewDialog*>(modal))
                    opened = detail->route_id + "|" + detail->direction + "|" + detail->train_id;
                modal->close();
            });
            const QString minute = wanted == odd_id ? QStringLiteral("00") : QStringLiteral("05");
            QVERIFY(click_link(dialog.text_browser, [&](const QString& href) {
                return QUrl::fromPercentEncoding(href.toLatin1()).endsWith(wanted);
            }));
            // The dialog may open only once events are processed, so this keeps them running until
            // the callback has filled opened or the time limit is reached.
            QTRY_VERIFY(!opened.isEmpty());
            QCOMPARE(opened, "R1|outbound|" + wanted);
        }
        // A click leaves the board in place.
        QVERIFY(dialog.text_browser->toPlainText().contains(QStringLiteral("00\u2060<")));
    }

    void controls_redraw() {
        TovraxProject p = build();
        at_b(p, "svc", "svc", "SV", "07:00:00");
        at_b(p, "ns", "ns", "NS", "08:00:00");
        add_train(p, "R2", "inbound", "r2in", "r2in", "SV", make_array({stop("T1", "b1", Value(), "09:00:00")}));
        StationTimetablePreviewDialog dialog(nullptr, p, "B", "wd", "R1");
        // shown() asks the dialog for its departures and current() compares the text in the
        // browser with a board freshly built from them. Both are needed: the first could be right
        // while the browser still shows the former board. Only plain text is compared, so the
        // colour passed in current() has no effect.
        auto shown = [&dialog] { return listed(dialog._collect_trains()); };
        // The browser shows the board of the controls' current state.
        auto current = [&dialog] {
            QTextDocument doc;
            fill_station_timetable(doc, dialog._collect_trains(), "#ddeeff");
            return dialog.text_browser->toPlainText() == doc.toPlainText();
        };
        QCOMPARE(shown(), QStringList({"svc 7:00"}));
        QVERIFY(current());
        dialog.check_show_all->setChecked(true);
        QCOMPARE(shown(), QStringList({"svc 7:00", "ns 8:00"}));
        QVERIFY(current());
        // The pair flips two buttons: the board is built once.
        QSignalSpy rebuilt(dialog.text_browser, &QTextBrowser::textChanged);
        dialog.radio_line->setChecked(true);
        QCOMPARE(rebuilt.count(), 1);
        QCOMPARE(dialog.combo_target->currentData().toString(), QStringLiteral("L1"));
        QCOMPARE(dialog.combo_target->count(), 1);
        // "ns" is still listed, so the show-all box survives the change of mode. r2in joins the
        // outbound board because R2 runs against L1.
        QCOMPARE(shown(), QStringList({"svc 7:00", "ns 8:00", "r2in 9:00"}));
        QVERIFY(current());
        dialog.tab_direction->setCurrentIndex(1);
        QVERIFY(dialog.text_browser->toPlainText().contains(QStringLiteral("該当する列車はありません")));
        // Going back to route mode refills the combo box and selects the first route, R0, not the
        // R1 the dialog was opened with. Index 1 then selects R1, and r2in disappears because it
        // runs on R2.
        dialog.radio_route->setChecked(true);
        QCOMPARE(dialog.combo_target->currentData().toString(), QStringLiteral("R0"));
        dialog.combo_target->setCurrentIndex(1);
        dialog.tab_direction->setCurrentIndex(0);
        QCOMPARE(shown(), QStringList({"svc 7:00", "ns 8:00"}));
        QVERIFY(current());
    }
};

// Supplies main() with the application object that widgets need. The moc file is included below
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestStationTimetable)
#include "tst_station_timetable.moc"
