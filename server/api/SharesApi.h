#pragma once

#include "api/ShareSettings.h"
#include "http/Router.h"
#include "storage/ShareRecord.h"

#include <string>
#include <variant>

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

    void addRoutes(Router& router);

private:
    using Params = Router::Params;
    boost::asio::awaitable<Response> reserve(Request& request, Connection& connection);
    boost::asio::awaitable<Response> read(const std::string& id);
    boost::asio::awaitable<Response> retry(Request& request, const std::string& id);
    boost::asio::awaitable<Response> chunk(Request& request, Connection& connection, const std::string& id);
    boost::asio::awaitable<Response> alias(Request& request, Connection& connection, const std::string& id);
    boost::asio::awaitable<Response> failure(Request& request, const std::string& id);
    boost::asio::awaitable<Response> remove(Request& request, const std::string& id);
    boost::asio::awaitable<Response> limit(Request& request, Connection& connection, const std::string& id);

    // The share a write request may change, or the answer refusing it (404 or 401).
    boost::asio::awaitable<std::variant<ShareRecord, Response>> authorise(Request& request,
                                                                          const std::string& id);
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
