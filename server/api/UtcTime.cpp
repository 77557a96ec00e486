#include "UtcTime.h"

#include <cstdio>
#include <ctime>
#include <string_view>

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

std::optional<std::int64_t> parse(const std::string& text)
{
    std::tm tm{};
    int used = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                    &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &used) != 6 ||
        used != 19)
        return std::nullopt;
    if (tm.tm_mon < 1 || tm.tm_mon > 12 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 ||
        tm.tm_min > 59 || tm.tm_sec > 60)
        return std::nullopt;
    std::string_view rest = std::string_view(text).substr(19);
    if (!rest.empty() && rest.front() == '.') {
        rest.remove_prefix(1);
        const auto digits = rest.find_first_not_of("0123456789");
        if (digits == 0)
            return std::nullopt;
        rest.remove_prefix(digits == std::string_view::npos ? rest.size() : digits);
    }
    std::int64_t offset = 0;
    if (rest == "Z" || rest == "z") {
    } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':') {
        int hours = 0, minutes = 0;
        if (std::sscanf(std::string(rest.substr(1)).c_str(), "%2d:%2d", &hours, &minutes) != 2 ||
            hours > 23 || minutes > 59)
            return std::nullopt;
        offset = (rest[0] == '+' ? 1 : -1) * (hours * 3600 + minutes * 60);
    } else {
        return std::nullopt;
    }
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return static_cast<std::int64_t>(timegm(&tm)) - offset;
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
