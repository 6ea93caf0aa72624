#pragma once

#include <QString>

// The thirteen keys of section [Options] of pentrel_mail.ini.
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
};

// Reads [Options] of an INI file with the profile-string rules: section and
// key names without regard to case, the first of duplicate keys wins,
// values trimmed and cut at 2047 characters, and a missing file, section or
// key reads as the empty text.
MailGateOptions readOptions(const QString &iniPath);
