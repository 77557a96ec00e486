#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velloq::server {

class Accounts;

// The long polls parked on this instance, one timer each, and their wake-ups. With
// PostgreSQL a wake-up also goes to the other instances through LISTEN/NOTIFY.
class Inboxes
{
public:
    struct Waiter
    {
        explicit Waiter(boost::asio::io_context& io) : timer(io) {}
        boost::asio::steady_timer timer;
        // Set before the timer is cancelled: a cancel issued before the wait starts is lost.
        bool woken = false;
        void wake();
    };

    Inboxes(boost::asio::io_context& io, boost::asio::thread_pool& pool, Accounts& accounts,
            std::string postgresUrl);
    ~Inboxes();

    // Parks a waiter for `email` until woken or `wait` passes. Register before querying, so
    // that nothing arriving between the query and the wait is missed.
    std::shared_ptr<Waiter> park(const std::string& email);
    void unpark(const std::string& email, const std::shared_ptr<Waiter>& waiter);
    static boost::asio::awaitable<void> wait(Waiter& waiter, std::chrono::seconds limit);

    // Wakes the polls of these users here and, with PostgreSQL, on every instance. Call on
    // the I/O thread.
    boost::asio::awaitable<void> wake(std::vector<std::string> emails);
    void wakeHere(const std::string& email);
    void wakeAllHere();
    std::size_t parked() const { return parked_; }

    void start();
    void stop();

private:
    boost::asio::awaitable<void> listen();

    boost::asio::io_context& io_;
    boost::asio::thread_pool& pool_;
    Accounts& accounts_;
    std::string postgresUrl_;
    std::multimap<std::string, std::weak_ptr<Waiter>> waiters_;
    std::size_t parked_ = 0;
    struct Listener;
    std::unique_ptr<Listener> listener_;
    bool stopped_ = false;
};

} // namespace velloq::server
