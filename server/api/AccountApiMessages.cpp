#include "AccountApi.h"

#include "api/ChunkReceiver.h"
#include "api/Inboxes.h"
#include "api/JsonRequests.h"
#include "api/Tokens.h"
#include "api/UtcTime.h"
#include "http/Offload.h"
#include "storage/Accounts.h"
#include "storage/BlobStore.h"

#include <charconv>
#include <iostream>
#include <memory>
#include <unistd.h>

namespace velloq::server {

namespace asio = boost::asio;
using asio::awaitable;
using namespace JsonRequests;

namespace {

constexpr std::size_t maxParts = 10000;
constexpr std::int64_t longestWait = 25;

Response missing()
{
    return refuse(404, "The message could not be found.");
}

// The parts as announced, checked and re-written; nothing when they are not acceptable.
std::optional<nlohmann::json> checkedParts(const nlohmann::json& parts, std::int64_t& total)
{
    if (!parts.is_array() || parts.size() > maxParts)
        return std::nullopt;
    auto out = nlohmann::json::array();
    total = 0;
    for (const auto& part : parts) {
        if (!part.is_object())
            return std::nullopt;
        auto item = part.find("item");
        auto size = part.find("size");
        if (item == part.end() || !item->is_number_integer() || size == part.end() ||
            !size->is_number_integer())
            return std::nullopt;
        if ((size->is_number_unsigned() && size->get<std::uint64_t>() > INT64_MAX) ||
            size->get<std::int64_t>() < 0)
            return std::nullopt;
        if (item->is_number_unsigned() && item->get<std::uint64_t>() > INT64_MAX)
            return std::nullopt;
        auto bytes = size->get<std::int64_t>();
        if (bytes > INT64_MAX - total)
            return std::nullopt;
        total += bytes;
        nlohmann::json copy = {{"item", item->get<std::int64_t>()}, {"size", bytes}};
        for (const char* key : {"name", "type"}) {
            auto value = part.find(key);
            if (value == part.end() || value->is_null())
                continue;
            if (!value->is_string() || value->get<std::string>().size() > 4096)
                return std::nullopt;
            copy[key] = *value;
        }
        out.push_back(std::move(copy));
    }
    return out;
}

} // namespace

nlohmann::json AccountApi::messageJson(const MessageRecord& m, std::optional<bool> recipientOnline) const
{
    nlohmann::json json = {{"id", m.id},
                           {"from", m.from},
                           {"to", m.to},
                           {"kind", m.kind},
                           {"parts", nlohmann::json::parse(m.parts, nullptr, false)},
                           {"size", m.size},
                           {"offset", m.offset},
                           {"chunkSize", settings_.chunkSize},
                           {"status", m.status},
                           {"createdAt", UtcTime::iso8601(m.createdAt)}};
    if (recipientOnline)
        json["recipientOnline"] = *recipientOnline;
    return json;
}

awaitable<Response> AccountApi::createMessage(Request& request, Exchange& exchange)
{
    auto user = co_await authenticate(request);
    if (auto* refusal = std::get_if<Response>(&user))
        co_return std::move(*refusal);
    const auto& email = std::get<std::string>(user);
    auto body = co_await readObject(exchange);
    if (auto* refusal = std::get_if<Response>(&body))
        co_return std::move(*refusal);
    const auto& json = std::get<nlohmann::json>(body);
    auto address = text(json, "to");
    auto to = address ? normalisedEmail(*address) : std::nullopt;
    if (!to)
        co_return refuse(400, "The recipient’s address is missing or invalid.");
    auto kind = text(json, "kind");
    if (!kind || (*kind != "files" && *kind != "pasteboard"))
        co_return refuse(400, "The kind of content is missing or unknown.");
    std::int64_t size = 0;
    auto parts = json.contains("parts") ? checkedParts(json["parts"], size) : std::nullopt;
    if (!parts)
        co_return refuse(400, "The parts of the content are missing or invalid.");
    if (size > settings_.maxMessageSize)
        co_return refuse(413, "The content exceeds the server’s size limit.");
    bool active = *to != email && co_await offload(pool_, [&] { return accounts_.areActive(email, *to); });
    if (!active)
        co_return refuse(403, "You can only send to contacts who have added you back.");

    MessageRecord m;
    m.id = Tokens::random(12);
    m.from = email;
    m.to = *to;
    m.kind = *kind;
    m.parts = parts->dump();
    m.size = size;
    m.status = size == 0 ? "ready" : "pending";
    m.blob = BlobStore::newKey();
    m.createdAt = m.updatedAt = UtcTime::now();
    bool online = co_await offload(pool_, [&] {
        accounts_.insertMessage(m);
        return accounts_.isOnline(m.to, UtcTime::now());
    });
    if (m.status == "ready") {
        std::vector<std::string> affected{m.to};
        co_await inboxes_.wake(std::move(affected));
    }
    co_return JsonRequests::answer(201, messageJson(m, online));
}

awaitable<Response> AccountApi::chunk(Request& request, Exchange& exchange, const std::string& id)
{
    auto user = co_await authenticate(request);
    if (auto* refusal = std::get_if<Response>(&user))
        co_return std::move(*refusal);
    const auto& email = std::get<std::string>(user);
    if (!Tokens::isShareId(id))
        co_return missing();
    auto found = co_await offload(pool_, [&] { return accounts_.message(id, email); });
    if (!found)
        co_return missing();
    if (found->from != email)
        co_return refuse(403, "Only the sender can upload this message’s content.");

    std::optional<MessageRecord> latest; // the message as the last storage call left it
    ChunkReceiver::Upload upload;
    upload.table = "messages";
    upload.id = id;
    upload.noun = "message";
    upload.chunkSize = settings_.chunkSize;
    upload.advance = [&](std::int64_t from, std::int64_t to, Durability durability, const std::string& claim,
                         const TransactionStep& record) {
        auto advanced = accounts_.advance(id, email, from, to, UtcTime::now(), durability, claim, record);
        latest = advanced ? advanced : accounts_.message(id, email);
        return advanced.has_value();
    };
    auto result = co_await receiver_.receive(request, exchange, upload);
    if (result.outcome == ChunkReceiver::Outcome::Conflict && !latest)
        latest = co_await offload(pool_, [&] { return accounts_.message(id, email); });
    if (result.outcome == ChunkReceiver::Outcome::Gone ||
        (result.outcome == ChunkReceiver::Outcome::Conflict && !latest))
        co_return missing();
    if (result.outcome == ChunkReceiver::Outcome::Conflict)
        co_return JsonRequests::answer(409, messageJson(*latest, std::nullopt));
    if (result.outcome != ChunkReceiver::Outcome::Stored)
        co_return ChunkReceiver::refusal(result, upload.noun);
    if (latest->status == "ready") {
        std::vector<std::string> affected{latest->to};
        co_await inboxes_.wake(std::move(affected));
    }
    co_return JsonRequests::answer(200, messageJson(*latest, std::nullopt));
}

awaitable<Response> AccountApi::data(Request& request, const std::string& id)
{
    auto user = co_await authenticate(request);
    if (auto* refusal = std::get_if<Response>(&user))
        co_return std::move(*refusal);
    const auto& email = std::get<std::string>(user);
    if (!Tokens::isShareId(id))
        co_return missing();
    auto found = co_await offload(pool_, [&] { return accounts_.message(id, email); });
    if (!found || found->status == "cancelled" || found->acknowledged)
        co_return missing();
    if (found->to != email)
        co_return refuse(403, "Only the recipient can download this message.");
    if (found->status != "ready")
        co_return refuse(409, "The message is not complete yet.");
    Response response;
    response.headers.emplace_back("Content-Type", "application/octet-stream");
    response.headers.emplace_back("Cache-Control", "no-store");
    if (found->size == 0)
        co_return response;
    try {
        response.file = co_await offload(pool_, [&] { return blobs_.open(found->blob, 0, found->size); });
    } catch (const BlobError& e) {
        std::cerr << "velloq-server: " << e.what() << "\n";
        co_return refuse(503, "The server is busy. Try again in a moment.");
    }
    if (!response.file)
        co_return missing();
    co_return response;
}

awaitable<Response> AccountApi::acknowledge(Request& request, const std::string& id)
{
    auto user = co_await authenticate(request);
    if (auto* refusal = std::get_if<Response>(&user))
        co_return std::move(*refusal);
    const auto& email = std::get<std::string>(user);
    if (!Tokens::isShareId(id))
        co_return missing();
    std::optional<std::string> blob;
    std::optional<MessageRecord> found;
    auto outcome = co_await offload(pool_, [&] {
        found = accounts_.message(id, email);
        if (!found)
            return Accounts::Outcome::Missing;
        // From the sender: it has heard of the delivery.
        if (found->from == email)
            return accounts_.forgetDelivery(id, email);
        return accounts_.acknowledge(id, email, blob);
    });
    if (found && found->from == email && outcome == Accounts::Outcome::NotReady)
        co_return refuse(409, "The message was not received yet.");
    if (outcome == Accounts::Outcome::Missing)
        co_return missing();
    if (outcome == Accounts::Outcome::NotReady)
        co_return refuse(409, "The message is not complete yet.");
    if (blob) {
        co_await offload(pool_, [&] { blobs_.remove(*blob); });
        std::vector<std::string> affected{found->from};
        co_await inboxes_.wake(std::move(affected));
    }
    co_return JsonRequests::answer(200, nlohmann::json::object());
}

awaitable<Response> AccountApi::cancel(Request& request, const std::string& id)
{
    auto user = co_await authenticate(request);
    if (auto* refusal = std::get_if<Response>(&user))
        co_return std::move(*refusal);
    const auto& email = std::get<std::string>(user);
    if (!Tokens::isShareId(id))
        co_return missing();
    std::optional<std::string> blob;
    std::optional<MessageRecord> found;
    auto outcome = co_await offload(pool_, [&] {
        found = accounts_.message(id, email);
        if (!found || found->from != email)
            return Accounts::Outcome::Missing;
        return accounts_.cancel(id, email, blob);
    });
    if (found && found->from != email)
        co_return refuse(403, "Only the sender can cancel this message.");
    if (outcome == Accounts::Outcome::Missing)
        co_return missing();
    if (outcome == Accounts::Outcome::NotReady)
        co_return refuse(409, "The message was already received.");
    if (blob)
        co_await offload(pool_, [&] { blobs_.remove(*blob); });
    co_return JsonRequests::answer(200, nlohmann::json::object());
}

awaitable<Response> AccountApi::inbox(Request& request, Exchange& exchange)
{
    auto user = co_await authenticate(request);
    if (auto* refusal = std::get_if<Response>(&user))
        co_return std::move(*refusal);
    const std::string email = std::get<std::string>(user);
    std::int64_t wait = 0;
    if (auto text = request.path.queryValue("wait")) {
        auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), wait);
        if (error != std::errc() || end != text->data() + text->size() || wait < 0)
            co_return refuse(400, "The wait is not a number of seconds.");
        wait = std::min(wait, longestWait);
    }

    // Registered before the first look, so a wake-up between the look and the wait counts.
    auto waiter = inboxes_.park(email);
    struct Unpark
    {
        Inboxes& inboxes;
        const std::string& email;
        std::shared_ptr<Inboxes::Waiter> waiter;
        ~Unpark() { inboxes.unpark(email, waiter); }
    } unpark{inboxes_, email, waiter};

    auto now = UtcTime::now();
    auto watchers = co_await offload(pool_, [&] {
        return accounts_.markOnline(email, now + wait + settings_.presenceGrace) ? accounts_.watchers(email)
                                                                                 : std::vector<std::string>{};
    });
    co_await inboxes_.wake(std::move(watchers));

    auto content = co_await offload(pool_, [&] { return accounts_.takeInbox(email); });
    bool closed = false;
    if (content.messages.empty() && !content.newDelivery && wait > 0) {
        exchange.watchClose([waiter, &closed] {
            closed = true;
            waiter->wake();
        });
        co_await Inboxes::wait(*waiter, std::chrono::seconds(wait));
        exchange.stopWatching();
        if (closed) {
            // Nobody to answer: leave deliveries for the next poll.
            Response gone;
            gone.close = true;
            co_return gone;
        }
        content = co_await offload(pool_, [&] { return accounts_.takeInbox(email); });
    }
    auto contacts = co_await offload(pool_, [&] {
        accounts_.pollEnded(email, UtcTime::now() + settings_.presenceGrace);
        return accounts_.contacts(email, UtcTime::now());
    });
    auto messages = nlohmann::json::array();
    for (const auto& m : content.messages)
        messages.push_back(messageJson(m, std::nullopt));
    nlohmann::json answer = {{"email", email},
                             {"messages", messages},
                             {"delivered", content.delivered},
                             {"contacts", contactsJson(contacts)}};
    co_return JsonRequests::answer(200, answer);
}

} // namespace velloq::server
