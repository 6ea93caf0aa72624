/*
 * Installs and removes the gateway as a systemd service. installService, which needs root, creates
 * the service account with useradd when getpwnam cannot find it. It then hands that account the
 * settings file (mode 600) and the spool folders through prepareSpoolFolders, writes the unit text
 * built by serviceUnitText, and runs systemctl daemon-reload and enable. uninstallService reverses
 * this: disable with --now, delete the unit file, reload. Each failing step writes one line
 * through logLine and makes the command return 1, and the steps already done stay done.
 */
#include "serviceunit.h"

#include "mailspool.h"
#include "velmoramailgate.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vlm {

namespace {

// A path as one word of a unit file: quoted, with \ and " escaped and %
// doubled so that systemd takes it literally.
QString unitWord(const QString &path)
{
    // Backslashes are escaped before quotes, otherwise the backslash put in front of each quote
    // would be doubled again. For example, x"y gives "x\"y" and 50% gives "50%%".
    QString p = path;
    p.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    p.replace(QLatin1Char('"'), QLatin1String("\\\""));
    p.replace(QLatin1Char('%'), QLatin1String("%%"));
    return QLatin1Char('"') + p + QLatin1Char('"');
}

// Waits up to 10 seconds for the command to start and 120 seconds for it to end. `output` gets the
// command's trimmed text, or Qt's error text when it never started. Returns true only for a normal
// exit with code 0, so a crash counts as a failure.
bool run(const QString &program, const QStringList &arguments, QString *output)
{
    QProcess process;
    // Standard error is merged with standard output so that the text logged after a failure
    // includes the command's own complaint.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(10000)) {
        *output = process.errorString();
        return false;
    }
    process.waitForFinished(120000);
    *output = QString::fromLocal8Bit(process.readAll()).trimmed();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

}  // namespace

// Handles spool before spool/failed, so the parent is made first. A std::runtime_error thrown by
// privateFolder becomes `error`. The first failure ends the loop and leaves any folder already
// made in place.
bool prepareSpoolFolders(const QString &folder, uid_t owner, gid_t group, QString *error)
{
    const QString spool = folder + QStringLiteral("/spool");
    for (const QString &path : {spool, spool + QStringLiteral("/failed")}) {
        try {
            privateFolder(path);
        } catch (const std::runtime_error &e) {
            *error = QString::fromStdString(e.what());
            return false;
        }
        // Ownership changes only with effective uid 0; otherwise the folders stay with the user
        // who runs the program.
        if (geteuid() == 0 && ::chown(QFile::encodeName(path).constData(), owner, group) != 0) {
            *error = QStringLiteral("cannot give %1 to the service account: %2")
                         .arg(path, QString::fromLocal8Bit(strerror(errno)));
            return false;
        }
    }
    return true;
}

// Example: for /opt/gate/gate the unit gets ExecStart="/opt/gate/gate", WorkingDirectory=/opt/gate
// and ReadWritePaths="/opt/gate/spool". ExecStart and ReadWritePaths go through unitWord,
// WorkingDirectory only has % doubled, and the account name goes in as it is.
QString serviceUnitText(const QString &exePath)
{
    const QString folder = QFileInfo(exePath).absolutePath();
    // The service writes only into its spool; the rest of its folder stays
    // read-only to it.
    const QString spool = folder + QStringLiteral("/spool");
    const QString account = QLatin1String(ServiceAccount);
    // ProtectSystem=strict makes the whole file system read-only to the service except
    // ReadWritePaths, so only the spool can be written. UMask=0077 keeps the files it makes
    // private to its account. KillSignal=SIGTERM with TimeoutStopSec=300 gives requestStop up to
    // five minutes to let a running cycle end.
    return QStringLiteral(
               "[Unit]\n"
               "Description=Velmora Mail Gate\n"
               "Wants=network-online.target\n"
               "After=network-online.target\n"
               "\n"
               "[Service]\n"
               "Type=simple\n"
               "ExecStart=%1\n"
               "User=%2\n"
               "Group=%2\n"
               "WorkingDirectory=%3\n"
               "KillSignal=SIGTERM\n"
               "Restart=on-failure\n"
               "RestartSec=10\n"
               "TimeoutStopSec=300\n"
               "UMask=0077\n"
               "NoNewPrivileges=yes\n"
               "ProtectSystem=strict\n"
               "ProtectHome=read-only\n"
               "ReadWritePaths=%4\n"
               "PrivateTmp=yes\n"
               "PrivateDevices=yes\n"
               "ProtectKernelTunables=yes\n"
               "ProtectKernelModules=yes\n"
               "ProtectKernelLogs=yes\n"
               "ProtectControlGroups=yes\n"
               "ProtectClock=yes\n"
               "ProtectHostname=yes\n"
               "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6\n"
               "RestrictNamespaces=yes\n"
               "RestrictRealtime=yes\n"
               "RestrictSUIDSGID=yes\n"
               "LockPersonality=yes\n"
               "SystemCallArchitectures=native\n"
               "\n"
               "[Install]\n"
               "WantedBy=multi-user.target\n")
        .arg(unitWord(exePath), account, QString(folder).replace(QLatin1Char('%'), QLatin1String("%%")), unitWord(spool));
}

// Returns 0 on success and 1 after logging the first failure. The account is found or created
// first because every later step needs its uid and gid.
int installService(const QString &exePath)
{
    if (geteuid() != 0) {
        logLine(QStringLiteral("--install needs root"));
        return 1;
    }
    QString output;
    // Only a missing account is created: a system account with no home folder and a shell that
    // refuses logins. An existing account is used as it is.
    if (!getpwnam(ServiceAccount)
        && !run(QStringLiteral("useradd"),
                {QStringLiteral("--system"), QStringLiteral("--no-create-home"), QStringLiteral("--home-dir"),
                 QStringLiteral("/nonexistent"), QStringLiteral("--shell"), QStringLiteral("/usr/sbin/nologin"),
                 QLatin1String(ServiceAccount)},
                &output)) {
        logLine(QStringLiteral("cannot create the account %1: %2").arg(QLatin1String(ServiceAccount), output));
        return 1;
    }
    // Looked up again after useradd because the command gives no uid or gid back; a second null
    // means the account still cannot be found.
    const passwd *account = getpwnam(ServiceAccount);
    if (!account) {
        logLine(QStringLiteral("the account %1 is missing").arg(QLatin1String(ServiceAccount)));
        return 1;
    }
    // The settings file holds passwords: the service's account alone reads it.
    const QString ini = QFileInfo(exePath).absolutePath() + QStringLiteral("/pentrel_mail.ini");
    const QByteArray iniName = QFile::encodeName(ini);
    // A missing settings file is not an error here. chmod runs only after chown succeeds, because
    // || stops at the first failure.
    if (QFileInfo::exists(ini)
        && (chown(iniName.constData(), account->pw_uid, account->pw_gid) != 0 || chmod(iniName.constData(), 0600) != 0)) {
        logLine(QStringLiteral("cannot give %1 to the account %2").arg(ini, QLatin1String(ServiceAccount)));
        return 1;
    }
    // Every cycle keeps mails in the spool beside the program.
    QString error;
    if (!prepareSpoolFolders(QFileInfo(exePath).absolutePath(), account->pw_uid, account->pw_gid, &error)) {
        logLine(error);
        return 1;
    }

    // QSaveFile writes to a temporary file and renames it on commit, so a failed write leaves any
    // earlier unit file as it was.
    QSaveFile unit(QLatin1String(ServiceUnitFolder) + QLatin1Char('/') + QLatin1String(ServiceUnitName));
    if (!unit.open(QIODevice::WriteOnly) || unit.write(serviceUnitText(exePath).toUtf8()) < 0 || !unit.commit()) {
        logLine(QStringLiteral("cannot write %1: %2").arg(unit.fileName(), unit.errorString()));
        return 1;
    }
    // Mode 644: root may rewrite the unit, and everyone may read it.
    QFile::setPermissions(unit.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                               | QFileDevice::ReadOther);
    // daemon-reload runs first so that systemd has read the new text when enable runs. enable runs
    // only when the reload succeeded, and `output` then holds the text of whichever command
    // failed.
    if (!run(QStringLiteral("systemctl"), {QStringLiteral("daemon-reload")}, &output)
        || !run(QStringLiteral("systemctl"), {QStringLiteral("enable"), QLatin1String(ServiceUnitName)}, &output)) {
        logLine(QStringLiteral("the unit is written, but systemctl failed: %1").arg(output));
        return 1;
    }
    return 0;
}

// Needs root; returns 0 on success and 1 after logging. Stopping and disabling come before the
// file is removed, so systemd still knows the unit when it stops it.
int uninstallService()
{
    if (geteuid() != 0) {
        logLine(QStringLiteral("--uninstall needs root"));
        return 1;
    }
    QString output;
    // Fails harmlessly when the unit is not loaded.
    run(QStringLiteral("systemctl"), {QStringLiteral("disable"), QStringLiteral("--now"), QLatin1String(ServiceUnitName)}, &output);
    const QString path = QLatin1String(ServiceUnitFolder) + QLatin1Char('/') + QLatin1String(ServiceUnitName);
    // An absent unit file counts as removed, so uninstalling twice succeeds.
    if (QFile::exists(path) && !QFile::remove(path)) {
        logLine(QStringLiteral("cannot remove %1").arg(path));
        return 1;
    }
    // The reload makes systemd drop the removed unit.
    if (!run(QStringLiteral("systemctl"), {QStringLiteral("daemon-reload")}, &output)) {
        logLine(QStringLiteral("the unit is removed, but systemctl failed: %1").arg(output));
        return 1;
    }
    return 0;
}

}  // namespace vlm
