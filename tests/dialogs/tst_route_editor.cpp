// The route editor window and its forms: choosing a segment (refusals, the branch warning,
// editing a segment), the split points offered, a new route's id checks, and the editor's
// route list, segment rows, preview and row buttons.

#include "common/modal.h"
#include "common/spy_window.h"
#include "core/project.h"
#include "core/record.h"
#include "dialogs/route.h"

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace tovrax;
using tovrax::test::SpyWindow;
using tovrax::test::answer_modal;

namespace {

// Line L1: E1..E5 at s1..s5 (A..E); line L2 (a colour QColor cannot read): F1 at s3, F2
// at s6, F3 at s7; line L3 has one entry only. Route R runs A to C on L1, then C to Y on L2.
const char* kProject = R"json({
  "metadata": {"project_schema_version": "2026.09.002"},
  "entities": {
    "lines": [
      {"line_id": "L1", "line_name": "本線", "line_color": "#3366cc", "station_list": [
        {"station_entry_id": "E1", "station_id": "s1", "station_number": "H01"},
        {"station_entry_id": "E2", "station_id": "s2"},
        {"station_entry_id": "E3", "station_id": "s3"},
        {"station_entry_id": "E4", "station_id": "s4"},
        {"station_entry_id": "E5", "station_id": "s5"}]},
      {"line_id": "L2", "line_name": "支線", "line_color": "red; background: url(x)", "station_list": [
        {"station_entry_id": "F1", "station_id": "s3"},
        {"station_entry_id": "F2", "station_id": "s6"},
        {"station_entry_id": "F3", "station_id": "s7"}]},
      {"line_id": "L3", "line_name": "短線", "station_list": [
        {"station_entry_id": "G1", "station_id": "s1"}]}
    ],
    "stations": {
      "s1": {"station_id": "s1", "station_name": "A", "is_major_station": true},
      "s2": {"station_id": "s2", "station_name": "B", "is_signal_station": true},
      "s3": {"station_id": "s3", "station_name": "C"}, "s4": {"station_id": "s4", "station_name": "D"},
      "s5": {"station_id": "s5", "station_name": "E"}, "s6": {"station_id": "s6", "station_name": "X"},
      "s7": {"station_id": "s7", "station_name": "Y"}
    },
    "routes": [
      {"route_id": "R", "route_name": "系統", "line_segments": [
         {"segment_id": "S1", "line_id": "L1", "start_station_entry": "E1", "end_station_entry": "E3"},
         {"segment_id": "S2", "line_id": "L2", "start_station_entry": "F1", "end_station_entry": "F3"}],
       "inbound_trains": {}, "outbound_trains": {},
       "trains_by_diagram": {"D": {"inbound_trains": [], "outbound_trains": []}}},
      {"route_id": "Q", "line_segments": [],
       "inbound_trains": {}, "outbound_trains": {}, "trains_by_diagram": {}}
    ],
    "diagrams": [{"diagram_id": "D", "diagram_name": "平日"}, {"diagram_id": "H", "diagram_name": "休日"}]
  }
})json";

// Parses the text afresh on each call, so a test may change its project's records freely without
// touching the project of another test or data row.
TovraxProject make_project() { return TovraxProject(parse_json(kProject).as_object()); }

// Both ends are passed as text and stored untouched, so a caller may hand in an entry id, a
// station id or an id that names nothing. The older keys start_station and end_station are not
// covered here; the test for them builds its records by hand.
ObjectRef segment(const QString& id, const QString& line, const QString& start, const QString& end) {
    return make_object(
        {{"segment_id", id}, {"line_id", line}, {"start_station_entry", start}, {"end_station_entry", end}});
}

// Picks an item by the id stored in it, not by its label. setCurrentIndex signals a change just as
// a user's choice does, so the form's own reactions run. A failed QVERIFY2 returns from this
// helper only; the calling test runs on and is still reported as failed.
void choose(QComboBox* combo, const QString& data) {
    const int at = combo->findData(data);
    QVERIFY2(at >= 0, qPrintable(data));
    combo->setCurrentIndex(at);
}

// The stored ids in the order shown, so a comparison checks both which items are offered and their
// order.
QStringList item_data(const QComboBox* combo) {
    QStringList out;
    for (int i = 0; i < combo->count(); ++i)
        out << combo->itemData(i).toString();
    return out;
}

// Looks the button up through the widget set on the row and gives nullptr when the row has no
// widget or no button with that label. Call it anew for each click: rebuilding the rows replaces
// their widgets, so a pointer kept from before would be stale.
QPushButton* row_button(RouteEditorDialog& editor, int row, const QString& label) {
    QWidget* widget = editor.segment_list_widget->itemWidget(editor.segment_list_widget->item(row));
    if (!widget)
        return nullptr;
    for (QPushButton* b : widget->findChildren<QPushButton*>())
        if (b->text() == label)
            return b;
    return nullptr;
}

// The labels of a segment row, left to right.
QList<QLabel*> row_labels(RouteEditorDialog& editor, int row) {
    QWidget* widget = editor.segment_list_widget->itemWidget(editor.segment_list_widget->item(row));
    // Only direct children are taken, so a label nested deeper in the row cannot shift the indexes
    // the tests use. A row without a widget gives an empty list.
    return widget ? widget->findChildren<QLabel*>(Qt::FindDirectChildrenOnly) : QList<QLabel*>();
}

// Returns the HTML source of the station labels, so escaped names and the departure and arrival
// marks are compared as markup. Station labels are told from the others by their RichText format,
// and the direction label is left out by pointer.
QStringList preview_texts(RouteEditorDialog& editor) {
    QStringList out;
    for (QLabel* label : editor.preview_content->findChildren<QLabel*>())
        if (label != editor.direction_label && label->textFormat() == Qt::RichText)
            out << label->text();
    return out;
}

// Reads the ids from the stored route, not from the rows on screen, so it shows whether an action
// reached the project data.
QStringList segment_ids(const ObjectRef& route) {
    QStringList out;
    for (const Value& v : items(route, "line_segments"))
        out << text(v.as_object(), "segment_id");
    return out;
}

// The two refusals are compared with what the spy window was asked, so they carry the "エラー: "
// prefix. The branch text below has none, because it is read from the form's own label.
const QString kOverlap =
    QStringLiteral("エラー: この区間は、既に登録されている他の区間と重複しています。方向が同じ区間は重複できません。");
const QString kEqualEnds = QStringLiteral("エラー: 区間の起点と終点に同じ駅を設定することはできません。");
const QString kBranch = QStringLiteral(
    "選択中の区間の途中に他の区間の末端駅が含まれます。\n分岐駅が存在する場合はその駅で区間を分割してください。");

}  // namespace

// Qt Test runs each private slot as a test, and a slot whose name ends in _data supplies the rows
// for the test of the same name. The tests build their own project and widgets, so they can run
// alone or in any order.
class TestRouteEditor : public QObject {
    Q_OBJECT

private slots:
    // ---- the segment form ----------------------------------------------------------------

    void segment_acceptance_data() {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<QString>("refusal");  // empty: accepted
        // The segment already registered runs E1 to E3. Travelling E3 to E1 covers the same two
        // edges the other way, which is allowed: only segments of the same direction may not
        // overlap.
        QTest::newRow("opposite direction over the same stretch") << "E3"
                                                                  << "E1"
                                                                  << "";
        // E2 to E4 uses the edges E2-E3 and E3-E4; the first also belongs to E1 to E3 in the same
        // direction, so one common edge is enough for a refusal.
        QTest::newRow("same direction sharing an edge") << "E2"
                                                        << "E4" << kOverlap;
        // E3 to E5 begins where the registered segment ends. They share an entry but no edge, so a
        // route can continue along the same line.
        QTest::newRow("same direction meeting at one entry") << "E3"
                                                             << "E5"
                                                             << "";
        QTest::newRow("equal ends") << "E2"
                                    << "E2" << kEqualEnds;
    }
    void segment_acceptance() {
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(QString, refusal);
        TovraxProject p = make_project();
        SpyWindow spy;
        // The form receives this array by address, so it is declared before the form and outlives
        // it.
        const Array existing{Value(segment("S1", "L1", "E1", "E3"))};
        SelectSegmentDialog form(&spy, p, true, "L1", {}, {}, &existing);
        // Both lists offer the same entries at all times, so equal ends can be selected; the
        // refusal comes when OK is clicked.
        choose(form.start_combo, start);
        choose(form.end_combo, end);
        form.ok_button->click();
        // A dialog's result stays at 0, which is Rejected, until it is accepted. A refused click
        // must therefore leave it unaccepted, and the comparison covers both kinds of row.
        QCOMPARE(form.result() == QDialog::Accepted, refusal.isEmpty());
        // An accepted row must also have raised no message at all.
        QCOMPARE(spy.asked, refusal.isEmpty() ? QStringList() : QStringList{refusal});
    }

    // The warning compares stations across lines and never blocks.
    void branch_warning() {
        TovraxProject p = make_project();
        SpyWindow spy;
        const Array existing{Value(segment("S2", "L2", "F1", "F3"))};  // begins at C's station
        // E1 to E2 are neighbours, so there is no station between them to warn about yet.
        SelectSegmentDialog form(&spy, p, true, "L1", "E1", "E2", &existing);
        QCOMPARE(form.warning_label->text(), QString());
        // E1 to E5 passes E2, E3 and E4. E3 stands at s3, as does F1, the start of the segment on
        // L2, so the match is found by station although the entry ids and lines differ.
        choose(form.end_combo, "E5");
        QCOMPARE(form.warning_label->text(), kBranch);
        form.ok_button->click();
        QCOMPARE(form.result(), int(QDialog::Accepted));
        QVERIFY(spy.asked.isEmpty());
        // A stretch of two entries has no intermediate station.
        choose(form.start_combo, "E2");
        // C is now the end of the stretch and no longer inside it, so the warning goes away as
        // soon as the list changes, without a click on OK.
        choose(form.end_combo, "E3");
        QCOMPARE(form.warning_label->text(), QString());
    }

    // The edited segment takes no part in the warning or the overlap test and keeps its id.
    void editing_a_segment() {
        TovraxProject p = make_project();
        SpyWindow spy;
        const Array existing{Value(segment("S1", "L1", "E1", "E3")), Value(segment("S2", "L1", "E3", "E5"))};
        // The last argument is the index in the array of the segment being edited, here S1.
        SelectSegmentDialog form(&spy, p, false, "L1", "E1", "E3", &existing, 0);
        QCOMPARE(form.ok_button->text(), QStringLiteral("決定"));
        QCOMPARE(form.start_combo->currentData().toString(), QStringLiteral("E1"));
        QCOMPARE(form.end_combo->currentData().toString(), QStringLiteral("E3"));
        // E1 to E2 shares an edge with the stored S1, E1 to E3. It is accepted only because S1
        // itself is left out of the overlap test.
        choose(form.end_combo, "E2");
        QCOMPARE(form.warning_label->text(), QString());
        form.ok_button->click();
        QCOMPARE(form.result(), int(QDialog::Accepted));
        QCOMPARE(text(form.get_data(), "segment_id"), QStringLiteral("S1"));
        QCOMPARE(form.get_data()->keys(),
                 (QStringList{"segment_id", "line_id", "start_station_entry", "end_station_entry"}));
        // The other segment still counts.
        choose(form.end_combo, "E4");
        // The earlier acceptance left its result on the dialog, so it is reset before the next
        // click. E1 to E4 shares the edge E3-E4 with S2 and is refused.
        form.setResult(0);
        form.ok_button->click();
        QCOMPARE(spy.asked, QStringList{kOverlap});

        // With no index given the form adds a segment, and its button says so.
        SelectSegmentDialog adding(&spy, p, true, {}, {}, {}, &existing);
        QCOMPARE(adding.ok_button->text(), QStringLiteral("追加"));
        const QString first = text(adding.get_data(), "segment_id");
        QCOMPARE(first.size(), 12);
        // When adding, get_data makes a new id on each call. Code that needs the id must call once
        // and keep that record, or it will hold two segments that do not match.
        QVERIFY(first != text(adding.get_data(), "segment_id"));
    }

    // Lines with two entries or more; an end stored as a station id shows as its entry;
    // a line that is gone gives the first line with its first and last entries; the swap.
    void form_contents() {
        TovraxProject p = make_project();
        // The start is given as station s3 and the end as entry F2; on L2 the station resolves to
        // F1.
        SelectSegmentDialog form(nullptr, p, true, "L2", "s3", "F2");
        QCOMPARE(form.windowTitle(), QStringLiteral("路線と区間の選択"));
        QCOMPARE(form.size(), QSize(480, 320));
        // L3 is missing because its single entry cannot form a stretch.
        QCOMPARE(item_data(form.line_combo), (QStringList{"L1", "L2"}));
        QCOMPARE(form.start_combo->currentData().toString(), QStringLiteral("F1"));
        QCOMPARE(form.end_combo->currentData().toString(), QStringLiteral("F2"));
        // F1 has no station_number, so its label is the bare station name.
        QCOMPARE(form.start_combo->currentText(), QStringLiteral("C"));
        form.swap_button->click();
        QCOMPARE(form.start_combo->currentData().toString(), QStringLiteral("F2"));
        QCOMPARE(form.end_combo->currentData().toString(), QStringLiteral("F1"));
        // Entries of L2 mean nothing on L1, so changing the line drops the chosen ends and takes
        // the new line's first and last entries.
        choose(form.line_combo, "L1");
        QCOMPARE(form.start_combo->currentData().toString(), QStringLiteral("E1"));
        QCOMPARE(form.end_combo->currentData().toString(), QStringLiteral("E5"));

        SelectSegmentDialog gone(nullptr, p, false, "L9", "Z1", "Z2");
        QCOMPARE(gone.line_combo->currentData().toString(), QStringLiteral("L1"));
        QCOMPARE(gone.start_combo->currentData().toString(), QStringLiteral("E1"));
        QCOMPARE(gone.end_combo->currentData().toString(), QStringLiteral("E5"));
    }

    void split_points_data() {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<QStringList>("offered");
        // Only entries strictly between the ends are offered, since a cut at an end would leave an
        // empty half. E1 to E4 gives E2 and E3.
        QTest::newRow("forward") << "E1"
                                 << "E4" << QStringList{"E2", "E3"};
        // The order follows the direction of travel: from E5 down to E2 the train meets E4 before
        // E3.
        QTest::newRow("reverse") << "E5"
                                 << "E2" << QStringList{"E4", "E3"};
        // s1 resolves to E1, which leaves E2 as the one entry before E3.
        QTest::newRow("end as a station id") << "s1"
                                             << "E3" << QStringList{"E2"};
        QTest::newRow("neighbours") << "E1"
                                    << "E2" << QStringList{};
        // An end that cannot be found gives an empty list instead of a guess at the stretch.
        QTest::newRow("end naming nothing") << "E1"
                                            << "nowhere" << QStringList{};
    }
    void split_points() {
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(QStringList, offered);
        TovraxProject p = make_project();
        SplitSegmentDialog form(nullptr, p, "L1", start, end);
        QCOMPARE(form.windowTitle(), QStringLiteral("区間の分割"));
        QCOMPARE(item_data(form.station_combo), offered);
        if (!offered.isEmpty()) {
            QCOMPARE(form.get_selected_station_entry_id(), offered.first());
            // Despite its name this getter also returns the entry id, such as E2, and not the
            // station id s2. The first offered entry is selected from the start.
            QCOMPARE(form.get_selected_station_id(), offered.first());
        }
    }

    // ---- adding a route ----------------------------------------------------------------------

    void route_id_checks_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("warning");
        // Two blanks count as empty, so the id is trimmed before it is checked.
        QTest::newRow("empty") << "  "
                               << "IDを指定してください";
        QTest::newRow("not ASCII") << "系統"
                                   << "IDには半角英数字とアンダーバーのみが使用可能です";
        // Trimming removes only the outer blanks; the one inside remains and fails the character
        // check.
        QTest::newRow("blank inside") << "a b"
                                      << "IDには半角英数字とアンダーバーのみが使用可能です";
        // The search for a duplicate uses the trimmed id, so blanks around R do not make it a new
        // one.
        QTest::newRow("in use") << " R "
                                << "既に使用されているIDです";
        QTest::newRow("case matters") << "r"
                                      << "";
        QTest::newRow("fine") << "new_route_2"
                              << "";
    }
    void route_id_checks() {
        QFETCH(QString, id);
        QFETCH(QString, warning);
        TovraxProject p = make_project();
        AddRouteDialog form(nullptr, p);
        QCOMPARE(form.size(), QSize(400, 240));
        form.id_edit->setText(id);
        form.ok_button->click();
        QCOMPARE(form.warning_label->text(), warning);
        QCOMPARE(form.result() == QDialog::Accepted, warning.isEmpty());
        // The field carries a style of its own exactly when a warning is shown.
        QCOMPARE(form.id_edit->styleSheet().isEmpty(), warning.isEmpty());
        // Adding a letter always changes the text, so the change signal fires even on the rows
        // that had no warning. Any edit must clear both the message and the field's style, without
        // checking the id again until the next click.
        form.id_edit->setText(id + "x");
        QCOMPARE(form.warning_label->text(), QString());
        QCOMPARE(form.id_edit->styleSheet(), QString());
    }

    // ---- the editor window -------------------------------------------------------------------

    void no_routes_then_the_first_route() {
        TovraxProject p = make_project();
        // The project keeps the routes by id and their order in a separate list. Both are emptied
        // so that they agree.
        p.routes->clear();
        p.routes_order->clear();
        SpyWindow spy;
        RouteEditorDialog editor(&spy, p);
        QCOMPARE(editor.windowTitle(), QStringLiteral("運行系統情報"));
        QCOMPARE(editor.size(), QSize(960, 640));
        // Page 0 stands for no route selected and page 1 for the form of the selected route.
        QCOMPARE(editor.page_stack->currentIndex(), 0);
        // The handler has to be set before the click: the form runs modally, so the click does not
        // return until something has closed it.
        answer_modal([](QWidget* modal) {
            auto* form = qobject_cast<AddRouteDialog*>(modal);
            QVERIFY(form);
            form->id_edit->setText(" loop ");
            // The first character is an ideographic space. The name must lose it along with the
            // plain trailing blank, as the checks after the click show.
            form->name_edit->setText("\u3000環状線 ");
            form->ok_button->click();
        });
        editor.add_route_button->click();
        QCOMPARE(editor.page_stack->currentIndex(), 1);
        QCOMPARE(editor.route_id_edit->text(), QStringLiteral("loop"));
        QCOMPARE(editor.route_name_edit->text(), QStringLiteral("環状線"));
        QCOMPARE(editor.segment_list_widget->count(), 0);
        QCOMPARE(editor.direction_label->text(),
                 QStringLiteral("表示する駅がありません\n路線の区間を追加してください"));
        ObjectRef route = p.route("loop");
        QVERIFY(route);
        // keys() is compared as a list, so the order of the keys in the record is fixed as well as
        // their names.
        QCOMPARE(route->keys(), (QStringList{"route_id", "route_name", "line_segments", "inbound_trains",
                                             "outbound_trains", "trains_by_diagram"}));
        // A new route gets a train table for each diagram of the project, here D and H, so later
        // code finds one whichever diagram is chosen.
        ObjectRef tables = route->get("trains_by_diagram").as_object();
        QCOMPARE(tables->keys(), (QStringList{"D", "H"}));
        QCOMPARE(tables->get("D").as_object()->keys(),
                 (QStringList{"inbound_trains", "inbound_trains_order", "outbound_trains", "outbound_trains_order"}));
        QCOMPARE(p.routes_order->to_string_list(), QStringList{"loop"});
        // Adding a route changes several places in the project but reports one modification.
        QCOMPARE(spy.modified_count, 1);
    }

    // Another route of the same name: the new one is selected, not the older.
    void added_route_of_an_existing_name_is_selected() {
        TovraxProject p = make_project();
        SpyWindow spy;
        RouteEditorDialog editor(&spy, p, "Q");
        QCOMPARE(editor.route_id_edit->text(), QStringLiteral("Q"));
        answer_modal([](QWidget* modal) {
            auto* form = qobject_cast<AddRouteDialog*>(modal);
            form->id_edit->setText("R2");
            form->name_edit->setText("系統");
            form->ok_button->click();
        });
        editor.add_route_button->click();
        QCOMPARE(editor.route_id_edit->text(), QStringLiteral("R2"));
        // The list now holds R, Q and R2. A search by the name 系統 would stop at R in row 0; the
        // new route is in row 2, so it has to be found by id.
        QCOMPARE(editor.route_list_widget->currentRow(), 2);
    }

    // Rows: the line's colour bar and name, the stretch's ends; an unreadable colour draws
    // grey; a stretch through another segment's end warns with the names in a tooltip.
    void segment_rows() {
        TovraxProject p = make_project();
        // The name contains characters with a meaning in HTML, which shows below where text is
        // displayed as it is and where it is escaped.
        p.station("s3")->set("station_name", "<b>C&");
        ObjectRef route = p.route("R");
        // E5 to E1 runs against S1, so it does not overlap, and it passes C, which ends S1 and
        // starts S2.
        route->get("line_segments").as_array()->push_back(Value(segment("S3", "L1", "E5", "E1")));
        SpyWindow spy;
        RouteEditorDialog editor(&spy, p, "R");
        QCOMPARE(editor.segment_list_widget->count(), 3);
        // QLabel derives from QFrame, so this search finds the colour bar only while the bar is
        // created before the row's labels.
        auto bar = [&](int row) {
            QWidget* widget = editor.segment_list_widget->itemWidget(editor.segment_list_widget->item(row));
            return widget->findChild<QFrame*>()->styleSheet();
        };
        QCOMPARE(bar(0), QStringLiteral("background-color: #3366cc;"));
        // L2's colour text is not a colour, so a fixed grey takes its place. The stored text must
        // not reach the style sheet, where its extra declaration would take effect.
        QCOMPARE(bar(1), QStringLiteral("background-color: #333333;"));
        QList<QLabel*> first = row_labels(editor, 0);
        QCOMPARE(first.at(0)->text(), QStringLiteral("本線"));
        QCOMPARE(first.at(1)->text(), QStringLiteral("A - <b>C&"));
        // Plain text format keeps a name with tags from being rendered as markup, so it needs no
        // escaping here.
        QCOMPARE(first.at(1)->textFormat(), Qt::PlainText);
        QList<QLabel*> third = row_labels(editor, 2);
        QCOMPARE(third.at(1)->text(), QStringLiteral("【!】分岐駅を途中に含む"));
        // A tooltip has no such format setting and treats this text as HTML, so the names are
        // escaped. C is an end of both S1 and S2 but is listed once.
        QCOMPARE(third.at(1)->toolTip(), QStringLiteral("途中に含まれる他区間の末端駅:<br>&lt;b&gt;C&amp;"));
        QCOMPARE(editor.segment_of(editor.segment_list_widget->item(2)).as_object(),
                 route->get("line_segments").as_array()->at(2).as_object());
        QCOMPARE(spy.modified_count, 0);  // selecting marks nothing
    }

    // The preview: stations in outbound order, the ends marked, names escaped, branch
    // stations in orange, signal stations grey, major stations bold.
    void station_preview() {
        TovraxProject p = make_project();
        p.station("s6")->set("station_name", "X<i>");
        RouteEditorDialog editor(nullptr, p, "R");
        const QString dep =
            QStringLiteral(" <span style='font-size: 12px; color: gray; font-weight: normal;'>(発)</span>");
        const QString arr =
            QStringLiteral(" <span style='font-size: 12px; color: gray; font-weight: normal;'>(着)</span>");
        // Each segment lists its own stations from end to end, so C appears twice: as the arrival
        // of S1 and as the departure of S2. That makes three labels for each of the two segments.
        QCOMPARE(preview_texts(editor),
                 (QStringList{"[H01] A" + dep, "B", "C" + arr, "C" + dep, "X&lt;i&gt;", "Y" + arr}));
        QCOMPARE(editor.direction_label->text(), QStringLiteral("下り列車の経由順で表示中"));
        QList<QLabel*> labels;
        for (QLabel* label : editor.preview_content->findChildren<QLabel*>())
            if (label->textFormat() == Qt::RichText)
                labels << label;
        // A is a major station, B a signal station, and C is neither. C also shows no orange here,
        // because in both segments it is an end.
        QCOMPARE(labels.at(0)->styleSheet(), QStringLiteral("font-weight: bold;"));
        QCOMPARE(labels.at(1)->styleSheet(), QStringLiteral("color: #666666;"));
        QCOMPARE(labels.at(2)->styleSheet(), QString());

        // A segment through C: C in the middle of it shows orange.
        p.route("R")->get("line_segments").as_array()->push_back(Value(segment("S3", "L1", "E1", "E5")));
        // The record was changed directly and the editor has not been told, so the preview is
        // rebuilt by hand.
        editor._populate_station_preview();
        labels.clear();
        for (QLabel* label : editor.preview_content->findChildren<QLabel*>())
            if (label->textFormat() == Qt::RichText)
                labels << label;
        // S1 and S2 give three labels each and S3, from E1 to E5, gives five. A label left under
        // the preview from the earlier build would raise the count.
        QCOMPARE(labels.size(), 6 + 5);
        // The labels of S3 start at index 6, so its third station, C, is at index 8.
        QCOMPARE(labels.at(8)->text(), QStringLiteral("C"));
        QCOMPARE(labels.at(8)->styleSheet(), QStringLiteral("color: #cc6600;"));
    }

    // Older files store segment ends as station ids: the preview marks them as ends, not
    // as branch stations inside a segment.
    void station_preview_of_station_id_ends() {
        TovraxProject p = make_project();
        // These records have no start_station_entry or end_station_entry at all, so the ends can
        // be found only through the older keys.
        p.route("R")->set("line_segments",
                          make_array({Value(make_object({{"segment_id", "S1"}, {"line_id", "L1"},
                                                         {"start_station", "s1"}, {"end_station", "s3"}})),
                                      Value(make_object({{"segment_id", "S2"}, {"line_id", "L2"},
                                                         {"start_station", "s3"}, {"end_station", "s7"}}))}));
        RouteEditorDialog editor(nullptr, p, "R");
        const QString dep =
            QStringLiteral(" <span style='font-size: 12px; color: gray; font-weight: normal;'>(発)</span>");
        const QString arr =
            QStringLiteral(" <span style='font-size: 12px; color: gray; font-weight: normal;'>(着)</span>");
        QCOMPARE(preview_texts(editor), (QStringList{"[H01] A" + dep, "B", "C" + arr, "C" + dep, "X", "Y" + arr}));
        // C is the station at stake: it ends S1 and starts S2, and must count as an end in both.
        for (QLabel* label : editor.preview_content->findChildren<QLabel*>())
            QVERIFY2(!label->styleSheet().contains(QStringLiteral("#cc6600")), qPrintable(label->text()));
    }

    // Typing renames the route at every keystroke, blanks kept; selecting writes nothing.
    void name_edit() {
        TovraxProject p = make_project();
        SpyWindow spy;
        RouteEditorDialog editor(&spy, p, "R");
        editor.route_name_edit->clear();
        QTest::keyClicks(editor.route_name_edit, " N ");
        QCOMPARE(text(p.route("R"), "route_name"), QStringLiteral(" N "));
        QCOMPARE(editor.route_list_widget->item(0)->text(), QStringLiteral(" N "));
        // Clearing the field counts once and the three typed characters once each, which makes
        // four.
        QCOMPARE(spy.modified_count, 4);
        // Selecting Q changes the text of the name field from " N " to empty. That change must not
        // be taken for typing, or Q would gain an empty name and the count would rise.
        editor.route_list_widget->setCurrentRow(1);
        QCOMPARE(editor.route_name_edit->text(), QString());  // "Q" has no name key
        // A route without a name is listed by its id.
        QCOMPARE(editor.route_list_widget->item(1)->text(), QStringLiteral("Q"));
        QCOMPARE(spy.modified_count, 4);
    }

    void delete_route_data() {
        QTest::addColumn<bool>("yes");
        QTest::newRow("yes") << true;
        QTest::newRow("no") << false;
    }
    void delete_route() {
        QFETCH(bool, yes);
        TovraxProject p = make_project();
        SpyWindow spy;
        // In the "no" row the spy has no answer prepared, and the route must stay: only an
        // explicit Yes deletes it.
        if (yes)
            spy.answers << QMessageBox::Yes;
        // The editor opens on Q and then moves to R, so the route deleted is not the one it was
        // opened with.
        RouteEditorDialog editor(&spy, p, "Q");
        editor.route_list_widget->setCurrentRow(0);
        editor.delete_route_button->click();
        QCOMPARE(spy.asked,
                 QStringList{"運行系統の削除: 「系統」を削除しますか？\nこの運行系統を削除すると、この運行系統に"
                             "登録されている列車も全て削除されます。\n本当に運行系統を削除しますか？"});
        QCOMPARE(p.routes->contains("R"), !yes);
        // The order list must lose the id together with the route, or it would name a route that
        // no longer exists.
        QCOMPARE(p.routes_order->to_string_list(), yes ? QStringList{"Q"} : (QStringList{"R", "Q"}));
        QCOMPARE(editor.route_list_widget->count(), yes ? 1 : 2);
        // The initial route is selected again after the rebuild.
        QCOMPARE(editor.route_id_edit->text(), yes ? QStringLiteral("Q") : QStringLiteral("R"));
        QCOMPARE(spy.modified_count, yes ? 1 : 0);
    }

    // After a row drag the segments take the rows' order; the rows come back on the next turn.
    void segment_reorder() {
        TovraxProject p = make_project();
        SpyWindow spy;
        RouteEditorDialog editor(&spy, p, "R");
        ObjectRef first = p.route("R")->get("line_segments").as_array()->at(0).as_object();
        // The destination is the row before which the moved row is placed, counted before the
        // move. So 2 puts row 0 behind row 1, at the end of a list of two.
        QVERIFY(editor.segment_list_widget->model()->moveRow(QModelIndex(), 0, QModelIndex(), 2));
        // The stored order and the modified count are right as soon as the move returns; only the
        // display comes later.
        QCOMPARE(segment_ids(p.route("R")), (QStringList{"S2", "S1"}));
        QCOMPARE(p.route("R")->get("line_segments").as_array()->at(1).as_object(), first);
        QCOMPARE(spy.modified_count, 1);
        // The rebuild waits for the event loop, so the check is repeated until the preview starts
        // with C, the departure of S2. The row labels may be read only after that.
        QTRY_COMPARE(preview_texts(editor).value(0), QStringLiteral("C <span style='font-size: 12px; color: gray; "
                                                                    "font-weight: normal;'>(発)</span>"));
        QCOMPARE(row_labels(editor, 0).at(0)->text(), QStringLiteral("支線"));
    }

    // The row buttons: delete asks by station names; split of neighbours is refused; split
    // and edit go through their forms; each rebuilds the rows.
    void row_buttons() {
        TovraxProject p = make_project();
        ObjectRef route = p.route("R");
        // E4 and E5 are neighbours, which makes S3 the segment that cannot be split. The rows are
        // now S1, S2 and S3.
        route->get("line_segments").as_array()->push_back(Value(segment("S3", "L1", "E4", "E5")));
        // The train stops at E2, inside S1 and at the only point where S1 can be cut, so splitting
        // the segment has to deal with this stop.
        ObjectRef train = make_object({{"stops", make_array({Value(make_object({{"segment_id", "S1"},
                                                                                {"station_entry_id", "E2"},
                                                                                {"arrival_time", "06:00:00"},
                                                                                {"departure_time", "06:01:00"}}))})}});
        route->get("outbound_trains").as_object()->set("T1", train);
        SpyWindow spy;
        RouteEditorDialog editor(&spy, p, "R");

        spy.answers << QMessageBox::No;
        row_button(editor, 2, "削除")->click();
        // takeLast removes the message as it reads it, so the list is empty again for the check
        // after the edit.
        QCOMPARE(spy.asked.takeLast(), QStringLiteral("部分区間の削除: DからEまでの部分区間を削除しますか？"));
        QCOMPARE(segment_ids(route).size(), 3);

        row_button(editor, 2, "分割")->click();
        QCOMPARE(spy.asked.takeLast(), QStringLiteral("情報: この区間はこれ以上分割できません"));
        QCOMPARE(segment_ids(route).size(), 3);
        QCOMPARE(spy.modified_count, 0);

        answer_modal([](QWidget* modal) {
            auto* form = qobject_cast<SplitSegmentDialog*>(modal);
            QVERIFY(form);
            // S1 runs E1 to E3, so E2 is the only choice.
            QCOMPARE(form->station_combo->count(), 1);
            form->ok_button->click();
        });
        row_button(editor, 0, "分割")->click();
        QCOMPARE(segment_ids(route).size(), 4);
        QCOMPARE(editor.segment_list_widget->count(), 4);
        // This refers to the train's own array, so the checks after the edit below see what it did
        // to the stops.
        const ArrayRef stops = train->get("stops").as_array();
        // The stop at the cut becomes two: one closes the first half and the other opens the
        // second. Their segment ids must follow the two new segments in order.
        QCOMPARE(stops->size(), std::size_t(2));
        QCOMPARE(text(stops->at(0).as_object(), "segment_id"), segment_ids(route).at(0));
        QCOMPARE(text(stops->at(1).as_object(), "segment_id"), segment_ids(route).at(1));
        // The route and its trains change together but count as one modification. The refused
        // split and the declined deletion before it added none.
        QCOMPARE(spy.modified_count, 1);

        // Edit the first half (A to B) into B to A: the copy at B that ends it now starts
        // the segment and loses its arrival; the copy that leaves B lies outside it.
        answer_modal([](QWidget* modal) {
            auto* form = qobject_cast<SelectSegmentDialog*>(modal);
            QVERIFY(form);
            QCOMPARE(form->end_combo->currentData().toString(), QStringLiteral("E2"));
            form->swap_button->click();
            form->ok_button->click();
        });
        row_button(editor, 0, "編集")->click();
        // E2 to E1 runs against the other half, E2 to E3, and shares no edge with it, so no
        // refusal was raised.
        QCOMPARE(spy.asked, QStringList{});
        ObjectRef edited = route->get("line_segments").as_array()->at(0).as_object();
        QCOMPARE(text(edited, "start_station_entry"), QStringLiteral("E2"));
        QCOMPARE(text(edited, "segment_id"), segment_ids(route).at(0));
        QVERIFY(stops->at(0).as_object()->get("arrival_time").is_null());
        QCOMPARE(text(stops->at(1).as_object(), "departure_time"), QStringLiteral("06:01:00"));
        QCOMPARE(spy.modified_count, 2);

        spy.answers << QMessageBox::Yes;
        // The split moved S3 down from row 2 to row 3.
        row_button(editor, 3, "削除")->click();
        QCOMPARE(segment_ids(route).size(), 3);
        QCOMPARE(editor.segment_list_widget->count(), 3);
        QCOMPARE(spy.modified_count, 3);
    }

    void add_segment() {
        TovraxProject p = make_project();
        SpyWindow spy;
        RouteEditorDialog editor(&spy, p, "Q");
        answer_modal([](QWidget* modal) {
            auto* form = qobject_cast<SelectSegmentDialog*>(modal);
            QVERIFY(form);
            // OK is clicked with nothing chosen, so the ends the form starts with must already be
            // acceptable for a route without segments.
            form->ok_button->click();
        });
        editor.add_segment_button->click();
        QCOMPARE(items(p.route("Q"), "line_segments").size(), std::size_t(1));
        QCOMPARE(editor.segment_list_widget->count(), 1);
        QCOMPARE(spy.modified_count, 1);

        // Without a line of two entries the form does not open.
        for (const QString id : {"L1", "L2"})
            p.lines->erase(id);
        // Only L3 is left, with its single entry. No handler is set for a form this time, since a
        // message is expected in its place.
        editor.add_segment_button->click();
        QCOMPARE(spy.asked, QStringList{"情報: 追加可能な路線がありません"});
        QCOMPARE(items(p.route("Q"), "line_segments").size(), std::size_t(1));
    }

    // From files: a null or non-array segment list, ends naming nothing, a missing line,
    // an element that is no record: rows show what there is and nothing crashes.
    void bad_segments_from_files() {
        TovraxProject p = make_project();
        ObjectRef route = p.route("R");
        route->set("line_segments", Value());
        RouteEditorDialog editor(nullptr, p, "R");
        QCOMPARE(editor.segment_list_widget->count(), 0);
        route->set("line_segments", Value("text"));
        // The record was replaced behind the editor's back, so the slot for a selected route is
        // called directly to load it again.
        editor._on_route_selected();
        QCOMPARE(editor.segment_list_widget->count(), 0);
        route->set("line_segments", make_array({Value(segment("S1", "L9", "E1", "E3")),
                                                Value(segment("S2", "L1", "nowhere", "E3")), Value(5)}));
        editor._on_route_selected();
        // Even the number 5 gets a row. Rows and stored elements thus keep the same indexes, which
        // reordering and the row buttons depend on.
        QCOMPARE(editor.segment_list_widget->count(), 3);
        // The line cannot be found, so its id stands in for the name. In the same way, the next
        // row shows the end it cannot find as stored and the other by its station name.
        QCOMPARE(row_labels(editor, 0).at(0)->text(), QStringLiteral("L9"));
        QCOMPARE(row_labels(editor, 1).at(1)->text(), QStringLiteral("nowhere - C"));
        // A segment contributes stations only when its line and both of its ends can be found, so
        // these three add none.
        QCOMPARE(preview_texts(editor), QStringList{});
        // This moves the last row to the front. An element that is no record must move with its
        // row and not be dropped.
        QVERIFY(editor.segment_list_widget->model()->moveRow(QModelIndex(), 2, QModelIndex(), 0));
        QCOMPARE(route->get("line_segments").as_array()->at(0), Value(5));
        answer_modal([](QWidget* modal) {
            auto* form = qobject_cast<SelectSegmentDialog*>(modal);
            QVERIFY(form);
            // After the move, row 1 is S1 on the missing line L9, so the form falls back to the
            // first line it offers.
            QCOMPARE(form->line_combo->currentData().toString(), QStringLiteral("L1"));
            form->reject();
        });
        row_button(editor, 1, "編集")->click();
    }
};

// Creates the QApplication that the widgets need and runs the slots. The .moc file is included
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestRouteEditor)
#include "tst_route_editor.moc"
