// The request commands of the Requests page: close, in progress, pause,
// copy and the new-request button.
#include <QCoreApplication>
#include <QMessageBox>
#include <QSqlQuery>
#include <QToolButton>

#include "data/dataset.h"
#include "db/connection.h"
#include "db/command.h"
#include "requestspage.h"
#include "ini/inifile.h"
#include "pubprocs.h"
#include "widgets/errors.h"
#include "widgets/pagecontrol.h"

namespace vlm {

bool RequestsPage::runRequestCommand(const QString &name, const QVariantHash &params)
{
    QSqlQuery query(m_db);
    QString error;
    if (!db::run(query, QStringLiteral("client"), name, params, &error)) {
        widgets::showError(this, error);
        return false;
    }
    // A command bound to the status the operator saw changes no row when a
    // colleague changed the request meanwhile.
    if (params.contains(QStringLiteral("seen")) && query.numRowsAffected() < 1) {
        widgets::showError(this, LanguageIni().ReadString(QStringLiteral("Messages"), QStringLiteral("RequestChanged"),
                                                          QStringLiteral("RequestChanged")));
        return false;
    }
    return true;
}

QVariantHash RequestsPage::seenRequest() const
{
    return {{QStringLiteral("id"), CurrentIssueID()}, {QStringLiteral("seen"), qIssues->value(QStringLiteral("StatusID"))}};
}

void RequestsPage::issueCommand(const QString &name, bool bySeenStatus)
{
    if (!isCurrentPage())
        return;
    // The request the operator saw when pressing the button, before the
    // post can move the list.
    QVariantHash params = seenRequest();
    if (!bySeenStatus)
        params.remove(QStringLiteral("seen"));
    if (!DoPost())
        return;
    // With no request listed there is nothing to act on.
    if (params.value(QStringLiteral("id")).toInt() != 0 && !runRequestCommand(name, params)
        && !params.contains(QStringLiteral("seen")))
        return;
    bRefreshClick();
}

void RequestsPage::bDoClick()
{
    issueCommand(QStringLiteral("DoIssue"), true);
}

void RequestsPage::bPauseClick()
{
    issueCommand(QStringLiteral("PauseIssue"), true);
}

void RequestsPage::bCopyClick()
{
    issueCommand(QStringLiteral("CopyIssue"), false);
}

void RequestsPage::bCloseClick()
{
    if (!isCurrentPage())
        return;
    QVariantHash params = seenRequest();
    params.insert(QStringLiteral("uid"), m_currentUser());

    bool yes = false;
    if (m_confirmClose) {
        yes = m_confirmClose();
    } else {
        QMessageBox box(QMessageBox::Question, QCoreApplication::applicationName(),
                        LanguageIni().ReadString(QStringLiteral("Messages"), QStringLiteral("CloseRequest"), QString()),
                        QMessageBox::Yes | QMessageBox::No, this);
        box.setTextFormat(Qt::PlainText);
        yes = box.exec() == QMessageBox::Yes;
    }
    if (!yes)
        return;

    toolBar.bClose->setEnabled(false);
    // Enabled again however the close ends.
    struct Enable {
        QToolButton *button;
        ~Enable() { button->setEnabled(true); }
    } enable{toolBar.bClose};

    if (!DoPost())
        return;
    if (params.value(QStringLiteral("id")).toInt() != 0)
        runRequestCommand(QStringLiteral("CloseIssue"), params);
    if (qIssues->isOpen())
        qIssues->prior();
    bRefreshClick();
}

void RequestsPage::bNewClick()
{
    if (m_newIssueWindow) {
        m_newIssueWindow->raise();
        m_newIssueWindow->activateWindow();
        m_newIssueWindow->setFocus();
        return;
    }
    // Set directly: the page handler does not run.
    makeCurrentPage();
    DoPost();
    emit newIssueRequested();
}

}  // namespace vlm
