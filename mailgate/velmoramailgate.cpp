/*
 * Runs the gateway's service object. The constructor registers a named QPSQL database connection
 * and a repeating timer. ServiceExecute then finds the program's folder through /proc/self/exe,
 * locks it, checks and reads the settings file, configures the mail clients, the size limit and
 * the database, and starts the timer. Each timeout runs TimerTimer, which stops the timer, opens
 * the connection when it is closed, runs RunCycle, then restarts the timer or, after requestStop,
 * emits stopped. Logging goes through logLine, and LogFailure masks the passwords first.
 */
#include "velmoramailgate.h"

#include "db/connection.h"
#include "mailspool.h"
#include "settings.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QTextStream>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vlm {

namespace {

constexpr char SettingsFile[] = "pentrel_mail.ini";

// A port setting: a whole number from 1 to 65535.
bool parsePort(const QString &text, int *port)
{
    // At most five characters, all digits, so signs, inner spaces and values too large for toInt
    // are refused before the range check. "110" gives 110 and " 25 " gives 25; "+25", "0" and
    // "70000" are refused.
    const QString t = text.trimmed();
    if (t.isEmpty() || t.size() > 5)
        return false;
    for (QChar c : t)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    const int value = t.toInt();
    if (value < 1 || value > 65535)
        return false;
    *port = value;
    return true;
}

}  // namespace

void logLine(const QString &text)
{
    // One line per entry: the server's texts may hold line breaks.
    const QString line = text.simplified();
    // simplified turns every run of white space, line breaks included, into one space, so an entry
    // always takes one line.
    QTextStream(stderr) << "pentrel_mail: " << line << Qt::endl;
}


TVelmoraMailGate::TVelmoraMailGate(QObject *parent) : QObject(parent)
{
    GateStatements::load();
    // The counter gives each instance its own connection name (suffix 1, 2, ...), so two objects
    // never share or remove each other's connection.
    static int serial = 0;
    m_connectionName = QStringLiteral("VelmoraMailGate%1").arg(++serial);
    // Registering does not connect; the connection opens in TimerTimer.
    QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_connectionName);

    Timer.setInterval(TimerInterval);
    Timer.setSingleShot(false);
    connect(&Timer, &QTimer::timeout, this, &TVelmoraMailGate::TimerTimer);
}

mail::OutgoingMail TVelmoraMailGate::OutgoingTemplate() const
{
    mail::OutgoingMail m;
    m.charset = "windows-1251";
    m.mailer = "Velmora Mail Gate";
    m.extraHeaders = {{"Content-Language", "ru-RU"}};
    // The configured address is both the envelope sender and the From address.
    m.senderAddress = options.eMail.trimmed().toUtf8();
    m.fromAddress = m.senderAddress;
    return m;
}

QString TVelmoraMailGate::SpoolFolder() const
{
    return ServiceFolder + QStringLiteral("spool/");
}

QString TVelmoraMailGate::FailedFolder() const
{
    return SpoolFolder() + QStringLiteral("failed/");
}

LogFunction TVelmoraMailGate::Logger() const
{
    // The function keeps `this`, so it must not be called once the object is destroyed.
    return [this](const QString &text) { LogFailure(text); };
}

TVelmoraMailGate::~TVelmoraMailGate()
{
    // Closing the descriptor releases the folder lock.
    if (m_folderLock >= 0)
        ::close(m_folderLock);
    {
        // The handle lives in its own block so that it is gone before removeDatabase, which
        // expects no handle to the connection to remain.
        QSqlDatabase database = QSqlDatabase::database(m_connectionName, false);
        database.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
}

QSqlDatabase TVelmoraMailGate::DB() const
{
    return QSqlDatabase::database(m_connectionName, false);
}

bool TVelmoraMailGate::ServiceExecute()
{
    // The timer stops first, so no cycle starts while the settings are read again by a repeated
    // call.
    Timer.stop();
    // The program's own folder stands for the service's registration.
    const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    const QString folder = exe.isEmpty() ? QString() : QFileInfo(exe).absolutePath();
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        QTextStream(stderr) << "Service not found. Reinstall service." << Qt::endl;
        return false;
    }
    ServiceFolder = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');

    // One daemon per folder: two would fetch and register the same mails.
    if (m_folderLock < 0) {
        QString error;
        // The lock is taken once; a later call keeps the descriptor it already holds.
        m_folderLock = lockServiceFolder(folder, &error);
        if (m_folderLock < 0) {
            logLine(error);
            return false;
        }
    }

    const QString iniPath = ServiceFolder + QLatin1String(SettingsFile);
    struct stat info {};
    // When stat fails, for example because the file is missing, both checks are skipped and
    // readOptions gives empty values. The empty POP3Port then makes the start fail below.
    if (::stat(QFile::encodeName(iniPath).constData(), &info) == 0) {
        // The file holds three passwords.
        if (info.st_mode & (S_IRGRP | S_IROTH)) {
            logLine(QStringLiteral("%1 is readable by other users; it holds passwords: make it readable by its owner only (chmod 600)")
                        .arg(iniPath));
            return false;
        }
        // Opening the file once reports an unreadable file plainly, rather than letting it read as
        // empty settings.
        QFile probe(iniPath);
        if (!probe.open(QIODevice::ReadOnly)) {
            logLine(QStringLiteral("%1 cannot be read: %2").arg(iniPath, probe.errorString()));
            return false;
        }
    }

    options = readOptions(iniPath);

    // One mail server from its options; false (and logged) when the port
    // option `portKey` is not a port number.
    auto server = [&](const QString &host, const QString &user, const QString &password, const QString &port,
                      const char *portKey, mail::ServerSettings *settings) {
        settings->host = host;
        settings->user = user;
        settings->password = password;
        if (parsePort(port, &settings->port))
            return true;
        logLine(QStringLiteral("%1 in %2 is not a whole number from 1 to 65535").arg(QLatin1String(portKey), iniPath));
        return false;
    };
    mail::ServerSettings pop;
    mail::ServerSettings smtp;
    const MailGateOptions &o = options;
    // POP3 is checked first and || stops at the first bad port, so only one message is logged.
    if (!server(o.POP3Server, o.POP3Login, o.POP3Pass, o.POP3Port, "POP3Port", &pop)
        || !server(o.SMTPServer, o.SMTPLogin, o.SMTPPass, o.SMTPPort, "SMTPPort", &smtp))
        return false;
    pop3.setSettings(pop);
    SMTP.setSettings(smtp);
    if (!o.MaxMailSize.trimmed().isEmpty()) {
        bool valid = false;
        const qint64 megabytes = o.MaxMailSize.trimmed().toLongLong(&valid);
        // toLongLong refuses text that is not a whole number. The shift by 20 turns megabytes into
        // bytes: 100 gives 104857600, and the bound 1048576 gives 2 to the power 40, well inside
        // qint64. An empty MaxMailSize keeps the default of 100 megabytes.
        if (!valid || megabytes < 1 || megabytes > 1024 * 1024) {
            logLine(QStringLiteral("MaxMailSize in %1 is not a whole number of megabytes from 1 to 1048576").arg(iniPath));
            return false;
        }
        maxMailBytes = megabytes << 20;
    }

    QSqlDatabase database = DB();
    db::ConnectionSettings connection;
    connection.server = o.DBServer;
    connection.database = o.DBName;
    connection.user = o.DBLogin;
    connection.password = o.DBPass;
    connection.applicationName = QStringLiteral("Velmora Mail Gate");
    // Only the settings are set here; the connection opens in the first cycle.
    db::configure(database, connection);

    Timer.start();
    return true;
}

void TVelmoraMailGate::LogFailure(const QString &text) const
{
    // Only the passwords are secret; host names, logins and the address
    // help the reader of the log.
    QList<QPair<QString, QString>> values = {{QStringLiteral("DBPass"), options.DBPass},
                                             {QStringLiteral("POP3Pass"), options.POP3Pass},
                                             {QStringLiteral("SMTPPass"), options.SMTPPass}};
    // Longest first, so that a value inside another is not cut apart.
    std::sort(values.begin(), values.end(), [](const auto &a, const auto &b) { return a.second.size() > b.second.size(); });
    QString line = text;
    // Example: with one password abc and another abcdef, replacing abc first would turn abcdef
    // into a name followed by def, showing part of the longer one.
    for (const auto &[name, value] : std::as_const(values)) {
        if (!value.isEmpty())
            line.replace(value, QLatin1Char('<') + name + QLatin1Char('>'));
    }
    logLine(line);
}

int lockServiceFolder(const QString &folder, QString *error)
{
    // O_DIRECTORY makes the open fail when the path is not a folder. O_CLOEXEC keeps the
    // descriptor, and with it the lock, out of programs started later.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        *error = QStringLiteral("cannot open %1: %2").arg(folder, QString::fromLocal8Bit(strerror(errno)));
        return -1;
    }
    // With LOCK_NB the call fails at once with EWOULDBLOCK when another process holds the lock,
    // instead of waiting. errno is saved before close can change it.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        ::close(fd);
        *error = code == EWOULDBLOCK
                     ? QStringLiteral("another pentrel_mail already runs in %1; only one may use its folder").arg(folder)
                     : QStringLiteral("cannot lock %1: %2").arg(folder, QString::fromLocal8Bit(strerror(code)));
        return -1;
    }
    // The lock lasts as long as this descriptor stays open; the destructor closes it.
    return fd;
}

namespace {

// Type and context are dropped, so every Qt message of any level becomes one plain log line.
void prefixedMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    logLine(message);
}

// The database server's notices and warnings, called from inside libpq.
void serverNotice(void *, const char *message)
{
    // No exception may leave this function, since libpq calls it from C code.
    try {
        logLine(QString::fromUtf8(message));
    } catch (...) {
    }
}

}  // namespace

void installLogHandler()
{
    qInstallMessageHandler(prefixedMessage);
}

void TVelmoraMailGate::requestStop()
{
    // During a cycle only the flag takes effect; TimerTimer emits stopped when the cycle ends.
    m_stopRequested = true;
    Timer.stop();
    if (!m_inCycle)
        emit stopped();
}

void TVelmoraMailGate::TimerTimer()
{
    // The timer stays off while the cycle runs, so a long cycle queues no further timeouts and the
    // next cycle starts TimerInterval after this one ends.
    Timer.stop();
    m_inCycle = true;
    try {
        QSqlDatabase database = DB();
        if (!database.isOpen()) {
            if (!database.open())
                throw std::runtime_error(
                    QStringLiteral("cannot connect to the database: %1").arg(db::errorText(database.lastError())).toStdString());
            // The notice handler is set after each new open, since a reconnect gives a new server
            // connection.
            db::setNoticeHandler(database, serverNotice, nullptr);
        }
        RunCycle();
    } catch (const std::exception &e) {
        LogFailure(QStringLiteral("cycle failed: %1").arg(QString::fromStdString(e.what())));
        // Closing the connection after any failure makes the next cycle connect anew.
        QSqlDatabase database = DB();
        database.close();
    }
    // Both mail sessions end after every cycle, failed or not, so each cycle starts with fresh
    // server connections.
    if (pop3.connected())
        pop3.disconnect();
    if (SMTP.connected())
        SMTP.disconnect();
    m_inCycle = false;
    // A stop asked for during the cycle is carried out here: stopped is emitted and the timer is
    // not restarted.
    if (m_stopRequested)
        emit stopped();
    else
        Timer.start();
}

}  // namespace vlm
