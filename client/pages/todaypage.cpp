#include "todaypage.h"

#include <QVBoxLayout>

#include "todaycontent.h"

namespace vlm {

TodayPage::TodayPage(const QSqlDatabase &db, LookupLists *lists, QWidget *parent)
    : ConsolePage(db, lists, "pToday", 0, parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    content = new TodayContent(db, this);
    layout->addWidget(content);
    DateToday = content->DateToday;
}

void TodayPage::activated()
{
    content->activate();
}

}  // namespace vlm
