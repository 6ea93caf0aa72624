/*
 * Runs a named statement from statement() on a QPSQL connection with each named parameter bound,
 * and reports failure as text from errorText() or noConnectionText(). The database overload makes
 * a fresh QSqlQuery and hands it to the query overload.
 */
#include "db/command.h"

#include <QSqlDriver>
#include <QSqlError>

#include "db/connection.h"
#include "db/statements.h"

namespace vlm::db {

bool run(QSqlQuery &query, const QString &area, const QString &name,
         const QVariantHash &params, QString *error)
{
    const auto fail = [&] {
        if (error)
            *error = errorText(query.lastError());
        return false;
    };
    // A closed connection: said so, instead of Qt's warning on stderr and
    // an error without text.
    if (!query.driver() || !query.driver()->isOpen()) {
        if (error)
            *error = noConnectionText();
        return false;
    }
    if (!query.prepare(statement(area, name)))
        return fail();
    // Each key gets its colon here: the key "id" binds ":id".
    for (auto it = params.cbegin(); it != params.cend(); ++it)
        query.bindValue(QLatin1Char(':') + it.key(), it.value());
    if (!query.exec())
        return fail();
    return true;
}

bool run(const QSqlDatabase &db, const QString &area, const QString &name,
         const QVariantHash &params, QString *error)
{
    QSqlQuery query(db);
    return run(query, area, name, params, error);
}

}  // namespace vlm::db
