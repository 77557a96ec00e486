#pragma once

#include "platform/Pasteboard.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <utility>

// The type identifiers that travel between peers, and how each maps onto the MIME
// types of the Linux clipboard. Identifiers stay on the wire; MIME types stay local.
namespace ClipboardTypes {

inline const QString plainText = QStringLiteral("public.utf8-plain-text");
inline const QString rtf = QStringLiteral("public.rtf");
inline const QString html = QStringLiteral("public.html");
inline const QString png = QStringLiteral("public.png");
inline const QString pdf = QStringLiteral("com.adobe.pdf");
inline const QString url = QStringLiteral("public.url");
inline const QString jpeg = QStringLiteral("public.jpeg");
inline const QString gif = QStringLiteral("com.compuserve.gif");
inline const QString heic = QStringLiteral("public.heic");
inline const QString mpeg4 = QStringLiteral("public.mpeg-4");
inline const QString quickTime = QStringLiteral("com.apple.quicktime-movie");
inline const QString tiff = QStringLiteral("public.tiff");
inline const QString folder = QStringLiteral("public.folder");

// The identifiers that are sent, in this order.
const QStringList& portable();

// Of the MIME types an item offers, those read() may use, in the item's order; a
// picture offered in several encodings keeps only the first of PNG, JPEG, TIFF,
// BMP and WebP the item offers.
QStringList wanted(const QStringList& offered);

// The representations of a clipboard item by identifier, in the order the item first
// offers each one. Only portable identifiers are read; each takes the first usable
// MIME type that stands for it (RTF must really be RTF, a link must not be a file,
// TIFF, BMP and WebP pictures become PNG).
QList<std::pair<QString, QByteArray>> read(const PasteboardItem& item);

// A received link as this desktop may hold it: exactly one absolute http, https or
// mailto URL, with no whitespace, control or invisible formatting character anywhere.
// Nothing otherwise: a second line could smuggle a file: URL into text/uri-list.
std::optional<QUrl> receivedLink(const QByteArray& bytes);

// The MIME representations that carry `bytes` of identifier `type` on this clipboard;
// empty for an identifier that has no place here, and for a link receivedLink refuses.
QList<std::pair<QString, QByteArray>> mimeRepresentations(const QString& type, const QByteArray& bytes);

// Plain text of HTML without building a document, in one pass: tags dropped (script and
// style with their content, comments), block ends and <br> as line breaks, runs of white
// space as one space, named entities of the common kind and numeric references decoded.
// What large HTML gets: a document of it takes a hundred times its size.
QString htmlText(QStringView html);

// The plain text that applications unable to paste `type` get instead (HTML, links);
// it yields to real plain text of the same item. A link is its encoded form.
std::optional<QByteArray> plainAlternative(const QString& type, const QByteArray& bytes);

} // namespace ClipboardTypes
