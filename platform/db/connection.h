#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlError>
#include <QString>

namespace vlm::db {

// Where and as whom a program connects. `server` is "." or empty for the
// default local socket, an absolute path for a socket folder, or `host` /
// `host:port` for TCP. An empty `user` logs in as the operating-system
// account (peer authentication on the local socket).
struct ConnectionSettings {
    QString server;
    QString database;
    QString user;
    QString password;
    QString applicationName;
};

inline constexpr int ConnectTimeoutSeconds = 15;
inline constexpr int StatementTimeoutSeconds = 300;

// Puts the settings on a QPSQL connection without opening it. Every value
// goes through the driver's own setters; the option string holds only
// values quoted for libpq.
void configure(QSqlDatabase &db, const ConnectionSettings &settings);

// The server's own text of an error, as it should be shown to the user;
// noConnectionText() when the statement never reached the server.
QString errorText(const QSqlError &error);

// "No connection to the database", in the program's language.
QString noConnectionText();

// True when the connection to the server is gone (as opposed to a
// statement that failed on a live connection).
bool isConnectionLost(const QSqlDatabase &db);

// The text the server sent for column `field` of the current row of
// `query`, before the driver converted it; a null QString for NULL or when
// the driver gives no access to it. Date-times are read from it, since the
// driver reads them in the desktop's time zone and loses wall-clock times
// that zone skips.
QString serverText(const QSqlQuery &query, int field);
// One parameter of runBinary: bytes sent as they are (`binary`, e.g. a
// bytea value, without the text escaping that doubles its size) or as
// UTF-8 text.
struct RawParameter {
    QByteArray value;
    bool binary = false;
};

// The outcome of runBinary: the first column of the first row as text, or
// the server's error text and SQLSTATE.
struct RawResult {
    bool ok = false;
    QByteArray firstValue;
    QString error;
    QString sqlState;
};

// Runs one statement with placeholders $1, $2, ... on the connection's own
// session (inside its open transaction, if any). For large values, which
// the driver would send escaped as text several times over.
RawResult runBinary(const QSqlDatabase &db, const QString &sql, const QList<RawParameter> &parameters);

// A statement run like runBinary, but parsed and planned once on the
// server (at its first run) and then only executed: for a statement run
// once per mail or row. The server's copy goes when the object does.
class RawStatement
{
public:
    RawStatement(const QSqlDatabase &db, const QString &sql);
    ~RawStatement();
    RawStatement(const RawStatement &) = delete;
    RawStatement &operator=(const RawStatement &) = delete;

    RawResult run(const QList<RawParameter> &parameters);

private:
    friend class RawPipeline;
    // Prepares the statement in this session when it is not yet; false
    // with `error` set on failure.
    bool prepare(RawResult *error);

    QSqlDatabase m_db;
    QString m_sql;
    QByteArray m_name;  // on the server; empty until prepared
    void *m_connection = nullptr;  // the session it was prepared in
};

// Prepared statements sent one after the other without waiting for each
// answer (inside the transaction the connection has open), their answers
// read at the end: the round trips of a series become one. An error ends
// the series: the statements after it are not run, and the transaction
// must be rolled back.
class RawPipeline
{
public:
    explicit RawPipeline(const QSqlDatabase &db);
    // Reads what is left and returns the connection to ordinary use.
    ~RawPipeline();
    RawPipeline(const RawPipeline &) = delete;
    RawPipeline &operator=(const RawPipeline &) = delete;

    // Sends one statement; false (with `error` set) when it could not be.
    bool send(RawStatement &statement, const QList<RawParameter> &parameters, RawResult *error);
    int pending() const { return m_pending; }
    // The answers of the statements sent, in order; each not run after an
    // error has ok false.
    QList<RawResult> finish();

private:
    void *m_connection = nullptr;
    bool m_active = false;
    int m_pending = 0;
};

// Quotes a value for a libpq connection option: 'value' with \ and '
// escaped.
QString quoteConnectionValue(const QString &value);

}  // namespace vlm::db
