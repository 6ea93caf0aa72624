/*
 * Builds the Reports page as a console page with a ReportsContent placed inside it. The content
 * gets the lookup lists' operators, partners, types and categories, and each activation of the
 * page is passed on to it.
 */
#include "reportspage.h"

#include "lookuplists.h"

namespace vlm {

ReportsPage::ReportsPage(const QSqlDatabase &db, LookupLists *lists, data::DataSet *settings,
                         ReportsContent::Choosers choosers, QWidget *parent)
    : ConsolePage(db, lists, "pReports", 108, parent)
{
    content = place(new ReportsContent(db, settings, lists->users(), lists->customers(), lists->types(),
                                       lists->categories(), std::move(choosers), this));
}

void ReportsPage::activated()
{
    content->activate();
}

}  // namespace vlm
