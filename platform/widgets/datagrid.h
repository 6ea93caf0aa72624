#pragma once

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTableView>
#include <QWidget>
#include <functional>

#include "data/dataset.h"
#include "data/datasetmodel.h"

class QCheckBox;
class QLineEdit;
class QTimer;

namespace vlm::widgets {

class DataGrid;

enum class FooterKind { None, Count, Sum };

// How a column title that is wider than its column is shown: cut off at the
// column's edge, on one line with the column widened to it, or wrapped onto
// more lines (the title row grows) with the column widened to its longest
// word. Widening happens when a title is set (setColumnTitle: the
// translated titles), never narrowing; a width set afterwards (a saved
// layout, the user) is kept.
enum class TitleFit { Clip, Widen, Wrap };

// One column of a grid, bound to a field by name.
struct GridColumn {
    GridColumn() = default;
    GridColumn(const QString &fieldName, int columnWidth = 80, FooterKind footerKind = FooterKind::None,
               const QString &columnTitle = QString())
        : field(fieldName), title(columnTitle), width(columnWidth), footer(footerKind)
    {
    }

    QString field;
    QString title;  // empty: the field name
    int width = 80;
    bool visible = true;
    bool sortable = true;
    FooterKind footer = FooterKind::None;
    bool checkBox = false;  // a 0/1 field shown as a check box
    // Widen to the content as soon as the grid shows rows (see
    // widenToContent); cleared once done or when the width is set.
    bool widenPending = false;
};

// Where the grid stood: the row at the top of the visible area (a bookmark,
// that is a row number), how many rows below it the current row was and,
// for a dataset with a key column, the current row's key.
struct GridPosition {
    bool valid = false;
    int topRow = 0;
    int offset = 0;
    QVariant key;
};

class FindDialog;

// A data-aware grid over one DataSet. The grid's current row follows the
// dataset's and the other way round. It has a text-filter row above the
// rows (one box per visible column), local sorting on title clicks (Ctrl
// adds a column to the sort), a footer row with counts and sums over the
// rows that pass the filter, a find dialog (Ctrl+F), auto-fit of the
// columns, save and restore of its position, a mouse-press hook for the
// column chooser and plain-text copy (Ctrl+C).
//
// Columns are addressed by their display position, 0 .. columnCount()-1.
class DataGrid : public QWidget
{
    Q_OBJECT
public:
    explicit DataGrid(QWidget *parent = nullptr);
    ~DataGrid() override;

    void setDataSet(vlm::data::DataSet *dataSet);
    vlm::data::DataSet *dataSet() const { return m_dataSet; }
    QTableView *view() const { return m_view; }

    // Designed columns in display order. Without them the grid shows one
    // column per field, titled with the field name.
    void setColumns(const QList<GridColumn> &columns);
    QList<GridColumn> columns() const { return m_columns; }

    void setReadOnly(bool readOnly);
    bool isReadOnly() const { return m_readOnly; }

    // Clip unless set; widening applies to the titles set from then on.
    void setTitleFit(TitleFit fit);
    TitleFit titleFit() const { return m_titleFit; }
    // The width the title at `pos` needs under the grid's TitleFit: the
    // whole title (Clip and Widen) or its longest word (Wrap).
    int titleWidth(int pos) const;

    int columnCount() const { return int(m_columns.size()); }
    int columnPosition(const QString &field) const;  // first column of that field, -1 if none
    QString columnField(int pos) const;
    QString columnTitle(int pos) const;
    void setColumnTitle(int pos, const QString &title);
    int columnWidth(int pos) const;
    void setColumnWidth(int pos, int width);
    bool isColumnVisible(int pos) const;
    void setColumnVisible(int pos, bool visible);
    bool isColumnSortable(int pos) const;
    void setColumnSortable(int pos, bool sortable);
    FooterKind columnFooter(int pos) const;
    void setColumnFooter(int pos, FooterKind kind);
    // Moves the column at `from` to display position `to`; the columns in
    // between shift by one.
    void moveColumn(int from, int to);

    // Fits every column to its content (from the last to the first), then
    // widens it by 5 pixels.
    void optimizeColumnWidths();
    int bestFitWidth(int pos) const;
    // Makes the column at least as wide as its content plus 5 pixels, never
    // narrower. With no rows to measure yet, that happens when rows first
    // arrive, unless the width is set before.
    void widenToContent(int pos);

    // --- text filter --------------------------------------------------------
    void setFilterRowVisible(bool visible);
    bool isFilterRowVisible() const;
    QString filterText(int pos) const;
    void setFilterText(int pos, const QString &text);  // applied by applyFilter()
    bool applyFilter();
    bool clearFilter();  // clears every box and applies

    // --- sorting --------------------------------------------------------------
    // Sorts by the column at `pos`; `add` keeps the columns already sorted
    // (as a Ctrl+click on a title does). Sorting the same column again
    // turns its direction over.
    bool sortByColumn(int pos, bool add = false);
    struct SortColumn {
        int pos;
        bool ascending;
    };
    QList<SortColumn> sortColumns() const;
    bool clearSort();  // the statement's order again, markers removed

    // --- footer ---------------------------------------------------------------
    void setFooterVisible(bool visible);
    bool isFooterVisible() const;
    QVariant footerValue(int pos) const;  // count or sum over the filtered rows
    QString footerText(int pos) const;
    // As painted: a count still being made is left blank until it comes.
    QString paintedFooterText(int pos) const;

    // --- position -------------------------------------------------------------
    GridPosition savePosition() const;
    // Scrolls back to the saved top row and makes the row with the saved
    // key current again; by its place only when that key is gone (or the
    // dataset has no key column), so that rows added or removed meanwhile
    // do not make another row current.
    bool restorePosition(const GridPosition &position);
    // Posts an edit-state row (an insert-state row is dropped), reopens the
    // dataset, restores the position and, when the row now current holds
    // another value in the first field, locates the old value there
    // (without regard to case). Opens a closed dataset.
    bool postAndReload();

    // --- find -----------------------------------------------------------------
    // Finds the next row after the current one whose text in the column at
    // `pos` (any visible column when -1) contains `text`. Wraps round.
    bool findNext(const QString &text, int pos = -1, bool matchCase = false);
    void showFindDialog();

    // The plain text of the selected cells (tab between columns, a line
    // per row), as Ctrl+C copies it.
    QString selectionText() const;
    void copy();

    // Colours and fonts per cell: asked for each painted cell with the
    // row, the column's field and Qt::ForegroundRole, Qt::BackgroundRole or
    // Qt::FontRole; an invalid result keeps the default.
    using CellFunction = std::function<QVariant(int row, const QString &field, int role)>;
    void setCellFunction(CellFunction function);

    int currentColumn() const;  // display position, -1 when none
    void setCurrentColumn(int pos);

    // The row keys, off until set: Insert inserts a row before the current
    // one, Ctrl+Delete deletes the current row once `confirmDelete` agrees
    // (with no confirmation given, Ctrl+Delete deletes nothing). A refused
    // insert or delete shows the dataset's error.
    void setRowKeys(bool enabled, std::function<bool()> confirmDelete = {});
    bool rowKeysEnabled() const { return m_rowKeys; }

signals:
    // Every mouse press on the rows or the titles; the column chooser hangs
    // on the right button.
    void mousePressed(vlm::widgets::DataGrid *grid, Qt::MouseButton button);
    void doubleClicked();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void bindColumns();
    void applyColumns();
    void rebuildFilterRow();
    void layoutBars();
    void syncFromDataSet();
    void onViewCurrentChanged(const QModelIndex &current);
    void updateSortMarkers();
    void widenPendingColumns();
    int logical(int pos) const;
    QList<int> visiblePositions() const;
    // Widens the column at `pos` to its title as titleFit() asks.
    void fitToTitle(int pos);

    QPointer<vlm::data::DataSet> m_dataSet;
    vlm::data::DataSetModel *m_model;
    QTableView *m_view;
    QWidget *m_filterBar;
    QWidget *m_footerBar;
    QTimer *m_filterTimer;
    QList<GridColumn> m_columns;
    QList<int> m_logical;  // model column of each grid column, -1 when the field is missing
    QList<QLineEdit *> m_filterEdits;
    QStringList m_filterTexts;
    bool m_designed = false;
    bool m_readOnly = false;
    bool m_applying = false;
    bool m_syncing = false;
    bool m_rowKeys = false;
    TitleFit m_titleFit = TitleFit::Clip;
    std::function<bool()> m_confirmDelete;
    QPointer<FindDialog> m_findDialog;

    friend class FooterBar;
};

// The grid's find dialog: a text, "match case", "current column only" and
// "Find next".
class FindDialog : public QDialog
{
    Q_OBJECT
public:
    explicit FindDialog(DataGrid *grid);

private:
    void findNext();

    DataGrid *m_grid;
    QLineEdit *m_text;
    QCheckBox *m_matchCase;
    QCheckBox *m_columnOnly;
};

}  // namespace vlm::widgets
