#include "schema.h"

#include <QFile>
#include <QRegularExpression>

// Resources of a static library are registered by name from the global
// namespace.
static void initSchemaResources()
{
    Q_INIT_RESOURCE(schema);
}

namespace vlm::schema {

QString fileText(const QString &name)
{
    initSchemaResources();
    QFile file(QStringLiteral(":/schema/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

QStringList includedFiles()
{
    // psql's include relative to the including file, one per line.
    static const QRegularExpression include(QStringLiteral("^\\\\ir\\s+(\\S+)\\s*$"),
                                            QRegularExpression::MultilineOption);
    QStringList files;
    auto it = include.globalMatch(fileText(QStringLiteral("create.sql")));
    while (it.hasNext())
        files << it.next().captured(1);
    return files;
}

}  // namespace vlm::schema
