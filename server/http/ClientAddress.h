#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velloq::server::ClientAddress {

// The canonical text of a numeric IPv4 or IPv6 address (an IPv4-mapped IPv6 address as
// IPv4); empty when the text is not one.
std::string canonical(std::string_view text);

// The address per-client limits count a request against. Behind a trusted reverse proxy
// that is the rightmost X-Forwarded-For hop that is not itself a trusted proxy: hops to
// its left were written by the client and prove nothing. From any other peer the header
// is ignored, so a client cannot pick its own bucket.
std::string of(const std::string& peer, std::string_view forwardedFor,
               const std::vector<std::string>& trusted);

// The key per-client limits count under: an IPv4 address as it is, an IPv6 address as its
// /64 ("2001:db8:1:2::/64"), since one subscriber is handed a whole /64 and can change the
// rest at will. Anything else is returned unchanged.
std::string bucket(const std::string& address);

} // namespace velloq::server::ClientAddress
