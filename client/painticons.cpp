#include "painticons.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>

namespace vlm {

namespace {

constexpr int Size = 32;

QPixmap canvas()
{
    QPixmap pixmap(Size, Size);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

QColor ink()
{
    return QApplication::palette().color(QPalette::WindowText);
}

}  // namespace

QIcon printerIcon()
{
    QPixmap pixmap = canvas();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor line = ink();
    p.setPen(QPen(line, 2));
    // The sheet going in at the top and coming out at the bottom.
    p.setBrush(Qt::white);
    p.drawRect(QRectF(9, 3, 14, 9));
    // The body.
    p.setBrush(QColor(160, 160, 160));
    p.drawRoundedRect(QRectF(3, 11, 26, 12), 2, 2);
    // The printed sheet with its lines.
    p.setBrush(Qt::white);
    p.drawRect(QRectF(9, 18, 14, 11));
    p.setPen(QPen(line, 1));
    p.drawLine(QPointF(12, 22), QPointF(20, 22));
    p.drawLine(QPointF(12, 25), QPointF(20, 25));
    // The power light.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 160, 40));
    p.drawEllipse(QPointF(25, 15), 1.5, 1.5);
    return QIcon(pixmap);
}

QIcon pencilIcon()
{
    QPixmap pixmap = canvas();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(Size / 2.0, Size / 2.0);
    p.rotate(45);
    const QColor line = ink();
    p.setPen(QPen(line, 1.5));
    // Body, ferrule and eraser along the diagonal, the tip at the lower left.
    p.setBrush(QColor(240, 190, 40));
    p.drawRect(QRectF(-4, -10, 8, 18));
    p.setBrush(QColor(200, 200, 200));
    p.drawRect(QRectF(-4, -13, 8, 3));
    p.setBrush(QColor(230, 120, 130));
    p.drawRect(QRectF(-4, -16, 8, 3));
    QPainterPath tip;
    tip.moveTo(-4, 8);
    tip.lineTo(4, 8);
    tip.lineTo(0, 15);
    tip.closeSubpath();
    p.setBrush(QColor(245, 220, 180));
    p.drawPath(tip);
    return QIcon(pixmap);
}

}  // namespace vlm
