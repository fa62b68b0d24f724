#pragma once
// A main window over the pickers' fixture project, with prompts that ask nothing and a
// private settings store. (The scripted prompts' header has a function named like the
// fixture's namespace, so the two are not included together.)

#include "main_window.h"
#include "timetable/pickers_fixture.h"

#include <QSettings>
#include <QTemporaryDir>

namespace fixture {

inline tovrax::AppPrompts silent_prompts() {
    tovrax::AppPrompts p;
    p.message = [](QWidget*, QMessageBox::Icon, const QString&, const QString&, QMessageBox::StandardButtons,
                   QMessageBox::StandardButton def) { return def; };
    p.open_file = [](QWidget*, const QString&, const QString&) { return QString(); };
    p.save_file = [](QWidget*, const QString&, const QString&, QString*) { return QString(); };
    p.start_instance = [](const QStringList&) { return false; };
    return p;
}

inline void isolate_settings() {
    static QTemporaryDir dir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quenvar"), QStringLiteral("Tovrax")).clear();
}

}  // namespace fixture
