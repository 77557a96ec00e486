/*
 * Checks a custom name for length, characters, hyphens at the ends and reserved words, in that
 * order, and reports the first rule it breaks, so later tests can rely on the earlier ones.
 */
#include "AliasRules.h"

#include <algorithm>
#include <array>

namespace velloq::server::AliasRules {

namespace {

// Names that are, or may become, paths of the service itself.
constexpr std::array<std::string_view, 24> reserved = {
    "about",  "account",  "admin", "api",    "assets", "contact", "download", "downloads",
    "health", "help",     "index", "login",  "logout", "privacy", "robots",   "security",
    "server", "settings", "share", "shares", "signin", "static",  "status",   "velloq",
};

} // namespace

bool isReserved(std::string_view alias)
{
    return std::find(reserved.begin(), reserved.end(), alias) != reserved.end();
}

std::optional<std::string> problem(std::string_view alias)
{
    if (alias.size() < 6)
        return "Use at least 6 characters.";
    if (alias.size() > 64)
        return "Use at most 64 characters.";
    for (char c : alias)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
            return "Use only lower-case letters a–z, digits and hyphens.";
    // The length test has already turned an empty name away, so front() and back() have a
    // character to read.
    if (alias.front() == '-' || alias.back() == '-')
        return "The name cannot start or end with a hyphen.";
    // The comparison is exact, which is enough here: "Account" was refused above for its capital.
    if (isReserved(alias))
        return "This name is reserved.";
    return std::nullopt;
}

} // namespace velloq::server::AliasRules
