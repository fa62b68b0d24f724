#pragma once
// The About box: the application's name and version, and the libraries it runs on.

#include <QDialog>
#include <QString>

namespace tovrax {

class AboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent = nullptr);

private:
    QWidget* _build_overview_tab();
    QWidget* _build_libraries_tab();
    void _copy_version_to_clipboard();
    void _show_runtime_info();
    void _show_about_qt();
    void _show_binding_info();
    // A modal child dialog of the given size: the text (in a scroll area when scrolled)
    // over an OK row.
    void _show_text_dialog(const QString& title, const QSize& size, const QString& text, bool scrolled);
};

}  // namespace tovrax
