#pragma once

#include "consolepage.h"

namespace vlm {

class CIDBContent;

// The Configuration database page: configuration items and their history
// (CIDBContent).
class CIDBPage : public ConsolePage
{
    Q_OBJECT

public:
    CIDBPage(const QSqlDatabase &db, LookupLists *lists, QWidget *parent = nullptr);

    // Reads the items and the history again.
    void activated() override;

    CIDBContent *content;
};

}  // namespace vlm
