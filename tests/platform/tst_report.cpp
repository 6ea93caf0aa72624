#include <QAction>
#include <QApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>

#include "report/designerwindow.h"
#include "report/report.h"
#include "report/templatepath.h"
#include "testdatabase.h"

using vlm::report::Report;

namespace {

QString reportsFolder()
{
    return qEnvironmentVariable("VLM_RUNTIME_DIR") + QStringLiteral("/reports");
}

// The text pdftotext reads back from a PDF file, lines in page layout.
QString pdfText(const QString &path)
{
    QProcess process;
    process.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return QStringLiteral("pdftotext failed: ") + QString::fromUtf8(process.readAllStandardError());
    return QString::fromUtf8(process.readAllStandardOutput());
}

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
    void shippedTemplates_data();
    void shippedTemplates();
    void renderedReports_data();
    void renderedReports();
    void malformedTemplates_data();
    void malformedTemplates();
    void missingTemplate();
    void dataCannotChange_data();
    void dataCannotChange();
    void typedVariables();
    void exports();
    void preview();
    void templatePath_data();
    void templatePath();
    void designer();
};

void TestReport::shippedTemplates_data()
{
    QTest::addColumn<QString>("file");
    const QStringList files = QDir(reportsFolder()).entryList({QStringLiteral("*.xml")}, QDir::Files);
    QVERIFY(!files.isEmpty());
    for (const QString &file : files)
        QTest::newRow(qPrintable(file)) << file;
}

// Every template beside the programs loads and its statements run.
void TestReport::shippedTemplates()
{
    QFETCH(QString, file);
    VLM_TEST_DATABASE(tdb);
    Report report;
    QVERIFY2(report.load(reportsFolder() + u'/' + file), qPrintable(report.error().text()));
    for (const vlm::report::VariableInfo &v : vlm::report::variables())
        QVERIFY(report.setVariable(QLatin1String(v.name), v.type == vlm::report::VariableType::Date
                                                              ? QVariant(QDate(2026, 1, 1)) : QVariant(1)));
    report.setConnection(tdb.connect());
    QTemporaryDir dir;
    QVERIFY2(report.exportPdf(dir.filePath(QStringLiteral("out.pdf"))), qPrintable(report.error().text()));
}

void TestReport::renderedReports_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("requests per operator")
        << QStringLiteral("requests_per_operator.xml")
        << QStringList{QStringLiteral("Requests per operator"), QStringLiteral("Report Tester"),
                       QStringLiteral("Paper jam in tray 2"), QStringLiteral("Mail quota exceeded"),
                       QStringLiteral("Requests: 2"), QStringLiteral("All requests: 2"), QStringLiteral("Page 1 of 1")};
    QTest::newRow("one request with its history")
        << QStringLiteral("request_history.xml")
        << QStringList{QStringLiteral("Paper jam in tray 2"), QStringLiteral("Printer Partner"),
                       QStringLiteral("Roller replaced"), QStringLiteral("Comment"),
                       QStringLiteral("Page 1 of 1")};
}

void TestReport::renderedReports()
{
    QFETCH(QString, file);
    QFETCH(QStringList, expected);
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.connect();
    const int user = scalar(db, QStringLiteral("INSERT INTO tUsers (UserName, Level, Active, LoginName) "
                                               "VALUES ('Report Tester', 1, 1, 'tester') RETURNING UserID")).toInt();
    const int partner = scalar(db, QStringLiteral("INSERT INTO tCustomers (CustomerName, Active) "
                                                  "VALUES ('Printer Partner', 1) RETURNING CustomerID")).toInt();
    const int issue = scalar(db, QStringLiteral("INSERT INTO tIssues (UserID, CustomerID, Subject, Points) "
                                                "VALUES (?, ?, 'Paper jam in tray 2', 3) RETURNING IssueID"),
                             {user, partner}).toInt();
    execOrFail(db, QStringLiteral("INSERT INTO tIssues (UserID, CustomerID, Subject, Points) VALUES (?, ?, 'Mail quota exceeded', 2)"),
               {user, partner});
    execOrFail(db, QStringLiteral("INSERT INTO tIssueHistory (IssueID, ActionTypeID, NewUserID, Notes) "
                                  "VALUES (?, 5, ?, 'Roller replaced')"),
               {issue, user});

    Report report;
    QVERIFY2(report.load(reportsFolder() + u'/' + file), qPrintable(report.error().text()));
    const QDate today = scalar(db, QStringLiteral("SELECT CAST(vlm_now() AS date)")).toDate();
    QVERIFY(report.setVariable(QStringLiteral("startdate"), today));
    QVERIFY(report.setVariable(QStringLiteral("enddate"), today));
    QVERIFY(report.setVariable(QStringLiteral("issueid"), issue));
    report.setConnection(db);
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("out.pdf"));
    QVERIFY2(report.exportPdf(pdf), qPrintable(report.error().text()));
    const QString text = pdfText(pdf);
    for (const QString &e : expected)
        QVERIFY2(text.contains(e), qPrintable(e + QStringLiteral(" missing in:\n") + text));
}

void TestReport::malformedTemplates_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("loads");  // the fault shows when the datasets run
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("message");
    QTest::newRow("bad XML") << QStringLiteral("<report>\n<title>Open</report>\n") << false << 2
                             << QStringLiteral("Opening and ending tag mismatch.");
    QTest::newRow("unknown variable")
        << withDatabase(QStringLiteral("<dataset name=\"d\">SELECT 1 WHERE 'a:b' = :password</dataset>\n")) << false << 3
        << QStringLiteral("Unknown variable \"password\" in dataset \"d\".");
    QTest::newRow("unknown variable in a text") << QStringLiteral("<report>\n  <title>{secret}</title>\n</report>")
                                                << false << 2 << QStringLiteral("Unknown variable \"secret\".");
    QTest::newRow("unknown element") << QStringLiteral("<report>\n<script>delete</script>\n</report>") << false << 2
                                     << QStringLiteral("Unknown element <script>.");
    QTest::newRow("unknown attribute") << QStringLiteral("<report>\n<page size=\"A4\" onload=\"x\"/>\n</report>")
                                       << false << 2 << QStringLiteral("Unknown attribute \"onload\" of <page>.");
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
    Report report;
    QCOMPARE(report.loadText(text), loads);
    if (loads) {
        VLM_TEST_DATABASE(tdb);
        report.setConnection(tdb.connect());
        QTemporaryDir dir;
        QVERIFY(!report.exportPdf(dir.filePath(QStringLiteral("x.pdf"))));
    }
    QCOMPARE(report.error().line, line);
    QVERIFY2(report.error().message.startsWith(message), qPrintable(report.error().text()));
    QVERIFY(report.error().text().startsWith(QStringLiteral("Line %1, column ").arg(line)));
}

void TestReport::missingTemplate()
{
    QTemporaryDir dir;
    Report report;
    QVERIFY(!report.load(dir.filePath(QStringLiteral("absent.xml"))));
    QCOMPARE(report.error().text(),
             QStringLiteral("The template file \"%1\" does not exist.").arg(dir.filePath(QStringLiteral("absent.xml"))));
    QFile unreadable(dir.filePath(QStringLiteral("closed.xml")));
    QVERIFY(unreadable.open(QIODevice::WriteOnly));
    unreadable.close();
    unreadable.setPermissions(QFileDevice::Permissions());
    if (QFileInfo(unreadable).isReadable())
        return;  // root reads every file
    QVERIFY(!report.load(unreadable.fileName()));
    QVERIFY2(report.error().text().contains(QStringLiteral("cannot be read")), qPrintable(report.error().text()));
}

void TestReport::dataCannotChange_data()
{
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
    QTest::newRow("ending the transaction")
        << QStringLiteral("SELECT :Categoryid) AS x; COMMIT; DELETE FROM tCategories WHERE CategoryID = 1; SELECT * FROM (SELECT 1")
        << QStringLiteral("cannot insert multiple commands into a prepared statement");
    QTest::newRow("row locks") << QStringLiteral("SELECT * FROM tCategories WHERE CategoryID = :Categoryid FOR UPDATE")
                               << QStringLiteral("read-only transaction");
    QTest::newRow("write-enabling setting")
        << QStringLiteral("SELECT set_config('transaction_read_only', 'off', true), :Categoryid")
        << QStringLiteral("read-write");
    QTest::newRow("statement time-out") << QStringLiteral("SELECT pg_sleep(5), :Categoryid")
                                        << QStringLiteral("statement timeout");
}

void TestReport::dataCannotChange()
{
    QFETCH(QString, sql);
    QFETCH(QString, message);
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.connect();
    Report report;
    QVERIFY(report.loadText(withDatabase(QStringLiteral("<dataset name=\"d\"><![CDATA[") + sql
                                         + QStringLiteral("]]></dataset>\n"))));
    QVERIFY(report.setVariable(QStringLiteral("Categoryid"), 1));
    report.setConnection(db);
    report.setStatementTimeout(300);
    QVERIFY(!report.run());
    QVERIFY2(report.error().message.contains(message), qPrintable(report.error().text()));
    QCOMPARE(scalar(db, QStringLiteral("SELECT count(*) FROM tCategories WHERE CategoryID = 1")).toInt(), 1);
}

void TestReport::typedVariables()
{
    VLM_TEST_DATABASE(tdb);
    Report report;
    QVERIFY(report.loadText(withDatabase(QStringLiteral(
        "<dataset name=\"v\">SELECT CAST(:startdate AS date) AS d, CAST(:StartDate AS date) + 1 AS next,"
        " :issueid + 1 AS n, CAST(:userid AS integer) IS NULL AS nouser, CAST(:ciid AS integer) AS ci,"
        " ':top' AS quoted, CAST(:top AS integer) AS top</dataset>\n"))));
    QVERIFY(report.setVariable(QStringLiteral("startdate"), QDate(2026, 2, 28)));
    QVERIFY(report.setVariable(QStringLiteral("issueid"), QStringLiteral("15")));
    QVERIFY(report.setVariable(QStringLiteral("CIID"), 7));
    QVERIFY(report.setVariable(QStringLiteral("top"), 100));
    QVERIFY(report.setVariable(QStringLiteral("userid"), QVariant()));
    QVERIFY(!report.setVariable(QStringLiteral("enddate"), QStringLiteral("01.03.2026")));
    QVERIFY(!report.setVariable(QStringLiteral("issueid"), QStringLiteral("15; DROP TABLE tIssues")));
    QVERIFY(!report.setVariable(QStringLiteral("password"), 1));
    report.setConnection(tdb.connect());
    QVERIFY2(report.run(), qPrintable(report.error().text()));
    const QVariantList row = report.rows(QStringLiteral("v")).value(0);
    QCOMPARE(row, (QVariantList{QDate(2026, 2, 28), QDate(2026, 3, 1), 16, true, 7, QStringLiteral(":top"), 100}));
}

void TestReport::exports()
{
    VLM_TEST_DATABASE(tdb);
    Report report;
    QVERIFY(report.loadText(withDatabase(QStringLiteral(
        "<title>Quoting</title>\n"
        "<dataset name=\"q\">SELECT 'a,b' AS x, 'say \"hi\"' AS y, CAST('2026-03-01' AS date) AS d</dataset>\n"
        "<detail dataset=\"q\"><column field=\"x\" title=\"X\"/><column field=\"y\" title=\"Y\"/></detail>\n"))));
    report.setConnection(tdb.connect());
    QTemporaryDir dir;
    QVERIFY2(report.exportCsv(QStringLiteral("q"), dir.filePath(QStringLiteral("q.csv"))), qPrintable(report.error().text()));
    QFile csv(dir.filePath(QStringLiteral("q.csv")));
    QVERIFY(csv.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(csv.readAll()), QStringLiteral("x,y,d\r\n\"a,b\",\"say \"\"hi\"\"\",2026-03-01\r\n"));
    QVERIFY(report.exportHtml(dir.filePath(QStringLiteral("q.html"))));
    QFile html(dir.filePath(QStringLiteral("q.html")));
    QVERIFY(html.open(QIODevice::ReadOnly));
    QVERIFY(html.readAll().contains("say &quot;hi&quot;"));
    QVERIFY(report.exportOdt(dir.filePath(QStringLiteral("q.odt"))));
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("q.odt"))).size() > 0);
    QVERIFY(!report.exportCsv(QStringLiteral("nothing"), dir.filePath(QStringLiteral("n.csv"))));
}

// The preview paints the pages and offers the export button.
void TestReport::preview()
{
    Report report;
    QVERIFY(report.loadText(QStringLiteral("<report><title>Shown {issueid}</title><footer>{page}</footer></report>")));
    QVERIFY(report.setVariable(QStringLiteral("issueid"), 5));
    bool exportOffered = false;
    QTimer::singleShot(0, this, [&exportOffered] {
        QWidget *dialog = QApplication::activeModalWidget();
        QVERIFY(dialog);
        exportOffered = dialog->findChild<QAction *>(QStringLiteral("aExport")) != nullptr;
        dialog->close();
    });
    QVERIFY2(report.preview(nullptr), qPrintable(report.error().text()));
    QVERIFY(exportOffered);
}

void TestReport::templatePath_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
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
    QCOMPARE(error.isEmpty(), !path.isEmpty());
}

void TestReport::designer()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("new.xml"));
    Report report;
    vlm::report::DesignerWindow designer(report, path);
    // A new template starts with the defaults and is valid as it stands.
    QVERIFY(designer.text().contains(QStringLiteral(
        "<page size=\"A4\" orientation=\"portrait\" margin=\"10\" font=\"sans-serif\" font-size=\"13\"/>")));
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
    QVERIFY(designer.save());
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(saved.readAll()), editor->toPlainText());
}

QTEST_MAIN(TestReport)
#include "tst_report.moc"
