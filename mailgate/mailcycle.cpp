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

#include <QCryptographicHash>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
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
// The most of a mail's text that an error reply quotes.
constexpr int QuoteLength = 4096;
// The most of a mail's text kept while reading its parts: the request and
// the error reply use less.
constexpr int KeptTextLength = 64 * 1024;

// An address that mail can be delivered to: local part "@" domain, without
// blanks, controls or the characters of group and route syntax.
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

// Mails that an automaton sent (RFC 3834): answering them could start a
// mail loop.
bool isAutomatic(const vlm::mail::MailMessage &mail)
{
    QByteArray kind = mail.autoSubmitted();
    const qsizetype semicolon = kind.indexOf(';');
    if (semicolon >= 0)
        kind.truncate(semicolon);
    kind = kind.trimmed().toLower();
    if (!kind.isEmpty() && kind != "no")
        return true;
    const QByteArray precedence = mail.precedence().trimmed().toLower();
    return precedence == "bulk" || precedence == "junk" || precedence == "list";
}

// A folder that only the service's account can enter, whatever the umask.
void privateFolder(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error(QStringLiteral("cannot create the folder %1: %2")
                                     .arg(path, QString::fromLocal8Bit(strerror(errno)))
                                     .toStdString());
    struct stat st {};
    if (::stat(name.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw std::runtime_error(QStringLiteral("%1 is not a folder").arg(path).toStdString());
    if ((st.st_mode & 07777) != 0700 && ::chmod(name.constData(), 0700) != 0)
        throw std::runtime_error(QStringLiteral("cannot make %1 private: %2")
                                     .arg(path, QString::fromLocal8Bit(strerror(errno)))
                                     .toStdString());
}

constexpr QFileDevice::Permissions PrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// The mail cannot be finished now (the mail server is unreachable): it
// stays in the spool for the next cycle, and the cycle goes on with the
// next mail.
class MailDeferred : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A statement failed; whether the mail is kept for the next cycle depends
// on whether the connection is still there and on the kind of error
// (SQLSTATE `code`).
class DatabaseError : public std::runtime_error
{
public:
    explicit DatabaseError(const std::string &what, const QString &sqlState = QString())
        : std::runtime_error(what), code(sqlState)
    {
    }
    QString code;
};

// Errors that a later attempt may not meet: a lost connection, a cancelled
// statement or its time-out, a deadlock or serialization failure, a server
// that is read-only, short of resources or shutting down, a lock not
// available.
bool temporaryError(const QString &sqlState)
{
    static const char *const classes[] = {"08", "40", "53", "57", "58"};
    for (const char *c : classes)
        if (sqlState.startsWith(QLatin1String(c)))
            return true;
    return sqlState == QLatin1String("25006") || sqlState == QLatin1String("55P03")
           || sqlState == QLatin1String("55006");
}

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
        throw DatabaseError(text(QStringLiteral("%1: %2").arg(QLatin1String(name), vlm::db::errorText(q.lastError()))),
                            q.lastError().nativeErrorCode());
    return q;
}

void TVelmoraMailGate::Run(QSqlQuery &query)
{
    if (!query.exec())
        throw DatabaseError(text(vlm::db::errorText(query.lastError())), query.lastError().nativeErrorCode());
}

namespace {

// The mark in a spool name of a copy whose mail may still be in the mailbox,
// followed by the mail's unique id in hexadecimal.
constexpr char UidMark[] = ".uidl-";

// Beside a spooled mail while it is handled: how many attempts began. A
// mail whose handling ended the program (or ran out of memory) twice is
// set aside instead of blocking the mails behind it.
constexpr char TriesSuffix[] = ".tries";
constexpr int MaxTries = 2;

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

void TVelmoraMailGate::PrepareSpool()
{
    privateFolder(SpoolFolder());
    privateFolder(FailedFolder());
}

void TVelmoraMailGate::RunCycle()
{
    PrepareSpool();
    QDir spool(SpoolFolder());
    // A copy whose writing was cut off: its mail is still in the mailbox.
    for (const QString &name : spool.entryList({QStringLiteral("*.part")}, QDir::Files))
        spool.remove(name);
    m_pop3Uidl = true;
    m_smtpUnreachable = false;

    // Identities older than the retention time go.
    QSqlQuery expire = Prepared("expireMailIds");
    expire.bindValue(QStringLiteral(":days"), MailIdRetentionDays);
    Run(expire);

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
    while (count > 0) {
        const QString path = FetchMail(count, &count);
        if (!path.isEmpty())
            ProcessSpooled(path);
    }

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
    // Readable by the service's account only, whatever the umask.
    const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate, PrivateFile)
                         && file.setPermissions(PrivateFile) && file.write(raw) == raw.size() && file.flush()
                         && ::fsync(file.handle()) == 0;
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
    if (!pop3.retrieve(n, &raw)) {
        // This mail cannot be had now; it stays in the mailbox, and the
        // mails below it are fetched in a new session.
        LogFailure(QStringLiteral("mail number %1 is skipped in this cycle and stays in the mailbox: POP3: %2")
                       .arg(n)
                       .arg(pop3.errorString()));
        pop3.disconnect();
        *count = n - 1;
        return {};
    }
    // The mail leaves the mailbox only once it is kept on disk.
    const QString path = WriteSpool(raw, uid);
    raw = QByteArray();
    // The deletion takes effect at a confirmed QUIT. When a step fails or
    // the answer to QUIT is lost, the server may have deleted the mail all
    // the same: the copy stays. Named with the mail's unique id, the next
    // cycle keeps it only if the mail is gone from the mailbox; without
    // unique ids it is registered, and should the mailbox hand the mail out
    // again, its recorded identity keeps it from being registered twice.
    *count = -1;
    if (!pop3.deleteMessage(n) || (*count = pop3.messageCount()) < 0 || !pop3.disconnect())
        throw std::runtime_error(text(QStringLiteral("POP3: %1").arg(pop3.errorString())));
    // Mails skipped above keep their numbers: the next one is below n.
    *count = std::min(*count, n - 1);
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
    privateFolder(FailedFolder());
    if (!QFile::rename(path, FailedFolder() + name))
        throw std::runtime_error(text(QStringLiteral("cannot move mail %1 to %2").arg(name, FailedFolder())));
    LogFailure(QStringLiteral("mail %1 was not registered and is kept in %2: %3").arg(name, FailedFolder(), reason));
}

void TVelmoraMailGate::ProcessSpooled(const QString &path)
{
    const QString tries = path + QLatin1String(TriesSuffix);
    int attempts = 0;
    {
        QFile marker(tries);
        if (marker.open(QIODevice::ReadOnly))
            attempts = marker.readAll().trimmed().toInt();
    }
    if (attempts >= MaxTries) {
        SetAside(path, QStringLiteral("its handling ended the program or ran out of memory %1 times").arg(attempts));
        QFile::remove(tries);
        return;
    }
    {
        QFile marker(tries);
        if (marker.open(QIODevice::WriteOnly | QIODevice::Truncate, PrivateFile))
            marker.write(QByteArray::number(attempts + 1));
    }
    try {
        ProcessMail(path);
    } catch (const std::bad_alloc &) {
        // The mail is too big for the memory the program may use.
        if (attempts + 1 >= MaxTries) {
            SetAside(path, QStringLiteral("out of memory on its second attempt"));
            QFile::remove(tries);
        } else {
            LogFailure(QStringLiteral("mail %1 ran out of memory; it is tried once more in the next cycle")
                           .arg(QFileInfo(path).fileName()));
        }
        return;
    } catch (...) {
        QFile::remove(tries);
        throw;
    }
    QFile::remove(tries);
}

void TVelmoraMailGate::ProcessMail(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    QByteArray digest;
    {
        QFile file(path);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
            throw std::runtime_error(text(QStringLiteral("cannot read %1: %2").arg(path, file.errorString())));
        digest = hash.result();
    }
    MSG.clear();
    MSG.setContentType("text/plain");
    QString parseError;
    if (!MSG.parseFile(path, &parseError)) {
        SetAside(path, parseError);
        return;
    }
    for (const QString &warning : MSG.warnings())
        LogFailure(QStringLiteral("mail %1: %2").arg(name, warning));

    // The gateway's own notifications and error replies that come back.
    if (!eMail.trimmed().isEmpty() && MSG.fromAddress().toLower() == eMail.trimmed().toUtf8().toLower()) {
        LogFailure(QStringLiteral("mail %1 comes from the gateway's own address and is not registered").arg(name));
        if (!QFile::remove(path))
            throw std::runtime_error(text(QStringLiteral("cannot remove %1").arg(path)));
        return;
    }

    QSqlDatabase db = DB();
    try {
        if (!db.transaction())
            throw DatabaseError(text(vlm::db::errorText(db.lastError())), db.lastError().nativeErrorCode());
        if (RecordIdentity(digest)) {
            HandleMail(name, isAutomatic(MSG));
        } else {
            LogFailure(QStringLiteral("mail %1 was registered before; this copy is dropped").arg(name));
        }
        if (!db.commit())
            throw DatabaseError(text(vlm::db::errorText(db.lastError())), db.lastError().nativeErrorCode());
    } catch (const DatabaseError &e) {
        db.rollback();
        // A lost connection keeps the mail for the next cycle, which opens a
        // new one; so does an error that a later attempt may not meet. A
        // statement that the server refuses for this mail would refuse it
        // again.
        if (vlm::db::isConnectionLost(db))
            throw;
        if (temporaryError(e.code)) {
            LogFailure(QStringLiteral("mail %1 is kept for the next cycle: %2").arg(name, QString::fromStdString(e.what())));
            return;
        }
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
        LogFailure(QStringLiteral("mail %1 is kept for the next cycle: %2").arg(name, QString::fromStdString(e.what())));
        return;
    } catch (...) {
        db.rollback();
        throw;
    }
    if (!QFile::remove(path))
        throw std::runtime_error(text(QStringLiteral("cannot remove %1 after registering it").arg(path)));
}

bool TVelmoraMailGate::RecordIdentity(const QByteArray &digest)
{
    QSqlQuery q = Prepared("addMailId");
    q.bindValue(QStringLiteral(":digest"), digest);
    q.bindValue(QStringLiteral(":messageid"), QString::fromLatin1(MSG.messageId().left(255)));
    Run(q);
    return q.next();
}

void TVelmoraMailGate::SilenceRows(int issueId)
{
    QSqlQuery q = Prepared("silenceRows");
    q.bindValue(QStringLiteral(":issue"), issueId);
    Run(q);
}

int TVelmoraMailGate::StageFile(const QByteArray &fileName, const QByteArray &content)
{
    // The file goes to the server as bytes: bound through the driver it
    // would travel escaped as text, several times its size in memory.
    const vlm::db::RawResult r = vlm::db::runBinary(
        DB(), vlm::db::statement(QStringLiteral("mailgate"), QStringLiteral("addFile")),
        {{Win1251ToUnicode(fileName.left(FileNameLength)).toUtf8(), false}, {content.isNull() ? QByteArray("") : content, true}});
    if (!r.ok)
        throw DatabaseError(text(QStringLiteral("addFile: %1").arg(r.error)), r.sqlState);
    bool ok = false;
    const int id = r.firstValue.toInt(&ok);
    if (!ok)
        throw DatabaseError("addFile returned no id");
    return id;
}

namespace {

// Trims blanks and controls at the end, in place.
void chopBlanks(QByteArray &s)
{
    qsizetype end = s.size();
    while (end > 0 && static_cast<unsigned char>(s.at(end - 1)) <= 32)
        --end;
    s.truncate(end);
}

}  // namespace

void TVelmoraMailGate::HandleMail(const QString &name, bool automatic)
{
    const QByteArray subject = DecodeHeader(trimmed(MSG.subject()));

    // What the mail becomes depends on its subject and sender only.
    int replyTo = 0;
    const QByteArray number = requestNumber(subject);
    if (!number.isEmpty()) {
        bool ok = false;
        const int issueId = number.toInt(&ok);
        // Only a contact of the request's customers writes into it; any
        // other mail naming a request is registered as a new one.
        if (ok && SenderIsContact(issueId))
            replyTo = issueId;
    }
    const bool newRequest = replyTo == 0 && !subject.isEmpty() && !subject.contains(ErrorSubject);
    // Files are staged only for a mail that makes or reopens a request.
    const bool keepFiles = replyTo != 0 || newRequest;

    QByteArray mailText;
    bool closingTagSeen = false;  // "</html>" stands in the text so far
    QList<int> files;
    for (const vlm::mail::MailPart &part : MSG.parts()) {
        if (part.kind == vlm::mail::MailPart::Text) {
            // The message object has undone the transfer encoding already.
            const QByteArray body = trimmed(part.body);
            const QByteArray charset = declaredCharset(part.headers);
            const bool koi = lowerAscii(part.headers).contains("koi") || (charset.isEmpty() && KoiFlag == "koi");
            auto convert = [&](const QByteArray &t) {
                if (!charset.isEmpty())
                    return CharsetToWin1251(t, charset);
                return koi ? KOI8ToWin1251(t) : t;
            };
            // The HTML piece of the part goes into a file of its own, with
            // its bytes as received; the text before it joins the mail text.
            const QByteArray lower = lowerAscii(body);
            const qsizetype p = lower.indexOf("<html");
            const QByteArray before = convert(p >= 0 ? body.left(p) : body);
            chopBlanks(mailText);
            if (!before.isEmpty() || p >= 0) {
                if (!mailText.isEmpty())
                    mailText += ' ';
                mailText += before.left(std::max<qsizetype>(0, KeptTextLength - mailText.size()));
            }
            const bool closedBefore = closingTagSeen;
            closingTagSeen = closingTagSeen || lowerAscii(before).contains("</html>");
            if (p >= 0) {
                const qsizetype q = closedBefore ? -1 : lower.indexOf("</html>");
                QByteArray piece;
                if (closedBefore)
                    piece.clear();  // the earlier closing tag comes before this start
                else if (q < 0)
                    piece = body.mid(p);
                else if (q + 7 >= p)
                    piece = body.mid(p, q + 8 - p);
                if (koi)
                    piece = KOI8ToWin1251(piece);
                if (keepFiles)
                    files << StageFile("Message.htm", piece + "\r\n");
            }
        }
        if (part.kind == vlm::mail::MailPart::Attachment) {
            const QByteArray fileName = plainFileName(Unquote(DecodeHeader(part.fileName)));
            if (keepFiles)
                files << StageFile(fileName, part.body);
        }
    }

    int issueId = 0;
    if (replyTo != 0) {
        QSqlQuery q = Prepared("ReopenIssue");
        q.bindValue(QStringLiteral(":id"), replyTo);
        q.bindValue(QStringLiteral(":s"), Win1251ToUnicode(mailText.left(TextLength)));
        q.bindValue(QStringLiteral(":files"), idList(files));
        Run(q);
        issueId = replyTo;
    } else if (newRequest) {
        issueId = RegisterIssue(subject, mailText, files);
    } else if (subject.isEmpty()) {
        SendErrorReply(name, mailText, automatic);
    }
    // A mail with the error reply's subject is neither registered nor
    // answered.

    // Nothing goes back to an automaton: the rows this mail wrote count as
    // reported.
    if (automatic && issueId != 0)
        SilenceRows(issueId);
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

int TVelmoraMailGate::RegisterIssue(const QByteArray &subject, const QByteArray &mailText, const QList<int> &files)
{
    const QString address = Win1251ToUnicode(MSG.fromAddress());
    int customerId = -1;
    // A mail without an address that mail can go to (none, a group, junk)
    // belongs to the fixed partner for unknown senders; such an address is
    // never stored.
    if (!isMailbox(MSG.fromAddress()))
        customerId = vlm::UnspecifiedCustomer;
    if (customerId < 0) {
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
    if (!q.next())
        throw DatabaseError("addIssue returned no id");
    return q.value(0).toInt();
}

void TVelmoraMailGate::SendErrorReply(const QString &name, const QByteArray &mailText, bool automatic)
{
    // Never to an automaton (a loop) nor to what is no mailbox.
    if (automatic || !isMailbox(MSG.fromAddress())) {
        LogFailure(QStringLiteral("mail %1 has a blank subject and gets no error reply: %2")
                       .arg(name, automatic ? QStringLiteral("it was sent automatically")
                                            : QStringLiteral("its sender is no mail address")));
        return;
    }
    sMSG.subject = ErrorSubject;
    sMSG.recipient = MSG.fromAddress();
    sMSG.autoSubmitted = "auto-replied";
    // The reply quotes the start of the text only, so that a forged sender
    // does not get a large mail back.
    sMSG.body = "You can't register the request with blank subject.\r\n"
                "\r\n"
                "-----Original Message-----\r\n"
                + mailText.left(QuoteLength);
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

TVelmoraMailGate::SendResult TVelmoraMailGate::SendMail()
{
    if (!SMTP.connected() && !SMTP.connect()) {
        LogFailure(QStringLiteral("notifications wait for the next cycle: SMTP: %1").arg(SMTP.errorString()));
        return SendResult::NotNow;
    }
    if (!SMTP.send(sMSG)) {
        const QString error = SMTP.errorString();
        const bool permanent = SMTP.permanentFailure();
        SMTP.disconnect();
        if (permanent) {
            LogFailure(QStringLiteral("the notification to %1 was refused: %2")
                           .arg(QString::fromLatin1(sMSG.recipient), error));
            return SendResult::Refused;
        }
        LogFailure(QStringLiteral("notifications wait for the next cycle: SMTP: %1").arg(error));
        return SendResult::NotNow;
    }
    SMTP.disconnect();
    return SendResult::Sent;
}

void TVelmoraMailGate::NotificationPass()
{
    QSqlQuery qHistory = Prepared("qHistory");
    Run(qHistory);
    while (qHistory.next()) {
        const QSqlRecord row = qHistory.record();
        QSqlQuery mark = Prepared("markReported");
        mark.bindValue(QStringLiteral(":actionid"), row.value(QStringLiteral("actionid")));
        if (row.value(QStringLiteral("sendreport")).toInt() != 1) {
            Run(mark);
            continue;
        }

        const int issueId = row.value(QStringLiteral("issueid")).toInt();
        QSqlQuery qIssueClients = Prepared("qIssueClients");
        qIssueClients.bindValue(QStringLiteral(":issue"), issueId);
        qIssueClients.bindValue(QStringLiteral(":request"), issueId);
        Run(qIssueClients);
        QList<QByteArray> recipients;
        while (qIssueClients.next())
            recipients << UnicodeToWin1251(qIssueClients.value(1).toString());
        if (recipients.isEmpty()) {
            Run(mark);
            continue;
        }

        // Read for every row, so that a changed template counts at once.
        // Without it the rows wait: they are marked only once mailed.
        QFile file(ServiceFolder + QLatin1String(TemplateFile));
        if (!file.open(QIODevice::ReadOnly)) {
            LogFailure(QStringLiteral("notifications wait for the next cycle: cannot read %1: %2")
                           .arg(file.fileName(), file.errorString()));
            return;
        }
        QByteArray body = file.readAll();
        static const std::pair<const char *, const char *> placeholders[] = {
            {"[IssueID]", "issueid"},       {"[Subject]", "subject"},       {"[ActionName]", "actionname"},
            {"[StatusName]", "statusname"}, {"[UserName]", "username"},     {"[DueDate]", "duedate"},
            {"[StartDate]", "startdate"},   {"[Notes]", "notes"},           {"[ActionNotes]", "actionnotes"},
            {"[Solution]", "solution"},     {"[SLAName]", "slaname"},       {"[CategoryName]", "categoryname"},
            {"[TypeName]", "typename"}};
        for (const auto &[placeholder, field] : placeholders)
            body.replace(placeholder, templateValue(row.value(QLatin1String(field))));
        sMSG.subject = RequestMarker + QByteArray::number(issueId);
        sMSG.body = body;
        sMSG.autoSubmitted = "auto-generated";
        for (const QByteArray &recipient : std::as_const(recipients)) {
            sMSG.recipient = recipient;
            // An address no mail can go to is passed over, like one the
            // server refuses; the others still get theirs.
            if (!isMailbox(recipient)) {
                LogFailure(QStringLiteral("no notification about request %1 to %2: not a mail address")
                               .arg(issueId)
                               .arg(QString::fromLatin1(recipient)));
                continue;
            }
            // The server cannot take mail now: this row and the rest wait.
            // A row is marked only when its mails went out, so a failure
            // may repeat a notification but never loses one.
            if (SendMail() == SendResult::NotNow)
                return;
        }
        Run(mark);
    }
}
