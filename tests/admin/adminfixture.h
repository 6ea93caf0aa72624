#pragma once

#include <QApplication>
#include <QCheckBox>
#include <QToolButton>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>

#include <memory>

#include "data/dataset.h"
#include "fChangePass.h"
#include "fMainForm.h"
#include "fmLogin.h"
#include "loginanswer.h"
#include "testdatabase.h"

// Server roles of an admin test program. Roles belong to the whole server,
// so each program uses names of its own and removes them at its end. Names
// come from the tests themselves; statements on roles take no parameters.
inline bool execAll(QSqlDatabase db, const QStringList &statements)
{
    for (const QString &sql : statements) {
        QSqlQuery q(db);
        if (!q.exec(sql)) {
            qWarning("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
            return false;
        }
    }
    return true;
}

// A login role in `groups` (comma-separated), made anew.
inline bool createLogin(QSqlDatabase db, const QString &role, const QString &groups)
{
    return execAll(db, {QStringLiteral("DROP ROLE IF EXISTS %1").arg(role),
                        groups.isEmpty() ? QStringLiteral("CREATE ROLE %1 LOGIN").arg(role)
                                         : QStringLiteral("CREATE ROLE %1 LOGIN IN ROLE %2").arg(role, groups)});
}

inline void dropLogins(const QStringList &roles)
{
    if (!TestDatabase::configured())
        return;
    TestDatabase tdb;
    for (const QString &role : roles)
        execAll(tdb.db(), {QStringLiteral("DROP ROLE IF EXISTS %1").arg(role)});
}

// An operator row; returns its UserID.
inline int addAccount(QSqlDatabase db, const QString &userName, const QVariant &active, const QVariant &winAuth,
                      const QVariant &loginName)
{
    return scalar(db,
                  QStringLiteral("INSERT INTO tUsers (UserName, Level, Notes, Active, LoginName, WinAuthentication, "
                                 "CheckNUIssues) VALUES (?, 0, '', ?, ?, ?, 0) RETURNING UserID"),
                  {userName, active, loginName, winAuth})
        .toInt();
}

// Answers the modal windows that open while it lives: the login dialog
// logs on as `role` to the test database over the socket; the password
// dialog gets the next pair of `passwords` (or is cancelled when none is
// left); message boxes are answered with Yes (or `answerNo`) or OK, and
// their texts kept.
class AdminDriver : public QObject
{
public:
    AdminDriver(const TestDatabase &tdb, const QString &role)
    {
        qputenv("PGPORT", qgetenv("VLM_TEST_PGPORT"));
        m_timer.setInterval(10);
        connect(&m_timer, &QTimer::timeout, this, [this, db = tdb.name(), role] {
            // Answers after the timer's slot has returned: an answer may
            // open another modal window, which must be answered too.
            if (m_answering)
                return;
            m_answering = true;
            QTimer::singleShot(0, this, [this, db, role] {
                // The answer may open a modal window of its own, which the
                // next tick answers.
                m_answering = false;
                answer(db, role);
            });
        });
        m_timer.start();
    }

    void answer(const QString &db, const QString &role)
    {
        QWidget *modal = QApplication::activeModalWidget();
        if (auto *login = qobject_cast<vlm::TfrmLogin *>(modal)) {
            // A login that fails twice is given up.
            if (++logins > 2) {
                login->bCancel->click();
                return;
            }
            answerLogin(login, db, role);
        } else if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            texts << box->text();
            if (box->button(QMessageBox::Yes))
                box->button(answerNo ? QMessageBox::No : QMessageBox::Yes)->click();
            else
                box->accept();
        } else if (auto *dialog = qobject_cast<vlm::admin::TChangePass *>(modal)) {
            ++passwordDialogs;
            openedEmpty = openedEmpty && dialog->eNewPass->text().isEmpty() && dialog->ePassConfirm->text().isEmpty();
            if (passwords.isEmpty()) {
                dialog->bCancel->click();
                return;
            }
            const auto [typed, confirmed] = passwords.takeFirst();
            dialog->eNewPass->setText(typed);
            dialog->ePassConfirm->setText(confirmed);
            dialog->bOk->click();
        }
    }

    int logins = 0;
    QStringList texts;
    QList<QPair<QString, QString>> passwords;
    bool answerNo = false;
    int passwordDialogs = 0;
    bool openedEmpty = true;

private:
    QTimer m_timer;
    bool m_answering = false;
};

// The admin window, logged on as `role`, with its account list open; null
// with a warning when start-up failed or showed a message.
inline std::unique_ptr<vlm::admin::TMainForm> startAdmin(const TestDatabase &tdb, const QString &role,
                                                         const QString &folder)
{
    auto window = std::make_unique<vlm::admin::TMainForm>();
    window->setProgramFolder(folder);
    AdminDriver driver(tdb, role);
    if (!window->FormCreate() || !driver.texts.isEmpty() || !window->qUsers->isOpen()) {
        qWarning("start-up failed: %s", qPrintable(driver.texts.join(QLatin1Char('\n'))));
        return nullptr;
    }
    window->show();
    return window;
}
