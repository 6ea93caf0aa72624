#pragma once

#include <functional>
#include <optional>

#include "pages/listpage.h"
#include "pages/pagesupport.h"

class QToolButton;

namespace vlm::data {
class DataSet;
}
namespace vlm::widgets {
class DataGrid;
}

namespace vlm {

// The request's additional customers: add one partner, add the members of
// a partner group, remove one. The list qIssueClients is the page's own;
// the current request is the current row of the request list `issues`.
class ClientsPage : public RequestListPage
{
    Q_OBJECT

public:
    struct Choosers {
        // The partners window picking a partner (SelectPartners).
        std::function<std::optional<int>()> partner;
        // The dictionary editor picking a partner group on qPartnerGroups
        // (DoSelect(qPartnerGroups, PartnerGroupID)).
        std::function<std::optional<int>()> group;
    };

    ClientsPage(const QSqlDatabase &db, data::DataSet *issues, Choosers choosers, QWidget *parent = nullptr);

    // The grid and its layout key.
    widgets::DataGrid *grid() const { return gIssueClients; }
    static QString gridKey() { return QStringLiteral("IssuesClients"); }

    // Replaces the delete question (tests answer it).
    void setQuestion(pages::Question question) { m_question = std::move(question); }

    // --- components -----------------------------------------------------
    data::DataSet *qIssueClients;
    QToolButton *bAdd;
    QToolButton *bAddGroup;
    QToolButton *bDel;
    widgets::DataGrid *gIssueClients;

    // --- handlers ---------------------------------------------------------
    void bAddClick();
    void bAddGroupClick();
    void bDelClick();

private:
    Choosers m_choosers;
    pages::Question m_question;
};

}  // namespace vlm
