#pragma once
// The small forms of the line and station editor: adding a line, adding a station entry,
// adding and editing a track. Each holds the project or the station by reference and
// writes nothing; the editor reads the fields after the form was accepted.

#include "core/project.h"
#include "core/record.h"

#include <QDialog>
#include <QMessageBox>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStackedWidget;

namespace tovrax {

// A message box through the window's prompts (found on the widget or its parents), or a
// plain-text box when there is no such window.
QMessageBox::StandardButton line_station_message(QWidget* widget, QMessageBox::Icon icon, const QString& title,
                                                 const QString& text, QMessageBox::StandardButtons buttons,
                                                 QMessageBox::StandardButton default_button);

// Trimmed of white space of any kind, the ideographic space included.
QString strip_text(const QString& text);

class AddLineDialog : public QDialog {
    Q_OBJECT
public:
    AddLineDialog(QWidget* parent, TovraxProject& project);

    TovraxProject& project;
    QLineEdit* id_edit = nullptr;
    QLabel* warning_label = nullptr;
    QLineEdit* name_edit = nullptr;
    QPushButton* add_button = nullptr;
    QPushButton* cancel_button = nullptr;

    void _clear_id_error();
    void _on_add_clicked();
};

class AddStationDialog : public QDialog {
    Q_OBJECT
public:
    AddStationDialog(QWidget* parent, TovraxProject& project);

    static QString _hiragana_to_hepburn(const QString& reading);

    TovraxProject& project;
    QRadioButton* new_station_radio = nullptr;
    QRadioButton* existing_station_radio = nullptr;
    QStackedWidget* input_stack = nullptr;
    QCheckBox* auto_id_checkbox = nullptr;
    QLineEdit* station_id_edit = nullptr;
    QLabel* warning_label = nullptr;
    QLineEdit* station_name_edit = nullptr;
    QLineEdit* station_name_kana_edit = nullptr;
    QCheckBox* auto_track_checkbox = nullptr;
    QWidget* track_range_widget = nullptr;
    QSpinBox* track_start_spin = nullptr;
    QSpinBox* track_end_spin = nullptr;
    QLineEdit* track_suffix_edit = nullptr;
    QComboBox* line_combo = nullptr;
    QComboBox* station_combo = nullptr;
    QPushButton* add_button = nullptr;
    QPushButton* cancel_button = nullptr;

    void _on_radio_toggled();
    void _on_auto_id_toggled(bool checked);
    void _on_kana_changed(const QString& reading);
    void _on_line_combo_changed();
    void _clear_id_error();
    void _on_add_clicked();

private:
    void _show_id_error(const QString& message);
};

class AddTrackDialog : public QDialog {
    Q_OBJECT
public:
    // The station is read only, to refuse an id it already has.
    AddTrackDialog(QWidget* parent, const ObjectRef& station);

    ObjectRef station;
    QLineEdit* id_edit = nullptr;
    QLabel* warning_label = nullptr;
    QLineEdit* number_edit = nullptr;
    QLineEdit* short_number_edit = nullptr;
    QPushButton* add_button = nullptr;
    QPushButton* cancel_button = nullptr;
    bool _is_track_name_manually_edited = false;
    bool _is_track_short_name_manually_edited = false;

    void _on_id_changed(const QString& text);
    void _on_add_clicked();
};

class EditTrackDialog : public QDialog {
    Q_OBJECT
public:
    EditTrackDialog(QWidget* parent, const QString& track_id, const QString& track_name,
                    const QString& track_short_name);

    QLineEdit* id_edit = nullptr;
    QLineEdit* number_edit = nullptr;
    QLineEdit* short_number_edit = nullptr;
    QPushButton* ok_button = nullptr;
    QPushButton* cancel_button = nullptr;

    void accept() override;
};

}  // namespace tovrax
