// How the main window joins its parts: the detail pages of the request
// editor, the main pages' requests to each other, the dictionary menu, the
// "..." pickers and the new-request wizard, all through the shared lists
// and the chooser windows.
#include <QAction>
#include <QCheckBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "choosers.h"
#include "data/dataset.h"
#include "fMainForm.h"
#include "fmNewIssue.h"
#include "gridlayouts.h"
#include "lookuplists.h"
#include "pages/cidbcontent.h"
#include "pages/cipage.h"
#include "pages/clientspage.h"
#include "pages/filespage.h"
#include "pages/historypage.h"
#include "pages/problemscontent.h"
#include "pages/reportscontent.h"
#include "pages/requestspage.h"
#include "pages/solutionpage.h"
#include "pages/todaycontent.h"
#include "widgets/datagrid.h"
#include "widgets/dbcontrols.h"
#include "widgets/pagecontrol.h"

namespace vlm {

namespace {

// Puts `page` into the editor's tab `tab` (which has its layout), filling it.
template <class Page>
Page *placeIn(QWidget *tab, Page *page)
{
    // Reuses the layout the tab already has; a tab without one gets a vertical box layout.
    QLayout *layout = tab->layout();
    if (!layout)
        layout = new QVBoxLayout(tab);
    // Zero margins, so the page covers the whole tab.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page);
    return page;
}

}  // namespace

// Builds the request editor's detail pages over the server connection and the editor's request
// dataset qIssues, puts each into its tab, then registers them with the editor.
void TMainForm::createDetailPages()
{
    RequestsPage *r = m_requestsPage;
    const QSqlDatabase db = DBServer();
    data::DataSet *issues = r->qIssues;
    // The detail pages reach the requests page only through these three calls: post the current
    // request, reload its history, and refresh the list.
    const pages::RequestActions actions{
        [r] { return r->DoPost(); },
        [r] { r->ReloadHistory(); },
        [r] { r->bRefreshClick(); },
    };

    m_historyPage = placeIn(r->HistoryPage, new vlm::HistoryPage(db, issues));
    m_filesPage = placeIn(r->FilesPage, new vlm::FilesPage(db, issues));

    const vlm::CIPage::Lists ciLists{m_lookupLists->list(QStringLiteral("qModels")),
                                     m_lookupLists->list(QStringLiteral("qCIStatus")), m_lookupLists->customers(),
                                     m_lookupLists->demander(QStringLiteral("qCustomers"))};
    vlm::CIPage::Pickers ciPickers;
    // Each picker opens the dictionary editor on its list and writes the chosen id into `field` of
    // the target dataset. The list is fetched from the lookup lists at click time, not when the
    // page is built.
    ciPickers.model = [this](data::DataSet *target, const QString &field) {
        return m_choosers->edit(m_lookupLists->list(QStringLiteral("qModels")), QStringLiteral("ModelID"), target, field);
    };
    ciPickers.status = [this](data::DataSet *target, const QString &field) {
        return m_choosers->edit(m_lookupLists->list(QStringLiteral("qCIStatus")), QStringLiteral("CIStatusID"), target,
                                field);
    };
    // The partner picker goes to the partners window instead of the dictionary editor.
    ciPickers.partner = [this](data::DataSet *target, const QString &field) {
        return m_choosers->editPartner(target, field);
    };
    // Shown directly: the editor's page handler does not run.
    auto showSolution = [r] { r->PageControl->setCurrentWidget(r->SolutionPage); };
    m_ciPage = placeIn(r->CIPage, new vlm::CIPage(db, issues, ciLists, ciPickers, actions, showSolution));

    vlm::ClientsPage::Choosers clientChoosers;
    // These only select: they return the chosen id, or nothing, and leave writing it to the
    // clients page.
    clientChoosers.partner = [this] { return m_choosers->selectPartner(); };
    clientChoosers.group = [this] {
        return m_choosers->select(m_lookupLists->list(QStringLiteral("qPartnerGroups")),
                                  QStringLiteral("PartnerGroupID"));
    };
    m_clientsPage = placeIn(r->ClientsPage, new vlm::ClientsPage(db, issues, clientChoosers));

    // Picks a problem by ProblemID from the lookup lists' problem list into the given field.
    auto problemPicker = [this](data::DataSet *target, const QString &field) {
        return m_choosers->edit(m_lookupLists->problems(), QStringLiteral("ProblemID"), target, field);
    };
    // Only the refresh action is passed on; post and history reload are left empty. The last
    // callback lets the solution page jump to a CI on the CI database page.
    m_solutionPage = placeIn(r->SolutionPage, new vlm::SolutionPage(db, issues, problemPicker, {{}, {}, actions.refresh},
                                                                    [this](int ciId) { jumpToCI(ciId); }));

    // DoPost stores the actions, the files and the CIs after the request,
    // in this order.
    r->addDetailPage(r->HistoryPage, m_historyPage);
    r->addDetailPage(r->FilesPage, m_filesPage);
    r->addDetailPage(r->CIPage, m_ciPage);
    r->addDetailPage(r->ClientsPage, m_clientsPage);
    r->addDetailPage(r->SolutionPage, m_solutionPage);
}

// Joins the main pages. The Today page's operator choice shows that operator's requests. The
// problems page can show its requests or ask for a status. The requests page's new-request signal
// opens the wizard.
void TMainForm::connectPages()
{
    connect(m_today, &TodayContent::operatorChosen, this, &TMainForm::showOperatorRequests);
    ProblemsContent *problems = m_problems;
    connect(problems, &ProblemsContent::showRequests, this, &TMainForm::showProblemRequests);
    // Writes the chosen status into ProblemStatusID of the current problem row; whether the edit
    // happened is not used.
    connect(problems, &ProblemsContent::chooseStatus, this, [this, problems] {
        m_choosers->edit(m_lookupLists->list(QStringLiteral("qProblemStatuses")), QStringLiteral("ProblemStatusID"),
                         problems->qProblems, QStringLiteral("ProblemStatusID"));
    });
    connect(m_requestsPage, &RequestsPage::newIssueRequested, this, &TMainForm::openNewIssue);
}

// Pairs each grid with its layout key, in the order of GridLayoutKeys(). A listed key with no grid
// here makes value() return null, so it is skipped. A grid whose key is not listed is left out.
QList<QPair<QString, widgets::DataGrid *>> TMainForm::layoutGrids() const
{
    const QHash<QString, widgets::DataGrid *> grids{
        {QStringLiteral("Issues"), m_requestsPage->MainGrid},
        {vlm::FilesPage::gridKey(), m_filesPage->grid()},
        {vlm::HistoryPage::gridKey(), m_historyPage->grid()},
        {vlm::CIPage::gridKey(), m_ciPage->grid()},
        {QStringLiteral("Today"), m_today->gToday},
        {QStringLiteral("CIDB"), m_cidb->gCIDB},
        {ReportsContent::gridKey(), m_reports->gReports},
        {vlm::ClientsPage::gridKey(), m_clientsPage->grid()},
        {QStringLiteral("CIHistory"), m_cidb->gCIHistory},
        {QStringLiteral("Problems"), m_problems->gProblems},
    };
    QList<QPair<QString, widgets::DataGrid *>> list;
    for (const QString &key : GridLayoutKeys())
        if (widgets::DataGrid *grid = grids.value(key))
            list.append({key, grid});
    return list;
}

void TMainForm::connectDictionaryItems()
{
    const struct {
        QAction *item;
        const char *list;
    } items[] = {
        {menus.mSLA, "qSLA"},
        {menus.mPartnerGroups, "qPartnerGroups"},
        {menus.mCommunications, "qCommunications"},
        {menus.mUsers, "qUsers"},
        {menus.mRequestCategories, "qCategories"},
        {menus.mRequestStatuses, "qStatuses"},
        {menus.mActionsTypes, "qActionTypes"},
        {menus.mProblemStatuses, "qProblemStatuses"},
        {menus.mCIModels, "qModels"},
        {menus.mCIStatuses, "qCIStatus"},
    };
    for (const auto &i : items) {
        // The list name is captured by value, so each menu item keeps its own name; the list
        // itself is looked up when the item is triggered.
        const QString name = QLatin1String(i.list);
        connect(i.item, &QAction::triggered, this, [this, name] { m_choosers->info(m_lookupLists->list(name)); });
    }
    // Partners are not a lookup list: their menu item opens the partners window in its browse
    // mode.
    connect(menus.mPartners, &QAction::triggered, this, [this] { m_choosers->showPartners(); });
}

void TMainForm::connectPickers()
{
    // The request editor's main page: each picks into its field of the
    // current request and posts it.
    RequestsPage *r = m_requestsPage;
    // idField is the list's key column; targetField is the request column it is written into. They
    // differ only for the users list, as UserID and userID.
    const struct {
        QPushButton *button;
        const char *list;
        const char *idField;
        const char *targetField;
    } pickers[] = {
        {r->categoryPicker, "qCategories", "CategoryID", "CategoryID"},   // Button2
        {r->statusPicker, "qStatuses", "StatusID", "StatusID"},           // Button3
        {r->responsiblePicker, "qUsers", "UserID", "userID"},             // Button4
        {r->slaPicker, "qSLA", "SLAid", "SLAid"},                         // Button9
    };
    for (const auto &p : pickers) {
        const QString list = QLatin1String(p.list);
        const QString idField = QLatin1String(p.idField);
        const QString targetField = QLatin1String(p.targetField);
        connect(p.button, &QPushButton::clicked, this, [this, list, idField, targetField] {
            m_choosers->edit(m_lookupLists->list(list), idField, m_requestsPage->qIssues, targetField);
        });
    }
    // Button1: the main customer from the partners window.
    connect(r->customerPicker, &QPushButton::clicked, this,
            [this] { m_choosers->editPartner(m_requestsPage->qIssues, QStringLiteral("CustomerID")); });
}

// Runs the new-request wizard modally. It gets the lookup lists it shows and hooks into the
// choosers and the requests page.
void TMainForm::openNewIssue()
{
    // bNewClick has brought an open wizard to the front instead.
    if (m_newIssue)
        return;
    TfNewIssue::Lists lists;
    lists.qTypes = m_lookupLists->types();
    lists.qPriority = m_lookupLists->priorities();
    lists.qSLA = m_lookupLists->serviceLevels();
    lists.qCategories = m_lookupLists->categories();
    lists.qUsersF = m_lookupLists->usersFilter();
    lists.qProblems = m_lookupLists->problems();
    lists.qPartnerGroups = m_lookupLists->list(QStringLiteral("qPartnerGroups"));
    RequestsPage *r = m_requestsPage;
    TfNewIssue::Hooks hooks;
    hooks.selectPartner = [this] { return m_choosers->selectPartner(); };
    hooks.doSelect = [this](data::DataSet *list, const QString &idField, const QVariant &current) {
        return m_choosers->select(list, idField, current);
    };
    // Let the wizard locate a request by id in the editor's list and refresh that list.
    hooks.locateIssue = [r](int id) { r->LocateIssue(id); };
    hooks.refresh = [r] { r->bRefreshClick(); };
    hooks.rightClick = [this](QWidget *grid, Qt::MouseButton button) { m_choosers->rightClick(grid, button); };

    auto *wizard = new TfNewIssue(DBServer(), lists, hooks, CurrentUserID(), this);
    // Stored before exec, so a second new-request signal while the wizard runs returns at the
    // check above.
    m_newIssue = wizard;
    r->setNewIssueWindow(wizard);
    // A restored connection is passed on to the open wizard.
    connect(this, &TMainForm::reconnected, wizard, &TfNewIssue::connectionRestored);
    // Blocks in the wizard's modal loop; this method returns only after the wizard closes.
    wizard->exec();
}

// Shows the requests page filtered to `userId`. The operator is set before the refresh, so the
// list is read with the new filter.
void TMainForm::showOperatorRequests(int userId)
{
    // The page is set directly: the page handler does not run.
    RequestsPage *r = m_requestsPage;
    r->makeCurrentPage();
    r->cbUsers->setKeyValue(userId);
    r->bRefreshClick();
}

void TMainForm::showProblemRequests(int problemId)
{
    RequestsPage *r = m_requestsPage;
    // When ShowProblemRequests returns false, nothing else changes: the filters and the current
    // page stay as they were.
    if (!ShowProblemRequests(r->MainGrid, problemId))
        return;
    // Every operator's requests, open and closed; each box that changes
    // refreshes the list through its own handler.
    if (r->cbCheckUsers->isChecked()) {
        r->cbCheckUsers->setChecked(false);
        r->cbCheckUsersClick();
    }
    if (r->cbOpenRequestsOnly->isChecked()) {
        r->cbOpenRequestsOnly->setChecked(false);
        r->cbOpenRequestsOnlyClick();
    }
    // The page is shown only after both filters have been cleared.
    r->makeCurrentPage();
}

// Shows the CI database page and moves its all-CIs list to the row whose CIid is `ciId`.
void TMainForm::jumpToCI(int ciId)
{
    MainPageControl->setCurrentWidget(cidbPage());
    // Called by hand, because setting the page from code does not run the page handler. It runs
    // before the locate.
    MainPageControlChange();
    m_cidb->qAllCIs->locate(QStringLiteral("CIid"), ciId);
}

}  // namespace vlm
