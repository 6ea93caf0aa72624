#include "widgets/gridprinter.h"

#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPalette>
#include <QPrinter>
#include <QRegularExpression>
#include <QTextLayout>
#include <QToolTip>

#include <algorithm>
#include <memory>
#include <numeric>
#include <vector>

#include "data/dataset.h"
#include "widgets/datagrid.h"

namespace vlm::widgets {

namespace {

// The printout is laid out in screen pixels, 96 to the inch.
constexpr double PixelsPerInch = 96.0;
constexpr double PointsPerInch = 72.0;
constexpr double Padding = 2;
constexpr int BodyPixels = 11;
// The smallest body text the table is scaled to (6 points).
constexpr int ReadableBodyPixels = 8;
constexpr double MinimumScale = double(ReadableBodyPixels) / BodyPixels;
// Keeps the outer frame lines whole inside the paper.
constexpr double EdgeGap = 1;
// Spare width of a column narrowed to its widest word, so that rounding in
// the text layout does not break that word.
constexpr double WordSlack = 1;

QFont printFont(int pixels, bool bold, bool italic)
{
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(pixels);
    f.setBold(bold);
    f.setItalic(italic);
    return f;
}

// A4 without margins.
void setUpListPage(QPrinter *printer, QPageLayout::Orientation orientation)
{
    printer->setPageSize(QPageSize(QPageSize::A4));
    printer->setPageOrientation(orientation);
    printer->setFullPage(true);
    printer->setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
}

// Distance from the paper's edges to what is printed: the printer's
// unprintable border (none for a PDF file), in pixels.
double edgeInset(const QPrinter *printer)
{
    QPageLayout layout = printer->pageLayout();
    layout.setUnits(QPageLayout::Point);
    const QMarginsF m = layout.minimumMargins();
    const double widest = std::max({m.left(), m.top(), m.right(), m.bottom(), 0.0});
    return widest * PixelsPerInch / PointsPerInch + EdgeGap;
}

// Width of an A4 page in pixels in the given orientation.
double a4Width(QPageLayout::Orientation orientation)
{
    const QSizeF size = QPageSize(QPageSize::A4).size(QPageSize::Inch) * PixelsPerInch;
    return orientation == QPageLayout::Portrait ? size.width() : size.height();
}

// Cell text as one block; line ends inside it start new lines.
QString cellText(QString text)
{
    text.replace(QLatin1String("\r\n"), QString(QChar::LineSeparator));
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    text.replace(QLatin1Char('\r'), QChar::LineSeparator);
    return text;
}

// Widest word of the text (what word wrapping cannot make narrower).
double widestWord(const QString &text, const QFontMetricsF &metrics)
{
    static const QRegularExpression spaces(QStringLiteral("[\\s\\x{2028}]+"));
    double widest = 0;
    const QStringList words = cellText(text).split(spaces, Qt::SkipEmptyParts);
    for (const QString &word : words)
        widest = std::max(widest, metrics.horizontalAdvance(word));
    return widest;
}

// Column widths that add up to `room` when the wanted ones are wider: the
// columns shrink in proportion to their wanted widths, none below its
// least width. Needs the least widths to fit.
std::vector<double> shrinkToRoom(const std::vector<double> &wanted, const std::vector<double> &least, double room)
{
    const size_t n = wanted.size();
    std::vector<double> widths(n);
    std::vector<bool> atLeast(n, false);
    for (;;) {
        double fixed = 0, free = 0;
        for (size_t i = 0; i < n; ++i)
            (atLeast[i] ? fixed : free) += atLeast[i] ? least[i] : wanted[i];
        const double factor = free > 0 ? std::max(0.0, room - fixed) / free : 0;
        bool changed = false;
        for (size_t i = 0; i < n; ++i) {
            if (!atLeast[i] && wanted[i] * factor < least[i]) {
                atLeast[i] = true;
                changed = true;
            }
        }
        if (changed)
            continue;
        for (size_t i = 0; i < n; ++i)
            widths[i] = atLeast[i] ? least[i] : wanted[i] * factor;
        return widths;
    }
}

struct PrintColumn {
    int field;
    QString title;
    double width;  // table units: pixels at scale 1
};

// How the table goes on the paper.
struct ListLayout {
    QList<PrintColumn> columns;
    QPageLayout::Orientation orientation = QPageLayout::Portrait;
    double scale = 1;  // of the table: its fonts, frames and widths
};

ListLayout planList(const DataGrid *grid, const data::DataSet *rows, QPrinter *printer)
{
    ListLayout plan;
    if (!rows)
        return plan;
    for (int pos = 0; pos < grid->columnCount(); ++pos) {
        if (!grid->isColumnVisible(pos))
            continue;
        const int field = rows->isOpen() ? rows->fieldIndex(grid->columnField(pos)) : -1;
        plan.columns << PrintColumn{field, grid->columnTitle(pos), double(std::max(grid->columnWidth(pos), 0))};
    }
    if (plan.columns.isEmpty())
        return plan;

    // The least width of a column holds the widest word of its title and,
    // as far as the grid's width allows, of its cells.
    const QFontMetricsF headerMetrics(printFont(BodyPixels, true, false), printer);
    const QFontMetricsF bodyMetrics(printFont(BodyPixels, false, false), printer);
    const int rowCount = rows->isOpen() ? rows->rowCount() : 0;
    std::vector<double> wanted, least;
    for (const PrintColumn &c : std::as_const(plan.columns)) {
        double cells = 0;
        if (c.field >= 0)
            for (int row = 0; row < rowCount; ++row)
                cells = std::max(cells, widestWord(rows->displayText(row, c.field), bodyMetrics));
        const double title = widestWord(c.title, headerMetrics);
        least.push_back(std::max(title, std::min(cells, c.width - 2 * Padding)) + 2 * Padding + WordSlack);
        wanted.push_back(std::max(c.width, least.back()));
    }
    const double wantedSum = std::accumulate(wanted.begin(), wanted.end(), 0.0);
    const double leastSum = std::accumulate(least.begin(), least.end(), 0.0);
    const double inset = edgeInset(printer);
    auto room = [inset](QPageLayout::Orientation o) { return a4Width(o) - 2 * inset; };

    std::vector<double> widths = wanted;
    if (wantedSum <= room(QPageLayout::Portrait)) {
        plan.orientation = QPageLayout::Portrait;
    } else {
        plan.orientation = QPageLayout::Landscape;
        const double width = room(QPageLayout::Landscape);
        if (wantedSum > width) {
            // Scaled so that the grid's widths fit, but never below the
            // readable size, and further where the widest words need it;
            // the columns narrow from there and their text wraps.
            plan.scale = std::clamp(width / wantedSum, MinimumScale, 1.0);
            plan.scale = std::min(plan.scale, width / leastSum);
            if (plan.scale >= MinimumScale) {
                widths = shrinkToRoom(wanted, least, width / plan.scale);
            } else {
                // Words break inside the columns.
                plan.scale = MinimumScale;
                for (size_t i = 0; i < widths.size(); ++i)
                    widths[i] = least[i] * (width / plan.scale) / leastSum;
            }
        }
    }
    for (qsizetype i = 0; i < plan.columns.size(); ++i)
        plan.columns[i].width = widths[size_t(i)];
    return plan;
}

// Lays the text out in lines of the given width; returns its height.
double layOutText(QTextLayout &layout, double width)
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    layout.beginLayout();
    double y = 0;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(std::max(width, 1.0));
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    return y;
}

// One row of the table laid out for printing: the text of each cell in
// lines within its column.
class PrintRow
{
public:
    PrintRow(const QList<PrintColumn> &columns, const QStringList &texts, const QFont &font, QPaintDevice *device)
    {
        for (qsizetype i = 0; i < columns.size(); ++i) {
            auto layout = std::make_unique<QTextLayout>(cellText(texts.value(i)), font, device);
            m_height = std::max(m_height, layOutText(*layout, columns.at(i).width - 2 * Padding));
            m_cells.push_back(std::move(layout));
        }
    }

    double textHeight() const { return m_height; }

    // Where a part of the text that starts at `from` ends when it may reach
    // `limit`: at a line end in every cell, so that no line is cut.
    double breakBefore(double from, double limit) const
    {
        double end = limit;
        for (const auto &cell : m_cells) {
            for (int i = 0; i < cell->lineCount(); ++i) {
                const QTextLine line = cell->lineAt(i);
                if (line.y() >= from && line.y() < limit && line.y() + line.height() > limit) {
                    end = std::min(end, line.y());
                    break;
                }
            }
        }
        return end > from ? end : limit;
    }

    // Draws the lines of the text from `from` up to `to` into the cells of
    // a row part whose top left corner is `origin`.
    void draw(QPainter &painter, const QList<PrintColumn> &columns, QPointF origin, double from, double to,
              const QColor &background) const
    {
        const double height = to - from + 2 * Padding;
        double x = origin.x();
        for (size_t i = 0; i < m_cells.size(); ++i) {
            const QRectF cell(x, origin.y(), columns.at(qsizetype(i)).width, height);
            if (background.isValid())
                painter.fillRect(cell, background);
            painter.save();
            painter.setClipRect(cell.adjusted(Padding, Padding, -Padding, -Padding));
            const QTextLayout &layout = *m_cells[i];
            for (int l = 0; l < layout.lineCount(); ++l) {
                const QTextLine line = layout.lineAt(l);
                if (line.y() >= from && line.y() < to)
                    line.draw(&painter, QPointF(cell.left() + Padding, cell.top() + Padding - from));
            }
            painter.restore();
            painter.setPen(Qt::black);
            painter.drawRect(cell);
            x += cell.width();
        }
    }

private:
    std::vector<std::unique_ptr<QTextLayout>> m_cells;
    double m_height = 0;
};

}  // namespace

GridPrinter::GridPrinter(const DataGrid *grid) : m_grid(grid) {}

void GridPrinter::setTitle(const QString &title)
{
    m_title = title;
}

void GridPrinter::setPageFooter(const QString &footer)
{
    m_pageFooter = footer;
}

void GridPrinter::setUpPrinter(QPrinter *printer) const
{
    setUpListPage(printer, planList(m_grid, m_grid->dataSet(), printer).orientation);
}

void GridPrinter::print(QPrinter *printer) const
{
    const ListLayout plan = planList(m_grid, m_grid->dataSet(), printer);
    setUpListPage(printer, plan.orientation);

    QPainter painter;
    if (!painter.begin(printer))
        return;
    const double resolution = printer->resolution() / PixelsPerInch;
    const QTransform pageTransform = QTransform::fromScale(resolution, resolution);
    const QTransform tableTransform = QTransform::fromScale(resolution * plan.scale, resolution * plan.scale);
    const QRectF paper = printer->paperRect(QPrinter::DevicePixel);
    const double inset = edgeInset(printer);
    const QRectF printable = QRectF(QPointF(0, 0), paper.size() / resolution).adjusted(inset, inset, -inset, -inset);

    const QFont titleFont = printFont(16, true, false);
    const QFont footerFont = printFont(13, false, true);
    const QFont headerFont = printFont(BodyPixels, true, false);
    const QFont bodyFont = printFont(BodyPixels, false, false);
    const double titleHeight = QFontMetricsF(titleFont, printer).height() * 2;
    const double footerHeight = QFontMetricsF(footerFont, printer).height() + 2 * Padding;
    const QColor headerBackground = QToolTip::palette().color(QPalette::ToolTipBase);

    // The table's own units: page pixels divided by its scale.
    const double left = printable.left() / plan.scale;
    const double bottom = (printable.bottom() - footerHeight) / plan.scale;

    QStringList titles;
    for (const PrintColumn &c : plan.columns)
        titles << c.title;
    const PrintRow header(plan.columns, titles, headerFont, printer);
    const double headerHeight = header.textHeight() + 2 * Padding;

    int page = 1;
    double y = 0;
    auto drawFooter = [&]() {
        painter.setTransform(pageTransform);
        const double top = printable.bottom() - footerHeight;
        painter.setPen(Qt::black);
        painter.drawLine(QPointF(printable.left(), top), QPointF(printable.right(), top));
        painter.setFont(footerFont);
        painter.drawText(QRectF(printable.left() + Padding, top, printable.width() - 2 * Padding, footerHeight),
                         Qt::AlignVCenter | Qt::AlignLeft, QString(m_pageFooter).replace(QLatin1String("%1"), QString::number(page)));
        painter.setTransform(tableTransform);
    };
    // Starts the table on the page, below `top` (page pixels).
    auto startTable = [&](double top) {
        painter.setTransform(tableTransform);
        y = top / plan.scale;
        header.draw(painter, plan.columns, QPointF(left, y), 0, header.textHeight(), headerBackground);
        y += headerHeight;
    };
    int rowsOnPage = 0;
    auto newPage = [&]() {
        drawFooter();
        rowsOnPage = 0;
        printer->newPage();
        ++page;
        startTable(printable.top());
    };

    painter.setTransform(pageTransform);
    painter.setFont(titleFont);
    painter.setPen(Qt::black);
    painter.drawText(QRectF(printable.left() + Padding, printable.top(), printable.width() - 2 * Padding, titleHeight),
                     Qt::AlignVCenter | Qt::AlignLeft, m_title);
    startTable(printable.top() + titleHeight);

    // A row that does not fit on this page starts the next one; one taller
    // than a page goes on over the next pages, split at a line end.
    const data::DataSet *dataSet = m_grid->dataSet();
    const int rows = dataSet && dataSet->isOpen() && !plan.columns.isEmpty() ? dataSet->rowCount() : 0;
    QStringList texts;
    for (int row = 0; row < rows; ++row) {
        texts.clear();
        for (const PrintColumn &c : plan.columns)
            texts << (c.field >= 0 ? dataSet->displayText(row, c.field) : QString());
        const PrintRow cells(plan.columns, texts, bodyFont, printer);
        const double total = cells.textHeight();
        if (y + total + 2 * Padding > bottom && rowsOnPage > 0)
            newPage();
        double from = 0;
        for (;;) {
            const double room = bottom - y - 2 * Padding;
            const double to = total - from <= room ? total : cells.breakBefore(from, from + std::max(room, 1.0));
            cells.draw(painter, plan.columns, QPointF(left, y), from, to, QColor());
            ++rowsOnPage;
            y += to - from + 2 * Padding;
            from = to;
            if (from >= total)
                break;
            newPage();
        }
    }
    drawFooter();
    painter.end();
}

}  // namespace vlm::widgets
