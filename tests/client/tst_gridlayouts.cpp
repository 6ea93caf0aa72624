// Saved grid layouts, column titles and the column chooser.
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <memory>

#include "clientfixture.h"
#include "data/dataset.h"
#include "errorcollector.h"
#include "fmColumns.h"
#include "gridlayouts.h"
#include "ini/inifile.h"
#include "testdatabase.h"
#include "widgets/datagrid.h"

using vlm::widgets::DataGrid;
using vlm::widgets::GridColumn;

// Registers the clientstatements resource compiled into the test. Q_INIT_RESOURCE has to be used
// at global scope, which is why this wrapper sits outside the anonymous namespace.
static void initResources()
{
    Q_INIT_RESOURCE(clientstatements);
}

namespace {

// Role name created once in initTestCase and dropped in cleanupTestCase; tests add an operator row
// under it and open their own connection as it.
const QString Operator = QStringLiteral("tst_gl_operator");
// TableName under which the fixture grid's layout is stored and looked up in uFields.
const QString Key = QStringLiteral("Today");

// The fixture grid's columns: titles start as the field names.
const QStringList Fields = {QStringLiteral("issueID"), QStringLiteral("Subject"), QStringLiteral("StartDate"),
                            QStringLiteral("DueDate")};
// Starting width of every fixture column. The expected widths in loadFields_data use 80 wherever
// no stored width applies, so both must change together.
constexpr int DesignedWidth = 80;

// Builds a fresh four-column grid in Fields order, each column DesignedWidth wide, owned by the
// caller so every test starts from the same state.
std::unique_ptr<DataGrid> fixtureGrid()
{
    auto grid = std::make_unique<DataGrid>();
    QList<GridColumn> columns;
    for (const QString &field : Fields)
        columns << GridColumn(field, DesignedWidth);
    grid->setColumns(columns);
    return grid;
}

// Reads titles by display position from 0 to columnCount, so the list reflects moves; the order
// checks in the tests depend on that, as do the width and visibility helpers below.
QStringList titles(const DataGrid &grid)
{
    QStringList list;
    for (int pos = 0; pos < grid.columnCount(); ++pos)
        list << grid.columnTitle(pos);
    return list;
}

QList<int> widths(const DataGrid &grid)
{
    QList<int> list;
    for (int pos = 0; pos < grid.columnCount(); ++pos)
        list << grid.columnWidth(pos);
    return list;
}

QList<bool> visibility(const DataGrid &grid)
{
    QList<bool> list;
    for (int pos = 0; pos < grid.columnCount(); ++pos)
        list << grid.isColumnVisible(pos);
    return list;
}

// Both languages' Fields titles of the fixture columns.
struct LanguageFiles {
    // Holds en.ini and ru.ini and is removed with the struct; both IniFile members point at files
    // inside it, so it must outlive any load that uses them.
    QTemporaryDir dir;
    vlm::IniFile english;
    vlm::IniFile russian;

    // Both files are written before the IniFile objects are built on their paths.
    LanguageFiles()
    {
        write(QStringLiteral("en.ini"), "[Fields]\nissueID=ID\nSubject=Subject\nStartDate=Start\nDueDate=Due\n");
        write(QStringLiteral("ru.ini"),
              "[Fields]\nissueID=\xD0\x9A\xD0\xBE\xD0\xB4\nSubject=\xD0\xA2\xD0\xB5\xD0\xBC\xD0\xB0\n"
              "StartDate=\xD0\x9D\xD0\xB0\xD1\x87\xD0\xB0\xD0\xBB\xD0\xBE\nDueDate=\xD0\xA1\xD1\x80\xD0\xBE\xD0\xBA\n");
        english = vlm::IniFile(dir.filePath(QStringLiteral("en.ini")));
        russian = vlm::IniFile(dir.filePath(QStringLiteral("ru.ini")));
    }

    // QVERIFY returns from this helper only, so a failed open marks the test failed while the
    // constructor carries on. The QFile closes at the end of the scope, before the caller builds
    // an IniFile on it.
    void write(const QString &name, const QByteArray &content)
    {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
};

// A saved column written as it stands, "title;index;width;visible".
void storeRow(QSqlDatabase db, int userId, const QString &key, const QString &row)
{
    // Field 0 is the title, 1 the index, 2 the width and 3 the visible flag. For example,
    // "Start;1;90;1" inserts ColumnIndex 1, ColumnName "Start", width 90, Visible 1. The title is
    // stored untrimmed, so padded titles reach the table as written.
    const QStringList parts = row.split(QLatin1Char(';'));
    QCOMPARE(parts.size(), 4);
    execOrFail(db,
               QStringLiteral("INSERT INTO uFields (UserID, TableName, ColumnIndex, ColumnName, ColumnWidth, Visible) "
                              "VALUES (?, ?, ?, ?, ?, ?)"),
               {userId, key, parts.at(1).toInt(), parts.at(0), parts.at(2).toInt(), parts.at(3).toInt()});
}

// Counts the user's rows under every TableName. The round-trip test relies on this to see both
// saved grids and the removal of a row under another key.
int storedCount(QSqlDatabase db, int userId)
{
    return scalar(db, QStringLiteral("SELECT count(*) FROM uFields WHERE UserID = ?"), {userId}).toInt();
}

}  // namespace

class TstGridLayouts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void storedTitles();
    void loadFields_data();
    void loadFields();
    void columnsWithoutLayoutFitTheirContent();
    void saveAndLoadRoundTrip();
    void failedSaveKeepsPreviousLayout();
    void twoSavesAtOnce();
    void chooserButtons();
    void rightClickOpensChooser();

private:
    // Handed to collectErrors in init before every test function; loadFields and chooserButtons
    // require it to be empty at the end.
    QStringList m_errors;
};

// Runs once before all test functions: the resource is registered first, then the shared Operator
// role is created.
void TstGridLayouts::initTestCase()
{
    initResources();
    VLM_TEST_DATABASE(tdb);
    QVERIFY(createOperatorRoles(tdb.db(), {Operator}));
}

// Removes the role created in initTestCase once every test has run.
void TstGridLayouts::cleanupTestCase()
{
    dropRoles({Operator});
}

void TstGridLayouts::init()
{
    collectErrors(m_errors);
}

// StoredTitle cuts a title to 50 characters, so 60 x's give 50. The wide case is 49 + 1 + 1 = 51
// characters in 52 UTF-16 units. The cut keeps the first 50 characters whole and drops only the
// final b.
void TstGridLayouts::storedTitles()
{
    const QString long60 = QString(60, QLatin1Char('x'));
    QCOMPARE(vlm::StoredTitle(long60).size(), 50);
    // TitleMatchText strips spaces, tabs and CR/LF from both ends.
    QCOMPARE(vlm::TitleMatchText(QStringLiteral(" \t Start\r\n ")), QStringLiteral("Start"));
    // A character outside the basic plane counts once and is never split.
    const QString wide = QString(49, QLatin1Char('a')) + QString::fromUtf8("\xF0\x9F\x98\x80") + QStringLiteral("b");
    QCOMPARE(vlm::StoredTitle(wide), QString(49, QLatin1Char('a')) + QString::fromUtf8("\xF0\x9F\x98\x80"));
}

// Each row gives the stored rows, the titles expected in display order and the widths and
// visibility expected afterwards. For the out-of-order row, applying by index moves Subject to 0,
// Start to 1, Due to 2 and ID to 3.
void TstGridLayouts::loadFields_data()
{
    QTest::addColumn<bool>("russian");
    QTest::addColumn<QStringList>("stored");  // "title;index;width;visible", in insertion order
    QTest::addColumn<QStringList>("order");
    QTest::addColumn<QList<int>>("widthsAfter");
    QTest::addColumn<QList<bool>>("visibleAfter");

    // Expected when no stored row touches a column's visibility.
    const QList<bool> allVisible{true, true, true, true};
    const QList<int> designed{80, 80, 80, 80};

    // Titles come from en.ini's Fields section; nothing moves or resizes.
    QTest::newRow("no layout: translated titles") << false << QStringList() << QStringList{"ID", "Subject", "Start", "Due"}
                                                  << designed << allVisible;
    // Applied in the order stored, these rows would leave Due before Start.
    QTest::newRow("whole layout, rows stored out of order")
        << false << QStringList{"Start;1;90;1", "Subject;0;200;1", "Due;2;70;1", "ID;3;40;1"}
        << QStringList{"Subject", "Start", "Due", "ID"} << QList<int>{200, 90, 70, 40} << allVisible;
    // The stored title matches Subject once trimmed. Moving Subject to 0 leaves the other columns
    // in their relative order: ID, Start, Due.
    QTest::newRow("padded title matches after trimming")
        << false << QStringList{"  Subject\t;0;120;1"} << QStringList{"Subject", "ID", "Start", "Due"}
        << QList<int>{120, 80, 80, 80} << allVisible;
    // Matching is case-sensitive, so neither the width of 120 nor the hidden flag is applied.
    QTest::newRow("title differing in case does not match")
        << false << QStringList{"subject;0;120;0"} << QStringList{"ID", "Subject", "Start", "Due"} << designed
        << allVisible;
    // The grid takes its titles from ru.ini, so the stored titles ID and Due match no column;
    // titles are translated but nothing moves, resizes or hides.
    QTest::newRow("layout of the other language does not apply")
        << true << QStringList{"ID;3;40;0", "Due;0;70;1"}
        << QStringList{"\u041A\u043E\u0434", "\u0422\u0435\u043C\u0430", "\u041D\u0430\u0447\u0430\u043B\u043E",
                       "\u0421\u0440\u043E\u043A"}
        << designed << allVisible;
    // Start to 0 gives Start, ID, Subject, Due. Subject to 1 gives Start, Subject, ID, Due, and ID
    // is then already at 2. Due, absent from the layout, keeps 80 and ends last.
    QTest::newRow("column added after the save stays where the moves leave it")
        << false << QStringList{"Start;0;90;1", "Subject;1;100;1", "ID;2;110;1"}
        << QStringList{"Start", "Subject", "ID", "Due"} << QList<int>{90, 100, 110, 80} << allVisible;
    // The expected order is what clamping gives: ID at index 9 goes last and Due at -3 goes first.
    // Widths of 0 and -5 are ignored, and Gone matches no column, so its 60 lands nowhere.
    QTest::newRow("position outside the grid and widths of 0 or less")
        << false << QStringList{"ID;9;0;1", "Due;-3;-5;1", "Gone;1;60;1"} << QStringList{"Due", "Subject", "Start", "ID"}
        << designed << allVisible;
    // Start moves to position 3, giving ID, Subject, Due, Start, and takes width 150 although it
    // is hidden.
    QTest::newRow("hidden column keeps its width and place")
        << false << QStringList{"Start;3;150;0"} << QStringList{"ID", "Subject", "Due", "Start"}
        << QList<int>{80, 80, 80, 150} << QList<bool>{true, true, true, false};
}

void TstGridLayouts::loadFields()
{
    QFETCH(bool, russian);
    QFETCH(QStringList, stored);
    QFETCH(QStringList, order);
    QFETCH(QList<int>, widthsAfter);
    QFETCH(QList<bool>, visibleAfter);

    VLM_TEST_DATABASE(tdb);
    // The second operator's rows under the same Key test that layouts are kept per user.
    const int userId = addOperator(tdb.db(), Operator, QStringLiteral("Anna"));
    const int otherId = addOperator(tdb.db(), QStringLiteral("someone_else"), QStringLiteral("Boris"));
    for (const QString &row : stored)
        storeRow(tdb.db(), userId, Key, row);
    // Rows of another key and of another operator never apply.
    storeRow(tdb.db(), userId, QStringLiteral("Issues"), QStringLiteral("ID;3;33;0"));
    storeRow(tdb.db(), otherId, Key, QStringLiteral("ID;3;33;0"));

    // Lives to the end of the test so the ini files exist while LoadFields reads them.
    LanguageFiles languages;
    auto grid = fixtureGrid();
    QString error;
    // Rows were inserted through tdb.db(), but LoadFields runs on the operator's own connection
    // and so reads them under that role. On failure the error text becomes the test message.
    QVERIFY2(vlm::LoadFields(tdb.connect(Operator), userId, Key, grid.get(),
                             russian ? languages.russian : languages.english, &error),
             qPrintable(error));
    QCOMPARE(titles(*grid), order);
    QCOMPARE(widths(*grid), widthsAfter);
    QCOMPARE(visibility(*grid), visibleAfter);
    QVERIFY(m_errors.isEmpty());
}

// A column with a stored width keeps it. A column without one is fitted to its content once rows
// arrive, and a width the user then sets is not refitted on reopen.
void TstGridLayouts::columnsWithoutLayoutFitTheirContent()
{
    VLM_TEST_DATABASE(tdb);
    const int userId = addOperator(tdb.db(), Operator, QStringLiteral("Anna"));
    // The long name makes the content far wider than the name column's stored 60, so a width still
    // at 60 after open shows the stored width wins over fitting.
    const QString longName = QStringLiteral("A problem whose name is much wider than eighty pixels of column");
    execOrFail(tdb.db(), QStringLiteral("INSERT INTO tProblems (ProblemName, Notes) VALUES (?, 'short')"), {longName});
    // The name column has a stored width; the notes column has none.
    storeRow(tdb.db(), userId, QStringLiteral("Problems"), QStringLiteral("ProblemName;0;60;1"));

    QSqlDatabase db = tdb.connect(Operator);
    vlm::data::DataSet problems;
    problems.setDatabase(db);
    problems.setStatement(QStringLiteral("client"), QStringLiteral("qProblems"));
    DataGrid grid;
    // Notes is designed at 30, below its fitted width, so the later check that it grew above 30
    // can tell fitting happened.
    grid.setColumns({GridColumn(QStringLiteral("ProblemName"), 80), GridColumn(QStringLiteral("Notes"), 30)});
    grid.setDataSet(&problems);
    grid.show();

    // Loaded before the list has rows: the width follows when they arrive.
    QString error;
    // An empty IniFile leaves titles as field names, so the stored title ProblemName matches.
    QVERIFY2(vlm::LoadFields(db, userId, QStringLiteral("Problems"), &grid, vlm::IniFile(), &error), qPrintable(error));
    QCOMPARE(grid.columnWidth(0), 60);
    QCOMPARE(grid.columnWidth(1), 30);
    QVERIFY2(problems.open(), qPrintable(problems.lastError()));
    // After the rows arrive the stored width still holds; only the unstored column is refitted.
    QCOMPARE(grid.columnWidth(0), 60);
    // Fitting adds 5 pixels to bestFitWidth; the Optimize button in chooserButtons is checked
    // against the same sum.
    QCOMPARE(grid.columnWidth(1), grid.bestFitWidth(1) + 5);
    QVERIFY(grid.columnWidth(1) > 30);

    // A width the user sets stays through a reload.
    grid.setColumnWidth(1, 25);
    QVERIFY(problems.reopen());
    QCOMPARE(grid.columnWidth(1), 25);
}

void TstGridLayouts::saveAndLoadRoundTrip()
{
    VLM_TEST_DATABASE(tdb);
    const int userId = addOperator(tdb.db(), Operator, QStringLiteral("Anna"));
    QSqlDatabase db = tdb.connect(Operator);
    // Stored under a key that is not saved below; the count of 8 afterwards shows that saving
    // removes it too.
    storeRow(tdb.db(), userId, QStringLiteral("Reports"), QStringLiteral("Old;0;10;1"));

    // 55 characters, longer than the 50 that StoredTitle keeps.
    const QString longTitle = QString(55, QLatin1Char('L'));
    auto saved = fixtureGrid();
    saved->setColumnTitle(1, longTitle);
    // Setters take display positions. After moving DueDate to the front the order is DueDate,
    // issueID, the long title, StartDate; position 2 gets width 133 and StartDate is hidden. That
    // gives the expected string below.
    saved->moveColumn(3, 0);
    saved->setColumnWidth(2, 133);
    saved->setColumnVisible(3, false);
    auto other = fixtureGrid();
    // Gives Subject, issueID, StartDate, DueDate, so this layout differs from the fixture's order.
    other->moveColumn(0, 1);

    QString error;
    // Both layouts go in one call, each under its own key.
    QVERIFY2(vlm::SaveFields(db, userId, {vlm::LayoutOf(Key, saved.get()), vlm::LayoutOf(QStringLiteral("CIDB"), other.get())},
                             &error),
             qPrintable(error));
    // Every column of both grids, hidden ones too; the earlier rows are gone.
    QCOMPARE(storedCount(db, userId), 8);
    QCOMPARE(scalar(db, QStringLiteral("SELECT string_agg(ColumnIndex::text || ':' || trim(ColumnName) || ':' || Visible, ',' "
                                       "ORDER BY ColumnIndex) FROM uFields WHERE UserID = ? AND TableName = ?"),
                    {userId, Key})
                 .toString(),
             QStringLiteral("0:DueDate:1,1:issueID:1,2:%1:1,3:StartDate:0").arg(QString(50, QLatin1Char('L'))));

    // A fresh grid whose title is the same long text gets the layout back.
    auto loaded = fixtureGrid();
    // The stored name holds only 50 L's, so this 55-character title matches only if the grid title
    // is cut the same way before comparing.
    loaded->setColumnTitle(1, longTitle);
    QVERIFY2(vlm::LoadFields(db, userId, Key, loaded.get(), vlm::IniFile(), &error), qPrintable(error));
    QCOMPARE(titles(*loaded), titles(*saved));
    QCOMPARE(widths(*loaded), widths(*saved));
    QCOMPARE(visibility(*loaded), visibility(*saved));

    auto loadedOther = fixtureGrid();
    QVERIFY(vlm::LoadFields(db, userId, QStringLiteral("CIDB"), loadedOther.get(), vlm::IniFile(), &error));
    QCOMPARE(titles(*loadedOther), titles(*other));
}

void TstGridLayouts::failedSaveKeepsPreviousLayout()
{
    VLM_TEST_DATABASE(tdb);
    const int userId = addOperator(tdb.db(), Operator, QStringLiteral("Anna"));
    // A server that refuses one title, after the delete and the first inserts.
    execOrFail(tdb.db(), QStringLiteral("CREATE FUNCTION refuse_boom() RETURNS trigger LANGUAGE plpgsql AS $$ "
                                        "BEGIN IF trim(NEW.ColumnName) = 'boom' THEN RAISE EXCEPTION 'no boom here'; END IF; "
                                        "RETURN NEW; END $$"));
    // Created on the admin connection so it is in place before the operator's connection saves.
    execOrFail(tdb.db(), QStringLiteral("CREATE TRIGGER refuse_boom BEFORE INSERT ON uFields "
                                        "FOR EACH ROW EXECUTE FUNCTION refuse_boom()"));
    QSqlDatabase db = tdb.connect(Operator);
    auto grid = fixtureGrid();
    QString error;
    // Baseline: four rows, all 80 wide, with field names as titles.
    QVERIFY2(vlm::SaveFields(db, userId, {vlm::LayoutOf(Key, grid.get())}, &error), qPrintable(error));

    // Display position 2 is StartDate; the trigger refuses its new title, while the width of 300
    // would show up if any part of this save were kept.
    grid->setColumnTitle(2, QStringLiteral("boom"));
    grid->setColumnWidth(0, 300);
    QVERIFY(!vlm::SaveFields(db, userId, {vlm::LayoutOf(Key, grid.get())}, &error));
    QVERIFY2(error.contains(QLatin1String("no boom here")), qPrintable(error));
    // Still four rows at width 80: the delete and the inserts before the refused row were all
    // undone together.
    QCOMPARE(storedCount(db, userId), 4);
    QCOMPARE(scalar(db, QStringLiteral("SELECT max(ColumnWidth) FROM uFields WHERE UserID = ?"), {userId}).toInt(), 80);
    // The connection is usable afterwards.
    grid->setColumnTitle(2, QStringLiteral("fine"));
    // The same connection saves again after the failure, and the maximum of 300 shows the new
    // layout replaced the old one.
    QVERIFY2(vlm::SaveFields(db, userId, {vlm::LayoutOf(Key, grid.get())}, &error), qPrintable(error));
    QCOMPARE(scalar(db, QStringLiteral("SELECT max(ColumnWidth) FROM uFields WHERE UserID = ?"), {userId}).toInt(), 300);
}

namespace {

// Saves a layout of its own on a connection of its own.
class Saver : public QThread
{
public:
    // Keeps a reference to tdb, so the TestDatabase must outlive the thread; twoSavesAtOnce waits
    // for both threads before tdb leaves scope.
    Saver(const TestDatabase &tdb, int userId, const QString &prefix) : m_tdb(tdb), m_userId(userId), m_prefix(prefix) {}
    // Written by run on the worker thread and read by the test only after wait returns. Success is
    // judged by it staying empty.
    QString error;

protected:
    void run() override
    {
        // QSqlDatabase connection names are shared across the process, so each saver needs its own
        // prefix to avoid colliding with the other.
        const QString name = QStringLiteral("saver_") + m_prefix;
        {
            // The connection is created and used only in this thread, as Qt requires for
            // QSqlDatabase.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
            m_tdb.configure(db, Operator);
            if (!db.open()) {
                error = db.lastError().text();
            } else {
                // Built directly rather than from a grid: six visible columns named prefix plus
                // digit, widths 50 to 55. The first letter of each stored name shows which saver
                // wrote it.
                vlm::GridLayout layout{Key, {}};
                for (int i = 0; i < 6; ++i)
                    layout.columns << vlm::ColumnLayout{m_prefix + QString::number(i), 50 + i, true};
                vlm::SaveFields(db, m_userId, {layout}, &error);
            }
        }
        // Runs after the block closes, so no QSqlDatabase handle to this connection is still alive
        // when it is removed.
        QSqlDatabase::removeDatabase(name);
    }

private:
    const TestDatabase &m_tdb;
    int m_userId;
    QString m_prefix;
};

}  // namespace

void TstGridLayouts::twoSavesAtOnce()
{
    VLM_TEST_DATABASE(tdb);
    const int userId = addOperator(tdb.db(), Operator, QStringLiteral("Anna"));
    // Stored under Key before either save; the final count of 6 shows it was replaced.
    storeRow(tdb.db(), userId, Key, QStringLiteral("old;0;10;1"));
    // Slow inserts: the two saves surely overlap.
    execOrFail(tdb.db(), QStringLiteral("CREATE FUNCTION slow_insert() RETURNS trigger LANGUAGE plpgsql AS $$ "
                                        "BEGIN PERFORM pg_sleep(0.05); RETURN NEW; END $$"));
    // Each insert sleeps 0.05 s, so a six-row save takes at least 0.3 s of inserts, long enough
    // for both threads to be inside a save together.
    execOrFail(tdb.db(), QStringLiteral("CREATE TRIGGER slow_insert BEFORE INSERT ON uFields "
                                        "FOR EACH ROW EXECUTE FUNCTION slow_insert()"));
    // Their columns are named a0 to a5 and b0 to b5.
    Saver first(tdb, userId, QStringLiteral("a"));
    Saver second(tdb, userId, QStringLiteral("b"));
    first.start();
    second.start();
    // Waits up to 120000 ms; a timeout fails the test rather than hanging it.
    QVERIFY(first.wait(120000));
    QVERIFY(second.wait(120000));
    QVERIFY2(first.error.isEmpty(), qPrintable(first.error));
    QVERIFY2(second.error.isEmpty(), qPrintable(second.error));

    // One whole layout of one of them: never both, never a mix.
    QSqlDatabase db = tdb.db();
    // Six rows, not 12 from both savers or 7 with the old row kept.
    QCOMPARE(storedCount(db, userId), 6);
    QCOMPARE(scalar(db, QStringLiteral("SELECT count(DISTINCT ColumnIndex) FROM uFields WHERE UserID = ?"), {userId}).toInt(), 6);
    QCOMPARE(scalar(db, QStringLiteral("SELECT count(DISTINCT left(ColumnName, 1)) FROM uFields WHERE UserID = ?"), {userId})
                 .toInt(),
             1);
}

void TstGridLayouts::chooserButtons()
{
    VLM_TEST_DATABASE(tdb);
    for (const char *name : {"Printer jam", "Mail down", "Slow network"})
        execOrFail(tdb.db(), QStringLiteral("INSERT INTO tProblems (ProblemName, Notes) VALUES (?, '')"),
                   {QString::fromLatin1(name)});
    QSqlDatabase db = tdb.connect(Operator);
    vlm::data::DataSet problems;
    problems.setDatabase(db);
    problems.setStatement(QStringLiteral("client"), QStringLiteral("qProblems"));
    QVERIFY2(problems.open(), qPrintable(problems.lastError()));
    DataGrid grid;
    // Three columns at 40 each; the chooser list mirrors them in display order.
    grid.setColumns({GridColumn(QStringLiteral("ProblemID"), 40), GridColumn(QStringLiteral("ProblemName"), 40),
                     GridColumn(QStringLiteral("Notes"), 40)});
    grid.setDataSet(&problems);
    // The footer starts hidden; cbTotal is expected unchecked, and clicking it later shows the
    // footer.
    grid.setFooterVisible(false);
    grid.show();

    vlm::TColumnProp chooser;
    // Checked before EditedGrid is set, so this is the chooser's own size.
    QCOMPARE(chooser.size(), QSize(381, 377));
    // The grid is set before show, and the list holds its three columns once shown, with the first
    // entry current.
    chooser.EditedGrid = &grid;
    chooser.show();
    QListWidget *list = chooser.ColumnBox;
    QCOMPARE(list->count(), 3);
    QCOMPARE(list->item(1)->text(), QStringLiteral("ProblemName"));
    QCOMPARE(list->currentRow(), 0);
    QVERIFY(chooser.cbFilter->isChecked());
    QVERIFY(!chooser.cbTotal->isChecked());

    // A check mark applies at once; the list is rebuilt with the entry selected.
    list->item(1)->setCheckState(Qt::Unchecked);
    QVERIFY(!grid.isColumnVisible(1));
    QTRY_COMPARE(list->currentRow(), 1);
    QCOMPARE(list->item(1)->checkState(), Qt::Unchecked);
    // Before the click the columns are visible, hidden, visible, so inverting gives hidden,
    // visible, hidden.
    chooser.Binvert->click();
    QCOMPARE(visibility(grid), (QList<bool>{false, true, false}));
    chooser.bDeselect->click();
    QCOMPARE(visibility(grid), (QList<bool>{false, false, false}));
    chooser.bSelectAll->click();
    QCOMPARE(visibility(grid), (QList<bool>{true, true, true}));

    // Up on the first and Down on the last entry do nothing.
    list->setCurrentRow(0);
    chooser.bUp->click();
    QCOMPARE(titles(grid), (QStringList{"ProblemID", "ProblemName", "Notes"}));
    // ProblemID moves from position 0 to 1, and the current entry follows it to row 1.
    chooser.bDown->click();
    QCOMPARE(titles(grid), (QStringList{"ProblemName", "ProblemID", "Notes"}));
    QCOMPARE(list->currentRow(), 1);
    QCOMPARE(list->item(1)->text(), QStringLiteral("ProblemID"));
    list->setCurrentRow(2);
    // Row 2 is the last entry, so nothing moves. Up then swaps Notes with ProblemID.
    chooser.bDown->click();
    QCOMPARE(titles(grid), (QStringList{"ProblemName", "ProblemID", "Notes"}));
    chooser.bUp->click();
    QCOMPARE(titles(grid), (QStringList{"ProblemName", "Notes", "ProblemID"}));

    // cbFilter starts checked, so this click unchecks it and hides the filter row.
    chooser.cbFilter->click();
    QVERIFY(!grid.isFilterRowVisible());
    chooser.cbTotal->click();
    QVERIFY(grid.isFooterVisible());

    // After the moves, position 0 holds ProblemName.
    grid.setFilterText(0, QStringLiteral("mail"));
    QVERIFY(grid.applyFilter());
    QCOMPARE(problems.rowCount(), 1);
    // Clears the filter text and shows all rows again.
    chooser.bClearFilter->click();
    QCOMPARE(problems.rowCount(), 4);
    QCOMPARE(grid.filterText(0), QString());

    // Every column is resized to bestFitWidth plus 5, the same sum used for columns without a
    // stored width.
    chooser.bOptimize->click();
    for (int pos = 0; pos < grid.columnCount(); ++pos)
        QCOMPARE(grid.columnWidth(pos), grid.bestFitWidth(pos) + 5);

    // Closing sets the visibility from the check marks once more.
    grid.setColumnVisible(2, false);
    chooser.close();
    // Closing restores the column hidden just before it, because its entry is still checked.
    QVERIFY(grid.isColumnVisible(2));
    QVERIFY(m_errors.isEmpty());
}

// A right press on the grid opens the chooser on that grid; a left click does not.
void TstGridLayouts::rightClickOpensChooser()
{
    auto grid = fixtureGrid();
    grid->show();
    vlm::TColumnProp chooser;
    // Wires the grid's right press to this chooser.
    vlm::AttachColumnChooser(grid.get(), &chooser);

    int shown = 0;
    // shown is already 1 when mousePress returns, so the press must not return until the chooser
    // has closed. The timer fires inside that wait, checks the four fixture columns and closes the
    // chooser.
    QTimer closer;
    closer.setInterval(10);
    connect(&closer, &QTimer::timeout, this, [&] {
        if (chooser.isVisible()) {
            ++shown;
            QCOMPARE(chooser.ColumnBox->count(), 4);
            chooser.close();
        }
    });
    closer.start();
    QTest::mouseClick(grid->view()->viewport(), Qt::LeftButton);
    // A left click opens nothing, so the timer found no visible chooser.
    QCOMPARE(shown, 0);
    QTest::mousePress(grid->view()->viewport(), Qt::RightButton);
    QCOMPARE(shown, 1);
    // Opening the chooser points it at the grid that was clicked.
    QCOMPARE(chooser.EditedGrid.data(), grid.get());
}

// Creates the application object that the widget tests need, then runs every private slot in
// declaration order.
QTEST_MAIN(TstGridLayouts)
#include "tst_gridlayouts.moc"
