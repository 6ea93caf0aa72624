#pragma once

#include <QHash>
#include <QPointer>
#include <QList>
#include <QMainWindow>
#include <QString>
#include <QVariant>

#include <functional>

#include "hostwindow.h"
#include "polldecision.h"
#include "tray/notifier.h"

class QAction;
class QCheckBox;
class QDateEdit;
class QDateTime;
class QPainter;
class QPrinter;
class QToolButton;
class QMenu;
class QMenuBar;
class QPushButton;
class QSplitter;
class QTabWidget;
class QTimer;
class QWidget;

namespace vlm::data {
class DataSet;
}
namespace vlm::widgets {
class DataGrid;
class DbDateTimeEdit;
class DbLineEdit;
class DbLookupComboBox;
class DbMemo;
class PageControl;
}

namespace vlm {

// The main window of Velmora. It owns the one database connection, every
// list and command of the client and the poll timer; the other windows of
// the client reach them through the one object MainForm.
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

    // Runs once after a successful login. False only when the program must
    // end (login without an operator row); a failing statement shows its
    // error and skips the steps after it, and the window still opens.
    bool Init();

    // The close box, the system menu and mCloseVLM: stores what is pending
    // and ends the program. False keeps the window open.
    bool FormClose();

    // Height of the request editor below the request list: 300 open, 3
    // collapsed at start, 1 closed; the splitter lets the user drag it.
    int EditPanelHeight() const;
    void setEditPanelHeight(int height);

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
    QWidget *pToday;
    QDateEdit *DateToday;
    QWidget *pIssues;
    QWidget *MainPanel;
    QSplitter *Splitter1;
    QWidget *EditPanel;
    QPushButton *bMiniClose;
    widgets::PageControl *PageControl;
    QWidget *MainPage;
    QWidget *ClientsPage;
    QWidget *FilesPage;
    QWidget *HistoryPage;
    QWidget *CIPage;
    QWidget *SolutionPage;
    QWidget *pProblems;
    QWidget *pCIDB;
    QWidget *pReports;

    // The seven items of the request menu that act on the request list.
    QList<QAction *> requestItems() const;

    // --- request list (requestlist.cpp) ----------------------------------
    data::DataSet *qIssues;
    data::DataSet *qUsersF;
    // Lookup lists of the request editor, reopened by every refresh.
    data::DataSet *qPriority;
    data::DataSet *qUsers;
    data::DataSet *qCategories;
    data::DataSet *qStatuses;
    data::DataSet *qCustomers;
    data::DataSet *qTypes;
    data::DataSet *qSLA;

    QToolButton *bNew;
    QToolButton *bOpen;
    QToolButton *bCopy;
    QToolButton *bDo;
    QToolButton *bPause;
    QToolButton *bClose;
    QToolButton *bClientFilter;
    QToolButton *bClearFilter;
    QToolButton *bPrint;
    QWidget *DBNavigator1;
    QToolButton *bRefresh;
    QCheckBox *cbCheckUsers;
    widgets::DbLookupComboBox *cbUsers;
    QCheckBox *cbOpenRequestsOnly;
    widgets::DataGrid *MainGrid;

    // The editor's main page.
    widgets::DbLineEdit *DBEdit1;
    widgets::DbDateTimeEdit *DBDateTimeEditEh1;
    widgets::DbLineEdit *DBEdit3;
    widgets::DbLookupComboBox *DBLookupComboboxEh1;
    QPushButton *Button4;
    widgets::DbLookupComboBox *DBLookupComboboxEh4;
    widgets::DbLookupComboBox *DBLookupComboboxEh7;
    widgets::DbLookupComboBox *DBLookupComboboxEh2;
    QPushButton *Button3;
    widgets::DbLookupComboBox *DBLookupComboboxEh3;
    QPushButton *Button2;
    widgets::DbLineEdit *DBEdit2;
    widgets::DbLineEdit *DBEdit6;
    widgets::DbLookupComboBox *DBLookupComboboxEh5;
    QPushButton *Button1;
    widgets::DbDateTimeEdit *eStartDate;
    widgets::DbDateTimeEdit *eDueDate;
    widgets::DbDateTimeEdit *DBDateTimeEditEh3;
    widgets::DbLookupComboBox *cbSLA;
    QPushButton *Button9;
    widgets::DbLineEdit *DBEdit9;
    widgets::DbMemo *DBMemo2;
    widgets::DbMemo *DBMemo1;
    widgets::DbLineEdit *DBEdit22;
    widgets::DbLineEdit *DBEdit23;
    widgets::DbLineEdit *DBEdit24;

    // The relocation flag: 1 while the request list is reopened or
    // searched; the detail pages are not reloaded meanwhile.
    int Tag = 0;
    // The request being posted.
    int SavedIssueID = 0;

    // Refreshes the lookup lists and the request list, keeping the
    // position. Does nothing while the connection is closed.
    void bRefreshClick();
    // Makes request `id` current, widening the filters when needed, and
    // opens the editor.
    void LocateIssue(int id);
    // Posts pending edits (edit state only) of the request and of the
    // detail datasets. False, after showing the error, when a post failed.
    bool DoPost();
    // Reloads the dataset of the detail page shown for the current request
    // (not while Tag is 1).
    void ReloadHistory();
    // The current request's id, 0 with an empty or closed list.
    int CurrentIssueID() const;

    // Detail pages hand in what ReloadHistory does for them (`id` is the
    // current request) and the datasets that DoPost posts after qIssues.
    void setPageReload(QWidget *page, std::function<void(int id)> reload);
    void addPostedDataSet(data::DataSet *dataSet);

    // Font colour of a MainGrid cell at `now`; invalid: the column's own.
    QVariant issueCellColour(int row, const QString &field, const QDateTime &now) const;
    // Where the list printout's pages go; the preview dialog draws through
    // it too.
    void printList(QPrinter *printer);
    // Replaces the print preview (tests print to a file instead).
    void setPrintPreview(std::function<void(QPrinter *)> preview) { m_printPreview = std::move(preview); }
    // Tells bNewClick that a new-request window is open.
    void setNewIssueWindow(QWidget *window) { m_newIssueWindow = window; }
    // Replaces the confirmation of bCloseClick (tests answer it).
    void setCloseConfirmation(std::function<bool()> confirm) { m_confirmClose = std::move(confirm); }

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
    void mExitClick();
    void mCloseVLMClick();
    void CoolTrayIconClick();

    // --- poll (poll.cpp) ---------------------------------------------------
    // One tick of CheckNew: reconnects when needed, reads qNewIssues again
    // and shows what changed as a balloon.
    void CheckNewTimer();
    // A balloon was clicked: shows the request it named.
    void CoolTrayIconBalloonHintClick();

    void cbOpenRequestsOnlyClick();
    void cbCheckUsersClick();
    void cbCheckUsersKeyPress();
    void cbUsersCloseUp();
    void bOpenClick();
    void MainGridDblClick();
    void bMiniCloseClick();
    void bNewClick();
    void bCloseClick();
    void bDoClick();
    void bPauseClick();
    void bCopyClick();
    void bClientFilterClick();
    void bClearFilterClick();
    void bPrintClick();
    void qIssuesBeforePost();
    void qIssuesAfterPost();
    void qIssuesAfterScroll();
    void qIssuesCustomerIDChange();
    void PageControlChange();
    void eStartDateUpdateData();
    void eDueDateUpdateData();
    void cbSLAChange();

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // The operator of the login, as last read from qNewIssues.
    mutable int m_currentUserID = 0;
    void createPages();
    void createMenus();
    void createTrayMenu();
    void showMainPage(QWidget *page);
    void updateRequestItems();
    void endProgram();
    void createRequestList();
    void createMainPage();
    void connectRequestHandlers();
    bool reopenLookupLists();
    // Runs a request command with `id` (and `uid` for CloseIssue); false
    // with the server's text in `error`.
    bool runIssueCommand(const QString &name, int id, QString *error, int uid = -1);
    // Does, pauses or copies request `id` after posting, then refreshes.
    void issueCommand(const QString &name);
    void updateDateEditors();

    void createPoll();
    void pollOnce();
    void pollFailed();
    bool pollRefresh();
    void showPollBalloon(const QString &text, tray::Notifier::Icon icon, bool namesRequest);
    // Runs a refresh or balloon click that waited for the modal windows to
    // close; retries while one is still open.
    void runDeferredPollWork();

    QHash<QWidget *, std::function<void(int)>> m_pageReloads;
    QList<data::DataSet *> m_postedDataSets;
    std::function<void(QPrinter *)> m_printPreview;
    std::function<bool()> m_confirmClose;
    QPointer<QWidget> m_newIssueWindow;

    // The poll: NotifyKind, LastActiveTime, LastExpiredTime and the
    // request of the last request balloon (the tray icon's Tag).
    poll::State m_pollState;
    bool m_balloonNamesRequest = false;
    QString m_lastPollError;
    QTimer *m_afterModal = nullptr;
    bool m_refreshPending = false;
    bool m_balloonClickPending = false;
    int m_balloonClickKind = 0;
    int m_balloonClickIssueID = 0;

    QString m_programFolder;
    int m_editPanelHeight = 0;
    bool m_initDone = false;
    bool m_ending = false;
};

// The one main window, while it exists.
extern TMainForm *MainForm;

}  // namespace vlm
