/*
 * Wraps CIDBContent in console page pCIDB (help context 101) and forwards activation to it.
 */
#include "cidbpage.h"

#include "cidbcontent.h"

namespace vlm {

CIDBPage::CIDBPage(const QSqlDatabase &db, LookupLists *lists, QWidget *parent)
    : ConsolePage(db, lists, "pCIDB", 101, parent)
{
    content = place(new CIDBContent(db, this));
}

void CIDBPage::activated()
{
    content->activate();
}

}  // namespace vlm
