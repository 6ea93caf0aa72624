/*
 * Takes the PGconn out of an open QPSQL connection's driver handle after checking the handle's
 * type name; null when there is none.
 */
#include "db/libpq.h"

#include <QSqlDriver>
#include <QVariant>

namespace vlm::db {

PGconn *libpqConnection(const QSqlDatabase &db)
{
    if (!db.isOpen())
        return nullptr;
    const QVariant handle = db.driver()->handle();
    if (!handle.isValid()
        || (qstrcmp(handle.typeName(), "PGconn*") != 0 && qstrcmp(handle.typeName(), "pg_conn*") != 0))
        return nullptr;
    return *static_cast<PGconn *const *>(handle.data());
}

}  // namespace vlm::db
