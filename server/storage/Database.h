#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace velloq::server {

// Raw bytes: a BLOB in SQLite, hexadecimal text in PostgreSQL.
struct SqlBytes
{
    std::string bytes;
};

// A statement parameter: SQL NULL, an integer, text or bytes.
using SqlValue = std::variant<std::monostate, std::int64_t, std::string, SqlBytes>;

// How far a commit is on the disk when transaction() returns.
enum class Durability
{
    Durable, // survives a power loss
    Lazy     // survives a crash of this process, but a power loss may undo it
};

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

// More statements for a transaction someone else runs.
using TransactionStep = std::function<void(SqlTransaction&)>;

// The service's records: SQLite for one instance, PostgreSQL for several. One object per
// process, shared by accounts, messages and shares. Calls block; run them on the worker pool.
class Database
{
public:
    virtual ~Database() = default;
    // Runs `work` in one transaction, committed when it returns and rolled back when it throws.
    virtual void transaction(const std::function<void(SqlTransaction&)>& work,
                             Durability durability = Durability::Durable) = 0;
    virtual bool isPostgres() const = 0;
    // " FOR UPDATE" where the dialect locks rows (SQLite's write transactions lock it all).
    std::string forUpdate() const { return isPostgres() ? " FOR UPDATE" : ""; }
};

} // namespace velloq::server
