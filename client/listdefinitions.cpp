// The client's code lists: how each is read and written.
#include "listdefinitions.h"

#include "data/dataset.h"

namespace vlm {

namespace {

// Turns plain C strings into a QStringList so that each definition's writable columns fit on one
// line; no names give an empty list.
QStringList columns(std::initializer_list<const char *> names)
{
    QStringList list;
    for (const char *name : names)
        list << QLatin1String(name);
    return list;
}

// Built once, on the first call, as a function-local static. Each entry gives the statement name,
// the base table, the key column and the writable columns, in the field order of ListDefinition.
const QList<ListDefinition> &definitions()
{
    // Id columns that the operator types (status, type and action-type
    // numbers) are writable; generated ids are not.
    static const QList<ListDefinition> lists = {
        {QStringLiteral("qStatuses"), QStringLiteral("tStatuses"), QStringLiteral("StatusID"),
         columns({"StatusID", "StatusName", "isClose"})},
        {QStringLiteral("qUsers"), QStringLiteral("tUsers"), QStringLiteral("UserID"),
         columns({"UserName", "Level", "Notes", "Active", "LoginName", "CheckNUIssues"})},
        // The active operators offered as responsible: the same rows.
        {QStringLiteral("qUsersF"), QStringLiteral("tUsers"), QStringLiteral("UserID"),
         columns({"UserName", "Level", "Notes", "Active", "LoginName", "CheckNUIssues"})},
        {QStringLiteral("qCategories"), QStringLiteral("tCategories"), QStringLiteral("CategoryID"),
         columns({"CategoryName"})},
        {QStringLiteral("qPriority"), QStringLiteral("tPriorities"), QStringLiteral("PriorityID"),
         columns({"PriorityName"})},
        {QStringLiteral("qTypes"), QStringLiteral("tTypes"), QStringLiteral("TypeID"), columns({"TypeID", "TypeName"})},
        {QStringLiteral("qSLA"), QStringLiteral("tSLA"), QStringLiteral("SLAid"),
         columns({"SLAname", "ReactionTime", "FullRestoreTime", "Notes"})},
        {QStringLiteral("qModels"), QStringLiteral("tModels"), QStringLiteral("ModelID"),
         columns({"ModelName", "Version", "ProducerID", "Notes"})},
        {QStringLiteral("qCIStatus"), QStringLiteral("tCIstatuses"), QStringLiteral("CIStatusID"),
         columns({"CIStatus"})},
        {QStringLiteral("qActionTypes"), QStringLiteral("tActionTypes"), QStringLiteral("ActionTypeID"),
         columns({"ActionTypeID", "ActionName", "SendReport"})},
        {QStringLiteral("qProblemStatuses"), QStringLiteral("tProblemStatuses"), QStringLiteral("ProblemStatusID"),
         columns({"ProblemStatusName"})},
        {QStringLiteral("qCommunications"), QStringLiteral("tCommunications"), QStringLiteral("CommunicationID"),
         columns({"CommunicationName"})},
        {QStringLiteral("qPartnerGroups"), QStringLiteral("tPartnerGroups"), QStringLiteral("PartnerGroupID"),
         columns({"PartnerGroupName"})},
        {QStringLiteral("qCustomers"), QStringLiteral("tCustomers"), QStringLiteral("CustomerID"),
         columns({"CustomerName", "Notes", "Active", "SLAid"})},
    };
    return lists;
}

}  // namespace

// A linear, case-insensitive search: "QSTATUSES" finds qStatuses. The first match wins, and the
// caller gets its own copy of the definition, not a reference into the shared table.
std::optional<ListDefinition> listDefinition(const QString &name)
{
    for (const ListDefinition &d : definitions())
        if (d.name.compare(name, Qt::CaseInsensitive) == 0)
            return d;
    return std::nullopt;
}

// The names keep the table's order and spelling. Both qUsers and qUsersF appear, although both
// write tUsers.
QStringList definedLists()
{
    QStringList names;
    for (const ListDefinition &d : definitions())
        names << d.name;
    return names;
}

// A dataset is created for any name, owned by `parent`. A name without a definition gets only its
// name, database and statement: no base table and no writable columns. Nothing here opens it.
data::DataSet *createList(QObject *parent, const QSqlDatabase &db, const QString &name)
{
    auto *list = new data::DataSet(parent);
    list->setObjectName(name);
    list->setDatabase(db);
    list->setStatement(QStringLiteral("client"), name);
    // Fills in the table, key and columns only when the name has an entry in definitions().
    if (const auto d = listDefinition(name)) {
        list->setBaseTable(d->table, d->key);
        list->setWritableColumns(d->writable);
    }
    return list;
}

// Sets up a dataset the caller already has, in the same steps as createList, with a definition of
// its own for tProblems. qProblems has no entry in definitions(), so listDefinition("qProblems")
// finds nothing and definedLists() leaves it out.
void SetUpProblemList(data::DataSet *problems, const QSqlDatabase &db)
{
    problems->setObjectName(QStringLiteral("qProblems"));
    problems->setDatabase(db);
    problems->setStatement(QStringLiteral("client"), QStringLiteral("qProblems"));
    problems->setBaseTable(QStringLiteral("tProblems"), QStringLiteral("ProblemID"));
    problems->setWritableColumns({QStringLiteral("ProblemName"), QStringLiteral("Notes"), QStringLiteral("PriorityID"),
                                  QStringLiteral("ProblemStatusID")});
}

}  // namespace vlm
