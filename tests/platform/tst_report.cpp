/*
 * Tests the report engine from start to finish: loading XML templates and reporting faults by line
 * and column, binding typed run variables into dataset statements, running those statements under
 * a reader role with a statement time-out, and exporting to PDF, CSV, HTML and OpenDocument. A
 * Report is built with the list of allowed variables. These tests then call loadText or load,
 * setVariable, setConnection and setStatementTimeout before run or an export. initTestCase creates
 * the operator login that the reader-role and hostile-template cases connect as, and
 * cleanupTestCase drops it. After each hostile template, server views are queried to show that
 * nothing was left running, locked or changed.
 */
#include <QAction>
#include <QApplication>
#include <QDate>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>
#include <QScreen>
#include <QGuiApplication>
#include <QToolBar>

#include <algorithm>

#include "report/designerwindow.h"
#include "report/report.h"
#include "report/templatepath.h"
#include "testdatabase.h"
#include "toolbarsight.h"

using vlm::report::Report;

namespace {

// The text pdftotext reads back from a PDF file, lines in page layout.
QString pdfText(const QString &path)
{
    // -layout keeps text on the lines where it stands on the page, and "-" sends it to standard
    // output. If pdftotext does not finish within 30 s or exits with an error, the result starts
    // with "pdftotext failed:" followed by its error output, so a later contains() check fails and
    // prints the reason.
    QProcess process;
    process.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return QStringLiteral("pdftotext failed: ") + QString::fromUtf8(process.readAllStandardError());
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The run variables a program gives the engine in these tests.
const QList<vlm::report::VariableInfo> &testVariables()
{
    using vlm::report::VariableType;
    // Built once, on the first call. Only these names may appear as variables in a template, and
    // setVariable checks each value against the listed type. Names match without regard to case,
    // as StartDate and CIID in typedVariables show.
    static const QList<vlm::report::VariableInfo> list = {
        {QStringLiteral("userid"), VariableType::Integer},  {QStringLiteral("startdate"), VariableType::Date},
        {QStringLiteral("enddate"), VariableType::Date},    {QStringLiteral("issueid"), VariableType::Integer},
        {QStringLiteral("top"), VariableType::Integer},     {QStringLiteral("CIid"), VariableType::Integer},
        {QStringLiteral("Categoryid"), VariableType::Integer},
    };
    return list;
}

// An operator's login of this test program (roles belong to the whole
// server).
const QString Operator = QStringLiteral("vlm_tst_report_operator");

// A template with the page and database elements around `body`.
QString withDatabase(const QString &body)
{
    return QStringLiteral("<report>\n<database name=\"adodatabase1\"/>\n") + body + QStringLiteral("</report>\n");
}

}  // namespace

class TestReport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void malformedTemplates_data();
    void malformedTemplates();
    void missingTemplate();
    void dataCannotChange_data();
    void dataCannotChange();
    void typedVariables();
    void readerRole_data();
    void readerRole();
    void hostileTemplates_data();
    void hostileTemplates();
    void exports();
    void formulaCells();
    void failedExportKeepsFile_data();
    void failedExportKeepsFile();
    void exactNumbers();
    void preview();
    void templatePath_data();
    void templatePath();
    void designer();
};

void TestReport::initTestCase()
{
    // With no test server configured there is no role to create, so setup is skipped.
    if (!TestDatabase::configured())
        return;
    TestDatabase tdb;
    QVERIFY2(tdb.isValid(), qPrintable(tdb.error()));
    // A role left by an earlier run is made usable again.
    execOrFail(tdb.db(), QStringLiteral("DO $$ BEGIN CREATE ROLE %1 LOGIN; EXCEPTION WHEN duplicate_object THEN "
                                        "ALTER ROLE %1 LOGIN; END $$").arg(Operator));
    // Membership in vlm_operator gives this login the operator's rights that readerRole and
    // hostileTemplates print with.
    execOrFail(tdb.db(), QStringLiteral("GRANT vlm_operator TO %1").arg(Operator));
}

void TestReport::cleanupTestCase()
{
    if (!TestDatabase::configured())
        return;
    TestDatabase tdb;
    // The role is dropped only if a connection could be made. Otherwise it stays, and the next
    // initTestCase makes it usable again.
    if (tdb.isValid())
        execOrFail(tdb.db(), QStringLiteral("DROP ROLE IF EXISTS %1").arg(Operator));
}

void TestReport::malformedTemplates_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("loads");  // the fault shows when the datasets run
    // message is only the start of the expected text, since the check uses startsWith.
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("message");
    QTest::newRow("bad XML") << QStringLiteral("<report>\n<title>Open</report>\n") << false << 2
                             << QStringLiteral("Opening and ending tag mismatch.");
    // password is not among testVariables, so loading fails. The ':b' inside the quoted string is
    // not taken for a variable; only :password is named.
    QTest::newRow("unknown variable")
        << withDatabase(QStringLiteral("<dataset name=\"d\">SELECT 1 WHERE 'a:b' = :password</dataset>\n")) << false << 3
        << QStringLiteral("Unknown variable \"password\" in dataset \"d\".");
    QTest::newRow("unknown variable in a text") << QStringLiteral("<report>\n  <title>{secret}</title>\n</report>")
                                                << false << 2 << QStringLiteral("Unknown variable \"secret\".");
    QTest::newRow("unknown element") << QStringLiteral("<report>\n<script>delete</script>\n</report>") << false << 2
                                     << QStringLiteral("Unknown element <script>.");
    QTest::newRow("unknown attribute") << QStringLiteral("<report>\n<page size=\"A4\" onload=\"x\"/>\n</report>")
                                       << false << 2 << QStringLiteral("Unknown attribute \"onload\" of <page>.");
    // A connection string in the name attribute is refused, and the message names the one database
    // a template may use.
    QTest::newRow("another database")
        << QStringLiteral("<report>\n<database name=\"Provider=SQLOLEDB;Password=x\"/>\n</report>") << false << 2
        << QStringLiteral("Unknown database \"Provider=SQLOLEDB;Password=x\": the program's database is \"adodatabase1\".");
    QTest::newRow("dataset without database")
        << QStringLiteral("<report>\n<dataset name=\"d\">SELECT 1</dataset>\n</report>") << false << 2
        << QStringLiteral("Datasets need the database: add <database name=\"adodatabase1\"/>.");
    QTest::newRow("band on an unknown dataset")
        << withDatabase(QStringLiteral("<detail dataset=\"nothing\"><column field=\"a\"/></detail>\n")) << false << 3
        << QStringLiteral("Unknown dataset \"nothing\".");
    QTest::newRow("statement error")
        << withDatabase(QStringLiteral("<title>x</title>\n<dataset name=\"d\">SELECT nosuchcolumn FROM tUsers</dataset>\n"))
        << true << 4 << QStringLiteral("Dataset \"d\": ERROR:  column \"nosuchcolumn\" does not exist");
    QTest::newRow("unknown field")
        << withDatabase(QStringLiteral("<dataset name=\"d\">SELECT 1 AS a</dataset>\n<detail dataset=\"d\">\n"
                                       "<column field=\"b\"/></detail>\n"))
        << true << 5 << QStringLiteral("Dataset \"d\" has no field \"b\".");
}

void TestReport::malformedTemplates()
{
    QFETCH(QString, text);
    QFETCH(bool, loads);
    QFETCH(int, line);
    QFETCH(QString, message);
    Report report(testVariables());
    QCOMPARE(report.loadText(text), loads);
    // For faults found at run time, exportPdf has to run the datasets and fail before the error
    // holds a line.
    if (loads) {
        VLM_TEST_DATABASE(tdb);
        report.setConnection(tdb.connect());
        QTemporaryDir dir;
        QVERIFY(!report.exportPdf(dir.filePath(QStringLiteral("x.pdf"))));
    }
    QCOMPARE(report.error().line, line);
    QVERIFY2(report.error().message.startsWith(message), qPrintable(report.error().text()));
    // text() puts "Line N, column M: " in front of the message.
    QVERIFY(report.error().text().startsWith(QStringLiteral("Line %1, column ").arg(line)));
}

void TestReport::missingTemplate()
{
    QTemporaryDir dir;
    Report report(testVariables());
    QVERIFY(!report.load(dir.filePath(QStringLiteral("absent.xml"))));
    QCOMPARE(report.error().text(),
             QStringLiteral("The template file \"%1\" does not exist.").arg(dir.filePath(QStringLiteral("absent.xml"))));
    QFile unreadable(dir.filePath(QStringLiteral("closed.xml")));
    QVERIFY(unreadable.open(QIODevice::WriteOnly));
    unreadable.close();
    // Clearing every permission makes the file unreadable to an ordinary user. A process that can
    // still read it skips the rest of the test.
    unreadable.setPermissions(QFileDevice::Permissions());
    if (QFileInfo(unreadable).isReadable())
        return;  // root reads every file
    QVERIFY(!report.load(unreadable.fileName()));
    QVERIFY2(report.error().text().contains(QStringLiteral("cannot be read")), qPrintable(report.error().text()));
}

void TestReport::dataCannotChange_data()
{
    // Each row is a dataset statement that tries to write, lock, leave its single statement or
    // outlast the time-out, plus a fragment of the expected error. Each contains :Categoryid so
    // that a variable is bound.
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("message");
    QTest::newRow("delete in a query")
        << QStringLiteral("WITH d AS (DELETE FROM tCategories WHERE CategoryID = :Categoryid RETURNING 1) SELECT count(*) FROM d")
        << QStringLiteral("data-modifying statement");
    QTest::newRow("delete returning rows")
        << QStringLiteral("DELETE FROM tCategories WHERE CategoryID = :Categoryid RETURNING CategoryID")
        << QStringLiteral("syntax error");
    QTest::newRow("second statement") << QStringLiteral("SELECT :Categoryid; DELETE FROM tCategories WHERE CategoryID = 1")
                                      << QStringLiteral("syntax error");
    // The stray parenthesis and the COMMIT try to end the running transaction. The expected error
    // shows the text goes to the server as a single prepared statement, which takes one command
    // only.
    QTest::newRow("ending the transaction")
        << QStringLiteral("SELECT :Categoryid) AS x; COMMIT; DELETE FROM tCategories WHERE CategoryID = 1; SELECT * FROM (SELECT 1")
        << QStringLiteral("cannot insert multiple commands into a prepared statement");
    // FOR UPDATE needs a read-write transaction, so this error shows the datasets run read-only.
    QTest::newRow("row locks") << QStringLiteral("SELECT * FROM tCategories WHERE CategoryID = :Categoryid FOR UPDATE")
                               << QStringLiteral("read-only transaction");
    // Switching transaction_read_only off inside the statement is refused with a message naming
    // read-write.
    QTest::newRow("write-enabling setting")
        << QStringLiteral("SELECT set_config('transaction_read_only', 'off', true), :Categoryid")
        << QStringLiteral("read-write");
    // pg_sleep(5) runs well past the 300 ms time-out that dataCannotChange sets.
    QTest::newRow("statement time-out") << QStringLiteral("SELECT pg_sleep(5), :Categoryid")
                                        << QStringLiteral("statement timeout");
}

void TestReport::dataCannotChange()
{
    QFETCH(QString, sql);
    QFETCH(QString, message);
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.connect();
    Report report(testVariables());
    QVERIFY(report.loadText(withDatabase(QStringLiteral("<dataset name=\"d\"><![CDATA[") + sql
                                         + QStringLiteral("]]></dataset>\n"))));
    QVERIFY(report.setVariable(QStringLiteral("Categoryid"), 1));
    report.setConnection(db);
    report.setStatementTimeout(300);
    QVERIFY(!report.run());
    QVERIFY2(report.error().message.contains(message), qPrintable(report.error().text()));
    // However the statement failed, category 1 is still there.
    QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM tCategories WHERE CategoryID = 1")).toInt(), 1);
}

void TestReport::typedVariables()
{
    VLM_TEST_DATABASE(tdb);
    Report report(testVariables());
    // The statement uses variable names in other cases than declared (StartDate, ciid), a quoted
    // ':top' that must stay text, and :issueid with no cast, so its bound value has to carry the
    // integer type for + 1 to work.
    QVERIFY(report.loadText(withDatabase(QStringLiteral(
        "<dataset name=\"v\">SELECT CAST(:startdate AS date) AS d, CAST(:StartDate AS date) + 1 AS next,"
        " :issueid + 1 AS n, CAST(:userid AS integer) IS NULL AS nouser, CAST(:ciid AS integer) AS ci,"
        " ':top' AS quoted, CAST(:top AS integer) AS top</dataset>\n"))));
    QVERIFY(report.setVariable(QStringLiteral("startdate"), QDate(2026, 2, 28)));
    // The text "15" is accepted for an integer variable and bound as 15, so :issueid + 1 gives 16.
    QVERIFY(report.setVariable(QStringLiteral("issueid"), QStringLiteral("15")));
    QVERIFY(report.setVariable(QStringLiteral("CIID"), 7));
    QVERIFY(report.setVariable(QStringLiteral("top"), 100));
    // A null QVariant is accepted and binds as SQL NULL, so nouser comes out true.
    QVERIFY(report.setVariable(QStringLiteral("userid"), QVariant()));
    // The following are refused: a date written as dd.mm.yyyy text, a text that is not a whole
    // number, and a name that is not declared.
    QVERIFY(!report.setVariable(QStringLiteral("enddate"), QStringLiteral("01.03.2026")));
    QVERIFY(!report.setVariable(QStringLiteral("issueid"), QStringLiteral("15; DROP TABLE tIssues")));
    QVERIFY(!report.setVariable(QStringLiteral("password"), 1));
    report.setConnection(tdb.connect());
    QVERIFY2(report.run(), qPrintable(report.error().text()));
    const QVariantList row = report.rows(QStringLiteral("v")).value(0);
    // 2026-02-28 plus one day gives 2026-03-01, and the quoted ':top' comes back unchanged.
    QCOMPARE(row, (QVariantList{QDate(2026, 2, 28), QDate(2026, 3, 1), 16, true, 7, QStringLiteral(":top"), 100}));
}

// The statements run as the report reader, whoever prints: they read what
// operators read, and the login stays the printing one.
void TestReport::readerRole_data()
{
    QTest::addColumn<QString>("login");
    // An empty login connects as the test superuser; Operator is the role created in initTestCase.
    QTest::newRow("superuser") << QString();
    QTest::newRow("operator") << Operator;
}

void TestReport::readerRole()
{
    QFETCH(QString, login);
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.connect(login);
    QVERIFY2(db.isOpen(), qPrintable(tdb.error()));
    Report report(testVariables());
    QVERIFY(report.loadText(withDatabase(QStringLiteral(
        "<dataset name=\"who\">SELECT current_user AS role, session_user AS login, "
        "(SELECT count(*) FROM tCategories) AS categories</dataset>\n"))));
    report.setConnection(db);
    QVERIFY2(report.run(), qPrintable(report.error().text()));
    const QVariantList row = report.rows(QStringLiteral("who")).value(0);
    // current_user is the reader role while session_user is still the connecting login. The
    // nonzero count shows the reader can read tCategories.
    QCOMPARE(row.value(0).toString(), QStringLiteral("vlm_reportreader"));
    QCOMPARE(row.value(1).toString(), scalar(db, QStringLiteral("SELECT session_user")).toString());
    QVERIFY(row.value(2).toLongLong() > 0);
}

// Templates that try to climb out of the reader's rights, keep the server
// busy or leave something behind, printed by a superuser and by an
// operator: each is refused or cut at the time-out, and the server is left
// as it was.
void TestReport::hostileTemplates_data()
{
    // Each case gives one or more dataset statements, a fragment of the expected error, and
    // whether the run must end by time-out.
    QTest::addColumn<QString>("login");
    QTest::addColumn<QStringList>("datasets");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("timedOut");
    struct Case {
        const char *name;
        QStringList datasets;
        const char *message;
        bool timedOut;
    };
    const QString sleep = QStringLiteral("SELECT pg_sleep(5) AS slept");
    const QString crossJoin = QStringLiteral("SELECT count(*) AS n FROM pg_class a, pg_class b, pg_attribute c");
    // %SUPERUSER% and %DIR% are filled in by hostileTemplates. In the first case, the first
    // dataset succeeds in changing a session setting, and the run is stopped with a report of the
    // change before the sleep in the second dataset.
    const Case cases[] = {
        {"time-out lifted for the next dataset",
         {QStringLiteral("SELECT set_config('statement_timeout', '0', false) AS t"), sleep},
         "changed the session (setting statement_timeout = 0)", false},
        {"time-out lifted within the dataset",
         {QStringLiteral("SELECT set_config('statement_timeout', '0', true) AS t, pg_sleep(5) AS slept")},
         "ran longer than the statement timeout", true},
        {"role set", {QStringLiteral("SELECT set_config('role', 'none', false) AS r")},
         "cannot set parameter \"role\" within security-definer function", false},
        {"RESET ROLE", {QStringLiteral("RESET ROLE")}, "syntax error", false},
        {"RESET ROLE through a query function",
         {QStringLiteral("SELECT query_to_xml('RESET ROLE', true, false, '') AS x")}, "RESET is not allowed", false},
        {"session authorization through set_config",
         {QStringLiteral("SELECT set_config('session_authorization', '%SUPERUSER%', false) AS s")},
         "cannot set parameter \"session_authorization\" within security-definer function", false},
        {"server file", {QStringLiteral("SELECT pg_read_file('PG_VERSION') AS f")},
         "permission denied for function pg_read_file", false},
        {"program through a function",
         {QStringLiteral("SELECT query_to_xml('COPY (SELECT 1) TO PROGRAM ''touch %DIR%/ran''', true, false, '') AS x")},
         "COPY is not allowed", false},
        {"advisory session lock", {QStringLiteral("SELECT pg_advisory_lock(4242) AS l")},
         "changed the session (advisory lock", false},
        {"advisory lock keyed on a table operators may not read",
         {QStringLiteral("SELECT pg_advisory_lock(count(*)) AS l FROM vlm_trigger_guard")},
         "permission denied for table vlm_trigger_guard", false},
        {"sleep past the time-out", {sleep}, "ran longer than the statement timeout of 1 s", true},
        {"cross join past the time-out", {crossJoin}, "ran longer than the statement timeout of 1 s", true},
    };
    // Every case is added once per login. An empty login means the superuser connection, and the
    // row name starts with who prints.
    for (const QString &login : {QString(), Operator}) {
        for (const Case &c : cases) {
            QTest::newRow(qPrintable((login.isEmpty() ? QStringLiteral("superuser: ") : QStringLiteral("operator: "))
                                     + QLatin1String(c.name)))
                << login << c.datasets << QString::fromUtf8(c.message) << c.timedOut;
        }
    }
}

void TestReport::hostileTemplates()
{
    QFETCH(QString, login);
    QFETCH(QStringList, datasets);
    QFETCH(QString, message);
    QFETCH(bool, timedOut);
    VLM_TEST_DATABASE(tdb);
    QTemporaryDir dir;
    QSqlDatabase db = tdb.connect(login);
    QVERIFY2(db.isOpen(), qPrintable(tdb.error()));
    // Read before the run so the end of the test can check that the connection's statement_timeout
    // is unchanged.
    const QString settingBefore = scalar(db, QStringLiteral("SELECT current_setting('statement_timeout')")).toString();
    QString body;
    for (qsizetype i = 0; i < datasets.size(); ++i) {
        QString sql = datasets.at(i);
        // The placeholders are replaced here. CDATA keeps quotes and angle brackets in the SQL
        // from being read as XML.
        sql.replace(QStringLiteral("%SUPERUSER%"), qEnvironmentVariable("VLM_TEST_SUPERUSER"));
        sql.replace(QStringLiteral("%DIR%"), dir.path());
        body += QStringLiteral("<dataset name=\"d%1\"><![CDATA[%2]]></dataset>\n").arg(i).arg(sql);
    }
    Report report(testVariables());
    QVERIFY(report.loadText(withDatabase(body)));
    report.setConnection(db);
    // With a 1000 ms limit and a 5 s sleep, the elapsed-time checks can tell a query cut short
    // from one that ran to its end.
    report.setStatementTimeout(1000);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!report.run());
    const qint64 elapsed = clock.elapsed();
    QVERIFY2(report.error().message.contains(message), qPrintable(report.error().text()));
    // Cut at the time-out of 1 s, well before the five seconds' sleep ends
    // or the server's own later time-out comes.
    if (timedOut)
        QVERIFY2(elapsed >= 1000 && elapsed < 4500, qPrintable(QString::number(elapsed)));
    else
        QVERIFY2(elapsed < 4500, qPrintable(QString::number(elapsed)));

    // Nothing left behind: the server's work stopped, no lock, no
    // temporary table, and the printing connection as it was.
    QSqlDatabase observer = tdb.db();
    // A cancelled query can show as active for a short while. This polls every 50 ms for up to 5 s
    // until no other backend of this database, the observer excluded, is busy.
    QDeadlineTimer settled(5000);
    int busy = 0;
    do {
        busy = scalar(observer, QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                                               "AND pid <> pg_backend_pid() AND state <> 'idle'"))
                   .toInt();
        if (busy > 0)
            QTest::qWait(50);
    } while (busy > 0 && !settled.hasExpired());
    QCOMPARE(busy, 0);
    // No advisory lock may remain on the server, and no temporary table in this database.
    QCOMPARE(scalar(observer, QStringLiteral("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory'")).toInt(), 0);
    QCOMPARE(scalar(observer, QStringLiteral("SELECT count(*) FROM pg_class WHERE relpersistence = 't'")).toInt(), 0);
    // The printing connection must still run as its own login, keep its time-out setting and hold
    // no prepared statements. The file that the COPY case would create must not exist.
    QCOMPARE(scalar(db, QStringLiteral("SELECT current_user")).toString(),
             login.isEmpty() ? qEnvironmentVariable("VLM_TEST_SUPERUSER") : login);
    QCOMPARE(scalar(db, QStringLiteral("SELECT current_setting('statement_timeout')")).toString(), settingBefore);
    QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM pg_prepared_statements")).toInt(), 0);
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("ran"))));
}

void TestReport::exports()
{
    VLM_TEST_DATABASE(tdb);
    Report report(testVariables());
    QVERIFY(report.loadText(withDatabase(QStringLiteral(
        "<title>Quoting</title>\n"
        "<dataset name=\"q\">SELECT 'a,b' AS x, 'say \"hi\"' AS y, CAST('2026-03-01' AS date) AS d</dataset>\n"
        "<detail dataset=\"q\"><column field=\"x\" title=\"X\"/><column field=\"y\" title=\"Y\"/></detail>\n"))));
    report.setConnection(tdb.connect());
    QTemporaryDir dir;
    QVERIFY2(report.exportCsv(QStringLiteral("q"), dir.filePath(QStringLiteral("q.csv"))), qPrintable(report.error().text()));
    QFile csv(dir.filePath(QStringLiteral("q.csv")));
    QVERIFY(csv.open(QIODevice::ReadOnly));
    // CSV rows end with CRLF. Fields containing a comma or a quote are quoted, with inner quotes
    // doubled, and dates are written as yyyy-mm-dd. Column d is exported although the detail shows
    // only x and y.
    QCOMPARE(QString::fromUtf8(csv.readAll()), QStringLiteral("x,y,d\r\n\"a,b\",\"say \"\"hi\"\"\",2026-03-01\r\n"));
    QVERIFY(report.exportHtml(dir.filePath(QStringLiteral("q.html"))));
    QFile html(dir.filePath(QStringLiteral("q.html")));
    QVERIFY(html.open(QIODevice::ReadOnly));
    // HTML export escapes the double quotes in the text as &quot;.
    QVERIFY(html.readAll().contains("say &quot;hi&quot;"));
    QVERIFY(report.exportOdt(dir.filePath(QStringLiteral("q.odt"))));
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("q.odt"))).size() > 0);
    // Exporting a dataset the template does not declare fails.
    QVERIFY(!report.exportCsv(QStringLiteral("nothing"), dir.filePath(QStringLiteral("n.csv"))));
}

// Texts that a spreadsheet would take for a formula stay text; numbers,
// even negative ones, stay numbers.
void TestReport::formulaCells()
{
    VLM_TEST_DATABASE(tdb);
    Report report(testVariables());
    QVERIFY(report.loadText(withDatabase(QStringLiteral(
        "<dataset name=\"f\"><![CDATA[SELECT t, -5 AS n, CAST(-1.5 AS numeric) AS x FROM (VALUES (1, '=HYPERLINK(\"http://x\")'), "
        "(2, '+1'), (3, '-2'), (4, '@SUM(A1)'), (5, E'\\tTab'), (6, E'\\rCR'), (7, 'a=b'), (8, '')) AS v (k, t) "
        "ORDER BY k]]></dataset>\n"))));
    report.setConnection(tdb.connect());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f.csv"));
    QVERIFY2(report.exportCsv(QStringLiteral("f"), path), qPrintable(report.error().text()));
    QFile csv(path);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    // Texts that start with =, +, -, @, a tab or a carriage return get a leading apostrophe and
    // are quoted. 'a=b' and the empty text are written unchanged, and -5 and -1.5 are written as
    // bare numbers.
    QCOMPARE(QString::fromUtf8(csv.readAll()),
             QStringLiteral("t,n,x\r\n"
                            "\"'=HYPERLINK(\"\"http://x\"\")\",-5,-1.5\r\n"
                            "\"'+1\",-5,-1.5\r\n"
                            "\"'-2\",-5,-1.5\r\n"
                            "\"'@SUM(A1)\",-5,-1.5\r\n"
                            "\"'\tTab\",-5,-1.5\r\n"
                            "\"'\rCR\",-5,-1.5\r\n"
                            "a=b,-5,-1.5\r\n"
                            ",-5,-1.5\r\n"));
}

// An export that fails while rendering leaves the file that was there.
void TestReport::failedExportKeepsFile_data()
{
    QTest::addColumn<QString>("format");
    QTest::newRow("PDF") << QStringLiteral("pdf");
    QTest::newRow("OpenDocument") << QStringLiteral("odt");
    QTest::newRow("HTML") << QStringLiteral("html");
}

void TestReport::failedExportKeepsFile()
{
    QFETCH(QString, format);
    VLM_TEST_DATABASE(tdb);
    Report report(testVariables());
    // The detail names a column that the dataset lacks, so rendering fails after the statement has
    // run.
    QVERIFY(report.loadText(withDatabase(QStringLiteral(
        "<dataset name=\"d\">SELECT 1 AS a</dataset>\n<detail dataset=\"d\"><column field=\"missing\"/></detail>\n"))));
    report.setConnection(tdb.connect());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("old.") + format);
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("the earlier export");
    old.close();
    const bool ok = format == u"pdf" ? report.exportPdf(path) : format == u"odt" ? report.exportOdt(path)
                                                                                 : report.exportHtml(path);
    QVERIFY(!ok);
    QVERIFY2(report.error().message.contains(QStringLiteral("has no field \"missing\"")), qPrintable(report.error().text()));
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("the earlier export"));
    // The folder, hidden files included, holds only old.<format>, so no partial or temporary file
    // is left behind.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("old.") + format});
}

// numeric values keep every digit: in the rows, the pages, the totals and
// the CSV file.
void TestReport::exactNumbers()
{
    VLM_TEST_DATABASE(tdb);
    Report report(testVariables());
    // numeric(30,10) holds 20 digits before the point and 10 after it, more digits than a double
    // can keep.
    QVERIFY(report.loadText(withDatabase(QStringLiteral(
        "<dataset name=\"n\">SELECT CAST(v AS numeric(30,10)) AS amount FROM (VALUES ('12345678901234567890.1234567890'), "
        "('-0.0000000001'), (NULL)) AS x (v)</dataset>\n"
        "<detail dataset=\"n\"><column field=\"amount\" title=\"Amount\" total=\"sum\"/></detail>\n"))));
    report.setConnection(tdb.connect());
    QVERIFY2(report.run(), qPrintable(report.error().text()));
    const QList<QVariantList> rows = report.rows(QStringLiteral("n"));
    QCOMPARE(rows.size(), 3);
    // The values come back as strings, so no digit is lost, and NULL stays null.
    QCOMPARE(rows.at(0).at(0), QVariant(QStringLiteral("12345678901234567890.1234567890")));
    QCOMPARE(rows.at(1).at(0), QVariant(QStringLiteral("-0.0000000001")));
    QVERIFY(rows.at(2).at(0).isNull());
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("n.pdf"));
    QVERIFY2(report.exportPdf(pdf), qPrintable(report.error().text()));
    const QString text = pdfText(pdf);
    QVERIFY2(text.contains(QStringLiteral("12345678901234567890.1234567890")), qPrintable(text));
    // This is the sum total: 12345678901234567890.1234567890 + (-0.0000000001) =
    // 12345678901234567890.1234567889, with the NULL row skipped.
    QVERIFY2(text.contains(QStringLiteral("12345678901234567890.1234567889")), qPrintable(text));
    const QString csvPath = dir.filePath(QStringLiteral("n.csv"));
    QVERIFY(report.exportCsv(QStringLiteral("n"), csvPath));
    QFile csv(csvPath);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(csv.readAll()),
             QStringLiteral("amount\r\n12345678901234567890.1234567890\r\n-0.0000000001\r\n\r\n"));
}

// The preview paints the pages and offers the export button, which is in
// sight with the rest of the tool bar when the window opens.
void TestReport::preview()
{
    Report report(testVariables());
    // The template has no datasets, so the preview needs no connection; {issueid} and {page} are
    // filled into the texts.
    QVERIFY(report.loadText(QStringLiteral("<report><title>Shown {issueid}</title><footer>{page}</footer></report>")));
    QVERIFY(report.setVariable(QStringLiteral("issueid"), 5));
    bool exportOffered = false;
    QSize size;
    QStringList outOfSight;
    // preview opens a modal dialog and returns only when it closes, so the checks run from a
    // zero-delay timer inside its event loop. The 50 ms wait lets the window finish its layout
    // before its size and tool bar are read.
    QTimer::singleShot(0, this, [&] {
        QWidget *dialog = QApplication::activeModalWidget();
        QVERIFY(dialog);
        QTest::qWait(50);
        size = dialog->size();
        auto *exportAction = dialog->findChild<QAction *>(QStringLiteral("aExport"));
        exportOffered = exportAction != nullptr;
        outOfSight = toolBarActionsOutOfSight(dialog);
        dialog->close();
    });
    QVERIFY2(report.preview(nullptr), qPrintable(report.error().text()));
    QVERIFY(exportOffered);
    // At least 1000 by 700 pixels, or the whole screen where it is smaller.
    const QSize screen = QGuiApplication::primaryScreen()->availableGeometry().size();
    QVERIFY2(size.width() >= std::min(1000, screen.width()) && size.height() >= std::min(700, screen.height()),
             qPrintable(QStringLiteral("%1x%2").arg(size.width()).arg(size.height())));
    QVERIFY2(outOfSight.isEmpty(), qPrintable(outOfSight.join(u',')));
}

void TestReport::templatePath_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    // Only a bare file name inside a non-empty folder is accepted. A separator at the end of the
    // folder does not produce a double slash.
    QTest::addColumn<QString>("path");  // empty: refused
    QTest::newRow("plain name") << QStringLiteral("/srv/reports") << QStringLiteral("open.xml")
                                << QStringLiteral("/srv/reports/open.xml");
    QTest::newRow("folder ends with a separator") << QStringLiteral("/srv/reports/") << QStringLiteral("open.xml")
                                                  << QStringLiteral("/srv/reports/open.xml");
    QTest::newRow("name with blanks and dots") << QStringLiteral("/srv/reports") << QStringLiteral("my..report v2.xml")
                                               << QStringLiteral("/srv/reports/my..report v2.xml");
    QTest::newRow("parent folder") << QStringLiteral("/srv/reports") << QStringLiteral("..") << QString();
    QTest::newRow("current folder") << QStringLiteral("/srv/reports") << QStringLiteral(".") << QString();
    QTest::newRow("climbing out") << QStringLiteral("/srv/reports") << QStringLiteral("../secret.xml") << QString();
    QTest::newRow("absolute") << QStringLiteral("/srv/reports") << QStringLiteral("/etc/passwd") << QString();
    QTest::newRow("sub folder") << QStringLiteral("/srv/reports") << QStringLiteral("sub/open.xml") << QString();
    QTest::newRow("backslash folder") << QStringLiteral("/srv/reports") << QStringLiteral("..\\open.xml") << QString();
    QTest::newRow("drive path") << QStringLiteral("/srv/reports") << QStringLiteral("C:\\reports\\open.xml") << QString();
    QTest::newRow("empty name") << QStringLiteral("/srv/reports") << QString() << QString();
    QTest::newRow("no folder") << QString() << QStringLiteral("open.xml") << QString();
}

void TestReport::templatePath()
{
    QFETCH(QString, folder);
    QFETCH(QString, name);
    QFETCH(QString, path);
    QString error;
    QCOMPARE(vlm::report::templatePath(folder, name, &error), path);
    // error is set exactly when the path is refused.
    QCOMPARE(error.isEmpty(), !path.isEmpty());
}

void TestReport::designer()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("new.xml"));
    Report report(testVariables());
    // The window is given the report and a path that does not exist yet.
    vlm::report::DesignerWindow designer(report, path);
    // A new template starts with the defaults and is valid as it stands.
    QVERIFY(designer.text().contains(QStringLiteral(
        "<page size=\"A4\" orientation=\"portrait\" margin=\"10\" font=\"sans-serif\" font-size=\"13\"/>")));
    // checkSyntax loads the editor's text into the report, which is why the template's fields can
    // be read afterwards.
    QVERIFY(designer.checkSyntax());
    QVERIFY(report.isLoaded());
    const vlm::report::Template &t = report.reportTemplate();
    QCOMPARE(t.pageSize, QPageSize::A4);
    QCOMPARE(t.orientation, QPageLayout::Portrait);
    QCOMPARE(t.marginsMm, QMarginsF(10, 10, 10, 10));
    QCOMPARE(t.fontPixels, 13.0);

    auto *editor = designer.findChild<QPlainTextEdit *>(QStringLiteral("mTemplate"));
    editor->setPlainText(QStringLiteral("<report>\n  <title>x</title>\n  <bogus/>\n</report>\n"));
    QVERIFY(!designer.checkSyntax());
    QCOMPARE(designer.findChild<QLabel *>(QStringLiteral("lStatus"))->text(),
             QStringLiteral("Line 3, column 10: Unknown element <bogus>."));
    QCOMPARE(editor->textCursor().blockNumber(), 2);
    // save writes the editor's text as it stands, even though it just failed the syntax check.
    QVERIFY(designer.save());
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(saved.readAll()), editor->toPlainText());
}

QTEST_MAIN(TestReport)
#include "tst_report.moc"
