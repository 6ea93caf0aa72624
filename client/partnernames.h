#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QVariant>

namespace vlm {

// The name of partner `id` by one look-up of its key (statement
// qPartnerName): NULL when `id` is NULL or names no partner. False, with
// the server's text in `error`, when the statement fails.
bool PartnerName(const QSqlDatabase &db, const QVariant &id, QVariant *name, QString *error);

}  // namespace vlm
