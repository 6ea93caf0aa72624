#pragma once

#include <QString>

// The systemd unit that runs the mail gateway as a service.
inline constexpr char ServiceUnitName[] = "velmoramailgate.service";
inline constexpr char ServiceUnitFolder[] = "/etc/systemd/system";
// The unprivileged account the service runs as.
inline constexpr char ServiceAccount[] = "velmoramail";

// The unit's text for the program at `exePath`.
QString serviceUnitText(const QString &exePath);

// --install: creates the service account when missing, gives it the
// settings file (mode 600), writes the unit, enables it. Returns the exit
// code; errors go to stderr.
int installService(const QString &exePath);

// --uninstall: disables and stops the service and removes the unit.
int uninstallService();
