/*
 * Translates between the MIME types of the local clipboard and the identifiers used between peers,
 * in both directions. For sending, `wanted` narrows what an item offers, and `read` runs the
 * conversions listed in the `readings` table to get at most one representation per identifier. For
 * receiving, `mimeRepresentations` gives the MIME data to offer, and `plainAlternative` derives
 * plain text from HTML and links. Received links pass through `receivedLink` in both of those, so
 * its rules hold for each.
 */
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
        // The decoder picks the byte order from the mark and consumes it, so one decoder serves
        // both orders and no mark ends up in the UTF-8.
        QStringDecoder decoder(QStringDecoder::Utf16);
        return QString(decoder(bytes)).toUtf8();
    }
    return bytes;
}

// A link for another computer: absolute, with a host, and not one of our own files.
std::optional<QByteArray> linkBytes(const QString& text)
{
    const QUrl link(text.trimmed(), QUrl::StrictMode);
    // Requiring a host also turns away mailto links, which have none; `receivedLink` accepts those
    // in the other direction.
    if (!link.isValid() || link.isRelative() || link.isLocalFile() || link.host().isEmpty())
        return std::nullopt;
    return link.toEncoded();
}

std::optional<QByteArray> firstLink(const QByteArray& uriList)
{
    for (const QByteArray& line : uriList.split('\n')) {
        // Trimming also removes the carriage return that split('\n') leaves at the end of CRLF
        // lines.
        const QByteArray trimmed = QByteArray(line).replace('\0', "").trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith('#'))
            continue;
        // The first real entry decides alone: a file: entry followed by a web address gives
        // nothing, and the address is not tried.
        return linkBytes(QString::fromUtf8(trimmed));
    }
    return std::nullopt;
}

// The data is UTF-16 in host byte order, with the link on the first line and its title after it.
// Halving the size turns bytes into code units and drops an odd last byte.
std::optional<QByteArray> mozLink(const QByteArray& bytes)
{
    const QString text =
        QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
    return linkBytes(text.section(u'\n', 0, 0));
}

// Plain text counts as a link only when the whole of it is one; a sentence that contains an
// address stays text. The explicit scheme check keeps other things that parse as URLs from being
// offered as links.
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

// One way to obtain an identifier: a MIME type to look for and the conversion for its bytes. An
// empty result from `convert` makes `read` go on to the next entry, so a conversion rejects data
// by returning nothing, not by throwing.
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

// Shares its name with the public function that takes a QStringView; the signature of
// Reading::convert selects this one in the table.
std::optional<QByteArray> htmlText(const QByteArray& bytes)
{
    return utf8Html(bytes);
}

// Image formats peers may not paste travel as PNG.
std::optional<QByteArray> asPng(const QByteArray& bytes)
{
    QImage image;
    // Data that Qt cannot decode, for instance because no image plugin handles the format, yields
    // nothing, and `read` tries the next source of the PNG.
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
    // One MIME type may serve two identifiers: plain text that is a web address yields both
    // plainText and url. The order inside each inner list is the preference, while the order of
    // the outer list does not decide the result's order, since `read` sorts by the item's own. A
    // MIME type added here is also accepted by `wanted`, which searches this table.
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
    // Stays empty when no listed encoding is offered. The choice follows the order of
    // imageEncodings, not of the offer: JPEG, HTML, PNG gives HTML, PNG.
    QString image;
    for (const QString& type : imageEncodings()) {
        if (offered.contains(type)) {
            image = type;
            break;
        }
    }
    QStringList result;
    for (const QString& type : offered) {
        // GIF and HEIC are not in imageEncodings, so they take the table lookup below and can be
        // kept beside the chosen picture.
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
            // The position in the offer becomes the sort key below; a negative one means that the
            // item lacks this MIME type.
            const qsizetype position = offered.indexOf(reading.mime);
            if (position < 0)
                continue;
            if (const auto bytes = reading.convert(*item.data(reading.mime))) {
                // A link read from plain text comes right after that text.
                const bool fromText = type == url && reading.mime.startsWith("text/plain"_L1);
                // Doubling leaves a free odd slot after each position. With text/plain at 0 and
                // text/html at 1, the text gets 0, a link found in it 1 and the HTML 2; without
                // doubling, link and HTML would tie at 1.
                found.append({position * 2 + (fromText ? 1 : 0), type, *bytes});
                // Stops at the first usable source, which keeps each identifier to one
                // representation.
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
    // The same bytes go out under each name that `read` recognises, since applications differ in
    // which one they ask for.
    if (type == rtf)
        return {{u"text/rtf"_s, bytes}, {u"text/richtext"_s, bytes}, {u"application/rtf"_s, bytes}};
    if (type == url) {
        const auto link = receivedLink(bytes);
        if (!link)
            return {};
        // Built from the parsed link, not from the received bytes, so both formats carry the
        // normalised, percent-encoded form.
        const QByteArray encoded = link->toEncoded();
        // This format expects a title on the second line; none is known here, so the address is
        // repeated. The encoded form is pure ASCII, which makes fromLatin1 lossless.
        const QString moz = QString::fromLatin1(encoded + '\n' + encoded);
        return {
            {u"text/uri-list"_s, encoded + "\r\n"},
            {u"text/x-moz-url"_s, QByteArray(reinterpret_cast<const char*>(moz.utf16()), moz.size() * 2)}};
    }
    // Formats whose bytes pass through unchanged. TIFF is accepted here although `read` never
    // produces that identifier, as it sends TIFF pictures as PNG.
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

std::optional<QUrl> receivedLink(const QByteArray& bytes)
{
    // Stateless treats the input as complete, so a UTF-8 sequence cut off at the end counts as an
    // error instead of waiting for more bytes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    if (decoder.hasError() || text.isEmpty())
        return std::nullopt;
    // Walks code points, not UTF-16 units, so that characters outside the basic plane get their
    // real category. The text is not trimmed first: a leading space refuses the link, while an
    // encoded %20 passes.
    for (const char32_t c : QStringView(text).toUcs4()) {
        // Format characters include direction overrides and zero-width ones, which can
        // make one address look like another.
        const QChar::Category category = QChar::category(c);
        if (QChar::isSpace(c) || category == QChar::Other_Control || category == QChar::Other_Format ||
            category == QChar::Separator_Line || category == QChar::Separator_Paragraph ||
            category == QChar::Separator_Space || c == 0xfffd)
            return std::nullopt;
    }
    const QUrl link(text, QUrl::StrictMode);
    if (!link.isValid() || link.isRelative())
        return std::nullopt;
    const QString scheme = link.scheme();
    // QUrl lowercases the scheme, so these comparisons also cover links written in capitals.
    if (scheme == "http"_L1 || scheme == "https"_L1) {
        if (link.host().isEmpty())
            return std::nullopt;
    } else if (scheme != "mailto"_L1 || link.path().isEmpty()) {
        return std::nullopt;
    }
    return link;
}

QString htmlText(QStringView html)
{
    static const QStringList blocks = {
        u"p"_s,   u"div"_s,     u"li"_s,      u"tr"_s,     u"h1"_s,     u"h2"_s,    u"h3"_s,
        u"h4"_s,  u"h5"_s,      u"h6"_s,      u"ul"_s,     u"ol"_s,     u"table"_s, u"blockquote"_s,
        u"pre"_s, u"section"_s, u"article"_s, u"header"_s, u"footer"_s, u"dt"_s,    u"dd"_s};
    static const QList<std::pair<QStringView, char16_t>> entities = {
        {u"amp", u'&'}, {u"lt", u'<'}, {u"gt", u'>'}, {u"quot", u'"'}, {u"apos", u'\''}, {u"nbsp", u' '}};
    QString out;
    out.reserve(html.size() / 2);
    // Separators are only noted here and written by `put` before the next text. That collapses
    // runs, and leaves no blank at the start or end of the output for white space or block tags.
    bool space = false;
    bool lineBreak = false;
    const auto put = [&](const QString& text) {
        if (!out.isEmpty()) {
            // A line break outranks a space: paragraphs "a" and "b" with white space between them
            // set both flags and give "a", one newline, "b".
            if (lineBreak)
                out += u'\n';
            else if (space)
                out += u' ';
        }
        space = lineBreak = false;
        out += text;
    };
    const qsizetype n = html.size();
    for (qsizetype i = 0; i < n;) {
        const QChar c = html[i];
        if (c == u'<') {
            if (html.mid(i, 4) == u"<!--") {
                const qsizetype end = html.indexOf(u"-->", i + 4);
                // An unterminated comment swallows the rest of the input.
                i = end < 0 ? n : end + 3;
                continue;
            }
            const qsizetype end = html.indexOf(u'>', i + 1);
            if (end < 0)
                break;
            const QStringView tag = html.mid(i + 1, end - i - 1);
            const bool closing = tag.startsWith(u'/');
            const QStringView rest = tag.mid(closing ? 1 : 0);
            qsizetype length = 0;
            while (length < rest.size() && rest[length].isLetterOrNumber())
                ++length;
            // Lowercased for the comparisons below. A tag that starts with another character, such
            // as a doctype, gets an empty name and is simply dropped.
            const QString name = rest.left(length).toString().toLower();
            i = end + 1;
            if (!closing && (name == "script"_L1 || name == "style"_L1)) {
                // The content is skipped as a whole because it may contain angle brackets that are
                // not tags. If the closing tag is missing, the rest of the input is dropped.
                const qsizetype close = html.indexOf(QString(u"</"_s + name), i, Qt::CaseInsensitive);
                const qsizetype closeEnd = close < 0 ? -1 : html.indexOf(u'>', close);
                i = closeEnd < 0 ? n : closeEnd + 1;
                continue;
            }
            if (name == "br"_L1) {
                // Written at once rather than noted, so consecutive breaks add up: two of them
                // between "a" and "b" leave an empty line, whereas any number of block tags gives
                // one newline.
                out += u'\n';
                space = lineBreak = false;
            } else if (blocks.contains(name)) {
                lineBreak = true;
            }
            continue;
        }
        if (c.isSpace()) {
            space = true;
            ++i;
            continue;
        }
        if (c == u'&') {
            const qsizetype semicolon = html.indexOf(u';', i + 1);
            // Allows up to nine characters between ampersand and semicolon, enough for #x10ffff,
            // and keeps a stray ampersand from pairing with a distant semicolon.
            if (semicolon > i + 1 && semicolon - i <= 10) {
                const QStringView name = html.mid(i + 1, semicolon - i - 1);
                std::optional<char32_t> decoded;
                if (name.startsWith(u'#')) {
                    bool ok = false;
                    const uint code = name.startsWith(u"#x", Qt::CaseInsensitive)
                                          ? name.mid(2).toUInt(&ok, 16)
                                          : name.mid(1).toUInt(&ok, 10);
                    // Zero, surrogates and values above the Unicode range are no characters; such
                    // a reference stays in the output as literal text.
                    if (ok && code > 0 && code <= 0x10ffff && (code < 0xd800 || code > 0xdfff))
                        decoded = code;
                } else {
                    for (const auto& [entity, character] : entities) {
                        if (name == entity)
                            decoded = character;
                    }
                }
                if (decoded) {
                    // Decoded characters go through `put` as text, so a decoded "<" cannot start a
                    // tag and a decoded space is not collapsed.
                    put(QString::fromUcs4(&*decoded, 1));
                    i = semicolon + 1;
                    continue;
                }
            }
        }
        // A run of ordinary characters at once.
        qsizetype end = i + 1;
        while (end < n && html[end] != u'<' && html[end] != u'&' && !html[end].isSpace())
            ++end;
        put(html.mid(i, end - i).toString());
        i = end;
    }
    return out;
}

std::optional<QByteArray> plainAlternative(const QString& type, const QByteArray& bytes)
{
    // A document of the HTML is the better reading, but it costs a hundred times its size.
    constexpr qsizetype documentLimit = 1 << 20;
    // The limit is 1,048,576 bytes of UTF-8; HTML of exactly that size still gets a document.
    if (type == html && bytes.size() > documentLimit)
        return htmlText(QString::fromUtf8(bytes)).toUtf8();
    if (type == html)
        return QTextDocumentFragment::fromHtml(QString::fromUtf8(bytes)).toPlainText().toUtf8();
    if (type == url) {
        if (const auto link = receivedLink(bytes))
            return link->toEncoded();
    }
    // Reached by the other identifiers and by a link that receivedLink refuses: neither has a
    // plain form.
    return std::nullopt;
}

} // namespace ClipboardTypes
