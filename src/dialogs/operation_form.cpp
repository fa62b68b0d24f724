// The operation form of the vehicle operation editor: number, car counts that follow the
// regular count, colour, the exit from and entry into the depot with place, track and a
// pair of time boxes with an unset state, the fill buttons and the note.

#include "dialogs/operation.h"

#include "common/widgets.h"
#include "core/keys.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

namespace tovrax {

namespace {

// Shown when an operation has no colour of its own and when the form is cleared. Loading it blocks
// the picker's signals, so the white is not written into the operation.
const QString kWhite = QStringLiteral("#ffffff");
// Both the text drawn for the value -1 and a text the time boxes accept back as input, so drawing
// and parsing must share this constant.
const QString kUnsetText = QStringLiteral("--");

// Sets a flag for the life of one handler, and clears it however the handler ends.
class FlagGuard {
public:
    // The destructor sets the flag to false rather than to its earlier value, so two guards on the
    // same flag must not be nested: the inner one would clear it while the outer handler is still
    // running.
    explicit FlagGuard(bool& flag) : flag_(flag) { flag_ = true; }
    ~FlagGuard() { flag_ = false; }
    FlagGuard(const FlagGuard&) = delete;
    FlagGuard& operator=(const FlagGuard&) = delete;

private:
    bool& flag_;
};

// Succeeds only when the entire piece is an integer that fits an int, so "08" gives 8 while "",
// "8.5" and "8h" give nothing. A sign is accepted, and no range is checked here.
std::optional<int> whole_number(const QString& piece) {
    bool ok = false;
    const int v = piece.toInt(&ok);
    return ok ? std::optional<int>(v) : std::nullopt;
}

// Turns the text of a time box back into its value: "12時" loses its suffix and gives 12. Empty
// text, "--" and anything that is not a whole number all give -1, the unset state.
int spin_value_from_text(const QString& text, const QString& suffix) {
    QString t = text;
    t.remove(suffix);
    t = t.trimmed();
    if (t.isEmpty() || t == kUnsetText)
        return -1;
    return whole_number(t).value_or(-1);
}

// A count as the spin box shows it, read as the operations page reads it: a fraction
// shows its whole part; null, text and numbers past 64 bits show 0.
int count_of(const ObjectRef& op, const QString& key) {
    // The clamp works on 64 bits before the cast, so a huge count becomes 999 instead of wrapping
    // round, and -5 becomes 0. The limits match the range set in count_spin.
    return static_cast<int>(std::clamp<std::int64_t>(whole_count(op, key), 0, 999));
}

QString text_or_empty(const ObjectRef& op, const QString& key) {
    return opt_text(op, key).value_or(QString());
}

QSpinBox* count_spin(QWidget* parent) {
    auto* spin = new QSpinBox(parent);
    spin->setFixedWidth(100);
    spin->setSuffix(QStringLiteral("両"));
    spin->setRange(0, 999);
    return spin;
}

QLabel* form_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The station of a stop for the fill buttons: its own station id first, then the entry's.
QString stop_station_id(const TovraxProject& project, const ObjectRef& stop) {
    const QString own = text(stop, keys::station_id);
    if (!own.isEmpty())
        return own;
    return project.station_id_for_entry(text(stop, keys::station_entry_id));
}

}  // namespace

// ---- plain helpers --------------------------------------------------------------

std::pair<int, int> parse_operation_time(const Value& time) {
    // Reads "08:30:00" as {8, 30}, ignoring the seconds, and "8" as {8, -1}. A value that is not a
    // string, an empty string or an unreadable hour or minute gives {-1, -1}, so a bad minute also
    // discards a good hour.
    const QString* s = time.string_ptr();
    if (!s || s->isEmpty())
        return {-1, -1};
    const QStringList pieces = s->split(QLatin1Char(':'));
    // Splitting a non-empty string gives at least one piece, so the first index needs no size
    // check.
    const std::optional<int> hour = whole_number(pieces[0]);
    if (!hour)
        return {-1, -1};
    if (pieces.size() < 2)
        return {*hour, -1};
    const std::optional<int> minute = whole_number(pieces[1]);
    if (!minute)
        return {-1, -1};
    return {*hour, *minute};
}

// Adds up to three pieces weighted as hours, minutes and seconds: "08:30" gives 8 * 3600 + 30 * 60
// = 30600, and "8" gives 28800. One unreadable piece among them, such as the empty one in "8:",
// makes the whole time unreadable. Hours may pass 24, so times after midnight sort behind those of
// the evening.
std::optional<int> operation_time_to_seconds(const QString& time) {
    if (time.isEmpty())
        return std::nullopt;
    const QStringList pieces = time.split(QLatin1Char(':'));
    static const int scale[] = {3600, 60, 1};
    int seconds = 0;
    for (qsizetype i = 0; i < pieces.size() && i < 3; ++i) {
        const std::optional<int> v = whole_number(pieces[i]);
        if (!v)
            return std::nullopt;
        seconds += *v * scale[i];
    }
    return seconds;
}

// Builds the stored form, so 8 and 5 become "08:05:00". If either part is negative the result is
// null, which means a half-set pair is stored as no time at all. The minute is not carried here;
// _minute_changed has to turn a 60 into the next hour first.
Value operation_time_value(int hour, int minute) {
    if (hour < 0 || minute < 0)
        return nullptr;
    return QStringLiteral("%1:%2:00").arg(hour, 2, 10, QLatin1Char('0')).arg(minute, 2, 10, QLatin1Char('0'));
}

// Collects the trains of one diagram that are linked to the operation, over all routes and both
// directions. The links come from the diagram's timetable, while the stops and their times come
// from the route's own train of the same id. The result is in traversal order, not sorted by time,
// so callers must compare the seconds themselves.
QList<OperationTrainInfo> operation_trains_info(const TovraxProject& project, const QString& diagram_id,
                                                const QString& operation_id) {
    QList<OperationTrainInfo> result;
    if (operation_id.isEmpty() || !project.routes)
        return result;
    for (const auto& [route_id, route_value] : *project.routes) {
        ObjectRef route = route_value.as_object();
        ObjectRef table = project.diagram_timetable(route_id, diagram_id);
        // A route without a timetable for this diagram has no links to offer.
        if (!table)
            continue;
        for (const QString& key : {keys::inbound_trains, keys::outbound_trains}) {
            ObjectRef masters = object_or_null(route, key);
            for (const auto& [train_id, train_value] : members(table, key)) {
                bool linked = false;
                const ObjectRef train = train_value.as_object();
                for (const Value& link : items(train, keys::operations)) {
                    // One matching link is enough. Stopping here also means that a train linked
                    // twice to the operation is still listed once.
                    if (operation_id_of(link) == operation_id) {
                        linked = true;
                        break;
                    }
                }
                if (!linked)
                    continue;
                ObjectRef master = object_or_null(masters, train_id);
                const Array& stops = items(master, keys::stops);
                // A linked train that the route does not define, or that has no stops, has neither
                // times nor end stations, so it is left out.
                if (!master || stops.empty())
                    continue;
                OperationTrainInfo info;
                info.train_id = train_id;
                // The start time is the first departure found going forward, which need not be at
                // the first stop.
                for (const Value& v : stops) {
                    const QString dep = text(v.as_object(), keys::departure_time);
                    if (!dep.isEmpty()) {
                        info.first_dep_str = dep;
                        break;
                    }
                }
                // Without a single departure on the whole train, the earliest listed arrival
                // stands in for it.
                if (info.first_dep_str.isEmpty()) {
                    for (const Value& v : stops) {
                        const QString arr = text(v.as_object(), keys::arrival_time);
                        if (!arr.isEmpty()) {
                            info.first_dep_str = arr;
                            break;
                        }
                    }
                }
                // The end time is searched from the back, so it is the last arrival in stop order
                // even when the final stop has no time.
                for (auto it = stops.rbegin(); it != stops.rend(); ++it) {
                    const QString arr = text(it->as_object(), keys::arrival_time);
                    if (!arr.isEmpty()) {
                        info.last_arr_str = arr;
                        break;
                    }
                }
                // The mirror of the start: with no arrival anywhere, the last departure is used.
                if (info.last_arr_str.isEmpty()) {
                    for (auto it = stops.rbegin(); it != stops.rend(); ++it) {
                        const QString dep = text(it->as_object(), keys::departure_time);
                        if (!dep.isEmpty()) {
                            info.last_arr_str = dep;
                            break;
                        }
                    }
                }
                // Either search falls back on the other kind of time, so both strings are empty
                // only when the train has no times at all.
                if (info.first_dep_str.isEmpty() && info.last_arr_str.isEmpty())
                    continue;
                // The seconds can be empty although the string is not, namely when its text cannot
                // be read. _fill_from_train relies on this to leave such trains out.
                info.first_dep_sec = operation_time_to_seconds(info.first_dep_str);
                info.last_arr_sec = operation_time_to_seconds(info.last_arr_str);
                // The stations are those of the outermost stops, whichever stops supplied the
                // times.
                info.first_station_id = stop_station_id(project, stops.front().as_object());
                info.last_station_id = stop_station_id(project, stops.back().as_object());
                result.append(info);
            }
        }
    }
    return result;
}

// ---- spin boxes -----------------------------------------------------------------

OperationHourSpinBox::OperationHourSpinBox(QWidget* parent) : QSpinBox(parent) {
    // -1 is the unset state and has to be the minimum, so that one step down from 0 reaches it.
    // Hours above 23 are allowed.
    setRange(-1, 99);
    setSuffix(QStringLiteral("時"));
}

// Returns the bare value; the spin box appends the suffix itself.
QString OperationHourSpinBox::textFromValue(int value) const {
    return value == -1 ? kUnsetText : QString::number(value);
}

int OperationHourSpinBox::valueFromText(const QString& text) const {
    return spin_value_from_text(text, QStringLiteral("時"));
}

QValidator::State OperationHourSpinBox::validate(QString& input, int& pos) const {
    // Works on a copy because remove() edits in place and input is the live text of the editor.
    QString t = input;
    // The base class expects a number and would not take "--", so the unset text is let through
    // first, with or without its suffix.
    if (t.remove(suffix()).trimmed() == kUnsetText)
        return QValidator::Acceptable;
    return QSpinBox::validate(input, pos);
}

OperationMinuteSpinBox::OperationMinuteSpinBox(QWidget* parent) : QSpinBox(parent) {
    // Both ends lie one step outside the real minutes. Stepping up from 59 gives 60 and stepping
    // down from 0 gives -1, and _minute_changed turns these into a carry or a borrow on the hour.
    // A range of 0 to 59 would stop the arrows at the hour.
    setRange(-1, 60);
    setSuffix(QStringLiteral("分"));
}

QString OperationMinuteSpinBox::textFromValue(int value) const {
    if (value == -1)
        return kUnsetText;
    // 60 lasts only until _minute_changed replaces it, and is drawn as the "00" it will become.
    if (value == 60)
        return QStringLiteral("00");
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

int OperationMinuteSpinBox::valueFromText(const QString& text) const {
    return spin_value_from_text(text, QStringLiteral("分"));
}

QValidator::State OperationMinuteSpinBox::validate(QString& input, int& pos) const {
    QString t = input;
    if (t.remove(suffix()).trimmed() == kUnsetText)
        return QValidator::Acceptable;
    return QSpinBox::validate(input, pos);
}

// ---- layout ---------------------------------------------------------------------

void VehicleOperationEditorDialog::_build_form(QWidget* container) {
    // The cast is unchecked, so the caller must have given the container a QVBoxLayout before this
    // runs.
    auto* box = static_cast<QVBoxLayout*>(container->layout());

    auto* number_row = new QHBoxLayout();
    number_row->addWidget(form_label(QStringLiteral("運用番号:"), container));
    op_number_edit = new QLineEdit(container);
    number_row->addWidget(op_number_edit, 1);
    box->addLayout(number_row);

    auto* count_row = new QHBoxLayout();
    count_row->addWidget(form_label(QStringLiteral("所定の編成両数:"), container));
    op_car_count_spin = count_spin(container);
    count_row->addWidget(op_car_count_spin);
    count_row->addStretch(1);
    box->addLayout(count_row);

    auto* allowed_row = new QHBoxLayout();
    allowed_row->addWidget(form_label(QStringLiteral("充当可能な編成両数:"), container));
    allowed_row->addWidget(form_label(QStringLiteral("最小:"), container));
    op_min_car_count_spin = count_spin(container);
    allowed_row->addWidget(op_min_car_count_spin);
    allowed_row->addWidget(form_label(QStringLiteral(" 最大:"), container));
    op_max_car_count_spin = count_spin(container);
    allowed_row->addWidget(op_max_car_count_spin);
    allowed_row->addStretch(1);
    box->addLayout(allowed_row);

    auto* color_row = new QHBoxLayout();
    color_row->addWidget(form_label(QStringLiteral("表示色:"), container));
    op_color_picker = new ColorPickerWidget(kWhite, container);
    color_row->addWidget(op_color_picker);
    color_row->addStretch(1);
    box->addLayout(color_row);

    // The exit and the entry share one layout.
    auto place_box = [&](const QString& title, const QString& place, const QString& track, const QString& time,
                         QLineEdit*& place_edit, QLineEdit*& track_edit, OperationHourSpinBox*& hour,
                         OperationMinuteSpinBox*& minute, QPushButton*& fill, const QString& fill_text) {
        // The edits, boxes and button are parameters passed as references to pointers, so each
        // assignment below fills in the dialog member named in the call.
        auto* group = new QGroupBox(title, container);
        auto* form = new QFormLayout(group);
        form->setContentsMargins(10, 10, 10, 10);
        form->setSpacing(8);
        place_edit = new QLineEdit(group);
        form->addRow(form_label(place, group), place_edit);
        track_edit = new QLineEdit(group);
        form->addRow(form_label(track, group), track_edit);
        auto* time_row = new QHBoxLayout();
        hour = new OperationHourSpinBox(group);
        minute = new OperationMinuteSpinBox(group);
        time_row->addWidget(hour);
        time_row->addWidget(minute);
        time_row->addStretch(1);
        fill = new QPushButton(fill_text, group);
        fill->setCursor(Qt::PointingHandCursor);
        fill->setProperty("class", "borderless_button");
        fill->setStyleSheet(QStringLiteral("font-size: 12px;"));
        time_row->addWidget(fill);
        form->addRow(form_label(time, group), time_row);
        box->addWidget(group);
    };
    place_box(QStringLiteral("出庫"), QStringLiteral("出庫場所:"), QStringLiteral("出庫番線等:"),
              QStringLiteral("出庫時間:"), start_location_edit, start_track_edit, start_hour_spin, start_min_spin,
              btn_use_first_train, QStringLiteral("初列車の情報を使用"));
    place_box(QStringLiteral("入庫"), QStringLiteral("入庫場所:"), QStringLiteral("入庫番線等:"),
              QStringLiteral("入庫時間:"), end_location_edit, end_track_edit, end_hour_spin, end_min_spin,
              btn_use_last_train, QStringLiteral("終列車の情報を使用"));

    box->addWidget(form_label(QStringLiteral("備考:"), container));
    op_note_edit = new QPlainTextEdit(container);
    op_note_edit->setMaximumHeight(80);
    box->addWidget(op_note_edit);
}

// Needs the widgets from _build_form, so it must run after it. Apart from the two buttons, each
// widget connected here is also listed in _block_op_signals; a new field has to be added in both
// places, or loading an operation would run its handler.
void VehicleOperationEditorDialog::_connect_form() {
    using D = VehicleOperationEditorDialog;
    connect(op_number_edit, &QLineEdit::textChanged, this, &D::_on_op_number_changed);
    connect(op_car_count_spin, &QSpinBox::valueChanged, this, &D::_on_op_car_count_changed);
    connect(op_min_car_count_spin, &QSpinBox::valueChanged, this, &D::_on_op_min_car_count_changed);
    connect(op_max_car_count_spin, &QSpinBox::valueChanged, this, &D::_on_op_max_car_count_changed);
    connect(op_color_picker, &ColorPickerWidget::colorChanged, this, &D::_on_op_color_changed);
    connect(start_location_edit, &QLineEdit::textChanged, this, &D::_on_start_location_changed);
    connect(start_track_edit, &QLineEdit::textChanged, this, &D::_on_start_track_changed);
    connect(start_hour_spin, &QSpinBox::valueChanged, this, &D::_on_start_hour_changed);
    connect(start_min_spin, &QSpinBox::valueChanged, this, &D::_on_start_min_changed);
    connect(end_location_edit, &QLineEdit::textChanged, this, &D::_on_end_location_changed);
    connect(end_track_edit, &QLineEdit::textChanged, this, &D::_on_end_track_changed);
    connect(end_hour_spin, &QSpinBox::valueChanged, this, &D::_on_end_hour_changed);
    connect(end_min_spin, &QSpinBox::valueChanged, this, &D::_on_end_min_changed);
    connect(op_note_edit, &QPlainTextEdit::textChanged, this, &D::_on_op_note_changed);
    connect(btn_use_first_train, &QPushButton::clicked, this, &D::_on_use_first_train_info);
    connect(btn_use_last_train, &QPushButton::clicked, this, &D::_on_use_last_train_info);
}

// ---- loading --------------------------------------------------------------------

void VehicleOperationEditorDialog::_block_op_signals(bool block) {
    // blockSignals sets a plain flag and does not count calls. A blocked stretch therefore must
    // not contain another one, since the inner release would switch the signals back on for the
    // rest.
    const QList<QObject*> widgets = {op_number_edit,      op_car_count_spin, op_min_car_count_spin,
                                     op_max_car_count_spin, op_color_picker, start_location_edit,
                                     start_track_edit,    start_hour_spin,   start_min_spin,
                                     end_location_edit,   end_track_edit,    end_hour_spin,
                                     end_min_spin,        op_note_edit};
    for (QObject* w : widgets)
        w->blockSignals(block);
}

// Empties the form without touching an operation: with the signals blocked no handler runs, so
// nothing is written and nothing is marked as modified.
void VehicleOperationEditorDialog::_clear_op_details() {
    _min_car_count_auto = false;
    _max_car_count_auto = false;
    _block_op_signals(true);
    op_number_edit->clear();
    op_car_count_spin->setValue(0);
    op_min_car_count_spin->setValue(0);
    op_max_car_count_spin->setValue(0);
    op_color_picker->set_color(kWhite);
    start_location_edit->clear();
    start_track_edit->clear();
    start_hour_spin->setValue(-1);
    start_min_spin->setValue(-1);
    end_location_edit->clear();
    end_track_edit->clear();
    end_hour_spin->setValue(-1);
    end_min_spin->setValue(-1);
    op_note_edit->clear();
    _block_op_signals(false);
}

void VehicleOperationEditorDialog::_on_operation_selected() {
    // Following is not remembered between selections. After loading, a limit follows the regular
    // count only if it is 0: with a count of 8, a minimum of 8 stays when the count becomes 10,
    // but a minimum of 0 becomes 10.
    _min_car_count_auto = false;
    _max_car_count_auto = false;
    if (op_list->selectedItems().isEmpty()) {
        op_detail_container->setEnabled(false);
        _clear_op_details();
        return;
    }
    op_detail_container->setEnabled(true);
    auto [id, op] = _get_current_op();
    if (!op)
        return;
    // Unblocked, each setter would run its handler and write the displayed value back, so merely
    // selecting an operation would modify it, for example by replacing a null text with an empty
    // one.
    _block_op_signals(true);
    op_number_edit->setText(text_or_empty(op, keys::operation_number));
    op_car_count_spin->setValue(count_of(op, keys::car_count));
    op_min_car_count_spin->setValue(count_of(op, keys::min_car_count));
    op_max_car_count_spin->setValue(count_of(op, keys::max_car_count));
    op_color_picker->set_color(opt_text(op, keys::main_color).value_or(kWhite));
    start_location_edit->setText(text_or_empty(op, keys::start_location));
    start_track_edit->setText(text_or_empty(op, keys::start_track));
    // An unset time shows "--" in both boxes, and an hours-only "8" shows 8 with "--". The latter
    // stays visible because _hour_changed, which would fill in a 0 minute, does not run while
    // signals are blocked.
    const auto [start_h, start_m] = parse_operation_time(op->get(keys::start_time));
    start_hour_spin->setValue(start_h);
    start_min_spin->setValue(start_m);
    end_location_edit->setText(text_or_empty(op, keys::end_location));
    end_track_edit->setText(text_or_empty(op, keys::end_track));
    const auto [end_h, end_m] = parse_operation_time(op->get(keys::end_time));
    end_hour_spin->setValue(end_h);
    end_min_spin->setValue(end_m);
    op_note_edit->setPlainText(text_or_empty(op, keys::note));
    _block_op_signals(false);
}

// ---- fields ---------------------------------------------------------------------

void VehicleOperationEditorDialog::_on_op_number_changed(const QString& value) {
    auto [id, op] = _get_current_op();
    if (!op)
        return;
    op->set(keys::operation_number, value);
    // The list row shows the number too, so it is updated along with the operation as the user
    // types.
    const QList<QListWidgetItem*> selected = op_list->selectedItems();
    if (!selected.isEmpty())
        selected.first()->setText(value);
    _set_modified();
}

// Stores the regular count and carries it into the minimum and maximum, each judged separately: a
// limit that is 0 or already following takes the new value, and one with a count of its own keeps
// it.
void VehicleOperationEditorDialog::_on_op_car_count_changed(int value) {
    auto [id, op] = _get_current_op();
    if (!op)
        return;
    op->set(keys::car_count, value);
    {
        // While this is set, the handlers of the two limits leave their follow flags alone, so a
        // change made here does not count as the user's own.
        const FlagGuard syncing(_is_syncing_car_counts);
        // The boxes are set silently: an unchanged value would emit nothing anyway, so the
        // counts are written here rather than by their own handlers.
        auto follow = [&](QSpinBox* spin, bool& is_auto, const QString& key) {
            if (spin->value() != 0 && !is_auto)
                return;
            // The flag is needed because typing 12 reports 1 first and then 12. At 1 the limit is
            // still 0 and starts to follow; at 12 it is no longer 0, and without the flag it would
            // stay at 1.
            is_auto = true;
            {
                const QSignalBlocker blocker(spin);
                spin->setValue(value);
            }
            op->set(key, value);
        };
        follow(op_min_car_count_spin, _min_car_count_auto, keys::min_car_count);
        follow(op_max_car_count_spin, _max_car_count_auto, keys::max_car_count);
    }
    _set_modified();
}

void VehicleOperationEditorDialog::_on_op_min_car_count_changed(int value) {
    auto [id, op] = _get_current_op();
    if (!op)
        return;
    // An edit by the user ends the following, so later changes of the regular count keep this
    // value. Setting the box back to 0 makes it follow again at the next change.
    if (!_is_syncing_car_counts)
        _min_car_count_auto = false;
    op->set(keys::min_car_count, value);
    _set_modified();
}

void VehicleOperationEditorDialog::_on_op_max_car_count_changed(int value) {
    auto [id, op] = _get_current_op();
    if (!op)
        return;
    // The maximum has its own flag, so it can go on following after the minimum was set by hand,
    // and the reverse.
    if (!_is_syncing_car_counts)
        _max_car_count_auto = false;
    op->set(keys::max_car_count, value);
    _set_modified();
}

void VehicleOperationEditorDialog::_on_op_color_changed(const QString& color) {
    auto [id, op] = _get_current_op();
    if (!op)
        return;
    op->set(keys::main_color, color);
    _set_modified();
}

void VehicleOperationEditorDialog::_on_start_location_changed(const QString& value) {
    auto [id, op] = _get_current_op();
    if (!op)
        return;
    // An emptied place is stored as an empty string, unlike an emptied track, which becomes null.
    op->set(keys::start_location, value);
    _set_modified();
}

void VehicleOperationEditorDialog::_on_end_location_changed(const QString& value) {
    auto [id, op] = _get_current_op();
    if (!op)
        return;
    op->set(keys::end_location, value);
    _set_modified();
}

void VehicleOperationEditorDialog::_on_start_track_changed(const QString& value) {
    auto [id, op] = _get_current_op();
    if (!op)
        return;
    // An emptied track is stored as null, so the operation then has no track rather than a blank
    // one.
    op->set(keys::start_track, value.isEmpty() ? Value() : Value(value));
    _set_modified();
}

void VehicleOperationEditorDialog::_on_end_track_changed(const QString& value) {
    auto [id, op] = _get_current_op();
    if (!op)
        return;
    op->set(keys::end_track, value.isEmpty() ? Value() : Value(value));
    _set_modified();
}

void VehicleOperationEditorDialog::_on_op_note_changed() {
    auto [id, op] = _get_current_op();
    if (!op)
        return;
    // The editor's textChanged signal carries no text, so it is read from the widget.
    op->set(keys::note, op_note_edit->toPlainText());
    _set_modified();
}

// ---- times ----------------------------------------------------------------------

void VehicleOperationEditorDialog::_hour_changed(QSpinBox* hour, QSpinBox* minute, int value) {
    Q_UNUSED(hour);
    const FlagGuard updating(_is_updating_time);
    const QSignalBlocker blocker(minute);
    if (value == -1)
        minute->setValue(-1);
    else if (value >= 0 && minute->value() == -1)
        minute->setValue(0);
}

// Carries between the boxes after a minute step: 8:59 up gives 9:00, 8:00 down gives 7:59, and
// 0:00 down unsets both. With the hour unset, a minute of 0 to 59 starts at hour 0, and 60 gives
// 1:00.
void VehicleOperationEditorDialog::_minute_changed(QSpinBox* hour, QSpinBox* minute, int value) {
    const FlagGuard updating(_is_updating_time);
    // Both boxes are silenced because the minute is changed from within its own signal. Otherwise
    // a carry would start the handlers again halfway, with only one of the boxes corrected.
    const QSignalBlocker hour_blocker(hour);
    const QSignalBlocker minute_blocker(minute);
    const int h = hour->value();
    if (h == -1 && value >= 0) {
        hour->setValue(0);
        if (value >= 60) {
            minute->setValue(0);
            hour->setValue(1);
        }
    } else if (h >= 0 && value >= 60) {
        minute->setValue(0);
        // The hour stops at the top of its box, so a step up from 99:59 gives 99:00.
        hour->setValue(qMin(99, h + 1));
    } else if (h >= 0 && value <= -1) {
        // Hour 0 has nothing to borrow from, so going below 0:00 leads to the unset state instead
        // of a negative time.
        if (h > 0) {
            minute->setValue(59);
            hour->setValue(h - 1);
        } else {
            minute->setValue(-1);
            hour->setValue(-1);
        }
    }
}

// Takes the time from the boxes and not from the signal's argument, since the rules may have
// changed either box in the meantime. If one of them is still unset, null is stored.
void VehicleOperationEditorDialog::_write_time(const QString& key, const QSpinBox* hour, const QSpinBox* minute) {
    auto [id, op] = _get_current_op();
    if (!op)
        return;
    op->set(key, operation_time_value(hour->value(), minute->value()));
    _set_modified();
}

void VehicleOperationEditorDialog::_on_start_hour_changed(int value) {
    // Changes made by the time rules themselves are ignored, as are changes while no operation is
    // current.
    if (_is_updating_time || !_get_current_op().second)
        return;
    // The rule has to run before the write, so that the settled pair is stored and not, say, a
    // minute of 60.
    _hour_changed(start_hour_spin, start_min_spin, value);
    _on_start_time_changed();
}

void VehicleOperationEditorDialog::_on_start_min_changed(int value) {
    if (_is_updating_time || !_get_current_op().second)
        return;
    _minute_changed(start_hour_spin, start_min_spin, value);
    _on_start_time_changed();
}

void VehicleOperationEditorDialog::_on_end_hour_changed(int value) {
    if (_is_updating_time || !_get_current_op().second)
        return;
    _hour_changed(end_hour_spin, end_min_spin, value);
    _on_end_time_changed();
}

void VehicleOperationEditorDialog::_on_end_min_changed(int value) {
    // The start and end pairs share one flag. That is enough because a rule changes only the two
    // boxes it was given.
    if (_is_updating_time || !_get_current_op().second)
        return;
    _minute_changed(end_hour_spin, end_min_spin, value);
    _on_end_time_changed();
}

void VehicleOperationEditorDialog::_on_start_time_changed() {
    _write_time(keys::start_time, start_hour_spin, start_min_spin);
}

void VehicleOperationEditorDialog::_on_end_time_changed() { _write_time(keys::end_time, end_hour_spin, end_min_spin); }

// ---- fill buttons ---------------------------------------------------------------

void VehicleOperationEditorDialog::_on_use_first_train_info() { _fill_from_train(true); }

void VehicleOperationEditorDialog::_on_use_last_train_info() { _fill_from_train(false); }

// Picks the linked train with the earliest start or the latest end, then puts its time and station
// name into the exit or entry fields. The track is left as it is. If no train has a readable time,
// nothing changes.
void VehicleOperationEditorDialog::_fill_from_train(bool first) {
    auto [id, op] = _get_current_op();
    if (!op)
        return;
    const QList<OperationTrainInfo> trains = operation_trains_info(project, diagram_id, id);
    // Trains whose time cannot be read take no part in the choice.
    const OperationTrainInfo* chosen = nullptr;
    std::optional<int> best;
    for (const OperationTrainInfo& info : trains) {
        const std::optional<int> key = first ? info.first_dep_sec
                                             : (info.last_arr_sec ? info.last_arr_sec : info.first_dep_sec);
        if (!key)
            continue;
        // Compares seconds, not text: for the entry, "24:15" (87300) wins over "22:40" (81600).
        // The comparison is strict, so of several trains with the same time the first one in the
        // list is kept.
        if (!best || (first ? *key < *best : *key > *best)) {
            best = key;
            chosen = &info;
        }
    }
    if (!chosen)
        return;
    const QString time = first ? chosen->first_dep_str
                               : (chosen->last_arr_str.isEmpty() ? chosen->first_dep_str : chosen->last_arr_str);
    auto [h, m] = parse_operation_time(time);
    // A time of hours only counts as the full hour, as its seconds do.
    if (h >= 0 && m < 0)
        m = 0;
    // From here on the exit and the entry differ only in the boxes and the field they write to.
    OperationHourSpinBox* hour = first ? start_hour_spin : end_hour_spin;
    OperationMinuteSpinBox* minute = first ? start_min_spin : end_min_spin;
    // Each setting runs the time rules as the user's would; an unchanged box emits
    // nothing, so the time is written once more afterwards.
    hour->setValue(h);
    // The minute comes second and settles the pair. Going from 7:30 to 9:05, the hour first gives
    // 9:30, which is stored briefly, and this step then gives 9:05.
    minute->setValue(m);
    if (first)
        _on_start_time_changed();
    else
        _on_end_time_changed();

    const QString station_id = first ? chosen->first_station_id : chosen->last_station_id;
    const QString name = text(project.station(station_id), keys::station_name);
    // A station without a name leaves the typed place alone. Signals are not blocked here, so a
    // changed text reaches the operation through the location handler.
    if (!name.isEmpty())
        (first ? start_location_edit : end_location_edit)->setText(name);
}

}  // namespace tovrax
