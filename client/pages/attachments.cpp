// Copies of attachments on the operator's disk.
#include "pages/attachments.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QSaveFile>
#include <QStandardPaths>

namespace vlm::attachments {

namespace {

// The byte limit that plainName cuts a name to.
constexpr int MaxNameBytes = 255;

// Owner and user flags together give the folder mode 0700.
constexpr QFileDevice::Permissions OwnerFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadUser
    | QFileDevice::WriteUser | QFileDevice::ExeUser;
// Mode 0600: read and write for the owner only.
constexpr QFileDevice::Permissions OwnerFile =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser;

// Cuts `name` to `limit` bytes of UTF-8 without splitting a character.
QString cutToBytes(const QString &name, int limit)
{
    QString result;
    int bytes = 0;
    // Walks whole code points, so a character is kept or dropped as one. With limit 5 and "aé€",
    // the bytes run 1, then 1+2=3; € needs 3 more (6 > 5), so the result is "aé".
    for (const uint c : name.toUcs4()) {
        const QString one = QString::fromUcs4(reinterpret_cast<const char32_t *>(&c), 1);
        const int size = int(one.toUtf8().size());
        // Stops at the first character that does not fit rather than skipping it, so the result is
        // always a prefix of `name`.
        if (bytes + size > limit)
            break;
        result += one;
        bytes += size;
    }
    return result;
}

}  // namespace

QString folder()
{
    // The application name set in main is part of CacheLocation, so each program gets its own
    // folder.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)).filePath(QStringLiteral("attachments"));
}

bool ensureFolder(const QString &path)
{
    const QFileInfo info(path);
    // A link is refused even when it points to a folder.
    if (info.isSymLink())
        return false;
    if (!info.exists()) {
        const QString parent = info.absolutePath();
        // The parents are made with default rights; only the last folder gets OwnerFolder.
        if (!QDir().mkpath(parent) || !QDir().mkdir(path, OwnerFolder))
            return false;
    } else if (!info.isDir()) {
        return false;
    }
    // Also run on a folder that already exists, which takes away the rights of the group and of
    // others.
    return QFile::setPermissions(path, OwnerFolder);
}

QString plainName(const QString &stored, int fileId)
{
    QString name = stored;
    // Either separator counts: "C:\docs\a.txt" and "x/y/a.txt" both become "a.txt".
    const qsizetype cut = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    if (cut >= 0)
        name = name.mid(cut + 1);
    // Drops control and format characters such as newlines and direction marks.
    name.removeIf([](QChar c) { return c.category() == QChar::Other_Control || c.category() == QChar::Other_Format; });
    name = name.trimmed();
    // Suppose a name is longer than 255 bytes and has the suffix "pdf". Then ext is ".pdf" (4
    // bytes), the rest is cut to 251 bytes, and the extension is put back. A suffix longer than 16
    // characters counts as none, and the whole name is cut.
    if (name.toUtf8().size() > MaxNameBytes) {
        const QString suffix = QFileInfo(name).suffix();
        const QString ext = suffix.isEmpty() || suffix.size() > 16 ? QString() : QLatin1Char('.') + suffix;
        name = cutToBytes(name.left(name.size() - ext.size()), MaxNameBytes - int(ext.toUtf8().size())) + ext;
    }
    // The id makes the fallback name unique for each attachment.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        name = QStringLiteral("attachment-%1").arg(fileId);
    return name;
}

QString copyPath(const QString &folder, const QString &stored, int fileId)
{
    // Both paths are absolute and cleaned, so the parent of the copy can be compared with the
    // folder as text.
    const QString dir = QDir::cleanPath(QDir(folder).absolutePath());
    const QString path = QDir::cleanPath(QDir(dir).filePath(plainName(stored, fileId)));
    // Any name whose path would not sit directly in the folder gives an empty path.
    if (QFileInfo(path).absolutePath() != dir)
        return QString();
    return path;
}

bool runsAsProgram(const QString &name, const QByteArray &bytes)
{
    static const QStringList programSuffixes = {
        QStringLiteral("desktop"), QStringLiteral("sh"),   QStringLiteral("bash"), QStringLiteral("csh"),
        QStringLiteral("zsh"),     QStringLiteral("py"),   QStringLiteral("pl"),   QStringLiteral("rb"),
        QStringLiteral("run"),     QStringLiteral("bin"),  QStringLiteral("appimage"), QStringLiteral("jar"),
        QStringLiteral("exe"),     QStringLiteral("com"),  QStringLiteral("bat"),  QStringLiteral("cmd"),
        QStringLiteral("msi"),     QStringLiteral("scr"),  QStringLiteral("vbs"),  QStringLiteral("js"),
        QStringLiteral("ps1"),     QStringLiteral("deb"),  QStringLiteral("rpm"),  QStringLiteral("elf"),
    };
    // The suffix is compared in lower case, so "Setup.EXE" matches.
    if (programSuffixes.contains(QFileInfo(name).suffix().toLower()))
        return true;
    static const QStringList programTypes = {
        QStringLiteral("application/x-executable"),   QStringLiteral("application/x-sharedlib"),
        QStringLiteral("application/x-shellscript"),  QStringLiteral("application/x-desktop"),
        QStringLiteral("application/x-ms-dos-executable"), QStringLiteral("application/x-msdownload"),
        QStringLiteral("application/x-executable-script"), QStringLiteral("text/x-script"),
        QStringLiteral("application/java-archive"),   QStringLiteral("application/x-java-archive"),
    };
    // Looks at the contents as well as the name, so a program under a harmless name is still
    // found. inherits() also matches types derived from those listed.
    const QMimeType type = QMimeDatabase().mimeTypeForFileNameAndData(name, bytes);
    for (const QString &typeName : programTypes)
        if (type.inherits(typeName))
            return true;
    return false;
}

bool writeFile(const QString &path, const QByteArray &bytes, bool ownerOnly, QString *error)
{
    // A link at the copy's path is removed rather than written through.
    if (ownerOnly && QFileInfo(path).isSymLink())
        QFile::remove(path);
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and moves it to `path` only on commit().
    bool ok = file.open(QIODevice::WriteOnly);
    // The rights are set on the file being written, before any data goes into it.
    if (ok && ownerOnly)
        ok = file.setPermissions(OwnerFile);
    if (ok)
        ok = file.write(bytes) == bytes.size();
    if (ok)
        ok = file.commit();
    if (!ok) {
        if (error)
            *error = file.errorString();
        // Drops the temporary file, so any earlier file at `path` stays as it was.
        file.cancelWriting();
    }
    return ok;
}

}  // namespace vlm::attachments
