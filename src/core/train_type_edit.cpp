/*
 * Adds, copies and deletes train types inside a project. A type lives in two places, the
 * train_types map and the train_types_order list, and trains refer to it by id, so each edit has
 * to keep these in step. Apart from the id draw, the functions use the project's containers
 * without a null check, so callers must pass a project that has them.
 */
#include "core/train_type_edit.h"

#include "core/keys.h"

namespace tovrax {

namespace {
// Leading and trailing white space of any kind, the ideographic space included.
QString stripped(const QString& s) { return s.trimmed(); }
}  // namespace

// Draws again until the id is not in the map. The id is not reserved, so it has to be inserted
// before another is drawn.
QString draw_train_type_id(const TovraxProject& project) {
    QString id = generate_random_id(12);
    while (project.train_types && project.train_types->contains(id))
        id = generate_random_id(12);
    return id;
}

// A nickname that is absent or empty leaves the name alone, without a trailing space.
QString train_type_display_name(const ObjectRef& train_type) {
    const QString name = text(train_type, keys::train_type_name);
    const QString nickname = opt_text(train_type, keys::train_name).value_or(QString());
    return nickname.isEmpty() ? name : name + QLatin1Char(' ') + nickname;
}

QString add_train_type(TovraxProject& project, const QString& name, const QString& nickname,
                       const QString& short_name) {
    const QString id = draw_train_type_id(project);
    // A nickname of blanks only is stored as a default Value, not as an empty text.
    const QString nick = stripped(nickname);
    ObjectRef record = make_object({
        {keys::train_type_id, id},
        {keys::train_type_name, stripped(name)},
        {keys::train_type_short_name, stripped(short_name)},
        {keys::train_name, nick.isEmpty() ? Value() : Value(nick)},
        {keys::is_in_service, true},
        {keys::main_color, "#333333"},
        {keys::background_color, "#ffffff"},
        {keys::line_weight, "normal"},
        {keys::line_style, "solid"},
    });
    // The map and the order list must both receive the id.
    project.train_types->set(id, record);
    project.train_types_order->push_back(id);
    return id;
}

QString duplicate_train_type(TovraxProject& project, const QString& source_id) {
    // If the id leads to no object, an empty id is returned and the project stays unchanged.
    const ObjectRef source = project.train_types->get(source_id).as_object();
    if (!source)
        return {};
    const QString id = draw_train_type_id(project);
    // The deep copy keeps later edits of the copy away from the source. It still carries the
    // source's id, so that is overwritten before it is stored.
    ObjectRef copy = deep_copy(source);
    copy->set(keys::train_type_id, id);
    copy->set(keys::train_type_name, QStringLiteral("(コピー) ") + text(source, keys::train_type_name));
    project.train_types->set(id, copy);
    project.train_types_order->push_back(id);
    return id;
}

void delete_train_type(TovraxProject& project, const QString& train_type_id, EditorReport* report) {
    if (report)
        report->remove_train_type(train_type_id);
    project.train_types->erase(train_type_id);
    Array& order = *project.train_types_order;
    // Removes every occurrence of the id, not just the first.
    order.erase(std::remove_if(order.begin(), order.end(),
                               [&](const Value& v) { return v.as_string() == train_type_id; }),
                order.end());
    // Trains of the deleted type stay in their routes but lose the reference; otherwise they would
    // keep an id that is no longer in the map.
    for (const auto& [route_id, route_value] : *project.routes) {
        const ObjectRef route = route_value.as_object();
        for (const QString& dir : {keys::inbound_trains, keys::outbound_trains}) {
            const QString direction = dir == keys::inbound_trains ? QStringLiteral("inbound") : QStringLiteral("outbound");
            const ObjectRef trains = object_or_null(route, dir);
            if (!trains)
                continue;
            for (qsizetype i = 0; i < trains->size(); ++i) {
                const ObjectRef train = trains->value_at(i).as_object();
                if (train && opt_text(train, keys::train_type_id) == train_type_id) {
                    train->set(keys::train_type_id, nullptr);
                    // Only trains whose type was cleared are reported, each by route, direction
                    // and key.
                    if (report)
                        report->rewrite_train(route_id, direction, trains->key_at(i));
                }
            }
        }
    }
}

}  // namespace tovrax
