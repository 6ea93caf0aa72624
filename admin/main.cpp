#include <QApplication>
#include <QMainWindow>

#include "fmLogin.h"
#include "hostwindow.h"
#include "pubprocs.h"
#include "version.h"

namespace {

// Stands in for the main window until it is built: the host of the
// connection and the language file.
class MainForm : public QMainWindow, public vlm::HostWindow
{
public:
    MainForm()
    {
        setObjectName(QStringLiteral("MainForm"));
        setWindowTitle(QStringLiteral("VLM Admin"));
        resize(509, 392);
    }
};

}  // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("VLM Admin"));
    QApplication::setApplicationVersion(QStringLiteral(VLM_VERSION_STRING));

    MainForm window;
    vlm::LoadLanguage();
    window.DBServer().close();
    {
        vlm::TfrmLogin login;
        login.exec();
    }
    // Cancelled or closed without a connection: end without opening anything.
    if (!window.DBServer().isOpen())
        return 0;

    window.show();
    return app.exec();
}
