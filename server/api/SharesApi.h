#pragma once

#include "api/Routes.h"
#include "api/ShareSettings.h"
#include "storage/ShareRecord.h"

#include <string>

namespace boost::asio {
class thread_pool;
}

namespace velloq::server {

class AccessCounts;
class Accounts;
class BlobStore;
class ChunkReceiver;
class Storage;

// The share protocol under /api/v1/shares: reserve, read, retry, chunk, alias, failure,
// delete, and limits (PATCH: an expiry date and a download limit). Reservations need no account, so each
// client address may start only so many shares and bytes per hour (counted in `limits`).
class SharesApi
{
public:
    SharesApi(Storage& storage, BlobStore& blobs, ChunkReceiver& receiver, Accounts& limits,
              AccessCounts& counts, boost::asio::thread_pool& pool, const ShareSettings& settings);

    void addRoutes(Routes& routes);

private:
    using Awaitable = boost::asio::awaitable<Response>;
    Awaitable reserve(Call& call);
    Awaitable read(Call& call);
    // Retry and failure: the upload takes chunks again ("pending"), or stopped ("failed").
    Awaitable setUploadStatus(Call& call, const char* status);
    Awaitable chunk(Call& call);
    Awaitable alias(Call& call);
    Awaitable remove(Call& call);
    Awaitable limit(Call& call);

    Response shareAnswer(int status, const ShareRecord& share) const;

    Storage& storage_;
    BlobStore& blobs_;
    ChunkReceiver& receiver_;
    Accounts& limits_;
    AccessCounts& counts_; // flushed before statistics are read
    boost::asio::thread_pool& pool_;
    ShareSettings settings_;
};

} // namespace velloq::server
