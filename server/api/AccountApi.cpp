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
#include <iostream>

namespace velloq::server {

namespace asio = boost::asio;
using asio::awaitable;
using namespace JsonRequests;

namespace {

std::string hex(const unsigned char* bytes, std::size_t size)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

std::string hexSha256(const std::string& text)
{
    auto raw = Tokens::sha256(text);
    return hex(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
}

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

void AccountApi::addRoutes(Router& router)
{
    const std::string base = "/api/v1";
    router.add("POST", base + "/account/code",
               [this](Request& r, Connection& c, const Params&) { return requestCode(r, c); });
    router.add("POST", base + "/account/session",
               [this](Request& r, Connection& c, const Params&) { return startSession(r, c); });
    router.add("DELETE", base + "/account/session",
               [this](Request& r, Connection&, const Params&) { return endSession(r); });
    router.add("DELETE", base + "/account/presence",
               [this](Request& r, Connection&, const Params&) { return goOffline(r); });
    router.add("GET", base + "/account",
               [this](Request& r, Connection&, const Params&) { return readAccount(r); });
    router.add("POST", base + "/contacts",
               [this](Request& r, Connection& c, const Params&) { return changeContact(r, c, true); });
    router.add("POST", base + "/contacts/remove",
               [this](Request& r, Connection& c, const Params&) { return changeContact(r, c, false); });
    router.add("POST", base + "/messages",
               [this](Request& r, Connection& c, const Params&) { return createMessage(r, c); });
    router.add("GET", base + "/messages",
               [this](Request& r, Connection& c, const Params&) { return inbox(r, c); });
    router.add("POST", base + "/messages/:id/chunk",
               [this](Request& r, Connection& c, const Params& p) { return chunk(r, c, p[0]); });
    router.add("GET", base + "/messages/:id/data",
               [this](Request& r, Connection&, const Params& p) { return data(r, p[0]); });
    router.add("POST", base + "/messages/:id/ack",
               [this](Request& r, Connection&, const Params& p) { return acknowledge(r, p[0]); });
    router.add("POST", base + "/messages/:id/cancel",
               [this](Request& r, Connection&, const Params& p) { return cancel(r, p[0]); });
}

std::string AccountApi::codeHash(const std::string& email, const std::string& code) const
{
    // Keyed: a plain hash of six digits would give the code away to anyone reading the database.
    std::string text = email + ":" + code;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), serverKey_.data(), static_cast<int>(serverKey_.size()),
         reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest, &length);
    return hex(digest, length);
}

awaitable<std::variant<std::string, Response>> AccountApi::authenticate(Request& request)
{
    auto token = Tokens::bearer(request.header("authorization"));
    if (!token.empty() && token.size() <= 128) {
        auto hash = hexSha256(token);
        auto startedAfter = UtcTime::now() - settings_.sessionMaxAge;
        auto email = co_await offload(pool_, [&] { return accounts_.sessionUser(hash, startedAfter); });
        if (email)
            co_return std::move(*email);
    }
    co_return refuse(401, "Your session has ended. Sign in again.");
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

Response AccountApi::lockedOut(std::int64_t until, std::int64_t now)
{
    auto minutes = (until - now + 59) / 60;
    auto refusal = refuse(429, "Too many wrong codes were entered for this address. Try again in " +
                                   std::to_string(minutes) + (minutes == 1 ? " minute." : " minutes."));
    refusal.headers.emplace_back("Retry-After", std::to_string(until - now));
    return refusal;
}

awaitable<Response> AccountApi::requestCode(Request& request, Connection& connection)
{
    auto body = co_await readObject(connection);
    if (auto* refusal = std::get_if<Response>(&body))
        co_return std::move(*refusal);
    auto address = text(std::get<nlohmann::json>(body), "email");
    auto email = address ? normalisedEmail(*address) : std::nullopt;
    if (!email)
        co_return refuse(400, "Enter a valid e-mail address.");
    auto now = UtcTime::now();
    auto lockedUntil =
        co_await offload(pool_, [&] { return accounts_.lockedUntil(*email, request.client, now); });
    if (lockedUntil > 0)
        co_return lockedOut(lockedUntil, now);
    // Per address only for this client: a budget shared by everyone would let anyone spend
    // the owner's.
    bool allowed = co_await offload(pool_, [&] {
        return accounts_.hit("code-client:" + request.client, settings_.rateWindow, settings_.codesPerClient,
                             now) &&
               accounts_.hit("code-address:" + *email + " " + request.client, settings_.rateWindow,
                             settings_.codesPerAddress, now);
    });
    if (!allowed)
        co_return refuse(429, "Too many sign-in codes were requested. Try again in a few minutes.");
    if (!settings_.dev && !mail_.configured())
        co_return refuse(503, "This server cannot send e-mail. Ask its administrator to set up mail.");

    auto code = newCode();
    auto hash = codeHash(*email, code);
    const auto createdAt = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
    co_await offload(pool_, [&] {
        accounts_.storeCode(*email, request.client, hash, createdAt, now + settings_.codeLifetime, now);
    });
    // The same answer whether or not the address has an account.
    nlohmann::json answer = {{"email", *email}};
    if (settings_.dev) {
        answer["code"] = code;
    } else if (!mail_.enqueue(*email, "Your Velloq sign-in code",
                              "Your sign-in code is " + code +
                                  ".\r\n\r\nIt is valid for 10 minutes. If you did not "
                                  "ask for it, you can ignore this message.")) {
        auto refusal = refuse(503, "Too many sign-in e-mails are waiting to be sent. Try again in a minute.");
        refusal.headers.emplace_back("Retry-After", "60");
        co_return refusal;
    }
    co_return JsonRequests::answer(200, answer);
}

awaitable<Response> AccountApi::startSession(Request& request, Connection& connection)
{
    auto body = co_await readObject(connection);
    if (auto* refusal = std::get_if<Response>(&body))
        co_return std::move(*refusal);
    const auto& json = std::get<nlohmann::json>(body);
    auto address = text(json, "email");
    auto code = text(json, "code");
    auto email = address ? normalisedEmail(*address) : std::nullopt;
    if (!email)
        co_return refuse(400, "Enter a valid e-mail address.");
    if (!code || code->empty() || code->size() > 16)
        co_return refuse(400, "Enter the code from the e-mail.");
    auto now = UtcTime::now();
    bool allowed = co_await offload(pool_, [&] {
        return accounts_.hit("sign-in-client:" + request.client, settings_.rateWindow,
                             settings_.signInsPerClient, now);
    });
    if (!allowed)
        co_return refuse(429, "Too many sign-in attempts. Try again in a few minutes.");
    auto token = Tokens::random(32);
    auto hash = codeHash(*email, *code);
    const Accounts::SignInRules rules{settings_.codeAttempts, settings_.signInLockout};
    auto result = co_await offload(
        pool_, [&] { return accounts_.signIn(*email, request.client, hash, rules, now, hexSha256(token)); });
    if (result.check == Accounts::CodeCheck::LockedOut)
        co_return lockedOut(result.lockedUntil, now);
    if (result.check == Accounts::CodeCheck::Wrong)
        co_return refuse(400, "The code is not correct.");
    if (result.check == Accounts::CodeCheck::Missing)
        co_return refuse(400, "The code has expired or was tried too often. Request a new code.");
    co_return JsonRequests::answer(200, co_await accountState(*email, token));
}

awaitable<Response> AccountApi::readAccount(Request& request)
{
    auto user = co_await authenticate(request);
    if (auto* refusal = std::get_if<Response>(&user))
        co_return std::move(*refusal);
    co_return JsonRequests::answer(200, co_await accountState(std::get<std::string>(user)));
}

awaitable<Response> AccountApi::endSession(Request& request)
{
    auto user = co_await authenticate(request);
    if (auto* refusal = std::get_if<Response>(&user))
        co_return std::move(*refusal);
    auto hash = hexSha256(Tokens::bearer(request.header("authorization")));
    const auto& email = std::get<std::string>(user);
    // Signed out is offline: senders are told it arrives later, not that it is in a clipboard.
    auto watchers = co_await offload(pool_, [&] {
        accounts_.endSession(hash);
        return accounts_.markOffline(email) ? accounts_.watchers(email) : std::vector<std::string>{};
    });
    co_await inboxes_.wake(std::move(watchers));
    co_return JsonRequests::answer(200, nlohmann::json::object());
}

awaitable<Response> AccountApi::goOffline(Request& request)
{
    auto user = co_await authenticate(request);
    if (auto* refusal = std::get_if<Response>(&user))
        co_return std::move(*refusal);
    const auto& email = std::get<std::string>(user);
    auto watchers = co_await offload(pool_, [&] {
        return accounts_.markOffline(email) ? accounts_.watchers(email) : std::vector<std::string>{};
    });
    co_await inboxes_.wake(std::move(watchers));
    co_return JsonRequests::answer(200, nlohmann::json::object());
}

awaitable<Response> AccountApi::changeContact(Request& request, Connection& connection, bool add)
{
    auto user = co_await authenticate(request);
    if (auto* refusal = std::get_if<Response>(&user))
        co_return std::move(*refusal);
    const auto& email = std::get<std::string>(user);
    auto body = co_await readObject(connection);
    if (auto* refusal = std::get_if<Response>(&body))
        co_return std::move(*refusal);
    auto address = text(std::get<nlohmann::json>(body), "email");
    auto other = address ? normalisedEmail(*address) : std::nullopt;
    if (!other)
        co_return refuse(400, "Enter a valid e-mail address.");
    if (*other == email)
        co_return refuse(400, "You cannot add yourself as a contact.");
    bool changed = co_await offload(pool_, [&] {
        return add ? accounts_.addContact(email, *other, UtcTime::now())
                   : accounts_.removeContact(email, *other);
    });
    if (changed) {
        std::vector<std::string> affected{*other};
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
