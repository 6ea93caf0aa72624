#pragma once

#include "consolepage.h"

class QDateEdit;

namespace vlm {

// The Today page: the statistics of the day chosen in DateToday.
class TodayPage : public ConsolePage
{
    Q_OBJECT

public:
    TodayPage(const QSqlDatabase &db, LookupLists *lists, QWidget *parent = nullptr);

    // Back to today's date, then the statistics of today.
    void activated() override;

    QDateEdit *DateToday;

    // How often the statistics were read (tests watch it).
    int refreshCount() const { return m_refreshCount; }

public slots:
    // Reads the statistics of the chosen date.
    void bTodayRefreshClick();
    // The calendar of DateToday closed: the statistics follow the date.
    void datebegCloseUp();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_calendarPopup = nullptr;
    int m_refreshCount = 0;
};

}  // namespace vlm
