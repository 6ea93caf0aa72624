/*
 * Builds the full path of a report template from the reports folder and a bare file name, refusing
 * any name that could point outside that folder.
 */
#include "templatepath.h"

#include <QDir>

namespace vlm::report {

QString templatePath(const QString &reportsFolder, const QString &fileName, QString *error)
{
    // Every refusal goes through here, so the caller gets an empty path and, when it passed
    // `error`, the reason.
    auto refuse = [error](const QString &message) {
        if (error)
            *error = message;
        return QString();
    };
    if (reportsFolder.trimmed().isEmpty())
        return refuse(QStringLiteral("The reports folder is not set."));
    if (fileName.trimmed().isEmpty())
        return refuse(QStringLiteral("The report has no template file name."));
    // A separator, a NUL, "." or ".." would let the joined path leave the folder; "../x.xml" and
    // "sub/x.xml" are both refused.
    if (fileName.contains(u'/') || fileName.contains(u'\\') || fileName.contains(QChar(0)) || fileName == u"."
        || fileName == u"..")
        return refuse(QStringLiteral("\"%1\" is not a plain file name: the template must lie in the reports folder.")
                          .arg(fileName));
    if (error)
        error->clear();
    return QDir::cleanPath(reportsFolder + QDir::separator() + fileName);
}

}  // namespace vlm::report
