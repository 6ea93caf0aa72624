// The administration tool's window: the account list, the password
// button's state, the login synchronisation, delete and close, and the
// database upgrade.
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>

#include "adminfixture.h"
#include "db/statements.h"
#include "errorcollector.h"
#include "ini/inifile.h"
#include "widgets/datagrid.h"

namespace {

// Admin is created with vlm_admin and vlm_owner; every upgrade row that uses it expects the
// upgrade to go through.
const QString Admin = QStringLiteral("tst_admwin_admin");      // may upgrade
// PlainAdmin has vlm_admin alone, and its upgrade row expects the error text "permission denied to
// set role".
const QString PlainAdmin = QStringLiteral("tst_admwin_plain");  // may not
// NewLogin is made by the window's login update; updateLoginsPostsNewRow drops it before and
// after, and cleanupTestCase drops it too, in case a run stopped between the two.
const QString NewLogin = QStringLiteral("tst_admwin_new");
// NoRights is created with an empty role list, which startStopsWithoutTheList relies on for the
// server's refusal.
const QString NoRights = QStringLiteral("tst_admwin_norights");  // may log on, not read the accounts

QString runtimeDir()
{
    // Empty when VLM_RUNTIME_DIR is not set; the tests pass this folder to the window as its
    // program folder.
    return QString::fromLocal8Bit(qgetenv("VLM_RUNTIME_DIR"));
}

// Reads a message from the Messages section of vlmEnglish.ini in the runtime folder, so that
// expected texts follow the language file rather than copies written into the tests; an empty
// string is returned when the key is absent.
QString english(const char *key)
{
    const vlm::IniFile ini(runtimeDir() + QStringLiteral("/vlmEnglish.ini"));
    return ini.ReadString(QStringLiteral("Messages"), QLatin1String(key), QString());
}

// A body of the request trigger's user function that the upgrade replaces.
const QString MarkerSql = QStringLiteral(
    "CREATE OR REPLACE FUNCTION vlm_current_user() RETURNS integer LANGUAGE plpgsql STABLE "
    "SET search_path = public, pg_temp AS $$ BEGIN RETURN -7; END $$");

}  // namespace

// QTest runs each private slot as a test case: initTestCase and cleanupTestCase once around all of
// them, init before each, and a slot with a _data partner once per row of its table.
class TstAdminWindow : public QObject
{
    Q_OBJECT

private slots:
    // Redirects QSettings before anything else, then creates the three logins only when a test
    // database is configured.
    void initTestCase();
    void cleanupTestCase();
    void init();
    void statementsPrepare();
    void accountList();
    void startStopsWithoutTheList();
    void resetButton_data();
    void resetButton();
    void updateLoginsPostsNewRow();
    void deleteAsks();
    void closePostsEdit();
    void upgrade_data();
    void upgrade();

private:
    // User-scope settings written by the window land in this temporary folder and go with it when
    // the test object ends.
    QTemporaryDir m_settingsDir;
    // collectErrors gathers the error texts shown during a case here; the cases expect it to be
    // empty, or to hold exactly one text.
    QStringList m_errors;
};

void TstAdminWindow::initTestCase()
{
    // Both formats are redirected, so the settings stay in the temporary folder whichever one the
    // window uses.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settingsDir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_settingsDir.path());
    if (!TestDatabase::configured())
        return;
    TestDatabase tdb;
    // The second argument holds the memberships; the string is passed to createLogin as it stands.
    QVERIFY(createLogin(tdb.db(), Admin, QStringLiteral("vlm_admin, vlm_owner")));
    QVERIFY(createLogin(tdb.db(), PlainAdmin, QStringLiteral("vlm_admin")));
    QVERIFY(createLogin(tdb.db(), NoRights, QString()));
}

void TstAdminWindow::cleanupTestCase()
{
    // All four are dropped, including NewLogin, so no role from this program stays on the server,
    // whose roles outlive the test database.
    dropLogins({Admin, PlainAdmin, NewLogin, NoRights});
}

void TstAdminWindow::init()
{
    // Runs before every case, so each case begins with collectErrors set up on m_errors.
    collectErrors(m_errors);
}

void TstAdminWindow::statementsPrepare()
{
    VLM_TEST_DATABASE(tdb);
    vlm::admin::TMainForm window;  // registers the statements
    // Preparing over Admin's connection checks each statement under that login's rights as well as
    // its syntax.
    QSqlDatabase db = tdb.connect(Admin);
    int count = 0;
    // Only names beginning with "admin/" are tried; name.mid(6) drops that six-character prefix,
    // e.g. "admin/Foo" becomes "Foo", the key passed with the "admin" group.
    for (const QString &name : vlm::db::statementNames()) {
        // SET is run as it stands: the server prepares no SET.
        if (!name.startsWith(QLatin1String("admin/")) || name == QLatin1String("admin/SetOwnerRole"))
            continue;
        ++count;
        QSqlQuery q(db);
        QVERIFY2(q.prepare(vlm::db::statement(QStringLiteral("admin"), name.mid(6))),
                 qPrintable(name + QLatin1String(": ") + q.lastError().text()));
    }
    // A lower bound, so that the loop cannot pass by finding no admin statement at all.
    QVERIFY(count >= 5);
}

void TstAdminWindow::accountList()
{
    VLM_TEST_DATABASE(tdb);
    // Active and inactive rows with names out of order, so the sort in the list can be checked.
    addAccount(tdb.db(), QStringLiteral("Zoe"), 1, 0, QStringLiteral("zoe"));
    addAccount(tdb.db(), QStringLiteral("Adam"), 0, 0, QStringLiteral("adam"));
    addAccount(tdb.db(), QStringLiteral("Bert"), 1, 1, QStringLiteral("bert"));
    auto window = startAdmin(tdb, Admin, runtimeDir());
    QVERIFY(window);

    // Names are compared in lower case, so the case in which the server reports them does not
    // matter.
    const QStringList fields = {"userid", "username", "level", "notes", "active", "loginname", "winauthentication",
                                "checknuissues"};
    QCOMPARE(window->qUsers->fieldCount(), fields.size());
    for (int i = 0; i < fields.size(); ++i)
        QCOMPARE(window->qUsers->fieldName(i).toLower(), fields.at(i));
    // Active accounts first, each group by name.
    QStringList names;
    // Column 1 is username. Bert and Zoe are active and sort by name; the inactive group follows,
    // with "(not assigned)" before Adam because "(" sorts before "A".
    for (int row = 0; row < window->qUsers->rowCount(); ++row)
        names << window->qUsers->value(row, 1).toString();
    QCOMPARE(names, QStringList({"Bert", "Zoe", "(not assigned)", "Adam"}));
    // Titles from the Fields section; the window's texts translated.
    QCOMPARE(window->Grid->columnTitle(5), QStringLiteral("Login"));
    QCOMPARE(window->bUpdateLogins->text(), QStringLiteral("Update logins"));
    QCOMPARE(window->bAdd->toolTip(), QStringLiteral("Add"));
    // The password dialog exists once start-up is done.
    QVERIFY(window->ChangePass);
    QCOMPARE(window->ChangePass->windowTitle(), QStringLiteral("Change password"));
    QVERIFY(m_errors.isEmpty());
}

void TstAdminWindow::startStopsWithoutTheList()
{
    VLM_TEST_DATABASE(tdb);
    // Built by hand instead of through startAdmin, so that the false result of FormCreate can be
    // checked directly.
    vlm::admin::TMainForm window;
    window.setProgramFolder(runtimeDir());
    // Made before FormCreate, so that it is in place when start-up logs on as NoRights.
    AdminDriver driver(tdb, NoRights);
    // The server's reason is shown once, and the program goes no further.
    QVERIFY(!window.FormCreate());
    // Exactly one text: the refusal is reported once, not once per step that follows.
    QCOMPARE(m_errors.size(), 1);
    QVERIFY2(m_errors.first().contains(QLatin1String("permission denied")), qPrintable(m_errors.first()));
    // The account list was never opened.
    QVERIFY(!window.qUsers->isOpen());
}

void TstAdminWindow::resetButton_data()
{
    // QVariant columns let a row hold a NULL (an invalid QVariant) as well as a value.
    QTest::addColumn<QVariant>("active");
    QTest::addColumn<QVariant>("winAuth");
    QTest::addColumn<QVariant>("loginName");
    QTest::addColumn<bool>("enabled");
    const QVariant null;
    // Only the first two rows enable the button: a NULL Windows flag counts as a password login,
    // while a NULL Active, an empty login and a NULL login all disable it.
    QTest::newRow("active password login") << QVariant(1) << QVariant(0) << QVariant("anna") << true;
    QTest::newRow("Windows flag NULL") << QVariant(1) << null << QVariant("anna") << true;
    QTest::newRow("inactive") << QVariant(0) << QVariant(0) << QVariant("anna") << false;
    QTest::newRow("active NULL") << null << QVariant(0) << QVariant("anna") << false;
    QTest::newRow("Windows account") << QVariant(1) << QVariant(1) << QVariant("anna") << false;
    QTest::newRow("empty login") << QVariant(1) << QVariant(0) << QVariant("") << false;
    QTest::newRow("NULL login") << QVariant(1) << QVariant(0) << null << false;
}

void TstAdminWindow::resetButton()
{
    QFETCH(QVariant, active);
    QFETCH(QVariant, winAuth);
    QFETCH(QVariant, loginName);
    QFETCH(bool, enabled);
    VLM_TEST_DATABASE(tdb);
    // The row is stored with the values of the data row; its id is used to move onto it.
    const int id = addAccount(tdb.db(), QStringLiteral("Anna"), active, winAuth, loginName);
    auto window = startAdmin(tdb, Admin, runtimeDir());
    QVERIFY(window);

    // The fixed row "(not assigned)" is inactive without a login.
    QVERIFY(window->qUsers->locate(QStringLiteral("UserID"), 0));
    QVERIFY(!window->bResetPass->isEnabled());
    QVERIFY(window->qUsers->locate(QStringLiteral("UserID"), id));
    QCOMPARE(window->bResetPass->isEnabled(), enabled);
    // An edit of the row counts at once.
    QVERIFY(window->qUsers->setValue(QStringLiteral("Active"), 0));
    QVERIFY(!window->bResetPass->isEnabled());
    window->qUsers->cancel();
    QCOMPARE(window->bResetPass->isEnabled(), enabled);

    // No rows at all.
    execOrFail(tdb.db(), QStringLiteral("DELETE FROM tUsers"));
    window->bRefreshClick();
    QVERIFY(window->qUsers->isEmpty());
    QVERIFY(!window->bResetPass->isEnabled());
    QVERIFY(m_errors.isEmpty());
}

void TstAdminWindow::updateLoginsPostsNewRow()
{
    VLM_TEST_DATABASE(tdb);
    // With any earlier NewLogin dropped first, the pg_roles count below can reach 1 only through
    // this run.
    dropLogins({NewLogin});
    // The test's own logins keep their rows, so the login made is the one
    // change.
    addAccount(tdb.db(), QStringLiteral("Admin"), 1, 0, Admin);
    addAccount(tdb.db(), QStringLiteral("Plain admin"), 1, 0, PlainAdmin);
    auto window = startAdmin(tdb, Admin, runtimeDir());
    QVERIFY(window);

    // Moves qUsers into Insert state; the three values below stay unposted until the login update.
    window->bAddClick();
    QCOMPARE(window->qUsers->state(), vlm::data::DataSet::State::Insert);
    QVERIFY(window->qUsers->setValue(QStringLiteral("UserName"), QStringLiteral("New operator")));
    QVERIFY(window->qUsers->setValue(QStringLiteral("Active"), 1));
    QVERIFY(window->qUsers->setValue(QStringLiteral("LoginName"), NewLogin));
    // Made before the click, so it answers the window's message box.
    AdminDriver driver(tdb, Admin);
    window->bUpdateLoginsClick();

    QVERIFY(m_errors.isEmpty());
    // The row was posted, and the role was created on the server.
    QCOMPARE(scalar(tdb.db(), QStringLiteral("select count(*) from tUsers where LoginName = ?"), {NewLogin}).toInt(), 1);
    QCOMPARE(scalar(tdb.db(), QStringLiteral("select count(*) from pg_roles where rolname = ?"), {NewLogin}).toInt(), 1);
    // One message, whose text ends in " 1": exactly one login was made, since the test's own
    // logins already have rows.
    QCOMPARE(driver.texts, QStringList(english("LoginsUpdated") + QStringLiteral(" 1")));
    // Drops the role made here, so that a later run starts without it.
    dropLogins({NewLogin});
}

void TstAdminWindow::deleteAsks()
{
    VLM_TEST_DATABASE(tdb);
    const int id = addAccount(tdb.db(), QStringLiteral("Gone"), 1, 0, QStringLiteral("gone"));
    auto window = startAdmin(tdb, Admin, runtimeDir());
    QVERIFY(window);
    QVERIFY(window->qUsers->locate(QStringLiteral("UserID"), id));
    const QString count = QStringLiteral("select count(*) from tUsers where UserID = ?");

    AdminDriver driver(tdb, Admin);
    // With answerNo set, the confirmation is refused and the row must stay.
    driver.answerNo = true;
    window->bDelClick();
    // The question is the only text shown; declining it brings no further message.
    QCOMPARE(driver.texts, QStringList(english("DelRecord")));
    QCOMPARE(scalar(tdb.db(), count, {id}).toInt(), 1);

    driver.answerNo = false;
    // This time the question is answered yes and the row is deleted.
    window->bDelClick();
    QCOMPARE(scalar(tdb.db(), count, {id}).toInt(), 0);
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
}

void TstAdminWindow::closePostsEdit()
{
    VLM_TEST_DATABASE(tdb);
    const int id = addAccount(tdb.db(), QStringLiteral("Old name"), 1, 0, QStringLiteral("oldname"));
    auto window = startAdmin(tdb, Admin, runtimeDir());
    QVERIFY(window);
    QVERIFY(window->qUsers->locate(QStringLiteral("UserID"), id));
    QVERIFY(window->qUsers->setValue(QStringLiteral("UserName"), QStringLiteral("New name")));
    // close() returns true, so closing was not held back by the pending edit.
    QVERIFY(window->close());
    // The database holds the new name: closing posted the edit.
    QCOMPARE(scalar(tdb.db(), QStringLiteral("select UserName from tUsers where UserID = ?"), {id}).toString(),
             QStringLiteral("New name"));

    // A refresh posts a changed row before it reloads.
    window = startAdmin(tdb, Admin, runtimeDir());
    QVERIFY(window);
    QVERIFY(window->qUsers->locate(QStringLiteral("UserID"), id));
    QVERIFY(window->qUsers->setValue(QStringLiteral("UserName"), QStringLiteral("Refreshed name")));
    window->bRefreshClick();
    QCOMPARE(scalar(tdb.db(), QStringLiteral("select UserName from tUsers where UserID = ?"), {id}).toString(),
             QStringLiteral("Refreshed name"));
    QVERIFY(window->close());

    // A row being added is not stored by closing.
    window = startAdmin(tdb, Admin, runtimeDir());
    QVERIFY(window);
    // qUsers is in Insert state, so the row exists only in memory.
    window->bAddClick();
    QVERIFY(window->qUsers->setValue(QStringLiteral("UserName"), QStringLiteral("Never stored")));
    QVERIFY(window->close());
    // A count of 0 shows that closing threw the new row away.
    QCOMPARE(scalar(tdb.db(), QStringLiteral("select count(*) from tUsers where UserName = 'Never stored'")).toInt(), 0);
    QVERIFY(m_errors.isEmpty());
}

void TstAdminWindow::upgrade_data()
{
    // DBVersion is set to the row's version before start-up; a successful upgrade leaves it at
    // 1.62, and 1.63 is refused with the DBNewer text followed by the version.
    QTest::addColumn<double>("version");
    QTest::addColumn<QString>("login");
    QTest::addColumn<bool>("failingStamp");
    QTest::addColumn<int>("runs");
    QTest::addColumn<QString>("error");  // empty: the upgrade succeeds
    QTest::newRow("current database") << 1.62 << Admin << false << 1 << QString();
    QTest::newRow("older database") << 1.5 << Admin << false << 1 << QString();
    // Two runs: a second upgrade of a current database must also succeed, and show its message
    // again.
    QTest::newRow("twice") << 1.5 << Admin << false << 2 << QString();
    QTest::newRow("newer database") << 1.63 << Admin << false << 1 << english("DBNewer") + QStringLiteral(" 1.63");
    // failingStamp installs a trigger that makes any update of SystemSettings raise "stamp
    // refused".
    QTest::newRow("stamp fails") << 1.5 << Admin << true << 1 << QStringLiteral("stamp refused");
    QTest::newRow("login without the right") << 1.5 << PlainAdmin << false << 1
                                              << QStringLiteral("permission denied to set role");
}

void TstAdminWindow::upgrade()
{
    QFETCH(double, version);
    QFETCH(QString, login);
    QFETCH(bool, failingStamp);
    QFETCH(int, runs);
    QFETCH(QString, error);
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase super = tdb.db();
    // Installs vlm_current_user returning -7: 0 afterwards shows the upgrade replaced it, while -7
    // shows it was left as it was.
    execOrFail(super, MarkerSql);
    // The version is set over the superuser connection before the window starts.
    execOrFail(super, QStringLiteral("UPDATE SystemSettings SET DBVersion = ?"), {version});
    if (failingStamp) {
        execOrFail(super, QStringLiteral("CREATE FUNCTION tst_refuse() RETURNS trigger LANGUAGE plpgsql "
                                         "AS $$ BEGIN RAISE EXCEPTION 'stamp refused'; END $$"));
        // A BEFORE UPDATE trigger on SystemSettings, so writing the version fails; the marker
        // still at -7 afterwards shows that the upgrade's earlier steps were undone with it.
        execOrFail(super, QStringLiteral("CREATE TRIGGER tst_refuse BEFORE UPDATE ON SystemSettings "
                                         "FOR EACH ROW EXECUTE FUNCTION tst_refuse()"));
    }
    // This account carries the unposted edit made below.
    const int id = addAccount(super, QStringLiteral("Edited"), 1, 0, QStringLiteral("edited"));
    auto window = startAdmin(tdb, login, runtimeDir());
    QVERIFY(window);
    // A pending edit is stored first.
    QVERIFY(window->qUsers->locate(QStringLiteral("UserID"), id));
    QVERIFY(window->qUsers->setValue(QStringLiteral("Notes"), QStringLiteral("posted")));

    // Made after the window has started, so it answers only the messages that the upgrade clicks
    // bring up.
    AdminDriver driver(tdb, login);
    for (int i = 0; i < runs; ++i)
        window->bUpgradeClick();
    QCOMPARE(scalar(super, QStringLiteral("select Notes from tUsers where UserID = ?"), {id}).toString(),
             QStringLiteral("posted"));

    // Gathers the distinct owners of public functions whose names begin with vlm; anything but
    // "vlm_owner" alone, e.g. a second owner's name in the list, fails the check in both branches.
    const QString owners = QStringLiteral(
        "select string_agg(distinct proowner::regrole::text, ',') from pg_proc "
        "where pronamespace = 'public'::regnamespace and proname like 'vlm%'");
    QCOMPARE(scalar(super, owners).toString(), QStringLiteral("vlm_owner"));
    if (error.isEmpty()) {
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
        // One DBUpdated message per run.
        QCOMPARE(driver.texts, QStringList(runs, english("DBUpdated")));
        QCOMPARE(scalar(super, QStringLiteral("select vlm_current_user()")).toInt(), 0);
        QCOMPARE(scalar(super, QStringLiteral("select DBVersion from SystemSettings")).toDouble(), 1.62);
        // The replaced trigger writes the history of a new request.
        const int issue = scalar(super, QStringLiteral("insert into tIssues (UserID, CustomerID, Subject) "
                                                       "values (0, 1, 'After the upgrade') returning IssueID"))
                              .toInt();
        QCOMPARE(scalar(super, QStringLiteral("select count(*) from tIssueHistory where IssueID = ? "
                                              "and ActionTypeID = 1"),
                        {issue})
                     .toInt(),
                 1);
    } else {
        // On failure no message goes through the driver; the one error text is gathered in
        // m_errors instead.
        QVERIFY(driver.texts.isEmpty());
        QCOMPARE(m_errors.size(), 1);
        QVERIFY2(m_errors.first().contains(error), qPrintable(m_errors.first()));
        // Nothing changed.
        QCOMPARE(scalar(super, QStringLiteral("select vlm_current_user()")).toInt(), -7);
        // DBVersion keeps the value set before start-up.
        QCOMPARE(scalar(super, QStringLiteral("select DBVersion from SystemSettings")).toDouble(), version);
    }
    // The connection is usable afterwards: the transaction has ended.
    window->bRefreshClick();
    QVERIFY(window->qUsers->isOpen());
}

QTEST_MAIN(TstAdminWindow)
#include "tst_adminwindow.moc"
