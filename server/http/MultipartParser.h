#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velloq::server {

// A streaming push parser for multipart/form-data bodies (RFC 7578 on the syntax of
// RFC 2046). Bytes may arrive split anywhere; the parts reported are the same for any
// split of the same body. It keeps no more than a delimiter's worth of part data, plus
// at most one part's header section, between calls.
class MultipartParser
{
public:
    struct PartHeaders
    {
        std::string name;                    // the form field name
        std::optional<std::string> filename; // present for file fields
        std::string contentType;             // empty when the part names none
    };

    struct Limits
    {
        std::size_t headerBytes = 8 * 1024; // one part's header section
        std::size_t parts = 16;
        std::size_t preambleBytes = 64 * 1024;
    };

    std::function<void(const PartHeaders&)> onPartBegin;
    std::function<void(std::string_view)> onPartData;
    std::function<void()> onPartEnd;

    explicit MultipartParser(std::string boundary);
    MultipartParser(std::string boundary, Limits limits);

    // The boundary parameter of a multipart/form-data Content-Type value, quoted or not.
    static std::optional<std::string> boundaryOf(std::string_view contentType);

    // Feeds the next bytes. Returns false once the body is known to be malformed.
    bool feed(std::string_view data);
    // The input ended: true when the body was complete (the closing delimiter was seen).
    bool finish();

    bool done() const { return state_ == State::Epilogue; }
    bool failed() const { return state_ == State::Failed; }
    const std::string& error() const { return error_; }

private:
    enum class State
    {
        Preamble,
        AfterDelimiter,
        Padding,
        Headers,
        Body,
        Epilogue,
        Failed
    };

    // Bytes taken into the held buffer at a time outside part data.
    static constexpr std::size_t slowSlice = 1024;

    static std::size_t find(std::string_view haystack, std::string_view needle);
    std::string_view scanData(std::string_view data);
    std::string_view joinHeldData(std::string_view data);
    bool fail(std::string message);
    bool parseHeaders(std::string_view block);
    void step();

    std::string delimiter_; // CRLF "--" boundary
    Limits limits_;
    State state_ = State::Preamble;
    std::string pending_;
    std::size_t preambleSeen_ = 0;
    std::size_t paddingSeen_ = 0;
    std::size_t partCount_ = 0;
    std::string error_;
};

} // namespace velloq::server
