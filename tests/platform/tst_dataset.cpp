#include <QSignalSpy>
#include <QTest>

#include <QRegularExpression>
#include <QScopeGuard>
#include <QSqlError>

#include "data/dataset.h"
#include "data/datasetmodel.h"
#include "data/valuetext.h"
#include "db/command.h"
#include "db/connection.h"
#include "text/uitext.h"
#include "fixture.h"

using vlm::data::DataSet;

class TstDataSet : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void dateTimesTheZoneSkips_data();
    void dateTimesTheZoneSkips();
    void openFieldsAndNull();
    void parameters();
    void navigationAndBookmarks();
    void postWritesOnlyChangedColumns();
    void concurrentChangeRefused();
    void insertTakesKey();
    void nullRoundTrip();
    void dateTimeNotShiftedByZone();
    void movingOffPosts();
    void reopenPostsEditDropsInsert();
    void handlerErrorCancels();
    void locate_data();
    void locate();
    void eventOrder();
    void deleteRow();
    void invalidValueRefused();
    void messagesInTheConsoleLanguage();
    void errorTexts_data();
    void errorTexts();
    void noConnectionNamed();
    void lookupField();
    void pagedShowsWhatHeldShows_data();
    void pagedShowsWhatHeldShows();
    void pagedNavigationLocateAndCurrentRow();
    void pagedEditsAndRefusals();
    void pagedFirstPageBeforeCount();
    void pagedFindText_data();
    void pagedFindText();
    void keyLookups_data();
    void keyLookups();
    void keyLookupsFollowChanges();
};

namespace {

// Items for the paged lists: more pages of three rows than a paged list
// holds, names repeating (ties are decided by the id) and sometimes NULL,
// stamps on five days, some at midnight, some with a time, some NULL.
constexpr int PagedItems = 130;
constexpr int SmallPage = 3;

void createPagedItems(QSqlDatabase db)
{
    const QStringList words{QStringLiteral("apple"), QStringLiteral("banana"), QStringLiteral("cherry"),
                            QStringLiteral("damson"), QStringLiteral("elder"), QStringLiteral("fig"),
                            QStringLiteral("grape"), QStringLiteral("mango"), QStringLiteral("banana")};
    QStringList names;
    for (int i = 0; i < PagedItems; ++i)
        names << (i % 7 == 3 ? QString() : words.at(i % words.size()));
    createItems(db, names);
    execOrFail(db, QStringLiteral("UPDATE titems SET stamp = CASE WHEN id % 11 = 0 THEN NULL "
                                  "ELSE timestamp '2020-01-01' + (id % 5) * interval '1 day' "
                                  "+ CASE WHEN id % 2 = 0 THEN interval '10 hours 30 minutes' ELSE interval '0' END END, "
                                  "qty = CASE WHEN id % 13 = 0 THEN NULL ELSE qty END"));
}

// "name" ascending, "-name" descending.
QList<DataSet::SortKey> sortKeys(const QStringList &spec)
{
    QList<DataSet::SortKey> keys;
    for (const QString &k : spec)
        keys << (k.startsWith(QLatin1Char('-')) ? DataSet::SortKey{k.mid(1), false} : DataSet::SortKey{k, true});
    return keys;
}

// "field=text" each.
QHash<QString, QString> filterTexts(const QStringList &spec)
{
    QHash<QString, QString> filters;
    for (const QString &f : spec)
        filters.insert(f.section(QLatin1Char('='), 0, 0), f.section(QLatin1Char('='), 1));
    return filters;
}

// Every row as the texts it shows, field by field.
QStringList shownRows(DataSet &ds)
{
    QStringList rows;
    for (int row = 0; row < ds.rowCount(); ++row) {
        QStringList cells;
        for (int f = 0; f < ds.fieldCount(); ++f)
            cells << ds.displayText(row, f);
        rows << cells.join(QLatin1Char('|'));
    }
    return rows;
}

}  // namespace

void TstDataSet::initTestCase()
{
    // A zone far from UTC: wall-clock times must reach the server unchanged.
    qputenv("TZ", "Asia/Vladivostok");
}

void TstDataSet::dateTimesTheZoneSkips_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("typed");
    QTest::newRow("spring gap") << "2026-03-29 02:30:00" << "29.03.2026 02:30:00" << "29.03.2026 02:45";
    QTest::newRow("autumn repeat") << "2026-10-25 02:30:00" << "25.10.2026 02:30:00" << "25.10.2026 02:15";
    QTest::newRow("fraction") << "2026-03-29 02:00:00.5" << "29.03.2026 02:00:00" << "2026-03-29 02:59:59";
}

void TstDataSet::dateTimesTheZoneSkips()
{
    QFETCH(QString, stored);
    QFETCH(QString, shown);
    QFETCH(QString, typed);
    // A zone with daylight saving: its spring gap and autumn repeat.
    const QByteArray zone = qgetenv("TZ");
    qputenv("TZ", "Europe/Berlin");
    const auto restore = qScopeGuard([zone] { qputenv("TZ", zone); });
    VLM_TEST_DATABASE(tdb);
    DataSet ds;
    setupItems(ds, tdb.db(), {QStringLiteral("a")});
    execOrFail(tdb.db(), QStringLiteral("UPDATE titems SET stamp = ?::timestamp"), {stored});
    QVERIFY(ds.open());
    const int field = ds.fieldIndex(QStringLiteral("stamp"));
    QVERIFY(!ds.isNull(QStringLiteral("stamp")));
    QCOMPARE(ds.displayText(0, field), shown);
    // Another field of the row is saved: the concurrency check matches the
    // stamp as read.
    QVERIFY(ds.setValue(QStringLiteral("name"), QStringLiteral("b")));
    QVERIFY2(ds.post(), qPrintable(ds.lastError()));
    // A time of the gap typed by hand is stored as typed.
    QVERIFY2(ds.setValue(QStringLiteral("stamp"), typed), qPrintable(ds.lastError()));
    QVERIFY2(ds.post(), qPrintable(ds.lastError()));
    const QDateTime expected = vlm::data::parseDateTime(typed);
    QVERIFY(expected.isValid());
    QCOMPARE(scalar(tdb.db(), QStringLiteral("SELECT to_char(stamp, 'YYYY-MM-DD HH24:MI:SS') FROM titems")).toString(),
             expected.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
    QVERIFY(ds.reopen());
    QCOMPARE(ds.value(QStringLiteral("stamp")).toDateTime(), expected);
}

void TstDataSet::openFieldsAndNull()
{
    VLM_TEST_DATABASE(tdb);
    DataSet ds;
    setupItems(ds, tdb.db(), {QStringLiteral("Alpha"), QString()});
    QVERIFY2(ds.open(), qPrintable(ds.lastError()));
    QCOMPARE(ds.state(), DataSet::State::Browse);
    QCOMPARE(ds.rowCount(), 2);
    QCOMPARE(ds.fieldIndex(QStringLiteral("NAME")), ds.fieldIndex(QStringLiteral("name")));
    QCOMPARE(ds.value(QStringLiteral("Name")).toString(), QStringLiteral("Alpha"));
    QVERIFY(!ds.isNull(QStringLiteral("qty")));
    QVERIFY(ds.next());
    QVERIFY(ds.isNull(QStringLiteral("name")));
    QVERIFY(!ds.value(QStringLiteral("name")).isValid());
    QCOMPARE(ds.displayText(ds.currentRow(), ds.fieldIndex(QStringLiteral("name"))), QString());
    ds.close();
    QVERIFY(!ds.isOpen());
    QCOMPARE(ds.rowCount(), 0);
    QVERIFY(!ds.value(QStringLiteral("name")).isValid());
}

void TstDataSet::parameters()
{
    VLM_TEST_DATABASE(tdb);
    DataSet ds;
    setupItems(ds, tdb.db(), {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    ds.setParameter(QStringLiteral("MinQty"), 20);
    QVERIFY2(ds.open(), qPrintable(ds.lastError()));
    QCOMPARE(ds.rowCount(), 2);
    ds.setParameter(QStringLiteral("minqty"), QVariant());
    QVERIFY(ds.reopen());
    QCOMPARE(ds.rowCount(), 3);
    // A parameter that holds SQL is only a value.
    ds.setParameter(QStringLiteral("minqty"), QStringLiteral("0 or true"));
    QVERIFY(!ds.reopen());
    QVERIFY(!ds.lastError().isEmpty());
    QVERIFY(!ds.isOpen());
}

void TstDataSet::navigationAndBookmarks()
{
    VLM_TEST_DATABASE(tdb);
    DataSet ds;
    setupItems(ds, tdb.db(), {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")});
    QVERIFY(ds.open());
    QCOMPARE(ds.currentRow(), 0);
    QVERIFY(!ds.eof());
    int seen = 0;
    for (ds.first(); !ds.eof(); ds.next())
        ++seen;
    QCOMPARE(seen, 4);
    QCOMPARE(ds.currentRow(), 3);
    QVERIFY(ds.prior());
    QCOMPARE(ds.value(QStringLiteral("name")).toString(), QStringLiteral("c"));
    QVERIFY(ds.first());
    QVERIFY(ds.prior());
    QVERIFY(ds.bof());
    QCOMPARE(ds.currentRow(), 0);
    QVERIFY(ds.last());
    const DataSet::Bookmark mark = ds.bookmark();
    QCOMPARE(mark, 3);
    // The list gets shorter: the bookmark is clamped to the last row.
    execOrFail(tdb.db(), QStringLiteral("DELETE FROM titems WHERE name IN ('c', 'd')"));
    QVERIFY(ds.reopen());
    QVERIFY(ds.gotoBookmark(mark));
    QCOMPARE(ds.currentRow(), 1);
    QCOMPARE(ds.value(QStringLiteral("name")).toString(), QStringLiteral("b"));
    // An empty result has no current row.
    execOrFail(tdb.db(), QStringLiteral("DELETE FROM titems"));
    QVERIFY(ds.reopen());
    QCOMPARE(ds.currentRow(), -1);
    QVERIFY(ds.eof() && ds.bof());
    QVERIFY(ds.gotoBookmark(mark));
    QVERIFY(!ds.edit());
}

void TstDataSet::postWritesOnlyChangedColumns()
{
    VLM_TEST_DATABASE(tdb);
    createItems(tdb.db(), {QStringLiteral("a"), QStringLiteral("b")});
    QSqlDatabase other = tdb.connect();
    DataSet ds;
    setupItems(ds, tdb.db());
    QVERIFY(ds.open());
    // Another user changes a column that this edit does not touch.
    execOrFail(other, QStringLiteral("UPDATE titems SET qty = 99, price = 7.25 WHERE name = 'a'"));
    QVERIFY(ds.setValue(QStringLiteral("name"), QStringLiteral("a2")));
    QCOMPARE(ds.state(), DataSet::State::Edit);
    QVERIFY2(ds.post(), qPrintable(ds.lastError()));
    QCOMPARE(ds.state(), DataSet::State::Browse);
    QSqlQuery q = execOrFail(other, QStringLiteral("SELECT name, qty, price FROM titems WHERE id = 1"));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toString(), QStringLiteral("a2"));
    QCOMPARE(q.value(1).toInt(), 99);
    QCOMPARE(q.value(2).toDouble(), 7.25);
    // A post without a real change writes nothing (and succeeds).
    QVERIFY(ds.edit());
    QVERIFY(ds.setValue(QStringLiteral("qty"), 10));
    QVERIFY(ds.post());
    QCOMPARE(scalar(other, QStringLiteral("SELECT qty FROM titems WHERE id = 1")).toInt(), 99);
}

void TstDataSet::concurrentChangeRefused()
{
    VLM_TEST_DATABASE(tdb);
    createItems(tdb.db(), {QStringLiteral("a")});
    QSqlDatabase other = tdb.connect();
    DataSet ds;
    setupItems(ds, tdb.db());
    QVERIFY(ds.open());
    QVERIFY(ds.setValue(QStringLiteral("name"), QStringLiteral("mine")));
    execOrFail(other, QStringLiteral("UPDATE titems SET name = 'theirs' WHERE id = 1"));
    QVERIFY(!ds.post());
    QCOMPARE(ds.lastError(), DataSet::concurrentChangeMessage());
    QCOMPARE(ds.state(), DataSet::State::Edit);
    QCOMPARE(ds.value(QStringLiteral("name")).toString(), QStringLiteral("mine"));
    QCOMPARE(scalar(other, QStringLiteral("SELECT name FROM titems")).toString(), QStringLiteral("theirs"));
    // A row deleted meanwhile is refused the same way.
    execOrFail(other, QStringLiteral("DELETE FROM titems"));
    QVERIFY(!ds.post());
    QCOMPARE(ds.state(), DataSet::State::Edit);
    ds.cancel();
    QCOMPARE(ds.value(QStringLiteral("name")).toString(), QStringLiteral("a"));
}

void TstDataSet::insertTakesKey()
{
    VLM_TEST_DATABASE(tdb);
    createItems(tdb.db(), {QStringLiteral("a")});
    // Another row taken meanwhile: the key must be this insert's own.
    execOrFail(tdb.connect(), QStringLiteral("INSERT INTO titems (name) VALUES ('x')"));
    DataSet ds;
    setupItems(ds, tdb.db());
    ds.setParameter(QStringLiteral("minqty"), 1);  // hides the other row
    QVERIFY(ds.open());
    QVERIFY(ds.append());
    QCOMPARE(ds.state(), DataSet::State::Insert);
    QCOMPARE(ds.currentRow(), 1);
    QVERIFY(ds.isNull(QStringLiteral("id")));
    QVERIFY(ds.setValue(QStringLiteral("name"), QStringLiteral("new")));
    QVERIFY(ds.setValue(QStringLiteral("qty"), QStringLiteral("5")));
    QVERIFY2(ds.post(), qPrintable(ds.lastError()));
    const int id = ds.value(QStringLiteral("id")).toInt();
    QCOMPARE(id, 3);
    QCOMPARE(scalar(tdb.db(), QStringLiteral("SELECT name FROM titems WHERE id = ?"), {id}).toString(),
             QStringLiteral("new"));
    // Columns not set keep the table's defaults.
    QCOMPARE(scalar(tdb.db(), QStringLiteral("SELECT stamp::text FROM titems WHERE id = ?"), {id}).toString(),
             QStringLiteral("2020-01-01 00:00:00"));
    // insert() puts the new row before the current one.
    QVERIFY(ds.first());
    QVERIFY(ds.insert());
    QCOMPARE(ds.currentRow(), 0);
    QCOMPARE(ds.rowCount(), 3);
    ds.cancel();
    QCOMPARE(ds.rowCount(), 2);
    QCOMPARE(ds.value(QStringLiteral("name")).toString(), QStringLiteral("a"));
}

void TstDataSet::nullRoundTrip()
{
    VLM_TEST_DATABASE(tdb);
    DataSet ds;
    setupItems(ds, tdb.db(), {QStringLiteral("a")});
    QVERIFY(ds.open());
    QVERIFY(ds.setValue(QStringLiteral("qty"), QString()));  // empty text: NULL
    QVERIFY(ds.setValue(QStringLiteral("stamp"), QVariant()));
    QVERIFY(ds.setValue(QStringLiteral("flag"), 0));  // 0 is a value, not NULL
    QVERIFY2(ds.post(), qPrintable(ds.lastError()));
    QCOMPARE(scalar(tdb.db(), QStringLiteral("SELECT count(*) FROM titems WHERE qty IS NULL AND stamp IS NULL "
                                             "AND flag = 0")).toInt(),
             1);
    QVERIFY(ds.reopen());
    QVERIFY(ds.isNull(QStringLiteral("qty")));
    QVERIFY(ds.isNull(QStringLiteral("stamp")));
    QVERIFY(!ds.isNull(QStringLiteral("flag")));
    // From NULL back to a value; the check compares NULL with NULL.
    QVERIFY(ds.setValue(QStringLiteral("qty"), 7));
    QVERIFY2(ds.post(), qPrintable(ds.lastError()));
    QCOMPARE(scalar(tdb.db(), QStringLiteral("SELECT qty FROM titems")).toInt(), 7);
}

void TstDataSet::dateTimeNotShiftedByZone()
{
    VLM_TEST_DATABASE(tdb);
    DataSet ds;
    setupItems(ds, tdb.db(), {QStringLiteral("a")});
    QVERIFY(ds.open());
    QVERIFY(ds.setValue(QStringLiteral("stamp"), QStringLiteral("14.12.2026 10:30:05")));
    QVERIFY2(ds.post(), qPrintable(ds.lastError()));
    QCOMPARE(scalar(tdb.db(), QStringLiteral("SELECT stamp::text FROM titems")).toString(),
             QStringLiteral("2026-12-14 10:30:05"));
    QVERIFY(ds.reopen());
    QCOMPARE(ds.value(QStringLiteral("stamp")).toDateTime(), vlm::data::wallClock(QDate(2026, 12, 14), QTime(10, 30, 5)));
    // The concurrency check compares the stamp it read: a second post works.
    QVERIFY(ds.setValue(QStringLiteral("stamp"), QDateTime(QDate(2026, 12, 15), QTime(8, 0))));
    QVERIFY2(ds.post(), qPrintable(ds.lastError()));
}

void TstDataSet::movingOffPosts()
{
    VLM_TEST_DATABASE(tdb);
    DataSet ds;
    setupItems(ds, tdb.db(), {QStringLiteral("a"), QStringLiteral("b")});
    QVERIFY(ds.open());
    QVERIFY(ds.setValue(QStringLiteral("name"), QStringLiteral("a2")));
    QVERIFY(ds.next());
    QCOMPARE(ds.state(), DataSet::State::Browse);
    QCOMPARE(scalar(tdb.db(), QStringLiteral("SELECT name FROM titems WHERE id = 1")).toString(), QStringLiteral("a2"));
    // A changed new row is posted when left; an untouched one is dropped.
    QVERIFY(ds.append());
    QVERIFY(ds.setValue(QStringLiteral("name"), QStringLiteral("c")));
    QVERIFY(ds.first());
    QCOMPARE(ds.rowCount(), 3);
    QCOMPARE(scalar(tdb.db(), QStringLiteral("SELECT count(*) FROM titems")).toInt(), 3);
    QVERIFY(ds.append());
    QVERIFY(ds.first());
    QCOMPARE(ds.rowCount(), 3);
    QCOMPARE(scalar(tdb.db(), QStringLiteral("SELECT count(*) FROM titems")).toInt(), 3);
    // A refused post keeps the row and the position.
    QVERIFY(ds.setValue(QStringLiteral("flag"), 5));
    QVERIFY(!ds.next());
    QVERIFY(ds.lastError().contains(QLatin1String("check"), Qt::CaseInsensitive));
    QCOMPARE(ds.currentRow(), 0);
    QCOMPARE(ds.state(), DataSet::State::Edit);
}

void TstDataSet::reopenPostsEditDropsInsert()
{
    VLM_TEST_DATABASE(tdb);
    DataSet ds;
    setupItems(ds, tdb.db(), {QStringLiteral("a")});
    QVERIFY(ds.open());
    QVERIFY(ds.setValue(QStringLiteral("name"), QStringLiteral("edited")));
    QVERIFY(ds.reopen());
    QCOMPARE(ds.value(QStringLiteral("name")).toString(), QStringLiteral("edited"));
    QVERIFY(ds.append());
    QVERIFY(ds.setValue(QStringLiteral("name"), QStringLiteral("new")));
    QVERIFY(ds.reopen());
    QCOMPARE(ds.rowCount(), 1);
    QCOMPARE(scalar(tdb.db(), QStringLiteral("SELECT count(*) FROM titems")).toInt(), 1);
}

void TstDataSet::handlerErrorCancels()
{
    VLM_TEST_DATABASE(tdb);
    DataSet ds;
    setupItems(ds, tdb.db(), {QStringLiteral("a")});
    QVERIFY(ds.open());
    bool refusePost = true;
    connect(&ds, &DataSet::beforePost, &ds, [&] {
        if (refusePost)
            ds.fail(QStringLiteral("not now"));
    });
    connect(&ds, &DataSet::fieldChanged, &ds, [&](const QString &field) {
        if (field == QLatin1String("qty") && ds.value(field).toInt() < 0)
            ds.fail(QStringLiteral("negative"));
    });
    QVERIFY(ds.setValue(QStringLiteral("name"), QStringLiteral("b")));
    QVERIFY(!ds.post());
    QCOMPARE(ds.lastError(), QStringLiteral("not now"));
    QCOMPARE(ds.state(), DataSet::State::Edit);
    QCOMPARE(scalar(tdb.db(), QStringLiteral("SELECT name FROM titems")).toString(), QStringLiteral("a"));
    QVERIFY(!ds.setValue(QStringLiteral("qty"), -1));
    QCOMPARE(ds.lastError(), QStringLiteral("negative"));
    QCOMPARE(ds.value(QStringLiteral("qty")).toInt(), 10);
    refusePost = false;
    QVERIFY(ds.post());
    // An after-insert handler's error drops the new row.
    connect(&ds, &DataSet::afterInsert, &ds, [&] { ds.fail(QStringLiteral("no new rows")); });
    QVERIFY(!ds.append());
    QCOMPARE(ds.lastError(), QStringLiteral("no new rows"));
    QCOMPARE(ds.rowCount(), 1);
    QCOMPARE(ds.state(), DataSet::State::Browse);
}

void TstDataSet::locate_data()
{
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QVariantList>("values");
    QTest::addColumn<bool>("caseInsensitive");
    QTest::addColumn<int>("row");  // -1: not found
    QTest::newRow("exact") << QStringList{"name"} << QVariantList{"Beta"} << false << 1;
    QTest::newRow("case differs") << QStringList{"name"} << QVariantList{"BETA"} << false << -1;
    QTest::newRow("case ignored") << QStringList{"name"} << QVariantList{"BETA"} << true << 1;
    QTest::newRow("number") << QStringList{"qty"} << QVariantList{30} << false << 2;
    QTest::newRow("number as text") << QStringList{"qty"} << QVariantList{"30"} << true << 2;
    QTest::newRow("two fields") << QStringList{"name", "qty"} << QVariantList{"beta", 40} << true << 3;
    QTest::newRow("null") << QStringList{"name"} << QVariantList{QVariant()} << false << 4;
    QTest::newRow("missing") << QStringList{"name"} << QVariantList{"zeta"} << true << -1;
    QTest::newRow("wrong type") << QStringList{"qty"} << QVariantList{"abc"} << true << -1;
}

void TstDataSet::locate()
{
    QFETCH(QStringList, fields);
    QFETCH(QVariantList, values);
    QFETCH(bool, caseInsensitive);
    QFETCH(int, row);
    VLM_TEST_DATABASE(tdb);
    createItems(tdb.db(), {QStringLiteral("Alpha"), QStringLiteral("Beta"), QStringLiteral("Gamma"),
                           QStringLiteral("beta"), QString()});
    DataSet ds;
    setupItems(ds, tdb.db());
    QVERIFY(ds.open());
    QVERIFY(ds.last());
    const int before = ds.currentRow();
    QSignalSpy scrolled(&ds, &DataSet::afterScroll);
    const bool found = ds.locate(fields, values, caseInsensitive ? DataSet::CaseInsensitive : DataSet::NoOptions);
    QCOMPARE(found, row >= 0);
    QCOMPARE(ds.currentRow(), row >= 0 ? row : before);
    QCOMPARE(scrolled.count(), row >= 0 ? 1 : 0);
}

void TstDataSet::eventOrder()
{
    VLM_TEST_DATABASE(tdb);
    DataSet ds;
    setupItems(ds, tdb.db(), {QStringLiteral("a"), QStringLiteral("b")});
    QStringList events;
    connect(&ds, &DataSet::afterOpen, &ds, [&] { events << "afterOpen"; });
    connect(&ds, &DataSet::afterScroll, &ds, [&] { events << "afterScroll"; });
    connect(&ds, &DataSet::beforePost, &ds, [&] { events << "beforePost"; });
    connect(&ds, &DataSet::afterPost, &ds, [&] { events << "afterPost"; });
    connect(&ds, &DataSet::afterInsert, &ds, [&] { events << "afterInsert"; });
    connect(&ds, &DataSet::fieldChanged, &ds, [&](const QString &f) { events << "change " + f; });
    QVERIFY(ds.open());
    QVERIFY(ds.next());
    QVERIFY(ds.next());  // already on the last row: no scroll
    QVERIFY(ds.append());
    QVERIFY(ds.setValue(QStringLiteral("name"), QStringLiteral("c")));
    QVERIFY(ds.post());
    QVERIFY(ds.locate(QStringLiteral("name"), QStringLiteral("a")));
    QVERIFY(ds.setValue(QStringLiteral("QTY"), 3));
    QVERIFY(ds.next());
    QCOMPARE(events, (QStringList{"afterOpen", "afterScroll", "afterScroll", "afterInsert", "afterScroll",
                                  "change name", "beforePost", "afterPost", "afterScroll", "change qty",
                                  "beforePost", "afterPost", "afterScroll"}));
    // An empty result opens without a scroll.
    events.clear();
    execOrFail(tdb.db(), QStringLiteral("DELETE FROM titems"));
    QVERIFY(ds.reopen());
    QCOMPARE(events, QStringList{"afterOpen"});
}

void TstDataSet::deleteRow()
{
    VLM_TEST_DATABASE(tdb);
    DataSet ds;
    setupItems(ds, tdb.db(), {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    QVERIFY(ds.open());
    QVERIFY(ds.last());
    QVERIFY2(ds.deleteRow(), qPrintable(ds.lastError()));
    QCOMPARE(ds.rowCount(), 2);
    QCOMPARE(ds.currentRow(), 1);
    QCOMPARE(ds.value(QStringLiteral("name")).toString(), QStringLiteral("b"));
    QCOMPARE(scalar(tdb.db(), QStringLiteral("SELECT count(*) FROM titems")).toInt(), 2);
    // A list without a base table writes nothing.
    DataSet readOnly;
    readOnly.setDatabase(tdb.db());
    readOnly.setStatement(QStringLiteral("test"), QStringLiteral("items"));
    QVERIFY(readOnly.open());
    QVERIFY(!readOnly.deleteRow());
    QVERIFY(!readOnly.lastError().isEmpty());
    QVERIFY(readOnly.setValue(QStringLiteral("name"), QStringLiteral("x")));
    QVERIFY(readOnly.post());  // no writable columns: nothing to write
    QCOMPARE(scalar(tdb.db(), QStringLiteral("SELECT name FROM titems WHERE id = 1")).toString(), QStringLiteral("a"));
}

void TstDataSet::invalidValueRefused()
{
    VLM_TEST_DATABASE(tdb);
    DataSet ds;
    setupItems(ds, tdb.db(), {QStringLiteral("a")});
    QVERIFY(ds.open());
    QVERIFY(!ds.setValue(QStringLiteral("qty"), QStringLiteral("ten")));
    QVERIFY(ds.lastError().contains(QLatin1String("ten")));
    QVERIFY(!ds.setValue(QStringLiteral("stamp"), QStringLiteral("31.02.2026")));
    QCOMPARE(ds.state(), DataSet::State::Browse);
    QCOMPARE(ds.value(QStringLiteral("qty")).toInt(), 10);
    QVERIFY(!ds.setValue(QStringLiteral("nosuchfield"), 1));
}

void TstDataSet::messagesInTheConsoleLanguage()
{
    // A refused value is named by the field's caption, in the language the
    // program reads its texts from.
    vlm::setTextLookup([](const QString &section, const QString &key, const QString &fallback) {
        if (section == QLatin1String("Fields") && key.compare(QLatin1String("qty"), Qt::CaseInsensitive) == 0)
            return QStringLiteral("Количество");
        if (section == QLatin1String("Messages") && key == QLatin1String("BadValue"))
            return QStringLiteral("%1: «%2» — недопустимое значение.");
        return fallback;
    });
    const auto restore = qScopeGuard([] { vlm::setTextLookup({}); });
    VLM_TEST_DATABASE(tdb);
    DataSet ds;
    setupItems(ds, tdb.db(), {QStringLiteral("a")});
    QVERIFY(ds.open());
    QVERIFY(!ds.setValue(QStringLiteral("qty"), QStringLiteral("ten")));
    QCOMPARE(ds.lastError(), QStringLiteral("Количество: «ten» — недопустимое значение."));
    // Without a language file: English, still with the caption.
    vlm::setTextLookup({});
    QVERIFY(!ds.setValue(QStringLiteral("qty"), QStringLiteral("ten")));
    QCOMPARE(ds.lastError(), QStringLiteral("qty: \"ten\" is not a valid value."));
}

void TstDataSet::errorTexts_data()
{
    QTest::addColumn<QString>("driverText");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("shown");
    QTest::newRow("server text with its code") << "relation \"x\" does not exist\n(42P01)" << "42P01"
                                               << "relation \"x\" does not exist";
    QTest::newRow("broken connection, empty code") << "server closed the connection unexpectedly\n()" << ""
                                                   << "server closed the connection unexpectedly";
    QTest::newRow("never reached the server") << "" << "" << "No connection to the database.";
}

void TstDataSet::errorTexts()
{
    QFETCH(QString, driverText);
    QFETCH(QString, code);
    QFETCH(QString, shown);
    QCOMPARE(vlm::db::errorText(QSqlError(QString(), driverText, QSqlError::StatementError, code)), shown);
}

void TstDataSet::noConnectionNamed()
{
    // A statement on a closed connection says so, instead of an empty
    // error and Qt's warning on the console.
    QTest::failOnWarning(QRegularExpression(QStringLiteral("database not open")));
    VLM_TEST_DATABASE(tdb);
    createItems(tdb.db(), {QStringLiteral("a")});
    QSqlDatabase db = tdb.connect();
    DataSet ds;
    setupItems(ds, db);
    db.close();
    QVERIFY(!ds.open());
    QCOMPARE(ds.lastError(), QStringLiteral("No connection to the database."));
    QString error;
    QVERIFY(!vlm::db::run(db, QStringLiteral("test"), QStringLiteral("items"), {}, &error));
    QCOMPARE(error, QStringLiteral("No connection to the database."));
}

void TstDataSet::lookupField()
{
    VLM_TEST_DATABASE(tdb);
    createItems(tdb.db(), {QStringLiteral("a"), QStringLiteral("b")});
    execOrFail(tdb.db(), QStringLiteral("UPDATE titems SET qty = id"));  // statuses 1 and 2
    DataSet statuses;
    setupStatuses(statuses, tdb.db());
    QVERIFY(statuses.open());
    DataSet ds;
    setupItems(ds, tdb.db());
    ds.addLookupField(QStringLiteral("StatusName"), QStringLiteral("qty"), &statuses, QStringLiteral("StatusID"),
                      QStringLiteral("StatusName"));
    QVERIFY(ds.open());
    QCOMPARE(ds.value(QStringLiteral("statusname")).toString(), QStringLiteral("New"));
    QVERIFY(!ds.isWritable(QStringLiteral("statusname")));
    // Setting the shown name sets the key.
    QVERIFY(ds.setValue(QStringLiteral("statusname"), QStringLiteral("Closed")));
    QCOMPARE(ds.value(QStringLiteral("qty")).toInt(), 2);
    QVERIFY(!ds.setValue(QStringLiteral("statusname"), QStringLiteral("No such status")));
    QVERIFY(ds.post());
    QCOMPARE(scalar(tdb.db(), QStringLiteral("SELECT qty FROM titems WHERE id = 1")).toInt(), 2);
    // A key that the list does not hold shows nothing.
    QVERIFY(ds.setValue(QStringLiteral("qty"), 77));
    QVERIFY(ds.isNull(QStringLiteral("statusname")));
}

// --- paged mode -------------------------------------------------------------

void TstDataSet::pagedShowsWhatHeldShows_data()
{
    QTest::addColumn<QStringList>("sort");
    QTest::addColumn<QStringList>("filters");
    QTest::newRow("statement order") << QStringList() << QStringList();
    QTest::newRow("name, NULLs first") << QStringList{"name"} << QStringList();
    QTest::newRow("name descending, then qty") << QStringList{"-name", "qty"} << QStringList();
    QTest::newRow("qty descending, NULLs last") << QStringList{"-qty"} << QStringList();
    QTest::newRow("stamp, then name descending") << QStringList{"stamp", "-name"} << QStringList();
    QTest::newRow("key descending") << QStringList{"-id"} << QStringList();
    QTest::newRow("contains, any case") << QStringList() << QStringList{"name=AN"};
    QTest::newRow("whole text in quotes") << QStringList{"-price"} << QStringList{"name='banana'"};
    QTest::newRow("number as shown") << QStringList{"name"} << QStringList{"qty=5"};
    QTest::newRow("date as shown") << QStringList() << QStringList{"stamp=03.01.2020"};
    QTest::newRow("date and time as shown") << QStringList() << QStringList{"stamp=03.01.2020 10:30"};
    QTest::newRow("two filters") << QStringList{"-stamp"} << QStringList{"name=a", "flag=1"};
    QTest::newRow("nothing passes") << QStringList() << QStringList{"name=zzz"};
    QTest::newRow("quote and percent are text") << QStringList() << QStringList{"name=%'"};
}

// A list read in pages shows the same rows in the same order as the list
// held whole, with the same sort and filters, and the same sums; it never
// holds more than its pages.
void TstDataSet::pagedShowsWhatHeldShows()
{
    QFETCH(QStringList, sort);
    QFETCH(QStringList, filters);
    VLM_TEST_DATABASE(tdb);
    createPagedItems(tdb.db());
    DataSet held, paged;
    setupItems(held, tdb.db());
    setupItems(paged, tdb.db());
    paged.setPaging(SmallPage, {{QStringLiteral("id"), true}});
    QVERIFY2(held.open(), qPrintable(held.lastError()));
    QVERIFY2(paged.open(), qPrintable(paged.lastError()));
    QVERIFY(paged.isPaged() && !held.isPaged());
    QCOMPARE(paged.heldRowCount(), SmallPage);
    QVERIFY(held.setSort(sortKeys(sort)) && held.setTextFilters(filterTexts(filters)));
    QVERIFY2(paged.setSort(sortKeys(sort)), qPrintable(paged.lastError()));
    QVERIFY2(paged.setTextFilters(filterTexts(filters)), qPrintable(paged.lastError()));
    QCOMPARE(paged.rowCount(), held.rowCount());
    QCOMPARE(shownRows(paged), shownRows(held));
    for (const char *field : {"qty", "price"}) {
        const int f = held.fieldIndex(QLatin1String(field));
        QCOMPARE(paged.sum(f), held.sum(f));
    }
    QVERIFY(paged.heldRowCount() <= DataSet::MaxHeldPages * SmallPage);
    QCOMPARE(held.heldRowCount(), PagedItems);

    // Rows read far from every held page (the rows before them passed over
    // on the server, from the start or from the end) are the same.
    DataSet far;
    setupItems(far, tdb.db());
    far.setPaging(SmallPage, {{QStringLiteral("id"), true}});
    QVERIFY(far.open());
    QVERIFY(far.setSort(sortKeys(sort)) && far.setTextFilters(filterTexts(filters)));
    const int n = held.rowCount();
    for (const int row : {n / 3 + 1, n - n / 4, n / 5 + 1}) {
        if (row >= n)
            continue;
        for (int f = 0; f < held.fieldCount(); ++f)
            QCOMPARE(far.displayText(row, f), held.displayText(row, f));
    }
}

void TstDataSet::pagedNavigationLocateAndCurrentRow()
{
    VLM_TEST_DATABASE(tdb);
    createPagedItems(tdb.db());
    DataSet ds;
    setupItems(ds, tdb.db());
    ds.setPaging(SmallPage);  // the key column's order
    QVERIFY2(ds.open(), qPrintable(ds.lastError()));
    QCOMPARE(ds.rowCount(), PagedItems);
    QCOMPARE(ds.currentRow(), 0);
    QSignalSpy scrolled(&ds, &DataSet::afterScroll);
    QVERIFY(ds.last());
    QVERIFY(ds.eof());
    QCOMPARE(ds.value(QStringLiteral("id")).toInt(), PagedItems);
    // Across page boundaries, backwards.
    for (int i = 0; i < 4; ++i)
        QVERIFY(ds.prior());
    QCOMPARE(ds.value(QStringLiteral("id")).toInt(), PagedItems - 4);
    QCOMPARE(scrolled.count(), 5);

    // Locate finds rows the client does not hold; the first of equal ones.
    QVERIFY(ds.moveTo(0));
    QVERIFY(ds.locate(QStringLiteral("id"), 100));
    QCOMPARE(ds.currentRow(), 99);
    QVERIFY(ds.locate(QStringLiteral("name"), QStringLiteral("BANANA"), DataSet::CaseInsensitive));
    QCOMPARE(ds.value(QStringLiteral("id")).toInt(), 2);
    QVERIFY(!ds.locate(QStringLiteral("name"), QStringLiteral("BANANA")));
    QVERIFY(ds.lastError().isEmpty());
    QCOMPARE(ds.value(QStringLiteral("id")).toInt(), 2);
    QVERIFY(ds.locate(QStringLiteral("name"), QVariant()));
    QCOMPARE(ds.value(QStringLiteral("id")).toInt(), 4);
    QVERIFY(ds.locate({QStringLiteral("name"), QStringLiteral("flag")}, {QStringLiteral("banana"), 1}));
    QCOMPARE(ds.value(QStringLiteral("id")).toInt(), 9);

    // A new sort keeps the current row, now at its new place.
    QVERIFY(ds.locate(QStringLiteral("id"), 57));
    scrolled.clear();
    QVERIFY(ds.setSort({{QStringLiteral("id"), false}}));
    QCOMPARE(ds.currentRow(), PagedItems - 57);
    QCOMPARE(ds.value(QStringLiteral("id")).toInt(), 57);
    QCOMPARE(scrolled.count(), 0);
    // A filter that keeps it keeps it current; one that drops it makes
    // the first row current.
    const QString name = ds.value(QStringLiteral("name")).toString();
    QVERIFY(ds.setTextFilters({{QStringLiteral("name"), QLatin1Char('\'') + name + QLatin1Char('\'')}}));
    QCOMPARE(ds.value(QStringLiteral("id")).toInt(), 57);
    QCOMPARE(scrolled.count(), 0);
    QVERIFY(ds.setTextFilters({{QStringLiteral("name"), QStringLiteral("zzz")}}));
    QCOMPARE(ds.rowCount(), 0);
    QCOMPARE(ds.currentRow(), -1);
    QVERIFY(ds.setTextFilters({}));
    QCOMPARE(ds.currentRow(), 0);
    QCOMPARE(ds.value(QStringLiteral("id")).toInt(), PagedItems);
    QCOMPARE(scrolled.count(), 1);

    // The list is read again on reopen: rows added meanwhile are there.
    execOrFail(tdb.db(), QStringLiteral("INSERT INTO titems (name) VALUES ('late')"));
    QVERIFY(ds.reopen());
    QCOMPARE(ds.rowCount(), PagedItems + 1);
    QCOMPARE(ds.value(QStringLiteral("name")).toString(), QStringLiteral("late"));
    // Paging off again: the next open holds the list whole.
    ds.setPaging(0);
    QVERIFY(ds.reopen());
    QVERIFY(!ds.isPaged());
    QCOMPARE(ds.heldRowCount(), PagedItems + 1);
}

void TstDataSet::pagedEditsAndRefusals()
{
    VLM_TEST_DATABASE(tdb);
    createPagedItems(tdb.db());
    DataSet ds;
    setupItems(ds, tdb.db());
    ds.setPaging(SmallPage, {{QStringLiteral("id"), true}});
    QVERIFY(ds.open());
    // The row being edited stays held however many pages are read meanwhile.
    QVERIFY(ds.moveTo(64));
    QVERIFY(ds.setValue(QStringLiteral("name"), QStringLiteral("edited")));
    for (int row = 0; row < PagedItems; ++row)
        ds.value(row, 0);
    QCOMPARE(ds.value(QStringLiteral("name")).toString(), QStringLiteral("edited"));
    QVERIFY2(ds.post(), qPrintable(ds.lastError()));
    QCOMPARE(scalar(tdb.db(), QStringLiteral("SELECT name FROM titems WHERE id = 65")).toString(), QStringLiteral("edited"));
    // The sum follows a posted change.
    const int qty = ds.fieldIndex(QStringLiteral("qty"));
    const qlonglong before = ds.sum(qty).toLongLong();
    QVERIFY(ds.next());
    QVERIFY(ds.setValue(QStringLiteral("qty"), 1));
    QVERIFY(ds.post());
    QCOMPARE(ds.sum(qty).toLongLong(), before - 660 + 1);

    // A new row is added after the last one, wherever the current row is,
    // and stays there while pages come and go around it...
    QVERIFY(ds.setSort({{QStringLiteral("name"), true}}));
    QVERIFY(ds.moveTo(5));
    QSignalSpy posted(&ds, &DataSet::afterPost);
    QVERIFY(ds.insert());
    QCOMPARE(ds.currentRow(), PagedItems);
    QCOMPARE(ds.rowCount(), PagedItems + 1);
    QVERIFY(ds.setValue(QStringLiteral("name"), QStringLiteral("aardvark")));
    for (int row = 0; row < PagedItems; ++row)
        ds.value(row, 0);
    QCOMPARE(ds.value(QStringLiteral("name")).toString(), QStringLiteral("aardvark"));
    // ...and once posted it is found at its place in the list's order: after
    // the NULL names, before "apple".
    QVERIFY2(ds.post(), qPrintable(ds.lastError()));
    QCOMPARE(posted.count(), 1);
    const int nullNames = scalar(tdb.db(), QStringLiteral("SELECT count(*) FROM titems WHERE name IS NULL")).toInt();
    QCOMPARE(ds.rowCount(), PagedItems + 1);
    QCOMPARE(ds.currentRow(), nullNames);
    const int added = ds.value(QStringLiteral("id")).toInt();
    QCOMPARE(scalar(tdb.db(), QStringLiteral("SELECT name FROM titems WHERE id = ?"), {added}).toString(),
             QStringLiteral("aardvark"));
    QCOMPARE(ds.value(nullNames + 1, ds.fieldIndex(QStringLiteral("name"))).toString(), QStringLiteral("apple"));
    // Leaving a new row for another row posts it, and the row moved to
    // stays the one that was there.
    QVERIFY(ds.moveTo(100));
    const QVariant hundredth = ds.value(QStringLiteral("id"));
    QVERIFY(ds.append());
    QVERIFY(ds.setValue(QStringLiteral("name"), QStringLiteral("abacus")));
    QVERIFY(ds.moveTo(100));
    QCOMPARE(ds.value(QStringLiteral("id")), hundredth);
    QCOMPARE(ds.rowCount(), PagedItems + 2);
    // An untouched new row is dropped by a move.
    QVERIFY(ds.append());
    QVERIFY(ds.first());
    QCOMPARE(ds.rowCount(), PagedItems + 2);
    // Deleting makes the next row current at the deleted row's place.
    QVERIFY(ds.locate(QStringLiteral("id"), added));
    const int place = ds.currentRow();
    QVERIFY2(ds.deleteRow(), qPrintable(ds.lastError()));
    QCOMPARE(ds.rowCount(), PagedItems + 1);
    QCOMPARE(ds.currentRow(), place);
    QCOMPARE(ds.value(QStringLiteral("name")).toString(), QStringLiteral("abacus"));
    QCOMPARE(scalar(tdb.db(), QStringLiteral("SELECT count(*) FROM titems")).toInt(), PagedItems + 1);
    // A refused insert keeps the row as typed, with the server's text.
    QVERIFY(ds.append());
    QVERIFY(ds.setValue(QStringLiteral("name"), QString(21, QLatin1Char('x'))));
    QVERIFY(!ds.post());
    QVERIFY(!ds.lastError().isEmpty());
    QCOMPARE(ds.state(), DataSet::State::Insert);
    ds.cancel();
    QCOMPARE(ds.rowCount(), PagedItems + 1);
    QCOMPARE(ds.state(), DataSet::State::Browse);

    // A failing statement leaves the list closed with the server's text.
    ds.close();
    ds.setParameter(QStringLiteral("minqty"), QStringLiteral("not a number"));
    QVERIFY(!ds.open());
    QVERIFY(!ds.isOpen());
    QVERIFY(!ds.lastError().isEmpty());
}

// A paged list shows its first page before its rows are counted: the count
// runs on a connection of its own (here held up by a lock of this
// session's transaction), rowCount() waits for it, a view grows when it
// comes, and closing the list does not wait for it.
void TstDataSet::pagedFirstPageBeforeCount()
{
    VLM_TEST_DATABASE(tdb);
    createPagedItems(tdb.db());
    DataSet ds;
    setupItems(ds, tdb.db());
    ds.setPaging(SmallPage, {{QStringLiteral("id"), true}});
    vlm::data::DataSetModel model;
    model.setDataSet(&ds);
    QSignalSpy counted(&ds, &DataSet::rowCountChanged);

    execOrFail(tdb.db(), QStringLiteral("BEGIN"));
    auto rollback = qScopeGuard([&] { QSqlQuery(tdb.db()).exec(QStringLiteral("ROLLBACK")); });
    execOrFail(tdb.db(), QStringLiteral("LOCK TABLE titems IN ACCESS EXCLUSIVE MODE"));
    QVERIFY2(ds.open(), qPrintable(ds.lastError()));
    QVERIFY(ds.isCounting());
    QCOMPARE(ds.knownRowCount(), SmallPage);
    QCOMPARE(model.rowCount(), SmallPage);
    QVERIFY(!ds.isEmpty());
    // Within the first page nothing waits.
    QVERIFY(ds.moveTo(SmallPage - 1));
    QCOMPARE(ds.value(QStringLiteral("id")).toInt(), SmallPage);
    QVERIFY(ds.isCounting());
    // Closing gives the count up at once; so does a reopen.
    ds.close();
    QVERIFY(!ds.isCounting());
    QVERIFY(ds.open());
    QVERIFY(ds.isCounting());

    execOrFail(tdb.db(), QStringLiteral("COMMIT"));
    rollback.dismiss();
    QTRY_VERIFY(!ds.isCounting());
    QCOMPARE(counted.count(), 1);
    QCOMPARE(ds.knownRowCount(), PagedItems);
    QCOMPARE(model.rowCount(), PagedItems);
    QCOMPARE(ds.rowCount(), PagedItems);
    QVERIFY(ds.last());
    QCOMPARE(ds.value(QStringLiteral("id")).toInt(), PagedItems);

    // rowCount() waits for a count still under way; a list within one
    // page is never counted.
    QVERIFY(ds.reopen());
    QCOMPARE(ds.rowCount(), PagedItems);
    QVERIFY(!ds.isCounting());
    QCOMPARE(model.rowCount(), PagedItems);
    ds.close();
    ds.setPaging(PagedItems);
    QVERIFY(ds.open());
    QVERIFY(!ds.isCounting());
    QCOMPARE(ds.knownRowCount(), PagedItems);
}

void TstDataSet::pagedFindText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("matchCase");
    QTest::addColumn<int>("after");
    QTest::addColumn<int>("found");  // row, -1 none
    QTest::newRow("next after the current row") << "mango" << false << 10 << 16;
    QTest::newRow("goes round to the start") << "cherry" << false << 128 << 2;
    QTest::newRow("any case") << "MANGO" << false << 10 << 16;
    QTest::newRow("match case") << "MANGO" << true << 10 << -1;
    QTest::newRow("in a date") << "05.01.2020" << false << 0 << 3;
    QTest::newRow("only the current row matches") << "edited" << false << 40 << 40;
    QTest::newRow("nowhere") << "zzz" << false << 0 << -1;
}

void TstDataSet::pagedFindText()
{
    QFETCH(QString, text);
    QFETCH(bool, matchCase);
    QFETCH(int, after);
    QFETCH(int, found);
    VLM_TEST_DATABASE(tdb);
    createPagedItems(tdb.db());
    execOrFail(tdb.db(), QStringLiteral("UPDATE titems SET name = 'edited' WHERE id = 41"));
    DataSet held, paged;
    setupItems(held, tdb.db());
    setupItems(paged, tdb.db());
    paged.setPaging(SmallPage, {{QStringLiteral("id"), true}});
    QVERIFY(held.open() && paged.open());
    const QList<int> fields{held.fieldIndex(QStringLiteral("name")), held.fieldIndex(QStringLiteral("stamp"))};
    QCOMPARE(held.findText(fields, text, matchCase, after), found);
    QCOMPARE(paged.findText(fields, text, matchCase, after), found);
}

// Keys as the lookup fields and findRow() compare them, over a list with a
// duplicate key (b and c share 2) and a NULL key (d).
void TstDataSet::keyLookups_data()
{
    QTest::addColumn<QVariant>("key");
    QTest::addColumn<QString>("shown");  // the lookup field's text
    QTest::addColumn<int>("row");        // findRow() on the list
    QTest::newRow("unique") << QVariant(1) << QStringLiteral("a") << 0;
    QTest::newRow("duplicate: first row") << QVariant(2) << QStringLiteral("b") << 1;
    QTest::newRow("other number type") << QVariant(2.0) << QStringLiteral("b") << 1;
    QTest::newRow("absent") << QVariant(99) << QString() << -1;
    QTest::newRow("NULL matches no NULL") << QVariant() << QString() << -1;
}

void TstDataSet::keyLookups()
{
    QFETCH(QVariant, key);
    QFETCH(QString, shown);
    QFETCH(int, row);
    VLM_TEST_DATABASE(tdb);
    createItems(tdb.db(), {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")});
    execOrFail(tdb.db(), QStringLiteral("UPDATE titems SET qty = CASE name WHEN 'a' THEN 1 WHEN 'd' THEN NULL ELSE 2 END"));
    DataSet list;
    setupItems(list, tdb.db());
    QVERIFY(list.open());
    DataSet refs;  // rows whose price is the key looked up in the list
    setupItems(refs, tdb.db());
    refs.addLookupField(QStringLiteral("listname"), QStringLiteral("price"), &list, QStringLiteral("qty"),
                        QStringLiteral("name"));
    QVERIFY(refs.open());
    QVERIFY(refs.setValue(QStringLiteral("price"), key));
    QCOMPARE(refs.value(QStringLiteral("listname")).toString(), shown);
    QCOMPARE(refs.value(QStringLiteral("listname")).isValid(), !shown.isNull());
    QCOMPARE(list.findRow(list.fieldIndex(QStringLiteral("qty")), key), row);
    // A text that reads as the number finds the same row.
    if (key.isValid())
        QCOMPARE(list.findRow(list.fieldIndex(QStringLiteral("qty")), key.toString()), row);
}

void TstDataSet::keyLookupsFollowChanges()
{
    VLM_TEST_DATABASE(tdb);
    createItems(tdb.db(), {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")});
    execOrFail(tdb.db(), QStringLiteral("UPDATE titems SET qty = CASE name WHEN 'a' THEN 1 WHEN 'd' THEN NULL ELSE 2 END"));
    DataSet list;
    setupItems(list, tdb.db());
    QVERIFY(list.open());
    DataSet refs;
    setupItems(refs, tdb.db());
    refs.addLookupField(QStringLiteral("listname"), QStringLiteral("price"), &list, QStringLiteral("qty"),
                        QStringLiteral("name"));
    QVERIFY(refs.open());
    const int qty = list.fieldIndex(QStringLiteral("qty"));
    auto shownFor = [&refs](const QVariant &key) {
        refs.setValue(QStringLiteral("price"), key);
        return refs.value(QStringLiteral("listname")).toString();
    };
    QCOMPARE(shownFor(2), QStringLiteral("b"));

    // Sorted and filtered, findRow() counts the presented rows; the lookup
    // field still sees every fetched row in the statement's order.
    QVERIFY(list.setSort({{QStringLiteral("name"), false}}));  // d c b a
    QCOMPARE(list.findRow(qty, 2), 1);
    QVERIFY(list.setTextFilters({{QStringLiteral("name"), QStringLiteral("'b'")}}));
    QCOMPARE(list.findRow(qty, 2), 0);
    QCOMPARE(list.findRow(qty, 1), -1);
    QCOMPARE(shownFor(1), QStringLiteral("a"));
    QVERIFY(list.setTextFilters({}));
    QVERIFY(list.setSort({}));

    // Edit: the old key leaves, the new one comes; cancel brings them back.
    QVERIFY(list.moveTo(0));
    QVERIFY(list.setValue(QStringLiteral("qty"), 7));
    QCOMPARE(list.findRow(qty, 1), -1);
    QCOMPARE(list.findRow(qty, 7), 0);
    QCOMPARE(shownFor(7), QStringLiteral("a"));
    list.cancel();
    QCOMPARE(list.findRow(qty, 7), -1);
    QCOMPARE(list.findRow(qty, 1), 0);
    QCOMPARE(shownFor(7), QString());
    // A NULL key given a value becomes findable.
    QVERIFY(list.moveTo(3));
    QVERIFY(list.setValue(QStringLiteral("qty"), 4));
    QVERIFY2(list.post(), qPrintable(list.lastError()));
    QCOMPARE(list.findRow(qty, 4), 3);
    QCOMPARE(shownFor(4), QStringLiteral("d"));

    // Insert: the new row is found once it has its key.
    QVERIFY(list.append());
    QCOMPARE(list.findRow(qty, 9), -1);
    QVERIFY(list.setValue(QStringLiteral("name"), QStringLiteral("e")));
    QVERIFY(list.setValue(QStringLiteral("qty"), 9));
    QCOMPARE(list.findRow(qty, 9), 4);
    QVERIFY2(list.post(), qPrintable(list.lastError()));
    QCOMPARE(list.findRow(qty, 9), 4);
    QCOMPARE(shownFor(9), QStringLiteral("e"));
    // Its generated key is found as well.
    const QVariant id = list.value(QStringLiteral("id"));
    QVERIFY(id.isValid());
    QCOMPARE(list.findRow(list.fieldIndex(QStringLiteral("id")), id), 4);

    // Delete: the first of the duplicates goes, the second now answers.
    QVERIFY(list.moveTo(1));
    QVERIFY2(list.deleteRow(), qPrintable(list.lastError()));
    QCOMPARE(list.findRow(qty, 2), 1);
    QCOMPARE(list.value(1, list.fieldIndex(QStringLiteral("name"))).toString(), QStringLiteral("c"));
    QCOMPARE(shownFor(2), QStringLiteral("c"));
    QCOMPARE(list.findRow(qty, 9), 3);

    // Reopened and closed.
    execOrFail(tdb.db(), QStringLiteral("UPDATE titems SET qty = 5 WHERE name = 'c'"));
    QVERIFY(list.reopen());
    QCOMPARE(list.findRow(qty, 2), -1);
    QCOMPARE(shownFor(5), QStringLiteral("c"));
    list.close();
    QCOMPARE(list.findRow(qty, 5), -1);
    QCOMPARE(shownFor(5), QString());
}

QTEST_GUILESS_MAIN(TstDataSet)
#include "tst_dataset.moc"
