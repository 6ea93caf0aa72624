#include <QApplication>
#include <QMainWindow>

#include "version.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velmora"));
    QApplication::setApplicationVersion(QStringLiteral(VLM_VERSION_STRING));
    QMainWindow window;
    window.setObjectName(QStringLiteral("MainForm"));
    window.setWindowTitle(QStringLiteral("Velmora"));
    window.resize(1000, 700);
    window.show();
    return app.exec();
}
