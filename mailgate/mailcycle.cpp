// The work cycle of the mail gateway: mail intake, request registration,
// error replies and the notification pass.

#include "velmoramailgate.h"

#include "db/connection.h"
#include "db/statements.h"
#include "fixedids.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMap>
#include <QSqlError>
#include <QSqlRecord>
#include <QStringList>

#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace {

constexpr char ErrorSubject[] = "Service Desk Request Registration Error";
constexpr char RequestMarker[] = "Service Desk Request #";
constexpr char TemplateFile[] = "eMailTemplate.txt";

// Length limits of the columns the mail's texts go to.
constexpr int SubjectLength = 100;
constexpr int TextLength = 1000;
constexpr int NameLength = 50;
constexpr int AddressLength = 100;
constexpr int FileNameLength = 255;

// The mail cannot be finished now (the mail server is unreachable): it
// stays in the spool for the next cycle, and the cycle goes on with the
// next mail.
class MailDeferred : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A statement failed; whether the mail is kept for the next cycle depends
// on whether the connection is still there.
class DatabaseError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The mail itself cannot be registered: it is set aside, and the cycle
// goes on with the next one.
class MailRejected : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

std::string text(const QString &s)
{
    return s.toStdString();
}

// Trims all characters of code 32 or below at both ends.
QByteArray trimmed(const QByteArray &s)
{
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && static_cast<unsigned char>(s.at(begin)) <= 32)
        ++begin;
    while (end > begin && static_cast<unsigned char>(s.at(end - 1)) <= 32)
        --end;
    return s.mid(begin, end - begin);
}

// Lower case of the letters A to Z only, so positions stay.
QByteArray lowerAscii(QByteArray s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 0x20);
    return s;
}

// The charset a text part declares in its Content-Type, empty when none.
QByteArray declaredCharset(const QByteArray &headers)
{
    for (const QByteArray &line : headers.split('\n')) {
        const QByteArray l = trimmed(line);
        if (lowerAscii(l).startsWith("content-type:"))
            return trimmed(vlm::mail::headerParameter(l.mid(13), "charset"));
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

// The system locale's long time format without the time zone, which a
// stored wall-clock time does not have.
QString longTimeFormat(const QLocale &locale)
{
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString out;
    bool quoted = false;
    for (QChar c : format) {
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        if (!quoted && c == QLatin1Char('t'))
            continue;
        out += c;
    }
    return out.trimmed();
}

// A value of the history query as it goes into a notification: integers in
// digits, dates in the system's short date and long time (no time at
// midnight), texts as stored, NULL as nothing.
QByteArray templateValue(const QVariant &value)
{
    if (value.isNull())
        return {};
    if (value.metaType().id() == QMetaType::QDateTime) {
        const QDateTime dt = value.toDateTime();
        const QLocale locale = QLocale::system();
        QString s = locale.toString(dt.date(), QLocale::ShortFormat);
        if (dt.time() != QTime(0, 0))
            s += QLatin1Char(' ') + locale.toString(dt.time(), longTimeFormat(locale));
        return UnicodeToWin1251(s);
    }
    return UnicodeToWin1251(value.toString());
}

// Writes the file and its folder entry to disk.
bool syncPath(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

QString TVelmoraMailGate::SpoolFolder() const
{
    return ServiceFolder + QStringLiteral("spool/");
}

QString TVelmoraMailGate::FailedFolder() const
{
    return SpoolFolder() + QStringLiteral("failed/");
}

QSqlQuery TVelmoraMailGate::Prepared(const char *name)
{
    QSqlQuery q(DB());
    if (!q.prepare(vlm::db::statement(QStringLiteral("mailgate"), QString::fromLatin1(name))))
        throw DatabaseError(text(QStringLiteral("%1: %2").arg(QLatin1String(name), vlm::db::errorText(q.lastError()))));
    return q;
}

void TVelmoraMailGate::Run(QSqlQuery &query)
{
    if (!query.exec())
        throw DatabaseError(text(vlm::db::errorText(query.lastError())));
}

namespace {

// The mark in a spool name of a copy whose mail may still be in the mailbox,
// followed by the mail's unique id in hexadecimal.
constexpr char UidMark[] = ".uidl-";

// The unique id a spool name carries, empty when none.
QByteArray spooledUid(const QString &name)
{
    const qsizetype mark = name.indexOf(QLatin1String(UidMark));
    if (mark < 0)
        return {};
    const qsizetype begin = mark + qsizetype(sizeof(UidMark) - 1);
    return QByteArray::fromHex(name.mid(begin, name.lastIndexOf(QLatin1Char('.')) - begin).toLatin1());
}

}  // namespace

void TVelmoraMailGate::RunCycle()
{
    if (!QDir().mkpath(SpoolFolder()))
        throw std::runtime_error(text(QStringLiteral("cannot create the spool folder %1").arg(SpoolFolder())));
    QDir spool(SpoolFolder());
    // A copy whose writing was cut off: its mail is still in the mailbox.
    for (const QString &name : spool.entryList({QStringLiteral("*.part")}, QDir::Files))
        spool.remove(name);
    m_pop3Uidl = true;
    m_smtpUnreachable = false;
    // Mails kept by an earlier cycle, oldest first.
    QStringList names = spool.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name);
    QStringList unconfirmed;
    for (const QString &name : std::as_const(names))
        if (!spooledUid(name).isEmpty())
            unconfirmed << name;
    if (!unconfirmed.isEmpty() && !SettleUnconfirmed(unconfirmed)) {
        for (const QString &name : std::as_const(unconfirmed))
            names.removeAll(name);
    }
    for (const QString &name : std::as_const(names))
        if (spool.exists(name))
            ProcessSpooled(spool.filePath(name));

    if (!pop3.connected() && !pop3.connect())
        throw std::runtime_error(text(QStringLiteral("POP3: %1").arg(pop3.errorString())));
    int count = pop3.messageCount();
    if (count < 0)
        throw std::runtime_error(text(QStringLiteral("POP3: %1").arg(pop3.errorString())));
    // The highest number first; mails that arrive meanwhile wait for the
    // next cycle.
    while (count > 0)
        ProcessSpooled(FetchMail(count, &count));

    NotificationPass();
}

bool TVelmoraMailGate::SettleUnconfirmed(const QStringList &names)
{
    QMap<int, QByteArray> ids;
    if ((!pop3.connected() && !pop3.connect()) || !pop3.uidlList(&ids)) {
        LogFailure(QStringLiteral("mails whose removal from the mailbox was not confirmed wait in %1: POP3: %2")
                       .arg(SpoolFolder(), pop3.errorString()));
        pop3.disconnect();
        return false;
    }
    // Nothing was deleted in this session; the mails are fetched in a new one.
    pop3.disconnect();
    const QList<QByteArray> inMailbox = ids.values();
    QDir spool(SpoolFolder());
    for (const QString &name : names) {
        if (inMailbox.contains(spooledUid(name)) && !spool.remove(name))
            throw std::runtime_error(text(QStringLiteral("cannot remove %1").arg(spool.filePath(name))));
    }
    return true;
}

QString TVelmoraMailGate::WriteSpool(const QByteArray &raw, const QByteArray &uid)
{
    QString base = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmsszzz"))
                   + QStringLiteral("-%1-%2").arg(::getpid()).arg(++m_spoolSerial, 6, 10, QLatin1Char('0'));
    if (!uid.isEmpty())
        base += QLatin1String(UidMark) + QString::fromLatin1(uid.toHex());
    const QString part = SpoolFolder() + base + QStringLiteral(".part");
    const QString path = SpoolFolder() + base + QStringLiteral(".eml");
    QFile file(part);
    const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(raw) == raw.size()
                         && file.flush() && ::fsync(file.handle()) == 0;
    const QString error = file.errorString();
    file.close();
    if (!written || !QFile::rename(part, path) || !syncPath(SpoolFolder())) {
        QFile::remove(part);
        throw std::runtime_error(text(QStringLiteral("cannot keep a mail in %1: %2").arg(SpoolFolder(), error)));
    }
    return path;
}

QString TVelmoraMailGate::FetchMail(int n, int *count)
{
    MSG.clear();
    MSG.setContentType("text/plain");
    if (!pop3.connected() && !pop3.connect())
        throw std::runtime_error(text(QStringLiteral("POP3: %1").arg(pop3.errorString())));
    // The unique id tells the next cycle whether the mail left the mailbox
    // when the answer to QUIT is lost.
    QByteArray uid;
    if (m_pop3Uidl && !pop3.uidl(n, &uid)) {
        if (!pop3.refused())
            throw std::runtime_error(text(QStringLiteral("POP3: %1").arg(pop3.errorString())));
        // A server without unique ids.
        m_pop3Uidl = false;
        if (!pop3.connect())
            throw std::runtime_error(text(QStringLiteral("POP3: %1").arg(pop3.errorString())));
    }
    QByteArray raw;
    if (!pop3.retrieve(n, &raw))
        throw std::runtime_error(text(QStringLiteral("POP3: %1").arg(pop3.errorString())));
    // The mail leaves the mailbox only once it is kept on disk.
    const QString path = WriteSpool(raw, uid);
    // The deletion takes effect at a confirmed QUIT. When a step fails or
    // the answer to QUIT is lost, the server may have deleted the mail all
    // the same: the copy stays, named with the mail's unique id, and the
    // next cycle keeps it only if the mail is gone from the mailbox. Without
    // unique ids there is no telling; the copy goes, as a failed command
    // normally ends the session without QUIT and the mail stays in the
    // mailbox.
    *count = -1;
    if (!pop3.deleteMessage(n) || (*count = pop3.messageCount()) < 0 || !pop3.disconnect()) {
        const QString error = pop3.errorString();
        if (uid.isEmpty())
            QFile::remove(path);
        throw std::runtime_error(text(QStringLiteral("POP3: %1").arg(error)));
    }
    // Confirmed: the copy is the only one left.
    if (uid.isEmpty())
        return path;
    const QString plain = SpoolFolder() + QFileInfo(path).fileName().section(QLatin1String(UidMark), 0, 0)
                          + QStringLiteral(".eml");
    if (!QFile::rename(path, plain) || !syncPath(SpoolFolder()))
        return QFile::exists(plain) ? plain : path;
    return plain;
}

void TVelmoraMailGate::SetAside(const QString &path, const QString &reason)
{
    const QString name = QFileInfo(path).fileName();
    QDir().mkpath(FailedFolder());
    if (!QFile::rename(path, FailedFolder() + name))
        throw std::runtime_error(text(QStringLiteral("cannot move mail %1 to %2").arg(name, FailedFolder())));
    LogFailure(QStringLiteral("mail %1 was not registered and is kept in %2: %3").arg(name, FailedFolder(), reason));
}

void TVelmoraMailGate::ProcessSpooled(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(text(QStringLiteral("cannot read %1: %2").arg(path, file.errorString())));
    const QByteArray raw = file.readAll();
    file.close();

    MSG.clear();
    MSG.setContentType("text/plain");
    QString parseError;
    if (!MSG.parse(raw, &parseError)) {
        SetAside(path, parseError);
        return;
    }

    QSqlDatabase db = DB();
    try {
        if (!db.transaction())
            throw DatabaseError(text(vlm::db::errorText(db.lastError())));
        HandleMail();
        if (!db.commit())
            throw DatabaseError(text(vlm::db::errorText(db.lastError())));
    } catch (const DatabaseError &e) {
        db.rollback();
        // A lost connection keeps the mail for the next cycle; a statement
        // that the server refuses for this mail would refuse it again.
        if (vlm::db::isConnectionLost(db))
            throw;
        SetAside(path, QString::fromStdString(e.what()));
        return;
    } catch (const ConversionError &e) {
        db.rollback();
        SetAside(path, QString::fromStdString(e.what()));
        return;
    } catch (const MailRejected &e) {
        db.rollback();
        SetAside(path, QString::fromStdString(e.what()));
        return;
    } catch (const MailDeferred &e) {
        db.rollback();
        LogFailure(QStringLiteral("mail %1 is kept for the next cycle: %2")
                       .arg(QFileInfo(path).fileName(), QString::fromStdString(e.what())));
        return;
    } catch (...) {
        db.rollback();
        throw;
    }
    if (!QFile::remove(path))
        throw std::runtime_error(text(QStringLiteral("cannot remove %1 after registering it").arg(path)));
}

int TVelmoraMailGate::StageFile(const QByteArray &fileName, const QByteArray &content)
{
    QSqlQuery q = Prepared("addFile");
    q.bindValue(QStringLiteral(":filename"), Win1251ToUnicode(fileName.left(FileNameLength)));
    q.bindValue(QStringLiteral(":FileImage"), content.isNull() ? QByteArray("") : content);
    Run(q);
    if (!q.next())
        throw DatabaseError("addFile returned no id");
    return q.value(0).toInt();
}

void TVelmoraMailGate::HandleMail()
{
    const QByteArray subject = DecodeHeader(trimmed(MSG.subject()));
    QByteArray mailText;
    QList<int> files;
    for (const vlm::mail::MailPart &part : MSG.parts()) {
        if (part.kind == vlm::mail::MailPart::Text) {
            // The message object has undone the transfer encoding already.
            QByteArray t = part.body;
            const QByteArray charset = declaredCharset(part.headers);
            if (!charset.isEmpty())
                t = CharsetToWin1251(t, charset);
            else if (lowerAscii(part.headers).contains("koi") || KoiFlag == "koi")
                t = KOI8ToWin1251(t);
            mailText = trimmed(mailText + ' ' + trimmed(t));
        }
        // The HTML piece of the text goes into a file of its own.
        const QByteArray lower = lowerAscii(mailText);
        const qsizetype p = lower.indexOf("<html");
        if (p >= 0) {
            const qsizetype q = lower.indexOf("</html>");
            QByteArray piece;
            if (q < 0)
                piece = mailText.mid(p);
            else if (q + 7 >= p)
                piece = mailText.mid(p, q + 8 - p);
            files << StageFile("Message.htm", piece + "\r\n");
            mailText.truncate(p);
        }
        if (part.kind == vlm::mail::MailPart::Attachment)
            files << StageFile(plainFileName(Unquote(DecodeHeader(part.fileName))), part.body);
    }

    const QByteArray number = requestNumber(subject);
    if (!number.isEmpty()) {
        bool ok = false;
        const int issueId = number.toInt(&ok);
        // Only a contact of the request's customers writes into it; any
        // other mail naming a request is registered as a new one.
        if (ok && SenderIsContact(issueId)) {
            QSqlQuery q = Prepared("ReopenIssue");
            q.bindValue(QStringLiteral(":id"), issueId);
            q.bindValue(QStringLiteral(":s"), Win1251ToUnicode(mailText.left(TextLength)));
            q.bindValue(QStringLiteral(":files"), idList(files));
            Run(q);
            return;
        }
    }
    if (!subject.isEmpty() && !subject.contains(ErrorSubject))
        RegisterIssue(subject, mailText, files);
    else if (subject.isEmpty())
        SendErrorReply(mailText);
    // A mail with the error reply's subject is neither registered nor
    // answered; its staged files stay staged.
}

bool TVelmoraMailGate::SenderIsContact(int issueId)
{
    QSqlQuery q = Prepared("IssueContact");
    q.bindValue(QStringLiteral(":email"), Win1251ToUnicode(MSG.fromAddress()));
    q.bindValue(QStringLiteral(":issue"), issueId);
    q.bindValue(QStringLiteral(":request"), issueId);
    Run(q);
    return q.next();
}

void TVelmoraMailGate::RegisterIssue(const QByteArray &subject, const QByteArray &mailText, const QList<int> &files)
{
    const QString address = Win1251ToUnicode(MSG.fromAddress());
    int customerId = -1;
    {
        QSqlQuery q = Prepared("qCustomers");
        q.bindValue(QStringLiteral(":email"), address);
        Run(q);
        if (q.next())
            customerId = q.value(0).toInt();
    }
    QByteArray name;
    if (customerId < 0) {
        name = DecodeHeader(trimmed(MSG.fromName())).left(NameLength);
        // A sender without a display name matches no customer by name.
        if (!trimmed(name).isEmpty()) {
            QSqlQuery q = Prepared("qCustomersByName");
            q.bindValue(QStringLiteral(":name"), Win1251ToUnicode(name));
            Run(q);
            if (q.next()) {
                customerId = q.value(0).toInt();
                // The new address gets no mails until an operator allows it.
                QSqlQuery add = Prepared("addContact");
                add.bindValue(QStringLiteral(":customerid"), customerId);
                add.bindValue(QStringLiteral(":email"), address.left(AddressLength));
                Run(add);
            }
        }
    }
    if (customerId < 0) {
        QSqlQuery q = Prepared("addCustomer");
        q.bindValue(QStringLiteral(":name"), Win1251ToUnicode(name));
        q.bindValue(QStringLiteral(":email"), address.left(AddressLength));
        Run(q);
        if (!q.next())
            throw DatabaseError("addCustomer returned no id");
        customerId = q.value(0).toInt();
    }
    QSqlQuery q = Prepared("addIssue");
    q.bindValue(QStringLiteral(":s"), Win1251ToUnicode(subject.left(SubjectLength)));
    q.bindValue(QStringLiteral(":b"), Win1251ToUnicode(mailText.left(TextLength)));
    q.bindValue(QStringLiteral(":c"), customerId);
    q.bindValue(QStringLiteral(":files"), idList(files));
    Run(q);
}

void TVelmoraMailGate::SendErrorReply(const QByteArray &mailText)
{
    sMSG.subject = ErrorSubject;
    sMSG.recipient = MSG.fromAddress();
    sMSG.body = "You can't register the request with blank subject.\r\n"
                "\r\n"
                "-----Original Message-----\r\n"
                + mailText;
    // One unreachable attempt per cycle: the other mails wait without one.
    if (m_smtpUnreachable)
        throw MailDeferred("SMTP: the server could not be reached in this cycle");
    if (!SMTP.connected() && !SMTP.connect()) {
        m_smtpUnreachable = true;
        throw MailDeferred(text(QStringLiteral("SMTP: %1").arg(SMTP.errorString())));
    }
    if (!SMTP.send(sMSG)) {
        const QString error = SMTP.errorString();
        const bool permanent = SMTP.permanentFailure();
        const bool answered = SMTP.serverRefused();
        SMTP.disconnect();
        if (permanent)
            throw MailRejected(text(QStringLiteral("the error reply was not accepted: %1").arg(error)));
        // A temporary refusal, a time-out or a dropped connection: the mail
        // waits for the next cycle.
        if (!answered)
            m_smtpUnreachable = true;
        throw MailDeferred(text(QStringLiteral("SMTP: %1").arg(error)));
    }
    SMTP.disconnect();
}

void TVelmoraMailGate::SendMail()
{
    if (!SMTP.connected() && !SMTP.connect())
        throw std::runtime_error(text(QStringLiteral("SMTP: %1").arg(SMTP.errorString())));
    if (!SMTP.send(sMSG))
        throw std::runtime_error(text(QStringLiteral("SMTP: %1").arg(SMTP.errorString())));
    SMTP.disconnect();
}

void TVelmoraMailGate::NotificationPass()
{
    QSqlQuery qHistory = Prepared("qHistory");
    Run(qHistory);
    while (qHistory.next()) {
        const QSqlRecord row = qHistory.record();
        // Marked (and committed) before any mail about it goes out.
        QSqlQuery mark = Prepared("markReported");
        mark.bindValue(QStringLiteral(":actionid"), row.value(QStringLiteral("actionid")));
        Run(mark);
        if (row.value(QStringLiteral("sendreport")).toInt() != 1)
            continue;

        const int issueId = row.value(QStringLiteral("issueid")).toInt();
        QSqlQuery qIssueClients = Prepared("qIssueClients");
        qIssueClients.bindValue(QStringLiteral(":issue"), issueId);
        qIssueClients.bindValue(QStringLiteral(":request"), issueId);
        Run(qIssueClients);
        QList<QByteArray> recipients;
        while (qIssueClients.next())
            recipients << UnicodeToWin1251(qIssueClients.value(1).toString());
        if (recipients.isEmpty())
            continue;

        sMSG.subject = RequestMarker + QByteArray::number(issueId);
        // Read for every row, so that a changed template counts at once.
        QFile file(ServiceFolder + QLatin1String(TemplateFile));
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error(text(QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString())));
        QByteArray body = file.readAll();
        static const std::pair<const char *, const char *> placeholders[] = {
            {"[IssueID]", "issueid"},       {"[Subject]", "subject"},       {"[ActionName]", "actionname"},
            {"[StatusName]", "statusname"}, {"[UserName]", "username"},     {"[DueDate]", "duedate"},
            {"[StartDate]", "startdate"},   {"[Notes]", "notes"},           {"[ActionNotes]", "actionnotes"},
            {"[Solution]", "solution"},     {"[SLAName]", "slaname"},       {"[CategoryName]", "categoryname"},
            {"[TypeName]", "typename"}};
        for (const auto &[placeholder, field] : placeholders)
            body.replace(placeholder, templateValue(row.value(QLatin1String(field))));
        sMSG.body = body;
        for (const QByteArray &recipient : std::as_const(recipients)) {
            sMSG.recipient = recipient;
            SendMail();
        }
    }
}
