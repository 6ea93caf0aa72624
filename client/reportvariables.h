#pragma once

#include <QList>

#include "report/reporttemplate.h"

namespace vlm {

// The run variables the client hands to every report, by the names the
// templates use: the Reports page's ten run parameters.
const QList<report::VariableInfo> &reportVariables();

}  // namespace vlm
