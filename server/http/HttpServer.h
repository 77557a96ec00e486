#pragma once

#include <utility>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velloq::server {

class Router;

// The HTTP/1.1 listener and its connections: one coroutine per connection on the
// io_context's single thread. Request heads are read first and routed; the handler
// then pulls the body through its Connection. File bodies go out with sendfile.
//
// What one client can hold is bounded: its connections (counted per ClientAddress::bucket
// of the peer; behind a trusted proxy, its requests in flight), the time its request head
// may take, and the pace of its request body. Each refusal is said in the log, once per
// client and minute.
class HttpServer
{
public:
    struct Options
    {
        std::string address = "127.0.0.1";
        unsigned short port = 0;
        std::size_t maxConnections = 10000;
        std::size_t maxConnectionsPerClient = 64; // behind a trusted proxy: requests in flight
        std::size_t headerLimit = 16 * 1024;
        std::size_t bodyLimit = 8 * 1024 * 1024; // the largest any route allows
        std::chrono::seconds idleTimeout{60};    // between requests on a kept-alive connection
        std::chrono::seconds headerTimeout{20}; // a whole head, from the connection's start or its first byte
        std::uint64_t minBodyRate = 1024;       // bytes a second over every bodyRateWindow; 0: any
        std::chrono::seconds bodyRateWindow{30};
        std::chrono::seconds readTimeout{60};
        std::chrono::seconds writeTimeout{120};
        std::chrono::seconds shutdownGrace{20};
        std::vector<std::string> trustedProxies; // peers whose X-Forwarded-For names the client
    };

    HttpServer(boost::asio::io_context& io, const Router& router, Options options);
    ~HttpServer();

    // Binds and starts accepting; returns the bound port (throws when binding fails).
    unsigned short start();
    // Stops accepting, closes idle connections, lets running requests finish (up to the
    // grace period), then calls `done`.
    void stop(std::function<void()> done);

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace velloq::server
