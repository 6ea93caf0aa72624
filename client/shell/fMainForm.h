#pragma once

#include <QDialog>
#include <QPointer>
#include <QList>
#include <QPair>
#include <QMainWindow>
#include <QString>
#include <QVariant>

#include "hostwindow.h"
#include "polldecision.h"
#include "tray/notifier.h"

class QAction;
class QMenu;
class QMenuBar;
class QTimer;
class QWidget;

namespace vlm::data {
class DataSet;
}
namespace vlm::widgets {
class DataGrid;
class PageControl;
}

namespace vlm {

class CIDBPage;
class CIPage;
class Choosers;
class ClientsPage;
class FilesPage;
class HistoryPage;
class LookupLists;
class SolutionPage;
class ProblemsPage;
class ReportsPage;
class RequestsPage;
class TodayPage;
class TfrmAbout;
class TfrmSettings;

// The main window of Velmora: the shell around the main pages. It keeps
// the one database connection, the menus, the tray icon, the poll and the
// page control; each main page is a class of its own (client/pages), and
// the lookup lists the pages and windows share are one LookupLists object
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

    // What the poll keeps between ticks: NotifyKind, LastActiveTime,
    // LastExpiredTime and the request of the last request balloon.
    const poll::State &pollState() const { return m_pollState; }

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
    QTimer *CheckNew;  // the poll timer, 10 s, enabled at the end of Init

    data::DataSet *qSettings;
    data::DataSet *qNewIssues;

    QMenuBar *MainMenu;
    QMenu *mConsole;
    QAction *mToday;
    QAction *mRequestPanel;
    QAction *mProblems;
    QAction *mCIDB;
    QAction *mReports;
    QAction *mSettings;
    QAction *mAdmin;
    QAction *mExit;
    QMenu *mRequests;
    QAction *mMainNewRequest;
    QAction *mOpenRequest;
    QAction *mCopyRequest;
    QAction *mDo;
    QAction *mPause;
    QAction *mClose;
    QAction *mFilter;
    QAction *mClearFilter;
    QAction *mPrint;
    QMenu *mDirectories;
    QAction *mSLA;
    QAction *mPartners;
    QAction *mPartnerGroups;
    QAction *mCommunications;
    QAction *mUsers;
    QAction *mRequestCategories;
    QAction *mRequestStatuses;
    QAction *mActionsTypes;
    QAction *mProblemStatuses;
    QAction *mCIModels;
    QAction *mCIStatuses;
    QMenu *mMainHelp;
    QAction *mHelp;
    QAction *mAbout;

    QMenu *TrayMenu;
    QAction *mOpenVLM;
    QAction *mNewRequest;
    QAction *mAdministrator;
    QAction *mCloseVLM;

    widgets::PageControl *MainPageControl;

    // The lists the pages and windows share.
    LookupLists *lookupLists() const { return m_lookupLists; }
    // The chooser windows over those lists (column chooser, partners
    // window, dictionary editor).
    Choosers *choosers() const { return m_choosers; }
    // The main pages.
    TodayPage *todayPage() const { return m_todayPage; }
    RequestsPage *requestsPage() const { return m_requestsPage; }
    ProblemsPage *problemsPage() const { return m_problemsPage; }
    CIDBPage *cidbPage() const { return m_cidbPage; }
    ReportsPage *reportsPage() const { return m_reportsPage; }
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

    // The seven items of the request menu that act on the request list.
    QList<QAction *> requestItems() const;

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

    // --- poll (poll.cpp) ---------------------------------------------------
    // One tick of CheckNew: reconnects when needed, reads qNewIssues again
    // and shows what changed as a balloon.
    void CheckNewTimer();
    // A balloon was clicked: shows the request it named.
    void CoolTrayIconBalloonHintClick();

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
    void pollOnce();
    void pollFailed();
    bool pollRefresh();
    void showPollBalloon(const QString &text, tray::Notifier::Icon icon, bool namesRequest);
    // Runs a refresh or balloon click that waited for the modal windows to
    // close; retries while one is still open.
    void runDeferredPollWork();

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
    TodayPage *m_todayPage = nullptr;
    RequestsPage *m_requestsPage = nullptr;
    ProblemsPage *m_problemsPage = nullptr;
    CIDBPage *m_cidbPage = nullptr;
    ReportsPage *m_reportsPage = nullptr;

    // The poll: NotifyKind, LastActiveTime, LastExpiredTime and the
    // request of the last request balloon (the tray icon's Tag).
    poll::State m_pollState;
    bool m_balloonNamesRequest = false;
    QString m_lastPollError;
    QTimer *m_afterModal = nullptr;
    bool m_refreshPending = false;
    bool m_balloonClickPending = false;
    poll::NotifyKind m_balloonClickKind = poll::NotifyKind::None;
    int m_balloonClickIssueID = 0;

    QString m_programFolder;
    bool m_initDone = false;
    bool m_ending = false;
};

// The one main window, while it exists.
extern TMainForm *MainForm;

}  // namespace vlm
