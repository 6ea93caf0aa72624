#include "problemspage.h"

#include <QVBoxLayout>

namespace vlm {

ProblemsPage::ProblemsPage(const QSqlDatabase &db, LookupLists *lists, QWidget *parent)
    : ConsolePage(db, lists, "pProblems", 105, parent)
{
    new QVBoxLayout(this);
}

void ProblemsPage::activated()
{
    // The page's refresh goes here.
}

}  // namespace vlm
