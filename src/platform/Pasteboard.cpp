/*
 * Converts between file URLs, clipboard items and QMimeData. Reading tries the known formats in
 * turn until one yields local files; writing offers the URLs in two formats, so that different
 * file managers understand them. Both mimeData() overloads return a new object that the caller
 * must take over or delete.
 */
#include "Pasteboard.h"

#include <QMimeData>
#include <QRegularExpression>
#include <QSet>

namespace {

using namespace Qt::StringLiterals;

bool isLocalFileUrl(const QUrl& url)
{
    if (!url.isValid() || url.scheme() != "file"_L1 || url.path().isEmpty())
        return false;
    const QString host = url.host();
    return host.isEmpty() || host.compare("localhost"_L1, Qt::CaseInsensitive) == 0;
}

// Lines of a URI list, however they end: CRLF (RFC 2483), LF, or PCManFM's NUL.
QList<QUrl> parseUriLines(const QByteArray& bytes, qsizetype skipLines = 0)
{
    QList<QUrl> urls;
    qsizetype lineNumber = 0;
    qsizetype start = 0;
    while (start <= bytes.size()) {
        qsizetype end = start;
        // CRLF needs no special case: "a\r\nb" splits into "a", an empty line and "b", and the
        // empty one is dropped below.
        while (end < bytes.size() && bytes[end] != '\n' && bytes[end] != '\r' && bytes[end] != '\0')
            ++end;
        const QByteArray line = bytes.mid(start, end - start).trimmed();
        start = end + 1;
        if (line.isEmpty())
            continue;
        // Only non-empty lines are counted, so with skipLines 1 the first line that has text is
        // skipped, wherever it stands.
        if (lineNumber++ < skipLines || line.startsWith('#'))
            continue;
        const QUrl url = QUrl::fromEncoded(line, QUrl::StrictMode);
        if (isLocalFileUrl(url))
            urls.append(url);
    }
    return urls;
}

// text/x-moz-url: UTF-16 lines alternating URL and title.
QList<QUrl> parseMozUrl(const QByteArray& bytes)
{
    // The length is in 16-bit units, so a stray last byte is ignored: 7 bytes give 3 units.
    const QString text =
        QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
    const QStringList lines = text.split(QRegularExpression(u"[\r\n\u0000]"_s), Qt::SkipEmptyParts);
    QList<QUrl> urls;
    for (qsizetype i = 0; i < lines.size(); i += 2) {
        const QUrl url = QUrl::fromEncoded(lines[i].trimmed().toUtf8(), QUrl::StrictMode);
        if (isLocalFileUrl(url))
            urls.append(url);
    }
    return urls;
}

QByteArray uriList(const QList<QUrl>& urls, const char* separator)
{
    QByteArrayList lines;
    // Percent-encoding keeps a line break inside a file name from splitting its entry.
    for (const QUrl& url : urls)
        lines.append(url.toEncoded());
    return lines.join(separator);
}

} // namespace

QStringList PasteboardItem::types() const
{
    QStringList types;
    for (const auto& [type, data] : representations)
        types.append(type);
    return types;
}

std::optional<QByteArray> PasteboardItem::data(const QString& type) const
{
    for (const auto& [key, data] : representations) {
        if (key == type)
            return data;
    }
    return std::nullopt;
}

void PasteboardItem::setData(const QString& type, const QByteArray& data)
{
    for (auto& [key, value] : representations) {
        if (key == type) {
            // Overwriting in place keeps one entry per type and leaves the order of types() as it
            // was.
            value = data;
            return;
        }
    }
    representations.append({type, data});
}

QList<QUrl> Pasteboard::fileUrls(const QMimeData& data)
{
    if (data.hasFormat("text/uri-list"_L1)) {
        const QList<QUrl> urls = parseUriLines(data.data("text/uri-list"_L1));
        // A list without local files, such as one holding only a web link, falls through to the
        // next format.
        if (!urls.isEmpty())
            return urls;
    }
    for (const auto type : {"x-special/gnome-copied-files"_L1, "x-special/mate-copied-files"_L1}) {
        if (data.hasFormat(type)) {
            // The first line says "copy" or "cut".
            const QList<QUrl> urls = parseUriLines(data.data(type), 1);
            if (!urls.isEmpty())
                return urls;
        }
    }
    if (data.hasFormat("text/x-moz-url"_L1))
        return parseMozUrl(data.data("text/x-moz-url"_L1));
    return {};
}

QMimeData* Pasteboard::mimeData(const QList<PasteboardItem>& items)
{
    auto* mime = new QMimeData;
    QSet<QString> written;
    for (const PasteboardItem& item : items) {
        for (const auto& [type, data] : item.representations) {
            // QMimeData holds one value per type, so the first item wins: of two items with
            // text/plain, only the first one's text is kept.
            if (written.contains(type))
                continue;
            written.insert(type);
            mime->setData(type, data);
        }
    }
    return mime;
}

QMimeData* Pasteboard::mimeData(const QList<QUrl>& fileUrls)
{
    auto* mime = new QMimeData;
    mime->setUrls(fileUrls);
    mime->setData("x-special/gnome-copied-files"_L1, "copy\n" + uriList(fileUrls, "\n"));
    return mime;
}
