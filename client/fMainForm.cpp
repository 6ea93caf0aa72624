// The main window's frame: its pages and panels, and the switching of the
// main pages.
#include "fMainForm.h"

#include <algorithm>

#include <QDate>
#include <QDateEdit>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "data/dataset.h"
#include "pubprocs.h"
#include "tray/notifier.h"
#include "widgets/pagecontrol.h"
#include "windowregistry.h"

// Resources of a static library are registered by name from the global
// namespace.
static void initClientStatements()
{
    Q_INIT_RESOURCE(clientstatements);
}

namespace vlm {

VLM_REGISTER_WINDOW(TMainForm, new TMainForm());

TMainForm *MainForm = nullptr;

namespace {

constexpr int DesignWidth = 1005;
constexpr int DesignHeight = 574;
constexpr int MainFormHelpContext = 106;
constexpr int RequestsHelpContext = 2;
constexpr int CIDBHelpContext = 101;
constexpr int ProblemsHelpContext = 105;
constexpr int ReportsHelpContext = 108;
constexpr int MainPageControlMinHeight = 285;
constexpr int EditPanelDesignHeight = 300;
constexpr int SplitterWidth = 5;
constexpr int PollInterval = 10000;

template <class T>
T *named(T *object, const char *name)
{
    object->setObjectName(QLatin1String(name));
    return object;
}

QWidget *addPage(QTabWidget *tabs, const char *name, const QString &caption, int helpContext = 0)
{
    auto *page = named(new QWidget, name);
    if (helpContext > 0)
        setHelpContext(page, helpContext);
    new QVBoxLayout(page);
    tabs->addTab(page, caption);
    return page;
}

// The request editor: its height is its state, so it may shrink to a
// line of a few pixels whatever its contents need. The list above it is a
// panel of the same kind.
class EditorPanel : public QWidget
{
public:
    using QWidget::QWidget;
    QSize minimumSizeHint() const override { return QSize(0, 0); }
};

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

    createMenus();
    createTrayMenu();
    createPages();
    createRequestList();
    createPoll();

    MainForm = this;
}

TMainForm::~TMainForm()
{
    if (MainForm == this)
        MainForm = nullptr;
}

void TMainForm::createPages()
{
    MainPageControl = named(new widgets::PageControl(this), "MainPageControl");
    MainPageControl->setMinimumHeight(MainPageControlMinHeight);
    setCentralWidget(MainPageControl);

    pToday = addPage(MainPageControl, "pToday", QStringLiteral("Сегодня"));
    DateToday = named(new QDateEdit(QDate::currentDate(), pToday), "DateToday");
    DateToday->setCalendarPopup(true);
    {
        auto *bar = new QHBoxLayout;
        bar->addWidget(DateToday);
        bar->addStretch(1);
        static_cast<QVBoxLayout *>(pToday->layout())->addLayout(bar);
    }

    pIssues = addPage(MainPageControl, "pIssues", QStringLiteral("Запросы"), RequestsHelpContext);
    Splitter1 = named(new QSplitter(Qt::Vertical, pIssues), "Splitter1");
    Splitter1->setHandleWidth(SplitterWidth);
    Splitter1->setChildrenCollapsible(false);
    pIssues->layout()->addWidget(Splitter1);
    pIssues->layout()->setContentsMargins(0, 0, 0, 0);

    // The list, like the editor, takes whatever height the splitter leaves
    // it, so that the editor's height alone states its open or closed state.
    MainPanel = named(new EditorPanel, "MainPanel");
    new QVBoxLayout(MainPanel);
    MainPanel->layout()->setContentsMargins(0, 0, 0, 0);
    Splitter1->addWidget(MainPanel);

    EditPanel = named(new EditorPanel, "EditPanel");
    Splitter1->addWidget(EditPanel);
    Splitter1->setStretchFactor(0, 1);
    Splitter1->setStretchFactor(1, 0);
    {
        auto *layout = new QVBoxLayout(EditPanel);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        bMiniClose = named(new QPushButton(EditPanel), "bMiniClose");
        bMiniClose->setFixedSize(16, 16);
        bMiniClose->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
        bMiniClose->setIconSize(QSize(12, 12));
        bMiniClose->setFlat(true);
        auto *top = new QHBoxLayout;
        top->addStretch(1);
        top->addWidget(bMiniClose);
        layout->addLayout(top);

        PageControl = named(new widgets::PageControl(EditPanel), "PageControl");
        layout->addWidget(PageControl, 1);
        MainPage = addPage(PageControl, "MainPage", QStringLiteral("Главная"));
        ClientsPage = addPage(PageControl, "ClientsPage", QStringLiteral("Доп. клиенты"));
        FilesPage = addPage(PageControl, "FilesPage", QStringLiteral("Файлы"));
        HistoryPage = addPage(PageControl, "HistoryPage", QStringLiteral("Действия"));
        CIPage = addPage(PageControl, "CIPage", QStringLiteral("Конфигурация"));
        SolutionPage = addPage(PageControl, "SolutionPage", QStringLiteral("Решение"));
    }
    setEditPanelHeight(EditPanelDesignHeight);
    connect(Splitter1, &QSplitter::splitterMoved, this, [this] { m_editPanelHeight = Splitter1->sizes().value(1); });

    pProblems = addPage(MainPageControl, "pProblems", QStringLiteral("Проблемы"), ProblemsHelpContext);
    pCIDB = addPage(MainPageControl, "pCIDB", QStringLiteral("Конфигурационная БД"), CIDBHelpContext);
    pReports = addPage(MainPageControl, "pReports", QStringLiteral("Отчеты"), ReportsHelpContext);

    // The request items follow the page shown, whoever shows it; the page
    // handler runs only for the user's own change.
    connect(MainPageControl, &QTabWidget::currentChanged, this, &TMainForm::updateRequestItems);
    connect(MainPageControl, &widgets::PageControl::userChanged, this, &TMainForm::MainPageControlChange);
}

int TMainForm::EditPanelHeight() const
{
    return m_editPanelHeight;
}

void TMainForm::setEditPanelHeight(int height)
{
    m_editPanelHeight = std::max(height, 0);
    const QList<int> sizes = Splitter1->sizes();
    int total = 0;
    for (int size : sizes)
        total += size;
    // While the request page is hidden the splitter has no real size yet:
    // the list asks for plenty and takes what is left once the page is laid
    // out, since only the list stretches.
    const int list = Splitter1->isVisible() ? std::max(total - m_editPanelHeight, 0)
                                            : std::max(total - m_editPanelHeight, DesignHeight);
    Splitter1->setSizes({list, m_editPanelHeight});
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
    const bool requests = MainPageControl->currentWidget() == pIssues;
    for (QAction *item : requestItems())
        item->setEnabled(requests);
}

void TMainForm::MainPageControlChange()
{
    QWidget *page = MainPageControl->currentWidget();
    if (page == pIssues)
        bRefreshClick();
    updateRequestItems();
    if (page == pToday)
        DateToday->setDate(QDate::currentDate());
}

void TMainForm::showMainPage(QWidget *page)
{
    MainPageControl->setCurrentWidget(page);
    MainPageControlChange();
}

void TMainForm::mTodayClick()
{
    showMainPage(pToday);
}

void TMainForm::mRequestPanelClick()
{
    showMainPage(pIssues);
}

void TMainForm::mProblemsClick()
{
    showMainPage(pProblems);
}

void TMainForm::mCIDBClick()
{
    showMainPage(pCIDB);
}

void TMainForm::mReportsClick()
{
    showMainPage(pReports);
}

void TMainForm::mOpenRequestClick()
{
    showMainPage(pIssues);
    bOpenClick();
}

}  // namespace vlm
