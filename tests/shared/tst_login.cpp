/*
 * Drives the login dialog TfrmLogin through first start, translation, restored choices, the
 * autologon countdown, failed and cancelled logons, and real logons against a test PostgreSQL
 * server. Each test writes the settings it needs with store, builds a TestHost over a language
 * folder, calls vlm::LoadLanguage and only then creates the dialog, whose fields then show what
 * was stored. The countdown is stepped by calling LogonTimerTimer directly, after driveTimer has
 * pushed the real timer out of reach. Message boxes raised on the way are answered by a BoxCatcher
 * made just before the step that logs on, and their texts and icons are checked afterwards.
 */
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QTimer>

#include <pwd.h>
#include <unistd.h>

#include "fmLogin.h"
#include "pubprocs.h"
#include "testdatabase.h"
#include "testhost.h"

using vlm::TfrmLogin;

namespace {

// Answers every message box that opens while it lives and keeps its text.
class BoxCatcher : public QObject
{
public:
    // Polling is needed because a box shown with exec blocks its caller in a nested event loop.
    // This timer keeps firing inside that loop, so the box is answered and the call under test
    // returns.
    BoxCatcher()
    {
        m_timer.setInterval(10);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            // Only a QMessageBox is answered. Any other modal widget, such as the login dialog
            // itself, makes the cast yield null, and the tick does nothing.
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                texts << box->text();
                icons << box->icon();
                // Accepting closes the box. Texts and icons grow together, so index i of each list
                // belongs to the same box.
                box->accept();
            }
        });
        m_timer.start();
    }
    QStringList texts;
    QList<QMessageBox::Icon> icons;

private:
    // Lives as long as the catcher, so catching stops when the catcher leaves its scope.
    QTimer m_timer;
};

// A dialog whose countdown the test drives: the real timer stays active
// (so that its stop can be seen) but never fires during a test.
void driveTimer(TfrmLogin &dlg)
{
    // One hour is far beyond any test's run, so the timer stays active without firing, and the
    // tests call LogonTimerTimer for each tick themselves.
    dlg.LogonTimer->setInterval(3600 * 1000);
    // The dialog must already have started its countdown when it was built; later checks prove
    // that a logon stops it.
    QVERIFY(dlg.LogonTimer->isActive());
}

void store(const QString &name, const QVariant &value)
{
    // The same scope is used for writing and reading; restoresStoredChoices shows that the dialog
    // reads it too, when the stored login appears in the form.
    QSettings settings(QStringLiteral("Brenwick"), QStringLiteral("VLM"));
    settings.setValue(name, value);
}

QVariant stored(const QString &name)
{
    QSettings settings(QStringLiteral("Brenwick"), QStringLiteral("VLM"));
    // An absent key gives an invalid QVariant, which the tests check with isNull to prove that
    // nothing was stored.
    return settings.value(name);
}

// A socket folder that does not exist, so any logon against it fails with a box whose text
// contains this path.
const QString NoServer = QStringLiteral("/nonexistent/velmora/socket");

// Role statements cannot be prepared: run them as plain text.
bool runPlain(QSqlDatabase db, const QString &sql)
{
    QSqlQuery q(db);
    // Running the text directly avoids a separate prepare step. A failure is logged with the
    // server's message and returned as false for QVERIFY.
    if (q.exec(sql))
        return true;
    qWarning("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
    return false;
}

QString osAccount()
{
    // Name of the effective user's account, or an empty string when the system has no entry for
    // that user id.
    const passwd *pw = getpwuid(geteuid());
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QString();
}

}  // namespace

// Both temporary folders live for the whole run. One holds the settings; the other is an empty
// language folder, so the dialog finds no language file.
class TstLogin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void firstStart();
    void translated_data();
    void translated();
    void restoresStoredChoices_data();
    void restoresStoredChoices();
    void countdown();
    void untickAndTickAgain();
    void failedAutoLogonKeepsDialog();
    void okStoresChoicesButNoPassword();
    void escDoesNothing();
    void closeBoxAndCancel_data();
    void closeBoxAndCancel();
    void passwordLogin();
    void wrongPasswordShowsServerText();
    void operatingSystemLogin();

private:
    QTemporaryDir m_settingsDir;
    QTemporaryDir m_noLanguage;
};

void TstLogin::initTestCase()
{
    // Both folders must exist before the settings are redirected, since every later test reads and
    // writes settings there.
    QVERIFY(m_settingsDir.isValid() && m_noLanguage.isValid());
    useOwnSettings(m_settingsDir);
    // passwordLogin expects the server to report this name as the session's application name.
    QCoreApplication::setApplicationName(QStringLiteral("Velmora"));
}

void TstLogin::init()
{
    // Runs before every test function and every data row, so no stored choice carries over from
    // one case to the next.
    clearSettings();
}

void TstLogin::firstStart()
{
    TestHost host(m_noLanguage.path());
    vlm::LoadLanguage();
    TfrmLogin dlg;
    dlg.show();
    QCOMPARE(dlg.windowTitle(), QString());  // no language file: empty caption
    // Without a language file the caption is empty, while the labels and buttons keep the texts
    // the form was built with.
    QCOMPARE(dlg.lDBServer->text(), QStringLiteral("DB Server Name:"));
    QCOMPARE(dlg.bCancel->text(), QStringLiteral("Отмена"));
    QCOMPARE(dlg.edServer->text(), QStringLiteral("."));
    QCOMPARE(dlg.edDB->text(), QStringLiteral("ZEDIDARIRED"));
    QCOMPARE(dlg.edLogin->text(), QStringLiteral("sa"));
    QCOMPARE(dlg.edPassword->text(), QString());
    QCOMPARE(dlg.edPassword->echoMode(), QLineEdit::Password);
    QVERIFY(!dlg.cbWinSec->isChecked());
    QVERIFY(!dlg.cbAutoLogon->isChecked());
    QVERIFY(dlg.edLogin->isEnabled() && dlg.edPassword->isEnabled());
    // Focus starts in the password field and OK is the default button, so typing a password and
    // pressing Enter logs on.
    QCOMPARE(dlg.focusWidget(), dlg.edPassword);
    QVERIFY(dlg.bOK->isDefault());
    // Six ticks of one second. Each call of LogonTimerTimer lowers Countdown before showing it, so
    // the first tick shows 5 and the sixth shows 0 and logs on.
    QCOMPARE(dlg.Countdown, 6);
    QCOMPARE(dlg.LogonTimer->interval(), 1000);
    QVERIFY(dlg.LogonTimer->isActive());
    QCOMPARE(vlm::HelpContextOf(dlg.edServer), 113);
}

void TstLogin::translated_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("cancel");
    QTest::addColumn<QString>("countdown");
    QTest::newRow("English") << 0 << "Login" << "Cancel" << "Autologon in 5 sec";
    QTest::newRow("Russian") << 1 << QStringLiteral("Вход") << QStringLiteral("Отмена")
                             << QStringLiteral("Автовход через 5 сек");
}

void TstLogin::translated()
{
    QFETCH(int, language);
    QFETCH(QString, caption);
    QFETCH(QString, cancel);
    QFETCH(QString, countdown);
    // The language files the build put beside the programs.
    store(QStringLiteral("Language"), language);
    store(QStringLiteral("AutoLogon"), 1);
    // VLM_RUNTIME_DIR names the folder with the built language files; the stored Language, 0 or 1,
    // picks which one is loaded.
    TestHost host(QString::fromLocal8Bit(qgetenv("VLM_RUNTIME_DIR")));
    vlm::LoadLanguage();
    TfrmLogin dlg;
    driveTimer(dlg);
    dlg.show();
    QCOMPARE(dlg.windowTitle(), caption);
    QCOMPARE(dlg.bCancel->text(), cancel);
    // One tick takes Countdown from 6 to 5, which gives the translated five-second text.
    dlg.LogonTimerTimer();
    QCOMPARE(dlg.lblALTIME->text(), countdown);
}

void TstLogin::restoresStoredChoices_data()
{
    QTest::addColumn<QVariant>("winSecurity");
    QTest::addColumn<bool>("ticked");
    QTest::newRow("1") << QVariant(1) << true;
    QTest::newRow("0") << QVariant(0) << false;
    QTest::newRow("absent") << QVariant() << false;
}

void TstLogin::restoresStoredChoices()
{
    QFETCH(QVariant, winSecurity);
    QFETCH(bool, ticked);
    store(QStringLiteral("LastLogin"), QStringLiteral("bob"));
    store(QStringLiteral("ServerName"), QStringLiteral("db.example:5433"));
    store(QStringLiteral("DataBase"), QStringLiteral("desk"));
    // The absent row leaves WinSecurity unset, and that must read as unticked.
    if (winSecurity.isValid())
        store(QStringLiteral("WinSecurity"), winSecurity);
    TestHost host(m_noLanguage.path());
    vlm::LoadLanguage();
    TfrmLogin dlg;
    dlg.show();
    QCOMPARE(dlg.edLogin->text(), QStringLiteral("bob"));
    QCOMPARE(dlg.edServer->text(), QStringLiteral("db.example:5433"));
    QCOMPARE(dlg.edDB->text(), QStringLiteral("desk"));
    QCOMPARE(dlg.cbWinSec->isChecked(), ticked);
    // A ticked box disables the login and password fields.
    QCOMPARE(dlg.edLogin->isEnabled(), !ticked);
    QCOMPARE(dlg.edPassword->isEnabled(), !ticked);
    QVERIFY(!dlg.cbAutoLogon->isChecked());
    // The operator's click toggles the fields back.
    dlg.cbWinSec->click();
    QCOMPARE(dlg.edLogin->isEnabled(), ticked);
    QCOMPARE(dlg.edPassword->isEnabled(), ticked);
}

void TstLogin::countdown()
{
    // AutoLogon 1 ticks the autologon box. The missing server makes the sixth tick's logon fail
    // with a single box.
    store(QStringLiteral("AutoLogon"), 1);
    store(QStringLiteral("ServerName"), NoServer);
    TestHost host(m_noLanguage.path());
    vlm::LoadLanguage();
    TfrmLogin dlg;
    driveTimer(dlg);
    // open shows the dialog without blocking, so the test can keep calling the tick handler.
    dlg.open();
    QVERIFY(dlg.cbAutoLogon->isChecked());
    // Ticks 1 to 5 bring Countdown from 6 down to 1, each showing the number left and leaving the
    // timer running.
    for (int left = 5; left >= 1; --left) {
        dlg.LogonTimerTimer();
        QVERIFY(dlg.lblALTIME->isVisible());
        QCOMPARE(dlg.lblALTIME->text(), QStringLiteral("Autologon in %1 sec").arg(left));
        QVERIFY(dlg.LogonTimer->isActive());
    }
    QVERIFY(stored(QStringLiteral("LastLogin")).isNull());  // not yet logging on
    // Created only now, so the count of 1 covers just the box raised by the sixth tick.
    BoxCatcher boxes;
    dlg.LogonTimerTimer();  // the sixth tick logs on
    QCOMPARE(dlg.lblALTIME->text(), QStringLiteral("Autologon in 0 sec"));
    QVERIFY(!dlg.LogonTimer->isActive());
    QCOMPARE(boxes.texts.size(), 1);
    // The choices are stored when the logon starts, before it fails, so the default login sa is
    // kept.
    QCOMPARE(stored(QStringLiteral("LastLogin")).toString(), QStringLiteral("sa"));
}

void TstLogin::untickAndTickAgain()
{
    store(QStringLiteral("AutoLogon"), 1);
    TestHost host(m_noLanguage.path());
    vlm::LoadLanguage();
    TfrmLogin dlg;
    driveTimer(dlg);
    dlg.show();
    dlg.LogonTimerTimer();
    dlg.LogonTimerTimer();
    QCOMPARE(dlg.lblALTIME->text(), QStringLiteral("Autologon in 4 sec"));
    dlg.cbAutoLogon->click();  // untick: the next tick hides the label and resets the count
    // The label stays until the next tick handles the unticked box.
    QVERIFY(dlg.lblALTIME->isVisible());
    dlg.LogonTimerTimer();
    QVERIFY(!dlg.lblALTIME->isVisible());
    // Back to the starting value of 6, so ticking again gives a full countdown, and the next tick
    // shows 5.
    QCOMPARE(dlg.Countdown, 6);
    dlg.cbAutoLogon->click();  // tick again: the count starts over
    dlg.LogonTimerTimer();
    QVERIFY(dlg.lblALTIME->isVisible());
    QCOMPARE(dlg.lblALTIME->text(), QStringLiteral("Autologon in 5 sec"));
    QVERIFY(dlg.LogonTimer->isActive());
}

void TstLogin::failedAutoLogonKeepsDialog()
{
    store(QStringLiteral("AutoLogon"), 1);
    store(QStringLiteral("ServerName"), NoServer);
    store(QStringLiteral("LastLogin"), QStringLiteral("carol"));
    TestHost host(m_noLanguage.path());
    vlm::LoadLanguage();
    TfrmLogin dlg;
    driveTimer(dlg);
    dlg.open();
    dlg.edPassword->setText(QStringLiteral("typed"));
    BoxCatcher boxes;
    // Six ticks: the first five count down, and the sixth logs on against the missing server.
    for (int i = 0; i < 6; ++i)
        dlg.LogonTimerTimer();
    QCOMPARE(boxes.texts.size(), 1);
    QCOMPARE(boxes.icons.value(0), QMessageBox::Critical);
    QVERIFY2(boxes.texts.value(0).contains(NoServer), qPrintable(boxes.texts.value(0)));
    QVERIFY(dlg.isVisible());
    // The dialog stays open with its initial result 0 and keeps the typed server, login and
    // password, so the operator can correct them and press OK.
    QCOMPARE(dlg.result(), 0);
    QVERIFY(!host.DBServer().isOpen());
    QVERIFY(!dlg.LogonTimer->isActive());
    QVERIFY(dlg.lblALTIME->isVisible());
    QCOMPARE(dlg.lblALTIME->text(), QStringLiteral("Autologon in 0 sec"));
    QCOMPARE(dlg.edServer->text(), NoServer);
    QCOMPARE(dlg.edLogin->text(), QStringLiteral("carol"));
    QCOMPARE(dlg.edPassword->text(), QStringLiteral("typed"));
    // The countdown stays stopped; OK can be pressed again.
    dlg.bOK->click();
    // The second box comes from the OK press; a manual logon does not restart the countdown.
    QCOMPARE(boxes.texts.size(), 2);
    QVERIFY(!dlg.LogonTimer->isActive());
}

void TstLogin::okStoresChoicesButNoPassword()
{
    TestHost host(m_noLanguage.path());
    vlm::LoadLanguage();
    TfrmLogin dlg;
    dlg.open();
    dlg.edServer->setText(NoServer);
    dlg.edDB->setText(QStringLiteral("desk"));
    dlg.edLogin->setText(QStringLiteral("dave"));
    dlg.edPassword->setText(QStringLiteral("Secret-Password-42"));
    // On a first start autologon is unticked, so this click ticks it, and AutoLogon is stored as
    // 1.
    dlg.cbAutoLogon->click();
    BoxCatcher boxes;
    dlg.bOK->click();
    QCOMPARE(boxes.texts.size(), 1);
    // Pressing OK stops the countdown even though the logon fails.
    QVERIFY(!dlg.LogonTimer->isActive());
    QCOMPARE(stored(QStringLiteral("LastLogin")).toString(), QStringLiteral("dave"));
    QCOMPARE(stored(QStringLiteral("ServerName")).toString(), NoServer);
    QCOMPARE(stored(QStringLiteral("DataBase")).toString(), QStringLiteral("desk"));
    QCOMPARE(stored(QStringLiteral("WinSecurity")).toString(), QStringLiteral("0"));
    QCOMPARE(stored(QStringLiteral("AutoLogon")).toString(), QStringLiteral("1"));
    QSettings settings(QStringLiteral("Brenwick"), QStringLiteral("VLM"));
    // Reads the raw settings file, so the password is checked as absent under any key, not only
    // the known ones.
    QFile file(settings.fileName());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(!file.readAll().contains("Secret-Password-42"));
}

void TstLogin::escDoesNothing()
{
    TestHost host(m_noLanguage.path());
    vlm::LoadLanguage();
    TfrmLogin dlg;
    dlg.open();
    // One Escape in the password field and one on the dialog itself; neither may close it.
    QTest::keyClick(dlg.edPassword, Qt::Key_Escape);
    QTest::keyClick(&dlg, Qt::Key_Escape);
    QVERIFY(dlg.isVisible());
    QCOMPARE(dlg.result(), 0);
}

void TstLogin::closeBoxAndCancel_data()
{
    QTest::addColumn<bool>("closeBox");
    QTest::newRow("close box") << true;
    QTest::newRow("cancel") << false;
}

void TstLogin::closeBoxAndCancel()
{
    QFETCH(bool, closeBox);
    TestHost host(m_noLanguage.path());
    vlm::LoadLanguage();
    TfrmLogin dlg;
    dlg.open();
    // Both ways must end in Rejected, with no connection opened.
    if (closeBox)
        QVERIFY(dlg.close());
    else
        dlg.bCancel->click();
    QVERIFY(!dlg.isVisible());
    QCOMPARE(dlg.result(), int(QDialog::Rejected));
    QVERIFY(!host.DBServer().isOpen());
    QVERIFY(stored(QStringLiteral("LastLogin")).isNull());  // nothing stored without OK
}

void TstLogin::passwordLogin()
{
    VLM_TEST_DATABASE(tdb);
    // The process id keeps this role name apart from roles made by other runs against the same
    // server.
    const QString role = QStringLiteral("vlm_login_%1_a").arg(QCoreApplication::applicationPid());
    // The password mixes a semicolon, quotes, a backslash and a space, so the dialog must pass it
    // on unchanged for the logon to succeed.
    const QString password = QStringLiteral("p;a's\\s w0rd\"");
    QString literal = password;
    // Single quotes are doubled for the SQL literal, so p;a's becomes p;a''s inside CREATE ROLE.
    literal.replace(QLatin1Char('\''), QLatin1String("''"));
    QVERIFY(runPlain(tdb.db(), QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2'").arg(role, literal)));
    {
        // The block destroys the dialog and the host before DROP ROLE runs.
        TestHost host(m_noLanguage.path());
        vlm::LoadLanguage();
        TfrmLogin dlg;
        dlg.open();
        // The server field takes host:port; the port of the test server comes from
        // VLM_TEST_PGPORT.
        dlg.edServer->setText(QStringLiteral("127.0.0.1:") + QString::fromLocal8Bit(qgetenv("VLM_TEST_PGPORT")));
        dlg.edDB->setText(tdb.name());
        dlg.edLogin->setText(role);
        dlg.edPassword->setText(password);
        BoxCatcher boxes;
        QTest::keyClick(dlg.edPassword, Qt::Key_Return);  // Enter presses OK
        QVERIFY2(boxes.texts.isEmpty(), qPrintable(boxes.texts.join(QLatin1Char('\n'))));
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QVERIFY(!dlg.isVisible());
        QSqlDatabase db = host.DBServer();
        QVERIFY(db.isOpen());
        // The dialog's connection must be made as the new role, with a five-minute statement
        // timeout and JIT off.
        QCOMPARE(scalar(db, QStringLiteral("select session_user::text")).toString(), role);
        QCOMPARE(scalar(db, QStringLiteral("select current_setting('statement_timeout')")).toString(),
                 QStringLiteral("5min"));
        QCOMPARE(scalar(db, QStringLiteral("select current_setting('jit')")).toString(), QStringLiteral("off"));
        // Looked up through the test database's own connection, which sees the dialog's session in
        // pg_stat_activity.
        QCOMPARE(scalar(tdb.db(), QStringLiteral("select application_name from pg_stat_activity where usename = ?"),
                        {role})
                     .toString(),
                 QStringLiteral("Velmora"));
    }
    QVERIFY(runPlain(tdb.db(), QStringLiteral("DROP ROLE %1").arg(role)));
}

void TstLogin::wrongPasswordShowsServerText()
{
    VLM_TEST_DATABASE(tdb);
    const QString role = QStringLiteral("vlm_login_%1_b").arg(QCoreApplication::applicationPid());
    QVERIFY(runPlain(tdb.db(), QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD 'right'").arg(role)));
    {
        TestHost host(m_noLanguage.path());
        vlm::LoadLanguage();
        TfrmLogin dlg;
        dlg.open();
        const QString server = QStringLiteral("127.0.0.1:") + QString::fromLocal8Bit(qgetenv("VLM_TEST_PGPORT"));
        dlg.edServer->setText(server);
        dlg.edDB->setText(tdb.name());
        dlg.edLogin->setText(role);
        dlg.edPassword->setText(QStringLiteral("wrong"));
        BoxCatcher boxes;
        dlg.bOK->click();
        QCOMPARE(boxes.texts.size(), 1);
        QCOMPARE(boxes.icons.value(0), QMessageBox::Critical);
        // The server's own error text must reach the box.
        QVERIFY2(boxes.texts.value(0).contains(QStringLiteral("password authentication failed for user \"%1\"").arg(role)),
                 qPrintable(boxes.texts.value(0)));
        // As with a failed autologon, the dialog stays open and keeps every field.
        QVERIFY(dlg.isVisible());
        QCOMPARE(dlg.result(), 0);
        QVERIFY(!host.DBServer().isOpen());
        QCOMPARE(dlg.edServer->text(), server);
        QCOMPARE(dlg.edLogin->text(), role);
        QCOMPARE(dlg.edPassword->text(), QStringLiteral("wrong"));
    }
    QVERIFY(runPlain(tdb.db(), QStringLiteral("DROP ROLE %1").arg(role)));
}

void TstLogin::operatingSystemLogin()
{
    VLM_TEST_DATABASE(tdb);
    const QString account = osAccount();
    if (account.isEmpty())
        QSKIP("the operating-system account has no name");
    // The test server trusts socket logins; a role named like the account
    // stands for the peer login of that account.
    const bool created = scalar(tdb.db(), QStringLiteral("select count(*) from pg_roles where rolname = ?"), {account})
                             .toInt()
                         == 0;
    if (created) {
        QSqlQuery q(tdb.db());
        // Quoting keeps the account name's exact case and characters as the role name. If the role
        // cannot be made, the test is skipped rather than failed.
        if (!q.exec(QStringLiteral("CREATE ROLE \"%1\" LOGIN").arg(account)))
            QSKIP(qPrintable(QStringLiteral("cannot create the role of the account: ") + q.lastError().text()));
    }
    // The dialog's server is the socket folder alone; libpq takes the port
    // of the test server from the environment.
    qputenv("PGPORT", qgetenv("VLM_TEST_PGPORT"));
    // With PGUSER unset, libpq falls back to the operating-system account name, so the session
    // user shows which account was used.
    qunsetenv("PGUSER");
    QString sessionUser;
    bool opened = false;
    {
        TestHost host(m_noLanguage.path());
        vlm::LoadLanguage();
        TfrmLogin dlg;
        dlg.open();
        dlg.edServer->setText(QString::fromLocal8Bit(qgetenv("VLM_TEST_PGHOST")));
        dlg.edDB->setText(tdb.name());
        // Ticking the box disables the login and password fields.
        dlg.cbWinSec->click();
        // The disabled fields hold a user name and password that must not be sent.
        dlg.edLogin->setText(QStringLiteral("vlm_super"));
        dlg.edPassword->setText(QStringLiteral("unused"));
        BoxCatcher boxes;
        dlg.bOK->click();
        // Read while the host still holds the connection. The checks of these values wait until
        // after cleanup, so a failed logon still drops the role.
        opened = host.DBServer().isOpen();
        if (opened)
            sessionUser = scalar(host.DBServer(), QStringLiteral("select session_user::text")).toString();
        QVERIFY2(boxes.texts.isEmpty(), qPrintable(boxes.texts.join(QLatin1Char('\n'))));
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(stored(QStringLiteral("WinSecurity")).toString(), QStringLiteral("1"));
    }
    qunsetenv("PGPORT");
    if (created)
        QVERIFY(runPlain(tdb.db(), QStringLiteral("DROP ROLE \"%1\"").arg(account)));
    QVERIFY(opened);
    QCOMPARE(sessionUser, account);
}

// QTEST_MAIN builds a QApplication, which the dialog and the message boxes need.
QTEST_MAIN(TstLogin)
#include "tst_login.moc"
