// The password reset: the dialog's checks, the reset end to end over a
// password login, the server's refusals, and that the clear password never
// reaches the server's log.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>

#include "adminfixture.h"
#include "pubprocs.h"
#include "../shared/testhost.h"
#include "db/password.h"
#include "errorcollector.h"
#include "ini/inifile.h"

namespace {

// Admin has vlm_admin, and initTestCase also makes the server log every statement it sends.
const QString Admin = QStringLiteral("tst_pwd_admin");
// Target and Other get vlm_operator and vlm_desk_login, the memberships the server's reset
// accepts.
const QString Target = QStringLiteral("tst_pwd_target");
const QString Other = QStringLiteral("tst_pwd_other");
const QString Stranger = QStringLiteral("tst_pwd_stranger");  // not an operator login
// The gateway login holds vlm_operator with vlm_mailgate, and its reset must be refused anyway.
const QString Gateway = QStringLiteral("tst_pwd_gateway");    // a mail gateway login

QString runtimeDir()
{
    return QString::fromLocal8Bit(qgetenv("VLM_RUNTIME_DIR"));
}

QString english(const char *key)
{
    const vlm::IniFile ini(runtimeDir() + QStringLiteral("/vlmEnglish.ini"));
    return ini.ReadString(QStringLiteral("Messages"), QLatin1String(key), QString());
}

QString storedPassword(QSqlDatabase super, const QString &role)
{
    return scalar(super, QStringLiteral("select coalesce(rolpassword, '<none>') from pg_authid where rolname = ?"),
                  {role})
        .toString();
}

}  // namespace

// QTest runs each private slot as a case, with init before each and a _data slot feeding its
// partner's rows.
class TstPasswordReset : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void dialog_data();
    void dialog();
    void resetEndToEnd();
    void cancelAndEmptyChangeNothing();
    void unpostedEditIsPostedFirst();
    void serverRefuses_data();
    void serverRefuses();
    void privilegedRoleRefused();

private:
    // Folder for the user-scope settings written during the run.
    QTemporaryDir m_settingsDir;
    // Filled by collectErrors, which init sets up before every case.
    QStringList m_errors;
};

// Redirects QSettings, then creates the five logins only when a test database is configured.
void TstPasswordReset::initTestCase()
{
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settingsDir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_settingsDir.path());
    if (!TestDatabase::configured())
        return;
    TestDatabase tdb;
    QVERIFY(createLogin(tdb.db(), Admin, QStringLiteral("vlm_admin")));
    // Operator logins as updatelogins() makes them (marked as the desk's).
    QVERIFY(createLogin(tdb.db(), Target, QStringLiteral("vlm_operator, vlm_desk_login")));
    QVERIFY(createLogin(tdb.db(), Other, QStringLiteral("vlm_operator, vlm_desk_login")));
    QVERIFY(createLogin(tdb.db(), Stranger, QString()));
    QVERIFY(createLogin(tdb.db(), Gateway, QStringLiteral("vlm_operator, vlm_mailgate")));
    // Every statement of the tool is logged.
    QVERIFY(execAll(tdb.db(), {QStringLiteral("ALTER ROLE %1 SET log_statement = 'all'").arg(Admin)}));
}

void TstPasswordReset::cleanupTestCase()
{
    // Roles belong to the whole server, so all five are removed at the end.
    dropLogins({Admin, Target, Other, Stranger, Gateway});
}

void TstPasswordReset::init()
{
    collectErrors(m_errors);
}

void TstPasswordReset::dialog_data()
{
    // Without a language file, only whether message is empty decides the branch; its text is not
    // compared.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("confirmed");
    QTest::addColumn<QString>("message");  // empty: accepted
    QTest::newRow("agree") << "Secret 1" << "Secret 1" << QString();
    QTest::newRow("differ") << "Secret 1" << "Secret 2" << english("NotConfirmed");
    // The two entries differ only in letter case and must still be refused.
    QTest::newRow("letter case") << "secret" << "Secret" << english("NotConfirmed");
    QTest::newRow("empty") << "" << "" << english("EmptyPassword");
}

void TstPasswordReset::dialog()
{
    QFETCH(QString, typed);
    QFETCH(QString, confirmed);
    QFETCH(QString, message);
    // No language file: every lookup gives its key.
    QTemporaryDir folder;
    // The host points at the empty temporary folder, so LoadLanguage finds no language file there.
    TestHost host(folder.path());
    vlm::LoadLanguage();
    vlm::admin::TChangePass dialog;
    dialog.show();
    dialog.eNewPass->setText(typed);
    dialog.ePassConfirm->setText(confirmed);
    QStringList texts;
    // A zero-time single shot fires once the event loop runs inside the message box; it records
    // the box's text and accepts it, so that bOkClick can return.
    QTimer::singleShot(0, this, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            texts << box->text();
            box->accept();
        }
    });
    // Called directly, as a click on OK would be.
    dialog.bOkClick();
    if (message.isEmpty()) {
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(texts.isEmpty());
    } else {
        // On refusal the dialog stays open, and the typed text is left in place.
        QVERIFY(dialog.isVisible());
        QCOMPARE(texts.size(), 1);
        // Without a language file the box shows the key.
        QVERIFY(!texts.first().isEmpty());
        QCOMPARE(dialog.eNewPass->text(), typed);
    }
    // Tab order: the two edits, Cancel, OK.
    const auto next = [](QWidget *w) {
        do
            w = w->nextInFocusChain();
        while (!(w->focusPolicy() & Qt::TabFocus));
        return w;
    };
    QCOMPARE(next(dialog.eNewPass), static_cast<QWidget *>(dialog.ePassConfirm));
    QCOMPARE(next(dialog.ePassConfirm), static_cast<QWidget *>(dialog.bCancel));
    QCOMPARE(next(dialog.bCancel), static_cast<QWidget *>(dialog.bOk));
}

void TstPasswordReset::resetEndToEnd()
{
    VLM_TEST_DATABASE(tdb);
    // Only read after the QSKIP check below, so an unset variable never leads to opening a file.
    const QString logPath = QString::fromLocal8Bit(qgetenv("VLM_TEST_PGDATA")) + QStringLiteral("/server.log");
    const int id = addAccount(tdb.db(), QStringLiteral("Target"), 1, 0, Target);
    auto window = startAdmin(tdb, Admin, runtimeDir());
    QVERIFY(window);
    QVERIFY(window->qUsers->locate(QStringLiteral("UserID"), id));
    QVERIFY(window->bResetPass->isEnabled());

    // A password that shows up in no other text of the log.
    const QString password = QStringLiteral("Pw-%1-Пароль").arg(QDateTime::currentMSecsSinceEpoch());
    AdminDriver driver(tdb, Admin);
    // One pair, typed and confirmed alike.
    driver.passwords << qMakePair(password, password);
    window->bResetPassClick();
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
    QCOMPARE(driver.texts, QStringList(english("PassHasChanged")));
    // The role now stores a SCRAM-SHA-256 verifier, not the password itself.
    QVERIFY(storedPassword(tdb.db(), Target).startsWith(QLatin1String("SCRAM-SHA-256$")));

    // The login works with the new password over a password connection.
    {
        // A named connection of its own; the block ends before removeDatabase, so no QSqlDatabase
        // handle to it is still alive when it is removed.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("reset-check"));
        vlm::db::configure(db, tdb.tcpSettings(Target, password));
        QVERIFY2(db.open(), qPrintable(db.lastError().text()));
        db.close();
        // One extra character must make the logon fail.
        vlm::db::configure(db, tdb.tcpSettings(Target, password + QLatin1Char('x')));
        QVERIFY(!db.open());
    }
    QSqlDatabase::removeDatabase(QStringLiteral("reset-check"));

    // The log shows the call with the verifier, never the password.
    if (qEnvironmentVariableIsEmpty("VLM_TEST_PGDATA"))
        QSKIP("the server's log is not known: run the test script");
    QFile log(logPath);
    QVERIFY2(log.open(QIODevice::ReadOnly), qPrintable(logPath));
    const QByteArray logged = log.readAll();
    QVERIFY(logged.contains("resetpass"));
    QVERIFY(logged.contains("SCRAM-SHA-256$"));
    QVERIFY(!logged.contains(password.toUtf8()));
    // The first 16 characters are checked as well, so a log that holds only part of the password
    // is caught too.
    QVERIFY(!logged.contains(password.left(16).toUtf8()));
}

void TstPasswordReset::cancelAndEmptyChangeNothing()
{
    VLM_TEST_DATABASE(tdb);
    const int id = addAccount(tdb.db(), QStringLiteral("Other"), 1, 0, Other);
    // Compared at the end: no path in this case may change the stored password.
    const QString before = storedPassword(tdb.db(), Other);
    auto window = startAdmin(tdb, Admin, runtimeDir());
    QVERIFY(window);
    QVERIFY(window->qUsers->locate(QStringLiteral("UserID"), id));

    AdminDriver driver(tdb, Admin);
    // Empty twice: refused, the dialog stays; then cancelled.
    driver.passwords << qMakePair(QString(), QString());
    window->bResetPassClick();
    QCOMPARE(driver.texts, QStringList(english("EmptyPassword")));
    // After one click, the empty-password message has been shown once, and the driver has counted
    // two showings of the dialog.
    QCOMPARE(driver.passwordDialogs, 2);
    // Typed, then cancelled: the next showing starts empty.
    window->bResetPassClick();
    // The second click shows the dialog once more, and openedEmpty reports that it opened with
    // empty edits.
    QCOMPARE(driver.passwordDialogs, 3);
    QVERIFY(driver.openedEmpty);
    QCOMPARE(storedPassword(tdb.db(), Other), before);
    QVERIFY(m_errors.isEmpty());
}

void TstPasswordReset::unpostedEditIsPostedFirst()
{
    VLM_TEST_DATABASE(tdb);
    const int id = addAccount(tdb.db(), QStringLiteral("Target"), 1, 0, Target);
    addAccount(tdb.db(), QStringLiteral("Other"), 1, 0, Other);
    // Other's password must survive, even though the edit points the row at Other's login.
    const QString before = storedPassword(tdb.db(), Other);
    auto window = startAdmin(tdb, Admin, runtimeDir());
    QVERIFY(window);
    QVERIFY(window->qUsers->locate(QStringLiteral("UserID"), id));
    // Pointing the row at another account's login cannot be stored.
    QVERIFY(window->qUsers->setValue(QStringLiteral("LoginName"), Other.toUpper()));

    AdminDriver driver(tdb, Admin);
    driver.passwords << qMakePair(QStringLiteral("Secret 9"), QStringLiteral("Secret 9"));
    window->bResetPassClick();
    // The post's failure is the one error: the dialog is never shown, and Other's password stays
    // as it was.
    QCOMPARE(m_errors.size(), 1);
    QCOMPARE(driver.passwordDialogs, 0);
    QCOMPARE(storedPassword(tdb.db(), Other), before);
}

void TstPasswordReset::serverRefuses_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<QVariant>("active");
    QTest::addColumn<QVariant>("winAuth");
    QTest::addColumn<bool>("clearText");
    // Each row is a case the server's resetpass must refuse: "no row" stores no account, since its
    // Active is invalid, and "clear text" sends the password instead of a verifier.
    QTest::newRow("not an operator login") << Stranger << QVariant(1) << QVariant(0) << false;
    QTest::newRow("superuser") << QStringLiteral("vlm_super") << QVariant(1) << QVariant(0) << false;
    QTest::newRow("Windows account") << Target << QVariant(1) << QVariant(1) << false;
    QTest::newRow("inactive account") << Target << QVariant(0) << QVariant(0) << false;
    QTest::newRow("system role") << QStringLiteral("vlm_admin") << QVariant(1) << QVariant(0) << false;
    QTest::newRow("mail gateway login") << Gateway << QVariant(1) << QVariant(0) << false;
    QTest::newRow("no row") << Other << QVariant() << QVariant() << false;
    QTest::newRow("clear text") << Target << QVariant(1) << QVariant(0) << true;
}

void TstPasswordReset::serverRefuses()
{
    QFETCH(QString, login);
    QFETCH(QVariant, active);
    QFETCH(QVariant, winAuth);
    QFETCH(bool, clearText);
    VLM_TEST_DATABASE(tdb);
    // An invalid Active means no tUsers row is added for this login.
    if (active.isValid())
        addAccount(tdb.db(), QStringLiteral("Account"), active, winAuth, login);
    const QString before = storedPassword(tdb.db(), login);

    QSqlDatabase db = tdb.connect(Admin);
    QString error;
    // The verifier must be built for every row, so that the refusal below comes from resetpass and
    // not from a failed verifier.
    const QString verifier = vlm::db::scramVerifier(db, login, QStringLiteral("Secret 7"), &error);
    QVERIFY2(verifier.startsWith(QLatin1String("SCRAM-SHA-256$")), qPrintable(error));
    QSqlQuery q(db);
    // resetpass is called directly on Admin's connection, so only the server's checks are in play.
    QVERIFY(q.prepare(QStringLiteral("select resetpass(?, ?)")));
    q.addBindValue(login);
    q.addBindValue(clearText ? QStringLiteral("Secret 7") : verifier);
    QVERIFY(!q.exec());
    QVERIFY(!q.lastError().text().isEmpty());
    // The stored password is unchanged after the refusal.
    QCOMPARE(storedPassword(tdb.db(), login), before);
}

// An operator login that may create roles (or owns the database) could be
// used to take the server over: its password is not the administrators' to set.
void TstPasswordReset::privilegedRoleRefused()
{
    VLM_TEST_DATABASE(tdb);
    addAccount(tdb.db(), QStringLiteral("Other"), 1, 0, Other);
    // The role may create roles only while the reset is tried.
    execOrFail(tdb.db(), QStringLiteral("ALTER ROLE tst_pwd_other CREATEROLE"));
    const QString before = storedPassword(tdb.db(), Other);
    QSqlDatabase db = tdb.connect(Admin);
    QString error;
    const QString verifier = vlm::db::scramVerifier(db, Other, QStringLiteral("Secret 8"), &error);
    QSqlQuery q(db);
    QVERIFY(q.prepare(QStringLiteral("select resetpass(?, ?)")));
    q.addBindValue(Other);
    q.addBindValue(verifier);
    const bool reset = q.exec();
    // The right is taken back before the checks, since a failing QVERIFY returns from the function
    // and would otherwise leave Other able to create roles for the cases that follow.
    execOrFail(tdb.db(), QStringLiteral("ALTER ROLE tst_pwd_other NOCREATEROLE"));
    QVERIFY(!reset);
    QCOMPARE(storedPassword(tdb.db(), Other), before);
}

QTEST_MAIN(TstPasswordReset)
#include "tst_passwordreset.moc"
