#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

#include "db/connection.h"

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace vlm {

// Where the pieces of a cycle write their log lines (the service object
// hides the passwords in them).
using LogFunction = std::function<void(const QString &)>;

// A statement failed. SQLSTATE `code` tells whether a later attempt may
// succeed.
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
bool temporaryError(const QString &sqlState);

// The mail cannot be finished now (the mail server is unreachable): it
// stays in the spool for the next cycle.
class MailDeferred : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The mail itself cannot be registered: it is set aside.
class MailRejected : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The gateway's statements (resources "mailgate/<name>") on one connection,
// each prepared on its first use and kept for the rest of the cycle.
class GateStatements
{
public:
    explicit GateStatements(const QSqlDatabase &db);
    // Makes the statement files known to vlm::db::statement().
    static void load();

    QSqlDatabase db() const { return m_db; }
    // The prepared statement; throws DatabaseError.
    QSqlQuery &query(const char *name);
    // Runs a prepared statement with its bound values; throws DatabaseError.
    void run(QSqlQuery &query);
    // Runs a statement outside the driver, with parameters in binary form
    // where they say so; prepared on its first use. Throws DatabaseError;
    // returns the first value of the first row.
    QByteArray runRaw(const char *name, const QList<db::RawParameter> &parameters);
    // Sends a statement like runRaw without waiting for its answer; the
    // answers of all sent so far come with takeQueued(), in order. No other
    // statement may run in between. Throws DatabaseError.
    void queueRaw(const char *name, const QList<db::RawParameter> &parameters);
    QList<QByteArray> takeQueued();
    bool hasQueued() const { return m_pipeline != nullptr; }
    // Reads and drops the answers of the statements sent (after a failure,
    // before the rollback).
    void discardQueued() { m_pipeline.reset(); }
    // The text of a statement, for statements run outside the driver.
    static QString text(const char *name);

private:
    db::RawStatement &raw(const char *name);

    QSqlDatabase m_db;
    std::map<std::string, QSqlQuery> m_queries;
    std::map<std::string, std::unique_ptr<db::RawStatement>> m_raw;
    std::unique_ptr<db::RawPipeline> m_pipeline;
};

}  // namespace vlm
