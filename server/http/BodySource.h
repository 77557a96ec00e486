#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>

#include <string_view>

namespace velloq::server {

// Bytes of a response body that are not in a local file (an object store's), handed out
// piece by piece on the I/O thread. A piece stays valid until the next call.
class BodySource
{
public:
    virtual ~BodySource() = default;
    // The next piece; empty once there is nothing more.
    virtual boost::asio::awaitable<std::string_view> next() = 0;
};

} // namespace velloq::server
