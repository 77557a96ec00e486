#include "platform/TrayItemSystem.h"

#include <QSystemTrayIcon>

TrayItemSystem::TrayItemSystem(QObject* parent) : TrayItem(parent), icon(new QSystemTrayIcon(this))
{
    icon->setIcon(defaultIcon());
    connect(icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            emit activated();
    });
}

bool TrayItemSystem::isAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayItemSystem::install(QMenu* menu)
{
    icon->setContextMenu(menu);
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
