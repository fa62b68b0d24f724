#pragma once
// Project properties: the railway's name, a description and the licence text of the data.

#include <QDialog>

class QLineEdit;
class QPlainTextEdit;

namespace tovrax {

class TovraxProject;

class ProjectPropertiesDialog : public QDialog {
    Q_OBJECT
public:
    ProjectPropertiesDialog(QWidget* parent, TovraxProject& project);

    // Writes the fields into the project's metadata in place, then closes as accepted.
    void accept() override;

private:
    TovraxProject& project;
    QLineEdit* name_edit = nullptr;
    QPlainTextEdit* description_edit = nullptr;
    QPlainTextEdit* license_edit = nullptr;
};

}  // namespace tovrax
