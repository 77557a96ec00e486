#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velloq::server::UtcTime {

std::int64_t now();
// 2025-03-01T09:30:00Z: internet date-time without fractional seconds.
std::string iso8601(std::int64_t seconds);
// The seconds of an internet date-time such as 2025-03-01T09:30:00Z (fractions and offsets
// accepted); nothing for anything else.
std::optional<std::int64_t> parse(const std::string& text);
// 2025-03-01T09: the hour a statistic is counted in.
std::string hourKey(std::int64_t seconds);
// Sat, 01 Mar 2025 09:30:00 GMT, for HTTP headers.
std::string httpDate(std::int64_t seconds);

} // namespace velloq::server::UtcTime
