/*
 * Runs one unit of database work on its own thread, over a connection cloned from a named one, and
 * hands back a result or an error text. The thread stores its outcome in a shared block guarded by
 * a mutex, sets done, wakes waiters and queues finished onto this object's thread. isFinished,
 * wait, result and error read that block. While the work runs, the block holds a libpq cancel
 * handle, which the destructor uses to interrupt the statement before joining the thread.
 */
#include "db/background.h"

#include <QSqlError>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "db/connection.h"
#include "db/libpq.h"

namespace vlm::db {

// The done, cancelled, cancel, result and error fields are read and written under mutex.
struct BackgroundQuery::Shared {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    bool cancelled = false;
    PGcancel *cancel = nullptr;  // while the work runs
    QVariant result;
    QString error;
    std::thread thread;
};

BackgroundQuery::BackgroundQuery(const QSqlDatabase &db, Work work, QObject *parent)
    : QObject(parent), m_shared(std::make_shared<Shared>())
{
    // The counter gives each clone a distinct connection name even across threads, since
    // QSqlDatabase names must be unique.
    static std::atomic<int> serial{0};
    const QString source = db.connectionName();
    const QString name = QStringLiteral("vlm_background_%1").arg(++serial);
    Shared *shared = m_shared.get();
    // The thread ends before this object does (see the destructor), so the
    // pointers it keeps stay valid while it runs.
    shared->thread = std::thread([this, shared, source, name, work = std::move(work)] {
        QVariant result;
        QString error;
        {
            // Made and used in this thread only, as Qt requires.
            QSqlDatabase connection = QSqlDatabase::cloneDatabase(source, name);
            // If the connection fails to open, only its error text comes back and the work is
            // never called.
            if (!connection.open()) {
                error = errorText(connection.lastError());
            } else {
                bool cancelled = false;
                {
                    // Checking cancelled and publishing the cancel handle in one locked step means
                    // that either the destructor sees the handle or this thread sees the cancel.
                    const std::lock_guard lock(shared->mutex);
                    cancelled = shared->cancelled;
                    if (!cancelled)
                        if (PGconn *conn = libpqConnection(connection))
                            shared->cancel = PQgetCancel(conn);
                }
                if (cancelled) {
                    error = QStringLiteral("cancelled");
                } else {
                    // An exception leaving this thread would end the
                    // program: it becomes the work's error instead.
                    try {
                        // The work may also set error itself; result returns nothing once error is
                        // non-empty.
                        result = work(connection, &error);
                    } catch (const std::exception &e) {
                        error = QString::fromLocal8Bit(e.what());
                    } catch (...) {
                        error = QStringLiteral("the background statement failed");
                    }
                }
                // The handle is freed under the lock, so the destructor never sends a cancel
                // through a freed handle.
                const std::lock_guard lock(shared->mutex);
                if (shared->cancel)
                    PQfreeCancel(shared->cancel);
                shared->cancel = nullptr;
            }
            connection.close();
        }
        // removeDatabase runs after the connection object has left its scope, so no copy of that
        // connection is still alive here.
        QSqlDatabase::removeDatabase(name);
        {
            const std::lock_guard lock(shared->mutex);
            shared->result = result;
            shared->error = error;
            shared->done = true;
        }
        shared->ended.notify_all();
        // Being queued, finished is emitted on the thread this object lives on, not on the worker.
        QMetaObject::invokeMethod(this, [this] { emit finished(); }, Qt::QueuedConnection);
    });
}

BackgroundQuery::~BackgroundQuery()
{
    {
        // A cancel that reaches the session just before its statement
        // starts is lost: it is sent again until the work has ended.
        std::unique_lock lock(m_shared->mutex);
        m_shared->cancelled = true;
        while (!m_shared->done) {
            if (m_shared->cancel) {
                char message[256];
                // The buffer receives libpq's text for a failed cancel request; it is not read.
                PQcancel(m_shared->cancel, message, sizeof message);
            }
            // Waking every 100 ms lets the loop send the cancel again while the work is still
            // running.
            m_shared->ended.wait_for(lock, std::chrono::milliseconds(100));
        }
    }
    if (m_shared->thread.joinable())
        m_shared->thread.join();
}

bool BackgroundQuery::isFinished() const
{
    const std::lock_guard lock(m_shared->mutex);
    return m_shared->done;
}

void BackgroundQuery::wait() const
{
    std::unique_lock lock(m_shared->mutex);
    // Blocks until the thread has stored its outcome, and returns at once if it already has.
    m_shared->ended.wait(lock, [this] { return m_shared->done; });
}

QVariant BackgroundQuery::result() const
{
    const std::lock_guard lock(m_shared->mutex);
    // A result is returned only once the work is done without error; otherwise it is an invalid
    // QVariant.
    return m_shared->done && m_shared->error.isEmpty() ? m_shared->result : QVariant();
}

QString BackgroundQuery::error() const
{
    const std::lock_guard lock(m_shared->mutex);
    return m_shared->error;
}

}  // namespace vlm::db
