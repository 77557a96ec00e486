/*
 * Builds the JSON object that describes one share. The record and settings give the keys that are
 * there for any share; optional arguments and fields add theirs when they hold a value, so a
 * client must read a missing key as "not set".
 */
#include "ShareJson.h"

#include "api/UtcTime.h"

namespace velloq::server::ShareJson {

nlohmann::json encode(const ShareRecord& share, const ShareSettings& settings,
                      const std::optional<ShareStats>& stats, const std::optional<std::string>& writeToken,
                      const std::optional<ShareLimits>& limits)
{
    nlohmann::json json{
        {"id", share.id},         {"url", settings.shareUrl(share.id)},
        {"name", share.name},     {"size", share.size},
        {"offset", share.offset}, {"chunkSize", settings.chunkSize},
        {"status", share.status}, {"createdAt", UtcTime::iso8601(share.createdAt)},
    };
    if (share.uploadedAt)
        json["uploadedAt"] = UtcTime::iso8601(*share.uploadedAt);
    if (share.alias) {
        json["alias"] = *share.alias;
        json["aliasUrl"] = settings.aliasUrl(*share.alias);
    }
    if (stats) {
        // Made as an object first, so a share without hourly figures sends {} and not null. A pair
        // (5, 2) becomes the array [5, 2] under its hour.
        auto hourly = nlohmann::json::object();
        for (const auto& [hour, counts] : stats->hourly)
            hourly[hour] = {counts.first, counts.second};
        json["stats"] = {{"views", stats->views}, {"downloads", stats->downloads}, {"hourly", hourly}};
    }
    if (writeToken)
        json["writeToken"] = *writeToken;
    // Present even without a cap, where it stays {}.
    json["expiry"] = nlohmann::json::object();
    if (settings.maxExpiry > 0)
        json["expiry"]["maxSeconds"] = settings.maxExpiry;
    if (limits && limits->expiresAt)
        json["expiresAt"] = UtcTime::iso8601(*limits->expiresAt);
    if (limits && limits->maxDownloads)
        json["maxDownloads"] = *limits->maxDownloads;
    return json;
}

} // namespace velloq::server::ShareJson
