/*
 * Offers the dialogs for a temporary stabling, for giving a train to an operation and for adding a
 * deadhead train, along with the searches behind them. The stabling dialog only hands its values
 * back through get_data, while the other two write to the project on OK: they change the records,
 * push an event to the history if there is one, then refresh the operation lookup. The train and
 * station lists live in vectors beside the widgets, which refer to them by index, so both must be
 * rebuilt together. Times are written zero-padded, which lets plain text comparison order them.
 */
#include "timeline/dialogs.h"

#include "common/gui_utils.h"
#include "common/prompts.h"
#include "common/window_access.h"
#include "core/events.h"
#include "core/history_manager.h"
#include "core/keys.h"
#include "core/project.h"
#include "timeline/scene.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace tovrax {

namespace {

// Pads on the left to two characters, so 7 gives "07"; a longer number such as 100 is not cut.
// Time texts compared as strings in this code depend on this padding.
QString two_digits(int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); }

// Hour and minute of a time text: the whole numbers before the first and second colon;
// 0 and 0 when unreadable.
std::pair<int, int> read_hour_minute(const QString& time) {
    // Anything after the second colon is ignored, so "08:05:30" gives 8 and 5. The values are not
    // range-checked here; set_time clamps them to what the boxes accept.
    const QStringList parts = time.split(QLatin1Char(':'));
    if (parts.size() >= 2) {
        bool ok_h = false;
        bool ok_m = false;
        const int h = parts.at(0).trimmed().toInt(&ok_h);
        const int m = parts.at(1).trimmed().toInt(&ok_m);
        // Both parts must be readable: "8:xx" gives 0 and 0, not 8 and 0.
        if (ok_h && ok_m)
            return {h, m};
    }
    return {0, 0};
}

// A minute box's value as written: -1 reads 59 and 60 reads 0, the hour unchanged.
QString time_of(const QSpinBox* hour, const QSpinBox* minute) {
    // carry_minute normally replaces -1 and 60 at once, but set_time works with signals blocked
    // and can leave either value in the box, so both are mapped here too.
    int m = minute->value();
    if (m < 0)
        m = 59;
    else if (m > 59)
        m = 0;
    // Seconds are written as 00 whatever the loaded time held: "08:05:30" read into the boxes
    // comes back as "08:05:00".
    return two_digits(hour->value()) + QLatin1Char(':') + two_digits(m) + QStringLiteral(":00");
}

// Creates both boxes and hands them back through the reference parameters, with the carry from
// minutes to hours already connected. The returned row has no parent yet, so the caller must add
// it to a layout.
QHBoxLayout* time_row(QWidget* parent, QSpinBox*& hour, RolloverMinuteSpinBox*& minute) {
    auto* row = new QHBoxLayout;
    hour = new QSpinBox(parent);
    // Hours go past 23 so that a time after midnight can stay on the same running day, such as
    // 25:10.
    hour->setRange(0, 99);
    minute = new RolloverMinuteSpinBox(parent);
    row->addWidget(hour);
    row->addWidget(new QLabel(QStringLiteral("時"), parent));
    row->addWidget(minute);
    row->addWidget(new QLabel(QStringLiteral("分"), parent));
    row->addStretch(1);
    QSpinBox* h = hour;
    RolloverMinuteSpinBox* m = minute;
    // The lambda keeps copies of the two pointers because it runs long after this function has
    // returned. With the minute box as context object, the connection ends when that box is
    // destroyed.
    QObject::connect(m, &QSpinBox::valueChanged, m, [m, h](int value) { carry_minute(m, h, value); });
    return row;
}

// Fills both boxes without triggering the carry. If the minute box could signal, setting it to 60
// would also raise the hour that was just set.
void set_time(QSpinBox* hour, QSpinBox* minute, int h, int m) {
    const QSignalBlocker block(minute);
    hour->setValue(std::clamp(h, hour->minimum(), hour->maximum()));
    minute->setValue(std::clamp(m, minute->minimum(), minute->maximum()));
}

// Cancel is connected to reject here, but OK is left for the caller to connect, since the dialogs
// have work or checks to do before they accept.
QHBoxLayout* button_row(QDialog* dialog, QPushButton*& ok, QPushButton*& cancel) {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    ok = new QPushButton(QStringLiteral("OK"), dialog);
    ok->setProperty("class", "ok_button");
    cancel = new QPushButton(QStringLiteral("キャンセル"), dialog);
    row->addWidget(ok);
    row->addWidget(cancel);
    set_accept_button(dialog, ok);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    return row;
}

// Goes through the prompts of the window that owns the dialog when one is found, and otherwise
// shows a message box of its own. That box is set to plain text so that the message is not read as
// markup.
void warn(QWidget* dialog, const QString& text) {
    if (WindowAccess* access = find_window_access(dialog->parentWidget())) {
        access->app_prompts().message(dialog, QMessageBox::Warning, QStringLiteral("エラー"), text, QMessageBox::Ok,
                                      QMessageBox::Ok);
        return;
    }
    QMessageBox box(QMessageBox::Warning, QStringLiteral("エラー"), text, QMessageBox::Ok, dialog);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// Despite its name it gives the largest time when want_max is set. It looks at arrival and
// departure of every stop and skips unreadable ones: 480, 481 and 495 minutes give 480 or 495.
// Without one readable time the result is empty, so callers must check before using it.
std::optional<double> stop_minutes_min(const Array& stops, bool want_max) {
    std::optional<double> r;
    for (const Value& sv : stops) {
        const ObjectRef stop = sv.as_object();
        for (const QString* k : {&keys::arrival_time, &keys::departure_time}) {
            if (const auto m = timeline_time_to_minutes(text(stop, *k)))
                r = r ? (want_max ? std::max(*r, *m) : std::min(*r, *m)) : *m;
        }
    }
    return r;
}

// The station entry is looked up first; the station id stored in the stop itself counts only when
// that lookup gives nothing.
QString stop_station(const TovraxProject& project, const ObjectRef& stop) {
    const QString s = project.station_id_for_entry(text(stop, keys::station_entry_id));
    return s.isEmpty() ? text(stop, keys::station_id) : s;
}

// Folds a missing value into an empty text, so that callers can test both cases with isEmpty.
QString nonempty(const ObjectRef& o, const QString& key) {
    const std::optional<QString> t = opt_text(o, key);
    return t ? *t : QString();
}

}  // namespace

// Compares start times as text, which needs zero-padded hours: "09:05:00" comes before "10:00:00",
// but "9:05:00" would come after it. Records with equal start times keep their order. A null list
// is left alone.
void sort_temporary_stablings(const ArrayRef& list) {
    if (!list)
        return;
    std::stable_sort(list->begin(), list->end(), [](const Value& a, const Value& b) {
        return text(a.as_object(), keys::start_time) < text(b.as_object(), keys::start_time);
    });
}

// Looks for the very same record object, not for one with equal contents, so two stablings with
// identical fields stay distinct. Gives -1 when the record is not in the list, or when the list or
// the record is null.
qsizetype index_by_identity(const ArrayRef& list, const ObjectRef& record) {
    if (!list || !record)
        return -1;
    for (qsizetype i = 0; i < static_cast<qsizetype>(list->size()); ++i) {
        if ((*list)[static_cast<std::size_t>(i)].as_object() == record)
            return i;
    }
    return -1;
}

// ---- minute box and the stabling dialog -------------------------------------------

RolloverMinuteSpinBox::RolloverMinuteSpinBox(QWidget* parent) : QSpinBox(parent) { setRange(-1, 60); }

// The box's range runs one step past the real minutes on both sides. Those two values are shown as
// 59 and 00, so the user does not see -1 or 60 before the carry replaces them.
QString RolloverMinuteSpinBox::textFromValue(int value) const {
    if (value < 0)
        return QStringLiteral("59");
    if (value > 59)
        return QStringLiteral("00");
    return two_digits(value);
}

// Turns a step past either end into a change of hour: 8:59 stepped up reaches 60 and becomes 9:00,
// and 9:00 stepped down reaches -1 and becomes 8:59. Other values need no action.
void carry_minute(QSpinBox* minute_box, QSpinBox* hour_box, int value) {
    if (value == 60) {
        {
            // With signals blocked, the correction does not start another round of value changes.
            // The block ends before the hour is touched.
            const QSignalBlocker block(minute_box);
            minute_box->setValue(0);
        }
        // At the top the hour stays put while the minute still wraps, so 99:59 stepped up becomes
        // 99:00.
        if (hour_box->value() < 99)
            hour_box->setValue(hour_box->value() + 1);
    } else if (value == -1) {
        {
            const QSignalBlocker block(minute_box);
            minute_box->setValue(59);
        }
        // The same holds at the bottom: 0:00 stepped down becomes 0:59, and the hour does not go
        // below zero.
        if (hour_box->value() > 0)
            hour_box->setValue(hour_box->value() - 1);
    }
}

// A null or empty event_data means a new stabling, which starts from the two default times.
// Otherwise the fields come from the record and the defaults are dropped, even if its times are
// blank, which then show as 0:00. The record is only read; the caller fetches the result with
// get_data.
TemporaryStablingDialog::TemporaryStablingDialog(QWidget* parent, const ObjectRef& event_data,
                                                 const QString& default_start_time, const QString& default_end_time)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("一時入庫の設定"));
    resize(400, 400);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    layout->setContentsMargins(15, 15, 15, 15);
    layout->addWidget(new QLabel(QStringLiteral("入庫場所名:"), this));
    location_edit = new QLineEdit(this);
    layout->addWidget(location_edit);
    layout->addWidget(new QLabel(QStringLiteral("入庫時刻:"), this));
    layout->addLayout(time_row(this, start_hour, start_minute));
    layout->addWidget(new QLabel(QStringLiteral("出庫時刻:"), this));
    layout->addLayout(time_row(this, end_hour, end_minute));
    formations_check = new QCheckBox(QStringLiteral("編成の差し替えが可能"), this);
    layout->addWidget(formations_check);
    layout->addWidget(new QLabel(QStringLiteral("備考:"), this));
    note_edit = new QPlainTextEdit(this);
    layout->addWidget(note_edit);
    layout->addStretch(1);
    layout->addLayout(button_row(this, ok_button, cancel_button));
    // The window is marked as modified before the dialog closes, whether or not a field was
    // changed. Without a parent or a window access this step is skipped and the dialog still
    // accepts.
    connect(ok_button, &QPushButton::clicked, this, [this] {
        if (WindowAccess* access = parentWidget() ? find_window_access(parentWidget()->window()) : nullptr)
            access->set_modified(true);
        accept();
    });

    QString start = default_start_time;
    QString end = default_end_time;
    if (event_data && !event_data->empty()) {
        location_edit->setText(text(event_data, keys::stabled_location));
        start = text(event_data, keys::start_time);
        end = text(event_data, keys::end_time);
        formations_check->setChecked(boolean(event_data, keys::formations_can_changed));
        note_edit->setPlainText(text(event_data, keys::note));
    }
    const auto [sh, sm] = read_hour_minute(start);
    set_time(start_hour, start_minute, sh, sm);
    const auto [eh, em] = read_hour_minute(end);
    set_time(end_hour, end_minute, eh, em);
}

// Builds a new record from the widgets on each call, so the one given to the constructor stays as
// it was and storing the result is up to the caller.
ObjectRef TemporaryStablingDialog::get_data() const {
    return make_object({
        {keys::stabled_location, location_edit->text()},
        {keys::start_time, time_of(start_hour, start_minute)},
        {keys::end_time, time_of(end_hour, end_minute)},
        {keys::formations_can_changed, formations_check->isChecked()},
        {keys::note, note_edit->toPlainText()},
    });
}

// ---- registering a train --------------------------------------------------------------

QString format_time_hhmm(const QString& time) {
    // Shortens a time for display: "8:5:30" becomes "08:05" and an empty text becomes "--:--". A
    // text whose hour or minute is not a number falls through to its first five characters.
    if (time.isEmpty())
        return QStringLiteral("--:--");
    const QStringList parts = time.split(QLatin1Char(':'));
    if (parts.size() >= 2) {
        bool ok_h = false;
        bool ok_m = false;
        const int h = parts.at(0).trimmed().toInt(&ok_h);
        const int m = parts.at(1).trimmed().toInt(&ok_m);
        if (ok_h && ok_m)
            return two_digits(h) + QLatin1Char(':') + two_digits(m);
    }
    return time.left(5);
}

// Prefers the initial stored for the station, then the first character of its name. The result is
// empty when the id is empty or neither text exists.
QString station_initial(const TovraxProject& project, const QString& station_id) {
    if (station_id.isEmpty())
        return QString();
    const ObjectRef station = project.station(station_id);
    const QString initial = text(station, keys::station_initial);
    if (!initial.isEmpty())
        return initial;
    const QString name = text(station, keys::station_name);
    if (name.isEmpty())
        return QString();
    // A character outside the basic plane takes two QChar units. Taking one unit would cut it in
    // half and leave an invalid text.
    if (name.size() >= 2 && name.at(0).isHighSurrogate() && name.at(1).isLowSurrogate())
        return name.left(2);
    return name.left(1);
}

// Walks the routes in project order with both directions of the diagram, keeps the trains that
// pass the filters below, then sorts and shortens the list. start_m is in minutes, like the times
// of the stops. An empty diagram id gives no candidates.
std::vector<TrainCandidate> collect_candidate_trains(const TovraxProject& project, const QString& diagram_id,
                                                     const QString& target_op_id, int start_m,
                                                     const QString& prev_last_station_id, const QString& search_text,
                                                     bool include_assigned) {
    std::vector<TrainCandidate> result;
    if (diagram_id.isEmpty())
        return result;
    const QString search = search_text.trimmed();
    const QStringList route_ids = project.routes_order ? project.routes_order->to_string_list() : QStringList();
    for (const QString& route_id : route_ids) {
        const ObjectRef route = project.route(route_id);
        const ObjectRef table = project.diagram_timetable(route_id, diagram_id);
        for (const QString* dkey : {&keys::inbound_trains, &keys::outbound_trains}) {
            const ObjectRef collection = object_or_null(table, *dkey);
            if (!collection)
                continue;
            // The stored order decides the sequence if there is one; otherwise the keys of the
            // collection do. This still shows after sorting, because the sort keeps ties in the
            // order found here.
            const ArrayRef order = array_or_null(table, *dkey + QStringLiteral("_order"));
            const QStringList ids = order ? order->to_string_list() : collection->keys();
            const ObjectRef masters = object_or_null(route, *dkey);
            for (const QString& train_id : ids) {
                const ObjectRef d_train = object_or_null(collection, train_id);
                const ObjectRef master = object_or_null(masters, train_id);
                // Both records are needed: the operations are in the diagram's record, while the
                // number, type and stops are in the master.
                if (!d_train || !master)
                    continue;
                const Value* saved = d_train->find(keys::to_be_saved);
                // Only an explicit false leaves a train out. A missing or non-boolean value lets
                // it through.
                if (saved && saved->is_bool() && !saved->as_bool())
                    continue;
                const Array& links = items(d_train, keys::operations);
                bool on_target = false;
                for (const Value& link : links) {
                    if (operation_id_of(link) == target_op_id) {
                        on_target = true;
                        break;
                    }
                }
                // A train already on the target operation is dropped even when assigned trains are
                // wanted, so it cannot be offered for the same operation twice. Trains on other
                // operations appear only with include_assigned.
                if (on_target || (!include_assigned && !links.empty()))
                    continue;
                const QString number = text(master, keys::train_number);
                // Matches from the start of the number: "12" finds "1201" but not "3120".
                if (!search.isEmpty() && !number.startsWith(search))
                    continue;
                const Array& stops = items(master, keys::stops);
                if (stops.empty())
                    continue;
                // The limit applies to the earliest readable time at any stop, not just the first
                // one. With start_m 480, a train starting at 479 is dropped and one starting at
                // 480 is kept. A train without a readable time is dropped too.
                const auto lo = stop_minutes_min(stops, false);
                if (!lo || *lo < start_m)
                    continue;
                TrainCandidate c;
                c.route_id = route_id;
                c.direction = *dkey;
                c.train_id = train_id;
                c.m_train = master;
                c.d_train = d_train;
                c.train_number = number;
                c.train_type_id = text(master, keys::train_type_id);
                // front and back are valid here because trains without stops were skipped above.
                const ObjectRef first = stops.front().as_object();
                const ObjectRef last = stops.back().as_object();
                c.first_station_id = stop_station(project, first);
                c.last_station_id = stop_station(project, last);
                c.first_dep = *lo;
                // Can be dereferenced without a check: lo was found in these same stops, so there
                // is a largest time as well.
                c.last_arr = *stop_minutes_min(stops, true);
                // The shown start prefers the departure and the shown end prefers the arrival,
                // each falling back to the other time of that stop. These texts are for display;
                // sorting uses first_dep.
                QString dep = nonempty(first, keys::departure_time);
                if (dep.isEmpty())
                    dep = nonempty(first, keys::arrival_time);
                QString arr = nonempty(last, keys::arrival_time);
                if (arr.isEmpty())
                    arr = nonempty(last, keys::departure_time);
                c.first_time_hhmm = format_time_hhmm(dep);
                c.last_time_hhmm = format_time_hhmm(arr);
                result.push_back(std::move(c));
            }
        }
    }
    // Trains that start where the previous one ended get 0 and come first, whatever their time. A
    // 9:00 train from that station compares as (0, 540) and so precedes an 8:30 train from
    // elsewhere, (1, 510). With no previous station all get 1 and time alone decides.
    auto priority = [&](const TrainCandidate& c) {
        return !prev_last_station_id.isEmpty() && c.first_station_id == prev_last_station_id ? 0 : 1;
    };
    std::stable_sort(result.begin(), result.end(), [&](const TrainCandidate& a, const TrainCandidate& b) {
        return std::make_pair(priority(a), a.first_dep) < std::make_pair(priority(b), b.first_dep);
    });
    // The cut must follow the sort. Done earlier, it would keep the first 50 in route order and
    // could lose the best matches.
    if (result.size() > 50)
        result.resize(50);
    return result;
}

// Places a button before, between and after the linked operations, so two operations give three
// buttons with positions 0, 1 and 2. The chosen number is the index at which the caller inserts
// the new link.
SelectCouplingPositionDialog::SelectCouplingPositionDialog(QWidget* parent, const TovraxProject& project,
                                                           const QString& diagram_id, const ArrayRef& operations_list)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("連結位置の選択"));
    setFixedSize(200, 400);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(10, 10, 10, 10);
    outer->setSpacing(5);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setWidgetResizable(true);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(5, 5, 5, 5);
    column->setSpacing(8);
    auto* hint = new QLabel(QStringLiteral("追加する運用が連結される位置を選択してください"), content);
    hint->setWordWrap(true);
    column->addWidget(hint);
    auto* front = new QLabel(QStringLiteral("▲ 編成の前位側"), content);
    front->setStyleSheet(QStringLiteral("font-weight: bold; color: #555555;"));
    column->addWidget(front);
    // The click handler copies the position because it runs after the constructor has ended. It
    // stores the choice before accepting, so the caller can read it once exec returns.
    auto add_button = [&](int position) {
        auto* button = new QPushButton(QStringLiteral("ここに追加"), content);
        connect(button, &QPushButton::clicked, this, [this, position] {
            _selected = position;
            accept();
        });
        column->addWidget(button);
        position_buttons << button;
    };
    add_button(0);
    const ObjectRef ops = object_or_null(project.diagram(diagram_id), keys::operations);
    int k = 0;
    // A null list is treated as empty, leaving just the button for position 0.
    for (const Value& link : operations_list ? *operations_list : Array()) {
        ++k;
        const QString op_id = operation_id_of(link);
        const ObjectRef op = object_or_null(ops, op_id);
        QString number = text(op, keys::operation_number);
        // The id stands in when the operation or its number field is missing. A number field that
        // is present but empty is shown empty.
        if (!op || !op->contains(keys::operation_number))
            number = op_id;
        // A car count that is missing or not a whole number is shown as "?".
        const std::optional<std::int64_t> cars = whole_number_of(op ? op->get(keys::car_count) : Value());
        const QString count = cars ? QString::number(*cars) : QStringLiteral("?");
        auto* label = new QLabel(number + QStringLiteral(" (") + count + QStringLiteral("両)"), content);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignCenter);
        column->addWidget(label);
        add_button(k);
    }
    column->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll);
    set_accept_button(this, nullptr);
}

AddTrainToOperationDialog::AddTrainToOperationDialog(QWidget* parent, TovraxProject* project, const QString& diagram_id,
                                                     const QString& target_op_id, int start_m,
                                                     const QString& prev_last_station_id,
                                                     HistoryManager* history_manager)
    : QDialog(parent),
      _project(project),
      _diagram_id(diagram_id),
      _target_op_id(target_op_id),
      _start_m(start_m),
      _prev_last_station_id(prev_last_station_id),
      _history_manager(history_manager) {
    setWindowTitle(QStringLiteral("列車の登録"));
    setFixedSize(300, 400);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);
    search_edit = new QLineEdit(this);
    search_edit->setPlaceholderText(QStringLiteral("列車番号で絞り込み"));
    layout->addWidget(search_edit);
    train_list = new QListWidget(this);
    train_list->setItemDelegate(new HtmlDelegate(train_list));
    layout->addWidget(train_list);
    show_assigned_check = new QCheckBox(QStringLiteral("既に運用を割り当て済みの列車も表示する"), this);
    layout->addWidget(show_assigned_check);
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);
    reversed_check = new QCheckBox(QStringLiteral("方反"), this);
    layout->addWidget(reversed_check);
    layout->addLayout(button_row(this, ok_button, cancel_button));
    // A change of the search text or of the check box rebuilds the whole list, so a selection made
    // before it is lost and the first row is selected again.
    connect(search_edit, &QLineEdit::textChanged, this, [this] { _refresh_train_list(); });
    connect(show_assigned_check, &QCheckBox::toggled, this, [this] { _refresh_train_list(); });
    connect(train_list, &QListWidget::itemDoubleClicked, this, [this] { _on_ok_clicked(); });
    connect(ok_button, &QPushButton::clicked, this, &AddTrainToOperationDialog::_on_ok_clicked);
    // The first fill has to wait until the widgets exist, since it reads the search box and the
    // check box.
    _refresh_train_list();
}

// Clears and refills the list and _candidates together. The rows carry indexes into _candidates,
// so changing one without the other would make OK act on the wrong train.
void AddTrainToOperationDialog::_refresh_train_list() {
    train_list->clear();
    _candidates.clear();
    if (!_project)
        return;
    _candidates = collect_candidate_trains(*_project, _diagram_id, _target_op_id, _start_m, _prev_last_station_id,
                                           search_edit->text(), show_assigned_check->isChecked());
    for (std::size_t i = 0; i < _candidates.size(); ++i) {
        const TrainCandidate& c = _candidates[i];
        // This color stays for a train without a type or with a type that is not in the project.
        QString color = QStringLiteral("#333333");
        if (!c.train_type_id.isEmpty()) {
            if (const ObjectRef type = object_or_null(_project->train_types, c.train_type_id))
                color = html_color(text(type, keys::main_color), QStringLiteral("#333333"));
        }
        // The row is drawn as HTML, so the number, initials and times are escaped. Passing the six
        // values in one arg call fills the places in a single pass; chained calls would also
        // replace a "%2" that came in with a train number.
        const QString html = QStringLiteral("<b style='color: %1;'>%2</b> <span style='color: #888888;'>%3%4 - %5%6</span>")
                                 .arg(color, c.train_number.toHtmlEscaped(),
                                      station_initial(*_project, c.first_station_id).toHtmlEscaped(),
                                      c.first_time_hhmm.toHtmlEscaped(), c.last_time_hhmm.toHtmlEscaped(),
                                      station_initial(*_project, c.last_station_id).toHtmlEscaped());
        auto* item = new QListWidgetItem(html, train_list);
        item->setData(Qt::UserRole, static_cast<int>(i));
    }
    // Selecting the first row lets OK act at once on the best match.
    if (train_list->count() > 0)
        train_list->setCurrentRow(0);
}

// Links the target operation to the selected train. The early returns leave the dialog open with
// no link added; the record, the history and the lookup change only after the last of them.
void AddTrainToOperationDialog::_on_ok_clicked() {
    QListWidgetItem* item = train_list->currentItem();
    if (!item || !_project)
        return;
    bool ok = false;
    const int index = item->data(Qt::UserRole).toInt(&ok);
    if (!ok || index < 0 || index >= static_cast<int>(_candidates.size()))
        return;
    // A copy, not a reference: the coupling dialog below runs its own event loop, and a refresh
    // during it would clear _candidates.
    const TrainCandidate c = _candidates[static_cast<std::size_t>(index)];
    // The candidate holds the collection key, while the project calls and the history event take
    // the short direction word.
    const QString direction = c.direction == keys::inbound_trains ? QStringLiteral("inbound") : QStringLiteral("outbound");
    const ObjectRef d_train = _project->diagram_train(c.route_id, _diagram_id, direction, c.train_id);
    if (!d_train)
        return;
    // An operations value that exists but is not an array ends the call here, before the array is
    // requested for writing.
    const Value* existing = d_train->find(keys::operations);
    if (existing && !existing->is_array())
        return;
    const ArrayRef links = ensure_array(d_train, keys::operations);
    const ObjectRef link =
        make_object({{keys::operation_id, _target_op_id}, {keys::formation_is_reversed, reversed_check->isChecked()}});
    // Stays empty for a train that had no operations, which is then the right "before" state for
    // the lookup.
    ArrayRef old_links = make_array();
    int position = 0;
    if (!links->empty()) {
        // A position is asked for only when there is something to couple to. Cancelling it returns
        // to this dialog with the links unchanged.
        SelectCouplingPositionDialog coupling(this, *_project, _diagram_id, links);
        if (coupling.exec() != QDialog::Accepted || !coupling.get_selected_index())
            return;
        // The size itself is a valid position and means after the last link: with two links the
        // range is 0 to 2.
        position = std::clamp(*coupling.get_selected_index(), 0, static_cast<int>(links->size()));
        // The records may have changed while the coupling dialog was open.
        if (_project->diagram_train(c.route_id, _diagram_id, direction, c.train_id) != d_train)
            return;
        // The insertion below alters the array in place, so the earlier state must be copied first
        // for the lookup to compare old with new links.
        old_links = std::make_shared<Array>(*links);
        links->insert(links->begin() + position, link);
    } else {
        links->push_back(link);
    }
    // Written even if the field was missing, so the train now counts explicitly as one to save.
    d_train->set(keys::to_be_saved, true);
    // The event describes a change already made to the record. It carries the position and the
    // link, which together identify the insertion.
    if (_history_manager) {
        EventStep step;
        step.push_back(std::make_unique<AddTrainOperationEvent>(c.route_id, direction, c.train_id, _diagram_id,
                                                                position, link));
        _history_manager->push_events(std::move(step));
    }
    // Must follow the change of the links, since it is given the state before and the state after.
    _project->update_operation_train_lookup(_diagram_id, c.route_id, direction, c.train_id, old_links, links);
    accept();
}

// ---- deadhead -------------------------------------------------------------------------

std::vector<DeadheadStation> deadhead_stations(const TovraxProject& project, const QString& route_id,
                                               const QString& direction) {
    // Lists the stations in running order for the direction, with seq_idx counting up across all
    // segments. Where one segment ends and the next begins at the same station, that station
    // appears twice, once with each segment id, because a stop records its segment.
    std::vector<DeadheadStation> result;
    if (route_id.isEmpty())
        return result;
    const ObjectRef route = project.route(route_id);
    if (!route)
        return result;
    const bool inbound = direction == QStringLiteral("inbound");
    std::vector<ObjectRef> segments;
    for (const Value& v : items(route, keys::line_segments))
        segments.push_back(v.as_object());
    // Going inbound takes two steps: the segments are reversed here and the ends of each are
    // swapped below. Segments A-B and B-C then run C-B, B-A. The vector is a local copy, so the
    // order in the route is untouched.
    if (inbound)
        std::reverse(segments.begin(), segments.end());
    int seq = 0;
    for (const ObjectRef& segment : segments) {
        // The newer key wins whenever it is present, even if its value is empty; the older key is
        // read only when the newer one is absent.
        auto end_of = [&](const QString& key, const QString& old_key) {
            if (segment && segment->contains(key))
                return text(segment, key);
            return text(segment, old_key);
        };
        QString from = end_of(keys::start_station_entry, keys::start_station);
        QString to = end_of(keys::end_station_entry, keys::end_station);
        if (inbound)
            std::swap(from, to);
        const QString line_id = text(segment, keys::line_id);
        const ObjectRef line = object_or_null(project.lines, line_id);
        const Array& list = items(line, keys::station_list);
        auto find = [&](const QString& key, const QString& value) -> int {
            for (int i = 0; i < static_cast<int>(list.size()); ++i) {
                if (text(list[static_cast<std::size_t>(i)].as_object(), key) == value)
                    return i;
            }
            return -1;
        };
        // The ends are first taken as station entry ids. If either is not found, both are searched
        // again as station ids, so one segment does not mix the two kinds.
        int a = find(keys::station_entry_id, from);
        int b = find(keys::station_entry_id, to);
        if (a < 0 || b < 0) {
            a = find(keys::station_id, from);
            b = find(keys::station_id, to);
        }
        // A segment whose ends are not on its line is left out, and the numbering continues with
        // the next one without a gap.
        if (a < 0 || b < 0)
            continue;
        // Depends on the line's own station list, not on the direction asked for. Going from index
        // 5 to 2 steps downwards and takes the inbound main track, while 2 to 5 steps upwards and
        // takes the outbound one.
        const bool along = a <= b;
        const QString line_name = line && line->contains(keys::line_name) ? text(line, keys::line_name) : line_id;
        // The end test sits at the bottom of the loop so that station b is included in either
        // direction. When a equals b, the segment gives one station.
        for (int i = a;; i += along ? 1 : -1) {
            const ObjectRef entry = list[static_cast<std::size_t>(i)].as_object();
            DeadheadStation s;
            s.station_entry_id = text(entry, keys::station_entry_id);
            s.station_id = text(entry, keys::station_id);
            const ObjectRef station = project.station(s.station_id);
            s.station_name = station && station->contains(keys::station_name) ? text(station, keys::station_name)
                                                                                : s.station_id;
            s.line_name = line_name;
            s.segment_id = text(segment, keys::segment_id);
            s.track_id = entry ? entry->get(along ? keys::outbound_main_track : keys::inbound_main_track) : Value();
            // Equals the position in the result, as it rises exactly once for each station added.
            s.seq_idx = seq++;
            s.display_name = s.station_name + QLatin1Char('(') + s.line_name + QLatin1Char(')');
            result.push_back(std::move(s));
            if (i == b)
                break;
        }
    }
    return result;
}

AddDeadheadDialog::AddDeadheadDialog(QWidget* parent, TovraxProject* project, const QString& diagram_id,
                                     const QString& operation_id, int default_start_m, int default_end_m,
                                     HistoryManager* history_manager)
    : QDialog(parent),
      _project(project),
      _diagram_id(diagram_id),
      _operation_id(operation_id),
      _history_manager(history_manager) {
    setWindowTitle(QStringLiteral("回送の追加"));
    resize(400, 500);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    layout->setContentsMargins(15, 15, 15, 15);
    layout->addWidget(new QLabel(QStringLiteral("列車番号:"), this));
    number_edit = new QLineEdit(this);
    layout->addWidget(number_edit);
    layout->addWidget(new QLabel(QStringLiteral("種別:"), this));
    type_combo = new QComboBox(this);
    layout->addWidget(type_combo);
    layout->addWidget(new QLabel(QStringLiteral("登録先運行系統:"), this));
    route_combo = new QComboBox(this);
    layout->addWidget(route_combo);
    auto* dir_row = new QHBoxLayout;
    outbound_radio = new QRadioButton(QStringLiteral("下り"), this);
    inbound_radio = new QRadioButton(QStringLiteral("上り"), this);
    outbound_radio->setChecked(true);
    dir_row->addWidget(outbound_radio);
    dir_row->addWidget(inbound_radio);
    dir_row->addStretch(1);
    layout->addLayout(dir_row);
    // Builds one group with a station and a time, and stores the new widgets in the members passed
    // by reference; it is used for both the start and the end.
    auto station_group = [this, layout](const QString& title, QComboBox*& combo, QSpinBox*& hour,
                                        RolloverMinuteSpinBox*& minute) {
        auto* group = new QGroupBox(title, this);
        auto* column = new QVBoxLayout(group);
        column->setSpacing(8);
        auto* station_row = new QHBoxLayout;
        station_row->addWidget(new QLabel(QStringLiteral("駅:"), group));
        combo = new QComboBox(group);
        station_row->addWidget(combo, 1);
        column->addLayout(station_row);
        auto* row = time_row(group, hour, minute);
        row->insertWidget(0, new QLabel(QStringLiteral("時刻:"), group));
        column->addLayout(row);
        layout->addWidget(group);
    };
    station_group(QStringLiteral("始発"), start_station_combo, start_hour, start_minute);
    station_group(QStringLiteral("終着"), end_station_combo, end_hour, end_minute);
    reversed_check = new QCheckBox(QStringLiteral("方反"), this);
    layout->addWidget(reversed_check);
    layout->addStretch(1);
    layout->addLayout(button_row(this, ok_button, cancel_button));

    // Runs before the connections below, so filling the widgets does not rebuild the station lists
    // several times. It fills them once itself at its end.
    _init_data(default_start_m, default_end_m);
    connect(route_combo, &QComboBox::currentIndexChanged, this, [this] { _on_route_or_dir_changed(); });
    // One connection is enough for both radio buttons: they share a parent and exclude each other,
    // so the inbound button toggles on every switch.
    connect(inbound_radio, &QRadioButton::toggled, this, [this] { _on_route_or_dir_changed(); });
    connect(ok_button, &QPushButton::clicked, this, &AddDeadheadDialog::_on_ok_clicked);
}

// Without a project the type, route and station boxes stay empty, and OK then does nothing.
void AddDeadheadDialog::_init_data(int default_start_m, int default_end_m) {
    if (!_project)
        return;
    {
        const QSignalBlocker block(type_combo);
        // The first type is the default unless one is named "回送"; if several have that name, the
        // last of them is chosen.
        int chosen = 0;
        for (const QString& id : _project->train_types_order ? _project->train_types_order->to_string_list()
                                                             : QStringList()) {
            const ObjectRef type = object_or_null(_project->train_types, id);
            const QString name = type && type->contains(keys::train_type_name) ? text(type, keys::train_type_name) : id;
            type_combo->addItem(name, id);
            if (name == QStringLiteral("回送"))
                chosen = type_combo->count() - 1;
        }
        if (type_combo->count() > 0)
            type_combo->setCurrentIndex(chosen);
    }
    {
        const QSignalBlocker block(route_combo);
        for (const QString& id : _project->routes_order ? _project->routes_order->to_string_list() : QStringList()) {
            const ObjectRef route = _project->route(id);
            route_combo->addItem(route && route->contains(keys::route_name) ? text(route, keys::route_name) : id, id);
        }
        if (route_combo->count() > 0)
            route_combo->setCurrentIndex(0);
    }
    // Minutes are split into hours and minutes without wrapping at 24 hours: 1510 becomes 25:10.
    set_time(start_hour, start_minute, default_start_m / 60, default_start_m % 60);
    // An end of 0 stands for no end given, and the start time is used for both.
    if (default_end_m == 0)
        set_time(end_hour, end_minute, default_start_m / 60, default_start_m % 60);
    else
        set_time(end_hour, end_minute, default_end_m / 60, default_end_m % 60);
    _on_route_or_dir_changed();
}

// Refills both station boxes from one list, so a box index is also an index into _stations. The
// defaults are the first station as start and the last as end, the whole run of the route.
void AddDeadheadDialog::_on_route_or_dir_changed() {
    const QString direction = inbound_radio->isChecked() ? QStringLiteral("inbound") : QStringLiteral("outbound");
    start_station_combo->clear();
    end_station_combo->clear();
    _stations = _project ? deadhead_stations(*_project, route_combo->currentData().toString(), direction)
                         : std::vector<DeadheadStation>();
    for (std::size_t i = 0; i < _stations.size(); ++i) {
        start_station_combo->addItem(_stations[i].display_name, static_cast<int>(i));
        end_station_combo->addItem(_stations[i].display_name, static_cast<int>(i));
    }
    if (!_stations.empty()) {
        start_station_combo->setCurrentIndex(0);
        end_station_combo->setCurrentIndex(end_station_combo->count() - 1);
    }
}

// Checks the choices first and writes to the project only when they pass. A refused entry leaves
// the dialog open with the user's input in place.
void AddDeadheadDialog::_on_ok_clicked() {
    if (!_project)
        return;
    const int si = start_station_combo->currentIndex();
    const int ei = end_station_combo->currentIndex();
    // An empty box has index -1, which happens when the route gives no stations.
    if (si < 0 || ei < 0 || si >= static_cast<int>(_stations.size()) || ei >= static_cast<int>(_stations.size()))
        return;
    const DeadheadStation start = _stations[static_cast<std::size_t>(si)];
    const DeadheadStation end = _stations[static_cast<std::size_t>(ei)];
    const bool inbound = inbound_radio->isChecked();
    // The list is already in running order for the chosen direction, so one comparison serves
    // both. Choosing the same row twice is refused as well.
    if (start.seq_idx >= end.seq_idx) {
        warn(this, QStringLiteral("始発駅と終着駅の位置関係が") + (inbound ? QStringLiteral("上り") : QStringLiteral("下り")) +
                       QStringLiteral("の並び順に一致しません"));
        return;
    }
    const QString route_id = route_combo->currentData().toString();
    const ObjectRef route = _project->route(route_id);
    if (route_id.isEmpty() || !route)
        return;
    const QString start_time = time_of(start_hour, start_minute);
    const QString end_time = time_of(end_hour, end_minute);
    // Text comparison is enough because time_of pads both parts: "09:50:00" comes before
    // "10:05:00". Equal times pass. A run over midnight must use hours past 23: 23:50 to 0:10 is
    // refused, 23:50 to 24:10 is accepted.
    if (start_time > end_time) {
        warn(this, QStringLiteral("始発時刻と終着時刻が矛盾しています"));
        return;
    }
    const QString direction = inbound ? QStringLiteral("inbound") : QStringLiteral("outbound");
    const QString dkey = inbound ? keys::inbound_trains : keys::outbound_trains;
    // The tables are requested for writing only after the checks, so a refused entry does not
    // touch the route.
    const ObjectRef tables = ensure_object(route, keys::trains_by_diagram);
    const ObjectRef table = ensure_object(tables, _diagram_id);
    const ObjectRef collection = ensure_object(table, dkey);
    const ArrayRef order = ensure_array(table, dkey + QStringLiteral("_order"));
    const ObjectRef masters = ensure_object(route, dkey);
    QString train_id;
    // The id must be free in the masters too, because they belong to the route as a whole; a clash
    // there would overwrite another train's master.
    do
        train_id = generate_random_id(16);
    while (collection->contains(train_id) || masters->contains(train_id));

    // If the last station shows arrival times, the last stop gets just its arrival. Otherwise the
    // end time is stored as its departure as well, so 10:05 appears in both fields.
    const ObjectRef end_station = _project->station(end.station_id);
    const bool show_arrival = boolean(end_station, keys::show_arrival_time);
    auto stops = make_array({
        make_object({{keys::segment_id, start.segment_id},
                     {keys::station_entry_id, start.station_entry_id},
                     {keys::track_id, start.track_id},
                     {keys::arrival_time, Value()},
                     {keys::departure_time, start_time},
                     {keys::stop_type, 1}}),
        make_object({{keys::segment_id, end.segment_id},
                     {keys::station_entry_id, end.station_entry_id},
                     {keys::track_id, end.track_id},
                     {keys::arrival_time, end_time},
                     {keys::departure_time, show_arrival ? Value() : Value(end_time)},
                     {keys::stop_type, 1}}),
    });
    // An empty box or an empty id is stored as a null type, not as an empty text.
    const QString type_id = type_combo->currentData().toString();
    const ObjectRef master = make_object({
        {keys::train_number, number_edit->text()},
        {keys::train_type_id, type_combo->count() > 0 && !type_id.isEmpty() ? Value(type_id) : Value()},
        {keys::named_train_number, Value()},
        {keys::note, QString()},
        {keys::stops, stops},
        {keys::_diagram_ids, make_array({_diagram_id})},
    });
    // The reversed setting is part of the link, so without an operation it is not stored anywhere.
    auto links = make_array();
    if (!_operation_id.isEmpty())
        links->push_back(make_object(
            {{keys::operation_id, _operation_id}, {keys::formation_is_reversed, reversed_check->isChecked()}}));
    const ObjectRef d_train = make_object({
        {keys::train_id, train_id},
        {keys::operations, links},
        {keys::car_count, Value()},
        {keys::destination, Value()},
        {keys::subsequent_trains, make_array()},
        {keys::to_be_saved, true},
    });
    // The master and the diagram's record go in under the same id; collect_candidate_trains skips
    // a train that lacks either.
    masters->set(train_id, master);
    collection->set(train_id, d_train);
    // Finds the place just after the last train marked to be saved. With marks true, false, true,
    // false the position is 3; with none marked it is 0. The new train is not yet in the order, so
    // it does not count itself.
    int position = 0;
    for (int i = 0; i < static_cast<int>(order->size()); ++i) {
        const ObjectRef rec = object_or_null(collection, (*order)[static_cast<std::size_t>(i)].as_string());
        if (rec && boolean(rec, keys::to_be_saved))
            position = i + 1;
    }
    order->insert(order->begin() + position, train_id);
    // The event is given both records and the position just used, so it describes the full
    // insertion.
    if (_history_manager) {
        EventStep step;
        step.push_back(
            std::make_unique<AddTrainEvent>(route_id, direction, train_id, _diagram_id, position, d_train, master));
        _history_manager->push_events(std::move(step));
    }
    // The train is new, so its earlier links are an empty array. Without an operation there is no
    // link to register.
    if (!_operation_id.isEmpty())
        _project->update_operation_train_lookup(_diagram_id, route_id, direction, train_id, make_array(), links);
    // Set before accepting, so the caller can read the new id once exec returns. The refused paths
    // above do not set it.
    created_train_id = train_id;
    accept();
}

}  // namespace tovrax
