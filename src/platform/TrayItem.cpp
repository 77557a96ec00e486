#include "platform/TrayItem.h"

#include "platform/TrayItemSystem.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>

std::unique_ptr<TrayItem> TrayItem::create(QObject* parent)
{
    return std::make_unique<TrayItemSystem>(parent);
}

QIcon TrayItem::defaultIcon()
{
    // Panels take the window colours of the desktop theme; draw in their text colour.
    const QPalette palette = QGuiApplication::palette();
    const bool darkPanel = palette.color(QPalette::Window).lightness() < 128;
    const QColor ink = darkPanel ? QColor(0xf2, 0xf2, 0xf2) : QColor(0x20, 0x20, 0x20);

    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(size / 24.0, size / 24.0);
        QPen pen(ink, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(pen);
        // An open tray with an arrow rising out of it.
        QPainterPath tray;
        tray.moveTo(4, 13);
        tray.lineTo(4, 19);
        tray.quadTo(4, 20, 5, 20);
        tray.lineTo(19, 20);
        tray.quadTo(20, 20, 20, 19);
        tray.lineTo(20, 13);
        painter.drawPath(tray);
        painter.drawLine(QPointF(12, 4), QPointF(12, 15));
        QPainterPath head;
        head.moveTo(7.5, 8.5);
        head.lineTo(12, 4);
        head.lineTo(16.5, 8.5);
        painter.drawPath(head);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}
