/*
 * Loads SQL text from compiled-in resource files keyed by "area/name", caching each text after its
 * first read, and lists every such resource as a sorted name.
 */
#include "statements.h"

#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QtDebug>

namespace vlm::db {

namespace {
const QString Root = QStringLiteral(":/statements/");
}

QString statement(const QString &area, const QString &name)
{
    static QMutex mutex;
    static QHash<QString, QString> cache;
    const QString key = area + QLatin1Char('/') + name;
    // Holding the lock through the file read keeps concurrent first calls for one key from reading
    // the file twice.
    QMutexLocker lock(&mutex);
    auto it = cache.constFind(key);
    if (it != cache.constEnd())
        return *it;
    QFile file(Root + key + QStringLiteral(".sql"));
    if (!file.open(QIODevice::ReadOnly)) {
        qCritical("statement %s is not compiled in", qPrintable(key));
        // A missing resource is logged, left out of the cache and returned as a null QString, so
        // each later call tries to read it again.
        return QString();
    }
    const QString text = QString::fromUtf8(file.readAll());
    cache.insert(key, text);
    return text;
}

QStringList statementNames()
{
    QStringList names;
    QDirIterator it(Root, {QStringLiteral("*.sql")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QString path = it.next().mid(Root.size());
        // Strips the root prefix and the four-character ".sql" suffix, so
        // ":/statements/mail/find.sql" becomes "mail/find".
        path.chop(4);
        names << path;
    }
    names.sort();
    return names;
}

}  // namespace vlm::db
