#pragma once
// Everything that asks the user something or starts a process goes through these, so that
// tests can answer for the user and never start a real program.

#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace tovrax {

struct AppPrompts {
    // A message box; returns the button chosen (the Escape button when closed otherwise).
    // The text is shown as plain text: it often carries record texts.
    std::function<QMessageBox::StandardButton(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                              const QString& text, QMessageBox::StandardButtons buttons,
                                              QMessageBox::StandardButton default_button)>
        message;
    // The open dialog; an empty text when cancelled.
    std::function<QString(QWidget* parent, const QString& caption, const QString& filter)> open_file;
    // The save dialog; `selected_filter` holds the preselected filter on entry and the
    // chosen one on return. An empty text when cancelled.
    std::function<QString(QWidget* parent, const QString& caption, const QString& filters,
                          QString* selected_filter)>
        save_file;
    // Starts another instance of this program, detached, with these arguments; false when
    // it could not be started.
    std::function<bool(const QStringList& arguments)> start_instance;

    // Real dialogs and QProcess::startDetached of our own executable (never a shell).
    static AppPrompts standard();
};

}  // namespace tovrax
