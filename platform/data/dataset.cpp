/*
 * Keeps the rows of one named SQL statement. Without paging, open reads every row into m_rows, and
 * m_view lists the storage rows that pass the text filters, in sort order; callers' row numbers
 * are places in that view. With paging, at most MaxHeldPages page blocks sit in m_rows, read on
 * demand from the statement wrapped as subquery vlm_page. Filters, sort, search and sums then run
 * on the server, and the full count runs on a background connection. Changes go from Browse to
 * Edit or Insert, then post or cancel; guarded handlers may veto through fail().
 */
#include "dataset.h"

#include <QRegularExpression>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTimer>
#include <algorithm>

#include "data/valuetext.h"
#include "db/background.h"
#include "db/connection.h"
#include "db/statements.h"
#include "text/uitext.h"

namespace vlm::data {

namespace {

// Only ASCII letters, digits and underscores, not starting with a digit: order_id passes, while
// 2x, a.b or a name with a space or quote fails. postUpdate, postInsert, deleteRow and openPaged
// require names to pass before they paste them into SQL text.
bool isIdentifier(const QString &name)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return re.match(name).hasMatch();
}

// The `:name` placeholders of a statement, outside quoted text, skipping
// `::` casts.
QStringList placeholders(const QString &sql)
{
    QStringList names;
    QChar quote;
    for (qsizetype i = 0; i < sql.size(); ++i) {
        const QChar c = sql.at(i);
        // Inside quotes, everything up to the same quote character is skipped. A doubled quote, as
        // in 'it''s', closes and at once reopens, so its content is skipped too.
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            continue;
        }
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            quote = c;
            continue;
        }
        // A -- comment runs to the end of the line; i stops on the line break, which the loop's
        // ++i then passes.
        if (c == QLatin1Char('-') && i + 1 < sql.size() && sql.at(i + 1) == QLatin1Char('-')) {
            while (i < sql.size() && sql.at(i) != QLatin1Char('\n'))
                ++i;
            continue;
        }
        if (c != QLatin1Char(':'))
            continue;
        // Both colons of a :: cast are skipped, so x::int yields no name.
        if (i + 1 < sql.size() && sql.at(i + 1) == QLatin1Char(':')) {
            ++i;
            continue;
        }
        // The name is the run of letters, digits and underscores after the colon: ":id," gives id,
        // and a colon followed by anything else gives nothing.
        qsizetype j = i + 1;
        while (j < sql.size() && (sql.at(j).isLetterOrNumber() || sql.at(j) == QLatin1Char('_')))
            ++j;
        if (j > i + 1) {
            const QString name = sql.mid(i + 1, j - i - 1);
            // Each name is listed once, in the order it first appears, so a parameter used twice
            // is bound once by name.
            if (!names.contains(name))
                names << name;
        }
        // The loop's ++i then resumes right after the name.
        i = j - 1;
    }
    return names;
}

// An invalid value (NULL) is smaller than any other and equal to another NULL. If either value is
// text, both compare as text ignoring case, so 10 against "9" compares "10" with "9" and comes
// first. Two numbers compare as doubles, so 5 equals 5.0. Anything else uses QVariant::compare,
// and unordered pairs count as equal.
int compareValues(const QVariant &a, const QVariant &b)
{
    const bool an = !a.isValid(), bn = !b.isValid();
    if (an || bn)
        return an == bn ? 0 : (an ? -1 : 1);
    if (a.metaType().id() == QMetaType::QString || b.metaType().id() == QMetaType::QString)
        return QString::compare(a.toString(), b.toString(), Qt::CaseInsensitive);
    if (isNumeric(a.metaType()) && isNumeric(b.metaType())) {
        const double x = a.toDouble(), y = b.toDouble();
        return x < y ? -1 : (y < x ? 1 : 0);
    }
    const QPartialOrdering o = QVariant::compare(a, b);
    if (o == QPartialOrdering::Less)
        return -1;
    if (o == QPartialOrdering::Greater)
        return 1;
    return 0;
}

}  // namespace

DataSet::DataSet(QObject *parent) : QObject(parent) {}

DataSet::~DataSet() = default;

// Only the connection's name is kept; database() looks it up at each use without opening it.
void DataSet::setDatabase(const QSqlDatabase &db)
{
    m_connectionName = db.connectionName();
}

QSqlDatabase DataSet::database() const
{
    return QSqlDatabase::database(m_connectionName, false);
}

void DataSet::setStatement(const QString &area, const QString &name)
{
    m_statementArea = area;
    m_statementName = name;
}

void DataSet::setParameter(const QString &name, const QVariant &value)
{
    // Names are stored in lower case, and open looks placeholders up the same way, so :Id and
    // setParameter("id") meet.
    m_params.insert(name.toLower(), value);
}

QVariant DataSet::parameter(const QString &name) const
{
    return m_params.value(name.toLower());
}

void DataSet::setBaseTable(const QString &table, const QString &keyColumn)
{
    m_baseTable = table;
    m_keyColumn = keyColumn;
}

void DataSet::setWritableColumns(const QStringList &columns)
{
    m_writable = columns;
    updateWritable();
}

// Lookup fields are never writable; other fields are writable when listed in m_writable, ignoring
// case. Both setWritableColumns and takeFields call this, so the columns may be set before or
// after the list opens.
void DataSet::updateWritable()
{
    for (Field &f : m_fields)
        f.writable = !f.lookup && m_writable.contains(f.name, Qt::CaseInsensitive);
}

bool DataSet::isWritable(const QString &field) const
{
    const int i = fieldIndex(field);
    return i >= 0 && m_fields.at(i).writable;
}

// `list` may be null, and the lookup then shows nothing. Changes to the list's rows are forwarded
// to lookupDataChanged, since the shown texts depend on them.
void DataSet::addLookupField(const QString &name, const QString &keyField, DataSet *list,
                             const QString &listKeyField, const QString &resultField)
{
    m_lookups.append({name, keyField, listKeyField, resultField, list});
    if (list) {
        connect(list, &DataSet::rowsReset, this, &DataSet::lookupDataChanged);
        connect(list, &DataSet::rowValuesChanged, this, &DataSet::lookupDataChanged);
        connect(list, &DataSet::rowRemoved, this, &DataSet::lookupDataChanged);
    }
}

// Always returns false, so a failing step can end with return setError(...).
bool DataSet::setError(const QString &text)
{
    m_error = text;
    return false;
}

// A stored date-time as a wall-clock time (valuetext.h): from the text the
// server sent, since the driver's value is in the desktop's zone and is
// lost where that zone skips the time. Invalid for NULL.
static QVariant storedDateTime(const QSqlQuery &q, int field, const QVariant &converted)
{
    // The date part comes before the first space and the time after it; a text without a space
    // gets midnight.
    const QString text = vlm::db::serverText(q, field);
    if (!text.isNull()) {
        const qsizetype split = text.indexOf(QLatin1Char(' '));
        const QDate date = QDate::fromString(split < 0 ? text : text.left(split), Qt::ISODate);
        const QTime time = split < 0 ? QTime(0, 0) : QTime::fromString(text.mid(split + 1), Qt::ISODateWithMs);
        const QDateTime dt = vlm::data::wallClock(date, time);
        if (dt.isValid())
            return dt;
    }
    // Used when the server's text is missing or does not parse: the driver's value, turned into
    // wall-clock time.
    const QDateTime dt = converted.toDateTime();
    return dt.isValid() ? QVariant(vlm::data::wallClock(dt)) : QVariant();
}

QString DataSet::concurrentChangeMessage()
{
    return QStringLiteral("The row was not saved: another user has changed or deleted it since the list was read. "
                          "Cancel the change and reload the list to see the current values.");
}

// Called by a handler during a guarded emission to veto the step that emitted it; the message
// becomes the list's error.
void DataSet::fail(const QString &message)
{
    m_handlerFailed = true;
    m_handlerError = message;
}

// Emits an event whose handler may veto the operation it guards.
bool DataSet::runGuarded(const std::function<void()> &emitter)
{
    // The outer veto state is saved and restored, so a guarded emission nested inside another
    // one's handler neither loses nor leaks the outer veto. Only this emission's veto is returned,
    // through setError.
    const bool outerFailed = m_handlerFailed;
    const QString outerError = m_handlerError;
    m_handlerFailed = false;
    m_handlerError.clear();
    emitter();
    const bool failed = m_handlerFailed;
    const QString error = m_handlerError;
    m_handlerFailed = outerFailed;
    m_handlerError = outerError;
    if (failed)
        return setError(error);
    return true;
}

bool DataSet::emitAfter(void (DataSet::*signal)())
{
    return runGuarded([this, signal] { (this->*signal)(); });
}

QVector<DataSet::Field> DataSet::readFields(const QSqlRecord &rec) const
{
    QVector<Field> fields;
    for (int i = 0; i < rec.count(); ++i) {
        Field f;
        f.name = rec.fieldName(i);
        f.type = rec.field(i).metaType();
        // QSqlField reports -1 for an unknown length, which is kept as 0.
        f.length = std::max(0, rec.field(i).length());
        fields << f;
    }
    const int stored = fields.size();
    for (const LookupDef &l : std::as_const(m_lookups)) {
        Field f;
        f.name = l.name;
        f.type = QMetaType::fromType<QString>();
        f.lookup = true;
        f.list = l.list;
        f.listKey = l.listKey;
        f.listResult = l.listResult;
        // The lookup's key is the stored field of that name, ignoring case; when several match,
        // the last one is taken.
        for (int i = 0; i < stored; ++i)
            if (fields.at(i).name.compare(l.keyField, Qt::CaseInsensitive) == 0)
                f.keyField = i;
        fields << f;
    }
    return fields;
}

// The stored fields of the query's current row; `row` has one value per
// field, lookup fields included.
void DataSet::readRow(const QSqlQuery &q, const QVector<Field> &fields, Row *row)
{
    row->values.resize(fields.size());
    for (int i = 0; i < fields.size(); ++i) {
        // Lookup fields follow all stored ones, so the first lookup ends the loop. Their slots
        // stay invalid, and lookupValue computes them on read.
        if (fields.at(i).lookup)
            break;
        const QVariant v = q.value(i);
        if (fields.at(i).type.id() == QMetaType::QDateTime) {
            row->values[i] = storedDateTime(q, i, v);
            continue;
        }
        // A NULL stays an invalid QVariant, which is how the other methods recognise NULL.
        if (!v.isNull())
            row->values[i] = v;
    }
}

// --- opening ---------------------------------------------------------------

bool DataSet::open()
{
    // An open list is not read again; reopen closes it first.
    if (isOpen())
        return true;
    m_error.clear();
    const QString sql = vlm::db::statement(m_statementArea, m_statementName);
    if (sql.isEmpty())
        return setError(QStringLiteral("Statement %1 is not available.").arg(statementName()));
    QSqlDatabase db = database();
    if (!db.isOpen())
        return setError(vlm::db::noConnectionText());
    // A list with paging wanted is read by openPaged from here on.
    if (m_pagingWanted > 0)
        return openPaged(sql);
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(sql))
        return setError(vlm::db::errorText(q.lastError()));
    // Every placeholder is bound from the parameters by lower-case name; one never set is bound
    // from an empty QVariant.
    for (const QString &name : placeholders(sql))
        q.bindValue(QLatin1Char(':') + name, bindable(m_params.value(name.toLower())));
    if (!q.exec())
        return setError(vlm::db::errorText(q.lastError()));

    const QVector<Field> fields = readFields(q.record());
    QVector<Row> rows;
    while (q.next()) {
        Row r;
        readRow(q, fields, &r);
        rows << r;
    }
    // A fetch error drops the rows read so far and keeps the earlier fields and rows.
    if (q.lastError().isValid())
        return setError(vlm::db::errorText(q.lastError()));

    // Fields and rows are replaced only once every row is read.
    const bool sameFields = takeFields(fields);
    m_rows = rows;
    keysChanged();
    m_modified = false;
    m_state = State::Browse;
    // With -1 no row is kept: filters and sort are applied, and the first shown row becomes
    // current.
    rebuildView(-1);
    return announceOpen(sameFields);
}

// Takes the fields of a newly read result; true when they are the ones the
// list had (same names and types), so views keep their columns.
bool DataSet::takeFields(const QVector<Field> &fields)
{
    // Fields match when they have the same names and types at the same places.
    bool sameFields = fields.size() == m_fields.size();
    for (int i = 0; sameFields && i < fields.size(); ++i)
        sameFields = fields.at(i).name == m_fields.at(i).name && fields.at(i).type == m_fields.at(i).type;
    m_fields = fields;
    m_fieldIndex.clear();
    // Filled from the last field to the first, so when two fields share a name the first one wins.
    for (int i = m_fields.size() - 1; i >= 0; --i)
        m_fieldIndex.insert(m_fields.at(i).name.toLower(), i);
    updateWritable();
    return sameFields;
}

// Tells views and handlers that the list was (re)opened.
bool DataSet::announceOpen(bool sameFields)
{
    // Views hear of new fields before the rows, then of the current row and state. A veto from
    // afterOpen returns false after views are already up to date, and afterScroll runs only when
    // there are rows.
    if (!sameFields)
        emit fieldsChanged();
    emit rowsReset();
    emit currentRowChanged(m_current);
    emit stateChanged(m_state);
    if (!emitAfter(&DataSet::afterOpen))
        return false;
    if (!isEmpty())
        return emitAfter(&DataSet::afterScroll);
    return true;
}

void DataSet::close()
{
    if (!isOpen())
        return;
    // The count is stopped first so that a background result cannot land in a closed list.
    stopCounting();
    m_rows.clear();
    m_view.clear();
    dropPages();
    m_pageSize = 0;
    m_total = 0;
    m_pagedNewRow = false;
    keysChanged();
    m_current = -1;
    m_bof = m_eof = true;
    m_modified = false;
    m_original.clear();
    m_state = State::Inactive;
    emit rowsReset();
    emit currentRowChanged(-1);
    emit stateChanged(m_state);
}

bool DataSet::reopen()
{
    // Pending changes are posted, and a failed post keeps the list open; a new row is dropped
    // instead.
    if (m_state == State::Edit && !post())
        return false;
    if (m_state == State::Insert)
        cancel();
    close();
    return open();
}

// --- fields ------------------------------------------------------------------

QString DataSet::fieldName(int field) const
{
    return field >= 0 && field < m_fields.size() ? m_fields.at(field).name : QString();
}

int DataSet::fieldIndex(const QString &name) const
{
    return m_fieldIndex.value(name.toLower(), -1);
}

QMetaType DataSet::fieldType(int field) const
{
    return field >= 0 && field < m_fields.size() ? m_fields.at(field).type : QMetaType();
}

int DataSet::fieldLength(int field) const
{
    return field >= 0 && field < m_fields.size() ? m_fields.at(field).length : 0;
}

bool DataSet::isLookupField(int field) const
{
    return field >= 0 && field < m_fields.size() && m_fields.at(field).lookup;
}

DataSet *DataSet::lookupList(int field) const
{
    return isLookupField(field) ? m_fields.at(field).list.data() : nullptr;
}

QString DataSet::lookupResultField(int field) const
{
    return isLookupField(field) ? m_fields.at(field).listResult : QString();
}

int DataSet::lookupKeyField(int field) const
{
    return isLookupField(field) ? m_fields.at(field).keyField : -1;
}

QVariant DataSet::lookupValue(const Field &f, const QVector<QVariant> &values) const
{
    // Invalid when the lookup has no list, no key field or a NULL key. Otherwise the first list
    // row whose key equals this row's key gives its result field, searched among the rows the list
    // holds.
    if (!f.list || f.keyField < 0 || !values.at(f.keyField).isValid())
        return QVariant();
    const DataSet *list = f.list;
    const int k = list->fieldIndex(f.listKey);
    const int r = list->fieldIndex(f.listResult);
    if (k < 0 || r < 0)
        return QVariant();
    const int row = list->storageRowOfKey(k, values.at(f.keyField));
    return row >= 0 ? list->m_rows.at(row).values.at(r) : QVariant();
}

void DataSet::keysChanged() const
{
    // Both key caches are dropped after any change to stored values or row order, and rebuilt on
    // next use.
    m_storageKeys.clear();
    m_viewKeys.clear();
}

const DataSet::KeyIndex &DataSet::storageKeyIndex(int field) const
{
    auto it = m_storageKeys.find(field);
    if (it != m_storageKeys.end())
        return *it;
    // From the last row to the first, so that the first row with a value
    // is the one the hash keeps.
    KeyIndex index;
    // Built once per field and kept until keysChanged. Numbers are keyed as doubles, so 5 and 5.0
    // meet; texts are case-folded, so ABC and abc meet.
    for (int sr = int(m_rows.size()) - 1; sr >= 0; --sr) {
        const QVariant &v = m_rows.at(sr).values.at(field);
        if (!v.isValid())
            continue;
        if (isNumeric(v.metaType())) {
            index.hasNumbers = true;
            index.numbers.insert(v.toDouble(), sr);
        } else if (v.metaType().id() == QMetaType::QString) {
            index.hasTexts = true;
            index.texts.insert(v.toString().toCaseFolded(), sr);
        } else {
            index.hasOthers = true;
        }
    }
    return *m_storageKeys.insert(field, index);
}

int DataSet::storageRowOfKey(int field, const QVariant &key) const
{
    if (field < 0 || field >= m_fields.size() || !key.isValid())
        return -1;
    const KeyIndex &index = storageKeyIndex(field);
    // The index serves keys compared the way its values are; a list that
    // mixes numbers and texts (or holds other types) is searched row by row.
    if (!index.hasOthers) {
        // Example: a field holding only numbers, searched with the text "7". hasNumbers blocks the
        // text index, and the row scan compares as text, so "7" still finds 7.
        if (isNumeric(key.metaType()) && !index.hasTexts)
            return index.numbers.value(key.toDouble(), -1);
        if (key.metaType().id() == QMetaType::QString && !index.hasNumbers)
            return index.texts.value(key.toString().toCaseFolded(), -1);
    }
    for (int sr = 0; sr < m_rows.size(); ++sr) {
        const QVariant &v = m_rows.at(sr).values.at(field);
        if (v.isValid() && compareValues(v, key) == 0)
            return sr;
    }
    return -1;
}

const DataSet::KeyIndex &DataSet::viewKeyIndex(int field) const
{
    auto it = m_viewKeys.find(field);
    if (it != m_viewKeys.end())
        return *it;
    KeyIndex index;
    // Keyed by view place, not storage row. Any value that converts to a double, numeric text such
    // as "12" included, goes into numbers. Other texts are kept as they are, so unlike the storage
    // index this one minds case.
    for (int row = int(m_view.size()) - 1; row >= 0; --row) {
        const QVariant &v = m_rows.at(m_view.at(row)).values.at(field);
        if (!v.isValid())
            continue;
        bool number = false;
        const double x = v.toDouble(&number);
        if (number)
            index.numbers.insert(x, row);
        else
            index.texts.insert(v.toString(), row);
    }
    return *m_viewKeys.insert(field, index);
}

int DataSet::findRow(int field, const QVariant &key) const
{
    // A list read in pages holds only some of its rows: it is searched on
    // the server with locate().
    if (!isOpen() || isPaged() || field < 0 || field >= m_fields.size() || m_fields.at(field).lookup ||
        !key.isValid() || key.isNull())
        return -1;
    const KeyIndex &index = viewKeyIndex(field);
    bool number = false;
    const double x = key.toDouble(&number);
    // A key that converts to a number is looked up among numbers, so the key "12" finds a row
    // holding 12.
    return number ? index.numbers.value(x, -1) : index.texts.value(key.toString(), -1);
}

QVariant DataSet::value(int row, int field) const
{
    const int sr = storageRow(row);
    if (sr < 0 || field < 0 || field >= m_fields.size())
        return QVariant();
    const Field &f = m_fields.at(field);
    const QVector<QVariant> &values = m_rows.at(sr).values;
    // Lookup values are computed at each read, so they follow changes in their list.
    return f.lookup ? lookupValue(f, values) : values.at(field);
}

QVariant DataSet::value(const QString &field) const
{
    return value(m_current, fieldIndex(field));
}

QString DataSet::displayText(int row, int field) const
{
    return vlm::data::displayText(value(row, field));
}

bool DataSet::setValue(const QString &field, const QVariant &value)
{
    const int i = fieldIndex(field);
    if (i < 0)
        return setError(QStringLiteral("Field %1 not found.").arg(field));
    return setValue(i, value);
}

bool DataSet::setValue(int field, const QVariant &value)
{
    if (field < 0 || field >= m_fields.size())
        return setError(QStringLiteral("Field %1 not found.").arg(field));
    const Field &f = m_fields.at(field);
    if (f.lookup) {
        // Sets the key of the list row that shows this text.
        QVariant key;
        // The list row whose shown text equals the given text exactly gives the key, and the first
        // such row wins. An empty text clears the key.
        if (value.isValid() && !value.toString().isEmpty()) {
            const DataSet *list = f.list;
            const int k = list ? list->fieldIndex(f.listKey) : -1;
            const int r = list ? list->fieldIndex(f.listResult) : -1;
            bool found = false;
            if (k >= 0 && r >= 0) {
                for (const Row &row : list->m_rows) {
                    if (vlm::data::displayText(row.values.at(r)) == value.toString()) {
                        key = row.values.at(k);
                        found = true;
                        break;
                    }
                }
            }
            if (!found)
                return setError(uiText("NotInList", "%1: \"%2\" is not in the list.").arg(fieldCaption(f.name), value.toString()));
        }
        // The key is set through the stored key field, with all of that field's checks and events.
        return setValue(f.keyField, key);
    }
    if (m_current < 0)
        return setError(uiText("NoCurrentRow", "There is no current row."));
    QVariant converted;
    // The value is converted before edit(), so a bad value does not start an edit.
    if (!convertToField(value, f.type, &converted))
        return setError(uiText("BadValue", "%1: \"%2\" is not a valid value.").arg(fieldCaption(f.name), value.toString()));
    // Setting a value in Browse state starts an edit, which saves the row for cancel.
    if (m_state == State::Browse && !edit())
        return false;
    const QString name = f.name;
    const int sr = storageRow(m_current);
    const QVariant old = m_rows.at(sr).values.at(field);
    m_rows[sr].values[field] = converted;
    keysChanged();
    const bool wasModified = m_modified;
    const bool wasAssigned = m_state == State::Insert && m_assigned.testBit(field);
    m_modified = true;
    // m_assigned marks the fields an insert will send; the others are left to the server's
    // defaults.
    if (m_state == State::Insert)
        m_assigned.setBit(field);
    emit rowValuesChanged(m_current);
    // A veto from a fieldChanged handler puts back the old value, the modified flag and the
    // assigned mark, but only when the handler has left the same row current.
    if (!runGuarded([this, name] { emit fieldChanged(name); })) {
        const int sr2 = storageRow(m_current);
        if (sr2 == sr) {
            m_rows[sr].values[field] = old;
            keysChanged();
            m_modified = wasModified;
            if (m_state == State::Insert)
                m_assigned.setBit(field, wasAssigned);
            emit rowValuesChanged(m_current);
        }
        return false;
    }
    return true;
}

// --- navigation ----------------------------------------------------------------

void DataSet::setCurrent(int row, bool scrolled)
{
    // currentRowChanged fires only when the place changes. afterScroll fires only when asked for
    // and a row is current, and its veto is left in m_error.
    const bool changed = row != m_current;
    m_current = row;
    m_bof = m_eof = row < 0;
    if (changed)
        emit currentRowChanged(row);
    if (scrolled && row >= 0)
        emitAfter(&DataSet::afterScroll);
}

// Leaves an edit or insert state before the current row is left: a
// changed row is posted, an untouched one dropped.
bool DataSet::checkBrowseMode()
{
    // updateRecord lets editors hand over text still being typed; a changed row is then posted and
    // an untouched one cancelled.
    if (m_state != State::Edit && m_state != State::Insert)
        return true;
    if (!runGuarded([this] { emit updateRecord(); }))
        return false;
    if (m_modified)
        return post();
    cancel();
    return true;
}

bool DataSet::moveTo(int row)
{
    if (!isOpen())
        return setError(uiText("ListNotOpen", "The list is not open."));
    if (!hasRow(row))
        return setError(QStringLiteral("Row %1 does not exist.").arg(row));
    // Staying on the same row clears bof and eof and sends no afterScroll.
    if (row == m_current) {
        m_bof = m_eof = false;
        return true;
    }
    if (isPaged()) {
        // Rows are named by their place: a post that reopens the list
        // leaves the place as it was. A new row posted on the way has taken
        // a place before the rows after it.
        const bool leavesNewRow = m_pagedNewRow;
        if (!checkBrowseMode())
            return false;
        // Example: a new row posted on leaving was placed at 3, and the target was 5. The rows
        // from 3 on have moved down one, so the target becomes 6.
        if (leavesNewRow && m_current >= 0 && m_current <= row && m_state == State::Browse &&
            currentKey().isValid() && currentKey() == m_postedKey)
            ++row;
        // A target that no longer exists after the recount leaves the current row as it is, and
        // this counts as success.
        if (!hasRow(row))
            return true;
        m_error.clear();
        setCurrent(row, true);
        return m_error.isEmpty();
    }
    // The storage row is taken before checkBrowseMode, because posting or dropping a row can
    // change places; the row is looked up in the view again afterwards.
    const int target = storageRow(row);
    if (!checkBrowseMode())
        return false;
    const int now = int(m_view.indexOf(target));
    // If the target is no longer shown, the move quietly ends.
    if (now < 0)
        return true;
    m_error.clear();
    setCurrent(now, true);
    return m_error.isEmpty();
}

bool DataSet::first()
{
    return moveToEnd(false);
}

bool DataSet::last()
{
    return moveToEnd(true);
}

bool DataSet::moveToEnd(bool toLast)
{
    if (!isOpen())
        return setError(uiText("ListNotOpen", "The list is not open."));
    if (!checkBrowseMode())
        return false;
    if (isEmpty()) {
        m_bof = m_eof = true;
        return true;
    }
    const int row = toLast ? rowCount() - 1 : 0;
    // moveTo clears bof and eof, so the end just reached is marked afterwards: first() sets bof,
    // last() sets eof.
    const bool ok = m_current == row || moveTo(row);
    (toLast ? m_eof : m_bof) = true;
    return ok;
}

bool DataSet::moveBy(int distance)
{
    if (!isOpen())
        return setError(uiText("ListNotOpen", "The list is not open."));
    if (distance == 0)
        return true;
    if (isEmpty()) {
        m_bof = m_eof = true;
        return true;
    }
    const int target = m_current + distance;
    // Past the end goes to the last row and sets eof: with 10 rows, moveBy(5) from row 8 ends on
    // row 9. When already on the last row, only the pending edit is settled.
    if (target >= 0 && !hasRow(target)) {
        if (!(m_current == rowCount() - 1 ? checkBrowseMode() : moveTo(rowCount() - 1)))
            return false;
        m_eof = true;
        return true;
    }
    // Before the start goes to the first row and sets bof in the same way.
    if (target < 0) {
        if (!(m_current == 0 ? checkBrowseMode() : moveTo(0)))
            return false;
        m_bof = true;
        return true;
    }
    return moveTo(target);
}

bool DataSet::next()
{
    return moveBy(1);
}

bool DataSet::prior()
{
    return moveBy(-1);
}

bool DataSet::gotoBookmark(Bookmark bookmark)
{
    if (!isOpen())
        return setError(uiText("ListNotOpen", "The list is not open."));
    if (!checkBrowseMode())
        return false;
    if (isEmpty())
        return true;
    // An out-of-range bookmark goes to the nearest end. Unlike moveTo, staying on the same row
    // still sends afterScroll.
    const int row = std::clamp(bookmark, 0, rowCount() - 1);
    m_error.clear();
    if (row != m_current)
        return moveTo(row);
    m_bof = m_eof = false;
    return emitAfter(&DataSet::afterScroll);
}

// --- changes -----------------------------------------------------------------

void DataSet::setState(State s)
{
    if (m_state == s)
        return;
    m_state = s;
    emit stateChanged(s);
}

bool DataSet::edit()
{
    if (m_state == State::Edit || m_state == State::Insert)
        return true;
    if (!isOpen())
        return setError(uiText("ListNotOpen", "The list is not open."));
    if (m_current < 0)
        return setError(uiText("NoCurrentRow", "There is no current row."));
    // The snapshot serves cancel and postUpdate's comparison of what changed.
    m_original = m_rows.at(storageRow(m_current)).values;
    m_modified = false;
    setState(State::Edit);
    return true;
}

bool DataSet::newRow(bool atEnd)
{
    if (!isOpen())
        return setError(uiText("ListNotOpen", "The list is not open."));
    if (!checkBrowseMode())
        return false;
    Row r;
    r.values.resize(m_fields.size());
    int pos = 0;
    // A paged list's new row takes place rowCount(), after all rows. It is kept as the last
    // element of m_rows, outside the page blocks, and pagedStorageRow maps that place to it.
    if (isPaged()) {
        // After the last row, wherever the current one is: the count comes
        // first. The row stays behind the held pages until it is posted or
        // dropped.
        pos = rowCount();
        m_rows.append(r);
        m_pagedNewRow = true;
    } else {
        m_rows.append(r);
        // Without paging, the row goes before the current one, or at the end when atEnd is set or
        // no row is current.
        pos = atEnd || m_current < 0 ? rowCount() : m_current;
        m_view.insert(pos, int(m_rows.size() - 1));
    }
    keysChanged();
    m_assigned = QBitArray(m_fields.size());
    m_original = r.values;
    m_modified = false;
    m_state = State::Insert;
    emit rowInserted(pos);
    // Resetting m_current makes setCurrent see a change and emit currentRowChanged even when the
    // new place equals the old one.
    m_current = -1;
    setCurrent(pos, false);
    emit stateChanged(m_state);
    // A veto from afterInsert drops the row. The error is kept aside because cancel can overwrite
    // m_error through afterScroll.
    if (!runGuarded([this] { emit afterInsert(); })) {
        const QString error = m_error;
        cancel();
        return setError(error);
    }
    return emitAfter(&DataSet::afterScroll);
}

bool DataSet::append()
{
    return newRow(true);
}

bool DataSet::insert()
{
    return newRow(false);
}

void DataSet::cancel()
{
    if (m_state == State::Edit) {
        m_rows[storageRow(m_current)].values = m_original;
        keysChanged();
        m_modified = false;
        setState(State::Browse);
        emit rowValuesChanged(m_current);
        return;
    }
    if (m_state != State::Insert)
        return;
    const int pos = m_current;
    if (isPaged()) {
        m_rows.removeLast();
        m_pagedNewRow = false;
    } else {
        // Without paging, the row leaves both m_rows and m_view, and every storage index above it
        // moves down one to stay aligned.
        const int sr = storageRow(pos);
        m_view.removeAt(pos);
        m_rows.removeAt(sr);
        for (int &v : m_view)
            if (v > sr)
                --v;
    }
    keysChanged();
    m_modified = false;
    m_state = State::Browse;
    m_current = -1;
    emit rowRemoved(pos);
    emit stateChanged(m_state);
    // The row now at the dropped place becomes current, or the last row when the dropped one was
    // last.
    setCurrent(isEmpty() ? -1 : std::min(pos, rowCount() - 1), true);
}

bool DataSet::postPendingEdit()
{
    // Only an edit is posted; an insert in progress is left alone.
    return m_state != State::Edit || post();
}

bool DataSet::post()
{
    if (m_state != State::Edit && m_state != State::Insert)
        return true;
    m_error.clear();
    if (!runGuarded([this] { emit updateRecord(); }))
        return false;
    if (!runGuarded([this] { emit beforePost(); }))
        return false;
    // A handler of updateRecord or beforePost may itself have posted or cancelled, leaving nothing
    // to write.
    if (m_state != State::Edit && m_state != State::Insert)
        return true;
    // Taken before writing, since the state leaves Insert afterwards.
    const bool pagedInsert = isPaged() && m_state == State::Insert;
    if (!(m_state == State::Edit ? postUpdate() : postInsert()))
        return false;
    m_modified = false;
    m_original.clear();
    m_sums.clear();
    setState(State::Browse);
    // A posted paged insert is put in its place in the list's order by placePostedRow; other posts
    // only refresh the row.
    if (pagedInsert)
        placePostedRow();
    else
        emit rowValuesChanged(m_current);
    return emitAfter(&DataSet::afterPost);
}

// A posted new row of a paged list takes its place in the list's order:
// the rows are counted again and the row is found among them (the first row
// becomes current when the filters do not pass it). A failure to count or
// to find it leaves its text in lastError(); the row is stored all the same.
void DataSet::placePostedRow()
{
    // The key is read while the new row is still current and kept in m_postedKey for moveTo. The
    // row then leaves m_rows, and repositionPaged finds it on the server.
    const QVariant key = currentKey();
    m_postedKey = key;
    m_rows.removeLast();
    m_pagedNewRow = false;
    stopCounting();
    QString error;
    if (!countRows(&error))
        m_error = error;
    repositionPaged(key);
}

bool DataSet::postUpdate()
{
    const int sr = storageRow(m_current);
    const QVector<QVariant> &now = m_rows.at(sr).values;
    QList<int> changed;
    // A field counts as changed when it is writable and its NULL state or value differs from the
    // snapshot. With no change, nothing is sent and the post succeeds.
    for (int i = 0; i < m_fields.size(); ++i)
        if (m_fields.at(i).writable && (now.at(i).isValid() != m_original.at(i).isValid() ||
                                        (now.at(i).isValid() && now.at(i) != m_original.at(i))))
            changed << i;
    if (changed.isEmpty())
        return true;
    if (!isIdentifier(m_baseTable) || !isIdentifier(m_keyColumn))
        return setError(uiText("ListReadOnly", "This list cannot be changed here: %1.").arg(statementName()));
    // The row is found by its original key, so a change to the key column itself still reaches the
    // stored row.
    const int key = fieldIndex(m_keyColumn);
    if (key < 0 || !m_original.at(key).isValid())
        return setError(uiText("RowWithoutKey", "The row has no key; it cannot be changed."));

    // Names come from this program's declarations; every value is bound.
    QStringList sets, checks;
    for (int i : std::as_const(changed)) {
        if (!isIdentifier(m_fields.at(i).name))
            return setError(uiText("FieldReadOnly", "%1 cannot be changed here.").arg(fieldCaption(m_fields.at(i).name)));
        sets << m_fields.at(i).name + QStringLiteral(" = ?");
        checks << m_fields.at(i).name + QStringLiteral(" IS NOT DISTINCT FROM ?");
    }
    // Every changed column must still hold its original value, so a row changed or deleted by
    // someone else meanwhile matches nothing. For changed fields a and b of table t keyed by id:
    // UPDATE t SET a = ?, b = ? WHERE id = ? AND a IS NOT DISTINCT FROM ? AND b IS NOT DISTINCT
    // FROM ?.
    const QString sql = QStringLiteral("UPDATE %1 SET %2 WHERE %3 = ? AND %4")
                            .arg(m_baseTable, sets.join(QStringLiteral(", ")), m_keyColumn,
                                 checks.join(QStringLiteral(" AND ")));
    QSqlQuery q(database());
    if (!q.prepare(sql))
        return setError(vlm::db::errorText(q.lastError()));
    // Values are bound in the order of the marks: new values, then the original key, then the
    // original values.
    for (int i : std::as_const(changed))
        q.addBindValue(bindable(now.at(i)));
    q.addBindValue(bindable(m_original.at(key)));
    for (int i : std::as_const(changed))
        q.addBindValue(bindable(m_original.at(i)));
    if (!q.exec())
        return setError(vlm::db::errorText(q.lastError()));
    // When no row is updated, the row stays in Edit with the concurrent-change message.
    if (q.numRowsAffected() < 1)
        return setError(concurrentChangeMessage());
    return true;
}

bool DataSet::postInsert()
{
    if (!isIdentifier(m_baseTable) || !isIdentifier(m_keyColumn))
        return setError(uiText("ListReadOnly", "This list cannot be changed here: %1.").arg(statementName()));
    const int sr = storageRow(m_current);
    const QVector<QVariant> &now = m_rows.at(sr).values;
    QStringList columns, marks;
    QList<int> used;
    // Only writable fields given a value during the insert are sent; when there are none, the
    // server's defaults fill the row.
    for (int i = 0; i < m_fields.size(); ++i) {
        if (!m_fields.at(i).writable || !m_assigned.testBit(i))
            continue;
        if (!isIdentifier(m_fields.at(i).name))
            return setError(uiText("FieldReadOnly", "%1 cannot be changed here.").arg(fieldCaption(m_fields.at(i).name)));
        columns << m_fields.at(i).name;
        marks << QStringLiteral("?");
        used << i;
    }
    const QString sql = columns.isEmpty()
                            ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES RETURNING %2").arg(m_baseTable, m_keyColumn)
                            : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3) RETURNING %4")
                                  .arg(m_baseTable, columns.join(QStringLiteral(", ")),
                                       marks.join(QStringLiteral(", ")), m_keyColumn);
    QSqlQuery q(database());
    if (!q.prepare(sql))
        return setError(vlm::db::errorText(q.lastError()));
    for (int i : std::as_const(used))
        q.addBindValue(bindable(now.at(i)));
    if (!q.exec())
        return setError(vlm::db::errorText(q.lastError()));
    const int key = fieldIndex(m_keyColumn);
    // The key the server made replaces the row's key, converted to the field's type. Without a
    // returned row or a key field, the row stays without a key.
    if (q.next() && key >= 0) {
        QVariant v;
        convertToField(q.value(0), m_fields.at(key).type, &v);
        m_rows[sr].values[key] = v;
        keysChanged();
    }
    return true;
}

bool DataSet::deleteRow()
{
    if (!isOpen())
        return setError(uiText("ListNotOpen", "The list is not open."));
    // A new row is only dropped. An edit is discarded, so the delete uses the stored key.
    if (m_state == State::Insert) {
        cancel();
        return true;
    }
    if (m_state == State::Edit)
        cancel();
    if (m_current < 0)
        return setError(uiText("NoCurrentRow", "There is no current row."));
    if (!isIdentifier(m_baseTable) || !isIdentifier(m_keyColumn))
        return setError(uiText("ListReadOnly", "This list cannot be changed here: %1.").arg(statementName()));
    const int key = fieldIndex(m_keyColumn);
    const int sr = storageRow(m_current);
    if (key < 0 || !m_rows.at(sr).values.at(key).isValid())
        return setError(uiText("RowWithoutKey", "The row has no key; it cannot be changed."));
    QSqlQuery q(database());
    if (!q.prepare(QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(m_baseTable, m_keyColumn)))
        return setError(vlm::db::errorText(q.lastError()));
    q.addBindValue(bindable(m_rows.at(sr).values.at(key)));
    if (!q.exec())
        return setError(vlm::db::errorText(q.lastError()));
    const int pos = m_current;
    // A paged list drops its held pages, since the rows after the deleted one have moved up, and
    // reads them again as they are shown.
    if (isPaged()) {
        // The rows after it move up: they are counted again and read anew
        // as they are shown; the row now at its place becomes current.
        m_error.clear();
        stopCounting();
        QString error;
        if (!countRows(&error)) {
            // A failed count lowers the known total by one instead, never below 0, and keeps the
            // error.
            m_total = std::max(0, m_total - 1);
            m_error = error;
        }
        dropPages();
        m_current = -1;
        emit rowsReset();
        const QString countError = m_error;
        setCurrent(isEmpty() ? -1 : std::min(pos, rowCount() - 1), true);
        if (m_error.isEmpty())
            m_error = countError;
        return m_error.isEmpty();
    }
    // Without paging, the row leaves view and storage, and the storage indexes above it move down
    // one.
    m_view.removeAt(pos);
    m_rows.removeAt(sr);
    keysChanged();
    for (int &v : m_view)
        if (v > sr)
            --v;
    m_current = -1;
    emit rowRemoved(pos);
    m_error.clear();
    setCurrent(isEmpty() ? -1 : std::min(pos, rowCount() - 1), true);
    return m_error.isEmpty();
}

// --- searching and views -----------------------------------------------------------

bool DataSet::locate(const QStringList &fields, const QVariantList &values, LocateOptions options)
{
    if (!isOpen())
        return setError(uiText("ListNotOpen", "The list is not open."));
    if (fields.size() != values.size())
        return setError(QStringLiteral("Locate needs one value per field."));
    if (!checkBrowseMode())
        return false;
    QList<int> idx;
    QVariantList wanted;
    for (int i = 0; i < fields.size(); ++i) {
        const int f = fieldIndex(fields.at(i));
        if (f < 0)
            return setError(QStringLiteral("Field %1 not found.").arg(fields.at(i)));
        QVariant v;
        // A value that cannot take the field's type matches no row: the search returns false
        // without an error.
        if (!convertToField(values.at(i), m_fields.at(f).type, &v))
            return setError(QString());  // a value of the wrong type matches no row
        idx << f;
        wanted << v;
    }
    // Example: if 42 rows pass the filters and come before the first match in the list's order,
    // rowBefore gives 42, and row 42 becomes current.
    if (isPaged()) {
        // The first row of the list with these values, found by the server.
        QStringList where;
        QVariantList whereValues;
        for (int i = 0; i < idx.size(); ++i) {
            const Field &fd = m_fields.at(idx.at(i));
            if (fd.lookup)
                return setError(QStringLiteral("The list %1 cannot be searched by %2.").arg(statementName(), fd.name));
            // Lookup fields are refused above, since their texts come from lists the server does
            // not see.
            const QString column = QStringLiteral("vlm_page.\"%1\"").arg(fd.name);
            if (!wanted.at(i).isValid()) {
                where << column + QStringLiteral(" IS NULL");
            } else if (fd.type.id() == QMetaType::QString && options.testFlag(CaseInsensitive)) {
                where << QStringLiteral("lower(%1) = lower(?)").arg(column);
                whereValues << bindable(wanted.at(i));
            } else {
                where << column + QStringLiteral(" = ?");
                whereValues << bindable(wanted.at(i));
            }
        }
        const QList<PageKey> keys = pageOrder();
        QVector<QVariant> at;
        QString error;
        // No match and no error gives false with no error set.
        if (!firstMatch(keys, where.join(QStringLiteral(" AND ")), whereValues, nullptr, &at, &error)) {
            if (!error.isEmpty())
                return setError(error);
            m_error.clear();
            return false;
        }
        const int row = rowBefore(keys, at, &error);
        if (row < 0)
            return setError(error);
        m_error.clear();
        if (!hasRow(row))
            return false;
        if (row != m_current)
            return moveTo(row);
        m_bof = m_eof = false;
        return emitAfter(&DataSet::afterScroll);
    }
    for (int row = 0; row < rowCount(); ++row) {
        bool match = true;
        for (int i = 0; match && i < idx.size(); ++i) {
            const QVariant have = value(row, idx.at(i));
            const QVariant &want = wanted.at(i);
            // A NULL matches only NULL. Texts compare with or without case as asked; other values
            // go through compareValues, so 5 finds 5.0.
            if (!have.isValid() || !want.isValid())
                match = have.isValid() == want.isValid();
            else if (have.metaType().id() == QMetaType::QString)
                match = QString::compare(have.toString(), want.toString(),
                                         options.testFlag(CaseInsensitive) ? Qt::CaseInsensitive
                                                                           : Qt::CaseSensitive) == 0;
            else
                match = compareValues(have, want) == 0;
        }
        if (match) {
            m_error.clear();
            if (row != m_current)
                return moveTo(row);
            m_bof = m_eof = false;
            return emitAfter(&DataSet::afterScroll);
        }
    }
    m_error.clear();
    return false;
}

bool DataSet::rowPassesFilter(int sr) const
{
    // A row passes only when it passes every non-empty filter; filters on unknown fields are
    // ignored.
    for (auto it = m_filters.constBegin(); it != m_filters.constEnd(); ++it) {
        const QString &text = it.value();
        if (text.isEmpty())
            continue;
        const int f = fieldIndex(it.key());
        if (f < 0)
            continue;
        const Field &fd = m_fields.at(f);
        const QVector<QVariant> &values = m_rows.at(sr).values;
        const QString shown = vlm::data::displayText(fd.lookup ? lookupValue(fd, values) : values.at(f));
        // A text in single quotes must equal the whole shown text, ignoring case: 'ab' passes AB
        // but not abc. Other texts need only be contained: ab passes xABy. A lone ' is too short
        // to count as quoted and is searched as contained.
        if (text.size() >= 2 && text.startsWith(QLatin1Char('\'')) && text.endsWith(QLatin1Char('\''))) {
            if (shown.compare(text.mid(1, text.size() - 2), Qt::CaseInsensitive) != 0)
                return false;
        } else if (!shown.contains(text, Qt::CaseInsensitive)) {
            return false;
        }
    }
    return true;
}

void DataSet::rebuildView(int keepStorageRow)
{
    m_view.clear();
    m_viewKeys.clear();
    // No signals are sent here; callers announce the rebuilt view.
    for (int sr = 0; sr < m_rows.size(); ++sr)
        if (rowPassesFilter(sr))
            m_view << sr;
    QList<QPair<int, bool>> keys;
    for (const SortKey &k : std::as_const(m_sort)) {
        const int f = fieldIndex(k.field);
        if (f >= 0)
            keys << qMakePair(f, k.ascending);
    }
    if (!keys.isEmpty()) {
        // The stable sort keeps rows that compare equal in storage order; sort keys on unknown
        // fields are skipped.
        std::stable_sort(m_view.begin(), m_view.end(), [this, &keys](int a, int b) {
            for (const auto &k : keys) {
                const Field &f = m_fields.at(k.first);
                const QVariant va = f.lookup ? lookupValue(f, m_rows.at(a).values) : m_rows.at(a).values.at(k.first);
                const QVariant vb = f.lookup ? lookupValue(f, m_rows.at(b).values) : m_rows.at(b).values.at(k.first);
                const int c = compareValues(va, vb);
                if (c != 0)
                    return k.second ? c < 0 : c > 0;
            }
            return false;
        });
    }
    // The kept row stays current if it still passes the filters; otherwise the first row becomes
    // current, or none in an empty view.
    int pos = keepStorageRow >= 0 ? int(m_view.indexOf(keepStorageRow)) : -1;
    if (pos < 0 && !m_view.isEmpty())
        pos = 0;
    m_current = pos;
    m_bof = m_eof = pos < 0;
}

bool DataSet::setTextFilters(const QHash<QString, QString> &filters)
{
    // A closed list keeps the filters for its next open.
    if (!isOpen()) {
        m_filters = filters;
        return true;
    }
    if (!checkBrowseMode())
        return false;
    if (isPaged()) {
        const QVariant key = currentKey();
        const QHash<QString, QString> old = m_filters;
        m_filters = filters;
        stopCounting();  // of the rows the old filters passed
        QString error;
        // On a failed count, the old filters come back and are counted again, pages are dropped
        // and views reset. The list then shows what the old filters showed, and the error is
        // returned.
        if (!countRows(&error)) {
            m_filters = old;
            countRows(&error);
            dropPages();
            emit rowsReset();
            return setError(error);
        }
        repositionPaged(key);
        return m_error.isEmpty();
    }
    m_filters = filters;
    const int before = storageRow(m_current);
    rebuildView(before);
    emit rowsReset();
    emit currentRowChanged(m_current);
    m_error.clear();
    // afterScroll is sent only when another row became current.
    if (storageRow(m_current) != before && m_current >= 0)
        return emitAfter(&DataSet::afterScroll);
    return true;
}

bool DataSet::setSort(const QList<SortKey> &keys)
{
    if (!isOpen()) {
        m_sort = keys;
        return true;
    }
    if (!checkBrowseMode())
        return false;
    // pageOrder reads m_sort, so the pages are read again in the new order and the current row is
    // found again by its key.
    if (isPaged()) {
        const QVariant key = currentKey();
        m_sort = keys;
        repositionPaged(key);
        return m_error.isEmpty();
    }
    m_sort = keys;
    rebuildView(storageRow(m_current));
    emit rowsReset();
    emit currentRowChanged(m_current);
    return true;
}

// --- paged mode ---------------------------------------------------------------------

namespace {

// The statement without its final ORDER BY (outside brackets, quotes and
// comments), which the paged queries replace by their own.
QString withoutFinalOrder(const QString &sql)
{
    // depth counts brackets, so an ORDER BY inside a subquery or window clause is kept, and the
    // last one at depth 0 decides the cut. Example: SELECT a FROM t ORDER BY a becomes SELECT a
    // FROM t followed by the space before ORDER.
    int depth = 0;
    QChar quote;
    qsizetype cut = -1;
    for (qsizetype i = 0; i < sql.size(); ++i) {
        const QChar c = sql.at(i);
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            continue;
        }
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            quote = c;
        } else if (c == QLatin1Char('-') && i + 1 < sql.size() && sql.at(i + 1) == QLatin1Char('-')) {
            while (i < sql.size() && sql.at(i) != QLatin1Char('\n'))
                ++i;
        } else if (c == QLatin1Char('(')) {
            ++depth;
        } else if (c == QLatin1Char(')')) {
            --depth;
        } else if (depth == 0 && (c == QLatin1Char('o') || c == QLatin1Char('O'))
                   && (i == 0 || !(sql.at(i - 1).isLetterOrNumber() || sql.at(i - 1) == QLatin1Char('_')))) {
            // The previous character must not belong to a word, and by must follow after white
            // space, so a column named orders or order_no does not count. Only the first sixteen
            // characters from this point are examined.
            static const QRegularExpression orderBy(QStringLiteral("^order\\s+by\\b"),
                                                    QRegularExpression::CaseInsensitiveOption);
            if (orderBy.match(QStringView(sql).mid(i, 16)).hasMatch())
                cut = i;
        }
    }
    return cut < 0 ? sql : sql.left(cut);
}

QString quoted(const QString &field)
{
    // Names are double-quoted, so they match exactly as the driver reported them, case included.
    return QStringLiteral("vlm_page.\"%1\"").arg(field);
}

}  // namespace

void DataSet::setPaging(int pageSize, const QList<SortKey> &order, const QString &uniqueField)
{
    // Takes effect at the next open; a size of 0 or less reads the whole list.
    m_pagingWanted = std::max(0, pageSize);
    m_pagingOrder = order;
    m_pagingUnique = uniqueField;
}

int DataSet::heldRowCount() const
{
    if (!isPaged())
        return int(m_rows.size());
    int rows = 0;
    // Each held page counts only its real rows: with pages of 50, 120 rows in all, and pages 0 and
    // 2 held, this gives 50 + 20 = 70.
    for (auto it = m_pageBlock.constBegin(); it != m_pageBlock.constEnd(); ++it)
        rows += std::min(m_pageSize, m_total - it.key() * m_pageSize);
    return rows;
}

void DataSet::dropPages()
{
    m_pageBlock.clear();
    m_blockPage.clear();
    m_blockUsed.clear();
    m_sums.clear();
    // A paged list's m_rows holds only page blocks and a new row, so it is cleared too.
    if (isPaged())
        m_rows.clear();
    keysChanged();
}

namespace {

// Runs one paged query on the query's connection: the statement's own
// parameters (`params`, by lower-case name) by name, then the query's
// values in the order of their `?` marks. `pagedSql` is the statement as
// `sql` embeds it.
bool runPagedOn(QSqlQuery &q, const QString &pagedSql, const QHash<QString, QVariant> &params, const QString &sql,
                const QVariantList &values, QString *error)
{
    // The query's own marks become named ones (the statement's are named
    // and the two kinds cannot be mixed); they are only in the text built
    // around the statement.
    const qsizetype at = sql.indexOf(pagedSql);
    // Example: in SELECT * FROM (S) vlm_page WHERE x = ? LIMIT 1 the mark becomes :vlm_v0. Marks
    // are numbered across the text before and after the statement, and a ? inside the statement
    // itself, in a text literal for instance, is left alone.
    auto named = [](const QString &part, int *next) {
        QString out;
        for (const QChar c : part) {
            if (c == QLatin1Char('?'))
                out += QStringLiteral(":vlm_v%1").arg((*next)++);
            else
                out += c;
        }
        return out;
    };
    int next = 0;
    QString text = sql;
    // When the statement is not found in `sql`, the text is prepared unchanged.
    if (at >= 0) {
        const QString head = named(sql.left(at), &next);
        text = head + pagedSql + named(sql.mid(at + pagedSql.size()), &next);
    }
    q.setForwardOnly(true);
    if (!q.prepare(text)) {
        *error = vlm::db::errorText(q.lastError());
        return false;
    }
    for (const QString &name : placeholders(pagedSql))
        q.bindValue(QLatin1Char(':') + name, bindable(params.value(name.toLower())));
    // Values beyond the number of marks are not bound.
    for (int i = 0; i < values.size() && i < next; ++i)
        q.bindValue(QStringLiteral(":vlm_v%1").arg(i), values.at(i));
    if (!q.exec()) {
        *error = vlm::db::errorText(q.lastError());
        return false;
    }
    return true;
}

}  // namespace

bool DataSet::openPaged(const QString &sql)
{
    // A comment on the statement's last line must not swallow what follows.
    m_pagedSql = withoutFinalOrder(sql) + QLatin1Char('\n');
    QSqlQuery q(database());
    QString error;
    // The fields, from a query that returns no row.
    if (!runPaged(q, QStringLiteral("SELECT * FROM (%1) vlm_page LIMIT 0").arg(m_pagedSql), {}, &error))
        return setError(error);
    const QVector<Field> fields = readFields(q.record());
    // Every stored field name must be a plain identifier, because the paged queries name it as
    // vlm_page."name".
    for (const Field &f : fields)
        if (!f.lookup && !isIdentifier(f.name))
            return setError(QStringLiteral("The list %1 cannot be read in pages.").arg(statementName()));
    const bool sameFields = takeFields(fields);
    m_rows.clear();
    m_view.clear();
    m_pageSize = m_pagingWanted;
    dropPages();
    // The first page is read now: it is what the list shows first.
    if (!readFirstPage(&error)) {
        stopCounting();
        dropPages();
        m_pageSize = 0;
        m_total = 0;
        return setError(error);
    }
    m_modified = false;
    m_state = State::Browse;
    // The first row becomes current when the first page has any rows.
    m_current = m_total > 0 ? 0 : -1;
    m_bof = m_eof = m_current < 0;
    return announceOpen(sameFields);
}

bool DataSet::readFirstPage(QString *error)
{
    // A count still running belongs to the earlier filters or order, so it is stopped first.
    stopCounting();
    QVariantList values;
    const QString where = filterClause(&values);
    const QString filtered = where.isEmpty() ? QString() : QStringLiteral(" WHERE ") + where;
    // One row more than a page tells whether there are more.
    const QString sql = QStringLiteral("SELECT * FROM (%1) vlm_page%2%3 LIMIT %4")
                            .arg(m_pagedSql, filtered, orderClause(pageOrder(), false))
                            .arg(m_pageSize + 1);
    QSqlQuery q(database());
    if (!runPaged(q, sql, values, error))
        return false;
    QVector<Row> rows;
    while (q.next()) {
        Row r;
        readRow(q, m_fields, &r);
        rows << r;
    }
    if (q.lastError().isValid()) {
        *error = vlm::db::errorText(q.lastError());
        return false;
    }
    // Example with pages of 50: 51 rows back means more rows exist, so the 51st is dropped and
    // m_total stays 50 until the background count arrives. Fifty rows or fewer give the exact
    // total and no count.
    const bool more = rows.size() > m_pageSize;
    if (more)
        rows.resize(m_pageSize);
    m_total = int(rows.size());
    if (!rows.isEmpty())
        placePage(0, rows);
    if (!more)
        return true;
    // The rest is counted on a connection of its own, as the first page
    // is shown: started once the event loop runs (or when the count is
    // needed before).
    m_countSql = QStringLiteral("SELECT count(*) FROM (%1) vlm_page%2").arg(m_pagedSql, filtered);
    m_countValues = values;
    m_countPending = true;
    // The generation is captured so that a stopCounting before the event loop runs, which raises
    // it, cancels this deferred start.
    const quint64 generation = m_countGeneration;
    QTimer::singleShot(0, this, [this, generation] {
        if (generation == m_countGeneration && m_countPending)
            startCounting();
    });
    return true;
}

void DataSet::startCounting()
{
    // The lambda gets from BackgroundQuery the connection to use, and copies the statement,
    // parameters and values it needs, so later changes to the list do not reach it.
    m_countPending = false;
    // The values are copied for the other thread.
    m_counting = new vlm::db::BackgroundQuery(
        database(),
        [pagedSql = m_pagedSql, params = m_params, countSql = m_countSql,
         values = m_countValues](QSqlDatabase &db, QString *countError) -> QVariant {
            QSqlQuery count(db);
            if (!runPagedOn(count, pagedSql, params, countSql, values, countError))
                return QVariant();
            if (!count.next()) {
                *countError = vlm::db::errorText(count.lastError());
                return QVariant();
            }
            return count.value(0);
        },
        this);
    connect(m_counting, &vlm::db::BackgroundQuery::finished, this, &DataSet::takeCount);
}

void DataSet::takeCount()
{
    // A count still waiting for the event loop is started here, so an early rowCount starts the
    // count and then waits for it.
    if (m_countPending)
        startCounting();
    if (!m_counting)
        return;
    vlm::db::BackgroundQuery *counting = m_counting;
    m_counting = nullptr;
    // wait blocks until the count has finished.
    counting->wait();
    const QString error = counting->error();
    // A failed count keeps the first page's total and leaves its error in m_error; rowCountChanged
    // is sent either way.
    const QVariant count = counting->result();
    // This may run inside its own signal.
    counting->deleteLater();
    // Rows removed meanwhile by someone else: the first page keeps them
    // until the list is read again.
    if (error.isEmpty())
        m_total = std::max(m_total, count.toInt());
    else
        m_error = error;
    emit rowCountChanged();
}

void DataSet::stopCounting()
{
    // Raising the generation voids any deferred start still queued.
    m_countPending = false;
    ++m_countGeneration;
    delete m_counting;  // cancels and waits
    m_counting = nullptr;
}

int DataSet::rowCount() const
{
    // When isCounting() holds, takeCount first waits for the background count.
    if (isCounting())
        const_cast<DataSet *>(this)->takeCount();
    return knownRowCount();
}

// Runs one paged query on the list's connection.
bool DataSet::runPaged(QSqlQuery &q, const QString &sql, const QVariantList &values, QString *error) const
{
    return runPagedOn(q, m_pagedSql, m_params, sql, values, error);
}

QList<DataSet::PageKey> DataSet::pageOrder() const
{
    // The order is the list's sort, or the paging order when no sort is set; unknown and lookup
    // fields are skipped. The unique field ends the keys, since it decides alone, and is added
    // ascending when absent, so no two rows tie and page edges are exact. Example: sort by name
    // with unique id gives name, then id.
    QList<PageKey> keys;
    const QList<SortKey> wanted = m_sort.isEmpty() ? m_pagingOrder : m_sort;
    const QString unique = m_pagingUnique.isEmpty() ? m_keyColumn : m_pagingUnique;
    const int key = unique.isEmpty() ? -1 : fieldIndex(unique);
    bool hasKey = false;
    for (const SortKey &k : wanted) {
        const int f = fieldIndex(k.field);
        if (f < 0 || m_fields.at(f).lookup)
            continue;
        PageKey p{m_fields.at(f).name, f, k.ascending, f == key};
        hasKey = hasKey || f == key;
        keys << p;
        if (hasKey)
            break;  // the key decides alone
    }
    if (!hasKey && key >= 0)
        keys << PageKey{m_fields.at(key).name, key, true, true};
    return keys;
}

// NULLs sort as the smallest values, as in a held list: first ascending,
// last descending. The key column never holds NULL and sorts plainly, so
// that its index serves the order.
QString DataSet::orderClause(const QList<PageKey> &keys, bool reversed) const
{
    QStringList parts;
    for (const PageKey &k : keys) {
        // reversed flips every key, which reads the list from its end: name ascending, reversed,
        // gives name DESC NULLS LAST, the exact reverse of ASC NULLS FIRST.
        const bool asc = k.ascending != reversed;
        if (k.plain)
            parts << quoted(k.field) + (asc ? QStringLiteral(" ASC") : QStringLiteral(" DESC"));
        else
            parts << quoted(k.field) + (asc ? QStringLiteral(" ASC NULLS FIRST") : QStringLiteral(" DESC NULLS LAST"));
    }
    return parts.isEmpty() ? QString() : QStringLiteral(" ORDER BY ") + parts.join(QStringLiteral(", "));
}

// The text a row shows in a field (see valuetext), made by the server.
QString DataSet::shownText(int field) const
{
    const Field &f = m_fields.at(field);
    const QString c = quoted(f.name);
    // Builds on the server the text a row shows, so filters and search match what the user sees;
    // NULL shows as the empty text.
    switch (f.type.id()) {
    case QMetaType::QString:
        return QStringLiteral("coalesce(%1, '')").arg(c);
    // A date-time at midnight shows its date only; others show date and time.
    case QMetaType::QDateTime:
        return QStringLiteral("coalesce(CASE WHEN CAST(%1 AS time) = '00:00' THEN to_char(%1, 'DD.MM.YYYY') "
                              "ELSE to_char(%1, 'DD.MM.YYYY HH24:MI:SS') END, '')")
            .arg(c);
    case QMetaType::QDate:
        return QStringLiteral("coalesce(to_char(%1, 'DD.MM.YYYY'), '')").arg(c);
    // Byte arrays show nothing, so a non-empty filter or search never matches them.
    case QMetaType::QByteArray:
        return QStringLiteral("''");
    default:
        return QStringLiteral("coalesce(CAST(%1 AS text), '')").arg(c);
    }
}

// The text filters as a condition on the server: "contains" without regard
// to case, or, in single quotes, the whole text. Lookup fields are shown
// from lists the server does not see: their filters are left out.
QString DataSet::filterClause(QVariantList *values) const
{
    QStringList parts;
    QStringList names = m_filters.keys();
    // Names are sorted because QHash order is unspecified; the condition and its values must come
    // out in one fixed order, each value matching its ? mark.
    names.sort();
    for (const QString &name : std::as_const(names)) {
        const QString text = m_filters.value(name);
        const int f = fieldIndex(name);
        if (text.isEmpty() || f < 0 || m_fields.at(f).lookup)
            continue;
        if (text.size() >= 2 && text.startsWith(QLatin1Char('\'')) && text.endsWith(QLatin1Char('\''))) {
            parts << QStringLiteral("lower(%1) = lower(?)").arg(shownText(f));
            *values << text.mid(1, text.size() - 2);
        } else {
            parts << QStringLiteral("strpos(lower(%1), lower(?)) > 0").arg(shownText(f));
            *values << text;
        }
    }
    return parts.join(QStringLiteral(" AND "));
}

// Rows before (or after) the row whose order values are `at`, in the
// order of `keys`.
QString DataSet::comparison(const QList<PageKey> &keys, const QVector<QVariant> &at, bool before,
                            QVariantList *values) const
{
    QStringList alternatives;
    // Alternative i holds rows equal to `at` on keys 0 to i-1 and strictly before it on key i.
    // Example with name ascending and plain id ascending, at name Bo and id 7: (name IS NULL OR
    // name < 'Bo') OR (name = 'Bo' AND id < 7).
    for (int i = 0; i < keys.size(); ++i) {
        QStringList terms;
        QVariantList termValues;
        for (int j = 0; j < i; ++j) {
            if (at.at(j).isValid()) {
                terms << quoted(keys.at(j).field) + QStringLiteral(" = ?");
                termValues << bindable(at.at(j));
            } else {
                terms << quoted(keys.at(j).field) + QStringLiteral(" IS NULL");
            }
        }
        const PageKey &k = keys.at(i);
        const QString c = quoted(k.field);
        const QVariant &v = at.at(i);
        // Towards the start of the list in an ascending column: smaller
        // values, NULL the smallest of all.
        const bool smaller = k.ascending == before;
        // Where `at` holds NULL, a plain key adds no alternative, nothing is smaller than NULL,
        // and any non-NULL value is larger.
        QString term;
        if (k.plain) {
            if (!v.isValid())
                continue;
            term = c + (smaller ? QStringLiteral(" < ?") : QStringLiteral(" > ?"));
        } else if (smaller) {
            if (!v.isValid())
                continue;  // nothing is smaller than NULL
            term = QStringLiteral("(%1 IS NULL OR %1 < ?)").arg(c);
        } else {
            term = v.isValid() ? c + QStringLiteral(" > ?") : c + QStringLiteral(" IS NOT NULL");
        }
        terms << term;
        if (v.isValid())
            termValues << bindable(v);
        alternatives << QLatin1Char('(') + terms.join(QStringLiteral(" AND ")) + QLatin1Char(')');
        *values << termValues;
    }
    // With no alternative left, no row qualifies.
    return alternatives.isEmpty() ? QStringLiteral("false") : alternatives.join(QStringLiteral(" OR "));
}

bool DataSet::countRows(QString *error)
{
    // Counts synchronously on the list's own connection, under the current filters, and sets
    // m_total.
    QVariantList values;
    const QString where = filterClause(&values);
    QSqlQuery q(database());
    const QString sql = QStringLiteral("SELECT count(*) FROM (%1) vlm_page%2")
                            .arg(m_pagedSql, where.isEmpty() ? QString() : QStringLiteral(" WHERE ") + where);
    if (!runPaged(q, sql, values, error))
        return false;
    if (!q.next()) {
        *error = vlm::db::errorText(q.lastError());
        return false;
    }
    m_total = q.value(0).toInt();
    return true;
}

int DataSet::rowBefore(const QList<PageKey> &keys, const QVector<QVariant> &at, QString *error) const
{
    QVariantList values;
    // The number of filtered rows before `at` is the row's place, counting from 0.
    QString where = filterClause(&values);
    const QString before = comparison(keys, at, true, &values);
    where = where.isEmpty() ? before : where + QStringLiteral(" AND (") + before + QLatin1Char(')');
    QSqlQuery q(database());
    if (!runPaged(q, QStringLiteral("SELECT count(*) FROM (%1) vlm_page WHERE %2").arg(m_pagedSql, where), values, error))
        return -1;
    if (!q.next()) {
        *error = vlm::db::errorText(q.lastError());
        return -1;
    }
    return q.value(0).toInt();
}

bool DataSet::firstMatch(const QList<PageKey> &keys, const QString &match, const QVariantList &matchValues,
                         const QVector<QVariant> *after, QVector<QVariant> *found, QString *error) const
{
    // Values are appended in the order the conditions are joined: filters, match, then the after
    // condition. Only the order columns are read. No row with no error returns false and leaves
    // `error` empty.
    QVariantList values;
    QStringList where;
    const QString filters = filterClause(&values);
    if (!filters.isEmpty())
        where << filters;
    if (!match.isEmpty()) {
        where << QLatin1Char('(') + match + QLatin1Char(')');
        values << matchValues;
    }
    if (after)
        where << QLatin1Char('(') + comparison(keys, *after, false, &values) + QLatin1Char(')');
    QStringList columns;
    for (const PageKey &k : keys)
        columns << quoted(k.field);
    const QString sql = QStringLiteral("SELECT %1 FROM (%2) vlm_page%3%4 LIMIT 1")
                            .arg(columns.isEmpty() ? QStringLiteral("1") : columns.join(QStringLiteral(", ")),
                                 m_pagedSql,
                                 where.isEmpty() ? QString() : QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND ")),
                                 orderClause(keys, false));
    QSqlQuery q(database());
    if (!runPaged(q, sql, values, error))
        return false;
    if (!q.next()) {
        if (q.lastError().isValid())
            *error = vlm::db::errorText(q.lastError());
        return false;
    }
    // Date-times go through storedDateTime as in readRow, so they compare equal to the held
    // values.
    found->clear();
    for (int i = 0; i < keys.size(); ++i) {
        const Field &f = m_fields.at(keys.at(i).index);
        const QVariant v = q.value(i);
        found->append(f.type.id() == QMetaType::QDateTime ? storedDateTime(q, i, v) : (v.isNull() ? QVariant() : v));
    }
    return true;
}

// The block of m_rows that holds the row's page, read from the server when
// it is not held. The least recently used page makes room, never the page
// of the current row (it may be in edit).
int DataSet::pagedStorageRow(int row) const
{
    // The paged new row has place m_total and lives last in m_rows.
    if (m_pagedNewRow && row == m_total)
        return int(m_rows.size()) - 1;
    // While counting, m_total covers only the first page, so a row beyond it waits for the count.
    if (isCounting() && row >= m_total)
        rowCount();  // waits for the count
    if (row < 0 || row >= m_total)
        return -1;
    // Example: with pages of 50, row 137 is page 2 at offset 37; if that page is held in block 1,
    // the storage row is 50 + 37 = 87.
    const int page = row / m_pageSize;
    auto it = m_pageBlock.constFind(page);
    if (it != m_pageBlock.constEnd()) {
        m_blockUsed[it.value()] = ++m_useClock;
        return it.value() * m_pageSize + row % m_pageSize;
    }
    const int first = page * m_pageSize;
    const int count = std::min(m_pageSize, m_total - first);
    // Pages in the later half are read backwards from the end, so that
    // the last rows cost what the first ones do. A page next to a held one
    // is read from that page's edge on, without skipping rows: scrolling
    // costs what it shows wherever it is.
    bool fromEnd = first > m_total / 2;
    // Example: with 1000 rows in pages of 50, page 18 starts at 900, past the middle. It is read
    // in reverse order skipping 1000 - 900 - 50 = 50 rows, then turned back.
    int offset = fromEnd ? m_total - first - count : first;
    const QList<PageKey> keys = pageOrder();
    QVariantList values;
    QString where = filterClause(&values);
    // Gives the order values of a held neighbour row. It is not used for the current row in edit,
    // whose values may differ from the stored ones, or for a padding row, whose plain key is NULL.
    auto edge = [&](int heldRow, QVector<QVariant> *at) {
        const auto b = m_pageBlock.constFind(heldRow / m_pageSize);
        if (b == m_pageBlock.constEnd() || (heldRow == m_current && m_state != State::Browse))
            return false;
        const Row &r = m_rows.at(b.value() * m_pageSize + heldRow % m_pageSize);
        for (const PageKey &k : keys) {
            if (k.plain && !r.values.at(k.index).isValid())
                return false;  // a row gone meanwhile
            at->append(r.values.at(k.index));
        }
        return !keys.isEmpty();
    };
    QVector<QVariant> at;
    // With the previous page's last row held, the page is read forward from just after it.
    // Otherwise, with the next page's first row held, it is read backwards from just before it.
    // Either way nothing is skipped.
    if (page > 0 && edge(first - 1, &at)) {
        where += (where.isEmpty() ? QString() : QStringLiteral(" AND ")) + QLatin1Char('(')
                 + comparison(keys, at, false, &values) + QLatin1Char(')');
        fromEnd = false;
        offset = 0;
    } else if (first + count < m_total && edge(first + count, &(at = {}))) {
        where += (where.isEmpty() ? QString() : QStringLiteral(" AND ")) + QLatin1Char('(')
                 + comparison(keys, at, true, &values) + QLatin1Char(')');
        fromEnd = true;
        offset = 0;
    }
    QString error;
    if (offset > 0 && !keys.isEmpty()) {
        // A page far from the held ones: the skipped rows are passed over
        // reading their order columns only (the statement's other columns,
        // sub-selects among them, are not computed for them), then the
        // page is read from the row found on.
        QStringList columns;
        for (const PageKey &k : keys)
            columns << quoted(k.field);
        const QString find = QStringLiteral("SELECT %1 FROM (%2) vlm_page%3%4 LIMIT 1 OFFSET %5")
                                 .arg(columns.join(QStringLiteral(", ")), m_pagedSql,
                                      where.isEmpty() ? QString() : QStringLiteral(" WHERE ") + where,
                                      orderClause(keys, fromEnd))
                                 .arg(offset);
        QSqlQuery k(database());
        if (!runPaged(k, find, values, &error)) {
            const_cast<DataSet *>(this)->m_error = error;
            return -1;
        }
        // When the row at the offset is found, the page starts from it with offset 0, and IS NOT
        // TRUE also keeps rows whose comparison yields NULL. When nothing is found, the plain
        // offset is used.
        if (k.next()) {
            QVector<QVariant> from;
            for (int i = 0; i < keys.size(); ++i) {
                const Field &f = m_fields.at(keys.at(i).index);
                const QVariant v = k.value(i);
                from.append(f.type.id() == QMetaType::QDateTime ? storedDateTime(k, i, v) : (v.isNull() ? QVariant() : v));
            }
            // That row and those after it (before it, read from the end).
            where += (where.isEmpty() ? QString() : QStringLiteral(" AND ")) + QLatin1Char('(')
                     + comparison(keys, from, !fromEnd, &values) + QStringLiteral(") IS NOT TRUE");
            offset = 0;
        }
    }
    const QString sql = QStringLiteral("SELECT * FROM (%1) vlm_page%2%3 LIMIT %4 OFFSET %5")
                            .arg(m_pagedSql, where.isEmpty() ? QString() : QStringLiteral(" WHERE ") + where,
                                 orderClause(keys, fromEnd))
                            .arg(count)
                            .arg(offset);
    QSqlQuery q(database());
    QVector<Row> rows;
    if (runPaged(q, sql, values, &error)) {
        while (q.next()) {
            Row r;
            readRow(q, m_fields, &r);
            rows << r;
        }
        if (q.lastError().isValid())
            error = vlm::db::errorText(q.lastError());
    }
    if (!error.isEmpty()) {
        const_cast<DataSet *>(this)->m_error = error;
        return -1;
    }
    // Rows read from the end are turned back into list order before they are placed.
    if (fromEnd)
        std::reverse(rows.begin(), rows.end());
    // Rows removed meanwhile by someone else leave empty rows behind until
    // the list is read again.
    return placePage(page, rows) + row % m_pageSize;
}

// Holds the page's rows (padded to a page) in a block of m_rows: a new one
// while there are fewer than MaxHeldPages, else the least recently used
// one that does not hold the current row. Returns the storage row of the
// page's first row.
int DataSet::placePage(int page, const QVector<Row> &rows) const
{
    int block = -1;
    // New blocks go before the paged new row, which stays last in m_rows.
    if (m_blockPage.size() < MaxHeldPages) {
        block = int(m_blockPage.size());
        m_blockPage << page;
        m_blockUsed << 0;
        // Before a new row, which stays last.
        m_rows.insert(block * m_pageSize, m_pageSize, Row());
    } else {
        // The block holding the current row's page is never taken; among the others, the one with
        // the smallest use stamp goes. Example: stamps 7, 3 and 9 with block 1 pinned give block
        // 0.
        const int pinned = m_current >= 0 ? m_pageBlock.value(m_current / m_pageSize, -1) : -1;
        for (int b = 0; b < m_blockPage.size(); ++b)
            if (b != pinned && (block < 0 || m_blockUsed.at(b) < m_blockUsed.at(block)))
                block = b;
        m_pageBlock.remove(m_blockPage.at(block));
        m_blockPage[block] = page;
    }
    m_pageBlock.insert(page, block);
    m_blockUsed[block] = ++m_useClock;
    // A short page is padded with empty rows, so each block stays one page long and storage rows
    // follow block times page size.
    for (int i = 0; i < m_pageSize; ++i) {
        if (i < rows.size()) {
            m_rows[block * m_pageSize + i] = rows.at(i);
        } else {
            Row r;
            r.values.resize(m_fields.size());
            m_rows[block * m_pageSize + i] = r;
        }
    }
    return block * m_pageSize;
}

QVariant DataSet::currentKey() const
{
    const QString unique = m_pagingUnique.isEmpty() ? m_keyColumn : m_pagingUnique;
    // There is no key while inserting, since the new row has none stored yet.
    if (m_current < 0 || fieldIndex(unique) < 0 || m_state == State::Insert)
        return QVariant();
    return value(unique);
}

void DataSet::repositionPaged(const QVariant &key)
{
    // Pages are read again from the server. The current row becomes the one holding `key`, or the
    // first row when the key is gone or invalid; an empty list has none.
    dropPages();
    m_rows.clear();
    int row = m_total > 0 ? 0 : -1;
    const int unique = fieldIndex(m_pagingUnique.isEmpty() ? m_keyColumn : m_pagingUnique);
    // The key's place is found as in locate: first its order values, then the count of rows before
    // them.
    if (key.isValid() && m_total > 0 && unique >= 0) {
        const QList<PageKey> keys = pageOrder();
        QVector<QVariant> at;
        QString error;
        const QString where = quoted(m_fields.at(unique).name) + QStringLiteral(" = ?");
        if (firstMatch(keys, where, {bindable(key)}, nullptr, &at, &error)) {
            const int found = rowBefore(keys, at, &error);
            if (hasRow(found))
                row = found;
        }
        if (!error.isEmpty())
            m_error = error;
    }
    const QVariant before = key;
    m_current = row;
    m_bof = m_eof = row < 0;
    emit rowsReset();
    emit currentRowChanged(m_current);
    // afterScroll fires only when a different row became current, and its own error wins over one
    // from the search.
    if (m_current >= 0 && currentKey() != before) {
        const QString error = m_error;
        emitAfter(&DataSet::afterScroll);
        if (m_error.isEmpty())
            m_error = error;
    }
}

QVariant DataSet::sum(int field) const
{
    if (!isOpen() || field < 0 || field >= m_fields.size())
        return QVariant();
    const QMetaType type = m_fields.at(field).type;
    // Every type other than Double and Float sums as a whole number.
    const bool whole = type.id() != QMetaType::Double && type.id() != QMetaType::Float;
    // Held lists and lookup fields add up the values of the shown rows, skipping NULLs.
    if (!isPaged() || m_fields.at(field).lookup) {
        qlonglong n = 0;
        double d = 0;
        for (int row = 0; row < rowCount(); ++row) {
            const QVariant v = value(row, field);
            if (!v.isValid())
                continue;
            if (whole)
                n += v.toLongLong();
            else
                d += v.toDouble();
        }
        return whole ? QVariant(n) : QVariant(d);
    }
    // A paged sum comes from the server under the current filters and is cached until a post or
    // dropPages clears m_sums.
    auto it = m_sums.constFind(field);
    if (it != m_sums.constEnd())
        return it.value();
    QVariantList values;
    const QString where = filterClause(&values);
    QSqlQuery q(database());
    QString error;
    QVariant result;
    const QString sql = QStringLiteral("SELECT coalesce(sum(%1), 0) FROM (%2) vlm_page%3")
                            .arg(quoted(m_fields.at(field).name), m_pagedSql,
                                 where.isEmpty() ? QString() : QStringLiteral(" WHERE ") + where);
    if (runPaged(q, sql, values, &error) && q.next())
        result = whole ? QVariant(q.value(0).toLongLong()) : QVariant(q.value(0).toDouble());
    // A failed query caches an invalid result too, so it is not tried again until the cache is
    // cleared.
    m_sums.insert(field, result);
    return result;
}

int DataSet::findText(const QList<int> &fields, const QString &text, bool matchCase, int after)
{
    if (!isOpen() || isEmpty() || text.isEmpty())
        return -1;
    const Qt::CaseSensitivity cs = matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
    // In a held list the search starts just after `after` and wraps round: with 10 rows and after
    // 8 it tries 9, 0, 1, ... 8; after -1 starts at row 0.
    if (!isPaged()) {
        const int n = rowCount();
        for (int step = 1; step <= n; ++step) {
            const int row = (after + step) % n;
            for (int f : fields)
                if (displayText(row, f).contains(text, cs))
                    return row;
        }
        return -1;
    }
    QStringList match;
    QVariantList matchValues;
    // Lookup fields and invalid indexes are skipped; a row matches when any field's shown text
    // contains the text.
    for (int f : fields) {
        if (f < 0 || f >= m_fields.size() || m_fields.at(f).lookup)
            continue;
        match << (matchCase ? QStringLiteral("strpos(%1, ?) > 0").arg(shownText(f))
                            : QStringLiteral("strpos(lower(%1), lower(?)) > 0").arg(shownText(f)));
        matchValues << text;
    }
    if (match.isEmpty())
        return -1;
    const QString where = match.join(QStringLiteral(" OR "));
    const QList<PageKey> keys = pageOrder();
    // The order values of row `after`, clamped into range, mark where the search starts, strictly
    // after that row.
    QVector<QVariant> from;
    for (const PageKey &k : keys)
        from << value(std::clamp(after, 0, rowCount() - 1), k.index);
    QVector<QVariant> at;
    QString error;
    // The search starts after `after` only when that row exists and is not the last. Otherwise, or
    // when nothing matches after it, the search starts again from the first row.
    bool found = after >= 0 && after < rowCount() - 1
                 && firstMatch(keys, where, matchValues, &from, &at, &error);
    if (!found && error.isEmpty())
        found = firstMatch(keys, where, matchValues, nullptr, &at, &error);  // round to the start
    if (!found) {
        if (!error.isEmpty())
            setError(error);
        return -1;
    }
    const int row = rowBefore(keys, at, &error);
    if (row < 0)
        setError(error);
    // A place beyond the known count gives -1.
    return row < rowCount() ? row : -1;
}

}  // namespace vlm::data
