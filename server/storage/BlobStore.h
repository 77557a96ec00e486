#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velloq::server {

struct BlobError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// File contents on disk, one file per key under a two-level fan-out folder. Keys are
// made by the service (hexadecimal), never taken from a request.
class BlobStore
{
public:
    explicit BlobStore(std::filesystem::path root);

    static std::string newKey();

    // Writes `bytes` at `offset` and waits until they are on the disk.
    void write(const std::string& key, std::int64_t offset, std::string_view bytes);
    // Streaming writes: open (creating the file durably), write pieces, then sync once.
    int openForWriting(const std::string& key);
    static void writeAt(int fd, std::int64_t offset, std::string_view bytes);
    static void sync(int fd);

    // An open descriptor for reading; -1 when the blob does not exist. Throws BlobError when it
    // exists but cannot be opened now (for example, out of descriptors).
    int openForReading(const std::string& key) const;
    // Removes the blob and the files made from it beside it.
    void remove(const std::string& key);

    std::filesystem::path path(const std::string& key) const;

private:
    std::filesystem::path root_;
};

} // namespace velloq::server
