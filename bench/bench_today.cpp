// Times the Today statistics statement (every operator, one day and its
// month) over a desk that has worked for a long time: a thousand requests a
// day, a few thousand open, the rest closed. It runs at -n requests and
// again after the history has grown to -N requests (the open work and the
// month stay the same), and prints one line per figure:
//   the number of requests and of statistics rows at each size,
//   the fastest, median and slowest time of the statement at each size,
//   the ratio of the two medians, also as "ratio today_1m_vs_100k <value>".
// With -e the server's plan with its timings is printed at each size.
//
//   bench_today [-n N] [-N N] [-r runs] [-e] [-s server] [-p port] [-d database] [-U user]

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDate>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextStream>
#include <QVariant>

#include <algorithm>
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

const QDate Day(2026, 12, 14);
constexpr int OpenRequests = 3000;

// Requests `from` .. `to`, numbered back in time from the evening of Day:
// request g was received g * 86.4 seconds earlier. The newest ones are
// open (new, in progress, paused, reopened); the others were closed within
// three days. Every 25th has no responsible operator.
void addRequests(QSqlDatabase db, int from, int to)
{
    bench::run(db,
               QStringLiteral(
                   "insert into tIssues (UserID, CustomerID, Subject, StatusID, SLAid, ReceivedOn, DueDate, DateEnd, Points) "
                   "select case when g % 25 = 0 then 0 else (select min(UserID) from tUsers where UserID > 0) + g % 20 end, "
                   "(select min(CustomerID) from tCustomers), 'Request ' || g, "
                   "case when g <= cast(? as integer) then (array[1, 4, 5, 6])[1 + g % 4] else 2 end, 0, "
                   "r.received, r.received + interval '3 days', "
                   "case when g <= cast(? as integer) then null else r.received + (g % 72) * interval '1 hour' end, g % 5 "
                   "from generate_series(cast(? as integer), cast(? as integer)) g "
                   "cross join lateral (select cast(? as timestamp) + interval '18 hours' "
                   "- g * interval '86.4 seconds' as received) r"),
               {OpenRequests, OpenRequests, from, to, Day});
    bench::run(db, QStringLiteral("analyze tIssues"));
}

struct Timing {
    std::vector<double> times;
    int rows = 0;
};

Timing timeToday(QSqlDatabase db, int runs, bool explain)
{
    const QString sql = vlm::db::statement(QStringLiteral("client"), QStringLiteral("qToday"));
    if (explain) {
        // EXPLAIN cannot be prepared: the day goes in as the program's own
        // constant, as the server sees a bound value when it plans.
        QString text = sql;
        text.replace(QStringLiteral(":d"), QStringLiteral("DATE '%1'").arg(Day.toString(Qt::ISODate)));
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("EXPLAIN (ANALYZE, BUFFERS)\n") + text))
            fail(q);
        while (q.next())
            out << q.value(0).toString() << '\n';
        out.flush();
    }
    Timing t;
    t.times = bench::timeRuns(db, runs, [&sql, &t](QSqlQuery &q) {
        if (!q.prepare(sql))
            fail(q);
        q.bindValue(QStringLiteral(":d"), Day);
        if (!q.exec())
            fail(q);
        t.rows = 0;
        while (q.next())
            ++t.rows;
    });
    return t;
}

double median(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return times.at(times.size() / 2);
}

}  // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    initResources();
    bench::setProgramName("bench_today");
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Today statistics statement time"));
    parser.addHelpOption();
    parser.addOption({{QStringLiteral("n")}, QStringLiteral("Requests at first"), QStringLiteral("N"),
                      QStringLiteral("100000")});
    parser.addOption({{QStringLiteral("N")}, QStringLiteral("Requests at last"), QStringLiteral("N"),
                      QStringLiteral("1000000")});
    parser.addOption({{QStringLiteral("r")}, QStringLiteral("Runs"), QStringLiteral("runs"), QStringLiteral("15")});
    parser.addOption({{QStringLiteral("e")}, QStringLiteral("Print the plan with its timings")});
    bench::addConnectionOptions(parser);
    parser.process(app);
    const int small = parser.value(QStringLiteral("n")).toInt();
    const int large = parser.value(QStringLiteral("N")).toInt();
    const int runs = parser.value(QStringLiteral("r")).toInt();
    const bool explain = parser.isSet(QStringLiteral("e"));
    if (small <= OpenRequests || large <= small || runs <= 0) {
        std::fprintf(stderr, "bench_today: -n must exceed %d, -N must exceed -n, -r must be positive\n", OpenRequests);
        return 2;
    }

    QSqlDatabase db = bench::openDatabase(parser, QStringLiteral("Velmora benchmark"));
    // Twenty operators and one partner. The request trigger's history rows
    // play no part in the statistics: loading goes without it.
    bench::run(db, QStringLiteral("insert into tUsers (UserName, Active, LoginName) "
                                  "select 'Operator ' || g, 1, 'bench_today' || g from generate_series(1, 20) g"));
    bench::run(db, QStringLiteral("insert into tCustomers (CustomerName, Active) values ('Partner', 1)"));
    bench::run(db, QStringLiteral("alter table tIssues disable trigger user"));

    addRequests(db, 1, small);
    const Timing first = timeToday(db, runs, explain);
    out << "requests: " << small << ", statistics rows: " << first.rows << Qt::endl;
    out << "today statement at " << small << ": " << bench::timesText(first.times, 2) << " (" << runs << " runs)"
        << Qt::endl;

    addRequests(db, small + 1, large);
    const Timing last = timeToday(db, runs, explain);
    out << "requests: " << large << ", statistics rows: " << last.rows << Qt::endl;
    out << "today statement at " << large << ": " << bench::timesText(last.times, 2) << " (" << runs << " runs)"
        << Qt::endl;

    const double ratio = median(last.times) / median(first.times);
    out << "median at " << large << " / median at " << small << ": " << QString::number(ratio, 'f', 2) << Qt::endl;
    out << "ratio today_1m_vs_100k " << QString::number(ratio, 'f', 2) << Qt::endl;
    return 0;
}
