/*
 * Works out the part of a screen that panels leave free. of() reads the root window's list of work
 * areas, picks the current desktop's and passes it to within(), which converts device pixels to
 * logical ones and cuts the area to the screen. Without X11 or a usable property of() gives
 * nullopt.
 */
#include "platform/x11/WorkArea.h"

#include <QGuiApplication>
#include <QScreen>

#include <xcb/xcb.h>

#include <cmath>
#include <cstdlib>
#include <memory>

namespace WorkArea {

namespace {

template <typename T> std::unique_ptr<T, decltype(&std::free)> own(T* reply)
{
    return {reply, &std::free};
}

xcb_atom_t atom(xcb_connection_t* connection, const char* name)
{
    // The true flag asks only for an atom that already exists. A name no client has used gives
    // XCB_ATOM_NONE instead of a new atom on the server.
    const auto reply = own(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, true, quint16(qstrlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The root window's CARDINAL[] property `name`; empty when missing.
QList<quint32> cardinals(xcb_connection_t* connection, xcb_window_t root, const char* name)
{
    const xcb_atom_t property = atom(connection, name);
    if (property == XCB_ATOM_NONE)
        return {};
    const auto reply = own(xcb_get_property_reply(
        connection, xcb_get_property(connection, false, root, property, XCB_ATOM_CARDINAL, 0, 1024),
        nullptr));
    if (!reply || reply->format != 32)
        return {};
    const auto* values = static_cast<const quint32*>(xcb_get_property_value(reply.get()));
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    return QList<quint32>(values, values + count);
}

} // namespace

QRect within(const QRect& workArea, const QRect& geometry, qreal ratio)
{
    // Rounds inwards, so that no part of a panel is counted as free. At ratio 2 a work area from y
    // 33 to 1079 starts at ceil(16.5) = 17 and ends at 1080 / 2 - 1 = 539. The + 1 and - 1 are
    // there because QRect's right and bottom are the last pixels inside.
    const QRect logical(QPoint(int(std::ceil(workArea.x() / ratio)), int(std::ceil(workArea.y() / ratio))),
                        QPoint(int(std::floor((workArea.right() + 1) / ratio)) - 1,
                               int(std::floor((workArea.bottom() + 1) / ratio)) - 1));
    const QRect free = geometry & logical;
    return free.isEmpty() ? geometry : free;
}

std::optional<QRect> of(const QScreen& screen)
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return std::nullopt;
    xcb_connection_t* connection = x11->connection();
    const xcb_screen_t* root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (!root)
        return std::nullopt;
    const QList<quint32> areas = cardinals(connection, root->root, "_NET_WORKAREA");
    if (areas.size() < 4)
        return std::nullopt;
    const QList<quint32> current = cardinals(connection, root->root, "_NET_CURRENT_DESKTOP");
    qsizetype desktop = current.isEmpty() ? 0 : qsizetype(current.first());
    // Each desktop takes four values, so desktop 2 needs twelve. With a shorter list the first
    // area is used.
    if ((desktop + 1) * 4 > areas.size())
        desktop = 0;
    const QRect area(int(areas[desktop * 4]), int(areas[desktop * 4 + 1]), int(areas[desktop * 4 + 2]),
                     int(areas[desktop * 4 + 3]));
    return within(area, screen.geometry(), screen.devicePixelRatio());
}

} // namespace WorkArea
