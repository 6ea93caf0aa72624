#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace vlm::widgets {

// Shows an error the way the desktop programs do: a message box with the
// text as plain text. Grids and controls report refused changes here.
void showError(QWidget *parent, const QString &text);

// Replaces the message box (tests record the texts instead). An empty
// function restores the message box. Returns the previous handler.
using ErrorHandler = std::function<void(QWidget *, const QString &)>;
ErrorHandler setErrorHandler(ErrorHandler handler);

}  // namespace vlm::widgets
