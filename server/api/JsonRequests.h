#pragma once

#include "http/Connection.h"
#include "http/Request.h"
#include "http/Response.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <variant>

namespace velloq::server::JsonRequests {

Response answer(int status, const nlohmann::json& json);
Response refuse(int status, const std::string& sentence);
// The whole JSON object of the body (at most 64 KiB), or the answer refusing it.
boost::asio::awaitable<std::variant<nlohmann::json, Response>> readObject(Connection& connection);
// The text member `key`, or nothing when it is absent or not text.
std::optional<std::string> text(const nlohmann::json& object, const char* key);
// An e-mail address trimmed and in lower case; nothing when it is not a plausible address.
std::optional<std::string> normalisedEmail(const std::string& address);

} // namespace velloq::server::JsonRequests
