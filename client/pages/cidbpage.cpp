#include "cidbpage.h"

#include <QVBoxLayout>

namespace vlm {

CIDBPage::CIDBPage(const QSqlDatabase &db, LookupLists *lists, QWidget *parent)
    : ConsolePage(db, lists, "pCIDB", 101, parent)
{
    new QVBoxLayout(this);
}

void CIDBPage::activated()
{
    // The page's refresh goes here.
}

}  // namespace vlm
