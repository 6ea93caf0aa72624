#pragma once

#include <QAction>
#include <QRect>
#include <QStringList>
#include <QToolBar>
#include <QWidget>

// The texts of the visible actions of the window's tool bar whose buttons
// lie (partly) outside the window or are not shown at all: what a user of a
// window at its starting size cannot reach.
inline QStringList toolBarActionsOutOfSight(QWidget *window)
{
    QStringList outOfSight;
    auto *toolBar = window->findChild<QToolBar *>();
    if (!toolBar)
        return {QStringLiteral("(no tool bar)")};
    for (QAction *action : toolBar->actions()) {
        if (action->isSeparator() || !action->isVisible())
            continue;
        QWidget *button = toolBar->widgetForAction(action);
        const QRect place = button ? QRect(button->mapTo(window, QPoint(0, 0)), button->size()) : QRect();
        if (!button || !button->isVisible() || !window->rect().contains(place))
            outOfSight << action->text();
    }
    return outOfSight;
}
