/*
 * Declares the share store: its public calls share one connection, the mutex around it and two
 * private helpers for running SQL.
 */
#pragma once

#include "storage/Storage.h"

#include <mutex>
#include <string>

// Forward declared so that includers do not need sqlite3.h.
struct sqlite3;

namespace velloq::server {

// Storage in one SQLite database in WAL mode with a single connection: one writer is
// what SQLite allows anyway, and every call is short.
class SqliteStorage : public Storage
{
public:
    explicit SqliteStorage(const std::string& path);
    ~SqliteStorage() override;
    SqliteStorage(const SqliteStorage&) = delete;
    SqliteStorage& operator=(const SqliteStorage&) = delete;

    void insertShare(const ShareRecord& share) override;
    std::optional<ShareRecord> share(const std::string& id) override;
    std::optional<ShareRecord> shareByAlias(const std::string& alias) override;
    std::optional<ShareRecord> advance(const std::string& id, std::int64_t expected, std::int64_t next,
                                       std::int64_t now) override;
    std::optional<ShareRecord> setUploadStatus(const std::string& id, const std::string& status,
                                               std::int64_t now) override;
    AliasResult setAlias(const std::string& id, const std::optional<std::string>& alias) override;
    void count(const std::string& id, const std::string& hour, std::int64_t views,
               std::int64_t downloads) override;
    ShareStats stats(const std::string& id) override;
    std::vector<std::string> expire(std::int64_t unfinishedBefore,
                                    std::optional<std::int64_t> finishedBefore) override;

private:
    class Statement;
    // Does not lock: expire() calls it with mutex_ held.
    void exec(const char* sql);
    // Binds `key` to ?1 of `where` and returns the first row, or nothing.
    std::optional<ShareRecord> selectShare(const char* where, const std::string& key);

    // Held until a statement's outcome is read, since sqlite3_changes and sqlite3_errmsg report on
    // the connection's latest call, whichever thread made it.
    std::mutex mutex_;
    sqlite3* db_ = nullptr;
};

} // namespace velloq::server
