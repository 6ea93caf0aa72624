#include <QApplication>

#include "fMainForm.h"
#include "version.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velmora"));
    QApplication::setApplicationVersion(QStringLiteral(VLM_VERSION_STRING));
    // The window hides in the notification area; the program ends through
    // its close or the Exit item, never because no window is visible.
    QApplication::setQuitOnLastWindowClosed(false);

    vlm::TMainForm window;
    if (!window.FormCreate())
        return 0;
    window.show();
    return app.exec();
}
