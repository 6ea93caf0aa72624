#pragma once

#include <QObject>
#include <QString>

#include <functional>

#include "polldecision.h"
#include "tray/notifier.h"

class QTimer;

namespace vlm {

namespace data {
class DataSet;
}

// The poll of the main window: every ten seconds (timer CheckNew) it reads
// qNewIssues again and shows what changed since the previous read as a
// balloon of the tray icon; a lost connection is reported there and
// restored on a later tick. Refreshing the lists and showing a request are
// the window's, handed in as hooks; both wait while a modal window is open.
class RequestPoll : public QObject
{
    Q_OBJECT

public:
    struct Hooks {
        // Reads the request list and the lookup lists again; errors go
        // through widgets::showError.
        std::function<void()> refresh;
        // A request balloon was clicked: show request `issueId` in the list
        // of the operator the balloon was about (`kind`).
        std::function<void(poll::NotifyKind kind, int issueId)> showRequest;
    };

    // `newIssues` is the poll's query on the window's connection; the tray
    // icon shows the balloons. Neither is owned.
    RequestPoll(data::DataSet *newIssues, tray::Notifier *trayIcon, Hooks hooks, QObject *parent = nullptr);

    // The poll timer, 10 s; the window starts it at the end of its Init.
    QTimer *CheckNew;

    // What the poll keeps between ticks: NotifyKind, LastActiveTime,
    // LastExpiredTime and the request of the last request balloon.
    const poll::State &state() const { return m_state; }

    // The program ends: the timer stops and no tick starts it again.
    void stop();

public slots:
    // One tick of CheckNew: reconnects when needed, reads qNewIssues again
    // and shows what changed as a balloon.
    void CheckNewTimer();
    // A balloon was clicked: shows the request it named.
    void CoolTrayIconBalloonHintClick();

signals:
    // The connection was lost and is open again (the lists were refreshed,
    // or will be once the modal window in the way closes).
    void reconnected();

private:
    void pollOnce();
    void pollFailed();
    bool refresh();
    void showBalloon(const QString &text, tray::Notifier::Icon icon, bool namesRequest);
    // Runs a refresh or balloon click that waited for the modal windows to
    // close; retries while one is still open.
    void runDeferredWork();

    data::DataSet *m_newIssues;
    tray::Notifier *m_trayIcon;
    Hooks m_hooks;
    QTimer *m_afterModal;
    poll::State m_state;
    bool m_balloonNamesRequest = false;
    QString m_lastError;
    bool m_refreshPending = false;
    bool m_balloonClickPending = false;
    poll::NotifyKind m_balloonClickKind = poll::NotifyKind::None;
    int m_balloonClickIssueID = 0;
    bool m_stopped = false;
};

}  // namespace vlm
