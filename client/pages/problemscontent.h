#pragma once

#include <QSqlDatabase>
#include <QWidget>

#include "listdefinitions.h"  // SetUpProblemList, the list the page is handed

class QLabel;
class QPushButton;
class QToolButton;

namespace vlm {

namespace data {
class DataSet;
}
namespace widgets {
class DataGrid;
class DbLineEdit;
class DbLookupComboBox;
class DbMemo;
class NavigatorBar;
}

// What the Problems page shows: the problem list with a filter row and the
// number of problems in the footer, and below it an editor for the
// current problem. Handed the problem list (see SetUpProblemList; the page
// does not own it) and the lists of priorities and of problem statuses.
//
// The page's owner calls activate() when the page becomes the active one,
// connects showRequests to the request list (see ShowProblemRequests) and
// chooseStatus to the status chooser.
class ProblemsContent : public QWidget
{
    Q_OBJECT

public:
    ProblemsContent(const QSqlDatabase &db, data::DataSet *problems, data::DataSet *priorities,
                    data::DataSet *problemStatuses, QWidget *parent = nullptr);
    ~ProblemsContent() override;

    data::DataSet *qProblems;
    QToolButton *bAddProblem;
    widgets::NavigatorBar *ProblemsNavigator;
    QToolButton *bProblemsRefresh;
    widgets::DataGrid *gProblems;

    QLabel *lProblemID;
    widgets::DbLineEdit *eProblemID;
    QLabel *lProblemStatus;
    widgets::DbLookupComboBox *cbProblemStatus;
    QPushButton *statusPicker;  // "Button13"
    QLabel *lProblemPriority;
    widgets::DbLookupComboBox *cbProblemPriority;
    QLabel *lIssuesQty;
    widgets::DbLineEdit *eIssuesQty;
    QPushButton *bShowRequests;
    QLabel *lProblemName;
    widgets::DbLineEdit *eProblemName;
    QLabel *lProblemNotes;
    widgets::DbMemo *mProblemNotes;

    // The id of the current problem, 0 with an empty or closed list.
    int CurrentProblemID() const;

public slots:
    // Posts a pending edit, reads the list again and keeps the position
    // and the current problem.
    void bProblemsRefreshClick();
    // A change of a problem was saved: the names and counts are read again.
    void qProblemsAfterPost();
    // Adds an empty problem and makes it current in the unfiltered list.
    void bAddProblemClick();
    void bShowRequestsClick();
    void activate();

signals:
    // The requests of problem `problemId` are to be shown in the request list.
    void showRequests(int problemId);
    // statusPicker ("Button13"): the status of the current problem is to be
    // chosen.
    void chooseStatus();

private:
    QSqlDatabase m_db;
};

// Shows only the requests of problem `problemId` in the request grid:
// clears every column filter, sets the filter of each column whose field
// is ProblemID (in any letter case) to exactly that id, and applies the
// filter.
// False when the filter could not be applied.
bool ShowProblemRequests(widgets::DataGrid *requestGrid, int problemId);

}  // namespace vlm
