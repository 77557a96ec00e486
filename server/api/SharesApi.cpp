#include "SharesApi.h"

#include "api/AccessCounts.h"
#include "api/AliasRules.h"
#include "api/ChunkReceiver.h"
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

constexpr std::size_t jsonLimit = 64 * 1024;

Response jsonAnswer(int status, const nlohmann::json& json)
{
    return Response::make(status, "application/json", json.dump());
}

Response refuse(int status, const std::string& message)
{
    return jsonAnswer(status, {{"error", message}});
}

// The whole JSON body, or the answer refusing it.
awaitable<std::variant<nlohmann::json, Response>> readJson(Request& request, Exchange& exchange)
{
    std::string body;
    auto result = co_await exchange.readBody(jsonLimit, [&](std::string_view piece) {
        body.append(piece);
        return true;
    });
    if (result == Exchange::BodyResult::TooLarge)
        co_return refuse(413, "The request is too large.");
    auto json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        co_return refuse(400, "The request body is not a JSON object.");
    (void)request;
    co_return json;
}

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

void SharesApi::addRoutes(Router& router)
{
    const std::string base = "/api/v1/shares";
    router.add("POST", base, [this](Request& r, Exchange& e, const Params&) { return reserve(r, e); });
    router.add("GET", base + "/:id", [this](Request&, Exchange&, const Params& p) { return read(p[0]); });
    router.add("DELETE", base + "/:id",
               [this](Request& r, Exchange&, const Params& p) { return remove(r, p[0]); });
    router.add("PATCH", base + "/:id",
               [this](Request& r, Exchange& e, const Params& p) { return limit(r, e, p[0]); });
    router.add("POST", base + "/:id/retry",
               [this](Request& r, Exchange&, const Params& p) { return retry(r, p[0]); });
    router.add("POST", base + "/:id/chunk",
               [this](Request& r, Exchange& e, const Params& p) { return chunk(r, e, p[0]); });
    router.add("POST", base + "/:id/alias",
               [this](Request& r, Exchange& e, const Params& p) { return alias(r, e, p[0]); });
    router.add("POST", base + "/:id/failure",
               [this](Request& r, Exchange&, const Params& p) { return failure(r, p[0]); });
}

Response SharesApi::shareAnswer(int status, const ShareRecord& share) const
{
    return jsonAnswer(status, ShareJson::encode(share, settings_));
}

awaitable<std::variant<ShareRecord, Response>> SharesApi::authorise(Request& request, const std::string& id)
{
    if (!Tokens::isShareId(id))
        co_return refuse(404, "The share could not be found.");
    auto share = co_await offload(pool_, [&] { return storage_.share(id); });
    if (!share)
        co_return refuse(404, "The share could not be found.");
    auto token = Tokens::bearer(request.header("authorization"));
    if (token.empty() || !Tokens::equalInConstantTime(Tokens::sha256(token), share->tokenHash))
        co_return refuse(401, "This request needs the share's write token.");
    co_return std::move(*share);
}

awaitable<Response> SharesApi::reserve(Request& request, Exchange& exchange)
{
    auto body = co_await readJson(request, exchange);
    if (auto* refusal = std::get_if<Response>(&body))
        co_return std::move(*refusal);
    const auto& json = std::get<nlohmann::json>(body);
    auto name = json.find("name");
    auto size = json.find("size");
    if (name == json.end() || !name->is_string() || !validFileName(name->get<std::string>()))
        co_return refuse(400, "The file name is missing or not allowed.");
    if (size == json.end() || !size->is_number_integer() ||
        (size->is_number_unsigned() && size->get<std::uint64_t>() > INT64_MAX) ||
        size->get<std::int64_t>() < 0)
        co_return refuse(400, "The file size is missing or invalid.");
    if (size->get<std::int64_t>() > settings_.maxFileSize)
        co_return refuse(413, "The file exceeds the server’s size limit.");
    const std::vector<Accounts::Allowance> allowances = {
        {"reserve-count:" + request.client, 1, settings_.reservationsPerHour},
        {"reserve-bytes:" + request.client, size->get<std::int64_t>(), settings_.reservedBytesPerHour},
    };
    bool allowed = co_await offload(pool_, [&] { return limits_.charge(allowances, 3600, UtcTime::now()); });
    if (!allowed) {
        auto refusal = refuse(429, "Too many files were shared from your address in the last hour. "
                                   "Try again later.");
        refusal.headers.emplace_back("Retry-After", std::to_string(3600 - UtcTime::now() % 3600));
        co_return refusal;
    }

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
    co_return jsonAnswer(201, ShareJson::encode(share, settings_, std::nullopt, token));
}

awaitable<Response> SharesApi::read(const std::string& id)
{
    if (!Tokens::isShareId(id))
        co_return refuse(404, "The share could not be found.");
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
        co_return refuse(404, "The share could not be found.");
    co_return jsonAnswer(200, ShareJson::encode(*share, settings_, stats, std::nullopt, limits));
}

awaitable<Response> SharesApi::retry(Request& request, const std::string& id)
{
    auto allowed = co_await authorise(request, id);
    if (auto* refusal = std::get_if<Response>(&allowed))
        co_return std::move(*refusal);
    auto share =
        co_await offload(pool_, [&] { return storage_.setUploadStatus(id, "pending", UtcTime::now()); });
    if (!share)
        co_return refuse(404, "The share could not be found.");
    co_return shareAnswer(200, *share);
}

awaitable<Response> SharesApi::failure(Request& request, const std::string& id)
{
    auto allowed = co_await authorise(request, id);
    if (auto* refusal = std::get_if<Response>(&allowed))
        co_return std::move(*refusal);
    auto share =
        co_await offload(pool_, [&] { return storage_.setUploadStatus(id, "failed", UtcTime::now()); });
    if (!share)
        co_return refuse(404, "The share could not be found.");
    co_return shareAnswer(200, *share);
}

awaitable<Response> SharesApi::remove(Request& request, const std::string& id)
{
    auto allowed = co_await authorise(request, id);
    if (auto* refusal = std::get_if<Response>(&allowed))
        co_return std::move(*refusal);
    auto blob = co_await offload(pool_, [&] { return storage_.removeShare(id); });
    if (!blob)
        co_return refuse(404, "The share could not be found.");
    // A download already under way keeps its open file; nothing new can find this one.
    co_await offload(pool_, [&] { blobs_.remove(*blob); });
    Response gone;
    gone.status = 204;
    co_return gone;
}

awaitable<Response> SharesApi::limit(Request& request, Exchange& exchange, const std::string& id)
{
    auto allowed = co_await authorise(request, id);
    if (auto* refusal = std::get_if<Response>(&allowed))
        co_return std::move(*refusal);
    if (std::get<ShareRecord>(allowed).status == "expired")
        co_return refuse(404, "The share could not be found.");
    auto body = co_await readJson(request, exchange);
    if (auto* refusal = std::get_if<Response>(&body))
        co_return std::move(*refusal);
    const auto& json = std::get<nlohmann::json>(body);
    auto limits = (co_await offload(pool_, [&] { return storage_.limits(id); })).value_or(ShareLimits{});
    const auto now = UtcTime::now();
    if (auto value = json.find("expiresAt"); value != json.end()) {
        std::optional<std::int64_t> when;
        if (value->is_string())
            when = UtcTime::parse(value->get<std::string>());
        if (!value->is_null() && !when)
            co_return refuse(400,
                             "Send the expiry as a date such as 2026-01-31T12:00:00Z, or null for none.");
        if (when && *when <= now)
            co_return refuse(400, "The expiry date has already passed.");
        limits.expiresAt = when;
    }
    if (auto value = json.find("maxDownloads"); value != json.end()) {
        if (!value->is_null() && (!value->is_number_integer() || value->get<std::int64_t>() < 1))
            co_return refuse(400, "Send the download limit as a number from 1, or null for none.");
        limits.maxDownloads = value->is_null() ? std::nullopt : std::optional(value->get<std::int64_t>());
    }
    if (settings_.maxExpiry > 0 && (!limits.expiresAt || *limits.expiresAt > now + settings_.maxExpiry))
        co_return refuse(400, "This server keeps shared files for at most " +
                                  std::to_string((settings_.maxExpiry + 86399) / 86400) +
                                  " days: choose an earlier expiry.");
    auto share = co_await offload(pool_, [&] {
        storage_.setLimits(id, limits);
        return storage_.share(id);
    });
    if (!share)
        co_return refuse(404, "The share could not be found.");
    limits.downloads = 0;
    co_return jsonAnswer(
        200,
        ShareJson::encode(*share, settings_, std::nullopt, std::nullopt,
                          limits.expiresAt || limits.maxDownloads ? std::optional(limits) : std::nullopt));
}

awaitable<Response> SharesApi::alias(Request& request, Exchange& exchange, const std::string& id)
{
    auto allowed = co_await authorise(request, id);
    if (auto* refusal = std::get_if<Response>(&allowed))
        co_return std::move(*refusal);
    auto body = co_await readJson(request, exchange);
    if (auto* refusal = std::get_if<Response>(&body))
        co_return std::move(*refusal);
    const auto& json = std::get<nlohmann::json>(body);
    auto value = json.find("alias");
    if (value == json.end() || !(value->is_string() || value->is_null()))
        co_return refuse(400, "Send a name, or null to remove it.");
    std::optional<std::string> name;
    if (value->is_string()) {
        name = value->get<std::string>();
        if (auto problem = AliasRules::problem(*name))
            co_return refuse(400, *problem);
    }
    auto result = co_await offload(pool_, [&] { return storage_.setAlias(id, name); });
    if (result == Storage::AliasResult::Taken)
        co_return refuse(409, "This name is already taken.");
    auto share = co_await offload(pool_, [&] { return storage_.share(id); });
    if (result == Storage::AliasResult::Missing || !share)
        co_return refuse(404, "The share could not be found.");
    co_return shareAnswer(200, *share);
}

awaitable<Response> SharesApi::chunk(Request& request, Exchange& exchange, const std::string& id)
{
    auto allowed = co_await authorise(request, id);
    if (auto* refusal = std::get_if<Response>(&allowed))
        co_return std::move(*refusal);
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
    auto result = co_await receiver_.receive(request, exchange, upload);
    if (result.outcome == ChunkReceiver::Outcome::Conflict && !latest)
        latest = co_await offload(pool_, [&] { return storage_.share(id); });
    if (result.outcome == ChunkReceiver::Outcome::Gone ||
        (result.outcome == ChunkReceiver::Outcome::Conflict && !latest))
        co_return refuse(404, "The share could not be found.");
    if (result.outcome == ChunkReceiver::Outcome::Stored ||
        result.outcome == ChunkReceiver::Outcome::Conflict)
        co_return shareAnswer(ChunkReceiver::status(result.outcome), *latest);
    co_return ChunkReceiver::refusal(result, upload.noun);
}

} // namespace velloq::server
