// Start-up after the login, and the ways the program ends.
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDate>
#include <QDateEdit>
#include <QMessageBox>
#include <QTimer>

#include "data/dataset.h"
#include "db/connection.h"
#include "fMainForm.h"
#include "fmLogin.h"
#include "ini/inifile.h"
#include "pubprocs.h"
#include "tray/notifier.h"
#include "widgets/datagrid.h"
#include "widgets/dbcontrols.h"
#include "widgets/errors.h"
#include "widgets/pagecontrol.h"

namespace vlm {

namespace {

constexpr int EditPanelCollapsed = 3;

}  // namespace

bool TMainForm::FormCreate()
{
    LoadLanguage();
    DBServer().close();
    {
        TfrmLogin login;
        login.exec();
    }
    // Cancelled or closed without a connection: nothing is opened.
    if (!DBServer().isOpen())
        return false;
    return Init();
}

bool TMainForm::Init()
{
    if (m_initDone)
        return true;
    m_initDone = true;

    CoolTrayIcon->setToolTip(QCoreApplication::applicationName());
    CoolTrayIcon->setVisible(true);
    TranslateForm(this);

    // The settings and the operator of the login come first.
    for (data::DataSet *query : {qSettings, qNewIssues}) {
        if (!query->open()) {
            widgets::showError(this, query->lastError());
            return true;
        }
    }

    // A login without an operator row cannot work with requests: the
    // program ends without showing the window, storing nothing.
    if (CurrentUserID() == 0) {
        const IniFile &ini = LanguageIni();
        const QString text = ini.ReadString(QStringLiteral("Messages"), QStringLiteral("User"), QStringLiteral("User"))
                             + QStringLiteral(": \"") + qSettings->value(QStringLiteral("sysuser")).toString()
                             + QStringLiteral("\" ")
                             + ini.ReadString(QStringLiteral("Messages"), QStringLiteral("NotFound"), QStringLiteral("NotFound"))
                             + QStringLiteral("\n\r")
                             + ini.ReadString(QStringLiteral("Messages"), QStringLiteral("AppWillClose"),
                                              QStringLiteral("AppWillClose"));
        QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(), text, QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
        m_ending = true;
        CoolTrayIcon->setVisible(false);
        return false;
    }

    setEditPanelHeight(EditPanelCollapsed);

    // Set from code: the page handlers do not run.
    MainPageControl->setCurrentWidget(pToday);
    PageControl->setCurrentWidget(MainPage);

    DateToday->setDate(QDate::currentDate());

    // The request list: the current operator's open requests.
    if (!qUsersF->open()) {
        widgets::showError(this, qUsersF->lastError());
        return true;
    }
    cbUsers->setKeyValue(CurrentUserID());
    bRefreshClick();

    // Column titles of the request list from the language file.
    for (int pos = 0; pos < MainGrid->columnCount(); ++pos) {
        const QString field = MainGrid->columnField(pos);
        MainGrid->setColumnTitle(pos, LanguageIni().ReadString(QStringLiteral("Fields"), field, field));
    }

    CoolTrayIcon->setContextMenu(TrayMenu);
    CheckNew->start();
    return true;
}

bool TMainForm::FormClose()
{
    // A pending request edit is stored first; when that fails the window
    // stays open with the error shown. With the connection gone there is
    // nothing to store.
    if (DBServer().isOpen() && !db::isConnectionLost(DBServer()) && !DoPost())
        return false;
    endProgram();
    return true;
}

void TMainForm::closeEvent(QCloseEvent *event)
{
    if (m_ending || FormClose()) {
        event->accept();
        return;
    }
    event->ignore();
}

void TMainForm::mExitClick()
{
    // Ends at once: nothing is stored.
    endProgram();
}

void TMainForm::endProgram()
{
    m_ending = true;
    CheckNew->stop();
    CoolTrayIcon->setVisible(false);
    // Leaves the event loop directly: quit() would first send every window
    // a close request.
    QCoreApplication::exit(0);
}

}  // namespace vlm
