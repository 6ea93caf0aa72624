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
#include <optional>
#include <stdexcept>

namespace vlm {

namespace {

constexpr char TemplateFile[] = "eMailTemplate.txt";

// A mail whose handling ended the program (or ran out of memory) this many
// times is set aside instead of blocking the mails behind it.
constexpr int MaxTries = 2;

// Copies written from the mailbox share one flush, in batches of at most
// this many mails or bytes, before their deletions are sent.
constexpr int BatchMails = 64;
constexpr qsizetype BatchBytes = 32 * 1024 * 1024;

// Mails registered in one transaction at the most.
constexpr qsizetype GroupMails = 32;

std::string text(const QString &s)
{
    return s.toStdString();
}

std::runtime_error pop3Error(const mail::Pop3Client &pop3)
{
    return std::runtime_error(text(QStringLiteral("POP3: %1").arg(pop3.errorString())));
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

    FetchMails(spool, registration);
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
    if ((!pop3.connected() && !pop3.connect()) || !pop3.uidlList(&ids)) {
        LogFailure(QStringLiteral("mails whose removal from the mailbox was not confirmed wait in %1: POP3: %2")
                       .arg(spool.folder(), pop3.errorString()));
        pop3.disconnect();
        return unconfirmed;
    }
    // Nothing was deleted in this session; the mails still there are
    // fetched again.
    pop3.disconnect();
    const QList<QByteArray> inMailbox = ids.values();
    for (const QString &path : std::as_const(unconfirmed))
        if (inMailbox.contains(MailSpool::uidOf(QFileInfo(path).fileName())))
            spool.remove(path);
    return {};
}

void TVelmoraMailGate::FetchMails(MailSpool &spool, MailRegistration &registration)
{
    if (!pop3.connected() && !pop3.connect())
        throw pop3Error(pop3);
    int n = pop3.messageCount();
    if (n < 0)
        throw pop3Error(pop3);

    bool haveIds = true;         // the server gives unique ids (UIDL)
    QStringList fetched;         // the copies of this session, in order
    QList<QByteArray> sentIds;   // ids of the mails whose deletion was sent
    QStringList parts;           // the batch: written, not yet flushed
    QList<int> numbers;
    QList<QByteArray> partIds;
    QMap<int, QByteArray> listedIds;  // by number, in this session

    // The session ended without QUIT, and with it the deletions sent in
    // it: the batch is put on disk, and in a new session the mails kept so
    // far are deleted again, found by their unique ids. Without unique ids
    // they stay in the mailbox; when they come again, their recorded
    // identities keep them from being registered twice.
    // The batch before, flushed in the background while the next batch is
    // fetched: its deletions wait until its copies are on disk.
    struct Flushing {
        std::future<QStringList> paths;
        QList<int> numbers;
        QList<QByteArray> ids;
    };
    std::optional<Flushing> flushing;
    // Waits for that flush; with `deleteThem` sends its deletions.
    auto settleFlushing = [&](bool deleteThem) {
        if (!flushing)
            return;
        Flushing batch = std::move(*flushing);
        flushing.reset();
        fetched += batch.paths.get();
        if (deleteThem)
            for (int number : std::as_const(batch.numbers))
                if (!pop3.deleteMessage(number))
                    throw pop3Error(pop3);
        sentIds += batch.ids;
    };

    auto renewSession = [&] {
        listedIds.clear();
        settleFlushing(false);
        fetched += spool.flush(parts);
        sentIds += partIds;
        parts.clear();
        numbers.clear();
        partIds.clear();
        if (!pop3.connect())
            throw pop3Error(pop3);
        QMap<int, QByteArray> ids;
        if (!haveIds || sentIds.isEmpty())
            return;
        if (!pop3.uidlList(&ids))
            throw pop3Error(pop3);
        for (auto it = ids.cbegin(); it != ids.cend(); ++it)
            if (sentIds.contains(it.value()) && !pop3.deleteMessage(it.key()))
                throw pop3Error(pop3);
    };
    // The batch goes to disk in the background; the one before has its
    // deletions sent once its own flush is done.
    auto sendBatch = [&] {
        settleFlushing(true);
        if (parts.isEmpty())
            return;
        flushing = Flushing{std::async(std::launch::async, [&spool, batch = parts] { return spool.flush(batch); }),
                            numbers, partIds};
        parts.clear();
        numbers.clear();
        partIds.clear();
    };

    // The unique ids of all mails in one listing, when the server offers
    // it; else one by one.
    if (pop3.offers("UIDL") && !pop3.uidlList(&listedIds)) {
        if (!pop3.refused())
            throw pop3Error(pop3);
        renewSession();
    }

    // The highest number first; mails that arrive meanwhile wait for the
    // next cycle.
    qsizetype batchBytes = 0;
    for (; n > 0; --n) {
        // The unique id tells the next cycle whether the mail left the
        // mailbox when the answer to QUIT is lost.
        QByteArray uid = haveIds ? listedIds.value(n) : QByteArray();
        if (haveIds && uid.isEmpty() && !pop3.uidl(n, &uid)) {
            if (!pop3.refused())
                throw pop3Error(pop3);
            // A server without unique ids; the refusal ended the session.
            haveIds = false;
            renewSession();
        }
        QByteArray raw;
        if (!pop3.retrieve(n, &raw)) {
            // This mail cannot be had now; it stays in the mailbox.
            LogFailure(QStringLiteral("mail number %1 is skipped in this cycle and stays in the mailbox: POP3: %2")
                           .arg(n)
                           .arg(pop3.errorString()));
            renewSession();
            batchBytes = 0;
            continue;
        }
        // A mail leaves the mailbox only once its copy is on disk.
        parts << spool.write(raw, uid);
        numbers << n;
        if (!uid.isEmpty())
            partIds << uid;
        batchBytes += raw.size();
        if (parts.size() >= BatchMails || batchBytes >= BatchBytes) {
            sendBatch();
            batchBytes = 0;
        }
    }
    sendBatch();
    settleFlushing(true);
    // The deletions take effect at a confirmed QUIT. When the answer is
    // lost, the copies keep their unique ids and the next cycle keeps each
    // only if its mail is gone from the mailbox.
    if (!pop3.disconnect())
        throw pop3Error(pop3);
    RegisterAll(spool.confirm(fetched), spool, registration);
}

void TVelmoraMailGate::RegisterAll(const QStringList &paths, MailSpool &spool, MailRegistration &registration)
{
    // Groups grow from one mail, so that a failure early in a cycle costs
    // little work.
    qsizetype size = 1;
    for (qsizetype i = 0; i < paths.size(); i += size, size = std::min<qsizetype>(size * 2, GroupMails)) {
        const QStringList group = paths.mid(i, size);
        if (group.size() == 1 || !RegisterGroup(group, spool, registration))
            for (const QString &path : group)
                RegisterSpooled(path, spool, registration);
    }
    spool.waitRemovals();
}

bool TVelmoraMailGate::RegisterGroup(const QStringList &group, MailSpool &spool, MailRegistration &registration)
{
    // Only plain mails go in a group: a mail tried before, one with
    // findings to log, one from the gateway itself or one that needs an
    // error reply goes alone.
    for (const QString &path : group)
        if (spool.attempts(path) > 0)
            return false;
    QSqlDatabase database = DB();
    db::Transaction transaction(database);
    if (!transaction.isActive())
        return false;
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
        for (const QString &path : group) {
            mail::MailMessage message;
            if (!message.parseFile(path) || !message.warnings().isEmpty() || IsOwnAddress(message.fromAddress()))
                throw MailDeferred("alone");
            // New requests from known customers are sent without waiting
            // for each answer; any other mail waits for them first.
            const QByteArray digest = Digest(path);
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
        return false;
    } catch (const std::exception &) {
        // Mails that go alone, a header that cannot be decoded, memory.
        undo();
        return false;
    }
    spool.removeInBackground(group);
    spool.endGroup();
    return true;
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
