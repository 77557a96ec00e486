#pragma once

#include "storage/Database.h"
#include "storage/Storage.h"

namespace velloq::server {

// The share records on the service's Database, SQLite or PostgreSQL: the same statements
// for both (in $n form), the schema written once per dialect.
class DatabaseStorage : public Storage
{
public:
    explicit DatabaseStorage(Database& database);
    static const char* sqliteSchema();
    static const char* postgresSchema();

    void insertShare(const ShareRecord& share) override;
    std::optional<ShareRecord> share(const std::string& id) override;
    std::optional<ShareRecord> shareByAlias(const std::string& alias) override;
    std::optional<ShareRecord> advance(const std::string& id, std::int64_t expected, std::int64_t next,
                                       std::int64_t now, Durability durability, const std::string& claim,
                                       const TransactionStep& record) override;
    std::optional<ShareRecord> setUploadStatus(const std::string& id, const std::string& status,
                                               std::int64_t now) override;
    AliasResult setAlias(const std::string& id, const std::optional<std::string>& alias) override;
    std::optional<std::string> removeShare(const std::string& id) override;
    void count(const std::string& id, const std::string& hour, std::int64_t views,
               std::int64_t downloads) override;
    ShareStats stats(const std::string& id) override;
    std::vector<std::string> expire(std::int64_t unfinishedBefore,
                                    std::optional<std::int64_t> finishedBefore) override;
    void setLimits(const std::string& id, const ShareLimits& limits) override;
    std::optional<ShareLimits> limits(const std::string& id) override;
    std::vector<std::string> expireLimited(std::int64_t now) override;

private:
    std::optional<ShareRecord> select(const std::string& where, const std::string& key);
    ShareRecord shareOf(const SqlRow& row) const;
    Database& db_;
};

} // namespace velloq::server
