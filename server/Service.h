#pragma once

#include <utility>

#include "Config.h"
#include "Housekeeping.h"
#include "api/AccessCounts.h"
#include "api/AccountApi.h"
#include "api/ChunkReceiver.h"
#include "api/Guard.h"
#include "api/Inboxes.h"
#include "api/Routes.h"
#include "api/SharePages.h"
#include "api/SharesApi.h"
#include "api/Thumbnails.h"
#include "http/HttpServer.h"
#include "http/Router.h"
#include "mail/MailQueue.h"
#include "mail/Mailer.h"
#include "storage/Accounts.h"
#include "storage/BlobStore.h"
#include "storage/Database.h"
#include "storage/Storage.h"
#include "storage/UploadClaims.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include <memory>

namespace velloq::server {

// The whole service for one configuration: storage, the HTTP listener (bound on
// construction, so links can name the port) and every route, housekeeping and signals.
// Construction throws when the data folder, the database or the port cannot be had.
class Service
{
public:
    explicit Service(Config config);
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    unsigned short port() const { return port_; }
    // Serves until SIGTERM or SIGINT, then lets running requests finish.
    void run();

private:
    void addRoutes();
    void stop();
    void announce() const;
    boost::asio::awaitable<void> accountChores();

    Config config_;
    std::unique_ptr<Database> database_;
    std::unique_ptr<Storage> storage_;
    std::unique_ptr<BlobStore> blobs_;
    Accounts accounts_;
    Mailer mailer_;
    MailQueue mail_; // sign-in mail leaves from here, never from the database workers
    boost::asio::io_context io_{1};
    boost::asio::thread_pool pool_{4};
    Router router_;
    Guard guard_;
    Routes routes_;
    HttpServer http_;
    unsigned short port_;
    ShareSettings shareSettings_;
    UploadClaims claims_;
    ChunkReceiver chunks_;
    AccessCounts counts_;
    SharesApi shares_;
    Thumbnails thumbnails_;
    SharePages pages_;
    Inboxes inboxes_;
    AccountApi account_;
    Housekeeping housekeeping_;
    boost::asio::steady_timer choresTimer_;
    boost::asio::signal_set signals_;
    bool stopped_ = false;
};

} // namespace velloq::server
