/*
 * Checks the mail gate from outside and from inside. Most slots copy the built program into a
 * temporary folder, write a settings file beside it, run it as a child process, and judge its exit
 * code and standard error. The other slots call the settings reader, the service unit text, the
 * spool and lock helpers, and the failure log directly. Settings text comes from iniText, which
 * plants three passwords, and verifyNoSecrets then checks that none of them reaches the program's
 * output. The cycle tests set up local TCP servers to control what the database connection meets.
 */
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <QDir>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include "serviceunit.h"
#include "settings.h"
#include "stderrcapture.h"
#include "velmoramailgate.h"

using namespace vlm;

namespace {

// These are the three passwords iniText writes into the settings; verifyNoSecrets looks for each
// of them in the program's output, so none of them may occur in an ordinary message by chance.
const QByteArray Secrets[] = {"DbSecret-1", "PopSecret-2", "SmtpSecret-3"};

// Builds a complete [Options] section in which only the two ports and the database server vary.
// dbServer lets the cycle tests point the database connection at a local port they control; the
// other tests keep the default because the program stops before any cycle.
QByteArray iniText(const QByteArray &pop3Port, const QByteArray &smtpPort, const QByteArray &dbServer = "127.0.0.1:1")
{
    return "[Options]\n"
           "eMail=gate@example.com\n"
           "DBServer=" + dbServer + "\n"
           "DBName=velmora\n"
           "DBLogin=vlm_gate\n"
           "DBPass=" + Secrets[0] + "\n"
           "POP3Server=127.0.0.1\n"
           "POP3Login=gate\n"
           "POP3Pass=" + Secrets[1] + "\n"
           "POP3Port=" + pop3Port + "\n"
           "SMTPServer=127.0.0.1\n"
           "SMTPLogin=gate\n"
           "SMTPPass=" + Secrets[2] + "\n"
           "SMTPPort=" + smtpPort + "\n";
}

// A copy of the program in a folder of its own, where it looks for its
// settings.
class Installed
{
public:
    // ok is false when the temporary folder could not be made or the copy failed, and every test
    // checks it first so a missing VLM_RUNTIME_DIR does not show up as an unrelated failure of the
    // program.
    Installed()
    {
        const QString source = qEnvironmentVariable("VLM_RUNTIME_DIR") + QStringLiteral("/pentrel_mail");
        program = dir.filePath(QStringLiteral("pentrel_mail"));
        ok = dir.isValid() && QFile::copy(source, program);
    }
    // Writes pentrel_mail.ini beside the copied program, then sets its permissions, owner read and
    // write by default; readableByOthers passes wider ones to make the program refuse the file.
    // Returns false if the open fails, the write is short, or the permission change fails.
    bool writeSettings(const QByteArray &text, QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner)
    {
        QFile file(dir.filePath(QStringLiteral("pentrel_mail.ini")));
        return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.setPermissions(permissions);
    }
    // Starts the copy with no arguments; the caller owns the QProcess and does the waiting.
    void start(QProcess &process) const
    {
        process.setProgram(program);
        process.start();
    }

    // Removed with its contents when the Installed object goes out of scope, so each test gets a
    // fresh folder and no settings file carries over to the next test.
    QTemporaryDir dir;
    QString program;
    bool ok = false;
};

// The whole output becomes the failure message, so a leaked password is shown in context.
void verifyNoSecrets(const QByteArray &output)
{
    for (const QByteArray &secret : Secrets)
        QVERIFY2(!output.contains(secret), output.constData());
}

}  // namespace

class TestMailGate : public QObject
{
    Q_OBJECT
private slots:
    void readOptions_data();
    void readOptions();
    void missingSettings();
    void badPort_data();
    void badPort();
    void readableByOthers_data();
    void readableByOthers();
    void startsAndStops();
    void sigtermDuringCycle();
    void unitText();
    void spoolFolders();
    void secondDaemonRefused();
    void logLines();
};

// The rows give the reader's rules. Section and key names match in any case. Blanks and a CR
// before the line end are trimmed. The first of two equal keys wins. Surrounding quotes go while
// inner blanks stay. Keys outside [Options] are ignored. A 3000-character value is cut to 2047
// characters, and two UTF-8 bytes become one character.
void TestMailGate::readOptions_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("pop3Port");
    QTest::addColumn<QString>("dbPass");
    QTest::newRow("plain") << QByteArray("[Options]\nPOP3Port=110\nDBPass=x\n") << "110" << "x";
    QTest::newRow("names in any case") << QByteArray("[options]\npop3port = 110 \r\ndbpass=x\r\n") << "110" << "x";
    QTest::newRow("first duplicate wins") << QByteArray("[Options]\nPOP3Port=110\nPOP3Port=995\n") << "110" << "";
    QTest::newRow("quotes removed") << QByteArray("[Options]\nDBPass=\" a b \"\n") << "" << " a b ";
    QTest::newRow("other section") << QByteArray("[Other]\nPOP3Port=110\n[Options]\nDBPass=y\n") << "" << "y";
    QTest::newRow("value cut") << QByteArray("[Options]\nDBPass=" + QByteArray(3000, 'p') + "\n") << ""
                               << QString(2047, QLatin1Char('p'));
    QTest::newRow("UTF-8 value") << QByteArray("[Options]\nDBPass=\xD0\x9F\n") << "" << QStringLiteral("\u041F");
}

void TestMailGate::readOptions()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, pop3Port);
    QFETCH(QString, dbPass);
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("a.ini")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.close();
    // The global readOptions is written with :: because the slot of the same name would otherwise
    // hide it inside this class.
    const MailGateOptions o = ::readOptions(file.fileName());
    QCOMPARE(o.POP3Port, pop3Port);
    QCOMPARE(o.DBPass, dbPass);
    // A missing file gives empty options rather than a failure; missingSettings relies on this, as
    // the program with no file then reports POP3Port.
    QVERIFY(::readOptions(dir.filePath(QStringLiteral("missing.ini"))).POP3Port.isEmpty());
}

void TestMailGate::missingSettings()
{
    Installed gate;
    QVERIFY(gate.ok);
    QProcess process;
    gate.start(process);
    // With no settings file at all, the program must end by itself within 10 s, with a normal
    // exit, a non-zero code and an error naming POP3Port.
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY(process.exitCode() != 0);
    const QByteArray err = process.readAllStandardError();
    QVERIFY2(err.contains("POP3Port"), err.constData());
}

void TestMailGate::badPort_data()
{
    QTest::addColumn<QByteArray>("pop3Port");
    QTest::addColumn<QByteArray>("smtpPort");
    QTest::addColumn<QByteArray>("named");
    // Each row spoils one port. The SMTP rows keep POP3Port at a valid 110, so the error can only
    // come from SMTPPort. Zero and 65536 are refused, along with a sign, a fraction, letters and
    // an empty value.
    QTest::newRow("empty") << QByteArray("") << QByteArray("25") << QByteArray("POP3Port");
    QTest::newRow("letters") << QByteArray("abc") << QByteArray("25") << QByteArray("POP3Port");
    QTest::newRow("zero") << QByteArray("0") << QByteArray("25") << QByteArray("POP3Port");
    QTest::newRow("too large") << QByteArray("65536") << QByteArray("25") << QByteArray("POP3Port");
    QTest::newRow("negative") << QByteArray("-1") << QByteArray("25") << QByteArray("POP3Port");
    QTest::newRow("fraction") << QByteArray("110.5") << QByteArray("25") << QByteArray("POP3Port");
    QTest::newRow("SMTP letters") << QByteArray("110") << QByteArray("smtp") << QByteArray("SMTPPort");
    QTest::newRow("SMTP empty") << QByteArray("110") << QByteArray("") << QByteArray("SMTPPort");
}

void TestMailGate::badPort()
{
    QFETCH(QByteArray, pop3Port);
    QFETCH(QByteArray, smtpPort);
    QFETCH(QByteArray, named);
    Installed gate;
    QVERIFY(gate.ok);
    QVERIFY(gate.writeSettings(iniText(pop3Port, smtpPort)));
    QProcess process;
    gate.start(process);
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    // Exit code 1 is checked exactly here, whereas missingSettings only needs a non-zero code.
    QCOMPARE(process.exitCode(), 1);
    const QByteArray err = process.readAllStandardError();
    QVERIFY2(err.contains(named), err.constData());
    verifyNoSecrets(err);
}

void TestMailGate::readableByOthers_data()
{
    QTest::addColumn<int>("permissions");
    // Either extra read bit on its own must make the program refuse the file, even though every
    // value in it is valid.
    QTest::newRow("group") << int(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    QTest::newRow("others") << int(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
}

void TestMailGate::readableByOthers()
{
    QFETCH(int, permissions);
    Installed gate;
    QVERIFY(gate.ok);
    QVERIFY(gate.writeSettings(iniText("110", "25"), QFile::Permissions(permissions)));
    QProcess process;
    gate.start(process);
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 1);
    const QByteArray err = process.readAllStandardError();
    QVERIFY2(err.contains("readable by other users"), err.constData());
    verifyNoSecrets(err);
}

void TestMailGate::startsAndStops()
{
    // Good settings: nothing is connected at start, the first cycle comes
    // after 5 s and reports its failure (no database there) in one line
    // without secrets; SIGTERM ends the program.
    QTcpServer refusing;
    // Listening on port 0 picks a free port, and closing at once leaves a port on which any
    // connection is refused.
    QVERIFY(refusing.listen(QHostAddress::LocalHost));
    const quint16 port = refusing.serverPort();
    refusing.close();  // nothing listens there now
    Installed gate;
    QVERIFY(gate.ok);
    QVERIFY(gate.writeSettings(iniText("110", "25", "127.0.0.1:" + QByteArray::number(port))));
    QProcess process;
    gate.start(process);
    QVERIFY(process.waitForStarted());
    // Three seconds falls inside the 5 s before the first cycle, so empty error output here shows
    // that starting alone logs nothing.
    QTest::qWait(3000);
    QCOMPARE(process.state(), QProcess::Running);
    QByteArray err = process.readAllStandardError();
    QVERIFY(err.isEmpty());
    // readAllStandardError drains the buffer, so each poll appends to err instead of replacing it.
    // Polling for 8 s from the 3 s mark covers the cycle due at 5 s.
    QTRY_VERIFY_WITH_TIMEOUT((err += process.readAllStandardError()).contains("cycle failed"), 8000);
    verifyNoSecrets(err);
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    // SIGTERM must lead to a normal exit with code 0, not to death by the signal.
    QVERIFY(process.waitForFinished(5000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
}

void TestMailGate::sigtermDuringCycle()
{
    // The database "server" accepts the connection and says nothing for a
    // while: the cycle hangs in the connection. SIGTERM then waits for the
    // cycle to end.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    QList<QTcpSocket *> held;
    // Every accepted socket is kept open and never read or written, so the database connection
    // neither fails nor completes.
    connect(&silent, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket *s = silent.nextPendingConnection())
            held.append(s);
    });
    Installed gate;
    QVERIFY(gate.ok);
    QVERIFY(gate.writeSettings(iniText("110", "25", "127.0.0.1:" + QByteArray::number(silent.serverPort()))));
    QProcess process;
    gate.start(process);
    // Waits until the program's first cycle has connected; the short wait after it gives the
    // connection attempt time to be under way before the signal arrives.
    QTRY_VERIFY_WITH_TIMEOUT(!held.isEmpty(), 10000);
    QTest::qWait(200);
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    // Still running 1.5 s after SIGTERM shows that the program waits for the hanging cycle instead
    // of ending at once.
    QTest::qWait(1500);
    QCOMPARE(process.state(), QProcess::Running);  // the cycle goes on
    // Aborting the held sockets makes the connection fail, which ends the cycle with its failure
    // line and lets the pending SIGTERM take effect.
    for (QTcpSocket *s : std::as_const(held))
        s->abort();
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    const QByteArray err = process.readAllStandardError();
    QVERIFY2(err.contains("cycle failed"), err.constData());
    QCOMPARE(err.count('\n'), 1);  // one line for the failed cycle, no new cycle
    verifyNoSecrets(err);
    // Host names show as they are; only passwords are hidden.
    QVERIFY2(err.contains("\"127.0.0.1\""), err.constData());
    // Hidden values appear as a placeholder of the form <Name>, as logLines shows. Text ending in
    // Server> would be a placeholder for a server option, so its absence means no host was masked.
    QVERIFY2(!err.contains("Server>"), err.constData());
    qDeleteAll(held);
}

void TestMailGate::unitText()
{
    // The path holds a blank and a percent sign, so the unit must quote the path and double the
    // percent, because systemd reads a single % as the start of a specifier.
    const QString text = serviceUnitText(QStringLiteral("/opt/velmora 1/100%/pentrel_mail"));
    QVERIFY(text.contains(QStringLiteral("Description=Velmora Mail Gate\n")));
    QVERIFY(text.contains(QStringLiteral("ExecStart=\"/opt/velmora 1/100%%/pentrel_mail\"\n")));
    QVERIFY(text.contains(QStringLiteral("User=velmoramail\n")));
    QVERIFY(text.contains(QStringLiteral("NoNewPrivileges=yes\n")));
    QVERIFY(text.contains(QStringLiteral("ProtectSystem=strict\n")));
    QVERIFY(text.contains(QStringLiteral("WantedBy=multi-user.target\n")));
    // Only the spool is writable for the service.
    QVERIFY(text.contains(QStringLiteral("ReadWritePaths=\"/opt/velmora 1/100%%/spool\"\n")));
    QCOMPARE(text.count(QStringLiteral("ReadWritePaths=")), 1);
    // A daemon that fails is started again.
    QVERIFY(text.contains(QStringLiteral("Restart=on-failure\n")));
}

void TestMailGate::spoolFolders()
{
    // --install's preparation of the spool, in a folder of the test's own
    // (owned by the current account; the owner changes only as root).
    QTemporaryDir dir;
    QString error;
    const QString spool = dir.path() + QStringLiteral("/spool");
    QDir().mkpath(spool);
    // The spool starts with read and search rights for others, so the later check for mode 0700
    // proves that prepareSpoolFolders narrows an existing folder rather than only setting the mode
    // on folders it creates.
    QFile::setPermissions(spool, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                     | QFileDevice::ReadOther | QFileDevice::ExeOther);
    for (int run = 0; run < 2; ++run) {  // a second install finds them made
        // prepareSpoolFolders gets the base folder and must leave spool and spool/failed inside
        // it. Passing the current account as owner lets the test run without root.
        QVERIFY2(prepareSpoolFolders(dir.path(), getuid(), getgid(), &error), qPrintable(error));
        for (const QString &path : {spool, spool + QStringLiteral("/failed")}) {
            struct stat st{};
            QVERIFY(::stat(QFile::encodeName(path).constData(), &st) == 0);
            QVERIFY(S_ISDIR(st.st_mode));
            // Masking with 07777 drops the file-type bits, so only the permission, setuid, setgid
            // and sticky bits are compared.
            QCOMPARE(st.st_mode & 07777, mode_t(0700));
            QCOMPARE(st.st_uid, getuid());
        }
    }
    // A file where the folder should be is an error, not a folder.
    QTemporaryDir other;
    QFile blocker(other.path() + QStringLiteral("/spool"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Failure comes back through the return value, and error holds a message naming the spool.
    QVERIFY(!prepareSpoolFolders(other.path(), getuid(), getgid(), &error));
    QVERIFY(error.contains(QStringLiteral("spool")));
}

void TestMailGate::secondDaemonRefused()
{
    // The folder is taken: a second program on it ends at once with a
    // clear message; the lock goes with the first one.
    Installed gate;
    QVERIFY(gate.ok);
    QVERIFY(gate.writeSettings(iniText("110", "25")));
    QString error;
    // lockServiceFolder returns a descriptor of at least 0 while it holds the lock, or -1 with
    // error set. A second call from this same process is refused too, so the refusal does not
    // depend on the caller being another process.
    const int lock = lockServiceFolder(gate.dir.path(), &error);
    QVERIFY2(lock >= 0, qPrintable(error));
    QCOMPARE(lockServiceFolder(gate.dir.path(), &error), -1);
    QVERIFY(error.contains(QStringLiteral("already runs")));
    QProcess process;
    // The started copy meets the lock this test holds, so it must stop at once with exit code 1
    // and the message at the very start of its error output.
    gate.start(process);
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 1);
    const QByteArray err = process.readAllStandardError();
    QVERIFY2(err.startsWith("pentrel_mail: another pentrel_mail already runs in "), err.constData());
    ::close(lock);
    // Once the held descriptor is closed, the folder can be locked again, which shows the lock
    // ends with the descriptor that held it.
    const int again = lockServiceFolder(gate.dir.path(), &error);
    QVERIFY2(again >= 0, qPrintable(error));
    ::close(again);
}

void TestMailGate::logLines()
{
    // Only the passwords are hidden: a host, a login or a word that holds
    // one stays as it is. Qt's own warnings carry the program's prefix.
    TVelmoraMailGate gate;
    // Only the password options hold values that LogFailure hides. The host and the logins are set
    // as well, so the expected line can show them kept.
    gate.options.POP3Server = QStringLiteral("127.0.0.1");
    gate.options.POP3Login = QStringLiteral("gate");
    gate.options.DBLogin = QStringLiteral("vlm");
    gate.options.DBPass = QStringLiteral("DbSecret-1");
    gate.options.POP3Pass = QStringLiteral("gate-pw");
    StderrCapture err;
    gate.LogFailure(QStringLiteral("gateway at 127.0.0.1 refused vlm: DbSecret-1, gate-pw"));
    // installLogHandler sends Qt messages to standard error with the program's prefix. Installing
    // nullptr right after restores Qt's default handler for the rest of the test run.
    installLogHandler();
    qWarning("QPSQL: driver warning");
    qInstallMessageHandler(nullptr);
    const QByteArray text = err.text();
    QCOMPARE(text, QByteArray("pentrel_mail: gateway at 127.0.0.1 refused vlm: <DBPass>, <POP3Pass>\n"
                              "pentrel_mail: QPSQL: driver warning\n"));
}

QTEST_GUILESS_MAIN(TestMailGate)
#include "tst_mailgate.moc"
