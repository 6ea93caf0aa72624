#pragma once

#include <QBitArray>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <functional>

namespace vlm::db {
class BackgroundQuery;
}

namespace vlm::data {

// The whole result of one named statement held in memory, with a current
// row, browse / edit / insert states and the events that windows hang their
// logic on. Rows can be written back to one base table: an edit writes the
// changed columns only, keyed on the row's original key, and refuses when
// another connection changed those columns meanwhile; an insert takes its
// new key from INSERT ... RETURNING.
//
// Field names are matched without regard to case. NULL is an invalid
// QVariant: value() never turns it into 0 or an empty text.
//
// The rows that the dataset presents (rowCount(), navigation, bookmarks,
// locate) are the fetched rows that pass the text filters, in the sort
// order set with setSort(), else in the statement's order.
//
// Every operation that can fail returns false and leaves its text in
// lastError(). A handler connected to beforePost, afterInsert or
// fieldChanged may call fail(text): the guarded operation is then undone
// (the post does not happen, the new row is dropped, the field keeps its
// old value) and the operation returns false with that text. fail() from
// afterOpen, afterScroll or afterPost makes the operation return false but
// undoes nothing.
class DataSet : public QObject
{
    Q_OBJECT
public:
    enum class State { Inactive, Browse, Edit, Insert };
    Q_ENUM(State)

    enum LocateOption { NoOptions = 0, CaseInsensitive = 1 };
    Q_DECLARE_FLAGS(LocateOptions, LocateOption)

    struct SortKey {
        QString field;
        bool ascending = true;
    };

    explicit DataSet(QObject *parent = nullptr);
    ~DataSet() override;

    // --- definition -----------------------------------------------------
    void setDatabase(const QSqlDatabase &db);
    QSqlDatabase database() const;
    // The statement's text comes from the compiled-in statement files.
    void setStatement(const QString &area, const QString &name);
    QString statementName() const { return m_statementArea + QLatin1Char('/') + m_statementName; }
    void setParameter(const QString &name, const QVariant &value);
    QVariant parameter(const QString &name) const;

    // The table that posts and deletes write to, its key column, and the
    // columns that a post may write. Names are this program's own,
    // never input: they must be plain SQL identifiers.
    void setBaseTable(const QString &table, const QString &keyColumn);
    void setWritableColumns(const QStringList &columns);
    QString baseTable() const { return m_baseTable; }
    QString keyColumn() const { return m_keyColumn; }
    bool isWritable(const QString &field) const;

    // A field `name` that shows `resultField` of the row of `list` whose
    // `listKeyField` equals this row's `keyField`. Read-only; setting it
    // sets `keyField` to the key of the list row with that result.
    void addLookupField(const QString &name, const QString &keyField, DataSet *list,
                        const QString &listKeyField, const QString &resultField);

    // --- opening ----------------------------------------------------------
    bool open();
    void close();  // drops an unposted row
    // Posts an edit-state row, drops an insert-state row, then closes and
    // opens again; position and view settings are kept by the caller.
    bool reopen();

    // --- paged mode -------------------------------------------------------
    // For a list that can hold more rows than a client should keep (every
    // request ever registered): from the next open on, only pages of
    // `pageSize` rows around what is read are held, at most MaxHeldPages of
    // them, and the rows are asked for page by page in `order` (the list's
    // own order; the statement's final ORDER BY is replaced by it, and the
    // key column, when set, is added last so that every row has one place).
    // The row count, the text filters, the sort, locate, sums and text
    // searches then run on the server over the whole list; a typed filter
    // text reaches the server only as a bound value. The current row can be
    // edited and posted as in a held list. A new row (append() and insert()
    // alike) is added after the last row; once posted, the rows are
    // counted again and it is found at its place in the list's order.
    // Deleting a row counts the rows again and makes the row now at its
    // place current. 0 turns paging off again.
    // `uniqueField` (never NULL, one value per row) ends every order; by
    // default the key column.
    // An open reads the first page only; when there are more rows, they are
    // counted on a connection of their own while the first page is shown
    // (isCounting()): rowCount() and everything that needs the count wait
    // for it, knownRowCount() does not, and rowCountChanged() tells when it
    // has come.
    void setPaging(int pageSize, const QList<SortKey> &order = {}, const QString &uniqueField = QString());
    int pagingPageSize() const { return m_pagingWanted; }
    bool isPaged() const { return m_pageSize > 0; }
    static constexpr int MaxHeldPages = 40;
    // How many rows the client holds now (all of them unless paged).
    int heldRowCount() const;
    // True while the rows of a paged list that was just opened are being
    // counted.
    bool isCounting() const { return m_countPending || m_counting != nullptr; }
    // The rows known without waiting: rowCount(), or while the list is
    // being counted the rows of its first page (there are more).
    int knownRowCount() const { return isPaged() ? m_total + (m_pagedNewRow ? 1 : 0) : int(m_view.size()); }
    // The sum of a field over the presented rows (the server's in a paged
    // list); invalid when the list is closed or the field unknown.
    QVariant sum(int field) const;
    // The first row after `after` (going round to the first row) whose text
    // in one of `fields` contains `text`; -1 when none.
    int findText(const QList<int> &fields, const QString &text, bool matchCase, int after);

    bool isOpen() const { return m_state != State::Inactive; }
    State state() const { return m_state; }
    bool isModified() const { return m_modified; }

    // --- fields -------------------------------------------------------------
    int fieldCount() const { return m_fields.size(); }
    QString fieldName(int field) const;
    int fieldIndex(const QString &name) const;  // -1 when absent
    bool hasField(const QString &name) const { return fieldIndex(name) >= 0; }
    QMetaType fieldType(int field) const;
    int fieldLength(int field) const;  // text length, 0 when unknown
    bool isLookupField(int field) const;
    // For a lookup field: the list it reads, the list field it shows and
    // this dataset's key field (-1 / nullptr for other fields).
    DataSet *lookupList(int field) const;
    QString lookupResultField(int field) const;
    int lookupKeyField(int field) const;

    // --- rows -----------------------------------------------------------------
    int rowCount() const;
    bool isEmpty() const { return knownRowCount() == 0; }
    int currentRow() const { return m_current; }  // -1 when empty
    bool bof() const { return m_bof; }
    bool eof() const { return m_eof; }

    bool first();
    bool last();
    bool next();   // at the last row sets eof() and stays
    bool prior();  // at the first row sets bof() and stays
    bool moveBy(int distance);
    bool moveTo(int row);

    using Bookmark = int;
    Bookmark bookmark() const { return m_current; }
    // Goes to the row at the bookmark's place, clamped to the rows there are.
    bool gotoBookmark(Bookmark bookmark);

    QVariant value(const QString &field) const;
    QVariant value(int field) const { return value(m_current, field); }
    QVariant value(int row, int field) const;
    bool isNull(const QString &field) const { return !value(field).isValid(); }
    QString displayText(int row, int field) const;

    // Sets a field of the current row; a browse-state row goes into edit
    // first. The value is converted to the field's type (empty text is NULL
    // for every type but text).
    bool setValue(const QString &field, const QVariant &value);
    bool setValue(int field, const QVariant &value);

    // --- changes --------------------------------------------------------------
    bool edit();
    bool append();  // a new row at the end
    bool insert();  // a new row before the current one
    bool post();
    void cancel();
    bool deleteRow();
    // Posts only an edit-state row; an insert-state row is left alone.
    bool postPendingEdit();

    // --- searching and views ------------------------------------------------
    bool locate(const QStringList &fields, const QVariantList &values, LocateOptions options = NoOptions);
    bool locate(const QString &field, const QVariant &value, LocateOptions options = NoOptions)
    {
        return locate(QStringList{field}, QVariantList{value}, options);
    }

    // The first presented row whose `field` holds `key`, -1 when none (or
    // when key is NULL): values that both read as numbers match by number,
    // others by their exact text. Found through a hash of the field's
    // values, built at the first search after the rows changed.
    int findRow(int field, const QVariant &key) const;

    // Text filters by field: "contains" without regard to case; a text in
    // single quotes selects rows whose value shows exactly that text
    // (without regard to case). The typed text is only compared with the
    // rows' texts, never handed to the server.
    bool setTextFilters(const QHash<QString, QString> &filters);
    QHash<QString, QString> textFilters() const { return m_filters; }
    bool setSort(const QList<SortKey> &keys);
    QList<SortKey> sortKeys() const { return m_sort; }

    void fail(const QString &message);
    QString lastError() const { return m_error; }

    static QString concurrentChangeMessage();

signals:
    void afterOpen();
    void afterScroll();
    void beforePost();
    void afterPost();
    void afterInsert();
    void fieldChanged(const QString &field);
    void stateChanged(vlm::data::DataSet::State state);

    // Emitted before a post and before the current row is left, so that
    // editors write what the user typed.
    void updateRecord();

    // For models and controls.
    void fieldsChanged();           // the field list may differ (open)
    void rowsReset();               // the presented rows changed as a whole
    void rowInserted(int row);
    void rowRemoved(int row);
    void rowValuesChanged(int row);
    // The count of a paged list has come: rowCount() may have grown.
    void rowCountChanged();
    void currentRowChanged(int row);
    void lookupDataChanged();

private:
    struct Field {
        QString name;
        QMetaType type;
        int length = 0;
        bool writable = false;
        // lookup
        bool lookup = false;
        int keyField = -1;
        QPointer<DataSet> list;
        QString listKey;
        QString listResult;
    };
    struct Row {
        QVector<QVariant> values;
    };

    bool checkBrowseMode();
    // first() and last(): to the first or the last row, marking that end.
    bool moveToEnd(bool toLast);
    bool runGuarded(const std::function<void()> &emitter);
    bool emitAfter(void (DataSet::*signal)());
    bool postUpdate();
    bool postInsert();
    bool newRow(bool atEnd);
    void setState(State s);
    void setCurrent(int row, bool scrolled);
    void rebuildView(int keepStorageRow);
    bool rowPassesFilter(int storageRow) const;
    int storageRow(int row) const
    {
        if (isPaged())
            return pagedStorageRow(row);
        return row >= 0 && row < m_view.size() ? m_view.at(row) : -1;
    }
    QVector<Field> readFields(const QSqlRecord &rec) const;
    static void readRow(const QSqlQuery &q, const QVector<Field> &fields, Row *row);

    // Paged mode.
    struct PageKey {
        QString field;
        int index = -1;
        bool ascending = true;
        bool plain = false;  // the key column: no NULLs, plain ASC / DESC
    };
    bool openPaged(const QString &sql);
    bool takeFields(const QVector<Field> &fields);
    bool announceOpen(bool sameFields);
    QList<PageKey> pageOrder() const;
    QString orderClause(const QList<PageKey> &keys, bool reversed) const;
    QString shownText(int field) const;
    QString filterClause(QVariantList *values) const;
    QString comparison(const QList<PageKey> &keys, const QVector<QVariant> &at, bool before,
                       QVariantList *values) const;
    bool runPaged(QSqlQuery &q, const QString &sql, const QVariantList &values, QString *error) const;
    bool countRows(QString *error);
    // Reads the first page (and learns whether there are more rows); the
    // rest is counted in the background.
    bool readFirstPage(QString *error);
    // Takes the count of the background query (waiting for it) and tells
    // the views; nothing when no count is under way.
    void takeCount();
    void startCounting();
    void stopCounting();
    // The row exists: within the rows known, or (waiting for the count)
    // within all rows.
    bool hasRow(int row) const { return row >= 0 && (row < knownRowCount() || row < rowCount()); }
    // Where the row with these order values stands: the rows before it.
    int rowBefore(const QList<PageKey> &keys, const QVector<QVariant> &at, QString *error) const;
    // The order values of the first row passing the filters and `where`
    // (and after `after`, when given); false when none or on an error.
    bool firstMatch(const QList<PageKey> &keys, const QString &where, const QVariantList &whereValues,
                    const QVector<QVariant> *after, QVector<QVariant> *found, QString *error) const;
    int pagedStorageRow(int row) const;
    int placePage(int page, const QVector<Row> &rows) const;
    void dropPages();
    void placePostedRow();
    // Puts the current row back where the row with this key now stands
    // (the first row when it is gone) after a change of filter or sort.
    void repositionPaged(const QVariant &key);
    QVariant currentKey() const;
    QVariant lookupValue(const Field &f, const QVector<QVariant> &values) const;

    // The first row for each value of one field, so that a look-up by key
    // costs the same at ten rows and at a hundred thousand.
    struct KeyIndex {
        QHash<double, int> numbers;
        QHash<QString, int> texts;
        bool hasNumbers = false;
        bool hasTexts = false;
        bool hasOthers = false;
    };
    // Over the fetched rows, by the lookup fields' comparison (numbers by
    // value, texts without regard to case).
    const KeyIndex &storageKeyIndex(int field) const;
    // Over the presented rows, by findRow()'s comparison.
    const KeyIndex &viewKeyIndex(int field) const;
    // The first fetched row whose `field` equals `key` as a lookup field
    // compares them, -1 when none.
    int storageRowOfKey(int field, const QVariant &key) const;
    // Drops the indexes: called wherever rows or their order change.
    void keysChanged() const;
    bool setError(const QString &text);
    void updateWritable();

    QString m_connectionName;
    QString m_statementArea;
    QString m_statementName;
    QHash<QString, QVariant> m_params;  // lower-case name
    QString m_baseTable;
    QString m_keyColumn;
    QStringList m_writable;
    struct LookupDef {
        QString name, keyField, listKey, listResult;
        QPointer<DataSet> list;
    };
    QList<LookupDef> m_lookups;

    QVector<Field> m_fields;
    QHash<QString, int> m_fieldIndex;  // lower-case name
    mutable QVector<Row> m_rows;       // fetched order; in paged mode blocks of held pages
    QVector<int> m_view;               // presented rows -> m_rows
    mutable QHash<int, KeyIndex> m_storageKeys;  // by field
    mutable QHash<int, KeyIndex> m_viewKeys;     // by field
    QHash<QString, QString> m_filters;
    QList<SortKey> m_sort;

    State m_state = State::Inactive;
    int m_current = -1;
    bool m_bof = true;
    bool m_eof = true;
    bool m_modified = false;
    QVector<QVariant> m_original;  // current row before edit
    QBitArray m_assigned;          // fields set while inserting

    // Paged mode: wanted page size, the active one (0 unless open paged),
    // the order, the statement without its order, the row count and the
    // held pages: page -> block of m_rows, with a use stamp per block.
    int m_pagingWanted = 0;
    QList<SortKey> m_pagingOrder;
    QString m_pagingUnique;
    int m_pageSize = 0;
    QString m_pagedSql;
    int m_total = 0;
    // A new row not yet posted: the last of m_rows, shown after row
    // m_total - 1.
    bool m_pagedNewRow = false;
    QVariant m_postedKey;  // of the new row posted last
    mutable QHash<int, int> m_pageBlock;
    mutable QVector<int> m_blockPage;
    mutable QVector<qint64> m_blockUsed;
    mutable qint64 m_useClock = 0;
    mutable QHash<int, QVariant> m_sums;
    // The count waits for the event loop, so that lists opened together
    // read their first pages before any of them is counted.
    bool m_countPending = false;
    quint64 m_countGeneration = 0;
    QString m_countSql;
    QVariantList m_countValues;
    vlm::db::BackgroundQuery *m_counting = nullptr;

    QString m_error;
    bool m_handlerFailed = false;
    QString m_handlerError;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(DataSet::LocateOptions)

}  // namespace vlm::data
