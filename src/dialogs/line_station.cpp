/*
 * Modal editor for a project's lines and their stations, with no separate save step: a change in a
 * field goes straight into the project's records and marks the window as modified. Data runs from
 * the selected line to its station entries, from the selected entry to the station record it
 * names, and from there to the form and the track list. The current line, the place kept on the
 * station rows and the id shown in the station form are the shared state by which handlers find
 * what to write. Forms are filled with field signals blocked, because the handlers cannot tell a
 * filled value from a typed one. Deletions and the running time calculation are left to
 * line_station functions, and the collected report is merged into the caller's once the dialog
 * closes.
 */
#include "dialogs/line_station.h"

#include "common/gui_utils.h"
#include "common/widgets.h"
#include "common/window_access.h"
#include "core/keys.h"
#include "dialogs/line_station_forms.h"
#include "dialogs/line_station_logic.h"

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <limits>
#include <optional>

namespace tovrax {

namespace {

// A station row's place in the line's station_list, beside its entry id under the user role.
constexpr int kEntryPlaceRole = Qt::UserRole + 1;

// A group box reads "&" as a mnemonic marker: doubled, the name shows as typed and makes
// no shortcut.
QString line_group_title(const QString& line_name) {
    // A line named "A&B" becomes "A&&B" here, which the group box draws as "A&B".
    QString escaped = line_name;
    escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return escaped + QStringLiteral("に関連する駅情報");
}

// Upper end of both the spin box range and the clamping in running_time_for_spin. The two must
// agree, or the spin box would clamp a second time by itself.
constexpr int kRunningTimeMax = 86400;

// QLabel guesses the format of its text by default. With plain text fixed, a text that happens to
// contain tags shows them as typed.
QLabel* plain_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The text is read as markup, so a caller that puts a name into it has to escape the name first.
QLabel* rich_label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::RichText);
    return label;
}

// The look comes from the style sheet, which picks the label by its "class" property. Word wrap
// lets a long hint fit the narrow side panels.
QLabel* info_label(const QString& text, QWidget* parent) {
    auto* label = plain_label(text, parent);
    label->setWordWrap(true);
    label->setProperty("class", "informational_text");
    return label;
}

// The id stands in when the line is null or has no name key. A name that is present but empty is
// returned as it is, not replaced by the id.
QString line_name_or_id(const ObjectRef& line, const QString& line_id) {
    return line && line->contains(keys::line_name) ? text(line, keys::line_name) : line_id;
}

// The spin box's value for a stored running time: -1 ("未設定") for none or below -1,
// 86400 for anything above.
int running_time_for_spin(const Value& v) {
    // A UInt value goes to the maximum whatever its size, and is tested first so that the signed
    // number is not relied on for it. For the others, 90000 gives 86400, -5 gives -1 and 0 stays
    // 0, which is a real time and not "未設定".
    if (v.is_int()) {
        const std::int64_t t = v.as_int();
        if (v.type() == Value::Type::UInt || t > kRunningTimeMax)
            return kRunningTimeMax;
        return t < -1 ? -1 : static_cast<int>(t);
    }
    // NaN compares false with everything, so it needs its own test or it would fall through to the
    // rounding. Infinity is caught by the upper limit. In between, halves round away from zero:
    // 12.5 gives 13, and -0.5 gives -1, which shows as unset.
    if (v.is_double()) {
        const double d = v.as_double();
        if (std::isnan(d) || d < -1)
            return -1;
        return d > kRunningTimeMax ? kRunningTimeMax : static_cast<int>(std::lround(d));
    }
    // Null, text and other types count as no running time.
    return -1;
}

}  // namespace

// The left panel, both tabs and the placeholder must exist before _populate_line_list runs, since
// emptying the forms touches widgets in all of them. The project is held by reference and has to
// outlive the dialog.
LineStationEditorDialog::LineStationEditorDialog(QWidget* parent, TovraxProject& project_)
    : QDialog(parent), project(project_) {
    setWindowTitle(QStringLiteral("路線・駅情報"));
    setFixedSize(960, 640);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(_build_left_panel());

    right_stack = new QStackedWidget(this);
    // Page shown while the project has no line to list; _populate_line_list switches between it
    // and the tabs.
    placeholder_widget = new QWidget(right_stack);
    auto* placeholder_layout = new QVBoxLayout(placeholder_widget);
    auto* placeholder = plain_label(QStringLiteral("まずは路線を追加してください"), placeholder_widget);
    placeholder->setAlignment(Qt::AlignCenter);
    placeholder->setProperty("class", "placeholder_label");
    placeholder_layout->addWidget(placeholder);
    right_stack->addWidget(placeholder_widget);

    right_panel_tabs = new QTabWidget(right_stack);
    right_panel_tabs->addTab(_build_station_tab(), QStringLiteral("駅情報"));
    right_panel_tabs->addTab(_build_line_tab(), QStringLiteral("路線情報"));
    right_panel_tabs->setCurrentIndex(0);
    right_stack->addWidget(right_panel_tabs);
    layout->addWidget(right_stack, 1);

    // The shortcut belongs to the whole dialog window, so it also works from the line tab. Without
    // a current line _on_add_station returns at once.
    shortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+I")), this);
    connect(shortcut, &QShortcut::activated, this, &LineStationEditorDialog::_on_add_station);

    _populate_line_list();
    _set_line_editing_enabled(false);
    _set_station_editing_enabled(false);
    // Selecting the first row runs _on_line_selected, which fills and enables the right side. With
    // an empty list the forms stay blank and disabled.
    if (line_list_widget->count() > 0)
        line_list_widget->setCurrentRow(0);
}

// ---- layout ----------------------------------------------------------------------------

QWidget* LineStationEditorDialog::_build_left_panel() {
    auto* panel = new QWidget(this);
    panel->setFixedWidth(200);
    panel->setProperty("class", "dialog_sidebar");
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(5);
    layout->addWidget(rich_label(QStringLiteral("<b>路線の一覧</b>"), panel));

    line_list_widget = new QListWidget(panel);
    line_list_widget->setStyleSheet(QStringLiteral("font-size: 14px;"));
    // The row texts come from line_item_html as markup, which the standard item delegate would
    // draw literally, tags included.
    html_delegate = new HtmlDelegate(this);
    line_list_widget->setItemDelegate(html_delegate);
    // A row can be dragged within the list but not out of it. The move is reported by the list's
    // model rather than by the widget, hence the connection to model() below.
    line_list_widget->setDragDropMode(QAbstractItemView::InternalMove);
    connect(line_list_widget, &QListWidget::itemSelectionChanged, this, &LineStationEditorDialog::_on_line_selected);
    connect(line_list_widget->model(), &QAbstractItemModel::rowsMoved, this,
            &LineStationEditorDialog::_on_lines_reordered);
    layout->addWidget(line_list_widget);

    add_line_button = new QPushButton(QStringLiteral("路線の追加"), panel);
    // Push buttons in a QDialog are auto-default at first, so Enter in a text field could press
    // one. The same call is made on the other buttons of this dialog for that reason.
    add_line_button->setAutoDefault(false);
    connect(add_line_button, &QPushButton::clicked, this, &LineStationEditorDialog::_on_add_line);
    layout->addWidget(add_line_button);
    layout->addSpacing(10);
    layout->addWidget(info_label(QStringLiteral("路線や駅はドラッグ操作で並び替え可能です"), panel));
    return panel;
}

QWidget* LineStationEditorDialog::_build_station_tab() {
    // The tab holds the station list at the left and a stack at the right. The stack shows either
    // the form or a hint, and _populate_station_list picks the page by whether the line has rows.
    station_info_tab = new QWidget(this);
    auto* layout = new QHBoxLayout(station_info_tab);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* left = new QWidget(station_info_tab);
    left->setObjectName(QStringLiteral("station_left_panel"));
    left->setFixedWidth(180);
    left->setProperty("class", "dialog_sidebar");
    auto* left_layout = new QVBoxLayout(left);
    left_layout->setContentsMargins(10, 10, 10, 10);
    left_layout->setSpacing(5);
    station_list_label = rich_label(QStringLiteral("<b>駅</b>"), left);
    left_layout->addWidget(station_list_label);
    station_list_widget = new QListWidget(left);
    station_list_widget->setDragDropMode(QAbstractItemView::InternalMove);
    connect(station_list_widget, &QListWidget::itemSelectionChanged, this,
            &LineStationEditorDialog::_on_station_selected);
    connect(station_list_widget->model(), &QAbstractItemModel::rowsMoved, this,
            &LineStationEditorDialog::_on_stations_reordered);
    left_layout->addWidget(station_list_widget);
    add_station_button = new QPushButton(QStringLiteral("駅の追加 (Ctrl+I)"), left);
    add_station_button->setAutoDefault(false);
    connect(add_station_button, &QPushButton::clicked, this, &LineStationEditorDialog::_on_add_station);
    left_layout->addWidget(add_station_button);
    layout->addWidget(left);

    station_right_stack = new QStackedWidget(station_info_tab);
    // The form is created with the dialog as its parent; adding it to the stack moves it, and its
    // ownership, to the stack.
    station_right_stack->addWidget(_build_station_form());

    station_empty_placeholder = new QWidget(station_right_stack);
    auto* empty_layout = new QVBoxLayout(station_empty_placeholder);
    empty_layout->setAlignment(Qt::AlignCenter);
    empty_layout->addStretch();
    auto* empty_label = plain_label(QStringLiteral("駅を追加してください"), station_empty_placeholder);
    empty_label->setProperty("class", "placeholder_label");
    empty_label->setAlignment(Qt::AlignCenter);
    empty_layout->addWidget(empty_label);
    auto* hint = plain_label(QStringLiteral("路線情報は路線情報タブで編集できます"), station_empty_placeholder);
    hint->setStyleSheet(QStringLiteral("font-size: 14px; color: #aaaaaa;"));
    hint->setAlignment(Qt::AlignCenter);
    empty_layout->addWidget(hint);
    empty_layout->addStretch();
    station_right_stack->addWidget(station_empty_placeholder);
    layout->addWidget(station_right_stack, 1);
    return station_info_tab;
}

QWidget* LineStationEditorDialog::_build_station_form() {
    // The form edits two different records. The upper group writes to the station in
    // project.stations, which entries of several lines may share; the lower group writes to the
    // current line's entry for that station. Keep a new field in the group, and the handler, that
    // match its record.
    station_editor_form_widget = new QWidget(this);
    auto* layout = new QVBoxLayout(station_editor_form_widget);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(15);

    base_info_group = new QGroupBox(QStringLiteral("駅基本情報"), station_editor_form_widget);
    auto* base_form = new QFormLayout(base_info_group);
    // More than a display: _shown_station reads this text to find the record that the upper group
    // and the track buttons write to. It must hold the id of the station whose values are in the
    // form, or be empty.
    station_id_edit = new QLineEdit(base_info_group);
    station_id_edit->setReadOnly(true);
    base_form->addRow(QStringLiteral("駅ID(変更不可):"), station_id_edit);
    station_name_edit = new QLineEdit(base_info_group);
    base_form->addRow(QStringLiteral("駅名:"), station_name_edit);
    station_kana_edit = new QLineEdit(base_info_group);
    base_form->addRow(QStringLiteral("駅名(ひらがな):"), station_kana_edit);

    auto* columns = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    auto* initial_row = new QHBoxLayout;
    initial_row->addWidget(plain_label(QStringLiteral("駅の1文字表記:"), base_info_group));
    station_initial_edit = new QLineEdit(base_info_group);
    station_initial_edit->setFixedWidth(80);
    initial_row->addWidget(station_initial_edit);
    initial_row->addStretch();
    left->addLayout(initial_row);
    left->addWidget(info_label(
        QStringLiteral("1文字表記はその駅を始発・終着とする列車が設定されている駅と路線の分岐駅で必須です"),
        base_info_group));
    left->addSpacing(20);
    is_major_station_checkbox = new QCheckBox(QStringLiteral("主要駅"), base_info_group);
    is_signal_station_checkbox = new QCheckBox(QStringLiteral("信号場"), base_info_group);
    show_arrival_time_checkbox = new QCheckBox(QStringLiteral("着時刻を表示"), base_info_group);
    show_track_name_checkbox = new QCheckBox(QStringLiteral("発着番線を表示"), base_info_group);
    for (QCheckBox* box : {is_major_station_checkbox, is_signal_station_checkbox, show_arrival_time_checkbox,
                           show_track_name_checkbox})
        left->addWidget(box);
    left->addStretch();
    columns->addLayout(left, 1);

    auto* right = new QVBoxLayout;
    right->addWidget(plain_label(QStringLiteral("発着番線:"), base_info_group));
    track_list_widget = new QListWidget(base_info_group);
    track_list_widget->setDragDropMode(QAbstractItemView::InternalMove);
    right->addWidget(track_list_widget);
    auto* track_buttons = new QHBoxLayout;
    edit_track_button = new QPushButton(QStringLiteral("編集"), base_info_group);
    add_track_button = new QPushButton(QStringLiteral("追加"), base_info_group);
    delete_track_button = new QPushButton(QStringLiteral("削除"), base_info_group);
    for (QPushButton* b : {edit_track_button, add_track_button, delete_track_button}) {
        b->setAutoDefault(false);
        track_buttons->addWidget(b);
    }
    right->addLayout(track_buttons);
    columns->addLayout(right, 1);
    base_form->addRow(columns);
    layout->addWidget(base_info_group);

    line_station_group = new QGroupBox(QStringLiteral("路線に関連する駅情報"), station_editor_form_widget);
    auto* entry_layout = new QVBoxLayout(line_station_group);
    auto* entry_row = new QHBoxLayout;
    auto* entry_left = new QFormLayout;
    station_number_edit = new QLineEdit(line_station_group);
    station_number_edit->setFixedWidth(80);
    entry_left->addRow(QStringLiteral("駅番号:"), station_number_edit);
    running_time_spin = new QSpinBox(line_station_group);
    // The minimum, -1, is the value that setSpecialValueText replaces with "未設定". A new spin box
    // stands at 0, which lies inside the range, so it has to be set to -1 explicitly to start as
    // unset.
    running_time_spin->setRange(-1, kRunningTimeMax);
    running_time_spin->setSpecialValueText(QStringLiteral("未設定"));
    running_time_spin->setSuffix(QStringLiteral(" 秒"));
    running_time_spin->setValue(-1);
    entry_left->addRow(QStringLiteral("起点駅からの基準運転時分:"), running_time_spin);
    entry_row->addLayout(entry_left);
    auto* entry_right = new QFormLayout;
    inbound_track_combo = new QComboBox(line_station_group);
    outbound_track_combo = new QComboBox(line_station_group);
    entry_right->addRow(QStringLiteral("上り本線:"), inbound_track_combo);
    entry_right->addRow(QStringLiteral("下り本線:"), outbound_track_combo);
    entry_row->addLayout(entry_right);
    entry_layout->addLayout(entry_row);
    entry_layout->addWidget(info_label(QStringLiteral("基準運転時分は入力済みの時刻表から自動算出することもできます"),
                                       line_station_group));
    layout->addWidget(line_station_group);
    layout->addStretch();

    delete_station_button = new QPushButton(QStringLiteral("この駅を削除"), station_editor_form_widget);
    delete_station_button->setFixedSize(120, 30);
    delete_station_button->setProperty("class", "delete_button");
    delete_station_button->setAutoDefault(false);
    layout->addWidget(delete_station_button, 0, Qt::AlignRight);

    // Connected after the widgets have their first values, so building the form writes nothing.
    // textChanged, stateChanged and the index and value signals also fire on changes made by code,
    // so whoever fills these fields later has to block them.
    for (QLineEdit* edit : {station_name_edit, station_kana_edit, station_initial_edit})
        connect(edit, &QLineEdit::textChanged, this, &LineStationEditorDialog::_on_station_base_info_changed);
    for (QCheckBox* box : {is_major_station_checkbox, is_signal_station_checkbox, show_arrival_time_checkbox,
                           show_track_name_checkbox})
        connect(box, &QCheckBox::stateChanged, this, &LineStationEditorDialog::_on_station_base_info_changed);
    connect(station_initial_edit, &QLineEdit::editingFinished, this,
            &LineStationEditorDialog::_on_station_initial_editing_finished);
    connect(station_number_edit, &QLineEdit::textChanged, this, &LineStationEditorDialog::_on_line_station_info_changed);
    // The flag has to be set before the handler runs, as the handler reads it to decide whether
    // the stored time may be replaced. The other fields of the group call the same handler without
    // setting it.
    connect(running_time_spin, &QSpinBox::valueChanged, this, [this] {
        _running_time_edited = true;
        _on_line_station_info_changed();
    });
    connect(inbound_track_combo, &QComboBox::currentIndexChanged, this,
            &LineStationEditorDialog::_on_line_station_info_changed);
    connect(outbound_track_combo, &QComboBox::currentIndexChanged, this,
            &LineStationEditorDialog::_on_line_station_info_changed);

    // Double click and the edit button share one slot, which takes the track from the selection
    // and not from the clicked item.
    connect(track_list_widget, &QListWidget::itemDoubleClicked, this, &LineStationEditorDialog::_on_edit_track);
    connect(edit_track_button, &QPushButton::clicked, this, &LineStationEditorDialog::_on_edit_track);
    connect(add_track_button, &QPushButton::clicked, this, &LineStationEditorDialog::_on_add_track);
    connect(delete_track_button, &QPushButton::clicked, this, &LineStationEditorDialog::_on_delete_track);
    connect(track_list_widget->model(), &QAbstractItemModel::rowsMoved, this,
            &LineStationEditorDialog::_on_tracks_reordered);
    connect(delete_station_button, &QPushButton::clicked, this, &LineStationEditorDialog::_on_delete_station);
    return station_editor_form_widget;
}

QWidget* LineStationEditorDialog::_build_line_tab() {
    line_info_tab = new QWidget(this);
    // Kept as a member, unlike the layouts of the other tabs, which are local variables.
    line_info_layout = new QVBoxLayout(line_info_tab);
    line_info_layout->setContentsMargins(20, 20, 20, 20);
    line_info_layout->setSpacing(10);
    line_info_layout->addWidget(plain_label(QStringLiteral("路線ID(変更不可):"), line_info_tab));
    line_id_display = new QLineEdit(line_info_tab);
    // The id is the line's key in project.lines and is what lines_order holds, so it can be read
    // but not changed here.
    line_id_display->setReadOnly(true);
    line_info_layout->addWidget(line_id_display);
    line_info_layout->addWidget(plain_label(QStringLiteral("路線名:"), line_info_tab));
    line_name_edit = new QLineEdit(line_info_tab);
    line_info_layout->addWidget(line_name_edit);
    line_info_layout->addWidget(plain_label(QStringLiteral("路線の色:"), line_info_tab));
    color_picker = new ColorPickerWidget(QStringLiteral("#333333"), line_info_tab);
    line_info_layout->addWidget(color_picker);
    line_info_layout->addWidget(plain_label(QStringLiteral("路線記号等:"), line_info_tab));
    line_symbol_edit = new QLineEdit(line_info_tab);
    line_symbol_edit->setFixedWidth(80);
    line_info_layout->addWidget(line_symbol_edit);
    line_info_layout->addSpacing(20);
    inbound_direction_checkbox =
        new QCheckBox(QStringLiteral("編成の前位向きと列車の上り向きが一致する"), line_info_tab);
    line_info_layout->addWidget(inbound_direction_checkbox);
    line_info_layout->addSpacing(40);
    calc_running_time_button = new QPushButton(QStringLiteral("この路線の基準運転時分を自動算出"), line_info_tab);
    calc_running_time_button->setProperty("class", "text_button");
    calc_running_time_button->setStyleSheet(QStringLiteral("text-align: left;"));
    calc_running_time_button->setAutoDefault(false);
    line_info_layout->addWidget(calc_running_time_button);
    line_info_layout->addStretch();
    delete_line_button = new QPushButton(QStringLiteral("この路線を削除"), line_info_tab);
    delete_line_button->setFixedSize(120, 30);
    delete_line_button->setProperty("class", "delete_button");
    delete_line_button->setAutoDefault(false);
    line_info_layout->addWidget(delete_line_button, 0, Qt::AlignRight);
    // The editor writes at once: Enter in its fields presses no button, the colour
    // picker's included.
    set_accept_button(this, nullptr);

    // These handlers return when there is no current line. The blanking of the form depends on
    // that: current_selected_line_data is cleared first and the fields after it.
    connect(line_name_edit, &QLineEdit::textChanged, this, &LineStationEditorDialog::_on_line_name_changed);
    connect(line_symbol_edit, &QLineEdit::textChanged, this, &LineStationEditorDialog::_on_line_symbol_changed);
    connect(inbound_direction_checkbox, &QCheckBox::stateChanged, this,
            &LineStationEditorDialog::_on_inbound_direction_changed);
    connect(color_picker, &ColorPickerWidget::colorChanged, this, &LineStationEditorDialog::_on_line_color_changed);
    connect(calc_running_time_button, &QPushButton::clicked, this, &LineStationEditorDialog::_on_calc_running_time);
    connect(delete_line_button, &QPushButton::clicked, this, &LineStationEditorDialog::_on_delete_line);
    return line_info_tab;
}

// ---- helpers ---------------------------------------------------------------------------

void LineStationEditorDialog::_mark_modified() {
    // The main window is looked up from the dialog's parent. When the look-up finds none, the edit
    // still stands in the project and just no modified mark is set.
    if (WindowAccess* access = find_window_access(parentWidget()))
        access->set_modified(true);
}

QListWidgetItem* LineStationEditorDialog::_current_line_item() const {
    // Searched by the current line's id instead of by selection, so the row found is the one whose
    // record the handlers change. Null when no row has that id.
    for (int i = 0; i < line_list_widget->count(); ++i) {
        QListWidgetItem* item = line_list_widget->item(i);
        if (item->data(Qt::UserRole).toString() == current_selected_line_id)
            return item;
    }
    return nullptr;
}

QListWidgetItem* LineStationEditorDialog::_selected_station_item() const {
    // The station handlers work on one row; with nothing selected they get null and stop.
    const QList<QListWidgetItem*> selected = station_list_widget->selectedItems();
    return selected.isEmpty() ? nullptr : selected.first();
}

ObjectRef LineStationEditorDialog::_selected_entry() const { return _entry_of(_selected_station_item()); }

ObjectRef LineStationEditorDialog::_entry_of(const QListWidgetItem* item) const {
    // The place in station_list comes before the entry id, so an entry whose id is missing or used
    // twice is still told apart from its neighbours. The price is that places must be renewed
    // whenever the array changes, as _on_stations_reordered and _populate_station_list do.
    if (!item || !current_selected_line_data)
        return nullptr;
    const QVariant place = item->data(kEntryPlaceRole);
    if (!place.isValid())
        return line_station::find_entry(current_selected_line_data, item->data(Qt::UserRole).toString());
    return line_station::entry_at(current_selected_line_data, place.toLongLong());
}

ObjectRef LineStationEditorDialog::_shown_station() const {
    // An empty id field means that no station is shown. _set_station_editing_enabled(false)
    // empties it, which turns the base info and track handlers into no-ops.
    const QString id = station_id_edit->text();
    if (id.isEmpty())
        return nullptr;
    return object_or_null(project.stations, id);
}

void LineStationEditorDialog::_refresh_line_item() {
    if (!current_selected_line_data)
        return;
    // Only the text of the row changes; rebuilding the list would drop the selection while the
    // user is typing.
    if (QListWidgetItem* item = _current_line_item())
        item->setText(line_station::line_item_html(current_selected_line_data));
}

// ---- lines -----------------------------------------------------------------------------

void LineStationEditorDialog::_populate_line_list() {
    // Clearing a list with a selected row runs the selection handling at once; without a
    // selection it does not, and the forms must be empty all the same.
    line_list_widget->clear();
    // The current line is forgotten before the forms are emptied, so a handler set off by the
    // emptying finds no record to write to.
    current_selected_line_id.clear();
    current_selected_line_data = nullptr;
    _set_line_editing_enabled(false);
    // lines_order decides which rows there are and in what order. An id without a record in
    // project.lines is skipped, and a line that is missing from the order gets no row.
    for (const Value& v : *project.lines_order) {
        const QString line_id = v.as_string();
        const ObjectRef line = object_or_null(project.lines, line_id);
        if (!line)
            continue;
        auto* item = new QListWidgetItem(line_station::line_item_html(line));
        item->setData(Qt::UserRole, line_id);
        line_list_widget->addItem(item);
    }
    // The two pages are pointers to different classes; the cast gives the conditional expression
    // one type.
    right_stack->setCurrentWidget(line_list_widget->count() > 0 ? static_cast<QWidget*>(right_panel_tabs)
                                                                : placeholder_widget);
}

void LineStationEditorDialog::_set_line_editing_enabled(bool enabled) {
    // The element type is spelled out because the pointers are of different widget classes and no
    // common type could be deduced. Enabling does nothing beyond this loop; the caller fills the
    // fields. Disabling goes on to empty them.
    for (QWidget* w : std::initializer_list<QWidget*>{line_name_edit, color_picker, line_symbol_edit,
                                                      inbound_direction_checkbox, calc_running_time_button,
                                                      station_list_widget, add_station_button, delete_line_button})
        w->setEnabled(enabled);
    if (enabled)
        return;
    line_id_display->clear();
    {
        // Without the blockers the clearing would run the change handlers. They are released at
        // the closing brace, so the station list below still sends its signals.
        const QSignalBlocker b1(line_name_edit);
        const QSignalBlocker b2(line_symbol_edit);
        const QSignalBlocker b3(inbound_direction_checkbox);
        line_name_edit->clear();
        line_symbol_edit->clear();
        inbound_direction_checkbox->setChecked(false);
    }
    color_picker->set_color(QStringLiteral("#000000"));
    station_list_widget->clear();
    // Clearing a list with a selected row gets here through _on_station_selected as well. The call
    // covers the case where no station row was selected and no signal came.
    _set_station_editing_enabled(false);
    station_list_label->setText(QStringLiteral("<b>駅</b>"));
}

void LineStationEditorDialog::_on_line_selected() {
    const QList<QListWidgetItem*> selected = line_list_widget->selectedItems();
    const QString line_id = selected.isEmpty() ? QString() : selected.first()->data(Qt::UserRole).toString();
    // A row whose line is no longer in the project is handled like no selection.
    const ObjectRef line = line_id.isEmpty() ? nullptr : object_or_null(project.lines, line_id);
    if (!line) {
        current_selected_line_id.clear();
        current_selected_line_data = nullptr;
        _set_line_editing_enabled(false);
        return;
    }
    // Must be set before the station list is filled at the end: that selects its first row at
    // once, and _entry_of looks the row's place up in current_selected_line_data. With the
    // previous line still set, place 0 would open the previous line's first station.
    current_selected_line_id = line_id;
    current_selected_line_data = line;

    // Held to the end of the method. Otherwise setting the name would run _on_line_name_changed
    // and mark the project as modified on a mere click. As that handler is silent, the group title
    // and the list caption are set by hand below.
    const QSignalBlocker b1(line_name_edit);
    const QSignalBlocker b2(line_symbol_edit);
    const QSignalBlocker b3(inbound_direction_checkbox);
    _set_line_editing_enabled(true);
    line_id_display->setText(line_id);
    const QString name = text(line, keys::line_name);
    line_name_edit->setText(name);
    line_station_group->setTitle(line_group_title(name));
    _update_station_list_label(name);
    // A line without a colour gets the default; a stored colour passes through safe_color, as the
    // value may be of another type or form.
    const Value* color = line->find(keys::line_color);
    color_picker->set_color(color ? line_station::safe_color(*color) : QStringLiteral("#333333"));
    line_symbol_edit->setText(opt_text(line, keys::line_symbol).value_or(QString()));
    // A line without this key counts as true, so the box is ticked for it.
    inbound_direction_checkbox->setChecked(boolean(line, keys::inbound_direction_is_forward_direction, true));
    _populate_station_list(line);
}

void LineStationEditorDialog::_on_lines_reordered(const QModelIndex&, int, int, const QModelIndex&, int) {
    // The order is read back from the rows and put into the existing array, so whoever holds a
    // reference to lines_order sees the new order. Ids that had no row, because their line was not
    // found, are not carried over.
    ArrayRef order = make_array();
    for (int i = 0; i < line_list_widget->count(); ++i)
        order->push_back(line_list_widget->item(i)->data(Qt::UserRole).toString());
    *project.lines_order = std::move(*order);
    _mark_modified();
}

void LineStationEditorDialog::_on_line_name_changed(const QString& name) {
    if (!current_selected_line_data)
        return;
    // Runs on each change of the text and stores it as typed, spaces and an empty name included.
    // The name appears in three further places, which are refreshed here: the group title, the
    // station list caption and the line's row.
    current_selected_line_data->set(keys::line_name, name);
    line_station_group->setTitle(line_group_title(name));
    _update_station_list_label(name);
    _refresh_line_item();
    _mark_modified();
}

void LineStationEditorDialog::_on_line_symbol_changed(const QString& symbol) {
    if (!current_selected_line_data)
        return;
    // An empty symbol is stored as a null value and not as an empty string. _on_line_selected
    // reads it back as an empty field.
    current_selected_line_data->set(keys::line_symbol, symbol.isEmpty() ? Value() : Value(symbol));
    _refresh_line_item();
    _mark_modified();
}

void LineStationEditorDialog::_on_inbound_direction_changed(int) {
    if (!current_selected_line_data)
        return;
    // The state is read from the box as true or false; the number the signal passes is ignored.
    current_selected_line_data->set(keys::inbound_direction_is_forward_direction,
                                    inbound_direction_checkbox->isChecked());
    _mark_modified();
}

void LineStationEditorDialog::_on_line_color_changed(const QString& new_color_hex) {
    if (!current_selected_line_data)
        return;
    current_selected_line_data->set(keys::line_color, new_color_hex);
    _refresh_line_item();
    _mark_modified();
}

void LineStationEditorDialog::_on_add_line() {
    AddLineDialog dialog(this, project);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The ids are compared and stored without surrounding spaces, so " a " and "a" are the same
    // line id.
    const QString id = strip_text(dialog.id_edit->text());
    const QString name = strip_text(dialog.name_edit->text());
    // Checked again: the project may not have a line of this id by now either.
    if (id.isEmpty() || project.lines->contains(id))
        return;
    line_station::add_line(project, id, name);
    // The rebuild drops the selection and empties the forms. The new line is then opened by
    // selecting the last row, which counts on add_line putting its id at the end of lines_order.
    _populate_line_list();
    _mark_modified();
    line_list_widget->setCurrentRow(line_list_widget->count() - 1);
}

void LineStationEditorDialog::_on_delete_line() {
    // A copy, because current_selected_line_id is cleared further down. The line is looked up
    // again after the question, since the message box runs its own event loop.
    const QString line_id = current_selected_line_id;
    if (line_id.isEmpty() || !project.lines->contains(line_id))
        return;
    const auto answer = line_station_message(
        this, QMessageBox::Question, QStringLiteral("路線の削除"),
        QStringLiteral("この路線を削除しますか？\n"
                       "この路線を削除すると、時刻表からはこの路線内の発着時刻が全て削除され、"
                       "この路線のみに登録されている駅の情報も失われます。"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes || !project.lines->contains(line_id))
        return;
    line_station::delete_line(project, line_id, &report);
    // Cleared before the list is rebuilt, so no handler can write to the deleted line's record. No
    // other row is selected afterwards; the forms stay empty until the user picks a line.
    current_selected_line_id.clear();
    current_selected_line_data = nullptr;
    _populate_line_list();
    _mark_modified();
}

// ---- stations and entries --------------------------------------------------------------

void LineStationEditorDialog::_populate_station_list(const ObjectRef& line_data) {
    // line_data has to be the current line, since the rows made here are resolved through
    // current_selected_line_data.
    station_list_widget->clear();
    const Array& entries = items(line_data, keys::station_list);
    // The place counts array elements, not rows. If the second of three elements is not an object,
    // the two rows get places 0 and 2, and entry_at still finds the right entries.
    for (std::size_t place = 0; place < entries.size(); ++place) {
        const ObjectRef entry = entries[place].as_object();
        if (!entry)
            continue;
        const QString entry_id = text(entry, keys::station_entry_id);
        auto* item = new QListWidgetItem;
        item->setData(Qt::UserRole, entry_id);
        item->setData(kEntryPlaceRole, static_cast<qlonglong>(place));
        station_list_widget->addItem(item);
        // Called after the place is stored, because the display goes through it. If the entry's
        // station is not in the project, the row stays but has no text.
        _update_station_list_item_display(item, entry_id);
    }
    // The page is switched first and the first row selected after it, which fills the form through
    // _on_station_selected. A caller that wants another row has to select it after this method
    // returns.
    if (station_list_widget->count() > 0) {
        station_right_stack->setCurrentWidget(station_editor_form_widget);
        station_list_widget->setCurrentRow(0);
    } else {
        station_right_stack->setCurrentWidget(station_empty_placeholder);
        _set_station_editing_enabled(false);
    }
}

void LineStationEditorDialog::_update_station_list_item_display(QListWidgetItem* item,
                                                                const QString& station_entry_id) {
    // The row's own place is used when it has one; the entry id is the fallback for a row without
    // it.
    const ObjectRef entry = item && item->data(kEntryPlaceRole).isValid()
                                ? _entry_of(item)
                                : line_station::find_entry(current_selected_line_data, station_entry_id);
    const ObjectRef station = entry ? object_or_null(project.stations, text(entry, keys::station_id)) : nullptr;
    if (!station)
        return;
    item->setText(line_station::station_item_text(entry, station));
    const bool signal = boolean(station, keys::is_signal_station);
    const bool major = boolean(station, keys::is_major_station);
    // Signal stations win over major ones: with both boxes ticked the row is grey and not bold.
    // Colour and weight are set in both directions, because the same row is redrawn when a box is
    // unticked.
    item->setForeground(signal ? QColor(Qt::gray) : QColor(Qt::black));
    QFont font = item->font();
    font.setBold(!signal && major);
    item->setFont(font);
}

void LineStationEditorDialog::_update_station_list_label(const QString& line_name) {
    station_list_label->setText(line_station::station_list_caption(line_name));
}

void LineStationEditorDialog::_on_station_selected() {
    // Two steps: the row gives the line's entry, and the entry's station_id gives the station. If
    // either is missing the form is emptied and disabled.
    const ObjectRef entry = _selected_entry();
    const ObjectRef station = entry ? object_or_null(project.stations, text(entry, keys::station_id)) : nullptr;
    if (!station) {
        _set_station_editing_enabled(false);
        return;
    }
    _set_station_editing_enabled(true);
    // Starts afresh for the newly shown entry. The spin box is filled with its signal blocked, so
    // the flag stays false until the value really changes after this.
    _running_time_edited = false;

    // Unblocked, the first setText would run _on_station_base_info_changed, which writes the whole
    // group. The id field would already name the new station while the reading still held the
    // previous one's, so the new record would be overwritten with the old station's data.
    const QSignalBlocker b1(station_id_edit);
    const QSignalBlocker b2(station_name_edit);
    const QSignalBlocker b3(station_kana_edit);
    const QSignalBlocker b4(station_number_edit);
    const QSignalBlocker b5(running_time_spin);
    const QSignalBlocker b6(inbound_track_combo);
    const QSignalBlocker b7(outbound_track_combo);
    const QSignalBlocker b8(station_initial_edit);
    const QSignalBlocker b9(is_major_station_checkbox);
    const QSignalBlocker b10(is_signal_station_checkbox);
    const QSignalBlocker b11(show_arrival_time_checkbox);
    const QSignalBlocker b12(show_track_name_checkbox);
    const QSignalBlocker b13(track_list_widget);

    // The id comes from the record itself, and _shown_station looks it up as a key in
    // project.stations. The two have to match for edits to arrive.
    station_id_edit->setText(text(station, keys::station_id));
    station_name_edit->setText(text(station, keys::station_name));
    station_kana_edit->setText(text(station, keys::station_name_kana));
    station_number_edit->setText(opt_text(entry, keys::station_number).value_or(QString()));
    running_time_spin->setValue(running_time_for_spin(entry->get(keys::absolute_standard_running_time)));
    // The choices are the station's tracks, while the chosen one belongs to the entry, so two
    // lines can use different main tracks at the same station.
    _fill_track_combo(inbound_track_combo, station, entry->get(keys::inbound_main_track));
    _fill_track_combo(outbound_track_combo, station, entry->get(keys::outbound_main_track));
    station_initial_edit->setText(opt_text(station, keys::station_initial).value_or(QString()));
    is_major_station_checkbox->setChecked(boolean(station, keys::is_major_station));
    is_signal_station_checkbox->setChecked(boolean(station, keys::is_signal_station));
    show_arrival_time_checkbox->setChecked(boolean(station, keys::show_arrival_time));
    show_track_name_checkbox->setChecked(boolean(station, keys::show_track_name));
    // This rebuilds the track rows and so drops the track selection; a caller that needs it kept
    // has to restore it afterwards.
    _populate_track_list(station);
}

void LineStationEditorDialog::_fill_track_combo(QComboBox* combo, const ObjectRef& station, const Value& selected) {
    // The caller has to block the combo's signals, or clearing it would write "unset" to the
    // entry. The first item carries no data, which _on_line_station_info_changed recognises and
    // stores as null.
    combo->clear();
    combo->addItem(QStringLiteral("未設定"));
    const ObjectRef tracks = object_or_null(station, keys::tracks);
    // Index 0 is "未設定" and also means "no match yet". A stored track id that the station no longer
    // has therefore shows as unset, and if an id occurs twice in the order the first one is
    // chosen.
    int current = 0;
    for (const Value& v : items(station, keys::tracks_order)) {
        const QString id = v.as_string();
        const ObjectRef track = tracks ? object_or_null(tracks, id) : nullptr;
        if (!track)
            continue;
        const QString name = text(track, keys::track_name);
        // A track without a name is listed by its id. The id also goes along as item data, so the
        // text is never used to find the track.
        combo->addItem(name.isEmpty() ? id : name, id);
        if (selected.is_string() && selected.as_string() == id && current == 0)
            current = combo->count() - 1;
    }
    combo->setCurrentIndex(current);
}

void LineStationEditorDialog::_on_stations_reordered(const QModelIndex&, int, int, const QModelIndex&, int) {
    if (!current_selected_line_data)
        return;
    // Rows carry their entry's place, so entries without an id move as well; afterwards
    // each row holds its new place.
    ArrayRef list = make_array();
    // Both loops read the old places against the old array, so station_list is replaced after
    // them. Example: with A, B, C and C dragged to the top, the rows carry 2, 0, 1; the new list
    // is C, A, B, and the rows are then numbered 0, 1, 2.
    for (int i = 0; i < station_list_widget->count(); ++i) {
        QListWidgetItem* item = station_list_widget->item(i);
        if (const ObjectRef entry = _entry_of(item))
            list->push_back(entry);
    }
    // Numbers go to rows with an entry only, which keeps them in step with the list built above; a
    // row without one takes -1 and no number. Each row is resolved before its own place is
    // overwritten.
    for (int i = 0, place = 0; i < station_list_widget->count(); ++i) {
        QListWidgetItem* item = station_list_widget->item(i);
        item->setData(kEntryPlaceRole, _entry_of(item) ? QVariant(static_cast<qlonglong>(place++)) : QVariant(-1));
    }
    current_selected_line_data->set(keys::station_list, list);
    _mark_modified();
}

void LineStationEditorDialog::_on_station_base_info_changed() {
    // The record is the shared one in project.stations, so a change applies to other lines that
    // list this station too. Whichever field changed, the whole group is written, which requires
    // the form to be completely filled at that time.
    const ObjectRef station = _shown_station();
    if (!station)
        return;
    station->set(keys::station_name, station_name_edit->text());
    station->set(keys::station_name_kana, station_kana_edit->text());
    const QString initial = strip_text(station_initial_edit->text());
    // Surrounding spaces are dropped for the initial, and an empty one is stored as null; the name
    // and the reading are stored as typed.
    station->set(keys::station_initial, initial.isEmpty() ? Value() : Value(initial));
    station->set(keys::is_major_station, is_major_station_checkbox->isChecked());
    station->set(keys::is_signal_station, is_signal_station_checkbox->isChecked());
    station->set(keys::show_arrival_time, show_arrival_time_checkbox->isChecked());
    station->set(keys::show_track_name, show_track_name_checkbox->isChecked());
    if (QListWidgetItem* item = _selected_station_item())
        _update_station_list_item_display(item, item->data(Qt::UserRole).toString());
    _mark_modified();
}

void LineStationEditorDialog::_on_station_initial_editing_finished() {
    // Runs when the field is left or Enter is pressed; until then a longer text is stored as it is
    // typed. "新宿" becomes "新", and setText sends textChanged, which stores the short form. Code
    // points are counted so that a character made of two UTF-16 units is not cut in half.
    const QString initial = station_initial_edit->text();
    if (code_point_count(initial) > 1)
        station_initial_edit->setText(left_code_points(initial, 1));
}

void LineStationEditorDialog::_on_line_station_info_changed() {
    // The target is the selected row's entry and not the station, so these values apply to this
    // line alone.
    const ObjectRef entry = _selected_entry();
    if (!entry)
        return;
    const QString number = strip_text(station_number_edit->text());
    entry->set(keys::station_number, number.isEmpty() ? Value() : Value(number));
    // The spin box cannot show every stored time: 12.5 appears as 13 and 90000 as 86400. Writing
    // it back on a change of the station number would alter the data unnoticed, so a stored value
    // is replaced only after an edit of the spin box itself. A missing key is filled in either
    // way.
    const Value* stored = entry->find(keys::absolute_standard_running_time);
    if (_running_time_edited || !stored) {
        const int seconds = running_time_spin->value();
        entry->set(keys::absolute_standard_running_time, seconds == -1 ? Value() : Value(seconds));
    }
    // The "未設定" item has no data, so its QVariant is invalid and null is stored. The other items
    // give their track id.
    const QVariant inbound = inbound_track_combo->currentData();
    const QVariant outbound = outbound_track_combo->currentData();
    entry->set(keys::inbound_main_track, inbound.isValid() ? Value(inbound.toString()) : Value());
    entry->set(keys::outbound_main_track, outbound.isValid() ? Value(outbound.toString()) : Value());
    if (QListWidgetItem* item = _selected_station_item())
        _update_station_list_item_display(item, item->data(Qt::UserRole).toString());
    _mark_modified();
}

void LineStationEditorDialog::_populate_track_list(const ObjectRef& station_data) {
    track_list_widget->clear();
    // tracks_order gives the sequence and tracks the records; a track has to be in both to get a
    // row. The row keeps the id under the user role, which editing, deleting and reordering go by.
    const ObjectRef tracks = object_or_null(station_data, keys::tracks);
    for (const Value& v : items(station_data, keys::tracks_order)) {
        const QString id = v.as_string();
        const ObjectRef track = tracks ? object_or_null(tracks, id) : nullptr;
        if (!track)
            continue;
        const QString name = text(track, keys::track_name);
        auto* item = new QListWidgetItem(name.isEmpty() ? id : name);
        item->setData(Qt::UserRole, id);
        track_list_widget->addItem(item);
    }
}

void LineStationEditorDialog::_set_station_editing_enabled(bool enabled) {
    // Enabling leaves the old values in place for _on_station_selected to replace. Disabling also
    // empties the form.
    station_editor_form_widget->setEnabled(enabled);
    if (enabled)
        return;
    // The number, time and track fields write to the selected entry without looking at the id
    // field. A row can be selected whose station is missing, and clearing these fields unblocked
    // would then wipe that entry's values.
    const QSignalBlocker b1(station_name_edit);
    const QSignalBlocker b2(station_kana_edit);
    const QSignalBlocker b3(station_initial_edit);
    const QSignalBlocker b4(station_number_edit);
    const QSignalBlocker b5(running_time_spin);
    const QSignalBlocker b6(inbound_track_combo);
    const QSignalBlocker b7(outbound_track_combo);
    const QSignalBlocker b8(is_major_station_checkbox);
    const QSignalBlocker b9(is_signal_station_checkbox);
    const QSignalBlocker b10(show_arrival_time_checkbox);
    const QSignalBlocker b11(show_track_name_checkbox);
    station_id_edit->clear();
    station_name_edit->clear();
    station_kana_edit->clear();
    station_initial_edit->clear();
    for (QCheckBox* box : {is_major_station_checkbox, is_signal_station_checkbox, show_arrival_time_checkbox,
                           show_track_name_checkbox})
        box->setChecked(false);
    station_number_edit->clear();
    running_time_spin->setValue(-1);
    inbound_track_combo->clear();
    outbound_track_combo->clear();
    track_list_widget->clear();
}

void LineStationEditorDialog::_on_add_station() {
    // This reference keeps the line's record for the comparison after the dialog: the id must
    // still lead to the same record, not just to a line of the same id.
    const ObjectRef line = current_selected_line_data;
    if (current_selected_line_id.isEmpty() || !line)
        return;
    AddStationDialog dialog(this, project);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The line may have gone while the form was open (nothing else edits it now, but the
    // reference is checked again all the same).
    if (object_or_null(project.lines, current_selected_line_id) != line)
        return;
    QString station_id;
    if (dialog.new_station_radio->isChecked()) {
        station_id = strip_text(dialog.station_id_edit->text());
        if (station_id.isEmpty() || project.stations->contains(station_id))
            return;
        // Stays without a value unless the box is ticked, which tells make_station that no track
        // range was asked for.
        std::optional<line_station::TrackRange> range;
        if (dialog.auto_track_checkbox->isChecked())
            range = line_station::TrackRange{dialog.track_start_spin->value(), dialog.track_end_spin->value(),
                                             dialog.track_suffix_edit->text()};
        project.stations->set(station_id, line_station::make_station(station_id,
                                                                     strip_text(dialog.station_name_edit->text()),
                                                                     strip_text(dialog.station_name_kana_edit->text()),
                                                                     range));
    } else {
        // The existing stations are told apart by the id in the item data; no choice gives an
        // empty id and ends the method.
        station_id = dialog.station_combo->currentData().toString();
        if (station_id.isEmpty())
            return;
    }
    // A new station has to be in project.stations by now, since the row's text and the form are
    // looked up there.
    const ObjectRef entry = line_station::add_station_entry(project, line, station_id);
    const QString entry_id = text(entry, keys::station_entry_id);
    _populate_station_list(line);
    // Filling the list has selected the first row; this moves on to the new entry. The search runs
    // from the end, so of several rows with an equal id the last one is taken.
    for (int i = station_list_widget->count() - 1; i >= 0; --i) {
        if (station_list_widget->item(i)->data(Qt::UserRole).toString() == entry_id) {
            station_list_widget->setCurrentRow(i);
            break;
        }
    }
    _mark_modified();
}

void LineStationEditorDialog::_on_delete_station() {
    const ObjectRef line = current_selected_line_data;
    // Taken before the questions below and used for the checks; the removal itself goes by the
    // row's place.
    const ObjectRef entry = _selected_entry();
    if (!line || !entry)
        return;
    const QString entry_id = text(entry, keys::station_entry_id);
    const QString station_id = text(entry, keys::station_id);
    if (!project.stations->contains(station_id))
        return;
    // A service segment refers to this entry as its start or end, so the removal is refused before
    // anything is asked.
    if (line_station::entry_ends_a_segment(project, current_selected_line_id, entry_id)) {
        line_station_message(
            this, QMessageBox::Warning, QStringLiteral("エラー"),
            QStringLiteral("この駅は運行系統で部分区間の始点または終点として設定されているため削除できません"),
            QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    // Both questions name the line, and its id is used if it has no name.
    const QString line_name = line_name_or_id(line, current_selected_line_id);
    if (line_station_message(this, QMessageBox::Question, QStringLiteral("駅の削除"),
                             QStringLiteral("「%1」からこの駅を削除しますか？\n"
                                            "駅を削除すると、時刻表の列車に設定されているこの駅の発着時刻も削除されます。")
                                 .arg(line_name),
                             QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    // Asked as a second question only if no other use of the station is found, since its record is
    // then lost along with the entry. If it is used elsewhere the first answer is enough. "No" is
    // the default button in both.
    if (!line_station::station_used_elsewhere(project, entry) &&
        line_station_message(this, QMessageBox::Question, QStringLiteral("確認"),
                             QStringLiteral("この駅は「%1」以外の路線には登録されていません。"
                                            "このまま削除を実行すると駅情報は全て失われます。\nよろしいですか？")
                                 .arg(line_name),
                             QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    // The place is read from the row after the questions and tells entries with equal ids apart;
    // without a row -1 is passed.
    const QListWidgetItem* row = _selected_station_item();
    line_station::remove_station_entry_at(project, line, row ? row->data(kEntryPlaceRole).toLongLong() : -1, &report);
    // The rebuild is needed for the places too: after the entry at place 1 is gone, the one at
    // place 2 sits at place 1. It also selects the first row again.
    _populate_station_list(line);
    _mark_modified();
}

// ---- tracks ----------------------------------------------------------------------------

void LineStationEditorDialog::_on_add_track() {
    const ObjectRef station = _shown_station();
    if (!station)
        return;
    AddTrackDialog dialog(this, station);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString id = strip_text(dialog.id_edit->text());
    // Creates the track map if the station has none yet. Track ids need to be unique within the
    // station only, so other stations are not looked at.
    ObjectRef tracks = ensure_object(station, keys::tracks);
    if (id.isEmpty() || tracks->contains(id))
        return;
    ArrayRef order = ensure_array(station, keys::tracks_order);
    // The record goes into tracks and the id into tracks_order. Both are needed, because the track
    // list and the combos skip an id that lacks either.
    tracks->set(id, make_object({
                        {keys::track_id, id},
                        {keys::track_name, strip_text(dialog.number_edit->text())},
                        {keys::track_short_name, strip_text(dialog.short_number_edit->text())},
                    }));
    order->push_back(id);
    _populate_track_list(station);
    // Refills the main track combos as well, so that the new track can be chosen there. Values are
    // read back from the records, which already hold the user's edits.
    _on_station_selected();
    _mark_modified();
}

void LineStationEditorDialog::_on_edit_track() {
    const QList<QListWidgetItem*> selected = track_list_widget->selectedItems();
    if (selected.isEmpty())
        return;
    const QString id = selected.first()->data(Qt::UserRole).toString();
    const ObjectRef station = _shown_station();
    // The row gives just an id; the record is fetched from the shown station, and a track that is
    // gone ends the method.
    const ObjectRef track = station ? object_or_null(object_or_null(station, keys::tracks), id) : nullptr;
    if (!track)
        return;
    EditTrackDialog dialog(this, id, text(track, keys::track_name), text(track, keys::track_short_name));
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The id stays as it is, so main tracks that refer to it remain valid. With an empty name the
    // lists fall back to showing the id.
    track->set(keys::track_name, strip_text(dialog.number_edit->text()));
    track->set(keys::track_short_name, strip_text(dialog.short_number_edit->text()));
    _populate_track_list(station);
    _on_station_selected();
    // Comes after _on_station_selected, which rebuilds the track rows and with them drops the
    // selection.
    for (int i = 0; i < track_list_widget->count(); ++i) {
        if (track_list_widget->item(i)->data(Qt::UserRole).toString() == id) {
            track_list_widget->setCurrentRow(i);
            break;
        }
    }
    _mark_modified();
}

void LineStationEditorDialog::_on_delete_track() {
    const QList<QListWidgetItem*> selected = track_list_widget->selectedItems();
    if (selected.isEmpty())
        return;
    const QString id = selected.first()->data(Qt::UserRole).toString();
    const ObjectRef station = _shown_station();
    if (!station)
        return;
    // The deletion works with ids across the project, since trains refer to the track by them, and
    // not just on the record shown here.
    const QString station_id = text(station, keys::station_id);
    if (line_station_message(this, QMessageBox::Question, QStringLiteral("発着番線の削除"),
                             QStringLiteral("この駅から選択中の発着番線を削除しますか？\n"
                                            "発着番線を削除すると、時刻表の列車に設定されているこの発着番線の情報も失われます。"),
                             QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    line_station::delete_track(project, station_id, id, &report);
    // The rows and the combos are filled anew; a main track that can no longer be found shows as
    // "未設定".
    _populate_track_list(station);
    _on_station_selected();
    _mark_modified();
}

void LineStationEditorDialog::_on_tracks_reordered() {
    const ObjectRef station = _shown_station();
    if (!station)
        return;
    // Only the order is written; the track records stay untouched. An id that had no row is not
    // carried over.
    ArrayRef order = make_array();
    for (int i = 0; i < track_list_widget->count(); ++i)
        order->push_back(track_list_widget->item(i)->data(Qt::UserRole).toString());
    station->set(keys::tracks_order, order);
    _mark_modified();
    // Not inside the list's own move: rebuild it on the next turn.
    QTimer::singleShot(0, this, [this] {
        // The station is looked up again, because another one, or none, may be shown by then. The
        // refill also brings the combos into the new order. With the dialog as context object the
        // call is dropped if the dialog is gone.
        if (const ObjectRef shown = _shown_station()) {
            _populate_track_list(shown);
            _on_station_selected();
        }
    });
}

// ---- running times ---------------------------------------------------------------------

void LineStationEditorDialog::_on_calc_running_time() {
    const QString line_id = current_selected_line_id;
    const ObjectRef line = line_id.isEmpty() ? nullptr : object_or_null(project.lines, line_id);
    if (!line)
        return;
    // Checked before the question, so the user is not asked to confirm something that cannot be
    // done. Elements that are not objects do not count as stations.
    bool has_entries = false;
    for (const Value& v : items(line, keys::station_list))
        has_entries = has_entries || v.is_object();
    if (!has_entries) {
        line_station_message(this, QMessageBox::Critical, QStringLiteral("エラー"),
                             QStringLiteral("基準運転時分を計算すべき駅が登録されていません"), QMessageBox::Ok,
                             QMessageBox::Ok);
        return;
    }
    if (line_station_message(this, QMessageBox::Question, QStringLiteral("確認"),
                             QStringLiteral("%1の各駅の起点からの基準運転時分を計算しますか？\n"
                                            "既に入力されている値は上書きされます。")
                                 .arg(line_name_or_id(line, line_id)),
                             QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel) != QMessageBox::Ok)
        return;
    // The times come back as a result and are written by apply_running_times further down, after
    // the error check. On a failure the method leaves before that step, and the times already
    // stored are kept.
    const line_station::RunningTimeResult result = line_station::calculate_running_times(project, line_id);
    if (result.error != line_station::RunningTimeError::None) {
        line_station_message(this, QMessageBox::Critical, QStringLiteral("エラー"),
                             result.error == line_station::RunningTimeError::NoEntries
                                 ? QStringLiteral("基準運転時分を計算すべき駅が登録されていません")
                                 : QStringLiteral("基準運転時分の算出に必要な時刻が入力されていない区間が存在します"),
                             QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    line_station::apply_running_times(line, result.cumulative);
    _mark_modified();
    // Shows the new time of the selected station and resets _running_time_edited, so a later
    // change of another field leaves the calculated value alone.
    _on_station_selected();
    line_station_message(this, QMessageBox::Information, QStringLiteral("情報"),
                         QStringLiteral("基準運転時分の計算が完了しました。"), QMessageBox::Ok, QMessageBox::Ok);
}

// ---- opener ----------------------------------------------------------------------------

void run_line_station_editor(QWidget* parent, TovraxProject& project, const QString& line_id,
                             const QString& station_entry_id, EditorReport* report) {
    // The constructor has already opened the first line. An empty or unknown id below leaves that
    // choice as it is.
    LineStationEditorDialog dialog(parent, project);
    auto make_current = [](QListWidget* list, const QString& id) {
        if (id.isEmpty())
            return;
        for (int i = 0; i < list->count(); ++i) {
            if (list->item(i)->data(Qt::UserRole).toString() == id) {
                list->setCurrentRow(i);
                return;
            }
        }
    };
    // The line has to come first: selecting it fills the station list in which the entry is then
    // searched.
    make_current(dialog.line_list_widget, line_id);
    make_current(dialog.station_list_widget, station_entry_id);
    dialog.exec();
    // Merged however the dialog was closed, because its edits are already in the project. The
    // pointer may be null if the caller does not want the report.
    if (report)
        report->merge(dialog.report);
}

}  // namespace tovrax
