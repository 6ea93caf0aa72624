// The new-request wizard: main and additional customers, subject with the
// customers' recent requests, the request's fields, and Finish.
#include "fmNewIssue.h"

#include <QDate>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QSplitter>
#include <QSqlError>
#include <QSqlQuery>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "columnlengths.h"
#include "gridlayouts.h"
#include "db/command.h"
#include "db/connection.h"
#include "db/statements.h"
#include "db/transaction.h"
#include "dictionaries.h"
#include "ini/inifile.h"
#include "pubprocs.h"
#include "widgets/named.h"
#include "widgets/datagrid.h"
#include "widgets/dbcontrols.h"
#include "widgets/errors.h"
#include "widgets/pagecontrol.h"
#include "windowregistry.h"

// The wizard's statements are compiled into the client library; a static
// library needs its resources registered by hand.
static void initNewIssueStatements()
{
    Q_INIT_RESOURCE(newissuestatements);
}

namespace vlm {

VLM_REGISTER_WINDOW(TfNewIssue, new TfNewIssue(QSqlDatabase(), {}, {}, 0));

namespace {

const QString Area = QStringLiteral("newissue");
constexpr int NewIssueHelpContext = 107;
constexpr int SubjectLength = columns::IssueSubject;
constexpr int StepOne = 0;
constexpr int StepTwo = 1;
constexpr int StepThree = 2;

using widgets::named;

QLabel *label(QWidget *parent, const char *name, const QString &text, bool emphasised = false)
{
    auto *l = named(new QLabel(text, parent), name);
    l->setTextFormat(Qt::PlainText);
    if (emphasised) {
        QFont font = l->font();
        font.setBold(true);
        l->setFont(font);
    }
    return l;
}

QLabel *prompt(QWidget *parent, const char *name, const QString &text)
{
    QLabel *l = label(parent, name, text, true);
    l->setStyleSheet(QStringLiteral("color: blue"));
    return l;
}

QPushButton *button(QWidget *parent, const char *name, const QString &caption)
{
    auto *b = named(new QPushButton(caption, parent), name);
    // Enter belongs to the edits: it searches or moves on, never presses a
    // button of the window.
    b->setAutoDefault(false);
    b->setDefault(false);
    return b;
}

QPushButton *chooserButton(QWidget *parent, const char *name)
{
    QPushButton *b = button(parent, name, QStringLiteral("..."));
    b->setMaximumWidth(28);
    return b;
}

QToolButton *speedButton(QWidget *parent, const char *name, const QString &hint, QStyle::StandardPixmap icon)
{
    auto *b = widgets::speedButton(parent, name, hint, icon);
    b->setFocusPolicy(Qt::StrongFocus);
    return b;
}

widgets::DataGrid *grid(QWidget *parent, const char *name, const QList<widgets::GridColumn> &columns)
{
    auto *g = named(new widgets::DataGrid(parent), name);
    g->setColumns(columns);
    g->setFilterRowVisible(false);
    g->setReadOnly(true);
    return g;
}

data::DataSet *list(QObject *parent, const QSqlDatabase &db, const char *name)
{
    auto *d = named(new data::DataSet(parent), name);
    d->setDatabase(db);
    d->setStatement(Area, QLatin1String(name));
    return d;
}

QList<widgets::GridColumn> openColumns()
{
    return {{QStringLiteral("issueID"), 50},   {QStringLiteral("receivedON"), 110},  {QStringLiteral("Subject"), 180},
            {QStringLiteral("Notes"), 180},    {QStringLiteral("username"), 90},     {QStringLiteral("customername"), 110},
            {QStringLiteral("categoryname"), 90}, {QStringLiteral("statusname"), 80}, {QStringLiteral("priorityname"), 70}};
}

QList<widgets::GridColumn> closedColumns(bool all)
{
    using widgets::FooterKind;
    using widgets::GridColumn;
    if (all)
        return {GridColumn(QStringLiteral("issueid"), 50, FooterKind::None, QStringLiteral("issueID")),
                {QStringLiteral("DateEnd"), 110},      {QStringLiteral("Subject"), 180},
                {QStringLiteral("Notes"), 150},        {QStringLiteral("Solution"), 150},
                {QStringLiteral("customername"), 110}, {QStringLiteral("username"), 90},
                {QStringLiteral("categoryname"), 90},  {QStringLiteral("statusname"), 80}};
    return {{QStringLiteral("issueID"), 50},
            {QStringLiteral("DateEnd"), 110},
            {QStringLiteral("Subject"), 180},
            {QStringLiteral("Notes"), 150},
            GridColumn(QStringLiteral("solution"), 150, FooterKind::None, QStringLiteral("Solution")),
            {QStringLiteral("customername"), 110},
            {QStringLiteral("username"), 90},
            {QStringLiteral("categoryname"), 90},
            {QStringLiteral("statusname"), 80}};
}

// The key of a box as the insert takes it: 0 when the box holds none.
int keyOf(const widgets::DbLookupComboBox *box)
{
    return box->hasKey() ? box->keyValue().toInt() : 0;
}

// "contains" pattern of the operator's text for ILIKE ... ESCAPE '!':
// its own %, _ and ! match themselves, and so does \ (not special here).
QString containsPattern(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size() + 2);
    for (const QChar c : text) {
        if (c == QLatin1Char('%') || c == QLatin1Char('_') || c == QLatin1Char('!'))
            escaped += QLatin1Char('!');
        escaped += c;
    }
    return QLatin1Char('%') + escaped + QLatin1Char('%');
}

bool isEnter(const QKeyEvent *key)
{
    return key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
}

}  // namespace

TfNewIssue::TfNewIssue(const QSqlDatabase &db, Lists lists, Hooks hooks, int currentUserId, QWidget *parent)
    : QDialog(parent), m_connectionName(db.connectionName()), m_lists(lists), m_hooks(std::move(hooks)), m_currentUserId(currentUserId)
{
    initNewIssueStatements();
    setAttribute(Qt::WA_DeleteOnClose);
    qCustomers = list(this, db, "qCustomers");
    qTempCustomers = list(this, db, "qTempCustomers");
    qIssues = list(this, db, "qIssues");
    qAllIssues = list(this, db, "qAllIssues");
    qClosedIssues = list(this, db, "qClosedIssues");
    qAllClosedIssues = list(this, db, "qAllClosedIssues");
    buildWindow();
    wire();
}

TfNewIssue::~TfNewIssue()
{
    // The lists go before the grids and controls that show them.
    qDeleteAll(QList<data::DataSet *>{qCustomers, qTempCustomers, qIssues, qAllIssues, qClosedIssues, qAllClosedIssues});
}

void TfNewIssue::buildWindow()
{
    setObjectName(QStringLiteral("fNewIssue"));
    setWindowTitle(QStringLiteral("NewRequest"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint);
    setMinimumHeight(473);
    resize(831, 585);
    setHelpContext(this, NewIssueHelpContext);

    PageControl1 = named(new widgets::PageControl(this), "PageControl1");
    PageControl1->setTabPosition(QTabWidget::South);
    bPrev = button(this, "bPrev", QStringLiteral("<< Назад"));
    bNext = button(this, "bNext", QStringLiteral("Далее >>"));
    bPrev->setEnabled(false);
    bNext->setEnabled(false);

    // --- step 1: main and additional customers ---------------------------
    pStep1 = named(new QWidget(PageControl1), "pStep1");
    PageControl1->addTab(pStep1, QStringLiteral("Шаг 1"));
    Splitter1 = named(new QSplitter(Qt::Vertical, pStep1), "Splitter1");
    Splitter1->setChildrenCollapsible(false);
    Panel5 = named(new QWidget(Splitter1), "Panel5");
    Panel6 = named(new QWidget(Splitter1), "Panel6");
    Splitter1->addWidget(Panel5);
    Splitter1->addWidget(Panel6);
    Splitter1->setStretchFactor(0, 1);
    Splitter1->setSizes({200, 289});
    lEnterCustomerName = prompt(Panel5, "lEnterCustomerName", QStringLiteral("Введите имя основного клиента"));
    eCustomer = named(new QLineEdit(Panel5), "eCustomer");
    eCustomer->setMaxLength(48);
    bFind = button(Panel5, "bFind", QStringLiteral("Поиск"));
    Button3 = chooserButton(Panel5, "Button3");
    gFindCustomer = grid(Panel5, "gFindCustomer", {{QStringLiteral("CustomerName"), 250}, {QStringLiteral("Notes"), 400}});
    gFindCustomer->setDataSet(qCustomers);
    auto *searchRow = new QHBoxLayout;
    searchRow->addWidget(eCustomer, 1);
    searchRow->addWidget(bFind);
    searchRow->addWidget(Button3);
    auto *upper = new QVBoxLayout(Panel5);
    upper->setContentsMargins(0, 0, 0, 0);
    upper->addWidget(lEnterCustomerName);
    upper->addLayout(searchRow);
    upper->addWidget(gFindCustomer, 1);

    ClientsPage = prompt(Panel6, "ClientsPage", QStringLiteral("Дополнительные клиенты"));
    gAdditionalCustomers =
        grid(Panel6, "gAdditionalCustomers", {{QStringLiteral("CustomerName"), 250}, {QStringLiteral("Notes"), 400}});
    gAdditionalCustomers->setDataSet(qTempCustomers);
    bAdd = speedButton(Panel6, "bAdd", QStringLiteral("Добавить"), QStyle::SP_FileDialogNewFolder);
    bAddGroup = speedButton(Panel6, "bAddGroup", QStringLiteral("Добавить группу"), QStyle::SP_FileDialogDetailedView);
    bDel = speedButton(Panel6, "bDel", QStringLiteral("Удалить"), QStyle::SP_TrashIcon);
    auto *tools = new QHBoxLayout;
    tools->addWidget(bAdd);
    tools->addWidget(bAddGroup);
    tools->addWidget(bDel);
    tools->addStretch(1);
    auto *lower = new QVBoxLayout(Panel6);
    lower->setContentsMargins(0, 0, 0, 0);
    lower->addWidget(ClientsPage);
    lower->addWidget(gAdditionalCustomers, 1);
    lower->addLayout(tools);
    auto *step1 = new QVBoxLayout(pStep1);
    step1->addWidget(Splitter1);

    // --- step 2: subject and the customers' requests ---------------------
    pStep2 = named(new QWidget(PageControl1), "pStep2");
    PageControl1->addTab(pStep2, QStringLiteral("Шаг 2"));
    auto *splitter2 = named(new QSplitter(Qt::Vertical, pStep2), "Splitter2");
    splitter2->setChildrenCollapsible(false);
    auto *top = new QWidget(splitter2);
    lMainCustomer = label(top, "lMainCustomer", QStringLiteral("Основной клиент"));
    DBEdit1 = named(new widgets::DbLineEdit(top), "DBEdit1");
    DBEdit1->setField(qCustomers, QStringLiteral("CustomerName"));
    DBEdit1->setReadOnly(true);
    DBEdit1->setFocusPolicy(Qt::NoFocus);
    lEnterSubject = prompt(top, "lEnterSubject", QStringLiteral("Введите тему запроса"));
    eSubject = named(new QLineEdit(top), "eSubject");
    eSubject->setMaxLength(SubjectLength);
    lLastOpenRequestforCurrentClients =
        label(top, "lLastOpenRequestforCurrentClients", QStringLiteral("Последние открытые запросы по текущим клиентам"));
    gClientIssues = grid(top, "gClientIssues", openColumns());
    gClientIssues->setDataSet(qIssues);
    bJump1 = button(top, "bJump1", QStringLiteral(">>>"));
    auto *topLayout = new QGridLayout(top);
    topLayout->setContentsMargins(0, 0, 0, 0);
    topLayout->addWidget(lMainCustomer, 0, 0);
    topLayout->addWidget(DBEdit1, 0, 1, 1, 2);
    topLayout->addWidget(lEnterSubject, 1, 0);
    topLayout->addWidget(eSubject, 1, 1, 1, 2);
    topLayout->addWidget(lLastOpenRequestforCurrentClients, 2, 0, 1, 2);
    topLayout->addWidget(bJump1, 2, 2);
    topLayout->addWidget(gClientIssues, 3, 0, 1, 3);
    topLayout->setColumnStretch(1, 1);
    topLayout->setRowStretch(3, 1);
    splitter2->addWidget(top);

    const auto part = [&](QLabel *&caption, const char *captionName, const QString &text, widgets::DataGrid *&g,
                          const char *gridName, const QList<widgets::GridColumn> &columns, data::DataSet *dataSet,
                          QPushButton *&jump, const char *jumpName) {
        auto *box = new QWidget(splitter2);
        caption = label(box, captionName, text);
        g = grid(box, gridName, columns);
        g->setDataSet(dataSet);
        jump = button(box, jumpName, QStringLiteral(">>>"));
        auto *layout = new QGridLayout(box);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(caption, 0, 0);
        layout->addWidget(jump, 0, 1);
        layout->addWidget(g, 1, 0, 1, 2);
        layout->setColumnStretch(0, 1);
        box->setMinimumHeight(50);
        splitter2->addWidget(box);
    };
    part(lLastOpenRequestforAllClients, "lLastOpenRequestforAllClients",
         QStringLiteral("Последние открытые запросы по всем клиентам"), gAllIssues, "gAllIssues", openColumns(),
         qAllIssues, bJump2, "bJump2");
    part(lLastClosedRequestforCurrentClients, "lLastClosedRequestforCurrentClients",
         QStringLiteral("Последние 50 закрытых запросов по текущим клиентам"), gClosedIssues, "gClosedIssues",
         closedColumns(false), qClosedIssues, bJump3, "bJump3");
    part(lLastClosedRequestforAllClients, "lLastClosedRequestforAllClients",
         QStringLiteral("Последние 50 закрытых запросов по всем клиентам"), gAllClosedIssues, "gAllClosedIssues",
         closedColumns(true), qAllClosedIssues, bJump4, "bJump4");
    splitter2->setStretchFactor(0, 1);
    splitter2->setSizes({200, 112, 112, 112});
    for (QPushButton *jump : {bJump1, bJump2, bJump3, bJump4})
        jump->setToolTip(QStringLiteral("Перейти к заявке"));
    for (widgets::DataGrid *g : {gClientIssues, gAllIssues, gClosedIssues, gAllClosedIssues})
        g->view()->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *step2 = new QVBoxLayout(pStep2);
    step2->addWidget(splitter2);

    // --- step 3: the request's fields ------------------------------------
    pStep3 = named(new QWidget(PageControl1), "pStep3");
    PageControl1->addTab(pStep3, QStringLiteral("Шаг 3"));
    const auto box = [this](const char *name, data::DataSet *source, const char *key, const char *shown) {
        auto *b = named(new widgets::DbLookupComboBox(pStep3), name);
        if (source)
            b->setListSource(source, QLatin1String(key), QLatin1String(shown));
        return b;
    };
    lRequestType = label(pStep3, "lRequestType", QStringLiteral("Тип запроса"), true);
    cbTypes = box("cbTypes", m_lists.qTypes, "TypeID", "TypeName");
    lPriority = label(pStep3, "lPriority", QStringLiteral("Приоритет"), true);
    cbPriority = box("cbPriority", m_lists.qPriority, "PriorityID", "PriorityName");
    lSLA = label(pStep3, "lSLA", QStringLiteral("SLA"), true);
    cbSLA = box("cbSLA", m_lists.qSLA, "SLAid", "SLAname");
    Button7 = chooserButton(pStep3, "Button7");
    lStartDate = label(pStep3, "lStartDate", QStringLiteral("Время начала/реакции"), true);
    eStartDate = named(new widgets::DbDateTimeEdit(pStep3), "eStartDate");
    lCategory = label(pStep3, "lCategory", QStringLiteral("Категория"), true);
    cbCategory = box("cbCategory", m_lists.qCategories, "CategoryID", "CategoryName");
    Button2 = chooserButton(pStep3, "Button2");
    lResponsible = label(pStep3, "lResponsible", QStringLiteral("Ответственный"), true);
    cbUsers = box("cbUsers", m_lists.qUsersF, "UserID", "UserName");
    Button5 = chooserButton(pStep3, "Button5");
    lRepeat = label(pStep3, "lRepeat", QStringLiteral("Повторять запрос каждые"), true);
    eDays = named(new QLineEdit(QStringLiteral("0"), pStep3), "eDays");
    lDays = label(pStep3, "lDays", QStringLiteral("дней"), true);
    eMonths = named(new QLineEdit(QStringLiteral("0"), pStep3), "eMonths");
    lMonths = label(pStep3, "lMonths", QStringLiteral("месяцев"), true);
    lDueDate = label(pStep3, "lDueDate", QStringLiteral("Срок"), true);
    eDate = named(new widgets::DbDateTimeEdit(pStep3), "eDate");
    lProblem = label(pStep3, "lProblem", QStringLiteral("Проблема"), true);
    cbProblems = box("cbProblems", m_lists.qProblems, "ProblemID", "ProblemName");
    Button14 = chooserButton(pStep3, "Button14");
    lNotes = label(pStep3, "lNotes", QStringLiteral("Описание"), true);
    eNotes = named(new QPlainTextEdit(pStep3), "eNotes");
    eNotes->setTabChangesFocus(true);
    eDays->setMaximumWidth(60);
    eMonths->setMaximumWidth(60);

    auto *repeat = new QHBoxLayout;
    repeat->addWidget(eDays);
    repeat->addWidget(lDays);
    repeat->addWidget(eMonths);
    repeat->addWidget(lMonths);
    repeat->addStretch(1);
    auto *fields = new QGridLayout(pStep3);
    fields->addWidget(lRequestType, 0, 0);
    fields->addWidget(cbTypes, 0, 1);
    fields->addWidget(lPriority, 0, 3);
    fields->addWidget(cbPriority, 0, 4);
    fields->addWidget(lSLA, 1, 0);
    fields->addWidget(cbSLA, 1, 1);
    fields->addWidget(Button7, 1, 2);
    fields->addWidget(lStartDate, 1, 3);
    fields->addWidget(eStartDate, 1, 4);
    fields->addWidget(lCategory, 2, 0);
    fields->addWidget(cbCategory, 2, 1);
    fields->addWidget(Button2, 2, 2);
    fields->addWidget(lDueDate, 2, 3);
    fields->addWidget(eDate, 2, 4);
    fields->addWidget(lResponsible, 3, 0);
    fields->addWidget(cbUsers, 3, 1);
    fields->addWidget(Button5, 3, 2);
    fields->addWidget(lRepeat, 3, 3);
    fields->addLayout(repeat, 3, 4);
    fields->addWidget(lProblem, 4, 0);
    fields->addWidget(cbProblems, 4, 1);
    fields->addWidget(Button14, 4, 2);
    fields->addWidget(lNotes, 5, 0, 1, 5);
    fields->addWidget(eNotes, 6, 0, 1, 5);
    fields->setColumnStretch(1, 1);
    fields->setColumnStretch(4, 1);
    fields->setRowStretch(6, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(bPrev);
    buttons->addWidget(bNext);
    auto *window = new QVBoxLayout(this);
    window->addWidget(PageControl1, 1);
    window->addLayout(buttons);

    // The keyboard path: each step's fields in reading order, then the
    // step buttons.
    const QList<QWidget *> order{eCustomer,  bFind,     Button3,   gFindCustomer, gAdditionalCustomers, bAdd,
                                 bAddGroup,  bDel,      eSubject,  gClientIssues, bJump1,               gAllIssues,
                                 bJump2,     gClosedIssues, bJump3, gAllClosedIssues, bJump4,           cbTypes,
                                 cbPriority, cbSLA,     Button7,   eStartDate,    eDate,                cbCategory,
                                 Button2,    cbUsers,   Button5,   eDays,         eMonths,              cbProblems,
                                 Button14,   eNotes,    bNext,     bPrev};
    for (int i = 1; i < order.size(); ++i)
        setTabOrder(order.at(i - 1), order.at(i));
}

void TfNewIssue::wire()
{
    connect(bNext, &QPushButton::clicked, this, &TfNewIssue::bNextClick);
    connect(bPrev, &QPushButton::clicked, this, &TfNewIssue::bPrevClick);
    connect(bFind, &QPushButton::clicked, this, &TfNewIssue::bFindClick);
    connect(Button3, &QPushButton::clicked, this, &TfNewIssue::Button3Click);
    connect(bAdd, &QToolButton::clicked, this, &TfNewIssue::bAddClick);
    connect(bDel, &QToolButton::clicked, this, &TfNewIssue::bDelClick);
    connect(bAddGroup, &QToolButton::clicked, this, &TfNewIssue::bAddGroupClick);
    connect(bJump1, &QPushButton::clicked, this, [this] { bJumpClick(1); });
    connect(bJump2, &QPushButton::clicked, this, [this] { bJumpClick(2); });
    connect(bJump3, &QPushButton::clicked, this, [this] { bJumpClick(3); });
    connect(bJump4, &QPushButton::clicked, this, [this] { bJumpClick(4); });
    connect(Button2, &QPushButton::clicked, this, &TfNewIssue::Button2Click);
    connect(Button5, &QPushButton::clicked, this, &TfNewIssue::Button5Click);
    connect(Button7, &QPushButton::clicked, this, &TfNewIssue::Button7Click);
    connect(Button14, &QPushButton::clicked, this, &TfNewIssue::Button14Click);
    // Only the operator's page changes run recalc.
    connect(PageControl1, &widgets::PageControl::userChanged, this, [this] { recalc(); });
    // Typing in the subject: Next follows it on step 2.
    connect(eSubject, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (PageControl1->currentIndex() != StepTwo)
            return;
        bNext->setEnabled(!text.isEmpty());
        if (!text.isEmpty())
            PageControl1->setTabVisible(StepThree, true);
    });
    // The SLA rule follows every key of the box, the operator's and the code's.
    connect(cbSLA, &widgets::DbLookupComboBox::keyValueChanged, this, [this] { applySlaRule(); });
    for (QObject *watched : {static_cast<QObject *>(eCustomer), static_cast<QObject *>(eSubject),
                             static_cast<QObject *>(eStartDate), static_cast<QObject *>(eDate)})
        watched->installEventFilter(this);
    for (widgets::DataGrid *g :
         {gFindCustomer, gAdditionalCustomers, gClientIssues, gAllIssues, gClosedIssues, gAllClosedIssues})
        connect(g, &widgets::DataGrid::mousePressed, this, [this](widgets::DataGrid *pressed, Qt::MouseButton b) {
            if (m_hooks.rightClick)
                m_hooks.rightClick(pressed, b);
        });
}

// --- opening and closing -------------------------------------------------

void TfNewIssue::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // The window is activated again after every chooser and message box:
    // the opening runs once.
    if (!m_activated) {
        m_activated = true;
        if (parentWidget()) {
            const QRect owner = parentWidget()->window()->frameGeometry();
            move(owner.center() - rect().center());
        }
        FormActivate();
    }
}

void TfNewIssue::FormActivate()
{
    TranslateForm(this);
    for (widgets::DataGrid *g :
         {gFindCustomer, gAdditionalCustomers, gClientIssues, gAllIssues, gClosedIssues, gAllClosedIssues})
        LoadFieldCaptions(g);
    for (data::DataSet *d : {m_lists.qProblems, m_lists.qSLA})
        if (d && !d->isOpen() && !d->open())
            showError(d->lastError());
    prepareTemp();
    LastSearchText.clear();
    const QDateTime today(QDate::currentDate(), QTime(0, 0));
    eDate->setDateTime(today);
    eStartDate->setDateTime(today);
    cbPriority->setKeyValue(1);
    cbProblems->setKeyValue(0);
    if (m_currentUserId > 0)
        cbUsers->setKeyValue(m_currentUserId);
    cbCategory->setKeyValue(1);
    cbTypes->setKeyValue(1);
    cbSLA->clearKey();
    PageControl1->setCurrentIndex(StepOne);
    PageControl1->setTabVisible(StepTwo, false);
    PageControl1->setTabVisible(StepThree, false);
    eCustomer->setFocus();
}

void TfNewIssue::done(int result)
{
    if (!m_closing) {
        m_closing = true;
        // Closing does not depend on the drop: after a lost connection the
        // table is gone already.
        QString ignored;
        runTableStatement(QStringLiteral("DropTemp"), &ignored);
    }
    QDialog::done(result);
}

bool TfNewIssue::prepareTemp()
{
    QString error;
    if (!runTableStatement(QStringLiteral("DropTemp"), &error)
        || !runTableStatement(QStringLiteral("CreateTemp"), &error)
        || !runTableStatement(QStringLiteral("AnalyzeTemp"), &error)) {
        showError(error);
        return false;
    }
    m_additional.clear();
    return true;
}

void TfNewIssue::connectionRestored()
{
    if (m_closing)
        return;
    const QList<int> listed = m_additional;
    QString error;
    bool made = runTableStatement(QStringLiteral("DropTemp"), &error)
                && runTableStatement(QStringLiteral("CreateTemp"), &error);
    for (int i = 0; made && i < listed.size(); ++i)
        made = db::run(connection(), Area, QStringLiteral("addIssueClient"), {{QStringLiteral("id"), listed.at(i)}}, &error);
    if (!made) {
        // What could not be listed again is dropped from the window too.
        m_additional.clear();
        qTempCustomers->close();
        showError(error + QLatin1Char('\n')
                  + message(QStringLiteral("ChooseCustomersAgain"),
                            QStringLiteral("The additional clients must be chosen again.")));
        return;
    }
    reloadTempCustomers();
    if (PageControl1->currentIndex() == StepTwo)
        reloadStepTwoLists();
}

// --- steps -----------------------------------------------------------------

void TfNewIssue::recalc()
{
    const int step = PageControl1->currentIndex();
    bNext->setText(LanguageIni().ReadString(QStringLiteral("Labels"),
                                            step == StepThree ? QStringLiteral("bFinish") : QStringLiteral("bNext"),
                                            QString()));
    if (step == StepOne) {
        bPrev->setEnabled(false);
        const bool rows = qCustomers->isOpen() && !qCustomers->isEmpty();
        bNext->setEnabled(rows);
        if (rows)
            PageControl1->setTabVisible(StepTwo, true);
    } else {
        bPrev->setEnabled(true);
    }
    if (step == StepTwo) {
        const bool subject = !eSubject->text().isEmpty();
        bNext->setEnabled(subject);
        if (subject)
            PageControl1->setTabVisible(StepThree, true);
        reloadStepTwoLists();
        eSubject->setFocus();
        presetSla();
    }
}

void TfNewIssue::reloadStepTwoLists()
{
    const int customer = mainCustomerId().value_or(0);
    qIssues->setParameter(QStringLiteral("c"), customer);
    qClosedIssues->setParameter(QStringLiteral("c"), customer);
    for (data::DataSet *d : {qIssues, qAllIssues, qAllClosedIssues, qClosedIssues}) {
        d->close();
        if (!d->open()) {
            showError(d->lastError());
            return;
        }
    }
}

void TfNewIssue::presetSla()
{
    if (!cbSLA->hasKey() && m_lists.qSLA && m_lists.qSLA->isOpen() && mainCustomerId()) {
        const int sla = qCustomers->value(QStringLiteral("SLAid")).toInt();
        // Looked up without moving the shared list.
        const int field = m_lists.qSLA->fieldIndex(QStringLiteral("slaid"));
        for (int row = 0; field >= 0 && row < m_lists.qSLA->rowCount(); ++row)
            if (m_lists.qSLA->value(row, field).toInt() == sla && m_lists.qSLA->value(row, field).isValid()) {
                cbSLA->setKeyValue(sla);
                break;
            }
    }
    applySlaRule();
}

void TfNewIssue::showStep(int index)
{
    // Set by code: the operator's page handler does not run.
    PageControl1->setCurrentIndex(index);
}

void TfNewIssue::bNextClick()
{
    const int step = PageControl1->currentIndex();
    if (step == StepThree) {
        finish();
        return;
    }
    if (PageControl1->isTabVisible(step + 1))
        showStep(step + 1);
    recalc();
}

void TfNewIssue::bPrevClick()
{
    const int step = PageControl1->currentIndex();
    if (step > StepOne)
        showStep(step - 1);
    recalc();
}

std::optional<int> TfNewIssue::mainCustomerId() const
{
    if (!qCustomers->isOpen() || qCustomers->currentRow() < 0)
        return std::nullopt;
    const QVariant id = qCustomers->value(QStringLiteral("CustomerID"));
    return id.isValid() ? std::optional<int>(id.toInt()) : std::nullopt;
}

// --- the main customer ---------------------------------------------------

void TfNewIssue::search()
{
    qCustomers->close();
    qCustomers->setParameter(QStringLiteral("c"), containsPattern(eCustomer->text()));
    m_searched = true;
    if (!qCustomers->open()) {
        const QString error = qCustomers->lastError();
        qCustomers->close();
        showError(error);
        return;
    }
    cbSLA->clearKey();
    applySlaRule();
    recalc();
}

void TfNewIssue::bFindClick()
{
    search();
}

void TfNewIssue::eCustomerKeyPress(const QString &text, bool enter)
{
    if (enter) {
        if (text != LastSearchText)
            search();
        else
            bNextClick();
    }
    LastSearchText = text;
}

void TfNewIssue::Button3Click()
{
    if (!m_hooks.selectPartner)
        return;
    const std::optional<int> chosen = m_hooks.selectPartner();
    if (!chosen)
        return;
    QSqlQuery name(connection());
    QString error;
    if (!db::run(name, Area, QStringLiteral("qPartnerName"), {{QStringLiteral("id"), *chosen}}, &error)) {
        showError(error);
        return;
    }
    eCustomer->setText(name.next() ? name.value(0).toString() : QString());
    cbSLA->clearKey();
    search();
    // The list stands on the chosen partner when the search shows it.
    if (qCustomers->isOpen() && !qCustomers->isEmpty())
        qCustomers->locate(QStringLiteral("CustomerID"), *chosen);
    bNextClick();
}

// --- additional customers ------------------------------------------------

bool TfNewIssue::reloadTempCustomers(const QVariant &locateId)
{
    // Statistics only: a failure shows when the list is read.
    QString ignored;
    runTableStatement(QStringLiteral("AnalyzeTemp"), &ignored);
    qTempCustomers->close();
    if (!qTempCustomers->open()) {
        const QString error = qTempCustomers->lastError();
        qTempCustomers->close();
        showError(error);
        return false;
    }
    m_additional.clear();
    const int field = qTempCustomers->fieldIndex(QStringLiteral("CustomerID"));
    for (int row = 0; row < qTempCustomers->rowCount(); ++row)
        m_additional << qTempCustomers->value(row, field).toInt();
    if (locateId.isValid())
        qTempCustomers->locate(QStringLiteral("CustomerID"), locateId);
    return true;
}

void TfNewIssue::bAddClick()
{
    if (!m_searched || !m_hooks.selectPartner)
        return;
    const std::optional<int> chosen = m_hooks.selectPartner();
    if (!chosen || chosen == mainCustomerId() || m_additional.contains(*chosen))
        return;
    if (run(QStringLiteral("addIssueClient"), {{QStringLiteral("id"), *chosen}}))
        reloadTempCustomers(*chosen);
}

void TfNewIssue::bDelClick()
{
    if (!qTempCustomers->isOpen() || qTempCustomers->currentRow() < 0)
        return;
    const QString question = LanguageIni().ReadString(QStringLiteral("Messages"), QStringLiteral("DelRecord"), QString());
    const bool yes = m_confirmDelete ? m_confirmDelete(this, question) : askDeleteQuestion(this, question);
    if (!yes)
        return;
    if (run(QStringLiteral("DelIssueClient"), {{QStringLiteral("id"), qTempCustomers->value(QStringLiteral("CustomerID"))}}))
        reloadTempCustomers();
}

void TfNewIssue::bAddGroupClick()
{
    if (!m_hooks.doSelect || !m_lists.qPartnerGroups)
        return;
    const std::optional<int> group =
        m_hooks.doSelect(m_lists.qPartnerGroups, QStringLiteral("PartnerGroupID"), QVariant());
    if (!group)
        return;
    if (!m_searched) {
        QSqlQuery member(connection());
        QString error;
        if (!db::run(member, Area, QStringLiteral("qPartnerGroupMembers"), {{QStringLiteral("id"), *group}}, &error)) {
            showError(error);
            return;
        }
        eCustomer->setText(member.next() ? member.value(QStringLiteral("CustomerName")).toString() : QString());
        search();
    }
    // Without a main customer every member is listed.
    if (run(QStringLiteral("AddGroupClients"),
            {{QStringLiteral("id"), *group}, {QStringLiteral("main"), mainCustomerId().value_or(0)}}))
        reloadTempCustomers();
}

// --- jumps -----------------------------------------------------------------

void TfNewIssue::bJumpClick(int which)
{
    data::DataSet *source = which == 1 ? qIssues : which == 2 ? qAllIssues : which == 3 ? qClosedIssues : qAllClosedIssues;
    // An empty list names no request: nothing happens.
    if (!source->isOpen() || source->currentRow() < 0)
        return;
    const int id = source->value(QStringLiteral("IssueID")).toInt();
    if (m_hooks.locateIssue)
        m_hooks.locateIssue(id);
    reject();
}

// --- step 3 ------------------------------------------------------------------

void TfNewIssue::chooseInto(data::DataSet *list, const QString &idField, widgets::DbLookupComboBox *box)
{
    // Nothing chosen: the box keeps its key.
    if (m_hooks.doSelect && list)
        if (const std::optional<int> id = m_hooks.doSelect(list, idField, box->keyValue()))
            box->setKeyValue(*id);
}

void TfNewIssue::Button2Click()
{
    chooseInto(m_lists.qCategories, QStringLiteral("CategoryID"), cbCategory);
}

void TfNewIssue::Button5Click()
{
    chooseInto(m_lists.qUsersF, QStringLiteral("UserID"), cbUsers);
}

void TfNewIssue::Button7Click()
{
    chooseInto(m_lists.qSLA, QStringLiteral("SLAid"), cbSLA);
    applySlaRule();
}

void TfNewIssue::Button14Click()
{
    chooseInto(m_lists.qProblems, QStringLiteral("ProblemID"), cbProblems);
}

void TfNewIssue::applySlaRule()
{
    const bool bySla = keyOf(cbSLA) > 0;
    eStartDate->setEnabled(!bySla);
    eDate->setEnabled(!bySla);
}

void TfNewIssue::eStartDateExit()
{
    const QVariant start = eStartDate->dateTime();
    const QVariant due = eDate->dateTime();
    if (start.isValid() && due.isValid() && start.toDateTime() > due.toDateTime())
        eDate->setDateTime(start);
}

void TfNewIssue::eDateExit()
{
    const QVariant start = eStartDate->dateTime();
    const QVariant due = eDate->dateTime();
    if (start.isValid() && due.isValid() && start.toDateTime() > due.toDateTime())
        eStartDate->setDateTime(due);
}

bool TfNewIssue::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (watched == eCustomer && !key->text().isEmpty()) {
            // Handled before the character takes effect.
            const bool enter = isEnter(key);
            eCustomerKeyPress(eCustomer->text(), enter);
            if (enter)
                return true;
        } else if (watched == eSubject && isEnter(key)) {
            bNextClick();
            return true;
        }
    } else if (event->type() == QEvent::FocusOut) {
        if (watched == eStartDate)
            eStartDateExit();
        else if (watched == eDate)
            eDateExit();
    }
    return QDialog::eventFilter(watched, event);
}

// --- Finish ----------------------------------------------------------------

void TfNewIssue::finish()
{
    const std::optional<int> customer = mainCustomerId();
    if (!customer) {
        showError(message(QStringLiteral("NoMainCustomer"), QStringLiteral("Choose the main client first.")));
        return;
    }
    if (eSubject->text().trimmed().isEmpty()) {
        showError(message(QStringLiteral("NoSubject"), QStringLiteral("Enter the subject of the request.")));
        return;
    }
    const QLocale locale;
    bool daysOk = false;
    bool monthsOk = false;
    const QString daysText = eDays->text().trimmed();
    const QString monthsText = eMonths->text().trimmed();
    const double days = daysText.isEmpty() ? (daysOk = true, 0.0) : locale.toDouble(daysText, &daysOk);
    const int months = monthsText.isEmpty() ? (monthsOk = true, 0) : locale.toInt(monthsText, &monthsOk);
    if (!daysOk || !monthsOk || days < 0 || months < 0 || months > 255) {
        showError(message(QStringLiteral("BadRepeat"),
                          QStringLiteral("The repetition needs a number of days and a whole number of months "
                                         "from 0 to 255.")));
        return;
    }
    for (widgets::DbDateTimeEdit *edit : {eStartDate, eDate})
        if (!edit->isTextValid()) {
            showError(message(QStringLiteral("BadDate"), QStringLiteral("The date is not valid.")));
            edit->setFocus();
            return;
        }
    const QVariant noTime = QVariant(QMetaType(QMetaType::QDateTime));
    const QVariant start = eStartDate->dateTime();
    const QVariant due = eDate->dateTime();
    const QVariantHash params{
        {QStringLiteral("userid"), keyOf(cbUsers)},
        {QStringLiteral("subj"), eSubject->text()},
        {QStringLiteral("notes"), eNotes->toPlainText()},
        {QStringLiteral("custid"), *customer},
        {QStringLiteral("prior"), keyOf(cbPriority)},
        {QStringLiteral("cat"), keyOf(cbCategory)},
        {QStringLiteral("repeat"), days},
        {QStringLiteral("duedate"), due.isValid() ? due : noTime},
        {QStringLiteral("type"), keyOf(cbTypes)},
        {QStringLiteral("repeatM"), months},
        {QStringLiteral("sd"), start.isValid() ? start : noTime},
        {QStringLiteral("sla"), keyOf(cbSLA)},
        {QStringLiteral("problemid"), keyOf(cbProblems)},
    };

    // The request and its additional customers are stored together or not
    // at all; on failure the wizard stays open with everything typed.
    QString error;
    QSqlDatabase server = connection();
    db::Transaction transaction(server);
    if (!transaction.isActive()) {
        showError(db::errorText(transaction.lastError()));
        return;
    }
    int id = 0;
    {
        QSqlQuery insert(server);
        bool stored = db::run(insert, Area, QStringLiteral("addIssue"), params, &error);
        if (stored) {
            stored = insert.next();
            if (stored)
                id = insert.value(0).toInt();
            else
                error = db::errorText(insert.lastError());
        }
        stored = stored && db::run(server, Area, QStringLiteral("CopyClients"), {{QStringLiteral("id"), id}}, &error);
        stored = stored && transaction.commit();
        if (!stored) {
            if (error.isEmpty())
                error = db::errorText(transaction.lastError());
            transaction.rollback();
            showError(error);
            return;
        }
    }
    if (m_hooks.refresh)
        m_hooks.refresh();
    if (m_hooks.locateIssue)
        m_hooks.locateIssue(id);
    accept();
}

// --- helpers ---------------------------------------------------------------

QSqlDatabase TfNewIssue::connection() const
{
    // Looked up by name each time, as the lists do: the connection may
    // have been opened anew since the wizard was made.
    return QSqlDatabase::database(m_connectionName, false);
}

bool TfNewIssue::run(const QString &name, const QVariantHash &params)
{
    QString error;
    if (db::run(connection(), Area, name, params, &error))
        return true;
    showError(error);
    return false;
}

bool TfNewIssue::runTableStatement(const QString &name, QString *error)
{
    // Creating and dropping a table cannot be prepared; the statement takes
    // no values.
    QSqlQuery query(connection());
    if (query.exec(db::statement(Area, name)))
        return true;
    *error = db::errorText(query.lastError());
    return false;
}

void TfNewIssue::showError(const QString &text)
{
    widgets::showError(this, text);
}

QString TfNewIssue::message(const QString &key, const QString &fallback) const
{
    return LanguageIni().ReadString(QStringLiteral("Messages"), key, fallback);
}

}  // namespace vlm
