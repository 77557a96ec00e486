#include "Router.h"

#include <nlohmann/json.hpp>

namespace velloq::server {

void Router::add(std::string method, const std::string& pattern, Handler handler)
{
    Route route{std::move(method), {}, std::move(handler)};
    if (auto target = Target::parse(pattern))
        route.segments = target->segments;
    routes_.push_back(std::move(route));
}

Response Router::error(int status, const std::string& message)
{
    return Response::make(status, "application/json", nlohmann::json{{"error", message}}.dump());
}

boost::asio::awaitable<Response> Router::dispatch(Request& request, Connection& connection) const
{
    const auto& segments = request.path.segments;
    bool pathMatched = false;
    for (bool headAsGet : {false, true}) {
        if (headAsGet && request.method != "HEAD")
            break;
        for (const auto& route : routes_) {
            if (route.segments.size() != segments.size() || request.path.trailingSlash)
                continue;
            Params params;
            bool match = true;
            for (std::size_t i = 0; i < segments.size() && match; ++i) {
                const auto& want = route.segments[i];
                if (!want.empty() && want.front() == ':')
                    params.push_back(segments[i]);
                else
                    match = want == segments[i];
            }
            if (!match)
                continue;
            pathMatched = true;
            if (route.method == request.method || (headAsGet && route.method == "GET")) {
                auto response = co_await route.handler(request, connection, params);
                if (request.method == "HEAD")
                    response.headOnly = true;
                co_return response;
            }
        }
    }
    co_return pathMatched ? error(405, "This method is not allowed here.") : error(404, "Not found.");
}

} // namespace velloq::server
