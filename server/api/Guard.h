#pragma once

#include "api/Routes.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>

namespace boost::asio {
class thread_pool;
}

namespace velloq::server {

class Accounts;
class Storage;

// Who may use a route, checked before its handler runs. Throws the Refusal of a request
// that may not; otherwise fills in the call's user or share.
class Guard
{
public:
    // Sessions older than `sessionMaxAge` seconds have ended.
    Guard(Accounts& accounts, Storage& storage, boost::asio::thread_pool& pool, std::int64_t sessionMaxAge)
        : accounts_(accounts), storage_(storage), pool_(pool), sessionMaxAge_(sessionMaxAge)
    {}

    boost::asio::awaitable<void> admit(Auth auth, Call& call);

private:
    boost::asio::awaitable<void> session(Call& call);
    // A share that is not there answers 404 before a wrong token answers 401.
    boost::asio::awaitable<void> writeToken(Call& call);

    Accounts& accounts_;
    Storage& storage_;
    boost::asio::thread_pool& pool_;
    std::int64_t sessionMaxAge_;
};

} // namespace velloq::server
