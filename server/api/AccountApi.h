#pragma once

#include "api/AccountSettings.h"
#include "api/Refusal.h"
#include "api/Routes.h"
#include "storage/MessageRecord.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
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

    void addRoutes(Routes& routes);
    // Wakes the contacts of users whose presence lapsed; the caller repeats it.
    boost::asio::awaitable<void> sweepPresence();
    // Removes expired messages and sessions; the number of messages removed.
    boost::asio::awaitable<std::size_t> expireMessages();

private:
    using Awaitable = boost::asio::awaitable<Response>;
    // What POST /messages/{id}/ack and /cancel do.
    enum class Settle
    {
        Acknowledge, // the recipient has the content (it goes), or the sender heard of that
        Cancel       // the sender withdraws it before the recipient took it
    };

    Awaitable requestCode(Call& call);
    Awaitable startSession(Call& call);
    Awaitable readAccount(Call& call);
    Awaitable endSession(Call& call);
    Awaitable goOffline(Call& call);
    Awaitable changeContact(Call& call, bool add);

    Awaitable createMessage(Call& call);
    Awaitable chunk(Call& call);
    Awaitable data(Call& call);
    Awaitable settle(Call& call, Settle how);
    Awaitable inbox(Call& call);

    // The message `call` names as its user sees it; throws MessageMissing.
    boost::asio::awaitable<MessageRecord> message(Call& call);
    boost::asio::awaitable<nlohmann::json>
    accountState(const std::string& email, const std::optional<std::string>& token = std::nullopt);
    nlohmann::json messageJson(const MessageRecord& message, std::optional<bool> recipientOnline) const;
    static nlohmann::json contactsJson(const std::vector<ContactEntry>& contacts);
    std::string codeHash(const std::string& email, const std::string& code) const;
    // The refusal of a client locked out of an address's sign-in until `until`.
    static Refusal lockedOut(std::int64_t until, std::int64_t now);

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
