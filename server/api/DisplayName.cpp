#include "DisplayName.h"

#include <cstdint>

namespace velloq::server::DisplayName {

namespace {

bool hidden(std::uint32_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x061c || c == 0x200e || c == 0x200f ||
           (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069) || c == 0x2028 || c == 0x2029;
}

// Characters that show nothing, or nothing until a line breaks at them: they split a name
// that looks whole ("pay\u200Bpal") or hide a break ("in\u00ADvoice").
bool invisible(std::uint32_t c)
{
    return c == 0x00ad || c == 0x034f || c == 0x115f || c == 0x1160 || c == 0x17b4 || c == 0x17b5 ||
           c == 0x180e || (c >= 0x180b && c <= 0x180f) || (c >= 0x200b && c <= 0x200d) ||
           (c >= 0x2060 && c <= 0x2064) || c == 0x3164 || (c >= 0xfe00 && c <= 0xfe0f) || c == 0xfeff ||
           c == 0xffa0 || (c >= 0x1bca0 && c <= 0x1bca3) || (c >= 0xe0000 && c <= 0xe0fff);
}

// The code point starting at `at` and its length in bytes; length 0 for broken UTF-8.
std::pair<std::uint32_t, std::size_t> decode(std::string_view text, std::size_t at)
{
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    if (lead < 0x80)
        return {lead, 1};
    std::size_t length = lead >= 0xf0 && lead <= 0xf4 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc2 ? 2 : 0;
    if (length == 0 || (length == 3 && lead >= 0xf0) || at + length > text.size())
        return {0, 0};
    std::uint32_t c = lead & (0x7f >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xc0) != 0x80)
            return {0, 0};
        c = (c << 6) | (byte(at + i) & 0x3f);
    }
    static constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < smallest[length] || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))
        return {0, 0};
    return {c, length};
}

} // namespace

std::string of(std::string_view name, std::string_view replacement)
{
    std::string out;
    out.reserve(name.size());
    for (std::size_t at = 0; at < name.size();) {
        auto [c, length] = decode(name, at);
        if (length == 0) {
            out += replacement;
            ++at;
            continue;
        }
        if (hidden(c) || invisible(c))
            out += replacement;
        else
            out.append(name.substr(at, length));
        at += length;
    }
    return out;
}

} // namespace velloq::server::DisplayName
