// The contents of the Today, Problems and configuration database pages.
#include <QDateEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include "clientfixture.h"
#include "data/dataset.h"
#include "errorcollector.h"
#include "pages/cidbcontent.h"
#include "pages/problemscontent.h"
#include "pages/todaycontent.h"
#include "testdatabase.h"
#include "widgets/datagrid.h"
#include "widgets/dbcontrols.h"

using vlm::data::DataSet;

// Kept as a free function at file scope, because Q_INIT_RESOURCE cannot be used from inside a
// namespace; it registers the clientstatements resource for the whole run.
static void initResources()
{
    Q_INIT_RESOURCE(clientstatements);
}

namespace {

// The role that initTestCase creates and cleanupTestCase drops; tests also give it to Anna as her
// login, so a page connected as Operator acts as her.
const QString Operator = QStringLiteral("tst_pages_operator");

}  // namespace

// Each slot builds its own test database through VLM_TEST_DATABASE. It then checks one page's
// lists and grids against rows inserted directly.
class TstPageContents : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void todayStatistics();
    void addProblemMakesItCurrent();
    void savingAProblemReloadsTheList();
    void showRequestsFiltersExactly();
    void configurationDatabase();
    void configurationDatabaseInPages_data();
    void configurationDatabaseInPages();

private:
    // Errors reported during a test land here, and every test ends by requiring it to be empty.
    QStringList m_errors;
};

// The role is created once for all tests, on a test database used only for this step; the name
// must match the one dropped in cleanupTestCase.
void TstPageContents::initTestCase()
{
    initResources();
    VLM_TEST_DATABASE(tdb);
    QVERIFY(createOperatorRoles(tdb.db(), {Operator}));
}

void TstPageContents::cleanupTestCase()
{
    dropRoles({Operator});
}

// Runs before every test function, so errors of each test go to m_errors.
void TstPageContents::init()
{
    collectErrors(m_errors);
}

void TstPageContents::todayStatistics()
{
    VLM_TEST_DATABASE(tdb);
    // User triggers are off so the requests below keep exactly the user, status, dates and points
    // written here.
    execOrFail(tdb.db(), QStringLiteral("ALTER TABLE tIssues DISABLE TRIGGER USER"));
    const int anna = addOperator(tdb.db(), Operator, QStringLiteral("Anna"));
    const int boris = addOperator(tdb.db(), QStringLiteral("login_boris"), QStringLiteral("Boris"));
    const QString insert = QStringLiteral("INSERT INTO tIssues (UserID, StatusID, ReceivedOn, DateEnd, Points, Subject) "
                                          "VALUES (?, ?, ?, ?, ?, 'x')");
    // Anna's request arrives on 4 May and stays open with 0 points, while Boris's arrived on 1 May
    // and was closed late on 4 May with 4 points.
    execOrFail(tdb.db(), insert, {anna, 1, QDateTime(QDate(2026, 5, 4), QTime(9, 0)), QVariant(), 0});
    execOrFail(tdb.db(), insert, {boris, 2, QDateTime(QDate(2026, 5, 1), QTime(9, 0)), QDateTime(QDate(2026, 5, 4), QTime(23, 59)), 4});

    vlm::TodayContent today(tdb.connect(Operator));
    // The day must be set before the refresh, which reads the statistics for that day.
    today.setDay(QDate(2026, 5, 4));
    today.bTodayRefresh->click();
    QVERIFY(today.qToday->isOpen());
    QCOMPARE(today.qToday->rowCount(), 2);
    QCOMPARE(today.qToday->currentRow(), 0);
    vlm::widgets::DataGrid *grid = today.gToday;
    QVERIFY(!grid->isFilterRowVisible());
    QVERIFY(grid->isFooterVisible());
    // Footers: 2 operators counted, 1 request registered on the day (Anna's), and 4 points closed
    // on the day (Boris's); the name column has no footer, so its value is invalid.
    QCOMPARE(grid->footerValue(grid->columnPosition(QStringLiteral("userid"))).toInt(), 2);
    QCOMPARE(grid->footerValue(grid->columnPosition(QStringLiteral("registeredtoday"))).toInt(), 1);
    QCOMPARE(grid->footerValue(grid->columnPosition(QStringLiteral("pointstoday"))).toInt(), 4);
    QVERIFY(!grid->footerValue(grid->columnPosition(QStringLiteral("username"))).isValid());

    // A double click names the operator of the current row.
    QSignalSpy chosen(&today, &vlm::TodayContent::operatorChosen);
    // Boris's row is the last one, so the double click must report his user id.
    today.qToday->last();
    today.gTodayDblClick();
    QCOMPARE(chosen.size(), 1);
    QCOMPARE(chosen.at(0).at(0).toInt(), boris);

    // An empty box: no day and no month, only the operators with open requests.
    QTest::keyClick(today.DateToday, Qt::Key_Delete);
    QVERIFY(!today.day().isValid());
    QCOMPARE(today.DateToday->text().trimmed(), QString());
    // With no day, only Anna remains, since Boris's only request is closed; nothing can count as
    // registered this month, so that footer is 0.
    today.bTodayRefreshClick();
    QCOMPARE(today.qToday->rowCount(), 1);
    QCOMPARE(today.qToday->value(QStringLiteral("userid")).toInt(), anna);
    QCOMPARE(grid->footerValue(grid->columnPosition(QStringLiteral("registeredtm"))).toInt(), 0);

    // Activating the page goes back to today.
    today.activate();
    QCOMPARE(today.day(), QDate::currentDate());
    QVERIFY(m_errors.isEmpty());
}

void TstPageContents::addProblemMakesItCurrent()
{
    VLM_TEST_DATABASE(tdb);
    // Two of the three names contain "Printer", so the filter below keeps two rows.
    for (const char *name : {"Printer jam", "Mail down", "Printer toner"})
        execOrFail(tdb.db(), QStringLiteral("INSERT INTO tProblems (ProblemName, Notes) VALUES (?, '')"),
                   {QString::fromLatin1(name)});
    QSqlDatabase db = tdb.connect(Operator);
    DataSet problems, priorities, statuses;
    vlm::SetUpProblemList(&problems, db);
    priorities.setDatabase(db);
    statuses.setDatabase(db);
    QVERIFY2(problems.open(), qPrintable(problems.lastError()));
    vlm::ProblemsContent page(db, &problems, &priorities, &statuses);

    // A filter and a sort that put another problem last.
    vlm::widgets::DataGrid *grid = page.gProblems;
    // The filter text is lower case yet matches "Printer jam" and "Printer toner".
    grid->setFilterText(grid->columnPosition(QStringLiteral("ProblemName")), QStringLiteral("printer"));
    QVERIFY(grid->applyFilter());
    // Two clicks on the same title give a descending sort, so the new problem would not be last by
    // its place.
    QVERIFY(grid->sortByColumn(grid->columnPosition(QStringLiteral("ProblemID"))));
    QVERIFY(grid->sortByColumn(grid->columnPosition(QStringLiteral("ProblemID"))));  // descending
    QCOMPARE(problems.rowCount(), 2);

    // Adding must drop the filter and sort, store the new row so it has an id, and make it current
    // even though the view was filtered.
    page.bAddProblem->click();
    const int newest = scalar(tdb.db(), QStringLiteral("SELECT max(ProblemID) FROM tProblems")).toInt();
    QCOMPARE(page.CurrentProblemID(), newest);
    QCOMPARE(problems.value(QStringLiteral("ProblemName")).toString(), QString());
    QCOMPARE(problems.rowCount(), 5);  // unfiltered: the fixed row, three problems and the new one
    QCOMPARE(grid->filterText(grid->columnPosition(QStringLiteral("ProblemName"))), QString());
    QVERIFY(m_errors.isEmpty());
}

void TstPageContents::savingAProblemReloadsTheList()
{
    VLM_TEST_DATABASE(tdb);
    // RETURNING hands back the new id, so later statements can link requests to this problem.
    const int id = scalar(tdb.db(), QStringLiteral("INSERT INTO tProblems (ProblemName, Notes) VALUES ('Slow', '') "
                                                   "RETURNING ProblemID"))
                       .toInt();
    execOrFail(tdb.db(), QStringLiteral("INSERT INTO tProblems (ProblemName, Notes) VALUES ('Later', '')"));
    // Triggers are off so the requests with user 0 are inserted as written.
    execOrFail(tdb.db(), QStringLiteral("ALTER TABLE tIssues DISABLE TRIGGER USER"));
    execOrFail(tdb.db(), QStringLiteral("INSERT INTO tIssues (UserID, StatusID, ProblemID, Subject) VALUES (0, 1, ?, 'x')"), {id});
    QSqlDatabase db = tdb.connect(Operator);
    DataSet problems, priorities, statuses;
    vlm::SetUpProblemList(&problems, db);
    priorities.setDatabase(db);
    statuses.setDatabase(db);
    vlm::ProblemsContent page(db, &problems, &priorities, &statuses);
    // activate opens the list; IssuesQty counts the requests linked to each problem, here 1.
    page.activate();
    QVERIFY(problems.locate(QStringLiteral("ProblemID"), id));
    QCOMPARE(problems.value(QStringLiteral("IssuesQty")).toInt(), 1);

    // A request linked meanwhile shows after the save, with the problem still current.
    execOrFail(tdb.db(), QStringLiteral("INSERT INTO tIssues (UserID, StatusID, ProblemID, Subject) VALUES (0, 1, ?, 'y')"), {id});
    // The second request was inserted behind the page's back; only the reload after post can show
    // it.
    QVERIFY(problems.setValue(QStringLiteral("ProblemName"), QStringLiteral("Very slow")));
    QVERIFY2(problems.post(), qPrintable(problems.lastError()));
    // QTRY_COMPARE waits on the event loop, since the reload after post need not be finished when
    // post returns.
    QTRY_COMPARE(problems.value(QStringLiteral("IssuesQty")).toInt(), 2);
    QCOMPARE(page.CurrentProblemID(), id);
    QCOMPARE(problems.value(QStringLiteral("ProblemName")).toString(), QStringLiteral("Very slow"));
    // The "no problem" row counts nothing, however many requests have no problem.
    execOrFail(tdb.db(), QStringLiteral("INSERT INTO tIssues (UserID, StatusID, ProblemID, Subject) VALUES (0, 1, 0, 'z')"));
    QVERIFY(problems.reopen());
    QVERIFY(problems.locate(QStringLiteral("ProblemID"), 0));
    QCOMPARE(problems.value(QStringLiteral("IssuesQty")).toInt(), 0);
    QVERIFY(m_errors.isEmpty());
}

void TstPageContents::showRequestsFiltersExactly()
{
    VLM_TEST_DATABASE(tdb);
    // Problems 1 .. 12: a filter on "1" as text would also keep 10, 11 and 12.
    execOrFail(tdb.db(), QStringLiteral("INSERT INTO tProblems (ProblemName, Notes) "
                                        "SELECT 'Problem ' || g, '' FROM generate_series(1, 12) g"));
    QSqlDatabase db = tdb.connect(Operator);
    DataSet list;
    vlm::SetUpProblemList(&list, db);
    QVERIFY(list.open());
    // Column 0 is problemid and column 1 ProblemName; the filter text below sits on column 1.
    vlm::widgets::DataGrid grid;
    grid.setColumns({vlm::widgets::GridColumn(QStringLiteral("problemid")),
                     vlm::widgets::GridColumn(QStringLiteral("ProblemName"))});
    grid.setDataSet(&list);
    grid.setFilterText(1, QStringLiteral("Problem 2"));

    // ShowProblemRequests must clear the name filter and keep only ProblemID 1, not the ids 10 to
    // 12 whose text starts with 1.
    QVERIFY(vlm::ShowProblemRequests(&grid, 1));
    QCOMPARE(grid.filterText(1), QString());
    QCOMPARE(list.rowCount(), 1);
    QCOMPARE(list.value(QStringLiteral("ProblemID")).toInt(), 1);
    // A problem without requests leaves the list empty.
    QVERIFY(vlm::ShowProblemRequests(&grid, 99));
    QCOMPARE(list.rowCount(), 0);
}

void TstPageContents::configurationDatabase()
{
    VLM_TEST_DATABASE(tdb);
    const int anna = addOperator(tdb.db(), Operator, QStringLiteral("Anna"));
    // Owner and model get fresh ids through RETURNING; the model's Notes differ from the item's so
    // both columns can be told apart.
    const int owner = scalar(tdb.db(), QStringLiteral("INSERT INTO tCustomers (CustomerName, Active) VALUES ('Owner', 1) "
                                                      "RETURNING CustomerID"))
                          .toInt();
    const int model = scalar(tdb.db(), QStringLiteral("INSERT INTO tModels (ModelName, Version, ProducerID, Notes) "
                                                      "VALUES ('Laptop', '2', 1, 'model notes') RETURNING ModelID"))
                          .toInt();
    execOrFail(tdb.db(), QStringLiteral("INSERT INTO tCIs (ModelID, Serial, OwnerID, Notes) VALUES (?, 'S1', ?, 'item notes')"),
               {model, owner});
    // One history row for item 0, registered by Anna, whose new model and owner are the rows just
    // added.
    execOrFail(tdb.db(), QStringLiteral("INSERT INTO tCIhistory (CIid, RegisteredByUserID, OldModelID, NewModelID, "
                                        "OldOwnerID, NewOwnerID, IssueID) VALUES (0, ?, 1, ?, 1, ?, 0)"),
               {anna, model, owner});

    vlm::CIDBContent page(tdb.connect(Operator));
    // activate opens both lists.
    page.activate();
    QVERIFY(page.qAllCIs->isOpen() && page.qCIHistory->isOpen());
    QVERIFY(page.qAllCIs->locate(QStringLiteral("Serial"), QStringLiteral("S1")));
    QCOMPARE(page.qAllCIs->value(QStringLiteral("Notes")).toString(), QStringLiteral("item notes"));
    // The model's Notes column comes after the item's and shows under the name Notes_1.
    QCOMPARE(page.qAllCIs->value(QStringLiteral("Notes_1")).toString(), QStringLiteral("model notes"));
    QCOMPARE(page.qAllCIs->value(QStringLiteral("owner")).toString(), QStringLiteral("Owner"));
    QCOMPARE(page.qAllCIs->value(QStringLiteral("Version")).toString(), QStringLiteral("2"));
    // Only the single history row inserted above exists.
    QCOMPARE(page.qCIHistory->rowCount(), 1);
    QCOMPARE(page.qCIHistory->value(QStringLiteral("RegisteredBy")).toString(), QStringLiteral("Anna"));
    QCOMPARE(page.qCIHistory->value(QStringLiteral("NewModelName")).toString(), QStringLiteral("Laptop"));

    QVERIFY(page.gCIDB->isReadOnly() && page.gCIHistory->isReadOnly());
    // Model name, version and supplier titles must not sort, while Serial must.
    for (const char *field : {"ModelName", "Version", "Supplier"})
        QVERIFY(!page.gCIDB->isColumnSortable(page.gCIDB->columnPosition(QLatin1String(field))));
    QVERIFY(page.gCIDB->isColumnSortable(page.gCIDB->columnPosition(QStringLiteral("Serial"))));
    QVERIFY(m_errors.isEmpty());
}

void TstPageContents::configurationDatabaseInPages_data()
{
    // Row "held" reads each list whole and "pages of four" reads four rows at a time; both must
    // give the same results.
    QTest::addColumn<int>("pageSize");  // 0: held whole, as a reference
    QTest::newRow("held") << 0;
    QTest::newRow("pages of four") << 4;
}

// Both lists of the page are read in pages: the history still lists the
// changes of every item, in order, and filter, sort and locate reach the
// rows the client does not hold.
void TstPageContents::configurationDatabaseInPages()
{
    QFETCH(int, pageSize);
    VLM_TEST_DATABASE(tdb);
    const int anna = addOperator(tdb.db(), Operator, QStringLiteral("Anna"));
    // Thirty items with serials S01 to S30; the zero padding makes text order match number order.
    execOrFail(tdb.db(), QStringLiteral("INSERT INTO tCIs (ModelID, Serial, OwnerID) "
                                        "SELECT 1, 'S' || lpad(CAST(g AS text), 2, '0'), 1 FROM generate_series(1, 30) g"));
    // Three changes per item, 90 in all, inserted ordered by k then item, so the changes of one
    // item lie far apart in the history.
    execOrFail(tdb.db(), QStringLiteral("INSERT INTO tCIhistory (CIid, RegisteredByUserID, OldModelID, NewModelID, "
                                        "OldOwnerID, NewOwnerID, IssueID) "
                                        "SELECT c.CIid, ?, 1, 1, 1, 1, k FROM tCIs c, generate_series(1, 3) k "
                                        "ORDER BY k, c.CIid"),
               {anna});
    // Reference list on the test connection without paging; its row count is what the paged page
    // must report, and it may hold fixed items beyond the thirty.
    DataSet held;
    held.setDatabase(tdb.db());
    held.setStatement(QStringLiteral("client"), QStringLiteral("qAllCIs"));
    QVERIFY(held.open());
    const int items = held.rowCount();
    QVERIFY(items >= 30);
    // Expected history as "RecID:CIid" strings in RecID order, compared row by row with what the
    // page shows.
    QSqlQuery q = execOrFail(tdb.db(), QStringLiteral("SELECT RecID, CIid FROM tCIhistory ORDER BY RecID"));
    QStringList changes;
    while (q.next())
        changes << q.value(0).toString() + QLatin1Char(':') + q.value(1).toString();

    vlm::CIDBContent page(tdb.connect(Operator));
    // Page size 0 leaves the list unpaged, as the isPaged check below shows; items are keyed and
    // ordered by CIid, history by RecID.
    page.qAllCIs->setPaging(pageSize, {{QStringLiteral("CIid"), true}}, QStringLiteral("CIid"));
    page.qCIHistory->setPaging(pageSize, {{QStringLiteral("RecID"), true}}, QStringLiteral("RecID"));
    page.activate();
    QCOMPARE(page.qAllCIs->isPaged(), pageSize > 0);
    QCOMPARE(page.qAllCIs->rowCount(), items);
    QStringList shown;
    // displayText walks every row, so rows not yet held must be fetched from the server.
    for (int row = 0; row < page.qCIHistory->rowCount(); ++row)
        shown << page.qCIHistory->displayText(row, page.qCIHistory->fieldIndex(QStringLiteral("RecID"))) + QLatin1Char(':')
                     + page.qCIHistory->displayText(row, page.qCIHistory->fieldIndex(QStringLiteral("CIid")));
    QCOMPARE(shown, changes);

    // The history of one item through the filter row, over every page.
    const int ciColumn = page.gCIHistory->columnPosition(QStringLiteral("CIid"));
    // The item of the 41st change, among the second round of changes, so its three changes span
    // different pages.
    const QString item = changes.at(40).section(QLatin1Char(':'), 1);
    // The quoted item id goes into the filter row, and exactly that item's three changes must
    // remain.
    page.gCIHistory->setFilterText(ciColumn, QLatin1Char('\'') + item + QLatin1Char('\''));
    QVERIFY(page.gCIHistory->applyFilter());
    QCOMPARE(page.qCIHistory->rowCount(), 3);
    // Items by serial, descending; the last one found by locate.
    const int serial = page.gCIDB->columnPosition(QStringLiteral("Serial"));
    // Two clicks sort descending: S30 first, S30 to S02 in rows 0 to 28, so locate puts S01 at row
    // 29.
    QVERIFY(page.gCIDB->sortByColumn(serial));
    QVERIFY(page.gCIDB->sortByColumn(serial));
    QCOMPARE(page.qAllCIs->displayText(0, page.qAllCIs->fieldIndex(QStringLiteral("Serial"))), QStringLiteral("S30"));
    QVERIFY(page.qAllCIs->locate(QStringLiteral("Serial"), QStringLiteral("S01")));
    QCOMPARE(page.qAllCIs->currentRow(), 29);
    // The refresh starts both lists at their first row again.
    page.bCIrefreshClick();
    QCOMPARE(page.qCIHistory->currentRow(), 0);
    QCOMPARE(page.qAllCIs->rowCount(), items);
    QVERIFY(m_errors.isEmpty());
}

// QTEST_MAIN supplies main for the test. The .moc include follows because the Q_OBJECT class is
// declared in this .cpp.
QTEST_MAIN(TstPageContents)
#include "tst_pagecontents.moc"
