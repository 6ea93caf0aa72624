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
#include "listdefinitions.h"

class QWidget;

namespace vlm::widgets {
class DataGrid;
}

namespace vlm {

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
