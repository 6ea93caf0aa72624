/*
 * Builds the Problems page: a read-only grid of problems with a row count in its footer, a
 * navigator with refresh and add buttons above it, and editors below it. The grid, the navigator
 * and every editor are bound to the same qProblems list, so a move in the grid changes what the
 * editors show, and edits are posted through that list. After each post, a queued slot runs the
 * same reload as the refresh button. Adding a problem runs the server's addProblem statement,
 * reloads the list, clears the grid filter and moves to the returned id. ShowProblemRequests
 * narrows a separate request grid down to the requests of one problem.
 */
#include "problemscontent.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSqlQuery>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "columnlengths.h"
#include "data/dataset.h"
#include "db/command.h"
#include "gridlayouts.h"
#include "pubprocs.h"
#include "widgethelpers.h"
#include "widgets/datagrid.h"
#include "widgets/dbcontrols.h"
#include "widgets/errors.h"
#include "widgets/navigatorbar.h"
#include "windowregistry.h"

namespace vlm {

namespace {

// ProblemsPage hands the same number, 105, to ConsolePage, so the two values go together.
constexpr int ProblemsHelpContext = 105;
// The limit handed to mProblemNotes->setMaxLength below, taken from the column lengths.
constexpr int NotesLength = columns::ProblemNotes;
// The one key name used by the id column, the id editor, CurrentProblemID and locate.
// ShowProblemRequests also matches it, but ignores letter case there.
const QString ProblemIdField = QStringLiteral("ProblemID");

// The factory for the window registry. It builds the page on a default QSqlDatabase(), and only
// the problem list is set up (through SetUpProblemList). The priority and status lists stay empty
// DataSets.
QWidget *registeredProblems()
{
    // The page is handed lists it does not own; here they go with it.
    auto *problems = new data::DataSet;
    auto *priorities = new data::DataSet;
    auto *statuses = new data::DataSet;
    SetUpProblemList(problems, QSqlDatabase());
    auto *content = new ProblemsContent(QSqlDatabase(), problems, priorities, statuses);
    // The constructor only keeps the pointers it is given, so the lists are reparented afterwards.
    // This way they are destroyed together with the page.
    for (data::DataSet *list : {problems, priorities, statuses})
        list->setParent(content);
    return content;
}

}  // namespace

// Registers the factory above for ProblemsContent.
VLM_REGISTER_WINDOW(ProblemsContent, registeredProblems());

ProblemsContent::ProblemsContent(const QSqlDatabase &db, data::DataSet *problems, data::DataSet *priorities,
                                 data::DataSet *problemStatuses, QWidget *parent)
    : QWidget(parent), qProblems(problems), m_db(db)
{
    setObjectName(QStringLiteral("ProblemsContent"));
    setHelpContext(this, ProblemsHelpContext);

    bAddProblem = pictureButton(this, "bAddProblem", QStringLiteral("Добавить проблему"), QStyle::SP_FileDialogNewFolder);
    ProblemsNavigator = named(new widgets::NavigatorBar(this, widgets::NavigatorBar::Moves | widgets::NavigatorBar::Post |
                                                                  widgets::NavigatorBar::Cancel),
                              "ProblemsNavigator");
    // The navigator works on the same list as the grid, so a move or post there is seen by the
    // grid and the editors.
    ProblemsNavigator->setDataSet(qProblems);
    bProblemsRefresh = pictureButton(this, "bProblemsRefresh", QStringLiteral("Обновить"), QStyle::SP_BrowserReload);

    gProblems = named(new widgets::DataGrid(this), "gProblems");
    // Only the ProblemID column has a footer, FooterKind::Count, which puts the number of problems
    // under the grid.
    gProblems->setColumns({
        widgets::GridColumn(ProblemIdField, 60, widgets::FooterKind::Count),
        widgets::GridColumn(QStringLiteral("ProblemName"), 250),
        widgets::GridColumn(QStringLiteral("Notes"), 250),
        widgets::GridColumn(QStringLiteral("ProblemStatusName"), 100),
        widgets::GridColumn(QStringLiteral("priorityname"), 100),
        widgets::GridColumn(QStringLiteral("IssuesQty"), 70),
    });
    // The grid cannot edit rows; changes go only through the editor controls below, which write to
    // the current row.
    gProblems->setReadOnly(true);
    gProblems->setFooterVisible(true);
    gProblems->setDataSet(qProblems);

    lProblemID = named(new QLabel(QStringLiteral("ID проблемы"), this), "lProblemID");
    eProblemID = named(new widgets::DbLineEdit(this), "eProblemID");
    eProblemID->setReadOnly(true);
    // The id is only shown; the server's insert gives it its value.
    eProblemID->setField(qProblems, ProblemIdField);
    lProblemStatus = named(new QLabel(QStringLiteral("Статус"), this), "lProblemStatus");
    cbProblemStatus = named(new widgets::DbLookupComboBox(this), "cbProblemStatus");
    // The combo box lists ProblemStatusID keys with ProblemStatusName as their text. Its binding
    // on the next line writes the chosen key into the current problem's ProblemStatusID.
    cbProblemStatus->setListSource(problemStatuses, QStringLiteral("ProblemStatusID"), QStringLiteral("ProblemStatusName"));
    cbProblemStatus->setField(qProblems, QStringLiteral("ProblemStatusID"));
    // The button does no work itself: its click only emits chooseStatus (connected below) for the
    // page's owner to handle.
    statusPicker = named(new QPushButton(QStringLiteral("..."), this), "Button13");
    // The width is the advance of four dots plus 12 pixels, the same formula chooserButton uses on
    // the Reports page.
    statusPicker->setFixedWidth(statusPicker->fontMetrics().horizontalAdvance(QStringLiteral("....")) + 12);
    lProblemPriority = named(new QLabel(QStringLiteral("Приоритет"), this), "lProblemPriority");
    cbProblemPriority = named(new widgets::DbLookupComboBox(this), "cbProblemPriority");
    cbProblemPriority->setListSource(priorities, QStringLiteral("PriorityID"), QStringLiteral("PriorityName"));
    cbProblemPriority->setField(qProblems, QStringLiteral("PriorityID"));
    lIssuesQty = named(new QLabel(QStringLiteral("Количество запросов:"), this), "lIssuesQty");
    eIssuesQty = named(new widgets::DbLineEdit(this), "eIssuesQty");
    eIssuesQty->setReadOnly(true);
    // IssuesQty is computed by the list, not typed. It changes only when the list is reloaded, for
    // example by the queued reload after a post.
    eIssuesQty->setField(qProblems, QStringLiteral("IssuesQty"));
    bShowRequests = named(new QPushButton(QStringLiteral("Показать запросы"), this), "bShowRequests");
    lProblemName = named(new QLabel(QStringLiteral("Наименование проблемы"), this), "lProblemName");
    eProblemName = named(new widgets::DbLineEdit(this), "eProblemName");
    eProblemName->setField(qProblems, QStringLiteral("ProblemName"));
    lProblemNotes = named(new QLabel(QStringLiteral("Описание проблемы"), this), "lProblemNotes");
    mProblemNotes = named(new widgets::DbMemo(this), "mProblemNotes");
    mProblemNotes->setField(qProblems, QStringLiteral("Notes"));
    mProblemNotes->setMaxLength(NotesLength);

    auto *tools = new QHBoxLayout;
    tools->addWidget(bAddProblem);
    tools->addWidget(ProblemsNavigator);
    tools->addWidget(bProblemsRefresh);
    tools->addStretch(1);

    auto *status = new QHBoxLayout;
    status->addWidget(cbProblemStatus, 1);
    status->addWidget(statusPicker);
    // Six columns of label/editor pairs. Columns 3 and 5 (status and priority) get the spare
    // width, and the name and notes editors span columns 2 to 5.
    auto *editor = new QGridLayout;
    editor->addWidget(lProblemID, 0, 0);
    editor->addWidget(eProblemID, 0, 1);
    editor->addWidget(lProblemStatus, 0, 2);
    editor->addLayout(status, 0, 3);
    editor->addWidget(lProblemPriority, 0, 4);
    editor->addWidget(cbProblemPriority, 0, 5);
    editor->addWidget(lIssuesQty, 1, 0);
    editor->addWidget(eIssuesQty, 1, 1);
    editor->addWidget(bShowRequests, 1, 2, 1, 2);
    editor->addWidget(lProblemName, 2, 0, 1, 2);
    editor->addWidget(eProblemName, 2, 2, 1, 4);
    editor->addWidget(lProblemNotes, 3, 0, 1, 2);
    editor->addWidget(mProblemNotes, 3, 2, 1, 4);
    editor->setColumnStretch(3, 1);
    editor->setColumnStretch(5, 1);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(tools);
    // Stretch 1 gives the grid all the extra height; the tool row and the editor keep their
    // natural size.
    layout->addWidget(gProblems, 1);
    layout->addLayout(editor);

    connect(bProblemsRefresh, &QToolButton::clicked, this, &ProblemsContent::bProblemsRefreshClick);
    connect(bAddProblem, &QToolButton::clicked, this, &ProblemsContent::bAddProblemClick);
    connect(bShowRequests, &QPushButton::clicked, this, &ProblemsContent::bShowRequestsClick);
    connect(statusPicker, &QPushButton::clicked, this, &ProblemsContent::chooseStatus);
    // The reload waits until the post has finished with the row.
    connect(qProblems, &data::DataSet::afterPost, this, &ProblemsContent::qProblemsAfterPost, Qt::QueuedConnection);
}

// The grid lets go of the list, which may outlive the page or die first.
ProblemsContent::~ProblemsContent()
{
    gProblems->setDataSet(nullptr);
}

// Reads the current row's ProblemID through toInt, so a null id also gives 0. The guard keeps
// value() from being read on a closed or empty list.
int ProblemsContent::CurrentProblemID() const
{
    if (!qProblems->isOpen() || qProblems->isEmpty())
        return 0;
    return qProblems->value(ProblemIdField).toInt();
}

void ProblemsContent::bProblemsRefreshClick()
{
    // The result of PostNreload is not used here, unlike in bAddProblemClick, which stops when it
    // fails.
    PostNreload(gProblems);
}

void ProblemsContent::qProblemsAfterPost()
{
    bProblemsRefreshClick();
}

void ProblemsContent::bAddProblemClick()
{
    // The new problem is found by the id its own insert returns: another
    // operator's problem or a sort may stand last.
    QSqlQuery insert(m_db);
    QString error;
    // The statement takes no parameters and must return a row whose first column is the new id. If
    // it fails or returns no row, the error is shown and nothing else happens.
    if (!db::run(insert, QStringLiteral("client"), QStringLiteral("addProblem"), {}, &error) || !insert.next()) {
        widgets::showError(this, error);
        return;
    }
    // The id is read before the reload, from the insert query's own result.
    const QVariant id = insert.value(0);
    // The reload must come first so that the new row is in the list at all. If the pending post or
    // the reload fails, the current row is left as it is.
    if (!PostNreload(gProblems))
        return;
    // A filter could hide the new, empty problem, so it is cleared before locate searches the
    // list.
    if (!gProblems->clearFilter()) {
        widgets::showError(this, qProblems->lastError());
        return;
    }
    // The result of locate is not checked.
    qProblems->locate(ProblemIdField, id);
}

void ProblemsContent::bShowRequestsClick()
{
    // With no current problem, this emits 0.
    emit showRequests(CurrentProblemID());
}

void ProblemsContent::activate()
{
    bProblemsRefreshClick();
}

// Two passes, so a filter left on any other column cannot narrow the result further. If no
// column's field is ProblemID, nothing is set and the grid shows every request once applyFilter
// runs. For example, problemId 42 puts the text '42', quotes included, into each matching column.
bool ShowProblemRequests(widgets::DataGrid *requestGrid, int problemId)
{
    for (int pos = 0; pos < requestGrid->columnCount(); ++pos)
        requestGrid->setFilterText(pos, QString());
    for (int pos = 0; pos < requestGrid->columnCount(); ++pos)
        if (requestGrid->columnField(pos).compare(ProblemIdField, Qt::CaseInsensitive) == 0)
            requestGrid->setFilterText(pos, QStringLiteral("'%1'").arg(problemId));  // exactly that id
    return requestGrid->applyFilter();
}

}  // namespace vlm
