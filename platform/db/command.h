#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariantHash>

namespace vlm::db {

// Runs the named statement ":/statements/<area>/<name>.sql" on `query`'s
// connection with every ":name" parameter of `params` bound (the keys are
// given without the colon). The query stays positioned before its first
// row, so a statement with RETURNING or a select can be read afterwards.
// False with the server's text in `error` (which may be null).
bool run(QSqlQuery &query, const QString &area, const QString &name,
         const QVariantHash &params, QString *error);

// The same for a command whose result is not read.
bool run(const QSqlDatabase &db, const QString &area, const QString &name,
         const QVariantHash &params, QString *error);

}  // namespace vlm::db
