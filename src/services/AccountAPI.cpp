#include "AccountAPI.h"

#include "ChunkForm.h"

#include "HttpClient.h"
#include "core/APIError.h"
#include "core/Failure.h"
#include "core/FileError.h"
#include "core/MessageConflict.h"
#include "core/PathSegment.h"
#include "core/TransportError.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <memory>

namespace {

using namespace std::chrono_literals;

const QByteArray kJson = "application/json";

QString messagePath(const QString& id, const char* action)
{
    return QStringLiteral("/messages/") + PathSegment::encode(id) + QLatin1Char('/') + QLatin1String(action);
}

// The path is already percent-encoded and must reach the wire exactly as
// built; only the origin of `base` counts.
QUrl endpoint(const QUrl& base, const QString& path)
{
    return QUrl::fromEncoded(base.toEncoded(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment |
                                            QUrl::StripTrailingSlash) +
                                 "/api/v1" + path.toLatin1(),
                             QUrl::StrictMode);
}

HttpRequest makeRequest(const QUrl& base, const std::optional<QString>& token, const QString& path,
                        const QByteArray& method, std::chrono::milliseconds timeout)
{
    HttpRequest request;
    request.method = method;
    request.url = endpoint(base, path);
    // Qt turns %2E back into a dot and then drops dot segments, so an id of
    // "." or ".." would reach another path of the service: never send it.
    if (!request.url.isValid() ||
        request.url.toEncoded(QUrl::NormalizePathSegments) != request.url.toEncoded())
        throw APIError(QStringLiteral("Invalid response from the server."));
    request.timeout = timeout;
    if (token) {
        const QByteArray value = token->toUtf8();
        // A token comes from an answer of the service; one that could break
        // out of its header line is refused rather than sent.
        const bool printable =
            std::all_of(value.begin(), value.end(), [](char c) { return c > ' ' && c < char(0x7f); });
        if (!printable)
            throw APIError(QStringLiteral("Invalid response from the server."));
        request.headers.append({"Authorization", "Bearer " + value});
    }
    return request;
}

// Every call but the download and presence goes through here: the body of a
// 2xx answer, or the failure the answer stands for.
QCoro::Task<QByteArray> data(QUrl base, std::optional<QString> token, QString path, QByteArray method,
                             std::optional<QByteArray> body, QByteArray type,
                             std::chrono::milliseconds timeout, CancelToken* cancel, bool idleTimeout = false)
{
    HttpRequest request = makeRequest(base, token, path, method, timeout);
    request.idleTimeout = idleTimeout;
    // An empty body is still a body, and says what it is.
    if (body)
        request.headers.append({"Content-Type", type});
    request.body = std::move(body);

    const HttpResponse response = co_await HttpClient::send(std::move(request), cancel);
    const int status = response.status;
    if (status >= 200 && status <= 299)
        co_return response.body;
    const auto failure = Failure::decode(response.body);
    throw APIError(failure ? failure->error : QStringLiteral("The server returned HTTP %1.").arg(status),
                   status, std::nullopt, response.body);
}

template <typename T> T decode(const QByteArray& bytes)
{
    auto record = T::decode(bytes);
    if (!record)
        throw APIError(QStringLiteral("Invalid response from the server."), 502);
    return std::move(*record);
}

QByteArray jsonBody(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

template <typename T>
QCoro::Task<T> send(QUrl base, std::optional<QString> token, QString path, QJsonObject fields,
                    CancelToken* cancel)
{
    const QByteArray answer = co_await data(std::move(base), std::move(token), std::move(path), "POST",
                                            jsonBody(fields), kJson, 90s, cancel);
    co_return decode<T>(answer);
}

template <typename T>
QCoro::Task<T> get(QUrl base, std::optional<QString> token, QString path, std::chrono::milliseconds timeout,
                   CancelToken* cancel)
{
    const QByteArray answer = co_await data(std::move(base), std::move(token), std::move(path), "GET",
                                            std::nullopt, kJson, timeout, cancel);
    co_return decode<T>(answer);
}

QCoro::Task<Message> chunk(QUrl base, std::optional<QString> token, QString path, qint64 offset,
                           QByteArray bytes, CancelToken* cancel)
{
    const QByteArray boundary = ChunkForm::freshBoundary();
    QByteArray body = ChunkForm::body(boundary, offset, bytes);
    bytes = QByteArray(); // the framed copy is all that is needed from here on
    std::optional<APIError> refused;
    try {
        const QByteArray answer =
            co_await data(std::move(base), std::move(token), std::move(path), "POST", std::move(body),
                          ChunkForm::contentType(boundary), 90s, cancel, true);
        co_return decode<Message>(answer);
    } catch (const APIError& error) {
        if (error.status != 409 || !error.payload)
            throw;
        refused = error;
    }
    if (auto message = Message::decode(*refused->payload))
        throw MessageConflict(std::move(*message));
    throw *refused;
}

QCoro::Task<> discardingAnswer(QCoro::Task<QByteArray> task)
{
    co_await std::move(task);
}

QCoro::Task<> ignoringFailures(QCoro::Task<QByteArray> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        // The caller has moved on; the outcome changes nothing for it.
    }
}

QCoro::Task<QUrl> download(QUrl base, std::optional<QString> token, QString id, std::optional<qint64> size,
                           CancelToken* cancel)
{
    HttpRequest request = makeRequest(base, token, messagePath(id, "data"), "GET", 120s);
    // Downloads can be large: the limit is on silence, not on the whole transfer.
    request.idleTimeout = true;
    request.maxBody = size;

    const QString target = AccountAPI::dataPath(id);
    // Received content is private: the staging file is made ours alone and
    // fresh (no one can have planted it) before anything is written to it.
    const QString staging = QDir::tempPath() + QStringLiteral("/Velloq-") +
                            QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    {
        QFile file(staging);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                       QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            throw FileError(file.errorString(), staging);
    }

    HttpResponse response;
    try {
        response = co_await HttpClient::download(std::move(request), staging, cancel);
    } catch (...) {
        QFile::remove(staging);
        throw;
    }
    if (response.status != 200) {
        QFile::remove(staging);
        QFile::remove(target);
        throw APIError(QStringLiteral("The content could not be downloaded."), response.status);
    }
    // Qt can report a connection closed mid-body as a complete answer; a
    // short file must not pass for the message.
    bool announced = false;
    const qint64 length = response.header("Content-Length").toLongLong(&announced);
    if (announced && QFileInfo(staging).size() != length) {
        QFile::remove(staging);
        throw TransportError(QNetworkReply::RemoteHostClosedError,
                             QStringLiteral("The connection closed before all content arrived."));
    }
    QFile::remove(target);
    QFile file(staging);
    if (!file.rename(target)) {
        const QString reason = file.errorString();
        QFile::remove(staging);
        throw FileError(reason, target);
    }
    co_return QUrl::fromLocalFile(target);
}

} // namespace

QCoro::Task<CodeRequest> AccountAPI::codeRequest(const QString& email, CancelToken* cancel) const
{
    return send<CodeRequest>(base, token, QStringLiteral("/account/code"), {{QStringLiteral("email"), email}},
                             cancel);
}

QCoro::Task<AccountState> AccountAPI::signIn(const QString& email, const QString& code,
                                             CancelToken* cancel) const
{
    return send<AccountState>(base, token, QStringLiteral("/account/session"),
                              {{QStringLiteral("email"), email}, {QStringLiteral("code"), code}}, cancel);
}

QCoro::Task<AccountState> AccountAPI::account(CancelToken* cancel) const
{
    return get<AccountState>(base, token, QStringLiteral("/account"), 90s, cancel);
}

QCoro::Task<AccountState> AccountAPI::contactAdd(const QString& email, CancelToken* cancel) const
{
    return send<AccountState>(base, token, QStringLiteral("/contacts"), {{QStringLiteral("email"), email}},
                              cancel);
}

QCoro::Task<AccountState> AccountAPI::contactRemove(const QString& email, CancelToken* cancel) const
{
    return send<AccountState>(base, token, QStringLiteral("/contacts/remove"),
                              {{QStringLiteral("email"), email}}, cancel);
}

QCoro::Task<Message> AccountAPI::messageCreate(const QString& to, const QString& kind,
                                               const QList<MessagePart>& parts, CancelToken* cancel) const
{
    QJsonArray list;
    for (const MessagePart& part : parts)
        list.append(part.toJson());
    return send<Message>(
        base, token, QStringLiteral("/messages"),
        {{QStringLiteral("to"), to}, {QStringLiteral("kind"), kind}, {QStringLiteral("parts"), list}},
        cancel);
}

QCoro::Task<Message> AccountAPI::messageChunk(const QString& id, qint64 offset, const QByteArray& bytes,
                                              CancelToken* cancel) const
{
    return chunk(base, token, messagePath(id, "chunk"), offset, bytes, cancel);
}

QCoro::Task<Inbox> AccountAPI::inbox(int wait, CancelToken* cancel) const
{
    // The service may hold the poll for `wait` seconds; the extra 20 keep an
    // ordinary long poll from timing out.
    return get<Inbox>(base, token, QStringLiteral("/messages?wait=%1").arg(wait),
                      std::chrono::seconds(wait) + 20s, cancel);
}

QCoro::Task<QUrl> AccountAPI::messageData(const QString& id, CancelToken* cancel,
                                          std::optional<qint64> size) const
{
    return download(base, token, id, size, cancel);
}

QCoro::Task<> AccountAPI::messageAck(const QString& id, CancelToken* cancel) const
{
    return discardingAnswer(
        data(base, token, messagePath(id, "ack"), "POST", QByteArray(), kJson, 90s, cancel));
}

QCoro::Task<> AccountAPI::messageCancel(const QString& id) const
{
    return ignoringFailures(
        data(base, token, messagePath(id, "cancel"), "POST", QByteArray(), kJson, 5s, nullptr));
}

QCoro::Task<> AccountAPI::sessionDelete() const
{
    return ignoringFailures(
        data(base, token, QStringLiteral("/account/session"), "DELETE", std::nullopt, kJson, 5s, nullptr));
}

void AccountAPI::offline(double timeout) const
{
    const auto limit = std::chrono::milliseconds(qMax<qint64>(0, qint64(timeout * 1000)));
    // The request carries the same limit, so it cannot outlive the wait by much.
    auto done = std::make_shared<bool>(false);
    QEventLoop loop;
    QPointer<QEventLoop> waiting(&loop);
    auto finish = [](std::shared_ptr<bool> done, QPointer<QEventLoop> waiting,
                     QCoro::Task<> request) -> QCoro::Task<> {
        co_await std::move(request);
        *done = true;
        if (waiting)
            waiting->quit();
    };
    // Dropped on purpose: it runs to its end on its own, holding only copies.
    auto task = finish(done, waiting,
                       ignoringFailures(data(base, token, QStringLiteral("/account/presence"), "DELETE",
                                             std::nullopt, kJson, limit, nullptr)));
    Q_UNUSED(task);
    if (*done)
        return;
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

QString AccountAPI::dataPath(const QString& id)
{
    return QDir::tempPath() + QStringLiteral("/Velloq-") + PathSegment::encode(id);
}
