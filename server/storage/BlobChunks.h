#pragma once

#include "storage/Database.h"

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace velloq::server {

// Which objects hold a blob's bytes when blobs live in an object store: one row per chunk,
// written in the transaction that commits the chunk's offset (so a row exists exactly for
// the bytes an offset claims), forgotten when the blob is removed.
class BlobChunks
{
public:
    struct Piece
    {
        std::int64_t start = 0;
        std::int64_t length = 0;
        std::string object;
    };

    explicit BlobChunks(Database& database);

    static const char* sqliteSchema();
    static const char* postgresSchema();

    // Inside the commit of the chunk. A chunk at the same start replaces the row (after a
    // power loss undid a lazy commit); the object it named is then named by none.
    static void record(SqlTransaction& tx, const std::string& blob, const Piece& piece);
    // The pieces that overlap [offset, offset + length), in order.
    std::vector<Piece> covering(const std::string& blob, std::int64_t offset, std::int64_t length);
    void forget(const std::string& blob);
    // Every object some row names.
    std::unordered_set<std::string> named();

private:
    Database& db_;
};

} // namespace velloq::server
