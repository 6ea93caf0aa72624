#include "lookuplists.h"

#include <QSqlError>
#include <QSqlQuery>

#include "data/dataset.h"
#include "db/statements.h"
#include "listdefinitions.h"

namespace vlm {

namespace {

// The lists a refresh of the request list reads again, in its order, with
// the table each reads (its name in tListVersions).
const struct {
    const char *list;
    const char *table;
} RefreshedLists[] = {
    {"qPriority", "tpriorities"}, {"qUsers", "tusers"},         {"qUsersF", "tusers"}, {"qCategories", "tcategories"},
    {"qStatuses", "tstatuses"},   {"qCustomers", "tcustomers"}, {"qTypes", "ttypes"},  {"qSLA", "tsla"},
};

// The other shared lists: opened once at start and by the windows that
// show them.
const char *const OtherLists[] = {
    "qModels", "qCIStatus", "qActionTypes", "qProblemStatuses", "qProblems", "qPartnerGroups", "qCommunications",
};

}  // namespace

LookupLists::LookupLists(const QSqlDatabase &db, QObject *parent)
    : QObject(parent), m_connectionName(db.connectionName())
{
    setObjectName(QStringLiteral("LookupLists"));
    for (const auto &refreshed : RefreshedLists) {
        data::DataSet *list = add(db, QLatin1String(refreshed.list));
        m_lists << list;
        m_tables.insert(list, QLatin1String(refreshed.table));
    }
    for (const char *name : OtherLists)
        add(db, QLatin1String(name));
    SetUpProblemList(problems(), db);
}

data::DataSet *LookupLists::add(const QSqlDatabase &db, const QString &name)
{
    data::DataSet *list = createList(this, db, name);
    m_byName.insert(name, list);
    return list;
}

bool LookupLists::open(const QStringList &names, QString *error)
{
    for (const QString &name : names) {
        data::DataSet *l = list(name);
        if (l && !l->isOpen() && !l->open()) {
            if (error)
                *error = l->lastError();
            return false;
        }
    }
    return true;
}

data::DataSet *LookupLists::list(const QString &name) const
{
    return m_byName.value(name);
}

bool LookupLists::readVersions(QHash<QString, qint64> *versions) const
{
    // By name, as the lists find it: the connection may have been opened
    // anew since.
    QSqlQuery q(QSqlDatabase::database(m_connectionName, false));
    q.setForwardOnly(true);
    if (!q.exec(db::statement(QStringLiteral("client"), QStringLiteral("qListVersions"))))
        return false;
    while (q.next())
        versions->insert(q.value(0).toString(), q.value(1).toLongLong());
    return !q.lastError().isValid();
}

bool LookupLists::reopen(QString *error)
{
    m_lastReread.clear();
    // The counters are read before the lists: a change committed in between
    // is read with the list and read once more at the next refresh.
    QHash<QString, qint64> versions;
    const bool counted = readVersions(&versions);
    for (data::DataSet *list : std::as_const(m_lists)) {
        const QString table = m_tables.value(list);
        const bool current = counted && list->isOpen() && versions.contains(table) && m_readAt.contains(list) &&
                             m_readAt.value(list) == versions.value(table);
        if (current)
            continue;
        m_readAt.remove(list);
        list->close();
        m_lastReread << list->objectName();
        if (!list->open()) {
            if (error)
                *error = list->lastError();
            return false;
        }
        if (counted && versions.contains(table))
            m_readAt.insert(list, versions.value(table));
    }
    return true;
}

}  // namespace vlm
