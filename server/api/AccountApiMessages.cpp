#include "AccountApi.h"

#include "api/ChunkReceiver.h"
#include "api/Inboxes.h"
#include "api/JsonRequests.h"
#include "api/Tokens.h"
#include "api/UtcTime.h"
#include "http/Log.h"
#include "http/Offload.h"
#include "storage/Accounts.h"
#include "storage/BlobStore.h"

#include <charconv>
#include <memory>
#include <unistd.h>

namespace velloq::server {

using boost::asio::awaitable;
using namespace JsonRequests;
using Reason = Refusal::Reason;

namespace {

constexpr std::size_t maxParts = 10000;
constexpr std::int64_t longestWait = 25;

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

awaitable<MessageRecord> AccountApi::message(Call& call)
{
    const auto& id = call.id();
    if (!Tokens::isShareId(id))
        throw Refusal(Reason::MessageMissing);
    auto found = co_await offload(pool_, [&] { return accounts_.message(id, call.user); });
    if (!found)
        throw Refusal(Reason::MessageMissing);
    co_return std::move(*found);
}

awaitable<Response> AccountApi::createMessage(Call& call)
{
    const auto& email = call.user;
    const auto json = co_await readObject(call.connection);
    const auto to = JsonRequests::emailAt(json, "to", Reason::InvalidRecipient);
    auto kind = text(json, "kind");
    if (!kind || (*kind != "files" && *kind != "pasteboard"))
        throw Refusal(Reason::InvalidKind);
    std::int64_t size = 0;
    auto parts = json.contains("parts") ? checkedParts(json["parts"], size) : std::nullopt;
    if (!parts)
        throw Refusal(Reason::InvalidParts);
    if (size > settings_.maxMessageSize)
        throw Refusal(Reason::MessageTooLarge);
    bool active = to != email && co_await offload(pool_, [&] { return accounts_.areActive(email, to); });
    if (!active)
        throw Refusal(Reason::NotAContact);

    MessageRecord m;
    m.id = Tokens::random(12);
    m.from = email;
    m.to = to;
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

awaitable<Response> AccountApi::chunk(Call& call)
{
    const auto& email = call.user;
    const auto& id = call.id();
    const auto found = co_await message(call);
    if (found.from != email)
        throw Refusal(Reason::NotSenderOfContent);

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
    auto result = co_await receiver_.receive(call.request, call.connection, upload);
    const auto reread = [&] { return accounts_.message(id, email); };
    auto stored = co_await receiver_.recordAfter(result, latest, reread, Reason::MessageMissing, upload.noun);
    if (result.outcome == ChunkReceiver::Outcome::Stored && stored.status == "ready") {
        std::vector<std::string> affected{stored.to};
        co_await inboxes_.wake(std::move(affected));
    }
    co_return JsonRequests::answer(ChunkReceiver::status(result.outcome), messageJson(stored, std::nullopt));
}

awaitable<Response> AccountApi::data(Call& call)
{
    const auto found = co_await message(call);
    if (found.status == "cancelled" || found.acknowledged)
        throw Refusal(Reason::MessageMissing);
    if (found.to != call.user)
        throw Refusal(Reason::NotRecipient);
    if (found.status != "ready")
        throw Refusal(Reason::NotReady);
    Response response;
    response.headers.emplace_back("Content-Type", "application/octet-stream");
    response.headers.emplace_back("Cache-Control", "no-store");
    if (found.size == 0)
        co_return response;
    try {
        response.file = co_await offload(pool_, [&] { return blobs_.open(found.blob, 0, found.size); });
    } catch (const BlobError& e) {
        Log::write(Log::Level::Error, call.request, e.what());
        throw Refusal(Reason::Busy);
    }
    if (!response.file)
        throw Refusal(Reason::MessageMissing);
    co_return response;
}

// Only the sender may cancel; a message not yet there cannot be acknowledged, by either side.
awaitable<Response> AccountApi::settle(Call& call, Settle how)
{
    const auto& email = call.user;
    const auto& id = call.id();
    if (!Tokens::isShareId(id))
        throw Refusal(Reason::MessageMissing);
    std::optional<std::string> blob;
    std::optional<MessageRecord> found;
    auto outcome = co_await offload(pool_, [&] {
        found = accounts_.message(id, email);
        if (!found || (how == Settle::Cancel && found->from != email))
            return Accounts::Outcome::Missing;
        if (how == Settle::Cancel)
            return accounts_.cancel(id, email, blob);
        // From the sender: it has heard of the delivery.
        return found->from == email ? accounts_.forgetDelivery(id, email)
                                    : accounts_.acknowledge(id, email, blob);
    });
    if (how == Settle::Cancel && found && found->from != email)
        throw Refusal(Reason::NotSenderToCancel);
    if (outcome == Accounts::Outcome::Missing)
        throw Refusal(Reason::MessageMissing);
    if (outcome == Accounts::Outcome::NotReady)
        throw Refusal(how == Settle::Cancel  ? Reason::AlreadyReceived
                      : found->from == email ? Reason::NotReceived
                                             : Reason::NotReady);
    if (blob)
        co_await offload(pool_, [&] { blobs_.remove(*blob); });
    if (blob && how == Settle::Acknowledge) {
        std::vector<std::string> affected{found->from};
        co_await inboxes_.wake(std::move(affected));
    }
    co_return JsonRequests::answer(200, nlohmann::json::object());
}

awaitable<Response> AccountApi::inbox(Call& call)
{
    const std::string email = call.user;
    std::int64_t wait = 0;
    if (auto text = call.request.path.queryValue("wait")) {
        auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), wait);
        if (error != std::errc() || end != text->data() + text->size() || wait < 0)
            throw Refusal(Reason::InvalidWait);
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
        call.connection.watchClose([waiter, &closed] {
            closed = true;
            waiter->wake();
        });
        co_await Inboxes::wait(*waiter, std::chrono::seconds(wait));
        call.connection.stopWatching();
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
