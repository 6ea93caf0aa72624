#pragma once

#include <QList>
#include <QObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QTimer>

#include "decoding.h"
#include "settings.h"
#include "mail/mailmessage.h"
#include "mail/mailtransport.h"

// The mail gateway's service object: it owns the database connection, the
// POP3 and SMTP clients, the incoming and outgoing mail and the timer that
// runs the work cycle on the main thread. The settings of [Options] in
// pentrel_mail.ini are its members (eMail, DBServer, ...) through
// MailGateOptions.
class TVelmoraMailGate : public QObject, public THeaderDecoding, public MailGateOptions
{
    Q_OBJECT
public:
    static constexpr int TimerInterval = 5000;

    explicit TVelmoraMailGate(QObject *parent = nullptr);
    ~TVelmoraMailGate() override;

    // Finds the program's folder, reads the settings and configures every
    // component without connecting, then starts the timer. False (with the
    // error on stderr) when the program must end.
    bool ServiceExecute();

    // SIGTERM: ends the program now, or after the cycle in progress.
    void requestStop();
    bool cycleRunning() const { return m_inCycle; }

    QSqlDatabase DB() const;

    // Writes one line about a failed step to stderr, with the three
    // passwords of the settings hidden.
    void LogFailure(const QString &text) const;

    // How long the identities of handled mails are kept, in days.
    static constexpr int MailIdRetentionDays = 30;

    vlm::mail::Pop3Client pop3;
    vlm::mail::SmtpClient SMTP;
    vlm::mail::MailMessage MSG;
    vlm::mail::OutgoingMail sMSG;
    QTimer Timer;

    // The program's folder, ending with "/".
    QString ServiceFolder;

    // Where a mail is kept from the moment it leaves the mailbox until its
    // rows are committed: "spool/" in ServiceFolder. Mails that cannot be
    // registered at all (unreadable, or refused by the database) are moved
    // on to its folder "failed/" and logged.
    QString SpoolFolder() const;
    QString FailedFolder() const;

    // The notification pass: marks every unreported history row and mails
    // the rows whose action type asks for it. Throws on failure.
    void NotificationPass();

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

private:
    // One spooled mail: registered and removed, set aside, or (when the
    // database or the mail server is unreachable) kept for the next cycle.
    void ProcessSpooled(const QString &path);
    // Reads, parses and registers one spooled mail in one transaction.
    void ProcessMail(const QString &path);
    // Takes message n out of the mailbox into the spool; `count` becomes
    // the mailbox's new message count. Returns the spool file.
    QString FetchMail(int n, int *count);
    // Keeps a mail in the spool; a copy whose removal from the mailbox is
    // not yet confirmed carries the mail's unique id `uid` in its name.
    QString WriteSpool(const QByteArray &raw, const QByteArray &uid);
    // Spooled copies whose removal from the mailbox was not confirmed: a
    // copy whose mail is still in the mailbox goes (the mail is fetched
    // again), the others stay to be registered. False when the mailbox
    // cannot be read now: those copies then wait.
    bool SettleUnconfirmed(const QStringList &names);
    void SetAside(const QString &path, const QString &reason);
    // Registers the mail in MSG inside the open transaction. An automatic
    // mail (`automatic`) is registered but never answered.
    void HandleMail(const QString &name, bool automatic);
    int StageFile(const QByteArray &fileName, const QByteArray &content);
    bool SenderIsContact(int issueId);
    int RegisterIssue(const QByteArray &subject, const QByteArray &text, const QList<int> &files);
    void SendErrorReply(const QString &name, const QByteArray &text, bool automatic);
    // Records the identity of the mail in the open transaction; false when
    // it was recorded before (the mail is registered already).
    bool RecordIdentity(const QByteArray &digest);
    // Marks the history rows this transaction wrote for `issueId` as
    // reported: nothing is mailed about an automatic mail.
    void SilenceRows(int issueId);
    // Sends sMSG over its own SMTP connection: sent, refused for good, or
    // not now.
    enum class SendResult { Sent, Refused, NotNow };
    SendResult SendMail();

    QSqlQuery Prepared(const char *name);
    void Run(QSqlQuery &query);

    // The spool folders exist, private to the service's account.
    void PrepareSpool();

    int m_spoolSerial = 0;
    bool m_pop3Uidl = true;  // the POP3 server gives unique ids (UIDL)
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
