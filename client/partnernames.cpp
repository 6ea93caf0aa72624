/*
 * Reads one partner's name through the stored statement qPartnerName. Only the first column of the
 * first row is used, and an absent or NULL id skips the query.
 */
#include "partnernames.h"

#include <QSqlQuery>

#include "db/command.h"

namespace vlm {

bool PartnerName(const QSqlDatabase &db, const QVariant &id, QVariant *name, QString *error)
{
    *name = QVariant();
    if (!id.isValid() || id.isNull())
        return true;
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!db::run(query, QStringLiteral("client"), QStringLiteral("qPartnerName"), {{QStringLiteral("id"), id}}, error))
        return false;
    // A missing row or a NULL name leaves *name NULL and still counts as success.
    if (query.next() && !query.value(0).isNull())
        *name = query.value(0);
    return true;
}

}  // namespace vlm
