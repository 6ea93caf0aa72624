#pragma once

#include "consolepage.h"

namespace vlm {

// The Problems page: the problem list and its editor.
class ProblemsPage : public ConsolePage
{
    Q_OBJECT

public:
    ProblemsPage(const QSqlDatabase &db, LookupLists *lists, QWidget *parent = nullptr);

    void activated() override;
};

}  // namespace vlm
