// The current operator and settings queries, run as operator logins.
#include <QDateTime>
#include <QSqlRecord>
#include <QTest>

#include "clientfixture.h"
#include "db/statements.h"
#include "testdatabase.h"

// Q_INIT_RESOURCE cannot be used inside a namespace, hence this free function at global scope. It
// makes the "client" statements reachable for run and statementsPrepare.
static void initResources()
{
    Q_INIT_RESOURCE(clientstatements);
}

namespace {

// The first two logins get operator rows in most tests. NoRow is a login that never gets one.
const QString Operator = QStringLiteral("tst_opq_operator");
const QString Other = QStringLiteral("tst_opq_other");
const QString NoRow = QStringLiteral("tst_opq_norow");
// Capitals that only the database's collation folds.
const QString Cyrillic = QStringLiteral("ТстОпкИван");

// The record keeps the query's column layout even when no row came back, so a test can check a
// column exists on an empty result.
struct Result {
    bool found = false;
    QSqlRecord record;
    QVariant value(const char *name) const { return record.value(QLatin1String(name)); }
};

// Prepares and runs a statement from the "client" group by its short name. A failure only warns
// and returns found false, so the test fails on its own check. Only the first row is kept; a
// second row just produces a warning.
Result run(QSqlDatabase db, const QString &name)
{
    Result r;
    QSqlQuery q(db);
    if (!q.prepare(vlm::db::statement(QStringLiteral("client"), name)) || !q.exec()) {
        qWarning("%s: %s", qPrintable(name), qPrintable(q.lastError().text()));
        return r;
    }
    r.found = q.next();
    r.record = q.record();
    if (q.next())
        qWarning("%s returned more than one row", qPrintable(name));
    return r;
}

// Requests are written as they stand: the request trigger would derive
// times and write history of its own.
void withoutTrigger(QSqlDatabase db)
{
    // DISABLE TRIGGER USER turns off user-defined triggers only; the constraint triggers behind
    // foreign keys stay active. The change is made on the admin connection before any request is
    // inserted.
    execOrFail(db, QStringLiteral("ALTER TABLE tIssues DISABLE TRIGGER USER"));
}

// Only the operator, subject and status are written. userId 0 stands for a request that has no
// operator, and the status defaults to 1.
int addIssue(QSqlDatabase db, int userId, const QString &subject, int statusId = 1)
{
    return scalar(db,
                  QStringLiteral("INSERT INTO tIssues (UserID, Subject, StatusID) VALUES (?, ?, ?) RETURNING IssueID"),
                  {userId, subject, statusId})
        .toInt();
}

// Rows are inserted in call order, and the returned ActionID lets a test compare the exact row the
// query picked.
int addHistory(QSqlDatabase db, int issueId, int actionTypeId, int newUserId, int newStatusId)
{
    return scalar(db,
                  QStringLiteral("INSERT INTO tIssueHistory (IssueID, ActionTypeID, NewUserID, NewStatusID, Notes) "
                                 "VALUES (?, ?, ?, ?, '') RETURNING ActionID"),
                  {issueId, actionTypeId, newUserId, newStatusId})
        .toInt();
}

}  // namespace

class TstOperatorQueries : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void statementsPrepare();
    void loginWithoutOperatorRow();
    void operatorAndCounts();
    void cyrillicLoginFindsItsOperator();
    void thisMinute_data();
    void thisMinute();
    void newestHistoryRows();
};

void TstOperatorQueries::initTestCase()
{
    initResources();
    VLM_TEST_DATABASE(tdb);
    QVERIFY(createOperatorRoles(tdb.db(), {Operator, Other, NoRow, Cyrillic}));
}

void TstOperatorQueries::cleanupTestCase()
{
    dropRoles({Operator, Other, NoRow, Cyrillic});
}

// Prepares every statement in the "client" group, so a syntax or column error shows up even for
// statements no other test runs.
void TstOperatorQueries::statementsPrepare()
{
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.connect(Operator);
    int count = 0;
    for (const QString &name : vlm::db::statementNames()) {
        if (!name.startsWith(QLatin1String("client/")))
            continue;
        ++count;
        QSqlQuery q(db);
        // mid(7) strips the seven characters of "client/", since statement() takes the group and
        // the short name separately.
        QVERIFY2(q.prepare(vlm::db::statement(QStringLiteral("client"), name.mid(7))),
                 qPrintable(name + QLatin1String(": ") + q.lastError().text()));
    }
    // At least two statements must exist: qNewIssues and qSettings, the two run elsewhere in this
    // file.
    QVERIFY(count >= 2);
}

void TstOperatorQueries::loginWithoutOperatorRow()
{
    VLM_TEST_DATABASE(tdb);
    // The operator row belongs to another login, so the NoRow login has nothing to match.
    addOperator(tdb.db(), Operator, QStringLiteral("Anna"));
    QSqlDatabase db = tdb.connect(NoRow);

    // No operator row gives no row at all, yet the record still describes the columns, including
    // userid.
    const Result issues = run(db, QStringLiteral("qNewIssues"));
    QVERIFY(!issues.found);
    QVERIFY(issues.record.contains(QStringLiteral("userid")));

    // Settings still return one row for a login without an operator row, with the login's own name
    // as sysuser, language 0 and an empty reports path.
    const Result settings = run(db, QStringLiteral("qSettings"));
    QVERIFY(settings.found);
    QCOMPARE(settings.value("sysuser").toString(), NoRow);
    QCOMPARE(settings.value("languageid").toInt(), 0);
    QCOMPARE(settings.value("dbversion").toDouble(), 1.62);
    QCOMPARE(settings.value("reportspath").toString(), QString());
}

void TstOperatorQueries::operatorAndCounts()
{
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase admin = tdb.db();
    withoutTrigger(admin);
    // The login name differs from the role name in letter case only.
    const int anna = addOperator(admin, QStringLiteral("TST_Opq_Operator"), QStringLiteral("Anna"), 1);
    const int boris = addOperator(admin, Other, QStringLiteral("Boris"));
    // Of these eight requests, cnt expects 3: Anna's statuses 1, 4 and 5, leaving out her status 2
    // and Boris's request. nucnt expects 2: the operator-less statuses 1 and 6, leaving out status
    // 2.
    addIssue(admin, anna, QStringLiteral("new"), 1);
    addIssue(admin, anna, QStringLiteral("in progress"), 4);
    addIssue(admin, anna, QStringLiteral("paused"), 5);
    addIssue(admin, anna, QStringLiteral("closed"), 2);
    addIssue(admin, boris, QStringLiteral("other's"), 1);
    addIssue(admin, 0, QStringLiteral("nobody's"), 1);
    addIssue(admin, 0, QStringLiteral("nobody's reopened"), 6);
    addIssue(admin, 0, QStringLiteral("nobody's closed"), 2);

    const Result r = run(tdb.connect(Operator), QStringLiteral("qNewIssues"));
    QVERIFY(r.found);
    QCOMPARE(r.value("userid").toInt(), anna);
    QCOMPARE(r.value("username").toString(), QStringLiteral("Anna"));
    QCOMPARE(r.value("checknuissues").toInt(), 1);
    QCOMPARE(r.value("cnt").toInt(), 3);
    QCOMPARE(r.value("nucnt").toInt(), 2);
    QVERIFY(r.value("hostname").isNull());
    // Nothing this minute and no history: zeros, empty texts and NULLs.
    QCOMPARE(r.value("activeissueid").toInt(), 0);
    QCOMPARE(r.value("expiredissueid").toInt(), 0);
    QCOMPARE(r.value("activeissue").toString(), QString());
    QCOMPARE(r.value("expiredissue").toString(), QString());
    QVERIFY(r.value("activetime").isNull());
    QVERIFY(r.value("expiredtime").isNull());
    // With no history rows at all, every history-derived column is NULL rather than 0.
    for (const char *column : {"newissueid", "lasteventid", "actiontypeid", "actionid", "subject", "nunewissueid",
                               "nusubject", "lesubject"})
        QVERIFY2(r.value(column).isNull(), column);
}

void TstOperatorQueries::cyrillicLoginFindsItsOperator()
{
    VLM_TEST_DATABASE(tdb);
    // The operator row is stored in lowercase while the login role is mixed case; the lookup has
    // to fold these letters to find Ivan.
    const int ivan = addOperator(tdb.db(), QStringLiteral("тстопкиван"), QStringLiteral("Иван"));
    const Result r = run(tdb.connect(Cyrillic), QStringLiteral("qNewIssues"));
    QVERIFY(r.found);
    QCOMPARE(r.value("userid").toInt(), ivan);
    QCOMPARE(r.value("username").toString(), QStringLiteral("Иван"));
}

void TstOperatorQueries::thisMinute_data()
{
    QTest::addColumn<QString>("column");     // StartDate or DueDate
    QTest::addColumn<int>("offsetMs");       // from the start of the server's minute
    QTest::addColumn<int>("statusId");
    QTest::addColumn<bool>("ownRequest");
    QTest::addColumn<bool>("found");

    // Six rows for each column. Offset 0 and 59999 are the first and last millisecond of the
    // server's current minute; -1 and 60000 fall just outside it. Status 2 and Boris's request
    // must not be found even inside the minute.
    for (const QString &column : {QStringLiteral("StartDate"), QStringLiteral("DueDate")}) {
        const QByteArray c = column.toLatin1();
        QTest::newRow(c + " first moment") << column << 0 << 1 << true << true;
        // The last-moment row also uses status 4, so a status other than 1 still counts inside the
        // minute.
        QTest::newRow(c + " last moment") << column << 59999 << 4 << true << true;
        QTest::newRow(c + " previous minute") << column << -1 << 1 << true << false;
        QTest::newRow(c + " next minute") << column << 60000 << 1 << true << false;
        QTest::newRow(c + " closed request") << column << 1000 << 2 << true << false;
        QTest::newRow(c + " another operator's") << column << 1000 << 1 << false << false;
    }
}

void TstOperatorQueries::thisMinute()
{
    QFETCH(QString, column);
    QFETCH(int, offsetMs);
    QFETCH(int, statusId);
    QFETCH(bool, ownRequest);
    QFETCH(bool, found);

    VLM_TEST_DATABASE(tdb);
    QSqlDatabase admin = tdb.db();
    withoutTrigger(admin);
    const int anna = addOperator(admin, Operator, QStringLiteral("Anna"));
    const int boris = addOperator(admin, Other, QStringLiteral("Boris"));
    // The request belongs to Anna or to Boris; only Anna's login runs the query.
    const int issue = addIssue(admin, ownRequest ? anna : boris, QStringLiteral("due soon"), statusId);

    awayFromMinuteEnd(admin, 55.0);
    // The column name comes from the table above.
    execOrFail(admin,
               QStringLiteral("UPDATE tIssues SET %1 = date_trunc('minute', vlm_now()) + ? * interval '1 millisecond' "
                              "WHERE IssueID = ?")
                   .arg(column),
               {offsetMs, issue});
    // The stamp is read back from the server, so the comparison uses the value as stored rather
    // than as computed in the test.
    const QDateTime stamp = scalar(admin, QStringLiteral("SELECT %1 FROM tIssues WHERE IssueID = ?").arg(column),
                                   {issue})
                                .toDateTime();

    const Result r = run(tdb.connect(Operator), QStringLiteral("qNewIssues"));
    QVERIFY(r.found);
    const bool start = column == QLatin1String("StartDate");
    // StartDate rows are reported in the active columns and DueDate rows in the expired columns.
    const char *idColumn = start ? "activeissueid" : "expiredissueid";
    const char *subjectColumn = start ? "activeissue" : "expiredissue";
    const char *timeColumn = start ? "activetime" : "expiredtime";
    QCOMPARE(r.value(idColumn).toInt(), found ? issue : 0);
    QCOMPARE(r.value(subjectColumn).toString(), found ? QStringLiteral("due soon") : QString());
    if (found)
        QCOMPARE(r.value(timeColumn).toDateTime(), stamp);
    else
        QVERIFY(r.value(timeColumn).isNull());
    // The other of the two times is not set.
    QCOMPARE(r.value(start ? "expiredissueid" : "activeissueid").toInt(), 0);
}

// Writes history rows in a fixed order and checks which row each history column picks. The newest
// kinds of rows that count win, and newer rows of kinds that do not count are ignored.
void TstOperatorQueries::newestHistoryRows()
{
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase admin = tdb.db();
    withoutTrigger(admin);
    const int anna = addOperator(admin, Operator, QStringLiteral("Anna"));
    const int boris = addOperator(admin, Other, QStringLiteral("Boris"));
    const int registered = addIssue(admin, anna, QStringLiteral("registered"));
    const int handedOver = addIssue(admin, anna, QStringLiteral("handed over"));
    const int reopened = addIssue(admin, anna, QStringLiteral("reopened"));
    const int mailed = addIssue(admin, anna, QStringLiteral("mailed"));
    const int withFiles = addIssue(admin, anna, QStringLiteral("with files"));
    const int borisIssue = addIssue(admin, boris, QStringLiteral("Boris's"));
    const int free1 = addIssue(admin, 0, QStringLiteral("nobody's first"));
    const int free2 = addIssue(admin, 0, QStringLiteral("nobody's second"));

    addHistory(admin, registered, 1, anna, 1);
    addHistory(admin, handedOver, 2, anna, 1);
    addHistory(admin, mailed, 6, anna, 1);
    const int filesAction = addHistory(admin, withFiles, 7, anna, 1);
    // Type 3 counts here only with new status 6. The later type 3 row on "registered" with status
    // 4 is not taken.
    addHistory(admin, reopened, 3, anna, 6);         // reopened: counts as assignment
    addHistory(admin, free1, 1, 0, 1);
    addHistory(admin, free2, 3, 0, 6);
    // Newer rows that must not be taken.
    addHistory(admin, registered, 3, anna, 4);       // status change to in progress
    addHistory(admin, registered, 5, anna, 1);       // comment
    addHistory(admin, registered, 4, anna, 1);       // field change
    // Boris's rows are newer but belong to another operator, so Anna's results ignore them.
    addHistory(admin, borisIssue, 6, boris, 1);      // another operator's mail
    addHistory(admin, borisIssue, 2, boris, 1);      // another operator's hand-over
    addHistory(admin, free1, 5, 0, 1);               // comment on a free request

    // newissueid picks "reopened", the newest Anna row of types 1, 2 or 3 with status 6.
    // lasteventid picks the files row (type 7) over the older mail. nunewissueid picks free2, the
    // newest operator-less row that counts.
    const Result r = run(tdb.connect(Operator), QStringLiteral("qNewIssues"));
    QVERIFY(r.found);
    QCOMPARE(r.value("newissueid").toInt(), reopened);
    QCOMPARE(r.value("subject").toString(), QStringLiteral("reopened"));
    QCOMPARE(r.value("lasteventid").toInt(), withFiles);
    QCOMPARE(r.value("actiontypeid").toInt(), 7);
    QCOMPARE(r.value("actionid").toInt(), filesAction);
    QCOMPARE(r.value("lesubject").toString(), QStringLiteral("with files"));
    QCOMPARE(r.value("nunewissueid").toInt(), free2);
    QCOMPARE(r.value("nusubject").toString(), QStringLiteral("nobody's second"));

    // A newer mail reply replaces the files row.
    const int replyAction = addHistory(admin, mailed, 6, anna, 1);
    const Result again = run(tdb.connect(Operator), QStringLiteral("qNewIssues"));
    QCOMPARE(again.value("lasteventid").toInt(), mailed);
    QCOMPARE(again.value("actiontypeid").toInt(), 6);
    QCOMPARE(again.value("actionid").toInt(), replyAction);
    QCOMPARE(again.value("lesubject").toString(), QStringLiteral("mailed"));
}

QTEST_MAIN(TstOperatorQueries)
#include "tst_operatorqueries.moc"
