// The new-request wizard: its steps, the customer search, the additional
// customers, Finish and the jumps to listed requests.
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <memory>

#include "clientfixture.h"
#include "data/dataset.h"
#include "db/statements.h"
#include "dictionaries.h"
#include "errorcollector.h"
#include "fmNewIssue.h"
#include "pubprocs.h"
#include "testdatabase.h"
#include "widgets/datagrid.h"
#include "widgets/dbcontrols.h"
#include "widgets/pagecontrol.h"

using vlm::TfNewIssue;
using vlm::data::DataSet;

// Kept at file scope, outside the anonymous namespace, because Q_INIT_RESOURCE cannot be used
// inside a namespace. It registers the clientstatements resource and is called once from
// initTestCase, before any wizard is opened.
static void initResources()
{
    Q_INIT_RESOURCE(clientstatements);
}

namespace {

// Login role created once in initTestCase and dropped in cleanupTestCase. Each test opens the
// wizard over tdb.connect(Operator), so the wizard runs with this role, while fixture rows are
// written through the admin connection tdb.db().
const QString Operator = QStringLiteral("tst_newissue_operator");

// Inserts one customer and returns its generated CustomerID. Active defaults to 1; passing 0
// stores an inactive customer, which the search test expects to be left out. An invalid sla is
// bound as a null of type int, so SLAid stays NULL. For example, addCustomer(db, "Acme") stores
// Active 1 and SLAid NULL.
int addCustomer(QSqlDatabase db, const QString &name, int active = 1, const QVariant &sla = QVariant())
{
    return scalar(db,
                  QStringLiteral("INSERT INTO tCustomers (CustomerName, Notes, Active, SLAid) VALUES (?, '', ?, ?) "
                                 "RETURNING CustomerID"),
                  {name, active, sla.isValid() ? sla : QVariant(QMetaType(QMetaType::Int))})
        .toInt();
}

// Converts the first value of the query's result to int, so it serves for count(*) checks. values
// are bound to the ? placeholders in order.
int count(QSqlDatabase db, const QString &sql, const QVariantList &values = {})
{
    return scalar(db, sql, values).toInt();
}

// Returns one field of every row in row order. A closed dataset gives an empty list, so comparing
// with a non-empty expected list also checks that the wizard opened the dataset.
QStringList column(DataSet *list, const QString &field)
{
    QStringList values;
    if (!list->isOpen())
        return values;
    // The field index is looked up once, outside the row loop.
    const int f = list->fieldIndex(field);
    for (int row = 0; row < list->rowCount(); ++row)
        values << list->value(row, f).toString();
    return values;
}

// Types text one key event per character, as a keyboard does (Cyrillic
// included).
void typeText(QWidget *widget, const QString &text)
{
    // Each event carries the character as its text with Qt::Key_unknown, so the widget gets
    // letters that have no Qt::Key value, such as Cyrillic ones.
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// The wizard over the shared lookup lists, as the main window makes it;
// the choosers answer what the test puts into `partner` and `choice`.
struct Wizard {
    // Opens the seven shared lists in a fixed order; the assignments to l below pick them by
    // position 0 to 6, so the order of names here and those indices must change together. The
    // vector owns the lists and the wizard only gets raw pointers, so the lists must outlive w.
    Wizard(QSqlDatabase db, int currentUser)
    {
        for (const char *name : {"qTypes", "qPriority", "qSLA", "qCategories", "qUsersF", "qProblems", "qPartnerGroups"}) {
            lists.emplace_back(vlm::createList(nullptr, db, QLatin1String(name)));
            // A list that fails to open only prints a warning. The wizard is still built, and
            // later checks show the failure.
            if (!lists.back()->open())
                qWarning("%s: %s", name, qPrintable(lists.back()->lastError()));
        }
        TfNewIssue::Lists l;
        l.qTypes = lists.at(0).get();
        l.qPriority = lists.at(1).get();
        l.qSLA = lists.at(2).get();
        l.qCategories = lists.at(3).get();
        l.qUsersF = lists.at(4).get();
        l.qProblems = lists.at(5).get();
        l.qPartnerGroups = lists.at(6).get();
        TfNewIssue::Hooks hooks;
        // An empty partner stands for the operator picking nothing. partnerAsked lets tests check
        // whether the wizard opened the chooser at all.
        hooks.selectPartner = [this] {
            ++partnerAsked;
            return partner;
        };
        // The list's objectName is recorded before answering, so tests can see which list each
        // chooser button offered. The text and key arguments are ignored.
        hooks.doSelect = [this](DataSet *list, const QString &, const QVariant &) {
            chooserLists << list->objectName();
            return choice;
        };
        // These hooks only record what the wizard asked the main window to do. Tests read located
        // and refreshed after Finish or a jump.
        hooks.locateIssue = [this](int id) { located << id; };
        hooks.refresh = [this] { ++refreshed; };
        // A QPointer, so w turns null once the wizard deletes itself; closed() relies on that.
        w = new TfNewIssue(db, l, hooks, currentUser);
        // Deletions are confirmed at once, so bDel removes rows without a modal dialog that would
        // block the test.
        w->setDeleteConfirmation([](QWidget *, const QString &) { return true; });
        w->show();
    }
    // Rejects a wizard that is still open. It then delivers pending deletions right away, so the
    // wizard is gone before the members, including the lists it points to, are destroyed.
    ~Wizard()
    {
        if (w)
            w->reject();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Closed windows free themselves.
    bool closed()
    {
        // There is no running event loop, so a deleteLater'd window is only destroyed when
        // DeferredDelete events are delivered here. Without this, w would stay non-null and every
        // closed() check would fail.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return w.isNull();
    }

    // The box is cleared first so earlier text does not prefix the new search. The Enter
    // afterwards runs the search.
    void search(const QString &text)
    {
        w->eCustomer->clear();
        typeText(w->eCustomer, text);
        enter(w->eCustomer);
    }
    // A Return click on the given widget.
    static void enter(QWidget *widget) { QTest::keyClick(widget, Qt::Key_Return); }
    // Search, add one customer when given, next, subject and next: step 3.
    void toStepThree(const QString &customer, const QString &subject, std::optional<int> additional = {})
    {
        // The first Enter, inside search, runs the search. The second Enter with unchanged text
        // moves to step 2, and Enter in the subject moves to step 3, at index 2.
        search(customer);
        if (additional) {
            // The additional customer is added after the search, because bAdd does nothing before
            // one has run.
            partner = additional;
            w->bAdd->click();
        }
        enter(w->eCustomer);
        typeText(w->eSubject, subject);
        enter(w->eSubject);
    }
    // Index of the current page: 0 is the search, 1 the subject and 2 the request details.
    int step() const { return w->steps->currentIndex(); }

    std::vector<std::unique_ptr<DataSet>> lists;
    QPointer<TfNewIssue> w;
    // Answers the two chooser hooks give back; an empty optional means nothing was chosen.
    std::optional<int> partner, choice;
    QStringList chooserLists;
    QList<int> located;
    int partnerAsked = 0;
    int refreshed = 0;
};

}  // namespace

// Each test function builds its own database through VLM_TEST_DATABASE and its own Wizard, so no
// data carries over between tests. Only the role and the settings folder are shared.
class TstNewIssue : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void statementsPrepare();
    void window();
    void steps_data();
    void steps();
    void search_data();
    void search();
    void partnerChooserMovesOn();
    void additionalCustomers();
    void slaAndDates();
    void choosers_data();
    void choosers();
    void finishStoresRequest();
    void finishRefused_data();
    void finishRefused();
    void finishIsAtomic();
    void reconnectWhileOpen();
    void jumps_data();
    void jumps();
    void stepTwoShowsRows();

private:
    // Messages passed to the error handler. collectErrors registers it again in init before every
    // test function, and tests check that it is empty or holds exactly one message.
    QStringList m_errors;
    // Temporary folder that useSettingsFolder points settings into, so the tests do not read or
    // write the user's settings.
    QTemporaryDir m_settings;
};

void TstNewIssue::initTestCase()
{
    // Resources go first, so statement lookups work from the first wizard onward.
    initResources();
    useSettingsFolder(m_settings);
    VLM_TEST_DATABASE(tdb);
    // The roles are created once through the admin connection; every later tdb.connect(Operator)
    // logs in with them.
    QVERIFY(createOperatorRoles(tdb.db(), {Operator}));
}

void TstNewIssue::cleanupTestCase()
{
    // The handler is reset so nothing still points at m_errors once the test object is gone.
    vlm::widgets::setErrorHandler({});
    dropRoles({Operator});
}

void TstNewIssue::init()
{
    collectErrors(m_errors);
}

// Prepares every statement under newissue/ on the server while an open wizard's temporary table
// exists. Statements whose names end in Temp are skipped.
void TstNewIssue::statementsPrepare()
{
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.connect(Operator);
    // The open wizard's connection has the temporary table its statements use.
    Wizard z(db, 0);
    // to_regclass yields NULL for a relation that does not exist, so a false IS NULL means
    // pg_temp.customers exists in this session.
    QVERIFY(!scalar(db, QStringLiteral("SELECT to_regclass('pg_temp.customers') IS NULL")).toBool());
    int prepared = 0;
    for (const QString &name : vlm::db::statementNames()) {
        if (!name.startsWith(QLatin1String("newissue/")))
            continue;
        // The table statements run unprepared, at every opening.
        if (name.endsWith(QLatin1String("Temp")))
            continue;
        ++prepared;
        QSqlQuery q(db);
        // name.mid(9) drops the 9 characters of "newissue/", which gives the key within the
        // newissue group; "newissue/x" gives "x".
        QVERIFY2(q.prepare(vlm::db::statement(QStringLiteral("newissue"), name.mid(9))),
                 qPrintable(name + QLatin1String(": ") + q.lastError().text()));
    }
    // Guards against a pass with nothing checked, for example if no statement names matched the
    // prefix.
    QVERIFY(prepared > 0);
    // Closing drops the table.
    z.w->reject();
    QVERIFY(z.closed());
    QVERIFY(scalar(db, QStringLiteral("SELECT to_regclass('pg_temp.customers') IS NULL")).toBool());
}

void TstNewIssue::window()
{
    VLM_TEST_DATABASE(tdb);
    Wizard z(tdb.connect(Operator), 0);
    TfNewIssue &w = *z.w;
    QCOMPARE(w.size(), QSize(831, 585));
    QCOMPARE(w.minimumHeight(), 473);
    QCOMPARE(w.steps->tabPosition(), QTabWidget::South);
    QCOMPARE(vlm::HelpContextOf(w.fields.eNotes), 107);
    QVERIFY(!(w.windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(w.windowFlags() & Qt::WindowMaximizeButtonHint));
    QCOMPARE(w.eSubject->maxLength(), 100);
    // All six grids must be read-only, so none of the lists in the wizard can be edited in place.
    for (vlm::widgets::DataGrid *g : {w.gFindCustomer, w.gAdditionalCustomers, w.gClientIssues, w.gAllIssues,
                                      w.gClosedIssues, w.gAllClosedIssues})
        QVERIFY(g->isReadOnly());
    // The wizard starts typing in the search box.
    QCOMPARE(w.focusWidget(), w.eCustomer);
}

void TstNewIssue::steps_data()
{
    // Actions: "type:<text>" types into the search box, "enter" presses
    // Enter there, "find" clicks bFind after replacing the text, "subject:"
    // types the subject, "enterSubject", "clearSubject", "next", "prev",
    // "tab:<n>" the operator's tab click.
    QTest::addColumn<QString>("actions");
    // step is the expected page index; tabTwo and tabThree give the visibility of the second and
    // third page tabs; the last two give the states of bPrev and bNext.
    QTest::addColumn<int>("step");
    QTest::addColumn<bool>("tabTwo");
    QTest::addColumn<bool>("tabThree");
    QTest::addColumn<bool>("prevEnabled");
    QTest::addColumn<bool>("nextEnabled");
    // The test data holds two customers, "Acme" and "Acme East": "cm" matches both, and "zz"
    // matches neither.
    QTest::newRow("opening") << "" << 0 << false << false << false << false;
    QTest::newRow("enter in empty box") << "enter" << 0 << false << false << false << false;
    QTest::newRow("search finds") << "type:cm,enter" << 0 << true << false << false << true;
    QTest::newRow("search finds nothing") << "type:zz,enter" << 0 << false << false << false << false;
    QTest::newRow("enter after nothing found") << "type:zz,enter,enter" << 0 << false << false << false << false;
    // Enter with unchanged text after a successful search moves to step 2; with no match, Enter
    // stays on step 0.
    QTest::newRow("second enter moves on") << "type:cm,enter,enter" << 1 << true << false << true << false;
    // Typing one more letter changes the text, so this Enter searches again instead of moving on,
    // and the wizard stays on step 0.
    QTest::newRow("one more letter searches again") << "type:cm,enter,type:e,enter" << 0 << true << false << false
                                                    << true;
    QTest::newRow("subject reveals step 3") << "type:cm,enter,next,subject:Printer" << 1 << true << true << true
                                            << true;
    QTest::newRow("enter in subject") << "type:cm,enter,next,subject:Printer,enterSubject" << 2 << true << true
                                      << true << true;
    QTest::newRow("empty subject") << "type:cm,enter,next,subject:P,clearSubject" << 1 << true << true << true
                                   << false;
    QTest::newRow("back from step 3") << "type:cm,enter,next,subject:P,enterSubject,prev" << 1 << true << true
                                      << true << true;
    // With step 3 still hidden, Next on step 2 does nothing and is disabled.
    QTest::newRow("next on step 2 with hidden step 3") << "type:cm,enter,next,next" << 1 << true << false << true
                                                       << false;
    // A later search that finds nothing keeps step 2's tab visible, while Next is disabled.
    QTest::newRow("revealed step stays") << "type:cm,enter,next,prev,find:zz" << 0 << true << false << false
                                         << false;
    QTest::newRow("tab click runs recalc") << "type:cm,enter,tab:1" << 1 << true << false << true << false;
    QTest::newRow("tab click back") << "type:cm,enter,next,subject:P,tab:0" << 0 << true << true << false << true;
}

void TstNewIssue::steps()
{
    QFETCH(QString, actions);
    VLM_TEST_DATABASE(tdb);
    addCustomer(tdb.db(), QStringLiteral("Acme"));
    addCustomer(tdb.db(), QStringLiteral("Acme East"));
    Wizard z(tdb.connect(Operator), 0);
    TfNewIssue &w = *z.w;
    // Actions are parsed in order. section(':', 1) returns the text after the first colon, so
    // "type:cm" gives "cm", and plain actions such as "enter" give an empty arg.
    for (const QString &action : actions.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString arg = action.section(QLatin1Char(':'), 1);
        if (action.startsWith(QLatin1String("type:")))
            typeText(w.eCustomer, arg);
        else if (action == QLatin1String("enter"))
            Wizard::enter(w.eCustomer);
        else if (action.startsWith(QLatin1String("find:"))) {
            w.eCustomer->setText(arg);
            w.bFind->click();
        } else if (action.startsWith(QLatin1String("subject:")))
            typeText(w.eSubject, arg);
        else if (action == QLatin1String("enterSubject"))
            Wizard::enter(w.eSubject);
        else if (action == QLatin1String("clearSubject"))
            w.eSubject->clear();
        else if (action == QLatin1String("next"))
            w.bNext->click();
        else if (action == QLatin1String("prev"))
            w.bPrev->click();
        else if (action.startsWith(QLatin1String("tab:")))
            w.steps->runAsUser([&] { w.steps->setCurrentIndex(arg.toInt()); });
        else
            QFAIL(qPrintable(action));
    }
    QTEST(z.step(), "step");
    QTEST(w.steps->isTabVisible(1), "tabTwo");
    QTEST(w.steps->isTabVisible(2), "tabThree");
    QTEST(w.bPrev->isEnabled(), "prevEnabled");
    QTEST(w.bNext->isEnabled(), "nextEnabled");
    // No language file here: the design caption until the first recalc,
    // then the (missing) key's empty text.
    const bool recalculated = !actions.isEmpty();
    QCOMPARE(w.bNext->text(), recalculated ? QString() : QStringLiteral("Далее >>"));
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
}

void TstNewIssue::search_data()
{
    // text is typed and entered; found lists the expected customer names in order.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("found");
    // "50%" must not match "500 units", and "A_B" must not match "AxB", so % and _ in the text are
    // matched as plain characters. Likewise "Hi!" must not return "Hi".
    QTest::newRow("percent") << "50%" << QStringList{QStringLiteral("50% off")};
    QTest::newRow("underscore") << "A_B" << QStringList{QStringLiteral("A_B")};
    QTest::newRow("backslash") << "k\\s" << QStringList{QStringLiteral("Back\\slash")};
    QTest::newRow("quote") << "O'B" << QStringList{QStringLiteral("O'Brien")};
    QTest::newRow("exclamation mark") << "Hi!" << QStringList{QStringLiteral("Hi!")};
    QTest::newRow("cyrillic, other case, active only") << QStringLiteral("иВАнов")
                                                        << QStringList{QStringLiteral("Иванов и партнёры")};
    // The expected order puts the Latin names before the Cyrillic one and leaves out the inactive
    // customer.
    QTest::newRow("empty text lists all active") << ""
                                                 << QStringList{QStringLiteral("50% off"), QStringLiteral("500 units"),
                                                                QStringLiteral("A_B"), QStringLiteral("AxB"),
                                                                QStringLiteral("Back\\slash"), QStringLiteral("Hi"),
                                                                QStringLiteral("Hi!"), QStringLiteral("O'Brien"),
                                                                QStringLiteral("Иванов и партнёры")};
}

void TstNewIssue::search()
{
    QFETCH(QString, text);
    QFETCH(QStringList, found);
    VLM_TEST_DATABASE(tdb);
    // The C escape "\\" is a single backslash, so the stored name holds one backslash.
    for (const char *name : {"50% off", "500 units", "A_B", "AxB", "Back\\slash", "O'Brien", "Hi!", "Hi"})
        addCustomer(tdb.db(), QString::fromUtf8(name));
    addCustomer(tdb.db(), QStringLiteral("Иванов и партнёры"));
    addCustomer(tdb.db(), QStringLiteral("Иванов старый"), 0);
    Wizard z(tdb.connect(Operator), 0);
    typeText(z.w->eCustomer, text);
    QCOMPARE(z.w->eCustomer->text(), text);
    Wizard::enter(z.w->eCustomer);
    // LastSearchText records the text after Enter, even when it is empty.
    QCOMPARE(z.w->LastSearchText, text);
    // Here the dataset is still closed after Enter, so bFind runs the search instead.
    if (text.isEmpty()) {
        // Enter in the untouched box right after opening does nothing.
        QVERIFY(!z.w->qCustomers->isOpen());
        z.w->bFind->click();
    }
    QCOMPARE(column(z.w->qCustomers, QStringLiteral("CustomerName")), found);
    // The search grid is read-only.
    QVERIFY(z.w->gFindCustomer->isReadOnly());
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
}

void TstNewIssue::partnerChooserMovesOn()
{
    VLM_TEST_DATABASE(tdb);
    // "Bolt Alpha" also contains "Bolt". Picking by id must still make exactly Bolt the current
    // customer, not just the first row whose name contains the text.
    addCustomer(tdb.db(), QStringLiteral("Bolt Alpha"));
    const int bolt = addCustomer(tdb.db(), QStringLiteral("Bolt"));
    Wizard z(tdb.connect(Operator), 0);
    // The partner hook is empty at first, so the first click asks but changes nothing.
    z.w->customerPicker->click();
    QCOMPARE(z.partnerAsked, 1);
    QCOMPARE(z.step(), 0);  // nothing chosen: nothing happens
    z.partner = bolt;
    z.w->customerPicker->click();
    QCOMPARE(z.w->eCustomer->text(), QStringLiteral("Bolt"));
    // A chosen partner fills the search box, runs the search and moves straight to step 2.
    QCOMPARE(z.step(), 1);
    QCOMPARE(z.w->mainCustomerEdit->text(), QStringLiteral("Bolt"));
    QCOMPARE(z.w->qCustomers->value(QStringLiteral("CustomerID")).toInt(), bolt);
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
}

void TstNewIssue::additionalCustomers()
{
    VLM_TEST_DATABASE(tdb);
    const int acme = addCustomer(tdb.db(), QStringLiteral("Acme"));
    const int bolt = addCustomer(tdb.db(), QStringLiteral("Bolt"));
    // Cobalt is inactive, yet it is a group member; the group add below still lists it.
    const int cobalt = addCustomer(tdb.db(), QStringLiteral("Cobalt"), 0);
    const int group = scalar(tdb.db(), QStringLiteral("INSERT INTO tPartnerGroups (PartnerGroupName) VALUES ('Key') "
                                                      "RETURNING PartnerGroupID"))
                          .toInt();
    for (const int member : {acme, bolt, cobalt})
        execOrFail(tdb.db(), QStringLiteral("INSERT INTO tPartnerGroupMembers (PartnerGroupID, PartnerID) VALUES (?, ?)"),
                   {group, member});
    Wizard z(tdb.connect(Operator), 0);
    TfNewIssue &w = *z.w;

    // Before any search no partners window opens.
    z.partner = bolt;
    // The hook would return Bolt, but no partners window is opened before any search.
    w.bAdd->click();
    QCOMPARE(z.partnerAsked, 0);
    w.bDel->click();  // empty list: nothing asked, nothing fails

    z.search(QStringLiteral("Acme"));
    // After the search Acme is the main customer, and Bolt comes from the partner hook.
    w.bAdd->click();
    QCOMPARE(column(w.qTempCustomers, QStringLiteral("CustomerName")), QStringList{QStringLiteral("Bolt")});
    // The main customer and a listed one are not added again.
    w.bAdd->click();
    z.partner = acme;
    w.bAdd->click();
    QCOMPARE(column(w.qTempCustomers, QStringLiteral("CustomerName")), QStringList{QStringLiteral("Bolt")});
    // The group adds its other members, skipping the listed and the main one.
    z.choice = group;
    // The group holds Acme, Bolt and Cobalt. Acme is skipped as the main customer and Bolt as
    // already listed, so only Cobalt is added.
    w.bAddGroup->click();
    QCOMPARE(z.chooserLists, QStringList{QStringLiteral("qPartnerGroups")});
    QCOMPARE(column(w.qTempCustomers, QStringLiteral("CustomerName")),
             (QStringList{QStringLiteral("Bolt"), QStringLiteral("Cobalt")}));
    QVERIFY(w.gAdditionalCustomers->isReadOnly());
    // Remove the current one.
    // Activated again (after a dialog), the wizard keeps what it collected.
    w.hide();
    w.show();
    // pg_temp is private to a session, so the count must run on the wizard's own connection, not
    // on tdb.db().
    QCOMPARE(count(w.qTempCustomers->database(), QStringLiteral("SELECT count(*) FROM pg_temp.customers")), 2);
    QCOMPARE(w.eCustomer->text(), QStringLiteral("Acme"));
    // locate makes Bolt the current row, and bDel removes that row.
    QVERIFY(w.qTempCustomers->locate(QStringLiteral("CustomerID"), bolt));
    w.bDel->click();
    QCOMPARE(column(w.qTempCustomers, QStringLiteral("CustomerName")), QStringList{QStringLiteral("Cobalt")});
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));

    // A group before any search searches for one of its members first.
    Wizard fresh(tdb.connect(Operator), 0);
    fresh.choice = group;
    fresh.w->bAddGroup->click();
    QVERIFY(fresh.w->qCustomers->isOpen());
    // The test expects Acme as the main customer after the group pick, and the other two members
    // as additional customers.
    QCOMPARE(fresh.w->eCustomer->text(), QStringLiteral("Acme"));
    QCOMPARE(column(fresh.w->qTempCustomers, QStringLiteral("CustomerName")),
             (QStringList{QStringLiteral("Bolt"), QStringLiteral("Cobalt")}));
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
}

void TstNewIssue::slaAndDates()
{
    VLM_TEST_DATABASE(tdb);
    // A Gold SLA with reaction time 1 and full restore time 4. Only "Gold client" points at it.
    const int sla = scalar(tdb.db(), QStringLiteral("INSERT INTO tSLA (SLAname, ReactionTime, FullRestoreTime, Notes) "
                                                    "VALUES ('Gold', 1, 4, '') RETURNING SLAid"))
                        .toInt();
    addCustomer(tdb.db(), QStringLiteral("Gold client"), 1, sla);
    addCustomer(tdb.db(), QStringLiteral("Plain client"));
    Wizard z(tdb.connect(Operator), 0);
    TfNewIssue &w = *z.w;
    QVERIFY(!w.fields.cbSLA->hasKey());
    QVERIFY(w.fields.eDate->isEnabled());

    z.search(QStringLiteral("Gold"));
    // The second Enter moves to step 2, which presets the SLA from the customer and locks both
    // date editors.
    Wizard::enter(w.eCustomer);
    QCOMPARE(w.fields.cbSLA->keyValue().toInt(), sla);
    QVERIFY(!w.fields.eStartDate->isEnabled() && !w.fields.eDate->isEnabled());
    // A new search clears it; the next entry presets from the new customer.
    w.bPrev->click();
    z.search(QStringLiteral("Plain"));
    QVERIFY(!w.fields.cbSLA->hasKey());
    Wizard::enter(w.eCustomer);
    QVERIFY(!w.fields.cbSLA->hasKey());
    QVERIFY(w.fields.eStartDate->isEnabled() && w.fields.eDate->isEnabled());
    // The chooser applies the rule at once; a choice stays on re-entry.
    z.choice = sla;
    w.fields.slaPicker->click();
    QVERIFY(!w.fields.eDate->isEnabled());
    // Leaving step 2 and coming back keeps the picked SLA, even though Plain client has none of
    // its own.
    w.bPrev->click();
    w.bNext->click();
    QCOMPARE(w.fields.cbSLA->keyValue().toInt(), sla);

    // Date order: leaving one editor mends the other.
    w.fields.eStartDate->setText(QStringLiteral("10.05.2026 00:00"));
    w.fields.eDate->setText(QStringLiteral("09.05.2026 00:00"));
    w.eStartDateExit();
    QCOMPARE(w.fields.eDate->dateTime().toDateTime(), QDateTime(QDate(2026, 5, 10), QTime(0, 0)));
    // The end is set earlier than the start. Leaving the end editor lowers the start to match it.
    w.fields.eDate->setText(QStringLiteral("09.05.2026 00:00"));
    w.eDateExit();
    QCOMPARE(w.fields.eStartDate->dateTime().toDateTime(), QDateTime(QDate(2026, 5, 9), QTime(0, 0)));
    // An empty end is left empty when the start editor is left.
    w.fields.eDate->clear();
    w.eStartDateExit();
    QVERIFY(w.fields.eDate->text().isEmpty());
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
}

void TstNewIssue::choosers_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("list");
    QTest::addColumn<QString>("box");
    // button is the chooser's objectName, list the objectName the hook must receive, and box the
    // objectName of the combo box it fills.
    QTest::newRow("category") << "Button2" << "qCategories" << "cbCategory";
    QTest::newRow("responsible") << "Button5" << "qUsersF" << "cbUsers";
    QTest::newRow("SLA") << "Button7" << "qSLA" << "cbSLA";
    QTest::newRow("problem") << "Button14" << "qProblems" << "cbProblems";
}

void TstNewIssue::choosers()
{
    QFETCH(QString, button);
    QFETCH(QString, list);
    QFETCH(QString, box);
    VLM_TEST_DATABASE(tdb);
    Wizard z(tdb.connect(Operator), 0);
    // Widgets are found by objectName, so renaming a button or box in the form breaks these rows.
    auto *pick = z.w->findChild<QPushButton *>(button);
    auto *target = z.w->findChild<vlm::widgets::DbLookupComboBox *>(box);
    QVERIFY(pick && target);
    const QVariant before = target->keyValue();
    // Nothing chosen: the box keeps its key.
    pick->click();
    QCOMPARE(target->keyValue(), before);
    z.choice = 42;
    pick->click();
    // The box takes the key the hook returns as it stands.
    QCOMPARE(target->keyValue().toInt(), 42);
    // Two entries: the list is offered on both clicks, even when the first returns nothing.
    QCOMPARE(z.chooserLists, (QStringList{list, list}));
}

void TstNewIssue::finishStoresRequest()
{
    VLM_TEST_DATABASE(tdb);
    // The operator's user id, passed to the wizard as the current user. The wizard preselects it
    // as the responsible user.
    const int me = addOperator(tdb.db(), Operator, QStringLiteral("Anna"));
    const int acme = addCustomer(tdb.db(), QStringLiteral("Acme"));
    const int bolt = addCustomer(tdb.db(), QStringLiteral("Bolt"));
    Wizard z(tdb.connect(Operator), me);
    TfNewIssue &w = *z.w;
    QCOMPARE(w.fields.cbUsers->keyValue().toInt(), me);
    QCOMPARE(w.fields.cbPriority->keyValue().toInt(), 1);
    QCOMPARE(w.fields.eDays->text(), QStringLiteral("0"));
    // Acme is the main customer and Bolt is added as an additional customer before steps 2 and 3.
    z.toStepThree(QStringLiteral("Acme"), QStringLiteral("Принтер не печатает"), bolt);
    QCOMPARE(z.step(), 2);
    w.fields.cbPriority->setKeyValue(3);
    // The text is built with the current locale's decimal separator, so the wizard must parse it
    // by locale; 1.5 must come back as 1.5 in Repeat.
    w.fields.eDays->setText(QLocale().toString(1.5));
    w.fields.eMonths->setText(QStringLiteral("2"));
    w.fields.eNotes->setPlainText(QStringLiteral("Paper jam"));
    // On step 3, Next is Finish. It stores the request, reports the new id to locateIssue,
    // refreshes once and closes the window.
    w.bNext->click();
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));

    QCOMPARE(z.located.size(), 1);
    const int id = z.located.first();
    QCOMPARE(z.refreshed, 1);
    QVERIFY(z.closed());
    QSqlQuery row = execOrFail(tdb.db(), QStringLiteral("SELECT CustomerID, Subject, Notes, UserID, PriorityID, Repeat, "
                                                        "RepeatM, SLAid, ProblemID, StartDate, TypeID, CategoryID "
                                                        "FROM tIssues WHERE IssueID = ?"),
                               {id});
    QVERIFY(row.next());
    QCOMPARE(row.value(0).toInt(), acme);
    QCOMPARE(row.value(1).toString(), QStringLiteral("Принтер не печатает"));
    QCOMPARE(row.value(2).toString(), QStringLiteral("Paper jam"));
    QCOMPARE(row.value(3).toInt(), me);
    QCOMPARE(row.value(4).toInt(), 3);
    QCOMPARE(row.value(5).toDouble(), 1.5);
    QCOMPARE(row.value(6).toInt(), 2);
    // A NULL read through QVariant::toInt also gives 0, so these two checks pass whether the
    // column holds 0 or NULL.
    QCOMPARE(row.value(7).toInt(), 0);
    QCOMPARE(row.value(8).toInt(), 0);
    // With no date entered, the start date is stored as today at midnight.
    QCOMPARE(row.value(9).toDateTime(), QDateTime(QDate::currentDate(), QTime(0, 0)));
    QCOMPARE(row.value(10).toInt(), 1);
    QCOMPARE(row.value(11).toInt(), 1);
    QCOMPARE(count(tdb.db(), QStringLiteral("SELECT count(*) FROM tIssueClients WHERE IssueID = ? AND CustomerID = ?"),
                   {id, bolt}),
             1);
    // Bolt is the only row in tIssueClients. The main customer is stored only in
    // tIssues.CustomerID.
    QCOMPARE(count(tdb.db(), QStringLiteral("SELECT count(*) FROM tIssueClients WHERE IssueID = ?"), {id}), 1);
}

void TstNewIssue::finishRefused_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("message");
    // An empty message means only that some non-empty message is expected; the first two faults
    // must match their texts exactly.
    QTest::newRow("no main customer") << "customer" << "Choose the main client first.";
    QTest::newRow("no subject") << "subject" << "Enter the subject of the request.";
    QTest::newRow("days not a number") << "days" << "";
    QTest::newRow("months out of range") << "months" << "";
    QTest::newRow("server error") << "server" << "";
}

void TstNewIssue::finishRefused()
{
    QFETCH(QString, fault);
    QFETCH(QString, message);
    VLM_TEST_DATABASE(tdb);
    addCustomer(tdb.db(), QStringLiteral("Acme"));
    Wizard z(tdb.connect(Operator), 0);
    TfNewIssue &w = *z.w;
    z.toStepThree(QStringLiteral("Acme"), QStringLiteral("Broken"));
    QCOMPARE(z.step(), 2);
    w.fields.eNotes->setPlainText(QStringLiteral("typed text"));
    if (fault == QLatin1String("customer")) {
        // A revealed step stays reachable after a search that finds nothing.
        w.bPrev->click();
        w.bPrev->click();
        w.eCustomer->setText(QStringLiteral("nobody"));
        w.bFind->click();
        w.steps->runAsUser([&] { w.steps->setCurrentIndex(2); });
    } else if (fault == QLatin1String("subject")) {
        w.eSubject->clear();
    } else if (fault == QLatin1String("days")) {
        w.fields.eDays->setText(QStringLiteral("one"));
    } else if (fault == QLatin1String("months")) {
        // 256 months is out of range; the test expects Finish to refuse it.
        w.fields.eMonths->setText(QStringLiteral("256"));
    } else {
        // The category key refers to no existing row, so the server rejects the insert.
        w.fields.cbCategory->setKeyValue(999);  // no such category
    }
    QCOMPARE(z.step(), 2);
    // The handler is called directly: a click on a disabled QPushButton does nothing, and Next may
    // be disabled in the customer case.
    w.bNextClick();
    // Exactly one error is reported, however the finish fails.
    QCOMPARE(m_errors.size(), 1);
    if (!message.isEmpty())
        QCOMPARE(m_errors.first(), message);
    QVERIFY(!m_errors.first().isEmpty());
    // Nothing stored, the wizard stays open with everything typed.
    QCOMPARE(count(tdb.db(), QStringLiteral("SELECT count(*) FROM tIssues")), 0);
    QVERIFY(!z.closed());
    QVERIFY(w.isVisible());
    QCOMPARE(w.fields.eNotes->toPlainText(), QStringLiteral("typed text"));
    QVERIFY(z.located.isEmpty());
}

void TstNewIssue::finishIsAtomic()
{
    VLM_TEST_DATABASE(tdb);
    addCustomer(tdb.db(), QStringLiteral("Acme"));
    const int gone = addCustomer(tdb.db(), QStringLiteral("Gone"));
    Wizard z(tdb.connect(Operator), 0);
    TfNewIssue &w = *z.w;
    z.toStepThree(QStringLiteral("Acme"), QStringLiteral("Broken"), gone);
    // The listed customer is deleted meanwhile: the copy fails.
    execOrFail(tdb.db(), QStringLiteral("DELETE FROM tCustomers WHERE CustomerID = ?"), {gone});
    w.bNext->click();
    QCOMPARE(m_errors.size(), 1);
    // No request and no history row remain, so the earlier writes of the failed finish were undone
    // with it.
    QCOMPARE(count(tdb.db(), QStringLiteral("SELECT count(*) FROM tIssues")), 0);
    QCOMPARE(count(tdb.db(), QStringLiteral("SELECT count(*) FROM tIssueHistory")), 0);
    QVERIFY(!z.closed());
    // With the customer removed from the list the next try stores both.
    QVERIFY(w.qTempCustomers->locate(QStringLiteral("CustomerID"), gone));
    // Removing the missing customer from the list lets the second Finish succeed.
    w.bDel->click();
    w.bNext->click();
    QCOMPARE(z.located.size(), 1);
    QCOMPARE(count(tdb.db(), QStringLiteral("SELECT count(*) FROM tIssues")), 1);
}

void TstNewIssue::reconnectWhileOpen()
{
    VLM_TEST_DATABASE(tdb);
    addCustomer(tdb.db(), QStringLiteral("Acme"));
    const int bolt = addCustomer(tdb.db(), QStringLiteral("Bolt"));
    QSqlDatabase db = tdb.connect(Operator);
    Wizard z(db, 0);
    TfNewIssue &w = *z.w;
    z.search(QStringLiteral("Acme"));
    z.partner = bolt;
    w.bAdd->click();
    // The poll opens the connection anew: the old session's table is gone.
    db.close();
    QVERIFY(db.open());
    QVERIFY(scalar(db, QStringLiteral("SELECT to_regclass('pg_temp.customers') IS NULL")).toBool());
    // connectionRestored must rebuild the temporary table and refill it with what the wizard kept,
    // because the test then expects Bolt back in the list.
    w.connectionRestored();
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
    QCOMPARE(column(w.qTempCustomers, QStringLiteral("CustomerName")), QStringList{QStringLiteral("Bolt")});
    // One Enter suffices here: the search already ran at z.search, so this Enter moves to step 2.
    Wizard::enter(w.eCustomer);
    typeText(w.eSubject, QStringLiteral("After reconnect"));
    Wizard::enter(w.eSubject);
    w.bNext->click();
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));
    QCOMPARE(z.located.size(), 1);
    // The count runs on the reconnected operator connection and expects Bolt in tIssueClients.
    QCOMPARE(count(db, QStringLiteral("SELECT count(*) FROM tIssueClients WHERE IssueID = ? AND CustomerID = ?"),
                   {z.located.first(), bolt}),
             1);
}

void TstNewIssue::jumps_data()
{
    // button is the 1-based jump button, and subject is the request it should locate.
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("subject");
    QTest::newRow("open, chosen customers") << 1 << "acme open";
    QTest::newRow("open, everybody") << 2 << "other open";
    QTest::newRow("closed, chosen customers") << 3 << "acme closed";
    QTest::newRow("closed, everybody") << 4 << "other closed";
}

void TstNewIssue::jumps()
{
    QFETCH(int, button);
    QFETCH(QString, subject);
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase admin = tdb.db();
    // The issues below are inserted directly through the admin connection with
    // withoutRequestTrigger applied.
    withoutRequestTrigger(admin);
    const int acme = addCustomer(admin, QStringLiteral("Acme"));
    const int other = addCustomer(admin, QStringLiteral("Other"));
    // StatusID 1 is open and 2 is closed. The CASE sets DateEnd only for status 2 and leaves it
    // NULL otherwise.
    const auto issue = [&](const QString &text, int customer, int status) {
        return scalar(admin,
                      QStringLiteral("INSERT INTO tIssues (UserID, CustomerID, Subject, StatusID, DateEnd) "
                                     "VALUES (0, ?, ?, ?, CASE WHEN ? = 2 THEN vlm_now() END) RETURNING IssueID"),
                      {customer, text, status, status})
            .toInt();
    };
    QHash<QString, int> ids;
    ids.insert(QStringLiteral("acme open"), issue(QStringLiteral("acme open"), acme, 1));
    ids.insert(QStringLiteral("acme closed"), issue(QStringLiteral("acme closed"), acme, 2));
    ids.insert(QStringLiteral("other open"), issue(QStringLiteral("other open"), other, 1));
    ids.insert(QStringLiteral("other closed"), issue(QStringLiteral("other closed"), other, 2));
    const int before = count(admin, QStringLiteral("SELECT count(*) FROM tIssues"));

    Wizard z(tdb.connect(Operator), 0);
    TfNewIssue &w = *z.w;
    z.search(QStringLiteral("Acme"));
    Wizard::enter(w.eCustomer);
    // The customer lists show only Acme's request of each status; the all lists show two, one per
    // customer.
    QCOMPARE(column(w.qIssues, QStringLiteral("Subject")), QStringList{QStringLiteral("acme open")});
    QCOMPARE(column(w.qClosedIssues, QStringLiteral("Subject")), QStringList{QStringLiteral("acme closed")});
    QCOMPARE(w.qAllIssues->rowCount(), 2);
    QCOMPARE(w.qAllClosedIssues->rowCount(), 2);
    // Both all lists are moved to the wanted subject, so buttons 2 and 4 have the right current
    // row. Buttons 1 and 3 use the single-row Acme lists.
    for (DataSet *d : {w.qAllIssues, w.qAllClosedIssues})
        d->locate(QStringLiteral("Subject"), subject);
    // button is 1-based, so button 3 picks bJump3 at index 2.
    QPushButton *jump = QList<QPushButton *>{w.bJump1, w.bJump2, w.bJump3, w.bJump4}.at(button - 1);
    jump->click();
    QCOMPARE(z.located, QList<int>{ids.value(subject)});
    QVERIFY(z.closed());
    // A jump locates an existing request, closes the wizard and stores nothing new.
    QCOMPARE(count(admin, QStringLiteral("SELECT count(*) FROM tIssues")), before);
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(QLatin1Char('\n'))));

    // Over an empty list a jump does nothing.
    Wizard empty(tdb.connect(Operator), 0);
    empty.search(QStringLiteral("Other"));
    Wizard::enter(empty.w->eCustomer);
    // Other's open request is deleted behind the wizard. Reopening qIssues leaves that list empty.
    execOrFail(admin, QStringLiteral("DELETE FROM tIssues WHERE CustomerID = ? AND StatusID = 1"), {other});
    empty.w->qIssues->close();
    QVERIFY(empty.w->qIssues->open());
    QVERIFY(empty.w->qIssues->isEmpty());
    empty.w->bJump1->click();
    QVERIFY(empty.located.isEmpty());
    QVERIFY(!empty.closed());
}

void TstNewIssue::stepTwoShowsRows()
{
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase admin = tdb.db();
    withoutRequestTrigger(admin);
    // Eight requests of each status give 16 rows. Each grid's model must have at least 8 rows, so
    // scrolling, not a lack of data, limits what shows.
    const int acme = addCustomer(admin, QStringLiteral("Acme"));
    for (int i = 0; i < 8; ++i)
        for (const int status : {1, 2})
            execOrFail(admin,
                       QStringLiteral("INSERT INTO tIssues (UserID, CustomerID, Subject, StatusID, ReceivedOn, DateEnd) "
                                      "VALUES (0, ?, ?, ?, TIMESTAMP '2026-12-14 12:45', "
                                      "CASE WHEN ? = 2 THEN TIMESTAMP '2026-12-14 12:45' END)"),
                       {acme, QStringLiteral("Request %1").arg(i), status, status});
    Wizard z(tdb.connect(Operator), 0);
    TfNewIssue &w = *z.w;
    z.search(QStringLiteral("Acme"));
    Wizard::enter(w.eCustomer);
    QCOMPARE(z.step(), 1);
    // At the starting size each list shows several requests, and the date
    // column shows its dates whole.
    QCOMPARE(w.size(), QSize(831, 585));
    const QList<vlm::widgets::DataGrid *> grids{w.gClientIssues, w.gAllIssues, w.gClosedIssues, w.gAllClosedIssues};
    // Counts whole rows that fit, using the first row's height. For example, a 100-pixel viewport
    // with 30-pixel rows gives 3.
    const auto rowsShown = [](vlm::widgets::DataGrid *g) {
        return g->view()->viewport()->height() / g->view()->rowHeight(0);
    };
    QList<int> rowsAtStart;
    for (vlm::widgets::DataGrid *g : grids) {
        QTableView *view = g->view();
        QVERIFY(view->model()->rowCount() >= 8);
        const int rows = rowsShown(g);
        rowsAtStart << rows;
        QVERIFY2(rows >= 3, qPrintable(g->objectName() + QStringLiteral(": %1 rows").arg(rows)));
        // Open lists are looked up by receivedON and closed ones by DateEnd. The column must be at
        // least as wide as its best fit, so no date is cut off.
        int date = g->columnPosition(QStringLiteral("receivedON"));
        if (date < 0)
            date = g->columnPosition(QStringLiteral("DateEnd"));
        QVERIFY(date >= 0);
        QVERIFY2(g->columnWidth(date) >= g->bestFitWidth(date),
                 qPrintable(g->objectName() + QStringLiteral(": %1 < %2").arg(g->columnWidth(date)).arg(g->bestFitWidth(date))));
    }
    // Enlarged, the window gives the lists the room.
    QVERIFY(w.maximumHeight() > 900 && w.maximumWidth() > 1200);
    w.resize(1200, 900);
    QCoreApplication::sendPostedEvents();
    // Layout changes arrive through events, so QTRY waits for the new size and then for every grid
    // to show more rows than it did at the start.
    QTRY_COMPARE(w.size(), QSize(1200, 900));
    for (int i = 0; i < grids.size(); ++i)
        QTRY_VERIFY2(rowsShown(grids.at(i)) > rowsAtStart.at(i), qPrintable(grids.at(i)->objectName()));
}

QTEST_MAIN(TstNewIssue)
#include "tst_newissue.moc"
