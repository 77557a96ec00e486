#include "ShareAPI.h"

#include "ChunkForm.h"

#include "HttpClient.h"
#include "core/APIError.h"
#include "core/Failure.h"
#include "core/IsoDate.h"
#include "core/PathSegment.h"
#include "core/Reservation.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>

namespace {

using namespace std::chrono_literals;

std::chrono::milliseconds chunkIdle = 90s;

QString sharePath(const QString& id, const char* action = nullptr)
{
    QString path = QLatin1Char('/') + PathSegment::encode(id);
    if (action)
        path += QLatin1Char('/') + QLatin1String(action);
    return path;
}

QUrl endpoint(const QUrl& base, const QString& path)
{
    // Only the origin of `base` counts; the path is already percent-encoded and
    // must reach the wire exactly as built.
    QUrl url = QUrl::fromEncoded(base.toEncoded(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment |
                                                QUrl::StripTrailingSlash) +
                                     QStringLiteral("/api/v1/shares").toLatin1() + path.toLatin1(),
                                 QUrl::StrictMode);
    return url;
}

QString messageFor(int status, const QByteArray& method, const QString& path, const QByteArray& body)
{
    const bool isAlias = path.endsWith(QLatin1String("/alias"));
    if ((status == 400 || status == 409) && isAlias) {
        if (const auto failure = Failure::decode(body))
            return failure->error;
        return QStringLiteral("This name is not available.");
    }
    // The service says what it allows, such as its longest expiry, which no fixed text could.
    if (status == 400 && method == "PATCH") {
        if (const auto failure = Failure::decode(body))
            return failure->error;
        return QStringLiteral("The server refused this expiry.");
    }
    switch (status) {
    case 400:
        return QStringLiteral("The server rejected the file name or upload data.");
    case 401:
        return QStringLiteral("The server refused this request.");
    case 404:
        return QStringLiteral("The share could not be found.");
    case 409:
        return QStringLiteral("The upload state changed.");
    case 413:
        return QStringLiteral("The file exceeds the server\u2019s size limit.");
    case 429:
        // The service says how long to wait, which no fixed text could.
        if (const auto failure = Failure::decode(body))
            return failure->error;
        return QStringLiteral("The server returned HTTP %1.").arg(status);
    default:
        return QStringLiteral("The server returned HTTP %1.").arg(status);
    }
}

// Sends the request; the answer when its status is 2xx, otherwise the APIError.
QCoro::Task<HttpResponse> exchange(QUrl base, QString path, QByteArray method, std::optional<QString> token,
                                   std::optional<QByteArray> type, std::optional<QByteArray> body,
                                   CancelToken* cancel)
{
    // Qt decodes %2E and then removes dot segments, so an id of "." or ".." would
    // address another resource of the service; no real share has such an id.
    const QStringList segments = path.split(QLatin1Char('/'));
    if (segments.contains(QLatin1String("%2E")) || segments.contains(QLatin1String("%2E%2E")))
        throw APIError(QStringLiteral("The share could not be found."));

    HttpRequest http;
    http.method = method;
    http.url = endpoint(base, path);
    http.timeout = path.endsWith(QLatin1String("/failure")) ? 5s : 90s;
    // A chunk on a slow link may take minutes: only silence ends it.
    if (path.endsWith(QLatin1String("/chunk"))) {
        http.timeout = chunkIdle;
        http.idleTimeout = true;
    }
    if (token)
        http.headers.append({"Authorization", "Bearer " + token->toUtf8()});
    if (type)
        http.headers.append({"Content-Type", *type});
    http.body = std::move(body);

    HttpResponse response = co_await HttpClient::send(std::move(http), cancel);
    const int status = response.status;
    if (status >= 200 && status <= 299)
        co_return response;
    throw APIError(messageFor(status, method, path, response.body), status, Share::decode(response.body));
}

QCoro::Task<Share> request(QUrl base, QString path, QByteArray method, std::optional<QString> token,
                           std::optional<QByteArray> type, std::optional<QByteArray> body,
                           CancelToken* cancel)
{
    const HttpResponse response = co_await exchange(base, path, method, token, type, body, cancel);
    if (auto share = Share::decode(response.body))
        co_return std::move(*share);
    throw APIError(QStringLiteral("Invalid response from the server."), 502);
}

// A revocation answers without a share: any 2xx will do.
QCoro::Task<> revoke(QUrl base, QString path, QString token, CancelToken* cancel)
{
    co_await exchange(base, path, "DELETE", token, std::nullopt, std::nullopt, cancel);
}

// A change of the owner's limits: one key, its value or null for none.
QCoro::Task<Share> limit(QUrl base, QString path, QString token, QString key, QJsonValue value,
                         CancelToken* cancel)
{
    QJsonObject object;
    object.insert(key, value);
    return request(base, path, "PATCH", token, QByteArray("application/json"),
                   QJsonDocument(object).toJson(QJsonDocument::Compact), cancel);
}

QCoro::Task<> reportFailure(QUrl base, QString path, QString token)
{
    try {
        co_await request(base, path, "POST", token, std::nullopt, std::nullopt, nullptr);
    } catch (...) {
        // The service learns of the failure on a best-effort basis only.
    }
}

} // namespace

QCoro::Task<Share> ShareAPI::reserve(const QString& name, qint64 size, CancelToken* cancel) const
{
    return request(base, QString(), "POST", std::nullopt, QByteArray("application/json"),
                   Reservation{name, size}.encode(), cancel);
}

QCoro::Task<Share> ShareAPI::fetch(const QString& id, CancelToken* cancel) const
{
    return request(base, sharePath(id), "GET", std::nullopt, std::nullopt, std::nullopt, cancel);
}

QCoro::Task<Share> ShareAPI::retryUpload(const QString& id, const QString& token, CancelToken* cancel) const
{
    return request(base, sharePath(id, "retry"), "POST", token, std::nullopt, std::nullopt, cancel);
}

QCoro::Task<Share> ShareAPI::chunk(const QString& id, const QString& token, qint64 offset,
                                   const QByteArray& bytes, CancelToken* cancel) const
{
    const QByteArray boundary = ChunkForm::freshBoundary();
    return request(base, sharePath(id, "chunk"), "POST", token, ChunkForm::contentType(boundary),
                   ChunkForm::body(boundary, offset, bytes), cancel);
}

QCoro::Task<Share> ShareAPI::alias(const QString& id, const QString& token,
                                   const std::optional<QString>& alias, CancelToken* cancel) const
{
    QJsonObject object;
    object.insert(QStringLiteral("alias"), alias ? QJsonValue(*alias) : QJsonValue(QJsonValue::Null));
    return request(base, sharePath(id, "alias"), "POST", token, QByteArray("application/json"),
                   QJsonDocument(object).toJson(QJsonDocument::Compact), cancel);
}

QCoro::Task<Share> ShareAPI::expire(const QString& id, const QString& token,
                                    const std::optional<QDateTime>& expiresAt, CancelToken* cancel) const
{
    return limit(base, sharePath(id), token, QStringLiteral("expiresAt"),
                 expiresAt ? QJsonValue(IsoDate::format(*expiresAt)) : QJsonValue(QJsonValue::Null), cancel);
}

QCoro::Task<Share> ShareAPI::limitDownloads(const QString& id, const QString& token,
                                            std::optional<qint64> maxDownloads, CancelToken* cancel) const
{
    return limit(base, sharePath(id), token, QStringLiteral("maxDownloads"),
                 maxDownloads ? QJsonValue(*maxDownloads) : QJsonValue(QJsonValue::Null), cancel);
}

QCoro::Task<> ShareAPI::remove(const QString& id, const QString& token, CancelToken* cancel) const
{
    return revoke(base, sharePath(id), token, cancel);
}

QCoro::Task<> ShareAPI::failure(const QString& id, const QString& token) const
{
    return reportFailure(base, sharePath(id, "failure"), token);
}

void ShareAPI::setChunkIdleLimit(std::chrono::milliseconds limit)
{
    chunkIdle = limit;
}
