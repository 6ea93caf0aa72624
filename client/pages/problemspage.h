#pragma once

#include "consolepage.h"

namespace vlm {

class ProblemsContent;

// The Problems page: the problem list and its editor (ProblemsContent, on
// the shared problem list).
class ProblemsPage : public ConsolePage
{
    Q_OBJECT

public:
    ProblemsPage(const QSqlDatabase &db, LookupLists *lists, QWidget *parent = nullptr);

    // Reads the problem list again.
    void activated() override;

    ProblemsContent *content;
};

}  // namespace vlm
