#pragma once

#include "http/Connection.h"
#include "http/Request.h"
#include "http/Response.h"

#include <functional>
#include <string>
#include <vector>

namespace velloq::server {

// Maps a method and decoded path segments to a handler. A pattern segment ":name"
// captures one segment; literal segments match exactly. Routes are tried in order.
// The service adds its routes through Routes (api/Routes.h): who may call, and refusals.
class Router
{
public:
    using Params = std::vector<std::string>;
    using Handler = std::function<boost::asio::awaitable<Response>(Request&, Connection&, const Params&)>;

    void add(std::string method, const std::string& pattern, Handler handler);
    boost::asio::awaitable<Response> dispatch(Request& request, Connection& connection) const;

    // The answer to a request no route takes.
    static Response error(int status, const std::string& message);

private:
    struct Route
    {
        std::string method;
        std::vector<std::string> segments;
        Handler handler;
    };
    std::vector<Route> routes_;
};

} // namespace velloq::server
