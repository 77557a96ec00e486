#pragma once

#include <utility>

#include "http/Exchange.h"
#include "http/Request.h"
#include "storage/Database.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace boost::asio {
class thread_pool;
}

namespace velloq::server {

class BlobStore;

// Receives one chunk of an upload (a share or a message): a multipart body with the field
// "offset" and then the field "chunk", streamed straight into the upload's blob at the
// stored offset. Nothing of a chunk is held in memory beyond the piece being read.
//
// One writer per upload: the receiver takes the upload's write claim before it reads the
// stored position, so the position it checks against is the current one, and holds it
// until the new offset is committed. A request that finds the claim taken waits a short
// while for it and is then refused as a conflict; a refused request never touches the
// blob. The claim is this process's: several instances on one PostgreSQL database rely
// on the compare-and-set of the offset alone.
//
// Durability (see docs/server-durability.md): the chunk's bytes are synced before the
// offset is committed, and the commit itself is synced only when it completes the upload.
// A power loss can therefore only leave the stored offset behind bytes that are already on
// disk (the client resends them and they are rewritten identically), never ahead of them;
// the answer that says "ready" is given only once "ready" is on disk.
class ChunkReceiver
{
public:
    // Where an upload stands, as stored.
    struct Position
    {
        std::int64_t offset = 0;
        std::int64_t size = 0;
        bool pending = false; // takes chunks
        std::string blob;
    };

    // The upload a request writes to. The functions block and run on the worker pool.
    struct Upload
    {
        std::string key;  // names the upload among every kind, e.g. "share/ID"
        std::string noun; // "file" or "message", for the error sentences
        std::int64_t chunkSize = 0;
        std::function<std::optional<Position>()> load; // nothing: the upload is gone
        // Compare-and-set of the stored offset from `from` to `to`; false when it was not `from`
        // any more or the upload stopped taking chunks. Lazy for every chunk but the last.
        std::function<bool(std::int64_t from, std::int64_t to, Durability durability)> advance;
    };

    enum class Outcome
    {
        Stored,
        Conflict, // another writer holds the upload, or the offset or state differ
        Gone,
        NotMultipart,
        Malformed,
        MissingFields,
        ChunkBeforeOffset,
        InvalidOffset,
        Empty,
        TooLarge,
        DoesNotFit,
        StoreFailed
    };

    struct Result
    {
        Outcome outcome = Outcome::Stored;
        std::string detail; // what the multipart parser found wrong, when it did
    };

    ChunkReceiver(boost::asio::thread_pool& pool, BlobStore& blobs,
                  std::chrono::milliseconds claimWait = std::chrono::seconds(2));
    ~ChunkReceiver();
    ChunkReceiver(const ChunkReceiver&) = delete;
    ChunkReceiver& operator=(const ChunkReceiver&) = delete;

    // Call on the I/O thread, once the request is known to be allowed to write `upload`.
    boost::asio::awaitable<Result> receive(Request& request, Exchange& exchange, const Upload& upload);

    // The answer to a refusal: its status and sentence (Stored and Conflict carry the
    // upload's state instead, which the caller adds).
    static int status(Outcome outcome);
    static std::string sentence(const Result& result, const std::string& noun);

private:
    class Claim;
    struct Waiter;
    class Writer;

    boost::asio::awaitable<std::optional<Claim>> claim(const std::string& key);
    void release(const std::string& key);
    boost::asio::awaitable<Result> drain(Exchange& exchange, std::size_t limit, Outcome outcome);
    boost::asio::awaitable<Result> readChunk(Exchange& exchange, const std::string& boundary,
                                             std::size_t limit, const Upload& upload,
                                             const Position& position, Writer* writer);
    static std::optional<Outcome> write(Writer& writer, std::string_view bytes, const std::string& key);
    boost::asio::awaitable<Result> commit(const Upload& upload, const Position& position, Writer& writer);

    boost::asio::thread_pool& pool_;
    BlobStore& blobs_;
    std::chrono::milliseconds claimWait_;
    // Held claims, each with the requests waiting for it.
    std::map<std::string, std::vector<std::shared_ptr<Waiter>>> claims_;
};

} // namespace velloq::server
