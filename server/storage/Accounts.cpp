#include "Accounts.h"

#include "api/Tokens.h"
#include "storage/UploadClaims.h"

#include <algorithm>

namespace velloq::server {

namespace {

// Written for SQLite; PostgreSQL's variant swaps the integer type and drops STRICT.
constexpr const char* schemaText = R"sql(
CREATE TABLE IF NOT EXISTS server_keys (
    name TEXT PRIMARY KEY,
    value TEXT NOT NULL
) STRICT;
CREATE TABLE IF NOT EXISTS users (
    email TEXT PRIMARY KEY,
    created_at INTEGER NOT NULL,
    online_until INTEGER NOT NULL DEFAULT 0,
    announced INTEGER NOT NULL DEFAULT 0
) STRICT;
DROP TABLE IF EXISTS sign_in_codes;
DROP TABLE IF EXISTS sign_in_lockouts;
CREATE TABLE IF NOT EXISTS client_codes (
    email TEXT NOT NULL,
    client TEXT NOT NULL,
    code_hash TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    expires_at INTEGER NOT NULL,
    PRIMARY KEY (email, client, code_hash)
) STRICT;
CREATE TABLE IF NOT EXISTS client_sign_in_failures (
    email TEXT NOT NULL,
    client TEXT NOT NULL,
    attempts INTEGER NOT NULL,
    failures INTEGER NOT NULL,
    locked_until INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    PRIMARY KEY (email, client)
) STRICT;
CREATE TABLE IF NOT EXISTS rate_limits (
    bucket TEXT NOT NULL,
    window_start INTEGER NOT NULL,
    hits INTEGER NOT NULL,
    PRIMARY KEY (bucket, window_start)
) STRICT;
CREATE TABLE IF NOT EXISTS sessions (
    token_hash TEXT PRIMARY KEY,
    email TEXT NOT NULL REFERENCES users (email) ON DELETE CASCADE,
    created_at INTEGER NOT NULL
) STRICT;
CREATE INDEX IF NOT EXISTS sessions_by_age ON sessions (created_at);
CREATE TABLE IF NOT EXISTS contacts (
    owner TEXT NOT NULL,
    other TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    PRIMARY KEY (owner, other)
) STRICT;
CREATE INDEX IF NOT EXISTS contacts_by_other ON contacts (other);
CREATE TABLE IF NOT EXISTS messages (
    id TEXT PRIMARY KEY,
    sender TEXT NOT NULL,
    recipient TEXT NOT NULL,
    kind TEXT NOT NULL,
    parts TEXT NOT NULL,
    size INTEGER NOT NULL,
    "offset" INTEGER NOT NULL,
    status TEXT NOT NULL,
    blob TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    acknowledged INTEGER NOT NULL DEFAULT 0
) STRICT;
CREATE INDEX IF NOT EXISTS messages_by_recipient ON messages (recipient, status);
CREATE INDEX IF NOT EXISTS messages_by_sender ON messages (sender, acknowledged);
)sql";

std::string replaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

constexpr const char* messageColumns =
    R"(SELECT id, sender, recipient, kind, parts, size, "offset", status, blob, created_at, updated_at,
              acknowledged FROM messages )";

MessageRecord messageOf(const SqlRow& row)
{
    MessageRecord m;
    m.id = row.text(0);
    m.from = row.text(1);
    m.to = row.text(2);
    m.kind = row.text(3);
    m.parts = row.text(4);
    m.size = row.integer(5);
    m.offset = row.integer(6);
    m.status = row.text(7);
    m.blob = row.text(8);
    m.createdAt = row.integer(9);
    m.updatedAt = row.integer(10);
    m.acknowledged = row.integer(11) != 0;
    return m;
}

} // namespace

const char* Accounts::sqliteSchema()
{
    return schemaText;
}

const char* Accounts::postgresSchema()
{
    static const std::string text =
        replaceAll(replaceAll(schemaText, " INTEGER", " BIGINT"), ") STRICT;", ");");
    return text.c_str();
}

Accounts::Accounts(Database& database) : db_(&database) {}

std::string Accounts::serverKey()
{
    std::string key;
    db_->transaction([&](SqlTransaction& tx) {
        tx.query("INSERT INTO server_keys (name, value) VALUES ('codes', $1) ON CONFLICT (name) DO NOTHING",
                 {Tokens::random(32)});
        key = tx.query("SELECT value FROM server_keys WHERE name = 'codes'").at(0).text(0);
    });
    return key;
}

bool Accounts::hit(const std::string& bucket, std::int64_t window, std::int64_t limit, std::int64_t now)
{
    std::int64_t start = now - now % window;
    std::int64_t hits = 0;
    db_->transaction([&](SqlTransaction& tx) {
        hits = tx.query(R"(INSERT INTO rate_limits (bucket, window_start, hits) VALUES ($1, $2, 1)
                           ON CONFLICT (bucket, window_start) DO UPDATE SET hits = rate_limits.hits + 1
                           RETURNING hits)",
                        {bucket, start})
                   .at(0)
                   .integer(0);
    });
    return hits <= limit;
}

void Accounts::storeCode(const std::string& email, const std::string& client, const std::string& codeHash,
                         std::int64_t createdAt, std::int64_t expiresAt, std::int64_t now)
{
    db_->transaction([&](SqlTransaction& tx) {
        tx.query(R"(INSERT INTO client_codes (email, client, code_hash, created_at, expires_at)
                    VALUES ($1, $2, $3, $4, $5)
                    ON CONFLICT (email, client, code_hash) DO UPDATE SET created_at = excluded.created_at,
                                                                         expires_at = excluded.expires_at)",
                 {email, client, codeHash, createdAt, expiresAt});
        // The newest few of this client's codes stay; nobody else's are touched.
        tx.query(R"(DELETE FROM client_codes
                    WHERE email = $1 AND client = $2
                      AND (expires_at <= $3
                           OR code_hash NOT IN (SELECT code_hash FROM client_codes
                                                 WHERE email = $1 AND client = $2 AND expires_at > $3
                                                 ORDER BY created_at DESC, code_hash LIMIT $4)))",
                 {email, client, now, static_cast<std::int64_t>(liveCodesPerClient)});
    });
}

bool Accounts::charge(const std::vector<Allowance>& allowances, std::int64_t window, std::int64_t now)
{
    std::int64_t start = now - now % window;
    bool allowed = true;
    db_->transaction([&](SqlTransaction& tx) {
        for (const auto& a : allowances) {
            auto rows = tx.query("SELECT hits FROM rate_limits WHERE bucket = $1 AND window_start = $2" +
                                     db_->forUpdate(),
                                 {a.bucket, start});
            std::int64_t used = rows.empty() ? 0 : rows.front().integer(0);
            if (a.amount > a.limit - used) {
                allowed = false;
                return;
            }
        }
        for (const auto& a : allowances)
            tx.query(R"(INSERT INTO rate_limits (bucket, window_start, hits) VALUES ($1, $2, $3)
                        ON CONFLICT (bucket, window_start) DO UPDATE SET hits = rate_limits.hits + excluded.hits)",
                     {a.bucket, start, a.amount});
    });
    return allowed;
}

std::int64_t Accounts::lockedUntil(const std::string& email, const std::string& client, std::int64_t now)
{
    std::int64_t until = 0;
    db_->transaction([&](SqlTransaction& tx) {
        auto rows =
            tx.query("SELECT locked_until FROM client_sign_in_failures WHERE email = $1 AND client = $2 "
                     "AND locked_until > $3",
                     {email, client, now});
        if (!rows.empty())
            until = rows.front().integer(0);
    });
    return until;
}

Accounts::SignIn Accounts::signIn(const std::string& email, const std::string& client,
                                  const std::string& codeHash, const SignInRules& rules, std::int64_t now,
                                  const std::string& sessionHash)
{
    SignIn result;
    db_->transaction([&](SqlTransaction& tx) {
        auto failures = tx.query("SELECT attempts, failures, locked_until FROM client_sign_in_failures "
                                 "WHERE email = $1 AND client = $2" +
                                     db_->forUpdate(),
                                 {email, client});
        if (!failures.empty() && failures.front().integer(2) > now) {
            result = {CodeCheck::LockedOut, failures.front().integer(2)};
            return;
        }
        auto codes = tx.query("SELECT code_hash FROM client_codes WHERE email = $1 AND expires_at > $2" +
                                  db_->forUpdate(),
                              {email, now});
        if (codes.empty())
            return; // Missing: nothing to guess, nothing counted
        bool match = false;
        for (const auto& row : codes)
            match = Tokens::equalInConstantTime(row.text(0), codeHash) || match;
        if (match) {
            result.check = CodeCheck::Accepted;
            tx.query("DELETE FROM client_codes WHERE email = $1 AND code_hash = $2", {email, codeHash});
            tx.query("DELETE FROM client_sign_in_failures WHERE email = $1 AND client = $2", {email, client});
            tx.query("INSERT INTO users (email, created_at) VALUES ($1, $2) ON CONFLICT (email) DO NOTHING",
                     {email, now});
            tx.query("INSERT INTO sessions (token_hash, email, created_at) VALUES ($1, $2, $3)",
                     {sessionHash, email, now});
            return;
        }
        result.check = CodeCheck::Wrong;
        const std::int64_t attempts = failures.empty() ? 1 : failures.front().integer(0) + 1;
        const std::int64_t burned = failures.empty() ? 0 : failures.front().integer(1);
        std::int64_t lockedUntil = 0;
        if (attempts >= rules.maxAttempts) {
            // Only this client's codes go, and only this client waits.
            tx.query("DELETE FROM client_codes WHERE email = $1 AND client = $2", {email, client});
            std::int64_t wait = rules.lockout;
            for (std::int64_t i = 0; i < burned && wait < maxLockout; ++i)
                wait *= 2;
            lockedUntil = now + std::min(wait, maxLockout);
        }
        tx.query(
            R"(INSERT INTO client_sign_in_failures (email, client, attempts, failures, locked_until, updated_at)
                    VALUES ($1, $2, $3, $4, $5, $6)
                    ON CONFLICT (email, client) DO UPDATE SET attempts = excluded.attempts,
                        failures = excluded.failures, locked_until = excluded.locked_until,
                        updated_at = excluded.updated_at)",
            {email, client, lockedUntil ? std::int64_t(0) : attempts, lockedUntil ? burned + 1 : burned,
             lockedUntil, now});
    });
    return result;
}

std::optional<std::string> Accounts::sessionUser(const std::string& sessionHash, std::int64_t startedAfter)
{
    std::optional<std::string> email;
    db_->transaction([&](SqlTransaction& tx) {
        auto rows = tx.query("SELECT email FROM sessions WHERE token_hash = $1 AND created_at > $2",
                             {sessionHash, startedAfter});
        if (!rows.empty())
            email = rows.front().text(0);
    });
    return email;
}

void Accounts::endSession(const std::string& sessionHash)
{
    db_->transaction(
        [&](SqlTransaction& tx) { tx.query("DELETE FROM sessions WHERE token_hash = $1", {sessionHash}); });
}

std::vector<ContactEntry> Accounts::contacts(const std::string& email, std::int64_t now)
{
    std::vector<ContactEntry> list;
    db_->transaction([&](SqlTransaction& tx) {
        auto rows = tx.query(R"(
            SELECT c.other,
                   CASE WHEN back.owner IS NOT NULL THEN 'active'
                        WHEN u.email IS NOT NULL THEN 'waiting'
                        ELSE 'invited' END,
                   CASE WHEN back.owner IS NOT NULL AND u.online_until > $2 THEN 1 ELSE 0 END
              FROM contacts c
              LEFT JOIN contacts back ON back.owner = c.other AND back.other = c.owner
              LEFT JOIN users u ON u.email = c.other
             WHERE c.owner = $1
            UNION ALL
            SELECT c.owner, 'incoming', 0
              FROM contacts c
              LEFT JOIN contacts back ON back.owner = c.other AND back.other = c.owner
             WHERE c.other = $1 AND back.owner IS NULL
             ORDER BY 1)",
                             {email, now});
        for (const auto& row : rows)
            list.push_back({row.text(0), row.text(1), row.integer(2) != 0});
    });
    return list;
}

bool Accounts::addContact(const std::string& owner, const std::string& other, std::int64_t now)
{
    bool added = false;
    db_->transaction([&](SqlTransaction& tx) {
        added = !tx.query(R"(INSERT INTO contacts (owner, other, created_at) VALUES ($1, $2, $3)
                             ON CONFLICT (owner, other) DO NOTHING RETURNING owner)",
                          {owner, other, now})
                     .empty();
    });
    return added;
}

bool Accounts::removeContact(const std::string& owner, const std::string& other)
{
    bool removed = false;
    db_->transaction([&](SqlTransaction& tx) {
        removed =
            !tx.query("DELETE FROM contacts WHERE owner = $1 AND other = $2 RETURNING owner", {owner, other})
                 .empty();
    });
    return removed;
}

bool Accounts::areActive(const std::string& a, const std::string& b)
{
    bool active = false;
    db_->transaction([&](SqlTransaction& tx) {
        active =
            tx.query(
                  R"(SELECT 1 FROM contacts WHERE (owner = $1 AND other = $2) OR (owner = $2 AND other = $1))",
                  {a, b})
                .size() == 2;
    });
    return active;
}

std::vector<std::string> Accounts::watchers(const std::string& email)
{
    std::vector<std::string> list;
    db_->transaction([&](SqlTransaction& tx) {
        for (const auto& row : tx.query(R"(SELECT c.owner FROM contacts c
                                             JOIN contacts back ON back.owner = c.other AND back.other = c.owner
                                            WHERE c.other = $1)",
                                        {email}))
            list.push_back(row.text(0));
    });
    return list;
}

bool Accounts::markOnline(const std::string& email, std::int64_t until)
{
    bool announced = false;
    db_->transaction([&](SqlTransaction& tx) {
        auto rows = tx.query("SELECT announced FROM users WHERE email = $1" + db_->forUpdate(), {email});
        if (rows.empty())
            return;
        announced = rows.front().integer(0) == 0;
        tx.query("UPDATE users SET online_until = CASE WHEN online_until > $2 THEN online_until ELSE $2 END, "
                 "announced = 1 WHERE email = $1",
                 {email, until});
    });
    return announced;
}

void Accounts::pollEnded(const std::string& email, std::int64_t until)
{
    db_->transaction([&](SqlTransaction& tx) {
        tx.query("UPDATE users SET online_until = $2 WHERE email = $1 AND announced = 1", {email, until});
    });
}

bool Accounts::markOffline(const std::string& email)
{
    bool was = false;
    db_->transaction([&](SqlTransaction& tx) {
        was = !tx.query("UPDATE users SET online_until = 0, announced = 0 WHERE email = $1 AND announced = 1 "
                        "RETURNING email",
                        {email})
                   .empty();
        tx.query("UPDATE users SET online_until = 0 WHERE email = $1", {email});
    });
    return was;
}

bool Accounts::isOnline(const std::string& email, std::int64_t now)
{
    bool online = false;
    db_->transaction([&](SqlTransaction& tx) {
        online =
            !tx.query("SELECT 1 FROM users WHERE email = $1 AND online_until > $2", {email, now}).empty();
    });
    return online;
}

std::vector<std::string> Accounts::lapsedPresence(std::int64_t now)
{
    std::vector<std::string> list;
    db_->transaction([&](SqlTransaction& tx) {
        for (const auto& row : tx.query(
                 "UPDATE users SET announced = 0 WHERE announced = 1 AND online_until <= $1 RETURNING email",
                 {now}))
            list.push_back(row.text(0));
    });
    return list;
}

void Accounts::insertMessage(const MessageRecord& m)
{
    db_->transaction([&](SqlTransaction& tx) {
        tx.query(R"(INSERT INTO messages (id, sender, recipient, kind, parts, size, "offset", status, blob,
                                          created_at, updated_at, acknowledged)
                    VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, 0))",
                 {m.id, m.from, m.to, m.kind, m.parts, m.size, m.offset, m.status, m.blob, m.createdAt,
                  m.updatedAt});
    });
}

std::optional<MessageRecord> Accounts::message(const std::string& id, const std::string& email)
{
    std::optional<MessageRecord> found;
    db_->transaction([&](SqlTransaction& tx) {
        auto rows = tx.query(
            std::string(messageColumns) + "WHERE id = $1 AND (sender = $2 OR recipient = $2)", {id, email});
        if (!rows.empty())
            found = messageOf(rows.front());
    });
    return found;
}

std::optional<MessageRecord> Accounts::advance(const std::string& id, const std::string& sender,
                                               std::int64_t expected, std::int64_t next, std::int64_t now,
                                               Durability durability, const std::string& claim,
                                               const TransactionStep& record)
{
    std::optional<MessageRecord> result;
    db_->transaction(
        [&](SqlTransaction& tx) {
            if (!UploadClaims::holds(*db_, tx, "messages", id, claim))
                return;
            UploadClaims::drop(tx, "messages", id, claim);
            auto rows = tx.query(R"(UPDATE messages SET "offset" = $4, updated_at = $5,
                                        status = CASE WHEN $4 >= size THEN 'ready' ELSE status END
                                    WHERE id = $1 AND sender = $2 AND "offset" = $3 AND status = 'pending'
                                          AND $4 <= size
                                    RETURNING id, sender, recipient, kind, parts, size, "offset", status, blob,
                                              created_at, updated_at, acknowledged)",
                                 {id, sender, expected, next, now});
            if (!rows.empty()) {
                record(tx);
                result = messageOf(rows.front());
            }
        },
        durability);
    return result;
}

Accounts::InboxContent Accounts::takeInbox(const std::string& email)
{
    InboxContent content;
    db_->transaction([&](SqlTransaction& tx) {
        for (const auto& row : tx.query(std::string(messageColumns) +
                                            "WHERE recipient = $1 AND status = 'ready' AND acknowledged = 0 "
                                            "ORDER BY created_at, id",
                                        {email}))
            content.messages.push_back(messageOf(row));
        for (const auto& row : tx.query("SELECT id, acknowledged FROM messages WHERE sender = $1 AND "
                                        "acknowledged >= $2 ORDER BY id",
                                        {email, received})) {
            content.delivered.push_back(row.text(0));
            content.newDelivery = content.newDelivery || row.integer(1) < reportedTwice;
        }
        tx.query(
            "UPDATE messages SET acknowledged = acknowledged + 1 WHERE sender = $1 AND acknowledged >= $2 "
            "AND acknowledged < $3",
            {email, received, reportedTwice});
    });
    return content;
}

Accounts::Outcome Accounts::forgetDelivery(const std::string& id, const std::string& sender)
{
    Outcome outcome = Outcome::Missing;
    db_->transaction([&](SqlTransaction& tx) {
        auto rows = tx.query("SELECT acknowledged FROM messages WHERE id = $1 AND sender = $2 AND status != "
                             "'cancelled'" +
                                 db_->forUpdate(),
                             {id, sender});
        if (rows.empty())
            return;
        if (rows.front().integer(0) < received) {
            outcome = Outcome::NotReady;
            return;
        }
        tx.query("DELETE FROM messages WHERE id = $1", {id});
        outcome = Outcome::Done;
    });
    return outcome;
}

Accounts::Outcome Accounts::acknowledge(const std::string& id, const std::string& recipient,
                                        std::optional<std::string>& blob)
{
    Outcome outcome = Outcome::Missing;
    db_->transaction([&](SqlTransaction& tx) {
        auto rows =
            tx.query("SELECT status, acknowledged, blob FROM messages WHERE id = $1 AND recipient = $2" +
                         db_->forUpdate(),
                     {id, recipient});
        if (rows.empty() || rows.front().text(0) == "cancelled")
            return;
        if (rows.front().integer(1) != 0) {
            outcome = Outcome::Done;
            return;
        }
        if (rows.front().text(0) != "ready") {
            outcome = Outcome::NotReady;
            return;
        }
        tx.query("UPDATE messages SET acknowledged = 1 WHERE id = $1", {id});
        blob = rows.front().text(2);
        outcome = Outcome::Done;
    });
    return outcome;
}

Accounts::Outcome Accounts::cancel(const std::string& id, const std::string& sender,
                                   std::optional<std::string>& blob)
{
    Outcome outcome = Outcome::Missing;
    db_->transaction([&](SqlTransaction& tx) {
        auto rows = tx.query("SELECT status, acknowledged, blob FROM messages WHERE id = $1 AND sender = $2" +
                                 db_->forUpdate(),
                             {id, sender});
        if (rows.empty())
            return;
        outcome = Outcome::Done;
        if (rows.front().text(0) == "cancelled")
            return;
        if (rows.front().integer(1) != 0) {
            outcome = Outcome::NotReady; // already received: too late to take back
            return;
        }
        tx.query("UPDATE messages SET status = 'cancelled' WHERE id = $1", {id});
        blob = rows.front().text(2);
    });
    return outcome;
}

std::vector<std::string> Accounts::expire(std::int64_t before, std::int64_t now, std::int64_t sessionsBefore)
{
    std::vector<std::string> blobs;
    db_->transaction([&](SqlTransaction& tx) {
        for (const auto& row : tx.query(
                 "DELETE FROM messages WHERE created_at < $1 RETURNING blob, acknowledged, status", {before}))
            if (row.integer(1) == 0 && row.text(2) != "cancelled")
                blobs.push_back(row.text(0));
        tx.query("DELETE FROM client_codes WHERE expires_at <= $1", {now});
        tx.query("DELETE FROM rate_limits WHERE window_start < $1", {now - 86400});
        tx.query("DELETE FROM sessions WHERE created_at <= $1", {sessionsBefore});
        // A day without a wrong guess forgets the earlier ones and their lockouts.
        tx.query("DELETE FROM client_sign_in_failures WHERE updated_at < $1 AND locked_until < $1",
                 {now - 86400});
    });
    return blobs;
}

} // namespace velloq::server
