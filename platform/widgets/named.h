#pragma once

#include <QLatin1String>
#include <QObject>

namespace vlm::widgets {

// Gives `object` its objectName and returns it: the language files and the
// tests find components by these names.
template <class T>
T *named(T *object, const char *name)
{
    object->setObjectName(QLatin1String(name));
    return object;
}

}  // namespace vlm::widgets
