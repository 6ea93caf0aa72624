#pragma once

#include <QList>

class QWidget;

namespace vlm {

// Every window class of the desktop programs registers a way to create it,
// so that checks over all windows (for instance that the language files
// hold every text that TranslateForm looks up) find new windows by
// themselves. Register in the window's .cpp file:
//   VLM_REGISTER_WINDOW(TfrmLogin, new TfrmLogin());
// The factory runs with a current HostWindow that has no open connection;
// it must not need one.
struct RegisteredWindow {
    const char *name;
    QWidget *(*create)();
};

const QList<RegisteredWindow> &registeredWindows();

struct WindowRegistration {
    WindowRegistration(const char *name, QWidget *(*create)());
};

}  // namespace vlm

#define VLM_REGISTER_WINDOW(Name, ...)                                                       \
    static const ::vlm::WindowRegistration vlmWindowRegistration_##Name(                     \
        #Name, []() -> QWidget * { return __VA_ARGS__; })
