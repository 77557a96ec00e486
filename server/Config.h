#pragma once

#include "api/ShareSettings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velloq::server {

// The command line, with every option also read from the environment
// (--data-dir → VELLOQ_SERVER_DATA and so on); the command line wins.
struct Config
{
    std::string data;
    std::string address = "127.0.0.1";
    unsigned short port = 8080;
    std::string publicUrl; // empty: http://ADDRESS:PORT once the port is known
    bool dev = false;
    std::int64_t chunkSize = 4 * 1024 * 1024;
    std::int64_t maxFileSize = 16LL << 30;
    std::int64_t uploadExpiry = 7 * 24 * 3600;
    std::int64_t retention = 0;
    std::int64_t maxExpiry = 0; // the latest expiry an owner may set, from now; 0: any or none
    std::int64_t sweepInterval = 600;
    std::int64_t maxConnections = 10000;
    std::int64_t maxConnectionsPerClient = 64;
    std::int64_t headerTimeout = 20;  // seconds for a whole request head
    std::int64_t minBodyRate = 1024;  // bytes a second, averaged over bodyRateWindow; 0: any pace
    std::int64_t bodyRateWindow = 30; // seconds
    std::string database;             // postgresql://… ; empty: SQLite in the data folder
    std::string blobStore;            // s3://BUCKET[/PREFIX]; empty: the folder "blobs" in the data folder
    std::string s3Endpoint;           // empty: AWS
    std::string s3Region = "us-east-1";
    std::string s3AccessKey; // from the environment only, like the SMTP password
    std::string s3SecretKey;
    std::string smtpUrl;
    std::string smtpFrom;
    std::string smtpUser;
    std::string smtpPassword;
    bool smtpPlain = false; // allow a relay without TLS (smtp:// on a trusted network)
    std::int64_t maxMessageSize = 16LL << 30;
    std::int64_t messageExpiry = 7 * 24 * 3600;
    std::int64_t presenceGrace = 15;
    // Peers whose X-Forwarded-For names the client (a reverse proxy in front of the service).
    std::vector<std::string> trustedProxies;
    std::int64_t reservationsPerHour = 100; // per client address
    std::int64_t reservedBytesPerHour = 64LL << 30;
    std::int64_t sessionMaxAge = 90 * 24 * 3600;
    std::int64_t signInLockout = 60; // the first wait after a code was guessed wrong too often
    bool showVersion = false;        // --version: print the version and do nothing else

    // Nothing with the error written to `error` (an empty error means --help). Switches
    // (--dev, --smtp-plain) take 1/0, true/false, yes/no or on/off after "=" or in their
    // variable; anything else is refused rather than guessed. A --listen name is resolved
    // here, to its first IPv4 address, else its first IPv6 one.
    static std::optional<Config> parse(int argc, char** argv, std::string& error);
    static std::string usage();
    // The origin links are built on, for a server bound to `port`.
    std::string origin(unsigned short boundPort) const;
};

} // namespace velloq::server
