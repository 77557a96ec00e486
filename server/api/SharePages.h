#pragma once

#include "api/LinkPage.h"
#include "api/PageCache.h"
#include "api/Routes.h"
#include "api/ShareLookups.h"
#include "api/ShareSettings.h"

#include <optional>

namespace boost::asio {
class thread_pool;
}

namespace velloq::server {

class AccessCounts;
class BlobStore;
class Storage;
class Thumbnails;
struct ShareRecord;

// The public side of a share: its link page, its preview, its card picture and its
// download, under the share's own link (/s/{id}) and its custom link (/{alias}).
// A download counts once an answer that started at byte 0 has sent the last byte: a whole
// GET, or a range from 0 to the end. Ranges that resume in the middle or read only the end
// (a player probing, a one-byte suffix) never count, so the figure is of complete copies.
// A visit counts one view: the page counts it, except the reloads of a waiting page; a
// preview (the file shown inline, with its own type, never as a download) counts one only
// when opened by itself from its first byte, not when the page embeds it
// (Sec-Fetch-Dest), so a page with a picture is not counted twice.
// A share past its owner's limits (a date, a number of downloads) answers 410 Gone with a
// page saying it expired; a download under way when the limit is reached finishes.
// Names are shown and offered through DisplayName; the stored name stays as sent.
// Visits arriving together share one read of their share (ShareLookups), and a ready share's
// page is built once (PageCache); every visit is still counted.
class SharePages
{
public:
    SharePages(Storage& storage, BlobStore& blobs, Thumbnails& thumbnails, AccessCounts& counts,
               boost::asio::thread_pool& pool, const ShareSettings& settings);

    void addRoutes(Routes& routes);

private:
    boost::asio::awaitable<std::optional<ShareRecord>> find(const std::string& key, bool byAlias);
    boost::asio::awaitable<Response> page(Request& request, const std::string& key, bool byAlias);
    // What the page of `share` shows, but its path; `settled` turns false when the page
    // would change at a later visit with nothing changed on the share (a picture not
    // made yet, a preview that could not be read).
    boost::asio::awaitable<LinkPage::Content> contentOf(const Request& request, const ShareRecord& share,
                                                        std::string url, bool& settled);
    enum class Use
    {
        Download,
        Preview
    };
    boost::asio::awaitable<Response> download(Request& request, const std::string& key, bool byAlias,
                                              Use use = Use::Download);
    boost::asio::awaitable<Response> thumbnail(const std::string& key, bool byAlias);
    // The beginning of a text file as the page shows it; nothing when it is not text.
    boost::asio::awaitable<std::optional<std::string>> textOf(const ShareRecord& share, bool& cut);
    boost::asio::awaitable<void> count(const std::string& id, std::int64_t views, std::int64_t downloads);

    BlobStore& blobs_;
    Thumbnails& thumbnails_;
    AccessCounts& counts_;
    boost::asio::thread_pool& pool_;
    ShareLookups lookups_;
    PageCache pageCache_;
    ShareSettings settings_;
};

} // namespace velloq::server
