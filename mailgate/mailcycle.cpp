// The work cycle of the mail gateway: the intake from the mailbox into the
// spool, the registration of each spooled mail, and the notification pass.

#include "velmoramailgate.h"

#include "db/connection.h"
#include "db/transaction.h"
#include "mailspool.h"
#include "notifications.h"
#include "registration.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSqlError>

#include <future>
#include <stdexcept>

namespace vlm {

namespace {

constexpr char TemplateFile[] = "eMailTemplate.txt";

// A mail whose handling ended the program (or ran out of memory) this many
// times is set aside instead of blocking the mails behind it.
constexpr int MaxTries = 2;

// Copies written from the mailbox share one flush and one POP3 session, in
// batches of at most this many mails or bytes.
constexpr int BatchMails = 64;
constexpr qsizetype BatchBytes = 32 * 1024 * 1024;

// Mails registered in one transaction at the most.
constexpr qsizetype GroupMails = 32;

std::string text(const QString &s)
{
    return s.toStdString();
}

MailboxError pop3Error(const mail::Pop3Client &pop3)
{
    return MailboxError(text(QStringLiteral("POP3: %1").arg(pop3.errorString())));
}

// A batch of fetched mails: their copies (an empty one for a mail set
// aside), unique ids, and the numbers to delete once the copies are on
// disk; after the flush, the copies' paths.
struct FetchBatch {
    QStringList parts;
    QList<QByteArray> ids;
    QList<int> deletions;
    QStringList paths;
};

// Puts a batch's copies on disk with one flush; the paths in the same
// order, empty where the part is.
QStringList flushBatch(MailSpool &spool, const QStringList &parts)
{
    QStringList written;
    for (const QString &part : parts)
        if (!part.isEmpty())
            written << part;
    const QStringList flushed = spool.flush(written);
    QStringList paths;
    qsizetype i = 0;
    for (const QString &part : parts)
        paths << (part.isEmpty() ? QString() : flushed.at(i++));
    return paths;
}

}  // namespace

void TVelmoraMailGate::RunCycle()
{
    MailSpool spool(SpoolFolder(), Logger());
    spool.prepare();
    m_smtpUnreachable = false;
    // Each statement is prepared once in a cycle.
    GateStatements statements(DB());
    {
        // Identities older than the retention time go.
        QSqlQuery &expire = statements.query("expireMailIds");
        expire.bindValue(QStringLiteral(":days"), MailIdRetentionDays);
        statements.run(expire);
    }
    MailRegistration registration(statements);

    // Mails kept by an earlier cycle, oldest first.
    const QStringList waiting = SettleUnconfirmed(spool);
    QStringList kept;
    for (const QString &path : spool.mails())
        if (!waiting.contains(path))
            kept << path;
    RegisterAll(kept, spool, registration);

    // A mailbox that cannot be reached stops neither the registration of
    // what was fetched nor the notification pass.
    QStringList fetched;
    try {
        FetchMails(spool, &fetched);
    } catch (const MailboxError &e) {
        LogFailure(QStringLiteral("the mailbox is not emptied in this cycle: %1").arg(QString::fromStdString(e.what())));
    }
    RegisterAll(fetched, spool, registration);
    IntakeDone();

    NotificationPass(statements, SMTP, OutgoingTemplate(), ServiceFolder + QLatin1String(TemplateFile), Logger()).run();
}

QStringList TVelmoraMailGate::SettleUnconfirmed(MailSpool &spool)
{
    QStringList unconfirmed;
    for (const QString &path : spool.mails())
        if (!MailSpool::uidOf(QFileInfo(path).fileName()).isEmpty())
            unconfirmed << path;
    if (unconfirmed.isEmpty())
        return {};
    QMap<int, QByteArray> ids;
    if (!pop3.connect() || !pop3.uidlList(&ids)) {
        LogFailure(QStringLiteral("mails whose removal from the mailbox was not confirmed wait in %1: POP3: %2")
                       .arg(spool.folder(), pop3.errorString()));
        pop3.disconnect();
        return unconfirmed;
    }
    // The copies are kept and recognised by their unique ids: the mails
    // still in the mailbox are deleted without being fetched again. Once
    // QUIT is confirmed, every copy is registered.
    for (auto it = ids.cbegin(); it != ids.cend(); ++it) {
        bool kept = false;
        for (const QString &path : std::as_const(unconfirmed))
            kept = kept || MailSpool::uidOf(QFileInfo(path).fileName()) == it.value();
        if (kept && !pop3.deleteMessage(it.key())) {
            LogFailure(QStringLiteral("mails whose removal from the mailbox was not confirmed wait in %1: POP3: %2")
                           .arg(spool.folder(), pop3.errorString()));
            return unconfirmed;
        }
    }
    if (!pop3.disconnect()) {
        LogFailure(QStringLiteral("mails whose removal from the mailbox was not confirmed wait in %1: POP3: %2")
                       .arg(spool.folder(), pop3.errorString()));
        return unconfirmed;
    }
    spool.confirm(unconfirmed);
    return {};
}

void TVelmoraMailGate::FetchMails(MailSpool &spool, QStringList *confirmed)
{
    // Mails are taken in batches, the highest number first: a batch's
    // copies are put on disk (carrying their mails' unique ids), then its
    // deletions are sent. While one batch goes to disk, the next is
    // fetched. A kill loses at most the batches in flight: the next start
    // recognises the copies on disk by their ids and deletes their mails
    // instead of fetching them again. A session lost on the way is
    // followed by a new one; deleting the highest numbers leaves the
    // numbers below as they were, and mails that arrive meanwhile get
    // higher numbers and wait for the next cycle.
    int next = -1;         // the number to fetch next; -1 before the first session
    bool haveIds = true;   // the server gives unique ids (UIDL)
    // Copies of this cycle whose session was lost before its QUIT, by
    // unique id (an empty path: a mail set aside); a later session deletes
    // their mails.
    QMap<QByteArray, QString> unsettled;
    bool open = false;            // a session goes on from the batch before
    QMap<int, QByteArray> listed;  // unique ids by number, in this session
    QStringList settling;         // copies of lost sessions settled by this one
    QStringList sent;             // copies whose deletions this session sent
    QList<QByteArray> sentIds;
    // The batch before, put on disk in the background while this one is
    // fetched: its deletions wait until its flush is done.
    FetchBatch flushed;
    std::future<QStringList> flushing;
    // False when a deletion failed, which ended the session.
    auto sendDeletions = [this](const QList<int> &numbers) {
        for (int number : numbers)
            if (!pop3.deleteMessage(number))
                return false;
        return true;
    };
    for (;;) {
        FetchBatch batch;
        if (!open) {
            if (!pop3.connect())
                throw pop3Error(pop3);
            if (next < 0) {
                next = pop3.messageCount();
                if (next < 0)
                    throw pop3Error(pop3);
            }
            // The unique ids of all mails in one listing, when the server
            // offers it; else one by one.
            listed.clear();
            settling.clear();
            if (haveIds && pop3.offers("UIDL") && !pop3.uidlList(&listed)) {
                if (!pop3.refused())
                    throw pop3Error(pop3);
                haveIds = false;  // the refusal ended the session
                continue;
            }
            open = true;
            if (!unsettled.isEmpty() && !listed.isEmpty()) {
                for (auto it = listed.cbegin(); it != listed.cend(); ++it)
                    if (unsettled.contains(it.value()))
                        batch.deletions << it.key();
                for (const QString &path : std::as_const(unsettled))
                    if (!path.isEmpty())
                        settling << path;
            }
        }

        bool lost = false;   // the session ended without QUIT
        bool retry = false;  // the same number again in a new session
        const int first = next;
        qint64 batchBytes = 0;
        for (; next > 0 && batch.parts.size() < BatchMails && batchBytes < BatchBytes; --next) {
            // The unique id tells the next cycle whether the mail left the
            // mailbox when the session is lost.
            QByteArray uid = haveIds ? listed.value(next) : QByteArray();
            if (haveIds && uid.isEmpty() && !pop3.uidl(next, &uid)) {
                if (!pop3.refused())
                    throw pop3Error(pop3);
                // A server without unique ids; the refusal ended the session.
                haveIds = false;
                lost = retry = true;
                break;
            }
            QString part;
            const int fd = spool.openPart(uid, &part);
            qint64 bytes = 0;
            const bool received = pop3.retrieveTo(next, fd, &bytes);
            spool.closePart(fd, part);
            if (!received) {
                // The failure ended the session.
                lost = true;
                FetchFailed(spool, next, uid, part, &unsettled);
                --next;
                break;
            }
            if (!uid.isEmpty())
                spool.forgetFetchFailure(uid);
            if (bytes > maxMailBytes) {
                const QString kept = spool.setAsideCopy(
                    part, QStringLiteral("it has %1 bytes, more than MaxMailSize (%2 MB) allows").arg(bytes).arg(maxMailBytes >> 20));
                ReplySetAside(kept, QByteArray("it is larger than ") + QByteArray::number(maxMailBytes >> 20)
                                        + " MB, the most this service desk takes.");
                batch.deletions << next;
                if (!uid.isEmpty())
                    batch.ids.append(uid), batch.parts.append(QString());
                continue;
            }
            batch.parts << part;
            batch.ids << uid;
            batch.deletions << next;
            batchBytes += bytes;
        }

        // A mail leaves the mailbox only once its copy is on disk: the
        // batch before sends its deletions now that its flush is done.
        if (flushing.valid()) {
            flushed.paths = flushing.get();
            if (!lost && !sendDeletions(flushed.deletions))
                lost = true;
            if (!lost) {
                sent += flushed.paths;
                sentIds += flushed.ids;
                flushed = FetchBatch();
            }
        }
        if (!lost && next > 0) {
            flushed = batch;
            flushing = std::async(std::launch::async, [&spool, parts = batch.parts] { return flushBatch(spool, parts); });
            continue;
        }
        // The session's last batch, or one whose session was lost.
        batch.paths = flushBatch(spool, batch.parts);
        if (!lost && !sendDeletions(batch.deletions))
            lost = true;
        if (!lost) {
            sent += batch.paths;
            sentIds += batch.ids;
            // The deletions take effect at a confirmed QUIT.
            if (pop3.disconnect()) {
                QStringList done = settling;
                for (const QString &path : std::as_const(sent))
                    if (!path.isEmpty())
                        done << path;
                *confirmed += spool.confirm(done);
                return;
            }
            // The answer to QUIT is lost: whether the server deleted the
            // mails is not known. The copies keep their unique ids and the
            // next cycle deletes the mails still in the mailbox.
            throw MailboxError(text(QStringLiteral("POP3: the end of the session was not confirmed: %1").arg(pop3.errorString())));
        }
        // The session ended without QUIT, and with it its deletions. With
        // unique ids, a new session deletes the mails of the copies kept
        // so far; without them the mails stay in the mailbox and the
        // copies wait for the next cycle, where their recorded identities
        // keep a mail that comes again from being registered twice.
        open = false;
        for (const FetchBatch *kept : {&flushed, &batch})
            for (qsizetype i = 0; i < kept->paths.size(); ++i)
                if (!kept->ids.at(i).isEmpty())
                    unsettled.insert(kept->ids.at(i), kept->paths.at(i));
        for (qsizetype i = 0; i < sent.size(); ++i)
            if (!sentIds.at(i).isEmpty())
                unsettled.insert(sentIds.at(i), sent.at(i));
        flushed = FetchBatch();
        sent.clear();
        sentIds.clear();
        if (retry)
            continue;
        // A session that took no mail is not tried again in this cycle.
        if (next == first && batch.parts.isEmpty())
            throw pop3Error(pop3);
        if (next <= 0 && (unsettled.isEmpty() || listed.isEmpty()))
            return;  // without a listing the next cycle settles the kept copies
    }
}

void TVelmoraMailGate::FetchFailed(MailSpool &spool, int number, const QByteArray &uid, const QString &part,
                                   QMap<QByteArray, QString> *unsettled)
{
    const QString error = pop3.errorString();
    // Failures are counted by the mail's unique id; without one the mail
    // stays in the mailbox and is tried again in the next cycle.
    const int failures = uid.isEmpty() ? 0 : spool.countFetchFailure(uid);
    if (failures < MaxTries) {
        QFile::remove(part);
        LogFailure(QStringLiteral("mail number %1 is skipped in this cycle and stays in the mailbox: POP3: %2").arg(number).arg(error));
        return;
    }
    // What was received of it is kept; a new session deletes the mail.
    const QString kept = spool.setAsideCopy(
        part, QStringLiteral("its fetch failed %1 times; what was received of it is kept: POP3: %2").arg(failures).arg(error));
    ReplySetAside(kept, "it could not be read from the mailbox.");
    spool.forgetFetchFailure(uid);
    unsettled->insert(uid, QString());
}

void TVelmoraMailGate::ReplySetAside(const QString &path, const QByteArray &reason)
{
    // The sender is read from the headers of the copy.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    QByteArray head = file.read(1 << 20);
    const qsizetype crlf = head.indexOf("\r\n\r\n");
    const qsizetype lf = head.indexOf("\n\n");
    if (crlf < 0 && lf < 0)
        return;
    head.truncate(crlf >= 0 && (lf < 0 || crlf < lf) ? crlf + 4 : lf + 2);
    mail::MailMessage message;
    if (!message.parse(head))
        return;
    const QByteArray from = message.fromAddress();
    if (!isMailbox(from) || isAutomatic(message) || IsOwnAddress(from) || message.subject().contains(ErrorSubject))
        return;
    mail::OutgoingMail reply = OutgoingTemplate();
    reply.subject = ErrorSubject;
    reply.recipient = from;
    reply.autoSubmitted = "auto-replied";
    reply.body = "Your mail could not be registered: " + reason + "\r\n\r\n-----Original Message-----\r\nSubject: "
                 + message.subject().left(MailRegistration::QuoteLength) + "\r\n";
    QString error;
    if (m_smtpUnreachable) {
        error = QStringLiteral("the SMTP server could not be reached in this cycle");
    } else {
        const SendResult result = sendMail(SMTP, reply, &error);
        if (result == SendResult::Sent)
            return;
        if (result == SendResult::NotNow && !SMTP.serverRefused())
            m_smtpUnreachable = true;
    }
    LogFailure(QStringLiteral("no error reply about mail %1 went to its sender: %2").arg(QFileInfo(path).fileName(), error));
}

void TVelmoraMailGate::RegisterAll(const QStringList &paths, MailSpool &spool, MailRegistration &registration)
{
    // Groups grow from one mail, so that a failure early in a cycle costs
    // little work.
    qsizetype size = 1;
    for (qsizetype i = 0; i < paths.size(); i += size, size = std::min<qsizetype>(size * 2, GroupMails)) {
        const QStringList group = paths.mid(i, size);
        const QStringList alone = group.size() == 1 ? group : RegisterGroup(group, spool, registration);
        for (const QString &path : alone)
            RegisterSpooled(path, spool, registration);
    }
    spool.waitRemovals();
}

QStringList TVelmoraMailGate::RegisterGroup(const QStringList &paths, MailSpool &spool, MailRegistration &registration)
{
    // Only plain mails go in a group: a mail tried before (alone or in a
    // group that ended the program), one with findings to log, one from
    // the gateway itself or one that needs an error reply goes alone.
    for (const QString &path : paths)
        if (spool.attempts(path) > 0 || spool.alone(path))
            return paths;
    QSqlDatabase database = DB();
    // Copies of mails registered before are found first, in one look-up:
    // each goes alone (and is dropped there), the others stay a group.
    QStringList group;
    QList<QByteArray> digests;
    QStringList alone;
    try {
        for (const QString &path : paths)
            digests << Digest(path);
        const QList<qsizetype> known = registration.knownDigests(digests);
        for (qsizetype i = paths.size() - 1; i >= 0; --i)
            if (known.contains(i)) {
                alone.prepend(paths.at(i));
                digests.removeAt(i);
            }
        for (const QString &path : paths)
            if (!alone.contains(path))
                group << path;
    } catch (const DatabaseError &) {
        if (db::isConnectionLost(database))
            throw;
        return paths;
    } catch (const std::exception &) {
        return paths;
    }
    if (group.size() < 2)
        return paths;
    db::Transaction transaction(database);
    if (!transaction.isActive())
        return paths;
    const QByteArray decoderState = registration.decoderState();
    // Undoes the group; its mails then go one by one.
    auto undo = [&] {
        registration.discardQueued();
        transaction.rollback();
        registration.restoreDecoderState(decoderState);
        spool.endGroup();
    };
    spool.beginGroup(group);
    try {
        for (qsizetype i = 0; i < group.size(); ++i) {
            const QString &path = group.at(i);
            mail::MailMessage message;
            if (!message.parseFile(path) || !message.warnings().isEmpty() || IsOwnAddress(message.fromAddress()))
                throw MailDeferred("alone");
            // New requests from known customers are sent without waiting
            // for each answer; any other mail waits for them first.
            const QByteArray &digest = digests.at(i);
            if (registration.queueNewRequest(message, digest))
                continue;
            if (!registration.takeQueuedRequests())
                throw MailDeferred("alone");
            const MailOutcome outcome = registration.registerMail(message, digest);
            if (outcome.kind != MailOutcome::Registered && outcome.kind != MailOutcome::Reopened
                && outcome.kind != MailOutcome::Ignored)
                throw MailDeferred("alone");
        }
        if (!registration.takeQueuedRequests())
            throw MailDeferred("alone");
        if (!transaction.commit())
            throw DatabaseError(text(db::errorText(transaction.lastError())), transaction.lastError().nativeErrorCode());
    } catch (const DatabaseError &) {
        undo();
        if (db::isConnectionLost(database))
            throw;
        return paths;
    } catch (const std::exception &) {
        // Mails that go alone, a header that cannot be decoded, memory.
        undo();
        return paths;
    }
    spool.removeInBackground(group);
    spool.endGroup();
    return alone;
}

QByteArray TVelmoraMailGate::Digest(const QString &path) const
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        throw std::runtime_error(text(QStringLiteral("cannot read %1: %2").arg(path, file.errorString())));
    return hash.result();
}

bool TVelmoraMailGate::IsOwnAddress(const QByteArray &address) const
{
    const QByteArray own = options.eMail.trimmed().toUtf8().toLower();
    return !own.isEmpty() && address.toLower() == own;
}

void TVelmoraMailGate::RegisterSpooled(const QString &path, MailSpool &spool, MailRegistration &registration)
{
    const int attempts = spool.beginAttempt(path);
    if (attempts >= MaxTries) {
        spool.setAside(path, QStringLiteral("its handling ended the program or ran out of memory %1 times").arg(attempts));
        spool.endAttempt(path);
        return;
    }
    try {
        RegisterParsed(path, spool, registration);
    } catch (const std::bad_alloc &) {
        // The mail is too big for the memory the program may use.
        if (attempts + 1 >= MaxTries) {
            spool.setAside(path, QStringLiteral("out of memory on its second attempt"));
            spool.endAttempt(path);
        } else {
            LogFailure(QStringLiteral("mail %1 ran out of memory; it is tried once more in the next cycle")
                           .arg(QFileInfo(path).fileName()));
        }
        return;
    } catch (...) {
        spool.endAttempt(path);
        throw;
    }
    spool.endAttempt(path);
}

void TVelmoraMailGate::RegisterParsed(const QString &path, MailSpool &spool, MailRegistration &registration)
{
    const QString name = QFileInfo(path).fileName();
    const QByteArray digest = Digest(path);
    mail::MailMessage message;
    QString parseError;
    if (!message.parseFile(path, &parseError)) {
        spool.setAside(path, parseError);
        return;
    }
    for (const QString &warning : message.warnings())
        LogFailure(QStringLiteral("mail %1: %2").arg(name, warning));

    // The gateway's own notifications and error replies that come back.
    if (IsOwnAddress(message.fromAddress())) {
        LogFailure(QStringLiteral("mail %1 comes from the gateway's own address and is not registered").arg(name));
        spool.remove(path);
        return;
    }

    QSqlDatabase database = DB();
    try {
        // Rolled back before any of the handlers below runs, unless committed.
        db::Transaction transaction(database);
        if (!transaction.isActive())
            throw DatabaseError(text(db::errorText(transaction.lastError())), transaction.lastError().nativeErrorCode());
        const MailOutcome outcome = registration.registerMail(message, digest);
        switch (outcome.kind) {
        case MailOutcome::Duplicate:
            LogFailure(QStringLiteral("mail %1 was registered before; this copy is dropped").arg(name));
            break;
        case MailOutcome::ErrorReply:
            SendErrorReply(outcome);
            break;
        case MailOutcome::Unanswered:
            LogFailure(QStringLiteral("mail %1 has a blank subject and gets no error reply: %2")
                           .arg(name, outcome.automatic ? QStringLiteral("it was sent automatically")
                                                        : QStringLiteral("its sender is no mail address")));
            break;
        default:
            break;
        }
        if (!transaction.commit())
            throw DatabaseError(text(db::errorText(transaction.lastError())), transaction.lastError().nativeErrorCode());
    } catch (const DatabaseError &e) {
        // A lost connection keeps the mail for the next cycle, which opens a
        // new one; so does an error that a later attempt may not meet. A
        // statement that the server refuses for this mail would refuse it
        // again.
        if (db::isConnectionLost(database))
            throw;
        if (temporaryError(e.code)) {
            LogFailure(QStringLiteral("mail %1 is kept for the next cycle: %2").arg(name, QString::fromStdString(e.what())));
            return;
        }
        spool.setAside(path, QString::fromStdString(e.what()));
        return;
    } catch (const ConversionError &e) {
        spool.setAside(path, QString::fromStdString(e.what()));
        return;
    } catch (const MailRejected &e) {
        spool.setAside(path, QString::fromStdString(e.what()));
        return;
    } catch (const MailDeferred &e) {
        LogFailure(QStringLiteral("mail %1 is kept for the next cycle: %2").arg(name, QString::fromStdString(e.what())));
        return;
    }
    spool.remove(path);
}

void TVelmoraMailGate::SendErrorReply(const MailOutcome &outcome)
{
    // One unreachable attempt per cycle: the other mails wait without one.
    if (m_smtpUnreachable)
        throw MailDeferred("SMTP: the server could not be reached in this cycle");
    mail::OutgoingMail reply = OutgoingTemplate();
    reply.subject = ErrorSubject;
    reply.recipient = outcome.replyTo;
    reply.autoSubmitted = "auto-replied";
    reply.body = "You can't register the request with blank subject.\r\n"
                 "\r\n"
                 "-----Original Message-----\r\n"
                 + outcome.replyText;
    QString error;
    switch (sendMail(SMTP, reply, &error)) {
    case SendResult::Sent:
        return;
    case SendResult::Refused:
        throw MailRejected(text(QStringLiteral("the error reply was not accepted: %1").arg(error)));
    case SendResult::NotNow:
        // A temporary refusal, a time-out or a dropped connection: the mail
        // waits for the next cycle; a server that gave no answer is not
        // tried again in this one.
        if (!SMTP.serverRefused())
            m_smtpUnreachable = true;
        throw MailDeferred(text(QStringLiteral("SMTP: %1").arg(error)));
    }
}

}  // namespace vlm
