// The request commands of the Requests page: close, in progress, pause,
// copy and the new-request button.
#include <QCoreApplication>
#include <QMessageBox>
#include <QSqlError>
#include <QSqlQuery>
#include <QToolButton>

#include "data/dataset.h"
#include "db/connection.h"
#include "db/statements.h"
#include "fMainForm.h"
#include "ini/inifile.h"
#include "pubprocs.h"
#include "widgets/errors.h"
#include "widgets/pagecontrol.h"

namespace vlm {

bool TMainForm::runIssueCommand(const QString &name, int id, QString *error, int uid)
{
    QSqlQuery q(DBServer());
    if (!q.prepare(db::statement(QStringLiteral("client"), name))) {
        *error = db::errorText(q.lastError());
        return false;
    }
    q.bindValue(QStringLiteral(":id"), id);
    if (uid >= 0)
        q.bindValue(QStringLiteral(":uid"), uid);
    if (!q.exec()) {
        *error = db::errorText(q.lastError());
        return false;
    }
    return true;
}

void TMainForm::issueCommand(const QString &name)
{
    if (MainPageControl->currentWidget() != pIssues)
        return;
    // The request the operator saw when pressing the button, before the
    // post can move the list.
    const int id = CurrentIssueID();
    if (!DoPost())
        return;
    QString error;
    if (!runIssueCommand(name, id, &error)) {
        widgets::showError(this, error);
        return;
    }
    bRefreshClick();
}

void TMainForm::bDoClick()
{
    issueCommand(QStringLiteral("DoIssue"));
}

void TMainForm::bPauseClick()
{
    issueCommand(QStringLiteral("PauseIssue"));
}

void TMainForm::bCopyClick()
{
    issueCommand(QStringLiteral("CopyIssue"));
}

void TMainForm::bCloseClick()
{
    if (MainPageControl->currentWidget() != pIssues)
        return;
    const int id = CurrentIssueID();
    const int uid = CurrentUserID();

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
    if (!runIssueCommand(QStringLiteral("CloseIssue"), id, &error, uid))
        widgets::showError(this, error);
    if (qIssues->isOpen())
        qIssues->prior();
    bRefreshClick();
}

void TMainForm::bNewClick()
{
    if (m_newIssueWindow) {
        m_newIssueWindow->raise();
        m_newIssueWindow->activateWindow();
        m_newIssueWindow->setFocus();
        return;
    }
    // Set directly: the page handler does not run.
    MainPageControl->setCurrentWidget(pIssues);
    DoPost();
    // The new-request wizard opens here once it exists.
}

}  // namespace vlm
