#pragma once

#include "platform/TrayItem.h"

class QSystemTrayIcon;

// TrayItem through QSystemTrayIcon: StatusNotifierItem where a host is registered,
// Qt's own XEmbed icon otherwise.
class TrayItemSystem : public TrayItem
{
    Q_OBJECT
public:
    explicit TrayItemSystem(QObject* parent = nullptr);

    bool isAvailable() const override;
    void install(QMenu* menu) override;
    void setIcon(const QIcon& icon) override;
    void setToolTip(const QString& text) override;

private:
    QSystemTrayIcon* icon;
};
