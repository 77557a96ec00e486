#pragma once

#include "storage/Database.h"

#include <condition_variable>
#include <mutex>
#include <vector>

struct pg_conn;

namespace velloq::server {

// PostgreSQL through libpq: a small pool of connections, one per concurrent transaction.
class PostgresDatabase : public Database
{
public:
    PostgresDatabase(std::string url, const std::string& schema, std::size_t connections);
    ~PostgresDatabase() override;
    PostgresDatabase(const PostgresDatabase&) = delete;
    PostgresDatabase& operator=(const PostgresDatabase&) = delete;

    void transaction(const std::function<void(SqlTransaction&)>& work,
                     Durability durability = Durability::Durable) override;
    bool isPostgres() const override { return true; }

    const std::string& url() const { return url_; }
    // A new connection of its own (the caller closes it with PQfinish); throws on failure.
    static pg_conn* connect(const std::string& url);
    static void exec(pg_conn* connection, const char* sql);

private:
    pg_conn* take();
    void give(pg_conn* connection);

    std::string url_;
    std::mutex mutex_;
    std::condition_variable available_;
    std::vector<pg_conn*> idle_;
    std::vector<pg_conn*> all_;
};

} // namespace velloq::server
