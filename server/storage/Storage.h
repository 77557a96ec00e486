#pragma once

#include "storage/Database.h"
#include "storage/ShareRecord.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velloq::server {

// Thrown by a storage backend when the database fails; the request answers 500.
struct StorageError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// The records of the service. Every call is a complete transaction and blocks, so the
// HTTP layer runs them on its worker pool. DatabaseStorage implements it on SQLite (one
// process) and on PostgreSQL (several instances) with the same statements.
class Storage
{
public:
    virtual ~Storage() = default;

    virtual void insertShare(const ShareRecord& share) = 0;
    virtual std::optional<ShareRecord> share(const std::string& id) = 0;
    virtual std::optional<ShareRecord> shareByAlias(const std::string& alias) = 0;

    // Compare-and-set of the upload position: succeeds only while the write claim `claim`
    // (UploadClaims) still holds the share, the stored offset is still `expected` and the
    // share is pending; gives the claim up either way. Nothing when it fails (the caller
    // re-reads and reports the current state). `record` runs in the same transaction when
    // the offset moved.
    virtual std::optional<ShareRecord> advance(const std::string& id, std::int64_t expected,
                                               std::int64_t next, std::int64_t now, Durability durability,
                                               const std::string& claim, const TransactionStep& record) = 0;
    // Sets the status of an unfinished share ("pending" or "failed"); a ready share is left alone.
    virtual std::optional<ShareRecord> setUploadStatus(const std::string& id, const std::string& status,
                                                       std::int64_t now) = 0;

    enum class AliasResult
    {
        Set,
        Taken,
        Missing
    };
    virtual AliasResult setAlias(const std::string& id, const std::optional<std::string>& alias) = 0;

    // Removes the share and its statistics at once (its alias is free again); the blob key to
    // remove, or nothing when there was no such share.
    virtual std::optional<std::string> removeShare(const std::string& id) = 0;

    // Adds to the counters of the share's hour ("yyyy-MM-ddTHH", UTC).
    virtual void count(const std::string& id, const std::string& hour, std::int64_t views,
                       std::int64_t downloads) = 0;
    virtual ShareStats stats(const std::string& id) = 0;

    // The owner's limits, nothing when none are set; limits without a time or a count are
    // removed.
    virtual void setLimits(const std::string& id, const ShareLimits& limits) = 0;
    virtual std::optional<ShareLimits> limits(const std::string& id) = 0;
    // Housekeeping: marks the shares past their limits "expired", so their links say so until
    // the record goes the way of unfinished uploads, and returns their blob keys.
    virtual std::vector<std::string> expireLimited(std::int64_t now) = 0;

    // Housekeeping: removes shares whose upload was last touched before `unfinishedBefore`,
    // and finished shares uploaded before `finishedBefore` (when given). Returns the blob keys
    // of the removed shares.
    virtual std::vector<std::string> expire(std::int64_t unfinishedBefore,
                                            std::optional<std::int64_t> finishedBefore) = 0;
};

} // namespace velloq::server
