#include "BlobChunks.h"

namespace velloq::server {

namespace {

constexpr const char* sqlite = R"sql(
CREATE TABLE IF NOT EXISTS blob_chunks (
    blob TEXT NOT NULL,
    start INTEGER NOT NULL,
    length INTEGER NOT NULL,
    object TEXT NOT NULL,
    PRIMARY KEY (blob, start)
) STRICT, WITHOUT ROWID;
)sql";

constexpr const char* postgres = R"sql(
CREATE TABLE IF NOT EXISTS blob_chunks (
    blob TEXT NOT NULL,
    start BIGINT NOT NULL,
    length BIGINT NOT NULL,
    object TEXT NOT NULL,
    PRIMARY KEY (blob, start)
);
)sql";

} // namespace

BlobChunks::BlobChunks(Database& database) : db_(database) {}

const char* BlobChunks::sqliteSchema()
{
    return sqlite;
}

const char* BlobChunks::postgresSchema()
{
    return postgres;
}

void BlobChunks::record(SqlTransaction& tx, const std::string& blob, const Piece& piece)
{
    tx.query(R"(INSERT INTO blob_chunks (blob, start, length, object) VALUES ($1, $2, $3, $4)
                ON CONFLICT (blob, start) DO UPDATE SET length = excluded.length, object = excluded.object)",
             {blob, piece.start, piece.length, piece.object});
}

std::vector<BlobChunks::Piece> BlobChunks::covering(const std::string& blob, std::int64_t offset,
                                                    std::int64_t length)
{
    std::vector<Piece> pieces;
    db_.transaction(
        [&](SqlTransaction& tx) {
            for (const auto& row : tx.query("SELECT start, length, object FROM blob_chunks WHERE blob = $1 "
                                            "AND start < $3 AND start + length > $2 ORDER BY start",
                                            {blob, offset, offset + length}))
                pieces.push_back({row.integer(0), row.integer(1), row.text(2)});
        },
        Durability::Lazy);
    return pieces;
}

void BlobChunks::forget(const std::string& blob)
{
    db_.transaction([&](SqlTransaction& tx) { tx.query("DELETE FROM blob_chunks WHERE blob = $1", {blob}); });
}

std::unordered_set<std::string> BlobChunks::named()
{
    std::unordered_set<std::string> objects;
    db_.transaction(
        [&](SqlTransaction& tx) {
            for (const auto& row : tx.query("SELECT object FROM blob_chunks"))
                objects.insert(row.text(0));
        },
        Durability::Lazy);
    return objects;
}

} // namespace velloq::server
