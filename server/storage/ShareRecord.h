#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace velloq::server {

// One share as stored. Times are seconds since the Unix epoch, UTC.
struct ShareRecord
{
    std::string id;
    std::string name;
    std::int64_t size = 0;
    std::int64_t offset = 0;
    std::string status;    // "pending", "ready", "failed", or "expired" (past its limits, blob removed)
    std::string tokenHash; // SHA-256 of the write token, raw bytes
    std::string blob;      // the blob store's key; never derived from the id
    std::int64_t createdAt = 0;
    std::int64_t updatedAt = 0;
    std::optional<std::int64_t> uploadedAt;
    std::optional<std::string> alias;
};

// What the owner allows of a share: a time, and a number of complete downloads, after
// which its link answers that it expired. `downloads` is the count so far.
struct ShareLimits
{
    std::optional<std::int64_t> expiresAt;
    std::optional<std::int64_t> maxDownloads;
    std::int64_t downloads = 0;

    bool reached(std::int64_t now) const
    {
        return (expiresAt && *expiresAt <= now) || (maxDownloads && downloads >= *maxDownloads);
    }
};

// Views and downloads of one share, in total and per UTC hour ("yyyy-MM-ddTHH").
struct ShareStats
{
    std::int64_t views = 0;
    std::int64_t downloads = 0;
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> hourly;
};

} // namespace velloq::server
