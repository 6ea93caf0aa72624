#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include "data/dataset.h"
#include "testdatabase.h"

// A partner row named `name`; returns its CustomerID.
inline int addPartner(QSqlDatabase db, const QString &name)
{
    return scalar(db, QStringLiteral("INSERT INTO tCustomers (CustomerName, Notes, Active) VALUES (?, '', 1) "
                                     "RETURNING CustomerID"),
                  {name})
        .toInt();
}

// The integer that the statement `sql` returns.
inline int count(QSqlDatabase db, const QString &sql, const QVariantList &values = {})
{
    return scalar(db, sql, values).toInt();
}

// The texts of `field` in every row that `list` shows, in order.
inline QStringList column(vlm::data::DataSet *list, const QString &field)
{
    QStringList values;
    const int f = list->fieldIndex(field);
    for (int row = 0; row < list->rowCount(); ++row)
        values << list->value(row, f).toString();
    return values;
}
