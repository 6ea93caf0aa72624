/*
 * Keeps window factories in a function-local static list, so registrations made by static objects
 * in other files find it built, whatever order those files initialise in.
 */
#include "windowregistry.h"

namespace vlm {

namespace {
QList<RegisteredWindow> &registry()
{
    static QList<RegisteredWindow> windows;
    return windows;
}
}  // namespace

const QList<RegisteredWindow> &registeredWindows()
{
    return registry();
}

WindowRegistration::WindowRegistration(const char *name, QWidget *(*create)())
{
    registry().append({name, create});
}

}  // namespace vlm
