#pragma once

#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>

namespace vlm::db {

// Work on the server that the program need not wait for (counting the rows
// of a long list while its first rows are shown): run in a thread of its
// own on a new connection made with the settings of an open one, so that
// the program's own session stays free. The work starts at once; finished()
// is emitted in the thread that made the object. Destroying the object
// cancels the statement still running (as a user's interrupt would) and
// waits for the thread.
class BackgroundQuery : public QObject
{
    Q_OBJECT
public:
    // `work` runs in the thread with the new connection; it returns its
    // result or sets `error` (then the result is ignored); an exception it
    // throws becomes the error. It must not touch objects of the calling
    // thread.
    using Work = std::function<QVariant(QSqlDatabase &db, QString *error)>;

    BackgroundQuery(const QSqlDatabase &db, Work work, QObject *parent = nullptr);
    ~BackgroundQuery() override;
    BackgroundQuery(const BackgroundQuery &) = delete;
    BackgroundQuery &operator=(const BackgroundQuery &) = delete;

    bool isFinished() const;
    // Blocks until the work has ended; finished() still follows.
    void wait() const;
    // Valid once finished: the result, or the error's text (empty when
    // there was none).
    QVariant result() const;
    QString error() const;

signals:
    void finished();

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

}  // namespace vlm::db
