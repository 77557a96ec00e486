/*
 * Takes Ctrl+Shift+L for the whole X display, reports its presses and changes of the active window
 * as signals, and can send a synthetic Ctrl+C to the focused window. start() borrows Qt's
 * connection and installs the event filter; until then the other operations fail or answer false.
 * grab() and release() switch the shortcut on and off in between, and stop() undoes everything. A
 * non-null m_connection means started, and m_grabbed with m_grabbedKey describes the live grab.
 */
#include "X11HotKey.h"

#include <QGuiApplication>
#include <QList>
#include <QStringList>

#include <X11/keysym.h>
#include <cstdlib>
#include <memory>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

namespace {

template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T> Reply<T> own(T* reply)
{
    return Reply<T>(reply, &std::free);
}

// A key grab matches the exact modifier state, so grab() asks for this combination once for each
// entry of lockVariants.
constexpr quint16 shortcutModifiers = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL;
// CapsLock and NumLock are part of the state a key event carries: without these variants
// either lock would stop the grab from matching.
constexpr quint16 lockVariants[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

// Modifiers a user may still hold when the shortcut fires; any of them would turn the
// synthetic Ctrl+C into another command.
constexpr quint32 modifierKeysyms[] = {XK_Shift_L, XK_Shift_R, XK_Control_L,       XK_Control_R, XK_Alt_L,
                                       XK_Alt_R,   XK_Meta_L,  XK_Meta_R,          XK_Super_L,   XK_Super_R,
                                       XK_Hyper_L, XK_Hyper_R, XK_ISO_Level3_Shift};

// Under Wayland an X11 display often exists as well, through XWayland, so a working X connection
// alone does not prove an X11 session. Either variable is enough to say Wayland.
bool isWaylandSession()
{
    return !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           qEnvironmentVariable("XDG_SESSION_TYPE").compare(QLatin1String("wayland"), Qt::CaseInsensitive) ==
               0;
}

bool isDown(const xcb_query_keymap_reply_t& keymap, xcb_keycode_t key)
{
    // The keymap has one bit per keycode: key 38 is bit 6 of byte 4. Keycode 0 stands for a keysym
    // that has no key, and never counts as down.
    return key != 0 && (keymap.keys[key / 8] & (1 << (key % 8))) != 0;
}

} // namespace

X11HotKey::X11HotKey(QObject* parent) : HotKey(parent) {}

X11HotKey::~X11HotKey()
{
    stop();
}

bool X11HotKey::isFileManagerClass(const QByteArray& windowClass)
{
    // What the seven file managers of the common desktops set, and the class Nautilus
    // had before it took its application id.
    static const QStringList classes{QStringLiteral("org.gnome.Nautilus"),
                                     QStringLiteral("Nautilus"),
                                     QStringLiteral("Nemo"),
                                     QStringLiteral("Caja"),
                                     QStringLiteral("dolphin"),
                                     QStringLiteral("Thunar"),
                                     QStringLiteral("Pcmanfm"),
                                     QStringLiteral("pcmanfm-qt")};
    return classes.contains(QString::fromUtf8(windowClass), Qt::CaseInsensitive);
}

bool X11HotKey::start(QString* why)
{
    const auto fail = [why](const QString& reason) {
        if (why)
            *why = reason;
        return false;
    };
    // A second start changes nothing, so the event filter and the mask are set up once.
    if (m_connection)
        return true;
    if (isWaylandSession())
        return fail(QStringLiteral("the desktop session uses Wayland, whose windows Velloq cannot see"));
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return fail(QStringLiteral("there is no X11 display"));

    xcb_connection_t* connection = x11->connection();
    char* host = nullptr;
    int display = 0;
    int screenNumber = 0;
    // The host string is allocated by xcb and not needed here. If parsing fails, the screen number
    // stays 0 and the first screen is used.
    if (xcb_parse_display(nullptr, &host, &display, &screenNumber))
        std::free(host);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // Stops at the last screen when the number is too large, so that the iterator still points at
    // a valid one.
    for (int i = 0; i < screenNumber && screens.rem > 1; ++i)
        xcb_screen_next(&screens);
    // atom() sends its requests through m_connection, so this must be set before the lookups
    // below.
    m_connection = connection;
    m_root = screens.data->root;
    m_activeWindow = atom("_NET_ACTIVE_WINDOW");
    m_windowType = atom("_NET_WM_WINDOW_TYPE");
    m_desktopType = atom("_NET_WM_WINDOW_TYPE_DESKTOP");

    // Event masks are kept per client: add ours to the mask Qt selected, never replace it.
    const auto attributes = own(
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, m_root), nullptr));
    const quint32 mask = attributes ? attributes->your_event_mask : 0;
    if (!(mask & XCB_EVENT_MASK_PROPERTY_CHANGE)) {
        const quint32 values[] = {mask | XCB_EVENT_MASK_PROPERTY_CHANGE};
        xcb_change_window_attributes(connection, m_root, XCB_CW_EVENT_MASK, values);
        // Remembered so that stop() takes the bit away only if it was added here; if Qt had
        // selected it already, Qt still needs it.
        m_maskAdded = true;
    }
    qGuiApp->installNativeEventFilter(this);
    return true;
}

void X11HotKey::stop()
{
    if (!m_connection)
        return;
    // The grab goes first, because release() does nothing once m_connection is null.
    release();
    if (qGuiApp)
        qGuiApp->removeNativeEventFilter(this);
    if (m_maskAdded) {
        const auto attributes = own(xcb_get_window_attributes_reply(
            m_connection, xcb_get_window_attributes(m_connection, m_root), nullptr));
        // The mask is read again, not restored from start(), so bits that others in this process
        // added meanwhile survive.
        if (attributes) {
            const quint32 values[] = {attributes->your_event_mask & ~quint32(XCB_EVENT_MASK_PROPERTY_CHANGE)};
            xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, values);
        }
        m_maskAdded = false;
    }
    // The connection belongs to Qt and stays open. Flushing sends the queued requests now, and the
    // pointer is then only forgotten.
    xcb_flush(m_connection);
    m_connection = nullptr;
}

xcb_atom_t X11HotKey::atom(const char* name) const
{
    const auto reply = own(xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, false, quint16(qstrlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_NONE);
}

// Reads at most 1024 units of four bytes, 4096 bytes in all. A missing property or one of another
// type gives an empty array, so callers check the size before they read values from it.
QByteArray X11HotKey::property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type) const
{
    xcb_generic_error_t* error = nullptr;
    // The active window may be gone by now: an error is an empty answer, not a crash.
    const auto reply = own(xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, false, window, name, type, 0, 1024), &error));
    std::free(error);
    if (!reply || reply->type != type)
        return {};
    const int bytes = xcb_get_property_value_length(reply.get());
    return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())), bytes);
}

// Goes from the root's active window to that window's class and then its type. Whatever cannot be
// read on the way to the class counts as no file manager.
bool X11HotKey::isFileManagerActive()
{
    if (!m_connection)
        return false;
    const QByteArray active = property(m_root, m_activeWindow, XCB_ATOM_WINDOW);
    if (active.size() < qsizetype(sizeof(xcb_window_t)))
        return false;
    const xcb_window_t window = *reinterpret_cast<const xcb_window_t*>(active.constData());
    if (window == XCB_NONE)
        return false;
    // "instance\0class\0"
    const QList<QByteArray> names = property(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING).split('\0');
    // "nautilus\0org.gnome.Nautilus\0" splits into the instance, the class and an empty tail, so
    // the class is at index 1. An empty property splits into one part and stops here.
    if (names.size() < 2 || !isFileManagerClass(names.at(1)))
        return false;
    // Several file managers also draw the desktop's icons in a window of their class.
    const QByteArray types = property(window, m_windowType, XCB_ATOM_ATOM);
    // A window may list several types in order of preference; the desktop type anywhere in the
    // list rules it out.
    const auto* type = reinterpret_cast<const xcb_atom_t*>(types.constData());
    for (qsizetype i = 0; i < types.size() / qsizetype(sizeof(xcb_atom_t)); ++i) {
        if (type[i] == m_desktopType)
            return false;
    }
    return true;
}

xcb_keycode_t X11HotKey::keycode(quint32 keysym) const
{
    // The mapping is fetched afresh so that a keyboard layout switched meanwhile counts.
    const std::unique_ptr<xcb_key_symbols_t, decltype(&xcb_key_symbols_free)> symbols(
        xcb_key_symbols_alloc(m_connection), &xcb_key_symbols_free);
    if (!symbols)
        return 0;
    const auto codes = own(xcb_key_symbols_get_keycode(symbols.get(), keysym));
    // A keysym can sit on several keys, and the first is taken. The lookup gives null when the
    // layout has no such key, which becomes 0.
    return codes ? codes.get()[0] : 0;
}

// Returns 0 on success, also when the key is held already, or else an X error code. XCB_ACCESS
// also stands for not being started, and XCB_VALUE for a layout without an L key. The server
// itself answers XCB_ACCESS when another client holds the combination.
int X11HotKey::grab()
{
    if (!m_connection)
        return XCB_ACCESS;
    if (m_grabbed)
        return 0;
    const xcb_keycode_t key = keycode(XK_l);
    if (key == 0)
        return XCB_VALUE;
    int granted = 0;
    for (const quint16 lock : lockVariants) {
        // The checked form waits for the server's verdict on this request. Unchecked, the error
        // would arrive later in the event queue and the grab would seem to have worked.
        const xcb_void_cookie_t cookie =
            xcb_grab_key_checked(m_connection, false, m_root, shortcutModifiers | lock, key,
                                 XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        if (xcb_generic_error_t* error = xcb_request_check(m_connection, cookie)) {
            const int code = error->error_code;
            std::free(error);
            // All four or none: a partial grab would take the key only with some locks on.
            ungrab(key, granted);
            return code;
        }
        ++granted;
    }
    m_grabbedKey = key;
    m_grabbed = true;
    return 0;
}

void X11HotKey::ungrab(xcb_keycode_t key, int count)
{
    // Walks lockVariants in the order grab() does, so a count of 2 frees just the two that were
    // granted when the third was refused.
    for (int i = 0; i < count; ++i)
        xcb_ungrab_key(m_connection, key, m_root, shortcutModifiers | lockVariants[i]);
    xcb_flush(m_connection);
}

void X11HotKey::release()
{
    if (!m_grabbed || !m_connection)
        return;
    // Uses the keycode that was grabbed, not a new lookup: after a layout change XK_l may be on
    // another key, and the old grab would remain.
    ungrab(m_grabbedKey, int(std::size(lockVariants)));
    m_grabbed = false;
    m_grabbedKey = 0;
}

// Any key counts, not only those of the shortcut. If the keymap cannot be read the answer is
// false, so a caller waiting for release does not wait forever on an error.
bool X11HotKey::keysHeld()
{
    if (!m_connection)
        return false;
    const auto keymap = own(xcb_query_keymap_reply(m_connection, xcb_query_keymap(m_connection), nullptr));
    if (!keymap)
        return false;
    for (const quint8 byte : keymap->keys) {
        if (byte != 0)
            return true;
    }
    return false;
}

bool X11HotKey::sendCopy()
{
    if (!m_connection)
        return false;
    // XTEST is an optional server extension. Its presence is checked first, because xcb shuts the
    // connection down when a request of an absent extension is sent, and this connection is Qt's.
    const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(m_connection, &xcb_test_id);
    if (!xtest || !xtest->present)
        return false;
    const xcb_keycode_t control = keycode(XK_Control_L);
    const xcb_keycode_t c = keycode(XK_c);
    // Both keys are looked up before anything is sent, so a layout without one of them leaves no
    // key half pressed.
    if (control == 0 || c == 0)
        return false;

    QList<std::pair<quint8, xcb_keycode_t>> events;
    // Only reached when the user still holds a modifier after the wait: lift it, or the
    // file manager sees Shift+Ctrl+C (which copies nothing, or a path as text).
    const auto keymap = own(xcb_query_keymap_reply(m_connection, xcb_query_keymap(m_connection), nullptr));
    // Keysyms without a key give 0, which isDown() rejects. With the left Shift held, the list
    // becomes Shift up, Ctrl down, C down, C up, Ctrl up.
    for (const quint32 keysym : modifierKeysyms) {
        const xcb_keycode_t key = keycode(keysym);
        if (keymap && isDown(*keymap, key))
            events.append({XCB_KEY_RELEASE, key});
    }
    events.append({XCB_KEY_PRESS, control});
    events.append({XCB_KEY_PRESS, c});
    events.append({XCB_KEY_RELEASE, c});
    events.append({XCB_KEY_RELEASE, control});

    bool sent = true;
    for (const auto& [type, key] : events) {
        const xcb_void_cookie_t cookie =
            xcb_test_fake_input_checked(m_connection, type, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        if (xcb_generic_error_t* error = xcb_request_check(m_connection, cookie)) {
            std::free(error);
            // The loop goes on after a failure: stopping after Ctrl down would leave Ctrl pressed
            // for the whole session.
            sent = false;
        }
    }
    return sent;
}

bool X11HotKey::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    // Qt hands over native events of its platform plugin; only with this type name does the
    // message point at an xcb event.
    if (!m_connection || eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks events that a client sent with SendEvent. It is masked out so that those
    // match the same cases.
    switch (event->response_type & ~0x80) {
    case XCB_PROPERTY_NOTIFY: {
        const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        if (notify->window == m_root && notify->atom == m_activeWindow)
            QMetaObject::invokeMethod(
                this, [this] { emit activeWindowChanged(); }, Qt::QueuedConnection);
        // Qt follows other root properties itself.
        return false;
    }
    case XCB_KEY_PRESS:
    case XCB_KEY_RELEASE: {
        // Press and release events share one layout, so this type reads both. A grabbed key is
        // reported relative to the root window, which tells it from keys typed into the app's own
        // windows.
        const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
        if (!m_grabbed || key->event != m_root || key->detail != m_grabbedKey)
            return false;
        // Handled outside the event dispatch: reading the selection waits for events.
        if ((event->response_type & ~0x80) == XCB_KEY_PRESS)
            QMetaObject::invokeMethod(
                this, [this] { emit pressed(); }, Qt::QueuedConnection);
        // Press and release are both kept from Qt, but only the press emits the signal.
        return true;
    }
    default:
        return false;
    }
}
