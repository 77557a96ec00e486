#pragma once

#include "platform/TrayItem.h"

#include <QAbstractNativeEventFilter>
#include <QPointer>

#include <cstdint>
#include <memory>

class QMenu;
class XEmbedIconWindow;

// TrayItem as our own window docked in the X11 system tray (SYSTEM_TRAY_REQUEST_DOCK).
// It is an ordinary X window, so drags from file managers reach it. Docks again when a
// tray starts or restarts; hidden while none runs.
class XEmbedTrayItem : public TrayItem, public QAbstractNativeEventFilter
{
    Q_OBJECT
public:
    explicit XEmbedTrayItem(QObject* parent = nullptr);
    ~XEmbedTrayItem() override;

    // True in an X11 session.
    static bool isSupported();
    // True when a tray runs whose owner embeds windows itself (not a proxy to
    // StatusNotifierItem, not a shell that composites the icons); `reason` says why.
    static bool prefersXEmbed(QString* reason);

    Backend backend() const override { return Backend::XEmbed; }
    bool isAvailable() const override;
    void install(QMenu* menu) override;
    void setIcon(const QIcon& icon) override;
    void setToolTip(const QString& text) override;
    int maxFrameRate() const override { return 30; }
    QWidget* dropTarget() const override;
    void setHighlighted(bool on) override;
    QRect geometry() const override;
    QColor ink() const override;

    // Opens the menu under the icon (above it on a bottom panel).
    void popUp();

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    void dock();
    void undock();

    std::unique_ptr<XEmbedIconWindow> window;
    QPointer<QMenu> menu;
    uint32_t trayOwner = 0;
    // Set once the tray has taken the window in.
    bool docked = false;
    bool installed = false;
};
