#include "SharePages.h"

#include "api/AccessCounts.h"
#include "api/AliasRules.h"
#include "api/DisplayName.h"
#include "api/FileKind.h"
#include "api/LinkPage.h"
#include "api/ShareLookups.h"
#include "api/Thumbnails.h"
#include "api/Tokens.h"
#include "api/UtcTime.h"
#include "http/Log.h"
#include "http/Offload.h"
#include "storage/BlobStore.h"

#include <algorithm>
#include <charconv>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velloq::server {

namespace asio = boost::asio;
using asio::awaitable;

namespace {

// RFC 6266: an ASCII fallback and the UTF-8 name, without what could disguise it.
std::string contentDisposition(const std::string& storedName, std::string_view type)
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
    return std::string(type) + "; filename=\"" + fallback + "\"; filename*=UTF-8''" + encoded;
}

Response busyPage()
{
    auto page =
        LinkPage::message(503, "Busy", "The server is busy", "Try again in a moment; the link still works.");
    page.headers.emplace_back("Retry-After", "5");
    return page;
}

// Hex of the first bytes of the id's SHA-256: stable for the share, says nothing of the id.
std::string entityTag(const std::string& id)
{
    return Tokens::hex(Tokens::sha256(id).substr(0, 12));
}

Response expiredPage()
{
    return LinkPage::message(410, "Expired", "This link has expired",
                             "The file is no longer shared. Ask the sender for a new link.");
}

Response missingPage()
{
    return LinkPage::message(404, "Not found", "This link does not lead to a file",
                             "It may have expired or been removed.");
}

// An upload that made no progress for this long is shown as stopped, not as under way.
constexpr std::int64_t quietUpload = 10 * 60;

// A preview the page itself loads: the page's visit already counted it.
bool embedded(const Request& request)
{
    const auto destination = request.header("sec-fetch-dest");
    return !destination.empty() && destination != "document";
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

SharePages::SharePages(Storage& storage, BlobStore& blobs, Thumbnails& thumbnails, AccessCounts& counts,
                       asio::thread_pool& pool, const ShareSettings& settings)
    : blobs_(blobs), thumbnails_(thumbnails), counts_(counts), pool_(pool), lookups_(storage, pool),
      settings_(settings)
{}

void SharePages::addRoutes(Routes& routes)
{
    const auto links = [&](const std::string& link, bool byAlias) {
        routes.add("GET", link, Auth::none,
                   [this, byAlias](Call& c) { return page(c.request, c.id(), byAlias); });
        routes.add("GET", link + "/download", Auth::none,
                   [this, byAlias](Call& c) { return download(c.request, c.id(), byAlias); });
        routes.add("GET", link + "/preview", Auth::none,
                   [this, byAlias](Call& c) { return download(c.request, c.id(), byAlias, Use::Preview); });
        routes.add("GET", link + "/thumbnail", Auth::none,
                   [this, byAlias](Call& c) { return thumbnail(c.id(), byAlias); });
    };
    links("/s/:id", false);
    // An administrator checking the proxy sees which service answers.
    routes.add("GET", "/", Auth::none, [](Call&) -> awaitable<Response> {
        co_return LinkPage::message(
            200, "Welcome", "Velloq",
            "This service keeps files shared with Velloq. A shared file has a link of "
            "its own; open that link to download it.");
    });
    links("/:alias", true);
}

awaitable<std::optional<ShareRecord>> SharePages::find(const std::string& key, bool byAlias)
{
    if (byAlias ? AliasRules::problem(key).has_value() : !Tokens::isShareId(key))
        co_return std::nullopt;
    auto found = co_await lookups_.find(key, byAlias);
    if (!found)
        co_return std::nullopt;
    // Past its limits before housekeeping has marked it: the same as marked. Downloads
    // counted and not yet written count too.
    if (auto& limits = found->limits) {
        limits->downloads += counts_.unwritten(found->share.id);
        if (limits->reached(UtcTime::now()))
            found->share.status = "expired";
    }
    co_return std::move(found->share);
}

awaitable<void> SharePages::count(const std::string& id, std::int64_t views, std::int64_t downloads)
{
    counts_.add(id, views, downloads);
    co_return;
}

awaitable<std::optional<std::string>> SharePages::textOf(const ShareRecord& share, bool& cut)
{
    cut = share.size > static_cast<std::int64_t>(LinkPage::textLimit);
    if (share.size == 0)
        co_return std::string();
    co_return co_await offload(pool_, [&]() -> std::optional<std::string> {
        auto bytes = blobs_.read(share.blob, std::min<std::int64_t>(share.size, LinkPage::textLimit));
        if (bytes.empty())
            return std::nullopt;
        return LinkPage::readableText(bytes);
    });
}

awaitable<Response> SharePages::page(Request& request, const std::string& key, bool byAlias)
{
    auto share = co_await find(key, byAlias);
    if (!share)
        co_return missingPage();
    if (share->status == "expired")
        co_return expiredPage();
    if (request.method == "GET" && !request.path.queryValue("waiting"))
        co_await count(share->id, 1, 0);
    const std::string path = byAlias ? "/" + key : "/s/" + share->id;
    const bool keep = request.method == "GET" && share->status == "ready";
    std::optional<Response> kept;
    if (keep)
        kept = pageCache_.find(path, share->blob);
    if (kept)
        co_return std::move(*kept);
    // Named first: g++ 12 destroys a temporary of a ?: among co_await's arguments twice.
    std::string url = byAlias ? settings_.aliasUrl(key) : settings_.shareUrl(share->id);
    bool settled = true;
    auto content = co_await contentOf(request, *share, std::move(url), settled);
    content.path = path;
    auto answer = LinkPage::share(content);
    if (keep && settled)
        pageCache_.keep(path, share->blob, answer);
    co_return answer;
}

awaitable<LinkPage::Content> SharePages::contentOf(const Request& request, const ShareRecord& share,
                                                   std::string url, bool& settled)
{
    LinkPage::Content content;
    content.name = DisplayName::of(share.name, "\uFFFD");
    content.size = share.size;
    content.offset = share.offset;
    content.kind = FileKind::of(share.name);
    content.url = std::move(url);
    if (share.status == "ready")
        content.state = LinkPage::State::Ready;
    else if (share.status == "failed" || UtcTime::now() - share.updatedAt >= quietUpload)
        content.state = LinkPage::State::Stopped;
    else
        content.state = LinkPage::State::Uploading;
    if (content.state != LinkPage::State::Ready)
        co_return content;
    if (content.kind.preview == FileKind::Preview::Text && request.method == "GET") {
        try {
            content.text = co_await textOf(share, content.textCut);
        } catch (const BlobError& e) {
            Log::write(Log::Level::Error, request, e.what()); // the page goes without its preview
            settled = false;
        }
    }
    if (content.kind.hasThumbnail() && thumbnails_.available()) {
        // Made now, so it is there when a chat application follows the card's picture.
        thumbnails_.request(share.blob);
        const auto state = thumbnails_.state(share.blob);
        content.thumbnail = state != Thumbnails::State::Refused;
        settled = settled && state != Thumbnails::State::Unknown;
    }
    co_return content;
}

awaitable<Response> SharePages::thumbnail(const std::string& key, bool byAlias)
{
    auto share = co_await find(key, byAlias);
    if (!share || share->status != "ready" || !FileKind::of(share->name).hasThumbnail())
        co_return missingPage();
    // Awaited on its own: g++ 12 fails on a co_await inside a || chain.
    const bool made = co_await thumbnails_.made(share->blob);
    if (!made)
        co_return missingPage();
    OwnedFd fd(::open(thumbnails_.picture(share->blob).c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info
    {};
    if (!fd || ::fstat(fd.get(), &info) != 0)
        co_return missingPage();
    Response response;
    response.headers = {
        {"Content-Type", "image/jpeg"},
        {"Cache-Control", "public, max-age=86400"},
        {"X-Content-Type-Options", "nosniff"},
        {"Content-Security-Policy", "sandbox"},
    };
    FileBody body;
    body.fd = std::move(fd);
    body.length = info.st_size;
    response.file = std::move(body);
    co_return response;
}

awaitable<Response> SharePages::download(Request& request, const std::string& key, bool byAlias, Use use)
{
    auto share = co_await find(key, byAlias);
    const auto kind = FileKind::of(share ? share->name : std::string());
    // Only what a browser shows without running anything in it is ever served inline.
    if (!share || (use == Use::Preview && !kind.embedsFile()))
        co_return missingPage();
    if (share->status == "expired")
        co_return expiredPage();
    const std::string name = DisplayName::of(share->name, "\uFFFD");
    if (share->status != "ready")
        co_return LinkPage::message(
            409, name, name, "Still uploading. The file can be downloaded once its upload is complete.");

    Response response;
    // Not the id itself: a custom link must not give away the share's own link.
    auto etag = "\"" + entityTag(share->id) + "-" + std::to_string(share->size) + "\"";
    response.headers = {
        {"Content-Type", kind.contentType},
        {"Content-Disposition",
         contentDisposition(share->name, use == Use::Preview ? "inline" : "attachment")},
        {"Accept-Ranges", "bytes"},
        {"ETag", etag},
        {"Last-Modified", UtcTime::httpDate(share->uploadedAt.value_or(share->createdAt))},
        {"Cache-Control", "private, no-cache"},
        {"X-Content-Type-Options", "nosniff"},
        {"Content-Security-Policy", "sandbox"},
    };
    if (use == Use::Preview) // for this service's pages, not for other sites' (nor their view counts)
        response.headers.emplace_back("Cross-Origin-Resource-Policy", "same-origin");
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
    bool countsDownload =
        use == Use::Download && request.method == "GET" && first == 0 && length == share->size;
    if (use == Use::Preview && request.method == "GET" && first == 0 && !embedded(request))
        co_await count(share->id, 1, 0);
    if (share->size == 0) {
        if (countsDownload)
            co_await count(share->id, 0, 1);
        co_return response;
    }
    std::optional<FileBody> opened;
    try {
        opened = co_await offload(pool_, [&] { return blobs_.open(share->blob, first, length); });
    } catch (const BlobError& e) {
        Log::write(Log::Level::Error, request, e.what());
        co_return busyPage();
    }
    if (!opened)
        throw std::runtime_error("The file of share " + share->id + " is missing");
    FileBody body = std::move(*opened);
    if (countsDownload)
        body.beforeLastPiece = [this, id = share->id]() { return count(id, 0, 1); };
    response.file = std::move(body);
    co_return response;
}

} // namespace velloq::server
