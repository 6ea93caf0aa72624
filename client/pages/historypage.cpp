// The request's history and comments.
#include "pages/historypage.h"

#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

#include "gridlayouts.h"
#include "data/dataset.h"
#include "db/command.h"
#include "dictionaries.h"
#include "ini/inifile.h"
#include "pages/pagesupport.h"
#include "pubprocs.h"
#include "widgets/datagrid.h"
#include "widgets/dbcontrols.h"
#include "widgets/errors.h"

namespace vlm {

using pages::named;

namespace {
// PostNotes is run from the area "client", the same area the base class reads the history list
// from.
const QString Area = QStringLiteral("client");
}

// The base class binds qHistory to the statement qHistory. Both the grid and the memo read it, so
// moving through the grid changes the text the memo shows.
HistoryPage::HistoryPage(const QSqlDatabase &db, data::DataSet *issues, QWidget *parent)
    : RequestListPage(db, issues, "HistoryPage", "qHistory", parent)
{
    // History rows are never edited; a comment is stored by its button.
    qHistory = list();

    gActions = named(new widgets::DataGrid(this), "gActions");
    gActions->setColumns({widgets::GridColumn(QStringLiteral("ActionDateTime"), 120),
                          widgets::GridColumn(QStringLiteral("RegisteredBy"), 100),
                          widgets::GridColumn(QStringLiteral("username"), 100),
                          widgets::GridColumn(QStringLiteral("statusname"), 90),
                          widgets::GridColumn(QStringLiteral("ActionName"), 110),
                          widgets::GridColumn(QStringLiteral("Notes"), 250)});
    gActions->setTitleFit(widgets::TitleFit::Widen);
    gActions->setFilterRowVisible(true);
    // The grid is read-only, and no row deletion is enabled for it, so history rows cannot be
    // changed or removed from this page.
    gActions->setReadOnly(true);
    gActions->setDataSet(qHistory);
    setListGrid(gActions);
    LoadFieldCaptions(gActions);

    lActionNotes = pages::label(this, "lActionNotes", QStringLiteral("Описание события"));
    notesMemo = named(new widgets::DbMemo(this), "DBMemo4");
    // The memo follows the Notes field of qHistory's current row and shows that row's whole text.
    notesMemo->setField(qHistory, QStringLiteral("Notes"));
    notesMemo->setReadOnly(true);

    eNotes = named(new QPlainTextEdit(this), "eNotes");
    // The box is capped at 70 pixels high, and the scroll bar stays on so that longer comments can
    // still be reached.
    eNotes->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    eNotes->setMaximumHeight(70);
    bPost = pages::speedButton(this, "bPost", QStringLiteral("Добавить комментарий"), QStyle::SP_ArrowDown);

    auto *notes = new QWidget(this);
    auto *notesLayout = new QVBoxLayout(notes);
    notesLayout->setContentsMargins(0, 0, 0, 0);
    notesLayout->addWidget(lActionNotes);
    notesLayout->addWidget(notesMemo, 1);
    auto *splitter = new QSplitter(Qt::Horizontal, this);
    splitter->addWidget(gActions);
    splitter->addWidget(notes);
    // When the splitter resizes, the grid takes three parts of the width for every one part given
    // to the notes panel.
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);

    auto *entry = new QHBoxLayout;
    entry->addWidget(eNotes, 1);
    entry->addWidget(bPost, 0, Qt::AlignTop);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(splitter, 1);
    layout->addLayout(entry);

    connect(bPost, &QToolButton::clicked, this, &HistoryPage::bPostClick);
}

// Stores the typed text as a new history row of the current request, sent with the request's
// UserID and StatusID. It then reads the list again and moves to its last row.
void HistoryPage::bPostClick()
{
    const int issue = pages::currentIssueId(m_issues);
    const QString notes = eNotes->toPlainText();
    // An empty box or no current request does nothing. Text made only of spaces is not empty, so
    // it is posted.
    if (issue == 0 || notes.isEmpty())
        return;
    // The column holds 1000 characters: a longer comment is refused here,
    // with the text kept for shortening.
    if (notes.toUcs4().size() > MaxNotes) {
        widgets::showError(this, LanguageIni().ReadString(QStringLiteral("Messages"), QStringLiteral("CommentTooLong"),
                                                          QString()));
        return;
    }
    QString error;
    // UserID and StatusID come from the current row of m_issues at the moment of the click.
    if (!db::run(m_db, Area, QStringLiteral("PostNotes"),
                 {{QStringLiteral("id"), issue},
                  {QStringLiteral("userid"), m_issues->value(QStringLiteral("UserID"))},
                  {QStringLiteral("statusid"), m_issues->value(QStringLiteral("StatusID"))},
                  {QStringLiteral("notes"), notes}},
                 &error)) {
        widgets::showError(this, error);
        return;
    }
    // If reloading fails, the comment is already stored and the error has been shown; the box
    // keeps its text.
    if (!reload(issue))
        return;
    // The cursor moves to the last row and the box is cleared only after the list was read again
    // successfully.
    qHistory->last();
    eNotes->clear();
}

}  // namespace vlm
