#pragma once

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

#include "fMainForm.h"
#include "pages/requestspage.h"
#include "fakenotifier.h"
#include "fmLogin.h"
#include "loginanswer.h"
#include "testdatabase.h"

// Keeps the settings of the test program in `dir`, under the client's name.
inline void useSettingsFolder(const QTemporaryDir &dir)
{
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
    QCoreApplication::setApplicationName(QStringLiteral("Velmora"));
}

// Server roles of a test program: login roles that are members of
// vlm_operator. Roles belong to the whole server, so each test program uses
// names of its own and removes them at its end.
inline bool createOperatorRole(QSqlDatabase db, const QString &role)
{
    // Role names come from the test itself; statements on roles take no
    // parameters. A role left by an earlier run is made usable again.
    const bool exists =
        scalar(db, QStringLiteral("select count(*) from pg_roles where rolname = ?"), {role}).toInt() > 0;
    const QStringList statements =
        exists ? QStringList{QStringLiteral("ALTER ROLE %1 LOGIN").arg(role),
                             QStringLiteral("GRANT vlm_operator TO %1").arg(role)}
               : QStringList{QStringLiteral("CREATE ROLE %1 LOGIN IN ROLE vlm_operator").arg(role)};
    for (const QString &sql : statements) {
        QSqlQuery q(db);
        if (!q.exec(sql)) {
            qWarning("%s", qPrintable(q.lastError().text()));
            return false;
        }
    }
    return true;
}

inline bool dropRole(QSqlDatabase db, const QString &role)
{
    QSqlQuery q(db);
    if (q.exec(QStringLiteral("DROP ROLE IF EXISTS %1").arg(role)))
        return true;
    qWarning("%s", qPrintable(q.lastError().text()));
    return false;
}

// The roles a test program uses, made at its start; false at the first
// that fails.
inline bool createOperatorRoles(QSqlDatabase db, const QStringList &roles)
{
    for (const QString &role : roles)
        if (!createOperatorRole(db, role))
            return false;
    return true;
}

// Removes the test program's roles at its end.
inline void dropRoles(const QStringList &roles)
{
    if (!TestDatabase::configured())
        return;
    TestDatabase tdb;
    for (const QString &role : roles)
        dropRole(tdb.db(), role);
}

// Waits until the server's clock is at most `second` seconds into its
// current minute, so that the rest of the minute is left for the test.
inline void awayFromMinuteEnd(QSqlDatabase db, double second)
{
    while (scalar(db, QStringLiteral("select extract(second from vlm_now())")).toDouble() > second)
        QTest::qWait(500);
}

// Lets a test write requests as they stand: switches the request trigger
// off (it would derive times and write history of its own) but keeps the
// server's table of open requests following them: changes through its own
// triggers, new requests (which the request trigger enters) by rebuilding
// the table after each insert.
inline void withoutRequestTrigger(QSqlDatabase db)
{
    execOrFail(db, QStringLiteral("ALTER TABLE tIssues DISABLE TRIGGER USER, "
                                  "ENABLE TRIGGER tIssues_open_update, ENABLE TRIGGER tIssues_open_delete"));
    execOrFail(db, QStringLiteral("CREATE FUNCTION test_open_requests() RETURNS trigger LANGUAGE plpgsql AS "
                                  "$$ BEGIN PERFORM vlm_open_issues_rebuild(); RETURN NULL; END $$"));
    execOrFail(db, QStringLiteral("CREATE TRIGGER test_open_requests AFTER INSERT ON tIssues FOR EACH STATEMENT "
                                  "EXECUTE FUNCTION test_open_requests()"));
}

// Ends the server process behind `connection`, as a network failure would;
// `admin` is another connection that may end it.
inline bool cutConnection(QSqlDatabase admin, QSqlDatabase connection)
{
    QSqlQuery q(connection);
    if (!q.exec(QStringLiteral("select pg_backend_pid()")) || !q.next())
        return false;
    const bool ended = scalar(admin, QStringLiteral("select pg_terminate_backend(?)"), {q.value(0).toInt()}).toBool();
    QTest::qWait(100);
    return ended;
}

// An operator row for `loginName`; returns its UserID.
inline int addOperator(QSqlDatabase db, const QString &loginName, const QString &userName, int checkNUIssues = 0)
{
    return scalar(db,
                  QStringLiteral("INSERT INTO tUsers (UserName, Level, Notes, Active, LoginName, WinAuthentication, "
                                 "CheckNUIssues) VALUES (?, 0, '', 1, ?, 0, ?) RETURNING UserID"),
                  {userName, loginName, checkNUIssues})
        .toInt();
}

// Answers the modal windows that open while it lives: the login dialog
// logs on as `role` to the test database (or is cancelled when `role` is
// empty); message boxes are confirmed and their texts kept.
class ModalDriver : public QObject
{
public:
    ModalDriver(const TestDatabase &tdb, const QString &role)
    {
        // The dialog's server is the socket folder; libpq takes the port of
        // the test server from the environment.
        qputenv("PGPORT", qgetenv("VLM_TEST_PGPORT"));
        m_timer.setInterval(10);
        connect(&m_timer, &QTimer::timeout, this, [this, db = tdb.name(), role] {
            QWidget *modal = QApplication::activeModalWidget();
            if (auto *login = qobject_cast<vlm::TfrmLogin *>(modal)) {
                ++logins;
                if (role.isEmpty()) {
                    login->bCancel->click();
                    return;
                }
                answerLogin(login, db, role);
            } else if (auto *box = qobject_cast<QMessageBox *>(modal)) {
                texts << box->text();
                icons << box->icon();
                buttons << box->standardButtons();
                box->accept();
            }
        });
        m_timer.start();
    }

    int logins = 0;
    QStringList texts;
    QList<QMessageBox::Icon> icons;
    QList<QMessageBox::StandardButtons> buttons;

private:
    QTimer m_timer;
};

// Creates the main window with `tray` (a plain FakeNotifier when null) and
// the program folder `folder`, and runs its start-up logged on as `role`.
// Null, with a warning, when start-up fails or shows a message, or when
// `errors` (if given) holds an error text afterwards.
inline std::unique_ptr<vlm::TMainForm> startMainForm(const TestDatabase &tdb, const QString &role,
                                                     const QString &folder, FakeNotifier *tray = nullptr,
                                                     const QStringList *errors = nullptr)
{
    auto window = std::make_unique<vlm::TMainForm>(tray ? tray : new FakeNotifier);
    window->setProgramFolder(folder);
    ModalDriver driver(tdb, role);
    const bool started = window->FormCreate();
    const QStringList shown = errors ? driver.texts + *errors : driver.texts;
    if (!started || !shown.isEmpty()) {
        qWarning("start-up failed: %s", qPrintable(shown.join(QLatin1Char('\n'))));
        return nullptr;
    }
    return window;
}

// As startMainForm, then shown with the poll timer stopped: the test runs
// the ticks itself.
inline std::unique_ptr<vlm::TMainForm> startWithoutTimer(const TestDatabase &tdb, const QString &role,
                                                         const QString &folder, FakeNotifier *tray,
                                                         const QStringList *errors)
{
    auto window = startMainForm(tdb, role, folder, tray, errors);
    if (window) {
        window->poll().CheckNew->stop();
        window->show();
    }
    return window;
}
