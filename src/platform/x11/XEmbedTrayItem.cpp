/*
 * Keeps one icon window docked in whichever XEmbed tray runs and opens the menu beside it.
 * install() starts the first docking; from then on X events drive the state. A reparent event
 * confirms that the tray took the window and shows it, the destruction of the tray's owner window
 * undocks it, and a newly announced tray leads to docking again. Geometry and menu placement rely
 * on that confirmed state, not on the request.
 */
#include "platform/x11/XEmbedTrayItem.h"

#include "core/Log.h"
#include "platform/x11/SystemTray.h"
#include "platform/x11/XEmbedIconWindow.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>

namespace {

// Owners that show XEmbed icons through something else, where drops never arrive.
bool isProxyTray(const QString& process)
{
    static const QStringList proxies{QStringLiteral("lxqt-panel"), QStringLiteral("xembedsniproxy"),
                                     QStringLiteral("gnome-shell"), QStringLiteral("cinnamon")};
    // The match is exact and case-sensitive. An empty name is not in the list, so an owner whose
    // process is unknown counts as a tray that embeds.
    return proxies.contains(process);
}

} // namespace

XEmbedTrayItem::XEmbedTrayItem(QObject* parent) : TrayItem(parent)
{
    const xcb_window_t current = SystemTray::owner();
    window = std::make_unique<XEmbedIconWindow>(SystemTray::offersArgbVisual(current));
    connect(window.get(), &XEmbedIconWindow::clicked, this, [this] {
        // Emitted before the menu toggles, so directly connected listeners run first.
        emit activated();
        popUp();
    });
    QCoreApplication::instance()->installNativeEventFilter(this);
    // A tray that starts announces itself to the root window's structure listeners.
    SystemTray::addEventMask(SystemTray::root(), XCB_EVENT_MASK_STRUCTURE_NOTIFY);
}

XEmbedTrayItem::~XEmbedTrayItem()
{
    QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool XEmbedTrayItem::isSupported()
{
    return SystemTray::connection() != nullptr;
}

// Writes a reason on every path, so the pointer must not be null.
bool XEmbedTrayItem::prefersXEmbed(QString* reason)
{
    if (!isSupported()) {
        *reason = QStringLiteral("not an X11 session");
        return false;
    }
    const xcb_window_t owner = SystemTray::owner();
    if (owner == XCB_NONE) {
        *reason = QStringLiteral("no XEmbed tray runs");
        return false;
    }
    const QString process = SystemTray::ownerProcess(owner);
    if (isProxyTray(process)) {
        *reason = QStringLiteral("%1 shows tray windows without drops").arg(process);
        return false;
    }
    *reason = process.isEmpty() ? QStringLiteral("an XEmbed tray runs")
                                : QStringLiteral("%1 embeds tray windows").arg(process);
    return true;
}

bool XEmbedTrayItem::isAvailable() const
{
    return SystemTray::owner() != XCB_NONE;
}

void XEmbedTrayItem::install(QMenu* m)
{
    menu = m;
    // The event filter ignores everything until this is set, so it comes before the request whose
    // answer the filter has to see.
    installed = true;
    dock();
}

void XEmbedTrayItem::dock()
{
    const xcb_window_t owner = SystemTray::owner();
    if (owner == XCB_NONE) {
        qCInfo(lcApp, "No XEmbed tray runs; the icon appears when one starts");
        return;
    }
    // Remembered so that the filter can tell this owner's destruction from that of other windows.
    trayOwner = owner;
    // Hear when the tray goes away, to wait for the next one.
    SystemTray::addEventMask(owner, XCB_EVENT_MASK_STRUCTURE_NOTIFY);
    // Shown only once the tray has taken it in: mapped before, trayer sizes it 1 pixel wide.
    const auto id = xcb_window_t(window->winId());
    // The hints go to the X server in device pixels: a minimum of 22 at ratio 1.5 is sent as 33.
    const qreal ratio = window->devicePixelRatioF();
    SystemTray::setSizeHints(id, qRound(window->minimumWidth() * ratio),
                             qRound(window->minimumHeight() * ratio));
    // This only asks. The item counts as docked once the reparent event arrives.
    SystemTray::requestDock(owner, id);
}

// Forgets the tray but keeps the native window, so dock() can offer the same one again. Hiding it
// matters because the next request must start with an unmapped window.
void XEmbedTrayItem::undock()
{
    trayOwner = 0;
    docked = false;
    if (menu)
        menu->hide();
    window->hide();
}

void XEmbedTrayItem::setIcon(const QIcon& icon)
{
    window->setIcon(icon);
}

void XEmbedTrayItem::setToolTip(const QString& text)
{
    window->setToolTip(text);
    window->setAccessibleName(QStringLiteral("Velloq"));
    window->setAccessibleDescription(text);
}

QWidget* XEmbedTrayItem::dropTarget() const
{
    return window.get();
}

void XEmbedTrayItem::setHighlighted(bool on)
{
    window->setHighlighted(on);
}

QRect XEmbedTrayItem::geometry() const
{
    // An empty rectangle makes popUp() fall back to the cursor position.
    return docked ? window->screenGeometry() : QRect();
}

QColor XEmbedTrayItem::ink() const
{
    const int lightness = window->backgroundLightness();
    if (lightness < 0)
        return TrayItem::ink();
    // Light ink goes on dark trays and dark ink on light ones: 127 gets the light colour, 128 the
    // dark one.
    return lightness < 128 ? QColor(0xf2, 0xf2, 0xf2) : QColor(0x20, 0x20, 0x20);
}

void XEmbedTrayItem::popUp()
{
    if (!menu)
        return;
    // A second click closes the menu.
    if (menu->isVisible()) {
        menu->hide();
        return;
    }
    const QRect icon = geometry();
    if (!icon.isValid()) {
        menu->popup(QCursor::pos());
        return;
    }
    QScreen* screen = QGuiApplication::screenAt(icon.center());
    const QRect area = screen ? screen->geometry() : QRect();
    // Panels at the bottom of the screen open their menus upwards.
    const bool below = !area.isValid() || icon.center().y() < area.center().y();
    if (below) {
        // bottomLeft() is still inside the icon, on its last row; one more pixel clears it.
        menu->popup(icon.bottomLeft() + QPoint(0, 1));
        return;
    }
    menu->popup(icon.topLeft());
    const QSize size = menu->sizeHint();
    // Moved after popup() so the horizontal position Qt settled on is kept. With the icon's top at
    // 1058 and a menu 200 high, the menu starts at 858; one too tall for the space stops at the
    // screen's top edge.
    menu->move(menu->x(), qMax(area.top(), icon.top() - size.height()));
}

bool XEmbedTrayItem::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t" || !installed)
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit only marks events sent by another client, as tray announcements are, so it is
    // masked off before comparing.
    switch (event->response_type & ~0x80) {
    case XCB_CLIENT_MESSAGE: {
        const auto* client = static_cast<const xcb_client_message_event_t*>(message);
        // Managers of other selections announce themselves with the same message; the second data
        // field tells which selection was taken.
        if (client->type == SystemTray::atom("MANAGER") &&
            client->data.data32[1] == SystemTray::selection()) {
            qCInfo(lcApp, "A system tray started; docking the icon");
            // Clears what is left of the former tray first, so the window is hidden again when the
            // new one is asked.
            undock();
            dock();
        }
        break;
    }
    case XCB_REPARENT_NOTIFY: {
        const auto* reparent = static_cast<const xcb_reparent_notify_event_t*>(message);
        // Tests for a native window first, so that winId() does not create one here.
        if (window->testAttribute(Qt::WA_WState_Created) &&
            reparent->window == xcb_window_t(window->winId())) {
            // A parent other than the root means a tray holds the window; a move back to the root
            // clears the state, and geometry() turns empty.
            docked = reparent->parent != SystemTray::root();
            if (docked) {
                qCInfo(lcApp, "Status icon docked");
                window->show();
            }
        }
        break;
    }
    case XCB_DESTROY_NOTIFY: {
        const auto* destroyed = static_cast<const xcb_destroy_notify_event_t*>(message);
        if (trayOwner != 0 && destroyed->window == trayOwner) {
            qCInfo(lcApp, "The system tray went away; the icon returns with the next one");
            undock();
        }
        break;
    }
    default:
        break;
    }
    // False on every path, so Qt still handles the events seen here.
    return false;
}
