#pragma once

#include <QColor>
#include <QIcon>
#include <QObject>
#include <QRect>

#include <memory>

class QMenu;
class QWidget;

// The app's icon in the panel's tray. A click on the icon opens its menu under it.
// Two backends: our own XEmbed window where an XEmbed tray runs (it takes file drops),
// StatusNotifierItem through QSystemTrayIcon elsewhere (no drops). Main thread only.
class TrayItem : public QObject
{
    Q_OBJECT
public:
    enum class Backend
    {
        XEmbed,
        StatusNotifier
    };

    using QObject::QObject;

    // The backend for this session. VELLOQ_TRAY ("xembed", "sni" or "auto") overrides the
    // setting "statusIconBackend" (same values); "auto" takes XEmbed on X11 whenever the
    // tray's owner embeds windows itself, StatusNotifierItem otherwise. Logs its choice.
    static std::unique_ptr<TrayItem> create(QObject* parent = nullptr);

    virtual Backend backend() const = 0;
    virtual bool isAvailable() const = 0;
    // Shows the icon; a click opens `menu` (not owned; it must outlive the item).
    virtual void install(QMenu* menu) = 0;
    virtual void setIcon(const QIcon& icon) = 0;
    virtual void setToolTip(const QString& text) = 0;
    // How many icon changes per second the tray host takes without strain.
    virtual int maxFrameRate() const = 0;
    // The widget that drags over the icon reach, or null where drops cannot reach it.
    virtual QWidget* dropTarget() const { return nullptr; }
    // Marks the icon as the target of the drag hovering over it.
    virtual void setHighlighted(bool) {}
    // The icon's area on screen in logical pixels; empty while it is not shown.
    virtual QRect geometry() const = 0;
    // A colour that reads on the panel behind the icon.
    virtual QColor ink() const;
    // Whether the host looks icons up by theme name and tints symbolic ones for its panel.
    virtual bool tintsNamedIcons() const { return false; }

    static QString backendName(Backend backend);

signals:
    // A click on the icon itself (its menu opens as well).
    void activated();
    // The panel behind the icon changed: icons drawn in ink() need drawing again.
    void appearanceChanged();
};
