#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

class CancelToken;

struct HttpRequest
{
    QByteArray method = "GET";
    QUrl url;
    // Sent as named; only Host and Content-Length are added.
    QList<QPair<QByteArray, QByteArray>> headers;
    // Absent: the request carries no body at all.
    std::optional<QByteArray> body;
    std::chrono::milliseconds timeout{90'000};
    // false: the whole exchange must end within `timeout`.
    // true: `timeout` is the longest pause without any bytes moving.
    bool idleTimeout = false;
    // The most body bytes a successful (2xx) answer may have; other answers may carry an
    // error text of up to 64 KiB. The transfer is aborted as soon as the answer announces
    // or sends more, before the excess is stored, and the call throws BodyTooLarge.
    std::optional<qint64> maxBody;
};

struct HttpResponse
{
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    // Empty when the body was streamed to a file.
    QByteArray body;

    // The first header of that name (case-insensitive), or a null array.
    QByteArray header(const QByteArray& name) const;
};

// The one door to the network: every service client sends through it, on the
// main thread's event loop, with connections kept alive between requests.
// libcurl carries the requests: Qt's network access moves request bodies in
// 16 KiB steps through a thread of its own, a quarter of the loopback speed.
// Failures: Cancelled when `token` was raised, TransportError when no answer
// came (refused, reset, time-out, TLS, DNS), BodyTooLarge past `maxBody`. Every HTTP status, including
// errors, comes back as a response.
namespace HttpClient {

QCoro::Task<HttpResponse> send(HttpRequest request, CancelToken* token = nullptr);

// Like send, but writes the body to `filePath` (created or truncated) as it
// arrives, so large bodies never sit in memory. Throws FileError when the file
// cannot be written. The caller decides what to keep of the file afterwards.
QCoro::Task<HttpResponse> download(HttpRequest request, QString filePath, CancelToken* token = nullptr);

} // namespace HttpClient
