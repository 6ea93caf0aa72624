// The lists read page by page: the request list with the open-only filter
// off (every request) and the configuration database page (every item and
// the history of every item), each in a grid as the client shows them.
// Prints
//   ratio all_requests_first_rows_seconds <v>   the big list's first screen
//   ratio all_requests_memory_mb <v>            client peak memory after
//                                               scrolling the big list to
//                                               its end
//   ratio cidb_page_big_vs_small <v>            the page's first screen,
//                                               big against small
// The database grows from the small set to the big one between the
// measurements.
//
//   bench_pagedlists [--small N] [--big N] [--open N] [--small-cis N] [--big-cis N] [-r runs]
//                    [-s server] [-p port] [-d database] [-U user]

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollBar>
#include <QSqlDatabase>
#include <QTableView>
#include <QTextStream>

#include <vector>

#include "benchdata.h"
#include "benchsupport.h"
#include "data/dataset.h"
#include "widgets/datagrid.h"

static void initResources()
{
    Q_INIT_RESOURCE(clientstatements);
}

namespace {

using vlm::data::DataSet;
using Key = DataSet::SortKey;

QTextStream out(stdout);

// As the client sets them up (Requests page, configuration database page).
constexpr int PageRows = 200;

void settle()
{
    QApplication::processEvents();
    QApplication::processEvents();
}

// Peak resident memory of this process in MB.
double peakMegabytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

struct ListView {
    DataSet list;
    vlm::widgets::DataGrid grid;
};

void setUpRequests(ListView &v, QSqlDatabase db)
{
    v.list.setDatabase(db);
    v.list.setStatement(QStringLiteral("client"), QStringLiteral("qIssues"));
    v.list.setBaseTable(QStringLiteral("tIssues"), QStringLiteral("IssueID"));
    v.list.setParameter(QStringLiteral("c"), 0);
    v.list.setParameter(QStringLiteral("u"), -1);
    v.list.setPaging(PageRows, {Key{QStringLiteral("StartDate"), true}, Key{QStringLiteral("DueDate"), true},
                                Key{QStringLiteral("PriorityID"), false}, Key{QStringLiteral("issueID"), true}});
    v.grid.resize(1200, 700);
    v.grid.setFooterVisible(true);
    v.grid.setColumns({vlm::widgets::GridColumn(QStringLiteral("issueID"), 40, vlm::widgets::FooterKind::Count),
                       vlm::widgets::GridColumn(QStringLiteral("customername"), 90),
                       vlm::widgets::GridColumn(QStringLiteral("StartDate"), 90),
                       vlm::widgets::GridColumn(QStringLiteral("Subject"), 250),
                       vlm::widgets::GridColumn(QStringLiteral("statusname"), 120),
                       vlm::widgets::GridColumn(QStringLiteral("EventsQTY"), 80)});
    v.grid.setDataSet(&v.list);
    v.grid.show();
}

// Seconds from the refresh to the first screen painted (median of `runs`).
double firstScreen(const std::vector<DataSet *> &lists, int runs)
{
    std::vector<double> times;
    for (int run = 0; run < runs + 1; ++run) {
        for (DataSet *d : lists)
            d->close();
        settle();
        QElapsedTimer timer;
        timer.start();
        for (DataSet *d : lists)
            if (!d->open())
                bench::fail(d->lastError());
        settle();
        if (run > 0)  // the first run warms the caches
            times.push_back(timer.nsecsElapsed() / 1e9);
    }
    return bench::median(times);
}

// Configuration items `first` .. `last` with three history rows each.
void addItems(QSqlDatabase db, int first, int last)
{
    bench::run(db, QStringLiteral("alter table tCIhistory disable trigger all"));
    bench::run(db, QStringLiteral("alter table tCIs disable trigger all"));
    bench::run(db,
               QStringLiteral("insert into tCIs (CIid, ModelID, Serial, SupplierID, CIStatusID, Notes, OwnerID, HostName) "
                              "select g, m.id, 'SN' || g, p.first + g % 100, 1, 'Item ' || g, p.first + (g * 7) % 100, "
                              "'host' || g "
                              "from generate_series(?::integer, ?::integer) g, "
                              "(select min(CustomerID) as first from tCustomers where CustomerName like 'Partner %') p, "
                              "lateral (select min(ModelID) as id from tModels) m"),
               {first, last});
    bench::run(db,
               QStringLiteral("insert into tCIhistory (RecDateTime, CIid, RegisteredByUserID, OldModelID, NewModelID, "
                              "OldOwnerID, NewOwnerID, IssueID) "
                              "select vlm_now() - (c.CIid * 3 + k) * interval '1 minute', c.CIid, u.id, c.ModelID, "
                              "c.ModelID, c.OwnerID, c.OwnerID, null "
                              "from tCIs c, generate_series(1, 3) k, "
                              "(select min(UserID) as id from tUsers where UserID > 0) u "
                              "where c.CIid between ? and ?"),
               {first, last});
    bench::run(db, QStringLiteral("alter table tCIs enable trigger all"));
    bench::run(db, QStringLiteral("alter table tCIhistory enable trigger all"));
    bench::run(db, QStringLiteral("select setval(pg_get_serial_sequence('tcis', 'ciid'), max(CIid)) from tCIs"));
    bench::run(db, QStringLiteral("vacuum analyze tCIs"));
    bench::run(db, QStringLiteral("vacuum analyze tCIhistory"));
}

}  // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    initResources();
    bench::setProgramName("bench_pagedlists");
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Lists read page by page: first screen and memory"));
    parser.addHelpOption();
    bench::addSizeOptions(parser, QStringLiteral("Closed requests"), 5);
    parser.addOption({{QStringLiteral("small-cis")}, QStringLiteral("Configuration items of the small set"),
                      QStringLiteral("N"), QStringLiteral("200")});
    parser.addOption({{QStringLiteral("big-cis")}, QStringLiteral("Configuration items of the big set"),
                      QStringLiteral("N"), QStringLiteral("20000")});
    bench::addConnectionOptions(parser);
    parser.process(app);
    const bench::Sizes sizes = bench::sizes(parser);
    const int smallItems = parser.value(QStringLiteral("small-cis")).toInt();
    const int bigItems = parser.value(QStringLiteral("big-cis")).toInt();
    if (smallItems <= 0 || bigItems < smallItems)
        bench::fail(QStringLiteral("--small-cis must be positive, --big-cis at least --small-cis"));

    QSqlDatabase db = bench::openDatabase(parser, QStringLiteral("Velmora benchmark"));
    bench::addDesk(db);
    const int newest = sizes.big + sizes.open;
    bench::addRequests(db, sizes.big - sizes.small + 1, sizes.small, sizes.open, newest);
    // Ids from 2 on: item 1 is the fixed one.
    addItems(db, 2, smallItems + 1);

    ListView requests;
    setUpRequests(requests, db);
    ListView items, history;
    for (auto [view, name, order] : {std::tuple{&items, "qAllCIs", "CIid"}, std::tuple{&history, "qCIHistory", "RecID"}}) {
        view->list.setDatabase(db);
        view->list.setStatement(QStringLiteral("client"), QLatin1String(name));
        view->list.setPaging(PageRows, {Key{QLatin1String(order), true}}, QLatin1String(order));
        view->grid.resize(1200, 350);
        view->grid.setDataSet(&view->list);
        view->grid.show();
    }

    const double requestsSmall = firstScreen({&requests.list}, sizes.runs);
    const double pageSmall = firstScreen({&items.list, &history.list}, sizes.runs);
    const int requestRowsSmall = requests.list.rowCount();
    const int historyRowsSmall = history.list.rowCount();

    bench::addRequests(db, 1, sizes.big - sizes.small, 0, newest);
    addItems(db, smallItems + 2, bigItems + 1);
    const double requestsBig = firstScreen({&requests.list}, sizes.runs);
    const double pageBig = firstScreen({&items.list, &history.list}, sizes.runs);

    // The operator drags the big list's scroll bar from the top to the
    // bottom in a hundred steps, then goes to the last row; the bar spans
    // the whole list once it has been counted.
    requests.list.rowCount();
    settle();
    QScrollBar *bar = requests.grid.view()->verticalScrollBar();
    QElapsedTimer scroll;
    scroll.start();
    constexpr int steps = 100;
    for (int step = 1; step <= steps; ++step) {
        bar->setValue(int(qint64(bar->maximum()) * step / steps));
        settle();
    }
    if (!requests.list.last())
        bench::fail(requests.list.lastError());
    settle();
    const double scrollSeconds = scroll.nsecsElapsed() / 1e9;
    const double memory = peakMegabytes();

    out << "requests: " << bench::grouped(requestRowsSmall) << " small, " << bench::grouped(requests.list.rowCount())
        << " big; first screen of every request " << QString::number(requestsSmall, 'f', 3) << " s small, "
        << QString::number(requestsBig, 'f', 3) << " s big (median of " << sizes.runs << ")" << Qt::endl;
    out << "scrolled to the end in " << steps << " steps in " << QString::number(scrollSeconds, 'f', 1)
        << " s; rows held " << requests.list.heldRowCount() << "; peak memory "
        << QString::number(memory, 'f', 1) << " MB" << Qt::endl;
    out << "configuration database page: " << bench::grouped(smallItems) << " / " << bench::grouped(historyRowsSmall)
        << " history rows small, " << bench::grouped(items.list.rowCount()) << " / "
        << bench::grouped(history.list.rowCount()) << " big; first screen " << QString::number(pageSmall * 1000, 'f', 1)
        << " ms small, " << QString::number(pageBig * 1000, 'f', 1) << " ms big" << Qt::endl;
    out << "ratio all_requests_first_rows_seconds " << QString::number(requestsBig, 'f', 3) << Qt::endl;
    out << "ratio all_requests_memory_mb " << QString::number(memory, 'f', 1) << Qt::endl;
    out << "ratio cidb_page_big_vs_small " << QString::number(pageBig / pageSmall, 'f', 2) << Qt::endl;
    return 0;
}
