/*
 * Mirrors a DataSet as a flat Qt table model. It keeps its own copies of the row and column
 * counts, so that every change reaches views through matching begin/end notifications. setDataSet
 * drops the previous dataset's connections, subscribes to the new one's signals and resets the
 * model. From then on, the dataset's signals drive resetAll, reloadRows, followRowCount or
 * single-row inserts, removals and data changes. Cell contents, types and writability are read
 * from the dataset on each request, while titles, markers and check columns are held here by
 * column index. Edits are written through the dataset's current row, and a refused write is
 * reported through errorOccurred.
 */
#include "datasetmodel.h"

#include "data/valuetext.h"

namespace vlm::data {

DataSetModel::DataSetModel(QObject *parent) : QAbstractTableModel(parent) {}

void DataSetModel::setDataSet(DataSet *dataSet)
{
    // Disconnecting by handle removes only the connections this method made, so any other
    // connections between the two objects survive a change of dataset.
    for (const auto &c : std::as_const(m_connections))
        disconnect(c);
    m_connections.clear();
    m_dataSet = dataSet;
    if (dataSet) {
        // A change of fields invalidates the column count, titles and markers alike, so it takes a
        // full reset.
        m_connections << connect(dataSet, &DataSet::fieldsChanged, this, &DataSetModel::resetAll);
        m_connections << connect(dataSet, &DataSet::rowsReset, this, &DataSetModel::reloadRows);
        // Each insertion or removal shifts the cached count by exactly one, so m_rows matches the
        // dataset after each signal; the begin/end pair lets views keep selection and scroll
        // position.
        m_connections << connect(dataSet, &DataSet::rowInserted, this, [this](int row) {
            beginInsertRows(QModelIndex(), row, row);
            ++m_rows;
            endInsertRows();
        });
        m_connections << connect(dataSet, &DataSet::rowRemoved, this, [this](int row) {
            beginRemoveRows(QModelIndex(), row, row);
            --m_rows;
            endRemoveRows();
        });
        m_connections << connect(dataSet, &DataSet::rowCountChanged, this, &DataSetModel::followRowCount);
        m_connections << connect(dataSet, &DataSet::rowValuesChanged, this, [this](int row) {
            // A row the model does not count yet, such as one past the known count of a paged
            // list, is ignored, since index() gives an invalid index outside the range.
            if (row >= 0 && row < m_rows && m_columns > 0)
                emit dataChanged(index(row, 0), index(row, m_columns - 1));
        });
        m_connections << connect(dataSet, &DataSet::lookupDataChanged, this, [this] {
            if (m_rows > 0 && m_columns > 0)
                emit dataChanged(index(0, 0), index(m_rows - 1, m_columns - 1));
        });
        // Once the dataset is deleted, m_dataSet reads null; the counts drop to zero so that views
        // stop asking for cells.
        m_connections << connect(dataSet, &QObject::destroyed, this, [this] {
            beginResetModel();
            m_rows = m_columns = 0;
            endResetModel();
        });
    }
    // The reset also runs for a null dataset, so a model given nullptr shows no rows or columns.
    resetAll();
}

void DataSetModel::resetAll()
{
    beginResetModel();
    // Titles and markers are keyed by column index, which no longer fits once the fields change,
    // so they are dropped; check columns are kept.
    m_titles.clear();
    m_markers.clear();
    m_columns = m_dataSet ? m_dataSet->fieldCount() : 0;
    // knownRowCount can be lower than the final count of a paged list; followRowCount grows the
    // model once the full count is known.
    m_rows = m_dataSet ? m_dataSet->knownRowCount() : 0;
    endResetModel();
}

// A paged list's count came after its first page: the rows after it are
// added (or, when rows went meanwhile, the missing ones removed).
void DataSetModel::followRowCount()
{
    const int rows = m_dataSet ? m_dataSet->knownRowCount() : 0;
    if (rows > m_rows) {
        // Example: with 50 rows shown and a known count of 120, rows 50 to 119 are announced as
        // inserted.
        beginInsertRows(QModelIndex(), m_rows, rows - 1);
        m_rows = rows;
        endInsertRows();
    } else if (rows < m_rows) {
        // Example: with 120 rows shown and 100 known, rows 100 to 119 are announced as removed.
        beginRemoveRows(QModelIndex(), rows, m_rows - 1);
        m_rows = rows;
        endRemoveRows();
    }
}

// The presented rows changed as a whole. Columns stay, so views keep
// their column layout.
void DataSetModel::reloadRows()
{
    const int columns = m_dataSet ? m_dataSet->fieldCount() : 0;
    // A changed field count cannot keep the column layout, so this falls back to the full reset.
    if (columns != m_columns) {
        resetAll();
        return;
    }
    if (m_rows > 0) {
        // Removing all rows and then inserting the new ones, rather than resetting the model,
        // leaves the columns and header of attached views as they are.
        beginRemoveRows(QModelIndex(), 0, m_rows - 1);
        m_rows = 0;
        endRemoveRows();
    }
    // Without waiting for the count of a paged list (followRowCount).
    const int rows = m_dataSet ? m_dataSet->knownRowCount() : 0;
    if (rows > 0) {
        beginInsertRows(QModelIndex(), 0, rows - 1);
        m_rows = rows;
        endInsertRows();
    }
}

void DataSetModel::setColumnTitle(int column, const QString &title)
{
    // A title is stored even for a column outside the current range; resetAll drops all titles.
    m_titles.insert(column, title);
    emit headerDataChanged(Qt::Horizontal, column, column);
}

QString DataSetModel::columnTitle(int column) const
{
    auto it = m_titles.constFind(column);
    if (it != m_titles.constEnd())
        return *it;
    // Without a title of its own, a column shows the dataset's field name.
    return m_dataSet ? m_dataSet->fieldName(column) : QString();
}

void DataSetModel::setColumnMarker(int column, const QString &marker)
{
    // An empty marker removes the entry, so headerData shows the bare title.
    if (marker.isEmpty())
        m_markers.remove(column);
    else
        m_markers.insert(column, marker);
    emit headerDataChanged(Qt::Horizontal, column, column);
}

void DataSetModel::setCheckColumn(int column, bool check)
{
    if (check)
        m_checkColumns.insert(column);
    else
        m_checkColumns.remove(column);
    // Only cells already shown are repainted; the set itself keeps any column index it is given.
    if (m_rows > 0 && column >= 0 && column < m_columns)
        emit dataChanged(index(0, column), index(m_rows - 1, column));
}

int DataSetModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: only the invisible root has children.
    return parent.isValid() ? 0 : m_rows;
}

int DataSetModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_columns;
}

QVariant DataSetModel::data(const QModelIndex &index, int role) const
{
    // Rows at or beyond m_rows have not been announced to views, so they are answered as empty.
    if (!m_dataSet || !index.isValid() || index.row() >= m_rows)
        return QVariant();
    const bool check = m_checkColumns.contains(index.column());
    switch (role) {
    case Qt::DisplayRole:
        // A check column shows only its box, so its text is hidden in the display role while the
        // edit role still returns it.
        if (check)
            return QVariant();
        return m_dataSet->displayText(index.row(), index.column());
    case Qt::EditRole:
        return m_dataSet->displayText(index.row(), index.column());
    case Qt::CheckStateRole: {
        if (!check)
            return QVariant();
        const QVariant v = m_dataSet->value(index.row(), index.column());
        // NULL shows as partially checked, a non-zero number as checked and zero as unchecked.
        if (!v.isValid())
            return int(Qt::PartiallyChecked);
        return int(v.toInt() != 0 ? Qt::Checked : Qt::Unchecked);
    }
    case Qt::ForegroundRole:
    case Qt::BackgroundRole:
    case Qt::FontRole:
        // Styling comes only from the caller's cell function; without one, every cell keeps the
        // view's default look.
        return m_cellFunction ? m_cellFunction(index.row(), index.column(), role) : QVariant();
    case Qt::TextAlignmentRole:
        // Numeric field types are right-aligned and all others left-aligned.
        if (isNumeric(m_dataSet->fieldType(index.column())))
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    default:
        return QVariant();
    }
}

bool DataSetModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!m_dataSet || !index.isValid())
        return false;
    // A click on a check box writes 1 or 0, not the check-state value itself.
    if (role == Qt::CheckStateRole && m_checkColumns.contains(index.column())) {
        // setValue works on the dataset's current row, so the row is made current first unless it
        // already is; a failed move skips the write.
        bool ok = m_dataSet->currentRow() == index.row() || m_dataSet->moveTo(index.row());
        if (ok)
            ok = m_dataSet->setValue(index.column(), value.toInt() == Qt::Checked ? 1 : 0);
        // A failure for which the dataset has no error text is returned as false without a signal.
        if (!ok && !m_dataSet->lastError().isEmpty())
            emit errorOccurred(m_dataSet->lastError());
        return ok;
    }
    if (role != Qt::EditRole)
        return false;
    // Text the user did not change counts as success without touching the dataset, so closing an
    // unchanged editor writes nothing.
    if (m_dataSet->displayText(index.row(), index.column()) == value.toString())
        return true;
    bool ok = m_dataSet->currentRow() == index.row() || m_dataSet->moveTo(index.row());
    if (ok)
        ok = m_dataSet->setValue(index.column(), value);
    if (!ok && !m_dataSet->lastError().isEmpty())
        emit errorOccurred(m_dataSet->lastError());
    return ok;
}

Qt::ItemFlags DataSetModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    // Editing needs a model that is not read-only and a dataset with a base table.
    if (m_dataSet && index.isValid() && !m_readOnly && !m_dataSet->baseTable().isEmpty()) {
        int c = index.column();
        // A lookup column is editable when its key field is, because the write goes to the key; a
        // negative key index leaves the cell read-only.
        if (m_dataSet->isLookupField(c))
            c = m_dataSet->lookupKeyField(c);
        if (c >= 0 && m_dataSet->isWritable(m_dataSet->fieldName(c)))
            f |= m_checkColumns.contains(index.column()) ? Qt::ItemIsUserCheckable : Qt::ItemIsEditable;
    }
    return f;
}

QVariant DataSetModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Vertical headers keep the base class's default numbering.
    if (orientation != Qt::Horizontal)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::DisplayRole) {
        const QString marker = m_markers.value(section);
        // Example: the title "Name" with the marker "desc" gives the header "Name desc".
        return marker.isEmpty() ? columnTitle(section) : columnTitle(section) + QLatin1Char(' ') + marker;
    }
    return QVariant();
}

}  // namespace vlm::data
