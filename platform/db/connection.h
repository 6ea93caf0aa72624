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

// The server's own text of an error, as it should be shown to the user.
QString errorText(const QSqlError &error);

// True when the connection to the server is gone (as opposed to a
// statement that failed on a live connection).
bool isConnectionLost(const QSqlDatabase &db);

// The text the server sent for column `field` of the current row of
// `query`, before the driver converted it; a null QString for NULL or when
// the driver gives no access to it. Date-times are read from it, since the
// driver reads them in the desktop's time zone and loses wall-clock times
// that zone skips.
QString serverText(const QSqlQuery &query, int field);

// Quotes a value for a libpq connection option: 'value' with \ and '
// escaped.
QString quoteConnectionValue(const QString &value);

}  // namespace vlm::db
