/*
 * Shows a project's name, description and licence text for editing and, on OK, stores them in the
 * same project. The constructor copies the texts from the metadata into the editors, and from then
 * on the editors hold the only changed copy until accept() writes them back. Cancel therefore
 * leaves the project as it was. The dialog keeps a reference, so the project must outlive it.
 */
#include "dialogs/project_meta.h"

#include "common/gui_utils.h"
#include "core/keys.h"
#include "core/project.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace tovrax {

ProjectPropertiesDialog::ProjectPropertiesDialog(QWidget* parent, TovraxProject& project_)
    : QDialog(parent), project(project_) {
    setWindowTitle(QStringLiteral("プロジェクトのプロパティ"));
    resize(480, 480);

    auto* layout = new QVBoxLayout(this);

    // Plain-text editors: the texts are data, shown and kept exactly as typed.
    layout->addWidget(new QLabel(QStringLiteral("路線系統名:"), this));
    name_edit = new QLineEdit(text(project.metadata, keys::railroad_name), this);
    layout->addWidget(name_edit);

    layout->addWidget(new QLabel(QStringLiteral("説明:"), this));
    description_edit = new QPlainTextEdit(this);
    description_edit->setPlainText(text(project.metadata, keys::description));
    layout->addWidget(description_edit);

    layout->addWidget(new QLabel(QStringLiteral("ライセンス:"), this));
    license_edit = new QPlainTextEdit(this);
    license_edit->setPlainText(text(project.metadata, keys::license_text));
    layout->addWidget(license_edit);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &ProjectPropertiesDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    set_accept_button(this, buttons->button(QDialogButtonBox::Ok));
}

void ProjectPropertiesDialog::accept() {
    // The project may have no metadata object yet. It is created here and not in the constructor,
    // so a cancelled dialog adds nothing.
    if (!project.metadata)
        project.metadata = make_object();
    project.metadata->set(keys::railroad_name, name_edit->text());
    project.metadata->set(keys::description, description_edit->toPlainText());
    project.metadata->set(keys::license_text, license_edit->toPlainText());
    // Comes last: the caller that sees the accepted result finds the texts already stored.
    QDialog::accept();
}

}  // namespace tovrax
