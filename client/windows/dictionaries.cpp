// The client's code lists: how each is read and written, the titles of
// the grids that show them, and keeping a list on its row across reloads.
#include "dictionaries.h"

#include <QMessageBox>

#include "data/dataset.h"
#include "ini/inifile.h"
#include "pubprocs.h"
#include "widgets/datagrid.h"

namespace vlm {

namespace {

// Turns the C strings into a QStringList in the given order; used only to spell each definition's
// writable columns.
QStringList columns(std::initializer_list<const char *> names)
{
    QStringList list;
    for (const char *name : names)
        list << QLatin1String(name);
    return list;
}

// Built once on first call and kept for the program's life; every lookup below scans it in this
// order, so if two entries shared a name the first would win.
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

// Matches the list name without regard to case, so "QSTATUSES" finds qStatuses; the definition is
// returned by value, and an unknown name gives std::nullopt rather than an empty definition.
std::optional<ListDefinition> listDefinition(const QString &name)
{
    for (const ListDefinition &d : definitions())
        if (d.name.compare(name, Qt::CaseInsensitive) == 0)
            return d;
    return std::nullopt;
}

QStringList definedLists()
{
    QStringList names;
    for (const ListDefinition &d : definitions())
        names << d.name;
    return names;
}

// The statement comes from the client group under `name`; only a name with a definition also gets
// a base table, key and writable columns, so other names give a dataset with no write target set.
data::DataSet *createList(QObject *parent, const QSqlDatabase &db, const QString &name)
{
    auto *list = new data::DataSet(parent);
    list->setObjectName(name);
    list->setDatabase(db);
    list->setStatement(QStringLiteral("client"), name);
    if (const auto d = listDefinition(name)) {
        list->setBaseTable(d->table, d->key);
        list->setWritableColumns(d->writable);
    }
    return list;
}

bool postAndReloadByKey(widgets::DataGrid *grid, const QString &keyField)
{
    data::DataSet *list = grid->dataSet();
    // With no dataset there is nothing to do and the call succeeds; a closed list is only opened,
    // with no position to keep.
    if (!list)
        return true;
    if (!list->isOpen())
        return list->open();
    const widgets::GridPosition position = grid->savePosition();
    if (!list->postPendingEdit())
        return false;
    // The key is remembered only for a stored row: with no current row, or a row still being
    // inserted, key stays invalid and no locate follows.
    const bool stored = list->currentRow() >= 0 && list->state() != data::DataSet::State::Insert;
    const QVariant key = stored ? list->value(keyField) : QVariant();
    if (!list->reopen())
        return false;
    // The saved position comes back first; if the row now there has another key (say row 5 held
    // key 42, but a new row above pushed 42 to row 6), locate moves back to 42.
    grid->restorePosition(position);
    if (key.isValid() && !list->isEmpty() && list->value(keyField) != key)
        list->locate(keyField, key);
    return true;
}

bool clearGridFilter(widgets::DataGrid *grid)
{
    // Every column's filter text in the grid is emptied; applyFilter then runs only if one of the
    // list's text filters is non-empty, and its result is returned, so no dataset or no filter
    // gives true.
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
    // Plain-text format keeps the message from being read as rich text, and No as the default
    // makes Enter decline the deletion.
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
    // Both scrolling and posting record the current key, so a row that gets its key on post is
    // kept from then on.
    connect(dataSet, &data::DataSet::afterPost, this, &RowKeeper::remember);
    connect(dataSet, &data::DataSet::afterOpen, this, &RowKeeper::restore);
}

// Any change forgets the stored key; enabling then records the current row at once, so a restore
// works even before the first scroll.
void RowKeeper::setEnabled(bool enabled)
{
    m_enabled = enabled;
    m_key = QVariant();
    if (enabled)
        remember();
}

// Chosen in order: the explicit field, else the dataset's key column, else the name of field 0;
// e.g. with no setKeyField call on a list keyed by UserID, UserID is used.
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
    // Nothing is recorded while disabled, during the restore's own locate, or when the dataset is
    // gone, closed or has no current row.
    if (!m_enabled || m_restoring || !m_dataSet || !m_dataSet->isOpen() || m_dataSet->currentRow() < 0)
        return;
    // A new row has no key yet; the row it was added from is kept.
    const QVariant key = m_dataSet->value(keyField());
    if (key.isValid())
        m_key = key;
}

void RowKeeper::restore()
{
    // No restore without a remembered key or on an empty result; if the current row already holds
    // the key, no locate is made.
    if (!m_enabled || !m_key.isValid() || !m_dataSet || m_dataSet->isEmpty())
        return;
    const QString field = keyField();
    if (m_dataSet->value(field) == m_key)
        return;
    // m_restoring is set only around locate, so any scroll that locate causes does not pass
    // through remember while the kept key is being sought.
    m_restoring = true;
    m_dataSet->locate(field, m_key);
    m_restoring = false;
}

}  // namespace vlm
