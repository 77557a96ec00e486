#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <functional>
#include <optional>
#include <type_traits>

namespace velloq::server {

// Runs `work` on the worker pool and resumes the calling coroutine on its own executor,
// rethrowing what `work` threw. The one place that posts to the pool and back.
boost::asio::awaitable<void> offloadWork(boost::asio::thread_pool& pool, const std::function<void()>& work);

// Runs blocking work (database, fdatasync) on the worker pool and resumes the calling
// coroutine on its own executor with the result or the exception. A thin typed front for
// offloadWork, so that each call costs one small coroutine, not a copy of the machinery.
template <typename F>
boost::asio::awaitable<std::invoke_result_t<F>> offload(boost::asio::thread_pool& pool, F work)
{
    using Result = std::invoke_result_t<F>;
    if constexpr (std::is_void_v<Result>) {
        co_await offloadWork(pool, std::ref(work));
    } else {
        std::optional<Result> result;
        co_await offloadWork(pool, [&] { result.emplace(work()); });
        co_return std::move(*result);
    }
}

} // namespace velloq::server
