#include "Housekeeping.h"

#include "api/UtcTime.h"
#include "http/Log.h"
#include "http/Offload.h"
#include "storage/BlobStore.h"
#include "storage/Storage.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>

namespace velloq::server {

namespace asio = boost::asio;

Housekeeping::Housekeeping(asio::io_context& io, asio::thread_pool& pool, Storage& storage, BlobStore& blobs,
                           Settings settings)
    : io_(io), pool_(pool), storage_(storage), blobs_(blobs), settings_(settings), timer_(io)
{}

void Housekeeping::start()
{
    asio::co_spawn(io_, run(), asio::detached);
}

void Housekeeping::stop()
{
    stopped_ = true;
    timer_.cancel();
}

std::size_t Housekeeping::sweep()
{
    auto now = UtcTime::now();
    std::optional<std::int64_t> finishedBefore;
    if (settings_.retention > 0)
        finishedBefore = now - settings_.retention;
    // Without progress for the whole expiry, inclusive: an expiry of 0 clears every unfinished upload.
    auto blobs = storage_.expire(now - settings_.uploadExpiry + 1, finishedBefore);
    // Past their owner's limits: the file goes, the record stays to say the link expired.
    auto expired = storage_.expireLimited(now);
    for (const auto& key : blobs)
        blobs_.remove(key);
    for (const auto& key : expired)
        blobs_.remove(key);
    if (auto unnamed = blobs_.removeUnnamed(now - settings_.unnamedGrace))
        Log::info("removed " + std::to_string(unnamed) + " stored chunk(s) that no record names");
    return blobs.size() + expired.size();
}

asio::awaitable<void> Housekeeping::run()
{
    while (!stopped_) {
        try {
            auto removed = co_await offload(pool_, [this] { return sweep(); });
            if (removed)
                Log::info("removed " + std::to_string(removed) + " expired share(s)");
        } catch (const std::exception& e) {
            Log::error(std::string("housekeeping failed: ") + e.what());
        }
        if (stopped_)
            break;
        boost::system::error_code ec;
        timer_.expires_after(settings_.interval);
        co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
}

} // namespace velloq::server
