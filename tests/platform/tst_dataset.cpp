#include <QSignalSpy>
#include <QTest>

#include <QRegularExpression>
#include <QScopeGuard>
#include <QSqlError>

#include "data/dataset.h"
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
};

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

QTEST_GUILESS_MAIN(TstDataSet)
#include "tst_dataset.moc"
