#include "connection.h"

#include <QSqlDriver>
#include <QVariant>

#include <libpq-fe.h>

#include <QSqlResult>

namespace vlm::db {

QString quoteConnectionValue(const QString &value)
{
    QString quoted;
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

void configure(QSqlDatabase &db, const ConnectionSettings &settings)
{
    const QString server = settings.server.trimmed();
    db.setHostName(QString());
    db.setPort(-1);
    if (server.isEmpty() || server == QLatin1String(".")) {
        // libpq's default local socket
    } else if (server.startsWith(QLatin1Char('/'))) {
        db.setHostName(server);
    } else {
        const int colon = server.lastIndexOf(QLatin1Char(':'));
        bool portOk = false;
        const int port = colon > 0 ? server.mid(colon + 1).toInt(&portOk) : 0;
        if (colon > 0 && portOk && port > 0 && port < 65536 && !server.startsWith(QLatin1Char('['))) {
            db.setHostName(server.left(colon));
            db.setPort(port);
        } else if (server.startsWith(QLatin1Char('[')) && server.contains(QLatin1String("]:"))) {
            const int close = server.indexOf(QLatin1String("]:"));
            db.setHostName(server.mid(1, close - 1));
            db.setPort(server.mid(close + 2).toInt());
        } else {
            db.setHostName(server);
        }
    }
    db.setDatabaseName(settings.database);
    db.setUserName(settings.user);
    db.setPassword(settings.password);

    QStringList options;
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

QString errorText(const QSqlError &error)
{
    QString text = error.databaseText().trimmed();
    if (text.isEmpty())
        text = error.driverText().trimmed();
    // The driver appends the SQLSTATE in brackets; the user sees the server's words.
    const QString code = error.nativeErrorCode();
    if (!code.isEmpty() && text.endsWith(QLatin1Char('(') + code + QLatin1Char(')')))
        text.chop(code.size() + 2);
    return text.trimmed();
}

bool isConnectionLost(const QSqlDatabase &db)
{
    if (!db.isOpen())
        return true;
    const QVariant handle = db.driver()->handle();
    // The driver names the handle's type after the libpq struct.
    if (!handle.isValid()
        || (qstrcmp(handle.typeName(), "PGconn*") != 0 && qstrcmp(handle.typeName(), "pg_conn*") != 0))
        return false;
    auto *conn = *static_cast<PGconn *const *>(handle.data());
    return conn == nullptr || PQstatus(conn) == CONNECTION_BAD;
}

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
    auto *res = *static_cast<PGresult *const *>(handle.data());
    if (!res || field < 0 || field >= PQnfields(res))
        return QString();
    // A forward-only query may hold one row per result (single-row mode).
    const int row = query.at() < PQntuples(res) ? query.at() : 0;
    if (row >= PQntuples(res) || PQgetisnull(res, row, field))
        return QString();
    return QString::fromUtf8(PQgetvalue(res, row, field));
}

}  // namespace vlm::db
