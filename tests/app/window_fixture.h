#pragma once
// A main window over the pickers' fixture project, with prompts that ask nothing, a
// private settings store and the grid's entry points as a user takes them. (The scripted
// prompts' header has a function named like the fixture's namespace, so the two are not
// included together.)

#include "main_window.h"
#include "timetable/pickers_fixture.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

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

// The window's grid as a user reaches it: a click (press and release) or Enter on a cell,
// and the modal that opens over the grid answered.
struct GridEntryPoints {
    std::unique_ptr<MainWindow> w;
    QString opened;  // class of the last modal answered

    TimetableModel* model() { return w->timetable_model(); }
    // A press and release at x pixels from the cell's left edge (its centre by default).
    void release_on(int row, int column, int x = -1) {
        const QModelIndex index = model()->index(row, column);
        w->timetable_view->scrollTo(index);
        const QRect rect = w->timetable_view->visualRect(index);
        const QPoint at = x < 0 ? rect.center() : QPoint(rect.left() + x, rect.center().y());
        QTest::mouseClick(w->timetable_view->viewport(), Qt::LeftButton, {}, at);
    }
    void enter_on(int row, int column) {
        w->timetable_view->setCurrentIndex(model()->index(row, column));
        QTest::keyClick(w->timetable_view, Qt::Key_Return);
    }
    // Answers the next modal after checking it is a T opened over the grid view.
    template <class T>
    void answer(std::function<void(T*)> act) {
        opened.clear();
        answer_modal([this, act](QWidget* modal) {
            auto* widget = qobject_cast<T*>(modal);
            QVERIFY(widget);
            QCOMPARE(widget->parentWidget(), static_cast<QWidget*>(w->timetable_view));
            opened = QString::fromLatin1(T::staticMetaObject.className());
            act(widget);
        });
    }
};

}  // namespace fixture
