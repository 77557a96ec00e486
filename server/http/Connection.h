#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <functional>
#include <string_view>

namespace velloq::server {

// What a handler can do with the connection of its request besides answering it.
class Connection
{
public:
    enum class BodyResult
    {
        Complete,
        TooLarge,
        Refused
    };

    virtual ~Connection() = default;

    // Reads the request body (sending "100 Continue" first when the client waits for it),
    // handing it to `sink` piece by piece. Stops at `limit` bytes (TooLarge) or when the
    // sink returns false (Refused); the connection then closes after the answer. A broken
    // connection throws.
    virtual boost::asio::awaitable<BodyResult> readBody(std::size_t limit,
                                                        std::function<bool(std::string_view)> sink) = 0;

    // Calls `onClose` once if the client closes the connection while the handler waits
    // (a long poll). Ends with stopWatching(), which must come before the answer.
    virtual void watchClose(std::function<void()> onClose) { (void)onClose; }
    virtual void stopWatching() {}
};

} // namespace velloq::server
