// Times the request list statement (every operator, open requests only)
// over a database filled with requests, and prints one line per figure:
//   the number of requests and of listed rows,
//   the fastest, median and slowest time of the statement with all rows
//   fetched.
//
//   bench_requestlist [-n N] [-r runs] [-s server] [-p port] [-d database] [-U user]

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextStream>
#include <QVariant>

#include <cstdio>
#include <vector>

#include "benchsupport.h"
#include "db/statements.h"

static void initResources()
{
    Q_INIT_RESOURCE(clientstatements);
}

namespace {

QTextStream out(stdout);

using bench::fail;

}  // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    initResources();
    bench::setProgramName("bench_requestlist");
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Request list statement time"));
    parser.addHelpOption();
    parser.addOption({{QStringLiteral("n")}, QStringLiteral("Requests"), QStringLiteral("N"), QStringLiteral("100000")});
    parser.addOption({{QStringLiteral("r")}, QStringLiteral("Runs"), QStringLiteral("runs"), QStringLiteral("9")});
    bench::addConnectionOptions(parser);
    parser.process(app);
    const int n = parser.value(QStringLiteral("n")).toInt();
    const int runs = parser.value(QStringLiteral("r")).toInt();
    if (n <= 0 || runs <= 0) {
        std::fprintf(stderr, "bench_requestlist: -n and -r must be positive numbers\n");
        return 2;
    }

    QSqlDatabase db = bench::openDatabase(parser, QStringLiteral("Velmora benchmark"));
    using bench::run;

    // Ten operators, a hundred partners; one request in four is closed, and
    // every request has its registration row, some have more history, an
    // additional customer or a file. One statement per table: the request
    // trigger writes the history of all of them at once.
    run(db, QStringLiteral("insert into tUsers (UserName, Active, LoginName) "
                           "select 'Operator ' || g, 1, 'bench_op' || g from generate_series(1, 10) g"));
    run(db, QStringLiteral("insert into tCustomers (CustomerName, Active) "
                           "select 'Partner ' || g, 1 from generate_series(1, 100) g"));
    run(db,
        QStringLiteral("insert into tIssues (UserID, CustomerID, Subject, Notes, StatusID, PriorityID, SLAid, "
                       "StartDate, DueDate) "
                       "select (select min(UserID) from tUsers where UserID > 0) + g % 10, "
                       "(select min(CustomerID) from tCustomers where CustomerName like 'Partner %') + g % 100, "
                       "'Request ' || g, 'Description of request ' || g, "
                       "case when g % 4 = 0 then 2 else (array[1, 4, 5])[1 + g % 3] end, 1 + g % 4, 0, "
                       "case when g % 50 = 0 then null else timestamp '2026-01-01' + g * interval '1 minute' end, "
                       "case when g % 30 = 0 then null else timestamp '2026-01-02' + g * interval '1 minute' end "
                       "from generate_series(1, ?) g"),
        {n});
    run(db, QStringLiteral("insert into tIssueHistory (IssueID, ActionTypeID, NewUserID, NewStatusID, Notes) "
                           "select IssueID, 5, UserID, StatusID, 'Comment' from tIssues where IssueID % 3 = 0"));
    run(db, QStringLiteral("insert into tIssueClients (IssueID, CustomerID) "
                           "select IssueID, CustomerID % 100 + 2 from tIssues where IssueID % 7 = 0"));
    run(db, QStringLiteral("insert into tIssueFiles (IssueID, FileName) "
                           "select IssueID, 'file.txt' from tIssues where IssueID % 11 = 0"));
    run(db, QStringLiteral("analyze"));

    const QString sql = vlm::db::statement(QStringLiteral("client"), QStringLiteral("qIssues"));
    int rows = 0;
    const std::vector<double> times = bench::timeRuns(db, runs, [&sql, &rows](QSqlQuery &q) {
        if (!q.prepare(sql))
            fail(q);
        q.bindValue(QStringLiteral(":u"), -1);
        q.bindValue(QStringLiteral(":c"), 1);
        if (!q.exec())
            fail(q);
        rows = 0;
        while (q.next())
            ++rows;
    });
    out << "requests: " << n << ", listed (every operator, open only): " << rows << Qt::endl;
    out << "request list statement: " << bench::timesText(times, 1) << " (" << runs << " runs, all rows fetched)"
        << Qt::endl;
    return 0;
}
