// A detail page around one list of the current request.
#include "pages/listpage.h"

#include "data/dataset.h"
#include "widgets/datagrid.h"
#include "widgets/errors.h"

namespace vlm {

// The object name and the statement name are both listName. A list named qFiles therefore reads
// the statement qFiles of area "client".
RequestListPage::RequestListPage(const QSqlDatabase &db, data::DataSet *issues, const char *pageName,
                                 const char *listName, QWidget *parent)
    : QWidget(parent), m_db(db), m_issues(issues), m_list(new data::DataSet(this))
{
    setObjectName(QLatin1String(pageName));
    m_list->setObjectName(QLatin1String(listName));
    m_list->setDatabase(db);
    m_list->setStatement(QStringLiteral("client"), QLatin1String(listName));
    m_list->setParameter(QStringLiteral("id"), 0);
}

RequestListPage::~RequestListPage()
{
    // m_grid is null when a page never called setListGrid; deleting it then does nothing.
    delete m_grid;
    delete m_list;
}

void RequestListPage::reloadFor(int issueId)
{
    reload(issueId);
}

bool RequestListPage::postPending(QString *error)
{
    if (m_list->postPendingEdit())
        return true;
    if (error)
        *error = m_list->lastError();
    return false;
}

// The order matters. The post comes before close so an edit is not dropped, the id is set while
// the list is closed, and beforeReading runs before open.
bool RequestListPage::reload(int issueId)
{
    // A failed post leaves the list open on the old request, with the edit kept.
    if (!m_list->postPendingEdit()) {
        widgets::showError(this, m_list->lastError());
        return false;
    }
    m_list->close();
    m_list->setParameter(QStringLiteral("id"), issueId);
    if (!beforeReading())
        return false;
    if (!m_list->open()) {
        widgets::showError(this, m_list->lastError());
        return false;
    }
    return true;
}

}  // namespace vlm
