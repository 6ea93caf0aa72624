// The poll timer: every ten seconds qNewIssues is read again and what
// changed since the previous read becomes a balloon of the tray icon; a
// lost connection is reported there and restored on a later tick.
#include <QApplication>
#include <QCoreApplication>
#include <QTimer>

#include "data/dataset.h"
#include "db/connection.h"
#include "fMainForm.h"
#include "fixedids.h"
#include "pages/requestspage.h"
#include "ini/inifile.h"
#include "pubprocs.h"
#include "tray/notifier.h"
#include "widgets/dbcontrols.h"
#include "widgets/named.h"
#include "widgets/errors.h"
#include "widgets/pagecontrol.h"

namespace vlm {

namespace {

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

void TMainForm::createPoll()
{
    connect(CheckNew, &QTimer::timeout, this, &TMainForm::CheckNewTimer);
    connect(CoolTrayIcon, &tray::Notifier::balloonClicked, this, &TMainForm::CoolTrayIconBalloonHintClick);

    m_afterModal = widgets::named(new QTimer(this), "PollAfterModal");
    m_afterModal->setInterval(ModalRetryMs);
    connect(m_afterModal, &QTimer::timeout, this, &TMainForm::runDeferredPollWork);
}

void TMainForm::showPollBalloon(const QString &text, tray::Notifier::Icon icon, bool namesRequest)
{
    m_balloonNamesRequest = namesRequest;
    CoolTrayIcon->showBalloon(QCoreApplication::applicationName(), text, icon, BalloonSeconds);
}

void TMainForm::CheckNewTimer()
{
    // Off while the tick runs, so that ticks never overlap (a message box
    // of the refresh runs the event loop) and the next one comes one
    // interval after this one ends.
    CheckNew->stop();
    pollOnce();
    if (!m_ending)
        CheckNew->start();
}

void TMainForm::pollOnce()
{
    QSqlDatabase db = DBServer();

    // Reconnect after a lost connection. The refresh of the lists waits
    // while a modal window is open: it may be editing one of them.
    if (!db.isOpen()) {
        if (!db.open()) {
            showPollBalloon(message(QStringLiteral("ConnectionLost")), tray::Notifier::Icon::Error, false);
            return;
        }
        m_lastPollError.clear();
        bool refreshed = true;
        if (modalWindowOpen()) {
            m_refreshPending = true;
            runDeferredPollWork();
        } else {
            refreshed = pollRefresh();
            if (!db.isOpen())
                return;  // lost again, and reported
        }
        if (refreshed)
            showPollBalloon(message(QStringLiteral("ConnectionRestored")), tray::Notifier::Icon::Information, false);
        emit reconnected();
        qNewIssues->close();
        if (!qNewIssues->open()) {
            pollFailed();
            return;
        }
    }

    // After a failed tick the query is closed: read it first, so that this
    // tick compares with values taken a moment ago, not with nothing, and
    // reports nothing that happened meanwhile.
    if (!qNewIssues->isOpen() && !qNewIssues->open()) {
        pollFailed();
        return;
    }

    const poll::Reading previous = poll::readRow(*qNewIssues);
    qNewIssues->close();
    if (!qNewIssues->open()) {
        pollFailed();
        return;
    }
    m_lastPollError.clear();

    const poll::Texts texts{message(QStringLiteral("RegisteredWOUser")),
                            message(QStringLiteral("YouHave")),
                            message(QStringLiteral("NewRequests")),
                            message(QStringLiteral("TimeFor")),
                            message(QStringLiteral("TimeLeft")),
                            message(QStringLiteral("FileAdd")),
                            message(QStringLiteral("NotesAdd")),
                            LanguageIni().ReadString(QStringLiteral("Fields"), QStringLiteral("Subject"), QString())};
    const poll::Outcome outcome = poll::decide(previous, poll::readRow(*qNewIssues), m_pollState, texts);
    m_pollState = outcome.state;
    if (!outcome.text.isEmpty())
        showPollBalloon(outcome.text, tray::Notifier::Icon::Information, m_pollState.Tag != 0);
}

void TMainForm::pollFailed()
{
    QSqlDatabase db = DBServer();
    if (db::isConnectionLost(db)) {
        // Closed, so that the next tick reconnects.
        showPollBalloon(message(QStringLiteral("ConnectionLost")), tray::Notifier::Icon::Error, false);
        db.close();
        m_lastPollError.clear();
        return;
    }
    // A statement error on a live connection: reported once, not every
    // ten seconds; the connection stays.
    const QString error = db::errorText(qNewIssues->lastError());
    if (error != m_lastPollError) {
        m_lastPollError = error;
        showPollBalloon(error, tray::Notifier::Icon::Error, false);
    }
}

bool TMainForm::pollRefresh()
{
    // The poll opens no message box: an error of the refresh becomes a
    // balloon, and a connection lost meanwhile is reported and closed.
    QStringList errors;
    const widgets::ErrorHandler previous =
        widgets::setErrorHandler([&errors](QWidget *, const QString &text) { errors << text; });
    m_requestsPage->bRefreshClick();
    widgets::setErrorHandler(previous);
    if (db::isConnectionLost(DBServer())) {
        showPollBalloon(message(QStringLiteral("ConnectionLost")), tray::Notifier::Icon::Error, false);
        DBServer().close();
        return false;
    }
    if (!errors.isEmpty()) {
        showPollBalloon(errors.first(), tray::Notifier::Icon::Error, false);
        return false;
    }
    return true;
}

void TMainForm::CoolTrayIconBalloonHintClick()
{
    // Connection and error balloons name no request.
    if (!m_balloonNamesRequest)
        return;
    m_balloonClickPending = true;
    m_balloonClickKind = m_pollState.NotifyKind;
    m_balloonClickIssueID = m_pollState.Tag;
    runDeferredPollWork();
}

void TMainForm::runDeferredPollWork()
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
        pollRefresh();
        return;
    }

    CoolTrayIconClick();
    RequestsPage *requests = m_requestsPage;
    requests->PageControl->setCurrentWidget(requests->MainPage);
    MainPageControl->setCurrentWidget(requests);
    // A request registered without a responsible operator is listed under
    // the user row with id 0.
    requests->cbUsers->setKeyValue(m_balloonClickKind == poll::NotifyKind::Unassigned ? NoUser : CurrentUserID());
    requests->bRefreshClick();
    requests->LocateIssue(m_balloonClickIssueID);
}

}  // namespace vlm
