#pragma once

#include <QSqlDatabase>
#include <QWidget>

class QDateEdit;
class QLabel;
class QToolButton;

namespace vlm {

namespace data {
class DataSet;
}
namespace widgets {
class DataGrid;
}

// What the Today page shows: statistics per responsible operator for the
// day in DateToday and its month (statement qToday), with the number of
// operators and the sums of the counts in the footer.
//
// The page's owner calls activate() when the page becomes the active one
// and connects operatorChosen (a double click on an operator's row) to
// the request list.
class TodayContent : public QWidget
{
    Q_OBJECT

public:
    explicit TodayContent(const QSqlDatabase &db, QWidget *parent = nullptr);
    ~TodayContent() override;

    QLabel *lStat;
    // The day; the lowest date shows as an empty box and counts as no day
    // (Delete empties the box).
    QDateEdit *DateToday;
    QToolButton *bTodayRefresh;
    widgets::DataGrid *gToday;
    data::DataSet *qToday;

    // The day in DateToday, invalid when the box is empty.
    QDate day() const;
    void setDay(const QDate &day);

public slots:
    // Reads the statistics for the day in DateToday again; the grid starts
    // at the first row. A failing statement shows the server's text and
    // leaves the grid empty.
    void bTodayRefreshClick();
    // The calendar of DateToday closed on a day: the statistics follow it.
    void datebegCloseUp();
    // The page became the active one: today's statistics.
    void activate();
    void gTodayDblClick();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

signals:
    // The operator of the row double-clicked, for the request list.
    void operatorChosen(int userId);
};

}  // namespace vlm
