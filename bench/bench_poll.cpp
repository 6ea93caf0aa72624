// Times the poll statement of one operator (the row that every client reads
// every ten seconds) over a database filled with requests and history rows,
// and prints one line per figure:
//   the number of requests and of history rows,
//   the fastest, median and slowest time of the statement.
//
//   bench_poll [-n N] [-H history rows] [-r runs] [-s server] [-p port] [-d database] [-U user]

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
    bench::setProgramName("bench_poll");
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Poll statement time"));
    parser.addHelpOption();
    parser.addOption({{QStringLiteral("n")}, QStringLiteral("Requests"), QStringLiteral("N"), QStringLiteral("100000")});
    parser.addOption({{QStringLiteral("H")}, QStringLiteral("History rows"), QStringLiteral("rows"),
                      QStringLiteral("1000000")});
    parser.addOption({{QStringLiteral("r")}, QStringLiteral("Runs"), QStringLiteral("runs"), QStringLiteral("21")});
    bench::addConnectionOptions(parser);
    parser.process(app);
    const int n = parser.value(QStringLiteral("n")).toInt();
    const int historyRows = parser.value(QStringLiteral("H")).toInt();
    const int runs = parser.value(QStringLiteral("r")).toInt();
    if (n <= 0 || runs <= 0 || historyRows < n) {
        std::fprintf(stderr, "bench_poll: -n and -r must be positive numbers, -H at least -n\n");
        return 2;
    }

    QSqlDatabase db = bench::openDatabase(parser, QStringLiteral("Velmora benchmark"));
    using bench::run;

    // The benchmark's own login is the first of ten operators; requests go
    // to them in turn and one in twenty to nobody, one in four is closed.
    // The request trigger writes one registration row per request; the
    // rest of the history rows are comments, status changes, hand-overs and
    // mail rows spread over the requests.
    run(db, QStringLiteral("insert into tUsers (UserName, Active, LoginName) values ('Bench operator', 1, session_user)"));
    run(db, QStringLiteral("insert into tUsers (UserName, Active, LoginName) "
                           "select 'Operator ' || g, 1, 'bench_op' || g from generate_series(2, 10) g"));
    run(db,
        QStringLiteral("insert into tIssues (UserID, CustomerID, Subject, StatusID, SLAid, StartDate, DueDate) "
                       "select case when g % 20 = 0 then 0 "
                       "else (select min(UserID) from tUsers where UserID > 0) + g % 10 end, 1, 'Request ' || g, "
                       "case when g % 4 = 0 then 2 else 1 end, 0, "
                       "date_trunc('minute', vlm_now()) + (g % 1000 - 500) * interval '1 minute', "
                       "date_trunc('minute', vlm_now()) + (g % 1000) * interval '1 minute' "
                       "from generate_series(1, ?) g"),
        {n});
    run(db,
        QStringLiteral("insert into tIssueHistory (IssueID, ActionTypeID, NewUserID, NewStatusID, Notes) "
                       "select t.IssueID, (array[5, 5, 5, 4, 3, 2, 6, 7])[1 + g % 8], t.UserID, t.StatusID, 'Row' "
                       "from generate_series(1, ?) g "
                       "join tIssues t on t.IssueID = (select min(IssueID) from tIssues) + g % ?"),
        {historyRows - n, n});
    run(db, QStringLiteral("analyze"));

    QSqlQuery count(db);
    if (!count.exec(QStringLiteral("select count(*) from tIssueHistory")) || !count.next())
        fail(count);
    const qlonglong history = count.value(0).toLongLong();

    const QString sql = vlm::db::statement(QStringLiteral("client"), QStringLiteral("qNewIssues"));
    const std::vector<double> times = bench::timeRuns(db, runs, [&sql](QSqlQuery &q) {
        if (!q.exec(sql))
            fail(q);
        if (!q.next())
            fail(QStringLiteral("the statement found no operator row"));
    });
    out << "requests: " << n << ", history rows: " << history << Qt::endl;
    out << "poll statement (one operator): " << bench::timesText(times, 2) << " (" << runs << " runs)" << Qt::endl;
    return 0;
}
