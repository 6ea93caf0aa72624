/*
 * Notifier's showBalloon cuts title and text to the notification area's limits, turns seconds into
 * milliseconds and hands them to the subclass's showMessage. SystemTrayNotifier forwards each
 * virtual to one QSystemTrayIcon it owns as a child, and relays the icon's primary click and
 * balloon click as Notifier's signals.
 */
#include "notifier.h"

#include <QApplication>
#include <QMenu>
#include <QStyle>
#include <QSystemTrayIcon>

namespace vlm::tray {

Notifier::~Notifier() = default;

void Notifier::showBalloon(const QString &title, const QString &text, Icon icon, int timeoutSeconds)
{
    // Example: a 300-character text goes on as its first 255 characters, and a 5 second timeout as
    // 5000 ms.
    showMessage(title.left(MaxTitleLength), text.left(MaxTextLength), icon, timeoutSeconds * 1000);
}

SystemTrayNotifier::SystemTrayNotifier(QObject *parent)
    : Notifier(parent)
    , m_icon(new QSystemTrayIcon(this))
{
    // The tray icon needs an image; the application's window icon is used, and the style's
    // computer icon when none is set.
    QIcon icon = QApplication::windowIcon();
    if (icon.isNull())
        icon = QApplication::style()->standardIcon(QStyle::SP_ComputerIcon);
    m_icon->setIcon(icon);
    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Only a primary-button click (Trigger) becomes clicked(); double, middle and context
        // clicks do not.
        if (reason == QSystemTrayIcon::Trigger)
            emit clicked();
    });
    connect(m_icon, &QSystemTrayIcon::messageClicked, this, &Notifier::balloonClicked);
}

bool SystemTrayNotifier::isAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void SystemTrayNotifier::setToolTip(const QString &text)
{
    m_icon->setToolTip(text);
}

QString SystemTrayNotifier::toolTip() const
{
    return m_icon->toolTip();
}

void SystemTrayNotifier::setContextMenu(QMenu *menu)
{
    m_icon->setContextMenu(menu);
}

QMenu *SystemTrayNotifier::contextMenu() const
{
    return m_icon->contextMenu();
}

void SystemTrayNotifier::setVisible(bool visible)
{
    m_icon->setVisible(visible);
}

bool SystemTrayNotifier::isVisible() const
{
    return m_icon->isVisible();
}

void SystemTrayNotifier::showMessage(const QString &title, const QString &text, Icon icon, int timeoutMs)
{
    QSystemTrayIcon::MessageIcon kind = QSystemTrayIcon::NoIcon;
    switch (icon) {
    case Icon::None:
        break;
    case Icon::Information:
        kind = QSystemTrayIcon::Information;
        break;
    case Icon::Warning:
        kind = QSystemTrayIcon::Warning;
        break;
    case Icon::Error:
        kind = QSystemTrayIcon::Critical;
        break;
    }
    m_icon->showMessage(title, text, kind, timeoutMs);
}

}  // namespace vlm::tray
