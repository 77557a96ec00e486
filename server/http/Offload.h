#pragma once

#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <optional>
#include <type_traits>

namespace velloq::server {

// Runs blocking work (database, fdatasync) on the worker pool and resumes the calling
// coroutine on its own executor with the result or the exception.
template <typename F>
boost::asio::awaitable<std::invoke_result_t<F>> offload(boost::asio::thread_pool& pool, F work)
{
    namespace asio = boost::asio;
    using Result = std::invoke_result_t<F>;
    auto home = co_await asio::this_coro::executor;
    std::exception_ptr error;
    std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>> result{};
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [&](auto handler) {
            asio::post(pool, [&, home, handler = std::move(handler)]() mutable {
                try {
                    if constexpr (std::is_void_v<Result>)
                        work();
                    else
                        result.emplace(work());
                } catch (...) {
                    error = std::current_exception();
                }
                asio::post(home, std::move(handler));
            });
        },
        asio::use_awaitable);
    if (error)
        std::rethrow_exception(error);
    if constexpr (!std::is_void_v<Result>)
        co_return std::move(*result);
}

} // namespace velloq::server
