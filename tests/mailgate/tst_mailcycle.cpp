// The mail gateway's work cycle against Dovecot, aiosmtpd and the test
// PostgreSQL: mails go into the Dovecot maildir, results are read from the
// database and from the SMTP server's spool.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "db/statements.h"
#include "fakemailserver.h"
#include "stderrcapture.h"
#include "mailpeers.h"
#include "testdatabase.h"
#include "mailspool.h"
#include "registration.h"
#include "velmoramailgate.h"

using namespace vlm;

namespace {

// The server ends the inserting session at the first request insert for
// which `condition` (an expression over NEW) holds, once.
void endSessionAtInsert(const QSqlDatabase &db, const QString &condition)
{
    // The sequence makes the termination happen at most once: nextval returns 1 a single time, so
    // after the session ends, later inserts that match the condition pass through and the next
    // cycle can register the mail that was cut off.
    execOrFail(db, QStringLiteral("create sequence test_stop"));
    // Security definer runs the function as the role that created it, not as the gateway's login.
    // pg_terminate_backend signals the session's own backend, and pg_sleep then holds the insert
    // so it cannot complete before the signal ends the session. %1 is pasted into the SQL as
    // written, so the condition must be a valid expression over NEW.
    execOrFail(db, QStringLiteral("create function test_stop_once() returns trigger language plpgsql security definer "
                                  "as $$ begin if (%1) and nextval('test_stop') = 1 then "
                                  "perform pg_terminate_backend(pg_backend_pid()); perform pg_sleep(5); end if; "
                                  "return NEW; end $$")
                       .arg(condition));
    // A before-insert row trigger on tIssues runs once per new request row, before the row is
    // stored, so the ended insert leaves no request behind.
    execOrFail(db, QStringLiteral("create trigger test_stop before insert on tIssues "
                                  "for each row execute function test_stop_once()"));
}

// The role is created in initTestCase as a member of vlm_mailgate. Gate and the direct connections
// log in with it, so the tests run with the gateway's own rights rather than the test owner's.
const QString GateRole = QStringLiteral("vlm_test_gate");

// True only when both peer ports are set in the environment. Otherwise init skips every test and
// initTestCase does not create the role.
bool peersThere()
{
    return !qEnvironmentVariableIsEmpty("VLM_TEST_POP3_PORT") && !qEnvironmentVariableIsEmpty("VLM_TEST_SMTP_PORT");
}

// MAIL_FIXTURES is a compile-time path. A missing fixture ends the whole test run through qFatal
// rather than failing one test.
QByteArray fixture(const QString &name)
{
    QFile file(QStringLiteral(MAIL_FIXTURES "/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return file.readAll();
}

// A fixture with {FROM} and {SUBJECT} filled in.
QByteArray mailFrom(const QString &name, const QByteArray &from, const QByteArray &subject)
{
    // Every occurrence of each placeholder is replaced, and the values go in as raw bytes, so
    // callers can pass encoded words or non-ASCII bytes unchanged.
    QByteArray m = fixture(name);
    m.replace("{FROM}", from);
    m.replace("{SUBJECT}", subject);
    return m;
}

// The root of the POP3 server's maildir; the helpers below read and write its new/ and cur/
// folders.
QString maildir()
{
    return qEnvironmentVariable("VLM_TEST_POP3_MAILDIR");
}

// Called before each test, so mails left by an earlier test, fetched or not, are neither counted
// nor registered again.
void clearMailbox()
{
    for (const char *sub : {"new", "cur"}) {
        QDir dir(maildir() + QLatin1Char('/') + QLatin1String(sub));
        for (const QString &name : dir.entryList(QDir::Files))
            dir.remove(name);
    }
}

// Drops one mail into new/, where the POP3 server offers it in its next session.
void putMail(const QByteArray &mail)
{
    // The counter is kept across tests, and together with the UUID it makes each file name unique
    // within the run.
    static int n = 0;
    QFile file(maildir() + QStringLiteral("/new/%1.%2.eml").arg(++n).arg(QUuid::createUuid().toString(QUuid::Id128)));
    // A failed QVERIFY marks the test failed and returns from this helper only; the calling test
    // keeps running and fails later at its own checks.
    QVERIFY(file.open(QIODevice::WriteOnly));
    QByteArray crlf = mail;
    // Line ends are made uniform in two steps: every CRLF becomes LF, then every LF becomes CRLF.
    // "a\r\nb\n" becomes "a\nb\n" and then "a\r\nb\r\n"; replacing LF alone would turn an existing
    // CRLF into CR CR LF.
    crlf.replace("\r\n", "\n");
    crlf.replace("\n", "\r\n");
    file.write(crlf);
    file.close();
    // Read and write rights for owner, group and others, so access to the mail file does not
    // depend on which user the mail server process runs as.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::WriteOther
                        | QFile::ReadGroup | QFile::WriteGroup);
}

// Counts the mails still in the mailbox, whether the server has already marked them seen or not.
int mailboxCount()
{
    // A mail that moves from new/ to cur/ meanwhile is counted once.
    QSet<QString> names;
    // A file name in cur/ may carry an info suffix after a colon. Cutting at the first colon gives
    // the base name it shares with its earlier name in new/, so the set holds each mail once.
    for (const char *sub : {"new", "cur"})
        for (const QString &name : QDir(maildir() + QLatin1Char('/') + QLatin1String(sub)).entryList(QDir::Files))
            names.insert(name.section(QLatin1Char(':'), 0, 0));
    return int(names.size());
}

// One mail as the SMTP test server stored it, reduced to what the tests compare.
struct SentMail {
    // The single envelope recipient from the spool's JSON file, or "?" when the list holds none or
    // several.
    QByteArray recipient;
    QByteArray subject;
    // The raw header bytes up to the first blank line, with CRLF line ends kept, so tests can
    // search for exact header lines such as "\r\nMessage-ID: <".
    QByteArray headers;
    QByteArray body;  // decoded, LF line ends
};

QDir smtpSpool()
{
    return QDir(qEnvironmentVariable("VLM_TEST_SMTP_SPOOL"));
}

// Called before each test, so sentMails sees only the mails of the current test.
void clearSmtpSpool()
{
    QDir spool = smtpSpool();
    for (const QString &name : spool.entryList(QDir::Files))
        spool.remove(name);
}

// Reads every stored mail in file-name order. A .eml file without its .json partner, or one that
// cannot be opened, is skipped rather than reported.
QList<SentMail> sentMails()
{
    QList<SentMail> mails;
    QDir spool = smtpSpool();
    for (const QString &name : spool.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name)) {
        QFile raw(spool.filePath(name));
        // The .json name comes from the .eml name by swapping the extension.
        QFile meta(spool.filePath(QString(name).replace(QLatin1String(".eml"), QLatin1String(".json"))));
        if (!raw.open(QIODevice::ReadOnly) || !meta.open(QIODevice::ReadOnly))
            continue;
        // A missing or malformed JSON gives an empty array, and the recipient then becomes "?".
        const QJsonArray to = QJsonDocument::fromJson(meta.readAll()).object().value(QLatin1String("to")).toArray();
        const QByteArray bytes = raw.readAll();
        vlm::mail::MailMessage m;
        // The same MailMessage type that registrationAlone feeds to the registration decodes the
        // subject and the first part here.
        m.parse(bytes);
        SentMail s;
        s.recipient = to.size() == 1 ? to.at(0).toString().toUtf8() : QByteArray("?");
        s.subject = m.subject();
        // Everything before the first CRLF CRLF, which ends the header block.
        s.headers = bytes.left(bytes.indexOf("\r\n\r\n"));
        // Only the first part's decoded body is kept; a mail without parts gives an empty body.
        s.body = m.parts().isEmpty() ? QByteArray() : m.parts().at(0).body;
        // Switched to LF line ends so that expected texts can be written with "\n". For example
        // "text\r\n" becomes "text\n", and after the chop below it becomes "text".
        s.body.replace("\r\n", "\n");
        // The line end the transport puts before the closing dot.
        if (s.body.endsWith('\n'))
            s.body.chop(1);
        mails << s;
    }
    return mails;
}

// The gateway as the service runs it, on this test's database and the
// test mail peers, in a folder of its own.
class Gate
{
public:
    // Builds a gateway whose service folder is a fresh temporary directory, so its spool, failed
    // folder and template belong to this test alone. The database connection is configured for
    // GateRole, so the gateway works with exactly that role's rights.
    explicit Gate(TestDatabase &tdb)
    {
        // The folder path ends in a slash; the tests likewise join SpoolFolder() and file names by
        // plain concatenation.
        gate.ServiceFolder = dir.path() + QLatin1Char('/');
        gate.pop3.setSettings(testPeerSettings("POP3"));
        gate.SMTP.setSettings(testPeerSettings("SMTP"));
        // The gateway's own address. ownAddress sends mail from it, also written in other case,
        // and expects that mail dropped.
        gate.options.eMail = QStringLiteral("gate@example.com");
        QSqlDatabase db = gate.DB();
        tdb.configure(db, GateRole);
        // The notification template must be in the service folder. notificationsWait renames it
        // away to test a missing template, and notifications rewrites it between cycles.
        QFile::copy(QStringLiteral(MAIL_FIXTURES "/eMailTemplate.txt"), dir.filePath(QStringLiteral("eMailTemplate.txt")));
    }
    // Runs the gateway's timer handler once and then stops Timer. Tests call this once for each
    // cycle they need.
    void cycle()
    {
        gate.TimerTimer();
        gate.Timer.stop();
    }
    // Counts only *.eml copies, so marker files in the same folder, such as *.tries, are left out.
    int spooled() const
    {
        return int(QDir(gate.SpoolFolder()).entryList({QStringLiteral("*.eml")}, QDir::Files).size());
    }
    // Counts the mails the gateway gave up on and keeps in its failed folder; like spooled(), only
    // *.eml files count.
    int setAside() const
    {
        return int(QDir(gate.FailedFolder()).entryList({QStringLiteral("*.eml")}, QDir::Files).size());
    }

    // Declared before gate, so it is built first and destroyed last: the gateway is gone before
    // its folder is removed.
    QTemporaryDir dir;
    TVelmoraMailGate gate;
};

// A shorthand for scalar(); the tests use it for single values such as counts, subjects and ids.
QVariant one(QSqlDatabase db, const QString &sql, const QVariantList &values = {})
{
    return scalar(db, sql, values);
}

// Acme with an address that receives mails, requests 12, 45 and 123 of
// Acme (123 closed).
void addAcme(QSqlDatabase db)
{
    // Customer 500 is active. Its one contact has CommunicationID 1 and SendEmail 1, the
    // combination that notifications treats as an address that receives mail.
    execOrFail(db, QStringLiteral("insert into tCustomers (CustomerID, CustomerName, Active) values (500, 'Acme', 1)"));
    execOrFail(db, QStringLiteral("insert into tCustomerContacts (CustomerID, CommunicationID, Value, SendEmail) "
                                  "values (500, 1, 'boss@acme.example', 1)"));
    // Request 123 gets StatusID 2 and the other two get StatusID 1. subjects expects a reply to
    // 123 to change its status while the others keep 1.
    for (int id : {12, 45, 123})
        execOrFail(db, QStringLiteral("insert into tIssues (IssueID, UserID, Subject, Notes, CustomerID, StatusID) "
                                      "values (?, 0, 'Old request', '', 500, ?)"),
                   {id, id == 123 ? 2 : 1});
    // The inserts above leave history rows, as notifications shows by counting two unreported rows
    // after one insert and one update. Marking them all reported stops them from producing
    // notifications, so tests see only what the cycle adds.
    execOrFail(db, QStringLiteral("update tIssueHistory set Report = 1"));
}

// A mail written straight into the gateway's spool, as an earlier cycle
// (or a crash) leaves it.
void spoolMail(const Gate &g, const QString &name, const QByteArray &mail)
{
    // The spool folder may not exist before the first cycle, so it is created here. The file is
    // written exactly as given, without the CRLF conversion putMail applies.
    QDir().mkpath(g.gate.SpoolFolder());
    QFile file(g.gate.SpoolFolder() + name);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(mail);
}

// A scripted POP3 server's address for the gateway, with short time-outs.
vlm::mail::ServerSettings fakePop3(const FakeServer &server)
{
    // Points at the loopback address and the fake server's port. The login data only has to be
    // accepted by the fake server's USER and PASS rules.
    vlm::mail::ServerSettings s;
    s.host = QStringLiteral("127.0.0.1");
    s.port = server.port;
    s.user = QStringLiteral("gate");
    s.password = QStringLiteral("Fake-Secret-9");
    // Short time-outs let a "<stall>" answer fail within a second or two instead of holding up the
    // cycle.
    s.connectTimeoutSeconds = 2;
    s.responseTimeoutSeconds = 1;
    return s;
}

// Customer 700 with the given mail addresses (all receiving mails) and
// `requests` new requests of it, whose registration rows are unreported.
void addCustomerC(QSqlDatabase db, const QStringList &addresses, int requests)
{
    // Customer 700 has a fixed id, so tests can find its requests and contacts.
    execOrFail(db, QStringLiteral("insert into tCustomers (CustomerID, CustomerName, Active) values (700, 'C', 1)"));
    for (const QString &address : addresses)
        execOrFail(db, QStringLiteral("insert into tCustomerContacts (CustomerID, CommunicationID, Value, SendEmail) "
                                      "values (700, 1, ?, 1)"),
                   {address});
    // No IssueID is given, so the database assigns the ids. Unlike addAcme, this leaves the
    // history rows unreported, so the next cycle mails them to every address given.
    for (int i = 1; i <= requests; ++i)
        execOrFail(db, QStringLiteral("insert into tIssues (UserID, Subject, Notes, CustomerID) values (0, ?, '', 700)"),
                   {QStringLiteral("Request %1").arg(i)});
}

// The peak memory of this process from now on: resetPeak() starts it
// afresh, peakGrowth() tells how far it rose above the memory in use then.
class PeakMemory
{
public:
    // Construction marks the starting point. The write to clear_refs is tried; if that file cannot
    // be opened, the peak counts from process start. The start value is the resident size at this
    // moment.
    PeakMemory()
    {
        QFile reset(QStringLiteral("/proc/self/clear_refs"));
        if (reset.open(QIODevice::WriteOnly))
            reset.write("5");
        m_start = status("VmRSS:");
    }
    // VmHWM minus the starting VmRSS, both in kB as /proc reports them, times 1024 to give bytes.
    // For example a 200000 kB peak over a 150000 kB start gives 51,200,000 bytes.
    qint64 peakGrowth() const { return (status("VmHWM:") - m_start) * 1024; }

private:
    // Finds a line such as "VmRSS:   12345 kB" in /proc/self/status and returns 12345. An
    // unreadable file or a missing key gives 0.
    static qint64 status(const QByteArray &key)
    {
        QFile file(QStringLiteral("/proc/self/status"));
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        for (const QByteArray &line : file.readAll().split('\n'))
            if (line.startsWith(key))
                return line.mid(key.size()).trimmed().split(' ').at(0).toLongLong();
        return 0;
    }
    qint64 m_start = 0;
};

}  // namespace

// QtTest runs the private slots in the order they are declared, and each foo_data slot supplies
// the rows that foo runs with.
class TestMailCycle : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void statementsPrepare();
    void subjects_data();
    void subjects();
    void reopenWithoutText();
    void replyWithFiles();
    void parts_data();
    void parts();
    void attachments();
    void attachmentNameCharsets();
    void senders_data();
    void senders();
    void longAddressFoundAgain();
    void notifications();
    void refusedRecipient();
    void notificationsWait_data();
    void notificationsWait();
    void databaseStoppedMidCycle();
    void databaseStoppedMidSession();
    void stagedFilesOnlyForRequests();
    void unreadableMailSetAside();
    void errorReplyWaitsForTheMailServer();
    void errorReplyFailures_data();
    void errorReplyFailures();
    void quitAnswerLost_data();
    void quitAnswerLost();
    void registeredOnce();
    void groupUndoneByOneMail();
    void groupEndedTheProgram();
    void temporaryDatabaseErrors_data();
    void temporaryDatabaseErrors();
    void contentKeptAndLogged();
    void htmlAsReceived();
    void failedAttempts_data();
    void failedAttempts();
    void largeMailMemory();
    void manyTextParts();
    void automaticMails_data();
    void automaticMails();
    void ownAddress();
    void errorReplyQuotesLittle();
    void sendersWithoutMailbox_data();
    void sendersWithoutMailbox();
    void privateSpool();
    void undeliverableMailSkipped_data();
    void undeliverableMailSkipped();
    void registrationAlone();
    void oversizeMailSetAside();
    void fetchFailingMailSetAside();
    void fetchKilledMidSession_data();
    void fetchKilledMidSession();
    void notificationsWithoutMailbox();
    void parserLimitsMemory_data();
    void parserLimitsMemory();
    void textAfterHeaders();
    void storedAsReceived_data();
    void storedAsReceived();
    void serverNoticesLogged();
};

// Runs once before all tests. Without a configured test database or mail peers it does nothing,
// and init then skips each test when the peers are missing.
void TestMailCycle::initTestCase()
{
    if (!TestDatabase::configured() || !peersThere())
        return;
    TestDatabase tdb;
    QVERIFY2(tdb.isValid(), qPrintable(tdb.error()));
    // The gateway's login: a member of vlm_mailgate. Roles belong to the
    // server, so an earlier run may have made it.
    execOrFail(tdb.db(), QStringLiteral("DO $$ BEGIN CREATE ROLE %1 LOGIN IN ROLE vlm_mailgate; "
                                        "EXCEPTION WHEN duplicate_object THEN NULL; END $$")
                             .arg(GateRole));
}

// Runs before every test function and before every data row, so each one starts with an empty
// mailbox and an empty SMTP spool.
void TestMailCycle::init()
{
    if (!peersThere())
        QSKIP("no mail test servers: run the test script, which starts them");
    clearMailbox();
    clearSmtpSpool();
}

// Prepares each statement of the gateway's "mailgate" group on a connection logged in as GateRole.
// A statement with bad syntax, or one the role may not prepare, fails here with its name and the
// server's error.
void TestMailCycle::statementsPrepare()
{
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.connect(GateRole);
    QVERIFY2(db.isOpen(), qPrintable(tdb.error()));
    TVelmoraMailGate gate;  // compiles the statements in
    int count = 0;
    for (const QString &name : vlm::db::statementNames()) {
        if (!name.startsWith(QLatin1String("mailgate/")))
            continue;
        ++count;
        QSqlQuery q(db);
        // mid(9) drops the nine characters of "mailgate/", leaving the name that statement()
        // expects within the group.
        QVERIFY2(q.prepare(vlm::db::statement(QStringLiteral("mailgate"), name.mid(9))),
                 qPrintable(name + QLatin1String(": ") + q.lastError().text()));
    }
    // Guards against an empty statement list, which would let the loop pass without testing
    // anything.
    QVERIFY(count > 0);
}

// Each row puts one mail into the mailbox, from `from` with `subject`, against customer 500's
// requests 12, 45 and 123.
void TestMailCycle::subjects_data()
{
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QByteArray>("subject");
    QTest::addColumn<int>("replyTo");       // request that gets the mail, 0: none
    QTest::addColumn<bool>("newRequest");   // a new request with that subject
    QTest::addColumn<bool>("errorReply");   // the sender gets the error reply

    const QByteArray boss = "Boss <boss@acme.example>";
    // A leading # with digits names a request. Request 123 is closed, so this row also checks that
    // it is reopened.
    QTest::newRow("leading #") << boss << QByteArray("#123 printer") << 123 << false << false;
    QTest::newRow("marker in a reply") << boss << QByteArray("Re: Service Desk Request #45 answer") << 45 << false << false;
    // A marker with no number names no request, so the mail becomes a new request under its own
    // subject.
    QTest::newRow("marker without number") << boss << QByteArray("Service Desk Request #") << 0 << true << false;
    QTest::newRow("# alone") << boss << QByteArray("#") << 0 << true << false;
    QTest::newRow("numbers without #") << boss << QByteArray("Printer 7 in room 42 is broken") << 0 << true << false;
    // The digits right after # are read up to the first non-digit, so "#12abc" names request 12.
    QTest::newRow("digits then letters") << boss << QByteArray("#12abc") << 12 << false << false;
    // Unlike the marker row, a # that follows other text names no request.
    QTest::newRow("# not first") << boss << QByteArray("RE: #123") << 0 << true << false;
    // The sender's address matches in any case, even as a bare address without a display name.
    QTest::newRow("address in other case") << QByteArray("BOSS@ACME.EXAMPLE") << QByteArray("#45") << 45 << false << false;
    // A blank subject makes no request; the sender gets the error reply instead.
    QTest::newRow("blank subject") << boss << QByteArray("") << 0 << false << true;
    QTest::newRow("blanks only") << boss << QByteArray("   ") << 0 << false << true;
    // A mail with the error reply's own subject is neither registered nor answered.
    QTest::newRow("error reply subject") << boss << QByteArray("Re: Service Desk Request Registration Error") << 0 << false
                                         << false;
    // A mail naming a request from anyone but its customers' addresses, or
    // naming no request that exists, becomes a request of its sender.
    QTest::newRow("stranger names a request") << QByteArray("Eve <eve@evil.example>") << QByteArray("#123 let me in") << 0
                                              << true << false;
    // No request 77 exists, so the mail becomes a new request with its subject as written.
    QTest::newRow("no such request") << boss << QByteArray("#77 hello") << 0 << true << false;
    // A number too large to be a request id names no request, and the mail makes a new one.
    QTest::newRow("number too large") << boss << QByteArray("#99999999999") << 0 << true << false;
}

// Runs one cycle per row and checks each outcome: mailbox and spool end empty, and the test checks
// the new request, the mail-text row, the status change and the error reply.
void TestMailCycle::subjects()
{
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, subject);
    QFETCH(int, replyTo);
    QFETCH(bool, newRequest);
    QFETCH(bool, errorReply);
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    addAcme(db);
    Gate g(tdb);
    putMail(mailFrom(QStringLiteral("simple.eml"), from, subject));
    g.cycle();

    QCOMPARE(mailboxCount(), 0);
    QCOMPARE(g.spooled(), 0);
    // The text of simple.eml's body. It becomes either the new request's Notes or the Notes of the
    // reply row.
    const QString text = QStringLiteral("The printer in room 5 prints blank pages.");
    // New requests are the ones outside customer 500's three; the count must be exactly 1 or 0.
    QCOMPARE(one(db, QStringLiteral("select count(*) from tIssues where IssueID not in (12, 45, 123)")).toInt(),
             newRequest ? 1 : 0);
    if (newRequest) {
        QSqlQuery q = execOrFail(db, QStringLiteral("select Subject, Notes, UserID, StatusID from tIssues "
                                                    "where IssueID not in (12, 45, 123)"));
        QVERIFY(q.next());
        // The subject is stored as received. The test subjects are ASCII, so fromLatin1 gives the
        // same text.
        QCOMPARE(q.value(0).toString(), QString::fromLatin1(subject));
        QCOMPARE(q.value(1).toString(), text);
        // A new request has UserID 0 and starts with StatusID 1, the status addAcme's open
        // requests have.
        QCOMPARE(q.value(2).toInt(), 0);
        QCOMPARE(q.value(3).toInt(), 1);
    }
    // ActionTypeID 6 rows hold a mail's text added to an existing request; exactly one appears
    // when the mail names a request.
    QCOMPARE(one(db, QStringLiteral("select count(*) from tIssueHistory where ActionTypeID = 6")).toInt(),
             replyTo ? 1 : 0);
    if (replyTo) {
        QCOMPARE(one(db, QStringLiteral("select IssueID from tIssueHistory where ActionTypeID = 6")).toInt(), replyTo);
        QCOMPARE(one(db, QStringLiteral("select Notes from tIssueHistory where ActionTypeID = 6")).toString(), text);
        // The closed request is reopened; an open one keeps its status.
        QCOMPARE(one(db, QStringLiteral("select StatusID from tIssues where IssueID = ?"), {replyTo}).toInt(),
                 replyTo == 123 ? 6 : 1);
        // The reply row records the status the request has afterwards: 6 for the reopened 123, and
        // 1 for the open requests.
        QCOMPARE(one(db, QStringLiteral("select NewStatusID from tIssueHistory where ActionTypeID = 6")).toInt(),
                 replyTo == 123 ? 6 : 1);
    }
    // A status-change row with ActionTypeID 3 appears only when the closed request 123 is
    // reopened.
    QCOMPARE(one(db, QStringLiteral("select count(*) from tIssueHistory where ActionTypeID = 3")).toInt(),
             replyTo == 123 ? 1 : 0);

    // Counts error replies only. Other mails in the SMTP spool, such as notifications, are skipped
    // by subject.
    int replies = 0;
    for (const SentMail &m : sentMails()) {
        if (m.subject != "Service Desk Request Registration Error")
            continue;
        ++replies;
        QCOMPARE(m.recipient, QByteArray("boss@acme.example"));
        // The reply quotes the original text after a fixed heading; the body is compared in the LF
        // form that sentMails produces.
        QCOMPARE(m.body, "You can't register the request with blank subject.\n\n-----Original Message-----\n" + text.toLatin1());
        QVERIFY(m.headers.contains("charset=\"windows-1251\""));
    }
    QCOMPARE(replies, errorReply ? 1 : 0);
    // Every history row the cycle wrote is marked reported in the same cycle, whether or not a
    // mail went out for it.
    QCOMPARE(one(db, QStringLiteral("select count(*) from tIssueHistory where Report = 0")).toInt(), 0);
}

void TestMailCycle::reopenWithoutText()
{
    // A reply with no text and no files reopens the request and writes no
    // mail rows.
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    addAcme(db);
    Gate g(tdb);
    // The mail is written with LF lines, which putMail turns into CRLF; its body holds only
    // blanks.
    putMail("From: boss@acme.example\nSubject: #123\nContent-Type: text/plain\n\n  \n");
    g.cycle();
    // Request 123 gets StatusID 6, as a reply gives it in subjects. No rows of types 6 or 7 are
    // written because the mail has no text and no file.
    QCOMPARE(one(db, QStringLiteral("select StatusID from tIssues where IssueID = 123")).toInt(), 6);
    QCOMPARE(one(db, QStringLiteral("select count(*) from tIssueHistory where ActionTypeID in (6, 7)")).toInt(), 0);
}

void TestMailCycle::replyWithFiles()
{
    // A reply to a closed request: the status row, the mail text and the
    // files, in this order; the request takes only this mail's file.
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    addAcme(db);
    // A staged file row with IssueID -1 that belongs to no mail of this test. The cycle must
    // neither attach it to request 123 nor remove it.
    execOrFail(db, QStringLiteral("insert into tIssueFiles (IssueID, FileName, FileImage) values (-1, 'other.bin', 'x')"));
    Gate g(tdb);
    putMail(mailFrom(QStringLiteral("attachment-only.eml"), "Boss <boss@acme.example>", "Re: Service Desk Request #123"));
    g.cycle();
    // ActionTypeID 1 rows, the registration rows from addAcme's inserts, are left out. Ordering by
    // ActionID checks the order in which the rows were written.
    QSqlQuery h = execOrFail(db, QStringLiteral("select ActionTypeID, NewStatusID, Notes from tIssueHistory "
                                                "where IssueID = 123 and Report = 1 and ActionTypeID <> 1 order by ActionID"));
    // The expected rows are the reopening with no text, the mail text, and the file row, each with
    // NewStatusID 6.
    const QList<QList<QVariant>> expected = {{3, 6, QString()},
                                             {6, 6, QStringLiteral("Body of a mail with a file.")},
                                             {7, 6, QString()}};
    for (const QList<QVariant> &row : expected) {
        QVERIFY(h.next());
        QCOMPARE(h.value(0).toInt(), row.at(0).toInt());
        QCOMPARE(h.value(1).toInt(), row.at(1).toInt());
        QCOMPARE(h.value(2).toString(), row.at(2).toString());
    }
    // There are no further rows: the reply writes exactly these three.
    QVERIFY(!h.next());
    QCOMPARE(one(db, QStringLiteral("select FileName from tIssueFiles where IssueID = 123")).toString(),
             QStringLiteral("scan.png"));
    // The foreign staged row is still in place.
    QCOMPARE(one(db, QStringLiteral("select FileName from tIssueFiles where IssueID = -1")).toString(),
             QStringLiteral("other.bin"));
}

// Each row names a fixture whose whole content becomes one new request; page holds the expected
// bytes of Message.htm.
void TestMailCycle::parts_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("notes");
    QTest::addColumn<QByteArray>("page");  // content of Message.htm, empty: none

    // The transfer encoding is undone once: "=3D41" stays "=41".
    QTest::newRow("quoted-printable") << "quoted-printable.eml" << "Paper jam" << QStringLiteral("Привет x=41 y z")
                                      << QByteArray();
    QTest::newRow("no MIME headers") << "no-mime.eml" << "No type" << "Just text without any MIME headers."
                                     << QByteArray();
    // Notes keep the plain text as decoded, while the HTML part becomes Message.htm with its bytes
    // as received.
    QTest::newRow("text and HTML") << "html.eml" << "With HTML" << "Plain text <!DOCTYPE html>\r\n"
                                   << QByteArray("<html><body><p>Hi</p></body></html>\r\r\n");
    // HTML that is never closed still yields a Message.htm holding the rest of the part.
    QTest::newRow("HTML without end") << "html-open.eml" << "HTML without end" << "Before "
                                      << QByteArray("<HTML><body>never closed\r\n");
    // The fixture carries no charset parameter; the row still expects the Cyrillic subject and
    // text.
    QTest::newRow("KOI8 without charset") << "koi8.eml" << QStringLiteral("Принтер") << QStringLiteral("Привет, мир")
                                          << QByteArray();
    QTest::newRow("UTF-8 text") << "utf8.eml" << "UTF-8 text" << QStringLiteral("Схема ?") << QByteArray();
}

// Starts from an empty request table, so exactly one request must exist after the cycle, and any
// expected Message.htm must belong to it.
void TestMailCycle::parts()
{
    QFETCH(QString, file);
    QFETCH(QString, subject);
    QFETCH(QString, notes);
    QFETCH(QByteArray, page);
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    Gate g(tdb);
    putMail(fixture(file));
    g.cycle();
    QSqlQuery q = execOrFail(db, QStringLiteral("select IssueID, Subject, Notes from tIssues"));
    QVERIFY(q.next());
    const int issue = q.value(0).toInt();
    QCOMPARE(q.value(1).toString(), subject);
    QCOMPARE(q.value(2).toString(), notes);
    QVERIFY(!q.next());
    QSqlQuery f = execOrFail(db, QStringLiteral("select IssueID, FileName, FileImage from tIssueFiles"));
    // An empty page column means the mail has no HTML part, so no file row at all may exist.
    if (page.isEmpty()) {
        QVERIFY(!f.next());
    } else {
        QVERIFY(f.next());
        QCOMPARE(f.value(0).toInt(), issue);
        QCOMPARE(f.value(1).toString(), QStringLiteral("Message.htm"));
        QCOMPARE(f.value(2).toByteArray(), page);
        QVERIFY(!f.next());
    }
}

// One request with three files, checked in FileID order against the order of the expected list.
void TestMailCycle::attachments()
{
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    Gate g(tdb);
    putMail(fixture(QStringLiteral("attachments.eml")));
    g.cycle();
    const int issue = one(db, QStringLiteral("select IssueID from tIssues")).toInt();
    QCOMPARE(one(db, QStringLiteral("select Notes from tIssues")).toString(), QStringLiteral("See the files."));
    QSqlQuery f = execOrFail(db, QStringLiteral("select IssueID, FileName, FileImage from tIssueFiles order by FileID"));
    // Each content is compared as a prefix, so only the first bytes of each file must match.
    const QList<QPair<QString, QByteArray>> expected = {
        {QStringLiteral("Отчет.txt"), QByteArray("\x00\x01\x02\x03", 4)},
        {QStringLiteral("Схема.pdf"), QByteArray("%PDF-1")},
        {QStringLiteral("passwd"), QByteArray("root")},  // no folder parts, no tab
    };
    for (const auto &[name, content] : expected) {
        QVERIFY(f.next());
        QCOMPARE(f.value(0).toInt(), issue);
        QCOMPARE(f.value(1).toString(), name);
        // On failure the stored bytes are printed in hex, since binary content would not print.
        QVERIFY2(f.value(2).toByteArray().startsWith(content), f.value(2).toByteArray().toHex().constData());
    }
    QVERIFY(!f.next());
}

void TestMailCycle::attachmentNameCharsets()
{
    // RFC 2231 names in any charset are stored decoded; characters that
    // Windows-1251 lacks become "?".
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    Gate g(tdb);
    putMail(fixture(QStringLiteral("attachment-charsets.eml")));
    g.cycle();
    // The mail is registered, not set aside, although its attachment names use several charsets.
    QCOMPARE(g.setAside(), 0);
    QSqlQuery f = execOrFail(db, QStringLiteral("select FileName from tIssueFiles order by FileID"));
    QStringList names;
    while (f.next())
        names << f.value(0).toString();
    QCOMPARE(names, (QStringList{QStringLiteral("plain name.txt"), QStringLiteral("Письмо.txt"), QStringLiteral("?" "?-doc.txt"),
                                 QStringLiteral("Отчет.txt"), QStringLiteral("Ж.txt"), QStringLiteral("latin-one.txt")}));
}

// Each row sends one simple.eml mail. It names the customer the request must belong to, whether a
// new customer is made, and which contact is added.
void TestMailCycle::senders_data()
{
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QByteArray>("subject");
    QTest::addColumn<QString>("customer");      // name of the request's customer
    QTest::addColumn<bool>("newCustomer");
    QTest::addColumn<QString>("addedContact");  // address added to an existing customer
    QTest::addColumn<QString>("storedSubject");

    // The subject is 150 characters, 60 a's then 90 b's. The expected stored subject is the first
    // 100: 60 a's and 40 b's.
    const QByteArray longSubject = QByteArray(60, 'a') + QByteArray(90, 'b');
    // The address matches customer 500's contact despite the different case, so no contact is
    // added.
    QTest::newRow("known address, other case") << QByteArray("Someone <Boss@Acme.Example>") << QByteArray("Hello")
                                               << "Acme" << false << QString() << "Hello";
    // An unknown address whose display name equals a customer's name joins that customer as a new
    // contact.
    QTest::newRow("display name of a customer") << QByteArray("ACME <new@acme.example>") << QByteArray("Hello") << "Acme"
                                                << false << "new@acme.example" << "Hello";
    // The display name arrives as an encoded word; the row expects the request under customer 502,
    // found by that name.
    QTest::newRow("name in an encoded word") << QByteArray("=?UTF-8?B?0JDQutC80LU=?= <ru@acme.example>")
                                             << QByteArray("Hello") << QStringLiteral("Акме") << false
                                             << "ru@acme.example" << "Hello";
    // The apostrophe must survive unchanged into the stored contact address.
    QTest::newRow("address with a quote") << QByteArray("Acme <o'brien@acme.example>") << QByteArray("Hello") << "Acme"
                                          << false << "o'brien@acme.example" << "Hello";
    // The customer without a name must not catch senders without one.
    QTest::newRow("no display name") << QByteArray("solo@example.com") << QByteArray("Hello") << "" << true << QString()
                                     << "Hello";
    // A new sender with a display name gets a new customer under that name, and its long subject
    // is cut to 100 characters.
    QTest::newRow("new sender") << QByteArray("Ivan Ivanov <ivan@example.com>") << longSubject << "Ivan Ivanov" << true
                                << QString() << QString::fromLatin1(longSubject.left(100));
}

// Adds customer 501 with an empty name and 502 with a Cyrillic one beside customer 500. It then
// counts customers and contacts, runs one cycle and compares what changed.
void TestMailCycle::senders()
{
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, subject);
    QFETCH(QString, customer);
    QFETCH(bool, newCustomer);
    QFETCH(QString, addedContact);
    QFETCH(QString, storedSubject);
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    addAcme(db);
    execOrFail(db, QStringLiteral("insert into tCustomers (CustomerID, CustomerName, Active) values "
                                  "(501, '', 1), (502, 'Акме', 1)"));
    execOrFail(db, QStringLiteral("insert into tCustomerContacts (CustomerID, CommunicationID, Value, SendEmail) values "
                                  "(501, 1, 'nameless@example.com', 1), (502, 1, 'office@akme.example', 1)"));
    const int customersBefore = one(db, QStringLiteral("select count(*) from tCustomers")).toInt();
    const int contactsBefore = one(db, QStringLiteral("select count(*) from tCustomerContacts")).toInt();
    Gate g(tdb);
    putMail(mailFrom(QStringLiteral("simple.eml"), from, subject));
    g.cycle();

    QSqlQuery q = execOrFail(db, QStringLiteral("select c.CustomerName, c.CustomerID, i.Subject from tIssues i "
                                                "join tCustomers c on c.CustomerID = i.CustomerID "
                                                "where i.IssueID not in (12, 45, 123)"));
    // The mail makes exactly one request outside customer 500's three, and its customer and stored
    // subject are checked.
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toString(), customer);
    QCOMPARE(q.value(2).toString(), storedSubject);
    const int customerId = q.value(1).toInt();
    QCOMPARE(one(db, QStringLiteral("select count(*) from tCustomers")).toInt(), customersBefore + (newCustomer ? 1 : 0));
    // A new customer gets exactly the contact checked here, one that receives mail with
    // CommunicationID 1, and the customer is active.
    if (newCustomer) {
        QSqlQuery c = execOrFail(db, QStringLiteral("select Value, SendEmail, CommunicationID from tCustomerContacts "
                                                    "where CustomerID = ?"),
                                 {customerId});
        QVERIFY(c.next());
        QCOMPARE(c.value(1).toInt(), 1);
        QCOMPARE(c.value(2).toInt(), 1);
        QCOMPARE(one(db, QStringLiteral("select Active from tCustomers where CustomerID = ?"), {customerId}).toInt(), 1);
    } else if (!addedContact.isEmpty()) {
        // Exactly one contact is added to the existing customer, and it has SendEmail 0.
        QCOMPARE(one(db, QStringLiteral("select count(*) from tCustomerContacts")).toInt(), contactsBefore + 1);
        QSqlQuery c = execOrFail(db, QStringLiteral("select CustomerID, SendEmail from tCustomerContacts where Value = ?"),
                                 {addedContact});
        QVERIFY(c.next());
        QCOMPARE(c.value(0).toInt(), customerId);
        QCOMPARE(c.value(1).toInt(), 0);  // no mails until an operator allows them
        // So the registration notice goes to the customer's own address only.
        for (const SentMail &m : sentMails())
            QVERIFY2(m.recipient != addedContact.toUtf8(), m.recipient.constData());
    } else {
        // A known address adds no contact.
        QCOMPARE(one(db, QStringLiteral("select count(*) from tCustomerContacts")).toInt(), contactsBefore);
    }
}

void TestMailCycle::longAddressFoundAgain()
{
    // Addresses keep the 100 characters of their column, so a sender with
    // a long address is the same customer next time.
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    Gate g(tdb);
    // 70 characters plus "@example.com" make 82, within the 100 that the column keeps.
    const QByteArray address = QByteArray(70, 'x') + "@example.com";
    putMail(mailFrom(QStringLiteral("simple.eml"), "Long <" + address + ">", "First"));
    g.cycle();
    // Only the display name changes between the two mails; the address alone decides the customer.
    putMail(mailFrom(QStringLiteral("simple.eml"), "Other name <" + address + ">", "Second"));
    g.cycle();
    QCOMPARE(one(db, QStringLiteral("select count(*) from tIssues")).toInt(), 2);
    // Both requests belong to one customer, and that customer's contact holds the full address.
    QCOMPARE(one(db, QStringLiteral("select count(distinct CustomerID) from tIssues")).toInt(), 1);
    QCOMPARE(one(db, QStringLiteral("select Value from tCustomerContacts where CustomerID = "
                                    "(select CustomerID from tIssues limit 1)"))
                 .toString(),
             QString::fromLatin1(address));
}

void TestMailCycle::notifications()
{
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    // Customer 601 is inactive but linked to request 900 as an extra client; its address still
    // gets the notification.
    execOrFail(db, QStringLiteral("insert into tCustomers (CustomerID, CustomerName, Active) values "
                                  "(600, 'Main', 1), (601, 'Extra', 0)"));
    // Of customer 600's contacts, only the two mail addresses with SendEmail 1 get mail. The quiet
    // one has SendEmail 0, the phone number has CommunicationID 2, and the blank value is skipped.
    execOrFail(db, QStringLiteral("insert into tCustomerContacts (CustomerID, CommunicationID, Value, SendEmail) values "
                                  "(600, 1, 'one@main.example', 1), (600, 1, 'two@main.example', 1), "
                                  "(600, 1, 'quiet@main.example', 0), (600, 2, '555-1234', 1), (600, 1, '   ', 1), "
                                  "(601, 1, 'extra@extra.example', 1)"));
    // Request 900 gets fixed due and start times, so the expected body can be built from them.
    execOrFail(db, QStringLiteral("insert into tIssues (IssueID, UserID, Subject, Notes, CustomerID, SLAid, DueDate, StartDate) "
                                  "values (900, 0, 'Toner [Notes]', 'Нет тонера', 600, 0, "
                                  "'2026-12-20 00:00:00', '2026-12-19 09:30:15')"));
    execOrFail(db, QStringLiteral("insert into tIssueClients (IssueID, CustomerID) values (900, 601)"));
    // A field change: its action type sends no mail.
    execOrFail(db, QStringLiteral("update tIssues set PriorityID = 3 where IssueID = 900"));
    // The insert and the priority change leave two unreported rows, and only the registration row
    // sends mail.
    QCOMPARE(one(db, QStringLiteral("select count(*) from tIssueHistory where Report = 0")).toInt(), 2);

    Gate g(tdb);
    g.cycle();
    QCOMPARE(one(db, QStringLiteral("select count(*) from tIssueHistory where Report = 0")).toInt(), 0);
    const QList<SentMail> mails = sentMails();
    // The one row that sends mail goes to three recipients, one mail each.
    QCOMPARE(mails.size(), 3);
    QSet<QByteArray> recipients;
    // Dates and times in the body follow the system locale, so the expected text is built with the
    // same locale.
    const QLocale locale = QLocale::system();
    // The locale's long time format with every 't', the time-zone field in Qt formats, removed and
    // then trimmed, so the start time carries no zone name.
    const QString startTime = locale.toString(QTime(9, 30, 15), locale.timeFormat(QLocale::LongFormat)
                                                                    .remove(QLatin1Char('t')).trimmed());
    const QString expected =
        QStringLiteral("Request 900 (900, [issueid]): Toner Нет тонера\n"
                       "Action: Request registered; status: New; operator: (not assigned)\n"
                       "Due: %1; start: %2 %3\n"
                       "Description: Нет тонера\n"
                       "Action text: \n"
                       "Solution: ; SLA: ; category: General; type: Incident\n")
            .arg(locale.toString(QDate(2026, 12, 20), QLocale::ShortFormat),
                 locale.toString(QDate(2026, 12, 19), QLocale::ShortFormat), startTime);
    for (const SentMail &m : mails) {
        recipients.insert(m.recipient);
        QCOMPARE(m.subject, QByteArray("Service Desk Request #900"));
        QVERIFY2(m.headers.contains("Content-Type: text/plain; charset=\"windows-1251\""), m.headers.constData());
        QVERIFY(m.headers.contains("Content-Language: ru-RU"));
        QVERIFY(m.headers.contains("X-Mailer: Velmora Mail Gate"));
        // The body is compared as Windows-1251 bytes, the charset its header declares.
        QCOMPARE(m.body, UnicodeToWin1251(expected));
    }
    QCOMPARE(recipients, (QSet<QByteArray>{"one@main.example", "two@main.example", "extra@extra.example"}));

    // A changed template counts at the next row.
    QFile t(g.dir.filePath(QStringLiteral("eMailTemplate.txt")));
    QVERIFY(t.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The new template holds only the status placeholder.
    t.write("Now [StatusName]\n");
    t.close();
    // Removes the first round's mails, so the next count starts from zero.
    clearSmtpSpool();
    // Changing the status to 2 writes a new unreported row. The next cycle mails it with the new
    // template, where status 2 shows as "Closed".
    execOrFail(db, QStringLiteral("update tIssues set StatusID = 2 where IssueID = 900"));
    g.cycle();
    QCOMPARE(sentMails().size(), 3);
    // Every recipient gets the same text, so checking the first mail is enough.
    QCOMPARE(sentMails().at(0).body, QByteArray("Now Closed\n"));
}

void TestMailCycle::refusedRecipient()
{
    // The server refuses the second of three addresses for good: the other
    // two get the mails of both rows, and both rows are done.
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    // The second address carries the prefix that the SMTP test server refuses for good. The two
    // requests give two unreported rows.
    addCustomerC(db, {QStringLiteral("a@c.example"), QStringLiteral("refuse-b@c.example"), QStringLiteral("c@c.example")}, 2);
    Gate g(tdb);
    g.cycle();
    // Two rows to two accepting addresses give four mails; the refused address gets none.
    QCOMPARE(sentMails().size(), 4);
    QMap<QByteArray, int> perRecipient;
    for (const SentMail &m : sentMails())
        ++perRecipient[m.recipient];
    QCOMPARE(perRecipient, (QMap<QByteArray, int>{{"a@c.example", 2}, {"c@c.example", 2}}));
    // The refusal does not hold the rows back: both are marked reported.
    QCOMPARE(one(db, QStringLiteral("select count(*) from tIssueHistory where Report = 0")).toInt(), 0);
    // A second cycle sends nothing new, so neither the rows nor the refused address are tried
    // again.
    g.cycle();
    QCOMPARE(sentMails().size(), 4);
}

void TestMailCycle::notificationsWait_data()
{
    // Two ways notifications can fail to go out: SMTP settings pointing at port 1, or the template
    // renamed away.
    QTest::addColumn<bool>("smtpDown");
    QTest::addColumn<bool>("templateMissing");
    QTest::newRow("SMTP server unreachable") << true << false;
    QTest::newRow("template missing") << false << true;
}

void TestMailCycle::notificationsWait()
{
    // While notifications cannot go out their rows stay unreported and
    // intake goes on; the next cycle mails them.
    QFETCH(bool, smtpDown);
    QFETCH(bool, templateMissing);
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    addCustomerC(db, {QStringLiteral("a@c.example")}, 1);
    Gate g(tdb);
    // The working settings are kept so that the second cycle can restore them.
    const vlm::mail::ServerSettings smtp = g.gate.SMTP.settings();
    const QString templatePath = g.dir.filePath(QStringLiteral("eMailTemplate.txt"));
    if (smtpDown) {
        vlm::mail::ServerSettings nowhere = smtp;
        nowhere.port = 1;
        g.gate.SMTP.setSettings(nowhere);
    }
    if (templateMissing)
        QVERIFY(QFile::rename(templatePath, templatePath + QStringLiteral(".away")));
    // This incoming mail is registered even though no notification can go out.
    putMail(mailFrom(QStringLiteral("simple.eml"), "Anna <anna@example.com>", "Registered meanwhile"));
    g.cycle();
    QCOMPARE(sentMails().size(), 0);
    QCOMPARE(one(db, QStringLiteral("select count(*) from tIssues where Subject = 'Registered meanwhile'")).toInt(), 1);
    // Customer C's request and the new request each leave one unreported row.
    QCOMPARE(one(db, QStringLiteral("select count(*) from tIssueHistory where Report = 0")).toInt(), 2);

    g.gate.SMTP.setSettings(smtp);
    if (templateMissing)
        QVERIFY(QFile::rename(templatePath + QStringLiteral(".away"), templatePath));
    g.cycle();
    QSet<QByteArray> recipients;
    for (const SentMail &m : sentMails())
        recipients.insert(m.recipient);
    QCOMPARE(sentMails().size(), 2);
    // After the restore, both waiting rows are mailed: one to customer C's address and one to the
    // new sender.
    QCOMPARE(recipients, (QSet<QByteArray>{"a@c.example", "anna@example.com"}));
    QCOMPARE(one(db, QStringLiteral("select count(*) from tIssueHistory where Report = 0")).toInt(), 0);
}

void TestMailCycle::databaseStoppedMidCycle()
{
    // The server ends the gateway's session while it registers the second
    // mail: that mail and the one fetched after it wait in the spool, the
    // next cycle registers them, and no mail is lost or registered twice.
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    // Only the insert for the mail with subject 'Second' ends the session.
    endSessionAtInsert(db, QStringLiteral("NEW.Subject = 'Second'"));
    Gate g(tdb);
    for (const char *subject : {"First", "Second", "Third"})
        putMail(mailFrom(QStringLiteral("simple.eml"), "Anna <anna@example.com>", subject));
    // First is committed before Second's insert ends the session. Second, and Third fetched after
    // it, are left as copies in the spool.
    g.cycle();
    // The gateway's connection is closed after the ended session.
    QVERIFY(!g.gate.DB().isOpen());
    QCOMPARE(g.spooled(), 2);
    const int registered = one(db, QStringLiteral("select count(*) from tIssues")).toInt();
    // Every mail is in exactly one place, whether registered, spooled or still in the mailbox, and
    // together they make three.
    QCOMPARE(registered + g.spooled() + mailboxCount(), 3);
    QCOMPARE(one(db, QStringLiteral("select count(*) from tIssues where Subject = 'Second'")).toInt(), 0);

    // The second cycle opens a new connection and registers the two copies.
    g.cycle();
    QCOMPARE(g.spooled(), 0);
    QCOMPARE(g.setAside(), 0);
    QCOMPARE(mailboxCount(), 0);
    QSqlQuery q = execOrFail(db, QStringLiteral("select Subject, count(*) from tIssues group by Subject order by Subject"));
    QStringList subjects;
    while (q.next()) {
        // Each subject appears exactly once, so no mail was registered twice.
        QCOMPARE(q.value(1).toInt(), 1);
        subjects << q.value(0).toString();
    }
    QCOMPARE(subjects, (QStringList{"First", "Second", "Third"}));
    // The sender becomes a single customer, even though its mails were registered across two
    // sessions.
    QCOMPARE(one(db, QStringLiteral("select count(*) from tCustomers where CustomerName = 'Anna'")).toInt(), 1);
}

void TestMailCycle::databaseStoppedMidSession()
{
    // The server ends the gateway's session while the first batch handed
    // over during the mailbox session is registered: the fetch goes on to
    // the session's end, which confirms every mail's removal. The next
    // cycle registers all copies even though the mailbox cannot be reached
    // then, and none twice.
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    // "true" makes the first insert of the cycle end the session.
    endSessionAtInsert(db, QStringLiteral("true"));
    Gate g(tdb);
    // More than a session's first batch, so that one is handed over.
    constexpr int Mails = 12;
    for (int i = 1; i <= Mails; ++i)
        putMail(mailFrom(QStringLiteral("simple.eml"), "Anna <anna@example.com>", "Mail " + QByteArray::number(i)));
    // The fetch finishes despite the lost database, so all twelve copies are in the spool and the
    // mailbox is empty.
    g.cycle();
    QVERIFY(!g.gate.DB().isOpen());
    QCOMPARE(mailboxCount(), 0);
    QCOMPARE(g.spooled(), Mails);

    // The fake server is built and destroyed inside the block, so the settings name the port of a
    // server that no longer exists.
    vlm::mail::ServerSettings down;
    {
        FakeServer gone("", "", {});
        down = fakePop3(gone);
    }
    g.gate.pop3.setSettings(down);
    // The cycle cannot reach the mailbox but still registers the spooled copies.
    g.cycle();
    QCOMPARE(g.spooled(), 0);
    QCOMPARE(g.setAside(), 0);
    QCOMPARE(one(db, QStringLiteral("select count(*) from tIssues")).toInt(), Mails);
    // Twelve requests with twelve distinct subjects: each copy was registered once.
    QCOMPARE(one(db, QStringLiteral("select count(distinct Subject) from tIssues")).toInt(), Mails);
}

void TestMailCycle::stagedFilesOnlyForRequests()
{
    // A mail that makes no request (blank subject, the error reply's
    // subject) leaves no staged file behind; a request takes only its own
    // mail's files.
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    Gate g(tdb);
    // A blank subject gives no request but an error reply, and its attachment must not stay
    // staged.
    putMail(mailFrom(QStringLiteral("attachment-only.eml"), "Anna <anna@example.com>", ""));
    g.cycle();
    // A mail with the error reply's subject gives no request and no reply.
    putMail(mailFrom(QStringLiteral("attachment-only.eml"), "Anna <anna@example.com>",
                     "Re: Service Desk Request Registration Error"));
    g.cycle();
    QCOMPARE(mailboxCount(), 0);
    QCOMPARE(g.spooled(), 0);
    // After the two mails that made no request, there are no file rows at all, staged or
    // otherwise.
    QCOMPARE(one(db, QStringLiteral("select count(*) from tIssueFiles")).toInt(), 0);
    putMail(mailFrom(QStringLiteral("simple.eml"), "Anna <anna@example.com>", "No files here"));
    g.cycle();
    // A request without attachments gets no files.
    QCOMPARE(one(db, QStringLiteral("select count(*) from tIssueFiles")).toInt(), 0);
    putMail(mailFrom(QStringLiteral("attachment-only.eml"), "Anna <anna@example.com>", "With a file"));
    g.cycle();
    const int issue = one(db, QStringLiteral("select IssueID from tIssues where Subject = 'With a file'")).toInt();
    QCOMPARE(one(db, QStringLiteral("select count(*) from tIssueFiles where IssueID = ?"), {issue}).toInt(), 1);
    QCOMPARE(one(db, QStringLiteral("select FileName from tIssueFiles where IssueID = ?"), {issue}).toString(),
             QStringLiteral("scan.png"));
    // No staged row with IssueID -1 is left behind.
    QCOMPARE(one(db, QStringLiteral("select count(*) from tIssueFiles where IssueID = -1")).toInt(), 0);
}

void TestMailCycle::unreadableMailSetAside()
{
    // A mail the gateway cannot decode is kept aside and logged; the mails
    // after it are registered.
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    Gate g(tdb);
    // The mail that cannot be decoded comes first, so registering the good mail after it shows
    // that processing goes on.
    putMail(fixture(QStringLiteral("bad-subject.eml")));
    putMail(mailFrom(QStringLiteral("simple.eml"), "Anna <anna@example.com>", "Good one"));
    g.cycle();
    QCOMPARE(mailboxCount(), 0);
    QCOMPARE(g.spooled(), 0);
    // The bad mail is kept in the failed folder, not in the spool.
    QCOMPARE(g.setAside(), 1);
    QCOMPARE(one(db, QStringLiteral("select count(*) from tIssues")).toInt(), 1);
    QCOMPARE(one(db, QStringLiteral("select Subject from tIssues")).toString(), QStringLiteral("Good one"));
    // Nothing from the bad mail reaches the file table.
    QCOMPARE(one(db, QStringLiteral("select count(*) from tIssueFiles")).toInt(), 0);
}

void TestMailCycle::errorReplyWaitsForTheMailServer()
{
    // While the SMTP server is unreachable a blank-subject mail waits in
    // the spool, and the mails after it are registered.
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    Gate g(tdb);
    const vlm::mail::ServerSettings smtp = g.gate.SMTP.settings();
    vlm::mail::ServerSettings nowhere = smtp;
    nowhere.port = 1;
    // Port 1 makes every SMTP connection in this cycle fail.
    g.gate.SMTP.setSettings(nowhere);
    putMail(mailFrom(QStringLiteral("simple.eml"), "Anna <anna@example.com>", ""));
    putMail(mailFrom(QStringLiteral("simple.eml"), "Anna <anna@example.com>", "Registered anyway"));
    g.cycle();
    QCOMPARE(mailboxCount(), 0);
    // The blank-subject mail waits as a spool copy because its error reply could not be sent,
    // while the other mail is registered.
    QCOMPARE(g.spooled(), 1);
    QCOMPARE(one(db, QStringLiteral("select count(*) from tIssues")).toInt(), 1);

    g.gate.SMTP.setSettings(smtp);
    // With the server back, the waiting mail's reply goes out and its copy is removed; no request
    // is made from it.
    g.cycle();
    QCOMPARE(g.spooled(), 0);
    int replies = 0;
    for (const SentMail &m : sentMails())
        replies += m.subject == "Service Desk Request Registration Error" ? 1 : 0;
    QCOMPARE(replies, 1);
    QCOMPARE(one(db, QStringLiteral("select count(*) from tIssues")).toInt(), 1);
}

// Each row scripts the fake SMTP server to answer `command` with `answer`. It gives the expected
// number of kept mails and of sessions.
void TestMailCycle::errorReplyFailures_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("kept");       // in the spool for the next cycle
    QTest::addColumn<int>("attempts");   // sessions the SMTP server saw
    // A 5xx answer is final. Each mail's reply is refused once, giving two sessions, and both
    // mails are set aside.
    QTest::newRow("permanent refusal") << QByteArray("RCPT") << QByteArray("550 5.1.1 no such user\r\n") << 0 << 2;
    // A 4xx answer is temporary. Both mails are tried and both stay in the spool.
    QTest::newRow("temporary refusal") << QByteArray("RCPT") << QByteArray("451 4.3.0 try later\r\n") << 2 << 2;
    // "<close>" drops the connection and "<stall>" gives no answer. After one such failure the
    // second mail is not tried, so there is only one session.
    QTest::newRow("connection dropped") << QByteArray("RCPT") << QByteArray("<close>") << 2 << 1;
    QTest::newRow("no answer") << QByteArray("RCPT") << QByteArray("<stall>") << 2 << 1;
    // The connection drops at EHLO, before any mail is offered.
    QTest::newRow("unreachable") << QByteArray("EHLO") << QByteArray("<close>") << 2 << 1;
}

void TestMailCycle::errorReplyFailures()
{
    // Only a permanent refusal of the error reply sets its mail aside; on a
    // temporary failure the mail waits, and a server that cannot be
    // reached is not tried again for the other mails of the cycle.
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, answer);
    QFETCH(int, kept);
    QFETCH(int, attempts);
    VLM_TEST_DATABASE(tdb);
    Gate g(tdb);
    // The fake server greets with 220. Its rules answer the row's command as the row says, answer
    // EHLO listing 8BITMIME, and answer QUIT with 221 and a close.
    FakeServer smtp("220 fake\r\n", "250 OK\r\n",
                    FakeServer::Rules{{command, answer}, {"EHLO", "250-fake\r\n250 8BITMIME\r\n"},
                                      {"QUIT", "221 bye\r\n<close>"}});
    vlm::mail::ServerSettings s = g.gate.SMTP.settings();
    s.host = QStringLiteral("127.0.0.1");
    s.port = smtp.port;
    // User and password are cleared, and the fake server has no rules for a login.
    s.user.clear();
    s.password.clear();
    s.connectTimeoutSeconds = 2;
    s.responseTimeoutSeconds = 1;
    g.gate.SMTP.setSettings(s);
    // Two blank-subject mails from different senders, each needing an error reply.
    putMail(mailFrom(QStringLiteral("simple.eml"), "Anna <anna@example.com>", ""));
    putMail(mailFrom(QStringLiteral("simple.eml"), "Boris <boris@example.com>", ""));
    g.cycle();
    QCOMPARE(mailboxCount(), 0);
    QCOMPARE(g.spooled(), kept);
    // Every mail not kept is set aside, so kept plus set aside makes two.
    QCOMPARE(g.setAside(), 2 - kept);
    int sessions = 0;
    // Each session starts with EHLO, so counting EHLO lines counts sessions.
    for (const QByteArray &line : smtp.commands())
        sessions += line.startsWith("EHLO") ? 1 : 0;
    QCOMPARE(sessions, attempts);
}

// uidl says whether the server knows unique ids, stillThere whether the mail is still in the
// mailbox at the next cycle, and keptAfterLoss how many copies the spool holds after the first
// cycle.
void TestMailCycle::quitAnswerLost_data()
{
    QTest::addColumn<bool>("uidl");
    QTest::addColumn<bool>("stillThere");
    QTest::addColumn<int>("keptAfterLoss");
    QTest::newRow("mail still in the mailbox") << true << true << 1;
    QTest::newRow("mail deleted before the answer got lost") << true << false << 1;
    // The copy stays; when the mailbox hands the mail out again, its
    // recorded identity keeps it from being registered twice.
    QTest::newRow("server without unique ids") << false << true << 1;
    QTest::newRow("server without unique ids, mail deleted") << false << false << 1;
}

void TestMailCycle::quitAnswerLost()
{
    // The answer to QUIT never comes, so whether the server deleted the
    // mail is not known: the spooled copy waits, and the next cycle drops
    // it when the mail is still in the mailbox (and fetches it again) or
    // registers it when the mail is gone. Either way it is registered once.
    QFETCH(bool, uidl);
    QFETCH(bool, stillThere);
    QFETCH(int, keptAfterLoss);
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    Gate g(tdb);
    // The RETR answer: +OK, a short mail, and the dot line that ends it.
    const QByteArray retr = "+OK\r\nFrom: Anna <anna@example.com>\r\nTo: gate@example.com\r\n"
                            "Subject: Lost answer\r\n\r\ntext\r\n.\r\n";
    // CAPA is refused, and the rules accept a plain USER and PASS login.
    const FakeServer::Rules login = {{"CAPA", "-ERR no capabilities\r\n"}, {"USER", "+OK\r\n"}, {"PASS", "+OK\r\n"}};
    // With ids, the mail is "mail-17" both for UIDL 1 and in the full list; without ids, UIDL is
    // refused.
    const FakeServer::Rules ids = uidl ? FakeServer::Rules{{"UIDL 1", "+OK 1 mail-17\r\n"},
                                                           {"UIDL", "+OK\r\n1 mail-17\r\n.\r\n"}}
                                       : FakeServer::Rules{{"UIDL", "-ERR no unique ids\r\n"}};
    // Points the gateway's POP3 client at the given fake server.
    auto useServer = [&](const FakeServer &server) { g.gate.pop3.setSettings(fakePop3(server)); };
    {
        // STAT reports one mail once and none afterwards. QUIT gets no answer, so the session ends
        // without knowing whether the deletion happened.
        FakeServer lost("+OK fake\r\n", "+OK\r\n",
                        FakeServer::Rules{{"STAT", "<once>+OK 1 100\r\n"}, {"STAT", "+OK 0 0\r\n"}, {"RETR", retr},
                                          {"QUIT", "<stall>"}}
                            + ids + login);
        useServer(lost);
        g.cycle();
        // The gateway did reach QUIT, so the answer is lost at the very end of the session.
        QVERIFY(lost.commands().contains("QUIT"));
    }
    // After the first cycle the copy stays in the spool and nothing is registered.
    QCOMPARE(g.spooled(), keptAfterLoss);
    QCOMPARE(one(db, QStringLiteral("select count(*) from tIssues")).toInt(), 0);

    // If the mail is still there, the mailbox offers it again with the same ids. If it is gone,
    // STAT shows nothing and the id list is empty.
    const FakeServer::Rules mailbox =
        stillThere ? FakeServer::Rules{{"STAT", "<once>+OK 1 100\r\n"}, {"STAT", "+OK 0 0\r\n"}, {"RETR", retr}} + ids
                   : FakeServer::Rules{{"STAT", "+OK 0 0\r\n"}, {"UIDL", "+OK\r\n.\r\n"}};
    FakeServer next("+OK fake\r\n", "+OK\r\n", mailbox + login);
    useServer(next);
    g.cycle();
    QCOMPARE(g.spooled(), 0);
    QCOMPARE(g.setAside(), 0);
    QCOMPARE(one(db, QStringLiteral("select count(*) from tIssues where Subject = 'Lost answer'")).toInt(), 1);
    // The mail is fetched again only when it is still in the mailbox; otherwise only the copy is
    // registered.
    QCOMPARE(next.commands().count("RETR 1"), stillThere ? 1 : 0);
}

void TestMailCycle::registeredOnce()
{
    // A crash between the commit and the removal of the spooled copy, and
    // a mail handed out again: the same bytes register one request.
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    Gate g(tdb);
    const QByteArray mail = mailFrom(QStringLiteral("simple.eml"), "Anna <anna@example.com>", "Only once");
    // Two spool copies of the same bytes, standing for a crash after the commit plus a second
    // fetch of the same mail.
    spoolMail(g, QStringLiteral("20260101000000000-1-000001.eml"), mail);
    spoolMail(g, QStringLiteral("20260101000000000-1-000002.eml"), mail);
    g.cycle();
    QCOMPARE(g.spooled(), 0);
    QCOMPARE(g.setAside(), 0);
    QCOMPARE(one(db, QStringLiteral("select count(*) from tIssues where Subject = 'Only once'")).toInt(), 1);
    // One identity row for the one request.
    QCOMPARE(one(db, QStringLiteral("select count(*) from tMailIds")).toInt(), 1);
    // Identities older than the retention time go; a recent one stays.
    execOrFail(db, QStringLiteral("insert into tMailIds (Digest, ReceivedOn) values ('\\x00', vlm_now() - interval '31 days')"));
    g.cycle();
    QCOMPARE(one(db, QStringLiteral("select count(*) from tMailIds")).toInt(), 1);
    // A third copy, after the cleanup, is still recognised by the kept identity.
    spoolMail(g, QStringLiteral("20260101000000000-1-000003.eml"), mail);
    g.cycle();
    QCOMPARE(one(db, QStringLiteral("select count(*) from tIssues where Subject = 'Only once'")).toInt(), 1);
    QCOMPARE(g.spooled(), 0);
}

// Each row makes the insert for the 'Troubled' mail fail once with the given SQLSTATE; kept says
// whether the mail should wait in the spool.
void TestMailCycle::temporaryDatabaseErrors_data()
{
    QTest::addColumn<QString>("sqlState");
    QTest::addColumn<bool>("kept");  // in the spool for the next cycle
    QTest::newRow("deadlock") << "40P01" << true;
    QTest::newRow("serialization failure") << "40001" << true;
    QTest::newRow("statement cancelled or timed out") << "57014" << true;
    QTest::newRow("read-only server") << "25006" << true;
    QTest::newRow("refused for this mail") << "23514" << false;
}

void TestMailCycle::temporaryDatabaseErrors()
{
    // An error a later attempt may not meet keeps the mail in the spool;
    // one that would repeat sets it aside. The other mails go on.
    QFETCH(QString, sqlState);
    QFETCH(bool, kept);
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    // The sequence limits the failure to the first insert of 'Troubled', so a second cycle can
    // succeed.
    execOrFail(db, QStringLiteral("create sequence test_fail"));
    // The errcode clause makes the raised exception carry the row's SQLSTATE, which is what the
    // gateway sees.
    execOrFail(db, QStringLiteral("create function test_fail_once() returns trigger language plpgsql security definer as $$ "
                                  "begin if NEW.Subject = 'Troubled' and nextval('test_fail') = 1 then "
                                  "raise exception 'injected failure' using errcode = '%1'; end if; "
                                  "return NEW; end $$")
                       .arg(sqlState));
    execOrFail(db, QStringLiteral("create trigger test_fail before insert on tIssues "
                                  "for each row execute function test_fail_once()"));
    Gate g(tdb);
    putMail(mailFrom(QStringLiteral("simple.eml"), "Anna <anna@example.com>", "Troubled"));
    putMail(mailFrom(QStringLiteral("simple.eml"), "Anna <anna@example.com>", "Fine"));
    g.cycle();
    QCOMPARE(mailboxCount(), 0);
    QCOMPARE(g.spooled(), kept ? 1 : 0);
    QCOMPARE(g.setAside(), kept ? 0 : 1);
    // The other mail is registered in the same cycle.
    QCOMPARE(one(db, QStringLiteral("select count(*) from tIssues where Subject = 'Fine'")).toInt(), 1);
    g.cycle();
    QCOMPARE(g.spooled(), 0);
    // A kept mail is registered by the next cycle; a set-aside mail never is.
    QCOMPARE(one(db, QStringLiteral("select count(*) from tIssues where Subject = 'Troubled'")).toInt(), kept ? 1 : 0);
}

void TestMailCycle::contentKeptAndLogged()
{
    // A NUL in the subject keeps the text after it, an attachment that is
    // not Base64 is stored as received; each finding is one log line.
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    Gate g(tdb);
    QByteArray mail = mailFrom(QStringLiteral("attachment-only.eml"), "Anna <anna@example.com>", "Before");
    // 21 bytes: "Subject: Before" is 15, the NUL is one and "after" is five. The explicit length
    // is needed, since a byte array built from a plain C string stops at the NUL.
    mail.replace("Subject: Before", QByteArray("Subject: Before\0after", 21));
    // Declares the attachment as Base64, although its data is not.
    mail.replace("Content-Disposition: attachment", "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment");
    // The hyphen and the exclamation mark are outside the Base64 alphabet, so the bytes cannot
    // decode and are stored as received.
    mail.replace("PNGDATA", "PNG-DATA!");
    // Written straight to the spool, so the bytes stay exactly as built, without CRLF conversion.
    spoolMail(g, QStringLiteral("20260101000000000-1-000001.eml"), mail);
    StderrCapture err;
    g.cycle();
    const QByteArray log = err.text();
    // The NUL is removed and the text after it is kept.
    QCOMPARE(one(db, QStringLiteral("select Subject from tIssues")).toString(), QStringLiteral("Beforeafter"));
    QCOMPARE(one(db, QStringLiteral("select FileImage from tIssueFiles where FileName = 'scan.png'")).toByteArray(),
             QByteArray("PNG-DATA!"));
    QVERIFY2(log.contains("NUL characters") && log.contains("not valid Base64"), log.constData());
    // Exactly two log lines, one per finding.
    QCOMPARE(log.count('\n'), 2);
}

void TestMailCycle::htmlAsReceived()
{
    // The HTML part is stored with its own bytes, so it still matches its
    // <meta charset>.
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    Gate g(tdb);
    putMail(fixture(QStringLiteral("html-utf8.eml")));
    g.cycle();
    // The text part's words become Notes, and the HTML file keeps the original UTF-8 bytes.
    QCOMPARE(one(db, QStringLiteral("select Notes from tIssues")).toString(), QStringLiteral("Привет "));
    QCOMPARE(one(db, QStringLiteral("select FileImage from tIssueFiles where FileName = 'Message.htm'")).toByteArray(),
             QStringLiteral("<html><head><meta charset=\"utf-8\"></head><body>Привет € 😀</body></html>\r\n").toUtf8());
}

void TestMailCycle::failedAttempts_data()
{
    // Written into the mail's .tries marker as the count of attempts made before.
    QTest::addColumn<QByteArray>("tries");  // attempts that began before
    QTest::addColumn<bool>("registered");
    // One earlier attempt: this one is the second and still registers the mail.
    QTest::newRow("first attempt ended the program") << QByteArray("1") << true;
    // Two earlier attempts: the mail is set aside without a third.
    QTest::newRow("second attempt ended the program") << QByteArray("2") << false;
}

void TestMailCycle::failedAttempts()
{
    // A mail whose handling ended the program (or ran out of memory) twice
    // is set aside with one line, and the mails behind it are registered.
    QFETCH(QByteArray, tries);
    QFETCH(bool, registered);
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    Gate g(tdb);
    const QString name = QStringLiteral("20260101000000000-1-000001.eml");
    spoolMail(g, name, mailFrom(QStringLiteral("simple.eml"), "Anna <anna@example.com>", "Heavy"));
    // The marker sits beside the spooled copy, with ".tries" appended to the copy's full name.
    QFile marker(g.gate.SpoolFolder() + name + QStringLiteral(".tries"));
    QVERIFY(marker.open(QIODevice::WriteOnly));
    marker.write(tries);
    marker.close();
    // A second mail in the mailbox shows that the cycle goes on past the heavy one.
    putMail(mailFrom(QStringLiteral("simple.eml"), "Anna <anna@example.com>", "Behind it"));
    StderrCapture err;
    g.cycle();
    const QByteArray log = err.text();
    QCOMPARE(one(db, QStringLiteral("select count(*) from tIssues where Subject = 'Heavy'")).toInt(), registered ? 1 : 0);
    QCOMPARE(one(db, QStringLiteral("select count(*) from tIssues where Subject = 'Behind it'")).toInt(), 1);
    QCOMPARE(g.setAside(), registered ? 0 : 1);
    QCOMPARE(g.spooled(), 0);
    // The marker goes in both cases, whether the mail was registered or set aside.
    QVERIFY(!marker.exists());
    // Setting a mail aside writes one log line; registering writes none.
    QCOMPARE(log.count('\n'), registered ? 0 : 1);
}

void TestMailCycle::groupEndedTheProgram()
{
    // The program ended twice while a group of mails was being registered.
    // Which mail caused it is not known, so it counts against none: each
    // goes alone, where only its own attempts count. One of them had ended
    // the program once before on its own; none is set aside.
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    Gate g(tdb);
    // Three spool names. The third is listed in the group marker but has no copy, since it was
    // registered and removed.
    const QStringList names = {QStringLiteral("20260101000000000-1-000001.eml"),
                               QStringLiteral("20260101000000000-1-000002.eml"),
                               QStringLiteral("20260101000000000-1-000003.eml")};
    spoolMail(g, names.at(0), mailFrom(QStringLiteral("simple.eml"), "Anna <anna@example.com>", "First"));
    spoolMail(g, names.at(1), mailFrom(QStringLiteral("simple.eml"), "Anna <anna@example.com>", "Second"));
    // The second mail carries one attempt of its own, from a run where it went alone.
    QFile before(g.gate.SpoolFolder() + names.at(1) + QStringLiteral(".tries"));
    QVERIFY(before.open(QIODevice::WriteOnly));
    before.write("1");
    before.close();
    // The third mail of the group was registered and removed.
    auto groupEnded = [&] {
        QFile group(g.gate.SpoolFolder() + QStringLiteral("group.tries"));
        QVERIFY(group.open(QIODevice::WriteOnly));
        group.write((names.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    };
    // Two restarts, each after a group ended the program.
    for (int kill = 0; kill < 2; ++kill) {
        groupEnded();
        // Each prepare() stands for a restart that meets the group marker. Its string callback
        // discards whatever it is given.
        MailSpool(g.gate.SpoolFolder(), [](const QString &) {}).prepare();
    }
    // The group ends the program a third time before the cycle.
    groupEnded();
    StderrCapture err;
    g.cycle();
    QCOMPARE(one(db, QStringLiteral("select count(*) from tIssues where Subject = 'First'")).toInt(), 1);
    QCOMPARE(one(db, QStringLiteral("select count(*) from tIssues where Subject = 'Second'")).toInt(), 1);
    // Nothing is set aside: the group's endings count against none of its mails, and the second
    // mail's single attempt of its own stays below the limit that failedAttempts shows.
    QCOMPARE(g.setAside(), 0);
    QCOMPARE(g.spooled(), 0);
    QVERIFY(!QFile::exists(g.gate.SpoolFolder() + QStringLiteral("group.tries")));
    // No marker file of either kind remains.
    QVERIFY(QDir(g.gate.SpoolFolder()).entryList({QStringLiteral("*.tries"), QStringLiteral("*.alone")}, QDir::Files).isEmpty());
}

void TestMailCycle::largeMailMemory()
{
    // A mail with a large attachment is registered with a peak memory of
    // at most three times the mail and 50 MB more than before.
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    Gate g(tdb);
    // 24 MiB of content, which is 25,165,824 bytes.
    QByteArray content(24 * 1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 7919) >> 3);
    QByteArray mail = "From: Anna <anna@example.com>\r\nTo: gate@example.com\r\nSubject: Big file\r\nMIME-Version: 1.0\r\n"
                      "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nSee file\r\n"
                      "--b\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
                      "Content-Disposition: attachment; filename=\"big.bin\"\r\n\r\n";
    {
        // Base64 of 25,165,824 bytes is 33,554,432 characters. In lines of 76 plus CRLF that makes
        // 441,506 lines and a mail of about 34.4 MB.
        const QByteArray encoded = content.toBase64();
        for (qsizetype i = 0; i < encoded.size(); i += 76)
            mail += encoded.mid(i, 76) + "\r\n";
    }
    mail += "--b--\r\n";
    const qsizetype mailSize = mail.size();
    const qsizetype contentSize = content.size();
    // The content, and after putMail the mail, are released, so the test's own buffers are no
    // longer in use while the gateway runs.
    content = QByteArray();
    putMail(mail);
    mail = QByteArray();
    // ru_maxrss is the peak resident size since the process started, in kilobytes on Linux; the
    // value taken after the cycle is the one used.
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    QFile status(QStringLiteral("/proc/self/status"));
    QVERIFY(status.open(QIODevice::ReadOnly));
    // The current resident size in kB, parsed from the VmRSS line the same way PeakMemory does.
    qint64 rssNow = 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            rssNow = line.mid(6).trimmed().split(' ').at(0).toLongLong();
    g.cycle();
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    QCOMPARE(one(db, QStringLiteral("select length(FileImage) from tIssueFiles where FileName = 'big.bin'")).toLongLong(),
             qint64(contentSize));
    // The peak after the cycle minus the resident size before it, both in kB, times 1024 for
    // bytes.
    const qint64 peakGrowth = (after.ru_maxrss - std::max<qint64>(rssNow, 0)) * 1024;
    // For a mail of about 34,437,000 bytes the limit is about 103.3 MB plus 52.4 MB, near 148 MiB.
    const qint64 limit = 3 * qint64(mailSize) + 50 * 1024 * 1024;
    QVERIFY2(peakGrowth <= limit, qPrintable(QStringLiteral("peak grew by %1 MB, limit %2 MB")
                                                 .arg(peakGrowth >> 20)
                                                 .arg(limit >> 20)));
}

void TestMailCycle::manyTextParts()
{
    // Thousands of text parts: each part's text joins once, and the
    // request keeps the start of it.
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    Gate g(tdb);
    QByteArray mail = "From: Anna <anna@example.com>\r\nSubject: Parts\r\nMIME-Version: 1.0\r\n"
                      "Content-Type: multipart/mixed; boundary=\"p\"\r\n\r\n";
    // 20,000 parts, each "Part n" followed by an <html> element.
    for (int i = 0; i < 20000; ++i)
        mail += "--p\r\nContent-Type: text/plain\r\n\r\nPart " + QByteArray::number(i) + " <html>x</html>\r\n";
    mail += "--p--\r\n";
    // Spooled directly, so the mailbox is not involved.
    spoolMail(g, QStringLiteral("20260101000000000-1-000001.eml"), mail);
    g.cycle();
    const QString notes = one(db, QStringLiteral("select Notes from tIssues")).toString();
    // The parts' texts are joined in order, separated by spaces.
    QVERIFY2(notes.startsWith(QStringLiteral("Part 0 Part 1 Part 2 ")), qPrintable(notes));
    // Notes holds exactly 1000 characters, the start of the joined text.
    QCOMPARE(notes.size(), 1000);
    // Parts past the parser's limit are kept together as received.
    QCOMPARE(one(db, QStringLiteral("select count(*) from tIssueFiles where FileName = 'Message.htm'")).toInt(), 1000);
    QCOMPARE(one(db, QStringLiteral("select count(*) from tIssueFiles where FileName = 'rest.eml'")).toInt(), 1);
}

void TestMailCycle::automaticMails_data()
{
    // header is one header line put in front of the mail; answered says whether anything is sent
    // back.
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QByteArray>("subject");
    QTest::addColumn<bool>("answered");  // notification or error reply sent
    QTest::newRow("auto-replied") << QByteArray("Auto-Submitted: auto-replied") << QByteArray("Out of office") << false;
    QTest::newRow("auto-generated with comment") << QByteArray("Auto-Submitted: auto-generated; owner-email=x@y.z")
                                                 << QByteArray("Report") << false;
    QTest::newRow("bulk") << QByteArray("Precedence: bulk") << QByteArray("Newsletter") << false;
    QTest::newRow("list") << QByteArray("Precedence: list") << QByteArray("Digest") << false;
    // A blank subject from an automaton makes no request and gets no error reply.
    QTest::newRow("blank subject, automatic") << QByteArray("Auto-Submitted: auto-replied") << QByteArray() << false;
    QTest::newRow("reply of an automaton") << QByteArray("Auto-Submitted: auto-replied") << QByteArray("Re: #123")
                                           << false;
    // "no" marks a mail as not automatic, so it is answered like any other.
    QTest::newRow("Auto-Submitted: no") << QByteArray("Auto-Submitted: no") << QByteArray("Human") << true;
    // An unrelated header line, so the blank subject gets the normal error reply.
    QTest::newRow("blank subject, human") << QByteArray("X-Other: 1") << QByteArray() << true;
}

void TestMailCycle::automaticMails()
{
    // Mails of automatons are registered but never answered: no
    // notification and no error reply goes back. What the gateway sends
    // says it is automatic.
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, subject);
    QFETCH(bool, answered);
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    addAcme(db);
    // Every action type is set to send mail, so no answer is held back by its type, and any answer
    // that goes out is counted.
    execOrFail(db, QStringLiteral("update tActionTypes set SendReport = 1"));
    const int before = one(db, QStringLiteral("select count(*) from tIssueHistory where ActionTypeID in (1, 6)")).toInt();
    Gate g(tdb);
    // The header line comes first, before From, joined with LF, which putMail turns into CRLF.
    putMail(header + "\n" + mailFrom(QStringLiteral("simple.eml"), "Boss <boss@acme.example>", subject));
    g.cycle();
    QCOMPARE(mailboxCount(), 0);
    QCOMPARE(g.spooled(), 0);
    QCOMPARE(g.setAside(), 0);
    // Only a non-blank subject makes a row of type 1 or 6, either a new request or a reply to one
    // of customer 500's requests.
    const bool makesRequest = !subject.isEmpty();
    QCOMPARE(one(db, QStringLiteral("select count(*) from tIssueHistory where ActionTypeID in (1, 6)")).toInt(),
             before + (makesRequest ? 1 : 0));
    // Rows from automated mails are still marked reported, though no mail goes out for them.
    QCOMPARE(one(db, QStringLiteral("select count(*) from tIssueHistory where Report = 0")).toInt(), 0);
    const QList<SentMail> mails = sentMails();
    QCOMPARE(mails.isEmpty(), !answered);
    for (const SentMail &m : mails) {
        QVERIFY2(m.headers.contains(subject.isEmpty() ? "\r\nAuto-Submitted: auto-replied\r\n"
                                                      : "\r\nAuto-Submitted: auto-generated\r\n"),
                 m.headers.constData());
        QVERIFY2(m.headers.contains("\r\nMessage-ID: <"), m.headers.constData());
    }
}

void TestMailCycle::ownAddress()
{
    // The gateway's own mails that come back are not registered: one line,
    // and they leave the mailbox; the own address never becomes a contact.
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    Gate g(tdb);
    const int customers = one(db, QStringLiteral("select count(*) from tCustomers")).toInt();
    // The upper-case address still matches the gateway's own address.
    putMail(mailFrom(QStringLiteral("simple.eml"), "GATE@example.com", "Service Desk Request #5"));
    // A blank subject from the own address gets no error reply either.
    putMail(mailFrom(QStringLiteral("simple.eml"), "Desk <gate@example.com>", ""));
    StderrCapture err;
    g.cycle();
    const QByteArray log = err.text();
    QCOMPARE(mailboxCount(), 0);
    QCOMPARE(g.spooled(), 0);
    QCOMPARE(g.setAside(), 0);
    QCOMPARE(one(db, QStringLiteral("select count(*) from tIssues")).toInt(), 0);
    QCOMPARE(one(db, QStringLiteral("select count(*) from tCustomers")).toInt(), customers);
    QCOMPARE(one(db, QStringLiteral("select count(*) from tCustomerContacts where lower(Value) = 'gate@example.com'")).toInt(), 0);
    QCOMPARE(sentMails().size(), 0);
    // One "own address" log line per dropped mail.
    QCOMPARE(log.count("own address"), 2);
}

void TestMailCycle::errorReplyQuotesLittle()
{
    // The error reply quotes only the start of a long text.
    VLM_TEST_DATABASE(tdb);
    Gate g(tdb);
    QByteArray mail = mailFrom(QStringLiteral("simple.eml"), "Anna <anna@example.com>", "");
    // 2000 lines of about 60 bytes, over 100 KB of text added after the fixture's own body.
    for (int i = 0; i < 2000; ++i)
        mail += "Line " + QByteArray::number(i) + " of a very long text that a forged sender sends.\n";
    putMail(mail);
    g.cycle();
    const QList<SentMail> mails = sentMails();
    QCOMPARE(mails.size(), 1);
    QCOMPARE(mails.at(0).recipient, QByteArray("anna@example.com"));
    QVERIFY(mails.at(0).body.startsWith("You can't register the request with blank subject.\n\n-----Original Message-----\n"
                                        "The printer in room 5"));
    // The body is capped at 4096 bytes plus room for the heading.
    QVERIFY2(mails.at(0).body.size() <= 4096 + 100, QByteArray::number(mails.at(0).body.size()).constData());
}

void TestMailCycle::sendersWithoutMailbox_data()
{
    QTest::addColumn<QByteArray>("from");  // the From line, empty: none
    QTest::addColumn<QByteArray>("subject");
    // The rows: no From line, group syntax, empty angle brackets, an address without a domain, and
    // no From line with a blank subject.
    QTest::newRow("no From") << QByteArray() << QByteArray("Nobody");
    QTest::newRow("group address") << QByteArray("From: undisclosed-recipients:;") << QByteArray("Group");
    QTest::newRow("empty address") << QByteArray("From: Someone <>") << QByteArray("Empty");
    QTest::newRow("no domain") << QByteArray("From: Local Part <localpart>") << QByteArray("Local");
    QTest::newRow("blank subject, no From") << QByteArray() << QByteArray();
}

void TestMailCycle::sendersWithoutMailbox()
{
    // Mails without an address mail can go to belong to the fixed partner
    // "(not specified)": no partner and no contact is made, and no error
    // reply or notification goes to such an address.
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, subject);
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    execOrFail(db, QStringLiteral("update tActionTypes set SendReport = 1"));
    const int customers = one(db, QStringLiteral("select count(*) from tCustomers")).toInt();
    const int contacts = one(db, QStringLiteral("select count(*) from tCustomerContacts")).toInt();
    Gate g(tdb);
    // Two mails per row. The appended digit makes their bytes differ, so the second is not taken
    // for a copy of the first.
    for (int i = 0; i < 2; ++i) {
        QByteArray mail = mailFrom(QStringLiteral("simple.eml"), "x", subject);
        // simple.eml's From line is replaced by the row's line, or removed. "From: x\n" matches
        // because the fixture's lines end in LF until putMail converts them.
        mail.replace("From: x\n", from.isEmpty() ? QByteArray() : from + "\n");
        putMail(mail + QByteArray::number(i));
    }
    g.cycle();
    QCOMPARE(mailboxCount(), 0);
    QCOMPARE(g.spooled(), 0);
    QCOMPARE(g.setAside(), 0);
    QCOMPARE(one(db, QStringLiteral("select count(*) from tCustomers")).toInt(), customers);
    QCOMPARE(one(db, QStringLiteral("select count(*) from tCustomerContacts")).toInt(), contacts);
    // CustomerID 1 is the fixed partner. Both requests go there, or none when the subject is
    // blank.
    QCOMPARE(one(db, QStringLiteral("select count(*) from tIssues where CustomerID = 1")).toInt(), subject.isEmpty() ? 0 : 2);
    QCOMPARE(one(db, QStringLiteral("select count(*) from tIssues where CustomerID <> 1")).toInt(), 0);
    // No error reply and no notification is sent.
    QCOMPARE(sentMails().size(), 0);
    QCOMPARE(one(db, QStringLiteral("select count(*) from tIssueHistory where Report = 0")).toInt(), 0);
}

void TestMailCycle::privateSpool()
{
    // Whatever the umask, the spool's folders are 0700 and its mails 0600.
    VLM_TEST_DATABASE(tdb);
    Gate g(tdb);
    vlm::mail::ServerSettings nowhere = g.gate.SMTP.settings();
    nowhere.port = 1;
    // With SMTP down, the blank-subject mail stays in the spool and the bad-subject mail goes to
    // the failed folder, so both folders hold a mail to check.
    g.gate.SMTP.setSettings(nowhere);
    putMail(mailFrom(QStringLiteral("simple.eml"), "Anna <anna@example.com>", ""));
    putMail(fixture(QStringLiteral("bad-subject.eml")));
    // A umask of 022 by itself would give 0755 folders and 0644 files. The previous umask is
    // restored after the cycle.
    const mode_t saved = ::umask(022);
    g.cycle();
    ::umask(saved);
    QCOMPARE(g.spooled(), 1);
    QCOMPARE(g.setAside(), 1);
    // Returns a path's permission bits. When stat fails it returns 07777, which matches none of
    // the expected modes.
    auto mode = [](const QString &path) {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : mode_t(07777);
    };
    QCOMPARE(mode(g.gate.SpoolFolder()), mode_t(0700));
    QCOMPARE(mode(g.gate.FailedFolder()), mode_t(0700));
    const QDir spool(g.gate.SpoolFolder());
    for (const QString &name : spool.entryList({QStringLiteral("*.eml")}, QDir::Files))
        QCOMPARE(mode(spool.filePath(name)), mode_t(0600));
    const QDir failed(g.gate.FailedFolder());
    for (const QString &name : failed.entryList({QStringLiteral("*.eml")}, QDir::Files))
        QCOMPARE(mode(failed.filePath(name)), mode_t(0600));
}

void TestMailCycle::undeliverableMailSkipped_data()
{
    // The row supplies the server's answer to RETR 2.
    QTest::addColumn<QByteArray>("answer");  // the server's answer to RETR 2
    QTest::newRow("refused") << QByteArray("-ERR cannot open the mail\r\n");
    QTest::newRow("no answer") << QByteArray("<stall>");
}

void TestMailCycle::groupUndoneByOneMail()
{
    // Mails registered together, one of them a copy of an earlier mail and
    // one from a new sender: the group is undone and its mails go one by
    // one; each request is made once, in the mails' order.
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    Gate g(tdb);
    // The fourth mail repeats the second's sender and subject, so mailFrom gives the same bytes.
    // The fifth comes from a sender not yet known.
    const QList<QPair<QByteArray, QByteArray>> mails = {
        {"Anna <anna@example.com>", "One"},  {"Anna <anna@example.com>", "Two"},   {"Anna <anna@example.com>", "Three"},
        {"Anna <anna@example.com>", "Two"},  {"Boris <boris@example.com>", "Five"}, {"Anna <anna@example.com>", "Six"},
        {"Anna <anna@example.com>", "Seven"}, {"Anna <anna@example.com>", "Eight"}};
    // The names are numbered 000001 to 000008 in the mails' order, zero-padded to six digits.
    for (qsizetype i = 0; i < mails.size(); ++i)
        spoolMail(g, QStringLiteral("20260101000000000-1-%1.eml").arg(i + 1, 6, 10, QLatin1Char('0')),
                  mailFrom(QStringLiteral("simple.eml"), mails.at(i).first, mails.at(i).second));
    StderrCapture err;
    g.cycle();
    QCOMPARE(g.spooled(), 0);
    QCOMPARE(g.setAside(), 0);
    // The repeat is logged as registered before, instead of making a second request.
    QVERIFY(err.text().contains("was registered before"));
    QSqlQuery q(db);
    QVERIFY(q.exec(QStringLiteral("select i.Subject, c.CustomerName from tIssues i join tCustomers c using (CustomerID) "
                                  "order by i.IssueID")));
    QStringList made;
    while (q.next())
        made << q.value(0).toString() + QLatin1Char('/') + q.value(1).toString();
    // Seven requests in the order of the mails, without the repeat.
    QCOMPARE(made, QStringList({QStringLiteral("One/Anna"), QStringLiteral("Two/Anna"), QStringLiteral("Three/Anna"),
                                QStringLiteral("Five/Boris"), QStringLiteral("Six/Anna"), QStringLiteral("Seven/Anna"),
                                QStringLiteral("Eight/Anna")}));
    // One identity per registered mail.
    QCOMPARE(one(db, QStringLiteral("select count(*) from tMailIds")).toInt(), 7);
    // No staged file row is left from the undone group.
    QCOMPARE(one(db, QStringLiteral("select count(*) from tIssueFiles where IssueID = -1")).toInt(), 0);
}

void TestMailCycle::undeliverableMailSkipped()
{
    // A mail the server cannot hand out is skipped with one line and stays
    // in the mailbox; the mail below it is registered.
    QFETCH(QByteArray, answer);
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    Gate g(tdb);
    const QByteArray retr = "+OK\r\nFrom: Anna <anna@example.com>\r\nTo: gate@example.com\r\n"
                            "Subject: Below the bad one\r\n\r\ntext\r\n.\r\n";
    // STAT reports two mails once and then one. RETR 2 gets the row's answer and RETR 1 a good
    // mail.
    FakeServer server("+OK fake\r\n", "+OK\r\n",
                      FakeServer::Rules{{"CAPA", "-ERR no capabilities\r\n"}, {"USER", "+OK\r\n"}, {"PASS", "+OK\r\n"},
                                        {"STAT", "<once>+OK 2 200\r\n"}, {"STAT", "+OK 1 100\r\n"},
                                        {"UIDL 2", "+OK 2 mail-2\r\n"}, {"UIDL 1", "+OK 1 mail-1\r\n"},
                                        {"RETR 2", answer}, {"RETR 1", retr}});
    g.gate.pop3.setSettings(fakePop3(server));
    StderrCapture err;
    g.cycle();
    const QByteArray log = err.text();
    QCOMPARE(one(db, QStringLiteral("select count(*) from tIssues where Subject = 'Below the bad one'")).toInt(), 1);
    const QList<QByteArray> commands = server.commands();
    // The bad mail is requested once in the cycle.
    QCOMPARE(commands.count("RETR 2"), 1);
    QVERIFY(!commands.contains("DELE 2"));
    // Only the mail that was fetched is deleted.
    QVERIFY(commands.contains("DELE 1"));
    QCOMPARE(log.count("skipped"), 1);
    // A single skipped mail does not make the cycle fail.
    QVERIFY2(!log.contains("cycle failed"), log.constData());
}

void TestMailCycle::registrationAlone()
{
    // The registration of one parsed mail needs nothing but the database.
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.connect(GateRole);
    QVERIFY2(db.isOpen(), qPrintable(tdb.error()));
    // The statements and the registration are built on the GateRole connection, with no gateway
    // around them.
    GateStatements statements(db);
    MailRegistration registration(statements);
    mail::MailMessage message;
    // parse() returns whether the mail could be read, and it must succeed for this fixture.
    QVERIFY(message.parse(mailFrom(QStringLiteral("simple.eml"), "Anna <anna@example.com>", "Alone")));
    // The same message and identity go in twice: the first attempt registers, the second is
    // recognised as a duplicate.
    for (const MailOutcome::Kind expected : {MailOutcome::Registered, MailOutcome::Duplicate}) {
        QVERIFY(db.transaction());
        // A fixed 32-byte identity, the same on both attempts.
        const MailOutcome outcome = registration.registerMail(message, QByteArray(32, '\x01'));
        // Each attempt is committed, so the second one sees the first's identity.
        QVERIFY(db.commit());
        QCOMPARE(outcome.kind, expected);
        if (expected == MailOutcome::Registered)
            QCOMPARE(one(tdb.db(), QStringLiteral("select Subject from tIssues where IssueID = ?"), {outcome.issueId}).toString(),
                     QStringLiteral("Alone"));
    }
    // Only one request exists after both attempts.
    QCOMPARE(one(tdb.db(), QStringLiteral("select count(*) from tIssues")).toInt(), 1);
}

void TestMailCycle::oversizeMailSetAside()
{
    // A mail larger than MaxMailSize is kept in failed/ as received, its
    // sender gets an error reply, and it leaves the mailbox; the mails
    // behind it are registered in the same cycle.
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    Gate g(tdb);
    // The limit is 64 KiB, 65,536 bytes.
    g.gate.maxMailBytes = 64 * 1024;
    putMail(mailFrom(QStringLiteral("simple.eml"), "Anna <anna@example.com>", "Small 1"));
    QByteArray big = mailFrom(QStringLiteral("simple.eml"), "Boris <boris@example.com>", "Huge");
    // 1000 lines of 72 bytes add 72,000 bytes, so this mail is over the limit.
    for (int i = 0; i < 1000; ++i)
        big += QByteArray(70, 'x') + "\r\n";
    putMail(big);
    putMail(mailFrom(QStringLiteral("simple.eml"), "Anna <anna@example.com>", "Small 2"));
    putMail(mailFrom(QStringLiteral("simple.eml"), "Anna <anna@example.com>", "Small 3"));
    StderrCapture err;
    g.cycle();
    const QByteArray log = err.text();
    QCOMPARE(mailboxCount(), 0);
    QCOMPARE(one(db, QStringLiteral("select count(*) from tIssues where Subject like 'Small %'")).toInt(), 3);
    QCOMPARE(one(db, QStringLiteral("select count(*) from tIssues where Subject = 'Huge'")).toInt(), 0);
    QCOMPARE(g.setAside(), 1);
    QDir failed(g.gate.FailedFolder());
    QFile kept(failed.filePath(failed.entryList({QStringLiteral("*.eml")}, QDir::Files).at(0)));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    // The kept file holds the mail as putMail wrote it, so the expected bytes get the same CRLF
    // conversion.
    big.replace("\r\n", "\n");
    big.replace("\n", "\r\n");
    QCOMPARE(kept.readAll(), big);
    // One log line names MaxMailSize.
    QCOMPARE(log.count("MaxMailSize"), 1);
    QList<SentMail> replies;
    for (const SentMail &m : sentMails())
        if (m.subject == ErrorSubject)
            replies << m;
    QCOMPARE(replies.size(), 1);
    QCOMPARE(replies.at(0).recipient, QByteArray("boris@example.com"));
    // The reply's body says the mail was too large.
    QVERIFY2(replies.at(0).body.contains("larger than"), replies.at(0).body.constData());
}

void TestMailCycle::fetchFailingMailSetAside()
{
    // A mail whose fetch fails is skipped; at its second failure, counted
    // across cycles, what was received of it is set aside and a new
    // session deletes it. The mail below it is registered each time.
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    Gate g(tdb);
    const QByteArray retr = "+OK\r\nFrom: Anna <anna@example.com>\r\nTo: gate@example.com\r\n"
                            "Subject: Below the bad one\r\n\r\ntext\r\n.\r\n";
    // CAPA lists USER and UIDL. STAT always reports two mails, RETR 2 always fails and RETR 1
    // always succeeds.
    FakeServer server("+OK fake\r\n", "+OK\r\n",
                      FakeServer::Rules{{"CAPA", "+OK\r\nUSER\r\nUIDL\r\n.\r\n"}, {"USER", "+OK\r\n"}, {"PASS", "+OK\r\n"},
                                        {"STAT", "+OK 2 200\r\n"}, {"UIDL", "+OK\r\n1 mail-1\r\n2 mail-2\r\n.\r\n"},
                                        {"RETR 2", "-ERR cannot open the mail\r\n"}, {"RETR 1", retr}});
    g.gate.pop3.setSettings(fakePop3(server));
    QByteArray log;
    {
        StderrCapture err;
        g.cycle();
        log = err.text();
    }
    // The first failure only skips the mail; it is neither set aside nor deleted.
    QVERIFY2(log.count("skipped") == 1, log.constData());
    QCOMPARE(g.setAside(), 0);
    QVERIFY(!server.commands().contains("DELE 2"));
    QCOMPARE(one(db, QStringLiteral("select count(*) from tIssues where Subject = 'Below the bad one'")).toInt(), 1);
    {
        StderrCapture err;
        g.cycle();
        log = err.text();
    }
    // Failures are counted across cycles, so the second cycle meets the second failure.
    QVERIFY2(log.contains("its fetch failed 2 times"), log.constData());
    QCOMPARE(g.setAside(), 1);
    // The deletion is sent once, in a session after the one that failed.
    QCOMPARE(server.commands().count("DELE 2"), 1);
    // Each cycle requested the failing mail once.
    QCOMPARE(server.commands().count("RETR 2"), 2);
    // The counter file is removed once the mail has been dealt with.
    QVERIFY(!QFile::exists(g.gate.SpoolFolder() + QStringLiteral("fetch.tries")));
    // The mail below is handed out again in the second cycle, but it still gives only one request.
    QCOMPARE(one(db, QStringLiteral("select count(*) from tIssues where Subject = 'Below the bad one'")).toInt(), 1);
    QVERIFY2(!log.contains("cycle failed"), log.constData());
}

void TestMailCycle::fetchKilledMidSession_data()
{
    QTest::addColumn<bool>("afterRegistering");
    QTest::newRow("copies on disk") << false;
    // Batches are registered while the next ones are fetched, so the mails
    // of registered copies are still in the mailbox.
    QTest::newRow("requests registered before the end of the session") << true;
}

void TestMailCycle::fetchKilledMidSession()
{
    // The program is killed while it empties the mailbox, with copies on
    // disk or some of them registered: after a restart the copies are
    // recognised by their mails' unique ids, a mail handed out again by
    // its recorded identity, and each mail is registered once.
    QFETCH(bool, afterRegistering);
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    // A password is set for the role because the separate program connects over TCP with a login.
    const QString password = QStringLiteral("Gate-Kill-7");
    execOrFail(db, QStringLiteral("alter role %1 password '%2'").arg(GateRole, password));
    QTemporaryDir folder;
    // The gateway program is copied into the temporary folder, which serves as its service folder,
    // next to its ini file and template.
    const QString program = folder.filePath(QStringLiteral("pentrel_mail"));
    QVERIFY(QFile::copy(qEnvironmentVariable("VLM_RUNTIME_DIR") + QStringLiteral("/pentrel_mail"), program));
    QFile::copy(QStringLiteral(MAIL_FIXTURES "/eMailTemplate.txt"), folder.filePath(QStringLiteral("eMailTemplate.txt")));
    const vlm::db::ConnectionSettings database = tdb.tcpSettings(GateRole, password);
    const vlm::mail::ServerSettings pop = testPeerSettings("POP3");
    const vlm::mail::ServerSettings smtp = testPeerSettings("SMTP");
    QFile ini(folder.filePath(QStringLiteral("pentrel_mail.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    // Each multi-argument arg() fills the lowest remaining placeholders in turn. The first call
    // fills %1 to %5, arg(pop.port) %6, the next call %7 to %9, arg(smtp.port) %10, and the last
    // %11 and %12.
    ini.write(QStringLiteral("[Options]\neMail=gate@example.com\nDBServer=%1\nDBName=%2\nDBLogin=%3\nDBPass=%4\n"
                             "POP3Server=%5\nPOP3Port=%6\nPOP3Login=%7\nPOP3Pass=%8\n"
                             "SMTPServer=%9\nSMTPPort=%10\nSMTPLogin=%11\nSMTPPass=%12\n")
                  .arg(database.server, database.database, database.user, database.password, pop.host)
                  .arg(pop.port)
                  .arg(pop.user, pop.password, smtp.host)
                  .arg(smtp.port)
                  .arg(smtp.user, smtp.password)
                  .toUtf8());
    ini.close();
    // The ini holds passwords, so only its owner may read or write it.
    QVERIFY(ini.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    // 400 mails are put in the mailbox before the program starts.
    const int total = 400;
    for (int i = 0; i < total; ++i)
        putMail(mailFrom(QStringLiteral("simple.eml"), "Anna <anna@example.com>", "Kill " + QByteArray::number(i)));

    QProcess process;
    process.setProgram(program);
    process.start();
    QVERIFY(process.waitForStarted());
    // Killed once a batch of copies is on disk.
    const QDir spool(folder.filePath(QStringLiteral("spool")));
    QElapsedTimer waited;
    waited.start();
    qsizetype copies = 0;
    // Polls the program's spool for its first copy for at most 30 seconds. usleep takes
    // microseconds, so each wait is 0.2 ms.
    while ((copies = spool.entryList({QStringLiteral("*.eml")}, QDir::Files).size()) == 0 && waited.elapsed() < 30000)
        QThread::usleep(200);
    int registered = 0;
    // In the second row the kill also waits until a request is committed, within the same
    // 30-second budget.
    while (afterRegistering && (registered = one(db, QStringLiteral("select count(*) from tIssues")).toInt()) == 0
           && waited.elapsed() < 30000)
        QThread::usleep(1000);
    ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
    // SIGKILL gives the program no chance to clean up, just as a crash would.
    QVERIFY(process.waitForFinished(5000));
    QVERIFY(copies > 0);
    QVERIFY(registered > 0 || !afterRegistering);
    // Counted again after the kill, since more requests may have been committed in the meantime.
    registered = one(db, QStringLiteral("select count(*) from tIssues")).toInt();
    QVERIFY(registered < total);
    // Some mails are still in the mailbox, so after the restart there is work in mailbox, spool
    // and database.
    QVERIFY(mailboxCount() > 0);
    // A registered copy stays until the end of the session confirms that
    // its mail left the mailbox: the restart deletes the mail instead of
    // fetching it again.
    QSet<QByteArray> kept;
    for (const QString &name : spool.entryList({QStringLiteral("*.eml")}, QDir::Files)) {
        QFile copy(spool.filePath(name));
        // Only the first 4096 bytes are read, since the Subject line is among the headers.
        const QByteArray head = copy.open(QIODevice::ReadOnly) ? copy.read(4096) : QByteArray();
        const qsizetype at = head.indexOf("\nSubject: ");
        // "\nSubject: " is ten bytes, so the subject starts at at + 10 and runs to the next LF.
        // Trimming drops the CR, giving for example "Kill 17".
        if (at >= 0)
            kept.insert(head.mid(at + 10, head.indexOf('\n', at + 1) - at - 10).trimmed());
    }
    QSqlQuery subjects(db);
    QVERIFY(subjects.exec(QStringLiteral("select Subject from tIssues")));
    // Every registered request still has its spool copy.
    while (subjects.next())
        QVERIFY2(kept.contains(subjects.value(0).toString().toUtf8()), qPrintable(subjects.value(0).toString()));

    // The gateway for the restart works in the killed program's folder, so it finds that program's
    // spool and markers.
    Gate g(tdb);
    g.gate.ServiceFolder = folder.path() + QLatin1Char('/');
    g.cycle();
    QCOMPARE(mailboxCount(), 0);
    QCOMPARE(one(db, QStringLiteral("select count(*) from tIssues")).toInt(), total);
    QCOMPARE(one(db, QStringLiteral("select count(distinct Subject) from tIssues")).toInt(), total);
    QCOMPARE(g.setAside(), 0);
}

void TestMailCycle::notificationsWithoutMailbox()
{
    // The POP3 server cannot be reached: the mails already in the spool
    // are registered and the waiting history rows are mailed.
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    // Customer C with one request, whose row is unreported.
    addCustomerC(db, {QStringLiteral("c1@example.com")}, 1);
    // Every action type sends mail, so the waiting row must go out in this cycle.
    execOrFail(db, QStringLiteral("update tActionTypes set SendReport = 1"));
    Gate g(tdb);
    vlm::mail::ServerSettings down;
    {
        FakeServer gone("", "", {});
        down = fakePop3(gone);
    }
    g.gate.pop3.setSettings(down);
    spoolMail(g, QStringLiteral("20260101000000000-1-000001.eml"),
              mailFrom(QStringLiteral("simple.eml"), "Anna <anna@example.com>", "Kept before"));
    StderrCapture err;
    g.cycle();
    const QByteArray log = err.text();
    // The log says the mailbox could not be emptied.
    QVERIFY2(log.contains("the mailbox is not emptied"), log.constData());
    QCOMPARE(one(db, QStringLiteral("select count(*) from tIssues where Subject = 'Kept before'")).toInt(), 1);
    QCOMPARE(one(db, QStringLiteral("select count(*) from tIssueHistory where Report = 0")).toInt(), 0);
    QList<QByteArray> recipients;
    for (const SentMail &m : sentMails())
        recipients << m.recipient;
    // The waiting row is mailed exactly once to the customer's address.
    QCOMPARE(recipients.count("c1@example.com"), 1);
}

void TestMailCycle::parserLimitsMemory_data()
{
    QTest::addColumn<QByteArray>("kind");
    // Two mails that go past the parser's limits, one by header count and one by part count.
    QTest::newRow("800,000 header fields") << QByteArray("headers");
    QTest::newRow("80,000 parts") << QByteArray("parts");
}

void TestMailCycle::parserLimitsMemory()
{
    // Mails beyond the parser's limits are registered within three times
    // their size and 50 MB; what lies beyond is kept as rest.eml, with one
    // log line.
    QFETCH(QByteArray, kind);
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    Gate g(tdb);
    QByteArray mail = "From: Anna <anna@example.com>\r\nSubject: Limits\r\nMIME-Version: 1.0\r\n";
    if (kind == "headers") {
        // 800,000 header fields come to about 11.1 MB: 6.4 MB of fixed text plus 4.7 MB of digits.
        for (int i = 0; i < 800000; ++i)
            mail += "X-H" + QByteArray::number(i) + ": v\r\n";
        mail += "\r\nText\r\n";
    } else {
        mail += "Content-Type: multipart/mixed; boundary=\"p\"\r\n\r\n";
        // 80,000 small text parts inside one multipart body.
        for (int i = 0; i < 80000; ++i)
            mail += "--p\r\nContent-Type: text/plain\r\n\r\nPart " + QByteArray::number(i) + "\r\n";
        mail += "--p--\r\n";
    }
    const qint64 mailSize = mail.size();
    spoolMail(g, QStringLiteral("20260101000000000-1-000001.eml"), mail);
    // The test's copy is freed before the peak starts counting.
    mail = QByteArray();
    StderrCapture err;
    // The peak is measured from here, just before the cycle.
    const PeakMemory memory;
    g.cycle();
    const qint64 growth = memory.peakGrowth();
    const QByteArray log = err.text();
    QCOMPARE(one(db, QStringLiteral("select count(*) from tIssues where Subject = 'Limits'")).toInt(), 1);
    QCOMPARE(one(db, QStringLiteral("select count(*) from tIssueFiles where FileName = 'rest.eml'")).toInt(), 1);
    QCOMPARE(log.count("rest.eml"), 1);
    // For the header mail of about 11.1 MB, the limit is about 33.3 MB plus 52.4 MB, near 82 MiB.
    const qint64 limit = 3 * mailSize + 50 * 1024 * 1024;
    QVERIFY2(growth <= limit, qPrintable(QStringLiteral("peak grew by %1 MB, limit %2 MB").arg(growth >> 20).arg(limit >> 20)));
}

void TestMailCycle::textAfterHeaders()
{
    // Lines straight after the headers start the request's text, with a
    // log line.
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    Gate g(tdb);
    // No blank line separates the headers from the first line of text.
    putMail("From: Anna <anna@example.com>\r\nTo: gate@example.com\r\nSubject: No blank line\r\n"
            "The printer jams.\r\nIt is in room 5.\r\nPlease help.\r\n\r\nAnna\r\n");
    StderrCapture err;
    g.cycle();
    // The text keeps its CRLF breaks, including the blank line inside it; only the final line end
    // is dropped.
    QCOMPARE(one(db, QStringLiteral("select Notes from tIssues where Subject = 'No blank line'")).toString(),
             QStringLiteral("The printer jams.\r\nIt is in room 5.\r\nPlease help.\r\n\r\nAnna"));
    QCOMPARE(err.text().count("start the text"), 1);
}

void TestMailCycle::storedAsReceived_data()
{
    QTest::addColumn<QByteArray>("mail");
    QTest::addColumn<QByteArray>("kept");
    // The attached mail, whose bytes must come back unchanged as its stored file.
    const QByteArray inner = "From: Boris <boris@example.com>\r\nTo: desk@example.com\r\nSubject: Original\r\n"
                             "MIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\nLine one.\r\nLine two.\r\n";
    QTest::newRow("attached mail") << QByteArray("From: Anna <anna@example.com>\r\nSubject: Forwarded\r\nMIME-Version: 1.0\r\n"
                                                 "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
                                                 "Content-Type: text/plain\r\n\r\nSee below\r\n--b\r\n"
                                                 "Content-Type: message/rfc822\r\n"
                                                 "Content-Disposition: attachment; filename=\"original.eml\"\r\n\r\n"
                                                 + inner + "\r\n--b--\r\n")
                                   << inner;
    // A multipart type without a boundary: the whole body is kept as received, including the "--x"
    // line.
    const QByteArray body = "first line\r\n--x\r\nnot a part\r\n\r\nlast line\r\n";
    QTest::newRow("multipart without boundary") << QByteArray("From: Anna <anna@example.com>\r\nSubject: Forwarded\r\n"
                                                              "MIME-Version: 1.0\r\nContent-Type: multipart/mixed\r\n\r\n"
                                                              + body)
                                                << body;
}

void TestMailCycle::storedAsReceived()
{
    // Files the gateway keeps as received hold the received bytes.
    QFETCH(QByteArray, mail);
    QFETCH(QByteArray, kept);
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    Gate g(tdb);
    putMail(mail);
    g.cycle();
    QCOMPARE(one(db, QStringLiteral("select count(*) from tIssues where Subject = 'Forwarded'")).toInt(), 1);
    // The one file other than Message.htm must hold exactly the expected bytes.
    QCOMPARE(one(db, QStringLiteral("select FileImage from tIssueFiles where FileName <> 'Message.htm'")).toByteArray(), kept);
}

void TestMailCycle::serverNoticesLogged()
{
    // The database server's warnings are lines of the program's log.
    VLM_TEST_DATABASE(tdb);
    QSqlDatabase db = tdb.db();
    // The function raises only a warning, so the insert goes ahead and the warning reaches the
    // inserting session.
    execOrFail(db, QStringLiteral("create function test_warn() returns trigger language plpgsql as $$ "
                                  "begin raise warning 'disk nearly full'; return NEW; end $$"));
    execOrFail(db, QStringLiteral("create trigger test_warn before insert on tIssues "
                                  "for each row execute function test_warn()"));
    Gate g(tdb);
    putMail(mailFrom(QStringLiteral("simple.eml"), "Anna <anna@example.com>", "Warned"));
    StderrCapture err;
    g.cycle();
    const QByteArray log = err.text();
    QCOMPARE(one(db, QStringLiteral("select count(*) from tIssues where Subject = 'Warned'")).toInt(), 1);
    // The warning reaches the log with the program's prefix and its severity.
    QVERIFY2(log.contains("pentrel_mail: WARNING: disk nearly full"), log.constData());
    // Every non-empty log line carries the prefix.
    for (const QByteArray &line : log.split('\n'))
        QVERIFY2(line.isEmpty() || line.startsWith("pentrel_mail: "), log.constData());
}

// Builds a main that runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestMailCycle)
#include "tst_mailcycle.moc"
