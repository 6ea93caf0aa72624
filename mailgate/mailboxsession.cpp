#include "mailboxsession.h"

#include "mailspool.h"

#include <QFile>
#include <QFileInfo>

namespace vlm {

namespace {

std::string text(const QString &s)
{
    return s.toStdString();
}

// Puts copies on disk with one flush; their paths in the same order, empty
// where the part is empty (a mail set aside).
QStringList flushCopies(MailSpool &spool, const QStringList &parts)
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

MailboxSession::MailboxSession(MailboxSource &mailbox, MailSpool &spool, qint64 maxMailBytes, ReplyFunction reply,
                               LogFunction log)
    : m_mailbox(mailbox), m_spool(spool), m_maxMailBytes(maxMailBytes), m_reply(std::move(reply)), m_log(std::move(log))
{
}

MailboxSession::~MailboxSession()
{
    if (m_flushing.valid())
        m_flushing.wait();
}

void MailboxSession::setBatchLimits(int mails, qint64 bytes)
{
    m_batchMails = mails;
    m_batchBytes = bytes;
}

MailboxError MailboxSession::mailboxError() const
{
    return MailboxError(text(QStringLiteral("POP3: %1").arg(m_mailbox.errorString())));
}

QStringList MailboxSession::settleUnconfirmed()
{
    QStringList unconfirmed;
    QSet<QByteArray> ids;
    for (const QString &path : m_spool.mails()) {
        const QByteArray uid = MailSpool::uidOf(QFileInfo(path).fileName());
        if (!uid.isEmpty()) {
            unconfirmed << path;
            ids.insert(uid);
        }
    }
    if (unconfirmed.isEmpty())
        return {};
    auto waiting = [&] {
        m_log(QStringLiteral("mails whose removal from the mailbox was not confirmed wait in %1: POP3: %2")
                  .arg(m_spool.folder(), m_mailbox.errorString()));
        return unconfirmed;
    };
    QMap<int, QByteArray> listed;
    if (!m_mailbox.connect() || !m_mailbox.idList(&listed)) {
        const QStringList wait = waiting();
        m_mailbox.quit();
        return wait;
    }
    // The copies are kept and recognised by their unique ids: the mails
    // still in the mailbox are deleted without being fetched again. Once
    // the end of the session is confirmed, every copy is registered.
    for (auto it = listed.cbegin(); it != listed.cend(); ++it)
        if (ids.contains(it.value()) && !m_mailbox.remove(it.key()))
            return waiting();
    if (!m_mailbox.quit())
        return waiting();
    m_spool.confirm(unconfirmed);
    return {};
}

QStringList MailboxSession::fetchAll()
{
    for (;;) {
        Batch batch;
        if (!m_open && !openSession(&batch))
            continue;
        m_lost = m_retry = false;
        const int first = m_next;
        fetchBatch(&batch);
        // A mail leaves the mailbox only once its copy is on disk: the
        // batch before sends its deletions now that its flush is done.
        settleFlushed();
        if (!m_lost && m_next > 0) {
            flushInBackground(batch);
            continue;
        }
        // The session's last batch, or one whose session was lost.
        flushAndDelete(&batch);
        if (!m_lost)
            return endSession();
        sessionLost(batch);
        if (m_retry)
            continue;
        // A session that took no mail is not tried again in this cycle.
        if (m_next == first && batch.parts.isEmpty())
            throw mailboxError();
        if (m_next <= 0 && (m_unsettled.isEmpty() || m_listed.isEmpty()))
            return {};  // without a listing the next cycle settles the kept copies
    }
}

bool MailboxSession::openSession(Batch *batch)
{
    if (!m_mailbox.connect())
        throw mailboxError();
    if (m_next < 0) {
        m_next = m_mailbox.messageCount();
        if (m_next < 0)
            throw mailboxError();
    }
    // The unique ids of all mails in one listing, when the server offers
    // it; else one by one.
    m_listed.clear();
    m_settling.clear();
    if (m_haveIds && m_mailbox.listsIds() && !m_mailbox.idList(&m_listed)) {
        if (!m_mailbox.refused())
            throw mailboxError();
        m_haveIds = false;  // the refusal ended the session
        return false;
    }
    m_open = true;
    m_sessionBatchMails = FirstBatchMails;
    // The mails of copies kept by lost sessions go with the first batch.
    if (!m_unsettled.isEmpty() && !m_listed.isEmpty()) {
        for (auto it = m_listed.cbegin(); it != m_listed.cend(); ++it)
            if (m_unsettled.contains(it.value()))
                batch->deletions << it.key();
        for (const QString &path : std::as_const(m_unsettled))
            if (!path.isEmpty())
                m_settling << path;
    }
    return true;
}

void MailboxSession::fetchBatch(Batch *batch)
{
    qint64 batchBytes = 0;
    // A session's first batch is small, so that its copies are on disk
    // (and handed on) soon; each next one is twice as large, up to the
    // limit.
    const int mails = std::min(m_batchMails, m_sessionBatchMails);
    m_sessionBatchMails = std::min(m_batchMails, m_sessionBatchMails * 2);
    for (; m_next > 0 && batch->parts.size() < mails && batchBytes < m_batchBytes; --m_next) {
        // The unique id tells the next cycle whether the mail left the
        // mailbox when the session is lost.
        QByteArray uid = m_haveIds ? m_listed.value(m_next) : QByteArray();
        if (m_haveIds && uid.isEmpty() && !m_mailbox.id(m_next, &uid)) {
            if (!m_mailbox.refused())
                throw mailboxError();
            // A server without unique ids; the refusal ended the session.
            m_haveIds = false;
            m_lost = m_retry = true;
            return;
        }
        if (!fetchMail(uid, batch, &batchBytes)) {
            // The failure ended the session.
            m_lost = true;
            --m_next;
            return;
        }
    }
}

bool MailboxSession::fetchMail(const QByteArray &uid, Batch *batch, qint64 *batchBytes)
{
    QString part;
    const int fd = m_spool.openPart(uid, &part);
    qint64 bytes = 0;
    const bool received = m_mailbox.retrieveTo(m_next, fd, &bytes);
    m_spool.closePart(fd, part);
    if (!received) {
        fetchFailed(m_next, uid, part);
        return false;
    }
    if (!uid.isEmpty())
        m_spool.forgetFetchFailure(uid);
    if (bytes > m_maxMailBytes) {
        setAsideOversize(part, bytes, uid, batch);
        return true;
    }
    batch->parts << part;
    batch->ids << uid;
    batch->deletions << m_next;
    *batchBytes += bytes;
    return true;
}

void MailboxSession::setAsideOversize(const QString &part, qint64 bytes, const QByteArray &uid, Batch *batch)
{
    const QString kept = m_spool.setAsideCopy(
        part,
        QStringLiteral("it has %1 bytes, more than MaxMailSize (%2 MB) allows").arg(bytes).arg(m_maxMailBytes >> 20));
    m_reply(kept, QByteArray("it is larger than ") + QByteArray::number(m_maxMailBytes >> 20)
                      + " MB, the most this service desk takes.");
    batch->deletions << m_next;
    // Its id, with no copy, lets a later session delete it when this one
    // is lost.
    if (!uid.isEmpty()) {
        batch->parts << QString();
        batch->ids << uid;
    }
}

void MailboxSession::fetchFailed(int number, const QByteArray &uid, const QString &part)
{
    const QString error = m_mailbox.errorString();
    // Failures are counted by the mail's unique id; without one the mail
    // stays in the mailbox and is tried again in the next cycle.
    const int failures = uid.isEmpty() ? 0 : m_spool.countFetchFailure(uid);
    if (failures < MaxFetchTries) {
        QFile::remove(part);
        m_log(QStringLiteral("mail number %1 is skipped in this cycle and stays in the mailbox: POP3: %2").arg(number).arg(error));
        return;
    }
    // What was received of it is kept; a new session deletes the mail.
    const QString kept = m_spool.setAsideCopy(
        part, QStringLiteral("its fetch failed %1 times; what was received of it is kept: POP3: %2").arg(failures).arg(error));
    m_reply(kept, "it could not be read from the mailbox.");
    m_spool.forgetFetchFailure(uid);
    m_unsettled.insert(uid, QString());
}

void MailboxSession::flushInBackground(const Batch &batch)
{
    m_flushed = batch;
    m_flushing = std::async(std::launch::async, [&spool = m_spool, parts = batch.parts, handOver = m_handOver] {
        const QStringList paths = flushCopies(spool, parts);
        if (handOver) {
            QStringList copies;
            for (const QString &path : paths)
                if (!path.isEmpty())
                    copies << path;
            if (!copies.isEmpty())
                handOver(copies);
        }
        return paths;
    });
}

void MailboxSession::settleFlushed()
{
    if (!m_flushing.valid())
        return;
    m_flushed.paths = m_flushing.get();
    if (m_handOver)
        for (const QString &path : std::as_const(m_flushed.paths))
            m_handedOver.insert(path);
    if (!m_lost && !sendDeletions(m_flushed.deletions))
        m_lost = true;
    if (!m_lost) {
        m_sent.paths += m_flushed.paths;
        m_sent.ids += m_flushed.ids;
        m_flushed = Batch();
    }
}

void MailboxSession::flushAndDelete(Batch *batch)
{
    batch->paths = flushCopies(m_spool, batch->parts);
    if (!m_lost && !sendDeletions(batch->deletions))
        m_lost = true;
    if (!m_lost) {
        m_sent.paths += batch->paths;
        m_sent.ids += batch->ids;
    }
}

bool MailboxSession::sendDeletions(const QList<int> &numbers)
{
    for (int number : numbers)
        if (!m_mailbox.remove(number))
            return false;
    return true;
}

QStringList MailboxSession::endSession()
{
    // The deletions take effect at a confirmed QUIT. When its answer is
    // lost, whether the server deleted the mails is not known: the copies
    // keep their unique ids and the next cycle deletes the mails still in
    // the mailbox.
    m_open = false;
    if (!m_mailbox.quit())
        throw MailboxError(
            text(QStringLiteral("POP3: the end of the session was not confirmed: %1").arg(m_mailbox.errorString())));
    // Copies handed on are the caller's: they may be gone or in use.
    QStringList done;
    for (const QStringList *paths : {&m_settling, &m_sent.paths})
        for (const QString &path : *paths)
            if (m_handedOver.contains(path))
                m_handedOverConfirmed << path;
            else if (!path.isEmpty())
                done << path;
    m_sent = Batch();
    return m_spool.confirm(done);
}

void MailboxSession::sessionLost(const Batch &batch)
{
    // The session ended without QUIT, and with it its deletions. With
    // unique ids, a new session deletes the mails of the copies kept so
    // far; without them the mails stay in the mailbox and the copies wait
    // for the next cycle, where their recorded identities keep a mail that
    // comes again from being registered twice.
    m_open = false;
    for (const Batch *kept : std::initializer_list<const Batch *>{&batch, &m_flushed, &m_sent})
        for (qsizetype i = 0; i < kept->paths.size(); ++i)
            if (!kept->ids.at(i).isEmpty())
                m_unsettled.insert(kept->ids.at(i), kept->paths.at(i));
    m_flushed = Batch();
    m_sent = Batch();
}

}  // namespace vlm
