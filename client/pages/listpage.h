#pragma once

#include <QSqlDatabase>
#include <QWidget>

#include "detailpage.h"

namespace vlm::data {
class DataSet;
}
namespace vlm::widgets {
class DataGrid;
}

namespace vlm {

// A detail page around one list of the current request, read with the
// parameter `id`: what reloading and posting do for it.
class RequestListPage : public QWidget, public IssueDetailPage
{
    Q_OBJECT

public:
    // Posts an edit of an existing row of the list, then reads the list
    // for `issueId`; a failing post shows its error and the edit stays.
    void reloadFor(int issueId) override;
    // Posts an edit of an existing row of the list (a row being added is
    // left alone); false with the server's text.
    bool postPending(QString *error) override;

protected:
    // The page `pageName` with its list `listName` (the statement of the
    // same name, parameter id 0 until the first reload).
    RequestListPage(const QSqlDatabase &db, data::DataSet *issues, const char *pageName, const char *listName,
                    QWidget *parent);
    ~RequestListPage() override;

    // The grid that shows the list; deleted before the list, so that it
    // never rebuilds itself for a list going away.
    void setListGrid(widgets::DataGrid *grid) { m_grid = grid; }
    data::DataSet *list() const { return m_list; }
    // As reloadFor; false after showing the error.
    bool reload(int issueId);
    // Runs after the list is closed and before it is opened again (the
    // configuration page reads its lookup lists there); false after
    // showing the error.
    virtual bool beforeReading() { return true; }

    QSqlDatabase m_db;
    data::DataSet *m_issues;

private:
    data::DataSet *m_list;
    widgets::DataGrid *m_grid = nullptr;
};

}  // namespace vlm
