#include "JsonRequests.h"

#include "mail/Mailer.h"

namespace velloq::server::JsonRequests {

Response answer(int status, const nlohmann::json& json)
{
    return Response::make(status, "application/json", json.dump());
}

Response refuse(int status, const std::string& sentence)
{
    return answer(status, {{"error", sentence}});
}

boost::asio::awaitable<std::variant<nlohmann::json, Response>> readObject(Connection& connection)
{
    std::string body;
    auto result = co_await connection.readBody(64 * 1024, [&](std::string_view piece) {
        body.append(piece);
        return true;
    });
    if (result == Connection::BodyResult::TooLarge)
        co_return refuse(413, "The request is too large.");
    auto json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        co_return refuse(400, "The request body is not a JSON object.");
    co_return json;
}

std::optional<std::string> text(const nlohmann::json& object, const char* key)
{
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::string> normalisedEmail(const std::string& address)
{
    auto begin = address.find_first_not_of(" \t");
    auto end = address.find_last_not_of(" \t");
    if (begin == std::string::npos)
        return std::nullopt;
    std::string email = address.substr(begin, end - begin + 1);
    for (auto& c : email)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    if (!Mailer::safeAddress(email) || email.find('.', email.find('@')) == std::string::npos)
        return std::nullopt;
    return email;
}

} // namespace velloq::server::JsonRequests
