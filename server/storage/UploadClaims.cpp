/*
 * Grants one writer at a time the right to add bytes to an upload, as a row in upload_claims with
 * an end time. take() creates the row or takes over an expired one, renew() moves its end, and
 * release() or drop() deletes it. Renewing and deleting match on both key and claim, so a holder
 * that lost the row cannot touch its successor's.
 */
#include "UploadClaims.h"

namespace velloq::server {

namespace {

constexpr const char* sqlite = R"sql(
CREATE TABLE IF NOT EXISTS upload_claims (
    upload TEXT PRIMARY KEY,
    claim TEXT NOT NULL,
    held_until INTEGER NOT NULL
) STRICT, WITHOUT ROWID;
)sql";

// BIGINT because PostgreSQL's INTEGER has 32 bits, too few for millisecond times; SQLite's holds
// 64.
constexpr const char* postgres = R"sql(
CREATE TABLE IF NOT EXISTS upload_claims (
    upload TEXT PRIMARY KEY,
    claim TEXT NOT NULL,
    held_until BIGINT NOT NULL
);
)sql";

// One key space for every kind of upload.
std::string keyOf(const std::string& table, const std::string& id)
{
    // The same id in two tables gives two keys, such as "shares/a1" and "messages/a1".
    return table + "/" + id;
}

} // namespace

UploadClaims::UploadClaims(Database& database) : db_(database) {}

const char* UploadClaims::sqliteSchema()
{
    return sqlite;
}

const char* UploadClaims::postgresSchema()
{
    return postgres;
}

UploadClaims::Attempt UploadClaims::take(const std::string& table, const std::string& id,
                                         const std::string& claim, std::int64_t lease, std::int64_t now)
{
    const auto key = keyOf(table, id);
    Attempt attempt;
    db_.transaction(
        [&](SqlTransaction& tx) {
            // The claim row first, then the position: on PostgreSQL the position is read after
            // the claim is ours (a statement sees what committed before it), so a commit of the
            // previous holder is never missed.
            auto taken = tx.query(R"(INSERT INTO upload_claims (upload, claim, held_until) VALUES ($1, $2, $3)
                                     ON CONFLICT (upload) DO UPDATE SET claim = excluded.claim,
                                                                        held_until = excluded.held_until
                                     WHERE upload_claims.held_until < $4
                                     RETURNING claim)",
                                  {key, claim, now + lease, now});
            // No row comes back when the WHERE refuses the takeover. Taken at 1000 with a lease of
            // 30000, a claim blocks any other take() up to 31000; from 31001 it succeeds.
            if (taken.empty()) {
                attempt.result = Attempt::Result::Busy;
                auto held = tx.query("SELECT held_until FROM upload_claims WHERE upload = $1", {key});
                // On PostgreSQL the holder may release between the two statements; `until` is then
                // simply `now`.
                attempt.until = held.empty() ? now : held.front().integer(0);
                return;
            }
            // `table` becomes part of the SQL, where no parameter can stand, so it must be a fixed
            // name from the code.
            auto rows = tx.query(
                std::string(R"(SELECT "offset", size, status, blob FROM )") + table + " WHERE id = $1", {id});
            // The new claim is useless here and goes in the same transaction. Without a row the
            // result stays Missing, its default.
            if (rows.empty() || rows.front().text(2) != "pending") {
                tx.query("DELETE FROM upload_claims WHERE upload = $1 AND claim = $2", {key, claim});
                if (rows.empty())
                    return;
                attempt.result = Attempt::Result::Closed;
            } else {
                attempt.result = Attempt::Result::Held;
                attempt.until = now + lease;
            }
            const auto& row = rows.front();
            attempt.position = {row.integer(0), row.integer(1), row.text(2), row.text(3)};
        },
        Durability::Lazy); // a claim lost with the power is of no use to anyone
    return attempt;
}

// `until` is an end time, not a length as in take(). A lease that ran out can still be renewed
// while nobody has taken it over.
bool UploadClaims::renew(const std::string& table, const std::string& id, const std::string& claim,
                         std::int64_t until)
{
    bool held = false;
    db_.transaction(
        [&](SqlTransaction& tx) {
            held = !tx.query("UPDATE upload_claims SET held_until = $3 WHERE upload = $1 AND claim = $2 "
                             "RETURNING claim",
                             {keyOf(table, id), claim, until})
                        .empty();
        },
        Durability::Lazy);
    return held;
}

void UploadClaims::release(const std::string& table, const std::string& id, const std::string& claim)
{
    db_.transaction([&](SqlTransaction& tx) { drop(tx, table, id, claim); }, Durability::Lazy);
}

bool UploadClaims::holds(Database& database, SqlTransaction& tx, const std::string& table,
                         const std::string& id, const std::string& claim)
{
    // Only ownership counts, not held_until: an expired claim that nobody took over still holds.
    return !tx.query("SELECT claim FROM upload_claims WHERE upload = $1 AND claim = $2" +
                         database.forUpdate(),
                     {keyOf(table, id), claim})
                .empty();
}

void UploadClaims::drop(SqlTransaction& tx, const std::string& table, const std::string& id,
                        const std::string& claim)
{
    tx.query("DELETE FROM upload_claims WHERE upload = $1 AND claim = $2", {keyOf(table, id), claim});
}

} // namespace velloq::server
