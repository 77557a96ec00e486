#include "Routes.h"

#include "api/Guard.h"
#include "api/Refusal.h"

namespace velloq::server {

void Routes::add(std::string method, const std::string& pattern, Auth auth, Handler handler)
{
    router_.add(std::move(method), pattern,
                [this, auth, handler = std::move(handler)](Request& request, Connection& connection,
                                                           const Router::Params& params) {
                    return run(auth, handler, request, connection, params);
                });
}

boost::asio::awaitable<Response> Routes::run(Auth auth, const Handler& handler, Request& request,
                                             Connection& connection, const Router::Params& params)
{
    Call call{request, connection, params, {}, {}};
    std::optional<Response> refused;
    try {
        co_await guard_.admit(auth, call);
        co_return co_await handler(call);
    } catch (const Refusal& refusal) {
        refused = refusal.answer();
    }
    co_return std::move(*refused);
}

} // namespace velloq::server
