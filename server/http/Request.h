#pragma once

#include "http/Target.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace velloq::server {

// The head of an HTTP request, free of the HTTP library's types.
struct Request
{
    std::string method; // upper case, as sent
    std::string target;
    Target path;
    std::map<std::string, std::string> headers; // names in lower case
    std::optional<std::uint64_t> contentLength;
    bool chunked = false;
    std::string remote;   // the TCP peer
    std::string address;  // the client: the peer, or who a trusted proxy names
    std::string client;   // whom per-client limits count: the address's ClientAddress::bucket
    std::uint64_t id = 0; // numbers the requests of this process, for the log

    bool hasBody() const { return chunked || (contentLength && *contentLength > 0); }
    std::string header(const std::string& lowerCaseName) const
    {
        auto it = headers.find(lowerCaseName);
        return it == headers.end() ? std::string() : it->second;
    }
};

} // namespace velloq::server
