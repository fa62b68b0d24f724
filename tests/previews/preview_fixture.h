/*
 * Builds a project out of nested records and drives the open preview dialogs the way a user would.
 * build() hands one tree of metadata and entities to the TovraxProject constructor, with no trains
 * in it. A test then adds trains with add_train(), passing records made by stop(), and fills the
 * diagram record it gets back. click_link() and answer_modal() act on the dialogs, and
 * answer_modal() must be started before the action that opens one, since that action does not
 * return until the dialog closes.
 */
#pragma once
// A small railway for the preview tests, built in code.
//
// Lines: L1 A-B-C-D (entries a1..d1, numbers "A1".."A4", colour "#cc0000"), L2 D-E-F (d2..f2,
// "B1".."B3", "#00aa00"), L3 with X only (no route uses it). Station Y is on no line.
// Routes, in routes_order: R0 (U1: a1-b1), R1 (S1: a1-d1, S2: d2-f2), R2 (T1: d1-a1, against
// L1). Diagrams "wd" (background "#ddeeff") and "hd". Types: SV in service ("#0000ff",
// short name "普"), NS without is_in_service ("#00aa00").
// Trains are added by the tests with add_train().

#include "core/keys.h"
#include "core/project.h"
#include "core/record.h"

#include <QApplication>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>

#include <functional>

namespace preview_fixture {

using namespace tovrax;

// The id belongs to the place on a line, not to the station: station D is entry d1 on L1 at 180 s
// and entry d2 on L2 at 0 s. The running time counts from the start of the line.
inline ObjectRef entry(const QString& id, const QString& station, int seconds, const QString& number) {
    return make_object({{"station_entry_id", id},
                        {"station_id", station},
                        {"station_number", number},
                        {"absolute_standard_running_time", seconds}});
}

// Both ends are station entry ids and must lie on the named line. A start that comes after the
// end, as in d1 to a1, makes the route run against the line.
inline ObjectRef segment(const QString& id, const QString& line, const QString& start, const QString& end) {
    return make_object({{"segment_id", id}, {"line_id", line}, {"start_station_entry", start}, {"end_station_entry", end}});
}

inline ObjectRef route(const QString& id, const QString& name, ArrayRef segments) {
    ObjectRef tables = make_object();
    // The ids must match the diagrams made in build(). add_train() looks its table up here and
    // does not create a missing one.
    for (const char* d : {"wd", "hd"})
        tables->set(d, make_object({{"inbound_trains", make_array()}, {"outbound_trains", make_array()}}));
    return make_object({{"route_id", id},
                        {"route_name", name},
                        {"line_segments", segments},
                        {"inbound_trains", make_object()},
                        {"outbound_trains", make_object()},
                        {"trains_by_diagram", tables}});
}

inline TovraxProject build() {
    ObjectRef stations = make_object();
    // Writes the id both as the key and into the record, so the two cannot differ. A null initial,
    // as A, E, X and Y have, leaves a preview with just the name to work from.
    auto station = [&stations](const QString& id, const QString& name, const QString& kana, const Value& initial) {
        stations->set(id, make_object({{"station_id", id},
                                       {"station_name", name},
                                       {"station_name_kana", kana},
                                       {"station_initial", initial}}));
    };
    station("A", "青葉", "あおば", Value());
    station("B", "坂下", "さかした", "坂");
    station("C", "千歳", "ちとせ", "千");
    station("D", "大町", "おおまち", "大");
    station("E", "江口", "えぐち", Value());
    // The four bytes become a surrogate pair, so this initial is two characters but three QChars.
    // Code that cuts by QChar would split the first one.
    station("F", "吉野", "よしの", QString::fromUtf8("\xf0\xa0\xae\xb7野"));  // a character outside the BMP
    station("X", "西", "にし", Value());
    station("Y", "孤島", "ことう", Value());
    ObjectRef l1 = make_object({{"line_id", "L1"},
                                {"line_name", "一号線"},
                                {"line_color", "#cc0000"},
                                {"station_list", make_array({entry("a1", "A", 0, "A1"), entry("b1", "B", 60, "A2"),
                                                             entry("c1", "C", 120, "A3"), entry("d1", "D", 180, "A4")})}});
    // L2 begins at D, where L1 ends. R1 changes lines there, its first segment ending at d1 and
    // its second starting at d2.
    ObjectRef l2 = make_object({{"line_id", "L2"},
                                {"line_name", "二号線"},
                                {"line_color", "#00aa00"},
                                {"station_list", make_array({entry("d2", "D", 0, "B1"), entry("e2", "E", 60, "B2"),
                                                             entry("f2", "F", 120, "B3")})}});
    // Has neither a line colour nor a station number, unlike the other two lines.
    ObjectRef l3 = make_object({{"line_id", "L3"}, {"line_name", "三号線"}, {"station_list", make_array({entry("x3", "X", 0, "")})}});
    ObjectRef types_sv = make_object({{"train_type_id", "SV"},
                                      {"train_type_name", "普通"},
                                      {"train_type_short_name", "普"},
                                      {"is_in_service", true},
                                      {"main_color", "#0000ff"}});
    // Also lacks a short name, so a text built from that field has nothing to take for this type.
    ObjectRef types_ns = make_object({{"train_type_id", "NS"}, {"train_type_name", "回送"}, {"main_color", "#00aa00"}});
    ObjectRef wd = make_object({{"diagram_id", "wd"},
                                {"diagram_name", "平日"},
                                {"background_color", "#ddeeff"},
                                {"operations", make_object()},
                                {"operation_groups", make_array()}});
    // Has no background colour, in contrast to "wd".
    ObjectRef hd = make_object({{"diagram_id", "hd"}, {"diagram_name", "休日"}, {"operations", make_object()}, {"operation_groups", make_array()}});
    // Stations are keyed by id, while lines, routes, types and diagrams are arrays whose order
    // counts: R0, R1, R2 becomes routes_order.
    ObjectRef entities = make_object(
        {{"lines", make_array({l1, l2, l3})},
         {"stations", stations},
         {"routes", make_array({route("R0", "短絡", make_array({segment("U1", "L1", "a1", "b1")})),
                                route("R1", "本線", make_array({segment("S1", "L1", "a1", "d1"), segment("S2", "L2", "d2", "f2")})),
                                route("R2", "逆線", make_array({segment("T1", "L1", "d1", "a1")}))})},
         {"train_types", make_array({types_sv, types_ns})},
         {"diagrams", make_array({wd, hd})},
         {"calendar_periods", make_array()},
         {"date_exceptions", make_object()}});
    // Using the constant keeps the fixture at the schema version the program itself works with.
    return TovraxProject(make_object(
        {{"metadata", make_object({{"project_schema_version", PROJECT_SCHEMA_VERSION}})}, {"entities", entities}}));
}

// The times are Values so that a missing one can be given as null, for example the arrival at a
// first stop.
inline ObjectRef stop(const QString& segment, const QString& entry, const Value& arrival, const Value& departure,
                      int stop_type = 1) {
    return make_object({{"segment_id", segment},
                        {"station_entry_id", entry},
                        {"arrival_time", arrival},
                        {"departure_time", departure},
                        {"stop_type", stop_type}});
}

// A train id is a key within one direction of one route, so it takes all three fields to name a
// train.
inline ObjectRef link(const QString& route, const QString& direction, const QString& train) {
    return make_object({{"route_id", route}, {"direction", direction}, {"train_id", train}});
}

// A master train and its diagram train record in one diagram; the diagram record is
// returned for the test to fill.
inline ObjectRef add_train(TovraxProject& p, const QString& route_id, const QString& direction, const QString& id,
                           const QString& number, const Value& type, ArrayRef stops,
                           const QString& diagram = QStringLiteral("wd")) {
    // The route must exist and the diagram must be "wd" or "hd", since neither look-up is checked
    // before use.
    ObjectRef r = p.route(route_id);
    // The master train and the diagram record below go under the same direction key and the same
    // id. That shared id is what ties them together.
    ensure_object(r, direction_key(direction))
        ->set(id, make_object({{"train_number", number}, {"train_type_id", type}, {"stops", stops}}));
    ObjectRef table = object_or_null(object_or_null(r, keys::trains_by_diagram), diagram);
    ObjectRef d_train = make_object({{"train_id", id}, {"subsequent_trains", make_array()}});
    ensure_object(table, direction_key(direction))->set(id, d_train);
    // This is the record held by the project and not a copy, so what the test sets on it shows up
    // in the previews.
    return d_train;
}

// Clicks the first link of the browser whose target passes the test, as a user would.
inline bool click_link(QTextBrowser* browser, const std::function<bool(const QString&)>& wanted) {
    QTextDocument* doc = browser->document();
    // Goes through blocks and their fragments in document order, so "first" means nearest the top.
    // False tells the test that no link matched and nothing was clicked.
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QString href = fragment.charFormat().anchorHref();
            if (href.isEmpty() || !wanted(href))
                continue;
            QTextCursor cursor(doc);
            // One position in, the cursor stands just behind the link's first character. Going 2
            // pixels left from there lands the click on that character.
            cursor.setPosition(fragment.position() + 1);
            browser->setTextCursor(cursor);
            // Scrolling has to come before cursorRect(), which gives viewport coordinates that
            // change with the scroll position.
            browser->ensureCursorVisible();
            const QPoint at = browser->cursorRect(cursor).center() - QPoint(2, 0);
            QTest::mouseClick(browser->viewport(), Qt::LeftButton, Qt::NoModifier, at);
            // Leaves at once, because the click may have loaded new content and the iterators
            // would then point into text that is gone.
            return true;
        }
    }
    return false;
}

// Runs `answer` on the next modal dialog other than `except`, as soon as it is open.
inline void answer_modal(QWidget* except, std::function<void(QWidget*)> answer) {
    // Polls every 5 ms, as the dialog may open some time after this call. `except` is for a
    // preview that is itself modal and would otherwise be taken for the dialog awaited.
    auto* timer = new QTimer();
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, answer, except] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == except)
            return;
        // Stopped before the answer runs: an answer that enters an event loop would let the timer
        // fire again and be called twice. deleteLater() keeps the timer and the lambda it owns
        // alive until this call is over.
        timer->stop();
        timer->deleteLater();
        answer(modal);
    });
    timer->start();
}

}  // namespace preview_fixture
