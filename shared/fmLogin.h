#pragma once

#include <QDialog>

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace vlm {

// The login dialog of both desktop programs. It offers server, database,
// user name and password, operating-system login and an automatic logon
// after a countdown, remembers the choices (never the password) in the
// per-user settings and opens the current host window's DBServer. It
// closes with Accepted only when the connection is open; Cancel, the close
// box end it with Rejected and no connection. Esc does nothing; Enter
// presses OK.
class TfrmLogin : public QDialog
{
    Q_OBJECT

public:
    explicit TfrmLogin(QWidget *parent = nullptr);

    QLabel *lDBServer;
    QLineEdit *edServer;
    QLabel *lDatabase;
    QLineEdit *edDB;
    QCheckBox *cbWinSec;
    QCheckBox *cbAutoLogon;
    QLabel *lUserName;
    QLineEdit *edLogin;
    QLabel *lPassword;
    QLineEdit *edPassword;
    QLabel *lblALTIME;
    QPushButton *bOK;
    QPushButton *bCancel;
    QTimer *LogonTimer;
    QLabel *picture;     // "Image1"
    QFrame *separator;  // "Panel1": the line above the buttons

    // Seconds left before the automatic logon.
    int Countdown = 0;

public slots:
    void LogonTimerTimer();
    void bOKClick();
    void bCancelClick();
    void cbWinSecClick();

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void FormCreate();
    void FormShow();
};

}  // namespace vlm
