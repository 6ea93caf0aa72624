#include "schema.h"

#include <QFile>

namespace vlm::schema {

QString requestTriggerText()
{
    QFile file(QStringLiteral(":/schema/trigger.sql"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

}  // namespace vlm::schema
