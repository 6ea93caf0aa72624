// Mail intake: puts N mails (default 500) into the Dovecot test mailbox and
// runs the mail gateway's work cycle until every mail is a request and
// every notification is sent. It prints two figures:
//  - intake: from the start of the cycle until the mails taken from the
//    mailbox are registered and committed (POP3 session, spool copies and
//    their flushes, deletions, registration, spool clean-up), the
//    notification pass not yet run;
//  - full cycle: the same with the notification pass (one mail per new
//    request over SMTP, the history rows marked).
// Then it puts the same mails into the mailbox again and takes them out
// with one bare libcurl POP3 session (login, RETR and DELE of each, QUIT),
// and prints each figure as a share of that transport's speed.
//
//   bench_mailgate [-n N] -s server -p port -d database -U gate-login
//
// The mail peers come from the environment that scripts/mailpeers.sh
// exports (VLM_TEST_POP3_*, VLM_TEST_SMTP_*).

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>
#include <QUuid>

#include <cstdio>
#include <curl/curl.h>

#include "mailpeers.h"
#include "velmoramailgate.h"

using namespace vlm;

namespace {

[[noreturn]] void fail(const QString &text)
{
    std::fprintf(stderr, "bench_mailgate: %s\n", qPrintable(text));
    std::exit(1);
}

size_t keepData(char *data, size_t size, size_t count, void *target)
{
    static_cast<QByteArray *>(target)->append(data, static_cast<qsizetype>(size * count));
    return size * count;
}

// RETR and DELE of mails 1..n in one POP3 session; the seconds it took.
double curlSession(int mails, const vlm::mail::ServerSettings &s)
{
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURL *curl = curl_easy_init();
    QElapsedTimer timer;
    timer.start();
    const QByteArray user = s.user.toUtf8();
    const QByteArray password = s.password.toUtf8();
    for (int n = 1; n <= mails; ++n) {
        for (const bool retrieve : {true, false}) {
            QByteArray body;
            const QByteArray url = "pop3://" + s.host.toUtf8() + ":" + QByteArray::number(s.port) + "/" + QByteArray::number(n);
            curl_easy_reset(curl);
            curl_easy_setopt(curl, CURLOPT_URL, url.constData());
            curl_easy_setopt(curl, CURLOPT_USERNAME, user.constData());
            curl_easy_setopt(curl, CURLOPT_PASSWORD, password.constData());
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keepData);
            curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
            if (!retrieve) {
                curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELE");
                curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
            }
            const CURLcode code = curl_easy_perform(curl);
            if (code != CURLE_OK)
                fail(QStringLiteral("curl: %1").arg(QString::fromUtf8(curl_easy_strerror(code))));
            if (retrieve && body.isEmpty())
                fail(QStringLiteral("curl: mail %1 is empty").arg(n));
        }
    }
    curl_easy_cleanup(curl);  // QUIT
    return timer.nsecsElapsed() / 1e9;
}

int count(QSqlDatabase db, const QString &sql)
{
    QSqlQuery q(db);
    if (!q.exec(sql) || !q.next())
        fail(q.lastError().text());
    return q.value(0).toInt();
}

// The gateway, noting when each cycle's intake is done.
class BenchGate : public TVelmoraMailGate
{
public:
    QElapsedTimer timer;
    double intakeSeconds = 0;  // of the last cycle, since the timer's start

protected:
    void IntakeDone() override { intakeSeconds = timer.nsecsElapsed() / 1e9; }
};

}  // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({{QStringLiteral("n")}, QStringLiteral("number of mails"), QStringLiteral("N"), QStringLiteral("500")});
    parser.addOption({{QStringLiteral("s")}, QStringLiteral("database server (socket folder)"), QStringLiteral("server")});
    parser.addOption({{QStringLiteral("p")}, QStringLiteral("database port"), QStringLiteral("port")});
    parser.addOption({{QStringLiteral("d")}, QStringLiteral("database"), QStringLiteral("name")});
    parser.addOption({{QStringLiteral("U")}, QStringLiteral("the gateway's login"), QStringLiteral("role")});
    parser.process(app);
    const int mails = parser.value(QStringLiteral("n")).toInt();
    const QString maildir = qEnvironmentVariable("VLM_TEST_POP3_MAILDIR");
    if (mails < 1 || maildir.isEmpty() || qEnvironmentVariableIsEmpty("VLM_TEST_SMTP_PORT"))
        fail(QStringLiteral("needs -n above 0 and the mail peers' environment"));

    QTemporaryDir folder;
    BenchGate gate;
    gate.ServiceFolder = folder.path() + QLatin1Char('/');
    QFile tmpl(folder.filePath(QStringLiteral("eMailTemplate.txt")));
    if (!tmpl.open(QIODevice::WriteOnly))
        fail(tmpl.errorString());
    tmpl.write("Request [IssueID]: [Subject]\n[ActionName], [StatusName], [UserName]\n[Notes]\n");
    tmpl.close();

    gate.pop3.setSettings(testPeerSettings("POP3"));
    gate.SMTP.setSettings(testPeerSettings("SMTP"));
    gate.options.eMail = QStringLiteral("gate@example.com");
    {
        QSqlDatabase db = gate.DB();
        db.setHostName(parser.value(QStringLiteral("s")));
        db.setPort(parser.value(QStringLiteral("p")).toInt());
        db.setDatabaseName(parser.value(QStringLiteral("d")));
        db.setUserName(parser.value(QStringLiteral("U")));
        if (!db.open())
            fail(db.lastError().text());
    }

    // Fifty senders, each writing several mails with a text and an HTML part.
    auto fillMailbox = [&] {
    for (int i = 0; i < mails; ++i) {
        const QByteArray sender = "sender" + QByteArray::number(i % 50);
        const QByteArray mail = "From: Customer " + QByteArray::number(i % 50) + " <" + sender
                                + "@example.com>\r\n"
                                  "To: gate@example.com\r\n"
                                  "Subject: Request number "
                                + QByteArray::number(i)
                                + "\r\n"
                                  "MIME-Version: 1.0\r\n"
                                  "Content-Type: multipart/alternative; boundary=\"b\"\r\n\r\n"
                                  "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
                                  "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xBD\xD1\x82\xD0\xB5\xD1\x80 does not print.\r\n"
                                  "--b\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
                                  "<html><body>Printer does not print.</body></html>\r\n--b--\r\n";
        QFile file(maildir + QStringLiteral("/new/bench%1.%2.eml").arg(i).arg(QUuid::createUuid().toString(QUuid::Id128)));
        if (!file.open(QIODevice::WriteOnly) || file.write(mail) != mail.size())
            fail(file.errorString());
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther
                            | QFile::WriteOther);
    }
    };
    fillMailbox();

    QElapsedTimer &timer = gate.timer;
    timer.start();
    int cycles = 0;
    double intakeSeconds = -1;
    for (;;) {
        gate.TimerTimer();
        gate.Timer.stop();
        ++cycles;
        QSqlDatabase db = gate.DB();
        if (!db.isOpen() && !db.open())
            fail(db.lastError().text());
        const bool registered = count(db, QStringLiteral("select count(*) from tIssues")) >= mails;
        if (registered && intakeSeconds < 0)
            intakeSeconds = gate.intakeSeconds;
        if (registered && count(db, QStringLiteral("select count(*) from tIssueHistory where Report = 0")) == 0)
            break;
        if (cycles > 100)
            fail(QStringLiteral("the mails were not all registered after 100 cycles"));
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    auto figure = [](int n, double s) {
        return QString::number(s, 'f', 3) + QStringLiteral(" s, ") + QString::number(n / s, 'f', 1)
               + QStringLiteral(" mails per second");
    };
    QTextStream(stdout) << "mails: " << mails << ", cycles: " << cycles << Qt::endl
                        << "intake (taken from the mailbox until registered and committed): "
                        << figure(mails, intakeSeconds) << Qt::endl
                        << "full cycle (intake and notification pass): " << figure(mails, seconds) << Qt::endl;

    // The same mails once more, through the bare transport.
    fillMailbox();
    const double curlSeconds = curlSession(mails, testPeerSettings("POP3"));
    QTextStream(stdout) << "one curl session (login, RETR and DELE of each, QUIT): " << figure(mails, curlSeconds)
                        << Qt::endl
                        << "ratio mail_intake_vs_curl " << QString::number(curlSeconds / intakeSeconds, 'f', 3) << Qt::endl
                        << "ratio mail_cycle_vs_curl " << QString::number(curlSeconds / seconds, 'f', 3) << Qt::endl;

    // One mail of many text parts, spooled: the time per part must not grow
    // with the number of parts (1.0 when it is linear, 4.0 when quadratic).
    auto partsSeconds = [&](int parts) {
        QByteArray mail = "From: Parts <parts@example.com>\r\nSubject: Parts " + QByteArray::number(parts)
                          + "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"p\"\r\n\r\n";
        for (int i = 0; i < parts; ++i)
            mail += "--p\r\nContent-Type: text/plain\r\n\r\nPart " + QByteArray::number(i) + " of a long mail.\r\n";
        mail += "--p--\r\n";
        QDir().mkpath(gate.SpoolFolder());
        QFile file(gate.SpoolFolder() + QStringLiteral("parts%1.eml").arg(parts));
        if (!file.open(QIODevice::WriteOnly) || file.write(mail) != mail.size())
            fail(file.errorString());
        file.close();
        QElapsedTimer t;
        t.start();
        gate.TimerTimer();
        gate.Timer.stop();
        if (QFile::exists(file.fileName()))
            fail(QStringLiteral("the mail of %1 parts was not registered").arg(parts));
        return t.nsecsElapsed() / 1e9;
    };
    const double small = partsSeconds(10000);
    const double large = partsSeconds(40000);
    QTextStream(stdout) << "text parts: 10000 in " << QString::number(small, 'f', 2) << " s, 40000 in "
                        << QString::number(large, 'f', 2) << " s" << Qt::endl
                        << "ratio mail_parts_time_growth " << QString::number(large / small / 4.0, 'f', 2) << Qt::endl;
    return 0;
}
