#include <utility>

#include "HttpServer.h"

#include "http/BodyPace.h"
#include "http/ClientAddress.h"
#include "http/ClientSlots.h"
#include "http/Connection.h"
#include "http/Log.h"
#include "http/RefusalLog.h"
#include "http/Request.h"
#include "http/Response.h"
#include "http/Router.h"

#include <boost/asio.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <list>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <stdexcept>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velloq::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using asio::use_awaitable;
using Clock = std::chrono::steady_clock;

namespace {

struct Tracked
{
    beast::tcp_stream* stream = nullptr;
    bool idle = true;
};

// Bodies are read from the socket a large piece per call into one buffer for all
// connections: a piece goes to its sink before the next read starts, so no connection
// holds a buffer while it waits for its client.
constexpr std::size_t bodyPiece = 1024 * 1024;

std::string lower(std::string_view s)
{
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::string seconds(std::chrono::seconds duration)
{
    return std::to_string(duration.count()) + " s";
}

// Waits until the socket can be read or written; false when `until` came first.
asio::awaitable<bool> ready(tcp::socket& socket, tcp::socket::wait_type what, Clock::time_point until)
{
    auto waiting = std::make_shared<bool>(true);
    auto late = std::make_shared<bool>(false);
    asio::steady_timer timer(socket.get_executor(), until);
    timer.async_wait([&socket, waiting, late](beast::error_code ec) {
        if (ec || !*waiting)
            return;
        *late = true;
        beast::error_code ignored;
        socket.cancel(ignored);
    });
    beast::error_code ec;
    co_await socket.async_wait(what, asio::redirect_error(use_awaitable, ec));
    *waiting = false;
    if (*late)
        co_return false;
    if (ec)
        throw beast::system_error(ec);
    co_return true;
}

// The fixed answer to a connection turned away before its request is read: written
// without waiting, so refusing costs no more than accepting.
void turnAway(tcp::socket& socket, std::string_view sentence)
{
    const std::string body = "{\"error\":\"" + std::string(sentence) + "\"}";
    const std::string answer = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n"
                               "Retry-After: 5\r\nConnection: close\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n" + body;
    const int fd = socket.native_handle();
    (void)::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    beast::error_code ec;
    socket.shutdown(tcp::socket::shutdown_send, ec);
    // A request already here would turn the close into a reset that can overtake the answer.
    char drop[4096];
    for (int i = 0; i < 4 && ::recv(fd, drop, sizeof drop, MSG_DONTWAIT) > 0; ++i) {
    }
    socket.close(ec);
}

constexpr std::string_view tooManyFromClient =
    "Too many connections from your address. Try again in a moment.";
constexpr std::string_view tooManyInAll = "The server is busy. Try again in a moment.";

} // namespace

struct HttpServer::State : std::enable_shared_from_this<HttpServer::State>
{
    asio::io_context& io;
    const Router& router;
    Options options;
    tcp::acceptor acceptor;
    std::list<Tracked> connections;
    ClientSlots slots{options.maxConnectionsPerClient};
    RefusalLog refusals;
    std::size_t peak = 0; // the most connections since memory was last given back
    std::uint64_t requests = 0;
    bool stopping = false;
    std::function<void()> done;
    asio::steady_timer graceTimer;
    std::unique_ptr<char[]> bodyBuffer = std::make_unique_for_overwrite<char[]>(bodyPiece);

    State(asio::io_context& io, const Router& router, Options options)
        : io(io), router(router), options(std::move(options)), acceptor(io), graceTimer(io)
    {}

    asio::awaitable<void> accept();
    asio::awaitable<void> serve(tcp::socket socket, std::optional<ClientSlots::Slot> slot);
    asio::awaitable<bool> serveOne(Tracked& tracked, beast::flat_buffer& buffer, const std::string& remote,
                                   bool first);
    asio::awaitable<std::optional<Request>> readHead(Tracked& tracked, beast::flat_buffer& buffer,
                                                     http::request_parser<http::empty_body>& head,
                                                     const std::string& remote, bool first);
    asio::awaitable<Response> dispatch(Request& request, Connection& connection);
    bool trusted(const std::string& peer) const;
    void finishIfDrained();
    void giveBackMemory();
};

namespace {

// How fast a body must come, and where a body too slow is said.
struct BodyRules
{
    std::chrono::seconds timeout;
    std::uint64_t minRate;
    std::chrono::seconds window;
    RefusalLog& refusals;
    std::string client;
};

class BeastConnection final : public Connection
{
public:
    BeastConnection(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                    http::request_parser<http::empty_body>& head, BodyRules rules, char* piece)
        : stream_(stream), buffer_(buffer), head_(head), timeout_(rules.timeout), rules_(std::move(rules)),
          piece_(piece)
    {}

    bool bodyConsumed() const { return consumed_; }

    ~BeastConnection() override { stopWatching(); }

    void watchClose(std::function<void()> onClose) override
    {
        stopWatching();
        watching_ = std::make_shared<bool>(true);
        armWatch(watching_, std::make_shared<std::function<void()>>(std::move(onClose)));
    }

    void stopWatching() override
    {
        if (!watching_)
            return;
        *watching_ = false;
        watching_.reset();
        beast::error_code ec;
        stream_.socket().cancel(ec);
    }

    asio::awaitable<BodyResult> readBody(std::size_t limit,
                                         std::function<bool(std::string_view)> sink) override
    {
        auto& request = head_.get();
        if (started_)
            co_return BodyResult::Refused;
        started_ = true;
        if (head_.content_length() && *head_.content_length() > limit)
            co_return BodyResult::TooLarge;
        if (beast::iequals(request[http::field::expect], "100-continue")) {
            http::response<http::empty_body> proceed{http::status::continue_, request.version()};
            stream_.expires_after(timeout_);
            co_await http::async_write(stream_, proceed, use_awaitable);
        }
        BodyPace pace(rules_.minRate, rules_.window, Clock::now());
        if (!head_.chunked())
            co_return co_await readSizedBody(head_.content_length().value_or(0), sink, pace);
        http::request_parser<http::buffer_body> body{std::move(head_)};
        body.body_limit(limit);
        // Beast otherwise reads a large body a few hundred bytes at a time.
        buffer_.reserve(64 * 1024);
        std::array<char, 64 * 1024> piece;
        std::size_t total = 0;
        while (!body.is_done()) {
            body.get().body().data = piece.data();
            body.get().body().size = piece.size();
            beast::error_code ec;
            stream_.expires_at(std::min(Clock::now() + timeout_, pace.due()));
            co_await http::async_read_some(stream_, buffer_, body, asio::redirect_error(use_awaitable, ec));
            if (ec == http::error::body_limit)
                co_return BodyResult::TooLarge;
            if (ec == beast::error::timeout && !pace.keepsUp(Clock::now()))
                tooSlow();
            if (ec && ec != http::error::need_buffer)
                throw beast::system_error(ec);
            std::size_t got = piece.size() - body.get().body().size;
            total += got;
            if (total > limit)
                co_return BodyResult::TooLarge;
            if (!pace.received(got, Clock::now()))
                tooSlow();
            if (got > 0 && !sink(std::string_view(piece.data(), got)))
                co_return BodyResult::Refused;
        }
        consumed_ = true;
        co_return BodyResult::Complete;
    }

private:
    // A body of known length straight from the socket: the bytes read along with the head
    // first, then pieces as large as the socket has, each handed on without a copy.
    asio::awaitable<BodyResult>
    readSizedBody(std::uint64_t length, const std::function<bool(std::string_view)>& sink, BodyPace& pace)
    {
        auto early = buffer_.data();
        const auto first = static_cast<std::size_t>(std::min<std::uint64_t>(length, early.size()));
        if (first > 0) {
            bool taken = sink(std::string_view(static_cast<const char*>(early.data()), first));
            buffer_.consume(first);
            if (!taken)
                co_return BodyResult::Refused;
        }
        pace.received(first, Clock::now());
        auto left = length - first;
        auto& socket = stream_.socket();
        socket.non_blocking(true);
        auto lastBytes = Clock::now();
        while (left > 0) {
            beast::error_code ec;
            auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, bodyPiece));
            std::size_t got = socket.read_some(asio::buffer(piece_, want), ec);
            if (ec == asio::error::would_block) {
                if (co_await ready(socket, tcp::socket::wait_read,
                                   std::min(lastBytes + timeout_, pace.due())))
                    continue;
                const auto now = Clock::now();
                if (!pace.keepsUp(now))
                    tooSlow();
                if (now >= lastBytes + timeout_)
                    throw beast::system_error(beast::error::timeout);
                continue;
            }
            if (ec)
                throw beast::system_error(ec);
            lastBytes = Clock::now();
            if (!pace.received(got, lastBytes))
                tooSlow();
            left -= got;
            if (!sink(std::string_view(piece_, got)))
                co_return BodyResult::Refused;
        }
        consumed_ = true;
        co_return BodyResult::Complete;
    }

    // Drops the connection: a client this slow would hold it (and whatever its request
    // claimed) for as long as it likes.
    [[noreturn]] void tooSlow()
    {
        rules_.refusals.note("slow body", rules_.client,
                             "dropped a request body from " + rules_.client + ": it came slower than " +
                                 std::to_string(rules_.minRate) + " bytes a second over " +
                                 seconds(rules_.window));
        throw beast::system_error(beast::error::timeout);
    }

    // Readable with nothing to read is the peer's close; data means a pipelined request,
    // which says nothing more, so the watch ends.
    void armWatch(std::shared_ptr<bool> active, std::shared_ptr<std::function<void()>> onClose)
    {
        stream_.socket().async_wait(tcp::socket::wait_read, [this, active, onClose](beast::error_code ec) {
            if (!*active)
                return;
            if (!ec) {
                char probe;
                ssize_t n = ::recv(stream_.socket().native_handle(), &probe, 1, MSG_PEEK | MSG_DONTWAIT);
                if (n > 0)
                    return;
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                    armWatch(active, onClose);
                    return;
                }
            }
            *active = false;
            (*onClose)();
        });
    }

    std::shared_ptr<bool> watching_;
    beast::tcp_stream& stream_;
    beast::flat_buffer& buffer_;
    http::request_parser<http::empty_body>& head_;
    std::chrono::seconds timeout_;
    BodyRules rules_;
    char* piece_;
    bool started_ = false;
    bool consumed_ = false;
};

// File bytes go from the page cache to the socket with sendfile: no buffer of ours, so a
// download its client stopped reading costs a socket buffer and two descriptors, nothing
// more. The write time-out counts from the last bytes the client took.
// Bytes that are not in a local file, as their source hands them out.
asio::awaitable<void> writeSource(beast::tcp_stream& stream, FileBody& file, std::chrono::seconds timeout)
{
    std::int64_t left = file.length;
    bool counted = false;
    while (left > 0) {
        auto piece = co_await file.source->next();
        if (piece.empty())
            throw std::runtime_error("The file ended before its recorded size");
        const auto size = std::min<std::int64_t>(left, static_cast<std::int64_t>(piece.size()));
        if (!counted && file.beforeLastPiece && size == left) {
            counted = true;
            co_await file.beforeLastPiece();
        }
        stream.expires_after(timeout);
        co_await asio::async_write(stream, asio::buffer(piece.data(), static_cast<std::size_t>(size)),
                                   use_awaitable);
        left -= size;
    }
}

asio::awaitable<void> writeFile(beast::tcp_stream& stream, FileBody& file, std::chrono::seconds timeout)
{
    if (file.source) {
        co_await writeSource(stream, file, timeout);
        co_return;
    }
    constexpr off_t lastPiece = 256 * 1024;
    constexpr off_t mostAtOnce = 1 << 30;
    auto& socket = stream.socket();
    socket.non_blocking(true);
    off_t position = file.offset;
    const off_t end = file.offset + file.length;
    bool counted = false;
    auto lastBytes = Clock::now();
    while (position < end) {
        if (!counted && file.beforeLastPiece && end - position <= lastPiece) {
            counted = true;
            co_await file.beforeLastPiece();
        }
        // Up to the last piece first, so the count above runs before it leaves.
        const off_t until = counted || !file.beforeLastPiece ? end : end - lastPiece;
        const ssize_t n = ::sendfile(socket.native_handle(), file.fd.get(), &position,
                                     static_cast<std::size_t>(std::min(until - position, mostAtOnce)));
        if (n > 0) {
            lastBytes = Clock::now();
            continue;
        }
        if (n == 0)
            throw std::runtime_error("The file ended before its recorded size");
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            throw beast::system_error(beast::error_code(errno, boost::system::system_category()));
        if (!co_await ready(socket, tcp::socket::wait_write, lastBytes + timeout))
            throw beast::system_error(beast::error::timeout);
    }
}

// A client still sending a body we refused would get a reset instead of our answer if we
// closed at once: stop sending, then read and drop what is in flight for a short while.
asio::awaitable<void> linger(beast::tcp_stream& stream)
{
    beast::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    std::vector<char> sink(64 * 1024);
    std::size_t total = 0;
    while (!ec && total < 64 * 1024 * 1024) {
        stream.expires_after(std::chrono::seconds(2));
        total += co_await stream.async_read_some(asio::buffer(sink), asio::redirect_error(use_awaitable, ec));
    }
}

} // namespace

asio::awaitable<void> HttpServer::State::accept()
{
    auto self = shared_from_this();
    while (!stopping) {
        beast::error_code ec;
        tcp::socket socket(io);
        co_await acceptor.async_accept(socket, asio::redirect_error(use_awaitable, ec));
        if (stopping)
            break;
        if (ec) {
            if (ec == asio::error::operation_aborted)
                break;
            // Out of descriptors: accepting again at once would spin.
            Log::error("accept failed: " + ec.message());
            asio::steady_timer pause(io, std::chrono::milliseconds(200));
            co_await pause.async_wait(asio::redirect_error(use_awaitable, ec));
            continue;
        }
        std::string peer;
        if (auto endpoint = socket.remote_endpoint(ec); !ec)
            peer = ClientAddress::canonical(endpoint.address().to_string());
        const std::string client = ClientAddress::bucket(peer);
        if (connections.size() >= options.maxConnections) {
            refusals.note("connections", "",
                          "turned a connection away: the server holds " + std::to_string(connections.size()) +
                              " connections, its limit (--max-connections)");
            turnAway(socket, tooManyInAll);
            continue;
        }
        // A trusted proxy carries many clients: they are counted per request once its head
        // names them.
        std::optional<ClientSlots::Slot> slot;
        if (!trusted(peer)) {
            slot = slots.take(client);
            if (!slot) {
                refusals.note(
                    "client connections", client,
                    "turned a connection from " + client + " away: it holds " +
                        std::to_string(slots.limit()) +
                        " connections already, the limit per client (--max-connections-per-client)");
                turnAway(socket, tooManyFromClient);
                continue;
            }
        }
        asio::co_spawn(io, serve(std::move(socket), std::move(slot)), asio::detached);
    }
}

bool HttpServer::State::trusted(const std::string& peer) const
{
    return std::find(options.trustedProxies.begin(), options.trustedProxies.end(), peer) !=
           options.trustedProxies.end();
}

namespace {

// The answer to a head that could not be read, if it deserves one.
std::optional<Response> headRefusal(const beast::error_code& ec)
{
    if (ec == http::error::header_limit)
        return Router::error(431, "The request is malformed.");
    if (ec == http::error::body_limit)
        return Router::error(413, "The request is too large.");
    if (ec.category() == http::make_error_code(http::error::bad_method).category() &&
        ec != http::error::end_of_stream && ec != http::error::partial_message)
        return Router::error(400, "The request is malformed.");
    return std::nullopt;
}

Request toRequest(http::request_parser<http::empty_body>& head, const std::string& remote)
{
    auto& message = head.get();
    Request request;
    request.method = std::string(message.method_string().data(), message.method_string().size());
    request.target = std::string(message.target().data(), message.target().size());
    for (const auto& field : message)
        request.headers[lower(std::string_view(field.name_string().data(), field.name_string().size()))] =
            std::string(field.value().data(), field.value().size());
    request.contentLength =
        head.content_length() ? std::optional<std::uint64_t>(*head.content_length()) : std::nullopt;
    request.chunked = head.chunked();
    request.remote = remote;
    return request;
}

asio::awaitable<void> writeHeadAndFile(beast::tcp_stream& stream, Response& response, unsigned version,
                                       bool keepAlive, std::chrono::seconds timeout)
{
    // The descriptor belongs to the response (OwnedFd), whatever the way out.
    http::response<http::empty_body> res{static_cast<http::status>(response.status), version};
    for (auto& [name, value] : response.headers)
        res.set(name, value);
    res.keep_alive(keepAlive);
    res.content_length(response.file ? static_cast<std::uint64_t>(response.file->length)
                                     : response.body.size());
    http::response_serializer<http::empty_body> serializer{res};
    const bool body = response.file && !response.headOnly;
    // Corked, the head leaves in the same packet as the first file bytes instead of alone.
    const int fd = stream.socket().native_handle();
    int cork = 1;
    if (body)
        ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &cork, sizeof cork);
    co_await http::async_write_header(stream, serializer, use_awaitable);
    if (!body)
        co_return;
    co_await writeFile(stream, *response.file, timeout);
    cork = 0;
    ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &cork, sizeof cork);
}

asio::awaitable<void> writeResponse(beast::tcp_stream& stream, Response& response, unsigned version,
                                    bool keepAlive, std::chrono::seconds timeout)
{
    stream.expires_after(timeout);
    if (response.file || response.headOnly) {
        co_await writeHeadAndFile(stream, response, version, keepAlive, timeout);
        co_return;
    }
    http::response<http::string_body> res{static_cast<http::status>(response.status), version};
    for (auto& [name, value] : response.headers)
        res.set(name, value);
    res.keep_alive(keepAlive);
    res.body() = std::move(response.body);
    res.prepare_payload();
    co_await http::async_write(stream, res, use_awaitable);
}

} // namespace

// Nothing when the connection is over: closed, timed out or answered with a refusal.
// The head of a connection's first request must be complete within the header time-out of
// the connection's start; on a kept-alive connection the wait for the next request is the
// idle time-out, and its head then has the header time-out from its first byte.
asio::awaitable<std::optional<Request>>
HttpServer::State::readHead(Tracked& tracked, beast::flat_buffer& buffer,
                            http::request_parser<http::empty_body>& head, const std::string& remote,
                            bool first)
{
    auto& stream = *tracked.stream;
    head.header_limit(static_cast<std::uint32_t>(options.headerLimit));
    head.body_limit(options.bodyLimit);
    tracked.idle = true;
    beast::error_code ec;
    if (!first && buffer.size() == 0) {
        stream.expires_after(options.idleTimeout);
        auto got =
            co_await stream.async_read_some(buffer.prepare(4096), asio::redirect_error(use_awaitable, ec));
        buffer.commit(got);
        if (ec)
            co_return std::nullopt;
    }
    stream.expires_after(options.headerTimeout);
    co_await http::async_read_header(stream, buffer, head, asio::redirect_error(use_awaitable, ec));
    tracked.idle = false;
    if (!ec) {
        auto request = toRequest(head, remote);
        request.address =
            ClientAddress::of(remote, request.header("x-forwarded-for"), options.trustedProxies);
        request.client = ClientAddress::bucket(request.address);
        request.id = ++requests;
        co_return request;
    }
    // A connection opened and left silent is a browser's spare one; a head begun and not
    // finished is a client holding the connection.
    if (ec == beast::error::timeout && (head.got_some() || buffer.size() > 0)) {
        const auto client = ClientAddress::bucket(ClientAddress::canonical(remote));
        refusals.note("slow head", client,
                      "closed a connection from " + client + ": its request head took longer than " +
                          seconds(options.headerTimeout));
    }
    if (auto refusal = headRefusal(ec)) {
        refusal->close = true;
        co_await writeResponse(stream, *refusal, 11, false, options.writeTimeout);
    }
    co_return std::nullopt;
}

// A handler's exception is its own failure, answered 500; a broken connection ends it.
asio::awaitable<Response> HttpServer::State::dispatch(Request& request, Connection& connection)
{
    auto target = Target::parse(request.target);
    if (!target)
        co_return Router::error(400, "The request target is malformed.");
    request.path = std::move(*target);
    try {
        co_return co_await router.dispatch(request, connection);
    } catch (const beast::system_error&) {
        throw;
    } catch (const std::exception& e) {
        Log::write(Log::Level::Error, request,
                   request.method + " " + request.target + " failed: " + e.what());
    }
    co_return Router::error(500, "The server failed to handle this request.");
}

// One request on the connection; false when the connection must end after it.
asio::awaitable<bool> HttpServer::State::serveOne(Tracked& tracked, beast::flat_buffer& buffer,
                                                  const std::string& remote, bool first)
{
    auto& stream = *tracked.stream;
    http::request_parser<http::empty_body> head;
    auto request = co_await readHead(tracked, buffer, head, remote, first);
    if (!request)
        co_return false;
    bool keepAlive = head.get().keep_alive();
    unsigned version = head.get().version();
    BeastConnection connection(
        stream, buffer, head,
        {options.readTimeout, options.minBodyRate, options.bodyRateWindow, refusals, request->client},
        bodyBuffer.get());
    const bool proxied = trusted(ClientAddress::canonical(remote));
    std::optional<ClientSlots::Slot> slot;
    if (proxied)
        slot = slots.take(request->client);
    Response response;
    if (!proxied || slot) {
        response = co_await dispatch(*request, connection);
    } else {
        refusals.note("client connections", request->client,
                      "refused a request from " + request->client + " (through a proxy): it has " +
                          std::to_string(slots.limit()) +
                          " requests under way already, the limit per client (--max-connections-per-client)");
        response = Router::error(503, std::string(tooManyFromClient));
        response.headers.emplace_back("Retry-After", "5");
    }
    // A body left unread cannot be skipped safely: end the connection instead.
    bool bodyLeft = request->hasBody() && !connection.bodyConsumed();
    keepAlive = keepAlive && !response.close && !bodyLeft && !stopping;
    if (Log::shows(Log::Level::Debug))
        Log::write(Log::Level::Debug, *request,
                   request->method + " " + request->target + ": " + std::to_string(response.status));
    co_await writeResponse(stream, response, version, keepAlive, options.writeTimeout);
    if (!keepAlive && bodyLeft)
        co_await linger(stream);
    co_return keepAlive;
}

asio::awaitable<void> HttpServer::State::serve(tcp::socket socket, std::optional<ClientSlots::Slot> slot)
{
    auto self = shared_from_this();
    beast::error_code ec;
    std::string remote;
    auto endpoint = socket.remote_endpoint(ec);
    if (!ec)
        remote = endpoint.address().to_string();
    beast::tcp_stream stream(std::move(socket));
    auto me = connections.insert(connections.end(), Tracked{&stream, true});
    peak = std::max(peak, connections.size());
    beast::flat_buffer buffer;
    try {
        for (bool first = true; !stopping && co_await serveOne(*me, buffer, remote, first); first = false) {
        }
    } catch (const std::exception&) {
        // A broken or timed-out connection: nothing to answer.
    }
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream.close();
    connections.erase(me);
    slot.reset();
    giveBackMemory();
    finishIfDrained();
}

// Thousands of connections that end together leave their memory free inside the heap,
// where the system cannot reuse it: hand it back once most of them are gone.
void HttpServer::State::giveBackMemory()
{
    if (peak < 64 || connections.size() > peak / 4)
        return;
    ::malloc_trim(0);
    peak = connections.size();
}

void HttpServer::State::finishIfDrained()
{
    if (stopping && connections.empty() && done) {
        graceTimer.cancel();
        auto callback = std::move(done);
        done = nullptr;
        callback();
    }
}

HttpServer::HttpServer(asio::io_context& io, const Router& router, Options options)
    : state_(std::make_shared<State>(io, router, std::move(options)))
{}

HttpServer::~HttpServer() = default;

unsigned short HttpServer::start()
{
    auto& s = *state_;
    const std::string where =
        (s.options.address.find(':') != std::string::npos ? "[" + s.options.address + "]"
                                                          : s.options.address) +
        ":" + std::to_string(s.options.port);
    beast::error_code ec;
    const auto address = asio::ip::make_address(s.options.address, ec);
    if (ec)
        throw std::runtime_error("cannot listen on " + where + ": use an address such as 127.0.0.1:8080");
    tcp::endpoint endpoint(address, s.options.port);
    s.acceptor.open(endpoint.protocol());
    s.acceptor.set_option(tcp::acceptor::reuse_address(true));
    // Say which address, so that "in use" names the port another program holds.
    s.acceptor.bind(endpoint, ec);
    if (!ec)
        s.acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        throw std::runtime_error("cannot listen on " + where + ": " + ec.message());
    asio::co_spawn(s.io, s.accept(), asio::detached);
    return s.acceptor.local_endpoint().port();
}

void HttpServer::stop(std::function<void()> done)
{
    auto& s = *state_;
    s.stopping = true;
    s.done = std::move(done);
    beast::error_code ec;
    s.acceptor.close(ec);
    for (auto& connection : s.connections)
        if (connection.idle)
            connection.stream->socket().cancel(ec);
    s.graceTimer.expires_after(s.options.shutdownGrace);
    s.graceTimer.async_wait([state = state_](beast::error_code error) {
        if (error)
            return;
        beast::error_code ignored;
        for (auto& connection : state->connections)
            connection.stream->socket().cancel(ignored);
    });
    s.finishIfDrained();
}

} // namespace velloq::server
