/*
 * Tests the POP3 and SMTP clients and the outgoing-mail formatter against two kinds of peer. The
 * first is a real test server found through environment variables; tests that need it skip when
 * the variables are unset. The second is an in-process FakeServer built from a greeting, a default
 * reply and rules that pair command text with a canned answer; an answer can also contain the
 * markers <close> or <stall>. Each test drives a client through connect, commands and disconnect.
 * It then checks the result, connected(), errorString(), the refused and permanent-failure flags,
 * and sometimes the command list the fake server recorded. Real-server tests share one maildir and
 * one spool, so the POP3 ones reset the mailbox first.
 */
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QTest>
#include <QUuid>

#include <atomic>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "mail/mailmessage.h"
#include "mail/mailtransport.h"
#include "fakemailserver.h"
#include "mailpeers.h"

using vlm::mail::MailMessage;
using vlm::mail::OutgoingMail;
using vlm::mail::Pop3Client;
using vlm::mail::ServerSettings;
using vlm::mail::SmtpClient;

namespace {

// Answering CAPA with -ERR means the client sees no STLS offer and logs in with USER and PASS in
// clear. Tests append these rules after their own, so their command-specific answer comes first in
// the list.
const FakeServer::Rules Pop3Login = {{"CAPA", "-ERR no capabilities\r\n"}, {"USER", "+OK\r\n"}, {"PASS", "+OK logged in\r\n"}};

// The loopback settings have short timeouts (2 s connect, 1 s response) so that stalled answers
// fail quickly; the 8000 ms bound in pop3Stall depends on them. The password here is the one later
// checked never to appear in errorString().
ServerSettings fakeSettings(int port)
{
    ServerSettings s;
    s.host = QStringLiteral("127.0.0.1");
    s.port = port;
    s.user = QStringLiteral("gate");
    s.password = QStringLiteral("Fake-Secret-9");
    s.connectTimeoutSeconds = 2;
    s.responseTimeoutSeconds = 1;
    return s;
}

// Returns true only when VLM_TEST_POP3_PORT is set and non-empty. Tests that need a real POP3
// server skip otherwise.
bool popPeer()
{
    return !qEnvironmentVariableIsEmpty("VLM_TEST_POP3_PORT");
}

// A test peer, with short waits.
ServerSettings peerSettings(const char *protocol)
{
    // The 5 s connect and 10 s response timeouts replace whatever testPeerSettings put there.
    ServerSettings s = testPeerSettings(protocol);
    s.connectTimeoutSeconds = 5;
    s.responseTimeoutSeconds = 10;
    return s;
}

ServerSettings popSettings()
{
    return peerSettings("POP3");
}

ServerSettings smtpSettings()
{
    return peerSettings("SMTP");
}

// Empties the test mailbox and puts the given mails into it.
void fillMailbox(const QList<QByteArray> &mails)
{
    // Both new and cur are emptied, so mail left from earlier runs, including messages already
    // moved to cur, cannot change the message count.
    const QString maildir = qEnvironmentVariable("VLM_TEST_POP3_MAILDIR");
    for (const char *sub : {"new", "cur"}) {
        QDir dir(maildir + QLatin1Char('/') + QLatin1String(sub));
        for (const QString &name : dir.entryList(QDir::Files))
            dir.remove(name);
    }
    int n = 0;
    for (const QByteArray &mail : mails) {
        // Each name carries a running number and a fresh UUID, so files never collide with names
        // from earlier runs.
        QFile file(maildir + QStringLiteral("/new/%1.%2.eml").arg(++n).arg(QUuid::createUuid().toString(QUuid::Id128)));
        // A failing QVERIFY here only returns from this helper. The test is still marked failed,
        // but the caller goes on running.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(mail);
    }
}

// Builds a minimal message with LF line ends. The retrieved copy is expected back with CRLF, as
// the check in pop3Session shows.
QByteArray mail(const QByteArray &subject, const QByteArray &body = "text\n")
{
    return "From: Sender <sender@example.com>\nTo: gate@example.com\nSubject: " + subject + "\n\n" + body;
}

}  // namespace

class TestMailTransport : public QObject
{
    Q_OBJECT
private slots:
    void pop3Session();
    void pop3WrongPassword();
    void pop3ErrorAnswers_data();
    void pop3ErrorAnswers();
    void pop3DroppedBetweenCommands();
    void pop3UniqueIds();
    void pop3Stall_data();
    void pop3Stall();
    void startTlsWhenOffered();
    void smtpSend();
    void smtpWrongPassword();
    void smtpRefusedRecipient();
    void smtpTemporaryFailure_data();
    void smtpTemporaryFailure();
    void smtpBadAddress_data();
    void smtpBadAddress();
    void outgoingHeaders();
};

// Runs a full session against the real server: count, retrieve, unique ids, delete, QUIT, then a
// second session to see what was committed.
void TestMailTransport::pop3Session()
{
    if (!popPeer())
        QSKIP("no POP3 test server (VLM_TEST_POP3_PORT): run the test script, which starts one");
    // The second body has lines starting with a dot and a lone "..". These must travel dot-stuffed
    // and come back exactly as written.
    fillMailbox({mail("one"), mail("two", "first\n.hidden line\n..\nlast\n"), mail("three")});
    Pop3Client c;
    c.setSettings(popSettings());
    QVERIFY(!c.connected());
    QVERIFY2(c.connect(), qPrintable(c.errorString()));
    QVERIFY(c.connected());
    QCOMPARE(c.messageCount(), 3);

    QSet<QByteArray> subjects;
    MailMessage msg;
    // The server may number messages in any order, so subjects are gathered into a set and not
    // matched by position.
    for (int n = 1; n <= 3; ++n) {
        QVERIFY2(c.retrieve(n, msg), qPrintable(c.errorString()));
        subjects.insert(msg.subject());
        if (msg.subject() == "two")  // dot-stuffed lines come back as sent
            QVERIFY2(msg.parts().at(0).body.contains("first\r\n.hidden line\r\n..\r\nlast"), msg.parts().at(0).body.constData());
    }
    QCOMPARE(subjects, (QSet<QByteArray>{"one", "two", "three"}));

    // Unique ids: one per message, the same by number and in the listing.
    QMap<int, QByteArray> ids;
    QVERIFY2(c.uidlList(&ids), qPrintable(c.errorString()));
    QCOMPARE(ids.keys(), (QList<int>{1, 2, 3}));
    for (int n = 1; n <= 3; ++n) {
        QByteArray uid;
        QVERIFY2(c.uidl(n, &uid), qPrintable(c.errorString()));
        QCOMPARE(uid, ids.value(n));
    }
    // Three distinct values prove that every message got an id of its own.
    QCOMPARE(QSet<QByteArray>(ids.cbegin(), ids.cend()).size(), 3);

    // Message 3 is read again only to learn which subject is about to be deleted.
    QVERIFY(c.retrieve(3, msg));
    const QByteArray deleted = msg.subject();
    QVERIFY2(c.deleteMessage(3), qPrintable(c.errorString()));
    // The count drops at once within the session, even though the server removes the message only
    // at QUIT.
    QCOMPARE(c.messageCount(), 2);
    QVERIFY2(c.disconnect(), qPrintable(c.errorString()));
    QVERIFY(!c.connected());

    // The deletion took effect at QUIT.
    QVERIFY(c.connect());
    QCOMPARE(c.messageCount(), 2);
    QMap<int, QByteArray> left;
    QVERIFY(c.uidlList(&left));
    // After reconnecting, numbers start again from 1, so what remains is compared by unique id and
    // not by number.
    QCOMPARE(QSet<QByteArray>(left.cbegin(), left.cend()), (QSet<QByteArray>{ids.value(1), ids.value(2)}));
    for (int n = 1; n <= 2; ++n) {
        QVERIFY(c.retrieve(n, msg));
        QVERIFY(msg.subject() != deleted);
    }
    // A session that ends without QUIT deletes nothing.
    QVERIFY(c.deleteMessage(1));
    // setSettings drops the open session without sending QUIT, as the connected() check below
    // shows. The deletion just made must therefore be discarded.
    c.setSettings(popSettings());
    QVERIFY(!c.connected());
    QVERIFY(c.connect());
    QCOMPARE(c.messageCount(), 2);
    // A message that is not there: an error, and the session is closed.
    QByteArray raw;
    // This overload returns raw bytes. A failing command closes the session, and disconnect() on a
    // closed session still reports success.
    QVERIFY(!c.retrieve(7, &raw));
    QVERIFY(!c.errorString().isEmpty());
    QVERIFY(!c.connected());
    QVERIFY(c.disconnect());
}

void TestMailTransport::pop3WrongPassword()
{
    if (!popPeer())
        QSKIP("no POP3 test server (VLM_TEST_POP3_PORT): run the test script, which starts one");
    ServerSettings s = popSettings();
    s.password = QStringLiteral("Wrong-Secret-77");
    Pop3Client c;
    c.setSettings(s);
    QVERIFY(!c.connect());
    QVERIFY(!c.connected());
    QVERIFY(!c.errorString().isEmpty());
    QVERIFY(!c.errorString().contains(s.password));
    // A count of -1 is how messageCount reports that there is no session.
    QCOMPARE(c.messageCount(), -1);  // not connected
}

void TestMailTransport::pop3ErrorAnswers_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("RETR refused") << QByteArray("RETR") << QByteArray("-ERR no such message\r\n");
    QTest::newRow("DELE refused") << QByteArray("DELE") << QByteArray("-ERR cannot delete\r\n");
    QTest::newRow("STAT refused") << QByteArray("STAT") << QByteArray("-ERR mailbox locked\r\n");
    // A +OK whose count is not a number must fail like a refusal.
    QTest::newRow("STAT garbage") << QByteArray("STAT") << QByteArray("+OK many\r\n");
    QTest::newRow("QUIT refused") << QByteArray("QUIT") << QByteArray("-ERR cannot commit\r\n");
    QTest::newRow("RETR dropped") << QByteArray("RETR") << QByteArray("<close>");
    // The message arrives without its terminating dot line before the connection closes, so it
    // must not be taken as complete.
    QTest::newRow("RETR cut short") << QByteArray("RETR") << QByteArray("+OK\r\nSubject: x\r\n\r\npart<close>");
}

void TestMailTransport::pop3ErrorAnswers()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, answer);
    // The row's rule comes before the shared login rules, so it wins for its command.
    FakeServer server("+OK fake\r\n", "+OK\r\n", FakeServer::Rules{{command, answer}} + Pop3Login);
    Pop3Client c;
    c.setSettings(fakeSettings(server.port));
    QVERIFY2(c.connect(), qPrintable(c.errorString()));
    bool ok = true;
    QByteArray raw;
    // Each row selects the one client call that sends the scripted command. A QUIT row goes
    // through disconnect().
    if (command == "RETR")
        ok = c.retrieve(1, &raw);
    else if (command == "DELE")
        ok = c.deleteMessage(1);
    else if (command == "STAT")
        ok = c.messageCount() >= 0;
    else
        ok = c.disconnect();
    QVERIFY(!ok);
    QVERIFY(!c.connected());
    QVERIFY(!c.errorString().isEmpty());
    QVERIFY(!c.errorString().contains(QLatin1String("Fake-Secret-9")));
    // mid(5) drops "-ERR " and trimmed() drops the CRLF. For example, "-ERR cannot delete\r\n"
    // requires "cannot delete" to appear in the error text.
    if (answer.startsWith("-ERR"))
        QVERIFY2(c.errorString().contains(QString::fromLatin1(answer.mid(5).trimmed())), qPrintable(c.errorString()));
}

void TestMailTransport::pop3DroppedBetweenCommands()
{
    // The server ends the session after DELE: the next command must not
    // silently run in a new session, where the deletion is gone.
    FakeServer server("+OK fake\r\n", "+OK 1 10\r\n", FakeServer::Rules{{"DELE", "+OK\r\n<close>"}} + Pop3Login);
    Pop3Client c;
    c.setSettings(fakeSettings(server.port));
    QVERIFY(c.connect());
    // The && stops after a failed deleteMessage, so either call may be the one that reports the
    // lost session.
    QVERIFY(!(c.deleteMessage(1) && c.messageCount() >= 0));
    QVERIFY(!c.connected());
    // No STAT reached this server, which shows the client did not quietly reconnect to run it.
    QCOMPARE(server.commands().count("STAT"), 0);
}

void TestMailTransport::pop3UniqueIds()
{
    // A server without unique ids refuses UIDL: a refusal, told apart from
    // a broken connection.
    {
        FakeServer server("+OK fake\r\n", "+OK\r\n", FakeServer::Rules{{"UIDL", "-ERR not supported\r\n"}} + Pop3Login);
        Pop3Client c;
        c.setSettings(fakeSettings(server.port));
        QVERIFY(c.connect());
        QByteArray uid;
        // -ERR makes refused() true and still closes the session, so a new connect is needed
        // before uidlList.
        QVERIFY(!c.uidl(1, &uid));
        QVERIFY(c.refused());
        QVERIFY(!c.connected());
        QVERIFY(c.connect());
        QMap<int, QByteArray> ids;
        QVERIFY(!c.uidlList(&ids));
        QVERIFY(c.refused());
    }
    {
        // The specific "UIDL 2" and "UIDL 3" rules sit before the bare UIDL rule that answers the
        // multi-line listing. QUIT never gets an answer.
        FakeServer server("+OK fake\r\n", "+OK\r\n",
                          FakeServer::Rules{{"UIDL 2", "+OK 2 bb-2\r\n"}, {"UIDL 3", "+OK 4 other\r\n"},
                                            {"UIDL", "+OK\r\n1 aa-1\r\n2 bb-2\r\n.\r\n"}, {"QUIT", "<stall>"}}
                              + Pop3Login);
        Pop3Client c;
        c.setSettings(fakeSettings(server.port));
        QVERIFY(c.connect());
        QByteArray uid;
        QVERIFY2(c.uidl(2, &uid), qPrintable(c.errorString()));
        QCOMPARE(uid, QByteArray("bb-2"));
        QMap<int, QByteArray> ids;
        QVERIFY2(c.uidlList(&ids), qPrintable(c.errorString()));
        QCOMPARE(ids, (QMap<int, QByteArray>{{1, "aa-1"}, {2, "bb-2"}}));
        // An answer about another message is no answer.
        QVERIFY(!c.uidl(3, &uid));
        QVERIFY(!c.refused());
        QVERIFY(!c.connected());
        // The answer to QUIT never comes: not confirmed.
        QVERIFY(c.connect());
        // QUIT stalls, so disconnect() waits out the response timeout and reports failure, not a
        // refusal.
        QVERIFY(!c.disconnect());
        QVERIFY(!c.refused());
    }
}

void TestMailTransport::pop3Stall_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("no answer to login") << QByteArray("CAPA") << QByteArray("<stall>");
    // The server sends part of a message and then nothing more, so only the response timeout ends
    // retrieve().
    QTest::newRow("RETR stops in the middle") << QByteArray("RETR") << QByteArray("+OK\r\nSubject: x\r\n");
}

void TestMailTransport::pop3Stall()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, answer);
    FakeServer server("+OK fake\r\n", "+OK\r\n", FakeServer::Rules{{command, answer}} + Pop3Login);
    Pop3Client c;
    c.setSettings(fakeSettings(server.port));
    QElapsedTimer timer;
    timer.start();
    QByteArray raw;
    // connect() fails in the first row and retrieve() in the second. Either way the whole attempt
    // must end within the timeouts.
    const bool ok = c.connect() && c.retrieve(1, &raw);
    QVERIFY(!ok);
    QVERIFY(!c.connected());
    QVERIFY2(timer.elapsed() < 8000, qPrintable(QString::number(timer.elapsed())));
}

void TestMailTransport::startTlsWhenOffered()
{
    // Both clients switch to TLS when the server offers it; this server's
    // TLS never comes, so nothing is sent in clear after the offer.
    {
        // Only CAPA and STLS are scripted here; the login rules are left out. The server accepts
        // STLS but never starts TLS, so connect() must fail.
        FakeServer server("+OK fake\r\n", "+OK\r\n",
                          {{"CAPA", "+OK\r\nSTLS\r\nUSER\r\n.\r\n"}, {"STLS", "+OK begin TLS\r\n"}});
        Pop3Client c;
        c.setSettings(fakeSettings(server.port));
        QVERIFY(!c.connect());
        QVERIFY(server.commands().contains("STLS"));
        for (const QByteArray &command : server.commands())
            QVERIFY(!command.startsWith("USER") && !command.startsWith("PASS") && !command.startsWith("AUTH"));
    }
    {
        // The multi-line EHLO reply uses 250- continuation lines and offers STARTTLS. No AUTH may
        // be sent once STARTTLS has been accepted.
        FakeServer server("220 fake\r\n", "250 OK\r\n",
                          {{"EHLO", "250-fake\r\n250-AUTH LOGIN\r\n250 STARTTLS\r\n"}, {"STARTTLS", "220 go ahead\r\n"}});
        SmtpClient c;
        c.setSettings(fakeSettings(server.port));
        QVERIFY(!c.connect());
        QVERIFY(server.commands().contains("STARTTLS"));
        for (const QByteArray &command : server.commands())
            QVERIFY(!command.startsWith("AUTH"));
    }
}

void TestMailTransport::smtpSend()
{
    if (qEnvironmentVariableIsEmpty("VLM_TEST_SMTP_PORT"))
        QSKIP("no SMTP test server (VLM_TEST_SMTP_PORT): run the test script, which starts one");
    QDir spool(qEnvironmentVariable("VLM_TEST_SMTP_SPOOL"));
    // Counting spool files beforehand lets the check below expect exactly two new ones.
    const int before = int(spool.entryList({QStringLiteral("*.eml")}, QDir::Files).size());

    OutgoingMail m;
    m.fromAddress = "gate@example.com";
    m.senderAddress = "gate@example.com";
    m.recipient = "customer@example.com";
    // The subject mixes 8-bit bytes with 60 x's, so it needs encoding and is long. It must still
    // decode back to the same bytes.
    m.subject = "Service Desk Request #7 \xCF\xF0\xE8\xE2\xE5\xF2 " + QByteArray(60, 'x');
    // A lone "." line would end DATA unless dot-stuffed. The body also has a bare LF and a
    // trailing space, both of which must survive.
    m.body = "Line one\r\n.\r\n\xCF\xF0\xE8\xE2\xE5\xF2 = 100%\nlast line ";
    m.charset = "windows-1251";
    m.mailer = "Velmora Mail Gate";
    m.extraHeaders = {{"Content-Language", "ru-RU"}};

    SmtpClient s;
    s.setSettings(smtpSettings());
    QVERIFY2(s.connect(), qPrintable(s.errorString()));
    QVERIFY(s.connected());
    QVERIFY2(s.send(m), qPrintable(s.errorString()));
    QVERIFY(s.connected());
    // A second send reuses the open session instead of reconnecting.
    QVERIFY2(s.send(m), qPrintable(s.errorString()));  // same session
    s.disconnect();
    QVERIFY(!s.connected());

    // QTRY_COMPARE polls until the spool holds both files, or fails after its default wait.
    QTRY_COMPARE(int(spool.entryList({QStringLiteral("*.eml")}, QDir::Files).size()), before + 2);
    // The newest mail is taken as the last name in sorted order. The envelope sits next to it with
    // a .json extension.
    const QString last = spool.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name).constLast();
    QFile meta(spool.filePath(QString(last).replace(QLatin1String(".eml"), QLatin1String(".json"))));
    QVERIFY(meta.open(QIODevice::ReadOnly));
    const QJsonObject envelope = QJsonDocument::fromJson(meta.readAll()).object();
    QCOMPARE(envelope.value(QLatin1String("from")).toString(), QStringLiteral("gate@example.com"));
    QCOMPARE(envelope.value(QLatin1String("to")).toArray().size(), 1);
    QCOMPARE(envelope.value(QLatin1String("to")).toArray().at(0).toString(), QStringLiteral("customer@example.com"));
    // The envelope's auth field shows that the client logged in with the LOGIN mechanism.
    QCOMPARE(envelope.value(QLatin1String("auth")).toString(), QStringLiteral("LOGIN"));

    QFile file(spool.filePath(last));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray raw = file.readAll();
    QVERIFY(raw.contains("Content-Type: text/plain; charset=\"windows-1251\""));
    QVERIFY(raw.contains("Content-Language: ru-RU"));
    QVERIFY(raw.contains("X-Mailer: Velmora Mail Gate"));
    QVERIFY(raw.contains("From: gate@example.com"));
    MailMessage received;
    QVERIFY(received.parse(raw));
    QCOMPARE(received.subject(), m.subject);
    QCOMPARE(received.fromAddress(), QByteArray("gate@example.com"));
    QCOMPARE(received.parts().size(), 1);
    QByteArray body = received.parts().at(0).body;
    body.replace("\r\n", "\n");
    // After CRLF is turned back into LF, the body matches the input exactly, keeping the trailing
    // space, with a final newline added.
    QCOMPARE(body, QByteArray("Line one\n.\n\xCF\xF0\xE8\xE2\xE5\xF2 = 100%\nlast line \n"));
}

void TestMailTransport::smtpWrongPassword()
{
    if (qEnvironmentVariableIsEmpty("VLM_TEST_SMTP_PORT"))
        QSKIP("no SMTP test server (VLM_TEST_SMTP_PORT): run the test script, which starts one");
    ServerSettings settings = smtpSettings();
    settings.password = QStringLiteral("Wrong-Secret-78");
    SmtpClient s;
    s.setSettings(settings);
    QVERIFY(!s.connect());
    QVERIFY(!s.connected());
    QVERIFY(!s.errorString().contains(settings.password));
}

void TestMailTransport::smtpRefusedRecipient()
{
    // send() is called without connect(), so it opens the session itself. EHLO offers no AUTH.
    FakeServer server("220 fake\r\n", "250 OK\r\n",
                      {{"EHLO", "250-fake\r\n250 8BITMIME\r\n"}, {"RCPT", "550 no such user\r\n"}, {"QUIT", "221 bye\r\n<close>"}});
    SmtpClient s;
    ServerSettings settings = fakeSettings(server.port);
    // The server offers no AUTH: the client sends without logging in.
    s.setSettings(settings);
    OutgoingMail m;
    m.fromAddress = "gate@example.com";
    m.recipient = "nobody@example.com";
    m.subject = "x";
    QVERIFY(!s.send(m));
    QVERIFY(!s.connected());
    QVERIFY2(s.errorString().contains(QLatin1String("550")), qPrintable(s.errorString()));
    // A 550 reply counts both as a permanent failure and as a server refusal. The session closes
    // and DATA is never sent.
    QVERIFY(s.permanentFailure());
    QVERIFY(s.serverRefused());
    QVERIFY(!server.commands().contains("DATA"));
    for (const QByteArray &command : server.commands())
        QVERIFY(!command.startsWith("AUTH"));
}

void TestMailTransport::smtpTemporaryFailure_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("refused");
    // A 4xx reply is a refusal by the server but not a permanent one. A dropped or silent
    // connection is neither.
    QTest::newRow("4xx answer") << QByteArray("451 4.3.0 try again later\r\n") << true;
    QTest::newRow("connection dropped") << QByteArray("<close>") << false;
    QTest::newRow("no answer") << QByteArray("<stall>") << false;
}

void TestMailTransport::smtpTemporaryFailure()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, refused);
    FakeServer server("220 fake\r\n", "250 OK\r\n",
                      {{"EHLO", "250-fake\r\n250 8BITMIME\r\n"}, {"RCPT", answer}, {"QUIT", "221 bye\r\n<close>"}});
    SmtpClient s;
    s.setSettings(fakeSettings(server.port));
    OutgoingMail m;
    m.fromAddress = "gate@example.com";
    m.recipient = "somebody@example.com";
    m.subject = "x";
    QVERIFY(!s.send(m));
    QVERIFY(!s.permanentFailure());
    QCOMPARE(s.serverRefused(), refused);
    QVERIFY(!s.errorString().isEmpty());
}

void TestMailTransport::smtpBadAddress_data()
{
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QByteArray>("to");
    // A CR LF inside the recipient would smuggle in a second RCPT command. It must be rejected
    // like an empty or blank-containing address.
    QTest::newRow("command in the recipient") << QByteArray("gate@example.com") << QByteArray("a@b.c>\r\nRCPT TO:<x@y.z");
    QTest::newRow("empty recipient") << QByteArray("gate@example.com") << QByteArray();
    QTest::newRow("empty sender") << QByteArray() << QByteArray("a@b.c");
    QTest::newRow("blank in the sender") << QByteArray("gate @example.com") << QByteArray("a@b.c");
}

void TestMailTransport::smtpBadAddress()
{
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, to);
    FakeServer server("220 fake\r\n", "250 OK\r\n", {{"EHLO", "250-fake\r\n250 8BITMIME\r\n"}});
    SmtpClient s;
    ServerSettings settings = fakeSettings(server.port);
    // With no user set, nothing about login stands in the way, so any command the server saw would
    // have to come from the address checks.
    settings.user.clear();
    s.setSettings(settings);
    OutgoingMail m;
    m.fromAddress = from;
    m.recipient = to;
    QVERIFY(!s.send(m));
    QVERIFY(!s.errorString().isEmpty());
    // The addresses are rejected before anything is sent, not even EHLO.
    QVERIFY(server.commands().isEmpty());
}

// Checks the formatted message from toBytes() alone, without any server.
void TestMailTransport::outgoingHeaders()
{
    OutgoingMail m;
    m.fromAddress = "gate@example.com";
    m.recipient = "a@example.com";
    m.subject = "plain subject";
    // The 200-character line must be wrapped to fit 78 characters. The tab-indented line ends in a
    // space before its newline.
    m.body = QByteArray(200, 'y') + "\n\tindented \n";
    m.charset = "windows-1251";
    const QByteArray plain = m.toBytes();
    QVERIFY(plain.contains("\r\nSubject: plain subject\r\n"));
    for (const QByteArray &line : plain.split('\n'))
        QVERIFY2(line.size() <= 78, line.constData());
    // The trailing space is written as =20, so it survives at the line end.
    QVERIFY(plain.contains("\tindented=20\r\n"));
    // X-Mailer and Auto-Submitted appear only when their fields are set.
    QVERIFY(!plain.contains("X-Mailer"));
    QVERIFY(!plain.contains("Auto-Submitted"));
    // Every mail has an id of its own in the sender's domain.
    const qsizetype id = plain.indexOf("\r\nMessage-ID: <");
    QVERIFY(id > 0);
    // The Message-ID ends with the domain of fromAddress.
    QVERIFY(plain.mid(id, plain.indexOf("\r\n", id + 2) - id).endsWith("@example.com>"));
    // A second toBytes() call makes a new id, so the same 60 bytes at the id's offset differ.
    QVERIFY(m.toBytes().mid(id, 60) != plain.mid(id, 60));
    m.autoSubmitted = "auto-generated";
    QVERIFY(m.toBytes().contains("\r\nAuto-Submitted: auto-generated\r\n"));

    // A subject with a line break cannot add a header.
    m.subject = "x\r\nBcc: victim@example.com";
    // The CR LF in the subject forces it into an encoded word in the message charset. No Bcc line
    // can start, because the break no longer appears raw.
    const QByteArray injected = m.toBytes();
    QVERIFY(!injected.contains("\nBcc:"));
    QVERIFY(injected.contains("Subject: =?windows-1251?B?"));
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication. Including the .moc file is required
// because the Q_OBJECT class lives in this .cpp.
QTEST_GUILESS_MAIN(TestMailTransport)
#include "tst_mailtransport.moc"
