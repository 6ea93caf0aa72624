/*
 * Wraps a TodayContent in a console page named pToday and passes each activation of the page on to
 * it.
 */
#include "todaypage.h"

#include "todaycontent.h"

namespace vlm {

TodayPage::TodayPage(const QSqlDatabase &db, LookupLists *lists, QWidget *parent)
    : ConsolePage(db, lists, "pToday", 0, parent)
{
    content = place(new TodayContent(db, this));
    DateToday = content->DateToday;
}

void TodayPage::activated()
{
    content->activate();
}

}  // namespace vlm
