#pragma once

#include "consolepage.h"

namespace vlm {

// The Configuration database page: configuration items and their history.
class CIDBPage : public ConsolePage
{
    Q_OBJECT

public:
    CIDBPage(const QSqlDatabase &db, LookupLists *lists, QWidget *parent = nullptr);

    void activated() override;
};

}  // namespace vlm
