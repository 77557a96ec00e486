#include "SqliteDatabase.h"

#include "storage/Storage.h"

#include <sqlite3.h>

#include <charconv>

namespace velloq::server {

const std::string& SqlRow::text(std::size_t i) const
{
    static const std::string empty;
    const auto& value = columns.at(i);
    return value ? *value : empty;
}

std::int64_t SqlRow::integer(std::size_t i) const
{
    const auto& value = text(i);
    std::int64_t result = 0;
    std::from_chars(value.data(), value.data() + value.size(), result);
    return result;
}

namespace {

// A cached statement goes back ready for its next use, whatever the way out.
struct Reset
{
    sqlite3_stmt* s;
    ~Reset()
    {
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
    }
};

class SqliteTransaction final : public SqlTransaction
{
public:
    SqliteTransaction(sqlite3* db, SqliteDatabase& statements) : db_(db), statements_(statements) {}

    std::vector<SqlRow> query(const std::string& sql, const std::vector<SqlValue>& params) override
    {
        sqlite3_stmt* stmt = statements_.statement(sql);
        Reset reset{stmt};
        for (std::size_t i = 0; i < params.size(); ++i) {
            // Appended, not "$" + …: g++ 12 at -O3 misreads that concatenation as an overlapping copy.
            std::string name(1, '$');
            name += std::to_string(i + 1);
            int index = sqlite3_bind_parameter_index(stmt, name.c_str());
            if (index == 0)
                continue;
            int rc = SQLITE_OK;
            if (auto* n = std::get_if<std::int64_t>(&params[i]))
                rc = sqlite3_bind_int64(stmt, index, *n);
            else if (auto* s = std::get_if<std::string>(&params[i]))
                rc = sqlite3_bind_text(stmt, index, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
            else if (auto* b = std::get_if<SqlBytes>(&params[i]))
                rc = sqlite3_bind_blob(stmt, index, b->bytes.data(), static_cast<int>(b->bytes.size()),
                                       SQLITE_TRANSIENT);
            else
                rc = sqlite3_bind_null(stmt, index);
            if (rc != SQLITE_OK)
                throw StorageError(sqlite3_errmsg(db_));
        }
        std::vector<SqlRow> rows;
        for (;;) {
            int rc = sqlite3_step(stmt);
            if (rc == SQLITE_DONE)
                break;
            if (rc != SQLITE_ROW)
                throw StorageError(sqlite3_errmsg(db_));
            SqlRow row;
            int count = sqlite3_column_count(stmt);
            for (int c = 0; c < count; ++c) {
                if (sqlite3_column_type(stmt, c) == SQLITE_NULL) {
                    row.columns.emplace_back();
                } else {
                    auto text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
                    row.columns.emplace_back(
                        std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, c))));
                }
            }
            rows.push_back(std::move(row));
        }
        return rows;
    }

private:
    sqlite3* db_;
    SqliteDatabase& statements_;
};

} // namespace

// The statements are the code's own texts, a few dozen: each is compiled once.
sqlite3_stmt* SqliteDatabase::statement(const std::string& sql)
{
    if (auto found = statements_.find(sql); found != statements_.end())
        return found->second;
    if (statements_.size() >= maxStatements)
        finalizeStatements();
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        throw StorageError(sqlite3_errmsg(db_));
    }
    if (!stmt) // only a comment or white space
        throw StorageError("An empty statement");
    statements_.emplace(sql, stmt);
    return stmt;
}

void SqliteDatabase::finalizeStatements()
{
    for (auto& [sql, stmt] : statements_)
        sqlite3_finalize(stmt);
    statements_.clear();
}

void SqliteDatabase::run(const std::string& sql)
{
    auto* stmt = statement(sql);
    Reset reset{stmt};
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE)
        throw StorageError(sqlite3_errmsg(db_));
}

SqliteDatabase::SqliteDatabase(const std::string& path, const std::string& schema)
{
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        throw StorageError("Cannot open the database " + path + ": " + message);
    }
    sqlite3_busy_timeout(db_, 5000);
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=FULL");
    exec("PRAGMA foreign_keys=ON");
    exec(schema.c_str());
}

SqliteDatabase::~SqliteDatabase()
{
    finalizeStatements();
    sqlite3_close(db_);
}

void SqliteDatabase::exec(const char* sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error ? error : "unknown error";
        sqlite3_free(error);
        throw StorageError(message);
    }
}

void SqliteDatabase::transaction(const std::function<void(SqlTransaction&)>& work, Durability durability)
{
    std::lock_guard lock(mutex_);
    // In WAL mode NORMAL skips only the WAL's sync at commit; the next FULL commit or
    // checkpoint makes it durable along with everything before it.
    bool lazy = durability == Durability::Lazy;
    if (lazy)
        run("PRAGMA synchronous=NORMAL");
    struct Restore
    {
        SqliteDatabase* db;
        bool lazy;
        ~Restore()
        {
            if (lazy)
                sqlite3_exec(db->db_, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
        }
    } restore{this, lazy};
    run("BEGIN IMMEDIATE");
    try {
        SqliteTransaction tx(db_, *this);
        work(tx);
        run("COMMIT");
    } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

} // namespace velloq::server
