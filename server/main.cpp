#include <utility>

#include "Config.h"
#include "Housekeeping.h"
#include "api/SharePages.h"
#include "api/SharesApi.h"
#include "http/HttpServer.h"
#include "http/Router.h"
#include "storage/BlobStore.h"
#include "storage/SqliteStorage.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/thread_pool.hpp>

#include <filesystem>
#include <iostream>
#include <signal.h>

using namespace velloq::server;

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
        SqliteStorage storage((fs::path(config->data) / "velloq.sqlite3").string());
        BlobStore blobs(fs::path(config->data) / "blobs");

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
            server.stop([] {});
        });

        std::string host =
            config->address.find(':') != std::string::npos ? "[" + config->address + "]" : config->address;
        if (config->dev)
            std::cerr << "velloq-server: development mode\n";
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
