/*
 * Talks to the X11 tray over Qt's connection: finds the tray's window, asks it to dock ours, and
 * reads back position and background. The functions build on connection(), screen() and atom(),
 * which give null or XCB_NONE without X11. The usual path is selection(), then owner(), whose
 * window goes to offersArgbVisual() and requestDock(). Most queries wait for the server's reply,
 * so each costs a round trip; the atom cache is the only state kept here.
 */
#include "platform/x11/SystemTray.h"

#include <QFile>
#include <QGuiApplication>
#include <QHash>

#include <cstdlib>
#include <memory>
#include <optional>

namespace SystemTray {

namespace {

// xcb hands out replies allocated with malloc, and the caller must release them with free(). A
// null reply is fine to hold.
template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T> Reply<T> reply(T* value)
{
    return Reply<T>(value, &std::free);
}

// Qt drives one X screen; the number is the one DISPLAY names, ".0" unless given.
int screenNumber()
{
    const QString display = qEnvironmentVariable("DISPLAY");
    const qsizetype colon = display.lastIndexOf(u':');
    // The search starts after the colon, so dots in a host name do not count: "my.host:10.1" gives
    // 1, while ":0" has no dot and gives 0.
    const qsizetype dot = display.indexOf(u'.', colon + 1);
    if (colon < 0 || dot < 0)
        return 0;
    bool ok = false;
    const int number = display.mid(dot + 1).toInt(&ok);
    return ok ? number : 0;
}

xcb_screen_t* screen()
{
    xcb_connection_t* c = connection();
    if (!c)
        return nullptr;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // Takes one step per screen number. A number past the server's last screen ends with rem at 0,
    // and the result is null.
    for (int n = screenNumber(); it.rem && n > 0; --n)
        xcb_screen_next(&it);
    return it.rem ? it.data : nullptr;
}

// Reads one 32-bit value. Callers check the connection first, as this does not. A missing property
// has format 0 and one of another type comes back without data, so both fail the checks below and
// give nullopt.
std::optional<uint32_t> cardinal(xcb_window_t window, xcb_atom_t property, xcb_atom_t type)
{
    xcb_connection_t* c = connection();
    auto value =
        reply(xcb_get_property_reply(c, xcb_get_property(c, false, window, property, type, 0, 1), nullptr));
    if (!value || value->format != 32 || xcb_get_property_value_length(value.get()) < 4)
        return std::nullopt;
    return *static_cast<const uint32_t*>(xcb_get_property_value(value.get()));
}

} // namespace

xcb_connection_t* connection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_window_t root()
{
    xcb_screen_t* s = screen();
    return s ? s->root : XCB_NONE;
}

xcb_atom_t atom(const char* name)
{
    // An atom keeps its value while the server runs, so it is asked for once. Failures are not
    // stored: a call made before the connection exists can succeed later.
    static QHash<QByteArray, xcb_atom_t> known;
    const QByteArray key(name);
    if (const auto it = known.constFind(key); it != known.cend())
        return *it;
    xcb_connection_t* c = connection();
    if (!c)
        return XCB_NONE;
    auto answer =
        reply(xcb_intern_atom_reply(c, xcb_intern_atom(c, false, uint16_t(key.size()), name), nullptr));
    const xcb_atom_t value = answer ? answer->atom : XCB_NONE;
    if (value != XCB_NONE)
        known.insert(key, value);
    return value;
}

xcb_atom_t selection()
{
    return atom(QByteArray("_NET_SYSTEM_TRAY_S" + QByteArray::number(screenNumber())).constData());
}

xcb_window_t owner()
{
    xcb_connection_t* c = connection();
    if (!c)
        return XCB_NONE;
    auto answer = reply(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection()), nullptr));
    return answer ? answer->owner : XCB_NONE;
}

QString ownerProcess(xcb_window_t window)
{
    if (!connection() || window == XCB_NONE)
        return {};
    const std::optional<uint32_t> pid = cardinal(window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL);
    if (!pid)
        return {};
    // The kernel cuts this name to 15 characters and ends it with a newline, hence the trimming.
    // Compare it with names shortened the same way.
    QFile comm(QStringLiteral("/proc/%1/comm").arg(*pid));
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(comm.readAll()).trimmed();
}

bool offersArgbVisual(xcb_window_t window)
{
    if (!connection() || window == XCB_NONE)
        return false;
    const std::optional<uint32_t> visual =
        cardinal(window, atom("_NET_SYSTEM_TRAY_VISUAL"), XCB_ATOM_VISUALID);
    xcb_screen_t* s = screen();
    if (!visual || !s)
        return false;
    // The property holds only a visual's id, not its depth, so the screen's depths are searched
    // for the one that lists it. An id the screen does not list counts as no translucency.
    for (auto depths = xcb_screen_allowed_depths_iterator(s); depths.rem; xcb_depth_next(&depths)) {
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem;
             xcb_visualtype_next(&visuals)) {
            if (visuals.data->visual_id == *visual)
                return depths.data->depth == 32;
        }
    }
    return false;
}

void setSizeHints(xcb_window_t window, int width, int height)
{
    xcb_connection_t* c = connection();
    if (!c)
        return;
    // WM_SIZE_HINTS: flags, x, y, width, height, min width and height, then unused fields.
    constexpr uint32_t programSize = 1 << 3;
    constexpr uint32_t programMinSize = 1 << 4;
    uint32_t hints[18] = {};
    // For a 22 by 22 icon this gives flags 8 + 16 = 24 and 22 in slots 3 to 6. Preferred and
    // minimum size are the same.
    hints[0] = programSize | programMinSize;
    hints[3] = uint32_t(width);
    hints[4] = uint32_t(height);
    hints[5] = uint32_t(width);
    hints[6] = uint32_t(height);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS,
                        32, 18, hints);
}

bool requestDock(xcb_window_t trayOwner, xcb_window_t window)
{
    xcb_connection_t* c = connection();
    if (!c || trayOwner == XCB_NONE)
        return false;
    // XEmbed version 0, flags XEMBED_MAPPED: the tray maps us once embedded.
    const xcb_atom_t info = atom("_XEMBED_INFO");
    const uint32_t flags[2] = {0, 1};
    // The property goes out before the dock message: the server handles requests in order, so the
    // tray finds it in place when it reacts.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, info, info, 32, 2, flags);

    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = trayOwner;
    event.type = atom("_NET_SYSTEM_TRAY_OPCODE");
    event.data.data32[0] = XCB_CURRENT_TIME;
    event.data.data32[1] = 0; // SYSTEM_TRAY_REQUEST_DOCK
    event.data.data32[2] = window;
    // With an empty event mask the server delivers the message to the client that created the
    // tray's window, whatever events that client selected.
    xcb_send_event(c, false, trayOwner, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_flush(c);
    // True means that the request was sent, not that the tray has docked the window; no answer is
    // awaited here.
    return true;
}

QPoint rootPosition(xcb_window_t window)
{
    xcb_connection_t* c = connection();
    if (!c)
        return {};
    // The docked window sits inside the tray's own windows, so its x and y are relative to its
    // parent. Translating its (0, 0) to the root gives the place on screen.
    auto answer = reply(
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, root(), 0, 0), nullptr));
    return answer ? QPoint(answer->dst_x, answer->dst_y) : QPoint();
}

void addEventMask(xcb_window_t window, uint32_t mask)
{
    xcb_connection_t* c = connection();
    if (!c || window == XCB_NONE)
        return;
    // Setting the mask replaces this client's old one, so the present bits are read first and
    // merged. Without that, Qt would lose the events it selected.
    auto attributes =
        reply(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
    const uint32_t value = (attributes ? attributes->your_event_mask : 0) | mask;
    xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &value);
    xcb_flush(c);
}

QImage parentBackground(xcb_window_t window, int width, int height)
{
    xcb_connection_t* c = connection();
    if (!c || width <= 0 || height <= 0)
        return {};
    // The server paints the tray's own background into the window; read it back.
    const uint32_t parentRelative = XCB_BACK_PIXMAP_PARENT_RELATIVE;
    // A parent-relative background needs the parent's depth to equal the window's; otherwise the
    // server reports an error. The checked request catches it here, so the result is a null image.
    xcb_void_cookie_t set =
        xcb_change_window_attributes_checked(c, window, XCB_CW_BACK_PIXMAP, &parentRelative);
    if (auto error = reply(xcb_request_check(c, set)))
        return {};
    // Width and height 0 mean up to the window's edges. The clear paints the background, so it
    // must come before the image is fetched.
    xcb_clear_area(c, false, window, 0, 0, 0, 0);
    auto image = reply(xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, uint16_t(width), uint16_t(height), ~0u),
        nullptr));
    // The view below reads width * 4 bytes a row without looking at the reply's size: 24 by 24
    // pixels need 2304 bytes, and a shorter reply is refused.
    if (!image || image->depth != 24 || xcb_get_image_data_length(image.get()) < width * height * 4)
        return {};
    // 24-bit depth comes as 32 bits per pixel, in the machine's byte order as QImage's RGB32.
    const QImage view(xcb_get_image_data(image.get()), width, height, width * 4, QImage::Format_RGB32);
    // The view only borrows the reply's memory, which is freed on return, so the pixels are copied
    // out.
    return view.copy();
}

} // namespace SystemTray
