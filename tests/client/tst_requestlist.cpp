// The request list: its statement, the post flow and relocation, the
// request commands, the colours and date guards, the filters and the
// printout.
#include <QCheckBox>
#include <QColor>
#include <QFile>
#include <QProcess>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>
#include <QScreen>
#include <QGuiApplication>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <memory>

#include "clientfixture.h"
#include "fmNewIssue.h"
#include "modalaction.h"
#include "errorcollector.h"
#include "pdfpages.h"
#include "data/dataset.h"
#include "detailpage.h"
#include "fMainForm.h"
#include "fakenotifier.h"
#include "testdatabase.h"
#include "toolbarsight.h"
#include "widgets/datagrid.h"
#include "widgets/dbcontrols.h"
#include "widgets/errors.h"
#include "widgets/pagecontrol.h"

using vlm::RequestsPage;
using vlm::TMainForm;

static void initResources()
{
    // Q_INIT_RESOURCE has to be used at global scope, so this wrapper stays outside the anonymous
    // namespace. It registers the clientstatements resource before any window or data set is
    // opened.
    Q_INIT_RESOURCE(clientstatements);
}

namespace {

// Login names of the two database roles. They are created once in initTestCase and dropped in
// cleanupTestCase. In each test database, start() ties them to the users Anna and Boris.
const QString Operator = QStringLiteral("tst_rl_operator");
const QString OtherLogin = QStringLiteral("tst_rl_other");

// Inserts a request with the given columns (names are the test's own);
// returns its id.
int addIssue(QSqlDatabase db, const QVariantMap &columns)
{
    // The column names and the same number of "?" marks are built in one pass over the map, so
    // names, marks and bound values stay in the same order. QVariantMap iterates sorted by key.
    // The names are pasted into the SQL text, so only the test's own literals go here.
    QStringList names, marks;
    QVariantList values;
    for (auto it = columns.constBegin(); it != columns.constEnd(); ++it) {
        names << it.key();
        marks << QStringLiteral("?");
        values << it.value();
    }
    return scalar(db,
                  QStringLiteral("INSERT INTO tIssues (%1) VALUES (%2) RETURNING IssueID")
                      .arg(names.join(QLatin1Char(',')), marks.join(QLatin1Char(','))),
                  values)
        .toInt();
}

int addCustomer(QSqlDatabase db, const QString &name)
{
    // The name is stored exactly as given, with leading spaces. Tests use that to check that the
    // list shows customer names trimmed.
    return scalar(db, QStringLiteral("INSERT INTO tCustomers (CustomerName, Active) VALUES (?, 1) RETURNING CustomerID"),
                  {name})
        .toInt();
}

QList<int> ids(vlm::data::DataSet *d)
{
    QList<int> list;
    // The field index is looked up once. Values are read from every row in the data set's current
    // order, so comparing the result checks both content and order.
    const int f = d->fieldIndex(QStringLiteral("issueID"));
    for (int row = 0; row < d->rowCount(); ++row)
        list << d->value(row, f).toInt();
    return list;
}

QVariant column(QSqlDatabase db, int issue, const QString &name)
{
    // The column name is pasted into the SQL text. The value is read from the table directly,
    // bypassing the list, so it shows what was really stored.
    return scalar(db, QStringLiteral("SELECT %1 FROM tIssues WHERE IssueID = ?").arg(name), {issue});
}

// History rows of a request as "type:newuser:newstatus", in order.
QStringList history(QSqlDatabase db, int issue)
{
    QSqlQuery q = execOrFail(db,
                             QStringLiteral("SELECT ActionTypeID, NewUserID, NewStatusID FROM tIssueHistory "
                                            "WHERE IssueID = ? ORDER BY ActionID"),
                             {issue});
    QStringList rows;
    while (q.next())
        rows << QStringLiteral("%1:%2:%3").arg(q.value(0).toInt()).arg(q.value(1).toInt()).arg(q.value(2).toInt());
    return rows;
}

// The fixed reference start time. Every other time in these tests is an offset from it, so no
// result depends on the clock.
const QDateTime Base(QDate(2026, 3, 10), QTime(9, 0));

// `count` requests of `user` for partner 1, starting a minute apart from
// Base; returns their ids in that order.
QList<int> addRequests(QSqlDatabase db, int user, int count)
{
    QList<int> issues;
    // Start times are one minute apart: for three requests, Base, Base+60s and Base+120s. The list
    // orders them the same way, so the returned ids match the list order after a refresh.
    for (int i = 0; i < count; ++i)
        issues << addIssue(db, {{QStringLiteral("UserID"), user}, {QStringLiteral("CustomerID"), 1},
                                {QStringLiteral("StartDate"), Base.addSecs(60 * i)}});
    return issues;
}

// Prints the request list of the window into `pdf`.
void printListTo(TMainForm &w, const QString &pdf)
{
    // Replaces the preview dialog with a callback that sends the printer to a PDF file and prints
    // the list directly. The callback captures the window and the path by reference. printout
    // finds the file right after the click, so the callback runs during bPrintClick.
    w.requestsPage()->setPrintPreview([&w, &pdf](QPrinter *printer) {
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(pdf);
        w.requestsPage()->printList(printer);
    });
    w.requestsPage()->bPrintClick();
}

}  // namespace

// A detail page that records the requests it is asked to reload.
class RecordingDetailPage : public vlm::IssueDetailPage
{
public:
    // The list is owned by the caller and must outlive this page.
    explicit RecordingDetailPage(QList<int> *reloads) : m_reloads(reloads) {}
    // Each reload request is appended, so tests can check how many reloads happened and for which
    // requests.
    void reloadFor(int issueId) override { *m_reloads << issueId; }
    // Always succeeds, so this page never blocks the list from moving.
    bool postPending(QString *) override { return true; }

private:
    QList<int> *m_reloads;
};

// Each test creates its own database with VLM_TEST_DATABASE and opens a window on it through
// start(). Error reports go into m_errors instead of message boxes, and tests assert that list is
// empty or holds exactly the expected keys.
class TstRequestList : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void listStatement_data();
    void listStatement();
    void postFlow_data();
    void postFlow();
    void locateWidensFilters();
    void commands_data();
    void commands();
    void commandActsOnRequestPressed();
    void commandsRefuseChangedRequest_data();
    void commandsRefuseChangedRequest();
    void closeShowsErrorAndEnablesButton();
    void copyWhileOthersInsert();
    void colours_data();
    void colours();
    void dateGuards_data();
    void dateGuards();
    void slaMakesDatesReadOnly();
    void clientFilter();
    void refreshKeepsCurrentRequest();
    void everyRequestInPages_data();
    void everyRequestInPages();
    void miniCloseKeepsRefusedEdit();
    void editorRefusesUnusableNumbers();
    void responsibleBoxKeys_data();
    void responsibleBoxKeys();
    void printout();
    void printPreviewInSight();
    void customerNameFollows();
    void detailPageReloads();
    void newWhileWizardOpen();
    void closeWithoutConnectionTellsWhatIsLost();
    void closeStoresPendingEdit();

private:
    // Adds the two operators to this test's database and logs a window in as Operator on the
    // Requests page. It returns null if startup fails.
    std::unique_ptr<TMainForm> start(TestDatabase &tdb);

    // Passed to useSettingsFolder, so the client reads and writes its settings under this
    // temporary folder for the whole run.
    QTemporaryDir m_settingsDir;
    // An empty temporary folder, passed to startWithoutTimer for each window.
    QTemporaryDir m_noLanguage;
    // Filled by collectErrors during a test. Messages appear as plain keys, such as
    // "RequestChanged", so tests can compare them exactly.
    QStringList m_errors;
    // The ids of Anna and Boris in the current test's database. They stay 0 until start() runs,
    // and listStatement uses its own locals instead.
    int m_operator = 0;
    int m_other = 0;
};

void TstRequestList::initTestCase()
{
    // Resources and the settings folder are set up before any window exists. The roles are created
    // once, while every test builds a fresh database.
    initResources();
    QVERIFY(m_settingsDir.isValid() && m_noLanguage.isValid());
    useSettingsFolder(m_settingsDir);
    VLM_TEST_DATABASE(tdb);
    QVERIFY(createOperatorRoles(tdb.db(), {Operator, OtherLogin}));
}

void TstRequestList::cleanupTestCase()
{
    dropRoles({Operator, OtherLogin});
}

void TstRequestList::init()
{
    // Sends error reports into m_errors from now on. cleanup resets the handler so later code does
    // not write into a list the next test reads.
    collectErrors(m_errors);
}

void TstRequestList::cleanup()
{
    vlm::widgets::setErrorHandler({});
}

std::unique_ptr<TMainForm> TstRequestList::start(TestDatabase &tdb)
{
    m_operator = addOperator(tdb.db(), Operator, QStringLiteral("Anna"));
    m_other = addOperator(tdb.db(), OtherLogin, QStringLiteral("Boris"));
    auto window = startWithoutTimer(tdb, Operator, m_noLanguage.path(), nullptr, &m_errors);
    if (window)
        window->mRequestPanelClick();
    return window;
}

// --- the list statement ------------------------------------------------------

void TstRequestList::listStatement_data()
{
    // u: "op" the operator, "all" -1, "none" 0.
    QTest::addColumn<QString>("u");
    // c is 1 for open requests only and 0 for all.
    QTest::addColumn<int>("c");
    QTest::addColumn<QStringList>("expected");
    // Rows without a start time lead the list, and r5, with the latest start, comes last. r7
    // appears in no expected list: its problem CI has no model, and the statement leaves it out.
    QTest::newRow("operator, all") << "op" << 0 << QStringList{"r1", "r6", "r4", "r3", "r2", "r5"};
    // r5 (status 2) and r6 (whose status has a NULL closing flag) drop out of the open-only list,
    // while r3 (status 4) stays.
    QTest::newRow("operator, open") << "op" << 1 << QStringList{"r1", "r4", "r3", "r2"};
    // -1 adds Boris's r8 and the unassigned r9 to the operator's rows.
    QTest::newRow("everyone, all") << "all" << 0
                                   << QStringList{"r9", "r1", "r6", "r4", "r3", "r2", "r8", "r5"};
    QTest::newRow("everyone, open") << "all" << 1 << QStringList{"r9", "r1", "r4", "r3", "r2", "r8"};
    // 0 selects only the request stored with UserID 0, whether or not the open filter is on.
    QTest::newRow("operator 0, all") << "none" << 0 << QStringList{"r9"};
    QTest::newRow("operator 0, open") << "none" << 1 << QStringList{"r9"};
}

void TstRequestList::listStatement()
{
    QFETCH(QString, u);
    QFETCH(int, c);
    QFETCH(QStringList, expected);
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    const int a = addOperator(db, Operator, QStringLiteral("Anna"));
    const int b = addOperator(db, OtherLogin, QStringLiteral("Boris"));
    const int customer = addCustomer(db, QStringLiteral("  Acme"));
    const int extra = addCustomer(db, QStringLiteral("Extra"));
    // A status without a closing flag, as older databases may hold.
    execOrFail(db, QStringLiteral("ALTER TABLE tStatuses ALTER COLUMN isClose DROP NOT NULL"));
    // The closing flag must be made nullable first, or this insert would be refused.
    execOrFail(db, QStringLiteral("INSERT INTO tStatuses (StatusID, StatusName, isClose) VALUES (7, 'Odd', NULL)"));
    // A CI with no model, attached to r7 below so that r7 is the request the statement drops.
    const int noModelCI = scalar(db, QStringLiteral("INSERT INTO tCIs (ModelID, Notes) VALUES (NULL, 'x') "
                                                    "RETURNING CIid"))
                              .toInt();
    const QDateTime s0 = Base.addDays(-1), s1 = Base, s2 = Base.addDays(1);
    const QDateTime d1 = Base.addDays(2), d2 = Base.addDays(3);
    // Every request belongs to the customer whose name starts with spaces, so the trimmed name can
    // be checked on r2.
    auto issue = [&](int user, const QVariant &start, const QVariant &due, int priority, int status) {
        return addIssue(db, {{QStringLiteral("UserID"), user},
                             {QStringLiteral("CustomerID"), customer},
                             {QStringLiteral("StartDate"), start},
                             {QStringLiteral("DueDate"), due},
                             {QStringLiteral("PriorityID"), priority},
                             {QStringLiteral("StatusID"), status}});
    };
    // A null of type QDateTime, so the missing start or due time is bound as a NULL timestamp.
    const QVariant none(QMetaType::fromType<QDateTime>());
    QHash<QString, int> rows;
    rows[QStringLiteral("r1")] = issue(a, none, d2, 1, 1);
    rows[QStringLiteral("r2")] = issue(a, s1, d1, 1, 1);
    rows[QStringLiteral("r3")] = issue(a, s1, d1, 3, 4);
    rows[QStringLiteral("r4")] = issue(a, s1, none, 1, 1);
    rows[QStringLiteral("r5")] = issue(a, s2, d1, 1, 2);
    rows[QStringLiteral("r6")] = issue(a, s0, d1, 1, 7);
    // r7 is left out of rows on purpose: no expected list can name it.
    const int r7 = issue(a, s0, d1, 1, 1);
    execOrFail(db, QStringLiteral("UPDATE tIssues SET ProblemCIid = ? WHERE IssueID = ?"), {noModelCI, r7});
    rows[QStringLiteral("r8")] = issue(b, s1, d1, 1, 1);
    // UserID 0, the only request the "none" rows expect.
    rows[QStringLiteral("r9")] = issue(0, none, none, 1, 1);
    // A second customer linked to r2. Together with its main customer, this makes customersQTY 2.
    execOrFail(db, QStringLiteral("INSERT INTO tIssueClients (IssueID, CustomerID) VALUES (?, ?)"),
               {rows.value(QStringLiteral("r2")), extra});

    vlm::data::DataSet list;
    // The list connects as the Operator role, so the statement runs under an operator's grants and
    // not the test owner's.
    list.setDatabase(tdb.connect(Operator));
    list.setStatement(QStringLiteral("client"), QStringLiteral("qIssues"));
    // Maps the row's u to Anna's id, -1 or 0.
    list.setParameter(QStringLiteral("u"), u == QLatin1String("op") ? a : u == QLatin1String("all") ? -1 : 0);
    list.setParameter(QStringLiteral("c"), c);
    QVERIFY2(list.open(), qPrintable(list.lastError()));
    QList<int> wanted;
    for (const QString &name : expected)
        wanted << rows.value(name);
    QCOMPARE(ids(&list), wanted);

    // In the "none" rows r2 is not listed, so the column checks run only where it is found.
    if (list.locate(QStringLiteral("issueID"), rows.value(QStringLiteral("r2")))) {
        QCOMPARE(list.value(QStringLiteral("customername")).toString(), QStringLiteral("Acme"));
        QCOMPARE(list.value(QStringLiteral("customersQTY")).toInt(), 2);
        QCOMPARE(list.value(QStringLiteral("FilesQTY")).toInt(), 0);
        // A request that was only inserted counts one event.
        QCOMPARE(list.value(QStringLiteral("EventsQTY")).toInt(), 1);
        QCOMPARE(list.value(QStringLiteral("username")).toString(), QStringLiteral("Anna"));
        QCOMPARE(list.value(QStringLiteral("RegisteredBy")).toString(), QStringLiteral("(not assigned)"));
    }
}

// --- post flow and relocation ------------------------------------------------------

void TstRequestList::postFlow_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("stays");
    QTest::addColumn<QString>("historyAdded");  // type of the trigger's new row
    // Changing the subject keeps the request listed and adds one history row of type 4.
    QTest::newRow("subject") << "subject" << true << "4";
    // A later start time keeps the request, moves it to the end of the list and adds no history
    // row.
    QTest::newRow("start time moves it last") << "start" << true << "";
    // Giving the request to Boris takes it out of Anna's list and adds a history row of type 2.
    QTest::newRow("responsible to another operator") << "user" << false << "2";
}

void TstRequestList::postFlow()
{
    QFETCH(QString, change);
    QFETCH(bool, stays);
    QFETCH(QString, historyAdded);
    VLM_TEST_DATABASE(tdb);
    auto window = start(tdb);
    QVERIFY(window);
    TMainForm &w = *window;
    QSqlDatabase db = tdb.db();
    QList<int> issues;
    for (int i = 0; i < 3; ++i)
        issues << addIssue(db, {{QStringLiteral("UserID"), m_operator},
                                {QStringLiteral("CustomerID"), 1},
                                {QStringLiteral("Subject"), QStringLiteral("S%1").arg(i)},
                                {QStringLiteral("StartDate"), Base.addSecs(60 * i)}});
    // Three requests a minute apart, all Anna's, so the list order after the refresh equals
    // insertion order.
    w.requestsPage()->bRefreshClick();
    QCOMPARE(ids(w.requestsPage()->qIssues), issues);
    // The middle row is used so that both staying in place and moving to the end can be seen.
    const int target = issues.at(1);
    QVERIFY(w.requestsPage()->qIssues->locate(QStringLiteral("issueID"), target));
    w.requestsPage()->bOpenClick();
    // Opening the editor sets the panel to its full height of 300.
    QCOMPARE(w.requestsPage()->EditPanelHeight(), 300);
    const QStringList before = history(db, target);

    if (change == QLatin1String("subject"))
        QVERIFY(w.requestsPage()->qIssues->setValue(QStringLiteral("Subject"), QStringLiteral("Changed")));
    else if (change == QLatin1String("start"))
        QVERIFY(w.requestsPage()->qIssues->setValue(QStringLiteral("StartDate"), Base.addDays(5)));
    else
        QVERIFY(w.requestsPage()->qIssues->setValue(QStringLiteral("userID"), m_other));
    // The post goes through the data set, not a button, so what is tested is the page's reaction
    // to any post.
    QVERIFY2(w.requestsPage()->qIssues->post(), qPrintable(w.requestsPage()->qIssues->lastError()));
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));

    // After every post Tag is back at 0 and SavedIssueID remembers the posted request, whether it
    // is still listed or not.
    QCOMPARE(w.requestsPage()->Tag, 0);
    QCOMPARE(w.requestsPage()->SavedIssueID, target);
    if (stays) {
        QCOMPARE(w.requestsPage()->CurrentIssueID(), target);
        QCOMPARE(w.requestsPage()->EditPanelHeight(), 300);
    } else {
        QVERIFY(!ids(w.requestsPage()->qIssues).contains(target));
        QCOMPARE(w.requestsPage()->EditPanelHeight(), 1);
    }
    // Five days after Base is later than both neighbours, so the request ends up in the last row.
    if (change == QLatin1String("start"))
        QCOMPARE(ids(w.requestsPage()->qIssues).last(), target);
    const QStringList after = history(db, target);
    // A post adds either no history row or exactly one.
    QCOMPARE(after.size(), before.size() + (historyAdded.isEmpty() ? 0 : 1));
    if (!historyAdded.isEmpty())
        QVERIFY2(after.last().startsWith(historyAdded + QLatin1Char(':')), qPrintable(after.last()));
    // Only the subject case changes the stored subject. The other posts leave it at its original
    // value.
    QCOMPARE(column(db, target, QStringLiteral("Subject")).toString(),
             change == QLatin1String("subject") ? QStringLiteral("Changed") : QStringLiteral("S1"));
}

void TstRequestList::locateWidensFilters()
{
    VLM_TEST_DATABASE(tdb);
    auto window = start(tdb);
    QVERIFY(window);
    TMainForm &w = *window;
    QSqlDatabase db = tdb.db();
    // With the default filters (own requests, open only) only "Mine" is listed. Boris's closed
    // request is hidden by both filters.
    const int mine = addIssue(db, {{QStringLiteral("UserID"), m_operator}, {QStringLiteral("CustomerID"), 1},
                                   {QStringLiteral("Subject"), QStringLiteral("Mine")}});
    const int theirsClosed = addIssue(db, {{QStringLiteral("UserID"), m_other}, {QStringLiteral("CustomerID"), 1},
                                           {QStringLiteral("Subject"), QStringLiteral("Theirs")},
                                           {QStringLiteral("StatusID"), 2}});
    w.requestsPage()->bRefreshClick();
    QCOMPARE(ids(w.requestsPage()->qIssues), QList<int>{mine});
    // The grid filter on Subject and the collapsed editor add two more reasons for the target to
    // be hidden.
    const int subject = w.requestsPage()->MainGrid->columnPosition(QStringLiteral("Subject"));
    w.requestsPage()->MainGrid->setFilterText(subject, QStringLiteral("Mine"));
    QVERIFY(w.requestsPage()->MainGrid->applyFilter());
    w.requestsPage()->setEditPanelHeight(1);

    // LocateIssue clears the grid filter and unchecks the user and open-only filters until the
    // request is found, then opens the editor. The user box keeps Anna as its value while it is
    // unchecked.
    w.requestsPage()->LocateIssue(theirsClosed);
    QCOMPARE(w.requestsPage()->CurrentIssueID(), theirsClosed);
    QCOMPARE(w.requestsPage()->Tag, 0);
    QCOMPARE(w.requestsPage()->EditPanelHeight(), 300);
    QVERIFY(!w.requestsPage()->filters.cbCheckUsers->isChecked());
    QVERIFY(!w.requestsPage()->filters.cbOpenRequestsOnly->isChecked());
    QCOMPARE(w.requestsPage()->filters.cbUsers->keyValue().toInt(), m_operator);
    QCOMPARE(w.requestsPage()->MainGrid->filterText(subject), QString());

    // A request that is in no list: the row stays, the editor opens.
    w.requestsPage()->setEditPanelHeight(1);
    // An id that no filter setting lists leaves the current row where it is, but the editor still
    // opens.
    w.requestsPage()->LocateIssue(999999);
    QCOMPARE(w.requestsPage()->CurrentIssueID(), theirsClosed);
    QCOMPARE(w.requestsPage()->EditPanelHeight(), 300);
}

// --- commands ------------------------------------------------------------------------

void TstRequestList::commands_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("listed");  // still in the open-only list
    // Each command sets its status (do 4, pause 5, close 2). Only after a close does the request
    // drop out of the open-only list.
    QTest::newRow("do") << "bDo" << 4 << true;
    QTest::newRow("pause") << "bPause" << 5 << true;
    QTest::newRow("close") << "bClose" << 2 << false;
}

void TstRequestList::commands()
{
    QFETCH(QString, button);
    QFETCH(int, status);
    QFETCH(bool, listed);
    VLM_TEST_DATABASE(tdb);
    auto window = start(tdb);
    QVERIFY(window);
    TMainForm &w = *window;
    QSqlDatabase db = tdb.db();
    QList<int> issues;
    for (int i = 0; i < 3; ++i)
        issues << addIssue(db, {{QStringLiteral("UserID"), i == 1 ? 0 : m_operator},
                                {QStringLiteral("CustomerID"), 1},
                                {QStringLiteral("StartDate"), Base.addSecs(60 * i)}});
    // With the user filter off, the unassigned request is listed too.
    w.requestsPage()->filters.cbCheckUsers->setChecked(false);
    w.requestsPage()->bRefreshClick();
    QVERIFY(w.requestsPage()->qIssues->locate(QStringLiteral("issueID"), issues.at(1)));
    // The confirmation is replaced by one that always agrees, so bClose opens no dialog.
    w.requestsPage()->setCloseConfirmation([] { return true; });

    // The toolbar button is found by its object name, so the click goes through the same path a
    // user takes.
    w.findChild<QToolButton *>(button)->click();
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
    QCOMPARE(column(db, issues.at(1), QStringLiteral("StatusID")).toInt(), status);
    // The command adds a history row of type 3 with the new status. Only close records Anna as the
    // new user, so for close the row reads "3:<Anna's id>:2".
    QCOMPARE(history(db, issues.at(1)).last(),
             QStringLiteral("3:%1:%2").arg(button == QLatin1String("bClose") ? m_operator : 0).arg(status));
    if (button == QLatin1String("bClose"))
        QCOMPARE(column(db, issues.at(1), QStringLiteral("UserID")).toInt(), m_operator);
    // The neighbours are untouched.
    QCOMPARE(column(db, issues.at(0), QStringLiteral("StatusID")).toInt(), 1);
    QCOMPARE(column(db, issues.at(2), QStringLiteral("StatusID")).toInt(), 1);
    QCOMPARE(ids(w.requestsPage()->qIssues).contains(issues.at(1)), listed);
    // After a close the row before it is current.
    QCOMPARE(w.requestsPage()->CurrentIssueID(), listed ? issues.at(1) : issues.at(0));
    // The close button is enabled again after the command finishes.
    QVERIFY(w.requestsPage()->toolBar.bClose->isEnabled());

    // The menu items run the same handlers.
    const int copies = scalar(db, QStringLiteral("SELECT count(*) FROM tIssues")).toInt();
    // The copy command from the menu acts on the current request and adds exactly one row.
    w.menus.mCopyRequest->trigger();
    QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM tIssues")).toInt(), copies + 1);
}

void TstRequestList::commandActsOnRequestPressed()
{
    VLM_TEST_DATABASE(tdb);
    auto window = start(tdb);
    QVERIFY(window);
    TMainForm &w = *window;
    QSqlDatabase db = tdb.db();
    const QList<int> issues = addRequests(db, m_operator, 2);
    w.requestsPage()->bRefreshClick();
    QVERIFY(w.requestsPage()->qIssues->locate(QStringLiteral("issueID"), issues.at(1)));
    // A pending edit that takes the request out of the list when posted.
    QVERIFY(w.requestsPage()->qIssues->setValue(QStringLiteral("userID"), m_other));
    // The pending reassignment is posted first, which takes the request out of Anna's list and
    // moves the current row. The command must still change the request it was pressed for, and not
    // the neighbour that is now current.
    w.requestsPage()->bDoClick();
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
    QCOMPARE(column(db, issues.at(1), QStringLiteral("StatusID")).toInt(), 4);
    QCOMPARE(column(db, issues.at(1), QStringLiteral("UserID")).toInt(), m_other);
    QCOMPARE(column(db, issues.at(0), QStringLiteral("StatusID")).toInt(), 1);
}

void TstRequestList::commandsRefuseChangedRequest_data()
{
    QTest::addColumn<QString>("button");
    QTest::newRow("do") << "bDo";
    QTest::newRow("pause") << "bPause";
    QTest::newRow("close") << "bClose";
}

void TstRequestList::commandsRefuseChangedRequest()
{
    QFETCH(QString, button);
    VLM_TEST_DATABASE(tdb);
    auto window = start(tdb);
    QVERIFY(window);
    TMainForm &w = *window;
    QSqlDatabase db = tdb.db();
    const QList<int> issues = addRequests(db, m_operator, 2);
    // The list is read here, before the colleague's change.
    w.mRequestPanelClick();
    QVERIFY(w.requestsPage()->qIssues->locate(QStringLiteral("issueID"), issues.at(1)));
    w.requestsPage()->setCloseConfirmation([] { return true; });
    // A colleague closes the request after the list was read.
    QSqlDatabase colleague = tdb.connect();
    execOrFail(colleague, QStringLiteral("UPDATE tIssues SET StatusID = 2 WHERE IssueID = ?"), {issues.at(1)});
    // Snapshots that prove no command rewrote the end time or the history of the changed request.
    const QVariant dateEnd = column(db, issues.at(1), QStringLiteral("DateEnd"));
    const QStringList before = history(db, issues.at(1));

    w.findChild<QToolButton *>(button)->click();
    // Exactly one error, keyed RequestChanged. Any other message or a second report fails the
    // test.
    QCOMPARE(m_errors, QStringList{QStringLiteral("RequestChanged")});
    m_errors.clear();
    // Nothing changed, and the list shows the request as it is now.
    QCOMPARE(column(db, issues.at(1), QStringLiteral("StatusID")).toInt(), 2);
    QCOMPARE(column(db, issues.at(1), QStringLiteral("DateEnd")), dateEnd);
    QCOMPARE(history(db, issues.at(1)), before);
    // After refusing, the list is reread: the request, now closed, is gone from the open-only
    // list.
    QVERIFY(!ids(w.requestsPage()->qIssues).contains(issues.at(1)));
}

void TstRequestList::closeShowsErrorAndEnablesButton()
{
    VLM_TEST_DATABASE(tdb);
    auto window = start(tdb);
    QVERIFY(window);
    TMainForm &w = *window;
    QSqlDatabase db = tdb.db();
    const int issue = addIssue(db, {{QStringLiteral("UserID"), m_operator}, {QStringLiteral("CustomerID"), 1}});
    w.requestsPage()->bRefreshClick();
    // The only request is current after the refresh, so the commands act on it.
    QCOMPARE(w.requestsPage()->CurrentIssueID(), issue);
    // Grants belong to this database only.
    execOrFail(db, QStringLiteral("REVOKE UPDATE ON tIssues FROM vlm_operator"));

    // Counts how often the confirmation is asked. Answering no must end the command with no error
    // and no change.
    int asked = 0;
    w.requestsPage()->setCloseConfirmation([&asked] {
        ++asked;
        return false;
    });
    w.requestsPage()->bCloseClick();
    QCOMPARE(asked, 1);
    QVERIFY(m_errors.isEmpty());

    w.requestsPage()->setCloseConfirmation([] { return true; });
    // After confirmation the update is refused by the server. The server's "permission denied"
    // text reaches the error list once, the button is enabled again and the status stays 1.
    w.requestsPage()->bCloseClick();
    QCOMPARE(m_errors.size(), 1);
    QVERIFY2(m_errors.first().contains(QLatin1String("permission denied")), qPrintable(m_errors.first()));
    QVERIFY(w.requestsPage()->toolBar.bClose->isEnabled());
    QCOMPARE(column(db, issue, QStringLiteral("StatusID")).toInt(), 1);

    // The other commands show the error and keep the list.
    m_errors.clear();
    // Pause meets the same refused update. It reports once and keeps the same request current.
    w.requestsPage()->bPauseClick();
    QCOMPARE(m_errors.size(), 1);
    QCOMPARE(w.requestsPage()->CurrentIssueID(), issue);
}

void TstRequestList::copyWhileOthersInsert()
{
    VLM_TEST_DATABASE(tdb);
    auto window = start(tdb);
    QVERIFY(window);
    TMainForm &w = *window;
    QSqlDatabase db = tdb.db();
    const int c1 = addCustomer(db, QStringLiteral("First"));
    const int c2 = addCustomer(db, QStringLiteral("Second"));
    // The source request sets every column the copy is checked for. It is also linked to two
    // customers below.
    const int source = addIssue(db, {{QStringLiteral("UserID"), m_operator},
                                     {QStringLiteral("CustomerID"), c1},
                                     {QStringLiteral("Subject"), QStringLiteral("Source")},
                                     {QStringLiteral("Notes"), QStringLiteral("Text")},
                                     {QStringLiteral("PriorityID"), 3},
                                     {QStringLiteral("StatusID"), 4},
                                     {QStringLiteral("StartDate"), Base},
                                     {QStringLiteral("DueDate"), Base.addDays(1)},
                                     {QStringLiteral("Repeat"), 7},
                                     {QStringLiteral("RepeatM"), 1},
                                     {QStringLiteral("TypeID"), 2},
                                     {QStringLiteral("Points"), 5}});
    for (int c : {c1, c2})
        execOrFail(db, QStringLiteral("INSERT INTO tIssueClients (IssueID, CustomerID) VALUES (?, ?)"), {source, c});
    w.requestsPage()->bRefreshClick();
    QCOMPARE(w.requestsPage()->CurrentIssueID(), source);

    // Another connection inserts requests before and after the copy, in an
    // open transaction that commits only afterwards.
    QSqlDatabase other = tdb.connect(OtherLogin);
    QVERIFY(other.transaction());
    const int before = addIssue(other, {{QStringLiteral("UserID"), m_other}, {QStringLiteral("CustomerID"), 1}});
    w.requestsPage()->bCopyClick();
    const int after = addIssue(other, {{QStringLiteral("UserID"), m_other}, {QStringLiteral("CustomerID"), 1}});
    QVERIFY(other.commit());
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));

    // The copy is the other row with the subject "Source". Its id must differ from both concurrent
    // inserts, which shows the copy found its own new row.
    const int copy = scalar(db, QStringLiteral("SELECT IssueID FROM tIssues WHERE Subject = 'Source' AND IssueID <> ?"),
                            {source})
                         .toInt();
    QVERIFY(copy > 0 && copy != before && copy != after);
    QSqlQuery q = execOrFail(db,
                             QStringLiteral("SELECT UserID, CustomerID, Notes, PriorityID, StatusID, StartDate, DueDate, "
                                            "Repeat, RepeatM, TypeID, Points, SLAid FROM tIssues WHERE IssueID = ?"),
                             {copy});
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toInt(), m_operator);
    QCOMPARE(q.value(1).toInt(), c1);
    QCOMPARE(q.value(2).toString(), QStringLiteral("Text"));
    QCOMPARE(q.value(3).toInt(), 3);
    QCOMPARE(q.value(4).toInt(), 1);  // the column default
    QCOMPARE(q.value(5).toDateTime(), Base);
    QCOMPARE(q.value(6).toDateTime(), Base.addDays(1));
    QCOMPARE(q.value(7).toDouble(), 7.0);
    QCOMPARE(q.value(8).toInt(), 1);
    QCOMPARE(q.value(9).toInt(), 2);
    // Points are not carried into the copy.
    QVERIFY(q.value(10).isNull());
    auto clients = [&db](int issue) {
        return scalar(db, QStringLiteral("SELECT string_agg(CustomerID::text, ',' ORDER BY CustomerID) "
                                         "FROM tIssueClients WHERE IssueID = ?"),
                      {issue})
            .toString();
    };
    // Only the copy gets the source's customer links. The concurrent requests get none, and
    // string_agg over no rows reads as an empty string.
    QCOMPARE(clients(copy), QStringLiteral("%1,%2").arg(c1).arg(c2));
    QCOMPARE(clients(before), QString());
    QCOMPARE(clients(after), QString());
    // The copy starts with one history row of type 1 that records Anna and status 1.
    QCOMPARE(history(db, copy), QStringList{QStringLiteral("1:%1:1").arg(m_operator)});
}

// --- colours and date guards -----------------------------------------------------------

void TstRequestList::colours_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("priority");
    QTest::addColumn<QVariant>("colour");  // invalid: the column's own
    // A fixed "now" of 10:00 on Base's day, passed to issueCellColour explicitly, so the colours
    // do not depend on the clock.
    const QDateTime now(QDate(2026, 3, 10), QTime(10, 0));
    const QVariant black = QColor(Qt::black), red = QColor(Qt::red);
    const QVariant none(QMetaType::fromType<QDateTime>());
    for (const char *field : {"DueDate", "StartDate"}) {
        const QByteArray f(field);
        const QString name = QString::fromLatin1(field);
        // As the rows show, midnight of today stays black, while midnight of yesterday, 09:00
        // today, exactly now and a missing value are red. Later times are black.
        QTest::newRow(f + " today 00:00") << name << QVariant(QDateTime(now.date(), QTime(0, 0))) << 1 << black;
        QTest::newRow(f + " yesterday 00:00") << name << QVariant(QDateTime(now.date().addDays(-1), QTime(0, 0))) << 1 << red;
        QTest::newRow(f + " today 09:00") << name << QVariant(QDateTime(now.date(), QTime(9, 0))) << 1 << red;
        QTest::newRow(f + " now") << name << QVariant(now) << 1 << red;
        QTest::newRow(f + " today 11:00") << name << QVariant(QDateTime(now.date(), QTime(11, 0))) << 1 << black;
        QTest::newRow(f + " tomorrow") << name << QVariant(now.addDays(1)) << 1 << black;
        QTest::newRow(f + " none") << name << none << 1 << red;
    }
    // Priority colours: 1 black, 2 blue, 3 red, 4 purple. Priority 5 has none, so the column keeps
    // its own colour.
    QTest::newRow("priority 1") << QStringLiteral("priorityname") << QVariant() << 1 << black;
    QTest::newRow("priority 2") << QStringLiteral("priorityname") << QVariant() << 2 << QVariant(QColor(Qt::blue));
    QTest::newRow("priority 3") << QStringLiteral("priorityname") << QVariant() << 3 << red;
    QTest::newRow("priority 4") << QStringLiteral("priorityname") << QVariant() << 4 << QVariant(QColor(0x80, 0, 0x80));
    QTest::newRow("priority 5") << QStringLiteral("priorityname") << QVariant() << 5 << QVariant();
    // Columns other than the dates and priority get no colour, even for priority 3.
    QTest::newRow("other column") << QStringLiteral("Subject") << QVariant() << 3 << QVariant();
}

void TstRequestList::colours()
{
    QFETCH(QString, field);
    QFETCH(QVariant, stored);
    QFETCH(int, priority);
    QFETCH(QVariant, colour);
    VLM_TEST_DATABASE(tdb);
    auto window = start(tdb);
    QVERIFY(window);
    TMainForm &w = *window;
    QSqlDatabase db = tdb.db();
    // Priority 5 is added so the row without a colour has a priority to refer to.
    execOrFail(db, QStringLiteral("INSERT INTO tPriorities (PriorityID, PriorityName) VALUES (5, 'Other')"));
    QVariantMap columns{{QStringLiteral("UserID"), m_operator},
                        {QStringLiteral("CustomerID"), 1},
                        {QStringLiteral("PriorityID"), priority}};
    // Only date rows store a value. Priority rows leave both dates to the table defaults.
    if (field.endsWith(QLatin1String("Date")))
        columns.insert(field, stored);
    addIssue(db, columns);
    w.requestsPage()->bRefreshClick();
    QCOMPARE(w.requestsPage()->qIssues->rowCount(), 1);
    const QDateTime now(QDate(2026, 3, 10), QTime(10, 0));
    // The check reads row 0, the only request listed.
    QCOMPARE(w.requestsPage()->issueCellColour(0, field, now), colour);
}

void TstRequestList::dateGuards_data()
{
    QTest::addColumn<QString>("editor");  // the editor typed into
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QDateTime>("startTime");
    QTest::addColumn<QDateTime>("dueTime");
    const QDateTime s = Base, d = Base.addDays(1);
    // A start typed after the due time (three days after Base) moves the due time to the same
    // value.
    QTest::newRow("start after due moves due") << "eStartDate" << "13.03.2026 09:00" << QDateTime(QDate(2026, 3, 13), QTime(9, 0))
                                               << QDateTime(QDate(2026, 3, 13), QTime(9, 0));
    // A due time typed before the start pulls the start back to the same value.
    QTest::newRow("due before start moves start") << "eDueDate" << "09.03.2026 08:00"
                                                  << QDateTime(QDate(2026, 3, 9), QTime(8, 0))
                                                  << QDateTime(QDate(2026, 3, 9), QTime(8, 0));
    // A due time equal to the start is allowed, and both stay at Base.
    QTest::newRow("equal values stay") << "eDueDate" << "10.03.2026 09:00" << s << s;
    QTest::newRow("in order") << "eStartDate" << "10.03.2026 10:00" << QDateTime(QDate(2026, 3, 10), QTime(10, 0)) << d;
    // An empty start is stored as NULL, and the due time is left alone.
    QTest::newRow("empty start turns the guard off") << "eStartDate" << "" << QDateTime() << d;
}

void TstRequestList::dateGuards()
{
    QFETCH(QString, editor);
    QFETCH(QString, typed);
    QFETCH(QDateTime, startTime);
    QFETCH(QDateTime, dueTime);
    VLM_TEST_DATABASE(tdb);
    auto window = start(tdb);
    QVERIFY(window);
    TMainForm &w = *window;
    QSqlDatabase db = tdb.db();
    // SLAid 0 leaves the date editors writable (see slaMakesDatesReadOnly).
    const int issue = addIssue(db, {{QStringLiteral("UserID"), m_operator}, {QStringLiteral("CustomerID"), 1},
                                    {QStringLiteral("SLAid"), 0}, {QStringLiteral("StartDate"), Base},
                                    {QStringLiteral("DueDate"), Base.addDays(1)}});
    w.requestsPage()->bRefreshClick();
    w.requestsPage()->bOpenClick();
    // The editor is found by object name and must be writable before typing.
    auto *e = w.findChild<vlm::widgets::DbDateTimeEdit *>(editor);
    QVERIFY(e && !e->isReadOnly());
    // Selects the whole text and deletes it before typing, so the typed text replaces the old
    // value instead of being mixed into it.
    e->setFocus();
    e->selectAll();
    QTest::keyClick(e, Qt::Key_Delete);
    QTest::keyClicks(e, typed);
    // DoPost writes the edit, and the database is then checked for both times.
    QVERIFY(w.requestsPage()->DoPost());
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
    QCOMPARE(column(db, issue, QStringLiteral("StartDate")).toDateTime(), startTime);
    QCOMPARE(column(db, issue, QStringLiteral("DueDate")).toDateTime(), dueTime);
}

void TstRequestList::slaMakesDatesReadOnly()
{
    VLM_TEST_DATABASE(tdb);
    auto window = start(tdb);
    QVERIFY(window);
    TMainForm &w = *window;
    QSqlDatabase db = tdb.db();
    // An SLA row for the first request. The second request stores SLAid 0, and the third leaves it
    // to the table default.
    const int sla = scalar(db, QStringLiteral("INSERT INTO tSLA (SLAname, ReactionTime, FullRestoreTime) "
                                              "VALUES ('Gold', 60, 240) RETURNING SLAid"))
                        .toInt();
    const int withSla = addIssue(db, {{QStringLiteral("UserID"), m_operator}, {QStringLiteral("CustomerID"), 1},
                                      {QStringLiteral("SLAid"), sla}, {QStringLiteral("StartDate"), Base}});
    // Start times a year apart keep the three requests in a known list order.
    const int without = addIssue(db, {{QStringLiteral("UserID"), m_operator}, {QStringLiteral("CustomerID"), 1},
                                      {QStringLiteral("SLAid"), 0}, {QStringLiteral("StartDate"), Base.addYears(1)}});
    const int customers = addIssue(db, {{QStringLiteral("UserID"), m_operator}, {QStringLiteral("CustomerID"), 1},
                                        {QStringLiteral("StartDate"), Base.addYears(2)}});
    w.requestsPage()->bRefreshClick();
    // The first request is visited again at the end, to check that read-only is set again after
    // moving away from writable rows, not only on the first load.
    for (const auto &[issue, readOnly] : {std::pair{withSla, true}, std::pair{without, false},
                                          std::pair{customers, false}, std::pair{withSla, true}}) {
        QVERIFY(w.requestsPage()->qIssues->locate(QStringLiteral("issueID"), issue));
        QCOMPARE(w.requestsPage()->fields.startDateEdit->isReadOnly(), readOnly);
        QCOMPARE(w.requestsPage()->fields.dueDateEdit->isReadOnly(), readOnly);
    }
}

// --- filters and printout ----------------------------------------------------------------

void TstRequestList::clientFilter()
{
    VLM_TEST_DATABASE(tdb);
    auto window = start(tdb);
    QVERIFY(window);
    TMainForm &w = *window;
    QSqlDatabase db = tdb.db();
    // A name with leading spaces and a quote, and a second name that starts with the same text, to
    // check the filter matches exactly.
    const int quoted = addCustomer(db, QStringLiteral("  O'Brien"));
    const int longer = addCustomer(db, QStringLiteral("O'Brien & Co"));
    QList<int> issues;
    // issues.size() is read before each append, so the starts are 0, 1, 2 and 3 minutes after
    // Base.
    for (int c : {quoted, longer, quoted, 1})
        issues << addIssue(db, {{QStringLiteral("UserID"), m_operator}, {QStringLiteral("CustomerID"), c},
                                {QStringLiteral("StartDate"), Base.addSecs(60 * issues.size())}});
    w.requestsPage()->bRefreshClick();
    QVERIFY(w.requestsPage()->qIssues->locate(QStringLiteral("issueID"), issues.at(2)));
    // Filters on the current request's customer. Only the two requests of exactly that name
    // remain, not "O'Brien & Co".
    w.requestsPage()->bClientFilterClick();
    QCOMPARE(ids(w.requestsPage()->qIssues), (QList<int>{issues.at(0), issues.at(2)}));
    // The filter text is the trimmed name wrapped in single quotes, with the inner quote left as
    // it is.
    QCOMPARE(w.requestsPage()->MainGrid->filterText(w.requestsPage()->MainGrid->columnPosition(QStringLiteral("customername"))),
             QStringLiteral("'O'Brien'"));

    // Clearing restores every request and sets Tag back to 0.
    w.requestsPage()->bClearFilterClick();
    QCOMPARE(ids(w.requestsPage()->qIssues), issues);
    QCOMPARE(w.requestsPage()->Tag, 0);
    // The request current in the filtered list stays current.
    QCOMPARE(w.requestsPage()->CurrentIssueID(), issues.at(2));

    // Off the Requests page the buttons do nothing.
    w.mTodayClick();
    w.requestsPage()->bClientFilterClick();
    QCOMPARE(ids(w.requestsPage()->qIssues), issues);
}

void TstRequestList::refreshKeepsCurrentRequest()
{
    VLM_TEST_DATABASE(tdb);
    auto window = start(tdb);
    QVERIFY(window);
    TMainForm &w = *window;
    RequestsPage &page = *w.requestsPage();
    QSqlDatabase db = tdb.db();
    const QList<int> issues = addRequests(db, m_operator, 4);
    page.bRefreshClick();
    // The third request is made current before the new rows arrive.
    QVERIFY(page.qIssues->locate(QStringLiteral("issueID"), issues.at(2)));
    // A colleague registers requests that sort above it.
    for (int i = 1; i <= 2; ++i)
        addIssue(db, {{QStringLiteral("UserID"), m_operator}, {QStringLiteral("CustomerID"), 1},
                      {QStringLiteral("StartDate"), Base.addDays(-i)}});
    page.bRefreshClick();
    QCOMPARE(page.qIssues->rowCount(), 6);
    QCOMPARE(page.CurrentIssueID(), issues.at(2));
    // Gone from the list (closed meanwhile): the place is kept instead.
    const int row = page.qIssues->currentRow();
    execOrFail(db, QStringLiteral("UPDATE tIssues SET StatusID = 2 WHERE IssueID = ?"), {issues.at(2)});
    page.bRefreshClick();
    QCOMPARE(page.qIssues->rowCount(), 5);
    QCOMPARE(page.qIssues->currentRow(), row);
    QCOMPARE(page.CurrentIssueID(), issues.at(3));
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
}

void TstRequestList::miniCloseKeepsRefusedEdit()
{
    VLM_TEST_DATABASE(tdb);
    auto window = start(tdb);
    QVERIFY(window);
    RequestsPage &page = *window->requestsPage();
    const QList<int> issues = addRequests(tdb.db(), m_operator, 2);
    page.bRefreshClick();
    page.bOpenClick();
    // A status the server refuses: the post fails.
    QVERIFY(page.qIssues->setValue(QStringLiteral("StatusID"), 250));
    // The refused status makes the post fail. The mini close reports once and keeps the editor
    // open, in Edit state, on the same request.
    page.bMiniCloseClick();
    QCOMPARE(m_errors.size(), 1);
    m_errors.clear();
    QCOMPARE(page.EditPanelHeight(), 300);
    QCOMPARE(page.qIssues->state(), vlm::data::DataSet::State::Edit);
    QCOMPARE(page.CurrentIssueID(), issues.at(0));
    // After cancelling, there is nothing to post and the panel collapses to 1.
    page.qIssues->cancel();
    page.bMiniCloseClick();
    QCOMPARE(page.EditPanelHeight(), 1);
}

void TstRequestList::editorRefusesUnusableNumbers()
{
    VLM_TEST_DATABASE(tdb);
    auto window = start(tdb);
    QVERIFY(window);
    RequestsPage &page = *window->requestsPage();
    const int issue = addRequests(tdb.db(), m_operator, 1).first();
    page.bRefreshClick();
    const auto &fields = page.fields;
    // Each of the three number editors refuses "nan", "inf" and "1e30" with exactly one error.
    // cancel drops the refused edit before the next try.
    for (vlm::widgets::DbLineEdit *edit : {fields.repeatDaysEdit, fields.repeatMonthsEdit, fields.pointsEdit}) {
        for (const QString &typed : {QStringLiteral("nan"), QStringLiteral("inf"), QStringLiteral("1e30")}) {
            edit->setText(typed);
            // setText does not emit textEdited, so both signals are emitted by hand to run the
            // editor's handlers.
            emit edit->textEdited(typed);
            emit edit->editingFinished();
            QCOMPARE(m_errors.size(), 1);
            m_errors.clear();
            page.qIssues->cancel();
        }
    }
    // A usable step is stored, and closing works with it.
    page.fields.repeatDaysEdit->setText(QStringLiteral("7"));
    emit page.fields.repeatDaysEdit->textEdited(QStringLiteral("7"));
    QVERIFY(page.DoPost());
    QCOMPARE(column(tdb.db(), issue, QStringLiteral("Repeat")).toDouble(), 7.0);
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
}

void TstRequestList::responsibleBoxKeys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("refreshes");
    // Tab, Enter, Escape and Backspace reopen nothing, while a letter reopens the list once.
    QTest::newRow("Tab") << int(Qt::Key_Tab) << 0;
    QTest::newRow("Enter") << int(Qt::Key_Return) << 0;
    QTest::newRow("Escape") << int(Qt::Key_Escape) << 0;
    QTest::newRow("Backspace") << int(Qt::Key_Backspace) << 0;
    QTest::newRow("a letter") << int(Qt::Key_A) << 1;
}

void TstRequestList::responsibleBoxKeys()
{
    QFETCH(int, key);
    QFETCH(int, refreshes);
    VLM_TEST_DATABASE(tdb);
    auto window = start(tdb);
    QVERIFY(window);
    RequestsPage &page = *window->requestsPage();
    window->mRequestPanelClick();
    // Each reopening of the list emits afterOpen, so the spy counts refreshes.
    QSignalSpy opened(page.qIssues, &vlm::data::DataSet::afterOpen);
    // The key goes to the user filter checkbox, which has focus-free key handling under
    // QTest::keyClick.
    QTest::keyClick(page.filters.cbCheckUsers, Qt::Key(key));
    QCOMPARE(int(opened.size()), refreshes);
}

void TstRequestList::printout()
{
    // The test is skipped when pdftotext is not installed, because everything below reads the PDF
    // through it.
    const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    if (pdftotext.isEmpty())
        QSKIP("pdftotext is not installed");
    VLM_TEST_DATABASE(tdb);
    auto window = start(tdb);
    QVERIFY(window);
    TMainForm &w = *window;
    QSqlDatabase db = tdb.db();
    // 90 requests, enough for at least two pages. Those with i % 10 == 3 are titled "Drop", the
    // rest "Keep" with their number.
    for (int i = 0; i < 90; ++i)
        addIssue(db, {{QStringLiteral("UserID"), m_operator}, {QStringLiteral("CustomerID"), 1},
                      {QStringLiteral("Subject"), QStringLiteral("%1 %2").arg(i % 10 == 3 ? "Drop" : "Keep").arg(i)},
                      {QStringLiteral("StartDate"), Base.addSecs(60 * i)}});
    w.requestsPage()->bRefreshClick();
    // The layout as the operator left it: Subject first, a hidden column,
    // a filter and a sort.
    w.requestsPage()->MainGrid->moveColumn(w.requestsPage()->MainGrid->columnPosition(QStringLiteral("Subject")), 0);
    w.requestsPage()->MainGrid->setColumnVisible(w.requestsPage()->MainGrid->columnPosition(QStringLiteral("typename")), false);
    w.requestsPage()->MainGrid->setColumnWidth(w.requestsPage()->MainGrid->columnPosition(QStringLiteral("Subject")), 120);
    w.requestsPage()->MainGrid->setColumnWidth(w.requestsPage()->MainGrid->columnPosition(QStringLiteral("issueID")), 80);
    w.requestsPage()->MainGrid->setFilterText(0, QStringLiteral("Keep"));
    QVERIFY(w.requestsPage()->MainGrid->applyFilter());
    QVERIFY(w.requestsPage()->MainGrid->sortByColumn(0));
    QVERIFY(w.requestsPage()->MainGrid->sortByColumn(0));  // descending

    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("list.pdf"));
    // Printing starts from the Today page. Afterwards the Requests page must be the one shown.
    w.mTodayClick();
    printListTo(w, pdf);
    QCOMPARE(w.MainPageControl->currentWidget(), w.requestsPage());
    QVERIFY(QFile::exists(pdf));

    QProcess p;
    p.start(pdftotext, {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    QVERIFY(p.waitForFinished(20000));
    const QString text = QString::fromUtf8(p.readAllStandardOutput());
    QVERIFY2(text.contains(QLatin1String("Requests list")), qPrintable(text.left(500)));
    QVERIFY(text.contains(QLatin1String("Page #1")));
    QVERIFY(text.contains(QLatin1String("Page #2")));
    QVERIFY(!text.contains(QLatin1String("Drop")));
    QVERIFY(!text.contains(QLatin1String("typename")));
    const QStringList lines = text.split(QLatin1Char('\n'));
    // The header line has Subject before issueID. If no line matches, indexOf gives -1, value()
    // returns an empty string and the next check fails.
    const QString header = lines.value(lines.indexOf(QRegularExpression(QStringLiteral(".*Subject.*issueID.*"))));
    QVERIFY2(!header.isEmpty(), qPrintable(text.left(500)));
    QVERIFY(header.indexOf(QLatin1String("issueID")) < header.indexOf(QLatin1String("customername")));
    // Rows in the grid's order: "Keep 9" sorts after "Keep 89" descending.
    QVERIFY(text.indexOf(QLatin1String("Keep 9 ")) < text.indexOf(QLatin1String("Keep 89")));
    QVERIFY(text.indexOf(QLatin1String("Keep 89")) < text.indexOf(QLatin1String("Keep 0 ")));
    // Every "Keep" request is printed, across all pages. The trailing space keeps "Keep 1" from
    // matching "Keep 10".
    for (int i = 0; i < 90; ++i)
        if (i % 10 != 3)
            QVERIFY2(text.contains(QStringLiteral("Keep %1 ").arg(i)), qPrintable(QString::number(i)));

    // Every page repeats the header row of all visible columns, on the
    // paper.
    const QStringList titles = visibleTitles(w.requestsPage()->MainGrid);
    // pdfPages gives each page's size and the box of every word on it. Each page must carry every
    // visible title, and no word may lie outside the paper.
    const QList<PdfPage> pages = pdfPages(pdftotext, pdf);
    QVERIFY(pages.size() >= 2);
    for (const PdfPage &page : pages) {
        for (const QString &title : titles)
            QVERIFY2(page.has(title), qPrintable(title));
        for (const auto &[word, box] : page.words)
            QVERIFY2(QRectF(QPointF(0, 0), page.size).contains(box), qPrintable(word));
    }
}

void TstRequestList::customerNameFollows()
{
    VLM_TEST_DATABASE(tdb);
    auto window = start(tdb);
    QVERIFY(window);
    TMainForm &w = *window;
    QSqlDatabase db = tdb.db();
    // A customer name with leading spaces. The list must show it trimmed as soon as the id
    // changes.
    const int other = addCustomer(db, QStringLiteral("   Globex"));
    const int issue = addIssue(db, {{QStringLiteral("UserID"), m_operator}, {QStringLiteral("CustomerID"), 1}});
    w.requestsPage()->bRefreshClick();
    // The customer name follows the new id before the post, and still shows after the post has
    // stored the id.
    QVERIFY(w.requestsPage()->qIssues->setValue(QStringLiteral("CustomerID"), other));
    QCOMPARE(w.requestsPage()->qIssues->value(QStringLiteral("customername")).toString(), QStringLiteral("Globex"));
    QVERIFY(w.requestsPage()->DoPost());
    QCOMPARE(column(db, issue, QStringLiteral("CustomerID")).toInt(), other);
    QCOMPARE(w.requestsPage()->qIssues->value(QStringLiteral("customername")).toString(), QStringLiteral("Globex"));
}

void TstRequestList::detailPageReloads()
{
    VLM_TEST_DATABASE(tdb);
    auto window = start(tdb);
    QVERIFY(window);
    TMainForm &w = *window;
    QSqlDatabase db = tdb.db();
    const QList<int> issues = addRequests(db, m_operator, 3);
    QList<int> reloads;
    // The recording page is registered for the History tab, and that tab is made current so that
    // moves on the list reload it.
    RecordingDetailPage history(&reloads);
    w.requestsPage()->addDetailPage(w.requestsPage()->editor.HistoryPage, &history);
    w.requestsPage()->editor.PageControl->setCurrentWidget(w.requestsPage()->editor.HistoryPage);
    w.requestsPage()->bRefreshClick();
    // Once for the refresh, with the row it ends on.
    QCOMPARE(reloads, QList<int>{issues.at(0)});
    reloads.clear();
    // Moving to the next row reloads the shown page once, for the new request.
    QVERIFY(w.requestsPage()->qIssues->next());
    QCOMPARE(reloads, QList<int>{issues.at(1)});
    reloads.clear();
    // Relocating reloads the page shown once, for the request found.
    w.requestsPage()->LocateIssue(issues.at(2));
    QCOMPARE(reloads, QList<int>{issues.at(2)});
    QCOMPARE(w.requestsPage()->CurrentIssueID(), issues.at(2));
    // Found only after widening the filters: the refreshes reload the rows
    // they end on, and the page ends on the request found.
    const int othersRequest = addRequests(db, m_other, 1).first();
    reloads.clear();
    w.requestsPage()->LocateIssue(othersRequest);
    QCOMPARE(w.requestsPage()->CurrentIssueID(), othersRequest);
    QVERIFY(!reloads.isEmpty());
    QCOMPARE(reloads.last(), othersRequest);
    reloads.clear();
    // On the main page nothing is reloaded.
    w.requestsPage()->editor.PageControl->setCurrentWidget(w.requestsPage()->editor.MainPage);
    w.requestsPage()->bRefreshClick();
    QCOMPARE(reloads, QList<int>{});
}

void TstRequestList::newWhileWizardOpen()
{
    VLM_TEST_DATABASE(tdb);
    auto window = start(tdb);
    QVERIFY(window);
    TMainForm &w = *window;
    w.mTodayClick();
    // A plain shown widget registered as the open new-request window.
    QWidget wizard;
    wizard.show();
    w.requestsPage()->setNewIssueWindow(&wizard);
    // While that window is open, the New request menu item leaves the Today page in front.
    w.menus.mNewRequest->trigger();
    QCOMPARE(w.MainPageControl->currentWidget(), w.todayPage());
    w.requestsPage()->setNewIssueWindow(nullptr);
    // Closes each TfNewIssue that is shown modally. The main menu's New request opens exactly one
    // and brings the Requests page forward.
    ModalCloser<vlm::TfNewIssue> wizards;
    w.menus.mMainNewRequest->trigger();
    QCOMPARE(wizards.closed.size(), 1);
    QCOMPARE(w.MainPageControl->currentWidget(), w.requestsPage());
}

void TstRequestList::closeStoresPendingEdit()
{
    VLM_TEST_DATABASE(tdb);
    auto window = start(tdb);
    QVERIFY(window);
    TMainForm &w = *window;
    QSqlDatabase db = tdb.db();
    const int issue = addIssue(db, {{QStringLiteral("UserID"), m_operator}, {QStringLiteral("CustomerID"), 1}});
    w.requestsPage()->bRefreshClick();
    QVERIFY(w.requestsPage()->qIssues->setValue(QStringLiteral("Subject"), QStringLiteral("Before closing")));
    // With UPDATE revoked, the pending edit cannot be stored: FormClose refuses to close and
    // reports once.
    execOrFail(db, QStringLiteral("REVOKE UPDATE ON tIssues FROM vlm_operator"));
    QVERIFY(!w.FormClose());
    QCOMPARE(m_errors.size(), 1);
    // Once the grant is restored, closing stores the edit and succeeds.
    execOrFail(db, QStringLiteral("GRANT UPDATE ON tIssues TO vlm_operator"));
    QVERIFY(w.FormClose());
    QCOMPARE(column(db, issue, QStringLiteral("Subject")).toString(), QStringLiteral("Before closing"));
}

void TstRequestList::closeWithoutConnectionTellsWhatIsLost()
{
    VLM_TEST_DATABASE(tdb);
    auto window = start(tdb);
    QVERIFY(window);
    TMainForm &w = *window;
    QSqlDatabase db = tdb.db();
    const int issue = addIssue(db, {{QStringLiteral("UserID"), m_operator}, {QStringLiteral("CustomerID"), 1},
                                    {QStringLiteral("Subject"), QStringLiteral("Stored")}});
    w.requestsPage()->bRefreshClick();
    QVERIFY(w.requestsPage()->qIssues->locate(QStringLiteral("issueID"), issue));
    QVERIFY(w.requestsPage()->qIssues->setValue(QStringLiteral("Subject"), QStringLiteral("Typed")));
    // Cuts the window's server connection while an edit is pending, so closing cannot store it.
    QVERIFY(cutConnection(db, w.DBServer()));
    // Records the text and icon of each message box shown during the close.
    ModalDriver driver(tdb, QString());
    // Run inside the application's loop, which the close ends.
    bool closed = false;
    // FormClose runs inside the application's event loop. The guard timer exits with 1 after five
    // seconds, so a hang fails the exec check instead of blocking the run.
    QTimer::singleShot(0, [&] { closed = w.FormClose(); });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    guard.start(5000);
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(closed);
    // The last box names the request whose edit is lost.
    QVERIFY(!driver.texts.isEmpty());
    // The last box is a warning keyed EditLost with the request id, and the stored subject is
    // unchanged.
    QCOMPARE(driver.texts.last(), QStringLiteral("EditLost %1").arg(issue));
    QCOMPARE(driver.icons.last(), QMessageBox::Warning);
    QCOMPARE(column(db, issue, QStringLiteral("Subject")).toString(), QStringLiteral("Stored"));
    // The errors from the lost connection are expected and are cleared so cleanup does not see
    // them.
    m_errors.clear();
}

// --- every request, read in pages ---------------------------------------------

void TstRequestList::everyRequestInPages_data()
{
    QTest::addColumn<int>("pageSize");  // 0: held whole, as a reference
    QTest::newRow("held") << 0;
    QTest::newRow("pages of two") << 2;
    QTest::newRow("pages of three") << 3;
}

// With the open-only filter off the list is read page by page: it shows the
// same rows in the same order as the list held whole, and its footer,
// sort, client filter, refresh, post and LocateIssue work over every
// request, also those the client does not hold.
void TstRequestList::everyRequestInPages()
{
    QFETCH(int, pageSize);
    VLM_TEST_DATABASE(tdb);
    auto window = start(tdb);
    QVERIFY(window);
    RequestsPage &page = *window->requestsPage();
    QSqlDatabase db = tdb.db();
    // The page size is set before the first read. 0 keeps the whole list in memory as the
    // reference order.
    page.setAllRequestsPageSize(pageSize);
    const int acme = addCustomer(db, QStringLiteral("Acme"));
    // Request i starts i hours after Base, with subjects out of that order;
    // every third is closed, every other is a colleague's, one has no start.
    QList<int> issues;
    // With these subjects and rules: requests 2, 5 and 8 are closed, the odd ones are Boris's, 1,
    // 5 and 9 belong to Acme, and 6 has no start time.
    const QStringList subjects{"kilo", "alpha", "hotel", "delta", "juliet", "bravo", "golf", "echo", "india", "charlie"};
    for (int i = 0; i < subjects.size(); ++i)
        issues << addIssue(db, {{QStringLiteral("UserID"), i % 2 ? m_other : m_operator},
                                {QStringLiteral("CustomerID"), i % 4 == 1 ? acme : 1},
                                {QStringLiteral("Subject"), subjects.at(i)},
                                {QStringLiteral("StatusID"), i % 3 == 2 ? 2 : 1},
                                {QStringLiteral("StartDate"), i == 6 ? QVariant(QMetaType::fromType<QDateTime>())
                                                                      : QVariant(Base.addSecs(3600 * i))}});
    QList<int> inOrder = issues;
    inOrder.move(6, 0);  // without a start time: first

    page.filters.cbCheckUsers->setChecked(false);
    page.filters.cbOpenRequestsOnly->setChecked(false);
    // With both filters off, all ten requests are listed, read in pages whenever pageSize is above
    // 0.
    QVERIFY(page.bRefreshClick());
    QCOMPARE(page.qIssues->isPaged(), pageSize > 0);
    QCOMPARE(ids(page.qIssues), inOrder);
    // The footer counts all ten requests, even when only some rows are held.
    QCOMPARE(page.MainGrid->footerValue(page.MainGrid->columnPosition(QStringLiteral("issueID"))).toInt(), 10);
    // Paging never holds more than MaxHeldPages pages of rows at once.
    if (pageSize > 0)
        QVERIFY(page.qIssues->heldRowCount() <= vlm::data::DataSet::MaxHeldPages * pageSize);

    // Sorted by subject, descending: over every request.
    const int subject = page.MainGrid->columnPosition(QStringLiteral("Subject"));
    QVERIFY(page.MainGrid->sortByColumn(subject));
    QVERIFY(page.MainGrid->sortByColumn(subject));
    QStringList shown;
    for (int row = 0; row < page.qIssues->rowCount(); ++row)
        shown << page.qIssues->value(row, page.qIssues->fieldIndex(QStringLiteral("Subject"))).toString();
    QStringList expected = subjects;
    // The expected order is all ten subjects sorted descending, so the sort must cover rows that
    // are not held.
    std::sort(expected.begin(), expected.end(), std::greater<>());
    QCOMPARE(shown, expected);

    // A refresh goes back to the statement's order and keeps the request.
    QVERIFY(page.qIssues->locate(QStringLiteral("issueID"), issues.at(8)));
    QVERIFY(page.bRefreshClick());
    QCOMPARE(ids(page.qIssues), inOrder);
    QCOMPARE(page.CurrentIssueID(), issues.at(8));

    // The client filter: every request of that customer.
    QVERIFY(page.qIssues->locate(QStringLiteral("issueID"), issues.at(5)));
    // Request 5 belongs to Acme, so the filter lists 1, 5 and 9. Clearing it brings back all ten
    // and keeps 5 current.
    page.bClientFilterClick();
    QCOMPARE(ids(page.qIssues), (QList<int>{issues.at(1), issues.at(5), issues.at(9)}));
    page.bClearFilterClick();
    QCOMPARE(ids(page.qIssues), inOrder);
    QCOMPARE(page.CurrentIssueID(), issues.at(5));

    // A posted start time moves the request to the end; it stays current.
    QVERIFY(page.qIssues->locate(QStringLiteral("issueID"), issues.at(1)));
    // Five days after Base is later than any other start, so the request moves to row 9, the last
    // of ten, and stays current.
    QVERIFY(page.qIssues->setValue(QStringLiteral("StartDate"), Base.addDays(5)));
    QVERIFY2(page.qIssues->post(), qPrintable(page.qIssues->lastError()));
    QCOMPARE(page.CurrentIssueID(), issues.at(1));
    QCOMPARE(page.qIssues->currentRow(), 9);
    QCOMPARE(ids(page.qIssues).last(), issues.at(1));

    // LocateIssue finds a request far from the rows shown.
    QVERIFY(page.qIssues->first());
    // Locating starts from the first row, far from request 7. An unknown id leaves request 7
    // current.
    page.LocateIssue(issues.at(7));
    QCOMPARE(page.CurrentIssueID(), issues.at(7));
    page.LocateIssue(999999);
    QCOMPARE(page.CurrentIssueID(), issues.at(7));

    // The open requests only: held whole again.
    page.filters.cbOpenRequestsOnly->setChecked(true);
    page.cbOpenRequestsOnlyClick();
    QVERIFY(!page.qIssues->isPaged());
    QCOMPARE(page.qIssues->rowCount(), 7);
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
}

// The list's print preview opens with its whole tool bar in sight.
void TstRequestList::printPreviewInSight()
{
    VLM_TEST_DATABASE(tdb);
    auto window = start(tdb);
    QVERIFY(window);
    TMainForm &w = *window;
    QSize size;
    QStringList outOfSight;
    bool previewed = false;
    // Runs once the preview's modal loop is active. It checks the dialog's size and tool bar after
    // a short wait for layout, then rejects the dialog so bPrintClick returns.
    QTimer::singleShot(0, this, [&] {
        auto *dialog = qobject_cast<QPrintPreviewDialog *>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        previewed = true;
        QTest::qWait(50);
        size = dialog->size();
        outOfSight = toolBarActionsOutOfSight(dialog);
        dialog->reject();
    });
    w.requestsPage()->bPrintClick();
    // A dialog that never appeared leaves previewed false, even though a failed QVERIFY inside the
    // lambda only returns from the lambda.
    QVERIFY(previewed);
    // At least 1000 by 700 pixels, or the whole screen where it is smaller.
    const QSize screen = QGuiApplication::primaryScreen()->availableGeometry().size();
    // On a 1280x720 screen the dialog must reach 1000x700. On an 800x600 screen it must reach
    // 800x600.
    QVERIFY2(size.width() >= std::min(1000, screen.width()) && size.height() >= std::min(700, screen.height()),
             qPrintable(QStringLiteral("%1x%2").arg(size.width()).arg(size.height())));
    QVERIFY2(outOfSight.isEmpty(), qPrintable(outOfSight.join(u',')));
}

QTEST_MAIN(TstRequestList)
#include "tst_requestlist.moc"
