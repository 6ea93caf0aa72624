// The client's code lists as the windows edit them: reloading a list by
// key, clearing a grid's filter, the delete question, and keeping a list
// on its row across reloads. How each list is read and written is in
// listdefinitions.cpp.
#include "dictionaries.h"

#include <QMessageBox>

#include "data/dataset.h"
#include "ini/inifile.h"
#include "pubprocs.h"
#include "widgets/datagrid.h"

namespace vlm {

bool postAndReloadByKey(widgets::DataGrid *grid, const QString &keyField)
{
    data::DataSet *list = grid->dataSet();
    if (!list)
        return true;
    if (!list->isOpen())
        return list->open();
    const widgets::GridPosition position = grid->savePosition();
    if (!list->postPendingEdit())
        return false;
    const bool stored = list->currentRow() >= 0 && list->state() != data::DataSet::State::Insert;
    const QVariant key = stored ? list->value(keyField) : QVariant();
    if (!list->reopen())
        return false;
    grid->restorePosition(position);
    if (key.isValid() && !list->isEmpty() && list->value(keyField) != key)
        list->locate(keyField, key);
    return true;
}

bool clearGridFilter(widgets::DataGrid *grid)
{
    for (int pos = 0; pos < grid->columnCount(); ++pos)
        grid->setFilterText(pos, QString());
    const data::DataSet *list = grid->dataSet();
    bool filtered = false;
    if (list)
        for (const QString &text : list->textFilters())
            filtered = filtered || !text.isEmpty();
    return !filtered || grid->applyFilter();
}

bool askDeleteQuestion(QWidget *parent, const QString &text)
{
    QMessageBox box(QMessageBox::Question, QString(), text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

// --- RowKeeper -------------------------------------------------------------------

RowKeeper::RowKeeper(data::DataSet *dataSet, QObject *parent) : QObject(parent), m_dataSet(dataSet)
{
    // Opening emits afterOpen before its afterScroll: the row is found
    // again before the first row of the new result is remembered.
    connect(dataSet, &data::DataSet::afterScroll, this, &RowKeeper::remember);
    connect(dataSet, &data::DataSet::afterPost, this, &RowKeeper::remember);
    connect(dataSet, &data::DataSet::afterOpen, this, &RowKeeper::restore);
}

void RowKeeper::setEnabled(bool enabled)
{
    m_enabled = enabled;
    m_key = QVariant();
    if (enabled)
        remember();
}

QString RowKeeper::keyField() const
{
    if (!m_keyField.isEmpty())
        return m_keyField;
    if (!m_dataSet->keyColumn().isEmpty())
        return m_dataSet->keyColumn();
    return m_dataSet->fieldName(0);
}

void RowKeeper::remember()
{
    if (!m_enabled || m_restoring || !m_dataSet || !m_dataSet->isOpen() || m_dataSet->currentRow() < 0)
        return;
    // A new row has no key yet; the row it was added from is kept.
    const QVariant key = m_dataSet->value(keyField());
    if (key.isValid())
        m_key = key;
}

void RowKeeper::restore()
{
    if (!m_enabled || !m_key.isValid() || !m_dataSet || m_dataSet->isEmpty())
        return;
    const QString field = keyField();
    if (m_dataSet->value(field) == m_key)
        return;
    m_restoring = true;
    m_dataSet->locate(field, m_key);
    m_restoring = false;
}

}  // namespace vlm
