#include "ClipboardPasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QThread>
#include <QWindow>

#include <cstdlib>
#include <xcb/xcb.h>

namespace {

QClipboard* clipboard()
{
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard()
                                                                        : nullptr;
}

// Names the X11 selection protocol answers for itself rather than content, and the
// image Qt derives from any image type; copying them back would offer bogus data.
bool isContentType(const QString& type, bool foreign)
{
    static const QStringList protocol{QStringLiteral("TARGETS"), QStringLiteral("MULTIPLE"),
                                      QStringLiteral("TIMESTAMP"), QStringLiteral("SAVE_TARGETS")};
    if (protocol.contains(type))
        return false;
    return !(foreign && type == QLatin1String("application/x-qt-image"));
}

} // namespace

ClipboardPasteboard::ClipboardPasteboard()
{
    if (QClipboard* board = clipboard()) {
        m_watch = QObject::connect(board, &QClipboard::changed, [this](QClipboard::Mode mode) {
            if (mode == QClipboard::Clipboard)
                ++m_changes;
        });
    }
}

ClipboardPasteboard::~ClipboardPasteboard()
{
    QObject::disconnect(m_watch);
}

// Qt claims the selection with the last X server time it saw. When another client
// took the clipboard after that (the user copied elsewhere while Velloq received no
// X events, say during a share started from the file manager), the server refuses
// the claim. A property change on a window of ours brings a PropertyNotify with the
// current server time through Qt's own event handling.
void ClipboardPasteboard::refreshServerTime()
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return;
    if (!m_timeWindow) {
        m_timeWindow = std::make_unique<QWindow>();
        m_timeWindow->create();
    }
    xcb_connection_t* connection = x11->connection();
    static const char name[] = "_VELLOQ_TIMESTAMP";
    const auto cookie = xcb_intern_atom(connection, false, sizeof(name) - 1, name);
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (!atom)
        return;
    xcb_change_property(connection, XCB_PROP_MODE_APPEND, xcb_window_t(m_timeWindow->winId()), atom->atom,
                        XCB_ATOM_STRING, 8, 0, nullptr);
    std::free(atom);
    // A round trip: once answered, the event is on its way to Qt's queue.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

bool ClipboardPasteboard::put(const std::function<QMimeData*()>& make)
{
    QClipboard* board = clipboard();
    if (!board)
        return false;
    for (int attempt = 0; attempt < 20; ++attempt) {
        // The clipboard owns the data from here on and deletes it at once when the
        // system refuses the selection.
        QMimeData* data = make();
        board->setMimeData(data);
        // On X11 the write succeeded exactly when we became the selection owner.
        // Platforms without selections (offscreen) keep the very object handed over.
        if (board->ownsClipboard() || board->mimeData() == data)
            return true;
        if (attempt == 0)
            refreshServerTime();
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        QThread::msleep(5);
    }
    return false;
}

bool ClipboardPasteboard::setString(const QString& text)
{
    return put([&text] {
        auto* data = new QMimeData;
        data->setText(text);
        return data;
    });
}

std::optional<QString> ClipboardPasteboard::string() const
{
    QClipboard* board = clipboard();
    const QMimeData* data = board ? board->mimeData() : nullptr;
    if (!data || !data->hasText())
        return std::nullopt;
    return data->text();
}

QList<QUrl> ClipboardPasteboard::fileUrls() const
{
    QClipboard* board = clipboard();
    const QMimeData* data = board ? board->mimeData() : nullptr;
    return data ? Pasteboard::fileUrls(*data) : QList<QUrl>{};
}

QList<PasteboardItem> ClipboardPasteboard::items(const Choice& choose) const
{
    QClipboard* board = clipboard();
    const QMimeData* data = board ? board->mimeData() : nullptr;
    if (!data)
        return {};
    const bool foreign = !board->ownsClipboard();
    // The list of types is one cheap request; each type's bytes are another.
    PasteboardItem item;
    for (const QString& type : choose(data->formats())) {
        if (isContentType(type, foreign))
            item.setData(type, data->data(type));
    }
    if (item.representations.isEmpty())
        return {};
    return {item};
}

bool ClipboardPasteboard::writeItems(const QList<PasteboardItem>& items)
{
    return put([&items] { return Pasteboard::mimeData(items); });
}

bool ClipboardPasteboard::writeFileUrls(const QList<QUrl>& urls)
{
    return put([&urls] { return Pasteboard::mimeData(urls); });
}
