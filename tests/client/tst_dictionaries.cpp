// The code lists (their columns and order) and the dictionary editor: its
// chooser modes, closing, reloading and the server's refusals.
#include <QPushButton>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <memory>

#include "../shared/testhost.h"
#include "clientfixture.h"
#include "data/dataset.h"
#include "dictionaries.h"
#include "errorcollector.h"
#include "fmEdit.h"
#include "lookuplists.h"
#include "modalaction.h"
#include "pubprocs.h"
#include "testdatabase.h"
#include "widgets/datagrid.h"
#include "widgets/navigatorbar.h"

using vlm::TfrmEdit;
using vlm::data::DataSet;

// Kept at global scope, outside the anonymous namespace below, because Q_INIT_RESOURCE cannot be
// used inside a namespace. It registers the clientstatements resource before any list is opened.
static void initResources()
{
    Q_INIT_RESOURCE(clientstatements);
}

namespace {

// Role created once by initTestCase and dropped by cleanupTestCase. The tests open their lists
// through tdb.connect(Operator), so the server judges each change by this role's rights. Setup and
// checks go through tdb.db() instead.
const QString Operator = QStringLiteral("tst_dict_operator");

// Inserts a service level with fixed times and empty notes. It returns the key the server
// assigned, through RETURNING.
int addSla(QSqlDatabase db, const QString &name)
{
    return scalar(db, QStringLiteral("INSERT INTO tSLA (SLAname, ReactionTime, FullRestoreTime, Notes) "
                                     "VALUES (?, 1, 8, '') RETURNING SLAid"),
                  {name})
        .toInt();
}

// sla may be an invalid QVariant, as the "empty list" rows of chooserModes and the refresh tests
// pass; the partner then starts with no SLAid. The return value is the new CustomerID.
int addPartner(QSqlDatabase db, const QString &name, const QVariant &sla)
{
    return scalar(db, QStringLiteral("INSERT INTO tCustomers (CustomerName, Notes, Active, SLAid) "
                                     "VALUES (?, '', 1, ?) RETURNING CustomerID"),
                  {name, sla})
        .toInt();
}

// The list is created with no parent, so the returned unique_ptr alone owns it. A failed open only
// warns, and the list is still returned: listColumnsAndOrder then checks isOpen and reports
// lastError itself.
std::unique_ptr<DataSet> openList(QSqlDatabase db, const QString &name)
{
    std::unique_ptr<DataSet> list(vlm::createList(nullptr, db, name));
    if (!list->open())
        qWarning("%s: %s", qPrintable(name), qPrintable(list->lastError()));
    return list;
}

}  // namespace

// QtTest runs the private slots in their declared order, calling init before each one, and each
// _data slot supplies the rows for the slot of the same name.
class TstDictionaries : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void listColumnsAndOrder_data();
    void listColumnsAndOrder();
    void chooserModes_data();
    void chooserModes();
    void infoAfterEditHidesSelect();
    void captionFromDirectories();
    void closePostsEditOnlyAndClearsFilter();
    void rowKeptAcrossReloads();
    void deleteAsksFirst();
    void operatorRowChangesRefused_data();
    void operatorRowChangesRefused();
    void refreshRereadsChangedListsOnly_data();
    void refreshRereadsChangedListsOnly();
    void unchangedListsKeepTheirRows();
    void partnerListOnDemand();

private:
    // Filled through collectErrors, which init sets up before every test. Most tests require it to
    // stay empty; operatorRowChangesRefused counts the refusals in it instead.
    QStringList m_errors;
    // Temporary folder used as the settings folder for the whole run; it is removed when the test
    // object is destroyed.
    QTemporaryDir m_settings;
};

void TstDictionaries::initTestCase()
{
    initResources();
    useSettingsFolder(m_settings);
    // tdb lives only inside this function. The role outlives it, which is why cleanupTestCase
    // drops the role separately with dropRoles.
    VLM_TEST_DATABASE(tdb);
    QVERIFY(createOperatorRoles(tdb.db(), {Operator}));
}

void TstDictionaries::cleanupTestCase()
{
    // Installs an empty error handler so the one set up by collectErrors, which writes into
    // m_errors, does not stay in place after the run.
    vlm::widgets::setErrorHandler({});
    dropRoles({Operator});
}

void TstDictionaries::init()
{
    // QtTest calls init before each test function and again before each of its data rows.
    collectErrors(m_errors);
}

// Each row names a list, the lower-cased field names it must have, the INSERTs that add test rows,
// and the expected order of those rows.
void TstDictionaries::listColumnsAndOrder_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("fields");
    // Rows added for the test (each INSERT returns the key) and the order
    // in which the list must show them, as indexes into the inserts.
    QTest::addColumn<QStringList>("inserts");
    QTest::addColumn<QList<int>>("order");

    // Adds key 200 named 'x' and key 150 named 'y'. With the expected order {1, 0}, key 150 must
    // come before 200 even though 'x' sorts before 'y' by name, so these lists must be ordered by
    // key.
    const auto byKey = [](const char *table, const char *key, const char *name) {
        const QString t = QLatin1String(table), k = QLatin1String(key), n = QLatin1String(name);
        return QStringList{QStringLiteral("INSERT INTO %1 (%2, %3) VALUES (200, 'x') RETURNING %2").arg(t, k, n),
                           QStringLiteral("INSERT INTO %1 (%2, %3) VALUES (150, 'y') RETURNING %2").arg(t, k, n)};
    };
    // Index 1 (key 150) first, then index 0 (key 200).
    const QList<int> reversed{1, 0};

    // Keys 200 'zz b', 201 with no name, and 202 'zz a'. Order {1, 2, 0} gives 201, 202, 200: by
    // name, with the unnamed row first.
    QTest::newRow("qStatuses") << QStringLiteral("qStatuses")
                               << QStringList{"statusid", "statusname", "isclose"}
                               << QStringList{"INSERT INTO tStatuses VALUES (200, 'zz b', 0) RETURNING StatusID",
                                              "INSERT INTO tStatuses VALUES (201, NULL, 0) RETURNING StatusID",
                                              "INSERT INTO tStatuses VALUES (202, 'zz a', 0) RETURNING StatusID"}
                               << QList<int>{1, 2, 0};
    // Active ones first (no flag last), then by name with no name first.
    const QString user = QStringLiteral("INSERT INTO tUsers (UserName, Active) VALUES (%1, %2) RETURNING UserID");
    // Order {3, 0, 1, 2}: the active row with no name leads, then active 'zz b', then inactive 'zz
    // a', then 'zz c' with no flag. Activity thus outranks the name.
    QTest::newRow("qUsers") << QStringLiteral("qUsers")
                            << QStringList{"userid", "username", "level", "notes", "active", "loginname",
                                           "checknuissues"}
                            << QStringList{user.arg("'zz b'", "1"), user.arg("'zz a'", "0"),
                                           user.arg("'zz c'", "NULL"), user.arg("NULL", "1")}
                            << QList<int>{3, 0, 1, 2};
    // Same pattern as qStatuses: the unnamed category first, then 'zz a', then 'zz b'.
    QTest::newRow("qCategories") << QStringLiteral("qCategories") << QStringList{"categoryid", "categoryname"}
                                 << QStringList{"INSERT INTO tCategories (CategoryName) VALUES ('zz b') RETURNING CategoryID",
                                                "INSERT INTO tCategories (CategoryName) VALUES (NULL) RETURNING CategoryID",
                                                "INSERT INTO tCategories (CategoryName) VALUES ('zz a') RETURNING CategoryID"}
                                 << QList<int>{1, 2, 0};
    QTest::newRow("qPriority") << QStringLiteral("qPriority") << QStringList{"priorityid", "priorityname"}
                               << byKey("tPriorities", "PriorityID", "PriorityName") << reversed;
    QTest::newRow("qTypes") << QStringLiteral("qTypes") << QStringList{"typeid", "typename"}
                            << byKey("tTypes", "TypeID", "TypeName") << reversed;
    QTest::newRow("qSLA") << QStringLiteral("qSLA")
                          << QStringList{"slaid", "slaname", "reactiontime", "fullrestoretime", "notes"}
                          << byKey("tSLA", "SLAid", "SLAname") << reversed;
    const QString model = QStringLiteral("INSERT INTO tModels (ModelName, Version) VALUES (%1, %2) RETURNING ModelID");
    // Inserts are 0 ('m', 'v2'), 1 ('m', no version), 2 (no name, 'x') and 3 ('a', 'v1'). Order
    // {2, 3, 1, 0} sorts by name and then by version, with nulls first in both.
    QTest::newRow("qModels") << QStringLiteral("qModels")
                             << QStringList{"modelid", "modelname", "version", "producerid", "notes"}
                             << QStringList{model.arg("'m'", "'v2'"), model.arg("'m'", "NULL"),
                                            model.arg("NULL", "'x'"), model.arg("'a'", "'v1'")}
                             << QList<int>{2, 3, 1, 0};
    QTest::newRow("qCIStatus") << QStringLiteral("qCIStatus") << QStringList{"cistatusid", "cistatus"}
                               << byKey("tCIstatuses", "CIStatusID", "CIStatus") << reversed;
    QTest::newRow("qActionTypes") << QStringLiteral("qActionTypes")
                                  << QStringList{"actiontypeid", "actionname", "sendreport"}
                                  << byKey("tActionTypes", "ActionTypeID", "ActionName") << reversed;
    QTest::newRow("qProblemStatuses") << QStringLiteral("qProblemStatuses")
                                      << QStringList{"problemstatusid", "problemstatusname"}
                                      << byKey("tProblemStatuses", "ProblemStatusID", "ProblemStatusName") << reversed;
    QTest::newRow("qCommunications") << QStringLiteral("qCommunications")
                                     << QStringList{"communicationid", "communicationname"}
                                     << byKey("tCommunications", "CommunicationID", "CommunicationName") << reversed;
    QTest::newRow("qPartnerGroups") << QStringLiteral("qPartnerGroups")
                                    << QStringList{"partnergroupid", "partnergroupname"}
                                    << byKey("tPartnerGroups", "PartnerGroupID", "PartnerGroupName") << reversed;
    // As with categories: the unnamed partner first, then the rest by name.
    QTest::newRow("qCustomers") << QStringLiteral("qCustomers")
                                << QStringList{"customerid", "customername", "notes", "active", "slaid"}
                                << QStringList{"INSERT INTO tCustomers (CustomerName) VALUES ('zz b') RETURNING CustomerID",
                                               "INSERT INTO tCustomers (CustomerName) VALUES (NULL) RETURNING CustomerID",
                                               "INSERT INTO tCustomers (CustomerName) VALUES ('zz a') RETURNING CustomerID"}
                                << QList<int>{1, 2, 0};
}

// Rows are inserted through the owner's connection and read through the operator's. The check
// covers both the columns and the relative order of the inserted rows.
void TstDictionaries::listColumnsAndOrder()
{
    QFETCH(QString, name);
    QFETCH(QStringList, fields);
    QFETCH(QStringList, inserts);
    QFETCH(QList<int>, order);
    VLM_TEST_DATABASE(tdb);
    QList<int> keys;
    // Keys are kept in insert order, so the indexes in order refer to them.
    for (const QString &sql : inserts)
        keys << scalar(tdb.db(), sql).toInt();

    auto list = openList(tdb.connect(Operator), name);
    QVERIFY2(list->isOpen(), qPrintable(list->lastError()));
    QStringList got;
    for (int i = 0; i < list->fieldCount(); ++i)
        got << list->fieldName(i).toLower();
    QCOMPARE(got, fields);

    QList<int> expected;
    // For qStatuses, order {1, 2, 0} turns into the keys 201, 202, 200.
    for (int index : order)
        expected << keys.at(index);
    QList<int> shown;
    for (int row = 0; row < list->rowCount(); ++row) {
        // Column 0 holds the key in every list tested here, since each fields list starts with its
        // id.
        const int key = list->value(row, 0).toInt();
        // Rows the database already held are skipped. Only the order of the test's own rows is
        // checked.
        if (keys.contains(key))
            shown << key;
    }
    QCOMPARE(shown, expected);
}

// Eight rows, named like "DoEdit, choice", crossing the two entry points with four ways of leaving
// the chooser.
void TstDictionaries::chooserModes_data()
{
    QTest::addColumn<bool>("pickIntoField");
    QTest::addColumn<QString>("action");
    for (const bool intoField : {false, true}) {
        const char *mode = intoField ? "DoEdit" : "DoSelect";
        for (const char *action : {"choice", "cancelled", "unposted row", "empty list"})
            QTest::addRow("%s, %s", mode, action) << intoField << QString::fromLatin1(action);
    }
}

void TstDictionaries::chooserModes()
{
    QFETCH(bool, pickIntoField);
    QFETCH(QString, action);
    VLM_TEST_DATABASE(tdb);
    // The "empty list" case adds no service levels. first and second stay 0, and the partner
    // starts with no SLA.
    const bool empty = action == QLatin1String("empty list");
    const int first = empty ? 0 : addSla(tdb.db(), QStringLiteral("Gold"));
    const int second = empty ? 0 : addSla(tdb.db(), QStringLiteral("Silver"));
    const QVariant startSla = empty ? QVariant() : QVariant(second);
    const int partner = addPartner(tdb.db(), QStringLiteral("Acme"), startSla);

    QSqlDatabase db = tdb.connect(Operator);
    auto slaList = openList(db, QStringLiteral("qSLA"));
    auto partners = openList(db, QStringLiteral("qCustomers"));
    // Puts the partner list on the row that DoEdit writes into.
    QVERIFY(partners->locate(QStringLiteral("CustomerID"), partner));

    TfrmEdit editor(slaList.get(), QStringLiteral("qSLA"));
    QVariant shownOn;
    // The callback acts on the window while DoEdit or DoSelect below holds it open. Every branch
    // ends with a click on Select or Close.
    whenShown(&editor, [&] {
        QVERIFY(editor.bSelect->isVisible());
        // Records the row the chooser opened on. In DoEdit mode this is compared with the
        // partner's starting SLA.
        shownOn = slaList->value(QStringLiteral("SLAid"));
        if (action == QLatin1String("choice")) {
            QVERIFY(slaList->locate(QStringLiteral("SLAid"), first));
            editor.bSelect->click();
        } else if (action == QLatin1String("cancelled")) {
            QVERIFY(slaList->locate(QStringLiteral("SLAid"), first));
            editor.bClose->click();
        } else if (action == QLatin1String("unposted row")) {
            editor.bAdd->click();
            QVERIFY(slaList->setValue(QStringLiteral("SLAname"), QStringLiteral("Bronze")));
            editor.bSelect->click();
        } else {
            editor.bSelect->click();
        }
    });

    // Only an explicit Select on an existing row counts as a choice.
    const bool chosen = action == QLatin1String("choice");
    if (pickIntoField) {
        // Returns whether the chosen SLAid was written into the partner's SLAid field.
        const bool written = editor.DoEdit(QStringLiteral("SLAid"), partners.get(), QStringLiteral("SLAid"));
        QCOMPARE(written, chosen);
        // The list opened on the partner's SLA.
        QCOMPARE(shownOn, startSla);
        const QVariant stored =
            scalar(tdb.db(), QStringLiteral("SELECT SLAid FROM tCustomers WHERE CustomerID = ?"), {partner});
        // The stored value is normalised to an int or an invalid QVariant so that it compares with
        // first or startSla. In the empty case both sides are invalid.
        QCOMPARE(stored.isNull() ? QVariant() : QVariant(stored.toInt()), chosen ? QVariant(first) : startSla);
        // The written partner row has been posted, not left in edit state.
        QCOMPARE(partners->state(), DataSet::State::Browse);
    } else {
        // The optional holds a value only for a real choice.
        const std::optional<int> result = editor.DoSelect(QStringLiteral("SLAid"));
        QCOMPARE(result.has_value(), chosen);
        if (chosen)
            QCOMPARE(*result, first);
    }
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
    // Closing does not store a row that was being added.
    QCOMPARE(scalar(tdb.db(), QStringLiteral("SELECT count(*) FROM tSLA")).toInt(), empty ? 0 : 2);
    // After a choice, the list stays on the chosen row.
    if (chosen)
        QCOMPARE(slaList->value(QStringLiteral("SLAid")).toInt(), first);
}

// A DoEdit closed without a choice comes first. The later DoInfo must not keep its chooser state:
// Select is hidden and Tag is back to 0.
void TstDictionaries::infoAfterEditHidesSelect()
{
    VLM_TEST_DATABASE(tdb);
    addSla(tdb.db(), QStringLiteral("Gold"));
    QSqlDatabase db = tdb.connect(Operator);
    auto slaList = openList(db, QStringLiteral("qSLA"));
    auto partners = openList(db, QStringLiteral("qCustomers"));
    TfrmEdit editor(slaList.get(), QStringLiteral("qSLA"));
    whenShown(&editor, [&] { editor.bClose->click(); });
    editor.DoEdit(QStringLiteral("SLAid"), partners.get(), QStringLiteral("SLAid"));
    // Starts as true, so the check fails as well if the callback never runs.
    bool selectShown = true;
    whenShown(&editor, [&] {
        selectShown = editor.bSelect->isVisible();
        editor.bClose->click();
    });
    editor.DoInfo();
    QVERIFY(!selectShown);
    QCOMPARE(editor.Tag, 0);
}

void TstDictionaries::captionFromDirectories()
{
    VLM_TEST_DATABASE(tdb);
    QTemporaryDir folder;
    // The caption holds markup and an entity. Comparing it verbatim shows the title is taken
    // exactly as written in the Directories section.
    QVERIFY(writeFile(folder.filePath(QStringLiteral("vlmEnglish.ini")),
                      "[Directories]\nqSLA=Agreements <b>&amp;</b>\n"));
    TestHost host(folder.path());
    // Loaded after the host is set up on the folder holding the language file.
    vlm::LoadLanguage();
    QSqlDatabase db = tdb.connect(Operator);
    auto slaList = openList(db, QStringLiteral("qSLA"));
    auto categories = openList(db, QStringLiteral("qCategories"));

    QString caption;
    TfrmEdit sla(slaList.get(), QStringLiteral("qSLA"));
    whenShown(&sla, [&] {
        caption = sla.windowTitle();
        sla.bClose->click();
    });
    sla.DoInfo();
    QCOMPARE(caption, QStringLiteral("Agreements <b>&amp;</b>"));

    TfrmEdit editor(categories.get(), QStringLiteral("qCategories"));
    whenShown(&editor, [&] {
        caption = editor.windowTitle();
        editor.bClose->click();
    });
    editor.DoInfo();
    // qCategories has no entry in the file, so the caption falls back to the list's own name.
    QCOMPARE(caption, QStringLiteral("qCategories"));
}

// Three sessions on one editor, checking what closing posts and that closing always clears the
// grid filter.
void TstDictionaries::closePostsEditOnlyAndClearsFilter()
{
    VLM_TEST_DATABASE(tdb);
    const int gold = addSla(tdb.db(), QStringLiteral("Gold"));
    addSla(tdb.db(), QStringLiteral("Silver"));
    QSqlDatabase db = tdb.connect(Operator);
    auto slaList = openList(db, QStringLiteral("qSLA"));
    TfrmEdit editor(slaList.get(), QStringLiteral("qSLA"));

    // A changed row is posted by closing; the filter typed in the grid is
    // gone afterwards.
    whenShown(&editor, [&] {
        QVERIFY(slaList->locate(QStringLiteral("SLAid"), gold));
        QVERIFY(slaList->setValue(QStringLiteral("SLAname"), QStringLiteral("Platinum")));
        // The filter on the SLAname column would leave only the second row visible.
        const int pos = editor.EditGrid->columnPosition(QStringLiteral("SLAname"));
        editor.EditGrid->setFilterText(pos, QStringLiteral("Silver"));
        editor.EditGrid->applyFilter();
        editor.bClose->click();
    });
    editor.DoInfo();
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
    QCOMPARE(scalar(tdb.db(), QStringLiteral("SELECT SLAname FROM tSLA WHERE SLAid = ?"), {gold}).toString(),
             QStringLiteral("Platinum"));
    // Both rows are visible again, so the filter no longer applies.
    QCOMPARE(slaList->rowCount(), 2);
    // All filter texts joined together are empty, so no column keeps a filter.
    QVERIFY(slaList->textFilters().values().join(QString()).isEmpty());

    // A row being added is not stored by closing.
    whenShown(&editor, [&] {
        editor.bAdd->click();
        QVERIFY(slaList->setValue(QStringLiteral("SLAname"), QStringLiteral("Bronze")));
        editor.bClose->click();
    });
    editor.DoInfo();
    // Still 2, so the added row was dropped.
    QCOMPARE(scalar(tdb.db(), QStringLiteral("SELECT count(*) FROM tSLA")).toInt(), 2);

    // Nor while a filter is typed: clearing the filter drops it unposted.
    whenShown(&editor, [&] {
        const int pos = editor.EditGrid->columnPosition(QStringLiteral("SLAname"));
        editor.EditGrid->setFilterText(pos, QStringLiteral("Silver"));
        editor.EditGrid->applyFilter();
        editor.bAdd->click();
        QVERIFY(slaList->setValue(QStringLiteral("SLAname"), QStringLiteral("Bronze")));
        editor.bClose->click();
    });
    editor.DoInfo();
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
    QCOMPARE(scalar(tdb.db(), QStringLiteral("SELECT count(*) FROM tSLA")).toInt(), 2);
    QCOMPARE(slaList->rowCount(), 2);
    QVERIFY(slaList->textFilters().values().join(QString()).isEmpty());
}

// The target's afterPost handler reloads the service level list, so choosing in DoEdit triggers a
// reload. The current row must survive both this reload and the window's refresh.
void TstDictionaries::rowKeptAcrossReloads()
{
    VLM_TEST_DATABASE(tdb);
    addSla(tdb.db(), QStringLiteral("Gold"));
    const int second = addSla(tdb.db(), QStringLiteral("Silver"));
    QSqlDatabase db = tdb.connect(Operator);
    auto slaList = openList(db, QStringLiteral("qSLA"));
    auto partners = openList(db, QStringLiteral("qCustomers"));
    // Posting the target reloads the list, as the request list's refresh
    // reloads every lookup list.
    connect(partners.get(), &DataSet::afterPost, this, [&] {
        slaList->close();
        QVERIFY(slaList->open());
    });
    TfrmEdit editor(slaList.get(), QStringLiteral("qSLA"));
    int afterRefresh = 0;
    whenShown(&editor, [&] {
        QVERIFY(slaList->locate(QStringLiteral("SLAid"), second));
        // A row added meanwhile comes first in the list.
        scalar(tdb.db(), QStringLiteral("INSERT INTO tSLA (SLAid, SLAname) VALUES (0, 'Early') RETURNING SLAid"));
        editor.bRefreshClick();
        afterRefresh = slaList->value(QStringLiteral("SLAid")).toInt();
        editor.bSelect->click();
    });
    QVERIFY(editor.DoEdit(QStringLiteral("SLAid"), partners.get(), QStringLiteral("SLAid")));
    // The refresh kept the list on the same key despite the shift.
    QCOMPARE(afterRefresh, second);
    // The reload after posting into the partner row also kept it.
    QCOMPARE(slaList->value(QStringLiteral("SLAid")).toInt(), second);
    QCOMPARE(partners->value(QStringLiteral("SLAid")).toInt(), second);
}

// The confirmation is replaced by a callback that records the question and returns answer. The
// first click is refused, the second accepted.
void TstDictionaries::deleteAsksFirst()
{
    VLM_TEST_DATABASE(tdb);
    addSla(tdb.db(), QStringLiteral("Gold"));
    QSqlDatabase db = tdb.connect(Operator);
    auto slaList = openList(db, QStringLiteral("qSLA"));
    TfrmEdit editor(slaList.get(), QStringLiteral("qSLA"));
    QStringList asked;
    bool answer = false;
    editor.setDeleteConfirmation([&](QWidget *, const QString &text) {
        asked << text;
        return answer;
    });
    whenShown(&editor, [&] {
        editor.bDel->click();
        answer = true;
        editor.bDel->click();
        editor.bClose->click();
    });
    editor.DoInfo();
    // Without a language file the question is the key.
    QCOMPARE(asked, (QStringList{QStringLiteral("DelRecord"), QStringLiteral("DelRecord")}));
    QCOMPARE(scalar(tdb.db(), QStringLiteral("SELECT count(*) FROM tSLA")).toInt(), 0);
}

// Both operator lists are run through the same refusals.
void TstDictionaries::operatorRowChangesRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("operators") << QStringLiteral("qUsers");
    QTest::newRow("responsible operators") << QStringLiteral("qUsersF");
}

// Two changes must be refused by the server, a login change and a new account, while a name change
// is stored. The two refusals are the only errors allowed.
void TstDictionaries::operatorRowChangesRefused()
{
    QFETCH(QString, name);
    VLM_TEST_DATABASE(tdb);
    const int anna = addOperator(tdb.db(), QStringLiteral("anna_login"), QStringLiteral("Anna"));
    QSqlDatabase db = tdb.connect(Operator);
    auto users = openList(db, name);
    TfrmEdit editor(users.get(), name);
    whenShown(&editor, [&] {
        // The name may change; the login may not.
        QVERIFY(users->locate(QStringLiteral("UserID"), anna));
        QVERIFY(users->setValue(QStringLiteral("LoginName"), QStringLiteral("boss")));
        // The pending login change is refused by the server here, one of the two errors counted
        // below. cancel then drops it from the list.
        editor.bRefreshClick();
        users->cancel();
        // Nor may an operator add an account.
        editor.bAdd->click();
        QVERIFY(users->setValue(QStringLiteral("UserName"), QStringLiteral("Mallory")));
        // Posting through the navigator's Post button brings the second refusal.
        editor.DBNavigator1->button(vlm::widgets::NavigatorBar::Post)->click();
        users->cancel();
        QVERIFY(users->locate(QStringLiteral("UserID"), anna));
        QVERIFY(users->setValue(QStringLiteral("UserName"), QStringLiteral("Anna K.")));
        // Closing posts the pending name change, which the server accepts.
        editor.bClose->click();
    });
    editor.DoInfo();
    QCOMPARE(m_errors.size(), 2);
    for (const QString &error : std::as_const(m_errors))
        QVERIFY2(error.contains(QLatin1String("permission denied")), qPrintable(error));
    QCOMPARE(scalar(tdb.db(), QStringLiteral("SELECT LoginName FROM tUsers WHERE UserID = ?"), {anna}).toString(),
             QStringLiteral("anna_login"));
    QCOMPARE(scalar(tdb.db(), QStringLiteral("SELECT UserName FROM tUsers WHERE UserID = ?"), {anna}).toString(),
             QStringLiteral("Anna K."));
    QCOMPARE(scalar(tdb.db(), QStringLiteral("SELECT count(*) FROM tUsers WHERE UserName = 'Mallory'")).toInt(), 0);
}

// byOperator picks the connection that runs the statements. reread lists the names the next
// refresh must read again, in the order of all in the test.
void TstDictionaries::refreshRereadsChangedListsOnly_data()
{
    QTest::addColumn<QStringList>("statements");
    QTest::addColumn<bool>("byOperator");  // else by the database's owner
    QTest::addColumn<QStringList>("reread");
    QTest::newRow("no change") << QStringList() << false << QStringList();
    QTest::newRow("priorities")
        << QStringList{QStringLiteral("UPDATE tPriorities SET PriorityName = 'Urgent' WHERE PriorityID = 1")} << false
        << QStringList{QStringLiteral("qPriority")};
    QTest::newRow("operators")
        << QStringList{QStringLiteral("INSERT INTO tUsers (UserName, Active, LoginName) VALUES ('Zed', 1, 'zed_login')")}
        << false << QStringList{QStringLiteral("qUsers"), QStringLiteral("qUsersF")};
    QTest::newRow("operator's name by an operator")
        << QStringList{QStringLiteral("UPDATE tUsers SET UserName = 'Nobody' WHERE UserID = 0")} << true
        << QStringList{QStringLiteral("qUsers"), QStringLiteral("qUsersF")};
    QTest::newRow("categories by an operator")
        << QStringList{QStringLiteral("INSERT INTO tCategories (CategoryName) VALUES ('Network')")} << true
        << QStringList{QStringLiteral("qCategories")};
    QTest::newRow("statuses") << QStringList{QStringLiteral("UPDATE tStatuses SET StatusName = 'Held' WHERE StatusID = 5")}
                              << false << QStringList{QStringLiteral("qStatuses")};
    QTest::newRow("partners by an operator")
        << QStringList{QStringLiteral("INSERT INTO tCustomers (CustomerName, Active) VALUES ('Northwind', 1)")} << true
        << QStringList{QStringLiteral("qCustomers")};
    QTest::newRow("partner deleted")
        << QStringList{QStringLiteral("DELETE FROM tCustomers WHERE CustomerName = 'Contoso'")} << false
        << QStringList{QStringLiteral("qCustomers")};
    QTest::newRow("types") << QStringList{QStringLiteral("UPDATE tTypes SET TypeName = 'Question' WHERE TypeID = 1")}
                           << false << QStringList{QStringLiteral("qTypes")};
    QTest::newRow("service levels by an operator")
        << QStringList{QStringLiteral("INSERT INTO tSLA (SLAname) VALUES ('Gold')")} << true
        << QStringList{QStringLiteral("qSLA")};
    // The statements touch tSLA before tCategories, yet qCategories is expected first: lastReread
    // follows the list order, not the order of the changes.
    QTest::newRow("two tables")
        << QStringList{QStringLiteral("INSERT INTO tSLA (SLAname) VALUES ('Gold')"),
                       QStringLiteral("INSERT INTO tCategories (CategoryName) VALUES ('Network')")}
        << false << QStringList{QStringLiteral("qCategories"), QStringLiteral("qSLA")};
    // tModels feeds none of the refreshed lists, so nothing is reread.
    QTest::newRow("a table no refreshed list reads")
        << QStringList{QStringLiteral("INSERT INTO tModels (ModelName) VALUES ('Router')")} << true << QStringList();
    // A change undone by ROLLBACK leaves its table as it was, so nothing is reread.
    QTest::newRow("rolled back")
        << QStringList{QStringLiteral("BEGIN"), QStringLiteral("INSERT INTO tCategories (CategoryName) VALUES ('Gone')"),
                       QStringLiteral("ROLLBACK")}
        << false << QStringList();
}

// The refresh reads a lookup list again when its table changed since the
// list was read, and only then; the lists it skips hold what the table holds.
void TstDictionaries::refreshRereadsChangedListsOnly()
{
    QFETCH(QStringList, statements);
    QFETCH(bool, byOperator);
    QFETCH(QStringList, reread);
    VLM_TEST_DATABASE(tdb);
    // Gives the "partner deleted" row a partner to delete.
    addPartner(tdb.db(), QStringLiteral("Contoso"), QVariant());
    QSqlDatabase db = tdb.connect(Operator);
    vlm::LookupLists lists(db);
    // Every list the refresh handles, in the order lastReread reports them.
    const QStringList all{QStringLiteral("qPriority"),  QStringLiteral("qUsers"),     QStringLiteral("qUsersF"),
                          QStringLiteral("qCategories"), QStringLiteral("qStatuses"), QStringLiteral("qCustomers"),
                          QStringLiteral("qTypes"),      QStringLiteral("qSLA")};
    QString error;
    // The partner list is read on demand; opened (here as a window opens
    // it, without its counter) the refresh reads it and keeps it current.
    QVERIFY(lists.customers()->open());
    // The first refresh reads all eight lists; the second, with nothing changed, reads none.
    QVERIFY2(lists.reopen(&error), qPrintable(error));
    QCOMPARE(lists.lastReread(), all);
    QVERIFY2(lists.reopen(&error), qPrintable(error));
    QCOMPARE(lists.lastReread(), QStringList());

    for (const QString &sql : std::as_const(statements)) {
        // Runs on the operator's connection or the owner's, as the row says.
        QSqlQuery q(byOperator ? db : tdb.db());
        QVERIFY2(q.exec(sql), qPrintable(q.lastError().text()));
    }
    QVERIFY2(lists.reopen(&error), qPrintable(error));
    QCOMPARE(lists.lastReread(), reread);
    // Each list, reread or not, must match a freshly opened copy cell by cell. This shows that the
    // skipped lists were still current.
    for (const QString &name : all) {
        const DataSet *list = lists.list(name);
        auto fresh = openList(db, name);
        QCOMPARE(list->rowCount(), fresh->rowCount());
        for (int row = 0; row < fresh->rowCount(); ++row)
            for (int field = 0; field < fresh->fieldCount(); ++field)
                QCOMPARE(list->displayText(row, field), fresh->displayText(row, field));
    }
    // Once everything is reread, the next refresh again finds nothing to read.
    QVERIFY2(lists.reopen(&error), qPrintable(error));
    QCOMPARE(lists.lastReread(), QStringList());
}

// A list that is not read again is left as it stands: current row, rows.
void TstDictionaries::unchangedListsKeepTheirRows()
{
    VLM_TEST_DATABASE(tdb);
    addPartner(tdb.db(), QStringLiteral("Contoso"), QVariant());
    addPartner(tdb.db(), QStringLiteral("Fabrikam"), QVariant());
    QSqlDatabase db = tdb.connect(Operator);
    vlm::LookupLists lists(db);
    QString error;
    // The partner list is read on demand, so it is opened before the refreshes.
    QVERIFY2(lists.demand(QStringLiteral("qCustomers"), &error), qPrintable(error));
    QVERIFY2(lists.reopen(&error), qPrintable(error));
    DataSet *partners = lists.customers();
    QVERIFY(partners->locate(QStringLiteral("CustomerName"), QStringLiteral("Fabrikam")));
    const int row = partners->currentRow();
    // The second partner by name sits after the first. A list reset to its first row would
    // therefore be caught.
    QVERIFY(row > 0);
    QVERIFY2(lists.reopen(&error), qPrintable(error));
    QCOMPARE(partners->currentRow(), row);
    // A list closed meanwhile is read again whether or not its table changed.
    lists.categories()->close();
    QVERIFY2(lists.reopen(&error), qPrintable(error));
    QCOMPARE(lists.lastReread(), QStringList{QStringLiteral("qCategories")});
    QVERIFY(lists.categories()->isOpen());
}

// The partner list is read only when something needs it: the refresh
// leaves a closed list closed; demand() reads it once, a demand while it is
// open reads nothing, and a change of tCustomers is read by the next
// refresh.
void TstDictionaries::partnerListOnDemand()
{
    VLM_TEST_DATABASE(tdb);
    addPartner(tdb.db(), QStringLiteral("Contoso"), QVariant());
    QSqlDatabase db = tdb.connect(Operator);
    vlm::LookupLists lists(db);
    DataSet *partners = lists.customers();
    // Each afterOpen is one read of the partner list.
    QSignalSpy reads(partners, &DataSet::afterOpen);
    QString error;
    // The refresh leaves the partner list closed because nothing has demanded it yet.
    QVERIFY2(lists.reopen(&error), qPrintable(error));
    QVERIFY(!lists.lastReread().contains(QStringLiteral("qCustomers")));
    QVERIFY(!partners->isOpen());

    // The demander is called below both before and after the list is open.
    const auto demand = lists.demander(QStringLiteral("qCustomers"));
    QVERIFY2(demand(&error), qPrintable(error));
    QVERIFY(partners->isOpen());
    // A second demand while the list is open reads nothing, which keeps the count at 1.
    QVERIFY2(demand(&error), qPrintable(error));
    QVERIFY2(lists.reopen(&error), qPrintable(error));
    QCOMPARE(reads.count(), 1);
    QCOMPARE(lists.lastReread(), QStringList());

    addPartner(tdb.db(), QStringLiteral("Northwind"), QVariant());
    // Added through the owner's connection, the new partner is not in the list until the next
    // refresh.
    QVERIFY(!partners->locate(QStringLiteral("CustomerName"), QStringLiteral("Northwind")));
    QVERIFY2(lists.reopen(&error), qPrintable(error));
    QCOMPARE(lists.lastReread(), QStringList{QStringLiteral("qCustomers")});
    QCOMPARE(reads.count(), 2);
    QVERIFY(partners->locate(QStringLiteral("CustomerName"), QStringLiteral("Northwind")));
    QVERIFY2(demand(&error), qPrintable(error));
    // Demand after the refresh reads nothing more.
    QCOMPARE(reads.count(), 2);
}

// QTEST_MAIN supplies main(). The .moc include below is needed because this Q_OBJECT class is
// declared in a .cpp file.
QTEST_MAIN(TstDictionaries)
#include "tst_dictionaries.moc"
