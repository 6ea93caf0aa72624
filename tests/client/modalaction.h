#pragma once

#include <QDialog>
#include <QPointer>
#include <QTimer>

#include <functional>

// Runs `action` once `dialog` is shown (inside its exec()); the action
// closes the window itself. When it stopped early (a failed check), the
// window is closed so that the test goes on.
inline void whenShown(QDialog *dialog, std::function<void()> action)
{
    auto *timer = new QTimer(dialog);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, dialog, [timer, dialog, action = std::move(action)] {
        if (!dialog->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        action();
        if (dialog->isVisible())
            dialog->reject();
    });
    timer->start();
}
