// The request trigger as a table of cases. Every case starts from the same
// fixture rows in a fresh database, runs its setup statements and one
// statement under test, and checks the history rows that statement wrote,
// in order, and a set of conditions on the requests afterwards.

#include <QSqlError>
#include <QTest>

#include "testdatabase.h"

namespace {

// Fixture: service levels, partners, operators and a second closing status.
// Operator 1 is the login the tests run as; operator 2 is somebody else.
const char *const FixtureSql[] = {
    "insert into tSLA (SLAid, SLAname, ReactionTime, FullRestoreTime) values "
    "(11, 'Gold', 90.7, 600.9), (12, 'Silver', 60, 1440)",
    "insert into tCustomers (CustomerID, CustomerName, Active, SLAid) values "
    "(21, 'Acme', 1, 11), (22, 'Beta', 1, null), (23, 'Gamma', 1, 12)",
    "insert into tUsers (UserID, UserName, Active, LoginName) values "
    "(1, 'Operator One', 1, upper(session_user)), (2, 'Operator Two', 1, 'somebody.else')",
    "insert into tCategories (CategoryID, CategoryName) values (2, 'Hardware')",
    "insert into tStatuses (StatusID, StatusName, isClose) values (3, 'Cancelled', 1)",
};

// Requests the cases start from: 101 without a service level, 102 with its
// customer's level resolved at insert, 103 repeating weekly.
const char *const RequestsSql[] = {
    "insert into tIssues (IssueID, UserID, CustomerID, Subject, Notes, SLAid, DueDate) values "
    "(101, 0, 22, 'Printer', 'It is broken', 0, '2026-03-05 10:00')",
    "insert into tIssues (IssueID, UserID, CustomerID, Subject, Notes, SLAid) values "
    "(102, 1, 21, 'Mail', 'No mail', -1)",
    "insert into tIssues (IssueID, UserID, CustomerID, Subject, Notes, SLAid, Repeat, RepeatM) values "
    "(103, 1, 22, 'Backup', 'Weekly check', 0, 7, 0)",
    "insert into tIssueClients (IssueID, CustomerID) values (103, 21), (103, 23)",
    "select setval(pg_get_serial_sequence('tissues', 'issueid'), 103)",
};

// Flattens each history row to type|issue|newuser|newstatus|notes|registeredby, with '-' for a
// missing user, status or registering user and '<null>' for missing notes, e.g. 4|101|0|1|Subject
// was: Printer|1. Only rows after the bound ActionID are read, in ActionID order, so a comparison
// checks both the rows a statement wrote and their order.
const QString HistorySql = QStringLiteral(
    "select ActionTypeID || '|' || IssueID || '|' || coalesce(NewUserID::text, '-') || '|' "
    "|| coalesce(NewStatusID::text, '-') || '|' || coalesce(Notes, '<null>') || '|' "
    "|| coalesce(RegisteredByUserID::text, '-') "
    "from tIssueHistory where ActionID > ? order by ActionID");

// Service levels, customers, operators and statuses go in first because the requests name them.
// The last request statement moves the IssueID sequence to 103, so the next insert gets 104, the
// same id that NextIdSql reports.
void loadFixture(QSqlDatabase db)
{
    for (const char *sql : FixtureSql)
        execOrFail(db, QString::fromUtf8(sql));
    for (const char *sql : RequestsSql)
        execOrFail(db, QString::fromUtf8(sql));
}

// The id the next request gets, so that expectations can name the copy.
const QString NextIdSql = QStringLiteral("select max(IssueID) + 1 from tIssues");

}  // namespace

// Each slot makes its own fresh database through VLM_TEST_DATABASE and loads the fixture, so no
// case sees another case's rows.
class TestRequestTrigger : public QObject
{
    Q_OBJECT

private slots:
    void cases_data();
    void cases();
    void changesThroughNull_data();
    void changesThroughNull();
    void failingStepLeavesNothing();
    void longDayStepsEndQuickly();
    void nextDateBeyondTheLastOneIsNone_data();
    void nextDateBeyondTheLastOneIsNone();
};

void TestRequestTrigger::cases_data()
{
    QTest::addColumn<QStringList>("setup");
    QTest::addColumn<QString>("statement");
    // History rows of the statement: type|issue|newuser|newstatus|notes|registeredby;
    // "$copy" stands for the id of the request the statement may create.
    QTest::addColumn<QStringList>("history");
    // Conditions that must hold afterwards ("$copy" as above).
    QTest::addColumn<QStringList>("checks");

    // Wraps QTest::newRow, so each case reads as name, setup, statement, expected history and
    // checks.
    const auto row = [](const char *name, QStringList setup, const char *statement, QStringList history,
                        QStringList checks) {
        QTest::newRow(name) << setup << QString::fromUtf8(statement) << history << checks;
    };

    // --- inserts -------------------------------------------------------------
    row("insert: minimal insert of the mail gateway", {},
        "insert into tIssues (UserID, Subject, Notes, CustomerID) values (0, 'Hello', 'Text', 22)",
        {"1|$copy|0|1||1"},
        {"select StatusID = 1 and PriorityID = 1 and CategoryID = 1 and TypeID = 1 and ProblemID = 0 "
         "and ProblemCIid = 0 and SLAid = -1 and StartDate is null and DueDate is null and DateEnd is null "
         "and RegisteredByUserID = 1 and abs(extract(epoch from ReceivedOn - vlm_now())) < 60 "
         "from tIssues where IssueID = $copy",
         "select Report = 0 and abs(extract(epoch from ActionDateTime - vlm_now())) < 60 "
         "from tIssueHistory where IssueID = $copy"});
    // Gold has a reaction time of 90.7 and a full restore time of 600.9. Both are cut to whole
    // minutes, so StartDate is ReceivedOn plus 90 minutes and DueDate is ReceivedOn plus 600.
    row("insert: customer's service level resolved, minutes cut toward zero", {},
        "insert into tIssues (UserID, Subject, Notes, CustomerID, SLAid) values (1, 's', 'n', 21, -1)",
        {"1|$copy|1|1||1"},
        {"select SLAid = 11 and StartDate = ReceivedOn + interval '90 minutes' "
         "and DueDate = ReceivedOn + interval '600 minutes' from tIssues where IssueID = $copy"});
    // The explicit level 12, Silver, replaces the typed dates with ReceivedOn plus 60 and plus
    // 1440 minutes, even though customer Beta has no level.
    row("insert: own service level overrides typed dates", {},
        "insert into tIssues (UserID, Subject, Notes, CustomerID, SLAid, StartDate, DueDate) "
        "values (1, 's', 'n', 22, 12, '2001-01-01', '2001-01-02')",
        {"1|$copy|1|1||1"},
        {"select SLAid = 12 and StartDate = ReceivedOn + interval '60 minutes' "
         "and DueDate = ReceivedOn + interval '1440 minutes' from tIssues where IssueID = $copy"});
    // SLAid -1 asks for the customer's level. Beta has none, so SLAid stays -1 and the typed due
    // date is kept.
    row("insert: customer without a level keeps -1 and the typed dates", {},
        "insert into tIssues (UserID, Subject, Notes, CustomerID, SLAid, DueDate) "
        "values (1, 's', 'n', 22, -1, '2030-01-02')",
        {"1|$copy|1|1||1"},
        {"select SLAid = -1 and DueDate = '2030-01-02' from tIssues where IssueID = $copy"});
    // Level 99 matches no tSLA row, so the request keeps 99 and both typed dates.
    row("insert: level that names no row keeps the typed dates", {},
        "insert into tIssues (UserID, Subject, Notes, CustomerID, SLAid, StartDate, DueDate) "
        "values (1, 's', 'n', 22, 99, '2030-01-01', '2030-01-02')",
        {"1|$copy|1|1||1"},
        {"select SLAid = 99 and StartDate = '2030-01-01' and DueDate = '2030-01-02' "
         "from tIssues where IssueID = $copy"});
    // The registering user comes from the session, not the statement; operator 1 holds the login
    // the tests run as.
    row("insert: supplied registering user is overwritten", {},
        "insert into tIssues (UserID, Subject, Notes, CustomerID, RegisteredByUserID) values (2, 's', 'n', 22, 2)",
        {"1|$copy|2|1||1"}, {"select RegisteredByUserID = 1 from tIssues where IssueID = $copy"});
    // With operator 1's login renamed, no operator row matches the session, so the request and its
    // history row both register as 0.
    row("insert: login without an operator row registers as 0",
        {"update tUsers set LoginName = 'nobody.here' where UserID = 1"},
        "insert into tIssues (UserID, Subject, Notes, CustomerID) values (0, 's', 'n', 22)",
        {"1|$copy|0|1||0"}, {"select RegisteredByUserID = 0 from tIssues where IssueID = $copy"});
    // Status 2 closes a request, yet an insert with it leaves DateEnd empty and, despite Repeat 7,
    // makes no copy: only one request from $copy upward exists.
    row("insert: a closing status gets no closing time", {},
        "insert into tIssues (UserID, Subject, Notes, CustomerID, StatusID, Repeat) values (1, 's', 'n', 22, 2, 7)",
        {"1|$copy|1|2||1"},
        {"select DateEnd is null from tIssues where IssueID = $copy",
         "select count(*) = 1 from tIssues where IssueID >= $copy"});

    // --- field changes ---------------------------------------------------------
    row("update: unchanged values write nothing but recompute service-level dates",
        {"update tIssues set ReceivedOn = '2026-01-01 08:00' where IssueID = 102"},
        "update tIssues set Subject = Subject, StartDate = '2000-01-01' where IssueID = 102", {},
        {"select StartDate = '2026-01-01 09:30' and DueDate = '2026-01-01 18:00' from tIssues where IssueID = 102"});
    // Request 101 has level 0, so a hand-typed StartDate is kept, and no history row is written
    // for it.
    row("update: dates typed by hand stay without a service level", {},
        "update tIssues set StartDate = '2031-05-06 07:08' where IssueID = 101", {},
        {"select StartDate = '2031-05-06 07:08' from tIssues where IssueID = 101"});
    // Each changed field writes its own type 4 row with the old value shown by name, priority 1 as
    // Normal. The subject row comes before the priority row.
    row("update: subject and priority, subject first, old values", {},
        "update tIssues set Subject = 'Scanner', PriorityID = 3 where IssueID = 101",
        {"4|101|0|1|Subject was: Printer|1", "4|101|0|1|Priority was: Normal|1"}, {});
    // CategoryID is first set to 2, so that setting it back to 1 counts as a change. The rows then
    // follow the fixed field order, and the old due date 2026-03-05 is written as 05.03.2026.
    row("update: all seven fields in their order",
        {"update tIssues set CategoryID = 2 where IssueID = 101"},
        "update tIssues set Subject = 'S2', Notes = 'N2', CustomerID = 21, DueDate = '2026-04-01', "
        "PriorityID = 4, TypeID = 2, CategoryID = 1 where IssueID = 101",
        {"4|101|0|1|Subject was: Printer|1", "4|101|0|1|Description was: It is broken|1",
         "4|101|0|1|Customer was: Beta|1", "4|101|0|1|Due date was: 05.03.2026|1",
         "4|101|0|1|Priority was: Normal|1", "4|101|0|1|Request type was: Incident|1",
         "4|101|0|1|Category was: Hardware|1"},
        {});
    // Texts are compared without regard to letter case, Cyrillic included, so nothing is written.
    row("update: a change of letter case alone writes nothing",
        {"update tIssues set Subject = 'Принтер' where IssueID = 101"},
        "update tIssues set Subject = 'ПРИНТЕР', Notes = 'IT IS BROKEN' where IssueID = 101", {}, {});
    // Trailing blanks are ignored in the comparison as well.
    row("update: trailing blanks alone write nothing", {},
        "update tIssues set Subject = 'Printer   ', Notes = 'It is broken ' where IssueID = 101", {}, {});
    // The old value was NULL, so the note ends right after its label.
    row("update: NULL due date to a date writes the change with no old date",
        {"update tIssues set DueDate = null where IssueID = 101"},
        "update tIssues set DueDate = '2027-01-01' where IssueID = 101", {"4|101|0|1|Due date was: |1"}, {});
    // With SLAid -1, a change to the due date writes no history row.
    row("update: due date of a request that takes its customer's level writes nothing",
        {"update tIssues set SLAid = -1, DueDate = '2026-01-01' where IssueID = 101"},
        "update tIssues set DueDate = '2027-01-01' where IssueID = 101", {}, {});
    // SystemSettings.LanguageID 1 picks the Russian message texts for the notes.
    row("update: Russian texts follow the database language",
        {"update SystemSettings set LanguageID = 1"},
        "update tIssues set Subject = 'Сканер' where IssueID = 101", {"4|101|0|1|Прежняя тема: Printer|1"}, {});
    // Without message 1 of language 0 the subject note is NULL, shown as <null>, and the row is
    // still written.
    row("update: missing text gives an empty note but the row is written",
        {"delete from sMessages where MessageID = 1 and LanguageID = 0"},
        "update tIssues set Subject = 'Other' where IssueID = 101", {"4|101|0|1|<null>|1"}, {});
    // The label 'Description was: ' has 17 characters, so a 1000-character old text is cut to its
    // first 983 characters, and the note fills 1000.
    row("update: a long old description is cut to the column",
        {"update tIssues set Notes = repeat('x', 1000) where IssueID = 101"},
        "update tIssues set Notes = 'short' where IssueID = 101",
        {QStringLiteral("4|101|0|1|Description was: %1|1").arg(QString(1000 - 17, QLatin1Char('x')))}, {});

    // --- responsible, status, closing time ------------------------------------
    row("update: hand over and close in one statement", {},
        "update tIssues set UserID = 2, StatusID = 2 where IssueID = 101", {"2|101|2|1||1", "3|101|2|2||1"},
        {"select abs(extract(epoch from DateEnd - vlm_now())) < 60 from tIssues where IssueID = 101"});
    // Status 6 gets its history row, but the earlier DateEnd stays.
    row("update: reopening keeps the closing time",
        {"update tIssues set StatusID = 2 where IssueID = 101",
         "update tIssues set DateEnd = '2026-02-02' where IssueID = 101"},
        "update tIssues set StatusID = 6 where IssueID = 101", {"3|101|0|6||1"},
        {"select DateEnd = '2026-02-02' from tIssues where IssueID = 101"});
    // One statement closing two requests stamps each and writes a type 3 row for each. No copy is
    // made, since the highest IssueID stays 103.
    row("update: two requests closed at once are both stamped, no copy",
        {"update tIssues set Repeat = 7 where IssueID = 101"},
        "update tIssues set StatusID = 2 where IssueID in (101, 103)", {"3|101|0|2||1", "3|103|1|2||1"},
        {"select count(*) = 2 from tIssues where IssueID in (101, 103) and DateEnd is not null",
         "select max(IssueID) = 103 from tIssues"});

    // --- next occurrence -------------------------------------------------------
    row("repeat: due tomorrow gives tomorrow plus 7 days",
        {"update tIssues set DueDate = vlm_now() + interval '1 day' where IssueID = 103"},
        "update tIssues set StatusID = 2 where IssueID = 103", {"3|103|1|2||1", "1|$copy|1|2||1"},
        {"select c.DueDate = o.DueDate + interval '7 days' and c.StartDate is null and c.StatusID = 1 "
         "and c.Subject = 'Backup' and c.Repeat = 7 and c.SLAid = 0 and c.RegisteredByUserID = 1 "
         "and c.DateEnd is null from tIssues c, tIssues o where c.IssueID = $copy and o.IssueID = 103",
         "select string_agg(CustomerID::text, ',' order by CustomerID) = '21,23' from tIssueClients "
         "where IssueID = $copy"});
    // Due 20 days ago, steps of 7 give -13, -6 and then +1 days from now. The copy is therefore
    // due 21 days after the old date, the first step not before now.
    row("repeat: due 20 days ago gives the first date of the rhythm not before now",
        {"update tIssues set DueDate = vlm_now() - interval '20 days' where IssueID = 103"},
        "update tIssues set StatusID = 2 where IssueID = 103", {"3|103|1|2||1", "1|$copy|1|2||1"},
        {"select c.DueDate = o.DueDate + interval '21 days' from tIssues c, tIssues o "
         "where c.IssueID = $copy and o.IssueID = 103"});
    // StartDate 3 days ago with Repeat 2 steps to -1 and then +1 days, 4 days in all; the NULL due
    // date stays NULL.
    row("repeat: start and due dates step independently, NULL stays NULL",
        {"update tIssues set DueDate = null, StartDate = vlm_now() - interval '3 days', Repeat = 2 "
         "where IssueID = 103"},
        "update tIssues set StatusID = 2 where IssueID = 103", {"3|103|1|2||1", "1|$copy|1|2||1"},
        {"select c.DueDate is null and c.StartDate = o.StartDate + interval '4 days' "
         "from tIssues c, tIssues o where c.IssueID = $copy and o.IssueID = 103"});
    // Repeat counts days, so 0.5 adds 12 hours: 08:00 becomes 20:00.
    row("repeat: fractions of a day",
        {"update tIssues set DueDate = '2030-01-01 08:00', Repeat = 0.5 where IssueID = 103"},
        "update tIssues set StatusID = 2 where IssueID = 103", {"3|103|1|2||1", "1|$copy|1|2||1"},
        {"select DueDate = '2030-01-01 20:00' from tIssues where IssueID = $copy"});
    // 2030 is not a leap year, so a month after 31 January is 28 February, at the same time of
    // day.
    row("repeat: 31 January plus a month is the last day of February",
        {"update tIssues set DueDate = '2030-01-31 10:00', Repeat = 0, RepeatM = 1 where IssueID = 103"},
        "update tIssues set StatusID = 2 where IssueID = 103", {"3|103|1|2||1", "1|$copy|1|2||1"},
        {"select DueDate = '2030-02-28 10:00' and RepeatM = 1 from tIssues where IssueID = $copy"});
    // Each copy steps from the previous copy's date, so after 28 February the next is 28 March,
    // not 31 March.
    row("repeat: the day of the month drifts from one copy to the next",
        {"update tIssues set DueDate = '2030-02-28 10:00', Repeat = 0, RepeatM = 1 where IssueID = 103"},
        "update tIssues set StatusID = 2 where IssueID = 103", {"3|103|1|2||1", "1|$copy|1|2||1"},
        {"select DueDate = '2030-03-28 10:00' from tIssues where IssueID = $copy"});
    // Stepping month by month from 2000 must stop at the first date not before now, with the day
    // of the month at 28.
    row("repeat: months in the past step until the present",
        {"update tIssues set DueDate = '2000-01-31 10:00', Repeat = 0, RepeatM = 1 where IssueID = 103"},
        "update tIssues set StatusID = 2 where IssueID = 103", {"3|103|1|2||1", "1|$copy|1|2||1"},
        {"select extract(day from DueDate) = 28 and DueDate >= vlm_now() "
         "and DueDate - interval '1 month' < vlm_now() from tIssues where IssueID = $copy"});
    // A NULL Repeat counts as 0 days, so only the one-month step applies, 15 January to 15
    // February, and the copy keeps Repeat NULL.
    row("repeat: an empty day step counts as none",
        {"update tIssues set DueDate = '2030-01-15', Repeat = null, RepeatM = 1 where IssueID = 103"},
        "update tIssues set StatusID = 2 where IssueID = 103", {"3|103|1|2||1", "1|$copy|1|2||1"},
        {"select DueDate = '2030-02-15' and Repeat is null from tIssues where IssueID = $copy"});
    // A NULL RepeatM counts as 0 months, so only the 3 days apply: 15 to 18 January.
    row("repeat: an empty month step counts as none",
        {"update tIssues set DueDate = '2030-01-15', Repeat = 3, RepeatM = null where IssueID = 103"},
        "update tIssues set StatusID = 2 where IssueID = 103", {"3|103|1|2||1", "1|$copy|1|2||1"},
        {"select DueDate = '2030-01-18' from tIssues where IssueID = $copy"});
    // Repeat -31 with one month is a step that does not move forward, so stepping stops and the
    // copy keeps the old due date.
    row("repeat: a step that does not move forward stops the stepping",
        {"update tIssues set DueDate = '2000-01-31 10:00', Repeat = -31, RepeatM = 1 where IssueID = 103"},
        "update tIssues set StatusID = 2 where IssueID = 103", {"3|103|1|2||1", "1|$copy|1|2||1"},
        {"select DueDate = '2000-01-31 10:00' from tIssues where IssueID = $copy"});
    // Zero days and zero months mean no repetition, so closing writes only the type 3 row.
    row("repeat: no step at all makes no copy",
        {"update tIssues set Repeat = 0, RepeatM = 0 where IssueID = 103"},
        "update tIssues set StatusID = 2 where IssueID = 103", {"3|103|1|2||1"},
        {"select max(IssueID) = 103 from tIssues"});
    // The setup's closing already made one copy due 2030-01-08. Moving from closing status 2 to
    // closing status 3 restamps DateEnd and makes a second copy, again due 7 days after
    // 2030-01-01, so two open Backup requests exist.
    row("repeat: closing into another closing status makes another copy",
        {"update tIssues set StatusID = 2, DueDate = '2030-01-01' where IssueID = 103",
         "update tIssues set DateEnd = '2026-02-02' where IssueID = 103"},
        "update tIssues set StatusID = 3 where IssueID = 103", {"3|103|1|3||1", "1|$copy|1|3||1"},
        {"select DateEnd > '2026-02-02' from tIssues where IssueID = 103",
         "select DueDate = '2030-01-08' from tIssues where IssueID = $copy",
         "select count(*) = 2 from tIssues where Subject = 'Backup' and StatusID = 1"});
    // The copy takes the new responsible, operator 2, and starts at status 1, while its
    // registration row records closing status 2.
    row("repeat: hand over and close: type 2, type 3, then the copy",
        {"update tIssues set DueDate = '2030-01-01' where IssueID = 103"},
        "update tIssues set UserID = 2, StatusID = 2 where IssueID = 103",
        {"2|103|2|1||1", "3|103|2|2||1", "1|$copy|2|2||1"},
        {"select UserID = 2 and StatusID = 1 from tIssues where IssueID = $copy"});
    // The copy keeps level 11, but its dates come from stepping, not from ReceivedOn plus 90 and
    // 600 minutes.
    row("repeat: the copy keeps its stepped dates until its first update",
        {"update tIssues set SLAid = 11, Repeat = 7 where IssueID = 103",
         "update tIssues set ReceivedOn = '2026-01-01 08:00', Subject = 'Backup!' where IssueID = 103"},
        "update tIssues set StatusID = 2 where IssueID = 103", {"3|103|1|2||1", "1|$copy|1|2||1"},
        {"select SLAid = 11 and DueDate >= vlm_now() and DueDate <> ReceivedOn + interval '600 minutes' "
         "from tIssues where IssueID = $copy",
         "select count(*) = 0 from tIssues where IssueID = $copy and "
         "StartDate = ReceivedOn + interval '90 minutes'"});
    // The setup's closing creates copy 104. Its first update, one that changes nothing, recomputes
    // StartDate and DueDate from its own ReceivedOn and writes no history row.
    row("repeat: the copy's first update recomputes its dates from its own registration time",
        {"update tIssues set SLAid = 11, Repeat = 7 where IssueID = 103",
         "update tIssues set ReceivedOn = '2026-01-01 08:00' where IssueID = 103",
         "update tIssues set StatusID = 2 where IssueID = 103"},
        "update tIssues set Subject = 'Backup' where IssueID = 104", {},
        {"select StartDate = ReceivedOn + interval '90 minutes' and DueDate = ReceivedOn + interval '600 minutes' "
         "from tIssues where IssueID = 104"});
}

void TestRequestTrigger::cases()
{
    QFETCH(QStringList, setup);
    QFETCH(QString, statement);
    QFETCH(QStringList, history);
    QFETCH(QStringList, checks);

    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    loadFixture(db);
    for (const QString &sql : std::as_const(setup))
        execOrFail(db, sql);
    // A failed setup statement has already failed the row, so the row stops before the statement
    // under test runs.
    if (QTest::currentTestFailed())
        return;

    // The highest ActionID before the statement; coalesce gives 0 for an empty table, so every row
    // the statement writes lies above it.
    const int lastAction = scalar(db, QStringLiteral("select coalesce(max(ActionID), 0) from tIssueHistory")).toInt();
    // Read before the statement, so it names the id an insert or copy will get: 104, unless the
    // setup has already made a copy.
    const QString copyId = scalar(db, NextIdSql).toString();
    QSqlQuery q(db);
    QVERIFY2(q.exec(statement), qPrintable(q.lastError().text()));

    QStringList written;
    // Collects the new history rows in ActionID order for an exact comparison, so missing, extra
    // or reordered rows all fail.
    QSqlQuery h = execOrFail(db, HistorySql, {lastAction});
    while (h.next())
        written << h.value(0).toString();
    QStringList expected;
    // line is a copy, so replacing $copy in it leaves the table's data untouched.
    for (QString line : std::as_const(history))
        expected << line.replace(QLatin1String("$copy"), copyId);
    QCOMPARE(written, expected);

    for (QString check : std::as_const(checks)) {
        check.replace(QLatin1String("$copy"), copyId);
        // Each check is a single-value query that must come out true; a failing check prints its
        // own text.
        QVERIFY2(scalar(db, check).toBool(), qPrintable(check));
    }

    // Every request keeps exactly one registration row: the trigger's own
    // changes never fired it again.
    QCOMPARE(scalar(db, QStringLiteral("select count(*) from tIssues i where (select count(*) from tIssueHistory h "
                                       "where h.IssueID = i.IssueID and h.ActionTypeID = 1) <> 1"))
                 .toInt(),
             0);
}

// A column set to NULL and back writes a history row for each step (the
// old value empty where there was none); a request closed on the way back
// gets its closing time and leaves the open requests.
void TestRequestTrigger::changesThroughNull_data()
{
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("history");
    QTest::newRow("Subject") << "Subject" << "'Printer'"
                             << QStringList{"4|101|0|1|Subject was: Printer|1", "4|101|0|1|Subject was: |1"};
    QTest::newRow("Notes") << "Notes" << "'It is broken'"
                           << QStringList{"4|101|0|1|Description was: It is broken|1",
                                          "4|101|0|1|Description was: |1"};
    QTest::newRow("CustomerID") << "CustomerID" << "22"
                                << QStringList{"4|101|0|1|Customer was: Beta|1", "4|101|0|1|Customer was: |1"};
    QTest::newRow("DueDate") << "DueDate" << "'2026-03-05 10:00'"
                             << QStringList{"4|101|0|1|Due date was: 05.03.2026|1", "4|101|0|1|Due date was: |1"};
    QTest::newRow("PriorityID") << "PriorityID" << "1"
                                << QStringList{"4|101|0|1|Priority was: Normal|1", "4|101|0|1|Priority was: |1"};
    QTest::newRow("TypeID") << "TypeID" << "1"
                            << QStringList{"4|101|0|1|Request type was: Incident|1",
                                           "4|101|0|1|Request type was: |1"};
    QTest::newRow("CategoryID") << "CategoryID" << "1"
                                << QStringList{"4|101|0|1|Category was: General|1", "4|101|0|1|Category was: |1"};
    // For UserID and StatusID the NULL goes into the new-value column, shown as '-', and the note
    // stays empty.
    QTest::newRow("UserID") << "UserID" << "0" << QStringList{"2|101|-|1||1", "2|101|0|1||1"};
    // Status 1 is open and status 2 is closing; only the second stamps DateEnd and removes request
    // 101 from tOpenIssues.
    QTest::newRow("StatusID back to an open status") << "StatusID" << "1"
                                                     << QStringList{"3|101|0|-||1", "3|101|0|1||1"};
    QTest::newRow("StatusID to a closing status") << "StatusID" << "2"
                                                  << QStringList{"3|101|0|-||1", "3|101|0|2||1"};
}

void TestRequestTrigger::changesThroughNull()
{
    QFETCH(QString, column);
    QFETCH(QString, value);
    QFETCH(QStringList, history);
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    loadFixture(db);
    // The fixture's inserts have already written registration rows, so max is not NULL here.
    const int lastAction = scalar(db, QStringLiteral("select max(ActionID) from tIssueHistory")).toInt();
    // Two updates: the column goes to NULL, then to its fixture value, or for StatusID to 1 or 2.
    execOrFail(db, QStringLiteral("update tIssues set %1 = null where IssueID = 101").arg(column));
    execOrFail(db, QStringLiteral("update tIssues set %1 = %2 where IssueID = 101").arg(column, value));

    QStringList written;
    QSqlQuery h = execOrFail(db, HistorySql, {lastAction});
    while (h.next())
        written << h.value(0).toString();
    QCOMPARE(written, history);
    // Only the row that sets StatusID to 2 ends closed.
    const bool closed = value == QLatin1String("2") && column == QLatin1String("StatusID");
    QCOMPARE(scalar(db, QStringLiteral("select DateEnd is not null from tIssues where IssueID = 101")).toBool(), closed);
    QCOMPARE(scalar(db, QStringLiteral("select count(*) from tOpenIssues where IssueID = 101")).toInt(), closed ? 0 : 1);
}

void TestRequestTrigger::failingStepLeavesNothing()
{
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    loadFixture(db);
    // A copy whose additional customers cannot be written.
    execOrFail(db, QStringLiteral("update tIssues set DueDate = '2030-01-01' where IssueID = 103"));
    // A before-insert trigger that raises an error makes writing the copy's extra customers fail.
    execOrFail(db, QStringLiteral("create function refuse_clients() returns trigger language plpgsql as $$ "
                                  "begin raise exception 'clients refused'; end $$"));
    execOrFail(db, QStringLiteral("create trigger refuse_clients before insert on tIssueClients "
                                  "for each row execute function refuse_clients()"));
    const int actions = scalar(db, QStringLiteral("select count(*) from tIssueHistory")).toInt();

    QSqlQuery q(db);
    // The whole update fails with the raised message.
    QVERIFY(!q.exec(QStringLiteral("update tIssues set StatusID = 2, Subject = 'x' where IssueID = 103")));
    QVERIFY(q.lastError().databaseText().contains(QLatin1String("clients refused")));
    // Status 1, subject Backup and no DateEnd concatenate to 1Backup-, so neither the status, the
    // subject nor the closing time was kept.
    QCOMPARE(scalar(db, QStringLiteral("select StatusID::text || Subject || coalesce(DateEnd::text, '-') "
                                       "from tIssues where IssueID = 103"))
                 .toString(),
             QStringLiteral("1Backup-"));
    // No history row and no copy remain: the failure undoes every change made during the
    // statement.
    QCOMPARE(scalar(db, QStringLiteral("select count(*) from tIssueHistory")).toInt(), actions);
    QCOMPARE(scalar(db, QStringLiteral("select count(*) from tIssues")).toInt(), 3);
}

void TestRequestTrigger::longDayStepsEndQuickly()
{
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    loadFixture(db);
    // A daily request last due in 1900: over 45,000 steps, counted rather than made.
    execOrFail(db, QStringLiteral("update tIssues set Repeat = 1, DueDate = '1900-01-01 12:00' where IssueID = 103"));
    // Closing makes copy 104.
    execOrFail(db, QStringLiteral("update tIssues set StatusID = 2 where IssueID = 103"));
    // Copy 104 must fall within the day that starts now and keep 12:00, the time of day of the old
    // due date.
    QVERIFY(scalar(db, QStringLiteral("select DueDate >= vlm_now() and DueDate < vlm_now() + interval '1 day' "
                                      "and DueDate::time = '12:00' from tIssues where IssueID = 104"))
                .toBool());
}

// A next date that would pass the last date a request may hold
// (31.12.9999) is none, so closing never fails on it.
void TestRequestTrigger::nextDateBeyondTheLastOneIsNone_data()
{
    QTest::addColumn<QString>("repeat");
    QTest::newRow("days") << "Repeat = 36500, RepeatM = 0";
    QTest::newRow("months") << "Repeat = 0, RepeatM = 255";
    QTest::newRow("days and months") << "Repeat = 36500, RepeatM = 255";
}

void TestRequestTrigger::nextDateBeyondTheLastOneIsNone()
{
    QFETCH(QString, repeat);
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    loadFixture(db);
    // DueDate is the last date a request may hold, so any positive step passes it, while StartDate
    // 2030-01-01 still has room to step.
    execOrFail(db, QStringLiteral("update tIssues set %1, DueDate = '9999-12-31 10:00', StartDate = '2030-01-01' "
                                  "where IssueID = 103")
                       .arg(repeat));
    execOrFail(db, QStringLiteral("update tIssues set StatusID = 2 where IssueID = 103"));
    // Copy 104 is made and open with no due date, while its start date has moved past 2030-01-01.
    QVERIFY(scalar(db, QStringLiteral("select DueDate is null and StartDate > '2030-01-01' and StatusID = 1 "
                                      "from tIssues where IssueID = 104"))
                .toBool());
}

// Runs without a GUI application, since only database connections are used.
QTEST_GUILESS_MAIN(TestRequestTrigger)
#include "tst_requesttrigger.moc"
