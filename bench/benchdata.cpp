/*
 * Builds the request sets that the request-list and poll benchmarks time: it adds the size options
 * and checks them, creates a desk of operators and partners, writes requests with their history in
 * a few set statements, and offers helpers for counts, medians and grouped numbers. addDesk comes
 * before addRequests, whose insert reads the lowest positive UserID and the lowest id of a
 * customer named 'Partner ...' from the tables addDesk filled. Every statement goes through run or
 * count, so any failure ends the program.
 */
#include "benchdata.h"

#include <QLocale>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>

#include "benchsupport.h"

namespace bench {

void addSizeOptions(QCommandLineParser &parser, const QString &unit, int runs)
{
    parser.addOption({{QStringLiteral("small")}, unit + QStringLiteral(" of the small set"), QStringLiteral("N"),
                      QStringLiteral("10000")});
    parser.addOption({{QStringLiteral("big")}, unit + QStringLiteral(" of the big set"), QStringLiteral("N"),
                      QStringLiteral("1000000")});
    parser.addOption({{QStringLiteral("open")}, QStringLiteral("Open requests"), QStringLiteral("N"),
                      QStringLiteral("500")});
    parser.addOption({{QStringLiteral("r")}, QStringLiteral("Runs"), QStringLiteral("runs"), QString::number(runs)});
}

Sizes sizes(const QCommandLineParser &parser)
{
    Sizes s;
    s.small = parser.value(QStringLiteral("small")).toInt();
    s.big = parser.value(QStringLiteral("big")).toInt();
    s.open = parser.value(QStringLiteral("open")).toInt();
    s.runs = parser.value(QStringLiteral("r")).toInt();
    // toInt gives 0 for text that is not a number, so such text fails this check like zero or a
    // negative size; --big may equal --small.
    if (s.small <= 0 || s.big < s.small || s.open <= 0 || s.runs <= 0)
        fail(QStringLiteral("--small, --open and -r must be positive numbers, --big at least --small"));
    return s;
}

int addDesk(QSqlDatabase db)
{
    // Its LoginName is session_user, so the connection's own login maps to an operator row.
    run(db, QStringLiteral("insert into tUsers (UserName, Active, LoginName) values ('Bench operator', 1, session_user)"));
    run(db, QStringLiteral("insert into tUsers (UserName, Active, LoginName) "
                           "select 'Operator ' || g, 1, 'bench_op' || g from generate_series(2, 10) g"));
    run(db, QStringLiteral("insert into tCustomers (CustomerName, Active) "
                           "select 'Partner ' || g, 1 from generate_series(1, 100) g"));
    // The lowest positive UserID; it is this desk's first operator only when tUsers held no
    // positive ids before.
    return static_cast<int>(count(db, QStringLiteral("select min(UserID) from tUsers where UserID > 0")));
}

void addRequests(QSqlDatabase db, int first, int closed, int open, int newest)
{
    // Ids are contiguous: first 1, closed 10,000, open 500 gives ids 1 to 10,500; the insert
    // treats g below first + closed (10,001) as closed, with StatusID 2 and a DateEnd.
    const int last = first + closed + open - 1;
    const QStringList tables{QStringLiteral("tIssues"), QStringLiteral("tIssueHistory"),
                             QStringLiteral("tIssueClients")};
    // With every trigger off, including those that check foreign keys, the bulk inserts add no
    // rows of their own; the history is written by the statements below.
    for (const QString &table : tables)
        run(db, QStringLiteral("alter table %1 disable trigger all").arg(table));
    // Values bind in order: the closed threshold twice, the id range, then newest. With newest
    // 10,500, request 10,500 is received at vlm_now() and request 1 is 10,499 minutes earlier.
    // UserID is 0 for every 20th id, otherwise one of ten operators from the first; StartDate is
    // missing on every 50th and DueDate on every 30th.
    run(db,
        QStringLiteral(
            "insert into tIssues (IssueID, UserID, CustomerID, Subject, Notes, StatusID, PriorityID, SLAid, "
            "ReceivedOn, StartDate, DueDate, DateEnd, RegisteredByUserID) "
            "select g, case when g % 20 = 0 then 0 else o.first + g % 10 end, p.first + g % 100, "
            "'Request ' || g, 'Description of request ' || g, "
            "case when g < ? then 2 else (array[1, 4, 5, 6])[1 + g % 4] end, 1 + g % 4, 0, r.at, "
            "case when g % 50 = 0 then null else r.at + interval '1 hour' end, "
            "case when g % 30 = 0 then null else r.at + interval '1 day' end, "
            "case when g < ? then r.at + interval '2 days' end, o.first + g % 7 "
            "from (select min(UserID) as first from tUsers where UserID > 0) o, "
            "(select min(CustomerID) as first from tCustomers where CustomerName like 'Partner %') p, "
            "generate_series(?::integer, ?::integer) g, "
            "lateral (select vlm_now() - (? - g) * interval '1 minute' as at) r"),
        {first + closed, first + closed, first, last, newest});
    // Each later statement is limited to the ids just added, so a second call for another range
    // leaves the rows of earlier sets as they are.
    const QString mine = QStringLiteral("IssueID between ? and ?");
    const QVariantList range{first, last};
    // Each of the four union branches has its own range condition, hence the range bound four
    // times in order; action types are 1 registration, 3 closing, 5 comment, 6 mail reply with no
    // registering user.
    run(db, QStringLiteral("insert into tIssueHistory (IssueID, ActionTypeID, ActionDateTime, NewUserID, NewStatusID, "
                           "Notes, RegisteredByUserID, Report) "
                           "select IssueID, 1, ReceivedOn, UserID, 1, '', RegisteredByUserID, 1 from tIssues where %1 "
                           "union all "
                           "select IssueID, 3, DateEnd, UserID, 2, '', UserID, 1 from tIssues where %1 and StatusID = 2 "
                           "union all "
                           "select IssueID, 5, ReceivedOn + interval '1 hour', UserID, StatusID, 'Comment', UserID, 1 "
                           "from tIssues where %1 and IssueID % 5 = 0 "
                           "union all "
                           "select IssueID, 6, ReceivedOn + interval '2 hours', UserID, StatusID, 'Mail reply', null, 1 "
                           "from tIssues where %1 and IssueID % 10 = 0")
                .arg(mine),
        range + range + range + range);
    // Arithmetic example: a request whose CustomerID is 150 gets the additional CustomerID 52.
    run(db, QStringLiteral("insert into tIssueClients (IssueID, CustomerID) "
                           "select IssueID, CustomerID % 100 + 2 from tIssues where %1 and IssueID % 7 = 0")
                .arg(mine),
        range);
    run(db, QStringLiteral("insert into tIssueFiles (IssueID, FileName) "
                           "select IssueID, 'file.txt' from tIssues where %1 and IssueID % 11 = 0")
                .arg(mine),
        range);
    for (const QString &table : tables)
        run(db, QStringLiteral("alter table %1 enable trigger all").arg(table));
    // New requests of anyone else continue past the highest id.
    run(db, QStringLiteral("select setval(pg_get_serial_sequence('tissues', 'issueid'), max(IssueID)) from tIssues"));
    run(db, QStringLiteral("select vlm_open_issues_rebuild()"));
    // Postgres refuses vacuum inside a transaction block, so this call needs run's statements to
    // go out unwrapped.
    run(db, QStringLiteral("vacuum analyze"));
}

qlonglong count(QSqlDatabase db, const QString &sql)
{
    QSqlQuery q(db);
    // Fails both on an error and on an empty result; an aggregate such as count(*) always returns
    // one row.
    if (!q.exec(sql) || !q.next())
        fail(q);
    return q.value(0).toLongLong();
}

double median(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    // For an even count this is the upper of the two middle values: 1, 2, 3, 4 gives 3. An empty
    // vector makes at() throw.
    return times.at(times.size() / 2);
}

QString grouped(qlonglong n)
{
    // The locale is fixed so the separator is a comma whatever the system's locale.
    QLocale english(QLocale::English);
    return english.toString(n);
}

}  // namespace bench
