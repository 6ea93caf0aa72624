#include "schema.h"

#include <QFile>

// Resources of a static library are registered by name from the global
// namespace.
static void initSchemaResources()
{
    Q_INIT_RESOURCE(schema);
}

namespace vlm::schema {

QString requestTriggerText()
{
    initSchemaResources();
    QFile file(QStringLiteral(":/schema/trigger.sql"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

}  // namespace vlm::schema
