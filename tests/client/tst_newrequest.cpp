// The rules of a new request without its window: what the values must
// meet, the parameters they become, and storing all or nothing.
#include <QLocale>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include "clientfixture.h"
#include "db/statements.h"
#include "newrequest.h"
#include "testdatabase.h"

using vlm::NewRequest;

static void initResources()
{
    Q_INIT_RESOURCE(newissuestatements);
}

Q_DECLARE_METATYPE(NewRequest::Field)

namespace {

const QString Operator = QStringLiteral("tst_newrequest_operator");

int addCustomer(QSqlDatabase db, const QString &name)
{
    return scalar(db, QStringLiteral("INSERT INTO tCustomers (CustomerName, Notes, Active) VALUES (?, '', 1) "
                                     "RETURNING CustomerID"),
                  {name})
        .toInt();
}

int count(QSqlDatabase db, const QString &sql, const QVariantList &values = {})
{
    return scalar(db, sql, values).toInt();
}

// The connection's list of additional customers, as the wizard keeps it.
bool listAdditional(QSqlDatabase db, const QList<int> &customers)
{
    QSqlQuery create(db);
    if (!create.exec(vlm::db::statement(QStringLiteral("newissue"), QStringLiteral("CreateTemp"))))
        return false;
    for (const int id : customers)
        execOrFail(db, QStringLiteral("INSERT INTO pg_temp.customers (customerid) VALUES (?)"), {id});
    return true;
}

// Values that pass every rule.
NewRequest::Values valid(int customer)
{
    NewRequest::Values v;
    v.customerId = customer;
    v.subject = QStringLiteral("Printer");
    v.repeatDays = QStringLiteral("0");
    v.repeatMonths = QStringLiteral("0");
    v.priorityId = 1;
    v.categoryId = 1;
    v.typeId = 1;
    return v;
}

}  // namespace

class TstNewRequest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void rules_data();
    void rules();
    void parameters();
    void storesRequestWithCustomers();
    void storeRefused_data();
    void storeRefused();

private:
    QTemporaryDir m_settings;
};

void TstNewRequest::initTestCase()
{
    initResources();
    useSettingsFolder(m_settings);
    VLM_TEST_DATABASE(tdb);
    QVERIFY(createOperatorRoles(tdb.db(), {Operator}));
}

void TstNewRequest::cleanupTestCase()
{
    dropRoles({Operator});
}

// Each row builds a full set of values and breaks some of them. Four rows show the order of the
// checks. "customer before subject" breaks the customer, subject, repetition and start date, yet
// only Customer is reported, so the customer is checked first. "start named first" breaks both
// dates and expects StartDate. "days with a fraction" accepts 1.5 days with 255 months, so the
// month bound includes 255 and fractions are allowed in days only.
void TstNewRequest::rules_data()
{
    // No language file here: the messages are the English fallbacks.
    const QString noCustomer = QStringLiteral("Choose the main client first.");
    const QString noSubject = QStringLiteral("Enter the subject of the request.");
    const QString badRepeat =
        QStringLiteral("The repetition needs a number of days and a whole number of months from 0 to 255.");
    const QString badDate = QStringLiteral("The date is not valid.");
    using F = NewRequest::Field;
    // The two bools stand for whether the window could read each date; field None with an empty
    // message means check must accept the row.
    QTest::addColumn<bool>("customer");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("days");
    QTest::addColumn<QString>("months");
    QTest::addColumn<bool>("startReadable");
    QTest::addColumn<bool>("dueReadable");
    QTest::addColumn<NewRequest::Field>("field");
    QTest::addColumn<QString>("message");
    QTest::newRow("all valid") << true << "Printer" << "0" << "0" << true << true << F::None << "";
    // Empty days and blank months both pass, matching the parameters test where they become 0.
    QTest::newRow("empty repetition reads as 0") << true << "Printer" << "" << " " << true << true << F::None << "";
    // The fraction is written with the current locale's decimal separator, so the number is read
    // in the locale's format.
    QTest::newRow("days with a fraction") << true << "Printer" << QLocale().toString(1.5) << "255" << true << true
                                          << F::None << "";
    QTest::newRow("no main customer") << false << "Printer" << "0" << "0" << true << true << F::Customer << noCustomer;
    QTest::newRow("customer before subject") << false << "" << "x" << "0" << false << true << F::Customer
                                             << noCustomer;
    QTest::newRow("empty subject") << true << "" << "0" << "0" << true << true << F::Subject << noSubject;
    QTest::newRow("blank subject") << true << "   " << "0" << "0" << true << true << F::Subject << noSubject;
    QTest::newRow("days not a number") << true << "Printer" << "one" << "0" << true << true << F::Repeat << badRepeat;
    QTest::newRow("negative days") << true << "Printer" << "-1" << "0" << true << true << F::Repeat << badRepeat;
    QTest::newRow("months over 255") << true << "Printer" << "0" << "256" << true << true << F::Repeat << badRepeat;
    QTest::newRow("negative months") << true << "Printer" << "0" << "-1" << true << true << F::Repeat << badRepeat;
    QTest::newRow("months with a fraction") << true << "Printer" << "0" << QLocale().toString(1.5) << true << true
                                            << F::Repeat << badRepeat;
    QTest::newRow("unreadable start") << true << "Printer" << "0" << "0" << false << true << F::StartDate << badDate;
    QTest::newRow("unreadable due date") << true << "Printer" << "0" << "0" << true << false << F::DueDate << badDate;
    QTest::newRow("start named first") << true << "Printer" << "0" << "0" << false << false << F::StartDate
                                       << badDate;
}

// Runs the static check alone, with no database or connection involved.
void TstNewRequest::rules()
{
    QFETCH(bool, customer);
    QFETCH(QString, subject);
    QFETCH(QString, days);
    QFETCH(QString, months);
    QFETCH(bool, startReadable);
    QFETCH(bool, dueReadable);
    QFETCH(NewRequest::Field, field);
    QFETCH(QString, message);
    // Any customer id works here because check only looks at whether one is set; clearing it is
    // the only way to break the customer rule.
    NewRequest::Values v = valid(7);
    if (!customer)
        v.customerId.reset();
    v.subject = subject;
    v.repeatDays = days;
    v.repeatMonths = months;
    v.startDateReadable = startReadable;
    v.dueDateReadable = dueReadable;
    const std::optional<NewRequest::Refusal> refusal = NewRequest::check(v);
    // A refusal must exist exactly when the row expects a field other than None, so accepted rows
    // fail if check refuses them.
    QCOMPARE(refusal.has_value(), field != NewRequest::Field::None);
    if (refusal) {
        QCOMPARE(refusal->field, field);
        QCOMPARE(refusal->text, message);
    }
}

// Builds the named parameter set for the insert without touching the database, then checks every
// key and how empty values map.
void TstNewRequest::parameters()
{
    // No start date is set, so the 13 keys are the twelve compared below plus "sd".
    NewRequest::Values v;
    v.customerId = 12;
    v.subject = QStringLiteral("Принтер");
    v.notes = QStringLiteral("Paper jam");
    // "2.5" in locale form must come back as the double 2.5, so days keep their fraction in the
    // parameters.
    v.repeatDays = QLocale().toString(2.5);
    v.repeatMonths = QStringLiteral("3");
    const QDateTime due(QDate(2026, 5, 9), QTime(10, 30));
    v.dueDate = due;
    v.userId = 4;
    v.priorityId = 2;
    v.categoryId = 5;
    v.typeId = 6;
    v.slaId = 8;
    v.problemId = 9;
    QVariantHash p = NewRequest::parameters(v);
    QCOMPARE(p.size(), 13);
    QCOMPARE(p.value(QStringLiteral("custid")).toInt(), 12);
    QCOMPARE(p.value(QStringLiteral("subj")).toString(), QStringLiteral("Принтер"));
    QCOMPARE(p.value(QStringLiteral("notes")).toString(), QStringLiteral("Paper jam"));
    QCOMPARE(p.value(QStringLiteral("repeat")).toDouble(), 2.5);
    QCOMPARE(p.value(QStringLiteral("repeatM")).toInt(), 3);
    QCOMPARE(p.value(QStringLiteral("duedate")).toDateTime(), due);
    QCOMPARE(p.value(QStringLiteral("userid")).toInt(), 4);
    QCOMPARE(p.value(QStringLiteral("prior")).toInt(), 2);
    QCOMPARE(p.value(QStringLiteral("cat")).toInt(), 5);
    QCOMPARE(p.value(QStringLiteral("type")).toInt(), 6);
    QCOMPARE(p.value(QStringLiteral("sla")).toInt(), 8);
    QCOMPARE(p.value(QStringLiteral("problemid")).toInt(), 9);
    // An empty start is a NULL of the date type, not a missing value.
    const QVariant start = p.value(QStringLiteral("sd"));
    QVERIFY(start.isNull());
    // The null must still carry the QDateTime type, which is what separates a typed NULL from a
    // key that was never set.
    QCOMPARE(start.metaType(), QMetaType(QMetaType::QDateTime));
    // An empty repetition is 0.
    v.repeatDays.clear();
    v.repeatMonths = QStringLiteral(" ");
    p = NewRequest::parameters(v);
    QCOMPARE(p.value(QStringLiteral("repeat")).toDouble(), 0.0);
    QCOMPARE(p.value(QStringLiteral("repeatM")).toInt(), 0);
}

// Stores a full request through the operator's connection and reads it back through the admin
// connection. The main customer goes into tIssues and the listed extra customer goes into
// tIssueClients.
void TstNewRequest::storesRequestWithCustomers()
{
    VLM_TEST_DATABASE(tdb);
    const int me = addOperator(tdb.db(), Operator, QStringLiteral("Anna"));
    const int acme = addCustomer(tdb.db(), QStringLiteral("Acme"));
    const int bolt = addCustomer(tdb.db(), QStringLiteral("Bolt"));
    // The temporary customer list lives in this connection's session, so it has to be created on
    // the same connection that NewRequest stores through.
    QSqlDatabase db = tdb.connect(Operator);
    QVERIFY(listAdditional(db, {bolt}));
    NewRequest::Values v = valid(acme);
    v.userId = me;
    v.notes = QStringLiteral("Paper jam");
    v.startDate = QDateTime(QDate(2026, 5, 9), QTime(8, 0));
    const NewRequest::Outcome outcome = NewRequest(db).store(v);
    // On failure the outcome's error text becomes the test message.
    QVERIFY2(outcome.stored(), qPrintable(outcome.error));
    QVERIFY(outcome.id > 0);
    QSqlQuery row = execOrFail(tdb.db(),
                               QStringLiteral("SELECT CustomerID, Subject, Notes, UserID, StartDate, DueDate IS NULL "
                                              "FROM tIssues WHERE IssueID = ?"),
                               {outcome.id});
    QVERIFY(row.next());
    QCOMPARE(row.value(0).toInt(), acme);
    QCOMPARE(row.value(1).toString(), QStringLiteral("Printer"));
    QCOMPARE(row.value(2).toString(), QStringLiteral("Paper jam"));
    QCOMPARE(row.value(3).toInt(), me);
    QCOMPARE(row.value(4).toDateTime(), QDateTime(QDate(2026, 5, 9), QTime(8, 0)));
    // No due date was set, so the stored DueDate is NULL and the IS NULL column reads true.
    QVERIFY(row.value(5).toBool());
    // Exactly one link row for Bolt. Acme is the main customer and is checked in tIssues, not
    // here.
    QCOMPARE(count(tdb.db(), QStringLiteral("SELECT count(*) FROM tIssueClients WHERE IssueID = ? AND CustomerID = ?"),
                   {outcome.id, bolt}),
             1);
}

// Each fault breaks one step of storing. Only the broken rule is tied to a field; faults from the
// server or the connection report Field::None.
void TstNewRequest::storeRefused_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<NewRequest::Field>("field");
    QTest::newRow("rule broken") << "subject" << NewRequest::Field::Subject;
    QTest::newRow("server refuses the insert") << "category" << NewRequest::Field::None;
    // The listed customer is deleted after it is listed, so copying the list into the request's
    // customers has to fail.
    QTest::newRow("copy of the customers fails") << "customer gone" << NewRequest::Field::None;
    QTest::newRow("no list of additional customers") << "no list" << NewRequest::Field::None;
    QTest::newRow("connection closed") << "closed" << NewRequest::Field::None;
}

// Whatever fails, the outcome has no id and an error text, and none of the three tables gains a
// row.
void TstNewRequest::storeRefused()
{
    QFETCH(QString, fault);
    QFETCH(NewRequest::Field, field);
    VLM_TEST_DATABASE(tdb);
    const int acme = addCustomer(tdb.db(), QStringLiteral("Acme"));
    const int gone = addCustomer(tdb.db(), QStringLiteral("Gone"));
    QSqlDatabase db = tdb.connect(Operator);
    // Only the "no list" fault skips the temporary table, so storing finds no list of additional
    // customers.
    if (fault != QLatin1String("no list"))
        QVERIFY(listAdditional(db, {gone}));
    NewRequest::Values v = valid(acme);
    if (fault == QLatin1String("subject"))
        v.subject.clear();
    else if (fault == QLatin1String("category"))
        v.categoryId = 999;  // no such category
    else if (fault == QLatin1String("customer gone"))
        execOrFail(tdb.db(), QStringLiteral("DELETE FROM tCustomers WHERE CustomerID = ?"), {gone});
    else if (fault == QLatin1String("closed"))
        db.close();
    const NewRequest::Outcome outcome = NewRequest(db).store(v);
    QVERIFY(!outcome.stored());
    QVERIFY(!outcome.error.isEmpty());
    QCOMPARE(outcome.field, field);
    // A refused store reports id 0, the same value an unstored outcome has when it starts.
    QCOMPARE(outcome.id, 0);
    // Nothing of it is stored, not even the registration.
    QCOMPARE(count(tdb.db(), QStringLiteral("SELECT count(*) FROM tIssues")), 0);
    QCOMPARE(count(tdb.db(), QStringLiteral("SELECT count(*) FROM tIssueClients")), 0);
    QCOMPARE(count(tdb.db(), QStringLiteral("SELECT count(*) FROM tIssueHistory")), 0);
    // No failed transaction is left open: the connection works on.
    if (db.isOpen())
        QCOMPARE(scalar(db, QStringLiteral("SELECT 1")).toInt(), 1);
}

QTEST_MAIN(TstNewRequest)
#include "tst_newrequest.moc"
