#pragma once

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>

#include "hostwindow.h"

// A host window for tests: its program folder is a folder of the test's
// own, where the test writes the language files it needs.
class TestHost : public vlm::HostWindow
{
public:
    explicit TestHost(const QString &folder) : m_folder(folder) {}
    QString ProgramFolder() const override { return m_folder; }

private:
    QString m_folder;
};

// Points the per-user settings of this test program at a folder of its own.
inline void useOwnSettings(const QTemporaryDir &dir)
{
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
}

inline void clearSettings()
{
    QSettings settings(QStringLiteral("Brenwick"), QStringLiteral("VLM"));
    settings.clear();
    settings.sync();
}

inline bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(content) == content.size();
}
