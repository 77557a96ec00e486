#include "MultipartParser.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace velloq::server {

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && isSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

bool equalsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool isTokenChar(char c)
{
    auto u = static_cast<unsigned char>(c);
    return u > 32 && u < 127 && !std::strchr("()<>@,;:\\\"/[]?={}", c);
}

// Parameters of a header value ("type; a=b; c=\"d\""): the first element, then name/value pairs.
// Returns false on syntax it cannot read.
template <typename Visit> bool parseParameters(std::string_view value, std::string& first, Visit visit)
{
    std::size_t i = 0;
    auto skipSpace = [&] {
        while (i < value.size() && isSpace(value[i]))
            ++i;
    };
    skipSpace();
    std::size_t start = i;
    while (i < value.size() && value[i] != ';')
        ++i;
    first = std::string(trim(value.substr(start, i - start)));
    while (i < value.size()) {
        ++i; // ';'
        skipSpace();
        if (i == value.size())
            break;
        start = i;
        while (i < value.size() && isTokenChar(value[i]))
            ++i;
        std::string name(value.substr(start, i - start));
        skipSpace();
        if (name.empty() || i == value.size() || value[i] != '=')
            return false;
        ++i;
        skipSpace();
        std::string text;
        if (i < value.size() && value[i] == '"') {
            ++i;
            bool closed = false;
            while (i < value.size()) {
                char c = value[i++];
                if (c == '\\' && i < value.size()) {
                    text += value[i++];
                } else if (c == '"') {
                    closed = true;
                    break;
                } else {
                    text += c;
                }
            }
            if (!closed)
                return false;
        } else {
            start = i;
            while (i < value.size() && isTokenChar(value[i]))
                ++i;
            text = std::string(value.substr(start, i - start));
        }
        skipSpace();
        if (i < value.size() && value[i] != ';')
            return false;
        for (auto& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        visit(name, text);
    }
    return true;
}

bool validBoundary(std::string_view b)
{
    // RFC 2046: 1 to 70 characters of bcharsnospace and space, not ending in a space.
    static constexpr std::string_view extra = "'()+_,-./:=? ";
    if (b.empty() || b.size() > 70 || b.back() == ' ')
        return false;
    return std::all_of(b.begin(), b.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || extra.find(c) != std::string_view::npos;
    });
}

} // namespace

MultipartParser::MultipartParser(std::string boundary) : MultipartParser(std::move(boundary), Limits{}) {}

MultipartParser::MultipartParser(std::string boundary, Limits limits)
    : delimiter_("\r\n--" + boundary), limits_(limits)
{
    // The first delimiter may open the body without a line break before it.
    pending_ = "\r\n";
}

std::optional<std::string> MultipartParser::boundaryOf(std::string_view contentType)
{
    std::string type;
    std::optional<std::string> boundary;
    bool ok = parseParameters(contentType, type, [&](const std::string& name, const std::string& value) {
        if (name == "boundary" && !boundary)
            boundary = value;
    });
    if (!ok || !equalsNoCase(type, "multipart/form-data") || !boundary || !validBoundary(*boundary))
        return std::nullopt;
    return boundary;
}

bool MultipartParser::fail(std::string message)
{
    state_ = State::Failed;
    error_ = std::move(message);
    pending_.clear();
    return false;
}

bool MultipartParser::feed(std::string_view data)
{
    while (!data.empty() && state_ != State::Failed && state_ != State::Epilogue) {
        if (state_ != State::Body) {
            // Delimiter lines and part headers are short: they go through the held bytes a
            // slice at a time, so the part data after them is not copied along.
            auto slice = data.substr(0, slowSlice);
            data.remove_prefix(slice.size());
            pending_.append(slice);
            step();
        } else if (!pending_.empty()) {
            data = joinHeldData(data);
        } else {
            data = scanData(data);
        }
    }
    return state_ != State::Failed;
}

// Part data straight from the caller's bytes: all but a possible delimiter start at their
// end goes out without being copied.
std::string_view MultipartParser::scanData(std::string_view data)
{
    auto found = find(data, delimiter_);
    if (found == std::string_view::npos) {
        std::size_t keep = std::min(data.size(), delimiter_.size() - 1);
        if (data.size() > keep && onPartData)
            onPartData(data.substr(0, data.size() - keep));
        pending_.assign(data.substr(data.size() - keep));
        return {};
    }
    if (found > 0 && onPartData)
        onPartData(data.substr(0, found));
    if (onPartEnd)
        onPartEnd();
    state_ = State::AfterDelimiter;
    return data.substr(found + delimiter_.size());
}

// The held tail of part data (shorter than a delimiter) meets the next bytes: a delimiter
// starting in it ends within the first delimiter's length of them.
std::string_view MultipartParser::joinHeldData(std::string_view data)
{
    const std::size_t held = pending_.size();
    if (data.size() < delimiter_.size() - 1) {
        pending_.append(data);
        step();
        return {};
    }
    std::string joint = pending_;
    joint.append(data.substr(0, delimiter_.size() - 1));
    auto found = joint.find(delimiter_);
    if (found == std::string::npos || found >= held) {
        if (onPartData)
            onPartData(pending_);
        pending_.clear();
        return data;
    }
    if (found > 0 && onPartData)
        onPartData(std::string_view(pending_).substr(0, found));
    if (onPartEnd)
        onPartEnd();
    pending_.clear();
    state_ = State::AfterDelimiter;
    return data.substr(found + delimiter_.size() - held);
}

bool MultipartParser::finish()
{
    if (state_ == State::Epilogue)
        return true;
    if (state_ != State::Failed)
        fail("The multipart body ended early.");
    return false;
}

// memmem skips by the delimiter's length where a plain find stops at every CR of the
// part's bytes: this is most of the parser's time on a large file part.
std::size_t MultipartParser::find(std::string_view haystack, std::string_view needle)
{
    auto* at =
        static_cast<const char*>(::memmem(haystack.data(), haystack.size(), needle.data(), needle.size()));
    return at ? static_cast<std::size_t>(at - haystack.data()) : std::string_view::npos;
}

void MultipartParser::step()
{
    std::size_t pos = 0;
    auto rest = [&] { return std::string_view(pending_).substr(pos); };
    for (;;) {
        switch (state_) {
        case State::Preamble: {
            auto found = rest().find(delimiter_);
            if (found == std::string_view::npos) {
                std::size_t keep = std::min(rest().size(), delimiter_.size() - 1);
                std::size_t dropped = rest().size() - keep;
                preambleSeen_ += dropped;
                pos += dropped;
                if (preambleSeen_ > limits_.preambleBytes) {
                    fail("The multipart body has no opening boundary.");
                    return;
                }
                pending_.erase(0, pos);
                return;
            }
            preambleSeen_ += found;
            if (preambleSeen_ > limits_.preambleBytes) {
                fail("The multipart body has no opening boundary.");
                return;
            }
            pos += found + delimiter_.size();
            state_ = State::AfterDelimiter;
            break;
        }
        case State::AfterDelimiter: {
            if (rest().size() < 2) {
                pending_.erase(0, pos);
                return;
            }
            if (rest().substr(0, 2) == "--") {
                if (partCount_ == 0) {
                    fail("The multipart body has no parts.");
                    return;
                }
                state_ = State::Epilogue;
                pending_.clear();
                return;
            }
            paddingSeen_ = 0;
            state_ = State::Padding;
            break;
        }
        case State::Padding: {
            // Transport padding: optional white space, then the line break ending the delimiter.
            while (!rest().empty() && isSpace(rest().front())) {
                ++pos;
                if (++paddingSeen_ > 64) {
                    fail("The multipart boundary line is malformed.");
                    return;
                }
            }
            if (rest().size() < 2) {
                pending_.erase(0, pos);
                return;
            }
            if (rest().substr(0, 2) != "\r\n") {
                fail("The multipart boundary line is malformed.");
                return;
            }
            pos += 2;
            if (++partCount_ > limits_.parts) {
                fail("The multipart body has too many parts.");
                return;
            }
            state_ = State::Headers;
            break;
        }
        case State::Headers: {
            // An empty header section is a bare CRLF; otherwise it ends with CRLF CRLF.
            if (rest().size() >= 2 && rest().substr(0, 2) == "\r\n") {
                pos += 2;
                if (!parseHeaders({}))
                    return;
                state_ = State::Body;
                break;
            }
            auto end = rest().find("\r\n\r\n");
            std::size_t length = end == std::string_view::npos ? rest().size() : end + 4;
            if (length > limits_.headerBytes) {
                fail("A multipart header section is too long.");
                return;
            }
            if (end == std::string_view::npos) {
                pending_.erase(0, pos);
                return;
            }
            if (!parseHeaders(rest().substr(0, end + 2)))
                return;
            pos += end + 4;
            state_ = State::Body;
            break;
        }
        case State::Body: {
            auto found = find(rest(), delimiter_);
            if (found == std::string_view::npos) {
                std::size_t keep = std::min(rest().size(), delimiter_.size() - 1);
                std::size_t emit = rest().size() - keep;
                if (emit > 0 && onPartData)
                    onPartData(rest().substr(0, emit));
                pos += emit;
                pending_.erase(0, pos);
                return;
            }
            if (found > 0 && onPartData)
                onPartData(rest().substr(0, found));
            if (onPartEnd)
                onPartEnd();
            pos += found + delimiter_.size();
            state_ = State::AfterDelimiter;
            break;
        }
        case State::Epilogue:
        case State::Failed:
            pending_.clear();
            return;
        }
    }
}

bool MultipartParser::parseHeaders(std::string_view block)
{
    PartHeaders part;
    bool disposition = false;
    while (!block.empty()) {
        auto eol = block.find("\r\n");
        std::string_view line = block.substr(0, eol);
        block.remove_prefix(eol == std::string_view::npos ? block.size() : eol + 2);
        if (line.empty())
            continue;
        auto colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0 ||
            !std::all_of(line.begin(), line.begin() + static_cast<long>(colon), isTokenChar))
            return fail("A multipart header line is malformed.");
        std::string_view name = line.substr(0, colon);
        std::string_view value = trim(line.substr(colon + 1));
        if (equalsNoCase(name, "Content-Disposition")) {
            std::string type;
            bool ok = parseParameters(value, type, [&](const std::string& key, const std::string& text) {
                if (key == "name")
                    part.name = text;
                else if (key == "filename")
                    part.filename = text;
            });
            if (!ok || !equalsNoCase(type, "form-data"))
                return fail("A multipart part is not form data.");
            disposition = true;
        } else if (equalsNoCase(name, "Content-Type")) {
            part.contentType = std::string(value);
        }
    }
    if (!disposition)
        return fail("A multipart part has no Content-Disposition.");
    if (onPartBegin)
        onPartBegin(part);
    return true;
}

} // namespace velloq::server
