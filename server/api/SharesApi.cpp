#include "SharesApi.h"

#include "api/AliasRules.h"
#include "api/ShareJson.h"
#include "api/Tokens.h"
#include "api/UtcTime.h"
#include "http/MultipartParser.h"
#include "http/Offload.h"
#include "storage/BlobStore.h"
#include "storage/Storage.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <charconv>
#include <iostream>
#include <unistd.h>

namespace velloq::server {

namespace asio = boost::asio;
using asio::awaitable;

namespace {

constexpr std::size_t jsonLimit = 64 * 1024;
constexpr std::size_t multipartOverhead = 16 * 1024;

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

SharesApi::SharesApi(Storage& storage, BlobStore& blobs, asio::thread_pool& pool,
                     const ShareSettings& settings)
    : storage_(storage), blobs_(blobs), pool_(pool), settings_(settings)
{}

void SharesApi::addRoutes(Router& router)
{
    const std::string base = "/api/v1/shares";
    router.add("POST", base, [this](Request& r, Exchange& e, const Params&) { return reserve(r, e); });
    router.add("GET", base + "/:id", [this](Request&, Exchange&, const Params& p) { return read(p[0]); });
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
    std::optional<ShareStats> stats;
    auto share = co_await offload(pool_, [&] {
        auto found = storage_.share(id);
        if (found)
            stats = storage_.stats(id);
        return found;
    });
    if (!share)
        co_return refuse(404, "The share could not be found.");
    co_return jsonAnswer(200, ShareJson::encode(*share, settings_, stats));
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
    auto share = std::get<ShareRecord>(std::move(allowed));
    auto boundary = MultipartParser::boundaryOf(request.header("content-type"));
    if (!boundary)
        co_return refuse(400, "A chunk is sent as multipart/form-data.");

    // Holds this process's write claim on the share and the open blob, whatever the way out.
    struct Claim
    {
        std::set<std::string>& writing;
        std::string id;
        bool held = false;
        int fd = -1;
        ~Claim()
        {
            if (fd >= 0)
                ::close(fd);
            if (held)
                writing.erase(id);
        }
    } claim{writing_, id};

    // Fields: "offset" (decimal) then "chunk" (the bytes). At the stored offset, and with no
    // other writer, the bytes go to the blob as they arrive so the disk works while the
    // network does; otherwise they are kept in memory (or, at a wrong offset, read and
    // dropped, so the answer can use the same connection).
    MultipartParser parser(*boundary);
    std::string field;
    std::string offsetText;
    std::optional<std::int64_t> offset;
    std::string bytes;
    std::int64_t received = 0;
    bool haveChunk = false;
    bool offsetMatches = true;
    std::string problem;
    std::string storeFailure; // the disk's fault, not the client's
    const std::int64_t limitBytes = std::min(settings_.chunkSize, share.size - share.offset);
    parser.onPartBegin = [&](const MultipartParser::PartHeaders& headers) {
        field = headers.name;
        if (field == "chunk")
            haveChunk = true;
    };
    parser.onPartData = [&](std::string_view data) {
        if (field == "offset") {
            offsetText.append(data);
            if (offsetText.size() > 20)
                problem = "The chunk offset is invalid.";
            return;
        }
        if (field != "chunk" || !offsetMatches || !problem.empty())
            return;
        if (received + static_cast<std::int64_t>(data.size()) > settings_.chunkSize) {
            problem = "The chunk is larger than the server accepts.";
            return;
        }
        if (received + static_cast<std::int64_t>(data.size()) > limitBytes) {
            problem = "The chunk does not fit the file.";
            return;
        }
        if (claim.fd >= 0) {
            try {
                BlobStore::writeAt(claim.fd, *offset + received, data);
            } catch (const std::exception& e) {
                storeFailure = e.what();
                problem = "-";
            }
        } else {
            bytes.append(data);
        }
        received += static_cast<std::int64_t>(data.size());
    };
    parser.onPartEnd = [&] {
        if (field != "offset" || offset)
            return;
        std::int64_t value = -1;
        auto [end, error] = std::from_chars(offsetText.data(), offsetText.data() + offsetText.size(), value);
        bool digits = !offsetText.empty() && offsetText.find_first_not_of("0123456789") == std::string::npos;
        if (!digits || error != std::errc() || end != offsetText.data() + offsetText.size()) {
            problem = "The chunk offset is invalid.";
            return;
        }
        offset = value;
        offsetMatches = value == share.offset && share.status == "pending";
        if (offsetMatches && !writing_.count(id)) {
            writing_.insert(id);
            claim.held = true;
            try {
                claim.fd = blobs_.openForWriting(share.blob);
            } catch (const std::exception& e) {
                storeFailure = e.what();
                problem = "-";
            }
        }
    };
    auto limit = static_cast<std::size_t>(settings_.chunkSize) + multipartOverhead;
    auto result =
        co_await exchange.readBody(limit, [&](std::string_view piece) { return parser.feed(piece); });
    if (result == Exchange::BodyResult::TooLarge)
        co_return refuse(413, "The chunk is larger than the server accepts.");
    if (result == Exchange::BodyResult::Refused || !parser.finish())
        co_return refuse(400, parser.error().empty() ? "The chunk is malformed." : parser.error());
    if (!storeFailure.empty()) {
        std::cerr << "velloq-server: cannot store a chunk of " << id << ": " << storeFailure << "\n";
        co_return refuse(500, "The server could not store the chunk.");
    }
    if (!problem.empty())
        co_return refuse(400, problem);
    if (!offset || !haveChunk)
        co_return refuse(400, "A chunk needs the fields \"offset\" and \"chunk\".");
    if (offsetMatches && received == 0)
        co_return refuse(400, "The chunk is empty.");

    // Without the claim, wait for the other writer of this share to finish, then decide on
    // the state it left.
    if (!claim.held) {
        while (writing_.count(id)) {
            asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(5));
            co_await pause.async_wait(asio::use_awaitable);
        }
        writing_.insert(id);
        claim.held = true;
    }
    auto current = co_await offload(pool_, [&] { return storage_.share(id); });
    if (!current)
        co_return refuse(404, "The share could not be found.");
    if (!offsetMatches || current->status != "pending" || *offset != current->offset)
        co_return shareAnswer(409, *current);

    auto next = *offset + received;
    int fd = claim.fd;
    auto advanced = co_await offload(pool_, [&]() -> std::optional<ShareRecord> {
        // Durable bytes first: the stored offset never runs ahead of the disk.
        if (fd >= 0)
            BlobStore::sync(fd);
        else
            blobs_.write(current->blob, *offset, bytes);
        return storage_.advance(id, *offset, next, UtcTime::now());
    });
    if (!advanced) {
        auto now = co_await offload(pool_, [&] { return storage_.share(id); });
        if (!now)
            co_return refuse(404, "The share could not be found.");
        co_return shareAnswer(409, *now);
    }
    co_return shareAnswer(200, *advanced);
}

} // namespace velloq::server
