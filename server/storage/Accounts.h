#pragma once

#include "storage/Database.h"
#include "storage/MessageRecord.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velloq::server {

// Accounts, sign-in codes, sessions, contacts, presence and messages over a Database.
// Every call is one transaction and blocks. Secrets arrive already hashed.
class Accounts
{
public:
    explicit Accounts(Database& database);

    static const char* sqliteSchema();
    static const char* postgresSchema();
    Database& database() { return *db_; }

    // The server's secret for keying sign-in codes: made once, shared by every instance.
    std::string serverKey();

    // Counts a hit in `bucket`'s current window; false when the window already has `limit`.
    bool hit(const std::string& bucket, std::int64_t window, std::int64_t limit, std::int64_t now);

    // Adds each amount to its bucket's current window, or nothing at all when any would pass
    // its limit (then false). Refused requests cost nothing.
    struct Allowance
    {
        std::string bucket;
        std::int64_t amount = 1;
        std::int64_t limit = 0;
    };
    bool charge(const std::vector<Allowance>& allowances, std::int64_t window, std::int64_t now);

    // Sign-in codes belong to the address and the client that asked for them, so that what
    // one client does never costs another: a code stays valid until it is used or expires,
    // a new request replaces only the same client's oldest code beyond liveCodesPerClient,
    // and wrong guesses count per address and client, burning only that client's codes and
    // locking out only that client. "Client" is the key per-client limits count by.
    static constexpr int liveCodesPerClient = 3;

    // When `client` may ask for a code for `email` or guess again; 0 when it is not locked out.
    std::int64_t lockedUntil(const std::string& email, const std::string& client, std::int64_t now);
    // `createdAt` orders the client's codes (milliseconds); `now` and `expiresAt` are seconds.
    void storeCode(const std::string& email, const std::string& client, const std::string& codeHash,
                   std::int64_t createdAt, std::int64_t expiresAt, std::int64_t now);
    enum class CodeCheck
    {
        Missing, // no live code for the address
        Accepted,
        Wrong,
        LockedOut // this client guessed wrong too often; see `lockedUntil`
    };
    struct SignIn
    {
        CodeCheck check = CodeCheck::Missing;
        std::int64_t lockedUntil = 0;
    };
    struct SignInRules
    {
        int maxAttempts = 5;
        // The lockout after a client's codes are burned by its wrong guesses; it doubles with
        // each further burn (up to a day) and is forgotten when that client signs in.
        std::int64_t lockout = 60;
    };
    static constexpr std::int64_t maxLockout = 86400;
    // Any live code of the address signs in, whoever asked for it. On success the code is
    // used up, the account exists and the session is stored.
    SignIn signIn(const std::string& email, const std::string& client, const std::string& codeHash,
                  const SignInRules& rules, std::int64_t now, const std::string& sessionHash);
    // The user of a session started after `startedAfter`; older ones have expired.
    std::optional<std::string> sessionUser(const std::string& sessionHash, std::int64_t startedAfter);
    void endSession(const std::string& sessionHash);

    // Online only for "active" contacts: presence is shared by people who added each other.
    std::vector<ContactEntry> contacts(const std::string& email, std::int64_t now);
    // False when nothing changed.
    bool addContact(const std::string& owner, const std::string& other, std::int64_t now);
    bool removeContact(const std::string& owner, const std::string& other);
    bool areActive(const std::string& a, const std::string& b);
    // Whoever sees `email`'s presence: the contacts it and they have added each other as.
    // Anyone else learns nothing of it, not even from when their poll wakes.
    std::vector<std::string> watchers(const std::string& email);

    // Online until `until`; true when the user was not announced online before.
    bool markOnline(const std::string& email, std::int64_t until);
    // A poll ended: online for `until` more, unless the user has gone offline meanwhile.
    void pollEnded(const std::string& email, std::int64_t until);
    // Offline now; true when the user was announced online.
    bool markOffline(const std::string& email);
    bool isOnline(const std::string& email, std::int64_t now);
    // Users whose online time ran out since they were announced: they are now offline.
    std::vector<std::string> lapsedPresence(std::int64_t now);

    void insertMessage(const MessageRecord& message);
    // The message when `email` is its sender or recipient.
    std::optional<MessageRecord> message(const std::string& id, const std::string& email);
    // Compare-and-set of the upload position of `sender`'s pending message: from `expected`
    // to `next`, "ready" when it reaches the size, only while the write claim `claim`
    // (UploadClaims) holds it; the claim is given up either way. The message as it stands
    // after, or nothing when the claim was lost, the offset was no longer `expected` or the
    // message takes no more bytes. `record` runs in the same transaction when the offset moved.
    std::optional<MessageRecord> advance(const std::string& id, const std::string& sender,
                                         std::int64_t expected, std::int64_t next, std::int64_t now,
                                         Durability durability, const std::string& claim,
                                         const TransactionStep& record);
    // The ready, unacknowledged messages for `email`, and the ids of its sent messages that
    // their recipients have received. A delivery is reported in every answer until the sender
    // acknowledges it (forgetDelivery) or the message expires: an answer lost on the wire (a
    // reset connection) must not lose the notice, and the client ignores repeats. A delivery
    // counts as news, which ends a long poll at once, for its first two reports, so one lost
    // answer is made up for by the next poll without waiting.
    struct InboxContent
    {
        std::vector<MessageRecord> messages;
        std::vector<std::string> delivered;
        bool newDelivery = false;
    };
    InboxContent takeInbox(const std::string& email);
    enum class Outcome
    {
        Done,
        NotReady,
        Missing
    };
    // The sender has heard of the delivery: it is not reported again. NotReady while the
    // recipient has not received the message.
    Outcome forgetDelivery(const std::string& id, const std::string& sender);
    // Recipient only. The blob to remove when it was the first acknowledgement.
    Outcome acknowledge(const std::string& id, const std::string& recipient,
                        std::optional<std::string>& blob);
    // Sender only, while unacknowledged. The blob to remove.
    Outcome cancel(const std::string& id, const std::string& sender, std::optional<std::string>& blob);
    // Removes messages created before `before`, sessions started at or before `sessionsBefore`
    // and stale codes, counters and lockouts; the blobs to remove.
    std::vector<std::string> expire(std::int64_t before, std::int64_t now, std::int64_t sessionsBefore);

private:
    // The column "acknowledged" of a message: 0 until its recipient acknowledges it, then
    // `received` plus the number of inbox answers that reported the delivery to the sender,
    // counted up to `reportedTwice`.
    static constexpr std::int64_t received = 1;
    static constexpr std::int64_t reportedTwice = 3;

    Database* db_;
};

} // namespace velloq::server
