#pragma once

#include <QHash>
#include <QString>

namespace vlm {

// Read-only access to an INI file with the classic profile-string rules:
// - a section starts with a line "[name]"; each entry is "key=value";
// - section and key names are compared without regard to case (Cyrillic
//   included) and without their surrounding blanks;
// - of two entries with the same key in a section the first one counts,
//   and a section that appears twice adds its keys to the first one;
// - a value loses its surrounding blanks, then one pair of enclosing
//   double or single quotes, and is cut at 2047 characters;
// - lines starting with ';' are comments, lines without '=' are ignored;
// - a missing file, section or key gives the caller's default, an existing
//   empty value gives an empty text.
// The file is UTF-8, with or without a byte-order mark, and may use CRLF
// line ends. It is read once when the object is constructed.
class IniFile
{
public:
    static constexpr int MaxValueLength = 2047;

    IniFile() = default;
    explicit IniFile(const QString &fileName);

    QString fileName() const { return m_fileName; }

    QString ReadString(const QString &section, const QString &key, const QString &defaultValue) const;

    // True when the section holds the key (even with an empty value).
    bool ValueExists(const QString &section, const QString &key) const;

private:
    static QString fold(const QString &name);
    void parse(const QByteArray &content);

    QString m_fileName;
    // folded section name -> folded key name -> value
    QHash<QString, QHash<QString, QString>> m_sections;
};

}  // namespace vlm
