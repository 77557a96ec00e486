// The multipart parser gives the same outcome for a body fed whole and fed in pieces cut
// anywhere. The first input byte chooses the cuts; the rest is the body.
#include "http/MultipartParser.h"
#include "http/Target.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using velloq::server::MultipartParser;

namespace {

struct Part
{
    std::string name;
    std::string filename;
    std::string type;
    std::string data;
    bool operator==(const Part&) const = default;
};

struct Outcome
{
    bool ok = false;
    std::vector<Part> parts;
};

Outcome parse(std::string_view body, const std::vector<std::size_t>& cuts)
{
    Outcome outcome;
    MultipartParser::Limits limits;
    limits.headerBytes = 256;
    limits.parts = 4;
    limits.preambleBytes = 512;
    MultipartParser parser("b0und", limits);
    parser.onPartBegin = [&](const MultipartParser::PartHeaders& h) {
        outcome.parts.push_back({h.name, h.filename.value_or("\x01"), h.contentType, {}});
    };
    parser.onPartData = [&](std::string_view d) {
        if (outcome.parts.empty())
            std::abort(); // data outside a part
        outcome.parts.back().data.append(d);
    };
    std::size_t from = 0;
    bool alive = true;
    for (auto cut : cuts) {
        alive = parser.feed(body.substr(from, cut - from)) && alive;
        from = cut;
    }
    alive = parser.feed(body.substr(from)) && alive;
    outcome.ok = alive && parser.finish();
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::uint32_t seed = data[0] * 2654435761u + 1;
    std::vector<std::size_t> cuts;
    std::size_t at = 0;
    while (!body.empty()) {
        seed = seed * 1103515245u + 12345u;
        at += (seed >> 16) % 17;
        if (at > body.size())
            break;
        cuts.push_back(at);
    }
    auto whole = parse(body, {});
    auto split = parse(body, cuts);
    if (whole.ok != split.ok || (whole.ok && !(whole.parts == split.parts)))
        std::abort();

    // The other parsers of untrusted text must not crash on the same bytes.
    (void)MultipartParser::boundaryOf(body);
    (void)velloq::server::Target::parse(body);
    return 0;
}
