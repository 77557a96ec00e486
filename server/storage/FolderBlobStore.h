#pragma once

#include <utility>

#include "storage/BlobStore.h"

#include <filesystem>

namespace velloq::server {

// Blobs as files, one per key under a two-level fan-out folder: a chunk is written with
// pwrite at its offset and synced with fdatasync; downloads go out with sendfile.
class FolderBlobStore : public BlobStore
{
public:
    explicit FolderBlobStore(std::filesystem::path root);

    std::unique_ptr<BlobChunk> openChunk(const std::string& key, std::int64_t offset, std::int64_t) override;
    std::optional<FileBody> open(const std::string& key, std::int64_t offset, std::int64_t length) override;
    std::string read(const std::string& key, std::int64_t length) override;
    LocalCopy localCopy(const std::string& key) override;
    void remove(const std::string& key) override;
    std::size_t removeUnnamed(std::int64_t) override { return 0; } // a file is named by its record's key
    std::filesystem::path sidePath(const std::string& key) const override { return path(key); }
    std::string describe() const override { return root_.string(); }

    std::filesystem::path path(const std::string& key) const;

private:
    // The blob's file, created durably when it is new.
    int openForWriting(const std::string& key);
    // -1 when the blob does not exist.
    int openForReading(const std::string& key) const;

    std::filesystem::path root_;
};

} // namespace velloq::server
