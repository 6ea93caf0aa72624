#pragma once

#include <QString>
#include <QStyle>
#include <QVariant>

#include <functional>

#include "widgets/named.h"

class QLabel;
class QToolButton;
class QWidget;

namespace vlm::data {
class DataSet;
}
namespace vlm::widgets {
class DataGrid;
}

namespace vlm::pages {

// What the detail pages ask of the window that holds them: its routines
// over the request list. Each may be left empty; the page then does the
// part it can do itself (see each page).
struct RequestActions {
    // Posts pending edits of the request and of the detail lists (edit
    // state only); false after the error has been shown.
    std::function<bool()> doPost;
    // Reloads the detail page shown for the current request.
    std::function<void()> reloadHistory;
    // The refresh of the request list: post, read again, keep the row.
    std::function<void()> refresh;
};

// A question with Yes and No: true for Yes. Tests answer it.
using Question = std::function<bool(QWidget *parent, const QString &text)>;
bool askYesNo(QWidget *parent, const QString &text, bool warning = false);

// The current request's IssueID; 0 when the list is closed or empty.
int currentIssueId(const data::DataSet *issues);
// An integer field of the current request; 0 when there is none.
int currentIssueInt(const data::DataSet *issues, const QString &field);

using widgets::named;

// Ctrl+Delete in `grid` deletes the current row of its list once
// `confirm` says yes; a row being added is dropped without a question. A
// refused delete shows the server's text.
void enableRowDeletion(widgets::DataGrid *grid, std::function<bool()> confirm);

QLabel *label(QWidget *parent, const char *name, const QString &text);
QToolButton *speedButton(QWidget *parent, const char *name, const QString &hint, QStyle::StandardPixmap icon);

}  // namespace vlm::pages
