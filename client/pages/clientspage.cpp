// The request's additional customers.
#include "pages/clientspage.h"

#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include "gridlayouts.h"
#include "data/dataset.h"
#include "db/command.h"
#include "dictionaries.h"
#include "ini/inifile.h"
#include "pubprocs.h"
#include "widgets/datagrid.h"
#include "widgets/errors.h"

namespace vlm {

using pages::named;

namespace {
// The statement area for addIssueClient, addIssueClientGroup and DelIssueClient.
const QString Area = QStringLiteral("client");
}

ClientsPage::ClientsPage(const QSqlDatabase &db, data::DataSet *issues, Choosers choosers, QWidget *parent)
    : RequestListPage(db, issues, "ClientsPage", "qIssueClients", parent), m_choosers(std::move(choosers))
{
    qIssueClients = list();

    bAdd = pages::speedButton(this, "bAdd", QStringLiteral("Добавить"), QStyle::SP_FileDialogNewFolder);
    bAddGroup = pages::speedButton(this, "bAddGroup", QStringLiteral("Добавить группу"), QStyle::SP_DirIcon);
    bDel = pages::speedButton(this, "bDel", QStringLiteral("Удалить"), QStyle::SP_TrashIcon);
    gIssueClients = named(new widgets::DataGrid(this), "gIssueClients");
    // The one customername column is read-only. The list changes only through the three buttons'
    // statements, each followed by a reload.
    gIssueClients->setColumns({widgets::GridColumn(QStringLiteral("customername"), 300)});
    gIssueClients->setTitleFit(widgets::TitleFit::Widen);
    gIssueClients->setFilterRowVisible(true);
    gIssueClients->setReadOnly(true);
    gIssueClients->setDataSet(qIssueClients);
    setListGrid(gIssueClients);
    LoadFieldCaptions(gIssueClients);

    auto *tools = new QHBoxLayout;
    tools->addWidget(bAdd);
    tools->addWidget(bAddGroup);
    tools->addWidget(bDel);
    tools->addStretch(1);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(tools);
    layout->addWidget(gIssueClients, 1);

    connect(bAdd, &QToolButton::clicked, this, &ClientsPage::bAddClick);
    connect(bAddGroup, &QToolButton::clicked, this, &ClientsPage::bAddGroupClick);
    connect(bDel, &QToolButton::clicked, this, &ClientsPage::bDelClick);
}

void ClientsPage::bAddClick()
{
    const int issue = pages::currentIssueId(m_issues);
    if (issue == 0 || !m_choosers.partner)
        return;
    // The choice may move the request list: the request and its main
    // customer are those that were current when the button was clicked.
    const int mainCustomer = pages::currentIssueInt(m_issues, QStringLiteral("CustomerID"));
    const std::optional<int> chosen = m_choosers.partner();
    // Cancelling (no value) or picking the request's main customer ends here without a statement.
    if (!chosen || *chosen == mainCustomer)
        return;
    QString error;
    if (!db::run(m_db, Area, QStringLiteral("addIssueClient"), {{QStringLiteral("id"), issue}, {QStringLiteral("cid"), *chosen}},
                 &error)) {
        widgets::showError(this, error);
        return;
    }
    // After a successful reload, the cursor moves to the customer just added. If the reload fails,
    // it stays where it is.
    if (reload(issue))
        qIssueClients->locate(QStringLiteral("customerid"), *chosen);
}

void ClientsPage::bAddGroupClick()
{
    const int issue = pages::currentIssueId(m_issues);
    if (issue == 0 || !m_choosers.group)
        return;
    // A cancelled choice does nothing. Unlike bAddClick, the group's members are not checked here
    // against the main customer.
    const std::optional<int> chosen = m_choosers.group();
    if (!chosen)
        return;
    QString error;
    if (!db::run(m_db, Area, QStringLiteral("addIssueClientGroup"),
                 {{QStringLiteral("id"), issue}, {QStringLiteral("groupid"), *chosen}}, &error)) {
        widgets::showError(this, error);
        return;
    }
    // No locate follows, since a group may add several customers.
    reload(issue);
}

void ClientsPage::bDelClick()
{
    const int issue = pages::currentIssueId(m_issues);
    // Needs a current request and a current row in the clients list.
    if (issue == 0 || !qIssueClients->isOpen() || qIssueClients->currentRow() < 0)
        return;
    // The customer is read before the question is asked, so the row removed is the one current at
    // the click.
    const QVariant customer = qIssueClients->value(QStringLiteral("customerid"));
    const QString text = LanguageIni().ReadString(QStringLiteral("Messages"), QStringLiteral("DelRecord"), QString());
    if (!(m_question ? m_question(this, text) : pages::askYesNo(this, text)))
        return;
    QString error;
    // The statement gets the request as iid and the customer as cid.
    if (!db::run(m_db, Area, QStringLiteral("DelIssueClient"), {{QStringLiteral("iid"), issue}, {QStringLiteral("cid"), customer}},
                 &error)) {
        widgets::showError(this, error);
        return;
    }
    reload(issue);
}

}  // namespace vlm
