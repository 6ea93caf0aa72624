// The new-request wizard: main and additional customers, subject with the
// customers' recent requests, the request's fields, and Finish.
#include "fmNewIssue.h"

#include <QDate>
#include <QGridLayout>
#include <QHeaderView>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QSplitter>
#include <QSqlError>
#include <QSqlQuery>
#include <QStyle>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include "columnlengths.h"
#include "gridlayouts.h"
#include "db/command.h"
#include "db/connection.h"
#include "db/statements.h"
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
    // Q_INIT_RESOURCE cannot be used inside a namespace, so the call sits in this global function.
    // The constructor calls it each time a wizard is built, so the statements are registered
    // before any list asks for one.
    Q_INIT_RESOURCE(newissuestatements);
}

namespace vlm {

// The registered instance is built with a default-constructed QSqlDatabase, empty Lists and Hooks,
// and user id 0. All of its lists then carry a connection with no name.
VLM_REGISTER_WINDOW(TfNewIssue, new TfNewIssue(QSqlDatabase(), {}, {}, 0));

namespace {

// Every statement this window runs is looked up under this area: the lists, the temporary table
// statements and the insert and partner queries.
const QString Area = QStringLiteral("newissue");
constexpr int NewIssueHelpContext = 107;
// The subject edit takes its maximum length from the shared column lengths, so a typed subject
// never exceeds the column that stores it.
constexpr int SubjectLength = columns::IssueSubject;
// Step numbers are the tab indices of the page control, in the order in which the three pages are
// added: 0, 1 and 2.
constexpr int StepOne = 0;
constexpr int StepTwo = 1;
constexpr int StepThree = 2;

using widgets::named;

QLabel *label(QWidget *parent, const char *name, const QString &text, bool emphasised = false)
{
    // The label always shows its text as plain text, never as rich text. Emphasis is done by
    // making the font bold.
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
    // A prompt is a bold label drawn in blue. It marks the field that the operator is expected to
    // fill in on that step.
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
    // setDefault is also cleared, so no button becomes the dialog's default and Enter reaches the
    // event filter on eCustomer and eSubject.
    b->setDefault(false);
    return b;
}

QPushButton *chooserButton(QWidget *parent, const char *name)
{
    QPushButton *b = button(parent, name, QStringLiteral("..."));
    // The chooser button is kept narrow so that the box or edit next to it gets the width of its
    // row.
    b->setMaximumWidth(28);
    return b;
}

QToolButton *speedButton(QWidget *parent, const char *name, const QString &hint, QStyle::StandardPixmap icon)
{
    auto *b = widgets::speedButton(parent, name, hint, icon);
    // Tool buttons are given strong focus so that they sit in the keyboard path that buildWindow
    // sets up.
    b->setFocusPolicy(Qt::StrongFocus);
    return b;
}

widgets::DataGrid *grid(QWidget *parent, const char *name, const QList<widgets::GridColumn> &columns)
{
    auto *g = named(new widgets::DataGrid(parent), name);
    g->setColumns(columns);
    // Every wizard grid hides the filter row and is read-only. Rows are added and removed only
    // through the wizard's buttons and statements.
    g->setFilterRowVisible(false);
    g->setReadOnly(true);
    return g;
}

data::DataSet *list(QObject *parent, const QSqlDatabase &db, const char *name)
{
    // The list's object name is also the name of its statement in Area. For example, "qIssues"
    // runs the statement newissue/qIssues on the given database.
    auto *d = named(new data::DataSet(parent), name);
    d->setDatabase(db);
    d->setStatement(Area, QLatin1String(name));
    return d;
}

QList<widgets::GridColumn> openColumns()
{
    // Columns of the two open-request lists. receivedON is widened to its content in buildStepTwo.
    return {{QStringLiteral("issueID"), 50},   {QStringLiteral("receivedON"), 110},  {QStringLiteral("Subject"), 180},
            {QStringLiteral("Notes"), 180},    {QStringLiteral("username"), 90},     {QStringLiteral("customername"), 110},
            {QStringLiteral("categoryname"), 90}, {QStringLiteral("statusname"), 80}, {QStringLiteral("priorityname"), 70}};
}

QList<widgets::GridColumn> closedColumns(bool all)
{
    using widgets::FooterKind;
    using widgets::GridColumn;
    // With all set, the id column is built in the four-argument form and Solution in the short
    // form. Without it, the reverse holds. The other columns are the same in both.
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
    // For example, a box whose key is 5 gives 5. A box with no key gives 0, the value that
    // applySlaRule treats as no SLA.
    return box->hasKey() ? box->keyValue().toInt() : 0;
}

// "contains" pattern of the operator's text for ILIKE ... ESCAPE '!':
// its own %, _ and ! match themselves, and so does \ (not special here).
QString containsPattern(const QString &text)
{
    // For example, "10%_a!b" becomes "%10!%!_a!!b%": each special character gets '!' in front, and
    // the whole text is wrapped in % for a contains match.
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
    // Both the main Return key and the keypad Enter count, so either one runs the search or moves
    // to the next step.
    return key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
}

}  // namespace

TfNewIssue::TfNewIssue(const QSqlDatabase &db, Lists lists, Hooks hooks, int currentUserId, QWidget *parent)
    : QDialog(parent), m_connectionName(db.connectionName()), m_lists(lists), m_hooks(std::move(hooks)), m_currentUserId(currentUserId)
{
    initNewIssueStatements();
    // The window deletes itself when it closes. done() drops the temporary table before that
    // happens.
    setAttribute(Qt::WA_DeleteOnClose);
    // The six lists are made before buildWindow because the grids and the main customer edit bind
    // to them as they are created.
    qCustomers = list(this, db, "qCustomers");
    qTempCustomers = list(this, db, "qTempCustomers");
    qIssues = list(this, db, "qIssues");
    qAllIssues = list(this, db, "qAllIssues");
    qClosedIssues = list(this, db, "qClosedIssues");
    qAllClosedIssues = list(this, db, "qAllClosedIssues");
    buildWindow();
    // wire() runs after buildWindow because it connects to widgets that only exist once all three
    // steps are built.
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
    // There is a close button and no minimize or maximize. Resizing is done through the size grip.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint);
    setMinimumHeight(473);
    resize(831, 585);
    // Enlarged by its corner, for longer lists and wider columns.
    setSizeGripEnabled(true);
    setHelpContext(this, NewIssueHelpContext);

    steps = named(new widgets::PageControl(this), "PageControl1");
    steps->setTabPosition(QTabWidget::South);
    bPrev = button(this, "bPrev", QStringLiteral("<< Назад"));
    bNext = button(this, "bNext", QStringLiteral("Далее >>"));
    // Both step buttons start disabled. recalc enables them once there are customer rows or a
    // subject.
    bPrev->setEnabled(false);
    bNext->setEnabled(false);

    // --- step 1: main and additional customers ---------------------------
    auto *step1 = named(new QWidget(steps), "pStep1");
    steps->addTab(step1, QStringLiteral("Шаг 1"));
    auto *splitter1 = named(new QSplitter(Qt::Vertical, step1), "Splitter1");
    splitter1->setChildrenCollapsible(false);
    auto *searchPanel = named(new QWidget(splitter1), "Panel5");
    auto *additionalPanel = named(new QWidget(splitter1), "Panel6");
    splitter1->addWidget(searchPanel);
    splitter1->addWidget(additionalPanel);
    splitter1->setStretchFactor(0, 1);
    // The search part stretches when the window grows, while the additional customers part keeps
    // its share.
    splitter1->setSizes({200, 289});
    QLabel *searchPrompt = prompt(searchPanel, "lEnterCustomerName", QStringLiteral("Введите имя основного клиента"));
    eCustomer = named(new QLineEdit(searchPanel), "eCustomer");
    // The search text is limited to 48 characters before it becomes the ILIKE pattern.
    eCustomer->setMaxLength(48);
    bFind = button(searchPanel, "bFind", QStringLiteral("Поиск"));
    customerPicker = chooserButton(searchPanel, "Button3");
    gFindCustomer =
        grid(searchPanel, "gFindCustomer", {{QStringLiteral("CustomerName"), 250}, {QStringLiteral("Notes"), 400}});
    gFindCustomer->setDataSet(qCustomers);
    auto *searchRow = new QHBoxLayout;
    searchRow->addWidget(eCustomer, 1);
    searchRow->addWidget(bFind);
    searchRow->addWidget(customerPicker);
    auto *upper = new QVBoxLayout(searchPanel);
    upper->setContentsMargins(0, 0, 0, 0);
    upper->addWidget(searchPrompt);
    upper->addLayout(searchRow);
    upper->addWidget(gFindCustomer, 1);

    QLabel *additionalHeading = prompt(additionalPanel, "ClientsPage", QStringLiteral("Дополнительные клиенты"));
    gAdditionalCustomers = grid(additionalPanel, "gAdditionalCustomers",
                                {{QStringLiteral("CustomerName"), 250}, {QStringLiteral("Notes"), 400}});
    gAdditionalCustomers->setDataSet(qTempCustomers);
    bAdd = speedButton(additionalPanel, "bAdd", QStringLiteral("Добавить"), QStyle::SP_FileDialogNewFolder);
    bAddGroup =
        speedButton(additionalPanel, "bAddGroup", QStringLiteral("Добавить группу"), QStyle::SP_FileDialogDetailedView);
    bDel = speedButton(additionalPanel, "bDel", QStringLiteral("Удалить"), QStyle::SP_TrashIcon);
    auto *tools = new QHBoxLayout;
    tools->addWidget(bAdd);
    tools->addWidget(bAddGroup);
    tools->addWidget(bDel);
    tools->addStretch(1);
    auto *lower = new QVBoxLayout(additionalPanel);
    lower->setContentsMargins(0, 0, 0, 0);
    lower->addWidget(additionalHeading);
    lower->addWidget(gAdditionalCustomers, 1);
    lower->addLayout(tools);
    auto *step1Layout = new QVBoxLayout(step1);
    step1Layout->addWidget(splitter1);

    buildStepTwo();
    buildStepThree();

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(bPrev);
    buttons->addWidget(bNext);
    auto *window = new QVBoxLayout(this);
    window->addWidget(steps, 1);
    window->addLayout(buttons);

    // The keyboard path: each step's fields in reading order, then the
    // step buttons.
    const QList<QWidget *> order{eCustomer,
                                 bFind,
                                 customerPicker,
                                 gFindCustomer,
                                 gAdditionalCustomers,
                                 bAdd,
                                 bAddGroup,
                                 bDel,
                                 eSubject,
                                 gClientIssues,
                                 bJump1,
                                 gAllIssues,
                                 bJump2,
                                 gClosedIssues,
                                 bJump3,
                                 gAllClosedIssues,
                                 bJump4,
                                 fields.cbTypes,
                                 fields.cbPriority,
                                 fields.cbSLA,
                                 fields.slaPicker,
                                 fields.eStartDate,
                                 fields.eDate,
                                 fields.cbCategory,
                                 fields.categoryPicker,
                                 fields.cbUsers,
                                 fields.responsiblePicker,
                                 fields.eDays,
                                 fields.eMonths,
                                 fields.cbProblems,
                                 fields.problemPicker,
                                 fields.eNotes,
                                 bNext,
                                 bPrev};
    // The loop chains neighbouring pairs: eCustomer to bFind, bFind to customerPicker, and so on
    // down to bNext and then bPrev. The list therefore needs every widget built first, by both
    // step builders.
    for (int i = 1; i < order.size(); ++i)
        setTabOrder(order.at(i - 1), order.at(i));
}

void TfNewIssue::buildStepTwo()
{
    auto *step2 = named(new QWidget(steps), "pStep2");
    steps->addTab(step2, QStringLiteral("Шаг 2"));
    QLabel *customerLabel = label(step2, "lMainCustomer", QStringLiteral("Основной клиент"));
    mainCustomerEdit = named(new widgets::DbLineEdit(step2), "DBEdit1");
    // The edit shows CustomerName of the current qCustomers row, so moving the found list on step
    // 1 changes what step 2 shows.
    mainCustomerEdit->setField(qCustomers, QStringLiteral("CustomerName"));
    mainCustomerEdit->setReadOnly(true);
    // The edit is read-only and takes no focus, so it is skipped by Tab and the subject remains
    // the first field.
    mainCustomerEdit->setFocusPolicy(Qt::NoFocus);
    QLabel *subjectPrompt = prompt(step2, "lEnterSubject", QStringLiteral("Введите тему запроса"));
    eSubject = named(new QLineEdit(step2), "eSubject");
    eSubject->setMaxLength(SubjectLength);
    auto *fieldsLayout = new QGridLayout;
    fieldsLayout->setVerticalSpacing(4);
    fieldsLayout->addWidget(customerLabel, 0, 0);
    fieldsLayout->addWidget(mainCustomerEdit, 0, 1);
    fieldsLayout->addWidget(subjectPrompt, 1, 0);
    fieldsLayout->addWidget(eSubject, 1, 1);
    fieldsLayout->setColumnStretch(1, 1);

    // The four lists share the rest of the page evenly, each under its
    // caption and jump button; the dividers between them move.
    auto *splitter2 = named(new QSplitter(Qt::Vertical, step2), "Splitter2");
    splitter2->setChildrenCollapsible(false);
    // The lambda builds one box of the splitter: the caption and jump button in row 0, and the
    // grid across both columns in row 1. It writes the new grid and button back through the
    // reference parameters, so each member is set as its part is built.
    const auto part = [&](const char *captionName, const QString &text, widgets::DataGrid *&g, const char *gridName,
                          const QList<widgets::GridColumn> &columns, data::DataSet *dataSet, QPushButton *&jump,
                          const char *jumpName) {
        auto *box = new QWidget(splitter2);
        QLabel *caption = label(box, captionName, text);
        g = grid(box, gridName, columns);
        g->setDataSet(dataSet);
        jump = button(box, jumpName, QStringLiteral(">>>"));
        jump->setToolTip(QStringLiteral("Перейти к заявке"));
        // As high as its caption: the height goes to the rows.
        jump->setFixedHeight(caption->sizeHint().height() + 6);
        QTableView *view = g->view();
        view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Rows are as high as the font plus 6 pixels. For example, a font height of 14 gives
        // 20-pixel rows, both as the minimum and as the default section size.
        const int rowHeight = view->fontMetrics().height() + 6;
        view->verticalHeader()->setMinimumSectionSize(rowHeight);
        view->verticalHeader()->setDefaultSectionSize(rowHeight);
        // Dates are shown whole.
        for (const char *field : {"receivedON", "DateEnd"})
            if (const int pos = g->columnPosition(QLatin1String(field)); pos >= 0)
                g->widenToContent(pos);
        auto *layout = new QGridLayout(box);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setVerticalSpacing(2);
        layout->addWidget(caption, 0, 0);
        layout->addWidget(jump, 0, 1);
        layout->addWidget(g, 1, 0, 1, 2);
        layout->setColumnStretch(0, 1);
        layout->setRowStretch(1, 1);
        // Each box keeps at least 50 pixels, and the splitter will not collapse it.
        box->setMinimumHeight(50);
        splitter2->addWidget(box);
        // Every box gets stretch 1 as it is added, so extra height is split evenly between the
        // four lists.
        splitter2->setStretchFactor(splitter2->count() - 1, 1);
    };
    part("lLastOpenRequestforCurrentClients", QStringLiteral("Последние открытые запросы по текущим клиентам"),
         gClientIssues, "gClientIssues", openColumns(), qIssues, bJump1, "bJump1");
    part("lLastOpenRequestforAllClients", QStringLiteral("Последние открытые запросы по всем клиентам"), gAllIssues,
         "gAllIssues", openColumns(), qAllIssues, bJump2, "bJump2");
    part("lLastClosedRequestforCurrentClients", QStringLiteral("Последние 50 закрытых запросов по текущим клиентам"),
         gClosedIssues, "gClosedIssues", closedColumns(false), qClosedIssues, bJump3, "bJump3");
    part("lLastClosedRequestforAllClients", QStringLiteral("Последние 50 закрытых запросов по всем клиентам"),
         gAllClosedIssues, "gAllClosedIssues", closedColumns(true), qAllClosedIssues, bJump4, "bJump4");
    splitter2->setSizes({100, 100, 100, 100});

    auto *step2Layout = new QVBoxLayout(step2);
    step2Layout->setContentsMargins(4, 4, 4, 4);
    step2Layout->setSpacing(4);
    step2Layout->addLayout(fieldsLayout);
    step2Layout->addWidget(splitter2, 1);
}

void TfNewIssue::buildStepThree()
{
    auto *step3 = named(new QWidget(steps), "pStep3");
    steps->addTab(step3, QStringLiteral("Шаг 3"));
    // A null source leaves the box without a list, for example when the caller passed no such
    // shared list in Lists.
    const auto box = [step3](const char *name, data::DataSet *source, const char *key, const char *shown) {
        auto *b = named(new widgets::DbLookupComboBox(step3), name);
        if (source)
            b->setListSource(source, QLatin1String(key), QLatin1String(shown));
        return b;
    };
    const auto caption = [step3](const char *name, const QString &text) { return label(step3, name, text, true); };
    // The picker buttons and the boxes are stored in fields because the tab order, wire,
    // enteredValues and the choosers all reach them there.
    RequestFields &f = fields;
    QLabel *typeLabel = caption("lRequestType", QStringLiteral("Тип запроса"));
    f.cbTypes = box("cbTypes", m_lists.qTypes, "TypeID", "TypeName");
    QLabel *priorityLabel = caption("lPriority", QStringLiteral("Приоритет"));
    f.cbPriority = box("cbPriority", m_lists.qPriority, "PriorityID", "PriorityName");
    QLabel *slaLabel = caption("lSLA", QStringLiteral("SLA"));
    f.cbSLA = box("cbSLA", m_lists.qSLA, "SLAid", "SLAname");
    f.slaPicker = chooserButton(step3, "Button7");
    QLabel *startLabel = caption("lStartDate", QStringLiteral("Время начала/реакции"));
    f.eStartDate = named(new widgets::DbDateTimeEdit(step3), "eStartDate");
    QLabel *categoryLabel = caption("lCategory", QStringLiteral("Категория"));
    f.cbCategory = box("cbCategory", m_lists.qCategories, "CategoryID", "CategoryName");
    f.categoryPicker = chooserButton(step3, "Button2");
    QLabel *responsibleLabel = caption("lResponsible", QStringLiteral("Ответственный"));
    f.cbUsers = box("cbUsers", m_lists.qUsersF, "UserID", "UserName");
    f.responsiblePicker = chooserButton(step3, "Button5");
    QLabel *repeatLabel = caption("lRepeat", QStringLiteral("Повторять запрос каждые"));
    // Both repeat edits start at "0" and are passed to NewRequest as raw text in enteredValues.
    f.eDays = named(new QLineEdit(QStringLiteral("0"), step3), "eDays");
    QLabel *daysLabel = caption("lDays", QStringLiteral("дней"));
    f.eMonths = named(new QLineEdit(QStringLiteral("0"), step3), "eMonths");
    QLabel *monthsLabel = caption("lMonths", QStringLiteral("месяцев"));
    QLabel *dueLabel = caption("lDueDate", QStringLiteral("Срок"));
    f.eDate = named(new widgets::DbDateTimeEdit(step3), "eDate");
    QLabel *problemLabel = caption("lProblem", QStringLiteral("Проблема"));
    f.cbProblems = box("cbProblems", m_lists.qProblems, "ProblemID", "ProblemName");
    f.problemPicker = chooserButton(step3, "Button14");
    QLabel *notesLabel = caption("lNotes", QStringLiteral("Описание"));
    f.eNotes = named(new QPlainTextEdit(step3), "eNotes");
    // Tab leaves the description instead of inserting a tab, so the keyboard path reaches bNext.
    f.eNotes->setTabChangesFocus(true);
    f.eDays->setMaximumWidth(60);
    f.eMonths->setMaximumWidth(60);

    auto *repeat = new QHBoxLayout;
    repeat->addWidget(f.eDays);
    repeat->addWidget(daysLabel);
    repeat->addWidget(f.eMonths);
    repeat->addWidget(monthsLabel);
    repeat->addStretch(1);
    // The grid has five columns: label, box and picker on the left, and label and field on the
    // right. Columns 1 and 4 take the extra width.
    auto *layout = new QGridLayout(step3);
    layout->addWidget(typeLabel, 0, 0);
    layout->addWidget(f.cbTypes, 0, 1);
    layout->addWidget(priorityLabel, 0, 3);
    layout->addWidget(f.cbPriority, 0, 4);
    layout->addWidget(slaLabel, 1, 0);
    layout->addWidget(f.cbSLA, 1, 1);
    layout->addWidget(f.slaPicker, 1, 2);
    layout->addWidget(startLabel, 1, 3);
    layout->addWidget(f.eStartDate, 1, 4);
    layout->addWidget(categoryLabel, 2, 0);
    layout->addWidget(f.cbCategory, 2, 1);
    layout->addWidget(f.categoryPicker, 2, 2);
    layout->addWidget(dueLabel, 2, 3);
    layout->addWidget(f.eDate, 2, 4);
    layout->addWidget(responsibleLabel, 3, 0);
    layout->addWidget(f.cbUsers, 3, 1);
    layout->addWidget(f.responsiblePicker, 3, 2);
    layout->addWidget(repeatLabel, 3, 3);
    layout->addLayout(repeat, 3, 4);
    layout->addWidget(problemLabel, 4, 0);
    layout->addWidget(f.cbProblems, 4, 1);
    layout->addWidget(f.problemPicker, 4, 2);
    layout->addWidget(notesLabel, 5, 0, 1, 5);
    layout->addWidget(f.eNotes, 6, 0, 1, 5);
    layout->setColumnStretch(1, 1);
    layout->setColumnStretch(4, 1);
    layout->setRowStretch(6, 1);
}

void TfNewIssue::wire()
{
    // Every handler is connected once here. The jump buttons pass their number, 1 to 4, which
    // bJumpClick maps to a list.
    connect(bNext, &QPushButton::clicked, this, &TfNewIssue::bNextClick);
    connect(bPrev, &QPushButton::clicked, this, &TfNewIssue::bPrevClick);
    connect(bFind, &QPushButton::clicked, this, &TfNewIssue::bFindClick);
    connect(customerPicker, &QPushButton::clicked, this, &TfNewIssue::pickCustomer);
    connect(bAdd, &QToolButton::clicked, this, &TfNewIssue::bAddClick);
    connect(bDel, &QToolButton::clicked, this, &TfNewIssue::bDelClick);
    connect(bAddGroup, &QToolButton::clicked, this, &TfNewIssue::bAddGroupClick);
    connect(bJump1, &QPushButton::clicked, this, [this] { bJumpClick(1); });
    connect(bJump2, &QPushButton::clicked, this, [this] { bJumpClick(2); });
    connect(bJump3, &QPushButton::clicked, this, [this] { bJumpClick(3); });
    connect(bJump4, &QPushButton::clicked, this, [this] { bJumpClick(4); });
    connect(fields.categoryPicker, &QPushButton::clicked, this, &TfNewIssue::pickCategory);
    connect(fields.responsiblePicker, &QPushButton::clicked, this, &TfNewIssue::pickResponsible);
    connect(fields.slaPicker, &QPushButton::clicked, this, &TfNewIssue::pickSla);
    connect(fields.problemPicker, &QPushButton::clicked, this, &TfNewIssue::pickProblem);
    // Only the operator's page changes run recalc.
    connect(steps, &widgets::PageControl::userChanged, this, [this] { recalc(); });
    // Typing in the subject: Next follows it on step 2.
    connect(eSubject, &QLineEdit::textChanged, this, [this](const QString &text) {
        // The subject lambda acts only while step 2 is shown. Its page is not visible on the other
        // steps, and there recalc owns the Next button.
        if (steps->currentIndex() != StepTwo)
            return;
        // Clearing the subject disables Next again, but it does not hide the step 3 tab once the
        // tab has been shown.
        bNext->setEnabled(!text.isEmpty());
        if (!text.isEmpty())
            steps->setTabVisible(StepThree, true);
    });
    // The SLA rule follows every key of the box, the operator's and the code's.
    connect(fields.cbSLA, &widgets::DbLookupComboBox::keyValueChanged, this, [this] { applySlaRule(); });
    // The filter sees Enter in the customer and subject edits before they do, and it sees focus
    // leaving the two date edits.
    for (QObject *watched : {static_cast<QObject *>(eCustomer), static_cast<QObject *>(eSubject),
                             static_cast<QObject *>(fields.eStartDate), static_cast<QObject *>(fields.eDate)})
        watched->installEventFilter(this);
    for (widgets::DataGrid *g :
         {gFindCustomer, gAdditionalCustomers, gClientIssues, gAllIssues, gClosedIssues, gAllClosedIssues})
        connect(g, &widgets::DataGrid::mousePressed, this, [this](widgets::DataGrid *pressed, Qt::MouseButton b) {
            // A mouse press on any of the six grids is passed to the rightClick hook together with
            // the grid and the button, but only when the hook is set.
            if (m_hooks.rightClick)
                m_hooks.rightClick(pressed, b);
        });
}

// --- opening and closing -------------------------------------------------

void TfNewIssue::showEvent(QShowEvent *event)
{
    // The base showEvent runs first, so the window already has its size when it is centred on its
    // owner.
    QDialog::showEvent(event);
    // The window is activated again after every chooser and message box:
    // the opening runs once.
    if (!m_activated) {
        m_activated = true;
        if (parentWidget()) {
            const QRect owner = parentWidget()->window()->frameGeometry();
            // The window is centred over the owner's top-level frame. Without a parent it stays
            // where the window system puts it.
            move(owner.center() - rect().center());
        }
        FormActivate();
    }
}

void TfNewIssue::FormActivate()
{
    // Captions are translated on every opening, and the grids' column captions are loaded from the
    // language file.
    TranslateForm(this);
    for (widgets::DataGrid *g :
         {gFindCustomer, gAdditionalCustomers, gClientIssues, gAllIssues, gClosedIssues, gAllClosedIssues})
        LoadFieldCaptions(g);
    // Only the problem and SLA lists are opened here, and only when they are closed. A failure
    // shows its error, and the opening goes on with the box left unfilled.
    for (data::DataSet *d : {m_lists.qProblems, m_lists.qSLA})
        if (d && !d->isOpen() && !d->open())
            showError(d->lastError());
    prepareTemp();
    LastSearchText.clear();
    // Both dates start at midnight of today. Since start equals due, eStartDateExit and eDateExit
    // change neither until the operator edits one of them.
    const QDateTime today(QDate::currentDate(), QTime(0, 0));
    fields.eDate->setDateTime(today);
    fields.eStartDate->setDateTime(today);
    // The defaults are key 1 for priority, category and type, and key 0 for problem. The
    // responsible user is preset only for a positive user id. The SLA box starts with no key.
    fields.cbPriority->setKeyValue(1);
    fields.cbProblems->setKeyValue(0);
    if (m_currentUserId > 0)
        fields.cbUsers->setKeyValue(m_currentUserId);
    fields.cbCategory->setKeyValue(1);
    fields.cbTypes->setKeyValue(1);
    fields.cbSLA->clearKey();
    steps->setCurrentIndex(StepOne);
    // Steps 2 and 3 stay hidden until recalc or the subject lambda reveals them. The operator
    // cannot jump ahead by their tabs.
    steps->setTabVisible(StepTwo, false);
    steps->setTabVisible(StepThree, false);
    eCustomer->setFocus();
}

void TfNewIssue::done(int result)
{
    // m_closing makes the drop run only once, even if done is reached more than once. It also
    // stops connectionRestored from rebuilding a table during the close.
    if (!m_closing) {
        m_closing = true;
        // Closing does not depend on the drop: after a lost connection the
        // table is gone already.
        QString ignored;
        runTableStatement(QStringLiteral("DropTemp"), &ignored);
    }
    // QDialog::done runs after the drop whatever the drop's result, so the window always closes.
    QDialog::done(result);
}

bool TfNewIssue::prepareTemp()
{
    QString error;
    // The three statements run in order: drop, create, analyze. The || chain stops at the first
    // failure, and error then holds that statement's text.
    if (!runTableStatement(QStringLiteral("DropTemp"), &error)
        || !runTableStatement(QStringLiteral("CreateTemp"), &error)
        || !runTableStatement(QStringLiteral("AnalyzeTemp"), &error)) {
        showError(error);
        return false;
    }
    // The mirror of the temporary table is emptied only after the table exists again. On failure
    // it keeps its old ids.
    m_additional.clear();
    return true;
}

void TfNewIssue::connectionRestored()
{
    if (m_closing)
        return;
    // The ids are copied because reloadTempCustomers, reached on success, rebuilds m_additional
    // from the rows.
    const QList<int> listed = m_additional;
    QString error;
    bool made = runTableStatement(QStringLiteral("DropTemp"), &error)
                && runTableStatement(QStringLiteral("CreateTemp"), &error);
    // The clients are added again one by one in their listed order. The loop stops at the first
    // failed insert, and made then becomes false.
    for (int i = 0; made && i < listed.size(); ++i)
        made = db::run(connection(), Area, QStringLiteral("addIssueClient"), {{QStringLiteral("id"), listed.at(i)}}, &error);
    if (!made) {
        // What could not be listed again is dropped from the window too.
        m_additional.clear();
        qTempCustomers->close();
        // The server's text comes first, followed by the translated hint, or the English fallback
        // when the language file has no ChooseCustomersAgain.
        showError(error + QLatin1Char('\n')
                  + message(QStringLiteral("ChooseCustomersAgain"),
                            QStringLiteral("The additional clients must be chosen again.")));
        return;
    }
    reloadTempCustomers();
    // The step 2 lists are read again only when they are on screen. Otherwise recalc reads them
    // when step 2 is entered.
    if (steps->currentIndex() == StepTwo)
        reloadStepTwoLists();
}

// --- steps -----------------------------------------------------------------

void TfNewIssue::recalc()
{
    const int step = steps->currentIndex();
    // The Next button reads bFinish on step 3 and bNext elsewhere, from the Labels section of the
    // language file.
    bNext->setText(LanguageIni().ReadString(QStringLiteral("Labels"),
                                            step == StepThree ? QStringLiteral("bFinish") : QStringLiteral("bNext"),
                                            QString()));
    if (step == StepOne) {
        bPrev->setEnabled(false);
        // Next on step 1 needs an open, non-empty customer list. The same condition reveals the
        // step 2 tab, and an empty result does not hide it again.
        const bool rows = qCustomers->isOpen() && !qCustomers->isEmpty();
        bNext->setEnabled(rows);
        if (rows)
            steps->setTabVisible(StepTwo, true);
    } else {
        bPrev->setEnabled(true);
    }
    if (step == StepTwo) {
        const bool subject = !eSubject->text().isEmpty();
        bNext->setEnabled(subject);
        if (subject)
            steps->setTabVisible(StepThree, true);
        // Entering step 2 always reads the four request lists again, so they follow the main
        // customer most recently chosen on step 1.
        reloadStepTwoLists();
        eSubject->setFocus();
        presetSla();
    }
}

void TfNewIssue::reloadStepTwoLists()
{
    // With no main customer the parameter is 0, so the two lists for the current customers are
    // still opened, with 0 as their customer.
    const int customer = mainCustomerId().value_or(0);
    qIssues->setParameter(QStringLiteral("c"), customer);
    qClosedIssues->setParameter(QStringLiteral("c"), customer);
    for (data::DataSet *d : {qIssues, qAllIssues, qAllClosedIssues, qClosedIssues}) {
        d->close();
        // The first list that fails to open shows its error and stops the loop. Any lists after it
        // stay closed and their grids stay empty.
        if (!d->open()) {
            showError(d->lastError());
            return;
        }
    }
}

void TfNewIssue::presetSla()
{
    // The SLA is preset only while the box has no key, the shared SLA list is open, and there is a
    // main customer. A key the operator chose is never replaced.
    if (!fields.cbSLA->hasKey() && m_lists.qSLA && m_lists.qSLA->isOpen() && mainCustomerId()) {
        // The SLA comes from the SLAid column of the current customer row.
        const int sla = qCustomers->value(QStringLiteral("SLAid")).toInt();
        // Looked up without moving the shared list.
        const int field = m_lists.qSLA->fieldIndex(QStringLiteral("slaid"));
        // The rows are scanned by index, and the key is set only when some row holds the
        // customer's SLA. For example, a customer with SLAid 3 and no SLA row 3 leaves the box
        // with no key.
        for (int row = 0; field >= 0 && row < m_lists.qSLA->rowCount(); ++row)
            if (m_lists.qSLA->value(row, field).toInt() == sla && m_lists.qSLA->value(row, field).isValid()) {
                fields.cbSLA->setKeyValue(sla);
                break;
            }
    }
    // The date rule runs even when nothing was preset, so the date edits match whatever key the
    // box has.
    applySlaRule();
}

void TfNewIssue::showStep(int index)
{
    // Set by code: the operator's page handler does not run.
    steps->setCurrentIndex(index);
}

void TfNewIssue::bNextClick()
{
    const int step = steps->currentIndex();
    // On step 3 the same button is Finish: it stores the request and does not move.
    if (step == StepThree) {
        finish();
        return;
    }
    // The wizard moves forward only onto a tab that recalc or the subject lambda has revealed.
    // recalc then runs for the step now current, which is the new one or the same one if the move
    // was refused.
    if (steps->isTabVisible(step + 1))
        showStep(step + 1);
    recalc();
}

void TfNewIssue::bPrevClick()
{
    const int step = steps->currentIndex();
    // Back never goes below step 1. recalc then refreshes the buttons, and when step 2 is reached
    // again it reads step 2's lists anew.
    if (step > StepOne)
        showStep(step - 1);
    recalc();
}

std::optional<int> TfNewIssue::mainCustomerId() const
{
    // No main customer exists while the list is closed or has no current row.
    if (!qCustomers->isOpen() || qCustomers->currentRow() < 0)
        return std::nullopt;
    const QVariant id = qCustomers->value(QStringLiteral("CustomerID"));
    // A current row with a null CustomerID also counts as no main customer.
    return id.isValid() ? std::optional<int>(id.toInt()) : std::nullopt;
}

// --- the main customer ---------------------------------------------------

void TfNewIssue::search()
{
    qCustomers->close();
    // The list is closed before the parameter is set. The pattern from containsPattern finds the
    // typed text anywhere in a name, and an empty text matches every name.
    qCustomers->setParameter(QStringLiteral("c"), containsPattern(eCustomer->text()));
    // m_searched is set even when the open fails. bAddClick and bAddGroupClick read it to learn
    // whether a search has been made.
    m_searched = true;
    if (!qCustomers->open()) {
        const QString error = qCustomers->lastError();
        qCustomers->close();
        showError(error);
        return;
    }
    // A new search clears the SLA key, so presetSla on step 2 can fill it from the newly found
    // customer. The dates are enabled again until then.
    fields.cbSLA->clearKey();
    applySlaRule();
    // recalc enables Next and reveals step 2 when the search found rows.
    recalc();
}

void TfNewIssue::bFindClick()
{
    search();
}

void TfNewIssue::eCustomerKeyPress(const QString &text, bool enter)
{
    if (enter) {
        // The filter calls this before the key's character is added, so LastSearchText holds the
        // text as it was before each key. For example, typing "ab" and then Enter searches for
        // "ab", because it differs from the stored "a". A second Enter finds "ab" equal and moves
        // to step 2.
        if (text != LastSearchText)
            search();
        else
            bNextClick();
    }
    LastSearchText = text;
}

void TfNewIssue::pickCustomer()
{
    if (!m_hooks.selectPartner)
        return;
    // The selectPartner hook returns the chosen partner id, or nothing when the chooser was closed
    // without a choice.
    const std::optional<int> chosen = m_hooks.selectPartner();
    if (!chosen)
        return;
    QSqlQuery name(connection());
    QString error;
    // A failed name query shows its error and leaves the search edit unchanged.
    if (!db::run(name, Area, QStringLiteral("qPartnerName"), {{QStringLiteral("id"), *chosen}}, &error)) {
        showError(error);
        return;
    }
    // The edit takes the partner's name, or an empty text when the query returned no row. An empty
    // text then searches for every customer.
    eCustomer->setText(name.next() ? name.value(0).toString() : QString());
    fields.cbSLA->clearKey();
    search();
    // The list stands on the chosen partner when the search shows it.
    if (qCustomers->isOpen() && !qCustomers->isEmpty())
        qCustomers->locate(QStringLiteral("CustomerID"), *chosen);
    // bNextClick moves to step 2 only if the search revealed that tab. With no rows, recalc keeps
    // step 1.
    bNextClick();
}

// --- additional customers ------------------------------------------------

bool TfNewIssue::reloadTempCustomers(const QVariant &locateId)
{
    // Statistics only: a failure shows when the list is read.
    QString ignored;
    // The analyze runs before the list is reopened, and its result is ignored.
    runTableStatement(QStringLiteral("AnalyzeTemp"), &ignored);
    qTempCustomers->close();
    if (!qTempCustomers->open()) {
        const QString error = qTempCustomers->lastError();
        qTempCustomers->close();
        showError(error);
        return false;
    }
    // m_additional is rebuilt from the list after every read. bAddClick checks duplicates against
    // it and connectionRestored adds its ids again.
    m_additional.clear();
    const int field = qTempCustomers->fieldIndex(QStringLiteral("CustomerID"));
    for (int row = 0; row < qTempCustomers->rowCount(); ++row)
        m_additional << qTempCustomers->value(row, field).toInt();
    // After an add, the list is put on the client just added. After a delete, no id is given.
    if (locateId.isValid())
        qTempCustomers->locate(QStringLiteral("CustomerID"), locateId);
    return true;
}

void TfNewIssue::bAddClick()
{
    // Additional clients can be added only after a search has been made and only when the
    // selectPartner hook is set.
    if (!m_searched || !m_hooks.selectPartner)
        return;
    const std::optional<int> chosen = m_hooks.selectPartner();
    // The main customer and any client already listed are refused without a message. When there is
    // no main customer, the comparison never matches a chosen id.
    if (!chosen || chosen == mainCustomerId() || m_additional.contains(*chosen))
        return;
    if (run(QStringLiteral("addIssueClient"), {{QStringLiteral("id"), *chosen}}))
        reloadTempCustomers(*chosen);
}

void TfNewIssue::bDelClick()
{
    if (!qTempCustomers->isOpen() || qTempCustomers->currentRow() < 0)
        return;
    // The question text comes from the Messages section of the language file. m_confirmDelete,
    // when set, is asked instead of askDeleteQuestion.
    const QString question = LanguageIni().ReadString(QStringLiteral("Messages"), QStringLiteral("DelRecord"), QString());
    const bool yes = m_confirmDelete ? m_confirmDelete(this, question) : askDeleteQuestion(this, question);
    if (!yes)
        return;
    // The client of the list's current row is deleted, and the list is then read again without
    // locating any row.
    if (run(QStringLiteral("DelIssueClient"), {{QStringLiteral("id"), qTempCustomers->value(QStringLiteral("CustomerID"))}}))
        reloadTempCustomers();
}

void TfNewIssue::bAddGroupClick()
{
    // A group can be added only with the doSelect hook and the shared partner group list. The
    // chooser opens with no preset id.
    if (!m_hooks.doSelect || !m_lists.qPartnerGroups)
        return;
    const std::optional<int> group =
        m_hooks.doSelect(m_lists.qPartnerGroups, QStringLiteral("PartnerGroupID"), QVariant());
    if (!group)
        return;
    // Before any search, the name of the group's first returned member becomes the search text and
    // is searched, so that member's search result supplies the main customer.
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
    // Numbers 1 to 3 pick the first three lists. Any other number falls to the list of all closed
    // requests.
    data::DataSet *source = which == 1 ? qIssues : which == 2 ? qAllIssues : which == 3 ? qClosedIssues : qAllClosedIssues;
    // An empty list names no request: nothing happens.
    if (!source->isOpen() || source->currentRow() < 0)
        return;
    // The locateIssue hook receives the request id. The wizard then closes with reject, and done
    // drops the temporary table.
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

void TfNewIssue::pickCategory()
{
    chooseInto(m_lists.qCategories, QStringLiteral("CategoryID"), fields.cbCategory);
}

void TfNewIssue::pickResponsible()
{
    chooseInto(m_lists.qUsersF, QStringLiteral("UserID"), fields.cbUsers);
}

void TfNewIssue::pickSla()
{
    chooseInto(m_lists.qSLA, QStringLiteral("SLAid"), fields.cbSLA);
    // The date rule runs after the choice because the new SLA key may enable or disable the dates.
    applySlaRule();
}

void TfNewIssue::pickProblem()
{
    chooseInto(m_lists.qProblems, QStringLiteral("ProblemID"), fields.cbProblems);
}

void TfNewIssue::applySlaRule()
{
    // A positive SLA key disables both dates. A box with no key or with key 0 enables them.
    const bool bySla = keyOf(fields.cbSLA) > 0;
    fields.eStartDate->setEnabled(!bySla);
    fields.eDate->setEnabled(!bySla);
}

void TfNewIssue::eStartDateExit()
{
    const QVariant start = fields.eStartDate->dateTime();
    const QVariant due = fields.eDate->dateTime();
    // When the start is later than the due date, the due date moves up to the start. For example,
    // a start of 10:00 and a due of 09:00 give a due of 10:00.
    if (start.isValid() && due.isValid() && start.toDateTime() > due.toDateTime())
        fields.eDate->setDateTime(start);
}

void TfNewIssue::eDateExit()
{
    const QVariant start = fields.eStartDate->dateTime();
    const QVariant due = fields.eDate->dateTime();
    // This is the mirror of eStartDateExit. When the due date is earlier than the start, the start
    // moves back to it: with a due of 09:00 and a start of 10:00, the start becomes 09:00.
    if (start.isValid() && due.isValid() && start.toDateTime() > due.toDateTime())
        fields.eStartDate->setDateTime(due);
}

bool TfNewIssue::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Keys with no text, such as arrows and modifiers, are not handed to eCustomerKeyPress, so
        // they leave LastSearchText unchanged.
        if (watched == eCustomer && !key->text().isEmpty()) {
            // Handled before the character takes effect.
            const bool enter = isEnter(key);
            eCustomerKeyPress(eCustomer->text(), enter);
            // Enter is consumed here and never reaches the edit. Other keys go on to the base
            // filter and then to the edit.
            if (enter)
                return true;
        } else if (watched == eSubject && isEnter(key)) {
            // Enter in the subject acts as the Next button: it moves to step 3 once the subject is
            // non-empty, because that is when the step 3 tab becomes visible.
            bNextClick();
            return true;
        }
    } else if (event->type() == QEvent::FocusOut) {
        // Leaving either date edit keeps start no later than due. The events are still passed on.
        if (watched == fields.eStartDate)
            eStartDateExit();
        else if (watched == fields.eDate)
            eDateExit();
    }
    return QDialog::eventFilter(watched, event);
}

// --- Finish ----------------------------------------------------------------

NewRequest::Values TfNewIssue::enteredValues() const
{
    NewRequest::Values values;
    // The customer id is left empty when there is no main customer, and NewRequest receives it
    // that way.
    values.customerId = mainCustomerId();
    values.subject = eSubject->text();
    values.notes = fields.eNotes->toPlainText();
    values.repeatDays = fields.eDays->text();
    values.repeatMonths = fields.eMonths->text();
    values.startDate = fields.eStartDate->dateTime();
    // The readable flags tell NewRequest whether each date edit's text parses, apart from the
    // value it holds.
    values.startDateReadable = fields.eStartDate->isTextValid();
    values.dueDate = fields.eDate->dateTime();
    values.dueDateReadable = fields.eDate->isTextValid();
    // Boxes with no key give 0 through keyOf.
    values.userId = keyOf(fields.cbUsers);
    values.priorityId = keyOf(fields.cbPriority);
    values.categoryId = keyOf(fields.cbCategory);
    values.typeId = keyOf(fields.cbTypes);
    values.slaId = keyOf(fields.cbSLA);
    values.problemId = keyOf(fields.cbProblems);
    return values;
}

void TfNewIssue::finish()
{
    // On failure nothing is stored and the wizard stays open with
    // everything typed.
    const NewRequest::Outcome outcome = NewRequest(connection()).store(enteredValues());
    if (!outcome.stored()) {
        showError(outcome.error);
        // NewRequest names the date field it refused, when it refused one, and focus goes to that
        // edit so the operator can correct it.
        if (outcome.field == NewRequest::Field::StartDate)
            fields.eStartDate->setFocus();
        else if (outcome.field == NewRequest::Field::DueDate)
            fields.eDate->setFocus();
        return;
    }
    // The refresh hook runs before locateIssue, so the caller's list already holds the new request
    // when it is located.
    if (m_hooks.refresh)
        m_hooks.refresh();
    if (m_hooks.locateIssue)
        m_hooks.locateIssue(outcome.id);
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
    // db::run prepares the named statement from Area with params. Its error text is shown here, so
    // callers only check the result.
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
    // The statement text runs directly. On failure, error gets the driver's text through
    // db::errorText, and the caller decides whether to show it.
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
    // The text is read from the Messages section of the language file, and fallback is returned
    // when the key is absent.
    return LanguageIni().ReadString(QStringLiteral("Messages"), key, fallback);
}

}  // namespace vlm
