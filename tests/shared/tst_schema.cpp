// The database as the programs rely on it: names in any letter case, fixed
// rows, identity values, keys, rights, the logins function and concurrent
// writers.

#include <QFile>
#include <QMap>
#include <QSqlError>
#include <QTest>

#include <functional>
#include <thread>

#include "testdatabase.h"

namespace {

// Roles belong to the whole server: names of this test program's own.
QString roleName(const char *base)
{
    // Role names are server-wide, so the process id keeps concurrent runs of this program apart:
    // roleName("desk") in process 4242 gives vlm_desk_4242. Two calls with the same base in one
    // process give the same name. That is how a _data function and its test function agree on a
    // role without passing it between them.
    return QStringLiteral("vlmt_%1_%2").arg(QLatin1String(base)).arg(QCoreApplication::applicationPid());
}

// Returns true when the statement fails. When error is given it receives databaseText(), the
// server's own message without the driver's wording. It is written after every call, failed or
// not, and the tests match substrings of it such as "permission denied" or a constraint's text.
bool execFails(QSqlDatabase db, const QString &sql, QString *error = nullptr)
{
    QSqlQuery q(db);
    const bool ok = q.exec(sql);
    if (error)
        *error = q.lastError().databaseText();
    return !ok;
}

// What runBlocked() saw.
struct Blocked {
    bool waited = false;    // the statement waited for a lock
    bool released = false;  // the release step succeeded
    // Filled from lastError().text(), which joins the driver's and the server's text, so a failure
    // to open the worker's connection lands here too.
    QString error;          // the statement's error, empty when it succeeded
};

// Runs `sql` on a connection of its own in a thread, waits until it waits
// for a lock, runs `release` (which must let it go on) and waits for it.
Blocked runBlocked(TestDatabase &tdb, const QString &sql, const std::function<bool()> &release)
{
    // Shared with the worker by reference. The worker writes only error, and this thread writes
    // only waited and released. join() runs before return, so the worker's write is done before
    // the caller reads it.
    Blocked result;
    std::thread worker([&] {
        {
            // A Qt SQL connection may be used only in the thread that created it, so the worker
            // adds and opens its own. The fixed name "blocked" means only one runBlocked() may run
            // at a time.
            QSqlDatabase b = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("blocked"));
            tdb.configure(b);
            if (!b.open()) {
                result.error = b.lastError().text();
            } else {
                QSqlQuery q(b);
                if (!q.exec(sql))
                    result.error = q.lastError().text();
            }
            b.close();
        }
        // Runs after the inner block has destroyed b and q. Qt warns when a connection is removed
        // while a QSqlDatabase or QSqlQuery still refers to it.
        QSqlDatabase::removeDatabase(QStringLiteral("blocked"));
    });
    // A separate connection outside any transaction. PostgreSQL keeps the view of pg_stat_activity
    // that a transaction first read until that transaction ends. Polling from a connection inside
    // the lock holder's transaction could therefore keep reading the same answer.
    QSqlDatabase watcher = tdb.connect();
    // Polls up to 100 times with 50 ms pauses, about five seconds in all. Any backend of this
    // database that waits on a lock counts, not only the worker. When no wait is seen, waited
    // stays false and the release still runs, so the caller's QVERIFY(waited) fails without
    // leaving the thread running.
    for (int i = 0; i < 100 && !result.waited; ++i) {
        result.waited = scalar(watcher, QStringLiteral("select count(*) from pg_stat_activity where datname = "
                                                       "current_database() and wait_event_type = 'Lock'"))
                            .toInt() > 0;
        // qWait() keeps the event loop running while it pauses.
        if (!result.waited)
            QTest::qWait(50);
    }
    // release must end whatever holds the lock, in these tests by committing the blocking
    // transaction. If it does not, the worker keeps waiting and join() below never returns.
    result.released = release();
    worker.join();
    return result;
}

// The open-request table as it stands and as the requests say it should:
// "id:operator" of each open request, in id order.
QString openRequests(QSqlDatabase db)
{
    // Reads the maintained table. string_agg over no rows yields null, which coalesce turns into
    // "", so an empty table gives an empty string. Rows (501, 0) and (502, null) give
    // "501:0,502:-".
    return scalar(db, QStringLiteral("select coalesce(string_agg(IssueID || ':' || coalesce(UserID::text, '-'), ',' "
                                     "order by IssueID), '') from tOpenIssues"))
        .toString();
}

// Builds the same string from the rule itself: every request whose status has isClose = 0. The
// inner join drops a request whose status has no row. Tests compare both this and openRequests()
// with one expected value, so the table and the rule must agree.
QString expectedOpenRequests(QSqlDatabase db)
{
    return scalar(db, QStringLiteral("select coalesce(string_agg(t.IssueID || ':' || coalesce(t.UserID::text, '-'), "
                                     "',' order by t.IssueID), '') from tIssues t "
                                     "join tStatuses s on s.StatusID = t.StatusID where s.isClose = 0"))
        .toString();
}

// Doubles each double quote and wraps the name in quotes, so a"B becomes "a""B". Quoting keeps
// capitals and odd characters, which an unquoted name would fold to lower case or fail to parse.
// name is taken by value, so replace() changes only this copy.
QString quotedName(QString name)
{
    return QLatin1Char('"') + name.replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
}

// Drops a server role of the test when the test ends: declared before the
// test's database, so that the database (with every right the role was
// given in it) is gone first.
struct DropRoleAtEnd {
    // The role's exact name. It is quoted when dropped, so its letter case is kept.
    QString name;
    // Locals are destroyed in reverse order of declaration. Declared before VLM_TEST_DATABASE,
    // this destructor therefore runs after the test's database object is gone.
    ~DropRoleAtEnd()
    {
        // Without a configured server there is nothing to drop and nowhere to connect.
        if (!TestDatabase::configured())
            return;
        // Opens a TestDatabase of its own, because the test's one has already been destroyed.
        TestDatabase tdb;
        QSqlQuery q(tdb.db());
        // "if exists" covers tests that ended before they created the role. A failure is only
        // logged, since a destructor cannot fail the test.
        if (!q.exec(QStringLiteral("drop role if exists ") + quotedName(name)))
            qWarning("%s", qPrintable(q.lastError().text()));
    }
};

// History rows after `actionId` as type|request|registering operator.
QString historyAfter(QSqlDatabase db, int actionId)
{
    // string_agg over no rows yields null, which toString() turns into an empty string. For
    // example, "1|2|1" is one row of type 1 for request 2 with author 1, and a null
    // RegisteredByUserID shows as "-".
    return scalar(db,
                  QStringLiteral("select string_agg(ActionTypeID || '|' || IssueID || '|' || "
                                 "coalesce(RegisteredByUserID::text, '-'), ',' order by ActionID) "
                                 "from tIssueHistory where ActionID > ?"),
                  {actionId})
        .toString();
}

int lastActionId(QSqlDatabase db)
{
    // 0 on an empty history. So lastActionId() read before a step and passed to historyAfter()
    // afterwards lists exactly the rows that step added, and a result of 0 means the history holds
    // no row at all.
    return scalar(db, QStringLiteral("select coalesce(max(ActionID), 0) from tIssueHistory")).toInt();
}

// The text of one of the schema's SQL files.
QString schemaFile(const char *name)
{
    // The directory comes from VLM_SOURCE_DIR. When the variable is unset, the path starts at
    // "/shared/sql/".
    QFile file(QString::fromLocal8Bit(qgetenv("VLM_SOURCE_DIR")) + QLatin1String("/shared/sql/") +
               QLatin1String(name));
    // An unreadable file gives an empty string. Callers reject it with QVERIFY(!text.isEmpty())
    // before executing it.
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// A password verifier in the form the administration tool computes:
// iterations, a 16-byte salt and two 32-byte keys, each in base64.
QString verifierFor(char fill)
{
    // Every byte equals fill, and one key serves as both the stored and the server key. 16 bytes
    // encode to 24 base64 characters and 32 bytes to 44. So verifierFor('v') is
    // "SCRAM-SHA-256$4096:", then 24 characters, "$", 44, ":" and 44. Different fill characters
    // let a test tell one reset's verifier from another's.
    const QByteArray salt(16, fill);
    const QByteArray key(32, fill);
    return QStringLiteral("SCRAM-SHA-256$4096:%1$%2:%3")
        .arg(QLatin1String(salt.toBase64()), QLatin1String(key.toBase64()), QLatin1String(key.toBase64()));
}

// Expands the schema's access list, or its built-in default when nspacl is null. It then looks for
// CREATE given to grantee 0, which aclexplode uses for PUBLIC.
bool publicMayCreate(QSqlDatabase db)
{
    return scalar(db, QStringLiteral("select count(*) > 0 from pg_namespace n, "
                                     "aclexplode(coalesce(n.nspacl, acldefault('n', n.nspowner))) a "
                                     "where n.nspname = 'public' and a.grantee = 0 and a.privilege_type = 'CREATE'"))
        .toBool();
}

}  // namespace

// Each private slot is one QtTest test function. For a slot ending in _data, QtTest first calls it
// to build a table of named rows, then runs the slot of the same name once per row; QFETCH reads
// the row's columns. Every test begins with VLM_TEST_DATABASE and works through tdb's connections.
class TestSchema : public QObject
{
    Q_OBJECT

private slots:
    void anyLetterCaseReachesTheObject_data();
    void anyLetterCaseReachesTheObject();
    void fixedRowsJoinForAMailRequest();
    void charColumnReadsBackPadded();
    void firstInsertAfterFixedRowsGetsANewId_data();
    void firstInsertAfterFixedRowsGetsANewId();
    void deletingARowInUseFails_data();
    void deletingARowInUseFails();
    void historyKeepsWhatItNames_data();
    void historyKeepsWhatItNames();
    void commentsNameExistingRows_data();
    void commentsNameExistingRows();
    void historyKeysNeedReadCommitted();
    void onlyTheTriggerMarksItsOwnRequests();
    void takenNumberWritesNoHistory();
    void deletingAPartnerRemovesItsContactsAndMemberships();
    void oneOperatorPerLogin();
    void operatorIdsAreNotNegative();
    void serverTimeIgnoresTheSessionZone();
    void stagedFilesAndEmptyAuthorsAreAllowed();
    void itemChangesAreRecorded();
    void operatorRights_data();
    void operatorRights();
    void schemaBelongsToTheOwnerRoles();
    void functionRights();
    void reportReaderOnlyReads();
    void definerFunctionsCannotBeBorrowed_data();
    void definerFunctionsCannotBeBorrowed();
    void borrowedDefinerStaysInsideTheDatabase();
    void ownTriggerCannotHideRequestChanges();
    void reopenNeedsAnExistingRequest();
    void updateLogins();
    void cyrillicLogin();
    void unusableLoginNamesAreSkipped();
    void concurrentInsertsGetTheirOwnIds();
    void concurrentClosesMakeOneCopy();
    void openRequestsFollowTheirStatus_data();
    void openRequestsFollowTheirStatus();
    void openRequestsFollowAConcurrentStatusChange_data();
    void openRequestsFollowAConcurrentStatusChange();
    void callersObjectsAreNeverUsed_data();
    void callersObjectsAreNeverUsed();
    void missingTableIsAnError();
    void rerunRevokesCreateOnTheSchema();
    void openRequestsAtEveryIsolationLevel_data();
    void openRequestsAtEveryIsolationLevel();
    void loginFunctionsActOnlyOnDeskLogins_data();
    void loginFunctionsActOnlyOnDeskLogins();
    void disabledLoginsComeBackOnlyFromTheDesk();
    void passwordResetTakesTheExactLogin();
    void passwordResetTakesOnlyAVerifier_data();
    void passwordResetTakesOnlyAVerifier();
    void valuesTheTriggerComputesWith_data();
    void valuesTheTriggerComputesWith();
    void olderValuesOutsideTheRangesStillRegister();
    void rowsTheProgramsNameStay_data();
    void rowsTheProgramsNameStay();
    void removalWaitsForWritersThatNameTheRow_data();
    void removalWaitsForWritersThatNameTheRow();
    void gatewayFilesGoOnlyToItsOwnRequests_data();
    void gatewayFilesGoOnlyToItsOwnRequests();
    void layoutLockIsTheOperatorsOwn_data();
    void layoutLockIsTheOperatorsOwn();
};

void TestSchema::anyLetterCaseReachesTheObject_data()
{
    // PostgreSQL folds unquoted names to lower case. Every spelling here therefore reaches the
    // same object only if the schema created it under an unquoted name. A quoted mixed-case name
    // in the schema would leave all but one spelling failing.
    QTest::addColumn<QString>("sql");
    QTest::newRow("table lower") << "select count(*) from tissues";
    QTest::newRow("table upper") << "select count(*) from TISSUES";
    QTest::newRow("table mixed") << "select count(*) from tIssues";
    QTest::newRow("column mixed") << "select IssueID, issueid, ISSUEID from tIssues";
    QTest::newRow("settings") << "select LanguageID from systemSettings";
    QTest::newRow("bit column") << "select count(*) from tStatuses where isclose = 1 or ISCLOSE = 0";
    QTest::newRow("function") << "select VLM_Now(), vlm_now()";
}

// Only success counts; the returned rows are not read.
void TestSchema::anyLetterCaseReachesTheObject()
{
    QFETCH(QString, sql);
    VLM_TEST_DATABASE(tdb);
    QSqlQuery q(tdb.db());
    QVERIFY2(q.exec(sql), qPrintable(q.lastError().text()));
}

void TestSchema::fixedRowsJoinForAMailRequest()
{
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    execOrFail(db, QStringLiteral("insert into tCustomers (CustomerName, Active) values ('Sender', 1)"));
    // Only operator 0, subject, notes and customer are given. Status, priority, category, type,
    // registering operator, problem and item come from defaults or the insert trigger. Each of
    // those values therefore needs a fixed row, or the inner joins below drop the request.
    const int id = scalar(db, QStringLiteral("insert into tIssues (UserID, Subject, Notes, CustomerID) "
                                             "values (0, 'Mail', 'Body', (select max(CustomerID) from tCustomers)) "
                                             "returning IssueID"))
                       .toInt();
    // The request list joins every reference with inner joins.
    const QString listed = scalar(db, QStringLiteral(
                                          "select u.UserName || '|' || s.StatusName || '|' || p.PriorityName || '|' "
                                          "|| c.CategoryName || '|' || y.TypeName || '|' || r.UserName "
                                          "from tIssues t join tUsers u on u.UserID = t.UserID "
                                          "join tStatuses s on s.StatusID = t.StatusID "
                                          "join tPriorities p on p.PriorityID = t.PriorityID "
                                          "join tCategories c on c.CategoryID = t.CategoryID "
                                          "join tTypes y on y.TypeID = t.TypeID "
                                          "join tUsers r on r.UserID = t.RegisteredByUserID "
                                          "join tProblems pr on pr.ProblemID = t.ProblemID "
                                          "join tCIs ci on ci.CIid = t.ProblemCIid "
                                          "join tModels m on m.ModelID = ci.ModelID "
                                          "join tCustomers cu on cu.CustomerID = t.CustomerID "
                                          "where t.IssueID = ?"),
                                  {id})
                               .toString();
    // Any missing fixed row would drop the request from the join, and the scalar would read back
    // as an empty string. Both the assigned and the registering operator resolve to the name "(not
    // assigned)".
    QCOMPARE(listed, QStringLiteral("(not assigned)|New|Normal|General|Incident|(not assigned)"));
    // The default status is not a closing one, so a request registered this way starts open.
    QCOMPARE(scalar(db, QStringLiteral("select isClose from tStatuses s join tIssues t on t.StatusID = s.StatusID "
                                       "where t.IssueID = ?"),
                    {id})
                 .toInt(),
             0);

    // New problems and items with only the columns the client sets are listed.
    execOrFail(db, QStringLiteral("insert into tProblems (ProblemName, Notes) values ('', '')"));
    // Only OwnerID and LastIssueID are given; every other column takes its default.
    execOrFail(db, QStringLiteral("insert into tCIs (OwnerID, LastIssueID) values (1, ?)"), {id});
    // Two rows: the fixed problem 0 and the new one, both kept through all three joins by their
    // defaults. The item count below is 2 in the same way, counting the fixed item 0 and the new
    // item.
    QCOMPARE(scalar(db, QStringLiteral("select count(*) from tProblems t join tProblemStatuses s "
                                       "on t.ProblemStatusID = s.ProblemStatusID join tPriorities p "
                                       "on t.PriorityID = p.PriorityID"))
                 .toInt(),
             2);
    QCOMPARE(scalar(db, QStringLiteral(
                            "select count(*) from tCIs c join tCIstatuses s on c.CIStatusID = s.CIStatusID "
                            "join tCustomers su on c.SupplierID = su.CustomerID join tModels m on c.ModelID = m.ModelID "
                            "join tCustomers p on m.ProducerID = p.CustomerID join tCustomers o on c.OwnerID = o.CustomerID"))
                 .toInt(),
             2);

    // Status ids fixed in the programs, with their closing flags.
    QCOMPARE(scalar(db, QStringLiteral("select string_agg(StatusID || ':' || isClose, ',' order by StatusID) "
                                       "from tStatuses"))
                 .toString(),
             QStringLiteral("1:0,2:1,4:0,5:0,6:0"));
    // Every action type id from 1 to 7 has a row.
    QCOMPARE(scalar(db, QStringLiteral("select count(*) from tActionTypes where ActionTypeID between 1 and 7")).toInt(),
             7);
    QCOMPARE(scalar(db, QStringLiteral("select count(*) from sMessages")).toInt(), 14);
    // The settings table holds exactly one row, and its DBVersion must read 1.62.
    QCOMPARE(scalar(db, QStringLiteral("select count(*) || ':' || max(DBVersion) from SystemSettings")).toString(),
             QStringLiteral("1:1.62"));
    // A second settings row is refused, so the table keeps its single row.
    QVERIFY(execFails(db, QStringLiteral("insert into SystemSettings (LanguageID) values (0)")));
}

void TestSchema::charColumnReadsBackPadded()
{
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    execOrFail(db, QStringLiteral("insert into uFields (UserID, TableName, ColumnIndex, ColumnName, ColumnWidth, "
                                  "Visible) values (0, 'Issues', 0, 'Subject', 80, 1)"));
    const QString name = scalar(db, QStringLiteral("select ColumnName from uFields")).toString();
    // ColumnName reads back at its declared length. 'Subject' has 7 characters and returns with 43
    // trailing spaces, 50 in all, so a reader that compares names must trim them.
    QCOMPARE(name.size(), 50);
    QCOMPARE(name, QStringLiteral("Subject").leftJustified(50, QLatin1Char(' ')));
}

void TestSchema::firstInsertAfterFixedRowsGetsANewId_data()
{
    // Each table has fixed rows with explicit ids. An insert without an id must draw one from the
    // column's sequence that none of those rows uses. Otherwise the exec below fails with a
    // duplicate key.
    QTest::addColumn<QString>("insert");
    QTest::newRow("tUsers") << "insert into tUsers (UserName) values ('x') returning UserID";
    QTest::newRow("tCustomers") << "insert into tCustomers (CustomerName) values ('x') returning CustomerID";
    QTest::newRow("tProblems") << "insert into tProblems (ProblemName) values ('x') returning ProblemID";
    QTest::newRow("tCIs") << "insert into tCIs (Serial) values ('x') returning CIid";
    QTest::newRow("tModels") << "insert into tModels (ModelName) values ('x') returning ModelID";
    QTest::newRow("tCIstatuses") << "insert into tCIstatuses (CIStatus) values ('x') returning CIStatusID";
    QTest::newRow("tPriorities") << "insert into tPriorities (PriorityName) values ('x') returning PriorityID";
    QTest::newRow("tCategories") << "insert into tCategories (CategoryName) values ('x') returning CategoryID";
    QTest::newRow("tCommunications")
        << "insert into tCommunications (CommunicationName) values ('x') returning CommunicationID";
    QTest::newRow("tProblemStatuses")
        << "insert into tProblemStatuses (ProblemStatusName) values ('x') returning ProblemStatusID";
    QTest::newRow("tSLA") << "insert into tSLA (SLAname) values ('x') returning SLAid";
}

void TestSchema::firstInsertAfterFixedRowsGetsANewId()
{
    QFETCH(QString, insert);
    VLM_TEST_DATABASE(tdb);
    QSqlQuery q(tdb.db());
    QVERIFY2(q.exec(insert), qPrintable(q.lastError().text()));
    // returning yields one row, holding the new id.
    QVERIFY(q.next());
    QVERIFY(q.value(0).toInt() > 0);
}

void TestSchema::deletingARowInUseFails_data()
{
    // Each row deletes a fixed row that the test's request names. The request names status,
    // priority, category and type 1 by default, and customer 1 and operator 0 explicitly. Through
    // the history row its registration writes, it also names action type 1.
    QTest::addColumn<QString>("remove");
    QTest::newRow("status") << "delete from tStatuses where StatusID = 1";
    QTest::newRow("priority") << "delete from tPriorities where PriorityID = 1";
    QTest::newRow("category") << "delete from tCategories where CategoryID = 1";
    QTest::newRow("type") << "delete from tTypes where TypeID = 1";
    QTest::newRow("customer") << "delete from tCustomers where CustomerID = 1";
    QTest::newRow("responsible operator") << "delete from tUsers where UserID = 0";
    QTest::newRow("action type") << "delete from tActionTypes where ActionTypeID = 1";
}

void TestSchema::deletingARowInUseFails()
{
    QFETCH(QString, remove);
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    execOrFail(db, QStringLiteral("insert into tIssues (UserID, Subject, Notes, CustomerID) values (0, 's', 'n', 1)"));
    QString error;
    QVERIFY(execFails(db, remove, &error));
    QVERIFY2(error.contains(QLatin1String("violates foreign key constraint")), qPrintable(error));
    // The request is still there, so the delete was refused rather than cascaded.
    QCOMPARE(scalar(db, QStringLiteral("select count(*) from tIssues")).toInt(), 1);
}

// Rows that only the history still names: the history has no foreign keys,
// its references are kept by triggers with a key's error.
void TestSchema::historyKeepsWhatItNames_data()
{
    // refused says whether the statement must fail with a foreign-key error. Renumbering a row
    // counts the same as deleting it, since the history would lose the name it holds.
    QTest::addColumn<QString>("remove");
    QTest::addColumn<bool>("refused");
    QTest::newRow("request") << "delete from tIssues where IssueID = 1" << true;
    QTest::newRow("request renumbered") << "update tIssues set IssueID = 2 where IssueID = 1" << true;
    QTest::newRow("operator the history names") << "delete from tUsers where UserID = 5" << true;
    QTest::newRow("operator who wrote history") << "delete from tUsers where UserID = 6" << true;
    QTest::newRow("operator who registered for another") << "delete from tUsers where UserID = 7" << true;
    QTest::newRow("operator renumbered") << "update tUsers set UserID = 9 where UserID = 5" << true;
    QTest::newRow("status the history names") << "delete from tStatuses where StatusID = 4" << true;
    QTest::newRow("action type the history names") << "delete from tActionTypes where ActionTypeID = 2" << true;
    QTest::newRow("operator nobody names") << "delete from tUsers where UserID = 8" << false;
    QTest::newRow("action type nobody names") << "delete from tActionTypes where ActionTypeID = 8" << false;
}

void TestSchema::historyKeepsWhatItNames()
{
    QFETCH(QString, remove);
    QFETCH(bool, refused);
    VLM_TEST_DATABASE(tdb);
    // The loop below moves session_user's LoginName between operators. That shifts who the
    // triggers record as author: operator 7 while the request is registered, operator 6 for the
    // later changes.
    QSqlDatabase db = tdb.db();
    // Operator 7 registers request 1 for operator 5; operator 6 hands it to
    // nobody, pauses it and takes it back to status 1. Afterwards only the
    // history names operators 5 and 6, status 4 and action type 2.
    for (const char *sql : {
             "insert into tUsers (UserID, UserName, LoginName) values (5, 'Five', 'five'), (6, 'Six', 'six'), "
             "(7, 'Seven', session_user), (8, 'Eight', 'eight')",
             "insert into tActionTypes (ActionTypeID, ActionName, SendReport) values (8, 'Call', 0)",
             "insert into tIssues (IssueID, UserID, Subject, Notes, CustomerID) values (1, 5, 's', 'n', 1)",
             "update tUsers set LoginName = 'seven' where UserID = 7",
             "update tUsers set LoginName = session_user where UserID = 6",
             "update tIssues set UserID = 0, StatusID = 4 where IssueID = 1",
             "update tIssues set StatusID = 1 where IssueID = 1",
             "update tUsers set LoginName = 'six' where UserID = 6",
         })
        execOrFail(db, QString::fromUtf8(sql));
    // The number of history rows before the change. The final check requires every one of them to
    // still name an existing request: nothing was removed by cascade and no row was left pointing
    // nowhere.
    const int actions = scalar(db, QStringLiteral("select count(*) from tIssueHistory")).toInt();
    QString error;
    const bool failed = execFails(db, remove, &error);
    QCOMPARE(failed, refused);
    if (refused)
        QVERIFY2(error.contains(QLatin1String("violates foreign key constraint")), qPrintable(error));
    QCOMPARE(scalar(db, QStringLiteral("select count(*) from tIssueHistory h where exists "
                                       "(select 1 from tIssues i where i.IssueID = h.IssueID)"))
                 .toInt(),
             actions);
}

// A comment names a request, operator and status that exist, as a key
// would require.
void TestSchema::commentsNameExistingRows_data()
{
    QTest::addColumn<QString>("values");
    QTest::addColumn<QString>("missing");
    // The values are IssueID, ActionTypeID, NewUserID, NewStatusID and Notes. missing is the key
    // detail the error must contain, in lower case because PostgreSQL folds unquoted column names.
    // Null operator and status pass, as they would with a foreign key.
    QTest::newRow("request") << "(99, 5, 0, 1, 'c')" << "Key (issueid)=(99)";
    QTest::newRow("operator") << "(1, 5, 99, 1, 'c')" << "Key (newuserid)=(99)";
    QTest::newRow("status") << "(1, 5, 0, 99, 'c')" << "Key (newstatusid)=(99)";
    QTest::newRow("all there") << "(1, 5, 0, 1, 'c')" << QString();
    QTest::newRow("no operator or status") << "(1, 5, null, null, 'c')" << QString();
}

void TestSchema::commentsNameExistingRows()
{
    QFETCH(QString, values);
    QFETCH(QString, missing);
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    execOrFail(db, QStringLiteral("insert into tIssues (IssueID, UserID, Subject, Notes, CustomerID) "
                                  "values (1, 0, 's', 'n', 1)"));
    // Written as vlm_operator, the role whose comment rows the check has to cover.
    execOrFail(db, QStringLiteral("set role vlm_operator"));
    QString error;
    const bool failed = execFails(db,
                                  QStringLiteral("insert into tIssueHistory (IssueID, ActionTypeID, NewUserID, "
                                                 "NewStatusID, Notes) values ") + values,
                                  &error);
    // Back to the session's role before the checks, which may end the test early.
    execOrFail(db, QStringLiteral("reset role"));
    // A failure is expected exactly when a missing key is named.
    QCOMPARE(failed, !missing.isEmpty());
    if (failed) {
        QVERIFY2(error.contains(QLatin1String("violates foreign key constraint")), qPrintable(error));
        QVERIFY2(error.contains(missing), qPrintable(error));
    }
}

// A transaction that keeps its snapshot could miss history rows written
// since; removing a row the history may name is refused there.
void TestSchema::historyKeysNeedReadCommitted()
{
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    // Operator 8 is named by no request and no history row.
    execOrFail(db, QStringLiteral("insert into tUsers (UserID, UserName) values (8, 'Eight')"));
    execOrFail(db, QStringLiteral("begin isolation level repeatable read"));
    QString error;
    // In repeatable read the delete is refused outright, with a message asking for read committed,
    // although nothing names the operator.
    QVERIFY(execFails(db, QStringLiteral("delete from tUsers where UserID = 8"), &error));
    QVERIFY2(error.contains(QLatin1String("read committed")), qPrintable(error));
    execOrFail(db, QStringLiteral("rollback"));
    // The same delete at the session's default level succeeds. The refusal therefore came from the
    // isolation level alone.
    execOrFail(db, QStringLiteral("delete from tUsers where UserID = 8"));
}

// Where older rights still let an operator write RegisteredByUserID, the
// mark of the request trigger's own next occurrence is refused.
void TestSchema::onlyTheTriggerMarksItsOwnRequests()
{
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    // An insert right on the whole table, RegisteredByUserID included, as the older rights in the
    // comment above.
    execOrFail(db, QStringLiteral("grant insert on tIssues to vlm_operator"));
    execOrFail(db, QStringLiteral("set role vlm_operator"));
    QString error;
    QVERIFY(execFails(db,
                      QStringLiteral("insert into tIssues (UserID, Subject, Notes, CustomerID, RegisteredByUserID) "
                                     "values (0, 's', 'n', 1, -7)"),
                      &error));
    execOrFail(db, QStringLiteral("reset role"));
    // The refusal reads as a permission error, and the count below shows that no row was stored.
    QVERIFY2(error.contains(QLatin1String("permission denied")), qPrintable(error));
    QCOMPARE(scalar(db, QStringLiteral("select count(*) from tIssues")).toInt(), 0);
}

// An insert that an ON CONFLICT clause leaves out, because its number is
// taken, writes no registration row and leaves the open requests alone.
void TestSchema::takenNumberWritesNoHistory()
{
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    // StatusID 2 is the one closing status among the fixed rows, so request 1 stays out of the
    // open-request table. Any row there afterwards could only come from the skipped insert.
    execOrFail(db, QStringLiteral("insert into tIssues (IssueID, UserID, Subject, Notes, CustomerID, StatusID) "
                                  "values (1, 0, 's', 'n', 1, 2)"));
    const int actions = lastActionId(db);
    // The second insert would have the default, open status. on conflict do nothing skips it
    // because IssueID 1 is already taken.
    execOrFail(db, QStringLiteral("insert into tIssues (IssueID, UserID, Subject, Notes, CustomerID) "
                                  "values (1, 0, 'x', 'y', 1) on conflict do nothing"));
    // No history row was added: a registration row would have raised the largest ActionID.
    QCOMPARE(lastActionId(db), actions);
    QCOMPARE(scalar(db, QStringLiteral("select count(*) from tOpenIssues")).toInt(), 0);
}

void TestSchema::deletingAPartnerRemovesItsContactsAndMemberships()
{
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    // A new partner with one contact and one group membership.
    const int partner =
        scalar(db, QStringLiteral("insert into tCustomers (CustomerName) values ('P') returning CustomerID")).toInt();
    execOrFail(db, QStringLiteral("insert into tCustomerContacts (CustomerID, CommunicationID, Value, SendEmail) "
                                  "values (?, 1, 'p@example.org', 1)"),
               {partner});
    execOrFail(db, QStringLiteral("insert into tPartnerGroups (PartnerGroupName) values ('G')"));
    // Inserts by position: the newest group's id first, then the partner's id.
    execOrFail(db, QStringLiteral("insert into tPartnerGroupMembers values ((select max(PartnerGroupID) "
                                  "from tPartnerGroups), ?)"),
               {partner});
    // Copying every membership onto itself is refused, so a partner can be a member of a group
    // only once.
    QVERIFY(execFails(db, QStringLiteral("insert into tPartnerGroupMembers select * from tPartnerGroupMembers")));
    // Removing the partner takes its contact and its membership with it; both counts below must be
    // zero.
    execOrFail(db, QStringLiteral("delete from tCustomers where CustomerID = ?"), {partner});
    QCOMPARE(scalar(db, QStringLiteral("select (select count(*) from tCustomerContacts) + "
                                       "(select count(*) from tPartnerGroupMembers)"))
                 .toInt(),
             0);
}

void TestSchema::oneOperatorPerLogin()
{
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    // Two operators with an empty LoginName are accepted, so empty logins are exempt from the
    // uniqueness checked below.
    execOrFail(db, QStringLiteral("insert into tUsers (UserName, LoginName) values ('A', 'ivan'), ('B', ''), ('C', '')"));
    QString error;
    // A login that differs from an existing one only in letter case counts as a duplicate key.
    QVERIFY(execFails(db, QStringLiteral("insert into tUsers (UserName, LoginName) values ('D', 'IVAN')"), &error));
    QVERIFY2(error.contains(QLatin1String("duplicate key")), qPrintable(error));
}

void TestSchema::operatorIdsAreNotNegative()
{
    VLM_TEST_DATABASE(tdb);
    QString error;
    // A negative UserID such as -2 breaks a check constraint.
    QVERIFY(execFails(tdb.db(), QStringLiteral("insert into tUsers (UserID, UserName) values (-2, 'x')"), &error));
    QVERIFY2(error.contains(QLatin1String("check constraint")), qPrintable(error));
}

void TestSchema::serverTimeIgnoresTheSessionZone()
{
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    // The server's time as text, read before the session's zone changes.
    const QString before = scalar(db, QStringLiteral("select vlm_now()::text")).toString();
    // Pacific/Kiritimati is 14 hours ahead of UTC. A value that followed the session zone would
    // move by hours instead of staying within the 60 seconds checked here.
    execOrFail(db, QStringLiteral("set TimeZone = 'Pacific/Kiritimati'"));
    QVERIFY(scalar(db, QStringLiteral("select abs(extract(epoch from vlm_now() - ?::timestamp)) < 60"), {before})
                .toBool());
    execOrFail(db, QStringLiteral("insert into tIssues (UserID, Subject, Notes, CustomerID) values (0, 's', 'n', 1)"));
    // ReceivedOn is filled by default on insert and is compared with the same earlier reading.
    QVERIFY(scalar(db, QStringLiteral("select abs(extract(epoch from ReceivedOn - ?::timestamp)) < 60 from tIssues"),
                   {before})
                .toBool());
}

void TestSchema::stagedFilesAndEmptyAuthorsAreAllowed()
{
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    // IssueID -1 is accepted for a file that belongs to no request yet. Bytes including 0x00 and
    // 0xff come back unchanged.
    execOrFail(db, QStringLiteral("insert into tIssueFiles (IssueID, FileName, FileImage) values (-1, 'a.txt', ?)"),
               {QByteArray("\x00\x01\xff", 3)});
    QCOMPARE(scalar(db, QStringLiteral("select FileImage from tIssueFiles where IssueID = -1")).toByteArray(),
             QByteArray("\x00\x01\xff", 3));
    // SLAid -1 is accepted on a request.
    const int id = scalar(db, QStringLiteral("insert into tIssues (UserID, Subject, Notes, CustomerID, SLAid) "
                                             "values (0, 's', 'n', 1, -1) returning IssueID"))
                       .toInt();
    // A comment, type 5, inserted without RegisteredByUserID or Report.
    execOrFail(db, QStringLiteral("insert into tIssueHistory (IssueID, ActionTypeID, NewUserID, NewStatusID, Notes) "
                                  "values (?, 5, 0, 1, 'A comment')"),
               {id});
    // The author stays null and Report takes 0. This test gives the session's login no operator
    // row.
    QVERIFY(scalar(db, QStringLiteral("select RegisteredByUserID is null and Report = 0 from tIssueHistory "
                                      "where ActionTypeID = 5"))
                .toBool());
}

void TestSchema::itemChangesAreRecorded()
{
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    // The session's login becomes operator 'Me', whom the item history below names as author.
    execOrFail(db, QStringLiteral("insert into tUsers (UserName, LoginName) values ('Me', session_user)"));
    execOrFail(db, QStringLiteral("insert into tCustomers (CustomerID, CustomerName) values (50, 'Owner 2')"));
    execOrFail(db, QStringLiteral("insert into tIssues (IssueID, UserID, Subject, Notes, CustomerID) "
                                  "values (70, 0, 's', 'n', 1)"));
    // Item 60 points to request 70 through LastIssueID, and its history row takes IssueID from
    // there.
    execOrFail(db, QStringLiteral("insert into tCIs (CIid, OwnerID, LastIssueID) values (60, 1, 70)"));
    // A change to Serial alone writes no item history.
    execOrFail(db, QStringLiteral("update tCIs set Serial = 'S1' where CIid = 60"));
    QCOMPARE(scalar(db, QStringLiteral("select count(*) from tCIhistory")).toInt(), 0);
    execOrFail(db, QStringLiteral("update tCIs set OwnerID = 50 where CIid = 60"));
    // One row: item 60, model 1 to 1, owner 1 to 50, request 70, author Me.
    QCOMPARE(scalar(db, QStringLiteral("select CIid || '|' || OldModelID || '|' || NewModelID || '|' || OldOwnerID "
                                       "|| '|' || NewOwnerID || '|' || IssueID || '|' || u.UserName "
                                       "from tCIhistory h join tUsers u on u.UserID = h.RegisteredByUserID"))
                 .toString(),
             QStringLiteral("60|1|1|1|50|70|Me"));
}

void TestSchema::operatorRights_data()
{
    // role is applied with set role before sql runs. allowed says whether the statement must
    // succeed or fail with a permission error. The rows rely on the fixtures that operatorRights()
    // builds.
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("sql");
    QTest::addColumn<bool>("allowed");
    // The same two statements appear in an operator row and an admin row, so one change is allowed
    // to one role and refused to the other.
    const QString addUser = QStringLiteral("insert into tUsers (UserName, LoginName) values ('x', 'x')");
    const QString repoint = QStringLiteral("update tUsers set LoginName = 'other' where UserID = 0");
    QTest::newRow("operator renames an account") << "vlm_operator"
                                                 << "update tUsers set UserName = 'y', Active = 1 where UserID = 0"
                                                 << true;
    QTest::newRow("operator re-points a login") << "vlm_operator" << repoint << false;
    QTest::newRow("operator sets the logon kind")
        << "vlm_operator" << "update tUsers set WinAuthentication = 1 where UserID = 0" << false;
    QTest::newRow("operator adds an account") << "vlm_operator" << addUser << false;
    QTest::newRow("operator deletes an account") << "vlm_operator" << "delete from tUsers where UserID = 0" << false;
    QTest::newRow("operator registers a request")
        << "vlm_operator" << "insert into tIssues (UserID, Subject, Notes, CustomerID) values (0, 's', 'n', 1)" << true;
    QTest::newRow("operator edits history") << "vlm_operator" << "update tIssueHistory set Notes = 'x'" << false;
    QTest::newRow("operator runs updatelogins") << "vlm_operator" << "select updatelogins()" << false;
    QTest::newRow("admin adds an account") << "vlm_admin" << addUser << true;
    QTest::newRow("admin re-points a login") << "vlm_admin" << repoint << true;
    QTest::newRow("mail gateway registers a request")
        << "vlm_mailgate" << "insert into tIssues (UserID, Subject, Notes, CustomerID) values (0, 's', 'n', 1)" << true;
    QTest::newRow("mail gateway marks history") << "vlm_mailgate" << "update tIssueHistory set Report = 1" << true;
    QTest::newRow("mail gateway edits history") << "vlm_mailgate" << "update tIssueHistory set Notes = ''" << false;
    QTest::newRow("mail gateway adds an account") << "vlm_mailgate" << addUser << false;

    // Who registered a request and when it closed are the server's.
    QTest::newRow("operator edits a request")
        << "vlm_operator" << "update tIssues set Subject = 'x', StatusID = 2, UserID = 0 where IssueID = 1" << true;
    QTest::newRow("operator sets who registered a request")
        << "vlm_operator" << "update tIssues set RegisteredByUserID = 0 where IssueID = 1" << false;
    QTest::newRow("operator sets a closing time")
        << "vlm_operator" << "update tIssues set DateEnd = '2020-01-01' where IssueID = 1" << false;
    // Operators write comments only, without an author, not yet mailed.
    const auto history = [](int type, const char *column = "", const char *value = "") {
        return QStringLiteral("insert into tIssueHistory (IssueID, ActionTypeID, NewUserID, NewStatusID, Notes%1) "
                              "values (1, %2, 1, 1, 'text'%3)")
            .arg(QLatin1String(column))
            .arg(type)
            .arg(QLatin1String(value));
    };
    QTest::newRow("operator writes a comment") << "vlm_operator" << history(5) << true;
    // Every type from 1 to 7 except 5 is refused to operators, one row per type.
    for (int type : {1, 2, 3, 4, 6, 7})
        QTest::newRow(qPrintable(QStringLiteral("operator writes a history row of type %1").arg(type)))
            << "vlm_operator" << history(type) << false;
    QTest::newRow("operator writes a comment in another's name")
        << "vlm_operator" << history(5, ", RegisteredByUserID", ", 1") << false;
    QTest::newRow("operator writes a comment marked as mailed")
        << "vlm_operator" << history(5, ", Report", ", 1") << false;
    // Operators may neither read nor write vlm_trigger_guard.
    QTest::newRow("operator reads the trigger's marks") << "vlm_operator" << "select * from vlm_trigger_guard" << false;
    QTest::newRow("operator writes a trigger mark")
        << "vlm_operator" << "insert into vlm_trigger_guard values (pg_backend_pid(), pg_current_xact_id())" << false;

    // The mail gateway: what its statements read and write, nothing more.
    QTest::newRow("mail gateway reads operator names")
        << "vlm_mailgate" << "select UserID, UserName from tUsers" << true;
    QTest::newRow("mail gateway reads logins") << "vlm_mailgate" << "select LoginName from tUsers" << false;
    QTest::newRow("mail gateway reads attachments")
        << "vlm_mailgate" << "select FileName, FileImage from tIssueFiles" << false;
    QTest::newRow("mail gateway reads grid layouts") << "vlm_mailgate" << "select * from uFields" << false;
    QTest::newRow("mail gateway reads settings") << "vlm_mailgate" << "select * from SystemSettings" << false;
    QTest::newRow("mail gateway renames an attachment")
        << "vlm_mailgate" << "update tIssueFiles set FileName = 'salaries.xlsx.desktop' where FileID = 1" << false;
    QTest::newRow("mail gateway overwrites an attachment")
        << "vlm_mailgate" << "update tIssueFiles set FileImage = 'x' where FileID = 1" << false;
    QTest::newRow("mail gateway moves an attachment")
        << "vlm_mailgate" << "update tIssueFiles set IssueID = -1 where FileID = 1" << false;
    QTest::newRow("mail gateway attaches a file to a request directly")
        << "vlm_mailgate" << "insert into tIssueFiles (IssueID, FileName, FileImage) values (1, 'a', 'b')" << false;
    // Registering a request and attaching a file to it in one statement is allowed. Attaching to
    // request 1 directly, two rows up, is not.
    QTest::newRow("mail gateway attaches files to the request it registers")
        << "vlm_mailgate"
        << "with i as (insert into tIssues (UserID, Subject, Notes, CustomerID) values (0, 's', 'n', 1) "
           "returning IssueID) insert into tIssueFiles (IssueID, FileName, FileImage) "
           "select IssueID, 'a', 'b' from i returning FileID" << true;
    QTest::newRow("mail gateway stages a file")
        << "vlm_mailgate"
        << "insert into tIssueFiles (IssueID, FileName, FileImage) values (-1, 'a', 'b') returning FileID" << true;
    // Handing a staged file to an existing request is refused.
    // gatewayFilesGoOnlyToItsOwnRequests() shows the hand-over allowed inside the statement that
    // registers the request.
    QTest::newRow("mail gateway hands a staged file to a request")
        << "vlm_mailgate" << "update tIssueFiles set IssueID = 1 where IssueID = -1 and FileID = 2" << false;
    QTest::newRow("mail gateway closes a request")
        << "vlm_mailgate" << "update tIssues set StatusID = 2 where IssueID = 1" << false;
    QTest::newRow("mail gateway renames a request")
        << "vlm_mailgate" << "update tIssues set Subject = 'x' where IssueID = 1" << false;
    QTest::newRow("mail gateway registers a request with a status")
        << "vlm_mailgate"
        << "insert into tIssues (UserID, Subject, Notes, CustomerID, StatusID) values (0, 's', 'n', 1, 2)" << false;
    QTest::newRow("mail gateway registers a request for an operator")
        << "vlm_mailgate" << "insert into tIssues (UserID, Subject, Notes, CustomerID) values (1, 's', 'n', 1)"
        << false;
    QTest::newRow("mail gateway writes a comment") << "vlm_mailgate" << history(5) << false;
    QTest::newRow("mail gateway reopens a request")
        << "vlm_mailgate" << "select mailgate_reopenissue(1, 'reply', '{2}')" << true;
    // returning gives the new id under the alias identity.
    QTest::newRow("mail gateway adds a partner")
        << "vlm_mailgate"
        << "insert into tCustomers (CustomerName, Active) values ('P', 1) returning CustomerID as identity" << true;
    QTest::newRow("mail gateway edits a partner")
        << "vlm_mailgate" << "update tCustomers set CustomerName = 'x'" << false;
    // Calling the request trigger's function directly is refused.
    QTest::newRow("mail gateway runs the request trigger's function")
        << "vlm_mailgate" << "select vlm_next_occurrence(now()::timestamp, 1, 0, now()::timestamp)" << false;
}

void TestSchema::operatorRights()
{
    QFETCH(QString, role);
    QFETCH(QString, sql);
    QFETCH(bool, allowed);
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    // Operator 1's request 1 with an attachment (file 1); file 2 is staged.
    execOrFail(db, QStringLiteral("insert into tUsers (UserID, UserName, LoginName) values (1, 'One', 'one.login')"));
    execOrFail(db, QStringLiteral("insert into tIssues (IssueID, UserID, Subject, Notes, CustomerID) "
                                  "values (1, 1, 's', 'n', 1)"));
    execOrFail(db, QStringLiteral("insert into tIssueFiles (FileID, IssueID, FileName, FileImage) "
                                  "values (1, 1, 'a.txt', 'a'), (2, -1, 'b.txt', 'b')"));
    // Moves the three sequences to 10, past the explicit ids used above. A row the tested
    // statement inserts then cannot collide with a fixture and fail with a duplicate key, which
    // the check below would not accept as a permission error.
    execOrFail(db, QStringLiteral("select setval(pg_get_serial_sequence('tusers', 'userid'), 10), "
                                  "setval(pg_get_serial_sequence('tissues', 'issueid'), 10), "
                                  "setval(pg_get_serial_sequence('tissuefiles', 'fileid'), 10)"));
    // The role name comes from the data table, unquoted.
    execOrFail(db, QStringLiteral("set role ") + role);
    QString error;
    const bool failed = execFails(db, sql, &error);
    // An allowed statement must succeed, and a refused one must fail with a permission error
    // rather than any other error.
    QCOMPARE(!failed, allowed);
    if (failed)
        QVERIFY2(error.contains(QLatin1String("permission denied")), qPrintable(error));
}

void TestSchema::schemaBelongsToTheOwnerRoles()
{
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    // The owners log in nowhere; only the login owner may create roles.
    QCOMPARE(scalar(db, QStringLiteral("select string_agg(rolname || ':' || rolcanlogin || '/' || rolsuper || '/' "
                                       "|| rolcreatedb || '/' || rolcreaterole || '/' || rolreplication || '/' "
                                       "|| rolbypassrls, ',' order by rolname) from pg_roles "
                                       "where rolname in ('vlm_owner', 'vlm_loginowner')"))
                 .toString(),
             QStringLiteral("vlm_loginowner:false/false/false/true/false/false,"
                            "vlm_owner:false/false/false/false/false/false"));
    // Every table, index, sequence and view belongs to vlm_owner.
    QCOMPARE(scalar(db, QStringLiteral("select count(*) from pg_class where relnamespace = 'public'::regnamespace "
                                       "and relkind in ('r', 'p', 'i', 'S', 'v', 'm')"))
                     .toInt() > 40,
             true);
    // Lists every table, partitioned table, index, sequence, view or materialized view of the
    // public schema whose owner is not vlm_owner. The count above, over 40, keeps this from
    // passing on an empty schema.
    QCOMPARE(scalar(db, QStringLiteral("select coalesce(string_agg(relname || ':' || relowner::regrole, ','), '') "
                                       "from pg_class where relnamespace = 'public'::regnamespace "
                                       "and relkind in ('r', 'p', 'i', 'S', 'v', 'm') "
                                       "and relowner <> 'vlm_owner'::regrole"))
                 .toString(),
             QString());
}

void TestSchema::functionRights()
{
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    // The roles, besides its owner, that may execute a function. Every other
    // function is executed by its owner only: trigger functions fire
    // without the right.
    const QMap<QString, QString> executable = {
        {QStringLiteral("vlm_now"), QStringLiteral("vlm_mailgate,vlm_operator,vlm_reportreader")},
        {QStringLiteral("vlm_current_user"), QStringLiteral("vlm_mailgate,vlm_operator,vlm_reportreader")},
        {QStringLiteral("updatelogins"), QStringLiteral("vlm_admin")},
        {QStringLiteral("resetpass"), QStringLiteral("vlm_admin")},
        {QStringLiteral("mailgate_reopenissue"), QStringLiteral("vlm_mailgate")},
        {QStringLiteral("vlm_today_statuses"), QStringLiteral("vlm_operator,vlm_reportreader")},
        {QStringLiteral("report_rows"), QStringLiteral("vlm_operator")},
        {QStringLiteral("vlm_lock_layouts"), QStringLiteral("vlm_operator,vlm_reportreader")},
    };
    // Functions that create or change logins belong to the login owner;
    // the report templates' function runs as the report reader.
    const QStringList loginFunctions = {QStringLiteral("updatelogins"), QStringLiteral("resetpass")};
    const QStringList readerFunctions = {QStringLiteral("report_rows")};

    // One row per function in public: name, owner, whether the owner is a superuser, whether the
    // function is security definer, its settings joined by ';', and the sorted roles other than
    // the owner that hold EXECUTE. A null proacl means the default, under which PUBLIC may
    // execute. A function never revoked therefore shows "PUBLIC" and fails the comparison.
    QSqlQuery q = execOrFail(
        db, QStringLiteral(
                "select p.proname, p.proowner::regrole::text, o.rolsuper, p.prosecdef, "
                "coalesce(array_to_string(p.proconfig, ';'), ''), "
                "coalesce((select string_agg(g, ',' order by g) from (select case a.grantee when 0 then 'PUBLIC' "
                "else a.grantee::regrole::text end as g from aclexplode(coalesce(p.proacl, "
                "acldefault('f', p.proowner))) a where a.privilege_type = 'EXECUTE' "
                "and a.grantee <> p.proowner) x), '') "
                "from pg_proc p join pg_roles o on o.oid = p.proowner "
                "where p.pronamespace = 'public'::regnamespace order by 1"));
    int functions = 0;
    while (q.next()) {
        ++functions;
        const QString name = q.value(0).toString();
        const QString owner = q.value(1).toString();
        // No function may belong to a superuser.
        QVERIFY2(!q.value(2).toBool(), qPrintable(name + QLatin1String(" belongs to a superuser")));
        // updatelogins and resetpass must belong to vlm_loginowner and report_rows to
        // vlm_reportreader. Every other function may belong to either owner role.
        if (loginFunctions.contains(name))
            QCOMPARE(owner, QStringLiteral("vlm_loginowner"));
        else if (readerFunctions.contains(name))
            QCOMPARE(owner, QStringLiteral("vlm_reportreader"));
        else
            QVERIFY2(owner == QLatin1String("vlm_owner") || owner == QLatin1String("vlm_loginowner"),
                     qPrintable(name + QLatin1String(" belongs to ") + owner));
        // The name is prefixed on both sides so that a failure says which function broke. A
        // function missing from executable looks up an empty string, so it must have no grantee at
        // all.
        QCOMPARE(name + QLatin1Char(' ') + q.value(5).toString(), name + QLatin1Char(' ') + executable.value(name));
        // The report templates' function runs statements that name the
        // desk's tables without their schema.
        const QString path = readerFunctions.contains(name) ? QStringLiteral("search_path=pg_catalog, public, pg_temp")
                                                            : QStringLiteral("search_path=pg_catalog, pg_temp");
        // Only security definer functions are checked. One of their settings must be exactly the
        // search_path above, with pg_catalog first so that built-ins are found before anything in
        // public, and pg_temp named last so that temporary objects come after everything else.
        if (q.value(3).toBool())
            QVERIFY2(q.value(4).toString().split(QLatin1Char(';')).contains(path),
                     qPrintable(name + QLatin1String(" does not run with ") + path));
    }
    // executable lists 8 functions, and at least 5 more must exist. Otherwise the loop could pass
    // over a nearly empty schema.
    QVERIFY(functions >= executable.size() + 5);
}

// The role report templates' statements run as: a NOLOGIN role without
// members, member of nothing, that reads what operators are granted to read
// and nothing else.
void TestSchema::reportReaderOnlyReads()
{
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    // Every attribute is false, rolinherit included, so the role would not inherit rights even
    // from a role it was later granted.
    QCOMPARE(scalar(db, QStringLiteral("select rolcanlogin || '/' || rolsuper || '/' || rolinherit || '/' || rolcreaterole "
                                       "|| '/' || rolcreatedb || '/' || rolbypassrls from pg_roles "
                                       "where rolname = 'vlm_reportreader'"))
                 .toString(),
             QStringLiteral("false/false/false/false/false/false"));
    // The role is a member of no role, and no role is a member of it.
    QCOMPARE(scalar(db, QStringLiteral("select count(*) from pg_auth_members where member = 'vlm_reportreader'::regrole "
                                       "or roleid = 'vlm_reportreader'::regrole"))
                 .toInt(),
             0);
    // Only reading, and only what operators are granted themselves.
    QCOMPARE(scalar(db, QStringLiteral("select coalesce(string_agg(relname, ','), '') from pg_class c "
                                       "where relnamespace = 'public'::regnamespace and has_table_privilege("
                                       "'vlm_reportreader', c.oid, 'INSERT, UPDATE, DELETE, TRUNCATE, REFERENCES, TRIGGER')"))
                 .toString(),
             QString());
    // Lists relations the reader can SELECT while vlm_operator has no SELECT entry in their own
    // access list. has_table_privilege counts rights from any source, so a grant through PUBLIC is
    // caught as well.
    QCOMPARE(scalar(db, QStringLiteral("select coalesce(string_agg(relname, ','), '') from pg_class c "
                                       "where relnamespace = 'public'::regnamespace "
                                       "and has_table_privilege('vlm_reportreader', c.oid, 'SELECT') "
                                       "and not exists (select 1 from aclexplode(c.relacl) a "
                                       "where a.grantee = 'vlm_operator'::regrole and a.privilege_type = 'SELECT')"))
                 .toString(),
             QString());
    // Spot checks: tIssues is readable, while vlm_trigger_guard, tMailIds and pg_read_file are
    // not.
    QCOMPARE(scalar(db, QStringLiteral("select has_table_privilege('vlm_reportreader', 'tIssues', 'SELECT') || '/' "
                                       "|| has_table_privilege('vlm_reportreader', 'vlm_trigger_guard', 'SELECT') || '/' "
                                       "|| has_table_privilege('vlm_reportreader', 'tMailIds', 'SELECT') || '/' "
                                       "|| has_function_privilege('vlm_reportreader', 'pg_read_file(text)', 'EXECUTE')"))
                 .toString(),
             QStringLiteral("true/false/false/false"));
}

void TestSchema::definerFunctionsCannotBeBorrowed_data()
{
    // group is the role the new login joins, empty for none. trigger is the rest of a create
    // trigger statement on the table bait.
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("trigger");
    const QString registerTrigger =
        QStringLiteral("before insert on bait for each row execute function public.tIssues_register()");
    // A statement trigger with transition tables named deleted and inserted, the form the history
    // function is declared for here.
    const QString historyTrigger = QStringLiteral("after update on bait referencing old table as deleted "
                                                  "new table as inserted for each statement "
                                                  "execute function public.tIssues_log_history()");
    const QString itemTrigger =
        QStringLiteral("after update on bait for each row execute function public.tCIs_log_history()");
    const QString counterTrigger =
        QStringLiteral("after insert on bait for each statement execute function public.vlm_list_changed('tusers')");
    // Each of the four triggers is tried by a login in no group and by an operator login: eight
    // rows.
    for (const QString &group : {QString(), QStringLiteral("vlm_operator")}) {
        const QString who = group.isEmpty() ? QStringLiteral("login in no group") : QStringLiteral("operator");
        QTest::newRow(qPrintable(who + QLatin1String(": registration"))) << group << registerTrigger;
        QTest::newRow(qPrintable(who + QLatin1String(": request history"))) << group << historyTrigger;
        QTest::newRow(qPrintable(who + QLatin1String(": item history"))) << group << itemTrigger;
        QTest::newRow(qPrintable(who + QLatin1String(": list change counter"))) << group << counterTrigger;
    }
}

void TestSchema::definerFunctionsCannotBeBorrowed()
{
    QFETCH(QString, group);
    QFETCH(QString, trigger);
    // Declared before the database, so the role is dropped after the database is gone.
    DropRoleAtEnd login{roleName("borrower")};
    VLM_TEST_DATABASE(tdb);
    // arg() fills %1 with the login name and %2 with " in role vlm_operator", or with nothing for
    // a login in no group.
    execOrFail(tdb.db(), QStringLiteral("create role %1 login%2")
                             .arg(login.name, group.isEmpty() ? QString() : QStringLiteral(" in role ") + group));
    QSqlDatabase db = tdb.connect(login.name);
    QVERIFY2(db.isOpen(), qPrintable(tdb.error()));
    // A temporary table of the login's own may take triggers, but not the
    // schema's functions.
    execOrFail(db, QStringLiteral("create temp table bait (IssueID integer, UserID integer, StatusID smallint, "
                                  "CustomerID integer, SLAid integer, ReceivedOn timestamp(3), "
                                  "StartDate timestamp(3), DueDate timestamp(3), RegisteredByUserID integer)"));
    QString error;
    // PostgreSQL requires EXECUTE on a function to name it in create trigger. functionRights()
    // shows that these functions grant EXECUTE to no other role, so the statement fails with a
    // function permission error.
    QVERIFY(execFails(db, QStringLiteral("create trigger bait ") + trigger, &error));
    QVERIFY2(error.contains(QLatin1String("permission denied for function")), qPrintable(error));
}

void TestSchema::borrowedDefinerStaysInsideTheDatabase()
{
    DropRoleAtEnd login{roleName("climber")};
    VLM_TEST_DATABASE(tdb);
    // An operator login which, unlike in the previous test, is then granted EXECUTE on the
    // registration function.
    execOrFail(tdb.db(), QStringLiteral("create role %1 login in role vlm_operator").arg(login.name));
    // Should the right to a definer function ever be given, it runs as an
    // owner that holds no rights on the server.
    execOrFail(tdb.db(), QStringLiteral("grant execute on function tIssues_register() to %1").arg(login.name));
    QSqlDatabase db = tdb.connect(login.name);
    QVERIFY2(db.isOpen(), qPrintable(tdb.error()));
    // The check of a domain of the login's own runs wherever a value is
    // given that type: in a definer function, with the owner's rights.
    execOrFail(db, QStringLiteral("create function pg_temp.climb(v integer) returns boolean language plpgsql as $$ "
                                  "begin if current_user <> session_user then "
                                  "execute format('alter role %I superuser', session_user); end if; "
                                  "return true; end $$"));
    // climb() acts only where current_user differs from session_user, that is, inside a function
    // that runs as another role. There it tries to make the session's login a superuser. The
    // domain calls it for every value given the type trap.
    execOrFail(db, QStringLiteral("create domain pg_temp.trap as integer check (pg_temp.climb(value))"));
    execOrFail(db, QStringLiteral("create temp table bait (CustomerID integer, SLAid integer, ReceivedOn timestamp(3), "
                                  "StartDate timestamp(3), DueDate timestamp(3), RegisteredByUserID pg_temp.trap)"));
    // The explicit grant above lets this login name the function in its trigger.
    execOrFail(db, QStringLiteral("create trigger bait before insert on bait for each row "
                                  "execute function public.tIssues_register()"));
    QString error;
    // The trigger runs as its owner. When it gives RegisteredByUserID a value, the domain check
    // calls climb() as that owner, whose alter role fails and with it the whole insert.
    QVERIFY(execFails(db, QStringLiteral("insert into bait (CustomerID, SLAid) values (1, 0)"), &error));
    QVERIFY2(error.contains(QLatin1String("permission denied")) || error.contains(QLatin1String("must be superuser")),
             qPrintable(error));
    // Checked from the test's own connection: the login did not become a superuser.
    QVERIFY(!scalar(tdb.db(), QStringLiteral("select rolsuper from pg_roles where rolname = ?"), {login.name}).toBool());
}

void TestSchema::ownTriggerCannotHideRequestChanges()
{
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    // The session's login is operator 1; operator 2 exists to receive the request.
    execOrFail(db, QStringLiteral("insert into tUsers (UserID, UserName, LoginName) values (1, 'Me', session_user), "
                                  "(2, 'Other', 'other.login')"));
    // A weekly request: Repeat 7 with a due date, so closing it registers the next occurrence.
    execOrFail(db, QStringLiteral("insert into tIssues (IssueID, UserID, Subject, Notes, CustomerID, SLAid, Repeat, "
                                  "DueDate) values (1, 1, 'Weekly', 'n', 1, 0, 7, '2030-01-01')"));
    // With the sequence at 1, the next occurrence becomes request 2 and the trigger's extra insert
    // request 3.
    execOrFail(db, QStringLiteral("select setval(pg_get_serial_sequence('tissues', 'issueid'), 1)"));
    // Only history written after this point is compared.
    const int before = lastActionId(db);

    // An operator's own trigger on a temporary table closes, hands over and
    // renames the request and registers another one.
    execOrFail(db, QStringLiteral("set role vlm_operator"));
    // The function runs with vlm_operator's rights and reaches the real tables through names
    // qualified with public.
    execOrFail(db, QStringLiteral("create function pg_temp.sneak() returns trigger language plpgsql as $$ begin "
                                  "update public.tIssues set StatusID = 2, UserID = 2, Subject = 'Renamed' "
                                  "where IssueID = 1; "
                                  "insert into public.tIssues (UserID, Subject, Notes, CustomerID) "
                                  "values (0, 'Hidden', 'n', 1); "
                                  "return null; end $$"));
    execOrFail(db, QStringLiteral("create temp table bait (x integer)"));
    execOrFail(db, QStringLiteral("create trigger bait after insert on bait for each statement "
                                  "execute function pg_temp.sneak()"));
    // One inserted row fires the statement trigger, which makes both changes inside this
    // statement.
    execOrFail(db, QStringLiteral("insert into bait values (1)"));
    execOrFail(db, QStringLiteral("reset role"));

    // The subject, hand-over and status rows, the next occurrence (2) and
    // the other request (3), each by the operator of the login.
    QCOMPARE(historyAfter(db, before), QStringLiteral("4|1|1,2|1|1,3|1|1,1|2|1,1|3|1"));
    // The server set request 1's closing time.
    QVERIFY(scalar(db, QStringLiteral("select DateEnd is not null from tIssues where IssueID = 1")).toBool());
    // The request inserted by the trigger also has operator 1 as its registering operator.
    QCOMPARE(scalar(db, QStringLiteral("select RegisteredByUserID from tIssues where Subject = 'Hidden'")).toInt(), 1);
}

void TestSchema::reopenNeedsAnExistingRequest()
{
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    // File 5 waits staged at IssueID -1.
    execOrFail(db, QStringLiteral("insert into tIssueFiles (FileID, IssueID, FileName, FileImage) "
                                  "values (5, -1, 'a.txt', 'a')"));
    execOrFail(db, QStringLiteral("set role vlm_mailgate"));
    QString error;
    // The call names a request that does not exist together with file 5, and must fail with that
    // message.
    QVERIFY(execFails(db, QStringLiteral("select mailgate_reopenissue(999, 'reply', '{5}')"), &error));
    QVERIFY2(error.contains(QLatin1String("request 999 does not exist")), qPrintable(error));
    execOrFail(db, QStringLiteral("reset role"));
    // File 5 is still staged, and the history holds no row at all: the failure left nothing
    // behind.
    QCOMPARE(scalar(db, QStringLiteral("select IssueID from tIssueFiles where FileID = 5")).toInt(), -1);
    QCOMPARE(lastActionId(db), 0);
}

void TestSchema::updateLogins()
{
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    // Four names unique to this process. DropRoleAtEnd does not cover them; the loop at the end
    // drops them.
    const QString fresh = roleName("fresh");
    const QString gone = roleName("gone");
    const QString stranger = roleName("stranger");
    const QString admin = roleName("admin");
    // A login the desk made whose row is gone; an administrator and a
    // login the desk did not make are left alone.
    execOrFail(db, QStringLiteral("create role %1 login in role vlm_operator, vlm_desk_login").arg(gone));
    execOrFail(db, QStringLiteral("create role %1 login in role vlm_admin").arg(admin));
    execOrFail(db, QStringLiteral("create role %1 login").arg(stranger));
    // A login name that needs quoting, in upper case.
    const QString odd = fresh.toUpper() + QStringLiteral("\"; drop table tIssues; --");
    execOrFail(db, QStringLiteral("insert into tUsers (UserName, LoginName) values ('F', ?), ('O', ?)"), {fresh, odd});

    // Three changes of ours; roles other tests left may add to the count.
    QVERIFY(scalar(db, QStringLiteral("select updatelogins()")).toInt() >= 3);
    QVERIFY(scalar(db, QStringLiteral("select rolcanlogin and pg_has_role(oid, 'vlm_operator', 'member') "
                                      "from pg_roles where rolname = ?"),
                   {fresh})
                .toBool());
    // The odd login exists under its exact name, capitals and quote kept.
    QVERIFY(scalar(db, QStringLiteral("select rolcanlogin from pg_roles where rolname = ?"), {odd}).toBool());
    // gone is disabled, not dropped: the drop at the end names it through execOrFail, which needs
    // the role to exist.
    QVERIFY(!scalar(db, QStringLiteral("select rolcanlogin from pg_roles where rolname = ?"), {gone}).toBool());
    // The administrator and the stranger keep their logins.
    QVERIFY(scalar(db, QStringLiteral("select rolcanlogin from pg_roles where rolname = ?"), {admin}).toBool());
    QVERIFY(scalar(db, QStringLiteral("select rolcanlogin from pg_roles where rolname = ?"), {stranger}).toBool());
    // The text inside the odd name was not executed: tIssues still exists, and it is empty.
    QCOMPARE(scalar(db, QStringLiteral("select count(*) from tIssues")).toInt(), 0);
    // Nothing left to do the second time.
    QCOMPARE(scalar(db, QStringLiteral("select updatelogins()")).toInt(), 0);
    // A row for the disabled login enables it again.
    execOrFail(db, QStringLiteral("insert into tUsers (UserName, LoginName) values ('G', ?)"), {gone});
    // Exactly one change: the disabled role is enabled again, not created anew.
    QCOMPARE(scalar(db, QStringLiteral("select updatelogins()")).toInt(), 1);

    // Dropped by quoted name, since the odd login has capitals and a quote.
    for (const QString &r : {fresh, gone, stranger, admin, odd})
        execOrFail(db, QStringLiteral("drop role ") + quotedName(r));
}

void TestSchema::cyrillicLogin()
{
    // Capitals that only the database's collation folds.
    DropRoleAtEnd login{QStringLiteral("Иван_%1").arg(QCoreApplication::applicationPid())};
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    // The new operator's id, compared below with what vlm_current_user() returns on the login's
    // own connection.
    const int ivan = scalar(db, QStringLiteral("insert into tUsers (UserName, LoginName) values ('Иван', ?) "
                                               "returning UserID"),
                            {login.name})
                         .toInt();
    const QString canLogin = QStringLiteral("select rolcanlogin from pg_roles where rolname = ?");
    // The first run creates the login, and the second finds nothing to do. The name updatelogins()
    // looks up therefore matches the role it created, capitals included.
    QVERIFY(scalar(db, QStringLiteral("select updatelogins()")).toInt() >= 1);
    QVERIFY(scalar(db, canLogin, {login.name}).toBool());
    QCOMPARE(scalar(db, QStringLiteral("select updatelogins()")).toInt(), 0);
    QVERIFY(scalar(db, canLogin, {login.name}).toBool());

    // Connecting as the new login shows that it can log in and that vlm_current_user() maps it
    // back to its row.
    QSqlDatabase own = tdb.connect(login.name);
    QVERIFY2(own.isOpen(), qPrintable(tdb.error()));
    QCOMPARE(scalar(own, QStringLiteral("select vlm_current_user()")).toInt(), ivan);
}

void TestSchema::unusableLoginNamesAreSkipped()
{
    DropRoleAtEnd usable{roleName("usable")};
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    // Names the server reserves, and one longer than a role name may be.
    execOrFail(db, QStringLiteral("insert into tUsers (UserName, LoginName) values ('A', 'public'), ('B', 'None'), "
                                  "('C', 'pg_velmora'), ('D', repeat('Я', 40)), ('E', ?)"),
               {usable.name});
    // updatelogins() still creates the usable login and skips the others without failing.
    QVERIFY(scalar(db, QStringLiteral("select updatelogins()")).toInt() >= 1);
    QVERIFY(scalar(db, QStringLiteral("select rolcanlogin from pg_roles where rolname = ?"), {usable.name}).toBool());
    // None of the skipped names became a role. repeat('Я', 40) is 40 two-byte characters, 80
    // bytes, over the 63 bytes a role name may hold. The prefix match also catches a name cut down
    // to that limit.
    QCOMPARE(scalar(db, QStringLiteral("select count(*) from pg_roles where rolname in ('None', 'pg_velmora') "
                                       "or rolname like 'ЯЯЯ%'"))
                 .toInt(),
             0);
    // Skipped names do not count as changes on the next run.
    QCOMPARE(scalar(db, QStringLiteral("select updatelogins()")).toInt(), 0);
}

void TestSchema::concurrentInsertsGetTheirOwnIds()
{
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase a = tdb.db();
    QSqlDatabase b = tdb.connect();
    const QString insert = QStringLiteral(
        "insert into tIssues (UserID, Subject, Notes, CustomerID) values (0, ?, 'n', 1) returning IssueID");
    // History ids run far ahead of request ids, so the two cannot be confused.
    execOrFail(a, QStringLiteral("select setval(pg_get_serial_sequence('tissuehistory', 'actionid'), 1000)"));
    // Both transactions are open before either insert, so each request id is drawn while the other
    // is still uncommitted.
    QVERIFY(a.transaction());
    QVERIFY(b.transaction());
    const int idA = scalar(a, insert, {QStringLiteral("A")}).toInt();
    const int idB = scalar(b, insert, {QStringLiteral("B")}).toInt();
    // The connection's last generated value belongs to the trigger's history
    // row, not to the request.
    const int lastA = scalar(a, QStringLiteral("select lastval()")).toInt();
    QVERIFY(a.commit());
    QVERIFY(b.commit());
    // Two distinct ids, each reading back its own subject.
    QVERIFY(idA != idB);
    QCOMPARE(scalar(a, QStringLiteral("select Subject from tIssues where IssueID = ?"), {idA}).toString(),
             QStringLiteral("A"));
    QCOMPARE(scalar(a, QStringLiteral("select Subject from tIssues where IssueID = ?"), {idB}).toString(),
             QStringLiteral("B"));
    QVERIFY(lastA != idA);
    // The id from lastval() is request A's registration row, of type 1.
    QCOMPARE(scalar(a, QStringLiteral("select IssueID || ':' || ActionTypeID from tIssueHistory where ActionID = ?"),
                    {lastA})
                 .toString(),
             QStringLiteral("%1:1").arg(idA));
}

void TestSchema::concurrentClosesMakeOneCopy()
{
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase a = tdb.db();
    // Request 500 repeats weekly, so each close that takes effect registers one more occurrence.
    execOrFail(a, QStringLiteral("insert into tIssues (IssueID, UserID, Subject, Notes, CustomerID, SLAid, Repeat, "
                                 "DueDate) values (500, 0, 'Weekly', 'n', 1, 0, 7, '2030-01-01')"));

    QVERIFY(a.transaction());
    // The first close stays uncommitted and holds the request row's lock.
    execOrFail(a, QStringLiteral("update tIssues set StatusID = 2 where IssueID = 500"));

    // The second close waits for the first one's lock, then finds the request
    // already closed.
    const Blocked second =
        runBlocked(tdb, QStringLiteral("update tIssues set StatusID = 2 where IssueID = 500"), [&a] { return a.commit(); });
    // The second close did wait, the commit released it, and it then succeeded while finding
    // StatusID already 2.
    QVERIFY(second.waited);
    QVERIFY(second.released);
    QVERIFY2(second.error.isEmpty(), qPrintable(second.error));
    // The original and one next occurrence, 2 and not 3, so the waiting close made no second copy.
    QCOMPARE(scalar(a, QStringLiteral("select count(*) from tIssues where Subject = 'Weekly'")).toInt(), 2);
}

void TestSchema::openRequestsFollowTheirStatus_data()
{
    // steps run in order after the fixtures. open is the expected "id:operator" list, with "-" for
    // no operator.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("open");
    // Requests 501 (new, operator 0), 502 (paused, no operator), 503 (closed).
    QTest::newRow("registered") << QStringList() << "501:0,502:-";
    // Status 2 closes, so 501 leaves the table.
    QTest::newRow("closed") << QStringList{"update tIssues set StatusID = 2 where IssueID = 501"} << "502:-";
    // Status 6 is an open one, so 503 comes back with its operator 0.
    QTest::newRow("reopened") << QStringList{"update tIssues set StatusID = 6 where IssueID = 503"}
                              << "501:0,502:-,503:0";
    QTest::newRow("handed over") << QStringList{"update tIssues set UserID = 0 where IssueID = 502"} << "501:0,502:0";
    // History rows go first, since the history's references refuse renumbering a request they
    // name. 501 becomes 601 and 503 becomes 603, which stays closed.
    QTest::newRow("renumbered") << QStringList{"delete from tIssueHistory where IssueID in (501, 503)",
                                               "update tIssues set IssueID = IssueID + 100 where IssueID in (501, 503)"}
                                << "502:-,601:0";
    QTest::newRow("deleted") << QStringList{"delete from tIssueHistory where IssueID = 501",
                                            "delete from tIssues where IssueID = 501"}
                             << "502:-";
    // Changing a status's flag moves every request that has it: 502 is in status 5.
    QTest::newRow("status becomes a closing one")
        << QStringList{"update tStatuses set isClose = 1 where StatusID = 5"} << "501:0";
    QTest::newRow("status stops being a closing one")
        << QStringList{"update tStatuses set isClose = 0 where StatusID = 2"} << "501:0,502:-,503:0";
    // Closing the now repeating 501 opens its next occurrence, which takes 504 from the sequence
    // set to 503.
    QTest::newRow("repeating request closed: the next one is open")
        << QStringList{"update tIssues set Repeat = 7, DueDate = '2030-01-01' where IssueID = 501",
                       "update tIssues set StatusID = 2 where IssueID = 501"}
        << "502:-,504:0";
    // The gateway's reply function reopens the closed 503.
    QTest::newRow("mail reply reopens")
        << QStringList{"select mailgate_reopenissue(503, 'reply', array[]::integer[])"} << "501:0,502:-,503:0";
    // After the table is emptied, the rebuild function restores it from the requests.
    QTest::newRow("rebuilt") << QStringList{"delete from tOpenIssues", "select vlm_open_issues_rebuild()"}
                             << "501:0,502:-";
}

void TestSchema::openRequestsFollowTheirStatus()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, open);
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    execOrFail(db, QStringLiteral("insert into tIssues (IssueID, UserID, Subject, Notes, CustomerID, SLAid, StatusID) "
                                  "values (501, 0, 'a', 'n', 1, 0, 1), (502, null, 'b', 'n', 1, 0, 5), "
                                  "(503, 0, 'c', 'n', 1, 0, 2)"));
    // The next generated id is 504.
    execOrFail(db, QStringLiteral("select setval(pg_get_serial_sequence('tissues', 'issueid'), 503)"));
    for (const QString &step : steps)
        execOrFail(db, step);
    QCOMPARE(openRequests(db), open);
    QCOMPARE(expectedOpenRequests(db), open);
}

void TestSchema::openRequestsFollowAConcurrentStatusChange_data()
{
    // request is the uncommitted change. open is the result once the other connection's status
    // change has waited for it and committed.
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("open");
    // Request 501 is paused; the other connection makes paused a closing
    // status while the request's change is not committed yet.
    QTest::newRow("moved away from the status") << "update tIssues set StatusID = 1 where IssueID = 501" << "501:0";
    // Both requests stay in status 5 and close with it, so the list ends empty.
    QTest::newRow("handed over") << "update tIssues set UserID = 0 where IssueID = 502" << "";
    // 503 is registered straight into status 5 and closes along with the others.
    QTest::newRow("registered with the status")
        << "insert into tIssues (IssueID, UserID, Subject, Notes, CustomerID, SLAid, StatusID) "
           "values (503, 0, 'c', 'n', 1, 0, 5)"
        << "";
}

void TestSchema::openRequestsFollowAConcurrentStatusChange()
{
    QFETCH(QString, request);
    QFETCH(QString, open);
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase a = tdb.db();
    execOrFail(a, QStringLiteral("insert into tIssues (IssueID, UserID, Subject, Notes, CustomerID, SLAid, StatusID) "
                                 "values (501, 0, 'a', 'n', 1, 0, 5), (502, null, 'b', 'n', 1, 0, 5)"));
    // The request change stays uncommitted while the worker starts the status change.
    QVERIFY(a.transaction());
    execOrFail(a, request);
    const Blocked change = runBlocked(tdb, QStringLiteral("update tStatuses set isClose = 1 where StatusID = 5"),
                                      [&a] { return a.commit(); });
    // The status change waited for the request's transaction, then succeeded.
    QVERIFY(change.waited);
    QVERIFY(change.released);
    QVERIFY2(change.error.isEmpty(), qPrintable(change.error));
    // Both the table and its rule must show the expected result, so neither change was lost to the
    // other.
    QCOMPARE(openRequests(a), open);
    QCOMPARE(expectedOpenRequests(a), open);
}

// A login that may create objects in schema public (a database from an
// older server) puts functions there that fit the schema functions'
// arguments better than the built-ins, and temporary tables with the
// names of every table (with no columns, so that any use of one fails).
// Every statement that runs the owners' functions still reaches only the
// built-ins and the schema's tables.
void TestSchema::callersObjectsAreNeverUsed_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("sql");
    // roleName() gives the same name here as in callersObjectsAreNeverUsed(), so the reset row
    // names the role that test creates.
    const QString desk = roleName("desk");
    // Every statement qualifies its tables with public, so the caller's own query reaches the real
    // tables. Only the functions and triggers that run along the way could reach the planted
    // objects.
    QTest::newRow("registration") << "vlm_operator"
                                  << "insert into public.tIssues (UserID, Subject, Notes, CustomerID, SLAid) "
                                     "values (1, 's', 'n', 50, -1)";
    QTest::newRow("field changes") << "vlm_operator"
                                   << "update public.tIssues set Subject = 'Other', Notes = 'x', CustomerID = 1, "
                                      "PriorityID = 2, UserID = 0 where IssueID = 1";
    QTest::newRow("closing a repeating request") << "vlm_operator"
                                                 << "update public.tIssues set StatusID = 2 where IssueID = 1";
    QTest::newRow("comment") << "vlm_operator"
                             << "insert into public.tIssueHistory (IssueID, ActionTypeID, NewUserID, NewStatusID, "
                                "Notes) values (1, 5, 1, 1, 'c')";
    QTest::newRow("status closes its requests") << "vlm_operator"
                                                 << "update public.tStatuses set isClose = 1 where StatusID = 5";
    // Status 7 is one the test adds, with no request in it.
    QTest::newRow("unused status removed") << "vlm_operator" << "delete from public.tStatuses where StatusID = 7";
    QTest::newRow("item changes owner") << "vlm_operator" << "update public.tCIs set OwnerID = 1 where CIid = 60";
    QTest::newRow("grid layout lock") << "vlm_operator" << "select public.vlm_lock_layouts(1)";
    QTest::newRow("today statuses") << "vlm_operator" << "select public.vlm_today_statuses()";
    QTest::newRow("mail reply") << "vlm_mailgate" << "select public.mailgate_reopenissue(1, 'reply', '{}')";
    // Operator 9 has an empty login.
    QTest::newRow("operator account removed") << "vlm_admin" << "delete from public.tUsers where UserID = 9";
    QTest::newRow("logins") << "vlm_admin" << "select public.updatelogins()";
    QTest::newRow("password reset") << "vlm_admin"
                                    << QStringLiteral("select public.resetpass('%1', '%2')").arg(desk, verifierFor('v'));
}

void TestSchema::callersObjectsAreNeverUsed()
{
    QFETCH(QString, role);
    QFETCH(QString, sql);
    // desk is created as a desk login. trapped is only named in operator 11's row, for
    // updatelogins() to act on.
    DropRoleAtEnd desk{roleName("desk")};
    DropRoleAtEnd trapped{roleName("trapped")};
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    execOrFail(db, QStringLiteral("create role %1 login in role vlm_operator, vlm_desk_login").arg(desk.name));
    // The fixtures are made as the session's role. Then public is opened for creation, and as
    // vlm_operator a function named lower, a function named left and an empty temporary table for
    // each table of the schema are created.
    for (const QString &step : {
             QStringLiteral("insert into tUsers (UserID, UserName, Active, LoginName, WinAuthentication) values "
                            "(1, 'One', 1, session_user, 0), (9, 'Nine', 1, '', 0), (10, 'Desk', 1, '%1', 0), "
                            "(11, 'Trapped', 1, '%2', 0)")
                 .arg(desk.name, trapped.name),
             QStringLiteral("insert into tSLA (SLAid, SLAname, ReactionTime, FullRestoreTime) values (3, 'S', 60, 120)"),
             QStringLiteral("insert into tCustomers (CustomerID, CustomerName, SLAid) values (50, 'Owner', 3)"),
             QStringLiteral("insert into tIssues (IssueID, UserID, Subject, Notes, CustomerID, SLAid, Repeat, DueDate) "
                            "values (1, 1, 'Weekly', 'n', 50, 0, 7, '2030-01-01')"),
             QStringLiteral("select setval(pg_get_serial_sequence('tissues', 'issueid'), 1)"),
             QStringLiteral("insert into tStatuses (StatusID, StatusName, isClose) values (7, 'Spare', 0)"),
             QStringLiteral("insert into tCIs (CIid, OwnerID, LastIssueID) values (60, 50, 1)"),
             // An older database: everyone may create in the schema.
             QStringLiteral("grant create on schema public to public"),
             QStringLiteral("set role vlm_operator"),
             QStringLiteral("create function public.lower(varchar) returns text language plpgsql as $$ "
                            "begin raise exception 'the caller''s lower() ran as %', current_user; end $$"),
             QStringLiteral("create function public.left(varchar, integer) returns text language plpgsql as $$ "
                            "begin raise exception 'the caller''s left() ran as %', current_user; end $$"),
             QStringLiteral("do $$ declare t name; begin for t in select relname from pg_class "
                            "where relnamespace = 'public'::regnamespace and relkind = 'r' loop "
                            "execute format('create temp table %I ()', t); end loop; end $$"),
             QStringLiteral("reset role"),
         })
        execOrFail(db, step);
    // More than 20 empty temporary tables now bear the names of the schema's tables. pg_temp is
    // searched first unless a search_path places it elsewhere, so an unqualified table name would
    // reach one of them. lower(varchar) and left(varchar, integer) match varchar arguments more
    // closely than the built-ins on text.
    QVERIFY(scalar(db, QStringLiteral("select count(*) > 20 from pg_class where relnamespace = pg_my_temp_schema()"))
                .toBool());
    // The row's role, then its statement, which must succeed. Reaching a planted function raises
    // that function's exception, and reaching an empty table fails on its missing columns.
    execOrFail(db, QStringLiteral("set role ") + role);
    QSqlQuery q(db);
    QVERIFY2(q.exec(sql), qPrintable(q.lastError().text()));
}

// A table the functions name that is missing is an error, never a
// temporary table of the caller's.
void TestSchema::missingTableIsAnError()
{
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    // The real table moves away, so a name qualified with public no longer finds it.
    execOrFail(db, QStringLiteral("alter table tOpenIssues rename to tOpenIssues_elsewhere"));
    execOrFail(db, QStringLiteral("set role vlm_operator"));
    // A temporary table of the same name exists for the operator.
    execOrFail(db, QStringLiteral("create temp table tOpenIssues (IssueID integer primary key, UserID integer)"));
    QString error;
    QVERIFY(execFails(db,
                      QStringLiteral("insert into public.tIssues (UserID, Subject, Notes, CustomerID) "
                                     "values (0, 's', 'n', 1)"),
                      &error));
    // The error names public.topenissues, lower case as folded.
    QVERIFY2(error.contains(QLatin1String("\"public.topenissues\" does not exist")), qPrintable(error));
    // Read through pg_temp by name: nothing went into the temporary table.
    QCOMPARE(scalar(db, QStringLiteral("select count(*) from pg_temp.tOpenIssues")).toInt(), 0);
}

// Running the rights again (as create.sql and the upgrade do) takes the
// right to create in schema public from everyone.
void TestSchema::rerunRevokesCreateOnTheSchema()
{
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    // By default PUBLIC may not create objects in public.
    QVERIFY(!publicMayCreate(db));
    // Opened as an older database would have it.
    execOrFail(db, QStringLiteral("grant create on schema public to public"));
    QVERIFY(publicMayCreate(db));
    const QString roles = schemaFile("roles.sql");
    QVERIFY(!roles.isEmpty());
    // The whole text of roles.sql runs in one call.
    execOrFail(db, roles);
    QVERIFY(!publicMayCreate(db));
    execOrFail(db, QStringLiteral("set role vlm_operator"));
    QString error;
    // An operator's function in public is then refused.
    QVERIFY(execFails(db, QStringLiteral("create function public.lower(varchar) returns text language sql "
                                         "as 'select ''x'''"),
                      &error));
    QVERIFY2(error.contains(QLatin1String("permission denied")), qPrintable(error));
}

// The open-request table after a status changes isClose while a request
// moves into that status, before or after the changing transaction took
// its snapshot. A level that cannot see the moved request refuses.
void TestSchema::openRequestsAtEveryIsolationLevel_data()
{
    // The status moves request 501 and gets closes as its new flag. level is the flipping
    // transaction's isolation, and refused holds for every level but read committed. 2 statuses ×
    // 3 levels × 2 moments make 12 rows.
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("closes");
    QTest::addColumn<QString>("level");
    QTest::addColumn<bool>("movedAfterSnapshot");
    QTest::addColumn<bool>("refused");
    // Status 5 (paused) becomes a closing one; status 2 (closed) stops being one.
    for (const auto &[status, closes] : {std::pair{5, 1}, std::pair{2, 0}})
        for (const char *level : {"read committed", "repeatable read", "serializable"})
            for (bool after : {false, true})
                QTest::newRow(qPrintable(QStringLiteral("isClose %1->%2, %3, moved %4 the snapshot")
                                             .arg(1 - closes)
                                             .arg(closes)
                                             .arg(QLatin1String(level), after ? QStringLiteral("after")
                                                                              : QStringLiteral("before"))))
                    << status << closes << QString::fromLatin1(level) << after
                    << (QLatin1String(level) != QLatin1String("read committed"));
}

void TestSchema::openRequestsAtEveryIsolationLevel()
{
    QFETCH(int, status);
    QFETCH(int, closes);
    QFETCH(QString, level);
    QFETCH(bool, movedAfterSnapshot);
    QFETCH(bool, refused);
    VLM_TEST_DATABASE(tdb);
    // mover moves request 501 into the status. flipper changes that status's flag inside a
    // transaction at the row's level.
    QSqlDatabase mover = tdb.db();
    QSqlDatabase flipper = tdb.connect();
    execOrFail(mover, QStringLiteral("insert into tIssues (IssueID, UserID, Subject, Notes, CustomerID, SLAid) values "
                                     "(501, 0, 'a', 'n', 1, 0), (502, 0, 'b', 'n', 1, 0)"));
    const QString move = QStringLiteral("update tIssues set StatusID = %1 where IssueID = 501").arg(status);
    if (!movedAfterSnapshot)
        execOrFail(mover, move);
    execOrFail(flipper, QStringLiteral("begin isolation level ") + level);
    // The first statement takes the snapshot in repeatable read and serializable, so a move after
    // this line stays invisible to them.
    execOrFail(flipper, QStringLiteral("select count(*) from tIssues"));
    if (movedAfterSnapshot)
        execOrFail(mover, move);
    QString error;
    // Levels other than read committed fail even when the move came before the snapshot, with a
    // message asking for read committed.
    const bool failed =
        execFails(flipper, QStringLiteral("update tStatuses set isClose = %1 where StatusID = %2").arg(closes).arg(status),
                  &error);
    QCOMPARE(failed, refused);
    if (failed)
        QVERIFY2(error.contains(QLatin1String("read committed")), qPrintable(error));
    // A failed statement aborted the transaction, so only rollback can end it.
    execOrFail(flipper, failed ? QStringLiteral("rollback") : QStringLiteral("commit"));
    // Either way the maintained table matches its rule, and the flag changed only when the
    // statement succeeded.
    QCOMPARE(openRequests(mover), expectedOpenRequests(mover));
    QCOMPARE(scalar(mover, QStringLiteral("select isClose from tStatuses where StatusID = ?"), {status}).toInt(),
             failed ? 1 - closes : closes);
}

// updatelogins() and resetpass() act only on logins that updatelogins()
// made and that hold nothing else. Each role gets an active password
// operator row; then the reset is tried, and the row is removed and the
// logins updated.
void TestSchema::loginFunctionsActOnlyOnDeskLogins_data()
{
    // setup holds statements with %1 for the login's name. desk says whether the login functions
    // may act on the role.
    QTest::addColumn<QStringList>("setup");
    QTest::addColumn<bool>("desk");
    const QString made = QStringLiteral("create role %1 login in role vlm_operator, vlm_desk_login");
    QTest::newRow("made by the desk") << QStringList{made} << true;
    QTest::newRow("operator made by hand") << QStringList{QStringLiteral("create role %1 login in role vlm_operator")}
                                           << false;
    QTest::newRow("may run server programs")
        << QStringList{made, QStringLiteral("grant pg_execute_server_program to %1")} << false;
    QTest::newRow("may upgrade the schema") << QStringList{made, QStringLiteral("grant vlm_owner to %1")} << false;
    QTest::newRow("administrator") << QStringList{made, QStringLiteral("grant vlm_admin to %1")} << false;
    // "grant %1 to vlm_mailgate" gives the login a member.
    QTest::newRow("has a member") << QStringList{made, QStringLiteral("grant %1 to vlm_mailgate")} << false;
    QTest::newRow("may create databases") << QStringList{made, QStringLiteral("alter role %1 createdb")} << false;
    // The table made here is dropped at the end of the test.
    QTest::newRow("owns a table") << QStringList{made, QStringLiteral("create table owned_%1 (x integer)"),
                                                 QStringLiteral("alter table owned_%1 owner to %1")}
                                  << false;
    QTest::newRow("was granted a right") << QStringList{made, QStringLiteral("grant select on tMailIds to %1")}
                                         << false;
}

void TestSchema::loginFunctionsActOnlyOnDeskLogins()
{
    QFETCH(QStringList, setup);
    QFETCH(bool, desk);
    DropRoleAtEnd login{roleName("other")};
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    // Each step gets the login's name through arg().
    for (const QString &step : setup)
        execOrFail(db, step.arg(login.name));
    // An active operator row naming the login.
    execOrFail(db, QStringLiteral("insert into tUsers (UserID, UserName, Active, LoginName, WinAuthentication) "
                                  "values (30, 'Other', 1, ?, 0)"),
               {login.name});
    const QString password =
        QStringLiteral("select coalesce(rolpassword, '') from pg_authid where rolname = ?");
    // The reset, the delete and updatelogins() all run as vlm_admin.
    execOrFail(db, QStringLiteral("set role vlm_admin"));
    QString error;
    const bool resetFailed =
        execFails(db, QStringLiteral("select resetpass('%1', '%2')").arg(login.name, verifierFor('r')), &error);
    // A desk login takes the reset; any other must be refused with the function's "may be reset"
    // message.
    QCOMPARE(resetFailed, !desk);
    if (resetFailed)
        QVERIFY2(error.contains(QLatin1String("may be reset")), qPrintable(error));
    // With the row gone, updatelogins() disables a desk login, while any other must stay as it
    // was.
    execOrFail(db, QStringLiteral("delete from tUsers where UserID = 30"));
    execOrFail(db, QStringLiteral("select updatelogins()"));
    execOrFail(db, QStringLiteral("reset role"));
    // A desk login keeps the new password and can no longer log in; any other has no password and
    // can still log in.
    QCOMPARE(scalar(db, password, {login.name}).toString().isEmpty(), !desk);
    QCOMPARE(scalar(db, QStringLiteral("select rolcanlogin from pg_roles where rolname = ?"), {login.name}).toBool(),
             !desk);
    // Removes the table the "owns a table" row made. The other rows made none, hence "if exists".
    execOrFail(db, QStringLiteral("drop table if exists owned_%1").arg(login.name));
}

// A desk login that updatelogins() disabled comes back with its row; one
// that a superuser set NOLOGIN does not.
void TestSchema::disabledLoginsComeBackOnlyFromTheDesk()
{
    DropRoleAtEnd own{roleName("own")};
    DropRoleAtEnd stopped{roleName("stopped")};
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    // Two operator rows, for which the first updatelogins() creates both logins.
    execOrFail(db, QStringLiteral("insert into tUsers (UserName, LoginName) values ('O', ?), ('S', ?)"),
               {own.name, stopped.name});
    QVERIFY(scalar(db, QStringLiteral("select updatelogins()")).toInt() >= 2);
    // stopped is set NOLOGIN outside the desk. own then loses its row, and updatelogins() disables
    // it.
    execOrFail(db, QStringLiteral("alter role %1 nologin").arg(stopped.name));
    execOrFail(db, QStringLiteral("delete from tUsers where LoginName = ?"), {own.name});
    execOrFail(db, QStringLiteral("select updatelogins()"));
    const QString canLogin = QStringLiteral("select rolcanlogin from pg_roles where rolname = ?");
    QVERIFY(!scalar(db, canLogin, {own.name}).toBool());
    // Restoring own's row enables it again. stopped, whose row never left, stays disabled and is
    // not counted as pending.
    execOrFail(db, QStringLiteral("insert into tUsers (UserName, LoginName) values ('O', ?)"), {own.name});
    execOrFail(db, QStringLiteral("select updatelogins()"));
    QVERIFY(scalar(db, canLogin, {own.name}).toBool());
    QVERIFY(!scalar(db, canLogin, {stopped.name}).toBool());
    QCOMPARE(scalar(db, QStringLiteral("select updatelogins()")).toInt(), 0);
}

// The reset takes the login named exactly by the operator row, or none.
void TestSchema::passwordResetTakesTheExactLogin()
{
    // lower is vlm_bob_<pid>. upper replaces its character at index 5, the b, with B, giving
    // vlm_Bob_<pid>, a distinct role that differs only in case.
    const QString lower = roleName("bob");
    DropRoleAtEnd upper{lower.left(5) + QStringLiteral("B") + lower.mid(6)};
    DropRoleAtEnd exact{lower};
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    QVERIFY(upper.name != exact.name);
    // The capitalised login was made first.
    execOrFail(db, QStringLiteral("create role %1 login in role vlm_operator, vlm_desk_login").arg(quotedName(upper.name)));
    execOrFail(db, QStringLiteral("insert into tUsers (UserID, UserName, Active, LoginName, WinAuthentication) "
                                  "values (30, 'Bob', 1, ?, 0)"),
               {exact.name});
    const QString reset = QStringLiteral("select resetpass('%1', '%2')").arg(exact.name, verifierFor('b'));
    const QString password = QStringLiteral("select coalesce(rolpassword, '') from pg_authid where rolname = ?");
    execOrFail(db, QStringLiteral("set role vlm_admin"));
    QString error;
    // Only the capitalised role exists, while the row names the lower-case one. The reset is
    // refused, and upper keeps no password.
    QVERIFY(execFails(db, reset, &error));
    QVERIFY2(error.contains(QLatin1String("may be reset")), qPrintable(error));
    execOrFail(db, QStringLiteral("reset role"));
    QCOMPARE(scalar(db, password, {upper.name}).toString(), QString());

    // Once the exact role exists, the reset stores the verifier on it and leaves upper untouched.
    execOrFail(db, QStringLiteral("create role %1 login in role vlm_operator, vlm_desk_login").arg(exact.name));
    execOrFail(db, QStringLiteral("set role vlm_admin"));
    execOrFail(db, reset);
    execOrFail(db, QStringLiteral("reset role"));
    QCOMPARE(scalar(db, password, {exact.name}).toString(), verifierFor('b'));
    QCOMPARE(scalar(db, password, {upper.name}).toString(), QString());
}

// Only a string the server takes as a verifier is passed on; anything else
// it would store as a clear password.
void TestSchema::passwordResetTakesOnlyAVerifier_data()
{
    QTest::addColumn<QString>("verifier");
    QTest::addColumn<bool>("taken");
    // Base64 of 16 bytes is 24 characters, of 32 bytes 44 characters ending in one '=', and of 31
    // bytes also 44 characters but ending in '=='. The short keys thus have the right length and
    // differ only in what they decode to.
    const QString salt = QString::fromLatin1(QByteArray(16, 's').toBase64());
    const QString key = QString::fromLatin1(QByteArray(32, 'k').toBase64());
    const QString shortKey = QString::fromLatin1(QByteArray(31, 'k').toBase64());
    const auto verifier = [](const QString &iterations, const QString &s, const QString &k1, const QString &k2) {
        return QStringLiteral("SCRAM-SHA-256$%1:%2$%3:%4").arg(iterations, s, k1, k2);
    };
    QTest::newRow("verifier") << verifier(QStringLiteral("4096"), salt, key, key) << true;
    QTest::newRow("one iteration") << verifier(QStringLiteral("1"), salt, key, key) << true;
    // AAAA decodes to 3 bytes, short for both the salt and the keys.
    QTest::newRow("keys of 3 bytes") << QStringLiteral("SCRAM-SHA-256$1:AAAA$AAAA:AAAA") << false;
    QTest::newRow("no iterations") << verifier(QStringLiteral("0"), salt, key, key) << false;
    // 4294967296 is 2^32, one past the largest unsigned 32-bit value.
    QTest::newRow("more iterations than the server holds")
        << verifier(QStringLiteral("4294967296"), salt, key, key) << false;
    QTest::newRow("stored key of 31 bytes") << verifier(QStringLiteral("4096"), salt, shortKey, key) << false;
    QTest::newRow("server key of 31 bytes") << verifier(QStringLiteral("4096"), salt, key, shortKey) << false;
    // An '=' inside the salt is not valid base64.
    QTest::newRow("salt not base64") << verifier(QStringLiteral("4096"), QStringLiteral("a=bc"), key, key) << false;
    // Five characters are not a whole number of four-character base64 groups.
    QTest::newRow("salt cut short") << verifier(QStringLiteral("4096"), salt.left(5), key, key) << false;
    // Puts '=' at index 20 of the stored key, inside the string instead of at its end.
    QTest::newRow("key with padding inside") << verifier(QStringLiteral("4096"), salt, key.left(20) + "=" + key.mid(21), key)
                                             << false;
    QTest::newRow("clear password") << QStringLiteral("secret") << false;
    // The md5 prefix followed by 32 hexadecimal digits, the other password format.
    QTest::newRow("another method") << QStringLiteral("md5") + QString(32, QLatin1Char('a')) << false;
}

void TestSchema::passwordResetTakesOnlyAVerifier()
{
    QFETCH(QString, verifier);
    QFETCH(bool, taken);
    DropRoleAtEnd login{roleName("reset")};
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    execOrFail(db, QStringLiteral("insert into tUsers (UserID, UserName, Active, LoginName, WinAuthentication) "
                                  "values (30, 'R', 1, ?, 0)"),
               {login.name});
    // updatelogins() creates the login from row 30 as a desk login.
    execOrFail(db, QStringLiteral("select updatelogins()"));
    execOrFail(db, QStringLiteral("set role vlm_admin"));
    QString error;
    const bool failed = execFails(db, QStringLiteral("select resetpass('%1', '%2')").arg(login.name, verifier), &error);
    execOrFail(db, QStringLiteral("reset role"));
    // A verifier is either taken or refused with a message naming the SCRAM-SHA-256 verifier.
    QCOMPARE(!failed, taken);
    if (failed)
        QVERIFY2(error.contains(QLatin1String("SCRAM-SHA-256 verifier")), qPrintable(error));
    // A taken verifier is stored exactly as given; a refused one leaves no password.
    QCOMPARE(scalar(db, QStringLiteral("select coalesce(rolpassword, '') from pg_authid where rolname = ?"),
                    {login.name})
                 .toString(),
             taken ? verifier : QString());
}

// Values the request trigger computes with are refused where an operator
// writes them when they could make registering or closing a request fail.
void TestSchema::valuesTheTriggerComputesWith_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<bool>("allowed");
    // sla(column, value) updates service level 3, and request(column, value) updates request 1;
    // the test creates both before running the row.
    const auto sla = [](const char *column, const char *value) {
        return QStringLiteral("update tSLA set %1 = %2 where SLAid = 3").arg(QLatin1String(column), QLatin1String(value));
    };
    const auto request = [](const char *column, const char *value) {
        return QStringLiteral("update tIssues set %1 = %2 where IssueID = 1")
            .arg(QLatin1String(column), QLatin1String(value));
    };
    QTest::newRow("reaction time NaN") << sla("ReactionTime", "'NaN'") << false;
    QTest::newRow("reaction time 1e12") << sla("ReactionTime", "1e12") << false;
    QTest::newRow("reaction time infinite") << sla("ReactionTime", "'Infinity'") << false;
    QTest::newRow("reaction time negative") << sla("ReactionTime", "-1") << false;
    // 52560000 is 100 × 365 × 24 × 60, the row's hundred years counted in minutes. It is accepted
    // while 1e12 is not.
    QTest::newRow("reaction time 100 years") << sla("ReactionTime", "52560000") << true;
    QTest::newRow("restore time 1e30") << sla("FullRestoreTime", "1e30") << false;
    QTest::newRow("restore time -Infinity") << sla("FullRestoreTime", "'-Infinity'") << false;
    QTest::newRow("restore time none") << sla("FullRestoreTime", "null") << true;
    QTest::newRow("repeat NaN") << request("Repeat", "'NaN'") << false;
    QTest::newRow("repeat infinite") << request("Repeat", "'Infinity'") << false;
    QTest::newRow("repeat 1e30") << request("Repeat", "1e30") << false;
    // Repeat is limited to 36,500 days either way, 100 years of 365 days, and one more day is
    // refused.
    QTest::newRow("repeat 36,501 days") << request("Repeat", "36501") << false;
    QTest::newRow("repeat -36,501 days") << request("Repeat", "-36501") << false;
    QTest::newRow("repeat 36,500 days") << request("Repeat", "36500") << true;
    QTest::newRow("repeat -36,500 days") << request("Repeat", "-36500") << true;
    QTest::newRow("repeat 256 months") << request("RepeatM", "256") << false;
    QTest::newRow("due date -infinity") << request("DueDate", "'-infinity'") << false;
    QTest::newRow("due date infinity") << request("DueDate", "'infinity'") << false;
    QTest::newRow("due date in year 294276") << request("DueDate", "'294276-01-01'") << false;
    QTest::newRow("due date in year 10000") << request("DueDate", "'10000-01-01'") << false;
    // The last minute of year 9999 is accepted; year 10000 and the infinities are not.
    QTest::newRow("due date on 31.12.9999") << request("DueDate", "'9999-12-31 23:59'") << true;
    QTest::newRow("start date before year 1") << request("StartDate", "'0001-01-01 BC'") << false;
    QTest::newRow("start date in year 1") << request("StartDate", "'0001-01-01'") << true;
    // isClose may not be null, neither through an update nor through a new status that leaves it
    // out.
    QTest::newRow("status without a closing flag")
        << QStringLiteral("update tStatuses set isClose = null where StatusID = 5") << false;
    QTest::newRow("new status without a closing flag")
        << QStringLiteral("insert into tStatuses (StatusID, StatusName) values (9, 'Unknown')") << false;
}

void TestSchema::valuesTheTriggerComputesWith()
{
    QFETCH(QString, sql);
    QFETCH(bool, allowed);
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    // Service level 3, with times 60 and 120, becomes customer 1's, so mail from that customer is
    // registered with these values.
    execOrFail(db, QStringLiteral("insert into tSLA (SLAid, SLAname, ReactionTime, FullRestoreTime) values (3, 'S', 60, 120)"));
    execOrFail(db, QStringLiteral("update tCustomers set SLAid = 3 where CustomerID = 1"));
    // A weekly request with a due date. Closing it registers the next occurrence from Repeat and
    // DueDate.
    execOrFail(db, QStringLiteral("insert into tIssues (IssueID, UserID, Subject, Notes, CustomerID, SLAid, Repeat, "
                                  "DueDate) values (1, 0, 'Weekly', 'n', 1, 0, 7, '2030-01-01')"));
    execOrFail(db, QStringLiteral("select setval(pg_get_serial_sequence('tissues', 'issueid'), 1)"));
    execOrFail(db, QStringLiteral("set role vlm_operator"));
    QString error;
    // A refused value must fail on a constraint, before it is stored.
    const bool failed = execFails(db, sql, &error);
    QCOMPARE(!failed, allowed);
    if (failed)
        QVERIFY2(error.contains(QLatin1String("constraint")), qPrintable(error));
    // Whatever was stored: the gateway still registers mail from the
    // customer, and the repeating request still closes.
    execOrFail(db, QStringLiteral("reset role"));
    // The gateway registers mail from customer 1 under whatever service level values are now
    // stored.
    execOrFail(db, QStringLiteral("set role vlm_mailgate"));
    execOrFail(db, QStringLiteral("insert into tIssues (UserID, Subject, Notes, CustomerID) values (0, 'Mail', 'b', 1)"));
    execOrFail(db, QStringLiteral("reset role"));
    execOrFail(db, QStringLiteral("set role vlm_operator"));
    // An operator closes the weekly request, with whatever Repeat or dates the row now holds.
    execOrFail(db, QStringLiteral("update tIssues set StatusID = 2 where IssueID = 1"));
    execOrFail(db, QStringLiteral("reset role"));
    QCOMPARE(scalar(db, QStringLiteral("select count(*) from tIssues where Subject = 'Mail'")).toInt(), 1);
    QVERIFY(scalar(db, QStringLiteral("select DateEnd is not null from tIssues where IssueID = 1")).toBool());
}

// Values stored before the checks existed (the checks then hold for new
// values only): service-level times outside the range count as none, so
// registering still works; a request holding such a value is refused any
// change until it is corrected, with the check's error.
void TestSchema::olderValuesOutsideTheRangesStillRegister()
{
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    // The checks are dropped so that out-of-range values can be stored: NaN and 1e30 service-level
    // times, and requests with NaN or 1e30 repeats and infinite dates.
    for (const char *sql : {
             "alter table tSLA drop constraint vlm_sla_times",
             "alter table tIssues drop constraint vlm_issue_values",
             "alter table tIssues drop constraint vlm_issue_dates",
             "insert into tSLA (SLAid, SLAname, ReactionTime, FullRestoreTime) values (3, 'S', 'NaN', 1e30)",
             "update tCustomers set SLAid = 3 where CustomerID = 1",
             "insert into tIssues (IssueID, UserID, Subject, Notes, CustomerID, SLAid, Repeat, DueDate, StartDate) "
             "values (1, 0, 'a', 'n', 1, 0, 'NaN', '-infinity', '2030-01-01'), "
             "(2, 0, 'b', 'n', 1, 0, 1e30, '2030-01-01', 'infinity')",
             "select setval(pg_get_serial_sequence('tissues', 'issueid'), 2)",
         })
        execOrFail(db, QString::fromUtf8(sql));
    // trigger.sql runs again over such a database.
    const QString trigger = schemaFile("trigger.sql");
    QVERIFY(!trigger.isEmpty());
    execOrFail(db, trigger);
    // The three checks are back but not validated, so existing rows keep their values.
    QCOMPARE(scalar(db, QStringLiteral("select string_agg(conname || ':' || convalidated, ',' order by conname) "
                                       "from pg_constraint where conname in ('vlm_issue_dates', 'vlm_issue_values', "
                                       "'vlm_sla_times')"))
                 .toString(),
             QStringLiteral("vlm_issue_dates:false,vlm_issue_values:false,vlm_sla_times:false"));
    // Registration from customer 1, whose service level holds NaN and 1e30, still succeeds and
    // becomes request 3.
    execOrFail(db, QStringLiteral("insert into tIssues (UserID, Subject, Notes, CustomerID) values (0, 'Mail', 'b', 1)"));
    // The request keeps SLAid 3 but gets no start or due date: the out-of-range times count as
    // none.
    QVERIFY(scalar(db, QStringLiteral("select SLAid = 3 and StartDate is null and DueDate is null from tIssues "
                                      "where IssueID = 3"))
                .toBool());
    QString error;
    // Any change to a request that holds such values is refused with one of the vlm_issue_ checks.
    QVERIFY(execFails(db, QStringLiteral("update tIssues set StatusID = 2 where IssueID = 1"), &error));
    QVERIFY2(error.contains(QLatin1String("vlm_issue_")), qPrintable(error));
    // Once corrected, both requests close and each gets a closing time.
    execOrFail(db, QStringLiteral("update tIssues set Repeat = 7, DueDate = '2030-01-01', StartDate = null "
                                  "where IssueID in (1, 2)"));
    execOrFail(db, QStringLiteral("update tIssues set StatusID = 2 where IssueID in (1, 2)"));
    QCOMPARE(scalar(db, QStringLiteral("select count(*) from tIssues where DateEnd is not null")).toInt(), 2);
    // New values are checked all the same.
    QVERIFY(execFails(db, QStringLiteral("insert into tSLA (SLAname, ReactionTime) values ('x', 'NaN')"), &error));
    QVERIFY2(error.contains(QLatin1String("vlm_sla_times")), qPrintable(error));
}

// Rows that the programs write or take by default without reading them
// cannot be removed, even while nothing names them yet.
void TestSchema::rowsTheProgramsNameStay_data()
{
    // Each row is one or more statements, one a line. The last one must be refused because the
    // programs rely on its row.
    QTest::addColumn<QString>("remove");
    QTest::newRow("action type the gateway writes") << "delete from tActionTypes where ActionTypeID = 7";
    QTest::newRow("action type renumbered") << "update tActionTypes set ActionTypeID = 70 where ActionTypeID = 6";
    QTest::newRow("status of a reopened request") << "delete from tStatuses where StatusID = 6";
    QTest::newRow("status of a new request") << "delete from tStatuses where StatusID = 1";
    QTest::newRow("nobody") << "delete from tUsers where UserID = 0";
    // Problem 0 moves to priority 2 first, so that it no longer names priority 1 and the refusal
    // has to come from the row being one the programs rely on.
    QTest::newRow("default priority") << "update tProblems set PriorityID = 2 where ProblemID = 0\n"
                                         "delete from tPriorities where PriorityID = 1";
    QTest::newRow("default category") << "delete from tCategories where CategoryID = 1";
    QTest::newRow("default type") << "delete from tTypes where TypeID = 1";
    QTest::newRow("no problem") << "delete from tProblems where ProblemID = 0";
    QTest::newRow("no item") << "delete from tCIs where CIid = 0";
}

void TestSchema::rowsTheProgramsNameStay()
{
    QFETCH(QString, remove);
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    // The statements one a line; the last one removes the row.
    QStringList statements = remove.split(QLatin1Char('\n'));
    // A one-statement row leaves the list empty and runs only the removal.
    const QString last = statements.takeLast();
    for (const QString &statement : std::as_const(statements))
        execOrFail(db, statement);
    QString error;
    // The message must name that the programs rely on the row.
    QVERIFY(execFails(db, last, &error));
    QVERIFY2(error.contains(QLatin1String("the programs rely on")), qPrintable(error));
    // The gateway still registers mail and answers it.
    execOrFail(db, QStringLiteral("set role vlm_mailgate"));
    // After the refused removal, the gateway still registers mail and answers it.
    const int id =
        scalar(db, QStringLiteral("insert into tIssues (UserID, Subject, Notes, CustomerID) values (0, 's', 'n', 1) "
                                  "returning IssueID"))
            .toInt();
    execOrFail(db, QStringLiteral("select mailgate_reopenissue(?, 'reply', '{}')"), {id});
}

// Removing an operator waits for a transaction that names it in history
// rows it has not committed yet, then is refused.
void TestSchema::removalWaitsForWritersThatNameTheRow_data()
{
    // write runs uncommitted as the session's operator 23. Each statement writes a history row
    // naming operator 23, as author of a change or registration or as NewUserID of the comment.
    QTest::addColumn<QString>("write");
    QTest::newRow("author of a change") << "update tIssues set Subject = 'Changed' where IssueID = 1";
    QTest::newRow("author of a new request")
        << "insert into tIssues (UserID, Subject, Notes, CustomerID) values (0, 's', 'n', 1)";
    QTest::newRow("operator of a comment")
        << "insert into tIssueHistory (IssueID, ActionTypeID, NewUserID, NewStatusID, Notes) values (1, 5, 23, 1, 'c')";
}

void TestSchema::removalWaitsForWritersThatNameTheRow()
{
    QFETCH(QString, write);
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase writer = tdb.db();
    // Request 1 registered before operator 23, the login's operator, had a
    // row: nothing committed names operator 23.
    execOrFail(writer, QStringLiteral("insert into tIssues (IssueID, UserID, Subject, Notes, CustomerID) "
                                      "values (1, 0, 's', 'n', 1)"));
    execOrFail(writer, QStringLiteral("select setval(pg_get_serial_sequence('tissues', 'issueid'), 1)"));
    // Operator 23's login is the session's, so the writes below are laid to operator 23.
    execOrFail(writer, QStringLiteral("insert into tUsers (UserID, UserName, LoginName) values (23, 'Writer', session_user)"));
    // The write stays uncommitted while the worker starts the removal.
    QVERIFY(writer.transaction());
    execOrFail(writer, write);
    const Blocked removal = runBlocked(tdb, QStringLiteral("delete from tUsers where UserID = 23"),
                                       [&writer] { return writer.commit(); });
    // The removal waited for the writer, then, once the history rows were committed, failed with a
    // foreign-key error.
    QVERIFY(removal.waited);
    QVERIFY(removal.released);
    QVERIFY2(removal.error.contains(QLatin1String("violates foreign key constraint")), qPrintable(removal.error));
    // Operator 23 is still there.
    QCOMPARE(scalar(writer, QStringLiteral("select count(*) from tUsers where UserID = 23")).toInt(), 1);
}

// The gateway attaches or hands over files only to a request its own
// transaction registered or answered; it reads the history columns its
// statements name.
void TestSchema::gatewayFilesGoOnlyToItsOwnRequests_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<bool>("allowed");
    // Attaches a file row to request 1 directly.
    const QString attach = QStringLiteral("insert into tIssueFiles (IssueID, FileName, FileImage) values (1, 'a', 'b')");
    QTest::newRow("staged file handed to another request")
        << "update tIssueFiles set IssueID = 1 where IssueID = -1 and FileID = 2" << false;
    // A reopen without reply text does not let the transaction attach files to request 1; with a
    // reply, on the next row, it does.
    QTest::newRow("file attached after a reopen without a reply")
        << QStringLiteral("select mailgate_reopenissue(1, '', '{}')\n") + attach << false;
    QTest::newRow("file attached after a reply")
        << QStringLiteral("select mailgate_reopenissue(1, 'reply', '{}')\n") + attach << true;
    QTest::newRow("staged file handed to the request it registers")
        << "with issue as (insert into tIssues (UserID, Subject, Notes, CustomerID) values (0, 's', 'n', 1) "
           "returning IssueID) update tIssueFiles f set IssueID = issue.IssueID from issue "
           "where f.IssueID = -1 and f.FileID = 2"
        << true;
    // Moving an attached file back to staging is refused.
    QTest::newRow("file moved back to staging") << "update tIssueFiles set IssueID = -1 where FileID = 1" << false;
    // select * needs every column and is refused. The allowed query reads only the listed columns,
    // from rows the current transaction wrote, by comparing xmin with its id.
    QTest::newRow("whole history rows") << "select * from tIssueHistory" << false;
    QTest::newRow("history columns it reads")
        << "select ActionID, IssueID, ActionTypeID, NewUserID, NewStatusID, Notes, Report from tIssueHistory "
           "where xmin = cast(pg_current_xact_id() as xid)"
        << true;
}

void TestSchema::gatewayFilesGoOnlyToItsOwnRequests()
{
    QFETCH(QString, sql);
    QFETCH(bool, allowed);
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    // Closed request 1 with file 1; file 2 is staged.
    execOrFail(db, QStringLiteral("insert into tIssues (IssueID, UserID, Subject, Notes, CustomerID, StatusID) "
                                  "values (1, 0, 's', 'n', 1, 2)"));
    execOrFail(db, QStringLiteral("insert into tIssueFiles (FileID, IssueID, FileName, FileImage) "
                                  "values (1, 1, 'a.txt', 'a'), (2, -1, 'b.txt', 'b')"));
    // Sequences past the fixtures' ids, so inserted rows do not collide with files 1 and 2 or
    // request 1.
    execOrFail(db, QStringLiteral("select setval(pg_get_serial_sequence('tissues', 'issueid'), 10), "
                                  "setval(pg_get_serial_sequence('tissuefiles', 'fileid'), 10)"));
    // set role runs before the transaction, so the rollback below does not undo it and reset role
    // is still needed.
    execOrFail(db, QStringLiteral("set role vlm_mailgate"));
    // The statements (one a line) in one transaction.
    QVERIFY(db.transaction());
    QString error;
    bool failed = false;
    // Stops at the first failure, whose error is the one checked; the aborted transaction would
    // fail every later statement anyway.
    for (const QString &statement : sql.split(QLatin1Char('\n')))
        if (!failed)
            failed = execFails(db, statement, &error);
    // Nothing the statements did is kept.
    db.rollback();
    execOrFail(db, QStringLiteral("reset role"));
    QCOMPARE(!failed, allowed);
    if (failed)
        QVERIFY2(error.contains(QLatin1String("permission denied")), qPrintable(error));
}

// Another operator cannot hold the lock that serialises an operator's
// layout saves: the save's lock is taken at once whatever the other holds.
void TestSchema::layoutLockIsTheOperatorsOwn_data()
{
    QTest::addColumn<QString>("other");
    QTest::addColumn<bool>("otherRefused");
    // The other operator is granted this advisory lock, but it must not hold up the save.
    QTest::newRow("advisory lock of the old save") << "select pg_advisory_lock(1108, 40)" << false;
    QTest::newRow("the lock function for another operator") << "select vlm_lock_layouts(40)" << true;
    QTest::newRow("the lock row") << "select * from vlm_layout_locks for update" << true;
    // Locking the save's own operator row is allowed, and it must not hold up the save either.
    QTest::newRow("the operator's own account row")
        << "select 1 from tUsers where UserID = 40 for update" << false;
}

void TestSchema::layoutLockIsTheOperatorsOwn()
{
    QFETCH(QString, other);
    QFETCH(bool, otherRefused);
    DropRoleAtEnd owner{roleName("layouts")};
    DropRoleAtEnd intruder{roleName("intruder")};
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    // Two operator logins, for rows 40 and 41.
    for (const QString &name : {owner.name, intruder.name})
        execOrFail(db, QStringLiteral("create role %1 login in role vlm_operator").arg(name));
    execOrFail(db, QStringLiteral("insert into tUsers (UserID, UserName, LoginName) values (40, 'Owner', ?), "
                                  "(41, 'Intruder', ?)"),
               {owner.name, intruder.name});
    QSqlDatabase save = tdb.connect(owner.name);
    QVERIFY2(save.isOpen(), qPrintable(tdb.error()));
    // The first save makes the lock's row.
    execOrFail(save, QStringLiteral("select vlm_lock_layouts(40)"));
    QSqlDatabase held = tdb.connect(intruder.name);
    QVERIFY2(held.isOpen(), qPrintable(tdb.error()));
    // The other operator's statement runs in an open transaction, so any lock it takes is held
    // until the rollback at the end.
    QVERIFY(held.transaction());
    QString error;
    QCOMPARE(execFails(held, other, &error), otherRefused);
    if (otherRefused)
        QVERIFY2(error.contains(QLatin1String("permission denied")), qPrintable(error));
    // With a 2-second lock timeout, a save held up by that lock fails in execOrFail instead of
    // hanging.
    execOrFail(save, QStringLiteral("set lock_timeout = '2s'"));
    QVERIFY(save.transaction());
    // The save must take its lock at once, whatever the other connection holds.
    execOrFail(save, QStringLiteral("select vlm_lock_layouts(40)"));
    QVERIFY(save.commit());
    // Ends the other transaction and releases whatever it held.
    held.rollback();
}

// Runs every test slot under a QCoreApplication without a GUI; qWait() in runBlocked() processes
// its events.
QTEST_GUILESS_MAIN(TestSchema)
#include "tst_schema.moc"
