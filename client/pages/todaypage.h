#pragma once

#include "consolepage.h"

class QDateEdit;

namespace vlm {

class TodayContent;

// The Today page: the statistics of the day chosen in DateToday, per
// operator (TodayContent).
class TodayPage : public ConsolePage
{
    Q_OBJECT

public:
    TodayPage(const QSqlDatabase &db, LookupLists *lists, QWidget *parent = nullptr);

    // Back to today's date, then the statistics of today.
    void activated() override;

    TodayContent *content;
    QDateEdit *DateToday;  // the content's
};

}  // namespace vlm
