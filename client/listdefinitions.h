#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <optional>

class QObject;

namespace vlm::data {
class DataSet;
}

namespace vlm {

// How one code list of the client is read and written: its statement
// (client/<name>.sql), the table that posts and deletes write to, the
// key column and the columns that the dictionary editor may change.
struct ListDefinition {
    QString name;
    QString table;
    QString key;
    QStringList writable;
};

// The definition of the list `name` (qStatuses, qUsers, qCategories,
// qPriority, qTypes, qSLA, qModels, qCIStatus, qActionTypes,
// qProblemStatuses, qCommunications, qPartnerGroups, qCustomers); nothing
// for other names.
std::optional<ListDefinition> listDefinition(const QString &name);

// Names of the lists that listDefinition() knows.
QStringList definedLists();

// A closed dataset for the list `name` on `db`, named after it; with a
// definition it can also be written to its table.
data::DataSet *createList(QObject *parent, const QSqlDatabase &db, const QString &name);

// Makes `problems` the problem list qProblems: every problem with its
// status and priority names and its number of requests; edits write the
// name, the notes, the priority and the status of tProblems. The list is
// also the one the request editor and the wizard pick a problem from.
void SetUpProblemList(data::DataSet *problems, const QSqlDatabase &db);

}  // namespace vlm
