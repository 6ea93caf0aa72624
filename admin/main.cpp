#include <QApplication>
#include <QMainWindow>

#include "version.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VLM Admin"));
    QApplication::setApplicationVersion(QStringLiteral(VLM_VERSION_STRING));
    QMainWindow window;
    window.setObjectName(QStringLiteral("MainForm"));
    window.setWindowTitle(QStringLiteral("VLM Admin"));
    window.resize(700, 500);
    window.show();
    return app.exec();
}
