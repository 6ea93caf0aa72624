#pragma once

#include <QStringList>

#include "widgets/errors.h"

// Keeps the texts of the error messages the widgets would show in `errors`
// (emptied first) instead of showing them; for the init() of widget tests.
inline void collectErrors(QStringList &errors)
{
    errors.clear();
    vlm::widgets::setErrorHandler([&errors](QWidget *, const QString &text) { errors << text; });
}
