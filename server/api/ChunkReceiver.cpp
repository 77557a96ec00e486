#include "ChunkReceiver.h"

#include "api/Tokens.h"
#include "http/Log.h"
#include "http/MultipartParser.h"
#include "http/Offload.h"
#include "storage/BlobStore.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <charconv>
#include <fcntl.h>
#include <unistd.h>

namespace velloq::server {

namespace asio = boost::asio;
using asio::awaitable;

namespace {

constexpr std::size_t multipartOverhead = 16 * 1024;
// A holder renews its claim this often while bytes arrive.
constexpr std::chrono::milliseconds renewEvery{500};
constexpr std::chrono::milliseconds lookAgain{250};

std::int64_t wallMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::optional<std::int64_t> parseOffset(const std::string& text)
{
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

struct ChunkReceiver::Waiter
{
    explicit Waiter(const asio::any_io_executor& executor) : timer(executor) {}
    asio::steady_timer timer;
};

// This request's write claim, as far as it can tell without asking the database.
struct ChunkReceiver::Lease
{
    using Clock = std::chrono::steady_clock;
    std::string table;
    std::string id;
    std::string claim = Tokens::random(16);
    Clock::time_point confirmed; // when the last take or renewal that succeeded began
    bool renewing = false;
    bool lost = false; // a renewal found it taken over

    // Bytes are written only well inside the lease, so that they are on their way to the
    // blob before anyone could take the claim over.
    bool mayWrite(Clock::time_point now) const
    {
        return !lost && now < confirmed + leaseLength - leaseMargin;
    }
};

ChunkReceiver::ChunkReceiver(asio::thread_pool& pool, BlobStore& blobs, UploadClaims& claims,
                             std::chrono::milliseconds claimWait)
    : pool_(pool), blobs_(blobs), claims_(claims), claimWait_(claimWait)
{}

ChunkReceiver::~ChunkReceiver() = default;

awaitable<UploadClaims::Attempt> ChunkReceiver::claim(const Upload& upload, Lease& lease)
{
    const auto key = upload.table + "/" + upload.id;
    const auto deadline = Lease::Clock::now() + claimWait_;
    for (;;) {
        const auto started = Lease::Clock::now();
        auto attempt = co_await offload(pool_, [&] {
            return claims_.take(upload.table, upload.id, lease.claim, leaseLength.count(), wallMs());
        });
        if (attempt.result != UploadClaims::Attempt::Result::Busy) {
            lease.confirmed = started;
            co_return attempt;
        }
        const auto now = Lease::Clock::now();
        if (now >= deadline)
            co_return attempt;
        // Until the holder's lease runs out or one of ours lets go, looking again now and then
        // for a holder on another instance that has finished.
        const auto left = std::chrono::milliseconds(std::max<std::int64_t>(0, attempt.until - wallMs()));
        auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor);
        waiting_[key].push_back(waiter);
        waiter->timer.expires_at(
            std::min({deadline, now + left + std::chrono::milliseconds(20), now + lookAgain}));
        boost::system::error_code ec;
        co_await waiter->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        if (auto queue = waiting_.find(key); queue != waiting_.end()) {
            std::erase(queue->second, waiter);
            if (queue->second.empty())
                waiting_.erase(queue);
        }
    }
}

void ChunkReceiver::wakeWaiters(const std::string& key)
{
    auto queue = waiting_.find(key);
    if (queue == waiting_.end())
        return;
    for (auto& waiter : queue->second)
        waiter->timer.cancel();
}

awaitable<void> ChunkReceiver::release(const Lease& lease)
{
    try {
        co_await offload(pool_, [&] { claims_.release(lease.table, lease.id, lease.claim); });
    } catch (const std::exception& e) {
        // It runs out by itself within the lease.
        Log::warning("cannot release the write claim of " + lease.table + "/" + lease.id + ": " + e.what());
    }
    wakeWaiters(lease.table + "/" + lease.id);
}

awaitable<void> ChunkReceiver::releaseLater(std::shared_ptr<Lease> lease)
{
    co_await release(*lease);
}

awaitable<void> ChunkReceiver::renewal(std::shared_ptr<Lease> lease)
{
    const auto started = Lease::Clock::now();
    std::optional<bool> held;
    try {
        held = co_await offload(pool_, [&] {
            return claims_.renew(lease->table, lease->id, lease->claim, wallMs() + leaseLength.count());
        });
    } catch (const std::exception& e) {
        // Not known: the lease runs out unless a later renewal succeeds.
        Log::warning("cannot renew the write claim of " + lease->table + "/" + lease->id + ": " + e.what());
    }
    lease->renewing = false;
    if (held && *held)
        lease->confirmed = std::max(lease->confirmed, started);
    else if (held)
        lease->lost = true;
}

// Only plain values as arguments: g++ 12 may destroy a temporary with a destructor twice
// when it is part of a co_await expression.
awaitable<ChunkReceiver::Result> ChunkReceiver::drain(Connection& connection, std::size_t limit,
                                                      Outcome outcome, std::int64_t retryAfter)
{
    // Read and dropped, so the answer can use the same connection.
    auto read = co_await connection.readBody(limit, [](std::string_view) { return true; });
    Result result;
    result.outcome = read == Connection::BodyResult::TooLarge ? Outcome::TooLarge : outcome;
    result.retryAfter = retryAfter;
    co_return result;
}

awaitable<ChunkReceiver::Result> ChunkReceiver::receive(Request& request, Connection& connection,
                                                        const Upload& upload)
{
    const auto limit = static_cast<std::size_t>(upload.chunkSize) + multipartOverhead;
    auto boundary = MultipartParser::boundaryOf(request.header("content-type"));
    if (!boundary)
        co_return Result{Outcome::NotMultipart, {}};
    auto lease = std::make_shared<Lease>();
    lease->table = upload.table;
    lease->id = upload.id;
    auto attempt = co_await claim(upload, *lease);
    switch (attempt.result) {
    case UploadClaims::Attempt::Result::Busy: {
        const auto left = std::max<std::int64_t>(0, attempt.until - wallMs());
        co_return co_await drain(connection, limit, Outcome::Busy,
                                 std::max<std::int64_t>(1, (left + 999) / 1000));
    }
    case UploadClaims::Attempt::Result::Missing:
        co_return co_await drain(connection, limit, Outcome::Gone);
    case UploadClaims::Attempt::Result::Closed:
        co_return co_await drain(connection, limit, Outcome::Conflict);
    case UploadClaims::Attempt::Result::Held:
        break;
    }

    // The claim is ours from here on, and every way out gives it up.
    const Position position{attempt.position.offset, attempt.position.size, true, attempt.position.blob};
    const auto executor = co_await asio::this_coro::executor;
    Result result;
    try {
        result = co_await store(connection, upload, position, *boundary, limit, lease);
    } catch (...) {
        // The client left mid-chunk: let the next request have the upload at once.
        asio::co_spawn(executor, releaseLater(lease), asio::detached);
        throw;
    }
    if (result.outcome != Outcome::Stored)
        co_await release(*lease);
    else
        wakeWaiters(upload.table + "/" + upload.id);
    co_return result;
}

// Opens the blob, writes the chunk and commits it.
awaitable<ChunkReceiver::Result> ChunkReceiver::store(Connection& connection, const Upload& upload,
                                                      const Position& position, const std::string& boundary,
                                                      std::size_t limit, const std::shared_ptr<Lease>& lease)
{
    std::unique_ptr<BlobChunk> writer;
    try {
        writer = co_await offload(pool_, [&] {
            // A client sends whole chunks but the last: the length to expect, not to rely on.
            return blobs_.openChunk(position.blob, position.offset,
                                    std::min(upload.chunkSize, position.size - position.offset));
        });
    } catch (const BlobError& e) {
        Log::error("cannot open the blob of " + upload.table + "/" + upload.id + ": " + e.what());
    }
    if (!writer)
        co_return co_await drain(connection, limit, Outcome::StoreFailed);
    auto result = co_await readChunk(connection, boundary, limit, upload, position, writer.get(), lease);
    if (result.outcome != Outcome::Stored)
        co_return result;
    co_return co_await commit(upload, position, *writer, *lease);
}

// Parses the form and writes the chunk's bytes as they come; Stored when they all were.
awaitable<ChunkReceiver::Result> ChunkReceiver::readChunk(Connection& connection, const std::string& boundary,
                                                          std::size_t limit, const Upload& upload,
                                                          const Position& position, BlobChunk* writer,
                                                          const std::shared_ptr<Lease>& lease)
{
    const auto key = upload.table + "/" + upload.id;
    const auto executor = co_await asio::this_coro::executor;
    // "offset", then "chunk". Once something is wrong the rest is read and dropped.
    enum class Field
    {
        Other,
        Offset,
        Chunk
    } field = Field::Other;
    std::string offsetText;
    std::optional<std::int64_t> offset;
    bool sawChunk = false;
    std::optional<Outcome> problem;
    const std::int64_t room = std::min(upload.chunkSize, position.size - position.offset);
    MultipartParser parser(boundary);
    parser.onPartBegin = [&](const MultipartParser::PartHeaders& headers) {
        field = headers.name == "offset"  ? Field::Offset
                : headers.name == "chunk" ? Field::Chunk
                                          : Field::Other;
        if (problem || field != Field::Chunk)
            return;
        if (sawChunk)
            problem = Outcome::Malformed;
        else if (!offset)
            problem = Outcome::ChunkBeforeOffset;
        else if (*offset != position.offset)
            problem = Outcome::Conflict;
        sawChunk = true;
    };
    parser.onPartData = [&](std::string_view data) {
        if (field == Field::Offset && offsetText.size() <= 20)
            offsetText.append(data);
        if (field != Field::Chunk || problem)
            return;
        auto after = writer->written() + static_cast<std::int64_t>(data.size());
        if (after > upload.chunkSize)
            problem = Outcome::TooLarge;
        else if (after > room)
            problem = Outcome::DoesNotFit;
        else if (const auto now = Lease::Clock::now(); !lease->mayWrite(now))
            problem = Outcome::Busy; // silent too long: somebody may have the upload now
        else {
            if (now - lease->confirmed >= renewEvery && !lease->renewing) {
                lease->renewing = true;
                asio::co_spawn(executor, renewal(lease), asio::detached);
            }
            problem = write(*writer, data, key);
        }
    };
    parser.onPartEnd = [&] {
        if (field != Field::Offset || offset || problem)
            return;
        offset = parseOffset(offsetText);
        if (!offset)
            problem = Outcome::InvalidOffset;
    };

    auto read =
        co_await connection.readBody(limit, [&](std::string_view piece) { return parser.feed(piece); });
    if (read == Connection::BodyResult::TooLarge)
        co_return Result{Outcome::TooLarge, {}};
    if (read == Connection::BodyResult::Refused || !parser.finish())
        co_return Result{Outcome::Malformed, parser.error()};
    if (problem)
        co_return Result{*problem, {}};
    if (!offset || !sawChunk)
        co_return Result{Outcome::MissingFields, {}};
    if (writer->written() == 0)
        co_return Result{Outcome::Empty, {}};
    co_return Result{Outcome::Stored, {}};
}

std::optional<ChunkReceiver::Outcome> ChunkReceiver::write(BlobChunk& writer, std::string_view bytes,
                                                           const std::string& key)
{
    try {
        writer.write(bytes);
        return std::nullopt;
    } catch (const BlobError& e) {
        Log::error("cannot write a chunk of " + key + ": " + e.what());
        return Outcome::StoreFailed;
    }
}

// The bytes are on disk, or confirmed by the object store, before the offset that claims
// them is committed.
awaitable<ChunkReceiver::Result> ChunkReceiver::commit(const Upload& upload, const Position& position,
                                                       BlobChunk& writer, const Lease& lease)
{
    const auto from = position.offset;
    const auto to = from + writer.written();
    const auto durability = to == position.size ? Durability::Durable : Durability::Lazy;
    std::optional<bool> advanced;
    try {
        advanced = co_await offload(pool_, [&] {
            writer.keep();
            return upload.advance(from, to, durability, lease.claim,
                                  [&](SqlTransaction& tx) { writer.record(tx); });
        });
    } catch (const BlobError& e) {
        Log::error("cannot store a chunk of " + upload.table + "/" + upload.id + ": " + e.what());
    }
    if (!advanced)
        co_return Result{Outcome::StoreFailed, {}};
    co_return Result{*advanced ? Outcome::Stored : Outcome::Conflict, {}};
}

int ChunkReceiver::status(Outcome outcome)
{
    if (outcome == Outcome::Stored)
        return 200;
    return refusal({outcome, {}}, {}).status();
}

Refusal ChunkReceiver::refusal(const Result& result, const std::string& noun)
{
    using Reason = Refusal::Reason;
    switch (result.outcome) {
    case Outcome::Stored:
        break;
    case Outcome::Conflict:
        return Refusal(Reason::UploadChanged);
    case Outcome::Busy:
        return Refusal(Reason::UploadBusy, noun, std::max<std::int64_t>(1, result.retryAfter));
    case Outcome::Gone:
        return Refusal(Reason::UploadGone, noun);
    case Outcome::NotMultipart:
        return Refusal(Reason::NotMultipart);
    case Outcome::Malformed:
        return result.detail.empty() ? Refusal(Reason::ChunkMalformed)
                                     : Refusal(Reason::ChunkUnreadable, result.detail);
    case Outcome::MissingFields:
        return Refusal(Reason::ChunkFieldsMissing);
    case Outcome::ChunkBeforeOffset:
        return Refusal(Reason::ChunkBeforeOffset);
    case Outcome::InvalidOffset:
        return Refusal(Reason::InvalidOffset);
    case Outcome::Empty:
        return Refusal(Reason::ChunkEmpty);
    case Outcome::TooLarge:
        return Refusal(Reason::ChunkTooLarge);
    case Outcome::DoesNotFit:
        return Refusal(Reason::ChunkDoesNotFit, noun);
    case Outcome::StoreFailed:
        return Refusal(Reason::ChunkNotStored);
    }
    throw std::logic_error("a stored chunk is not refused");
}

} // namespace velloq::server
