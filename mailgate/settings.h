#pragma once

#include <QString>

namespace vlm {

// The keys of section [Options] of pentrel_mail.ini.
struct MailGateOptions {
    QString eMail;
    QString DBServer;
    QString DBName;
    QString DBLogin;
    QString DBPass;
    QString POP3Server;
    QString POP3Login;
    QString POP3Pass;
    QString POP3Port;
    QString SMTPServer;
    QString SMTPLogin;
    QString SMTPPass;
    QString SMTPPort;
    // The largest mail registered, in megabytes; empty: the default.
    QString MaxMailSize;
};

// Reads [Options] of an INI file through vlm::IniFile (profile-string
// rules); a missing file, section or key reads as the empty text.
MailGateOptions readOptions(const QString &iniPath);

}  // namespace vlm
