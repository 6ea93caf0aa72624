// The printout of the request list: the grid as it stands, under the
// list's title, with numbered pages.
#include <QPrintPreviewDialog>
#include <QPrinter>

#include "report/report.h"
#include "requestspage.h"
#include "widgets/gridprinter.h"

namespace vlm {

namespace {

widgets::GridPrinter listPrinter(const widgets::DataGrid *grid)
{
    widgets::GridPrinter printer(grid);
    printer.setTitle(QStringLiteral("Requests list"));
    printer.setPageFooter(QStringLiteral("Page #%1"));
    return printer;
}

}  // namespace

void RequestsPage::bPrintClick()
{
    // Set directly: the page handler does not run.
    makeCurrentPage();
    if (!DoPost())
        return;
    QPrinter printer(QPrinter::HighResolution);
    listPrinter(MainGrid).setUpPrinter(&printer);
    if (m_printPreview) {
        m_printPreview(&printer);
        return;
    }
    QPrintPreviewDialog preview(&printer, this);
    preview.setObjectName(QStringLiteral("frPrintGrid1"));
    connect(&preview, &QPrintPreviewDialog::paintRequested, this, &RequestsPage::printList);
    report::fitPreviewWindow(&preview);
    preview.exec();
}

void RequestsPage::printList(QPrinter *printer)
{
    listPrinter(MainGrid).print(printer);
}

}  // namespace vlm
