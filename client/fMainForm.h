#pragma once

#include <QList>
#include <QMainWindow>
#include <QString>

#include "hostwindow.h"

class QAction;
class QDateEdit;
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
namespace vlm::tray {
class Notifier;
}
namespace vlm::widgets {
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

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void createPages();
    void createMenus();
    void createTrayMenu();
    void showMainPage(QWidget *page);
    void updateRequestItems();
    void endProgram();

    QString m_programFolder;
    int m_editPanelHeight = 0;
    bool m_initDone = false;
    bool m_ending = false;
};

// The one main window, while it exists.
extern TMainForm *MainForm;

}  // namespace vlm
