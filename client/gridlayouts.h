#pragma once

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

namespace vlm {

class IniFile;

namespace widgets {
class DataGrid;
}

// Column titles, saved column layouts and the shared list routines of the
// client's grids.
//
// A layout is stored per operator in uFields, one row per column of a grid:
// the grid's key (TableName), the display position (ColumnIndex, 0..n-1 over
// all columns, hidden ones included), the translated title (ColumnName,
// char(50)), the width and the visibility. Other workstations of the same
// database read these rows, so their format stays as it is. Rows are
// matched to columns by title, so a layout applies in the language in which
// it was saved; after a language switch the grid shows its designed columns
// and the next save stores the layout under the new titles.

// The keys of the main window's ten grids, in the order in which their
// layouts are loaded at start and saved at close: "Issues" (MainGrid),
// "Files" (gFiles), "Actions" (gActions), "CIs" (gCIs), "Today" (gToday),
// "CIDB" (gCIDB), "Reports" (gReports), "IssuesClients" (gIssueClients),
// "CIHistory" (gCIHistory), "Problems" (gProblems).
const QStringList &GridLayoutKeys();

// Width of uFields.ColumnName: longer titles are stored cut to it.
inline constexpr int StoredTitleLength = 50;

// A title as it is stored: cut to StoredTitleLength characters (never
// inside a character).
QString StoredTitle(const QString &title);

// The text a title is matched on: the stored title without its leading and
// trailing blanks and control characters. The match is exact and
// case-sensitive.
QString TitleMatchText(const QString &title);

// One column of a grid as it is saved.
struct ColumnLayout {
    QString title;
    int width = 0;
    bool visible = true;
};

// The layout of one grid: its key and its columns in display order.
struct GridLayout {
    QString key;
    QList<ColumnLayout> columns;
};

// The grid's columns in display order, as SaveFields stores them.
GridLayout LayoutOf(const QString &key, const widgets::DataGrid *grid);

// Every column title becomes the entry of section Fields of `languageIni`
// keyed by the current title; a title without an entry stays.
void LoadFieldCaptions(widgets::DataGrid *grid, const IniFile &languageIni);
// The same with the program's language file.
void LoadFieldCaptions(widgets::DataGrid *grid);

// Translates the titles (LoadFieldCaptions), then applies operator
// `userId`'s saved layout of `key` (statement qFields, rows in ColumnIndex
// order): for each row, every column whose title matches the row's
// ColumnName gets the row's visibility, width and position, in that order.
// A stored width of 0 or less (or NULL) leaves the width as it is; a stored
// position outside the grid moves the column to the nearest end. Columns
// that match no row keep their visibility and become wide enough for their
// content (now, or as soon as their grid shows rows).
// False with the server's text in `error` when qFields fails; the titles
// are translated even then.
bool LoadFields(const QSqlDatabase &db, int userId, const QString &key, widgets::DataGrid *grid,
                const IniFile &languageIni, QString *error);

// Replaces all of operator `userId`'s saved layouts by `layouts`: DelFields
// and then one addField per column of each layout in the order given, in
// one transaction that waits for any other save of the same operator
// (LockFields). Titles are stored cut to StoredTitleLength. On failure
// nothing changes: the previous layouts stay, and `error` holds the
// server's text.
bool SaveFields(const QSqlDatabase &db, int userId, const QList<GridLayout> &layouts, QString *error);

// Fits every column of the grid to its content, then widens it by 5 pixels.
void OptimizeSize(widgets::DataGrid *grid);

// Posts a pending edit of the grid's dataset (a row being inserted is
// dropped), reads the dataset again and keeps the grid's position and
// current row. A failure is shown as an error box; returns false then.
bool PostNreload(widgets::DataGrid *grid);

}  // namespace vlm
