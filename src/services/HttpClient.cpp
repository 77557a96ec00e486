/*
 * Performs HTTP requests with libcurl as coroutines. `send` keeps the answer's body in memory and
 * `download` streams it to a file; both go through `exchange`, which configures an easy handle,
 * hands it to the shared CurlMulti and suspends until the transfer ends. Meanwhile libcurl calls
 * onHeader and onBody, which fill a Transfer living in the coroutine and note there why they
 * stopped. After resuming, `exchange` turns those notes and the curl code into an exception or a
 * response.
 */
#include "HttpClient.h"

#include "BodyTooLarge.h"
#include "CurlMulti.h"

#include "core/CancelToken.h"
#include "core/Cancelled.h"
#include "core/FileError.h"
#include "core/Log.h"
#include "core/TransportError.h"

#include <QFile>
#include <QNetworkReply>
#include <QPointer>

#include <algorithm>
#include <coroutine>
#include <memory>

namespace {

// Shared by `exchange` and the two callbacks, which get its address as their context. It sits in
// the coroutine frame, so the address stays valid while `exchange` is suspended.
struct Transfer
{
    QFile* sink = nullptr;
    bool sinkFailed = false;
    qint64 received = 0;
    // Negative means no limit; 0 allows no body at all in a successful answer.
    qint64 maxBody = -1;
    bool tooLarge = false;
    int status = 0;

    // The limit on this answer's body: the caller's for a success, an error text's otherwise.
    qint64 limit() const
    {
        // With maxBody 1000, a 200 may bring 1000 bytes and a 404 up to 65536, so the server's
        // explanation still gets through. A maxBody above 64 KiB applies to both.
        constexpr qint64 errorText = 64 * 1024;
        if (maxBody < 0)
            return -1;
        return status >= 200 && status <= 299 ? maxBody : std::max(maxBody, errorText);
    }
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
};

// Returning fewer bytes than given makes libcurl end the transfer with a write error. That code
// does not tell why, so a flag is set first for `exchange` to read.
size_t onBody(char* data, size_t size, size_t count, void* context)
{
    auto* transfer = static_cast<Transfer*>(context);
    const qint64 length = qint64(size * count);
    // Refused whole, so no byte past the limit is ever kept.
    if (const qint64 limit = transfer->limit(); limit >= 0 && length > limit - transfer->received) {
        transfer->tooLarge = true;
        return 0;
    }
    transfer->received += length;
    if (!transfer->sink) {
        transfer->body.append(data, length);
        return size_t(length);
    }
    if (transfer->sink->write(data, length) != length) {
        transfer->sinkFailed = true;
        return 0;
    }
    return size_t(length);
}

// Called by libcurl for each header line, the status line first, so `status` is known when limit()
// is asked. The blank line that ends the headers has no colon and is passed over.
size_t onHeader(char* data, size_t size, size_t count, void* context)
{
    auto* transfer = static_cast<Transfer*>(context);
    const QByteArray line = QByteArray(data, qsizetype(size * count)).trimmed();
    if (line.startsWith("HTTP/")) {
        // A new answer (after a redirect or an interim 100) replaces the last one's headers.
        transfer->headers.clear();
        // "HTTP/1.1 404 Not Found" gives 404; a line without a number gives 0.
        transfer->status = line.split(' ').value(1).toInt();
    } else if (const qsizetype colon = line.indexOf(':'); colon > 0) {
        const QByteArray name = line.left(colon).trimmed();
        const QByteArray value = line.mid(colon + 1).trimmed();
        // An announced length past the limit ends the transfer before any body byte.
        bool announced = false;
        // Parsed for each header but used only for Content-Length. A value that is not a number is
        // ignored here, and onBody still counts the real bytes.
        const qint64 length = value.toLongLong(&announced);
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0 && announced && transfer->limit() >= 0 &&
            length > transfer->limit()) {
            transfer->tooLarge = true;
            return 0;
        }
        // Repeated headers stay separate and in the order received.
        transfer->headers.append({name, value});
    }
    return size * count;
}

// The codes callers know, whatever library carried the request, with a short
// sentence for the user; libcurl's own detail (host, port, errno) goes to the log.
TransportError transportError(CURLcode code, const char* detail, const QUrl& url)
{
    // The buffer stays empty when libcurl has nothing to add; the general text for the code is
    // used then.
    const QString reason = detail && *detail ? QString::fromUtf8(detail)
                                             : QString::fromUtf8(CurlLibrary::get().easyStrerror(code));
    qCWarning(lcApp, "Request to %s failed: %s", qUtf8Printable(url.host()), qUtf8Printable(reason));
    switch (code) {
    case CURLE_COULDNT_CONNECT:
        return TransportError(QNetworkReply::ConnectionRefusedError,
                              QStringLiteral("Could not reach the server."));
    case CURLE_COULDNT_RESOLVE_HOST:
        return TransportError(QNetworkReply::HostNotFoundError,
                              QStringLiteral("Could not reach the server."));
    case CURLE_COULDNT_RESOLVE_PROXY:
        return TransportError(QNetworkReply::ProxyNotFoundError,
                              QStringLiteral("Could not reach the proxy."));
    case CURLE_OPERATION_TIMEDOUT:
        return TransportError(QNetworkReply::TimeoutError, QStringLiteral("The request timed out."));
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
        return TransportError(QNetworkReply::RemoteHostClosedError,
                              QStringLiteral("The connection was interrupted."));
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return TransportError(QNetworkReply::ProtocolFailure,
                              QStringLiteral("The server did not answer with HTTP."));
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
        return TransportError(QNetworkReply::SslHandshakeFailedError,
                              QStringLiteral("The server's certificate is not trusted."));
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
        return TransportError(QNetworkReply::SslHandshakeFailedError,
                              QStringLiteral("A secure connection to the server could not be made."));
    // Takes whatever has no better match, such as too many redirects.
    default:
        return TransportError(QNetworkReply::UnknownNetworkError,
                              QStringLiteral("The connection to the server failed."));
    }
}

// Suspends until CurlMulti reports the end of `easy`.
struct Finished
{
    // This awaiter lives in the suspended coroutine, so the callback may write to it through
    // `this`. The result must be stored before resume(), which runs the coroutine onward and ends
    // the awaiter's life; nothing here may be touched after that call.
    CURL* easy;
    CURLcode result = CURLE_OK;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter)
    {
        CurlMulti::shared().add(easy, [this, waiter](CURLcode code) {
            result = code;
            waiter.resume();
        });
    }
    CURLcode await_resume() const noexcept { return result; }
};

struct EasyDeleter
{
    void operator()(CURL* easy) const { CurlLibrary::get().easyCleanup(easy); }
};

struct ListDeleter
{
    void operator()(curl_slist* list) const { CurlLibrary::get().slistFreeAll(list); }
};

// The request is taken by value so that the coroutine owns it: libcurl keeps a bare pointer to its
// body throughout the transfer. `sink` stays the caller's and must outlive the call.
QCoro::Task<HttpResponse> exchange(HttpRequest request, QFile* sink, CancelToken* token)
{
    // The token may be destroyed while the transfer runs. The pointer then turns null, which
    // counts as not cancelled.
    QPointer<CancelToken> guard(token);
    if (guard)
        guard->check();

    const CurlLibrary& curl = CurlLibrary::get();
    const std::unique_ptr<CURL, EasyDeleter> handle(curl.easyInit());
    CURL* const easy = handle.get();
    if (!easy)
        throw TransportError(QNetworkReply::UnknownNetworkError,
                             QStringLiteral("The network is not available."));
    Transfer transfer;
    transfer.sink = sink;
    // libcurl writes its message here during the transfer, so the buffer must live as long as the
    // handle is in use.
    char detail[CURL_ERROR_SIZE] = {};

    const QByteArray url = request.url.toEncoded();
    curl.easySetopt(easy, CURLOPT_URL, url.constData());
    // Changes only the method's name; whether a body is sent depends on the POSTFIELDS options
    // below.
    curl.easySetopt(easy, CURLOPT_CUSTOMREQUEST, request.method.constData());
    curl.easySetopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl.easySetopt(easy, CURLOPT_ERRORBUFFER, detail);
    curl.easySetopt(easy, CURLOPT_WRITEFUNCTION, &onBody);
    curl.easySetopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl.easySetopt(easy, CURLOPT_HEADERFUNCTION, &onHeader);
    curl.easySetopt(easy, CURLOPT_HEADERDATA, &transfer);
    // Redirects are followed, but never from https down to http.
    curl.easySetopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl.easySetopt(easy, CURLOPT_MAXREDIRS, 10L);
    curl.easySetopt(easy, CURLOPT_REDIR_PROTOCOLS_STR,
                    request.url.scheme() == QLatin1String("https") ? "https" : "http,https");
    // Applies to the first URL as well: other schemes fail as an unsupported protocol before
    // anything is sent.
    curl.easySetopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Chunks are several megabytes: hand them to the kernel in large writes.
    curl.easySetopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, 2L * 1024 * 1024);
    // libcurl reads up to a hundred buffers in one go while the socket has more: a download
    // to a file takes small ones, so a large body never holds the main thread for long.
    curl.easySetopt(easy, CURLOPT_BUFFERSIZE, sink ? 64L * 1024 : 512L * 1024);
    if (request.body) {
        // The explicit size lets the body contain zero bytes, which would otherwise end it.
        // POSTFIELDS does not copy the data.
        curl.easySetopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body->size()));
        curl.easySetopt(easy, CURLOPT_POSTFIELDS, request.body->constData());
    }
    // A negative limit from the caller becomes 0, because Transfer reads negative as unlimited.
    if (request.maxBody)
        transfer.maxBody = std::max<qint64>(0, *request.maxBody);
    const auto timeoutMs = long(request.timeout.count());
    // With an idle timeout the transfer may last as long as data moves; it ends after staying
    // below one byte per second for that time. libcurl wants whole seconds here, so 1500 ms is
    // rounded up to 2 and 0 becomes 1. Otherwise the timeout covers the whole request, connecting
    // included.
    if (request.idleTimeout) {
        curl.easySetopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl.easySetopt(easy, CURLOPT_LOW_SPEED_TIME, std::max(1L, (timeoutMs + 999) / 1000));
        curl.easySetopt(easy, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
    } else {
        curl.easySetopt(easy, CURLOPT_TIMEOUT_MS, timeoutMs);
    }

    // Only what the caller names goes out, besides Host and Content-Length:
    // libcurl's own Accept, Expect and form Content-Type are switched off.
    bool namesType = false;
    curl_slist* list = nullptr;
    for (const auto& [name, value] : request.headers) {
        namesType = namesType || name.compare("Content-Type", Qt::CaseInsensitive) == 0;
        // slistAppend copies the string, so the temporary may go at once.
        list = curl.slistAppend(list, QByteArray(name + ": " + value).constData());
    }
    // A name with nothing after the colon tells libcurl to leave that header out.
    list = curl.slistAppend(list, "Accept:");
    list = curl.slistAppend(list, "Expect:");
    if (!namesType)
        list = curl.slistAppend(list, "Content-Type:");
    // libcurl keeps only the pointer to the list, so it is freed after the transfer and not
    // before.
    const std::unique_ptr<curl_slist, ListDeleter> headers(list);
    curl.easySetopt(easy, CURLOPT_HTTPHEADER, list);

    QMetaObject::Connection cancelling;
    if (guard) {
        cancelling = QObject::connect(guard.data(), &CancelToken::cancelled, &CurlMulti::shared(),
                                      [easy] { CurlMulti::shared().abort(easy, CURLE_ABORTED_BY_CALLBACK); });
    }
    // From here until the transfer ends, only the callbacks and the cancelling connection act on
    // this request.
    const CURLcode result = co_await Finished{easy};
    // The connection holds the bare handle, so it must be gone before the handle is freed. Without
    // a token it is empty and this does nothing.
    QObject::disconnect(cancelling);

    // The order matters: a cancelled transfer, a failed file write and a refused body all come
    // with a curl error too. Testing `result` first would report each of them as a connection
    // failure.
    if (guard && guard->isCancelled())
        throw Cancelled();
    if (transfer.sinkFailed)
        throw FileError(sink->errorString(), sink->fileName());
    if (transfer.tooLarge)
        throw BodyTooLarge(transfer.maxBody);
    if (result != CURLE_OK)
        throw transportError(result, detail, request.url);

    // Reached for error statuses too: a 404 or 500 is a complete answer, and judging `status` is
    // left to the caller.
    HttpResponse response;
    long status = 0;
    curl.easyGetinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    response.status = int(status);
    response.headers = std::move(transfer.headers);
    response.body = std::move(transfer.body);
    if (sink && !sink->flush())
        throw FileError(sink->errorString(), sink->fileName());
    co_return response;
}

} // namespace

// Returns the first match, whatever its case, or a null QByteArray when the header is absent.
QByteArray HttpResponse::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

namespace HttpClient {

QCoro::Task<HttpResponse> send(HttpRequest request, CancelToken* token)
{
    co_return co_await exchange(std::move(request), nullptr, token);
}

// The response comes back with an empty body, since the bytes go to the file whatever the status;
// an error answer's text lands there too. An existing file is emptied before the request starts.
QCoro::Task<HttpResponse> download(HttpRequest request, QString filePath, CancelToken* token)
{
    QFile file(filePath);
    // libcurl hands over large pieces already: no second buffer.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        throw FileError(file.errorString(), filePath);
    // Awaited here rather than returned as a task, so `file` stays open until the exchange is
    // over.
    co_return co_await exchange(std::move(request), &file, token);
}

} // namespace HttpClient
