#pragma once

#include "storage/Database.h"

#include <mutex>
#include <string>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace velloq::server {

// One SQLite connection in WAL mode, the only one the process opens; transactions take
// the write lock at their start.
class SqliteDatabase : public Database
{
public:
    SqliteDatabase(const std::string& path, const std::string& schema);
    ~SqliteDatabase() override;
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    void transaction(const std::function<void(SqlTransaction&)>& work,
                     Durability durability = Durability::Durable) override;
    bool isPostgres() const override { return false; }

    // The compiled form of `sql`, kept for the next use; call inside transaction().
    sqlite3_stmt* statement(const std::string& sql);

private:
    static constexpr std::size_t maxStatements = 256;

    void exec(const char* sql);
    void run(const std::string& sql);
    void finalizeStatements();
    std::mutex mutex_;
    sqlite3* db_ = nullptr;
    std::unordered_map<std::string, sqlite3_stmt*> statements_;
};

} // namespace velloq::server
