#pragma once

#include <QCommandLineParser>
#include <QSqlDatabase>
#include <QString>

#include <vector>

// The request sets of the request list and poll benchmarks: a desk of ten
// operators and a hundred partners whose closed requests grow while the
// open ones stay the same.
namespace bench {

// The sizes of a benchmark run: the small and the big set (in `unit`:
// closed requests or history rows), the open requests and the runs timed.
struct Sizes {
    int small = 0;
    int big = 0;
    int open = 0;
    int runs = 0;
};

// Adds --small (10,000), --big (1,000,000), --open (500) and -r (`runs`).
void addSizeOptions(QCommandLineParser &parser, const QString &unit, int runs);

// The sizes the options give, or ends the program when they make no sense.
Sizes sizes(const QCommandLineParser &parser);

// Ten operators, the first of them the connection's own login, and a
// hundred partners. Returns the first operator's UserID.
int addDesk(QSqlDatabase db);

// Adds the requests with the ids `first` to `first + closed + open - 1`,
// the first `closed` of them closed, the rest open; request n was received
// `newest - n` minutes ago. So a desk grows into its past: a small set made
// first with high ids keeps its open requests the newest when older closed
// ones are added below it. History as the request trigger and the
// operators would have written it: a registration row each, a status row
// for each closed one, a comment on every fifth and a mail reply on every
// tenth; one request in twenty has no operator, one in seven an additional
// customer, one in eleven a file. Written in a few set statements with the
// tables' triggers off (the connection must be a superuser's), then the
// open-request table is rebuilt and the tables vacuumed and analysed.
void addRequests(QSqlDatabase db, int first, int closed, int open, int newest);

// A number the statement returns, e.g. "select count(*) from tIssues".
qlonglong count(QSqlDatabase db, const QString &sql);

// The median of the times (at least one).
double median(std::vector<double> times);

// "1,000,000" for 1000000.
QString grouped(qlonglong n);

}  // namespace bench
