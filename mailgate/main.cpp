/*
 * Runs the mail gate as a long-running service, or with --install or --uninstall sets up or
 * removes its service unit. A SIGTERM handler writes one byte into a socket pair. A
 * QSocketNotifier on the other end asks the gate to stop from inside the event loop, and the
 * gate's stopped signal quits the application.
 */
#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QTextStream>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include "serviceunit.h"
#include "velmoramailgate.h"
#include "version.h"

namespace {

// The signal handler writes to index 1, and the notifier reads index 0.
int signalPipe[2] = {-1, -1};

// Does nothing but write one byte, which is async-signal-safe; a failed write is ignored.
void onTerminate(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

}  // namespace

int main(int argc, char *argv[])
{
    using namespace vlm;
    installLogHandler();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Velmora Mail Gate"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VLM_VERSION_STRING));

    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args == QStringList{QStringLiteral("--install")})
        return installService(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")));
    if (args == QStringList{QStringLiteral("--uninstall")})
        return uninstallService();
    if (!args.isEmpty()) {
        QTextStream(stderr) << "usage: pentrel_mail [--install | --uninstall]" << Qt::endl;
        return 2;
    }

    // SIGTERM reaches the event loop through a socket pair, so the cycle in
    // progress always finishes first.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
        logLine(QStringLiteral("cannot set up signal handling"));
        return 1;
    }
    struct sigaction action {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls are restarted instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);

    TVelmoraMailGate gate;
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &gate, [&gate] {
        char byte = 0;
        [[maybe_unused]] const ssize_t n = ::read(signalPipe[0], &byte, 1);
        gate.requestStop();
    });
    // Queued, so quit runs only after the code that emitted stopped has returned.
    QObject::connect(&gate, &TVelmoraMailGate::stopped, &app, &QCoreApplication::quit, Qt::QueuedConnection);

    // A failed start exits with 1 before the event loop runs.
    if (!gate.ServiceExecute())
        return 1;
    return app.exec();
}
