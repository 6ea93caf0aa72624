#pragma once

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>

#include "fmLogin.h"
#include "testdatabase.h"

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
                login->edServer->setText(QString::fromLocal8Bit(qgetenv("VLM_TEST_PGHOST")));
                login->edDB->setText(db);
                login->cbWinSec->setChecked(false);
                login->cbWinSecClick();
                login->edLogin->setText(role);
                login->edPassword->clear();
                login->bOK->click();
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
