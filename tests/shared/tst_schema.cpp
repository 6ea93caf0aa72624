// The database as the programs rely on it: names in any letter case, fixed
// rows, identity values, keys, rights, the logins function and concurrent
// writers.

#include <QSqlError>
#include <QTest>

#include <functional>
#include <thread>

#include "testdatabase.h"

namespace {

// Roles belong to the whole server: names of this test program's own.
QString roleName(const char *base)
{
    return QStringLiteral("vlmt_%1_%2").arg(QLatin1String(base)).arg(QCoreApplication::applicationPid());
}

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
    QString error;          // the statement's error, empty when it succeeded
};

// Runs `sql` on a connection of its own in a thread, waits until it waits
// for a lock, runs `release` (which must let it go on) and waits for it.
Blocked runBlocked(TestDatabase &tdb, const QString &sql, const std::function<bool()> &release)
{
    Blocked result;
    std::thread worker([&] {
        {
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
        QSqlDatabase::removeDatabase(QStringLiteral("blocked"));
    });
    QSqlDatabase watcher = tdb.connect();
    for (int i = 0; i < 100 && !result.waited; ++i) {
        result.waited = scalar(watcher, QStringLiteral("select count(*) from pg_stat_activity where datname = "
                                                       "current_database() and wait_event_type = 'Lock'"))
                            .toInt() > 0;
        if (!result.waited)
            QTest::qWait(50);
    }
    result.released = release();
    worker.join();
    return result;
}

// The open-request table as it stands and as the requests say it should:
// "id:operator" of each open request, in id order.
QString openRequests(QSqlDatabase db)
{
    return scalar(db, QStringLiteral("select coalesce(string_agg(IssueID || ':' || coalesce(UserID::text, '-'), ',' "
                                     "order by IssueID), '') from tOpenIssues"))
        .toString();
}

QString expectedOpenRequests(QSqlDatabase db)
{
    return scalar(db, QStringLiteral("select coalesce(string_agg(t.IssueID || ':' || coalesce(t.UserID::text, '-'), "
                                     "',' order by t.IssueID), '') from tIssues t "
                                     "join tStatuses s on s.StatusID = t.StatusID where s.isClose = 0"))
        .toString();
}

}  // namespace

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
    void deletingAPartnerRemovesItsContactsAndMemberships();
    void oneOperatorPerLogin();
    void serverTimeIgnoresTheSessionZone();
    void stagedFilesAndEmptyAuthorsAreAllowed();
    void itemChangesAreRecorded();
    void operatorRights_data();
    void operatorRights();
    void updateLogins();
    void concurrentInsertsGetTheirOwnIds();
    void concurrentClosesMakeOneCopy();
    void openRequestsFollowTheirStatus_data();
    void openRequestsFollowTheirStatus();
    void openRequestsFollowAConcurrentStatusChange_data();
    void openRequestsFollowAConcurrentStatusChange();
};

void TestSchema::anyLetterCaseReachesTheObject_data()
{
    QTest::addColumn<QString>("sql");
    QTest::newRow("table lower") << "select count(*) from tissues";
    QTest::newRow("table upper") << "select count(*) from TISSUES";
    QTest::newRow("table mixed") << "select count(*) from tIssues";
    QTest::newRow("column mixed") << "select IssueID, issueid, ISSUEID from tIssues";
    QTest::newRow("settings") << "select LanguageID from systemSettings";
    QTest::newRow("bit column") << "select count(*) from tStatuses where isclose = 1 or ISCLOSE = 0";
    QTest::newRow("function") << "select VLM_Now(), vlm_now()";
}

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
    QCOMPARE(listed, QStringLiteral("(not assigned)|New|Normal|General|Incident|(not assigned)"));
    QCOMPARE(scalar(db, QStringLiteral("select isClose from tStatuses s join tIssues t on t.StatusID = s.StatusID "
                                       "where t.IssueID = ?"),
                    {id})
                 .toInt(),
             0);

    // New problems and items with only the columns the client sets are listed.
    execOrFail(db, QStringLiteral("insert into tProblems (ProblemName, Notes) values ('', '')"));
    execOrFail(db, QStringLiteral("insert into tCIs (OwnerID, LastIssueID) values (1, ?)"), {id});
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
    QCOMPARE(scalar(db, QStringLiteral("select count(*) from tActionTypes where ActionTypeID between 1 and 7")).toInt(),
             7);
    QCOMPARE(scalar(db, QStringLiteral("select count(*) from sMessages")).toInt(), 14);
    QCOMPARE(scalar(db, QStringLiteral("select count(*) || ':' || max(DBVersion) from SystemSettings")).toString(),
             QStringLiteral("1:1.62"));
    QVERIFY(execFails(db, QStringLiteral("insert into SystemSettings (LanguageID) values (0)")));
}

void TestSchema::charColumnReadsBackPadded()
{
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    execOrFail(db, QStringLiteral("insert into uFields (UserID, TableName, ColumnIndex, ColumnName, ColumnWidth, "
                                  "Visible) values (0, 'Issues', 0, 'Subject', 80, 1)"));
    const QString name = scalar(db, QStringLiteral("select ColumnName from uFields")).toString();
    QCOMPARE(name.size(), 50);
    QCOMPARE(name, QStringLiteral("Subject").leftJustified(50, QLatin1Char(' ')));
}

void TestSchema::firstInsertAfterFixedRowsGetsANewId_data()
{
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
    QVERIFY(q.next());
    QVERIFY(q.value(0).toInt() > 0);
}

void TestSchema::deletingARowInUseFails_data()
{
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
    QCOMPARE(scalar(db, QStringLiteral("select count(*) from tIssues")).toInt(), 1);
}

void TestSchema::deletingAPartnerRemovesItsContactsAndMemberships()
{
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    const int partner =
        scalar(db, QStringLiteral("insert into tCustomers (CustomerName) values ('P') returning CustomerID")).toInt();
    execOrFail(db, QStringLiteral("insert into tCustomerContacts (CustomerID, CommunicationID, Value, SendEmail) "
                                  "values (?, 1, 'p@example.org', 1)"),
               {partner});
    execOrFail(db, QStringLiteral("insert into tPartnerGroups (PartnerGroupName) values ('G')"));
    execOrFail(db, QStringLiteral("insert into tPartnerGroupMembers values ((select max(PartnerGroupID) "
                                  "from tPartnerGroups), ?)"),
               {partner});
    QVERIFY(execFails(db, QStringLiteral("insert into tPartnerGroupMembers select * from tPartnerGroupMembers")));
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
    execOrFail(db, QStringLiteral("insert into tUsers (UserName, LoginName) values ('A', 'ivan'), ('B', ''), ('C', '')"));
    QString error;
    QVERIFY(execFails(db, QStringLiteral("insert into tUsers (UserName, LoginName) values ('D', 'IVAN')"), &error));
    QVERIFY2(error.contains(QLatin1String("duplicate key")), qPrintable(error));
}

void TestSchema::serverTimeIgnoresTheSessionZone()
{
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    const QString before = scalar(db, QStringLiteral("select vlm_now()::text")).toString();
    execOrFail(db, QStringLiteral("set TimeZone = 'Pacific/Kiritimati'"));
    QVERIFY(scalar(db, QStringLiteral("select abs(extract(epoch from vlm_now() - ?::timestamp)) < 60"), {before})
                .toBool());
    execOrFail(db, QStringLiteral("insert into tIssues (UserID, Subject, Notes, CustomerID) values (0, 's', 'n', 1)"));
    QVERIFY(scalar(db, QStringLiteral("select abs(extract(epoch from ReceivedOn - ?::timestamp)) < 60 from tIssues"),
                   {before})
                .toBool());
}

void TestSchema::stagedFilesAndEmptyAuthorsAreAllowed()
{
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    execOrFail(db, QStringLiteral("insert into tIssueFiles (IssueID, FileName, FileImage) values (-1, 'a.txt', ?)"),
               {QByteArray("\x00\x01\xff", 3)});
    QCOMPARE(scalar(db, QStringLiteral("select FileImage from tIssueFiles where IssueID = -1")).toByteArray(),
             QByteArray("\x00\x01\xff", 3));
    const int id = scalar(db, QStringLiteral("insert into tIssues (UserID, Subject, Notes, CustomerID, SLAid) "
                                             "values (0, 's', 'n', 1, -1) returning IssueID"))
                       .toInt();
    execOrFail(db, QStringLiteral("insert into tIssueHistory (IssueID, ActionTypeID, NewUserID, NewStatusID, Notes) "
                                  "values (?, 5, 0, 1, 'A comment')"),
               {id});
    QVERIFY(scalar(db, QStringLiteral("select RegisteredByUserID is null and Report = 0 from tIssueHistory "
                                      "where ActionTypeID = 5"))
                .toBool());
}

void TestSchema::itemChangesAreRecorded()
{
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    execOrFail(db, QStringLiteral("insert into tUsers (UserName, LoginName) values ('Me', session_user)"));
    execOrFail(db, QStringLiteral("insert into tCustomers (CustomerID, CustomerName) values (50, 'Owner 2')"));
    execOrFail(db, QStringLiteral("insert into tIssues (IssueID, UserID, Subject, Notes, CustomerID) "
                                  "values (70, 0, 's', 'n', 1)"));
    execOrFail(db, QStringLiteral("insert into tCIs (CIid, OwnerID, LastIssueID) values (60, 1, 70)"));
    execOrFail(db, QStringLiteral("update tCIs set Serial = 'S1' where CIid = 60"));
    QCOMPARE(scalar(db, QStringLiteral("select count(*) from tCIhistory")).toInt(), 0);
    execOrFail(db, QStringLiteral("update tCIs set OwnerID = 50 where CIid = 60"));
    QCOMPARE(scalar(db, QStringLiteral("select CIid || '|' || OldModelID || '|' || NewModelID || '|' || OldOwnerID "
                                       "|| '|' || NewOwnerID || '|' || IssueID || '|' || u.UserName "
                                       "from tCIhistory h join tUsers u on u.UserID = h.RegisteredByUserID"))
                 .toString(),
             QStringLiteral("60|1|1|1|50|70|Me"));
}

void TestSchema::operatorRights_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("sql");
    QTest::addColumn<bool>("allowed");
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
}

void TestSchema::operatorRights()
{
    QFETCH(QString, role);
    QFETCH(QString, sql);
    QFETCH(bool, allowed);
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    execOrFail(db, QStringLiteral("set role ") + role);
    QString error;
    const bool failed = execFails(db, sql, &error);
    QCOMPARE(!failed, allowed);
    if (failed)
        QVERIFY2(error.contains(QLatin1String("permission denied")), qPrintable(error));
}

void TestSchema::updateLogins()
{
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    const QString fresh = roleName("fresh");
    const QString gone = roleName("gone");
    const QString stranger = roleName("stranger");
    const QString admin = roleName("admin");
    execOrFail(db, QStringLiteral("create role %1 login in role vlm_operator").arg(gone));
    execOrFail(db, QStringLiteral("create role %1 login in role vlm_admin").arg(admin));
    execOrFail(db, QStringLiteral("create role %1 login").arg(stranger));
    // A login name that needs quoting, in upper case.
    const QString odd = fresh.toUpper() + QStringLiteral("\"; drop table tIssues; --");
    execOrFail(db, QStringLiteral("insert into tUsers (UserName, LoginName) values ('F', ?), ('O', ?)"), {fresh, odd});

    // Four changes of ours; roles other tests left may add to the count.
    QVERIFY(scalar(db, QStringLiteral("select updatelogins()")).toInt() >= 4);
    QVERIFY(scalar(db, QStringLiteral("select rolcanlogin and pg_has_role(oid, 'vlm_operator', 'member') "
                                      "from pg_roles where rolname = ?"),
                   {fresh})
                .toBool());
    QVERIFY(scalar(db, QStringLiteral("select rolcanlogin from pg_roles where rolname = ?"), {odd}).toBool());
    QVERIFY(!scalar(db, QStringLiteral("select rolcanlogin from pg_roles where rolname = ?"), {gone}).toBool());
    QVERIFY(!scalar(db, QStringLiteral("select rolcanlogin from pg_roles where rolname = ?"), {admin}).toBool());
    QVERIFY(scalar(db, QStringLiteral("select rolcanlogin from pg_roles where rolname = ?"), {stranger}).toBool());
    QCOMPARE(scalar(db, QStringLiteral("select count(*) from tIssues")).toInt(), 0);
    // Nothing left to do the second time.
    QCOMPARE(scalar(db, QStringLiteral("select updatelogins()")).toInt(), 0);
    // A row for the disabled login enables it again.
    execOrFail(db, QStringLiteral("insert into tUsers (UserName, LoginName) values ('G', ?)"), {gone});
    QCOMPARE(scalar(db, QStringLiteral("select updatelogins()")).toInt(), 1);

    const auto quoted = [](QString r) {
        return QLatin1Char('"') + r.replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
    };
    for (const QString &r : {fresh, gone, stranger, admin, odd})
        execOrFail(db, QStringLiteral("drop role ") + quoted(r));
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
    QVERIFY(a.transaction());
    QVERIFY(b.transaction());
    const int idA = scalar(a, insert, {QStringLiteral("A")}).toInt();
    const int idB = scalar(b, insert, {QStringLiteral("B")}).toInt();
    // The connection's last generated value belongs to the trigger's history
    // row, not to the request.
    const int lastA = scalar(a, QStringLiteral("select lastval()")).toInt();
    QVERIFY(a.commit());
    QVERIFY(b.commit());
    QVERIFY(idA != idB);
    QCOMPARE(scalar(a, QStringLiteral("select Subject from tIssues where IssueID = ?"), {idA}).toString(),
             QStringLiteral("A"));
    QCOMPARE(scalar(a, QStringLiteral("select Subject from tIssues where IssueID = ?"), {idB}).toString(),
             QStringLiteral("B"));
    QVERIFY(lastA != idA);
    QCOMPARE(scalar(a, QStringLiteral("select IssueID || ':' || ActionTypeID from tIssueHistory where ActionID = ?"),
                    {lastA})
                 .toString(),
             QStringLiteral("%1:1").arg(idA));
}

void TestSchema::concurrentClosesMakeOneCopy()
{
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase a = tdb.db();
    execOrFail(a, QStringLiteral("insert into tIssues (IssueID, UserID, Subject, Notes, CustomerID, SLAid, Repeat, "
                                 "DueDate) values (500, 0, 'Weekly', 'n', 1, 0, 7, '2030-01-01')"));

    QVERIFY(a.transaction());
    execOrFail(a, QStringLiteral("update tIssues set StatusID = 2 where IssueID = 500"));

    // The second close waits for the first one's lock, then finds the request
    // already closed.
    const Blocked second =
        runBlocked(tdb, QStringLiteral("update tIssues set StatusID = 2 where IssueID = 500"), [&a] { return a.commit(); });
    QVERIFY(second.waited);
    QVERIFY(second.released);
    QVERIFY2(second.error.isEmpty(), qPrintable(second.error));
    QCOMPARE(scalar(a, QStringLiteral("select count(*) from tIssues where Subject = 'Weekly'")).toInt(), 2);
}

void TestSchema::openRequestsFollowTheirStatus_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("open");
    // Requests 501 (new, operator 0), 502 (paused, no operator), 503 (closed).
    QTest::newRow("registered") << QStringList() << "501:0,502:-";
    QTest::newRow("closed") << QStringList{"update tIssues set StatusID = 2 where IssueID = 501"} << "502:-";
    QTest::newRow("reopened") << QStringList{"update tIssues set StatusID = 6 where IssueID = 503"}
                              << "501:0,502:-,503:0";
    QTest::newRow("handed over") << QStringList{"update tIssues set UserID = 0 where IssueID = 502"} << "501:0,502:0";
    QTest::newRow("renumbered") << QStringList{"delete from tIssueHistory where IssueID in (501, 503)",
                                               "update tIssues set IssueID = IssueID + 100 where IssueID in (501, 503)"}
                                << "502:-,601:0";
    QTest::newRow("deleted") << QStringList{"delete from tIssueHistory where IssueID = 501",
                                            "delete from tIssues where IssueID = 501"}
                             << "502:-";
    QTest::newRow("status becomes a closing one")
        << QStringList{"update tStatuses set isClose = 1 where StatusID = 5"} << "501:0";
    QTest::newRow("status stops being a closing one")
        << QStringList{"update tStatuses set isClose = 0 where StatusID = 2"} << "501:0,502:-,503:0";
    QTest::newRow("status without a closing flag")
        << QStringList{"update tStatuses set isClose = null where StatusID = 1"} << "502:-";
    QTest::newRow("repeating request closed: the next one is open")
        << QStringList{"update tIssues set Repeat = 7, DueDate = '2030-01-01' where IssueID = 501",
                       "update tIssues set StatusID = 2 where IssueID = 501"}
        << "502:-,504:0";
    QTest::newRow("mail reply reopens")
        << QStringList{"select mailgate_reopenissue(503, 'reply', array[]::integer[])"} << "501:0,502:-,503:0";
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
    execOrFail(db, QStringLiteral("select setval(pg_get_serial_sequence('tissues', 'issueid'), 503)"));
    for (const QString &step : steps)
        execOrFail(db, step);
    QCOMPARE(openRequests(db), open);
    QCOMPARE(expectedOpenRequests(db), open);
}

void TestSchema::openRequestsFollowAConcurrentStatusChange_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("open");
    // Request 501 is paused; the other connection makes paused a closing
    // status while the request's change is not committed yet.
    QTest::newRow("moved away from the status") << "update tIssues set StatusID = 1 where IssueID = 501" << "501:0";
    QTest::newRow("handed over") << "update tIssues set UserID = 0 where IssueID = 502" << "";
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
    QVERIFY(a.transaction());
    execOrFail(a, request);
    const Blocked change = runBlocked(tdb, QStringLiteral("update tStatuses set isClose = 1 where StatusID = 5"),
                                      [&a] { return a.commit(); });
    QVERIFY(change.waited);
    QVERIFY(change.released);
    QVERIFY2(change.error.isEmpty(), qPrintable(change.error));
    QCOMPARE(openRequests(a), open);
    QCOMPARE(expectedOpenRequests(a), open);
}

QTEST_GUILESS_MAIN(TestSchema)
#include "tst_schema.moc"
