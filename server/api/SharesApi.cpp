#include "SharesApi.h"

#include "api/AccessCounts.h"
#include "api/AliasRules.h"
#include "api/ChunkReceiver.h"
#include "api/JsonRequests.h"
#include "api/Refusal.h"
#include "api/ShareJson.h"
#include "api/Tokens.h"
#include "api/UtcTime.h"
#include "http/Offload.h"
#include "storage/Accounts.h"
#include "storage/BlobStore.h"
#include "storage/Storage.h"

namespace velloq::server {

namespace asio = boost::asio;
using asio::awaitable;

namespace {

using Reason = Refusal::Reason;

bool validFileName(const std::string& name)
{
    if (name.empty() || name.size() > 1024 || name == "." || name == "..")
        return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f || c == '/')
            return false;
    return true;
}

} // namespace

SharesApi::SharesApi(Storage& storage, BlobStore& blobs, ChunkReceiver& receiver, Accounts& limits,
                     AccessCounts& counts, asio::thread_pool& pool, const ShareSettings& settings)
    : storage_(storage), blobs_(blobs), receiver_(receiver), limits_(limits), counts_(counts), pool_(pool),
      settings_(settings)
{}

void SharesApi::addRoutes(Routes& routes)
{
    const std::string base = "/api/v1/shares";
    const std::string one = base + "/:id";
    routes.add("POST", base, Auth::none, [this](Call& c) { return reserve(c); });
    routes.add("GET", one, Auth::none, [this](Call& c) { return read(c); });
    routes.add("DELETE", one, Auth::writeToken, [this](Call& c) { return remove(c); });
    routes.add("PATCH", one, Auth::writeToken, [this](Call& c) { return limit(c); });
    routes.add("POST", one + "/retry", Auth::writeToken,
               [this](Call& c) { return setUploadStatus(c, "pending"); });
    routes.add("POST", one + "/chunk", Auth::writeToken, [this](Call& c) { return chunk(c); });
    routes.add("POST", one + "/alias", Auth::writeToken, [this](Call& c) { return alias(c); });
    routes.add("POST", one + "/failure", Auth::writeToken,
               [this](Call& c) { return setUploadStatus(c, "failed"); });
}

Response SharesApi::shareAnswer(int status, const ShareRecord& share) const
{
    return JsonRequests::answer(status, ShareJson::encode(share, settings_));
}

awaitable<Response> SharesApi::reserve(Call& call)
{
    const auto& request = call.request;
    const auto json = co_await JsonRequests::readObject(call.connection);
    auto name = json.find("name");
    auto size = json.find("size");
    if (name == json.end() || !name->is_string() || !validFileName(name->get<std::string>()))
        throw Refusal(Reason::InvalidFileName);
    if (size == json.end() || !size->is_number_integer() ||
        (size->is_number_unsigned() && size->get<std::uint64_t>() > INT64_MAX) ||
        size->get<std::int64_t>() < 0)
        throw Refusal(Reason::InvalidFileSize);
    if (size->get<std::int64_t>() > settings_.maxFileSize)
        throw Refusal(Reason::FileTooLarge);
    const std::vector<Accounts::Allowance> allowances = {
        {"reserve-count:" + request.client, 1, settings_.reservationsPerHour},
        {"reserve-bytes:" + request.client, size->get<std::int64_t>(), settings_.reservedBytesPerHour},
    };
    bool allowed = co_await offload(pool_, [&] { return limits_.charge(allowances, 3600, UtcTime::now()); });
    if (!allowed)
        throw Refusal(Reason::TooManyShares, {}, 3600 - UtcTime::now() % 3600);

    ShareRecord share;
    share.id = Tokens::random(12);
    share.name = name->get<std::string>();
    share.size = size->get<std::int64_t>();
    share.createdAt = share.updatedAt = UtcTime::now();
    share.status = share.size == 0 ? "ready" : "pending";
    if (share.size == 0)
        share.uploadedAt = share.createdAt;
    share.blob = BlobStore::newKey();
    auto token = Tokens::random(32);
    share.tokenHash = Tokens::sha256(token);
    co_await offload(pool_, [&] { storage_.insertShare(share); });
    co_return JsonRequests::answer(201, ShareJson::encode(share, settings_, std::nullopt, token));
}

awaitable<Response> SharesApi::read(Call& call)
{
    const auto& id = call.id();
    if (!Tokens::isShareId(id))
        throw Refusal(Reason::ShareMissing);
    co_await counts_.flush();
    std::optional<ShareStats> stats;
    std::optional<ShareLimits> limits;
    auto share = co_await offload(pool_, [&] {
        auto found = storage_.share(id);
        if (found) {
            stats = storage_.stats(id);
            limits = storage_.limits(id);
        }
        return found;
    });
    // An expired share is gone for its owner as for everyone.
    if (!share || share->status == "expired" || (limits && limits->reached(UtcTime::now())))
        throw Refusal(Reason::ShareMissing);
    co_return JsonRequests::answer(200, ShareJson::encode(*share, settings_, stats, std::nullopt, limits));
}

awaitable<Response> SharesApi::setUploadStatus(Call& call, const char* status)
{
    auto share =
        co_await offload(pool_, [&] { return storage_.setUploadStatus(call.id(), status, UtcTime::now()); });
    if (!share)
        throw Refusal(Reason::ShareMissing);
    co_return shareAnswer(200, *share);
}

awaitable<Response> SharesApi::remove(Call& call)
{
    auto blob = co_await offload(pool_, [&] { return storage_.removeShare(call.id()); });
    if (!blob)
        throw Refusal(Reason::ShareMissing);
    // A download already under way keeps its open file; nothing new can find this one.
    co_await offload(pool_, [&] { blobs_.remove(*blob); });
    Response gone;
    gone.status = 204;
    co_return gone;
}

awaitable<Response> SharesApi::limit(Call& call)
{
    const auto& id = call.id();
    if (call.share->status == "expired")
        throw Refusal(Reason::ShareMissing);
    const auto json = co_await JsonRequests::readObject(call.connection);
    auto limits = (co_await offload(pool_, [&] { return storage_.limits(id); })).value_or(ShareLimits{});
    const auto now = UtcTime::now();
    if (auto value = json.find("expiresAt"); value != json.end()) {
        std::optional<std::int64_t> when;
        if (value->is_string())
            when = UtcTime::parse(value->get<std::string>());
        if (!value->is_null() && !when)
            throw Refusal(Reason::InvalidExpiry);
        if (when && *when <= now)
            throw Refusal(Reason::ExpiryPassed);
        limits.expiresAt = when;
    }
    if (auto value = json.find("maxDownloads"); value != json.end()) {
        if (!value->is_null() && (!value->is_number_integer() || value->get<std::int64_t>() < 1))
            throw Refusal(Reason::InvalidDownloadLimit);
        limits.maxDownloads = value->is_null() ? std::nullopt : std::optional(value->get<std::int64_t>());
    }
    if (settings_.maxExpiry > 0 && (!limits.expiresAt || *limits.expiresAt > now + settings_.maxExpiry))
        throw Refusal(Reason::ExpiryTooLate, std::to_string((settings_.maxExpiry + 86399) / 86400));
    auto share = co_await offload(pool_, [&] {
        storage_.setLimits(id, limits);
        return storage_.share(id);
    });
    if (!share)
        throw Refusal(Reason::ShareMissing);
    limits.downloads = 0;
    co_return JsonRequests::answer(
        200,
        ShareJson::encode(*share, settings_, std::nullopt, std::nullopt,
                          limits.expiresAt || limits.maxDownloads ? std::optional(limits) : std::nullopt));
}

awaitable<Response> SharesApi::alias(Call& call)
{
    const auto& id = call.id();
    const auto json = co_await JsonRequests::readObject(call.connection);
    auto value = json.find("alias");
    if (value == json.end() || !(value->is_string() || value->is_null()))
        throw Refusal(Reason::AliasNotAName);
    std::optional<std::string> name;
    if (value->is_string()) {
        name = value->get<std::string>();
        if (auto problem = AliasRules::problem(*name))
            throw Refusal(Reason::InvalidAlias, *problem);
    }
    auto result = co_await offload(pool_, [&] { return storage_.setAlias(id, name); });
    if (result == Storage::AliasResult::Taken)
        throw Refusal(Reason::AliasTaken);
    auto share = co_await offload(pool_, [&] { return storage_.share(id); });
    if (result == Storage::AliasResult::Missing || !share)
        throw Refusal(Reason::ShareMissing);
    co_return shareAnswer(200, *share);
}

awaitable<Response> SharesApi::chunk(Call& call)
{
    const auto& id = call.id();
    std::optional<ShareRecord> latest; // the share as the last storage call left it
    ChunkReceiver::Upload upload;
    upload.table = "shares";
    upload.id = id;
    upload.noun = "file";
    upload.chunkSize = settings_.chunkSize;
    upload.advance = [&](std::int64_t from, std::int64_t to, Durability durability, const std::string& claim,
                         const TransactionStep& record) {
        auto advanced = storage_.advance(id, from, to, UtcTime::now(), durability, claim, record);
        latest = advanced ? advanced : storage_.share(id);
        return advanced.has_value();
    };
    auto result = co_await receiver_.receive(call.request, call.connection, upload);
    const auto reread = [&] { return storage_.share(id); };
    auto share = co_await receiver_.recordAfter(result, latest, reread, Reason::ShareMissing, upload.noun);
    co_return shareAnswer(ChunkReceiver::status(result.outcome), share);
}

} // namespace velloq::server
