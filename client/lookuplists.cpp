#include "lookuplists.h"

#include "data/dataset.h"
#include "widgets/named.h"

namespace vlm {

namespace {

// The shared lists, in the order a refresh reads them.
const char *const ListNames[] = {
    "qPriority", "qUsers", "qUsersF", "qCategories", "qStatuses", "qCustomers", "qTypes", "qSLA",
};

}  // namespace

LookupLists::LookupLists(const QSqlDatabase &db, QObject *parent)
    : QObject(parent)
{
    setObjectName(QStringLiteral("LookupLists"));
    for (const char *name : ListNames) {
        auto *list = widgets::named(new data::DataSet(this), name);
        list->setDatabase(db);
        list->setStatement(QStringLiteral("client"), QLatin1String(name));
        m_lists << list;
        m_byName.insert(QLatin1String(name), list);
    }
}

data::DataSet *LookupLists::list(const QString &name) const
{
    return m_byName.value(name);
}

bool LookupLists::reopen(QString *error)
{
    for (data::DataSet *list : std::as_const(m_lists)) {
        list->close();
        if (!list->open()) {
            if (error)
                *error = list->lastError();
            return false;
        }
    }
    return true;
}

}  // namespace vlm
