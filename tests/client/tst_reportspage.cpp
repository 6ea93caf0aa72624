// The Reports page: the catalogue, the parameter panels and printing.
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <memory>

#include "clientfixture.h"
#include "data/dataset.h"
#include "dictionaries.h"
#include "errorcollector.h"
#include "painticons.h"
#include "pages/reportscontent.h"
#include "report/designerwindow.h"
#include "report/report.h"
#include "testdatabase.h"
#include "widgets/dbcontrols.h"

using vlm::data::DataSet;

// Q_INIT_RESOURCE cannot be used inside a namespace, so the registration lives in this file-scope
// function, called from initTestCase.
static void initResources()
{
    Q_INIT_RESOURCE(clientstatements);
}

namespace {

// The database role every page connects as.
const QString Operator = QStringLiteral("tst_reports_operator");

// The nine flag columns of tReports, in the order shownPanels lists panels, so expected and actual
// QStringLists compare element by element.
const char *const FlagFields[] = {"fIssue", "fUser",   "fCategory", "fRequestType", "fContractor",
                                  "fPeriod", "fTOP",   "fProblem",  "fCIID"};

// Every variable read back as a column of its own.
const char *const EchoTemplate = R"(<report>
<database name="adodatabase1"/>
<dataset name="v">SELECT :userid AS userid, :startdate AS startdate, :enddate AS enddate, :issueid AS issueid,
  :top AS top, :problemid AS problemid, :CIid AS ciid, :Contractorid AS contractorid,
  :Requesttypeid AS requesttypeid, :Categoryid AS categoryid</dataset>
<detail dataset="v"><column field="issueid" title="Request"/></detail>
</report>
)";

// True only if the file opened and took at least one byte; callers wrap it in QVERIFY.
bool writeEchoTemplate(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(EchoTemplate) > 0;
}

// Inserts a report and takes its ReportID from RETURNING, then writes all nine flags with one
// UPDATE each: 1 for names in flags, 0 otherwise. Names outside FlagFields are ignored.
int addReport(QSqlDatabase db, const QString &name, const QString &fileName, const QStringList &flags = {})
{
    const int id = scalar(db, QStringLiteral("INSERT INTO tReports (ReportName, Notes, FileName) VALUES (?, '', ?) "
                                             "RETURNING ReportID"),
                          {name, fileName})
                       .toInt();
    for (const char *field : FlagFields)
        execOrFail(db, QStringLiteral("UPDATE tReports SET %1 = ? WHERE ReportID = ?").arg(QLatin1String(field)),
                   {flags.contains(QLatin1String(field)) ? 1 : 0, id});
    return id;
}

// The page with its lists on an operator's connection.
struct Page {
    // settings is bound to the qSettings statement; the four lists are parented to owner and
    // passed in the order users, customers, types, categories.
    explicit Page(QSqlDatabase db, vlm::ReportsContent::Choosers choosers = {})
    {
        settings.setDatabase(db);
        settings.setStatement(QStringLiteral("client"), QStringLiteral("qSettings"));
        for (const char *name : {"qUsers", "qCustomers", "qTypes", "qCategories"})
            lists << vlm::createList(&owner, db, QLatin1String(name));
        content = std::make_unique<vlm::ReportsContent>(db, &settings, lists.at(0), lists.at(1), lists.at(2),
                                                        lists.at(3), std::move(choosers));
    }

    // Members are destroyed in reverse order: content goes before the lists and settings it was
    // given, and owner, which deletes the lists, goes last.
    QObject owner;
    DataSet settings;
    QList<DataSet *> lists;
    std::unique_ptr<vlm::ReportsContent> content;
};

// The panels shown, by the name of the flag that shows each.
QStringList shownPanels(const vlm::ReportsContent &page)
{
    const vlm::ReportsContent::ParameterPanels &p = page.panels;
    const std::pair<const char *, QWidget *> panels[] = {
        {"fIssue", p.pIssue},           {"fUser", p.pUsers},       {"fCategory", p.pCategory},
        {"fRequestType", p.pRequestType}, {"fContractor", p.pContractor}, {"fPeriod", p.pPeriod},
        {"fTOP", p.pTop},               {"fProblem", p.pProblem}, {"fCIID", p.pCI}};
    QStringList shown;
    // isHidden rather than isVisible: the page is never shown, so isVisible would be false for
    // every panel.
    for (const auto &[flag, panel] : panels)
        if (!panel->isHidden())
            shown << QLatin1String(flag);
    return shown;
}

}  // namespace

class TstReportsPage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void panelsFollowFlags_data();
    void panelsFollowFlags();
    void addAndDeleteReport();
    void variablesReachTheTemplate();
    void refusedTemplates_data();
    void refusedTemplates();
    void designerOpensTheTemplate();
    void buttonPictures_data();
    void buttonPictures();

private:
    QStringList m_errors;
};

void TstReportsPage::initTestCase()
{
    initResources();
    // Roles are created once for the run and dropped again in cleanupTestCase.
    VLM_TEST_DATABASE(tdb);
    QVERIFY(createOperatorRoles(tdb.db(), {Operator}));
}

void TstReportsPage::cleanupTestCase()
{
    dropRoles({Operator});
}

void TstReportsPage::init()
{
    // Errors reported during each test gather in m_errors; tests expect it empty, or holding
    // exactly the error they provoke.
    collectErrors(m_errors);
}

void TstReportsPage::panelsFollowFlags_data()
{
    QTest::addColumn<QStringList>("flags");
    // Rows cover no flag, each single flag, a pair, and all nine.
    QTest::newRow("none") << QStringList();
    for (const char *field : FlagFields)
        QTest::newRow(field) << QStringList{QLatin1String(field)};
    QTest::newRow("period and partner") << QStringList{QStringLiteral("fContractor"), QStringLiteral("fPeriod")};
    QStringList all;
    for (const char *field : FlagFields)
        all << QLatin1String(field);
    QTest::newRow("all") << all;
}

void TstReportsPage::panelsFollowFlags()
{
    QFETCH(QStringList, flags);
    VLM_TEST_DATABASE(tdb);
    // An empty catalogue shows no panel.
    Page page(tdb.connect(Operator));
    vlm::ReportsContent &reports = *page.content;
    reports.activate();
    QVERIFY(reports.qReports->isOpen());
    QCOMPARE(shownPanels(reports), QStringList());

    // A carries the row's flags and B none; the list sorts by name, so after the refresh A is
    // current and B, reached by next, shows no panel.
    addReport(tdb.db(), QStringLiteral("A flagged"), QStringLiteral("a.xml"), flags);
    addReport(tdb.db(), QStringLiteral("B plain"), QStringLiteral("b.xml"));
    reports.bReportsRefresh->click();
    QCOMPARE(reports.qReports->rowCount(), 2);
    QCOMPARE(shownPanels(reports), flags);
    reports.qReports->next();
    QCOMPARE(shownPanels(reports), QStringList());

    // A flag set in the editor shows its panel once the row is saved.
    reports.qReports->first();
    // Clicking the CI check box only edits the row; the panels change once post saves it.
    reports.flags.cbCIID->click();
    QCOMPARE(shownPanels(reports), flags);
    QVERIFY2(reports.qReports->post(), qPrintable(reports.qReports->lastError()));
    // Expected after the save: flags with fCIID toggled, in FlagFields order. For "none" that is
    // just fCIID, for "all" every flag but fCIID.
    QStringList changed;
    for (const char *field : FlagFields)
        if (flags.contains(QLatin1String(field)) != (qstrcmp(field, "fCIID") == 0))
            changed << QLatin1String(field);
    QCOMPARE(shownPanels(reports), changed);
    QVERIFY(m_errors.isEmpty());
}

void TstReportsPage::addAndDeleteReport()
{
    VLM_TEST_DATABASE(tdb);
    addReport(tdb.db(), QStringLiteral("Alpha"), QStringLiteral("a.xml"));
    const int beta = addReport(tdb.db(), QStringLiteral("Beta"), QStringLiteral("b.xml"));
    Page page(tdb.connect(Operator));
    vlm::ReportsContent &reports = *page.content;
    reports.activate();
    // Beta is made current before adding, to show that adding does not move the cursor.
    QVERIFY(reports.qReports->locate(QStringLiteral("ReportID"), beta));

    // The new report has an empty name and sorts first; Beta stays current.
    reports.bAddReport->click();
    QCOMPARE(reports.qReports->rowCount(), 3);
    QCOMPARE(reports.qReports->value(QStringLiteral("ReportID")).toInt(), beta);
    reports.qReports->first();
    QCOMPARE(reports.qReports->value(QStringLiteral("ReportName")).toString(), QString());
    QVERIFY(m_errors.isEmpty());

    // No keeps the row; Yes deletes it.
    QVERIFY(reports.qReports->locate(QStringLiteral("ReportID"), beta));
    QStringList asked;
    bool answer = false;
    // confirmDelete is replaced so no dialog opens; it records each question and returns answer.
    reports.confirmDelete = [&](QWidget *, const QString &text) {
        asked << text;
        return answer;
    };
    reports.bDelReport->click();
    QCOMPARE(asked.size(), 1);
    // With answer false the question was asked, but the row stays in tReports.
    QCOMPARE(scalar(tdb.db(), QStringLiteral("SELECT count(*) FROM tReports WHERE ReportID = ?"), {beta}).toInt(), 1);
    answer = true;
    reports.bDelReport->click();
    QCOMPARE(asked.size(), 2);
    // After Yes the row leaves both the table and the page's dataset.
    QCOMPARE(scalar(tdb.db(), QStringLiteral("SELECT count(*) FROM tReports WHERE ReportID = ?"), {beta}).toInt(), 0);
    QCOMPARE(reports.qReports->rowCount(), 2);
    QVERIFY(!reports.qReports->locate(QStringLiteral("ReportID"), beta));
    QVERIFY(m_errors.isEmpty());
}

void TstReportsPage::variablesReachTheTemplate()
{
    VLM_TEST_DATABASE(tdb);
    // folder holds the template; elsewhere is the path the chooser returns and the ReportsPath set
    // before the page starts.
    QTemporaryDir folder, elsewhere;
    QVERIFY(writeEchoTemplate(folder.filePath(QStringLiteral("echo.xml"))));
    // The folder named at start is not the one printing reads.
    execOrFail(tdb.db(), QStringLiteral("UPDATE SystemSettings SET ReportsPath = ?"), {elsewhere.path()});
    // The file name starts empty and is filled in below through the file chooser.
    addReport(tdb.db(), QStringLiteral("Echo"), QString());

    vlm::ReportsContent::Choosers choosers;
    // Partner answers 7, user returns no value as a closed dialog would, category answers 3.
    choosers.partner = [] { return std::optional<int>(7); };
    choosers.user = [] { return std::optional<int>(); };  // closed without a choice
    choosers.category = [] { return std::optional<int>(3); };
    Page page(tdb.connect(Operator), choosers);
    vlm::ReportsContent &reports = *page.content;
    QVERIFY(page.settings.open());
    // Both dates default to the day passed here.
    reports.setDefaults(QDate(2026, 3, 1));
    reports.activate();

    // A template picked in another folder is stored by its name alone.
    reports.chooseFile = [&](QWidget *) { return elsewhere.filePath(QStringLiteral("echo.xml")); };
    // Only the file name is stored; ReportsPath is then pointed at folder, so printing finds
    // echo.xml only by reading the path's value at print time.
    reports.fileChooser->click();
    QVERIFY2(reports.qReports->post(), qPrintable(reports.qReports->lastError()));
    QCOMPARE(scalar(tdb.db(), QStringLiteral("SELECT FileName FROM tReports")).toString(), QStringLiteral("echo.xml"));
    execOrFail(tdb.db(), QStringLiteral("UPDATE SystemSettings SET ReportsPath = ?"), {folder.path()});

    QList<QVariantList> rows;
    int shown = 0;
    // The preview hook counts calls, runs the report and keeps the rows of dataset v, the echo of
    // every variable.
    reports.showPreview = [&](vlm::report::Report &report, QWidget *) {
        ++shown;
        if (!report.run())
            return false;
        rows = report.rows(QStringLiteral("v"));
        return true;
    };

    // The defaults: no operator chosen is 0, type and category 1.
    reports.bPrintReport->click();
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
    QCOMPARE(shown, 1);
    QCOMPARE(rows.size(), 1);
    // Columns follow the SELECT: userid, startdate, enddate, issueid, top, problemid, ciid,
    // contractorid, requesttypeid, categoryid; top defaults to 100.
    const QVariantList defaults{0, QDate(2026, 3, 1), QDate(2026, 3, 1), 0, 100, 0, 0, 0, 1, 1};
    for (int i = 0; i < defaults.size(); ++i) {
        // Dates are compared as dates, every other column as int.
        if (defaults.at(i).typeId() == QMetaType::QDate)
            QCOMPARE(rows.at(0).at(i).toDate(), defaults.at(i).toDate());
        else
            QCOMPARE(rows.at(0).at(i).toInt(), defaults.at(i).toInt());
    }

    // Values chosen and typed; an operator box without a key passes NULL.
    reports.parameters.contractorPicker->click();
    // The user picker returns no value, and clearKey then leaves the operator box without a key,
    // which the check below expects as NULL.
    reports.parameters.userPicker->click();
    reports.parameters.categoryPicker->click();
    reports.parameters.cbReportUsers->clearKey();
    reports.parameters.cbReportTypes->setKeyValue(2);
    reports.parameters.StartDate->setDate(QDate(2025, 12, 31));
    reports.parameters.EndDate->setDate(QDate(2026, 1, 31));
    reports.parameters.eReportIssueID->setValue(15);
    reports.parameters.eReportTOP->setValue(5);
    reports.parameters.eReportProblemID->setValue(4);
    reports.parameters.eReportCIID->setValue(9);
    reports.bPrintReport->click();
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
    QCOMPARE(shown, 2);
    const QVariantList row = rows.value(0);
    QVERIFY(row.size() == 10 && row.at(0).isNull());
    QCOMPARE(row.at(1).toDate(), QDate(2025, 12, 31));
    QCOMPARE(row.at(2).toDate(), QDate(2026, 1, 31));
    // Columns 3 to 9 in SELECT order: issueid 15, top 5, problemid 4, ciid 9, contractorid 7 and
    // categoryid 3 from the choosers, requesttypeid 2.
    const int numbers[] = {15, 5, 4, 9, 7, 2, 3};
    for (int i = 0; i < 7; ++i)
        QCOMPARE(row.at(3 + i).toInt(), numbers[i]);

    // A box that must name a row but has none stops the print.
    reports.parameters.cbReportCategories->clearKey();
    reports.bPrintReport->click();
    // No preview runs, and exactly one error is reported.
    QCOMPARE(shown, 2);
    QCOMPARE(m_errors.size(), 1);
}

void TstReportsPage::refusedTemplates_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("error");
    // Any name with a folder part or a parent step gets the same message; an empty or missing name
    // gets its own.
    QTest::newRow("parent folder") << QStringLiteral("../secret.xml") << QStringLiteral("not a plain file name");
    QTest::newRow("absolute") << QStringLiteral("/etc/passwd") << QStringLiteral("not a plain file name");
    QTest::newRow("subfolder") << QStringLiteral("sub/r.xml") << QStringLiteral("not a plain file name");
    QTest::newRow("backslash") << QStringLiteral("..\\r.xml") << QStringLiteral("not a plain file name");
    QTest::newRow("dot dot") << QStringLiteral("..") << QStringLiteral("not a plain file name");
    QTest::newRow("empty") << QString() << QStringLiteral("no template file name");
    QTest::newRow("missing") << QStringLiteral("missing.xml") << QStringLiteral("does not exist");
}

void TstReportsPage::refusedTemplates()
{
    QFETCH(QString, fileName);
    QFETCH(QString, error);
    VLM_TEST_DATABASE(tdb);
    QTemporaryDir folder;
    // A template beside the folder: a name leading out of it must not reach it.
    QVERIFY(writeEchoTemplate(folder.filePath(QStringLiteral("secret.xml"))));
    // ReportsPath is the reports subfolder, so ../secret.xml would name a file that really exists
    // one level up.
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("reports")));
    execOrFail(tdb.db(), QStringLiteral("UPDATE SystemSettings SET ReportsPath = ?"),
               {folder.filePath(QStringLiteral("reports"))});
    addReport(tdb.db(), QStringLiteral("Hostile"), fileName);

    Page page(tdb.connect(Operator));
    vlm::ReportsContent &reports = *page.content;
    reports.setDefaults(QDate::currentDate());
    reports.activate();
    int shown = 0;
    // The hook counts calls and would succeed, so shown stays 0 only if printing stops before the
    // preview.
    reports.showPreview = [&](vlm::report::Report &, QWidget *) { return ++shown > 0; };
    reports.bPrintReport->click();
    QCOMPARE(shown, 0);
    QCOMPARE(m_errors.size(), 1);
    // Exactly one error, containing the row's substring.
    QVERIFY2(m_errors.at(0).contains(error), qPrintable(m_errors.at(0)));
}

void TstReportsPage::designerOpensTheTemplate()
{
    VLM_TEST_DATABASE(tdb);
    // later is an empty folder; ReportsPath is switched to it after activate.
    QTemporaryDir folder, later;
    QVERIFY(writeEchoTemplate(folder.filePath(QStringLiteral("echo.xml"))));
    execOrFail(tdb.db(), QStringLiteral("UPDATE SystemSettings SET ReportsPath = ?"), {folder.path()});
    addReport(tdb.db(), QStringLiteral("Echo"), QStringLiteral("echo.xml"));
    // new.xml is never written, so that row's file does not exist.
    addReport(tdb.db(), QStringLiteral("New"), QStringLiteral("new.xml"));

    Page page(tdb.connect(Operator));
    vlm::ReportsContent &reports = *page.content;
    QVERIFY(page.settings.open());
    reports.activate();
    // Designing takes the folder as read at start, not as changed since.
    execOrFail(tdb.db(), QStringLiteral("UPDATE SystemSettings SET ReportsPath = ?"), {later.path()});

    QStringList texts;
    // The designer opens modally and the click blocks in its loop; this timer keeps firing inside
    // that loop, records the active designer's text and rejects it so the click returns.
    QTimer closer;
    closer.setInterval(10);
    connect(&closer, &QTimer::timeout, this, [&texts] {
        if (auto *designer = qobject_cast<vlm::report::DesignerWindow *>(QApplication::activeModalWidget())) {
            texts << designer->text();
            designer->reject();
        }
    });
    closer.start();
    reports.bOpenReport->click();
    // A file not there yet opens as a new template.
    reports.qReports->last();
    reports.bOpenReport->click();
    QCOMPARE(texts.size(), 2);
    // The first designer got the template from the folder read at start, exactly as written.
    QCOMPARE(texts.at(0), QString::fromUtf8(EchoTemplate));
    QCOMPARE(texts.at(1), vlm::report::newTemplateText());
    QVERIFY(m_errors.isEmpty());
}

void TstReportsPage::buttonPictures_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("picture");
    QTest::newRow("print") << "bPrintReport" << "printer";
    QTest::newRow("designer") << "bOpenReport" << "pencil";
}

// The print button shows a printer, the designer's button a pencil.
void TstReportsPage::buttonPictures()
{
    QFETCH(QString, button);
    QFETCH(QString, picture);
    VLM_TEST_DATABASE(tdb);
    Page page(tdb.connect(Operator));
    // Buttons are found by object name, so each row names the page's member.
    auto *b = page.content->findChild<QToolButton *>(button);
    QVERIFY(b);
    const QIcon expected = picture == u"printer" ? vlm::printerIcon() : vlm::pencilIcon();
    // Icons are compared as 16x16 images, since QIcon has no equality operator.
    QCOMPARE(b->icon().pixmap(16, 16).toImage(), expected.pixmap(16, 16).toImage());
    // And not the other one.
    const QIcon other = picture == u"printer" ? vlm::pencilIcon() : vlm::printerIcon();
    // This keeps the test from passing if both icons draw the same picture.
    QVERIFY(b->icon().pixmap(16, 16).toImage() != other.pixmap(16, 16).toImage());
}

// QTEST_MAIN creates the application object that the widgets and the modal designer need.
QTEST_MAIN(TstReportsPage)
#include "tst_reportspage.moc"
