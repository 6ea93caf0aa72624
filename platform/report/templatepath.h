#pragma once

#include <QString>

namespace vlm::report {

// The path of a template in the reports folder. `fileName` must be a plain
// file name: no folder part, no "." or "..", not absolute, not empty. The
// folder and the name are joined with the platform's separator. Returns an
// empty string and fills `error` when either is refused.
QString templatePath(const QString &reportsFolder, const QString &fileName, QString *error = nullptr);

}  // namespace vlm::report
