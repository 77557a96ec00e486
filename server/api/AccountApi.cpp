#include "AccountApi.h"

#include "api/Inboxes.h"
#include "api/JsonRequests.h"
#include "api/Tokens.h"
#include "api/UtcTime.h"
#include "http/Offload.h"
#include "mail/MailQueue.h"
#include "storage/Accounts.h"
#include "storage/BlobStore.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <chrono>

namespace velloq::server {

namespace asio = boost::asio;
using asio::awaitable;
using namespace JsonRequests;
using Reason = Refusal::Reason;

namespace {

// Six digits, uniform: values from the top of the 32-bit range that would favour low
// codes are drawn again.
std::string newCode()
{
    constexpr std::uint32_t bound = 4294000000u; // the largest multiple of 10^6 below 2^32
    std::uint32_t value = 0;
    do {
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1)
            throw std::runtime_error("No random bytes available");
    } while (value >= bound);
    auto text = std::to_string(value % 1000000);
    return std::string(6 - text.size(), '0') + text;
}

} // namespace

AccountApi::AccountApi(Accounts& accounts, BlobStore& blobs, ChunkReceiver& receiver, Inboxes& inboxes,
                       MailQueue& mail, asio::thread_pool& pool, AccountSettings settings)
    : accounts_(accounts), blobs_(blobs), receiver_(receiver), inboxes_(inboxes), mail_(mail), pool_(pool),
      settings_(settings), serverKey_(accounts.serverKey())
{}

void AccountApi::addRoutes(Routes& routes)
{
    const std::string base = "/api/v1";
    routes.add("POST", base + "/account/code", Auth::none, [this](Call& c) { return requestCode(c); });
    routes.add("POST", base + "/account/session", Auth::none, [this](Call& c) { return startSession(c); });
    routes.add("DELETE", base + "/account/session", Auth::session, [this](Call& c) { return endSession(c); });
    routes.add("DELETE", base + "/account/presence", Auth::session, [this](Call& c) { return goOffline(c); });
    routes.add("GET", base + "/account", Auth::session, [this](Call& c) { return readAccount(c); });
    routes.add("POST", base + "/contacts", Auth::session, [this](Call& c) { return changeContact(c, true); });
    routes.add("POST", base + "/contacts/remove", Auth::session,
               [this](Call& c) { return changeContact(c, false); });
    routes.add("POST", base + "/messages", Auth::session, [this](Call& c) { return createMessage(c); });
    routes.add("GET", base + "/messages", Auth::session, [this](Call& c) { return inbox(c); });
    routes.add("POST", base + "/messages/:id/chunk", Auth::session, [this](Call& c) { return chunk(c); });
    routes.add("GET", base + "/messages/:id/data", Auth::session, [this](Call& c) { return data(c); });
    routes.add("POST", base + "/messages/:id/ack", Auth::session,
               [this](Call& c) { return settle(c, Settle::Acknowledge); });
    routes.add("POST", base + "/messages/:id/cancel", Auth::session,
               [this](Call& c) { return settle(c, Settle::Cancel); });
}

std::string AccountApi::codeHash(const std::string& email, const std::string& code) const
{
    // Keyed: a plain hash of six digits would give the code away to anyone reading the database.
    std::string text = email + ":" + code;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), serverKey_.data(), static_cast<int>(serverKey_.size()),
         reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest, &length);
    return Tokens::hex(std::string_view(reinterpret_cast<const char*>(digest), length));
}

nlohmann::json AccountApi::contactsJson(const std::vector<ContactEntry>& contacts)
{
    auto list = nlohmann::json::array();
    for (const auto& c : contacts)
        list.push_back({{"email", c.email}, {"status", c.status}, {"online", c.online}});
    return list;
}

awaitable<nlohmann::json> AccountApi::accountState(const std::string& email,
                                                   const std::optional<std::string>& token)
{
    auto contacts = co_await offload(pool_, [&] { return accounts_.contacts(email, UtcTime::now()); });
    nlohmann::json state = {{"email", email}, {"contacts", contactsJson(contacts)}};
    if (token)
        state["token"] = *token;
    co_return state;
}

Refusal AccountApi::lockedOut(std::int64_t until, std::int64_t now)
{
    auto minutes = (until - now + 59) / 60;
    return Refusal(Reason::LockedOut, std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes"),
                   until - now);
}

awaitable<Response> AccountApi::requestCode(Call& call)
{
    const auto& request = call.request;
    const auto body = co_await readObject(call.connection);
    const auto email = JsonRequests::emailAt(body, "email", Reason::InvalidEmail);
    auto now = UtcTime::now();
    auto lockedUntil =
        co_await offload(pool_, [&] { return accounts_.lockedUntil(email, request.client, now); });
    if (lockedUntil > 0)
        throw lockedOut(lockedUntil, now);
    // Per address only for this client: a budget shared by everyone would let anyone spend
    // the owner's.
    bool allowed = co_await offload(pool_, [&] {
        return accounts_.hit("code-client:" + request.client, settings_.rateWindow, settings_.codesPerClient,
                             now) &&
               accounts_.hit("code-address:" + email + " " + request.client, settings_.rateWindow,
                             settings_.codesPerAddress, now);
    });
    if (!allowed)
        throw Refusal(Reason::TooManyCodes);
    if (!settings_.dev && !mail_.configured())
        throw Refusal(Reason::NoMail);

    auto code = newCode();
    auto hash = codeHash(email, code);
    const auto createdAt = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
    co_await offload(pool_, [&] {
        accounts_.storeCode(email, request.client, hash, createdAt, now + settings_.codeLifetime, now);
    });
    // The same answer whether or not the address has an account.
    nlohmann::json answer = {{"email", email}};
    if (settings_.dev) {
        answer["code"] = code;
    } else if (!mail_.enqueue(email, "Your Velloq sign-in code",
                              "Your sign-in code is " + code +
                                  ".\r\n\r\nIt is valid for 10 minutes. If you did not "
                                  "ask for it, you can ignore this message.")) {
        throw Refusal(Reason::MailWaiting);
    }
    co_return JsonRequests::answer(200, answer);
}

awaitable<Response> AccountApi::startSession(Call& call)
{
    const auto& request = call.request;
    const auto json = co_await readObject(call.connection);
    auto code = text(json, "code");
    const auto email = JsonRequests::emailAt(json, "email", Reason::InvalidEmail);
    if (!code || code->empty() || code->size() > 16)
        throw Refusal(Reason::MissingCode);
    auto now = UtcTime::now();
    bool allowed = co_await offload(pool_, [&] {
        return accounts_.hit("sign-in-client:" + request.client, settings_.rateWindow,
                             settings_.signInsPerClient, now);
    });
    if (!allowed)
        throw Refusal(Reason::TooManySignIns);
    auto token = Tokens::random(32);
    auto hash = codeHash(email, *code);
    const Accounts::SignInRules rules{settings_.codeAttempts, settings_.signInLockout};
    auto result = co_await offload(pool_, [&] {
        return accounts_.signIn(email, request.client, hash, rules, now, Tokens::hexSha256(token));
    });
    if (result.check == Accounts::CodeCheck::LockedOut)
        throw lockedOut(result.lockedUntil, now);
    if (result.check == Accounts::CodeCheck::Wrong)
        throw Refusal(Reason::WrongCode);
    if (result.check == Accounts::CodeCheck::Missing)
        throw Refusal(Reason::CodeExpired);
    co_return JsonRequests::answer(200, co_await accountState(email, token));
}

awaitable<Response> AccountApi::readAccount(Call& call)
{
    co_return JsonRequests::answer(200, co_await accountState(call.user));
}

awaitable<Response> AccountApi::endSession(Call& call)
{
    auto hash = Tokens::hexSha256(Tokens::bearer(call.request.header("authorization")));
    const auto& email = call.user;
    // Signed out is offline: senders are told it arrives later, not that it is in a clipboard.
    auto watchers = co_await offload(pool_, [&] {
        accounts_.endSession(hash);
        return accounts_.markOffline(email) ? accounts_.watchers(email) : std::vector<std::string>{};
    });
    co_await inboxes_.wake(std::move(watchers));
    co_return JsonRequests::answer(200, nlohmann::json::object());
}

awaitable<Response> AccountApi::goOffline(Call& call)
{
    const auto& email = call.user;
    auto watchers = co_await offload(pool_, [&] {
        return accounts_.markOffline(email) ? accounts_.watchers(email) : std::vector<std::string>{};
    });
    co_await inboxes_.wake(std::move(watchers));
    co_return JsonRequests::answer(200, nlohmann::json::object());
}

awaitable<Response> AccountApi::changeContact(Call& call, bool add)
{
    const auto& email = call.user;
    const auto body = co_await readObject(call.connection);
    const auto other = JsonRequests::emailAt(body, "email", Reason::InvalidEmail);
    if (other == email)
        throw Refusal(Reason::ContactIsSelf);
    bool changed = co_await offload(pool_, [&] {
        return add ? accounts_.addContact(email, other, UtcTime::now())
                   : accounts_.removeContact(email, other);
    });
    if (changed) {
        std::vector<std::string> affected{other};
        co_await inboxes_.wake(std::move(affected));
    }
    co_return JsonRequests::answer(200, co_await accountState(email));
}

awaitable<void> AccountApi::sweepPresence()
{
    auto watchers = co_await offload(pool_, [&] {
        std::vector<std::string> all;
        for (const auto& email : accounts_.lapsedPresence(UtcTime::now()))
            for (auto& w : accounts_.watchers(email))
                all.push_back(std::move(w));
        return all;
    });
    co_await inboxes_.wake(std::move(watchers));
}

awaitable<std::size_t> AccountApi::expireMessages()
{
    co_return co_await offload(pool_, [&] {
        auto now = UtcTime::now();
        auto blobs = accounts_.expire(now - settings_.messageExpiry, now, now - settings_.sessionMaxAge);
        for (const auto& blob : blobs)
            blobs_.remove(blob);
        return blobs.size();
    });
}

} // namespace velloq::server
