#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

namespace velloq::server {

class Storage;

// Views and downloads of shares, gathered in memory and written together a moment later, so
// a page view costs no write transaction of its own: under load one transaction carries the
// counts of many visits. Whoever reads statistics calls flush() first and sees every count
// this instance took; another instance's counts arrive within `delay`. A crash loses at most
// the counts of that moment; they are statistics, not promises.
// Everything runs on the I/O thread; the writes go to the worker pool.
class AccessCounts
{
public:
    AccessCounts(boost::asio::io_context& io, boost::asio::thread_pool& pool, Storage& storage,
                 std::chrono::milliseconds delay = std::chrono::milliseconds(250));

    // Counts into the current UTC hour; written within `delay`.
    void add(const std::string& id, std::int64_t views, std::int64_t downloads);
    // Writes everything added so far, waiting for a write already under way.
    boost::asio::awaitable<void> flush();
    // Downloads of the share taken here and not yet written.
    std::int64_t unwritten(const std::string& id) const;
    // Writes what is pending at once; later counts are written at once too.
    void stop();

private:
    boost::asio::awaitable<void> later();

    boost::asio::io_context& io_;
    boost::asio::thread_pool& pool_;
    Storage& storage_;
    std::chrono::milliseconds delay_;
    // (share id, hour) → (views, downloads)
    using Counts = std::map<std::pair<std::string, std::string>, std::pair<std::int64_t, std::int64_t>>;
    Counts pending_;
    Counts writing_; // the batch being written
    bool scheduled_ = false;
    bool stopped_ = false;
    boost::asio::steady_timer written_; // cancelled after each write, which wakes who waits for it
};

} // namespace velloq::server
