// The partners window: its chooser modes, the details that follow the
// current partner, contacts, group memberships and the SLA button.
#include <QAbstractItemModel>
#include <QHeaderView>
#include <QLabel>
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

// The window over the shared lists, as the main window makes it; the
// choosers answer what the test puts into `sla` and `group`.
struct Partners {
    explicit Partners(QSqlDatabase db)
    {
        customers.reset(vlm::createList(nullptr, db, QStringLiteral("qCustomers")));
        slaList.reset(vlm::createList(nullptr, db, QStringLiteral("qSLA")));
        communications.reset(vlm::createList(nullptr, db, QStringLiteral("qCommunications")));
        for (DataSet *list : {customers.get(), slaList.get(), communications.get()})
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
        window = std::make_unique<TfrmPartners>(db, customers.get(), slaList.get(), communications.get(), choosers);
        window->setDeleteConfirmation([](QWidget *, const QString &) { return true; });
    }

    bool on(int partner) { return customers->locate(QStringLiteral("CustomerID"), partner); }

    std::unique_ptr<DataSet> customers, slaList, communications;
    std::unique_ptr<TfrmPartners> window;
    std::optional<int> sla, group;
    QVariant slaAskedWith;
    int groupAsked = 0;
};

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
    // Posting the target refreshes the lists, as the request list does.
    connect(models.get(), &DataSet::afterPost, this, [&] {
        p.customers->close();
        QVERIFY(p.customers->open());
    });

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
    // The list stays on the chosen partner, also across the refresh.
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

QTEST_MAIN(TstPartners)
#include "tst_partners.moc"
