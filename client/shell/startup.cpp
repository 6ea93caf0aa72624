// Start-up after the login, and the ways the program ends.
#include <QCloseEvent>
#include <QCoreApplication>
#include <QMessageBox>
#include <QTimer>

#include "choosers.h"
#include "fmAbout.h"
#include "fmSettings.h"
#include "data/dataset.h"
#include "db/connection.h"
#include "fMainForm.h"
#include "fixedids.h"
#include "gridlayouts.h"
#include "lookuplists.h"
#include "pages/reportscontent.h"
#include "pages/requestspage.h"
#include "pages/todaycontent.h"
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

    // Each step is one named call; a step that returns false stops the
    // steps after it (a failing statement has shown its error by then).
    using Step = bool (TMainForm::*)();
    static constexpr Step steps[] = {
        &TMainForm::initTrayHint,             // 1
        &TMainForm::initTranslate,            // 2
        &TMainForm::initDialogs,              // 3
        &TMainForm::initSettingsAndOperator,  // 4-6
        &TMainForm::initCollapseEditor,       // 7
        &TMainForm::initPages,                // 8
        &TMainForm::initToday,                // 9
        &TMainForm::initRequestList,          // 10
        &TMainForm::initOtherLists,           // 11
        &TMainForm::initGridLayouts,          // 12
        &TMainForm::initReportDefaults,       // 13
        &TMainForm::initTrayMenu,             // 14
        &TMainForm::initPoll,                 // 15
    };
    for (Step step : steps)
        if (!(this->*step)())
            break;
    // A login without an operator row ends the program.
    return !m_ending;
}

bool TMainForm::initTrayHint()
{
    CoolTrayIcon->setToolTip(QCoreApplication::applicationName());
    CoolTrayIcon->setVisible(true);
    return true;
}

bool TMainForm::initTranslate()
{
    TranslateForm(this);
    return true;
}

bool TMainForm::initDialogs()
{
    // The reusable dialogs: the column chooser, then the partners window.
    // The dictionary editor is made for its list each time it opens.
    m_choosers->createDialogs();
    for (const auto &[key, grid] : layoutGrids())
        m_choosers->attach(grid);
    // The about box and the settings window, made once and kept.
    m_aboutBox = new TfrmAbout(LanguageIni(), this);
    m_settingsWindow = new TfrmSettings(*this, this);
    return true;
}

bool TMainForm::initSettingsAndOperator()
{
    // The settings and the operator of the login come first.
    for (data::DataSet *query : {qSettings, qNewIssues}) {
        if (!query->open()) {
            widgets::showError(this, query->lastError());
            return false;
        }
    }
    if (CurrentUserID() != NoUser)
        return true;

    // A login without an operator row cannot work with requests: the
    // program ends without showing the window, storing nothing.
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

bool TMainForm::initCollapseEditor()
{
    m_requestsPage->setEditPanelHeight(EditPanelCollapsed);
    return true;
}

bool TMainForm::initPages()
{
    // Set from code: the page handlers do not run.
    MainPageControl->setCurrentWidget(todayPage());
    m_requestsPage->editor.PageControl->setCurrentWidget(m_requestsPage->editor.MainPage);
    return true;
}

bool TMainForm::initToday()
{
    m_today->activate();
    return true;
}

bool TMainForm::initRequestList()
{
    // The request list: the current operator's open requests.
    data::DataSet *operators = m_lookupLists->usersFilter();
    if (!operators->open()) {
        widgets::showError(this, operators->lastError());
        return false;
    }
    m_requestsPage->filters.cbUsers->setKeyValue(CurrentUserID());
    return m_requestsPage->bRefreshClick();
}

bool TMainForm::initOtherLists()
{
    QString error;
    if (m_lookupLists->open({QStringLiteral("qModels"), QStringLiteral("qCIStatus"), QStringLiteral("qSLA"),
                             QStringLiteral("qActionTypes"), QStringLiteral("qProblemStatuses"),
                             QStringLiteral("qProblems")},
                            &error))
        return true;
    widgets::showError(this, error);
    return false;
}

bool TMainForm::initGridLayouts()
{
    // The operator's saved column layouts, with the titles from the
    // language file.
    for (const auto &[key, grid] : layoutGrids()) {
        QString error;
        if (!LoadFields(DBServer(), CurrentUserID(), key, grid, LanguageIni(), &error)) {
            widgets::showError(this, error);
            return false;
        }
    }
    return true;
}

bool TMainForm::initReportDefaults()
{
    m_reports->setDefaults(QDate::currentDate());
    return true;
}

bool TMainForm::initTrayMenu()
{
    CoolTrayIcon->setContextMenu(menus.TrayMenu);
    return true;
}

bool TMainForm::initPoll()
{
    m_poll->CheckNew->start();
    return true;
}

bool TMainForm::FormClose()
{
    using Step = bool (TMainForm::*)();
    static constexpr Step steps[] = {
        &TMainForm::closePostPending,
        &TMainForm::closeSaveGridLayouts,
    };
    for (Step step : steps)
        if (!(this->*step)())
            return false;
    endProgram();
    return true;
}

bool TMainForm::closePostPending()
{
    // A pending request edit is stored first; when that fails the window
    // stays open with the error shown.
    const QSqlDatabase db = DBServer();
    if (db.isOpen() && !db::isConnectionLost(db)) {
        if (m_requestsPage->DoPost())
            return true;
        if (!db::isConnectionLost(db))
            return false;
    }
    // With the connection gone nothing can be stored: the operator learns
    // what is lost before the program ends.
    const data::DataSet *requests = m_requestsPage->qIssues;
    if (requests->isOpen() && requests->state() != data::DataSet::State::Browse) {
        const QString text = LanguageIni()
                                 .ReadString(QStringLiteral("Messages"), QStringLiteral("EditLost"),
                                             QStringLiteral("EditLost %1"))
                                 .arg(m_requestsPage->CurrentIssueID());
        QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(), text, QMessageBox::Ok, this);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
    return true;
}

bool TMainForm::closeSaveGridLayouts()
{
    // The operator's column layouts are replaced as one; with the
    // connection gone they stay as stored at the previous close.
    const QSqlDatabase db = DBServer();
    if (!db.isOpen() || db::isConnectionLost(db))
        return true;
    QList<GridLayout> layouts;
    for (const auto &[key, grid] : layoutGrids())
        layouts << LayoutOf(key, grid);
    QString error;
    if (SaveFields(db, CurrentUserID(), layouts, &error))
        return true;
    widgets::showError(this, error);
    return false;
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
    m_poll->stop();
    CoolTrayIcon->setVisible(false);
    // Leaves the event loop directly: quit() would first send every window
    // a close request.
    QCoreApplication::exit(0);
}

}  // namespace vlm
