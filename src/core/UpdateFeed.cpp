#include "core/UpdateFeed.h"

#include "core/StrictJson.h"

#include <QRegularExpression>

using namespace StrictJson;

std::optional<UpdateFeed> UpdateFeed::decode(const QByteArray& json)
{
    const auto object = parseObject(json);
    if (!object)
        return std::nullopt;
    UpdateFeed feed;
    QString url;
    QString sha256;
    QString signature;
    if (!required(*object, QLatin1String("version"), feed.version, readString) ||
        !required(*object, QLatin1String("url"), url, readString) ||
        !required(*object, QLatin1String("size"), feed.size, readInteger) ||
        !required(*object, QLatin1String("sha256"), sha256, readString) ||
        !required(*object, QLatin1String("signature"), signature, readString))
        return std::nullopt;

    static const QRegularExpression dotted(QStringLiteral("^[0-9]{1,9}(\\.[0-9]{1,9}){0,3}$"));
    static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{64}$"));
    if (!dotted.match(feed.version).hasMatch() || feed.size <= 0 || !hex.match(sha256).hasMatch())
        return std::nullopt;
    feed.url = QUrl(url, QUrl::StrictMode);
    if (!feed.url.isValid() || feed.url.isRelative() || feed.url.host().isEmpty())
        return std::nullopt;
    feed.sha256 = QByteArray::fromHex(sha256.toLatin1());
    const auto decoded =
        QByteArray::fromBase64Encoding(signature.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != 64)
        return std::nullopt;
    feed.signature = decoded.decoded;
    return feed;
}
