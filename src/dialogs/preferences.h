#pragma once
// Preferences: the autobackup interval.

#include <QDialog>

#include <memory>

class QCheckBox;
class QSpinBox;

namespace tovrax {

class AppSettings;

class PreferencesDialog : public QDialog {
    Q_OBJECT
public:
    // Without settings the dialog opens the store itself.
    explicit PreferencesDialog(QWidget* parent = nullptr, AppSettings* settings = nullptr);
    ~PreferencesDialog() override;

private:
    void _load_settings();
    void _on_ok();

    std::unique_ptr<AppSettings> own_settings;
    AppSettings* settings = nullptr;
    QCheckBox* autobackup_check = nullptr;
    QSpinBox* interval_spin = nullptr;
};

}  // namespace tovrax
