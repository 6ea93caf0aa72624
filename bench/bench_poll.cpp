// Times the poll statement of one operator (the row that every client reads
// every ten seconds) with the same open requests beside a small and a big
// history of closed requests, and prints the median time of each and their
// ratio, also as the line
//   ratio poll_1m_vs_10k <value>
// Closed requests carry about 2.3 history rows each (see benchdata.h); the
// database grows from the small history to the big one between the two
// measurements.
//
//   bench_poll [--small rows] [--big rows] [--open N] [-r runs] [-s server] [-p port] [-d database] [-U user]

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTextStream>

#include <vector>

#include "benchdata.h"
#include "benchsupport.h"
#include "db/statements.h"

static void initResources()
{
    Q_INIT_RESOURCE(clientstatements);
}

namespace {

QTextStream out(stdout);

// Closed requests that make about `historyRows` history rows.
int closedFor(int historyRows)
{
    return static_cast<int>(historyRows / 2.3);
}

// Median time of the poll; the first two runs warm the caches and are not
// counted.
double timePoll(QSqlDatabase db, const QString &sql, int runs)
{
    const std::vector<double> times = bench::timeRuns(db, runs + 2, [&sql](QSqlQuery &q) {
        if (!q.exec(sql))
            bench::fail(q);
        if (!q.next())
            bench::fail(QStringLiteral("the statement found no operator row"));
    });
    return bench::median(std::vector<double>(times.begin() + 2, times.end()));
}

}  // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    initResources();
    bench::setProgramName("bench_poll");
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Poll statement time, small against big history"));
    parser.addHelpOption();
    bench::addSizeOptions(parser, QStringLiteral("History rows"), 41);
    bench::addConnectionOptions(parser);
    parser.process(app);
    const bench::Sizes sizes = bench::sizes(parser);
    const int small = sizes.small;
    const int big = sizes.big;
    const int open = sizes.open;
    const int runs = sizes.runs;

    QSqlDatabase db = bench::openDatabase(parser, QStringLiteral("Velmora benchmark"));
    const QString sql = vlm::db::statement(QStringLiteral("client"), QStringLiteral("qNewIssues"));
    const QString historyRows = QStringLiteral("select count(*) from tIssueHistory");
    bench::addDesk(db);

    // The open requests are the newest; the big set adds older closed ones.
    const int newest = closedFor(big) + open;
    bench::addRequests(db, closedFor(big) - closedFor(small) + 1, closedFor(small), open, newest);
    const qlonglong smallRows = bench::count(db, historyRows);
    const double smallMs = timePoll(db, sql, runs);

    bench::addRequests(db, 1, closedFor(big) - closedFor(small), 0, newest);
    const qlonglong bigRows = bench::count(db, historyRows);
    const double bigMs = timePoll(db, sql, runs);

    const double ratio = bigMs / smallMs;
    out << "poll statement (one operator, " << bench::grouped(open) << " open requests): "
        << QString::number(smallMs, 'f', 2) << " ms at " << bench::grouped(smallRows) << " history rows, "
        << QString::number(bigMs, 'f', 2) << " ms at " << bench::grouped(bigRows) << ", ratio "
        << QString::number(ratio, 'f', 2) << " (median of " << runs << " runs)" << Qt::endl;
    out << "ratio poll_1m_vs_10k " << QString::number(ratio, 'f', 2) << Qt::endl;
    return 0;
}
