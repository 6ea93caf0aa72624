#pragma once

#include "pages/listpage.h"

class QLabel;
class QPlainTextEdit;
class QToolButton;

namespace vlm::data {
class DataSet;
}
namespace vlm::widgets {
class DataGrid;
class DbMemo;
}

namespace vlm {

// The request's history rows, the text of the current row and the entry
// of a comment. Text typed into the comment box stays there when the
// request or the page changes; it is stored on the request that is current
// when the button is clicked.
class HistoryPage : public RequestListPage
{
    Q_OBJECT

public:
    // The length of tIssueHistory.Notes.
    static constexpr int MaxNotes = 1000;

    HistoryPage(const QSqlDatabase &db, data::DataSet *issues, QWidget *parent = nullptr);

    widgets::DataGrid *grid() const { return gActions; }
    static QString gridKey() { return QStringLiteral("Actions"); }

    // --- components -----------------------------------------------------
    data::DataSet *qHistory;
    widgets::DataGrid *gActions;
    QLabel *lActionNotes;
    widgets::DbMemo *notesMemo;  // "DBMemo4": the action's notes
    QPlainTextEdit *eNotes;
    QToolButton *bPost;

    // --- handlers ---------------------------------------------------------
    void bPostClick();
};

}  // namespace vlm
