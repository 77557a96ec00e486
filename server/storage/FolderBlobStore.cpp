#include "FolderBlobStore.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace velloq::server {

namespace {

// Writeback starts behind the bytes as they arrive, so the sync after the last piece
// waits for little more than the tail.
constexpr std::int64_t writebackStep = 1024 * 1024;

std::string systemError(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

void syncFolder(const std::filesystem::path& folder)
{
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// The chunk's bytes go straight into the blob at the stored offset.
class FolderChunk : public BlobChunk
{
public:
    FolderChunk(int fd, std::int64_t start) : fd_(fd), start_(start), flushed_(start) {}
    ~FolderChunk() override { ::close(fd_); }
    FolderChunk(const FolderChunk&) = delete;
    FolderChunk& operator=(const FolderChunk&) = delete;

    void write(std::string_view bytes) override
    {
        BlobStore::writeAt(fd_, start_ + written_, bytes);
        written_ += static_cast<std::int64_t>(bytes.size());
        if (start_ + written_ - flushed_ >= writebackStep) {
            ::sync_file_range(fd_, flushed_, start_ + written_ - flushed_, SYNC_FILE_RANGE_WRITE);
            flushed_ = start_ + written_;
        }
    }
    void keep() override
    {
        if (::fdatasync(fd_) != 0)
            throw BlobError(systemError("Cannot sync a blob"));
    }
    void record(SqlTransaction&) override {} // the offset is the record

private:
    int fd_;
    std::int64_t start_;
    std::int64_t flushed_;
};

} // namespace

FolderBlobStore::FolderBlobStore(std::filesystem::path root) : root_(std::move(root))
{
    std::filesystem::create_directories(root_);
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
}

std::filesystem::path FolderBlobStore::path(const std::string& key) const
{
    if (!validKey(key))
        throw BlobError("Invalid blob key");
    return root_ / key.substr(0, 2) / key.substr(2, 2) / key;
}

int FolderBlobStore::openForWriting(const std::string& key)
{
    auto file = path(key);
    int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        std::filesystem::create_directories(file.parent_path());
        fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            // The new name must be as durable as the bytes in it.
            syncFolder(file.parent_path());
            syncFolder(file.parent_path().parent_path());
            syncFolder(root_);
        }
    }
    if (fd < 0)
        throw BlobError(systemError("Cannot open " + file.string()));
    return fd;
}

std::unique_ptr<BlobChunk> FolderBlobStore::openChunk(const std::string& key, std::int64_t offset,
                                                      std::int64_t)
{
    return std::make_unique<FolderChunk>(openForWriting(key), offset);
}

int FolderBlobStore::openForReading(const std::string& key) const
{
    auto file = path(key);
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    // Out of descriptors is not a missing file.
    if (fd < 0 && errno != ENOENT)
        throw BlobError(systemError("Cannot open " + file.string()));
    return fd;
}

std::optional<FileBody> FolderBlobStore::open(const std::string& key, std::int64_t offset,
                                              std::int64_t length)
{
    OwnedFd fd(openForReading(key));
    if (!fd)
        return std::nullopt;
    FileBody body;
    body.fd = std::move(fd);
    body.offset = offset;
    body.length = length;
    return body;
}

std::string FolderBlobStore::read(const std::string& key, std::int64_t length)
{
    OwnedFd fd(openForReading(key));
    if (!fd)
        return {};
    std::string bytes(static_cast<std::size_t>(length), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::pread(fd.get(), bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

BlobStore::LocalCopy FolderBlobStore::localCopy(const std::string& key)
{
    return {path(key), false};
}

void FolderBlobStore::remove(const std::string& key)
{
    std::error_code ignored;
    std::filesystem::remove(path(key), ignored);
    removeSideFiles(key);
}

} // namespace velloq::server
