/*
 * Reads the whole file once, at construction, into a two-level hash of folded section and key
 * names; ReadString and ValueExists fold their arguments the same way before looking them up. An
 * unreadable file leaves the hash empty, so every lookup gives the caller's default.
 */
#include "ini/inifile.h"

#include <QFile>
#include <QStringView>

namespace vlm {

IniFile::IniFile(const QString &fileName)
    : m_fileName(fileName)
{
    QFile file(fileName);
    if (file.open(QIODevice::ReadOnly))
        parse(file.readAll());
}

QString IniFile::fold(const QString &name)
{
    return name.trimmed().toCaseFolded();
}

void IniFile::parse(const QByteArray &content)
{
    QString text = QString::fromUtf8(content);
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);

    QHash<QString, QString> *section = nullptr;
    // Splitting on '\n' and then chopping a trailing '\r' handles both LF and CRLF line ends.
    const auto lines = QStringView(text).split(QLatin1Char('\n'));
    for (QStringView line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            const qsizetype close = line.indexOf(QLatin1Char(']'));
            // A header without ']' takes the rest of the line as its name, so "[Main" names the
            // section main.
            const QStringView name = close < 0 ? line.mid(1) : line.mid(1, close - 1);
            // operator[] creates the section or returns the existing one, which is how a repeated
            // section adds its keys to the first.
            section = &m_sections[fold(name.toString())];
            continue;
        }
        if (!section)
            continue;  // an entry before the first section belongs to none
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        const QString key = fold(line.left(eq).toString());
        if (key.isEmpty() || section->contains(key))
            continue;  // the first of duplicate keys wins
        QStringView value = line.mid(eq + 1).trimmed();
        // Quotes come off only when both ends hold the same quote mark: 'a' gives a, while "a'
        // stays as written.
        if (value.size() >= 2
            && (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\''))
            && value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        if (value.size() > MaxValueLength) {
            value = value.left(MaxValueLength);
            if (value.back().isHighSurrogate())
                value.chop(1);  // never keep half of a character
        }
        section->insert(key, value.toString());
    }
}

bool IniFile::ValueExists(const QString &section, const QString &key) const
{
    const auto s = m_sections.constFind(fold(section));
    return s != m_sections.cend() && s->contains(fold(key));
}

QString IniFile::ReadString(const QString &section, const QString &key, const QString &defaultValue) const
{
    const auto s = m_sections.constFind(fold(section));
    if (s == m_sections.cend())
        return defaultValue;
    const auto v = s->constFind(fold(key));
    return v == s->cend() ? defaultValue : *v;
}

}  // namespace vlm
