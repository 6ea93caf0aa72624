/*
 * Shows a DataSet through a DataSetModel in a QTableView, with a row of filter edits above it and
 * a painted footer row below. The grid's columns (m_columns) map to model columns through
 * m_logical, which bindColumns rebuilds on each model reset or column change; applyColumns pushes
 * order, titles, widths and visibility into the header, and layoutBars places the filter edits and
 * repaints the footer over the header's sections. The dataset's current row and the view's current
 * cell follow each other, with m_syncing stopping the echo. Filtering, sorting, footer totals and
 * searching are asked of the dataset.
 */
#include "datagrid.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QStyledItemDelegate>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "data/valuetext.h"
#include "widgets/dbcontrols.h"
#include "widgets/errors.h"

namespace vlm::widgets {

using vlm::data::DataSet;

// The footer row: one cell per visible column, aligned with the columns.
class FooterBar : public QWidget
{
public:
    // One text line plus 8 pixels, the same formula the grid uses for data rows, so the footer
    // looks like one more row.
    explicit FooterBar(DataGrid *grid) : QWidget(grid), m_grid(grid)
    {
        setFixedHeight(fontMetrics().height() + 8);
    }

protected:
    // Draws a cell only for columns mapped to a model column and not hidden, at the header
    // section's position, so the cells follow widths and horizontal scrolling.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), palette().window());
        QHeaderView *header = m_grid->m_view->horizontalHeader();
        // Section positions are relative to the viewport, which sits inside the table's frame; the
        // table starts at the grid's left edge (no layout margins), so adding the viewport's x
        // lines each cell up with its column.
        const int x0 = m_grid->m_view->viewport()->geometry().x();
        for (int pos = 0; pos < m_grid->columnCount(); ++pos) {
            const int l = m_grid->logical(pos);
            if (l < 0 || header->isSectionHidden(l))
                continue;
            const QRect cell(x0 + header->sectionViewportPosition(l), 0, header->sectionSize(l), height() - 1);
            p.setPen(palette().color(QPalette::Mid));
            p.drawRect(cell);
            const QString text = m_grid->paintedFooterText(pos);
            if (text.isEmpty())
                continue;
            p.setPen(palette().color(QPalette::WindowText));
            // Values are right-aligned with 3 pixels of room on each side, whatever the column's
            // cell alignment.
            p.drawText(cell.adjusted(3, 0, -3, 0), Qt::AlignRight | Qt::AlignVCenter, text);
        }
    }

private:
    DataGrid *m_grid;
};

// Lookup columns are edited with a drop-down of the list's names.
class LookupDelegate : public QStyledItemDelegate
{
public:
    explicit LookupDelegate(DataGrid *grid) : QStyledItemDelegate(grid), m_grid(grid) {}

    // Columns without a lookup list get the standard editor; a lookup column gets a combo holding
    // one item per list row, in list order, so only a name the list holds can be chosen.
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        DataSet *ds = m_grid->dataSet();
        DataSet *list = ds ? ds->lookupList(index.column()) : nullptr;
        if (!list) {
            QWidget *editor = QStyledItemDelegate::createEditor(parent, option, index);
            // A number column refuses what cannot be part of a number as
            // it is typed.
            if (auto *line = qobject_cast<QLineEdit *>(editor); line && ds)
                line->setValidator(numberValidator(ds->fieldType(index.column()), line));
            return editor;
        }
        auto *combo = new QComboBox(parent);
        // Each item is the list row's text in the field named as the lookup's result field.
        const int f = list->fieldIndex(ds->lookupResultField(index.column()));
        for (int row = 0; row < list->rowCount(); ++row)
            combo->addItem(list->displayText(row, f));
        return combo;
    }

    void setEditorData(QWidget *editor, const QModelIndex &index) const override
    {
        // The combo starts on the item whose text equals the cell's edit value; findText gives -1
        // when none matches, which leaves the combo with no selection.
        if (auto *combo = qobject_cast<QComboBox *>(editor))
            combo->setCurrentIndex(combo->findText(index.data(Qt::EditRole).toString()));
        else
            QStyledItemDelegate::setEditorData(editor, index);
    }

    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override
    {
        if (auto *combo = qobject_cast<QComboBox *>(editor)) {
            // With no item chosen (index -1) the cell is left as it was rather than written with
            // an empty text.
            if (combo->currentIndex() >= 0)
                model->setData(index, combo->currentText());
        } else {
            QStyledItemDelegate::setModelData(editor, model, index);
        }
    }

private:
    DataGrid *m_grid;
};

// The title row. With wrapping on, a title wider than its column goes on
// over more lines, and the row is as high as its tallest title.
class TitleHeader : public QHeaderView
{
public:
    explicit TitleHeader(QWidget *parent) : QHeaderView(Qt::Horizontal, parent)
    {
        // A narrower column needs more title lines, so with wrapping on each resize recomputes the
        // header's height.
        connect(this, &QHeaderView::sectionResized, this, [this] {
            if (m_wrap)
                relayout();
        });
    }

    void setWrap(bool wrap)
    {
        m_wrap = wrap;
        // TextWordWrap makes the header draw a title over several lines; eliding is turned off
        // with it so a wrapped title is not cut with an ellipsis.
        setDefaultAlignment(wrap ? Qt::Alignment(Qt::AlignCenter | Qt::TextWordWrap) : Qt::Alignment(Qt::AlignCenter));
        setTextElideMode(wrap ? Qt::ElideNone : Qt::ElideRight);
        relayout();
    }

    // The text margin on either side of a title.
    int textMargin() const { return style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, this); }

    // The row's height follows the titles and the widths of the columns.
    void relayout()
    {
        // updateGeometry makes the layout ask sizeHint again, geometriesChanged lets the table
        // place its viewport under the new header height (and the grid relay its bars), and update
        // repaints the titles.
        updateGeometry();
        emit geometriesChanged();
        viewport()->update();
    }

    // With wrapping, the height is that of the tallest visible title from sectionSizeFromContents;
    // hidden columns do not count, and with no visible one the base hint stays.
    QSize sizeHint() const override
    {
        QSize hint = QHeaderView::sizeHint();
        if (!m_wrap || !model())
            return hint;
        int height = 0;
        for (int l = 0; l < count(); ++l)
            if (!isSectionHidden(l))
                height = std::max(height, sectionSizeFromContents(l).height());
        if (height > 0)
            hint.setHeight(height);
        return hint;
    }

protected:
    QSize sectionSizeFromContents(int logicalIndex) const override
    {
        QSize size = QHeaderView::sectionSizeFromContents(logicalIndex);
        if (!m_wrap || !model())
            return size;
        const QString text = model()->headerData(logicalIndex, orientation(), Qt::DisplayRole).toString();
        // The room for the text is the section less a margin on each side, kept at least 1 pixel
        // so a zero-width section still gives a usable rectangle.
        const int room = std::max(sectionSize(logicalIndex) - 2 * textMargin(), 1);
        // Measuring inside a very tall box gives the height the wrapped text takes at that width.
        const QRect wrapped =
            fontMetrics().boundingRect(QRect(0, 0, room, 100000), Qt::AlignCenter | Qt::TextWordWrap, text);
        // The base size holds one text line; swapping that line's height for the wrapped height
        // keeps the base's padding. Example: base 24 with a 16-pixel line and a three-line wrap of
        // 48 gives 24 - 16 + 48 = 56; the outer max keeps at least the base.
        size.setHeight(std::max(size.height(), size.height() - fontMetrics().height() + wrapped.height()));
        return size;
    }

private:
    bool m_wrap = false;
};

DataGrid::DataGrid(QWidget *parent)
    : QWidget(parent),
      m_model(new vlm::data::DataSetModel(this)),
      m_view(new QTableView(this)),
      m_filterBar(new QWidget(this)),
      m_footerBar(nullptr),
      m_filterTimer(new QTimer(this))
{
    m_footerBar = new FooterBar(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_filterBar);
    layout->addWidget(m_view, 1);
    layout->addWidget(m_footerBar);
    m_filterBar->setObjectName(QStringLiteral("filterRow"));
    m_footerBar->setObjectName(QStringLiteral("footerRow"));
    // The footer row starts hidden; setFooterVisible shows it.
    m_footerBar->hide();
    {
        // A throwaway line edit gives the height the filter edits need, so the filter row fits
        // them exactly.
        QLineEdit probe;
        m_filterBar->setFixedHeight(probe.sizeHint().height());
    }

    // The custom header lets titles wrap (setTitleFit); the static_casts to TitleHeader further
    // down rely on it being installed here.
    m_view->setHorizontalHeader(new TitleHeader(m_view));
    m_view->setModel(m_model);
    m_view->setItemDelegate(new LookupDelegate(this));
    m_view->verticalHeader()->hide();
    // Rows as high as the footer row: a line of text and a small margin.
    m_view->verticalHeader()->setMinimumSectionSize(1);
    m_view->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 8);
    // Vertical scrolling steps whole rows; horizontal scrolling is by pixel, and layoutBars
    // follows each scroll-bar change so filter edits and footer cells stay over their columns.
    m_view->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    m_view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_view->setSelectionBehavior(QAbstractItemView::SelectItems);
    m_view->setWordWrap(false);
    QHeaderView *header = m_view->horizontalHeader();
    header->setSectionsClickable(true);
    // Users cannot drag columns and the header does not sort: order comes from m_columns
    // (moveColumn), and sorting goes through sortByColumn to the dataset.
    header->setSectionsMovable(false);
    header->setSortIndicatorShown(false);
    header->setHighlightSections(false);
    header->setStretchLastSection(false);

    // Typing in a filter edit restarts this 400 ms single-shot timer, so the filter runs once the
    // user pauses rather than on every key.
    m_filterTimer->setSingleShot(true);
    m_filterTimer->setInterval(400);
    connect(m_filterTimer, &QTimer::timeout, this, [this] {
        // A failure is shown only when the dataset gives an error text.
        if (!applyFilter() && m_dataSet && !m_dataSet->lastError().isEmpty())
            showError(this, m_dataSet->lastError());
    });

    // Header clicks arrive with the model column; m_logical maps it back to the grid position.
    // Ctrl+click adds the column to the sort or flips its direction, a plain click sorts by it
    // alone.
    connect(header, &QHeaderView::sectionClicked, this, [this](int l) {
        const int pos = int(m_logical.indexOf(l));
        if (pos < 0 || !m_columns.at(pos).sortable)
            return;
        const bool add = QApplication::keyboardModifiers().testFlag(Qt::ControlModifier);
        if (!sortByColumn(pos, add) && m_dataSet && !m_dataSet->lastError().isEmpty())
            showError(this, m_dataSet->lastError());
    });
    connect(header, &QHeaderView::sectionResized, this, [this](int l, int, int size) {
        // Widths applyColumns sets itself (m_applying) and the 0 size of a hidden section are not
        // stored, so only a user's drag changes the remembered width; a drag also cancels a
        // pending widen-to-content.
        if (!m_applying && size > 0) {
            const int pos = int(m_logical.indexOf(l));
            if (pos >= 0) {
                m_columns[pos].width = size;
                m_columns[pos].widenPending = false;
            }
        }
        layoutBars();
    });
    connect(header, &QHeaderView::sectionMoved, this, &DataGrid::layoutBars);
    connect(header, &QHeaderView::geometriesChanged, this, &DataGrid::layoutBars);
    connect(m_view->horizontalScrollBar(), &QScrollBar::valueChanged, this, &DataGrid::layoutBars);
    connect(m_view->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &current) { onViewCurrentChanged(current); });
    connect(m_view, &QTableView::doubleClicked, this, [this] { emit doubleClicked(); });
    connect(m_model, &vlm::data::DataSetModel::errorOccurred, this, [this](const QString &m) { showError(this, m); });
    // On each model reset the columns are bound to the new fields, the view's current cell follows
    // the dataset's row, and columns waiting to fit their content are widened now that rows may be
    // there.
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        bindColumns();
        syncFromDataSet();
        widenPendingColumns();
    });
    // The footer repaints whenever rows are added, removed or changed, since its counts and sums
    // depend on them.
    auto footer = [this] { m_footerBar->update(); };
    connect(m_model, &QAbstractItemModel::rowsInserted, this, footer);
    // Columns marked for widening before any row arrived are sized once rows are inserted.
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &DataGrid::widenPendingColumns);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, footer);
    connect(m_model, &QAbstractItemModel::dataChanged, this, footer);

    // The table gets key presses (copy, find, row keys) and resizes; the cell and title viewports
    // get mouse presses.
    m_view->installEventFilter(this);
    m_view->viewport()->installEventFilter(this);
    header->viewport()->installEventFilter(this);
}

DataGrid::~DataGrid()
{
    // The child widgets outlive this part of the object: nothing of theirs
    // may call back into it.
    if (m_findDialog)
        delete m_findDialog;
    m_filterTimer->stop();
    m_view->removeEventFilter(this);
    m_view->viewport()->removeEventFilter(this);
    m_view->horizontalHeader()->viewport()->removeEventFilter(this);
    disconnect(m_view->horizontalHeader(), nullptr, this, nullptr);
    disconnect(m_view->horizontalScrollBar(), nullptr, this, nullptr);
    disconnect(m_view->selectionModel(), nullptr, this, nullptr);
    disconnect(m_view, nullptr, this, nullptr);
    disconnect(m_model, nullptr, this, nullptr);
    if (m_dataSet)
        disconnect(m_dataSet, nullptr, this, nullptr);
    // The filter edits' handlers capture this, so they are cut off as well.
    for (QLineEdit *edit : std::as_const(m_filterEdits))
        disconnect(edit, nullptr, this, nullptr);
}

// Only one dataset is followed: the old one's signals to the grid are cut before the new one is
// connected, so its row changes no longer move this view.
void DataGrid::setDataSet(DataSet *dataSet)
{
    if (m_dataSet)
        disconnect(m_dataSet, nullptr, this, nullptr);
    m_dataSet = dataSet;
    if (dataSet)
        connect(dataSet, &DataSet::currentRowChanged, this, &DataGrid::syncFromDataSet);
    m_model->setDataSet(dataSet);  // resets the model, which binds the columns
    // Markers are redrawn from the new dataset's sort keys; with no dataset they are all cleared.
    updateSortMarkers();
}

void DataGrid::setColumns(const QList<GridColumn> &columns)
{
    // An empty list means no designed columns: bindColumns then makes one column per dataset
    // field. Filter texts are dropped because their positions belonged to the old columns.
    m_designed = !columns.isEmpty();
    m_columns = columns;
    for (GridColumn &c : m_columns)
        if (c.title.isEmpty())
            c.title = c.field;
    m_filterTexts = QStringList();
    bindColumns();
}

void DataGrid::setReadOnly(bool readOnly)
{
    m_readOnly = readOnly;
    m_model->setReadOnly(readOnly);
    // Unless read-only, editing starts on a double click, the platform edit key or any typed key;
    // read-only also makes the model refuse edits.
    m_view->setEditTriggers(readOnly ? QAbstractItemView::NoEditTriggers
                                     : QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                           QAbstractItemView::AnyKeyPressed);
}

// Resolves the columns' fields against the dataset (and makes one column
// per field when none are designed).
void DataGrid::bindColumns()
{
    // Generated columns start at the header's default width, titled with their field.
    if (!m_designed) {
        QList<GridColumn> cols;
        const int n = m_dataSet ? m_dataSet->fieldCount() : 0;
        for (int i = 0; i < n; ++i) {
            GridColumn c;
            c.field = m_dataSet->fieldName(i);
            c.title = c.field;
            c.width = m_view->horizontalHeader()->defaultSectionSize();
            // A column of the same field keeps what the user made of it.
            for (const GridColumn &old : std::as_const(m_columns))
                if (old.field.compare(c.field, Qt::CaseInsensitive) == 0) {
                    c = old;
                    break;
                }
            cols << c;
        }
        // Filter texts are kept by position, so they are dropped only when the column count
        // changes; the same count of other fields keeps them.
        if (cols.size() != m_columns.size())
            m_filterTexts.clear();
        m_columns = cols;
    }
    // m_logical[pos] is the model column of grid position pos, or -1 when the field is not in the
    // dataset or there is no dataset.
    m_logical.clear();
    for (const GridColumn &c : std::as_const(m_columns))
        m_logical << (m_dataSet ? m_dataSet->fieldIndex(c.field) : -1);
    // Padded or trimmed so there is exactly one filter text per column.
    while (m_filterTexts.size() < m_columns.size())
        m_filterTexts << QString();
    while (m_filterTexts.size() > m_columns.size())
        m_filterTexts.removeLast();
    applyColumns();
    rebuildFilterRow();
    updateSortMarkers();
}

void DataGrid::applyColumns()
{
    // m_applying marks the header changes below as the grid's own, so the sectionResized handler
    // does not store them as user widths.
    m_applying = true;
    QHeaderView *header = m_view->horizontalHeader();
    const int n = m_model->columnCount();
    // The visual order wanted: mapped model columns in grid order (a field shown twice counts
    // once), then every other model column. Example: m_logical {3, -1, 0} with 5 model columns
    // gives 3, 0, 1, 2, 4.
    QList<int> order;
    for (int l : std::as_const(m_logical))
        if (l >= 0 && !order.contains(l))
            order << l;
    for (int l = 0; l < n; ++l)
        if (!order.contains(l))
            order << l;
    // Placing sections left to right leaves earlier places settled; visualIndex is read again each
    // time because every move shifts the others.
    for (int i = 0; i < order.size(); ++i) {
        const int from = header->visualIndex(order.at(i));
        if (from != i && from >= 0)
            header->moveSection(from, i);
    }
    // Model columns no grid column shows are hidden.
    for (int l = 0; l < n; ++l)
        if (!m_logical.contains(l))
            header->setSectionHidden(l, true);
    // Each mapped column's title, check-box flag, width and visibility go to the model and header;
    // a field shown twice gets the settings of its later column.
    for (int pos = 0; pos < m_columns.size(); ++pos) {
        const int l = m_logical.at(pos);
        if (l < 0)
            continue;
        const GridColumn &c = m_columns.at(pos);
        m_model->setColumnTitle(l, c.title);
        m_model->setCheckColumn(l, c.checkBox);
        header->setSectionHidden(l, false);
        header->resizeSection(l, c.width);
        header->setSectionHidden(l, !c.visible);
    }
    m_applying = false;
    layoutBars();
}

// -1 both for a position out of range and for an unmapped column, so callers test one value.
int DataGrid::logical(int pos) const
{
    return pos >= 0 && pos < m_logical.size() ? m_logical.at(pos) : -1;
}

// Positions of columns that are visible and mapped to a model column, in grid order.
QList<int> DataGrid::visiblePositions() const
{
    QList<int> list;
    for (int pos = 0; pos < m_columns.size(); ++pos)
        if (m_columns.at(pos).visible && m_logical.at(pos) >= 0)
            list << pos;
    return list;
}

int DataGrid::columnPosition(const QString &field) const
{
    // Field names match without regard to case; the first column of the field wins.
    for (int pos = 0; pos < m_columns.size(); ++pos)
        if (m_columns.at(pos).field.compare(field, Qt::CaseInsensitive) == 0)
            return pos;
    return -1;
}

QString DataGrid::columnField(int pos) const
{
    return pos >= 0 && pos < m_columns.size() ? m_columns.at(pos).field : QString();
}

QString DataGrid::columnTitle(int pos) const
{
    return pos >= 0 && pos < m_columns.size() ? m_columns.at(pos).title : QString();
}

void DataGrid::setColumnTitle(int pos, const QString &title)
{
    if (pos < 0 || pos >= m_columns.size())
        return;
    m_columns[pos].title = title;
    // A longer title may widen the column (fitToTitle); a width change needs applyColumns to
    // resize the section, otherwise a wrapping header only needs its height recomputed for the new
    // text.
    const int width = m_columns.at(pos).width;
    fitToTitle(pos);
    if (m_logical.at(pos) >= 0)
        m_model->setColumnTitle(m_logical.at(pos), title);
    if (m_columns.at(pos).width != width)
        applyColumns();
    else if (m_titleFit == TitleFit::Wrap)
        static_cast<TitleHeader *>(m_view->horizontalHeader())->relayout();
}

void DataGrid::setTitleFit(TitleFit fit)
{
    m_titleFit = fit;
    static_cast<TitleHeader *>(m_view->horizontalHeader())->setWrap(fit == TitleFit::Wrap);
}

int DataGrid::titleWidth(int pos) const
{
    if (pos < 0 || pos >= m_columns.size())
        return 0;
    const auto *header = static_cast<const TitleHeader *>(m_view->horizontalHeader());
    const QFontMetrics metrics = header->fontMetrics();
    const QString title = m_columns.at(pos).title;
    int text = 0;
    // With wrapping a title needs only the width of its widest word, the rest going on further
    // lines; otherwise the whole title on one line. Example: "Received on" in a wrapping header
    // needs the advance of "Received", plus the margins and frame.
    if (m_titleFit == TitleFit::Wrap) {
        static const QRegularExpression blanks(QStringLiteral("\\s+"));
        for (const QString &word : title.split(blanks, Qt::SkipEmptyParts))
            text = std::max(text, metrics.horizontalAdvance(word));
    } else {
        text = metrics.horizontalAdvance(title);
    }
    // The margins on either side and the section's frame line.
    return text + 2 * header->textMargin() + 2;
}

void DataGrid::fitToTitle(int pos)
{
    // Only widens: a column already wider than its title keeps its width, and under TitleFit::Clip
    // nothing changes.
    if (m_titleFit == TitleFit::Clip || pos < 0 || pos >= m_columns.size())
        return;
    GridColumn &c = m_columns[pos];
    c.width = std::max(c.width, titleWidth(pos));
}

int DataGrid::columnWidth(int pos) const
{
    return pos >= 0 && pos < m_columns.size() ? m_columns.at(pos).width : 0;
}

void DataGrid::setColumnWidth(int pos, int width)
{
    if (pos < 0 || pos >= m_columns.size())
        return;
    // Negative widths become 0; an explicit width cancels a pending widen-to-content.
    m_columns[pos].width = std::max(0, width);
    m_columns[pos].widenPending = false;
    applyColumns();
}

bool DataGrid::isColumnVisible(int pos) const
{
    return pos >= 0 && pos < m_columns.size() && m_columns.at(pos).visible;
}

void DataGrid::setColumnVisible(int pos, bool visible)
{
    if (pos < 0 || pos >= m_columns.size())
        return;
    m_columns[pos].visible = visible;
    applyColumns();
    m_footerBar->update();
}

bool DataGrid::isColumnSortable(int pos) const
{
    return pos >= 0 && pos < m_columns.size() && m_columns.at(pos).sortable;
}

void DataGrid::setColumnSortable(int pos, bool sortable)
{
    // Takes effect at the next header click; no markers change.
    if (pos >= 0 && pos < m_columns.size())
        m_columns[pos].sortable = sortable;
}

FooterKind DataGrid::columnFooter(int pos) const
{
    return pos >= 0 && pos < m_columns.size() ? m_columns.at(pos).footer : FooterKind::None;
}

void DataGrid::setColumnFooter(int pos, FooterKind kind)
{
    if (pos >= 0 && pos < m_columns.size()) {
        m_columns[pos].footer = kind;
        m_footerBar->update();
    }
}

void DataGrid::moveColumn(int from, int to)
{
    const int n = int(m_columns.size());
    if (from < 0 || from >= n || to < 0 || to >= n || from == to)
        return;
    // The three per-position lists move together so each column keeps its model column and filter
    // text. Example: moving 0 to 2 turns [A, B, C] into [B, C, A]; the filter edits are then
    // rebuilt in that order.
    m_columns.move(from, to);
    m_logical.move(from, to);
    m_filterTexts.move(from, to);
    applyColumns();
    rebuildFilterRow();
}

int DataGrid::bestFitWidth(int pos) const
{
    // The wider of the content's size hint and the title's size hint for the column's model
    // column; 0 for an unmapped column.
    const int l = logical(pos);
    if (l < 0)
        return 0;
    // Called through QAbstractItemView, where sizeHintForColumn is public; the virtual call still
    // reaches QTableView's protected override.
    const QAbstractItemView *v = m_view;
    return std::max(v->sizeHintForColumn(l), m_view->horizontalHeader()->sectionSizeHint(l));
}

void DataGrid::optimizeColumnWidths()
{
    for (int pos = int(m_columns.size()) - 1; pos >= 0; --pos)
        if (logical(pos) >= 0) {
            // Every mapped column gets its best fit plus 5 pixels, narrowing as well as widening,
            // and one applyColumns then sets them all.
            m_columns[pos].width = bestFitWidth(pos) + 5;
            m_columns[pos].widenPending = false;
        }
    applyColumns();
}

void DataGrid::widenToContent(int pos)
{
    if (pos < 0 || pos >= m_columns.size())
        return;
    // The mark is cleared once the column is sized; with no rows yet it waits for rowsInserted or
    // a model reset.
    m_columns[pos].widenPending = true;
    widenPendingColumns();
}

// The content can be measured only with rows in the grid; the titles alone
// would make date and text columns too narrow.
void DataGrid::widenPendingColumns()
{
    // Without an open, non-empty dataset the marks stay set for a later call.
    if (!m_dataSet || !m_dataSet->isOpen() || m_dataSet->isEmpty())
        return;
    bool changed = false;
    for (int pos = 0; pos < m_columns.size(); ++pos) {
        GridColumn &c = m_columns[pos];
        if (!c.widenPending || logical(pos) < 0)
            continue;
        c.widenPending = false;
        // Never narrows: a column already wider than its content plus 5 keeps its width.
        c.width = std::max(c.width, bestFitWidth(pos) + 5);
        changed = true;
    }
    if (changed)
        applyColumns();
}

// --- filter row ------------------------------------------------------------------

void DataGrid::rebuildFilterRow()
{
    // One new edit per column, each showing its stored text, so positions in m_filterEdits and
    // m_filterTexts match.
    qDeleteAll(m_filterEdits);
    m_filterEdits.clear();
    for (int pos = 0; pos < m_columns.size(); ++pos) {
        auto *edit = new QLineEdit(m_filterBar);
        edit->setObjectName(QStringLiteral("filter_%1").arg(m_columns.at(pos).field));
        edit->setText(m_filterTexts.value(pos));
        connect(edit, &QLineEdit::textEdited, this, [this, edit](const QString &text) {
            // The position is looked up at each keystroke; the text is stored and the 400 ms timer
            // restarted.
            const int p = int(m_filterEdits.indexOf(edit));
            if (p >= 0)
                m_filterTexts[p] = text;
            m_filterTimer->start();
        });
        connect(edit, &QLineEdit::returnPressed, this, [this] {
            // Return applies the filter at once and cancels the pending timer.
            m_filterTimer->stop();
            if (!applyFilter() && m_dataSet && !m_dataSet->lastError().isEmpty())
                showError(this, m_dataSet->lastError());
        });
        m_filterEdits << edit;
    }
    layoutBars();
}

void DataGrid::layoutBars()
{
    QHeaderView *header = m_view->horizontalHeader();
    const int x0 = m_view->viewport()->geometry().x();
    const int right = x0 + m_view->viewport()->width();
    for (int pos = 0; pos < m_filterEdits.size(); ++pos) {
        QLineEdit *edit = m_filterEdits.at(pos);
        const int l = logical(pos);
        // Unmapped and hidden columns show no edit.
        if (l < 0 || header->isSectionHidden(l)) {
            edit->hide();
            continue;
        }
        const int x = x0 + header->sectionViewportPosition(l);
        const int w = header->sectionSize(l);
        // An edit whose column is scrolled wholly out of the viewport is hidden. Example: viewport
        // at x0 = 1, a section at viewport position -150 and width 100 spans -149 to -49, which
        // ends left of 1.
        if (x + w <= x0 || x >= right) {
            edit->hide();
            continue;
        }
        edit->setGeometry(x, 0, w, m_filterBar->height());
        edit->show();
    }
    m_footerBar->update();
}

void DataGrid::setFilterRowVisible(bool visible)
{
    m_filterBar->setVisible(visible);
}

bool DataGrid::isFilterRowVisible() const
{
    // isHidden rather than isVisible: the row counts as shown even while the grid itself is off
    // screen.
    return !m_filterBar->isHidden();
}

QString DataGrid::filterText(int pos) const
{
    return m_filterTexts.value(pos);
}

void DataGrid::setFilterText(int pos, const QString &text)
{
    if (pos < 0 || pos >= m_filterTexts.size())
        return;
    // Stores the text and shows it without applying; applyFilter must follow. setText does not
    // emit textEdited, so the timer is not started.
    m_filterTexts[pos] = text;
    if (pos < m_filterEdits.size())
        m_filterEdits.at(pos)->setText(text);
}

bool DataGrid::applyFilter()
{
    m_filterTimer->stop();
    // With no dataset there is nothing to filter, which counts as success.
    if (!m_dataSet)
        return true;
    // Every non-empty filter text goes to the dataset in one call, keyed by its column's field; no
    // texts means an empty map. Two columns of one field share one entry, the later column's text
    // winning.
    QHash<QString, QString> filters;
    for (int pos = 0; pos < m_columns.size(); ++pos)
        if (!m_filterTexts.value(pos).isEmpty())
            filters.insert(m_columns.at(pos).field, m_filterTexts.at(pos));
    const bool ok = m_dataSet->setTextFilters(filters);
    m_footerBar->update();
    return ok;
}

bool DataGrid::clearFilter()
{
    for (int pos = 0; pos < m_filterTexts.size(); ++pos)
        setFilterText(pos, QString());
    return applyFilter();
}

// --- sorting ---------------------------------------------------------------------------

bool DataGrid::sortByColumn(int pos, bool add)
{
    if (!m_dataSet || pos < 0 || pos >= m_columns.size())
        return false;
    const QString field = m_columns.at(pos).field;
    QList<DataSet::SortKey> keys = m_dataSet->sortKeys();
    int found = -1;
    for (int i = 0; i < keys.size(); ++i)
        if (keys.at(i).field.compare(field, Qt::CaseInsensitive) == 0)
            found = i;
    // Examples with keys [A asc, B asc]: Ctrl+click on B flips it to descending, Ctrl+click on C
    // appends C ascending, a plain click on A gives [A asc]. A plain click on the only key flips
    // its direction.
    if (add) {
        if (found >= 0)
            keys[found].ascending = !keys.at(found).ascending;
        else
            keys << DataSet::SortKey{field, true};
    } else if (found >= 0 && keys.size() == 1) {
        keys[0].ascending = !keys.at(0).ascending;
    } else {
        keys = {DataSet::SortKey{field, true}};
    }
    const bool ok = m_dataSet->setSort(keys);
    // Markers are redrawn from the dataset's keys even after a failure, so they show what the
    // dataset holds.
    updateSortMarkers();
    return ok;
}

QList<DataGrid::SortColumn> DataGrid::sortColumns() const
{
    QList<SortColumn> list;
    if (!m_dataSet)
        return list;
    for (const DataSet::SortKey &k : m_dataSet->sortKeys()) {
        const int pos = columnPosition(k.field);
        if (pos >= 0)
            list << SortColumn{pos, k.ascending};
    }
    return list;
}

bool DataGrid::clearSort()
{
    const bool ok = !m_dataSet || m_dataSet->setSort({});
    updateSortMarkers();
    return ok;
}

void DataGrid::updateSortMarkers()
{
    // All markers are cleared first so fields no longer sorted lose theirs.
    for (int l = 0; l < m_model->columnCount(); ++l)
        m_model->setColumnMarker(l, QString());
    if (!m_dataSet)
        return;
    const QList<DataSet::SortKey> keys = m_dataSet->sortKeys();
    // Each sorted field's title gets an up arrow for ascending or a down arrow for descending;
    // with more than one key its rank follows, so [A asc, B desc] marks A with up-arrow 1 and B
    // with down-arrow 2.
    for (int i = 0; i < keys.size(); ++i) {
        const int l = m_dataSet->fieldIndex(keys.at(i).field);
        if (l < 0)
            continue;
        QString marker = keys.at(i).ascending ? QStringLiteral("\u25B2") : QStringLiteral("\u25BC");
        if (keys.size() > 1)
            marker += QString::number(i + 1);
        m_model->setColumnMarker(l, marker);
    }
}

// --- footer -----------------------------------------------------------------------------

void DataGrid::setFooterVisible(bool visible)
{
    m_footerBar->setVisible(visible);
}

bool DataGrid::isFooterVisible() const
{
    return !m_footerBar->isHidden();
}

QVariant DataGrid::footerValue(int pos) const
{
    const int l = logical(pos);
    // No value for an unmapped column, a missing or closed dataset, or FooterKind::None.
    if (!m_dataSet || !m_dataSet->isOpen() || l < 0)
        return QVariant();
    switch (columnFooter(pos)) {
    case FooterKind::None:
        return QVariant();
    case FooterKind::Count:
        return m_dataSet->rowCount();
    case FooterKind::Sum:
        // Over every row of the list, also those a paged list does not hold.
        return m_dataSet->sum(l);
    }
    return QVariant();
}

QString DataGrid::footerText(int pos) const
{
    return vlm::data::displayText(footerValue(pos));
}

QString DataGrid::paintedFooterText(int pos) const
{
    // While the dataset is still counting, a count cell is painted blank, so painting does not ask
    // for a count not yet known.
    if (m_dataSet && m_dataSet->isCounting() && columnFooter(pos) == FooterKind::Count)
        return QString();
    return footerText(pos);
}

// --- position -----------------------------------------------------------------------------

GridPosition DataGrid::savePosition() const
{
    // A closed dataset gives an invalid position, which restorePosition passes over.
    GridPosition p;
    if (!m_dataSet || !m_dataSet->isOpen())
        return p;
    const int current = m_dataSet->currentRow();
    // rowAt(0) is -1 when no row is at the viewport's top; the current row, or 0, stands in.
    // Example: top row 20 and current row 25 give offset 5.
    int top = m_view->rowAt(0);
    if (top < 0)
        top = std::max(0, current);
    p.valid = true;
    p.topRow = top;
    p.offset = current < 0 ? 0 : current - top;
    const QString keyColumn = m_dataSet->keyColumn();
    // No key is taken for a row being inserted, so restoring falls back to the top row and offset.
    if (current >= 0 && !keyColumn.isEmpty() && m_dataSet->hasField(keyColumn)
        && m_dataSet->state() != vlm::data::DataSet::State::Insert)
        p.key = m_dataSet->value(keyColumn);
    return p;
}

bool DataGrid::restorePosition(const GridPosition &position)
{
    // Nothing to restore counts as success.
    if (!position.valid || !m_dataSet || !m_dataSet->isOpen() || m_dataSet->isEmpty())
        return true;
    const QString keyColumn = m_dataSet->keyColumn();
    // A key match finds the record even after rows were added or removed above it; failing that,
    // the old top row is gone to and the offset moved by. Example: top 20, offset 5 ends on row
    // 25.
    const bool byKey = position.key.isValid() && !keyColumn.isEmpty() && m_dataSet->hasField(keyColumn)
                       && m_dataSet->locate(keyColumn, position.key);
    if (!byKey) {
        if (!m_dataSet->gotoBookmark(position.topRow))
            return false;
        if (position.offset != 0 && !m_dataSet->moveBy(position.offset))
            return false;
    }
    // Waits for the count of a paged list only when the row is past what
    // is known of it.
    const int rows = position.topRow < m_dataSet->knownRowCount() ? m_dataSet->knownRowCount() : m_dataSet->rowCount();
    // Keeps the top row inside a list that shrank; rows is at least 1 because the list is not
    // empty. Example: top row 50 in a list now 30 long puts row 29 at the top.
    const int top = std::clamp(position.topRow, 0, rows - 1);
    const int col = std::max(0, m_view->currentIndex().column());
    // The old top row goes to the top first, then the current row is only brought into view, so
    // the view looks as before when both still fit.
    m_view->scrollTo(m_model->index(top, col), QAbstractItemView::PositionAtTop);
    m_view->scrollTo(m_model->index(m_dataSet->currentRow(), col), QAbstractItemView::EnsureVisible);
    return true;
}

bool DataGrid::postAndReload()
{
    if (!m_dataSet)
        return true;
    // A closed dataset is opened and then reopened with no position to restore. Each failing step
    // returns false and skips the rest.
    GridPosition position;
    if (m_dataSet->isOpen())
        position = savePosition();
    else if (!m_dataSet->open())
        return false;
    if (!m_dataSet->postPendingEdit())
        return false;
    // The first field's value is read before reopening; if the restored row holds another value
    // there, the row with the old value is located without regard to case, so the cursor returns
    // to the same record when the position moved elsewhere.
    const QVariant firstValue = m_dataSet->fieldCount() > 0 ? m_dataSet->value(0) : QVariant();
    if (!m_dataSet->reopen())
        return false;
    restorePosition(position);
    if (firstValue.isValid() && !m_dataSet->isEmpty() && m_dataSet->value(0) != firstValue)
        m_dataSet->locate(m_dataSet->fieldName(0), firstValue, DataSet::CaseInsensitive);
    return true;
}

// --- current row --------------------------------------------------------------------------

void DataGrid::setCellFunction(CellFunction function)
{
    // A null function clears the model's function.
    if (!function) {
        m_model->setCellFunction(nullptr);
        return;
    }
    m_model->setCellFunction([this, function](int row, int column, int role) {
        // The grid's function takes a field name; the wrapper turns the model's column into that
        // name and gives an invalid value with no dataset.
        return m_dataSet ? function(row, m_dataSet->fieldName(column), role) : QVariant();
    });
}

int DataGrid::currentColumn() const
{
    const QModelIndex i = m_view->currentIndex();
    // The grid position of the current cell's model column; -1 with no current cell or when that
    // model column is unmapped.
    return i.isValid() ? int(m_logical.indexOf(i.column())) : -1;
}

void DataGrid::setCurrentColumn(int pos)
{
    const int l = logical(pos);
    if (l < 0 || !m_dataSet || m_dataSet->currentRow() < 0)
        return;
    // m_syncing keeps onViewCurrentChanged from treating this as a user move.
    m_syncing = true;
    m_view->setCurrentIndex(m_model->index(m_dataSet->currentRow(), l));
    m_syncing = false;
}

void DataGrid::syncFromDataSet()
{
    if (!m_dataSet)
        return;
    const int row = m_dataSet->currentRow();
    m_syncing = true;
    // With no dataset row, or one the model does not hold, the view has no current cell.
    if (row < 0 || row >= m_model->rowCount()) {
        m_view->selectionModel()->clearCurrentIndex();
    } else {
        int col = m_view->currentIndex().column();
        // The current column is kept; with none, or a hidden one, the first visible column is
        // used, or model column 0 when none is visible.
        if (col < 0 || m_view->horizontalHeader()->isSectionHidden(col)) {
            const QList<int> visible = visiblePositions();
            col = visible.isEmpty() ? 0 : logical(visible.first());
        }
        const QModelIndex idx = m_model->index(row, col);
        if (m_view->currentIndex() != idx)
            m_view->setCurrentIndex(idx);
        m_view->scrollTo(idx);
    }
    m_syncing = false;
}

void DataGrid::onViewCurrentChanged(const QModelIndex &current)
{
    // A move the grid made itself, one to the row already current, or an invalid index does not
    // move the dataset.
    if (m_syncing || !m_dataSet || !current.isValid() || current.row() == m_dataSet->currentRow())
        return;
    // No current row in an open list: a row is being removed, and the view
    // moves its own current index before the list sets its new row.
    if (m_dataSet->currentRow() < 0 && !m_dataSet->isEmpty())
        return;
    // When the dataset refuses the move, the view's cell is set back to the dataset's row on the
    // next event-loop turn, after the view finishes its own change, and the error is shown.
    if (!m_dataSet->moveTo(current.row()) && !m_dataSet->lastError().isEmpty()) {
        const QString error = m_dataSet->lastError();
        QTimer::singleShot(0, this, &DataGrid::syncFromDataSet);
        showError(this, error);
    }
}

// --- find, copy, events --------------------------------------------------------------------

bool DataGrid::findNext(const QString &text, int pos, bool matchCase)
{
    if (!m_dataSet || m_dataSet->isEmpty() || text.isEmpty())
        return false;
    // pos >= 0 limits the search to that column; -1 searches every visible column. Matching is on
    // the cell's display text containing the text.
    const QList<int> positions = pos >= 0 ? QList<int>{pos} : visiblePositions();
    if (m_dataSet->isPaged()) {
        // The server searches the rows the client does not hold.
        QList<int> fields;
        for (int p : positions)
            if (logical(p) >= 0)
                fields << logical(p);
        // findText gets the model columns and the row to start from; the column to make current is
        // then the first, in grid order, whose cell in the found row contains the text.
        const int row = m_dataSet->findText(fields, text, matchCase, m_dataSet->currentRow());
        if (row < 0 || (row != m_dataSet->currentRow() && !m_dataSet->moveTo(row)))
            return false;
        for (int p : positions)
            if (logical(p) >= 0
                && m_dataSet->displayText(row, logical(p)).contains(text, matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive)) {
                setCurrentColumn(p);
                break;
            }
        return true;
    }
    const int n = m_dataSet->rowCount();
    const int start = m_dataSet->currentRow();
    // step runs 1 to n so the current row is tested last. Example: 10 rows, current 7: rows 8, 9,
    // 0, 1 … 7; with no current row (start -1) it runs 0 to 9.
    for (int step = 1; step <= n; ++step) {
        const int row = (start + step) % n;
        for (int p : positions) {
            const int l = logical(p);
            if (l < 0)
                continue;
            if (m_dataSet->displayText(row, l).contains(text, matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive)) {
                if (row != m_dataSet->currentRow() && !m_dataSet->moveTo(row))
                    return false;
                setCurrentColumn(p);
                return true;
            }
        }
    }
    return false;
}

void DataGrid::showFindDialog()
{
    // One dialog per grid, made on first use and kept; showing it again brings it to the front.
    if (!m_findDialog)
        m_findDialog = new FindDialog(this);
    m_findDialog->show();
    m_findDialog->raise();
    m_findDialog->activateWindow();
}

QString DataGrid::selectionText() const
{
    // With nothing selected the current cell alone is copied.
    QModelIndexList indexes = m_view->selectionModel()->selectedIndexes();
    if (indexes.isEmpty() && m_view->currentIndex().isValid())
        indexes << m_view->currentIndex();
    QList<int> rows, cols;
    // The copy is a rectangle of the rows and visible columns holding any selected cell; cells
    // inside it that are not selected stay empty between the tabs.
    for (const QModelIndex &i : std::as_const(indexes)) {
        if (m_view->horizontalHeader()->isSectionHidden(i.column()))
            continue;
        if (!rows.contains(i.row()))
            rows << i.row();
        if (!cols.contains(i.column()))
            cols << i.column();
    }
    std::sort(rows.begin(), rows.end());
    QHeaderView *header = m_view->horizontalHeader();
    // Columns sort by visual index, so the copy follows the on-screen order rather than the
    // model's.
    std::sort(cols.begin(), cols.end(), [header](int a, int b) { return header->visualIndex(a) < header->visualIndex(b); });
    QStringList lines;
    for (int r : std::as_const(rows)) {
        QStringList cells;
        for (int c : std::as_const(cols)) {
            const QModelIndex i = m_model->index(r, c);
            cells << (m_view->selectionModel()->isSelected(i) || i == m_view->currentIndex()
                          ? m_model->data(i).toString()
                          : QString());
        }
        lines << cells.join(QLatin1Char('\t'));
    }
    return lines.join(QLatin1Char('\n'));
}

void DataGrid::copy()
{
    QGuiApplication::clipboard()->setText(selectionText());
}

void DataGrid::setRowKeys(bool enabled, std::function<bool()> confirmDelete)
{
    m_rowKeys = enabled;
    m_confirmDelete = std::move(confirmDelete);
}

bool DataGrid::eventFilter(QObject *watched, QEvent *event)
{
    // Mouse presses on the cells or titles are reported and then passed on.
    if (event->type() == QEvent::MouseButtonPress &&
        (watched == m_view->viewport() || watched == m_view->horizontalHeader()->viewport())) {
        emit mousePressed(this, static_cast<QMouseEvent *>(event)->button());
    } else if (watched == m_view && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Copy and Find are consumed here so the table does not handle them as well.
        if (key->matches(QKeySequence::Copy)) {
            copy();
            return true;
        }
        if (key->matches(QKeySequence::Find)) {
            showFindDialog();
            return true;
        }
        if (m_rowKeys && m_dataSet && m_dataSet->isOpen()) {
            // Insert adds a row; Ctrl+Delete deletes the current one only in a non-empty list when
            // a confirm callback is set and agrees. Both keys are consumed even when nothing
            // happens.
            const bool insertKey = key->key() == Qt::Key_Insert && key->modifiers() == Qt::NoModifier;
            const bool deleteKey = key->key() == Qt::Key_Delete && key->modifiers() == Qt::ControlModifier;
            if (insertKey || deleteKey) {
                bool done = true;
                if (insertKey)
                    done = m_dataSet->insert();
                else if (!m_dataSet->isEmpty() && m_confirmDelete && m_confirmDelete())
                    done = m_dataSet->deleteRow();
                if (!done && m_dataSet && !m_dataSet->lastError().isEmpty())
                    showError(this, m_dataSet->lastError());
                return true;
            }
        }
    } else if (watched == m_view && event->type() == QEvent::Resize) {
        // Deferred to the event loop so the bars are laid out against the viewport's new geometry.
        QTimer::singleShot(0, this, &DataGrid::layoutBars);
    }
    return QWidget::eventFilter(watched, event);
}

// --- find dialog -----------------------------------------------------------------------------

FindDialog::FindDialog(DataGrid *grid) : QDialog(grid), m_grid(grid)
{
    // Modeless: showFindDialog uses show(), so the user can keep working in the grid between
    // searches.
    setObjectName(QStringLiteral("FindDialog"));
    setWindowTitle(QStringLiteral("Find"));
    m_text = new QLineEdit(this);
    m_text->setObjectName(QStringLiteral("eFindText"));
    m_matchCase = new QCheckBox(QStringLiteral("Match case"), this);
    m_matchCase->setObjectName(QStringLiteral("cbMatchCase"));
    m_columnOnly = new QCheckBox(QStringLiteral("Current column only"), this);
    m_columnOnly->setObjectName(QStringLiteral("cbColumnOnly"));
    auto *status = new QLabel(this);
    status->setObjectName(QStringLiteral("lStatus"));
    auto *find = new QPushButton(QStringLiteral("Find next"), this);
    find->setObjectName(QStringLiteral("bFindNext"));
    find->setDefault(true);
    auto *close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("bClose"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_text);
    layout->addWidget(m_matchCase);
    layout->addWidget(m_columnOnly);
    layout->addWidget(status);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(find);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    connect(find, &QPushButton::clicked, this, &FindDialog::findNext);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
}

void FindDialog::findNext()
{
    // With "Current column only" the search is limited to the current cell's grid position; with
    // no current cell that is -1, which searches all visible columns.
    const int pos = m_columnOnly->isChecked() ? m_grid->currentColumn() : -1;
    const bool found = m_grid->findNext(m_text->text(), pos, m_matchCase->isChecked());
    // The status label is found by its object name, since no pointer to it is kept; a hit clears
    // it.
    findChild<QLabel *>(QStringLiteral("lStatus"))->setText(found ? QString() : QStringLiteral("Not found."));
}

}  // namespace vlm::widgets
