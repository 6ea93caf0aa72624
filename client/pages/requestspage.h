#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantHash>

#include <functional>

#include "consolepage.h"

class QCheckBox;
class QDateTime;
class QPrinter;
class QPushButton;
class QSplitter;
class QToolButton;

namespace vlm::data {
class DataSet;
}
namespace vlm::widgets {
class DataGrid;
class DbDateTimeEdit;
class DbLineEdit;
class DbLookupComboBox;
class DbMemo;
class NavigatorBar;
class PageControl;
}

namespace vlm {

class IssueDetailPage;

// The Requests page (pIssues): the request list with its toolbar and
// filters, the request editor below it with its detail pages, the request
// commands and the printout of the list.
class RequestsPage : public ConsolePage
{
    Q_OBJECT

public:
    // `currentUser` answers the operator of the login (the main window
    // reads it from the poll's query).
    RequestsPage(const QSqlDatabase &db, LookupLists *lists, std::function<int()> currentUser,
                 QWidget *parent = nullptr);
    ~RequestsPage() override;

    // Refreshes the list: the user chose the page.
    void activated() override;

    // Height of the request editor below the list: 300 open, 3 collapsed
    // at start, 1 closed; the splitter lets the user drag it.
    int EditPanelHeight() const { return m_editPanelHeight; }
    void setEditPanelHeight(int height);

    // --- components -------------------------------------------------------
    data::DataSet *qIssues;

    // "Splitter1": the list panel above, the editor panel below.
    QSplitter *editorSplitter;
    QWidget *MainPanel;
    widgets::DataGrid *MainGrid;

    // The list's tool bar: the request commands, the printout, the
    // navigator over qIssues and the refresh.
    struct ToolBar {
        QToolButton *bNew = nullptr;
        QToolButton *bOpen = nullptr;
        QToolButton *bCopy = nullptr;
        QToolButton *bDo = nullptr;
        QToolButton *bPause = nullptr;
        QToolButton *bClose = nullptr;
        QToolButton *bClientFilter = nullptr;
        QToolButton *bClearFilter = nullptr;
        QToolButton *bPrint = nullptr;
        widgets::NavigatorBar *navigator = nullptr;  // "DBNavigator1"
        QToolButton *bRefresh = nullptr;
    } toolBar;

    // The filters on the tool bar's line: the responsible operator (when
    // cbCheckUsers is checked) and open requests only.
    struct Filters {
        QCheckBox *cbCheckUsers = nullptr;
        widgets::DbLookupComboBox *cbUsers = nullptr;
        QCheckBox *cbOpenRequestsOnly = nullptr;
    } filters;

    // The request editor below the list: its panel, its close button and
    // its tabs, the main page first; the detail pages fill the others.
    struct Editor {
        QWidget *EditPanel = nullptr;
        QPushButton *bMiniClose = nullptr;
        widgets::PageControl *PageControl = nullptr;
        QWidget *MainPage = nullptr;
        QWidget *ClientsPage = nullptr;
        QWidget *FilesPage = nullptr;
        QWidget *HistoryPage = nullptr;
        QWidget *CIPage = nullptr;
        QWidget *SolutionPage = nullptr;
    } editor;

    // The editor's main page: the fields its handlers or the shell read or
    // change (the others are built and bound in createMainPage).
    struct MainPageFields {
        widgets::DbLineEdit *idEdit = nullptr;
        QPushButton *responsiblePicker = nullptr;
        widgets::DbLookupComboBox *statusBox = nullptr;
        QPushButton *statusPicker = nullptr;
        QPushButton *categoryPicker = nullptr;
        widgets::DbLineEdit *repeatDaysEdit = nullptr;
        widgets::DbLineEdit *repeatMonthsEdit = nullptr;
        QPushButton *customerPicker = nullptr;
        widgets::DbDateTimeEdit *startDateEdit = nullptr;
        widgets::DbDateTimeEdit *dueDateEdit = nullptr;
        widgets::DbLookupComboBox *slaBox = nullptr;
        QPushButton *slaPicker = nullptr;
        widgets::DbLineEdit *pointsEdit = nullptr;
        widgets::DbMemo *notesMemo = nullptr;
    } fields;

    // The relocation flag: 1 while the request list is reopened or
    // searched; the detail pages are not reloaded meanwhile.
    int Tag = 0;
    // The request being posted.
    int SavedIssueID = 0;

    // Refreshes the lookup lists and the request list, keeping the current
    // request. Does nothing while the connection is closed. False when it
    // did not refresh (a failure has been shown).
    bool bRefreshClick();
    // Makes request `id` current, widening the filters when needed, and
    // opens the editor.
    void LocateIssue(int id);
    // Posts pending edits (edit state only) of the request and of the
    // detail pages. False, after showing the error, when a post failed.
    bool DoPost();
    // Reloads the detail page shown for the current request (not while Tag
    // is 1).
    void ReloadHistory();
    // The current request's id, 0 with an empty or closed list.
    int CurrentIssueID() const;

    // Plugs detail page `page` in for the editor's tab `tab` (HistoryPage,
    // FilesPage, ClientsPage, CIPage, SolutionPage): DoPost posts the pages
    // in the order they were added, after the request itself (so the
    // actions, files and CIs pages are added in that order), and
    // ReloadHistory reloads the one whose tab is shown. The caller keeps
    // ownership; the page must live as long as this Requests page.
    void addDetailPage(QWidget *tab, IssueDetailPage *page);

    // Font colour of a MainGrid cell at `now`; invalid: the column's own.
    QVariant issueCellColour(int row, const QString &field, const QDateTime &now) const;
    // Where the list printout's pages go; the preview dialog draws through
    // it too.
    void printList(QPrinter *printer);
    // Replaces the print preview (tests print to a file instead).
    void setPrintPreview(std::function<void(QPrinter *)> preview) { m_printPreview = std::move(preview); }
    // Tells bNewClick that a new-request window is open.
    void setNewIssueWindow(QWidget *window) { m_newIssueWindow = window; }
    // The list of every request (open-only filter off) is read in pages of
    // this many rows (see DataSet::setPaging); the open requests are held
    // whole. Tests set a small page.
    void setAllRequestsPageSize(int rows) { m_allRequestsPageSize = rows; }
    // Replaces the confirmation of bCloseClick (tests answer it).
    void setCloseConfirmation(std::function<bool()> confirm) { m_confirmClose = std::move(confirm); }

signals:
    // bNewClick: the page is shown and the edits are posted; the owner
    // opens the new-request wizard (and names it with setNewIssueWindow).
    void newIssueRequested();

public slots:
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

private:
    int m_allRequestsPageSize = 200;
    void createPanels();
    void createRequestList();
    void createMainPage();
    void connectRequestHandlers();
    // Does, pauses or copies the current request after posting, then
    // refreshes. `bySeenStatus`: the command acts only while the request
    // is in the status the operator saw.
    void issueCommand(const QString &name, bool bySeenStatus);
    // The current request and its status as shown: the parameters id and
    // seen of the request commands.
    QVariantHash seenRequest() const;
    // Runs request command `name`. False after showing why it did not act:
    // the server's error, or (with a `seen` parameter) that the request's
    // status changed meanwhile.
    bool runRequestCommand(const QString &name, const QVariantHash &params);
    void updateDateEditors();

    struct DetailPage {
        QWidget *tab;
        IssueDetailPage *page;
    };

    std::function<int()> m_currentUser;
    QList<DetailPage> m_detailPages;
    std::function<void(QPrinter *)> m_printPreview;
    std::function<bool()> m_confirmClose;
    QPointer<QWidget> m_newIssueWindow;
    int m_editPanelHeight = 0;
};

}  // namespace vlm
