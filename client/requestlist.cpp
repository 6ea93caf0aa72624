// The request list on the Requests page: its toolbar and filters, the grid
// and its colours, the editor's main page, the refresh and the relocation
// of a request after a post or on request.
#include <QCheckBox>
#include <QColor>
#include <QDateTime>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSplitter>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "data/dataset.h"
#include "db/connection.h"
#include "fMainForm.h"
#include "pubprocs.h"
#include "widgets/datagrid.h"
#include "widgets/dbcontrols.h"
#include "widgets/errors.h"
#include "widgets/pagecontrol.h"

namespace vlm {

namespace {

// Value of parameter u of qIssues when no operator filters the list: cbCheckUsers is unchecked or
// cbUsers has no key.
constexpr int AllUsers = -1;
// Heights handed to setEditPanelHeight for the open and the closed editor.
constexpr int EditorOpen = 300;
constexpr int EditorClosed = 1;
// Help context attached to the request type box through setHelpContext.
constexpr int TypeHelpContext = 109;
// Maximum lengths set on the Subject and Notes memos.
constexpr int SubjectLength = 100;
constexpr int NotesLength = 1000;

// Key field used to read the current id, to locate a request and for the grid's counting column.
const QString IssueIdField = QStringLiteral("issueID");

// Sets the Qt object name and returns the same pointer, so creating, naming and assigning fit in
// one expression.
template <class T>
T *named(T *object, const char *name)
{
    object->setObjectName(QLatin1String(name));
    return object;
}

// Creates a data set owned by parent, on db, whose statement is the one stored under group client
// with the object's own name. The object name and the statement name therefore always match.
data::DataSet *listDataSet(QObject *parent, const QSqlDatabase &db, const char *name)
{
    auto *d = named(new data::DataSet(parent), name);
    d->setDatabase(db);
    d->setStatement(QStringLiteral("client"), QLatin1String(name));
    return d;
}

// A start after the due time is not kept: the other of the two editors
// takes the time just typed into `typed`, and writes it.
void keepStartBeforeDue(widgets::DbDateTimeEdit *start, widgets::DbDateTimeEdit *due, widgets::DbDateTimeEdit *typed)
{
    // Read as QVariant so that an empty editor gives an invalid value, and the comparison below is
    // then skipped.
    const QVariant startTime = start->dateTime();
    const QVariant dueTime = due->dateTime();
    // Example: start typed as 10:00 against a due time of 09:00 makes the due time 10:00. Due
    // typed as 09:00 against a start of 10:00 makes the start 09:00.
    if (startTime.isValid() && dueTime.isValid() && startTime.toDateTime() > dueTime.toDateTime()) {
        widgets::DbDateTimeEdit *other = typed == start ? due : start;
        other->setDateTime(typed == start ? startTime : dueTime);
        other->writePending();
    }
}

// Flat toolbar button with a tooltip and an icon from the parent's style's standard set.
QToolButton *toolButton(QWidget *parent, const char *name, const QString &hint, QStyle::StandardPixmap icon)
{
    auto *b = named(new QToolButton(parent), name);
    b->setAutoRaise(true);
    b->setToolTip(hint);
    b->setIcon(parent->style()->standardIcon(icon));
    return b;
}

QLabel *label(QWidget *parent, const char *name, const QString &caption)
{
    return named(new QLabel(caption, parent), name);
}

// Small named button with a fixed width of 24, placed beside a lookup box by withPicker.
QPushButton *picker(QWidget *parent, const char *name)
{
    auto *b = named(new QPushButton(QStringLiteral("..."), parent), name);
    b->setFixedWidth(24);
    return b;
}

// Font colour of a start or due time: black before it, red from it on,
// except black all day for a time of exactly midnight today. A missing
// time counts as the earliest one.
QColor timeColour(const QVariant &stored, const QDateTime &now)
{
    if (!stored.isValid())
        return QColor(Qt::red);
    const QDateTime t = stored.toDateTime();
    if (now < t)
        return QColor(Qt::black);
    // Example: at 14:00 on the 5th, a stored 00:00 on the 5th is not after now but equals midnight
    // today, so it is black. A stored 00:00 on the 4th is red.
    if (t == QDateTime(now.date(), QTime(0, 0)))
        return QColor(Qt::black);
    return QColor(Qt::red);
}

// Runs `action` for every key press that types a character into the
// watched control.
class CharacterKeyFilter : public QObject
{
public:
    // The filter and its action belong to parent, so both are destroyed with the control they
    // watch.
    CharacterKeyFilter(QObject *parent, std::function<void()> action) : QObject(parent), m_action(std::move(action)) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Only presses that produce text count; arrows, Shift and function keys have empty text
        // and do nothing.
        if (event->type() == QEvent::KeyPress && !static_cast<QKeyEvent *>(event)->text().isEmpty())
            m_action();
        // The event is passed on and never consumed, so the control still handles the key itself.
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_action;
};

}  // namespace

// Builds the data sets, then the toolbar with its navigator and filters, then the grid and the
// editor page. The handlers are connected last because the connections need every widget and data
// set to exist.
void TMainForm::createRequestList()
{
    const QSqlDatabase db = DBServer();
    qIssues = listDataSet(this, db, "qIssues");
    // Only qIssues is written back: posts go to table tIssues keyed by IssueID and are limited to
    // the listed columns. Computed names and counts shown in the grid are not among them.
    qIssues->setBaseTable(QStringLiteral("tIssues"), QStringLiteral("IssueID"));
    qIssues->setWritableColumns({QStringLiteral("UserID"), QStringLiteral("DueDate"), QStringLiteral("StartDate"),
                                 QStringLiteral("StatusID"), QStringLiteral("CustomerID"), QStringLiteral("Notes"),
                                 QStringLiteral("CategoryID"), QStringLiteral("PriorityID"), QStringLiteral("SLAid"),
                                 QStringLiteral("ProblemCIid"), QStringLiteral("ProblemID"), QStringLiteral("Subject"),
                                 QStringLiteral("Solution"), QStringLiteral("Repeat"), QStringLiteral("TypeID"),
                                 QStringLiteral("RepeatM"), QStringLiteral("Points")});
    // Lookup lists: qUsersF feeds the filter box and qUsers the editor's responsible box.
    // reopenLookupLists reopens all of them on each refresh.
    qUsersF = listDataSet(this, db, "qUsersF");
    qPriority = listDataSet(this, db, "qPriority");
    qUsers = listDataSet(this, db, "qUsers");
    qCategories = listDataSet(this, db, "qCategories");
    qStatuses = listDataSet(this, db, "qStatuses");
    qCustomers = listDataSet(this, db, "qCustomers");
    qTypes = listDataSet(this, db, "qTypes");
    qSLA = listDataSet(this, db, "qSLA");

    // Toolbar, filters and the responsible-operator box.
    auto *bar = named(new QWidget(MainPanel), "IssuesToolBar");
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(2, 2, 2, 2);
    barLayout->setSpacing(1);
    bNew = toolButton(bar, "bNew", QStringLiteral("Добавить запрос"), QStyle::SP_FileIcon);
    bOpen = toolButton(bar, "bOpen", QStringLiteral("Открыть запрос"), QStyle::SP_DialogOpenButton);
    bCopy = toolButton(bar, "bCopy", QStringLiteral("Копировать запрос"), QStyle::SP_FileDialogNewFolder);
    bDo = toolButton(bar, "bDo", QStringLiteral("Делать"), QStyle::SP_MediaPlay);
    bPause = toolButton(bar, "bPause", QStringLiteral("Приостановить"), QStyle::SP_MediaPause);
    bClose = toolButton(bar, "bClose", QStringLiteral("Сменить ответственного и закрыть"), QStyle::SP_DialogApplyButton);
    bClientFilter = toolButton(bar, "bClientFilter", QStringLiteral("Фильтр по текущему клиенту"),
                               QStyle::SP_FileDialogContentsView);
    bClearFilter = toolButton(bar, "bClearFilter", QStringLiteral("Снять фильтр"), QStyle::SP_DialogResetButton);
    bPrint = toolButton(bar, "bPrint", QStringLiteral("Печать списка"), QStyle::SP_FileDialogDetailedView);
    // The order of this list is the order of the buttons on the bar.
    for (QToolButton *b : {bNew, bOpen, bCopy, bDo, bPause, bClose, bClientFilter, bClearFilter, bPrint})
        barLayout->addWidget(b);

    // The navigator: first, prior, next, last, post, cancel.
    DBNavigator1 = named(new QWidget(bar), "DBNavigator1");
    {
        auto *nav = new QHBoxLayout(DBNavigator1);
        nav->setContentsMargins(0, 0, 0, 0);
        nav->setSpacing(0);
        // Each entry pairs a navigator button with the qIssues call it makes.
        const struct {
            const char *name;
            QStyle::StandardPixmap icon;
            std::function<void()> action;
        } buttons[] = {
            {"nbFirst", QStyle::SP_MediaSkipBackward, [this] { qIssues->first(); }},
            {"nbPrior", QStyle::SP_MediaSeekBackward, [this] { qIssues->prior(); }},
            {"nbNext", QStyle::SP_MediaSeekForward, [this] { qIssues->next(); }},
            {"nbLast", QStyle::SP_MediaSkipForward, [this] { qIssues->last(); }},
            {"nbPost", QStyle::SP_DialogSaveButton, [this] { qIssues->post(); }},
            {"nbCancel", QStyle::SP_DialogCancelButton, [this] { qIssues->cancel(); }},
        };
        for (const auto &b : buttons) {
            auto *button = named(new QToolButton(DBNavigator1), b.name);
            button->setAutoRaise(true);
            button->setIcon(style()->standardIcon(b.icon));
            // Copied out of the local array so that the lambda keeps its own std::function after
            // the array goes out of scope.
            const auto action = b.action;
            connect(button, &QToolButton::clicked, this, [this, action] {
                // Nothing happens while the list is closed.
                if (!qIssues->isOpen())
                    return;
                action();
                // The data set's error is checked after every navigator action, so a failed post
                // or cancel reaches the user.
                if (!qIssues->lastError().isEmpty())
                    widgets::showError(this, qIssues->lastError());
            });
            nav->addWidget(button);
        }
    }
    barLayout->addWidget(DBNavigator1);
    bRefresh = toolButton(bar, "bRefresh", QStringLiteral("Обновить"), QStyle::SP_BrowserReload);
    barLayout->addWidget(bRefresh);
    barLayout->addStretch(1);

    auto *filters = new QGridLayout;
    cbCheckUsers = named(new QCheckBox(QStringLiteral("Ответственный"), bar), "cbCheckUsers");
    // Both filters start checked, so the first load shows open requests filtered by the operator
    // box.
    cbCheckUsers->setChecked(true);
    cbUsers = named(new widgets::DbLookupComboBox(bar), "cbUsers");
    // The box lists qUsersF rows by UserName, and its UserID key becomes parameter u on refresh.
    cbUsers->setListSource(qUsersF, QStringLiteral("UserID"), QStringLiteral("UserName"));
    cbUsers->setMinimumWidth(150);
    cbOpenRequestsOnly = named(new QCheckBox(QStringLiteral("Только открытые"), bar), "cbOpenRequestsOnly");
    cbOpenRequestsOnly->setChecked(true);
    filters->addWidget(cbCheckUsers, 0, 0);
    filters->addWidget(cbUsers, 0, 1);
    filters->addWidget(cbOpenRequestsOnly, 1, 0, 1, 2);
    barLayout->addLayout(filters);
    MainPanel->layout()->addWidget(bar);

    MainGrid = named(new widgets::DataGrid(MainPanel), "MainGrid");
    MainGrid->setDataSet(qIssues);
    // The grid itself is read-only; edits go through the editor page's controls, which are bound
    // to the same qIssues rows.
    MainGrid->setReadOnly(true);
    {
        using widgets::FooterKind;
        using widgets::GridColumn;
        // The isclose column is drawn as a check box.
        GridColumn isClose(QStringLiteral("isclose"), 51);
        isClose.checkBox = true;
        // Columns appear in this order. The footer of the first column counts the rows.
        MainGrid->setColumns({
            GridColumn(IssueIdField, 39, FooterKind::Count),
            GridColumn(QStringLiteral("typename"), 119),
            GridColumn(QStringLiteral("customername"), 92),
            GridColumn(QStringLiteral("StartDate"), 94),
            GridColumn(QStringLiteral("DueDate"), 97),
            GridColumn(QStringLiteral("username"), 110),
            GridColumn(QStringLiteral("Subject"), 260),
            GridColumn(QStringLiteral("Notes"), 148),
            GridColumn(QStringLiteral("categoryname"), 133),
            GridColumn(QStringLiteral("priorityname"), 74),
            GridColumn(QStringLiteral("statusname"), 131),
            GridColumn(QStringLiteral("ReceivedOn"), 118),
            GridColumn(QStringLiteral("RegisteredBy"), 107),
            GridColumn(QStringLiteral("Solution"), 149),
            GridColumn(QStringLiteral("DateEnd"), 100),
            isClose,
            GridColumn(QStringLiteral("Points"), 66),
            GridColumn(QStringLiteral("ProblemID"), 72),
            GridColumn(QStringLiteral("problemname"), 192),
            GridColumn(QStringLiteral("customersQTY"), 87),
            GridColumn(QStringLiteral("FilesQTY"), 76),
            GridColumn(QStringLiteral("EventsQTY"), 79),
        });
    }
    MainGrid->setFilterRowVisible(true);
    MainGrid->setFooterVisible(true);
    // Supplies only the text colour; every other role returns an empty value, so the grid's
    // defaults apply. The time is read for each cell, so a colour follows the clock on the next
    // repaint.
    MainGrid->setCellFunction([this](int row, const QString &field, int role) -> QVariant {
        if (role != Qt::ForegroundRole)
            return QVariant();
        return issueCellColour(row, field, QDateTime::currentDateTime());
    });
    MainPanel->layout()->addWidget(MainGrid);

    // The editor page must exist before connectRequestHandlers, which connects eStartDate,
    // eDueDate and cbSLA.
    createMainPage();
    connectRequestHandlers();
}

// Fills MainPage with controls bound to the current row of qIssues. Label and control pairs go in
// columns 0 to 3, and the two memos go in column 4.
void TMainForm::createMainPage()
{
    auto *page = new QWidget;
    auto *grid = new QGridLayout(page);
    grid->setContentsMargins(4, 4, 4, 4);
    MainPage->layout()->addWidget(page);

    // Each helper creates a named control on MainPage bound to one qIssues field.
    auto lineEdit = [this](const char *name, const QString &field, bool readOnly) {
        auto *e = named(new widgets::DbLineEdit(MainPage), name);
        e->setField(qIssues, field);
        e->setReadOnly(readOnly);
        return e;
    };
    auto dateEdit = [this](const char *name, const QString &field, bool readOnly) {
        auto *e = named(new widgets::DbDateTimeEdit(MainPage), name);
        e->setField(qIssues, field);
        e->setReadOnly(readOnly);
        return e;
    };
    auto lookup = [this](const char *name, const QString &field, data::DataSet *list, const QString &key,
                         const QString &shown) {
        auto *c = named(new widgets::DbLookupComboBox(MainPage), name);
        c->setListSource(list, key, shown);
        c->setField(qIssues, field);
        return c;
    };
    auto memo = [this](const char *name, const QString &field, int length) {
        auto *m = named(new widgets::DbMemo(MainPage), name);
        m->setField(qIssues, field);
        m->setMaxLength(length);
        m->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        return m;
    };

    // The read-only controls show id, registration, end time and counts, none of which are among
    // qIssues' writable columns. Every editable control is bound to a writable column.
    DBEdit1 = lineEdit("DBEdit1", IssueIdField, true);
    DBDateTimeEditEh1 = dateEdit("DBDateTimeEditEh1", QStringLiteral("ReceivedOn"), true);
    DBEdit3 = lineEdit("DBEdit3", QStringLiteral("RegisteredBy"), true);
    DBLookupComboboxEh1 = lookup("DBLookupComboboxEh1", QStringLiteral("userID"), qUsers, QStringLiteral("UserID"),
                                 QStringLiteral("UserName"));
    Button4 = picker(MainPage, "Button4");
    DBLookupComboboxEh4 = lookup("DBLookupComboboxEh4", QStringLiteral("PriorityID"), qPriority,
                                 QStringLiteral("PriorityID"), QStringLiteral("PriorityName"));
    DBLookupComboboxEh7 = lookup("DBLookupComboboxEh7", QStringLiteral("TypeID"), qTypes, QStringLiteral("TypeID"),
                                 QStringLiteral("TypeName"));
    setHelpContext(DBLookupComboboxEh7, TypeHelpContext);
    DBLookupComboboxEh2 = lookup("DBLookupComboboxEh2", QStringLiteral("StatusID"), qStatuses,
                                 QStringLiteral("StatusID"), QStringLiteral("StatusName"));
    Button3 = picker(MainPage, "Button3");
    DBLookupComboboxEh3 = lookup("DBLookupComboboxEh3", QStringLiteral("CategoryID"), qCategories,
                                 QStringLiteral("CategoryID"), QStringLiteral("CategoryName"));
    Button2 = picker(MainPage, "Button2");
    DBEdit2 = lineEdit("DBEdit2", QStringLiteral("Repeat"), false);
    DBEdit6 = lineEdit("DBEdit6", QStringLiteral("RepeatM"), false);
    DBLookupComboboxEh5 = lookup("DBLookupComboboxEh5", QStringLiteral("CustomerID"), qCustomers,
                                 QStringLiteral("CustomerID"), QStringLiteral("CustomerName"));
    Button1 = picker(MainPage, "Button1");
    eStartDate = dateEdit("eStartDate", QStringLiteral("StartDate"), false);
    eDueDate = dateEdit("eDueDate", QStringLiteral("DueDate"), false);
    DBDateTimeEditEh3 = dateEdit("DBDateTimeEditEh3", QStringLiteral("DateEnd"), true);
    cbSLA = lookup("cbSLA", QStringLiteral("SLAid"), qSLA, QStringLiteral("SLAid"), QStringLiteral("SLAname"));
    Button9 = picker(MainPage, "Button9");
    DBEdit9 = lineEdit("DBEdit9", QStringLiteral("Points"), false);
    DBMemo2 = memo("DBMemo2", QStringLiteral("Subject"), SubjectLength);
    DBMemo1 = memo("DBMemo1", QStringLiteral("Notes"), NotesLength);
    DBEdit22 = lineEdit("DBEdit22", QStringLiteral("customersQTY"), true);
    DBEdit23 = lineEdit("DBEdit23", QStringLiteral("FilesQTY"), true);
    DBEdit24 = lineEdit("DBEdit24", QStringLiteral("EventsQTY"), true);

    // The control stretches and the picker keeps its fixed width. A null button leaves the control
    // alone in its row.
    auto withPicker = [](QWidget *control, QPushButton *button) {
        auto *row = new QHBoxLayout;
        row->setSpacing(1);
        row->addWidget(control, 1);
        if (button)
            row->addWidget(button);
        return row;
    };

    // Left column: who and what; middle column: times; right: texts.
    int r = 0;
    grid->addWidget(label(MainPage, "lIssueID", QStringLiteral("ID")), r, 0);
    grid->addWidget(DBEdit1, r, 1);
    grid->addWidget(label(MainPage, "lReceivedOn", QStringLiteral("Зарегистрировано")), r, 2);
    grid->addWidget(DBDateTimeEditEh1, r, 3);
    ++r;
    grid->addWidget(label(MainPage, "lRegisteredBy", QStringLiteral("Зарегистрировал")), r, 0);
    grid->addWidget(DBEdit3, r, 1);
    grid->addWidget(label(MainPage, "lStartDate", QStringLiteral("Время начала/реакции")), r, 2);
    grid->addWidget(eStartDate, r, 3);
    ++r;
    grid->addWidget(label(MainPage, "lUser", QStringLiteral("Ответственный")), r, 0);
    grid->addLayout(withPicker(DBLookupComboboxEh1, Button4), r, 1);
    grid->addWidget(label(MainPage, "lDueDate", QStringLiteral("Срок")), r, 2);
    grid->addWidget(eDueDate, r, 3);
    ++r;
    grid->addWidget(label(MainPage, "lPriority", QStringLiteral("Приоритет")), r, 0);
    grid->addWidget(DBLookupComboboxEh4, r, 1);
    grid->addWidget(label(MainPage, "lDateEnd", QStringLiteral("Время факт.окончания")), r, 2);
    grid->addWidget(DBDateTimeEditEh3, r, 3);
    ++r;
    grid->addWidget(label(MainPage, "lType", QStringLiteral("Тип запроса")), r, 0);
    grid->addWidget(DBLookupComboboxEh7, r, 1);
    grid->addWidget(label(MainPage, "lSLA", QStringLiteral("Согл.об уров.сервиса(SLA)")), r, 2);
    grid->addLayout(withPicker(cbSLA, Button9), r, 3);
    ++r;
    grid->addWidget(label(MainPage, "lStatus", QStringLiteral("Статус")), r, 0);
    grid->addLayout(withPicker(DBLookupComboboxEh2, Button3), r, 1);
    grid->addWidget(label(MainPage, "lPoints", QStringLiteral("Очки")), r, 2);
    grid->addWidget(DBEdit9, r, 3);
    ++r;
    grid->addWidget(label(MainPage, "lCategory", QStringLiteral("Категория запроса")), r, 0);
    grid->addLayout(withPicker(DBLookupComboboxEh3, Button2), r, 1);
    grid->addWidget(label(MainPage, "lCustomersQTY", QStringLiteral("Кол-во клиентов")), r, 2);
    grid->addWidget(DBEdit22, r, 3);
    ++r;
    grid->addWidget(label(MainPage, "lCustomer", QStringLiteral("Основной клиент")), r, 0);
    grid->addLayout(withPicker(DBLookupComboboxEh5, Button1), r, 1);
    grid->addWidget(label(MainPage, "lFilesQTY", QStringLiteral("Кол-во файлов")), r, 2);
    grid->addWidget(DBEdit23, r, 3);
    ++r;
    {
        // Repeat counts days and RepeatM counts months, shown side by side with their unit labels.
        auto *repeat = new QHBoxLayout;
        repeat->addWidget(DBEdit2);
        repeat->addWidget(label(MainPage, "lDays", QStringLiteral("дней")));
        repeat->addWidget(DBEdit6);
        repeat->addWidget(label(MainPage, "lMonths", QStringLiteral("месяц(ев)")));
        grid->addWidget(label(MainPage, "lRepeat", QStringLiteral("Повторять запрос каждые")), r, 0);
        grid->addLayout(repeat, r, 1);
    }
    grid->addWidget(label(MainPage, "lEventsQTY", QStringLiteral("Кол-во действий по запросу")), r, 2);
    grid->addWidget(DBEdit24, r, 3);

    auto *texts = new QVBoxLayout;
    texts->addWidget(label(MainPage, "lSubject", QStringLiteral("Тема")));
    texts->addWidget(DBMemo2, 1);
    texts->addWidget(label(MainPage, "lNotes", QStringLiteral("Описание")));
    texts->addWidget(DBMemo1, 3);
    // The texts span rows 0 through r. With nine rows filled, r ends at 8, so they span 9 rows.
    grid->addLayout(texts, 0, 4, r + 1, 1);
    // Column 4 gets twice the spare width of columns 1 and 3. Label columns 0 and 2 do not grow.
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    grid->setColumnStretch(4, 2);
}

// Wires the toolbar, filters, grid, editor and data set signals, and the menu actions. Each menu
// action shares its handler with the matching toolbar button.
void TMainForm::connectRequestHandlers()
{
    connect(bRefresh, &QToolButton::clicked, this, &TMainForm::bRefreshClick);
    // clicked is emitted only for user clicks, not for setChecked. LocateIssue therefore calls
    // these handlers itself after changing the boxes.
    connect(cbOpenRequestsOnly, &QCheckBox::clicked, this, &TMainForm::cbOpenRequestsOnlyClick);
    connect(cbCheckUsers, &QCheckBox::clicked, this, &TMainForm::cbCheckUsersClick);
    // Typing a character while the check box has focus also refreshes the list. The check box owns
    // the filter.
    cbCheckUsers->installEventFilter(new CharacterKeyFilter(cbCheckUsers, [this] { cbCheckUsersKeyPress(); }));
    // The user's choice in the box, by mouse or by key, refreshes the list.
    connect(cbUsers, &widgets::DbLookupComboBox::keyActivated, this, &TMainForm::cbUsersCloseUp);
    connect(bOpen, &QToolButton::clicked, this, &TMainForm::bOpenClick);
    connect(MainGrid, &widgets::DataGrid::doubleClicked, this, &TMainForm::MainGridDblClick);
    connect(bMiniClose, &QPushButton::clicked, this, &TMainForm::bMiniCloseClick);
    connect(bNew, &QToolButton::clicked, this, &TMainForm::bNewClick);
    connect(bClose, &QToolButton::clicked, this, &TMainForm::bCloseClick);
    connect(bDo, &QToolButton::clicked, this, &TMainForm::bDoClick);
    connect(bPause, &QToolButton::clicked, this, &TMainForm::bPauseClick);
    connect(bCopy, &QToolButton::clicked, this, &TMainForm::bCopyClick);
    connect(bClientFilter, &QToolButton::clicked, this, &TMainForm::bClientFilterClick);
    connect(bClearFilter, &QToolButton::clicked, this, &TMainForm::bClearFilterClick);
    connect(bPrint, &QToolButton::clicked, this, &TMainForm::bPrintClick);
    // beforePost remembers the current id; afterPost refreshes and then returns to that id.
    connect(qIssues, &data::DataSet::beforePost, this, &TMainForm::qIssuesBeforePost);
    connect(qIssues, &data::DataSet::afterPost, this, &TMainForm::qIssuesAfterPost);
    connect(qIssues, &data::DataSet::afterScroll, this, &TMainForm::qIssuesAfterScroll);
    // Any row change re-evaluates whether the two time editors can be typed in.
    connect(qIssues, &data::DataSet::currentRowChanged, this, [this] { updateDateEditors(); });
    connect(qIssues, &data::DataSet::fieldChanged, this, [this](const QString &field) {
        // Field names are compared without regard to case here, as in the colour and filter code.
        if (field.compare(QLatin1String("CustomerID"), Qt::CaseInsensitive) == 0)
            qIssuesCustomerIDChange();
    });
    // Switching the detail page reloads that page for the current request.
    connect(PageControl, &widgets::PageControl::userChanged, this, &TMainForm::PageControlChange);
    connect(eStartDate, &widgets::DbDateTimeEdit::updateData, this, &TMainForm::eStartDateUpdateData);
    connect(eDueDate, &widgets::DbDateTimeEdit::updateData, this, &TMainForm::eDueDateUpdateData);
    // A new SLA key changes whether the start and due times can be typed in.
    connect(cbSLA, &widgets::DbLookupComboBox::keyValueChanged, this, &TMainForm::cbSLAChange);

    connect(mMainNewRequest, &QAction::triggered, this, &TMainForm::bNewClick);
    connect(mNewRequest, &QAction::triggered, this, &TMainForm::bNewClick);
    connect(mCopyRequest, &QAction::triggered, this, &TMainForm::bCopyClick);
    connect(mDo, &QAction::triggered, this, &TMainForm::bDoClick);
    connect(mPause, &QAction::triggered, this, &TMainForm::bPauseClick);
    connect(mClose, &QAction::triggered, this, &TMainForm::bCloseClick);
    connect(mFilter, &QAction::triggered, this, &TMainForm::bClientFilterClick);
    connect(mClearFilter, &QAction::triggered, this, &TMainForm::bClearFilterClick);
    connect(mPrint, &QAction::triggered, this, &TMainForm::bPrintClick);
}

// --- refresh and relocation ------------------------------------------------

bool TMainForm::reopenLookupLists()
{
    // Each lookup list is closed and reopened so that new entries appear. The first failure is
    // shown and stops the loop, leaving the later lists as they were and making the refresh give
    // up.
    for (data::DataSet *list : {qPriority, qUsers, qUsersF, qCategories, qStatuses, qCustomers, qTypes, qSLA}) {
        list->close();
        if (!list->open()) {
            widgets::showError(this, list->lastError());
            return false;
        }
    }
    return true;
}

// Requeries the list with the current filters while keeping the grid's place. It posts pending
// edits, reloads the lookups, saves the position, sets the parameters, reopens and restores. A
// closed or lost connection, a failed post or a failed lookup reload ends it before the list is
// touched.
void TMainForm::bRefreshClick()
{
    if (!DBServer().isOpen() || db::isConnectionLost(DBServer()))
        return;
    if (!DoPost())
        return;
    if (!reopenLookupLists())
        return;

    // The position is saved only while the list is open; at the first load it stays default.
    widgets::GridPosition position;
    if (qIssues->isOpen())
        position = MainGrid->savePosition();
    qIssues->close();
    // c is 1 for open requests only and 0 for all. Example: checked with operator key 7 gives u =
    // 7; unchecked gives AllUsers.
    qIssues->setParameter(QStringLiteral("c"), cbOpenRequestsOnly->isChecked() ? 1 : 0);
    qIssues->setParameter(QStringLiteral("u"),
                          cbCheckUsers->isChecked() && cbUsers->hasKey() ? cbUsers->keyValue().toInt() : AllUsers);
    // Back to the statement's order: the sort markers go with the old rows.
    MainGrid->clearSort();

    // With the history, CI or files page showing, Tag 1 makes ReloadHistory return at once on
    // every scroll during the open and the restore. The detail is reloaded once, at the end.
    QWidget *detail = PageControl->currentWidget();
    if (detail == HistoryPage || detail == CIPage || detail == FilesPage)
        Tag = 1;
    if (!qIssues->open()) {
        // Tag is reset on failure too, or later scrolls would never reload the details.
        Tag = 0;
        widgets::showError(this, qIssues->lastError());
        return;
    }
    MainGrid->restorePosition(position);  // nothing to restore at the first load
    // Tag is cleared before ReloadHistory, which does nothing while it is set.
    Tag = 0;
    updateDateEditors();
    ReloadHistory();
}

// 0 stands for no request, as with a closed or empty list.
int TMainForm::CurrentIssueID() const
{
    if (!qIssues->isOpen() || qIssues->isEmpty())
        return 0;
    return qIssues->value(IssueIdField).toInt();
}

// Brings request id into view by widening the list step by step until it is found. It tries the
// list as it is, then without the grid filter, then for all operators, and at last with closed
// requests too. The editor opens whatever the outcome.
void TMainForm::LocateIssue(int id)
{
    Tag = 1;
    auto found = [this, id] {
        if (qIssues->isOpen())
            qIssues->locate(IssueIdField, id);
        // The result of locate is not used; the row reached is compared with id instead.
        return CurrentIssueID() == id;
    };
    bool located = found();
    if (!located) {
        MainGrid->clearFilter();
        located = found();
    }
    if (!located) {
        // cbCheckUsersClick refreshes the list, and the refresh sets Tag back to 0, which is why
        // Tag is set again before the next search.
        if (cbCheckUsers->isChecked()) {
            cbCheckUsers->setChecked(false);
            cbCheckUsersClick();
        }
        // The box now shows the current user, but with the check box cleared that key does not
        // filter.
        cbUsers->setKeyValue(CurrentUserID());
        Tag = 1;
        located = found();
    }
    // Last step: closed requests are included as well, and the row reached is left as the final
    // result.
    if (!located && cbOpenRequestsOnly->isChecked()) {
        cbOpenRequestsOnly->setChecked(false);
        cbOpenRequestsOnlyClick();
        Tag = 1;
        found();
    }
    Tag = 0;
    setEditPanelHeight(EditorOpen);
}

// Posts pending edits of qIssues first, then of each set registered through addPostedDataSet, in
// order. The first failure is shown, stops the rest and returns false, so the caller drops what it
// was about to do.
bool TMainForm::DoPost()
{
    QList<data::DataSet *> sets{qIssues};
    sets += m_postedDataSets;
    // std::as_const keeps the range-for from detaching the local list.
    for (data::DataSet *d : std::as_const(sets)) {
        if (!d->postPendingEdit()) {
            widgets::showError(this, d->lastError());
            return false;
        }
    }
    return true;
}

// Runs the reload registered for the detail page now showing, passing the current request's id (0
// when there is none). Nothing happens while Tag is set or when pending edits fail to post.
void TMainForm::ReloadHistory()
{
    if (Tag != 0)
        return;
    if (!DoPost())
        return;
    // value() returns an empty function for a page without a reload, and the check skips it.
    const auto reload = m_pageReloads.value(PageControl->currentWidget());
    if (reload)
        reload(CurrentIssueID());
}

void TMainForm::setPageReload(QWidget *page, std::function<void(int)> reload)
{
    // A second call for the same page replaces the earlier reload.
    m_pageReloads.insert(page, std::move(reload));
}

void TMainForm::addPostedDataSet(data::DataSet *dataSet)
{
    // Sets are posted in the order added; a set added twice is posted twice.
    m_postedDataSets << dataSet;
}

void TMainForm::qIssuesBeforePost()
{
    // Remembered before the post because the refresh that follows it can move the current row.
    SavedIssueID = CurrentIssueID();
}

void TMainForm::qIssuesAfterPost()
{
    // The refresh reapplies the filters, so the posted request can drop out of the list. It is
    // searched for once, and if it is still missing the editor closes. Example: a request given to
    // another operator while the list shows only the first operator's.
    bRefreshClick();
    if (CurrentIssueID() != SavedIssueID) {
        // Tag stops the locate's scroll from reloading the detail page.
        Tag = 1;
        qIssues->locate(IssueIdField, SavedIssueID);
        Tag = 0;
        if (CurrentIssueID() != SavedIssueID)
            setEditPanelHeight(EditorClosed);
    }
}

void TMainForm::qIssuesAfterScroll()
{
    ReloadHistory();
}

void TMainForm::PageControlChange()
{
    // A different detail page needs its own data for the current request.
    ReloadHistory();
}

void TMainForm::cbOpenRequestsOnlyClick()
{
    // Each filter change requeries the list at once.
    bRefreshClick();
}

void TMainForm::cbCheckUsersClick()
{
    bRefreshClick();
}

void TMainForm::cbCheckUsersKeyPress()
{
    bRefreshClick();
}

void TMainForm::cbUsersCloseUp()
{
    bRefreshClick();
}

// --- the editor ------------------------------------------------------------

void TMainForm::bOpenClick()
{
    setEditPanelHeight(EditorOpen);
}

void TMainForm::MainGridDblClick()
{
    setEditPanelHeight(EditorOpen);
}

void TMainForm::bMiniCloseClick()
{
    // The editor closes whatever DoPost returns.
    DoPost();
    setEditPanelHeight(EditorClosed);
}

void TMainForm::qIssuesCustomerIDChange()
{
    // The name of the chosen partner, found by its id: the lookup box and
    // the partners window both choose from qCustomers.
    const QVariant id = qIssues->value(QStringLiteral("CustomerID"));
    QVariant name;
    // qCustomers is searched row by row. A closed list or an id not found leaves the name invalid,
    // and customername is then cleared.
    if (qCustomers->isOpen() && id.isValid()) {
        const int key = qCustomers->fieldIndex(QStringLiteral("CustomerID"));
        const int shown = qCustomers->fieldIndex(QStringLiteral("CustomerName"));
        for (int row = 0; row < qCustomers->rowCount(); ++row)
            if (qCustomers->value(row, key) == id) {
                name = qCustomers->value(row, shown);
                break;
            }
    }
    // Only leading whitespace is removed: "  North " becomes "North ".
    if (name.isValid())
        name = name.toString().remove(QRegularExpression(QStringLiteral("^\\s+")));
    // Writing the name into the row keeps the grid's customer column in step with the box without
    // a refresh.
    qIssues->setValue(QStringLiteral("customername"), name);
}

void TMainForm::eStartDateUpdateData()
{
    // The editor passed last is the one just typed into; keepStartBeforeDue corrects the other
    // one.
    keepStartBeforeDue(eStartDate, eDueDate, eStartDate);
}

void TMainForm::eDueDateUpdateData()
{
    keepStartBeforeDue(eStartDate, eDueDate, eDueDate);
}

void TMainForm::cbSLAChange()
{
    updateDateEditors();
}

void TMainForm::updateDateEditors()
{
    // An SLA of its own sets both times; without one (0), with the
    // customer's (-1) or none at all they are typed by hand.
    const QVariant key = cbSLA->keyValue();
    // Example: key 3 makes both editors read-only, while 0, -1 or no key leaves them editable.
    const bool bySLA = key.isValid() && key.toInt() > 0;
    eStartDate->setReadOnly(bySLA);
    eDueDate->setReadOnly(bySLA);
}

// --- colours -----------------------------------------------------------------

QVariant TMainForm::issueCellColour(int row, const QString &field, const QDateTime &now) const
{
    // A closed list or a row out of range gets no colour.
    if (!qIssues->isOpen() || row < 0 || row >= qIssues->rowCount())
        return QVariant();
    // The start and due columns are coloured by their own time.
    if (field.compare(QLatin1String("StartDate"), Qt::CaseInsensitive) == 0
        || field.compare(QLatin1String("DueDate"), Qt::CaseInsensitive) == 0)
        return timeColour(qIssues->value(row, qIssues->fieldIndex(field)), now);
    if (field.compare(QLatin1String("priorityname"), Qt::CaseInsensitive) == 0) {
        const QVariant priority = qIssues->value(row, qIssues->fieldIndex(QStringLiteral("PriorityID")));
        if (!priority.isValid())
            return QVariant();
        // Priorities 1 to 4 give black, blue, red and purple. Any other value, like a missing
        // priority, keeps the default colour.
        switch (priority.toInt()) {
        case 1:
            return QColor(Qt::black);
        case 2:
            return QColor(Qt::blue);
        case 3:
            return QColor(Qt::red);
        case 4:
            return QColor(0x80, 0x00, 0x80);  // purple
        default:
            return QVariant();
        }
    }
    // All other columns keep the grid's default colour.
    return QVariant();
}

// --- filters -------------------------------------------------------------------

void TMainForm::bClientFilterClick()
{
    if (MainPageControl->currentWidget() != pIssues || !qIssues->isOpen() || qIssues->isEmpty())
        return;
    // A text in single quotes matches the whole value as it is shown, taken
    // literally: the name itself, whatever characters it holds.
    const QString name = qIssues->value(QStringLiteral("customername")).toString();
    // Each column bound to customername gets the quoted name. Example: a customer named Alpha
    // gives the filter text 'Alpha'.
    for (int pos = 0; pos < MainGrid->columnCount(); ++pos)
        if (MainGrid->columnField(pos).compare(QLatin1String("customername"), Qt::CaseInsensitive) == 0)
            MainGrid->setFilterText(pos, QLatin1Char('\'') + name + QLatin1Char('\''));
    // A failing filter reports the error recorded by qIssues.
    if (!MainGrid->applyFilter())
        widgets::showError(this, qIssues->lastError());
}

void TMainForm::bClearFilterClick()
{
    if (MainPageControl->currentWidget() != pIssues)
        return;
    if (!DoPost())
        return;
    // Tag stays 1 while the filter is cleared and the place restored, so the scrolls in between do
    // not reload the detail page.
    Tag = 1;
    // The position is saved first so that the same request stays current once all rows return.
    const widgets::GridPosition position = MainGrid->savePosition();
    MainGrid->clearFilter();
    MainGrid->restorePosition(position);
    Tag = 0;
}

}  // namespace vlm
