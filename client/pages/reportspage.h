#pragma once

#include "consolepage.h"
#include "reportscontent.h"

namespace vlm {

namespace data {
class DataSet;
}

// The Reports page: the report catalogue and its parameters
// (ReportsContent). `settings` is the settings row (the reports folder);
// `choosers` pick a partner, an operator and a category.
class ReportsPage : public ConsolePage
{
    Q_OBJECT

public:
    ReportsPage(const QSqlDatabase &db, LookupLists *lists, data::DataSet *settings,
                ReportsContent::Choosers choosers, QWidget *parent = nullptr);

    // Reads the catalogue again.
    void activated() override;

    ReportsContent *content;
};

}  // namespace vlm
