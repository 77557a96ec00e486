#include "ClientAddress.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace velloq::server::ClientAddress {

std::string canonical(std::string_view text)
{
    std::string input(text);
    unsigned char bytes[16];
    char out[INET6_ADDRSTRLEN];
    if (inet_pton(AF_INET, input.c_str(), bytes) == 1)
        return inet_ntop(AF_INET, bytes, out, sizeof out);
    if (inet_pton(AF_INET6, input.c_str(), bytes) != 1)
        return {};
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(bytes, mapped, sizeof mapped) == 0)
        return inet_ntop(AF_INET, bytes + 12, out, sizeof out);
    return inet_ntop(AF_INET6, bytes, out, sizeof out);
}

std::string of(const std::string& peer, std::string_view forwardedFor,
               const std::vector<std::string>& trusted)
{
    auto isTrusted = [&](const std::string& address) {
        return std::find(trusted.begin(), trusted.end(), address) != trusted.end();
    };
    std::string current = canonical(peer);
    if (current.empty())
        current = peer;
    if (forwardedFor.empty() || !isTrusted(current))
        return current;
    std::size_t end = forwardedFor.size();
    while (end > 0) {
        auto comma = forwardedFor.rfind(',', end - 1);
        auto begin = comma == std::string_view::npos ? 0 : comma + 1;
        auto hop = forwardedFor.substr(begin, end - begin);
        while (!hop.empty() && (hop.front() == ' ' || hop.front() == '\t'))
            hop.remove_prefix(1);
        while (!hop.empty() && (hop.back() == ' ' || hop.back() == '\t'))
            hop.remove_suffix(1);
        auto address = canonical(hop);
        // A hop that is no address: the last proxy we trust is all that is known.
        if (address.empty())
            return current;
        if (!isTrusted(address))
            return address;
        current = address;
        if (comma == std::string_view::npos)
            break;
        end = comma;
    }
    return current;
}

std::string bucket(const std::string& address)
{
    unsigned char bytes[16];
    if (address.find(':') == std::string::npos || inet_pton(AF_INET6, address.c_str(), bytes) != 1)
        return address;
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(bytes, mapped, sizeof mapped) == 0)
        return canonical(address);
    std::memset(bytes + 8, 0, 8);
    char out[INET6_ADDRSTRLEN];
    return std::string(inet_ntop(AF_INET6, bytes, out, sizeof out)) + "/64";
}

} // namespace velloq::server::ClientAddress
