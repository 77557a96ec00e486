#pragma once

#include "api/ShareSettings.h"
#include "http/Router.h"

#include <optional>

namespace boost::asio {
class thread_pool;
}

namespace velloq::server {

class BlobStore;
class Storage;
struct ShareRecord;

// The public side of a share: its link page and its download, under the share's own
// link (/s/{id}) and its custom link (/{alias}); both count into the hourly statistics.
// A download counts once an answer that started at byte 0 has sent the last byte: a whole
// GET, or a range from 0 to the end. Ranges that resume in the middle or read only the end
// (a player probing, a one-byte suffix) never count, so the figure is of complete copies.
// Names are shown and offered through DisplayName; the stored name stays as sent.
class SharePages
{
public:
    SharePages(Storage& storage, BlobStore& blobs, boost::asio::thread_pool& pool,
               const ShareSettings& settings);

    void addRoutes(Router& router);

private:
    boost::asio::awaitable<std::optional<ShareRecord>> find(const std::string& key, bool byAlias);
    boost::asio::awaitable<Response> page(Request& request, const std::string& key, bool byAlias);
    boost::asio::awaitable<Response> download(Request& request, const std::string& key, bool byAlias);
    boost::asio::awaitable<void> count(const std::string& id, std::int64_t views, std::int64_t downloads);

    Storage& storage_;
    BlobStore& blobs_;
    boost::asio::thread_pool& pool_;
    ShareSettings settings_;
};

} // namespace velloq::server
