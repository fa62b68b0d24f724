/*
 * Shows one operation from depot exit to depot entry, with its trains and stabling times between
 * them in order of time. _build_content reads the operation afresh, takes the rows from
 * _collect_assigned_trains and puts a new widget into the scroll area; it runs on construction and
 * again after the editor has closed. The rows join the project's train lookup with the operation's
 * own stabling events. The time helpers serve both sides: one gives the text shown, the other the
 * number sorted by. Pressing a train row opens that train's preview on top.
 */
#include "previews/operation_detail.h"

#include "common/gui_utils.h"
#include "core/keys.h"
#include "dialogs/operation.h"
#include "previews/train_detail.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace tovrax {

namespace operation_detail {

namespace {

std::optional<int> whole_number(const QString& piece) {
    bool ok = false;
    const int v = piece.toInt(&ok);
    return ok ? std::optional<int>(v) : std::nullopt;
}

}  // namespace

// Cuts a stored time down to hours and minutes, padded to two digits: "5:3:20" gives "05:03". Text
// without a colon is returned as it stands, while parts that are not numbers give "--:--". Hours
// are not limited, so "25:10" stays "25:10".
QString _format_time_hhmm(const Value& time) {
    const QString* s = time.string_ptr();
    if (!s || s->isEmpty())
        return QStringLiteral("--:--");
    const QStringList parts = s->split(QLatin1Char(':'));
    if (parts.size() < 2)
        return *s;
    const std::optional<int> h = whole_number(parts[0]);
    const std::optional<int> m = whole_number(parts[1]);
    if (!h || !m)
        return QStringLiteral("--:--");
    return QStringLiteral("%1:%2").arg(*h, 2, 10, QLatin1Char('0')).arg(*m, 2, 10, QLatin1Char('0'));
}

// Accepts two or three parts, hours first: "05:30" gives 5 * 3600 + 30 * 60 = 19800 and "05:30:15"
// gives 19815. Hours past 24 simply count on ("25:10" is 90600), so they sort after the late
// evening. Anything else has no value, and the callers put kUnknownTimeSortKey in its place.
std::optional<int> _time_to_seconds(const Value& time) {
    const QString* s = time.string_ptr();
    if (!s || s->isEmpty())
        return std::nullopt;
    const QStringList parts = s->split(QLatin1Char(':'));
    if (parts.size() != 2 && parts.size() != 3)
        return std::nullopt;
    int seconds = 0;
    static const int scale[] = {3600, 60, 1};
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const std::optional<int> v = whole_number(parts[i]);
        if (!v)
            return std::nullopt;
        seconds += *v * scale[i];
    }
    return seconds;
}

// QString compares UTF-16 units, which puts characters beyond U+FFFF, stored as surrogates from
// D800 on, before U+FF01. Comparing whole code points sorts them after it. The result is -1, 0 or
// 1.
int compare_code_points(const QString& a, const QString& b) {
    const QList<uint> ua = a.toUcs4();
    const QList<uint> ub = b.toUcs4();
    const auto order = std::lexicographical_compare_three_way(ua.begin(), ua.end(), ub.begin(), ub.end());
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

QString first_code_point(const QString& text) {
    if (text.isEmpty())
        return {};
    // A character stored as a surrogate pair takes two units; cutting after the first would leave
    // half a character.
    const bool pair = text.size() > 1 && text.at(0).isHighSurrogate() && text.at(1).isLowSurrogate();
    return text.left(pair ? 2 : 1);
}

}  // namespace operation_detail

using namespace operation_detail;

namespace {

const QString kWhite = QStringLiteral("#ffffff");

QString esc(const QString& text) { return text.toHtmlEscaped(); }

QString text_or_empty(const ObjectRef& o, const QString& key) { return opt_text(o, key).value_or(QString()); }

// A label that runs an action on a press of the left button.
class PressableLabel : public QLabel {
public:
    // The action is moved into the label and lives as long as it does, so whatever it captures
    // must be copied or outlast the label.
    PressableLabel(const QString& text, QWidget* parent, std::function<void()> on_press)
        : QLabel(text, parent), on_press_(std::move(on_press)) {}

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && on_press_) {
            // Accepted before the action runs, because the action may open a dialog and return
            // much later. The base class does not see a press handled here.
            event->accept();
            on_press_();
            return;
        }
        QLabel::mousePressEvent(event);
    }

private:
    std::function<void()> on_press_;
};

// One train or stabling before the rows are merged.
struct Entry {
    // Stays at this value when the start time is missing or unreadable, so all such entries
    // compare as equal in time.
    int sort_key_time = kUnknownTimeSortKey;
    QString train_number;
    // Kept as the stored value and not as text, so that two trains are merged only if their type
    // fields are equal, unset ones included.
    Value train_type_id;
    QString train_type_short_name;
    QString train_type_color;
    QString route_id, direction, train_id;
    QString first_st_initial, last_st_initial;
    QString dep_hhmm, arr_hhmm;
    QString html_text;
    bool is_stabling = false;
};

// The first stop's departure, else its arrival (arrival and departure the other way round
// for the last stop); null and empty count as unset.
Value leading_time(const ObjectRef& stop, const QString& first_key, const QString& second_key) {
    for (const QString& key : {first_key, second_key}) {
        const Value v = stop ? stop->get(key) : Value();
        if (const QString* s = v.string_ptr(); s && !s->isEmpty())
            return v;
    }
    // An empty text rather than a null; the formatter turns it into "--:--" and the sort key falls
    // back to the unknown one.
    return QString();
}

QLabel* centred_label(const QString& text, Qt::TextFormat format, QWidget* parent, int height) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(format);
    label->setAlignment(Qt::AlignCenter);
    // A height of 0 leaves the label to size itself.
    if (height > 0)
        label->setFixedHeight(height);
    return label;
}

QLabel* arrow_label(QWidget* parent) {
    QLabel* arrow = centred_label(QStringLiteral("▼"), Qt::PlainText, parent, 12);
    arrow->setProperty("class", "down_arrow");
    return arrow;
}

// "○ <b>place(track)出庫</b> 06:00": the exit, and the entry likewise.
QString depot_line(const QString& mark, const ObjectRef& op, const QString& location_key, const QString& track_key,
                   const QString& word, const QString& time_key) {
    // Place and track are escaped one by one, since the result is shown as rich text; the tags
    // around them are added afterwards.
    QString bold = esc(text_or_empty(op, location_key));
    const QString track = text_or_empty(op, track_key);
    if (!track.isEmpty())
        bold += QStringLiteral("(") + esc(track) + QStringLiteral(")");
    bold += word;
    return esc(mark) + QStringLiteral("<b>") + bold + QStringLiteral("</b> ") +
           esc(_format_time_hhmm(op ? op->get(time_key) : Value()));
}

}  // namespace

OperationDetailPreviewDialog::OperationDetailPreviewDialog(QWidget* parent, TovraxProject& project_,
                                                           const QString& diagram_id_, ObjectRef operation_,
                                                           const QString& operation_id_, const QString& group_id_)
    : QDialog(parent),
      project(project_),
      diagram_id(diagram_id_),
      operation(operation_ ? std::move(operation_) : make_object()),
      operation_id(operation_id_),
      group_id(group_id_) {
    setWindowTitle(text_or_empty(operation, keys::operation_number) + QStringLiteral(" 運用の詳細情報"));
    setFixedSize(480, 640);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    scroll_area = new QScrollArea(this);
    scroll_area->setFrameShape(QFrame::NoFrame);
    scroll_area->setWidgetResizable(true);
    layout->addWidget(scroll_area);
    _build_content();
    set_accept_button(this, nullptr);
}

void OperationDetailPreviewDialog::_build_content() {
    // The editor may have replaced the record, so the one held from construction could be out of
    // date. If the id is empty or no longer found, the old record stays in use.
    if (!operation_id.isEmpty())
        if (ObjectRef current = object_or_null(object_or_null(project.diagram(diagram_id), keys::operations),
                                               operation_id))
            operation = current;
    const ObjectRef op = operation;
    setWindowTitle(text_or_empty(op, keys::operation_number) + QStringLiteral(" 運用の詳細情報"));

    auto* container = new QWidget();
    container->setProperty("class", "scroll_content");
    container->setStyleSheet(
        QStringLiteral("QLabel { font-size: 16px; } .down_arrow { color: #cccccc; font-size: 12px; }"));
    auto* box = new QVBoxLayout(container);
    box->setContentsMargins(10, 10, 10, 30);
    box->setSpacing(6);

    header_label = centred_label(text_or_empty(op, keys::operation_number) + QStringLiteral(" 運用"), Qt::PlainText,
                                 container, 40);
    header_label->setStyleSheet(QStringLiteral("background-color: %1; font-size: 20px; font-weight: bold;")
                                    .arg(html_color(text(op, keys::main_color, kWhite), kWhite)));
    box->addWidget(header_label);

    QLabel* counts = centred_label(QStringLiteral("%1両 <span style=\"font-size: 12px;\">(最小%2 〜 最大%3両)</span>")
                                       .arg(whole_count(op, keys::car_count))
                                       .arg(whole_count(op, keys::min_car_count))
                                       .arg(whole_count(op, keys::max_car_count)),
                                   Qt::RichText, container, 0);
    counts->setStyleSheet(QStringLiteral("color: #666666; font-size: 14px;"));
    box->addWidget(counts);

    edit_button = new QPushButton(QStringLiteral("この運用を編集"), container);
    edit_button->setFixedHeight(30);
    edit_button->setCursor(Qt::PointingHandCursor);
    connect(edit_button, &QPushButton::clicked, this, &OperationDetailPreviewDialog::_open_editor);
    box->addWidget(edit_button);

    box->addWidget(centred_label(depot_line(QStringLiteral("○ "), op, keys::start_location, keys::start_track,
                                            QStringLiteral("出庫"), keys::start_time),
                                 Qt::RichText, container, 24));
    box->addWidget(arrow_label(container));
    // The arrow after each row leads to the next one, and the last to the depot entry. Without
    // rows, the arrow above joins exit and entry directly.
    for (const OperationPreviewRow& row : _collect_assigned_trains()) {
        QLabel* label = nullptr;
        if (row.is_stabling) {
            label = new QLabel(row.html_text, container);
        } else {
            // Copied for the lambda, because the row list lives only as long as this loop, while
            // the label may be pressed at any time later.
            const QString route_id = row.route_id, direction = row.direction, train_id = row.train_id;
            label = new PressableLabel(row.html_text, container, [this, route_id, direction, train_id] {
                TrainDetailPreviewDialog detail(this, project, route_id, direction, train_id);
                detail.exec();
            });
            label->setCursor(Qt::PointingHandCursor);
        }
        label->setTextFormat(Qt::RichText);
        label->setAlignment(Qt::AlignCenter);
        label->setFixedHeight(24);
        box->addWidget(label);
        box->addWidget(arrow_label(container));
    }
    box->addWidget(centred_label(depot_line(QStringLiteral("△ "), op, keys::end_location, keys::end_track,
                                            QStringLiteral("入庫"), keys::end_time),
                                 Qt::RichText, container, 24));
    box->addStretch(1);

    // The old content may hold the button whose click runs this: it goes by the event loop.
    if (QWidget* old = scroll_area->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    scroll_area->setWidget(container);
    content = container;
}

// Picks the station by its entry id and falls back to the plain station id. The first character of
// the stored initial is preferred, then that of the name, and a question mark stands for a station
// that cannot be named.
QString OperationDetailPreviewDialog::_get_station_initial_or_first_char(const QString& station_entry_id,
                                                                        const QString& station_id) const {
    static const QString unknown = QStringLiteral("？");
    QString sid = project.station_id_for_entry(station_entry_id);
    if (sid.isEmpty())
        sid = station_id;
    if (sid.isEmpty())
        return unknown;
    const ObjectRef station = project.station(sid);
    const QString initial = text_or_empty(station, keys::station_initial);
    if (!initial.isEmpty())
        return first_code_point(initial);
    const QString name = text_or_empty(station, keys::station_name);
    if (!name.isEmpty())
        return first_code_point(name);
    return unknown;
}

// Turns the operation's trains and stabling events into rows in three steps: collect entries, sort
// them by time, and merge neighbouring trains that are alike.
QList<OperationPreviewRow> OperationDetailPreviewDialog::_collect_assigned_trains() const {
    QList<OperationPreviewRow> rows;
    QString op_id = operation_id;
    ObjectRef ops = object_or_null(project.diagram(diagram_id), keys::operations);
    // The lookup is keyed by id, so without one the operation's own record is searched for in the
    // diagram. If it is not there, no rows can be found.
    if (op_id.isEmpty() && ops) {
        for (const auto& [id, value] : *ops) {
            if (value.as_object() == operation) {
                op_id = id;
                break;
            }
        }
    }
    if (op_id.isEmpty())
        return rows;

    std::vector<Entry> entries;
    const ObjectRef lookup = object_or_null(project.operation_train_lookup, diagram_id);
    for (const Value& v : items(lookup, op_id)) {
        const ObjectRef link = v.as_object();
        const QString route_id = text(link, keys::route_id);
        const QString direction = text(link, keys::direction);
        const QString train_id = text(link, keys::train_id);
        const ObjectRef route = project.route(route_id);
        // Anything other than "inbound" is looked up among the outbound trains.
        const ObjectRef master = object_or_null(
            object_or_null(route, direction == QLatin1String("inbound") ? keys::inbound_trains : keys::outbound_trains),
            train_id);
        const Array& stops = items(master, keys::stops);
        // A link whose route or train is gone, or whose train has no stops, is passed over. Past
        // this point front and back are valid, and a train with one stop uses it for both ends.
        if (!route || !master || stops.empty())
            continue;
        const ObjectRef first = stops.front().as_object();
        const ObjectRef last = stops.back().as_object();
        // The train is placed by when it leaves its first stop and ends when it reaches its last
        // one; the other time of the same stop fills in where one is unset.
        const Value dep = leading_time(first, keys::departure_time, keys::arrival_time);
        const Value arr = leading_time(last, keys::arrival_time, keys::departure_time);
        Entry e;
        e.sort_key_time = _time_to_seconds(dep).value_or(kUnknownTimeSortKey);
        e.train_number = text_or_empty(master, keys::train_number);
        e.train_type_id = master->get(keys::train_type_id);
        const QString* type_id = e.train_type_id.string_ptr();
        const ObjectRef type = type_id ? object_or_null(project.train_types, *type_id) : nullptr;
        e.train_type_short_name = text_or_empty(type, keys::train_type_short_name);
        e.train_type_color = text(type, keys::main_color, QStringLiteral("#333333"));
        e.route_id = route_id;
        e.direction = direction;
        e.train_id = train_id;
        e.first_st_initial = _get_station_initial_or_first_char(text(first, keys::station_entry_id),
                                                                text(first, keys::station_id));
        e.last_st_initial =
            _get_station_initial_or_first_char(text(last, keys::station_entry_id), text(last, keys::station_id));
        e.dep_hhmm = _format_time_hhmm(dep);
        e.arr_hhmm = _format_time_hhmm(arr);
        entries.push_back(std::move(e));
    }
    for (const Value& v : items(operation, keys::temporary_stabling_events)) {
        const ObjectRef stabling = v.as_object();
        Entry e;
        e.is_stabling = true;
        const Value start = stabling ? stabling->get(keys::start_time) : Value();
        const Value end = stabling ? stabling->get(keys::end_time) : Value();
        e.sort_key_time = _time_to_seconds(start).value_or(kUnknownTimeSortKey);
        // Red marks a stabling at which the formation may be changed, grey an ordinary one.
        const QString colour = boolean(stabling, keys::formations_can_changed) ? QStringLiteral("#cc3333")
                                                                               : QStringLiteral("#666666");
        e.html_text = QStringLiteral("<b>") + esc(text_or_empty(stabling, keys::stabled_location)) +
                      QStringLiteral("</b><span style=\"color: %1;\">待機</span>&nbsp;&nbsp;").arg(colour) +
                      esc(_format_time_hhmm(start)) + QStringLiteral(" 〜 ") + esc(_format_time_hhmm(end));
        entries.push_back(std::move(e));
    }
    // Equal times are settled by train number. A stabling has an empty number, so it comes before
    // a numbered train that starts at the same time; entries equal in both keep the order in which
    // they were collected.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.sort_key_time != b.sort_key_time)
            return a.sort_key_time < b.sort_key_time;
        return compare_code_points(a.train_number, b.train_number) < 0;
    });

    // Neighbouring trains of one type and number make one row.
    struct Group {
        const Entry* first;
        const Entry* last;
    };
    // Groups point into entries, so that vector must not grow or be sorted again from here on.
    std::vector<Group> groups;
    for (const Entry& e : entries) {
        // Compared with the last train of the open group, so a chain of any length closes up. A
        // stabling in between ends it: the same train number before and after a stop in a yard
        // gives two rows.
        if (!e.is_stabling && !groups.empty() && !groups.back().last->is_stabling &&
            groups.back().last->train_type_id == e.train_type_id && groups.back().last->train_number == e.train_number) {
            groups.back().last = &e;
            continue;
        }
        groups.push_back({&e, &e});
    }
    for (const Group& g : groups) {
        OperationPreviewRow row;
        if (g.first->is_stabling) {
            row.is_stabling = true;
            row.html_text = g.first->html_text;
        } else {
            // A press on a merged row opens the first of its trains.
            row.route_id = g.first->route_id;
            row.direction = g.first->direction;
            row.train_id = g.first->train_id;
            // Start from the first train, end from the last: A 06:00 to B 06:40 and B 06:45 to C
            // 07:20 show as "A 06:00 → 07:20 C". The texts go into one arg call, so a "%1" inside
            // a train number is not taken for a placeholder.
            row.html_text = QStringLiteral("<b><span style=\"color: %1;\">%2 %3</span></b>&nbsp;&nbsp;%4 %5 → %6 %7")
                                .arg(html_color(g.first->train_type_color, QStringLiteral("#333333")),
                                     esc(g.first->train_type_short_name), esc(g.first->train_number),
                                     esc(g.first->first_st_initial), esc(g.first->dep_hhmm), esc(g.last->arr_hhmm),
                                     esc(g.last->last_st_initial));
        }
        rows.append(row);
    }
    return rows;
}

void OperationDetailPreviewDialog::_open_editor() {
    // The editor runs with the preview's own parent (the main window), which rebuilds its
    // page afterwards.
    run_vehicle_operation_editor(parentWidget(), project, diagram_id, group_id, operation_id);
    // Runs whether or not anything was changed, since the editor's outcome is not reported here.
    _build_content();
}

void run_operation_preview(QWidget* parent, TovraxProject& project, const QString& diagram_id,
                           const QString& operation_id) {
    // An unknown id still opens the dialog, with an empty operation. exec blocks until it is
    // closed, so the local dialog and the project reference it holds stay valid.
    ObjectRef op = object_or_null(object_or_null(project.diagram(diagram_id), keys::operations), operation_id);
    OperationDetailPreviewDialog dialog(parent, project, diagram_id, op ? op : make_object(), operation_id);
    dialog.exec();
}

}  // namespace tovrax
