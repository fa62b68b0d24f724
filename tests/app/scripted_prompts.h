#pragma once
// Answers for the main window's questions, dialogs and instance launcher, so that tests
// neither wait on a person nor start a real process. Every call is recorded.

#include "main_window.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

struct ScriptedPrompts {
    struct Message {
        QWidget* parent;
        QMessageBox::Icon icon;
        QString title;
        QString text;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton default_button;
    };
    QList<Message> messages;
    // Answers in order; when they run out, the box's default button.
    QList<QMessageBox::StandardButton> answers;

    QStringList open_answers;  // empty text: cancelled
    int open_calls = 0;
    QString open_filter;

    struct SaveAnswer {
        QString path;
        QString filter;  // the filter the user chose; empty keeps the preselected one
    };
    QList<SaveAnswer> save_answers;
    QString save_filters, save_preselected, save_caption;
    int save_calls = 0;

    QList<QStringList> started;
    bool start_succeeds = true;

    tovrax::AppPrompts prompts() {
        tovrax::AppPrompts p;
        p.message = [this](QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                           QMessageBox::StandardButtons buttons, QMessageBox::StandardButton def) {
            messages.append({parent, icon, title, text, buttons, def});
            return answers.isEmpty() ? def : answers.takeFirst();
        };
        p.open_file = [this](QWidget*, const QString&, const QString& filter) {
            ++open_calls;
            open_filter = filter;
            return open_answers.isEmpty() ? QString() : open_answers.takeFirst();
        };
        p.save_file = [this](QWidget*, const QString& caption, const QString& filters, QString* selected) {
            ++save_calls;
            save_caption = caption;
            save_filters = filters;
            save_preselected = *selected;
            if (save_answers.isEmpty())
                return QString();
            const SaveAnswer a = save_answers.takeFirst();
            if (!a.filter.isEmpty())
                *selected = a.filter;
            return a.path;
        };
        p.start_instance = [this](const QStringList& args) {
            started.append(args);
            return start_succeeds;
        };
        return p;
    }

    QStringList titles() const {
        QStringList t;
        for (const Message& m : messages)
            t << m.title;
        return t;
    }
};

// Points the settings store at a private folder for the life of the test process.
inline void isolate_settings_store() {
    static QTemporaryDir dir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
}

inline void clear_settings_store() {
    QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quenvar"), QStringLiteral("Tovrax")).clear();
}

inline QByteArray read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void write_file(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
}

inline QString fixture(const QString& name) { return QStringLiteral(TOVRAX_TEST_DATA "/") + name; }
