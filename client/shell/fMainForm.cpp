// The main window's frame: the page control with the main pages, and the
// switching of the main pages.
#include "fMainForm.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include "choosers.h"
#include "data/dataset.h"
#include "lookuplists.h"
#include "pages/cidbpage.h"
#include "pages/problemspage.h"
#include "pages/reportspage.h"
#include "pages/requestspage.h"
#include "pages/todaypage.h"
#include "pubprocs.h"
#include "tray/notifier.h"
#include "widgets/pagecontrol.h"
#include "widgets/named.h"
#include "windowregistry.h"

// Resources of a static library are registered by name from the global
// namespace.
static void initClientStatements()
{
    Q_INIT_RESOURCE(clientstatements);
}

namespace vlm {

VLM_REGISTER_WINDOW(TMainForm, new TMainForm());

using widgets::named;

namespace {

constexpr int DesignWidth = 1005;
constexpr int DesignHeight = 574;
constexpr int MainFormHelpContext = 106;
constexpr int MainPageControlMinHeight = 285;
constexpr int PollInterval = 10000;

}  // namespace

TMainForm::TMainForm(tray::Notifier *trayIcon, QWidget *parent)
    : QMainWindow(parent)
{
    initClientStatements();
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("MainForm"));
    setHelpContext(this, MainFormHelpContext);
    resize(DesignWidth, DesignHeight);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    CoolTrayIcon = trayIcon ? trayIcon : new tray::SystemTrayNotifier;
    CoolTrayIcon->setParent(this);
    CoolTrayIcon->setObjectName(QStringLiteral("CoolTrayIcon"));
    connect(CoolTrayIcon, &tray::Notifier::clicked, this, &TMainForm::CoolTrayIconClick);

    CheckNew = named(new QTimer(this), "CheckNew");
    CheckNew->setInterval(PollInterval);

    qSettings = named(new data::DataSet(this), "qSettings");
    qSettings->setDatabase(DBServer());
    qSettings->setStatement(QStringLiteral("client"), QStringLiteral("qSettings"));
    qNewIssues = named(new data::DataSet(this), "qNewIssues");
    qNewIssues->setDatabase(DBServer());
    qNewIssues->setStatement(QStringLiteral("client"), QStringLiteral("qNewIssues"));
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

    const QSqlDatabase db = DBServer();
    m_todayPage = new TodayPage(db, m_lookupLists);
    m_requestsPage = new RequestsPage(db, m_lookupLists, [this] { return CurrentUserID(); });
    m_problemsPage = new ProblemsPage(db, m_lookupLists);
    m_cidbPage = new CIDBPage(db, m_lookupLists);
    ReportsContent::Choosers reportChoosers;
    reportChoosers.partner = [this] { return m_choosers->selectPartner(); };
    reportChoosers.user = [this] { return m_choosers->select(m_lookupLists->users(), QStringLiteral("UserID")); };
    reportChoosers.category = [this] {
        return m_choosers->select(m_lookupLists->categories(), QStringLiteral("CategoryID"));
    };
    m_reportsPage = new ReportsPage(db, m_lookupLists, qSettings, reportChoosers);
    const struct {
        ConsolePage *page;
        const char *caption;
    } pages[] = {
        {m_todayPage, "Сегодня"},
        {m_requestsPage, "Запросы"},
        {m_problemsPage, "Проблемы"},
        {m_cidbPage, "Конфигурационная БД"},
        {m_reportsPage, "Отчеты"},
    };
    for (const auto &p : pages)
        MainPageControl->addTab(p.page, QString::fromUtf8(p.caption));

    // The request items follow the page shown, whoever shows it; the page
    // handler runs only for the user's own change.
    connect(MainPageControl, &QTabWidget::currentChanged, this, &TMainForm::updateRequestItems);
    connect(MainPageControl, &widgets::PageControl::userChanged, this, &TMainForm::MainPageControlChange);
}

void TMainForm::connectRequestItems()
{
    RequestsPage *requests = m_requestsPage;
    connect(mMainNewRequest, &QAction::triggered, requests, &RequestsPage::bNewClick);
    connect(mNewRequest, &QAction::triggered, requests, &RequestsPage::bNewClick);
    connect(mCopyRequest, &QAction::triggered, requests, &RequestsPage::bCopyClick);
    connect(mDo, &QAction::triggered, requests, &RequestsPage::bDoClick);
    connect(mPause, &QAction::triggered, requests, &RequestsPage::bPauseClick);
    connect(mClose, &QAction::triggered, requests, &RequestsPage::bCloseClick);
    connect(mFilter, &QAction::triggered, requests, &RequestsPage::bClientFilterClick);
    connect(mClearFilter, &QAction::triggered, requests, &RequestsPage::bClearFilterClick);
    connect(mPrint, &QAction::triggered, requests, &RequestsPage::bPrintClick);
}

int TMainForm::CurrentUserID() const
{
    // The login does not change during a run: while the poll's query is
    // closed after a failed tick, the operator read before still holds.
    if (qNewIssues->isOpen() && !qNewIssues->isEmpty())
        m_currentUserID = qNewIssues->value(QStringLiteral("userid")).toInt();
    return m_currentUserID;
}

QList<QAction *> TMainForm::requestItems() const
{
    return {mCopyRequest, mDo, mPause, mClose, mFilter, mClearFilter, mPrint};
}

void TMainForm::updateRequestItems()
{
    const bool requests = MainPageControl->currentWidget() == m_requestsPage;
    for (QAction *item : requestItems())
        item->setEnabled(requests);
}

void TMainForm::MainPageControlChange()
{
    if (auto *page = qobject_cast<ConsolePage *>(MainPageControl->currentWidget()))
        page->activated();
    updateRequestItems();
}

void TMainForm::showMainPage(QWidget *page)
{
    MainPageControl->setCurrentWidget(page);
    MainPageControlChange();
}

void TMainForm::mTodayClick()
{
    showMainPage(m_todayPage);
}

void TMainForm::mRequestPanelClick()
{
    showMainPage(m_requestsPage);
}

void TMainForm::mProblemsClick()
{
    showMainPage(m_problemsPage);
}

void TMainForm::mCIDBClick()
{
    showMainPage(m_cidbPage);
}

void TMainForm::mReportsClick()
{
    showMainPage(m_reportsPage);
}

void TMainForm::mOpenRequestClick()
{
    showMainPage(m_requestsPage);
    m_requestsPage->bOpenClick();
}

}  // namespace vlm
