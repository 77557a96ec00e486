#include "Target.h"

namespace velloq::server {

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::optional<std::string> Target::percentDecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '%') {
            out += c;
            continue;
        }
        if (i + 2 >= text.size())
            return std::nullopt;
        int high = hexValue(text[i + 1]);
        int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

std::optional<Target> Target::parse(std::string_view target)
{
    if (target.empty() || target.front() != '/')
        return std::nullopt;
    Target result;
    auto question = target.find('?');
    if (question != std::string_view::npos) {
        result.query = std::string(target.substr(question + 1));
        target = target.substr(0, question);
    }
    auto fragment = target.find('#');
    if (fragment != std::string_view::npos)
        target = target.substr(0, fragment);
    target.remove_prefix(1);
    if (target.empty())
        return result;
    if (target.back() == '/') {
        result.trailingSlash = true;
        target.remove_suffix(1);
    }
    for (;;) {
        auto slash = target.find('/');
        auto decoded = percentDecode(target.substr(0, slash));
        if (!decoded)
            return std::nullopt;
        result.segments.push_back(std::move(*decoded));
        if (slash == std::string_view::npos)
            break;
        target.remove_prefix(slash + 1);
    }
    return result;
}

std::optional<std::string> Target::queryValue(std::string_view name) const
{
    std::string_view rest = query;
    while (!rest.empty()) {
        auto amp = rest.find('&');
        auto pair = rest.substr(0, amp);
        auto eq = pair.find('=');
        if (pair.substr(0, eq) == name)
            return eq == std::string_view::npos ? std::string() : percentDecode(pair.substr(eq + 1));
        if (amp == std::string_view::npos)
            break;
        rest.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

} // namespace velloq::server
