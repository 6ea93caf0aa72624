#pragma once

#include <QString>
#include <QStringList>

namespace vlm::schema {

// The revision of the schema that this program builds and upgrades to. It
// goes up with every change of the schema; migrate.sql stamps the same
// number into the database.
inline constexpr int Revision = 1;

// The schema files that create.sql includes, in its order: a new database
// runs them after its tables, the upgrade runs them on an existing one.
QStringList includedFiles();

// The text of a schema file compiled into the program (shared/sql/<name>);
// empty when the program does not carry it. A file holds several
// statements and PL/pgSQL bodies: it is run as a script, never prepared.
QString fileText(const QString &name);

}  // namespace vlm::schema
