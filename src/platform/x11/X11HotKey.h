#pragma once

#include "platform/HotKey.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>

#include <xcb/xcb.h>

// The X11 backend over Qt's own connection: follows _NET_ACTIVE_WINDOW on the root
// window, recognises the file managers by the class in WM_CLASS, grabs the key on the
// root window and synthesises Ctrl+C through XTest. Refuses to start in a Wayland
// session: XWayland shows only X11 windows, so native file managers stay invisible.
class X11HotKey : public HotKey, public QAbstractNativeEventFilter
{
public:
    explicit X11HotKey(QObject* parent = nullptr);
    ~X11HotKey() override;

    bool start(QString* why) override;
    void stop() override;
    bool isFileManagerActive() override;
    int grab() override;
    void release() override;
    bool isGrabbed() const override { return m_grabbed; }
    bool keysHeld() override;
    bool sendCopy() override;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    // Whether a WM_CLASS class names one of the file managers (compared case-insensitively).
    static bool isFileManagerClass(const QByteArray& windowClass);

private:
    xcb_keycode_t keycode(quint32 keysym) const;
    xcb_atom_t atom(const char* name) const;
    QByteArray property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type) const;
    // The four grabs: plain, with CapsLock, with NumLock, with both.
    void ungrab(xcb_keycode_t key, int count);

    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = XCB_NONE;
    xcb_atom_t m_activeWindow = XCB_NONE;
    xcb_atom_t m_windowType = XCB_NONE;
    xcb_atom_t m_desktopType = XCB_NONE;
    xcb_keycode_t m_grabbedKey = 0;
    bool m_grabbed = false;
    bool m_maskAdded = false;
};
