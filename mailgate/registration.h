#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

#include "decoding.h"
#include "gatestatements.h"
#include "mail/mailmessage.h"

namespace vlm {

// The subject of the gateway's error reply; a mail whose subject holds it
// is neither registered nor answered.
inline constexpr char ErrorSubject[] = "Service Desk Request Registration Error";
// What stands before the request number in a subject.
inline constexpr char RequestMarker[] = "Service Desk Request #";

// What became of a mail.
struct MailOutcome {
    enum Kind {
        Registered,   // a new request
        Reopened,     // a reply written into a request
        Duplicate,    // registered before: nothing written
        ErrorReply,   // blank subject: the error reply goes to `replyTo`
        Unanswered,   // blank subject, but no error reply may go back
        Ignored,      // the error reply's own subject
    };
    Kind kind = Ignored;
    int issueId = 0;
    QByteArray replyTo;    // ErrorReply: the sender's address
    QByteArray replyText;  // ErrorReply: the start of the mail's text
    bool automatic = false;
};

// An address that mail can be delivered to: local part "@" domain, without
// blanks, controls or the characters of group and route syntax.
bool isMailbox(const QByteArray &address);

// Mails that an automaton sent (RFC 3834: Auto-Submitted other than "no",
// Precedence bulk, junk or list): answering them could start a mail loop.
bool isAutomatic(const mail::MailMessage &mail);

// The registration of one parsed mail in the database: the request it
// makes or reopens with its text and files, the customer it belongs to,
// and the record of its identity. Needs nothing but the database.
class MailRegistration
{
public:
    // How much of a mail's text an error reply quotes.
    static constexpr int QuoteLength = 4096;

    explicit MailRegistration(GateStatements &statements);

    // Registers `mail` (whose bytes have the SHA-256 digest `digest`) inside
    // the transaction the caller opened. A mail whose identity is recorded
    // already is not registered again. Throws DatabaseError, or
    // ConversionError for a header that cannot be decoded.
    MailOutcome registerMail(const mail::MailMessage &mail, const QByteArray &digest);

    // Sends the registration of a new request from a known customer
    // without waiting for the answer, when `mail` is one; false when it is
    // not (nothing sent: registerMail() takes it). Throws DatabaseError.
    bool queueNewRequest(const mail::MailMessage &mail, const QByteArray &digest);
    // Waits for the queued registrations: true when each made a request;
    // false when one was registered before or its sender is no customer
    // yet (the transaction must then be rolled back and the mails
    // registered one by one). Throws DatabaseError.
    bool takeQueuedRequests();
    // The positions (from 0) of the digests whose mails were registered
    // before, found in one look-up. Throws DatabaseError.
    QList<qsizetype> knownDigests(const QList<QByteArray> &digests);
    // Drops what was queued (before a rollback).
    void discardQueued() { m_statements.discardQueued(); }
    // The header decoder's state, kept across a group that is undone.
    QByteArray decoderState() const { return m_decoder.KoiFlag; }
    void restoreDecoderState(const QByteArray &state) { m_decoder.KoiFlag = state; }

private:
    // A file of a mail: its name (Windows-1251) and its bytes.
    struct MailFile {
        QByteArray name;
        QByteArray content;
    };
    // Files of at most this many bytes in all go with their request in one
    // statement; larger ones are staged one by one.
    static constexpr qsizetype InlineFilesBytes = 1024 * 1024;

    // What the one statement of a new request needs.
    struct PlainRequest {
        QByteArray koiFlag;  // the decoder's state before the mail
        QByteArray subject;
        QByteArray text;
        QList<MailFile> files;
        QList<db::RawParameter> parameters;
    };
    std::optional<PlainRequest> plainRequest(const mail::MailMessage &mail, const QByteArray &digest);
    // A new request in one statement, or nothing when the mail needs the
    // general way.
    std::optional<MailOutcome> registerPlainRequest(const mail::MailMessage &mail, const QByteArray &digest);
    // The mail's text, and in `files` its HTML piece and attachments when
    // `keepFiles`.
    QByteArray readParts(const mail::MailMessage &mail, bool keepFiles, QList<MailFile> *files);
    QList<int> stageFiles(const QList<MailFile> &files);
    bool recordIdentity(const mail::MailMessage &mail, const QByteArray &digest);
    bool senderIsContact(const QByteArray &address, int issueId);
    int stageFile(const QByteArray &fileName, const QByteArray &content);
    // `byAddress`: the customer may still be found by the sender's
    // address.
    int registerIssue(const mail::MailMessage &mail, const QByteArray &subject, const QByteArray &text,
                      const QList<int> &files, bool byAddress);
    // Marks the history rows this transaction wrote for `issueId` as
    // reported: nothing is mailed about an automatic mail.
    void silenceRows(int issueId);

    GateStatements &m_statements;
    // Addresses (in lower case) that found their customer.
    QSet<QByteArray> m_knownSenders;
    // The header decoding of the mail in hand (KoiFlag follows its
    // headers).
    THeaderDecoding m_decoder;
};

}  // namespace vlm
