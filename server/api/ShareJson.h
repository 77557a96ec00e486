#pragma once

#include "api/ShareSettings.h"
#include "storage/ShareRecord.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace velloq::server::ShareJson {

// The share as its owner's client reads it.
nlohmann::json encode(const ShareRecord& share, const ShareSettings& settings,
                      const std::optional<ShareStats>& stats = std::nullopt,
                      const std::optional<std::string>& writeToken = std::nullopt);

} // namespace velloq::server::ShareJson
