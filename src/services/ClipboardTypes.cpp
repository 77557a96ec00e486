#include "ClipboardTypes.h"

#include <QBuffer>
#include <QImage>
#include <QStringDecoder>
#include <QTextDocumentFragment>
#include <QUrl>

namespace ClipboardTypes {

namespace {

using namespace Qt::StringLiterals;

bool isRtf(const QByteArray& bytes)
{
    return bytes.startsWith("{\\rtf");
}

// Browsers may offer HTML as UTF-16 with a byte order mark; peers expect UTF-8.
QByteArray utf8Html(const QByteArray& bytes)
{
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        QStringDecoder decoder(QStringDecoder::Utf16);
        return QString(decoder(bytes)).toUtf8();
    }
    return bytes;
}

// A link for another computer: absolute, with a host, and not one of our own files.
std::optional<QByteArray> linkBytes(const QString& text)
{
    const QUrl link(text.trimmed(), QUrl::StrictMode);
    if (!link.isValid() || link.isRelative() || link.isLocalFile() || link.host().isEmpty())
        return std::nullopt;
    return link.toEncoded();
}

std::optional<QByteArray> firstLink(const QByteArray& uriList)
{
    for (const QByteArray& line : uriList.split('\n')) {
        const QByteArray trimmed = QByteArray(line).replace('\0', "").trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith('#'))
            continue;
        return linkBytes(QString::fromUtf8(trimmed));
    }
    return std::nullopt;
}

std::optional<QByteArray> mozLink(const QByteArray& bytes)
{
    const QString text =
        QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
    return linkBytes(text.section(u'\n', 0, 0));
}

std::optional<QByteArray> textLink(const QByteArray& bytes)
{
    const QString text = QString::fromUtf8(bytes).trimmed();
    if (!text.startsWith("http://"_L1, Qt::CaseInsensitive) &&
        !text.startsWith("https://"_L1, Qt::CaseInsensitive))
        return std::nullopt;
    if (text.contains(u' ') || text.contains(u'\n'))
        return std::nullopt;
    return linkBytes(text);
}

struct Reading
{
    QString mime;
    // The bytes to send for this MIME type's data, or nothing when it does not qualify.
    std::optional<QByteArray> (*convert)(const QByteArray&);
};

std::optional<QByteArray> asIs(const QByteArray& bytes)
{
    return bytes;
}

std::optional<QByteArray> rtfOnly(const QByteArray& bytes)
{
    return isRtf(bytes) ? std::optional(bytes) : std::nullopt;
}

std::optional<QByteArray> htmlText(const QByteArray& bytes)
{
    return utf8Html(bytes);
}

// Image formats peers may not paste travel as PNG.
std::optional<QByteArray> asPng(const QByteArray& bytes)
{
    QImage image;
    if (!image.loadFromData(bytes) || image.isNull())
        return std::nullopt;
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        return std::nullopt;
    return png;
}

// One picture offered in several encodings is sent once, in the first of these
// the owner offers.
const QStringList& imageEncodings()
{
    static const QStringList types = {u"image/png"_s, u"image/jpeg"_s, u"image/tiff"_s, u"image/bmp"_s,
                                      u"image/webp"_s};
    return types;
}

// Where each identifier is read from, best first.
const QList<std::pair<QString, QList<Reading>>>& readings()
{
    static const QList<std::pair<QString, QList<Reading>>> table = {
        {plainText,
         {{u"text/plain;charset=utf-8"_s, asIs}, {u"text/plain"_s, asIs}, {u"UTF8_STRING"_s, asIs}}},
        {rtf, {{u"text/rtf"_s, rtfOnly}, {u"text/richtext"_s, rtfOnly}, {u"application/rtf"_s, rtfOnly}}},
        {html, {{u"text/html"_s, htmlText}}},
        {png,
         {{u"image/png"_s, asIs},
          {u"image/tiff"_s, asPng},
          {u"image/bmp"_s, asPng},
          {u"image/webp"_s, asPng}}},
        {pdf, {{u"application/pdf"_s, asIs}}},
        {url,
         {{u"text/uri-list"_s, firstLink},
          {u"text/x-moz-url"_s, mozLink},
          {u"text/plain;charset=utf-8"_s, textLink},
          {u"text/plain"_s, textLink}}},
        {jpeg, {{u"image/jpeg"_s, asIs}}},
        {gif, {{u"image/gif"_s, asIs}}},
        {heic, {{u"image/heif"_s, asIs}, {u"image/heic"_s, asIs}}},
        {mpeg4, {{u"video/mp4"_s, asIs}}},
        {quickTime, {{u"video/quicktime"_s, asIs}}},
    };
    return table;
}

} // namespace

const QStringList& portable()
{
    static const QStringList types = {plainText, rtf, html, png, pdf, url, jpeg, gif, heic, mpeg4, quickTime};
    return types;
}

QStringList wanted(const QStringList& offered)
{
    QString image;
    for (const QString& type : imageEncodings()) {
        if (offered.contains(type)) {
            image = type;
            break;
        }
    }
    QStringList result;
    for (const QString& type : offered) {
        if (imageEncodings().contains(type)) {
            if (type == image)
                result.append(type);
            continue;
        }
        const bool readable = std::any_of(readings().begin(), readings().end(), [&type](const auto& entry) {
            return std::any_of(entry.second.begin(), entry.second.end(),
                               [&type](const Reading& reading) { return reading.mime == type; });
        });
        if (readable && !result.contains(type))
            result.append(type);
    }
    return result;
}

QList<std::pair<QString, QByteArray>> read(const PasteboardItem& item)
{
    const QStringList offered = item.types();
    // (position in the item's own order, identifier, bytes)
    QList<std::tuple<qsizetype, QString, QByteArray>> found;
    for (const auto& [type, sources] : readings()) {
        for (const Reading& reading : sources) {
            const qsizetype position = offered.indexOf(reading.mime);
            if (position < 0)
                continue;
            if (const auto bytes = reading.convert(*item.data(reading.mime))) {
                // A link read from plain text comes right after that text.
                const bool fromText = type == url && reading.mime.startsWith("text/plain"_L1);
                found.append({position * 2 + (fromText ? 1 : 0), type, *bytes});
                break;
            }
        }
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
    QList<std::pair<QString, QByteArray>> result;
    for (const auto& [position, type, bytes] : found)
        result.append({type, bytes});
    return result;
}

QList<std::pair<QString, QByteArray>> mimeRepresentations(const QString& type, const QByteArray& bytes)
{
    if (type == plainText)
        return {{u"text/plain"_s, bytes}};
    if (type == html)
        return {{u"text/html"_s, bytes}};
    if (type == rtf)
        return {{u"text/rtf"_s, bytes}, {u"text/richtext"_s, bytes}, {u"application/rtf"_s, bytes}};
    if (type == url) {
        const QString link = QString::fromUtf8(bytes).trimmed();
        // A peer's file: or custom-scheme link must not reach this desktop as
        // something to open, or as a local file a later send would pick up.
        const QString scheme = QUrl(link).scheme().toLower();
        if (scheme != "http"_L1 && scheme != "https"_L1 && scheme != "mailto"_L1)
            return {{u"text/plain"_s, link.toUtf8()}};
        const QString moz = link + u'\n' + link;
        return {
            {u"text/uri-list"_s, link.toUtf8() + "\r\n"},
            {u"text/x-moz-url"_s, QByteArray(reinterpret_cast<const char*>(moz.utf16()), moz.size() * 2)}};
    }
    static const QList<std::pair<QString, QString>> direct = {
        {png, u"image/png"_s},
        {pdf, u"application/pdf"_s},
        {jpeg, u"image/jpeg"_s},
        {gif, u"image/gif"_s},
        {heic, u"image/heif"_s},
        {mpeg4, u"video/mp4"_s},
        {quickTime, u"video/quicktime"_s},
        {tiff, u"image/tiff"_s},
    };
    for (const auto& [identifier, mime] : direct) {
        if (identifier == type)
            return {{mime, bytes}};
    }
    return {};
}

std::optional<QByteArray> plainAlternative(const QString& type, const QByteArray& bytes)
{
    if (type == html)
        return QTextDocumentFragment::fromHtml(QString::fromUtf8(bytes)).toPlainText().toUtf8();
    if (type == url)
        return QString::fromUtf8(bytes).trimmed().toUtf8();
    return std::nullopt;
}

} // namespace ClipboardTypes
