#pragma once

#include <QColor>

#include "fixedids.h"

namespace vlm {

// Colour of a request's priority name in the request list: each fixed
// priority has its own; any other priority (one an administrator added)
// gives an invalid colour, and the list keeps its own.
inline QColor priorityColour(int priorityId)
{
    switch (priorityId) {
    case PriorityNormal:
        return QColor(Qt::black);
    case PriorityLow:
        return QColor(Qt::blue);
    case PriorityHigh:
        return QColor(Qt::red);
    case PriorityCritical:
        return QColor(0x80, 0x00, 0x80);  // purple
    default:
        return QColor();
    }
}

}  // namespace vlm
