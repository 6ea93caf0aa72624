#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <future>
#include <stdexcept>

#include "gatestatements.h"
#include "mailbox.h"

namespace vlm {

class MailSpool;

// The mailbox could not be used: its mails wait for the next cycle.
class MailboxError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A cycle's intake from the mailbox into the spool (MailSpool).
//
// Mails are taken in batches, the highest number first. A batch's copies
// carry their mails' unique ids and are put on disk with one flush while
// the next batch is fetched; the batch's deletions are sent only once its
// flush is done, and take effect at the confirmed end of the session. A
// kill at any moment loses nothing: copies not yet on disk are dropped at
// the next start (their mails are still in the mailbox), and copies on
// disk are recognised by their ids, their mails deleted instead of
// fetched again. A session lost on the way is followed by a new one;
// deleting the highest numbers leaves the numbers below as they were, and
// mails that arrive meanwhile get higher numbers and wait for the next
// cycle.
class MailboxSession
{
public:
    // The error reply about a mail set aside at `path` (when its sender
    // may get one); `reason` ends its text.
    using ReplyFunction = std::function<void(const QString &path, const QByteArray &reason)>;

    // A mail whose fetch failed this many times is set aside.
    static constexpr int MaxFetchTries = 2;

    MailboxSession(MailboxSource &mailbox, MailSpool &spool, qint64 maxMailBytes, ReplyFunction reply, LogFunction log);
    // Waits for a flush still under way.
    ~MailboxSession();
    MailboxSession(const MailboxSession &) = delete;
    MailboxSession &operator=(const MailboxSession &) = delete;

    // Batches of at most this many mails or bytes (64 mails, 32 MB); a
    // session's batches grow to that from 8 mails.
    void setBatchLimits(int mails, qint64 bytes);

    // Copies handed on while the session goes on.
    using HandOverFunction = std::function<void(const QStringList &paths)>;
    // Hands each batch flushed in the background (every batch but a
    // session's last) to `handOver` as soon as its copies are on disk,
    // instead of returning it from fetchAll(); from then on the caller owns
    // those copies, while their mails' deletions go on as before. They keep
    // their unique ids: one the caller leaves in the spool is settled by
    // the next cycle like any copy whose removal was not confirmed. Called
    // on the thread that flushes, while fetchAll() goes on.
    void setHandOver(HandOverFunction handOver) { m_handOver = std::move(handOver); }
    // The copies handed over whose mails' removal from the mailbox a
    // session's end confirmed (once fetchAll() has returned).
    QStringList handedOverConfirmed() const { return m_handedOverConfirmed; }

    // Copies left by an earlier cycle whose mails' removal from the
    // mailbox was not confirmed: the mails still in the mailbox are
    // deleted without being fetched again, and once that is confirmed
    // every copy is kept. Returns the copies that must wait because the
    // mailbox cannot be asked now.
    QStringList settleUnconfirmed();

    // Takes every mail out of the mailbox; returns the copies whose
    // removal from the mailbox is confirmed. Throws MailboxError when the
    // mailbox cannot be used (the copies made so far stay in the spool
    // with their ids), and std::runtime_error when the spool cannot keep
    // a copy.
    QStringList fetchAll();

private:
    // Fetched mails: their copies (an empty one for a mail set aside), the
    // unique ids, the numbers to delete once the copies are on disk, and
    // after the flush the copies' paths.
    struct Batch {
        QStringList parts;
        QList<QByteArray> ids;
        QList<int> deletions;
        QStringList paths;
    };

    // Opens a session: the number of mails (in the first), the listing of
    // unique ids, and in `batch` the deletions of copies kept by lost
    // sessions. False when the session must be opened once more.
    bool openSession(Batch *batch);
    // Fetches the next batch into `batch`; a failure that ends the session
    // sets m_lost.
    void fetchBatch(Batch *batch);
    // One mail into the batch; false when its fetch failed.
    bool fetchMail(const QByteArray &uid, Batch *batch, qint64 *batchBytes);
    // A mail larger than the limit: set aside, deleted with the batch.
    void setAsideOversize(const QString &part, qint64 bytes, const QByteArray &uid, Batch *batch);
    // A fetch that failed: the mail is skipped, or set aside when it failed
    // too often (a new session then deletes it).
    void fetchFailed(int number, const QByteArray &uid, const QString &part);
    // Puts the batch's copies on disk in the background.
    void flushInBackground(const Batch &batch);
    // Waits for the batch flushing in the background and sends its
    // deletions.
    void settleFlushed();
    // Puts the batch on disk now and sends its deletions.
    void flushAndDelete(Batch *batch);
    bool sendDeletions(const QList<int> &numbers);
    // QUIT: the copies whose removal is now confirmed.
    QStringList endSession();
    // The session ended without QUIT: its copies wait, by unique id, for a
    // new session to delete their mails.
    void sessionLost(const Batch &batch);

    MailboxError mailboxError() const;

    MailboxSource &m_mailbox;
    MailSpool &m_spool;
    qint64 m_maxMailBytes;
    ReplyFunction m_reply;
    LogFunction m_log;
    static constexpr int FirstBatchMails = 8;
    int m_batchMails = 64;
    int m_sessionBatchMails = FirstBatchMails;  // the next batch of this session at the most
    qint64 m_batchBytes = 32 * 1024 * 1024;

    int m_next = -1;        // the number to fetch next; -1 before the first session
    bool m_haveIds = true;  // the server gives unique ids
    bool m_open = false;    // a session goes on from the batch before
    bool m_lost = false;    // the session ended without QUIT
    bool m_retry = false;   // the same number again in a new session
    QMap<int, QByteArray> m_listed;  // unique ids by number, in this session
    // Copies of this cycle whose session was lost before its QUIT, by
    // unique id (an empty path: a mail set aside).
    QMap<QByteArray, QString> m_unsettled;
    QStringList m_settling;  // copies of lost sessions that this one settles
    Batch m_sent;            // copies whose deletions this session sent
    Batch m_flushed;         // the batch flushing in the background
    HandOverFunction m_handOver;
    QSet<QString> m_handedOver;  // copies the caller owns now
    QStringList m_handedOverConfirmed;
    std::future<QStringList> m_flushing;
};

}  // namespace vlm
