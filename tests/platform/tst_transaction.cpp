/*
 * Checks how a Transaction guard ends: commit keeps the inserted row, while rollback, leaving the
 * scope and an exception all discard it. After every ending the connection can begin a new
 * transaction. A deferred unique constraint makes commit itself fail, and that must leave nothing
 * behind. A closed connection must give a guard that never becomes active. Each test gets its own
 * test database from VLM_TEST_DATABASE.
 */
#include <QSqlDatabase>
#include <QTest>

#include "db/connection.h"
#include "db/transaction.h"
#include "testdatabase.h"

using vlm::db::Transaction;

class TstTransaction : public QObject
{
    Q_OBJECT
private slots:
    void endOfScope_data();
    void endOfScope();
    void failedCommitRollsBack();
    void notBegun();
};

void TstTransaction::endOfScope_data()
{
    QTest::addColumn<QString>("end");
    QTest::addColumn<int>("rows");
    QTest::newRow("committed") << QStringLiteral("commit") << 1;
    // An empty end matches no branch, so the guard is destroyed without commit or rollback and the
    // row must be gone.
    QTest::newRow("scope left") << QString() << 0;
    QTest::newRow("rolled back") << QStringLiteral("rollback") << 0;
    QTest::newRow("exception") << QStringLiteral("throw") << 0;
}

void TstTransaction::endOfScope()
{
    QFETCH(QString, end);
    QFETCH(int, rows);
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    execOrFail(db, QStringLiteral("CREATE TABLE tguard (n integer)"));
    try {
        Transaction transaction(db);
        QVERIFY(transaction.isActive());
        execOrFail(db, QStringLiteral("INSERT INTO tguard VALUES (1)"));
        if (end == QLatin1String("commit")) {
            QVERIFY(transaction.commit());
            QVERIFY(!transaction.isActive());
        } else if (end == QLatin1String("rollback")) {
            transaction.rollback();
            QVERIFY(!transaction.isActive());
            // Nothing is left for the end of the scope.
            QVERIFY(!transaction.commit());
        } else if (end == QLatin1String("throw")) {
            // The empty catch lets the test go on to the count; the guard is destroyed while the
            // stack unwinds.
            throw std::runtime_error("stop");
        }
    } catch (const std::runtime_error &) {
    }
    QCOMPARE(scalar(tdb.connect(), QStringLiteral("SELECT count(*) FROM tguard")).toInt(), rows);
    // The connection is out of the transaction: a new one begins.
    Transaction next(db);
    QVERIFY(next.isActive());
}

void TstTransaction::failedCommitRollsBack()
{
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    // With the unique check deferred, inserting two 1s succeeds and the duplicate is reported only
    // at commit.
    execOrFail(db, QStringLiteral("CREATE TABLE tguard (n integer UNIQUE DEFERRABLE INITIALLY DEFERRED)"));
    {
        Transaction transaction(db);
        execOrFail(db, QStringLiteral("INSERT INTO tguard VALUES (1), (1)"));
        QVERIFY(!transaction.commit());
        QVERIFY2(vlm::db::errorText(transaction.lastError()).contains(QLatin1String("duplicate key")),
                 qPrintable(vlm::db::errorText(transaction.lastError())));
    }
    QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM tguard")).toInt(), 0);
    // This insert runs outside any guard; the count of 1 through tdb.connect() shows the
    // connection works again after the failed commit.
    execOrFail(db, QStringLiteral("INSERT INTO tguard VALUES (2)"));
    QCOMPARE(scalar(tdb.connect(), QStringLiteral("SELECT count(*) FROM tguard")).toInt(), 1);
}

void TstTransaction::notBegun()
{
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    // With the connection closed the guard cannot begin, and commit on it reports failure.
    db.close();
    Transaction transaction(db);
    QVERIFY(!transaction.isActive());
    QVERIFY(!transaction.commit());
}

QTEST_GUILESS_MAIN(TstTransaction)
#include "tst_transaction.moc"
