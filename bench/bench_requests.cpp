// Fills a database with requests through the request trigger and prints
// one line per figure:
//   inserts per second through the trigger,
//   updates per second (two changed fields each),
//   closes per second of repeating requests (each makes the next one),
//   inserts per second into a copy of the table without the trigger, and
//   the ratio of the two insert rates.
//
//   bench_requests [-n N] [-s server] [-d database] [-U user]
//
// Every statement commits on its own, as the programs' statements do.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextStream>
#include <QVariant>

#include <cstdio>
#include <functional>

#include "benchsupport.h"

namespace {

QTextStream out(stdout);

using bench::fail;

// Runs `count` executions of one prepared statement; returns executions per second.
double rate(QSqlDatabase db, const QString &sql, int count, const std::function<void(QSqlQuery &, int)> &bind)
{
    QSqlQuery q(db);
    if (!q.prepare(sql))
        fail(q);
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i) {
        bind(q, i);
        if (!q.exec())
            fail(q);
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    return seconds > 0 ? count / seconds : 0;
}

}  // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    bench::setProgramName("bench_requests");
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Request trigger throughput"));
    parser.addHelpOption();
    parser.addOption({{QStringLiteral("n")}, QStringLiteral("Requests to insert"), QStringLiteral("N"),
                      QStringLiteral("100000")});
    bench::addConnectionOptions(parser);
    parser.process(app);
    const int n = parser.value(QStringLiteral("n")).toInt();
    if (n <= 0) {
        std::fprintf(stderr, "bench_requests: -n must be a positive number\n");
        return 2;
    }

    QSqlDatabase db = bench::openDatabase(parser, QStringLiteral("Velmora benchmark"));
    using bench::run;
    run(db, QStringLiteral("set synchronous_commit = off"));

    // An operator for this login, partners with and without a service level.
    run(db, QStringLiteral("insert into tUsers (UserName, Active, LoginName) select 'Benchmark', 1, session_user "
                           "where not exists (select 1 from tUsers where lower(LoginName) = lower(session_user))"));
    run(db, QStringLiteral("insert into tSLA (SLAname, ReactionTime, FullRestoreTime) values ('Bench', 60, 480)"));
    run(db, QStringLiteral("insert into tCustomers (CustomerName, Active, SLAid) values "
                           "('Bench A', 1, (select max(SLAid) from tSLA)), ('Bench B', 1, null)"));
    QSqlQuery ids(db);
    if (!ids.exec(QStringLiteral("select max(CustomerID) - 1, max(CustomerID), "
                                 "(select UserID from tUsers where lower(LoginName) = lower(session_user)) "
                                 "from tCustomers")) || !ids.next())
        fail(ids);
    const int customerA = ids.value(0).toInt();
    const int customerB = ids.value(1).toInt();
    const int user = ids.value(2).toInt();
    QSqlQuery first(db);
    if (!first.exec(QStringLiteral("select coalesce(max(IssueID), 0) from tIssues")) || !first.next())
        fail(first);
    const int firstId = first.value(0).toInt() + 1;

    const QString insert = QStringLiteral("insert into %1 (UserID, CustomerID, Subject, Notes, SLAid) "
                                          "values (?, ?, ?, ?, -1) returning IssueID");
    const auto bindInsert = [&](QSqlQuery &q, int i) {
        q.bindValue(0, i % 3 == 0 ? 0 : user);
        q.bindValue(1, i % 2 ? customerA : customerB);
        q.bindValue(2, QStringLiteral("Request %1").arg(i));
        q.bindValue(3, QStringLiteral("Description of request %1").arg(i));
    };
    const double inserts = rate(db, insert.arg(QStringLiteral("tIssues")), n, bindInsert);
    out << "inserts through the trigger: " << qRound(inserts) << " per second (" << n << " requests)" << Qt::endl;

    const double updates = rate(db,
                                QStringLiteral("update tIssues set Subject = ?, PriorityID = ? where IssueID = ?"), n,
                                [&](QSqlQuery &q, int i) {
                                    q.bindValue(0, QStringLiteral("Changed request %1").arg(i));
                                    q.bindValue(1, 2 + i % 3);
                                    q.bindValue(2, firstId + i);
                                });
    out << "updates through the trigger: " << qRound(updates) << " per second" << Qt::endl;

    const int repeating = qMax(1, n / 10);
    run(db, QStringLiteral("update tIssues set Repeat = 7, DueDate = vlm_now() + interval '1 day' "
                           "where IssueID between %1 and %2")
                .arg(firstId)
                .arg(firstId + repeating - 1));
    const double closes = rate(db, QStringLiteral("update tIssues set StatusID = 2 where IssueID = ?"), repeating,
                               [&](QSqlQuery &q, int i) { q.bindValue(0, firstId + i); });
    out << "closes of repeating requests: " << qRound(closes) << " per second (" << repeating << " requests)"
        << Qt::endl;

    run(db, QStringLiteral("drop table if exists pg_temp.tissues_plain"));
    run(db, QStringLiteral("create temp table tissues_plain (like tIssues including defaults including identity)"));
    const double plain = rate(db, insert.arg(QStringLiteral("tissues_plain")), n, bindInsert);
    out << "inserts without the trigger: " << qRound(plain) << " per second" << Qt::endl;
    out << "trigger cost: plain inserts are " << QString::number(plain / inserts, 'f', 2)
        << " times as fast" << Qt::endl;

    QSqlQuery history(db);
    if (history.exec(QStringLiteral("select count(*) from tIssueHistory")) && history.next())
        out << "history rows in the database: " << history.value(0).toLongLong() << Qt::endl;
    return 0;
}
