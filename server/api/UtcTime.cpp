#include "UtcTime.h"

#include <ctime>

namespace velloq::server::UtcTime {

namespace {

std::string format(std::int64_t seconds, const char* pattern)
{
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[64];
    auto n = std::strftime(text, sizeof text, pattern, &tm);
    return std::string(text, n);
}

} // namespace

std::int64_t now()
{
    return static_cast<std::int64_t>(std::time(nullptr));
}

std::string iso8601(std::int64_t seconds)
{
    return format(seconds, "%Y-%m-%dT%H:%M:%SZ");
}

std::string hourKey(std::int64_t seconds)
{
    return format(seconds, "%Y-%m-%dT%H");
}

std::string httpDate(std::int64_t seconds)
{
    return format(seconds, "%a, %d %b %Y %H:%M:%S GMT");
}

} // namespace velloq::server::UtcTime
