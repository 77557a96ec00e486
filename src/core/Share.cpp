#include "Share.h"

#include "StrictJson.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace StrictJson;

namespace {

bool readHourly(const QJsonValue& value, QMap<QString, QList<qint64>>& out)
{
    if (!value.isObject())
        return false;
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        QList<qint64> counts;
        if (!readList(it.value(), counts, readInteger))
            return false;
        out.insert(it.key(), counts);
    }
    return true;
}

} // namespace

std::optional<Share::Statistics> Share::Statistics::fromJson(const QJsonObject& object)
{
    Statistics stats;
    if (!required(object, QLatin1String("views"), stats.views, readInteger) ||
        !required(object, QLatin1String("downloads"), stats.downloads, readInteger) ||
        !optional(object, QLatin1String("hourly"), stats.hourly, readHourly))
        return std::nullopt;
    return stats;
}

QJsonObject Share::Statistics::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("views"), views);
    object.insert(QStringLiteral("downloads"), downloads);
    if (hourly) {
        QJsonObject hours;
        for (auto it = hourly->begin(); it != hourly->end(); ++it) {
            QJsonArray counts;
            for (qint64 count : it.value())
                counts.append(count);
            hours.insert(it.key(), counts);
        }
        object.insert(QStringLiteral("hourly"), hours);
    }
    return object;
}

std::optional<Share::Expiry> Share::Expiry::fromJson(const QJsonObject& object)
{
    Expiry expiry;
    if (!optional(object, QLatin1String("maxSeconds"), expiry.maxSeconds, readInteger))
        return std::nullopt;
    return expiry;
}

QJsonObject Share::Expiry::toJson() const
{
    QJsonObject object;
    if (maxSeconds)
        object.insert(QStringLiteral("maxSeconds"), *maxSeconds);
    return object;
}

bool Share::Expiry::allows(std::optional<qint64> seconds) const
{
    if (!maxSeconds || *maxSeconds <= 0)
        return true;
    return seconds && *seconds <= *maxSeconds;
}

std::optional<Share> Share::decode(const QByteArray& json)
{
    const std::optional<QJsonObject> object = parseObject(json);
    return object ? fromJson(*object) : std::nullopt;
}

std::optional<Share> Share::fromJson(const QJsonObject& object)
{
    Share share;
    const bool ok = required(object, QLatin1String("id"), share.id, readString) &&
                    required(object, QLatin1String("url"), share.url, readUrl) &&
                    required(object, QLatin1String("name"), share.name, readString) &&
                    required(object, QLatin1String("size"), share.size, readInteger) &&
                    required(object, QLatin1String("offset"), share.offset, readInteger) &&
                    required(object, QLatin1String("chunkSize"), share.chunkSize, readInteger) &&
                    required(object, QLatin1String("status"), share.status, readString) &&
                    optional(object, QLatin1String("writeToken"), share.writeToken, readString) &&
                    optional(object, QLatin1String("createdAt"), share.createdAt, readDate) &&
                    optional(object, QLatin1String("uploadedAt"), share.uploadedAt, readDate) &&
                    optional(object, QLatin1String("stats"), share.stats, readRecord<Share::Statistics>) &&
                    optional(object, QLatin1String("alias"), share.alias, readString) &&
                    optional(object, QLatin1String("aliasUrl"), share.aliasUrl, readUrl) &&
                    optional(object, QLatin1String("expiry"), share.expiry, readRecord<Share::Expiry>) &&
                    optional(object, QLatin1String("expiresAt"), share.expiresAt, readDate) &&
                    optional(object, QLatin1String("maxDownloads"), share.maxDownloads, readInteger);
    if (!ok)
        return std::nullopt;
    return share;
}

QJsonObject Share::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("id"), id);
    object.insert(QStringLiteral("url"), url.toString(QUrl::FullyEncoded));
    object.insert(QStringLiteral("name"), name);
    object.insert(QStringLiteral("size"), size);
    object.insert(QStringLiteral("offset"), offset);
    object.insert(QStringLiteral("chunkSize"), chunkSize);
    object.insert(QStringLiteral("status"), status);
    if (writeToken)
        object.insert(QStringLiteral("writeToken"), *writeToken);
    if (createdAt)
        object.insert(QStringLiteral("createdAt"), IsoDate::format(*createdAt));
    if (uploadedAt)
        object.insert(QStringLiteral("uploadedAt"), IsoDate::format(*uploadedAt));
    if (stats)
        object.insert(QStringLiteral("stats"), stats->toJson());
    if (alias)
        object.insert(QStringLiteral("alias"), *alias);
    if (aliasUrl)
        object.insert(QStringLiteral("aliasUrl"), aliasUrl->toString(QUrl::FullyEncoded));
    if (expiry)
        object.insert(QStringLiteral("expiry"), expiry->toJson());
    if (expiresAt)
        object.insert(QStringLiteral("expiresAt"), IsoDate::format(*expiresAt));
    if (maxDownloads)
        object.insert(QStringLiteral("maxDownloads"), *maxDownloads);
    return object;
}

QByteArray Share::encode() const
{
    return QJsonDocument(toJson()).toJson(QJsonDocument::Compact);
}
