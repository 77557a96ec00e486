#pragma once

#include <utility>

#include "storage/ShareRecord.h"

#include <boost/asio/awaitable.hpp>

#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace boost::asio {
class thread_pool;
}

namespace velloq::server {

class Storage;

// Reads the share behind a public link together with its owner's limits. Requests that
// arrive while a read is under way wait for the next one, which reads every key they asked
// for in one trip to the worker pool: a busy link costs one read per trip, not one per
// visitor, and every answer still comes from a read that began after its request arrived.
// Everything but the reads runs on the I/O thread.
class ShareLookups
{
public:
    struct Found
    {
        ShareRecord share;
        std::optional<ShareLimits> limits; // not read for an expired share
    };

    ShareLookups(Storage& storage, boost::asio::thread_pool& pool);

    // By share id, or by custom link when `byAlias`; throws what the storage threw.
    boost::asio::awaitable<std::optional<Found>> find(const std::string& key, bool byAlias);

private:
    struct Batch;
    boost::asio::awaitable<void> run();
    std::optional<Found> read(const std::string& key, bool byAlias);

    Storage& storage_;
    boost::asio::thread_pool& pool_;
    std::shared_ptr<Batch> next_; // the keys asked for since the read under way began
    bool running_ = false;
};

} // namespace velloq::server
