#include "common/prompts.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QProcess>

namespace tovrax {

AppPrompts AppPrompts::standard() {
    AppPrompts p;
    p.message = [](QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                   QMessageBox::StandardButtons buttons, QMessageBox::StandardButton default_button) {
        QMessageBox box(icon, title, text, buttons, parent);
        // Questions carry train numbers and station names; a tag in one must show as typed.
        box.setTextFormat(Qt::PlainText);
        box.setDefaultButton(default_button);
        return static_cast<QMessageBox::StandardButton>(box.exec());
    };
    p.open_file = [](QWidget* parent, const QString& caption, const QString& filter) {
        return QFileDialog::getOpenFileName(parent, caption, QString(), filter);
    };
    p.save_file = [](QWidget* parent, const QString& caption, const QString& filters, QString* selected_filter) {
        return QFileDialog::getSaveFileName(parent, caption, QString(), filters, selected_filter);
    };
    p.start_instance = [](const QStringList& arguments) {
        // An argument list, never a shell: the path reaches the new process as it is.
        return QProcess::startDetached(QCoreApplication::applicationFilePath(), arguments);
    };
    return p;
}

}  // namespace tovrax
