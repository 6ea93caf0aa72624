// The cost of the request trigger: the same statements on tIssues with its
// triggers and with them disabled (the same table, its indexes and keys),
// in alternating rounds, and the ratio of the two rates (1 = the trigger
// costs nothing):
//   inserts of requests,
//   one-field updates (the subject),
//   closes of repeating requests (each makes the next occurrence),
//   one-row closes right after a large update in the same session, when
//   the server has just planned the trigger's statements for many rows.
//
//   bench_requests [-n N] [--updates U] [--closes C] [--bulk B] [--after A]
//                  [--rounds R] [-s server] [-p port] [-d database] [-U user]
//
// Every statement commits on its own, as the programs' statements do. Each
// ratio is printed also as a line "ratio <name> <value>".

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
#include <vector>

#include "benchsupport.h"

namespace {

QTextStream out(stdout);

using bench::fail;
using bench::run;

// Seconds for `count` executions of one prepared statement.
double timed(QSqlDatabase db, const QString &sql, int count, const std::function<void(QSqlQuery &, int)> &bind)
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
    return timer.nsecsElapsed() / 1e9;
}

void setTriggers(QSqlDatabase db, bool on)
{
    run(db, on ? QStringLiteral("alter table tIssues enable trigger user")
               : QStringLiteral("alter table tIssues disable trigger user"));
}

// Rates of one kind of statement with and without the triggers.
struct Comparison {
    double withTrigger = 0;  // statements per second
    double plain = 0;
    double ratio() const { return plain > 0 ? withTrigger / plain : 0; }
};

void report(const char *name, const QString &what, const Comparison &c)
{
    out << what << ": " << qRound(c.withTrigger) << " per second with the trigger, " << qRound(c.plain)
        << " without" << Qt::endl;
    out << "ratio " << name << ' ' << QString::number(c.ratio(), 'f', 2) << Qt::endl;
}

// Runs `count` statements on each side in `rounds` alternating rounds (the
// side that starts alternates too); `once(side, index)` runs the statements
// of one round and returns their seconds, index counting on per side.
Comparison compare(QSqlDatabase db, int count, int rounds,
                   const std::function<double(bool withTrigger, int first, int count)> &once)
{
    double seconds[2] = {0, 0};
    int done[2] = {0, 0};
    for (int r = 0; r < rounds; ++r) {
        const int chunk = count / rounds + (r < count % rounds ? 1 : 0);
        for (int k = 0; k < 2; ++k) {
            const bool withTrigger = (r + k) % 2 == 0;
            setTriggers(db, withTrigger);
            seconds[withTrigger] += once(withTrigger, done[withTrigger], chunk);
            done[withTrigger] += chunk;
        }
    }
    setTriggers(db, true);
    Comparison c;
    c.withTrigger = seconds[1] > 0 ? count / seconds[1] : 0;
    c.plain = seconds[0] > 0 ? count / seconds[0] : 0;
    return c;
}

std::vector<int> insertedIds;

// The inserted requests from `first` on, `count` of them, as an array value.
QString idArray(int first, int count)
{
    QStringList list;
    for (int i = first; i < first + count; ++i)
        list << QString::number(insertedIds.at(i));
    return QLatin1Char('{') + list.join(QLatin1Char(',')) + QLatin1Char('}');
}

}  // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    bench::setProgramName("bench_requests");
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Request trigger cost against the same table without it"));
    parser.addHelpOption();
    const auto number = [&](const char *name, const char *what, const char *value) {
        parser.addOption({{QString::fromLatin1(name)}, QString::fromLatin1(what), QStringLiteral("N"),
                          QString::fromLatin1(value)});
    };
    number("n", "Requests inserted on each side", "20000");
    number("updates", "One-field updates on each side (at most n)", "10000");
    number("closes", "Closes of repeating requests on each side", "2000");
    number("bulk", "Requests changed by the large update", "10000");
    number("after", "One-row closes after the large update on each side", "500");
    number("rounds", "Alternating rounds of each comparison", "4");
    bench::addConnectionOptions(parser);
    parser.process(app);
    const auto value = [&](const char *name) { return parser.value(QString::fromLatin1(name)).toInt(); };
    const int n = value("n");
    const int updates = qMin(value("updates"), n);
    const int closes = value("closes");
    const int bulk = value("bulk");
    const int after = value("after");
    const int rounds = qMax(1, value("rounds"));
    // The requests a side closes come from those the trigger inserted.
    if (n <= 0 || updates <= 0 || closes <= 0 || bulk <= 0 || after <= 0 || 2 * (closes + after) + bulk > n) {
        std::fprintf(stderr, "bench_requests: sizes must be positive, with 2 * (closes + after) + bulk <= n\n");
        return 2;
    }

    QSqlDatabase db = bench::openDatabase(parser, QStringLiteral("Velmora benchmark"));
    run(db, QStringLiteral("set synchronous_commit = off"));

    // An operator for this login, partners with and without a service level.
    run(db, QStringLiteral("insert into tUsers (UserName, Active, LoginName) select 'Benchmark', 1, session_user "
                           "where not exists (select 1 from tUsers where lower(LoginName) = "
                           "lower(session_user::text collate \"default\"))"));
    run(db, QStringLiteral("insert into tSLA (SLAname, ReactionTime, FullRestoreTime) values ('Bench', 60, 480)"));
    run(db, QStringLiteral("insert into tCustomers (CustomerName, Active, SLAid) values "
                           "('Bench A', 1, (select max(SLAid) from tSLA)), ('Bench B', 1, null)"));
    QSqlQuery ids(db);
    if (!ids.exec(QStringLiteral("select max(CustomerID) - 1, max(CustomerID), "
                                 "(select UserID from tUsers where lower(LoginName) = "
                                 "lower(session_user::text collate \"default\")) from tCustomers")) ||
        !ids.next())
        fail(ids);
    const int customerA = ids.value(0).toInt();
    const int customerB = ids.value(1).toInt();
    const int user = ids.value(2).toInt();

    // Inserts as the wizard and the mail gateway make them: a third without
    // a responsible operator, half with a customer that has a service level.
    const auto inserts = [&](bool withTrigger, int first, int count) {
        QSqlQuery q(db);
        if (!q.prepare(QStringLiteral("insert into tIssues (UserID, CustomerID, Subject, Notes, SLAid) "
                                      "values (?, ?, ?, ?, -1) returning IssueID")))
            fail(q);
        QElapsedTimer timer;
        timer.start();
        for (int i = first; i < first + count; ++i) {
            q.bindValue(0, i % 3 == 0 ? 0 : user);
            q.bindValue(1, i % 2 ? customerA : customerB);
            q.bindValue(2, QStringLiteral("Request %1").arg(i));
            q.bindValue(3, QStringLiteral("Description of request %1").arg(i));
            if (!q.exec() || !q.next())
                fail(q);
            // Only requests the trigger registered are changed later: the
            // others have no history and no service level resolved.
            if (withTrigger)
                insertedIds.push_back(q.value(0).toInt());
        }
        return timer.nsecsElapsed() / 1e9;
    };
    report("trigger_insert_vs_plain", QStringLiteral("inserts (%1 each)").arg(n), compare(db, n, rounds, inserts));

    // Each side changes its own requests, the trigger's side the even ones.
    const auto request = [&](bool withTrigger, int index) { return insertedIds.at(2 * index + (withTrigger ? 0 : 1)); };
    const auto oneField = [&](bool withTrigger, int first, int count) {
        return timed(db, QStringLiteral("update tIssues set Subject = ? where IssueID = ?"), count,
                     [&](QSqlQuery &q, int i) {
                         q.bindValue(0, QStringLiteral("Changed request %1").arg(first + i));
                         q.bindValue(1, request(withTrigger, (first + i) % (n / 2)));
                     });
    };
    report("trigger_update_vs_plain", QStringLiteral("one-field updates (%1 each)").arg(updates),
           compare(db, updates, rounds, oneField));

    // Requests that repeat weekly, set up without the trigger so that set-up
    // writes no history: the first 2 * closes for the closes, the next
    // 2 * after for the closes after the large update. Those without a
    // service level are due tomorrow; the others keep the times their
    // level gave them.
    setTriggers(db, false);
    run(db, QStringLiteral("update tIssues set Repeat = 7, "
                           "DueDate = case when SLAid > 0 then DueDate else vlm_now() + interval '1 day' end "
                           "where IssueID = any (?::integer[])"),
        {idArray(0, 2 * (closes + after))});
    setTriggers(db, true);
    const QString close = QStringLiteral("update tIssues set StatusID = 2 where IssueID = ?");
    const auto closesOf = [&](int offset) {
        return [&, offset](bool withTrigger, int first, int count) {
            return timed(db, close, count, [&](QSqlQuery &q, int i) {
                q.bindValue(0, insertedIds.at(offset + 2 * (first + i) + (withTrigger ? 0 : 1)));
            });
        };
    };
    report("trigger_close_repeat_vs_plain", QStringLiteral("closes of repeating requests (%1 each)").arg(closes),
           compare(db, closes, rounds, closesOf(0)));

    // A large update, then one-row closes in the same session. The statistics
    // are renewed first (as autovacuum does at any time), so that the server
    // plans the trigger's statements afresh for the large update.
    const QString bulkIds = idArray(2 * (closes + after), bulk);
    const auto closesAfterBulk = [&, close](bool withTrigger, int first, int count) {
        run(db, QStringLiteral("analyze tIssues"));
        run(db, QStringLiteral("update tIssues set PriorityID = PriorityID % 4 + 1 "
                               "where IssueID = any (?::integer[])"),
            {bulkIds});
        return timed(db, close, count, [&](QSqlQuery &q, int i) {
            q.bindValue(0, insertedIds.at(2 * closes + 2 * (first + i) + (withTrigger ? 0 : 1)));
        });
    };
    report("trigger_close_after_bulk_vs_plain",
           QStringLiteral("closes right after a %1-row update (%2 each)").arg(bulk).arg(after),
           compare(db, after, 2, closesAfterBulk));

    QSqlQuery history(db);
    if (history.exec(QStringLiteral("select count(*) from tIssueHistory")) && history.next())
        out << "history rows in the database: " << history.value(0).toLongLong() << Qt::endl;
    return 0;
}
