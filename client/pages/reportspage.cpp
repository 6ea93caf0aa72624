#include "reportspage.h"

#include <QVBoxLayout>

namespace vlm {

ReportsPage::ReportsPage(const QSqlDatabase &db, LookupLists *lists, QWidget *parent)
    : ConsolePage(db, lists, "pReports", 108, parent)
{
    new QVBoxLayout(this);
}

void ReportsPage::activated()
{
    // The page's refresh goes here.
}

}  // namespace vlm
