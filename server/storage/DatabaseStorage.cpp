#include "DatabaseStorage.h"

#include "storage/UploadClaims.h"

namespace velloq::server {

namespace {

// The SQLite tables are STRICT and keep the token hash as a BLOB.
constexpr const char* sqlite = R"sql(
CREATE TABLE IF NOT EXISTS shares (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    size INTEGER NOT NULL,
    "offset" INTEGER NOT NULL,
    status TEXT NOT NULL,
    token_hash BLOB NOT NULL,
    blob TEXT NOT NULL UNIQUE,
    created_at INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    uploaded_at INTEGER,
    alias TEXT UNIQUE
) STRICT;
CREATE INDEX IF NOT EXISTS shares_by_status ON shares (status, updated_at);
CREATE TABLE IF NOT EXISTS share_hours (
    share_id TEXT NOT NULL REFERENCES shares (id) ON DELETE CASCADE,
    hour TEXT NOT NULL,
    views INTEGER NOT NULL DEFAULT 0,
    downloads INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (share_id, hour)
) STRICT, WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS share_limits (
    share_id TEXT PRIMARY KEY REFERENCES shares (id) ON DELETE CASCADE,
    expires_at INTEGER,
    max_downloads INTEGER
) STRICT;
)sql";

// PostgreSQL keeps the token hash as hexadecimal text.
constexpr const char* postgres = R"sql(
CREATE TABLE IF NOT EXISTS shares (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    size BIGINT NOT NULL,
    "offset" BIGINT NOT NULL,
    status TEXT NOT NULL,
    token_hash TEXT NOT NULL,
    blob TEXT NOT NULL UNIQUE,
    created_at BIGINT NOT NULL,
    updated_at BIGINT NOT NULL,
    uploaded_at BIGINT,
    alias TEXT UNIQUE
);
CREATE INDEX IF NOT EXISTS shares_by_status ON shares (status, updated_at);
CREATE TABLE IF NOT EXISTS share_hours (
    share_id TEXT NOT NULL REFERENCES shares (id) ON DELETE CASCADE,
    hour TEXT NOT NULL,
    views BIGINT NOT NULL DEFAULT 0,
    downloads BIGINT NOT NULL DEFAULT 0,
    PRIMARY KEY (share_id, hour)
);
CREATE TABLE IF NOT EXISTS share_limits (
    share_id TEXT PRIMARY KEY REFERENCES shares (id) ON DELETE CASCADE,
    expires_at BIGINT,
    max_downloads BIGINT
);
)sql";

constexpr const char* columns =
    R"(id, name, size, "offset", status, token_hash, blob, created_at, updated_at, uploaded_at, alias)";

std::string fromHex(const std::string& text)
{
    std::string out;
    auto value = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out += static_cast<char>(value(text[i]) * 16 + value(text[i + 1]));
    return out;
}

} // namespace

ShareRecord DatabaseStorage::shareOf(const SqlRow& row) const
{
    ShareRecord r;
    r.id = row.text(0);
    r.name = row.text(1);
    r.size = row.integer(2);
    r.offset = row.integer(3);
    r.status = row.text(4);
    r.tokenHash = db_.isPostgres() ? fromHex(row.text(5)) : row.text(5);
    r.blob = row.text(6);
    r.createdAt = row.integer(7);
    r.updatedAt = row.integer(8);
    r.uploadedAt = row.optionalInteger(9);
    if (!row.isNull(10))
        r.alias = row.text(10);
    return r;
}

namespace {

SqlValue optional(const std::optional<std::string>& v)
{
    return v ? SqlValue(*v) : SqlValue();
}

SqlValue optional(const std::optional<std::int64_t>& v)
{
    return v ? SqlValue(*v) : SqlValue();
}

} // namespace

DatabaseStorage::DatabaseStorage(Database& database) : db_(database) {}

const char* DatabaseStorage::sqliteSchema()
{
    return sqlite;
}

const char* DatabaseStorage::postgresSchema()
{
    return postgres;
}

void DatabaseStorage::insertShare(const ShareRecord& s)
{
    db_.transaction([&](SqlTransaction& tx) {
        tx.query(std::string("INSERT INTO shares (") + columns +
                     ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11)",
                 {s.id, s.name, s.size, s.offset, s.status, SqlBytes{s.tokenHash}, s.blob, s.createdAt,
                  s.updatedAt, optional(s.uploadedAt), optional(s.alias)});
    });
}

std::optional<ShareRecord> DatabaseStorage::select(const std::string& where, const std::string& key)
{
    std::optional<ShareRecord> found;
    db_.transaction([&](SqlTransaction& tx) {
        auto rows = tx.query(std::string("SELECT ") + columns + " FROM shares " + where, {key});
        if (!rows.empty())
            found = shareOf(rows.front());
    });
    return found;
}

std::optional<ShareRecord> DatabaseStorage::share(const std::string& id)
{
    return select("WHERE id = $1", id);
}

std::optional<ShareRecord> DatabaseStorage::shareByAlias(const std::string& alias)
{
    return select("WHERE alias = $1", alias);
}

std::optional<ShareRecord> DatabaseStorage::advance(const std::string& id, std::int64_t expected,
                                                    std::int64_t next, std::int64_t now,
                                                    Durability durability, const std::string& claim,
                                                    const TransactionStep& record)
{
    std::optional<ShareRecord> result;
    db_.transaction(
        [&](SqlTransaction& tx) {
            if (!UploadClaims::holds(db_, tx, "shares", id, claim))
                return;
            UploadClaims::drop(tx, "shares", id, claim);
            auto rows = tx.query(std::string(R"(UPDATE shares SET "offset" = $3, updated_at = $4,
                                 status = CASE WHEN $3 >= size THEN 'ready' ELSE status END,
                                 uploaded_at = CASE WHEN $3 >= size THEN $4 ELSE uploaded_at END
                             WHERE id = $1 AND "offset" = $2 AND status = 'pending' AND $3 <= size
                             RETURNING )") +
                                     columns,
                                 {id, expected, next, now});
            if (!rows.empty()) {
                record(tx);
                result = shareOf(rows.front());
            }
        },
        durability);
    return result;
}

std::optional<ShareRecord> DatabaseStorage::setUploadStatus(const std::string& id, const std::string& status,
                                                            std::int64_t now)
{
    db_.transaction([&](SqlTransaction& tx) {
        tx.query("UPDATE shares SET status = $2, updated_at = $3 WHERE id = $1 AND status NOT IN ('ready', "
                 "'expired')",
                 {id, status, now});
    });
    return share(id);
}

Storage::AliasResult DatabaseStorage::setAlias(const std::string& id, const std::optional<std::string>& alias)
{
    AliasResult result = AliasResult::Missing;
    db_.transaction([&](SqlTransaction& tx) {
        if (tx.query("SELECT id FROM shares WHERE id = $1" + db_.forUpdate(), {id}).empty())
            return;
        if (alias && !tx.query("SELECT id FROM shares WHERE alias = $1 AND id != $2", {*alias, id}).empty()) {
            result = AliasResult::Taken;
            return;
        }
        tx.query("UPDATE shares SET alias = $2 WHERE id = $1", {id, optional(alias)});
        result = AliasResult::Set;
    });
    return result;
}

std::optional<std::string> DatabaseStorage::removeShare(const std::string& id)
{
    std::optional<std::string> blob;
    db_.transaction([&](SqlTransaction& tx) {
        auto rows = tx.query("DELETE FROM shares WHERE id = $1 RETURNING blob", {id});
        if (!rows.empty())
            blob = rows.front().text(0);
    });
    return blob;
}

void DatabaseStorage::count(const std::string& id, const std::string& hour, std::int64_t views,
                            std::int64_t downloads)
{
    db_.transaction([&](SqlTransaction& tx) {
        // A share removed meanwhile has nothing left to count.
        tx.query(R"(INSERT INTO share_hours (share_id, hour, views, downloads)
                    SELECT id, $2, $3, $4 FROM shares WHERE id = $1
                    ON CONFLICT (share_id, hour) DO UPDATE SET views = share_hours.views + excluded.views,
                                                               downloads = share_hours.downloads + excluded.downloads)",
                 {id, hour, views, downloads});
    });
}

ShareStats DatabaseStorage::stats(const std::string& id)
{
    ShareStats result;
    db_.transaction([&](SqlTransaction& tx) {
        for (const auto& row : tx.query(
                 "SELECT hour, views, downloads FROM share_hours WHERE share_id = $1 ORDER BY hour", {id})) {
            result.views += row.integer(1);
            result.downloads += row.integer(2);
            result.hourly[row.text(0)] = {row.integer(1), row.integer(2)};
        }
    });
    return result;
}

std::vector<std::string> DatabaseStorage::expire(std::int64_t unfinishedBefore,
                                                 std::optional<std::int64_t> finishedBefore)
{
    std::vector<std::string> blobs;
    db_.transaction([&](SqlTransaction& tx) {
        for (const auto& row : tx.query(R"(DELETE FROM shares
                                           WHERE (status != 'ready' AND updated_at < $1)
                                              OR (CAST($2 AS BIGINT) IS NOT NULL AND status = 'ready'
                                                  AND uploaded_at < $2)
                                           RETURNING blob)",
                                        {unfinishedBefore, optional(finishedBefore)}))
            blobs.push_back(row.text(0));
        // Claims left by a crashed holder, long run out.
        tx.query("DELETE FROM upload_claims WHERE held_until < $1", {unfinishedBefore * 1000});
    });
    return blobs;
}

void DatabaseStorage::setLimits(const std::string& id, const ShareLimits& limits)
{
    db_.transaction([&](SqlTransaction& tx) {
        if (!limits.expiresAt && !limits.maxDownloads) {
            tx.query("DELETE FROM share_limits WHERE share_id = $1", {id});
            return;
        }
        tx.query(R"(INSERT INTO share_limits (share_id, expires_at, max_downloads) VALUES ($1, $2, $3)
                    ON CONFLICT (share_id) DO UPDATE SET expires_at = excluded.expires_at,
                                                         max_downloads = excluded.max_downloads)",
                 {id, optional(limits.expiresAt), optional(limits.maxDownloads)});
    });
}

std::optional<ShareLimits> DatabaseStorage::limits(const std::string& id)
{
    std::optional<ShareLimits> found;
    db_.transaction([&](SqlTransaction& tx) {
        auto rows = tx.query(R"(SELECT expires_at, max_downloads,
                                       (SELECT COALESCE(SUM(downloads), 0) FROM share_hours WHERE share_id = $1)
                                FROM share_limits WHERE share_id = $1)",
                             {id});
        if (!rows.empty())
            found = ShareLimits{rows.front().optionalInteger(0), rows.front().optionalInteger(1),
                                rows.front().integer(2)};
    });
    return found;
}

std::vector<std::string> DatabaseStorage::expireLimited(std::int64_t now)
{
    std::vector<std::string> blobs;
    db_.transaction([&](SqlTransaction& tx) {
        for (const auto& row : tx.query(R"(UPDATE shares SET status = 'expired', updated_at = $1
                                           WHERE status != 'expired' AND id IN (
                                               SELECT l.share_id FROM share_limits l
                                               WHERE l.expires_at <= $1
                                                  OR l.max_downloads <= (SELECT COALESCE(SUM(h.downloads), 0)
                                                                         FROM share_hours h
                                                                         WHERE h.share_id = l.share_id))
                                           RETURNING blob)",
                                        {now}))
            blobs.push_back(row.text(0));
    });
    return blobs;
}

} // namespace velloq::server
