// The five detail pages together, as the request editor shows them, for
// the checks over every window's texts.
#include <QSqlDatabase>
#include <QTabWidget>

#include "data/dataset.h"
#include "pages/cipage.h"
#include "pages/clientspage.h"
#include "pages/filespage.h"
#include "pages/historypage.h"
#include "pages/solutionpage.h"
#include "windowregistry.h"

namespace vlm {
namespace {

QWidget *detailPages()
{
    auto *tabs = new QTabWidget;
    tabs->setObjectName(QStringLiteral("PageControl"));
    // Created after the tab widget's pages' parent, so deleted after them.
    auto *issues = new data::DataSet(tabs);
    issues->setObjectName(QStringLiteral("qIssues"));
    const QSqlDatabase none;
    tabs->addTab(new ClientsPage(none, issues, {}, tabs), QStringLiteral("Доп. клиенты"));
    tabs->addTab(new FilesPage(none, issues, tabs), QStringLiteral("Файлы"));
    tabs->addTab(new HistoryPage(none, issues, tabs), QStringLiteral("Действия"));
    tabs->addTab(new CIPage(none, issues, {}, {}, {}, {}, tabs), QStringLiteral("Конфигурация"));
    tabs->addTab(new SolutionPage(none, issues, {}, {}, {}, tabs), QStringLiteral("Решение"));
    return tabs;
}

}  // namespace

VLM_REGISTER_WINDOW(DetailPages, detailPages());

}  // namespace vlm
