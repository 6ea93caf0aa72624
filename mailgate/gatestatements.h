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
    // The text of a statement, for statements run outside the driver.
    static QString text(const char *name);

private:
    QSqlDatabase m_db;
    std::map<std::string, QSqlQuery> m_queries;
    std::map<std::string, std::unique_ptr<db::RawStatement>> m_raw;
};

}  // namespace vlm
