#include "PostgresDatabase.h"

#include "api/Tokens.h"
#include "storage/Storage.h"

#include <libpq-fe.h>

namespace velloq::server {

namespace {

class PostgresTransaction final : public SqlTransaction
{
public:
    explicit PostgresTransaction(PGconn* connection) : connection_(connection) {}

    std::vector<SqlRow> query(const std::string& sql, const std::vector<SqlValue>& params) override
    {
        std::vector<std::string> texts(params.size());
        std::vector<const char*> values(params.size(), nullptr);
        for (std::size_t i = 0; i < params.size(); ++i) {
            if (auto* n = std::get_if<std::int64_t>(&params[i]))
                texts[i] = std::to_string(*n);
            else if (auto* s = std::get_if<std::string>(&params[i]))
                texts[i] = *s;
            else if (auto* b = std::get_if<SqlBytes>(&params[i]))
                texts[i] = Tokens::hex(b->bytes);
            else
                continue;
            values[i] = texts[i].c_str();
        }
        PGresult* result = PQexecParams(connection_, sql.c_str(), static_cast<int>(params.size()), nullptr,
                                        values.data(), nullptr, nullptr, 0);
        struct Clear
        {
            PGresult* r;
            ~Clear() { PQclear(r); }
        } clear{result};
        auto status = PQresultStatus(result);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            throw StorageError(PQerrorMessage(connection_));
        std::vector<SqlRow> rows;
        int count = PQntuples(result);
        int fields = PQnfields(result);
        for (int r = 0; r < count; ++r) {
            SqlRow row;
            for (int c = 0; c < fields; ++c) {
                if (PQgetisnull(result, r, c))
                    row.columns.emplace_back();
                else
                    row.columns.emplace_back(std::string(
                        PQgetvalue(result, r, c), static_cast<std::size_t>(PQgetlength(result, r, c))));
            }
            rows.push_back(std::move(row));
        }
        return rows;
    }

private:
    PGconn* connection_;
};

} // namespace

PGconn* PostgresDatabase::connect(const std::string& url)
{
    PGconn* connection = PQconnectdb(url.c_str());
    if (PQstatus(connection) != CONNECTION_OK) {
        std::string message = PQerrorMessage(connection);
        PQfinish(connection);
        throw StorageError("Cannot connect to PostgreSQL: " + message);
    }
    return connection;
}

void PostgresDatabase::exec(PGconn* connection, const char* sql)
{
    PGresult* result = PQexec(connection, sql);
    auto status = PQresultStatus(result);
    PQclear(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        throw StorageError(PQerrorMessage(connection));
}

PostgresDatabase::PostgresDatabase(std::string url, const std::string& schema, std::size_t connections)
    : url_(std::move(url))
{
    try {
        for (std::size_t i = 0; i < connections; ++i) {
            all_.push_back(connect(url_));
            idle_.push_back(all_.back());
        }
        // Several instances may start at once: one creates the tables at a time.
        exec(all_.front(), "BEGIN");
        exec(all_.front(), "SELECT pg_advisory_xact_lock(7406217)");
        exec(all_.front(), schema.c_str());
        exec(all_.front(), "COMMIT");
    } catch (...) {
        for (auto* c : all_)
            PQfinish(c);
        throw;
    }
}

PostgresDatabase::~PostgresDatabase()
{
    for (auto* c : all_)
        PQfinish(c);
}

PGconn* PostgresDatabase::take()
{
    std::unique_lock lock(mutex_);
    available_.wait(lock, [&] { return !idle_.empty(); });
    auto* connection = idle_.back();
    idle_.pop_back();
    return connection;
}

void PostgresDatabase::give(PGconn* connection)
{
    {
        std::lock_guard lock(mutex_);
        idle_.push_back(connection);
    }
    available_.notify_one();
}

void PostgresDatabase::transaction(const std::function<void(SqlTransaction&)>& work, Durability durability)
{
    PGconn* connection = take();
    struct Return
    {
        PostgresDatabase* db;
        PGconn* c;
        ~Return() { db->give(c); }
    } giveBack{this, connection};
    if (PQstatus(connection) != CONNECTION_OK)
        PQreset(connection);
    exec(connection, "BEGIN");
    try {
        if (durability == Durability::Lazy)
            exec(connection, "SET LOCAL synchronous_commit = off");
        PostgresTransaction tx(connection);
        work(tx);
        exec(connection, "COMMIT");
    } catch (...) {
        PGresult* result = PQexec(connection, "ROLLBACK");
        PQclear(result);
        throw;
    }
}

} // namespace velloq::server
