#pragma once

#include <utility>

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velloq::server {

class Router;

// The HTTP/1.1 listener and its connections: one coroutine per connection on the
// io_context's single thread. Request heads are read first and routed; the handler
// then pulls the body through its Exchange.
class HttpServer
{
public:
    struct Options
    {
        std::string address = "127.0.0.1";
        unsigned short port = 0;
        std::size_t maxConnections = 10000;
        std::size_t headerLimit = 16 * 1024;
        std::size_t bodyLimit = 8 * 1024 * 1024; // the largest any route allows
        std::chrono::seconds idleTimeout{60};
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
