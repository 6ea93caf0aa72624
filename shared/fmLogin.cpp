/*
 * Implements the login dialog that connects the host window's database. FormShow loads the last
 * server, database, login and checkbox choices from QSettings. The one-second timer counts down an
 * automatic logon while "Auto Logon" is ticked. bOKClick saves the choices, configures the host's
 * connection and opens it, and accepts the dialog on success or shows the driver's error. Cancel
 * rejects the dialog, and Esc is swallowed, so the dialog closes only through the two buttons or a
 * successful logon.
 */
#include "fmLogin.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSqlError>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

#include "db/connection.h"
#include "hostwindow.h"
#include "pubprocs.h"
#include "windowregistry.h"

namespace vlm {

VLM_REGISTER_WINDOW(TfrmLogin, new TfrmLogin());

namespace {

constexpr int LoginHelpContext = 113;
constexpr int CountdownStart = 6;

// The caller owns the returned object; every caller here wraps it in a unique_ptr, so it is
// deleted when the scope ends.
QSettings *openSettings(QObject *parent)
{
    return new QSettings(QLatin1String(SettingsOrganization), QLatin1String(SettingsApplication), parent);
}

// Accepts both numbers and words: "1" gives true and "0" false through toInt, while "true", which
// is not a number, falls back to toBool.
bool isTrue(const QVariant &value)
{
    bool ok = false;
    const int n = value.toInt(&ok);
    return ok ? n != 0 : value.toBool();
}

}  // namespace

TfrmLogin::TfrmLogin(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint
                          | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("frmLogin"));
    setWindowTitle(QStringLiteral("Login"));
    setHelpContext(this, LoginHelpContext);

    picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("Image1"));
    picture->setPixmap(style()->standardIcon(QStyle::SP_DriveNetIcon).pixmap(48, 48));
    picture->setAlignment(Qt::AlignTop | Qt::AlignHCenter);

    lDBServer = new QLabel(QStringLiteral("DB Server Name:"), this);
    lDBServer->setObjectName(QStringLiteral("lDBServer"));
    edServer = new QLineEdit(QStringLiteral("."), this);
    edServer->setObjectName(QStringLiteral("edServer"));
    lDatabase = new QLabel(QStringLiteral("Database:"), this);
    lDatabase->setObjectName(QStringLiteral("lDatabase"));
    edDB = new QLineEdit(QStringLiteral("ZEDIDARIRED"), this);
    edDB->setObjectName(QStringLiteral("edDB"));
    cbWinSec = new QCheckBox(QStringLiteral("Use Windows Security"), this);
    cbWinSec->setObjectName(QStringLiteral("cbWinSec"));
    cbAutoLogon = new QCheckBox(QStringLiteral("Auto Logon"), this);
    cbAutoLogon->setObjectName(QStringLiteral("cbAutoLogon"));
    lUserName = new QLabel(QStringLiteral("User Name:"), this);
    lUserName->setObjectName(QStringLiteral("lUserName"));
    edLogin = new QLineEdit(QStringLiteral("sa"), this);
    edLogin->setObjectName(QStringLiteral("edLogin"));
    lPassword = new QLabel(QStringLiteral("Password:"), this);
    lPassword->setObjectName(QStringLiteral("lPassword"));
    edPassword = new QLineEdit(this);
    edPassword->setObjectName(QStringLiteral("edPassword"));
    edPassword->setEchoMode(QLineEdit::Password);
    edPassword->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));  // '*'
    lblALTIME = new QLabel(this);
    lblALTIME->setObjectName(QStringLiteral("lblALTIME"));
    lblALTIME->setAlignment(Qt::AlignCenter);
    separator = new QFrame(this);
    separator->setObjectName(QStringLiteral("Panel1"));
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Sunken);
    bOK = new QPushButton(QStringLiteral("OK"), this);
    bOK->setObjectName(QStringLiteral("bOK"));
    bOK->setDefault(true);
    bCancel = new QPushButton(QStringLiteral("Отмена"), this);
    bCancel->setObjectName(QStringLiteral("bCancel"));
    LogonTimer = new QTimer(this);
    LogonTimer->setObjectName(QStringLiteral("LogonTimer"));
    LogonTimer->setInterval(1000);

    auto *fields = new QGridLayout;
    fields->addWidget(lDBServer, 0, 0);
    fields->addWidget(edServer, 0, 1);
    fields->addWidget(lDatabase, 1, 0);
    fields->addWidget(edDB, 1, 1);
    fields->addWidget(cbWinSec, 2, 1);
    fields->addWidget(lUserName, 3, 0);
    fields->addWidget(edLogin, 3, 1);
    fields->addWidget(lPassword, 4, 0);
    fields->addWidget(edPassword, 4, 1);
    fields->addWidget(cbAutoLogon, 5, 1);
    fields->setColumnMinimumWidth(1, 180);

    auto *top = new QHBoxLayout;
    top->addWidget(picture);
    top->addLayout(fields, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(bOK);
    buttons->addWidget(bCancel);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(lblALTIME);
    layout->addWidget(separator);
    layout->addLayout(buttons);
    // The dialog takes its layout's size and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(LogonTimer, &QTimer::timeout, this, &TfrmLogin::LogonTimerTimer);
    connect(bOK, &QPushButton::clicked, this, &TfrmLogin::bOKClick);
    connect(bCancel, &QPushButton::clicked, this, &TfrmLogin::bCancelClick);
    connect(cbWinSec, &QCheckBox::clicked, this, &TfrmLogin::cbWinSecClick);

    // Runs after every widget has been created and named, so the translation can find them all.
    FormCreate();
    LogonTimer->start();
}

void TfrmLogin::FormCreate()
{
    TranslateForm(this);
}

void TfrmLogin::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimized window is
    // restored. Skipping them keeps FormShow from overwriting what the user has typed.
    if (!event->spontaneous())
        FormShow();
}

void TfrmLogin::FormShow()
{
    edPassword->setFocus();

    // If the settings cannot be read, the constructor's defaults stay in the fields.
    std::unique_ptr<QSettings> settings(openSettings(nullptr));
    if (settings->status() == QSettings::NoError) {
        const QVariant lastLogin = settings->value(QStringLiteral("LastLogin"));
        const QVariant serverName = settings->value(QStringLiteral("ServerName"));
        const QVariant dataBase = settings->value(QStringLiteral("DataBase"));
        if (lastLogin.isValid())
            edLogin->setText(lastLogin.toString());
        if (serverName.isValid())
            edServer->setText(serverName.toString());
        if (dataBase.isValid())
            edDB->setText(dataBase.toString());
        if (isTrue(settings->value(QStringLiteral("WinSecurity"), 0))) {
            cbWinSec->setChecked(true);
            // setChecked does not emit clicked, so the login and password fields have to be
            // disabled here by hand.
            cbWinSecClick();
        }
        if (isTrue(settings->value(QStringLiteral("AutoLogon"), 0)))
            cbAutoLogon->setChecked(true);
    }
    // Each tick decrements before it displays, so the label shows 5, 4 and so on down to 0, and
    // the logon fires on the sixth tick.
    Countdown = CountdownStart;
}

void TfrmLogin::LogonTimerTimer()
{
    if (cbAutoLogon->isChecked()) {
        lblALTIME->show();
        --Countdown;
        const IniFile &ini = LanguageIni();
        lblALTIME->setText(ini.ReadString(QStringLiteral("Messages"), QStringLiteral("Autologon"), QStringLiteral("Autologon in"))
                           + QLatin1Char(' ') + QString::number(Countdown) + QLatin1Char(' ')
                           + ini.ReadString(QStringLiteral("Messages"), QStringLiteral("Seconds"), QStringLiteral("sec")));
        if (Countdown == 0) {
            LogonTimer->stop();
            bOKClick();
        }
    } else {
        lblALTIME->hide();
        // Unticking the box restarts the countdown in full, so ticking it again waits the whole
        // time.
        Countdown = CountdownStart;
    }
}

void TfrmLogin::bOKClick()
{
    // Stops the countdown so that a failed automatic logon is not retried. The timer is never
    // restarted afterwards.
    LogonTimer->stop();

    // The choices are stored before the connection is tried, so a failed
    // attempt is remembered too. The password is never stored.
    {
        std::unique_ptr<QSettings> settings(openSettings(nullptr));
        if (settings->status() == QSettings::NoError) {
            settings->setValue(QStringLiteral("LastLogin"), edLogin->text());
            settings->setValue(QStringLiteral("ServerName"), edServer->text());
            settings->setValue(QStringLiteral("DataBase"), edDB->text());
            settings->setValue(QStringLiteral("WinSecurity"), cbWinSec->isChecked() ? 1 : 0);
            settings->setValue(QStringLiteral("AutoLogon"), cbAutoLogon->isChecked() ? 1 : 0);
            // Written out before the QSettings object is deleted at the end of this block.
            settings->sync();
        }
    }

    HostWindow *host = HostWindow::current();
    if (!host)
        return;
    QSqlDatabase db = host->DBServer();
    // QSqlDatabase is a handle to the host's named connection, so it is closed here and the new
    // settings take effect on the next open().
    db.close();

    // Every value goes to the driver on its own; with the operating-system
    // login no user name and no password are sent.
    db::ConnectionSettings connection;
    connection.server = edServer->text();
    connection.database = edDB->text();
    if (!cbWinSec->isChecked()) {
        connection.user = edLogin->text();
        connection.password = edPassword->text();
    }
    connection.applicationName = QCoreApplication::applicationName();
    db::configure(db, connection);

    if (db.open()) {
        accept();
        return;
    }
    const QString error = db::errorText(db.lastError());
    QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(), error, QMessageBox::Ok, this);
    // Plain text keeps the driver's message from being read as rich text.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void TfrmLogin::bCancelClick()
{
    // The host ends the program when the dialog returns without a
    // connection.
    reject();
}

void TfrmLogin::cbWinSecClick()
{
    const bool own = !cbWinSec->isChecked();
    // The login and password are also left out of the connection in bOKClick while Windows
    // security is ticked.
    edLogin->setEnabled(own);
    edPassword->setEnabled(own);
}

void TfrmLogin::keyPressEvent(QKeyEvent *event)
{
    // QDialog would reject the dialog on Esc, which would end the program as Cancel does. Esc with
    // a modifier is still passed on.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();  // no button reacts to Esc
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace vlm
