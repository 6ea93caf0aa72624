/*
 * Wraps ProblemsContent in a console page: it hands the content the shared problem, priority and
 * problem-status lists from LookupLists, and reloads the content whenever the page is activated.
 */
#include "problemspage.h"

#include "lookuplists.h"
#include "problemscontent.h"

namespace vlm {

ProblemsPage::ProblemsPage(const QSqlDatabase &db, LookupLists *lists, QWidget *parent)
    : ConsolePage(db, lists, "pProblems", 105, parent)
{
    content = place(new ProblemsContent(db, lists->problems(), lists->priorities(),
                                        lists->list(QStringLiteral("qProblemStatuses")), this));
}

void ProblemsPage::activated()
{
    content->activate();
}

}  // namespace vlm
