#include "problemspage.h"

#include <QVBoxLayout>

#include "lookuplists.h"
#include "problemscontent.h"

namespace vlm {

ProblemsPage::ProblemsPage(const QSqlDatabase &db, LookupLists *lists, QWidget *parent)
    : ConsolePage(db, lists, "pProblems", 105, parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    content = new ProblemsContent(db, lists->problems(), lists->priorities(),
                                  lists->list(QStringLiteral("qProblemStatuses")), this);
    layout->addWidget(content);
}

void ProblemsPage::activated()
{
    content->activate();
}

}  // namespace vlm
