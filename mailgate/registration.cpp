// The registration of one mail: reply to a request, new request, error
// reply or nothing.

#include "registration.h"

#include "columnlengths.h"
#include "db/connection.h"
#include "fixedids.h"
#include "mail/codec.h"

#include <QStringList>
#include <QtEndian>

namespace vlm {

namespace {

// Length limits of the columns the mail's texts go to.
constexpr int SubjectLength = columns::IssueSubject;
constexpr int TextLength = columns::IssueNotes;
constexpr int NameLength = columns::CustomerName;
constexpr int AddressLength = columns::ContactValue;
constexpr int FileNameLength = columns::FileName;
// The most of a mail's text kept while reading its parts: the request and
// the error reply use less.
constexpr int KeptTextLength = 64 * 1024;

// The charset a text part declares in its Content-Type, empty when none.
QByteArray declaredCharset(const QByteArray &headers)
{
    for (const QByteArray &line : headers.split('\n')) {
        const QByteArray l = mail::trimmedControls(line);
        if (mail::lowerAscii(l).startsWith("content-type:"))
            return mail::trimmedControls(mail::headerParameter(l.mid(13), "charset"));
    }
    return {};
}

// An attachment's name as a plain file name: no folder parts, no control
// characters, at most 255 characters.
QByteArray plainFileName(const QByteArray &name)
{
    QByteArray n = name;
    const qsizetype slash = std::max(n.lastIndexOf('/'), n.lastIndexOf('\\'));
    if (slash >= 0)
        n = n.mid(slash + 1);
    n.removeIf([](char c) { return static_cast<unsigned char>(c) < 32 || c == 0x7F; });
    if (n == "." || n == "..")
        n.clear();
    return n.left(FileNameLength);
}

// The request number a subject names: the digits after a leading "#" or
// after the first "Service Desk Request #"; empty when there are none.
QByteArray requestNumber(const QByteArray &subject)
{
    qsizetype start = -1;
    if (subject.startsWith('#')) {
        start = 1;
    } else {
        const qsizetype m = subject.indexOf(RequestMarker);
        if (m >= 0)
            start = m + qsizetype(sizeof(RequestMarker) - 1);
    }
    QByteArray digits;
    for (qsizetype i = start; start >= 0 && i < subject.size(); ++i) {
        const char c = subject.at(i);
        if (c < '0' || c > '9')
            break;
        digits.append(c);
    }
    return digits;
}

QString idList(const QList<int> &ids)
{
    QStringList parts;
    for (int id : ids)
        parts << QString::number(id);
    return QLatin1Char('{') + parts.join(QLatin1Char(',')) + QLatin1Char('}');
}

// A file's name as the database keeps it.
QByteArray fileNameText(const QByteArray &fileName)
{
    return Win1251ToUnicode(fileName.left(FileNameLength)).toUtf8();
}

// Type numbers of the server's array elements.
constexpr quint32 TextOid = 25;
constexpr quint32 ByteaOid = 17;

// A one-dimensional array of `items` in the server's binary form.
QByteArray binaryArray(quint32 elementType, const QList<QByteArray> &items)
{
    QByteArray out;
    auto put = [&out](quint32 v) {
        const quint32 be = qToBigEndian(v);
        out.append(reinterpret_cast<const char *>(&be), sizeof be);
    };
    put(items.isEmpty() ? 0 : 1);  // dimensions
    put(0);                         // no NULLs
    put(elementType);
    if (!items.isEmpty()) {
        put(quint32(items.size()));
        put(1);  // lower bound
    }
    for (const QByteArray &item : items) {
        put(quint32(item.size()));
        out += item;
    }
    return out;
}

// Trims blanks and controls at the end, in place (the text may be long:
// no copy).
void chopBlanks(QByteArray &s)
{
    qsizetype end = s.size();
    while (end > 0 && static_cast<unsigned char>(s.at(end - 1)) <= 32)
        --end;
    s.truncate(end);
}

}  // namespace

bool isMailbox(const QByteArray &address)
{
    const qsizetype at = address.lastIndexOf('@');
    if (at <= 0 || at == address.size() - 1 || address.size() > 254)
        return false;
    for (char c : address) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 32 || b == 0x7F || c == '<' || c == '>' || c == ',' || c == ';' || c == ':' || c == '(' || c == ')'
            || c == '"' || c == '\\')
            return false;
    }
    const QByteArray domain = address.mid(at + 1);
    return !domain.contains('@') && !domain.startsWith('.') && !domain.endsWith('.') && !domain.contains("..");
}

bool isAutomatic(const mail::MailMessage &mail)
{
    QByteArray kind = mail.autoSubmitted();
    const qsizetype semicolon = kind.indexOf(';');
    if (semicolon >= 0)
        kind.truncate(semicolon);
    kind = mail::lowerAscii(kind.trimmed());
    if (!kind.isEmpty() && kind != "no")
        return true;
    const QByteArray precedence = mail::lowerAscii(mail.precedence().trimmed());
    return precedence == "bulk" || precedence == "junk" || precedence == "list";
}

MailRegistration::MailRegistration(GateStatements &statements) : m_statements(statements) {}

QList<qsizetype> MailRegistration::knownDigests(const QList<QByteArray> &digests)
{
    const QByteArray positions = m_statements.runRaw("knownMailIds", {{binaryArray(ByteaOid, digests), true}});
    QList<qsizetype> known;
    for (const QByteArray &n : positions.split(','))
        if (!n.isEmpty())
            known << n.toLongLong() - 1;
    return known;
}

bool MailRegistration::recordIdentity(const mail::MailMessage &mail, const QByteArray &digest)
{
    QSqlQuery &q = m_statements.query("addMailId");
    q.bindValue(QStringLiteral(":digest"), digest);
    q.bindValue(QStringLiteral(":messageid"), QString::fromLatin1(mail.messageId().left(255)));
    m_statements.run(q);
    return q.next();
}

MailOutcome MailRegistration::registerMail(const mail::MailMessage &mail, const QByteArray &digest)
{
    if (const std::optional<MailOutcome> outcome = registerPlainRequest(mail, digest))
        return *outcome;
    MailOutcome outcome;
    outcome.automatic = isAutomatic(mail);
    if (!recordIdentity(mail, digest)) {
        outcome.kind = MailOutcome::Duplicate;
        return outcome;
    }
    const QByteArray subject = m_decoder.DecodeHeader(mail::trimmedControls(mail.subject()));

    // What the mail becomes depends on its subject and sender only.
    int replyTo = 0;
    const QByteArray number = requestNumber(subject);
    if (!number.isEmpty()) {
        bool ok = false;
        const int issueId = number.toInt(&ok);
        // Only a contact of the request's customers writes into it; any
        // other mail naming a request is registered as a new one.
        if (ok && senderIsContact(mail.fromAddress(), issueId))
            replyTo = issueId;
    }
    const bool newRequest = replyTo == 0 && !subject.isEmpty() && !subject.contains(ErrorSubject);
    // Files are staged only for a mail that makes or reopens a request.
    const bool keepFiles = replyTo != 0 || newRequest;
    QList<MailFile> kept;
    const QByteArray mailText = readParts(mail, keepFiles, &kept);
    const QList<int> files = stageFiles(kept);

    if (replyTo != 0) {
        QSqlQuery &q = m_statements.query("ReopenIssue");
        q.bindValue(QStringLiteral(":id"), replyTo);
        q.bindValue(QStringLiteral(":s"), Win1251ToUnicode(mailText.left(TextLength)));
        q.bindValue(QStringLiteral(":files"), idList(files));
        m_statements.run(q);
        outcome.kind = MailOutcome::Reopened;
        outcome.issueId = replyTo;
    } else if (newRequest) {
        outcome.kind = MailOutcome::Registered;
        outcome.issueId = registerIssue(mail, subject, mailText, files, true);
    } else if (subject.isEmpty()) {
        // Never to an automaton (a loop) nor to what is no mailbox.
        if (outcome.automatic || !isMailbox(mail.fromAddress())) {
            outcome.kind = MailOutcome::Unanswered;
        } else {
            outcome.kind = MailOutcome::ErrorReply;
            outcome.replyTo = mail.fromAddress();
            // The start of the text only, so that a forged sender does not
            // get a large mail back.
            outcome.replyText = mailText.left(QuoteLength);
        }
    }
    // A mail with the error reply's subject is neither registered nor
    // answered.

    // Nothing goes back to an automaton: the rows this mail wrote count as
    // reported.
    if (outcome.automatic && outcome.issueId != 0)
        silenceRows(outcome.issueId);
    return outcome;
}

std::optional<MailRegistration::PlainRequest> MailRegistration::plainRequest(const mail::MailMessage &mail,
                                                                              const QByteArray &digest)
{
    // A mail that names no request, from a mail address, whose files are
    // small: its identity, its customer (found by the address), the request
    // and its files go in one statement. Anything else takes the general
    // way, from the decoder's state as it was.
    if (!isMailbox(mail.fromAddress()))
        return std::nullopt;
    qsizetype size = 0;
    for (const mail::MailPart &part : mail.parts())
        size += part.body.size() + part.fileName.size();
    if (size > InlineFilesBytes)
        return std::nullopt;
    PlainRequest request;
    request.koiFlag = m_decoder.KoiFlag;
    try {
        request.subject = m_decoder.DecodeHeader(mail::trimmedControls(mail.subject()));
        if (request.subject.isEmpty() || request.subject.contains(ErrorSubject)
            || !requestNumber(request.subject).isEmpty()) {
            m_decoder.KoiFlag = request.koiFlag;
            return std::nullopt;
        }
        request.text = readParts(mail, true, &request.files);
    } catch (const ConversionError &) {
        m_decoder.KoiFlag = request.koiFlag;
        return std::nullopt;
    }
    QList<QByteArray> names;
    QList<QByteArray> contents;
    for (const MailFile &file : std::as_const(request.files)) {
        names << fileNameText(file.name);
        contents << file.content;
    }
    request.parameters = {{digest, true},
                          {QString::fromLatin1(mail.messageId().left(255)).toUtf8(), false},
                          {Win1251ToUnicode(mail.fromAddress()).toUtf8(), false},
                          {Win1251ToUnicode(request.subject.left(SubjectLength)).toUtf8(), false},
                          {Win1251ToUnicode(request.text.left(TextLength)).toUtf8(), false},
                          {binaryArray(TextOid, names), true},
                          {binaryArray(ByteaOid, contents), true}};
    return request;
}

std::optional<MailOutcome> MailRegistration::registerPlainRequest(const mail::MailMessage &mail,
                                                                  const QByteArray &digest)
{
    const std::optional<PlainRequest> request = plainRequest(mail, digest);
    if (!request)
        return std::nullopt;
    bool ok = false;
    const int id = m_statements.runRaw("addMailIssue", request->parameters).toInt(&ok);
    if (!ok)
        throw DatabaseError("addMailIssue returned no id");
    if (id > 0)
        m_knownSenders.insert(mail::lowerAscii(mail.fromAddress()));
    MailOutcome outcome;
    outcome.automatic = isAutomatic(mail);
    if (id < 0) {
        // Registered before: nothing was written, nothing was decoded.
        m_decoder.KoiFlag = request->koiFlag;
        outcome.kind = MailOutcome::Duplicate;
        return outcome;
    }
    outcome.kind = MailOutcome::Registered;
    // The address belongs to no customer yet: the identity is recorded, the
    // request goes the general way.
    if (id == 0) {
        outcome.issueId = registerIssue(mail, request->subject, request->text, stageFiles(request->files), false);
        // The customer found by name or made now has the address as a
        // contact, whole when it fits: the sender's next mails find it.
        if (Win1251ToUnicode(mail.fromAddress()).size() <= AddressLength)
            m_knownSenders.insert(mail::lowerAscii(mail.fromAddress()));
    } else {
        outcome.issueId = id;
    }
    if (outcome.automatic)
        silenceRows(outcome.issueId);
    return outcome;
}

bool MailRegistration::queueNewRequest(const mail::MailMessage &mail, const QByteArray &digest)
{
    // Rows of an automatic mail are marked as reported after the request
    // is written, which needs its number. A sender whose address has not
    // found its customer in this cycle may be new: its mail waits for the
    // answer, so that a new customer does not undo the group.
    if (isAutomatic(mail) || !m_knownSenders.contains(mail::lowerAscii(mail.fromAddress())))
        return false;
    const std::optional<PlainRequest> request = plainRequest(mail, digest);
    if (!request)
        return false;
    m_statements.queueRaw("addMailIssue", request->parameters);
    return true;
}

bool MailRegistration::takeQueuedRequests()
{
    bool all = true;
    for (const QByteArray &value : m_statements.takeQueued())
        all = all && value.toInt() > 0;
    return all;
}

QByteArray MailRegistration::readParts(const mail::MailMessage &mail, bool keepFiles, QList<MailFile> *files)
{
    QByteArray mailText;
    bool closingTagSeen = false;  // "</html>" stands in the text so far
    for (const mail::MailPart &part : mail.parts()) {
        if (part.kind == mail::MailPart::Text) {
            // The message object has undone the transfer encoding already.
            const QByteArray body = mail::trimmedControls(part.body);
            const QByteArray charset = declaredCharset(part.headers);
            const bool koi = mail::lowerAscii(part.headers).contains("koi")
                             || (charset.isEmpty() && m_decoder.KoiFlag == "koi");
            auto convert = [&](const QByteArray &t) {
                if (!charset.isEmpty())
                    return mail::toWindows1251(t, charset);
                return koi ? mail::koi8ToWindows1251(t) : t;
            };
            // The HTML piece of the part goes into a file of its own, with
            // its bytes as received; the text before it joins the mail text.
            const QByteArray lower = mail::lowerAscii(body);
            const qsizetype p = lower.indexOf("<html");
            const QByteArray before = convert(p >= 0 ? body.left(p) : body);
            chopBlanks(mailText);
            if (!before.isEmpty() || p >= 0) {
                if (!mailText.isEmpty())
                    mailText += ' ';
                mailText += before.left(std::max<qsizetype>(0, KeptTextLength - mailText.size()));
            }
            const bool closedBefore = closingTagSeen;
            closingTagSeen = closingTagSeen || mail::lowerAscii(before).contains("</html>");
            if (p >= 0) {
                // A closing tag in an earlier part stands before this start:
                // the piece is then empty.
                const qsizetype q = lower.indexOf("</html>");
                QByteArray piece;
                if (!closedBefore) {
                    if (q < 0)
                        piece = body.mid(p);
                    else if (q + 7 >= p)
                        piece = body.mid(p, q + 8 - p);
                }
                if (koi)
                    piece = mail::koi8ToWindows1251(piece);
                if (keepFiles)
                    files->append({"Message.htm", piece + "\r\n"});
            }
        }
        if (part.kind == mail::MailPart::Attachment) {
            // Decoded also when not kept: KoiFlag follows the last header.
            const QByteArray fileName = plainFileName(m_decoder.Unquote(m_decoder.DecodeHeader(part.fileName)));
            if (keepFiles)
                files->append({fileName, part.body});
        }
    }
    return mailText;
}

QList<int> MailRegistration::stageFiles(const QList<MailFile> &files)
{
    QList<int> ids;
    for (const MailFile &file : files)
        ids << stageFile(file.name, file.content);
    return ids;
}

int MailRegistration::stageFile(const QByteArray &fileName, const QByteArray &content)
{
    // The file goes to the server as bytes: bound through the driver it
    // would travel escaped as text, several times its size in memory.
    const QByteArray result = m_statements.runRaw(
        "addFile", {{fileNameText(fileName), false}, {content.isNull() ? QByteArray("") : content, true}});
    bool ok = false;
    const int id = result.toInt(&ok);
    if (!ok)
        throw DatabaseError("addFile returned no id");
    return id;
}

bool MailRegistration::senderIsContact(const QByteArray &address, int issueId)
{
    QSqlQuery &q = m_statements.query("IssueContact");
    q.bindValue(QStringLiteral(":email"), Win1251ToUnicode(address));
    q.bindValue(QStringLiteral(":issue"), issueId);
    q.bindValue(QStringLiteral(":request"), issueId);
    m_statements.run(q);
    return q.next();
}

int MailRegistration::registerIssue(const mail::MailMessage &mail, const QByteArray &subject, const QByteArray &mailText,
                                    const QList<int> &files, bool byAddress)
{
    const QString address = Win1251ToUnicode(mail.fromAddress());
    int customerId = -1;
    // A mail without an address that mail can go to (none, a group, junk)
    // belongs to the fixed partner for unknown senders; such an address is
    // never stored.
    if (!isMailbox(mail.fromAddress()))
        customerId = UnspecifiedCustomer;
    if (customerId < 0 && byAddress) {
        QSqlQuery &q = m_statements.query("qCustomers");
        q.bindValue(QStringLiteral(":email"), address);
        m_statements.run(q);
        if (q.next())
            customerId = q.value(0).toInt();
    }
    QByteArray name;
    if (customerId < 0) {
        name = m_decoder.DecodeHeader(mail::trimmedControls(mail.fromName())).left(NameLength);
        // A sender without a display name matches no customer by name.
        if (!mail::trimmedControls(name).isEmpty()) {
            QSqlQuery &q = m_statements.query("qCustomersByName");
            q.bindValue(QStringLiteral(":name"), Win1251ToUnicode(name));
            m_statements.run(q);
            if (q.next()) {
                customerId = q.value(0).toInt();
                // The new address gets no mails until an operator allows it.
                QSqlQuery &add = m_statements.query("addContact");
                add.bindValue(QStringLiteral(":customerid"), customerId);
                add.bindValue(QStringLiteral(":email"), address.left(AddressLength));
                m_statements.run(add);
            }
        }
    }
    if (customerId < 0) {
        QSqlQuery &q = m_statements.query("addCustomer");
        q.bindValue(QStringLiteral(":name"), Win1251ToUnicode(name));
        q.bindValue(QStringLiteral(":email"), address.left(AddressLength));
        m_statements.run(q);
        if (!q.next())
            throw DatabaseError("addCustomer returned no id");
        customerId = q.value(0).toInt();
    }
    QSqlQuery &q = m_statements.query("addIssue");
    q.bindValue(QStringLiteral(":s"), Win1251ToUnicode(subject.left(SubjectLength)));
    q.bindValue(QStringLiteral(":b"), Win1251ToUnicode(mailText.left(TextLength)));
    q.bindValue(QStringLiteral(":c"), customerId);
    q.bindValue(QStringLiteral(":files"), idList(files));
    m_statements.run(q);
    if (!q.next())
        throw DatabaseError("addIssue returned no id");
    return q.value(0).toInt();
}

void MailRegistration::silenceRows(int issueId)
{
    QSqlQuery &q = m_statements.query("silenceRows");
    q.bindValue(QStringLiteral(":issue"), issueId);
    m_statements.run(q);
}

}  // namespace vlm
