#include "lookuplists.h"

#include <QPointer>
#include <QSqlError>
#include <QSqlQuery>

#include "data/dataset.h"
#include "db/statements.h"
#include "listdefinitions.h"

namespace vlm {

namespace {

// The lists a refresh of the request list reads again, in its order, with
// the table each reads (its name in tListVersions) and whether only
// demand() opens it: the partner list holds a row per partner and is not
// read before a box or window needs it.
const struct {
    const char *list;
    const char *table;
    bool onDemand;
} RefreshedLists[] = {
    {"qPriority", "tpriorities", false}, {"qUsers", "tusers", false},   {"qUsersF", "tusers", false},
    {"qCategories", "tcategories", false}, {"qStatuses", "tstatuses", false}, {"qCustomers", "tcustomers", true},
    {"qTypes", "ttypes", false},         {"qSLA", "tsla", false},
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
        if (refreshed.onDemand)
            m_onDemand.insert(list);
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
        if (m_onDemand.contains(list) && !list->isOpen())
            continue;
        const QString table = m_tables.value(list);
        const bool current = counted && list->isOpen() && versions.contains(table) && m_readAt.contains(list) &&
                             m_readAt.value(list) == versions.value(table);
        if (current)
            continue;
        list->close();
        m_lastReread << list->objectName();
        if (!read(list, counted, versions, error))
            return false;
    }
    return true;
}

bool LookupLists::read(data::DataSet *list, bool counted, const QHash<QString, qint64> &versions, QString *error)
{
    m_readAt.remove(list);
    if (!list->open()) {
        if (error)
            *error = list->lastError();
        return false;
    }
    const QString table = m_tables.value(list);
    if (counted && versions.contains(table))
        m_readAt.insert(list, versions.value(table));
    return true;
}

bool LookupLists::demand(const QString &name, QString *error)
{
    data::DataSet *l = list(name);
    if (!l || l->isOpen())
        return true;
    // The counter before the rows, as in reopen().
    QHash<QString, qint64> versions;
    const bool counted = readVersions(&versions);
    return read(l, counted, versions, error);
}

std::function<bool(QString *error)> LookupLists::demander(const QString &name)
{
    return [lists = QPointer<LookupLists>(this), name](QString *error) {
        return !lists || lists->demand(name, error);
    };
}

}  // namespace vlm
