#include "Service.h"

#include "http/Log.h"
#include "storage/BlobChunks.h"
#include "storage/DatabaseStorage.h"
#include "storage/FolderBlobStore.h"
#include "storage/PostgresDatabase.h"
#include "storage/S3BlobStore.h"
#include "storage/SqliteDatabase.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdio>
#include <filesystem>
#include <signal.h>
#include <stdexcept>

namespace velloq::server {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// The data folder is private: it holds the database and every uploaded byte. Problems
// are named in the administrator's terms rather than as raw file-system errors.
const Config& prepareDataFolder(const Config& config)
{
    std::error_code error;
    const auto status = fs::status(config.data, error);
    if (fs::exists(status) && !fs::is_directory(status))
        throw std::runtime_error("--data " + config.data + " is a file, not a folder");
    const bool existed = fs::exists(status);
    if (!existed && !fs::create_directories(config.data, error) && error)
        throw std::runtime_error("cannot create the data folder " + config.data + ": " + error.message());
    const auto before = fs::status(config.data).permissions() & fs::perms::all;
    if (before != fs::perms::owner_all) {
        fs::permissions(config.data, fs::perms::owner_all, fs::perm_options::replace, error);
        if (error)
            throw std::runtime_error("cannot make the data folder " + config.data +
                                     " private: " + error.message());
    }
    // Said once, when an administrator's folder changes.
    if (existed && before != fs::perms::owner_all) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(before));
        Log::warning("the data folder " + config.data + " had mode " + mode +
                     "; it is now 0700, readable only by this server's user");
    }
    return config;
}

fs::path sqlitePath(const Config& config)
{
    return fs::path(config.data) / "velloq.sqlite3";
}

// The one database of the process: accounts, messages and shares share its connection(s).
std::unique_ptr<Database> openDatabase(const Config& config)
{
    if (config.database.empty())
        return std::make_unique<SqliteDatabase>(
            sqlitePath(config).string(), std::string(Accounts::sqliteSchema()) +
                                             DatabaseStorage::sqliteSchema() + UploadClaims::sqliteSchema() +
                                             BlobChunks::sqliteSchema());
    return std::make_unique<PostgresDatabase>(
        config.database,
        std::string(Accounts::postgresSchema()) + DatabaseStorage::postgresSchema() +
            UploadClaims::postgresSchema() + BlobChunks::postgresSchema(),
        8);
}

// The folder in the data folder, or the object store named by --blob-store.
std::unique_ptr<BlobStore> openBlobStore(const Config& config, Database& database, asio::thread_pool& pool)
{
    if (config.blobStore.empty())
        return std::make_unique<FolderBlobStore>(fs::path(config.data) / "blobs");
    auto where = S3Client::location(config.blobStore).value();
    S3Client client(
        {where.bucket, config.s3Endpoint, config.s3Region, config.s3AccessKey, config.s3SecretKey});
    return std::make_unique<S3BlobStore>(std::move(client), where.prefix, database,
                                         fs::path(config.data) / "objects", pool);
}

HttpServer::Options httpOptions(const Config& config)
{
    HttpServer::Options options;
    options.address = config.address;
    options.port = config.port;
    options.maxConnections = static_cast<std::size_t>(config.maxConnections);
    options.maxConnectionsPerClient = static_cast<std::size_t>(config.maxConnectionsPerClient);
    options.headerTimeout = std::chrono::seconds(config.headerTimeout);
    options.minBodyRate = static_cast<std::uint64_t>(config.minBodyRate);
    options.bodyRateWindow = std::chrono::seconds(config.bodyRateWindow);
    options.trustedProxies = config.trustedProxies;
    return options;
}

ShareSettings shareSettings(const Config& config, unsigned short port)
{
    ShareSettings settings;
    settings.publicUrl = config.origin(port);
    settings.chunkSize = config.chunkSize;
    settings.maxFileSize = config.maxFileSize;
    settings.unfinishedExpiry = config.uploadExpiry;
    settings.retention = config.retention;
    settings.maxExpiry = config.maxExpiry;
    settings.reservationsPerHour = config.reservationsPerHour;
    settings.reservedBytesPerHour = config.reservedBytesPerHour;
    return settings;
}

AccountSettings accountSettings(const Config& config)
{
    AccountSettings settings;
    settings.dev = config.dev;
    settings.chunkSize = config.chunkSize;
    settings.maxMessageSize = config.maxMessageSize;
    settings.messageExpiry = config.messageExpiry;
    settings.presenceGrace = config.presenceGrace;
    settings.sessionMaxAge = config.sessionMaxAge;
    settings.signInLockout = config.signInLockout;
    return settings;
}

} // namespace

Service::Service(Config config)
    : config_(std::move(config)), database_(openDatabase(prepareDataFolder(config_))),
      storage_(std::make_unique<DatabaseStorage>(*database_)),
      blobs_(openBlobStore(config_, *database_, pool_)), accounts_(*database_),
      mailer_(
          {config_.smtpUrl, config_.smtpFrom, config_.smtpUser, config_.smtpPassword, !config_.smtpPlain}),
      mail_(mailer_, {}), guard_(accounts_, *storage_, pool_, config_.sessionMaxAge),
      routes_(router_, guard_), http_(io_, router_, httpOptions(config_)),
      port_(http_.start()), // links need the bound port
      shareSettings_(shareSettings(config_, port_)), claims_(*database_), chunks_(pool_, *blobs_, claims_),
      counts_(io_, pool_, *storage_),
      shares_(*storage_, *blobs_, chunks_, accounts_, counts_, pool_, shareSettings_),
      thumbnails_(io_, *blobs_, {Thumbnails::besideServer()}),
      pages_(*storage_, *blobs_, thumbnails_, counts_, pool_, shareSettings_),
      inboxes_(io_, pool_, accounts_, config_.database),
      account_(accounts_, *blobs_, chunks_, inboxes_, mail_, pool_, accountSettings(config_)),
      housekeeping_(io_, pool_, *storage_, *blobs_,
                    {config_.uploadExpiry, config_.retention, std::chrono::seconds(config_.sweepInterval)}),
      choresTimer_(io_), signals_(io_, SIGTERM, SIGINT)
{
    addRoutes();
}

Service::~Service() = default;

void Service::addRoutes()
{
    shares_.addRoutes(routes_);
    account_.addRoutes(routes_);
    pages_.addRoutes(routes_); // last: its custom-name pattern takes any single segment
}

void Service::run()
{
    inboxes_.start();
    asio::co_spawn(io_, accountChores(), asio::detached);
    housekeeping_.start();
    signals_.async_wait([this](const boost::system::error_code& ec, int) {
        if (!ec)
            stop();
    });
    announce();
    io_.run();
    pool_.join();
    Log::info("stopped");
}

void Service::stop()
{
    Log::info("shutting down");
    housekeeping_.stop();
    thumbnails_.stop();
    counts_.stop();
    stopped_ = true;
    choresTimer_.cancel();
    inboxes_.stop();
    mail_.stop();
    http_.stop([] {});
}

void Service::announce() const
{
    if (config_.dev)
        Log::warning("development mode: sign-in codes are returned in answers, not mailed; "
                     "never use this for real accounts");
    else if (!mailer_.configured())
        Log::warning("no mail server is set (--smtp-url, --smtp-from): sign-in is unavailable");
    if (!config_.database.empty() || !config_.blobStore.empty())
        Log::info(std::string("records in ") + (config_.database.empty() ? "SQLite" : "PostgreSQL") +
                  ", blobs in " + blobs_->describe());
    Log::info("links are " + shareSettings_.publicUrl + "/s/…");
    std::string host =
        config_.address.find(':') != std::string::npos ? "[" + config_.address + "]" : config_.address;
    Log::listening("http://" + host + ":" + std::to_string(port_));
}

// Presence lapses are looked for every two seconds, expired messages every sweep interval.
asio::awaitable<void> Service::accountChores()
{
    const std::chrono::seconds interval(config_.sweepInterval);
    auto lastExpiry = std::chrono::steady_clock::now() - interval;
    while (!stopped_) {
        try {
            co_await account_.sweepPresence();
            if (std::chrono::steady_clock::now() - lastExpiry >= interval) {
                lastExpiry = std::chrono::steady_clock::now();
                if (auto removed = co_await account_.expireMessages())
                    Log::info("removed " + std::to_string(removed) + " expired messages");
            }
        } catch (const std::exception& e) {
            Log::error(std::string("account housekeeping failed: ") + e.what());
        }
        choresTimer_.expires_after(std::chrono::seconds(2));
        boost::system::error_code ec;
        co_await choresTimer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
}

} // namespace velloq::server
