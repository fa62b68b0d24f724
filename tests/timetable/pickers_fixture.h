#pragma once
// The grid fixture's file form with more trains and diagrams on route "long" (outbound),
// put together before the project is built so that loading derives every runtime key.

#include "common/modal.h"
#include "timetable/tst_view_fixture.h"

#include <QApplication>
#include <QTimer>

#include <functional>
#include <initializer_list>

namespace fixture {

struct Builder {
    ObjectRef form = build_file_form();

    ObjectRef entities() const { return form->get("entities").as_object(); }
    ObjectRef long_route() const { return items(entities(), "routes")[0].as_object(); }
    ObjectRef table(const QString& diagram) const {
        return ensure_object(ensure_object(long_route(), "trains_by_diagram"), diagram);
    }

    // A diagram with an empty outbound table on "long" (no table at all with has_table false).
    Builder& diagram(const QString& id, const Value& name, const Value& background = Value(), bool has_table = true) {
        ObjectRef d = make_object({{"diagram_id", id}, {"operations", make_object()}, {"operation_groups", make_array()}});
        if (!name.is_null())
            d->set("diagram_name", name);
        if (!background.is_null())
            d->set("background_color", background);
        ensure_array(entities(), "diagrams")->push_back(d);
        if (has_table)
            table(id)->set("outbound_trains", make_array());
        return *this;
    }

    // A master train and its record in each listed diagram, appended to those tables.
    Builder& train(const QString& id, const QString& number, const ArrayRef& stops, const Value& type = Value(),
                   std::initializer_list<QString> diagrams = {QStringLiteral("weekday")}) {
        ensure_object(long_route(), "outbound_trains")
            ->set(id, make_object({{"train_number", number},
                                   {"train_type_id", type},
                                   {"named_train_number", Value()},
                                   {"note", ""},
                                   {"stops", stops}}));
        for (const QString& d : diagrams)
            ensure_array(table(d), "outbound_trains")
                ->push_back(make_object({{"train_id", id},
                                         {"operations", make_array()},
                                         {"car_count", Value()},
                                         {"destination", Value()},
                                         {"subsequent_trains", make_array()}}));
        return *this;
    }

    TovraxProject build() { return TovraxProject(form); }
};

using tovrax::test::answer_modal;

}  // namespace fixture
