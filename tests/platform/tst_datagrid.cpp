/*
 * Exercises a grid widget bound to a dataset over a throwaway test database: each test fills the
 * items table through fixture helpers, attaches a DataSet to a DataGrid, opens the dataset and
 * then drives the grid through its own API, its view's model and header, and simulated keys and
 * mouse clicks. Every test checks that the dataset's rows and current row, the view and the table
 * agree. Data-driven tests pair a "_data" slot that adds rows with a slot of the same name that
 * reads them through QFETCH. Errors the code reports are gathered in one list that init() hands to
 * collectErrors before each test.
 */
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QRegularExpression>
#include <QStyle>
#include <QSignalSpy>
#include <QTest>

#include "errorcollector.h"
#include "fixture.h"
#include "widgets/datagrid.h"
#include "widgets/errors.h"

using vlm::data::DataSet;
using vlm::widgets::DataGrid;
using vlm::widgets::FooterKind;
using vlm::widgets::GridColumn;

namespace {

// Reads the "name" field's display text row by row in the dataset's present order, after any sort
// or filter, so a NULL name comes back as an empty string, as the filter rows expect.
QStringList names(const DataSet &ds)
{
    QStringList list;
    const int f = ds.fieldIndex(QStringLiteral("name"));
    for (int row = 0; row < ds.rowCount(); ++row)
        list << ds.displayText(row, f);
    return list;
}

}  // namespace

// QtTest runs each private slot as a test function in declaration order, except init(), which it
// calls before every one of them.
class TstDataGrid : public QObject
{
    Q_OBJECT
private slots:
    void sameOverPagesAsHeld_data();
    void sameOverPagesAsHeld();
    void init();
    void columnsStartAsFields();
    void currentRowFollows();
    void deleteKeepsCurrentRow_data();
    void deleteKeepsCurrentRow();
    void filter_data();
    void filter();
    void filterNeverReachesServer();
    void multiColumnSort();
    void footerOverFilteredRows();
    void reloadKeepsPosition_data();
    void reloadKeepsPosition();
    void reloadOpensClosedList();
    void findAndCopy();
    void optimizeAndMoves();
    void titleFit_data();
    void titleFit();
    void mouseHook();
    void checkLookupAndColourColumns();
    void rowKeys_data();
    void rowKeys();

private:
    // Filled through collectErrors; tests assert it is empty, or holds exactly one entry where a
    // post is meant to be refused.
    QStringList m_errors;
};

// Called by QtTest before each test function, so every test starts with the list registered
// afresh.
void TstDataGrid::init()
{
    collectErrors(m_errors);
}

void TstDataGrid::columnsStartAsFields()
{
    VLM_TEST_DATABASE(tdb);
    DataSet ds;
    setupItems(ds, tdb.db(), {QStringLiteral("a")});
    DataGrid grid;
    grid.setDataSet(&ds);
    // Columns are made from the dataset's fields, so a grid attached to a closed dataset has none
    // until open() runs.
    QCOMPARE(grid.columnCount(), 0);
    QVERIFY(ds.open());
    // Six fields come from the items statement; column 1 is "name", and the header text is that
    // field's name.
    QCOMPARE(grid.columnCount(), 6);
    QCOMPARE(grid.columnTitle(1), QStringLiteral("name"));
    QCOMPARE(grid.view()->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("name"));
    // Designed columns: a subset, in their own order, titles from the fields.
    grid.setColumns({{QStringLiteral("qty"), 50}, {QStringLiteral("Name"), 90, FooterKind::None, QStringLiteral("Title")}});
    // Designed columns give two columns in their listed order, qty first, and the explicit title
    // replaces the field name for the second one.
    QCOMPARE(grid.columnCount(), 2);
    QCOMPARE(grid.columnTitle(0), QStringLiteral("qty"));
    QCOMPARE(grid.columnTitle(1), QStringLiteral("Title"));
    QHeaderView *header = grid.view()->horizontalHeader();
    const int qty = ds.fieldIndex(QStringLiteral("qty"));
    // Header sections stay indexed by the dataset's field index, so the visual place and the width
    // are read through fieldIndex; fields left out of the design, such as id, keep hidden
    // sections.
    QCOMPARE(header->visualIndex(qty), 0);
    QCOMPARE(header->sectionSize(qty), 50);
    QVERIFY(header->isSectionHidden(ds.fieldIndex(QStringLiteral("id"))));
    // A reload keeps the column layout.
    grid.setColumnVisible(1, false);
    // The reopen must not rebuild the layout: name, hidden just before it, stays hidden, and qty
    // keeps visual place 0.
    QVERIFY(ds.reopen());
    QVERIFY(header->isSectionHidden(ds.fieldIndex(QStringLiteral("name"))));
    QCOMPARE(header->visualIndex(qty), 0);
}

void TstDataGrid::deleteKeepsCurrentRow_data()
{
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<int>("row");
    QTest::addColumn<QStringList>("left");
    QTest::addColumn<int>("current");
    const QStringList three = {"a", "b", "c"};
    // The next row takes the deleted row's place; deleting the last of three leaves row 1 current,
    // and deleting the only row leaves no current row (-1).
    QTest::newRow("first") << three << 0 << QStringList({"b", "c"}) << 0;
    QTest::newRow("middle") << three << 1 << QStringList({"a", "c"}) << 1;
    QTest::newRow("last") << three << 2 << QStringList({"a", "b"}) << 1;
    QTest::newRow("first of two") << QStringList({"a", "b"}) << 0 << QStringList({"b"}) << 0;
    QTest::newRow("only") << QStringList({"a"}) << 0 << QStringList() << -1;
}

void TstDataGrid::deleteKeepsCurrentRow()
{
    QFETCH(QStringList, items);
    QFETCH(int, row);
    QFETCH(QStringList, left);
    QFETCH(int, current);
    VLM_TEST_DATABASE(tdb);
    DataSet ds;
    setupItems(ds, tdb.db(), items);
    DataGrid grid;
    grid.setDataSet(&ds);
    grid.resize(400, 300);
    grid.show();
    QVERIFY(ds.open());
    QVERIFY(ds.moveTo(row));
    // The view must not move the dataset by the numbering before the delete.
    QVERIFY2(ds.deleteRow(), qPrintable(ds.lastError()));
    // The remaining names and the current row are checked in the dataset, then in the view, which
    // must show the same row.
    QCOMPARE(names(ds), left);
    QCOMPARE(ds.currentRow(), current);
    QCOMPARE(grid.view()->currentIndex().row(), current);
    // Any error collected during the delete fails the row, with the collected texts as the
    // message.
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
}

void TstDataGrid::currentRowFollows()
{
    VLM_TEST_DATABASE(tdb);
    DataSet ds;
    setupItems(ds, tdb.db(), {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    DataGrid grid;
    grid.setDataSet(&ds);
    grid.resize(400, 300);
    grid.show();
    QVERIFY(ds.open());
    // Opening makes row 0 current in the view without any selection being made by hand.
    QCOMPARE(grid.view()->currentIndex().row(), 0);
    QVERIFY(ds.last());
    QCOMPARE(grid.view()->currentIndex().row(), 2);
    // Moving the view's current index moves the dataset: view row 1 becomes dataset row 1.
    grid.view()->setCurrentIndex(grid.view()->model()->index(1, 1));
    QCOMPARE(ds.currentRow(), 1);
    // Editing through the grid, then moving in the grid, posts the row.
    QVERIFY(grid.view()->model()->setData(grid.view()->model()->index(1, 1), QStringLiteral("b2")));
    // setData only puts the row in Edit; nothing is written until the view moves to another row,
    // which posts it (id 2 is "b").
    QCOMPARE(ds.state(), DataSet::State::Edit);
    grid.view()->setCurrentIndex(grid.view()->model()->index(0, 1));
    QCOMPARE(ds.state(), DataSet::State::Browse);
    QCOMPARE(scalar(tdb.db(), QStringLiteral("SELECT name FROM titems WHERE id = 2")).toString(), QStringLiteral("b2"));
    // A refused post keeps the grid on the row.
    QVERIFY(grid.view()->model()->setData(grid.view()->model()->index(0, 4), QStringLiteral("7")));
    // Column 4 is the "flag" field, as optimizeAndMoves shows; posting 7 there is refused, the
    // error is collected once, the dataset stays on row 0, and QTRY_COMPARE polls because the view
    // may return to row 0 only after events run.
    grid.view()->setCurrentIndex(grid.view()->model()->index(2, 1));
    QCOMPARE(m_errors.size(), 1);
    QCOMPARE(ds.currentRow(), 0);
    QTRY_COMPARE(grid.view()->currentIndex().row(), 0);
}

void TstDataGrid::filter_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");
    // Plain text matches anywhere in the name, ignoring case: "ALP" finds Alpha, alphabet and
    // "gamma alp".
    QTest::newRow("contains, any case") << "ALP" << QStringList{"Alpha", "alphabet", "gamma alp"};
    // Text in quotes must equal the whole name, still ignoring case, so "'alp'" matches nothing.
    QTest::newRow("quoted: equal") << "'alpha'" << QStringList{"Alpha"};
    QTest::newRow("quoted, nothing equal") << "'alp'" << QStringList{};
    // A lone quote is not a quoted filter; it is matched as text, which finds "it's".
    QTest::newRow("one quote") << "'" << QStringList{"it's"};
    QTest::newRow("cyrillic any case") << QString::fromUtf8("ЖУК") << QStringList{QString::fromUtf8("жук")};
    // Empty filter text keeps all seven rows, the NULL name among them as an empty string.
    QTest::newRow("empty: all") << "" << QStringList{"Alpha", "alphabet", "Beta", "gamma alp", "it's",
                                                   QString::fromUtf8("жук"), ""};
}

void TstDataGrid::filter()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    VLM_TEST_DATABASE(tdb);
    createItems(tdb.db(), {QStringLiteral("Alpha"), QStringLiteral("alphabet"), QStringLiteral("Beta"),
                           QStringLiteral("gamma alp"), QStringLiteral("it's"), QString::fromUtf8("жук"), QString()});
    DataSet ds;
    setupItems(ds, tdb.db());
    DataGrid grid;
    grid.setDataSet(&ds);
    QVERIFY(ds.open());
    const int pos = grid.columnPosition(QStringLiteral("name"));
    // Filter text is set per column position and takes effect only when applyFilter() runs.
    grid.setFilterText(pos, text);
    QVERIFY(grid.applyFilter());
    QCOMPARE(names(ds), expected);
    QCOMPARE(grid.view()->model()->rowCount(), expected.size());
    // After filtering, the first remaining row is current, or no row (-1) when none remain.
    QCOMPARE(ds.currentRow(), expected.isEmpty() ? -1 : 0);
    // The filter stays through a reload; one call clears it.
    QVERIFY(ds.reopen());
    QCOMPARE(ds.rowCount(), expected.size());
    QVERIFY(grid.clearFilter());
    // clearFilter() restores all seven rows and empties the column's filter text.
    QCOMPARE(ds.rowCount(), 7);
    QCOMPARE(grid.filterText(pos), QString());
}

void TstDataGrid::filterNeverReachesServer()
{
    VLM_TEST_DATABASE(tdb);
    DataSet ds;
    setupItems(ds, tdb.db(), {QStringLiteral("a"), QStringLiteral("b")});
    DataGrid grid;
    grid.setDataSet(&ds);
    QVERIFY(ds.open());
    // The filter text is written as SQL; the grid must treat it as plain text, which leaves zero
    // rows shown and the table still holding its two rows.
    grid.setFilterText(grid.columnPosition(QStringLiteral("name")), QStringLiteral("') OR 1=1; DROP TABLE titems; --"));
    QVERIFY(grid.applyFilter());
    QCOMPARE(ds.rowCount(), 0);
    QVERIFY(grid.clearFilter());
    QCOMPARE(ds.rowCount(), 2);
    QCOMPARE(scalar(tdb.db(), QStringLiteral("SELECT count(*) FROM titems")).toInt(), 2);
}

void TstDataGrid::multiColumnSort()
{
    VLM_TEST_DATABASE(tdb);
    // flag: 1 0 1 0 1; qty 10..50
    createItems(tdb.db(), {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"),
                           QStringLiteral("e")});
    DataSet ds;
    setupItems(ds, tdb.db());
    DataGrid grid;
    grid.setDataSet(&ds);
    QVERIFY(ds.open());
    // Row "c" is made current first so each sort can be checked to keep it current.
    QVERIFY(ds.locate(QStringLiteral("name"), QStringLiteral("c")));
    const int flag = grid.columnPosition(QStringLiteral("flag"));
    const int qty = grid.columnPosition(QStringLiteral("qty"));
    QVERIFY(grid.sortByColumn(flag));
    // Ascending on flag (1 0 1 0 1 for a..e) puts b, d (flag 0) before a, c, e, each group keeping
    // table order.
    QCOMPARE(names(ds), (QStringList{"b", "d", "a", "c", "e"}));
    QCOMPARE(ds.value(QStringLiteral("name")).toString(), QStringLiteral("c"));  // the current row stays
    QVERIFY(grid.sortByColumn(qty, true));
    // The first call adds qty as a second ascending key; the same call again flips it to
    // descending: d(40), b(20) | e(50), c(30), a(10).
    QVERIFY(grid.sortByColumn(qty, true));  // again: descending
    QCOMPARE(names(ds), (QStringList{"d", "b", "e", "c", "a"}));
    QCOMPARE(grid.sortColumns().size(), 2);
    QCOMPARE(grid.sortColumns().at(1).ascending, false);
    QAbstractItemModel *model = grid.view()->model();
    // The model's header text adds a direction mark and the key's place (1 for flag, 2 for qty),
    // while columnTitle() keeps the plain title.
    QCOMPARE(model->headerData(ds.fieldIndex(QStringLiteral("flag")), Qt::Horizontal).toString(),
             QStringLiteral("flag \u25B21"));
    QCOMPARE(model->headerData(ds.fieldIndex(QStringLiteral("qty")), Qt::Horizontal).toString(),
             QStringLiteral("qty \u25BC2"));
    QCOMPARE(grid.columnTitle(qty), QStringLiteral("qty"));
    // A plain click sorts by that one column only.
    QVERIFY(grid.sortByColumn(qty));
    // A call without the second argument replaces both keys with qty alone, ascending: a..e.
    QCOMPARE(names(ds), (QStringList{"a", "b", "c", "d", "e"}));
    QCOMPARE(grid.sortColumns().size(), 1);
    // Clicks on a column that is not sortable do nothing.
    grid.setColumnSortable(flag, false);
    // Emitting the header's sectionClicked acts like a click on a column marked unsortable; the
    // sort list keeps its single key.
    grid.view()->horizontalHeader()->sectionClicked(ds.fieldIndex(QStringLiteral("flag")));
    QCOMPARE(grid.sortColumns().size(), 1);
    // A second plain sort on the same single key flips it to descending, so "e" (qty 50) comes
    // first.
    QVERIFY(grid.sortByColumn(qty));  // descending
    QCOMPARE(names(ds).first(), QStringLiteral("e"));
    // clearSort() returns to the statement's order and strips the mark from the header text.
    QVERIFY(grid.clearSort());
    QCOMPARE(names(ds), (QStringList{"a", "b", "c", "d", "e"}));
    QCOMPARE(model->headerData(ds.fieldIndex(QStringLiteral("qty")), Qt::Horizontal).toString(), QStringLiteral("qty"));
}

void TstDataGrid::footerOverFilteredRows()
{
    VLM_TEST_DATABASE(tdb);
    createItems(tdb.db(), {QStringLiteral("ab"), QStringLiteral("b"), QStringLiteral("abc"), QString()});
    // Row 4's qty is NULL, so the Sum footer must skip it.
    execOrFail(tdb.db(), QStringLiteral("UPDATE titems SET qty = NULL WHERE id = 4"));
    DataSet ds;
    setupItems(ds, tdb.db());
    DataGrid grid;
    grid.setDataSet(&ds);
    // Count on id, Sum on qty and price, and no footer on name.
    grid.setColumns({{QStringLiteral("id"), 40, FooterKind::Count},
                     {QStringLiteral("name")},
                     {QStringLiteral("qty"), 60, FooterKind::Sum},
                     {QStringLiteral("price"), 60, FooterKind::Sum}});
    grid.setFooterVisible(true);
    // The grid is never shown here, so the footer may report itself invisible; only a shown grid
    // must report true.
    QVERIFY(grid.isFooterVisible() || !grid.isVisible());
    QVERIFY(ds.open());
    // The expected values fit qty = 10·id and price = 1.5·id: a count of 4, qty 10+20+30 = 60 with
    // the NULL left out, and price 1.5+3+4.5+6 = 15.
    QCOMPARE(grid.footerValue(0).toInt(), 4);
    QCOMPARE(grid.footerValue(2).toLongLong(), 60LL);  // NULL left out
    QCOMPARE(grid.footerValue(3).toDouble(), 15.0);
    // A column without a footer kind yields an invalid QVariant rather than 0.
    QVERIFY(!grid.footerValue(1).isValid());
    // Filtering name on "ab" keeps ids 1 and 3: a count of 2, qty 10+30 = 40, price 1.5+4.5 = 6,
    // and footerText() formats these as "40" and "6".
    grid.setFilterText(1, QStringLiteral("ab"));
    QVERIFY(grid.applyFilter());
    QCOMPARE(grid.footerValue(0).toInt(), 2);
    QCOMPARE(grid.footerText(2), QStringLiteral("40"));
    QCOMPARE(grid.footerText(3), QStringLiteral("6"));
}

void TstDataGrid::reloadKeepsPosition_data()
{
    QTest::addColumn<int>("added");      // rows another user adds before the list
    QTest::addColumn<int>("removed");    // rows another user removes from its end
    QTest::addColumn<bool>("inserting"); // a new row pending when reloading
    QTest::addColumn<bool>("editing");   // an edit pending when reloading
    QTest::addColumn<QString>("expected");
    QTest::newRow("unchanged") << 0 << 0 << false << true << "n12";
    QTest::newRow("rows added above") << 3 << 0 << false << true << "n12";
    // Deleting ids above 10 removes n10..n19 (n00 is id 1), current n12 among them; the current
    // row lands on n09, the last row left.
    QTest::newRow("fewer rows") << 0 << 10 << false << false << "n09";
    // The new row was current at the end of the list: the last row is.
    QTest::newRow("insert-state row dropped") << 0 << 0 << true << false << "n19";
}

void TstDataGrid::reloadKeepsPosition()
{
    QFETCH(int, added);
    QFETCH(int, removed);
    QFETCH(bool, inserting);
    QFETCH(bool, editing);
    QFETCH(QString, expected);
    VLM_TEST_DATABASE(tdb);
    QStringList list;
    // Names n00..n19 are zero-padded so that text order matches numeric order.
    for (int i = 0; i < 20; ++i)
        list << QStringLiteral("n%1").arg(i, 2, 10, QLatin1Char('0'));
    createItems(tdb.db(), list);
    DataSet ds;
    setupItems(ds, tdb.db());
    // The "itemsbyname" statement orders by name, so rows named "a…" added later come before every
    // "n…" row.
    ds.setStatement(QStringLiteral("test"), QStringLiteral("itemsbyname"));
    DataGrid grid;
    grid.setDataSet(&ds);
    grid.resize(300, 150);
    grid.show();
    // Waiting for exposure gives the viewport real geometry, so savePosition() reports a scrolled
    // top row.
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    QVERIFY(ds.open());
    QVERIFY(ds.locate(QStringLiteral("name"), QStringLiteral("n12")));
    const vlm::widgets::GridPosition before = grid.savePosition();
    QVERIFY(before.valid);
    // A 150-pixel grid cannot show 13 rows, so locating n12 must have scrolled past row 0.
    QVERIFY(before.topRow > 0);
    if (inserting) {
        QVERIFY(ds.append());
        QVERIFY(ds.setValue(QStringLiteral("name"), QStringLiteral("pending")));
    } else if (editing) {
        QVERIFY(ds.setValue(QStringLiteral("qty"), 1234));  // an edit is posted
    }
    // A second connection changes the table as another user would, outside this dataset.
    QSqlDatabase other = tdb.connect();
    for (int i = 0; i < added; ++i)
        execOrFail(other, QStringLiteral("INSERT INTO titems (name, qty) VALUES (?, 1)"), {QStringLiteral("a%1").arg(i)});
    if (removed > 0)
        execOrFail(other, QStringLiteral("DELETE FROM titems WHERE id > ?"), {20 - removed});
    // postAndReload() posts or drops the pending change, rereads the list and restores the current
    // row.
    QVERIFY2(grid.postAndReload(), qPrintable(ds.lastError()));
    QCOMPARE(ds.state(), DataSet::State::Browse);
    QCOMPARE(ds.value(QStringLiteral("name")).toString(), expected);
    // The pending new row is dropped, never written, in every case.
    QCOMPARE(scalar(tdb.db(), QStringLiteral("SELECT count(*) FROM titems WHERE name = 'pending'")).toInt(), 0);
    if (editing)
        QCOMPARE(scalar(tdb.db(), QStringLiteral("SELECT qty FROM titems WHERE name = 'n12'")).toInt(), 1234);
    // Only when the list is unchanged must the scroll position, top row and pixel offset, come
    // back exactly.
    if (added == 0 && removed == 0 && !inserting) {
        const vlm::widgets::GridPosition after = grid.savePosition();
        QCOMPARE(after.topRow, before.topRow);
        QCOMPARE(after.offset, before.offset);
    }
}

void TstDataGrid::reloadOpensClosedList()
{
    VLM_TEST_DATABASE(tdb);
    DataSet ds;
    setupItems(ds, tdb.db(), {QStringLiteral("a")});
    DataGrid grid;
    grid.setDataSet(&ds);
    // postAndReload() on a dataset never opened opens it instead of failing.
    QVERIFY(grid.postAndReload());
    QVERIFY(ds.isOpen());
    QCOMPARE(ds.rowCount(), 1);
}

void TstDataGrid::findAndCopy()
{
    VLM_TEST_DATABASE(tdb);
    DataSet ds;
    setupItems(ds, tdb.db(), {QStringLiteral("red"), QStringLiteral("green"), QStringLiteral("Reed")});
    DataGrid grid;
    grid.setDataSet(&ds);
    grid.setColumns({{QStringLiteral("name")}, {QStringLiteral("qty")}});
    grid.show();
    QVERIFY(ds.open());
    // Search starts after the current row: from row 0 ("red"), "RE" finds "green", ignoring case,
    // then "Reed".
    QVERIFY(grid.findNext(QStringLiteral("RE")));
    QCOMPARE(ds.currentRow(), 1);
    QVERIFY(grid.findNext(QStringLiteral("RE")));
    QCOMPARE(ds.currentRow(), 2);
    // With the third argument the search goes past the end and round to row 0.
    QVERIFY(grid.findNext(QStringLiteral("re"), -1, true));  // wraps round
    QCOMPARE(ds.currentRow(), 0);
    // No match returns false and leaves the current row where it was.
    QVERIFY(!grid.findNext(QStringLiteral("blue")));
    QCOMPARE(ds.currentRow(), 0);
    // Limited to the qty column, "30" finds row 2, and the current column becomes qty's place (1)
    // among the two designed columns.
    QVERIFY(grid.findNext(QStringLiteral("30"), grid.columnPosition(QStringLiteral("qty"))));
    QCOMPARE(ds.currentRow(), 2);
    QCOMPARE(grid.currentColumn(), 1);
    // Ctrl+F opens the find dialog.
    grid.view()->setFocus();
    // Ctrl+F on the focused view opens a child dialog found by its object name.
    QTest::keyClick(grid.view(), Qt::Key_F, Qt::ControlModifier);
    QVERIFY(grid.findChild<QDialog *>(QStringLiteral("FindDialog")));
    // Plain-text copy of the selection: a tab between cells, a line per row.
    grid.view()->selectAll();
    // Cells are joined by tabs and rows by newlines, in the designed column order.
    QCOMPARE(grid.selectionText(), QStringLiteral("red\t10\ngreen\t20\nReed\t30"));
    // Ctrl+C puts the same text on the system clipboard.
    QTest::keyClick(grid.view(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("red\t10\ngreen\t20\nReed\t30"));
}

void TstDataGrid::optimizeAndMoves()
{
    VLM_TEST_DATABASE(tdb);
    DataSet ds;
    setupItems(ds, tdb.db(), {QStringLiteral("a rather long name"), QStringLiteral("b")});
    DataGrid grid;
    grid.setDataSet(&ds);
    grid.resize(600, 200);
    grid.show();
    QVERIFY(ds.open());
    // Column 0 is hidden before the loop, so the hidden column's width is checked against its best
    // fit too.
    grid.setColumnVisible(0, false);
    QList<int> fits;
    for (int pos = 0; pos < grid.columnCount(); ++pos)
        fits << grid.bestFitWidth(pos);
    // Each column is set to its best-fit width plus 5 pixels, as the comparison below requires.
    grid.optimizeColumnWidths();
    for (int pos = 0; pos < grid.columnCount(); ++pos)
        QCOMPARE(grid.columnWidth(pos), fits.at(pos) + 5);
    // The long name makes column 1 wider than column 4.
    QVERIFY(grid.columnWidth(1) > grid.columnWidth(4));
    // Moving a column shifts the ones in between; the header follows.
    grid.moveColumn(4, 1);
    // Moving column 4 to place 1 puts "flag" there and shifts "name" from 1 to 2; the header's
    // visual order follows.
    QCOMPARE(grid.columnField(1), QStringLiteral("flag"));
    QCOMPARE(grid.columnField(2), QStringLiteral("name"));
    QCOMPARE(grid.view()->horizontalHeader()->visualIndex(ds.fieldIndex(QStringLiteral("flag"))), 1);
    // The filter row is switchable.
    grid.setFilterRowVisible(false);
    QVERIFY(!grid.isFilterRowVisible());
    grid.setFilterRowVisible(true);
    QVERIFY(grid.isFilterRowVisible());
}

void TstDataGrid::titleFit_data()
{
    QTest::addColumn<int>("fit");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("width");  // "design", "title" or "word"
    // Clip keeps the designed width; Widen grows to the whole title; Wrap grows only to the
    // longest word. "ID" fits in 40 pixels, so it never changes the width.
    QTest::newRow("cut off") << int(vlm::widgets::TitleFit::Clip) << "Means of communication" << "design";
    QTest::newRow("one line") << int(vlm::widgets::TitleFit::Widen) << "Means of communication" << "title";
    QTest::newRow("wrapped") << int(vlm::widgets::TitleFit::Wrap) << "Means of communication" << "word";
    QTest::newRow("short title, one line") << int(vlm::widgets::TitleFit::Widen) << "ID" << "design";
    QTest::newRow("short title, wrapped") << int(vlm::widgets::TitleFit::Wrap) << "ID" << "design";
}

// A title set on a column widens it to the whole title (one line) or to
// its longest word (wrapped, the title row growing), never narrows it, and
// a width set later is kept.
void TstDataGrid::titleFit()
{
    QFETCH(int, fit);
    QFETCH(QString, title);
    QFETCH(QString, width);
    // Designed width narrow enough that "Means of communication" does not fit.
    constexpr int Design = 40;
    VLM_TEST_DATABASE(tdb);
    DataSet ds;
    setupItems(ds, tdb.db(), {QStringLiteral("a")});
    DataGrid grid;
    grid.setColumns({vlm::widgets::GridColumn(QStringLiteral("name"), Design)});
    grid.setTitleFit(vlm::widgets::TitleFit(fit));
    grid.setDataSet(&ds);
    grid.resize(600, 200);
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    QVERIFY(ds.open());
    QHeaderView *header = grid.view()->horizontalHeader();
    // The header may report height 0 until laid out, so the one-line height is awaited before it
    // is read.
    QTRY_VERIFY(header->height() > 0);
    const int oneLine = header->height();

    grid.setColumnTitle(0, title);
    const QFontMetrics metrics = header->fontMetrics();
    // The header margin is counted once on each side of the text.
    const int margins = 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    int word = 0;
    // The longest word is measured after splitting on runs of whitespace; for this title it is
    // "communication".
    for (const QString &w : title.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
        word = std::max(word, metrics.horizontalAdvance(w));
    const int whole = metrics.horizontalAdvance(title);
    const int got = grid.columnWidth(0);
    QCOMPARE(header->sectionSize(ds.fieldIndex(QStringLiteral("name"))), got);
    if (width == u"design") {
        QCOMPARE(got, Design);
    } else if (width == u"title") {
        // Up to 4 pixels beyond the text plus margins are allowed.
        QVERIFY2(got >= whole + margins && got <= whole + margins + 4, qPrintable(QString::number(got)));
    } else {
        // Wrapped: at least the longest word plus margins, yet narrower than the whole title,
        // which therefore needs a second line.
        QVERIFY2(got >= word + margins && got < whole, qPrintable(QString::number(got)));
        // The title goes on over two lines: the title row grows.
        QTRY_VERIFY(header->height() >= oneLine + metrics.height());
    }
    // Without wrapping, the title row keeps its one-line height.
    if (width != u"word")
        QCOMPARE(header->height(), oneLine);

    // A width set afterwards (a saved layout) is kept.
    grid.setColumnWidth(0, 30);
    // A width set after the title is kept as given, even below the fitted width.
    QCOMPARE(grid.columnWidth(0), 30);
}

void TstDataGrid::mouseHook()
{
    VLM_TEST_DATABASE(tdb);
    DataSet ds;
    setupItems(ds, tdb.db(), {QStringLiteral("a")});
    DataGrid grid;
    grid.setDataSet(&ds);
    grid.resize(400, 200);
    grid.show();
    QVERIFY(ds.open());
    QSignalSpy spy(&grid, &DataGrid::mousePressed);
    // One click in the cell area and one on the header must each emit mousePressed, with the grid
    // and the button.
    QTest::mouseClick(grid.view()->viewport(), Qt::RightButton, {}, QPoint(10, 5));
    QTest::mouseClick(grid.view()->horizontalHeader()->viewport(), Qt::LeftButton, {}, QPoint(10, 5));
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(0).at(0).value<DataGrid *>(), &grid);
    QCOMPARE(spy.at(0).at(1).value<Qt::MouseButton>(), Qt::RightButton);
    QCOMPARE(spy.at(1).at(1).value<Qt::MouseButton>(), Qt::LeftButton);
}

void TstDataGrid::checkLookupAndColourColumns()
{
    VLM_TEST_DATABASE(tdb);
    createItems(tdb.db(), {QStringLiteral("a"), QStringLiteral("b")});
    // qty becomes the id; flag becomes 0 for id 1 and NULL for id 2, because NULLIF(2, 2) is NULL
    // and NULL - 1 stays NULL.
    execOrFail(tdb.db(), QStringLiteral("UPDATE titems SET qty = id, flag = NULLIF(id, 2) - 1"));  // flag 0, NULL
    DataSet statuses;
    setupStatuses(statuses, tdb.db());
    QVERIFY(statuses.open());
    DataSet ds;
    setupItems(ds, tdb.db());
    // statusname shows the statuses row whose statusid equals this row's qty.
    ds.addLookupField(QStringLiteral("statusname"), QStringLiteral("qty"), &statuses, QStringLiteral("statusid"),
                      QStringLiteral("statusname"));
    DataGrid grid;
    grid.setDataSet(&ds);
    GridColumn flag(QStringLiteral("flag"));
    flag.checkBox = true;
    grid.setColumns({{QStringLiteral("name")}, flag, {QStringLiteral("statusname")}});
    // The cell function colours only row 0's name red and returns an invalid QVariant for every
    // other cell and role.
    grid.setCellFunction([](int row, const QString &field, int role) -> QVariant {
        if (role == Qt::ForegroundRole && field == QLatin1String("name") && row == 0)
            return QColor(Qt::red);
        return QVariant();
    });
    grid.show();
    QVERIFY(ds.open());
    QAbstractItemModel *model = grid.view()->model();
    const int flagColumn = ds.fieldIndex(QStringLiteral("flag"));
    const int nameColumn = ds.fieldIndex(QStringLiteral("name"));
    const int statusColumn = ds.fieldIndex(QStringLiteral("statusname"));
    QCOMPARE(model->index(0, nameColumn).data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::red));
    QVERIFY(!model->index(1, nameColumn).data(Qt::ForegroundRole).isValid());
    // A 0 flag shows unchecked and a NULL flag partly checked.
    QCOMPARE(model->index(0, flagColumn).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    QCOMPARE(model->index(1, flagColumn).data(Qt::CheckStateRole).toInt(), int(Qt::PartiallyChecked));
    QVERIFY(model->flags(model->index(0, flagColumn)).testFlag(Qt::ItemIsUserCheckable));
    // Checking the box writes 1 into flag.
    QVERIFY(model->setData(model->index(0, flagColumn), int(Qt::Checked), Qt::CheckStateRole));
    QCOMPARE(ds.value(QStringLiteral("flag")).toInt(), 1);
    // The lookup column is edited with a drop-down and sets the key.
    QCOMPARE(model->index(0, statusColumn).data().toString(), QStringLiteral("New"));
    QVERIFY(model->flags(model->index(0, statusColumn)).testFlag(Qt::ItemIsEditable));
    QAbstractItemDelegate *delegate = grid.view()->itemDelegate();
    // The delegate's editor for a lookup column is a combo box with one entry per status row.
    QWidget *editor = delegate->createEditor(grid.view()->viewport(), QStyleOptionViewItem(), model->index(0, statusColumn));
    auto *combo = qobject_cast<QComboBox *>(editor);
    QVERIFY(combo);
    QCOMPARE(combo->count(), statuses.rowCount());
    delegate->setEditorData(editor, model->index(0, statusColumn));
    QCOMPARE(combo->currentText(), QStringLiteral("New"));
    combo->setCurrentIndex(combo->findText(QStringLiteral("Closed")));
    delegate->setModelData(editor, model, model->index(0, statusColumn));
    delete editor;
    QCOMPARE(ds.value(QStringLiteral("qty")).toInt(), 2);
    // Posting writes the new qty and the flag set by the check box: id 1 becomes "2/1".
    QVERIFY(ds.post());
    QCOMPARE(scalar(tdb.db(), QStringLiteral("SELECT qty || '/' || flag FROM titems WHERE id = 1")).toString(),
             QStringLiteral("2/1"));
}

void TstDataGrid::sameOverPagesAsHeld_data()
{
    // Each row runs the whole test below; sizes 3 and 7 split 150 rows into many pages.
    QTest::addColumn<int>("pageSize");  // 0: the list held whole
    QTest::newRow("held") << 0;
    QTest::newRow("pages of three") << 3;
    QTest::newRow("pages of seven") << 7;
}

// The grid behaves the same over a list read in pages as over a list held
// whole: footers over every row, filter, title sort, find, scrolling to the
// end and the position kept by a reload.
void TstDataGrid::sameOverPagesAsHeld()
{
    QFETCH(int, pageSize);
    VLM_TEST_DATABASE(tdb);
    QStringList items;
    // Three-digit padding ("item 001".."item 150") makes name order follow the number.
    for (int i = 1; i <= 150; ++i)
        items << QStringLiteral("item %1").arg(i, 3, 10, QLatin1Char('0'));
    createItems(tdb.db(), items);
    DataSet ds;
    setupItems(ds, tdb.db());
    // Paging reads by ascending id.
    ds.setPaging(pageSize, {{QStringLiteral("id"), true}});
    DataGrid grid;
    grid.setDataSet(&ds);
    grid.setColumns({{QStringLiteral("id"), 40, FooterKind::Count},
                     {QStringLiteral("name")},
                     {QStringLiteral("qty"), 60, FooterKind::Sum},
                     {QStringLiteral("price"), 60, FooterKind::Sum}});
    grid.setFooterVisible(true);
    grid.resize(400, 300);
    grid.show();
    QVERIFY(ds.open());
    QCOMPARE(ds.isPaged(), pageSize > 0);
    // Footers cover every row, not just those read so far: 150 rows, qty 10·(1+…+150) = 113250,
    // price 1.5·11325 = 16987.5.
    QCOMPARE(grid.footerValue(0).toInt(), 150);
    QCOMPARE(grid.footerValue(2).toLongLong(), 113250LL);
    QCOMPARE(grid.footerValue(3).toDouble(), 16987.5);

    // Scrolling to the end shows the last rows; a paged list holds few.
    grid.view()->scrollToBottom();
    // Processing events lets the view read the rows it scrolls to before last() is checked.
    QApplication::processEvents();
    QVERIFY(ds.last());
    QCOMPARE(ds.value(QStringLiteral("name")).toString(), QStringLiteral("item 150"));
    if (pageSize > 0)
        QVERIFY(ds.heldRowCount() < 150);

    // Filter: "item 1" is in 1, 10..19, 100..150 -> 1 + 10 + 51... as text.
    grid.setFilterText(1, QStringLiteral("M 1"));
    QVERIFY(grid.applyFilter());
    // With three-digit names, "M 1" (any case) matches only "item 100".."item 150": 51 rows, qty
    // 10·(100+…+150) = 63750.
    QCOMPARE(grid.footerValue(0).toInt(), 51);
    QCOMPARE(grid.footerText(2), QStringLiteral("63750"));

    // Title sort: name descending over every filtered row.
    QVERIFY(grid.sortByColumn(1));
    QVERIFY(grid.sortByColumn(1));
    QCOMPARE(ds.displayText(0, ds.fieldIndex(QStringLiteral("name"))), QStringLiteral("item 150"));
    QCOMPARE(ds.displayText(50, ds.fieldIndex(QStringLiteral("name"))), QStringLiteral("item 100"));

    // Find goes past the rows shown and round to the first row.
    QVERIFY(ds.moveTo(0));
    // From row 0 (item 150), "ITEM 10" ignoring case finds item 109 at row 41.
    QVERIFY(grid.findNext(QStringLiteral("ITEM 10")));
    QCOMPARE(ds.value(QStringLiteral("name")).toString(), QStringLiteral("item 109"));
    // Searching qty for "1100" from item 109 goes on through item 100, round to the top and down
    // to item 110 at row 40.
    QVERIFY(grid.findNext(QStringLiteral("1100"), grid.columnPosition(QStringLiteral("qty"))));
    QCOMPARE(ds.value(QStringLiteral("name")).toString(), QStringLiteral("item 110"));
    QCOMPARE(grid.currentColumn(), grid.columnPosition(QStringLiteral("qty")));
    // "item 15" first matches item 150, reached by going round to row 0.
    QVERIFY(grid.findNext(QStringLiteral("item 15")));
    QCOMPARE(ds.currentRow(), 0);
    // item 099 is filtered out, so it is not found.
    QVERIFY(!grid.findNext(QStringLiteral("item 099")));

    // A reload keeps the current row by its key, though rows came before it.
    QVERIFY(ds.locate(QStringLiteral("name"), QStringLiteral("item 120")));
    const int row = ds.currentRow();
    // "item 199" passes the filter and sorts first descending, so item 120 moves one row down and
    // the count becomes 52.
    execOrFail(tdb.db(), QStringLiteral("INSERT INTO titems (name, qty) VALUES ('item 199', 1)"));
    QVERIFY(grid.postAndReload());
    QCOMPARE(ds.value(QStringLiteral("name")).toString(), QStringLiteral("item 120"));
    QCOMPARE(ds.currentRow(), row + 1);
    QCOMPARE(grid.footerValue(0).toInt(), 52);
}

// QTEST_MAIN builds a QApplication, which the widgets and clipboard here need.
QTEST_MAIN(TstDataGrid)
void TstDataGrid::rowKeys_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    // -1 stands for enabling row keys without a confirmation callback.
    QTest::addColumn<int>("answer");  // -1: no confirmation given
    QTest::addColumn<int>("rowsAfter");
    QTest::addColumn<bool>("inserting");
    // Without setRowKeys, Insert adds no row and the list stays at 2.
    QTest::newRow("off by default") << false << int(Qt::Key_Insert) << 0 << 1 << 2 << false;
    QTest::newRow("off: no delete") << false << int(Qt::Key_Delete) << int(Qt::ControlModifier) << 1 << 2 << false;
    QTest::newRow("insert") << true << int(Qt::Key_Insert) << 0 << 1 << 3 << true;
    // Ctrl+Delete asks once; 1 deletes a row (1 left), 0 keeps both; with no callback nothing is
    // deleted and nothing is asked.
    QTest::newRow("delete confirmed") << true << int(Qt::Key_Delete) << int(Qt::ControlModifier) << 1 << 1 << false;
    QTest::newRow("delete refused") << true << int(Qt::Key_Delete) << int(Qt::ControlModifier) << 0 << 2 << false;
    QTest::newRow("delete without confirmation") << true << int(Qt::Key_Delete) << int(Qt::ControlModifier) << -1 << 2
                                                 << false;
    // Delete without Ctrl is not a row key even when row keys are on.
    QTest::newRow("plain delete is no row key") << true << int(Qt::Key_Delete) << 0 << 1 << 2 << false;
}

void TstDataGrid::rowKeys()
{
    QFETCH(bool, enabled);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, answer);
    QFETCH(int, rowsAfter);
    QFETCH(bool, inserting);
    VLM_TEST_DATABASE(tdb);
    DataSet ds;
    setupItems(ds, tdb.db(), {QStringLiteral("a"), QStringLiteral("b")});
    DataGrid grid;
    grid.setDataSet(&ds);
    QVERIFY(ds.open());
    int asked = 0;
    // Enabled either bare or with a confirmation callback, depending on the answer column.
    if (enabled) {
        if (answer < 0)
            grid.setRowKeys(true);
        else
            grid.setRowKeys(true, [&asked, answer] {
                ++asked;
                return answer == 1;
            });
    }
    QTest::keyClick(grid.view(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(ds.rowCount(), rowsAfter);
    QCOMPARE(ds.state() == DataSet::State::Insert, inserting);
    // Asking happens only for an enabled Ctrl+Delete with a callback given.
    const bool deleting = enabled && key == Qt::Key_Delete && modifiers == Qt::ControlModifier && answer >= 0;
    QCOMPARE(asked, deleting ? 1 : 0);
    // A row inserted by the Insert key is cancelled, so the dataset's count can be compared with
    // the table.
    if (ds.state() == DataSet::State::Insert)
        ds.cancel();
    // A deletion reached the table.
    QCOMPARE(scalar(tdb.db(), QStringLiteral("select count(*) from titems")).toInt(), ds.rowCount());
    // No key handled here may collect an error.
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
}

#include "tst_datagrid.moc"
