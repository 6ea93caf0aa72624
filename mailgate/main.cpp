#include <QCoreApplication>
#include <QTextStream>

#include "version.h"

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Velmora Mail Gate"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VLM_VERSION_STRING));
    QTextStream(stdout) << "Velmora Mail Gate " << VLM_VERSION_STRING << Qt::endl;
    return 0;
}
