// The poll timer: every ten seconds qNewIssues is read again and what
// changed since the previous read becomes a balloon of the tray icon; a
// lost connection is reported there and restored on a later tick.
#include "requestpoll.h"

#include <QApplication>
#include <QCoreApplication>
#include <QSqlDatabase>
#include <QTimer>

#include "data/dataset.h"
#include "db/connection.h"
#include "ini/inifile.h"
#include "pubprocs.h"
#include "widgets/errors.h"
#include "widgets/named.h"

namespace vlm {

namespace {

constexpr int PollInterval = 10000;
constexpr int BalloonSeconds = 60;
// How often a deferred refresh or balloon click looks whether the modal
// window in its way has closed.
constexpr int ModalRetryMs = 200;

QString message(const QString &key)
{
    return LanguageIni().ReadString(QStringLiteral("Messages"), key, QString());
}

bool modalWindowOpen()
{
    return QApplication::activeModalWidget() != nullptr;
}

}  // namespace

RequestPoll::RequestPoll(data::DataSet *newIssues, tray::Notifier *trayIcon, Hooks hooks, QObject *parent)
    : QObject(parent), m_newIssues(newIssues), m_trayIcon(trayIcon), m_hooks(std::move(hooks))
{
    // The timers are children of the window, where they always were.
    QObject *owner = parent ? parent : this;
    CheckNew = widgets::named(new QTimer(owner), "CheckNew");
    CheckNew->setInterval(PollInterval);
    connect(CheckNew, &QTimer::timeout, this, &RequestPoll::CheckNewTimer);
    connect(m_trayIcon, &tray::Notifier::balloonClicked, this, &RequestPoll::CoolTrayIconBalloonHintClick);

    m_afterModal = widgets::named(new QTimer(owner), "PollAfterModal");
    m_afterModal->setInterval(ModalRetryMs);
    connect(m_afterModal, &QTimer::timeout, this, &RequestPoll::runDeferredWork);
}

void RequestPoll::stop()
{
    m_stopped = true;
    CheckNew->stop();
    m_afterModal->stop();
}

void RequestPoll::showBalloon(const QString &text, tray::Notifier::Icon icon, bool namesRequest)
{
    m_balloonNamesRequest = namesRequest;
    m_trayIcon->showBalloon(QCoreApplication::applicationName(), text, icon, BalloonSeconds);
}

void RequestPoll::CheckNewTimer()
{
    // Off while the tick runs, so that ticks never overlap (a message box
    // of the refresh runs the event loop) and the next one comes one
    // interval after this one ends.
    CheckNew->stop();
    pollOnce();
    if (!m_stopped)
        CheckNew->start();
}

void RequestPoll::pollOnce()
{
    QSqlDatabase db = m_newIssues->database();

    // Reconnect after a lost connection. The refresh of the lists waits
    // while a modal window is open: it may be editing one of them.
    if (!db.isOpen()) {
        if (!db.open()) {
            showBalloon(message(QStringLiteral("ConnectionLost")), tray::Notifier::Icon::Error, false);
            return;
        }
        m_lastError.clear();
        bool refreshed = true;
        if (modalWindowOpen()) {
            m_refreshPending = true;
            runDeferredWork();
        } else {
            refreshed = refresh();
            if (!db.isOpen())
                return;  // lost again, and reported
        }
        if (refreshed)
            showBalloon(message(QStringLiteral("ConnectionRestored")), tray::Notifier::Icon::Information, false);
        emit reconnected();
        m_newIssues->close();
        if (!m_newIssues->open()) {
            pollFailed();
            return;
        }
    }

    // After a failed tick the query is closed: read it first, so that this
    // tick compares with values taken a moment ago, not with nothing, and
    // reports nothing that happened meanwhile.
    if (!m_newIssues->isOpen() && !m_newIssues->open()) {
        pollFailed();
        return;
    }

    const poll::Reading previous = poll::readRow(*m_newIssues);
    m_newIssues->close();
    if (!m_newIssues->open()) {
        pollFailed();
        return;
    }
    m_lastError.clear();

    const poll::Texts texts{message(QStringLiteral("RegisteredWOUser")),
                            message(QStringLiteral("YouHave")),
                            message(QStringLiteral("NewRequests")),
                            message(QStringLiteral("TimeFor")),
                            message(QStringLiteral("TimeLeft")),
                            message(QStringLiteral("FileAdd")),
                            message(QStringLiteral("NotesAdd")),
                            LanguageIni().ReadString(QStringLiteral("Fields"), QStringLiteral("Subject"), QString())};
    const poll::Outcome outcome = poll::decide(previous, poll::readRow(*m_newIssues), m_state, texts);
    m_state = outcome.state;
    if (!outcome.text.isEmpty())
        showBalloon(outcome.text, tray::Notifier::Icon::Information, m_state.Tag != 0);
}

void RequestPoll::pollFailed()
{
    QSqlDatabase db = m_newIssues->database();
    if (db::isConnectionLost(db)) {
        // Closed, so that the next tick reconnects.
        showBalloon(message(QStringLiteral("ConnectionLost")), tray::Notifier::Icon::Error, false);
        db.close();
        m_lastError.clear();
        return;
    }
    // A statement error on a live connection: reported once, not every
    // ten seconds; the connection stays.
    const QString error = db::errorText(m_newIssues->lastError());
    if (error != m_lastError) {
        m_lastError = error;
        showBalloon(error, tray::Notifier::Icon::Error, false);
    }
}

bool RequestPoll::refresh()
{
    // The poll opens no message box: an error of the refresh becomes a
    // balloon, and a connection lost meanwhile is reported and closed.
    QStringList errors;
    const widgets::ErrorHandler previous =
        widgets::setErrorHandler([&errors](QWidget *, const QString &text) { errors << text; });
    if (m_hooks.refresh)
        m_hooks.refresh();
    widgets::setErrorHandler(previous);
    QSqlDatabase db = m_newIssues->database();
    if (db::isConnectionLost(db)) {
        showBalloon(message(QStringLiteral("ConnectionLost")), tray::Notifier::Icon::Error, false);
        db.close();
        return false;
    }
    if (!errors.isEmpty()) {
        showBalloon(errors.first(), tray::Notifier::Icon::Error, false);
        return false;
    }
    return true;
}

void RequestPoll::CoolTrayIconBalloonHintClick()
{
    // Connection and error balloons name no request.
    if (!m_balloonNamesRequest)
        return;
    m_balloonClickPending = true;
    m_balloonClickKind = m_state.NotifyKind;
    m_balloonClickIssueID = m_state.Tag;
    runDeferredWork();
}

void RequestPoll::runDeferredWork()
{
    if (!m_refreshPending && !m_balloonClickPending) {
        m_afterModal->stop();
        return;
    }
    // Not behind a modal window's back: it may be editing a list, and the
    // refresh would post an unfinished request edit.
    if (modalWindowOpen()) {
        if (!m_afterModal->isActive())
            m_afterModal->start();
        return;
    }
    m_afterModal->stop();

    const bool click = m_balloonClickPending;
    m_refreshPending = false;
    m_balloonClickPending = false;
    if (!click) {
        refresh();
        return;
    }
    if (m_hooks.showRequest)
        m_hooks.showRequest(m_balloonClickKind, m_balloonClickIssueID);
}

}  // namespace vlm
