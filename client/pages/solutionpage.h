#pragma once

#include <QSqlDatabase>
#include <QWidget>

#include <functional>

#include "detailpage.h"
#include "pages/pagesupport.h"

class QLabel;
class QPushButton;

namespace vlm::data {
class DataSet;
}
namespace vlm::widgets {
class DbLineEdit;
class DbMemo;
}

namespace vlm {

// The request's solution, the configuration item that caused the failure
// and the link to a problem. Every control is bound to the request list
// `issues`: its edits are posted with the request.
class SolutionPage : public QWidget, public IssueDetailPage
{
    Q_OBJECT

public:
    // `problemPicker`: DoEdit on qProblems by ProblemID into the given
    // field of the request; `actions.refresh`: the request list's refresh,
    // after bClear; `jumpToCI`: shows the configuration database page on
    // the item with the given CIid (it refreshes that page first).
    SolutionPage(const QSqlDatabase &db, data::DataSet *issues,
                 std::function<bool(data::DataSet *target, const QString &field)> problemPicker,
                 pages::RequestActions actions, std::function<void(int ciId)> jumpToCI, QWidget *parent = nullptr);

    void reloadFor(int issueId) override;
    bool postPending(QString *error) override;

    // --- components -----------------------------------------------------
    QLabel *lSolution;
    widgets::DbMemo *solutionMemo;
    QLabel *lProblemCI;
    widgets::DbLineEdit *problemCIEdit;
    widgets::DbLineEdit *modelNameEdit;
    widgets::DbLineEdit *versionEdit;
    QPushButton *bJump;
    QPushButton *bClear;
    QLabel *lProblemLink;
    widgets::DbLineEdit *problemIdEdit;
    widgets::DbLineEdit *problemNameEdit;
    QPushButton *problemButton;

    // --- handlers ---------------------------------------------------------
    void bJumpClick();
    void bClearClick();
    void pickProblem();

private:
    QSqlDatabase m_db;
    data::DataSet *m_issues;
    std::function<bool(data::DataSet *, const QString &)> m_problemPicker;
    pages::RequestActions m_actions;
    std::function<void(int)> m_jumpToCI;
};

}  // namespace vlm
