/*
 * Runs the diagram editor and the two forms that name a new or copied diagram. The editor keeps no
 * draft: a list row carries its diagram's id under Qt::UserRole, slots look the record up by that
 * id, write the change straight into the project and then mark the window modified. Adding,
 * copying and deleting go through the core functions and rebuild the list afterwards, which runs
 * the selection slot and refills the form. The project is held by reference, so it must outlive
 * the dialogs. The calendar tab shows the same project data and is told about changes made on the
 * diagram tab.
 */
#include "dialogs/diagram.h"

#include "common/gui_utils.h"
#include "common/prompts.h"
#include "common/widgets.h"
#include "common/window_access.h"
#include "core/diagram_edit.h"
#include "core/keys.h"
#include "dialogs/diagram_calendar.h"

#include <QColor>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVBoxLayout>

namespace tovrax {

namespace {

const QString ERROR_TINT = QStringLiteral("background-color: #ffeeee;");
// Stands in for a missing or unreadable colour, and is also the picker's starting colour, so rows
// and form agree on what a diagram without a colour looks like.
const QString DEFAULT_DIAGRAM_COLOR = QStringLiteral("#cccccc");

// Starts with the widget itself and climbs the parent chain until something implements
// WindowAccess. Null when the top is reached without a match, or when the widget passed in is
// null.
WindowAccess* window_above(QWidget* widget) {
    for (; widget; widget = widget->parentWidget())
        if (auto* access = dynamic_cast<WindowAccess*>(widget))
            return access;
    return nullptr;
}

// A diagram's name as lists show it: the id only when the record has no name key.
QString shown_name(const ObjectRef& diagram, const QString& id) {
    if (!diagram)
        return id;
    const Value* name = diagram->find(keys::diagram_name);
    return name ? name->as_string() : id;
}

QColor row_background(const ObjectRef& diagram) {
    const QColor color(text(diagram, keys::background_color, DEFAULT_DIAGRAM_COLOR));
    // QColor reports text it cannot parse, such as "#12", as invalid. Falling back here keeps the
    // row colour and the text colour computed from it usable.
    return color.isValid() ? color : QColor(DEFAULT_DIAGRAM_COLOR);
}

// The row's background and a text colour that reads on it.
void paint_row(QListWidgetItem* item, const ObjectRef& diagram) {
    const QColor background = row_background(diagram);
    item->setBackground(background);
    item->setForeground(text_color_on(background));
}

}  // namespace

// ---- the add and copy forms --------------------------------------------------------

DiagramFormDialog::DiagramFormDialog(QWidget* parent, const TovraxProject& project, const QString& title,
                                     const QString& id_label, const QString& name_label, const QString& accept_text)
    : QDialog(parent), project(project) {
    setWindowTitle(title);
    setFixedSize(480, 320);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(id_label, this));
    id_edit = new QLineEdit(this);
    id_edit->setPlaceholderText(QStringLiteral("例) weekday"));
    layout->addWidget(id_edit);
    warning_label = new QLabel(this);
    // Plain text shows the message literally; with automatic detection, a message containing
    // markup characters could be rendered as rich text.
    warning_label->setTextFormat(Qt::PlainText);
    warning_label->setStyleSheet(QStringLiteral("color: red; padding-left: 5px;"));
    layout->addWidget(warning_label);
    layout->addWidget(new QLabel(name_label, this));
    name_edit = new QLineEdit(this);
    name_edit->setPlaceholderText(QStringLiteral("例) 平日ダイヤ"));
    layout->addWidget(name_edit);
    layout->addWidget(new QLabel(QStringLiteral("ダイヤ名の1文字表記:"), this));
    initial_edit = new QLineEdit(this);
    initial_edit->setPlaceholderText(QStringLiteral("例) 平"));
    initial_edit->setFixedWidth(80);
    layout->addWidget(initial_edit);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    accept_button = new QPushButton(accept_text, this);
    accept_button->setProperty("class", QStringLiteral("ok_button"));
    cancel_button = new QPushButton(QStringLiteral("キャンセル"), this);
    set_accept_button(this, accept_button);
    buttons->addWidget(accept_button);
    buttons->addWidget(cancel_button);
    layout->addLayout(buttons);

    // textChanged also fires when code sets the text, so an id error disappears on the first
    // change of the id, whoever makes it.
    connect(id_edit, &QLineEdit::textChanged, this, &DiagramFormDialog::_clear_id_error);
    // The cut to one character waits for Enter or for the focus to leave, so the user can type
    // several characters and correct them undisturbed.
    connect(initial_edit, &QLineEdit::editingFinished, this, &DiagramFormDialog::_on_initial_editing_finished);
    connect(accept_button, &QPushButton::clicked, this, &DiagramFormDialog::_on_accept_clicked);
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
}

void DiagramFormDialog::_clear_id_error() {
    id_edit->setStyleSheet(QString());
    warning_label->clear();
}

void DiagramFormDialog::_on_initial_editing_finished() {
    // Counts code points, not QString units: a character stored as a surrogate pair has size 2 but
    // counts as one and is kept. "平日" counts as 2 and becomes "平". setText does not emit
    // editingFinished, so this does not call itself again.
    if (code_point_count(initial_edit->text()) > 1)
        initial_edit->setText(first_code_point(initial_edit->text()));
}

void DiagramFormDialog::_on_accept_clicked() {
    // The button may take the click before the initial field reported its edit finished.
    _on_initial_editing_finished();
    const QString id = id_edit->text().trimmed();
    const QString initial = initial_edit->text().trimmed();
    // Both tints are dropped before checking, so a field corrected since the last press does not
    // stay marked while the other one is reported.
    id_edit->setStyleSheet(QString());
    initial_edit->setStyleSheet(QString());
    // An empty message means the id is acceptable. The id is checked first and its failure wins:
    // with a bad id and an empty initial, the form reports the id and leaves the initial unmarked
    // until the next press.
    QString message = check_new_diagram_id(project, id);
    QLineEdit* field = id_edit;
    if (message.isEmpty() && initial.isEmpty()) {
        message = QStringLiteral("1文字表記を指定してください");
        field = initial_edit;
    }
    if (!message.isEmpty()) {
        warning_label->setText(message);
        field->setStyleSheet(ERROR_TINT);
        // Returning before accept() keeps the form open with what the user typed. A caller that
        // sees Accepted can therefore rely on the id and the initial having passed.
        return;
    }
    accept();
}

AddDiagramDialog::AddDiagramDialog(QWidget* parent, const TovraxProject& project)
    : DiagramFormDialog(parent, project, QStringLiteral("運転ダイヤの追加"), QStringLiteral("ダイヤID:"),
                        QStringLiteral("ダイヤ名:"), QStringLiteral("追加")) {
    add_button = accept_button;
    // While the coupling holds, each change of the name rewrites the initial, so typing "平日"
    // leaves "平" there. Nothing sets the flag back to true: once the user edits the initial, even
    // just to delete it, the name no longer touches it.
    connect(name_edit, &QLineEdit::textChanged, this, [this](const QString& name) {
        if (initial_follows_name)
            initial_edit->setText(first_code_point(name));
    });
    // Only the user's own edits end the coupling, not the text set above.
    connect(initial_edit, &QLineEdit::textEdited, this, [this] { initial_follows_name = false; });
}

DuplicateDiagramDialog::DuplicateDiagramDialog(QWidget* parent, const TovraxProject& project,
                                               const QString& source_diagram_id)
    : DiagramFormDialog(parent, project, QStringLiteral("ダイヤの複製"), QStringLiteral("新しいダイヤのID:"),
                        QStringLiteral("新しいダイヤ名:"), QStringLiteral("OK")) {
    ok_button = accept_button;
    // Proposes an id from the source, "weekday" giving "weekday_copy", without looking whether it
    // is taken; the check on accept decides that. The initial stays empty on purpose of the form's
    // rule: it cannot be accepted until the user enters one.
    id_edit->setText(source_diagram_id + QStringLiteral("_copy"));
    name_edit->setText(text(project.diagram(source_diagram_id), keys::diagram_name) + QStringLiteral("のコピー"));
}

// ---- the editor --------------------------------------------------------------------

DiagramEditorDialog::DiagramEditorDialog(QWidget* parent, TovraxProject& project, const QString& initial_diagram_id)
    : QDialog(parent), project(project), initial_diagram_id(initial_diagram_id) {
    setWindowTitle(QStringLiteral("運転ダイヤ情報"));
    setFixedSize(800, 640);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    tab_widget = new QTabWidget(this);
    layout->addWidget(tab_widget);
    diagram_tab = _build_diagram_tab();
    tab_widget->addTab(diagram_tab, QStringLiteral("ダイヤ情報"));
    calendar_tab = _build_calendar_tab();
    // _on_tab_changed recognises the calendar by index 1, so this tab must stay the second one
    // added.
    tab_widget->addTab(calendar_tab, QStringLiteral("カレンダー"));
    connect(tab_widget, &QTabWidget::currentChanged, this, &DiagramEditorDialog::_on_tab_changed);

    // Filling comes after both tabs are built and connected: selecting a row here runs
    // _on_diagram_selected through the signal, and that slot needs the form widgets to exist.
    _populate_diagram_list();
    _populate_cal_diag_combo();
    _rebuild_period_accordions();
    _update_calendar_details();
}

DiagramEditorDialog::~DiagramEditorDialog() = default;

QWidget* DiagramEditorDialog::_build_diagram_tab() {
    auto* tab = new QWidget(this);
    auto* layout = new QHBoxLayout(tab);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* sidebar = new QWidget(tab);
    sidebar->setFixedWidth(220);
    sidebar->setProperty("class", QStringLiteral("dialog_sidebar"));
    auto* side = new QVBoxLayout(sidebar);
    side->setContentsMargins(10, 10, 10, 10);
    side->setSpacing(5);
    side->addWidget(new QLabel(QStringLiteral("<b>ダイヤの一覧</b>"), sidebar));
    diagram_list_widget = new QListWidget(sidebar);
    // InternalMove lets rows be dragged within this list but not in from or out to other widgets.
    diagram_list_widget->setDragDropMode(QAbstractItemView::InternalMove);
    side->addWidget(diagram_list_widget);
    add_diagram_button = new QPushButton(QStringLiteral("ダイヤの追加"), sidebar);
    side->addWidget(add_diagram_button);
    layout->addWidget(sidebar);

    right_stack = new QStackedWidget(tab);
    placeholder_page = new QWidget(right_stack);
    auto* placeholder_layout = new QVBoxLayout(placeholder_page);
    auto* placeholder = new QLabel(QStringLiteral("ダイヤを追加してください"), placeholder_page);
    placeholder->setAlignment(Qt::AlignCenter);
    placeholder->setProperty("class", QStringLiteral("placeholder_label"));
    placeholder_layout->addWidget(placeholder);
    right_stack->addWidget(placeholder_page);

    edit_form_page = new QWidget(right_stack);
    auto* form = new QVBoxLayout(edit_form_page);
    form->setContentsMargins(20, 20, 20, 20);
    form->setSpacing(10);
    form->addWidget(new QLabel(QStringLiteral("ダイヤID(変更不可):"), edit_form_page));
    diagram_id_display = new QLineEdit(edit_form_page);
    diagram_id_display->setReadOnly(true);
    diagram_id_display->setStyleSheet(QStringLiteral("background-color: #eeeeee; color: #888888;"));
    form->addWidget(diagram_id_display);
    form->addWidget(new QLabel(QStringLiteral("ダイヤ名:"), edit_form_page));
    diagram_name_edit = new QLineEdit(edit_form_page);
    form->addWidget(diagram_name_edit);
    form->addWidget(new QLabel(QStringLiteral("ダイヤ名の1文字表記:"), edit_form_page));
    diagram_initial_edit = new QLineEdit(edit_form_page);
    diagram_initial_edit->setFixedWidth(80);
    form->addWidget(diagram_initial_edit);
    form->addSpacing(10);
    form->addWidget(new QLabel(QStringLiteral("背景色:"), edit_form_page));
    background_color_picker = new ColorPickerWidget(DEFAULT_DIAGRAM_COLOR, edit_form_page);
    form->addWidget(background_color_picker);
    form->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    duplicate_diagram_button = new QPushButton(QStringLiteral("このダイヤを複製"), edit_form_page);
    duplicate_diagram_button->setProperty("class", QStringLiteral("text_button"));
    duplicate_diagram_button->setCursor(Qt::PointingHandCursor);
    delete_diagram_button = new QPushButton(QStringLiteral("このダイヤを削除"), edit_form_page);
    delete_diagram_button->setFixedSize(120, 30);
    delete_diagram_button->setProperty("class", QStringLiteral("delete_button"));
    buttons->addWidget(duplicate_diagram_button);
    buttons->addWidget(delete_diagram_button);
    // The editor writes at once: Enter in its fields presses no button.
    set_accept_button(this, nullptr);
    form->addLayout(buttons);
    right_stack->addWidget(edit_form_page);
    // The sidebar has a fixed width of 220, so the stretch factor gives the remaining width to the
    // form or the placeholder.
    layout->addWidget(right_stack, 1);

    connect(diagram_list_widget, &QListWidget::itemSelectionChanged, this, &DiagramEditorDialog::_on_diagram_selected);
    // QListWidget has no signal of its own for a dragged row, so the move is taken from its model,
    // which reports it after the rows are in their new places.
    connect(diagram_list_widget->model(), &QAbstractItemModel::rowsMoved, this,
            &DiagramEditorDialog::_on_diagrams_reordered);
    connect(add_diagram_button, &QPushButton::clicked, this, &DiagramEditorDialog::_on_add_diagram);
    connect(duplicate_diagram_button, &QPushButton::clicked, this, &DiagramEditorDialog::_on_duplicate_diagram);
    connect(delete_diagram_button, &QPushButton::clicked, this, &DiagramEditorDialog::_on_delete_diagram);
    // textChanged reports setText as well as typing. Code that loads a record into these fields
    // has to block their signals, or loading would count as an edit.
    connect(diagram_name_edit, &QLineEdit::textChanged, this, &DiagramEditorDialog::_on_diagram_name_changed);
    connect(diagram_initial_edit, &QLineEdit::textChanged, this, &DiagramEditorDialog::_on_diagram_initial_changed);
    // The initial is stored on each change and shortened when editing ends. The shortening sets
    // the text, which fires textChanged again and so stores the shortened value: "平日" is in the
    // record while typing, "平" afterwards.
    connect(diagram_initial_edit, &QLineEdit::editingFinished, this,
            &DiagramEditorDialog::_on_diagram_initial_editing_finished);
    connect(background_color_picker, &ColorPickerWidget::colorChanged, this,
            &DiagramEditorDialog::_on_background_color_changed);
    return tab;
}

// The search begins at the parent, not at this dialog. Without a window that offers access nothing
// is marked, and the change to the project stands all the same.
void DiagramEditorDialog::_mark_modified() {
    if (WindowAccess* access = find_window_access(parentWidget()))
        access->set_modified(true);
}

QMessageBox::StandardButton DiagramEditorDialog::_ask(QMessageBox::Icon icon, const QString& title,
                                                      const QString& text, QMessageBox::StandardButtons buttons,
                                                      QMessageBox::StandardButton def) {
    // A window may offer access and still have no message prompt set, hence the second test; both
    // cases fall through to the standard prompts.
    if (WindowAccess* access = window_above(this))
        if (access->app_prompts().message)
            return access->app_prompts().message(this, icon, title, text, buttons, def);
    return AppPrompts::standard().message(this, icon, title, text, buttons, def);
}

// ---- the list and the form ---------------------------------------------------------

void DiagramEditorDialog::_populate_diagram_list() {
    diagram_list_widget->clear();
    int select_row = 0;
    for (const Value& id_value : *project.diagrams_order) {
        const QString id = id_value.as_string();
        const ObjectRef diagram = project.diagram(id);
        auto* item = new QListWidgetItem(shown_name(diagram, id));
        item->setData(Qt::UserRole, id);
        paint_row(item, diagram);
        // The count is read before the item is added, so it equals the row this item is about to
        // get: for the order a, b, c and the wanted id c it is 2. An empty or unknown id leaves
        // row 0. The wanted id is kept, so later rebuilds return to it too, and callers that want
        // another row call _select_id afterwards.
        if (!initial_diagram_id.isEmpty() && id == initial_diagram_id)
            select_row = diagram_list_widget->count();
        diagram_list_widget->addItem(item);
    }
    // With rows present, setting the current row selects it and the signal fills the form. An
    // empty list has no row to select, so the slot is called directly to bring up the placeholder.
    if (diagram_list_widget->count() > 0)
        diagram_list_widget->setCurrentRow(select_row);
    else
        _on_diagram_selected();
}

QListWidgetItem* DiagramEditorDialog::_selected_item() const {
    const QList<QListWidgetItem*> selected = diagram_list_widget->selectedItems();
    return selected.isEmpty() ? nullptr : selected.first();
}

ObjectRef DiagramEditorDialog::_selected_record() const {
    QListWidgetItem* item = _selected_item();
    // Looked up by the id stored in the row, not by its text, since names can be edited and need
    // not be unique. Null without a selection, so callers test the result before writing.
    return item ? project.diagram(item->data(Qt::UserRole).toString()) : nullptr;
}

// Selecting the row also loads its form through the selection signal. An id that is not in the
// list leaves the selection as it was.
void DiagramEditorDialog::_select_id(const QString& id) {
    for (int row = 0; row < diagram_list_widget->count(); ++row)
        if (diagram_list_widget->item(row)->data(Qt::UserRole).toString() == id) {
            diagram_list_widget->setCurrentRow(row);
            return;
        }
}

void DiagramEditorDialog::_set_form_enabled(bool enabled) {
    right_stack->setCurrentWidget(enabled ? edit_form_page : placeholder_page);
    for (QWidget* w : std::initializer_list<QWidget*>{diagram_name_edit, diagram_initial_edit, background_color_picker,
                                                      duplicate_diagram_button, delete_diagram_button})
        w->setEnabled(enabled);
}

void DiagramEditorDialog::_on_diagram_selected() {
    QListWidgetItem* item = _selected_item();
    const ObjectRef diagram = _selected_record();
    if (!item || !diagram) {
        _set_form_enabled(false);
        // Without a row the fields are emptied. A row whose id has no record keeps the old field
        // text, which the placeholder page covers.
        if (!item) {
            const QSignalBlocker b1(diagram_name_edit), b2(diagram_initial_edit);
            diagram_id_display->clear();
            diagram_name_edit->clear();
            diagram_initial_edit->clear();
        }
        return;
    }
    _set_form_enabled(true);
    // The blockers last until the end of the function. Without them, filling in the name and
    // initial would run the edit slots, which write to the record and mark the project modified
    // merely because a row was selected.
    const QSignalBlocker b1(diagram_name_edit), b2(diagram_initial_edit);
    diagram_id_display->setText(item->data(Qt::UserRole).toString());
    diagram_name_edit->setText(text(diagram, keys::diagram_name));
    diagram_initial_edit->setText(text(diagram, keys::diagram_initial));
    background_color_picker->set_color(text(diagram, keys::background_color, DEFAULT_DIAGRAM_COLOR));
}

void DiagramEditorDialog::_on_diagram_name_changed(const QString& name) {
    QListWidgetItem* item = _selected_item();
    const ObjectRef diagram = _selected_record();
    if (!item || !diagram)
        return;
    diagram->set(keys::diagram_name, name);
    item->setText(name);
    _mark_modified();
    _refresh_calendar_tab();
}

void DiagramEditorDialog::_on_diagram_initial_changed(const QString& initial) {
    const ObjectRef diagram = _selected_record();
    if (!diagram)
        return;
    diagram->set(keys::diagram_initial, initial);
    _mark_modified();
}

void DiagramEditorDialog::_on_diagram_initial_editing_finished() {
    if (code_point_count(diagram_initial_edit->text()) > 1)
        diagram_initial_edit->setText(first_code_point(diagram_initial_edit->text()));
}

void DiagramEditorDialog::_on_background_color_changed(const QString& color) {
    QListWidgetItem* item = _selected_item();
    const ObjectRef diagram = _selected_record();
    if (!item || !diagram)
        return;
    diagram->set(keys::background_color, color);
    // paint_row reads the colour back from the record, so the record has to be written first.
    paint_row(item, diagram);
    _mark_modified();
    // Names and order are unchanged here, so the calendar's cells are updated without the full tab
    // refresh that the other edits use.
    calendar_widget->updateCells();
}

void DiagramEditorDialog::_on_diagrams_reordered() {
    // The order is rebuilt from all rows instead of being derived from the signal's indexes:
    // dragging c to the top of a, b, c gives c, a, b. Assigning through the pointer replaces the
    // contents of the project's existing array.
    Array order;
    for (int row = 0; row < diagram_list_widget->count(); ++row)
        order.push_back(diagram_list_widget->item(row)->data(Qt::UserRole).toString());
    *project.diagrams_order = std::move(order);
    _mark_modified();
    _refresh_calendar_tab();
}

void DiagramEditorDialog::_on_add_diagram() {
    AddDiagramDialog form(this, project);
    if (form.exec() != QDialog::Accepted)
        return;
    // The form checked the trimmed text but its fields still hold what was typed, so the same
    // trimming is repeated here: " weekday " was checked as "weekday" and must be added as that.
    const QString id = form.id_edit->text().trimmed();
    add_diagram(project, id, form.name_edit->text().trimmed(), form.initial_edit->text().trimmed());
    _populate_diagram_list();
    // The rebuild has just selected the initial diagram or the first row; this moves the selection
    // to the new one. It has to follow the rebuild, as the row did not exist before.
    _select_id(id);
    _mark_modified();
    _refresh_calendar_tab();
}

void DiagramEditorDialog::_on_duplicate_diagram() {
    QListWidgetItem* item = _selected_item();
    if (!item || !_selected_record())
        return;
    // The id is copied out because rebuilding the list deletes its items, after which the item
    // pointer must not be used.
    const QString source_id = item->data(Qt::UserRole).toString();
    DuplicateDiagramDialog form(this, project, source_id);
    if (form.exec() != QDialog::Accepted)
        return;
    const QString id = form.id_edit->text().trimmed();
    duplicate_diagram(project, source_id, id, form.name_edit->text().trimmed(), form.initial_edit->text().trimmed());
    _populate_diagram_list();
    _select_id(id);
    _mark_modified();
    _refresh_calendar_tab();
}

void DiagramEditorDialog::_on_delete_diagram() {
    QListWidgetItem* item = _selected_item();
    if (!item)
        return;
    const QString id = item->data(Qt::UserRole).toString();
    const QString name = shown_name(project.diagram(id), id);
    const auto answer = _ask(QMessageBox::Question, QStringLiteral("運転ダイヤの削除"),
                             QStringLiteral("「%1」を削除しますか？\n"
                                            "このダイヤを削除すると、このダイヤのみに登録されている列車も全て削除されます。\n"
                                            "本当にダイヤを削除しますか？")
                                 .arg(name),
                             QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    // Any answer but Yes, including the default No, leaves the project untouched.
    if (answer != QMessageBox::Yes)
        return;
    // The report belongs to the dialog, not to this call, so one object receives the results of
    // each deletion made while the editor is open.
    delete_diagram(project, id, &report);
    // No row is chosen explicitly after a deletion: the rebuild selects the initial diagram if it
    // is still listed, otherwise the first row, and an empty list shows the placeholder.
    _populate_diagram_list();
    _mark_modified();
    _refresh_calendar_tab();
}

void DiagramEditorDialog::_on_tab_changed(int index) {
    if (index == 1)
        _refresh_calendar_tab();
}

}  // namespace tovrax
