#pragma once
// Answering a modal dialog or popup from the event loop, so that a test never waits on a
// person: the answer runs once a widget of the wanted type is the active modal one.

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <type_traits>

namespace tovrax::test {

// Runs `answer` on the next active modal widget that is a T, as soon as one is open.
template <typename T = QWidget>
void answer_modal(std::type_identity_t<std::function<void(T*)>> answer) {
    auto* timer = new QTimer();
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, answer] {
        auto* modal = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!modal)
            return;
        timer->stop();
        timer->deleteLater();
        answer(modal);
    });
    timer->start();
}

}  // namespace tovrax::test
