// The navigator bar over a dataset and the named-statement runner.
#include <QToolButton>
#include <QtTest>

#include "db/command.h"
#include "fixture.h"
#include "widgets/navigatorbar.h"

using vlm::widgets::NavigatorBar;

class tst_Navigator : public QObject
{
    Q_OBJECT

private slots:
    // Uses a two-row dataset to check that the buttons track its position and edit state.
    void buttonsFollowState();
    void deleteAsksFirst();
    void runBindsAndReturns();
    void runReportsServerText();
};

void tst_Navigator::buttonsFollowState()
{
    VLM_TEST_DATABASE(tdb);
    vlm::data::DataSet items;
    setupItems(items, tdb.db(), {QStringLiteral("a"), QStringLiteral("b")});
    QVERIFY(items.open());
    NavigatorBar bar;
    bar.setDataSet(&items);
    // At row 0 there is nowhere to go back to, so First is off while Next is on; Post is off
    // because nothing is edited yet.
    QVERIFY(!bar.button(NavigatorBar::First)->isEnabled());
    QVERIFY(bar.button(NavigatorBar::Next)->isEnabled());
    QVERIFY(!bar.button(NavigatorBar::Post)->isEnabled());
    bar.button(NavigatorBar::Last)->click();
    QCOMPARE(items.currentRow(), 1);
    QVERIFY(!bar.button(NavigatorBar::Next)->isEnabled());
    // Changing a field starts an edit: Post turns on and Delete turns off until the edit is posted
    // or cancelled.
    QVERIFY(items.setValue(QStringLiteral("name"), QStringLiteral("c")));
    QVERIFY(bar.button(NavigatorBar::Post)->isEnabled());
    QVERIFY(!bar.button(NavigatorBar::Delete)->isEnabled());
    // Cancel drops the pending "c" and brings back the stored "b".
    bar.button(NavigatorBar::Cancel)->click();
    QCOMPARE(items.value(QStringLiteral("name")).toString(), QStringLiteral("b"));
    QVERIFY(!bar.button(NavigatorBar::Post)->isEnabled());
}

void tst_Navigator::deleteAsksFirst()
{
    VLM_TEST_DATABASE(tdb);
    vlm::data::DataSet items;
    setupItems(items, tdb.db(), {QStringLiteral("a"), QStringLiteral("b")});
    QVERIFY(items.open());
    // The bar is built with only the move buttons and Delete, so there is no Insert button and
    // button() returns null for it.
    NavigatorBar bar(nullptr, NavigatorBar::Moves | NavigatorBar::Delete);
    QVERIFY(!bar.button(NavigatorBar::Insert));
    bar.setDataSet(&items);
    bool answer = false;
    int asked = 0;
    // The callback counts its calls and returns answer. With false, both rows stay; with true, one
    // row is deleted.
    bar.setDeleteConfirmation([&] { ++asked; return answer; });
    bar.button(NavigatorBar::Delete)->click();
    QCOMPARE(asked, 1);
    QCOMPARE(scalar(tdb.db(), QStringLiteral("SELECT count(*) FROM titems")).toInt(), 2);
    answer = true;
    bar.button(NavigatorBar::Delete)->click();
    QCOMPARE(scalar(tdb.db(), QStringLiteral("SELECT count(*) FROM titems")).toInt(), 1);
}

void tst_Navigator::runBindsAndReturns()
{
    VLM_TEST_DATABASE(tdb);
    createItems(tdb.db(), {});
    QSqlQuery q(tdb.db());
    QString error;
    // A value that would change the statement if it were spliced in.
    const QString hostile = QStringLiteral("';DELETE FROM titems");
    // run executes the named statement additem with name and qty bound as parameters and leaves
    // its result in q. The row's first column is the new id, and the stored name must equal the
    // given text exactly.
    QVERIFY2(vlm::db::run(q, QStringLiteral("test"), QStringLiteral("additem"),
                          {{QStringLiteral("name"), hostile}, {QStringLiteral("qty"), 7}}, &error),
             qPrintable(error));
    QVERIFY(q.next());
    const int id = q.value(0).toInt();
    QCOMPARE(scalar(tdb.db(), QStringLiteral("SELECT name FROM titems WHERE id = ?"), {id}).toString(), hostile);
}

void tst_Navigator::runReportsServerText()
{
    VLM_TEST_DATABASE(tdb);
    createItems(tdb.db(), {});
    QString error;
    // The overload taking the database returns false for a 30-character name. error receives the
    // server's message, and the count afterwards shows that no row was inserted.
    QVERIFY(!vlm::db::run(tdb.db(), QStringLiteral("test"), QStringLiteral("additem"),
                          {{QStringLiteral("name"), QString(30, QLatin1Char('n'))}, {QStringLiteral("qty"), 1}}, &error));
    QVERIFY2(error.contains(QStringLiteral("too long")), qPrintable(error));
    QCOMPARE(scalar(tdb.db(), QStringLiteral("SELECT count(*) FROM titems")).toInt(), 0);
}

QTEST_MAIN(tst_Navigator)
#include "tst_navigator.moc"
