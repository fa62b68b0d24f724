/*
 * Two dialogs maintain a project's train types: a small form that asks for the names of a new one,
 * and an editor with a list on the left and a form on the right. Rows carry the record's id, and
 * the editor looks the record up again through the selected row whenever it needs it. Selecting a
 * row loads the record into the form; a change in the form is written straight back to the record,
 * then the row and the line sample are redrawn from it. Adding, duplicating and deleting rebuild
 * the list and then choose a row, because a rebuild leaves nothing selected.
 */
#include "dialogs/train_type.h"

#include "common/gui_utils.h"
#include "common/prompts.h"
#include "common/widgets.h"
#include "common/window_access.h"
#include "core/keys.h"
#include "core/train_type_edit.h"

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tovrax {

namespace {

const QString TITLE_ERROR = QStringLiteral("エラー");
// These two stand in both when a record has no colour and when its colour cannot be read, so list,
// form and line sample start from the same values.
const QString DEFAULT_MAIN_COLOR = QStringLiteral("#333333");
const QString DEFAULT_BACKGROUND = QStringLiteral("#ffffff");

// The window above a dialog: the first widget up the parent chain that offers it.
WindowAccess* window_above(QWidget* widget) {
    // The search begins with the widget itself, and a null widget gives null at once.
    for (; widget; widget = widget->parentWidget())
        if (auto* access = dynamic_cast<WindowAccess*>(widget))
            return access;
    return nullptr;
}

// Shows a message box through the prompts of the nearest window that offers them. The search stops
// at that first window: if its message function is unset, the standard prompts are used, not those
// of a window further up.
QMessageBox::StandardButton ask(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                                QMessageBox::StandardButtons buttons, QMessageBox::StandardButton def) {
    if (WindowAccess* access = window_above(parent))
        if (access->app_prompts().message)
            return access->app_prompts().message(parent, icon, title, text, buttons, def);
    return AppPrompts::standard().message(parent, icon, title, text, buttons, def);
}

void warn(QWidget* parent, const QString& text) {
    ask(parent, QMessageBox::Warning, TITLE_ERROR, text, QMessageBox::Ok, QMessageBox::Ok);
}

// A colour from a record as "#rrggbb", or the place's default when QColor cannot read it.
QString valid_color(const QString& stored, const QString& fallback) {
    // QColor also reads names and short forms, and name() writes them out in full: "red" becomes
    // "#ff0000" and "#abc" becomes "#aabbcc". An alpha part is dropped, so "#80ff0000" becomes
    // "#ff0000". Empty text is not a valid colour and gives the fallback.
    const QColor color(stored);
    return color.isValid() ? color.name() : fallback;
}

// Picks the entry whose data equals the key. findData gives -1 for an unknown key, and then the
// first entry is taken, which is "normal" for the weight and "solid" for the style; the order in
// which the combos are filled therefore matters.
void select_by_data(QComboBox* combo, const QString& key) {
    const int index = combo->findData(key);
    combo->setCurrentIndex(index >= 0 ? index : 0);
}

}  // namespace

// ---- AddTrainTypeDialog ------------------------------------------------------------

AddTrainTypeDialog::AddTrainTypeDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("種別の追加"));
    setFixedSize(480, 240);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    name_edit = new QLineEdit(this);
    name_edit->setPlaceholderText(QStringLiteral("例) 区間急行"));
    nickname_edit = new QLineEdit(this);
    nickname_edit->setPlaceholderText(QStringLiteral("例) ラピート"));
    short_name_edit = new QLineEdit(this);
    short_name_edit->setPlaceholderText(QStringLiteral("例) 区急"));
    short_name_edit->setFixedWidth(100);
    form->addRow(QStringLiteral("列車種別名:"), name_edit);
    form->addRow(QStringLiteral("列車愛称(なければ空欄):"), nickname_edit);
    form->addRow(QStringLiteral("短縮表記:"), short_name_edit);
    layout->addLayout(form);
    layout->addStretch();

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    add_button = new QPushButton(QStringLiteral("追加"), this);
    add_button->setProperty("class", QStringLiteral("ok_button"));
    cancel_button = new QPushButton(QStringLiteral("キャンセル"), this);
    set_accept_button(this, add_button);
    buttons->addWidget(add_button);
    buttons->addWidget(cancel_button);
    layout->addLayout(buttons);

    // Add goes through the field check instead of straight to accept(), so the dialog cannot be
    // accepted by this button with a required name blank. Cancel skips the check.
    connect(add_button, &QPushButton::clicked, this, &AddTrainTypeDialog::_on_add_clicked);
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
}

// Checks the name first, then the short name, and stops at the first blank one with the dialog
// still open and the input kept. Text of spaces alone counts as blank. The nickname may stay empty
// and is not checked. Trimming serves the test alone: the fields keep the text as typed, and the
// caller reads them after exec() returns.
void AddTrainTypeDialog::_on_add_clicked() {
    if (name_edit->text().trimmed().isEmpty()) {
        warn(this, QStringLiteral("列車種別名を入力してください。"));
        return;
    }
    if (short_name_edit->text().trimmed().isEmpty()) {
        warn(this, QStringLiteral("短縮表記を入力してください。"));
        return;
    }
    accept();
}

// ---- TrainTypeEditorDialog ---------------------------------------------------------

TrainTypeEditorDialog::TrainTypeEditorDialog(QWidget* parent, TovraxProject& project)
    : QDialog(parent), project(project) {
    setWindowTitle(QStringLiteral("種別情報"));
    setFixedSize(720, 540);
    auto* main_layout = new QHBoxLayout(this);
    main_layout->setContentsMargins(0, 0, 0, 0);
    main_layout->setSpacing(0);

    // Left: the list.
    auto* sidebar = new QWidget(this);
    sidebar->setFixedWidth(180);
    sidebar->setProperty("class", QStringLiteral("dialog_sidebar"));
    auto* side_layout = new QVBoxLayout(sidebar);
    side_layout->setContentsMargins(10, 10, 10, 10);
    side_layout->setSpacing(5);
    side_layout->addWidget(new QLabel(QStringLiteral("<b>種別の一覧</b>"), sidebar));
    train_type_list_widget = new QListWidget(sidebar);
    train_type_list_widget->setStyleSheet(QStringLiteral("font-size: 12px;"));
    train_type_list_widget->setItemDelegate(new HtmlDelegate(train_type_list_widget));
    // Dragging inside the list is how the user changes the order of the types; the resulting
    // rowsMoved signal stores it.
    train_type_list_widget->setDragDropMode(QAbstractItemView::InternalMove);
    train_type_list_widget->setSelectionMode(QAbstractItemView::SingleSelection);
    side_layout->addWidget(train_type_list_widget);
    add_train_type_button = new QPushButton(QStringLiteral("種別の追加"), sidebar);
    side_layout->addWidget(add_train_type_button);
    // The editor writes at once: Enter in its fields presses no button.
    set_accept_button(this, nullptr);
    main_layout->addWidget(sidebar);

    // Right: the form, or the placeholder.
    tt_right_stack = new QStackedWidget(this);
    tt_editor_page = new QWidget(tt_right_stack);
    auto* page_layout = new QVBoxLayout(tt_editor_page);
    page_layout->setContentsMargins(10, 10, 10, 10);
    auto* form = new QFormLayout;
    tt_name_edit = new QLineEdit(tt_editor_page);
    tt_nickname_edit = new QLineEdit(tt_editor_page);
    tt_short_name_edit = new QLineEdit(tt_editor_page);
    tt_short_name_edit->setFixedWidth(100);
    form->addRow(QStringLiteral("列車種別名:"), tt_name_edit);
    form->addRow(QStringLiteral("列車愛称:"), tt_nickname_edit);
    form->addRow(QStringLiteral("短縮表記:"), tt_short_name_edit);
    auto spacer = [this](int height) {
        auto* w = new QWidget(tt_editor_page);
        w->setFixedHeight(height);
        return w;
    };
    form->addRow(spacer(5));
    tt_in_service_check = new QCheckBox(QStringLiteral("営業列車"), tt_editor_page);
    form->addRow(QString(), tt_in_service_check);
    form->addRow(spacer(5));
    tt_main_color_picker = new ColorPickerWidget(DEFAULT_MAIN_COLOR, tt_editor_page);
    tt_bg_color_picker = new ColorPickerWidget(DEFAULT_BACKGROUND, tt_editor_page);
    form->addRow(QStringLiteral("種別の基本色:"), tt_main_color_picker);
    form->addRow(QStringLiteral("時刻表での背景色:"), tt_bg_color_picker);
    form->addRow(spacer(10));
    auto* graph_heading = new QLabel(QStringLiteral("<b>ダイアグラムでの表示</b>"), tt_editor_page);
    graph_heading->setStyleSheet(QStringLiteral("font-size: 14px;"));
    form->addRow(graph_heading);
    auto* combos = new QHBoxLayout;
    tt_weight_combo = new QComboBox(tt_editor_page);
    // The second argument is the value stored in the record, the first just the label shown.
    // Changing a label is harmless to saved data, while changing a value would make existing
    // records fall back to the first entry.
    tt_weight_combo->addItem(QStringLiteral("標準"), QStringLiteral("normal"));
    tt_weight_combo->addItem(QStringLiteral("太"), QStringLiteral("bold"));
    tt_weight_combo->addItem(QStringLiteral("細"), QStringLiteral("thin"));
    tt_style_combo = new QComboBox(tt_editor_page);
    tt_style_combo->addItem(QStringLiteral("実線"), QStringLiteral("solid"));
    tt_style_combo->addItem(QStringLiteral("破線"), QStringLiteral("dashed"));
    tt_style_combo->addItem(QStringLiteral("点線"), QStringLiteral("dotted"));
    combos->addWidget(tt_weight_combo);
    combos->addWidget(tt_style_combo);
    combos->addStretch();
    form->addRow(QStringLiteral("線のスタイル:"), combos);
    line_sample_widget = new LineSampleWidget(tt_editor_page);
    form->addRow(QStringLiteral("プレビュー"), line_sample_widget);
    page_layout->addLayout(form);
    page_layout->addStretch();
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    duplicate_tt_button = new QPushButton(QStringLiteral("この種別のコピーを作成"), tt_editor_page);
    duplicate_tt_button->setFixedWidth(200);
    duplicate_tt_button->setProperty("class", QStringLiteral("text_button"));
    delete_tt_button = new QPushButton(QStringLiteral("この種別を削除"), tt_editor_page);
    delete_tt_button->setFixedSize(120, 30);
    delete_tt_button->setProperty("class", QStringLiteral("delete_button"));
    bottom->addWidget(duplicate_tt_button);
    bottom->addWidget(delete_tt_button);
    page_layout->addLayout(bottom);
    tt_right_stack->addWidget(tt_editor_page);

    tt_placeholder_page = new QWidget(tt_right_stack);
    auto* placeholder_layout = new QVBoxLayout(tt_placeholder_page);
    tt_empty_label = new QLabel(QStringLiteral("種別を追加してください"), tt_placeholder_page);
    tt_empty_label->setAlignment(Qt::AlignCenter);
    tt_empty_label->setProperty("class", QStringLiteral("placeholder_label"));
    placeholder_layout->addWidget(tt_empty_label);
    tt_right_stack->addWidget(tt_placeholder_page);
    main_layout->addWidget(tt_right_stack, 1);

    // The connections come after the combos are filled, since adding the first entry already
    // changes the current index, and before the list is populated, since choosing row 0 below
    // relies on the selection signal to load the form.
    connect(train_type_list_widget, &QListWidget::itemSelectionChanged, this,
            &TrainTypeEditorDialog::_on_train_type_selected);
    // Rebuilding the list clears and adds rows but moves none, so it does not come back through
    // this signal and rewrite the order.
    connect(train_type_list_widget->model(), &QAbstractItemModel::rowsMoved, this,
            &TrainTypeEditorDialog::_on_train_types_reordered);
    connect(add_train_type_button, &QPushButton::clicked, this, &TrainTypeEditorDialog::_on_add_train_type);
    connect(duplicate_tt_button, &QPushButton::clicked, this, &TrainTypeEditorDialog::_on_duplicate_train_type);
    connect(delete_tt_button, &QPushButton::clicked, this, &TrainTypeEditorDialog::_on_delete_train_type);
    // textChanged fires on each keystroke, so the record and its row follow the typing; there is
    // no separate save step.
    for (QLineEdit* edit : {tt_name_edit, tt_nickname_edit, tt_short_name_edit})
        connect(edit, &QLineEdit::textChanged, this, &TrainTypeEditorDialog::_on_train_type_form_changed);
    connect(tt_in_service_check, &QCheckBox::stateChanged, this, &TrainTypeEditorDialog::_on_train_type_form_changed);
    for (QComboBox* combo : {tt_weight_combo, tt_style_combo})
        connect(combo, &QComboBox::currentIndexChanged, this, &TrainTypeEditorDialog::_on_train_type_form_changed);
    connect(tt_main_color_picker, &ColorPickerWidget::colorChanged, this,
            &TrainTypeEditorDialog::_on_tt_main_color_changed);
    connect(tt_bg_color_picker, &ColorPickerWidget::colorChanged, this,
            &TrainTypeEditorDialog::_on_tt_bg_color_changed);

    _set_tt_form_enabled(false);
    _populate_train_type_list();
    if (train_type_list_widget->count() > 0)
        train_type_list_widget->setCurrentRow(0);
}

// Builds the row's markup: the display name in the type's main colour. The name is escaped so that
// a "<" or "&" in it shows as text instead of being read as markup, and the colour goes through
// valid_color so that what lands inside the attribute is a plain "#rrggbb".
QString TrainTypeEditorDialog::row_text(const ObjectRef& train_type) {
    const QString color = valid_color(text(train_type, keys::main_color, DEFAULT_MAIN_COLOR), DEFAULT_MAIN_COLOR);
    return QStringLiteral("<font color='") + color + QStringLiteral("'>") +
           train_type_display_name(train_type).toHtmlEscaped() + QStringLiteral("</font>");
}

// Rebuilds the rows in the order of train_types_order. Item pointers taken before the call are
// dead afterwards, because clear() deletes the items, and no row is selected at the end; callers
// that want one must choose it themselves.
void TrainTypeEditorDialog::_populate_train_type_list() {
    train_type_list_widget->clear();
    for (const Value& id_value : *project.train_types_order) {
        const QString id = id_value.as_string();
        const ObjectRef record = project.train_types->get(id).as_object();
        auto* item = new QListWidgetItem(row_text(record));
        // The id is the row's link to its record: selection, reordering, duplicating and deleting
        // all read it from here, never from the shown text.
        item->setData(Qt::UserRole, id);
        item->setBackground(QColor(valid_color(text(record, keys::background_color, DEFAULT_BACKGROUND),
                                               DEFAULT_BACKGROUND)));
        train_type_list_widget->addItem(item);
    }
    // Clearing dropped the selection without telling the selection handler.
    _on_train_type_selected();
}

// The list allows a single selected row, so the first one is the selection; null when there is
// none.
QListWidgetItem* TrainTypeEditorDialog::_selected_item() const {
    const QList<QListWidgetItem*> selected = train_type_list_widget->selectedItems();
    return selected.isEmpty() ? nullptr : selected.first();
}

// Looks the selected row's record up afresh. A missing record and an empty one both give null, so
// the callers have one case to test and the form shows the placeholder for either.
ObjectRef TrainTypeEditorDialog::_selected_record() const {
    QListWidgetItem* item = _selected_item();
    if (!item)
        return nullptr;
    ObjectRef record = project.train_types->get(item->data(Qt::UserRole).toString()).as_object();
    return record && !record->empty() ? record : nullptr;
}

// Makes the row with this id current, which selects it and so loads the form. An id that is not in
// the list leaves the selection as it was.
void TrainTypeEditorDialog::_select_id(const QString& id) {
    for (int row = 0; row < train_type_list_widget->count(); ++row) {
        if (train_type_list_widget->item(row)->data(Qt::UserRole).toString() == id) {
            train_type_list_widget->setCurrentRow(row);
            return;
        }
    }
}

// Loads the selected record into the form, or shows the placeholder when there is none. It runs on
// the selection signal and is also called directly after a rebuild.
void TrainTypeEditorDialog::_on_train_type_selected() {
    const ObjectRef record = _selected_record();
    if (!record) {
        _set_tt_form_enabled(false);
        return;
    }
    _set_tt_form_enabled(true);
    duplicate_tt_button->setEnabled(true);
    {
        // The change handler writes the whole form back, not just the changed field. Without the
        // blockers, moving from type A to type B would set B's name, fire the handler, and store
        // A's short name, still in its field, into B. The blockers end with this scope, so later
        // edits are heard again.
        const QSignalBlocker b1(tt_name_edit), b2(tt_nickname_edit), b3(tt_short_name_edit),
            b4(tt_in_service_check), b5(tt_weight_combo), b6(tt_style_combo);
        tt_name_edit->setText(text(record, keys::train_type_name));
        tt_nickname_edit->setText(opt_text(record, keys::train_name).value_or(QString()));
        tt_short_name_edit->setText(text(record, keys::train_type_short_name));
        tt_in_service_check->setChecked(boolean(record, keys::is_in_service, true));
        tt_main_color_picker->set_color(text(record, keys::main_color, DEFAULT_MAIN_COLOR));
        tt_bg_color_picker->set_color(text(record, keys::background_color, DEFAULT_BACKGROUND));
        select_by_data(tt_weight_combo, text(record, keys::line_weight, QStringLiteral("normal")));
        select_by_data(tt_style_combo, text(record, keys::line_style, QStringLiteral("solid")));
    }
    // The sample reads the record and not the form's fields, so it has to be refreshed here by
    // hand while the change signals were held back.
    _update_line_sample();
}

// Writes the names, the service flag, the weight and the style to the selected record. The colours
// are left out because the two colour handlers store those. With nothing selected there is no
// record to write to, and the call does nothing.
void TrainTypeEditorDialog::_on_train_type_form_changed() {
    QListWidgetItem* item = _selected_item();
    const ObjectRef record = _selected_record();
    if (!item || !record)
        return;
    record->set(keys::train_type_name, tt_name_edit->text());
    const QString nickname = tt_nickname_edit->text().trimmed();
    // A nickname that is blank after trimming is stored as a default Value, not as an empty
    // string; loading turns a missing nickname back into an empty field. The two other names are
    // stored exactly as typed.
    record->set(keys::train_name, nickname.isEmpty() ? Value() : Value(nickname));
    record->set(keys::train_type_short_name, tt_short_name_edit->text());
    record->set(keys::is_in_service, tt_in_service_check->isChecked());
    record->set(keys::line_weight, tt_weight_combo->currentData().toString());
    record->set(keys::line_style, tt_style_combo->currentData().toString());
    // The sample and the row text are both built from the record, so they must come after the
    // writes above.
    _update_line_sample();
    item->setText(row_text(record));
    _mark_modified();
}

void TrainTypeEditorDialog::_on_tt_main_color_changed(const QString& color) {
    const ObjectRef record = _selected_record();
    if (!record)
        return;
    // The colour has to be in the record before the shared handler runs, because that handler
    // redraws the sample and the row from the record.
    record->set(keys::main_color, color);
    _on_train_type_form_changed();
}

void TrainTypeEditorDialog::_on_tt_bg_color_changed(const QString& color) {
    QListWidgetItem* item = _selected_item();
    const ObjectRef record = _selected_record();
    if (!item || !record)
        return;
    record->set(keys::background_color, color);
    // The shared handler renews the row's text but not its background, so the background is set
    // here.
    item->setBackground(QColor(valid_color(color, DEFAULT_BACKGROUND)));
    _on_train_type_form_changed();
}

void TrainTypeEditorDialog::_update_line_sample() {
    const ObjectRef record = _selected_record();
    if (!record)
        return;
    line_sample_widget->set_line_properties(
        valid_color(text(record, keys::main_color, DEFAULT_MAIN_COLOR), DEFAULT_MAIN_COLOR),
        text(record, keys::line_weight, QStringLiteral("normal")), text(record, keys::line_style, QStringLiteral("solid")));
}

// Switches between the form and the placeholder page; the delete button follows the same state.
void TrainTypeEditorDialog::_set_tt_form_enabled(bool enabled) {
    tt_right_stack->setCurrentWidget(enabled ? tt_editor_page : tt_placeholder_page);
    delete_tt_button->setEnabled(enabled);
}

// Reads the new order back from the rows after a drag. With ids a, b, c, dragging c to the top
// stores c, a, b.
void TrainTypeEditorDialog::_on_train_types_reordered() {
    ArrayRef order = make_array();
    for (int row = 0; row < train_type_list_widget->count(); ++row)
        order->push_back(train_type_list_widget->item(row)->data(Qt::UserRole).toString());
    *project.train_types_order = std::move(*order);
    _mark_modified();
}

void TrainTypeEditorDialog::_on_add_train_type() {
    AddTrainTypeDialog form(this);
    if (form.exec() != QDialog::Accepted)
        return;
    const QString id = add_train_type(project, form.name_edit->text(), form.nickname_edit->text(),
                                      form.short_name_edit->text());
    _populate_train_type_list();
    // The new row exists only after the rebuild, so the selection has to follow it; selecting then
    // loads the new type into the form.
    _select_id(id);
    _mark_modified();
}

void TrainTypeEditorDialog::_on_duplicate_train_type() {
    QListWidgetItem* item = _selected_item();
    if (!item) {
        warn(this, QStringLiteral("複製する列車種別を選択してください。"));
        return;
    }
    // An empty id means that no copy was made. The list is then left alone and the project is not
    // marked as modified.
    const QString id = duplicate_train_type(project, item->data(Qt::UserRole).toString());
    if (id.isEmpty()) {
        warn(this, QStringLiteral("選択された列車種別データが見つかりません。"));
        return;
    }
    _populate_train_type_list();
    // The copy is taken to be the last row, which relies on duplicate_train_type putting it at the
    // end of train_types_order.
    train_type_list_widget->setCurrentRow(train_type_list_widget->count() - 1);
    _mark_modified();
}

void TrainTypeEditorDialog::_on_delete_train_type() {
    QListWidgetItem* item = _selected_item();
    if (!item)
        return;
    // The id is copied out now because the rebuild below deletes the item.
    const QString id = item->data(Qt::UserRole).toString();
    // No is the default button, so pressing Enter at once keeps the type.
    const auto answer =
        ask(this, QMessageBox::Question, QStringLiteral("列車種別の削除"),
            QStringLiteral("この列車種別を削除すると、この種別が設定されている全ての列車から種別情報が削除されます。\n"
                           "本当に列車種別を削除しますか？"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return;
    delete_train_type(project, id, &report);
    _populate_train_type_list();
    // After the last type is gone there is no row to choose, and the rebuild has already switched
    // to the placeholder.
    if (train_type_list_widget->count() > 0)
        train_type_list_widget->setCurrentRow(0);
    _mark_modified();
}

// Tells the window above that the project has unsaved changes. The search starts at the dialog's
// parent; when no window is found there, nothing is marked.
void TrainTypeEditorDialog::_mark_modified() {
    if (WindowAccess* access = find_window_access(parentWidget()))
        access->set_modified(true);
}

}  // namespace tovrax
