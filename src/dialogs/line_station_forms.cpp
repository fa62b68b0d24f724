/*
 * Builds the small modal forms that collect a new line, a new or existing station, and a new or
 * edited track, and checks the input before a form may close. Each constructor lays out its fields
 * and then connects the signals; the confirming button leads to a check that either shows a
 * message and leaves the form open, or accepts. The project and the station are read here, for
 * duplicate checks and for filling the lists, and are not changed. Accepted input stays in the
 * fields as typed, so a caller has to take it from there while the dialog still exists. The
 * helpers at the top give the forms the same id rule, tint, button row and length cut.
 */
#include "dialogs/line_station_forms.h"

#include "common/gui_utils.h"
#include "common/prompts.h"
#include "common/window_access.h"
#include "core/keys.h"
#include "dialogs/line_station_logic.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tovrax {

namespace {

// Laid on a field whose input was refused; setting an empty style sheet takes it off again.
const QString kTint = QStringLiteral("background-color: #ffeeee;");
const QString kWarningStyle = QStringLiteral("color: #cc3333; padding-left: 5px;");

// An id needs at least one character, all of them ASCII letters, digits or underscores: "osaka_1"
// passes, while "osaka-1", "大阪" and an empty text fail. The \A and \z anchors make the whole text
// count; $ in place of \z would let a trailing line break through.
bool is_valid_id(const QString& id) {
    static const QRegularExpression pattern(QStringLiteral("\\A[a-zA-Z0-9_]+\\z"));
    return pattern.match(id).hasMatch();
}

// The confirming button: Enter in a field presses it, which runs the form's checks.
QPushButton* ok_button(const QString& label, QWidget* parent) {
    auto* button = new QPushButton(label, parent);
    // A dynamic property, which a style sheet can select on to give confirming buttons their own
    // look.
    button->setProperty("class", "ok_button");
    button->setDefault(true);
    return button;
}

// The row is made without a parent; the addLayout call in each constructor hands it to the
// dialog's layout, which then owns it. The stretch comes first and so pushes both buttons to the
// right.
QHBoxLayout* button_row(QPushButton* ok, QPushButton* cancel) {
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(ok);
    row->addWidget(cancel);
    return row;
}

// Cuts a field to its first code points when it is longer.
void cut_field(QLineEdit* edit, qsizetype count) {
    // The text is set only when it is too long, so a field within the limit keeps its cursor
    // position. setText emits textChanged but not textEdited, so a cut is not taken for typing by
    // the user. Counting code points keeps a surrogate pair in one piece.
    if (code_point_count(edit->text()) > count)
        edit->setText(left_code_points(edit->text(), count));
}

}  // namespace

QMessageBox::StandardButton line_station_message(QWidget* widget, QMessageBox::Icon icon, const QString& title,
                                                 const QString& text, QMessageBox::StandardButtons buttons,
                                                 QMessageBox::StandardButton default_button) {
    // The search begins at the widget itself and goes outwards, so the nearest window with prompts
    // answers. A null widget skips the loop and gets the standard prompts.
    for (QWidget* w = widget; w; w = w->parentWidget()) {
        if (auto* access = dynamic_cast<WindowAccess*>(w))
            return access->app_prompts().message(widget, icon, title, text, buttons, default_button);
    }
    return AppPrompts::standard().message(widget, icon, title, text, buttons, default_button);
}

// White space inside the text stays, so an id such as "a b" is still refused by is_valid_id after
// stripping.
QString strip_text(const QString& text) { return text.trimmed(); }

// ---- AddLineDialog ---------------------------------------------------------------------

AddLineDialog::AddLineDialog(QWidget* parent, TovraxProject& project_) : QDialog(parent), project(project_) {
    setWindowTitle(QStringLiteral("路線の追加"));
    setFixedSize(480, 240);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("路線ID:"), this));
    id_edit = new QLineEdit(this);
    id_edit->setPlaceholderText(QStringLiteral("例) osaka_loop_line"));
    layout->addWidget(id_edit);
    warning_label = new QLabel(this);
    // Messages are shown literally; a label would otherwise guess whether its text is rich text.
    warning_label->setTextFormat(Qt::PlainText);
    warning_label->setStyleSheet(kWarningStyle);
    layout->addWidget(warning_label);
    layout->addWidget(new QLabel(QStringLiteral("路線名:"), this));
    name_edit = new QLineEdit(this);
    name_edit->setPlaceholderText(QStringLiteral("例) 大阪環状線"));
    layout->addWidget(name_edit);
    layout->addStretch();
    add_button = ok_button(QStringLiteral("追加"), this);
    cancel_button = new QPushButton(QStringLiteral("キャンセル"), this);
    set_accept_button(this, add_button);
    layout->addLayout(button_row(add_button, cancel_button));

    // textChanged also fires for changes made by code, so a warning goes away as soon as the id
    // differs from the refused one.
    connect(id_edit, &QLineEdit::textChanged, this, &AddLineDialog::_clear_id_error);
    connect(add_button, &QPushButton::clicked, this, &AddLineDialog::_on_add_clicked);
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
}

void AddLineDialog::_clear_id_error() {
    warning_label->clear();
    id_edit->setStyleSheet(QString());
}

// The checks run from empty through malformed to already used, and the first that fails supplies
// the message. The line name is not checked, so the form can be accepted with an empty one.
void AddLineDialog::_on_add_clicked() {
    // The stripped id is local to this check. The field keeps what was typed, so code that reads
    // it after acceptance has to strip it again to get the id that was tested.
    const QString id = strip_text(id_edit->text());
    id_edit->setStyleSheet(QString());
    QString message;
    if (id.isEmpty())
        message = QStringLiteral("IDを指定してください");
    else if (!is_valid_id(id))
        message = QStringLiteral("IDには半角英数字とアンダーバーのみが使用可能です");
    else if (project.lines->contains(id))
        message = QStringLiteral("既に使用されているIDです");
    // An empty message stands for success; anything else keeps the dialog open with the id field
    // tinted.
    if (!message.isEmpty()) {
        warning_label->setText(message);
        id_edit->setStyleSheet(kTint);
        return;
    }
    accept();
}

// ---- AddStationDialog ------------------------------------------------------------------

AddStationDialog::AddStationDialog(QWidget* parent, TovraxProject& project_) : QDialog(parent), project(project_) {
    setWindowTitle(QStringLiteral("駅の追加"));
    setFixedSize(480, 480);
    auto* layout = new QVBoxLayout(this);

    new_station_radio = new QRadioButton(QStringLiteral("このプロジェクトでは未登録の駅を追加する"), this);
    existing_station_radio = new QRadioButton(QStringLiteral("既に別路線等に登録済みの駅を追加する"), this);
    // No handler is connected yet, so this doesn't run _on_radio_toggled. It needn't: the stack
    // shows its first page by itself, and that is the page for a new station.
    new_station_radio->setChecked(true);
    layout->addWidget(new_station_radio);
    layout->addWidget(existing_station_radio);
    layout->addSpacing(10);

    input_stack = new QStackedWidget(this);
    layout->addWidget(input_stack);

    // Page 0: a new station.
    auto* new_page = new QWidget(input_stack);
    // The order in which the two pages join the stack fixes their numbers, and _on_radio_toggled
    // relies on 0 being this page and 1 the other.
    auto* np = new QVBoxLayout(new_page);
    np->setContentsMargins(0, 0, 0, 0);
    auto_id_checkbox = new QCheckBox(QStringLiteral("駅名のひらがな表記から駅IDを自動生成"), new_page);
    auto_id_checkbox->setChecked(true);
    np->addWidget(auto_id_checkbox);
    np->addWidget(new QLabel(QStringLiteral("駅ID:"), new_page));
    station_id_edit = new QLineEdit(new_page);
    station_id_edit->setPlaceholderText(QStringLiteral("例) osaka"));
    // Matches the checked box above by hand, because the toggled signal is connected further down.
    // A disabled field still takes setText, which is how the generated id gets in.
    station_id_edit->setEnabled(false);
    np->addWidget(station_id_edit);
    warning_label = new QLabel(new_page);
    warning_label->setTextFormat(Qt::PlainText);
    warning_label->setStyleSheet(kWarningStyle);
    np->addWidget(warning_label);
    np->addWidget(new QLabel(QStringLiteral("駅名:"), new_page));
    station_name_edit = new QLineEdit(new_page);
    station_name_edit->setPlaceholderText(QStringLiteral("例) 大阪"));
    np->addWidget(station_name_edit);
    np->addWidget(new QLabel(QStringLiteral("駅名(ひらがな):"), new_page));
    station_name_kana_edit = new QLineEdit(new_page);
    station_name_kana_edit->setPlaceholderText(QStringLiteral("例) おおさか"));
    np->addWidget(station_name_kana_edit);
    np->addSpacing(20);
    auto_track_checkbox = new QCheckBox(QStringLiteral("発着番線の自動設定"), new_page);
    auto_track_checkbox->setChecked(true);
    np->addWidget(auto_track_checkbox);
    np->addSpacing(10);
    track_range_widget = new QWidget(new_page);
    auto* range = new QHBoxLayout(track_range_widget);
    range->setContentsMargins(0, 0, 0, 0);
    range->setSpacing(5);
    // The two spin boxes are independent, so a start above the end can be entered and accepted.
    // make_station creates no tracks for such a range.
    track_start_spin = new QSpinBox(track_range_widget);
    track_start_spin->setRange(0, 99);
    track_start_spin->setValue(1);
    track_end_spin = new QSpinBox(track_range_widget);
    track_end_spin->setRange(0, 99);
    track_end_spin->setValue(2);
    // The suffix is what follows the number in a track name: with "番", track 1 becomes "1番". The
    // "線" after the field is just a label and not part of the value.
    track_suffix_edit = new QLineEdit(QStringLiteral("番"), track_range_widget);
    track_suffix_edit->setFixedWidth(60);
    range->addWidget(track_start_spin);
    range->addWidget(new QLabel(QStringLiteral("〜"), track_range_widget));
    range->addWidget(track_end_spin);
    range->addWidget(track_suffix_edit);
    range->addWidget(new QLabel(QStringLiteral("線"), track_range_widget));
    range->addStretch();
    np->addWidget(track_range_widget);
    np->addStretch();
    input_stack->addWidget(new_page);

    // Page 1: a station the project holds.
    auto* existing_page = new QWidget(input_stack);
    auto* ep = new QVBoxLayout(existing_page);
    ep->setContentsMargins(0, 0, 0, 0);
    ep->addWidget(new QLabel(QStringLiteral("路線の選択:"), existing_page));
    line_combo = new QComboBox(existing_page);
    ep->addWidget(line_combo);
    ep->addWidget(new QLabel(QStringLiteral("駅の選択:"), existing_page));
    station_combo = new QComboBox(existing_page);
    ep->addWidget(station_combo);
    ep->addStretch();
    input_stack->addWidget(existing_page);

    layout->addStretch();
    add_button = ok_button(QStringLiteral("追加"), this);
    cancel_button = new QPushButton(QStringLiteral("キャンセル"), this);
    set_accept_button(this, add_button);
    layout->addLayout(button_row(add_button, cancel_button));

    // Follows lines_order, so the list has the project's order of lines. An id in it that leads to
    // no line object is skipped.
    for (const Value& v : *project.lines_order) {
        const QString line_id = v.as_string();
        const ObjectRef line = object_or_null(project.lines, line_id);
        if (!line)
            continue;
        // The id travels as item data, because two lines may share a name and the shown text can't
        // identify one. The id is shown only where the name key is absent; a name that is present
        // but empty is shown empty.
        line_combo->addItem(line->contains(keys::line_name) ? text(line, keys::line_name) : line_id, line_id);
    }

    // Switching pages toggles both radio buttons, one off and one on, so the slot runs twice. That
    // does no harm, since it only reads the final state.
    connect(new_station_radio, &QRadioButton::toggled, this, &AddStationDialog::_on_radio_toggled);
    connect(existing_station_radio, &QRadioButton::toggled, this, &AddStationDialog::_on_radio_toggled);
    connect(auto_id_checkbox, &QCheckBox::toggled, this, &AddStationDialog::_on_auto_id_toggled);
    connect(station_name_kana_edit, &QLineEdit::textChanged, this, &AddStationDialog::_on_kana_changed);
    connect(station_id_edit, &QLineEdit::textChanged, this, &AddStationDialog::_clear_id_error);
    connect(auto_track_checkbox, &QCheckBox::toggled, track_range_widget, &QWidget::setEnabled);
    // Connected after the lines were added, so filling the list doesn't trigger the slot for the
    // first item. The direct call below fills the station list for the initially selected line
    // instead.
    connect(line_combo, &QComboBox::currentIndexChanged, this, &AddStationDialog::_on_line_combo_changed);
    connect(add_button, &QPushButton::clicked, this, &AddStationDialog::_on_add_clicked);
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
    _on_line_combo_changed();
    station_name_edit->setFocus();
}

QString AddStationDialog::_hiragana_to_hepburn(const QString& reading) {
    return line_station::hiragana_to_hepburn(reading);
}

// Serves both radio buttons and ignores which one sent the signal; the state of the first one
// decides the page.
void AddStationDialog::_on_radio_toggled() {
    input_stack->setCurrentIndex(new_station_radio->isChecked() ? 0 : 1);
}

// Switching the option on replaces a hand-typed id with one made from the current reading.
// Switching it off leaves the generated id in place as a start for editing.
void AddStationDialog::_on_auto_id_toggled(bool checked) {
    station_id_edit->setEnabled(!checked);
    if (checked)
        station_id_edit->setText(_hiragana_to_hepburn(station_name_kana_edit->text()));
}

// While the option is on, the id is rebuilt from the whole reading at each change. Setting it
// raises textChanged on the id field, which in turn clears an old id error.
void AddStationDialog::_on_kana_changed(const QString& reading) {
    if (auto_id_checkbox->isChecked())
        station_id_edit->setText(_hiragana_to_hepburn(reading));
}

// The station list is emptied before anything else, so with no line selected, or one that can't be
// found, it stays empty and _on_add_clicked refuses the choice.
void AddStationDialog::_on_line_combo_changed() {
    station_combo->clear();
    if (line_combo->currentIndex() < 0)
        return;
    const ObjectRef line = object_or_null(project.lines, line_combo->currentData().toString());
    if (!line)
        return;
    for (const Value& v : items(line, keys::station_list)) {
        const ObjectRef entry = v.as_object();
        if (!entry)
            continue;
        // The item carries the station id, not the id of the entry on the chosen line: the station
        // is to be reused, while an entry belongs to one line.
        const QString station_id = text(entry, keys::station_id);
        const ObjectRef station = object_or_null(project.stations, station_id);
        // A station that is missing from the project, or has no name key, is still listed under
        // its id.
        const QString name =
            station && station->contains(keys::station_name) ? text(station, keys::station_name) : station_id;
        station_combo->addItem(name, station_id);
    }
}

void AddStationDialog::_clear_id_error() {
    warning_label->clear();
    station_id_edit->setStyleSheet(QString());
}

void AddStationDialog::_show_id_error(const QString& message) {
    warning_label->setText(message);
    station_id_edit->setStyleSheet(kTint);
}

// The visible page decides which checks apply. For a new station only the id is tested, not the
// name, reading or track range. A generated id goes through the same checks: a reading without any
// known hiragana yields an empty id and is refused as such.
void AddStationDialog::_on_add_clicked() {
    if (new_station_radio->isChecked()) {
        const QString id = strip_text(station_id_edit->text());
        _clear_id_error();
        if (id.isEmpty())
            _show_id_error(QStringLiteral("駅IDを入力してください。"));
        else if (!is_valid_id(id))
            _show_id_error(QStringLiteral("IDには半角英数字とアンダーバーのみ使用可能です。"));
        else if (project.stations->contains(id))
            _show_id_error(QStringLiteral("この駅IDは既に使用されています。"));
        else
            accept();
        return;
    }
    // An index of -1 means that nothing is selected, as with a line that has no stations. This
    // page has no warning label of its own, so the message comes as a box.
    if (station_combo->currentIndex() < 0) {
        line_station_message(this, QMessageBox::Warning, QStringLiteral("エラー"),
                             QStringLiteral("追加する駅を選択してください。"), QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    accept();
}

// ---- AddTrackDialog --------------------------------------------------------------------

AddTrackDialog::AddTrackDialog(QWidget* parent, const ObjectRef& station_) : QDialog(parent), station(station_) {
    setWindowTitle(QStringLiteral("発着番線の追加"));
    setFixedSize(400, 300);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("発着番線ID:"), this));
    id_edit = new QLineEdit(this);
    id_edit->setPlaceholderText(QStringLiteral("例) 1"));
    layout->addWidget(id_edit);
    warning_label = new QLabel(this);
    warning_label->setTextFormat(Qt::PlainText);
    warning_label->setStyleSheet(kWarningStyle);
    layout->addWidget(warning_label);
    layout->addWidget(new QLabel(QStringLiteral("発着番線名:"), this));
    number_edit = new QLineEdit(this);
    number_edit->setPlaceholderText(QStringLiteral("例) 1番"));
    layout->addWidget(number_edit);
    layout->addWidget(new QLabel(QStringLiteral("発着番線名の省略表記(2文字以内):"), this));
    short_number_edit = new QLineEdit(this);
    short_number_edit->setPlaceholderText(QStringLiteral("例) 1"));
    layout->addWidget(short_number_edit);
    layout->addStretch();
    add_button = ok_button(QStringLiteral("追加"), this);
    cancel_button = new QPushButton(QStringLiteral("キャンセル"), this);
    set_accept_button(this, add_button);
    layout->addLayout(button_row(add_button, cancel_button));

    connect(id_edit, &QLineEdit::textChanged, this, &AddTrackDialog::_on_id_changed);
    // Only the user's own edits count, not the text copied from the id.
    connect(number_edit, &QLineEdit::textEdited, this, [this] { _is_track_name_manually_edited = true; });
    connect(short_number_edit, &QLineEdit::textEdited, this, [this] { _is_track_short_name_manually_edited = true; });
    // The cut waits until editing ends, so more than two characters can stand in the field while
    // the user is still typing.
    connect(short_number_edit, &QLineEdit::editingFinished, this, [this] { cut_field(short_number_edit, 2); });
    connect(add_button, &QPushButton::clicked, this, &AddTrackDialog::_on_add_clicked);
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
}

// Name and short name follow the id until the user edits them, each with its own flag. Typing
// "12a" gives the name "12a" and the short name "12"; once the name was edited, only the short
// name still follows.
void AddTrackDialog::_on_id_changed(const QString& id_text) {
    warning_label->clear();
    id_edit->setStyleSheet(QString());
    if (!_is_track_name_manually_edited)
        number_edit->setText(id_text);
    if (!_is_track_short_name_manually_edited)
        short_number_edit->setText(left_code_points(id_text, 2));
}

void AddTrackDialog::_on_add_clicked() {
    // Repeated here because the button can be pressed without the field having reported the end of
    // editing. The check and the later reader then both see at most two code points.
    cut_field(short_number_edit, 2);
    const QString id = strip_text(id_edit->text());
    const QString name = strip_text(number_edit->text());
    const QString short_name = strip_text(short_number_edit->text());
    // Null when the station has no track table; the duplicate test is then skipped, as there is no
    // id to clash with.
    const ObjectRef tracks = object_or_null(station, keys::tracks);
    QString message;
    // The field to tint goes with the message: the id for the first three checks, and the name or
    // short name for the last two.
    QLineEdit* tinted = id_edit;
    if (id.isEmpty()) {
        message = QStringLiteral("発着番線IDを入力してください");
    } else if (!is_valid_id(id)) {
        message = QStringLiteral("IDには半角英数字とアンダーバーのみが使用可能です");
    } else if (tracks && tracks->contains(id)) {
        message = QStringLiteral("発着番線IDが既に現在の駅で使用されています");
    } else if (name.isEmpty()) {
        message = QStringLiteral("発着番線名を入力してください");
        tinted = number_edit;
    } else if (short_name.isEmpty()) {
        message = QStringLiteral("発着番線名の省略表記を入力してください");
        tinted = short_number_edit;
    }
    if (!message.isEmpty()) {
        warning_label->setText(message);
        tinted->setStyleSheet(kTint);
        return;
    }
    accept();
}

// ---- EditTrackDialog -------------------------------------------------------------------

EditTrackDialog::EditTrackDialog(QWidget* parent, const QString& track_id, const QString& track_name,
                                 const QString& track_short_name)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("発着番線の編集"));
    setFixedSize(400, 280);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("発着番線ID(変更不可):"), this));
    id_edit = new QLineEdit(track_id, this);
    // The id can be selected and copied but not changed, since tracks are stored under it in the
    // station.
    id_edit->setReadOnly(true);
    layout->addWidget(id_edit);
    layout->addWidget(new QLabel(QStringLiteral("発着番線名:"), this));
    number_edit = new QLineEdit(track_name, this);
    layout->addWidget(number_edit);
    layout->addWidget(new QLabel(QStringLiteral("発着番線名の省略表記(2文字以内):"), this));
    short_number_edit = new QLineEdit(track_short_name, this);
    layout->addWidget(short_number_edit);
    layout->addStretch();
    // The member named ok_button hides the helper function of the same name inside this class, so
    // the call needs the namespace.
    ok_button = tovrax::ok_button(QStringLiteral("OK"), this);
    cancel_button = new QPushButton(QStringLiteral("キャンセル"), this);
    set_accept_button(this, ok_button);
    layout->addLayout(button_row(ok_button, cancel_button));

    connect(short_number_edit, &QLineEdit::editingFinished, this, [this] { cut_field(short_number_edit, 2); });
    connect(ok_button, &QPushButton::clicked, this, &EditTrackDialog::accept);
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
}

// The checks sit in the override and not in a click slot, so other calls that reach the virtual
// accept pass through them too. This form has no warning label and reports through a message box.
void EditTrackDialog::accept() {
    cut_field(short_number_edit, 2);
    QString message;
    if (strip_text(number_edit->text()).isEmpty())
        message = QStringLiteral("発着番線名を入力してください。");
    else if (strip_text(short_number_edit->text()).isEmpty())
        message = QStringLiteral("発着番線名の省略表記を入力してください。");
    if (!message.isEmpty()) {
        line_station_message(this, QMessageBox::Warning, QStringLiteral("エラー"), message, QMessageBox::Ok,
                             QMessageBox::Ok);
        return;
    }
    // The base version closes the dialog with the accepted result. An unqualified call would enter
    // this override again without end.
    QDialog::accept();
}

}  // namespace tovrax
