/*
 * Builds a small timetable project in memory and a live chart over it, so a test can set up data,
 * act on the chart with mouse events and read back both records and bars. Project's helpers write
 * straight into the shared JSON-like records, so operations come first, then the stablings that
 * hang on them. Chart then draws the project through show() and looks bars up by operation id.
 * Since show() hands the view a pointer to the project, the tests declare the Project before the
 * Chart, so that it outlives it.
 */
#pragma once
// A small project in memory form for the chart: stations A, B, C, one route "r1" (and a
// second, "r2", when asked), diagram "d1" with group "g1", and a chart in a stand-in window.

#include "common/spy_window.h"
#include "core/events.h"
#include "core/history_manager.h"
#include "core/keys.h"
#include "core/project.h"
#include "timeline/scene.h"
#include "timeline/view.h"

#include <QApplication>
#include <QGraphicsSimpleTextItem>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

namespace tl {

using namespace tovrax;

// Times are "HH:MM:SS" text. An empty string means no time, and train() stores it as null rather
// than as an empty string.
struct Stop {
    QString station;
    QString arrival;
    QString departure;
};

// Holds the diagram and group as references to the same records the project stores, so a change
// made through either one is seen by the chart and the dialogs.
struct Project {
    TovraxProject project;
    ObjectRef diagram;
    ObjectRef group;

    Project() {
        for (const char* s : {"A", "B", "C"}) {
            // Each station gets an entry id made by putting "e" before its id: station "A" is
            // reached through entry "eA". train() builds the same id for its stops, so the two
            // must stay in step.
            const QString id = QString::fromLatin1(s);
            project.stations->set(id, make_object({{keys::station_id, id},
                                                   {keys::station_name, id + QStringLiteral("駅")},
                                                   {keys::station_initial, id}}));
            project.station_entry_to_station_id->set(QStringLiteral("e") + id, id);
        }
        // The route can come before the diagram because its timetable refers to the diagram only
        // by the id "d1".
        add_route(QStringLiteral("r1"));
        group = make_object({{keys::operation_group_id, QStringLiteral("g1")},
                             {keys::operation_group_name, QStringLiteral("G")},
                             {keys::main_color, QStringLiteral("#ffffff")},
                             {keys::operations, make_array()}});
        // The group is stored both in the map and in the order list under "g1". The operations map
        // starts empty and is filled by op().
        diagram = make_object({{keys::diagram_id, QStringLiteral("d1")},
                               {keys::diagram_name, QStringLiteral("平日")},
                               {keys::operations, make_object()},
                               {keys::operation_groups, make_object({{QStringLiteral("g1"), group}})},
                               {keys::operation_groups_order, make_array({QStringLiteral("g1")})}});
        project.diagrams->set(QStringLiteral("d1"), diagram);
        project.diagrams_order->push_back(QStringLiteral("d1"));
    }

    // Makes a route with its timetable for "d1" already in place, both directions empty, so
    // train() can write to it without creating anything. With in_order false the route can be
    // found by id but is absent from the route order.
    ObjectRef add_route(const QString& id, bool in_order = true) {
        const ObjectRef table = make_object({{keys::inbound_trains, make_object()},
                                             {keys::inbound_trains_order, make_array()},
                                             {keys::outbound_trains, make_object()},
                                             {keys::outbound_trains_order, make_array()}});
        // Train records live in two places: the route's own maps hold the number, type and stops,
        // while the table under trains_by_diagram holds the operation links and the running order
        // for that diagram.
        const ObjectRef route = make_object({{keys::route_id, id},
                                             {keys::route_name, id},
                                             {keys::line_segments, make_array()},
                                             {keys::inbound_trains, make_object()},
                                             {keys::outbound_trains, make_object()},
                                             {keys::trains_by_diagram, make_object({{QStringLiteral("d1"), table}})}});
        project.routes->set(id, route);
        if (in_order)
            project.routes_order->push_back(id);
        return route;
    }

    // Adds an operation whose number is its id in capitals, so "o1" is shown as "O1", and which
    // has 4 cars. An empty start or end is stored as null. With in_group false the operation is in
    // the diagram but not in the group's list.
    ObjectRef op(const QString& id, const QString& start = {}, const QString& end = {}, bool in_group = true) {
        const ObjectRef o = make_object({{keys::operation_number, id.toUpper()},
                                         {keys::car_count, 4},
                                         {keys::main_color, QStringLiteral("#ffffff")},
                                         {keys::start_time, start.isEmpty() ? Value() : Value(start)},
                                         {keys::end_time, end.isEmpty() ? Value() : Value(end)},
                                         {keys::temporary_stabling_events, make_array()}});
        object_or_null(diagram, keys::operations)->set(id, o);
        if (in_group)
            array_or_null(group, keys::operations)->push_back(id);
        return o;
    }

    // Needs op() to have been called for op_id first, as the record is appended to that
    // operation's own list. Nothing is sorted here, so the caller adds stablings in order of start
    // time.
    ObjectRef stabling(const QString& op_id, const QString& location, const QString& start, const QString& end) {
        const ObjectRef s = make_object({{keys::stabled_location, location},
                                         {keys::start_time, start},
                                         {keys::end_time, end},
                                         {keys::formations_can_changed, false},
                                         {keys::note, QString()}});
        array_or_null(object_or_null(object_or_null(diagram, keys::operations), op_id), keys::temporary_stabling_events)
            ->push_back(s);
        // The returned record is the stored one, so a test can pass it on to the scene for
        // editing.
        return s;
    }

    // A train with its stops and links (each a record, or a bare id when it starts with '=').
    ObjectRef train(const QString& id, const QString& number, std::initializer_list<Stop> stops,
                    std::initializer_list<QString> links, const QString& route_id = QStringLiteral("r1"),
                    const QString& direction = QStringLiteral("outbound")) {
        // Stops keep the order given by the caller, with the first one as the departure station.
        auto stop_list = make_array();
        for (const Stop& s : stops) {
            stop_list->push_back(make_object({{keys::station_entry_id, QStringLiteral("e") + s.station},
                                              {keys::arrival_time, s.arrival.isEmpty() ? Value() : Value(s.arrival)},
                                              {keys::departure_time,
                                               s.departure.isEmpty() ? Value() : Value(s.departure)},
                                              {keys::stop_type, 1}}));
        }
        // The route must exist already; for a route other than "r1", call add_route() first.
        const ObjectRef route = project.route(route_id);
        object_or_null(route, direction_key(direction))
            ->set(id, make_object({{keys::train_number, number},
                                   {keys::train_type_id, Value()},
                                   {keys::stops, stop_list}}));
        auto link_list = make_array();
        // Both link forms occur in one list: "o2" becomes a record with its own reversed flag,
        // while "=o3" becomes the plain string "o3".
        for (const QString& l : links) {
            if (l.startsWith(QLatin1Char('=')))
                link_list->push_back(l.mid(1));
            else
                link_list->push_back(make_object({{keys::operation_id, l}, {keys::formation_is_reversed, false}}));
        }
        const ObjectRef table = project.diagram_timetable(route_id, QStringLiteral("d1"));
        // The diagram's record is returned, not the route's, so a caller can change flags such as
        // to_be_saved on it after the train is in place.
        const ObjectRef d = make_object({{keys::train_id, id},
                                         {keys::operations, link_list},
                                         {keys::car_count, Value()},
                                         {keys::subsequent_trains, make_array()},
                                         {keys::to_be_saved, true}});
        object_or_null(table, direction_key(direction))->set(id, d);
        // The order list decides the train's place in the timetable, so trains stand in the order
        // in which a test adds them.
        array_or_null(table, direction_order_key(direction))->push_back(id);
        return d;
    }

    // Gives the live link list of the diagram's record, not a copy.
    ArrayRef links(const QString& id, const QString& route_id = QStringLiteral("r1"),
                   const QString& direction = QStringLiteral("outbound")) {
        return array_or_null(project.diagram_train(route_id, QStringLiteral("d1"), direction, id), keys::operations);
    }
    // Looks on route "r1" in the outbound direction only, through the defaults of links(). Both
    // link forms come out as plain operation ids.
    QStringList link_ids(const QString& id) {
        QStringList r;
        for (const Value& v : *links(id))
            r << operation_id_of(v);
        return r;
    }
    // Gives the live list, so a test can hold it across an edit, an undo and a redo and watch it
    // change.
    ArrayRef stablings(const QString& op_id) {
        return array_or_null(object_or_null(object_or_null(diagram, keys::operations), op_id),
                             keys::temporary_stabling_events);
    }
};

// The chart in a stand-in window that answers its questions.
struct Chart {
    test::SpyWindow window;
    HistoryManager history;
    // The view is a child of the window, which deletes it; these pointers are for access only.
    TimelineView* view;
    TimelineScene* scene;

    Chart() {
        auto* layout = new QVBoxLayout(&window);
        view = new TimelineView(&window);
        layout->addWidget(view);
        scene = view->scene;
        // Set before any project is shown, so that edits made through the scene become steps in
        // this history.
        scene->set_history_manager(&history);
        window.resize(1200, 600);
        window.show();
    }
    // Scrolls back to the top left after loading, so that the viewport points given by at() start
    // from a known place.
    void show(Project& p) {
        view->update_timeline(&p.project, QStringLiteral("d1"), QStringLiteral("g1"));
        view->horizontalScrollBar()->setValue(0);
        view->verticalScrollBar()->setValue(0);
    }

    // Bars come back in the order the scene keeps them for the row. The type is checked before the
    // cast because a row mixes trains, stablings and gaps.
    std::vector<TrainTimelineItem*> trains(const QString& op) const {
        std::vector<TrainTimelineItem*> r;
        for (QGraphicsItem* i : scene->row_items.value(op))
            if (i->type() == TrainTimelineItem::Type)
                r.push_back(static_cast<TrainTimelineItem*>(i));
        return r;
    }
    std::vector<TemporaryStablingItem*> stablings(const QString& op) const {
        std::vector<TemporaryStablingItem*> r;
        for (QGraphicsItem* i : scene->row_items.value(op))
            if (i->type() == TemporaryStablingItem::Type)
                r.push_back(static_cast<TemporaryStablingItem*>(i));
        return r;
    }
    // Each pair is the start and end of a gap in minutes from midnight, so 21:00 is 1260.
    std::vector<std::pair<double, double>> gaps(const QString& op) const {
        std::vector<std::pair<double, double>> r;
        for (QGraphicsItem* i : scene->row_items.value(op))
            if (i->type() == BlankSpaceItem::Type)
                r.emplace_back(static_cast<BlankSpaceItem*>(i)->start_m, static_cast<BlankSpaceItem*>(i)->end_m);
        return r;
    }

    // Mouse events on the viewport at a scene point.
    QPoint at(const QPointF& scene_point) const { return view->mapFromScene(scene_point); }
    // Aims at the middle of the bar. The point is worked out at once, so it can still be used
    // after a rebuild has replaced the item.
    QPoint at(const QGraphicsItem* item) const { return at(item->sceneBoundingRect().center()); }
    // Delivers the event directly to the viewport and returns once it has been handled, dialogs
    // opened by it included. `button` is the one that caused the event, `buttons` those held down
    // after it.
    void send(QEvent::Type type, const QPoint& pos, Qt::MouseButton button, Qt::MouseButtons buttons,
              Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QMouseEvent e(type, QPointF(pos), QPointF(view->viewport()->mapToGlobal(pos)), button, buttons, mods);
        QApplication::sendEvent(view->viewport(), &e);
    }
    void press(const QPoint& pos, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        send(QEvent::MouseButtonPress, pos, Qt::LeftButton, Qt::LeftButton, mods);
    }
    // A move is caused by no button, but the left one is still held; that is what makes it part of
    // a drag.
    void move(const QPoint& pos) { send(QEvent::MouseMove, pos, Qt::NoButton, Qt::LeftButton); }
    void release(const QPoint& pos, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        send(QEvent::MouseButtonRelease, pos, Qt::LeftButton, Qt::NoButton, mods);
    }
    void click(const QPoint& pos, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        press(pos, mods);
        release(pos, mods);
    }
    // A drag of the pressed bar by dy pixels, in steps.
    void drag(const QPoint& from, int dy) {
        press(from);
        move(from + QPoint(0, dy / 2));
        move(from + QPoint(0, dy));
        release(from + QPoint(0, dy));
    }
};

}  // namespace tl
