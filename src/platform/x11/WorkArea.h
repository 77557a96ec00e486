#pragma once

#include <QRect>

#include <optional>

class QScreen;

// The part of a screen that panels and docks leave free, from the window manager's
// _NET_WORKAREA for the current desktop. Qt gives up on that property as soon as there is
// more than one monitor and then hands out the whole screen, panels included.
namespace WorkArea {

// `screen`'s free area in logical pixels: its geometry within the work area; nothing
// without an X11 window manager that publishes one (then availableGeometry() is all there is).
std::optional<QRect> of(const QScreen& screen);

// The same from a work area in device pixels, for a screen of `geometry` (logical) at `ratio`.
QRect within(const QRect& workArea, const QRect& geometry, qreal ratio);

} // namespace WorkArea
