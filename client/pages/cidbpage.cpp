#include "cidbpage.h"

#include <QVBoxLayout>

#include "cidbcontent.h"

namespace vlm {

CIDBPage::CIDBPage(const QSqlDatabase &db, LookupLists *lists, QWidget *parent)
    : ConsolePage(db, lists, "pCIDB", 101, parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    content = new CIDBContent(db, this);
    layout->addWidget(content);
}

void CIDBPage::activated()
{
    content->activate();
}

}  // namespace vlm
