#include "JsonRequests.h"

#include "mail/Mailer.h"

namespace velloq::server::JsonRequests {

Response answer(int status, const nlohmann::json& json)
{
    return Response::make(status, "application/json", json.dump());
}

boost::asio::awaitable<nlohmann::json> readObject(Connection& connection)
{
    std::string body;
    auto result = co_await connection.readBody(64 * 1024, [&](std::string_view piece) {
        body.append(piece);
        return true;
    });
    if (result == Connection::BodyResult::TooLarge)
        throw Refusal(Refusal::Reason::TooLarge);
    auto json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        throw Refusal(Refusal::Reason::NotJsonObject);
    co_return json;
}

std::optional<std::string> text(const nlohmann::json& object, const char* key)
{
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

std::string emailAt(const nlohmann::json& object, const char* key, Refusal::Reason otherwise)
{
    auto address = text(object, key);
    auto email = address ? normalisedEmail(*address) : std::nullopt;
    if (!email)
        throw Refusal(otherwise);
    return std::move(*email);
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
