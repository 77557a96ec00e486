#include "ChunkReceiver.h"

#include "http/MultipartParser.h"
#include "http/Offload.h"
#include "storage/BlobStore.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <charconv>
#include <fcntl.h>
#include <iostream>
#include <unistd.h>

namespace velloq::server {

namespace asio = boost::asio;
using asio::awaitable;

namespace {

constexpr std::size_t multipartOverhead = 16 * 1024;
// Writeback starts behind the bytes as they arrive, so the sync after the last piece
// waits for little more than the tail.
constexpr std::int64_t writebackStep = 1024 * 1024;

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
    // Set before the timer is cancelled: a cancel issued before the wait starts is lost.
    bool woken = false;
};

// The write claim on one upload, released when it goes.
class ChunkReceiver::Claim
{
public:
    Claim(ChunkReceiver& receiver, std::string key) : receiver_(&receiver), key_(std::move(key)) {}
    Claim(Claim&& other) noexcept
        : receiver_(std::exchange(other.receiver_, nullptr)), key_(std::move(other.key_))
    {}
    Claim& operator=(Claim&&) = delete;
    ~Claim()
    {
        if (receiver_)
            receiver_->release(key_);
    }

private:
    ChunkReceiver* receiver_;
    std::string key_;
};

// The open blob of the claimed upload and the bytes written to it so far.
class ChunkReceiver::Writer
{
public:
    Writer(int fd, std::int64_t start) : fd_(fd), start_(start), flushed_(start) {}
    ~Writer()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void write(std::string_view bytes)
    {
        BlobStore::writeAt(fd_, start_ + written_, bytes);
        written_ += static_cast<std::int64_t>(bytes.size());
        if (start_ + written_ - flushed_ >= writebackStep) {
            ::sync_file_range(fd_, flushed_, start_ + written_ - flushed_, SYNC_FILE_RANGE_WRITE);
            flushed_ = start_ + written_;
        }
    }
    void sync() { BlobStore::sync(fd_); }
    std::int64_t written() const { return written_; }

private:
    int fd_;
    std::int64_t start_;
    std::int64_t written_ = 0;
    std::int64_t flushed_;
};

ChunkReceiver::ChunkReceiver(asio::thread_pool& pool, BlobStore& blobs, std::chrono::milliseconds claimWait)
    : pool_(pool), blobs_(blobs), claimWait_(claimWait)
{}

ChunkReceiver::~ChunkReceiver() = default;

awaitable<std::optional<ChunkReceiver::Claim>> ChunkReceiver::claim(const std::string& key)
{
    const auto deadline = std::chrono::steady_clock::now() + claimWait_;
    for (;;) {
        auto held = claims_.find(key);
        if (held == claims_.end()) {
            claims_.emplace(key, std::vector<std::shared_ptr<Waiter>>{});
            co_return Claim(*this, key);
        }
        if (std::chrono::steady_clock::now() >= deadline)
            co_return std::nullopt;
        auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor);
        held->second.push_back(waiter);
        waiter->timer.expires_at(deadline);
        boost::system::error_code ec;
        co_await waiter->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        // Timed out: leave the queue of a claim that is still held.
        if (auto still = claims_.find(key); still != claims_.end())
            std::erase(still->second, waiter);
    }
}

void ChunkReceiver::release(const std::string& key)
{
    auto held = claims_.find(key);
    if (held == claims_.end())
        return;
    auto waiters = std::move(held->second);
    claims_.erase(held);
    for (auto& waiter : waiters) {
        waiter->woken = true;
        waiter->timer.cancel();
    }
}

awaitable<ChunkReceiver::Result> ChunkReceiver::drain(Exchange& exchange, std::size_t limit, Outcome outcome)
{
    // Read and dropped, so the answer can use the same connection.
    auto read = co_await exchange.readBody(limit, [](std::string_view) { return true; });
    if (read == Exchange::BodyResult::TooLarge)
        co_return Result{Outcome::TooLarge, {}};
    co_return Result{outcome, {}};
}

awaitable<ChunkReceiver::Result> ChunkReceiver::receive(Request& request, Exchange& exchange,
                                                        const Upload& upload)
{
    const auto limit = static_cast<std::size_t>(upload.chunkSize) + multipartOverhead;
    auto boundary = MultipartParser::boundaryOf(request.header("content-type"));
    if (!boundary)
        co_return Result{Outcome::NotMultipart, {}};
    auto held = co_await claim(upload.key);
    if (!held)
        co_return co_await drain(exchange, limit, Outcome::Conflict);

    // The position read under the claim is the current one: nobody else can move it now.
    std::unique_ptr<Writer> writer;
    std::optional<Position> position;
    bool opened = true;
    try {
        position = co_await offload(pool_, [&] {
            auto found = upload.load();
            if (found && found->pending)
                writer = std::make_unique<Writer>(blobs_.openForWriting(found->blob), found->offset);
            return found;
        });
    } catch (const BlobError& e) {
        std::cerr << "velloq-server: cannot open the blob of " << upload.key << ": " << e.what() << "\n";
        opened = false;
    }
    if (!opened)
        co_return co_await drain(exchange, limit, Outcome::StoreFailed);
    if (!position)
        co_return co_await drain(exchange, limit, Outcome::Gone);

    auto result = co_await readChunk(exchange, *boundary, limit, upload, *position, writer.get());
    if (result.outcome != Outcome::Stored)
        co_return result;
    co_return co_await commit(upload, *position, *writer);
}

// Parses the form and writes the chunk's bytes as they come; Stored when they all were.
awaitable<ChunkReceiver::Result> ChunkReceiver::readChunk(Exchange& exchange, const std::string& boundary,
                                                          std::size_t limit, const Upload& upload,
                                                          const Position& position, Writer* writer)
{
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
        else if (!writer || *offset != position.offset)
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
        else
            problem = write(*writer, data, upload.key);
    };
    parser.onPartEnd = [&] {
        if (field != Field::Offset || offset || problem)
            return;
        offset = parseOffset(offsetText);
        if (!offset)
            problem = Outcome::InvalidOffset;
    };

    auto read = co_await exchange.readBody(limit, [&](std::string_view piece) { return parser.feed(piece); });
    if (read == Exchange::BodyResult::TooLarge)
        co_return Result{Outcome::TooLarge, {}};
    if (read == Exchange::BodyResult::Refused || !parser.finish())
        co_return Result{Outcome::Malformed, parser.error()};
    if (problem)
        co_return Result{*problem, {}};
    if (!offset || !sawChunk)
        co_return Result{Outcome::MissingFields, {}};
    if (writer->written() == 0)
        co_return Result{Outcome::Empty, {}};
    co_return Result{Outcome::Stored, {}};
}

std::optional<ChunkReceiver::Outcome> ChunkReceiver::write(Writer& writer, std::string_view bytes,
                                                           const std::string& key)
{
    try {
        writer.write(bytes);
        return std::nullopt;
    } catch (const BlobError& e) {
        std::cerr << "velloq-server: cannot write a chunk of " << key << ": " << e.what() << "\n";
        return Outcome::StoreFailed;
    }
}

// The bytes are on disk before the offset that claims them is committed.
awaitable<ChunkReceiver::Result> ChunkReceiver::commit(const Upload& upload, const Position& position,
                                                       Writer& writer)
{
    const auto from = position.offset;
    const auto to = from + writer.written();
    const auto durability = to == position.size ? Durability::Durable : Durability::Lazy;
    std::optional<bool> advanced;
    try {
        advanced = co_await offload(pool_, [&] {
            writer.sync();
            return upload.advance(from, to, durability);
        });
    } catch (const BlobError& e) {
        std::cerr << "velloq-server: cannot sync a chunk of " << upload.key << ": " << e.what() << "\n";
    }
    if (!advanced)
        co_return Result{Outcome::StoreFailed, {}};
    co_return Result{*advanced ? Outcome::Stored : Outcome::Conflict, {}};
}

int ChunkReceiver::status(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Stored:
        return 200;
    case Outcome::Conflict:
        return 409;
    case Outcome::Gone:
        return 404;
    case Outcome::TooLarge:
        return 413;
    case Outcome::StoreFailed:
        return 500;
    case Outcome::NotMultipart:
    case Outcome::Malformed:
    case Outcome::MissingFields:
    case Outcome::ChunkBeforeOffset:
    case Outcome::InvalidOffset:
    case Outcome::Empty:
    case Outcome::DoesNotFit:
        break;
    }
    return 400;
}

std::string ChunkReceiver::sentence(const Result& result, const std::string& noun)
{
    switch (result.outcome) {
    case Outcome::Stored:
        return {};
    case Outcome::Conflict:
        return "The upload state changed.";
    case Outcome::Gone:
        return "The " + noun + " could not be found.";
    case Outcome::NotMultipart:
        return "A chunk is sent as multipart/form-data.";
    case Outcome::Malformed:
        return result.detail.empty() ? "The chunk is malformed." : result.detail;
    case Outcome::MissingFields:
        return "A chunk needs the fields \"offset\" and \"chunk\".";
    case Outcome::ChunkBeforeOffset:
        return "The field \"offset\" must come before the field \"chunk\".";
    case Outcome::InvalidOffset:
        return "The chunk offset is invalid.";
    case Outcome::Empty:
        return "The chunk is empty.";
    case Outcome::TooLarge:
        return "The chunk is larger than the server accepts.";
    case Outcome::DoesNotFit:
        return "The chunk does not fit the " + noun + ".";
    case Outcome::StoreFailed:
        return "The server could not store the chunk.";
    }
    return {};
}

} // namespace velloq::server
