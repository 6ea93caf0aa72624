/*
 * A modal dialog that edits one grid's column layout directly: a checkable list mirrors the grid's
 * columns, and each check, arrow or button writes to the grid at once. Showing it centres it on
 * the primary screen and rebuilds the list from EditedGrid through FormShow and BuildColumns;
 * closing runs FormClose, which copies the checks to the grid again. m_building guards the list's
 * itemChanged signal, so checks set by code are not taken for clicks. RightClick sets EditedGrid
 * before each showing, and AttachColumnChooser wires it to a grid's mouse presses.
 */
#include "fmColumns.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

#include "data/dataset.h"
#include "gridlayouts.h"
#include "pubprocs.h"
#include "widgets/datagrid.h"
#include "widgethelpers.h"
#include "widgets/errors.h"
#include "windowregistry.h"

namespace vlm {

VLM_REGISTER_WINDOW(TColumnProp, new TColumnProp());

// The custom window hints leave only a title bar and a close button on the dialog's frame.
TColumnProp::TColumnProp(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("ColumnProp"));
    setWindowTitle(QStringLiteral("TableProperties"));
    resize(381, 377);

    lShowFields = boldLabel(this, "lShowFields", QStringLiteral("Отображать поля"));
    ColumnBox = new QListWidget(this);
    ColumnBox->setObjectName(QStringLiteral("ColumnBox"));
    bUp = new QToolButton(this);
    bUp->setObjectName(QStringLiteral("bUp"));
    bUp->setArrowType(Qt::UpArrow);
    bDown = new QToolButton(this);
    bDown->setObjectName(QStringLiteral("bDown"));
    bDown->setArrowType(Qt::DownArrow);
    bSelectAll = new QPushButton(QStringLiteral("Выбрать все"), this);
    bSelectAll->setObjectName(QStringLiteral("bSelectAll"));
    bDeselect = new QPushButton(QStringLiteral("Убрать все"), this);
    bDeselect->setObjectName(QStringLiteral("bDeselect"));
    Binvert = new QPushButton(QStringLiteral("Инвертировать"), this);
    Binvert->setObjectName(QStringLiteral("Binvert"));
    bOptimize = new QPushButton(QStringLiteral("Оптимизировать"), this);
    bOptimize->setObjectName(QStringLiteral("bOptimize"));
    cbFilter = new QCheckBox(QStringLiteral("Отображать фильтр"), this);
    cbFilter->setObjectName(QStringLiteral("cbFilter"));
    bClearFilter = new QPushButton(QStringLiteral("Очистить фильтр"), this);
    bClearFilter->setObjectName(QStringLiteral("bClearFilter"));
    cbTotal = new QCheckBox(QStringLiteral("Отображать итоги"), this);
    cbTotal->setObjectName(QStringLiteral("cbTotal"));

    // The list takes the room; the arrows sit at its right, the buttons
    // and switches below it.
    auto *arrows = new QVBoxLayout;
    arrows->addStretch(1);
    arrows->addWidget(bUp);
    arrows->addWidget(bDown);
    arrows->addStretch(1);
    auto *list = new QHBoxLayout;
    list->addWidget(ColumnBox, 1);
    list->addLayout(arrows);
    auto *buttons = new QGridLayout;
    buttons->addWidget(bSelectAll, 0, 0);
    buttons->addWidget(bDeselect, 0, 1);
    buttons->addWidget(Binvert, 0, 2);
    buttons->addWidget(cbFilter, 1, 0, 1, 2);
    buttons->addWidget(bClearFilter, 1, 2);
    buttons->addWidget(cbTotal, 2, 0, 1, 2);
    buttons->addWidget(bOptimize, 2, 2);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(lShowFields);
    layout->addLayout(list, 1);
    layout->addLayout(buttons);

    connect(ColumnBox, &QListWidget::itemChanged, this, &TColumnProp::ColumnBoxClickCheck);
    // The three bulk buttons share one handler, which tells them apart by the button pointer
    // captured here.
    for (QPushButton *button : {bSelectAll, bDeselect, Binvert})
        connect(button, &QPushButton::clicked, this, [this, button] { bSelectAllClick(button); });
    connect(bUp, &QToolButton::clicked, this, &TColumnProp::bUpClick);
    connect(bDown, &QToolButton::clicked, this, &TColumnProp::bDownClick);
    connect(cbFilter, &QCheckBox::clicked, this, &TColumnProp::cbFilterClick);
    connect(cbTotal, &QCheckBox::clicked, this, &TColumnProp::cbTotalClick);
    connect(bClearFilter, &QPushButton::clicked, this, &TColumnProp::bClearFilterClick);
    connect(bOptimize, &QPushButton::clicked, this, &TColumnProp::bOptimizeClick);

    TranslateForm(this);
}

void TColumnProp::showEvent(QShowEvent *event)
{
    // Centring uses the primary screen's available area, and the list is rebuilt before the base
    // class shows the dialog.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    FormShow();
    QDialog::showEvent(event);
}

void TColumnProp::done(int result)
{
    FormClose();
    QDialog::done(result);
}

void TColumnProp::FormShow()
{
    BuildColumns();
    cbFilter->setChecked(EditedGrid && EditedGrid->isFilterRowVisible());
    cbTotal->setChecked(EditedGrid && EditedGrid->isFooterVisible());
}

void TColumnProp::BuildColumns()
{
    // m_building keeps the itemChanged signals that the check states set here can emit from
    // reaching ColumnBoxClickCheck; the flag drops before selectEntry.
    m_building = true;
    ColumnBox->clear();
    // With no grid the list stays empty.
    if (EditedGrid) {
        for (int pos = 0; pos < EditedGrid->columnCount(); ++pos) {
            auto *item = new QListWidgetItem(EditedGrid->columnTitle(pos), ColumnBox);
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
            item->setCheckState(EditedGrid->isColumnVisible(pos) ? Qt::Checked : Qt::Unchecked);
        }
    }
    m_building = false;
    selectEntry(0);
}

void TColumnProp::selectEntry(int row)
{
    // Out-of-range rows are ignored, so selecting row 0 in an empty list does nothing.
    if (row >= 0 && row < ColumnBox->count())
        ColumnBox->setCurrentRow(row);
}

void TColumnProp::ColumnBoxClickCheck(QListWidgetItem *item)
{
    if (m_building || !EditedGrid || !item)
        return;
    // The list position is taken as the grid column position; BuildColumns builds both in the same
    // order.
    const int row = ColumnBox->row(item);
    EditedGrid->setColumnVisible(row, item->checkState() == Qt::Checked);
    // The list is rebuilt once the item's own signal has finished with it.
    QMetaObject::invokeMethod(
        this,
        [this, row] {
            BuildColumns();
            selectEntry(row);
        },
        Qt::QueuedConnection);
}

void TColumnProp::bSelectAllClick(QObject *button)
{
    if (!EditedGrid)
        return;
    m_building = true;
    // Each entry's check and its grid column are set together; m_building keeps the setCheckState
    // calls from also running ColumnBoxClickCheck and queueing one rebuild per entry.
    for (int i = 0; i < ColumnBox->count(); ++i) {
        QListWidgetItem *item = ColumnBox->item(i);
        bool checked = item->checkState() == Qt::Checked;
        if (button == bSelectAll)
            checked = true;
        else if (button == bDeselect)
            checked = false;
        else if (button == Binvert)
            checked = !checked;
        item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
        EditedGrid->setColumnVisible(i, checked);
    }
    m_building = false;
}

void TColumnProp::moveSelected(int step)
{
    const int row = ColumnBox->currentRow();
    const int to = row + step;
    // Moves past either end, no selection or no grid do nothing: e.g. the first entry with step -1
    // gives to = -1 and returns.
    if (!EditedGrid || row < 0 || to < 0 || to >= ColumnBox->count())
        return;
    EditedGrid->moveColumn(row, to);
    // The list is rebuilt from the grid after the move, and the entry is selected at `to` so
    // repeated clicks keep moving the same column.
    BuildColumns();
    selectEntry(to);
}

void TColumnProp::bUpClick()
{
    moveSelected(-1);
}

void TColumnProp::bDownClick()
{
    moveSelected(1);
}

void TColumnProp::cbFilterClick()
{
    if (EditedGrid)
        EditedGrid->setFilterRowVisible(cbFilter->isChecked());
}

void TColumnProp::cbTotalClick()
{
    if (EditedGrid)
        EditedGrid->setFooterVisible(cbTotal->isChecked());
}

void TColumnProp::bClearFilterClick()
{
    // An error box appears only when clearing failed and the dataset has a non-empty error text; a
    // failure with no message stays silent.
    if (!EditedGrid || EditedGrid->clearFilter())
        return;
    const data::DataSet *dataSet = EditedGrid->dataSet();
    if (dataSet && !dataSet->lastError().isEmpty())
        widgets::showError(this, dataSet->lastError());
}

void TColumnProp::bOptimizeClick()
{
    if (EditedGrid)
        OptimizeSize(EditedGrid);
}

void TColumnProp::FormClose()
{
    if (!EditedGrid)
        return;
    // Bounded by both counts, so a grid with fewer columns than entries is not addressed past its
    // end.
    for (int i = 0; i < ColumnBox->count() && i < EditedGrid->columnCount(); ++i)
        EditedGrid->setColumnVisible(i, ColumnBox->item(i)->checkState() == Qt::Checked);
}

void RightClick(TColumnProp *chooser, widgets::DataGrid *grid, Qt::MouseButton button)
{
    // Only the right button with both pointers set proceeds; exec blocks until the dialog closes.
    if (button != Qt::RightButton || !chooser || !grid)
        return;
    chooser->EditedGrid = grid;
    chooser->exec();
}

void AttachColumnChooser(widgets::DataGrid *grid, TColumnProp *chooser)
{
    // The chooser is the connection's context, so presses stop reaching it once it is destroyed;
    // the grid named by the signal is the one edited.
    QObject::connect(grid, &widgets::DataGrid::mousePressed, chooser,
                     [chooser](widgets::DataGrid *pressed, Qt::MouseButton button) {
                         RightClick(chooser, pressed, button);
                     });
}

}  // namespace vlm
