#pragma once

#include "storage/Database.h"

#include <cstdint>
#include <optional>
#include <string>

namespace velloq::server {

// The write claims of uploads, kept in the database so that every instance on it sees
// them. A claim is a lease: its holder renews it while bytes arrive, and anyone may take
// it once it has run out. The commit that advances an upload's offset checks the claim in
// the same transaction (holds()) and gives it up there (drop()), so only the request that
// holds the claim can move the offset it took the claim against.
//
// Times are milliseconds since the Unix epoch; the instances' clocks are assumed to agree
// far better than the holder's safety margin (see ChunkReceiver).
class UploadClaims
{
public:
    explicit UploadClaims(Database& database);

    static const char* sqliteSchema();
    static const char* postgresSchema();

    // The stored position of the claimed upload.
    struct Position
    {
        std::int64_t offset = 0;
        std::int64_t size = 0;
        std::string status;
        std::string blob;
    };

    struct Attempt
    {
        enum class Result
        {
            Held,    // the claim is ours until `until`; `position` is as it stood then
            Busy,    // someone else holds it until `until`
            Missing, // no such upload
            Closed   // the upload takes no bytes; `position` says why
        } result = Result::Missing;
        std::int64_t until = 0;
        Position position;
    };

    // Takes the claim `claim` on row `id` of `table` ("shares" or "messages") for `lease`
    // milliseconds, unless another unexpired claim holds it, and reads the position in the
    // same transaction.
    Attempt take(const std::string& table, const std::string& id, const std::string& claim,
                 std::int64_t lease, std::int64_t now);
    // Extends a claim still held; false when it was taken over meanwhile.
    bool renew(const std::string& table, const std::string& id, const std::string& claim, std::int64_t until);
    void release(const std::string& table, const std::string& id, const std::string& claim);

    // Inside a transaction: whether `claim` still holds the upload, locking its claim row
    // so that nobody takes it over before the transaction ends.
    static bool holds(Database& database, SqlTransaction& tx, const std::string& table, const std::string& id,
                      const std::string& claim);
    static void drop(SqlTransaction& tx, const std::string& table, const std::string& id,
                     const std::string& claim);

private:
    Database& db_;
};

} // namespace velloq::server
