// The Today statistics statement against requests at the edges of days and
// months, compared with the statistics' definitions counted here request
// by request.
#include <QDate>
#include <QDateTime>
#include <QMap>
#include <QSqlRecord>
#include <QTest>

#include "clientfixture.h"
#include "db/command.h"
#include "testdatabase.h"

static void initResources()
{
    Q_INIT_RESOURCE(clientstatements);
}

namespace {

const QString Operator = QStringLiteral("tst_today_operator");

// One request as the statistics see it.
struct Request {
    int user;           // tUsers row, 0: nobody responsible
    int status;         // 1 new, 2 closed, 4 in progress, 5 paused, 7 a status without a closing flag
    QString received;   // "yyyy-MM-dd hh:mm:ss", empty: NULL
    QString due;
    QString closed;
    int points;
};

QDateTime at(const QString &text)
{
    return text.isEmpty() ? QDateTime() : QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

// The thirteen columns of a row, as text: "userid username n n n ...".
using Row = QString;

// Counts of one operator by the definitions: the day compared as year,
// month and day, the month as month and year; a status's closing flag of
// NULL is neither open nor closed.
QList<Row> expectedRows(const QList<Request> &requests, const QMap<int, QString> &names, const QDate &day)
{
    QMap<int, QList<qlonglong>> counts;
    QMap<int, bool> listed;
    const auto sameDay = [&](const QString &t) { return day.isValid() && !t.isEmpty() && at(t).date() == day; };
    const auto sameMonth = [&](const QString &t) {
        return day.isValid() && !t.isEmpty() && at(t).date().month() == day.month() && at(t).date().year() == day.year();
    };
    for (const Request &r : requests) {
        QList<qlonglong> &c = counts[r.user];
        if (c.isEmpty())
            c = QList<qlonglong>(11, 0);
        const bool open = r.status == 1 || r.status == 4 || r.status == 5;
        const bool closed = r.status == 2;
        c[0] += open;
        c[1] += r.status == 4;
        c[2] += r.status == 5;
        c[3] += sameDay(r.received);
        c[4] += closed && sameDay(r.closed);
        c[5] += open && sameDay(r.due);
        c[6] += sameMonth(r.received);
        c[7] += open && sameMonth(r.due);
        c[8] += closed && sameMonth(r.closed);
        c[9] += closed && sameDay(r.closed) ? r.points : 0;
        c[10] += closed && sameMonth(r.closed) ? r.points : 0;
        listed[r.user] = listed.value(r.user) || open || (closed && sameMonth(r.closed));
    }
    QList<Row> rows;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (!listed.value(it.key()))
            continue;
        QStringList cells{QString::number(it.key()), names.value(it.key())};
        for (qlonglong n : it.value())
            cells << QString::number(n);
        rows << cells.join(QLatin1Char(' '));
    }
    return rows;
}

}  // namespace

class TstTodayStats : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void statistics_data();
    void statistics();
};

void TstTodayStats::initTestCase()
{
    initResources();
    VLM_TEST_DATABASE(tdb);
    QVERIFY(createOperatorRoles(tdb.db(), {Operator}));
}

void TstTodayStats::cleanupTestCase()
{
    dropRoles({Operator});
}

void TstTodayStats::statistics_data()
{
    QTest::addColumn<QDate>("day");
    QTest::addColumn<QStringList>("spotChecks");  // rows that must be among the result: name and counts

    // The requests are listed in statistics().
    QTest::newRow("last day of a month")
        << QDate(2026, 3, 31)
        << QStringList{QStringLiteral("Anna 2 1 1 1 1 1 3 1 2 3 5"), QStringLiteral("Clara 1 0 0 0 0 0 0 0 0 0 0"),
                       QStringLiteral("(not assigned) 1 0 0 0 0 1 0 1 0 0 0")};
    QTest::newRow("first day of the next month")
        << QDate(2026, 4, 1)
        << QStringList{QStringLiteral("Anna 2 1 1 0 1 1 0 1 1 5 5"), QStringLiteral("Boris 0 0 0 0 0 0 0 0 1 0 4")};
    QTest::newRow("a day in the middle of the month")
        << QDate(2026, 3, 15) << QStringList{QStringLiteral("Anna 2 1 1 1 0 0 3 1 2 0 5")};
    QTest::newRow("empty date")
        << QDate() << QStringList{QStringLiteral("Anna 2 1 1 0 0 0 0 0 0 0 0"), QStringLiteral("(not assigned) 1 0 0 0 0 0 0 0 0 0 0")};
}

void TstTodayStats::statistics()
{
    QFETCH(QDate, day);
    QFETCH(QStringList, spotChecks);

    VLM_TEST_DATABASE(tdb);
    QSqlDatabase super = tdb.db();
    // Requests are written as they stand: the request trigger would derive
    // times of its own.
    execOrFail(super, QStringLiteral("ALTER TABLE tIssues DISABLE TRIGGER USER"));
    // A status without a closing flag, as older databases may hold.
    execOrFail(super, QStringLiteral("ALTER TABLE tStatuses ALTER COLUMN isClose DROP NOT NULL"));
    execOrFail(super, QStringLiteral("INSERT INTO tStatuses (StatusID, StatusName, isClose) VALUES (7, 'Odd', NULL)"));
    QMap<int, QString> names{{0, QStringLiteral("(not assigned)")}};
    QMap<QString, int> ids;
    for (const QString &name : {QStringLiteral("Anna"), QStringLiteral("Boris"), QStringLiteral("Clara"), QStringLiteral("Dora")}) {
        const int id = addOperator(super, name == QLatin1String("Anna") ? Operator : QStringLiteral("login_") + name, name);
        names.insert(id, name);
        ids.insert(name, id);
    }
    const int anna = ids.value(QStringLiteral("Anna"));
    const int boris = ids.value(QStringLiteral("Boris"));
    const int clara = ids.value(QStringLiteral("Clara"));
    const int dora = ids.value(QStringLiteral("Dora"));

    const QList<Request> requests = {
        // Closed at 23:59 on the last day of March, received a moment before midnight.
        {anna, 2, QStringLiteral("2026-03-31 23:59:59"), QString(), QStringLiteral("2026-03-31 23:59:00"), 3},
        // Closed on the first moment of April; received on the last day of February.
        {anna, 2, QStringLiteral("2026-02-28 23:59:00"), QString(), QStringLiteral("2026-04-01 00:00:00"), 5},
        // Received and closed on the first moment of March.
        {anna, 2, QStringLiteral("2026-03-01 00:00:00"), QString(), QStringLiteral("2026-03-01 00:00:00"), 2},
        // In progress, due on the last day of March.
        {anna, 4, QStringLiteral("2026-01-10 09:00:00"), QStringLiteral("2026-03-31 10:00:00"), QString(), 0},
        // Paused, due on the first moment of April.
        {anna, 5, QStringLiteral("2025-12-31 23:59:00"), QStringLiteral("2026-04-01 00:00:00"), QString(), 0},
        // A status whose closing flag is NULL: neither open nor closed.
        {anna, 7, QStringLiteral("2026-03-15 12:00:00"), QStringLiteral("2026-03-31 12:00:00"),
         QStringLiteral("2026-03-31 12:00:00"), 9},
        // Boris closed only in an earlier month, and one in April.
        {boris, 2, QStringLiteral("2026-01-05 08:00:00"), QString(), QStringLiteral("2026-02-27 17:00:00"), 1},
        {boris, 2, QStringLiteral("2026-01-06 08:00:00"), QString(), QStringLiteral("2026-04-30 23:59:59"), 4},
        // Clara has one open request with no times at all.
        {clara, 1, QString(), QString(), QString(), 0},
        // Nobody responsible: the row of user 0.
        {0, 1, QStringLiteral("2026-02-01 10:00:00"), QStringLiteral("2026-03-31 00:00:00"), QString(), 0},
        // Dora's only request was closed a year earlier.
        {dora, 2, QStringLiteral("2025-03-01 10:00:00"), QString(), QStringLiteral("2025-03-31 10:00:00"), 7},
    };
    for (const Request &r : requests) {
        const auto value = [](const QString &t) { return t.isEmpty() ? QVariant(QMetaType(QMetaType::QDateTime)) : QVariant(at(t)); };
        execOrFail(super,
                   QStringLiteral("INSERT INTO tIssues (UserID, StatusID, ReceivedOn, DueDate, DateEnd, Points, Subject) "
                                  "VALUES (?, ?, ?, ?, ?, ?, 'x')"),
                   {r.user, r.status, value(r.received), value(r.due), value(r.closed), r.points});
    }

    QSqlDatabase db = tdb.connect(Operator);
    QSqlQuery q(db);
    QString error;
    QVERIFY2(vlm::db::run(q, QStringLiteral("client"), QStringLiteral("qToday"),
                          {{QStringLiteral("d"), day.isValid() ? QVariant(day) : QVariant(QMetaType(QMetaType::QDate))}},
                          &error),
             qPrintable(error));
    const QStringList columns = {"userid", "username", "openqty", "inprogress", "paused", "registeredtoday",
                                 "closedtoday", "todotoday", "registeredtm", "todotm", "closedtm", "pointstoday",
                                 "pointstm"};
    for (int i = 0; i < columns.size(); ++i)
        QCOMPARE(q.record().fieldName(i), columns.at(i));
    QList<Row> rows;
    while (q.next()) {
        QStringList cells;
        for (int i = 0; i < columns.size(); ++i) {
            QVERIFY2(!q.value(i).isNull(), qPrintable(columns.at(i)));
            cells << q.value(i).toString();
        }
        rows << cells.join(QLatin1Char(' '));
    }

    QCOMPARE(rows, expectedRows(requests, names, day));
    // Counted by hand, without the operator ids.
    QStringList withoutIds;
    for (const Row &row : std::as_const(rows))
        withoutIds << row.section(QLatin1Char(' '), 1);
    for (const QString &check : spotChecks)
        QVERIFY2(withoutIds.contains(check), qPrintable(check + QLatin1String(" not in\n") + rows.join(QLatin1Char('\n'))));
}

QTEST_MAIN(TstTodayStats)
#include "tst_todaystats.moc"
