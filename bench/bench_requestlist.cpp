// Times the request list statement (open requests only, for every operator
// and for one) with the same open requests beside few and beside many
// closed ones, and prints for each the median time with all rows fetched
// and the ratio of the two, also as the lines
//   ratio list_all_1m_vs_10k <value>
//   ratio list_one_1m_vs_10k <value>
// The database grows from the small set to the big one between the two
// measurements.
//
//   bench_requestlist [--small N] [--big N] [--open N] [-r runs] [-s server] [-p port] [-d database] [-U user]

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTextStream>
#include <QVariant>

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

struct Figure {
    double ms = 0;
    int rows = 0;
};

// Median time of the list of `user`'s open requests (-1: every operator's);
// the first two runs warm the caches and are not counted.
Figure timeList(QSqlDatabase db, const QString &sql, int user, int runs)
{
    Figure figure;
    const std::vector<double> times = bench::timeRuns(db, runs + 2, [&](QSqlQuery &q) {
        if (!q.prepare(sql))
            bench::fail(q);
        q.bindValue(QStringLiteral(":u"), user);
        q.bindValue(QStringLiteral(":c"), 1);
        if (!q.exec())
            bench::fail(q);
        figure.rows = 0;
        while (q.next())
            ++figure.rows;
    });
    figure.ms = bench::median(std::vector<double>(times.begin() + 2, times.end()));
    return figure;
}

void report(const char *name, const char *what, const Figure &small, const Figure &big)
{
    const double ratio = big.ms / small.ms;
    out << "request list, " << what << ": " << small.rows << " rows; " << QString::number(small.ms, 'f', 2)
        << " ms small, " << QString::number(big.ms, 'f', 2) << " ms big (" << big.rows << " rows), ratio "
        << QString::number(ratio, 'f', 2) << Qt::endl;
    out << "ratio " << name << " " << QString::number(ratio, 'f', 2) << Qt::endl;
}

}  // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    initResources();
    bench::setProgramName("bench_requestlist");
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Request list statement time, few against many closed requests"));
    parser.addHelpOption();
    bench::addSizeOptions(parser, QStringLiteral("Closed requests"), 15);
    bench::addConnectionOptions(parser);
    parser.process(app);
    const bench::Sizes sizes = bench::sizes(parser);
    const int small = sizes.small;
    const int big = sizes.big;
    const int open = sizes.open;
    const int runs = sizes.runs;

    QSqlDatabase db = bench::openDatabase(parser, QStringLiteral("Velmora benchmark"));
    const QString sql = vlm::db::statement(QStringLiteral("client"), QStringLiteral("qIssues"));
    const int oneOperator = bench::addDesk(db);

    // The open requests are the newest; the big set adds older closed ones.
    const int newest = big + open;
    bench::addRequests(db, big - small + 1, small, open, newest);
    const Figure allSmall = timeList(db, sql, -1, runs);
    const Figure oneSmall = timeList(db, sql, oneOperator, runs);

    bench::addRequests(db, 1, big - small, 0, newest);
    const Figure allBig = timeList(db, sql, -1, runs);
    const Figure oneBig = timeList(db, sql, oneOperator, runs);

    out << "open requests: " << bench::grouped(open) << "; closed requests: " << bench::grouped(small)
        << " small, " << bench::grouped(big) << " big; median of " << runs << " runs, all rows fetched" << Qt::endl;
    report("list_all_1m_vs_10k", "every operator", allSmall, allBig);
    report("list_one_1m_vs_10k", "one operator", oneSmall, oneBig);
    return 0;
}
