#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include "mail/mailtransport.h"

namespace vlm {

// The mailbox the gateway empties: numbered mails with unique ids, taken
// one at a time. Deletions take effect only when the end of the session is
// confirmed; any failure ends the session without them, so the mailbox
// stays as it was.
class MailboxSource
{
public:
    virtual ~MailboxSource() = default;

    // Opens a session (logs in).
    virtual bool connect() = 0;
    // True when the server lists the unique ids of all mails at once.
    virtual bool listsIds() const = 0;
    // The number of mails, -1 on failure.
    virtual int messageCount() = 0;
    // The unique ids of all mails, by number.
    virtual bool idList(QMap<int, QByteArray> *ids) = 0;
    // The unique id of mail n.
    virtual bool id(int n, QByteArray *uid) = 0;
    // Mail n as received, written to the file descriptor `fd` as it
    // arrives; `bytes` tells how many were written, also on failure.
    virtual bool retrieveTo(int n, int fd, qint64 *bytes) = 0;
    // Marks mail n for deletion.
    virtual bool remove(int n) = 0;
    // Ends the session; true when the server confirmed it, and with it the
    // deletions. True at once when no session is open.
    virtual bool quit() = 0;
    // True when the last failure was the server's refusal of the command
    // (e.g. unique ids from a server that keeps none).
    virtual bool refused() const = 0;
    // The last error; never holds the password.
    virtual QString errorString() const = 0;
};

// What became of one outgoing mail.
enum class SendResult {
    Sent,
    Refused,  // refused for good (a 5xx answer, an impossible address)
    NotNow,   // the server cannot be reached or asks to try later
};

// Where the gateway's outgoing mails go: one session for the mails of a
// cycle, opened when the first is sent.
class MailSink
{
public:
    virtual ~MailSink() = default;

    // Sends one mail; `error` tells why it was not sent.
    virtual SendResult send(const mail::OutgoingMail &mail, QString *error) = 0;
    // After NotNow: true when the server answered (asked to try later),
    // false when it could not be reached or gave no answer.
    virtual bool serverAnswered() const = 0;
};

// The POP3 client as the gateway's mailbox.
class Pop3Mailbox final : public MailboxSource
{
public:
    explicit Pop3Mailbox(mail::Pop3Client &client) : m_client(client) {}

    bool connect() override { return m_client.connect(); }
    bool listsIds() const override { return m_client.offers("UIDL"); }
    int messageCount() override { return m_client.messageCount(); }
    bool idList(QMap<int, QByteArray> *ids) override { return m_client.uidlList(ids); }
    bool id(int n, QByteArray *uid) override { return m_client.uidl(n, uid); }
    bool retrieveTo(int n, int fd, qint64 *bytes) override { return m_client.retrieveTo(n, fd, bytes); }
    bool remove(int n) override { return m_client.deleteMessage(n); }
    bool quit() override { return m_client.disconnect(); }
    bool refused() const override { return m_client.refused(); }
    QString errorString() const override { return m_client.errorString(); }

private:
    mail::Pop3Client &m_client;
};

// The SMTP client as the gateway's outgoing mail.
class SmtpSink final : public MailSink
{
public:
    explicit SmtpSink(mail::SmtpClient &client) : m_client(client) {}

    SendResult send(const mail::OutgoingMail &mail, QString *error) override;
    bool serverAnswered() const override { return m_client.serverRefused(); }

private:
    mail::SmtpClient &m_client;
};

}  // namespace vlm
