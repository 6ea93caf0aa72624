#pragma once

#include <QCommandLineParser>
#include <QSqlQuery>
#include <QSqlDatabase>
#include <QString>
#include <QVariantList>

#include <functional>
#include <vector>

// What the benchmark programs share: the connection options, opening the
// database, and running set-up statements that must not fail.
namespace bench {

// The program's name in messages; set once by main().
void setProgramName(const char *name);

// Prints the message and ends the program.
[[noreturn]] void fail(const QString &text);

// Prints the query's error and ends the program.
[[noreturn]] void fail(const QSqlQuery &q);

// Adds -s server, -p port, -d database and -U user, with the usual
// PGHOST, PGPORT, PGDATABASE and PGUSER as defaults.
void addConnectionOptions(QCommandLineParser &parser);

// Opens the database the options name, or ends the program.
QSqlDatabase openDatabase(const QCommandLineParser &parser, const QString &applicationName);

// Runs one statement (with positional values), or ends the program.
void run(QSqlDatabase db, const QString &sql, const QVariantList &values = {});

// Times `runs` runs of `once`, each on a fresh forward-only query of `db`;
// returns the times in ms.
std::vector<double> timeRuns(QSqlDatabase db, int runs, const std::function<void(QSqlQuery &)> &once);

// "fastest A ms, median B ms, slowest C ms" over the times (in ms, at least
// one), with `decimals` digits after the point.
QString timesText(std::vector<double> times, int decimals);

}  // namespace bench
