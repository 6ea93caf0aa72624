/*
 * Sets up QPSQL connections and reaches through the driver to libpq for what Qt's SQL classes do
 * not offer: a value's raw server text, a notice handler, a check for a lost session, and
 * statements with binary parameters. runBinary and runScript run one statement at a time.
 * RawStatement prepares a named server statement once per session, and RawPipeline sends several
 * such statements before reading their answers. Each of these turns libpq's PGresult into a
 * RawResult through takeResult, which also frees it. A RawStatement sent through a RawPipeline
 * must be prepared in the same session the pipeline was built on.
 */
#include "connection.h"

#include "db/libpq.h"

#include <QSqlDriver>
#include <QAtomicInt>
#include <QVariant>

#include <libpq-fe.h>

#include <QSqlResult>

#include "text/uitext.h"

namespace vlm::db {

// Example: O'Brien;x becomes 'O\'Brien x'. The quote is escaped, and the semicolon turns into a
// space.
QString quoteConnectionValue(const QString &value)
{
    QString quoted;
    // The two quotes are known; escapes can still grow the string past this.
    quoted.reserve(value.size() + 2);
    quoted += QLatin1Char('\'');
    for (const QChar c : value) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('\''))
            quoted += QLatin1Char('\\');
        // The driver splits its option string at ';', so that character
        // cannot be part of a value.
        quoted += (c == QLatin1Char(';')) ? QLatin1Char(' ') : c;
    }
    quoted += QLatin1Char('\'');
    return quoted;
}

// Host and port are cleared first, so that a server given by an earlier call on the same object
// does not linger.
void configure(QSqlDatabase &db, const ConnectionSettings &settings)
{
    const QString server = settings.server.trimmed();
    db.setHostName(QString());
    db.setPort(-1);
    // An empty host and port -1 leave the choice of socket to libpq.
    if (server.isEmpty() || server == QLatin1String(".")) {
        // libpq's default local socket
    } else if (server.startsWith(QLatin1Char('/'))) {
        db.setHostName(server);
    } else {
        // The last colon is taken, so only the text after it can be the port.
        const int colon = server.lastIndexOf(QLatin1Char(':'));
        bool portOk = false;
        const int port = colon > 0 ? server.mid(colon + 1).toInt(&portOk) : 0;
        // "db1:5433" gives host "db1" and port 5433. A text after the colon that is not a port
        // from 1 to 65535 leaves the whole string as the host.
        if (colon > 0 && portOk && port > 0 && port < 65536 && !server.startsWith(QLatin1Char('['))) {
            db.setHostName(server.left(colon));
            db.setPort(port);
        } else if (server.startsWith(QLatin1Char('[')) && server.contains(QLatin1String("]:"))) {
            // "[::1]:5433" gives host "::1" and port 5433, without the brackets.
            const int close = server.indexOf(QLatin1String("]:"));
            db.setHostName(server.mid(1, close - 1));
            db.setPort(server.mid(close + 2).toInt());
        } else {
            // A plain name, or a bracketed address with no port, goes to libpq as it stands.
            db.setHostName(server);
        }
    }
    db.setDatabaseName(settings.database);
    db.setUserName(settings.user);
    db.setPassword(settings.password);

    QStringList options;
    // The options are joined with ';' below, giving for example connect_timeout=15;options='-c
    // statement_timeout=300s -c jit=off'. That is why each value is quoted.
    options << QStringLiteral("connect_timeout=%1").arg(ConnectTimeoutSeconds);
    if (!settings.applicationName.isEmpty())
        options << QStringLiteral("application_name=") + quoteConnectionValue(settings.applicationName);
    // The programs' statements are short and read few rows: compiling them
    // to machine code (JIT) only adds seconds when the planner overestimates.
    options << QStringLiteral("options=")
                   + quoteConnectionValue(
                       QStringLiteral("-c statement_timeout=%1s -c jit=off").arg(StatementTimeoutSeconds));
    db.setConnectOptions(options.join(QLatin1Char(';')));
}

// Prefers the server's text and falls back to the driver's when the server sent none.
QString errorText(const QSqlError &error)
{
    QString text = error.databaseText().trimmed();
    if (text.isEmpty())
        text = error.driverText().trimmed();
    // The driver appends the SQLSTATE in brackets, empty ones when the
    // connection broke; the user sees the server's words.
    const QString code = error.nativeErrorCode();
    // For "relation t does not exist (42P01)" with code 42P01, 7 characters are chopped. With an
    // empty code, only the 2 characters of "()" are chopped.
    if (text.endsWith(QLatin1Char('(') + code + QLatin1Char(')')))
        text.chop(code.size() + 2);
    text = text.trimmed();
    // A statement that never reached the server (the connection is closed
    // or was never opened) carries no text of its own.
    if (text.isEmpty())
        return noConnectionText();
    return text;
}

QString noConnectionText()
{
    return uiText("NoConnection", "No connection to the database.");
}

namespace {

PGconn *pgConnection(const QSqlDatabase &db)
{
    return libpqConnection(db);
}

}  // namespace

// False when there is no libpq session to attach to. Otherwise libpq calls `handler` with
// `context` for each notice on this session, in place of its own processor.
bool setNoticeHandler(const QSqlDatabase &db, void (*handler)(void *context, const char *message), void *context)
{
    PGconn *conn = pgConnection(db);
    if (!conn)
        return false;
    PQsetNoticeProcessor(conn, handler, context);
    return true;
}

// A closed QSqlDatabase counts as lost. An open one counts as lost when libpq has no session or
// reports it as CONNECTION_BAD.
bool isConnectionLost(const QSqlDatabase &db)
{
    if (!db.isOpen())
        return true;
    PGconn *conn = pgConnection(db);
    return conn == nullptr || PQstatus(conn) == CONNECTION_BAD;
}

// Reads libpq's result behind the driver, so the text is the server's own and not the driver's
// converted value.
QString serverText(const QSqlQuery &query, int field)
{
    const QSqlResult *result = query.result();
    if (!result || !query.isValid())
        return QString();
    const QVariant handle = result->handle();
    // The driver names the type after libpq's struct.
    if (!handle.isValid()
        || (qstrcmp(handle.typeName(), "PGresult*") != 0 && qstrcmp(handle.typeName(), "pg_result*") != 0))
        return QString();
    // The handle holds a pointer to the PGresult*, not the result itself.
    auto *res = *static_cast<PGresult *const *>(handle.data());
    if (!res || field < 0 || field >= PQnfields(res))
        return QString();
    // A forward-only query may hold one row per result (single-row mode).
    const int row = query.at() < PQntuples(res) ? query.at() : 0;
    if (row >= PQntuples(res) || PQgetisnull(res, row, field))
        return QString();
    return QString::fromUtf8(PQgetvalue(res, row, field));
}

namespace {

// The parameters in the form libpq takes them.
struct LibpqParameters {
    // The pointers point into each parameter's bytes, so `parameters` must outlive this object. A
    // null QByteArray is sent as an empty value of length 0, not as SQL NULL, because libpq treats
    // only a null pointer as NULL.
    explicit LibpqParameters(const QList<RawParameter> &parameters)
    {
        for (const RawParameter &p : parameters) {
            values << (p.value.isNull() ? "" : p.value.constData());
            lengths << int(p.value.size());
            // libpq's format codes: 1 for binary, 0 for text.
            formats << (p.binary ? 1 : 0);
        }
    }
    QList<const char *> values;
    QList<int> lengths;
    QList<int> formats;
};

RawResult notConnected()
{
    RawResult result;
    result.error = QStringLiteral("not connected to the database");
    result.sqlState = QStringLiteral("08003");
    return result;
}

// Reads and frees `res`.
RawResult takeResult(PGconn *conn, PGresult *res)
{
    // A null `res` is treated as a fatal error. Only COMMAND_OK and TUPLES_OK count as success.
    RawResult result;
    const ExecStatusType status = res ? PQresultStatus(res) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
        result.ok = true;
        // The value is copied with its length, so binary bytes containing zeros survive.
        if (PQntuples(res) > 0 && PQnfields(res) > 0)
            result.firstValue = QByteArray(PQgetvalue(res, 0, 0), PQgetlength(res, 0, 0));
    } else {
        const char *state = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
        const char *primary = res ? PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
        // Without a code from the server, 08006 (connection failure) is used when the session is
        // bad, and an empty code otherwise.
        result.sqlState = QString::fromLatin1(state ? state : (PQstatus(conn) == CONNECTION_BAD ? "08006" : ""));
        result.error = QString::fromUtf8(primary ? primary : PQerrorMessage(conn)).trimmed();
    }
    PQclear(res);
    return result;
}

}  // namespace

// Uses the unnamed statement with no parameter types, so the server infers them; the final 0 asks
// for text results. Each parameter fills $1, $2, ... in list order.
RawResult runBinary(const QSqlDatabase &db, const QString &sql, const QList<RawParameter> &parameters)
{
    PGconn *conn = pgConnection(db);
    if (!conn)
        return notConnected();
    const LibpqParameters p(parameters);
    const QByteArray text = sql.toUtf8();
    return takeResult(conn, PQexecParams(conn, text.constData(), int(parameters.size()), nullptr, p.values.constData(),
                                         p.lengths.constData(), p.formats.constData(), 0));
}

// PQexec accepts several statements separated by semicolons but no parameters. Only the last
// statement's result reaches takeResult.
RawResult runScript(const QSqlDatabase &db, const QString &sql)
{
    PGconn *conn = pgConnection(db);
    if (!conn)
        return notConnected();
    return takeResult(conn, PQexec(conn, sql.toUtf8().constData()));
}

RawStatement::RawStatement(const QSqlDatabase &db, const QString &sql) : m_db(db), m_sql(sql) {}

RawStatement::~RawStatement()
{
    // The name is kept until the object goes, so DEALLOCATE runs here, at most once.
    PGconn *conn = pgConnection(m_db);
    // Only in the session that has it; an error (a transaction that
    // failed) only leaves it there until the session ends.
    if (!m_name.isEmpty() && conn && conn == m_connection && PQstatus(conn) == CONNECTION_OK)
        PQclear(PQexec(conn, QByteArray("DEALLOCATE " + m_name).constData()));
}

// Prepares again when the session has changed, for example after a reconnect: the old name existed
// only in the old session.
bool RawStatement::prepare(RawResult *error)
{
    PGconn *conn = pgConnection(m_db);
    if (!conn) {
        *error = notConnected();
        return false;
    }
    if (!m_name.isEmpty() && conn == m_connection)
        return true;
    // One counter for the whole process, atomic so that threads get distinct names. The first name
    // is vlm_raw_1.
    static QAtomicInt serial;
    const QByteArray name = "vlm_raw_" + QByteArray::number(serial.fetchAndAddRelaxed(1) + 1);
    const QByteArray text = m_sql.toUtf8();
    // With no parameter types given, the server infers them at prepare time.
    RawResult prepared = takeResult(conn, PQprepare(conn, name.constData(), text.constData(), 0, nullptr));
    if (!prepared.ok) {
        *error = prepared;
        return false;
    }
    m_name = name;
    m_connection = conn;
    return true;
}

RawResult RawStatement::run(const QList<RawParameter> &parameters)
{
    RawResult error;
    if (!prepare(&error))
        return error;
    // After a successful prepare, this is the current session.
    auto *conn = static_cast<PGconn *>(m_connection);
    const LibpqParameters p(parameters);
    return takeResult(conn, PQexecPrepared(conn, m_name.constData(), int(parameters.size()), p.values.constData(),
                                           p.lengths.constData(), p.formats.constData(), 0));
}

// The session is captured once. It is null when `db` is not open, and then each send fails.
RawPipeline::RawPipeline(const QSqlDatabase &db) : m_connection(pgConnection(db)) {}

RawPipeline::~RawPipeline()
{
    if (m_active)
        finish();
}

// Only the first statement of a series may be prepared here, since preparing waits for an answer.
// Later statements must already be prepared in this session.
bool RawPipeline::send(RawStatement &statement, const QList<RawParameter> &parameters, RawResult *error)
{
    auto *conn = static_cast<PGconn *>(m_connection);
    // Prepared before the series starts: preparing waits for an answer.
    if (!conn || (!m_active && !statement.prepare(error))) {
        if (!conn)
            *error = notConnected();
        return false;
    }
    if (static_cast<PGconn *>(statement.m_connection) != conn) {
        error->ok = false;
        error->error = QStringLiteral("the statement is not prepared in this session");
        return false;
    }
    if (!m_active) {
        // libpq refuses pipeline mode unless the session is idle.
        if (PQenterPipelineMode(conn) != 1) {
            error->ok = false;
            error->error = QString::fromUtf8(PQerrorMessage(conn)).trimmed();
            return false;
        }
        m_active = true;
    }
    const LibpqParameters p(parameters);
    if (PQsendQueryPrepared(conn, statement.m_name.constData(), int(parameters.size()), p.values.constData(),
                            p.lengths.constData(), p.formats.constData(), 0)
        != 1) {
        error->ok = false;
        error->error = QString::fromUtf8(PQerrorMessage(conn)).trimmed();
        error->sqlState = QString::fromLatin1(PQstatus(conn) == CONNECTION_BAD ? "08006" : "");
        return false;
    }
    // Sent now rather than when libpq's buffer fills, so that the server
    // works on it while the caller prepares the next one.
    if (PQflush(conn) != 0) {
        error->ok = false;
        error->error = QString::fromUtf8(PQerrorMessage(conn)).trimmed();
        error->sqlState = QString::fromLatin1(PQstatus(conn) == CONNECTION_BAD ? "08006" : "");
        return false;
    }
    // Counts the answers that finish must read, one per statement.
    ++m_pending;
    return true;
}

QList<RawResult> RawPipeline::finish()
{
    QList<RawResult> results;
    auto *conn = static_cast<PGconn *>(m_connection);
    if (!m_active)
        return results;
    // Cleared first, so that the destructor does not run finish a second time.
    m_active = false;
    // The sync closes the series. After an error, the server skips each statement up to the sync,
    // and those statements come back as PGRES_PIPELINE_ABORTED.
    const bool synced = PQpipelineSync(conn) == 1;
    for (int i = 0; i < m_pending; ++i) {
        PGresult *res = PQgetResult(conn);
        // A null result means the session broke. The entry is still added, so results stay aligned
        // with the sends.
        if (!res) {
            RawResult lost;
            lost.error = QString::fromUtf8(PQerrorMessage(conn)).trimmed();
            lost.sqlState = QStringLiteral("08006");
            results << lost;
            continue;
        }
        // Example: three statements sent and the second fails. The results are ok, the server's
        // error, then "not run after an earlier error".
        if (PQresultStatus(res) == PGRES_PIPELINE_ABORTED) {
            PQclear(res);
            RawResult skipped;
            skipped.error = QStringLiteral("not run after an earlier error");
            results << skipped;
        } else {
            results << takeResult(conn, res);
        }
        // The end of this statement's answer.
        while (PGresult *more = PQgetResult(conn))
            PQclear(more);
    }
    m_pending = 0;
    // The answer to the sync, then ordinary use again.
    if (synced) {
        // Skips anything left until the sync's own answer, PGRES_PIPELINE_SYNC, is read.
        while (PGresult *res = PQgetResult(conn)) {
            const bool sync = PQresultStatus(res) == PGRES_PIPELINE_SYNC;
            PQclear(res);
            if (sync)
                break;
        }
    }
    PQexitPipelineMode(conn);
    return results;
}

}  // namespace vlm::db
