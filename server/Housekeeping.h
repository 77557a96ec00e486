#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <cstdint>

namespace velloq::server {

class BlobStore;
class Storage;

// Removes unfinished uploads that made no progress for `uploadExpiry` seconds and, with a
// retention set, finished shares older than it, and the files of shares past their owner's
// limits, and stored bytes that no record names (an object store's chunks of attempts that
// were never committed) once they are older than `unnamedGrace`: first at start, then
// every interval.
class Housekeeping
{
public:
    struct Settings
    {
        std::int64_t uploadExpiry = 0;
        std::int64_t retention = 0; // 0 keeps finished shares
        std::chrono::seconds interval{600};
        // Far longer than any chunk request, so the bytes of an upload in flight are kept.
        std::int64_t unnamedGrace = 3600;
    };

    Housekeeping(boost::asio::io_context& io, boost::asio::thread_pool& pool, Storage& storage,
                 BlobStore& blobs, Settings settings);

    void start();
    void stop();
    // One sweep now; returns how many shares were removed.
    std::size_t sweep();

private:
    boost::asio::awaitable<void> run();

    boost::asio::io_context& io_;
    boost::asio::thread_pool& pool_;
    Storage& storage_;
    BlobStore& blobs_;
    Settings settings_;
    boost::asio::steady_timer timer_;
    bool stopped_ = false;
};

} // namespace velloq::server
