// Mail intake: puts N mails (default 500) into the Dovecot test mailbox,
// runs the mail gateway's work cycle until every mail is a request and
// every notification is sent, and prints the mails per second.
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

#include "mailpeers.h"
#include "velmoramailgate.h"

namespace {

[[noreturn]] void fail(const QString &text)
{
    std::fprintf(stderr, "bench_mailgate: %s\n", qPrintable(text));
    std::exit(1);
}

int count(QSqlDatabase db, const QString &sql)
{
    QSqlQuery q(db);
    if (!q.exec(sql) || !q.next())
        fail(q.lastError().text());
    return q.value(0).toInt();
}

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
    TVelmoraMailGate gate;
    gate.ServiceFolder = folder.path() + QLatin1Char('/');
    QFile tmpl(folder.filePath(QStringLiteral("eMailTemplate.txt")));
    if (!tmpl.open(QIODevice::WriteOnly))
        fail(tmpl.errorString());
    tmpl.write("Request [IssueID]: [Subject]\n[ActionName], [StatusName], [UserName]\n[Notes]\n");
    tmpl.close();

    gate.pop3.setSettings(testPeerSettings("POP3"));
    gate.SMTP.setSettings(testPeerSettings("SMTP"));
    gate.sMSG.fromAddress = gate.sMSG.senderAddress = "gate@example.com";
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

    QElapsedTimer timer;
    timer.start();
    int cycles = 0;
    for (;;) {
        gate.TimerTimer();
        gate.Timer.stop();
        ++cycles;
        QSqlDatabase db = gate.DB();
        if (!db.isOpen() && !db.open())
            fail(db.lastError().text());
        if (count(db, QStringLiteral("select count(*) from tIssues")) >= mails
            && count(db, QStringLiteral("select count(*) from tIssueHistory where Report = 0")) == 0)
            break;
        if (cycles > 100)
            fail(QStringLiteral("the mails were not all registered after 100 cycles"));
    }
    const double seconds = timer.nsecsElapsed() / 1e9;
    QTextStream(stdout) << "mails: " << mails << ", cycles: " << cycles << ", seconds: " << QString::number(seconds, 'f', 2)
                        << Qt::endl
                        << "mails per second (registered and notified): " << QString::number(mails / seconds, 'f', 1)
                        << Qt::endl;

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
