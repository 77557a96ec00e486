#pragma once

#include "platform/TrayItem.h"

#include <QMenu>
#include <QPointer>

class QMenu;
class QSystemTrayIcon;

// TrayItem through QSystemTrayIcon: StatusNotifierItem where a host is registered, Qt's
// own XEmbed icon otherwise. Activating the icon opens the full menu; hosts that show the
// exported context menu instead get the same items, custom rows as text.
class TrayItemSystem : public TrayItem
{
    Q_OBJECT
public:
    explicit TrayItemSystem(QObject* parent = nullptr);

    Backend backend() const override { return Backend::StatusNotifier; }
    bool isAvailable() const override;
    void install(QMenu* menu) override;
    void setIcon(const QIcon& icon) override;
    void setToolTip(const QString& text) override;
    // Every frame is a D-Bus signal and an icon fetch by the host.
    int maxFrameRate() const override { return 10; }
    // StatusNotifierItem hosts read IconName, and draw the pixmaps only without it.
    bool tintsNamedIcons() const override { return true; }
    QRect geometry() const override;

private:
    QSystemTrayIcon* icon;
    QPointer<QMenu> menu;
};
