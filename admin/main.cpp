#include <QApplication>

#include "fMainForm.h"
#include "version.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // The login dialog sends the title to the server as the program's name.
    QApplication::setApplicationName(QStringLiteral("VLM Admin"));
    QApplication::setApplicationVersion(QStringLiteral(VLM_VERSION_STRING));

    vlm::admin::TMainForm window;
    if (!window.FormCreate())
        return 0;
    window.show();
    return app.exec();
}
