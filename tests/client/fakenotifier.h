/*
 * Stands in for the tray notifier. The setters only store the tooltip, menu and visibility, and
 * the matching getters return them. Each shown message is appended to balloons rather than
 * displayed. click() and clickBalloon() emit clicked and balloonClicked, so a test can fire them
 * itself.
 */
#pragma once

#include <QList>
#include <QMenu>
#include <QPointer>
#include <QString>

#include "tray/notifier.h"

// A notification-area icon for tests: records what the window asks of it;
// `available` says whether the desktop has a notification area.
class FakeNotifier : public vlm::tray::Notifier
{
public:
    struct Balloon {
        QString title;
        QString text;
        Icon icon;
        int timeoutMs;
    };

    explicit FakeNotifier(bool isAvailable = false) : available(isAvailable) {}

    bool isAvailable() const override { return available; }
    void setToolTip(const QString &text) override { tip = text; }
    QString toolTip() const override { return tip; }
    void setContextMenu(QMenu *m) override { menu = m; }
    QMenu *contextMenu() const override { return menu; }
    void setVisible(bool v) override { visible = v; }
    bool isVisible() const override { return visible; }

    void click() { emit clicked(); }
    void clickBalloon() { emit balloonClicked(); }

    bool available;
    QString tip;
    // A QPointer, so once the menu is deleted, menu reads as null and contextMenu() returns null
    // instead of a dangling pointer.
    QPointer<QMenu> menu;
    bool visible = false;
    QList<Balloon> balloons;

protected:
    // Records each call in order, so balloons.last() is the newest message together with its icon
    // and timeout.
    void showMessage(const QString &title, const QString &text, Icon icon, int timeoutMs) override
    {
        balloons.append({title, text, icon, timeoutMs});
    }
};
