/*
 * Translates grid column titles and stores and restores each operator's column layouts through the
 * named statements of the client area. StoredTitle cuts a title by characters and TitleMatchText
 * also trims it, and both reading and saving use them, so a saved title matches the column it came
 * from. LoadFields translates first, reads all stored rows, applies each to the matching columns
 * and widens the columns that match none. SaveFields locks, deletes and rewrites all of an
 * operator's rows in one transaction and rolls back on any failing step.
 */
#include "gridlayouts.h"

#include <QSet>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>

#include "data/dataset.h"
#include "db/command.h"
#include "db/connection.h"
#include "db/transaction.h"
#include "ini/inifile.h"
#include "pubprocs.h"
#include "widgets/datagrid.h"
#include "widgets/errors.h"

namespace vlm {

namespace {

// The statement area passed to every db::run call in this file.
const QString Area = QStringLiteral("client");

// A saved column as qFields returns it; NULL values are invalid.
struct StoredColumn {
    QString match;
    QVariant width;
    QVariant index;
    QVariant visible;
};

bool isBlankOrControl(QChar c)
{
    // Code points up to 0x20: the space and the C0 control characters; DEL and other spaces, such
    // as the no-break space, are kept.
    return c.unicode() <= 0x20;
}

// Applies one saved column to every column whose title matches it. The scan
// goes on over the positions as they stand after each move.
void applyStoredColumn(widgets::DataGrid *grid, const StoredColumn &stored, int columnCount)
{
    for (int pos = 0; pos < columnCount; ++pos) {
        if (TitleMatchText(grid->columnTitle(pos)) != stored.match)
            continue;
        if (stored.visible.isValid())
            grid->setColumnVisible(pos, stored.visible.toInt() != 0);
        // A width of 0 or less, or NULL (invalid, so toInt is never reached), keeps the column's
        // current width.
        if (stored.width.isValid() && stored.width.toInt() > 0)
            grid->setColumnWidth(pos, stored.width.toInt());
        if (stored.index.isValid())
            grid->moveColumn(pos, std::clamp(stored.index.toInt(), 0, columnCount - 1));
    }
}

bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

}  // namespace

const QStringList &GridLayoutKeys()
{
    static const QStringList keys = {
        QStringLiteral("Issues"),        QStringLiteral("Files"),   QStringLiteral("Actions"),
        QStringLiteral("CIs"),           QStringLiteral("Today"),   QStringLiteral("CIDB"),
        QStringLiteral("Reports"),       QStringLiteral("IssuesClients"), QStringLiteral("CIHistory"),
        QStringLiteral("Problems"),
    };
    return keys;
}

QString StoredTitle(const QString &title)
{
    // Characters, not UTF-16 units: the column holds 50 characters.
    int units = 0;
    // Counts characters but advances over UTF-16 units: a surrogate pair counts as one character,
    // so 50 characters with one pair among them take 51 units; a high surrogate at the very end
    // counts alone.
    for (int chars = 0; units < title.size() && chars < StoredTitleLength; ++chars)
        units += title.at(units).isHighSurrogate() && units + 1 < title.size() ? 2 : 1;
    return title.left(units);
}

QString TitleMatchText(const QString &title)
{
    const QString stored = StoredTitle(title);
    qsizetype begin = 0;
    qsizetype end = stored.size();
    while (begin < end && isBlankOrControl(stored.at(begin)))
        ++begin;
    while (end > begin && isBlankOrControl(stored.at(end - 1)))
        --end;
    return stored.mid(begin, end - begin);
}

GridLayout LayoutOf(const QString &key, const widgets::DataGrid *grid)
{
    GridLayout layout;
    layout.key = key;
    // Every position from 0 to n-1 is read, hidden columns included, so the list index is the
    // ColumnIndex that SaveFields writes.
    for (int pos = 0; pos < grid->columnCount(); ++pos)
        layout.columns << ColumnLayout{grid->columnTitle(pos), grid->columnWidth(pos), grid->isColumnVisible(pos)};
    return layout;
}

void LoadFieldCaptions(widgets::DataGrid *grid, const IniFile &languageIni)
{
    for (int pos = 0; pos < grid->columnCount(); ++pos) {
        const QString title = grid->columnTitle(pos);
        grid->setColumnTitle(pos, languageIni.ReadString(QStringLiteral("Fields"), title, title));
    }
}

void LoadFieldCaptions(widgets::DataGrid *grid)
{
    LoadFieldCaptions(grid, LanguageIni());
}

bool LoadFields(const QSqlDatabase &db, int userId, const QString &key, widgets::DataGrid *grid,
                const IniFile &languageIni, QString *error)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    QString runError;
    const bool read = db::run(query, Area, QStringLiteral("qFields"),
                              {{QStringLiteral("userid"), userId}, {QStringLiteral("tablename"), key}}, &runError);
    // Translated before the result is checked: the titles change even when qFields failed, and the
    // stored rows hold translated titles, so matching needs them translated.
    LoadFieldCaptions(grid, languageIni);
    if (!read)
        return fail(error, runError);

    QList<StoredColumn> rows;
    // All rows are read before the grid is touched, so the moves made by applyStoredColumn cannot
    // interleave with reading the query.
    while (query.next()) {
        StoredColumn c;
        c.match = TitleMatchText(query.value(QStringLiteral("ColumnName")).toString());
        c.width = query.value(QStringLiteral("ColumnWidth"));
        c.index = query.value(QStringLiteral("ColumnIndex"));
        c.visible = query.value(QStringLiteral("Visible"));
        rows << c;
    }

    const int n = grid->columnCount();
    QSet<QString> matched;
    for (const StoredColumn &row : std::as_const(rows)) {
        applyStoredColumn(grid, row, n);
        // A row's title counts as matched even when no column carries it; only columns whose title
        // appears in no row are widened below.
        matched.insert(row.match);
    }
    for (int pos = 0; pos < n; ++pos)
        if (!matched.contains(TitleMatchText(grid->columnTitle(pos))))
            grid->widenToContent(pos);
    return true;
}

bool SaveFields(const QSqlDatabase &db, int userId, const QList<GridLayout> &layouts, QString *error)
{
    // A non-const copy of the handle for the transaction and the statements; all of them run on
    // the same connection.
    QSqlDatabase connection = db;
    db::Transaction transaction(connection);
    if (!transaction.isActive())
        return fail(error, db::errorText(transaction.lastError()));
    QString runError;
    const auto rollBack = [&] {
        transaction.rollback();
        return fail(error, runError);
    };
    const QVariantHash user = {{QStringLiteral("userid"), userId}};
    // LockFields runs before DelFields, so a second save by the same operator waits here until
    // this transaction ends.
    if (!db::run(connection, Area, QStringLiteral("LockFields"), user, &runError) ||
        !db::run(connection, Area, QStringLiteral("DelFields"), user, &runError))
        return rollBack();

    QSqlQuery insert(connection);
    for (const GridLayout &layout : layouts) {
        for (int i = 0; i < layout.columns.size(); ++i) {
            const ColumnLayout &column = layout.columns.at(i);
            const QVariantHash values = {
                {QStringLiteral("userid"), userId},
                {QStringLiteral("TableName"), layout.key},
                {QStringLiteral("ColumnIndex"), i},
                {QStringLiteral("ColumnName"), StoredTitle(column.title)},
                {QStringLiteral("ColumnWidth"), column.width},
                {QStringLiteral("Visible"), column.visible ? 1 : 0},
            };
            if (!db::run(insert, Area, QStringLiteral("addField"), values, &runError))
                return rollBack();
        }
    }
    if (!transaction.commit()) {
        // A failed commit takes its text from the transaction and is rolled back like a failed
        // statement.
        runError = db::errorText(transaction.lastError());
        return rollBack();
    }
    return true;
}

void OptimizeSize(widgets::DataGrid *grid)
{
    grid->optimizeColumnWidths();
}

bool PostNreload(widgets::DataGrid *grid)
{
    if (grid->postAndReload())
        return true;
    const data::DataSet *dataSet = grid->dataSet();
    // A failure with an empty lastError shows no box but still returns false.
    if (dataSet && !dataSet->lastError().isEmpty())
        widgets::showError(grid, dataSet->lastError());
    return false;
}

}  // namespace vlm
