#pragma once

#include <QString>

#include <sys/types.h>

namespace vlm {

// The systemd unit that runs the mail gateway as a service.
inline constexpr char ServiceUnitName[] = "velmoramailgate.service";
inline constexpr char ServiceUnitFolder[] = "/etc/systemd/system";
// The unprivileged account the service runs as.
inline constexpr char ServiceAccount[] = "velmoramail";

// The unit's text for the program at `exePath`.
QString serviceUnitText(const QString &exePath);

// Makes the spool folders in the program's `folder` ("spool/" and
// "spool/failed/") and gives them to `owner` and `group` with mode 700;
// the owner is changed only when running as root. False with `error` set
// when a folder cannot be made or given.
bool prepareSpoolFolders(const QString &folder, uid_t owner, gid_t group, QString *error);

// --install: creates the service account when missing, gives it the
// settings file (mode 600) and the spool folders, writes the unit, enables
// it. Returns the exit
// code; errors go to stderr.
int installService(const QString &exePath);

// --uninstall: disables and stops the service and removes the unit.
int uninstallService();

}  // namespace vlm
