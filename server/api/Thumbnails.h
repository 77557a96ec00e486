#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace velloq::server {

class BlobStore;

// Card pictures of shared images for link previews in chat applications: a JPEG at most
// `maxWidth` pixels wide, made once per file and kept beside its blob ("KEY.thumb.jpg", at
// BlobStore::sidePath).
//
// Decoding pictures that anyone may upload is the riskiest work the service does, so it
// runs in a helper program (velloq-thumbnail, next to the server) with its own memory and
// CPU limits, never in the server: a hostile or broken file costs a helper, not the
// service. The helper reads the pixel count from the file's header and refuses pictures
// over `maxPixels` before decoding anything. One helper runs at a time, off the request
// path; at most `queueLimit` files wait, beyond that a file gets no picture for now and is
// tried again at a later visit. A refusal is remembered ("KEY.nothumb"): each file is
// tried once. BlobStore::remove takes both files with the blob.
//
// Every member function but the constructor runs on the I/O thread.
class Thumbnails
{
public:
    struct Settings
    {
        std::filesystem::path program; // empty: no pictures
        int maxWidth = 1200;
        std::int64_t maxPixels = 50'000'000;
        std::size_t queueLimit = 8;
    };

    enum class State
    {
        Made,
        Refused,
        Unknown // not made yet (or the helper is missing)
    };

    Thumbnails(boost::asio::io_context& io, BlobStore& blobs, Settings settings);
    ~Thumbnails();

    // The helper beside this executable, or nothing when it is not there.
    static std::filesystem::path besideServer();

    bool available() const { return !settings_.program.empty(); }
    State state(const std::string& blob) const;
    std::filesystem::path picture(const std::string& blob) const;
    // Starts making the picture unless it is made, refused, under way or the queue is full.
    void request(const std::string& blob);
    // Waits for the picture (making it first when needed): true when it exists.
    boost::asio::awaitable<bool> made(const std::string& blob);
    // Ends a running helper, so shutting down does not wait for it.
    void stop();

private:
    struct Job;
    std::shared_ptr<Job> enqueue(const std::string& blob);
    // On the worker: runs the helper for one blob; true when the picture was made.
    bool make(const std::string& blob);
    std::filesystem::path refusal(const std::string& blob) const;

    boost::asio::io_context& io_;
    BlobStore& blobs_;
    Settings settings_;
    std::map<std::string, std::shared_ptr<Job>> jobs_;
    std::atomic<int> helper_{0}; // the running helper's process id
    boost::asio::thread_pool worker_{1};
};

} // namespace velloq::server
