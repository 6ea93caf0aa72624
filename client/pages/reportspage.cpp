#include "reportspage.h"

#include <QVBoxLayout>

#include "lookuplists.h"

namespace vlm {

ReportsPage::ReportsPage(const QSqlDatabase &db, LookupLists *lists, data::DataSet *settings,
                         ReportsContent::Choosers choosers, QWidget *parent)
    : ConsolePage(db, lists, "pReports", 108, parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    content = new ReportsContent(db, settings, lists->users(), lists->customers(), lists->types(),
                                 lists->categories(), std::move(choosers), this);
    layout->addWidget(content);
}

void ReportsPage::activated()
{
    content->activate();
}

}  // namespace vlm
