/*
 * Computes a SCRAM-SHA-256 password verifier with libpq on the client side, using the open QPSQL
 * connection only to reach its PGconn. Each failure gives an empty string and a readable reason
 * through `error`.
 */
#include "db/password.h"

#include <QSqlDriver>
#include <QVariant>

#include <libpq-fe.h>

namespace vlm::db {

QString scramVerifier(const QSqlDatabase &db, const QString &role, const QString &password, QString *error)
{
    auto fail = [error](const QString &text) {
        if (error)
            *error = text;
        return QString();
    };
    if (!db.isOpen() || !db.driver())
        return fail(QStringLiteral("The database connection is not open."));
    const QVariant handle = db.driver()->handle();
    // The driver hands out its PGconn*, named after the struct behind it.
    const char *type = handle.typeName();
    if (!handle.isValid() || (qstrcmp(type, "PGconn*") != 0 && qstrcmp(type, "pg_conn*") != 0))
        return fail(QStringLiteral("The database connection is not a PostgreSQL connection."));
    PGconn *conn = *static_cast<PGconn *const *>(handle.constData());
    if (!conn)
        return fail(QStringLiteral("The database connection is not open."));

    const QByteArray user = role.toUtf8();
    QByteArray clear = password.toUtf8();
    // The algorithm is named here, so libpq does not need to ask the server for its
    // password_encryption setting.
    char *verifier = PQencryptPasswordConn(conn, clear.constData(), user.constData(), "scram-sha-256");
    // The clear text is not kept longer than needed.
    clear.fill('\0');
    if (!verifier)
        return fail(QString::fromUtf8(PQerrorMessage(conn)).trimmed());
    // The verifier is ASCII, so Latin-1 keeps it unchanged. It is copied before libpq's memory is
    // freed.
    const QString result = QString::fromLatin1(verifier);
    PQfreemem(verifier);
    return result;
}

}  // namespace vlm::db
