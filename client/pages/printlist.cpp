// The printout of the request list: the grid's visible columns in display
// order, the rows as the grid filters and sorts them, on A4 pages.
#include <QFontMetrics>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPalette>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QToolTip>

#include "data/dataset.h"
#include "requestspage.h"
#include "widgets/datagrid.h"
#include "widgets/pagecontrol.h"

namespace vlm {

namespace {

// The printout is laid out in screen pixels, 96 to the inch.
constexpr double PixelsPerInch = 96.0;
constexpr int Padding = 2;

QFont printFont(int pixels, bool bold, bool italic)
{
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(pixels);
    f.setBold(bold);
    f.setItalic(italic);
    return f;
}

// A4 portrait without margins.
void setUpListPage(QPrinter *printer)
{
    printer->setPageSize(QPageSize(QPageSize::A4));
    printer->setPageOrientation(QPageLayout::Portrait);
    printer->setFullPage(true);
    printer->setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
}

}  // namespace

void RequestsPage::bPrintClick()
{
    // Set directly: the page handler does not run.
    makeCurrentPage();
    if (!DoPost())
        return;
    QPrinter printer(QPrinter::HighResolution);
    setUpListPage(&printer);
    if (m_printPreview) {
        m_printPreview(&printer);
        return;
    }
    QPrintPreviewDialog preview(&printer, this);
    preview.setObjectName(QStringLiteral("frPrintGrid1"));
    connect(&preview, &QPrintPreviewDialog::paintRequested, this, &RequestsPage::printList);
    preview.exec();
}

void RequestsPage::printList(QPrinter *printer)
{
    setUpListPage(printer);

    struct Column {
        int field;
        QString title;
        int width;
    };
    QList<Column> columns;
    for (int pos = 0; pos < MainGrid->columnCount(); ++pos) {
        if (!MainGrid->isColumnVisible(pos))
            continue;
        const int field = qIssues->isOpen() ? qIssues->fieldIndex(MainGrid->columnField(pos)) : -1;
        columns << Column{field, MainGrid->columnTitle(pos), MainGrid->columnWidth(pos)};
    }

    QPainter painter;
    if (!painter.begin(printer))
        return;
    const double scale = printer->resolution() / PixelsPerInch;
    painter.scale(scale, scale);
    const QRectF paper = printer->paperRect(QPrinter::DevicePixel);
    const double pageWidth = paper.width() / scale;
    const double pageHeight = paper.height() / scale;

    const QFont titleFont = printFont(16, true, false);
    const QFont footerFont = printFont(13, false, true);
    const QFont headerFont = printFont(11, true, false);
    const QFont bodyFont = printFont(11, false, false);
    const int titleHeight = QFontMetrics(titleFont, printer).height() * 2;
    const int footerHeight = QFontMetrics(footerFont, printer).height() + 2 * Padding;
    const int rowHeight = std::max(QFontMetrics(bodyFont, printer).height(),
                                   QFontMetrics(headerFont, printer).height()) + 2 * Padding;
    const QColor headerBackground = QToolTip::palette().color(QPalette::ToolTipBase);

    // The columns are printed at their widths, from the left edge; what
    // does not fit on the paper is cut off.
    auto drawRow = [&](double y, bool header, int row) {
        painter.setFont(header ? headerFont : bodyFont);
        double x = 0;
        for (const Column &c : std::as_const(columns)) {
            if (x >= pageWidth)
                break;
            const QRectF cell(x, y, c.width, rowHeight);
            if (header)
                painter.fillRect(cell, headerBackground);
            painter.setPen(Qt::black);
            painter.drawRect(cell);
            const QString text = header ? c.title : (c.field >= 0 ? qIssues->displayText(row, c.field) : QString());
            painter.drawText(cell.adjusted(Padding, 0, -Padding, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                             text);
            x += c.width;
        }
    };
    auto drawFooter = [&](int page) {
        const double y = pageHeight - footerHeight;
        painter.setPen(Qt::black);
        painter.drawLine(QPointF(0, y), QPointF(pageWidth, y));
        painter.setFont(footerFont);
        painter.drawText(QRectF(Padding, y, pageWidth - 2 * Padding, footerHeight), Qt::AlignVCenter | Qt::AlignLeft,
                         QStringLiteral("Page #%1").arg(page));
    };

    const int rows = qIssues->isOpen() ? qIssues->rowCount() : 0;
    int page = 1;
    double y = 0;
    painter.setFont(titleFont);
    painter.setPen(Qt::black);
    painter.drawText(QRectF(Padding, 0, pageWidth - 2 * Padding, titleHeight), Qt::AlignVCenter | Qt::AlignLeft,
                     QStringLiteral("Requests list"));
    y = titleHeight;
    drawRow(y, true, -1);
    y += rowHeight;
    const double bottom = pageHeight - footerHeight;
    for (int row = 0; row < rows; ++row) {
        if (y + rowHeight > bottom) {
            drawFooter(page);
            printer->newPage();
            ++page;
            y = 0;
            drawRow(y, true, -1);
            y += rowHeight;
        }
        drawRow(y, false, row);
        y += rowHeight;
    }
    drawFooter(page);
    painter.end();
}

}  // namespace vlm
