#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace velloq::server {

// A statement parameter: SQL NULL, an integer or text.
using SqlValue = std::variant<std::monostate, std::int64_t, std::string>;

// One result row; every column arrives as text (or null).
struct SqlRow
{
    std::vector<std::optional<std::string>> columns;

    bool isNull(std::size_t i) const { return !columns.at(i); }
    const std::string& text(std::size_t i) const;
    std::int64_t integer(std::size_t i) const;
    std::optional<std::int64_t> optionalInteger(std::size_t i) const
    {
        return isNull(i) ? std::nullopt : std::optional<std::int64_t>(integer(i));
    }
};

// The statements of one transaction. Parameters are written $1, $2, … in both dialects.
class SqlTransaction
{
public:
    virtual ~SqlTransaction() = default;
    virtual std::vector<SqlRow> query(const std::string& sql, const std::vector<SqlValue>& params = {}) = 0;
};

// The account and message records' database: SQLite for one instance, PostgreSQL for
// several. Calls block; run them on the worker pool.
class Database
{
public:
    virtual ~Database() = default;
    // Runs `work` in one transaction, committed when it returns and rolled back when it throws.
    virtual void transaction(const std::function<void(SqlTransaction&)>& work) = 0;
    virtual bool isPostgres() const = 0;
    // " FOR UPDATE" where the dialect locks rows (SQLite's write transactions lock it all).
    std::string forUpdate() const { return isPostgres() ? " FOR UPDATE" : ""; }
};

} // namespace velloq::server
