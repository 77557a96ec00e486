#pragma once

#include "http/Router.h"
#include "storage/ShareRecord.h"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <string>

namespace velloq::server {

class Guard;

// What a route needs before its handler runs.
enum class Auth
{
    none,
    session,    // a signed-in user: "Authorization: Bearer <session token>"
    writeToken, // the write token of the share named by the route's first parameter
};

// A request as its handler sees it, once the guard let it through.
struct Call
{
    Request& request;
    Connection& connection;
    const Router::Params& params;
    std::string user;                 // Auth::session: the signed-in address
    std::optional<ShareRecord> share; // Auth::writeToken: the share as the guard found it

    const std::string& id() const { return params.at(0); }
};

// The service's routes over the HTTP router. Each says what it needs; the guard admits
// the request before its handler runs, and a Refusal thrown by either is the answer.
class Routes
{
public:
    using Handler = std::function<boost::asio::awaitable<Response>(Call&)>;

    Routes(Router& router, Guard& guard) : router_(router), guard_(guard) {}

    void add(std::string method, const std::string& pattern, Auth auth, Handler handler);

private:
    boost::asio::awaitable<Response> run(Auth auth, const Handler& handler, Request& request,
                                         Connection& connection, const Router::Params& params);

    Router& router_;
    Guard& guard_;
};

} // namespace velloq::server
