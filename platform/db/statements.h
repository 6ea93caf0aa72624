#pragma once

#include <QString>
#include <QStringList>

namespace vlm::db {

// SQL text lives in named statement files compiled in as resources under
// ":/statements/<area>/<name>.sql". The text is read once and cached.
QString statement(const QString &area, const QString &name);

// Every statement compiled into the program, as "area/name".
QStringList statementNames();

}  // namespace vlm::db
