// The client's everyday work at a small and at a big desk. Builds two
// databases with create.sql and a bulk load ("small": 10,000 requests,
// 1,000 partners, 3,000 contacts, 200 configuration items, 100 problems,
// 50 operators, 500 attachments; "big" a hundred times as much with 200
// operators), each operator with 21 open requests, and times on both, small
// and big alternating:
//
// - in a client process per database and run (the real main window,
//   offscreen, logged on as an operator): the start from the login to the
//   painted main window and the resident memory after it; the partners
//   window opened to its first rows, and the memory after it (and after its
//   list was scrolled to the end); the refresh of the
//   operator's open requests (lookup lists included); the detail pages of
//   one request; the configuration items of a request (qCIs); the
//   new-request wizard's customer search (a name without hit and one with
//   one hit) and its four lists of step 2; the report "requests per
//   operator" over the same two days;
// - on the server: deleting an unused category, status, event type,
//   configuration item and operator at the big size.
//
// Each figure is the median of the runs; it prints them and one line
//   ratio <name> <value>
// per goal (big against small, and delete_unused_max_ms). --small and
// --big set the requests of the two sizes (the rest follows them) for a
// quick run; --reuse keeps databases of an earlier run of the same sizes.
//
//   bench_client [--small N] [--big N] [-r runs] [--reuse] [-s server] [-p port] [-d database] [-U user]

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QCommandLineParser>
#include <QDate>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QVariant>

#include <algorithm>
#include <functional>
#include <map>
#include <vector>

#include "benchdata.h"
#include "benchsupport.h"
#include "data/dataset.h"
#include "fMainForm.h"
#include "fmLogin.h"
#include "choosers.h"
#include "fmNewIssue.h"
#include "fmPartners.h"
#include "lookuplists.h"
#include "pages/cipage.h"
#include "pages/requestspage.h"
#include "report/report.h"
#include "reportvariables.h"
#include "widgets/pagecontrol.h"

namespace {

// All output goes to stdout. The parent reads the client's "figure" lines from it, and a person
// reads the parent's summary and ratio lines.
QTextStream out(stdout);

// The operator of the runs: the load makes it the first tUsers row, the parent creates its server
// role, and the client logs on with it and an empty password.
const QString OperatorLogin = QStringLiteral("bench_client_op");

// --- the desks ---------------------------------------------------------------

struct Desk {
    // Desk holds the row counts of one database, all derived by deskOf from the number of
    // requests.
    int requests = 0;
    int partners = 0;
    int contacts = 0;
    int items = 0;
    int models = 0;
    int problems = 0;
    int operators = 0;
    int attachments = 0;
    int openEach = 21;  // open requests of every operator
};

// Example: 10,000 requests give 1,000 partners, 3,000 contacts, 200 items, 2 models, 100 problems,
// 50 operators and 500 attachments. 1,000,000 requests give 100,000 partners, 300,000 contacts,
// 20,000 items, 200 models, 10,000 problems, 200 operators and 50,000 attachments.
Desk deskOf(int requests)
{
    Desk d;
    d.requests = requests;
    d.partners = std::max(10, requests / 10);
    d.contacts = 3 * d.partners;
    d.items = std::max(10, requests / 50);
    d.models = std::max(2, d.items / 100);
    d.problems = std::max(2, requests / 100);
    // Operators stay between 50 and 200; for example, 500,000 requests give 100.
    d.operators = std::clamp(requests / 5000, 50, 200);
    d.attachments = requests / 20;
    return d;
}

QString databaseName(int requests)
{
    // The name carries the request count, so --reuse can only meet a database of the same size.
    return QStringLiteral("velmora_bench_client_%1").arg(requests);
}

// Loads a desk into an empty database made by create.sql, as a superuser:
// the request tables are written with their triggers off in a few set
// statements, history as the trigger and the operators would have written
// it (registration, start of work, close, a comment on every second
// request, a mail on every fifth: 3.7 rows a request), then the open-request
// table is rebuilt and everything analysed.
void loadDesk(QSqlDatabase db, const Desk &d)
{
    using bench::run;
    run(db, QStringLiteral("insert into tUsers (UserName, Active, LoginName) values ('Bench operator', 1, ?)"),
        {OperatorLogin});
    // The remaining operators are numbered from 2 up to d.operators, so there are d.operators
    // operators in all, counting the bench operator.
    run(db, QStringLiteral("insert into tUsers (UserName, Active, LoginName) "
                           "select 'Operator ' || g, 1, 'bench_client_op' || g from generate_series(2, ?) g"),
        {d.operators});
    // Names as varied as real ones (a word from the number's hash and the
    // number); every tenth partner is a service company: "Service" finds a
    // tenth of them.
    run(db, QStringLiteral("insert into tCustomers (CustomerName, Notes, Active) "
                           "select initcap(translate(substr(md5(g::text), 1, 9), '0123456789', 'oilzeasbgq')) || ' ' || g "
                           "|| case when g % 10 = 0 then ' Service' else '' end, "
                           "'Notes of partner ' || g, case when g % 50 = 0 then 0 else 1 end "
                           "from generate_series(1, ?) g"),
        {d.partners});
    // The smallest partner ID above 1. The loads below add an offset modulo the partner count to
    // it, which spreads their references over the partners just loaded.
    const QString partner = QStringLiteral("(select min(CustomerID) from tCustomers where CustomerID > 1)");
    // Contact g goes to partner (g - 1) mod partners, so 3,000 contacts over 1,000 partners give
    // each partner three. Every second contact has SendEmail set.
    run(db, QStringLiteral("insert into tCustomerContacts (CustomerID, CommunicationID, Value, SendEmail) "
                           "select p.first + (g - 1) % ?, 1, 'contact' || g || '@example.org', g % 2 "
                           "from %1 p(first), generate_series(1, ?) g")
                .arg(QStringLiteral("(select %1)").arg(partner)),
        {d.partners, d.contacts});
    // Models are spread over partners as producers, one per g modulo the partner count.
    run(db, QStringLiteral("insert into tModels (ModelName, Version, ProducerID, Notes) "
                           "select 'Model ' || g, '1.' || g, p.first + g % ?, '' "
                           "from (select %1) p(first), generate_series(1, ?) g")
                .arg(partner),
        {d.partners, d.models});
    const QString model = QStringLiteral("(select min(ModelID) from tModels where ModelName like 'Model %')");
    // Every fifth partner owns an item.
    run(db, QStringLiteral("insert into tCIs (ModelID, Serial, SupplierID, CIStatusID, Notes, OwnerID, HostName) "
                           "select m.first + g % ?, 'SN' || g, p.first + (g * 13) % ?, 1, '', p.first + (g * 5) % ?, "
                           "'host' || g from (select %1) p(first), (select %2) m(first), generate_series(1, ?) g")
                .arg(partner, model),
        {d.models, d.partners, d.partners, d.items});
    // Each item gets three history rows with its model and owner unchanged.
    run(db, QStringLiteral("insert into tCIhistory (CIid, RegisteredByUserID, OldModelID, NewModelID, OldOwnerID, "
                           "NewOwnerID, IssueID) select c.CIid, 0, c.ModelID, c.ModelID, c.OwnerID, c.OwnerID, 0 "
                           "from tCIs c, generate_series(1, 3) where c.CIid > 0"));
    run(db, QStringLiteral("insert into tProblems (ProblemName, Notes) "
                           "select 'Problem ' || g, '' from generate_series(1, ?) g"),
        {d.problems});

    const QStringList tables{QStringLiteral("tIssues"), QStringLiteral("tIssueHistory"),
                             QStringLiteral("tIssueClients"), QStringLiteral("tIssueFiles")};
    // With the triggers off, history and the open-request table are filled by hand below. The
    // triggers come back on before the rebuild.
    for (const QString &table : tables)
        run(db, QStringLiteral("alter table %1 disable trigger all").arg(table));
    // The newest requests are the open ones, 21 of each operator; request n
    // was received (requests - n) minutes ago.
    const int open = d.operators * d.openEach;
    // Requests up to requests - open get status 2 and a DateEnd two days after their reception;
    // the newer ones cycle through statuses 1, 4, 5 and 6 by g % 4. Every 100th request names a
    // problem and every 50th an item. The bigint cast matters: 1,000,000 × 7919 exceeds the int
    // range.
    run(db,
        QStringLiteral(
            "insert into tIssues (IssueID, UserID, CustomerID, Subject, Notes, StatusID, PriorityID, CategoryID, "
            "TypeID, SLAid, ReceivedOn, StartDate, DueDate, DateEnd, ProblemID, ProblemCIid, RegisteredByUserID) "
            "select g, o.first + g % ?, p.first + (g::bigint * 7919) % ?, 'Request ' || g, 'Description of request ' || g, "
            "case when g <= ? then 2 else (array[1, 4, 5, 6])[1 + g % 4] end, 1 + g % 4, 1, 1, 0, r.at, "
            "r.at + interval '1 hour', r.at + interval '1 day', case when g <= ? then r.at + interval '2 days' end, "
            "case when g % 100 = 0 then pr.first + (g / 100) % ? else 0 end, "
            "case when g % 50 = 0 then ci.first + (g / 50) % ? else 0 end, o.first + g % ? "
            "from (select min(UserID) from tUsers where UserID > 0) o(first), (select %1) p(first), "
            "(select min(ProblemID) from tProblems where ProblemID > 0) pr(first), "
            "(select min(CIid) from tCIs where CIid > 0) ci(first), generate_series(1, ?) g, "
            "lateral (select vlm_now() - (? - g) * interval '1 minute' as at) r")
            .arg(partner),
        {d.operators, d.partners, d.requests - open, d.requests - open, d.problems, d.items, d.operators, d.requests,
         d.requests});
    // The mail row has a null RegisteredByUserID; every other row names the request's operator or
    // its registrar.
    run(db, QStringLiteral("insert into tIssueHistory (IssueID, ActionTypeID, ActionDateTime, NewUserID, NewStatusID, "
                           "Notes, RegisteredByUserID, Report) "
                           "select IssueID, 1, ReceivedOn, UserID, 1, '', RegisteredByUserID, 1 from tIssues "
                           "union all "
                           "select IssueID, 3, ReceivedOn + interval '10 minutes', UserID, 4, '', UserID, 1 from tIssues "
                           "union all "
                           "select IssueID, 3, DateEnd, UserID, 2, '', UserID, 1 from tIssues where StatusID = 2 "
                           "union all "
                           "select IssueID, 5, ReceivedOn + interval '1 hour', UserID, StatusID, 'Comment', UserID, 1 "
                           "from tIssues where IssueID % 2 = 0 "
                           "union all "
                           "select IssueID, 6, ReceivedOn + interval '2 hours', UserID, StatusID, 'Mail reply', null, 1 "
                           "from tIssues where IssueID % 5 = 0"));
    // Every seventh request gets one additional customer, the partner after its own, wrapping
    // round at the partner count.
    run(db, QStringLiteral("insert into tIssueClients (IssueID, CustomerID) "
                           "select i.IssueID, p.first + (i.CustomerID - p.first + 1) % ? "
                           "from tIssues i, (select %1) p(first) where i.IssueID % 7 = 0")
                .arg(partner),
        {d.partners});
    // One file for every 20th request, which matches deskOf's requests / 20 attachments.
    run(db, QStringLiteral("insert into tIssueFiles (IssueID, FileName, FileImage) "
                           "select IssueID, 'file' || IssueID || '.txt', convert_to('Attachment ' || IssueID, 'UTF8') "
                           "from tIssues where IssueID % 20 = 0"));
    for (const QString &table : tables)
        run(db, QStringLiteral("alter table %1 enable trigger all").arg(table));
    // The IDs were written explicitly, so the sequence is moved past the highest one; requests
    // made later get new IDs.
    run(db, QStringLiteral("select setval(pg_get_serial_sequence('tissues', 'issueid'), max(IssueID)) from tIssues"));
    // The open-request table is rebuilt because no trigger kept it up to date during the load.
    run(db, QStringLiteral("select vlm_open_issues_rebuild()"));
    run(db, QStringLiteral("vacuum analyze"));
}

QSqlDatabase connectTo(const QCommandLineParser &parser, const QString &database, const QString &connection)
{
    // Each connection has its own name, so several can be open at once; each is removed by that
    // name after use.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
    db.setHostName(parser.value(QStringLiteral("s")));
    db.setPort(parser.value(QStringLiteral("p")).toInt());
    db.setUserName(parser.value(QStringLiteral("U")));
    db.setDatabaseName(database);
    if (!db.open())
        bench::fail(QStringLiteral("cannot open %1: %2").arg(database, db.lastError().text()));
    return db;
}

// Makes the database of `requests` unless --reuse finds it loaded.
void makeDesk(const QCommandLineParser &parser, QSqlDatabase maintenance, int requests)
{
    const QString name = databaseName(requests);
    // The name is put into the query text as it stands; it only ever comes from databaseName.
    const bool exists =
        bench::count(maintenance, QStringLiteral("select count(*) from pg_database where datname = '%1'").arg(name)) > 0;
    if (exists && parser.isSet(QStringLiteral("reuse"))) {
        qlonglong have = 0;
        {
            // A database whose load did not finish counts as missing.
            QSqlDatabase db = connectTo(parser, name, QStringLiteral("reuse"));
            QSqlQuery q(db);
            // The query is finished and the connection closed before removeDatabase, so no handle
            // to it is left open.
            if (q.exec(QStringLiteral("select count(*) from tIssues where IssueID > 0")) && q.next())
                have = q.value(0).toLongLong();
            q.finish();
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("reuse"));
        // Only a database with exactly the expected number of requests is kept; any other count is
        // dropped and built again.
        if (have == requests)
            return;
    }
    bench::run(maintenance, QStringLiteral("drop database if exists %1").arg(name));
    // ICU locales can be chosen only on a copy of template0, hence the template.
    bench::run(maintenance, QStringLiteral("create database %1 encoding 'UTF8' locale_provider icu icu_locale 'und' "
                                           "locale 'C.UTF-8' template template0")
                                .arg(name));
    QProcess psql;
    // ON_ERROR_STOP makes psql stop at the first failing statement with a nonzero exit code; -X
    // skips the user's startup file.
    psql.start(QStringLiteral("psql"),
               {QStringLiteral("-q"), QStringLiteral("-X"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                QStringLiteral("-h"), parser.value(QStringLiteral("s")), QStringLiteral("-p"),
                parser.value(QStringLiteral("p")), QStringLiteral("-U"), parser.value(QStringLiteral("U")),
                QStringLiteral("-d"), name, QStringLiteral("-f"),
                QStringLiteral(VLM_SOURCE_DIR "/shared/sql/create.sql")});
    // waitForFinished(-1) waits without a time limit, however long create.sql takes.
    if (!psql.waitForFinished(-1) || psql.exitCode() != 0)
        bench::fail(QStringLiteral("create.sql failed in %1: %2").arg(name, QString::fromLocal8Bit(psql.readAllStandardError())));
    // The timer covers only the load, not the schema creation.
    QElapsedTimer timer;
    timer.start();
    {
        QSqlDatabase db = connectTo(parser, name, QStringLiteral("load"));
        loadDesk(db, deskOf(requests));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("load"));
    out << "loaded " << name << " in " << QString::number(timer.elapsed() / 1000.0, 'f', 1) << " s" << Qt::endl;
}

// --- deleting unused dictionary rows --------------------------------------------

// Median ms of deleting a row that nothing names, added in the same
// transaction and rolled back with it.
double timeDelete(QSqlDatabase db, const QString &insert, const QString &remove, int runs)
{
    std::vector<double> times;
    // Runs + 1 rounds; the first is dropped as a warm-up.
    for (int i = 0; i < runs + 1; ++i) {
        // Each round adds its own row inside a transaction and rolls it back, so the database is
        // the same after every round.
        bench::run(db, QStringLiteral("begin"));
        QSqlQuery q(db);
        if (!q.exec(insert) || !q.next())
            bench::fail(q);
        const QVariant id = q.value(0);
        QElapsedTimer timer;
        timer.start();
        bench::run(db, remove, {id});
        // nsecsElapsed / 1e6 keeps fractions of a millisecond.
        const double ms = timer.nsecsElapsed() / 1e6;
        bench::run(db, QStringLiteral("rollback"));
        if (i > 0)
            times.push_back(ms);
    }
    return bench::median(times);
}

std::map<QString, double> deleteTimes(QSqlDatabase db, int runs)
{
    std::map<QString, double> t;
    t[QStringLiteral("category")] =
        timeDelete(db, QStringLiteral("insert into tCategories (CategoryName) values ('Unused') returning CategoryID"),
                   QStringLiteral("delete from tCategories where CategoryID = ?"), runs);
    t[QStringLiteral("status")] =
        timeDelete(db, QStringLiteral("insert into tStatuses (StatusID, StatusName, isClose) values (200, 'Unused', 0) "
                                      "returning StatusID"),
                   QStringLiteral("delete from tStatuses where StatusID = ?"), runs);
    t[QStringLiteral("event type")] =
        timeDelete(db, QStringLiteral("insert into tActionTypes (ActionTypeID, ActionName, SendReport) "
                                      "values (200, 'Unused', 0) returning ActionTypeID"),
                   QStringLiteral("delete from tActionTypes where ActionTypeID = ?"), runs);
    t[QStringLiteral("configuration item")] =
        timeDelete(db, QStringLiteral("insert into tCIs (Serial, OwnerID) values ('Unused', 1) returning CIid"),
                   QStringLiteral("delete from tCIs where CIid = ?"), runs);
    t[QStringLiteral("operator")] =
        timeDelete(db, QStringLiteral("insert into tUsers (UserName, Active, LoginName) values ('Unused', 0, '') "
                                      "returning UserID"),
                   QStringLiteral("delete from tUsers where UserID = ?"), runs);
    return t;
}

// --- the client process -------------------------------------------------------------

double medianOf(int runs, const std::function<void()> &step)
{
    // The warm-up call is not timed, so a step runs runs + 1 times in all.
    step();  // warms the caches
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        step();
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    return bench::median(times);
}

double residentMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

void figure(const char *name, double value)
{
    // The line has three fields separated by single spaces, which is what runClient expects, so
    // figure names must contain no space.
    out << "figure " << name << ' ' << QString::number(value, 'f', 3) << Qt::endl;
}

// Reopens a dataset `runs` times; the median ms.
double timeOpen(vlm::data::DataSet *ds, int runs)
{
    return medianOf(runs, [ds] {
        ds->close();
        if (!ds->open())
            bench::fail(ds->lastError());
    });
}

int clientMain(const QCommandLineParser &parser)
{
    const int runs = parser.value(QStringLiteral("r")).toInt();
    // The client option's value is the name of the database to log on to.
    const QString database = parser.value(QStringLiteral("client"));
    // libpq takes the port from the environment; the login dialog names the
    // socket folder.
    qputenv("PGPORT", parser.value(QStringLiteral("p")).toLocal8Bit());
    // The login dialog's exec blocks inside FormCreate, so this timer, polling every 5 ms, fills
    // in the dialog and presses OK as soon as it is the active modal widget.
    QTimer driver;
    driver.setInterval(5);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        if (auto *login = qobject_cast<vlm::TfrmLogin *>(QApplication::activeModalWidget())) {
            login->edServer->setText(parser.value(QStringLiteral("s")));
            login->edDB->setText(database);
            login->cbWinSec->setChecked(false);
            // setChecked does not emit clicked, so the handler is called by hand to bring the
            // fields into line with the unchecked box.
            login->cbWinSecClick();
            login->edLogin->setText(OperatorLogin);
            login->edPassword->clear();
            login->bOK->click();
        }
    });
    driver.start();

    // The clock starts before the window is constructed, so start_ms includes construction, login,
    // opening and the first paint.
    QElapsedTimer started;
    started.start();
    auto *window = new vlm::TMainForm;
    window->setProgramFolder(QCoreApplication::applicationDirPath());
    if (!window->FormCreate())
        bench::fail(QStringLiteral("the client did not start on %1").arg(database));
    window->show();
    QCoreApplication::processEvents();
    // grab paints the window, so the start time ends at a drawn window.
    window->grab();  // painted
    const double startMs = started.nsecsElapsed() / 1e6;
    driver.stop();
    // The timer of the poll object is stopped so that it does not fire during the measurements.
    window->poll().CheckNew->stop();
    QCoreApplication::processEvents();
    figure("start_ms", startMs);
    figure("memory_mb", residentMb());

    // The partners window (menu "Partners"), from the call to its first
    // rows painted, then closed; the memory after it, and after its list
    // was scrolled to the last partner.
    {
        vlm::Choosers *choosers = window->choosers();
        QElapsedTimer opening;
        double firstRowsMs = 0;
        bool scroll = false;
        // The modal run replaces the dialog's own loop: it shows and paints the dialog, records
        // the time since opening.start(), scrolls to the last partner when asked, and rejects.
        choosers->setModalRun([&](vlm::ChooserDialog *dialog) {
            dialog->show();
            QCoreApplication::processEvents();
            dialog->grab();
            firstRowsMs = opening.nsecsElapsed() / 1e6;
            if (scroll) {
                auto *partners = qobject_cast<vlm::TfrmPartners *>(dialog);
                if (!partners || !partners->qCustomers()->last())
                    bench::fail(QStringLiteral("the partner list did not scroll"));
                dialog->grab();
            }
            dialog->reject();
            return int(QDialog::Rejected);
        });
        const double before = residentMb();
        std::vector<double> times;
        // Runs + 1 openings; the first is dropped as a warm-up.
        for (int i = 0; i < runs + 1; ++i) {
            opening.start();
            choosers->showPartners();
            if (i > 0)
                times.push_back(firstRowsMs);
        }
        figure("partners_open_ms", bench::median(times));
        figure("partners_memory_mb", residentMb());
        // The growth is measured against the memory before the first of the openings.
        figure("partners_memory_growth_mb", residentMb() - before);
        // One more opening, untimed, scrolls the list to its end before the memory is read.
        scroll = true;
        choosers->showPartners();
        figure("partners_scrolled_memory_mb", residentMb());
        choosers->setModalRun({});
    }

    vlm::RequestsPage *requests = window->requestsPage();
    figure("refresh_ms", medianOf(runs, [requests] {
               if (!requests->bRefreshClick())
                   bench::fail(QStringLiteral("refresh failed"));
           }));
    vlm::data::DataSet *list = requests->qIssues;
    // The number of rows the last refresh listed.
    figure("refresh_rows", list->rowCount());

    // A request with files and an additional customer whose partner owns an
    // item, as far as the operator's list holds one.
    int chosen = 0;
    for (int row = 0; row < list->rowCount(); ++row) {
        if (list->value(row, list->fieldIndex(QStringLiteral("FilesQTY"))).toInt() > 0 &&
            list->value(row, list->fieldIndex(QStringLiteral("customersQTY"))).toInt() > 1) {
            chosen = row;
            break;
        }
    }
    // When no row qualifies, chosen stays 0 and the first row is used.
    list->moveTo(chosen);
    const std::pair<const char *, QWidget *> pages[] = {
        {"detail_history_ms", requests->HistoryPage}, {"detail_files_ms", requests->FilesPage},
        {"detail_clients_ms", requests->ClientsPage}, {"detail_ci_ms", requests->CIPage},
        {"detail_solution_ms", requests->SolutionPage}};
    double detailSum = 0;
    for (const auto &[name, page] : pages) {
        // Each page is made current and then timed through ReloadHistory.
        requests->PageControl->setCurrentWidget(page);
        const double ms = medianOf(runs, [requests] { requests->ReloadHistory(); });
        figure(name, ms);
        detailSum += ms;
    }
    // The sum of the five medians, not a median of sums.
    figure("detail_pages_ms", detailSum);
    figure("qcis_ms", timeOpen(window->ciPage()->qCIs, runs));
    requests->PageControl->setCurrentWidget(requests->MainPage);

    // The wizard: the customer of the chosen request, one more customer.
    vlm::LookupLists *lists = window->lookupLists();
    vlm::TfNewIssue::Lists wizardLists;
    wizardLists.qTypes = lists->types();
    wizardLists.qPriority = lists->priorities();
    wizardLists.qSLA = lists->serviceLevels();
    wizardLists.qCategories = lists->categories();
    wizardLists.qUsersF = lists->usersFilter();
    wizardLists.qProblems = lists->problems();
    wizardLists.qPartnerGroups = lists->list(QStringLiteral("qPartnerGroups"));
    const QString customer = list->value(QStringLiteral("customername")).toString();
    // The wizard's partner choice always returns the customer ID after the chosen request's own.
    const int additional = list->value(QStringLiteral("CustomerID")).toInt() + 1;
    vlm::TfNewIssue::Hooks hooks;
    hooks.selectPartner = [additional] { return std::optional<int>(additional); };
    auto *wizard = new vlm::TfNewIssue(window->DBServer(), wizardLists, hooks, window->CurrentUserID());
    wizard->show();
    QCoreApplication::processEvents();
    // Builds a step that types the text into the customer field and presses Find, so each timed
    // run searches once.
    auto search = [wizard](const QString &text) {
        return [wizard, text] {
            wizard->eCustomer->setText(text);
            wizard->bFindClick();
        };
    };
    // Two searches are timed: one with a text matched by no customer, and one with the chosen
    // request's customer name.
    figure("search_none_ms", medianOf(runs, search(QStringLiteral("zzqx"))));
    figure("search_one_ms", medianOf(runs, search(customer)));
    wizard->bAddClick();
    // bNextClick opens the four step-2 lists, after which each is reopened and timed.
    wizard->bNextClick();  // step 2 reads its four lists
    figure("wizard_open_ms", timeOpen(wizard->qIssues, runs));
    figure("wizard_closed_ms", timeOpen(wizard->qClosedIssues, runs));
    figure("wizard_closed_rows", wizard->qClosedIssues->rowCount());
    figure("wizard_all_open_ms", timeOpen(wizard->qAllIssues, runs));
    figure("wizard_all_open_rows", wizard->qAllIssues->rowCount());
    figure("wizard_all_closed_ms", timeOpen(wizard->qAllClosedIssues, runs));
    wizard->reject();
    delete wizard;

    // The report over yesterday and today: the same requests at both sizes.
    QSqlDatabase db = window->DBServer();
    int reportRows = 0;
    // Each run builds, loads and runs a fresh report, so the loading of the definition is timed as
    // well.
    figure("report_ms", medianOf(runs, [&db, &reportRows] {
               vlm::report::Report report(vlm::reportVariables());
               if (!report.load(QStringLiteral(VLM_SOURCE_DIR "/reports/requests_per_operator.xml")))
                   bench::fail(report.error().text());
               // From yesterday's date to today's. With one request received each minute, this
               // covers 1,440 to 2,880 minutes of requests, depending on the hour.
               report.setVariable(QStringLiteral("startdate"), QDate::currentDate().addDays(-1));
               report.setVariable(QStringLiteral("enddate"), QDate::currentDate());
               report.setConnection(db);
               if (!report.run())
                   bench::fail(report.error().text());
               reportRows = int(report.rows(QStringLiteral("requests")).size());
           }));
    figure("report_rows", reportRows);
    window->hide();
    return 0;
}

// --- the parent -------------------------------------------------------------------

using Figures = QHash<QString, std::vector<double>>;

void runClient(const QCommandLineParser &parser, int requests, Figures &figures)
{
    // A fresh directory for settings and runtime files, so no client run sees another's settings.
    QTemporaryDir config;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), config.path());
    QProcess client;
    client.setProcessEnvironment(env);
    // The same program runs as the client, with --client and the database name; the small and big
    // sizes are not passed.
    client.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--client"), databaseName(requests), QStringLiteral("-s"),
                  parser.value(QStringLiteral("s")), QStringLiteral("-p"), parser.value(QStringLiteral("p")),
                  QStringLiteral("-r"), parser.value(QStringLiteral("r"))});
    // Any failure or nonzero exit of the client ends the whole run, with the client's error
    // output.
    if (!client.waitForFinished(-1) || client.exitCode() != 0)
        bench::fail(QStringLiteral("client run on %1 failed: %2")
                        .arg(databaseName(requests), QString::fromLocal8Bit(client.readAllStandardError())));
    for (const QByteArray &line : client.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        // Only three-field lines starting with "figure" are kept; all other output is ignored.
        if (parts.size() == 3 && parts.at(0) == "figure")
            figures[QString::fromLatin1(parts.at(1))].push_back(parts.at(2).toDouble());
    }
}

double med(const Figures &f, const QString &name)
{
    // A figure never reported gives 0.
    const std::vector<double> values = f.value(name);
    return values.empty() ? 0 : bench::median(values);
}

void ratio(const char *name, double value)
{
    out << "ratio " << name << ' ' << QString::number(value, 'f', 2) << Qt::endl;
}

int parentMain(const QCommandLineParser &parser)
{
    const int small = parser.value(QStringLiteral("small")).toInt();
    const int big = parser.value(QStringLiteral("big")).toInt();
    const int runs = parser.value(QStringLiteral("r")).toInt();
    // Example: --small 100 --big 50 is refused because big is below small.
    if (small <= 0 || big < small || runs <= 0)
        bench::fail(QStringLiteral("--small and -r must be positive, --big at least --small"));
    QSqlDatabase maintenance = bench::openDatabase(parser, QStringLiteral("Velmora benchmark"));
    makeDesk(parser, maintenance, small);
    makeDesk(parser, maintenance, big);
    // Roles belong to the whole server, so one role serves both databases; it is created only when
    // missing.
    if (bench::count(maintenance, QStringLiteral("select count(*) from pg_roles where rolname = '%1'").arg(OperatorLogin)) == 0)
        bench::run(maintenance, QStringLiteral("create role %1 login in role vlm_operator").arg(OperatorLogin));

    // Deleting unused rows, at both sizes.
    std::map<QString, double> deleteSmall, deleteBig;
    {
        QSqlDatabase s = connectTo(parser, databaseName(small), QStringLiteral("delete_small"));
        QSqlDatabase b = connectTo(parser, databaseName(big), QStringLiteral("delete_big"));
        // Both sizes are measured on connections of their own, opened side by side.
        deleteSmall = deleteTimes(s, runs);
        deleteBig = deleteTimes(b, runs);
    }

    // The client, small and big alternating, one process each.
    Figures smallFigures, bigFigures;
    // Small and big runs alternate, so any drift in the machine's speed affects both sizes alike.
    for (int i = 0; i < runs; ++i) {
        runClient(parser, small, smallFigures);
        runClient(parser, big, bigFigures);
    }

    const Desk ds = deskOf(small), db = deskOf(big);
    out << "small: " << bench::grouped(ds.requests) << " requests, " << bench::grouped(ds.partners) << " partners, "
        << bench::grouped(ds.items) << " items, " << ds.operators << " operators; big: "
        << bench::grouped(db.requests) << " requests, " << bench::grouped(db.partners) << " partners, "
        << bench::grouped(db.items) << " items, " << db.operators << " operators; medians of " << runs
        << " runs (client figures: of " << runs << " processes, each the median of " << runs << " runs)" << Qt::endl;
    struct Row {
        const char *ratioName;
        const char *figureName;
        const char *what;
    };
    const Row rows[] = {
        {"client_refresh_big_vs_small", "refresh_ms", "refresh of the operator's open requests"},
        {"detail_pages_big_vs_small", "detail_pages_ms", "the five detail pages of a request"},
        {"detail_history_big_vs_small", "detail_history_ms", "actions page"},
        {"detail_files_big_vs_small", "detail_files_ms", "files page"},
        {"detail_clients_big_vs_small", "detail_clients_ms", "additional customers page"},
        {"detail_ci_big_vs_small", "detail_ci_ms", "configuration page"},
        {"qcis_big_vs_small", "qcis_ms", "configuration items of the request (qCIs)"},
        {"wizard_open_big_vs_small", "wizard_open_ms", "wizard: open requests of the chosen customers"},
        {"wizard_closed_big_vs_small", "wizard_closed_ms", "wizard: last 50 closed of the chosen customers"},
        {"wizard_all_closed_big_vs_small", "wizard_all_closed_ms", "wizard: last 50 closed of everybody"},
        {"report_per_operator_big_vs_small", "report_ms", "report \"requests per operator\", two days"},
        {"client_start_big_vs_small", "start_ms", "client start, login to painted main window"},
        {"client_memory_big_vs_small", "memory_mb", "client resident memory after start (MB)"},
        {"partners_window_open_big_vs_small", "partners_open_ms", "partners window opened to its first rows"},
        {"partners_window_memory_big_vs_small", "partners_memory_mb",
         "client resident memory after the partners window (MB)"},
        {"partners_window_scrolled_memory_big_vs_small", "partners_scrolled_memory_mb",
         "client resident memory after scrolling the partners window to its end (MB)"},
    };
    for (const Row &row : rows) {
        const double s = med(smallFigures, QLatin1String(row.figureName));
        const double b = med(bigFigures, QLatin1String(row.figureName));
        out << row.what << ": " << QString::number(s, 'f', 2) << " small, " << QString::number(b, 'f', 2) << " big"
            << Qt::endl;
        // A small figure of 0 gives the ratio 0.
        ratio(row.ratioName, s > 0 ? b / s : 0);
    }
    // The searches: no hit, and one hit; the slower ratio counts.
    const double noneRatio = med(bigFigures, QStringLiteral("search_none_ms")) / med(smallFigures, QStringLiteral("search_none_ms"));
    const double oneRatio = med(bigFigures, QStringLiteral("search_one_ms")) / med(smallFigures, QStringLiteral("search_one_ms"));
    out << "wizard customer search, no hit: " << QString::number(med(smallFigures, QStringLiteral("search_none_ms")), 'f', 2)
        << " small, " << QString::number(med(bigFigures, QStringLiteral("search_none_ms")), 'f', 2)
        << " big; one hit: " << QString::number(med(smallFigures, QStringLiteral("search_one_ms")), 'f', 2) << " small, "
        << QString::number(med(bigFigures, QStringLiteral("search_one_ms")), 'f', 2) << " big" << Qt::endl;
    ratio("partner_search_big_vs_small", std::max(noneRatio, oneRatio));
    // Every open request is listed: per row shown.
    const double perRowSmall = med(smallFigures, QStringLiteral("wizard_all_open_ms")) /
                               std::max(1.0, med(smallFigures, QStringLiteral("wizard_all_open_rows")));
    const double perRowBig = med(bigFigures, QStringLiteral("wizard_all_open_ms")) /
                             std::max(1.0, med(bigFigures, QStringLiteral("wizard_all_open_rows")));
    out << "wizard: open requests of everybody: " << med(smallFigures, QStringLiteral("wizard_all_open_rows"))
        << " rows in " << QString::number(med(smallFigures, QStringLiteral("wizard_all_open_ms")), 'f', 2)
        << " ms small, " << med(bigFigures, QStringLiteral("wizard_all_open_rows")) << " rows in "
        << QString::number(med(bigFigures, QStringLiteral("wizard_all_open_ms")), 'f', 2) << " ms big" << Qt::endl;
    ratio("wizard_all_open_per_row_big_vs_small", perRowBig / perRowSmall);
    out << "partners window: the client grew by " << QString::number(med(smallFigures, QStringLiteral("partners_memory_growth_mb")), 'f', 1)
        << " MB small, " << QString::number(med(bigFigures, QStringLiteral("partners_memory_growth_mb")), 'f', 1)
        << " MB big in its openings" << Qt::endl;
    out << "rows: refresh " << med(smallFigures, QStringLiteral("refresh_rows")) << " / "
        << med(bigFigures, QStringLiteral("refresh_rows")) << ", wizard closed "
        << med(smallFigures, QStringLiteral("wizard_closed_rows")) << " / "
        << med(bigFigures, QStringLiteral("wizard_closed_rows")) << ", report "
        << med(smallFigures, QStringLiteral("report_rows")) << " / " << med(bigFigures, QStringLiteral("report_rows"))
        << Qt::endl;
    double worst = 0;
    // deleteBig drives the loop and is sorted by name; deleteSmall is only looked up for the
    // printed comparison.
    for (const auto &[what, ms] : deleteBig) {
        out << "delete an unused " << what << ": " << QString::number(deleteSmall[what], 'f', 2) << " ms small, "
            << QString::number(ms, 'f', 2) << " ms big" << Qt::endl;
        worst = std::max(worst, ms);
    }
    // The goal uses the slowest big-size delete.
    ratio("delete_unused_max_ms", worst);
    return 0;
}

}  // namespace

int main(int argc, char *argv[])
{
    // The kind of application must be chosen before any exists, so argv is scanned by hand. Only
    // the client needs widgets; the parent runs without a GUI.
    bool client = false;
    for (int i = 1; i < argc; ++i)
        client = client || QByteArray(argv[i]) == "--client";
    std::unique_ptr<QCoreApplication> app;
    if (client)
        app = std::make_unique<QApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    bench::setProgramName("bench_client");
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The client's everyday work, small desk against big desk"));
    parser.addHelpOption();
    parser.addOption({{QStringLiteral("small")}, QStringLiteral("Requests of the small desk"), QStringLiteral("N"),
                      QStringLiteral("10000")});
    parser.addOption({{QStringLiteral("big")}, QStringLiteral("Requests of the big desk"), QStringLiteral("N"),
                      QStringLiteral("1000000")});
    parser.addOption({{QStringLiteral("r")}, QStringLiteral("Runs"), QStringLiteral("runs"), QStringLiteral("5")});
    parser.addOption({{QStringLiteral("reuse")}, QStringLiteral("Keep desks of an earlier run with these sizes")});
    parser.addOption({{QStringLiteral("client")}, QStringLiteral("(internal) run the client on a database"),
                      QStringLiteral("database")});
    bench::addConnectionOptions(parser);
    // The parser reads the options here and ends the program on unknown options or --help.
    parser.process(*app);
    return client ? clientMain(parser) : parentMain(parser);
}
