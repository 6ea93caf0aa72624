#pragma once

#include <QSqlDatabase>
#include <QString>

namespace vlm::db {

// The SCRAM-SHA-256 verifier of `password` for the login `role`, computed
// by libpq on this side of the open connection `db`: what the server
// stores in place of the password. Empty, with the reason in `error`
// (which may be null), when the connection is not an open PostgreSQL
// connection or libpq cannot compute it.
QString scramVerifier(const QSqlDatabase &db, const QString &role, const QString &password, QString *error);

}  // namespace vlm::db
