#pragma once

#include <utility>

#include "http/BodySource.h"
#include "http/OwnedFd.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velloq::server {

// Bytes of an open file sent as the body, or of a source when the bytes are not in a
// local file. The descriptor belongs to the response.
struct FileBody
{
    OwnedFd fd;
    std::shared_ptr<BodySource> source; // when set, the bytes come from here, not from `fd`
    std::int64_t offset = 0;
    std::int64_t length = 0;
    // Runs before the last piece goes out, once everything before it was sent, so the
    // effect is visible to the client's next request when it has the whole body.
    std::function<boost::asio::awaitable<void>()> beforeLastPiece;
};

struct Response
{
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::optional<FileBody> file;
    bool headOnly = false; // a HEAD request: the length of the body, not the body
    bool close = false;    // end the connection after this answer

    static Response make(int status, std::string contentType, std::string body)
    {
        Response r;
        r.status = status;
        r.headers.emplace_back("Content-Type", std::move(contentType));
        r.body = std::move(body);
        return r;
    }
};

} // namespace velloq::server
