#include "Guard.h"

#include "api/Refusal.h"
#include "api/Tokens.h"
#include "api/UtcTime.h"
#include "http/Offload.h"
#include "storage/Accounts.h"
#include "storage/Storage.h"

namespace velloq::server {

using boost::asio::awaitable;
using Reason = Refusal::Reason;

awaitable<void> Guard::admit(Auth auth, Call& call)
{
    if (auth == Auth::session)
        co_await session(call);
    else if (auth == Auth::writeToken)
        co_await writeToken(call);
}

awaitable<void> Guard::session(Call& call)
{
    auto token = Tokens::bearer(call.request.header("authorization"));
    if (token.empty() || token.size() > 128)
        throw Refusal(Reason::NotSignedIn);
    auto hash = Tokens::hexSha256(token);
    auto startedAfter = UtcTime::now() - sessionMaxAge_;
    auto email = co_await offload(pool_, [&] { return accounts_.sessionUser(hash, startedAfter); });
    if (!email)
        throw Refusal(Reason::NotSignedIn);
    call.user = std::move(*email);
}

awaitable<void> Guard::writeToken(Call& call)
{
    const auto& id = call.id();
    if (!Tokens::isShareId(id))
        throw Refusal(Reason::ShareMissing);
    auto share = co_await offload(pool_, [&] { return storage_.share(id); });
    if (!share)
        throw Refusal(Reason::ShareMissing);
    auto token = Tokens::bearer(call.request.header("authorization"));
    if (token.empty() || !Tokens::equalInConstantTime(Tokens::sha256(token), share->tokenHash))
        throw Refusal(Reason::NoWriteToken);
    call.share = std::move(share);
}

} // namespace velloq::server
