#include "S3BlobStore.h"

#include "http/Offload.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <unistd.h>

namespace velloq::server {

namespace asio = boost::asio;

namespace {

// A download asks for this much at a time: one ranged GET per piece, never a whole chunk.
constexpr std::int64_t readPiece = 1024 * 1024;

std::string systemError(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

// An unnamed file in `folder`, gone with its descriptor.
OwnedFd spoolFile(const std::filesystem::path& folder)
{
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0)
        throw BlobError(systemError("Cannot make a file in " + folder.string()));
    return OwnedFd(fd);
}

// A chunk's bytes on their way: the spool file, how much of it is there, and the PUT that
// sends them while they arrive. Shared by the chunk (I/O thread, worker pool) and its sender.
// A chunk's bytes on their way: how much of the spool file is there, and the PUT that sends
// them while they arrive. The sender owns its own descriptor of the file, so a chunk given up
// need not wait for it (a store that stopped reading could hold it for the PUT's time-out).
struct Stream
{
    Stream(OwnedFd file, std::string name, std::int64_t length)
        : spool(std::move(file)), object(std::move(name)), expected(length)
    {}
    const OwnedFd spool;
    const std::string object;
    const std::int64_t expected;

    std::mutex lock;
    std::condition_variable changed;
    std::int64_t available = 0; // bytes in the spool file
    bool finished = false;      // no more bytes come
    bool cancelled = false;     // the sender gives up, or never starts
    bool started = false;
    bool done = false;
    bool stored = false; // the PUT of the expected length succeeded
};

// On a sender thread: a PUT of the expected length, fed from the spool file as it fills.
void send(const S3Client& client, Stream& stream)
{
    {
        std::lock_guard hold(stream.lock);
        if (stream.cancelled)
            return;
        stream.started = true;
    }
    std::int64_t sent = 0;
    bool stored = false;
    try {
        client.put(stream.object, stream.expected,
                   [&](char* into, std::size_t most) -> std::optional<std::size_t> {
                       std::unique_lock hold(stream.lock);
                       stream.changed.wait(hold, [&] { return stream.available > sent || stream.finished; });
                       if (stream.cancelled || stream.available == sent)
                           return std::nullopt; // given up, or shorter than expected
                       const auto take =
                           std::min<std::int64_t>(static_cast<std::int64_t>(most), stream.available - sent);
                       hold.unlock();
                       ssize_t n = ::pread(stream.spool.get(), into, static_cast<std::size_t>(take),
                                           static_cast<off_t>(sent));
                       if (n <= 0)
                           return std::nullopt;
                       sent += n;
                       return static_cast<std::size_t>(n);
                   });
        stored = true;
    } catch (const BlobError&) {
        // keep() sends it again whole, if it gets that far.
    }
    std::lock_guard hold(stream.lock);
    stream.done = true;
    stream.stored = stored;
    stream.changed.notify_all();
}

class S3Chunk : public BlobChunk
{
public:
    S3Chunk(const S3Client& client, OwnedFd spool, std::string blob, std::int64_t start, std::string object,
            std::int64_t expected, asio::thread_pool& senders)
        : client_(client), spool_(std::move(spool)), blob_(std::move(blob)), start_(start),
          object_(std::move(object)), expected_(expected),
          stream_(
              std::make_shared<Stream>(OwnedFd(::fcntl(spool_.get(), F_DUPFD_CLOEXEC, 0)), object_, expected))
    {
        if (!stream_->spool)
            throw BlobError(std::string("Cannot share a chunk's file: ") + std::strerror(errno));
        asio::post(senders, [&client, stream = stream_] { send(client, *stream); });
    }
    ~S3Chunk() override
    {
        std::lock_guard hold(stream_->lock);
        stream_->finished = stream_->cancelled = true;
        stream_->changed.notify_all();
    }
    S3Chunk(const S3Chunk&) = delete;
    S3Chunk& operator=(const S3Chunk&) = delete;

    void write(std::string_view bytes) override
    {
        BlobStore::writeAt(spool_.get(), written_, bytes);
        written_ += static_cast<std::int64_t>(bytes.size());
        std::lock_guard hold(stream_->lock);
        stream_->available = written_;
        stream_->changed.notify_all();
    }
    // The PUT sent while the bytes arrived, when it had the right length; else one PUT now.
    void keep() override
    {
        if (sentWhole() && written_ == expected_)
            return;
        client_.put(object_, spool_.get(), written_);
    }
    void record(SqlTransaction& tx) override { BlobChunks::record(tx, blob_, {start_, written_, object_}); }

private:
    // Whether the sender stored the chunk, once it is done; a sender not started yet never will.
    bool sentWhole()
    {
        std::unique_lock hold(stream_->lock);
        stream_->finished = true;
        stream_->cancelled = !stream_->started;
        stream_->changed.notify_all();
        stream_->changed.wait(hold, [&] { return !stream_->started || stream_->done; });
        return stream_->stored;
    }

    const S3Client& client_;
    OwnedFd spool_;
    std::string blob_;
    std::int64_t start_;
    std::string object_;
    std::int64_t expected_;
    std::shared_ptr<Stream> stream_;
};

// The named objects of a range, read in order a piece at a time on the worker pool.
class S3Download : public BodySource
{
public:
    S3Download(const S3Client& client, asio::thread_pool& pool, std::vector<BlobChunks::Piece> pieces,
               std::int64_t offset, std::int64_t length)
        : client_(client), pool_(pool), pieces_(std::move(pieces)), position_(offset), left_(length)
    {}

    asio::awaitable<std::string_view> next() override
    {
        if (left_ == 0)
            co_return std::string_view();
        const auto& piece = pieces_[index_];
        const auto size = std::min({readPiece, piece.start + piece.length - position_, left_});
        buffer_.resize(static_cast<std::size_t>(size));
        co_await offload(pool_, [&] { client_.get(piece.object, position_ - piece.start, buffer_); });
        position_ += size;
        left_ -= size;
        if (position_ == piece.start + piece.length)
            ++index_;
        co_return std::string_view(buffer_.data(), buffer_.size());
    }

private:
    const S3Client& client_;
    asio::thread_pool& pool_;
    std::vector<BlobChunks::Piece> pieces_;
    std::size_t index_ = 0;
    std::int64_t position_;
    std::int64_t left_;
    std::vector<char> buffer_;
};

} // namespace

S3BlobStore::S3BlobStore(S3Client client, std::string prefix, Database& database, std::filesystem::path local,
                         asio::thread_pool& pool)
    : client_(std::move(client)), prefix_(std::move(prefix)), chunks_(database), spool_(local / "spool"),
      pictures_(local / "pictures"), pool_(pool)
{
    for (const auto& folder : {spool_, pictures_}) {
        std::filesystem::create_directories(folder);
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
    }
    // A bucket that cannot be reached is said at start, not at the first upload.
    client_.list(prefix_ + "velloq-start-check/");
}

std::string S3BlobStore::objectName(const std::string& key, std::int64_t offset,
                                    const std::string& attempt) const
{
    if (!validKey(key))
        throw BlobError("Invalid blob key");
    char start[17];
    std::snprintf(start, sizeof start, "%016llx", static_cast<unsigned long long>(offset));
    return prefix_ + key + "/" + start + "." + attempt;
}

std::unique_ptr<BlobChunk> S3BlobStore::openChunk(const std::string& key, std::int64_t offset,
                                                  std::int64_t expected)
{
    auto object = objectName(key, offset, newKey().substr(0, 12));
    return std::make_unique<S3Chunk>(client_, spoolFile(spool_), key, offset, std::move(object), expected,
                                     senders_);
}

std::vector<BlobChunks::Piece> S3BlobStore::pieces(const std::string& key, std::int64_t offset,
                                                   std::int64_t length)
{
    auto found = chunks_.covering(key, offset, length);
    if (found.empty())
        return found;
    // The committed chunks follow one another: a gap is damage, not a short file.
    auto at = offset;
    for (const auto& piece : found) {
        if (piece.start > at)
            break;
        at = piece.start + piece.length;
    }
    if (at < offset + length)
        throw std::runtime_error("The blob " + key + " lacks the chunk at " + std::to_string(at));
    return found;
}

std::optional<FileBody> S3BlobStore::open(const std::string& key, std::int64_t offset, std::int64_t length)
{
    auto found = pieces(key, offset, length);
    if (found.empty())
        return std::nullopt;
    FileBody body;
    body.source = std::make_shared<S3Download>(client_, pool_, std::move(found), offset, length);
    body.offset = offset;
    body.length = length;
    return body;
}

std::string S3BlobStore::read(const std::string& key, std::int64_t length)
{
    std::string bytes;
    for (const auto& piece : chunks_.covering(key, 0, length)) {
        if (piece.start != static_cast<std::int64_t>(bytes.size()))
            break;
        const auto take = std::min(piece.length, length - piece.start);
        bytes.resize(bytes.size() + static_cast<std::size_t>(take));
        client_.get(piece.object, 0,
                    std::span<char>(bytes.data() + piece.start, static_cast<std::size_t>(take)));
    }
    return bytes;
}

BlobStore::LocalCopy S3BlobStore::localCopy(const std::string& key)
{
    auto name = spool_ / ("copy-" + newKey());
    OwnedFd fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd)
        throw BlobError(systemError("Cannot make " + name.string()));
    LocalCopy copy(name, true);
    std::vector<char> buffer;
    for (const auto& piece : chunks_.covering(key, 0, std::numeric_limits<std::int64_t>::max())) {
        for (std::int64_t at = 0; at < piece.length; at += readPiece) {
            buffer.resize(static_cast<std::size_t>(std::min(readPiece, piece.length - at)));
            client_.get(piece.object, at, buffer);
            BlobStore::writeAt(fd.get(), piece.start + at, std::string_view(buffer.data(), buffer.size()));
        }
    }
    return copy;
}

void S3BlobStore::remove(const std::string& key)
{
    if (!validKey(key))
        throw BlobError("Invalid blob key");
    // The rows first: objects left by a crash here are named by none and go with removeUnnamed.
    chunks_.forget(key);
    for (const auto& object : client_.list(prefix_ + key + "/"))
        client_.remove(object.key);
    removeSideFiles(key);
}

std::size_t S3BlobStore::removeUnnamed(std::int64_t before)
{
    // Listed before the names are read: an object committed meanwhile is among the names.
    auto listed = client_.list(prefix_);
    auto named = chunks_.named();
    std::size_t removed = 0;
    for (const auto& object : listed) {
        const auto rest = object.key.substr(prefix_.size());
        const auto slash = rest.find('/');
        if (slash == std::string::npos || !validKey(rest.substr(0, slash)))
            continue; // not one of ours
        if (object.modified >= before || named.contains(object.key))
            continue;
        client_.remove(object.key);
        ++removed;
    }
    return removed;
}

std::filesystem::path S3BlobStore::sidePath(const std::string& key) const
{
    if (!validKey(key))
        throw BlobError("Invalid blob key");
    return pictures_ / key;
}

} // namespace velloq::server
