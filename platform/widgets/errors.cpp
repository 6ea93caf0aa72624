/*
 * Routes error texts to one shared handler, or else shows a modal critical message box in plain
 * text; setErrorHandler swaps the handler and returns the previous one.
 */
#include "errors.h"

#include <QMessageBox>

namespace vlm::widgets {

namespace {
ErrorHandler &handler()
{
    static ErrorHandler h;
    return h;
}
}  // namespace

void showError(QWidget *parent, const QString &text)
{
    if (handler()) {
        handler()(parent, text);
        return;
    }
    QMessageBox box(QMessageBox::Critical, QString(), text, QMessageBox::Ok, parent);
    // Plain text, so characters in an error that look like markup are shown as typed.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

ErrorHandler setErrorHandler(ErrorHandler h)
{
    ErrorHandler old = handler();
    handler() = std::move(h);
    return old;
}

}  // namespace vlm::widgets
