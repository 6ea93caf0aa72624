#pragma once

#include "consolepage.h"

namespace vlm {

// The Reports page: the report catalogue and its parameters.
class ReportsPage : public ConsolePage
{
    Q_OBJECT

public:
    ReportsPage(const QSqlDatabase &db, LookupLists *lists, QWidget *parent = nullptr);

    void activated() override;
};

}  // namespace vlm
