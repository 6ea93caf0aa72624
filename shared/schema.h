#pragma once

#include <QString>

namespace vlm::schema {

// The text that creates (or replaces) the request trigger's functions and
// triggers: the same file that builds a new database. It holds
// PL/pgSQL, so it is run with exec(), never prepared.
QString requestTriggerText();

}  // namespace vlm::schema
