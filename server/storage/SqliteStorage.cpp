/*
 * Keeps share records and their hourly counters in two tables of one SQLite file. The methods lock
 * mutex_, then prepare, bind and step a Statement, which is finalized before the lock is released.
 * Outside expire(), which opens its own transaction, a statement commits by itself, so a condition
 * that must hold together with a change stands in the UPDATE's WHERE clause. Database failures
 * leave as StorageError.
 */
#include "SqliteStorage.h"

#include <sqlite3.h>

namespace velloq::server {

namespace {

// Run on each start. IF NOT EXISTS leaves existing tables as they are, so a column added here does
// not reach a database already created. Deleting a share also deletes its share_hours rows, but
// only with foreign_keys on.
constexpr const char* schema = R"sql(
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
)sql";

// Statement::share() reads these columns by position: this order, the one there and the RETURNING
// list in advance() have to change together.
constexpr const char* shareColumns =
    R"(SELECT id, name, size, "offset", status, token_hash, blob, created_at, updated_at, uploaded_at, alias FROM shares )";

} // namespace

class SqliteStorage::Statement
{
public:
    Statement(sqlite3* db, const std::string& sql) : db_(db)
    {
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK)
            throw StorageError(sqlite3_errmsg(db));
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int i, const std::string& text)
    {
        check(sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
        return *this;
    }
    Statement& bindBlob(int i, const std::string& bytes)
    {
        check(sqlite3_bind_blob(stmt_, i, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT));
        return *this;
    }
    Statement& bind(int i, std::int64_t value)
    {
        check(sqlite3_bind_int64(stmt_, i, value));
        return *this;
    }
    // An empty optional is stored as NULL. setAlias() clears an alias this way, and the UNIQUE
    // column accepts NULL in several rows.
    Statement& bind(int i, const std::optional<std::string>& text)
    {
        return text ? bind(i, *text) : bindNull(i);
    }
    Statement& bind(int i, const std::optional<std::int64_t>& value)
    {
        return value ? bind(i, *value) : bindNull(i);
    }
    Statement& bindNull(int i)
    {
        check(sqlite3_bind_null(stmt_, i));
        return *this;
    }
    // True while there is a row.
    bool step()
    {
        int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        throw StorageError(sqlite3_errmsg(db_));
    }
    // Steps a statement that may break a unique constraint: false when it did.
    bool stepUnique()
    {
        int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_DONE || rc == SQLITE_ROW)
            return true;
        // This covers every kind of broken constraint, not just a unique one: count() gets false
        // here when the parent share is gone.
        if (rc == SQLITE_CONSTRAINT)
            return false;
        throw StorageError(sqlite3_errmsg(db_));
    }
    std::int64_t integer(int i) { return sqlite3_column_int64(stmt_, i); }
    bool isNull(int i) { return sqlite3_column_type(stmt_, i) == SQLITE_NULL; }
    std::string text(int i)
    {
        // Read as a blob so that the token hash comes back byte for byte, zero bytes included.
        // NULL and an empty blob both give a null pointer and become an empty string; isNull()
        // tells NULL apart.
        auto data = static_cast<const char*>(sqlite3_column_blob(stmt_, i));
        return data ? std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i)))
                    : std::string();
    }
    ShareRecord share()
    {
        ShareRecord r;
        r.id = text(0);
        r.name = text(1);
        r.size = integer(2);
        r.offset = integer(3);
        r.status = text(4);
        r.tokenHash = text(5);
        r.blob = text(6);
        r.createdAt = integer(7);
        r.updatedAt = integer(8);
        if (!isNull(9))
            r.uploadedAt = integer(9);
        if (!isNull(10))
            r.alias = text(10);
        return r;
    }

private:
    void check(int rc)
    {
        if (rc != SQLITE_OK)
            throw StorageError(sqlite3_errmsg(db_));
    }
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

SqliteStorage::SqliteStorage(const std::string& path)
{
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        throw StorageError("Cannot open the database " + path + ": " + message);
    }
    sqlite3_busy_timeout(db_, 5000);
    exec("PRAGMA journal_mode=WAL");
    // FULL: an acknowledged chunk's offset must survive a power loss, not only a crash.
    exec("PRAGMA synchronous=FULL");
    exec("PRAGMA foreign_keys=ON");
    exec(schema);
}

SqliteStorage::~SqliteStorage()
{
    // Statements are local to the methods, so none is left open to make the close fail.
    sqlite3_close(db_);
}

void SqliteStorage::exec(const char* sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        throw StorageError(message);
    }
}

// A duplicate id, blob or alias breaks a constraint, which step() turns into a StorageError; there
// is no softer answer as in setAlias().
void SqliteStorage::insertShare(const ShareRecord& s)
{
    std::lock_guard lock(mutex_);
    Statement st(db_, R"(INSERT INTO shares (id, name, size, "offset", status, token_hash, blob, created_at,
                         updated_at, uploaded_at, alias) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11))");
    // token_hash is a BLOB column of a STRICT table, which rejects text, so the hash needs
    // bindBlob().
    st.bind(1, s.id)
        .bind(2, s.name)
        .bind(3, s.size)
        .bind(4, s.offset)
        .bind(5, s.status)
        .bindBlob(6, s.tokenHash);
    st.bind(7, s.blob).bind(8, s.createdAt).bind(9, s.updatedAt).bind(10, s.uploadedAt).bind(11, s.alias);
    st.step();
}

// `where` goes into the SQL as it stands, so it must be fixed text with ?1 for the key. Callers
// must not hold mutex_, which is taken here.
std::optional<ShareRecord> SqliteStorage::selectShare(const char* where, const std::string& key)
{
    std::lock_guard lock(mutex_);
    Statement st(db_, std::string(shareColumns) + where);
    st.bind(1, key);
    if (!st.step())
        return std::nullopt;
    return st.share();
}

std::optional<ShareRecord> SqliteStorage::share(const std::string& id)
{
    return selectShare("WHERE id = ?1", id);
}

std::optional<ShareRecord> SqliteStorage::shareByAlias(const std::string& alias)
{
    return selectShare("WHERE alias = ?1", alias);
}

// Checks and moves the offset in one UPDATE, so no other write fits in between. With size 100 and
// offset 60, advance(id, 60, 100, now) makes the share ready and sets uploaded_at; the same call
// again finds offset 100 and returns nothing. A `next` of 120 would fail ?3 <= size.
std::optional<ShareRecord> SqliteStorage::advance(const std::string& id, std::int64_t expected,
                                                  std::int64_t next, std::int64_t now)
{
    std::lock_guard lock(mutex_);
    Statement st(db_, R"(UPDATE shares SET "offset" = ?3, updated_at = ?4,
                             status = CASE WHEN ?3 >= size THEN 'ready' ELSE status END,
                             uploaded_at = CASE WHEN ?3 >= size THEN ?4 ELSE uploaded_at END
                         WHERE id = ?1 AND "offset" = ?2 AND status = 'pending' AND ?3 <= size
                         RETURNING id, name, size, "offset", status, token_hash, blob, created_at, updated_at,
                                   uploaded_at, alias)");
    st.bind(1, id).bind(2, expected).bind(3, next).bind(4, now);
    if (!st.step())
        return std::nullopt;
    auto record = st.share();
    // Steps on to SQLITE_DONE so that the update commits here and a failure throws; the destructor
    // ignores what sqlite3_finalize returns.
    while (st.step()) {
    }
    return record;
}

std::optional<ShareRecord> SqliteStorage::setUploadStatus(const std::string& id, const std::string& status,
                                                          std::int64_t now)
{
    {
        // The block releases the lock before share() takes it again, as the mutex is not
        // recursive. Another call can run in between, so the returned record shows the state at
        // the read. A ready share comes back with its status unchanged.
        std::lock_guard lock(mutex_);
        Statement st(db_,
                     "UPDATE shares SET status = ?2, updated_at = ?3 WHERE id = ?1 AND status != 'ready'");
        st.bind(1, id).bind(2, status).bind(3, now);
        st.step();
    }
    return share(id);
}

Storage::AliasResult SqliteStorage::setAlias(const std::string& id, const std::optional<std::string>& alias)
{
    std::lock_guard lock(mutex_);
    Statement st(db_, "UPDATE shares SET alias = ?2 WHERE id = ?1");
    st.bind(1, id).bind(2, alias);
    if (!st.stepUnique())
        return AliasResult::Taken;
    // Read under the same lock, since another statement on the connection would overwrite the
    // count. An unknown id changes no row and gives Missing, even when the alias is in use
    // elsewhere.
    return sqlite3_changes(db_) == 1 ? AliasResult::Set : AliasResult::Missing;
}

void SqliteStorage::count(const std::string& id, const std::string& hour, std::int64_t views,
                          std::int64_t downloads)
{
    std::lock_guard lock(mutex_);
    // The first call for an hour inserts the row and later ones add to it: a row with 3 views and
    // 1 download, counted with 2 and 1, then holds 5 and 2. `excluded` names the values that were
    // to be inserted.
    Statement st(db_, R"(INSERT INTO share_hours (share_id, hour, views, downloads) VALUES (?1, ?2, ?3, ?4)
                         ON CONFLICT (share_id, hour) DO UPDATE SET views = views + excluded.views,
                                                                    downloads = downloads + excluded.downloads)");
    st.bind(1, id).bind(2, hour).bind(3, views).bind(4, downloads);
    st.stepUnique(); // a share removed meanwhile breaks the foreign key: nothing to count
}

ShareStats SqliteStorage::stats(const std::string& id)
{
    std::lock_guard lock(mutex_);
    Statement st(db_, "SELECT hour, views, downloads FROM share_hours WHERE share_id = ?1 ORDER BY hour");
    st.bind(1, id);
    ShareStats result;
    while (st.step()) {
        auto views = st.integer(1);
        auto downloads = st.integer(2);
        result.views += views;
        result.downloads += downloads;
        result.hourly[st.text(0)] = {views, downloads};
    }
    return result;
}

std::vector<std::string> SqliteStorage::expire(std::int64_t unfinishedBefore,
                                               std::optional<std::int64_t> finishedBefore)
{
    std::lock_guard lock(mutex_);
    exec("BEGIN IMMEDIATE");
    try {
        // Both statements use this condition, and BEGIN IMMEDIATE keeps other writers out between
        // them, so the blobs listed are those of the rows deleted. With expire(1000, 500), a
        // pending share touched at 999 goes and one touched at 1000 stays; a ready share goes when
        // uploaded before 500. Without `finishedBefore`, ?2 is NULL and no ready share matches.
        const char* where = R"(WHERE (status != 'ready' AND updated_at < ?1)
                                  OR (?2 IS NOT NULL AND status = 'ready' AND uploaded_at < ?2))";
        std::vector<std::string> blobs;
        {
            Statement st(db_, std::string("SELECT blob FROM shares ") + where);
            st.bind(1, unfinishedBefore).bind(2, finishedBefore);
            while (st.step())
                blobs.push_back(st.text(0));
        }
        {
            Statement st(db_, std::string("DELETE FROM shares ") + where);
            st.bind(1, unfinishedBefore).bind(2, finishedBefore);
            st.step();
        }
        exec("COMMIT");
        // Returned only after the commit: when it fails, the caller gets no keys and the records
        // keep their blobs.
        return blobs;
    } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

} // namespace velloq::server
