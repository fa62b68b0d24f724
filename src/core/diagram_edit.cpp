/*
 * Adds, copies and deletes diagrams while keeping the places that refer to a diagram id in
 * agreement. Those are the diagram record, the order list, the timetable under trains_by_diagram
 * in each route, and the _diagram_ids lists of the route's master trains. The id is expected to
 * have passed check_new_diagram_id before add_diagram or duplicate_diagram, which do not test it
 * themselves. Copying and deleting finish by rebuilding the project's operation lookup, once the
 * tables have their final content.
 */
#include "core/diagram_edit.h"

#include "core/keys.h"

#include <QRegularExpression>

#include <algorithm>

namespace tovrax {

// Returns the message to show, or an empty text when the id can be used. The empty id is tested
// first so that it gets its own message instead of the one about characters.
QString check_new_diagram_id(const TovraxProject& project, const QString& id) {
    // The ranges are spelled out, so full-width letters and digits are refused. Being static, the
    // pattern is built once.
    static const QRegularExpression pattern(QStringLiteral("^[a-zA-Z0-9_]+$"));
    if (id.isEmpty())
        return QStringLiteral("IDを指定してください");
    if (!pattern.match(id).hasMatch())
        return QStringLiteral("IDには半角英数字とアンダーバーのみが使用可能です");
    if (project.diagrams->contains(id))
        return QStringLiteral("既に使用されているIDです");
    return {};
}

ObjectRef make_diagram_timetable() {
    return make_object({
        {keys::inbound_trains, make_object()},
        {keys::inbound_trains_order, make_array()},
        {keys::outbound_trains, make_object()},
        {keys::outbound_trains_order, make_array()},
    });
}

void add_diagram(TovraxProject& project, const QString& id, const QString& name, const QString& initial) {
    project.diagrams->set(id, make_object({
                                  {keys::diagram_id, id},
                                  {keys::diagram_name, name},
                                  {keys::diagram_initial, initial},
                                  {keys::background_color, "#cccccc"},
                                  {keys::operations, make_object()},
                                  {keys::operation_groups, make_object()},
                                  {keys::operation_groups_order, make_array()},
                              }));
    // Appended without a check: an id already in use would be listed twice.
    project.diagrams_order->push_back(id);
    for (qsizetype i = 0; i < project.routes->size(); ++i) {
        // Each route gets an empty timetable under the new id, and trains_by_diagram is created
        // where it is missing; entries that are not objects are passed over.
        const ObjectRef route = project.routes->value_at(i).as_object();
        if (route)
            ensure_object(route, keys::trains_by_diagram)->set(id, make_diagram_timetable());
    }
}

namespace {

// Keeps in a copied table only the trains of each direction's order list whose record is
// to be saved, in column order.
void drop_placeholders(const ObjectRef& table) {
    // Each direction is filtered on its own; one without a train map is left as it is.
    for (const auto& [map_key, order_key] : {std::pair{keys::inbound_trains, keys::inbound_trains_order},
                                             std::pair{keys::outbound_trains, keys::outbound_trains_order}}) {
        const ObjectRef trains = object_or_null(table, map_key);
        if (!trains)
            continue;
        ObjectRef kept = make_object();
        ArrayRef kept_order = make_array();
        // The order list drives the copy, so a train missing from it is dropped too. With the
        // order A, B, A, C, where B is not to be saved and C has no record, only A remains, once.
        for (const Value& id_value : items(table, order_key)) {
            const QString train_id = id_value.as_string();
            const ObjectRef train = trains->get(train_id).as_object();
            if (!train || !boolean(train, keys::to_be_saved) || kept->contains(train_id))
                continue;
            // The contains test above is what keeps ids unique here.
            kept->append_unchecked(train_id, train);
            kept_order->push_back(train_id);
        }
        // Map and order are replaced together, after the loop has finished reading the old ones,
        // so they name the same trains.
        table->set(map_key, kept);
        table->set(order_key, kept_order);
    }
}

}  // namespace

void duplicate_diagram(TovraxProject& project, const QString& source_id, const QString& id, const QString& name,
                       const QString& initial) {
    const ObjectRef source = project.diagram(source_id);
    // An unknown source leaves the project untouched.
    if (!source)
        return;
    // A deep copy, so later edits to the operations of one diagram do not show up in the other.
    // Id, name and initial are then overwritten; the rest is carried over.
    ObjectRef copy = deep_copy(source);
    copy->set(keys::diagram_id, id);
    copy->set(keys::diagram_name, name);
    copy->set(keys::diagram_initial, initial);
    project.diagrams->set(id, copy);
    project.diagrams_order->push_back(id);

    for (qsizetype i = 0; i < project.routes->size(); ++i) {
        const ObjectRef route = project.routes->value_at(i).as_object();
        if (!route)
            continue;
        const ObjectRef by_diagram = ensure_object(route, keys::trains_by_diagram);
        const ObjectRef source_table = by_diagram->get(source_id).as_object();
        // A route without a timetable for the source still gets an empty one, as in add_diagram.
        if (!source_table) {
            by_diagram->set(id, make_diagram_timetable());
            continue;
        }
        ObjectRef table = deep_copy(source_table);
        // Filters the copy; the source's own table keeps its placeholders.
        drop_placeholders(table);
        by_diagram->set(id, table);
        for (const QString& dir : {keys::inbound_trains, keys::outbound_trains}) {
            const ObjectRef masters = object_or_null(route, dir);
            const ObjectRef trains = object_or_null(source_table, dir);
            if (!masters || !trains)
                continue;
            for (const auto& [train_id, train_value] : *trains) {
                if (!boolean(train_value.as_object(), keys::to_be_saved))
                    continue;
                const ObjectRef master = masters->get(train_id).as_object();
                if (!master)
                    continue;
                // The master record lists the diagrams its train runs in. The new id is added
                // once, for source trains that are to be saved and have a master in the same
                // direction.
                const ArrayRef ids = ensure_array(master, keys::_diagram_ids);
                if (!ids->contains(id))
                    ids->push_back(id);
            }
        }
    }
    project._build_operation_train_lookup();
}

// The report is optional; when given, it collects the removed diagram and the master trains whose
// lists were changed. The master records themselves stay, even if their list of diagrams ends up
// empty.
void delete_diagram(TovraxProject& project, const QString& id, EditorReport* report) {
    if (report)
        report->remove_diagram(id);
    project.diagrams->erase(id);
    Array& order = *project.diagrams_order;
    // Removes each occurrence of the id, not just the first.
    order.erase(std::remove_if(order.begin(), order.end(), [&](const Value& v) { return v.as_string() == id; }),
                order.end());
    for (qsizetype i = 0; i < project.routes->size(); ++i) {
        const ObjectRef route = project.routes->value_at(i).as_object();
        if (!route)
            continue;
        if (const ObjectRef by_diagram = object_or_null(route, keys::trains_by_diagram))
            by_diagram->erase(id);
        for (const QString& dir : {keys::inbound_trains, keys::outbound_trains}) {
            const ObjectRef masters = object_or_null(route, dir);
            if (!masters)
                continue;
            // The report takes a direction word, not the key of the train map.
            const QString direction = dir == keys::inbound_trains ? QStringLiteral("inbound") : QStringLiteral("outbound");
            for (qsizetype j = 0; j < masters->size(); ++j) {
                const ArrayRef ids = array_or_null(masters->value_at(j).as_object(), keys::_diagram_ids);
                if (!ids)
                    continue;
                const auto gone =
                    std::remove_if(ids->begin(), ids->end(), [&](const Value& v) { return v.as_string() == id; });
                // Masters that never named the diagram are skipped, so the report lists just the
                // trains really rewritten.
                if (gone == ids->end())
                    continue;
                ids->erase(gone, ids->end());
                if (report)
                    report->rewrite_train(project.routes->key_at(i), direction, masters->key_at(j));
            }
        }
    }
    // Rebuilt last, when neither the diagrams nor the routes' tables hold the id any more.
    project._build_operation_train_lookup();
}

}  // namespace tovrax
