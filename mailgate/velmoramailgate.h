#pragma once

#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <stdexcept>

#include "decoding.h"
#include "gatestatements.h"
#include "mailbox.h"
#include "mailboxsession.h"
#include "settings.h"
#include "mail/mailmessage.h"
#include "mail/mailtransport.h"

namespace vlm {

class MailSpool;
class MailRegistration;
struct MailOutcome;

// The mail gateway's service object: it owns the database connection, the
// POP3 and SMTP clients and the timer that runs the work cycle on the main
// thread. A cycle takes the mails out of the mailbox into the spool
// (MailboxSession, MailSpool), registers each (MailRegistration) and runs
// the notification pass (NotificationPass); the pieces get what they need
// as parameters, the mail servers behind MailboxSource and MailSink.
class TVelmoraMailGate : public QObject
{
    Q_OBJECT
public:
    static constexpr int TimerInterval = 5000;
    // How long the identities of handled mails are kept, in days.
    static constexpr int MailIdRetentionDays = 30;
    // MaxMailSize when the settings name none, in megabytes.
    static constexpr int DefaultMaxMailMegabytes = 100;

    explicit TVelmoraMailGate(QObject *parent = nullptr);
    ~TVelmoraMailGate() override;

    // Finds the program's folder, locks it, reads the settings and
    // configures every component without connecting, then starts the
    // timer. False (with the error on stderr) when the program must end.
    bool ServiceExecute();

    // SIGTERM: ends the program now, or after the cycle in progress.
    void requestStop();
    bool cycleRunning() const { return m_inCycle; }

    QSqlDatabase DB() const;

    // Writes one line about a failed step to stderr, with the three
    // passwords of the settings hidden.
    void LogFailure(const QString &text) const;

    // The settings of [Options] in pentrel_mail.ini.
    MailGateOptions options;
    // Mails larger than this are set aside (MaxMailSize).
    qint64 maxMailBytes = qint64(DefaultMaxMailMegabytes) << 20;
    mail::Pop3Client pop3;
    mail::SmtpClient SMTP;
    QTimer Timer;

    // The program's folder, ending with "/".
    QString ServiceFolder;
    QString SpoolFolder() const;
    QString FailedFolder() const;

    // What every outgoing mail has: plain Windows-1251 text from the
    // gateway's address, with the mail agent and language headers.
    mail::OutgoingMail OutgoingTemplate() const;

signals:
    // The program may end: a stop was asked for and no cycle runs.
    void stopped();

public slots:
    // One work cycle; the timer is off while it runs.
    void TimerTimer();

protected:
    // The work of a cycle after the database connection is open. Failures
    // throw; TimerTimer writes them to stderr and closes the connection.
    virtual void RunCycle();
    // Called in a cycle once the mails taken from the mailbox are
    // registered, before the notification pass.
    virtual void IntakeDone() {}

private:
    LogFunction Logger() const;
    // The error reply about a mail set aside at `path`, when its sender
    // may get one; a failure is logged.
    void ReplySetAside(const QString &path, const QByteArray &reason);
    // Handles one spooled mail: registered and removed, set aside, or kept
    // for the next cycle. Throws only when the cycle must end (the
    // database connection is gone).
    void RegisterSpooled(const QString &path, MailSpool &spool, MailRegistration &registration);
    // Registers spooled mails in growing groups that share one transaction
    // (one commit). A group with a mail that must go alone, or one that
    // fails, is rolled back and its mails are registered one by one.
    // `groupSize`: the size of the next group, carried from call to call.
    void RegisterAll(const QStringList &paths, MailSpool &spool, MailRegistration &registration, qsizetype *groupSize);
    // Returns the mails that must still go one by one.
    QStringList RegisterGroup(const QStringList &paths, MailSpool &spool, MailRegistration &registration);
    // SHA-256 of a spooled mail's bytes.
    QByteArray Digest(const QString &path) const;
    bool IsOwnAddress(const QByteArray &address) const;
    void RegisterParsed(const QString &path, MailSpool &spool, MailRegistration &registration);
    void SendErrorReply(const MailOutcome &outcome);

    Pop3Mailbox m_mailbox{pop3};
    SmtpSink m_mailSink{SMTP};
    bool m_smtpUnreachable = false;  // in this cycle
    QString m_connectionName;
    bool m_inCycle = false;
    bool m_stopRequested = false;
    int m_folderLock = -1;
};

// One line on stderr, prefixed with the program's name. Never pass a
// setting's value.
void logLine(const QString &text);

// Takes an exclusive lock on the program's folder for the life of the
// process, so that a second daemon on the same folder (and spool) refuses
// to start. Returns the descriptor that holds the lock, or -1 with `error`
// set.
int lockServiceFolder(const QString &folder, QString *error);

// Qt's own warnings (for example the database driver's) go to stderr as
// lines of the program, like logLine's.
void installLogHandler();

}  // namespace vlm
