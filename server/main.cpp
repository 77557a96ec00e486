#include <utility>

#include "Config.h"
#include "Housekeeping.h"
#include "api/AccountApi.h"
#include "api/Inboxes.h"
#include "api/SharePages.h"
#include "api/SharesApi.h"
#include "http/HttpServer.h"
#include "http/Router.h"
#include "mail/Mailer.h"
#include "storage/Accounts.h"
#include "storage/BlobStore.h"
#include "storage/DatabaseStorage.h"
#include "storage/PostgresDatabase.h"
#include "storage/SqliteDatabase.h"
#include "storage/SqliteStorage.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <filesystem>
#include <iostream>
#include <signal.h>

using namespace velloq::server;

namespace {

// Presence lapses are looked for every two seconds, expired messages every sweep interval.
boost::asio::awaitable<void> accountChores(AccountApi& api, boost::asio::steady_timer& timer,
                                           std::chrono::seconds interval, const bool& stopped)
{
    auto lastExpiry = std::chrono::steady_clock::now() - interval;
    while (!stopped) {
        try {
            co_await api.sweepPresence();
            if (std::chrono::steady_clock::now() - lastExpiry >= interval) {
                lastExpiry = std::chrono::steady_clock::now();
                if (auto removed = co_await api.expireMessages())
                    std::cerr << "velloq-server: removed " << removed << " expired messages\n";
            }
        } catch (const std::exception& e) {
            std::cerr << "velloq-server: account housekeeping failed: " << e.what() << "\n";
        }
        timer.expires_after(std::chrono::seconds(2));
        boost::system::error_code ec;
        co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::string error;
    auto config = Config::parse(argc, argv, error);
    if (!config) {
        if (error.empty()) {
            std::cout << Config::usage();
            return 0;
        }
        std::cerr << "velloq-server: " << error << "\n\n" << Config::usage();
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    try {
        namespace fs = std::filesystem;
        fs::create_directories(config->data);
        fs::permissions(config->data, fs::perms::owner_all, fs::perm_options::replace);
        std::unique_ptr<Storage> storagePtr;
        if (config->database.empty())
            storagePtr =
                std::make_unique<SqliteStorage>((fs::path(config->data) / "velloq.sqlite3").string());
        else
            storagePtr = std::make_unique<DatabaseStorage>(
                std::make_unique<PostgresDatabase>(config->database, DatabaseStorage::postgresSchema(), 4));
        Storage& storage = *storagePtr;
        BlobStore blobs(fs::path(config->data) / "blobs");
        std::unique_ptr<Database> database;
        if (config->database.empty())
            database = std::make_unique<SqliteDatabase>((fs::path(config->data) / "velloq.sqlite3").string(),
                                                        Accounts::sqliteSchema());
        else
            database = std::make_unique<PostgresDatabase>(config->database, Accounts::postgresSchema(), 4);
        Accounts accounts(std::move(database));
        Mailer mailer(
            {config->smtpUrl, config->smtpFrom, config->smtpUser, config->smtpPassword, !config->smtpPlain});

        boost::asio::io_context io(1);
        boost::asio::thread_pool pool(4);
        Router router;
        HttpServer::Options options;
        options.address = config->address;
        options.port = config->port;
        options.maxConnections = static_cast<std::size_t>(config->maxConnections);
        HttpServer server(io, router, options);

        // Links need the bound port when none was given: bind first, then build the routes.
        auto port = server.start();
        ShareSettings settings;
        settings.publicUrl = config->origin(port);
        settings.chunkSize = config->chunkSize;
        settings.maxFileSize = config->maxFileSize;
        settings.unfinishedExpiry = config->uploadExpiry;
        settings.retention = config->retention;
        SharesApi shares(storage, blobs, pool, settings);
        SharePages pages(storage, blobs, pool, settings);
        shares.addRoutes(router);
        Inboxes inboxes(io, pool, accounts, config->database);
        AccountSettings accountSettings;
        accountSettings.dev = config->dev;
        accountSettings.chunkSize = config->chunkSize;
        accountSettings.maxMessageSize = config->maxMessageSize;
        accountSettings.messageExpiry = config->messageExpiry;
        accountSettings.presenceGrace = config->presenceGrace;
        AccountApi account(accounts, blobs, inboxes, mailer, pool, accountSettings);
        account.addRoutes(router);
        inboxes.start();
        bool stopped = false;
        boost::asio::steady_timer choresTimer(io);
        boost::asio::co_spawn(
            io, accountChores(account, choresTimer, std::chrono::seconds(config->sweepInterval), stopped),
            boost::asio::detached);
        pages.addRoutes(router); // last: its custom-name pattern takes any single segment

        Housekeeping housekeeping(
            io, pool, storage, blobs,
            {config->uploadExpiry, config->retention, std::chrono::seconds(config->sweepInterval)});
        housekeeping.start();

        boost::asio::signal_set signals(io, SIGTERM, SIGINT);
        signals.async_wait([&](const boost::system::error_code& ec, int) {
            if (ec)
                return;
            std::cerr << "velloq-server: shutting down\n";
            housekeeping.stop();
            stopped = true;
            choresTimer.cancel();
            inboxes.stop();
            server.stop([] {});
        });

        std::string host =
            config->address.find(':') != std::string::npos ? "[" + config->address + "]" : config->address;
        if (config->dev)
            std::cerr
                << "velloq-server: development mode: sign-in codes are returned in answers, not mailed; "
                   "never use this for real accounts\n";
        else if (!mailer.configured())
            std::cerr
                << "velloq-server: no mail server is set (--smtp-url, --smtp-from): sign-in is unavailable\n";
        if (!config->database.empty())
            std::cerr << "velloq-server: records in PostgreSQL, blobs in "
                      << blobs.path("00000000").parent_path().parent_path().string() << "\n";
        std::cerr << "velloq-server: links are " << settings.publicUrl << "/s/…\n";
        std::cerr << "velloq-server listening on http://" << host << ":" << port << std::endl;
        io.run();
        pool.join();
        std::cerr << "velloq-server: stopped\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "velloq-server: " << e.what() << "\n";
        return 1;
    }
}
