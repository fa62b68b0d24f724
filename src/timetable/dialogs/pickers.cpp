/*
 * Builds the popups in which the user picks a train, a train type, a station track, a set of
 * diagrams or edits a note, and hands all but the train chooser to the grid as callbacks.
 * TrainPicker, TrainTypePicker and TrackPicker only read their data, store the clicked row's id in
 * a member and accept; the caller reads that member once exec() has returned. DiagramPicker
 * differs: its OK handler adds and removes train records in the project itself, then records the
 * changes as one undo step and signals the model it finds through its parent view. run_picker
 * carries the callbacks' shared path: place the dialog, run it, read the result if accepted,
 * delete it.
 */
#include "timetable/dialogs/pickers.h"

#include "common/gui_utils.h"
#include "core/events.h"
#include "core/history_manager.h"
#include "core/keys.h"
#include "timetable/dialogs/operation_picker.h"
#include "timetable/dialogs/subsequent_train_dialog.h"
#include "timetable/model.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QColor>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace tovrax {

namespace {

// Goes unescaped into HTML in TrainTypePicker and as plain text into TrackPicker, so it must stay
// free of "<" and "&".
const QString kNotSet = QStringLiteral("設定しない");
// Sits one above Qt::UserRole, which holds the row's id in the lists here.
constexpr int SearchTextRole = Qt::UserRole + 1;

// An id handed over as a record value: a non-empty text, else nothing.
std::optional<QString> id_of(const Value& value) {
    // A value of another type gives a null pointer here and counts as no id, so the pickers then
    // start on their "not set" row.
    const QString* id = value.string_ptr();
    if (!id || id->isEmpty())
        return std::nullopt;
    return *id;
}

// Both values go into one arg() call, which substitutes in a single pass: a "%1" inside a name
// stays as typed. The text must already be escaped, since it lands in the markup unchanged.
QString span(const QString& color, const QString& escaped) {
    return QStringLiteral("<span style=\"color:%1\">%2</span>").arg(color, escaped);
}

// What a train chooser row shows and is searched by.
struct TrainRow {
    // Raw text, possibly empty; row_html escapes it and puts a substitute for an empty number.
    QString number;
    QString type_name;
    QString type_color;
    // False leaves station_name and departure empty, and both the row and its search text then
    // omit the station part.
    bool has_departure = false;
    QString station_name;
    QString departure;  // "HH:MM:SS" as stored
};

// The first stop, in stop order, with a departure time.
ObjectRef first_departure_stop(const ObjectRef& master) {
    // Stops with an empty departure time are passed over, so a train whose first listed stop has
    // no departure is judged by the next one that has. The order is that of the list, not of the
    // times.
    for (const Value& v : items(master, keys::stops)) {
        ObjectRef stop = v.as_object();
        if (!text(stop, keys::departure_time).isEmpty())
            return stop;
    }
    return nullptr;
}

// Resolves the station in two steps: through the stop's station entry, else through the station id
// on the stop itself. A station without a name is shown by its id, so the row still tells where
// the train starts.
QString departure_station_name(const TovraxProject& project, const ObjectRef& stop) {
    QString station_id = project.station_id_for_entry(text(stop, keys::station_entry_id));
    if (station_id.isEmpty())
        station_id = text(stop, keys::station_id);
    const ObjectRef station = project.station(station_id);
    if (const std::optional<QString> name = opt_text(station, keys::station_name))
        return *name;
    return station_id;
}

// Takes the departure stop from the caller, because TrainPicker has already searched for it to
// apply its time limit. A null stop gives a row without station and time.
TrainRow train_row(const TovraxProject& project, const ObjectRef& master, const ObjectRef& departure_stop) {
    TrainRow row;
    row.number = text(master, keys::train_number);
    // Stays in force when the train's type id is not found among the project's types, and serves
    // as the fallback colour when it is.
    row.type_color = QStringLiteral("#333333");
    const ObjectRef type = object_or_null(project.train_types, text(master, keys::train_type_id));
    if (type) {
        row.type_name = text(type, keys::train_type_short_name);
        if (row.type_name.isEmpty())
            row.type_name = text(type, keys::train_type_name);
        row.type_color = html_color(text(type, keys::main_color), row.type_color);
    }
    if (departure_stop) {
        row.has_departure = true;
        row.station_name = departure_station_name(project, departure_stop);
        row.departure = text(departure_stop, keys::departure_time);
    }
    return row;
}

// Every stored text is escaped here, as the row is drawn as HTML. Number 101, a type X with colour
// #ff0000 and a departure from Y at "08:15:30" give "101 ", X in red, then "(Y 08:15発)" in grey:
// left(5) cuts the seconds.
QString row_html(const TrainRow& row) {
    QString html = (row.number.isEmpty() ? QStringLiteral("(番号なし)") : row.number.toHtmlEscaped()) +
                   QLatin1Char(' ') + span(row.type_color, row.type_name.toHtmlEscaped());
    if (row.has_departure) {
        html += QLatin1Char(' ') +
                span(QStringLiteral("#666666"), QLatin1Char('(') + row.station_name.toHtmlEscaped() + QLatin1Char(' ') +
                                                    row.departure.left(5).toHtmlEscaped() + QStringLiteral("発)"));
    }
    return html;
}

// Lower-cased here so that _on_search_text_changed need only lower the typed text to ignore case.
// Type and station are included besides the number, the departure time is not; the spaces keep a
// match from running from one field into the next.
QString row_search_text(const TrainRow& row) {
    QString search = row.number + QLatin1Char(' ') + row.type_name;
    if (row.has_departure)
        search += QLatin1Char(' ') + row.station_name;
    return search.toLower();
}

// A list whose rows all have one fixed height: every row gets that hint, so the view
// measures none of them.
QListWidget* fixed_row_list(QWidget* parent) {
    auto* list = new QListWidget(parent);
    list->setUniformItemSizes(true);
    return list;
}

// Giving the list to the item's constructor appends it at once, so calls must come in display
// order. A row without an id gets no UserRole data at all, which is how item_id tells "not set"
// from an id. The hint's width of 0 leaves only the height to count.
QListWidgetItem* add_row(QListWidget* list, const QString& text, const std::optional<QString>& id, int row_height) {
    auto* item = new QListWidgetItem(text, list);
    if (id)
        item->setData(Qt::UserRole, *id);
    item->setSizeHint(QSize(0, row_height));
    return item;
}

// Reverses add_row: a row that was given no id, or a null item, comes back as nullopt.
std::optional<QString> item_id(const QListWidgetItem* item) {
    const QVariant id = item ? item->data(Qt::UserRole) : QVariant();
    if (!id.isValid())
        return std::nullopt;
    return id.toString();
}

// Call once the picker has its fixed size: the layout is settled first, so that the list
// scrolls within its real height rather than the default one of a widget never shown.
void make_current(QWidget* picker, QListWidget* list, QListWidgetItem* item) {
    // Null when no row matches the present choice; the list then opens at its top with nothing
    // preselected.
    if (!item)
        return;
    picker->layout()->activate();
    list->setCurrentItem(item);
    list->scrollToItem(item);
}

// Without margins or spacing the list fills the whole popup, which the height computed from the
// row count in TrainTypePicker and TrackPicker relies on.
QVBoxLayout* bare_layout(QWidget* widget) {
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

// A placeholder as the other diagrams' order lists count it: a record that says it is not
// to be saved. A missing record or key counts as a real train.
bool is_marked_placeholder(const ObjectRef& records, const QString& train_id) {
    const ObjectRef record = object_or_null(records, train_id);
    const Value* saved = record ? record->find(keys::to_be_saved) : nullptr;
    // Anything stored under the key other than a true boolean marks a placeholder: false does, and
    // so does a null value. With no key at all, saved is null and the answer is false.
    return saved && !(saved->is_bool() && saved->as_bool());
}

}  // namespace

// Goes through the same functions as TrainPicker's rows, so a train reads the same wherever this
// text is used. The result is HTML and needs a view that renders it.
QString train_picker_row_text(const TovraxProject& project, const ObjectRef& master) {
    return row_html(train_row(project, master, first_departure_stop(master)));
}

// ---- TrainPicker ---------------------------------------------------------------------

TrainPicker::TrainPicker(QWidget* parent, const TovraxProject& project, const QString& diagram_id,
                         const QString& route_id, const QString& direction, const QSet<QString>& excluded_train_ids,
                         const std::optional<QString>& current_train_id,
                         const std::optional<QString>& earliest_departure)
    : QDialog(parent) {
    // As a popup window it closes on a click outside, which ends exec() as a rejection and leaves
    // selected_train_id untouched.
    setWindowFlags(Qt::Popup);
    // The style sheet selects by this name, so the background applies to the dialog and not to the
    // widgets inside it; rename both together.
    setObjectName(QStringLiteral("train_picker"));
    setStyleSheet(QStringLiteral("QDialog#train_picker { background-color: #f7f7f7; }"));
    // As wide as the widget it opens from. The height grows when a limit is given, to make room
    // for the notice below the list.
    setFixedSize(parent ? parent->width() : DEFAULT_WIDTH, earliest_departure ? HEIGHT_WITH_LIMIT : HEIGHT);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 5, 5, 5);
    layout->setSpacing(2);
    search_edit = new QLineEdit(this);
    search_edit->setPlaceholderText(QStringLiteral("列車番号で検索..."));
    search_edit->setStyleSheet(QStringLiteral("QLineEdit { background-color: #ffffff; }"));
    layout->addWidget(search_edit);
    list_widget = new QListWidget(this);
    list_widget->setStyleSheet(QStringLiteral("QListWidget { background-color: #ffffff; border: 1px solid #dddddd; }"));
    list_widget->setItemDelegate(new HtmlDelegate(list_widget));
    // Rows are one line; without this every row's document is laid out to measure it.
    list_widget->setUniformItemSizes(true);
    layout->addWidget(list_widget, 1);

    const ObjectRef table = project.diagram_timetable(route_id, diagram_id);
    const ObjectRef records = object_or_null(table, direction_key(direction));
    const ObjectRef route = project.route(route_id);
    const ObjectRef masters = object_or_null(route, direction_key(direction));
    QListWidgetItem* current = nullptr;
    // Rows follow the diagram's own train order. A train needs both its record in this diagram and
    // its master in the route, since the flag comes from the first and the row's text from the
    // second; placeholders are left out.
    for (const Value& v : items(table, direction_order_key(direction))) {
        const QString train_id = v.as_string();
        if (excluded_train_ids.contains(train_id))
            continue;
        const ObjectRef record = object_or_null(records, train_id);
        const ObjectRef master = object_or_null(masters, train_id);
        if (!record || !master || !boolean(record, keys::to_be_saved))
            continue;
        // Looked up once for both the limit and the row. With a limit of "09:30:00" a train
        // leaving at "09:05:00" is dropped, one leaving at exactly "09:30:00" stays, and one
        // without any departure time stays too.
        const ObjectRef departure = first_departure_stop(master);
        // "HH:MM:SS" texts compare in time order.
        if (earliest_departure && departure && text(departure, keys::departure_time) < *earliest_departure)
            continue;
        const TrainRow row = train_row(project, master, departure);
        auto* item = new QListWidgetItem(row_html(row), list_widget);
        item->setData(Qt::UserRole, train_id);
        item->setData(SearchTextRole, row_search_text(row));
        // The first match wins. A current train that was filtered out above is never reached, so
        // nothing is preselected then.
        if (current_train_id && train_id == *current_train_id && !current)
            current = item;
    }
    if (earliest_departure) {
        info_label = new QLabel(QStringLiteral("始発時刻がもとの列車の終着時刻より早い列車は表示されません"), this);
        info_label->setWordWrap(true);
        info_label->setProperty("class", "informational_text");
        layout->addWidget(info_label);
    }
    // Comes after the notice was added, because the notice takes height from the list and the
    // scroll position depends on the final height.
    make_current(this, list_widget, current);

    connect(search_edit, &QLineEdit::textChanged, this, &TrainPicker::_on_search_text_changed);
    connect(list_widget, &QListWidget::itemClicked, this, &TrainPicker::_on_item_clicked);
    search_edit->setFocus();
}

void TrainPicker::_on_search_text_changed(const QString& text) {
    // Matches anywhere in the row's search text, so "01" finds both "101" and "0123". An empty
    // search shows every row again.
    const QString needle = text.toLower();
    QListWidgetItem* first_shown = nullptr;
    for (int i = 0; i < list_widget->count(); ++i) {
        QListWidgetItem* item = list_widget->item(i);
        const bool hide = !needle.isEmpty() && !item->data(SearchTextRole).toString().contains(needle);
        // Only real changes: each one schedules a new layout of the list.
        if (item->isHidden() != hide)
            item->setHidden(hide);
        if (!hide && !first_shown)
            first_shown = item;
    }
    // The old scroll position may hide the best match above the view.
    if (first_shown)
        list_widget->scrollToItem(first_shown);
}

void TrainPicker::_on_item_clicked(QListWidgetItem* item) {
    if (!item)
        return;
    // Set before accept(), which ends exec(), so the caller finds the id in place.
    selected_train_id = item->data(Qt::UserRole).toString();
    accept();
}

// ---- DiagramPicker -------------------------------------------------------------------

DiagramPicker::DiagramPicker(QWidget* parent, TovraxProject& project, const QString& train_id,
                             const QString& diagram_id, const QString& route_id, const QString& direction)
    : DiagramPicker(parent, project, QStringList{train_id}, diagram_id, route_id, direction) {}

// The boxes are only a plan: nothing in the project changes until _on_ok, so cancelling needs no
// clean-up. The parent should be the grid view, because _on_ok reaches the model and its history
// through it.
DiagramPicker::DiagramPicker(QWidget* parent, TovraxProject& project, const QStringList& train_ids,
                             const QString& diagram_id, const QString& route_id, const QString& direction)
    : QDialog(parent),
      _project(project),
      _train_ids(train_ids),
      _diagram_id(diagram_id),
      _route_id(route_id),
      _direction(direction) {
    setWindowTitle(QStringLiteral("運転ダイヤの選択"));
    setModal(true);
    setFixedSize(WIDTH, HEIGHT);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("この列車が運転されるダイヤを選択してください:"), this));
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* boxes = new QWidget(scroll);
    auto* boxes_layout = new QVBoxLayout(boxes);
    boxes_layout->setAlignment(Qt::AlignTop);

    // The first listed train decides the initial states.
    const ObjectRef first =
        train_ids.isEmpty() ? nullptr : project.master_train(route_id, direction, train_ids.front());
    // Only the first train is looked at, yet OK applies the boxes to every listed train. If the
    // first runs in A and the second in A and B, box B starts unchecked, and OK takes the second
    // train out of B.
    const Array& first_ids = items(first, keys::_diagram_ids);
    for (const Value& v : *project.diagrams_order) {
        const QString id = v.as_string();
        const ObjectRef diagram = project.diagram(id);
        const QString name = opt_text(diagram, keys::diagram_name).value_or(id);
        // "&" would make a mnemonic.
        auto* box = new QCheckBox(QString(name).replace(QLatin1Char('&'), QStringLiteral("&&")), boxes);
        const QString background = html_color(text(diagram, keys::background_color), QStringLiteral("#ffffff"));
        box->setStyleSheet(QStringLiteral("QCheckBox { font-size: 14px; background-color: %1; }").arg(background));
        // The ids are stored as record values, hence the wrapping for the comparison.
        box->setChecked(first_ids.contains(Value(id)));
        // The train is being shown in this diagram, so its box is fixed on; _on_ok passes over
        // this diagram when it collects targets.
        if (id == diagram_id) {
            box->setChecked(true);
            box->setEnabled(false);
        }
        boxes_layout->addWidget(box);
        // Keeps id and box together in the project's diagram order, which is also the order in
        // which _on_ok works through the diagrams.
        check_boxes.emplace_back(id, box);
    }
    scroll->setWidget(boxes);
    layout->addWidget(scroll, 1);

    auto* buttons = new QHBoxLayout();
    select_all_button = new QPushButton(QStringLiteral("全て選択"), this);
    ok_button = new QPushButton(QStringLiteral("OK"), this);
    ok_button->setProperty("class", "ok_button");
    cancel_button = new QPushButton(QStringLiteral("キャンセル"), this);
    buttons->addWidget(select_all_button);
    buttons->addStretch(1);
    buttons->addWidget(ok_button);
    buttons->addWidget(cancel_button);
    layout->addLayout(buttons);

    set_accept_button(this, ok_button);

    connect(select_all_button, &QPushButton::clicked, this, &DiagramPicker::_on_select_all);
    connect(ok_button, &QPushButton::clicked, this, &DiagramPicker::_on_ok);
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
}

// The shown diagram's disabled box is already checked and needs no change. This only sets boxes;
// the project is written on OK.
void DiagramPicker::_on_select_all() {
    for (const auto& [id, box] : check_boxes)
        if (box->isEnabled())
            box->setChecked(true);
}

// Brings the trains' records in line with the boxes in three stages: collect the diagrams
// concerned, change the records while noting each change, then hand those notes to the history as
// one step and tell the model.
void DiagramPicker::_on_ok() {
    TovraxProject& project = _project;
    // With the route gone there is nothing to write, but the dialog still counts as accepted.
    if (!project.route(_route_id)) {
        accept();
        return;
    }
    const QString records_key = direction_key(_direction);
    const QString order_key = direction_order_key(_direction);

    // The other diagrams whose table can take the train, in box order, each with where
    // its first placeholder stands (found on first use, then moved along).
    struct Target {
        QString diagram_id;
        bool checked = false;
        // Records and order are the table's own containers, so writing through them changes the
        // project. The two must stay in step: a train is added to both and taken from both.
        ObjectRef records;
        ArrayRef order;
        // -1 means not searched yet. Once found it may equal the order's size, when the list holds
        // no placeholder.
        qsizetype first_placeholder = -1;
    };
    std::vector<Target> targets;
    for (const auto& [id, box] : check_boxes) {
        if (id == _diagram_id)
            continue;
        // A diagram whose table lacks either the records or the order for this direction is no
        // target, whatever its box says.
        const ObjectRef table = project.diagram_timetable(_route_id, id);
        ObjectRef records = object_or_null(table, records_key);
        ArrayRef order = array_or_null(table, order_key);
        if (records && order)
            targets.push_back({id, box->isChecked(), records, order, -1});
    }
    // New trains go in front of the first placeholder, so that real trains stay together ahead of
    // it. For order A, B, P with P a placeholder the answer is 2; without P it is also 2, the end
    // of the list.
    auto placeholder_position = [](Target& target) {
        if (target.first_placeholder < 0) {
            const Array& order = *target.order;
            qsizetype i = 0;
            while (i < static_cast<qsizetype>(order.size()) &&
                   !is_marked_placeholder(target.records, order[static_cast<std::size_t>(i)].as_string()))
                ++i;
            target.first_placeholder = i;
        }
        return target.first_placeholder;
    };

    // Every record changes first; the events describe the finished changes afterwards.
    struct Change {
        bool added;
        QString train_id;
        QString diagram_id;
        // The index at the moment of this one change, not in the finished list. Removing A and
        // then B from A, B, C notes 0 twice, so the positions only fit when the changes are
        // replayed in this order or undone in reverse.
        int position;
        ObjectRef record;  // added: the live record; removed: a copy taken before removal
    };
    std::vector<Change> changes;
    // Set when a placeholder in the shown diagram became a real train. That adds no entry to
    // changes, so it is kept apart to make sure the model is still told.
    bool made_real = false;

    for (const QString& train_id : _train_ids) {
        const ObjectRef master = project.master_train(_route_id, _direction, train_id);
        if (!master)
            continue;
        // Choosing diagrams for a train confirms it: a placeholder in the shown diagram gets its
        // flag set and becomes a real train.
        if (ObjectRef shown = project.diagram_train(_route_id, _diagram_id, _direction, train_id)) {
            if (!boolean(shown, keys::to_be_saved)) {
                shown->set(keys::to_be_saved, true);
                made_real = true;
            }
        }
        for (Target& target : targets) {
            // Only a difference between box and record leads to a change; a train already in a
            // checked diagram keeps its record, operations and place in the order. An id listed
            // twice in _train_ids therefore does nothing the second time.
            const bool present = target.records->contains(train_id);
            if (target.checked && !present) {
                // Starts without operations, car count, destination or links: nothing is copied
                // from the shown diagram's record.
                ObjectRef record = make_object({{keys::train_id, train_id},
                                                {keys::operations, make_array()},
                                                {keys::car_count, Value()},
                                                {keys::destination, Value()},
                                                {keys::subsequent_trains, make_array()},
                                                {keys::to_be_saved, true}});
                // With order A, B, P, train X goes in at 2 and the noted placeholder moves to 3,
                // so the next train Y lands behind X: A, B, X, Y, P. The trains keep the order of
                // _train_ids and the list is searched only once.
                const qsizetype position = placeholder_position(target);
                target.order->insert(target.order->begin() + position, Value(train_id));
                target.first_placeholder = position + 1;
                target.records->set(train_id, record);
                // The master lists the diagrams that hold a record of the train, and a new dialog
                // sets its boxes from that list, so it must change along with the records. The
                // check keeps an id already listed from appearing twice.
                ArrayRef ids = ensure_array(master, keys::_diagram_ids);
                if (!ids->contains(Value(target.diagram_id)))
                    ids->push_back(Value(target.diagram_id));
                changes.push_back({true, train_id, target.diagram_id, static_cast<int>(position), record});
            } else if (!target.checked && present) {
                const ObjectRef record = object_or_null(target.records, train_id);
                // Taken while the record is whole; the link and operation clean-up below reads
                // from it after the record has left the table, and the event keeps it.
                const ObjectRef copy = deep_copy(record);
                // Negative when the order does not list the train; the record is still removed,
                // and the change then notes position 0.
                const qsizetype index = target.order->index_of(Value(train_id));
                if (index >= 0) {
                    target.order->erase(target.order->begin() + index);
                    if (target.first_placeholder > index)
                        --target.first_placeholder;
                }
                target.records->erase(train_id);
                if (ArrayRef ids = array_or_null(master, keys::_diagram_ids)) {
                    const qsizetype at = ids->index_of(Value(target.diagram_id));
                    if (at >= 0)
                        ids->erase(ids->begin() + at);
                }
                // With the record gone, so that a link another diagram still names stays.
                for (const Value& link : items(copy, keys::subsequent_trains))
                    if (ObjectRef target_link = link.as_object())
                        project.remove_subsequent_link(_route_id, _direction, train_id, target_link);
                // Passes the former operations as the old list and an empty one as the new, so
                // that the lookup from operations to trains drops this train for the diagram.
                project.update_operation_train_lookup(target.diagram_id, _route_id, _direction, train_id,
                                                      array_or_empty(copy, keys::operations), make_array());
                changes.push_back({false, train_id, target.diagram_id, static_cast<int>(std::max<qsizetype>(index, 0)),
                                   copy});
            }
        }
        // Added ids were appended at the end, so the list is sorted once per train, after all
        // targets are done.
        if (ArrayRef ids = array_or_null(master, keys::_diagram_ids))
            project.sort_diagram_ids(ids);
    }

    // A parent that is not an item view on a TimetableModel gives null here: the project has
    // changed all the same, but no undo step is stored and no signal is sent.
    auto* view = qobject_cast<QAbstractItemView*>(parentWidget());
    auto* model = view ? qobject_cast<TimetableModel*>(view->model()) : nullptr;
    // Without this test, pressing OK with nothing to change would push an empty step.
    if (model && model->history_manager && !changes.empty()) {
        EventStep step;
        step.reserve(changes.size());
        // Events keep the order in which the changes were made, across all trains and diagrams,
        // because each position depends on the changes before it. Together they form one step, so
        // a single undo covers the whole dialog.
        for (const Change& c : changes) {
            if (c.added)
                step.push_back(std::make_unique<AddTrainDiagramEvent>(_route_id, _direction, c.train_id, c.diagram_id,
                                                                      c.position, c.record));
            else
                step.push_back(std::make_unique<RemoveTrainDiagramEvent>(_route_id, _direction, c.train_id,
                                                                         c.diagram_id, c.position, c.record));
        }
        model->history_manager->push_events(std::move(step));
    }
    // The invalid indexes name no particular cell, so the signal stands for the table as a whole.
    // It comes last, when records and history are both complete.
    if (model && (made_real || !changes.empty()))
        emit model->dataChanged(QModelIndex(), QModelIndex(), {});
    accept();
}

// ---- TrainTypePicker -----------------------------------------------------------------

TrainTypePicker::TrainTypePicker(QWidget* parent, const TovraxProject& project,
                                 const std::optional<QString>& current_id)
    : QDialog(parent) {
    setWindowFlags(Qt::Popup);
    QVBoxLayout* layout = bare_layout(this);
    list_widget = fixed_row_list(this);
    list_widget->setItemDelegate(new HtmlDelegate(list_widget));
    layout->addWidget(list_widget);

    QListWidgetItem* not_set = add_row(list_widget, span(QStringLiteral("#888888"), kNotSet), std::nullopt, ROW_HEIGHT);
    // Without a current id the "not set" row is the present choice. An id that matches no type
    // leaves this null, and then no row is preselected.
    QListWidgetItem* current = current_id ? nullptr : not_set;
    for (const Value& v : *project.train_types_order) {
        const QString id = v.as_string();
        const ObjectRef type = object_or_null(project.train_types, id);
        // Name and nickname are escaped one by one before they enter the span, as HtmlDelegate
        // renders the row as markup.
        QString label = text(type, keys::train_type_name).toHtmlEscaped();
        const QString nickname = text(type, keys::train_name);
        if (!nickname.isEmpty())
            label += QLatin1Char(' ') + nickname.toHtmlEscaped();
        const QString color = html_color(text(type, keys::main_color), QStringLiteral("#333333"));
        QListWidgetItem* item = add_row(list_widget, span(color, label), id, ROW_HEIGHT);
        item->setBackground(QColor(html_color(text(type, keys::background_color), QStringLiteral("#ffffff"))));
        if (current_id && !current && id == *current_id)
            current = item;
    }
    // Tall enough for all rows plus 2 pixels, up to MAX_HEIGHT, beyond which the list scrolls:
    // three types make four rows with "not set", so 4 * ROW_HEIGHT + 2. Must stay before
    // make_current, which needs the final size.
    setFixedSize(WIDTH, std::min(MAX_HEIGHT, list_widget->count() * ROW_HEIGHT + 2));
    make_current(this, list_widget, current);
    connect(list_widget, &QListWidget::itemClicked, this, &TrainTypePicker::_on_item_clicked);
}

void TrainTypePicker::_on_item_clicked(QListWidgetItem* item) {
    if (!item)
        return;
    // nullopt here means "not set" was clicked. A dismissed popup also leaves selected_id empty,
    // so only the dialog's result tells the two apart.
    selected_id = item_id(item);
    accept();
}

// ---- TrackPicker ---------------------------------------------------------------------

TrackPicker::TrackPicker(QWidget* parent, const ObjectRef& station, const std::optional<QString>& current_track_id)
    : QDialog(parent) {
    setWindowFlags(Qt::Popup);
    QVBoxLayout* layout = bare_layout(this);
    list_widget = fixed_row_list(this);
    list_widget->setStyleSheet(QStringLiteral("QListWidget { border: 1px solid #dddddd; }"));
    layout->addWidget(list_widget);

    // This list has no HTML delegate, so its texts are plain and must not be escaped.
    QListWidgetItem* not_set = add_row(list_widget, kNotSet, std::nullopt, ROW_HEIGHT);
    QListWidgetItem* current = current_track_id ? nullptr : not_set;
    const ObjectRef tracks = object_or_null(station, keys::tracks);
    for (const Value& v : items(station, keys::tracks_order)) {
        const QString id = v.as_string();
        // A track listed in the order but without a name is shown by its id and can still be
        // chosen.
        const std::optional<QString> name = opt_text(object_or_null(tracks, id), keys::track_name);
        QListWidgetItem* item = add_row(list_widget, name.value_or(id), id, ROW_HEIGHT);
        if (current_track_id && !current && id == *current_track_id)
            current = item;
    }
    // The 2 pixels are the list's 1 pixel border above and below the rows; change them along with
    // the style sheet.
    setFixedSize(WIDTH, std::min(MAX_HEIGHT, list_widget->count() * ROW_HEIGHT + 2));
    make_current(this, list_widget, current);
    connect(list_widget, &QListWidget::itemClicked, this, &TrackPicker::_on_item_clicked);
}

void TrackPicker::_on_item_clicked(QListWidgetItem* item) {
    if (!item)
        return;
    // As in TrainTypePicker, an empty id after acceptance means "not set".
    selected_id = item_id(item);
    accept();
}

// ---- NotePopup -----------------------------------------------------------------------

NotePopup::NotePopup(QWidget* parent, const QString& note) : QDialog(parent) {
    // A click outside closes the popup as a rejection, so an edited note is kept only through the
    // OK button.
    setWindowFlags(Qt::Popup);
    setObjectName(QStringLiteral("note_popup"));
    setStyleSheet(QStringLiteral("QDialog#note_popup { background-color: #ffffff; border: 1px solid #dddddd; }"));
    setFixedSize(SIZE, SIZE);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 10, 5, 10);
    layout->setSpacing(8);
    layout->addWidget(new QLabel(QStringLiteral("備考"), this));
    text_edit = new QPlainTextEdit(this);
    text_edit->setPlainText(note);
    layout->addWidget(text_edit, 1);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    ok_button = new QPushButton(QStringLiteral("OK"), this);
    ok_button->setProperty("class", "ok_button");
    cancel_button = new QPushButton(QStringLiteral("キャンセル"), this);
    buttons->addWidget(ok_button);
    buttons->addWidget(cancel_button);
    layout->addLayout(buttons);
    set_accept_button(this, ok_button);
    connect(ok_button, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
}

// Returns the text as it stands, without trimming; an empty result means the note was cleared. It
// reads the live editor, so call it before the popup is deleted.
QString NotePopup::get_text() const { return text_edit->toPlainText(); }

// ---- the grid's hooks ----------------------------------------------------------------

namespace {

// Runs a picker made on the heap with the view as parent, placed at the point; the
// reader runs only when it was accepted and still exists. The picker is gone afterwards.
template <class Picker, class Result, class Read>
std::optional<Result> run_picker(Picker* raw, const QPoint& pos, Read read) {
    // exec() runs its own event loop, in which the view may be destroyed and take the picker, its
    // child, with it. The QPointer turns null in that case, where a raw pointer would dangle.
    QPointer<Picker> picker(raw);
    move_onto_screen(picker, pos);
    const int result = picker->exec();
    if (!picker)
        return std::nullopt;
    // Stays empty on rejection. The reader must return a value that does not point into the
    // picker, which is deleted before this function returns.
    std::optional<Result> out;
    if (result == QDialog::Accepted)
        out = read(*picker);
    // The view is the parent and would otherwise keep each closed picker until its own end.
    delete picker.data();
    return out;
}

// Turns "not set" into a null value. Callers of the track and train type hooks thus see three
// outcomes: nullopt for cancelled, a null value for clearing the field, a text for the chosen id.
Value to_value(const std::optional<QString>& id) { return id ? Value(*id) : Value(); }

}  // namespace

// Fills the grid's table of hooks with the real dialogs. Each lambda creates its picker with the
// view as parent and passes it straight to run_picker, which takes over its deletion.
TimetablePickers standard_timetable_pickers() {
    TimetablePickers pickers;
    pickers.track = [](QWidget* view, const ObjectRef& station, const Value& track_id,
                       const QPoint& pos) -> std::optional<Value> {
        return run_picker<TrackPicker, Value>(new TrackPicker(view, station, id_of(track_id)), pos,
                                              [](const TrackPicker& p) { return to_value(p.selected_id); });
    };
    pickers.diagram = [](QWidget* view, TovraxProject& project, const QStringList& train_ids,
                         const QString& diagram_id, const QString& route_id, const QString& direction,
                         const QPoint& pos) {
        // The changes are made inside the dialog's OK handler, so the reader has nothing to fetch
        // and only reports acceptance; cancelled or destroyed becomes false.
        return run_picker<DiagramPicker, bool>(
                   new DiagramPicker(view, project, train_ids, diagram_id, route_id, direction), pos,
                   [](const DiagramPicker&) { return true; })
            .value_or(false);
    };
    pickers.train_type = [](QWidget* view, TovraxProject& project, const Value& current,
                            const QPoint& pos) -> std::optional<Value> {
        return run_picker<TrainTypePicker, Value>(new TrainTypePicker(view, project, id_of(current)), pos,
                                                  [](const TrainTypePicker& p) { return to_value(p.selected_id); });
    };
    // This hook and the next run their own dialogs from start to end and do not pass through
    // run_picker.
    pickers.operation = &run_operation_picker;
    pickers.subsequent = &run_subsequent_train_dialog;
    // An empty string is a real answer, a cleared note; only nullopt means that the note stays as
    // it was.
    pickers.note = [](QWidget* view, const QString& note, const QPoint& pos) -> std::optional<QString> {
        return run_picker<NotePopup, QString>(new NotePopup(view, note), pos,
                                              [](const NotePopup& p) { return p.get_text(); });
    };
    return pickers;
}

}  // namespace tovrax
