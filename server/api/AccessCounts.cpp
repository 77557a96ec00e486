#include "AccessCounts.h"

#include "api/UtcTime.h"
#include "http/Log.h"
#include "http/Offload.h"
#include "storage/Storage.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velloq::server {

namespace asio = boost::asio;

AccessCounts::AccessCounts(asio::io_context& io, asio::thread_pool& pool, Storage& storage,
                           std::chrono::milliseconds delay)
    : io_(io), pool_(pool), storage_(storage), delay_(delay),
      written_(io, asio::steady_timer::time_point::max())
{}

void AccessCounts::add(const std::string& id, std::int64_t views, std::int64_t downloads)
{
    auto& counts = pending_[{id, UtcTime::hourKey(UtcTime::now())}];
    counts.first += views;
    counts.second += downloads;
    if (stopped_) {
        asio::co_spawn(io_, flush(), asio::detached);
    } else if (!scheduled_) {
        scheduled_ = true;
        asio::co_spawn(io_, later(), asio::detached);
    }
}

asio::awaitable<void> AccessCounts::later()
{
    asio::steady_timer timer(io_, delay_);
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    scheduled_ = false;
    co_await flush();
}

asio::awaitable<void> AccessCounts::flush()
{
    // One write at a time: counts taken by a write under way are only visible once it ends.
    while (!writing_.empty()) {
        boost::system::error_code ec;
        co_await written_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    if (pending_.empty())
        co_return;
    writing_ = std::move(pending_);
    pending_.clear();
    try {
        co_await offload(pool_, [&] {
            for (const auto& [key, counts] : writing_)
                storage_.count(key.first, key.second, counts.first, counts.second);
        });
    } catch (const std::exception& e) {
        // A lost count must not cost anyone a page or a file.
        Log::warning("cannot count " + std::to_string(writing_.size()) + " accesses: " + e.what());
    }
    writing_.clear();
    written_.cancel();
}

std::int64_t AccessCounts::unwritten(const std::string& id) const
{
    std::int64_t downloads = 0;
    for (const auto* counts : {&pending_, &writing_})
        for (auto it = counts->lower_bound({id, std::string()}); it != counts->end() && it->first.first == id;
             ++it)
            downloads += it->second.second;
    return downloads;
}

void AccessCounts::stop()
{
    stopped_ = true;
    asio::co_spawn(io_, flush(), asio::detached);
}

} // namespace velloq::server
