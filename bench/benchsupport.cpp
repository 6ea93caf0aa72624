/*
 * Shared plumbing for the benchmark programs: command-line connection options, opening the
 * connection, running set-up statements and timing repeated runs. Every failure goes through fail,
 * which prints with the name set by setProgramName and exits with status 1, so callers check no
 * results. openDatabase reads the options that addConnectionOptions adds, so both must use the
 * same parser, with the options added before parsing.
 */
#include "benchsupport.h"

#include <QElapsedTimer>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "db/connection.h"

namespace bench {

namespace {
// The pointer is stored, not copied, so the name passed to setProgramName must live until the last
// message.
const char *program = "bench";
}

void setProgramName(const char *name)
{
    program = name;
}

void fail(const QString &text)
{
    std::fprintf(stderr, "%s: %s\n", program, qPrintable(text));
    // std::exit skips the destructors of local objects on the stack.
    std::exit(1);
}

void fail(const QSqlQuery &q)
{
    fail(q.lastError().text());
}

void addConnectionOptions(QCommandLineParser &parser)
{
    parser.addOption({{QStringLiteral("s")}, QStringLiteral("Server"), QStringLiteral("server"),
                      qEnvironmentVariable("PGHOST")});
    parser.addOption({{QStringLiteral("p")}, QStringLiteral("Port"), QStringLiteral("port"),
                      qEnvironmentVariable("PGPORT", QStringLiteral("5432"))});
    parser.addOption({{QStringLiteral("d")}, QStringLiteral("Database"), QStringLiteral("database"),
                      qEnvironmentVariable("PGDATABASE", QStringLiteral("velmora"))});
    parser.addOption({{QStringLiteral("U")}, QStringLiteral("User"), QStringLiteral("user"),
                      qEnvironmentVariable("PGUSER")});
}

QSqlDatabase openDatabase(const QCommandLineParser &parser, const QString &applicationName)
{
    // With no connection name this becomes the default connection.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"));
    vlm::db::ConnectionSettings settings;
    settings.server = parser.value(QStringLiteral("s"));
    settings.database = parser.value(QStringLiteral("d"));
    settings.user = parser.value(QStringLiteral("U"));
    settings.applicationName = applicationName;
    vlm::db::configure(db, settings);
    // Set after configure, so the -p value is the port used.
    db.setPort(parser.value(QStringLiteral("p")).toInt());
    if (!db.open())
        fail(db.lastError().text());
    // Keeps server notices below warning level out of the benchmark's output.
    run(db, QStringLiteral("set client_min_messages = warning"));
    return db;
}

void run(QSqlDatabase db, const QString &sql, const QVariantList &values)
{
    QSqlQuery q(db);
    // Without values the text is executed unprepared; with values it is prepared and bound by
    // position in list order.
    bool ok = values.isEmpty() ? q.exec(sql) : q.prepare(sql);
    if (ok && !values.isEmpty()) {
        for (int i = 0; i < values.size(); ++i)
            q.bindValue(i, values.at(i));
        ok = q.exec();
    }
    if (!ok)
        fail(q.lastError().text());
}

std::vector<double> timeRuns(QSqlDatabase db, int runs, const std::function<void(QSqlQuery &)> &once)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QSqlQuery q(db);
        // A forward-only query lets the driver drop rows once read instead of keeping them for
        // moving back.
        q.setForwardOnly(true);
        QElapsedTimer timer;
        timer.start();
        once(q);
        // Nanoseconds divided by 1e6 give fractional milliseconds: 2,500,000 ns is 2.5 ms. The
        // time covers whatever once does, such as preparing, executing and reading rows.
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    return times;
}

QString timesText(std::vector<double> times, int decimals)
{
    // front and back need at least one time; for an even count the median is the upper middle
    // value.
    std::sort(times.begin(), times.end());
    return QStringLiteral("fastest %1 ms, median %2 ms, slowest %3 ms")
        .arg(QString::number(times.front(), 'f', decimals), QString::number(times.at(times.size() / 2), 'f', decimals),
             QString::number(times.back(), 'f', decimals));
}

}  // namespace bench
