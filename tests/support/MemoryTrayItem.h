#pragma once

#include "platform/TrayItem.h"

#include <QMenu>
#include <QPointer>
#include <QWidget>

#include <memory>

// A tray item without a tray, for tests: records what the app shows and offers a plain
// widget as the drop target.
class MemoryTrayItem : public TrayItem
{
    Q_OBJECT
public:
    explicit MemoryTrayItem(bool takesDrops = true, QObject* parent = nullptr)
        : TrayItem(parent), target(takesDrops ? std::make_unique<QWidget>() : nullptr)
    {
        if (target)
            target->setAcceptDrops(true);
    }

    QPointer<QMenu> menu;
    QIcon icon;
    int iconChanges = 0;
    QString toolTip;
    bool highlighted = false;
    int frameRate = 30;
    bool tintsNamed = false;

    Backend backend() const override { return target ? Backend::XEmbed : Backend::StatusNotifier; }
    bool isAvailable() const override { return true; }
    void install(QMenu* m) override { menu = m; }
    void setIcon(const QIcon& i) override
    {
        icon = i;
        ++iconChanges;
    }
    void setToolTip(const QString& text) override { toolTip = text; }
    int maxFrameRate() const override { return frameRate; }
    QWidget* dropTarget() const override { return target.get(); }
    void setHighlighted(bool on) override { highlighted = on; }
    QRect geometry() const override { return {}; }
    bool tintsNamedIcons() const override { return tintsNamed; }

private:
    std::unique_ptr<QWidget> target;
};
