#pragma once

#include <QObject>
#include <QPointer>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <optional>

#include "data/dataset.h"

class QWidget;

namespace vlm::widgets {
class DataGrid;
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

// Posts a pending edit of the grid's list, reads the list again and
// keeps the grid where it stood, on the row with the same `keyField`
// value when that row is still there. Opens a closed list. False with the
// list's error when the post or the reading failed.
bool postAndReloadByKey(widgets::DataGrid *grid, const QString &keyField);

// Empties the text filter of `grid`, so that every control sharing its
// list sees all rows again. The list is refiltered only when it was
// filtered: refiltering, like any move, stores a row being added. False
// with the list's error.
bool clearGridFilter(widgets::DataGrid *grid);

// The question before a row is deleted: true for Yes. Tests answer it.
using DeleteConfirmation = std::function<bool(QWidget *parent, const QString &text)>;
bool askDeleteQuestion(QWidget *parent, const QString &text);

// While enabled, keeps a dataset on its current row across a reopen:
// the key of the row last scrolled to is found again when the list has
// been read anew. Lookup lists are reopened by refreshes that other
// windows start (a chooser's choice posts a request, which refreshes the
// lists), and the chooser's list must stay on the chosen row.
class RowKeeper : public QObject
{
public:
    RowKeeper(data::DataSet *dataSet, QObject *parent);

    // The field that identifies a row; the dataset's key column, else its
    // first field, when empty.
    void setKeyField(const QString &field) { m_keyField = field; }
    void setEnabled(bool enabled);
    bool isEnabled() const { return m_enabled; }

private:
    QString keyField() const;
    void remember();
    void restore();

    QPointer<data::DataSet> m_dataSet;
    QString m_keyField;
    QVariant m_key;
    bool m_enabled = false;
    bool m_restoring = false;
};

}  // namespace vlm
