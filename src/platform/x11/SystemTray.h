#pragma once

#include <QByteArray>
#include <QImage>
#include <QPoint>
#include <QString>

#include <xcb/xcb.h>

// The X11 system tray (freedesktop System Tray protocol) on Qt's own X connection.
// Every function answers "nothing" (null, XCB_NONE, false) outside an X11 session.
namespace SystemTray {

xcb_connection_t* connection();
// The root window of Qt's X screen.
xcb_window_t root();
xcb_atom_t atom(const char* name);
// "_NET_SYSTEM_TRAY_S<screen>": the selection the tray owns.
xcb_atom_t selection();
// The tray's manager window, or XCB_NONE while no tray runs.
xcb_window_t owner();
// The name of the tray's process from its _NET_WM_PID; empty when it does not say.
QString ownerProcess(xcb_window_t owner);
// True when the tray asks for 32-bit icons, which may be translucent.
bool offersArgbVisual(xcb_window_t owner);

// Tells the tray the icon's smallest and preferred size in device pixels: hosts size the
// socket from these hints when they dock, before Qt would publish them.
void setSizeHints(xcb_window_t window, int width, int height);
// Marks `window` as an XEmbed client that wants to be mapped and asks the tray to dock it.
bool requestDock(xcb_window_t owner, xcb_window_t window);
// The window's top left corner on the root window, in device pixels.
QPoint rootPosition(xcb_window_t window);
// Adds `mask` to the events this client receives for `window`, keeping those it has.
void addEventMask(xcb_window_t window, uint32_t mask);
// What the tray shows behind `window`, in device pixels; null when it cannot be read.
QImage parentBackground(xcb_window_t window, int width, int height);

} // namespace SystemTray
