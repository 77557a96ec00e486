#pragma once

#include <cstdint>
#include <string>

namespace velloq::server {

struct ShareSettings
{
    std::string publicUrl;                    // scheme and host (and port), no trailing slash
    std::int64_t chunkSize = 4 * 1024 * 1024; // never above 4 MiB: clients refuse more
    std::int64_t maxFileSize = 16LL << 30;
    std::int64_t unfinishedExpiry = 7 * 24 * 3600; // seconds without progress
    std::int64_t retention = 0;                    // seconds after completion; 0 keeps finished shares
    std::int64_t maxExpiry = 0;                    // seconds ahead an owner may set an expiry; 0: any
    std::int64_t reservationsPerHour = 100;        // per client address
    std::int64_t reservedBytesPerHour = 64LL << 30;

    std::string shareUrl(const std::string& id) const { return publicUrl + "/s/" + id; }
    std::string aliasUrl(const std::string& alias) const { return publicUrl + "/" + alias; }
};

} // namespace velloq::server
