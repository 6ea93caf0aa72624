#pragma once

#include <QSqlDatabase>

#include <libpq-fe.h>

namespace vlm::db {

// The libpq connection behind an open QPSQL connection (its handle's type
// is named after the struct, "pg_conn*"), null when there is none. For the
// files of this folder only: nothing outside platform/db talks to libpq.
PGconn *libpqConnection(const QSqlDatabase &db);

}  // namespace vlm::db
