#include "dataset.h"

#include <QRegularExpression>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <algorithm>

#include "data/valuetext.h"
#include "db/connection.h"
#include "db/statements.h"
#include "text/uitext.h"

namespace vlm::data {

namespace {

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
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            continue;
        }
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            quote = c;
            continue;
        }
        if (c == QLatin1Char('-') && i + 1 < sql.size() && sql.at(i + 1) == QLatin1Char('-')) {
            while (i < sql.size() && sql.at(i) != QLatin1Char('\n'))
                ++i;
            continue;
        }
        if (c != QLatin1Char(':'))
            continue;
        if (i + 1 < sql.size() && sql.at(i + 1) == QLatin1Char(':')) {
            ++i;
            continue;
        }
        qsizetype j = i + 1;
        while (j < sql.size() && (sql.at(j).isLetterOrNumber() || sql.at(j) == QLatin1Char('_')))
            ++j;
        if (j > i + 1) {
            const QString name = sql.mid(i + 1, j - i - 1);
            if (!names.contains(name))
                names << name;
        }
        i = j - 1;
    }
    return names;
}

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
    const QString text = vlm::db::serverText(q, field);
    if (!text.isNull()) {
        const qsizetype split = text.indexOf(QLatin1Char(' '));
        const QDate date = QDate::fromString(split < 0 ? text : text.left(split), Qt::ISODate);
        const QTime time = split < 0 ? QTime(0, 0) : QTime::fromString(text.mid(split + 1), Qt::ISODateWithMs);
        const QDateTime dt = vlm::data::wallClock(date, time);
        if (dt.isValid())
            return dt;
    }
    const QDateTime dt = converted.toDateTime();
    return dt.isValid() ? QVariant(vlm::data::wallClock(dt)) : QVariant();
}

QString DataSet::concurrentChangeMessage()
{
    return QStringLiteral("The row was not saved: another user has changed or deleted it since the list was read. "
                          "Cancel the change and reload the list to see the current values.");
}

void DataSet::fail(const QString &message)
{
    m_handlerFailed = true;
    m_handlerError = message;
}

// Emits an event whose handler may veto the operation it guards.
bool DataSet::runGuarded(const std::function<void()> &emitter)
{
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

// --- opening ---------------------------------------------------------------

bool DataSet::open()
{
    if (isOpen())
        return true;
    m_error.clear();
    const QString sql = vlm::db::statement(m_statementArea, m_statementName);
    if (sql.isEmpty())
        return setError(QStringLiteral("Statement %1 is not available.").arg(statementName()));
    QSqlDatabase db = database();
    if (!db.isOpen())
        return setError(vlm::db::noConnectionText());
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(sql))
        return setError(vlm::db::errorText(q.lastError()));
    for (const QString &name : placeholders(sql))
        q.bindValue(QLatin1Char(':') + name, bindable(m_params.value(name.toLower())));
    if (!q.exec())
        return setError(vlm::db::errorText(q.lastError()));

    const QSqlRecord rec = q.record();
    QVector<Field> fields;
    for (int i = 0; i < rec.count(); ++i) {
        Field f;
        f.name = rec.fieldName(i);
        f.type = rec.field(i).metaType();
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
        for (int i = 0; i < stored; ++i)
            if (fields.at(i).name.compare(l.keyField, Qt::CaseInsensitive) == 0)
                f.keyField = i;
        fields << f;
    }

    QVector<Row> rows;
    while (q.next()) {
        Row r;
        r.values.resize(fields.size());
        for (int i = 0; i < stored; ++i) {
            const QVariant v = q.value(i);
            if (fields.at(i).type.id() == QMetaType::QDateTime) {
                r.values[i] = storedDateTime(q, i, v);
                continue;
            }
            if (!v.isNull())
                r.values[i] = v;
        }
        rows << r;
    }
    if (q.lastError().isValid())
        return setError(vlm::db::errorText(q.lastError()));

    bool sameFields = fields.size() == m_fields.size();
    for (int i = 0; sameFields && i < fields.size(); ++i)
        sameFields = fields.at(i).name == m_fields.at(i).name && fields.at(i).type == m_fields.at(i).type;
    m_fields = fields;
    m_fieldIndex.clear();
    for (int i = m_fields.size() - 1; i >= 0; --i)
        m_fieldIndex.insert(m_fields.at(i).name.toLower(), i);
    updateWritable();
    m_rows = rows;
    m_modified = false;
    m_state = State::Browse;
    rebuildView(-1);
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
    m_rows.clear();
    m_view.clear();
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
    if (!f.list || f.keyField < 0 || !values.at(f.keyField).isValid())
        return QVariant();
    const DataSet *list = f.list;
    const int k = list->fieldIndex(f.listKey);
    const int r = list->fieldIndex(f.listResult);
    if (k < 0 || r < 0)
        return QVariant();
    const QVariant key = values.at(f.keyField);
    for (const Row &row : list->m_rows)
        if (row.values.at(k).isValid() && compareValues(row.values.at(k), key) == 0)
            return row.values.at(r);
    return QVariant();
}

QVariant DataSet::value(int row, int field) const
{
    const int sr = storageRow(row);
    if (sr < 0 || field < 0 || field >= m_fields.size())
        return QVariant();
    const Field &f = m_fields.at(field);
    const QVector<QVariant> &values = m_rows.at(sr).values;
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
        return setValue(f.keyField, key);
    }
    if (m_current < 0)
        return setError(uiText("NoCurrentRow", "There is no current row."));
    QVariant converted;
    if (!convertToField(value, f.type, &converted))
        return setError(uiText("BadValue", "%1: \"%2\" is not a valid value.").arg(fieldCaption(f.name), value.toString()));
    if (m_state == State::Browse && !edit())
        return false;
    const QString name = f.name;
    const int sr = storageRow(m_current);
    const QVariant old = m_rows.at(sr).values.at(field);
    m_rows[sr].values[field] = converted;
    const bool wasModified = m_modified;
    const bool wasAssigned = m_state == State::Insert && m_assigned.testBit(field);
    m_modified = true;
    if (m_state == State::Insert)
        m_assigned.setBit(field);
    emit rowValuesChanged(m_current);
    if (!runGuarded([this, name] { emit fieldChanged(name); })) {
        const int sr2 = storageRow(m_current);
        if (sr2 == sr) {
            m_rows[sr].values[field] = old;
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
    if (row < 0 || row >= rowCount())
        return setError(QStringLiteral("Row %1 does not exist.").arg(row));
    if (row == m_current) {
        m_bof = m_eof = false;
        return true;
    }
    const int target = storageRow(row);
    if (!checkBrowseMode())
        return false;
    const int now = int(m_view.indexOf(target));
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
    if (target >= rowCount()) {
        if (!(m_current == rowCount() - 1 ? checkBrowseMode() : moveTo(rowCount() - 1)))
            return false;
        m_eof = true;
        return true;
    }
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
    m_rows.append(r);
    const int pos = atEnd || m_current < 0 ? rowCount() : m_current;
    m_view.insert(pos, int(m_rows.size() - 1));
    m_assigned = QBitArray(m_fields.size());
    m_original = r.values;
    m_modified = false;
    m_state = State::Insert;
    emit rowInserted(pos);
    m_current = -1;
    setCurrent(pos, false);
    emit stateChanged(m_state);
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
        m_modified = false;
        setState(State::Browse);
        emit rowValuesChanged(m_current);
        return;
    }
    if (m_state != State::Insert)
        return;
    const int pos = m_current;
    const int sr = storageRow(pos);
    m_view.removeAt(pos);
    m_rows.removeAt(sr);
    for (int &v : m_view)
        if (v > sr)
            --v;
    m_modified = false;
    m_state = State::Browse;
    m_current = -1;
    emit rowRemoved(pos);
    emit stateChanged(m_state);
    setCurrent(isEmpty() ? -1 : std::min(pos, rowCount() - 1), true);
}

bool DataSet::postPendingEdit()
{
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
    if (m_state != State::Edit && m_state != State::Insert)
        return true;
    if (!(m_state == State::Edit ? postUpdate() : postInsert()))
        return false;
    m_modified = false;
    m_original.clear();
    setState(State::Browse);
    emit rowValuesChanged(m_current);
    return emitAfter(&DataSet::afterPost);
}

bool DataSet::postUpdate()
{
    const int sr = storageRow(m_current);
    const QVector<QVariant> &now = m_rows.at(sr).values;
    QList<int> changed;
    for (int i = 0; i < m_fields.size(); ++i)
        if (m_fields.at(i).writable && (now.at(i).isValid() != m_original.at(i).isValid() ||
                                        (now.at(i).isValid() && now.at(i) != m_original.at(i))))
            changed << i;
    if (changed.isEmpty())
        return true;
    if (!isIdentifier(m_baseTable) || !isIdentifier(m_keyColumn))
        return setError(uiText("ListReadOnly", "This list cannot be changed here: %1.").arg(statementName()));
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
    const QString sql = QStringLiteral("UPDATE %1 SET %2 WHERE %3 = ? AND %4")
                            .arg(m_baseTable, sets.join(QStringLiteral(", ")), m_keyColumn,
                                 checks.join(QStringLiteral(" AND ")));
    QSqlQuery q(database());
    if (!q.prepare(sql))
        return setError(vlm::db::errorText(q.lastError()));
    for (int i : std::as_const(changed))
        q.addBindValue(bindable(now.at(i)));
    q.addBindValue(bindable(m_original.at(key)));
    for (int i : std::as_const(changed))
        q.addBindValue(bindable(m_original.at(i)));
    if (!q.exec())
        return setError(vlm::db::errorText(q.lastError()));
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
    if (q.next() && key >= 0) {
        QVariant v;
        convertToField(q.value(0), m_fields.at(key).type, &v);
        m_rows[sr].values[key] = v;
    }
    return true;
}

bool DataSet::deleteRow()
{
    if (!isOpen())
        return setError(uiText("ListNotOpen", "The list is not open."));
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
    m_view.removeAt(pos);
    m_rows.removeAt(sr);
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
        if (!convertToField(values.at(i), m_fields.at(f).type, &v))
            return setError(QString());  // a value of the wrong type matches no row
        idx << f;
        wanted << v;
    }
    for (int row = 0; row < rowCount(); ++row) {
        bool match = true;
        for (int i = 0; match && i < idx.size(); ++i) {
            const QVariant have = value(row, idx.at(i));
            const QVariant &want = wanted.at(i);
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
    int pos = keepStorageRow >= 0 ? int(m_view.indexOf(keepStorageRow)) : -1;
    if (pos < 0 && !m_view.isEmpty())
        pos = 0;
    m_current = pos;
    m_bof = m_eof = pos < 0;
}

bool DataSet::setTextFilters(const QHash<QString, QString> &filters)
{
    if (!isOpen()) {
        m_filters = filters;
        return true;
    }
    if (!checkBrowseMode())
        return false;
    m_filters = filters;
    const int before = storageRow(m_current);
    rebuildView(before);
    emit rowsReset();
    emit currentRowChanged(m_current);
    m_error.clear();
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
    m_sort = keys;
    rebuildView(storageRow(m_current));
    emit rowsReset();
    emit currentRowChanged(m_current);
    return true;
}

}  // namespace vlm::data
