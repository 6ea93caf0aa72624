// The main window's frame: the page control with the main pages, and the
// switching of the main pages.
#include "fMainForm.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "choosers.h"
#include "data/dataset.h"
#include "fixedids.h"
#include "lookuplists.h"
#include "pages/cidbcontent.h"
#include "pages/problemscontent.h"
#include "pages/reportscontent.h"
#include "pages/requestspage.h"
#include "pages/todaycontent.h"
#include "pubprocs.h"
#include "requestpoll.h"
#include "tray/notifier.h"
#include "widgets/pagecontrol.h"
#include "widgets/dbcontrols.h"
#include "widgets/named.h"
#include "windowregistry.h"

// Resources of a static library are registered by name from the global
// namespace.
static void initClientStatements()
{
    Q_INIT_RESOURCE(clientstatements);
}

namespace vlm {

// Hands the window registry TMainForm and an expression that builds one with the default
// arguments: no tray icon given, so the system notifier, and no parent.
VLM_REGISTER_WINDOW(TMainForm, new TMainForm());

using widgets::named;

namespace {

// The window's starting size; the help context ids below go to setHelpContext, and mainTab skips
// its call for 0.
constexpr int DesignWidth = 1005;
constexpr int DesignHeight = 574;
constexpr int MainFormHelpContext = 106;
constexpr int MainPageControlMinHeight = 285;
constexpr int ProblemsHelpContext = 105;
constexpr int CIDBHelpContext = 101;
constexpr int ReportsHelpContext = 108;

// The tab of a main page that shows `content`, filling it without margins;
// `helpContext` 0 is none.
QWidget *mainTab(QWidget *content, const char *name, int helpContext)
{
    // The tab carries `name` (for example "pToday"); content sits inside it, so the page getters
    // reach the tab as content->parentWidget().
    auto *tab = named(new QWidget, name);
    if (helpContext > 0)
        setHelpContext(tab, helpContext);
    auto *layout = new QVBoxLayout(tab);
    layout->setContentsMargins(0, 0, 0, 0);
    // addWidget reparents content into the tab, which todayPage() and the other tab getters rely
    // on.
    layout->addWidget(content);
    return tab;
}

}  // namespace

// Only builds the components; the login runs later in FormCreate. The order matters: the data sets
// and lookup lists exist before createPages hands them to the pages, the menus and pages before
// the connect steps wire them together, and qNewIssues, the tray icon and the request page before
// createPoll.
TMainForm::TMainForm(tray::Notifier *trayIcon, QWidget *parent)
    : QMainWindow(parent)
{
    // Runs before any data set is given a statement.
    initClientStatements();
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("MainForm"));
    setHelpContext(this, MainFormHelpContext);
    resize(DesignWidth, DesignHeight);
    // Centres the window on the primary screen's free area; with no primary screen it stays where
    // it is.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    // Either way the window becomes the icon's parent and deletes it with its children.
    CoolTrayIcon = trayIcon ? trayIcon : new tray::SystemTrayNotifier;
    CoolTrayIcon->setParent(this);
    CoolTrayIcon->setObjectName(QStringLiteral("CoolTrayIcon"));
    connect(CoolTrayIcon, &tray::Notifier::clicked, this, &TMainForm::CoolTrayIconClick);

    qSettings = named(new data::DataSet(this), "qSettings");
    qSettings->setDatabase(DBServer());
    qSettings->setStatement(QStringLiteral("client"), QStringLiteral("qSettings"));
    qNewIssues = named(new data::DataSet(this), "qNewIssues");
    qNewIssues->setDatabase(DBServer());
    qNewIssues->setStatement(QStringLiteral("client"), QStringLiteral("qNewIssues"));
    // The lookup lists come first because the choosers are built over them.
    m_lookupLists = new LookupLists(DBServer(), this);
    m_choosers = new Choosers(DBServer(), m_lookupLists, this);

    createMenus();
    createTrayMenu();
    createPages();
    createDetailPages();
    connectPages();
    connectRequestItems();
    connectDictionaryItems();
    connectPickers();
    createPoll();
}

// m_newIssue is a QPointer, so it reads null once the wizard is gone and this delete then does
// nothing.
TMainForm::~TMainForm()
{
    // The pages and the chooser windows show the shared lists: they go
    // before the lists.
    delete m_newIssue;
    delete MainPageControl;
    delete m_choosers;
    deleteChildren(this);
}

void TMainForm::createPages()
{
    MainPageControl = named(new widgets::PageControl(this), "MainPageControl");
    MainPageControl->setMinimumHeight(MainPageControlMinHeight);
    setCentralWidget(MainPageControl);

    // One connection value is shared by every page.
    const QSqlDatabase db = DBServer();
    LookupLists *lists = m_lookupLists;
    m_today = new TodayContent(db);
    // The page asks for the operator through a callback, so it gets the value at the time of use,
    // after login, and not the 0 held now.
    m_requestsPage = new RequestsPage(db, lists, [this] { return CurrentUserID(); });
    m_problems = new ProblemsContent(db, lists->problems(), lists->priorities(),
                                     lists->list(QStringLiteral("qProblemStatuses")));
    m_cidb = new CIDBContent(db);
    // The report page opens chooser windows only through these callbacks; users and categories are
    // picked from the shared lists by their key field.
    ReportsContent::Choosers reportChoosers;
    reportChoosers.partner = [this] { return m_choosers->selectPartner(); };
    reportChoosers.user = [this] { return m_choosers->select(m_lookupLists->users(), QStringLiteral("UserID")); };
    reportChoosers.category = [this] {
        return m_choosers->select(m_lookupLists->categories(), QStringLiteral("CategoryID"));
    };
    m_reports = new ReportsContent(db, qSettings, lists->users(), lists->customers(), lists->types(),
                                   lists->categories(), std::move(reportChoosers));
    // The partner list behind the contractor box is read when it is needed.
    m_reports->cbReportContractors->setListDemand(lists->demander(QStringLiteral("qCustomers")));
    // The array order is the tab order. The request page is a page in itself; the other four are
    // wrapped in tabs by mainTab.
    const struct {
        QWidget *page;
        const char *caption;
    } pages[] = {
        {mainTab(m_today, "pToday", 0), "Сегодня"},
        {m_requestsPage, "Запросы"},
        {mainTab(m_problems, "pProblems", ProblemsHelpContext), "Проблемы"},
        {mainTab(m_cidb, "pCIDB", CIDBHelpContext), "Конфигурационная БД"},
        {mainTab(m_reports, "pReports", ReportsHelpContext), "Отчеты"},
    };
    for (const auto &p : pages)
        MainPageControl->addTab(p.page, QString::fromUtf8(p.caption));

    // The request items follow the page shown, whoever shows it; the page
    // handler runs only for the user's own change.
    connect(MainPageControl, &QTabWidget::currentChanged, this, &TMainForm::updateRequestItems);
    // Switches made in code go through showMainPage, which calls MainPageControlChange itself.
    connect(MainPageControl, &widgets::PageControl::userChanged, this, &TMainForm::MainPageControlChange);
}

void TMainForm::createPoll()
{
    RequestPoll::Hooks hooks;
    hooks.refresh = [this] { m_requestsPage->bRefreshClick(); };
    hooks.showRequest = [this](poll::NotifyKind kind, int issueId) { showPolledRequest(kind, issueId); };
    // The poll reads qNewIssues, the same query CurrentUserID reads the operator from.
    m_poll = new RequestPoll(qNewIssues, CoolTrayIcon, std::move(hooks), this);
    connect(m_poll, &RequestPoll::reconnected, this, &TMainForm::reconnected);
}

void TMainForm::showPolledRequest(poll::NotifyKind kind, int issueId)
{
    // Brings the window back first, so the request located below can be seen.
    CoolTrayIconClick();
    RequestsPage *requests = m_requestsPage;
    // The inner page control goes to the main list before the outer switch; the outer switch emits
    // currentChanged, which enables the request items.
    requests->PageControl->setCurrentWidget(requests->MainPage);
    MainPageControl->setCurrentWidget(requests);
    // A request registered without a responsible operator is listed under
    // the user row with id 0.
    requests->cbUsers->setKeyValue(kind == poll::NotifyKind::Unassigned ? NoUser : CurrentUserID());
    // Refreshes after the operator is set, so the list holds that operator's requests before the
    // issue is located.
    requests->bRefreshClick();
    requests->LocateIssue(issueId);
}

void TMainForm::connectRequestItems()
{
    RequestsPage *requests = m_requestsPage;
    // The bar's and the tray's new-request items open the same handler.
    connect(menus.mMainNewRequest, &QAction::triggered, requests, &RequestsPage::bNewClick);
    connect(menus.mNewRequest, &QAction::triggered, requests, &RequestsPage::bNewClick);
    connect(menus.mCopyRequest, &QAction::triggered, requests, &RequestsPage::bCopyClick);
    connect(menus.mDo, &QAction::triggered, requests, &RequestsPage::bDoClick);
    connect(menus.mPause, &QAction::triggered, requests, &RequestsPage::bPauseClick);
    connect(menus.mClose, &QAction::triggered, requests, &RequestsPage::bCloseClick);
    connect(menus.mFilter, &QAction::triggered, requests, &RequestsPage::bClientFilterClick);
    connect(menus.mClearFilter, &QAction::triggered, requests, &RequestsPage::bClearFilterClick);
    connect(menus.mPrint, &QAction::triggered, requests, &RequestsPage::bPrintClick);
}

// m_currentUserID is mutable so this const method can keep what it last read. Trace: an open query
// with userid 7 returns 7 and stores it; after a failed tick closes the query it still returns 7;
// before the query is ever open it returns 0.
int TMainForm::CurrentUserID() const
{
    // The login does not change during a run: while the poll's query is
    // closed after a failed tick, the operator read before still holds.
    if (qNewIssues->isOpen() && !qNewIssues->isEmpty())
        m_currentUserID = qNewIssues->value(QStringLiteral("userid")).toInt();
    return m_currentUserID;
}

void TMainForm::updateRequestItems()
{
    // The request page is its own tab, so it is compared directly.
    const bool requests = MainPageControl->currentWidget() == m_requestsPage;
    for (QAction *item : menus.requestItems())
        item->setEnabled(requests);
}

void TMainForm::MainPageControlChange()
{
    // The page shown reads what it shows again.
    const QWidget *page = MainPageControl->currentWidget();
    // Each page re-reads when shown: the request page through activated(), the other four through
    // activate(). Those four are matched by their tab, the parent mainTab gave them.
    if (page == m_requestsPage)
        m_requestsPage->activated();
    else if (page == todayPage())
        m_today->activate();
    else if (page == problemsPage())
        m_problems->activate();
    else if (page == cidbPage())
        m_cidb->activate();
    else if (page == reportsPage())
        m_reports->activate();
    // Runs here too because currentChanged is not emitted when the page shown does not change.
    updateRequestItems();
}

QWidget *TMainForm::todayPage() const
{
    return m_today->parentWidget();
}

QWidget *TMainForm::problemsPage() const
{
    return m_problems->parentWidget();
}

QWidget *TMainForm::cidbPage() const
{
    return m_cidb->parentWidget();
}

QWidget *TMainForm::reportsPage() const
{
    return m_reports->parentWidget();
}

// QTabWidget emits currentChanged only when the index changes, so the handler is called directly.
// This way choosing the page already shown, say Today from the menu while Today is open, still
// re-reads it.
void TMainForm::showMainPage(QWidget *page)
{
    MainPageControl->setCurrentWidget(page);
    MainPageControlChange();
}

void TMainForm::mTodayClick()
{
    showMainPage(todayPage());
}

void TMainForm::mRequestPanelClick()
{
    showMainPage(m_requestsPage);
}

void TMainForm::mProblemsClick()
{
    showMainPage(problemsPage());
}

void TMainForm::mCIDBClick()
{
    showMainPage(cidbPage());
}

void TMainForm::mReportsClick()
{
    showMainPage(reportsPage());
}

// Switches first so the request list is shown and re-read before the request under its cursor is
// opened.
void TMainForm::mOpenRequestClick()
{
    showMainPage(m_requestsPage);
    m_requestsPage->bOpenClick();
}

}  // namespace vlm
