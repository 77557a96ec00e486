/*
 * Maps history entries to and from JSON and derives the one-line title of each. Lists pass through
 * the single-entry functions: decodeList checks that the document is an array and hands its
 * entries to fromJson, and encodeList collects what toJson gives, in the order received. The title
 * falls through text, files, summary and kind, and is cut by characters as the user sees them, not
 * by UTF-16 units. Ids and dates have their own readers here, which undo the text and number forms
 * that toJson writes.
 */
#include "Exchange.h"

#include "ReferenceDate.h"
#include "StrictJson.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTextBoundaryFinder>

using namespace StrictJson;

namespace {

constexpr qsizetype kTitleLength = 40;

bool isNewline(QChar c)
{
    switch (c.unicode()) {
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x85:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

// Spaces, tabs and the other space separators; never a line break.
bool isHorizontalSpace(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

// Finds the first line that is not empty: for "\n\nhi" start moves to 1, then 2, and "hi" is
// returned. The loop goes one past the last character so that a final line without a break is
// closed too; testing the size first keeps at() in range. Text made only of line breaks comes back
// whole.
QString firstLine(const QString& text)
{
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i == text.size() || isNewline(text.at(i))) {
            if (i > start)
                return text.mid(start, i - start);
            start = i + 1;
        }
    }
    return text;
}

QString trimmedHorizontally(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isHorizontalSpace(text.at(begin)))
        ++begin;
    while (end > begin && isHorizontalSpace(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

// The offsets of the first `count` user-perceived characters' end, or -1 when the
// text has no more than `count` of them.
qsizetype graphemePrefixEnd(const QString& text, qsizetype count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype seen = 0;
    qsizetype position = 0;
    while ((position = finder.toNextBoundary()) != -1) {
        // With a count of 40, a text of exactly 40 characters has its 40th boundary at its own end
        // and gives -1, so it counts as fitting; a 41st character makes that same boundary a place
        // to cut.
        if (++seen == count)
            return position < text.size() ? position : -1;
    }
    return -1;
}

QString lastPathComponent(const QUrl& url)
{
    // A folder's URL may end in a slash, which would leave the file name empty: "/a/b/" has to
    // become "/a/b" to give "b". The root has no name at all, so its path stands in.
    const QString path = url.adjusted(QUrl::StripTrailingSlash).path();
    const QString name = QFileInfo(path).fileName();
    return name.isEmpty() ? path : name;
}

bool readUuid(const QJsonValue& value, QUuid& out)
{
    if (!value.isString())
        return false;
    // Malformed text parses to the null UUID, so this one test refuses both it and a written null
    // id.
    const QUuid uuid = QUuid::fromString(value.toString());
    if (uuid.isNull())
        return false;
    out = uuid;
    return true;
}

bool readReferenceDate(const QJsonValue& value, QDateTime& out)
{
    if (!value.isDouble())
        return false;
    const auto date = ReferenceDate::fromSeconds(value.toDouble());
    if (!date)
        return false;
    out = *date;
    return true;
}

} // namespace

QString Exchange::title() const
{
    // An empty text is treated like a missing one and lets the files name the entry.
    if (text && !text->isEmpty()) {
        const QString line = trimmedHorizontally(firstLine(*text));
        const qsizetype cut = graphemePrefixEnd(line, kTitleLength);
        // The ellipsis comes on top of the 40 characters kept.
        return cut < 0 ? line : line.left(cut) + QChar(0x2026);
    }
    if (!files.isEmpty()) {
        const QString first = lastPathComponent(files.first());
        if (files.size() == 1)
            return first;
        // Three files read "a.txt and 2 more". The number is filled in before the name is joined,
        // so a "%1" in a file name stays as it is.
        return first + QStringLiteral(" and %1 more").arg(files.size() - 1);
    }
    // What arrived ("an image" becomes "Image"); the message kind only for records without it.
    QString what = summary;
    // The space belongs to each article: it keeps "archive" whole and stops "a " from matching "an
    // image".
    for (const QLatin1String article : {QLatin1String("a "), QLatin1String("an ")}) {
        if (what.startsWith(article))
            what.remove(0, article.size());
    }
    if (what.isEmpty())
        what = kind;
    if (what.isEmpty())
        return what;
    // Only the first visible character is raised, taken whole so that a surrogate pair or a
    // combining accent is not split. A one-character text gives -1 and is raised entirely.
    const qsizetype firstEnd = graphemePrefixEnd(what, 1);
    const qsizetype split = firstEnd < 0 ? what.size() : firstEnd;
    return what.left(split).toUpper() + what.mid(split);
}

QJsonObject Exchange::toJson() const
{
    QJsonArray fileTexts;
    // Percent-encoding keeps spaces and non-ASCII letters of file names as plain ASCII in the
    // history.
    for (const QUrl& file : files)
        fileTexts.append(file.toString(QUrl::FullyEncoded));
    QJsonObject object{{QStringLiteral("id"), id.toString(QUuid::WithoutBraces).toUpper()},
                       {QStringLiteral("contact"), contact},
                       {QStringLiteral("sent"), sent},
                       {QStringLiteral("date"), ReferenceDate::seconds(date)},
                       {QStringLiteral("kind"), kind},
                       {QStringLiteral("summary"), summary},
                       {QStringLiteral("files"), fileTexts}};
    if (owner)
        object.insert(QStringLiteral("owner"), *owner);
    if (text)
        object.insert(QStringLiteral("text"), *text);
    if (messageId)
        object.insert(QStringLiteral("messageId"), *messageId);
    // Tests for presence, not truth: a known false is written, while an unset value leaves the key
    // out.
    if (delivered)
        object.insert(QStringLiteral("delivered"), *delivered);
    return object;
}

std::optional<Exchange> Exchange::fromJson(const QJsonObject& object)
{
    Exchange exchange;
    // The first field refused ends the chain, and the partly filled entry is never returned.
    if (!required(object, QLatin1String("id"), exchange.id, readUuid) ||
        !optional(object, QLatin1String("owner"), exchange.owner, readString) ||
        !required(object, QLatin1String("contact"), exchange.contact, readString) ||
        !required(object, QLatin1String("sent"), exchange.sent, readBool) ||
        !required(object, QLatin1String("date"), exchange.date, readReferenceDate) ||
        !required(object, QLatin1String("kind"), exchange.kind, readString) ||
        !required(object, QLatin1String("summary"), exchange.summary, readString) ||
        !optional(object, QLatin1String("text"), exchange.text, readString) ||
        !required(object, QLatin1String("files"), exchange.files,
                  [](const QJsonValue& value, QList<QUrl>& out) { return readList(value, out, readUrl); }) ||
        !optional(object, QLatin1String("messageId"), exchange.messageId, readString) ||
        !optional(object, QLatin1String("delivered"), exchange.delivered, readBool))
        return std::nullopt;
    return exchange;
}

std::optional<QList<Exchange>> Exchange::decodeList(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QList<Exchange> list;
    if (!readList(QJsonValue(document.array()), list, readRecord<Exchange>))
        return std::nullopt;
    return list;
}

QByteArray Exchange::encodeList(const QList<Exchange>& exchanges)
{
    QJsonArray array;
    for (const Exchange& exchange : exchanges)
        array.append(exchange.toJson());
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}
