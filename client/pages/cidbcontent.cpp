/*
 * Builds a read-only view of the configuration database: an items grid above a change-history grid
 * in a vertical splitter, with a refresh button and a navigator on top. Each grid is bound to its
 * own DataSet, which is created closed from a named statement of the "client" area and is paged.
 * Nothing is read at construction. bCIrefreshClick, which activate() also calls, closes and
 * reopens the two lists in order. The navigator moves only through the items list, and the
 * destructor unbinds both grids before the lists go.
 */
#include "cidbcontent.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSplitter>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "data/dataset.h"
#include "pubprocs.h"
#include "widgethelpers.h"
#include "widgets/datagrid.h"
#include "widgets/errors.h"
#include "widgets/navigatorbar.h"
#include "windowregistry.h"

namespace vlm {

// The registered instance is built with a default-constructed QSqlDatabase, which in Qt is an
// invalid connection rather than a live one.
VLM_REGISTER_WINDOW(CIDBContent, new CIDBContent(QSqlDatabase()));

namespace {

// This is the same number that CIDBPage passes to ConsolePage, so the page and its content carry
// the same help context.
constexpr int CIDBHelpContext = 101;
// The page size handed to setPaging for both lists.
constexpr int PageRows = 200;

// The object name and the statement name are the same string, so the list named qAllCIs runs the
// client statement qAllCIs. The list stays closed here, and the first read happens in
// bCIrefreshClick.
data::DataSet *list(QObject *parent, const QSqlDatabase &db, const QString &name)
{
    auto *d = new data::DataSet(parent);
    d->setObjectName(name);
    d->setDatabase(db);
    d->setStatement(QStringLiteral("client"), name);
    return d;
}

// Builds one 100-wide column per field, in the order given, then makes the grid read-only, hides
// its footer and binds it to the list.
widgets::DataGrid *readOnlyGrid(QWidget *parent, const char *name, const QStringList &fields, data::DataSet *dataSet)
{
    auto *grid = new widgets::DataGrid(parent);
    grid->setObjectName(QLatin1String(name));
    QList<widgets::GridColumn> columns;
    for (const QString &field : fields)
        columns << widgets::GridColumn(field, 100);
    grid->setColumns(columns);
    grid->setReadOnly(true);
    grid->setFooterVisible(false);
    grid->setDataSet(dataSet);
    return grid;
}

}  // namespace

CIDBContent::CIDBContent(const QSqlDatabase &db, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("CIDBContent"));
    setHelpContext(this, CIDBHelpContext);

    qAllCIs = list(this, db, QStringLiteral("qAllCIs"));
    qCIHistory = list(this, db, QStringLiteral("qCIHistory"));
    // Both lists grow with the database: they are read page by page as the
    // grids are scrolled, in the statements' order.
    qAllCIs->setPaging(PageRows, {{QStringLiteral("CIid"), true}}, QStringLiteral("CIid"));
    qCIHistory->setPaging(PageRows, {{QStringLiteral("RecID"), true}}, QStringLiteral("RecID"));

    bCIrefresh = pictureButton(this, "bCIrefresh", QStringLiteral("Обновить"), QStyle::SP_BrowserReload);
    // The navigator has move buttons only, since both grids are read-only. It follows qAllCIs, so
    // it never moves the history.
    CINavigator = new widgets::NavigatorBar(this, widgets::NavigatorBar::Moves);
    CINavigator->setObjectName(QStringLiteral("CINavigator"));
    CINavigator->setDataSet(qAllCIs);

    gCIDB = readOnlyGrid(this, "gCIDB",
                         {QStringLiteral("CIid"), QStringLiteral("owner"), QStringLiteral("ModelName"),
                          QStringLiteral("Version"), QStringLiteral("Serial"), QStringLiteral("CIstatus"),
                          QStringLiteral("Notes"), QStringLiteral("HostName"), QStringLiteral("WarrantyEXP"),
                          QStringLiteral("Supplier"), QStringLiteral("Producer")},
                         qAllCIs);
    // Only these three columns are marked unsortable here; columnPosition finds each one by its
    // field name.
    for (const char *field : {"ModelName", "Version", "Supplier"})
        gCIDB->setColumnSortable(gCIDB->columnPosition(QLatin1String(field)), false);

    lHistoryofchanges = boldLabel(this, "lHistoryofchanges", QStringLiteral("История изменений"));
    gCIHistory = readOnlyGrid(this, "gCIHistory",
                              {QStringLiteral("RecID"), QStringLiteral("CIid"), QStringLiteral("RecDateTime"),
                               QStringLiteral("RegisteredBy"), QStringLiteral("IssueID"), QStringLiteral("OldOwner"),
                               QStringLiteral("OldModelName"), QStringLiteral("OldVersion"), QStringLiteral("NewOwner"),
                               QStringLiteral("NewModelName"), QStringLiteral("NewVersion")},
                              qCIHistory);

    auto *tools = new QHBoxLayout;
    tools->addWidget(bCIrefresh);
    tools->addWidget(CINavigator);
    tools->addStretch(1);
    auto *lower = new QWidget(this);
    auto *lowerLayout = new QVBoxLayout(lower);
    lowerLayout->setContentsMargins(0, 0, 0, 0);
    lowerLayout->addWidget(lHistoryofchanges);
    lowerLayout->addWidget(gCIHistory, 1);
    // The splitter gets stretch 1, so it takes all the spare height under the tool row.
    auto *splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(gCIDB);
    splitter->addWidget(lower);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(tools);
    layout->addWidget(splitter, 1);

    connect(bCIrefresh, &QToolButton::clicked, this, &CIDBContent::bCIrefreshClick);
}

// The grids let go of the lists before either is destroyed.
CIDBContent::~CIDBContent()
{
    gCIDB->setDataSet(nullptr);
    gCIHistory->setDataSet(nullptr);
}

void CIDBContent::bCIrefreshClick()
{
    // qAllCIs is read first. If it fails, the loop returns before qCIHistory is closed, so the
    // history keeps whatever rows it last showed.
    for (data::DataSet *d : {qAllCIs, qCIHistory}) {
        // Closing first makes every click run the statement again, instead of calling open() on a
        // list that is already open.
        d->close();
        if (!d->open()) {
            widgets::showError(this, d->lastError());
            return;
        }
    }
}

void CIDBContent::activate()
{
    // Every activation reads both lists again, so each grid's position is lost each time the page
    // is shown.
    bCIrefreshClick();
}

}  // namespace vlm
