// The request commands of the Requests page: close, in progress, pause,
// copy and the new-request button.
#include <QCoreApplication>
#include <QMessageBox>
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

void RequestsPage::issueCommand(const QString &name)
{
    if (!isCurrentPage())
        return;
    // The request the operator saw when pressing the button, before the
    // post can move the list.
    const int id = CurrentIssueID();
    if (!DoPost())
        return;
    QString error;
    if (!db::run(m_db, QStringLiteral("client"), name, {{QStringLiteral("id"), id}}, &error)) {
        widgets::showError(this, error);
        return;
    }
    bRefreshClick();
}

void RequestsPage::bDoClick()
{
    issueCommand(QStringLiteral("DoIssue"));
}

void RequestsPage::bPauseClick()
{
    issueCommand(QStringLiteral("PauseIssue"));
}

void RequestsPage::bCopyClick()
{
    issueCommand(QStringLiteral("CopyIssue"));
}

void RequestsPage::bCloseClick()
{
    if (!isCurrentPage())
        return;
    const int id = CurrentIssueID();
    const int uid = m_currentUser();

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

    bClose->setEnabled(false);
    // Enabled again however the close ends.
    struct Enable {
        QToolButton *button;
        ~Enable() { button->setEnabled(true); }
    } enable{bClose};

    if (!DoPost())
        return;
    QString error;
    if (!db::run(m_db, QStringLiteral("client"), QStringLiteral("CloseIssue"),
                 {{QStringLiteral("id"), id}, {QStringLiteral("uid"), uid}}, &error))
        widgets::showError(this, error);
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
    // The new-request wizard opens here once it exists.
}

}  // namespace vlm
