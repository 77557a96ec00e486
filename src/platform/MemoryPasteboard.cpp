/*
 * Holds the clipboard as a list of items and goes through Pasteboard's own conversions for file
 * URLs, so tests exercise the real formats. A write replaces the whole content and raises the
 * change count by one; a refused write alters neither.
 */
#include "MemoryPasteboard.h"

#include <QMimeData>

#include <memory>

bool MemoryPasteboard::setString(const QString& text)
{
    if (refuses)
        return false;
    PasteboardItem item;
    item.setData(QStringLiteral("text/plain"), text.toUtf8());
    content = {item};
    ++changes;
    return true;
}

std::optional<QString> MemoryPasteboard::string() const
{
    for (const PasteboardItem& item : content) {
        // The first item offering the type wins, even when its text is empty.
        if (const auto text = item.data(QStringLiteral("text/plain")))
            return QString::fromUtf8(*text);
    }
    return std::nullopt;
}

QList<PasteboardItem> MemoryPasteboard::items(const Choice& choose) const
{
    QList<PasteboardItem> items;
    for (const PasteboardItem& item : content) {
        PasteboardItem picked;
        // `choose` sees one item's types at a time, and its order becomes the order of the copy.
        // Types the item lacks are not recorded as fetched.
        for (const QString& type : choose(item.types())) {
            if (const auto bytes = item.data(type)) {
                fetched.append(type);
                picked.setData(type, *bytes);
            }
        }
        if (!picked.representations.isEmpty())
            items.append(picked);
    }
    return items;
}

QList<QUrl> MemoryPasteboard::fileUrls() const
{
    const std::unique_ptr<QMimeData> data(Pasteboard::mimeData(content));
    return Pasteboard::fileUrls(*data);
}

bool MemoryPasteboard::writeItems(const QList<PasteboardItem>& items)
{
    if (refuses)
        return false;
    content = items;
    ++changes;
    return true;
}

bool MemoryPasteboard::writeFileUrls(const QList<QUrl>& urls)
{
    if (refuses)
        return false;
    const std::unique_ptr<QMimeData> data(Pasteboard::mimeData(urls));
    PasteboardItem item;
    // All formats go into one item, however many URLs there are.
    for (const QString& type : data->formats())
        item.setData(type, data->data(type));
    content = {item};
    ++changes;
    return true;
}
