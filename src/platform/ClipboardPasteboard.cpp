#include "ClipboardPasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace {

QClipboard* clipboard()
{
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard()
                                                                        : nullptr;
}

} // namespace

bool ClipboardPasteboard::put(QMimeData* data)
{
    QClipboard* board = clipboard();
    if (!board) {
        delete data;
        return false;
    }
    // The clipboard owns `data` from here on and deletes it at once when the system
    // refuses the selection.
    board->setMimeData(data);
    // On X11 the write succeeded exactly when we became the selection owner. Platforms
    // without selections (offscreen) keep the very object we handed over.
    return board->ownsClipboard() || board->mimeData() == data;
}

bool ClipboardPasteboard::setString(const QString& text)
{
    auto* data = new QMimeData;
    data->setText(text);
    return put(data);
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

QList<PasteboardItem> ClipboardPasteboard::items() const
{
    QClipboard* board = clipboard();
    const QMimeData* data = board ? board->mimeData() : nullptr;
    if (!data)
        return {};
    PasteboardItem item;
    for (const QString& type : data->formats())
        item.setData(type, data->data(type));
    if (item.representations.isEmpty())
        return {};
    return {item};
}

bool ClipboardPasteboard::writeItems(const QList<PasteboardItem>& items)
{
    return put(Pasteboard::mimeData(items));
}

bool ClipboardPasteboard::writeFileUrls(const QList<QUrl>& urls)
{
    return put(Pasteboard::mimeData(urls));
}
