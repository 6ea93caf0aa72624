#pragma once

#include <QString>

class QPrinter;

namespace vlm::widgets {

class DataGrid;

// The printout of a grid: its visible columns in display order and its
// dataset's rows as the grid filters and sorts them, on A4 pages, below a
// title, with a footer on each page.
//
// Every visible column is printed. The grid's widths are kept when they fit
// an A4 portrait page, else a landscape one; when they fit neither, the
// table is scaled down to the landscape width, but its text never below a
// readable size: the columns are then narrowed further and their text wraps
// within them. The header row repeats on every page, and a row taller than
// a page goes on over the next ones, so no text is cut off.
class GridPrinter
{
public:
    explicit GridPrinter(const DataGrid *grid);

    // The title above the table on the first page.
    void setTitle(const QString &title);
    // The footer of every page; "%1" in it stands for the page's number.
    void setPageFooter(const QString &footer);

    // Sets the printer to A4 without margins, in the orientation the
    // grid's widths need: before a preview, so that it shows that paper.
    void setUpPrinter(QPrinter *printer) const;
    // Prints the grid on the printer, set up as above.
    void print(QPrinter *printer) const;

private:
    const DataGrid *m_grid;
    QString m_title;
    QString m_pageFooter;
};

}  // namespace vlm::widgets
