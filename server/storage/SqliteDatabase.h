#pragma once

#include "storage/Database.h"

#include <mutex>

struct sqlite3;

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

private:
    void exec(const char* sql);
    std::mutex mutex_;
    sqlite3* db_ = nullptr;
};

} // namespace velloq::server
