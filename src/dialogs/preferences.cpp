/*
 * Lets the user switch automatic backup on or off and choose its interval in minutes. The stored
 * setting is one optional number, where no value means that backup is off; loading splits it into
 * a check box and a spin box, and OK joins them again. The constructor builds the widgets,
 * connects them and loads the setting last. Cancel closes the dialog without saving.
 */
#include "dialogs/preferences.h"

#include "common/gui_utils.h"
#include "core/settings.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace tovrax {

namespace {
constexpr int MIN_INTERVAL = 1;
constexpr int MAX_INTERVAL = 60;
constexpr int DEFAULT_INTERVAL = 5;
}  // namespace

// Settings passed in stay the caller's and must outlive the dialog. With null, the dialog creates
// its own object and keeps it in own_settings, so settings is never null afterwards.
PreferencesDialog::PreferencesDialog(QWidget* parent, AppSettings* app_settings)
    : QDialog(parent), settings(app_settings) {
    if (!settings) {
        own_settings = std::make_unique<AppSettings>();
        settings = own_settings.get();
    }

    setWindowTitle(QStringLiteral("環境設定"));
    setFixedSize(640, 480);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(10);

    autobackup_check = new QCheckBox(QStringLiteral("編集中のファイルを自動でバックアップする"), this);
    layout->addWidget(autobackup_check);

    auto* interval_row = new QHBoxLayout;
    interval_row->setContentsMargins(20, 0, 0, 0);
    interval_row->setSpacing(8);
    interval_row->addWidget(new QLabel(QStringLiteral("自動バックアップの間隔:"), this));
    interval_spin = new QSpinBox(this);
    interval_spin->setRange(MIN_INTERVAL, MAX_INTERVAL);
    interval_spin->setSuffix(QStringLiteral(" 分"));
    interval_spin->setFixedWidth(80);
    interval_row->addWidget(interval_spin);
    interval_row->addStretch();
    layout->addLayout(interval_row);

    connect(autobackup_check, &QCheckBox::toggled, interval_spin, &QSpinBox::setEnabled);

    layout->addStretch();
    auto* button_row = new QHBoxLayout;
    button_row->addStretch();
    auto* ok_button = new QPushButton(QStringLiteral("OK"), this);
    ok_button->setProperty("class", QStringLiteral("ok_button"));
    connect(ok_button, &QPushButton::clicked, this, &PreferencesDialog::_on_ok);
    button_row->addWidget(ok_button);
    auto* cancel_button = new QPushButton(QStringLiteral("キャンセル"), this);
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
    button_row->addWidget(cancel_button);
    layout->addLayout(button_row);
    set_accept_button(this, ok_button);

    _load_settings();
}

// Defined here, where AppSettings is a complete type, as destroying the owned object requires.
PreferencesDialog::~PreferencesDialog() = default;

void PreferencesDialog::_load_settings() {
    const std::optional<int> interval = settings->load_autobackup_interval();
    if (interval) {
        autobackup_check->setChecked(true);
        // A stored interval outside the range is brought to the nearest limit, so 90 shows as 60
        // and is saved as 60 on OK.
        interval_spin->setValue(std::clamp(*interval, MIN_INTERVAL, MAX_INTERVAL));
        interval_spin->setEnabled(true);
    } else {
        autobackup_check->setChecked(false);
        interval_spin->setValue(DEFAULT_INTERVAL);
        // Set directly because the box starts unchecked: unchecking it again emits no toggled
        // signal, and the interval would stay enabled.
        interval_spin->setEnabled(false);
    }
}

// Switching backup off saves no value, so the chosen interval is not kept and the next opening
// shows the default of 5.
void PreferencesDialog::_on_ok() {
    if (autobackup_check->isChecked())
        settings->save_autobackup_interval(interval_spin->value());
    else
        settings->save_autobackup_interval(std::nullopt);
    accept();
}

}  // namespace tovrax
