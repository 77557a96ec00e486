#include "Transfer.h"

#include "ReferenceDate.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

namespace {

using namespace Qt::StringLiterals;

bool isAbsent(const QJsonValue& value)
{
    return value.isUndefined() || value.isNull();
}

std::optional<QString> text(const QJsonValue& value)
{
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

std::optional<QUrl> absoluteUrl(const QJsonValue& value)
{
    if (!value.isString())
        return std::nullopt;
    const QUrl url(value.toString(), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        return std::nullopt;
    return url;
}

// A JSON integer that fits in 64 bits; 1.5 or 1e300 is not one.
std::optional<qint64> integer(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const qint64 a = value.toInteger(0);
    if (a != value.toInteger(1))
        return std::nullopt;
    return a;
}

std::optional<QDateTime> date(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    return ReferenceDate::fromSeconds(value.toDouble());
}

std::optional<bool> boolean(const QJsonValue& value)
{
    if (!value.isBool())
        return std::nullopt;
    return value.toBool();
}

std::optional<Share::Expiry> expiryOffer(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    return Share::Expiry::fromJson(value.toObject());
}

// Optional members: absent or null is fine, a present wrong type is not.
template <typename T, typename Read>
bool readOptional(const QJsonObject& object, QLatin1StringView key, Read read, std::optional<T>& out)
{
    const QJsonValue value = object.value(key);
    if (isAbsent(value)) {
        out.reset();
        return true;
    }
    out = read(value);
    return out.has_value();
}

} // namespace

QJsonObject Transfer::toJson() const
{
    QJsonObject object{
        {"id"_L1, id},
        {"url"_L1, url.toString(QUrl::FullyEncoded)},
        {"source"_L1, source.toString(QUrl::FullyEncoded)},
        {"server"_L1, server.toString(QUrl::FullyEncoded)},
        {"size"_L1, size},
        {"modified"_L1, ReferenceDate::seconds(modified)},
        {"offset"_L1, offset},
        {"status"_L1, status},
    };
    if (hash)
        object.insert("hash"_L1, *hash);
    if (createdAt)
        object.insert("createdAt"_L1, ReferenceDate::seconds(*createdAt));
    if (error)
        object.insert("error"_L1, *error);
    if (isPinned())
        object.insert("pinned"_L1, true);
    if (alias)
        object.insert("alias"_L1, *alias);
    if (aliasUrl)
        object.insert("aliasUrl"_L1, aliasUrl->toString(QUrl::FullyEncoded));
    if (expiry)
        object.insert("expiry"_L1, expiry->toJson());
    if (expiresAt)
        object.insert("expiresAt"_L1, ReferenceDate::seconds(*expiresAt));
    if (expiresAfter)
        object.insert("expiresAfter"_L1, *expiresAfter);
    if (maxDownloads)
        object.insert("maxDownloads"_L1, *maxDownloads);
    return object;
}

std::optional<Transfer> Transfer::fromJson(const QJsonObject& object)
{
    const auto id = text(object.value("id"_L1));
    const auto link = absoluteUrl(object.value("url"_L1));
    const auto source = absoluteUrl(object.value("source"_L1));
    const auto server = absoluteUrl(object.value("server"_L1));
    const auto size = integer(object.value("size"_L1));
    const auto modified = date(object.value("modified"_L1));
    const auto offset = integer(object.value("offset"_L1));
    const auto status = text(object.value("status"_L1));
    if (!id || !link || !source || !server || !size || !modified || !offset || !status)
        return std::nullopt;

    Transfer transfer;
    transfer.id = *id;
    transfer.url = *link;
    transfer.source = *source;
    transfer.server = *server;
    transfer.size = *size;
    transfer.modified = *modified;
    transfer.offset = *offset;
    transfer.status = *status;

    std::optional<QString> token;
    if (!readOptional(object, "hash"_L1, text, transfer.hash) ||
        !readOptional(object, "createdAt"_L1, date, transfer.createdAt) ||
        !readOptional(object, "error"_L1, text, transfer.error) ||
        !readOptional(object, "pinned"_L1, boolean, transfer.pinned) ||
        !readOptional(object, "alias"_L1, text, transfer.alias) ||
        !readOptional(object, "aliasUrl"_L1, absoluteUrl, transfer.aliasUrl) ||
        !readOptional(object, "expiry"_L1, expiryOffer, transfer.expiry) ||
        !readOptional(object, "expiresAt"_L1, date, transfer.expiresAt) ||
        !readOptional(object, "expiresAfter"_L1, integer, transfer.expiresAfter) ||
        !readOptional(object, "maxDownloads"_L1, integer, transfer.maxDownloads) ||
        !readOptional(object, "token"_L1, text, token))
        return std::nullopt;
    transfer.token = token.value_or(QString());
    return transfer;
}

QByteArray Transfer::encodeList(const QList<Transfer>& transfers)
{
    QJsonArray array;
    for (const Transfer& transfer : transfers)
        array.append(transfer.toJson());
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

std::optional<QList<Transfer>> Transfer::decodeList(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    const QJsonArray array = document.array();
    QList<Transfer> transfers;
    transfers.reserve(array.size());
    for (const QJsonValue& value : array) {
        if (!value.isObject())
            return std::nullopt;
        auto transfer = fromJson(value.toObject());
        if (!transfer)
            return std::nullopt;
        // A long history repeats one service origin and a few status words: the
        // records share one copy of each instead of a thousand.
        if (!transfers.isEmpty()) {
            const Transfer& previous = transfers.constLast();
            if (transfer->server == previous.server)
                transfer->server = previous.server;
            if (transfer->status == previous.status)
                transfer->status = previous.status;
        }
        transfers.append(std::move(*transfer));
    }
    return transfers;
}
