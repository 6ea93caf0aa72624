/*
 * Works on the libpq session behind a QPSQL connection. describe() asks the server for a
 * statement's result columns without running it. valueFromText() and rowValueFields() turn the
 * server's text into Qt values and the fields of a composite row. StatementDeadline starts a
 * watcher thread that waits on a condition variable until its destructor sets done or the time
 * runs out. It then sends a cancel request, and if the statement still has not ended five seconds
 * later, it shuts down the socket.
 */
#include "db/serverrows.h"

#include <QDate>
#include <QDateTime>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <sys/socket.h>

#include "db/libpq.h"

namespace vlm::db {

namespace {

// The built-in type OIDs of PostgreSQL, as PQftype reports them.
constexpr Oid BoolType = 16, Int8Type = 20, Int2Type = 21, Int4Type = 23, OidType = 26, Float4Type = 700,
              Float8Type = 701, NumericType = 1700, DateType = 1082, TimestampType = 1114, TimestampTzType = 1184;

// A server result that frees itself.
struct Result {
    PGresult *res;
    explicit Result(PGresult *r) : res(r) {}
    ~Result() { PQclear(res); }
    Result(const Result &) = delete;
    Result &operator=(const Result &) = delete;
    // PQprepare and PQdescribePrepared both answer COMMAND_OK on success.
    bool ok() const { return res && PQresultStatus(res) == PGRES_COMMAND_OK; }
};

// The server's whole message, as libpq writes it ("ERROR:  ..." with the
// line and position of the fault).
QString errorOf(PGconn *conn, const PGresult *res)
{
    const char *message = res ? PQresultErrorMessage(res) : nullptr;
    return QString::fromUtf8(message && *message ? message : PQerrorMessage(conn)).trimmed();
}

}  // namespace

bool describe(const QSqlDatabase &db, const QString &sql, const QList<quint32> &parameterTypes,
              QList<ColumnInfo> *columns, QString *error)
{
    columns->clear();
    PGconn *conn = libpqConnection(db);
    if (!conn) {
        *error = QStringLiteral("not connected to the database");
        return false;
    }
    const QByteArray text = sql.toUtf8();
    QList<Oid> types;
    for (const quint32 type : parameterTypes)
        types << Oid(type);
    // The unnamed statement replaces any earlier unnamed one, so nothing is left to deallocate.
    // The listed types fix the first parameters, and the server infers the rest.
    const Result prepared(PQprepare(conn, "", text.constData(), int(types.size()), types.constData()));
    if (!prepared.ok()) {
        *error = errorOf(conn, prepared.res);
        return false;
    }
    // Describing gives the column names and type OIDs without running the statement.
    const Result described(PQdescribePrepared(conn, ""));
    if (!described.ok()) {
        *error = errorOf(conn, described.res);
        return false;
    }
    const int count = PQnfields(described.res);
    for (int c = 0; c < count; ++c)
        columns->append({QString::fromUtf8(PQfname(described.res, c)), quint32(PQftype(described.res, c))});
    return true;
}

QVariant valueFromText(const QString &text, quint32 type)
{
    // A null text is SQL NULL and becomes an invalid QVariant.
    if (text.isNull())
        return {};
    switch (type) {
    case BoolType:
        // The server prints booleans as t or f.
        return text == u't';
    case Int2Type: case Int4Type:
        return text.toInt();
    case Int8Type: case OidType:
        return text.toLongLong();
    case Float4Type: case Float8Type:
        return text.toDouble();
    case DateType:
        return QDate::fromString(text, Qt::ISODate);
    case TimestampType: case TimestampTzType:
        // The first 23 characters hold the date, the time and the milliseconds. Further fraction
        // digits and any zone offset are dropped, so the wall-clock time the server sent is kept.
        // The space becomes T for ISO parsing.
        return QDateTime::fromString(text.left(23).replace(u' ', u'T'), Qt::ISODateWithMs);
    default:
        // numeric keeps its digits: a double would round beyond 15 of them.
        return text;
    }
}

bool isExactNumberType(quint32 type)
{
    return type == NumericType;
}

bool rowValueFields(const QString &text, int columns, QStringList *fields)
{
    fields->clear();
    // Example: for (1,"a,b",) with 3 columns, end is 9, and the fields are "1", "a,b" and a null
    // QString.
    const qsizetype end = text.size() - 1;  // the closing parenthesis
    if (end < 1 || text.front() != u'(' || text.back() != u')')
        return false;
    if (end == 1) {
        // "()" is a row without columns, or one whose only column is NULL.
        if (columns == 1)
            *fields << QString();
        return columns <= 1;
    }
    qsizetype i = 1;
    while (true) {
        QString field;
        bool quoted = false;
        bool any = false;
        while (i < end) {
            const QChar ch = text.at(i);
            if (quoted) {
                if (ch == u'\\' && i + 1 < end) {
                    field += text.at(i + 1);
                    i += 2;
                } else if (ch == u'"' && i + 1 < end && text.at(i + 1) == u'"') {
                    field += u'"';
                    i += 2;
                } else if (ch == u'"') {
                    quoted = false;
                    ++i;
                } else {
                    field += ch;
                    ++i;
                }
            } else if (ch == u',') {
                break;
            } else if (ch == u'"') {
                quoted = true;
                any = true;
                ++i;
            } else if (ch == u'\\' && i + 1 < end) {
                field += text.at(i + 1);
                any = true;
                i += 2;
            } else {
                field += ch;
                any = true;
                ++i;
            }
        }
        if (quoted)
            return false;
        // An empty unquoted field is NULL; "" is an empty text.
        *fields << (!any ? QString() : field.isNull() ? QStringLiteral("") : field);
        // The field count must match `columns` exactly.
        if (i >= end)
            return fields->size() == columns;
        ++i;  // the comma
    }
}

// Shared by the owner and the watcher thread. The thread holds a raw pointer to it, so the
// destructor joins the thread before the unique_ptr frees it.
struct StatementDeadline::Watch {
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    std::atomic<bool> expired{false};
    PGcancel *cancel = nullptr;
    int socket = -1;
    std::thread thread;
};

StatementDeadline::StatementDeadline(const QSqlDatabase &db, int milliseconds) : m_watch(std::make_unique<Watch>())
{
    PGconn *conn = libpqConnection(db);
    if (!conn)
        return;
    // The cancel object and socket are taken here, so the watcher never touches the PGconn itself.
    m_watch->cancel = PQgetCancel(conn);
    m_watch->socket = PQsocket(conn);
    Watch *watch = m_watch.get();
    watch->thread = std::thread([watch, milliseconds] {
        std::unique_lock lock(watch->mutex);
        // True when the destructor set done before the deadline, meaning the statement ended in
        // time.
        if (watch->wake.wait_for(lock, std::chrono::milliseconds(milliseconds), [watch] { return watch->done; }))
            return;
        // Set before the cancel, so the owner can tell a cancelled statement from one that failed
        // on its own.
        watch->expired = true;
        char message[256];
        if (watch->cancel)
            PQcancel(watch->cancel, message, sizeof message);
        // A server that does not answer the cancel: the connection is
        // given up, so that the program does not wait for ever.
        if (watch->wake.wait_for(lock, std::chrono::seconds(5), [watch] { return watch->done; }))
            return;
        // The shutdown makes libpq's pending read fail, which ends the caller's wait.
        if (watch->socket >= 0)
            ::shutdown(watch->socket, SHUT_RDWR);
    });
}

StatementDeadline::~StatementDeadline()
{
    // Not joinable when there was no session at construction.
    if (m_watch->thread.joinable()) {
        {
            const std::lock_guard lock(m_watch->mutex);
            m_watch->done = true;
        }
        m_watch->wake.notify_all();
        m_watch->thread.join();
    }
    // Freed only after the join, since the thread may still be using it.
    if (m_watch->cancel)
        PQfreeCancel(m_watch->cancel);
}

bool StatementDeadline::expired() const
{
    return m_watch->expired;
}

}  // namespace vlm::db
