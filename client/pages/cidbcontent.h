#pragma once

#include <QSqlDatabase>
#include <QWidget>

class QLabel;
class QToolButton;

namespace vlm {

namespace data {
class DataSet;
}
namespace widgets {
class DataGrid;
class NavigatorBar;
}

// What the configuration database page shows: every configuration item
// with its model, status, supplier, producer and owner (qAllCIs), and below
// it the change history of all items (qCIHistory). Both grids are
// read-only: editing through the joins could rename partners, and nothing
// else writes the history.
//
// The page's owner calls activate() when the page becomes the active one.
class CIDBContent : public QWidget
{
    Q_OBJECT

public:
    explicit CIDBContent(const QSqlDatabase &db, QWidget *parent = nullptr);
    ~CIDBContent() override;

    QToolButton *bCIrefresh;
    widgets::NavigatorBar *CINavigator;
    widgets::DataGrid *gCIDB;
    QLabel *lHistoryofchanges;
    widgets::DataGrid *gCIHistory;
    data::DataSet *qAllCIs;
    data::DataSet *qCIHistory;

public slots:
    // Reads both lists again; each grid starts at its first row. A failing
    // statement shows the server's text, and that list stays empty.
    void bCIrefreshClick();
    void activate();
};

}  // namespace vlm
