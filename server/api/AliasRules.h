#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velloq::server::AliasRules {

// Why a custom name cannot be used, as a sentence for the user; nothing when it can.
std::optional<std::string> problem(std::string_view alias);
bool isReserved(std::string_view alias);

} // namespace velloq::server::AliasRules
