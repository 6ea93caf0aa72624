#include "todaypage.h"

#include <QCalendarWidget>
#include <QDate>
#include <QDateEdit>
#include <QEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "widgets/named.h"

namespace vlm {

TodayPage::TodayPage(const QSqlDatabase &db, LookupLists *lists, QWidget *parent)
    : ConsolePage(db, lists, "pToday", 0, parent)
{
    auto *layout = new QVBoxLayout(this);
    DateToday = widgets::named(new QDateEdit(QDate::currentDate(), this), "DateToday");
    DateToday->setCalendarPopup(true);
    auto *bar = new QHBoxLayout;
    bar->addWidget(DateToday);
    bar->addStretch(1);
    layout->addLayout(bar);
    layout->addStretch(1);

    // The drop-down calendar is a popup window of its own: its closing is
    // seen as that window hiding.
    m_calendarPopup = DateToday->calendarWidget()->window();
    if (m_calendarPopup != window())
        m_calendarPopup->installEventFilter(this);
}

void TodayPage::activated()
{
    DateToday->setDate(QDate::currentDate());
    bTodayRefreshClick();
}

void TodayPage::bTodayRefreshClick()
{
    ++m_refreshCount;
    // The statistics of DateToday's date are read here.
}

void TodayPage::datebegCloseUp()
{
    bTodayRefreshClick();
}

bool TodayPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_calendarPopup && event->type() == QEvent::Hide)
        datebegCloseUp();
    return ConsolePage::eventFilter(watched, event);
}

}  // namespace vlm
