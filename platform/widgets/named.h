#pragma once

#include <QLatin1String>
#include <QObject>
#include <QString>
#include <QStyle>
#include <QToolButton>

namespace vlm::widgets {

// Gives `object` its objectName and returns it: the language files and the
// tests find components by these names.
template <class T>
T *named(T *object, const char *name)
{
    object->setObjectName(QLatin1String(name));
    return object;
}

// A flat picture button of the toolbars: its objectName, hint and one of
// the style's standard pictures.
inline QToolButton *speedButton(QWidget *parent, const char *name, const QString &hint, QStyle::StandardPixmap icon)
{
    auto *button = named(new QToolButton(parent), name);
    button->setAutoRaise(true);
    button->setToolTip(hint);
    button->setIcon(parent->style()->standardIcon(icon));
    return button;
}

}  // namespace vlm::widgets
