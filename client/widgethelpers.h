#pragma once

#include <QFont>
#include <QLabel>
#include <QStyle>
#include <QToolButton>

#include "widgets/named.h"

namespace vlm {

// Small builders for the client's windows and pages.

// Gives a new component its name and returns it.
using widgets::named;

// A flat picture button with its hint.
inline QToolButton *pictureButton(QWidget *parent, const char *name, const QString &hint, QStyle::StandardPixmap icon)
{
    return widgets::speedButton(parent, name, hint, icon);
}

// A label in bold type.
inline QLabel *boldLabel(QWidget *parent, const char *name, const QString &text)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    return label;
}

}  // namespace vlm
