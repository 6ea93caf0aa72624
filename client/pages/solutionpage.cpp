// The request's solution and causes.
#include "pages/solutionpage.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "data/dataset.h"
#include "db/command.h"
#include "widgets/dbcontrols.h"
#include "widgets/errors.h"

namespace vlm {

using pages::label;
using pages::named;

namespace {

// Passed to db::run as the area that holds the UpdProblemCI command run by bClearClick.
const QString Area = QStringLiteral("client");

// Each edit is bound to a column of the request list, so it shows and edits that column of
// whichever request row is current; readOnly marks the columns the page only shows.
widgets::DbLineEdit *lineEdit(QWidget *parent, const char *name, data::DataSet *issues, const char *field, bool readOnly)
{
    auto *e = named(new widgets::DbLineEdit(parent), name);
    e->setField(issues, QLatin1String(field));
    e->setReadOnly(readOnly);
    return e;
}

// With autoDefault off, pressing Enter in an edit inside a dialog that holds the page does not
// click this button.
QPushButton *button(QWidget *parent, const char *name, const QString &caption)
{
    auto *b = named(new QPushButton(caption, parent), name);
    b->setAutoDefault(false);
    return b;
}

}  // namespace

// Any of the three callbacks may be empty: the handlers that use them check first and then do
// nothing.
SolutionPage::SolutionPage(const QSqlDatabase &db, data::DataSet *issues,
                           std::function<bool(data::DataSet *, const QString &)> problemPicker, pages::RequestActions actions,
                           std::function<void(int)> jumpToCI, QWidget *parent)
    : QWidget(parent),
      m_db(db),
      m_issues(issues),
      m_problemPicker(std::move(problemPicker)),
      m_actions(std::move(actions)),
      m_jumpToCI(std::move(jumpToCI))
{
    setObjectName(QStringLiteral("SolutionPage"));

    lSolution = label(this, "lSolution", QStringLiteral("Решение"));
    solutionMemo = named(new widgets::DbMemo(this), "DBMemo3");
    solutionMemo->setField(issues, QStringLiteral("Solution"));
    solutionMemo->setMaxLength(1000);
    lProblemCI = label(this, "lProblemCI", QStringLiteral("Конфигурационная единица вызвавшая сбой"));
    // The failing item's id is read-only here; it is cleared only by bClear, through a server
    // command rather than through this edit.
    problemCIEdit = lineEdit(this, "DBEdit10", issues, "ProblemCIid", true);
    modelNameEdit = lineEdit(this, "DBEdit11", issues, "modelname", true);
    versionEdit = lineEdit(this, "DBEdit12", issues, "version", true);
    bJump = button(this, "bJump", QStringLiteral("Перейти"));
    bClear = button(this, "bClear", QStringLiteral("Очистить"));
    lProblemLink = label(this, "lProblemLink", QStringLiteral("Связь с проблемой"));
    // ProblemID is the only editable line edit; problemButton fills it through the picker instead.
    problemIdEdit = lineEdit(this, "DBEdit13", issues, "ProblemID", false);
    problemNameEdit = lineEdit(this, "DBEdit14", issues, "problemname", true);
    problemButton = button(this, "Button14", QStringLiteral("..."));
    problemButton->setMaximumWidth(28);
    problemCIEdit->setMaximumWidth(70);
    problemIdEdit->setMaximumWidth(70);

    // Six columns. Row 1 takes all spare height, so the memo grows with the page. Spare width is
    // split 2:1:1 among columns 1, 2 and 5; column 5 holds nothing, so the buttons in columns 3
    // and 4 stay narrow.
    auto *layout = new QGridLayout(this);
    layout->addWidget(lSolution, 0, 0, 1, 6);
    layout->addWidget(solutionMemo, 1, 0, 1, 6);
    layout->addWidget(lProblemCI, 2, 0, 1, 6);
    layout->addWidget(problemCIEdit, 3, 0);
    layout->addWidget(modelNameEdit, 3, 1);
    layout->addWidget(versionEdit, 3, 2);
    layout->addWidget(bJump, 3, 3);
    layout->addWidget(bClear, 3, 4);
    layout->addWidget(lProblemLink, 4, 0, 1, 6);
    layout->addWidget(problemIdEdit, 5, 0);
    layout->addWidget(problemNameEdit, 5, 1, 1, 2);
    layout->addWidget(problemButton, 5, 3, Qt::AlignLeft);
    layout->setRowStretch(1, 1);
    layout->setColumnStretch(1, 2);
    layout->setColumnStretch(2, 1);
    layout->setColumnStretch(5, 1);

    connect(bJump, &QPushButton::clicked, this, &SolutionPage::bJumpClick);
    connect(bClear, &QPushButton::clicked, this, &SolutionPage::bClearClick);
    connect(problemButton, &QPushButton::clicked, this, &SolutionPage::pickProblem);
}

// Nothing to load: every control follows the current row of `issues` by itself.
void SolutionPage::reloadFor(int)
{
    // The controls show the current request itself.
}

bool SolutionPage::postPending(QString *)
{
    // Edits here are edits of the request, which the holder posts first.
    return true;
}

void SolutionPage::bJumpClick()
{
    // An id of 0 means there is no current request, so there is nothing to jump from.
    if (pages::currentIssueId(m_issues) == 0 || !m_jumpToCI)
        return;
    m_jumpToCI(pages::currentIssueInt(m_issues, QStringLiteral("ProblemCIid")));
}

void SolutionPage::bClearClick()
{
    // The clear writes CIid 0 on the server directly, bypassing the data set. The refresh
    // afterwards is what makes the cleared id appear in the edits. After a failure the error is
    // shown and no refresh runs.
    const int issue = pages::currentIssueId(m_issues);
    if (issue == 0)
        return;
    QString error;
    if (!db::run(m_db, Area, QStringLiteral("UpdProblemCI"), {{QStringLiteral("id"), issue}, {QStringLiteral("CIid"), 0}},
                 &error)) {
        widgets::showError(this, error);
        return;
    }
    if (m_actions.refresh)
        m_actions.refresh();
}

void SolutionPage::pickProblem()
{
    // The picker writes the chosen problem into the ProblemID column of the current request row,
    // so it is posted with the request.
    if (pages::currentIssueId(m_issues) == 0 || !m_problemPicker)
        return;
    m_problemPicker(m_issues, QStringLiteral("ProblemID"));
}

}  // namespace vlm
