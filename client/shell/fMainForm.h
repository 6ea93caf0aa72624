#pragma once

#include <QDialog>
#include <QPointer>
#include <QList>
#include <QPair>
#include <QMainWindow>
#include <QString>
#include <QVariant>

#include "hostwindow.h"
#include "mainmenus.h"
#include "requestpoll.h"
#include "tray/notifier.h"

class QWidget;

namespace vlm::data {
class DataSet;
}
namespace vlm::widgets {
class DataGrid;
class PageControl;
}

namespace vlm {

class CIDBContent;
class CIPage;
class Choosers;
class ClientsPage;
class FilesPage;
class HistoryPage;
class LookupLists;
class SolutionPage;
class ProblemsContent;
class ReportsContent;
class RequestsPage;
class TodayContent;
class TfrmAbout;
class TfrmSettings;

// The main window of Velmora: the shell around the main pages. It keeps
// the one database connection, the menus (MainMenus), the tray icon, the
// poll (RequestPoll) and the page control; what each main page shows is a
// class of its own (client/pages), and the lookup lists the pages and windows share are one LookupLists object
// handed to them in their constructors.
//
// Program start: construct (builds the components), then FormCreate()
// (language, login, Init); show the window only when it returns true.
class TMainForm : public QMainWindow, public HostWindow
{
    Q_OBJECT

public:
    // `trayIcon` replaces the notification-area icon (tests pass a fake);
    // the window takes it over.
    explicit TMainForm(tray::Notifier *trayIcon = nullptr, QWidget *parent = nullptr);
    ~TMainForm() override;

    // Folder of the language and help files and of VLMAdmin: the running
    // program's folder unless set otherwise.
    QString ProgramFolder() const override;
    void setProgramFolder(const QString &folder) { m_programFolder = folder; }

    // The current operator: qNewIssues.userid, 0 when the login has no
    // operator row (or before qNewIssues is open).
    int CurrentUserID() const;

    // Loads the language, shows the login dialog and, with the connection
    // open, runs Init. False when the program is to end without showing the
    // window: the login was cancelled, or the login has no operator row.
    bool FormCreate();

    // Runs once after a successful login, as the named steps initStep...
    // False only when the program must end (login without an operator row);
    // a failing statement shows its error and skips the steps after it,
    // and the window still opens.
    bool Init();

    // The close box, the system menu and mCloseVLM: stores what is pending
    // and ends the program. False keeps the window open.
    bool FormClose();

    // --- components -----------------------------------------------------
    tray::Notifier *CoolTrayIcon;

    data::DataSet *qSettings;
    data::DataSet *qNewIssues;

    // The menu bar and the tray icon's menu.
    MainMenus menus;

    widgets::PageControl *MainPageControl;

    // The lists the pages and windows share.
    LookupLists *lookupLists() const { return m_lookupLists; }
    // The chooser windows over those lists (column chooser, partners
    // window, dictionary editor).
    Choosers *choosers() const { return m_choosers; }
    // The main pages: the request list, and what the other four show.
    RequestsPage *requestsPage() const { return m_requestsPage; }
    TodayContent *today() const { return m_today; }
    ProblemsContent *problems() const { return m_problems; }
    CIDBContent *cidb() const { return m_cidb; }
    ReportsContent *reports() const { return m_reports; }
    // The tabs of those four ("pToday", "pProblems", "pCIDB", "pReports").
    QWidget *todayPage() const;
    QWidget *problemsPage() const;
    QWidget *cidbPage() const;
    QWidget *reportsPage() const;
    // The request editor's detail pages.
    vlm::ClientsPage *clientsPage() const { return m_clientsPage; }
    vlm::FilesPage *filesPage() const { return m_filesPage; }
    vlm::HistoryPage *historyPage() const { return m_historyPage; }
    vlm::CIPage *ciPage() const { return m_ciPage; }
    vlm::SolutionPage *solutionPage() const { return m_solutionPage; }
    // The new-request wizard while it is open.
    QDialog *newIssueWindow() const { return m_newIssue; }

    // The grids whose column layouts are kept per operator, with their
    // keys, in load and save order; grids that do not exist are left out.
    QList<QPair<QString, widgets::DataGrid *>> layoutGrids() const;

    // The poll of qNewIssues (timer CheckNew) and its balloons.
    RequestPoll &poll() const { return *m_poll; }

signals:
    // The poll restored a lost connection (and refreshed the lists).
    void reconnected();

public slots:
    void MainPageControlChange();
    void mTodayClick();
    void mRequestPanelClick();
    void mProblemsClick();
    void mCIDBClick();
    void mReportsClick();
    void mOpenRequestClick();
    void mAdminClick();
    void mHelpClick();
    // The settings window; the main window's settings are read again after it.
    void mSettingsClick();
    void mAboutClick();
    void mExitClick();
    void mCloseVLMClick();
    void CoolTrayIconClick();

    // --- wiring of the pages and choosers (wiring.cpp) -----------------------
    // bNewClick, after its page switch and post: opens the wizard.
    void openNewIssue();
    // gTodayDblClick: the request list of operator `userId`.
    void showOperatorRequests(int userId);
    // bShowRequestsClick: the requests of problem `problemId`.
    void showProblemRequests(int problemId);
    // The solution page's jump: the configuration database page on item
    // `ciId`.
    void jumpToCI(int ciId);

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // The operator of the login, as last read from qNewIssues.
    mutable int m_currentUserID = 0;
    void createPages();
    void createDetailPages();
    void connectPages();
    void connectDictionaryItems();
    void connectPickers();
    void createMenus();
    void createTrayMenu();
    void connectRequestItems();
    void showMainPage(QWidget *page);
    void updateRequestItems();
    void endProgram();

    // The steps of Init, in order. A step returns false when the ones
    // after it must not run.
    bool initTrayHint();
    bool initTranslate();
    bool initDialogs();
    bool initSettingsAndOperator();
    bool initCollapseEditor();
    bool initPages();
    bool initToday();
    bool initRequestList();
    bool initOtherLists();
    bool initGridLayouts();
    bool initReportDefaults();
    bool initTrayMenu();
    bool initPoll();

    // The steps of FormClose, in order; false keeps the window open.
    bool closePostPending();
    bool closeSaveGridLayouts();

    void createPoll();
    // A request balloon was clicked: the request list of the operator it
    // was about, on that request.
    void showPolledRequest(poll::NotifyKind kind, int issueId);

    LookupLists *m_lookupLists = nullptr;
    Choosers *m_choosers = nullptr;
    TfrmSettings *m_settingsWindow = nullptr;
    TfrmAbout *m_aboutBox = nullptr;
    vlm::ClientsPage *m_clientsPage = nullptr;
    vlm::FilesPage *m_filesPage = nullptr;
    vlm::HistoryPage *m_historyPage = nullptr;
    vlm::CIPage *m_ciPage = nullptr;
    vlm::SolutionPage *m_solutionPage = nullptr;
    QPointer<QDialog> m_newIssue;
    RequestsPage *m_requestsPage = nullptr;
    TodayContent *m_today = nullptr;
    ProblemsContent *m_problems = nullptr;
    CIDBContent *m_cidb = nullptr;
    ReportsContent *m_reports = nullptr;

    RequestPoll *m_poll = nullptr;

    QString m_programFolder;
    bool m_initDone = false;
    bool m_ending = false;
};

}  // namespace vlm
