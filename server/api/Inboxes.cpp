#include "Inboxes.h"

#include "http/Log.h"
#include "http/Offload.h"
#include "storage/Accounts.h"
#include "storage/PostgresDatabase.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <libpq-fe.h>

#include <unistd.h>

namespace velloq::server {

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;

namespace {
constexpr const char* channel = "velloq_inbox";
}

struct Inboxes::Listener
{
    explicit Listener(asio::io_context& io) : socket(io) {}
    PGconn* connection = nullptr;
    asio::posix::stream_descriptor socket;
    void close()
    {
        boost::system::error_code ec;
        socket.close(ec);
        if (connection)
            PQfinish(connection);
        connection = nullptr;
    }
};

void Inboxes::Waiter::wake()
{
    woken = true;
    timer.cancel();
}

Inboxes::Inboxes(asio::io_context& io, asio::thread_pool& pool, Accounts& accounts, std::string postgresUrl)
    : io_(io), pool_(pool), accounts_(accounts), postgresUrl_(std::move(postgresUrl))
{}

Inboxes::~Inboxes()
{
    if (listener_)
        listener_->close();
}

std::shared_ptr<Inboxes::Waiter> Inboxes::park(const std::string& email)
{
    auto waiter = std::make_shared<Waiter>(io_);
    waiters_.emplace(email, waiter);
    ++parked_;
    return waiter;
}

void Inboxes::unpark(const std::string& email, const std::shared_ptr<Waiter>& waiter)
{
    auto [begin, end] = waiters_.equal_range(email);
    for (auto it = begin; it != end; ++it) {
        if (it->second.lock() == waiter) {
            waiters_.erase(it);
            --parked_;
            return;
        }
    }
}

awaitable<void> Inboxes::wait(Waiter& waiter, std::chrono::seconds limit)
{
    if (waiter.woken)
        co_return;
    waiter.timer.expires_after(limit);
    boost::system::error_code ec;
    co_await waiter.timer.async_wait(asio::redirect_error(use_awaitable, ec));
}

void Inboxes::wakeHere(const std::string& email)
{
    auto [begin, end] = waiters_.equal_range(email);
    for (auto it = begin; it != end; ++it)
        if (auto waiter = it->second.lock())
            waiter->wake();
}

void Inboxes::wakeAllHere()
{
    for (auto& [email, weak] : waiters_)
        if (auto waiter = weak.lock())
            waiter->wake();
}

awaitable<void> Inboxes::wake(std::vector<std::string> emails)
{
    // With PostgreSQL the notification comes back to this instance too: waking here as well
    // would wake the next poll of the same user for nothing.
    if (postgresUrl_.empty() || emails.empty()) {
        for (const auto& email : emails)
            wakeHere(email);
        co_return;
    }
    try {
        co_await offload(pool_, [&] {
            accounts_.database().transaction([&](SqlTransaction& tx) {
                for (const auto& email : emails)
                    tx.query("SELECT pg_notify($1, $2)", {std::string(channel), email});
            });
        });
    } catch (const std::exception& e) {
        Log::warning(std::string("cannot notify the other instances: ") + e.what());
        for (const auto& email : emails)
            wakeHere(email);
    }
}

void Inboxes::start()
{
    if (postgresUrl_.empty())
        return;
    listener_ = std::make_unique<Listener>(io_);
    asio::co_spawn(io_, listen(), asio::detached);
}

void Inboxes::stop()
{
    stopped_ = true;
    if (listener_) {
        boost::system::error_code ec;
        listener_->socket.cancel(ec);
    }
    wakeAllHere();
}

awaitable<void> Inboxes::listen()
{
    bool first = true;
    while (!stopped_) {
        try {
            auto* connection = co_await offload(pool_, [&] {
                PGconn* c = PostgresDatabase::connect(postgresUrl_);
                try {
                    PostgresDatabase::exec(c, "LISTEN velloq_inbox");
                } catch (...) {
                    PQfinish(c);
                    throw;
                }
                return c;
            });
            if (stopped_) {
                PQfinish(connection);
                break;
            }
            listener_->connection = connection;
            listener_->socket.assign(::dup(PQsocket(connection)));
            // Wake-ups sent while no one listened are lost: let every poll look again.
            if (!first)
                wakeAllHere();
            first = false;
            while (!stopped_) {
                co_await listener_->socket.async_wait(asio::posix::stream_descriptor::wait_read,
                                                      use_awaitable);
                if (!PQconsumeInput(connection))
                    throw std::runtime_error(PQerrorMessage(connection));
                while (PGnotify* note = PQnotifies(connection)) {
                    wakeHere(note->extra);
                    PQfreemem(note);
                }
            }
        } catch (const std::exception& e) {
            if (!stopped_)
                Log::warning(std::string("the wake-up listener failed: ") + e.what());
        }
        listener_->close();
        if (stopped_)
            break;
        asio::steady_timer pause(io_, std::chrono::seconds(1));
        boost::system::error_code ec;
        co_await pause.async_wait(asio::redirect_error(use_awaitable, ec));
    }
}

} // namespace velloq::server
