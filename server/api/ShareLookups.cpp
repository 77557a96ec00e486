#include "ShareLookups.h"

#include "http/Offload.h"
#include "storage/Storage.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velloq::server {

namespace asio = boost::asio;

struct ShareLookups::Batch
{
    explicit Batch(const asio::any_io_executor& executor)
        : read(executor, asio::steady_timer::time_point::max())
    {}

    std::map<std::pair<bool, std::string>, std::optional<Found>> found; // (by alias, key)
    std::exception_ptr error;
    bool done = false;
    asio::steady_timer read; // cancelled once `found` is filled, which wakes every waiter
};

ShareLookups::ShareLookups(Storage& storage, asio::thread_pool& pool) : storage_(storage), pool_(pool) {}

asio::awaitable<std::optional<ShareLookups::Found>> ShareLookups::find(const std::string& key, bool byAlias)
{
    const auto executor = co_await asio::this_coro::executor;
    if (!next_)
        next_ = std::make_shared<Batch>(executor);
    const std::shared_ptr<Batch> batch = next_;
    const std::pair<bool, std::string> wanted{byAlias, key};
    batch->found.try_emplace(wanted);
    if (!running_) {
        running_ = true;
        asio::co_spawn(executor, run(), asio::detached);
    }
    while (!batch->done) {
        boost::system::error_code ec;
        co_await batch->read.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    if (batch->error)
        std::rethrow_exception(batch->error);
    co_return batch->found.at(wanted);
}

asio::awaitable<void> ShareLookups::run()
{
    while (next_) {
        const std::shared_ptr<Batch> batch = std::move(next_);
        next_.reset();
        try {
            co_await offload(pool_, [&] {
                for (auto& [wanted, found] : batch->found)
                    found = read(wanted.second, wanted.first);
            });
        } catch (...) {
            batch->error = std::current_exception();
        }
        batch->done = true;
        batch->read.cancel();
    }
    running_ = false;
}

std::optional<ShareLookups::Found> ShareLookups::read(const std::string& key, bool byAlias)
{
    auto share = byAlias ? storage_.shareByAlias(key) : storage_.share(key);
    if (!share)
        return std::nullopt;
    Found found{std::move(*share), std::nullopt};
    if (found.share.status != "expired")
        found.limits = storage_.limits(found.share.id);
    return found;
}

} // namespace velloq::server
