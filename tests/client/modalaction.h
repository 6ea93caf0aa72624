#pragma once

#include <QApplication>
#include <QDialog>
#include <QList>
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

// While it lives, closes every modal window of class T as soon as it is
// shown, after running `action` on it, and keeps it in `closed` (for
// windows a test cannot reach before they open).
template <class T>
class ModalCloser
{
public:
    explicit ModalCloser(std::function<void(T *)> action = {})
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this, action = std::move(action)] {
            if (auto *window = qobject_cast<T *>(QApplication::activeModalWidget())) {
                closed << window;
                if (action)
                    action(window);
                window->reject();
            }
        });
        m_timer.start();
    }
    QList<QPointer<T>> closed;

private:
    QTimer m_timer;
};
