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

#include "columnlengths.h"
#include "data/dataset.h"
#include "data/valuetext.h"
#include "detailpage.h"
#include "lookuplists.h"
#include "painticons.h"
#include "partnernames.h"
#include "db/connection.h"
#include "requestspage.h"
#include "fixedids.h"
#include "prioritycolour.h"
#include "pubprocs.h"
#include "widgets/datagrid.h"
#include "widgets/dbcontrols.h"
#include "widgets/errors.h"
#include "widgets/named.h"
#include "widgets/navigatorbar.h"
#include "widgets/pagecontrol.h"

namespace vlm {

using widgets::named;

namespace {

// The value of the list's u parameter when it is not narrowed to one operator: the Responsible box
// is unchecked or cbUsers holds no key.
constexpr int AllUsers = -1;
// Heights handed to setEditPanelHeight. EditorOpen is used by the Open button, a double-click and
// LocateIssue. EditorClosed is used by the mini close button and after a post whose row cannot be
// found again.
constexpr int EditorOpen = 300;
constexpr int EditorClosed = 1;
// Help context attached to the request-type box through setHelpContext.
constexpr int TypeHelpContext = 109;

// One name for the request key, shared by the grid's first column, the read-only id edit, every
// locate and CurrentIssueID, so they all read the same column.
const QString IssueIdField = QStringLiteral("issueID");

// A start after the due time is not kept: the other of the two editors
// takes the time just typed into `typed`, and writes it.
void keepStartBeforeDue(widgets::DbDateTimeEdit *start, widgets::DbDateTimeEdit *due, widgets::DbDateTimeEdit *typed)
{
    // Example: start typed as 10:00 with due 09:00 gives typed == start, so due receives 10:00.
    // Due typed as 09:00 against a start of 10:00 makes start receive 09:00.
    const QVariant startTime = start->dateTime();
    const QVariant dueTime = due->dateTime();
    // An empty time on either side skips the check, and equal times are kept as they are.
    if (startTime.isValid() && dueTime.isValid() && startTime.toDateTime() > dueTime.toDateTime()) {
        widgets::DbDateTimeEdit *other = typed == start ? due : start;
        other->setDateTime(typed == start ? startTime : dueTime);
        other->writePending();
    }
}

QToolButton *toolButton(QWidget *parent, const char *name, const QString &hint, QStyle::StandardPixmap icon)
{
    return widgets::speedButton(parent, name, hint, icon);
}

// A narrow "..." button that sits at the right of a lookup box; its fixed width leaves the stretch
// to the box.
QPushButton *picker(QWidget *parent, const char *name)
{
    auto *b = named(new QPushButton(QStringLiteral("..."), parent), name);
    b->setFixedWidth(24);
    return b;
}

// Font colour of a start or due time: black before it, red from it on,
// except black all day for a time of exactly midnight today. A missing
// time counts as the earliest one.
QColor timeColour(const QVariant &stored, const QDateTime &desktopNow)
{
    // No stored time at all is shown red, as if it were already past.
    if (!stored.isValid())
        return QColor(Qt::red);
    // Stored times are wall-clock times: compared with the desktop's clock
    // reading, not with its zone's instant.
    const QDateTime t = data::wallClock(stored.toDateTime());
    const QDateTime now = data::wallClock(desktopNow);
    // Example: due stored as 15:00 today with the clock at 14:00 is black; from 15:00 on it is
    // red.
    if (now < t)
        return QColor(Qt::black);
    // A time of exactly today's 00:00 stays black for the whole day instead of turning red at
    // once. Yesterday's 00:00 fails this test and is red.
    if (t == data::wallClock(now.date(), QTime(0, 0)))
        return QColor(Qt::black);
    return QColor(Qt::red);
}

// Runs `action` for every key press that types a printable character into
// the watched control; Tab, Enter, Escape and Backspace move the focus or
// edit, they type nothing.
class CharacterKeyFilter : public QObject
{
public:
    // The action is kept by value and runs on every qualifying key press for as long as the filter
    // lives.
    CharacterKeyFilter(QObject *parent, std::function<void()> action) : QObject(parent), m_action(std::move(action)) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Only key presses are looked at. The event is always passed on afterwards, so the check
        // box still handles the key as usual.
        if (event->type() == QEvent::KeyPress) {
            const QString text = static_cast<QKeyEvent *>(event)->text();
            // Control keys give an empty or non-printable text and so trigger nothing; only the
            // first character of the text is tested.
            if (!text.isEmpty() && text.at(0).isPrint())
                m_action();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_action;
};

}  // namespace

void RequestsPage::createRequestList()
{
    // qIssues reads rows through the client statement "qIssues" and writes back to tIssues, keyed
    // by IssueID.
    qIssues = named(new data::DataSet(this), "qIssues");
    qIssues->setDatabase(m_db);
    qIssues->setStatement(QStringLiteral("client"), QStringLiteral("qIssues"));
    qIssues->setBaseTable(QStringLiteral("tIssues"), QStringLiteral("IssueID"));
    // Only these columns are written back. The joined names (typename, customername, username and
    // others) and the counts are for display only.
    qIssues->setWritableColumns({QStringLiteral("UserID"), QStringLiteral("DueDate"), QStringLiteral("StartDate"),
                                 QStringLiteral("StatusID"), QStringLiteral("CustomerID"), QStringLiteral("Notes"),
                                 QStringLiteral("CategoryID"), QStringLiteral("PriorityID"), QStringLiteral("SLAid"),
                                 QStringLiteral("ProblemCIid"), QStringLiteral("ProblemID"), QStringLiteral("Subject"),
                                 QStringLiteral("Solution"), QStringLiteral("Repeat"), QStringLiteral("TypeID"),
                                 QStringLiteral("RepeatM"), QStringLiteral("Points")});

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
    // The standard pixmap given above is replaced by the painted printer icon.
    bPrint->setIcon(printerIcon());
    for (QToolButton *b : {bNew, bOpen, bCopy, bDo, bPause, bClose, bClientFilter, bClearFilter, bPrint})
        barLayout->addWidget(b);

    // The navigator: first, prior, next, last, post, cancel.
    using Nav = widgets::NavigatorBar;
    // Bound to qIssues, so its moves, post and cancel act on the same rows as the grid and the
    // editor's controls.
    navigator = named(new Nav(bar, Nav::Moves | Nav::Post | Nav::Cancel), "DBNavigator1");
    navigator->setDataSet(qIssues);
    barLayout->addWidget(navigator);
    // The refresh button follows the navigator, and the stretch after it pushes the filters to the
    // right end of the bar.
    bRefresh = toolButton(bar, "bRefresh", QStringLiteral("Обновить"), QStyle::SP_BrowserReload);
    barLayout->addWidget(bRefresh);
    barLayout->addStretch(1);

    // The filters on the toolbar's line, so that the list keeps the height.
    cbCheckUsers = named(new QCheckBox(QStringLiteral("Ответственный"), bar), "cbCheckUsers");
    // Both filters start checked. The first refresh therefore lists only open requests, narrowed
    // to cbUsers' operator when the box holds a key.
    cbCheckUsers->setChecked(true);
    cbUsers = named(new widgets::DbLookupComboBox(bar), "cbUsers");
    // The filter box draws on usersFilter, a list separate from the users list bound in the
    // editor.
    cbUsers->setListSource(m_lists->usersFilter(), QStringLiteral("UserID"), QStringLiteral("UserName"));
    cbUsers->setMinimumWidth(150);
    cbOpenRequestsOnly = named(new QCheckBox(QStringLiteral("Только открытые"), bar), "cbOpenRequestsOnly");
    cbOpenRequestsOnly->setChecked(true);
    barLayout->addWidget(cbCheckUsers);
    barLayout->addWidget(cbUsers);
    barLayout->addSpacing(8);
    barLayout->addWidget(cbOpenRequestsOnly);
    MainPanel->layout()->addWidget(bar);

    MainGrid = named(new widgets::DataGrid(MainPanel), "MainGrid");
    MainGrid->setDataSet(qIssues);
    // The grid only shows and selects rows; edits go through the bound controls of the main page.
    MainGrid->setReadOnly(true);
    {
        using widgets::FooterKind;
        using widgets::GridColumn;
        // The isclose column is drawn as a check box.
        GridColumn isClose(QStringLiteral("isclose"), 51);
        isClose.checkBox = true;
        // The order here is the grid's column order. Only the id column carries a footer, which
        // shows the row count.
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
    // The grid asks this function for each cell and role, and only the text colour is supplied.
    // The clock is read on every call, so a time turns red as it passes without any refresh.
    MainGrid->setCellFunction([this](int row, const QString &field, int role) -> QVariant {
        if (role != Qt::ForegroundRole)
            return QVariant();
        return issueCellColour(row, field, QDateTime::currentDateTime());
    });
    MainPanel->layout()->addWidget(MainGrid);

    // Both steps use qIssues, MainGrid and the toolbar buttons built above, so they must come
    // last.
    createMainPage();
    connectRequestHandlers();
}

void RequestsPage::createMainPage()
{
    QWidget *page = MainPage;
    // Each helper creates a control on the main page and binds it to one qIssues field.
    auto lineEdit = [&](const char *name, const QString &field, bool readOnly) {
        auto *e = named(new widgets::DbLineEdit(page), name);
        e->setField(qIssues, field);
        e->setReadOnly(readOnly);
        return e;
    };
    auto dateEdit = [&](const char *name, const QString &field, bool readOnly) {
        auto *e = named(new widgets::DbDateTimeEdit(page), name);
        e->setField(qIssues, field);
        e->setReadOnly(readOnly);
        return e;
    };
    auto lookup = [&](const char *name, const QString &field, data::DataSet *list, const QString &key,
                      const QString &shown) {
        auto *c = named(new widgets::DbLookupComboBox(page), name);
        c->setListSource(list, key, shown);
        c->setField(qIssues, field);
        return c;
    };
    // Memos are capped at the column lengths from columnlengths.h and always show a vertical
    // scroll bar.
    auto memo = [&](const char *name, const QString &field, int length) {
        auto *m = named(new widgets::DbMemo(page), name);
        m->setField(qIssues, field);
        m->setMaxLength(length);
        m->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        return m;
    };

    // The id, received time, registering operator, end time and counts are read-only. The server
    // fills them, and the editor only shows them.
    idEdit = lineEdit("DBEdit1", IssueIdField, true);
    auto *receivedOnEdit = dateEdit("DBDateTimeEditEh1", QStringLiteral("ReceivedOn"), true);
    auto *registeredByEdit = lineEdit("DBEdit3", QStringLiteral("RegisteredBy"), true);
    auto *responsibleBox = lookup("DBLookupComboboxEh1", QStringLiteral("userID"), m_lists->users(), QStringLiteral("UserID"),
                            QStringLiteral("UserName"));
    responsiblePicker = picker(page, "Button4");
    auto *priorityBox = lookup("DBLookupComboboxEh4", QStringLiteral("PriorityID"), m_lists->priorities(),
                         QStringLiteral("PriorityID"), QStringLiteral("PriorityName"));
    auto *typeBox = lookup("DBLookupComboboxEh7", QStringLiteral("TypeID"), m_lists->types(), QStringLiteral("TypeID"),
                     QStringLiteral("TypeName"));
    // The type box gets its help context right after it is created.
    setHelpContext(typeBox, TypeHelpContext);
    statusBox = lookup("DBLookupComboboxEh2", QStringLiteral("StatusID"), m_lists->statuses(),
                       QStringLiteral("StatusID"), QStringLiteral("StatusName"));
    statusPicker = picker(page, "Button3");
    auto *categoryBox = lookup("DBLookupComboboxEh3", QStringLiteral("CategoryID"), m_lists->categories(),
                         QStringLiteral("CategoryID"), QStringLiteral("CategoryName"));
    categoryPicker = picker(page, "Button2");
    repeatDaysEdit = lineEdit("DBEdit2", QStringLiteral("Repeat"), false);
    repeatMonthsEdit = lineEdit("DBEdit6", QStringLiteral("RepeatM"), false);
    auto *customerBox = lookup("DBLookupComboboxEh5", QStringLiteral("CustomerID"), m_lists->customers(),
                         QStringLiteral("CustomerID"), QStringLiteral("CustomerName"));
    // The request names its customer; the partner list is read only when
    // the box is dropped down or typed into.
    customerBox->setTextField(QStringLiteral("customername"));
    customerBox->setListDemand(m_lists->demander(QStringLiteral("qCustomers")));
    customerPicker = picker(page, "Button1");
    startDateEdit = dateEdit("eStartDate", QStringLiteral("StartDate"), false);
    dueDateEdit = dateEdit("eDueDate", QStringLiteral("DueDate"), false);
    auto *dateEndEdit = dateEdit("DBDateTimeEditEh3", QStringLiteral("DateEnd"), true);
    slaBox = lookup("cbSLA", QStringLiteral("SLAid"), m_lists->serviceLevels(), QStringLiteral("SLAid"),
                    QStringLiteral("SLAname"));
    slaPicker = picker(page, "Button9");
    pointsEdit = lineEdit("DBEdit9", QStringLiteral("Points"), false);
    auto *subjectMemo = memo("DBMemo2", QStringLiteral("Subject"), columns::IssueSubject);
    notesMemo = memo("DBMemo1", QStringLiteral("Notes"), columns::IssueNotes);
    // Repeat days may be negative, down to minus the limit. Months and points have their own fixed
    // ranges.
    repeatDaysEdit->setNumberRange(-columns::IssueRepeatDaysLimit, columns::IssueRepeatDaysLimit);
    repeatMonthsEdit->setNumberRange(0, columns::IssueRepeatMonthsMax);
    pointsEdit->setNumberRange(columns::IssuePointsMin, columns::IssuePointsMax);
    auto *customersCountEdit = lineEdit("DBEdit22", QStringLiteral("customersQTY"), true);
    auto *filesCountEdit = lineEdit("DBEdit23", QStringLiteral("FilesQTY"), true);
    auto *eventsCountEdit = lineEdit("DBEdit24", QStringLiteral("EventsQTY"), true);

    // The repeat row: days and months side by side.
    auto *repeat = new QHBoxLayout;
    repeat->addWidget(repeatDaysEdit);
    repeat->addWidget(named(new QLabel(QStringLiteral("дней"), page), "lDays"));
    repeat->addWidget(repeatMonthsEdit);
    repeat->addWidget(named(new QLabel(QStringLiteral("месяц(ев)"), page), "lMonths"));

    // Two columns of (label, control, picker): who and what on the left,
    // times and counts on the right; the texts fill a third column.
    struct Row {
        // A row holds either one control, with an optional picker to its right, or a ready-made
        // layout in controls. place uses controls whenever it is set.
        const char *label;
        const char *caption;
        QWidget *control;
        QLayout *controls;
        QPushButton *picker;
    };
    // Nine rows on each side, so the two columns line up row by row.
    const QList<Row> left = {
        {"lIssueID", "ID", idEdit, nullptr, nullptr},
        {"lRegisteredBy", "Зарегистрировал", registeredByEdit, nullptr, nullptr},
        {"lUser", "Ответственный", responsibleBox, nullptr, responsiblePicker},
        {"lPriority", "Приоритет", priorityBox, nullptr, nullptr},
        {"lType", "Тип запроса", typeBox, nullptr, nullptr},
        {"lStatus", "Статус", statusBox, nullptr, statusPicker},
        {"lCategory", "Категория запроса", categoryBox, nullptr, categoryPicker},
        {"lCustomer", "Основной клиент", customerBox, nullptr, customerPicker},
        {"lRepeat", "Повторять запрос каждые", nullptr, repeat, nullptr},
    };
    const QList<Row> right = {
        {"lReceivedOn", "Зарегистрировано", receivedOnEdit, nullptr, nullptr},
        {"lStartDate", "Время начала/реакции", startDateEdit, nullptr, nullptr},
        {"lDueDate", "Срок", dueDateEdit, nullptr, nullptr},
        {"lDateEnd", "Время факт.окончания", dateEndEdit, nullptr, nullptr},
        {"lSLA", "Согл.об уров.сервиса(SLA)", slaBox, nullptr, slaPicker},
        {"lPoints", "Очки", pointsEdit, nullptr, nullptr},
        {"lCustomersQTY", "Кол-во клиентов", customersCountEdit, nullptr, nullptr},
        {"lFilesQTY", "Кол-во файлов", filesCountEdit, nullptr, nullptr},
        {"lEventsQTY", "Кол-во действий по запросу", eventsCountEdit, nullptr, nullptr},
    };

    // The body is created without a parent; adding it to the page's layout reparents it to the
    // page.
    auto *body = new QWidget;
    auto *grid = new QGridLayout(body);
    grid->setContentsMargins(4, 4, 4, 4);
    page->layout()->addWidget(body);
    // Row r goes to grid row r, with the label in `column` and the control cell in column + 1. The
    // left side takes columns 0–1 and the right side 2–3.
    auto place = [&](const QList<Row> &rows, int column) {
        for (int r = 0; r < rows.size(); ++r) {
            const Row &row = rows[r];
            // Captions are narrow UTF-8 literals, so they are converted with fromUtf8 to keep
            // their letters.
            grid->addWidget(named(new QLabel(QString::fromUtf8(row.caption), page), row.label), r, column);
            QLayout *cell = row.controls;
            if (!cell) {
                // A lone control stretches (factor 1) while the picker keeps its fixed width at
                // the right.
                auto *line = new QHBoxLayout;
                line->setSpacing(1);
                line->addWidget(row.control, 1);
                if (row.picker)
                    line->addWidget(row.picker);
                cell = line;
            }
            grid->addLayout(cell, r, column + 1);
        }
    };
    place(left, 0);
    place(right, 2);

    auto *texts = new QVBoxLayout;
    texts->addWidget(named(new QLabel(QStringLiteral("Тема"), page), "lSubject"));
    texts->addWidget(subjectMemo, 1);
    texts->addWidget(named(new QLabel(QStringLiteral("Описание"), page), "lNotes"));
    texts->addWidget(notesMemo, 3);
    // With nine left rows, the subject and notes span grid rows 0–8 in column 4. The notes get
    // three times the subject's height.
    grid->addLayout(texts, 0, 4, int(left.size()), 1);
    // Control columns 1 and 3 share the width equally, and the text column gets twice the width of
    // either.
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    grid->setColumnStretch(4, 2);
}

void RequestsPage::connectRequestHandlers()
{
    connect(bRefresh, &QToolButton::clicked, this, &RequestsPage::bRefreshClick);
    connect(cbOpenRequestsOnly, &QCheckBox::clicked, this, &RequestsPage::cbOpenRequestsOnlyClick);
    connect(cbCheckUsers, &QCheckBox::clicked, this, &RequestsPage::cbCheckUsersClick);
    // The filter is a child of the check box and is deleted with it. Typing a character on the box
    // refreshes the list just as a click does.
    cbCheckUsers->installEventFilter(new CharacterKeyFilter(cbCheckUsers, [this] { cbCheckUsersKeyPress(); }));
    // The user's choice in the box, by mouse or by key, refreshes the list.
    connect(cbUsers, &widgets::DbLookupComboBox::keyActivated, this, &RequestsPage::cbUsersCloseUp);
    connect(bOpen, &QToolButton::clicked, this, &RequestsPage::bOpenClick);
    connect(MainGrid, &widgets::DataGrid::doubleClicked, this, &RequestsPage::MainGridDblClick);
    connect(bMiniClose, &QPushButton::clicked, this, &RequestsPage::bMiniCloseClick);
    connect(bNew, &QToolButton::clicked, this, &RequestsPage::bNewClick);
    connect(bClose, &QToolButton::clicked, this, &RequestsPage::bCloseClick);
    connect(bDo, &QToolButton::clicked, this, &RequestsPage::bDoClick);
    connect(bPause, &QToolButton::clicked, this, &RequestsPage::bPauseClick);
    connect(bCopy, &QToolButton::clicked, this, &RequestsPage::bCopyClick);
    connect(bClientFilter, &QToolButton::clicked, this, &RequestsPage::bClientFilterClick);
    connect(bClearFilter, &QToolButton::clicked, this, &RequestsPage::bClearFilterClick);
    connect(bPrint, &QToolButton::clicked, this, &RequestsPage::bPrintClick);
    connect(qIssues, &data::DataSet::beforePost, this, &RequestsPage::qIssuesBeforePost);
    connect(qIssues, &data::DataSet::afterPost, this, &RequestsPage::qIssuesAfterPost);
    connect(qIssues, &data::DataSet::afterScroll, this, &RequestsPage::qIssuesAfterScroll);
    // Every change of the current row sets the time editors' read-only state again from that row's
    // SLA.
    connect(qIssues, &data::DataSet::currentRowChanged, this, [this] { updateDateEditors(); });
    // Field names arrive in any case, so they are compared without case; only CustomerID looks up
    // the partner's name.
    connect(qIssues, &data::DataSet::fieldChanged, this, [this](const QString &field) {
        if (field.compare(QLatin1String("CustomerID"), Qt::CaseInsensitive) == 0)
            qIssuesCustomerIDChange();
    });
    // Only a tab change made by the user reloads the shown detail page.
    connect(PageControl, &widgets::PageControl::userChanged, this, &RequestsPage::PageControlChange);
    connect(startDateEdit, &widgets::DbDateTimeEdit::updateData, this, &RequestsPage::eStartDateUpdateData);
    connect(dueDateEdit, &widgets::DbDateTimeEdit::updateData, this, &RequestsPage::eDueDateUpdateData);
    connect(slaBox, &widgets::DbLookupComboBox::keyValueChanged, this, &RequestsPage::cbSLAChange);
}

// --- refresh and relocation ------------------------------------------------

bool RequestsPage::bRefreshClick()
{
    // The list stays as it was read; the operator is told why it is not
    // read again.
    if (!m_db.isOpen() || db::isConnectionLost(m_db)) {
        widgets::showError(this, db::noConnectionText());
        return false;
    }
    // A pending edit is posted first. A refused post stops here and leaves the list as it was.
    if (!DoPost())
        return false;
    QString error;
    // The lookup lists are read again before the list is closed, so a failure here leaves the old
    // rows on screen.
    if (!m_lists->reopen(&error)) {
        widgets::showError(this, error);
        return false;
    }

    // The position is saved only when rows are listed; at the first load it stays empty.
    widgets::GridPosition position;
    if (qIssues->isOpen())
        position = MainGrid->savePosition();
    qIssues->close();
    // c is 1 to list open requests only and 0 to list all of them.
    qIssues->setParameter(QStringLiteral("c"), cbOpenRequestsOnly->isChecked() ? 1 : 0);
    // Every request ever registered is more than a client should hold: that
    // list is read page by page as it is scrolled, in the statement's
    // order; sorting, filters, footers, find and locate then run on the
    // server.
    using Key = data::DataSet::SortKey;
    // The open-only list passes 0 as the page size, and the full list passes
    // m_allRequestsPageSize. The four keys give the order that paging follows.
    qIssues->setPaging(cbOpenRequestsOnly->isChecked() ? 0 : m_allRequestsPageSize,
                       {Key{QStringLiteral("StartDate"), true}, Key{QStringLiteral("DueDate"), true},
                        Key{QStringLiteral("PriorityID"), false}, Key{IssueIdField, true}});
    // Example: Responsible checked with operator 7 chosen gives u = 7. An unchecked filter or an
    // empty box gives -1, meaning all operators.
    qIssues->setParameter(QStringLiteral("u"),
                          cbCheckUsers->isChecked() && cbUsers->hasKey() ? cbUsers->keyValue().toInt() : AllUsers);
    // Back to the statement's order: the sort markers go with the old rows.
    MainGrid->clearSort();

    // With the history, CI or files tab shown, Tag = 1 stops ReloadHistory from reading that tab
    // for each scroll during the open. The tab is read once at the end instead.
    QWidget *detail = PageControl->currentWidget();
    if (detail == HistoryPage || detail == CIPage || detail == FilesPage)
        Tag = 1;
    // Tag is cleared on failure too, so later scrolls reload the detail page again.
    if (!qIssues->open()) {
        Tag = 0;
        widgets::showError(this, qIssues->lastError());
        return false;
    }
    MainGrid->restorePosition(position);  // nothing to restore at the first load
    Tag = 0;
    // The new current row can carry a different SLA, so the time editors' read-only state is set
    // again.
    updateDateEditors();
    ReloadHistory();
    return true;
}

int RequestsPage::CurrentIssueID() const
{
    // 0 stands for "no request": the list is closed or empty. Callers test for 0 before acting.
    if (!qIssues->isOpen() || qIssues->isEmpty())
        return 0;
    return qIssues->value(IssueIdField).toInt();
}

void RequestsPage::LocateIssue(int id)
{
    // Tag = 1 keeps every intermediate scroll and refresh from reloading the detail page. The list
    // is widened step by step, and each step runs only if the earlier ones failed.
    Tag = 1;
    auto found = [this, id] {
        if (qIssues->isOpen())
            qIssues->locate(IssueIdField, id);
        return CurrentIssueID() == id;
    };
    bool located = found();
    if (!located) {
        // The second try searches the same rows after the grid's filter is dropped.
        MainGrid->clearFilter();
        located = found();
    }
    if (!located) {
        // The third try lists every operator's requests. The refresh it triggers clears Tag when
        // it ends, which is why Tag is set again.
        if (cbCheckUsers->isChecked()) {
            cbCheckUsers->setChecked(false);
            cbCheckUsersClick();
        }
        // The box gets the current user whether or not a refresh ran. With the Responsible filter
        // now off, it does not narrow the list.
        cbUsers->setKeyValue(m_currentUser());
        Tag = 1;
        located = found();
    }
    // The last resort also lists closed requests. Its result is not checked, and the editor opens
    // below either way.
    if (!located && cbOpenRequestsOnly->isChecked()) {
        cbOpenRequestsOnly->setChecked(false);
        cbOpenRequestsOnlyClick();
        Tag = 1;
        found();
    }
    Tag = 0;
    // The searches ran with the flag set: the detail page shown is read
    // once more, for the request now current.
    ReloadHistory();
    setEditPanelHeight(EditorOpen);
}

bool RequestsPage::DoPost()
{
    // The list's pending edit is posted first, then each detail page in the order it was added.
    // The first failure is shown and stops the rest.
    if (!qIssues->postPendingEdit()) {
        widgets::showError(this, qIssues->lastError());
        return false;
    }
    for (const DetailPage &detail : std::as_const(m_detailPages)) {
        QString error;
        if (!detail.page->postPending(&error)) {
            widgets::showError(this, error);
            return false;
        }
    }
    return true;
}

void RequestsPage::ReloadHistory()
{
    // Tag is non-zero while a bulk move is under way; the caller reloads once the move is over.
    if (Tag != 0)
        return;
    // Pending detail edits are posted before a page is read for another request.
    if (!DoPost())
        return;
    QWidget *shown = PageControl->currentWidget();
    // Only the page under the shown tab is read. The other pages are read when their tab is
    // chosen, through PageControlChange.
    for (const DetailPage &detail : std::as_const(m_detailPages))
        if (detail.tab == shown)
            detail.page->reloadFor(CurrentIssueID());
}

void RequestsPage::addDetailPage(QWidget *tab, IssueDetailPage *page)
{
    // Pages are neither checked for duplicates nor removed; a page added twice is posted and
    // reloaded twice.
    m_detailPages << DetailPage{tab, page};
}

void RequestsPage::qIssuesBeforePost()
{
    // The id is captured before the post, because the refresh after it can move the current row.
    SavedIssueID = CurrentIssueID();
}

void RequestsPage::qIssuesAfterPost()
{
    // After a post the whole list is read again. If that lands on another request, the saved one
    // is located with Tag set so this scroll reloads nothing.
    bRefreshClick();
    if (CurrentIssueID() != SavedIssueID) {
        Tag = 1;
        qIssues->locate(IssueIdField, SavedIssueID);
        Tag = 0;
        // The posted request is no longer listed under the current filters, so the editor is
        // collapsed.
        if (CurrentIssueID() != SavedIssueID)
            setEditPanelHeight(EditorClosed);
    }
}

void RequestsPage::qIssuesAfterScroll()
{
    ReloadHistory();
}

void RequestsPage::PageControlChange()
{
    ReloadHistory();
}

void RequestsPage::cbOpenRequestsOnlyClick()
{
    bRefreshClick();
}

void RequestsPage::cbCheckUsersClick()
{
    bRefreshClick();
}

void RequestsPage::cbCheckUsersKeyPress()
{
    bRefreshClick();
}

void RequestsPage::cbUsersCloseUp()
{
    bRefreshClick();
}

// --- the editor ------------------------------------------------------------

void RequestsPage::bOpenClick()
{
    setEditPanelHeight(EditorOpen);
}

void RequestsPage::MainGridDblClick()
{
    setEditPanelHeight(EditorOpen);
}

void RequestsPage::bMiniCloseClick()
{
    // A refused post keeps the editor open on the row being edited.
    if (!DoPost())
        return;
    setEditPanelHeight(EditorClosed);
}

void RequestsPage::qIssuesCustomerIDChange()
{
    // The name of the chosen partner, by one look-up of its key: the box
    // and the partners window may choose from lists this page does not
    // hold. When it cannot be read the customer stays as it was.
    QVariant name;
    QString error;
    if (!PartnerName(qIssues->database(), qIssues->value(QStringLiteral("CustomerID")), &name, &error)) {
        qIssues->fail(error);
        return;
    }
    // Only leading whitespace is removed: "  abc  " becomes "abc  ". An empty result from the
    // look-up is stored as it came.
    if (name.isValid())
        name = name.toString().remove(QRegularExpression(QStringLiteral("^\\s+")));
    qIssues->setValue(QStringLiteral("customername"), name);
}

void RequestsPage::eStartDateUpdateData()
{
    keepStartBeforeDue(startDateEdit, dueDateEdit, startDateEdit);
}

void RequestsPage::eDueDateUpdateData()
{
    keepStartBeforeDue(startDateEdit, dueDateEdit, dueDateEdit);
}

void RequestsPage::cbSLAChange()
{
    updateDateEditors();
}

void RequestsPage::updateDateEditors()
{
    // An SLA of its own sets both times; without one (0), with the
    // customer's (-1) or none at all they are typed by hand.
    const QVariant key = slaBox->keyValue();
    // Any key above NoSLA locks both time editors. A key at or below it, or an empty box, leaves
    // them editable.
    const bool bySLA = key.isValid() && key.toInt() > NoSLA;
    startDateEdit->setReadOnly(bySLA);
    dueDateEdit->setReadOnly(bySLA);
}

// --- colours -----------------------------------------------------------------

QVariant RequestsPage::issueCellColour(int row, const QString &field, const QDateTime &now) const
{
    // Only rows the data set already knows are coloured. Other rows, and every row while the list
    // is closed, get the default colour.
    if (!qIssues->isOpen() || row < 0 || row >= qIssues->knownRowCount())
        return QVariant();
    if (field.compare(QLatin1String("StartDate"), Qt::CaseInsensitive) == 0
        || field.compare(QLatin1String("DueDate"), Qt::CaseInsensitive) == 0)
        return timeColour(qIssues->value(row, qIssues->fieldIndex(field)), now);
    // The priority name takes its colour from the row's PriorityID. A missing id, or one with no
    // valid colour, keeps the default.
    if (field.compare(QLatin1String("priorityname"), Qt::CaseInsensitive) == 0) {
        const QVariant priority = qIssues->value(row, qIssues->fieldIndex(QStringLiteral("PriorityID")));
        if (!priority.isValid())
            return QVariant();
        const QColor colour = priorityColour(priority.toInt());
        return colour.isValid() ? QVariant(colour) : QVariant();
    }
    return QVariant();
}

// --- filters -------------------------------------------------------------------

void RequestsPage::bClientFilterClick()
{
    // The filter acts only on the current page and only when a request is listed to take the name
    // from.
    if (!isCurrentPage() || !qIssues->isOpen() || qIssues->isEmpty())
        return;
    // A text in single quotes matches the whole value as it is shown, taken
    // literally: the name itself, whatever characters it holds.
    const QString name = qIssues->value(QStringLiteral("customername")).toString();
    // Every column bound to customername gets the quoted name as its filter text.
    for (int pos = 0; pos < MainGrid->columnCount(); ++pos)
        if (MainGrid->columnField(pos).compare(QLatin1String("customername"), Qt::CaseInsensitive) == 0)
            MainGrid->setFilterText(pos, QLatin1Char('\'') + name + QLatin1Char('\''));
    // A filter the data set refuses is reported with its last error.
    if (!MainGrid->applyFilter())
        widgets::showError(this, qIssues->lastError());
}

void RequestsPage::bClearFilterClick()
{
    if (!isCurrentPage())
        return;
    if (!DoPost())
        return;
    // Tag = 1 keeps the scrolls of clearing and restoring from reloading the detail page.
    Tag = 1;
    // The position is saved before the filter is dropped and restored after it, so the same
    // request stays selected.
    const widgets::GridPosition position = MainGrid->savePosition();
    MainGrid->clearFilter();
    MainGrid->restorePosition(position);
    Tag = 0;
}

}  // namespace vlm
