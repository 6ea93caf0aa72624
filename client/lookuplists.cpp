#include "lookuplists.h"

#include "data/dataset.h"
#include "dictionaries.h"
#include "problemscontent.h"

namespace vlm {

namespace {

// The lists a refresh of the request list reads again, in its order.
const char *const RefreshedLists[] = {
    "qPriority", "qUsers", "qUsersF", "qCategories", "qStatuses", "qCustomers", "qTypes", "qSLA",
};

// The other shared lists: opened once at start and by the windows that
// show them.
const char *const OtherLists[] = {
    "qModels", "qCIStatus", "qActionTypes", "qProblemStatuses", "qProblems", "qPartnerGroups", "qCommunications",
};

}  // namespace

LookupLists::LookupLists(const QSqlDatabase &db, QObject *parent)
    : QObject(parent)
{
    setObjectName(QStringLiteral("LookupLists"));
    for (const char *name : RefreshedLists)
        m_lists << add(db, QLatin1String(name));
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
