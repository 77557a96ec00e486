#include "HttpClient.h"

#include "core/CancelToken.h"
#include "core/Cancelled.h"
#include "core/FileError.h"
#include "core/TransportError.h"

#include <QCoreApplication>
#include <QCoroNetworkReply>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include <memory>

namespace {

struct DeleteLater
{
    void operator()(QObject* object) const { object->deleteLater(); }
};

// Qt's own words for a connection that answered with something other than HTTP.
bool isNotHttp(QNetworkReply::NetworkError error)
{
    return error == QNetworkReply::ProtocolFailure || error == QNetworkReply::ProtocolUnknownError;
}

QCoro::Task<HttpResponse> exchange(HttpRequest request, QFile* sink, CancelToken* token)
{
    QPointer<CancelToken> guard(token);
    if (guard)
        guard->check();

    QNetworkRequest networkRequest(request.url);
    for (const auto& [name, value] : request.headers)
        networkRequest.setRawHeader(name, value);
    // Our own timer bounds the exchange; Qt's would only see idle time.
    networkRequest.setTransferTimeout(0);

    // A custom verb keeps Qt from inventing a Content-Type for bodies we send
    // without one.
    QNetworkAccessManager& network = HttpClient::network();
    std::unique_ptr<QNetworkReply, DeleteLater> reply(
        request.body ? network.sendCustomRequest(networkRequest, request.method, *request.body)
                     : network.sendCustomRequest(networkRequest, request.method));

    bool timedOut = false;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, reply.get(), [&timedOut, r = reply.get()] {
        timedOut = true;
        r->abort();
    });
    timer.start(request.timeout);
    if (request.idleTimeout) {
        auto restart = [&timer, &request] { timer.start(request.timeout); };
        QObject::connect(reply.get(), &QNetworkReply::uploadProgress, &timer, restart);
        QObject::connect(reply.get(), &QNetworkReply::downloadProgress, &timer, restart);
    }
    if (guard)
        QObject::connect(guard.data(), &CancelToken::cancelled, reply.get(), &QNetworkReply::abort);

    bool sinkFailed = false;
    if (sink) {
        QObject::connect(reply.get(), &QNetworkReply::readyRead, sink, [&sinkFailed, sink, r = reply.get()] {
            const QByteArray data = r->readAll();
            if (!sinkFailed && sink->write(data) != data.size()) {
                sinkFailed = true;
                r->abort();
            }
        });
    }

    co_await qCoro(reply.get()).waitForFinished();
    timer.stop();

    if (guard && guard->isCancelled())
        throw Cancelled();
    if (sinkFailed)
        throw FileError(sink->errorString(), sink->fileName());
    if (timedOut)
        throw TransportError(QNetworkReply::TimeoutError, QStringLiteral("The request timed out."));

    HttpResponse response;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
        response.status = status.toInt();
    } else if (!isNotHttp(reply->error())) {
        throw TransportError(reply->error(), reply->errorString());
    }
    response.headers = reply->rawHeaderPairs();
    if (sink) {
        const QByteArray rest = reply->readAll();
        if (sink->write(rest) != rest.size() || !sink->flush())
            throw FileError(sink->errorString(), sink->fileName());
    } else {
        response.body = reply->readAll();
    }
    co_return response;
}

} // namespace

QByteArray HttpResponse::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

namespace HttpClient {

QNetworkAccessManager& network()
{
    static QPointer<QNetworkAccessManager> shared;
    if (!shared) {
        shared = new QNetworkAccessManager(QCoreApplication::instance());
        // Service answers are never cached.
        shared->setCache(nullptr);
    }
    return *shared;
}

QCoro::Task<HttpResponse> send(HttpRequest request, CancelToken* token)
{
    co_return co_await exchange(std::move(request), nullptr, token);
}

QCoro::Task<HttpResponse> download(HttpRequest request, QString filePath, CancelToken* token)
{
    QFile file(filePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw FileError(file.errorString(), filePath);
    co_return co_await exchange(std::move(request), &file, token);
}

} // namespace HttpClient
