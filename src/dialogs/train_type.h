#pragma once
// The train type editor: the list of types (dragged to reorder), the form of the selected
// type written at every change, copies and deletions; and the small form that names a new
// type. Everything goes into the project at once, outside the edit history.

#include "core/editor_report.h"
#include "core/project.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QStackedWidget;
class QWidget;

namespace tovrax {

class ColorPickerWidget;
class LineSampleWidget;

class AddTrainTypeDialog : public QDialog {
    Q_OBJECT
public:
    explicit AddTrainTypeDialog(QWidget* parent = nullptr);

    QLineEdit* name_edit = nullptr;
    QLineEdit* nickname_edit = nullptr;
    QLineEdit* short_name_edit = nullptr;
    QPushButton* add_button = nullptr;
    QPushButton* cancel_button = nullptr;

    void _on_add_clicked();
};

class TrainTypeEditorDialog : public QDialog {
    Q_OBJECT
public:
    TrainTypeEditorDialog(QWidget* parent, TovraxProject& project);

    TovraxProject& project;
    // What this run removed or rewrote, for the window's edit history.
    EditorReport report;

    QListWidget* train_type_list_widget = nullptr;
    QPushButton* add_train_type_button = nullptr;
    QStackedWidget* tt_right_stack = nullptr;
    QWidget* tt_editor_page = nullptr;
    QWidget* tt_placeholder_page = nullptr;
    QLabel* tt_empty_label = nullptr;
    QLineEdit* tt_name_edit = nullptr;
    QLineEdit* tt_nickname_edit = nullptr;
    QLineEdit* tt_short_name_edit = nullptr;
    QCheckBox* tt_in_service_check = nullptr;
    ColorPickerWidget* tt_main_color_picker = nullptr;
    ColorPickerWidget* tt_bg_color_picker = nullptr;
    QComboBox* tt_weight_combo = nullptr;
    QComboBox* tt_style_combo = nullptr;
    LineSampleWidget* line_sample_widget = nullptr;
    QPushButton* duplicate_tt_button = nullptr;
    QPushButton* delete_tt_button = nullptr;

    void _populate_train_type_list();
    void _on_train_type_selected();
    void _on_train_type_form_changed();
    void _on_tt_main_color_changed(const QString& color);
    void _on_tt_bg_color_changed(const QString& color);
    void _on_train_types_reordered();
    void _on_add_train_type();
    void _on_duplicate_train_type();
    void _on_delete_train_type();
    void _update_line_sample();
    void _set_tt_form_enabled(bool enabled);

    // The rich text of a list row: the display name escaped, in the type's colour.
    static QString row_text(const ObjectRef& train_type);

private:
    QListWidgetItem* _selected_item() const;
    // The record of the selected row; null without one.
    ObjectRef _selected_record() const;
    void _select_id(const QString& id);
    void _mark_modified();
};

}  // namespace tovrax
