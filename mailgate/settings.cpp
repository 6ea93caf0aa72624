#include "settings.h"

#include <QFile>
#include <QHash>
#include <QStringList>

namespace {

// All keys of one section, by upper-cased name; the first occurrence wins.
QHash<QString, QString> readSection(const QString &path, const QString &section)
{
    QHash<QString, QString> keys;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return keys;
    const QString text = QString::fromUtf8(file.readAll());
    const QString wanted = section.toUpper();
    bool inSection = false;
    bool seen = false;
    for (QString line : text.split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (line.startsWith(QLatin1Char('[')) && line.contains(QLatin1Char(']'))) {
            const QString name = line.mid(1, line.indexOf(QLatin1Char(']')) - 1).trimmed().toUpper();
            // Only the first section of that name counts.
            inSection = !seen && name == wanted;
            seen = seen || inSection;
            continue;
        }
        if (!inSection)
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed().toUpper();
        QString value = line.mid(eq + 1).trimmed();
        if (value.size() >= 2
            && ((value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
                || (value.startsWith(QLatin1Char('\'')) && value.endsWith(QLatin1Char('\''))))) {
            value = value.mid(1, value.size() - 2);
        }
        value.truncate(2047);
        if (!keys.contains(key))
            keys.insert(key, value);
    }
    return keys;
}

}  // namespace

MailGateOptions readOptions(const QString &iniPath)
{
    const QHash<QString, QString> k = readSection(iniPath, QStringLiteral("Options"));
    auto get = [&](const char *name) { return k.value(QString::fromLatin1(name).toUpper()); };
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
    return o;
}
