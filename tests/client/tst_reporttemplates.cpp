/*
 * Runs the report templates found in the runtime reports folder through the report engine against
 * a test database, and checks the text in the PDFs of two of them. Each data function supplies
 * template file names, plus expected strings for the rendered check. Each test slot then loads a
 * template with the client's report variables, gives every variable a value, attaches a database
 * connection and exports a PDF into a temporary folder. pdfText reads that PDF back through the
 * external pdftotext tool. The slots need VLM_RUNTIME_DIR set, and the rendered check also needs
 * pdftotext on the path.
 */
#include <QDate>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "report/report.h"
#include "reportvariables.h"
#include "testdatabase.h"

using vlm::report::Report;

namespace {

QString reportsFolder()
{
    // The path is rebuilt from the environment on each call. If VLM_RUNTIME_DIR is unset, the
    // result is a top-level "/reports" folder.
    return qEnvironmentVariable("VLM_RUNTIME_DIR") + QStringLiteral("/reports");
}

// The text pdftotext reads back from a PDF file, lines in page layout.
QString pdfText(const QString &path)
{
    QProcess process;
    // "-layout" keeps table columns on their printed lines, and "-" sends the text to standard
    // output instead of a file.
    process.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    // A failed start, a hang beyond 30 seconds or a non-zero exit yields a message starting
    // "pdftotext failed:" instead of text. The caller's contains checks then fail and print that
    // message.
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return QStringLiteral("pdftotext failed: ") + QString::fromUtf8(process.readAllStandardError());
    return QString::fromUtf8(process.readAllStandardOutput());
}

}  // namespace

// The report templates shipped beside the programs, run with the client's
// report variables.
class TestReportTemplates : public QObject
{
    Q_OBJECT

private slots:
    void shippedTemplates_data();
    void shippedTemplates();
    void renderedReports_data();
    void renderedReports();
};

void TestReportTemplates::shippedTemplates_data()
{
    QTest::addColumn<QString>("file");
    // Only regular files ending in .xml count. Other files and subfolders in the reports folder
    // are not tested.
    const QStringList files = QDir(reportsFolder()).entryList({QStringLiteral("*.xml")}, QDir::Files);
    // Without this check an empty or missing folder would give zero rows, and the test would pass
    // without running anything.
    QVERIFY(!files.isEmpty());
    for (const QString &file : files)
        QTest::newRow(qPrintable(file)) << file;
}

// Every template beside the programs loads and its statements run.
void TestReportTemplates::shippedTemplates()
{
    // Each row gets its own test database, so templates never see each other's data.
    QFETCH(QString, file);
    VLM_TEST_DATABASE(tdb);
    Report report(vlm::reportVariables());
    // A template that does not parse fails here, and the report's own error text becomes the
    // failure message.
    QVERIFY2(report.load(reportsFolder() + u'/' + file), qPrintable(report.error().text()));
    // Every declared variable gets a value: date variables a fixed date, all others the integer 1.
    // A variable whose type refuses the integer 1 makes setVariable return false and fails the
    // row.
    for (const vlm::report::VariableInfo &v : vlm::reportVariables())
        QVERIFY(report.setVariable(v.name, v.type == vlm::report::VariableType::Date ? QVariant(QDate(2026, 1, 1))
                                                                                     : QVariant(1)));
    // The connection is attached after the variables are set and before the export, which is where
    // the template's statements run against the database.
    report.setConnection(tdb.connect());
    QTemporaryDir dir;
    // Only success is checked here. The PDF's content is checked in renderedReports.
    QVERIFY2(report.exportPdf(dir.filePath(QStringLiteral("out.pdf"))), qPrintable(report.error().text()));
}

void TestReportTemplates::renderedReports_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("expected");
    // "Requests: 2" and "All requests: 2" match the two requests inserted below, both of which
    // belong to the one user and the one customer.
    QTest::newRow("requests per operator")
        << QStringLiteral("requests_per_operator.xml")
        << QStringList{QStringLiteral("Requests per operator"), QStringLiteral("Report Tester"),
                       QStringLiteral("Paper jam in tray 2"), QStringLiteral("Mail quota exceeded"),
                       QStringLiteral("Requests: 2"), QStringLiteral("All requests: 2"), QStringLiteral("Page 1 of 1")};
    // The request history template is fed the first request, which has the single history row with
    // the note "Roller replaced".
    QTest::newRow("one request with its history")
        << QStringLiteral("request_history.xml")
        << QStringList{QStringLiteral("Paper jam in tray 2"), QStringLiteral("Printer Partner"),
                       QStringLiteral("Roller replaced"), QStringLiteral("Comment"),
                       QStringLiteral("Page 1 of 1")};
}

void TestReportTemplates::renderedReports()
{
    QFETCH(QString, file);
    QFETCH(QStringList, expected);
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.connect();
    // The user, the customer and the first request return their ids through RETURNING. Those ids
    // feed the later inserts and the issueid variable.
    const int user = scalar(db, QStringLiteral("INSERT INTO tUsers (UserName, Level, Active, LoginName) "
                                               "VALUES ('Report Tester', 1, 1, 'tester') RETURNING UserID")).toInt();
    const int partner = scalar(db, QStringLiteral("INSERT INTO tCustomers (CustomerName, Active) "
                                                  "VALUES ('Printer Partner', 1) RETURNING CustomerID")).toInt();
    const int issue = scalar(db, QStringLiteral("INSERT INTO tIssues (UserID, CustomerID, Subject, Points) "
                                                "VALUES (?, ?, 'Paper jam in tray 2', 3) RETURNING IssueID"),
                             {user, partner}).toInt();
    execOrFail(db, QStringLiteral("INSERT INTO tIssues (UserID, CustomerID, Subject, Points) VALUES (?, ?, 'Mail quota exceeded', 2)"),
               {user, partner});
    // One history row on the first request. Its note is one of the strings the history template
    // must print.
    execOrFail(db, QStringLiteral("INSERT INTO tIssueHistory (IssueID, ActionTypeID, NewUserID, Notes) "
                                  "VALUES (?, 5, ?, 'Roller replaced')"),
               {issue, user});

    Report report(vlm::reportVariables());
    QVERIFY2(report.load(reportsFolder() + u'/' + file), qPrintable(report.error().text()));
    // The day comes from the server's vlm_now(), not from the client clock, so the date range
    // matches the server's day.
    const QDate today = scalar(db, QStringLiteral("SELECT CAST(vlm_now() AS date)")).toDate();
    QVERIFY(report.setVariable(QStringLiteral("startdate"), today));
    QVERIFY(report.setVariable(QStringLiteral("enddate"), today));
    // Both templates get all three variables, so setVariable must accept each name in every
    // template.
    QVERIFY(report.setVariable(QStringLiteral("issueid"), issue));
    report.setConnection(db);
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("out.pdf"));
    QVERIFY2(report.exportPdf(pdf), qPrintable(report.error().text()));
    const QString text = pdfText(pdf);
    // Every expected string must occur somewhere in the extracted text. On failure the whole text
    // is printed to show what was rendered.
    for (const QString &e : expected)
        QVERIFY2(text.contains(e), qPrintable(e + QStringLiteral(" missing in:\n") + text));
}

QTEST_MAIN(TestReportTemplates)
#include "tst_reporttemplates.moc"
