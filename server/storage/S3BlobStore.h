#pragma once

#include <utility>

#include "storage/BlobChunks.h"
#include "storage/BlobStore.h"
#include "storage/S3Client.h"

#include <boost/asio/thread_pool.hpp>

#include <filesystem>

namespace velloq::server {

// Blobs in an S3-compatible object store, whose objects cannot be appended to: each chunk
// is an object of its own, "PREFIX/BLOB/OFFSET.ATTEMPT", named in the database (BlobChunks)
// by the transaction that commits the chunk's offset, and a download streams the named
// objects in order with ranged GETs. Every attempt at a chunk has its own object, so a
// writer that lost its claim can never replace bytes a later writer committed; the objects
// of attempts that were not committed are named by no row and removed by removeUnnamed.
//
// A chunk arrives into a file in the local folder `local` (not held in memory) and is sent
// while it arrives, by a PUT of the length a whole chunk has (the upload's chunk size, or
// what is left of the file), from a thread of `senders_`; a chunk of another length, or
// one whose PUT failed, is sent again from the file once it is whole. Its 200 waits for
// the store's answer. The folder also keeps this instance's link-page pictures.
class S3BlobStore : public BlobStore
{
public:
    // `prefix` is empty or ends in "/".
    S3BlobStore(S3Client client, std::string prefix, Database& database, std::filesystem::path local,
                boost::asio::thread_pool& pool);

    std::unique_ptr<BlobChunk> openChunk(const std::string& key, std::int64_t offset,
                                         std::int64_t expected) override;
    std::optional<FileBody> open(const std::string& key, std::int64_t offset, std::int64_t length) override;
    std::string read(const std::string& key, std::int64_t length) override;
    LocalCopy localCopy(const std::string& key) override;
    void remove(const std::string& key) override;
    std::size_t removeUnnamed(std::int64_t before) override;
    std::filesystem::path sidePath(const std::string& key) const override;
    std::string describe() const override { return client_.bucketUrl() + prefix_; }

    // The name of a chunk's object: the blob's folder, then the offset in 16 hexadecimal
    // digits (so a listing is in file order) and the attempt.
    std::string objectName(const std::string& key, std::int64_t offset, const std::string& attempt) const;

private:
    // The pieces of [offset, offset + length), which must all be there; none when the blob
    // has none at all.
    std::vector<BlobChunks::Piece> pieces(const std::string& key, std::int64_t offset, std::int64_t length);

    S3Client client_;
    std::string prefix_;
    BlobChunks chunks_;
    std::filesystem::path spool_;
    std::filesystem::path pictures_;
    boost::asio::thread_pool& pool_;
    // Where chunks are sent while they arrive: a thread each, blocked on the arriving bytes.
    boost::asio::thread_pool senders_{8};
};

} // namespace velloq::server
