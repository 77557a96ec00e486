#pragma once

#include "api/Refusal.h"
#include "http/Connection.h"
#include "http/Request.h"
#include "http/Response.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace velloq::server::JsonRequests {

Response answer(int status, const nlohmann::json& json);
// The whole JSON object of the body (at most 64 KiB); throws the Refusal of any other body.
boost::asio::awaitable<nlohmann::json> readObject(Connection& connection);
// The text member `key`, or nothing when it is absent or not text.
std::optional<std::string> text(const nlohmann::json& object, const char* key);
// An e-mail address trimmed and in lower case; nothing when it is not a plausible address.
std::optional<std::string> normalisedEmail(const std::string& address);
// The text member `key` as normalisedEmail has it; throws Refusal(`otherwise`) when it is
// absent or no address.
std::string emailAt(const nlohmann::json& object, const char* key, Refusal::Reason otherwise);

} // namespace velloq::server::JsonRequests
