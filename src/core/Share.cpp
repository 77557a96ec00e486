#include "Share.h"

#include "IsoDate.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// Every reader below returns false when the value is present but unusable.

bool readInteger(const QJsonValue& value, qint64& out)
{
    if (!value.isDouble())
        return false;
    // toInteger() falls back to its default for fractions and out-of-range
    // doubles; two different defaults tell that apart from a real value.
    const qint64 a = value.toInteger(0);
    const qint64 b = value.toInteger(1);
    if (a != b)
        return false;
    out = a;
    return true;
}

bool readUrl(const QJsonValue& value, QUrl& out)
{
    if (!value.isString())
        return false;
    const QUrl url(value.toString(), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        return false;
    out = url;
    return true;
}

bool readDate(const QJsonValue& value, QDateTime& out)
{
    if (!value.isString())
        return false;
    const auto date = IsoDate::parse(value.toString());
    if (!date)
        return false;
    out = *date;
    return true;
}

bool readString(const QJsonValue& value, QString& out)
{
    if (!value.isString())
        return false;
    out = value.toString();
    return true;
}

bool readStatistics(const QJsonValue& value, Share::Statistics& out)
{
    if (!value.isObject())
        return false;
    auto stats = Share::Statistics::fromJson(value.toObject());
    if (!stats)
        return false;
    out = std::move(*stats);
    return true;
}

bool readHourly(const QJsonValue& value, QMap<QString, QList<qint64>>& out)
{
    if (!value.isObject())
        return false;
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isArray())
            return false;
        QList<qint64> counts;
        for (const QJsonValue& element : it.value().toArray()) {
            qint64 count;
            if (!readInteger(element, count))
                return false;
            counts.append(count);
        }
        out.insert(it.key(), counts);
    }
    return true;
}

template <typename T, typename Reader>
bool required(const QJsonObject& object, QLatin1String key, T& out, Reader read)
{
    return read(object.value(key), out);
}

template <typename T, typename Reader>
bool optional(const QJsonObject& object, QLatin1String key, std::optional<T>& out, Reader read)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull()) {
        out.reset();
        return true;
    }
    T parsed{};
    if (!read(value, parsed))
        return false;
    out = std::move(parsed);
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

std::optional<Share> Share::decode(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return fromJson(document.object());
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
                    optional(object, QLatin1String("stats"), share.stats, readStatistics) &&
                    optional(object, QLatin1String("alias"), share.alias, readString) &&
                    optional(object, QLatin1String("aliasUrl"), share.aliasUrl, readUrl);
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
    return object;
}

QByteArray Share::encode() const
{
    return QJsonDocument(toJson()).toJson(QJsonDocument::Compact);
}
