#include "http/Offload.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>

namespace velloq::server {

boost::asio::awaitable<void> offloadWork(boost::asio::thread_pool& pool, const std::function<void()>& work)
{
    namespace asio = boost::asio;
    auto home = co_await asio::this_coro::executor;
    std::exception_ptr error;
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [&](auto handler) {
            asio::post(pool, [&, home, handler = std::move(handler)]() mutable {
                try {
                    work();
                } catch (...) {
                    error = std::current_exception();
                }
                asio::post(home, std::move(handler));
            });
        },
        asio::use_awaitable);
    if (error)
        std::rethrow_exception(error);
}

} // namespace velloq::server
