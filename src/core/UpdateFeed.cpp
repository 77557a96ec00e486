/*
 * Decodes the update feed's JSON and checks the form of each field, giving a whole UpdateFeed or
 * nothing. The signature is only decoded here, not checked against the manifest.
 */
#include "core/UpdateFeed.h"

#include "core/StrictJson.h"

using namespace StrictJson;

std::optional<UpdateFeed> UpdateFeed::decode(const QByteArray& json)
{
    const auto object = parseObject(json);
    if (!object)
        return std::nullopt;
    QString manifest;
    QString url;
    QString signature;
    if (!required(*object, QLatin1String("manifest"), manifest, readString) ||
        !required(*object, QLatin1String("url"), url, readString) ||
        !required(*object, QLatin1String("signature"), signature, readString))
        return std::nullopt;

    UpdateFeed feed;
    feed.manifest = manifest.toUtf8();
    feed.url = QUrl(url, QUrl::StrictMode);
    if (!feed.url.isValid() || feed.url.isRelative() || feed.url.host().isEmpty())
        return std::nullopt;
    const auto decoded =
        QByteArray::fromBase64Encoding(signature.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Strict decoding fails on a stray character instead of skipping it, and the size check holds
    // the result to the 64 bytes of an Ed25519 signature.
    if (!decoded || decoded.decoded.size() != 64)
        return std::nullopt;
    feed.signature = decoded.decoded;
    return feed;
}
