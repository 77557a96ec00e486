#include "BlobStore.h"

#include "api/Tokens.h"

#include <openssl/rand.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace velloq::server {

BlobStore::LocalCopy::~LocalCopy()
{
    if (temporary) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
}

std::string BlobStore::newKey()
{
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        throw BlobError("No random bytes available");
    return Tokens::hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void BlobStore::removeSideFiles(const std::string& key) const
{
    std::error_code ignored;
    for (const char* suffix : {".thumb.jpg", ".nothumb"})
        std::filesystem::remove(sidePath(key) += suffix, ignored);
}

void BlobStore::writeAt(int fd, std::int64_t offset, std::string_view bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset) + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw BlobError(std::string("Cannot write a blob: ") + std::strerror(errno));
        done += static_cast<std::size_t>(n);
    }
}

bool BlobStore::validKey(const std::string& key)
{
    return key.size() >= 8 && key.find_first_not_of("0123456789abcdef") == std::string::npos;
}

} // namespace velloq::server
