// The partners window: its chooser modes, the details that follow the
// current partner, contacts, group memberships and the SLA button.
#include <QAbstractItemModel>
#include <QHeaderView>
#include <QLabel>
#include <QSqlError>
#include <QSqlQuery>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <memory>

#include "clientfixture.h"
#include "data/dataset.h"
#include "dictionaries.h"
#include "errorcollector.h"
#include "listfixture.h"
#include "lookuplists.h"
#include "fmPartners.h"
#include "modalaction.h"
#include "testdatabase.h"
#include "widgets/datagrid.h"
#include "widgets/dbcontrols.h"
#include "widgets/navigatorbar.h"

using vlm::TfrmPartners;
using vlm::data::DataSet;

static void initResources()
{
    Q_INIT_RESOURCE(clientstatements);
}

namespace {

const QString Operator = QStringLiteral("tst_partners_operator");

int addContact(QSqlDatabase db, int partner, const QString &value)
{
    return scalar(db, QStringLiteral("INSERT INTO tCustomerContacts (CustomerID, CommunicationID, Value, SendEmail) "
                                     "VALUES (?, 1, ?, 1) RETURNING ContactID"),
                  {partner, value})
        .toInt();
}

int addGroup(QSqlDatabase db, const QString &name)
{
    return scalar(db, QStringLiteral("INSERT INTO tPartnerGroups (PartnerGroupName) VALUES (?) RETURNING PartnerGroupID"),
                  {name})
        .toInt();
}

void addMember(QSqlDatabase db, int group, int partner)
{
    execOrFail(db, QStringLiteral("INSERT INTO tPartnerGroupMembers (PartnerGroupID, PartnerID) VALUES (?, ?)"),
               {group, partner});
}

// The window as the main window makes it, over the shared SLA and
// contact-kind lists, its partner list opened as by an earlier opening;
// the choosers answer what the test puts into `sla` and `group`.
struct Partners {
    explicit Partners(QSqlDatabase db, bool opened = true)
    {
        slaList.reset(vlm::createList(nullptr, db, QStringLiteral("qSLA")));
        communications.reset(vlm::createList(nullptr, db, QStringLiteral("qCommunications")));
        for (DataSet *list : {slaList.get(), communications.get()})
            if (!list->open())
                qWarning("%s", qPrintable(list->lastError()));
        TfrmPartners::Choosers choosers;
        choosers.sla = [this](const QVariant &current) {
            slaAskedWith = current;
            return sla;
        };
        choosers.group = [this] {
            ++groupAsked;
            return group;
        };
        window = std::make_unique<TfrmPartners>(db, slaList.get(), communications.get(), choosers);
        window->setDeleteConfirmation([](QWidget *, const QString &) { return true; });
        customers = window->qCustomers();
        if (opened && !customers->open())
            qWarning("%s", qPrintable(customers->lastError()));
    }

    bool on(int partner) { return customers->locate(QStringLiteral("CustomerID"), partner); }

    std::unique_ptr<DataSet> slaList, communications;
    std::unique_ptr<TfrmPartners> window;
    DataSet *customers = nullptr;
    std::optional<int> sla, group;
    QVariant slaAskedWith;
    int groupAsked = 0;
};

// `n` partners "Partner 001" and on, more than a page of the window holds,
// with notes "Notes 0" to "Notes 6" and every second one active.
void addManyPartners(QSqlDatabase db, int n)
{
    execOrFail(db, QStringLiteral("INSERT INTO tCustomers (CustomerName, Notes, Active) "
                                  "SELECT 'Partner ' || lpad(g::text, 3, '0'), 'Notes ' || (g % 7), g % 2 "
                                  "FROM generate_series(1, ?) g"),
               {n});
}

int partnerNumbered(QSqlDatabase db, int n)
{
    return count(db, QStringLiteral("SELECT CustomerID FROM tCustomers WHERE CustomerName = ?"),
                 {QStringLiteral("Partner %1").arg(n, 3, 10, QLatin1Char('0'))});
}

// The first column of every row of `sql`, as text.
QStringList texts(QSqlDatabase db, const QString &sql)
{
    QSqlQuery q(db);
    if (!q.exec(sql))
        qWarning("%s", qPrintable(q.lastError().text()));
    QStringList values;
    while (q.next())
        values << q.value(0).toString();
    return values;
}

}  // namespace

class TstPartners : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void chooserModes_data();
    void chooserModes();
    void detailsFollowThePartner();
    void contacts();
    void refusedContactKept();
    void contactsAndGroupsNeedAStoredPartner();
    void groupMemberships();
    void refreshReadsDetailsOfCurrentPartner();
    void slaButtonWritesThePartner();
    void splitterKeepsControlsApart_data();
    void splitterKeepsControlsApart();
    void opensOnItsFirstPageAndLocatesBeyond();
    void sortsAndFiltersOnTheServer();
    void addsChangesAndDeletesInPages();
    void refusedChangeKeptForTheNextOpening();
    void changesReachTheSharedList_data();
    void changesReachTheSharedList();

private:
    QStringList m_errors;
    QTemporaryDir m_settings;
};

void TstPartners::initTestCase()
{
    initResources();
    useSettingsFolder(m_settings);
    VLM_TEST_DATABASE(tdb);
    QVERIFY(createOperatorRoles(tdb.db(), {Operator}));
}

void TstPartners::cleanupTestCase()
{
    vlm::widgets::setErrorHandler({});
    dropRoles({Operator});
}

void TstPartners::init()
{
    collectErrors(m_errors);
}

void TstPartners::chooserModes_data()
{
    QTest::addColumn<bool>("pickIntoField");
    QTest::addColumn<QString>("action");
    for (const bool intoField : {false, true}) {
        const char *mode = intoField ? "EditPartners" : "SelectPartners";
        for (const char *action : {"choice", "cancelled", "unposted row", "empty list"})
            QTest::addRow("%s, %s", mode, action) << intoField << QString::fromLatin1(action);
    }
}

void TstPartners::chooserModes()
{
    QFETCH(bool, pickIntoField);
    QFETCH(QString, action);
    VLM_TEST_DATABASE(tdb);
    const int acme = addPartner(tdb.db(), QStringLiteral("Acme"));
    const int bolt = addPartner(tdb.db(), QStringLiteral("Bolt"));
    const int model = scalar(tdb.db(), QStringLiteral("INSERT INTO tModels (ModelName, ProducerID) VALUES ('M1', ?) "
                                                      "RETURNING ModelID"),
                             {acme})
                          .toInt();
    const int partnersBefore = count(tdb.db(), QStringLiteral("SELECT count(*) FROM tCustomers"));

    QSqlDatabase db = tdb.connect(Operator);
    Partners p(db);
    std::unique_ptr<DataSet> models(vlm::createList(nullptr, db, QStringLiteral("qModels")));
    QVERIFY(models->open());
    QVERIFY(models->locate(QStringLiteral("ModelID"), model));

    TfrmPartners &w = *p.window;
    QVariant shownOn;
    whenShown(&w, [&] {
        QVERIFY(w.bSelect->isVisible());
        shownOn = p.customers->value(QStringLiteral("CustomerID"));
        if (action == QLatin1String("choice")) {
            QVERIFY(p.on(bolt));
            w.bSelect->click();
        } else if (action == QLatin1String("cancelled")) {
            QVERIFY(p.on(bolt));
            w.bClose->click();
        } else if (action == QLatin1String("unposted row")) {
            w.bAdd->click();
            QVERIFY(p.customers->setValue(QStringLiteral("CustomerName"), QStringLiteral("Cobalt")));
            w.bSelect->click();
        } else {
            // A filter that hides every partner leaves no current row.
            w.EditGrid->setFilterText(w.EditGrid->columnPosition(QStringLiteral("CustomerName")),
                                      QStringLiteral("no such partner"));
            QVERIFY(w.EditGrid->applyFilter());
            QCOMPARE(p.customers->currentRow(), -1);
            w.bSelect->click();
        }
    });

    const bool chosen = action == QLatin1String("choice");
    if (pickIntoField) {
        QCOMPARE(w.EditPartners(models.get(), QStringLiteral("ProducerID")), chosen);
        QCOMPARE(shownOn.toInt(), acme);
        QCOMPARE(count(tdb.db(), QStringLiteral("SELECT ProducerID FROM tModels WHERE ModelID = ?"), {model}),
                 chosen ? bolt : acme);
    } else {
        const std::optional<int> result = w.SelectPartners();
        QCOMPARE(result.has_value(), chosen);
        if (chosen)
            QCOMPARE(*result, bolt);
    }
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
    // The list stays on the chosen partner.
    if (chosen)
        QCOMPARE(p.customers->value(QStringLiteral("CustomerID")).toInt(), bolt);
    // Closing does not store a partner being added; the list is unfiltered.
    QCOMPARE(count(tdb.db(), QStringLiteral("SELECT count(*) FROM tCustomers")), partnersBefore);
    QCOMPARE(w.EditGrid->filterText(w.EditGrid->columnPosition(QStringLiteral("CustomerName"))), QString());
    QCOMPARE(w.DetailsLocked, 1);
}

void TstPartners::detailsFollowThePartner()
{
    VLM_TEST_DATABASE(tdb);
    const QString markup = QStringLiteral("<b>Acme</b> &amp; Co");
    const int acme = addPartner(tdb.db(), markup);
    const int bolt = addPartner(tdb.db(), QStringLiteral("Bolt"));
    addContact(tdb.db(), acme, QStringLiteral("a@acme.test"));
    addContact(tdb.db(), bolt, QStringLiteral("b@bolt.test"));
    addMember(tdb.db(), addGroup(tdb.db(), QStringLiteral("Key clients")), acme);

    Partners p(tdb.connect(Operator));
    TfrmPartners &w = *p.window;
    QVERIFY(p.on(acme));
    // Closed: moves do not read the details.
    QCOMPARE(w.qContacts->isOpen(), false);
    whenShown(&w, [&] {
        QCOMPARE(column(w.qContacts, QStringLiteral("Value")), QStringList{QStringLiteral("a@acme.test")});
        QCOMPARE(column(w.qGroups, QStringLiteral("PartnerGroupName")), QStringList{QStringLiteral("Key clients")});
        // Names from mail senders are shown as they are, never as markup.
        QCOMPARE(w.nameEdit->text(), markup);
        QAbstractItemModel *model = w.EditGrid->view()->model();
        const QModelIndex name = model->index(p.customers->currentRow(), w.EditGrid->columnPosition(QStringLiteral("CustomerName")));
        QCOMPARE(model->data(name).toString(), markup);

        QVERIFY(p.on(bolt));
        QCOMPARE(column(w.qContacts, QStringLiteral("Value")), QStringList{QStringLiteral("b@bolt.test")});
        QVERIFY(column(w.qGroups, QStringLiteral("PartnerGroupName")).isEmpty());
        w.bClose->click();
    });
    w.ShowPartners();
    QVERIFY(p.on(acme));
    QCOMPARE(column(w.qContacts, QStringLiteral("Value")), QStringList{QStringLiteral("b@bolt.test")});
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
}

void TstPartners::contacts()
{
    VLM_TEST_DATABASE(tdb);
    const int acme = addPartner(tdb.db(), QStringLiteral("Acme"));
    const int bolt = addPartner(tdb.db(), QStringLiteral("Bolt"));
    const int old = addContact(tdb.db(), acme, QStringLiteral("old@acme.test"));

    Partners p(tdb.connect(Operator));
    TfrmPartners &w = *p.window;
    QVERIFY(p.on(acme));
    whenShown(&w, [&] {
        // A new contact is an e-mail entry of the partner, not notified,
        // with an empty value.
        w.bAddContactClick();
        QCOMPARE(w.qContacts->value(QStringLiteral("CustomerID")).toInt(), acme);
        QCOMPARE(w.qContacts->value(QStringLiteral("CommunicationID")).toInt(), 1);
        QCOMPARE(w.qContacts->value(QStringLiteral("CommunicationName")).toString(), QStringLiteral("E-mail"));
        QCOMPARE(w.qContacts->value(QStringLiteral("SendEmail")).toInt(), 0);
        QCOMPARE(w.qContacts->value(QStringLiteral("Value")).toString(), QString());
        // Typed, then the partner changes: the address is stored first.
        QVERIFY(w.qContacts->setValue(QStringLiteral("Value"), QStringLiteral("new@acme.test")));
        QVERIFY(p.on(bolt));
        // An untouched new entry is dropped by the same move.
        w.bAddContactClick();
        QVERIFY(p.on(acme));
        QCOMPARE(column(w.qContacts, QStringLiteral("Value")),
                 (QStringList{QStringLiteral("old@acme.test"), QStringLiteral("new@acme.test")}));
        // A changed contact is posted by closing.
        QVERIFY(w.qContacts->locate(QStringLiteral("ContactID"), old));
        QVERIFY(w.qContacts->setValue(QStringLiteral("Value"), QStringLiteral("changed@acme.test")));
        w.bClose->click();
    });
    w.ShowPartners();
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
    QCOMPARE(count(tdb.db(), QStringLiteral("SELECT count(*) FROM tCustomerContacts WHERE CustomerID = ?"), {acme}), 2);
    QCOMPARE(count(tdb.db(), QStringLiteral("SELECT count(*) FROM tCustomerContacts WHERE CustomerID = ?"), {bolt}), 0);
    QCOMPARE(scalar(tdb.db(), QStringLiteral("SELECT Value FROM tCustomerContacts WHERE ContactID = ?"), {old}).toString(),
             QStringLiteral("changed@acme.test"));
}

void TstPartners::refusedContactKept()
{
    VLM_TEST_DATABASE(tdb);
    const int acme = addPartner(tdb.db(), QStringLiteral("Acme"));
    const int bolt = addPartner(tdb.db(), QStringLiteral("Bolt"));
    addContact(tdb.db(), bolt, QStringLiteral("b@bolt.test"));
    const QString tooLong = QString(101, QLatin1Char('x'));

    Partners p(tdb.connect(Operator));
    TfrmPartners &w = *p.window;
    QVERIFY(p.on(acme));
    whenShown(&w, [&] {
        w.bAddContactClick();
        QVERIFY(w.qContacts->setValue(QStringLiteral("Value"), tooLong));
        // The server refuses it when the partner changes: the text stays,
        // and so does its partner.
        p.on(bolt);
        QCOMPARE(m_errors.size(), 1);
        QCOMPARE(p.customers->value(QStringLiteral("CustomerID")).toInt(), acme);
        QCOMPARE(w.qContacts->state(), DataSet::State::Insert);
        QCOMPARE(w.qContacts->value(QStringLiteral("Value")).toString(), tooLong);
        // Mended, it is stored by the next move.
        QVERIFY(w.qContacts->setValue(QStringLiteral("Value"), QStringLiteral("a@acme.test")));
        QVERIFY(p.on(bolt));
        QCOMPARE(column(w.qContacts, QStringLiteral("Value")), QStringList{QStringLiteral("b@bolt.test")});
        w.bClose->click();
    });
    w.ShowPartners();
    QCOMPARE(m_errors.size(), 1);
    QCOMPARE(scalar(tdb.db(), QStringLiteral("SELECT Value FROM tCustomerContacts WHERE CustomerID = ?"), {acme}).toString(),
             QStringLiteral("a@acme.test"));
}

void TstPartners::contactsAndGroupsNeedAStoredPartner()
{
    VLM_TEST_DATABASE(tdb);
    const int group = addGroup(tdb.db(), QStringLiteral("Key clients"));
    Partners p(tdb.connect(Operator));
    TfrmPartners &w = *p.window;
    p.group = group;
    whenShown(&w, [&] {
        w.bAddClick();
        QVERIFY(p.customers->setValue(QStringLiteral("CustomerName"), QStringLiteral("Cobalt")));
        w.bAddContactClick();
        w.bAddGroupClick();
        QCOMPARE(p.groupAsked, 0);
        QCOMPARE(m_errors, (QStringList{QStringLiteral("PostPartnerFirst"), QStringLiteral("PostPartnerFirst")}));
        // Once stored, the partner takes contacts and groups.
        w.partnerNavigator->button(vlm::widgets::NavigatorBar::Post)->click();
        w.bAddContactClick();
        QVERIFY(w.qContacts->setValue(QStringLiteral("Value"), QStringLiteral("c@cobalt.test")));
        QVERIFY(w.qContacts->post());
        w.bAddGroupClick();
        w.bClose->click();
    });
    w.ShowPartners();
    QCOMPARE(m_errors.size(), 2);
    const int cobalt = count(tdb.db(), QStringLiteral("SELECT CustomerID FROM tCustomers WHERE CustomerName = 'Cobalt'"));
    QVERIFY(cobalt > 0);
    QCOMPARE(count(tdb.db(), QStringLiteral("SELECT count(*) FROM tCustomerContacts")), 1);
    QCOMPARE(count(tdb.db(), QStringLiteral("SELECT CustomerID FROM tCustomerContacts")), cobalt);
    QCOMPARE(count(tdb.db(), QStringLiteral("SELECT PartnerID FROM tPartnerGroupMembers")), cobalt);
}

void TstPartners::groupMemberships()
{
    VLM_TEST_DATABASE(tdb);
    const int acme = addPartner(tdb.db(), QStringLiteral("Acme"));
    const int bolt = addPartner(tdb.db(), QStringLiteral("Bolt"));
    const int keyClients = addGroup(tdb.db(), QStringLiteral("Key clients"));
    const int resellers = addGroup(tdb.db(), QStringLiteral("Resellers"));
    addMember(tdb.db(), resellers, bolt);
    const QString members = QStringLiteral("SELECT count(*) FROM tPartnerGroupMembers WHERE PartnerGroupID = ? AND PartnerID = ?");

    Partners p(tdb.connect(Operator));
    TfrmPartners &w = *p.window;
    QVERIFY(p.on(acme));
    whenShown(&w, [&] {
        // A closed chooser adds nothing.
        w.bAddGroupClick();
        QCOMPARE(p.groupAsked, 1);
        QVERIFY(column(w.qGroups, QStringLiteral("PartnerGroupName")).isEmpty());

        p.group = keyClients;
        w.bAddGroupClick();
        QCOMPARE(column(w.qGroups, QStringLiteral("PartnerGroupName")), QStringList{QStringLiteral("Key clients")});
        QVERIFY(m_errors.isEmpty());
        // A second membership in the same group is refused by the server.
        w.bAddGroupClick();
        QCOMPARE(m_errors.size(), 1);
        QVERIFY2(m_errors.first().contains(QLatin1String("duplicate key")), qPrintable(m_errors.first()));
        m_errors.clear();

        p.group = resellers;
        w.bAddGroupClick();
        QCOMPARE(w.qGroups->rowCount(), 2);
        // The memberships shown belong to Acme even when the partner list
        // has moved on without them: removing one removes Acme's.
        w.DetailsLocked = 1;
        QVERIFY(p.on(bolt));
        w.DetailsLocked = 0;
        QVERIFY(w.qGroups->locate(QStringLiteral("PartnerGroupID"), resellers));
        w.bDelGroupClick();
        w.bClose->click();
    });
    w.ShowPartners();
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
    QCOMPARE(count(tdb.db(), members, {keyClients, acme}), 1);
    QCOMPARE(count(tdb.db(), members, {resellers, acme}), 0);
    QCOMPARE(count(tdb.db(), members, {resellers, bolt}), 1);
}

void TstPartners::refreshReadsDetailsOfCurrentPartner()
{
    VLM_TEST_DATABASE(tdb);
    const int acme = addPartner(tdb.db(), QStringLiteral("Acme"));
    const int bolt = addPartner(tdb.db(), QStringLiteral("Bolt"));
    addContact(tdb.db(), acme, QStringLiteral("a@acme.test"));
    addContact(tdb.db(), bolt, QStringLiteral("b@bolt.test"));

    Partners p(tdb.connect(Operator));
    TfrmPartners &w = *p.window;
    QVERIFY(p.on(acme));
    whenShown(&w, [&] {
        QCOMPARE(column(w.qContacts, QStringLiteral("Value")), QStringList{QStringLiteral("a@acme.test")});
        // Another user removes Acme; the refresh lands on another partner
        // and shows that partner's contacts.
        execOrFail(tdb.db(), QStringLiteral("DELETE FROM tCustomers WHERE CustomerID = ?"), {acme});
        w.bRefreshClick();
        const int current = p.customers->value(QStringLiteral("CustomerID")).toInt();
        QVERIFY(current != acme);
        for (const QString &partner : column(w.qContacts, QStringLiteral("CustomerID")))
            QCOMPARE(partner.toInt(), current);
        QVERIFY(p.on(bolt));
        w.bRefreshClick();
        QCOMPARE(p.customers->value(QStringLiteral("CustomerID")).toInt(), bolt);
        QCOMPARE(column(w.qContacts, QStringLiteral("Value")), QStringList{QStringLiteral("b@bolt.test")});
        w.bClose->click();
    });
    w.ShowPartners();
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
}

void TstPartners::slaButtonWritesThePartner()
{
    VLM_TEST_DATABASE(tdb);
    const int acme = addPartner(tdb.db(), QStringLiteral("Acme"));
    const int gold = count(tdb.db(), QStringLiteral("INSERT INTO tSLA (SLAname) VALUES ('Gold') RETURNING SLAid"));
    const int silver = count(tdb.db(), QStringLiteral("INSERT INTO tSLA (SLAname) VALUES ('Silver') RETURNING SLAid"));
    execOrFail(tdb.db(), QStringLiteral("UPDATE tCustomers SET SLAid = ? WHERE CustomerID = ?"), {gold, acme});

    Partners p(tdb.connect(Operator));
    TfrmPartners &w = *p.window;
    QVERIFY(p.on(acme));
    whenShown(&w, [&] {
        // Closed without a choice: nothing changes.
        w.pickSla();
        p.sla = silver;
        w.pickSla();
        QCOMPARE(w.cbSLA->keyValue().toInt(), silver);
        w.bClose->click();
    });
    w.ShowPartners();
    QCOMPARE(p.slaAskedWith.toInt(), gold);
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
    QCOMPARE(count(tdb.db(), QStringLiteral("SELECT SLAid FROM tCustomers WHERE CustomerID = ?"), {acme}), silver);
}

void TstPartners::splitterKeepsControlsApart_data()
{
    QTest::addColumn<bool>("upper");  // the upper panel dragged small, else the lower one
    QTest::newRow("lower panel dragged small") << false;
    QTest::newRow("upper panel dragged small") << true;
}

// However far the splitter is dragged, each panel keeps the room its
// controls need: the memo's two captions never lie over each other and
// the list keeps its tool bar and some rows.
void TstPartners::splitterKeepsControlsApart()
{
    QFETCH(bool, upper);
    VLM_TEST_DATABASE(tdb);
    Partners p(tdb.connect(Operator));
    TfrmPartners &w = *p.window;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(w.size(), QSize(399, 510));
    w.splitter->setSizes(upper ? QList<int>{1, 1000} : QList<int>{1000, 1});
    QTest::qWait(20);
    const QList<int> sizes = w.splitter->sizes();
    QVERIFY(sizes.at(0) >= 10 && sizes.at(1) >= 10);
    // The panel dragged small keeps what its controls need.
    if (upper)
        QCOMPARE(sizes.at(0), std::max(10, w.partnerPanel->minimumSizeHint().height()));
    else
        QCOMPARE(sizes.at(1), std::max(10, w.detailPanel->minimumSizeHint().height()));
    const QRect notes(w.lNotes->mapTo(&w, QPoint(0, 0)), w.lNotes->size());
    const QRect note(w.noteLabel->mapTo(&w, QPoint(0, 0)), w.noteLabel->size());
    QVERIFY(!notes.intersects(note));
    QVERIFY(w.lNotes->height() >= w.lNotes->fontMetrics().height());
    QVERIFY(w.noteLabel->height() >= w.noteLabel->fontMetrics().height());
    QVERIFY(w.EditGrid->view()->viewport()->height() >= w.EditGrid->view()->verticalHeader()->defaultSectionSize());
}

// At more partners than a page holds, an opening reads the first page
// alone; the choosers open on a partner beyond it, and every opening reads
// the list anew, on the partner it stood on.
void TstPartners::opensOnItsFirstPageAndLocatesBeyond()
{
    VLM_TEST_DATABASE(tdb);
    const int page = TfrmPartners::PartnerPageRows;
    const int fixed = count(tdb.db(), QStringLiteral("SELECT count(*) FROM tCustomers"));
    const int numbered = 2 * page + 50;
    const int total = fixed + numbered;
    addManyPartners(tdb.db(), numbered);
    const int target = partnerNumbered(tdb.db(), 2 * page + 30);
    const int chosen = partnerNumbered(tdb.db(), page + 80);
    const int model = scalar(tdb.db(), QStringLiteral("INSERT INTO tModels (ModelName, ProducerID) VALUES ('M1', ?) "
                                                      "RETURNING ModelID"),
                             {target})
                          .toInt();

    QSqlDatabase db = tdb.connect(Operator);
    Partners p(db, false);
    TfrmPartners &w = *p.window;
    QVERIFY(!p.customers->isOpen());
    whenShown(&w, [&] {
        QVERIFY(p.customers->isPaged());
        QCOMPARE(p.customers->currentRow(), 0);
        QCOMPARE(p.customers->heldRowCount(), page);
        QCOMPARE(p.customers->rowCount(), total);
        QTRY_COMPARE(w.EditGrid->view()->model()->rowCount(), total);
        // The last partner, without the pages between.
        QVERIFY(p.customers->last());
        QCOMPARE(p.customers->value(QStringLiteral("CustomerName")).toString(), QStringLiteral("Partner %1").arg(numbered));
        QVERIFY(p.customers->heldRowCount() < total);
        w.bClose->click();
    });
    w.ShowPartners();

    // Pick and return opens where the list stood.
    whenShown(&w, [&] {
        QCOMPARE(p.customers->currentRow(), total - 1);
        QVERIFY(p.on(chosen));
        w.bSelect->click();
    });
    QCOMPARE(w.SelectPartners(), std::optional<int>(chosen));

    // Pick into a field opens on the target's partner, found by the server.
    QVariant shownOn;
    std::unique_ptr<DataSet> models(vlm::createList(nullptr, db, QStringLiteral("qModels")));
    QVERIFY(models->open());
    QVERIFY(models->locate(QStringLiteral("ModelID"), model));
    whenShown(&w, [&] {
        shownOn = p.customers->value(QStringLiteral("CustomerID"));
        QCOMPARE(p.customers->currentRow(), fixed + 2 * page + 29);
        // Its contacts and groups are those of that partner.
        QCOMPARE(w.qContacts->parameter(QStringLiteral("id")).toInt(), target);
        QVERIFY(p.on(chosen));
        w.bSelect->click();
    });
    QVERIFY(w.EditPartners(models.get(), QStringLiteral("ProducerID")));
    QCOMPARE(shownOn.toInt(), target);
    QCOMPARE(count(tdb.db(), QStringLiteral("SELECT ProducerID FROM tModels WHERE ModelID = ?"), {model}), chosen);

    // A partner added elsewhere meanwhile is there at the next opening;
    // the list stands on the partner chosen last, one row further down.
    addPartner(tdb.db(), QStringLiteral("Partner 000"));
    whenShown(&w, [&] {
        QCOMPARE(p.customers->rowCount(), total + 1);
        QCOMPARE(p.customers->value(QStringLiteral("CustomerID")).toInt(), chosen);
        QCOMPARE(p.customers->currentRow(), fixed + page + 80);
        w.bClose->click();
    });
    w.ShowPartners();
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
}

// A title click sorts and the filter row filters every partner, by the
// server: the rows are those the database lists in that order.
void TstPartners::sortsAndFiltersOnTheServer()
{
    VLM_TEST_DATABASE(tdb);
    const int page = TfrmPartners::PartnerPageRows;
    const int fixed = count(tdb.db(), QStringLiteral("SELECT count(*) FROM tCustomers"));
    addManyPartners(tdb.db(), 2 * page + 50);
    const int kept = partnerNumbered(tdb.db(), 2 * page + 10);

    Partners p(tdb.connect(Operator));
    TfrmPartners &w = *p.window;
    QVERIFY(p.on(kept));
    whenShown(&w, [&] {
        const int notes = w.EditGrid->columnPosition(QStringLiteral("Notes"));
        const int name = w.EditGrid->columnPosition(QStringLiteral("CustomerName"));
        QVERIFY(w.EditGrid->sortByColumn(notes));
        QVERIFY(w.EditGrid->sortByColumn(notes));  // descending
        QCOMPARE(column(p.customers, QStringLiteral("CustomerName")),
                 texts(tdb.db(), QStringLiteral("SELECT CustomerName FROM tCustomers "
                                                "ORDER BY Notes DESC NULLS LAST, CustomerID")));
        // The current partner stays current, at its new place.
        QCOMPARE(p.customers->value(QStringLiteral("CustomerID")).toInt(), kept);

        w.EditGrid->setFilterText(name, QStringLiteral("partner 1"));
        QVERIFY(w.EditGrid->applyFilter());
        QCOMPARE(column(p.customers, QStringLiteral("CustomerName")),
                 texts(tdb.db(), QStringLiteral("SELECT CustomerName FROM tCustomers WHERE CustomerName LIKE 'Partner 1%' "
                                                "ORDER BY Notes DESC NULLS LAST, CustomerID")));
        QCOMPARE(p.customers->rowCount(), page);
        // The filtered-out partner left: the first row is current.
        QCOMPARE(p.customers->currentRow(), 0);
        QVERIFY(w.EditGrid->clearSort());
        QCOMPARE(p.customers->value(0, p.customers->fieldIndex(QStringLiteral("CustomerName"))).toString(),
                 QStringLiteral("Partner 100"));
        w.bClose->click();
    });
    w.ShowPartners();
    // Closing clears the filter: every partner is there again.
    QCOMPARE(p.customers->rowCount(), fixed + 2 * page + 50);
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
}

// Adding, changing and deleting partners in a list read in pages: a new
// partner is found at its place once posted, a refused delete shows the
// server's text and keeps the partner.
void TstPartners::addsChangesAndDeletesInPages()
{
    VLM_TEST_DATABASE(tdb);
    const int page = TfrmPartners::PartnerPageRows;
    const int fixed = count(tdb.db(), QStringLiteral("SELECT count(*) FROM tCustomers"));
    const int total = fixed + page + 20;
    addManyPartners(tdb.db(), page + 20);
    const int producer = partnerNumbered(tdb.db(), 7);
    execOrFail(tdb.db(), QStringLiteral("INSERT INTO tModels (ModelName, ProducerID) VALUES ('M1', ?)"), {producer});
    const int edited = partnerNumbered(tdb.db(), page + 10);

    Partners p(tdb.connect(Operator));
    TfrmPartners &w = *p.window;
    int added = 0;
    whenShown(&w, [&] {
        // A new partner is added after the last one...
        w.bAddClick();
        QCOMPARE(p.customers->state(), DataSet::State::Insert);
        QCOMPARE(p.customers->currentRow(), total);
        QCOMPARE(p.customers->rowCount(), total + 1);
        QVERIFY(p.customers->setValue(QStringLiteral("CustomerName"), QStringLiteral("Partner 050a")));
        // ...and takes its place by name once stored.
        w.partnerNavigator->button(vlm::widgets::NavigatorBar::Post)->click();
        QCOMPARE(p.customers->state(), DataSet::State::Browse);
        QCOMPARE(p.customers->rowCount(), total + 1);
        QCOMPARE(p.customers->currentRow(), fixed + 50);
        QCOMPARE(p.customers->value(QStringLiteral("CustomerName")).toString(), QStringLiteral("Partner 050a"));
        added = p.customers->value(QStringLiteral("CustomerID")).toInt();
        QVERIFY(added > 0);
        QCOMPARE(w.qContacts->parameter(QStringLiteral("id")).toInt(), added);
        QCOMPARE(p.customers->value(fixed + 50 + 1, p.customers->fieldIndex(QStringLiteral("CustomerName"))).toString(),
                 QStringLiteral("Partner 051"));

        // A partner beyond the first page, changed.
        QVERIFY(p.on(edited));
        QVERIFY(p.customers->setValue(QStringLiteral("CustomerName"), QStringLiteral("Partner 110 changed")));
        QVERIFY(p.customers->setValue(QStringLiteral("Notes"), QStringLiteral("changed")));
        w.partnerNavigator->button(vlm::widgets::NavigatorBar::Post)->click();

        // Deleting a partner that a model names is refused by the server.
        QVERIFY(p.on(producer));
        w.bDelClick();
        QCOMPARE(m_errors.size(), 1);
        QVERIFY2(m_errors.first().contains(QLatin1String("foreign key")), qPrintable(m_errors.first()));
        m_errors.clear();
        QCOMPARE(p.customers->rowCount(), total + 1);
        QCOMPARE(p.customers->value(QStringLiteral("CustomerID")).toInt(), producer);

        // Deleting the new one: the next partner takes its place.
        QVERIFY(p.on(added));
        w.bDelClick();
        QCOMPARE(p.customers->rowCount(), total);
        QCOMPARE(p.customers->currentRow(), fixed + 50);
        QCOMPARE(p.customers->value(QStringLiteral("CustomerName")).toString(), QStringLiteral("Partner 051"));

        // A new partner dropped before it is stored leaves nothing.
        w.bAddClick();
        p.customers->cancel();
        QCOMPARE(p.customers->rowCount(), total);
        w.bClose->click();
    });
    w.ShowPartners();
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
    QCOMPARE(count(tdb.db(), QStringLiteral("SELECT count(*) FROM tCustomers")), total);
    QCOMPARE(count(tdb.db(), QStringLiteral("SELECT count(*) FROM tCustomers WHERE CustomerID = ?"), {added}), 0);
    QCOMPARE(count(tdb.db(), QStringLiteral("SELECT count(*) FROM tCustomers WHERE CustomerID = ?"), {producer}), 1);
    QCOMPARE(scalar(tdb.db(), QStringLiteral("SELECT CustomerName || '/' || Notes FROM tCustomers WHERE CustomerID = ?"),
                    {edited})
                 .toString(),
             QStringLiteral("Partner 110 changed/changed"));
}

// A change the server refused when the window closed is still there at
// the next opening, for the operator to mend: the list is not read anew
// over it.
void TstPartners::refusedChangeKeptForTheNextOpening()
{
    VLM_TEST_DATABASE(tdb);
    const int acme = addPartner(tdb.db(), QStringLiteral("Acme"));
    const QString tooLong = QString(51, QLatin1Char('x'));
    Partners p(tdb.connect(Operator));
    TfrmPartners &w = *p.window;
    QVERIFY(p.on(acme));
    whenShown(&w, [&] {
        QVERIFY(p.customers->setValue(QStringLiteral("CustomerName"), tooLong));
        w.bClose->click();
    });
    w.ShowPartners();
    QCOMPARE(m_errors.size(), 1);
    whenShown(&w, [&] {
        QCOMPARE(p.customers->state(), DataSet::State::Edit);
        QCOMPARE(p.customers->value(QStringLiteral("CustomerName")).toString(), tooLong);
        QVERIFY(p.customers->setValue(QStringLiteral("CustomerName"), QStringLiteral("Acme Ltd")));
        w.bClose->click();
    });
    w.ShowPartners();
    QCOMPARE(m_errors.size(), 1);
    QCOMPARE(scalar(tdb.db(), QStringLiteral("SELECT CustomerName FROM tCustomers WHERE CustomerID = ?"), {acme}).toString(),
             QStringLiteral("Acme Ltd"));
}

void TstPartners::changesReachTheSharedList_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("added") << "added";
    QTest::newRow("changed") << "changed";
    QTest::newRow("deleted") << "deleted";
}

// What the window changes reaches the shared partner list of the rest of
// the client: its next refresh reads it again, through the change counter.
void TstPartners::changesReachTheSharedList()
{
    QFETCH(QString, change);
    VLM_TEST_DATABASE(tdb);
    const int acme = addPartner(tdb.db(), QStringLiteral("Acme"));
    QSqlDatabase db = tdb.connect(Operator);
    vlm::LookupLists lists(db);
    QString error;
    QVERIFY2(lists.reopen(&error), qPrintable(error));
    // A partner box has opened the shared list; nothing changed since, so
    // the refresh does not read it again.
    QVERIFY2(lists.demand(QStringLiteral("qCustomers"), &error), qPrintable(error));
    QVERIFY2(lists.reopen(&error), qPrintable(error));
    QVERIFY(!lists.lastReread().contains(QStringLiteral("qCustomers")));

    Partners p(db);
    TfrmPartners &w = *p.window;
    int partner = acme;
    whenShown(&w, [&] {
        if (change == QLatin1String("added")) {
            w.bAddClick();
            QVERIFY(p.customers->setValue(QStringLiteral("CustomerName"), QStringLiteral("Bolt")));
            QVERIFY(p.customers->post());
            partner = p.customers->value(QStringLiteral("CustomerID")).toInt();
        } else if (change == QLatin1String("changed")) {
            QVERIFY(p.on(acme));
            QVERIFY(p.customers->setValue(QStringLiteral("CustomerName"), QStringLiteral("Acme Ltd")));
        } else {
            QVERIFY(p.on(acme));
            w.bDelClick();
        }
        w.bClose->click();
    });
    w.ShowPartners();
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));

    QVERIFY2(lists.reopen(&error), qPrintable(error));
    QVERIFY(lists.lastReread().contains(QStringLiteral("qCustomers")));
    DataSet *shared = lists.customers();
    const int row = shared->findRow(shared->fieldIndex(QStringLiteral("CustomerID")), partner);
    if (change == QLatin1String("deleted")) {
        QCOMPARE(row, -1);
    } else {
        QVERIFY(row >= 0);
        QCOMPARE(shared->value(row, shared->fieldIndex(QStringLiteral("CustomerName"))).toString(),
                 change == QLatin1String("added") ? QStringLiteral("Bolt") : QStringLiteral("Acme Ltd"));
    }
}

QTEST_MAIN(TstPartners)
#include "tst_partners.moc"
