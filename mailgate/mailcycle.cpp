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
#include <QSqlError>

#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace vlm {

namespace {

constexpr char TemplateFile[] = "eMailTemplate.txt";

// A mail whose handling ended the program (or ran out of memory) this many
// times is set aside instead of blocking the mails behind it.
constexpr int MaxTries = 2;

// Mails registered in one transaction at the most.
constexpr qsizetype GroupMails = 32;

std::string text(const QString &s)
{
    return s.toStdString();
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
    // The fetch runs on a thread of its own, and each batch whose copies
    // are on disk is registered here while the next ones are fetched: the
    // database works while the mailbox sends. A copy registered before the
    // end of the session is known by its recorded identity if its mail is
    // handed out again (a kill before QUIT). Error replies about mails set
    // aside while fetching go from this thread, between the batches.
    std::mutex fetchLock;
    std::condition_variable fetchNews;
    QStringList handedOver;
    QList<QPair<QString, QByteArray>> replies;
    bool fetchEnded = false;
    MailboxSession mailbox(
        m_mailbox, spool, maxMailBytes,
        [&](const QString &path, const QByteArray &reason) {
            {
                const std::lock_guard<std::mutex> hold(fetchLock);
                replies.append({path, reason});
            }
            fetchNews.notify_one();
        },
        Logger());

    // Mails kept by an earlier cycle, oldest first.
    const QStringList waiting = mailbox.settleUnconfirmed();
    QStringList kept;
    for (const QString &path : spool.mails())
        if (!waiting.contains(path))
            kept << path;
    qsizetype groupSize = 1;
    RegisterAll(kept, spool, registration, &groupSize);

    // Handled copies whose mails may still be in the mailbox stay until
    // the end of the session confirms their removal.
    spool.holdUnconfirmed();
    mailbox.setHandOver([&](const QStringList &paths) {
        {
            const std::lock_guard<std::mutex> hold(fetchLock);
            handedOver += paths;
        }
        fetchNews.notify_one();
    });
    std::future<QStringList> fetching = std::async(std::launch::async, [&]() -> QStringList {
        auto ended = [&] {
            {
                const std::lock_guard<std::mutex> hold(fetchLock);
                fetchEnded = true;
            }
            fetchNews.notify_one();
        };
        try {
            QStringList confirmed = mailbox.fetchAll();
            ended();
            return confirmed;
        } catch (...) {
            ended();
            throw;
        }
    });
    // What the fetch handed on since the last call; true once it ended.
    auto takeNews = [&](QStringList *copies, QList<QPair<QString, QByteArray>> *setAside) {
        std::unique_lock<std::mutex> hold(fetchLock);
        fetchNews.wait(hold, [&] { return fetchEnded || !handedOver.isEmpty() || !replies.isEmpty(); });
        *copies = std::exchange(handedOver, {});
        *setAside = std::exchange(replies, {});
        return fetchEnded;
    };
    QStringList fetched;
    bool heldFinished = false;
    try {
        for (bool ended = false; !ended;) {
            QStringList copies;
            QList<QPair<QString, QByteArray>> setAside;
            ended = takeNews(&copies, &setAside);
            for (const auto &[path, reason] : std::as_const(setAside))
                ReplySetAside(path, reason);
            RegisterAll(copies, spool, registration, &groupSize);
        }
        // A mailbox that cannot be reached stops neither the registration
        // of what was fetched nor the notification pass.
        try {
            fetched = fetching.get();
        } catch (const MailboxError &e) {
            LogFailure(QStringLiteral("the mailbox is not emptied in this cycle: %1").arg(QString::fromStdString(e.what())));
        }
        heldFinished = true;
        spool.finishHeld(mailbox.handedOverConfirmed());
    } catch (...) {
        // The cycle ends: the fetch goes on to its end, its copies wait in
        // the spool, and the replies it asked for still go. Copies whose
        // mails' removal was confirmed do not wait for the mailbox.
        if (fetching.valid())
            fetching.wait();
        if (!heldFinished) {
            try {
                spool.finishHeld(mailbox.handedOverConfirmed());
            } catch (const std::exception &) {
            }
        }
        for (const auto &[path, reason] : std::as_const(replies)) {
            try {
                ReplySetAside(path, reason);
            } catch (const std::exception &) {
            }
        }
        throw;
    }
    RegisterAll(fetched, spool, registration, &groupSize);
    IntakeDone();

    NotificationPass(statements, m_mailSink, OutgoingTemplate(), ServiceFolder + QLatin1String(TemplateFile), Logger()).run();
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
        const SendResult result = m_mailSink.send(reply, &error);
        if (result == SendResult::Sent)
            return;
        if (result == SendResult::NotNow && !m_mailSink.serverAnswered())
            m_smtpUnreachable = true;
    }
    LogFailure(QStringLiteral("no error reply about mail %1 went to its sender: %2").arg(QFileInfo(path).fileName(), error));
}

void TVelmoraMailGate::RegisterAll(const QStringList &paths, MailSpool &spool, MailRegistration &registration,
                                   qsizetype *groupSize)
{
    // Groups grow from one mail, so that a failure early in a cycle costs
    // little work.
    qsizetype &size = *groupSize;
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
    switch (m_mailSink.send(reply, &error)) {
    case SendResult::Sent:
        return;
    case SendResult::Refused:
        throw MailRejected(text(QStringLiteral("the error reply was not accepted: %1").arg(error)));
    case SendResult::NotNow:
        // A temporary refusal, a time-out or a dropped connection: the mail
        // waits for the next cycle; a server that gave no answer is not
        // tried again in this one.
        if (!m_mailSink.serverAnswered())
            m_smtpUnreachable = true;
        throw MailDeferred(text(QStringLiteral("SMTP: %1").arg(error)));
    }
}

}  // namespace vlm
