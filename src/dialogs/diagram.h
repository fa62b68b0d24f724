#pragma once
// The diagram editor: tab "ダイヤ情報" lists the diagrams (dragged to reorder) with the form
// of the selected one, adds, copies and deletes diagrams; tab "カレンダー" is the operating
// calendar (dialogs/diagram_calendar.h). Everything goes into the project at once, outside
// the edit history. Also the two small forms that name a new or copied diagram.

#include "core/calendar.h"
#include "core/editor_report.h"
#include "core/project.h"
#include "core/text_scan.h"

#include <QDialog>
#include <QList>
#include <QMessageBox>
#include <QString>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTabWidget;
class QVBoxLayout;
class QWidget;

namespace tovrax {

class CalendarPeriodAccordion;
class ColorPickerWidget;
class DiagramCalendarWidget;

// The layout and the checks the add and copy forms share.
class DiagramFormDialog : public QDialog {
    Q_OBJECT
public:
    QLineEdit* id_edit = nullptr;
    QLineEdit* name_edit = nullptr;
    QLineEdit* initial_edit = nullptr;
    QLabel* warning_label = nullptr;
    QPushButton* accept_button = nullptr;
    QPushButton* cancel_button = nullptr;

    // Checks the stripped id and initial; accepts the form when they pass, else shows the
    // first failure in place.
    void _on_accept_clicked();

protected:
    DiagramFormDialog(QWidget* parent, const TovraxProject& project, const QString& title, const QString& id_label,
                      const QString& name_label, const QString& accept_text);
    void _clear_id_error();
    void _on_initial_editing_finished();

    const TovraxProject& project;
};

class AddDiagramDialog : public DiagramFormDialog {
    Q_OBJECT
public:
    AddDiagramDialog(QWidget* parent, const TovraxProject& project);
    QPushButton* add_button = nullptr;

private:
    // The initial follows the name until the user edits the initial.
    bool initial_follows_name = true;
};

class DuplicateDiagramDialog : public DiagramFormDialog {
    Q_OBJECT
public:
    DuplicateDiagramDialog(QWidget* parent, const TovraxProject& project, const QString& source_diagram_id);
    QPushButton* ok_button = nullptr;
};

class DiagramEditorDialog : public QDialog {
    Q_OBJECT
public:
    // initial_diagram_id: the diagram to select first; empty for none (the first row).
    DiagramEditorDialog(QWidget* parent, TovraxProject& project, const QString& initial_diagram_id = {});
    ~DiagramEditorDialog() override;

    TovraxProject& project;
    QString initial_diagram_id;
    // What this run removed or rewrote, for the window's edit history.
    EditorReport report;
    QList<CalendarPeriodAccordion*> period_widgets;
    HolidayCache holiday_sets;

    QTabWidget* tab_widget = nullptr;
    QWidget* diagram_tab = nullptr;
    QWidget* calendar_tab = nullptr;

    // Tab "ダイヤ情報".
    QListWidget* diagram_list_widget = nullptr;
    QPushButton* add_diagram_button = nullptr;
    QStackedWidget* right_stack = nullptr;
    QWidget* placeholder_page = nullptr;
    QWidget* edit_form_page = nullptr;
    QLineEdit* diagram_id_display = nullptr;
    QLineEdit* diagram_name_edit = nullptr;
    QLineEdit* diagram_initial_edit = nullptr;
    ColorPickerWidget* background_color_picker = nullptr;
    QPushButton* duplicate_diagram_button = nullptr;
    QPushButton* delete_diagram_button = nullptr;

    // Tab "カレンダー".
    QScrollArea* calendar_scroll_area = nullptr;
    QWidget* calendar_scroll_content = nullptr;
    DiagramCalendarWidget* calendar_widget = nullptr;
    QLabel* cal_selection_label = nullptr;
    QComboBox* cal_diag_combo = nullptr;
    QLabel* cal_default_diag_label = nullptr;
    QLabel* period_area_label = nullptr;
    QWidget* period_area_widget = nullptr;
    QVBoxLayout* period_area_layout = nullptr;
    QLabel* period_empty_label = nullptr;
    QPushButton* add_period_button = nullptr;
    QPushButton* sort_periods_button = nullptr;

    void _populate_diagram_list();
    void _on_diagram_selected();
    void _on_diagram_name_changed(const QString& text);
    void _on_diagram_initial_changed(const QString& text);
    void _on_diagram_initial_editing_finished();
    void _on_background_color_changed(const QString& color);
    void _on_diagrams_reordered();
    void _on_add_diagram();
    void _on_duplicate_diagram();
    void _on_delete_diagram();

    void _refresh_calendar_tab();
    void _populate_cal_diag_combo();
    void _update_calendar_details();
    void _on_cal_diag_activated(int index);
    void _update_periods_ui_state();
    void _sort_periods();
    void _rebuild_period_accordions();
    void _remove_period_accordion(CalendarPeriodAccordion* section);
    void _on_add_period();
    void _on_period_start_date_modified();
    void _check_period_overlaps();
    void _on_tab_changed(int index);

    // set_modified(true) of the window that opened the editor, when it offers it.
    void _mark_modified();
    // A question or warning through the window's prompts (real boxes without a window).
    QMessageBox::StandardButton _ask(QMessageBox::Icon icon, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons, QMessageBox::StandardButton def);

private:
    QWidget* _build_diagram_tab();
    QWidget* _build_calendar_tab();
    QListWidgetItem* _selected_item() const;
    ObjectRef _selected_record() const;
    void _select_id(const QString& id);
    void _set_form_enabled(bool enabled);
};

}  // namespace tovrax
