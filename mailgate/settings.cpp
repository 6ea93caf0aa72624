/*
 * Reads each key of section [Options] into the MailGateOptions field of the same name, with the
 * empty text as default. Values stay text here; ServiceExecute checks the ports and the size
 * later.
 */
#include "settings.h"

#include "ini/inifile.h"

namespace vlm {

MailGateOptions readOptions(const QString &iniPath)
{
    const IniFile ini(iniPath);
    auto get = [&](const char *name) {
        return ini.ReadString(QStringLiteral("Options"), QString::fromLatin1(name), QString());
    };
    MailGateOptions o;
    o.eMail = get("eMail");
    o.DBServer = get("DBServer");
    o.DBName = get("DBName");
    o.DBLogin = get("DBLogin");
    o.DBPass = get("DBPass");
    o.POP3Server = get("POP3Server");
    o.POP3Login = get("POP3Login");
    o.POP3Pass = get("POP3Pass");
    o.POP3Port = get("POP3Port");
    o.SMTPServer = get("SMTPServer");
    o.SMTPLogin = get("SMTPLogin");
    o.SMTPPass = get("SMTPPass");
    o.SMTPPort = get("SMTPPort");
    o.MaxMailSize = get("MaxMailSize");
    return o;
}

}  // namespace vlm
