#pragma once

#include <utility>

#include "api/Refusal.h"
#include "http/Connection.h"
#include "http/Offload.h"
#include "http/Request.h"
#include "http/Response.h"
#include "storage/Database.h"
#include "storage/UploadClaims.h"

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

class BlobChunk;
class BlobStore;

// Receives one chunk of an upload (a share or a message): a multipart body with the field
// "offset" and then the field "chunk", streamed straight into the upload's blob at the
// stored offset. Nothing of a chunk is held in memory beyond the piece being read.
//
// One writer per upload, across every instance on the database: the receiver takes the
// upload's write claim (UploadClaims) in the transaction that reads the stored position,
// so the position it checks the request against is the current one, and the commit of the
// new offset succeeds only while the claim is still its own. The claim is a short lease,
// renewed while bytes arrive: a request that stops sending loses it within seconds, and
// the client's retry takes it over instead of being refused for as long as the stalled
// connection lives. A request that finds the claim held waits for it a few seconds without
// reading its body, then is answered 503 with Retry-After (the client retries); a
// refused request never touches the blob. A holder writes only while its lease has a
// safety margin left, so a stale writer's bytes always land before a new holder's.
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

    // The upload a request writes to. The function blocks and runs on the worker pool.
    struct Upload
    {
        std::string table; // where its record is: "shares" or "messages"
        std::string id;
        std::string noun; // "file" or "message", for the error sentences
        std::int64_t chunkSize = 0;
        // Compare-and-set of the stored offset from `from` to `to` under the write claim
        // `claim`; false when the claim was lost, the offset was not `from` any more or the
        // upload stopped taking chunks. Lazy for every chunk but the last.
        // `record` runs inside that transaction once the offset moved (BlobChunk::record).
        std::function<bool(std::int64_t from, std::int64_t to, Durability durability,
                           const std::string& claim, const TransactionStep& record)>
            advance;
    };

    enum class Outcome
    {
        Stored,
        Conflict, // the offset or state differ
        Busy,     // another request holds the write claim, or this one lost it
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
        std::string detail;          // what the multipart parser found wrong, when it did
        std::int64_t retryAfter = 1; // Busy: seconds until the claim may be free
    };

    // How long a claim lasts without being renewed, and how much of it a holder leaves
    // unused as a margin for the instances' clocks and its own delays.
    static constexpr std::chrono::milliseconds leaseLength{4000};
    static constexpr std::chrono::milliseconds leaseMargin{2000};

    // `claimWait` is how long a request waits for a held claim: longer than the lease, so a
    // retry outlives the claim of the stalled request it replaces.
    ChunkReceiver(boost::asio::thread_pool& pool, BlobStore& blobs, UploadClaims& claims,
                  std::chrono::milliseconds claimWait = std::chrono::seconds(5));
    ~ChunkReceiver();
    ChunkReceiver(const ChunkReceiver&) = delete;
    ChunkReceiver& operator=(const ChunkReceiver&) = delete;

    // Call on the I/O thread, once the request is known to be allowed to write `upload`.
    boost::asio::awaitable<Result> receive(Request& request, Connection& connection, const Upload& upload);

    // The status of the answer to `outcome`; Stored and Conflict answer with the upload's state.
    static int status(Outcome outcome);
    // The refusal of a chunk neither stored nor in conflict; `noun` as in Upload.
    static Refusal refusal(const Result& result, const std::string& noun);

    // The upload's record to answer `result` with: `latest` as the chunk left it, read again
    // with `reread` (blocking, run on the pool) after a conflict that left none. Throws the
    // refusal of any other outcome, and `missing` when the upload is gone.
    template <class Record, class Reread>
    boost::asio::awaitable<Record> recordAfter(const Result& result, std::optional<Record>& latest,
                                               const Reread& reread, Refusal::Reason missing,
                                               const std::string& noun);

private:
    struct Lease;
    struct Waiter;

    boost::asio::awaitable<UploadClaims::Attempt> claim(const Upload& upload, Lease& lease);
    boost::asio::awaitable<void> release(const Lease& lease);
    // Detached, outliving the request: they own the lease.
    boost::asio::awaitable<void> releaseLater(std::shared_ptr<Lease> lease);
    boost::asio::awaitable<void> renewal(std::shared_ptr<Lease> lease);
    void wakeWaiters(const std::string& key);
    boost::asio::awaitable<Result> store(Connection& connection, const Upload& upload,
                                         const Position& position, const std::string& boundary,
                                         std::size_t limit, const std::shared_ptr<Lease>& lease);
    boost::asio::awaitable<Result> drain(Connection& connection, std::size_t limit, Outcome outcome,
                                         std::int64_t retryAfter = 1);
    boost::asio::awaitable<Result> readChunk(Connection& connection, const std::string& boundary,
                                             std::size_t limit, const Upload& upload,
                                             const Position& position, BlobChunk* writer,
                                             const std::shared_ptr<Lease>& lease);
    static std::optional<Outcome> write(BlobChunk& writer, std::string_view bytes, const std::string& key);
    boost::asio::awaitable<Result> commit(const Upload& upload, const Position& position, BlobChunk& writer,
                                          const Lease& lease);

    boost::asio::thread_pool& pool_;
    BlobStore& blobs_;
    UploadClaims& claims_;
    std::chrono::milliseconds claimWait_;
    // Requests of this process waiting for a claim, woken when one of ours lets it go.
    std::map<std::string, std::vector<std::shared_ptr<Waiter>>> waiting_;
};

template <class Record, class Reread>
boost::asio::awaitable<Record> ChunkReceiver::recordAfter(const Result& result, std::optional<Record>& latest,
                                                          const Reread& reread, Refusal::Reason missing,
                                                          const std::string& noun)
{
    const bool conflict = result.outcome == Outcome::Conflict;
    if (conflict && !latest)
        latest = co_await offload(pool_, reread);
    if (result.outcome == Outcome::Gone || (conflict && !latest))
        throw Refusal(missing);
    if (result.outcome != Outcome::Stored && !conflict)
        throw refusal(result, noun);
    co_return std::move(*latest);
}

} // namespace velloq::server
