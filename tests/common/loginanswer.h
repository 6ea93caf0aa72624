#pragma once

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QString>

#include "fmLogin.h"

// Logs the open login dialog on as `role` (a password login without a
// password, which the test server trusts on its socket) to database `db`
// of the test server. The dialog's server is the socket folder; libpq
// takes the port from PGPORT, which the caller sets to VLM_TEST_PGPORT.
inline void answerLogin(vlm::TfrmLogin *login, const QString &db, const QString &role)
{
    login->edServer->setText(QString::fromLocal8Bit(qgetenv("VLM_TEST_PGHOST")));
    login->edDB->setText(db);
    login->cbWinSec->setChecked(false);
    login->cbWinSecClick();
    login->edLogin->setText(role);
    login->edPassword->clear();
    login->bOK->click();
}
