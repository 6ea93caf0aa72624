// The printout of a grid: the paper it takes, the scale of its text, the
// columns and rows it shows and how a tall row goes over pages.
#include <QPrinter>
#include <QSet>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include "errorcollector.h"
#include "fixture.h"
#include "pdfpages.h"
#include "widgets/datagrid.h"
#include "widgets/gridprinter.h"

using vlm::data::DataSet;
using vlm::widgets::DataGrid;
using vlm::widgets::GridColumn;
using vlm::widgets::GridPrinter;

class TstGridPrinter : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void fitsPaper_data();
    void fitsPaper();

private:
    QStringList m_errors;
};

namespace {

constexpr int SideColumns = 12;

// One row of a subject, its notes and short values in the side columns c1
// to c12.
void createRow(QSqlDatabase db, const QString &subject, const QString &notes)
{
    QStringList columns;
    QStringList places;
    QVariantList values{subject, notes};
    for (int i = 1; i <= SideColumns; ++i) {
        columns << QStringLiteral("c%1 text").arg(i);
        places << QStringLiteral("?");
        values << QStringLiteral("v%1").arg(i);
    }
    QSqlQuery ddl(db);
    QVERIFY2(ddl.exec(QStringLiteral("CREATE TABLE tprintrows (id integer PRIMARY KEY, subject text, notes text, %1)")
                          .arg(columns.join(QStringLiteral(", ")))),
             qPrintable(ddl.lastError().text()));
    QStringList names;
    for (int i = 1; i <= SideColumns; ++i)
        names << QStringLiteral("c%1").arg(i);
    execOrFail(db,
               QStringLiteral("INSERT INTO tprintrows (id, subject, notes, %1) VALUES (1, ?, ?, %2)")
                   .arg(names.join(QStringLiteral(", ")), places.join(QStringLiteral(", "))),
               values);
}

}  // namespace

void TstGridPrinter::init()
{
    collectErrors(m_errors);
}

// Portrait while the grid's widths fit it, else landscape; when they fit
// neither, scaled to the page, the text never below 6 points and wrapped
// within its column. A row taller than a page goes on over the next ones.
void TstGridPrinter::fitsPaper_data()
{
    QTest::addColumn<int>("columns");  // the first ones stay visible: subject, notes, c1, ...
    QTest::addColumn<bool>("landscape");
    QTest::addColumn<double>("bodyPoints");  // a word's box is at least as tall as its font
    QTest::addColumn<int>("noteLines");
    QTest::newRow("portrait") << 4 << false << 8.25 << 2;
    QTest::newRow("landscape") << 8 << true << 8.25 << 2;
    QTest::newRow("scaled") << 99 << true << 6.0 << 2;
    QTest::newRow("row taller than a page") << 99 << true << 6.0 << 199;
}

void TstGridPrinter::fitsPaper()
{
    QFETCH(int, columns);
    QFETCH(bool, landscape);
    QFETCH(double, bodyPoints);
    QFETCH(int, noteLines);
    const QString pdftotext = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    if (pdftotext.isEmpty())
        QSKIP("pdftotext is not installed");
    VLM_TEST_DATABASE(tdb);
    QStringList subject, notes;
    for (int i = 0; i < 12; ++i)
        subject << QStringLiteral("tail%1").arg(i, 2, 10, QLatin1Char('0'));
    for (int i = 0; i < noteLines; ++i)
        notes << QStringLiteral("n%1").arg(i, 3, 10, QLatin1Char('0'));
    createRow(tdb.db(), subject.join(QLatin1Char(' ')), notes.join(QLatin1Char('\n')));
    DataSet rows;
    rows.setDatabase(tdb.db());
    rows.setStatement(QStringLiteral("test"), QStringLiteral("printrows"));
    QVERIFY(rows.open());
    DataGrid gridWidget;
    DataGrid *grid = &gridWidget;
    grid->setDataSet(&rows);
    QList<GridColumn> gridColumns{{QStringLiteral("subject"), 260}, {QStringLiteral("notes"), 120}};
    for (int i = 1; i <= SideColumns; ++i)
        gridColumns << GridColumn(QStringLiteral("c%1").arg(i), 100);
    grid->setColumns(gridColumns);
    for (int pos = columns; pos < grid->columnCount(); ++pos)
        grid->setColumnVisible(pos, false);

    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("grid.pdf"));
    GridPrinter gridPrinter(grid);
    gridPrinter.setTitle(QStringLiteral("Printed grid"));
    gridPrinter.setPageFooter(QStringLiteral("Sheet %1 of the printout"));
    {
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        gridPrinter.setUpPrinter(&printer);
        gridPrinter.print(&printer);
    }
    const QList<PdfPage> pages = pdfPages(pdftotext, pdf);
    QCOMPARE(pages.size() > 1, noteLines > 100);
    QStringList words;
    for (const PdfPage &page : pages) {
        QVERIFY2(sameSize(page.size, landscape ? A4.transposed() : A4),
                 qPrintable(QStringLiteral("%1 x %2").arg(page.size.width()).arg(page.size.height())));
        for (const QString &title : visibleTitles(grid))
            QVERIFY2(page.has(title), qPrintable(title));
        for (const auto &[word, box] : page.words) {
            QVERIFY2(QRectF(QPointF(0, 0), page.size).contains(box), qPrintable(word));
            words << word;
        }
    }
    // The whole subject, over several lines of its column.
    QSet<double> subjectLines;
    const PdfPage &first = pages.first();
    for (const QString &word : std::as_const(subject)) {
        const auto found = std::find_if(first.words.begin(), first.words.end(),
                                        [&word](const auto &each) { return each.first == word; });
        QVERIFY2(found != first.words.end(), qPrintable(word));
        subjectLines.insert(found->second.top());
        QVERIFY2(found->second.height() >= bodyPoints, qPrintable(QString::number(found->second.height())));
    }
    QVERIFY(subjectLines.size() > 1);
    // Every line of the notes once, none lost or repeated where the row
    // goes over to the next page.
    for (const QString &line : std::as_const(notes))
        QVERIFY2(words.count(line) == 1, qPrintable(line));
    // The title on the first page, the footer with its number on each.
    QVERIFY(first.has(QStringLiteral("Printed")));
    for (qsizetype i = 0; i < pages.size(); ++i) {
        QVERIFY(pages.at(i).has(QStringLiteral("Sheet")));
        QVERIFY2(pages.at(i).has(QString::number(i + 1)), qPrintable(QString::number(i + 1)));
    }
    QVERIFY(m_errors.isEmpty());
}

QTEST_MAIN(TstGridPrinter)
#include "tst_gridprinter.moc"
