#pragma once

#include <QAbstractTableModel>
#include <QPointer>
#include <QSet>
#include <functional>

#include "data/dataset.h"

namespace vlm::data {

// Presents a DataSet's rows (as filtered and sorted by the dataset) and
// fields to Qt's item views. Headers show column titles, which start as
// the field names, followed by an optional marker (sort order).
class DataSetModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit DataSetModel(QObject *parent = nullptr);

    void setDataSet(DataSet *dataSet);
    DataSet *dataSet() const { return m_dataSet; }

    void setReadOnly(bool readOnly) { m_readOnly = readOnly; }
    bool isReadOnly() const { return m_readOnly; }

    void setColumnTitle(int column, const QString &title);
    QString columnTitle(int column) const;
    void setColumnMarker(int column, const QString &marker);
    // A column of a 0/1 field shown as a check box.
    void setCheckColumn(int column, bool check);
    // Asked for each painted cell for the roles Qt::ForegroundRole,
    // Qt::BackgroundRole and Qt::FontRole; an invalid result keeps the
    // view's default.
    using CellFunction = std::function<QVariant(int row, int column, int role)>;
    void setCellFunction(CellFunction function) { m_cellFunction = std::move(function); }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

signals:
    // A change typed into a view was refused; the text says why.
    void errorOccurred(const QString &message);

private:
    void resetAll();
    void reloadRows();
    void followRowCount();

    QPointer<DataSet> m_dataSet;
    bool m_readOnly = false;
    int m_rows = 0;
    int m_columns = 0;
    QHash<int, QString> m_titles;
    QHash<int, QString> m_markers;
    QSet<int> m_checkColumns;
    CellFunction m_cellFunction;
    QList<QMetaObject::Connection> m_connections;
};

}  // namespace vlm::data
