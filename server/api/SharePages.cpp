#include "SharePages.h"

#include "api/AliasRules.h"
#include "api/DisplayName.h"
#include "api/Tokens.h"
#include "api/UtcTime.h"
#include "http/Offload.h"
#include "storage/BlobStore.h"
#include "storage/Storage.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <iostream>

namespace velloq::server {

namespace asio = boost::asio;
using asio::awaitable;

namespace {

std::string escapeHtml(std::string_view text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Decimal units with one decimal, as the desktop app and file managers show sizes.
std::string byteCount(std::int64_t bytes)
{
    static constexpr std::array<const char*, 5> units = {"bytes", "kB", "MB", "GB", "TB"};
    if (bytes < 1000)
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    // The unit from the count of digits, as the app picks it: 999,999 bytes are "1000.0 kB".
    const auto unit = std::min<std::size_t>(
        static_cast<std::size_t>(std::log10(static_cast<double>(bytes))) / 3, units.size() - 1);
    const double value = static_cast<double>(bytes) / std::pow(1000.0, static_cast<double>(unit));
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

std::string contentType(const std::string& name)
{
    static const std::array<std::pair<std::string_view, std::string_view>, 22> types = {{
        {"txt", "text/plain; charset=utf-8"},
        {"pdf", "application/pdf"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"heic", "image/heic"},
        {"tif", "image/tiff"},
        {"tiff", "image/tiff"},
        {"mp4", "video/mp4"},
        {"mov", "video/quicktime"},
        {"webm", "video/webm"},
        {"mp3", "audio/mpeg"},
        {"m4a", "audio/mp4"},
        {"wav", "audio/wav"},
        {"zip", "application/zip"},
        {"gz", "application/gzip"},
        {"json", "application/json"},
        {"csv", "text/csv; charset=utf-8"},
        {"md", "text/markdown; charset=utf-8"},
        {"7z", "application/x-7z-compressed"},
    }};
    auto dot = name.rfind('.');
    if (dot != std::string::npos) {
        std::string extension = name.substr(dot + 1);
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        for (const auto& [ext, type] : types)
            if (ext == extension)
                return std::string(type);
    }
    return "application/octet-stream";
}

// RFC 6266: an ASCII fallback and the UTF-8 name, without what could disguise it.
std::string contentDisposition(const std::string& storedName)
{
    const std::string name = DisplayName::of(storedName, "_");
    std::string fallback;
    std::string encoded;
    static constexpr char hex[] = "0123456789ABCDEF";
    for (unsigned char c : name) {
        // One "_" per character: a letter outside ASCII is several bytes, and only its
        // first byte (not 10xxxxxx) stands for it.
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\')
            fallback += static_cast<char>(c);
        else if ((c & 0xC0) != 0x80)
            fallback += '_';
        if (std::isalnum(c) ||
            std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos) {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 15];
        }
    }
    return "attachment; filename=\"" + fallback + "\"; filename*=UTF-8''" + encoded;
}

Response htmlPage(int status, const std::string& title, const std::string& content)
{
    std::string html = R"(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">
<title>)" + escapeHtml(title) +
                       R"(</title>
<style>
body{font:16px/1.5 system-ui,sans-serif;margin:0;display:flex;min-height:100vh;align-items:center;justify-content:center;background:#f4f5f7;color:#1d1d1f}
main{background:#fff;border-radius:14px;box-shadow:0 2px 12px #0002;padding:32px 40px;max-width:32em;text-align:center}
h1{font-size:1.3em;word-break:break-word;margin:0 0 .3em}
p{margin:.3em 0 1.2em;color:#555}
a.button{display:inline-block;background:#0a66d8;color:#fff;text-decoration:none;padding:.6em 1.6em;border-radius:8px;font-weight:600}
.note{font-size:.85em;color:#888}
</style></head><body><main>
)" + content + "\n</main></body></html>\n";
    auto response = Response::make(status, "text/html; charset=utf-8", std::move(html));
    response.headers.emplace_back("Cache-Control", "no-store");
    response.headers.emplace_back("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
    response.headers.emplace_back("X-Content-Type-Options", "nosniff");
    response.headers.emplace_back("Referrer-Policy", "no-referrer");
    return response;
}

Response busyPage()
{
    auto page = htmlPage(503, "Busy · Velloq",
                         "<h1>The server is busy</h1><p>Try again in a moment; the link still works.</p>");
    page.headers.emplace_back("Retry-After", "5");
    return page;
}

// Hex of the first bytes of the id's SHA-256: stable for the share, says nothing of the id.
std::string entityTag(const std::string& id)
{
    static constexpr char digits[] = "0123456789abcdef";
    auto hash = Tokens::sha256(id);
    std::string out;
    for (std::size_t i = 0; i < 12; ++i) {
        out += digits[static_cast<unsigned char>(hash[i]) >> 4];
        out += digits[static_cast<unsigned char>(hash[i]) & 15];
    }
    return out;
}

Response missingPage()
{
    return htmlPage(404, "Not found · Velloq",
                    "<h1>This link does not lead to a file</h1><p>It may have expired or been removed.</p>");
}

struct Range
{
    std::int64_t first = 0;
    std::int64_t last = 0; // inclusive
};

// A single "bytes=" range: nothing for a whole-file answer, or an unsatisfiable marker.
std::optional<Range> parseRange(const std::string& header, std::int64_t size, bool& unsatisfiable)
{
    unsatisfiable = false;
    constexpr std::string_view unit = "bytes=";
    if (header.compare(0, unit.size(), unit) != 0)
        return std::nullopt;
    std::string_view spec = std::string_view(header).substr(unit.size());
    if (spec.find(',') != std::string_view::npos)
        return std::nullopt; // several ranges: the whole file is an allowed answer
    auto dash = spec.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    auto number = [](std::string_view text, std::int64_t& value) {
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        return !text.empty() && error == std::errc() && end == text.data() + text.size() && value >= 0;
    };
    std::int64_t first = 0;
    std::int64_t last = 0;
    auto firstText = spec.substr(0, dash);
    auto lastText = spec.substr(dash + 1);
    if (firstText.empty()) {
        if (!number(lastText, last))
            return std::nullopt;
        if (last == 0 || size == 0) {
            unsatisfiable = true;
            return std::nullopt;
        }
        return Range{std::max<std::int64_t>(0, size - last), size - 1};
    }
    if (!number(firstText, first))
        return std::nullopt;
    if (lastText.empty())
        last = size - 1;
    else if (!number(lastText, last) || last < first)
        return std::nullopt;
    if (first >= size) {
        unsatisfiable = true;
        return std::nullopt;
    }
    return Range{first, std::min(last, size - 1)};
}

} // namespace

SharePages::SharePages(Storage& storage, BlobStore& blobs, asio::thread_pool& pool,
                       const ShareSettings& settings)
    : storage_(storage), blobs_(blobs), pool_(pool), settings_(settings)
{}

void SharePages::addRoutes(Router& router)
{
    using Params = Router::Params;
    router.add("GET", "/s/:id",
               [this](Request& r, Exchange&, const Params& p) { return page(r, p[0], false); });
    router.add("GET", "/s/:id/download",
               [this](Request& r, Exchange&, const Params& p) { return download(r, p[0], false); });
    // An administrator checking the proxy sees which service answers.
    router.add("GET", "/", [](Request&, Exchange&, const Params&) -> boost::asio::awaitable<Response> {
        co_return htmlPage(200, "Velloq",
                           "<h1>Velloq</h1><p>This service keeps files shared with Velloq. A shared file "
                           "has a link of its own; open that link to download it.</p>");
    });
    router.add("GET", "/:alias",
               [this](Request& r, Exchange&, const Params& p) { return page(r, p[0], true); });
    router.add("GET", "/:alias/download",
               [this](Request& r, Exchange&, const Params& p) { return download(r, p[0], true); });
}

awaitable<std::optional<ShareRecord>> SharePages::find(const std::string& key, bool byAlias)
{
    if (byAlias ? AliasRules::problem(key).has_value() : !Tokens::isShareId(key))
        co_return std::nullopt;
    co_return co_await offload(pool_,
                               [&] { return byAlias ? storage_.shareByAlias(key) : storage_.share(key); });
}

awaitable<void> SharePages::count(const std::string& id, std::int64_t views, std::int64_t downloads)
{
    try {
        co_await offload(pool_,
                         [&] { storage_.count(id, UtcTime::hourKey(UtcTime::now()), views, downloads); });
    } catch (const std::exception& e) {
        // A lost count must not cost the visitor the page or the file.
        std::cerr << "velloq-server: cannot count an access to " << id << ": " << e.what() << "\n";
    }
}

awaitable<Response> SharePages::page(Request& request, const std::string& key, bool byAlias)
{
    auto share = co_await find(key, byAlias);
    if (!share)
        co_return missingPage();
    if (request.method == "GET")
        co_await count(share->id, 1, 0);
    std::string base = byAlias ? settings_.aliasUrl(key) : settings_.shareUrl(share->id);
    const std::string name = DisplayName::of(share->name, "\uFFFD");
    std::string title = escapeHtml(name);
    std::string content = "<h1>" + title + "</h1>\n";
    if (share->status == "ready") {
        content += "<p>" + byteCount(share->size) + "</p>\n<a class=\"button\" href=\"" + escapeHtml(base) +
                   "/download\" download>Download</a>";
    } else {
        auto percent = share->size > 0 ? share->offset * 100 / share->size : 0;
        content += "<p>" + byteCount(share->size) + "</p>\n<p><strong>Still uploading</strong> (" +
                   std::to_string(percent) + " %). Reload this page in a moment to download it.</p>";
        if (share->status != "pending")
            content +=
                "\n<p class=\"note\">The upload is paused; it continues when the sender resumes it.</p>";
    }
    co_return htmlPage(200, name + " · Velloq", content);
}

awaitable<Response> SharePages::download(Request& request, const std::string& key, bool byAlias)
{
    auto share = co_await find(key, byAlias);
    if (!share)
        co_return missingPage();
    const std::string name = DisplayName::of(share->name, "\uFFFD");
    if (share->status != "ready")
        co_return htmlPage(
            409, name + " · Velloq",
            "<h1>" + escapeHtml(name) +
                "</h1><p><strong>Still uploading.</strong> The file can be downloaded once its "
                "upload is complete.</p>");

    Response response;
    // Not the id itself: a custom link must not give away the share's own link.
    auto etag = "\"" + entityTag(share->id) + "-" + std::to_string(share->size) + "\"";
    response.headers = {
        {"Content-Type", contentType(share->name)},
        {"Content-Disposition", contentDisposition(share->name)},
        {"Accept-Ranges", "bytes"},
        {"ETag", etag},
        {"Last-Modified", UtcTime::httpDate(share->uploadedAt.value_or(share->createdAt))},
        {"Cache-Control", "private, no-cache"},
        {"X-Content-Type-Options", "nosniff"},
        {"Content-Security-Policy", "sandbox"},
    };
    bool unsatisfiable = false;
    std::optional<Range> range;
    auto ifRange = request.header("if-range");
    if (ifRange.empty() || ifRange == etag)
        range = parseRange(request.header("range"), share->size, unsatisfiable);
    if (unsatisfiable) {
        response.status = 416;
        response.headers.emplace_back("Content-Range", "bytes */" + std::to_string(share->size));
        co_return response;
    }
    std::int64_t first = range ? range->first : 0;
    std::int64_t length = range ? range->last - range->first + 1 : share->size;
    if (range) {
        response.status = 206;
        response.headers.emplace_back("Content-Range", "bytes " + std::to_string(range->first) + "-" +
                                                           std::to_string(range->last) + "/" +
                                                           std::to_string(share->size));
    }
    bool countsDownload = request.method == "GET" && first == 0 && length == share->size;
    if (share->size == 0) {
        if (countsDownload)
            co_await count(share->id, 0, 1);
        co_return response;
    }
    OwnedFd fd;
    try {
        fd = OwnedFd(blobs_.openForReading(share->blob));
    } catch (const BlobError& e) {
        std::cerr << "velloq-server: " << e.what() << "\n";
        co_return busyPage();
    }
    if (!fd)
        throw std::runtime_error("The file of share " + share->id + " is missing");
    FileBody body;
    body.fd = std::move(fd);
    body.offset = first;
    body.length = length;
    if (countsDownload)
        body.beforeLastPiece = [this, id = share->id]() { return count(id, 0, 1); };
    response.file = std::move(body);
    co_return response;
}

} // namespace velloq::server
