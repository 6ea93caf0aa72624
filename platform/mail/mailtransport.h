#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

namespace vlm::mail {

class MailMessage;

// Where a mail client connects and as whom. Both clients switch to TLS
// (STARTTLS) when the server offers it, and then verify its certificate.
struct ServerSettings {
    QString host;
    int port = 0;
    QString user;
    QString password;
    int connectTimeoutSeconds = 30;
    // Longest wait for an answer or for more data of a transfer.
    int responseTimeoutSeconds = 60;
};

// What a POP3 and an SMTP session share: the server, the open connection
// and its socket, the last error.
class CurlSession
{
public:
    CurlSession(const CurlSession &) = delete;
    CurlSession &operator=(const CurlSession &) = delete;

    const ServerSettings &settings() const { return m_settings; }
    bool connected() const { return m_curl != nullptr; }
    // The last error; never holds the password.
    QString errorString() const { return m_error; }

protected:
    CurlSession();
    ~CurlSession();
    // Closes the connection without a word to the server.
    void drop();
    // The handle for the next transfer (made on first use, reset and set up
    // for `scheme`) and in `url` the address of `path` on the server; null
    // when the settings give no address: the connection is dropped and
    // m_error says why.
    void *startTransfer(const char *scheme, const QString &path, QByteArray *url);

    ServerSettings m_settings;
    void *m_curl = nullptr;
    int m_socket = -1;  // of the open session
    QString m_error;
};

// A POP3 session: connect, STAT, UIDL, RETR, DELE, QUIT. Deletions take effect
// only when the server confirms QUIT; a failure drops the connection
// without QUIT, so the mailbox stays as it was. Every answer is checked.
// Error texts never hold the password.
class Pop3Client : public CurlSession
{
public:
    Pop3Client() = default;

    void setSettings(const ServerSettings &settings);

    // Connects and logs in.
    bool connect();
    // True when the server named `capability` (e.g. "UIDL") in its answer
    // to CAPA at the last connect.
    bool offers(const QByteArray &capability) const { return m_capabilities.contains(capability); }
    // Number of messages in the mailbox (STAT), -1 on failure.
    int messageCount();
    // Message n (from 1) as received (RETR n).
    bool retrieve(int n, QByteArray *raw);
    // Message n as received, written to the file descriptor `fd` as it
    // arrives (memory does not grow with the mail); `bytes` tells how many
    // were written, also when the transfer failed.
    bool retrieveTo(int n, int fd, qint64 *bytes);
    // Message n parsed into `message`.
    bool retrieve(int n, MailMessage &message);
    // The server's unique id of message n (UIDL n).
    bool uidl(int n, QByteArray *uid);
    // The unique ids of all messages (UIDL), by message number.
    bool uidlList(QMap<int, QByteArray> *ids);
    // True when the last failure was the server's refusal ("-ERR") of the
    // command, e.g. UIDL on a server that keeps no unique ids.
    bool refused() const { return m_refused; }
    // Marks message n for deletion (DELE n).
    bool deleteMessage(int n);
    // QUIT and close; true when the server confirmed it. A client that is
    // not connected returns true at once.
    bool disconnect();

private:
    bool perform(const QString &path, const char *command, bool wantBody, QByteArray *body, bool reconnectAllowed);
    // `sink`: where the body goes (see the source).
    bool performInto(const QString &path, const char *command, bool wantBody, void *sink, bool reconnectAllowed);

    QByteArray m_lastAnswer;
    bool m_refused = false;
    QList<QByteArray> m_capabilities;
};

// An outgoing plain-text mail in one single-byte charset: addresses,
// subject and body are byte strings in that charset.
struct OutgoingMail {
    QByteArray fromAddress;
    QByteArray senderAddress;
    QByteArray recipient;
    QByteArray subject;
    // Body text; lines end with LF or CR LF.
    QByteArray body;
    QByteArray charset = "utf-8";
    // Text of the X-Mailer header; none when empty.
    QByteArray mailer;
    // Value of the Auto-Submitted header (RFC 3834); none when empty.
    QByteArray autoSubmitted;
    // Further header lines, in order.
    QList<QPair<QByteArray, QByteArray>> extraHeaders;

    // The whole mail as sent: headers (with a new Message-ID), subject as
    // encoded words when it is not plain ASCII, body as quoted-printable,
    // CR LF line ends.
    QByteArray toBytes() const;
};

// An SMTP session: AUTH LOGIN when the server offers authentication and a
// user is set, MAIL FROM the From address, one RCPT, DATA.
class SmtpClient : public CurlSession
{
public:
    SmtpClient() = default;
    ~SmtpClient();

    void setSettings(const ServerSettings &settings);

    // Connects, says hello and logs in.
    bool connect();
    // Sends one mail (connecting first when needed).
    bool send(const OutgoingMail &mail);
    // QUIT and close.
    void disconnect();
    // True when the last failure was a permanent refusal: a 5xx answer of
    // the server, or an address it could never take. A 4xx answer, a
    // time-out or a dropped connection is temporary.
    bool permanentFailure() const { return m_permanent; }
    // True when the last failure was a refusal from the server (4xx or
    // 5xx), false when the server gave no such answer.
    bool serverRefused() const { return m_refused; }

private:
    bool perform(const OutgoingMail *mail);

    bool m_permanent = false;
    bool m_refused = false;
};

}  // namespace vlm::mail
