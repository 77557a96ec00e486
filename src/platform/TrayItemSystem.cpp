/*
 * Forwards the tray interface to a QSystemTrayIcon, a child of this object, and pops up the
 * installed menu on a plain click.
 */
#include "platform/TrayItemSystem.h"

#include <QCursor>
#include <QMenu>
#include <QSystemTrayIcon>

TrayItemSystem::TrayItemSystem(QObject* parent) : TrayItem(parent), icon(new QSystemTrayIcon(this))
{
    connect(icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason != QSystemTrayIcon::Trigger)
            return;
        // Listeners connected directly run before the menu opens and can still change it. Once the
        // menu is deleted the QPointer reads null, and a click only emits the signal.
        emit activated();
        // Our own popup keeps the custom rows that the exported menu cannot show.
        if (menu && !menu->isVisible())
            menu->popup(QCursor::pos());
    });
}

bool TrayItemSystem::isAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayItemSystem::install(QMenu* m)
{
    menu = m;
    icon->setContextMenu(m);
    icon->show();
}

void TrayItemSystem::setIcon(const QIcon& image)
{
    icon->setIcon(image);
}

void TrayItemSystem::setToolTip(const QString& text)
{
    icon->setToolTip(text);
}

QRect TrayItemSystem::geometry() const
{
    return icon->geometry();
}
