#pragma once

#include "api/AccountSettings.h"
#include "http/Router.h"
#include "storage/MessageRecord.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace boost::asio {
class thread_pool;
}

namespace velloq::server {

class Accounts;
class BlobStore;
class ChunkReceiver;
class Inboxes;
class MailQueue;

// The account and message protocol under /api/v1: sign-in by mailed code, sessions,
// presence, contacts, messages and the long-poll inbox.
class AccountApi
{
public:
    AccountApi(Accounts& accounts, BlobStore& blobs, ChunkReceiver& receiver, Inboxes& inboxes,
               MailQueue& mail, boost::asio::thread_pool& pool, AccountSettings settings);

    void addRoutes(Router& router);
    // Wakes the contacts of users whose presence lapsed; the caller repeats it.
    boost::asio::awaitable<void> sweepPresence();
    // Removes expired messages and sessions; the number of messages removed.
    boost::asio::awaitable<std::size_t> expireMessages();

private:
    using Params = Router::Params;
    using Awaitable = boost::asio::awaitable<Response>;

    Awaitable requestCode(Request& request, Connection& connection);
    Awaitable startSession(Request& request, Connection& connection);
    Awaitable readAccount(Request& request);
    Awaitable endSession(Request& request);
    Awaitable goOffline(Request& request);
    Awaitable changeContact(Request& request, Connection& connection, bool add);

    Awaitable createMessage(Request& request, Connection& connection);
    Awaitable chunk(Request& request, Connection& connection, const std::string& id);
    Awaitable data(Request& request, const std::string& id);
    Awaitable acknowledge(Request& request, const std::string& id);
    Awaitable cancel(Request& request, const std::string& id);
    Awaitable inbox(Request& request, Connection& connection);

    // The signed-in user of the request, or the 401 answer.
    boost::asio::awaitable<std::variant<std::string, Response>> authenticate(Request& request);
    boost::asio::awaitable<nlohmann::json>
    accountState(const std::string& email, const std::optional<std::string>& token = std::nullopt);
    nlohmann::json messageJson(const MessageRecord& message, std::optional<bool> recipientOnline) const;
    static nlohmann::json contactsJson(const std::vector<ContactEntry>& contacts);
    std::string codeHash(const std::string& email, const std::string& code) const;
    // The refusal of a client locked out of an address's sign-in until `until`.
    static Response lockedOut(std::int64_t until, std::int64_t now);

    Accounts& accounts_;
    BlobStore& blobs_;
    ChunkReceiver& receiver_;
    Inboxes& inboxes_;
    MailQueue& mail_;
    boost::asio::thread_pool& pool_;
    AccountSettings settings_;
    std::string serverKey_;
};

} // namespace velloq::server
