#pragma once

#include <utility>

#include "http/Response.h"
#include "storage/BlobChunk.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velloq::server {

struct BlobError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// Where the bytes of shares and messages are kept: a folder (FolderBlobStore) or an
// S3-compatible object store (S3BlobStore), chosen at start. Keys are made by the service
// (newKey), never taken from a request. Blocking calls run on the worker pool.
class BlobStore
{
public:
    // A local file holding a blob's bytes, for a program that reads files; removed with
    // this object when it is a temporary copy.
    struct LocalCopy
    {
        std::filesystem::path path;
        bool temporary = false;
        LocalCopy() = default;
        LocalCopy(std::filesystem::path p, bool t) : path(std::move(p)), temporary(t) {}
        LocalCopy(LocalCopy&& other) noexcept
            : path(std::move(other.path)), temporary(std::exchange(other.temporary, false))
        {}
        LocalCopy& operator=(LocalCopy&&) = delete;
        ~LocalCopy();
    };

    virtual ~BlobStore() = default;

    static std::string newKey();
    static bool validKey(const std::string& key);
    // All of `bytes` into file `fd` at `offset`; throws BlobError.
    static void writeAt(int fd, std::int64_t offset, std::string_view bytes);

    // Blocking. A chunk of blob `key` written from `offset`, the stored offset of its upload,
    // probably `expected` bytes long (a store may start sending it on that guess).
    virtual std::unique_ptr<BlobChunk> openChunk(const std::string& key, std::int64_t offset,
                                                 std::int64_t expected) = 0;
    // Blocking. Bytes [offset, offset + length) of a blob as a response body; nothing when the
    // blob is missing. Throws BlobError when it exists but cannot be read now (for example,
    // out of descriptors): the caller must not answer 404 or blame the data.
    virtual std::optional<FileBody> open(const std::string& key, std::int64_t offset,
                                         std::int64_t length) = 0;
    // Blocking. Up to `length` bytes from the start; fewer when the blob is shorter or missing.
    virtual std::string read(const std::string& key, std::int64_t length) = 0;
    // Blocking. A file with the bytes of a complete blob.
    virtual LocalCopy localCopy(const std::string& key) = 0;
    // Blocking. Removes the blob and the files made from it.
    virtual void remove(const std::string& key) = 0;
    // Blocking. Removes what no record names and is older than `before` (Unix seconds); how
    // much. Bytes of an upload in flight are younger than any sensible grace.
    virtual std::size_t removeUnnamed(std::int64_t before) = 0;

    // Where files made from a blob (its link-page picture) are kept, on this machine.
    virtual std::filesystem::path sidePath(const std::string& key) const = 0;
    // For the start message: where the blobs are.
    virtual std::string describe() const = 0;

protected:
    // What the link page made of a blob (Thumbnails), beside it.
    void removeSideFiles(const std::string& key) const;
};

} // namespace velloq::server
