#include "BlobStore.h"

#include <openssl/rand.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace velloq::server {

namespace {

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

bool validKey(const std::string& key)
{
    return key.size() >= 8 && key.find_first_not_of("0123456789abcdef") == std::string::npos;
}

} // namespace

BlobStore::BlobStore(std::filesystem::path root) : root_(std::move(root))
{
    std::filesystem::create_directories(root_);
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
}

std::string BlobStore::newKey()
{
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        throw BlobError("No random bytes available");
    static constexpr char hex[] = "0123456789abcdef";
    std::string key;
    for (auto b : bytes) {
        key += hex[b >> 4];
        key += hex[b & 15];
    }
    return key;
}

std::filesystem::path BlobStore::path(const std::string& key) const
{
    if (!validKey(key))
        throw BlobError("Invalid blob key");
    return root_ / key.substr(0, 2) / key.substr(2, 2) / key;
}

int BlobStore::openForWriting(const std::string& key)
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

void BlobStore::writeAt(int fd, std::int64_t offset, std::string_view bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset) + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw BlobError(systemError("Cannot write a blob"));
        done += static_cast<std::size_t>(n);
    }
}

void BlobStore::sync(int fd)
{
    if (::fdatasync(fd) != 0)
        throw BlobError(systemError("Cannot sync a blob"));
}

void BlobStore::write(const std::string& key, std::int64_t offset, std::string_view bytes)
{
    int fd = openForWriting(key);
    try {
        writeAt(fd, offset, bytes);
        sync(fd);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
}

int BlobStore::openForReading(const std::string& key) const
{
    auto file = path(key);
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    // Out of descriptors is not a missing file: the caller must not answer 404 or blame the data.
    if (fd < 0 && errno != ENOENT)
        throw BlobError(systemError("Cannot open " + file.string()));
    return fd;
}

void BlobStore::remove(const std::string& key)
{
    std::error_code ignored;
    std::filesystem::remove(path(key), ignored);
    // What the link page made of it (Thumbnails).
    for (const char* suffix : {".thumb.jpg", ".nothumb"})
        std::filesystem::remove(path(key) += suffix, ignored);
}

} // namespace velloq::server
