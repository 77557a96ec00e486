#pragma once

#include "api/ShareSettings.h"
#include "storage/ShareRecord.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace velloq::server::ShareJson {

// The share as its owner's client reads it. "expiry" says the service takes expiry dates and
// download limits (PATCH), with "maxSeconds" when it caps how far ahead.
nlohmann::json encode(const ShareRecord& share, const ShareSettings& settings,
                      const std::optional<ShareStats>& stats = std::nullopt,
                      const std::optional<std::string>& writeToken = std::nullopt,
                      const std::optional<ShareLimits>& limits = std::nullopt);

} // namespace velloq::server::ShareJson
