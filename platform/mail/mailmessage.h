#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace vlm::mail {

// One part of a parsed mail, in the order the mail holds them. Multipart
// containers are walked through; only their leaves are parts.
struct MailPart {
    enum Kind { Text, Attachment };
    Kind kind = Text;
    // The part's own header lines ("Name: value", unfolded), joined by CR LF.
    QByteArray headers;
    // Attachment: the file name as the headers state it, with encoded words
    // of the ISO and WINDOWS charset families decoded to their bytes.
    QByteArray fileName;
    // The content with its transfer encoding (base64, quoted-printable)
    // undone: the body text of a text part, the file of an attachment.
    QByteArray body;

    // Writes the content of the part to `path`, replacing the file.
    bool saveToFile(const QString &path, QString *error = nullptr) const;
};

// A received mail as the mail gateway reads it: subject, sender and parts.
// Header texts are byte strings: encoded words of the ISO and WINDOWS
// charset families are decoded to their bytes, every other encoded word is
// left as it stands for the reader to decode.
class MailMessage
{
public:
    MailMessage();

    // Forgets the last mail.
    void clear();

    // Content type assumed for a mail that names none (default text/plain).
    void setContentType(const QByteArray &contentType);
    QByteArray contentType() const { return m_contentType; }

    // Parses a whole mail as received (RFC 5322 with MIME). False with an
    // error text when it is no mail at all; the object is then empty.
    bool parse(const QByteArray &raw, QString *error = nullptr);
    // The same for a mail in a file, read as the parser goes rather than
    // whole, so that a large mail is not held in memory twice.
    bool parseFile(const QString &path, QString *error = nullptr);

    QByteArray subject() const { return m_subject; }
    QByteArray fromAddress() const { return m_fromAddress; }
    QByteArray fromName() const { return m_fromName; }
    // Headers of the mail itself, unfolded; empty when missing.
    QByteArray messageId() const { return m_messageId; }
    QByteArray autoSubmitted() const { return m_autoSubmitted; }
    QByteArray precedence() const { return m_precedence; }
    const QList<MailPart> &parts() const { return m_parts; }
    // What the last parse had to change or could not decode, one text per
    // finding (content that was kept raw, line ends that were mended).
    const QStringList &warnings() const { return m_warnings; }

private:
    bool parseStream(void *stream, QString *error);

    QByteArray m_contentType;
    QByteArray m_subject;
    QByteArray m_fromAddress;
    QByteArray m_fromName;
    QByteArray m_messageId;
    QByteArray m_autoSubmitted;
    QByteArray m_precedence;
    QList<MailPart> m_parts;
    QStringList m_warnings;
    bool m_crlf = false;  // the mail's lines end with CR LF
};

// Decodes the RFC 2047 encoded words of the ISO and WINDOWS charset
// families in a header value to their bytes (ISO-2022-JP excepted); white
// space between two decoded words is dropped. Every other word stays.
QByteArray decodeCodePageWords(const QByteArray &value);

// The first mailbox of an address header: display name (quotes removed,
// ISO and WINDOWS words decoded) and address.
void parseMailbox(const QByteArray &value, QByteArray *name, QByteArray *address);

// The value of parameter `name` of a structured header value (such as
// Content-Disposition), with RFC 2231 continuations joined. A value in a
// charset outside the ISO and WINDOWS families comes back as one Base64
// encoded word in that charset, for the reader to decode.
QByteArray headerParameter(const QByteArray &value, const QByteArray &name);

}  // namespace vlm::mail
