#pragma once

#include <QDialog>
#include <QPointer>

#include "widgets/datagrid.h"

class QCheckBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QToolButton;

namespace vlm {

// The column chooser: shows and hides the columns of one grid, moves them,
// fits their widths, switches the grid's text-filter row and footer and
// clears the filter. Every change goes to the grid at once; there is no
// cancel. Created once and shown modally for the grid in EditedGrid (set
// by RightClick before every showing); it does not own the grid.
class TColumnProp : public QDialog
{
    Q_OBJECT

public:
    explicit TColumnProp(QWidget *parent = nullptr);

    // The grid being configured.
    QPointer<widgets::DataGrid> EditedGrid;

    QLabel *lShowFields;
    QListWidget *ColumnBox;
    QToolButton *bUp;
    QToolButton *bDown;
    QPushButton *bSelectAll;
    QPushButton *bDeselect;
    QPushButton *Binvert;
    QPushButton *bOptimize;
    QCheckBox *cbFilter;
    QPushButton *bClearFilter;
    QCheckBox *cbTotal;

    // One entry per column of the grid in display order: its title and its
    // visibility as the check mark; the first entry selected.
    void BuildColumns();

public slots:
    void FormShow();
    // The entry's check shows or hides the column at its position at once.
    void ColumnBoxClickCheck(QListWidgetItem *item);
    // bSelectAll checks every entry, bDeselect unchecks it, Binvert turns
    // it over; each column's visibility follows at once.
    void bSelectAllClick(QObject *button);
    void bUpClick();
    void bDownClick();
    void cbFilterClick();
    void cbTotalClick();
    void bClearFilterClick();
    void bOptimizeClick();
    // Sets every column's visibility from its entry once more.
    void FormClose();

protected:
    void showEvent(QShowEvent *event) override;
    void done(int result) override;

private:
    // Moves the selected entry's column by `step` places and selects it
    // at its new position.
    void moveSelected(int step);
    void selectEntry(int row);
    bool m_building = false;
};

// The right mouse button opens the column chooser for `grid`, modally;
// any other button does nothing.
void RightClick(TColumnProp *chooser, widgets::DataGrid *grid, Qt::MouseButton button);

// Hangs RightClick with `chooser` on the mouse presses of `grid`.
void AttachColumnChooser(widgets::DataGrid *grid, TColumnProp *chooser);

}  // namespace vlm
