#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velloq::server {

// A request target split into decoded path segments and its query. Segments are split
// before percent-decoding, so an encoded "/" stays inside its segment and can never
// reach another route.
struct Target
{
    std::vector<std::string> segments;
    std::string query;
    bool trailingSlash = false;

    // Nothing for a target that is not an origin-form path or has a broken escape.
    static std::optional<Target> parse(std::string_view target);
    static std::optional<std::string> percentDecode(std::string_view text);
    // The value of a query parameter, decoded; nothing when absent or undecodable.
    std::optional<std::string> queryValue(std::string_view name) const;
};

} // namespace velloq::server
